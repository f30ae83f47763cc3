// Reads the image file the board's firmware boots: an ELF32 big-endian MIPS
// executable with exactly one loadable segment. Anything else is refused
// with a reason a user can act on.
#ifndef EMU_ELF_IMAGE_H
#define EMU_ELF_IMAGE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// A refused image file; what() names the file and the reason.
struct image_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one loadable segment, as the firmware places it. Where it and the
// entry may lie is the board's to judge (board::load).
// Invariant: bytes.size() == file size of the segment <= mem_size, 0 < mem_size.
struct elf_image {
  std::string name;       // the file, for messages
  uint32_t vaddr = 0;     // where the segment goes (virtual, kseg0 or kseg1)
  uint32_t entry = 0;     // where the firmware jumps
  uint32_t mem_size = 0;  // bytes past the file part are zero-filled
  std::vector<uint8_t> bytes;
};

// name only labels the messages.
elf_image parse_elf_image(const std::vector<uint8_t>& file, const std::string& name);
elf_image read_elf_image(const std::string& path);

} // namespace emu

#endif
