// The value renderer without a target: values held in constants rendered
// into lines of cells under display formats, the number writers, the "%"
// option records, line counts against the lines a rendering writes, the
// spotlight ages, member paths and the run-condition truth.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "debug/backend_select.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/debug_fixture.h"
#include "debug/target_state.h"
#include "hll/hll_context.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_commands.h"
#include "hll/var_format.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_lines.h"
#include "hll/var_measure.h"
#include "hll/var_render.h"
#include "hll/var_type_text.h"
#include "screen/win_output.h"
#include "support/message_texts.h"
#include "symbols/addinfo.h"
#include "symbols/symdb_state.h"
#include "symbols/type_complete.h"

namespace ksx::test {
namespace {

// Row length of the cell buffer. draw, text and attribute_of find a cell at line * width + column,
// so they must agree on this one number; text drops trailing blanks, which keeps the expected
// strings short.
constexpr int width = 200;

// Cell attributes the tests give the attribute words.
constexpr uint32_t attr_invalid = 0x0200;
// The test attributes lie above a cell's low byte, which holds the character, so attribute_of can
// mask the character off. Invalid and literal are separate bits and combine to 0x0600 for a value
// that is both.
constexpr uint32_t attr_literal = 0x0400;
constexpr uint32_t attr_type = 0x0800;

// Fixture for rendering without a target. A test builds type records in the context's memory,
// wraps bytes as a constant of such a type, sets options through fmt(), and draw renders the value
// into cells that text and attribute_of read back. A test that needs more rows or a later first
// row sets lines and first_line before it draws.
struct render : ::testing::Test {
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    std::vector<window_cell> cells;
    int first_line = 0;
    int lines = 1;
    // The four test attributes are written after the plain set is loaded, so the loading cannot
    // overwrite them. They differ from the plain attribute 0, which lets a test tell an invalid
    // value from a normal one by its cells alone.
    void SetUp() override {
        testing_support::load_message_texts();
        h->language_override = &hll_powerpc_c_language();
        ASSERT_TRUE(hll_init_context(*h));
        var_format_defaults_init(*h);
        var_load_plain_attributes(*h);
        h->render.attributes[var_attr_invalid] = attr_invalid;
        h->render.attributes[var_attr_literal] = attr_literal;
        h->render.attributes[var_attr_invalid_literal] = attr_invalid | attr_literal;
        h->render.attributes[var_attr_type] = attr_type;
    }
    // The per-line tables belong to the current format and come from the malloc family. A test
    // that grew none leaves null pointers, which free accepts. The pointers are cleared so that
    // nothing reaches the released tables while the context is reset.
    void TearDown() override {
        var_display_format& f = h->formats.current;
        std::free(f.line_marks);
        std::free(f.spotlight_table);
        std::free(f.line_types);
        f.line_marks = nullptr;
        f.spotlight_table = nullptr;
        f.line_types = nullptr;
        hll_reset_context(*h);
    }

