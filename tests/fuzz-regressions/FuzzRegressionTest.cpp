// Replays each fuzz target's committed inputs: the seed corpus
// (fuzz/corpus/<target>/) and every input that once crashed or hung it
// (fuzz/regressions/<target>/). A target body aborts on a broken invariant and
// the sanitizers report any bad memory access, so each input passes when it
// simply runs through.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*body)(const std::uint8_t*, std::size_t);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

std::vector<fs::path> InputsOf(const std::string& target) {
    std::vector<fs::path> inputs;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(OVA_FUZZ_INPUTS_DIR) / folder / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                inputs.push_back(entry.path());
            }
        }
    }
    return inputs;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, EveryKeptInputRunsClean) {
    const Target target = GetParam();
    const std::vector<fs::path> inputs = InputsOf(target.name);
    ASSERT_FALSE(inputs.empty()) << "no seeds for " << target.name;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        std::vector<std::uint8_t> bytes = ReadAll(input);
        // The body gets exactly the input's bytes, in a block of their size.
        std::unique_ptr<std::uint8_t[]> exact(
            new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        EXPECT_EQ(target.body(exact.get(), bytes.size()), 0);
    }
}

const Target kTargets[] = {
    {"decoder", &ova_fuzz::FuzzDecoder},
    {"config_document", &ova_fuzz::FuzzConfigDocument},
#if OVA_FUZZ_HOST_BODIES
    {"packet_path", &ova_fuzz::FuzzPacketPath},
    {"control_stream", &ova_fuzz::FuzzControlStream},
    {"capture_reader", &ova_fuzz::FuzzCaptureReader},
#endif
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
