// Runs the decoder over one message as the host's FTP layer: the IP layer's
// attribute and layer description first, then Decode, then (on request)
// Display, and hands what came out to the output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "IOvaProtocolDecoder.h"
#include "OvaFtpModuleFacts.h"
#include "driver/MessageSink.h"
#include "hostobjects/AttributeSet.h"
#include "hostobjects/DecoderSite.h"
#include "hostobjects/DisplaySink.h"

// The host's per-layer object, handed to Decode and Display as their fourth
// argument. Modules only test it for null.
struct OvaLayerContext {
    const ovahost::FtpMessage* message = nullptr;
};

namespace ovahost {

inline constexpr const char* kDestAddressAttribute = kAttrIpDestAddress;

struct NamedValue {
    // The site's name for the id, or "#<id>" for one it never gave; either
    // lives as long as the driver.
    std::string_view name;
    AttributeValue value;
};

struct DecodedMessage {
    const FtpMessage* message = nullptr;
    OvaStatus decodeStatus = kOvaOk;
    std::vector<NamedValue> attributes;  // what the decoder wrote, in order
    bool displayed = false;
    OvaStatus displayStatus = kOvaOk;
    std::vector<std::string> displayPieces;  // the frame text, as AddText received it
};

class MessageOutput {
public:
    virtual ~MessageOutput() = default;
    virtual void Write(const DecodedMessage& decoded) = 0;
};

class MessageDriver final : public MessageSink {
public:
    // `decoder` must have been initialised with `site`.
    MessageDriver(IOvaProtocolDecoder& decoder, DecoderSite& site, MessageOutput& output,
                  bool display);

    void OnMessage(const FtpMessage& message) override;

    std::uint64_t Messages() const { return messages_; }
    std::uint64_t DecodeFailures() const { return failures_; }

private:
    std::string_view NameOf(std::int32_t id);

    IOvaProtocolDecoder& decoder_;
    DecoderSite& site_;
    MessageOutput& output_;
    bool display_;
    std::int32_t destAddressId_;
    // The host objects of one message, kept from message to message so that
    // their storage is reused instead of allocated anew.
    AttributeSet attributes_;
    DisplaySink displaySink_;
    DecodedMessage decoded_;
    std::map<std::int32_t, std::string> unnamed_;  // "#<id>" of ids the site never gave
    std::uint64_t messages_ = 0;
    std::uint64_t failures_ = 0;
};

}  // namespace ovahost
