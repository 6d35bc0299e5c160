#include "sessions/ZeekFtpLog.h"

#include <cinttypes>
#include <ctime>

#include "output/OutputStream.h"
#include "output/ValueWriter.h"

namespace ovahost {
namespace {

constexpr std::string_view kHidden = "<hidden>";
constexpr std::string_view kUnknownUser = "<unknown>";

constexpr std::string_view kFields =
    "ts\tuid\tid.orig_h\tid.orig_p\tid.resp_h\tid.resp_p\tuser\tpassword\tcommand\targ\t"
    "mime_type\tfile_size\treply_code\treply_msg\tdata_channel.passive\tdata_channel.orig_h\t"
    "data_channel.resp_h\tdata_channel.resp_p\tfuid";
constexpr std::string_view kTypes =
    "time\tstring\taddr\tport\taddr\tport\tstring\tstring\tstring\tstring\tstring\tcount\tcount\t"
    "string\tbool\taddr\taddr\tport\tstring";

// Zeek's guest_ids.
bool IsGuest(std::string_view user) {
    std::string lower;
    for (char c : user) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "anonymous" || lower == "ftp" || lower == "ftpuser" || lower == "guest";
}

// An address as Zeek renders it: dotted IPv4, RFC 5952 IPv6 without brackets.
std::string AddressText(const IpAddress& address) {
    std::string text;
    AppendAddress(text, address);
    return text;
}

// 1329327783.207785
std::string EpochText(const PacketMeta& meta) {
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 ".%06d", meta.seconds, meta.microseconds);
    return text;
}

// 2012-02-15-17-43-07, in UTC.
std::string HeaderTime(const PacketMeta& meta) {
    const std::time_t t = static_cast<std::time_t>(meta.seconds);
    std::tm tm{};
    char text[40] = "0000-00-00-00-00-00";
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &tm);
    return text;
}

std::string Base62(std::uint64_t value, std::size_t digits) {
    static constexpr char kDigits[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out(digits, '0');
    for (std::size_t i = digits; i-- > 0;) {
        out[i] = kDigits[value % 62];
        value /= 62;
    }
    return out;
}

// splitmix64: spreads consecutive numbers over the whole range.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A JSON string as Zeek's JSON writer writes it: valid UTF-8 as it is,
// control bytes as \u00XX, other bytes as the four characters \xNN.
std::string ZeekJsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escape[12];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length == 3) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        } else if (valid && length == 4) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            std::snprintf(escape, sizeof escape, "\\\\x%02x", c);
            out += escape;
            ++i;
        }
    }
    return out + "\"";
}

std::string Truncated(std::string_view text, std::size_t limit) {
    return std::string(text.substr(0, limit));
}

}  // namespace

const std::set<std::string, std::less<>>& ZeekDefaultLoggedCommands() {
    static const std::set<std::string, std::less<>> kDefault = {
        "APPE", "DELE", "RETR", "STOR", "STOU", "ACCT", "PORT", "PASV", "EPRT", "EPSV"};
    return kDefault;
}

std::string ZeekConnectionUid(std::uint64_t connection, const PacketMeta& first) {
    const std::uint64_t seed =
        Mix(connection ^ Mix(static_cast<std::uint64_t>(first.seconds) * 1000000u +
                             static_cast<std::uint64_t>(first.microseconds)));
    return "C" + Base62(seed, 11) + Base62(Mix(seed) % 56800235584ull, 6);
}

std::string ZeekFileUid(std::uint64_t transfer) {
    const std::uint64_t seed = Mix(transfer ^ 0x46494C45ull);
    return "F" + Base62(seed, 11) + Base62(Mix(seed) % 56800235584ull, 6);
}

