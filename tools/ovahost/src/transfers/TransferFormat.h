// The transfer records as a text table and as JSON lines.
#pragma once

#include <string>
#include <string_view>

#include "TransferTracker.h"

namespace ovahost {

// "192.168.0.1:21", "[2001:db8::1]:21"
std::string TransferEndpointText(const Endpoint& endpoint);
std::string_view TransferModeName(TransferMode mode);    // "active", "passive", "-"
std::string_view TransferMatchName(TransferMatch match);  // "port-session-id", ...

// The header line of the text table and one row per record. With
// `extractColumns` (--extract) each row also shows the extracted file.
std::string TransferTableHeader(bool extractColumns = false);
std::string TransferTableRow(const TransferRecord& record, bool extractColumns = false);

// A JSON string in which each byte stands for the code point of the same value.
std::string TransferJsonString(std::string_view text);

// One JSON object, without line end. Strings carry each byte as the code point
// of the same value. With `extractColumns` it holds "extracted": the file, or
// null when none was written.
std::string TransferJson(const TransferRecord& record, bool extractColumns = false);

}  // namespace ovahost
