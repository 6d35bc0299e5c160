// The host's logging service: class factories for the server and companion,
// category objects shared per name, and a line sink.
#include "OvaLogService.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "IOvaLogService.h"
#include "OvaComPtr.h"

namespace {

// Process-wide state of the service, guarded by its lock. The sink has a lock
// of its own so that writing a line never waits for configuration.
struct ServiceState {
    std::mutex lock;
    std::map<std::string, std::int32_t> thresholds;  // the configured categories
    DWORD serverCookie = 0;
    DWORD companionCookie = 0;

    std::mutex sinkLock;
    std::FILE* sink = nullptr;
    bool sinkOwned = false;

    std::atomic<std::uint64_t> logCount{0};
    std::atomic<std::uint64_t> callCount{0};
    std::atomic<std::int32_t> liveObjects{0};
};

ServiceState& State() {
    // Never destroyed: objects may be released from static destructors.
    static auto* state = new ServiceState;
    return *state;
}

void CountCall() { State().callCount.fetch_add(1, std::memory_order_relaxed); }

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Line breaks are escaped so
// that one message stays one line.
std::string ToLineText(const OLECHAR* text, UINT length) {
    std::string out;
    out.reserve(length);
    auto put = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    for (UINT i = 0; i < length; ++i) {
        const std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
        if (unit == '\n') {
            out += "\\n";
        } else if (unit == '\r') {
            out += "\\r";
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length &&
                   static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
                   static_cast<std::uint16_t>(text[i + 1]) <= 0xDFFF) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[++i]);
            put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

std::string ToLineText(BSTR text) { return ToLineText(text, SysStringLen(text)); }

// 2024-05-01T12:34:56.123456Z
std::string UtcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::int64_t seconds = micros / 1000000;
    std::int64_t fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const auto asTimeT = static_cast<std::time_t>(seconds);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &asTimeT);
#else
    gmtime_r(&asTimeT, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(fraction));
    return text;
}

void WriteLine(const std::string& line) {
    ServiceState& state = State();
    const std::lock_guard guard(state.sinkLock);
    if (state.sink == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), state.sink);
    std::fflush(state.sink);
}

void CloseOwnedSinkLocked(ServiceState& state) {
    if (state.sinkOwned && state.sink != nullptr) std::fclose(state.sink);
    state.sink = nullptr;
    state.sinkOwned = false;
}

bool IsUnknownOr(REFIID riid, REFIID own) {
    return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own);
}

// Reference counting and lifetime accounting shared by the service objects.
class CountedObject {
protected:
    CountedObject() { State().liveObjects.fetch_add(1); }
    ~CountedObject() { State().liveObjects.fetch_sub(1); }

    ULONG AddRefImpl() {
        CountCall();
        return m_references.fetch_add(1) + 1;
    }
    // Answers IUnknown and the one interface `own` names.
    template <class Interface, class Self>
    static HRESULT QueryInterfaceImpl(Self* self, REFIID riid, REFIID own, void** object) {
        CountCall();
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsUnknownOr(riid, own)) return E_NOINTERFACE;
        *object = static_cast<Interface*>(self);
        self->AddRefImpl();
        return S_OK;
    }
    template <class Self>
    static ULONG ReleaseImpl(Self* self) {
        CountCall();
        const ULONG left = self->m_references.fetch_sub(1) - 1;
        if (left == 0) delete self;
        return left;
    }

    std::atomic<ULONG> m_references{1};
};

