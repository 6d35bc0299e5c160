// The directory that --extract writes into. Every file is created relative to
// a descriptor of it, exclusively and without following links, so that no name
// from the capture reaches outside it or replaces a file already there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace ovahost {

// Names tried for one file ("a.txt", "a-2.txt", ...) before giving up.
inline constexpr unsigned kMaxNameAttempts = 10000;
// Names whose next free number is remembered, so that a name that comes back
// thousands of times is not probed from 2 each time; forgotten all at once
// when full (probing then starts again, slower but as correct).
inline constexpr std::size_t kMaxRememberedNames = 65536;

// Which file a descriptor is open on, to find the same one again.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

class ExtractDirectory {
public:
    // Creates `path` (and missing parents) when needed, and checks that files
    // can be created in it. Null with `error` set when not.
    static std::unique_ptr<ExtractDirectory> Open(const std::string& path, std::string& error);
    ~ExtractDirectory();
    ExtractDirectory(const ExtractDirectory&) = delete;
    ExtractDirectory& operator=(const ExtractDirectory&) = delete;

    // A new file named `safeName` (a name of one component, see SafeFileName),
    // or the first numbered name that is free, open for reading and writing.
    // The open descriptor, or -1 with `error` set (and `code` the system's
    // error, EMFILE when the process has no descriptor left). `created`
    // receives the name used, `identity` the file's.
    int CreateFile(const std::string& safeName, std::string& created, std::string& error);
    int CreateFile(const std::string& safeName, std::string& created, FileIdentity& identity,
                   std::string& error, int& code);
    // The file `name` that CreateFile made, open again for reading and
    // writing; -1 with `error` and `code` set when it is gone, was replaced
    // (by another file or a link) or cannot be opened.
    int ReopenFile(const std::string& name, const FileIdentity& identity, std::string& error,
                   int& code);

    const std::string& Path() const { return path_; }
    // "DIR/name", for messages.
    std::string Show(const std::string& name) const;

private:
    ExtractDirectory(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    int fd_;
    std::unordered_map<std::string, std::uint64_t> nextNumber_;  // by safe name
};

}  // namespace ovahost