    // The record is zeroed first, so flags, second and whatever else a test does not set read as
    // 0. The name is kept as a pointer and not copied; the string must live as long as the type is
    // used.
    symdb_type* make(uint8_t kind, int32_t size, int32_t count = 0, void* base = nullptr, const char* name = "t") {
        auto* t = static_cast<symdb_type*>(hll_alloc(*h, sizeof(symdb_type)));
        std::memset(t, 0, sizeof *t);
        t->code = kind;
        t->size = size;
        t->count = count;
        t->base = base;
        t->name = name;
        t->name_length = uint16_t(std::strlen(name));
        return t;
    }
    // Bounds are inclusive: four 2-byte elements give lower 0, upper 3 and a size of 8. The bounds
    // and the element type sit in a separate body record that the type's base points to.
    symdb_type* array(symdb_type* element, int32_t n) {
        auto* b = static_cast<symdb_array_body*>(hll_alloc(*h, sizeof(symdb_array_body)));
        std::memset(b, 0, sizeof *b);
        b->lower = 0;
        b->upper = n - 1;
        b->element = element;
        return make(4, element->size * n, 0, b);
    }
    // Lays the fields out without padding: {4 bytes, 4 bytes} gives bit offsets 0 and 32 and size
    // 8, and an 8-byte field followed by a 1-byte one gives size 9. With kind 7, a union, the
    // offsets are 0 and the size is that of the largest field.
    symdb_type* structure(std::initializer_list<std::pair<const char*, symdb_type*>> fields, uint8_t kind = 6) {
        auto* m = static_cast<symdb_member*>(hll_alloc(*h, sizeof(symdb_member) * fields.size()));
        std::memset(m, 0, sizeof(symdb_member) * fields.size());
        int i = 0;
        int32_t offset = 0, size = 0;
        for (const auto& f : fields) {
            m[i].name = f.first;
            m[i].name_length = uint16_t(std::strlen(f.first));
            m[i].type = f.second;
            // Offsets are stored in bits. The running byte offset is advanced only after this
            // line, so the member gets the place where the previous one ended.
            m[i].bit_offset = uint32_t(8 * (kind == 7 ? 0 : offset));
            offset += f.second->size;
            size = kind == 7 ? std::max(size, f.second->size) : offset;
            ++i;
        }
        return make(kind, size, int32_t(fields.size()), m);
    }
    // A constant of the type holding the bytes.
    hll_value* constant(symdb_type* t, std::vector<uint8_t> bytes) {
        // Clearing little_endian makes the bytes read most significant first, as the tests write
        // them: {0, 5} in a 2-byte type is 5, not 0x0500.
        hll_value* v = hll_value_new(*h, t);
        v->little_endian = 0;
        std::memset(v->cache, 0, sizeof v->cache);
        // Copies no more than the cache holds. Fewer bytes than the type needs are allowed, since
        // the cache was zeroed: the missing ones read as 0.
        std::memcpy(v->cache, bytes.data(), std::min(bytes.size(), sizeof v->cache));
        return v;
    }
    // Renders into `lines` lines of cells from `first_line`; returns the
    // text of every line, trailing blanks removed, joined by '\n'.
    std::string draw(hll_value* v, int open = -1, int recursion = 0, uint32_t flags = 0) {
        // Normalising can switch options on that the test left off, tree for instance when
        // spotlight is set. It has to run before the margin is worked out from tree a few lines
        // below.
        var_format_normalize(h->formats.current);
        // A fresh buffer of blanks for each drawing, so cells of an earlier, longer rendering
        // cannot show up in the text. The buffer is selected afterwards because assign may move
        // the storage.
        cells.assign(size_t(width) * size_t(lines), ' ');
        win_select_cell_buffer(cells.data(), width, first_line, lines);
        h->render.first_line = 0;
        // Tree marks take the two columns left of the item, and they appear only with tree on and
        // an open level of 0 or more. Without the margin the value would start in column 0.
        h->render.margin = h->formats.current.tree && open >= 0 ? 2 : 0;
        h->render.state = 0;
        h->render.extra = 0;
        out_position(h->render.margin, 0);
        var_render_value(*h, v, 0, open, recursion, flags);
        end_line = output().line;
        return text();
    }
    std::string text() const {
        std::string all;
        for (int l = 0; l < lines; ++l) {
            std::string s;
            for (int c = 0; c < width; ++c) {
                const window_cell x = cells[size_t(l) * width + size_t(c)];
                // Mark cells are recognised by 0xFF in the top byte. Their low byte is a mark code
                // and not a character, so a fixed '#' stands in and the expected strings stay
                // readable.
                s += (x >> 24) == 0xFF ? '#' : char(x & 0xFF);  // tree marks as '#'
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            all += (l ? "\n" : "") + s;
        }
        while (!all.empty() && all.back() == '\n') all.pop_back();
        return all;
    }
    // The attribute of the first cell holding the text.
    uint32_t attribute_of(const std::string& what) const {
        const std::string t = text();
        const size_t at = t.find(what);
        if (at == std::string::npos) return 0xFFFFFFFF;
        size_t line = 0, col = at;
        for (size_t i = 0; i < at; ++i)
            if (t[i] == '\n') ++line, col = at - i - 1;
        return cells[line * width + col] & 0xFFFFFF00u;
    }
    // The format that draw uses. Options set here stay on for later drawings in the same test,
    // which is why many cases assign the default format again before they go on.
    var_display_format& fmt() { return h->formats.current; }
    // Line of the output position after the last rendering, counted from the item's first line
    // even when that line lies above the visible part. The lines written are therefore end_line +
    // 1, the number the line count must match.
    int end_line = 0;
};

// Stands between two representations of the same value, such as "10" and "0x0A" when decimal and
// hex are both on.
const std::string sep = std::string(" \x1B ");

// The writers return the length, and the text is taken from the buffer by that length. Unfixed hex
// leaves 5 as "0x5" but fills 10 to the full width of its size, "0x0A" for one byte. Fixed
// decimals use the digits of the largest value: 3 columns for one byte, 10 for four; a signed
// field is one column wider, 4 and 11.
TEST_F(render, NumberWritersByWidthAndFixed) {
    struct row {
        int (*w)(char*, uint32_t, int, bool);
        uint32_t v;
        int size;
        bool fixed;
        const char* want;
    };
    auto hex = var_format_hex32;
    auto uns = var_format_unsigned32;
    // Takes the value as uint32_t so that the signed writer fits the same function pointer as the
    // unsigned ones; uint32_t(-5) turns back into -5 in the cast.
    auto sgn = [](char* b, uint32_t v, int s, bool f) { return var_format_signed32(b, int32_t(v), s, f); };
    const row rows[] = {
        {hex, 5, 2, false, "0x5"},        {hex, 5, 2, true, "0x0005"},       {hex, 0x1234, 2, false, "0x1234"},
        {hex, 0x1234, 2, true, "0x1234"}, {hex, 10, 1, false, "0x0A"},       {hex, 0xFF, 1, true, "0xFF"},
        {hex, 0x12345, 3, false, "0x012345"}, {hex, 0x12345, 4, false, "0x00012345"},
        {hex, 0x12345, 4, true, "0x00012345"}, {uns, 7, 1, true, "  7"},     {uns, 7, 4, true, "         7"},
        {uns, 7, 2, false, "7"},          {sgn, uint32_t(-1), 1, true, "  -1"}, {sgn, uint32_t(-1), 1, false, "-1"},
        {sgn, uint32_t(-5), 4, true, "         -5"}, {sgn, 12, 3, true, "       12"},
    };
    char buf[80];
    for (const row& r : rows) {
        const int n = r.w(buf, r.v, r.size, r.fixed);
        EXPECT_EQ(std::string(buf, size_t(n)), r.want) << r.v << " size " << r.size << " fixed " << r.fixed;
    }
    // The 64-bit writers take the low word first, then the high word. Low 5 with high 1 gives
    // 0x0000000100000005 for eight bytes and twelve digits for six. High word 0 leaves the short
    // form "0x5" unless fixed is set.
    EXPECT_EQ(std::string(buf, size_t(var_format_hex64(buf, 0x5, 0, 8, false))), "0x5");
    EXPECT_EQ(std::string(buf, size_t(var_format_hex64(buf, 0x5, 1, 8, false))), "0x0000000100000005");
    EXPECT_EQ(std::string(buf, size_t(var_format_hex64(buf, 0x5, 1, 6, false))), "0x000100000005");
    EXPECT_EQ(std::string(buf, size_t(var_format_hex64(buf, 0x5, 0, 6, true))), "0x000000000005");
    // A signed 8-byte field is 21 columns: 20 digits for the largest unsigned value and one for
    // the sign, hence 19 blanks before "-1". The 6-byte unsigned field below is 15 columns for the
    // ten digits of 2^32.
    EXPECT_EQ(std::string(buf, size_t(var_format_signed64(buf, 0xFFFFFFFF, 0xFFFFFFFF, 8, true))),
              std::string(19, ' ') + "-1");
    EXPECT_EQ(std::string(buf, size_t(var_format_unsigned64(buf, 0, 1, 6, true))), "     4294967296");
}

// Runs one scalar after another through the representations. Choosing hex replaces the natural
// form, while decimal and hex together show both with the separator between them; dump is added
// behind the natural number.
TEST_F(render, ScalarsInTheirRepresentations) {
    symdb_type* s8 = make(2, 1);
    EXPECT_EQ(draw(constant(s8, {0xFF})), "-1");
    fmt().hex = 1;
    EXPECT_EQ(draw(constant(s8, {0xFF})), "0xFF");
    // Copying the default back drops the option of the previous case and also brings natural back,
    // which normalising had turned off for hex.
    fmt() = h->formats.default_format;
    fmt().fixed = 1;
    EXPECT_EQ(draw(constant(s8, {0xFF})), "  -1");
    fmt() = h->formats.default_format;
    symdb_type* u16 = make(3, 2);
    fmt().hex = 1;
    EXPECT_EQ(draw(constant(u16, {0, 5})), "0x5");
    fmt().fixed = 1;
    EXPECT_EQ(draw(constant(u16, {0, 5})), "0x0005");
    fmt() = h->formats.default_format;
    fmt().decimal = fmt().hex = 1;
    EXPECT_EQ(draw(constant(make(2, 1), {10})), "10" + sep + "0x0A");
    fmt() = h->formats.default_format;
    fmt().ascii = fmt().binary = 1;
    // ASCII puts both bytes of the number between one pair of quotes, and binary sets a dot
    // between the bytes: 0x41 is 01000001, 0x42 is 01000010.
    EXPECT_EQ(draw(constant(u16, {0x41, 0x42})), "'AB'" + sep + "0y01000001.01000010");
    EXPECT_EQ(attribute_of("AB"), attr_literal);
    fmt() = h->formats.default_format;
    fmt().dump = 1;
    // The dump shows the bytes in memory order, while the number 256 comes from reading them most
    // significant byte first: 00 00 01 00.
    EXPECT_EQ(draw(constant(make(3, 4), {0, 0, 1, 0})), "256" + sep + "<00 00 01 00>");
    fmt() = h->formats.default_format;
    // A character naturally; 64-bit numbers.
    EXPECT_EQ(draw(constant(make(18, 1), {'z'})), "'z'");
    // The smallest 64-bit number, whose magnitude has no positive signed counterpart; a writer
    // that just negated the value before printing digits would overflow here.
    EXPECT_EQ(draw(constant(make(2, 8), {0x80, 0, 0, 0, 0, 0, 0, 0})), "-9223372036854775808");
    fmt().hex = 1;
    // Six bytes are a size of their own: the hex form has twelve digits, not the sixteen of an
    // 8-byte value.
    EXPECT_EQ(draw(constant(make(2, 6), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})), "0xFFFFFFFFFFFE");
}

TEST_F(render, BooleansEnumerationsAndRanges) {
    symdb_type* b = make(19, 1);
    EXPECT_EQ(draw(constant(b, {1})), "TRUE");  // "TRUE " with its blank
    EXPECT_EQ(cells[4] & 0xFF, uint32_t(' '));
    EXPECT_EQ(draw(constant(b, {0})), "FALSE");
    // A boolean that is neither 0 nor 1 shows as its number in the invalid attribute, so a damaged
    // byte is not taken for TRUE.
    EXPECT_EQ(draw(constant(b, {2})), "2");
    EXPECT_EQ(attribute_of("2"), attr_invalid);

    // An enumerator is given as value, name and name length. The list is out of order on purpose
    // and holds the value 3 twice: both names must show, THREE before DREI as they are declared,
    // also after the list has been sorted.
    auto* e = static_cast<symdb_enumerator*>(hll_alloc(*h, 4 * sizeof(symdb_enumerator)));
    e[0] = {7, "SEVEN", 5};
    e[1] = {3, "THREE", 5};
    e[2] = {1, "ONE", 3};
    e[3] = {3, "DREI", 4};
    symdb_type* en = make(9, 4, 4, e);
    EXPECT_EQ(draw(constant(en, {0, 0, 0, 3})), "THREE" + sep + "DREI");
    // The first drawing sorts the enumerators in place and records that in a high bit of count.
    // From then on count is no longer the plain number 4; code that reads it must leave the flag
    // out.
    EXPECT_TRUE(uint32_t(en->count) & 0x01000000u) << "sorted on first use";
    EXPECT_EQ(draw(constant(en, {0, 0, 0, 7})), "SEVEN");
    EXPECT_EQ(draw(constant(en, {0, 0, 0, 9})), "9");
    EXPECT_EQ(attribute_of("9"), attr_invalid);
    fmt().hex = 1;
    EXPECT_EQ(draw(constant(en, {0, 0, 0, 1})), "ONE" + sep + "0x1");
    fmt() = h->formats.default_format;

    // Bounds are inclusive: 9 shows plainly, 12 shows as a number in the invalid attribute. The
    // body is a local that the type points to, so it has to outlive the drawings below.
    symdb_range_body body{0, 9, make(3, 4)};
    symdb_type* range = make(14, 4, 0, &body);
    EXPECT_EQ(draw(constant(range, {0, 0, 0, 12})), "12");
    EXPECT_EQ(attribute_of("12"), attr_invalid);
    EXPECT_EQ(draw(constant(range, {0, 0, 0, 9})), "9");
    EXPECT_EQ(attribute_of("9"), 0u);
}

TEST_F(render, FloatsDumpsAndScaling) {
    // For a float the count field holds the format number, not a count. The bytes 40 50 00 00 are
    // exponent 128, so a factor of 2, and mantissa 1.625, which makes 3.25.
    symdb_type* flt = make(8, 4, 1);  // float format 1: IEEE single
    EXPECT_EQ(draw(constant(flt, {0x40, 0x50, 0, 0})), "3.25");
    fmt().dump = 1;
    EXPECT_EQ(draw(constant(flt, {0x40, 0x50, 0, 0})), "3.25" + sep + "<40 50 00 00>");
    fmt() = h->formats.default_format;

    // A = 2, B = 1, "%6.2 V" on 3 shows 7 with two decimals and the unit.
    h->render.scaling.a = fp_from_i32(2);
    // With flags 0 the value is a * x + b: 2 * 3 + 1 = 7. The raw number comes first and the
    // scaled one behind the separator, with the text after the number specification as its unit.
    h->render.scaling.b = fp_from_i32(1);
    h->render.scaling.format = "%6.2 V";
    EXPECT_EQ(draw(constant(make(3, 1), {3}), -1, 0, vrf_scaled), "3" + sep + "7.00 V");
    // y = A / x + B with flag 1.
    h->render.scaling.flags = 1;
    // Now a divides: 12 / 3 + 1 = 5, where b keeps its 1 from above. Text on both sides of the
    // number specification is kept, and the width 4 adds no blanks in this unfixed drawing.
    h->render.scaling.a = fp_from_i32(12);
    h->render.scaling.format = "T=%4.0s";
    EXPECT_EQ(draw(constant(make(3, 1), {3}), -1, 0, vrf_scaled), "3" + sep + "T=5s");
    // Widths and precisions beyond the formatter's limits are clamped.
    h->render.scaling.flags = 0;
    h->render.scaling.a = fp_from_i32(2);
    h->render.scaling.format = "%99999.2";
    EXPECT_EQ(draw(constant(make(3, 1), {3}), -1, 0, vrf_scaled), "3" + sep + "7.00");
    h->render.scaling.format = "%5.99999";
    const std::string clamped = draw(constant(make(3, 1), {3}), -1, 0, vrf_scaled);
    EXPECT_EQ(clamped.substr(0, 4), "3" + sep);
    // Room for "3", the separator and a number of clamped precision. Had the 99999 decimals been
    // taken as they stand, the text would fill the row.
    EXPECT_LT(clamped.size(), 40u) << clamped;
    fmt().fixed = 1;
    h->render.scaling.format = "%99999.2";
    const std::string fixed = draw(constant(make(3, 1), {3}), -1, 0, vrf_scaled);
    // Trailing blanks are cut from the text, so a runaway field could not be seen there. The
    // output column shows how far the fixed field really moved the position.
    EXPECT_LT(output().column, width) << "the fixed column advance stays within the clamped field";
    EXPECT_NE(fixed.find("7.00"), std::string::npos) << fixed;
}

TEST_F(render, SetsArraysStructsAndStrings) {
    symdb_type* u8 = make(3, 1);
    symdb_type* set = make(17, 1, 0, u8);
    // 0x8E is 128 + 8 + 4 + 2. Neighbouring bits are joined into a range, 1..3, and the single bit
    // 7 stands alone.
    EXPECT_EQ(draw(constant(set, {0x8E})), "[1..3,7]");  // bits 1, 2, 3 and 7 (byte 0, bit i)

    symdb_type* i16 = make(2, 2);
    symdb_type* arr = array(i16, 4);
    EXPECT_EQ(draw(constant(arr, {0, 1, 0, 2, 0xFF, 0xFD, 0, 4})), "(1, 2, -3, 4)");
    // Each index stands in brackets before its element and counts from the array's lower bound,
    // here 0.
    fmt().index = 1;
    EXPECT_EQ(draw(constant(arr, {0, 1, 0, 2, 0xFF, 0xFD, 0, 4})), "([0] = 1, [1] = 2, [2] = -3, [3] = 4)");
    fmt() = h->formats.default_format;

    symdb_type* chars = array(make(18, 1), 6);
    EXPECT_EQ(draw(constant(chars, {'h', 'i', 0, 0, 0, 0})), "('h', 'i', '" + std::string(1, '\0') + "', '" +
                                                                   std::string(1, '\0') + "', '" + std::string(1, '\0') +
                                                                   "', '" + std::string(1, '\0') + "')");
    fmt().string = 1;
    // As a string the text ends at the first zero byte, while the same six bytes shown as single
    // characters above include the four zeros.
    EXPECT_EQ(draw(constant(chars, {'h', 'i', 0, 0, 0, 0})), "\"hi\"");
    // This attribute slot works as a switch: a value other than 0 drops the quotes. It belongs to
    // the render state, not to the format, so assigning the default format does not reset it and
    // the test puts it back to 0 itself.
    h->render.attributes[var_attr_no_quotes] = 1;
    EXPECT_EQ(draw(constant(chars, {'h', 'i', 0, 0, 0, 0})), "hi");
    h->render.attributes[var_attr_no_quotes] = 0;
    fmt() = h->formats.default_format;

    symdb_type* point = structure({{"x", make(2, 4)}, {"y", make(2, 4)}});
    symdb_type* outer = structure({{"at", point}, {"tag", make(18, 1)}});
    // The inner structure takes bytes 0 to 7 and the tag byte 8. FF FF FF FC is -4 in four bytes.
    hll_value* v = constant(outer, {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFC, 'Q'});
    EXPECT_EQ(draw(v), "(at = (x = 3, y = -4), tag = 'Q')");
    // Turning names off works at both levels of nesting and takes the " = " away with the name.
    fmt().name = 0;
    EXPECT_EQ(draw(v), "((3, -4), 'Q')");
    fmt() = h->formats.default_format;

    // A union and a member of the structure's own type.
    symdb_type* u = structure({{"i", make(3, 4)}, {"c", array(make(3, 1), 4)}}, 7);
    // Both members of the union start at byte 0, so the same four bytes show once as 0x0102 = 258
    // and once as four single elements.
    EXPECT_EQ(draw(constant(u, {0, 0, 1, 2})), "(i = 258, c = (0, 0, 1, 2))");
    // A type that contains itself cannot be passed to structure, which needs the member types
    // first. So the structure is made with one member and then gets a new list of two whose second
    // type is the structure itself. Its size stays 1.
    symdb_type* self = structure({{"a", make(2, 1)}});
    auto* m = symdb_members_of(self);
    symdb_member* two = static_cast<symdb_member*>(hll_alloc(*h, 2 * sizeof(symdb_member)));
    two[0] = m[0];
    two[1] = m[0];
    two[1].name = "me";
    two[1].name_length = 2;
    two[1].type = self;
    self->base = two;
    self->count = 2;
    // "SELF" stands where the renderer would otherwise enter the same structure again at the same
    // offset without end.
    EXPECT_EQ(draw(constant(self, {5})), "(a = 5, me = SELF)");
}

TEST_F(render, ClassMethodsOnlyWithMethodsOn) {
    // A class: its header right in front of its members.
    auto* block = static_cast<char*>(hll_alloc(*h, sizeof(symdb_class_header) + sizeof(symdb_member)));
    std::memset(block, 0, sizeof(symdb_class_header) + sizeof(symdb_member));
    // Header and member come from one block because the header is found by stepping back from the
    // first member. Two separate allocations would leave other memory in front of the members.
    auto* header = reinterpret_cast<symdb_class_header*>(block);
    auto* member = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
    member->name = "a";
    member->name_length = 1;
    member->type = make(2, 1);
    symdb_class_extra methods[3] = {};
    methods[0].name = "get";
    methods[0].name_length = 3;
    // A constructor the compiler made: hidden.
    methods[1].name = "C";
    methods[1].name_length = 1;
    methods[1].word = symxf_hidden;
    // The name already ends in "()" and gets no second pair, unlike get, which shows as "get()".
    methods[2].name = "operator()";
    methods[2].name_length = 10;
    // A virtual method shows its table index.
    methods[2].word = symxf_virtual | (2u << 16);
    // The header keeps a pointer to the local array, so the array must stay alive for the drawings
    // and line counts of this test.
    header->extra_count = 3;
    header->extras = methods;
    symdb_type* c = make(6, 1, 1, member);
    // Tells the readers that a class header precedes the members. The types made by structure()
    // have none and leave the flag clear.
    c->flags = symtf_class_header;
    EXPECT_EQ(draw(constant(c, {5})), "(a = 5)");
    fmt().methods = 1;
    EXPECT_EQ(draw(constant(c, {5})), "(a = 5, get(), operator() = 2)");
    lines = 6;
    EXPECT_EQ(draw(constant(c, {5}), 1), "##(\n    a = 5,\n    get(),\n    operator() = 2)");
    // Methods take lines of their own in the opened form, and the line count must include them:
    // the opening line, a, get and operator() make four, the hidden C() none.
    EXPECT_EQ(var_value_line_count(*h, c, 0, 0, 1, 0), end_line + 1);
    // Hidden methods show with %hidden, as hidden members do.
    fmt().hidden = 1;
    // The hidden method appears at its place in the list, between get and operator(), not at the
    // end. The opened form then grows to five lines, and the count must follow.
    EXPECT_EQ(draw(constant(c, {5})), "(a = 5, get(), C(), operator() = 2)");
    EXPECT_EQ(draw(constant(c, {5}), 1), "##(\n    a = 5,\n    get(),\n    C(),\n    operator() = 2)");
    EXPECT_EQ(var_value_line_count(*h, c, 0, 0, 1, 0), end_line + 1);
}

TEST_F(render, BitFieldsExtractTheirBits) {
    symdb_type* u32 = make(3, 4);
    symdb_type* s32 = make(2, 4);
    symdb_type* t = structure({{"a", s32}, {"b", u32}});
    auto* m = symdb_members_of(t);
    // a: 3 bits from the most significant bit, b: 5 bits after it.
    m[0].byte = 3;
    // For a bit field, byte holds the number of bits and bit_offset the distance from the most
    // significant bit of the value. structure() had placed b at bit 32; it is moved to 3, right
    // behind the three bits of a.
    m[0].bit_offset = 0;
    m[1].byte = 5;
    m[1].bit_offset = 3;
    // structure() added the two 4-byte fields up to 8 bytes. Both fields now share one 4-byte
    // word, so the size has to be corrected.
    t->size = 4;
    // 101 10001 ... : a = -3, b = 17
    EXPECT_EQ(draw(constant(t, {0xB1, 0, 0, 0})), "(a = -3, b = 17)");
}

TEST_F(render, OneElementALineWithTreeMarksAndCompact) {
    lines = 12;
    symdb_type* point = structure({{"x", make(2, 4)}, {"y", make(2, 4)}});
    hll_value* v = constant(point, {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFC});
    fmt().tree = 1;
    fmt().compact = 1;
    EXPECT_EQ(draw(v, 0), "##(x = 3, y = -4)");
    // The members stand four columns in: two of margin and two for a leaf mark. The mark columns
    // stay blank because a constant has no address; render_target shows the same lines with marks.
    EXPECT_EQ(draw(v, 1), "##(\n    x = 3,\n    y = -4)");
    fmt().tree = 0;
    fmt().compact = 0;
    // Without compact the first member stays on the line of the parenthesis and the others line up
    // under it. With compact the parenthesis ends its line and the members are indented by two.
    EXPECT_EQ(draw(v, 1), "(x = 3,\n y = -4)");
    fmt().compact = 1;
    symdb_type* arr = array(point, 2);
    hll_value* a = constant(arr, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4});
    // Open level 2 opens the array and the structures in it, and each level moves in by two
    // columns.
    EXPECT_EQ(draw(a, 2), "(\n  (\n    x = 1,\n    y = 2),\n  (\n    x = 3,\n    y = 4))");
    fmt().fixed = 1;
    // Fixed pads the names to the longest one, nine columns here, so the equals signs line up; the
    // numbers stand in their 11-column fields.
    symdb_type* names = structure({{"a", make(2, 4)}, {"long_name", make(2, 4)}});
    EXPECT_EQ(draw(constant(names, {0, 0, 0, 1, 0, 0, 0, 2}), 1),
              "(\n  a         =           1,\n  long_name =           2)");
}

TEST_F(render, LineKindsChangeWhatALineShows) {
    lines = 12;
    fmt().tree = 1;
    fmt().compact = 1;
    symdb_type* point = structure({{"x", make(2, 4)}, {"y", make(2, 4)}});
    hll_value* v = constant(point, {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFC});
    // The mark table does not exist until it is grown, so this has to succeed before a mark is
    // written. Draw leaves the table alone, and the marks stay in force from one drawing to the
    // next.
    ASSERT_TRUE(var_grow_line_state(*h, 0));
    fmt().line_marks[0] = vlk_opened;
    EXPECT_EQ(draw(v, 0), "##(\n    x = 3,\n    y = -4)");
    // A mark on a line wins over the open level of the drawing, in both directions: opened at
    // level 0 above, closed at level 1 here.
    fmt().line_marks[0] = vlk_closed;
    EXPECT_EQ(draw(v, 1), "##(x = 3, y = -4)");
    // A line of its own base: hex on the element's line.
    fmt().line_marks[0] = vlk_opened;
    fmt().line_marks[2] = vlk_base_hex;
    EXPECT_EQ(draw(v, 0), "##(\n    x = 3,\n    y = 0xFFFFFFFC)");
}

TEST_F(render, SkipsLinesAboveTheVisibleOnes) {
    symdb_type* arr = array(make(2, 4), 8);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.insert(bytes.end(), {0, 0, 0, uint8_t(i * 10)});
    fmt().compact = 1;
    fmt().tree = 0;
    lines = 3;
    first_line = 4;  // lines 4-6 of the item shown
    EXPECT_EQ(draw(constant(arr, bytes), 1), "  30,\n  40,\n  50,");
    EXPECT_EQ(end_line, 7) << "the position moved over the lines not drawn";
}

TEST_F(render, TheTimeLimitEndsALongArray) {
    // Static, so the clock function can use it without a capture. It moves by 50 on each read,
    // which makes the cut-off independent of the speed of the machine.
    static uint32_t now = 0;
    h->render.clock = [] { return now += 50; };
    symdb_type* arr = array(make(2, 1), 40);
    std::vector<uint8_t> bytes(40, 1);
    const std::string s = draw(constant(arr, bytes));
    EXPECT_EQ(s, "(1, 1, 1, 1, ...)") << "each element reads the clock once, 50 ms a read";
    h->render.clock = nullptr;
}

TEST_F(render, LineCountsEqualTheLinesWritten) {
    // A fixed seed gives the same series of types and options in each run, so the round number in
    // a failure message is enough to find the case again.
    std::mt19937 rng(48);
    lines = 400;
    for (int round = 0; round < 300; ++round) {
        // A random nesting of structures and arrays over two scalar kinds.
        std::function<symdb_type*(int)> gen = [&](int depth) -> symdb_type* {
            // From depth 3 on a scalar is forced, which ends the recursion: at most three nested
            // structures or arrays with a scalar inside.
            const int k = depth > 2 ? 0 : int(rng() % 3);
            if (k == 0) return make(rng() % 2 ? 2 : 3, 1 + int(rng() % 2) * 3);
            if (k == 1) return array(gen(depth + 1), 1 + int(rng() % 3));
            const int n = 1 + int(rng() % 3);
            symdb_type* a = gen(depth + 1);
            symdb_type* b = gen(depth + 1);
            symdb_type* c = gen(depth + 1);
            if (n == 1) return structure({{"a", a}});
            if (n == 2) return structure({{"a", a}, {"b", b}});
            return structure({{"a", a}, {"b", b}, {"c", c}});
        };
        symdb_type* t = gen(0);
        // A constant holds no more than the cache, so larger types are skipped. The test comes
        // before the line tables are grown, so a skipped round has nothing to release.
        if (t->size > hll_cache_size) continue;
        fmt() = h->formats.default_format;
        fmt().tree = rng() % 2;
        // Tree is given compact as well, the combination that normalising produces.
        fmt().compact = rng() % 2 || fmt().tree;
        const int open = int(rng() % 6);
        if (rng() % 2) {
            ASSERT_TRUE(var_grow_line_state(*h, 0));
            // About one line in four gets a mark, half of them opened and half closed. The marks
            // then contradict the open level at random places, where counting and drawing could
            // most easily part ways.
            for (uint32_t i = 0; i < fmt().line_capacity; ++i)
                fmt().line_marks[i] = uint8_t(rng() % 4 == 0 ? (rng() % 2 ? vlk_opened : vlk_closed) : 0);
        }
        const std::string s = draw(constant(t, std::vector<uint8_t>(size_t(t->size), 7)), open);
        const int counted = var_value_line_count(*h, t, 0, 0, open, 0);
        // The counter works from the type, the open level and the marks, without rendering; the
        // drawing gives the true number. Var windows place the items below by such counts, so a
        // difference of one would shift them.
        EXPECT_EQ(counted, end_line + 1) << "round " << round << " open " << open << "\n" << s;
        std::free(fmt().line_marks);
        std::free(fmt().spotlight_table);
        fmt().line_marks = nullptr;
        fmt().spotlight_table = nullptr;
        fmt().line_capacity = 0;
        // The next round copies the default format over the current one. A table pointer left in
        // the default would bring the released memory back, so both copies are cleared and their
        // capacities set to 0.
        h->formats.default_format.line_marks = nullptr;
        h->formats.default_format.spotlight_table = nullptr;
        h->formats.default_format.line_capacity = 0;
    }
}

TEST_F(render, SpotlightAgesFadeOverRedrawsAfterRuns) {
    // Spotlight switches tree on when the format is normalised, so two mark columns come first and
    // the value starts in cell 2, the cell the test looks at.
    fmt().spotlight = 1;
    symdb_type* i32 = make(2, 4);
    // The attributes by drawing: the first sight shows no highlight, the change in round 1 gives
    // 0x5E00, then each redraw takes 0x0200 off down to 0x5800 in round 4, and from round 5 on the
    // value looks normal again.
    uint32_t expected[] = {0x02000000, 0x02005E00, 0x02005C00, 0x02005A00, 0x02005800, 0x02000000, 0x02000000};
    h->render.after_run = true;
    draw(constant(i32, {0, 0, 0, 1}), 0);  // first sight: age 1
    EXPECT_EQ(cells[2] & 0xFFFFFF00u, expected[0]);
    for (int round = 1; round < 7; ++round) {
        // The value goes from 1 to 2 in round 1 and then stays, so the rounds after it show pure
        // ageing without a new change.
        const uint8_t value = round == 1 ? 2 : 2;  // changes once, then stays
        draw(constant(i32, {0, 0, 0, value}), 0);
        EXPECT_EQ(cells[2] & 0xFFFFFF00u, expected[round]) << "redraw " << round;
    }
}

TEST_F(render, MemberPathsOfAVariable) {
    symdb_type* inner = structure({{"b", make(2, 4)}});
    symdb_type* t = structure({{"a", array(inner, 3)}, {"n", make(2, 4)}});
    std::vector<std::string> paths;
    // With var_path_elements an array is entered and each element gives its own paths, in the
    // order of the members. With flags 0 further down the array counts as one path, "var.a".
    var_for_each_member_path(*h, "var", t, var_path_elements, 0, [&](const std::string& p) { paths.push_back(p); });
    EXPECT_EQ(paths, (std::vector<std::string>{"var.a[0].b", "var.a[1].b", "var.a[2].b", "var.n"}));
    paths.clear();
    var_for_each_member_path(*h, "var", t, 0, 0, [&](const std::string& p) { paths.push_back(p); });
    EXPECT_EQ(paths, (std::vector<std::string>{"var.a", "var.n"}));
    paths.clear();
    symdb_type* p = make(1, 4, 0, inner);
    // The last number lets the walk follow a pointer one level. The pointer is then dereferenced
    // in parentheses before the member is appended: "(*(p)).b".
    var_for_each_member_path(*h, "p", p, 0, 1, [&](const std::string& s) { paths.push_back(s); });
    EXPECT_EQ(paths, (std::vector<std::string>{"(*(p)).b"}));
    // A copy of the C record with the Pascal flag, so the path syntax is the one thing that
    // changes. The state points to this local copy.
    hll_language_record pascal = hll_powerpc_c_language();
    pascal.flags = hll_lang_pascal;
    h->language_override = &pascal;
    paths.clear();
    var_for_each_member_path(*h, "p", p, 0, 1, [&](const std::string& s) { paths.push_back(s); });
    EXPECT_EQ(paths, (std::vector<std::string>{"(p)^.b"}));
    // The local Pascal record ends with the test body, but TearDown resets the context after that.
    // The override must point to a lasting record again by then.
    h->language_override = &hll_powerpc_c_language();
    // A member name longer than the path buffer is cut, not written past it.
    std::string huge(6000, 'm');
    symdb_type* big = structure({{huge.c_str(), make(2, 4)}});
    paths.clear();
    var_for_each_member_path(*h, "v", big, 0, 0, [&](const std::string& s) { paths.push_back(s); });
    ASSERT_EQ(paths.size(), 1u);
    // The path is cut to exactly var_path_max characters and keeps its beginning, "v.m"; a caller
    // can tell by the length that it may be incomplete.
    EXPECT_EQ(paths[0].size(), size_t(var_path_max));
    EXPECT_EQ(paths[0].substr(0, 3), "v.m");
}

TEST_F(render, UnreadableValuesShowWhyInTheInvalidAttribute) {
    struct row {
        uint8_t status;
        const char* text;
        uint32_t attribute;
    };
    const row rows[] = {{hvs_bus_error, "BUSERR", attr_invalid}, {hvs_dtack, "DTACKERR", attr_invalid},
                        {hvs_no_memory, "NOMEM", attr_invalid},  {hvs_not_valid, "???", attr_invalid},
                        {hvs_not_available, "?", attr_type},     {3, "OUTSIDE", attr_invalid}};
    symdb_type* point = structure({{"x", make(2, 4)}, {"y", make(2, 4)}});
    for (const row& r : rows) {
        hll_value* v = constant(make(2, 4), {0, 0, 0, 1});
        // No byte of the value counts as read, so the status decides what is shown. The 1 in the
        // cache must not appear.
        v->window_length = 0;
        v->status = r.status;
        EXPECT_EQ(draw(v), r.text);
        EXPECT_EQ(attribute_of(r.text), r.attribute) << r.text;
        // Inside a structure the other members still show.
        hll_value* s = constant(point, {0, 0, 0, 1, 0, 0, 0, 2});
        // Four valid bytes cover x but not y, which starts at byte 4. The failure is decided
        // member by member, so x still shows its value.
        s->window_length = 4;
        s->status = r.status;
        EXPECT_EQ(draw(s), std::string("(x = 1, y = ") + r.text + ")");
    }
}

TEST_F(render, SameTypeCheck) {
    symdb_type* s = structure({{"a", make(2, 4)}});
    EXPECT_EQ(var_same_type_check(s, s), 1);
    // An array counts as the same type when its element is that type; a pointer to the type does
    // not.
    EXPECT_EQ(var_same_type_check(s, array(s, 2)), 1);
    EXPECT_EQ(var_same_type_check(s, make(1, 4, 0, s)), 0);
}

// --- item lines -------------------------------------------------------------------

// A symbol of kind VARIABLE: storage 0 holds its value (the start word),
// 65 is a global in memory, 99 no storage class at all.
symdb_symbol symbol_of(const char* name, symdb_type* type, uint8_t storage, uint32_t start) {
    // Builds a symbol on the stack whose members not named here are 0. It keeps the pointers to
    // name and type, so both must outlive it.
    symdb_symbol s{};
    s.name = name;
    s.name_length = uint16_t(std::strlen(name));
    s.kind = symk_variable;
    s.flags = storage;
    s.form = symform_full;
    s.type = type;
    s.start = start;
    // The end address is inclusive: start 0x1000 with a 4-byte type ends at 0x1003. A symbol
    // without a type counts as one byte.
    s.end = start + uint32_t(type ? type->size : 1) - 1;
    return s;
}

struct item_line : render {
    // Lines without the tree marks' columns unless a test asks for them.
    void SetUp() override {
        // The base fixture loads the default formats, so it has to run first; otherwise it would
        // put tree and spotlight back.
        render::SetUp();
        fmt().tree = 0;
        fmt().spotlight = 0;
    }
    // Draws with `f` at column 0 of a fresh line; returns the line.
    template <class F>
    std::string line(F f, char fill = ' ') {
        var_format_normalize(fmt());
        // The buffer can be filled with a visible character, which shows which cells a function
        // wrote or blanked. Going through uint8_t keeps a negative char from spreading into the
        // attribute bits.
        cells.assign(size_t(width) * size_t(lines), window_cell(uint8_t(fill)));
        win_select_cell_buffer(cells.data(), width, 0, lines);
        out_position(0, 0);
        f();
        return text();
    }
};

TEST_F(item_line, SymbolLinesByFormat) {
    symdb_type* i = make(2, 4, 0, nullptr, "int");
    // With storage 0 the start word is the value itself, so the line shows 5 without reading any
    // memory.
    symdb_symbol k = symbol_of("k", i, 0, 5);
    struct row {
        const char* name;
        void (*set)(var_display_format&, var_render_state&);
        int width;
        const char* want;
    };
    const row rows[] = {
        {"plain", [](var_display_format&, var_render_state&) {}, 0, "k = 5"},
        {"tree at open 0: two columns of mark first",
         [](var_display_format& f, var_render_state&) {
             f.tree = 1;
             f.open = 0;
         },
         0, "  k = 5"},
        {"plain-text mode: one blank", [](var_display_format&, var_render_state& r) { r.plain_text = true; }, 0,
         "k 5"},
        {"type in front", [](var_display_format& f, var_render_state&) { f.type = 1; }, 0, "int k = 5"},
        // The number in its fixed field too.
        {"fixed name width", [](var_display_format& f, var_render_state&) { f.fixed = 1; }, 6,
         "k      =           5"},
    };
    for (const row& r : rows) {
        // Each row starts from the reset format. plain_text is part of the render state and not of
        // the format, so it has to be cleared separately, here and once more after the loop.
        var_format_reset(*h);
        fmt().tree = 0;
        fmt().spotlight = 0;
        h->render.plain_text = false;
        r.set(fmt(), h->render);
        EXPECT_EQ(line([&] { var_render_symbol_line(*h, &k, r.width); }), r.want) << r.name;
    }
    h->render.plain_text = false;
    // Only variables have a line.
    symdb_symbol label = k;
    // A copy of the same symbol with another kind shows that the kind decides: name, type and
    // value are unchanged, and still nothing is written.
    label.kind = symk_label;
    EXPECT_EQ(line([&] { var_render_symbol_line(*h, &label, 0); }), "");
}

TEST_F(item_line, AFailedItemIsBlankFromItsColumnOn) {
    symdb_type* i = make(2, 4, 0, nullptr, "int");
    symdb_symbol bad = symbol_of("bad", i, 99, 0);
    symdb_symbol k = symbol_of("k", i, 0, 7);
    int result = 0;
    EXPECT_EQ(line(
                  [&] {
                      // The item starts at column 3 of a row filled with '#'. The three cells in
                      // front must survive, and the cells behind must turn blank even though the
                      // item failed, so no remains of an older drawing are left.
                      out_position(3, 0);
                      result = var_render_item_trapped(*h, &bad, 0);
                  },
                  '#'),
              "###");
    // The trapped call turns the failure into -1 instead of letting it out, and returns 1 for an
    // item that was drawn. A window can thus go on with its next item.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(line([&] { result = var_render_item_trapped(*h, &k, 0); }), "k = 7");
    EXPECT_EQ(result, 1);
}

TEST_F(item_line, NamedBytesTypeLinesAndMeasuring) {
    symdb_type* i = make(2, 4, 0, nullptr, "int");
    symdb_symbol g = symbol_of("g", i, 65, 0x1000);
    // Twenty bytes, so that the 20-byte type below has a buffer of its full size. The value comes
    // from this buffer, not from the symbol's address 0x1000: 00 00 00 42 in decimal notation is
    // the number 42.
    const uint8_t bytes[20] = {0, 0, 0, 42};
    EXPECT_EQ(line([&] { var_render_named_bytes(*h, &g, bytes); }), "g = 42");
    symdb_symbol wide = symbol_of("w", make(6, 20, 0, nullptr, "big"), 65, 0x1000);
    EXPECT_EQ(line([&] { var_render_named_bytes(*h, &wide, bytes); }), "") << "over 16 bytes: nothing";

    hll_expression_context& c = *h->current;
    // The lines below take the item's text from here and its value from result; the two need not
    // agree, since nothing is evaluated.
    std::strcpy(c.text, "abc");
    c.result = constant(i, {0, 0, 0, 9});
    EXPECT_EQ(line([&] { var_render_type_line(*h, c); }), "int abc");
    EXPECT_EQ(line([&] { var_render_context_line(*h, c, 0); }), "abc = 9");
    // The name part's width: margin, type and blank, text and " = ".
    fmt().tree = 1;
    fmt().open = 0;
    // The widest width is a running maximum over the items measured. It starts from 0 here so that
    // the 19 found next is this item's own.
    h->render.widest_measured = 0;
    // The name part, then the measuring pass over the value (11 columns of
    // a natural 4-byte number).
    line([&] { EXPECT_EQ(var_measure_context_line(*h, c), 2 + 3 + 3 + 11); });
    EXPECT_EQ(h->render.widest_measured, 19);
    fmt().type = 1;
    // TYPE adds the type name and a blank, "int " with 4 columns, to the 19 from before, which
    // makes 23. The maximum follows because the new width is larger.
    line([&] { EXPECT_EQ(var_measure_context_line(*h, c), 2 + 4 + 3 + 3 + 11); });
    EXPECT_EQ(h->render.widest_measured, 23);
    EXPECT_EQ(line([&] { var_render_context_line(*h, c, 0); }), "  int abc = 9");
    // Takes the test's value out of the shared context before TearDown resets it.
    c.result = nullptr;
}

TEST_F(item_line, TypeDescriptionsByKind) {
    // The count field means something else by kind: the byte order of an integer, the number of a
    // float format, the number of enumerators. The array and its type keep the default name, which
    // is why the pointer's description reads "pointer to t".
    symdb_type* i16 = make(2, 2, 1, nullptr, "short");  // type word 1: swapped
    symdb_type* u8 = make(3, 1, 0, nullptr, "uchar");
    symdb_type* dbl = make(8, 8, 2, nullptr, "double");
    auto* names = static_cast<symdb_enumerator*>(hll_alloc(*h, 2 * sizeof(symdb_enumerator)));
    names[0] = {0, "RED", 3};
    names[1] = {-2, "BLUE", 4};
    symdb_type* e = make(9, 4, 2, names, "enum colour");
    auto* range = static_cast<symdb_range_body*>(hll_alloc(*h, sizeof(symdb_range_body)));
    *range = {1, 200, u8};
    symdb_type* r = make(14, 1, 0, range, "small");
    symdb_type* odd = make(99, 4, 0, nullptr, "odd");
    symdb_type* arr = array(i16, 3);
    symdb_type* ptr = make(1, 4, 0, arr, "p");
    // Level -1 asks for the form on one line. The text begins with a blank because a description
    // normally follows a name.
    const auto describe = [&](symdb_type* t) {
        return line([&] { var_put_type_description(*h, t, 0, var_type_right_column, -1); });
    };
    struct row {
        symdb_type* type;
        int type_on, hex, plain;
        const char* want;
    };
    const row rows[] = {
        {i16, 1, 0, 0, " (signed 16 bits,swapped)"},
        {i16, 0, 0, 0, ""},  // parenthesised texts only with TYPE
        {u8, 1, 1, 0, " (unsigned 0x8 bits)"},
        {dbl, 1, 0, 0, " (real 64 bits,ieee-double)"},
        {e, 0, 0, 0, " enum(RED = 0, BLUE = -2)"},
        {e, 1, 0, 0, " enum(32 bits, signed, RED = 0, BLUE = -2)"},
        // Plain text keeps the parenthesis of " enum(" and drops the last.
        {e, 0, 0, 1, " enum(RED = 0, BLUE = -2"},
        {r, 1, 0, 0, " (range of uchar, 1..200, 8 bits)"},
        {arr, 1, 0, 0, " (array of short, 6 bytes, 0..2)"},
        {ptr, 1, 0, 0, " (pointer to t, 32 bits)"},
        {odd, 0, 0, 0, " 99?"},
        {odd, 1, 0, 0, " 99?"},
    };
    for (const row& x : rows) {
        // Both TYPE and hex are set for each row, since the options of the row before would
        // otherwise carry over. Hex changes the sizes in the text as well: 8 bits become 0x8.
        fmt().type = uint8_t(x.type_on);
        fmt().hex = uint8_t(x.hex);
        fmt().decimal = 0;
        h->render.plain_text = x.plain != 0;
        EXPECT_EQ(describe(x.type), x.want) << x.want;
    }
    h->render.plain_text = false;
    fmt().hex = 0;
    EXPECT_STREQ(var_float_format_name(25), "fract-16");
    // A format number without a name gives a text and not a null pointer, so callers can print the
    // result directly.
    EXPECT_STREQ(var_float_format_name(30), "unknown");
}

TEST_F(item_line, ClassDescriptionsWithLabelsBasesAndMethods) {
    symdb_type* i = make(2, 4, 0, nullptr, "int");
    symdb_type* inner = structure({{"v", i}});
    inner->name = "struct in";
    inner->name_length = 9;
    const size_t n = 4;
    auto* block = static_cast<char*>(hll_alloc(*h, sizeof(symdb_class_header) + n * sizeof(symdb_member)));
    std::memset(block, 0, sizeof(symdb_class_header) + n * sizeof(symdb_member));
    auto* header = reinterpret_cast<symdb_class_header*>(block);
    // The first entry of the member list is a base class and not a member; base_count says how
    // many of them lead the list. A vptr_index of -1 means no table pointer, since 0 would name an
    // entry.
    header->base_count = 1;
    header->vptr_index = -1;
    auto* m = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
    // The first number of an entry is its offset in bits: 32, 64 and 96 show as [4], [8] and [12]
    // when locations are on. The same inner structure serves as base B and as the type of member
    // c.
    m[0] = {0, nullptr, "B", 1, 0, 0, inner, nullptr};
    m[1] = {32, nullptr, "a", 1, symmf_private, 0, i, nullptr};
    m[2] = {64, nullptr, "b", 1, symmf_private, 0, i, nullptr};
    m[3] = {96, nullptr, "c", 1, 0, 0, inner, nullptr};
    symdb_class_extra method{};
    method.name = "f";
    method.name_length = 1;
    // The table index sits in the upper half of the word and the flags in the lower half; with
    // locations on, the index 3 shows as [3].
    method.word = symxf_virtual | (3u << 16);
    method.type = make(11, 0, 0, i, "int ()");
    header->extras = &method;
    header->extra_count = 1;
    symdb_type* c = make(6, 16, int32_t(n), m, "C");
    c->flags = symtf_class_header;
    const auto describe = [&](int level) {
        return line([&] {
            // Written first so that the list does not start at column 0. The form with one item a
            // line indents by the column where the list begins.
            out_text("C x", 3);
            var_put_type_description(*h, c, 0, var_type_right_column, level);
        });
    };
    // An access label appears when the access changes, so b follows a without a second "private:".
    // The methods begin with a label of their own although c before them is public too.
    EXPECT_EQ(describe(-1), "C x class(public B::, private: int a, int b, public: struct in c, public: virtual int () f())");
    fmt().location = 1;
    fmt().recursive = 1;
    // Recursive expands the types of the base and of member c, and their offsets start again at
    // [0] because they count from the inner structure.
    EXPECT_EQ(describe(-1), "C x class([0] public B:: struct([0] int v), private: [4] int a, [8] int b, "
                            "public: [12] struct in c struct([0] int v), public: [3] virtual int () f())");
    fmt().location = 0;
    fmt().recursive = 0;
    fmt().type = 1;
    EXPECT_EQ(describe(-1), "C x class(16 bytes, public B::, private: int a, int b, public: struct in c, "
                            "public: virtual int () f() (C::f))");
    // One item a line: the labels stand in an 11-column gutter in front of
    // the list's column.
    fmt().type = 0;
    lines = 5;
    EXPECT_EQ(describe(1), "C x class(public B::,\n  private: int a,\n          int b,\n   public: struct in c,\n"
                           "   public: virtual int () f())");
    // Past the right column a one-line list stops.
    EXPECT_EQ(line([&] { var_put_type_description(*h, c, 0, 12, -1); }), " class(public B::");
}

TEST_F(render, MeasuringPassColumnsByKindAndOption) {
    symdb_type* i4 = make(2, 4, 0, nullptr, "int");
    symdb_type* i2 = make(2, 2, 0, nullptr, "short");
    // Each call measures with a fresh state, so the result is the width of this one value, counted
    // from column 0.
    const auto measure = [&](symdb_type* t, int open = -1, int recursion = 0, uint32_t flags = 0) {
        var_format_normalize(fmt());
        var_measure_state m;
        var_measure_value(*h, m, t, open, recursion, flags);
        return m.column;
    };
    fmt().tree = 0;
    fmt().natural = 1;
    EXPECT_EQ(measure(i4), 11);
    // A scaled value takes its own 11 columns and a further 13 for the scaled number.
    EXPECT_EQ(measure(i4, -1, 0, vrf_scaled), 11 + 13);
    fmt().natural = 0;
    fmt().decimal = 1;
    fmt().hex = 1;
    // The signed decimal field takes 11 columns, the separator 3, and "0x" with eight digits 10.
    EXPECT_EQ(measure(i4), 11 + 3 + 10);
    fmt().decimal = 0;
    fmt().hex = 0;
    fmt().natural = 1;
    // A closed array of ten: '(' + 6 + 9 further elements of 6 and ", " + ')'.
    EXPECT_EQ(measure(array(i2, 10)), 1 + 6 + 8 * 9 + 1);
    fmt().index = 1;
    // 80 is the width without indexes; the brackets and " = " are reckoned at 9 columns for each
    // of the ten elements, whatever the number of digits in the index.
    EXPECT_EQ(measure(array(i2, 10)), 80 + 9 + 9 * 9);
    fmt().index = 0;
    // pdump: the pointer's own number and 53, whatever the marks say.
    symdb_type* p = make(1, 4, 0, i4, "p");
    fmt().pdump = 1;
    // Open level 0 and recursion 1 would otherwise count the pointer's target; with pdump the
    // fixed 53 columns replace it.
    EXPECT_EQ(measure(p, 0, 1), 10 + 53);
    fmt().pdump = 0;
    // The pointer's number takes 10 columns, the arrow with its blanks 4 and the 4-byte target 11.
    // With recursion 0 on the next line just the number is left.
    EXPECT_EQ(measure(p, -1, 1), 10 + 4 + 11);
    EXPECT_EQ(measure(p, -1, 0), 10);
    // A member without a type record: 9 columns of type; a bit-field 5 more.
    symdb_type* s = structure({{"a", i4}});
    symdb_member* sm = symdb_members_of(s);
    fmt().type = 1;
    // Parenthesis 1, type name "int" and 2 more, name "a" with " = ", the number 11, parenthesis
    // 1: 22 columns in all. The bit-field form below adds 5 to the type part.
    EXPECT_EQ(measure(s), 1 + (3 + 2) + (1 + 3) + 11 + 1);
    sm->byte = 3;  // three bits
    EXPECT_EQ(measure(s), 1 + (3 + 2 + 5) + (1 + 3) + 11 + 1);
    sm->type = nullptr;
    sm->byte = 0;
    // Without a type record the value itself is reckoned at 4 columns, so the line can be measured
    // without following the null pointer.
    EXPECT_EQ(measure(s), 1 + 9 + (1 + 3) + 4 + 1);
    fmt().type = 0;
    // A line marked hexadecimal measures a natural 2-byte number as hex.
    fmt().tree = 1;
    // Taken from calloc because TearDown gives the table to free. The entries start as 0, which is
    // an untouched line.
    fmt().line_marks = static_cast<uint8_t*>(std::calloc(4, 1));
    fmt().line_capacity = 4;
    fmt().line_marks[0] = vlk_closed | vlk_base_hex;
    // "0x" and four digits are 6 columns, the same as the natural field of a signed 2-byte number.
    // The check with decimal on, 6 + 3 + 6 = 15, is the one that shows the line's hex being added.
    EXPECT_EQ(measure(i2), 6);
    fmt().line_marks[0] = 0;
    EXPECT_EQ(measure(i2), 6);  // natural: 6 for a signed 2-byte number too
    fmt().natural = 0;
    fmt().decimal = 1;
    fmt().line_marks[0] = vlk_closed | vlk_base_hex;
    EXPECT_EQ(measure(i2), 6 + 3 + 6) << "decimal and the line's hex";
    fmt().tree = 0;
    // The margin is the same after an array, compact or not.
    for (int compact : {0, 1}) {
        fmt().compact = uint8_t(compact);
        var_format_normalize(fmt());
        var_measure_state m;
        // An unusual starting value, so a margin that was set back to 0 and not restored would be
        // noticed.
        m.margin = 7;
        var_measure_value(*h, m, array(i2, 3), 1, 0, 0);
        EXPECT_EQ(m.margin, 7) << compact;
    }
}

TEST_F(item_line, DisplayRulesGiveRenderFlags) {
    auto st = std::make_unique<symdb_state>();
    // The state borrows the local symbol tables. The pointer is cleared at the end of the test
    // because they are gone before TearDown resets the context.
    h->symbols = st.get();
    // As the results below show, the low number of the kind selects the rule: 1 string, 3 cast, 5
    // scaling. addinfo_variable and addinfo_member say whether it applies to a variable or to a
    // member of a type.
    addinfo_add(*st, addinfo_variable | 1, "s", nullptr);
    addinfo_add(*st, addinfo_variable | 3, "c", nullptr);
    addinfo_add(*st, addinfo_variable | 5, "sc", nullptr);
    addinfo_add(*st, addinfo_member | 1, "shape", "name");
    addinfo_add(*st, addinfo_member | 3, "shape", "kind");
    addinfo_entry* cast = find_named_entry(*st, "c", 1);
    ASSERT_NE(cast, nullptr);
    // The rule exists but names types that cannot be found, so it gives no flag and the variable
    // is drawn by its own type.
    addinfo_set_texts(*cast, "nosuchtype", "neither");
    const auto of_symbol = [&](const char* name) {
        return var_symbol_display_rule(*h, find_named_entry(*st, name, int(std::strlen(name))));
    };
    EXPECT_EQ(of_symbol("s"), uint32_t(vrf_string_rule));
    EXPECT_EQ(of_symbol("c"), 0u) << "a cast to no known type";
    // A scaling rule becomes the current scaling: A = 2, B = 1, "%6.2 V".
    addinfo_entry* scaling = find_named_entry(*st, "sc", 2);
    ASSERT_NE(scaling, nullptr);
    addinfo_set_texts(*scaling, "%6.2 V", nullptr);
    addinfo_set_scaling(*scaling, fp_from_i32(2), fp_from_i32(1), false);
    // Looking up a scaling rule has a side effect: besides returning the flag it loads the rule
    // into render.scaling, where the renderer reads it.
    EXPECT_EQ(of_symbol("sc"), uint32_t(vrf_scaled));
    EXPECT_EQ(h->render.scaling.flags, 0u);
    EXPECT_STREQ(h->render.scaling.format, "%6.2 V");
    // The rule is looked up while the arguments are worked out, before draw starts, so the scaling
    // is in place: 2 * 3 + 1 = 7.
    EXPECT_EQ(draw(constant(make(3, 1), {3}), -1, 0, of_symbol("sc")), "3" + sep + "7.00 V");
    // Reversed (RScaled): 12 / 3 + 1.
    addinfo_set_scaling(*scaling, fp_from_i32(12), fp_from_i32(1), true);
    // The last argument, true, sets the reversed form, in which the value divides a: 12 / 3 + 1 =
    // 5.
    EXPECT_EQ(draw(constant(make(3, 1), {3}), -1, 0, of_symbol("sc")), "3" + sep + "5.00 V");
    // The variable's line takes its rule.
    symdb_symbol sc = symbol_of("sc", make(2, 4, 0, nullptr, "int"), 0, 3);
    EXPECT_EQ(line([&] { var_render_symbol_line(*h, &sc, 0); }), "sc = 3" + sep + "5.00 V");
    EXPECT_EQ(var_symbol_display_rule(*h, nullptr), 0u);
    // Members: the rule of the member's own name; a variable's rule is not
    // one of a member.
    addinfo_entry* rules = find_named_entry(*st, "shape", 5);
    symdb_member name{}, other{};
    name.name = "name";
    name.name_length = 4;
    other.name = "size";
    other.name_length = 4;
    EXPECT_EQ(var_member_display_rule(*h, rules, name), uint32_t(vrf_string_rule));
    EXPECT_EQ(var_member_display_rule(*h, rules, other), 0u);
    // A member's scaling rule.
    addinfo_add(*st, addinfo_member | addinfo_scaling, "shape", "size");
    rules = find_named_entry(*st, "shape", 5);
    for (addinfo_entry* e = rules; e; e = e->next)
        if (e->kind == (addinfo_member | addinfo_scaling)) addinfo_set_scaling(*e, fp_from_i32(3), fp_zero, false);
    // Clears the scaling the variable's rule left behind. The 3 read below can then come from the
    // member's rule alone.
    h->render.scaling = {};
    EXPECT_EQ(var_member_display_rule(*h, rules, other), uint32_t(vrf_scaled));
    EXPECT_EQ(fp_round_i64(h->render.scaling.a), 3);
    EXPECT_EQ(var_member_display_rule(*h, nullptr, name), 0u);
    // The entry "shape" has member rules and no variable rule, so asking for it as a variable
    // gives nothing.
    EXPECT_EQ(var_symbol_display_rule(*h, find_named_entry(*st, "shape", 5)), 0u);
    h->symbols = nullptr;
    named_entry_reset_all(*st);
}

TEST_F(render, PointersToMembersNameTheMemberTheyReach) {
    symdb_type* i = make(2, 4, 0, nullptr, "int");
    symdb_type* c = structure({{"w", i}, {"x", i}});
    symdb_type* mp = make(25, 4, 0, i, "mp");
    // base is the type of the member pointed to and second the class it belongs to. The value is a
    // byte offset into that class, which is looked up among the members.
    mp->second = c;
    const std::pair<std::vector<uint8_t>, const char*> rows[] = {
        {{0, 0, 0, 4}, "x"},
        // The third byte of the 4-byte member x.
        {{0, 0, 0, 6}, "x+2"},
        {{0, 0, 0, 0}, "w"},
        {{0, 0, 0, 9}, "0x9"},
    };
    // Offset 4 is the start of x and 6 lies two bytes inside it. Offset 9 is beyond the 8 bytes of
    // the class, so the bare number shows in the invalid attribute; it is the last row, and its
    // cells are still there for the check below.
    for (const auto& [bytes, want] : rows) EXPECT_EQ(draw(constant(mp, bytes)), want);
    EXPECT_EQ(attribute_of("0x9"), attr_invalid);
    // Without a class: the signed offset.
    mp->second = nullptr;
    EXPECT_EQ(draw(constant(mp, {0xFF, 0xFF, 0xFF, 0xFE})), "-2");
}

// A class with a virtual base entry "V" (its pointer held by member 1,
// "vp", at bit offset 32) and two members.
struct with_virtual_base {
    // Both pointers lead into the context's memory and are valid until the context is reset.
    // members points to the entries, in front of which the class header lies.
    symdb_type* klass;
    symdb_member* members;
};
// Takes the fixture so that its type builders and its context can be used from outside the class.
// The header goes in front of the three entries in one block, and the class size of 12 covers the
// words up to member a.
with_virtual_base virtual_base_class(render& r) {
    symdb_type* i = r.make(2, 4, 0, nullptr, "int");
    symdb_type* base = r.structure({{"b", i}});
    base->name = "V";
    base->name_length = 1;
    const size_t n = 3;
    auto* block = static_cast<char*>(hll_alloc(*r.h, sizeof(symdb_class_header) + n * sizeof(symdb_member)));
    std::memset(block, 0, sizeof(symdb_class_header) + n * sizeof(symdb_member));
    reinterpret_cast<symdb_class_header*>(block)->base_count = 1;
    auto* m = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
    m[0].name = "";
    m[0].type = base;
    m[0].flags = symmf_virtual_base;
    // For a virtual base the field is not a position but the index of the entry that holds the
    // base's pointer. Read as a bit offset it would point into the first byte.
    m[0].bit_offset = 1;  // its pointer: entry 1
    m[1].name = "vp";
    m[1].name_length = 2;
    m[1].type = i;
    m[1].bit_offset = 32;
    m[2].name = "a";
    m[2].name_length = 1;
    m[2].type = i;
    m[2].bit_offset = 64;
    symdb_type* c = r.make(6, 12, int32_t(n), m);
    c->flags = symtf_class_header;
    return {c, m};
}

TEST_F(render, AVirtualBaseThatCannotBeLocatedShowsNull) {
    const with_virtual_base c = virtual_base_class(*this);
    // A value outside target memory has no table to locate its base by.
    EXPECT_EQ(draw(constant(c.klass, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5}), -1, 0, vrf_inherited),
              "(V:: = NULL, vp = 1, a = 5)");
    // The base entry leaves no trace without vrf_inherited, not even a "NULL". Its pointer vp is
    // an ordinary member and shows either way.
    EXPECT_EQ(draw(constant(c.klass, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5})), "(vp = 1, a = 5)");
}

