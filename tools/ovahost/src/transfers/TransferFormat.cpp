#include "transfers/TransferFormat.h"

#include <charconv>
#include <cstdio>

namespace ovahost {
namespace {

std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// RFC 5952 text: lower case, the longest run of two or more zero groups as "::".
std::string Ipv6Text(const IpAddress& a) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned{a.bytes[2 * i]} << 8) | a.bytes[2 * i + 1];
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            i += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        out += Hex16(groups[i]);
    }
    return out;
}

// Each byte becomes the code point of the same value, written as UTF-8.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c >= 0x80) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// File names in the table: printable bytes as they are, others as \xNN.
std::string Printable(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// At least one blank after the text, even when it is wider than its column.
std::string Pad(std::string text, std::size_t width) {
    text.append(text.size() < width ? width - text.size() : 1, ' ');
    return text;
}

// The same for the column that began at `start` of `row`.
void PadColumn(std::string& row, std::size_t start, std::size_t width) {
    const std::size_t used = row.size() - start;
    row.append(used < width ? width - used : 1, ' ');
}

void AppendColumn(std::string& row, std::string_view text, std::size_t width) {
    const std::size_t start = row.size();
    row += text;
    PadColumn(row, start, width);
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void AppendEndpointText(std::string& out, const Endpoint& endpoint) {
    if (endpoint.address.v6) {
        out += '[';
        out += Ipv6Text(endpoint.address);
        out += ']';
    } else {
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != 0) out += '.';
            AppendDecimal(out, endpoint.address.bytes[i]);
        }
    }
    out += ':';
    AppendDecimal(out, endpoint.port);
}

// "10.0.0.1:40000 > 10.0.0.2:21"
void AppendConnectionColumn(std::string& row, const Endpoint& client, const Endpoint& server,
                            std::size_t width) {
    const std::size_t start = row.size();
    AppendEndpointText(row, client);
    row += " > ";
    AppendEndpointText(row, server);
    PadColumn(row, start, width);
}

}  // namespace

std::string TransferJsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

std::string TransferEndpointText(const Endpoint& endpoint) {
    std::string text;
    AppendEndpointText(text, endpoint);
    return text;
}

std::string_view TransferModeName(TransferMode mode) {
    switch (mode) {
        case TransferMode::kActive: return "active";
        case TransferMode::kPassive: return "passive";
        case TransferMode::kUnknown: break;
    }
    return "-";
}

std::string_view TransferMatchName(TransferMatch match) {
    switch (match) {
        case TransferMatch::kPortSessionId: return "port-session-id";
        case TransferMatch::kPortEndpoint: return "port-endpoint";
        case TransferMatch::kPassiveEndpoint: return "passive-endpoint";
        case TransferMatch::kAnnouncedPort: return "announced-port";
        case TransferMatch::kNextConnection: return "next-connection";
        case TransferMatch::kNone: break;
    }
    return "-";
}

std::string TransferTableHeader(bool extractColumns) {
    return Pad("#", 4) + Pad("CONTROL", 48) + Pad("DATA", 48) + Pad("MODE", 8) +
           Pad("MATCHED", 17) + Pad("CMD", 5) + Pad("ANNOUNCED", 10) + Pad("SEEN", 10) +
           Pad("226", 4) + Pad("AGREE", 6) +
           (extractColumns ? Pad("SIZE", 12) + Pad("MISSING", 10) + Pad("SHA256", 66) +
                                 Pad("EXTRACTED", 24)
                           : std::string()) +
           "FILE";
}

namespace {

// 39  0  8651e8...a408  "report.txt": the extracted file; "incomplete" in
// place of the digest when it could not be written to its end.
std::string ExtractColumns(const TransferRecord& r) {
    if (!r.extracted) return Pad("-", 12) + Pad("-", 10) + Pad("-", 66) + Pad("-", 24);
    const ExtractedFile& f = *r.extracted;
    return Pad(std::to_string(f.size), 12) + Pad(std::to_string(f.missing), 10) +
           Pad(f.incomplete ? "incomplete" : f.sha256, 66) +
           Pad(f.path.empty() ? std::string("-") : Printable(f.path), 24);
}

}  // namespace

