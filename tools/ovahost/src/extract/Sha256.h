// SHA-256 of a byte stream fed piece by piece, from OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovahost {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const std::uint8_t* data, std::size_t length);
    // Lower-case hex of the digest; empty if the library failed. Ends the stream.
    std::string FinishHex();

private:
    struct State;
    State* state_;
    bool ok_;
};

}  // namespace ovahost
