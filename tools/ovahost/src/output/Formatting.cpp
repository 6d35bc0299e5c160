#include "output/Formatting.h"

#include <iterator>

#include "OvaRetVal.h"

namespace ovahost {
namespace {

struct LabelRow {
    std::string_view name;
    AttributeLabel label;
};
constexpr LabelRow kLabels[] = {
    {kAttrFtpEvent, {"event", AttributeKind::Event}},
    {kAttrInternetProtIndication, {"proto", AttributeKind::Protocol}},
    {kAttrFtpFileName, {"file", AttributeKind::Text}},
    {kAttrFtpContentLength, {"size", AttributeKind::Number}},
    {kAttrMobileAddr, {"mobile-addr", AttributeKind::Address}},
    {kAttrMobilePort, {"mobile-port", AttributeKind::Number}},
    {kAttrServerAddr, {"server-addr", AttributeKind::Address}},
    {kAttrServerPort, {"server-port", AttributeKind::Number}},
    {kAttrNewTaskSessionId, {"session", AttributeKind::SessionId}},
    {kAttrPasvTaskSessionId, {"pasv-session", AttributeKind::SessionId}},
    {kAttrIpDestAddress, {"dest-addr", AttributeKind::Address}},
};
static_assert(std::size(kLabels) == std::size(kFtpModuleAttributes),
              "every attribute of the module has its label");

// Values of the protocol indication that the module writes.
struct ProtocolRow {
    std::int64_t indication;
    std::string_view name;
};
constexpr ProtocolRow kProtocols[] = {{kFtpProtocolIndication, "FTP"}};

}  // namespace

std::optional<std::string_view> EventWord(std::int64_t code) {
    const std::string_view word = FtpEventWord(code);
    if (word.empty()) return std::nullopt;
    return word;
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
    if (!OvaDoubleFitsInt64(value)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace ovahost
