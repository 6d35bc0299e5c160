#include "cli/Options.h"

#include <charconv>
#include <string_view>

namespace ovahost {

const char* const kUsageText =
    "Usage: ovahost [options] [-r] CAPTURE...\n"
    "       ovahost [options] -i INTERFACE [-w FILE]\n"
    "Decodes the FTP control messages of pcap and pcapng captures with a protocol module\n"
    "and prints what the decoder wrote for each message.\n"
    "\n"
    "  -r FILE                 read a capture (may be repeated; captures may also be\n"
    "                          given without -r)\n"
    "  -i, --interface IFACE   capture live on a network interface until Ctrl-C or\n"
    "                          SIGTERM, then write what is open and the summary\n"
    "  -w FILE                 with -i, also save every frame read into a pcap file\n"
    "      --buffer-size KIB   with -i, the kernel's capture buffer (default: 32768)\n"
    "      --list-interfaces   list the interfaces that can be captured on\n"
    "  -m, --module PATH       the protocol module (default: Ovp_RFC_959_FTP.so beside\n"
    "                          ovahost, then in ../lib/ova/modules)\n"
    "  -c, --config FILE       use this configuration document instead of the module's\n"
    "  -f, --filter EXPR       read only packets that match a BPF filter (tcpdump syntax)\n"
    "  -F, --format FORMAT     text (default) or jsonl\n"
    "      --display           add the module's frame text of each message\n"
    "      --show-passwords    print PASS arguments instead of masking them\n"
    "      --segments          one message per captured TCP payload (default: one per\n"
    "                          reassembled command line or reply)\n"
    "      --transfers         report each data transfer, tied to its control dialogue,\n"
    "                          instead of the messages\n"
    "      --extract DIR       write the bytes of each file transfer (RETR, STOR, APPE,\n"
    "                          STOU) into a file of its own in DIR; the records show\n"
    "                          each file's name, size and SHA-256 (implies --transfers)\n"
    "      --extract-listings  with --extract, also the listings (LIST, NLST, MLSD)\n"
    "      --log-threshold N   pass the module's log lines of level N and above\n"
    "      --log-file FILE     append log lines to FILE instead of stderr\n"
    "  -q, --quiet             no progress line and no summary\n"
    "  -h, --help              show this help\n"
    "  -V, --version           show the version\n"
    "\n"
    "Exit status: 0 success, 1 a capture or the module could not be used, 2 usage error.\n";

namespace {

bool ParseInt32(std::string_view text, std::int32_t& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    Options options;
    ParsedOptions result;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.captures.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        // --name=value
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        } else if (arg.size() > 2) {
            // -rFILE, as tcpdump takes it
            inlineValue = arg.substr(2);
            arg.resize(2);
        }
        const auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                result.error = "option " + arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto flag = [&](bool& out) {
            if (inlineValue) {
                result.error = "option " + arg + " takes no value";
                return false;
            }
            out = true;
            return true;
        };

        bool ok = true;
        std::string text;
        if (arg == "-r") {
            ok = value(text);
            if (ok) options.captures.push_back(text);
        } else if (arg == "-i" || arg == "--interface") {
            ok = value(options.interface);
        } else if (arg == "-w") {
            ok = value(options.saveFile);
        } else if (arg == "--buffer-size") {
            ok = value(text);
            std::int32_t kib = 0;
            if (ok && (!ParseInt32(text, kib) || kib <= 0 ||
                       static_cast<std::uint32_t>(kib) > kMaxCaptureBufferKiB)) {
                result.error = "option " + arg + ": '" + text + "' is not a size in KiB from 1 to " +
                               std::to_string(kMaxCaptureBufferKiB);
                ok = false;
            }
            if (ok) options.bufferKiB = static_cast<std::uint32_t>(kib);
        } else if (arg == "--list-interfaces") {
            ok = flag(options.listInterfaces);
        } else if (arg == "-m" || arg == "--module") {
            ok = value(options.module);
        } else if (arg == "-c" || arg == "--config") {
            ok = value(options.configFile);
        } else if (arg == "-f" || arg == "--filter") {
            ok = value(options.filter);
        } else if (arg == "-F" || arg == "--format") {
            ok = value(text);
            if (ok && text == "text") {
                options.format = OutputFormat::Text;
            } else if (ok && text == "jsonl") {
                options.format = OutputFormat::Jsonl;
            } else if (ok) {
                result.error = "option " + arg + ": unknown format '" + text +
                               "' (text or jsonl)";
                ok = false;
            }
        } else if (arg == "--display") {
            ok = flag(options.display);
        } else if (arg == "--show-passwords") {
            ok = flag(options.showPasswords);
        } else if (arg == "--segments") {
            ok = flag(options.segments);
        } else if (arg == "--transfers") {
            ok = flag(options.transfers);
        } else if (arg == "--extract") {
            ok = value(options.extractDir);
            if (ok && options.extractDir.empty()) {
                result.error = "option --extract needs a directory";
                ok = false;
            }
        } else if (arg == "--extract-listings") {
            ok = flag(options.extractListings);
        } else if (arg == "-q" || arg == "--quiet") {
            ok = flag(options.quiet);
        } else if (arg == "--log-threshold") {
            ok = value(text);
            std::int32_t threshold = 0;
            if (ok && !ParseInt32(text, threshold)) {
                result.error = "option " + arg + ": '" + text + "' is not a number";
                ok = false;
            }
            if (ok) options.logThreshold = threshold;
        } else if (arg == "--log-file") {
            ok = value(options.logFile);
        } else if (arg == "-h" || arg == "--help") {
            ok = flag(options.help);
        } else if (arg == "-V" || arg == "--version") {
            ok = flag(options.version);
        } else {
            result.error = "unknown option " + arg;
            ok = false;
        }
        if (!ok) return result;
    }
    if (!options.interface.empty() && !options.captures.empty()) {
        result.error = "option -i reads an interface, not capture files";
        return result;
    }
    if (!options.help && !options.version && !options.listInterfaces &&
        options.interface.empty() && options.captures.empty()) {
        result.error = "no capture given (ovahost -r FILE, or -i INTERFACE)";
        return result;
    }
    if (options.interface.empty() && (!options.saveFile.empty() || options.bufferKiB != 0)) {
        result.error = std::string("option ") + (options.saveFile.empty() ? "--buffer-size" : "-w") +
                       " needs -i INTERFACE";
        return result;
    }
    if (options.extractListings && options.extractDir.empty()) {
        result.error = "option --extract-listings needs --extract DIR";
        return result;
    }
    if (!options.extractDir.empty() && options.segments) {
        result.error = "option --extract needs reassembled messages, not --segments";
        return result;
    }
    // The extracted files are reported in the transfer records.
    if (!options.extractDir.empty()) options.transfers = true;
    if (options.transfers && options.segments) {
        result.error = "option --transfers needs reassembled messages, not --segments";
        return result;
    }
    if (!options.logFile.empty() && !options.logThreshold) {
        result.error = "option --log-file needs --log-threshold";
        return result;
    }
    result.options = std::move(options);
    return result;
}

}  // namespace ovahost
