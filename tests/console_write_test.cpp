// console_write and uart_put_char against the recording fake port: which
// words reach the transmit holding register, and that every store sits
// between status reads. The fake's log is the only thing looked at.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/host_board.h"
#include "console/console.h"

namespace {

using board::access_kind;

class console_write_test : public ::testing::Test {
protected:
    void SetUp() override { board::fake().reset(); }
    const std::vector<board::access>& log() const { return board::fake().log; }
};

// Every store has a status read right before and right after it, and the
// port sees nothing but those two kinds of access.
void expect_store_between_reads(const std::vector<board::access>& log)
{
    for (size_t i = 0; i < log.size(); ++i) {
        ASSERT_NE(log[i].kind, access_kind::cache_line) << "at " << i;
        if (log[i].kind != access_kind::thr_write)
            continue;
        ASSERT_GT(i, 0u) << "store without a status read before it";
        ASSERT_LT(i + 1, log.size()) << "store without a status read after it";
        EXPECT_EQ(log[i - 1].kind, access_kind::lsr_read) << "before store " << i;
        EXPECT_EQ(log[i + 1].kind, access_kind::lsr_read) << "after store " << i;
    }
}

struct run_case {
    std::string bytes;
    std::vector<uint32_t> words; // THR stores, in order
};

TEST_F(console_write_test, runs_reach_the_port_as_these_words)
{
    const run_case cases[] = {
        {std::string(1, '\0'), {}}, // the formatter's end marker: nothing at all
        {"A", {0x41}},
        {"\n", {0x0A, 0x0D}},
        {"\r", {0x0D}},
        {std::string("\0\0", 2), {0x00, 0x00}},
        {std::string("\0A\0", 3), {0x00, 0x41, 0x00}},
        {"\r\n", {0x0D, 0x0A, 0x0D}},
        {"\n\r", {0x0A, 0x0D, 0x0D}},
        {"\n\n", {0x0A, 0x0D, 0x0A, 0x0D}},
        {"\x80", {0xFFFFFF80}},
        {"\xFF", {0xFFFFFFFF}},
        {"\x7F", {0x0000007F}},
        {"\xC0\n\x01", {0xFFFFFFC0, 0x0A, 0x0D, 0x01}},
        {"done!\n", {0x64, 0x6F, 0x6E, 0x65, 0x21, 0x0A, 0x0D}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        board::fake().reset();
        console_write(nullptr, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(board::fake().thr_words(), c.words);
        expect_store_between_reads(log());
        if (c.words.empty()) {
            EXPECT_TRUE(log().empty()) << "a dropped run must not even poll the port";
        }
    }
}

TEST_F(console_write_test, context_is_never_looked_at)
{
    for (void* context : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234),
                          reinterpret_cast<void*>(~uintptr_t{0})}) {
        board::fake().reset();
        console_write(context, "ok\n", 3);
        EXPECT_EQ(board::fake().thr_words(), (std::vector<uint32_t>{'o', 'k', 0x0A, 0x0D}));
    }
}

// A page that faults on any access: a run that must not be read points here.
class unreadable_page {
public:
    unreadable_page()
        : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          base_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~unreadable_page() { munmap(base_, size_); }
    const char* address() const { return static_cast<const char*>(base_); }
    bool ok() const { return base_ != MAP_FAILED; }

private:
    size_t size_;
    void* base_;
};

TEST_F(console_write_test, empty_and_negative_lengths_read_nothing_and_send_nothing)
{
    unreadable_page page;
    ASSERT_TRUE(page.ok());
    for (const char* data : {page.address(), static_cast<const char*>(nullptr)}) {
        for (int32_t length : {0, -1, -2, INT32_MIN}) {
            SCOPED_TRACE(length);
            board::fake().reset();
            console_write(nullptr, data, length);
            EXPECT_TRUE(log().empty());
        }
    }
}

// Status words: bit 5 clear keeps the wait going, bit 5 set ends it, no
// matter what the other bits say (bit 6, transmitter empty, included).
TEST_F(console_write_test, the_wait_polls_until_the_holding_register_is_empty)
{
    const uint32_t busy_words[] = {0xDF, 0x40, 0x00};
    const uint32_t ready_words[] = {0x20, 0x60, 0xFF};
    for (uint32_t busy : busy_words) {
        for (uint32_t ready : ready_words) {
            SCOPED_TRACE(::testing::Message() << std::hex << "busy 0x" << busy << " ready 0x" << ready);
            board::fake().reset();
            // Two busy reads before the store, one after it.
            board::fake().lsr_script = {busy, busy, ready, busy, ready};
            uart_put_char('A');
            using k = access_kind;
            const std::vector<std::pair<k, uint32_t>> expected = {
                {k::lsr_read, busy}, {k::lsr_read, busy}, {k::lsr_read, ready},
                {k::thr_write, 0x41}, {k::lsr_read, busy}, {k::lsr_read, ready}};
            std::vector<std::pair<k, uint32_t>> seen;
            for (const board::access& a : log())
                seen.push_back({a.kind, a.value});
            EXPECT_EQ(seen, expected);
        }
    }
}

TEST_F(console_write_test, a_busy_port_delays_the_added_carriage_return_too)
{
    // The line feed's after-wait and the carriage return's before-wait are
    // both kept busy once: the CR still follows, after the port frees up.
    board::fake().lsr_script = {0x20, 0x00, 0x20, 0x00, 0x20};
    console_write(nullptr, "\n", 1);
    EXPECT_EQ(board::fake().thr_words(), (std::vector<uint32_t>{0x0A, 0x0D}));
    expect_store_between_reads(log());
    EXPECT_TRUE(board::fake().lsr_script.empty());
}

TEST_F(console_write_test, every_byte_value_goes_out_sign_extended)
{
    std::string all;
    for (int b = 1; b < 256; ++b) // 0x01..0xFF: no one-byte NUL run anywhere
        all.push_back(static_cast<char>(b));
    console_write(nullptr, all.data(), static_cast<int32_t>(all.size()));
    std::vector<uint32_t> expected;
    for (int b = 1; b < 256; ++b) {
        expected.push_back(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b))));
        if (b == 0x0A)
            expected.push_back(0x0D);
    }
    EXPECT_EQ(board::fake().thr_words(), expected);
    expect_store_between_reads(log());
}

} // namespace
