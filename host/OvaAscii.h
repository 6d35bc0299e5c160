// ASCII character classes for captured text, independent of the C locale:
// the module, the platform's text scanning and the hosts read protocol text
// with these same rules.
#pragma once

// 'a' -> 'A'; every other byte, letters beyond ASCII too, stays as it is.
constexpr char OvaAsciiUpper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

constexpr bool OvaIsAsciiDigit(char ch) { return ch >= '0' && ch <= '9'; }

constexpr bool OvaIsAsciiAlpha(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

constexpr bool OvaIsAsciiAlnum(char ch) { return OvaIsAsciiAlpha(ch) || OvaIsAsciiDigit(ch); }

// The blanks inside a control line: space and tab.
constexpr bool OvaIsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// The bytes that end a control line: CR and LF.
constexpr bool OvaIsLineEnd(char ch) { return ch == '\r' || ch == '\n'; }

// C's isspace in the "C" locale: blank, tab, LF, VT, FF and CR.
constexpr bool OvaIsCSpace(char ch) {
    return OvaIsBlank(ch) || OvaIsLineEnd(ch) || ch == '\v' || ch == '\f';
}
