// The signal codec: golden bytes for the layouts that are easy to get
// wrong, a walk over every signal of the set packing and reading back, and
// the checks a received signal must pass.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "osedb/osedbinterface.h"

namespace ksx {
namespace {

// Builds signals with osedb_build, compares them with bytes written by hand, and feeds them to
// osedb_convert to see the same values come back. The layout checked is a big-endian number and
// total size of four bytes apiece, the fixed fields, then the parts, a part being a count word on
// a multiple of four followed by that many bytes. The table-driven tests take the field kinds from
// the layout's body string and so follow the codec's own table, while the golden bytes and offsets
// are independent of it.
std::vector<uint8_t> bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

TEST(OsedbCodec, HeaderOnlySignalIsNumberAndSize) {
    EXPECT_EQ(osedb_build(ose_sig_hunt_request, {}), bytes({0, 0, 0x80, 0x84, 0, 0, 0, 8}));
}

TEST(OsedbCodec, DiscoveryReplyWithFiveCharacterName) {
    const osedb_signal s = osedb_build(ose_sig_hunt_reply, {0x1234}, {osedb_part::of_text("board")});
    // The 16-bit field takes bytes 8 and 9, two zero bytes pad to the count word at 12, and the
    // count covers five letters and the NUL: 16 + 6 = 22.
    ASSERT_EQ(s.size(), 22u);
    EXPECT_EQ(s, bytes({0, 0, 0x80, 0x85, 0, 0, 0, 22, 0x12, 0x34, 0, 0, 0, 0, 0, 6, 'b', 'o', 'a', 'r', 'd', 0}));
}

TEST(OsedbCodec, ConnectRequestSizeFollowsClientName) {
    const osedb_signal s =
        osedb_build(ose_sig_connect_request, {1, 2, 0, 0}, {osedb_part::of_text("abcdefghijklmnopqrst")});
    // A small big-endian value shows in the last byte of its word: 11 closes the word at 8, 15 the
    // one at 12, and 27 the count word at 24. The text starts at 28, hence 28 + 21 = 49.
    EXPECT_EQ(s.size(), 49u);
    EXPECT_EQ(s[11], 1);
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(s[27], 21);  // count of 20 characters and the NUL
    EXPECT_EQ(s[48], 0);
}

TEST(OsedbCodec, FixedOnlySignalsEndWithTheirLastField) {
    // Without a part nothing is padded at the end: 32908 is a u32 and a u8, so 8 + 4 + 1 = 13, not
    // 16.
    EXPECT_EQ(osedb_build(32943, {1, 2, 3, 4, 5, 6}).size(), 30u);
    EXPECT_EQ(osedb_build(32908, {1, 2}).size(), 13u);
    const osedb_signal s = osedb_build(32908, {0x01020304, 0x1FF});
    EXPECT_EQ(s, bytes({0, 0, 0x80, 0x8C, 0, 0, 0, 13, 1, 2, 3, 4, 0xFF}));  // a u8 takes the low bits
}

TEST(OsedbCodec, SecondTextStartsAtNextMultipleOfFour) {
    // 32970: u32, text, text. "abcde" ends at 22; the next count is at 24.
    const osedb_signal s = osedb_build(32970, {7}, {osedb_part::of_text("abcde"), osedb_part::of_text("xy")});
    ASSERT_EQ(s.size(), 24u + 4 + 3);
    EXPECT_EQ(s[15], 6);
    EXPECT_EQ(s[27], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[28])), "xy");
    osedb_fields f;
    ASSERT_EQ(osedb_convert(s.data(), s.size(), f), ose_decode_ok);
    EXPECT_EQ(f.text(0), "abcde");
    EXPECT_EQ(f.text(1), "xy");
}

TEST(OsedbCodec, EmptyPartsAndWordOrder) {
    // Empty words part: count 0, no data; words go big-endian.
    EXPECT_EQ(osedb_build(33024, {5}, {osedb_part::of_bytes(nullptr, 0)}),
              bytes({0, 0, 0x81, 0x00, 0, 0, 0, 16, 0, 0, 0, 5, 0, 0, 0, 0}));
    const uint32_t pair[2] = {0x11223344, 0xAABBCCDD};
    // The count is in bytes, 8 for two words. Data starts at 16, after the u32 at 8 and the count
    // at 12; a plain copy on a little-endian host would give 44 33 22 11.
    const osedb_signal w = osedb_build(33024, {5}, {osedb_part::of_bytes(pair, 8)});
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 16, w.end()),
              bytes({0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}));
    // Empty text: count 1 and a NUL.
    EXPECT_EQ(osedb_build(32914, {}, {osedb_part::of_text("")}), bytes({0, 0, 0x80, 0x92, 0, 0, 0, 13, 0, 0, 0, 1, 0}));
}