// Written column by column into one string: a row per transfer of a large
// capture made its share of the run's allocations.
std::string TransferTableRow(const TransferRecord& r, bool extractColumns) {
    std::string row;
    row.reserve(256);
    std::size_t start = row.size();
    AppendDecimal(row, r.number);
    PadColumn(row, start, 4);
    AppendConnectionColumn(row, r.controlClient, r.controlServer, 48);
    if (r.hasData) {
        AppendConnectionColumn(row, r.dataClient, r.dataServer, 48);
    } else {
        AppendColumn(row, "-", 48);
    }
    AppendColumn(row, TransferModeName(r.mode), 8);
    AppendColumn(row, TransferMatchName(r.match), 17);
    AppendColumn(row, r.command, 5);
    if (r.announced) {
        start = row.size();
        AppendDecimal(row, *r.announced);
        PadColumn(row, start, 10);
    } else {
        AppendColumn(row, "-", 10);
    }
    start = row.size();
    AppendDecimal(row, r.seen);
    PadColumn(row, start, 10);
    AppendColumn(row, r.completed ? "yes" : "no", 4);
    const std::optional<bool> agree = r.Agree();
    AppendColumn(row, agree ? (*agree ? "yes" : "no") : "-", 6);
    if (extractColumns) row += ExtractColumns(r);
    row += r.fileName.empty() ? std::string("-") : Printable(r.fileName);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

std::string TransferJson(const TransferRecord& r, bool extractColumns) {
    std::string out = "{\"transfer\":" + std::to_string(r.number);
    out += ",\"frame\":" + std::to_string(r.commandMeta.frame);
    out += ",\"control\":{\"client\":";
    AppendJsonString(out, TransferEndpointText(r.controlClient));
    out += ",\"server\":";
    AppendJsonString(out, TransferEndpointText(r.controlServer));
    out += "},\"data\":";
    if (r.hasData) {
        out += "{\"client\":";
        AppendJsonString(out, TransferEndpointText(r.dataClient));
        out += ",\"server\":";
        AppendJsonString(out, TransferEndpointText(r.dataServer));
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"mode\":";
    if (r.mode == TransferMode::kUnknown) {
        out += "null";
    } else {
        AppendJsonString(out, TransferModeName(r.mode));
    }
    out += ",\"matched\":";
    if (r.match == TransferMatch::kNone) {
        out += "null";
    } else {
        AppendJsonString(out, TransferMatchName(r.match));
    }
    out += ",\"command\":";
    AppendJsonString(out, r.command);
    out += ",\"filename\":";
    if (r.fileName.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, r.fileName);
    }
    out += ",\"announced\":" + (r.announced ? std::to_string(*r.announced) : std::string("null"));
    out += ",\"seen\":" + std::to_string(r.seen);
    out += ",\"missing\":" + std::to_string(r.missing);
    out += ",\"reply\":" + (r.finalReply != 0 ? std::to_string(r.finalReply) : std::string("null"));
    out += std::string(",\"completed\":") + (r.completed ? "true" : "false");
    const std::optional<bool> agree = r.Agree();
    out += ",\"agree\":" + std::string(agree ? (*agree ? "true" : "false") : "null");
    if (extractColumns && r.extracted) {
        // "extracted":{"path":"report.txt","size":39,"missing":0,"sha256":"8651...","incomplete":false}
        const ExtractedFile& f = *r.extracted;
        out += ",\"extracted\":{\"path\":";
        if (f.path.empty()) {
            out += "null";
        } else {
            AppendJsonString(out, f.path);
        }
        out += ",\"size\":" + std::to_string(f.size);
        out += ",\"missing\":" + std::to_string(f.missing);
        out += ",\"sha256\":";
        if (f.sha256.empty()) {
            out += "null";
        } else {
            AppendJsonString(out, f.sha256);
        }
        out += std::string(",\"incomplete\":") + (f.incomplete ? "true" : "false") + "}";
    } else if (extractColumns) {
        out += ",\"extracted\":null";
    }
    out += "}";
    return out;
}

}  // namespace ovahost
