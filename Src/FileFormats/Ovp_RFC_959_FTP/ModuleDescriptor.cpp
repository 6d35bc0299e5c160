#include "ModuleDescriptor.h"

namespace {

// Texts may come from nowhere but a null pointer; it reads as empty.
std::string CopyText(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

ModuleDescriptor::ModuleDescriptor(const char* familyText, const char* numberText,
                                   const char* nameText, std::uint32_t versionNumber,
                                   const char* vendorText)
    : family(CopyText(familyText)),
      number(CopyText(numberText)),
      name(CopyText(nameText)),
      version(versionNumber),
      vendor(CopyText(vendorText)) {}

void ModuleDescriptor::AddBinding(std::uint32_t value, const char* host, const char* type,
                                  const char* bindingName) {
    bindings.push_back(
        ProtocolBinding{value, CopyText(host), CopyText(type), CopyText(bindingName)});
}
