// The packet path: link layers, IPv4, IPv6 and TCP, over valid, boundary and
// malformed frames.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SegmentExpect.h"
#include "packet/IpLayer.h"
#include "packet/LinkLayer.h"
#include "packet/PacketDecoder.h"
#include "packet/TcpLayer.h"

namespace ovahost {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector Cat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const ByteVector& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const ByteVector kMacs = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1};

struct LinkRow {
    std::string name;
    int linkType;
    ByteVector frame;
    LinkOutcome outcome;
    NetworkProtocol network;
    std::size_t offset;
};
void PrintTo(const LinkRow& row, std::ostream* os) { *os << row.name; }

class LinkLayerTest : public ::testing::TestWithParam<LinkRow> {};

TEST_P(LinkLayerTest, FindsTheIpHeader) {
    const LinkRow& row = GetParam();
    const LinkResult result = ParseLinkLayer(row.linkType, row.frame);
    ASSERT_EQ(result.outcome, row.outcome);
    if (row.outcome == LinkOutcome::Ip) {
        EXPECT_EQ(result.network, row.network);
        EXPECT_EQ(result.offset, row.offset);
        EXPECT_LE(result.offset, row.frame.size());
    }
}

const ByteVector kIpByte = {0x45};
const ByteVector kIp6Byte = {0x60};

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkLayerTest,
    ::testing::Values(
        LinkRow{"EthernetIPv4", DLT_EN10MB, Cat({kMacs, {0x08, 0x00}, kIpByte}), LinkOutcome::Ip,
                NetworkProtocol::IPv4, 14},
        LinkRow{"EthernetIPv6", DLT_EN10MB, Cat({kMacs, {0x86, 0xDD}, kIp6Byte}), LinkOutcome::Ip,
                NetworkProtocol::IPv6, 14},
        LinkRow{"EthernetHeaderOnly", DLT_EN10MB, Cat({kMacs, {0x08, 0x00}}), LinkOutcome::Ip,
                NetworkProtocol::IPv4, 14},
        LinkRow{"EthernetShort", DLT_EN10MB, Cat({kMacs, {0x08}}), LinkOutcome::Malformed,
                NetworkProtocol::IPv4, 0},
        LinkRow{"EthernetArp", DLT_EN10MB, Cat({kMacs, {0x08, 0x06}}), LinkOutcome::NotIp,
                NetworkProtocol::IPv4, 0},
        LinkRow{"Vlan", DLT_EN10MB, Cat({kMacs, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}, kIpByte}),
                LinkOutcome::Ip, NetworkProtocol::IPv4, 18},
        LinkRow{"QinQ", DLT_EN10MB,
                Cat({kMacs, {0x88, 0xA8, 0, 1, 0x81, 0x00, 0, 2, 0x86, 0xDD}, kIp6Byte}),
                LinkOutcome::Ip, NetworkProtocol::IPv6, 22},
        LinkRow{"VlanTagCutOff", DLT_EN10MB, Cat({kMacs, {0x81, 0x00, 0x00, 0x05, 0x08}}),
                LinkOutcome::Malformed, NetworkProtocol::IPv4, 0},
        LinkRow{"TooManyTags", DLT_EN10MB,
                Cat({kMacs, {0x81, 0, 0, 1, 0x81, 0, 0, 1, 0x81, 0, 0, 1, 0x81, 0, 0, 1, 8, 0}}),
                LinkOutcome::NotIp, NetworkProtocol::IPv4, 0},
        LinkRow{"CookedV1", DLT_LINUX_SLL,
                Cat({{0, 0, 0, 1, 0, 6}, {1, 2, 3, 4, 5, 6, 0, 0}, {0x08, 0x00}, kIpByte}),
                LinkOutcome::Ip, NetworkProtocol::IPv4, 16},
        LinkRow{"CookedV1Short", DLT_LINUX_SLL, ByteVector(15, 0), LinkOutcome::Malformed,
                NetworkProtocol::IPv4, 0},
        LinkRow{"CookedV2", DLT_LINUX_SLL2,
                Cat({{0x86, 0xDD, 0, 0, 0, 0, 0, 1, 0, 1, 0, 6}, ByteVector(8, 0), kIp6Byte}),
                LinkOutcome::Ip, NetworkProtocol::IPv6, 20},
        LinkRow{"CookedV2Short", DLT_LINUX_SLL2, ByteVector(19, 0), LinkOutcome::Malformed,
                NetworkProtocol::IPv4, 0},
        LinkRow{"RawIPv4", DLT_RAW, kIpByte, LinkOutcome::Ip, NetworkProtocol::IPv4, 0},
        LinkRow{"RawIPv6", DLT_RAW, kIp6Byte, LinkOutcome::Ip, NetworkProtocol::IPv6, 0},
        LinkRow{"RawOtherVersion", DLT_RAW, {0x50}, LinkOutcome::NotIp, NetworkProtocol::IPv4, 0},
        LinkRow{"RawEmpty", DLT_RAW, {}, LinkOutcome::Malformed, NetworkProtocol::IPv4, 0},
        LinkRow{"NullLittleEndianInet",
                DLT_NULL,
                {2, 0, 0, 0, 0x45},
                LinkOutcome::Ip,
                NetworkProtocol::IPv4,
                4},
        LinkRow{"NullBigEndianInet",
                DLT_NULL,
                {0, 0, 0, 2, 0x45},
                LinkOutcome::Ip,
                NetworkProtocol::IPv4,
                4},
        LinkRow{"NullFreeBsdInet6",
                DLT_NULL,
                {28, 0, 0, 0, 0x60},
                LinkOutcome::Ip,
                NetworkProtocol::IPv6,
                4},
        LinkRow{"NullMacInet6",
                DLT_NULL,
                {30, 0, 0, 0, 0x60},
                LinkOutcome::Ip,
                NetworkProtocol::IPv6,
                4},
        LinkRow{"NullOtherFamily",
                DLT_NULL,
                {7, 0, 0, 0},
                LinkOutcome::NotIp,
                NetworkProtocol::IPv4,
                0},
        LinkRow{"NullShort", DLT_NULL, {2, 0, 0}, LinkOutcome::Malformed, NetworkProtocol::IPv4, 0},
        LinkRow{"LoopNetworkOrder",
                DLT_LOOP,
                {0, 0, 0, 24, 0x60},
                LinkOutcome::Ip,
                NetworkProtocol::IPv6,
                4},
        LinkRow{"LoopHostOrderIsNotIp",
                DLT_LOOP,
                {2, 0, 0, 0, 0x45},
                LinkOutcome::NotIp,
                NetworkProtocol::IPv4,
                0}),
    [](const auto& info) { return info.param.name; });

