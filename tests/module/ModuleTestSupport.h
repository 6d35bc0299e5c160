// Module-side helpers for the tests of the FTP decoder: the host's attribute
// ids resolved into the module, and counted windows in heap blocks of exactly
// their size.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "DecodeFTP.h"
#include "FtpAttributes.h"
#include "HostAttributeIds.h"
#include "OvaHostFakes.h"

namespace ftp_test {

// The host's numbers of the module's attributes (HostAttributeIds.h).
using enum ova_test::HostAttributeId;

inline std::map<std::string, std::int32_t> KnownIds() { return ova_test::kHostIds; }

// Sets every registered id to -1, as on a freshly loaded module.
inline void UnresolveAllIds() {
    for (const auto& entry : g_attributeRegistry.entries()) entry.second->store(-1);
}

// Resolves the module-wide ids to KnownIds() through a decoder's Initialise.
inline void ResolveKnownIds() {
    ova_test::RecordingSite site(KnownIds());
    IOvaProtocolDecoder* decoder = CreateDecoder();
    decoder->Initialise(&site);
    decoder->Release();
}

// Captured bytes without a NUL behind them: any read past the end is an
// ASan error.
class Window {
public:
    explicit Window(std::string_view text) : bytes_(new char[text.size()]), size_(text.size()) {
        text.copy(bytes_.get(), text.size());
    }
    const char* data() const { return bytes_.get(); }
    std::int32_t length() const { return static_cast<std::int32_t>(size_); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

}  // namespace ftp_test
