// ovahost -i on a real FTP session: a network namespace of the test's own
// (its loopback interface only), a real server (pyftpdlib) and a real client
// (curl) that logs in, lists, downloads and uploads; ovahost captures until
// SIGINT or SIGTERM. The messages, the transfers and the extracted files must
// be those of the session, and the frames saved with -w must read back to the
// same output.
// Skips, saying why, where namespaces, the tools or the right to capture are
// missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JsonLines.h"
#include "RunProcess.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using ova::test::ReadWholeFile;
using ova::test::RunProcess;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";
// Debian's interpreter, where python3-pyftpdlib installs; a python3 earlier
// in PATH may be another one.
const std::string kPython = "/usr/bin/python3";
const std::string kCurl = "/usr/bin/curl";
constexpr auto kPatience = std::chrono::seconds(20);

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// This process into a network namespace of its own, with its loopback
// interface up. As root a network namespace alone; otherwise in a user
// namespace too, where this user is root over that network namespace.
std::string EnterNetworkNamespace() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return std::string("unshare: ") + std::strerror(errno);
        }
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return "cannot map this user into the new user namespace";
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up ? "" : std::string("bringing lo up: ") + std::strerror(errno);
}

// A program started in the background, its output into files.
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& args,
               const std::string& outPath, const std::string& errPath, const std::string& dir) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The exit status, or -1 when it did not end in time (then killed).
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