TEST(LinkLayer, KnowsItsLinkTypes) {
    for (int type : {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_NULL, DLT_LOOP,
                     DLT_IPV4, DLT_IPV6}) {
        EXPECT_TRUE(IsSupportedLinkType(type)) << type;
    }
    EXPECT_FALSE(IsSupportedLinkType(DLT_IEEE802_11));
    EXPECT_FALSE(IsSupportedLinkType(DLT_USB_LINUX));
}

// IPv4 header of 20 bytes, total length `total`, fragment field `frag`, then `extra`.
ByteVector Ipv4(std::uint16_t total, std::uint16_t frag = 0, std::uint8_t protocol = 6,
                std::uint8_t versionIhl = 0x45) {
    return {versionIhl,
            0,
            static_cast<std::uint8_t>(total >> 8),
            static_cast<std::uint8_t>(total),
            0,
            1,
            static_cast<std::uint8_t>(frag >> 8),
            static_cast<std::uint8_t>(frag),
            64,
            protocol,
            0,
            0,
            10,
            0,
            0,
            1,
            10,
            0,
            0,
            2};
}

struct IpRow {
    std::string name;
    ByteVector packet;
    IpOutcome outcome;
    std::size_t payloadLength;
    std::uint8_t protocol;
};
void PrintTo(const IpRow& row, std::ostream* os) { *os << row.name; }

class Ipv4Test : public ::testing::TestWithParam<IpRow> {};

