// ovahost: runs a protocol module over captured traffic.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/App.h"

namespace {
// Output to a file or a pipe goes out in blocks of this size instead of the
// stream's default of one file-system block. Static: it outlives every write,
// the last flush at exit included.
constexpr std::size_t kOutputBufferSize = 64 * 1024;
char outputBuffer[kOutputBufferSize];
}  // namespace

int main(int argc, char** argv) {
    if (::isatty(::fileno(stdout)) == 0) {
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    return ovahost::RunOvahost(args, stdout, stderr);
}
