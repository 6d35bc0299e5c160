// OvaRetVal and its string blocks. A block is one realloc'd allocation:
//   [int32 capacity][capacity characters][NUL]
// with `value.str` pointing at the first character. Host and module free
// blocks with free() on the block start, so both must use this C heap.
#include "OvaRetVal.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kCapacityFieldSize = sizeof(std::int32_t);
// Capacity field plus terminator.
constexpr std::size_t kBlockOverhead = kCapacityFieldSize + 1;

char* BlockStart(char* text) { return text - kCapacityFieldSize; }

std::int32_t ReadCapacity(const char* text) {
    std::int32_t capacity = 0;
    std::memcpy(&capacity, text - kCapacityFieldSize, sizeof capacity);
    return capacity;
}

}  // namespace

OvaRetVal::OvaRetVal() : status(kOvaStatusNoValue), extra1(-1), extra2(0), type(OvaTypeUInt32) {
    value.i64 = 0;
}

OvaRetVal::OvaRetVal(const OvaRetVal& other) : OvaRetVal() { *this = other; }

OvaRetVal& OvaRetVal::operator=(const OvaRetVal& other) {
    if (this == &other) return *this;
    if (other.type == OvaTypeString) {
        if (type != OvaTypeString) {
            type = OvaTypeString;
            value.i64 = 0;
        }
        CopyStr(other.value.str);
    } else {
        if (type == OvaTypeString && value.str != nullptr) std::free(BlockStart(value.str));
        value = other.value;
    }
    type = other.type;
    status = other.status;
    extra1 = other.extra1;
    extra2 = other.extra2;
    return *this;
}

OvaRetVal::~OvaRetVal() {
    if (type == OvaTypeString && value.str != nullptr) std::free(BlockStart(value.str));
}

void OvaRetVal::CopyStr(const char* text) {
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    if (type != OvaTypeString) {
        type = OvaTypeString;
        value.i64 = 0;
    }
    char* block = value.str == nullptr ? nullptr : BlockStart(value.str);
    const std::int32_t capacity = value.str == nullptr ? 0 : ReadCapacity(value.str);

    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) -
                                    kBlockOverhead) {
        // Empty text (or one no block can describe): no block at all.
        std::free(block);
        value.i64 = 0;
        return;
    }
    if (static_cast<std::size_t>(capacity) < length) {
        void* grown = std::realloc(block, length + kBlockOverhead);
        if (grown == nullptr) {
            // Out of memory: the record becomes the empty string rather than
            // holding a block too small for the text.
            std::free(block);
            value.i64 = 0;
            return;
        }
        block = static_cast<char*>(grown);
        const auto newCapacity = static_cast<std::int32_t>(length);
        std::memcpy(block, &newCapacity, sizeof newCapacity);
        value.i64 = 0;
        value.str = block + kCapacityFieldSize;
    }
    std::memcpy(value.str, text, length + 1);
}

std::int32_t OvaRetVal::StringCapacity() const {
    return type == OvaTypeString && value.str != nullptr ? ReadCapacity(value.str) : 0;
}
