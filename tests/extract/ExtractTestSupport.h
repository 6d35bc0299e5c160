// Running ovahost --extract in a child process and checking what it left on
// disk: its output through pipes (so that a file-size limit set for the child
// applies to the extracted files only), the JSON records, and the files found
// under a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "RunProcess.h"
#include "extract/Sha256.h"

namespace ovahost::test {

namespace fs = std::filesystem;

inline const fs::path kOvahost = fs::path(OVA_BINARY_DIR) / "bin" / "ovahost";
inline const fs::path kSharedCaptures = OVA_SHARED_CAPTURES_DIR;
inline const fs::path kSampleDir = fs::path(OVA_SOURCE_DIR) / "samples" / "ftp-sample";

using OvahostRun = ova::test::ProcessResult;
using ova::test::ReadWholeFile;

// Runs ovahost with `args`; `fileSizeLimit` as RunProcess takes it.
inline OvahostRun RunOvahost(const std::vector<std::string>& args,
                             std::uint64_t fileSizeLimit = 0) {
    return ova::test::RunProcess(kOvahost.string(), args, fileSizeLimit);
}

using ova::test::JsonLines;

inline std::string Sha256Hex(const std::string& bytes) {
    Sha256 digest;
    digest.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return digest.FinishHex();
}

// Streams the file, so that a large (sparse) one is not held in memory.
inline std::string FileSha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.Update(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                      static_cast<std::size_t>(in.gcount()));
    }
    return digest.FinishHex();
}

// Every entry under `root`, as paths relative to it (links not followed).
inline std::set<std::string> TreeOf(const fs::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries.insert(fs::relative(entry.path(), root).string());
    }
    return entries;
}

// A fresh empty folder under the build tree, named for the running test.
inline fs::path ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const fs::path dir = fs::path(OVA_BINARY_DIR) / "test-scratch" / "extract" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace ovahost::test
