// The range kernels (sort, merge, set operations, shifts, comparisons of
// integer ranges, and the sort and merge of address ranges) and the
// comparison and string kernels, on the edge cases of their definitions.
#include <string>

#include "expr/address.h"
#include "expr/compare_kernels.h"
#include "expr/par_scanner.h"
#include "expr/range_kernels.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

// The largest 64-bit bound. Adding 1 to it gives 0, which is why the wrap cases below end in
// intervals that reach it.
constexpr uint64_t M = ~0ULL;

// Stores the bounds flat, as lower, upper, lower, upper, without sorting or checking them, so that
// tests can pass unsorted input. The count n is of bounds, not intervals, and the list must have
// an even length that fits in b.
range_set make(std::initializer_list<uint64_t> b) {
    range_set s;
    for (uint64_t v : b) s.b[s.n++] = v;
    return s;
}

// Prints the intervals in stored order, so a comparison with the text checks the order as well as
// the bounds. It reads b[i + 1] for each even i below n and so relies on an even n.
std::string text(const range_set& s) {
    std::string t;
    for (int i = 0; i < s.n; i += 2) {
        if (i) t += ",";
        t += (s.b[i] == M ? "max" : std::to_string(s.b[i])) + "--" + (s.b[i + 1] == M ? "max" : std::to_string(s.b[i + 1]));
    }
    return t;
}

TEST(range_kernels, BuildingRanges) {
    EXPECT_EQ(text(range_from_to(1, 5)), "1--5");
    // A lower bound above the upper one means a range that runs over the top of the number space:
    // 5 to max, then 0 to 1, stored in ascending order.
    EXPECT_EQ(text(range_from_to(5, 1)), "0--1,5--max");
    // Here the two wrapped pieces, 0--4 and 5--max, touch and become one interval.
    EXPECT_EQ(text(range_from_to(5, 4)), "0--max");
    EXPECT_EQ(text(range_from_to(0, M)), "0--max");
    // The length is added to the start, so length 0 still holds the start itself. In the next
    // cases M + 1 wraps to 0, and 7 + M wraps to 6, which gives 7 to 6 and so the full range.
    EXPECT_EQ(text(range_from_length(1, 0)), "1--1");
    EXPECT_EQ(text(range_from_length(M, 1)), "0--0,max--max");
    EXPECT_EQ(text(range_from_length(7, M)), "0--max");
}

TEST(range_kernels, SortAndMerge) {
    range_set s = make({7, 9, 1, 5, 6, 6, 20, 30, 0, 0});
    range_sort(s);
    // Sorting moves whole intervals by their lower bound and joins nothing: 0--0 and 1--5 are
    // still separate although they touch.
    EXPECT_EQ(text(s), "0--0,1--5,6--6,7--9,20--30");
    range_merge(s);
    EXPECT_EQ(text(s), "0--9,20--30");  // touching intervals merge
    // An interval that starts at 0 always merges with the current one.
    range_set z = make({0, M, 0, 3});
    range_merge(z);
    EXPECT_EQ(text(z), "0--max");
    // Equal lower bounds keep their order.
    range_set e = make({5, 9, 5, 6});
    range_sort(e);
    EXPECT_EQ(text(e), "5--9,5--6");
}

TEST(range_kernels, SetOperations) {
    range_set out;
    range_union(make({1, 5}), make({6, 9}), out);
    EXPECT_EQ(text(out), "1--9");
    // The value 6 is in neither operand, so the intervals stay apart; above, 5 and 6 were
    // neighbours and joined.
    range_union(make({1, 5}), make({7, 9}), out);
    EXPECT_EQ(text(out), "1--5,7--9");
    range_union(make({0, 5}), make({0, 10}), out);
    EXPECT_EQ(text(out), "0--10");
    range_union(range_set{}, make({3, 4}), out);
    EXPECT_EQ(text(out), "3--4");
    // The return value 1 reports an empty result, 0 a result with at least one interval. The text
    // of out is checked only after a 0.
    EXPECT_EQ(range_intersection(make({1, 5}), make({7, 9}), out), 1);
    EXPECT_EQ(range_intersection(make({1, 10, 20, 30}), make({5, 25}), out), 0);
    EXPECT_EQ(text(out), "5--10,20--25");
    // The values 3 to 5 are in both operands and drop out, which cuts each interval at the shared
    // part.
    EXPECT_EQ(range_exclusive(make({1, 5}), make({3, 9}), out), 0);
    EXPECT_EQ(text(out), "1--2,6--9");
    EXPECT_EQ(range_exclusive(make({1, 5}), make({7, 9}), out), 0);
    EXPECT_EQ(text(out), "1--5,7--9");
    EXPECT_EQ(range_exclusive(make({1, 5}), make({1, 5}), out), 1);
    EXPECT_EQ(range_exclusive(make({0, M}), make({0, M}), out), 1);
    EXPECT_EQ(range_complement(make({0, 4}), out), 0);
    EXPECT_EQ(text(out), "5--max");
    EXPECT_EQ(range_complement(make({3, 3}), out), 0);
    EXPECT_EQ(text(out), "0--2,4--max");
    EXPECT_EQ(range_complement(make({0, M}), out), 1);
    // Intervals at both ends of the number space leave no piece before the first or after the
    // last, only the gap between them.
    EXPECT_EQ(range_complement(make({0, 3, 10, M}), out), 0);
    EXPECT_EQ(text(out), "4--9");
}