TEST_P(Ipv4Test, HonoursTheHeaderAndTotalLength) {
    const IpRow& row = GetParam();
    const IpResult result = ParseIPv4(row.packet);
    ASSERT_EQ(result.outcome, row.outcome);
    if (row.outcome == IpOutcome::Ok) {
        EXPECT_EQ(result.payload.size(), row.payloadLength);
        EXPECT_EQ(result.protocol, row.protocol);
        EXPECT_EQ(result.src.V4(), 0x0A000001u);
        EXPECT_EQ(result.dst.V4(), 0x0A000002u);
        EXPECT_FALSE(result.src.v6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Ipv4Test,
    ::testing::Values(
        IpRow{"Plain", Cat({Ipv4(24), {1, 2, 3, 4}}), IpOutcome::Ok, 4, 6},
        IpRow{"EthernetPaddingIsNotPayload", Cat({Ipv4(22), {'O', 'K', 0, 0, 0, 0}}), IpOutcome::Ok,
              2, 6},
        IpRow{"HeaderOnly", Ipv4(20), IpOutcome::Ok, 0, 6},
        IpRow{"Options", Cat({Ipv4(28, 0, 6, 0x46), {1, 1, 1, 0, 9, 9, 9, 9}}), IpOutcome::Ok, 4,
              6},
        IpRow{"Udp", Cat({Ipv4(21, 0, 17), {0}}), IpOutcome::Ok, 1, 17},
        IpRow{"TotalLengthZeroMeansCaptured", Cat({Ipv4(0), {1, 2, 3}}), IpOutcome::Ok, 3, 6},
        IpRow{"FirstFragmentIsRead", Cat({Ipv4(24, 0x2000), {1, 2, 3, 4}}), IpOutcome::Ok, 4, 6},
        IpRow{"LaterFragmentIsSkipped", Cat({Ipv4(24, 0x0002), {1, 2, 3, 4}}), IpOutcome::Fragment,
              0, 6},
        IpRow{"LastFragmentIsSkipped", Cat({Ipv4(24, 0x0100), {1, 2, 3, 4}}), IpOutcome::Fragment,
              0, 6},
        IpRow{"TotalBeyondCapture", Cat({Ipv4(40), {1, 2, 3, 4}}), IpOutcome::Malformed, 0, 6},
        IpRow{"TotalBelowHeader", Cat({Ipv4(19), {1}}), IpOutcome::Malformed, 0, 6},
        IpRow{"HeaderLengthBelowMinimum", Cat({Ipv4(24, 0, 6, 0x44), {1, 2, 3, 4}}),
              IpOutcome::Malformed, 0, 6},
        IpRow{"HeaderLengthBeyondTotal", Cat({Ipv4(24, 0, 6, 0x4F), ByteVector(40, 0)}),
              IpOutcome::Malformed, 0, 6},
        IpRow{"WrongVersion", Cat({Ipv4(24, 0, 6, 0x65), {1, 2, 3, 4}}), IpOutcome::Malformed, 0,
              6},
        IpRow{"Short", ByteVector(19, 0x45), IpOutcome::Malformed, 0, 6}),
    [](const auto& info) { return info.param.name; });

ByteVector Ipv6(std::uint16_t payloadLength, std::uint8_t next) {
    ByteVector h = {0x60,
                    0,
                    0,
                    0,
                    static_cast<std::uint8_t>(payloadLength >> 8),
                    static_cast<std::uint8_t>(payloadLength),
                    next,
                    64};
    ByteVector src(16, 0), dst(16, 0);
    src[0] = 0x20;
    src[15] = 1;
    dst[0] = 0x20;
    dst[15] = 2;
    return Cat({h, src, dst});
}

class Ipv6Test : public ::testing::TestWithParam<IpRow> {};

TEST_P(Ipv6Test, WalksExtensionHeaders) {
    const IpRow& row = GetParam();
    const IpResult result = ParseIPv6(row.packet);
    ASSERT_EQ(result.outcome, row.outcome);
    if (row.outcome == IpOutcome::Ok) {
        EXPECT_EQ(result.payload.size(), row.payloadLength);
        EXPECT_EQ(result.protocol, row.protocol);
        EXPECT_TRUE(result.src.v6);
        EXPECT_EQ(result.dst.bytes[15], 2);
    }
}

const ByteVector kHopByHopToTcp = {6, 0, 0, 0, 0, 0, 0, 0};
const ByteVector kFragmentFirstToTcp = {6, 0, 0x00, 0x01, 0, 0, 0, 7};
const ByteVector kFragmentLaterToTcp = {6, 0, 0x00, 0x08, 0, 0, 0, 7};

INSTANTIATE_TEST_SUITE_P(
    Rows, Ipv6Test,
    ::testing::Values(
        IpRow{"Tcp", Cat({Ipv6(4, 6), {1, 2, 3, 4}}), IpOutcome::Ok, 4, 6},
        IpRow{"TrailingBytesAreNotPayload", Cat({Ipv6(2, 6), {1, 2, 3, 4}}), IpOutcome::Ok, 2, 6},
        IpRow{"HopByHop", Cat({Ipv6(12, 0), kHopByHopToTcp, {1, 2, 3, 4}}), IpOutcome::Ok, 4, 6},
        IpRow{"RoutingThenDestination",
              Cat({Ipv6(28, 43),
                   {60, 1, 0, 0, 0, 0, 0, 0},
                   ByteVector(8, 0),
                   {6, 0, 0, 0, 0, 0, 0, 0},
                   {1, 2, 3, 4}}),
              IpOutcome::Ok, 4, 6},
        IpRow{"FirstFragment", Cat({Ipv6(12, 44), kFragmentFirstToTcp, {1, 2, 3, 4}}),
              IpOutcome::Ok, 4, 6},
        IpRow{"LaterFragment", Cat({Ipv6(12, 44), kFragmentLaterToTcp, {1, 2, 3, 4}}),
              IpOutcome::Fragment, 0, 6},
        IpRow{"NoNextHeader", Cat({Ipv6(2, 59), {0, 0}}), IpOutcome::Ok, 2, 59},
        IpRow{"ExtensionBeyondPayload", Cat({Ipv6(8, 0), {6, 1, 0, 0, 0, 0, 0, 0}}),
              IpOutcome::Malformed, 0, 6},
        IpRow{"ExtensionCutShort", Cat({Ipv6(4, 0), {6, 0, 0, 0}}), IpOutcome::Malformed, 0, 6},
        IpRow{"PayloadBeyondCapture", Cat({Ipv6(10, 6), {1, 2}}), IpOutcome::Malformed, 0, 6},
        IpRow{"Jumbogram", Cat({Ipv6(0, 0), {6, 0, 0xC2, 4, 0, 0, 0, 0}}), IpOutcome::Malformed, 0,
              6},
        IpRow{"Short", ByteVector(39, 0x60), IpOutcome::Malformed, 0, 6}),
    [](const auto& info) { return info.param.name; });

TEST(Ipv6, EndlessExtensionChainIsMalformed) {
    ByteVector packet = Ipv6(8 * (kMaxIpv6ExtensionHeaders + 2), 0);
    for (int i = 0; i < kMaxIpv6ExtensionHeaders + 2; ++i) {
        packet.insert(packet.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(ParseIPv6(packet).outcome, IpOutcome::Malformed);
}

ByteVector TcpHeader(std::uint8_t dataOffset, std::uint8_t flags = 0x18) {
    ByteVector h = {0x9C,
                    0x40,
                    0,
                    21,
                    0,
                    0,
                    0x03,
                    0xE8,
                    0,
                    0,
                    0,
                    7,
                    static_cast<std::uint8_t>(dataOffset << 4),
                    flags,
                    0xFF,
                    0xFF,
                    0,
                    0,
                    0,
                    0};
    return h;
}

struct TcpRow {
    std::string name;
    ByteVector segment;
    bool valid;
    std::uint32_t payloadLength;
};
void PrintTo(const TcpRow& row, std::ostream* os) { *os << row.name; }

class TcpTest : public ::testing::TestWithParam<TcpRow> {};

TEST_P(TcpTest, ChecksTheDataOffset) {
    const TcpRow& row = GetParam();
    IpResult ip;
    ip.outcome = IpOutcome::Ok;
    ip.payload = row.segment;
    const std::optional<TcpSegment> segment = ParseTcp(ip);
    ASSERT_EQ(segment.has_value(), row.valid);
    if (row.valid) {
        EXPECT_EQ(segment->length, row.payloadLength);
        EXPECT_EQ(segment->src.port, 40000);
        EXPECT_EQ(segment->dst.port, 21);
        EXPECT_EQ(segment->seq, 1000u);
        EXPECT_EQ(segment->ack, 7u);
        EXPECT_EQ(segment->flags, kTcpPsh | kTcpAck);
        EXPECT_EQ(segment->payload + segment->length, row.segment.data() + row.segment.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TcpTest,
    ::testing::Values(TcpRow{"Payload", Cat({TcpHeader(5), {'U', 'S', 'E', 'R'}}), true, 4},
                      TcpRow{"NoPayload", TcpHeader(5), true, 0},
                      TcpRow{"Options", Cat({TcpHeader(8), ByteVector(12, 1), {'A'}}), true, 1},
                      TcpRow{"OffsetBelowHeader", Cat({TcpHeader(4), {'A'}}), false, 0},
                      TcpRow{"OffsetBeyondSegment", Cat({TcpHeader(15), {'A'}}), false, 0},
                      TcpRow{"Short", ByteVector(19, 0), false, 0}),
    [](const auto& info) { return info.param.name; });

// The decoder's shortcut for the common frame (Ethernet or Linux cooked,
// IPv4 without options, TCP) against the layers one by one: the same answer,
// the same segment in every field, the same counts, for each row and for
// every cut and every changed byte of the common frames.
struct ShortcutRow {
    std::string name;
    int linkType;
    ByteVector frame;
};
void PrintTo(const ShortcutRow& row, std::ostream* os) { *os << row.name; }

// Whatever the last frame left in a reused segment: every field must be written again.
TcpSegment Stale() {
    TcpSegment s;
    s.src.address.v6 = true;
    s.src.address.bytes.fill(0xEE);
    s.dst.address.v6 = true;
    s.dst.address.bytes.fill(0xDD);
    s.src.port = 1;
    s.dst.port = 2;
    s.seq = 3;
    s.ack = 4;
    s.flags = 0xFF;
    s.payload = nullptr;
    s.length = 12345;
    s.meta.frame = 999;
    return s;
}

void ExpectSameAsLayers(int linkType, const ByteVector& frame, const std::string& what) {
    PacketDecoder shortcut(linkType);
    PacketDecoder layers(linkType);
    PacketMeta meta;
    meta.fileIndex = 2;
    meta.frame = 17;
    meta.seconds = 1700000000;
    meta.microseconds = 5;
    TcpSegment a = Stale();
    TcpSegment b = Stale();
    const bool gotA = shortcut.DecodeInto(frame, meta, a);
    const bool gotB = layers.DecodeLayered(frame, meta, b);
    ASSERT_EQ(gotA, gotB) << what;
    const PacketCounts& x = shortcut.Counts();
    const PacketCounts& y = layers.Counts();
    EXPECT_EQ(x.packets, y.packets) << what;
    EXPECT_EQ(x.tcp, y.tcp) << what;
    EXPECT_EQ(x.other, y.other) << what;
    EXPECT_EQ(x.fragments, y.fragments) << what;
    EXPECT_EQ(x.malformed, y.malformed) << what;
    if (!gotA) return;
    ova::test::ExpectSameSegmentHeaders(a, b, what);
    EXPECT_EQ(a.payload, b.payload) << what;  // both point into the frame
}

class ShortcutTest : public ::testing::TestWithParam<ShortcutRow> {};

TEST_P(ShortcutTest, DecodesAsTheLayersDo) {
    const ShortcutRow& row = GetParam();
    ExpectSameAsLayers(row.linkType, row.frame, row.name);
}

const ByteVector kUser = {'U', 'S', 'E', 'R', ' ', 'a', '\r', '\n'};
const ByteVector kEthIp = Cat({kMacs, {0x08, 0x00}});
const ByteVector kSllIp = {0, 0, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0x08, 0x00};
const ByteVector kSll2Ip = Cat({{0x08, 0x00, 0, 0, 0, 0, 0, 1, 0, 1, 0, 6}, ByteVector(8, 0)});
const ByteVector kTcpIp = Cat({Ipv4(48), TcpHeader(5), kUser});

INSTANTIATE_TEST_SUITE_P(
    Rows, ShortcutTest,
    ::testing::Values(
        ShortcutRow{"Ethernet", DLT_EN10MB, Cat({kEthIp, kTcpIp})},
        ShortcutRow{"EthernetNoPayload", DLT_EN10MB, Cat({kEthIp, Ipv4(40), TcpHeader(5)})},
        ShortcutRow{"EthernetPadding", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(40), TcpHeader(5, 0x10), ByteVector(6, 0)})},
        ShortcutRow{"CookedV1", DLT_LINUX_SLL, Cat({kSllIp, kTcpIp})},
        ShortcutRow{"CookedV2", DLT_LINUX_SLL2, Cat({kSll2Ip, kTcpIp})},
        ShortcutRow{"Vlan", DLT_EN10MB, Cat({kMacs, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}, kTcpIp})},
        ShortcutRow{"QinQ", DLT_EN10MB,
                    Cat({kMacs, {0x88, 0xA8, 0, 1, 0x81, 0x00, 0, 2, 0x08, 0x00}, kTcpIp})},
        ShortcutRow{"Ipv6", DLT_EN10MB,
                    Cat({kMacs, {0x86, 0xDD}, Ipv6(28, 6), TcpHeader(5), kUser})},
        ShortcutRow{"Ipv6InIpv4EtherType", DLT_EN10MB,
                    Cat({kEthIp, Ipv6(28, 6), TcpHeader(5), kUser})},
        ShortcutRow{"Arp", DLT_EN10MB, Cat({kMacs, {0x08, 0x06}, ByteVector(46, 0)})},
        ShortcutRow{"IpOptions", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(52, 0, 6, 0x46), {1, 1, 1, 0}, TcpHeader(5), kUser})},
        ShortcutRow{"HeaderLengthBelowMinimum", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48, 0, 6, 0x44), TcpHeader(5), kUser})},
        ShortcutRow{"TotalLengthZero", DLT_EN10MB, Cat({kEthIp, Ipv4(0), TcpHeader(5), kUser})},
        ShortcutRow{"TotalLengthBelowHeaders", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(30), TcpHeader(5), kUser})},
        ShortcutRow{"TotalLengthBelowIpHeader", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(19), TcpHeader(5), kUser})},
        ShortcutRow{"TotalLengthBeyondCapture", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(49), TcpHeader(5), kUser})},
        ShortcutRow{"CaptureCutInPayload", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(1500), TcpHeader(5), kUser})},
        ShortcutRow{"CaptureCutInTcpHeader", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48), ByteVector(10, 0)})},
        ShortcutRow{"FirstFragmentMoreFollow", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48, 0x2000), TcpHeader(5), kUser})},
        ShortcutRow{"DontFragment", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48, 0x4000), TcpHeader(5), kUser})},
        ShortcutRow{"LaterFragment", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48, 0x0003), TcpHeader(5), kUser})},
        ShortcutRow{"LaterFragmentOfUdp", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48, 0x0003, 17), TcpHeader(5), kUser})},
        ShortcutRow{"Udp", DLT_EN10MB, Cat({kEthIp, Ipv4(48, 0, 17), TcpHeader(5), kUser})},
        ShortcutRow{"TcpOptions", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(60), TcpHeader(8), ByteVector(12, 1), kUser})},
        ShortcutRow{"TcpOffsetBelowHeader", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48), TcpHeader(4), kUser})},
        ShortcutRow{"TcpOffsetBeyondSegment", DLT_EN10MB,
                    Cat({kEthIp, Ipv4(48), TcpHeader(15), kUser})},
        ShortcutRow{"TcpOffsetToTheEnd", DLT_EN10MB, Cat({kEthIp, Ipv4(48), TcpHeader(7), kUser})},
        ShortcutRow{"EthernetShort", DLT_EN10MB, Cat({kMacs, {0x08}})},
        ShortcutRow{"EthernetHeaderOnly", DLT_EN10MB, kEthIp},
        ShortcutRow{"RawIp", DLT_RAW, kTcpIp},
        ShortcutRow{"NullIp", DLT_NULL, Cat({{2, 0, 0, 0}, kTcpIp})},
        ShortcutRow{"Empty", DLT_EN10MB, {}}),
    [](const auto& info) { return info.param.name; });

