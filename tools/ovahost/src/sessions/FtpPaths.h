// Working directories and full paths of an FTP session: the host's own,
// normalised component by component, and the form the ftp.log of Zeek builds
// (its "compressed" paths, which --commands -F zeek reproduces).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovahost {

// "/pub//a/./b/../c/" -> "/pub/a/c"; ".." never climbs above the root.
// A relative path stays relative: "a/../../b" -> "../b".
std::string NormalisePath(std::string_view path);
// `argument` joined to `directory` (empty: not known) and normalised; nothing
// when the argument is relative and the directory is not known.
std::optional<std::string> FullPath(const std::optional<std::string>& directory,
                                    std::string_view argument);
// FullPath written over `out` (its storage kept); false, `out` left as it
// was, where FullPath gives nothing.
bool FullPathInto(std::string& out, const std::optional<std::string>& directory,
                  std::string_view argument);

// 257 "/home/a ""q"" b" is the current directory -> /home/a "q" b (RFC 959
// appendix II: a quote inside the name is doubled). Nothing without quotes.
std::optional<std::string> QuotedDirectory(std::string_view replyText);

// The path rules of Zeek's base/utils/paths.zeek, which its ftp.log applies to
// the arguments of file commands: build_path, compress_path, extract_path.
std::string ZeekBuildPath(std::string_view directory, std::string_view fileName);
std::string ZeekCompressPath(std::string directory);
std::string ZeekExtractPath(std::string_view text);

}  // namespace ovahost
