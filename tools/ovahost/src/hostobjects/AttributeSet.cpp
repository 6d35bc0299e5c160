#include "hostobjects/AttributeSet.h"

#include <cstring>
#include <type_traits>

namespace ovahost {

template <class T>
OvaStatus AttributeSet::Add(std::int32_t id, std::int32_t type, T value) {
    // Made whole in its place: a default value overwritten would be read back
    // (its alternative tested) right after it was stored.
    if constexpr (std::is_same_v<T, const char*>) {
        values_.emplace_back(id, type, std::in_place_type<std::string>, value, hostWriting_);
    } else {
        values_.emplace_back(id, type, std::in_place_type<T>, value, hostWriting_);
    }
    return kOvaOk;
}

OvaStatus AttributeSet::SetString(std::int32_t id, const char* text, std::int32_t, std::int32_t,
                                  std::int32_t) {
    return Add(id, OvaTypeString, text != nullptr ? text : "");
}
OvaStatus AttributeSet::SetDouble(std::int32_t id, double value, std::int32_t, std::int32_t,
                                  std::int32_t) {
    return Add(id, OvaTypeDouble, value);
}
OvaStatus AttributeSet::SetFloat(std::int32_t id, float value, std::int32_t, std::int32_t,
                                 std::int32_t) {
    return Add(id, OvaTypeFloat, double{value});
}
OvaStatus AttributeSet::SetInt32(std::int32_t id, std::int32_t value, std::int32_t, std::int32_t,
                                 std::int32_t) {
    return Add(id, OvaTypeInt32, std::int64_t{value});
}
OvaStatus AttributeSet::SetInt16(std::int32_t id, std::int16_t value, std::int32_t, std::int32_t,
                                 std::int32_t) {
    return Add(id, OvaTypeInt16, std::int64_t{value});
}
OvaStatus AttributeSet::SetInt8(std::int32_t id, std::int8_t value, std::int32_t, std::int32_t,
                                std::int32_t) {
    return Add(id, OvaTypeInt8, std::int64_t{value});
}
OvaStatus AttributeSet::SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t, std::int32_t,
                                  std::int32_t) {
    return Add(id, OvaTypeUInt16, std::uint64_t{value});
}
OvaStatus AttributeSet::SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t, std::int32_t,
                                 std::int32_t) {
    return Add(id, OvaTypeUInt8, std::uint64_t{value});
}
OvaStatus AttributeSet::SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t, std::int32_t,
                                  std::int32_t) {
    return Add(id, OvaTypeUInt32, std::uint64_t{value});
}
OvaStatus AttributeSet::SetUInt64(std::int32_t id, std::uint64_t value, std::int32_t, std::int32_t,
                                  std::int32_t) {
    return Add(id, kOvaTypeUInt64, value);
}
OvaStatus AttributeSet::SetInt64(std::int32_t id, std::int64_t value, std::int32_t, std::int32_t,
                                 std::int32_t) {
    return Add(id, kOvaTypeInt64, value);
}

OvaRetVal AttributeSet::GetValue(std::int32_t id, std::int32_t, std::int32_t) {
    OvaRetVal result;  // status 6002: no value
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
        if (it->id != id) continue;
        if (const auto* text = std::get_if<std::string>(&it->value)) {
            result.CopyStr(text->c_str());
        } else {
            std::memset(result.value.bytes, 0, sizeof result.value.bytes);
            if (const auto* s = std::get_if<std::int64_t>(&it->value)) {
                if (it->type == kOvaTypeInt64)
                    result.value.i64 = *s;
                else
                    result.value.i32 = static_cast<std::int32_t>(*s);
            } else if (const auto* u = std::get_if<std::uint64_t>(&it->value)) {
                if (it->type == kOvaTypeUInt64)
                    result.value.i64 = static_cast<std::int64_t>(*u);
                else
                    result.value.u32 = static_cast<std::uint32_t>(*u);
            } else if (const auto* d = std::get_if<double>(&it->value)) {
                if (it->type == OvaTypeFloat)
                    result.value.f = static_cast<float>(*d);
                else
                    result.value.d = *d;
            }
            result.type = it->type;
        }
        result.status = 0;
        return result;
    }
    return result;
}

}  // namespace ovahost
