// A scripted stand-in for the host's logging service, registered through the
// COM class table. It records every call the logger makes (AddRef and Release
// are counted per object instead), can fail any single step, and keeps its
// objects after their last Release so a test can check that every reference
// was given back exactly once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IOvaLogService.h"
#include "OvaWin32.h"

namespace ova_test {

// A COM text as UTF-8 (enough for what the logger sends: BMP characters).
inline std::string Utf8(const OLECHAR* text) {
    if (text == nullptr) return "(null)";
    std::string out;
    for (; *text != 0; ++text) {
        const auto cp = static_cast<unsigned>(static_cast<std::uint16_t>(*text));
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

struct FakeServiceScript {
    HRESULT createServer = S_OK;
    HRESULT runServer = S_OK;
    HRESULT queryServer = S_OK;  // QueryInterface for IOvaLogServer
    HRESULT open = S_OK;
    HRESULT hasCategory = S_OK;
    VARIANT_BOOL known = VARIANT_TRUE;
    HRESULT getCategory = S_OK;
    bool categoryMissing = false;  // GetCategory succeeds without an object
    HRESULT getThreshold = S_OK;
    LONG threshold = 20000;
    HRESULT log = S_OK;
    HRESULT createCompanion = S_OK;
};

class FakeLogService;

// Reference accounting common to the fake's objects.
class FakeObject {
public:
    explicit FakeObject(FakeLogService& service, const char* kind)
        : service_(service), kind_(kind) {}
    virtual ~FakeObject() = default;

    const char* kind() const { return kind_; }
    long references() const { return references_; }
    bool overReleased() const { return overReleased_; }

protected:
    ULONG DoAddRef() { return static_cast<ULONG>(++references_); }
    ULONG DoRelease() {
        if (references_ == 0) {
            overReleased_ = true;
            return 0;
        }
        return static_cast<ULONG>(--references_);
    }
    void Record(const std::string& call);

    FakeLogService& service_;

private:
    const char* kind_;
    long references_ = 0;
    bool overReleased_ = false;
};

class FakeLogService {
public:
    FakeServiceScript script;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<FakeObject>> objects;

    // Registers the server and companion classes; the thread has called
    // CoInitialize.
    HRESULT Register();
    void Revoke();

    std::vector<FakeObject*> Live(const std::string& kind) const {
        std::vector<FakeObject*> found;
        for (const auto& object : objects) {
            if (kind == object->kind() && object->references() > 0) found.push_back(object.get());
        }
        return found;
    }
    int Created(const std::string& kind) const {
        int count = 0;
        for (const auto& object : objects) count += kind == object->kind() ? 1 : 0;
        return count;
    }
    // Every object created has had each of its references released, once.
    bool Balanced() const {
        for (const auto& object : objects) {
            if (object->references() != 0 || object->overReleased()) return false;
        }
        return true;
    }

private:
    DWORD serverCookie_ = 0;
    DWORD companionCookie_ = 0;
};

inline void FakeObject::Record(const std::string& call) { service_.calls.push_back(call); }

inline const char* IidName(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown)) return "IUnknown";
    if (IsEqualIID(riid, IID_IRunnableObject)) return "IRunnableObject";
    if (IsEqualIID(riid, IID_IOvaLogServer)) return "IOvaLogServer";
    if (IsEqualIID(riid, IID_IOvaLogCategory)) return "IOvaLogCategory";
    if (IsEqualIID(riid, IID_IOvaLogCompanion)) return "IOvaLogCompanion";
    return "other";
}

class FakeCategory final : public IOvaLogCategory, public FakeObject {
public:
    explicit FakeCategory(FakeLogService& service) : FakeObject(service, "Category") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOvaLogCategory)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IOvaLogCategory*>(this);
        DoAddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }

    HRESULT STDMETHODCALLTYPE Log(BSTR context, LONG level, BSTR message, BSTR file,
                                  LONG line) override {
        Record("Category.Log(" + Utf8(context) + "|" + std::to_string(level) + "|" + Utf8(message) +
               "|" + Utf8(file) + "|" + std::to_string(line) + ")");
        return service_.script.log;
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR*) override { return Unexpected("GetName"); }
    HRESULT STDMETHODCALLTYPE IsEnabled(LONG, VARIANT_BOOL*) override {
        return Unexpected("IsEnabled");
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return Unexpected("Flush"); }
    HRESULT STDMETHODCALLTYPE GetMessageCount(LONG*) override {
        return Unexpected("GetMessageCount");
    }
    HRESULT STDMETHODCALLTYPE GetLevelName(LONG, BSTR*) override {
        return Unexpected("GetLevelName");
    }
    HRESULT STDMETHODCALLTYPE SetLevelName(LONG, BSTR) override {
        return Unexpected("SetLevelName");
    }
    HRESULT STDMETHODCALLTYPE SetThreshold(LONG) override { return Unexpected("SetThreshold"); }
    HRESULT STDMETHODCALLTYPE GetThreshold(LONG* threshold) override {
        Record("Category.GetThreshold");
        if (FAILED(service_.script.getThreshold)) return service_.script.getThreshold;
        *threshold = service_.script.threshold;
        return S_OK;
    }

