// The attributes the FTP decoder writes, by name, and the module-wide
// registry that ties each name to the variable holding its host-assigned id.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

inline constexpr char kAttrFtpEvent[] = "ATTR_ID_FTP_EVENT";
inline constexpr char kAttrInternetProtIndication[] = "ATTR_ID_INTERNET_PROT_INDICATION";
inline constexpr char kAttrFtpFileName[] = "ATTR_ID_OVELA_Task_FTP_File_Name";
inline constexpr char kAttrFtpContentLength[] = "ATTR_ID_FTP_Indicated_Content_Length";
inline constexpr char kAttrMobileAddr[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR";
inline constexpr char kAttrMobilePort[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT";
inline constexpr char kAttrServerAddr[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR";
inline constexpr char kAttrServerPort[] = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT";
inline constexpr char kAttrNewTaskSessionId[] = "ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID";
// Resolved like the others; no value is ever written to it.
inline constexpr char kAttrPasvTaskSessionId[] = "ATTR_ID_GPRS_FTP_PASV_TASK_SESSION_ID";
// Read back from the attribute set, never written.
inline constexpr char kAttrIpDestAddress[] = "ATTR_ID_GPRS_IP_DEST_ADDRESS";

// Name -> id variable, in ascending unsigned-byte order of the names. Filled
// during static initialisation; read by Initialise.
class AttributeRegistry {
public:
    struct ByteLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Entries = std::map<std::string, std::atomic<std::int32_t>*, ByteLess>;

    // Adds (name, id) unless the name is already held, in which case the
    // earlier entry stays. Always returns -1, the initial value of an id:
    //   std::atomic<int32_t> g_id{registry.RegisterAttribute("NAME", &g_id)};
    std::int32_t RegisterAttribute(const char* name, std::atomic<std::int32_t>* id);

    const Entries& entries() const { return entries_; }

private:
    Entries entries_;
};

// The module's registry (defined in ModuleObjects.cpp).
extern AttributeRegistry g_attributeRegistry;

// Attribute ids: -1 until Initialise resolves them. Initialise may run on one
// thread while another decodes, hence atomics; no ordering with other data
// is needed, so every access is relaxed.
extern std::atomic<std::int32_t> g_idFtpEvent;
extern std::atomic<std::int32_t> g_idInternetProtIndication;
extern std::atomic<std::int32_t> g_idFtpFileName;
extern std::atomic<std::int32_t> g_idFtpContentLength;
extern std::atomic<std::int32_t> g_idMobileAddr;
extern std::atomic<std::int32_t> g_idMobilePort;
extern std::atomic<std::int32_t> g_idServerAddr;
extern std::atomic<std::int32_t> g_idServerPort;
extern std::atomic<std::int32_t> g_idNewTaskSessionId;
extern std::atomic<std::int32_t> g_idPasvTaskSessionId;
extern std::atomic<std::int32_t> g_idIpDestAddress;

inline std::int32_t IdOf(const std::atomic<std::int32_t>& id) {
    return id.load(std::memory_order_relaxed);
}
