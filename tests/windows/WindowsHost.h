// What a Windows host does to reach a protocol module: LoadLibrary of the DLL
// that sits beside the executable, GetProcAddress of the two plain export
// names, FreeLibrary at the end. Nothing of the module is linked.
#pragma once

#include <string>

#include "IOvaProtocolDecoder.h"
#include "OvaWin32.h"

namespace ova_windows_test {

// The folder of the running executable, with a trailing backslash: the build
// puts every DLL there.
inline std::string ExecutableFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// A loaded module and its two entry points; unloads in the destructor unless
// Unload ran first.
class LoadedModule {
public:
    explicit LoadedModule(const char* dllName = "Ovp_RFC_959_FTP.dll") {
        handle_ = LoadLibraryA((ExecutableFolder() + dllName).c_str());
        if (handle_ == nullptr) return;
        getDecoder_ = reinterpret_cast<OvaProtocolModuleGetDecoderFn>(
            reinterpret_cast<void*>(GetProcAddress(handle_, kOvaGetDecoderExport)));
        getXmlConfig_ = reinterpret_cast<OvaProtocolModuleGetXMLConfigFn>(
            reinterpret_cast<void*>(GetProcAddress(handle_, kOvaGetXMLConfigExport)));
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() { Unload(); }

    bool loaded() const { return handle_ != nullptr; }
    OvaProtocolModuleGetDecoderFn getDecoder() const { return getDecoder_; }
    OvaProtocolModuleGetXMLConfigFn getXmlConfig() const { return getXmlConfig_; }

    // FreeLibrary's result: true when the module was loaded and is now freed.
    bool Unload() {
        if (handle_ == nullptr) return false;
        const BOOL freed = FreeLibrary(handle_);
        handle_ = nullptr;
        getDecoder_ = nullptr;
        getXmlConfig_ = nullptr;
        return freed != FALSE;
    }

private:
    HMODULE handle_ = nullptr;
    OvaProtocolModuleGetDecoderFn getDecoder_ = nullptr;
    OvaProtocolModuleGetXMLConfigFn getXmlConfig_ = nullptr;
};

// Whether a DLL of that name is mapped into the process right now.
inline bool IsMapped(const char* dllName) { return GetModuleHandleA(dllName) != nullptr; }

}  // namespace ova_windows_test