private:
    HRESULT Unexpected(const char* name) {
        Record(std::string("Category.") + name + " (unexpected)");
        return E_NOTIMPL;
    }
};

class FakeServer final : public IOvaLogServer, public IRunnableObject, public FakeObject {
public:
    explicit FakeServer(FakeLogService& service) : FakeObject(service, "Server") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        Record(std::string("Server.QueryInterface(") + IidName(riid) + ")");
        return Query(riid, object);
    }
    // The factory's own query, not part of the logger's conversation.
    HRESULT Query(REFIID riid, void** object) {
        *object = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = static_cast<IOvaLogServer*>(this);
        } else if (IsEqualIID(riid, IID_IOvaLogServer)) {
            if (FAILED(service_.script.queryServer)) return service_.script.queryServer;
            *object = static_cast<IOvaLogServer*>(this);
        } else if (IsEqualIID(riid, IID_IRunnableObject)) {
            *object = static_cast<IRunnableObject*>(this);
        } else {
            return E_NOINTERFACE;
        }
        DoAddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }

    HRESULT STDMETHODCALLTYPE Open(BSTR parameter) override {
        Record("Server.Open(" + Utf8(parameter) + ")");
        return service_.script.open;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return Unexpected("Close"); }
    HRESULT STDMETHODCALLTYPE GetCategory(BSTR name, IOvaLogCategory** category) override {
        Record("Server.GetCategory(" + Utf8(name) + ")");
        *category = nullptr;
        if (FAILED(service_.script.getCategory)) return service_.script.getCategory;
        if (service_.script.categoryMissing) return S_OK;
        auto object = std::make_unique<FakeCategory>(service_);
        object->AddRef();
        *category = object.get();
        service_.objects.push_back(std::move(object));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCategoryCount(LONG*) override {
        return Unexpected("GetCategoryCount");
    }
    HRESULT STDMETHODCALLTYPE HasCategory(BSTR name, VARIANT_BOOL* known) override {
        Record("Server.HasCategory(" + Utf8(name) + ")");
        if (FAILED(service_.script.hasCategory)) return service_.script.hasCategory;
        *known = service_.script.known;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return Unexpected("Flush"); }

    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override {
        return Unexpected("GetRunningClass");
    }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override {
        Record("Server.Run");
        return service_.script.runServer;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override {
        Record("Server.IsRunning");
        return FALSE;
    }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return Unexpected("LockRunning"); }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override {
        return Unexpected("SetContainedObject");
    }

private:
    HRESULT Unexpected(const char* name) {
        Record(std::string("Server.") + name + " (unexpected)");
        return E_NOTIMPL;
    }
};

class FakeCompanion final : public IOvaLogCompanion, public FakeObject {
public:
    explicit FakeCompanion(FakeLogService& service) : FakeObject(service, "Companion") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        Record(std::string("Companion.QueryInterface(") + IidName(riid) + ")");
        return Query(riid, object);
    }
    HRESULT Query(REFIID riid, void** object) {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOvaLogCompanion)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IOvaLogCompanion*>(this);
        DoAddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
    HRESULT STDMETHODCALLTYPE GetVersion(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClientCount(LONG*) override { return E_NOTIMPL; }
};

// Creates the fake's objects; lives as long as the fake service.
template <class Object>
class FakeFactory final : public IClassFactory {
public:
    FakeFactory(FakeLogService& service, const char* name) : service_(service), name_(name) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references_); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        service_.calls.push_back(std::string("Create(") + name_ + ")");
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        const HRESULT scripted = Scripted();
        if (FAILED(scripted)) return scripted;
        auto created = std::make_unique<Object>(service_);
        const HRESULT hr = created->Query(riid, object);
        service_.objects.push_back(std::move(created));
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    long references() const { return references_; }

private:
    HRESULT Scripted() const;

    FakeLogService& service_;
    const char* name_;
    long references_ = 0;
};

template <>
inline HRESULT FakeFactory<FakeServer>::Scripted() const {
    return service_.script.createServer;
}
template <>
inline HRESULT FakeFactory<FakeCompanion>::Scripted() const {
    return service_.script.createCompanion;
}

// The service's factories, one pair per test process is enough; each
// Register binds them to the current fake.
inline HRESULT FakeLogService::Register() {
    static FakeFactory<FakeServer>* serverFactory = nullptr;
    static FakeFactory<FakeCompanion>* companionFactory = nullptr;
    delete serverFactory;
    delete companionFactory;
    serverFactory = new FakeFactory<FakeServer>(*this, "Server");
    companionFactory = new FakeFactory<FakeCompanion>(*this, "Companion");
    HRESULT hr = CoRegisterClassObject(CLSID_OvaLogServer, serverFactory, CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &serverCookie_);
    if (FAILED(hr)) return hr;
    return CoRegisterClassObject(CLSID_OvaLogCompanion, companionFactory, CLSCTX_INPROC_SERVER,
                                 REGCLS_MULTIPLEUSE, &companionCookie_);
}

inline void FakeLogService::Revoke() {
    if (serverCookie_ != 0) CoRevokeClassObject(serverCookie_);
    if (companionCookie_ != 0) CoRevokeClassObject(companionCookie_);
    serverCookie_ = companionCookie_ = 0;
}

}  // namespace ova_test