TEST(range_kernels, ShiftsWrapRound) {
    range_set out;
    // Both bounds wrap: M - 1 + 3 is 1 and M + 3 is 2, so the interval stays in one piece. With a
    // shift of 1 only the upper bound wraps, and the interval splits in two.
    range_shift_up(make({M - 1, M}), 3, out);
    EXPECT_EQ(text(out), "1--2");
    range_shift_up(make({M - 1, M}), 1, out);
    EXPECT_EQ(text(out), "0--0,max--max");
    range_shift_down(make({0, 1}), 1, out);
    EXPECT_EQ(text(out), "0--0,max--max");
    range_shift_down(make({10, 20, 30, 40}), 5, out);
    EXPECT_EQ(text(out), "5--15,25--35");
    // Pieces that come to touch after the shift merge.
    range_shift_up(make({0, 3, M - 3, M}), 4, out);
    // 0--3 moves to 4--7, while M - 3 and M wrap to 0 and 3.
    EXPECT_EQ(text(out), "0--7");
}

TEST(range_kernels, Comparisons) {
    // Less-than needs the whole left range below the right one: the upper bound 5 against the
    // lower bound 6. With a lower bound of 5 the next case fails.
    EXPECT_TRUE(range_compare(tk_lt, make({1, 5}), make({6, 9})));
    EXPECT_FALSE(range_compare(tk_lt, make({1, 5}), make({5, 9})));
    // The upper bounds decide here, 5 against 5; the lower bounds, 1 and 0, would give false.
    EXPECT_TRUE(range_compare(tk_le, make({1, 5}), make({0, 5})));
    EXPECT_TRUE(range_compare(tk_eq, make({1, 5, 7, 8}), make({1, 5, 7, 8})));
    EXPECT_TRUE(range_compare(tk_ne, make({1, 5}), make({1, 5, 7, 8})));
    // For greater-or-equal the lower bounds decide, 3 against 3, although the upper bound 4 is
    // below 9.
    EXPECT_TRUE(range_compare(tk_ge, make({3, 4}), make({3, 9})));
    EXPECT_TRUE(range_compare(tk_gt, make({10, 12}), make({3, 9})));
    // Bounds compare unsigned.
    EXPECT_TRUE(range_compare_value(tk_gt, M, make({1, 5})));
    // A value equals a range when it lies in one of its intervals: 7 is in 7--8, while 6 falls in
    // the gap.
    EXPECT_TRUE(range_compare_value(tk_eq, 7, make({1, 5, 7, 8})));
    EXPECT_FALSE(range_compare_value(tk_eq, 6, make({1, 5, 7, 8})));
    EXPECT_TRUE(range_compare_value(tk_le, 1, make({1, 5})));
    EXPECT_TRUE(range_compare_to_value(tk_lt, make({1, 5}), 6));
    EXPECT_TRUE(range_compare_to_value(tk_ge, make({3, 5}), 3));
    EXPECT_FALSE(range_compare_to_value(tk_gt, make({3, 5}), 3));
}

// Address ranges need an address model with spaces for the space rule.
struct adrrange_kernels : expr_test {};

// Kind 15 matches the first field of the descriptors used below; a test that needs a foreign kind
// overwrites it afterwards.
address_value adr(uint32_t offset, uint32_t mode) {
    address_value a;
    a.kind = 15;
    a.offset = offset;
    a.mode = mode;
    return a;
}

