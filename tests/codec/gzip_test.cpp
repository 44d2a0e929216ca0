// The gzip writer against gzip itself, and the inflater against streams of
// gzip, Python's zlib and hand-made ones: good streams read back whole,
// bad ones fail, never crash or run on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "codec/crc32.h"
#include "codec/deflate.h"
#include "codec/inflate.h"
#include "codec_support.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

// Each call's bytes are appended before the next call, and gzip_end supplies the rest of the
// stream. With empty input the loop does not run, so the whole result comes from gzip_end. A piece
// of 0 would loop for ever, since the position would not advance.
bytes gzip_compress(const bytes& in, int level = gzip_default_level, size_t piece = 65536) {
    gzip_writer z;
    EXPECT_TRUE(gzip_begin(z, level));
    bytes out;
    for (size_t at = 0; at < in.size(); at += piece) {
        const codec_bytes b = gzip_write(z, in.data() + at, std::min(piece, in.size() - at));
        out.insert(out.end(), b.data, b.data + b.size);
    }
    const codec_bytes b = gzip_end(z);
    out.insert(out.end(), b.data, b.data + b.size);
    return out;
}

// The context must point to a bytes vector. Pieces are appended, so the output is in the order of
// the calls.
int vector_sink(void* ctx, const uint8_t* data, size_t n) {
    auto* v = static_cast<bytes*>(ctx);
    v->insert(v->end(), data, data + n);
    return 1;
}