TEST_F(render, PointersToMembersIntoVirtualBasesAndToMethods) {
    const with_virtual_base c = virtual_base_class(*this);
    symdb_type* mp = make(25, 8, 0, make(2, 4), "mp");
    mp->second = c.klass;
    // Selects the form with two words: the offset of the member and, for a virtual base, the bit
    // offset of the base's pointer. In the first row 32 is the place of vp, so offset 0 is counted
    // inside V and reaches b.
    mp->flags = 0x10;
    const std::pair<std::vector<uint8_t>, const char*> rows[] = {
        // The second word names the entry holding the base's pointer.
        {{0, 0, 0, 0, 0, 0, 0, 32}, "V::b"},
        // Without a second word the base entry is passed over: nothing at 0.
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0x00x0"},
        {{0, 0, 0, 8, 0, 0, 0, 0}, "a"},
        // No virtual base's pointer at bit 40: invalid, both words.
        {{0, 0, 0, 0, 0, 0, 0, 40}, "0x00x28"},
    };
    // Where nothing is found both words show, one behind the other without a separator: 0 and 40
    // give "0x00x28".
    for (const auto& [bytes, want] : rows) EXPECT_EQ(draw(constant(mp, bytes)), want) << want;
    EXPECT_EQ(attribute_of("0x00x28"), attr_invalid);

    // Pointers to methods: g++'s two words, an odd first word a virtual
    // method's table offset plus one.
    auto* header = symdb_class_header_of(c.klass);
    symdb_class_extra methods[2] = {};
    methods[0].name = "f";
    methods[0].name_length = 1;
    methods[1].name = "g";
    methods[1].name_length = 1;
    methods[1].word = symxf_virtual | (1u << 16);
    // The header keeps the pointer to the local array, and the drawings below read the methods
    // through it.
    header->extras = methods;
    header->extra_count = 2;
    symdb_type* pmf = make(26, 8, 0, make(11, 0), "pmf");
    pmf->second = c.klass;
    pmf->flags = 0x10;
    const std::pair<std::vector<uint8_t>, const char*> methods_rows[] = {
        {{0, 0, 0, 5, 0, 0, 0, 0}, "g,0x0"},          // table offset 4: index 1
        // No symbols: the number, and a '0' before an adjustment's leading letter.
        {{0x10, 0, 0x02, 0xC4, 0xFF, 0xFF, 0xFF, 0xF8}, "100002C4,0x0FFFFFFF8"},
    };
    for (const auto& [bytes, want] : methods_rows) EXPECT_EQ(draw(constant(pmf, bytes)), want) << want;
    // Index 2: no such method.
    EXPECT_EQ(draw(constant(pmf, {0, 0, 0, 9, 0, 0, 0, 4})), "0x9,0x4");
    EXPECT_EQ(attribute_of("0x9"), attr_invalid);
    // VIRTUAL2 adds the second adjustment; an unknown form is invalid.
    symdb_type* pmf2 = make(26, 12, 0, make(11, 0), "pmf2");
    pmf2->second = c.klass;
    pmf2->flags = 0x18;
    // This form has three words: the method, its adjustment 1 and the second adjustment 0x2A. The
    // first word 5 leads to g as before.
    EXPECT_EQ(draw(constant(pmf2, {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x2A})), "g,0x1,0x2A");
    pmf2->flags = 0x20;
    EXPECT_EQ(draw(constant(pmf2, {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x2A})), "0x0");
}

