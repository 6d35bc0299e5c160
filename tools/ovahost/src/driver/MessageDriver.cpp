#include "driver/MessageDriver.h"

#include <limits>

#include "hostobjects/MessageBuffer.h"

namespace ovahost {
namespace {

OvaDecodeInfo MakeDecodeInfo(const FtpMessage& message) {
    OvaDecodeInfo info{};
    info.version = kOvaDecodeInfoVersion;
    info.layerLength = kOvaRestOfMessage;
    // The record carries IPv4 addresses only; an IPv6 message gets 0.
    if (!message.src.address.v6) info.sourceAddress = message.src.address.V4();
    if (!message.dst.address.v6) info.destinationAddress = message.dst.address.V4();
    info.sourcePort = message.src.port;
    info.destinationPort = message.dst.port;
    return info;
}

}  // namespace

MessageDriver::MessageDriver(IOvaProtocolDecoder& decoder, DecoderSite& site,
                             MessageOutput& output, bool display)
    : decoder_(decoder),
      site_(site),
      output_(output),
      display_(display),
      destAddressId_(site.IdOf(kDestAddressAttribute)) {}

std::string_view MessageDriver::NameOf(std::int32_t id) {
    if (const std::string* name = site_.NameOf(id)) return *name;
    auto it = unnamed_.find(id);
    if (it == unnamed_.end()) it = unnamed_.emplace(id, "#" + std::to_string(id)).first;
    return it->second;
}

void MessageDriver::OnMessage(const FtpMessage& message) {
    // A TCP payload is far below this, but the buffer's length is 32-bit.
    if (message.length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return;
    }
    ++messages_;
    const auto length = static_cast<std::int32_t>(message.length);
    OvaLayerContext context{&message};

    AttributeSet& attributes = attributes_;
    attributes.Clear();
    attributes.SetHostWriting(true);
    if (!message.dst.address.v6) {
        attributes.SetUInt32(destAddressId_, message.dst.address.V4(), kOvaAttrArg1, kOvaAttrArg2,
                             kOvaAttrArg3);
    }
    attributes.SetHostWriting(false);

    DecodedMessage& decoded = decoded_;
    decoded.message = &message;
    {
        MessageBuffer buffer(message.data, length);
        OvaDecodeInfo info = MakeDecodeInfo(message);
        decoded.decodeStatus = decoder_.Decode(&buffer, &attributes, &info, &context);
    }
    if (decoded.decodeStatus != kOvaOk) ++failures_;
    decoded.attributes.clear();
    for (const AttributeValue& value : attributes.Values()) {
        if (value.byHost) continue;
        decoded.attributes.push_back({NameOf(value.id), value});
    }
    decoded.displayed = display_;
    decoded.displayStatus = kOvaOk;
    decoded.displayPieces.clear();
    if (display_) {
        MessageBuffer buffer(message.data, length);
        OvaDecodeInfo info = MakeDecodeInfo(message);
        displaySink_.Clear();
        decoded.displayStatus = decoder_.Display(&buffer, &displaySink_, &info, &context);
        decoded.displayPieces = displaySink_.Pieces();
    }
    output_.Write(decoded);
}

}  // namespace ovahost
