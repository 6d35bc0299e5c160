// The Win32 and COM subset for platforms without Windows: what the module,
// its logger and the logging service use, and nothing more. Same names, arguments,
// results and semantics as Win32, so that the same source compiles against
// <windows.h> on Windows and against this header elsewhere.
//
// Widths follow Windows, not LP64 Linux: HRESULT, LONG, ULONG and DWORD are 32
// bits (never `long`). OLECHAR and WCHAR are char16_t, the 16-bit UTF-16 code
// unit that Windows' wchar_t is; wchar_t itself (32 bits here) is never used
// for COM text, so a BSTR holds the same code units on both platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define OVA_WIN32_API __attribute__((visibility("default")))

// The COM calling convention; only 32-bit Windows has one that differs.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCSTR = const char*;
using LPVOID = void*;
// A length-prefixed wide text that COM allocates (SysAllocString).
using BSTR = OLECHAR*;
// A 16-bit COM boolean: VARIANT_TRUE is all bits set.
using VARIANT_BOOL = std::int16_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define S_OK (static_cast<HRESULT>(0x00000000))
#define S_FALSE (static_cast<HRESULT>(0x00000001))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001u))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002u))
#define E_POINTER (static_cast<HRESULT>(0x80004003u))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110u))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154u))
#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0u))
#define CO_E_OBJNOTREG (static_cast<HRESULT>(0x800401FBu))

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

// The system's interface identifiers that this subset uses.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IRunnableObject = {
    0x00000126, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// COM interfaces have no virtual destructor: an object ends in its own Release.
// NOLINTBEGIN(cppcoreguidelines-virtual-class-destructor)
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                     void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IBindCtx;
using LPBINDCTX = IBindCtx*;

// Offered by objects that need an explicit start, as a local server's are.
struct IRunnableObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Run(LPBINDCTX bindContext) = 0;
    virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL lastUnlockCloses) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL contained) = 0;

protected:
    ~IRunnableObject() = default;
};
// NOLINTEND(cppcoreguidelines-virtual-class-destructor)

// Class contexts and registration flags.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define REGCLS_MULTIPLEUSE 1

// Code pages. The system's ANSI code page (CP_ACP) is Windows-1252 here.
#define CP_ACP 0

extern "C" {

// Copies at most maxLength - 1 characters of `source` and a NUL into `dest`;
// returns dest, or null when maxLength is 0 or less (nothing written).
OVA_WIN32_API char* lstrcpynA(char* dest, const char* source, int maxLength);

// Converts 8-bit text of code page CP_ACP (Windows-1252) or 1252 to UTF-16.
// byteCount -1 converts up to and including the NUL. With wideCount 0 it
// returns the number of code units needed; otherwise the number written, or 0
// when `wide` is too small or the code page is not supported.
OVA_WIN32_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteCount,
                                      LPWSTR wide, int wideCount);

// BSTR texts: a 32-bit byte length before the text, a NUL after it.
OVA_WIN32_API BSTR SysAllocString(const OLECHAR* text);
// Allocates `length` code units (copied from `text` when it is not null).
OVA_WIN32_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
OVA_WIN32_API UINT SysStringLen(BSTR text);
OVA_WIN32_API void SysFreeString(BSTR text);

// COM for the calling thread, counted: the first call answers S_OK, later ones
// S_FALSE; each needs its CoUninitialize.
OVA_WIN32_API HRESULT CoInitialize(LPVOID reserved);
OVA_WIN32_API void CoUninitialize();

// The process-wide class table.
OVA_WIN32_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject,
                                            DWORD classContext, DWORD flags, DWORD* cookie);
OVA_WIN32_API HRESULT CoRevokeClassObject(DWORD cookie);
// Creates an object of a registered class. This subset supports no
// aggregation: an outer object is refused with CLASS_E_NOAGGREGATION.
OVA_WIN32_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext,
                                       REFIID riid, LPVOID* object);
// Runs an object that offers IRunnableObject; any other object already runs.
OVA_WIN32_API HRESULT OleRun(IUnknown* object);
}
