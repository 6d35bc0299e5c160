#include "FrameText.h"

namespace {

bool IsAsciiAlnum(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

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
            IsAsciiAlnum(ch) || IsCharInSet(ch, kFramePunctuation) ? ch : kFrameReplacement;
    }
}
