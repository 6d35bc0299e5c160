// The directory that --extract writes into. Every file is created relative to
// a descriptor of it, exclusively and without following links, so that no name
// from the capture reaches outside it or replaces a file already there.
#pragma once

#include <memory>
#include <string>

namespace ovahost {

// Numbered names tried for one file ("a-2.txt" ... ) before giving up.
inline constexpr unsigned kMaxNumberedNames = 10000;

class ExtractDirectory {
public:
    // Creates `path` (and missing parents) when needed, and checks that files
    // can be created in it. Null with `error` set when not.
    static std::unique_ptr<ExtractDirectory> Open(const std::string& path, std::string& error);
    ~ExtractDirectory();
    ExtractDirectory(const ExtractDirectory&) = delete;
    ExtractDirectory& operator=(const ExtractDirectory&) = delete;

    // A new file named `safeName` (a name of one component, see SafeFileName),
    // or the first numbered name that is free. The open descriptor, or -1 with
    // `error` set. `created` receives the name used.
    int CreateFile(const std::string& safeName, std::string& created, std::string& error);

    const std::string& Path() const { return path_; }
    // "DIR/name", for messages.
    std::string Show(const std::string& name) const;

private:
    ExtractDirectory(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    int fd_;
};

}  // namespace ovahost
