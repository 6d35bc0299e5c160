// The built module exports its two entry points and nothing else: every other
// defined symbol in its dynamic symbol table would be something a host could
// bind to by accident, or that clashes with a symbol of the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <elf.h>
#endif

namespace {

#if !defined(_WIN32)

std::vector<unsigned char> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

// A bounds-checked view of the file: every read says whether it fit.
class Image {
public:
    explicit Image(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    template <typename T>
    std::optional<T> Read(std::uint64_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return std::nullopt;
        }
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    std::optional<std::string> String(std::uint64_t tableOffset, std::uint64_t tableSize,
                                      std::uint64_t index) const {
        if (index >= tableSize || tableOffset > bytes_.size() ||
            bytes_.size() - tableOffset < tableSize) {
            return std::nullopt;
        }
        const auto* begin = reinterpret_cast<const char*>(bytes_.data() + tableOffset);
        const void* nul = std::memchr(begin + index, '\0', tableSize - index);
        if (nul == nullptr) {
            return std::nullopt;
        }
        return std::string(begin + index, static_cast<const char*>(nul));
    }

private:
    const std::vector<unsigned char>& bytes_;
};

// Names of the symbols the library defines and lets others bind to: global,
// weak or unique binding, default or protected visibility, not undefined.
template <typename Ehdr, typename Shdr, typename Sym, unsigned char (*Bind)(unsigned char)>
std::optional<std::set<std::string>> DefinedExports(const Image& image) {
    const auto header = image.Read<Ehdr>(0);
    if (!header || header->e_shentsize != sizeof(Shdr)) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const auto section = image.Read<Shdr>(header->e_shoff + std::uint64_t{i} * sizeof(Shdr));
        if (!section) {
            return std::nullopt;
        }
        if (section->sh_type != SHT_DYNSYM) {
            continue;
        }
        const auto strings =
            image.Read<Shdr>(header->e_shoff + std::uint64_t{section->sh_link} * sizeof(Shdr));
        if (!strings || section->sh_entsize != sizeof(Sym)) {
            return std::nullopt;
        }
        std::set<std::string> names;
        for (std::uint64_t s = 0; s < section->sh_size / sizeof(Sym); ++s) {
            const auto symbol = image.Read<Sym>(section->sh_offset + s * sizeof(Sym));
            if (!symbol) {
                return std::nullopt;
            }
            const unsigned char binding = Bind(symbol->st_info);
            const unsigned char visibility = symbol->st_other & 0x3;
            const bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
            const bool bindable =
                binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
            if (symbol->st_shndx == SHN_UNDEF || !visible || !bindable) {
                continue;
            }
            const auto name = image.String(strings->sh_offset, strings->sh_size, symbol->st_name);
            if (!name) {
                return std::nullopt;
            }
            names.insert(*name);
        }
        return names;
    }
    return std::set<std::string>{};
}

unsigned char Bind64(unsigned char info) { return ELF64_ST_BIND(info); }
unsigned char Bind32(unsigned char info) { return ELF32_ST_BIND(info); }

TEST(ExportedSymbols, ExactlyTheTwoEntryPoints) {
    const std::vector<unsigned char> bytes = ReadFile(OVA_MODULE_PATH);
    ASSERT_GT(bytes.size(), std::size_t{EI_NIDENT}) << "cannot read " << OVA_MODULE_PATH;
    ASSERT_EQ(std::memcmp(bytes.data(), ELFMAG, SELFMAG), 0) << "not an ELF file";

    const Image image(bytes);
    const auto exports = bytes[EI_CLASS] == ELFCLASS64
                             ? DefinedExports<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, &Bind64>(image)
                             : DefinedExports<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, &Bind32>(image);
    ASSERT_TRUE(exports.has_value()) << "malformed dynamic symbol table";

    const std::set<std::string> expected = {"OvaProtocolModuleGetDecoder",
                                            "OvaProtocolModuleGetXMLConfig"};
    EXPECT_EQ(*exports, expected);
}

#else

TEST(ExportedSymbols, ExactlyTheTwoEntryPoints) {
    GTEST_SKIP() << "the export list of the DLL is checked by the Windows tests";
}

#endif

}  // namespace
