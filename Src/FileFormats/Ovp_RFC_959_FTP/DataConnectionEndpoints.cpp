#include "DataConnectionEndpoints.h"

#include "ControlText.h"
#include "FtpAttributes.h"
#include "OvdIP_Common.h"
#include "OvdSharedCommon.h"

namespace {

struct EndpointRoles {
    bool skipReplyCode;                          // a reply's code holds digits of its own
    const std::atomic<std::int32_t>* namedAddr;  // the end the line names
    const std::atomic<std::int32_t>* namedPort;
    const std::atomic<std::int32_t>* otherAddr;  // the message's destination
    bool writeSessionId;                         // PORT announces the data connection's id
};

constexpr std::int32_t kAddressBytes = 4;

void SetUInt32(IOvaAttributeSet* attributes, const std::atomic<std::int32_t>& id,
               std::uint32_t value) {
    attributes->SetUInt32(IdOf(id), value, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
}

// h1,h2,h3,h4,p1,p2 from the first digit of the line on.
bool ParseEndpoint(const char* cursor, std::int32_t remaining, IOvaAttributeSet* attributes,
                   const EndpointRoles& roles, std::uint32_t destinationAddress) {
    if (roles.skipReplyCode) SeekCharAfterWhite(&cursor, remaining);
    if (!SeekNumeric(&cursor, remaining)) return false;

    char token[kTokenBufferSize];
    std::int32_t tokenLength = 0;
    // The cursor stands on a digit, so the token is never empty.
    CopySeparatedStr(&cursor, remaining, token, kTokenBufferSize, tokenLength,
                     /*toLineEnd=*/false, /*advance=*/false);
    const char* inner = token;
    std::int32_t innerRemaining = tokenLength;

    // Bytes not reached when the token runs out stay 0.
    std::uint32_t address = 0;
    for (std::int32_t byte = 0; byte < kAddressBytes; ++byte) {
        if (innerRemaining <= 0) break;
        const auto number = static_cast<std::uint32_t>(BoundedAtoi(inner, innerRemaining));
        address |= (number & 0xFFu) << (8 * (kAddressBytes - 1 - byte));
        if (!SeekCharAfter(&inner, innerRemaining, ',')) return false;
    }
    SetUInt32(attributes, *roles.namedAddr, address);

    if (innerRemaining <= 0) return false;
    const auto p1 = static_cast<std::uint32_t>(BoundedAtoi(inner, innerRemaining));
    if (!SeekCharAfter(&inner, innerRemaining, ',')) return false;
    const auto p2 = static_cast<std::uint32_t>(BoundedAtoi(inner, innerRemaining));
    // p2 is not reduced to 8 bits: "1,300" gives 0x12C, as servers' own
    // parsers of this form do.
    const auto port = static_cast<std::uint16_t>(((p1 & 0xFFu) << 8) | p2);
    attributes->SetUInt16(IdOf(*roles.namedPort), port, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);

    if (roles.writeSessionId) {
        const std::int64_t sessionId =
            OvdIP_GenerateSessionID(address, port, destinationAddress, kFtpDataPort);
        attributes->SetInt64(IdOf(g_idNewTaskSessionId), sessionId, kOvaAttrArg1, kOvaAttrArg2,
                             kOvaAttrArg3);
    }

    // The other end is where this message went; the host knows it.
    const OvaRetVal readBack =
        attributes->GetValue(IdOf(g_idIpDestAddress), kOvaAttrArg1, kOvaAttrArg2);
    if (readBack.status == kOvaOk)
        SetUInt32(attributes, *roles.otherAddr, ReadBackToUInt32(readBack));
    return true;
}

std::uint32_t TruncateToLow32(double value) {
    if (!OvaDoubleFitsInt64(value)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

}  // namespace

std::uint32_t ReadBackToUInt32(const OvaRetVal& record) {
    switch (record.type) {
        case OvaTypeDouble:
            return TruncateToLow32(record.value.d);
        case OvaTypeFloat:
            return TruncateToLow32(static_cast<double>(record.value.f));
        case 2:
        case 3:
        case OvaTypeInt32:
        case OvaTypeUInt32:
            return record.value.u32;
        case OvaTypeUInt16:
            return record.value.u32 & 0xFFFFu;
        case OvaTypeInt16:
            return static_cast<std::uint32_t>(
                static_cast<std::int32_t>(static_cast<std::int16_t>(record.value.u32 & 0xFFFFu)));
        case OvaTypeUInt8:
        case 10:
            return record.value.u32 & 0xFFu;
        case OvaTypeInt8:
            return static_cast<std::uint32_t>(
                static_cast<std::int32_t>(static_cast<std::int8_t>(record.value.u32 & 0xFFu)));
        default:
            return 0;
    }
}

// PORT 192,168,0,10,4,1
bool ParsePortCommand(const char* text, std::int32_t length, IOvaAttributeSet* attributes,
                      std::uint32_t destinationAddress) {
    static constexpr EndpointRoles kPortRoles{false, &g_idMobileAddr, &g_idMobilePort,
                                              &g_idServerAddr, true};
    return ParseEndpoint(text, length, attributes, kPortRoles, destinationAddress);
}

// 227 Entering Passive Mode (192,168,0,1,19,137)
// The reply code is skipped first: its digits are not the address.
bool ParsePassiveReply(const char* text, std::int32_t length, IOvaAttributeSet* attributes) {
    static constexpr EndpointRoles kPassiveRoles{true, &g_idServerAddr, &g_idServerPort,
                                                 &g_idMobileAddr, false};
    return ParseEndpoint(text, length, attributes, kPassiveRoles, 0);
}