// Every cut of the common frames, and every byte of them set to values that
// move a test across its edge.
TEST(Shortcut, EveryCutAndEveryChangedByteDecodesAsTheLayersDo) {
    const std::pair<int, ByteVector> frames[] = {
        {DLT_EN10MB, Cat({kEthIp, kTcpIp})},
        {DLT_EN10MB, Cat({kEthIp, Ipv4(60), TcpHeader(8), ByteVector(12, 1), kUser})},
        {DLT_LINUX_SLL, Cat({kSllIp, kTcpIp})},
        {DLT_LINUX_SLL2, Cat({kSll2Ip, kTcpIp})},
    };
    const std::uint8_t values[] = {0x00, 0x01, 0x06, 0x08, 0x11, 0x1F, 0x20, 0x28, 0x30,
                                   0x44, 0x45, 0x46, 0x4F, 0x50, 0x60, 0x81, 0xDD, 0xFF};
    for (const auto& [linkType, frame] : frames) {
        for (std::size_t size = 0; size <= frame.size(); ++size) {
            const ByteVector cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
            ExpectSameAsLayers(linkType, cut, "cut at " + std::to_string(size));
        }
        for (std::size_t at = 0; at < frame.size(); ++at) {
            for (const std::uint8_t value : values) {
                ByteVector changed = frame;
                changed[at] = value;
                ExpectSameAsLayers(linkType, changed,
                                   "byte " + std::to_string(at) + " = " + std::to_string(value));
            }
        }
    }
}

