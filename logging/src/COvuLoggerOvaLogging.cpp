#include "COvuLoggerOvaLogging.h"

#include <type_traits>
#include <utility>

#include "OvaWin32.h"

static_assert(std::is_same_v<OvuWideChar, OLECHAR>,
              "the logger's wide text is the platform's COM text");

namespace {

// The class contexts with which service objects are created: in-process
// server, in-process handler and local server.
constexpr DWORD kServiceClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// A failed service call, carrying its HRESULT. Connect catches it; the log
// stream absorbs it into its bad state.
struct COvuServiceFailure {
    HRESULT result;
};

void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) throw COvuServiceFailure{hr};
}

constexpr OLECHAR kEmptyWide[] = {0};

// A BSTR owned for the length of one call.
class Bstr {
public:
    Bstr() = default;
    // Wide text, copied unchanged; null stays null.
    static Bstr FromWide(const OLECHAR* text) {
        Bstr result;
        if (text != nullptr) {
            result.m_text = SysAllocString(text);
            if (result.m_text == nullptr) throw COvuServiceFailure{E_OUTOFMEMORY};
        }
        return result;
    }
    // 8-bit text in the system's ANSI code page; null stays null.
    static Bstr FromAnsi(const char* text) {
        Bstr result;
        if (text == nullptr) return result;
        const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);  // with the NUL
        if (units <= 0) return FromWide(kEmptyWide);
        result.m_text = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
        if (result.m_text == nullptr) throw COvuServiceFailure{E_OUTOFMEMORY};
        MultiByteToWideChar(CP_ACP, 0, text, -1, result.m_text, units);
        return result;
    }
    static Bstr Empty() { return FromWide(kEmptyWide); }

    Bstr(Bstr&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    Bstr& operator=(Bstr&&) = delete;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_text); }

    [[nodiscard]] BSTR Get() const { return m_text; }

private:
    BSTR m_text = nullptr;
};

// Creates a service object of `clsid` and queries it for `iid` into `place`:
// create as IUnknown, run it, then ask for the interface. The place is empty
// unless the whole sequence succeeds.
template <class T>
HRESULT CreateServiceObject(REFCLSID clsid, REFIID iid, OvaComPtr<T>& place) {
    place.Release();
    OvaComPtr<IUnknown> object;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, kServiceClassContext, IID_IUnknown, object.PutVoid());
    if (FAILED(hr)) return hr;
    hr = OleRun(object.Get());
    if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, place.PutVoid());
    return hr;
}

}  // namespace

COvuLoggerOvaLogging::COvuLoggerOvaLogging(const char* categoryName, const char* serviceParameter)
    : m_stream(this),
      m_categoryName(categoryName != nullptr ? categoryName : ""),
      m_serviceParameter(serviceParameter != nullptr ? serviceParameter : "") {}

COvuLoggerOvaLogging::~COvuLoggerOvaLogging() {
    m_companion.Release();
    if (m_connected) {
        if (m_category) {
            m_stream.flush();  // posts nothing: only a newline posts
            m_category.Release();
        }
        m_connected = false;
        m_threshold = -1;
        m_publishedThreshold.store(-1, std::memory_order_release);
        m_sourceLine = -1;
        CoUninitialize();
    }
    // A pending partial line goes out now, as the stream's buffer would post
    // it on destruction, but while the stored source position is still alive
    // (the members after the stream are destroyed before it). It reaches the
    // service only when a category is still held.
    std::string& pending = m_stream.m_buffer.m_lineText;
    if (!pending.empty()) {
        try {
            Write(0, m_stream.m_buffer.m_level, pending.c_str(), nullptr, 0);
        } catch (...) {
            // Dropped, as the buffer's destructor drops it.
        }
        pending.clear();
    }
}

HRESULT COvuLoggerOvaLogging::Connect(const char* name, const char* parameter) {
    if (m_connected) return S_FALSE;
    const HRESULT initialised = CoInitialize(nullptr);
    if (FAILED(initialised)) return initialised;
    // A connected logger keeps its initialisation until its destructor; any
    // other outcome (an exception too) gives it back now, so that every
    // CoInitialize made here is balanced by one CoUninitialize.
    HRESULT result = E_FAIL;
    try {
        result = ConnectInitialised(name, parameter);
    } catch (...) {
        if (!m_connected) CoUninitialize();
        throw;
    }
    if (!m_connected) CoUninitialize();
    return result;
}