TEST_F(adrrange_kernels, SortAndMergeByOffset) {
    const access_mode_descriptor d{15, nullptr, 0xFFFFFFFF, 0};
    adrrange_value r;
    // Counts addresses, two for each interval, so 6 means three intervals.
    r.elnumber = 6;
    const uint32_t D = 0x21100000;
    r.elemente[0] = adr(0x20, D), r.elemente[1] = adr(0x30, D);
    r.elemente[2] = adr(0x0, D), r.elemente[3] = adr(0x10, D);
    r.elemente[4] = adr(0x11, D), r.elemente[5] = adr(0x18, D);
    adrrange_sort(r, &d);
    EXPECT_EQ(r.elemente[0].offset, 0x0u);
    EXPECT_EQ(r.elemente[2].offset, 0x11u);
    EXPECT_EQ(r.elemente[4].offset, 0x20u);
    // 0x10 and 0x11 are neighbours, so the first two intervals become 0x0--0x18. The gap up to
    // 0x20 keeps the third apart, which leaves four addresses.
    adrrange_merge(r, &d);
    ASSERT_EQ(r.elnumber, 4);
    EXPECT_EQ(r.elemente[1].offset, 0x18u);
    EXPECT_EQ(r.elemente[2].offset, 0x20u);
}

TEST_F(adrrange_kernels, IntervalsOfTwoSpacesAndUnknownKindsAreRefused) {
    const access_mode_descriptor d{15, nullptr, 0xFFFFFFFF, 1};
    interp().execute_mode = exec_run;
    adrrange_value r;
    r.elnumber = 4;
    // The modes of the two intervals differ in their last digit, which puts them in different
    // spaces.
    r.elemente[0] = adr(0x20, 0x21100001), r.elemente[1] = adr(0x30, 0x21100001);
    r.elemente[2] = adr(0x0, 0x21100002), r.elemente[3] = adr(0x10, 0x21100002);
    EXPECT_THROW(adrrange_sort(r, &d), command_abort);
    EXPECT_EQ(msg_current_text(), "internal error: PAR_sort_AdrR.i0 ");
    EXPECT_EQ(std::string(par_result().value.error.search_item), "##PAR_377");
    interp().last_error_key.clear();  // a repeated report would not show again
    EXPECT_THROW(adrrange_merge(r, &d), command_abort);
    EXPECT_EQ(msg_current_text(), "internal error: PAR_komp_AdrR.i0 ");
    // The intervals still lie in two spaces, yet the report below is the one for the kind, with
    // the 3 at its end.
    r.elemente[0].kind = 3;
    interp().last_error_key.clear();
    EXPECT_THROW(adrrange_sort(r, &d), command_abort);
    EXPECT_EQ(msg_current_text(), "internal error: PAR_sort_AdrR.i4 3");
}

TEST(compare_kernels, IntegersFloatsAndStrings) {
    EXPECT_TRUE(compare_int(tk_lt, -1, 0));
    EXPECT_TRUE(compare_int(tk_ge, 0, -1));
    const fp_value one = fp_from_i32(1), two = fp_from_i32(2);
    EXPECT_TRUE(compare_float(tk_lt, one, two));
    EXPECT_TRUE(compare_float(tk_le, one, one));
    EXPECT_FALSE(compare_float(tk_gt, one, one));
    EXPECT_TRUE(compare_float(tk_ne, one, two));
    EXPECT_TRUE(compare_float(tk_ge, two, one));
    // Length decides before content: one byte is less than two, whatever the bytes are. Only
    // strings of equal length compare byte by byte.
    EXPECT_TRUE(compare_string(tk_lt, "b", 1, "aa", 2));
    EXPECT_TRUE(compare_string(tk_lt, "aa", 2, "ab", 2));
    EXPECT_FALSE(compare_string(tk_lt, "ab", 2, "b", 1));
    EXPECT_TRUE(compare_string(tk_gt, "\xe4", 1, "a", 1));  // bytes are unsigned
    EXPECT_TRUE(compare_string(tk_eq, "ab", 2, "ab", 2));
    EXPECT_TRUE(compare_string(tk_ne, "ab", 2, "ac", 2));
}

TEST(compare_kernels, TimesAndTimeRanges) {
    const timerange_value r{100, 200};
    // Both ends belong to the range, and less-or-equal holds up to its upper end, 200;
    // greater-than starts at 201.
    EXPECT_TRUE(compare_time_timerange(tk_le, 200, r));
    EXPECT_TRUE(compare_time_timerange(tk_eq, 200, r));
    EXPECT_TRUE(compare_time_timerange(tk_gt, 201, r));
    EXPECT_FALSE(compare_time_timerange(tk_gt, 200, r));
    EXPECT_TRUE(compare_time_timerange(tk_lt, 99, r));
    EXPECT_TRUE(compare_time_timerange(tk_ge, 100, r));
    EXPECT_TRUE(compare_time_timerange(tk_ne, 201, r));
    EXPECT_TRUE(compare_timerange_time(tk_lt, r, 201));
    // Only the start of the range, 100, satisfies this; in the next case only its end, 200, does.
    EXPECT_TRUE(compare_timerange_time(tk_le, r, 100));
    EXPECT_TRUE(compare_timerange_time(tk_ge, r, 200));
    EXPECT_TRUE(compare_timerange_time(tk_gt, r, 99));
    EXPECT_TRUE(compare_timerange(tk_le, {0, 10}, {5, 10}));
    EXPECT_FALSE(compare_timerange(tk_lt, {0, 10}, {5, 10}));
    EXPECT_TRUE(compare_timerange(tk_ge, {0, 10}, {0, 3}));
    EXPECT_TRUE(compare_timerange(tk_gt, {11, 12}, {0, 10}));
    EXPECT_TRUE(compare_timerange(tk_eq, {0, 10}, {0, 10}));
}

