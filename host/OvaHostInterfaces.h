// Interfaces that the host implements and hands to a protocol decoder. They
// are tables of virtual operations in a fixed slot order (slot 1 first) and
// are called directly; they are not COM interfaces. A slot that protocol
// modules never call is still declared, so that every operation sits at its
// slot number; such slots default to returning kOvaNotImplemented.
//
// No interface has a virtual destructor: the host owns these objects and never
// hands ownership to a module.
#pragma once

#include <cstdint>

#include "OvaRetVal.h"
#include "OvaStatus.h"

// Trailing arguments that every setter call carries, and GetValue the first two.
inline constexpr std::int32_t kOvaAttrArg1 = 0;
inline constexpr std::int32_t kOvaAttrArg2 = 0x7FFFFFFF;
inline constexpr std::int32_t kOvaAttrArg3 = 0;

class IOvaDecoderSite {
public:
    // Slot 1. `name` is NUL-terminated in a writable buffer. 0: `*id` holds the
    // attribute's number; anything else: the name is unknown.
    virtual OvaStatus GetAttributeId(char* name, std::int32_t* id) = 0;

protected:
    ~IOvaDecoderSite() = default;
};

class IOvaMessageBuffer {
public:
    virtual OvaStatus Reserved1() { return kOvaNotImplemented; }  // slot 1
    virtual OvaStatus Reserved2() { return kOvaNotImplemented; }  // slot 2
    virtual const unsigned char* GetData() = 0;                   // slot 3: byte 0 of the message
    virtual std::int32_t GetLength() = 0;                         // slot 4: total bytes
    virtual OvaStatus Reserved5() { return kOvaNotImplemented; }  // slot 5
    virtual std::int32_t GetPosition() = 0;                       // slot 6: read offset
    virtual OvaStatus SetPosition(std::int32_t position) = 0;     // slot 7

protected:
    ~IOvaMessageBuffer() = default;
};

// Holds the decoded facts of one message under numeric attribute ids.
class IOvaAttributeSet {
public:
    // Setters: (id, value, 0, 0x7FFFFFFF, 0).
    virtual OvaStatus SetString(std::int32_t id, const char* text, std::int32_t a1, std::int32_t a2,
                                std::int32_t a3) = 0;  // slot 1
    virtual OvaStatus SetDouble(std::int32_t, double, std::int32_t, std::int32_t, std::int32_t) {
        return kOvaNotImplemented;
    }  // slot 2
    virtual OvaStatus SetFloat(std::int32_t, float, std::int32_t, std::int32_t, std::int32_t) {
        return kOvaNotImplemented;
    }  // slot 3
    virtual OvaStatus SetInt32(std::int32_t id, std::int32_t value, std::int32_t a1,
                               std::int32_t a2, std::int32_t a3) = 0;  // slot 4
    virtual OvaStatus SetInt16(std::int32_t, std::int16_t, std::int32_t, std::int32_t,
                               std::int32_t) {
        return kOvaNotImplemented;
    }  // slot 5
    virtual OvaStatus SetInt8(std::int32_t, std::int8_t, std::int32_t, std::int32_t, std::int32_t) {
        return kOvaNotImplemented;
    }  // slot 6
    virtual OvaStatus SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t a1,
                                std::int32_t a2, std::int32_t a3) = 0;  // slot 7
    virtual OvaStatus SetUInt8(std::int32_t, std::uint8_t, std::int32_t, std::int32_t,
                               std::int32_t) {
        return kOvaNotImplemented;
    }  // slot 8
    virtual OvaStatus SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t a1,
                                std::int32_t a2, std::int32_t a3) = 0;  // slot 9
    virtual OvaStatus SetUInt64(std::int32_t, std::uint64_t, std::int32_t, std::int32_t,
                                std::int32_t) {
        return kOvaNotImplemented;
    }  // slot 10
    virtual OvaStatus SetInt64(std::int32_t id, std::int64_t value, std::int32_t a1,
                               std::int32_t a2, std::int32_t a3) = 0;  // slot 11
    virtual OvaStatus Reserved12() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved13() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved14() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved15() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved16() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved17() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved18() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved19() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved20() { return kOvaNotImplemented; }
    virtual OvaStatus Reserved21() { return kOvaNotImplemented; }
    // Slot 22: (id, 0, 0x7FFFFFFF). status 0 when the attribute holds a value.
    virtual OvaRetVal GetValue(std::int32_t id, std::int32_t a1, std::int32_t a2) = 0;

protected:
    ~IOvaAttributeSet() = default;
};

inline constexpr std::int32_t kOvaDisplayStyleText = 4;

class IOvaDisplaySink {
public:
    virtual OvaStatus Reserved1() { return kOvaNotImplemented; }  // slot 1
    // Slot 2: appends NUL-terminated text to the message's detail view.
    virtual OvaStatus AddText(std::int32_t style, const char* text) = 0;

protected:
    ~IOvaDisplaySink() = default;
};
