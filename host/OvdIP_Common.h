// Session identifiers of the host platform's OvdIP_Common library.
#pragma once

#include <cstdint>

#include "OvaExport.h"

extern "C" {

// Identifier of the IP session between (address1, port1) and (address2, port2).
// Addresses are IPv4 addresses with the first dotted number in the most
// significant byte; ports are TCP/UDP ports; both come zero-extended, and only
// their low 32 and 16 bits count.
//
// - Direction-free: swapping the two endpoints gives the same identifier, so
//   packets of either direction of a connection find it.
// - Stable: a pure function of its arguments, the same on every run, build and
//   machine (no seed, no pointer, no time).
// - Well mixed: endpoint pairs that differ in any field collide only by 64-bit
//   chance.
OVD_IP_COMMON_API std::int64_t OvdIP_GenerateSessionID(std::int64_t address1, std::int64_t port1,
                                                       std::int64_t address2, std::int64_t port2);
}
