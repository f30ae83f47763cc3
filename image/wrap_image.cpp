// kelvane-wrap: wraps the flat loader image into the image file the boot
// firmware loads: an ELF32 big-endian MIPS executable whose one segment is the
// flat image at the load address, with .text over it, a six-entry symbol
// table and nothing else. Fields are laid out one by one and written
// big-endian whatever the host's byte order; the output appears only whole.
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/hw.h"
#include "image/file_io.h"

namespace {

constexpr uint32_t segment_offset = 0x1000; // file offset of the flat image
constexpr uint32_t segment_align = 0x1000;
constexpr uint32_t table_align = 4;          // of .symtab and the section headers

// Section-name table: a leading NUL, then each name and its NUL.
constexpr char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t name_symtab = 1, name_strtab = 9, name_shstrtab = 17, name_text = 27;
static_assert(sizeof(shstrtab) == 33, "section-name table layout");

// Symbol names in the order of symbols 2 to 5.
constexpr char strtab[] =
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr uint32_t name_startup = 1, name_size = 9, name_start = 33, name_end = 58;
static_assert(sizeof(strtab) == 81, "symbol-name table layout");

enum section_index : uint16_t { sec_null, sec_text, sec_symtab, sec_strtab, sec_shstrtab, sec_count };
constexpr uint32_t symbol_count = 6;
constexpr uint32_t first_global_symbol = 2;

// A big-endian byte sink.
struct be_writer {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v >> 8)); u8(static_cast<uint8_t>(v)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v >> 16)); u16(static_cast<uint16_t>(v)); }
    void raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void pad_to(size_t offset) { bytes.resize(offset, 0); }
    void align(size_t a) { pad_to((bytes.size() + a - 1) / a * a); }
    size_t size() const { return bytes.size(); }
};

void ehdr(be_writer& w, uint32_t shoff)
{
    const uint8_t ident[EI_NIDENT] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB,
                                      EV_CURRENT, ELFOSABI_SYSV, 0};
    w.raw(ident, sizeof ident);
    w.u16(ET_EXEC);
    w.u16(EM_MIPS);
    w.u32(EV_CURRENT);
    w.u32(KERNEL_LOAD_ADDR); // entry: startup, the image's first byte
    w.u32(sizeof(Elf32_Ehdr)); // the program header follows directly
    w.u32(shoff);
    w.u32(0); // flags: no architecture, ABI or PIC bit
    w.u16(sizeof(Elf32_Ehdr));
    w.u16(sizeof(Elf32_Phdr));
    w.u16(1);
    w.u16(sizeof(Elf32_Shdr));
    w.u16(sec_count);
    w.u16(sec_shstrtab);
}

void phdr(be_writer& w, uint32_t n)
{
    w.u32(PT_LOAD);
    w.u32(segment_offset);
    w.u32(KERNEL_LOAD_ADDR);
    w.u32(KERNEL_LOAD_ADDR);
    w.u32(n); // the same in the file and in memory: no zero-filled tail
    w.u32(n);
    w.u32(PF_R | PF_X);
    w.u32(segment_align);
}

void sym(be_writer& w, uint32_t name, uint32_t value, uint8_t bind, uint8_t type, uint16_t shndx)
{
    w.u32(name);
    w.u32(value);
    w.u32(0); // size
    w.u8(ELF32_ST_INFO(bind, type));
    w.u8(STV_DEFAULT);
    w.u16(shndx);
}

void shdr(be_writer& w, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset,
          uint32_t size, uint32_t link, uint32_t info, uint32_t align, uint32_t entsize)
{
    for (uint32_t v : {name, type, flags, addr, offset, size, link, info, align, entsize})
        w.u32(v);
}

std::vector<uint8_t> wrap(const std::vector<uint8_t>& flat)
{
    const uint32_t n = static_cast<uint32_t>(flat.size());
    be_writer w;
    w.pad_to(sizeof(Elf32_Ehdr)); // filled in last, once the offsets are known
    phdr(w, n);
    w.pad_to(segment_offset);
    w.raw(flat.data(), flat.size());

    w.align(table_align);
    const uint32_t symtab_off = static_cast<uint32_t>(w.size());
    sym(w, 0, 0, STB_LOCAL, STT_NOTYPE, SHN_UNDEF);
    sym(w, 0, KERNEL_LOAD_ADDR, STB_LOCAL, STT_SECTION, sec_text);
    sym(w, name_startup, KERNEL_LOAD_ADDR, STB_GLOBAL, STT_NOTYPE, sec_text);
    sym(w, name_size, n, STB_GLOBAL, STT_NOTYPE, SHN_ABS);
    sym(w, name_start, KERNEL_LOAD_ADDR, STB_GLOBAL, STT_NOTYPE, sec_text);
    sym(w, name_end, KERNEL_LOAD_ADDR + n, STB_GLOBAL, STT_NOTYPE, sec_text);
    const uint32_t symtab_size = static_cast<uint32_t>(w.size()) - symtab_off;
    const uint32_t strtab_off = static_cast<uint32_t>(w.size());
    w.raw(strtab, sizeof strtab);
    const uint32_t shstrtab_off = static_cast<uint32_t>(w.size());
    w.raw(shstrtab, sizeof shstrtab);

    w.align(table_align);
    const uint32_t shoff = static_cast<uint32_t>(w.size());
    shdr(w, 0, SHT_NULL, 0, 0, 0, 0, 0, 0, 0, 0);
    shdr(w, name_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, KERNEL_LOAD_ADDR, segment_offset, n, 0,
         0, 1, 0);
    shdr(w, name_symtab, SHT_SYMTAB, 0, 0, symtab_off, symtab_size, sec_strtab, first_global_symbol,
         table_align, sizeof(Elf32_Sym));
    shdr(w, name_strtab, SHT_STRTAB, 0, 0, strtab_off, sizeof strtab, 0, 0, 1, 0);
    shdr(w, name_shstrtab, SHT_STRTAB, 0, 0, shstrtab_off, sizeof shstrtab, 0, 0, 1, 0);

    be_writer head;
    ehdr(head, shoff);
    std::copy(head.bytes.begin(), head.bytes.end(), w.bytes.begin());
    static_assert(symbol_count * sizeof(Elf32_Sym) == 96, "symbol table layout");
    return w.bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvane-wrap FLAT_IMAGE OUT\n");
        return 64;
    }
    const std::string in_path = argv[1], out_path = argv[2];
    std::vector<uint8_t> flat;
    try {
        flat = file_io::read_regular_file(in_path);
    } catch (const file_io::error& e) {
        std::fprintf(stderr, "kelvane-wrap: %s: %s\n", in_path.c_str(), e.reason.c_str());
        return 1;
    }
    if (flat.empty()) {
        std::fprintf(stderr, "kelvane-wrap: %s: the flat image is empty\n", in_path.c_str());
        return 1;
    }
    try {
        file_io::write_file_atomically(out_path, wrap(flat));
    } catch (const file_io::error& e) {
        std::fprintf(stderr, "kelvane-wrap: %s: %s\n", in_path.c_str(), e.reason.c_str());
        return 1;
    }
    return 0;
}
