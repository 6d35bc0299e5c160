// The attributes the module asks its host for, by name, and the numbers a
// test host gives them: for tests that load the module and read its writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ova_test {

enum HostAttributeId : std::int32_t {
    kFtpEvent = 101,
    kProtIndication,
    kFileName,
    kContentLength,
    kMobileAddr,
    kMobilePort,
    kServerAddr,
    kServerPort,
    kNewTaskSessionId,
    kPasvTaskSessionId,
    kIpDestAddress,
};

// What a RecordingSite answers GetAttributeId with.
inline const std::map<std::string, std::int32_t> kHostIds = {
    {"ATTR_ID_FTP_EVENT", kFtpEvent},
    {"ATTR_ID_INTERNET_PROT_INDICATION", kProtIndication},
    {"ATTR_ID_OVELA_Task_FTP_File_Name", kFileName},
    {"ATTR_ID_FTP_Indicated_Content_Length", kContentLength},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR", kMobileAddr},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT", kMobilePort},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR", kServerAddr},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT", kServerPort},
    {"ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID", kNewTaskSessionId},
    {"ATTR_ID_GPRS_FTP_PASV_TASK_SESSION_ID", kPasvTaskSessionId},
    {"ATTR_ID_GPRS_IP_DEST_ADDRESS", kIpDestAddress},
};

}  // namespace ova_test
