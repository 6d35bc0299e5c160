#include "transfers/ControlText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "OvaAscii.h"
#include "output/ControlLine.h"
#include "transfers/TransferCommands.h"

namespace ovahost {
namespace {

// Longest address text of an EPRT (a full IPv6 address with an IPv4 tail).
constexpr std::size_t kMaxAddressText = 45;

std::string_view StripLineEnd(std::string_view text) {
    while (!text.empty() && OvaIsLineEnd(text.back())) text.remove_suffix(1);
    return text;
}

// "6446" -> 6446; empty for no digits, more than five or a value above 65535.
std::optional<std::uint16_t> PortNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (!OvaIsAsciiDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The replies each command can draw, after RFC 959 section 5.4 and RFC 2428,
// 2389 and 3659 for the extensions (the sets Zeek's FTP analyser uses). A
// transfer command's codes are split by whether its 1xx came: a data
// connection is only refused before it, and only ended after it; 421 and 425
// fit both (a server may fail to connect before it sends 150).
struct ReplySet {
    std::string_view command;
    std::array<int, 10> codes;  // unused places are 0
};

constexpr std::array<ReplySet, 35> kReplies = {{
    {"USER", {230, 331, 332, 421, 530, 500, 501}},
    {"PASS", {230, 202, 332, 421, 530, 500, 501, 503}},
    {"ACCT", {230, 202, 421, 530, 500, 501, 503}},
    {"CWD", {250, 421, 500, 501, 502, 530, 550}},
    {"CDUP", {200, 250, 421, 500, 501, 502, 530, 550}},
    {"SMNT", {202, 250, 421, 500, 501, 502, 530, 550}},
    {"REIN", {120, 220, 421, 500, 502}},
    {"QUIT", {221, 500}},
    {"PORT", {200, 421, 500, 501, 530}},
    {"PASV", {227, 421, 500, 501, 502, 530}},
    {"MODE", {200, 421, 500, 501, 502, 504, 530}},
    {"TYPE", {200, 421, 500, 501, 504, 530}},
    {"STRU", {200, 421, 500, 501, 504, 530}},
    {"ALLO", {200, 202, 421, 500, 501, 504, 530}},
    {"REST", {200, 350, 421, 500, 501, 502, 530}},
    {"RNFR", {350, 421, 450, 550, 500, 501, 502, 530}},
    {"RNTO", {250, 421, 532, 553, 500, 501, 502, 503, 530}},
    {"DELE", {250, 421, 450, 550, 500, 501, 502, 530}},
    {"RMD", {250, 421, 500, 501, 502, 530, 550}},
    {"MKD", {257, 421, 500, 501, 502, 530, 550}},
    {"PWD", {257, 421, 500, 501, 502, 550}},
    {"ABOR", {225, 226, 421, 500, 501, 502}},
    {"SYST", {215, 421, 500, 501, 502, 530}},
    {"STAT", {211, 212, 213, 421, 450, 500, 501, 502, 530}},
    {"HELP", {200, 211, 214, 421, 500, 501, 502}},
    {"SITE", {200, 202, 214, 500, 501, 502, 530}},
    {"NOOP", {200, 421, 500}},
    {"FEAT", {211, 500, 502}},
    {"OPTS", {200, 451, 501}},
    {"EPSV", {229, 500, 501}},
    {"EPRT", {200, 500, 501, 522}},
    {"SIZE", {213, 500, 501, 550}},
    {"MDTM", {213, 500, 501, 550}},
    {"MLST", {250, 500, 501, 550}},
    {"AUTH", {234, 334, 431, 500, 501, 502, 504, 534}},
}};

// The keys of kReplies' words, in its order.
constexpr std::array<std::uint64_t, kReplies.size()> kReplyKeys = [] {
    std::array<std::uint64_t, kReplies.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = WordKey(kReplies[i].command);
    return keys;
}();
static_assert(std::find(kReplyKeys.begin(), kReplyKeys.end(), 0) == kReplyKeys.end(),
              "every word of the reply table has a key");

// A transfer command's replies once its 1xx came, and before.
constexpr std::array<int, 9> kAfterPreliminary = {110, 226, 250, 421, 425, 426, 451, 551, 552};
constexpr std::array<int, 13> kBeforePreliminary = {421, 425, 450, 452, 500, 501, 502,
                                                    530, 532, 550, 551, 552, 553};

template <typename Codes>
bool Contains(const Codes& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

const DecoderValue* ControlFacts::Find(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

// RETR my file.txt\r\n      -> command "RETR", argument "my file.txt"
// 226 Transfer complete.\r\n -> reply code 226
void ControlFacts::ReadText(std::string_view bytes, bool fromServer) {
    this->fromServer = fromServer;
    text = bytes;
    offset.reset();
    peerAcked.reset();
    connection = 0;
    cookie = nullptr;
    command.clear();
    argument = {};
    replyCode = 0;
    attributes.clear();
    // The first line as ReadControlLine reads it (the host's reading of every
    // message), but only what the tracker uses: the reply code needs the
    // first four bytes, the command its first line; the rest of a long
    // multi-line reply is never scanned.
    const std::size_t size = bytes.size();
    if (fromServer) {
        // "226 Done", "226-", "226" alone: three digits and no fourth one.
        if (size >= 3 && OvaIsAsciiDigit(bytes[0]) && OvaIsAsciiDigit(bytes[1]) &&
            OvaIsAsciiDigit(bytes[2]) && (size == 3 || !OvaIsAsciiDigit(bytes[3]))) {
            const int code = (bytes[0] - '0') * 100 + (bytes[1] - '0') * 10 + (bytes[2] - '0');
            if (code >= 100 && code < 600) replyCode = code;
        }
        return;
    }
    std::size_t i = 0;
    while (i < size && !OvaIsLineEnd(bytes[i]) && !IsVerbSeparator(bytes[i])) {
        command.push_back(OvaAsciiUpper(bytes[i]));
        ++i;
    }
    while (i < size && IsVerbSeparator(bytes[i])) ++i;
    std::size_t end = i;
    while (end < size && !OvaIsLineEnd(bytes[end])) ++end;
    argument = bytes.substr(i, end - i);
}

std::optional<std::uint16_t> ExtendedPassivePort(std::string_view text) {
    // "(" d d d port d ")": the three delimiters are one character, the same
    // each time; servers are seen to put text before and after the brackets.
    for (std::size_t open = text.find('('); open != std::string_view::npos;
         open = text.find('(', open + 1)) {
        const std::string_view rest = text.substr(open + 1);
        if (rest.size() < 5) return std::nullopt;
        const char d = rest[0];
        if (d < 33 || d > 126 || OvaIsAsciiDigit(d) || rest[1] != d || rest[2] != d) continue;
        const std::size_t end = rest.find(d, 3);
        if (end == std::string_view::npos || end + 1 >= rest.size() || rest[end + 1] != ')') {
            continue;
        }
        if (auto port = PortNumber(rest.substr(3, end - 3)); port && *port != 0) return port;
    }
    return std::nullopt;
}

std::optional<Endpoint> ExtendedPortEndpoint(std::string_view argument) {
    argument = StripLineEnd(argument);
    while (!argument.empty() && argument.back() == ' ') argument.remove_suffix(1);
    if (argument.size() < 7) return std::nullopt;
    const char d = argument[0];
    if (d < 33 || d > 126 || argument.back() != d) return std::nullopt;
    // The three fields between the four delimiters.
    std::string_view fields[3];
    std::size_t at = 1;
    for (std::string_view& field : fields) {
        const std::size_t next = argument.find(d, at);
        if (next == std::string_view::npos) return std::nullopt;
        field = argument.substr(at, next - at);
        at = next + 1;
    }
    if (at != argument.size()) return std::nullopt;
    const bool v6 = fields[0] == "2";
    if (!v6 && fields[0] != "1") return std::nullopt;
    const std::optional<std::uint16_t> port = PortNumber(fields[2]);
    if (!port || *port == 0 || fields[1].empty() || fields[1].size() > kMaxAddressText) {
        return std::nullopt;
    }
    // inet_pton wants a NUL-terminated string: the field is copied into one.
    char address[kMaxAddressText + 1] = {};
    std::memcpy(address, fields[1].data(), fields[1].size());
    Endpoint endpoint;
    endpoint.port = *port;
    endpoint.address.v6 = v6;
    if (inet_pton(v6 ? AF_INET6 : AF_INET, address, endpoint.address.bytes.data()) != 1) {
        return std::nullopt;
    }
    return endpoint;
}

ReplyRule ReplyRuleOf(std::string_view command) {
    ReplyRule rule;
    const std::uint64_t key = WordKey(command);
    if (key == 0) return rule;  // no word of the tables is empty or longer than 7 bytes
    if (FindTransferCommandByKey(key) != nullptr) {
        rule.transfer = true;
        return rule;
    }
    for (std::size_t i = 0; i < kReplyKeys.size(); ++i) {
        if (kReplyKeys[i] == key) {
            rule.set = static_cast<int>(i);
            break;
        }
    }
    return rule;
}

bool ReplyFits(const ReplyRule& rule, int code, bool preliminary) {
    if (rule.transfer) {
        if (code >= 100 && code < 200) return preliminary ? code == 110 : code != 110;
        return preliminary ? Contains(kAfterPreliminary, code) : Contains(kBeforePreliminary, code);
    }
    // A syntax error can answer anything.
    if (code == 500) return true;
    if (rule.set >= 0) return Contains(kReplies[static_cast<std::size_t>(rule.set)].codes, code);
    return code >= 200;
}

bool ReplyFits(std::string_view command, int code, bool preliminary) {
    return ReplyFits(ReplyRuleOf(command), code, preliminary);
}

}  // namespace ovahost
