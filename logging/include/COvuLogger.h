// The abstract logger and its log line stream: statements write ordinary
// stream insertions, and the stream's buffer hands each finished line to the
// logger that owns it.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "OvaWin32.h"

// A UTF-16 code unit, the character of the platform's wide (COM) texts:
// wchar_t on Windows, char16_t in our subset elsewhere.
using OvuWideChar = OLECHAR;

class COvuLogger {
public:
    virtual ~COvuLogger() = default;
    // Posts one message in wide text. `reserved` is not read; callers pass 0.
    // A null file and a line of 0 mean no source position.
    virtual void WriteW(std::int32_t reserved, std::int32_t level, const OvuWideChar* message,
                        const char* file, std::int32_t line) = 0;
    // Posts one message in 8-bit text.
    virtual void Write(std::int32_t reserved, std::int32_t level, const char* message,
                       const char* file, std::int32_t line) = 0;
    // Sets the level and source position of the lines that follow and returns
    // the logger's stream.
    virtual std::basic_ostream<char>* GetStream(std::int32_t level, const char* file,
                                                std::int32_t line) = 0;
    // Whether messages of `level` are passed on.
    virtual bool IsEnabled(std::int32_t level) = 0;
};

// Collects the characters of the current line and posts the line to its owner
// when a newline arrives. It keeps no put area, so every character reaches
// overflow on its own; sync stays the base's (it posts nothing).
struct COvuLoggerStreamBuffer : public std::basic_streambuf<char> {
    static constexpr std::int32_t kInitialLevel = 40000;

    explicit COvuLoggerStreamBuffer(COvuLogger* owner);
    // Posts a pending partial line.
    ~COvuLoggerStreamBuffer() override;

    COvuLogger* m_owner;                   // not owned
    std::int32_t m_level = kInitialLevel;  // assigned by the owner
    std::string m_lineText;                // the current line, without its newline

protected:
    int_type overflow(int_type ch) override;
};

// Holds the stream's buffer, so that the buffer exists before the output
// stream that derives from this is initialised with its address.
template <class B>
class COvuLogStreamPBaseT {
public:
    explicit COvuLogStreamPBaseT(COvuLogger* owner) : m_buffer(owner) {}

    // Reached by the stream and by the owning logger, which assigns its level.
    B m_buffer;
};

// An output stream that owns its buffer.
template <class B>
class COvuLogStrmT : public COvuLogStreamPBaseT<B>, public std::basic_ostream<char> {
public:
    explicit COvuLogStrmT(COvuLogger* owner)
        : COvuLogStreamPBaseT<B>(owner), std::basic_ostream<char>(&this->m_buffer) {}
    COvuLogStrmT(const COvuLogStrmT&) = delete;
    COvuLogStrmT& operator=(const COvuLogStrmT&) = delete;
    ~COvuLogStrmT() override = default;
};
