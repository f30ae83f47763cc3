// LZMA decoder: round trips against independent encoders (liblzma; lzma_alone
// for lc + lp above 4), random symbol sequences from the test writer, and
// few-symbol bodies that reach each edge: the three causes of the data error,
// the end marker, out_limit cutting a copy, and a window that runs out.
// Every decode runs in exactly sized buffers with guard bytes after the output
// and the cells, which must stay untouched.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "lzma/lzma_decode.h"
#include "lzma/lzma_model.h"
#include "lzma/range_decoder.h"
#include "tests/lzma_test_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Chosen outside ASCII, so text output cannot be mistaken for an unwritten byte. Data such as
// random_data can hold 0xA5 itself, and there a matching byte does not prove that it was written.
constexpr uint8_t out_guard = 0xA5;
constexpr size_t guard_size = 64;
constexpr uint32_t cell_guard = 0xC0FFEEu;

struct decoded {
    lzma_result result;
    bytes out; // the first out_limit bytes of the output area; unwritten bytes hold 0xA5
};

// Runs lzma_decode over an exact copy of `body`, into an area of out_limit
// bytes followed by guard bytes.
decoded decode(uint32_t lc, uint32_t lp, uint32_t pb, const bytes& body, uint32_t out_limit)
{
    // The copy drops any spare capacity the caller's vector may carry, so in practice a read past
    // the window also leaves the allocation, where a memory checker can see it.
    const bytes window(body);
    // The whole area gets the guard value, not just the tail. Callers rely on that to tell which
    // bytes below out_limit were left alone.
    bytes area(size_t(out_limit) + guard_size, out_guard);
    const uint32_t cells = lzma_model_cells(lc, lp);
    // The model's own cells start as cell_guard too, so the decoder gets no usable starting values
    // from here and has to set the cells itself.
    std::vector<uint32_t> workspace(cells + guard_size, cell_guard);
    lzma_props props{lc, lp, pb, nullptr};
    decoded d;
    d.result = lzma_decode(&props, workspace.data(), window.data(), window.data() + window.size(),
                           area.data(), out_limit);
    // probs went in as null, so this holds only if the decoder stored the workspace pointer in
    // props itself. It is expected after failing decodes as well, even with an empty window.
    EXPECT_EQ(props.probs, workspace.data());
    EXPECT_EQ(props.lc, lc);
    for (size_t i = 0; i < guard_size; ++i) {
        EXPECT_EQ(area[out_limit + i], out_guard) << "written past out_limit at +" << i;
        EXPECT_EQ(workspace[cells + i], cell_guard) << "cell written past the model at +" << i;
    }
    // The range check runs whatever the result was, so a decode that ends in the data error must
    // also leave each cell a valid probability. It stops at the first bad cell to keep one fault
    // from flooding the log.
    for (uint32_t i = 0; i < cells; ++i)
        if (workspace[i] < rc_prob_min || workspace[i] > rc_prob_max) {
            ADD_FAILURE() << "cell " << i << " holds " << workspace[i];
            break;
        }
    area.resize(out_limit);
    d.out = std::move(area);
    return d;
}

// Index of the first difference, or -1.
long first_mismatch(const bytes& a, const bytes& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return long(i);
    // When one vector is a prefix of the other, the difference is where the shorter one ends: {1,
    // 2} against {1, 2, 3} gives 2.
    return a.size() == b.size() ? -1 : long(n);
}

// Builds the expected area of a decode that stops before out_limit: {'a', 'b'} with area 7 becomes
// those two bytes and five of 0xA5. The area must be at least as large as the written part, or
// resize would cut it.
bytes with_guard_tail(const bytes& written, size_t area)
{
    bytes b(written);
    b.resize(area, out_guard);
    return b;
}

// Reports the index of the first difference instead of printing both vectors, which can hold
// megabytes. The arguments are evaluated again when the check fails, so they must have no side
// effects, and a braced list with commas needs parentheses around it.
#define EXPECT_BYTES(expected, actual)                                                       \
    EXPECT_EQ(first_mismatch(expected, actual), -1)                                          \
        << "sizes " << (expected).size() << " and " << (actual).size()
