#include "symbols/source_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/message.h"
#include "core/screen_state.h"
#include "files/file_layer.h"
#include "symbols/keyword_table.h"
#include "symbols/source_cache.h"
#include "symbols/source_search.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

constexpr int keyword_comment_category = 5;
constexpr int bracket_category = 4;
// A column range without an end reaches this far.
constexpr int column_open_end = 4096;

bool is_blank(uint8_t c) { return c == ' '; }

// The attribute of a keyword category: the screen's keyword colours for
// 1 to 4, the comment attribute for 5.
uint32_t category_attribute(int category) {
    if (category == keyword_comment_category) return source_attr_comment;
    return screen().attr_c[category & 3];
}

bool is_bracket(uint8_t c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}'; }

}  // namespace

uint32_t source_attr_dimmed() { return screen().attr_b; }

int keyword_category(const symdb_state& st, const char* start, const char* end) {
    const int length = int(end - start);
    if (length <= 0) return -1;
    const keyword_entry* e = keyword_find(st, start, length);
    if (!e || e->value < 1 || e->value > keyword_comment_category) return -1;
    return e->value;
}

int source_tab_size(const symdb_state& st) { return st.source_cache.tab > 0 ? st.source_cache.tab : 8; }

int source_line_cells(const symdb_state& st, const std::string& line, uint32_t base, int tab,
                      std::vector<uint32_t>& cells, source_columns columns) {
    cells.clear();
    if (tab <= 0) tab = 8;
    const uint32_t kept = (base & (source_attr_kept | source_attr_first_line | source_attr_last_line));
    const uint32_t dimmed = source_attr_dimmed();
    const bool colour = st.settings.color_code;
    const int options = st.program_settings.line_options;
    bool string_mode = false, comment_mode = false;
    int mark = slm_plain;
    // The column of the next character (from 1).
    int column = 1;
    auto inside = [&](int c) { return c >= columns.lo && c <= columns.hi; };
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
            // Each blank a column, or the tab one column (none when the
            // line options say so).
            const size_t to = (cells.size() / size_t(tab) + 1) * size_t(tab);
            const bool each = (options & line_opt_tab_blank_columns) != 0;
            const int tab_column = column;
            while (cells.size() < to) {
                put(' ', inside(each ? column : tab_column) ? text : dimmed);
                if (each) ++column;
            }
            if (!each && !(options & line_opt_tab_no_column)) ++column;
            ++i;
            continue;
        }
        if (c < 32) {
            ++i;
            continue;
        }
        const bool keywords = colour && !string_mode && !comment_mode && inside(column);
        if (keywords && is_identifier_char(char(c))) {
            size_t end = i;
            while (end < n && is_identifier_char(line[end])) ++end;
            const int category = keyword_category(st, line.data() + i, line.data() + end);
            const uint32_t attribute = category > 0 ? category_attribute(category) : source_attr_text;
            for (; i < end; ++i, ++column) put(static_cast<uint8_t>(line[i]), inside(column) ? attribute : dimmed);
            continue;
        }
        if (!inside(column)) put(c, dimmed);
        else if (keywords && is_bracket(c)) put(c, category_attribute(bracket_category));
        else put(c, text);
        if (!is_blank(c)) mark = slm_marked;
        ++column;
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

// --- the record-oriented reader ----------------------------------------------------------

int source_record_first(const symdb_line* l) { return l->line; }
int source_record_last(const symdb_line* l) { return l->column < l->line ? l->line : l->column; }

int source_record_lines(const symdb_state& st, const symdb_line* l) {
    const int n = source_record_last(l) - source_record_first(l) + 1;
    const int cut = st.settings.cutline;
    return cut > 0 && n > cut ? cut : n;
}

int source_run_lines(const symdb_state& st, const symdb_line* l) {
    int n = 0;
    for (const symdb_line* k = l; k && k->start == l->start; k = k->next) n += source_record_lines(st, k);
    return n;
}

