#include "cli/Options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "OvaAscii.h"

namespace ovahost {
namespace {

template <typename Integer>
bool ParseInteger(std::string_view text, Integer& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Stores an option's value; false with `error` saying what is wrong with it
// (the parser puts the option's name in front).
using ApplyOption = bool (*)(Options& options, const std::string& value, std::string& error);

// One option of the command line: how it is written, the value it takes, its
// line in --help, and what it sets.
struct OptionSpec {
    char shortName;              // '\0': none
    std::string_view longName;   // empty: none
    std::string_view valueName;  // empty: a flag, it takes no value
    std::string_view help;       // lines joined by '\n'
    ApplyOption apply;
};

static_assert(kMaxWorkerThreads == 64, "--threads' help names the limit");

constexpr OptionSpec kOptions[] = {
    {'r', "", "FILE",
     "read a capture (may be repeated; captures may also be\ngiven without -r); - reads standard "
     "input",
     [](Options& o, const std::string& v, std::string&) {
         o.captures.push_back(v);
         return true;
     }},
    {'i', "interface", "IFACE",
     "capture live on a network interface until Ctrl-C or\nSIGTERM, then write what is open and "
     "the summary",
     [](Options& o, const std::string& v, std::string&) {
         o.interface = v;
         return true;
     }},
    {'w', "", "FILE", "with -i, also save every frame read into a pcap file",
     [](Options& o, const std::string& v, std::string&) {
         o.saveFile = v;
         return true;
     }},
    {'\0', "buffer-size", "KIB", "with -i, the kernel's capture buffer (default: 32768)",
     [](Options& o, const std::string& v, std::string& error) {
         std::int32_t kib = 0;
         if (!ParseInteger(v, kib) || kib <= 0 ||
             static_cast<std::uint32_t>(kib) > kMaxCaptureBufferKiB) {
             error = "'" + v + "' is not a size in KiB from 1 to " +
                     std::to_string(kMaxCaptureBufferKiB);
             return false;
         }
         o.bufferKiB = static_cast<std::uint32_t>(kib);
         return true;
     }},
    {'\0', "list-interfaces", "", "list the interfaces that can be captured on",
     [](Options& o, const std::string&, std::string&) { return o.listInterfaces = true; }},
    {'m', "module", "PATH",
     "the protocol module (default: Ovp_RFC_959_FTP.so beside\novahost, then in "
     "../lib/ova/modules)",
     [](Options& o, const std::string& v, std::string&) {
         o.module = v;
         return true;
     }},
    {'c', "config", "FILE", "use this configuration document instead of the module's",
     [](Options& o, const std::string& v, std::string&) {
         o.configFile = v;
         return true;
     }},
    {'f', "filter", "EXPR", "read only packets that match a BPF filter (tcpdump syntax)",
     [](Options& o, const std::string& v, std::string&) {
         o.filter = v;
         return true;
     }},
    {'F', "format", "FORMAT",
     "text (default) or jsonl; with --commands also zeek or\nzeek-json (Zeek's ftp.log)",
     [](Options& o, const std::string& v, std::string& error) {
         if (v == "text") {
             o.format = OutputFormat::Text;
         } else if (v == "jsonl") {
             o.format = OutputFormat::Jsonl;
         } else if (v == "zeek") {
             o.format = OutputFormat::Zeek;
         } else if (v == "zeek-json") {
             o.format = OutputFormat::ZeekJson;
         } else {
             error = "unknown format '" + v + "' (text, jsonl, zeek or zeek-json)";
             return false;
         }
         return true;
     }},
    {'\0', "port", "N", "decode FTP control connections on TCP port N too (may be\nrepeated)",
     [](Options& o, const std::string& v, std::string& error) {
         std::uint16_t port = 0;
         if (!ParseInteger(v, port) || port == 0) {
             error = "'" + v + "' is not a TCP port (1 to 65535)";
             return false;
         }
         o.ports.push_back(port);
         return true;
     }},
    {'\0', "display", "", "add the module's frame text of each message",
     [](Options& o, const std::string&, std::string&) { return o.display = true; }},
    {'\0', "show-passwords", "", "print PASS arguments instead of masking them",
     [](Options& o, const std::string&, std::string&) { return o.showPasswords = true; }},
    {'\0', "segments", "",
     "one message per captured TCP payload (default: one per\nreassembled command line or reply)",
     [](Options& o, const std::string&, std::string&) { return o.segments = true; }},
    {'\0', "transfers", "",
     "report each data transfer, tied to its control dialogue,\ninstead of the messages",
     [](Options& o, const std::string&, std::string&) { return o.transfers = true; }},
    {'\0', "commands", "",
     "report each FTP command with all its replies, user,\ndirectory, data channel and "
     "transfer, instead of the messages",
     [](Options& o, const std::string&, std::string&) { return o.commands = true; }},
    {'\0', "sessions", "",
     "report each control connection: logins, counts, TLS,\nanomalies, instead of the messages",
     [](Options& o, const std::string&, std::string&) { return o.sessions = true; }},
    {'\0', "zeek-commands", "LIST",
     "with -F zeek, also log these commands (comma-separated,\nas Zeek's FTP::logged_commands)",
     [](Options& o, const std::string& v, std::string&) {
         for (std::size_t at = 0; at <= v.size();) {
             std::size_t comma = v.find(',', at);
             if (comma == std::string::npos) comma = v.size();
             std::string word = v.substr(at, comma - at);
             // Commands in upper case; Zeek's "<init>" and "<missing>" as they are.
             if (!word.starts_with('<')) {
                 for (char& c : word) c = OvaAsciiUpper(c);
             }
             if (!word.empty()) o.zeekCommands.push_back(word);
             at = comma + 1;
         }
         return true;
     }},
    {'\0', "extract", "DIR",
     "write the bytes of each file transfer (RETR, STOR, APPE,\nSTOU) into a file of its own in "
     "DIR; the records show\neach file's name, size and SHA-256 (implies --transfers)",
     [](Options& o, const std::string& v, std::string& error) {
         if (v.empty()) {
             error = "needs a directory";
             return false;
         }
         o.extractDir = v;
         return true;
     }},
    {'\0', "extract-listings", "", "with --extract, also the listings (LIST, NLST, MLSD)",
     [](Options& o, const std::string&, std::string&) { return o.extractListings = true; }},
    {'\0', "log-threshold", "N", "pass the module's log lines of level N and above",
     [](Options& o, const std::string& v, std::string& error) {
         std::int32_t threshold = 0;
         if (!ParseInteger(v, threshold)) {
             error = "'" + v + "' is not a number";
             return false;
         }
         o.logThreshold = threshold;
         return true;
     }},
    {'\0', "log-file", "FILE", "append log lines to FILE instead of stderr",
     [](Options& o, const std::string& v, std::string&) {
         o.logFile = v;
         return true;
     }},
    {'\0', "count", "N", "stop after N messages (with --transfers: N transfers)",
     [](Options& o, const std::string& v, std::string& error) {
         std::uint64_t count = 0;
         if (!ParseInteger(v, count) || count == 0) {
             error = "'" + v + "' is not a positive number";
             return false;
         }
         o.count = count;
         return true;
     }},
    {'\0', "threads", "N",
     "decode on N worker threads (1 to 64), each owning the\nconnections of some "
     "host pairs; the output is that of\none thread (default: one per core, at most 64)",
     [](Options& o, const std::string& v, std::string& error) {
         std::uint64_t threads = 0;
         if (!ParseInteger(v, threads) || threads == 0 || threads > kMaxWorkerThreads) {
             error = "'" + v + "' is not a number from 1 to " + std::to_string(kMaxWorkerThreads);
             return false;
         }
         o.threads = static_cast<std::size_t>(threads);
         return true;
     }},
    {'l', "line-buffered", "",
     "write each output line as soon as it is complete (as\ntcpdump -l), for a pipe that reads "
     "a live capture",
     [](Options& o, const std::string&, std::string&) { return o.lineBuffered = true; }},
    {'q', "quiet", "", "no progress line and no summary",
     [](Options& o, const std::string&, std::string&) { return o.quiet = true; }},
    {'h', "help", "", "show this help",
     [](Options& o, const std::string&, std::string&) { return o.help = true; }},
    {'V', "version", "", "show the versions of ovahost, the module and libpcap",
     [](Options& o, const std::string&, std::string&) { return o.version = true; }},
};

constexpr std::string_view kUsageHead =
    "Usage: ovahost [options] [-r] CAPTURE...\n"
    "       ovahost [options] -i INTERFACE [-w FILE]\n"
    "Decodes the FTP control messages of pcap and pcapng captures with a protocol module\n"
    "and prints what the decoder wrote for each message.\n"
    "\n";
constexpr std::string_view kUsageTail =
    "\n"
    "Exit status: 0 success, 1 a capture, the module or the output could not be used,\n"
    "2 usage error, 130/143 stopped by SIGINT/SIGTERM. More in ovahost(1).\n";
// Where the help text of every option starts.
constexpr std::size_t kHelpColumn = 26;

// "  -m, --module PATH       the protocol module ...", continuation lines
// indented to the help column.
std::string BuildUsageText() {
    std::string text(kUsageHead);
    for (const OptionSpec& spec : kOptions) {
        std::string left = "  ";
        left += spec.shortName != '\0' ? std::string{'-', spec.shortName} : std::string("  ");
        if (!spec.longName.empty()) {
            left += spec.shortName != '\0' ? ", --" : "  --";
            left += spec.longName;
        }
        if (!spec.valueName.empty()) {
            left += ' ';
            left += spec.valueName;
        }
        left.append(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ');
        text += left;
        for (const char c : spec.help) {
            text += c;
            if (c == '\n') text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    text += kUsageTail;
    return text;
}

const OptionSpec* FindShort(char name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.shortName == name) return &spec;
    }
    return nullptr;
}

const OptionSpec* FindLong(std::string_view name) {
    for (const OptionSpec& spec : kOptions) {
        if (!spec.longName.empty() && spec.longName == name) return &spec;
    }
    return nullptr;
}

// The rules between options, once all are read. Empty when they hold.
std::string CheckCombination(Options& options) {
    if (!options.interface.empty() && !options.captures.empty()) {
        return "option -i reads an interface, not capture files";
    }
    if (!options.help && !options.version && !options.listInterfaces && options.interface.empty() &&
        options.captures.empty()) {
        return "no capture given (ovahost -r FILE, or -i INTERFACE)";
    }
    if (options.interface.empty() && !options.saveFile.empty())
        return "option -w needs -i INTERFACE";
    if (options.interface.empty() && options.bufferKiB != 0) {
        return "option --buffer-size needs -i INTERFACE";
    }
    if (std::count(options.captures.begin(), options.captures.end(), "-") > 1) {
        return "standard input (-) can be read only once";
    }
    if (options.extractListings && options.extractDir.empty()) {
        return "option --extract-listings needs --extract DIR";
    }
    if (!options.extractDir.empty() && options.segments) {
        return "option --extract needs reassembled messages, not --segments";
    }
    // The extracted files are reported in the transfer records.
    if (!options.extractDir.empty()) options.transfers = true;
    if (options.transfers && options.segments) {
        return "option --transfers needs reassembled messages, not --segments";
    }
    if (options.commands + options.sessions + (options.transfers && options.extractDir.empty()) >
        1) {
        return "options --commands, --sessions and --transfers exclude each other";
    }
    if (options.commands || options.sessions) {
        // With --extract the files show in the commands.
        options.transfers = false;
        if (options.segments) {
            return std::string("option ") + (options.commands ? "--commands" : "--sessions") +
                   " needs reassembled messages, not --segments";
        }
    }
    const bool zeek =
        options.format == OutputFormat::Zeek || options.format == OutputFormat::ZeekJson;
    if (zeek && !options.commands) return "formats zeek and zeek-json need --commands";
    if (!options.zeekCommands.empty() && !zeek) {
        return "option --zeek-commands needs -F zeek or zeek-json";
    }
    if (!options.logFile.empty() && !options.logThreshold) {
        return "option --log-file needs --log-threshold";
    }
    return {};
}

}  // namespace

const std::string& UsageText() {
    static const std::string text = BuildUsageText();
    return text;
}

// ovahost -qF jsonl --port=2121 -rfirst.pcap second.pcap - -- -odd.pcap
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    Options options;
    ParsedOptions result;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.captures.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            // --name or --name=value
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const OptionSpec* spec = FindLong(std::string_view(name).substr(2));
            if (spec == nullptr) {
                result.error = "unknown option " + name;
                return result;
            }
            std::string value;
            if (spec->valueName.empty()) {
                if (eq != std::string::npos) {
                    result.error = "option " + name + " takes no value";
                    return result;
                }
            } else if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                result.error = "option " + name + " needs a value";
                return result;
            }
            std::string error;
            if (!spec->apply(options, value, error)) {
                result.error = "option " + name + ": " + error;
                return result;
            }
            continue;
        }
        // -q, -qr FILE, -rFILE: flags may be combined, as getopt takes them;
        // the first option that takes a value takes the rest of the word, or
        // else the next word.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const std::string name = {'-', arg[k]};
            const OptionSpec* spec = FindShort(arg[k]);
            if (spec == nullptr) {
                result.error = "unknown option " + name;
                return result;
            }
            std::string value;
            const bool takesValue = !spec->valueName.empty();
            if (takesValue && k + 1 < arg.size()) {
                value = arg.substr(k + 1);
            } else if (takesValue && i + 1 < args.size()) {
                value = args[++i];
            } else if (takesValue) {
                result.error = "option " + name + " needs a value";
                return result;
            }
            std::string error;
            if (!spec->apply(options, value, error)) {
                result.error = "option " + name + ": " + error;
                return result;
            }
            if (takesValue) break;
        }
    }
    result.error = CheckCombination(options);
    if (result.error.empty()) result.options = std::move(options);
    return result;
}

}  // namespace ovahost
