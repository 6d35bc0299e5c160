// The floor of reading a capture: libpcap's read loop over every packet,
// touching each one (its length and its first 64 bytes, where a dissector
// reads the link, IP and TCP headers) so that nothing is optimised away.
// Prints the packet count and a checksum.
//
// Usage: bench_pcap_loop FILE...
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

namespace {
constexpr bpf_u_int32 kTouchedBytes = 64;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    std::uint64_t packets = 0;
    std::uint64_t sum = 0;
    for (int i = 1; i < argc; ++i) {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* handle = pcap_open_offline(argv[i], error);
        if (handle == nullptr) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error);
            return 1;
        }
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        while (pcap_next_ex(handle, &header, &bytes) == 1) {
            ++packets;
            sum += header->caplen;
            const bpf_u_int32 touched = header->caplen < kTouchedBytes ? header->caplen : kTouchedBytes;
            for (bpf_u_int32 at = 0; at < touched; ++at) sum = sum * 31 + bytes[at];
        }
        pcap_close(handle);
    }
    std::printf("%llu packets, checksum %016llx\n", static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(sum));
    return 0;
}
