// Values and operators without a target: raw conversions by kind, size and
// attribute, stores, this system's arithmetic (signedness, shifts, the
// 64-bit path, minimum and maximum, INT_MIN / -1), pointer arithmetic,
// comparisons, casts, indexes into arrays held in constants, bit-field
// insertion and reads. Rows under these rules are checked against the
// python oracle in tools/hllref.py by hll_program_test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "expr/functions.h"
#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_object.h"
#include "hll/hll_operators.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "support/message_texts.h"

namespace ksx::test {
namespace {

struct values : ::testing::Test {
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    void SetUp() override {
        testing_support::load_message_texts();
        h->language_override = &hll_powerpc_c_language();
        ASSERT_TRUE(hll_init_context(*h));
    }
    void TearDown() override { hll_reset_context(*h); }

    symdb_type* make(uint8_t kind, int32_t size, int32_t attribute = 0, void* base = nullptr) {
        symdb_type* t = static_cast<symdb_type*>(hll_alloc(*h, sizeof(symdb_type)));
        std::memset(t, 0, sizeof *t);
        t->code = kind;
        t->size = size;
        t->count = attribute;
        t->base = base;
        t->name = "t";
        t->name_length = 1;
        return t;
    }
    symdb_type* basic(int slot) { return hll_basic_type(*h, slot); }
    hll_value* i32(int32_t v) { return hll_value_new_int(*h, basic(hbt_int), v); }
    hll_value* u32(uint32_t v) { return hll_value_new_int(*h, basic(hbt_uint), int32_t(v)); }
    hll_value* u16(uint32_t v) { return hll_value_new_int(*h, basic(hbt_ushort), int32_t(v)); }
    hll_value* i64(int64_t v) {
        return hll_value_new_integer(*h, basic(hbt_long_long), uint32_t(uint64_t(v)), uint32_t(uint64_t(v) >> 32));
    }
    int64_t as64(hll_value* v) { return hll_value_as_int64(*h, v); }
    // The key an operation raises ("" when it returns).
    template <class F>
    std::string key_of(F f) {
        try {
            f();
        } catch (const hll_error& e) {
            return e.key;
        }
        return "";
    }
};

TEST_F(values, RawBytesReadByKindSizeAndAttribute) {
    const uint8_t swapped_short[] = {0x12, 0x34};
    EXPECT_EQ(hll_value_to_int32(*h, make(3, 2, 1), swapped_short, false), 0x3412);
    EXPECT_EQ(hll_value_to_int32(*h, make(3, 2, 0), swapped_short, false), 0x1234);
    EXPECT_EQ(hll_value_to_int32(*h, make(3, 2, 0), swapped_short, true), 0x3412);
    const uint8_t swapped_word[] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(uint32_t(hll_value_to_int32(*h, make(3, 4, 1), swapped_word, false)), 0x33441122u);
    const uint8_t six[] = {0x80, 0, 0, 0, 0, 1};
    EXPECT_EQ(hll_value_to_int64(*h, make(2, 6), six, false), -int64_t(0x800000000000) + 1);
    EXPECT_EQ(hll_value_to_int32(*h, make(2, 6), six, false), 0);  // does not fit 32 bits
    const uint8_t minus_one[] = {0xFF};
    EXPECT_EQ(hll_value_to_int64(*h, make(18, 1), minus_one, false), 0xFFFFFFFFll);  // only kind 2 widens signed
    EXPECT_EQ(hll_value_to_int64(*h, make(2, 1), minus_one, false), -1);
    const uint8_t seventy[] = {0x70};
    symdb_type* signed_base = make(2, 1);
    EXPECT_EQ(hll_value_to_int32(*h, make(30, 1, 3 << 8 | 4, signed_base), seventy, false), -1);
    EXPECT_EQ(hll_value_to_int32(*h, make(30, 1, 3 << 8 | 4, make(3, 1)), seventy, false), 7);
    // A 32-bit field of a 4-byte container keeps all its bits.
    const uint8_t all[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(uint32_t(hll_value_to_int32(*h, make(30, 4, 32 << 8, make(3, 4)), all, false)), 0xDEADBEEFu);
    // A 64-bit pointer: bits 32-47 replace the class's space unless 0.
    const uint8_t far[] = {0, 0, 0, 0, 0x10, 0, 0, 0};
    EXPECT_EQ(hll_value_to_integer(*h, make(1, 8), far, false, 0x21000007).access_class, 0x21000007u);
    const uint8_t spaced[] = {0, 0, 0, 5, 0x10, 0, 0, 0};
    const hll_address a = hll_value_to_integer(*h, make(1, 8), spaced, false, 0x21000007);
    EXPECT_EQ(a.access_class, 0x21000005u);
    EXPECT_EQ(a.offset, 0x10000000u);
    EXPECT_EQ(key_of([&] { hll_value_to_int32(*h, make(6, 4), all, false); }), "#hll_nonumber");
}

TEST_F(values, StoresCutToTheTypeAndFloatsRoundTrip) {
    hll_value* v = hll_value_new_int(*h, make(3, 1), 300);
    EXPECT_EQ(v->cache[0], 0x2C);
    v = hll_value_new_int(*h, make(3, 2, 1), 0x1234);
    EXPECT_EQ(v->cache[0], 0x34);  // swapped halves, big-endian
    v = hll_value_new_integer(*h, make(2, 8), 0x89ABCDEF, 0x01234567);
    EXPECT_EQ(as64(v), 0x0123456789ABCDEFll);
    EXPECT_EQ(key_of([&] { hll_value_new_int(*h, make(6, 4), 1); }), "#hll_nonumber");
    EXPECT_EQ(key_of([&] { hll_value_new_float(*h, make(2, 4), fp_one); }), "#hll_nonumber");
    fp_value f = fp_from_i32(-3);
    v = hll_value_new_float(*h, basic(hbt_double), f);
    EXPECT_EQ(v->cache[0], 0xC0);  // -3.0 as a big-endian double: C0 08 00 ...
    EXPECT_EQ(v->cache[1], 0x08);
    EXPECT_EQ(as64(v), -3);
    // Real types of other float formats: stored most significant byte first
    // on the big-endian target, read back through the same format.
    const struct {
        int code;
        int32_t size;
        uint8_t first, second;
    } reals[] = {{18, 2, 0xC0, 0x00}, {12, 4, 0xC0, 0x00}, {9, 4, 0x00, 0x00}, {4, 12, 0xBF, 0xFE}};
    for (const auto& r : reals) {
        v = hll_value_new_float(*h, make(8, r.size, r.code), fp_negate(fp_half));
        EXPECT_EQ(v->cache[0], r.first) << r.code;
        EXPECT_EQ(v->cache[1], r.second) << r.code;
        fp_value back;
        hll_value_as_fp(*h, back, v);
        EXPECT_TRUE(float_equal(back, fp_negate(fp_half))) << r.code;
    }
    EXPECT_EQ(key_of([&] { hll_value_as_int32(*h, hll_value_new_pair(*h, hll_type_pair(*h, basic(hbt_int)), 4, 9)); }),
              "#hll_nonumber");
}

struct arith_row {
    const char* text;
    int64_t left;
    int left_slot;
    int op;
    int64_t right;
    int right_slot;
    int64_t expected;  // as V.VALUE reads the result (64-bit)
    const char* key;   // or the key it raises
};

TEST_F(values, ArithmeticFollowsThisSystemsRules) {
    constexpr int I = hbt_int, U = hbt_uint, US = hbt_ushort, LL = hbt_long_long, ULL = hbt_ulong_long;
    const arith_row rows[] = {
        {"7/2", 7, I, hop_div, 2, I, 3, ""},
        {"-7/2", -7, I, hop_div, 2, I, -3, ""},
        {"-7%2", -7, I, hop_mod, 2, I, -1, ""},
        {"0xFFFFFFFFu/2", 0xFFFFFFFF, U, hop_div, 2, I, 0x7FFFFFFF, ""},
        {"(unsigned short)65535/-1", 65535, US, hop_div, -1, I, -65535, ""},
        {"1<<32", 1, I, hop_shl, 32, I, 0, ""},
        {"1<<31", 1, I, hop_shl, 31, I, int64_t(INT32_MIN), ""},
        {"-8>>40", -8, I, hop_shr, 40, I, -1, ""},
        {"-8>>1", -8, I, hop_shr, 1, I, -4, ""},
        {"0x80000000u>>31", 0x80000000, U, hop_shr, 31, I, 1, ""},
        {"INT_MIN/-1", INT32_MIN, I, hop_div, -1, I, INT32_MIN, ""},
        {"INT_MIN%-1", INT32_MIN, I, hop_mod, -1, I, 0, ""},
        {"LLONG_MIN/-1", INT64_MIN, LL, hop_div, -1, I, INT64_MIN, ""},
        {"LLONG_MIN%-1", INT64_MIN, LL, hop_mod, -1, I, 0, ""},
        {"3<?5", 3, I, hop_min, 5, I, 3, ""},
        {"3>?5", 3, I, hop_max, 5, I, 5, ""},
        {"-1<?1u", -1, I, hop_min, 1, U, 1, ""},
        {"3ll<?5", 3, LL, hop_min, 5, I, 0, "#hll_invop"},
        {"1/0", 1, I, hop_div, 0, I, 0, "#sym_divzero"},
        {"1ll%0", 1, LL, hop_mod, 0, I, 0, "#sym_divzero"},
        {"1ll<<64", 1, LL, hop_shl, 64, I, 0, ""},
        {"-1ll>>64", -1, LL, hop_shr, 64, I, -1, ""},
        {"-1ull>>63", -1, ULL, hop_shr, 63, I, 1, ""},
        {"5^^0", 5, I, hop_xor_logical, 0, I, 1, ""},
        {"5&&7", 5, I, hop_andand, 7, I, 1, ""},
        {"0x7fffffff+1", 0x7FFFFFFF, I, hop_add, 1, I, int64_t(INT32_MIN), ""},
    };
    for (const arith_row& r : rows) {
        hll_value* l = r.left_slot == LL || r.left_slot == ULL
                           ? hll_value_new_integer(*h, basic(r.left_slot), uint32_t(uint64_t(r.left)),
                                                   uint32_t(uint64_t(r.left) >> 32))
                           : hll_value_new_int(*h, basic(r.left_slot), int32_t(r.left));
        hll_value* rv = hll_value_new_int(*h, basic(r.right_slot), int32_t(r.right));
        hll_value* result = nullptr;
        const std::string key = key_of([&] { result = hll_arith(*h, l, rv, r.op); });
        EXPECT_EQ(key, r.key) << r.text;
        if (!*r.key && result) {
            EXPECT_EQ(as64(result), r.expected) << r.text;
        }
    }
    // The result types: signed long, unsigned long, long long.
    EXPECT_EQ(hll_arith(*h, i32(1), i32(2), hop_add)->type, basic(hbt_long));
    EXPECT_EQ(hll_arith(*h, u32(1), i32(2), hop_add)->type, basic(hbt_ulong));
    EXPECT_EQ(hll_arith(*h, u16(1), i32(2), hop_add)->type, basic(hbt_long));
    EXPECT_EQ(hll_arith(*h, i64(1), i32(2), hop_add)->type, basic(hbt_long_long));
    EXPECT_EQ(key_of([&] { hll_arith(*h, i32(1), hll_value_new_pair(*h, hll_type_pair(*h, basic(I)), 1, 2), 1); }),
              "#hll_nonumber");
    EXPECT_EQ(as64(hll_negate(*h, i64(5))), -5);
    EXPECT_EQ(as64(hll_complement(*h, i64(5))), -6);
}

TEST_F(values, PointersMoveByTheirTargetAndCompareByOffset) {
    symdb_type* pointer = hll_type_pointer_to(*h, basic(hbt_int));
    hll_value* p = hll_value_new_pointer(*h, pointer, {0x1000, 0x21000005}, -1);
    hll_value* q = hll_value_new_pointer(*h, pointer, {0x100C, 0x21000009}, -1);
    hll_value* next = hll_add(*h, p, i32(1));
    EXPECT_EQ(as64(next), 0x1004);
    EXPECT_EQ(next->address.access_class, 0x21000005u);
    EXPECT_EQ(as64(hll_add(*h, i32(-2), p)), 0xFF8);
    EXPECT_EQ(as64(hll_subtract(*h, q, p)), 3);
    EXPECT_EQ(as64(hll_subtract(*h, q, i32(3))), 0x1000);
    EXPECT_EQ(key_of([&] { hll_subtract(*h, p, hll_value_new_float(*h, basic(hbt_double), fp_one)); }),
              "#hll_incoptr");
    EXPECT_EQ(hll_equal(*h, p, i32(0x1000)), 1);
    EXPECT_EQ(hll_equal(*h, p, i32(0)), 0);
    EXPECT_EQ(key_of([&] { hll_equal(*h, p, u32(0)); }), "#hll_invop");
    EXPECT_EQ(hll_less(*h, p, q), 1);
    EXPECT_EQ(hll_less(*h, q, u32(0x2000)), 1);
    // An integer cast to a pointer lands in the plain data class.
    hll_value* cast = hll_value_cast(*h, pointer, i32(0x2000));
    EXPECT_EQ(cast->address.access_class, 0x21000000u);
    EXPECT_EQ(as64(cast), 0x2000);
    EXPECT_EQ(key_of([&] { hll_value_dereference(*h, hll_value_new_float(*h, basic(hbt_double), fp_one)); }),
              "#hll_noptr");
    EXPECT_EQ(key_of([&] { hll_value_address_of(*h, i32(1)); }), "#hll_nolvalue");
}

TEST_F(values, ComparisonsOfNumbersAndRawObjects) {
    EXPECT_EQ(hll_less(*h, i32(-1), i32(0)), 1);
    EXPECT_EQ(hll_less(*h, i32(-1), u32(0)), 0);  // unsigned with a 4-byte unsigned operand
    EXPECT_EQ(hll_less(*h, i64(-1), i32(0)), 1);
    EXPECT_EQ(hll_equal(*h, hll_value_new_float(*h, basic(hbt_double), fp_two), i32(2)), 1);
    symdb_type* s = make(6, 8);
    hll_value* a = hll_value_new(*h, s);
    hll_value* b = hll_value_new(*h, s);
    a->cache[5] = b->cache[5] = 7;
    EXPECT_EQ(hll_equal(*h, a, b), 1);
    b->cache[7] = 1;
    EXPECT_EQ(hll_equal(*h, a, b), 0);
    EXPECT_EQ(hll_is_zero(*h, hll_value_new(*h, s)), 1);
    EXPECT_EQ(hll_is_zero(*h, b), 0);
    EXPECT_EQ(key_of([&] { hll_less(*h, a, b); }), "#hll_invop");
}

TEST_F(values, IndexesIntoArraysHeldInConstantsAreChecked) {
    symdb_array_body body{0, 3, basic(hbt_int), nullptr, 0, 0, 0};
    symdb_type* array = make(4, 16, 1, &body);
    hll_value* v = hll_value_new(*h, array);
    v->cache[15] = 42;
    EXPECT_EQ(hll_value_as_int32(*h, hll_value_index(*h, v, i32(3), 0)), 42);
    EXPECT_EQ(key_of([&] { hll_value_index(*h, v, i32(4), 0); }), "#hll_aidxovf");
    EXPECT_EQ(key_of([&] { hll_value_index(*h, v, i32(-1), 0); }), "#hll_aidxovf");
    // A lower bound of 1 moves the first element to index 1.
    symdb_array_body one{1, 4, basic(hbt_int), nullptr, 0, 0, 0};
    hll_value* w = hll_value_new(*h, make(4, 16, 1, &one));
    w->cache[3] = 9;
    EXPECT_EQ(hll_value_as_int32(*h, hll_value_index(*h, w, i32(1), 0)), 9);
}

TEST_F(values, HostFunctionsTakeNumbersAsFloatsWithTheirSign) {
    // A built-in of one float argument that gives it back.
    expr_function_record same{};
    std::strcpy(same.name, "SAME");
    same.handler = [](expr_value* r, void* const* a) { std::memcpy(&r->f, a[0], sizeof r->f); };
    same.result_type = ty_float;
    same.arg_count = 1;
    same.arg_types[0] = ty_float;
    const hll_host_item item{"SAME", &same, hll_type_function(*h, basic(hbt_double)), 0};
    const struct {
        hll_value* argument;
        fp_value expected;
    } rows[] = {
        {hll_value_new_integer(*h, basic(hbt_ulong_long), 0, 0x80000000u), fp_from_u64(uint64_t(1) << 63)},
        {i64(-5), fp_from_i64(-5)},
        {u32(0xFFFFFFFFu), fp_from_u64(0xFFFFFFFFu)},
        {i32(-7), fp_from_i64(-7)},
    };
    for (const auto& r : rows) {
        hll_value* arg = r.argument;
        fp_value got;
        hll_value_as_fp(*h, got, hll_call_host_function(*h, &item, &arg, 1));
        EXPECT_TRUE(float_equal(got, r.expected)) << as64(r.argument);
    }
}

TEST_F(values, ArraySizesComeFromBoundsAndElementCyclesEnd) {
    // Sizes the loader left out are counted from the bounds, nested too.
    symdb_array_body inner{0, 2, basic(hbt_int), nullptr, 0, 0, 0};
    symdb_array_body outer{0, 3, make(4, 0, 0, &inner), nullptr, 0, 0, 0};
    EXPECT_EQ(hll_type_size(make(4, 0, 0, &outer)), 48);
    // An array that is its own element (a damaged debug information file)
    // has no size rather than recursing without end.
    symdb_array_body self{0, 3, nullptr, nullptr, 0, 0, 0};
    symdb_type* cycle = make(4, 0, 0, &self);
    self.element = cycle;
    EXPECT_EQ(hll_type_size(cycle), 0);
    EXPECT_EQ(hll_value_new(*h, cycle)->size, 0);
}

TEST_F(values, BitFieldsInsertIntoTheirBytesOnlyAndReadSigned) {
    // A 3-bit field at bit 5 from the most significant end of two bytes.
    uint8_t c[2] = {0xFF, 0xFF};
    hll_bitfield_insert(c, 2, 0, 5, 3, false);
    EXPECT_EQ(c[0], 0xF8);
    EXPECT_EQ(c[1], 0xFF);
    // Counted from the least significant bit (negative width word).
    uint8_t d[2] = {0, 0};
    hll_bitfield_insert(d, 2, 0x1F, 6, -5, true);
    EXPECT_EQ(d[0], 0xC0);
    EXPECT_EQ(d[1], 0x07);
    EXPECT_EQ(hll_bitfield_bytes(6, 40), 6);
    EXPECT_EQ(hll_bitfield_bytes(0, 32), 4);
    // A 40-bit field at bit 30 of a struct reads 6 bytes from byte 3.
    symdb_type* s = make(6, 16);
    hll_value* object = hll_value_new(*h, s);
    for (int i = 0; i < 16; ++i) object->cache[i] = uint8_t(0x10 + i);
    hll_value* f = hll_read_bitfield(*h, object, 30, 40, basic(hbt_ulong_long), nullptr);
    // Bytes 3..8 = 13 14 15 16 17 18; bits 6..45 of that 48-bit word.
    const uint64_t word = 0x131415161718ull;
    EXPECT_EQ(uint64_t(as64(f)), (word >> 2) & 0xFFFFFFFFFFull);
    hll_value* g = hll_read_bitfield(*h, object, 2, 3, basic(hbt_int), nullptr);  // bits 2-4 of 0x10: 010
    EXPECT_EQ(as64(g), 2);
    object->cache[0] = 0x38;  // bits 2-4: 111 -> -1 signed
    EXPECT_EQ(as64(hll_read_bitfield(*h, object, 2, 3, basic(hbt_int), nullptr)), -1);
}

// Whole expressions of constants through the tree evaluator; nesting
// beyond the evaluator's depth is refused by key, not by the host's stack.
TEST_F(values, SetConstructorsKeepOnlyTheBitsTheirTypeHolds) {
    // A set of 8 elements in one byte: elements past its bits (up to the
    // 256 a constructor can name) are dropped, never written past the
    // constructor's buffer.
    static const hll_language_record pascal = [] {
        hll_language_record l = hll_powerpc_c_language();
        l.flags = hll_lang_pascal;
        return l;
    }();
    h->language_override = &pascal;
    const struct {
        const char* text;
        uint8_t expected;
    } rows[] = {
        {"[3]", 0x08},
        {"[0, 7]", 0x81},
        {"[3, 200]", 0x08},
        {"[250..255]", 0x00},
        {"[6..255]", 0xC0},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(hll_set_text(*h, r.text));
        hll_check_text_syntax(*h);
        // Made after the parse, which empties the expression heap.
        symdb_type* small = make(hll_kind_set, 1, 0, basic(hbt_uint));
        uint32_t index = 0;
        hll_value* v = hll_eval_node(*h, small, h->current->tree, &index, hnm_value);
        ASSERT_EQ(v->size, 1) << r.text;
        EXPECT_EQ(v->cache[0], r.expected) << r.text;
    }
    // IN over a constructor (a set of 32 bytes, built and read back in the
    // target's byte order, big-endian without a target) sees every
    // element, the last one too.
    const std::pair<const char*, int64_t> in_rows[] = {
        {"4 IN [1, 3..5]", 1}, {"2 IN [1, 3..5]", 0}, {"5 IN [5]", 1}, {"6 IN [1, 3..5]", 0}, {"1 IN []", 0},
    };
    for (const auto& [text, expected] : in_rows) {
        ASSERT_TRUE(hll_set_text(*h, text));
        h->formats.current.open = var_open_plain;
        EXPECT_EQ(as64(hll_evaluate_text(*h)), expected) << text;
    }
}

TEST_F(values, ConstantExpressionsEvaluateAndDeepNestingIsRefused) {
    const struct {
        const char* text;
        int64_t value;
        const char* key;
    } rows[] = {
        {"1+2*3", 7, ""},
        {"(1<<4)|3", 19, ""},
        {"7>?9", 0, "##hll_syntax"},
        {"10/(5-5)", 0, "#sym_divzero"},
        {"2>1&&3", 1, ""},
        {"0?1/0:4", 4, ""},
        {"1?4:1/0", 4, ""},
        {"0&&1/0", 0, ""},
        {"1||1/0", 1, ""},
        {"!0+!5", 1, ""},
        {"-(-(-(3)))", -3, ""},
        {"sizeof(long long)*2", 16, ""},
        {"(short)0x18000", -32768, ""},
        {"(unsigned)-1>0", 1, ""},
        {"*0", 0, "#hll_notavail"},
        {"&1", 0, "#hll_nolvalue"},
        {"1=2", 0, "#hll_nolvalue"},
        {"1.5+1", 2, ""},
        {"\"ab\"==1", 0, "#hll_invop"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(hll_set_text(*h, r.text));
        h->formats.current.open = var_open_plain;
        int64_t got = 0;
        const std::string key = key_of([&] { got = hll_value_as_int64(*h, hll_evaluate_text_address(*h)); });
        EXPECT_EQ(key, r.key) << r.text;
        if (!*r.key) {
            EXPECT_EQ(got, r.value) << r.text;
        }
    }
    std::string deep(size_t(hll_eval_depth_max + 10), '~');
    deep += "1";
    ASSERT_LT(deep.size(), size_t(hll_text_size));
    ASSERT_TRUE(hll_set_text(*h, deep.c_str()));
    EXPECT_EQ(key_of([&] { hll_evaluate_text(*h); }), "#hll_toodeep");
    std::string fits(size_t(hll_eval_depth_max - 10), '~');
    fits += "1";
    ASSERT_TRUE(hll_set_text(*h, fits.c_str()));
    EXPECT_EQ(hll_value_as_int64(*h, hll_evaluate_text(*h)), 1);
}

}  // namespace
}  // namespace ksx::test
