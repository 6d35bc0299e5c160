// The attribute record of one message: every value written, in order, with
// the type it was written as. GetValue answers with the latest value of an id.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "OvaHostInterfaces.h"

namespace ovahost {

// Type codes this host gives to the 64-bit kinds, which the shared type table
// leaves among the integer codes 2 to 5.
inline constexpr std::int32_t kOvaTypeInt64 = 2;
inline constexpr std::int32_t kOvaTypeUInt64 = 3;

struct AttributeValue {
    std::int32_t id = kOvaUnresolvedId;
    std::int32_t type = OvaTypeString;
    // Signed kinds in int64_t, unsigned kinds in uint64_t.
    std::variant<std::int64_t, std::uint64_t, double, std::string> value;
    bool byHost = false;  // written by the host before the decoder ran

    // Constructors, not an aggregate: emplace_back builds a value in place
    // with them in every compiler (C++20's parenthesised aggregate
    // initialisation is not in clang 14). The value's alternative is made in
    // its place, with no variant moved: GCC's sanitizer builds take a moved
    // variant's string for one that may be read uninitialised.
    AttributeValue() = default;
    template <class Kind, class Raw>
    AttributeValue(std::int32_t i, std::int32_t t, std::in_place_type_t<Kind> kind, Raw&& raw,
                   bool host)
        : id(i), type(t), value(kind, std::forward<Raw>(raw)), byHost(host) {}
};

class AttributeSet final : public IOvaAttributeSet {
public:
    OvaStatus SetString(std::int32_t id, const char* text, std::int32_t, std::int32_t,
                        std::int32_t) override;
    OvaStatus SetDouble(std::int32_t id, double value, std::int32_t, std::int32_t,
                        std::int32_t) override;
    OvaStatus SetFloat(std::int32_t id, float value, std::int32_t, std::int32_t,
                       std::int32_t) override;
    OvaStatus SetInt32(std::int32_t id, std::int32_t value, std::int32_t, std::int32_t,
                       std::int32_t) override;
    OvaStatus SetInt16(std::int32_t id, std::int16_t value, std::int32_t, std::int32_t,
                       std::int32_t) override;
    OvaStatus SetInt8(std::int32_t id, std::int8_t value, std::int32_t, std::int32_t,
                      std::int32_t) override;
    OvaStatus SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t, std::int32_t,
                        std::int32_t) override;
    OvaStatus SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t, std::int32_t,
                       std::int32_t) override;
    OvaStatus SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t, std::int32_t,
                        std::int32_t) override;
    OvaStatus SetUInt64(std::int32_t id, std::uint64_t value, std::int32_t, std::int32_t,
                        std::int32_t) override;
    OvaStatus SetInt64(std::int32_t id, std::int64_t value, std::int32_t, std::int32_t,
                       std::int32_t) override;
    OvaRetVal GetValue(std::int32_t id, std::int32_t, std::int32_t) override;

    // Values written from now on count as the host's own.
    void SetHostWriting(bool byHost) { hostWriting_ = byHost; }
    // Empty again for the next message; the storage is kept.
    void Clear() {
        values_.clear();
        hostWriting_ = false;
    }
    const std::vector<AttributeValue>& Values() const { return values_; }

private:
    // A new value built in its place at the end (no variant made and moved in).
    template <class T>
    OvaStatus Add(std::int32_t id, std::int32_t type, T value);

    std::vector<AttributeValue> values_;
    bool hostWriting_ = false;
};

}  // namespace ovahost
