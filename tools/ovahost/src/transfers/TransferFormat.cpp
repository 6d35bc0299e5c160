#include "TransferFormat.h"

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

}  // namespace

std::string TransferJsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

std::string TransferEndpointText(const Endpoint& endpoint) {
    const std::string port = std::to_string(endpoint.port);
    if (endpoint.address.v6) return "[" + Ipv6Text(endpoint.address) + "]:" + port;
    const auto& b = endpoint.address.bytes;
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]) + ":" + port;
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

std::string TransferTableRow(const TransferRecord& r, bool extractColumns) {
    const std::string control =
        TransferEndpointText(r.controlClient) + " > " + TransferEndpointText(r.controlServer);
    const std::string data =
        r.hasData ? TransferEndpointText(r.dataClient) + " > " + TransferEndpointText(r.dataServer)
                  : "-";
    const std::optional<bool> agree = r.Agree();
    std::string row = Pad(std::to_string(r.number), 4) + Pad(control, 48) + Pad(data, 48) +
                      Pad(std::string(TransferModeName(r.mode)), 8) +
                      Pad(std::string(TransferMatchName(r.match)), 17) + Pad(r.command, 5) +
                      Pad(r.announced ? std::to_string(*r.announced) : "-", 10) +
                      Pad(std::to_string(r.seen), 10) + Pad(r.completed ? "yes" : "no", 4) +
                      Pad(agree ? (*agree ? "yes" : "no") : "-", 6) +
                      (extractColumns ? ExtractColumns(r) : std::string()) +
                      (r.fileName.empty() ? std::string("-") : Printable(r.fileName));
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