namespace {

// A position that reads as the end of the text.
constexpr int32_t position_at_end = -2;

// The cache position of line n of the reader's file: position_at_end past
// its copied lines.
int32_t position_of_line(const symdb_state& st, const symdb_source_file* f, int n) {
    auto it = st.source_cache.positions.find(f);
    if (it == st.source_cache.positions.end() || n < 1 || size_t(n) > it->second.size()) return position_at_end;
    return int32_t(it->second[size_t(n - 1)]);
}

bool has_text(const source_reader& r) { return r.position != -1; }

// The reader's position moved n lines on within the record.
void advance_position(const symdb_state& st, source_reader& r, int n) {
    if (!has_text(r) || n <= 0) return;
    r.position = position_of_line(st, r.file, r.line);
}

// The record's text made ready: its file's text copied into the cache.
// The position of its first line, -1 without text.
int32_t record_position(symdb_state& st, symdb_line* l) {
    symdb_source_file* f = l->file;
    if (!f || f->cache_state[0] == source_text_busy) return -1;
    if (!text_ready(st, f)) return -1;
    return l->cache_offset;
}

// Skips to the last `limit` lines of the current record when it has more
// (the "..." line takes the place of the first of them). The lines skipped.
int cut_record(const symdb_state& st, source_reader& r) {
    const int limit = st.settings.cutline;
    if (limit <= 0 || r.record_lines_left <= limit) return 0;
    const int skipped = r.record_lines_left - limit;
    r.line += skipped;
    r.record_lines_left = limit;
    advance_position(st, r, skipped);
    r.cut_pending = true;
    return skipped;
}

// Reads the line at the reader's position into out (markers kept): false
// without text, at the end of the file's text, or when the read fails (the
// failure is shown and the record's text is given up).
bool read_line_at(symdb_state& st, source_reader& r, std::string& out) {
    out.clear();
    if (r.position < 0) return false;
    file_handle* cache = st.source_cache.cache;
    if (!cache || cache == file_none) return false;
    auto give_up = [&] {
        file_show_error();
        if (r.record) r.record->cache_offset = -1;
        r.position = -1;
        return false;
    };
    if (file_seek(cache, r.position) != r.position) {
        file_show_seek_error(cache);
        if (r.record) r.record->cache_offset = -1;
        r.position = -1;
        return false;
    }
    std::vector<char> buffer(source_read_max + 2);
    const int got = file_read_line(cache, buffer.data(), source_read_max);
    if (got < 0) return give_up();
    if (got == 0) return false;
    out = buffer.data();
    return true;
}

// The columns of the line being read that the record's column range
// covers (line records that keep columns only).
source_columns columns_of(const symdb_state& st, const source_reader& r) {
    const symdb_line* l = r.record;
    if (!l || st.space.level < 1 || (l->column_start == -1 && l->column_end == -1)) return source_columns_all;
    const int lo = l->column_start == -1 ? 1 : uint16_t(l->column_start);
    const int hi = l->column_end == -1 ? column_open_end : uint16_t(l->column_end);
    if (st.program_settings.line_options & line_opt_forward) {
        // Forward ranges: the record begins on its first line.
        if (r.line == source_record_first(l)) return {lo, hi};
        return l->column_end == -1 ? source_columns_all : source_columns_none;
    }
    // Backward ranges: the record ends on its last line.
    if (r.line == source_record_last(l)) return {lo, hi};
    return l->column_start == -1 ? source_columns_all : source_columns_none;
}

// Counters after a line was delivered (or skipped): the next line's number
// while lines remain, else 0.
int line_done(const symdb_state& st, source_reader& r, int* out_line) {
    r.shown_line = r.line;
    ++r.line;
    --r.record_lines_left;
    if (r.record_lines_left == 0 && out_line) *out_line = r.line - 1;
    --r.lines_left;
    advance_position(st, r, 1);
    // No line follows the last record.
    if (r.record_lines_left <= 0 && r.record && !r.record->next) r.lines_left = 0;
    return r.lines_left > 0 ? r.line : 0;
}

// The reader set to a record (its lines, first line and text position).
void take_record(symdb_state& st, source_reader& r, symdb_line* l) {
    r.record = l;
    r.file = l->file;
    r.position = record_position(st, l);
    r.record_lines_left = source_record_last(l) - source_record_first(l) + 1;
    if (r.record_lines_left < 0) r.record_lines_left = 0;
    r.line = source_record_first(l);
    r.cut_pending = false;
    // The position follows the file's own table of line positions.
    if (r.position >= 0 && r.file) {
        const int32_t p = position_of_line(st, r.file, r.line);
        if (p != position_at_end && p != r.position) r.position = p;
    }
}

}  // namespace

int source_reader_open(symdb_state& st, source_reader& r, uint32_t offset, uint32_t access_class, int32_t position,
                       symdb_line** out, bool resume, int* count) {
    r = source_reader{};
    if (out) *out = nullptr;
    int n = count ? *count : 0;
    const int cut = st.settings.cutline;
    if (cut > 0 && (n == 0 || cut < n)) n = cut;
    symdb_line* record = nullptr;
    // Reading a file's deferred lines reorders the line table: the record
    // is looked up again afterwards.
    for (int round = 0; round < 4; ++round) {
        record = nullptr;
        if (resume && position >= 0) {
            if (uint32_t(position) < st.tables.lines.count) record = st.tables.lines.at<symdb_line>(uint32_t(position));
            n = record ? source_record_lines(st, record) : 0;
            if (record && record->start != offset) record = find_line_starting_at(st, offset, access_class);
        } else {
            record = find_line_starting_at(st, offset, access_class);
        }
        if (!record) return 0;
        bool changed = false;
        for (symdb_line* l = record; l && l->start == record->start; l = l->next) {
            if (!l->file || !l->file->deferred) continue;
            if (lines_load_deferred(st, l->file) < 0) {
                if (l == record) return 0;
                continue;
            }
            changed = true;
        }
        if (!changed) break;
    }
    // The texts of the records that start there.
    for (symdb_line* l = record->next; l && l->start == record->start; l = l->next)
        if (l->file) record_position(st, l);
    if (n == 0) n = source_record_lines(st, record);
    take_record(st, r, record);
    r.lines_requested = r.lines_left = n;
    r.first_line_pending = true;
    if (out) *out = record;
    const int skipped = cut_record(st, r);
    if (count) *count = skipped ? skipped : n;
    return r.line;
}

