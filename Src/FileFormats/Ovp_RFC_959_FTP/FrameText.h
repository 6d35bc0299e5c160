// The printable rendering of an FTP layer for the host's detail view.
#pragma once

#include <cstdint>
#include <string>

// The line the detail view shows above every frame (27 characters).
inline constexpr char kFrameHeaderText[] = "\n*** Application Frame ***\n";

// The bytes kept besides letters and digits: the blank, the 32 ASCII
// punctuation characters and 0xA3 (the pound sign of Windows-1252).
inline constexpr char kFramePunctuation[] =
    " ./\\:;*[]{}()<>!\""
    "\xA3"
    "$%^&-+_=|,`'?#~@";
static_assert(sizeof kFramePunctuation == 34 + 1);

// The rendered text of the byte kept in place of every other byte.
inline constexpr char kFrameReplacement = '.';

// True when `ch` is one of the characters of the NUL-terminated `set`. The
// terminator is no member: 0x00 is in no set.
bool IsCharInSet(char ch, const char* set);

// Replaces `out` with one character per byte of data[0, count): the byte
// itself when it is a letter, a digit or in kFramePunctuation, else '.'.
// So CR and LF become '.', and the text is one line. count <= 0: empty.
void MakePrintable(const char* data, std::int32_t count, std::string& out);