TEST(OsedbCodec, ExtendedBreakpointAlwaysCarriesSeventeenConditionWords) {
    uint32_t fixed[19] = {0x1000, 3};
    const uint8_t scopes[] = {0, 0};
    const osedb_part p = osedb_part::of_bytes(scopes, 2);
    // The 19 fixed words are the address, one more word and the 17 condition words, left at zero
    // here. They end at 8 + 19 * 4 = 84, where the count stands, and two scope bytes bring the
    // size to 90.
    const osedb_signal s = osedb_build(ose_sig_set_bp_extended, fixed, 19, &p, 1);
    EXPECT_EQ(s.size(), 84u + 4 + 2);
    EXPECT_EQ(s[87], 2);  // the count word at 84
}

TEST(OsedbCodec, WordsPartOfOddSizeNamesTheField) {
    const uint8_t three[3] = {};
    // The exception text holds the failed check with the field's own name, which differs between
    // the two signals. FAIL() returns from the test body, so a build that does not throw also
    // skips the checks after it.
    try {
        osedb_build(33024, {1}, {osedb_part::of_bytes(three, 3)});
        FAIL() << "no assertion";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "(_regValSize % 4) == 0");
    }
    try {
        osedb_build(32909, {0, 0, 0, 0, 0, 0}, {osedb_part::of_bytes(three, 3)});
        FAIL() << "no assertion";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "(_supportedFeaturesSize % 4) == 0");
    }
    EXPECT_THROW(osedb_alloc(3, 32900), std::logic_error);
}

