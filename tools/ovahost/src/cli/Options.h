// The command line of ovahost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovahost {

// Zeek and ZeekJson: --commands as Zeek's ftp.log.
enum class OutputFormat { Text, Jsonl, Zeek, ZeekJson };

struct Options {
    std::vector<std::string> captures;  // "-": standard input
    std::string interface;              // -i: read this network interface instead of files
    std::string saveFile;               // -w: with -i, save every frame read into this pcap file
    std::uint32_t bufferKiB = 0;        // --buffer-size: the kernel's capture buffer for -i
    bool listInterfaces = false;
    std::string module;      // empty: the default module beside ovahost
    std::string configFile;  // empty: the module's own document
    std::string filter;
    OutputFormat format = OutputFormat::Text;
    bool display = false;
    bool showPasswords = false;
    bool segments = false;
    bool transfers = false;  // report data transfers instead of messages
    bool commands = false;   // report each command with its replies instead of messages
    bool sessions = false;   // report each control connection instead of messages
    std::vector<std::string> zeekCommands;  // logged in -F zeek besides Zeek's default ones
    std::string extractDir;  // --extract: write each transfer's bytes into files here
    bool extractListings = false;
    bool lineBuffered = false;  // -l: standard output flushed at every line end
    bool quiet = false;
    std::optional<std::uint64_t> count;  // --count: stop after this many records
    std::vector<std::uint16_t> ports;    // --port: control ports besides the document's
    std::size_t threads = 0;             // --threads: worker threads; 0: one per core
    std::optional<std::int32_t> logThreshold;
    std::string logFile;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<Options> options;  // empty on a usage error
    std::string error;               // names the option and what is wrong
};

// Reads the command line (without the program name) by the table of options
// in Options.cpp.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The text of --help, written from the same table.
const std::string& UsageText();

// The most worker threads that --threads takes.
inline constexpr std::size_t kMaxWorkerThreads = 64;

// The largest --buffer-size, in KiB (1 GiB).
inline constexpr std::uint32_t kMaxCaptureBufferKiB = 1024 * 1024;

}  // namespace ovahost
