#include "transfers/TransferFormat.h"

#include "output/ValueWriter.h"

namespace ovahost {
namespace {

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

// "10.0.0.1:40000 > 10.0.0.2:21"
void AppendConnectionColumn(std::string& row, const Endpoint& client, const Endpoint& server,
                            std::size_t width) {
    const std::size_t start = row.size();
    AppendEndpoint(row, client);
    row += " > ";
    AppendEndpoint(row, server);
    PadColumn(row, start, width);
}

// 39, or 18446744073709551615+ when the reply announced more than 64 bits hold.
void AppendAnnounced(std::string& out, const TransferRecord& r) {
    AppendDecimal(out, *r.announced);
    if (r.announcedSaturated) out += '+';
}

// From the command to its final reply, or else to the last data byte.
const PacketMeta* TransferEnd(const TransferRecord& r) {
    if (r.hasFinalReply) return &r.finalReplyMeta;
    if (r.hasFirstData) return &r.lastDataMeta;
    return nullptr;
}

// Widths of the text table's columns.
constexpr std::size_t kNumberWidth = 4;
constexpr std::size_t kTimeWidth = 28;
constexpr std::size_t kConnectionWidth = 48;
constexpr std::size_t kDurationWidth = 11;

}  // namespace

std::string_view TransferModeName(TransferMode mode) {
    switch (mode) {
        case TransferMode::kActive:
            return "active";
        case TransferMode::kPassive:
            return "passive";
        case TransferMode::kUnknown:
            break;
    }
    return "-";
}

std::string_view TransferMatchName(TransferMatch match) {
    switch (match) {
        case TransferMatch::kPortSessionId:
            return "port-session-id";
        case TransferMatch::kPortEndpoint:
            return "port-endpoint";
        case TransferMatch::kPassiveEndpoint:
            return "passive-endpoint";
        case TransferMatch::kAnnouncedPort:
            return "announced-port";
        case TransferMatch::kNextConnection:
            return "next-connection";
        case TransferMatch::kNone:
            break;
    }
    return "-";
}

std::string TransferTableHeader(bool extractColumns) {
    return Pad("#", kNumberWidth) + Pad("TIME", kTimeWidth) + Pad("DURATION", kDurationWidth) +
           Pad("CONTROL", kConnectionWidth) + Pad("DATA", kConnectionWidth) + Pad("MODE", 8) +
           Pad("MATCHED", 17) + Pad("CMD", 5) + Pad("ANNOUNCED", 10) + Pad("SEEN", 10) +
           Pad("226", 4) + Pad("AGREE", 6) +
           (extractColumns
                ? Pad("SIZE", 12) + Pad("MISSING", 10) + Pad("SHA256", 66) + Pad("EXTRACTED", 24)
                : std::string()) +
           "FILE";
}

namespace {

// 39  0  8651e8...a408  "report.txt": the extracted file; "incomplete" in
// place of the digest when it could not be written to its end.
void AppendExtractColumns(std::string& row, const TransferRecord& r) {
    if (!r.extracted) {
        row += Pad("-", 12) + Pad("-", 10) + Pad("-", 66) + Pad("-", 24);
        return;
    }
    const ExtractedFile& f = *r.extracted;
    std::size_t start = row.size();
    AppendDecimal(row, f.size);
    PadColumn(row, start, 12);
    start = row.size();
    AppendDecimal(row, f.missing);
    PadColumn(row, start, 10);
    AppendColumn(row, f.incomplete ? "incomplete" : f.sha256, 66);
    start = row.size();
    if (f.path.empty()) {
        row += '-';
    } else {
        AppendTextQuoted(row, f.path);
    }
    PadColumn(row, start, 24);
}

}  // namespace

// Written column by column into one string: a row per transfer of a large
// capture made its share of the run's allocations.
std::string TransferTableRow(const TransferRecord& r, bool extractColumns) {
    std::string row;
    row.reserve(320);
    std::size_t start = row.size();
    AppendDecimal(row, r.number);
    PadColumn(row, start, kNumberWidth);
    start = row.size();
    AppendTime(row, r.commandMeta);
    PadColumn(row, start, kTimeWidth);
    start = row.size();
    if (const PacketMeta* end = TransferEnd(r)) {
        AppendDuration(row, r.commandMeta, *end);
    } else {
        row += '-';
    }
    PadColumn(row, start, kDurationWidth);
    AppendConnectionColumn(row, r.controlClient, r.controlServer, kConnectionWidth);
    if (r.hasData) {
        AppendConnectionColumn(row, r.dataClient, r.dataServer, kConnectionWidth);
    } else {
        AppendColumn(row, "-", kConnectionWidth);
    }
    AppendColumn(row, TransferModeName(r.mode), 8);
    AppendColumn(row, TransferMatchName(r.match), 17);
    AppendColumn(row, r.command, 5);
    start = row.size();
    if (r.announced) {
        AppendAnnounced(row, r);
    } else {
        row += '-';
    }
    PadColumn(row, start, 10);
    start = row.size();
    AppendDecimal(row, r.seen);
    PadColumn(row, start, 10);
    AppendColumn(row, r.completed ? "yes" : "no", 4);
    const std::optional<bool> agree = r.Agree();
    AppendColumn(row, agree ? (*agree ? "yes" : "no") : "-", 6);
    if (extractColumns) AppendExtractColumns(row, r);
    if (r.fileName.empty()) {
        row += '-';
    } else {
        AppendTextQuoted(row, r.fileName);
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

std::string TransferJson(const TransferRecord& r, bool extractColumns) {
    std::string out;
    JsonObject o(out);
    o.Number("transfer", r.number);
    o.Number("frame", r.commandMeta.frame);
    o.Time("time", r.commandMeta);
    {
        JsonObject control(o.Key("control"));
        control.Endpoint("client", r.controlClient);
        control.Endpoint("server", r.controlServer);
        control.Close();
    }
    if (r.hasData) {
        JsonObject data(o.Key("data"));
        data.Endpoint("client", r.dataClient);
        data.Endpoint("server", r.dataServer);
        data.Close();
    } else {
        o.Null("data");
    }
    if (r.mode == TransferMode::kUnknown) {
        o.Null("mode");
    } else {
        o.Text("mode", TransferModeName(r.mode));
    }
    if (r.match == TransferMatch::kNone) {
        o.Null("matched");
    } else {
        o.Text("matched", TransferMatchName(r.match));
    }
    o.Text("command", r.command);
    if (r.fileName.empty()) {
        o.Null("filename");
    } else {
        o.Text("filename", r.fileName);
    }
    if (r.announced) {
        o.Number("announced", *r.announced);
        if (r.announcedSaturated) o.Bool("announcedSaturated", true);
    } else {
        o.Null("announced");
    }
    o.Number("seen", r.seen);
    o.Number("missing", r.missing);
    if (r.finalReply != 0) {
        o.Number("reply", r.finalReply);
    } else {
        o.Null("reply");
    }
    o.Bool("completed", r.completed);
    if (const std::optional<bool> agree = r.Agree()) {
        o.Bool("agree", *agree);
    } else {
        o.Null("agree");
    }
    if (r.hasFirstData) {
        o.Time("firstData", r.firstDataMeta);
        o.Time("lastData", r.lastDataMeta);
    } else {
        o.Null("firstData");
        o.Null("lastData");
    }
    if (r.hasFinalReply) {
        o.Time("replyTime", r.finalReplyMeta);
    } else {
        o.Null("replyTime");
    }
    if (const PacketMeta* end = TransferEnd(r)) {
        o.Real("duration", DurationSeconds(r.commandMeta, *end));
    } else {
        o.Null("duration");
    }
    if (extractColumns && r.extracted) {
        // "extracted":{"path":"report.txt","size":39,"missing":0,"sha256":"8651...","incomplete":false}
        const ExtractedFile& f = *r.extracted;
        JsonObject x(o.Key("extracted"));
        if (f.path.empty()) {
            x.Null("path");
        } else {
            x.Text("path", f.path);
        }
        x.Number("size", f.size);
        x.Number("missing", f.missing);
        if (f.sha256.empty()) {
            x.Null("sha256");
        } else {
            x.Text("sha256", f.sha256);
        }
        x.Bool("incomplete", f.incomplete);
        x.Close();
    } else if (extractColumns) {
        o.Null("extracted");
    }
    o.Close();
    return out;
}

}  // namespace ovahost
