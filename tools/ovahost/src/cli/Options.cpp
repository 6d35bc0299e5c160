#include "cli/Options.h"

#include <charconv>
#include <string_view>

namespace ovahost {

const char* const kUsageText =
    "Usage: ovahost [options] [-r] CAPTURE...\n"
    "Decodes the FTP control messages of pcap and pcapng captures with a protocol module\n"
    "and prints what the decoder wrote for each message.\n"
    "\n"
    "  -r FILE                 read a capture (may be repeated; captures may also be\n"
    "                          given without -r)\n"
    "  -m, --module PATH       the protocol module (default: Ovp_RFC_959_FTP.so beside\n"
    "                          ovahost, then in ../lib/ova/modules)\n"
    "  -c, --config FILE       use this configuration document instead of the module's\n"
    "  -f, --filter EXPR       read only packets that match a BPF filter (tcpdump syntax)\n"
    "  -F, --format FORMAT     text (default) or jsonl; with --commands also zeek or\n"
    "                          zeek-json (Zeek's ftp.log)\n"
    "      --display           add the module's frame text of each message\n"
    "      --show-passwords    print PASS arguments instead of masking them\n"
    "      --segments          one message per captured TCP payload (default: one per\n"
    "                          reassembled command line or reply)\n"
    "      --transfers         report each data transfer, tied to its control dialogue,\n"
    "                          instead of the messages\n"
    "      --commands          report each FTP command with all its replies, user,\n"
    "                          directory, data channel and transfer, instead of the messages\n"
    "      --sessions          report each control connection: logins, counts, TLS,\n"
    "                          anomalies\n"
    "      --zeek-commands LIST  with -F zeek, also log these commands (comma-separated)\n"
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
            } else if (ok && text == "zeek") {
                options.format = OutputFormat::Zeek;
            } else if (ok && text == "zeek-json") {
                options.format = OutputFormat::ZeekJson;
            } else if (ok) {
                result.error = "option " + arg + ": unknown format '" + text +
                               "' (text, jsonl, zeek or zeek-json)";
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
        } else if (arg == "--commands") {
            ok = flag(options.commands);
        } else if (arg == "--sessions") {
            ok = flag(options.sessions);
        } else if (arg == "--zeek-commands") {
            ok = value(text);
            for (std::size_t at = 0; ok && at <= text.size();) {
                std::size_t comma = text.find(',', at);
                if (comma == std::string::npos) comma = text.size();
                std::string word = text.substr(at, comma - at);
                // Commands in upper case; Zeek's "<init>" and "<missing>" as they are.
                for (char& c : word) {
                    if (c >= 'a' && c <= 'z' && word[0] != '<') c = static_cast<char>(c - 'a' + 'A');
                }
                if (!word.empty()) options.zeekCommands.push_back(word);
                at = comma + 1;
            }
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
    if (!options.help && !options.version && options.captures.empty()) {
        result.error = "no capture given (ovahost -r FILE)";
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
    const bool zeek =
        options.format == OutputFormat::Zeek || options.format == OutputFormat::ZeekJson;
    if (options.commands + options.sessions + (options.transfers && options.extractDir.empty()) > 1) {
        result.error = "options --commands, --sessions and --transfers exclude each other";
        return result;
    }
    if (options.commands || options.sessions) {
        options.transfers = false;  // --extract: the files show in the commands
        if (options.segments) {
            result.error = std::string("option ") + (options.commands ? "--commands" : "--sessions") +
                           " needs reassembled messages, not --segments";
            return result;
        }
    }
    if (zeek && !options.commands) {
        result.error = "formats zeek and zeek-json need --commands";
        return result;
    }
    if (!options.zeekCommands.empty() && !zeek) {
        result.error = "option --zeek-commands needs -F zeek or zeek-json";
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
