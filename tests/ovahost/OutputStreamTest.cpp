// Where a view's lines go: the first failed write is caught and told once,
// a closed pipe is told apart from a full disk, and --count's limit drops
// the records after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "output/OutputStream.h"

namespace ovahost {
namespace {

TEST(OutputStream, AFullDiskFailsOnceAndNamesTheOutput) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    OutputStream out(full, "standard output");
    int failures = 0;
    out.SetOnFailure([&failures] { ++failures; });
    const std::string line(100000, 'x');  // more than the stream's buffer
    EXPECT_FALSE(out.Write(line));
    EXPECT_FALSE(out.Write(line));
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(out.ClosedPipe());
    EXPECT_EQ(out.ErrorText(), "standard output: No space left on device");
    std::fclose(full);
}

TEST(OutputStream, AClosedPipeIsToldApart) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::FILE* pipe = ::fdopen(fds[1], "w");
    OutputStream out(pipe, "standard output");
    EXPECT_FALSE(out.Write("line\n") && out.Flush());
    EXPECT_TRUE(out.ClosedPipe());
    std::fclose(pipe);
}

TEST(OutputStream, TheRecordLimitStopsAfterItsLastRecord) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    int reached = 0;
    int cleared = 0;
    {
        OutputStream out(memory, "memory");
        out.SetRecordLimit(2, [&reached] { ++reached; });
        out.SetBeforeWrite([&cleared] { ++cleared; });
        out.Write("header\n");
        for (int i = 0; i < 4; ++i) out.WriteRecord("r" + std::to_string(i) + "\n");
        EXPECT_TRUE(out.Flush());
        EXPECT_EQ(out.Records(), 2u);
    }
    std::fclose(memory);
    EXPECT_EQ(std::string(data, size), "header\nr0\nr1\n");
    EXPECT_EQ(reached, 1);
    // Before every line written, the progress line may clear itself.
    EXPECT_EQ(cleared, 3);
    std::free(data);
}

}  // namespace
}  // namespace ovahost
