/*
 * Turns a query into weighted terms, scans the page members for them and leaves a ranked hit list
 * in the shared search state. Each page is handled on its own: exclusions first, then one scan per
 * term, then a merge of that page's hits. Sorting follows once, after the last page. Excerpts are
 * made later from a stored hit together with the state's last text and case setting, so changing
 * either of these after a run changes what gets marked.
 */
#include "help/help_search.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "cli/args.h"
#include "core/input_queue.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "help/help_db.h"

namespace ksx {

namespace {

help_search_state g_help_search;

// ASCII letters only: bytes above 127 count as word boundaries in the scoring and as separators in
// the splitting.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

// Folds byte for byte and keeps the length, so a position found in the folded copy is valid in the
// original text too.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> split(std::string_view s, bool (*keep)(char)) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && !keep(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && keep(s[j])) ++j;
        // Trailing separators leave an empty run at the end, which is not stored.
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool not_blank(char c) { return c != ' ' && c != '\t'; }

// Every occurrence of the needle in the haystack (both already in the case
// the search compares).
size_t find_from(std::string_view hay, std::string_view needle, size_t from) {
    // An empty needle finds nothing, which keeps the callers' search loops from matching at every
    // position.
    if (needle.empty() || from > hay.size()) return std::string_view::npos;
    const auto it = std::search(hay.begin() + std::ptrdiff_t(from), hay.end(),
                                std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return it == hay.end() ? std::string_view::npos : size_t(it - hay.begin());
}

uint32_t line_attribute(char type) {
    switch (type) {
    case 'C': return help_hit_command;
    case 'H': return help_hit_heading;
    case 'E': return help_hit_example;
    case 'T': return help_hit_title;
    default: return 0;
    }
}

}  // namespace

help_search_state& help_search() { return g_help_search; }
void help_search_reset() { g_help_search = help_search_state{}; }

help_search_query help_search_parse(std::string_view text) {
    help_search_query q;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // A quote opens a phrase only at the start of an item; inside a word, as in "don't", it is
        // an ordinary character. Without a closing quote of the same kind the phrase runs to the
        // end of the text.
        if (c == '"' || c == '\'') {
            size_t j = text.find(c, i + 1);
            if (j == std::string_view::npos) j = text.size();
            std::string_view p = text.substr(i + 1, j - i - 1);
            while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
            while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
            if (!p.empty() && q.phrases.size() < size_t(help_query_max))
                q.phrases.emplace_back(p.substr(0, help_term_max));
            i = j + 1;
            continue;
        }
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        std::string_view w = text.substr(i, j - i);
        if (w[0] == '-') {
            // A '-' at the start of a word excludes the rest of the word; a
            // lone '-' is ignored.
            if (w.size() > 1 && q.exclusions.size() < size_t(help_query_max))
                q.exclusions.emplace_back(w.substr(1, help_term_max));
        } else if (q.words.size() < size_t(help_query_max)) {
            q.words.emplace_back(w.substr(0, help_term_max));
            q.plain += (q.plain.empty() ? "" : " ") + std::string(w);
        }
        i = j;
    }
    const size_t n = q.words.size() + q.phrases.size();
    if (n == 0) return q;
    // Words and phrases share the total evenly: two of them get 1024 each, three get 682. A query
    // with exclusions only has returned already, so there is no division by zero.
    const int weight = help_weight_total / int(n);
    // Parts share the weight of their whole. The single word "data.size" gets 2048, and its parts
    // "data" and "size" get 1024 each. A lone part is not added. Parts are cut to the maximum
    // before the division, so the shares match the parts kept.
    auto add = [&](const std::string& t, std::vector<std::string> parts) {
        q.terms.push_back({t, weight});
        if (parts.size() > size_t(help_query_max)) parts.resize(help_query_max);
        if (parts.size() > 1)
            for (const std::string& p : parts) q.terms.push_back({p, weight / int(parts.size())});
    };
    for (const std::string& p : q.phrases) add(p, split(p, not_blank));
    for (const std::string& w : q.words) add(w, split(w, is_alnum));
    return q;
}

int help_search_page_term(std::string_view page, const help_search_term& term, int member, bool case_sensitive,
                          std::vector<help_search_hit>& hits) {
    if (term.text.empty()) return 0;
    // Only the comparison uses the folded copy; line ends, excerpt and location are taken from the
    // original page.
    const std::string folded_page = case_sensitive ? std::string() : lower(page);
    const std::string_view hay = case_sensitive ? page : std::string_view(folded_page);
    const std::string needle = case_sensitive ? term.text : lower(term.text);
    const size_t len = needle.size();
    int added = 0;
    size_t f = find_from(hay, needle, 0);
    while (f != std::string_view::npos) {
        const size_t nl = page.rfind('\n', f);
        const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        size_t end = page.find('\n', f);
        if (end == std::string_view::npos) end = page.size();
        std::string_view line = page.substr(start, std::min<size_t>(end - start, 255));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Shorter lines have no text at column 12; the test also keeps the reads of column 10 and
        // of the text inside the line.
        if (line.size() >= 13) {
            const size_t sp = line.find(' ');
            const std::string location(line.substr(0, std::min<size_t>(std::min(sp, line.size()), 10)));
            std::string excerpt;
            const size_t into = f - start;
            // A hit far into a long line would fall outside an excerpt taken from the line's
            // start. For a term of 5 characters this applies beyond offset 235: the excerpt then
            // starts 127 characters before the hit, but never before the line. The f >= 127 test
            // prevents an unsigned underflow.
            if (into > (len < 240 ? 240 - len : 0)) {
                const size_t from = std::max(start, f >= 127 ? f - 127 : size_t(0));
                excerpt = std::string(page.substr(from, std::min<size_t>(end - from, 254)));
            } else {
                excerpt = std::string(line.substr(12, 254));
            }
            if (!excerpt.empty() && excerpt.back() == '\r') excerpt.pop_back();
            // Only letters count as neighbours, so "add" in "add2" is still a whole word.
            const bool before = f > 0 && is_letter(page[f - 1]);
            const bool after = f + len < page.size() && is_letter(page[f + len]);
            int64_t score = -1;
            // A whole word scores the full weight. Inside a longer word, terms of four or more
            // characters score half and shorter ones nothing: "addr" in "address" counts, "add"
            // does not.
            if (!before && !after) score = term.weight;
            else if (len > 3) score = term.weight / 2;
            if (score >= 0) {
                const char type = line[10];
                // Command and heading lines add a quarter of the weight: with weight 1024 a whole
                // word there scores 1280, a partial one 768.
                if (type == 'C' || type == 'H') score += term.weight / 4;
                help_search_hit h;
                h.member = member;
                h.term = lower(term.text);
                h.excerpt = std::move(excerpt);
                h.location = location;
                h.score = score;
                h.position = int64_t(f);
                h.attribute = line_attribute(type);
                hits.push_back(std::move(h));
                ++added;
            }
        }
        // At most one hit per line: go on behind the line's end.
        if (end >= page.size()) break;
        f = find_from(hay, needle, end + 1);
    }
    return added;
}

// Touches only the hits from `first` on, so those of earlier pages stay as they are. The hits are
// moved out, sorted by position, thinned, rescored and appended again.
void help_search_page_merge(std::vector<help_search_hit>& hits, size_t first) {
    if (first >= hits.size()) return;
    std::vector<help_search_hit> page(std::make_move_iterator(hits.begin() + std::ptrdiff_t(first)),
                                      std::make_move_iterator(hits.end()));
    hits.resize(first);
    std::stable_sort(page.begin(), page.end(), [](const help_search_hit& a, const help_search_hit& b) {
        if (a.position != b.position) return a.position < b.position;
        // At the same position the longer term comes first, so a phrase wins over its own first
        // word.
        return a.term.size() > b.term.size();
    });
    std::vector<help_search_hit> kept;
    for (help_search_hit& h : page) {
        // Drops a hit that starts inside the last kept one or directly behind it. "data type" at
        // 100 is 9 long, so "type" at 105 goes, and the next hit kept starts at 110 or later.
        if (!kept.empty() && h.position <= kept.back().position + int64_t(kept.back().term.size())) continue;
        kept.push_back(std::move(h));
    }
    // The nearer the other term, the larger the share of its score: at distance 200 a neighbour
    // with 1024 adds 800 * 1024 / 1000 = 819. Equal terms add nothing, so repeating one word does
    // not raise the rank.
    auto gain = [](help_search_hit& h, const help_search_hit& n) {
        const int64_t d = h.position > n.position ? h.position - n.position : n.position - h.position;
        if (d < 1000 && h.term != n.term) h.score += (1000 - d) * n.score / 1000;
    };
    const size_t n = kept.size();
    // Runs from left to right, so a left neighbour passes on a score that already includes its own
    // gain, while a right one still has its plain score. Inner hits use only the nearer neighbour,
    // on a tie the right one; a single hit is left alone.
    for (size_t i = 0; n > 1 && i < n; ++i) {
        if (i == 0) {
            gain(kept[0], kept[1]);
        } else if (i == n - 1) {
            gain(kept[i], kept[i - 1]);
        } else {
            const int64_t dp = kept[i].position - kept[i - 1].position;
            const int64_t dn = kept[i + 1].position - kept[i].position;
            gain(kept[i], dp < dn ? kept[i - 1] : kept[i + 1]);
        }
    }
    for (help_search_hit& h : kept) hits.push_back(std::move(h));
}

void help_search_page(std::string_view page, const help_search_query& q, int member, bool case_sensitive,
                      std::vector<help_search_hit>& hits) {
    const std::string folded = case_sensitive ? std::string() : lower(page);
    const std::string_view hay = case_sensitive ? page : std::string_view(folded);
    // An exclusion matches anywhere, also inside a longer word, and one match drops the whole
    // page.
    for (const std::string& x : q.exclusions)
        if (find_from(hay, case_sensitive ? x : lower(x), 0) != std::string_view::npos) return;
    const size_t first = hits.size();
    for (const help_search_term& t : q.terms) help_search_page_term(page, t, member, case_sensitive, hits);
    if (hits.size() > first) help_search_page_merge(hits, first);
}

void help_search_sort(std::vector<help_search_hit>& hits) {
    // The sort is stable, so hits equal in score and member keep the page order the merge gave
    // them.
    std::stable_sort(hits.begin(), hits.end(), [](const help_search_hit& a, const help_search_hit& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.member < b.member;
    });
}

// Old hits are cleared before any test, so a search that returns 0 also leaves an empty list.
int help_search_run(const std::string& text) {
    help_search_state& s = g_help_search;
    help_db_state& db = help_db();
    s.hits.clear();
    s.searched = true;
    if (db.state != help_state_lists || text.empty()) return 0;
    s.last_text = text;
    s.status = "Searching for \"" + text + "\" in all help files";
    const help_search_query q = help_search_parse(text);
    if (q.words.empty() && q.phrases.empty()) {
        s.status = "No search result for \"" + q.plain + "\" ";
        db.redraw = true;
        return 0;
    }
    help_io io;
    if (!io.open()) {
        file_error_report(FILE_ABORT_ALL, help_db_name);
        return 0;
    }
    progress_show(0, "Searching...");
    bool interrupted = false;
    std::string page;
    for (size_t m = 0; m < db.members.size(); ++m) {
        const help_member& mem = db.members[m];
        // Members without a name, with a name starting with '_', or without a valid offset and
        // size are not searched.
        if (mem.name.empty() || mem.name[0] == '_' || mem.offset < 0 || mem.size <= 0) continue;
        // A break ends the scan but keeps the hits so far. They stay unsorted, in member order,
        // and the result is still 1.
        if (check_user_break()) {
            print_interrupted();
            interrupted = true;
            break;
        }
        // A page that cannot be read is passed over and the search goes on.
        if (!io.read(mem.offset, size_t(mem.size), page)) continue;
        help_search_page(page, q, int(m), s.case_sensitive, s.hits);
    }
    progress_show(0, nullptr);
    if (!interrupted) help_search_sort(s.hits);
    s.status = s.hits.empty() ? "No search result for \"" + q.plain + "\" " : " ";
    db.redraw = true;
    return 1;
}

// Marks come from the letter runs of the whole search text, not from the hit's own term, so "r0"
// marks every "r". A text without letters falls back to the hit's term.
std::string help_search_excerpt(const help_search_hit& hit, std::vector<bool>& marks) {
    const help_search_state& s = g_help_search;
    std::vector<std::string> words = split(s.last_text, is_letter);
    if (words.size() > size_t(help_query_max)) words.resize(help_query_max);
    if (words.empty()) words.push_back(hit.term);
    const std::string hay = s.case_sensitive ? hit.excerpt : lower(hit.excerpt);
    std::vector<bool> m(hit.excerpt.size(), false);
    size_t first_mark = std::string::npos;
    for (const std::string& w0 : words) {
        const std::string w = s.case_sensitive ? w0 : lower(w0);
        // Going on at the next character marks overlapping occurrences too: "aa" in "aaa" marks
        // all three.
        for (size_t at = find_from(hay, w, 0); at != std::string::npos; at = find_from(hay, w, at + 1)) {
            for (size_t k = at; k < at + w.size() && k < m.size(); ++k) m[k] = true;
            first_mark = std::min(first_mark, at);
        }
    }
    size_t start = 0;
    // Drops a long lead-in but keeps about 40 characters before the first mark, cutting behind a
    // blank or full stop where there is one. With the first mark at 100 the limit is 60; a last
    // blank at 57 gives start 58, none gives 60.
    if (first_mark != std::string::npos && first_mark > 40) {
        const size_t limit = first_mark - 40;
        size_t cut = std::string::npos;
        for (size_t k = 0; k <= limit; ++k)
            if (hit.excerpt[k] == '.' || hit.excerpt[k] == ' ') cut = k;
        start = cut == std::string::npos ? limit : cut + 1;
    }
    while (start < hit.excerpt.size() && !is_letter(hit.excerpt[start])) ++start;
    // Marks and text are cut at the same start, so they stay equal in length and match index by
    // index.
    marks.assign(m.begin() + std::ptrdiff_t(start), m.end());
    return hit.excerpt.substr(start);
}

}  // namespace ksx
