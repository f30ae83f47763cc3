// Reads an ELF32 big-endian MIPS image file with the system's <elf.h> types.
// Every field is big-endian in the file and is swapped on the way in; every
// offset and size is checked against the file before it is used, with sums
// taken in 64 bits so that none wraps.
#include "emu/elf_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {
namespace {

uint16_t be16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }

template <class T>
T read_at(const std::vector<uint8_t>& file, uint64_t offset) {
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

} // namespace

elf_image parse_elf_image(const std::vector<uint8_t>& file, const std::string& name) {
  auto refuse = [&](const std::string& reason) { return image_error(name + ": " + reason); };

  if (file.size() < sizeof(Elf32_Ehdr)) throw refuse("too short for an ELF header");
  const auto eh = read_at<Elf32_Ehdr>(file, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) throw refuse("not an ELF file");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32) throw refuse("not a 32-bit ELF file");
  if (eh.e_ident[EI_DATA] != ELFDATA2MSB) throw refuse("not a big-endian ELF file");
  if (be16(eh.e_machine) != EM_MIPS) throw refuse("not a MIPS ELF file");
  if (be16(eh.e_type) != ET_EXEC) throw refuse("not an executable ELF file");

  const uint32_t phoff = be32(eh.e_phoff);
  const uint16_t phnum = be16(eh.e_phnum);
  const uint16_t phentsize = be16(eh.e_phentsize);
  if (phnum == 0) throw refuse("no program headers");
  if (phentsize != sizeof(Elf32_Phdr))
    throw refuse("program headers of " + std::to_string(phentsize) + " bytes, not " +
                 std::to_string(sizeof(Elf32_Phdr)));
  if (uint64_t{phoff} + uint64_t{phnum} * phentsize > file.size())
    throw refuse("program headers run past the end of the file");

  elf_image image;
  image.name = name;
  unsigned loads = 0;
  for (unsigned i = 0; i < phnum; ++i) {
    const auto ph = read_at<Elf32_Phdr>(file, uint64_t{phoff} + uint64_t{i} * phentsize);
    if (be32(ph.p_type) != PT_LOAD) continue;
    if (++loads > 1) throw refuse("more than one loadable segment");
    const uint32_t offset = be32(ph.p_offset);
    const uint32_t filesz = be32(ph.p_filesz);
    image.vaddr = be32(ph.p_vaddr);
    image.mem_size = be32(ph.p_memsz);
    if (image.mem_size == 0) throw refuse("loadable segment is empty");
    if (filesz > image.mem_size) throw refuse("segment's file size exceeds its memory size");
    if (uint64_t{offset} + filesz > file.size()) throw refuse("segment runs past the end of the file");
    image.bytes.assign(file.begin() + offset, file.begin() + offset + filesz);
  }
  if (loads == 0) throw refuse("no loadable segment");

  image.entry = be32(eh.e_entry);
  return image;
}

// Only a regular file: a pipe or a device could hand over bytes without end
// (O_NONBLOCK keeps a FIFO without a writer from holding up the open).
elf_image read_elf_image(const std::string& path) {
  auto refuse = [&](const std::string& what) { return image_error(path + ": " + what); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw refuse(std::string("cannot open: ") + std::strerror(errno));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_on_exit{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw refuse(std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw refuse("is a directory");
  if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
  std::vector<uint8_t> file;
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw refuse(std::string("cannot read: ") + std::strerror(errno));
    }
    file.insert(file.end(), chunk, chunk + n);
  }
  return parse_elf_image(file, path);
}

} // namespace emu
