#include "symbols/source_reader.h"

#include <string>

#include "core/message.h"
#include "core/screen_state.h"
#include "files/file_layer.h"
#include "symbols/keyword_table.h"
#include "symbols/source_cache.h"
#include "symbols/source_search.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

constexpr int keyword_comment_category = 5;
constexpr int bracket_category = 4;

bool is_blank(uint8_t c) { return c == ' '; }

// The attribute of a keyword category: the screen's keyword colours for
// 1 to 4, the comment attribute for 5.
uint32_t category_attribute(int category) {
    if (category == keyword_comment_category) return source_attr_comment;
    return screen().attr_c[category & 3];
}

bool is_bracket(uint8_t c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}'; }

}  // namespace

int keyword_category(const symdb_state& st, const char* start, const char* end) {
    const int length = int(end - start);
    if (length <= 0) return -1;
    const keyword_entry* e = keyword_find(st, start, length);
    if (!e || e->value < 1 || e->value > keyword_comment_category) return -1;
    return e->value;
}

int source_tab_size(const symdb_state& st) { return st.source_cache.tab > 0 ? st.source_cache.tab : 8; }

int source_line_cells(const symdb_state& st, const std::string& line, uint32_t base, int tab,
                      std::vector<uint32_t>& cells) {
    cells.clear();
    if (tab <= 0) tab = 8;
    const uint32_t kept = (base & (source_attr_kept | source_attr_first_line | source_attr_last_line));
    const bool colour = st.settings.color_code;
    bool string_mode = false, comment_mode = false;
    int mark = slm_plain;
    auto put = [&](uint8_t c, uint32_t attribute) { cells.push_back(kept | attribute | c); };
    const size_t n = line.size();
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<uint8_t>(line[i]);
        switch (c) {
            case source_mark_string: string_mode = true; ++i; continue;
            case source_mark_string_end: string_mode = false; ++i; continue;
            case source_mark_comment: comment_mode = true; ++i; continue;
            case source_mark_comment_end: comment_mode = false; ++i; continue;
            default: break;
        }
        const uint32_t text = comment_mode ? source_attr_comment : source_attr_text;
        if (c == '\t') {
            const size_t to = (cells.size() / size_t(tab) + 1) * size_t(tab);
            while (cells.size() < to) put(' ', text);
            ++i;
            continue;
        }
        if (c < 32) {
            ++i;
            continue;
        }
        const bool keywords = colour && !string_mode && !comment_mode;
        if (keywords && is_identifier_char(char(c))) {
            size_t end = i;
            while (end < n && is_identifier_char(line[end])) ++end;
            const int category = keyword_category(st, line.data() + i, line.data() + end);
            const uint32_t attribute = category > 0 ? category_attribute(category) : source_attr_text;
            for (; i < end; ++i) put(static_cast<uint8_t>(line[i]), attribute);
            continue;
        }
        if (keywords && is_bracket(c)) put(c, category_attribute(bracket_category));
        else put(c, text);
        if (!is_blank(c)) mark = slm_marked;
        ++i;
    }
    return mark;
}

std::string source_line_plain(const std::string& line, int tab) {
    if (tab <= 0) tab = 8;
    std::string out;
    out.reserve(line.size());
    for (const char ch : line) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == '\t') {
            out.append(size_t(tab) - out.size() % size_t(tab), ' ');
        } else if (c >= 32) {
            out += ch;
        }
    }
    return out;
}

namespace {

// Copies the file into the cache when it is not there yet: its deferred
// lines first; a failed copy is shown once as a warning.
bool text_ready(symdb_state& st, symdb_source_file* f) {
    if (f->cache_state[0] != source_text_unread) return f->cache_state[0] >= 0;
    if (f->deferred && lines_load_deferred(st, f) < 0) return false;
    if (source_text_load(st, f, f->lines && f->line_count ? f->lines[0] : nullptr) >= 0) return true;
    f->cache_state[0] = source_text_busy;
    const std::string name = source_file_name(f);
    file_error_report(0, name.c_str());
    const file_error_record& e = file_last_error();
    const std::string text = std::string(e.text && *e.text ? e.text : "file not found") + ", file " + name;
    msg_show_warning(text.c_str());
    return false;
}

}  // namespace

bool source_view_line(symdb_state& st, symdb_source_file* f, int line, std::string& out) {
    out.clear();
    if (!f || line < 1 || !text_ready(st, f)) return false;
    return source_text_line(st, f, line, out);
}

int source_view_line_count(symdb_state& st, symdb_source_file* f) {
    if (!f || !text_ready(st, f)) return 0;
    return source_text_line_count(st, f);
}

}  // namespace ksx
