// Writes small pcap files of synthetic TCP traffic for tests: Ethernet frames
// carrying IPv4 or IPv6 and TCP, with correct lengths and checksums, so that any
// pcap reader (ours, tcpdump) takes them as real captures.
//
//   ova::test::PcapWriter pcap;
//   pcap.Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 21}, 1000, 0, kSyn);
//   pcap.Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 21}, 1001, 0, kAck | kPsh, "USER a\r\n");
//   pcap.Save(path);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ova::test {

struct PcapEndpoint {
    std::string address;  // dotted IPv4 or IPv6 text ("::1", "2001:db8::2")
    std::uint16_t port = 0;
};

enum PcapTcpFlag : std::uint8_t {
    kFin = 0x01,
    kSyn = 0x02,
    kRst = 0x04,
    kPsh = 0x08,
    kAck = 0x10,
};

class PcapWriter {
public:
    // Capture time of the next packet; each packet advances it by `stepMicros`.
    void SetTime(std::int64_t seconds, std::int32_t micros = 0) {
        seconds_ = seconds;
        micros_ = micros;
    }
    void SetStep(std::int32_t stepMicros) { stepMicros_ = stepMicros; }
    std::int64_t Seconds() const { return seconds_; }

    // Appends one TCP segment as an Ethernet frame.
    void Tcp(const PcapEndpoint& src, const PcapEndpoint& dst, std::uint32_t seq, std::uint32_t ack,
             std::uint8_t flags, std::string_view payload = {}) {
        std::vector<std::uint8_t> srcAddr = ParseAddress(src.address);
        std::vector<std::uint8_t> dstAddr = ParseAddress(dst.address);
        if (srcAddr.size() != dstAddr.size()) throw std::invalid_argument("mixed IPv4 and IPv6");
        const bool v6 = srcAddr.size() == 16;

        std::vector<std::uint8_t> tcp(20);
        Put16(tcp, 0, src.port);
        Put16(tcp, 2, dst.port);
        Put32(tcp, 4, seq);
        Put32(tcp, 8, ack);
        tcp[12] = 5 << 4;
        tcp[13] = flags;
        Put16(tcp, 14, 65535);
        tcp.insert(tcp.end(), payload.begin(), payload.end());

        // Pseudo header for the TCP checksum.
        std::vector<std::uint8_t> pseudo(srcAddr);
        pseudo.insert(pseudo.end(), dstAddr.begin(), dstAddr.end());
        const std::uint32_t tcpLength = static_cast<std::uint32_t>(tcp.size());
        if (v6) {
            pseudo.push_back(static_cast<std::uint8_t>(tcpLength >> 24));
            pseudo.push_back(static_cast<std::uint8_t>(tcpLength >> 16));
            pseudo.push_back(static_cast<std::uint8_t>(tcpLength >> 8));
            pseudo.push_back(static_cast<std::uint8_t>(tcpLength));
            pseudo.insert(pseudo.end(), {0, 0, 0, 6});
        } else {
            pseudo.insert(pseudo.end(), {0, 6, static_cast<std::uint8_t>(tcpLength >> 8),
                                         static_cast<std::uint8_t>(tcpLength)});
        }
        pseudo.insert(pseudo.end(), tcp.begin(), tcp.end());
        Put16(tcp, 16, Checksum(pseudo));

        std::vector<std::uint8_t> ip;
        if (v6) {
            ip.resize(40);
            ip[0] = 0x60;
            Put16(ip, 4, static_cast<std::uint16_t>(tcp.size()));
            ip[6] = 6;
            ip[7] = 64;
            std::copy(srcAddr.begin(), srcAddr.end(), ip.begin() + 8);
            std::copy(dstAddr.begin(), dstAddr.end(), ip.begin() + 24);
        } else {
            ip.resize(20);
            ip[0] = 0x45;
            Put16(ip, 2, static_cast<std::uint16_t>(20 + tcp.size()));
            Put16(ip, 4, ipId_++);
            ip[8] = 64;
            ip[9] = 6;
            std::copy(srcAddr.begin(), srcAddr.end(), ip.begin() + 12);
            std::copy(dstAddr.begin(), dstAddr.end(), ip.begin() + 16);
            Put16(ip, 10, Checksum(ip));
        }

        std::vector<std::uint8_t> frame = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
        frame.push_back(v6 ? 0x86 : 0x08);
        frame.push_back(v6 ? 0xDD : 0x00);
        frame.insert(frame.end(), ip.begin(), ip.end());
        frame.insert(frame.end(), tcp.begin(), tcp.end());
        AddFrame(frame);
    }