// Leaves the current function on failure, so it fits only in functions returning void. The random
// test uses it to stop at the first bad round.
#define ASSERT_BYTES(expected, actual)                                                       \
    ASSERT_EQ(first_mismatch(expected, actual), -1)                                          \
        << "sizes " << (expected).size() << " and " << (actual).size()

// ---- Data to compress ------------------------------------------------------

bytes read_file(const std::string& path, size_t limit = SIZE_MAX)
{
    // A file that cannot be opened gives an empty vector and no error. The tests on MIPS data take
    // that as the sign to skip.
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() > limit)
        b.resize(limit);
    return b;
}

// Words drawn with a fixed seed, so each run sees the same text. The generator's raw output is
// used with %, since the standard fixes the sequence of mt19937 but not the results of its
// distributions. The last word may be cut to meet the size.
bytes text_data(size_t size)
{
    static const char* const words[] = {
        "the", "kernel", "loader", "moves", "itself", "out", "of", "the", "way", "and",
        "prints", "a", "banner", "on", "serial", "console", "unpacks", "into", "RAM",
        "cache", "line", "is", "written", "back", "before", "jump", "to", "first", "byte",
        "with", "four", "argument", "registers", "firmware", "passed", "in", "unchanged."};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size) {
        s += words[rng() % (sizeof(words) / sizeof(words[0]))];
        s += rng() % 11 == 0 ? "\n" : " ";
    }
    s.resize(size);
    return bytes(s.begin(), s.end());
}

