// Over every shared real capture: the views name each endpoint the same way
// (messages in text and jsonl, --transfers in text and jsonl), and every
// extracted.path names a file that exists on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "RunProcess.h"

namespace {

namespace fs = std::filesystem;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";
const fs::path kCaptures = OVA_SHARED_CAPTURES_DIR;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using ova::test::JsonLines;

std::string RunOvahost(std::vector<std::string> args, const fs::path& capture) {
    args.insert(args.begin(), "-q");
    args.push_back(capture.string());
    const ova::test::ProcessResult r = ova::test::RunProcess(kOvahost, args);
    EXPECT_EQ(r.status, 0) << capture << ": " << r.err;
    return r.out;
}

std::vector<fs::path> Captures() {
    std::vector<fs::path> captures;
    if (!fs::is_directory(kCaptures)) return captures;
    for (const auto& entry : fs::recursive_directory_iterator(kCaptures)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".pcap" || ext == ".pcapng") captures.push_back(entry.path());
    }
    return captures;
}

TEST(OutputAgreement, EveryViewNamesEachEndpointTheSameWay) {
    const std::vector<fs::path> captures = Captures();
    if (captures.empty()) GTEST_SKIP() << kCaptures << " absent";
    for (const fs::path& capture : captures) {
        SCOPED_TRACE(capture.string());
        // Text: "FRAME TIME SRC > DST ..."; jsonl: "src" and "dst".
        const std::vector<std::string> text = Lines(RunOvahost({}, capture));
        const std::vector<nlohmann::json> jsonl = JsonLines(RunOvahost({"-F", "jsonl"}, capture));
        ASSERT_EQ(text.size(), jsonl.size());
        std::set<std::string> endpoints;
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::istringstream fields(text[i]);
            std::string frame, time, src, arrow, dst;
            fields >> frame >> time >> src >> arrow >> dst;
            EXPECT_EQ(src, jsonl[i]["src"]) << text[i];
            EXPECT_EQ(dst, jsonl[i]["dst"]) << text[i];
            endpoints.insert(src);
            endpoints.insert(dst);
        }
        const std::string table = RunOvahost({"--transfers"}, capture);
        for (const nlohmann::json& t :
             JsonLines(RunOvahost({"--transfers", "-F", "jsonl"}, capture))) {
            const std::string client = t["control"]["client"], server = t["control"]["server"];
            EXPECT_TRUE(endpoints.contains(client)) << client;
            EXPECT_TRUE(endpoints.contains(server)) << server;
            EXPECT_NE(table.find(client + " > " + server), std::string::npos) << client;
            if (t["data"].is_object()) {
                const std::string data = t["data"]["client"].get<std::string>() + " > " +
                                         t["data"]["server"].get<std::string>();
                EXPECT_NE(table.find(data), std::string::npos) << data;
            }
        }
    }
}

TEST(OutputAgreement, EveryExtractedPathExists) {
    const std::vector<fs::path> captures = Captures();
    if (captures.empty()) GTEST_SKIP() << kCaptures << " absent";
    const fs::path root =
        fs::temp_directory_path() / ("ovahost-agreement-" + std::to_string(::getpid()));
    std::size_t files = 0;
    for (std::size_t i = 0; i < captures.size(); ++i) {
        SCOPED_TRACE(captures[i].string());
        const fs::path dir = root / std::to_string(i);
        for (const nlohmann::json& t :
             JsonLines(RunOvahost({"-F", "jsonl", "--extract", dir.string()}, captures[i]))) {
            if (!t["extracted"].is_object() || t["extracted"]["path"].is_null()) continue;
            const std::string path = t["extracted"]["path"];
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
            ++files;
        }
    }
    fs::remove_all(root);
    EXPECT_GT(files, 0u);
}

}  // namespace
