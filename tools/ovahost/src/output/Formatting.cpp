#include "output/Formatting.h"

#include <array>

namespace ovahost {
namespace {

// FtpEvent codes 1 to 28, by code.
constexpr std::array<std::string_view, 28> kEventWords = {
    "RETR", "PASV", "PORT", "227",  "226",  "CWD", "QUIT", "TYPE", "USER", "PASS",
    "DELE", "RMD",  "NLST", "HELP", "STOR", "MKD", "PWD",  "200",  "NOOP", "SIZE",
    "150",  "220",  "331",  "230",  "250",  "257", "LIST", "550",
};

struct LabelRow {
    std::string_view name;
    AttributeLabel label;
};
constexpr LabelRow kLabels[] = {
    {"ATTR_ID_FTP_EVENT", {"event", AttributeKind::Event}},
    {"ATTR_ID_INTERNET_PROT_INDICATION", {"proto", AttributeKind::Protocol}},
    {"ATTR_ID_OVELA_Task_FTP_File_Name", {"file", AttributeKind::Text}},
    {"ATTR_ID_FTP_Indicated_Content_Length", {"size", AttributeKind::Number}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR", {"mobile-addr", AttributeKind::Address}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT", {"mobile-port", AttributeKind::Number}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR", {"server-addr", AttributeKind::Address}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT", {"server-port", AttributeKind::Number}},
    {"ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID", {"session", AttributeKind::SessionId}},
    {"ATTR_ID_GPRS_FTP_PASV_TASK_SESSION_ID", {"pasv-session", AttributeKind::SessionId}},
    {"ATTR_ID_GPRS_IP_DEST_ADDRESS", {"dest-addr", AttributeKind::Address}},
};

// Values of the protocol indication that the module writes.
struct ProtocolRow {
    std::int64_t indication;
    std::string_view name;
};
constexpr ProtocolRow kProtocols[] = {{2, "FTP"}};

}  // namespace

std::optional<std::string_view> EventWord(std::int64_t code) {
    if (code < 1 || code > static_cast<std::int64_t>(kEventWords.size())) return std::nullopt;
    return kEventWords[static_cast<std::size_t>(code - 1)];
}

AttributeLabel LabelOf(std::string_view attributeName) {
    for (const LabelRow& row : kLabels) {
        if (row.name == attributeName) return row.label;
    }
    return {attributeName, AttributeKind::Number};
}

std::optional<std::string_view> ProtocolName(std::int64_t indication) {
    for (const ProtocolRow& row : kProtocols) {
        if (row.indication == indication) return row.name;
    }
    return std::nullopt;
}

std::optional<std::int64_t> DoubleToInt64(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!(value >= -kTwoTo63 && value < kTwoTo63)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> IntegerOf(const AttributeValue& value) {
    if (const auto* s = std::get_if<std::int64_t>(&value.value)) return *s;
    if (const auto* u = std::get_if<std::uint64_t>(&value.value)) {
        return static_cast<std::int64_t>(*u);
    }
    if (const auto* d = std::get_if<double>(&value.value)) return DoubleToInt64(*d);
    return std::nullopt;
}

}  // namespace ovahost