TEST(PacketDecoder, CountsEveryKindOfPacket) {
    PacketDecoder decoder(DLT_EN10MB);
    const ByteVector ipTcp = Cat({Ipv4(44), TcpHeader(5), {'P', 'W', 'D', '\r'}});
    const ByteVector good = Cat({kMacs, {8, 0}, ipTcp});
    const ByteVector arp = Cat({kMacs, {8, 6}, ByteVector(28, 0)});
    const ByteVector udp = Cat({kMacs, {8, 0}, Ipv4(28, 0, 17), ByteVector(8, 0)});
    const ByteVector fragment = Cat({kMacs, {8, 0}, Ipv4(28, 0x0001), ByteVector(8, 0)});
    const ByteVector badIp = Cat({kMacs, {8, 0}, Ipv4(200), ByteVector(8, 0)});
    const ByteVector badTcp = Cat({kMacs, {8, 0}, Ipv4(30), ByteVector(10, 0)});
    const ByteVector runt = ByteVector(10, 0);

    PacketMeta meta;
    meta.frame = 1;
    const std::optional<TcpSegment> segment = decoder.Decode(good, meta);
    ASSERT_TRUE(segment);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(segment->payload), segment->length),
              "PWD\r");
    EXPECT_EQ(segment->meta.frame, 1u);
    for (const ByteVector* frame : {&arp, &udp, &fragment, &badIp, &badTcp, &runt}) {
        EXPECT_FALSE(decoder.Decode(*frame, meta));
    }
    const PacketCounts& counts = decoder.Counts();
    EXPECT_EQ(counts.packets, 7u);
    EXPECT_EQ(counts.tcp, 1u);
    EXPECT_EQ(counts.other, 2u);
    EXPECT_EQ(counts.fragments, 1u);
    EXPECT_EQ(counts.malformed, 3u);
}

}  // namespace
}  // namespace ovahost
