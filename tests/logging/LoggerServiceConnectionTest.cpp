// The service logger against a scripted fake service: the calls of each
// connection path, what the logger holds afterwards, and the references.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "COvuLoggerOvaLogging.h"
#include "FakeLogService.h"
#include "OvaFtpModuleFacts.h"

namespace {

using ova_test::FakeLogService;
using ova_test::FakeServiceScript;
using Calls = std::vector<std::string>;

constexpr const char* kCategory = kFtpModuleLogCategory;

class LoggerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(service.Register(), S_OK);
    }
    void TearDown() override {
        service.Revoke();
        CoUninitialize();
    }

    FakeLogService service;
};

// The calls that open a connection up to the category check, and the two
// companion creations with what OleRun and the query add.
const Calls kServerCreated = {"Create(Server)", "Server.QueryInterface(IRunnableObject)",
                              "Server.Run", "Server.QueryInterface(IOvaLogServer)"};
const Calls kCompanionCreated = {"Create(Companion)", "Companion.QueryInterface(IRunnableObject)",
                                 "Companion.QueryInterface(IOvaLogCompanion)"};

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct ConnectRow {
    const char* name;
    void (*script)(FakeServiceScript&);
    Calls expectedCalls;
    bool connected;
    HRESULT result;
    int companionsHeld;
    bool categoryHeld;
};

const Calls kOpenAndCheck = {"Server.Open((null))",
                             std::string("Server.HasCategory(") + kCategory + ")"};
const Calls kGetCategory = {std::string("Server.GetCategory(") + kCategory + ")"};

const ConnectRow kConnectRows[] = {
    {"Success", [](FakeServiceScript&) {},
     Join({kServerCreated,
           kOpenAndCheck,
           kGetCategory,
           {"Category.GetThreshold"},
           kCompanionCreated,
           kCompanionCreated}),
     true, S_OK, 1, true},
    {"ServerCreationFails", [](FakeServiceScript& s) { s.createServer = E_OUTOFMEMORY; },
     Join({{"Create(Server)"}, kCompanionCreated}), false, S_OK, 1, false},
    {"OleRunFails", [](FakeServiceScript& s) { s.runServer = E_FAIL; },
     Join({{"Create(Server)", "Server.QueryInterface(IRunnableObject)", "Server.Run"},
           kCompanionCreated}),
     false, S_OK, 1, false},
    {"QueryInterfaceFails", [](FakeServiceScript& s) { s.queryServer = E_NOINTERFACE; },
     Join({kServerCreated, kCompanionCreated}), false, S_OK, 1, false},
    {"OpenFails", [](FakeServiceScript& s) { s.open = E_INVALIDARG; },
     Join({kServerCreated, {"Server.Open((null))"}, kCompanionCreated}), false, S_OK, 1, false},
    {"HasCategoryAnswersZero", [](FakeServiceScript& s) { s.known = VARIANT_FALSE; },
     Join({kServerCreated, kOpenAndCheck, kCompanionCreated}), false, S_OK, 1, false},
    {"HasCategoryFails", [](FakeServiceScript& s) { s.hasCategory = E_FAIL; },
     Join({kServerCreated, kOpenAndCheck, kCompanionCreated}), false, S_OK, 1, false},
    {"GetCategoryFails", [](FakeServiceScript& s) { s.getCategory = E_INVALIDARG; },
     Join({kServerCreated, kOpenAndCheck, kGetCategory, kCompanionCreated}), false, S_OK, 1, false},
    {"GetCategoryGivesNoObject", [](FakeServiceScript& s) { s.categoryMissing = true; },
     Join({kServerCreated, kOpenAndCheck, kGetCategory, kCompanionCreated}), false, S_OK, 1, false},
    // The category object obtained before the failure stays held.
    {"GetThresholdFails", [](FakeServiceScript& s) { s.getThreshold = E_FAIL; },
     Join({kServerCreated,
           kOpenAndCheck,
           kGetCategory,
           {"Category.GetThreshold"},
           kCompanionCreated}),
     false, S_OK, 1, true},
    // Connect reports the companion's creation, not the connection.
    {"CompanionCreationFails", [](FakeServiceScript& s) { s.createCompanion = E_OUTOFMEMORY; },
     Join({kServerCreated,
           kOpenAndCheck,
           kGetCategory,
           {"Category.GetThreshold"},
           {"Create(Companion)"},
           {"Create(Companion)"}}),
     true, E_OUTOFMEMORY, 0, true},
};

