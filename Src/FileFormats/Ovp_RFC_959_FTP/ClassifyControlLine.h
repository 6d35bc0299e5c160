// Classifies one FTP control line (a command or a reply) into its FtpEvent
// (OvaFtpModuleFacts.h) and writes the event and its facts into the message's
// attribute set.
#pragma once

#include <cstdint>

#include "OvaFtpModuleFacts.h"
#include "OvaHostInterfaces.h"

// `text[0, length)` need not end with a NUL and may hold the line end.
// Writes the protocol indication, then at most the event's facts and the
// event itself; what the line does not hold is not written.
void ClassifyControlLine(const char* text, std::int32_t length, IOvaAttributeSet* attributes,
                         std::uint32_t destinationAddress);
