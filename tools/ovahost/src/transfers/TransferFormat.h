// The transfer records as a text table and as JSON lines, every value in the
// form of output/ValueWriter.h (the message views write the same endpoints,
// times and names the same way).
#pragma once

#include <string>
#include <string_view>

#include "transfers/TransferTracker.h"

namespace ovahost {

std::string_view TransferModeName(TransferMode mode);     // "active", "passive", "-"
std::string_view TransferMatchName(TransferMatch match);  // "port-session-id", ...

// The header line of the text table and one row per record. With
// `extractColumns` (--extract) each row also shows the extracted file.
std::string TransferTableHeader(bool extractColumns = false);
std::string TransferTableRow(const TransferRecord& record, bool extractColumns = false);

// One JSON object, without line end. With `extractColumns` it holds
// "extracted": the file, or null when none was written.
std::string TransferJson(const TransferRecord& record, bool extractColumns = false);

}  // namespace ovahost
