// The decoder as a host drives it: created through the module's export,
// initialised through a site, then Decode and Display over arbitrary bytes
// with an arbitrary read position and layer length, and the destination
// address read back in whatever type and status the input chooses.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FakeMessageBuffer.h"
#include "FuzzTargets.h"
#include "IOvaProtocolDecoder.h"
#include "OvaDecodeInfo.h"
#include "OvaFtpModuleFacts.h"
#include "OvaHostInterfaces.h"
#include "OvaRetVal.h"
#include "OvaStatus.h"

extern "C" OvaStatus OvaProtocolModuleGetDecoder(std::int32_t reserved,
                                                 IOvaProtocolDecoder** decoder);

namespace ova_fuzz {
namespace {

constexpr std::int32_t kFirstId = 100;
// Any text a decoder writes comes from a window of the message or from a
// fixed table, so it can never be longer than this.
constexpr std::size_t kMaxWrittenText = 64 * 1024;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Numbers every name it is asked for, in the order asked.
class NumberingSite final : public IOvaDecoderSite {
public:
    OvaStatus GetAttributeId(char* name, std::int32_t* id) override {
        if (name == nullptr || id == nullptr) Fail("null argument to GetAttributeId");
        if (*id != -1) Fail("id output not preset to -1");
        if (std::strcmp(name, kAttrIpDestAddress) == 0) {
            *id = destAddressId;
        } else {
            *id = kFirstId + count_;
        }
        ++count_;
        return kOvaOk;
    }
    std::int32_t destAddressId = 99;

private:
    std::int32_t count_ = 0;
};

// Checks what it is given and keeps nothing.
class CheckingAttributeSet final : public IOvaAttributeSet {
public:
    explicit CheckingAttributeSet(const OvaRetVal& readBack) : readBack_(readBack) {}

    OvaStatus SetString(std::int32_t id, const char* text, std::int32_t a1, std::int32_t a2,
                        std::int32_t a3) override {
        Count(a1, a2, a3);
        if (text == nullptr) Fail("SetString with a null text");
        // strlen reads up to the NUL: ASan reports any text that is not
        // terminated inside its block.
        if (std::strlen(text) > kMaxWrittenText) Fail("SetString text too long");
        lastId = id;
        return kOvaOk;
    }
    OvaStatus SetInt32(std::int32_t id, std::int32_t, std::int32_t a1, std::int32_t a2,
                       std::int32_t a3) override {
        Count(a1, a2, a3);
        lastId = id;
        return kOvaOk;
    }
    OvaStatus SetUInt16(std::int32_t id, std::uint16_t, std::int32_t a1, std::int32_t a2,
                        std::int32_t a3) override {
        Count(a1, a2, a3);
        lastId = id;
        return kOvaOk;
    }
    OvaStatus SetUInt32(std::int32_t id, std::uint32_t, std::int32_t a1, std::int32_t a2,
                        std::int32_t a3) override {
        Count(a1, a2, a3);
        lastId = id;
        return kOvaOk;
    }
    OvaStatus SetInt64(std::int32_t id, std::int64_t, std::int32_t a1, std::int32_t a2,
                       std::int32_t a3) override {
        Count(a1, a2, a3);
        lastId = id;
        return kOvaOk;
    }
    OvaRetVal GetValue(std::int32_t, std::int32_t, std::int32_t) override {
        ++reads;
        return readBack_;
    }