TEST(compare_kernels, BitMaskMatchesEveryValueOfItsDontCareBits) {
    // A bit set in the second field is ignored in the match, so 0x10 with 0x0F covers the sixteen
    // values 0x10 to 0x1F.
    const bitmask_value m{0x10, 0x0F};
    for (uint64_t v = 0x10; v <= 0x1F; ++v) EXPECT_TRUE(bitmask_match(tk_eq, m, v));
    EXPECT_FALSE(bitmask_match(tk_eq, m, 0x20));
    EXPECT_TRUE(bitmask_match(tk_ne, m, 0x0F));
    EXPECT_FALSE(bitmask_match(tk_lt, m, 0x0));
}

TEST(compare_kernels, StringConcatenationLimits) {
    char s[expr_value_size];
    std::string t(4094, 'x');
    std::memcpy(s, t.c_str(), t.size() + 1);
    // The caller passes the current length and gets the new one back. The limit is 4,095
    // characters, and beyond it the result is -1.
    EXPECT_EQ(string_append_char(s, 4094, 'y'), 4095);
    EXPECT_EQ(s[4094], 'y');
    EXPECT_EQ(string_append_char(s, 4095, 'z'), -1);
    EXPECT_EQ(string_prepend_char(s, 4095, 'z'), -1);
    EXPECT_EQ(string_prepend_char(s, 4095, 0), 4095);  // the NUL character changes nothing
    std::memcpy(s, "ab", 3);
    EXPECT_EQ(string_prepend_char(s, 2, 'c'), 3);
    EXPECT_STREQ(s, "cab");
    EXPECT_EQ(string_concat(s, 3, "de", 2), 5);
    EXPECT_STREQ(s, "cabde");
    // 5 + 4,091 is one over the limit. The next call goes on from length 5 and exactly fills the
    // string.
    EXPECT_EQ(string_concat(s, 5, t.c_str(), 4091), -1);
    EXPECT_EQ(string_concat(s, 5, t.c_str(), 4090), 4095);
}

TEST(compare_kernels, StringShiftsPadAndCut) {
    char s[expr_value_size];
    std::memcpy(s, "ab", 3);
    // A right shift puts copies of the first character in front; a left shift puts copies of the
    // last one behind.
    EXPECT_EQ(string_shift_right(s, 2, 2), 4);
    EXPECT_STREQ(s, "aaab");
    std::memcpy(s, "ab", 3);
    EXPECT_EQ(string_shift_left(s, 2, 2), 4);
    EXPECT_STREQ(s, "abbb");
    s[0] = 0;
    // An empty string has no character to repeat, so the padding is spaces.
    EXPECT_EQ(string_shift_left(s, 0, 3), 3);
    EXPECT_STREQ(s, "   ");
    s[0] = 0;
    EXPECT_EQ(string_shift_left(s, 0, 0), 0);
    // Past 4,095 characters: right keeps the start of the string behind the
    // padding, left keeps its end in front of it.
    std::string t = "a" + std::string(99, 'm') + "z";
    std::memcpy(s, t.c_str(), t.size() + 1);
    // The full result would have 4,151 characters; after 4,050 of padding, 45 of the original 101
    // fit.
    EXPECT_EQ(string_shift_right(s, 101, 4050), 4095);
    EXPECT_EQ(std::string(s, 4050), std::string(4050, 'a'));
    EXPECT_EQ(std::string(s + 4050), t.substr(0, 45));
    std::memcpy(s, t.c_str(), t.size() + 1);
    EXPECT_EQ(string_shift_left(s, 101, 4050), 4095);
    EXPECT_EQ(std::string(s, 45), t.substr(101 - 45));
    EXPECT_EQ(std::string(s + 45), std::string(4050, 'z'));
    // A count whose high word is set counts as 4,096: limited to 4,094.
    std::memcpy(s, "ab", 3);
    EXPECT_EQ(string_shift_left(s, 2, 0x100000000ULL), 4095);
    // 2 + 4,094 is one character too many, so the cut drops the leading 'a'.
    EXPECT_EQ(s[0], 'b');
    EXPECT_EQ(s[4094], 'b');
}

}  // namespace
}  // namespace ksx::test
