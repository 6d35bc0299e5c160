#include "module/ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ovahost {
namespace {

constexpr std::array<unsigned char, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};

#ifndef OVAHOST_INSTALLED_MODULE_DIR
#define OVAHOST_INSTALLED_MODULE_DIR "../lib/ova/modules"
#endif

// Module folders relative to the executable, in search order: the build tree
// puts the module beside ovahost, an installation in its module folder.
constexpr const char* kModuleSearchDirs[] = {
    "",
    OVAHOST_INSTALLED_MODULE_DIR "/",
};

bool HasElfMagic(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::array<unsigned char, 4> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    if (got != head.size() || head != kElfMagic) {
        error = "is not a shared library";
        return false;
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& path, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "is not a shared library";
        return nullptr;
    }
    if (!HasElfMagic(path, error)) return nullptr;

    // A path without a slash would make dlopen search the library path instead.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = std::string("cannot be loaded: ") + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    std::unique_ptr<LoadedModule> module(new LoadedModule());
    module->path_ = path;
    module->handle_ = handle;
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    module->getDecoder_ =
        reinterpret_cast<OvaProtocolModuleGetDecoderFn>(dlsym(handle, kOvaGetDecoderExport));
    module->getXMLConfig_ =
        reinterpret_cast<OvaProtocolModuleGetXMLConfigFn>(dlsym(handle, kOvaGetXMLConfigExport));
    if (module->getDecoder_ == nullptr) {
        error = std::string("lacks the export ") + kOvaGetDecoderExport;
        return nullptr;
    }
    if (module->getXMLConfig_ == nullptr) {
        error = std::string("lacks the export ") + kOvaGetXMLConfigExport;
        return nullptr;
    }
    return module;
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::string FindDefaultModule(const std::string& executableDir) {
    const std::string base = executableDir.empty() ? std::string(".") : executableDir;
    for (const char* dir : kModuleSearchDirs) {
        const std::string candidate = base + "/" + dir + kModuleFileName;
        if (IsRegularFile(candidate)) return candidate;
    }
    // Not found: name the first place looked, so the error says where.
    return base + "/" + kModuleFileName;
}

std::string FindDefaultModuleInstalledPath(const std::string& executableDir) {
    return executableDir + "/" + OVAHOST_INSTALLED_MODULE_DIR + "/" + kModuleFileName;
}

std::string ExecutableDir() {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace ovahost