void PrintTo(const ConnectRow& row, std::ostream* os) { *os << row.name; }

class ConnectPathTest : public LoggerServiceTest,
                        public ::testing::WithParamInterface<ConnectRow> {};

TEST_P(ConnectPathTest, CallsHoldingsAndReferences) {
    const ConnectRow& row = GetParam();
    row.script(service.script);
    {
        COvuLoggerOvaLogging logger(kCategory, nullptr);
        EXPECT_EQ(logger.Connect(nullptr, nullptr), row.result);
        EXPECT_EQ(service.calls, row.expectedCalls);
        EXPECT_EQ(logger.IsEnabled(INT_MAX), row.connected);
        EXPECT_EQ(static_cast<int>(service.Live("Companion").size()), row.companionsHeld);
        EXPECT_EQ(service.Live("Category").size(), row.categoryHeld ? 1u : 0u);
        EXPECT_TRUE(service.Live("Server").empty()) << "the server object is released";
        // A connected logger answers S_FALSE without a call; an unconnected one tries again.
        const std::size_t before = service.calls.size();
        const HRESULT again = logger.Connect(nullptr, nullptr);
        if (row.connected) {
            EXPECT_EQ(again, S_FALSE);
            EXPECT_EQ(service.calls.size(), before);
        } else {
            EXPECT_GT(service.calls.size(), before);
        }
    }
    EXPECT_TRUE(service.Balanced());
}

INSTANTIATE_TEST_SUITE_P(Paths, ConnectPathTest, ::testing::ValuesIn(kConnectRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerServiceTest, SuccessCreatesTheCompanionTwiceAndHoldsTheSecond) {
    COvuLoggerOvaLogging logger(kCategory, nullptr);
    ASSERT_EQ(logger.Connect(nullptr, nullptr), S_OK);
    ASSERT_EQ(service.Created("Companion"), 2);
    const auto held = service.Live("Companion");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0], service.objects.back().get());
    EXPECT_EQ(held[0]->references(), 1);
}

