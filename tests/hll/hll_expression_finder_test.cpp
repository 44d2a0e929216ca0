// The expression under the cursor in a line of program text: names,
// members, elements, calls and the prefix operators, per cursor column.
#include "hll/hll_expression_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksx::test {
namespace {

std::vector<hll_line_cell> cells(const std::string& text, int colour_class = hll_program_text_class) {
    std::vector<hll_line_cell> out;
    for (char c : text) out.push_back(hll_line_cell_of(c, colour_class));
    return out;
}

// The text found with the cursor on the first occurrence of `at` (after
// `skip` characters), or "-" for none.
std::string found(const std::string& line, const std::string& at, size_t skip = 0) {
    const std::vector<hll_line_cell> l = cells(line);
    const size_t c = line.find(at, skip);
    EXPECT_NE(c, std::string::npos) << at;
    int first = -1, last = -1;
    if (!hll_find_expression_in_line(l, int(c), int(line.size()) - 1, &first, &last)) return "-";
    return line.substr(size_t(first), size_t(last - first + 1));
}

TEST(hll_expression_finder, finds_the_expression_around_the_cursor) {
    struct row {
        const char* line;
        const char* at;
        const char* want;
    };
    const row rows[] = {
        // A name: from the start of the expression to the end of the word.
        {"    total = count + 1;", "unt", "count"},
        {"    total = count + 1;", "tot", "total"},
        // Members: the left part up to the cursor's word.
        {"  x = p->next->value;", "next", "p->next"},
        {"  x = p->next->value;", "alue", "p->next->value"},
        {"  x = s.inner.v;", "inner", "s.inner"},
        {"  std::cout << y;", "cout", "std::cout"},
        // After an element or a call: the brackets and what is left of them.
        {"  y = arr[i + 1].field;", "field", "arr[i + 1].field"},
        {"  y = m[1][2].z;", "z;", "m[1][2].z"},
        {"  y = f(a, b).len;", "len", "f(a, b).len"},
        // On a bracket: the element or the call.
        {"  y = arr [k];", "[", "arr [k]"},
        {"  y = arr[k];", "]", "arr[k]"},
        {"  y = g(h(1), 2);", "(h", "(h(1), 2)"},
        {"  y = g(h(1), 2);", ");", "(h(1), 2)"},
        // Prefix operators: the name or the parenthesis after them.
        {"  y = *ptr + 1;", "*", "*ptr"},
        {"  y = &(s.a);", "&", "&(s.a)"},
        {"  y = a * b;", "* ", "*"},
        // A point ends the expression at the cursor; the word extends it.
        {"  v = a.b.c;", "b.", "a.b"},
        {"  v = a.b.c;", "c;", "a.b.c"},
        {"  v = a.b.c;", ".b", "a."},
        // After another element the bracket pair alone; on a closer the
        // element with its name.
        {"  v = x[i][j];", "[j", "[j]"},
        {"  v = tab[k].v;", "].", "tab[k]"},
        // An unmatched parenthesis: to the line's end.
        {"  v = f(a, b", "(", "(a, b"},
        // Nothing on blanks and other characters.
        {"  y = a + b;", " =", "-"},
        {"  y = a + b;", "+", "-"},
    };
    for (const row& r : rows) EXPECT_EQ(found(r.line, r.at), r.want) << r.line << " at " << r.at;
}

TEST(hll_expression_finder, only_program_text_and_within_the_line) {
    int first = 0, last = 0;
    // Colour classes 5 and 7-11 only.
    for (int colour : {0, 4, 6, 12}) EXPECT_FALSE(hll_find_expression_in_line(cells("name", colour), 1, 3, &first, &last));
    for (int colour : {5, 7, 11}) EXPECT_TRUE(hll_find_expression_in_line(cells("name", colour), 1, 3, &first, &last));
    // The last column cuts the line: the word ends there.
    ASSERT_TRUE(hll_find_expression_in_line(cells("counter"), 1, 3, &first, &last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 3);
    // A cursor beyond the last column, an unbalanced bracket at the start.
    EXPECT_FALSE(hll_find_expression_in_line(cells("abc"), 5, 2, &first, &last));
    ASSERT_TRUE(hll_find_expression_in_line(cells("x]"), 1, 1, &first, &last));
    EXPECT_EQ(first, 0);
    ASSERT_TRUE(hll_find_expression_in_line(cells("[x"), 0, 1, &first, &last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1);
}

}  // namespace
}  // namespace ksx::test
