#include "ClassifyControlLine.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "ControlText.h"
#include "DataConnectionEndpoints.h"
#include "FtpAttributes.h"
#include "OvaAscii.h"
#include "OvdSharedCommon.h"

namespace {

enum class Letters { Exact, AnyCase };
enum class ExtraWork { None, FileName, ContentLength, PortCommand, PassiveReply };

struct ControlLineTest {
    const char* pattern;
    Letters letters;
    FtpEvent event;
    ExtraWork extra;
};

// The tests in the order they are made; the first whose pattern begins the
// line decides. No pattern begins another (checked below), so at most one
// matches a line and the order changes no result. Only "RETR " carries its
// blank: "RETR" alone with a line end has no name.
constexpr ControlLineTest kControlLineTests[] = {
    {"RETR ", Letters::AnyCase, FtpEventRetr, ExtraWork::FileName},
    {"PASV", Letters::AnyCase, FtpEventPasv, ExtraWork::None},
    {"LIST", Letters::AnyCase, FtpEventList, ExtraWork::None},
    {"PORT", Letters::AnyCase, FtpEventPort, ExtraWork::PortCommand},
    {"150", Letters::Exact, FtpEventReply150, ExtraWork::ContentLength},
    {"227", Letters::Exact, FtpEventReply227, ExtraWork::PassiveReply},
    {"200", Letters::Exact, FtpEventReply200, ExtraWork::None},
    {"220", Letters::Exact, FtpEventReply220, ExtraWork::None},
    {"226", Letters::Exact, FtpEventReply226, ExtraWork::None},
    {"230", Letters::Exact, FtpEventReply230, ExtraWork::None},
    {"550", Letters::Exact, FtpEventReply550, ExtraWork::None},
    {"331", Letters::Exact, FtpEventReply331, ExtraWork::None},
    {"250", Letters::Exact, FtpEventReply250, ExtraWork::None},
    {"257", Letters::Exact, FtpEventReply257, ExtraWork::None},
    {"CWD", Letters::AnyCase, FtpEventCwd, ExtraWork::None},
    {"QUIT", Letters::AnyCase, FtpEventQuit, ExtraWork::None},
    {"TYPE", Letters::AnyCase, FtpEventType, ExtraWork::None},
    {"USER", Letters::AnyCase, FtpEventUser, ExtraWork::None},
    {"PASS", Letters::AnyCase, FtpEventPass, ExtraWork::None},
    {"DELE", Letters::AnyCase, FtpEventDele, ExtraWork::None},
    {"RMD", Letters::AnyCase, FtpEventRmd, ExtraWork::None},
    {"NLST", Letters::AnyCase, FtpEventNlst, ExtraWork::None},
    {"HELP", Letters::AnyCase, FtpEventHelp, ExtraWork::None},
    {"STOR", Letters::AnyCase, FtpEventStor, ExtraWork::FileName},
    {"MKD", Letters::AnyCase, FtpEventMkd, ExtraWork::None},
    {"PWD", Letters::AnyCase, FtpEventPwd, ExtraWork::None},
    {"NOOP", Letters::AnyCase, FtpEventNoop, ExtraWork::None},
    {"SIZE", Letters::AnyCase, FtpEventSize, ExtraWork::None},
};
static_assert(std::size(kControlLineTests) == kFtpEventCount);

// True when `pattern` begins with `prefix`, letters of either case alike.
constexpr bool BeginsWithAnyCase(const char* pattern, const char* prefix) {
    for (; *prefix != '\0'; ++pattern, ++prefix) {
        if (OvaAsciiUpper(*pattern) != OvaAsciiUpper(*prefix)) return false;
    }
    return true;
}

// Each event once, each pattern spelling its event's word (the word the
// hosts print), and no pattern the beginning of another.
constexpr bool TableIsConsistent() {
    for (std::size_t i = 0; i < std::size(kControlLineTests); ++i) {
        const ControlLineTest& test = kControlLineTests[i];
        const std::string_view word = FtpEventWord(test.event);
        if (word.empty() || std::string_view(test.pattern).substr(0, word.size()) != word) {
            return false;
        }
        for (std::size_t j = 0; j < std::size(kControlLineTests); ++j) {
            if (i == j) continue;
            if (test.event == kControlLineTests[j].event) return false;
            if (BeginsWithAnyCase(kControlLineTests[j].pattern, test.pattern)) return false;
        }
    }
    return true;
}
static_assert(TableIsConsistent());

void SetInt32(IOvaAttributeSet* attributes, const std::atomic<std::int32_t>& id,
              std::int32_t value) {
    attributes->SetInt32(IdOf(id), value, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
}

// `length` is above 0. A pattern whose first byte differs from the line's
// cannot begin it, so Find is asked only about the few that can: the answer
// is the same, without a call into the platform library per pattern.
const ControlLineTest* FirstMatch(const char* text, std::int32_t length) {
    const char first = text[0];
    const char foldedFirst = OvaAsciiUpper(first);
    for (const ControlLineTest& test : kControlLineTests) {
        bool found = false;
        if (test.letters == Letters::Exact) {
            found = test.pattern[0] == first && Find(text, test.pattern, length);
        } else {
            found = OvaAsciiUpper(test.pattern[0]) == foldedFirst &&
                    FindNoCase(text, test.pattern, length);
        }
        if (found) return &test;
    }
    return nullptr;
}

// RETR my report 2026.txt
// The name runs to the line end with its blanks: an RFC 959 pathname may
// hold blanks, and cutting at the first one would name the wrong file.
void WriteFileName(const char* cursor, std::int32_t remaining, IOvaAttributeSet* attributes) {
    SeekCharAfterWhite(&cursor, remaining);
    char name[kTokenBufferSize];
    std::int32_t nameLength = 0;
    if (CopySeparatedStr(&cursor, remaining, name, kTokenBufferSize, nameLength,
                         /*toLineEnd=*/true, /*advance=*/false)) {
        attributes->SetString(IdOf(g_idFtpFileName), name, kOvaAttrArg1, kOvaAttrArg2,
                              kOvaAttrArg3);
    }
}

// 150 Opening BINARY mode data connection for a.txt (512 bytes)
void WriteContentLength(const char* cursor, std::int32_t remaining, IOvaAttributeSet* attributes) {
    if (!SeekCharAfter(&cursor, remaining, '(')) return;
    // Only a closing parenthesis somewhere after makes it a byte count.
    const char* close = cursor;
    std::int32_t closeRemaining = remaining;
    if (!SeekChar(&close, closeRemaining, ')')) return;
    SetInt32(attributes, g_idFtpContentLength, BoundedAtoi(cursor, remaining));
}

}  // namespace

void ClassifyControlLine(const char* text, std::int32_t length, IOvaAttributeSet* attributes,
                         std::uint32_t destinationAddress) {
    if (attributes == nullptr) return;
    SetInt32(attributes, g_idInternetProtIndication, kFtpProtocolIndication);
    if (text == nullptr || length <= 0) return;

    const ControlLineTest* test = FirstMatch(text, length);
    if (test == nullptr) return;

    bool writeEvent = true;
    switch (test->extra) {
        case ExtraWork::None:
            break;
        case ExtraWork::FileName:
            WriteFileName(text, length, attributes);
            break;
        case ExtraWork::ContentLength:
            WriteContentLength(text, length, attributes);
            break;
        case ExtraWork::PortCommand:
            writeEvent = ParsePortCommand(text, length, attributes, destinationAddress);
            break;
        case ExtraWork::PassiveReply:
            writeEvent = ParsePassiveReply(text, length, attributes);
            break;
    }
    if (writeEvent) SetInt32(attributes, g_idFtpEvent, test->event);
}