TEST_F(LoggerServiceTest, NothingBeforeAnyConnectionAttempt) {
    COvuLoggerOvaLogging logger(kCategory, nullptr);
    for (int level : {INT_MIN, -1, 0, 20000, INT_MAX}) EXPECT_FALSE(logger.IsEnabled(level));
    logger.Write(0, 40000, "dropped", "file.cpp", 3);
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(LoggerServiceTest, ThresholdDecidesTheLevels) {
    COvuLoggerOvaLogging logger(kCategory, nullptr);
    ASSERT_EQ(logger.Connect(nullptr, nullptr), S_OK);
    EXPECT_TRUE(logger.IsEnabled(20000));
    EXPECT_TRUE(logger.IsEnabled(40000));
    EXPECT_FALSE(logger.IsEnabled(19999));
}

TEST_F(LoggerServiceTest, ThresholdMinusOneDisablesEverythingWhileConnected) {
    service.script.threshold = -1;
    COvuLoggerOvaLogging logger(kCategory, nullptr);
    ASSERT_EQ(logger.Connect(nullptr, nullptr), S_OK);
    for (int level : {INT_MIN, -1, 0, INT_MAX}) EXPECT_FALSE(logger.IsEnabled(level));
    EXPECT_EQ(logger.Connect(nullptr, nullptr), S_FALSE) << "connected nonetheless";
}

TEST_F(LoggerServiceTest, NoCategoryNameFailsAndCreatesNothing) {
    COvuLoggerOvaLogging logger(nullptr, nullptr);
    EXPECT_EQ(logger.Connect(nullptr, nullptr), E_FAIL);
    EXPECT_TRUE(service.calls.empty());
    EXPECT_TRUE(service.objects.empty());
}

TEST_F(LoggerServiceTest, ArgumentsReplaceTheStoredNameAndParameter) {
    service.script.known = VARIANT_FALSE;
    COvuLoggerOvaLogging logger(nullptr, "kept");
    logger.Connect("first.category", nullptr);
    logger.Connect("second.category", "replaced");
    logger.Connect(nullptr, nullptr);
    Calls opens;
    for (const auto& call : service.calls) {
        if (call.rfind("Server.Open", 0) == 0 || call.rfind("Server.HasCategory", 0) == 0) {
            opens.push_back(call);
        }
    }
    EXPECT_EQ(opens, (Calls{"Server.Open(kept)", "Server.HasCategory(first.category)",
                            "Server.Open(replaced)", "Server.HasCategory(second.category)",
                            "Server.Open(replaced)", "Server.HasCategory(second.category)"}));
}

// Log calls only, in order.
Calls LogCalls(const FakeLogService& service) {
    Calls logs;
    for (const auto& call : service.calls) {
        if (call.rfind("Category.Log", 0) == 0) logs.push_back(call);
    }
    return logs;
}

class ConnectedLoggerTest : public LoggerServiceTest {
protected:
    void SetUp() override {
        LoggerServiceTest::SetUp();
        logger.emplace(kCategory, nullptr);
        ASSERT_EQ(logger->Connect(nullptr, nullptr), S_OK);
    }
    void TearDown() override {
        logger.reset();
        EXPECT_TRUE(service.Balanced());
        LoggerServiceTest::TearDown();
    }

    std::optional<COvuLoggerOvaLogging> logger;
};

TEST_F(ConnectedLoggerTest, WriteWithoutAnySourcePosition) {
    logger->Write(0, 30000, "eight-bit", nullptr, 0);
    const OLECHAR wide[] = {'w', 'i', 'd', 'e', 0};
    logger->WriteW(0, 30000, wide, nullptr, 0);
    EXPECT_EQ(LogCalls(service),
              (Calls{"Category.Log(|30000|eight-bit||0)", "Category.Log(|30000|wide||-1)"}));
}

TEST_F(ConnectedLoggerTest, StreamLinesCarryTheStoredSourcePosition) {
    *logger->GetStream(20000, "DecodeFTP.cpp", 257) << "first" << std::endl;
    *logger->GetStream(20000, nullptr, 0) << "second" << std::endl;
    EXPECT_EQ(LogCalls(service), (Calls{"Category.Log(|20000|first|DecodeFTP.cpp|257)",
                                        "Category.Log(|20000|second||0)"}));
}

TEST_F(ConnectedLoggerTest, WriteFallsBackToTheStoredLineAndFile) {
    logger->GetStream(40000, "Stored.cpp", 12);
    logger->Write(0, 40000, "given file, no line", "Given.cpp", 0);
    logger->Write(0, 40000, "no file, given line", nullptr, 99);
    EXPECT_EQ(LogCalls(service), (Calls{"Category.Log(|40000|given file, no line|Given.cpp|12)",
                                        "Category.Log(|40000|no file, given line|Stored.cpp|99)"}));
}

TEST_F(ConnectedLoggerTest, TextsCrossInTheAnsiCodePage) {
    logger->Write(0, 40000, "\x80 \xA3 \x93q\x94", "caf\xE9.cpp", 1);
    EXPECT_EQ(LogCalls(service), (Calls{"Category.Log(|40000|\u20AC \u00A3 \u201Cq\u201D|"
                                        "caf\u00E9.cpp|1)"}));
}

TEST_F(ConnectedLoggerTest, ServiceParameterIsOpenedAsText) {
    service.calls.clear();
    COvuLoggerOvaLogging other(kCategory, "param=1");
    other.Connect(nullptr, nullptr);
    ASSERT_GE(service.calls.size(), 5u);
    EXPECT_EQ(service.calls[4], "Server.Open(param=1)");
}

TEST_F(ConnectedLoggerTest, FailedLogPutsTheStreamInItsBadState) {
    service.script.log = E_FAIL;
    std::ostream& stream = *logger->GetStream(40000, nullptr, 0);
    stream << "refused" << std::endl;
    EXPECT_TRUE(stream.bad());
    service.script.log = S_OK;
    stream << "never posted" << std::endl;
    EXPECT_EQ(LogCalls(service), (Calls{"Category.Log(|40000|refused||0)"}));
}

TEST_F(ConnectedLoggerTest, FailedWriteRaisesToItsCaller) {
    service.script.log = E_FAIL;
    EXPECT_ANY_THROW(logger->Write(0, 40000, "x", nullptr, 0));
}

TEST_F(ConnectedLoggerTest, DestroyingDropsAPendingPartialLine) {
    *logger->GetStream(40000, "File.cpp", 5) << "partial";
    logger.reset();
    EXPECT_TRUE(LogCalls(service).empty());
}

TEST_F(LoggerServiceTest, CategoryHeldAfterFailedThresholdPostsThePendingLineAtDestruction) {
    service.script.getThreshold = E_FAIL;
    {
        COvuLoggerOvaLogging logger(kCategory, nullptr);
        logger.Connect(nullptr, nullptr);
        // GetStream tries to connect again; the position is stored regardless.
        *logger.GetStream(40000, "AVeryLongSourceFileNameThatLeavesTheSmallBuffer.cpp", 8)
            << "pending";
        EXPECT_FALSE(logger.IsEnabled(INT_MAX));
    }
    EXPECT_EQ(LogCalls(service), (Calls{"Category.Log(|40000|pending|"
                                        "AVeryLongSourceFileNameThatLeavesTheSmallBuffer.cpp|8)"}));
    EXPECT_TRUE(service.Balanced());
}

TEST_F(LoggerServiceTest, GetStreamRetriesAnUnconnectedLogger) {
    service.script.known = VARIANT_FALSE;
    COvuLoggerOvaLogging logger(kCategory, nullptr);
    logger.Connect(nullptr, nullptr);
    service.script.known = VARIANT_TRUE;
    *logger.GetStream(20000, "F.cpp", 1) << "after retry" << std::endl;
    EXPECT_TRUE(logger.IsEnabled(20000));
    EXPECT_EQ(LogCalls(service), (Calls{"Category.Log(|20000|after retry|F.cpp|1)"}));
}

// Whether COM is initialised on the calling thread: CoInitialize answers
// S_FALSE when it already is. Leaves the count as it found it.
bool ComInitialisedHere() {
    const HRESULT hr = CoInitialize(nullptr);
    if (SUCCEEDED(hr)) CoUninitialize();
    return hr == S_FALSE;
}

// A logger that fails to connect (no service is registered on this thread's
// behalf) gives back the COM initialisation of each attempt: after Connect,
// and after every GetStream that tries again.
TEST(LoggerComBalance, AFailedConnectionLeavesCOMAsItFoundIt) {
    std::thread([] {
        ASSERT_FALSE(ComInitialisedHere());
        COvuLoggerOvaLogging logger(kCategory, nullptr);
        EXPECT_TRUE(FAILED(logger.Connect(nullptr, nullptr)));
        EXPECT_FALSE(ComInitialisedHere()) << "after Connect";
        for (int call = 0; call < 3; ++call) {
            *logger.GetStream(20000, "F.cpp", 1) << "dropped" << std::endl;
            EXPECT_FALSE(ComInitialisedHere()) << "after GetStream " << call;
        }
        EXPECT_FALSE(logger.IsEnabled(INT_MAX));
    }).join();
}

TEST(LoggerComBalance, WithoutACategoryNameNothingStaysInitialised) {
    std::thread([] {
        COvuLoggerOvaLogging logger(nullptr, nullptr);
        EXPECT_EQ(logger.Connect(nullptr, nullptr), E_FAIL);
        EXPECT_FALSE(ComInitialisedHere());
    }).join();
}

// A connected logger holds one initialisation until it is destroyed, and
// gives back exactly that one: the host's own initialisation stays.
TEST_F(LoggerServiceTest, AConnectedLoggerUninitialisesOnceWhenDestroyed) {
    {
        COvuLoggerOvaLogging logger(kCategory, nullptr);
        ASSERT_EQ(logger.Connect(nullptr, nullptr), S_OK);
        CoUninitialize();  // the fixture's: the logger's own keeps COM up
        EXPECT_TRUE(ComInitialisedHere()) << "the connected logger holds its initialisation";
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    EXPECT_TRUE(ComInitialisedHere()) << "the logger gave back more than its own";
    CoUninitialize();
    EXPECT_FALSE(ComInitialisedHere()) << "the logger did not give back its own";
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));  // for the fixture's TearDown
}

}  // namespace
