// The FTP decoder object that the host drives through IOvaProtocolDecoder.
#pragma once

#include <cstdint>

#include "IOvaProtocolDecoder.h"

// Defaults for the reserved slots, which a decoder has no use for, and
// Release. T is the concrete decoder; it must be final, so that deleting it
// as T is exact.
template <class T>
class IOvaProtocolDecoderImpl : public IOvaProtocolDecoder {
public:
    OvaStatus Reserved3(std::int32_t, std::int32_t) override { return kOvaOk; }
    OvaStatus Reserved4(std::int32_t) override { return kOvaOk; }
    OvaStatus Reserved6(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return kOvaOk;
    }
    OvaStatus Reserved8(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return kOvaOk;
    }
    void Release() override { delete static_cast<T*>(this); }

protected:
    ~IOvaProtocolDecoderImpl() = default;
};

// Holds no state: every call stands alone. The attribute ids it writes under
// are module-wide (FtpAttributes.h) and shared by all decoders.
class CDecodeFTP final : public IOvaProtocolDecoderImpl<CDecodeFTP> {
public:
    // Resolves the id of every registered attribute name through the site.
    OvaStatus Initialise(IOvaDecoderSite* site) override;
    OvaStatus Terminate() override;
    // Classifies the layer and writes what it holds; moves past the layer.
    OvaStatus Decode(IOvaMessageBuffer* buffer, IOvaAttributeSet* attributes, OvaDecodeInfo* info,
                     OvaLayerContext* context) override;
    // Appends the header line and the layer as printable text; moves past it.
    // A refused call appends nothing and leaves the position.
    OvaStatus Display(IOvaMessageBuffer* buffer, IOvaDisplaySink* sink, OvaDecodeInfo* info,
                      OvaLayerContext* context) override;

private:
    friend class IOvaProtocolDecoderImpl<CDecodeFTP>;
    ~CDecodeFTP() = default;
};

// Bytes of the name buffer handed to the site: names up to 259 characters.
inline constexpr int kAttributeNameBufferSize = 260;

// A new decoder, or null without memory. Ended by its Release.
IOvaProtocolDecoder* CreateDecoder();
