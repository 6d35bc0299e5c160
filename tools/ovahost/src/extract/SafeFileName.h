// The name under which an extracted transfer is written: derived from a file
// name that the remote side chose, so it must not choose where we write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovahost {

// Longest name that SafeFileName returns, in bytes: below the file systems'
// 255 so that a numeric suffix still fits.
inline constexpr std::size_t kMaxSafeNameBytes = 200;
// The name of a transfer whose own name leaves nothing usable.
inline constexpr std::string_view kFallbackFileName = "transfer";

// "RETR ../../etc/passwd" -> "passwd", "C:\\temp\\a.txt" -> "a.txt",
// "a\tb" -> "a_b", "..", ".", "   " and "" -> "transfer", "CON" -> "_CON",
// "a." -> "a_", "-rf" -> "_rf", "x\u202Etxt.exe" -> "x_txt.exe"; bytes that
// are not UTF-8 become '_', so the name is valid UTF-8.
std::string SafeFileName(std::string_view remoteName);

// The name tried after `name` was taken: "report.txt", 2 -> "report-2.txt";
// "archive" -> "archive-2"; ".profile" -> ".profile-2".
std::string NumberedFileName(std::string_view name, std::uint64_t number);

}  // namespace ovahost