TEST_F(render, FixedLayoutWithoutNamesBuildsColumnTitles) {
    symdb_type* i = make(2, 4, 0, nullptr, "int");
    struct row {
        const char* first;
        int fixed;
        const char* title;
    };
    const row rows[] = {
        // Titles start where the values start (numbers in fixed fields of
        // 11 columns behind "(").
        {"a", 2, " a            b"},
        // A title longer than its column is cut with the continuation mark.
        {"averyverylongname", 2, " averyveryl\\x1Dn b"},
        // Above 2 only the field index moves on.
        {"a", 3, ""},
    };
    for (const row& r : rows) {
        symdb_type* s = structure({{r.first, i}, {"b", i}});
        fmt().fixed = uint8_t(r.fixed);
        fmt().name = 0;
        // The title, its start and the field index add up from drawing to drawing, so each row
        // starts them afresh, along with the column table. Otherwise the second row would continue
        // the titles of the first.
        h->render.title.clear();
        h->render.title_start = 0;
        h->render.field_index = 0;
        for (uint32_t& e : h->render.column_table) e = 0x80000000u | 6;
        const std::string line = draw(constant(s, {0, 0, 0, 5, 0, 0, 0, 7}));
        std::string title;
        // The continuation mark is not printable. It is spelled out here so that the expected text
        // and a failure message can show it.
        for (char c : h->render.title) title += c == char(var_cell_continuation) ? std::string("\\x1D") : std::string(1, c);
        // The second title starts at column 14: 1 for the parenthesis, 11 for the first number, 2
        // for ", ". The long name has to end before that, with ten letters, the mark and its last
        // letter in columns 1 to 12.
        EXPECT_EQ(title, r.title) << r.first << " fixed " << r.fixed << ": " << line;
        EXPECT_EQ(h->render.field_index, 2);
    }
}

