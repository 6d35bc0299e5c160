// The module's application object: the one-time initialisation that the first
// call of either export runs, and the default bindings that the first request
// for the configuration document adds.
#pragma once

#include <mutex>

#include "ModuleDescriptor.h"

// What the first export call does once in the life of the loaded module.
void RunModuleOneTimeStep();

class Ovp_RFC_959_FTPApp {
public:
    using OneTimeStep = void (*)();

    // The module-wide object runs RunModuleOneTimeStep; tests give their own.
    explicit Ovp_RFC_959_FTPApp(OneTimeStep step = &RunModuleOneTimeStep) noexcept;

    Ovp_RFC_959_FTPApp(const Ovp_RFC_959_FTPApp&) = delete;
    Ovp_RFC_959_FTPApp& operator=(const Ovp_RFC_959_FTPApp&) = delete;

    // Runs the one-time step unless it has run already. A step that failed is
    // not repeated. Threads that call at once wait for the one that runs it.
    void EnsureInitialised();

    // Appends the bindings for the FTP data and control ports, in that order,
    // to a descriptor that holds none. Guarded, so that concurrent first calls
    // add them once.
    void EnsureDefaultBindings(ModuleDescriptor& descriptor);

private:
    OneTimeStep step;
    std::once_flag oneTime;
    std::mutex bindingsMutex;
};

// The module's application object, defined with the other module-wide objects
// in ModuleObjects.cpp.
extern Ovp_RFC_959_FTPApp g_moduleApp;
