// PORT commands and 227 replies: the endpoint writes, the read-back of the
// destination address and the event, as the host sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ClassifyControlLine.h"
#include "DataConnectionEndpoints.h"
#include "ModuleTestSupport.h"
#include "OvdIP_Common.h"

namespace {

using namespace ftp_test;
using ova_test::RecordingAttributeSet;
using Calls = std::vector<std::string>;

constexpr std::uint32_t kDestination = 0xC0A80001;  // layer description's destination
constexpr std::uint32_t kReadBack = 0x0A0B0C0D;     // what the host holds as destination

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}
std::string Sid(std::uint32_t address, std::uint16_t port) {
    return "SetInt64(109," +
           std::to_string(OvdIP_GenerateSessionID(address, port, kDestination, 20)) + ")";
}
// A PORT that parses fully: mobile end, session id, read-back, server address, event.
Calls FullPort(std::uint32_t address, std::uint16_t port) {
    return {"SetUInt32(105," + Hex(address) + ")",
            "SetUInt16(106," + std::to_string(port) + ")",
            Sid(address, port),
            "GetValue(111)",
            "SetUInt32(107," + Hex(kReadBack) + ")",
            "SetInt32(101,3)"};
}
Calls FullPassive(std::uint32_t address, std::uint16_t port) {
    return {"SetUInt32(107," + Hex(address) + ")", "SetUInt16(108," + std::to_string(port) + ")",
            "GetValue(111)", "SetUInt32(105," + Hex(kReadBack) + ")", "SetInt32(101,4)"};
}

Calls Classify(std::string_view text, const OvaRetVal& readBack) {
    RecordingAttributeSet attributes;
    attributes.ScriptValue(kIpDestAddress, readBack);
    const Window window(text);
    ClassifyControlLine(window.data(), window.length(), &attributes, kDestination);
    EXPECT_EQ(attributes.calls.at(0), "SetInt32(102,2)");
    return Calls(attributes.calls.begin() + 1, attributes.calls.end());
}

struct EndpointRow {
    const char* name;
    const char* text;
    Calls expected;
};
void PrintTo(const EndpointRow& row, std::ostream* os) { *os << row.name; }

class EndpointLine : public ::testing::TestWithParam<EndpointRow> {
protected:
    static void SetUpTestSuite() { ResolveKnownIds(); }
};

TEST_P(EndpointLine, WritesTheHostVisibleSequence) {
    EXPECT_EQ(Classify(GetParam().text, RecordingAttributeSet::UInt32Value(kReadBack)),
              GetParam().expected);
}

