// The COM interfaces of the host's logging service, in their slot order, with
// the service's class and interface identifiers. The logger calls Open,
// GetCategory and HasCategory on the server, Log and GetThreshold on a
// category, and only holds the companion; the other operations are the
// service's own. Hosts implement them (platform/logservice); a module's logger
// (logging/) calls them.
#pragma once

#include "OvaWin32.h"

// NOLINTBEGIN(cppcoreguidelines-virtual-class-destructor)
struct IOvaLogCategory;

// {A5A4CF5B-B7EC-4FAA-846C-6577380BC661}
inline constexpr IID IID_IOvaLogServer = {
    0xA5A4CF5B, 0xB7EC, 0x4FAA, {0x84, 0x6C, 0x65, 0x77, 0x38, 0x0B, 0xC6, 0x61}};
// {14BA4711-C015-4204-AD05-4B31F752D8C6}
inline constexpr IID IID_IOvaLogCategory = {
    0x14BA4711, 0xC015, 0x4204, {0xAD, 0x05, 0x4B, 0x31, 0xF7, 0x52, 0xD8, 0xC6}};
// {0BDD738E-C06B-4CAB-BD32-88CBF1474B99}
inline constexpr IID IID_IOvaLogCompanion = {
    0x0BDD738E, 0xC06B, 0x4CAB, {0xBD, 0x32, 0x88, 0xCB, 0xF1, 0x47, 0x4B, 0x99}};
// The server class. {5C8A1B17-9DCF-472E-89A7-166BD1DE3139}
inline constexpr CLSID CLSID_OvaLogServer = {
    0x5C8A1B17, 0x9DCF, 0x472E, {0x89, 0xA7, 0x16, 0x6B, 0xD1, 0xDE, 0x31, 0x39}};
// The companion class. {8AAB4629-9145-4CCE-A064-C1DB80DDD7F1}
inline constexpr CLSID CLSID_OvaLogCompanion = {
    0x8AAB4629, 0x9145, 0x4CCE, {0xA0, 0x64, 0xC1, 0xDB, 0x80, 0xDD, 0xD7, 0xF1}};

// The service: opens with a client parameter and hands out one object per
// category.
struct IOvaLogServer : public IUnknown {
    // `parameter` may be null: no client parameter.
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR parameter) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // A new reference to the category's object.
    virtual HRESULT STDMETHODCALLTYPE GetCategory(BSTR name, IOvaLogCategory** category) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCategoryCount(LONG* count) = 0;
    // VARIANT_TRUE when the service knows the category.
    virtual HRESULT STDMETHODCALLTYPE HasCategory(BSTR name, VARIANT_BOOL* known) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

protected:
    ~IOvaLogServer() = default;
};

// One category: receives its messages and tells its threshold.
struct IOvaLogCategory : public IUnknown {
    // `file` is an empty text and `line` 0 (or -1) when there is no position.
    virtual HRESULT STDMETHODCALLTYPE Log(BSTR context, LONG level, BSTR message, BSTR file,
                                          LONG line) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEnabled(LONG level, VARIANT_BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMessageCount(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLevelName(LONG level, BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLevelName(LONG level, BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThreshold(LONG threshold) = 0;
    // The level from which messages pass; -1 lets nothing pass.
    virtual HRESULT STDMETHODCALLTYPE GetThreshold(LONG* threshold) = 0;

protected:
    ~IOvaLogCategory() = default;
};

// Held by a client for as long as it logs; it keeps the service's client
// registration.
struct IOvaLogCompanion : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersion(LONG* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientCount(LONG* count) = 0;

protected:
    ~IOvaLogCompanion() = default;
};
// NOLINTEND(cppcoreguidelines-virtual-class-destructor)
