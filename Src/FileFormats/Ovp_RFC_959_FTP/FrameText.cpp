#include "FrameText.h"

#include <array>
#include <cstddef>

#include "OvaAscii.h"

namespace {

using KeptByteTable = std::array<bool, 256>;

KeptByteTable MakeKeptByteTable() {
    KeptByteTable kept{};
    for (std::size_t byte = 0; byte < kept.size(); ++byte) {
        const auto ch = static_cast<char>(byte);
        kept[byte] = OvaIsAsciiAlnum(ch) || IsCharInSet(ch, kFramePunctuation);
    }
    return kept;
}

// For each byte value, whether MakePrintable keeps it: one lookup per byte of
// the layer instead of a scan of kFramePunctuation. Filled when the module is
// loaded; nothing renders a frame before that.
const KeptByteTable kKeptByte = MakeKeptByteTable();

}  // namespace

bool IsCharInSet(char ch, const char* set) {
    if (set == nullptr || ch == '\0') return false;
    for (; *set != '\0'; ++set) {
        if (*set == ch) return true;
    }
    return false;
}

void MakePrintable(const char* data, std::int32_t count, std::string& out) {
    out.clear();
    if (data == nullptr || count <= 0) return;
    out.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const char ch = data[i];
        out[static_cast<std::size_t>(i)] =
            kKeptByte[static_cast<unsigned char>(ch)] ? ch : kFrameReplacement;
    }
}
