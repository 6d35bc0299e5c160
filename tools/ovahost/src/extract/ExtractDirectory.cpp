#include "extract/ExtractDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "extract/SafeFileName.h"

namespace ovahost {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string SystemError(int code) { return std::strerror(code); }

// mkdir -p: each missing component of `path` in turn.
bool MakeDirectories(const std::string& path, int& code) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
            code = errno;
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

// Whether a file can be created in the directory, without leaving one behind:
// an unnamed temporary file where the file system has them, else the access
// check.
bool CanCreateFiles(int fd, int& code) {
    const int probe = ::openat(fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode);
    if (probe >= 0) {
        ::close(probe);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        code = errno;
        return false;
    }
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        code = errno;
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<ExtractDirectory> ExtractDirectory::Open(const std::string& path,
                                                         std::string& error) {
    if (path.empty()) {
        error = "empty directory name";
        return nullptr;
    }
    int code = 0;
    if (!MakeDirectories(path, code)) {
        error = "cannot create: " + SystemError(code);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open as a directory: " + SystemError(errno);
        return nullptr;
    }
    if (!CanCreateFiles(fd, code)) {
        ::close(fd);
        error = "cannot write: " + SystemError(code);
        return nullptr;
    }
    return std::unique_ptr<ExtractDirectory>(new ExtractDirectory(path, fd));
}

ExtractDirectory::~ExtractDirectory() { ::close(fd_); }

std::string ExtractDirectory::Show(const std::string& name) const {
    return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

int ExtractDirectory::CreateFile(const std::string& safeName, std::string& created,
                                 std::string& error) {
    FileIdentity identity;
    int code = 0;
    return CreateFile(safeName, created, identity, error, code);
}

int ExtractDirectory::ReopenFile(const std::string& name, const FileIdentity& identity,
                                 std::string& error, int& code) {
    int fd;
    do {
        fd = ::openat(fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        code = errno;
        error = "cannot open '" + Show(name) + "' again: " + SystemError(code);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != identity.device ||
        static_cast<std::uint64_t>(st.st_ino) != identity.inode) {
        ::close(fd);
        code = EEXIST;
        error = "'" + Show(name) + "' was replaced while it was being written";
        return -1;
    }
    return fd;
}

int ExtractDirectory::CreateFile(const std::string& safeName, std::string& created,
                                 FileIdentity& identity, std::string& error, int& code) {
    code = 0;
    // Only a name of one component stays inside the directory: openat takes
    // "../x" up and "/x" anywhere. SafeFileName gives no other; this holds
    // whatever a caller passes.
    if (safeName.empty() || safeName == "." || safeName == ".." ||
        safeName.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        error = "refused to create a file named '" + safeName + "' in '" + path_ + "'";
        code = EINVAL;
        return -1;
    }
    auto remembered = nextNumber_.find(safeName);
    std::uint64_t number = remembered != nextNumber_.end() ? remembered->second : 1;
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++number) {
        const std::string name = number == 1 ? safeName : NumberedFileName(safeName, number);
        // O_EXCL: never an existing file, and never through a link placed
        // under the name (O_CREAT|O_EXCL fails on any link, dangling or not).
        const int fd = ::openat(fd_, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                code = errno;
                ::close(fd);
                error = "cannot create '" + Show(name) + "': " + SystemError(code);
                return -1;
            }
            identity.device = static_cast<std::uint64_t>(st.st_dev);
            identity.inode = static_cast<std::uint64_t>(st.st_ino);
            created = name;
            if (remembered == nextNumber_.end() && nextNumber_.size() >= kMaxRememberedNames) {
                nextNumber_.clear();
            }
            nextNumber_[safeName] = number + 1;
            return fd;
        }
        if (errno == EINTR) {
            --number;
            continue;
        }
        if (errno != EEXIST) {
            code = errno;
            error = "cannot create '" + Show(name) + "': " + SystemError(code);
            return -1;
        }
        ++attempt;
    }
    error = "cannot create '" + Show(safeName) + "': " + std::to_string(kMaxNameAttempts) +
            " names of that kind are taken";
    code = EEXIST;
    return -1;
}

}  // namespace ovahost