int source_reader_next_record(symdb_state& st, source_reader& r) {
    symdb_line* next = r.record ? r.record->next : nullptr;
    if (!next) {
        r.record_lines_left = 0;
        r.lines_left = 0;
        return 0;
    }
    take_record(st, r, next);
    cut_record(st, r);
    return r.line;
}

int read_source_line(symdb_state& st, source_reader& r, int* out_line, int flags, uint32_t attribute,
                     std::vector<uint32_t>& cells) {
    cells.clear();
    r.line_mark = slm_plain;
    r.no_text = false;
    if (out_line) *out_line = 0;
    if (r.lines_left <= 0) return 0;
    if (r.record_lines_left <= 0 && !source_reader_next_record(st, r)) return 0;
    std::string text;
    const bool read = read_line_at(st, r, text);
    if (r.cut_pending) {
        // The line read gives way to "...".
        const uint32_t a = source_attr_dimmed() | source_attr_first_line;
        for (int i = 0; i < 3; ++i) cells.push_back(a | '.');
        r.cut_pending = false;
        r.first_line_pending = false;
        r.line_mark = slm_cut;
        return line_done(st, r, out_line);
    }
    if (!read) {
        // Without text the caller fills the line with source_no_text_char.
        r.no_text = true;
        r.first_line_pending = false;
        return line_done(st, r, out_line);
    }
    uint32_t base = attribute & source_attr_kept;
    if ((flags & srf_mark_first) && r.first_line_pending) base |= source_attr_first_line;
    if ((flags & srf_mark_last) && r.lines_left == 1) base |= source_attr_last_line;
    r.first_line_pending = false;
    r.line_mark = source_line_cells(st, text, base, source_tab_size(st), cells, columns_of(st, r));
    return line_done(st, r, out_line);
}

int read_source_line_text(symdb_state& st, source_reader& r, int wanted, char* buffer, size_t length) {
    if (length) buffer[0] = 0;
    if (r.lines_left <= 0) return 0;
    if (r.record_lines_left <= 0 && !source_reader_next_record(st, r)) return 0;
    if (wanted > r.line) {
        const int skip = wanted - r.line;
        if (skip >= r.record_lines_left) return 0;
        r.line += skip;
        r.record_lines_left -= skip;
        r.lines_left -= skip;
        advance_position(st, r, skip);
        r.cut_pending = false;
        if (r.lines_left <= 0) return 0;
    }
    std::string text;
    if (read_line_at(st, r, text) && length > source_text_reserve) {
        const std::string plain = source_line_plain(text, source_tab_size(st));
        const size_t n = std::min(plain.size(), length - source_text_reserve);
        std::memcpy(buffer, plain.data(), n);
        buffer[n] = 0;
    }
    r.cut_pending = false;
    r.first_line_pending = false;
    return line_done(st, r, nullptr);
}

int source_reader_skip(symdb_state& st, source_reader& r, int n) {
    if (n > 0) {
        while (r.lines_left > 0 && n > r.record_lines_left) {
            n -= r.record_lines_left;
            r.lines_left -= r.record_lines_left;
            r.record_lines_left = 0;
            if (r.lines_left <= 0 || !source_reader_next_record(st, r)) {
                r.lines_left = 0;
                return 0;
            }
        }
        if (r.lines_left > 0 && n > 0) {
            r.line += n;
            r.record_lines_left -= n;
            r.lines_left -= n;
            advance_position(st, r, n);
            r.cut_pending = false;
        }
    }
    return r.lines_left > 0 ? r.line : 0;
}

// --- line stepping ---------------------------------------------------------------------

namespace {

// The place of a record in its file's table: a halving search on the
// first line, then forward to the record itself; -1 when it is not there.
int32_t place_in_file(const symdb_source_file* f, const symdb_line* l) {
    uint32_t lo = 0, hi = f->line_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (source_record_first(f->lines[mid]) < source_record_first(l)) lo = mid + 1;
        else hi = mid;
    }
    for (uint32_t i = lo; i < f->line_count; ++i)
        if (f->lines[i] == l) return int32_t(i);
    for (uint32_t i = 0; i < lo; ++i)
        if (f->lines[i] == l) return int32_t(i);
    return -1;
}

