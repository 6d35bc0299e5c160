// The host objects a decoder works through: site, attribute set, message
// buffer, display sink.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "hostobjects/AttributeSet.h"
#include "hostobjects/DecoderSite.h"
#include "hostobjects/DisplaySink.h"
#include "hostobjects/MessageBuffer.h"

namespace ovahost {
namespace {

TEST(DecoderSite, GivesEachNameOneNumberAndAnswersTheWayBack) {
    DecoderSite site;
    char first[] = "ATTR_ID_FTP_EVENT";
    char second[] = "ATTR_ID_OVELA_Task_FTP_File_Name";
    char again[] = "ATTR_ID_FTP_EVENT";
    std::int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(site.GetAttributeId(first, &a), kOvaOk);
    ASSERT_EQ(site.GetAttributeId(second, &b), kOvaOk);
    ASSERT_EQ(site.GetAttributeId(again, &c), kOvaOk);
    EXPECT_NE(a, kOvaUnresolvedId);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    ASSERT_NE(site.NameOf(b), nullptr);
    EXPECT_EQ(*site.NameOf(b), "ATTR_ID_OVELA_Task_FTP_File_Name");
    EXPECT_EQ(site.IdOf("ATTR_ID_FTP_EVENT"), a);
    EXPECT_EQ(site.NameOf(kOvaUnresolvedId), nullptr);
    EXPECT_EQ(site.NameOf(b + 1), nullptr);
}

TEST(DecoderSite, RefusesNullAndEmptyNamesWithoutTouchingTheId) {
    DecoderSite site;
    std::int32_t id = 77;
    char empty[] = "";
    EXPECT_EQ(site.GetAttributeId(nullptr, &id), kOvaPointer);
    EXPECT_EQ(site.GetAttributeId(empty, &id), kOvaInvalidArg);
    EXPECT_EQ(id, 77);
    char name[] = "X";
    EXPECT_EQ(site.GetAttributeId(name, nullptr), kOvaPointer);
}

TEST(AttributeSet, GetValueWithoutAValueAnswers6002) {
    AttributeSet set;
    set.SetInt32(5, 1, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
    const OvaRetVal none = set.GetValue(6, kOvaAttrArg1, kOvaAttrArg2);
    EXPECT_EQ(none.status, kOvaStatusNoValue);
}

struct ValueRow {
    std::string name;
    std::function<void(AttributeSet&)> write;
    std::int32_t type;
    std::function<void(const OvaRetVal&)> check;
};
void PrintTo(const ValueRow& row, std::ostream* os) { *os << row.name; }

class AttributeSetValueTest : public ::testing::TestWithParam<ValueRow> {};

TEST_P(AttributeSetValueTest, AnswersTheValueInTheTypeItWasWritten) {
    AttributeSet set;
    GetParam().write(set);
    const OvaRetVal value = set.GetValue(9, kOvaAttrArg1, kOvaAttrArg2);
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.type, GetParam().type);
    GetParam().check(value);
    ASSERT_EQ(set.Values().size(), 1u);
    EXPECT_EQ(set.Values()[0].type, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AttributeSetValueTest,
    ::testing::Values(
        ValueRow{"UInt32", [](AttributeSet& s) { s.SetUInt32(9, 0xC0A8000Au, 0, 0x7FFFFFFF, 0); },
                 OvaTypeUInt32, [](const OvaRetVal& v) { EXPECT_EQ(v.value.u32, 0xC0A8000Au); }},
        ValueRow{"Int32Negative", [](AttributeSet& s) { s.SetInt32(9, -5, 0, 0x7FFFFFFF, 0); },
                 OvaTypeInt32, [](const OvaRetVal& v) { EXPECT_EQ(v.value.i32, -5); }},
        ValueRow{"UInt16", [](AttributeSet& s) { s.SetUInt16(9, 65535, 0, 0x7FFFFFFF, 0); },
                 OvaTypeUInt16, [](const OvaRetVal& v) { EXPECT_EQ(v.value.u32, 65535u); }},
        ValueRow{"Int64", [](AttributeSet& s) { s.SetInt64(9, -0x123456789A, 0, 0x7FFFFFFF, 0); },
                 kOvaTypeInt64, [](const OvaRetVal& v) { EXPECT_EQ(v.value.i64, -0x123456789A); }},
        ValueRow{"String", [](AttributeSet& s) { s.SetString(9, "a b.txt", 0, 0x7FFFFFFF, 0); },
                 OvaTypeString,
                 [](const OvaRetVal& v) {
                     ASSERT_NE(v.value.str, nullptr);
                     EXPECT_STREQ(v.value.str, "a b.txt");
                 }},
        ValueRow{"EmptyStringIsNoBlock",
                 [](AttributeSet& s) { s.SetString(9, "", 0, 0x7FFFFFFF, 0); }, OvaTypeString,
                 [](const OvaRetVal& v) { EXPECT_EQ(v.value.str, nullptr); }}),
    [](const auto& info) { return info.param.name; });

TEST(AttributeSet, KeepsEveryWriteInOrderAndAnswersTheLatest) {
    AttributeSet set;
    set.SetHostWriting(true);
    set.SetUInt32(1, 7, 0, 0x7FFFFFFF, 0);
    set.SetHostWriting(false);
    set.SetInt32(2, 10, 0, 0x7FFFFFFF, 0);
    set.SetInt32(2, 11, 0, 0x7FFFFFFF, 0);
    ASSERT_EQ(set.Values().size(), 3u);
    EXPECT_TRUE(set.Values()[0].byHost);
    EXPECT_FALSE(set.Values()[1].byHost);
    EXPECT_EQ(std::get<std::int64_t>(set.Values()[1].value), 10);
    EXPECT_EQ(set.GetValue(2, 0, 0x7FFFFFFF).value.i32, 11);
}

TEST(MessageBuffer, MovesThePositionOnlyWithinTheMessage) {
    const unsigned char bytes[] = "PWD\r\n";
    MessageBuffer buffer(bytes, 5);
    EXPECT_EQ(buffer.GetData(), bytes);
    EXPECT_EQ(buffer.GetLength(), 5);
    EXPECT_EQ(buffer.GetPosition(), 0);
    EXPECT_EQ(buffer.SetPosition(5), kOvaOk);
    EXPECT_EQ(buffer.GetPosition(), 5);
    EXPECT_NE(buffer.SetPosition(6), kOvaOk);
    EXPECT_NE(buffer.SetPosition(-1), kOvaOk);
    EXPECT_EQ(buffer.GetPosition(), 5);
}

TEST(DisplaySink, KeepsEachTextApart) {
    DisplaySink sink;
    sink.AddText(kOvaDisplayStyleText, "\n*** Application Frame ***\n");
    sink.AddText(kOvaDisplayStyleText, "PWD..");
    ASSERT_EQ(sink.Pieces().size(), 2u);
    EXPECT_EQ(sink.Pieces()[1], "PWD..");
    EXPECT_EQ(sink.AddText(kOvaDisplayStyleText, nullptr), kOvaPointer);
}

}  // namespace
}  // namespace ovahost
