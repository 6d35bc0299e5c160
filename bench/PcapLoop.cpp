// The floor of reading a capture: every packet read and one byte of it
// touched (its first, so that the read cannot be optimised away and the
// packet's cache line is fetched as a dissector's first look fetches it),
// nothing more. Prints the packet count and a checksum.
//
//   bench_pcap_loop FILE...                      libpcap's offline reader
//   bench_pcap_loop --mmap FILE...               the records of a mapped classic pcap file
//   bench_pcap_loop --files MANIFEST DIR FILE... libpcap's reader, then each file that
//                                                MANIFEST names ("size<TAB>name" lines)
//                                                created in DIR and written with that many
//                                                bytes: the floor of --extract
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Totals {
    std::uint64_t packets = 0;
    std::uint64_t sum = 0;
    void Touch(const std::uint8_t* bytes, std::uint32_t caplen) {
        ++packets;
        sum += caplen;
        if (caplen != 0) sum = sum * 31 + bytes[0];
    }
};

bool ReadWithLibpcap(const char* path, Totals& totals) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline(path, error);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path, error);
        return false;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(handle, &header, &bytes) == 1) totals.Touch(bytes, header->caplen);
    pcap_close(handle);
    return true;
}

// Little-endian microsecond files only (what make-capture.py writes).
bool ReadMapped(const char* path, Totals& totals) {
    const int fd = ::open(path, O_RDONLY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < 24) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    ::madvise(map, size, MADV_SEQUENTIAL);
    const auto* data = static_cast<const std::uint8_t*>(map);
    for (std::size_t at = 24; at + 16 <= size;) {
        std::uint32_t caplen;
        std::memcpy(&caplen, data + at + 8, sizeof caplen);
        if (caplen > size - at - 16) break;
        totals.Touch(data + at + 16, caplen);
        at += 16 + caplen;
    }
    ::munmap(map, size);
    return true;
}

bool WriteFiles(const char* manifest, const std::string& dir) {
    std::ifstream in(manifest);
    static std::vector<char> block(64 * 1024, 'x');
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::uint64_t left = std::stoull(line.substr(0, tab));
        const std::string path = dir + "/" + line.substr(tab + 1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return false;
        }
        while (left > 0) {
            const std::size_t n = left < block.size() ? left : block.size();
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return false;
            left -= n;
        }
        ::close(fd);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool mapped = false;
    const char* manifest = nullptr;
    std::string dir;
    if (argc > 1 && std::strcmp(argv[1], "--mmap") == 0) {
        mapped = true;
        first = 2;
    } else if (argc > 3 && std::strcmp(argv[1], "--files") == 0) {
        manifest = argv[2];
        dir = argv[3];
        first = 4;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--mmap | --files MANIFEST DIR] FILE...\n", argv[0]);
        return 2;
    }
    Totals totals;
    for (int i = first; i < argc; ++i) {
        if (!(mapped ? ReadMapped(argv[i], totals) : ReadWithLibpcap(argv[i], totals))) return 1;
    }
    if (manifest != nullptr && !WriteFiles(manifest, dir)) return 1;
    std::printf("%llu packets, checksum %016llx\n", static_cast<unsigned long long>(totals.packets),
                static_cast<unsigned long long>(totals.sum));
    return 0;
}
