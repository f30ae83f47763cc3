// Test support: building real image files with the project's own tools,
// reading the linked loader's symbols, and making LZMA-alone streams with an
// independent encoder (liblzma).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

using bytes = std::vector<uint8_t>;

// A fresh directory for this test process, removed when it exits.
const std::string& temp_dir();
// temp_dir()/name.
std::string temp_path(const std::string& name);

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
bool file_exists(const std::string& path);

// `s` as one word of a shell command.
std::string shell_quote(const std::string& s);

// Runs a shell command; returns its exit status and what it printed on
// stdout and stderr.
struct command_result {
    int status = -1;
    std::string out;
    std::string err;
};
command_result run_command(const std::string& command);

// image/build_image.sh on a kernel file (raw, or a stream if it ends in
// .lzma). `unchecked` takes the test path that skips the stream checks the
// loader repeats at run time. `elf` keeps the linked loader there.
command_result build_image(const std::string& kernel, const std::string& out, bool unchecked = false,
                           const std::string& elf = "");

// The addresses the link layout gave one image (from the kept loader ELF).
struct loader_layout {
    std::map<std::string, uint32_t> symbols;
    uint32_t at(const std::string& name) const; // fails the test if missing
    uint32_t image_start() const { return at("image_start"); }
    uint32_t image_end() const { return at("image_end"); }
    uint32_t code_size() const { return at("code_end") - image_start(); }
    uint32_t stream_start() const { return at("stream_start"); }
    uint32_t zero_words_start() const { return at("zero_words_start"); }
    uint32_t zero_words_end() const { return at("zero_words_end"); }
    uint32_t loader_stack_top() const { return at("loader_stack_top"); }
    uint32_t prob_workspace() const { return at("prob_workspace"); }
};
loader_layout read_layout(const std::string& elf);

// The demo kernel the build makes (raw, linked at 0x80060000).
std::string demo_kernel();
// A kernel-like payload of `size` bytes (MIPS code and data), cached.
std::string kernel_like_payload(uint32_t size);

// An LZMA-alone stream made by liblzma: header with the stated size (or all
// ones when `state_size` is false), body with or without an end marker.
struct stream_options {
    uint32_t lc = 1, lp = 2, pb = 2;
    bool end_marker = false;
    bool state_size = true;
    uint32_t preset = 6;
};
bytes make_lzma_alone(const bytes& data, const stream_options& options = {});

// The 13-byte header's fields.
uint32_t header_unpacked_size_low(const bytes& stream);

} // namespace test_support
