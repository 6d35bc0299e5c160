#include "driver/MessageDriver.h"

#include <limits>

#include "hostobjects/MessageBuffer.h"

namespace ovahost {
namespace {

OvaDecodeInfo MakeDecodeInfo(const MessageRecord& message) {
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
                             IMessageConsumer& next, bool display)
    : decoder_(decoder),
      site_(site),
      next_(next),
      display_(display),
      destAddressId_(site.IdOf(kDestAddressAttribute)) {}

std::string_view MessageDriver::UnnamedName(std::int32_t id) {
    auto it = unnamed_.find(id);
    if (it == unnamed_.end()) it = unnamed_.emplace(id, "#" + std::to_string(id)).first;
    return it->second;
}

void MessageDriver::OnMessage(const MessageRecord& message) {
    // A TCP payload is far below this, but the buffer's length is 32-bit.
    if (message.bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return;
    }
    ++messages_;
    const auto length = static_cast<std::int32_t>(message.bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(message.bytes.data());

    // Read from the stream stage's record, before its copy below is written:
    // each call gets its own copy (the decoder may write to it).
    const OvaDecodeInfo decodeInfo = MakeDecodeInfo(message);

    // The stream stage's part of the record; the decoder's part keeps its storage.
    MessageRecord& record = record_;
    record.connection = message.connection;
    record.src = message.src;
    record.dst = message.dst;
    record.fromServer = message.fromServer;
    record.meta = message.meta;
    record.firstMeta = message.firstMeta;
    record.bytes = message.bytes;
    record.end = message.end;
    record.offset = message.offset;
    record.peerAcked = message.peerAcked;
    record.cookie = message.cookie;
    OvaLayerContext context{&record};

    AttributeSet& attributes = attributes_;
    attributes.Clear();
    attributes.SetHostWriting(true);
    if (!message.dst.address.v6) {
        attributes.SetUInt32(destAddressId_, message.dst.address.V4(), kOvaAttrArg1, kOvaAttrArg2,
                             kOvaAttrArg3);
    }
    attributes.SetHostWriting(false);

    {
        MessageBuffer buffer(data, length);
        OvaDecodeInfo info = decodeInfo;
        record.decodeStatus = decoder_.Decode(&buffer, &attributes, &info, &context);
    }
    if (record.decodeStatus != kOvaOk) ++failures_;
    // Written over the last message's entries, whose strings keep their storage.
    std::size_t count = 0;
    for (const AttributeValue& value : attributes.Values()) {
        if (value.byHost) continue;
        if (count < record.attributes.size()) {
            NamedValue& named = record.attributes[count];
            named.name = NameOf(value.id);
            named.value = value;
        } else {
            record.attributes.push_back({NameOf(value.id), value});
        }
        ++count;
    }
    record.attributes.resize(count);
    record.displayed = display_;
    record.displayStatus = kOvaOk;
    record.displayPieces.clear();
    if (display_) {
        MessageBuffer buffer(data, length);
        OvaDecodeInfo info = decodeInfo;
        displaySink_.Clear();
        record.displayStatus = decoder_.Display(&buffer, &displaySink_, &info, &context);
        record.displayPieces = displaySink_.Pieces();
    }
    next_.OnMessage(record);
}

}  // namespace ovahost
