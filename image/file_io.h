// Files of the image tools: an input is read only if it is a regular file
// (a directory or a FIFO is refused without blocking), and an output appears
// under its name only whole, through a unique temporary beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace file_io {

// Why a file could not be read or written, worded to follow "<file>: ".
struct error {
    std::string reason;
};

// The whole content of a regular file; throws error otherwise.
std::vector<uint8_t> read_regular_file(const std::string& path);

// Replaces `path` with `bytes` (mode from the umask); on failure `path` keeps
// what it held and no temporary is left. Throws error.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace file_io
