// The parts of the real Win32 and COM that the module relies on, checked on
// the platform the Windows build runs on: if Wine or Windows behaved
// otherwise, the module's logger and string handling would too.
#include <gtest/gtest.h>

#include <cstdint>

#include "OvaWin32.h"

namespace {

TEST(WindowsRuntime, HresultIsThirtyTwoBits) {
    static_assert(sizeof(HRESULT) == sizeof(std::int32_t));
    EXPECT_EQ(static_cast<std::uint32_t>(E_POINTER), 0x80004003u);
    EXPECT_EQ(static_cast<std::uint32_t>(CO_E_NOTINITIALIZED), 0x800401F0u);
}

TEST(WindowsRuntime, AnsiToWideUsesTheAnsiCodePage) {
    // 0x80 is the euro sign in Windows-1252.
    const char text[] = "A\x80";
    wchar_t wide[4] = {};
    const int written = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4);
    ASSERT_EQ(written, 3);
    EXPECT_EQ(wide[0], L'A');
    if (GetACP() == 1252) {
        EXPECT_EQ(wide[1], 0x20AC);
    }
}

TEST(WindowsRuntime, BstrKeepsItsLength) {
    BSTR text = SysAllocString(L"FTP");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    SysFreeString(text);
}

TEST(WindowsRuntime, CreateWithoutRegisteredClassFails) {
    ASSERT_GE(CoInitialize(nullptr), 0);
    const CLSID unknownClass = {
        0x6f1c2d3e, 0x4b5a, 0x4c6d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr,
                               CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    CoUninitialize();
}

}  // namespace