bytes random_data(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes b(size);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Runs of 1 to 700 equal bytes from four values, cut to the exact size. The string literal is
// indexed as an array, so its leading zero byte is an ordinary choice; neighbouring runs may draw
// the same value and merge.
bytes run_data(size_t size)
{
    std::mt19937 rng(3);
    bytes b;
    while (b.size() < size)
        b.insert(b.end(), 1 + rng() % 700, static_cast<uint8_t>("\0\xff\x41\x42"[rng() % 4]));
    b.resize(size);
    return b;
}

const std::string mips_lib_dir = KELVANE_MIPS_LIB_DIR;

bytes mips_code(size_t limit) { return read_file(mips_lib_dir + "/libc.so.6", limit); }

// A multi-megabyte payload: the cross toolchain's biggest libraries end to end.
bytes big_payload()
{
    bytes b;
    for (const char* name : {"libc.a", "libm.a", "libc.so.6"}) {
        // A library that is missing adds nothing, so the payload is empty only when none of the
        // three gave any bytes.
        const bytes part = read_file(mips_lib_dir + "/" + name);
        b.insert(b.end(), part.begin(), part.end());
    }
    return b;
}

enum class data_kind { empty, one_byte, runs, text, random, mips, big };

// The result becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores. A new kind needs a case here, because the fallback "?" would not be a valid name.
const char* kind_name(data_kind k)
{
    switch (k) {
    case data_kind::empty: return "empty";
    case data_kind::one_byte: return "one_byte";
    case data_kind::runs: return "runs";
    case data_kind::text: return "text";
    case data_kind::random: return "random";
    case data_kind::mips: return "mips";
    case data_kind::big: return "big";
    }
    return "?";
}

// The inputs are built once and shared by the tests, and the references stay valid until the
// program exits. The first call builds all of them, whatever k is, so even a run of a single small
// case reads the libraries.
const bytes& data_of(data_kind k)
{
    static const bytes empty;
    static const bytes one = {0x5A};
    static const bytes runs = run_data(150000);
    static const bytes text = text_data(200000);
    static const bytes random = random_data(70000, 11);
    static const bytes mips = mips_code(600000);
    static const bytes big = big_payload();
    switch (k) {
    case data_kind::empty: return empty;
    case data_kind::one_byte: return one;
    case data_kind::runs: return runs;
    case data_kind::text: return text;
    case data_kind::random: return random;
    case data_kind::mips: return mips;
    case data_kind::big: return big;
    }
    return empty;
}

// ---- liblzma --------------------------------------------------------------

// The raw LZMA1 body of `data`: with LZMA_FILTER_LZMA1 the encoder always
// ends with the end marker; LZMA_FILTER_LZMA1EXT with the size given and no
// flag writes none.
bytes liblzma_body(const bytes& data, uint32_t lc, uint32_t lp, uint32_t pb, bool end_marker,
                   uint32_t preset)
{
    lzma_options_lzma opt;
    // lzma_lzma_preset returns true for a preset it does not support, the reverse of the usual
    // sense. The empty vector returned here stands for failure, since a real body is never empty.
    if (lzma_lzma_preset(&opt, preset))
        return {};
    // These replace the preset's own values. liblzma refuses lc + lp above 4, which would surface
    // below as a failed lzma_raw_encoder and an empty result.
    opt.lc = lc;
    opt.lp = lp;
    opt.pb = pb;
    lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (!end_marker) {
        opt.ext_flags = 0;
        opt.ext_size_low = static_cast<uint32_t>(data.size());
        opt.ext_size_high = static_cast<uint32_t>(uint64_t(data.size()) >> 32);
    }
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
        return {};
    // lzma_code is called once, so the output must fit in one go. Incompressible data grows a
    // little, and small input still needs room: 70000 random bytes get 109096, an empty input
    // 4096. If the space ran out, the result would not be LZMA_STREAM_END and the body would count
    // as failed.
    bytes out(data.size() + data.size() / 2 + 4096);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(strm.total_out);
    lzma_end(&strm);
    return ret == LZMA_STREAM_END ? out : bytes{};
}

// preset is a liblzma level from 0 to 9, optionally combined with LZMA_PRESET_EXTREME. The
// lzma_alone cases set it to 0 and do not pass it to the tool.
struct round_trip_case {
    uint32_t lc, lp, pb;
    data_kind kind;
    bool end_marker;
    uint32_t preset;
};

// Names must be unique within a suite, so each field takes part. {1, 2, 2, big, false, 9 |
// LZMA_PRESET_EXTREME} becomes big_lc1_lp2_pb2_p9e, and the marker adds _eos before the preset.
std::string case_name(const testing::TestParamInfo<round_trip_case>& info)
{
    const round_trip_case& c = info.param;
    return std::string(kind_name(c.kind)) + "_lc" + std::to_string(c.lc) + "_lp" +
           std::to_string(c.lp) + "_pb" + std::to_string(c.pb) + (c.end_marker ? "_eos" : "") +
           "_p" + std::to_string(c.preset & 0xF) + ((c.preset & LZMA_PRESET_EXTREME) ? "e" : "");
}

std::vector<round_trip_case> liblzma_cases()
{
    // Each row keeps lc + lp at 4 or less, the most liblzma encodes. Rows above that belong in
    // lzma_alone_cases.
    const uint32_t props[][3] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {4, 0, 0}, {0, 4, 4},
                                 {2, 2, 0}, {0, 0, 4}, {1, 3, 1}, {3, 1, 3}, {0, 2, 1}};
    const data_kind kinds[] = {data_kind::empty, data_kind::one_byte, data_kind::runs,
                               data_kind::text,  data_kind::random,   data_kind::mips};
    std::vector<round_trip_case> cases;
    uint32_t preset = 0;
    for (const auto& p : props)
        for (data_kind k : kinds)
            for (bool eos : {false, true}) {
                // The preset moves on with each case instead of multiplying them: 10 rows, 6 kinds
                // and 2 marker settings make 120 cases, 12 for each preset. As the marker is the
                // innermost loop, cases without it get the even presets and cases with it the odd
                // ones.
                cases.push_back({p[0], p[1], p[2], k, eos, preset % 10});
                ++preset;
            }
    // The image's properties over a payload of several megabytes.
    cases.push_back({1, 2, 2, data_kind::big, false, 9 | LZMA_PRESET_EXTREME});
    cases.push_back({1, 2, 2, data_kind::big, true, 6});
    cases.push_back({3, 0, 2, data_kind::big, false, 1});
    return cases;
}

class liblzma_round_trip : public testing::TestWithParam<round_trip_case> {};

