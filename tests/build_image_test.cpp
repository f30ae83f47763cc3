// The image build as `make image` runs it (image/build_image.sh) under bad
// input: each refusal is one line on stderr naming the file and the reason, a
// non-zero exit, OUT absent or as it was, the kernel as it was, and no
// temporary beside OUT or in TMPDIR. Also what a success prints and leaves,
// a build stopped by a signal midway, and `make image` itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "board/hw.h"
#include "tests/support/loader_images.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string build_image_sh = KELVANE_SOURCE_DIR "/image/build_image.sh";

// What a folder holds, path by path: type and mode, and a regular file's
// content or a link's target. The same state before and after a run means
// the run wrote, removed and left nothing there.
using tree_state = std::map<std::string, std::string>;

tree_state snapshot(const std::string& root)
{
    tree_state state;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        std::string what = "mode " + std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            const std::string content(std::istreambuf_iterator<char>(in), {});
            what += in.good() || in.eof() ? ", " + std::to_string(content.size()) + " bytes, hash " +
                                                std::to_string(std::hash<std::string>{}(content))
                                          : ", unreadable";
        } else if (S_ISLNK(st.st_mode)) {
            what += ", link to " + fs::read_symlink(path).string();
        }
        state[fs::relative(path, root).string()] = what;
    }
    return state;
}

std::string changes(const tree_state& before, const tree_state& after)
{
    std::string out;
    for (const auto& [path, what] : after) {
        const auto it = before.find(path);
        if (it == before.end())
            out += "  left behind: " + path + " (" + what + ")\n";
        else if (it->second != what)
            out += "  changed: " + path + " (" + it->second + " -> " + what + ")\n";
    }
    for (const auto& [path, what] : before)
        if (!after.count(path))
            out += "  removed: " + path + " (" + what + ")\n";
    return out;
}

// One run's files: a fresh folder that holds the kernel and OUT (unless a
// row puts them elsewhere inside it), and a fresh TMPDIR beside it.
struct scene {
    std::string dir, tmpdir, kernel, out;
};

scene new_scene(const std::string& name)
{
    static int serial = 0;
    scene s;
    s.dir = temp_path(name + "-" + std::to_string(++serial));
    s.tmpdir = s.dir + "-tmpdir";
    fs::create_directories(s.dir);
    fs::create_directories(s.tmpdir);
    s.kernel = s.dir + "/vmlinux.bin";
    s.out = s.dir + "/kernel.img";
    return s;
}

// The command line `make image` runs, with TMPDIR set and a hang turned
// into a failure; `options` go before KERNEL and OUT. Without root's
// override of file modes when asked, so that an unreadable file is
// unreadable to the build as well.
std::string build_command(const scene& s, const std::string& options = "", bool without_override = false)
{
    std::string cmd = "TMPDIR=" + shell_quote(s.tmpdir) + " timeout 120 ";
    if (without_override && geteuid() == 0)
        cmd += "setpriv --bounding-set=-dac_override,-dac_read_search -- ";
    return cmd + shell_quote(build_image_sh) + " --build " + shell_quote(KELVANE_BUILD_DIR) + " " + options +
           " " + shell_quote(s.kernel) + " " + shell_quote(s.out);
}

// Whether modes can be made to bind this test's runs: always for a plain
// user; for root, when its override can be dropped.
bool modes_bind()
{
    static const bool bind = [] {
        if (geteuid() != 0)
            return true;
        const std::string probe = temp_path("mode-probe");
        write_file(probe, {1});
        chmod(probe.c_str(), 0);
        return run_command("setpriv --bounding-set=-dac_override,-dac_read_search -- cat " +
                           shell_quote(probe)).status != 0;
    }();
    return bind;
}

bytes stream_header(uint8_t props, uint64_t size, size_t body = 64)
{
    bytes s = {props, 0x00, 0x00, 0x80, 0x00};
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<uint8_t>(size >> (8 * i)));
    s.resize(s.size() + body, 0);
    return s;
}

