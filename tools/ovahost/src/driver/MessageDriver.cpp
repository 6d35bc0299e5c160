#include "driver/MessageDriver.h"

#include <limits>
#include <string>
#include <variant>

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

// `v` holds `x`: written over when it holds that kind already (a text keeps
// its storage), else made anew.
template <class T>
void Store(std::variant<std::int64_t, std::uint64_t, double, std::string>& v, const T& x) {
    if (T* held = std::get_if<T>(&v)) {
        *held = x;
    } else {
        v.template emplace<T>(x);
    }
}

// `to` becomes a copy of `from`, without the variant's own copy: that goes
// through a table of copy functions out of line, for every attribute of
// every message.
void CopyValue(AttributeValue& to, const AttributeValue& from) {
    to.id = from.id;
    to.type = from.type;
    to.byHost = from.byHost;
    if (const auto* s = std::get_if<std::int64_t>(&from.value)) {
        Store(to.value, *s);
    } else if (const auto* u = std::get_if<std::uint64_t>(&from.value)) {
        Store(to.value, *u);
    } else if (const auto* d = std::get_if<double>(&from.value)) {
        Store(to.value, *d);
    } else if (const auto* text = std::get_if<std::string>(&from.value)) {
        Store(to.value, *text);
    } else {
        to.value = from.value;  // valueless
    }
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
        NamedValue& named = count < record.attributes.size() ? record.attributes[count]
                                                             : record.attributes.emplace_back();
        named.name = NameOf(value.id);
        CopyValue(named.value, value);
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