std::string ZeekAsciiString(std::string_view value) {
    if (value.empty()) return "(empty)";
    std::string out;
    std::size_t start = 0;
    if (value == "-" || value == "(empty)") {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(value[0]));
        out += escape;
        start = 1;
    }
    for (std::size_t i = start; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One ftp.log row: each field set or not, strings as the script leaves them.
struct ZeekFtpLogWriter::Row {
    PacketMeta ts;
    std::string uid;
    Endpoint orig;
    Endpoint resp;
    std::string user;
    std::optional<std::string> password;
    std::string command;
    std::optional<std::string> arg;
    std::optional<std::string> mimeType;
    std::optional<std::uint64_t> fileSize;
    std::optional<int> replyCode;
    std::optional<std::string> replyMsg;
    std::optional<DataChannel> channel;
    std::optional<std::string> fuid;
};

ZeekFtpLogWriter::ZeekFtpLogWriter(OutputStream& out, bool json, bool showPasswords,
                                   const std::set<std::string, std::less<>>& extraCommands)
    : out_(out), json_(json), showPasswords_(showPasswords), logged_(ZeekDefaultLoggedCommands()) {
    logged_.insert(extraCommands.begin(), extraCommands.end());
}

ZeekFtpLogWriter::Row ZeekFtpLogWriter::RowOf(const CommandRecord& r) const {
    Row row;
    row.ts = r.meta;
    auto uid = uids_.find(r.connection);
    row.uid = uid != uids_.end() ? uid->second : ZeekConnectionUid(r.connection, r.meta);
    row.orig = r.client;
    row.resp = r.server;
    row.user = r.user ? Truncated(*r.user, kZeekMaxUserLength) : std::string(kUnknownUser);
    const bool hide = !showPasswords_ && !IsGuest(row.user);
    if (r.password)
        row.password = hide ? std::string(kHidden) : Truncated(*r.password, kZeekMaxPasswordLength);
    row.command = r.verb;
    std::string arg = !r.url.empty() ? r.url : r.argument;
    arg = Truncated(arg, kZeekMaxArgLength);
    if (r.verb == "PASS" && hide) arg = kHidden;
    if (!arg.empty()) row.arg = arg;
    row.mimeType = r.mimeType;
    row.fileSize = r.fileSize;
    // The last reply that had a code: the final one, or an intermediate one
    // when no final reply came.
    for (const ReplyRecord& reply : r.replies) {
        if (reply.code == 0) continue;
        row.replyCode = reply.code;
        row.replyMsg = Truncated(reply.text, kZeekMaxReplyLength);
    }
    if (r.channelSetUp) row.channel = r.channel;
    if (r.transfer && r.transfer->hasData) row.fuid = ZeekFileUid(r.transfer->number);
    return row;
}

void ZeekFtpLogWriter::OnCommand(const CommandRecord& record) {
    if (uids_.find(record.connection) == uids_.end()) {
        uids_.emplace(record.connection, ZeekConnectionUid(record.connection, record.meta));
    }
    if (!logged_.contains(record.verb)) return;
    const Row row = RowOf(record);
    if (row.ts.seconds > latest_.seconds ||
        (row.ts.seconds == latest_.seconds && row.ts.microseconds > latest_.microseconds)) {
        latest_ = row.ts;
    }
    if (json_) {
        WriteJson(row);
    } else {
        WriteAscii(row);
    }
}

void ZeekFtpLogWriter::OnSession(const SessionRecord& record) {
    if (record.last.seconds > latest_.seconds ||
        (record.last.seconds == latest_.seconds &&
         record.last.microseconds > latest_.microseconds)) {
        latest_ = record.last;
    }
    uids_.erase(record.connection);
}

void ZeekFtpLogWriter::WriteAscii(const Row& row) {
    if (!headerWritten_) {
        std::string header =
            "#separator \\x09\n#set_separator\t,\n#empty_field\t(empty)\n#unset_field\t-\n"
            "#path\tftp\n#open\t" +
            HeaderTime(row.ts) + "\n#fields\t" + std::string(kFields) + "\n#types\t" +
            std::string(kTypes) + "\n";
        out_.Write(header);
        headerWritten_ = true;
    }
    const auto text = [](const std::optional<std::string>& v) {
        return v ? ZeekAsciiString(*v) : std::string("-");
    };
    std::string line = EpochText(row.ts);
    line += '\t' + row.uid;
    line += '\t' + AddressText(row.orig.address) + '\t' + std::to_string(row.orig.port);
    line += '\t' + AddressText(row.resp.address) + '\t' + std::to_string(row.resp.port);
    line += '\t' + ZeekAsciiString(row.user);
    line += '\t' + text(row.password);
    line += '\t' + ZeekAsciiString(row.command);
    line += '\t' + text(row.arg);
    line += '\t' + text(row.mimeType);
    line += '\t' + (row.fileSize ? std::to_string(*row.fileSize) : std::string("-"));
    line += '\t' + (row.replyCode ? std::to_string(*row.replyCode) : std::string("-"));
    line += '\t' + text(row.replyMsg);
    if (row.channel) {
        line += std::string("\t") + (row.channel->passive ? "T" : "F");
        line += '\t' + AddressText(row.channel->origHost);
        line += '\t' + AddressText(row.channel->resp.address);
        line += '\t' + std::to_string(row.channel->resp.port);
    } else {
        line += "\t-\t-\t-\t-";
    }
    line += '\t' + text(row.fuid);
    line += '\n';
    out_.WriteRecord(line);
}

void ZeekFtpLogWriter::WriteJson(const Row& row) {
    std::string line = "{\"ts\":" + EpochText(row.ts);
    line += ",\"uid\":" + ZeekJsonString(row.uid);
    line += ",\"id.orig_h\":" + ZeekJsonString(AddressText(row.orig.address));
    line += ",\"id.orig_p\":" + std::to_string(row.orig.port);
    line += ",\"id.resp_h\":" + ZeekJsonString(AddressText(row.resp.address));
    line += ",\"id.resp_p\":" + std::to_string(row.resp.port);
    line += ",\"user\":" + ZeekJsonString(row.user);
    if (row.password) line += ",\"password\":" + ZeekJsonString(*row.password);
    line += ",\"command\":" + ZeekJsonString(row.command);
    if (row.arg) line += ",\"arg\":" + ZeekJsonString(*row.arg);
    if (row.mimeType) line += ",\"mime_type\":" + ZeekJsonString(*row.mimeType);
    if (row.fileSize) line += ",\"file_size\":" + std::to_string(*row.fileSize);
    if (row.replyCode) line += ",\"reply_code\":" + std::to_string(*row.replyCode);
    if (row.replyMsg) line += ",\"reply_msg\":" + ZeekJsonString(*row.replyMsg);
    if (row.channel) {
        line +=
            std::string(",\"data_channel.passive\":") + (row.channel->passive ? "true" : "false");
        line += ",\"data_channel.orig_h\":" + ZeekJsonString(AddressText(row.channel->origHost));
        line +=
            ",\"data_channel.resp_h\":" + ZeekJsonString(AddressText(row.channel->resp.address));
        line += ",\"data_channel.resp_p\":" + std::to_string(row.channel->resp.port);
    }
    if (row.fuid) line += ",\"fuid\":" + ZeekJsonString(*row.fuid);
    line += "}\n";
    out_.WriteRecord(line);
}

void ZeekFtpLogWriter::Finish() {
    if (headerWritten_ && !json_) out_.Write("#close\t" + HeaderTime(latest_) + "\n");
}

}  // namespace ovahost