void shell(const std::string& command)
{
    const command_result r = run_command(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

struct bad_input {
    const char* name;
    std::function<void(scene&)> make; // makes the kernel; may move the kernel or OUT
    std::string reason;               // in the line, after the file's name
    bool names_out = false;           // the line names OUT, not the kernel
    bool makes_out = false;           // the row sets up OUT (else: run without and with an old OUT)
    bool needs_modes = false;         // relies on a file mode that root would override
};

const std::string demo_elf = KELVANE_BUILD_DIR "/demo/kernel.elf";
const std::string demo_image = KELVANE_BUILD_DIR "/demo/demo.img";

std::vector<bad_input> bad_inputs()
{
    const auto good_kernel = [](scene& s) { fs::copy_file(demo_kernel(), s.kernel); };
    const auto stream = [](bytes content) {
        return [content](scene& s) {
            s.kernel = s.dir + "/vmlinux.lzma";
            write_file(s.kernel, content);
        };
    };
    const std::string wants = "; the image build wants the raw kernel or an LZMA-alone .lzma stream";
    const std::string gzip_reason = "is gzip-compressed" + wants;
    const std::string xz_reason = "is xz-compressed" + wants;
    const std::string elf_reason = "is an ELF file, not a raw kernel; make the raw image with: "
                             "mips-linux-gnu-objcopy -O binary vmlinux vmlinux.bin";
    return {
        // The kernel.
        {"missing kernel", [](scene&) {}, "no such file"},
        {"empty kernel", [](scene& s) { write_file(s.kernel, {}); }, "the kernel is empty"},
        {"unreadable kernel",
         [](scene& s) {
             write_file(s.kernel, {1, 2, 3});
             chmod(s.kernel.c_str(), 0);
         },
         "cannot read: Permission denied", false, false, true},
        {"a directory as the kernel", [](scene& s) { fs::create_directory(s.kernel); },
         "is a directory, not a file"},
        {"a FIFO as the kernel", [](scene& s) { ASSERT_EQ(mkfifo(s.kernel.c_str(), 0644), 0); },
         "is a FIFO, not a regular file"},
        {"an ELF vmlinux as the kernel", [](scene& s) { fs::copy_file(demo_elf, s.kernel); }, elf_reason},
        {"our own image file as the kernel", [](scene& s) { fs::copy_file(demo_image, s.kernel); },
         elf_reason},
        {"a gzip-compressed kernel",
         [](scene& s) {
             s.kernel += ".gz";
             shell("gzip -9 -c " + shell_quote(demo_kernel()) + " > " + shell_quote(s.kernel));
         },
         gzip_reason},
        {"an xz-compressed kernel",
         [](scene& s) {
             s.kernel += ".xz";
             shell("xz -c " + shell_quote(demo_kernel()) + " > " + shell_quote(s.kernel));
         },
         xz_reason},
        {"an xz file named .lzma",
         [](scene& s) {
             s.kernel = s.dir + "/vmlinux.lzma";
             shell("xz -c " + shell_quote(demo_kernel()) + " > " + shell_quote(s.kernel));
         },
         xz_reason},
        {"raw kernel above the limit", [](scene& s) { write_file(s.kernel, bytes(RELOCATION_GAP + 1, 0)); },
         "above 0x017A0000"},
        {"stream states no size", stream(stream_header(0x6D, UINT64_MAX)), "states no unpacked size"},
        {"stream of size 0", stream(stream_header(0x6D, 0)), "unpacked size 0"},
        {"stream above the limit", stream(stream_header(0x6D, RELOCATION_GAP + 1)), "above 0x017A0000"},
        // The loader reads the low half alone: it would unpack 1 byte.
        {"stream size with a non-zero high half", stream(stream_header(0x6D, 0x100000001ull)),
         "unpacked size 4294967297 bytes is above 0x017A0000"},
        {"stream shorter than its header", stream(bytes(12, 0x5D)), "shorter than its 13-byte header"},
        {"properties byte 225", stream(stream_header(225, 100)), "225 or more"},
        {"copy longer than the relocation gap", stream(stream_header(0x6D, 1, RELOCATION_GAP)),
         "limit: the copied image is longer than the relocation gap"},

        // OUT.
        {"a directory as OUT",
         [good_kernel](scene& s) {
             good_kernel(s);
             fs::create_directory(s.out);
         },
         "is a directory; the image is written to a file", true, true},
        {"OUT in a folder that does not exist",
         [good_kernel](scene& s) {
             good_kernel(s);
             s.out = s.dir + "/no-such-folder/kernel.img";
         },
         "/no-such-folder does not exist", true, true},
        {"OUT in a folder that cannot be written",
         [good_kernel](scene& s) {
             good_kernel(s);
             fs::create_directory(s.dir + "/read-only");
             chmod((s.dir + "/read-only").c_str(), 0555);
             s.out = s.dir + "/read-only/kernel.img";
         },
         "Permission denied", true, true, true},
        {"OUT a FIFO",
         [good_kernel](scene& s) {
             good_kernel(s);
             ASSERT_EQ(mkfifo(s.out.c_str(), 0644), 0);
         },
         "is not a regular file", true, true},
        {"OUT the kernel",
         [good_kernel](scene& s) {
             good_kernel(s);
             s.out = s.kernel;
         },
         "is the kernel itself; the kernel is never overwritten", true, true},
        {"OUT a symbolic link to the kernel",
         [good_kernel](scene& s) {
             good_kernel(s);
             fs::create_symlink("vmlinux.bin", s.out);
         },
         "is the kernel itself", true, true},
        {"OUT a hard link to the kernel",
         [good_kernel](scene& s) {
             good_kernel(s);
             fs::create_hard_link(s.kernel, s.out);
         },
         "is the kernel itself", true, true},
        {"OUT the kernel by another path",
         [good_kernel](scene& s) {
             good_kernel(s);
             s.out = s.dir + "/../" + fs::path(s.dir).filename().string() + "/./vmlinux.bin";
         },
         "is the kernel itself", true, true},
    };
}

} // namespace

TEST(ImageBuild, RefusesEachBadInputInOneLineAndLeavesEverythingAsItWas)
{
    for (const bad_input& row : bad_inputs()) {
        SCOPED_TRACE(row.name);
        if (row.needs_modes && !modes_bind()) {
            std::cout << "[   NOTE   ] skipped \"" << row.name
                      << "\": running as root, whose override of file modes cannot be dropped here\n";
            continue;
        }
        for (const bool old_out : {false, true}) {
            if (old_out && row.makes_out)
                continue;
            SCOPED_TRACE(old_out ? "OUT holds an older image" : "no OUT yet");
            scene s = new_scene("refusal");
            row.make(s);
            if (old_out)
                write_file(s.out, {'o', 'l', 'd'});
            const tree_state before = snapshot(s.dir);

            const command_result r = run_command(build_command(s, "", row.needs_modes));

            const std::string& named = row.names_out ? s.out : s.kernel;
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.status, 124) << "the build hung";
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line:\n" << r.err;
            EXPECT_NE(r.err.find(": " + named + ": "), std::string::npos) << "names " << named << ": " << r.err;
            EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            const tree_state after = snapshot(s.dir);
            EXPECT_TRUE(after == before) << "the kernel's and OUT's folder changed:\n" << changes(before, after);
            EXPECT_TRUE(snapshot(s.tmpdir).empty()) << "left in TMPDIR:\n" << changes({}, snapshot(s.tmpdir));
        }
    }
}

