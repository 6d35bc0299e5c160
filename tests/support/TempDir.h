// A directory of its own under /tmp for one test, removed with everything in
// it when the object goes: TempDir dir; dir.Write("cut.pcap", bytes) gives
// "/tmp/ovahost-test-Ab12Cd/cut.pcap". path() is empty when it could not be made.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ova::test {

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/ovahost-test-XXXXXX";
        path_ = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes `bytes` into the file `name` of the directory; returns its path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = path_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return path;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

private:
    std::string path_;
};

}  // namespace ova::test
