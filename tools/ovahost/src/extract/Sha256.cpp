#include "extract/Sha256.h"

#include <openssl/evp.h>

namespace ovahost {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new State), ok_(false) {
    state_->context = EVP_MD_CTX_new();
    ok_ = state_->context != nullptr &&
          EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->context);
    delete state_;
}

void Sha256::Update(const std::uint8_t* data, std::size_t length) {
    if (ok_ && length != 0) ok_ = EVP_DigestUpdate(state_->context, data, length) == 1;
}

std::string Sha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(state_->context, digest, &size) != 1) {
        ok_ = false;
        return {};
    }
    ok_ = false;  // the stream has ended
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

}  // namespace ovahost
