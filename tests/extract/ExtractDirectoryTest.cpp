// The extraction directory: created when missing, refused when it cannot be
// written, and files created in it exclusively, relative to its descriptor,
// never through a link and never over an existing file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ExtractTestSupport.h"
#include "extract/ExtractDirectory.h"

namespace ovahost {
namespace {

using test::ReadWholeFile;
using test::ScratchDir;
namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Creates `name` and writes `bytes` through the descriptor; the name used.
std::string Create(ExtractDirectory& dir, const std::string& name, const std::string& bytes) {
    std::string created, error;
    const int fd = dir.CreateFile(name, created, error);
    EXPECT_GE(fd, 0) << error;
    if (fd < 0) return {};
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return created;
}

TEST(ExtractDirectoryTest, CreatesMissingDirectories) {
    const fs::path path = ScratchDir() / "a" / "b" / "out";
    std::string error;
    auto dir = ExtractDirectory::Open(path.string(), error);
    ASSERT_TRUE(dir) << error;
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(ExtractDirectoryTest, RefusesWhatIsNoWritableDirectory) {
    const fs::path scratch = ScratchDir();
    WriteFile(scratch / "plain", "x");
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c : {Case{(scratch / "plain").string(), "cannot open as a directory"},
                          Case{(scratch / "plain" / "sub").string(), "cannot create"},
                          Case{"/proc/self/ovahost-extract", "cannot create"},
                          Case{"/proc/self", "cannot write"}, Case{"", "empty directory name"}}) {
        std::string error;
        EXPECT_FALSE(ExtractDirectory::Open(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
    }
}

TEST(ExtractDirectoryTest, NumbersTakenNamesAndKeepsWhatIsThere) {
    const fs::path path = ScratchDir() / "out";
    fs::create_directories(path / "sub");
    WriteFile(path / "report.txt", "original");
    std::string error;
    auto dir = ExtractDirectory::Open(path.string(), error);
    ASSERT_TRUE(dir) << error;

    EXPECT_EQ(Create(*dir, "report.txt", "one"), "report-2.txt");
    EXPECT_EQ(Create(*dir, "report.txt", "two"), "report-3.txt");
    EXPECT_EQ(Create(*dir, "sub", "three"), "sub-2");  // a directory of that name
    EXPECT_EQ(Create(*dir, "new.bin", "four"), "new.bin");
    // A number taken behind our back since the last one is skipped too.
    WriteFile(path / "report-4.txt", "theirs");
    EXPECT_EQ(Create(*dir, "report.txt", "five"), "report-5.txt");
    EXPECT_EQ(ReadWholeFile(path / "report-4.txt"), "theirs");
    EXPECT_EQ(ReadWholeFile(path / "report.txt"), "original");
    EXPECT_EQ(ReadWholeFile(path / "report-2.txt"), "one");
    EXPECT_EQ(ReadWholeFile(path / "report-3.txt"), "two");
    EXPECT_TRUE(fs::is_directory(path / "sub"));
}

TEST(ExtractDirectoryTest, RefusesNamesOfMoreThanOneComponent) {
    const fs::path scratch = ScratchDir();
    const fs::path path = scratch / "a" / "out";
    std::string error;
    auto dir = ExtractDirectory::Open(path.string(), error);
    ASSERT_TRUE(dir) << error;
    using namespace std::string_literals;
    for (const std::string& name :
         {"../up.txt"s, "/tmp/abs.txt"s, "sub/x"s, ".."s, "."s, ""s, "a\0b"s}) {
        std::string created;
        error.clear();
        EXPECT_LT(dir->CreateFile(name, created, error), 0) << name;
        EXPECT_NE(error.find("refused"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_FALSE(fs::exists(scratch / "a" / "up.txt"));
}

TEST(ExtractDirectoryTest, NeverWritesThroughALink) {
    const fs::path scratch = ScratchDir();
    const fs::path path = scratch / "out";
    const fs::path outside = scratch / "outside";
    fs::create_directories(path);
    fs::create_directories(outside);
    WriteFile(outside / "victim.txt", "keep me");
    fs::create_symlink(outside / "victim.txt", path / "victim.txt");
    fs::create_symlink(outside / "absent.txt", path / "dangling.txt");
    std::string error;
    auto dir = ExtractDirectory::Open(path.string(), error);
    ASSERT_TRUE(dir) << error;

    EXPECT_EQ(Create(*dir, "victim.txt", "evil"), "victim-2.txt");
    EXPECT_EQ(Create(*dir, "dangling.txt", "evil"), "dangling-2.txt");
    EXPECT_EQ(ReadWholeFile(outside / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "absent.txt"));
    EXPECT_TRUE(fs::is_symlink(path / "victim.txt"));
}

TEST(ExtractDirectoryTest, StaysWithTheDirectoryItOpened) {
    // The directory is renamed and its name replaced by a link elsewhere
    // while the run goes on: files still go into the directory first opened.
    const fs::path scratch = ScratchDir();
    const fs::path path = scratch / "out";
    const fs::path outside = scratch / "outside";
    fs::create_directories(path);
    fs::create_directories(outside);
    std::string error;
    auto dir = ExtractDirectory::Open(path.string(), error);
    ASSERT_TRUE(dir) << error;
    fs::rename(path, scratch / "moved");
    fs::create_directory_symlink(outside, path);

    EXPECT_EQ(Create(*dir, "late.txt", "late"), "late.txt");
    EXPECT_EQ(ReadWholeFile(scratch / "moved" / "late.txt"), "late");
    EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace ovahost
