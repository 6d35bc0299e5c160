#include "SafeFileName.h"

namespace ovahost {
namespace {

// Bytes that no file name of ours holds: the separators of both systems, and
// what Windows file systems refuse, so that the directory can be shared.
constexpr std::string_view kUnsafeCharacters = "/\\<>:\"|?*";

bool IsUnsafe(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           kUnsafeCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string SafeFileName(std::string_view remoteName) {
    // RETR /pub/dir/file.txt: only the last path component names the file.
    const std::size_t separator = remoteName.find_last_of("/\\");
    if (separator != std::string_view::npos) remoteName.remove_prefix(separator + 1);
    if (remoteName.size() > kMaxSafeNameBytes) {
        // Keep the end: it holds the extension.
        remoteName.remove_prefix(remoteName.size() - kMaxSafeNameBytes);
    }
    std::string name;
    name.reserve(remoteName.size());
    for (unsigned char c : remoteName) name.push_back(IsUnsafe(c) ? '_' : static_cast<char>(c));
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackFileName);
    return name;
}

std::string NumberedFileName(std::string_view name, std::uint64_t number) {
    const std::string suffix = "-" + std::to_string(number);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace ovahost
