// The bytes of one message, with the read position a decoder moves.
#pragma once

#include <cstdint>

#include "OvaHostInterfaces.h"

namespace ovahost {

class MessageBuffer final : public IOvaMessageBuffer {
public:
    MessageBuffer(const unsigned char* data, std::int32_t length) : data_(data), length_(length) {}

    const unsigned char* GetData() override { return data_; }
    std::int32_t GetLength() override { return length_; }
    std::int32_t GetPosition() override { return position_; }
    // A position outside the message is refused and leaves the old one.
    OvaStatus SetPosition(std::int32_t position) override {
        if (position < 0 || position > length_) return kOvaInvalidArg;
        position_ = position;
        return kOvaOk;
    }

private:
    const unsigned char* data_;
    std::int32_t length_;
    std::int32_t position_ = 0;
};

}  // namespace ovahost
