// The host's logging service: COM classes for the server, category and
// companion objects, and the host-side calls that set it up.
//
// A host uses it like this, on a thread that has called CoInitialize:
//
//     OvaLogServiceSetSink(stderr);                     // or OvaLogServiceOpenSink(path)
//     OvaLogServiceSetThreshold("ovela.fileformats.ovp_rfc_959_ftp", 20000);
//     OvaLogServiceRegister();                          // before loading modules
//     ... load modules, decode ...
//     OvaLogServiceRevoke();                            // after unloading them
//
// Every call is thread-safe. The sink receives one line per Log call:
//
//     2024-05-01T12:34:56.123456Z ovela.fileformats.ovp_rfc_959_ftp 20000 DecodeFTP.cpp:123 Decoded
//     message layer OK
//
// fields separated by one space: UTC time (ISO 8601, microseconds), category
// name, level, file:line (a single "-" when the message carries no source
// position, i.e. an empty file text), and the message as UTF-8. Line breaks
// inside a message are written as \r and \n so that a message stays one line.
// Each line is written and flushed whole, so lines from several threads never
// interleave.
//
// Categories: HasCategory answers true exactly for the categories configured
// with OvaLogServiceSetThreshold; GetThreshold answers the configured value at
// the moment of the call. GetCategory on an unconfigured name still returns a
// category object, whose threshold is -1 (nothing passes).
#pragma once

#include <cstdint>
#include <cstdio>

#include "OvaWin32.h"

#if defined(_WIN32)
#if defined(OVA_LOGSERVICE_BUILD)
#define OVA_LOGSERVICE_API __declspec(dllexport)
#else
#define OVA_LOGSERVICE_API __declspec(dllimport)
#endif
#else
#define OVA_LOGSERVICE_API __attribute__((visibility("default")))
#endif

// Registers the class factories of the server (CLSID_OvaLogServer) and the
// companion (CLSID_OvaLogCompanion) with CoRegisterClassObject. The calling
// thread must have called CoInitialize. Answers S_OK, S_FALSE when already
// registered, or the failure of CoRegisterClassObject (nothing stays
// registered then).
OVA_LOGSERVICE_API HRESULT OvaLogServiceRegister();

// Revokes both registrations. Objects already created keep working until
// released. Answers S_OK, or S_FALSE when nothing was registered.
OVA_LOGSERVICE_API HRESULT OvaLogServiceRevoke();

// Configures `category` (UTF-8/ASCII name) with `threshold`: a message passes
// when its level is at or above it; -1 lets nothing pass. Later GetThreshold
// calls see the new value. A null category is ignored.
OVA_LOGSERVICE_API void OvaLogServiceSetThreshold(const char* category, std::int32_t threshold);

// Forgets every configured category (HasCategory answers false again).
OVA_LOGSERVICE_API void OvaLogServiceClearCategories();

// Writes lines to `sink` from now on; the caller keeps it open and closes it.
// Null discards lines (they are still counted). Closes a sink opened by path.
OVA_LOGSERVICE_API void OvaLogServiceSetSink(std::FILE* sink);

// Appends lines to the file at `path`, which the service opens and owns.
// Answers false when the file cannot be opened (the sink is then unchanged).
OVA_LOGSERVICE_API bool OvaLogServiceOpenSink(const char* path);

// Observation, for hosts and tests:
// - Log calls received since the start (or the last reset);
OVA_LOGSERVICE_API std::uint64_t OvaLogServiceLogCount();
// - calls of any kind received on server, category and companion objects,
//   AddRef and Release included;
OVA_LOGSERVICE_API std::uint64_t OvaLogServiceCallCount();
// - server, category and companion objects currently alive (class factories
//   not included);
OVA_LOGSERVICE_API std::int32_t OvaLogServiceLiveObjects();
// - sets both call counters back to 0.
OVA_LOGSERVICE_API void OvaLogServiceResetCounts();
