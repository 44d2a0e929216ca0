// The packed form: round trips through the encoder and the decoder in
// blocks of every size, the reference reader of tools/lzwref.py on our
// output, and corrupt code streams.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "codec/lzw.h"
#include "codec_support.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

bytes pack(const bytes& in, size_t piece = 4096) {
    bytes out(packed_header_size);
    packed_header_write(out.data(), uint32_t(in.size()));
    if (in.empty()) return out;
    lzw_encoder e;
    EXPECT_EQ(lzw_encode_init(e, in[0]), 1);
    bytes area(lzw_encode_bound(piece) + 4);
    for (size_t at = 1; at < in.size(); at += piece) {
        const size_t n = std::min(piece, in.size() - at);
        const size_t w = lzw_encode(e, in.data() + at, area.data(), n);
        EXPECT_LE(w, lzw_encode_bound(n));
        out.insert(out.end(), area.begin(), area.begin() + long(w));
    }
    const size_t w = lzw_encode_finish(e, area.data());
    out.insert(out.end(), area.begin(), area.begin() + long(w));
    return out;
}

// Decodes a packed stream in blocks of `block` bytes into areas of
// `capacity`; false for a corrupt stream.
bool unpack(const bytes& packed, bytes& out, size_t block = 4096, size_t capacity = 4096) {
    out.clear();
    uint32_t length = 0;
    if (packed.size() < packed_header_size || !packed_header_read(packed.data(), &length)) return false;
    lzw_decoder_ptr d(lzw_decoder_new());
    bytes area(capacity);
    for (size_t at = packed_header_size; at < packed.size(); at += block) {
        const size_t n = std::min(block, packed.size() - at);
        do {
            const int r = lzw_decode(d.get(), packed.data() + at, n, area.data(), capacity);
            if (r < 0) return false;
            out.insert(out.end(), area.begin(), area.begin() + r);
        } while (!lzw_decoder_block_done(d.get()));
    }
    return out.size() == length;
}

TEST(lzw, RoundTripsInBlocksOfAnySize) {
    for (const named_input& in : acceptance_inputs()) {
        SCOPED_TRACE(in.name);
        const bytes p = pack(in.data);
        bytes back;
        EXPECT_TRUE(unpack(p, back));
        EXPECT_TRUE(back == in.data);
        if (in.data.size() <= 100000) {
            // Codes split across blocks of one byte, and output areas that
            // take one string at a time.
            EXPECT_TRUE(unpack(p, back, 1, 4096) && back == in.data);
            EXPECT_TRUE(unpack(p, back, 4096, 1024) && back == in.data);
        }
        // The pieces of the encoder do not change the stream.
        EXPECT_TRUE(pack(in.data, 1) == p || in.data.size() > 100000);
    }
    EXPECT_EQ(pack({}).size(), packed_header_size);
}

TEST(lzw, TheReferenceReaderReadsOurFiles) {
    scratch_dir dir;
    for (const named_input& in : acceptance_inputs()) {
        SCOPED_TRACE(in.name);
        // The Python reader is slow on the megabyte of text.
        if (in.data.size() > 100000) continue;
        const bytes p = pack(in.data);
        std::ofstream(dir / "p.ksx", std::ios::binary).write(reinterpret_cast<const char*>(p.data()), long(p.size()));
        std::ofstream(dir / "plain", std::ios::binary)
            .write(reinterpret_cast<const char*>(in.data.data()), long(in.data.size()));
        EXPECT_EQ(run_shell("python3 " KESTREL_SOURCE_TREE "/tools/lzwref.py " + dir / "p.ksx" + " " + dir / "out"), 0);
        EXPECT_EQ(run_shell("cmp -s " + dir / "out" + " " + dir / "plain"), 0);
    }
    // Zeros pass 511 entries (a widen) and 1,023 (resets); no code stands
    // for more than 28 bytes.
    const bytes p = pack(bytes(100000, 0));
    std::ofstream(dir / "z.ksx", std::ios::binary).write(reinterpret_cast<const char*>(p.data()), long(p.size()));
    ASSERT_EQ(run_shell("python3 " KESTREL_SOURCE_TREE "/tools/lzwref.py --stats " + dir / "z.ksx" + " > " +
                        dir / "stats"),
              0);
    std::ifstream f(dir / "stats");
    std::string w, r, l;
    int widen = 0, reset = 0, longest = 0;
    f >> w >> widen >> r >> reset >> l >> longest;
    EXPECT_GT(widen, 0);
    EXPECT_GT(reset, 0);
    EXPECT_EQ(longest, 28);
    EXPECT_LT(p.size(), 10000u);
}

// Codes written by hand, width 9 unless a widen code changes it.
bytes code_stream(const std::vector<uint32_t>& codes, uint32_t length) {
    bit_sink b;
    uint32_t width = 9;
    for (uint32_t c : codes) {
        b.put(c, int(width));
        if (c == lzw_code_widen) ++width;
        if (c == lzw_code_reset) width = 9;
    }
    b.align();
    bytes out(packed_header_size);
    packed_header_write(out.data(), length);
    out.insert(out.end(), b.out.begin(), b.out.end());
    return out;
}

TEST(lzw, CorruptStreamsAreRefused) {
    bytes out;
    // 'a', then the entry being made ("aa"), then "aa" again: "aaaaa".
    EXPECT_TRUE(unpack(code_stream({'a', 258, 258}, 5), out));
    EXPECT_EQ(out, bytes(5, 'a'));
    EXPECT_FALSE(unpack(code_stream({'a', 259}, 3), out)) << "a code above the next free entry";
    EXPECT_FALSE(unpack(code_stream({258}, 2), out)) << "the new entry without a previous string";
    EXPECT_FALSE(unpack(code_stream({256, 256, 'a'}, 1), out)) << "widen beyond 10 bits";
    EXPECT_FALSE(unpack(code_stream({'a', 'b'}, 3), out)) << "shorter than the header says";
    EXPECT_FALSE(unpack(code_stream({'a', 'b'}, 1), out)) << "longer than the header says";
    bytes bad_magic = code_stream({'a'}, 1);
    bad_magic[3] = 'X';
    EXPECT_FALSE(unpack(bad_magic, out));
    // An area smaller than one string cannot take it.
    lzw_decoder_ptr d(lzw_decoder_new());
    const bytes s = code_stream({'a', 258}, 3);
    uint8_t area[1];
    EXPECT_EQ(lzw_decode(d.get(), s.data() + 8, s.size() - 8, area, 1), 1);
    EXPECT_EQ(lzw_decode(d.get(), s.data() + 8, s.size() - 8, area, 1), -1);
}

TEST(lzw, ATableThatWouldOverflowIsCorrupt) {
    // 766 codes fill entries 258-1023; one more needs 1,024.
    std::vector<uint32_t> codes = {'a'};
    for (int i = 0; i < 254; ++i) codes.push_back('a');
    codes.push_back(lzw_code_widen);
    for (int i = 0; i < 512; ++i) codes.push_back('b');
    bytes out;
    EXPECT_TRUE(unpack(code_stream(codes, uint32_t(codes.size() - 1)), out));
    codes.push_back('c');
    EXPECT_FALSE(unpack(code_stream(codes, uint32_t(codes.size() - 1)), out));
}

}  // namespace
}  // namespace ksx::test
