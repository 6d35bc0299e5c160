// Collects the text a decoder renders for the detail view of a message.
#pragma once

#include <string>
#include <vector>

#include "OvaHostInterfaces.h"

namespace ovahost {

class DisplaySink final : public IOvaDisplaySink {
public:
    OvaStatus AddText(std::int32_t /*style*/, const char* text) override {
        if (text == nullptr) return kOvaPointer;
        pieces_.emplace_back(text);
        return kOvaOk;
    }
    // Each AddText call's text, in order.
    const std::vector<std::string>& Pieces() const { return pieces_; }
    // Empty again for the next message.
    void Clear() { pieces_.clear(); }

private:
    std::vector<std::string> pieces_;
};

}  // namespace ovahost
