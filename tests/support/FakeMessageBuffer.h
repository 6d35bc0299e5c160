// The one stand-in for the host's message buffer, for tests, benchmarks and
// fuzz targets. Two ways to fill it:
//
//   FakeMessageBuffer buffer("PASV\r\n");  a copy in a heap block of exactly
//       its size (ASan sees any read past it); every call is logged
//       ("GetPosition", "SetPosition(30)").
//   FakeMessageBuffer buffer;  buffer.Show(bytes, length);  the caller's
//       bytes, not copied, and nothing logged: no allocation after
//       construction, for tests that count allocations and for benchmarks.
//
// Both count SetPosition calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OvaHostInterfaces.h"
#include "OvaStatus.h"

namespace ova_test {

class FakeMessageBuffer final : public IOvaMessageBuffer {
public:
    FakeMessageBuffer() = default;

    explicit FakeMessageBuffer(std::string_view bytes, std::int32_t position = 0)
        : copy_(new unsigned char[bytes.size()]),
          data_(copy_.get()),
          length_(static_cast<std::int32_t>(bytes.size())),
          position_(position),
          logged_(true) {
        if (!bytes.empty()) std::memcpy(copy_.get(), bytes.data(), bytes.size());
    }

    // Points the buffer at `data[0, length)` (null is a host without bytes),
    // read from `position`.
    void Show(const void* data, std::int32_t length, std::int32_t position = 0) {
        data_ = static_cast<const unsigned char*>(data);
        length_ = length;
        position_ = position;
        positionSets = 0;
    }

    // Makes GetLength report `length` instead of the number of bytes held
    // (a host whose record disagrees with its buffer).
    void ReportLength(std::int32_t length) { length_ = length; }
    // Makes GetData answer null (a host that has no bytes to give).
    void ReportNoData() { data_ = nullptr; }

    const unsigned char* GetData() override {
        Log("GetData");
        return data_;
    }
    std::int32_t GetLength() override {
        Log("GetLength");
        return length_;
    }
    std::int32_t GetPosition() override {
        Log("GetPosition");
        return position_;
    }
    OvaStatus SetPosition(std::int32_t position) override {
        if (logged_) calls.push_back("SetPosition(" + std::to_string(position) + ")");
        position_ = position;
        ++positionSets;
        return kOvaOk;
    }

    std::int32_t position() const { return position_; }

    std::vector<std::string> calls;
    int positionSets = 0;

private:
    void Log(const char* call) {
        if (logged_) calls.emplace_back(call);
    }

    std::unique_ptr<unsigned char[]> copy_;
    const unsigned char* data_ = nullptr;
    std::int32_t length_ = 0;
    std::int32_t position_ = 0;
    bool logged_ = false;
};

}  // namespace ova_test