TEST(ImageBuild, AcceptsTheLargestKernelSize)
{
    scene s = new_scene("largest");
    s.kernel = s.dir + "/vmlinux.lzma";
    write_file(s.kernel, stream_header(0x6D, RELOCATION_GAP));
    const command_result r = run_command(build_command(s));
    EXPECT_EQ(r.status, 0) << r.err;
}

// The old OUT is replaced whole, a file named like the old fixed temporary
// is left alone, and the one line says what the image holds, as the link
// laid it out.
TEST(ImageBuild, SuccessReplacesOutAndSaysWhatTheImageHolds)
{
    scene s = new_scene("success");
    fs::copy_file(demo_kernel(), s.kernel);
    write_file(s.out, {'o', 'l', 'd'});
    const bytes bystander = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
    write_file(s.out + ".tmp", bystander);
    const std::string elf = temp_path("success-loader.elf");

    const command_result built = run_command("umask 022; " + build_command(s, "--elf " + shell_quote(elf)));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");

    const bytes image = read_file(s.out);
    EXPECT_EQ(image, read_file(demo_image)) << "the demo kernel's image";
    EXPECT_EQ(read_file(s.out + ".tmp"), bystander);
    EXPECT_EQ(fs::status(s.out).permissions(), fs::perms(0644));
    const tree_state after = snapshot(s.dir);
    EXPECT_EQ(after.size(), 3u) << changes({}, after);
    EXPECT_TRUE(snapshot(s.tmpdir).empty());

    const loader_layout l = read_layout(elf);
    const std::string expected = s.out + ": " + std::to_string(image.size()) + " bytes (loader code + messages " +
                                 std::to_string(l.stream_start() - l.image_start()) + ", stream " +
                                 std::to_string(l.image_end() - l.stream_start()) + ", kernel " +
                                 std::to_string(fs::file_size(demo_kernel())) + " unpacked)\n";
    EXPECT_EQ(built.out, expected);
}

