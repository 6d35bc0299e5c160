// Text scanning over counted windows, from the host platform's OvdSharedCommon
// library. No function reads outside the window it is given, and none assumes
// a NUL after it.
//
// A cursor is a pointer to a text pointer; `remaining` is the number of
// characters left from the cursor. White space is blank and tab; a line end
// is CR or LF.
#pragma once

#include <cstdint>

#include "OvaExport.h"

// True when the window `text[0, length)` begins with `pattern` (case
// significant). A window shorter than the pattern gives false. Only the start
// of the window is compared: "STOR report.txt" does not contain a PORT.
OVD_SHARED_COMMON_API bool Find(const char* text, const char* pattern, std::int32_t length);

// As Find, with ASCII letter case ignored: "retr a" begins with "RETR ".
OVD_SHARED_COMMON_API bool FindNoCase(const char* text, const char* pattern, std::int32_t length);

// Moves the cursor onto the next `ch` (not past it), reducing `remaining` by
// the distance moved. False, cursor unchanged, when `ch` is not in the window.
OVD_SHARED_COMMON_API bool SeekChar(const char** cursor, std::int32_t& remaining, char ch);

// Moves the cursor to the character just after the next `ch`. Succeeds also
// when that `ch` is the window's last character (remaining becomes 0).
OVD_SHARED_COMMON_API bool SeekCharAfter(const char** cursor, std::int32_t& remaining, char ch);

// Moves past the current word (up to white space, a line end or the window's
// end) and then past the blanks and tabs after it:
//   "RETR  a.txt" -> "a.txt";  "227 Entering" -> "Entering".
// True when a non-blank character follows.
OVD_SHARED_COMMON_API bool SeekCharAfterWhite(const char** cursor, std::int32_t& remaining);

// Moves onto the next decimal digit. False, cursor unchanged, without one.
OVD_SHARED_COMMON_API bool SeekNumeric(const char** cursor, std::int32_t& remaining);

// Copies the token at the cursor into `out` (at most outSize - 1 characters,
// always NUL-terminated when outSize > 0) and stores its copied length in
// `outLength`. A token ends at white space, a line end, a NUL or the window's
// end; commas do not end it: "192,168,0,1,19,137\r\n" -> "192,168,0,1,19,137".
//   toLineEnd: blanks and tabs are part of the token, which then runs to the
//              line end: "my report 2026.txt\r\n" -> "my report 2026.txt".
//   advance:   on success the cursor moves past the whole token (also the part
//              that did not fit into `out`).
// False for an empty token (nothing is written but `out[0] = 0`).
OVD_SHARED_COMMON_API bool CopySeparatedStr(const char** cursor, std::int32_t& remaining, char* out,
                                            std::int32_t outSize, std::int32_t& outLength,
                                            bool toLineEnd, bool advance);