TEST(VarFormat, NormalisationAndTheAllRecord) {
    var_display_format f = var_format_standard;
    f.tree = 0;
    f.compact = 0;
    // Spotlight alone is enough to bring in tree and compact, though both are switched off here.
    // With no number base chosen natural comes on, and it goes off again once hex is set below.
    f.spotlight = 1;
    var_format_normalize(f);
    EXPECT_EQ(f.tree, 1);
    EXPECT_EQ(f.compact, 1);
    EXPECT_EQ(f.natural, 1);
    f.hex = 1;
    var_format_normalize(f);
    EXPECT_EQ(f.natural, 0);

    auto h = std::make_unique<hll_state>();
    var_format_defaults_init(*h);
    var_display_format& d = h->formats.default_format;
    // Options are set that differ from the plain default, so the checks can tell what the "all"
    // record sets itself from what it takes over from the default.
    d.binary = d.fixed = d.spotlight = d.pdump = 1;
    d.tree = 0;
    var_format_apply_default(*h);
    const var_display_format& a = h->formats.all;
    for (uint8_t b : {a.type, a.decimal, a.hex, a.ascii, a.string, a.symbol, a.index, a.name, a.scaled,
                      a.inherited, a.methods, a.compact})
        EXPECT_EQ(b, 1);
    EXPECT_EQ(a.open, 1);
    EXPECT_EQ(a.recursive, 1);
    // What "all" does not set stays as the default has it.
    EXPECT_EQ(a.binary, 1);
    EXPECT_EQ(a.fixed, 1);
    EXPECT_EQ(a.pdump, 1);
    EXPECT_EQ(a.tree, 0);
    EXPECT_EQ(a.dump, 0);
    EXPECT_EQ(h->formats.default_spotlight, 1) << "the other windows' spotlight default";
}

