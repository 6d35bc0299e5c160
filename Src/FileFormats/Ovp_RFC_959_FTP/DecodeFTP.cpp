#include "DecodeFTP.h"

#include <new>
#include <ostream>
#include <string>

#include "ClassifyControlLine.h"
#include "FrameText.h"
#include "FtpAttributes.h"
#include "ModuleLogger.h"
#include "OvaWin32.h"
#include "OvuLogStatement.h"

namespace {

struct LayerWindow {
    std::int32_t position;
    std::int32_t length;
};

// The layer's window in the message: from the read position, layerLength
// bytes or (-1) the rest of the message. A window that does not lie inside
// the message is refused, so a host's bad record cannot make us read outside
// its buffer. Host calls: GetPosition, then GetLength.
OvaStatus ResolveLayerWindow(IOvaMessageBuffer* buffer, const OvaDecodeInfo& info,
                             LayerWindow& window) {
    const std::int32_t position = buffer->GetPosition();
    const std::int32_t total = buffer->GetLength();
    if (position < 0 || position > total) return kOvaInvalidArg;
    const std::int32_t rest = total - position;
    std::int32_t length = info.layerLength;
    if (length == kOvaRestOfMessage) {
        length = rest;
    } else if (length < 0 || length > rest) {
        return kOvaInvalidArg;
    }
    window = {position, length};
    return kOvaOk;
}

}  // namespace

OvaStatus CDecodeFTP::Initialise(IOvaDecoderSite* site) {
    if (site == nullptr) return kOvaInvalidArg;
    for (const auto& [name, id] : g_attributeRegistry.entries()) {
        // The site gets a writable copy, never the registry's own text.
        char lookupName[kAttributeNameBufferSize];
        lstrcpynA(lookupName, name.c_str(), kAttributeNameBufferSize);
        std::int32_t resolved = kOvaUnresolvedId;
        if (site->GetAttributeId(lookupName, &resolved) == kOvaOk) {
            id->store(resolved, std::memory_order_relaxed);
        }
    }
    return kOvaOk;
}

OvaStatus CDecodeFTP::Terminate() { return kOvaOk; }

OvaStatus CDecodeFTP::Decode(IOvaMessageBuffer* buffer, IOvaAttributeSet* attributes,
                             OvaDecodeInfo* info, OvaLayerContext* context) {
    if (buffer == nullptr || attributes == nullptr || info == nullptr || context == nullptr) {
        return kOvaPointer;
    }
    if (info->version != kOvaDecodeInfoVersion) return kOvaInvalidArg;
    LayerWindow window{};
    if (const OvaStatus status = ResolveLayerWindow(buffer, *info, window); status != kOvaOk) {
        return status;
    }
    const unsigned char* data = buffer->GetData();
    if (data == nullptr && window.length > 0) return kOvaInvalidArg;
    const char* start =
        data == nullptr ? nullptr : reinterpret_cast<const char*>(data) + window.position;

    ClassifyControlLine(start, window.length, attributes, info->destinationAddress);
    buffer->SetPosition(window.position + window.length);

    // A logger that lets nothing pass at this level costs no lock: the
    // statement is skipped before it starts.
    if (g_moduleLogger.MayBeEnabled(kDecodeSuccessLogLevel)) {
        try {
            // One lock around the whole statement: the logger's stream and
            // source position are shared by every thread that decodes.
            const COvuLogStatementLock statementLock;
            if (g_moduleLogger.IsEnabled(kDecodeSuccessLogLevel)) {
                *g_moduleLogger.GetStream(kDecodeSuccessLogLevel, OVU_SOURCE_FILE, __LINE__)
                    << "Decoded message layer OK" << std::endl;
            }
        } catch (...) {
            // Logging never changes what Decode returns.
        }
    }

    return kOvaOk;
}

OvaStatus CDecodeFTP::Display(IOvaMessageBuffer* buffer, IOvaDisplaySink* sink, OvaDecodeInfo* info,
                              OvaLayerContext* context) {
    if (buffer == nullptr || sink == nullptr || info == nullptr || context == nullptr) {
        return kOvaPointer;
    }
    if (info->version != kOvaDecodeInfoVersion) return kOvaInvalidArg;
    LayerWindow window{};
    if (const OvaStatus status = ResolveLayerWindow(buffer, *info, window); status != kOvaOk) {
        return status;
    }
    if (window.length == 0) return kOvaOk;

    const unsigned char* data = buffer->GetData();
    if (data == nullptr) return kOvaInvalidArg;
    // The text is rendered before anything is appended, so that a call
    // refused for want of memory appends nothing either.
    std::string text;
    try {
        MakePrintable(reinterpret_cast<const char*>(data) + window.position, window.length, text);
    } catch (const std::bad_alloc&) {
        // No exception may reach the host; the position stays before the layer.
        return kOvaOutOfMemory;
    }
    sink->AddText(kOvaDisplayStyleText, kFrameHeaderText);
    sink->AddText(kOvaDisplayStyleText, text.c_str());
    buffer->SetPosition(window.position + window.length);
    return kOvaOk;
}

IOvaProtocolDecoder* CreateDecoder() { return new (std::nothrow) CDecodeFTP(); }