bool WaitFor(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Bytes that no compressor or server treats specially.
std::string PseudoRandomBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::string Sha256Of(const std::string& path) {
    const ova::test::ProcessResult sum = RunProcess("/usr/bin/sha256sum", {path});
    return sum.out.substr(0, 64);
}

using ova::test::JsonLines;

using ova::test::TempDir;

TEST(LiveCaptureTest, AnFtpSessionOnTheLoopbackIsCapturedUntilSignalled) {
    if (RunProcess(kPython, {"-c", "import pyftpdlib"}).status != 0 || !fs::exists(kCurl)) {
        GTEST_SKIP() << "live capture test skipped: needs " << kPython
                     << " with pyftpdlib and curl (apt-get install python3-pyftpdlib curl)";
    }
    const std::string entered = EnterNetworkNamespace();
    if (!entered.empty()) {
        GTEST_SKIP() << "live capture test skipped: no network namespace (" << entered << ")";
    }
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string d = dir.path();
    fs::create_directories(d + "/served");
    fs::create_directories(d + "/extracted");
    const std::string served = PseudoRandomBytes(300000, 1);
    const std::string uploaded = PseudoRandomBytes(123457, 2);
    ASSERT_TRUE(WriteText(d + "/served/served.bin", served));
    ASSERT_TRUE(WriteText(d + "/upload.bin", uploaded));

    // Port 21: the decoder's own binding; the namespace's root may bind it.
    Background server(kPython,
                      {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "21", "-w", "-d", d + "/served",
                       "-u", "user", "-P", "secret", "-r", "40000-40009"},
                      d + "/server.out", d + "/server.err", d);
    ASSERT_TRUE(WaitFor([] { return Accepts(21); })) << ReadWholeFile(d + "/server.err");

    // One ovahost for the messages (saving the frames), on four workers, one
    // for the transfers and their files (on one thread, as --extract runs).
    Background messages(
        kOvahost, {"-i", "lo", "--threads", "4", "-l", "-F", "jsonl", "-w", d + "/saved.pcap"},
        d + "/messages.jsonl", d + "/messages.err", d);
    // A kernel filter that lets the session through, and a buffer of its own.
    Background transfers(kOvahost,
                         {"-i", "lo", "-f", "tcp and host 127.0.0.1", "--buffer-size", "65536",
                          "-F", "jsonl", "--extract", d + "/extracted"},
                         d + "/transfers.jsonl", d + "/transfers.err", d);
    for (const char* name : {"/messages.err", "/transfers.err"}) {
        const std::string path = d + name;
        ASSERT_TRUE(WaitFor([&path] {
            const std::string err = ReadWholeFile(path);
            return err.find("capturing on 'lo'") != std::string::npos ||
                   err.find("ovahost: ") != std::string::npos;
        }));
        const std::string err = ReadWholeFile(path);
        if (err.find("no permission to capture") != std::string::npos) {
            GTEST_SKIP() << "live capture test skipped: " << err;
        }
        ASSERT_NE(err.find("capturing on 'lo'"), std::string::npos) << err;
    }

    // One client session: log in, list, download, upload, quit.
    const ova::test::ProcessResult client = RunProcess(
        kCurl, {"-sS", "--user", "user:secret", "ftp://127.0.0.1/", "-o", d + "/listing.txt",
                "--next", "--user", "user:secret", "ftp://127.0.0.1/served.bin", "-o",
                d + "/downloaded.bin", "--next", "--user", "user:secret", "-T", d + "/upload.bin",
                "ftp://127.0.0.1/uploaded.bin"});
    ASSERT_EQ(client.status, 0) << client.err;
    // The records come out while the capture runs: the session's last reply
    // is written before any signal, though the workers' batches are far from
    // full.
    EXPECT_TRUE(WaitFor([&d] {
        return ReadWholeFile(d + "/messages.jsonl").find("\"code\":221,") != std::string::npos;
    })) << ReadWholeFile(d + "/messages.jsonl");
    // What was captured before the signal is read to its end, so no pause is
    // needed for the transfers: the session's last packets are in the capture
    // buffer. Ctrl-C for one, SIGTERM (as a service manager stops it) for the other.
    messages.Signal(SIGINT);
    transfers.Signal(SIGTERM);
    ASSERT_EQ(messages.Wait(), 0) << ReadWholeFile(d + "/messages.err");
    ASSERT_EQ(transfers.Wait(), 0) << ReadWholeFile(d + "/transfers.err");
    for (const char* name : {"/messages.err", "/transfers.err"}) {
        EXPECT_NE(ReadWholeFile(d + name).find(" 0 dropped by the kernel"), std::string::npos)
            << ReadWholeFile(d + name);
    }

    // The messages: one control connection to port 21, the server's greeting
    // first, then the client's commands in the order curl sent them.
    const std::string messageText = ReadWholeFile(d + "/messages.jsonl");
    const std::vector<nlohmann::json> lines = JsonLines(messageText);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "220");
    std::vector<std::string> commands;
    std::set<std::string> clients;
    for (const nlohmann::json& line : lines) {
        const std::string src = line["src"];
        const std::string dst = line["dst"];
        const bool fromServer = src == "127.0.0.1:21";
        EXPECT_TRUE(fromServer || dst == "127.0.0.1:21") << line.dump();
        clients.insert(fromServer ? dst : src);
        if (!fromServer && line["event"].is_string()) commands.push_back(line["event"]);
    }
    EXPECT_EQ(clients.size(), 1u);
    std::vector<std::string> wanted = {"USER", "PASS", "LIST", "RETR", "STOR", "QUIT"};
    std::vector<std::string> seen;
    for (const std::string& c : commands) {
        if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) seen.push_back(c);
    }
    EXPECT_EQ(seen, wanted) << messageText;

    // The transfers: the listing as curl received it, the download and the
    // upload whole, each extracted file the one that was sent.
    const std::vector<nlohmann::json> records = JsonLines(ReadWholeFile(d + "/transfers.jsonl"));
    ASSERT_EQ(records.size(), 3u) << ReadWholeFile(d + "/transfers.jsonl");
    EXPECT_EQ(records[0]["command"], "LIST");
    // The listing went in ASCII mode (CRLF line ends); curl writes LF.
    std::string listing;
    for (char c : ReadWholeFile(d + "/listing.txt")) {
        if (c == '\n' && (listing.empty() || listing.back() != '\r')) listing += '\r';
        listing += c;
    }
    EXPECT_NE(listing.find("served.bin\r\n"), std::string::npos) << listing;
    EXPECT_EQ(records[0]["seen"], listing.size());
    EXPECT_EQ(records[1]["command"], "RETR");
    EXPECT_EQ(records[1]["filename"], "served.bin");
    EXPECT_EQ(records[1]["seen"], served.size());
    EXPECT_EQ(records[1]["extracted"]["sha256"], Sha256Of(d + "/served/served.bin"));
    EXPECT_EQ(Sha256Of(d + "/extracted/served.bin"), Sha256Of(d + "/served/served.bin"));
    EXPECT_EQ(records[2]["command"], "STOR");
    EXPECT_EQ(records[2]["filename"], "uploaded.bin");
    EXPECT_EQ(records[2]["seen"], uploaded.size());
    EXPECT_EQ(Sha256Of(d + "/extracted/uploaded.bin"), Sha256Of(d + "/upload.bin"));
    for (const nlohmann::json& record : records) EXPECT_EQ(record["completed"], true) << record;

    // What -w saved reads back, on one thread, to the same messages.
    const ova::test::ProcessResult replay =
        RunProcess(kOvahost, {"-q", "--threads", "1", "-F", "jsonl", d + "/saved.pcap"});
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out, messageText);

    // An ovahost whose reader has gone away: its first record fails to be
    // written while nothing more is captured, and it ends by itself.
    Background piped("/bin/sh", {"-c", kOvahost + " -i lo --threads 4 -l -F jsonl | true"},
                     d + "/piped.out", d + "/piped.err", d);
    ASSERT_TRUE(WaitFor([&d] {
        return ReadWholeFile(d + "/piped.err").find("capturing on 'lo'") != std::string::npos;
    })) << ReadWholeFile(d + "/piped.err");
    // The server's greeting, on a connection of its own.
    ASSERT_TRUE(Accepts(21));
    EXPECT_EQ(piped.Wait(), 0) << ReadWholeFile(d + "/piped.err");
    server.Signal(SIGTERM);
    server.Wait();
}

// Without the right to capture: one line that says so, and exit status 1.
TEST(LiveCaptureTest, AUserWithoutTheRightToCaptureGetsOneLine) {
    std::vector<std::string> args = {"-i", "lo"};
    std::string program = kOvahost;
    if (::geteuid() == 0) {
        // Root always may; the check runs as nobody, with no capabilities.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux) as root";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", kOvahost});
        program = "/usr/bin/setpriv";
    }
    const ova::test::ProcessResult run = RunProcess(program, args);
    if (run.status == 127 || run.err.find("capturing on") != std::string::npos) {
        GTEST_SKIP() << "this user may capture, or nobody cannot run ovahost here: " << run.err;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ovahost: no permission to capture on 'lo' (run as root, or give ovahost the "
              "CAP_NET_RAW and CAP_NET_ADMIN capabilities)\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
