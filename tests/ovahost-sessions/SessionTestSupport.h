// Running ovahost's --commands and --sessions over a capture and reading the
// JSON lines back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "PcapWriter.h"
#include "RunProcess.h"
#include "StreamTestSupport.h"

namespace ovahost::test {

namespace fs = std::filesystem;

inline const fs::path kOvahost = fs::path(OVA_BINARY_DIR) / "bin" / "ovahost";

// The shared real captures beside the source tree.
inline fs::path SharedCaptures() { return OVA_SHARED_CAPTURES_DIR; }

inline ova::test::ProcessResult RunOvahost(const std::vector<std::string>& args) {
    return ova::test::RunProcess(kOvahost.string(), args);
}

using ova::test::JsonLines;

// The records of one view (`--commands` or `--sessions`, or none for the
// messages) over `capture`, as JSON lines; `extra` goes before the capture.
inline std::vector<nlohmann::json> RecordsOf(const std::string& capture, const std::string& view,
                                             std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-q", "-F", "jsonl"};
    if (!view.empty()) args.push_back(view);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(capture);
    const ova::test::ProcessResult run = RunOvahost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return JsonLines(run.out);
}

}  // namespace ovahost::test
