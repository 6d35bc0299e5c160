#include "extract/SafeFileName.h"

#include <array>

#include "OvaAscii.h"
#include "output/ValueWriter.h"

namespace ovahost {
namespace {

// Bytes that no file name of ours holds: the separators of both systems, and
// what Windows file systems refuse, so that the directory can be shared.
constexpr std::string_view kUnsafeCharacters = "/\\<>:\"|?*";

bool IsUnsafe(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           kUnsafeCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

// Code points that change how a terminal or a file manager shows the name
// without being seen themselves: C1 controls, the bidirectional controls
// (U+202E turns "gpj.exe" around), zero-width characters and the BOM.
bool IsInvisible(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

std::uint32_t CodePoint(std::string_view bytes, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k]));
    };
    switch (n) {
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
        default:
            return b(0);
    }
}

// CON, con.txt, LPT1.tar.gz: Windows opens the device, whatever follows the
// first dot (and whatever blanks precede it).
bool IsReservedOnWindows(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (const char c : stem) upper += OvaAsciiUpper(c);
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                                 "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : kDevices) {
        if (upper == device) return true;
    }
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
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
    // One '_' for each unsafe byte, each byte that is not valid UTF-8 (the
    // name must be one that every file system and the JSON records hold
    // exactly), and each invisible code point.
    std::string name;
    name.reserve(remoteName.size());
    for (std::size_t i = 0; i < remoteName.size();) {
        const auto c = static_cast<unsigned char>(remoteName[i]);
        if (c < 0x80) {
            name.push_back(IsUnsafe(c) ? '_' : static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(remoteName, i);
        if (n == 0 || IsInvisible(CodePoint(remoteName, i, n))) {
            name.push_back('_');
            i += n == 0 ? 1 : n;
            continue;
        }
        name.append(remoteName.substr(i, n));
        i += n;
    }
    if (name.find_first_not_of(' ') == std::string::npos || name == "." || name == "..") {
        return std::string(kFallbackFileName);
    }
    // Windows drops trailing dots and blanks ("a." and "a" are one file).
    for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) {
        name[i - 1] = '_';
    }
    // "-rf" would be an option to the tools that handle the file next.
    if (name.front() == '-') name.front() = '_';
    if (IsReservedOnWindows(name)) name.insert(0, 1, '_');
    return name;
}

std::string NumberedFileName(std::string_view name, std::uint64_t number) {
    const std::string suffix = "-" + std::to_string(number);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace ovahost