HRESULT COvuLoggerOvaLogging::ConnectInitialised(const char* name, const char* parameter) {
    if (name != nullptr && name != m_categoryName.c_str()) m_categoryName = name;
    if (parameter != nullptr && parameter != m_serviceParameter.c_str()) {
        m_serviceParameter = parameter;
    }
    if (m_categoryName.empty()) return E_FAIL;

    OvaComPtr<IOvaLogServer> server;
    if (SUCCEEDED(CreateServiceObject(CLSID_OvaLogServer, IID_IOvaLogServer, server))) {
        try {
            const Bstr serviceParameter =
                m_serviceParameter.empty() ? Bstr() : Bstr::FromAnsi(m_serviceParameter.c_str());
            ThrowIfFailed(server->Open(serviceParameter.Get()));

            const Bstr categoryName = Bstr::FromAnsi(m_categoryName.c_str());
            VARIANT_BOOL known = VARIANT_FALSE;
            ThrowIfFailed(server->HasCategory(categoryName.Get(), &known));
            if (known != VARIANT_FALSE) {
                IOvaLogCategory* category = nullptr;
                ThrowIfFailed(server->GetCategory(categoryName.Get(), &category));
                m_category.Attach(category);
                if (!m_category) throw COvuServiceFailure{E_POINTER};

                LONG threshold = -1;
                ThrowIfFailed(m_category->GetThreshold(&threshold));
                m_threshold = static_cast<std::int32_t>(threshold);
                m_publishedThreshold.store(m_threshold, std::memory_order_release);

                (void)CreateServiceObject(CLSID_OvaLogCompanion, IID_IOvaLogCompanion, m_companion);
                m_connected = true;
            }
        } catch (const COvuServiceFailure&) {
            // Unconnected; what was stored before the failure stays.
        }
    }
    // Created again on every path past the category check; this result is
    // what Connect reports.
    const HRESULT companionResult =
        CreateServiceObject(CLSID_OvaLogCompanion, IID_IOvaLogCompanion, m_companion);
    server.Release();
    return companionResult;
}

void COvuLoggerOvaLogging::Write(std::int32_t /*reserved*/, std::int32_t level, const char* message,
                                 const char* file, std::int32_t line) {
    if (!m_category) return;
    const Bstr wideMessage = Bstr::FromAnsi(message);
    Post(level, wideMessage.Get(), file, line, 0);
}

void COvuLoggerOvaLogging::WriteW(std::int32_t /*reserved*/, std::int32_t level,
                                  const OvuWideChar* message, const char* file, std::int32_t line) {
    if (!m_category) return;
    const Bstr wideMessage = Bstr::FromWide(message);
    Post(level, wideMessage.Get(), file, line, -1);
}

void COvuLoggerOvaLogging::Post(std::int32_t level, BSTR message, const char* file,
                                std::int32_t line, std::int32_t noPositionLine) {
    const Bstr context = Bstr::Empty();
    HRESULT hr = S_OK;
    if (file == nullptr && m_sourceFile.empty()) {
        const Bstr noFile = Bstr::Empty();
        hr = m_category->Log(context.Get(), level, message, noFile.Get(), noPositionLine);
    } else {
        const Bstr wideFile = Bstr::FromAnsi(file != nullptr ? file : m_sourceFile.c_str());
        hr = m_category->Log(context.Get(), level, message, wideFile.Get(),
                             line != 0 ? line : m_sourceLine);
    }
    ThrowIfFailed(hr);
}

std::basic_ostream<char>* COvuLoggerOvaLogging::GetStream(std::int32_t level, const char* file,
                                                          std::int32_t line) {
    if (!m_connected && !m_categoryName.empty()) (void)Connect(m_categoryName.c_str(), nullptr);
    m_sourceFile = file != nullptr ? file : "";
    m_sourceLine = line;
    m_stream.m_buffer.m_level = level;
    return &m_stream;
}

bool COvuLoggerOvaLogging::IsEnabled(std::int32_t level) {
    return m_threshold != -1 && level >= m_threshold;
}
