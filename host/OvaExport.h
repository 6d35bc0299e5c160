// Import/export decoration for the host platform's shared libraries and for
// protocol modules. Each library defines its own *_BUILD macro while it is
// being compiled; everyone else imports.
#pragma once

#if defined(_WIN32)
#define OVA_DLL_EXPORT __declspec(dllexport)
#define OVA_DLL_IMPORT __declspec(dllimport)
#else
#define OVA_DLL_EXPORT __attribute__((visibility("default")))
#define OVA_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(OVA_SHARED_MAIN_BUILD)
#define OVA_SHARED_MAIN_API OVA_DLL_EXPORT
#else
#define OVA_SHARED_MAIN_API OVA_DLL_IMPORT
#endif

#if defined(OVD_SHARED_COMMON_BUILD)
#define OVD_SHARED_COMMON_API OVA_DLL_EXPORT
#else
#define OVD_SHARED_COMMON_API OVA_DLL_IMPORT
#endif

#if defined(OVD_IP_COMMON_BUILD)
#define OVD_IP_COMMON_API OVA_DLL_EXPORT
#else
#define OVD_IP_COMMON_API OVA_DLL_IMPORT
#endif

#if defined(OVA_PROTOCOL_MODULE_BUILD)
#define OVA_PROTOCOL_MODULE_API OVA_DLL_EXPORT
#else
#define OVA_PROTOCOL_MODULE_API OVA_DLL_IMPORT
#endif
