#include "ModuleApp.h"

#include <cstdint>

#include "ModuleLogger.h"
#include "OvaFtpModuleFacts.h"

namespace {

struct DefaultBinding {
    std::uint32_t port;
    const char* host;
    const char* type;
    const char* name;
};

// The data port first, then the control port.
constexpr DefaultBinding kDefaultBindings[] = {
    {kFtpDataPort, "TCP", "TCP/UDP Port", "FTP-Data"},
    {kFtpControlPort, "TCP", "TCP/UDP Port", "FTP-Control"},
};

}  // namespace

void RunModuleOneTimeStep() {
    // Connects the module logger with the category and service parameter it
    // was built with. Without a service it stays unconnected and silent; the
    // result is not examined.
    (void)g_moduleLogger.Connect(nullptr, nullptr);
}

Ovp_RFC_959_FTPApp::Ovp_RFC_959_FTPApp(OneTimeStep oneTimeStep) noexcept : step(oneTimeStep) {}

void Ovp_RFC_959_FTPApp::EnsureInitialised() {
    std::call_once(oneTime, [this] {
        // The outcome is not examined: a step that failed stays failed, and
        // nothing it raises reaches the host.
        try {
            if (step != nullptr) {
                step();
            }
        } catch (...) {
        }
    });
}

void Ovp_RFC_959_FTPApp::EnsureDefaultBindings(ModuleDescriptor& descriptor) {
    const std::lock_guard<std::mutex> lock(bindingsMutex);
    if (!descriptor.bindings.empty()) {
        return;
    }
    for (const DefaultBinding& binding : kDefaultBindings) {
        descriptor.AddBinding(binding.port, binding.host, binding.type, binding.name);
    }
}
