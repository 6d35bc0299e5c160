// Both ends of the data connection that a PORT command or a 227 reply sets up.
#pragma once

#include <cstdint>

#include "OvaHostInterfaces.h"
#include "OvaRetVal.h"

// `text[0, length)` is the whole control line. Writes the mobile end parsed
// from the line, the session identifier, and the server address read back
// from ATTR_ID_GPRS_IP_DEST_ADDRESS. True: the PORT event is to be written.
bool ParsePortCommand(const char* text, std::int32_t length, IOvaAttributeSet* attributes,
                      std::uint32_t destinationAddress);

// As ParsePortCommand for a 227 reply: writes the server end parsed from the
// line and the mobile address read back. True: the 227 event is to be written.
bool ParsePassiveReply(const char* text, std::int32_t length, IOvaAttributeSet* attributes);

// The read-back record as a 32-bit address, by its type code. Non-numeric
// records, and floating values that are NaN, infinite or outside the 64-bit
// range, give 0.
std::uint32_t ReadBackToUInt32(const OvaRetVal& record);
