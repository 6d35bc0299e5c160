// Loads a protocol module the way a host does: by path, then the two exports
// by name, nothing else. The same on Linux (dlopen) and Windows (LoadLibrary),
// so that one test body runs through each platform's loader.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "IOvaProtocolDecoder.h"

namespace ova_test {

class ModuleLibrary {
public:
    explicit ModuleLibrary(const std::string& path) {
#if defined(_WIN32)
        handle_ = ::LoadLibraryA(path.c_str());
        if (handle_ == nullptr) error_ = "LoadLibrary failed: " + std::to_string(::GetLastError());
#else
        handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) error_ = ::dlerror();
#endif
        if (handle_ != nullptr) {
            getDecoder =
                reinterpret_cast<OvaProtocolModuleGetDecoderFn>(Symbol(kOvaGetDecoderExport));
            getXMLConfig =
                reinterpret_cast<OvaProtocolModuleGetXMLConfigFn>(Symbol(kOvaGetXMLConfigExport));
        }
    }

    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    ~ModuleLibrary() { Unload(); }

    // 0 on success, as the platform's unload call reports it.
    int Unload() {
        if (handle_ == nullptr) return 0;
#if defined(_WIN32)
        const int result = ::FreeLibrary(handle_) ? 0 : 1;
#else
        const int result = ::dlclose(handle_);
#endif
        handle_ = nullptr;
        getDecoder = nullptr;
        getXMLConfig = nullptr;
        return result;
    }

    bool loaded() const { return handle_ != nullptr; }

    // Whether the library at `path` is mapped into the process right now
    // (the module's destructors have run once it is not).
    static bool IsMapped(const std::string& path) {
#if defined(_WIN32)
        const std::string::size_type slash = path.find_last_of("\\/");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        return ::GetModuleHandleA(name.c_str()) != nullptr;
#else
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        ::dlclose(handle);
        return true;
#endif
    }
    const std::string& error() const { return error_; }

    OvaProtocolModuleGetDecoderFn getDecoder = nullptr;
    OvaProtocolModuleGetXMLConfigFn getXMLConfig = nullptr;

private:
    void* Symbol(const char* name) {
#if defined(_WIN32)
        return reinterpret_cast<void*>(::GetProcAddress(handle_, name));
#else
        return ::dlsym(handle_, name);
#endif
    }

#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};

}  // namespace ova_test
