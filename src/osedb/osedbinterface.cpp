/*
 * Keeps a table with the field layout of each signal number and uses it both to build signals and
 * to take received ones apart. `osedb_build` and `osedb_convert` walk the same layout string:
 * fixed fields aligned to their own width, then parts that start on a multiple of 4 with a byte
 * count ahead of their data, all big-endian. A change to the alignment rules in one must therefore
 * be made in the other. Building throws std::logic_error when the caller's fields do not match the
 * layout, while decoding answers bad input with a result code. Decoding copies no part data: the
 * fields refer to the caller's buffer.
 */
#include "osedb/osedbinterface.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/bytes.h"

namespace ksx {
namespace {

// Seventeen L fields, joined to the neighbouring literals in the last row, whose body thus has 19
// L fields and one Y.
#define C17 "LLLLLLLLLLLLLLLLL"

// Every signal of the set, in number order without gaps.
constexpr osedb_layout layouts[] = {
    {32900, "", {}},
    {32901, "ST", {}},
    {32902, "LLLLT", {}},
    {32903, "LLLLLL", {}},
    {32904, "", {}},
    {32905, "", {}},
    {32906, "", {}},
    {32907, "L", {}},
    {32908, "LB", {}},
    {32909, "LSSLLLW", {"supportedFeatures"}},
    {32910, "LLL", {}},
    {32911, "", {}},
    {32912, "", {}},
    {32913, "LT", {}},
    {32914, "T", {}},
    {32915, "", {}},
    {32916, "", {}},
    {32917, "W", {"evactId"}},
    {32918, "", {}},
    {32919, "LLLLLLLYY", {}},
    {32920, "LLLLLLLYY", {}},
    {32921, "LLLLYY", {}},
    {32922, "LLLLY", {}},
    {32923, "LLLLY", {}},
    {32924, "LLLLLLY", {}},
    {32925, "LLLLLLY", {}},
    {32926, "LLL", {}},
    {32927, "L", {}},
    {32928, "S", {}},
    {32929, "SBBLLLLLLLLTTY", {}},
    {32930, "SBBLLLLLLLLT", {}},
    {32931, "SSLLLLLL", {}},
    {32932, "SBBLLLLLLLTT", {}},
    {32933, "", {}},
    {32934, "", {}},
    {32935, "", {}},
    {32936, "", {}},
    {32937, "LL", {}},
    {32938, "L", {}},
    {32939, "LLLLLSSSSLLLLTTY", {}},
    {32940, "LLLLLSSLT", {}},
    {32941, "LLLLLSSLLTT", {}},
    {32942, "LLLLLLLSSLTY", {}},
    {32943, "LLLLLS", {}},
    {32944, "SBBLLLLLLLLTT", {}},
    {32945, "SBBLLLLLLLLT", {}},
    {32946, "SSLLLLLLTT", {}},
    {32947, "SBBLLLLLLLTT", {}},
    {32948, "L", {}},
    {32949, "", {}},
    {32950, "B", {}},
    {32951, "L", {}},
    {32952, "LLLWWWWWWWWWW",
     {"frBaseAddr", "frSize", "frUsedStk", "frUsedSig", "stkConfSizes", "sigConfSizes", "stkAllocSizes",
      "sigAllocSizes", "stkFreeSizes", "sigFreeSizes"}},
    {32953, "", {}},
    {32954, "LT", {}},
    {32955, "LW", {"data"}},
    {32956, "L", {}},
    {32957, "L", {}},
    {32958, "", {}},
    {32959, "LL", {}},
    {32960, "LL", {}},
    {32961, "LLLSSSBBT", {}},
    {32962, "LLLLSSSSLLLLLLLWTTT", {"wantedSignals"}},
    {32963, "L", {}},
    {32964, "LLLLLT", {}},
    {32965, "", {}},
    {32966, "", {}},
    {32967, "L", {}},
    {32968, "LLLLL", {}},
    {32969, "L", {}},
    {32970, "LTT", {}},
    {32971, "L", {}},
    {32972, "LTT", {}},
    {32973, "SBBY", {}},
    {32974, "SBBY", {}},
    {32975, "L", {}},
    {32976, "L", {}},
    {32977, "L", {}},
    {32978, "L", {}},
    {32979, "L", {}},
    {32980, "", {}},
    {32981, "", {}},
    {32982, "L", {}},
    {32983, "LLLLLL", {}},
    {32984, "L", {}},
    {32985, "", {}},
    {32986, "LT", {}},
    {32987, "L", {}},
    {32988, "L", {}},
    {32989, "LLLLLLLLLT", {}},
    {32990, "LLLY", {}},
    {32991, "", {}},
    {32992, "LLLT", {}},
    {32993, "B", {}},
    {32994, "LLL", {}},
    {32995, "BBBBY", {}},
    {32996, "", {}},
    {32997, "LLLL", {}},
    {32998, "", {}},
    {32999, "LLLL", {}},
    {33000, "LL", {}},
    {33001, "LLLL", {}},
    {33002, "", {}},
    {33003, "LLLLY", {}},
    {33004, "LLY", {}},
    {33005, "LLLL", {}},
    {33006, "LLS", {}},
    {33007, "LLLW", {"reports"}},
    {33008, "", {}},
    {33009, "LLS", {}},
    {33010, "LLLW", {"reports"}},
    {33011, "", {}},
    {33012, "LLS", {}},
    {33013, "LLLW", {"reports"}},
    {33014, "", {}},
    {33015, "L", {}},
    {33016, "LLLLLLY", {}},
    {33017, "L", {}},
    {33018, "LLWT", {"endMarkSignals"}},
    {33019, "L", {}},
    {33020, "LLL", {}},
    {33021, "LLY", {}},
    {33022, "LLY", {}},
    {33023, "L", {}},
    {33024, "LW", {"regVal"}},
    {33025, "LW", {"regVal"}},
    {33026, "LW", {"regVal"}},
    {33027, "LW", {"regVal"}},
    {33028, "Y", {}},
    {33029, "L", {}},
    {33030, "LLY", {}},
    {33031, "LL", {}},
    {33032, "LL", {}},
    {33033, "L", {}},
    {33034, "L", {}},
    {33035, "LLLL", {}},
    {33036, "L", {}},
    {33037, "LLL", {}},
    {33038, "Y", {}},
    {33039, "L", {}},
    {33040, "Y", {}},
    {33041, "L", {}},
    {33042, "", {}},
    {33043, "LLLLLLLLLWYTTY", {"section"}},
    {33044, "", {}},
    {33045, "L", {}},
    {33046, "L", {}},
    {33047, "L", {}},
    {33048, "LLTTT", {}},
    {33049, "LLLTT", {}},
    {33050, "LL" C17 "Y", {}},
};
#undef C17

// The rows run from 32900 to 33050, which makes 151.
constexpr size_t layout_count = sizeof layouts / sizeof layouts[0];
static_assert(layout_count == ose_sig_last - ose_sig_first + 1, "one layout per signal number");

// Evaluated at compile time: a row that is missing, doubled or out of place stops the build
// instead of making the lookup return another signal's layout.
constexpr bool layouts_in_order() {
    for (size_t i = 0; i < layout_count; ++i)
        if (layouts[i].signo != ose_sig_first + i) return false;
    return true;
}
static_assert(layouts_in_order(), "layouts are indexed by signal number");

// Tells fields of fixed width from the counted parts that follow them in a layout.
constexpr bool is_fixed(char c) { return c == ose_field_u32 || c == ose_field_u16 || c == ose_field_u8; }
// Answers 1 for any other letter, so it is meaningful only for letters that `is_fixed` accepts.
constexpr size_t width_of(char c) { return c == ose_field_u32 ? 4 : c == ose_field_u16 ? 2 : 1; }
// Rounds n up to a multiple of w: align(9, 4) is 12 / 4 * 4 = 12, and align(12, 4) stays 12.
constexpr size_t align(size_t n, size_t w) { return (n + w - 1) / w * w; }
constexpr size_t round4(size_t n) { return align(n, 4); }

}  // namespace

// The range test comes first, so the unsigned subtraction cannot wrap; 32909 is found at index 9.
// Numbers outside the set give nullptr.
const osedb_layout* osedb_layout_of(uint32_t signo) {
    if (signo < ose_sig_first || signo > ose_sig_last) return nullptr;
    return &layouts[signo - ose_sig_first];
}

// The bytes start as zeros, which is what fills the alignment gaps of a built signal. The number
// is stored in host order here; `osedb_build` overwrites it in big-endian.
osedb_signal osedb_alloc(size_t size, uint32_t signo) {
    if (size < sizeof(uint32_t)) throw std::logic_error("size >= sizeof (SIGSELECT)");
    osedb_signal s(size, 0);
    std::memcpy(s.data(), &signo, sizeof signo);
    return s;
}

osedb_signal osedb_build(uint32_t signo, std::initializer_list<uint32_t> fixed,
                         std::initializer_list<osedb_part> parts) {
    // The lists live until this call returns, so passing bare pointers into them is enough.
    return osedb_build(signo, fixed.begin(), fixed.size(), parts.begin(), parts.size());
}

// Works in two passes: the first computes the exact size, the second writes into a buffer of that
// size. Both must step over fields and gaps in the same way, or the writes would leave the buffer.
osedb_signal osedb_build(uint32_t signo, const uint32_t* fixed, size_t nfixed, const osedb_part* parts,
                         size_t nparts) {
    const osedb_layout* lay = osedb_layout_of(signo);
    if (!lay) throw std::logic_error("unknown signal " + std::to_string(signo));
    const std::string_view body = lay->body;
    size_t want_fixed = 0;
    while (want_fixed < body.size() && is_fixed(body[want_fixed])) ++want_fixed;
    // Both counts must match exactly. Everything after the leading fixed letters is taken as a
    // part, so a layout must not have a fixed field behind a part.
    if (nfixed != want_fixed || nparts != body.size() - want_fixed)
        throw std::logic_error("field count of signal " + std::to_string(signo));

    // Size: fixed part, then each part's count and data, the data of all
    // but the last rounded up to 4.
    size_t size = osedb_header_size;
    // For 32909 the fixed fields start at 8, 12, 14, 16, 20 and 24 and end at 28. Three feature
    // words then add a count of 4 bytes and 12 bytes of data, 44 in all.
    for (size_t i = 0; i < want_fixed; ++i) size = align(size, width_of(body[i])) + width_of(body[i]);
    int words_seen = 0;
    for (size_t k = 0; k < nparts; ++k) {
        const char kind = body[want_fixed + k];
        size_t n = 0;
        if (kind == ose_field_text) {
            // A text's length is taken from the string and includes its NUL; a null text is sent
            // as an empty one with a count of 1.
            n = std::strlen(parts[k].text ? parts[k].text : "") + 1;
        } else {
            n = parts[k].size;
            // A words part gives its size in bytes, not words. The message names the offending
            // part from the layout, which lists names for words parts only.
            if (kind == ose_field_words && n % 4 != 0)
                throw std::logic_error(std::string("(_") + lay->words[words_seen] + "Size % 4) == 0");
        }
        if (kind == ose_field_words) ++words_seen;
        // Rounding before each part and not after it leaves the last one unpadded. One u32
        // followed by the texts "ab" and "c" takes 8 + 4, then 4 + 3 to reach 19, is rounded to
        // 20, then 4 + 2, for a size of 26.
        size = round4(size) + 4 + n;
    }

    osedb_signal s = osedb_alloc(size, signo);
    uint8_t* p = s.data();
    put_u32be(p, signo);
    // The size covers the header and all padding between parts; the receiver uses it as the bound
    // for every field.
    put_u32be(p + 4, uint32_t(size));
    size_t at = osedb_header_size;
    for (size_t i = 0; i < want_fixed; ++i) {
        const size_t w = width_of(body[i]);
        at = align(at, w);
        // Fields narrower than 32 bits keep only the low bits of the value given.
        if (w == 4) put_u32be(p + at, fixed[i]);
        else if (w == 2) put_u16be(p + at, uint16_t(fixed[i]));
        else p[at] = uint8_t(fixed[i]);
        at += w;
    }
    for (size_t k = 0; k < nparts; ++k) {
        const char kind = body[want_fixed + k];
        at = round4(at);
        if (kind == ose_field_text) {
            const char* t = parts[k].text ? parts[k].text : "";
            const size_t n = std::strlen(t) + 1;
            put_u32be(p + at, uint32_t(n));
            std::memcpy(p + at + 4, t, n);
            at += 4 + n;
        } else {
            const size_t n = parts[k].size;
            put_u32be(p + at, uint32_t(n));
            if (kind == ose_field_words) {
                // The caller's data must be an array of uint32_t in host order; each word is
                // swapped to big-endian as needed. Other parts are copied byte for byte.
                const uint32_t* w = static_cast<const uint32_t*>(parts[k].data);
                for (size_t i = 0; i < n / 4; ++i) put_u32be(p + at + 4 + 4 * i, w[i]);
            } else if (n) {
                std::memcpy(p + at + 4, parts[k].data, n);
            }
            at += 4 + n;
        }
    }
    return s;
}

// The count includes the NUL, so "ab" with a count of 3 gives a view of two characters. The view
// points into the signal and ends with its buffer.
std::string_view osedb_fields::text(int k) const {
    const uint32_t n = parts[k].count;
    return n ? std::string_view(reinterpret_cast<const char*>(base + parts[k].offset), n - 1) : std::string_view();
}

// Makes no bounds check: i must stay below the part's byte count divided by 4.
uint32_t osedb_fields::word(int k, size_t i) const { return get_u32be(base + parts[k].offset + 4 * i); }

// Checks every offset against the signal's own size before reading there. On any result but
// ose_decode_ok the fields may be only partly filled and must not be used.
osedb_decode_result osedb_convert(const uint8_t* sig, size_t length, osedb_fields& out) {
    out = osedb_fields{};
    if (length < osedb_header_size) return ose_decode_short;
    out.signo = get_u32be(sig);
    out.size = get_u32be(sig + 4);
    out.base = sig;
    // The size a signal states may be smaller than the buffer, and bytes beyond it are ignored;
    // one larger than the buffer is refused.
    if (out.size < osedb_header_size || out.size > length) return ose_decode_short;
    const osedb_layout* lay = osedb_layout_of(out.signo);
    if (!lay) return ose_decode_unknown;
    const size_t size = out.size;
    size_t at = osedb_header_size;
    for (const char* c = lay->body; *c; ++c) {
        if (is_fixed(*c)) {
            const size_t w = width_of(*c);
            at = align(at, w);
            if (at + w > size) return ose_decode_fixed_overrun;
            // Kept beside the value, so that a field can be traced back to its place in the
            // signal.
            out.fixed_offset[out.nfixed] = uint32_t(at);
            out.fixed[out.nfixed++] = w == 4 ? get_u32be(sig + at) : w == 2 ? get_u16be(sig + at) : sig[at];
            at += w;
            continue;
        }
        // Rounding may move `at` beyond the size, which the test that follows catches before the
        // count is read.
        at = round4(at);
        if (at + 4 > size) return ose_decode_part_overrun;
        const uint32_t n = get_u32be(sig + at);
        // Written as a subtraction so that a huge count cannot overflow a sum; the test above
        // guarantees that size - at - 4 is not negative. With size 20 and the count at 12, at most
        // 4 bytes of data pass.
        if (n > size - at - 4) return ose_decode_part_overrun;
        // The zero test must come first, as an empty text has no last byte to look at. Requiring
        // the NUL here is what lets `text` drop one character without checking.
        if (*c == ose_field_text && (n == 0 || sig[at + 4 + n - 1] != 0)) return ose_decode_text_unterminated;
        if (*c == ose_field_words && n % 4 != 0) return ose_decode_words_misaligned;
        // The offset stored is that of the data, past its 4-byte count.
        out.parts[out.nparts++] = {*c, uint32_t(at + 4), n};
        at += 4 + n;
    }
    // Bytes left between the last part and the stated size are accepted.
    return ose_decode_ok;
}

const char* osedb_decode_text(osedb_decode_result r) {
    switch (r) {
        case ose_decode_ok: return "Signal well formed";
        case ose_decode_short: return "Signal size out of range";
        case ose_decode_unknown: return "Unknown signal number";
        case ose_decode_fixed_overrun: return "Signal shorter than its fields";
        case ose_decode_part_overrun: return "Signal part runs past its size";
        case ose_decode_text_unterminated: return "Signal text not terminated";
        case ose_decode_words_misaligned: return "Signal words part misaligned";
    }
    // Reached only for a value outside the enumerators above; without a default case, a compiler
    // can warn when a new result has no text.
    return "Signal malformed";
}

}  // namespace ksx
