// The COM runtime subset: per-thread initialisation, the process-wide class
// table, object creation through class factories, and OleRun.
#include <algorithm>
#include <mutex>
#include <vector>

#include "OvaComPtr.h"
#include "OvaWin32Subset.h"

namespace {

// How often CoInitialize ran on this thread without its CoUninitialize.
thread_local int t_initialiseCount = 0;

struct ClassEntry {
    DWORD cookie;
    CLSID clsid;
    DWORD classContext;
    IUnknown* classObject;  // one reference, held while registered
};

// Registered class objects, shared by every thread of the process.
struct ClassTable {
    std::mutex lock;
    std::vector<ClassEntry> entries;
    DWORD nextCookie = 1;
};

ClassTable& Classes() {
    // Never destroyed: class objects may be revoked from static destructors.
    static auto* table = new ClassTable;
    return *table;
}

}  // namespace

extern "C" {

HRESULT CoInitialize(LPVOID /*reserved*/) { return ++t_initialiseCount == 1 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (t_initialiseCount > 0) --t_initialiseCount;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD classContext,
                              DWORD /*flags*/, DWORD* cookie) {
    if (cookie != nullptr) *cookie = 0;
    if (classObject == nullptr || cookie == nullptr) return E_INVALIDARG;
    if (t_initialiseCount == 0) return CO_E_NOTINITIALIZED;
    classObject->AddRef();
    ClassTable& table = Classes();
    const std::lock_guard guard(table.lock);
    *cookie = table.nextCookie++;
    table.entries.push_back({*cookie, clsid, classContext, classObject});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* classObject = nullptr;
    {
        ClassTable& table = Classes();
        const std::lock_guard guard(table.lock);
        auto found = std::find_if(table.entries.begin(), table.entries.end(),
                                  [cookie](const ClassEntry& e) { return e.cookie == cookie; });
        if (found == table.entries.end()) return CO_E_OBJNOTREG;
        classObject = found->classObject;
        table.entries.erase(found);
    }
    // Released outside the lock: the class object may call back into COM.
    classObject->Release();
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID riid,
                         LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (t_initialiseCount == 0) return CO_E_NOTINITIALIZED;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;

    OvaComPtr<IUnknown> classObject;
    {
        ClassTable& table = Classes();
        const std::lock_guard guard(table.lock);
        auto found =
            std::find_if(table.entries.begin(), table.entries.end(), [&](const ClassEntry& e) {
                return IsEqualCLSID(e.clsid, clsid) && (e.classContext & classContext) != 0;
            });
        if (found == table.entries.end()) return REGDB_E_CLASSNOTREG;
        classObject = OvaComPtr<IUnknown>(found->classObject);
    }
    // The factory runs outside the lock: creating an object may create others.
    OvaComPtr<IClassFactory> factory;
    const HRESULT hr = classObject->QueryInterface(IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    if (!factory) return E_NOINTERFACE;
    return factory->CreateInstance(nullptr, riid, object);
}

HRESULT OleRun(IUnknown* object) {
    if (object == nullptr) return E_INVALIDARG;
    OvaComPtr<IRunnableObject> runnable;
    if (FAILED(object->QueryInterface(IID_IRunnableObject, runnable.PutVoid())) || !runnable) {
        return S_OK;
    }
    return runnable->Run(nullptr);
}
}
