// The TCP header, giving the segment that reassembly and the decoder see.
#pragma once

#include <optional>

#include "TcpSegment.h"
#include "packet/IpLayer.h"

namespace ovahost {

// Fills everything but `meta`. Empty when the header is short or its data
// offset points outside the segment.
std::optional<TcpSegment> ParseTcp(const IpResult& ip);
// The same into `segment`, which the packet path reuses; false as ParseTcp is empty.
bool ParseTcpInto(const IpResult& ip, TcpSegment& segment);

}  // namespace ovahost