    int writes = 0;
    int reads = 0;
    std::int32_t lastId = 0;

private:
    void Count(std::int32_t a1, std::int32_t a2, std::int32_t a3) {
        if (a1 != kOvaAttrArg1 || a2 != kOvaAttrArg2 || a3 != kOvaAttrArg3) {
            Fail("setter with trailing arguments other than 0, 0x7FFFFFFF, 0");
        }
        ++writes;
    }
    const OvaRetVal& readBack_;
};

class CheckingDisplaySink final : public IOvaDisplaySink {
public:
    OvaStatus AddText(std::int32_t, const char* text) override {
        if (text == nullptr) Fail("AddText with a null text");
        if (std::strlen(text) > kMaxWrittenText * 4) Fail("AddText text too long");
        ++texts;
        return kOvaOk;
    }
    int texts = 0;
};

std::int16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

OvaRetVal MakeReadBack(const std::uint8_t* header) {
    OvaRetVal record;
    const std::int32_t type = static_cast<std::int8_t>(header[5]);
    if (type == OvaTypeString) {
        char text[9] = {};
        std::memcpy(text, header + 7, 8);
        record.CopyStr(text);
    } else {
        std::memcpy(&record.value, header + 7, sizeof record.value);
        record.type = type;
    }
    const std::uint8_t status = header[6];
    record.status = status == 0 ? kOvaOk : status == 1 ? 6002 : static_cast<std::int32_t>(status);
    return record;
}

IOvaProtocolDecoder* TheDecoder(NumberingSite& site) {
    static IOvaProtocolDecoder* decoder = [&site] {
        IOvaProtocolDecoder* created = nullptr;
        if (OvaProtocolModuleGetDecoder(0, &created) != kOvaOk || created == nullptr) {
            Fail("the decoder export did not create a decoder");
        }
        if (created->Initialise(&site) != kOvaOk) Fail("Initialise failed");
        return created;
    }();
    return decoder;
}

}  // namespace

int FuzzDecoder(const std::uint8_t* data, std::size_t size) {
    if (size < kDecoderHeaderSize) return 0;
    static NumberingSite site;
    IOvaProtocolDecoder* decoder = TheDecoder(site);

    const std::uint8_t flags = data[0];
    const std::int32_t position = ReadLe16(data + 1);
    const std::int32_t layerLength = (flags & 1) != 0 ? ReadLe16(data + 3) : kOvaRestOfMessage;
    const OvaRetVal readBack = MakeReadBack(data);
    const std::uint8_t* message = data + kDecoderHeaderSize;
    const std::size_t messageSize = size - kDecoderHeaderSize;

    if ((flags & 2) != 0 && decoder->Initialise(&site) != kOvaOk) Fail("Initialise failed");

    // The window a correct decoder accepts: inside the message.
    const std::int32_t total = static_cast<std::int32_t>(messageSize);
    const bool inside =
        position >= 0 && position <= total &&
        (layerLength == kOvaRestOfMessage || (layerLength >= 0 && layerLength <= total - position));
    const std::int32_t end = !inside                            ? position
                             : layerLength == kOvaRestOfMessage ? total
                                                                : position + layerLength;

    OvaDecodeInfo info{};
    info.version = kOvaDecodeInfoVersion;
    info.layerLength = layerLength;
    info.destinationAddress = 0x0A000001;
    // The host's fourth pointer: any non-null object, never looked into.
    static char contextObject;
    auto* context = reinterpret_cast<OvaLayerContext*>(&contextObject);

    // The message in a heap block of exactly its size, so that ASan sees any
    // read past its end; an empty message is a host without bytes.
    const std::unique_ptr<std::uint8_t[]> exact(
        new std::uint8_t[messageSize == 0 ? 1 : messageSize]);
    if (messageSize != 0) std::memcpy(exact.get(), message, messageSize);
    const std::uint8_t* shown = messageSize == 0 ? nullptr : exact.get();

    auto display = [&] {
        ova_test::FakeMessageBuffer buffer;
        buffer.Show(shown, total, position);
        CheckingDisplaySink sink;
        const OvaStatus status = decoder->Display(&buffer, &sink, &info, context);
        if (!inside) {
            if (status != kOvaInvalidArg) Fail("Display accepted a window outside the message");
            if (sink.texts != 0 || buffer.positionSets != 0) Fail("refused Display had effects");
        } else if (status == kOvaOk && end != position && buffer.position() != end) {
            Fail("Display left the position elsewhere than the layer's end");
        }
    };

    if ((flags & 8) != 0) display();
    {
        ova_test::FakeMessageBuffer buffer;
        buffer.Show(shown, total, position);
        CheckingAttributeSet attributes(readBack);
        const OvaStatus status = decoder->Decode(&buffer, &attributes, &info, context);
        if (!inside) {
            if (status != kOvaInvalidArg) Fail("Decode accepted a window outside the message");
            if (attributes.writes != 0 || buffer.positionSets != 0) {
                Fail("refused Decode had effects");
            }
        } else {
            if (status != kOvaOk) Fail("Decode failed on a window inside the message");
            if (buffer.position() != end) Fail("Decode left the position elsewhere");
            if (attributes.writes == 0) Fail("Decode wrote no protocol indication");
        }
    }
    if ((flags & 4) != 0) display();
    return 0;
}

}  // namespace ova_fuzz
