// libFuzzer target: the image-file reader and the loading of its segment
// into the emulated board's RAM (parse_elf_image, then board::load; nothing
// is emulated). The input is the image file. A refusal must be an
// image_error; an accepted image must read back through the board's own
// memory map (Unicorn's, which knows where RAM ends and the serial port
// begins): the file's bytes, then zeros to the segment's end, with the
// entry among the file's bytes. Anything else escapes as an exception or
// trips a sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emu/board.h"
#include "emu/elf_image.h"

namespace {

// One board for every input: loading only copies into RAM, and what an
// earlier input left there is overwritten or not looked at.
emu::board& shared_board() {
  static emu::board b;
  return b;
}

void require(bool ok) {
  if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  emu::board& board = shared_board();
  emu::elf_image image;
  try {
    image = emu::parse_elf_image(file, "fuzz.img");
    board.load(image);
  } catch (const emu::image_error&) {
    return 0;
  }
  const auto filesz = static_cast<uint32_t>(image.bytes.size());
  require(board.read(image.vaddr, filesz) == image.bytes);
  if (image.mem_size > filesz) {
    const uint32_t zeros = image.mem_size - filesz;
    // The first and the last zero-filled byte, not the whole fill: it may
    // be most of RAM.
    require(board.read(image.vaddr + filesz, 1)[0] == 0);
    require(board.read(image.vaddr + filesz + zeros - 1, 1)[0] == 0);
  }
  // at() throws for an entry outside the file's bytes.
  require(board.read(image.entry, 1)[0] == image.bytes.at(image.entry - image.vaddr));
  return 0;
}
