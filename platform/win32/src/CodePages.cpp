// ANSI-to-wide conversion. The system's ANSI code page is Windows-1252: like
// Latin-1 except 0x80-0x9F, which hold the euro sign, typographic quotes and a
// few letters. The five bytes that 1252 leaves unassigned map to the C1
// control with the same value, as Windows does.
#include <cstdint>

#include "OvaWin32Subset.h"

namespace {

constexpr UINT kWindows1252 = 1252;

constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

char16_t FromWindows1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
    return static_cast<char16_t>(byte);
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR bytes, int byteCount, LPWSTR wide,
                        int wideCount) {
    if (codePage != CP_ACP && codePage != kWindows1252) return 0;
    if (bytes == nullptr || byteCount == 0 || byteCount < -1 || wideCount < 0) return 0;
    if (wideCount > 0 && wide == nullptr) return 0;

    // A single-byte code page: one code unit per byte.
    int count = byteCount;
    if (byteCount == -1) {
        count = 0;
        while (bytes[count] != '\0') ++count;
        ++count;  // the NUL is converted too
    }
    if (wideCount == 0) return count;
    if (wideCount < count) return 0;
    for (int i = 0; i < count; ++i) wide[i] = FromWindows1252(static_cast<unsigned char>(bytes[i]));
    return count;
}
}
