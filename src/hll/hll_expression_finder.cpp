#include "hll/hll_expression_finder.h"

namespace ksx {
namespace {

char ch(std::span<const hll_line_cell> line, int i) { return char(line[size_t(i)] & 0xFF); }

bool blank(char c) { return c == ' ' || c == '\t'; }
bool closer(char c) { return c == ']' || c == ')'; }

struct finder {
    std::span<const hll_line_cell> line;
    int last_column;

    bool expr(int i) const { return i >= 0 && i <= last_column && hll_is_expression_char(line, i); }
    char at(int i) const { return ch(line, i); }

    // The last column of the identifier from `from` rightwards; `fallback`
    // when none starts there.
    int identifier_end(int from, int fallback) const {
        int end = fallback;
        for (int i = from; i <= last_column && hll_is_identifier_char(line[size_t(i)]); ++i) end = i;
        return end;
    }
    // From an opener at `from` rightwards to the closer that balances it
    // (the line's end when none); `brackets` counts '[' and ']' too.
    int matching_right(int from, bool brackets) const {
        int depth = 0;
        for (int i = from; i <= last_column; ++i) {
            const char c = at(i);
            if (c == '(' || (brackets && c == '[')) ++depth;
            else if (c == ')' || (brackets && c == ']')) {
                if (--depth == 0) return i;
            }
        }
        return last_column;
    }
    // From a closer at `from` leftwards to the opener that balances it (the
    // line's start when none).
    int matching_left(int from, bool brackets) const {
        int depth = 0;
        for (int i = from; i >= 0; --i) {
            const char c = at(i);
            if (c == ')' || (brackets && c == ']')) ++depth;
            else if (c == '(' || (brackets && c == '[')) {
                if (--depth == 0) return i;
            }
        }
        return 0;
    }
    // Left of an opener: one step, one blank or tab, then the expression
    // characters; the column where the scan stopped (-1 at the start).
    int scan_left_of(int opener_at) const {
        int i = opener_at > 0 ? opener_at - 1 : opener_at;
        if (i > 0 && blank(at(i))) --i;
        while (expr(i)) --i;
        return i;
    }
    // The bracket rule (with `repeat`) or the parenthesis rule from a
    // closer at s, the expression ending at `end`.
    void closer_rule(int s, int end, bool brackets, int* first, int* last) const {
        for (;;) {
            const int open = matching_left(s, brackets);
            const int stop = open > 0 ? scan_left_of(open) : -1;
            if (brackets && stop >= 0 && closer(at(stop)) && stop < s) {
                s = stop;
                continue;
            }
            *first = stop + 1;
            *last = end;
            return;
        }
    }
};

}  // namespace

bool hll_is_identifier_char(hll_line_cell cell) {
    const char c = char(cell & 0xFF);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool hll_is_expression_char(std::span<const hll_line_cell> line, int i) {
    if (i < 0 || size_t(i) >= line.size()) return false;
    const hll_line_cell cell = line[size_t(i)];
    if (hll_is_identifier_char(cell)) return true;
    const char c = char(cell & 0xFF);
    const int n = int(line.size());
    const char before = i > 0 ? ch(line, i - 1) : 0;
    const char after = i + 1 < n ? ch(line, i + 1) : 0;
    switch (c) {
        case '.': return true;
        case '-': return after == '>';
        case '>': return before == '-';
        case ':': return before == ':' || after == ':';
        case '*': return before == '.' || (i >= 2 && ch(line, i - 2) == '-' && before == '>');
        default: return false;
    }
}

bool hll_find_expression_in_line(std::span<const hll_line_cell> line, int cursor_column, int last_column, int* first,
                                 int* last) {
    if (line.empty()) return false;
    if (last_column >= int(line.size())) last_column = int(line.size()) - 1;
    const int c = cursor_column;
    if (c < 0 || c > last_column) return false;
    const int colour = int(line[size_t(c)] >> 10 & 0x3F);
    if (!(colour == 5 || (colour >= 7 && colour <= 11))) return false;
    const std::span<const hll_line_cell> shown = line.first(size_t(last_column) + 1);
    const finder f{shown, last_column};
    const char at = f.at(c);
    if (f.expr(c)) {
        int stop = c;
        while (f.expr(stop)) --stop;
        // Only a word at the cursor extends to its end: on a point or an
        // arrow the expression ends there.
        const int end = hll_is_identifier_char(line[size_t(c)]) ? f.identifier_end(c + 1, c) : c;
        if (stop >= 0 && f.at(stop) == ']') f.closer_rule(stop, end, true, first, last);
        else if (stop >= 0 && f.at(stop) == ')') f.closer_rule(stop, end, false, first, last);
        else {
            *first = stop + 1;
            *last = end;
        }
        return true;
    }
    switch (at) {
        case '(':
            *first = c;
            *last = f.matching_right(c, false);
            return true;
        case ')':
            *first = f.matching_left(c, false);
            *last = c;
            return true;
        case '[': {
            // The name before the bracket (one blank allowed), up to the
            // closer that balances it. After another element or a call the
            // left part stops at its closer: the bracket pair alone.
            const int stop = c > 0 ? f.scan_left_of(c) : -1;
            const int right = f.matching_right(c, true);
            *first = stop + 1;
            *last = right;
            return true;
        }
        case ']': f.closer_rule(c, c, true, first, last); return true;
        case '*':
        case '&':
        case '@':
        case '!': {
            *first = c;
            if (c + 1 > last_column || blank(f.at(c + 1))) *last = c;
            else if (f.at(c + 1) == '(') *last = f.matching_right(c + 1, false);
            else *last = f.identifier_end(c + 1, c);
            return true;
        }
        default: return false;
    }
}

}  // namespace ksx