TEST(RunCondition, AnyOfTheSixtyFourBitsIsTrue) {
    // The low 32 bits of 0x100000000 are 0, so a test cut to 32 bits would call it false. The
    // second argument inverts the answer, as the two checks on 0 show.
    EXPECT_TRUE(var_condition_true(0x100000000ll, false));
    EXPECT_FALSE(var_condition_true(0x100000000ll, true));
    EXPECT_FALSE(var_condition_true(0, false));
    EXPECT_TRUE(var_condition_true(0, true));
    // Just the top bit is set, which makes the number negative; a test for "greater than 0" would
    // get it wrong.
    EXPECT_TRUE(var_condition_true(int64_t(0x8000000000000000ull), false));
}

}  // namespace
}  // namespace ksx::test

// --- line state ------------------------------------------------------------------------

namespace ksx::test {
namespace {

// Fixture for the marks of single lines. The selection describes the clicked line and points to
// the item's format, which holds the marks; changing a mark goes through the selection, and the
// tests read the result from the item.
struct line_state : ::testing::Test {
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    var_display_format item = var_format_standard;
    void SetUp() override {
        var_selection& s = h->selection;
        s.state = 2;
        s.format = &item;
    }
    void TearDown() override { var_line_state_free(item); }
    // A line beyond the table counts as untouched, so reading is possible before a table exists.
    // The cast turns a negative line into a large number, which is then out of range as well.
    uint8_t mark(int line) const {
        return uint32_t(line) < item.line_capacity ? item.line_marks[line] : 0;
    }
};

TEST_F(line_state, StringTwiceShowsItThenAsBefore) {
    var_selection& s = h->selection;
    s.line = 3;
    s.lines_now = 1;
    s.lines_opened = 4;
    s.string_possible = true;
    EXPECT_EQ(mark(3), 0);
    EXPECT_EQ(item.line_capacity, 0u) << "beyond the capacity a line reads untouched";
    // The return value is the change in the number of lines. Showing a string leaves the element
    // on its one line, so it is 0.
    EXPECT_EQ(var_line_kind_set(*h, vlk_string), 0);
    // The table grows past the marked line by a reserve, so marking the next lines does not grow
    // it again at once.
    EXPECT_EQ(item.line_capacity, 3u + var_line_reserve_step);
    EXPECT_EQ(mark(3), vlk_string);
    var_line_kind_set(*h, vlk_string);
    // Choosing the same kind again takes it back. What remains is "closed", the state the element
    // had, and not an empty mark.
    EXPECT_EQ(mark(3), vlk_closed);
    // Not offered: the kind stays plain.
    s.string_possible = false;
    var_line_kind_set(*h, vlk_string);
    EXPECT_EQ(mark(3), vlk_closed);
}

TEST_F(line_state, DoubleClickOnANumberCyclesTheBases) {
    var_selection& s = h->selection;
    s.line = 0;
    item.natural = 0;
    item.hex = 1;  // hex is shown anyway: skipped
    // (Back at no base the mark is stored as "closed", which the next
    // bases keep as their kind.)
    const uint8_t want[] = {vlk_base_decimal, vlk_base_ascii, vlk_closed, vlk_base_decimal | vlk_closed};
    // Kind 0 stands for the double click. Starting from no base it goes to decimal, passes over
    // hex, goes to ascii and back to none, and the fourth click starts again at decimal, now with
    // the closed kind in the same byte.
    for (uint8_t w : want) {
        EXPECT_EQ(var_line_kind_set(*h, 0), 0);
        EXPECT_EQ(mark(0), w);
    }
    // With natural numbers decimal is skipped as well.
    item.natural = 1;
    item.hex = 0;
    var_line_kind_set(*h, 0);
    // Compared through the base mask because the closed kind from the cycle above is still in the
    // mark. The line was at decimal, so the next base is hex.
    EXPECT_EQ(mark(0) & vlk_base_mask, vlk_base_hex);
    var_line_kind_set(*h, 0);
    EXPECT_EQ(mark(0) & vlk_base_mask, vlk_base_ascii);
}

TEST_F(line_state, OpeningAnElementMovesTheLinesBelow) {
    var_selection& s = h->selection;
    s.line = 2;
    s.lines_now = 1;
    s.lines_opened = 7;
    // The table must reach the lines marked directly below; the call under test also needs room to
    // move those marks down.
    ASSERT_TRUE(var_line_state_reserve(*h, 20));
    item.line_marks[3] = vlk_string;
    item.line_marks[10] = vlk_base_hex;
    EXPECT_EQ(var_line_kind_set(*h, vlk_opened), 6);
    EXPECT_EQ(mark(2), vlk_opened);
    EXPECT_EQ(mark(3), 0);
    EXPECT_EQ(mark(9), vlk_string);
    EXPECT_EQ(mark(16), vlk_base_hex);
    // Opened a second time the element closes and returns -6. The marks of the lines below come
    // back to 3 and 10, so opening and closing loses none of them.
    EXPECT_EQ(var_line_kind_set(*h, vlk_opened), -6);
    EXPECT_EQ(mark(2), vlk_closed);
    EXPECT_EQ(mark(3), vlk_string);
    EXPECT_EQ(mark(10), vlk_base_hex);
    // First 5 of a pointer: six lines.
    s.lines_first5 = 6;
    s.lines_first100 = 101;
    // The element is closed again at one line; the first five elements need six lines, so 5 are
    // added.
    EXPECT_EQ(var_line_kind_set(*h, vlk_first5), 5);
    EXPECT_EQ(mark(2), vlk_first5);
}

TEST_F(line_state, MenuLocksAndChecks) {
    var_selection& s = h->selection;
    s.line = 1;
    s.lines_now = 3;
    // The element is open through the item's level, without a mark of its own. The menu has to
    // check "Content" from this state and not from the mark alone.
    s.open = true;
    s.string_possible = true;
    uint8_t flags[var_line_kind_entries] = {};
    var_line_kind_menu_prepare(*h, flags);
    EXPECT_EQ(flags[0], var_menu_checked) << "Content checked for an opened element";
    EXPECT_EQ(flags[2], var_menu_locked) << "Derived not offered";
    EXPECT_EQ(flags[3], 0) << "String offered";
    EXPECT_EQ(flags[4], var_menu_locked);
    EXPECT_EQ(flags[6], var_menu_locked);
    ASSERT_TRUE(var_line_state_reserve(*h, 1));
    // Kind and number base share one byte, so two entries can be checked at once, one from each
    // group.
    item.line_marks[1] = vlk_string | vlk_base_hex;
    var_line_kind_menu_prepare(*h, flags);
    EXPECT_EQ(flags[3], var_menu_checked);
    EXPECT_EQ(flags[8], var_menu_checked);
    EXPECT_EQ(flags[7], 0);
    // Without an element under the click the flags are cleared, those left from the calls before
    // included.
    s.state = 0;
    var_line_kind_menu_prepare(*h, flags);
    for (uint8_t f : flags) EXPECT_EQ(f, 0);
}

// --- the hit test: which element a click on a rendered item hit ------------------------------

struct hit : render {
    // Text of the item as it would be typed. The selected names are built from it, so tests change
    // it to see how an unusual text is put in front of a member.
    const char* name = "v";
    // The item "name = value" drawn as a Var window draws it: the window's
    // attribute set, the item's word on its first cells.
    std::string draw_item(hll_value* v, int open, int recursion = 0) {
        fmt().open = int8_t(open);
        fmt().recursive = int8_t(recursion);
        var_format_normalize(fmt());
        cells.assign(size_t(width) * size_t(lines), ' ');
        win_select_cell_buffer(cells.data(), width, 0, lines);
        // The window's attribute set gives cells the words that the hit test compares. The plain
        // set from SetUp has none, so it is replaced before each drawing.
        var_load_window_attributes(*h);
        h->render.first_line = 0;
        h->render.margin = fmt().tree && open >= 0 ? 2 : 0;
        h->render.state = 0;
        h->render.extra = var_hit_item_attribute;
        out_position(h->render.margin, 0);
        out_attribute(var_hit_item_attribute);
        out_cstring(name);
        out_text(" = ", 3);
        var_render_value(*h, v, 0, open, recursion, fmt().inherited ? uint32_t(vrf_inherited) : 0u);
        end_line = output().line;
        return text();
    }
    // The selection a click on a cell gives ("" when nothing was hit).
    std::string click(int col, int line, symdb_type* t) {
        // Repeats what a click does: the upper half of the cell is the word to look for,
        // var_hit_begin sets the target, var_hit_item walks the item as the renderer did, and the
        // last call turns the place found into a name. The result also stays in h->selection,
        // where tests read its other fields.
        const window_cell c = cells[size_t(line) * width + size_t(col)];
        var_hit_begin(*h, c >> 16, line);
        var_hit_item(*h, 0);
        if (!var_select_item_text(*h, name, t, &fmt(), 0)) return "";
        return h->selection.text;
    }
    // A click on the n-th place (from 0) where the text stands.
    std::string click_on(const std::string& what, symdb_type* t, int nth = 0) {
        const std::string all = text();
        size_t at = all.find(what);
        // Searching goes on one character behind the last hit, so repeated texts can be told apart
        // by their number. A text that is missing gives a message no expected name can equal.
        for (int i = 0; i < nth && at != std::string::npos; ++i) at = all.find(what, at + 1);
        if (at == std::string::npos) return "(no " + what + ")";
        int line = 0;
        size_t start = 0;
        for (size_t i = 0; i < at; ++i)
            if (all[i] == '\n') ++line, start = i + 1;
        return click(int(at - start), line, t);
    }
};

TEST_F(hit, ClicksNameTheElementsOfStructuresArraysAndPointers) {
    lines = 20;
    fmt().tree = 0;
    fmt().compact = 0;
    symdb_type* i32 = make(2, 4);
    symdb_type* pair = structure({{"a", i32}, {"b", i32}});
    hll_value* v = constant(pair, {0, 0, 0, 1, 0, 0, 0, 2});
    // Closed on one line, then opened one member a line.
    ASSERT_EQ(draw_item(v, -1), "v = (a = 1, b = 2)");
    EXPECT_EQ(click_on("v =", pair), "v");
    EXPECT_EQ(click_on("b = 2", pair), "v.b");
    EXPECT_EQ(click_on("1", pair), "v.a");
    ASSERT_EQ(draw_item(v, 1), "v = (a = 1,\n     b = 2)");
    // The same value after opening: the member stands on another line and column, but the name
    // must be the same.
    EXPECT_EQ(click_on("2", pair), "v.b");
    // The third element of an array; an array inside a structure.
    symdb_type* arr = array(i32, 4);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), {0, 0, 0, uint8_t(10 + i)});
    ASSERT_EQ(draw_item(constant(arr, bytes), -1), "v = (10, 11, 12, 13)");
    EXPECT_EQ(click_on("12", arr), "v[2]");
    fmt().compact = 1;
    ASSERT_EQ(draw_item(constant(arr, bytes), 1), "v = (\n  10,\n  11,\n  12,\n  13)");
    EXPECT_EQ(click_on("12", arr), "v[2]");
    fmt().compact = 0;
    symdb_type* holder = structure({{"n", i32}, {"a", arr}});
    std::vector<uint8_t> hb = {0, 0, 0, 9};
    hb.insert(hb.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(draw_item(constant(holder, hb), 2), "v = (n = 9,\n     a = (10,\n          11,\n          12,\n          13))");
    // The name is put together from both levels, the member a and the index 3. A click on "a ="
    // stops at the member itself.
    EXPECT_EQ(click_on("13", holder), "v.a[3]");
    EXPECT_EQ(click_on("a =", holder), "v.a");
    // A union's member, an array of arrays.
    symdb_type* u = structure({{"i", make(3, 4)}, {"c", array(make(3, 1), 4)}}, 7);
    ASSERT_EQ(draw_item(constant(u, {0, 0, 1, 2}), -1), "v = (i = 258, c = (0, 0, 1, 2))");
    EXPECT_EQ(click_on("1, 2", u), "v.c[2]");
    symdb_type* grid = array(array(make(3, 1), 2), 2);
    ASSERT_EQ(draw_item(constant(grid, {1, 2, 3, 4}), -1), "v = ((1, 2), (3, 4))");
    EXPECT_EQ(click_on("3", grid), "v[1][0]");
    // An extract names its elements by the array's own indexes.
    symdb_type* cut = hll_type_array_extract(*h, arr, 1, 2);
    ASSERT_NE(cut, nullptr);
    name = "v[1..2]";
    // The constant is made with the full array so that the cache holds all four elements, and gets
    // the extract as its type afterwards. 11 and 12 show because the extract starts at element 1.
    hll_value* cv = constant(arr, bytes);
    cv->type = cut;
    ASSERT_EQ(draw_item(cv, -1), "v[1..2] = (11, 12)");
    EXPECT_EQ(click_on("12", cut), "v[2]");
    name = "v";
    // A member of the structure behind a pointer: dereferenced in C style,
    // in Pascal style under a Pascal program. (Without a target the
    // pointer reads no memory: the walk is given the word the renderer
    // writes there, the item's plus one step for the target and two for
    // the second member.)
    symdb_type* node = structure({{"key", i32}, {"m", i32}});
    symdb_type* p = make(1, 4, 0, node);
    fmt().open = -1;
    fmt().recursive = 1;
    var_load_window_attributes(*h);
    // Goes straight to the walk with a made-up word, since no cells with a target exist. One step
    // above the item's word is the target, and two more the second member.
    auto pick = [&](uint32_t word) {
        var_hit_begin(*h, word >> 16, 0);
        var_hit_item(*h, 0);
        return var_select_item_text(*h, name, p, &fmt(), 0) ? h->selection.text : std::string();
    };
    EXPECT_EQ(pick(var_hit_item_attribute + 3 * var_window_nesting_step), "(*(v)).m");
    EXPECT_EQ(pick(var_hit_item_attribute + 1 * var_window_nesting_step), "(*(v))");
    EXPECT_EQ(pick(var_hit_item_attribute), "v");
    hll_language_record pascal = hll_powerpc_c_language();
    pascal.flags = hll_lang_pascal;
    h->language_override = &pascal;
    EXPECT_EQ(pick(var_hit_item_attribute + 3 * var_window_nesting_step), "(v)^.m");
    // Points away from the local record before the test body ends, and puts the C style back for
    // the names that follow.
    h->language_override = &hll_powerpc_c_language();
    // A null pointer's target cells stand for the target.
    draw_item(constant(p, {0, 0, 0, 0}), -1, 1);
    EXPECT_EQ(click_on("NULL", p), "(*(v))") << text();
    // An item text that is no name goes in parentheses; a blank quotes it.
    name = "*q";
    draw_item(v, -1);
    EXPECT_EQ(click_on("b = 2", pair), "(*q).b");
    name = "my var";
    draw_item(v, -1);
    EXPECT_EQ(click_on("b = 2", pair), "`my var`.b");
    name = "v";
    // Blank cells hit nothing.
    draw_item(v, -1);
    EXPECT_EQ(click(60, 0, pair), "");
}

TEST_F(hit, TreeMarksFillTheHitRecord) {
    lines = 20;
    fmt().tree = 1;
    fmt().compact = 0;
    symdb_type* i32 = make(2, 4);
    symdb_type* trio = structure({{"a", i32}, {"b", i32}, {"c", i32}});
    hll_value* v = constant(trio, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3});
    // Closed: its mark gives the element's lines now and opened.
    ASSERT_EQ(draw_item(v, 0), "##v = (a = 1, b = 2, c = 3)");
    // The click goes to the mark in column 0 and not to the text. This fills the fields about
    // opening and lines, on which the menu and the marks depend.
    EXPECT_EQ(click(0, 0, trio), "v");
    const var_selection& s = h->selection;
    EXPECT_EQ(s.state, var_hit_element);
    EXPECT_EQ(s.line, 0);
    EXPECT_EQ(s.lines_now, 1);
    EXPECT_EQ(s.lines_opened, 4) << "three members and the compact line";
    EXPECT_FALSE(s.open);
    EXPECT_EQ(s.format, &fmt());
    // Opened (event 102, "Content"): the item now takes 4 lines.
    EXPECT_EQ(var_line_kind_set(*h, 1), 3);
    EXPECT_EQ(draw_item(v, 0), "##v = (\n    a = 1,\n    b = 2,\n    c = 3)");
    EXPECT_EQ(click(0, 0, trio), "v");
    EXPECT_TRUE(h->selection.open);
    EXPECT_EQ(h->selection.lines_now, 4);
    EXPECT_EQ(click_on("3", trio), "v.c");
    // A closed pointer's mark: First 5 and dump offered, not open.
    var_line_state_free(fmt());
    symdb_type* p = make(1, 4, 0, i32);
    draw_item(constant(p, {0, 0, 0, 0}), 0);
    ASSERT_EQ(click(0, 0, p), "v");
    EXPECT_EQ(h->selection.state, var_hit_element);
    // Five elements and the pointer's own line make 6, and a hundred make 101 in the same way.
    EXPECT_EQ(h->selection.lines_first5, 6);
    EXPECT_EQ(h->selection.lines_first100, 101);
    EXPECT_TRUE(h->selection.dump_possible);
    EXPECT_FALSE(h->selection.open);
    EXPECT_EQ(h->selection.lines_now, 1);
}

