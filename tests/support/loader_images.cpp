// Test support: image building through the real tools, symbols of the linked
// loader, reference streams from liblzma.
#include "tests/support/loader_images.h"

#include <lzma.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

std::string shell_quote(const std::string& s)
{
    // Single quotes keep the shell from expanding anything inside. A quote in the text closes the
    // string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

namespace {

struct temp_dir_holder {
    std::string path;
    temp_dir_holder()
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array. Its
        // result points into the array, so the name is copied to path before the array goes away.
        char tmpl[] = "/tmp/kelvane-test-XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (!p)
            std::abort();
        path = p;
    }
    ~temp_dir_holder() { std::system(("rm -rf " + shell_quote(path)).c_str()); }
};

std::string slurp(const std::string& path)
{
    // Unlike read_file, a file that can't be opened gives an empty string and no test failure.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

const std::string& temp_dir()
{
    // Built on the first call and destroyed at normal process exit, so the directory lasts across
    // all tests of one run.
    static temp_dir_holder holder;
    return holder.path;
}

std::string temp_path(const std::string& name)
{
    return temp_dir() + "/" + name;
}

bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // ASSERT_TRUE returns from the function on failure, which compiles only because this one
    // returns void.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

command_result run_command(const std::string& command)
{
    static int serial = 0;
    // The process id and a counter give each command its own capture files.
    const std::string out = temp_path("cmd" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    // The parentheses make the redirections cover the whole command, even a list such as "a; b".
    const std::string full = "(" + command + ") >" + shell_quote(out + ".out") + " 2>" + shell_quote(out + ".err");
    command_result r;
    const int raw = std::system(full.c_str());
    // Anything but a normal exit of the shell becomes -1, which no real exit status (0 to 255) can
    // equal.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out + ".out");
    r.err = slurp(out + ".err");
    std::remove((out + ".out").c_str());
    std::remove((out + ".err").c_str());
    return r;
}

command_result build_image(const std::string& kernel, const std::string& out, bool unchecked,
                           const std::string& elf)
{
    std::string cmd = shell_quote(KELVANE_SOURCE_DIR "/image/build_image.sh") + " --build " +
                      shell_quote(KELVANE_BUILD_DIR);
    if (unchecked)
        cmd += " --unchecked";
    // Without an elf path the option is left out, so the script gets no empty argument.
    if (!elf.empty())
        cmd += " --elf " + shell_quote(elf);
    cmd += " " + shell_quote(kernel) + " " + shell_quote(out);
    return run_command(cmd);
}

uint32_t loader_layout::at(const std::string& name) const
{
    const auto it = symbols.find(name);
    EXPECT_NE(it, symbols.end()) << "symbol " << name << " missing from the loader";
    // EXPECT_NE records the failure but goes on, so 0 is returned rather than reading through
    // end().
    return it == symbols.end() ? 0 : it->second;
}

loader_layout read_layout(const std::string& elf)
{
    loader_layout layout;
    const command_result r = run_command("mips-linux-gnu-nm " + shell_quote(elf));
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string value, kind, name;
    // Each nm line is an address in hex without a prefix, a type letter and a name. When a name
    // occurs twice, the last address wins.
    while (lines >> value >> kind >> name)
        layout.symbols[name] = static_cast<uint32_t>(std::stoull(value, nullptr, 16));
    return layout;
}

std::string demo_kernel()
{
    return KELVANE_BUILD_DIR "/demo/vmlinux.bin";
}

std::string kernel_like_payload(uint32_t size)
{
    // The size is part of the name, and the file lies in the build directory, so later runs reuse
    // it. After a change to the payload script, old files must be deleted to be made again.
    const std::string path = std::string(KELVANE_BUILD_DIR) + "/payload-" + std::to_string(size) + ".bin";
    if (!file_exists(path)) {
        const command_result r = run_command(shell_quote(KELVANE_SOURCE_DIR "/scripts/kernel_like_payload.sh") +
                                             " " + shell_quote(path) + " " + std::to_string(size));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return path;
}

bytes make_lzma_alone(const bytes& data, const stream_options& o)
{
    lzma_options_lzma opt;
    // lzma_lzma_preset returns true on failure. It fills in every option, so lc, lp and pb must be
    // set after it or the preset would overwrite them.
    EXPECT_FALSE(lzma_lzma_preset(&opt, o.preset));
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    opt.ext_size_low = static_cast<uint32_t>(data.size()); // the encoder ignores it
    opt.ext_size_high = 0;
    // liblzma finds the end of the filter chain by the LZMA_VLI_UNKNOWN entry.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    bytes out;
    // The default options give (2 * 5 + 2) * 9 + 1 = 109. allowed_writes in the boot support
    // splits this byte again.
    out.push_back(static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc));
    // The dictionary size goes out lowest byte first: 8 MiB becomes 00 00 80 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(opt.dict_size >> (8 * i)));
    // All ones is the format's mark for an unknown size; a decoder then needs the end marker to
    // know where to stop.
    const uint64_t size = o.state_size ? data.size() : UINT64_MAX;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    // Data that doesn't compress can grow a little, and even empty input yields some bytes, hence
    // the half extra and the fixed 4096. Too small a buffer would make the encode call fail.
    bytes body(data.size() + data.size() / 2 + 4096);
    size_t body_size = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), body.data(), &body_size,
                                     body.size()),
              LZMA_OK);
    out.insert(out.end(), body.begin(), body.begin() + static_cast<long>(body_size));
    return out;
}

uint32_t header_unpacked_size_low(const bytes& s)
{
    // Header bytes 5 to 8, lowest first: E5 04 F3 00 gives 0x00F304E5, or 15926501. The caller
    // must pass at least 9 bytes, as nothing is checked here. Widening to uint32_t first keeps the
    // shift by 24 out of signed int.
    return uint32_t{s[5]} | uint32_t{s[6]} << 8 | uint32_t{s[7]} << 16 | uint32_t{s[8]} << 24;
}

} // namespace test_support
