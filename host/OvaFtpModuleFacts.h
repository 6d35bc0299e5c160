// What a host needs to know of the FTP protocol module, stated once: the
// attribute names it asks the host to resolve, the codes and words of its FTP
// event, the value of its protocol indication, the FTP ports and its log
// category. The module, ovahost and the tests all include this header.
#pragma once

#include <cstdint>
#include <string_view>

// The attributes the module asks the site for, by name.
inline constexpr char kAttrFtpEvent[] = "ATTR_ID_FTP_EVENT";
inline constexpr char kAttrInternetProtIndication[] = "ATTR_ID_INTERNET_PROT_INDICATION";
inline constexpr char kAttrFtpFileName[] = "ATTR_ID_OVELA_Task_FTP_File_Name";
inline constexpr char kAttrFtpContentLength[] = "ATTR_ID_FTP_Indicated_Content_Length";
inline constexpr char kAttrMobileAddr[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR";
inline constexpr char kAttrMobilePort[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT";
inline constexpr char kAttrServerAddr[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR";
inline constexpr char kAttrServerPort[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT";
inline constexpr char kAttrNewTaskSessionId[] = "ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID";
// Resolved like the others; the module never writes a value to it.
inline constexpr char kAttrPasvTaskSessionId[] = "ATTR_ID_GPRS_FTP_PASV_TASK_SESSION_ID";
// Read back from the attribute set (the message's destination), never written.
inline constexpr char kAttrIpDestAddress[] = "ATTR_ID_GPRS_IP_DEST_ADDRESS";

// Every name above, each once.
inline constexpr std::string_view kFtpModuleAttributes[] = {
    kAttrFtpEvent,         kAttrInternetProtIndication,
    kAttrFtpFileName,      kAttrFtpContentLength,
    kAttrMobileAddr,       kAttrMobilePort,
    kAttrServerAddr,       kAttrServerPort,
    kAttrNewTaskSessionId, kAttrPasvTaskSessionId,
    kAttrIpDestAddress,
};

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
inline constexpr std::int32_t kFtpEventCount = 28;

// The command word or reply code that each event stands for, by code - 1.
inline constexpr std::string_view kFtpEventWords[kFtpEventCount] = {
    "RETR", "PASV", "PORT", "227",  "226",  "CWD", "QUIT", "TYPE", "USER", "PASS",
    "DELE", "RMD",  "NLST", "HELP", "STOR", "MKD", "PWD",  "200",  "NOOP", "SIZE",
    "150",  "220",  "331",  "230",  "250",  "257", "LIST", "550",
};

// 1 -> "RETR", 4 -> "227"; an empty view for a number that is no event code.
constexpr std::string_view FtpEventWord(std::int64_t code) {
    return code >= 1 && code <= kFtpEventCount ? kFtpEventWords[code - 1] : std::string_view();
}

// Value of ATTR_ID_INTERNET_PROT_INDICATION, written for every message.
inline constexpr std::int32_t kFtpProtocolIndication = 2;

// RFC 959: the server's end of an active-mode data connection, and the
// control connection's well-known port.
inline constexpr std::uint16_t kFtpDataPort = 20;
inline constexpr std::uint16_t kFtpControlPort = 21;

// The module's category of the host's logging service.
inline constexpr char kFtpModuleLogCategory[] = "ovela.fileformats.ovp_rfc_959_ftp";