// Extracts marked for flattening (type flag 0x20) name an element by one
// index over all their levels, row by row (the inner level counts its
// whole bounds), behind the name without the extract's bracket groups.
TEST_F(hit, FlattenedExtractsNameTheirElementsByOneIndex) {
    lines = 20;
    fmt().tree = 0;
    fmt().compact = 0;
    symdb_type* i32 = make(2, 4);
    symdb_type* row = array(i32, 3);
    symdb_type* inner = hll_type_array_extract(*h, row, 0, 2);
    ASSERT_NE(inner, nullptr);
    // The grid's element is the extract and not the plain row, so both levels of the final type
    // are extracts and can carry the flattening flag. The six numbers 10 to 15 run row by row.
    symdb_type* grid = array(inner, 2);
    symdb_type* outer = hll_type_array_extract(*h, grid, 0, 1);
    ASSERT_NE(outer, nullptr);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 6; ++i) bytes.insert(bytes.end(), {0, 0, 0, uint8_t(10 + i)});
    hll_value* v = constant(grid, bytes);
    v->type = outer;
    name = "v[0..1][0..2]";
    const std::string shown = draw_item(v, -1);
    ASSERT_NE(shown.find("15"), std::string::npos) << shown;
    // Not flattened: the indexes of each level.
    EXPECT_EQ(click_on("11", outer), "v[0][1]") << shown;
    // Flattened: one index, row * 3 + column.
    outer->flags |= 0x20;
    inner->flags |= 0x20;
    EXPECT_EQ(click_on("11", outer), "v[1]") << shown;
    EXPECT_EQ(click_on("15", outer), "v[5]") << shown;
    EXPECT_EQ(click_on("13", outer), "v[3]") << shown;
    // Only the inner level flattened: the outer index stays its own.
    outer->flags &= ~0x20u;
    EXPECT_EQ(click_on("15", outer), "v[1][2]") << shown;
    name = "v";
}

TEST_F(hit, MethodNamesSelectTheMethod) {
    auto* block = static_cast<char*>(hll_alloc(*h, sizeof(symdb_class_header) + sizeof(symdb_member)));
    std::memset(block, 0, sizeof(symdb_class_header) + sizeof(symdb_member));
    auto* header = reinterpret_cast<symdb_class_header*>(block);
    auto* member = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
    member->name = "a";
    member->name_length = 1;
    member->type = make(2, 1);
    symdb_class_extra methods[2] = {};
    methods[0].name = "get";
    methods[0].name_length = 3;
    methods[1].name = "put";
    methods[1].name_length = 3;
    // A method with a full text is selected by it as it stands. get has none, so its name is
    // formed from the class name, "::" and the method's name.
    methods[1].text = "Box::put(int)";
    methods[1].text_length = 13;
    header->extra_count = 2;
    header->extras = methods;
    symdb_type* c = make(6, 1, 1, member, "Box");
    c->flags = symtf_class_header;
    fmt().methods = 1;
    ASSERT_EQ(draw_item(constant(c, {5}), -1), "v = (a = 5, get(), put())");
    EXPECT_EQ(click_on("get", c), "Box::get");
    EXPECT_EQ(h->selection.state, var_hit_method);
    EXPECT_EQ(click_on("put", c), "Box::put(int)");
    EXPECT_EQ(click_on("a = 5", c), "v.a");
    EXPECT_EQ(h->selection.state, var_hit_plain);
}

// Every cell the renderer writes for an element is found by the walk,
// whatever the nesting, the format and the line marks (blanks and the
// separators between elements belong to no element).
TEST_F(hit, EveryWrittenCellIsHit) {
    std::mt19937 rng(125);
    lines = 120;
    int clicks = 0;
    for (int round = 0; round < 200; ++round) {
        // Adds pointers to the types of the line-count test, since a pointer and its target take
        // words of their own in the walk. Depth again ends the recursion.
        std::function<symdb_type*(int)> gen = [&](int depth) -> symdb_type* {
            const int k = depth > 2 ? 0 : int(rng() % 4);
            if (k == 0) return make(rng() % 2 ? 2 : 3, 1 + int(rng() % 2) * 3);
            if (k == 1) return array(gen(depth + 1), 1 + int(rng() % 3));
            if (k == 2) return make(1, 4, 0, gen(depth + 1));
            symdb_type* a = gen(depth + 1);
            symdb_type* b = gen(depth + 1);
            return rng() % 2 ? structure({{"a", a}}) : structure({{"a", a}, {"b", b}});
        };
        symdb_type* t = gen(0);
        if (t->size > hll_cache_size) continue;
        fmt() = h->formats.default_format;
        fmt().tree = rng() % 2;
        fmt().compact = rng() % 2 || fmt().tree;
        const int open = int(rng() % 4) - 1;
        const int recursion = int(rng() % 3);
        if (rng() % 2) {
            ASSERT_TRUE(var_grow_line_state(*h, 0));
            for (uint32_t i = 0; i < fmt().line_capacity; ++i)
                fmt().line_marks[i] = uint8_t(rng() % 4 == 0 ? (rng() % 2 ? vlk_opened : vlk_closed) : 0);
        }
        // Zero bytes make the pointers null, so no target memory is needed. The cells of a null
        // pointer's target must be found as well.
        std::vector<uint8_t> bytes(size_t(t->size), 0);
        const std::string s = draw_item(constant(t, bytes), open, recursion);
        for (int line = 0; line <= end_line && line < lines; ++line)
            for (int col = 0; col < width; ++col) {
                const window_cell c = cells[size_t(line) * width + size_t(col)];
                const char ch = char(c & 0xFF);
                // Cells without a word, blanks, commas and closing parentheses belong to no
                // element and are left out. Each remaining cell must lead to a name.
                if (!(c >> 16) || ch == ' ' || ch == ',' || ch == ')') continue;
                ++clicks;
                var_hit_begin(*h, c >> 16, line);
                var_hit_item(*h, 0);
                ASSERT_EQ(var_select_item_text(*h, name, t, &fmt(), 0), 1)
                    << "round " << round << " cell " << col << "," << line << " word " << std::hex << (c >> 16)
                    << std::dec << " open " << open << " recursion " << recursion << "\n" << s;
            }
        std::free(fmt().line_marks);
        std::free(fmt().spotlight_table);
        std::free(fmt().line_types);
        fmt().line_marks = nullptr;
        fmt().spotlight_table = nullptr;
        fmt().line_types = nullptr;
        fmt().line_capacity = 0;
        h->formats.default_format.line_marks = nullptr;
        h->formats.default_format.spotlight_table = nullptr;
        h->formats.default_format.line_types = nullptr;
        h->formats.default_format.line_capacity = 0;
    }
    // Guards against a loop that passes because it skipped everything, for example if the cells no
    // longer carried their words.
    EXPECT_GT(clicks, 1000);
}


// --- values in target memory: Derived lines and leaf marks ----------------------------

// 64 KB of big-endian target memory behind the link.
struct render_memory {
    // Fixture memory that stands in for a target: the tests fill it directly or through word, and
    // the renderer reads it through the link handler.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    // A static function with the object passed as self, the form in which a handler is installed.
    // The result is set to done first, so requests other than reading and writing also count as
    // answered.
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& m = *static_cast<render_memory*>(self);
        link_set_result(r, link_result_done);
        // The address is cut to 16 bits, so it falls into the 64 KB whatever its upper half is.
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), m.bytes.data() + a, n);
            // The length of a read's answer is the position of the data plus the bytes read;
            // without n the caller would not see the data. Other answers have the fixed length 16.
            return int(link_field::data + n);
        }
        if (link_request_code(r) == link_code_write_memory) std::memcpy(m.bytes.data() + a, link_data(r), n);
        return 16;
    }
    // Stores the most significant byte first, which matches the cleared little_endian of the
    // values drawn: 0x2000 becomes 00 00 20 00.
    void word(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
};

// Like render, but the values lie at addresses in target memory. This is what leaf marks,
// breakpoint classes and followed pointers need, none of which a constant has.
struct render_target : debug_test {
    render_memory memory;
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    std::vector<window_cell> cells;
    int lines = 8;
    int end_line = 0;

    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        // Puts the memory behind the link and reports the system as up with access through the
        // CPU, so reads by the renderer arrive at the handler. The link refers to the fixture's
        // member, which lives as long as the fixture.
        d.backend.installed = {render_memory::handle, &memory, nullptr, "memory"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        h->debugger = &d;
        h->language_override = &hll_powerpc_c_language();
        ASSERT_TRUE(hll_init_context(*h));
        var_format_defaults_init(*h);
        var_load_plain_attributes(*h);
        fmt().tree = 1;
        fmt().compact = 1;
    }
    void TearDown() override {
        std::free(fmt().line_marks);
        std::free(fmt().line_types);
        std::free(fmt().spotlight_table);
        fmt().line_marks = nullptr;
        fmt().line_types = nullptr;
        fmt().spotlight_table = nullptr;
        // The context refers to the debugger of the base fixture, so it is released before the
        // base takes that apart.
        hll_reset_context(*h);
        debug_test::TearDown();
    }
    var_display_format& fmt() { return h->formats.current; }
    // The order of the arguments differs from make in render: base and name come before count
    // here. A call copied from one fixture to the other has to be adapted.
    symdb_type* make(uint8_t kind, int32_t size, void* base = nullptr, const char* name = "t", int32_t count = 0) {
        auto* t = static_cast<symdb_type*>(hll_alloc(*h, sizeof(symdb_type)));
        std::memset(t, 0, sizeof *t);
        t->code = kind;
        t->size = size;
        t->count = count;
        t->base = base;
        t->name = name;
        t->name_length = uint16_t(std::strlen(name));
        return t;
    }
    // The members share one 4-byte type and follow each other without gaps: three of them get bit
    // offsets 0, 32 and 64 and a size of 12.
    symdb_type* structure(const char* name, std::initializer_list<const char*> fields, symdb_type* member_type) {
        auto* m = static_cast<symdb_member*>(hll_alloc(*h, sizeof(symdb_member) * fields.size()));
        std::memset(m, 0, sizeof(symdb_member) * fields.size());
        int i = 0;
        for (const char* f : fields) {
            m[i].name = f;
            m[i].name_length = uint16_t(std::strlen(f));
            m[i].type = member_type;
            m[i].bit_offset = uint32_t(32 * i);
            ++i;
        }
        return make(6, 4 * i, m, name, i);
    }
    // Renders the value at the address (open level `open`); the text of
    // every line, tree marks as '#'.
    std::string draw(symdb_type* t, uint32_t at, int open = 0, int recursion = 0, uint32_t flags = 0) {
        var_format_normalize(fmt());
        cells.assign(size_t(width) * size_t(lines), ' ');
        win_select_cell_buffer(cells.data(), width, 0, lines);
        h->render.first_line = 0;
        h->render.margin = fmt().tree && open >= 0 ? 2 : 0;
        h->render.state = 0;
        h->render.extra = 0;
        out_position(h->render.margin, 0);
        // The value is tied to an address and starts without bytes of its own; reading goes
        // through the link. It is set to big-endian before the rendering, to agree with
        // render_memory.
        hll_value* v = hll_value_at(*h, t, {at, class_d});
        v->little_endian = 0;
        var_render_value(*h, v, 0, open, recursion, flags);
        end_line = output().line;
        std::string all;
        for (int l = 0; l < lines; ++l) {
            std::string s;
            for (int c = 0; c < width; ++c) {
                const window_cell x = cells[size_t(l) * width + size_t(c)];
                s += (x >> 24) == 0xFF ? '#' : char(x & 0xFF);
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            all += (l ? "\n" : "") + s;
        }
        while (!all.empty() && all.back() == '\n') all.pop_back();
        return all;
    }
    // The low bytes of the two mark cells of a line.
    std::pair<int, int> marks(int line = 0) const {
        // A cell that is no mark gives -1, which differs from any mark code, so a missing mark is
        // not confused with class 0.
        const window_cell a = cells[size_t(line) * width], b = cells[size_t(line) * width + 1];
        return {(a >> 24) == 0xFF ? int(a & 0xFF) : -1, (b >> 24) == 0xFF ? int(b & 0xFF) : -1};
    }
    static address_value at(uint32_t offset) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = class_d;
        return a;
    }
    // Both ends belong to the range. A single address is passed without an end; otherwise a.end
    // points to the local e, which lives until bp_add has returned.
    void add_breakpoint(uint32_t first, uint32_t last, uint32_t types, uint32_t options) {
        bp_add_args a;
        a.start = at(first);
        const address_value e = at(last);
        if (last != first) a.end = &e;
        a.types = types;
        a.options = options;
        bp_add(d, a);
    }
};

