// The configuration document: the export with any size, buffer and length
// pointer, and a descriptor whose texts and bindings come from the input, so
// that the escaping of XML's reserved characters meets every byte.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "ModuleDescriptor.h"
#include "OvaStatus.h"

extern "C" OvaStatus OvaProtocolModuleGetXMLConfig(char* buffer, std::int32_t size,
                                                   std::int32_t* length);

namespace ova_fuzz {
namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t U32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{Byte()} << (8 * i);
        return value;
    }
    // Bytes up to a 0xFF separator or the end, without NULs (the descriptor
    // holds C texts).
    std::string Text() {
        std::string text;
        while (at_ < size_ && data_[at_] != 0xFF) {
            if (data_[at_] != 0) text.push_back(static_cast<char>(data_[at_]));
            ++at_;
        }
        if (at_ < size_) ++at_;
        return text;
    }
    bool AtEnd() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

using GetConfig = OvaStatus (*)(char*, std::int32_t, std::int32_t*, const void*);

// One call with the size, buffer and length pointer the input chooses; the
// document it must produce is `document`.
template <typename Call>
void CheckOneCall(Reader& in, const std::string& document, Call call) {
    const auto size = static_cast<std::int32_t>(in.U32());
    const std::uint8_t mode = in.Byte();
    const bool withBuffer = (mode & 1) != 0;
    const bool withLength = (mode & 2) != 0;
    // A block of exactly the bytes the call may write: ASan sees one more.
    const std::size_t room = size <= 0 ? 0
                             : static_cast<std::size_t>(size) < document.size() + 1
                                 ? static_cast<std::size_t>(size)
                                 : document.size() + 1;
    std::unique_ptr<char[]> buffer(withBuffer ? new char[room == 0 ? 1 : room] : nullptr);
    if (buffer) std::memset(buffer.get(), 0x5A, room == 0 ? 1 : room);
    std::unique_ptr<std::int32_t> length(withLength ? new std::int32_t(-7) : nullptr);

    if (call(buffer.get(), size, length.get()) != kOvaOk) Fail("GetXMLConfig failed");

    const auto whole = static_cast<std::int32_t>(document.size());
    if (withBuffer && size > 0) {
        const std::size_t copied = room - 1;
        if (std::memcmp(buffer.get(), document.data(), copied) != 0) Fail("copy differs");
        if (buffer[copied] != '\0') Fail("copy not terminated");
        if (length && *length != whole) Fail("length after a copy");
    } else {
        if (buffer && buffer[0] != 0x5A) Fail("buffer written without room");
        if (length && *length != whole + 1) Fail("needed size");
    }
}

// Every attribute value is quoted and escaped: the document has exactly the
// markup characters its structure needs.
void CheckEscaping(const std::string& document, std::size_t bindings, std::size_t attributes) {
    std::size_t opens = 0;
    std::size_t quotes = 0;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const char c = document[i];
        if (c == '<') ++opens;
        if (c == '"') ++quotes;
        if (c == '&') {
            static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
            bool known = false;
            for (const char* entity : kEntities) {
                known = known || document.compare(i, std::strlen(entity), entity) == 0;
            }
            if (!known) Fail("bare ampersand");
        }
    }
    // <?xml version="1.0"?>, <Ovela:ProtocolDecoder, one per binding,
    // </Ovela:ProtocolDecoder
    if (opens != 3 + bindings) Fail("unescaped '<'");
    if (quotes != 2 * (attributes + 1)) Fail("unescaped '\"'");
}

}  // namespace

int FuzzConfigDocument(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);

    // The module's own document, through the export.
    std::int32_t needed = 0;
    OvaProtocolModuleGetXMLConfig(nullptr, 0, &needed);
    if (needed <= 1) Fail("no document");
    std::string document(static_cast<std::size_t>(needed), '\0');
    OvaProtocolModuleGetXMLConfig(document.data(), needed, nullptr);
    document.resize(static_cast<std::size_t>(needed - 1));
    CheckOneCall(in, document, [](char* b, std::int32_t s, std::int32_t* l) {
        return OvaProtocolModuleGetXMLConfig(b, s, l);
    });

    // A descriptor of the input's own.
    const std::string family = in.Text();
    const std::string number = in.Text();
    const std::string name = in.Text();
    const std::string vendor = in.Text();
    ModuleDescriptor descriptor(family.c_str(), number.c_str(), name.c_str(), in.U32(),
                                vendor.c_str());
    std::size_t attributes = 4;  // Name, Family, Version, Vendor
    constexpr std::size_t kMaxBindings = 16;
    while (!in.AtEnd() && descriptor.bindings.size() < kMaxBindings) {
        const std::uint32_t value = in.U32();
        const std::string host = in.Text();
        const std::string type = in.Text();
        const std::string bindingName = in.Text();
        descriptor.AddBinding(value, host.c_str(), type.c_str(), bindingName.c_str());
        attributes += bindingName.empty() ? 3 : 4;
    }
    Reader call(data, size);  // the sizes of the second call, from the start again
    const std::string own = descriptor.BuildXMLConfig(nullptr);
    CheckEscaping(own, descriptor.bindings.size(), attributes);
    CheckOneCall(call, own, [&descriptor](char* b, std::int32_t s, std::int32_t* l) {
        return descriptor.GetXMLConfig(b, s, l, nullptr);
    });
    return 0;
}

}  // namespace ova_fuzz