// Clearing first lets one vector serve many cases, as the sink only appends. After false, out may
// still hold what the sink took before the error.
bool inflate_all(const bytes& in, bytes& out) {
    out.clear();
    return inflate_with_sink(in.data(), in.size(), {vector_sink, &out}) == 1;
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// or inflate, not as an error here.
bytes file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a shell command reads it.
void write_file(const std::string& path, const bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(crc32, CheckValueAndPieces) {
    const char* text = "123456789";
    EXPECT_EQ(crc32_update(0, text, 9), 0xCBF43926u);
    // The CRC of the first 4 bytes is the start value for the other 5, and the result must equal
    // that of the single call.
    EXPECT_EQ(crc32_update(crc32_update(0, text, 4), text + 4, 5), 0xCBF43926u);
    // A null pointer asks for the start value, as in zlib: the running 0x1234 is dropped.
    EXPECT_EQ(crc32_update(0x1234, nullptr, 0), 0u);
}

TEST(gzip_writer, StreamsReadBackWithGzip) {
    scratch_dir dir;
    for (const named_input& in : acceptance_inputs()) {
        SCOPED_TRACE(in.name);
        const bytes z = gzip_compress(in.data);
        // Magic, method 8 (deflate), no flags, a zero time, no extra flags and system 3 (Unix).
        // The fixed time keeps the output the same from run to run.
        const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        // 10 bytes of header and 8 of trailer are the least a member can have. The assertion also
        // keeps the memcmp below inside the vector.
        ASSERT_GE(z.size(), 18u);
        EXPECT_EQ(std::memcmp(z.data(), header, 10), 0);
        write_file(dir / "plain", in.data);
        write_file(dir / "packed.gz", z);
        EXPECT_EQ(run_shell("gzip -t " + dir / "packed.gz"), 0);
        // A pipeline returns the status of its last command, here cmp, so gzip's own verdict is
        // tested separately above. The / binds tighter than the +, so each path is built before it
        // is joined to the command.
        EXPECT_EQ(run_shell("gzip -dc " + dir / "packed.gz" + " | cmp -s - " + dir / "plain"), 0);
        bytes back;
        EXPECT_TRUE(inflate_all(z, back));
        EXPECT_TRUE(back == in.data);
    }
}

TEST(gzip_writer, LevelsWriteTheirExtraFlagsAndReadBack) {
    const bytes text = text_bytes(200000, 3);
    for (const auto& [level, xfl] : {std::pair{1, 4}, {2, 0}, {4, 0}, {6, 0}, {9, 2}, {0, 0}}) {
        SCOPED_TRACE(level);
        const bytes z = gzip_compress(text, level);
        // Byte 8 of the header is the extra flags: 4 for the fastest level, 2 for the best and 0
        // for the others tried here.
        EXPECT_EQ(z[8], xfl);
        bytes back;
        EXPECT_TRUE(inflate_all(z, back));
        EXPECT_TRUE(back == text);
    }
}

TEST(gzip_writer, TheStreamDoesNotDependOnTheInputPieces) {
    bytes data = text_bytes(150000, 4);
    const bytes r = random_bytes(20000, 5);
    // The random stretch hardly compresses, so the 170,000 bytes mix two very different kinds of
    // data within one stream.
    data.insert(data.begin() + 60000, r.begin(), r.end());
    const bytes whole = gzip_compress(data, 6, data.size());
    EXPECT_TRUE(gzip_compress(data, 6, 1) == whole);
    // 4099 does not divide 32768 or 65536, so the piece ends drift across such boundaries.
    EXPECT_TRUE(gzip_compress(data, 6, 4099) == whole);
}

TEST(gzip_writer, EmptyInputHasAnEmptyTrailer) {
    const bytes z = gzip_compress({});
    ASSERT_GE(z.size(), 18u);
    const uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(z.data() + z.size() - 8, zero, 8), 0);
    // The vector starts with one byte, so finding it empty afterwards shows that old contents were
    // dropped.
    bytes back{1};
    EXPECT_TRUE(inflate_all(z, back));
    EXPECT_TRUE(back.empty());
}

// --- inflating streams of others -------------------------------------------------

TEST(inflate, ReadsGzipAtEveryLevelAndSeveralMembers) {
    scratch_dir dir;
    const bytes text = text_bytes(300000, 6);
    bytes mixed = text;
    const bytes r = random_bytes(50000, 7);
    mixed.insert(mixed.begin() + 1000, r.begin(), r.end());
    write_file(dir / "plain", mixed);
    // -n is not a level: it leaves out the file name that gzip otherwise stores in the header, so
    // headers with and without that field are read.
    for (const char* opt : {"-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "-n"}) {
        SCOPED_TRACE(opt);
        ASSERT_EQ(run_shell(std::string("gzip -c ") + opt + " " + dir / "plain" + " > " + dir / "p.gz"), 0);
        bytes back;
        EXPECT_TRUE(inflate_all(file_bytes(dir / "p.gz"), back));
        EXPECT_TRUE(back == mixed);
    }
    // Two members read as one output, as gzip -d does.
    write_file(dir / "small", text_bytes(5000, 8));
    // p.gz is still the file from the loop's last pass. Its data must come first, as in the
    // expected bytes below.
    ASSERT_EQ(run_shell("gzip -c " + dir / "small" + " > " + dir / "a.gz" + " && cat " + dir / "p.gz" + " " +
                        dir / "a.gz" + " > " + dir / "two.gz"),
              0);
    bytes back;
    EXPECT_TRUE(inflate_all(file_bytes(dir / "two.gz"), back));
    bytes want = mixed;
    const bytes small = text_bytes(5000, 8);
    want.insert(want.end(), small.begin(), small.end());
    EXPECT_TRUE(back == want);
}

TEST(inflate, ReadsZlibBlockKindsBehindEveryHeaderField) {
    scratch_dir dir;
    // The script gets the scratch directory and leaves there a list of names, cases.txt, with a
    // .gz and a .raw file for each name.
    ASSERT_EQ(run_shell("python3 " KESTREL_SOURCE_TREE "/tests/codec/make_gzip_cases.py " + dir.path), 0);
    std::ifstream list(dir / "cases.txt");
    int cases = 0;
    for (std::string name; std::getline(list, name);) {
        SCOPED_TRACE(name);
        bytes back;
        EXPECT_TRUE(inflate_all(file_bytes(dir / (name + ".gz")), back));
        EXPECT_TRUE(back == file_bytes(dir / (name + ".raw")));
        ++cases;
    }
    // Without this lower bound an empty or missing list would pass, as the loop would check
    // nothing.
    EXPECT_GE(cases, 8);
}

TEST(inflate, TheSinkGetsWholeWindows) {
    // 32769 bytes arrive as 32768 and then 1, while 65536 arrive as two full windows with no empty
    // third call.
    for (const auto& [size, calls] : {std::pair<size_t, size_t>{32768, 1}, {32769, 2}, {65536, 2}, {100, 1}}) {
        SCOPED_TRACE(size);
        const bytes z = gzip_compress(text_bytes(size, 9));
        std::vector<size_t> pieces;
        const inflate_sink sink{[](void* ctx, const uint8_t*, size_t n) {
                                    static_cast<std::vector<size_t>*>(ctx)->push_back(n);
                                    return 1;
                                },
                                &pieces};
        EXPECT_EQ(inflate_with_sink(z.data(), z.size(), sink), 1);
        // This must stop the test on a mismatch, because pieces[0] is read next.
        ASSERT_EQ(pieces.size(), calls);
        EXPECT_EQ(pieces[0], std::min<size_t>(size, 32768));
    }
}

TEST(inflate, MemoryOutputStopsAtItsCapacity) {
    const bytes text = text_bytes(40000, 10);
    const bytes z = gzip_compress(text);
    bytes out(text.size());
    EXPECT_EQ(inflate_mem(z.data(), z.size(), out.data(), out.size()), text.size());
    EXPECT_TRUE(out == text);
    bytes small(text.size() - 1, 0xEE);
    // One byte too little room gives 0, not the count of bytes that did fit.
    EXPECT_EQ(inflate_mem(z.data(), z.size(), small.data(), small.size()), 0u);
}

// --- bad streams -----------------------------------------------------------------

bytes member(const bytes& deflate_data, const bytes& plain) {
    // The trailer is computed from the plain bytes the caller names, so a faulty deflate part can
    // be given a matching CRC and length.
    bytes m = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    m.insert(m.end(), deflate_data.begin(), deflate_data.end());
    const uint32_t crc = crc32_update(0, plain.data(), plain.size());
    // Both trailer fields go lowest byte first: a length of 4 is written as 04 00 00 00.
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(plain.size() >> (8 * i)));
    return m;
}

// Fixed-code symbols: literals 0-143 and the lengths.
void fixed_literal(bit_sink& b, uint8_t c) { b.code(0x30u + c, 8); }
// Holds for symbols 256 to 279, whose fixed codes are 7 bits counting up from 0: 256 is sent as 0
// and 257 as 1.
void fixed_symbol_7(bit_sink& b, uint32_t sym) { b.code(sym - 256, 7); }

bytes fixed_block(bool valid_distance) {
    bit_sink b;
    // The final-block bit, then block type 1, the fixed codes. With the valid distance, 'a' and a
    // copy of 3 from distance 1 give "aaaa".
    b.put(1, 1);
    b.put(1, 2);
    fixed_literal(b, 'a');
    fixed_symbol_7(b, 257);                  // length 3
    b.code(valid_distance ? 0 : 1, 5);       // distance 1, or 2 behind one byte
    fixed_symbol_7(b, 256);
    b.align();
    return b.out;
}

// A dynamic block whose code-length code has the given lengths (symbols in
// the order 16, 17, 18, 0, 8, ...) and then the given symbols' bits.
bytes dynamic_header(const std::vector<int>& clen_in_order, uint32_t hlit_extra, uint32_t hdist_extra) {
    bit_sink b;
    b.put(1, 1);
    b.put(2, 2);
    b.put(hlit_extra, 5);
    b.put(hdist_extra, 5);
    // The field holds the count less 4, so at least four lengths must be passed; four are sent as
    // 0.
    b.put(uint32_t(clen_in_order.size() - 4), 4);
    for (int l : clen_in_order) b.put(uint32_t(l), 3);
    b.align();
    return b.out;
}

TEST(inflate, HandMadeStreamsBehaveAsTheirBitsSay) {
    bytes out;
    EXPECT_TRUE(inflate_all(member(fixed_block(true), {'a', 'a', 'a', 'a'}), out));
    EXPECT_EQ(out, (bytes{'a', 'a', 'a', 'a'}));
    struct bad_case {
        const char* name;
        bytes stream;
    };
    // The cases below that copy this stream change one thing each, so each has a single reason to
    // fail.
    const bytes good = gzip_compress(text_bytes(3000, 11));
    std::vector<bad_case> bad;
    bad.push_back({"distance past the output", member(fixed_block(false), {'a', 'a', 'a', 'a'})});
    {
        bytes s = good;
        // The trailer is the last 8 bytes, the CRC first, so this is the CRC's lowest byte.
        s[s.size() - 8] ^= 1;
        bad.push_back({"wrong CRC", s});
    }
    {
        bytes s = good;
        // The lowest byte of the length: 3000 is 0x0BB8, so the flip makes it 0x0BB9, or 3001.
        s[s.size() - 4] ^= 1;
        bad.push_back({"wrong length", s});
    }
    {
        bytes s = good;
        s[1] = 0x8c;
        bad.push_back({"bad magic", s});
    }
    {
        bytes s = good;
        s[2] = 7;
        bad.push_back({"not deflate", s});
    }
    {
        bit_sink b;
        b.put(1, 1);
        b.put(3, 2);
        b.align();
        bad.push_back({"block type 3", member(b.out, {})});
    }
    // Every code-length symbol of one bit: over-subscribed.
    bad.push_back({"over-subscribed code", member(dynamic_header({1, 1, 1, 1}, 0, 0), {})});
    // Two code-length symbols of two bits: incomplete.
    bad.push_back({"incomplete code", member(dynamic_header({2, 2, 0, 0}, 0, 0), {})});
    {
        // Code-length code: 18 and 0 of one bit each (18 = '1', 0 = '0' after
        // canonical order: 0 comes first). Two runs of 138 zeros run past
        // the 258 lengths of HLIT 257 + HDIST 1.
        bit_sink b;
        b.put(1, 1);
        b.put(2, 2);
        b.put(0, 5);
        b.put(0, 5);
        b.put(0, 4);                       // four code-length lengths: 16, 17, 18, 0
        for (int l : {0, 0, 1, 1}) b.put(uint32_t(l), 3);
        for (int i = 0; i < 2; ++i) {
            b.code(1, 1);                  // symbol 18
            // Symbol 18 stands for 11 zeros plus its 7 extra bits, so 127 gives 138. The first run
            // leaves 120 of the 258 lengths, and the second needs 138.
            b.put(127, 7);                 // 138 zeros
        }
        b.align();
        bad.push_back({"repeat past the total", member(b.out, {})});
    }
    {
        bytes s = good;
        s.push_back(0);
        bad.push_back({"a byte behind the member", s});
    }
    for (const bad_case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(inflate_all(c.stream, out));
        // The area is far larger than any output expected here, so a 0 cannot come from lack of
        // room.
        bytes area(100000);
        EXPECT_EQ(inflate_mem(c.stream.data(), c.stream.size(), area.data(), area.size()), 0u);
    }
}

TEST(inflate, EveryPrefixAndBitFlipFails) {
    const bytes plain = text_bytes(3000, 12);
    const bytes z = gzip_compress(plain);
    bytes out;
    // The lengths run from 0 to one byte short of the whole, so cuts inside the header and the
    // trailer are tried too.
    for (size_t n = 0; n < z.size(); ++n) EXPECT_FALSE(inflate_all(bytes(z.begin(), z.begin() + long(n)), out)) << n;
    // Flips in the magic, the deflate data and the trailer (the time, extra
    // flags, system and flag bytes are not checked).
    std::mt19937 rng(13);
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        bytes s = z;
        // There are size - 7 choices because bytes 3 to 9 are skipped: 0 to 2 stay, 3 becomes 10,
        // and the highest, size - 8, becomes size - 1, the last byte.
        size_t at = rng() % (s.size() - 7);
        at = at < 3 ? at : at + 7;
        s[at] ^= uint8_t(1u << (rng() % 8));
        failed += !inflate_all(s, out);
    }
    EXPECT_EQ(failed, 1000);
}

}  // namespace
}  // namespace ksx::test
