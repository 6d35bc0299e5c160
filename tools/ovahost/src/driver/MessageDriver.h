// Runs the decoder over one message as the host's FTP layer: the IP layer's
// attribute and layer description first, then Decode, then (on request)
// Display. The record gains what came out and goes on to the next consumer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "IOvaProtocolDecoder.h"
#include "OvaFtpModuleFacts.h"
#include "driver/MessageRecord.h"
#include "hostobjects/AttributeSet.h"
#include "hostobjects/DecoderSite.h"
#include "hostobjects/DisplaySink.h"

// The host's per-layer object, handed to Decode and Display as their fourth
// argument. Modules only test it for null.
struct OvaLayerContext {
    const ovahost::MessageRecord* message = nullptr;
};

namespace ovahost {

inline constexpr const char* kDestAddressAttribute = kAttrIpDestAddress;

class MessageDriver final : public IMessageConsumer {
public:
    // `decoder` must have been initialised with `site`.
    MessageDriver(IOvaProtocolDecoder& decoder, DecoderSite& site, IMessageConsumer& next,
                  bool display);

    // The stream stage's record: decoded, filled and handed on.
    void OnMessage(const MessageRecord& message) override;
    void OnConnectionClosed(const ConnectionInfo& info) override { next_.OnConnectionClosed(info); }
    void OnResync(const ResyncRecord& resync) override { next_.OnResync(resync); }

    std::uint64_t Messages() const { return messages_; }
    std::uint64_t DecodeFailures() const { return failures_; }

private:
    // The site's name of `id` (it stays where it is for the site's lifetime),
    // or "#<id>" for a number the site never gave.
    std::string_view NameOf(std::int32_t id) {
        if (const std::string* name = site_.NameOf(id)) return *name;
        return UnnamedName(id);
    }
    std::string_view UnnamedName(std::int32_t id);

    IOvaProtocolDecoder& decoder_;
    DecoderSite& site_;
    IMessageConsumer& next_;
    bool display_;
    std::int32_t destAddressId_;
    // The host objects of one message and the record handed on, kept from
    // message to message so that their storage is reused instead of allocated anew.
    AttributeSet attributes_;
    DisplaySink displaySink_;
    MessageRecord record_;
    std::map<std::int32_t, std::string> unnamed_;  // "#<id>" of ids the site never gave
    std::uint64_t messages_ = 0;
    std::uint64_t failures_ = 0;
};

}  // namespace ovahost