// The place of a record in the line table, -1 when it is not there.
int32_t place_in_table(const symdb_state& st, const symdb_line* l) {
    const symtab_table& t = st.tables.lines;
    if (!symdb_spaces_kept(st)) {
        // Ordered by start: the records of its start.
        uint32_t lo = 0, hi = t.count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (t.at<symdb_line>(mid)->start < l->start) lo = mid + 1;
            else hi = mid;
        }
        for (uint32_t i = lo; i < t.count && t.at<symdb_line>(i)->start == l->start; ++i)
            if (t.at<symdb_line>(i) == l) return int32_t(i);
    }
    for (uint32_t i = 0; i < t.count; ++i)
        if (t.at<symdb_line>(i) == l) return int32_t(i);
    return -1;
}

// A sequence of records to step through: the file's own table, or the
// line table's records of the file.
struct step_sequence {
    const symdb_state& st;
    const symdb_source_file* file;
    bool own_table;
    int32_t count() const { return own_table ? int32_t(file->line_count) : int32_t(st.tables.lines.count); }
    const symdb_line* at(int32_t i) const {
        return own_table ? file->lines[i] : st.tables.lines.at<symdb_line>(uint32_t(i));
    }
    // In address order other files' records are passed over.
    bool belongs(int32_t i) const { return own_table || at(i)->file == file; }
    int32_t next(int32_t i) const {
        for (++i; i < count(); ++i)
            if (belongs(i)) return i;
        return -1;
    }
    int32_t previous(int32_t i) const {
        for (--i; i >= 0; --i)
            if (belongs(i)) return i;
        return -1;
    }
};

}  // namespace

int step_source_lines(symdb_state& st, const symdb_line* from, int32_t position, int32_t count, bool file_order,
                      const symdb_line** out, int32_t* out_position) {
    if (out) *out = from;
    if (out_position) *out_position = -1;
    if (!from || !from->file) return 0;
    symdb_source_file* f = from->file;
    if (file_order && f->deferred) lines_load_deferred(st, f);
    const bool own_table = file_order && f->lines && f->line_count;
    const step_sequence seq{st, f, own_table};
    int32_t i = -1;
    if (own_table) {
        i = position >= 0 && uint32_t(position) < f->line_count && f->lines[position] == from ? position
                                                                                                : place_in_file(f, from);
    } else {
        i = place_in_table(st, from);
    }
    if (i < 0) return 0;
    auto lines = [&](int32_t k) { return source_record_lines(st, seq.at(k)); };
    int64_t c = count;
    int answer = 1;
    if (count == source_step_first) {
        for (int32_t k = seq.previous(i); k >= 0; k = seq.previous(k)) i = k;
        c = 0;
    } else if (count == source_step_last) {
        for (int32_t k = seq.next(i); k >= 0; k = seq.next(k)) i = k;
        c = lines(i) - 1;
    } else if (c < 0) {
        while (c < 0) {
            const int32_t k = seq.previous(i);
            if (k < 0) {
                answer = 0;
                break;
            }
            i = k;
            c += lines(i);
        }
    } else {
        while (c >= lines(i)) {
            const int32_t k = seq.next(i);
            if (k < 0) {
                answer = 0;
                break;
            }
            c -= lines(i);
            i = k;
        }
    }
    if (!own_table && answer) {
        // The first of the records that start where the one reached starts.
        for (int32_t k = seq.previous(i); k >= 0 && seq.at(k)->start == seq.at(i)->start; k = seq.previous(k)) {
            i = k;
            c += lines(i);
        }
    }
    if (out) *out = seq.at(i);
    if (out_position) *out_position = own_table ? i : -1;
    return answer ? int(c) + 1 : 0;
}

int step_lines_from(symdb_state& st, source_line_position& at, bool file_order) {
    if (!at.record) return 0;
    const symdb_line* reached = nullptr;
    int32_t place = -1;
    const int answer = step_source_lines(st, at.record, at.position, source_record_lines(st, at.record), file_order,
                                         &reached, &place);
    at.record = reached;
    at.position = place;
    return answer;
}

int address_of_adjacent_line(symdb_state& st, uint32_t& offset, uint32_t access_class, int direction) {
    const symdb_line* l = find_line_at_address(st, offset, access_class);
    if (!l) return 0;
    const int32_t count = direction == 0 ? source_record_lines(st, l) : -1;
    const symdb_line* reached = nullptr;
    if (!step_source_lines(st, l, -1, count, true, &reached, nullptr) || !reached) return 0;
    offset = reached->start;
    return 1;
}

}  // namespace ksx