// Every signal of the set: pack distinct values and read them back.
TEST(OsedbCodec, EverySignalPacksAndReadsBack) {
    int signals = 0;
    for (uint32_t signo = ose_sig_first; signo <= ose_sig_last; ++signo) {
        const osedb_layout* lay = osedb_layout_of(signo);
        ASSERT_NE(lay, nullptr) << signo;
        std::vector<uint32_t> fixed;
        std::vector<std::string> texts;
        std::vector<std::vector<uint8_t>> blobs;
        std::vector<std::vector<uint32_t>> words;
        std::vector<char> kinds;
        for (const char* c = lay->body; *c; ++c) {
            // The product wraps modulo 2^32. As the factor is odd, neighbouring fields still
            // differ after the cut to 16 or 8 bits, so fields read in swapped order would show.
            const uint32_t v = 0x9E3779B1u * (signo + uint32_t(c - lay->body));
            if (*c == 'L') fixed.push_back(v);
            else if (*c == 'S') fixed.push_back(v & 0xFFFF);
            else if (*c == 'B') fixed.push_back(v & 0xFF);
            else {
                kinds.push_back(*c);
                // Lengths lie between 0 and 8, so a part may be empty or end off a multiple of
                // four; n = 5 gives "fffff". All three lists get an entry whatever the kind, which
                // keeps index k valid in each.
                const size_t n = (v >> 3) % 9;
                texts.push_back(std::string(n, char('a' + n)));
                blobs.push_back(std::vector<uint8_t>(n, uint8_t(v)));
                words.push_back(std::vector<uint32_t>(n, v));
            }
        }
        // Done in a second loop because the strings may move while their vector grows, and a
        // c_str() pointer taken then could be stale when osedb_build runs.
        std::vector<osedb_part> parts;
        for (size_t k = 0; k < kinds.size(); ++k) {
            if (kinds[k] == 'T') parts.push_back(osedb_part::of_text(texts[k].c_str()));
            else if (kinds[k] == 'Y') parts.push_back(osedb_part::of_bytes(blobs[k].data(), blobs[k].size()));
            else parts.push_back(osedb_part::of_bytes(words[k].data(), 4 * words[k].size()));
        }
        const osedb_signal s = osedb_build(signo, fixed.data(), fixed.size(), parts.data(), parts.size());
        osedb_fields f;
        ASSERT_EQ(osedb_convert(s.data(), s.size(), f), ose_decode_ok) << signo;
        EXPECT_EQ(f.signo, signo);
        EXPECT_EQ(f.size, s.size());
        ASSERT_EQ(size_t(f.nfixed), fixed.size()) << signo;
        for (size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(f.fixed[i], fixed[i]) << signo << " field " << i;
        ASSERT_EQ(size_t(f.nparts), kinds.size()) << signo;
        for (size_t k = 0; k < kinds.size(); ++k) {
            if (kinds[k] == 'T') EXPECT_EQ(f.text(int(k)), texts[k]) << signo;
            else if (kinds[k] == 'Y')
                EXPECT_EQ(std::vector<uint8_t>(f.data(int(k)), f.data(int(k)) + f.count(int(k))), blobs[k]) << signo;
            else {
                ASSERT_EQ(f.count(int(k)), 4 * words[k].size()) << signo;
                for (size_t i = 0; i < words[k].size(); ++i) EXPECT_EQ(f.word(int(k), i), words[k][i]) << signo;
            }
        }
        ++signals;
    }
    // 33050 - 32900 + 1 = 151; the numbers on either side of the range have no layout.
    EXPECT_EQ(signals, 151);
    EXPECT_EQ(osedb_layout_of(32899), nullptr);
    EXPECT_EQ(osedb_layout_of(33051), nullptr);
}

// Fixed-field offsets of the signals the client reads.
TEST(OsedbCodec, OffsetsOfReadFields) {
    struct row {
        uint32_t signo;
        std::vector<uint32_t> offsets;
    };
    // The steps between offsets give the widths: 12, 14, 16 in the first row are two u16 fields,
    // and 8 to 11 in the 32995 row are four single bytes.
    const row rows[] = {
        {32909, {8, 12, 14, 16, 20, 24}},
        {32961, {8, 12, 16, 20, 22, 24, 26, 27}},
        {32989, {8, 12, 16, 20, 24, 28, 32, 36, 40}},
        {32995, {8, 9, 10, 11}},
        {33043, {8, 12, 16, 20, 24, 28, 32, 36, 40}},
        {32942, {8, 12, 16, 20, 24, 28, 32, 36, 38, 40}},
    };
    for (const row& r : rows) {
        const osedb_layout* lay = osedb_layout_of(r.signo);
        std::vector<uint32_t> fixed;
        std::vector<osedb_part> parts;
        for (const char* c = lay->body; *c; ++c) {
            if (*c == 'L' || *c == 'S' || *c == 'B') fixed.push_back(0);
            else parts.push_back(*c == 'T' ? osedb_part::of_text("") : osedb_part::of_bytes(nullptr, 0));
        }
        const osedb_signal s = osedb_build(r.signo, fixed.data(), fixed.size(), parts.data(), parts.size());
        osedb_fields f;
        ASSERT_EQ(osedb_convert(s.data(), s.size(), f), ose_decode_ok);
        EXPECT_EQ(std::vector<uint32_t>(f.fixed_offset, f.fixed_offset + f.nfixed), r.offsets) << r.signo;
    }
}

TEST(OsedbCodec, MalformedSignalsAreRefused) {
    const osedb_signal good = osedb_build(ose_sig_hunt_reply, {1}, {osedb_part::of_text("board")});
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t length;
        osedb_decode_result want;
    };
    auto with = [&](size_t at, uint8_t v) {
        osedb_signal s = good;
        s[at] = v;
        return s;
    };
    // In `good` the count word is at 12 and the text at 16. So 7 at byte 15 asks for data up to 23
    // where the size is 22, 0xFF at byte 12 makes the count 0xFF000006, and byte 21 is the NUL.
    // The unknown number 0x811B is 33051, one past the last. A text count of 0 is refused because
    // even an empty text counts its NUL.
    const row rows[] = {
        {"fewer than 8 bytes", {0, 0, 0x80, 0x85, 0, 0}, 6, ose_decode_short},
        {"size below 8", bytes({0, 0, 0x80, 0x84, 0, 0, 0, 4}), 8, ose_decode_short},
        {"size past the data", good, 21, ose_decode_short},
        {"unknown number", bytes({0, 0, 0x81, 0x1B, 0, 0, 0, 8}), 8, ose_decode_unknown},
        {"fixed field past size", bytes({0, 0, 0x80, 0x87, 0, 0, 0, 12, 0, 0, 0, 1}), 12, ose_decode_fixed_overrun},
        {"count past size", with(15, 7), 22, ose_decode_part_overrun},
        {"huge count", with(12, 0xFF), 22, ose_decode_part_overrun},
        {"count word missing", bytes({0, 0, 0x80, 0x85, 0, 0, 0, 12, 0, 1, 0, 0}), 12, ose_decode_part_overrun},
        {"text without NUL", with(21, 'x'), 22, ose_decode_text_unterminated},
        {"empty text count", bytes({0, 0, 0x80, 0x92, 0, 0, 0, 12, 0, 0, 0, 0}), 12, ose_decode_text_unterminated},
        {"words of 3 bytes", bytes({0, 0, 0x81, 0x00, 0, 0, 0, 19, 0, 0, 0, 1, 0, 0, 0, 3, 1, 2, 3}), 19,
         ose_decode_words_misaligned},
    };
    for (const row& r : rows) {
        osedb_fields f;
        EXPECT_EQ(osedb_convert(r.bytes.data(), r.length, f), r.want) << r.what;
    }
}

}  // namespace
}  // namespace ksx
