// Ratios and display order of the statistic entries: the three ratios per
// entry, the sort by the SORT criterion (visible entries first when asked,
// moved by name patterns), and the tree order of the call tree with its
// collapsed branches placed behind the visible lines.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "symbols/sym_wildcard.h"
#include "traceview/eval/teval.h"

namespace ksx {

// Turns collected entries into what a statistic window lists: share values, names and an order of
// rows. teval_compute_ratios has to run before teval_sort in tree mode, because it resets the
// expansion that the tree walk reads. teval_sort reorders the first order_count slots of s.order,
// then either applies the word patterns or, in tree mode, regroups the slots by parent through
// tree_builder. It ends by setting visible_count and display_position, the lookup from slot back
// to row. Shares count in 1/100000 of the total, so 100000 is the whole.
int32_t teval_ratio(int64_t value, int64_t total) {
    if (total == 0 || value == 0) return 0;
    const uint64_t v = uint64_t(value), t = uint64_t(total);
    uint64_t r;
    if (t < (uint64_t(1) << 32)) {
        // Multiplying before dividing keeps the precision for small totals: 1 of 3 gives 100000 /
        // 3 = 33333.
        r = v * 100'000 / t;
    } else if (t < (uint64_t(1) << 48)) {
        // The total is scaled down instead of the value up: 5,000,000,000 of 10,000,000,000 gives
        // 5,000,000,000 / 100,000 = 50000.
        r = v / (t / 100'000);
    } else {
        // Dividing the value by 10^5 and the total by 10^10 leaves the quotient at 100000 times
        // the share. The total is at least 2^48 here, so the divisor is at least 28147 and cannot
        // be zero.
        r = (v / 100'000) / (t / 10'000'000'000ull);
    }
    // A nonzero value whose share rounds down to nothing returns -1, which keeps it apart from a
    // true 0: 1 of 200000 computes to 0 and comes back as -1.
    return r == 0 ? -1 : int32_t(std::min<uint64_t>(r, INT32_MAX));
}

void teval_compute_ratios(teval_state& s) {
    for (int32_t i = 0; i < s.entry_count; ++i) {
        teval_entry& e = s.entries[size_t(i)];
        if (!e.in_use) continue;
        const int64_t t = s.total_time;
        e.internal_ratio = teval_ratio(e.call_time_sum - e.callee_time_sum, t);
        e.time_ratio = teval_ratio(e.time, t);
        e.own_ratio = teval_ratio(e.own_time, t);
        // Expansion 1 is the value for which tree_builder::place lists the children of an entry,
        // so each in-use entry starts unfolded.
        e.expansion = 1;
    }
}

// Gives a pointer into e.name, not a copy. With no recorded length the leading blanks are skipped;
// otherwise the last symbol_part_length characters count, so a 12 character name with length 5
// starts at offset 7. A length that covers the whole name or more yields the whole name.
const char* teval_symbol_part(const teval_entry& e) {
    const size_t n = std::strlen(e.name);
    if (e.symbol_part_length == 0) {
        const char* p = e.name;
        while (*p == ' ') ++p;
        return p;
    }
    return e.name + (n > e.symbol_part_length ? n - e.symbol_part_length : 0);
}

// Cuts the name after its last backslash or last double blank, whichever ends later. Trailing
// blanks have to go first, or the padding itself would be found as the double blank and leave an
// empty result. For "a\b  c" the backslash gives 2 and the blanks give 5, so "c" remains.
std::string teval_printed_name(const teval_entry& e) {
    std::string n(e.name);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    size_t from = 0;
    const size_t bs = n.rfind('\\');
    if (bs != std::string::npos) from = bs + 1;
    const size_t dbl = n.rfind("  ");
    if (dbl != std::string::npos && dbl + 2 > from) from = dbl + 2;
    return n.substr(from);
}

// Returns 0 for a match, as apply_pattern expects, and swaps the arguments because the matcher
// takes the pattern first.
int teval_name_matches(const char* name, const char* pattern) { return sym_match_wildcard(pattern, name); }

namespace {

// Compares without regard to case and stops at the first difference or the common end; a name that
// is a prefix of the other sorts first. The uint8_t casts keep characters above 127 from reaching
// toupper as negative values.
int fold_compare(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int x = std::toupper(uint8_t(*a)), y = std::toupper(uint8_t(*b));
        if (x != y || !x) return x - y;
    }
}

// < 0 when a sorts before b.
template <typename T>
int cmp(T a, T b) {
    // Comparing instead of subtracting matters for the 64-bit times, whose difference may not fit
    // the int result.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Address and class ascend, while time and call count have their arguments swapped and so descend.
// Most criteria fall back on this to settle ties.
int by_address(const teval_entry& a, const teval_entry& b) {
    if (int c = cmp(a.key_address, b.key_address)) return c;
    if (int c = cmp(a.key_class, b.key_class)) return c;
    if (int c = cmp(b.time, a.time)) return c;
    return cmp(b.call_count, a.call_count);
}

// Compares raw times and counts rather than the computed ratios, so entries whose ratios round to
// the same number still get a definite order. A criterion without a case sorts by slot number.
int compare_entries(const teval_state& s, int criterion, int32_t ia, int32_t ib) {
    const teval_entry& a = s.entries[size_t(ia)];
    const teval_entry& b = s.entries[size_t(ib)];
    switch (criterion) {
        case tsc_nesting:
            if (int c = cmp(a.task, b.task)) return c;
            if (int c = cmp(a.creation_seq, b.creation_seq)) return c;
            return by_address(a, b);
        case tsc_address:
            return by_address(a, b);
        case tsc_symbol:
            if (int c = fold_compare(teval_symbol_part(a), teval_symbol_part(b))) return c;
            if (int c = cmp(a.key_address, b.key_address)) return c;
            return cmp(a.key_class, b.key_class);
        case tsc_time_ratio:
        case tsc_ratio:
            if (int c = cmp(b.time, a.time)) return c;
            if (int c = cmp(b.call_count, a.call_count)) return c;
            return by_address(a, b);
        case tsc_internal_ratio:
            if (int c = cmp(b.call_time_sum - b.callee_time_sum, a.call_time_sum - a.callee_time_sum)) return c;
            if (int c = cmp(b.call_count, a.call_count)) return c;
            return by_address(a, b);
        case tsc_count:
            if (int c = cmp(b.call_count, a.call_count)) return c;
            if (int c = cmp(b.time, a.time)) return c;
            return by_address(a, b);
        case tsc_own_ratio:
            if (int c = cmp(b.own_time, a.own_time)) return c;
            if (int c = cmp(b.call_count, a.call_count)) return c;
            return by_address(a, b);
        default:
            return cmp(ia, ib);
    }
}

// Moves entries by the words of the pattern text: each word partitions the
// entries still in play into those that do not match (kept in front) and
// those that match (behind, and in play for the next word). A text that
// begins with "* " puts the matches in front instead; then each later word
// works on the matches of the word before.
void apply_pattern(teval_state& s, const std::string& text) {
    std::string body = text;
    bool front = false;
    if (body.size() >= 2 && body[0] == '*' && body[1] == ' ') {
        front = true;
        // Only the star goes; the blank after it is skipped by the word loop. A lone "*" or "*abc"
        // does not take this branch and is an ordinary pattern.
        body.erase(0, 1);
    }
    size_t from = 0, to = size_t(s.order_count);
    size_t p = 0;
    while (p < body.size()) {
        while (p < body.size() && uint8_t(body[p]) <= ' ') ++p;
        size_t q = p;
        while (q < body.size() && uint8_t(body[q]) > ' ') ++q;
        if (q == p) break;
        const std::string word = body.substr(p, q - p);
        p = q;
        auto matches = [&](int32_t slot) {
            return teval_name_matches(teval_symbol_part(s.entries[size_t(slot)]), word.c_str()) == 0;
        };
        // For slots a1 b1 a2 b2 and a first word matching a1 and a2, the default form gives b1 b2
        // a1 a2 and the next word works on the last two. The front form gives a1 a2 b1 b2 and goes
        // on with the first two. Stable partitioning keeps the SORT order inside both groups.
        auto first = s.order.begin() + std::ptrdiff_t(from), last = s.order.begin() + std::ptrdiff_t(to);
        if (front) {
            auto mid = std::stable_partition(first, last, matches);
            to = size_t(mid - s.order.begin());
        } else {
            auto mid = std::stable_partition(first, last, [&](int32_t e) { return !matches(e); });
            from = size_t(mid - s.order.begin());
        }
    }
}

// Walks the tree depth first, parents before children, and splits the slots into shown and hidden
// ones. It holds a reference to the state, whose entries must not be resized during the walk.
struct tree_builder {
    teval_state& s;
    std::vector<std::vector<int32_t>> children;  // by parent slot (sorted)
    std::vector<int32_t> out;
    std::vector<int32_t> hidden;

    // Takes the whole subtree, whatever the expansion of the entries inside it, since nothing
    // below a collapsed line can be shown.
    void hide(int32_t e) {
        hidden.push_back(e);
        for (int32_t c : children[size_t(e)]) hide(c);
    }
    void place(int32_t e) {
        out.push_back(e);
        teval_entry& x = s.entries[size_t(e)];
        if (children[size_t(e)].empty()) {
            // Expansion 2 marks an entry without children, so a leaf differs from an unfolded
            // branch, which keeps 1.
            x.expansion = 2;
            return;
        }
        for (int32_t c : children[size_t(e)]) {
            if (x.expansion == 1)
                place(c);
            else
                hide(c);
        }
    }
};

}  // namespace

int32_t teval_sort(teval_state& s) {
    const teval_globals& g = teval_settings();
    // A negative value in the state means no choice of its own, and the global setting applies.
    const int criterion = s.sort_criterion >= 0 ? s.sort_criterion : g.sort;
    const bool visible_first = s.sort_visible_first >= 0 ? s.sort_visible_first != 0 : g.sort_visible_first;
    auto begin = s.order.begin(), end = s.order.begin() + s.order_count;
    std::stable_sort(begin, end, [&](int32_t a, int32_t b) {
        if (visible_first) {
            const int va = s.entries[size_t(a)].in_view, vb = s.entries[size_t(b)].in_view;
            // Equal visibility falls through to the criterion, so that order holds within the
            // visible group and within the rest.
            if (va != vb) return va > vb;
        }
        return compare_entries(s, criterion, a, b) < 0;
    });
    // Tree mode is left out because the patterns would be undone by the regrouping under parents.
    if (!g.sort_pattern.empty() && s.mode != tem_tree) apply_pattern(s, g.sort_pattern);

    if (s.mode == tem_tree) {
        std::vector<int32_t> by_parent(begin, end);
        // The stable sort brings siblings together and keeps them in the criterion order
        // established above.
        std::stable_sort(by_parent.begin(), by_parent.end(), [&](int32_t a, int32_t b) {
            const int32_t pa = s.entries[size_t(a)].parent, pb = s.entries[size_t(b)].parent;
            return pa != pb ? pa < pb : false;
        });
        for (size_t i = 0; i < by_parent.size(); ++i) {
            teval_entry& e = s.entries[size_t(by_parent[i])];
            e.next_sibling = teval_none;
            if (i + 1 < by_parent.size()) {
                const teval_entry& n = s.entries[size_t(by_parent[i + 1])];
                // Siblings are linked only within one task, as entries that share a parent value
                // may belong to different tasks.
                if (n.parent == e.parent && n.task == e.task) e.next_sibling = by_parent[i + 1];
            }
        }
        tree_builder tb{s, std::vector<std::vector<int32_t>>(s.entries.size()), {}, {}};
        std::vector<int32_t> roots;
        for (int32_t e : by_parent) {
            const int32_t p = s.entries[size_t(e)].parent;
            // An entry whose parent is absent or no longer live becomes a root instead of
            // vanishing from the list.
            if (p >= 0 && teval_entry_live(s, p))
                tb.children[size_t(p)].push_back(e);
            else
                roots.push_back(e);
        }
        for (int32_t r : roots) tb.place(r);
        s.visible_count = int32_t(tb.out.size());
        // Hidden entries fill the array from the back.
        std::vector<int32_t> order = tb.out;
        order.resize(size_t(s.order_count), teval_none);
        size_t back = size_t(s.order_count);
        // With five slots, visible 4 0 2 and hidden 7 9, the result is 4 0 2 9 7. The bound keeps
        // hidden slots from overwriting visible ones.
        for (int32_t h : tb.hidden)
            if (back > tb.out.size()) order[--back] = h;
        std::copy(order.begin(), order.end(), s.order.begin());
    } else {
        s.visible_count = s.order_count;
    }
    // Entries that are not in the order keep position -1; slots left at teval_none are skipped
    // below.
    std::fill(s.display_position.begin(), s.display_position.end(), -1);
    for (int32_t i = 0; i < s.order_count; ++i) {
        const int32_t e = s.order[size_t(i)];
        if (e >= 0 && size_t(e) < s.display_position.size()) s.display_position[size_t(e)] = i;
    }
    return s.order_count;
}

}  // namespace ksx
