// The module-wide objects, all in this one file so that their construction
// order is the order written here (and destruction the reverse), whatever
// order the linker puts the module's files in.
#include "FtpAttributes.h"
#include "ModuleApp.h"
#include "ModuleDescriptor.h"
#include "ModuleLogger.h"

// ---- Module descriptor, then the application object (built first). ----
// The bindings stay empty until the host first asks for the configuration
// document.
ModuleDescriptor g_moduleDescriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
Ovp_RFC_959_FTPApp g_moduleApp;

// ---- Attribute registry, then its 11 registrations. ----
// Each id is initialised by its own registration, so it holds -1 from load
// until Initialise resolves it.
AttributeRegistry g_attributeRegistry;

std::atomic<std::int32_t> g_idFtpEvent{
    g_attributeRegistry.RegisterAttribute(kAttrFtpEvent, &g_idFtpEvent)};
std::atomic<std::int32_t> g_idInternetProtIndication{g_attributeRegistry.RegisterAttribute(
    kAttrInternetProtIndication, &g_idInternetProtIndication)};
std::atomic<std::int32_t> g_idFtpFileName{
    g_attributeRegistry.RegisterAttribute(kAttrFtpFileName, &g_idFtpFileName)};
std::atomic<std::int32_t> g_idFtpContentLength{
    g_attributeRegistry.RegisterAttribute(kAttrFtpContentLength, &g_idFtpContentLength)};
std::atomic<std::int32_t> g_idMobileAddr{
    g_attributeRegistry.RegisterAttribute(kAttrMobileAddr, &g_idMobileAddr)};
std::atomic<std::int32_t> g_idMobilePort{
    g_attributeRegistry.RegisterAttribute(kAttrMobilePort, &g_idMobilePort)};
std::atomic<std::int32_t> g_idServerAddr{
    g_attributeRegistry.RegisterAttribute(kAttrServerAddr, &g_idServerAddr)};
std::atomic<std::int32_t> g_idServerPort{
    g_attributeRegistry.RegisterAttribute(kAttrServerPort, &g_idServerPort)};
std::atomic<std::int32_t> g_idNewTaskSessionId{
    g_attributeRegistry.RegisterAttribute(kAttrNewTaskSessionId, &g_idNewTaskSessionId)};
std::atomic<std::int32_t> g_idPasvTaskSessionId{
    g_attributeRegistry.RegisterAttribute(kAttrPasvTaskSessionId, &g_idPasvTaskSessionId)};
std::atomic<std::int32_t> g_idIpDestAddress{
    g_attributeRegistry.RegisterAttribute(kAttrIpDestAddress, &g_idIpDestAddress)};

// ---- Module logger (built last, unconnected). ----
// It connects at the first export call and, when the module is unloaded,
// releases the service's objects before anything above it goes away.
COvuLoggerOvaLogging g_moduleLogger(kFtpModuleLogCategory, nullptr);
