#include "sessions/FtpPaths.h"

#include "OvaAscii.h"

namespace ovahost {

std::string NormalisePath(std::string_view path) {
    // Written component by component into one string: ".." takes the last
    // component off again, or (relative, none left) is kept at the front.
    const bool absolute = !path.empty() && path.front() == '/';
    std::string out = absolute ? "/" : "";
    std::size_t base = out.size();  // where the components that ".." may remove begin
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(at, slash - at);
        if (part == "..") {
            if (out.size() > base) {
                const std::size_t last = out.rfind('/');
                out.resize(last == std::string::npos || last < base ? base : last);
            } else if (!absolute) {
                if (!out.empty()) out += '/';
                out += "..";
                base = out.size();
            }
        } else if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        at = slash + 1;
    }
    return out.empty() ? "." : out;
}

std::optional<std::string> FullPath(const std::optional<std::string>& directory,
                                    std::string_view argument) {
    if (!argument.empty() && argument.front() == '/') return NormalisePath(argument);
    if (!directory || directory->empty()) return std::nullopt;
    if (argument.empty()) return NormalisePath(*directory);
    return NormalisePath(*directory + "/" + std::string(argument));
}

namespace {

// "/pub/a.txt" or "a/b": a path that NormalisePath leaves as it is (no empty,
// "." or ".." component, no slash at the end but the root's).
bool IsNormal(std::string_view path) {
    if (path == "/") return true;
    if (path.empty() || path.back() == '/') return false;
    std::size_t at = path.front() == '/' ? 1 : 0;
    while (true) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == path.size()) return true;
        at = slash + 1;
    }
}

}  // namespace

bool FullPathInto(std::string& path, const std::optional<std::string>& directory,
                  std::string_view argument) {
    const bool absolute = !argument.empty() && argument.front() == '/';
    if (!absolute && (!directory || directory->empty())) return false;
    if (absolute) {
        path.assign(argument);
    } else {
        path.assign(*directory);
        if (!argument.empty()) {
            path += '/';
            path += argument;
        }
    }
    if (!IsNormal(path)) path = NormalisePath(path);
    return true;
}

std::optional<std::string> QuotedDirectory(std::string_view replyText) {
    const std::size_t open = replyText.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    std::string name;
    for (std::size_t i = open + 1; i < replyText.size(); ++i) {
        if (replyText[i] != '"') {
            name += replyText[i];
        } else if (i + 1 < replyText.size() && replyText[i + 1] == '"') {
            name += '"';
            ++i;
        } else {
            return name;
        }
    }
    return std::nullopt;  // no closing quote
}

// build_path: a file name that is absolute ("/..." or "C:\...") stands alone.
std::string ZeekBuildPath(std::string_view directory, std::string_view fileName) {
    const bool absolute = (!fileName.empty() && fileName.front() == '/') ||
                          (fileName.size() >= 3 && OvaIsAsciiAlpha(fileName[0]) &&
                           fileName[1] == ':' && (fileName[2] == '\\' || fileName[2] == '/'));
    if (absolute) return std::string(fileName);
    std::string out(directory);
    out += '/';
    out += fileName;
    return out;
}

namespace {

// The leftmost step "[/...]component/..[/...]" of `path` (Zeek's cdup_sep,
// /((\/)*([^\/]|\\\/)+)?((\/)+\.\.(\/)*)/, the longest match at the first
// place one starts); false when there is none. A component here is any run of
// bytes other than "/": the pattern's escaped slash inside a name is not
// taken apart.
bool FindParentStep(std::string_view path, std::size_t& start, std::size_t& end) {
    const auto slashesThenDots = [&](std::size_t at) -> std::size_t {  // "/+.." then "/*"
        std::size_t q = at;
        while (q < path.size() && path[q] == '/') ++q;
        if (q == at || q + 2 > path.size() || path[q] != '.' || path[q + 1] != '.') {
            return std::string_view::npos;
        }
        q += 2;
        while (q < path.size() && path[q] == '/') ++q;
        return q;
    };
    for (std::size_t p = 0; p < path.size(); ++p) {
        std::size_t q = p;
        while (q < path.size() && path[q] == '/') ++q;
        std::size_t name = q;
        while (name < path.size() && path[name] != '/') ++name;
        if (name > q) {
            if (const std::size_t after = slashesThenDots(name); after != std::string_view::npos) {
                start = p;
                end = after;
                return true;
            }
        }
        if (const std::size_t after = slashesThenDots(p); after != std::string_view::npos) {
            start = p;
            end = after;
            return true;
        }
    }
    return false;
}

}  // namespace

// compress_path: the first "component/.." goes (one "/" kept where the
// component began with one) until none is left; "../.." ends it as it
// stands. Then runs of "/" and "/." become one "/", and one trailing "/" goes.
std::string ZeekCompressPath(std::string directory) {
    std::size_t start = 0, end = 0;
    while (FindParentStep(directory, start, end)) {
        if (std::string_view(directory).substr(start, end - start) == "../..") return directory;
        directory.replace(start, end - start, directory[start] == '/' ? "/" : "");
    }
    // (/\.?){2,} -> "/"
    std::string out;
    out.reserve(directory.size());
    for (std::size_t i = 0; i < directory.size();) {
        if (directory[i] != '/') {
            out += directory[i++];
            continue;
        }
        std::size_t j = i;
        std::size_t units = 0;
        while (j < directory.size() && directory[j] == '/') {
            ++j;
            if (j < directory.size() && directory[j] == '.') ++j;
            ++units;
        }
        if (units >= 2) {
            out += '/';
        } else {
            out.append(directory, i, j - i);
        }
        i = j;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// extract_path: the first absolute path in the text, up to a quote or blank.
std::string ZeekExtractPath(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool slash = text[i] == '/';
        const bool drive = i + 2 < text.size() && OvaIsAsciiAlpha(text[i]) && text[i + 1] == ':' &&
                           (text[i + 2] == '\\' || text[i + 2] == '/');
        if (!slash && !drive) continue;
        std::size_t end = i + (drive ? 3 : 1);
        while (end < text.size()) {
            if (text[end] == '\\' && end + 1 < text.size() && text[end + 1] == ' ') {
                end += 2;
            } else if (text[end] != '"' && text[end] != ' ') {
                ++end;
            } else {
                break;
            }
        }
        return std::string(text.substr(i, end - i));
    }
    return {};
}

}  // namespace ovahost
