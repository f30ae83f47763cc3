// The formatter end to end: formats and argument words go in, and the bytes
// that reach the fake port's transmit register are compared with the text
// expected (each line feed followed by the carriage return the console adds).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/host_board.h"
#include "console/console.h"
#include "loader/messages.h"

namespace {

// What the port shows for `text`: the console adds a CR after every LF.
std::string on_the_wire(const std::string& text)
{
    std::string wire;
    for (char c : text) {
        wire.push_back(c);
        if (c == '\n')
            wire.push_back('\r');
    }
    return wire;
}

std::string port_bytes()
{
    const std::vector<uint8_t> bytes = board::fake().thr_bytes();
    return std::string(bytes.begin(), bytes.end());
}

const std::string fatal_message = "fatal error in lp_Print!";

enum class ending { returns, fatal };

struct print_case {
    std::string fmt;
    std::vector<arg_word> args;
    std::string sent; // before the console's carriage returns
    ending end = ending::returns;
};

// Runs one case and checks the port; a fatal stop must show `sent`, then the
// fatal message, then nothing, and must not return.
void check(const print_case& c)
{
    SCOPED_TRACE(::testing::Message() << "format " << ::testing::PrintToString(c.fmt));
    board::fake().reset();
    bool halted = false;
    try {
        lp_Print(c.fmt.c_str(), c.args.data());
    } catch (const board::halted&) {
        halted = true;
    }
    if (c.end == ending::fatal) {
        EXPECT_TRUE(halted) << "lp_Print returned instead of stopping";
        EXPECT_EQ(port_bytes(), on_the_wire(c.sent) + fatal_message);
    } else {
        EXPECT_FALSE(halted) << "unexpected fatal stop";
        EXPECT_EQ(port_bytes(), on_the_wire(c.sent));
    }
}

const char five[] = "hello";
const char three[] = "abc";
const char empty[] = "";
const std::string text_256(256, 't');
const std::string text_257(257, 't');

arg_word address(const char* s) { return reinterpret_cast<arg_word>(s); }

std::string spaces(size_t n) { return std::string(n, ' '); }

TEST(lp_Print, formats_and_what_they_send)
{
    const arg_word all_ones = 0xFFFFFFFF;
    const print_case cases[] = {
        {"", {}, ""},
        {"plain text\n", {}, "plain text\n"},
        {"%%", {}, "%"},
        {"%5%", {}, "%"},
        {"%q", {}, "q"},
        {"%-05.3q", {}, "q"},
        {"%c%q%d", {0x41, 7}, "Aq7"},
        {"%0-5d", {}, "-5d"},
        {"%--5d", {}, "-5d"},
        {"%005d", {42}, "00042"},
        {"%ld", {42}, "42"},
        {"%lld", {}, "ld"},
        {"%-ld", {}, "ld"},
        {"%5ld", {}, "ld"},
        {"%l-5d", {42}, "42   "},
        {"% d", {}, " d"},
        {"%+d", {}, "+d"},
        {"%#x", {}, "#x"},
        {"%*d", {}, "*d"},
        {"%hd", {}, "hd"},
        {"%i", {}, "i"},
        {"%p", {}, "p"},
        {"%B%C%S", {}, "BCS"},
        {"%5.3d", {42}, "   42"},
        {"%5.123d", {7}, "    7"},
        {"%.5s", {address(five)}, "hello"},
        {"%..x", {}, ".x"},
        {"ab%", {}, "ab"},
        {"ab%l", {}, "ab"},
        {"ab%-", {}, "ab"},
        {"ab%05", {}, "ab"},
        {"ab%5.", {}, "ab"},
        {"%d", {0x80000000}, "-2147483648"},
        {"%d", {all_ones}, "-1"},
        {"%D", {0xFFFFFFFB}, "-5"},
        {"%u", {all_ones}, "4294967295"},
        {"%U", {0x80000000}, "2147483648"},
        {"%b", {5}, "101"},
        {"%b", {all_ones}, std::string(32, '1')},
        {"%o", {511}, "777"},
        {"%O", {511}, "777"},
        {"%x", {0xAB}, "ab"},
        {"%X", {0xAB}, "AB"},
        {"%x", {all_ones}, "ffffffff"},
        {"%05d", {0xFFFFFFD6}, "-0042"},
        {"%5d", {0xFFFFFFD6}, "  -42"},
        {"%-05d", {0xFFFFFFD6}, "-42  "},
        {"%-05x", {0xAB}, "ab   "},
        {"%c", {0x141}, "A"},
        {"%3c", {0x41}, "  A"},
        {"%03c", {0x41}, "  A"},
        {"%-3c", {0x41}, "A  "},
        {"%c", {0}, ""},
        {"%1c", {0}, ""},
        {"%2c", {0}, std::string(" \0", 2)},
        {"%8s", {address(five)}, "   hello"},
        {"%08s", {address(five)}, "   hello"},
        {"%-8s", {address(five)}, "hello   "},
        {"%2s", {address(five)}, "hello"},
        {"%s", {address(empty)}, ""},
        {"%-3s", {address(empty)}, "   "},
        {"[%s]", {address(five)}, "[hello]"},
        {"%s%c%d", {address(three), 'x', 9}, "abcx9"},
        {text_256, {}, text_256},
        {text_257, {}, "", ending::fatal},
        {"%256d", {5}, spaces(255) + "5"},
        {"%-256c", {0x41}, "A" + spaces(255)},
        {"%s", {address(text_256.c_str())}, text_256},
        {"%257d", {5}, "", ending::fatal},
        {"%-257c", {0x41}, "", ending::fatal},
        {"%257s", {address(three)}, "", ending::fatal},
        {"%s", {address(text_257.c_str())}, "", ending::fatal},
        {"B%d" + text_257, {5}, "B5", ending::fatal},
        {"ok\n%s", {address(text_257.c_str())}, "ok\n", ending::fatal},
        {"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
        {"Starting kernel at %08x...\n\n", {0x80060000}, "Starting kernel at 80060000...\n\n"},
    };
    for (const print_case& c : cases)
        check(c);
}

// A width too large for the signed count must never wrap to something that
// fits: it saturates above the field buffer and every conversion that takes
// a word stops. Leading zeros add nothing, so they never trip it.
TEST(lp_Print, huge_widths_stop_instead_of_wrapping)
{
    const print_case cases[] = {
        {"%2147483648d", {5}, "", ending::fatal},      // 2^31: negative in 32 bits
        {"%4294967295d", {5}, "", ending::fatal},      // wraps to -1
        {"%4294967301d", {5}, "", ending::fatal},      // wraps to 5
        {"%4294967297c", {0x41}, "", ending::fatal},   // wraps to 1
        {"%-4294967296s", {address(three)}, "", ending::fatal}, // wraps to 0
        {"%99999999999999999999999999x", {1}, "", ending::fatal},
        {"%2570d", {5}, "", ending::fatal},
        {"x%99999999999999999999q", {}, "xq"}, // takes no word: the width is moot
        {"%0000000000000000000000256d", {5}, std::string(255, '0') + "5"},
        {"%-00000000000000000000000257c", {0x41}, "", ending::fatal},
    };
    for (const print_case& c : cases)
        check(c);
}

// The formatter reads the format only up to its NUL and a string only up to
// its NUL: both are placed so that the NUL is the last readable byte.
TEST(lp_Print, reads_nothing_past_a_terminating_nul)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char* const end = static_cast<char*>(area) + page;
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    const auto at_page_end = [end](const std::string& s) {
        char* p = end - s.size() - 1;
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    };

    for (const char* cut : {"ab%", "ab%l", "ab%-", "ab%05", "ab%5.", "ab%l-012.34"}) {
        SCOPED_TRACE(cut);
        board::fake().reset();
        lp_Print(at_page_end(cut), nullptr);
        EXPECT_EQ(port_bytes(), "ab");
    }

    board::fake().reset();
    const arg_word word = address(at_page_end("tail"));
    lp_Print("<%-6s>", &word);
    EXPECT_EQ(port_bytes(), "<tail  >");
    munmap(area, 2 * page);
}

TEST(console_printf, lays_values_out_as_consecutive_words)
{
    board::fake().reset();
    console_printf("%d %u %x %c %s|%d\n", -7, 7u, 0xBEEFu, 'z', five, INT32_MIN);
    EXPECT_EQ(port_bytes(), on_the_wire("-7 7 beef z hello|-2147483648\n"));

    board::fake().reset();
    console_printf(msg_starting, 0x80060000u);
    EXPECT_EQ(port_bytes(), on_the_wire("Starting kernel at 80060000...\n\n"));
}

TEST(console_printf, a_message_without_values_reaches_the_port_unchanged)
{
    board::fake().reset();
    console_printf(msg_done);
    EXPECT_EQ(board::fake().thr_words(),
              (std::vector<uint32_t>{0x64, 0x6F, 0x6E, 0x65, 0x21, 0x0A, 0x0D}));
    EXPECT_EQ(board::fake().log.back().kind, board::access_kind::lsr_read)
        << "the end of the format must add no access after the last character";
}

TEST(console_printf, the_fatal_message_is_sent_byte_for_byte_and_never_returns)
{
    board::fake().reset();
    const std::string too_long = "x%-" + std::to_string(300) + "c";
    EXPECT_THROW(console_printf(too_long.c_str(), 'A'), board::halted);
    EXPECT_EQ(port_bytes(), std::string("x") + msg_lp_print_fatal);
    EXPECT_EQ(std::strlen(msg_lp_print_fatal), fatal_message.size());
}

} // namespace
