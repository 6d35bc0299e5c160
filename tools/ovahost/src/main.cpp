// ovahost: runs a protocol module over captured traffic.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/App.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return ovahost::RunOvahost(args, stdout, stderr);
}
