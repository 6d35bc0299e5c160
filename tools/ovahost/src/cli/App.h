// One run of ovahost: module, configuration, captures, output, summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "OvaFtpModuleFacts.h"

namespace ovahost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Standard output was a pipe whose reader went away (ovahost ... | head).
inline constexpr int kExitClosedPipe = 141;

inline constexpr const char* kModuleLogCategory = kFtpModuleLogCategory;

// `args` without the program name. Messages go to `err`, output to `out`.
int RunOvahost(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace ovahost
