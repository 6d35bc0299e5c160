// The COM and Win32 subset that stands in for Windows: the behaviour the
// logger and the logging service rely on, with the results Windows gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "OvaComPtr.h"
#include "OvaWin32.h"

namespace {

constexpr CLSID kTestClass = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// An object that may offer IRunnableObject, and its factory.
class TestObject final : public IRunnableObject {
public:
    explicit TestObject(bool runnable, HRESULT runResult)
        : runnable_(runnable), runResult_(runResult) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) ||
            (runnable_ && IsEqualIID(riid, IID_IRunnableObject))) {
            *object = static_cast<IRunnableObject*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override {
        ++runs;
        return runResult_;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return E_NOTIMPL; }

    ULONG references = 0;
    int runs = 0;

private:
    bool runnable_;
    HRESULT runResult_;
};

class TestFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
        ++creates;
        return product.QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    TestObject product{false, S_OK};
    ULONG references = 0;
    int creates = 0;
};

HRESULT CreateTestObject(IUnknown** object) {
    return CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(object));
}

TEST(ComRuntime, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK) << "another thread starts at zero";
        CoUninitialize();
    }).join();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "back at zero after two CoUninitialize";
    CoUninitialize();
}

TEST(ComRuntime, CreateOnAThreadThatNeverInitialisedFails) {
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CreateTestObject(&object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(CO_E_NOTINITIALIZED), 0x800401F0u);
}

TEST(ComRuntime, ClassTableIsProcessWideUntilRevoked) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    TestFactory factory;
    IUnknown* object = nullptr;
    EXPECT_EQ(CreateTestObject(&object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);

    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    ASSERT_EQ(CreateTestObject(&object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(&factory.product));
    object->Release();

    // Another thread sees the registration once it has initialised COM.
    std::thread([] {
        IUnknown* other = nullptr;
        EXPECT_EQ(CreateTestObject(&other), CO_E_NOTINITIALIZED);
        CoInitialize(nullptr);
        EXPECT_EQ(CreateTestObject(&other), S_OK);
        if (other != nullptr) other->Release();
        CoUninitialize();
    }).join();

    // A context the class was not registered for does not find it.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CreateTestObject(&object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory.creates, 2);
    EXPECT_EQ(factory.references, 0u) << "the table gives back every reference it took";
    EXPECT_EQ(factory.product.references, 0u);
    CoUninitialize();
}

TEST(ComRuntime, AggregationIsRefused) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    TestFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    TestObject outer(false, S_OK);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory.creates, 0);
    CoRevokeClassObject(cookie);
    CoUninitialize();
}

TEST(ComRuntime, OleRunRunsWhatIsRunnable) {
    TestObject plain(false, S_OK);
    EXPECT_EQ(OleRun(&plain), S_OK);
    TestObject runnable(true, S_OK);
    EXPECT_EQ(OleRun(&runnable), S_OK);
    EXPECT_EQ(runnable.runs, 1);
    TestObject failing(true, E_FAIL);
    EXPECT_EQ(OleRun(&failing), E_FAIL);
    EXPECT_EQ(runnable.references + failing.references + plain.references, 0u);
}

TEST(ComPtr, HoldsOneReferenceAndGivesItBack) {
    TestObject object(false, S_OK);
    {
        OvaComPtr<IUnknown> first(&object);
        OvaComPtr<IUnknown> second = first;
        EXPECT_EQ(object.references, 2u);
        OvaComPtr<IUnknown> moved = std::move(second);
        EXPECT_EQ(object.references, 2u);
        first = moved;
        EXPECT_EQ(object.references, 2u);
        moved.Release();
        EXPECT_FALSE(moved);
        EXPECT_EQ(object.references, 1u);
        object.AddRef();
        first.Attach(&object);  // releases the old, takes over the new
        EXPECT_EQ(object.references, 1u);
    }
    EXPECT_EQ(object.references, 0u);
}

struct CodePageRow {
    unsigned char byte;
    char16_t expected;
};
void PrintTo(const CodePageRow& row, std::ostream* os) {
    *os << "byte 0x" << std::hex << static_cast<unsigned>(row.byte);
}

class Windows1252Test : public ::testing::TestWithParam<CodePageRow> {};

TEST_P(Windows1252Test, MapsTheByte) {
    const char text[2] = {static_cast<char>(GetParam().byte), 0};
    WCHAR wide[2] = {0xDEAD, 0xDEAD};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 2), 2);
    EXPECT_EQ(static_cast<unsigned>(wide[0]), static_cast<unsigned>(GetParam().expected));
    EXPECT_EQ(wide[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Windows1252Test,
                         ::testing::Values(CodePageRow{0x41, u'A'}, CodePageRow{0x7F, 0x7F},
                                           CodePageRow{0x80, 0x20AC}, CodePageRow{0x81, 0x81},
                                           CodePageRow{0x8A, 0x0160}, CodePageRow{0x8D, 0x8D},
                                           CodePageRow{0x93, 0x201C}, CodePageRow{0x9F, 0x0178},
                                           CodePageRow{0xA0, 0xA0}, CodePageRow{0xA3, 0xA3},
                                           CodePageRow{0xFF, 0xFF}),
                         [](const auto& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "Byte%02X", info.param.byte);
                             return std::string(name);
                         });

TEST(MultiByteToWideChar, SizesAndRefusals) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4) << "the NUL counts";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 2, nullptr, 0), 2);
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0) << "too small";
    EXPECT_EQ(MultiByteToWideChar(932, 0, "abc", -1, nullptr, 0), 0) << "unsupported page";
}

TEST(Bstr, LengthAllocationAndNull) {
    const OLECHAR text[] = {'h', 0x20AC, 'y', 0};
    BSTR copy = SysAllocString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SysStringLen(copy), 3u);
    EXPECT_EQ(copy[1], 0x20AC);
    EXPECT_EQ(copy[3], 0);
    SysFreeString(copy);

    BSTR blank = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 2u);
    EXPECT_EQ(blank[2], 0);
    SysFreeString(blank);

    const OLECHAR empty[] = {0};
    BSTR none = SysAllocString(empty);
    ASSERT_NE(none, nullptr) << "an empty text is not a null text";
    EXPECT_EQ(SysStringLen(none), 0u);
    SysFreeString(none);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

}  // namespace