TEST_P(liblzma_round_trip, decodes_byte_for_byte)
{
    const round_trip_case& c = GetParam();
    const bytes& data = data_of(c.kind);
    // Emptiness means a missing file only for these two kinds. For data_kind::empty it is the
    // input under test and must not lead to a skip.
    if (c.kind == data_kind::mips || c.kind == data_kind::big) {
        if (data.empty())
            GTEST_SKIP() << "no MIPS libraries under " << mips_lib_dir;
    }
    const bytes body = liblzma_body(data, c.lc, c.lp, c.pb, c.end_marker, c.preset);
    ASSERT_FALSE(body.empty()) << "liblzma failed";
    const uint32_t size = static_cast<uint32_t>(data.size());

    // Stopping at the stated size: an end marker after it is never read.
    decoded d = decode(c.lc, c.lp, c.pb, body, size);
    EXPECT_EQ(d.result, lzma_result::success);
    EXPECT_BYTES(data, d.out);

    if (c.end_marker) {
        // A larger limit ends at the marker with the true size written.
        d = decode(c.lc, c.lp, c.pb, body, size + 1000);
        EXPECT_EQ(d.result, lzma_result::success);
        EXPECT_BYTES(with_guard_tail(data, size + 1000), d.out);
    } else if (c.kind != data_kind::big) {
        // Without a marker the decoder goes on into the last few bytes,
        // which run out long before 100000 more bytes are made; what the true
        // size holds stays written.
        d = decode(c.lc, c.lp, c.pb, body, size + 100000);
        EXPECT_EQ(d.result, lzma_result::data_error);
        // What lies past the true size is whatever the decoder made of the last bytes, so it is
        // dropped before the comparison.
        d.out.resize(size);
        EXPECT_BYTES(data, d.out);
    }
}

INSTANTIATE_TEST_SUITE_P(lzma, liblzma_round_trip, testing::ValuesIn(liblzma_cases()), case_name);

// ---- lzma_alone, for lc + lp above 4 --------------------------------------

struct temp_dir {
    std::string path;
    temp_dir()
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        // On failure path stays empty, which the test asserts against and which keeps the
        // destructor from running rm.
        char tmpl[] = "/tmp/lzma_decode_test.XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~temp_dir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
};

class lzma_alone_round_trip : public testing::TestWithParam<round_trip_case> {};