class Category final : public IOvaLogCategory, private CountedObject {
public:
    explicit Category(std::string name) : m_name(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaceImpl<IOvaLogCategory>(this, riid, IID_IOvaLogCategory, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(this); }

    HRESULT STDMETHODCALLTYPE Log(BSTR /*context*/, LONG level, BSTR message, BSTR file,
                                  LONG line) override {
        CountCall();
        State().logCount.fetch_add(1, std::memory_order_relaxed);
        m_messages.fetch_add(1, std::memory_order_relaxed);
        std::string text = UtcTimestamp();
        text += ' ';
        text += m_name;
        text += ' ';
        text += std::to_string(level);
        text += ' ';
        if (SysStringLen(file) == 0) {
            text += '-';
        } else {
            text += ToLineText(file);
            text += ':';
            text += std::to_string(line);
        }
        text += ' ';
        text += ToLineText(message);
        text += '\n';
        WriteLine(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
        CountCall();
        if (name == nullptr) return E_POINTER;
        std::u16string wide(m_name.begin(), m_name.end());
        *name = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.c_str()),
                                  static_cast<UINT>(wide.size()));
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE IsEnabled(LONG level, VARIANT_BOOL* enabled) override {
        CountCall();
        if (enabled == nullptr) return E_POINTER;
        const std::int32_t threshold = CurrentThreshold();
        *enabled = threshold != -1 && level >= threshold ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        CountCall();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMessageCount(LONG* count) override {
        CountCall();
        if (count == nullptr) return E_POINTER;
        *count = static_cast<LONG>(m_messages.load());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLevelName(LONG, BSTR* name) override {
        CountCall();
        if (name != nullptr) *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetLevelName(LONG, BSTR) override {
        CountCall();
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetThreshold(LONG threshold) override {
        CountCall();
        OvaLogServiceSetThreshold(m_name.c_str(), static_cast<std::int32_t>(threshold));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThreshold(LONG* threshold) override {
        CountCall();
        if (threshold == nullptr) return E_POINTER;
        *threshold = CurrentThreshold();
        return S_OK;
    }

private:
    friend class CountedObject;
    ~Category() = default;

    std::int32_t CurrentThreshold() const {
        ServiceState& state = State();
        const std::lock_guard guard(state.lock);
        const auto found = state.thresholds.find(m_name);
        return found != state.thresholds.end() ? found->second : -1;
    }

    const std::string m_name;
    std::atomic<std::uint32_t> m_messages{0};
};

class Server final : public IOvaLogServer, private CountedObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaceImpl<IOvaLogServer>(this, riid, IID_IOvaLogServer, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(this); }

    HRESULT STDMETHODCALLTYPE Open(BSTR /*parameter*/) override {
        CountCall();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        CountCall();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCategory(BSTR name, IOvaLogCategory** category) override {
        CountCall();
        if (category == nullptr) return E_POINTER;
        *category = nullptr;
        auto* created = new (std::nothrow) Category(ToLineText(name));
        if (created == nullptr) return E_OUTOFMEMORY;
        *category = created;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCategoryCount(LONG* count) override {
        CountCall();
        if (count == nullptr) return E_POINTER;
        ServiceState& state = State();
        const std::lock_guard guard(state.lock);
        *count = static_cast<LONG>(state.thresholds.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HasCategory(BSTR name, VARIANT_BOOL* known) override {
        CountCall();
        if (known == nullptr) return E_POINTER;
        const std::string key = ToLineText(name);
        ServiceState& state = State();
        const std::lock_guard guard(state.lock);
        *known = state.thresholds.count(key) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        CountCall();
        return S_OK;
    }

private:
    friend class CountedObject;
    ~Server() = default;
};

class Companion final : public IOvaLogCompanion, private CountedObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaceImpl<IOvaLogCompanion>(this, riid, IID_IOvaLogCompanion, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(this); }

    HRESULT STDMETHODCALLTYPE GetVersion(LONG* version) override {
        CountCall();
        if (version == nullptr) return E_POINTER;
        *version = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientCount(LONG* count) override {
        CountCall();
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }

private:
    friend class CountedObject;
    ~Companion() = default;
};

// A class factory for one object class; lives as long as the process.
template <class Object>
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsUnknownOr(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* created = new (std::nothrow) Object;
        if (created == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory<Server> g_serverFactory;
Factory<Companion> g_companionFactory;

constexpr DWORD kRegisteredContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

}  // namespace

HRESULT OvaLogServiceRegister() {
    ServiceState& state = State();
    const std::lock_guard guard(state.lock);
    if (state.serverCookie != 0) return S_FALSE;
    DWORD serverCookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_OvaLogServer, &g_serverFactory, kRegisteredContext,
                                       REGCLS_MULTIPLEUSE, &serverCookie);
    if (FAILED(hr)) return hr;
    DWORD companionCookie = 0;
    hr = CoRegisterClassObject(CLSID_OvaLogCompanion, &g_companionFactory, kRegisteredContext,
                               REGCLS_MULTIPLEUSE, &companionCookie);
    if (FAILED(hr)) {
        CoRevokeClassObject(serverCookie);
        return hr;
    }
    state.serverCookie = serverCookie;
    state.companionCookie = companionCookie;
    return S_OK;
}

HRESULT OvaLogServiceRevoke() {
    ServiceState& state = State();
    const std::lock_guard guard(state.lock);
    if (state.serverCookie == 0) return S_FALSE;
    CoRevokeClassObject(state.serverCookie);
    CoRevokeClassObject(state.companionCookie);
    state.serverCookie = 0;
    state.companionCookie = 0;
    return S_OK;
}

void OvaLogServiceSetThreshold(const char* category, std::int32_t threshold) {
    if (category == nullptr) return;
    ServiceState& state = State();
    const std::lock_guard guard(state.lock);
    state.thresholds[category] = threshold;
}

void OvaLogServiceClearCategories() {
    ServiceState& state = State();
    const std::lock_guard guard(state.lock);
    state.thresholds.clear();
}

void OvaLogServiceSetSink(std::FILE* sink) {
    ServiceState& state = State();
    const std::lock_guard guard(state.sinkLock);
    CloseOwnedSinkLocked(state);
    state.sink = sink;
}

bool OvaLogServiceOpenSink(const char* path) {
    if (path == nullptr) return false;
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr) return false;
    ServiceState& state = State();
    const std::lock_guard guard(state.sinkLock);
    CloseOwnedSinkLocked(state);
    state.sink = file;
    state.sinkOwned = true;
    return true;
}

std::uint64_t OvaLogServiceLogCount() { return State().logCount.load(); }
std::uint64_t OvaLogServiceCallCount() { return State().callCount.load(); }
std::int32_t OvaLogServiceLiveObjects() { return State().liveObjects.load(); }

void OvaLogServiceResetCounts() {
    State().logCount.store(0);
    State().callCount.store(0);
}
