// Which worker owns a packet: the one of its unordered pair of IP addresses,
// so that a control connection and every data connection between the same
// two hosts (passive or active, any ports) meet on one worker, where the
// transfer tracker links them. The same pair gives the same worker on every
// run.
#pragma once

#include <cstddef>

#include "TcpSegment.h"

namespace ovahost {

// A number below `workers` (0 when `workers` is 0 or 1), the same for (a, b)
// and (b, a).
std::size_t HostPairShard(const IpAddress& a, const IpAddress& b, std::size_t workers);

}  // namespace ovahost
