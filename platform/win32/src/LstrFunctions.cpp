#include "OvaWin32Subset.h"

extern "C" {

char* lstrcpynA(char* dest, const char* source, int maxLength) {
    if (dest == nullptr || maxLength <= 0) return nullptr;
    if (source == nullptr) {
        dest[0] = '\0';
        return dest;
    }
    int i = 0;
    for (; i < maxLength - 1 && source[i] != '\0'; ++i) dest[i] = source[i];
    dest[i] = '\0';
    return dest;
}
}
