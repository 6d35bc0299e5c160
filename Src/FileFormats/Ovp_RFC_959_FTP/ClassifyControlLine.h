// Classifies one FTP control line (a command or a reply) into its FtpEvent
// and writes the event and its facts into the message's attribute set.
#pragma once

#include <cstdint>

#include "OvaHostInterfaces.h"

// Values of ATTR_ID_FTP_EVENT. Fixed codes of the attribute; 0 is not one.
enum FtpEvent : std::int32_t {
    FtpEventRetr = 1,
    FtpEventPasv = 2,
    FtpEventPort = 3,
    FtpEventReply227 = 4,
    FtpEventReply226 = 5,
    FtpEventCwd = 6,
    FtpEventQuit = 7,
    FtpEventType = 8,
    FtpEventUser = 9,
    FtpEventPass = 10,
    FtpEventDele = 11,
    FtpEventRmd = 12,
    FtpEventNlst = 13,
    FtpEventHelp = 14,
    FtpEventStor = 15,
    FtpEventMkd = 16,
    FtpEventPwd = 17,
    FtpEventReply200 = 18,
    FtpEventNoop = 19,
    FtpEventSize = 20,
    FtpEventReply150 = 21,
    FtpEventReply220 = 22,
    FtpEventReply331 = 23,
    FtpEventReply230 = 24,
    FtpEventReply250 = 25,
    FtpEventReply257 = 26,
    FtpEventList = 27,
    FtpEventReply550 = 28,
};

// Value of ATTR_ID_INTERNET_PROT_INDICATION, written for every message.
inline constexpr std::int32_t kFtpProtocolIndication = 2;

// `text[0, length)` need not end with a NUL and may hold the line end.
// Writes the protocol indication, then at most the event's facts and the
// event itself. Always true: what the line does not hold is not written.
bool ClassifyControlLine(const char* text, std::int32_t length, IOvaAttributeSet* attributes,
                         std::uint32_t destinationAddress);