TEST_P(lzma_alone_round_trip, decodes_byte_for_byte)
{
    const std::string tool = KELVANE_LZMA_ALONE;
    if (tool.empty() || access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "lzma_alone is not installed (Debian package lzma-alone)";
    const round_trip_case& c = GetParam();
    const bytes& data = data_of(c.kind);
    // Of the three kinds used here only mips can be empty, when its library is not there.
    if (data.empty())
        GTEST_SKIP() << "no input data for " << kind_name(c.kind);
    // Lives to the end of the test, so the files are removed even when one of the assertions below
    // returns early.
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string in = dir.path + "/in", out = dir.path + "/out.lzma";
    {
        // The inner block closes the stream, and so flushes it, before the tool opens the file.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    const std::string cmd = tool + " e '" + in + "' '" + out + "' -lc" + std::to_string(c.lc) +
                            " -lp" + std::to_string(c.lp) + " -pb" + std::to_string(c.pb) +
                            (c.end_marker ? " -eos" : "") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const bytes stream = read_file(out);
    // A .lzma file starts with 13 bytes: one for the properties, four for the dictionary size and
    // eight for the uncompressed size. The body must follow, hence strictly greater.
    ASSERT_GT(stream.size(), 13u);
    // Checks that the tool took the requested options. For lc 8, lp 4, pb 4 the byte is 180 + 36 +
    // 8 = 224.
    ASSERT_EQ(stream[0], c.pb * 45 + c.lp * 9 + c.lc);
    const bytes body(stream.begin() + 13, stream.end());
    const uint32_t size = static_cast<uint32_t>(data.size());

    decoded d = decode(c.lc, c.lp, c.pb, body, size);
    EXPECT_EQ(d.result, lzma_result::success);
    EXPECT_BYTES(data, d.out);
    if (c.end_marker) {
        d = decode(c.lc, c.lp, c.pb, body, size + 777);
        EXPECT_EQ(d.result, lzma_result::success);
        EXPECT_BYTES(with_guard_tail(data, size + 777), d.out);
    }
}

std::vector<round_trip_case> lzma_alone_cases()
{
    const uint32_t props[][3] = {{8, 4, 4}, {8, 0, 2}, {5, 0, 0}, {4, 4, 0}, {2, 3, 1}, {6, 2, 3}};
    std::vector<round_trip_case> cases;
    for (const auto& p : props)
        for (data_kind k : {data_kind::text, data_kind::mips, data_kind::random})
            for (bool eos : {false, true})
                cases.push_back({p[0], p[1], p[2], k, eos, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(lzma, lzma_alone_round_trip, testing::ValuesIn(lzma_alone_cases()),
                         case_name);

// ---- Random symbol sequences from the test writer --------------------------

// Every kind of symbol in every state, with lc + lp up to 12, against what the
// writer says a decoder must produce.
TEST(lzma_decode, random_symbol_sequences_decode_as_written)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const uint32_t lc = rng() % 9, lp = rng() % 5, pb = rng() % 5;
        SCOPED_TRACE(testing::Message() << "round " << round << " lc " << lc << " lp " << lp
                                        << " pb " << pb);
        lzma_test_writer w(lc, lp, pb);
        const int symbols = 50 + int(rng() % 1500);
        for (int i = 0; i < symbols; ++i) {
            const uint32_t have = static_cast<uint32_t>(w.expected().size());
            // The first symbol has to be a literal, since the other kinds would reach before the
            // output. After that, out of ten draws, four are literals, three matches, two repeats
            // and one a one-byte repeat.
            const uint32_t kind = have == 0 ? 0 : rng() % 10;
            // A quarter of the lengths span the full range of 2 to 273 and the rest stay within 2
            // to 11, so short and long length codes both occur often.
            const uint32_t length = rng() % 4 == 0 ? 2 + rng() % 272 : 2 + rng() % 10;
            if (kind < 4) {
                // Literals: often equal to or near the reference byte, so
                // matched literals agree for a while before they differ.
                uint8_t b = static_cast<uint8_t>(rng());
                // The reference byte exists only if the latest distance fits in what was written.
                // Flipping one bit of it sets how long the two agree: literals are coded from the
                // top bit, so a flip of bit 7 parts them at once and a flip of bit 0 after seven
                // equal bits.
                if (have >= w.recent(0) && rng() % 2)
                    b = w.expected()[have - w.recent(0)] ^ static_cast<uint8_t>(1u << (rng() % 8));
                w.literal(b);
            } else if (kind < 7) {
                // Distances of every slot that fits what was written.
                const uint32_t bits = 1 + rng() % 20;
                // The mask favours short distances and the remainder keeps the result within 1 to
                // have. With bits 3, a masked value of 6 and have 4, it is 1 + 6 % 4 = 3.
                uint32_t dist = 1 + (rng() & ((1u << bits) - 1)) % have;
                w.match(dist, length);
            } else if (kind < 9) {
                // No check on the distance is needed: LZMA starts all four recent distances at 1,
                // each match above fitted when it was written, and the output only grows.
                w.repeat(rng() % 4, length);
            } else {
                w.short_repeat();
            }
        }
        const bool marker = rng() % 2;
        if (marker)
            w.end_marker();
        const bytes body = w.finish();
        const bytes& expected = w.expected();
        const uint32_t size = static_cast<uint32_t>(expected.size());
        decoded d = decode(lc, lp, pb, body, size);
        ASSERT_EQ(d.result, lzma_result::success);
        ASSERT_BYTES(expected, d.out);
        if (marker) {
            d = decode(lc, lp, pb, body, size + 300);
            ASSERT_EQ(d.result, lzma_result::success);
            ASSERT_BYTES(with_guard_tail(expected, size + 300), d.out);
        }
    }
}

// ---- Edges -------------------------------------------------------------

TEST(lzma_decode, first_symbol_reaching_back_is_a_data_error_with_nothing_written)
{
    struct row {
        const char* what;
        void (*write)(lzma_test_writer&);
    };
    const row rows[] = {
        {"one-byte repeat", [](lzma_test_writer& w) { w.short_repeat(); }},
        {"repeat of d0", [](lzma_test_writer& w) { w.repeat(0, 2); }},
        {"repeat of d1", [](lzma_test_writer& w) { w.repeat(1, 5); }},
        {"repeat of d2", [](lzma_test_writer& w) { w.repeat(2, 20); }},
        {"repeat of d3", [](lzma_test_writer& w) { w.repeat(3, 273); }},
        {"match at distance 1", [](lzma_test_writer& w) { w.match(1, 2); }},
        {"match at distance 5000", [](lzma_test_writer& w) { w.match(5000, 9); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lzma_test_writer w(3, 0, 2);
        r.write(w);
        // They also lengthen the body, so that the error comes from the distance and not from a
        // window that ran out.
        for (int i = 0; i < 8; ++i)
            w.literal('x'); // what would follow is never reached
        const decoded d = decode(3, 0, 2, w.finish(), 64);
        EXPECT_EQ(d.result, lzma_result::data_error);
        EXPECT_BYTES(bytes(64, out_guard), d.out);
    }
}

TEST(lzma_decode, a_distance_may_reach_the_first_byte_but_not_before_it)
{
    // Two bytes are written before the match. Distance 2 starts at index 0, and its four bytes
    // overlap their own source; distance 3 would start one byte before the output, and none of the
    // copy may appear.
    for (uint32_t distance : {2u, 3u}) {
        SCOPED_TRACE(distance);
        lzma_test_writer w(0, 0, 0);
        w.literal('a');
        w.literal('b');
        w.match(distance, 4);
        w.literal('c');
        const decoded d = decode(0, 0, 0, w.finish(), 7);
        if (distance == 2) {
            EXPECT_EQ(d.result, lzma_result::success);
            EXPECT_BYTES(bytes({'a', 'b', 'a', 'b', 'a', 'b', 'c'}), d.out);
        } else {
            EXPECT_EQ(d.result, lzma_result::data_error);
            EXPECT_BYTES(with_guard_tail({'a', 'b'}, 7), d.out);
        }
    }
}

TEST(lzma_decode, a_literal_then_a_one_byte_repeat_writes_the_byte_twice)
{
    lzma_test_writer w(3, 0, 2);
    w.literal('q');
    EXPECT_EQ(w.state(), 0u);
    w.short_repeat();
    // A one-byte repeat after a plain literal moves the state from 0 to 9. States of 7 and up make
    // the next literal a matched one.
    EXPECT_EQ(w.state(), 9u);
    // 'r' is 0x72 and 'q' is 0x71, so the two agree in the top six bits and then differ, which
    // covers both halves of a matched literal. The state drops to 6 afterwards, so the last 'q' is
    // a plain literal.
    w.literal('r'); // a matched literal against 'q'
    w.literal('q');
    const decoded d = decode(3, 0, 2, w.finish(), 4);
    EXPECT_EQ(d.result, lzma_result::success);
    EXPECT_BYTES(bytes({'q', 'q', 'r', 'q'}), d.out);
}

TEST(lzma_decode, end_marker_first_succeeds_with_nothing_written)
{
    lzma_test_writer w(1, 2, 2);
    w.end_marker();
    const bytes body = w.finish();
    // Limit 1 is the smallest that makes the decoder look for a symbol at all.
    for (uint32_t limit : {1u, 100u}) {
        const decoded d = decode(1, 2, 2, body, limit);
        EXPECT_EQ(d.result, lzma_result::success);
        EXPECT_BYTES(bytes(limit, out_guard), d.out);
    }
}

TEST(lzma_decode, out_limit_cuts_a_copy_without_complaint)
{
    lzma_test_writer w(3, 0, 2);
    w.literal('a');
    w.literal('b');
    w.match(2, 20);
    w.literal('z');
    const bytes body = w.finish();
    struct row {
        uint32_t limit;
        const char* out;
    };
    // The body makes 2 + 20 + 1 = 23 bytes. Limits 3 and 5 stop after one and three bytes of the
    // copy, 22 exactly at its end, and 23 takes the last literal. Each string must hold at least
    // limit characters, as the comparison reads that many.
    const row rows[] = {
        {5, "ababa"}, {3, "aba"}, {22, "ababababababababababab"}, {23, "ababababababababababab" "z"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.limit);
        const decoded d = decode(3, 0, 2, body, r.limit);
        EXPECT_EQ(d.result, lzma_result::success);
        EXPECT_BYTES(bytes(r.out, r.out + r.limit), d.out);
    }
}

TEST(lzma_decode, longest_match_at_distance_one_repeats_the_last_byte)
{
    lzma_test_writer w(3, 0, 2);
    w.literal('m');
    // The source is the byte just written, so the copy has to go forward one byte at a time; a
    // block copy would pick up bytes not yet written. The total is 1 + 273 + 1 = 275.
    w.match(1, 273);
    w.literal('n');
    const decoded d = decode(3, 0, 2, w.finish(), 275);
    EXPECT_EQ(d.result, lzma_result::success);
    bytes expected(274, 'm');
    expected.push_back('n');
    EXPECT_BYTES(expected, d.out);
}

TEST(lzma_decode, end_marker_after_out_limit_bytes_is_not_needed)
{
    lzma_test_writer w(3, 0, 2);
    const bytes text = text_data(3000);
    for (size_t i = 0; i < text.size(); i += 7) {
        w.literal(text[i]);
        // The remainder by the current size keeps the distance valid. The first match comes at i =
        // 105, after 16 literals: 105 % 90 = 15, so the distance is 16, just reaching the first
        // byte, and the length is 2 + 15 = 17.
        if (i > 100 && i % 3 == 0)
            w.match(uint32_t(1 + i % 90 % w.expected().size()), uint32_t(2 + i % 30));
    }
    const bytes expected = w.expected();
    const uint32_t size = uint32_t(expected.size());
    // The copy has to be taken before end_marker, so that both bodies share the same symbols and
    // differ only in how they end.
    lzma_test_writer plain = w; // the same symbols without a marker
    w.end_marker();
    const bytes with_marker = w.finish();
    const bytes without_marker = plain.finish();
    ASSERT_GT(with_marker.size(), without_marker.size());

    // Present: stops at out_limit, or ends at the marker with a larger limit.
    decoded d = decode(3, 0, 2, with_marker, size);
    EXPECT_EQ(d.result, lzma_result::success);
    EXPECT_BYTES(expected, d.out);
    d = decode(3, 0, 2, with_marker, size + 50);
    EXPECT_EQ(d.result, lzma_result::success);
    EXPECT_BYTES(with_guard_tail(expected, size + 50), d.out);

    // Cut off: the shortest prefix that still succeeds at out_limit holds
    // none of the marker's 40-odd bits beyond those the last symbols need.
    size_t shortest = with_marker.size();
    // Drops one byte at a time from the end. On leaving the loop, shortest bytes still decode with
    // success and one byte fewer does not.
    while (shortest > 0) {
        const bytes cut(with_marker.begin(), with_marker.begin() + long(shortest - 1));
        if (decode(3, 0, 2, cut, size).result != lzma_result::success)
            break;
        --shortest;
    }
    EXPECT_LE(shortest, without_marker.size());
    const bytes cut(with_marker.begin(), with_marker.begin() + long(shortest));
    d = decode(3, 0, 2, cut, size);
    EXPECT_EQ(d.result, lzma_result::success);
    EXPECT_BYTES(expected, d.out);
    // Looking for the marker in the cut body runs out of input.
    d = decode(3, 0, 2, cut, size + 50);
    EXPECT_EQ(d.result, lzma_result::data_error);
}

TEST(lzma_decode, a_window_of_five_bytes_is_enough_for_out_limit_zero)
{
    lzma_test_writer w(0, 0, 0);
    const bytes body = w.finish(); // no symbols: the five bytes of the flush
    ASSERT_EQ(body.size(), 5u);
    for (size_t len = 0; len <= 5; ++len) {
        SCOPED_TRACE(len);
        const decoded d = decode(0, 0, 0, bytes(body.begin(), body.begin() + long(len)), 0);
        EXPECT_EQ(d.result, len == 5 ? lzma_result::success : lzma_result::data_error);
    }
    // Out_limit 0 takes the five bytes whatever they hold, and no more.
    EXPECT_EQ(decode(8, 4, 4, random_data(5, 1), 0).result, lzma_result::success);
    EXPECT_EQ(decode(8, 4, 4, random_data(4, 1), 0).result, lzma_result::data_error);
}

TEST(lzma_decode, a_cut_body_fails_where_it_runs_out_and_keeps_what_it_wrote)
{
    lzma_test_writer w(1, 2, 2);
    const bytes text = text_data(400);
    for (size_t i = 0; i < text.size(); ++i) {
        // A match takes the place of a literal here, so the expected output is not the text
        // itself. The first comes at i = 34 with distance 16 and length 7; distances never exceed
        // 19, well within what is written by then.
        if (i > 20 && i % 17 == 0)
            w.match(uint32_t(1 + i % 19), 3 + uint32_t(i % 5));
        else
            w.literal(text[i]);
    }
    const bytes& expected = w.expected();
    const uint32_t size = uint32_t(expected.size());
    const bytes body = w.finish();
    size_t last_written = 0;
    for (size_t len = 0; len < body.size(); ++len) {
        SCOPED_TRACE(len);
        const decoded d = decode(1, 2, 2, bytes(body.begin(), body.begin() + long(len)), size);
        size_t written = 0;
        while (written < size && d.out[written] == expected[written])
            ++written;
        // Text holds no 0xA5, so the first unexpected byte is the first one
        // the decoding did not write, and everything after it is unwritten.
        for (size_t i = written; i < size; ++i)
            ASSERT_EQ(d.out[i], out_guard) << i;
        // One more byte of input may add output but must not take any away.
        EXPECT_GE(written, last_written);
        last_written = written;
        // A cut body may still succeed, because the last symbols need not use all the bytes of the
        // flush. Success then has to mean the full size.
        if (d.result == lzma_result::success) {
            EXPECT_EQ(written, size);
        }
    }
    EXPECT_EQ(decode(1, 2, 2, body, size).result, lzma_result::success);
    // Keeps the loop from passing on decodes that wrote next to nothing: the longest cut, one byte
    // short of the body, must get past half of the output.
    EXPECT_GT(last_written, size / 2);
}

// Some body, cut exactly after the bytes its symbols need, still fails the
// check after the last symbol: all of out_limit written, and the data error.
TEST(lzma_decode, the_final_check_needs_the_byte_that_a_normalisation_would_take)
{
    int found = 0;
    for (uint32_t n = 1; n <= 40 && found < 3; ++n) {
        lzma_test_writer w(0, 0, 0);
        for (uint32_t i = 0; i < n; ++i)
            w.literal(static_cast<uint8_t>('A' + (i * 7) % 26));
        const bytes& expected = w.expected();
        const bytes body = w.finish();
        // The shortest window that decodes with success.
        size_t shortest = body.size();
        // Stops at five because the decoder cannot even start with fewer bytes.
        while (shortest > 5 &&
               decode(0, 0, 0, bytes(body.begin(), body.begin() + long(shortest - 1)), n).result ==
                   lzma_result::success)
            --shortest;
        const decoded d =
            decode(0, 0, 0, bytes(body.begin(), body.begin() + long(shortest - 1)), n);
        // Both conditions are needed. A window that ran out inside the last literal would also
        // give the data error, but would leave that byte at 0xA5, which is not among the letters
        // used.
        if (d.result == lzma_result::data_error && first_mismatch(expected, d.out) == -1)
            ++found;
    }
    EXPECT_GT(found, 0) << "no body ends with a failing final check";
}

TEST(lzma_decode, position_and_context_bits_select_their_cells)
{
    // The same bytes under every pb and lp, lc 0 and 8: a wrong context
    // choice would decode other bytes.
    const bytes text = text_data(600);
    for (uint32_t lc : {0u, 8u})
        for (uint32_t lp = 0; lp <= 4; ++lp)
            for (uint32_t pb = 0; pb <= 4; ++pb) {
                SCOPED_TRACE(testing::Message() << lc << lp << pb);
                lzma_test_writer w(lc, lp, pb);
                for (size_t i = 0; i < text.size(); ++i) {
                    w.literal(text[i]);
                    // No match is written, so the repeats copy the last byte at distance 1. The
                    // four extra bytes shift the positions: these repeats start at 50, 104 and
                    // 158, which are 2, 8 and 14 modulo 16, so they fall on different position
                    // contexts when pb is 4.
                    if (i % 50 == 49) {
                        w.repeat(0, 3);
                        w.short_repeat();
                    }
                }
                const decoded d = decode(lc, lp, pb, w.finish(), uint32_t(w.expected().size()));
                EXPECT_EQ(d.result, lzma_result::success);
                EXPECT_BYTES(w.expected(), d.out);
            }
}

} // namespace