const EndpointRow kEndpointRows[] = {
    {"Port", "PORT 192,168,0,10,4,1\r\n", FullPort(0xC0A8000A, 1025)},
    {"Passive", "227 Entering Passive Mode (192,168,0,1,19,137)\r\n",
     FullPassive(0xC0A80001, 5001)},
    {"PassiveTrailingDot", "227 (2,2,2,2,185,13).", FullPassive(0x02020202, 185 * 256 + 13)},
    {"PortWithoutDigit", "PORT\r\n", {}},
    {"PassiveWithoutDigit", "227 Entering Passive Mode\r\n", {}},
    {"PortFourNumbers", "PORT 10,0,0,5", {}},
    {"PortFiveNumbers", "PORT 10,0,0,5,4", {"SetUInt32(105,0x0A000005)"}},
    {"PortFirstByteModulo", "PORT 300,1,2,3,4,5", FullPort(0x2C010203, 1029)},
    // Every byte is reduced, not only the first (whose high bits the shift drops).
    {"PortLaterBytesModulo", "PORT 2,300,3,-1,4,5", FullPort(0x022C03FF, 1029)},
    // 0,300: 300 unreduced, 44 if p2 were reduced modulo 256.
    {"PortP2NotReduced", "PORT 10,0,0,5,0,300", FullPort(0x0A000005, 300)},
    // The token ends on a comma: the bytes not read are 0.
    {"PortEndsAfterSecondComma", "PORT 10,0,", {"SetUInt32(105,0x0A000000)"}},
    {"PortEndsAfterFourthComma", "PORT 10,0,0,5,", {"SetUInt32(105,0x0A000005)"}},
    // ...and after p1's comma p2 is 0.
    {"PortEndsAfterP1Comma", "PORT 10,0,0,5,4,", FullPort(0x0A000005, 0x400)},
    {"PortNegativeNumbers", "PORT 1,2,3,4,-1,-1", FullPort(0x01020304, 0xFFFF)},
    {"PortHugeNumber", "PORT 99999999999,0,0,1,0,21", FullPort(0xFF000001, 21)},
    {"PortSingleNumber", "PORT 1234", {}},
    {"PortTokenEndsAtBlank", "PORT 10,0,0,5 ,4,1", {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, EndpointLine, ::testing::ValuesIn(kEndpointRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointReadBack, DecidesTheOtherEndAddress) {
    ResolveKnownIds();
    const std::uint32_t mobile = 0xC0A8000A;
    const Calls head{"SetUInt32(105,0xC0A8000A)", "SetUInt16(106,1025)", Sid(mobile, 1025),
                     "GetValue(111)"};
    struct Row {
        const char* name;
        OvaRetVal readBack;
        Calls tail;
    };
    const Row rows[] = {
        {"double",
         RecordingAttributeSet::DoubleValue(3232235530.0),
         {"SetUInt32(107,0xC0A8000A)", "SetInt32(101,3)"}},
        {"string",
         RecordingAttributeSet::StringValue("192.168.0.1"),
         {"SetUInt32(107,0x00000000)", "SetInt32(101,3)"}},
        {"no value", OvaRetVal(), {"SetInt32(101,3)"}},
    };
    for (const Row& row : rows) {
        Calls expected = head;
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(Classify("PORT 192,168,0,10,4,1", row.readBack), expected) << row.name;
    }
}

TEST(ReadBackToUInt32, ConvertsByTypeCode) {
    using R = RecordingAttributeSet;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        OvaRetVal record;
        std::uint32_t expected;
    };
    OvaRetVal floatRecord = R::RawValue(OvaTypeFloat, 0);
    floatRecord.value.f = 1.75f;
    const Row rows[] = {
        {"double", R::DoubleValue(3232235530.0), 0xC0A8000Au},
        {"double above 32 bits keeps low bits", R::DoubleValue(4294967296.0 + 5.0), 5u},
        {"negative double", R::DoubleValue(-1.9), 0xFFFFFFFFu},
        {"nan", R::DoubleValue(nan), 0u},
        {"infinity", R::DoubleValue(inf), 0u},
        {"minus infinity", R::DoubleValue(-inf), 0u},
        {"beyond 64 bits", R::DoubleValue(1e30), 0u},
        {"2^63", R::DoubleValue(9223372036854775808.0), 0u},
        {"-2^63", R::DoubleValue(-9223372036854775808.0), 0u},
        {"float", floatRecord, 1u},
        {"type 2", R::RawValue(2, 0x100000005ull), 5u},
        {"type 3", R::RawValue(3, 0xFFFFFFFFull), 0xFFFFFFFFu},
        {"uint32", R::RawValue(OvaTypeUInt32, 0xC0A8000Aull), 0xC0A8000Au},
        {"uint16", R::RawValue(OvaTypeUInt16, 0x12345ull), 0x2345u},
        {"int16", R::RawValue(OvaTypeInt16, 0xFFFFull), 0xFFFFFFFFu},
        {"uint8", R::RawValue(OvaTypeUInt8, 0x1FFull), 0xFFu},
        {"type 10", R::RawValue(10, 0x180ull), 0x80u},
        {"int8", R::RawValue(OvaTypeInt8, 0x80ull), 0xFFFFFF80u},
        {"string", R::StringValue("10.0.0.1"), 0u},
        {"type 12", R::RawValue(12, 7), 0u},
        {"negative type", R::RawValue(-1, 7), 0u},
    };
    for (const Row& row : rows) EXPECT_EQ(ReadBackToUInt32(row.record), row.expected) << row.name;
}

}  // namespace
