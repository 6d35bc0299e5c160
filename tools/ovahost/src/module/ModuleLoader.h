// Loads a protocol module the way a host does: dlopen, then the two plain
// exports. Nothing else of the module is linked or looked up.
#pragma once

#include <memory>
#include <string>

#include "IOvaProtocolDecoder.h"

namespace ovahost {

class LoadedModule {
public:
    // Empty with `error` set ("no such file", "is not a shared library",
    // "cannot be loaded: ...", "lacks the export ...").
    static std::unique_ptr<LoadedModule> Load(const std::string& path, std::string& error);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::string& Path() const { return path_; }
    OvaProtocolModuleGetDecoderFn GetDecoder() const { return getDecoder_; }
    OvaProtocolModuleGetXMLConfigFn GetXMLConfig() const { return getXMLConfig_; }

private:
    LoadedModule() = default;

    std::string path_;
    void* handle_ = nullptr;
    OvaProtocolModuleGetDecoderFn getDecoder_ = nullptr;
    OvaProtocolModuleGetXMLConfigFn getXMLConfig_ = nullptr;
};

// The module's file name on this system.
inline constexpr const char* kModuleFileName = "Ovp_RFC_959_FTP.so";

// Where an ovahost in `executableDir` looks for the module when none is given:
// beside itself (the build tree), then the installed module folder.
std::string FindDefaultModule(const std::string& executableDir);
// Where an installed module sits for an ovahost in `executableDir`.
std::string FindDefaultModuleInstalledPath(const std::string& executableDir);

// The folder of the running executable.
std::string ExecutableDir();

}  // namespace ovahost