// How many processes have `word` among their arguments.
int processes_naming(const std::string& word)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0'))
            count += arg == word;
    }
    return count;
}

// A build stopped while it compresses: the temporary beside OUT exists by
// then (it is made before the slow steps), and is gone afterwards with the
// rest; OUT keeps its old content.
TEST(ImageBuild, ASignalMidwayLeavesEverythingAsItWas)
{
    // Incompressible, so that compressing takes a while.
    bytes kernel(8u << 20);
    uint32_t x = 12345;
    for (uint8_t& b : kernel) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 23);
    }
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        scene s = new_scene("signal");
        write_file(s.kernel, kernel);
        write_file(s.out, {'o', 'l', 'd'});
        const tree_state before = snapshot(s.dir);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", s.tmpdir.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(build_image_sh.c_str(), build_image_sh.c_str(), "--build", KELVANE_BUILD_DIR,
                  s.kernel.c_str(), s.out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto temporary_made = [&] {
            for (const auto& [path, what] : snapshot(s.dir))
                if (path.rfind(".kernel.img.", 0) == 0)
                    return true;
            return false;
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!temporary_made() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(temporary_made()) << "no temporary beside OUT while the build runs";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << "stopped by the signal, not finished";
        EXPECT_EQ(processes_naming(s.kernel), 0) << "the stream tool runs on after the build stopped";
        const tree_state after = snapshot(s.dir);
        EXPECT_TRUE(after == before) << changes(before, after);
        EXPECT_TRUE(snapshot(s.tmpdir).empty()) << changes({}, snapshot(s.tmpdir));
    }
}

// `make image` itself, from the checkout with this build (already
// configured): quiet but for the one line when nothing is to be rebuilt,
// and a refusal's line first, followed only by make's own note of the
// failed step.
TEST(ImageBuild, MakeImageIsQuietAndPassesTheRefusalOn)
{
    const auto make_image = [](const scene& s, const char* flags) {
        return run_command("cd " + shell_quote(KELVANE_SOURCE_DIR) + " && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL " +
                           "TMPDIR=" + shell_quote(s.tmpdir) + " make " + flags + " -o configure BUILD=" +
                           shell_quote(KELVANE_BUILD_DIR) + " image KERNEL=" + shell_quote(s.kernel) +
                           " OUT=" + shell_quote(s.out));
    };
    for (const char* flags : {"-s", ""}) {
        SCOPED_TRACE(std::string("make ") + flags + " image");
        scene good = new_scene("make-good");
        fs::copy_file(demo_kernel(), good.kernel);
        const command_result built = make_image(good, flags);
        EXPECT_EQ(built.status, 0) << built.err;
        EXPECT_EQ(built.err, "");
        EXPECT_EQ(built.out.rfind(good.out + ": ", 0), 0u) << built.out;
        EXPECT_EQ(std::count(built.out.begin(), built.out.end(), '\n'), 1) << built.out;
        EXPECT_EQ(read_file(good.out), read_file(demo_image));

        scene bad = new_scene("make-bad");
        fs::create_directory(bad.kernel);
        const tree_state before = snapshot(bad.dir);
        const command_result refused = make_image(bad, flags);
        EXPECT_NE(refused.status, 0);
        EXPECT_EQ(refused.out, "");
        const std::string first = "kelvane-mkstream: " + bad.kernel + ": is a directory, not a file\n";
        EXPECT_EQ(refused.err.rfind(first, 0), 0u) << refused.err;
        const std::string rest = refused.err.substr(std::min(first.size(), refused.err.size()));
        EXPECT_EQ(rest.rfind("make: *** [", 0), 0u) << rest;
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
        EXPECT_TRUE(snapshot(bad.dir) == before);
        EXPECT_TRUE(snapshot(bad.tmpdir).empty());
    }
}