    std::size_t PacketCount() const { return packets_; }

    // The whole file: global header (Ethernet link type) and every record.
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out;
        PutLe32(out, 0xA1B2C3D4);
        PutLe16(out, 2);
        PutLe16(out, 4);
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 262144);
        PutLe32(out, 1);
        out.insert(out.end(), records_.begin(), records_.end());
        return out;
    }

    void Save(const std::string& path) const {
        const std::vector<std::uint8_t> bytes = Bytes();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) throw std::runtime_error("cannot create " + path);
        const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
        const bool closed = std::fclose(file) == 0;
        if (written != bytes.size() || !closed) throw std::runtime_error("cannot write " + path);
    }

    // "10.0.0.1" -> 4 bytes, "2001:db8::1" -> 16 bytes.
    static std::vector<std::uint8_t> ParseAddress(const std::string& text) {
        if (text.find(':') == std::string::npos) {
            std::vector<std::uint8_t> out;
            unsigned value = 0;
            int digits = 0;
            for (char c : text + ".") {
                if (c == '.') {
                    if (digits == 0 || value > 255) throw std::invalid_argument(text);
                    out.push_back(static_cast<std::uint8_t>(value));
                    value = 0;
                    digits = 0;
                } else if (c >= '0' && c <= '9' && digits < 3) {
                    value = value * 10 + static_cast<unsigned>(c - '0');
                    ++digits;
                } else {
                    throw std::invalid_argument(text);
                }
            }
            if (out.size() != 4) throw std::invalid_argument(text);
            return out;
        }
        std::vector<std::uint16_t> head, tail;
        bool gap = false;
        std::vector<std::uint16_t>* groups = &head;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text.compare(i, 2, "::") == 0) {
                if (gap) throw std::invalid_argument(text);
                gap = true;
                groups = &tail;
                i += 2;
                continue;
            }
            if (text[i] == ':') {
                ++i;
                continue;
            }
            unsigned value = 0;
            int digits = 0;
            while (i < text.size() && text[i] != ':') {
                const char c = text[i++];
                const int nibble = (c >= '0' && c <= '9')   ? c - '0'
                                   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                            : -1;
                if (nibble < 0 || ++digits > 4) throw std::invalid_argument(text);
                value = value * 16 + static_cast<unsigned>(nibble);
            }
            groups->push_back(static_cast<std::uint16_t>(value));
        }
        if (head.size() + tail.size() > 8 || (!gap && head.size() != 8)) {
            throw std::invalid_argument(text);
        }
        std::vector<std::uint16_t> all(head);
        all.resize(8 - tail.size(), 0);
        all.insert(all.end(), tail.begin(), tail.end());
        std::vector<std::uint8_t> out;
        for (std::uint16_t g : all) {
            out.push_back(static_cast<std::uint8_t>(g >> 8));
            out.push_back(static_cast<std::uint8_t>(g));
        }
        return out;
    }

private:
    void AddFrame(const std::vector<std::uint8_t>& frame) {
        PutLe32(records_, static_cast<std::uint32_t>(seconds_));
        PutLe32(records_, static_cast<std::uint32_t>(micros_));
        PutLe32(records_, static_cast<std::uint32_t>(frame.size()));
        PutLe32(records_, static_cast<std::uint32_t>(frame.size()));
        records_.insert(records_.end(), frame.begin(), frame.end());
        ++packets_;
        micros_ += stepMicros_;
        seconds_ += micros_ / 1000000;
        micros_ %= 1000000;
    }

    static std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            const std::uint32_t hi = bytes[i];
            const std::uint32_t lo = i + 1 < bytes.size() ? bytes[i + 1] : 0;
            sum += (hi << 8) | lo;
        }
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum & 0xFFFF);
    }
    static void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
        v[at] = static_cast<std::uint8_t>(x >> 8);
        v[at + 1] = static_cast<std::uint8_t>(x);
    }
    static void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
        Put16(v, at, static_cast<std::uint16_t>(x >> 16));
        Put16(v, at + 2, static_cast<std::uint16_t>(x));
    }
    static void PutLe16(std::vector<std::uint8_t>& v, std::uint16_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    }
    static void PutLe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        PutLe16(v, static_cast<std::uint16_t>(x));
        PutLe16(v, static_cast<std::uint16_t>(x >> 16));
    }

    std::vector<std::uint8_t> records_;
    std::size_t packets_ = 0;
    std::int64_t seconds_ = 1700000000;
    std::int32_t micros_ = 0;
    std::int32_t stepMicros_ = 1000;
    std::uint16_t ipId_ = 1;
};

}  // namespace ova::test
