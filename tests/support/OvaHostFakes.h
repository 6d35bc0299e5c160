// Recording fakes of the host's interfaces, for tests that assert exactly
// which calls a decoder makes on the host:
//
//   RecordingSite          IOvaDecoderSite: ids from a table, chosen failures,
//                          every GetAttributeId with the id preset seen.
//   RecordingAttributeSet  IOvaAttributeSet: every call in order, formatted as
//                          "SetInt32(101,2)"; GetValue answers per id from a
//                          script (default: a record with status 6002).
//   FakeMessageBuffer      IOvaMessageBuffer (FakeMessageBuffer.h).
//   RecordingDisplaySink   IOvaDisplaySink: every AddText with its style.
//
// Fakes allocate while recording; a test that counts allocations needs
// fakes of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FakeMessageBuffer.h"
#include "IOvaProtocolDecoder.h"
#include "OvaDecodeInfo.h"
#include "OvaHostInterfaces.h"
#include "OvaRetVal.h"
#include "OvaStatus.h"

namespace ova_test {

class RecordingSite final : public IOvaDecoderSite {
public:
    struct Call {
        std::string name;
        std::int32_t idOnEntry;
    };

    // Names in `ids` resolve to their number; any other name fails.
    explicit RecordingSite(std::map<std::string, std::int32_t> ids) : ids_(std::move(ids)) {}

    // Makes the look-up of `name` fail with `status` even if it is in the table.
    void FailLookup(std::string name, OvaStatus status = kOvaFail) {
        failures_[std::move(name)] = status;
    }

    OvaStatus GetAttributeId(char* name, std::int32_t* id) override {
        calls.push_back({name, *id});
        if (auto failure = failures_.find(name); failure != failures_.end()) {
            return failure->second;
        }
        auto found = ids_.find(name);
        if (found == ids_.end()) return kOvaFail;
        *id = found->second;
        return kOvaOk;
    }

    std::vector<Call> calls;

private:
    std::map<std::string, std::int32_t> ids_;
    std::map<std::string, OvaStatus> failures_;
};

class RecordingAttributeSet final : public IOvaAttributeSet {
public:
    // Formatted calls, in order. Trailing arguments are shown only when they
    // differ from the standard (0, 0x7FFFFFFF, 0), e.g. "SetInt32(101,2;1,2,3)".
    std::vector<std::string> calls;

    // What GetValue returns for `id` (a deep copy each time).
    void ScriptValue(std::int32_t id, const OvaRetVal& record) { values_[id] = record; }

    static OvaRetVal DoubleValue(double value) {
        OvaRetVal record;
        record.status = kOvaOk;
        record.type = OvaTypeDouble;
        record.value.d = value;
        return record;
    }
    static OvaRetVal UInt32Value(std::uint32_t value) {
        OvaRetVal record;
        record.status = kOvaOk;
        record.type = OvaTypeUInt32;
        record.value.i64 = 0;
        record.value.u32 = value;
        return record;
    }
    static OvaRetVal StringValue(const char* text) {
        OvaRetVal record;
        record.CopyStr(text);
        record.status = kOvaOk;
        return record;
    }
    // Any type code with raw value bits, e.g. (OvaTypeInt8, 0xFF).
    static OvaRetVal RawValue(std::int32_t type, std::uint64_t bits, std::int32_t status = kOvaOk) {
        OvaRetVal record;
        record.status = status;
        record.type = type;
        std::memcpy(&record.value, &bits, sizeof bits);
        return record;
    }

    OvaStatus SetString(std::int32_t id, const char* text, std::int32_t a1, std::int32_t a2,
                        std::int32_t a3) override {
        Record("SetString", id, "\"" + std::string(text == nullptr ? "(null)" : text) + "\"",
               {a1, a2, a3});
        return kOvaOk;
    }
    OvaStatus SetInt32(std::int32_t id, std::int32_t value, std::int32_t a1, std::int32_t a2,
                       std::int32_t a3) override {
        Record("SetInt32", id, std::to_string(value), {a1, a2, a3});
        return kOvaOk;
    }
    OvaStatus SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t a1, std::int32_t a2,
                        std::int32_t a3) override {
        Record("SetUInt16", id, std::to_string(value), {a1, a2, a3});
        return kOvaOk;
    }
    OvaStatus SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t a1, std::int32_t a2,
                        std::int32_t a3) override {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
        Record("SetUInt32", id, hex, {a1, a2, a3});
        return kOvaOk;
    }
    OvaStatus SetInt64(std::int32_t id, std::int64_t value, std::int32_t a1, std::int32_t a2,
                       std::int32_t a3) override {
        Record("SetInt64", id, std::to_string(value), {a1, a2, a3});
        return kOvaOk;
    }
    OvaRetVal GetValue(std::int32_t id, std::int32_t a1, std::int32_t a2) override {
        std::string text = "GetValue(" + std::to_string(id);
        if (a1 != kOvaAttrArg1 || a2 != kOvaAttrArg2) {
            text += ";" + std::to_string(a1) + "," + std::to_string(a2);
        }
        calls.push_back(text + ")");
        auto found = values_.find(id);
        return found == values_.end() ? OvaRetVal() : found->second;
    }

private:
    struct Trailer {
        std::int32_t a1, a2, a3;
    };
    void Record(const char* slot, std::int32_t id, const std::string& value, Trailer t) {
        std::string text = std::string(slot) + "(" + std::to_string(id) + "," + value;
        if (t.a1 != kOvaAttrArg1 || t.a2 != kOvaAttrArg2 || t.a3 != kOvaAttrArg3) {
            text += ";" + std::to_string(t.a1) + "," + std::to_string(t.a2) + "," +
                    std::to_string(t.a3);
        }
        calls.push_back(text + ")");
    }

    std::map<std::int32_t, OvaRetVal> values_;
};

class RecordingDisplaySink final : public IOvaDisplaySink {
public:
    struct Text {
        std::int32_t style;
        std::string text;
    };

    OvaStatus AddText(std::int32_t style, const char* text) override {
        texts.push_back({style, text == nullptr ? std::string("(null)") : std::string(text)});
        return kOvaOk;
    }

    std::vector<Text> texts;
};

// A version-1 layer description.
inline OvaDecodeInfo MakeDecodeInfo(std::int32_t layerLength,
                                    std::uint32_t destinationAddress = 0) {
    OvaDecodeInfo info{};
    info.version = kOvaDecodeInfoVersion;
    info.layerLength = layerLength;
    info.destinationAddress = destinationAddress;
    return info;
}

// A non-null stand-in for the host's fourth pointer of Decode and Display.
inline OvaLayerContext* AnyLayerContext() {
    static char context;
    return reinterpret_cast<OvaLayerContext*>(&context);
}

}  // namespace ova_test