// The leaf mark carries the breakpoint class of the value's bytes: the
// first cell by the class and by whether the line has its own number
// base, the second the class itself.
TEST_F(render_target, LeafMarksCarryTheBreakpointClassOfTheValuesBytes) {
    symdb_type* i32 = make(2, 4, nullptr, "int");
    memory.word(0x1000, 7);
    struct breakpoint {
        uint32_t first, last, types, options;
    };
    struct row {
        const char* what;
        std::vector<breakpoint> breakpoints;
        // The class goes into the second cell as it is. The first starts from 0x28, or 0x5B with a
        // base of the line's own; class 1 adds 0x80 (0xA8, 0xDB), and classes 2 to 4 add 0x90
        // (0xB8, 0xEB).
        int cls, plain_cell, based_cell;
    };
    const row rows[] = {
        {"none", {}, 0, 0x28, 0x5B},
        {"next word only", {{0x1004, 0x1007, bpt_read, 0}}, 0, 0x28, 0x5B},
        {"byte before only", {{0x0FFF, 0x0FFF, bpt_write, 0}}, 0, 0x28, 0x5B},
        {"plain read", {{0x1000, 0x1003, bpt_read, 0}}, 1, 0xA8, 0xDB},
        {"plain on the last byte", {{0x1003, 0x1003, bpt_write, 0}}, 1, 0xA8, 0xDB},
        {"plain over a wider range", {{0x0F00, 0x10FF, bpt_read, 0}}, 1, 0xA8, 0xDB},
        {"disabled", {{0x1000, 0x1003, bpt_read, bpo_disable}}, 2, 0xB8, 0xEB},
        {"action", {{0x1000, 0x1003, bpt_read, bpo_trace_on}}, 3, 0xB8, 0xEB},
        {"conditional", {{0x1000, 0x1003, bpt_read, bpo_count}}, 4, 0xB8, 0xEB},
        // Several classes over the bytes: conditional, then plain, then
        // action, then disabled.
        {"plain and conditional", {{0x1000, 0x1001, bpt_read, 0}, {0x1002, 0x1003, bpt_write, bpo_count}}, 4, 0xB8,
         0xEB},
        {"action and plain", {{0x1000, 0x1001, bpt_read, bpo_trace_on}, {0x1003, 0x1003, bpt_write, 0}}, 1, 0xA8,
         0xDB},
        {"disabled and action", {{0x1000, 0x1000, bpt_read, bpo_disable}, {0x1002, 0x1003, bpt_write, bpo_trace_on}},
         3, 0xB8, 0xEB},
    };
    ASSERT_TRUE(var_grow_line_state(*h, 0));
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Clears the breakpoints of the row before over the whole memory, since any that were left
        // would take part in the class of the next row.
        bp_delete_types(d, at(0), at(0xFFFF), bpt_read | bpt_write);
        for (const breakpoint& b : r.breakpoints) add_breakpoint(b.first, b.last, b.types, b.options);
        fmt().line_marks[0] = 0;
        EXPECT_EQ(draw(i32, 0x1000), "##7");
        EXPECT_EQ(marks(), std::make_pair(r.plain_cell, r.cls));
        fmt().line_marks[0] = vlk_base_hex;
        EXPECT_EQ(draw(i32, 0x1000), "##0x7");
        EXPECT_EQ(marks(), std::make_pair(r.based_cell, r.cls));
    }
    // No leaf mark without the tree, below open level 0, or under the
    // no-mark flag.
    fmt().line_marks[0] = 0;
    // The level -1 is the flat form: no margin and no marks. With vrf_no_mark below, the two
    // columns stay but are blank, so values still line up with marked ones.
    EXPECT_EQ(draw(i32, 0x1000, -1), "7");
    fmt().tree = 0;
    EXPECT_EQ(draw(i32, 0x1000, 0), "7");
    fmt().tree = 1;
    EXPECT_EQ(draw(i32, 0x1000, 0, 0, vrf_no_mark), "  7");
}

// A Derived line shows the pointer's target as the derived type its member
// rule names: the type's name and "::" before the target, the type kept as
// the line's type, and the line count follows the type shown.
TEST_F(render_target, DerivedLinesShowTheTargetAsTheDerivedType) {
    symdb_type* i32 = make(2, 4, nullptr, "int");
    symdb_type* base = structure("Base", {"x"}, i32);
    // Derived repeats x and adds two members, which the words at 0x2004 and 0x2008 supply. Seeing
    // 8 and 9 proves that the target was read with the larger type.
    symdb_type* derived = structure("Derived", {"x", "dy", "dz"}, i32);
    symdb_type* pointer = make(hll_kind_pointer, 4, base, "Base*");
    memory.word(0x100, 0x2000);  // the pointer
    memory.word(0x104, 0);       // a null pointer
    memory.word(0x2000, 3);
    memory.word(0x2004, 8);
    memory.word(0x2008, 9);
    ASSERT_TRUE(var_grow_line_state(*h, 0));
    // The type that vrf_cast_rule refers to. It stays set for the whole test, so the rows with
    // flags 0 show that it has no effect without the flag.
    h->render.cast_type = derived;
    struct row {
        uint8_t mark;
        uint32_t at;
        uint32_t flags;
        std::string want;
        const symdb_type* line_type;
    };
    // The arrow's two cells.
    const std::string arrow = " \x05\x01 ";
    const row rows[] = {
        // Derived: the rule's type, opened, its members one a line.
        {vlk_derived, 0x100, vrf_cast_rule, "##0x2000" + arrow + "Derived::(\n  ##x = 3,\n  ##dy = 8,\n  ##dz = 9)",
         derived},
        // Without a rule or a table to find it by: the pointer's own type.
        {vlk_derived, 0x100, 0, "##0x2000" + arrow + "(\n  ##x = 3)", nullptr},
        // A null pointer has no derived type.
        {vlk_derived, 0x104, 0, "##0x0" + arrow + "NULL", nullptr},
        // The rule's type still names a null target, whose lines are kept.
        {vlk_derived, 0x104, vrf_cast_rule, "##0x0" + arrow + "Derived::NULL", derived},
        // Any other line kind leaves the rule's type unused.
        {vlk_opened, 0x100, vrf_cast_rule, "##0x2000" + arrow + "(\n  ##x = 3)", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.want);
        // Forgets the type that the previous row stored, so that what is found after the drawing
        // was put there by this row. The table is first made by a drawing, hence the test for
        // null.
        if (fmt().line_types) fmt().line_types[0] = nullptr;
        fmt().line_marks[0] = r.mark;
        EXPECT_EQ(draw(pointer, r.at, 0, 1, r.flags), r.want);
        EXPECT_EQ(marks().first, 0x2D);
        if (r.mark == vlk_derived) {
            ASSERT_NE(fmt().line_types, nullptr);
            EXPECT_EQ(fmt().line_types[0], r.line_type);
        }
        // Counted after the drawing, because the count follows the type the drawing has stored for
        // the line: Derived gives the opening line and three members, 4 in all, while Base gives
        // 2.
        EXPECT_EQ(var_value_line_count(*h, pointer, 0, 0, 0, r.flags), end_line + 1);
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Hostile types as a damaged file's debug information can hold them, each
// walked by every walker over a value's type: the drawing (flat and as an
// opened tree), the line count, the measure and the type description.
// Every walk ends and leaves no level behind; a class or array met again
// inside itself by value shows as "<cycle>"; a list that loops in memory is
// walked as the levels say.
TEST_F(render_target, HostileTypesEndInEveryWalker) {
    symdb_type* i32 = make(hll_kind_signed, 4, nullptr, "int");
    // A type whose base type is itself.
    const auto of_itself = [&](uint8_t kind, const char* name) {
        // The base can be set only after the type exists, so the loop is closed in a second step.
        // The shapes below are built in the same way.
        symdb_type* t = make(kind, 4, nullptr, name);
        t->base = t;
        return t;
    };
    // The header is allocated in each case, though just the classes with bases announce it by
    // their flag. The two entries of a shape lie one word apart.
    const auto members = [&](std::initializer_list<std::pair<const char*, symdb_type*>> fields, int bases) {
        // A class header before the members, as the loaders lay it out.
        const size_t n = fields.size();
        char* block = static_cast<char*>(hll_alloc(*h, sizeof(symdb_class_header) + sizeof(symdb_member) * n));
        std::memset(block, 0, sizeof(symdb_class_header) + sizeof(symdb_member) * n);
        reinterpret_cast<symdb_class_header*>(block)->base_count = int16_t(bases);
        reinterpret_cast<symdb_class_header*>(block)->vptr_index = -1;
        auto* m = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
        int i = 0;
        for (const auto& [name, type] : fields) {
            m[i].name = name;
            m[i].name_length = uint16_t(std::strlen(name));
            m[i].type = type;
            m[i].bit_offset = uint32_t(32 * i);
            ++i;
        }
        return m;
    };
    // Makes the type without its members, so that these can refer back to it. A bases value below
    // 0 leaves the header flag off, and the type is then a plain structure or union.
    const auto compound = [&](uint8_t kind, const char* name, int bases) {
        symdb_type* t = make(kind, 8, nullptr, name, 2);
        if (bases >= 0) t->flags = uint8_t(t->flags | symtf_class_header);
        return t;
    };
    // Gives an existing array type its body, with bounds 0 to 3. The type comes from outside
    // because the element may be the array itself or a structure that contains it.
    const auto array_of = [&](symdb_type* t, symdb_type* element) {
        auto* b = static_cast<symdb_array_body*>(hll_alloc(*h, sizeof(symdb_array_body)));
        std::memset(b, 0, sizeof *b);
        b->upper = 3;
        b->element = element;
        t->base = b;
        return t;
    };

    symdb_type* own_base = compound(hll_kind_struct, "C", 1);
    own_base->base = members({{"C", own_base}, {"x", i32}}, 1);
    symdb_type* a = compound(hll_kind_struct, "A", 1);
    // Both classes must exist before either gets its members, since each is the base of the other.
    symdb_type* b = compound(hll_kind_struct, "B", 1);
    a->base = members({{"B", b}, {"x", i32}}, 1);
    b->base = members({{"A", a}, {"y", i32}}, 1);
    symdb_type* own_member = compound(hll_kind_struct, "S", -1);
    own_member->base = members({{"s", own_member}, {"x", i32}}, 0);
    symdb_type* two_members = compound(hll_kind_struct, "T", -1);
    two_members->base = members({{"l", two_members}, {"r", two_members}}, 0);
    symdb_type* own_union = compound(hll_kind_union, "U", -1);
    own_union->base = members({{"u", own_union}, {"x", i32}}, 0);
    symdb_type* array_self = make(hll_kind_array, 0, nullptr, "a");
    array_of(array_self, array_self);
    symdb_type* loop_array = make(hll_kind_array, 0, nullptr, "la");
    symdb_type* holder = compound(hll_kind_struct, "H", -1);
    holder->base = members({{"a", loop_array}, {"x", i32}}, 0);
    array_of(loop_array, holder);
    symdb_type* node = compound(hll_kind_struct, "node", -1);
    symdb_type* next = make(hll_kind_pointer, 4, node, "node *");
    node->base = members({{"next", next}, {"x", i32}}, 0);
    symdb_type* p = make(hll_kind_pointer, 4, nullptr, "p");
    // Two pointers that point to each other: p leads to q and q back to p.
    p->base = make(hll_kind_pointer, 4, p, "q");
    struct row {
        const char* shape;
        symdb_type* type;
        bool by_value;  // a cycle by value: the flat drawing shows where it stops
        const char* stop = "<cycle>";  // a member whose type holds its class: "SELF"
    };
    const row rows[] = {
        {"pointer to itself", of_itself(hll_kind_pointer, "p"), false},
        {"pointer loop", p, false},
        {"typedef of itself", of_itself(hll_kind_typedef, "T"), false},
        {"modifier of itself", of_itself(hll_kind_modifier, "const"), false},
        {"reference to itself", of_itself(hll_kind_reference, "r"), false},
        {"class its own base", own_base, true},
        {"base loop", a, true},
        {"member of its own type", own_member, false},
        {"two members of its own type", two_members, false},
        {"union of itself", own_union, false},
        {"array of itself", array_self, true},
        {"array and struct loop", holder, true, "SELF"},
        {"list looping in memory", node, false},
    };
    // Both words hold the address 0x100, so a pointer at the start of a value, or in its second
    // word, leads back to the same place, and no walk ends by meeting a null pointer.
    memory.word(0x100, 0x100);  // every pointer read leads back here
    memory.word(0x104, 0x100);
    lines = 40;
    for (const row& r : rows) {
        SCOPED_TRACE(r.shape);
        fmt().tree = 0;
        fmt().compact = 0;
        // Base classes drawn as parts of the object (the Var commands' default).
        const std::string flat = draw(r.type, 0x100, -1, 8, vrf_inherited);
        // Where a type contains itself by value, the flat text must say where it stopped. Shapes
        // that loop through pointers are ended by the recursion level and show no such text.
        if (r.by_value) {
            EXPECT_NE(flat.find(r.stop), std::string::npos) << flat;
        }
        fmt().tree = 1;
        fmt().compact = 1;
        ASSERT_TRUE(var_grow_line_state(*h, 0));
        // Opens each line the table covers, on top of the highest level and recursion used here,
        // so that the walks go as deep as they are allowed to.
        for (uint32_t i = 0; i < fmt().line_capacity; ++i) fmt().line_marks[i] = vlk_opened;
        draw(r.type, 0x100, 127, 127, vrf_inherited);
        EXPECT_GE(var_value_line_count(*h, r.type, 0, 0, 127, vrf_inherited), 1);
        // The line count and the measure follow the same type without rendering and need their own
        // protection against cycles. The checks are loose on purpose: what counts is that the
        // calls return.
        EXPECT_GE(var_measure_item(*h, r.type, 0, 127, 127, vrf_inherited), 0);
        fmt().recursive = 127;
        var_put_type_description(*h, r.type, 0, width, 0);
        fmt().recursive = 0;
        EXPECT_GE(hll_type_size(r.type), 0);
        // The types entered are kept on this path to recognise a cycle. A walk that left one
        // behind would make the next drawing of the same type stop at once.
        EXPECT_TRUE(h->render.type_path.empty());
    }
    // The list is walked through memory as deep as the levels say: the same
    // node again behind its pointer is no cycle.
    fmt().tree = 0;
    // Two levels of recursion are allowed, so the node appears again inside itself: the repetition
    // is in memory and not in the type, and the word read back is 0x100.
    const std::string list = draw(node, 0x100, -1, 2);
    EXPECT_EQ(list.find("<cycle>"), std::string::npos) << list;
    EXPECT_NE(list.find("next = 0x0100"), std::string::npos) << list;
}

}  // namespace
}  // namespace ksx::test
