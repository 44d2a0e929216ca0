/*
 * Copies source files into one temporary cache file, with marks around comments and strings, and
 * serves and searches their lines from there. source_text_load reads a file, or a text that
 * source_archive_store put into the archive, passes each line through source_line_colour and notes
 * its byte position in the cache. The positions, kept per source file, let source_text_line seek
 * straight to a line, and the line records get them as offsets. Loading happens on demand or
 * through source_load_all and source_text_load_next. The search functions strip the marks again
 * before they compare.
 */
#include "symbols/source_cache.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/message.h"
#include "files/file_layer.h"
#include "symbols/source_search.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

constexpr uint32_t cache_flags = FILE_TEMP | FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE;

bool starts_with(const std::string& s, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return s.compare(at, n, text) == 0;
}

// The word must be followed by one of the given characters, so "format(" is not taken for "for",
// and a word at the very end of the line does not count.
bool word_at(const std::string& s, size_t at, const char* word, const char* followers) {
    const size_t n = std::strlen(word);
    if (s.compare(at, n, word) != 0) return false;
    if (at + n >= s.size()) return false;
    return std::strchr(followers, s[at + n]) != nullptr;
}

// Climbs the parent chain to the nearest enclosing module of either kind, or gives null when there
// is none.
const symdb_header* module_scope(const symdb_source_file* f) {
    for (const symdb_header* h = f->parent; h; h = h->parent)
        if (h->kind == symk_module || h->kind == symk_inc_module) return h;
    return nullptr;
}

// --- re-indentation -----------------------------------------------------------------

// The indent of a line whose blanks were dropped: the running indent with
// the pending extra indent and the brace and label corrections.
int line_indent(source_colour& c, const std::string& code) {
    // The running indent can leave the valid range on unbalanced braces, so it is clamped before
    // use and the result again at the end.
    int indent = std::clamp(c.indent, 0, source_indent_max);
    // An opening brace lines up with the statement it belongs to, so the pending indent is not
    // added to it.
    const bool opens = !code.empty() && code[0] == '{';
    if (c.pending && !opens) indent += c.tab;
    if (!code.empty() && code[0] == '}') indent -= c.tab;
    // Measures a leading identifier to recognise labels: "done:" moves one tab left, while
    // "std::sort" does not because a second colon follows.
    size_t w = 0;
    while (w < code.size() && (std::isalnum(static_cast<unsigned char>(code[w])) || code[w] == '_')) ++w;
    if (word_at(code, 0, "case", " ") || (w > 0 && w < code.size() && code[w] == ':' &&
                                           (w + 1 >= code.size() || code[w + 1] != ':')))
        indent -= c.tab;
    // The extra indent holds for one line. A heading such as "if (" asks for it again for the next
    // line, and indent_code_char withdraws it if the statement ends or a brace opens on the same
    // line.
    c.pending = false;
    if (word_at(code, 0, "do", " {") || word_at(code, 0, "else", " {") || word_at(code, 0, "for", " (") ||
        word_at(code, 0, "if", " (") || word_at(code, 0, "while", " ("))
        c.pending = true;
    return std::clamp(indent, 0, source_indent_max);
}

void indent_code_char(source_colour& c, char ch) {
    switch (ch) {
        case '(': ++c.depth; break;
        case ')': if (c.depth > 0) --c.depth; break;
        // Semicolons inside parentheses do not end the statement, so "for (i = 0; i < n; ++i)"
        // keeps its pending indent for the line below.
        case ';': if (c.depth == 0) c.pending = false; break;
        case '{': c.pending = false; c.indent += c.tab; break;
        case '}': c.pending = false; c.indent -= c.tab; break;
        default: break;
    }
}

}  // namespace

// The order of the tests decides when several bits are set: 0x24 has no C bit and matches both
// 0x20 and 0x0c, so it gives srcl_ada.
source_language source_language_of(uint32_t word) {
    const uint32_t bits = word & 0x7af;
    if (bits & 0xd3) return srcl_c;
    if (bits & 0x20) return srcl_ada;
    if (bits & 0x0c) return srcl_pascal;
    if (bits & 0x100) return srcl_bang;
    if (bits & 0x400) return srcl_c_plain;
    if (bits & 0x200) return srcl_script;
    return srcl_none;
}

// Opens the cache file on first use and returns the same handle afterwards. A failed open is not
// remembered, so the next call tries again.
file_handle* source_cache_open(symdb_state& st) {
    source_cache_state& s = st.source_cache;
    if (s.cache && s.cache != file_none) return s.cache;
    file_handle* h = file_open_temp(nullptr, cache_flags);
    if (h == file_none) return nullptr;
    s.cache = h;
    return h;
}

namespace {

// The cache file closed and every copied text forgotten.
void close_cache_file(source_cache_state& s) {
    // The positions are offsets into this file and mean nothing once it is gone, so both go
    // together.
    if (s.cache && s.cache != file_none && file_is_open(s.cache)) file_close(s.cache);
    s.cache = nullptr;
    s.positions.clear();
    ++s.changes;
}

}  // namespace

void source_cache_close(symdb_state& st) {
    source_cache_state& s = st.source_cache;
    close_cache_file(s);
    if (s.archive && s.archive != file_none && file_is_open(s.archive)) file_close(s.archive);
    s.archive = nullptr;
}

bool source_archive_store(symdb_state& st, symdb_source_file* f, const std::vector<std::string>& lines) {
    source_cache_state& s = st.source_cache;
    if (!s.archive) {
        file_handle* h = file_open_temp(nullptr, cache_flags);
        if (h == file_none) return false;
        s.archive = h;
    }
    // Texts are appended one after another, so the size before the write is the place where this
    // one starts.
    const int32_t at = int32_t(file_get_size(s.archive));
    if (file_seek(s.archive, at) != at) return false;
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    if (!text.empty() && file_write(s.archive, text.data(), text.size()) < 0) return false;
    // The start and the length let source_text_load find the text again. The unread state makes
    // the next request load it, and erasing the positions drops the lines of an earlier copy.
    f->cache_state[0] = source_text_unread;
    f->cache_state[1] = at;
    f->state_words[source_word_archive_length] = int32_t(text.size());
    s.positions.erase(f);
    return true;
}

void source_text_prepare_colour(symdb_state& st, const symdb_source_file* f, source_colour& c) {
    c = source_colour{};
    c.tab = st.source_cache.tab > 0 ? st.source_cache.tab : 8;
    if (!st.settings.color_code) return;
    const symdb_header* scope = module_scope(f);
    if (!scope) return;
    const auto* m = static_cast<const symdb_module*>(scope);
    // The module's file index is checked against the table before it is used. On a return here the
    // language keeps its default value.
    if (m->loaded_file >= st.files.count || !st.files.entries) return;
    c.language = source_language_of(st.files.entries[m->loaded_file].language);
    c.beautify = st.settings.beautify && c.language == srcl_c;
}

// Scans one line as a small state machine whose state in c carries over to the next, so lines of a
// file have to be passed in order with the same c. Marks are inserted before an opener and after a
// closer.
size_t source_line_colour(source_colour& c, const std::string& in, std::string& out) {
    out.clear();
    if (c.language == srcl_none) {
        out = in.substr(0, source_line_max + 1);
        return out.size();
    }
    size_t i = 0;
    // A line that starts inside a block comment or a string says so first.
    if (c.state & srcc_block) out += char(source_mark_comment);
    else if (c.state & srcc_string) out += char(source_mark_string);
    // Leading blanks are replaced by the computed indent in code alone, because inside a block
    // comment or a string they are part of the text.
    if (c.beautify && !(c.state & (srcc_block | srcc_string))) {
        while (i < in.size() && (in[i] == ' ' || in[i] == '\t')) ++i;
        const std::string code = in.substr(i);
        if (!code.empty()) out.append(size_t(line_indent(c, code)), ' ');
    }
    const bool c_like = c.language == srcl_c || c.language == srcl_c_plain;
    // A preprocessor line is a comment in the C family.
    if (c_like && !(c.state & (srcc_block | srcc_string))) {
        // The line returns before the scan, so quotes and comment openers in it leave the state
        // unchanged.
        size_t k = i;
        while (k < in.size() && (in[k] == ' ' || in[k] == '\t')) ++k;
        if (k < in.size() && in[k] == '#') {
            out.append(in, i, k - i);
            out += char(source_mark_comment);
            out.append(in, k, std::string::npos);
            return out.size();
        }
    }
    const char quote = c.language == srcl_bang ? '\'' : '"';
    auto close_comment = [&](size_t at, const char* closing) {
        const size_t n = std::strlen(closing);
        out.append(in, at, n);
        out += char(source_mark_comment_end);
        c.state &= ~(srcc_block | srcc_second);
        return at + n;
    };
    while (i < in.size()) {
        const char ch = in[i];
        // A backslash and the character after it are copied as a pair, in every state, so that an
        // escaped quote does not close a string.
        if (ch == '\\' && i + 1 < in.size()) {
            out.append(in, i, 2);
            i += 2;
            continue;
        }
        if (c.state & srcc_line) {
            out += ch;
            ++i;
            continue;
        }
        if (c.state & srcc_block) {
            // srcc_second remembers which opener began the comment: one begun with "{" ends at
            // "}", one begun with "(*" ends at "*)", and the other closer is plain text.
            if (c.language == srcl_pascal) {
                if ((c.state & srcc_second) && ch == '}') { i = close_comment(i, "}"); continue; }
                if (!(c.state & srcc_second) && starts_with(in, i, "*)")) { i = close_comment(i, "*)"); continue; }
            } else if (starts_with(in, i, "*/")) {
                i = close_comment(i, "*/");
                continue;
            }
            out += ch;
            ++i;
            continue;
        }
        if (c.state & srcc_string) {
            out += ch;
            ++i;
            if (ch == quote) {
                out += char(source_mark_string_end);
                c.state &= ~srcc_string;
            }
            continue;
        }
        // Outside comments and strings.
        bool line_comment = false, block = false, second = false;
        size_t open_len = 0;
        switch (c.language) {
            case srcl_c:
            case srcl_c_plain:
                if (starts_with(in, i, "/*")) block = true, open_len = 2;
                else if (starts_with(in, i, "//")) line_comment = true;
                break;
            case srcl_ada: line_comment = starts_with(in, i, "--"); break;
            case srcl_pascal:
                if (starts_with(in, i, "(*")) block = true, open_len = 2;
                else if (ch == '{') block = second = true, open_len = 1;
                break;
            case srcl_bang:
                if (ch == '!' || ch == '#') line_comment = true;
                else if (starts_with(in, i, "/*")) block = true, open_len = 2;
                break;
            case srcl_script: line_comment = ch == c.comment_char; break;
            default: break;
        }
        // Nothing is consumed here. The next round sees srcc_line and copies the opener along with
        // the rest of the line.
        if (line_comment) {
            out += char(source_mark_comment);
            c.state |= srcc_line;
            continue;
        }
        if (block) {
            out += char(source_mark_comment);
            out.append(in, i, open_len);
            i += open_len;
            c.state |= srcc_block | (second ? srcc_second : 0);
            continue;
        }
        if (ch == quote) {
            out += char(source_mark_string);
            out += ch;
            ++i;
            c.state |= srcc_string;
            continue;
        }
        // Copying three characters at once keeps the quote in '"' from opening a string. Near the
        // end of the line fewer are taken.
        if (ch == '\'' && (c_like || c.language == srcl_script)) {
            const size_t n = std::min<size_t>(3, in.size() - i);
            out.append(in, i, n);
            i += n;
            continue;
        }
        // Characters in comments, strings and character constants do not get this far, so braces
        // in them leave the indent alone.
        if (c.beautify) indent_code_char(c, ch);
        out += ch;
        ++i;
    }
    // A line comment ends with its line, while an open block comment or string stays in the state.
    c.state &= ~srcc_line;
    // The marks and the indent can lengthen the line, so it is cut after the scan, when the state
    // is already complete.
    if (out.size() > source_line_max + 1) out.resize(source_line_max + 1);
    return out.size();
}

void text_eucjp_to_sjis(std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const auto b1 = static_cast<unsigned char>(line[i]);
        // The lead byte is dropped, since the byte after it stands alone in the target encoding.
        if (b1 == 0x8e && i + 1 < line.size()) {  // half-width katakana
            out += line[++i];
            continue;
        }
        if (b1 >= 0xa1 && b1 <= 0xfe && i + 1 < line.size()) {
            const auto b2 = static_cast<unsigned char>(line[i + 1]);
            if (b2 >= 0xa1 && b2 <= 0xfe) {
                const int j1 = b1 - 0x80, j2 = b2 - 0x80;  // the JIS row and cell
                // Two rows share one lead byte. Example: 0xa4 0xa2 gives j1 0x24 and j2 0x22, so
                // s1 is 0x12 + 0x70 = 0x82 and, the row being even, s2 is 0x22 + 0x7e = 0xa0.
                int s1 = (j1 + 1) / 2 + (j1 <= 0x5e ? 0x70 : 0xb0);
                // In odd rows the step from 0x1f to 0x20 skips 0x7f, which is not a valid second
                // byte.
                int s2 = (j1 & 1) ? j2 + (j2 <= 0x5f ? 0x1f : 0x20) : j2 + 0x7e;
                out += char(s1);
                out += char(s2);
                ++i;
                continue;
            }
        }
        out += char(b1);
    }
    line = std::move(out);
}

namespace {

// Gives every line record of the file the cache position of its first
// line (-1 beyond the copied lines).
void assign_offsets(symdb_state& st, symdb_source_file* f, const std::vector<uint32_t>& pos) {
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        auto* l = st.tables.lines.at<symdb_line>(i);
        if (!l || l->file != f) continue;
        l->cache_offset = l->line >= 1 && size_t(l->line) <= pos.size() ? int32_t(pos[size_t(l->line - 1)]) : -1;
    }
    // The file's own list of records is set as well as the shared table, because readers such as
    // spans_of use the one and source_text_find walks the other.
    for (uint32_t i = 0; f->lines && i < f->line_count; ++i) {
        symdb_line* l = f->lines[i];
        if (!l) continue;
        l->cache_offset = l->line >= 1 && size_t(l->line) <= pos.size() ? int32_t(pos[size_t(l->line - 1)]) : -1;
    }
}

}  // namespace

// Returns 1 on success and -1 on failure. The busy state set at the start is replaced after the
// whole text has been copied, so a failed load does not pass for a cached one.
int source_text_load(symdb_state& st, symdb_source_file* f, symdb_line*) {
    ++st.source_cache.changes;
    f->cache_state[0] = source_text_busy;
    file_handle* src = file_none;
    uint32_t archive_left = 0;
    // A stored text takes precedence over the file on disk.
    const bool from_archive = f->cache_state[1] >= 0 && st.source_cache.archive;
    if (from_archive) {
        src = st.source_cache.archive;
        file_seek(src, f->cache_state[1]);
        archive_left = uint32_t(f->state_words[source_word_archive_length]);
    } else {
        src = source_file_open_for_load(st, f);
        if (src == file_none) return -1;
    }
    file_handle* cache = source_cache_open(st);
    if (!cache) {
        // The archive handle is shared by all stored texts and stays open, whereas a source file
        // opened here has to be closed on each way out.
        if (!from_archive) file_close(src);
        return -1;
    }
    // New text goes to the end of the cache, so positions of files copied earlier stay valid.
    uint32_t at = file_get_size(cache);
    file_seek(cache, int32_t(at));
    source_colour colour;
    source_text_prepare_colour(st, f, colour);
    std::vector<uint32_t> pos;
    // Every line of the file is kept, also those after the highest line
    // of any line record: the source views and the variable references
    // show a file's last lines too.
    std::vector<char> buffer(source_line_max + 1);
    std::string line, coloured;
    bool failed = false, cut = false;
    for (;;) {
        // Other texts may follow in the archive, so the stored length ends the reading rather than
        // the end of the file.
        if (from_archive && archive_left == 0) break;
        const int r = file_read_line(src, buffer.data(), source_line_max);
        if (r < 0) {
            failed = true;
            break;
        }
        const size_t stored = std::strlen(buffer.data());
        // A count one above the text length is taken to include the line break: "ab" with its
        // break uses up 3 bytes. The minimum keeps the unsigned remainder from wrapping below
        // zero.
        if (from_archive) archive_left -= std::min<uint32_t>(archive_left, uint32_t(r == int(stored) + 1 ? stored + 1 : stored));
        if (r == 0) break;
        // A line is whole when its break was read or the buffer was not filled, as with a last
        // line that has no break.
        const bool complete = r == int(stored) + 1 || r < int(source_line_max);
        if (cut) {
            // The rest of a long line only carries the comment state on.
            colour.state &= ~srcc_line;
            source_line_colour(colour, std::string(buffer.data(), stored), coloured);
            cut = !complete;
            continue;
        }
        line.assign(buffer.data(), stored);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        source_line_colour(colour, line, coloured);
        if (st.settings.source_convert == 1) text_eucjp_to_sjis(coloured);
        coloured += '\n';
        // The position is noted before the write. If the first line takes 5 bytes with its break,
        // the list begins 0, 5.
        pos.push_back(at);
        if (file_write(cache, coloured.data(), coloured.size()) < 0) {
            failed = true;
            break;
        }
        at += uint32_t(coloured.size());
        // When the buffer filled up before the break, the next reads bring the rest of the same
        // line, which must not be counted as new lines.
        cut = !complete;
        if (pos.size() % 100 == 0) st.services.poll_link();
    }
    if (!from_archive) file_close(src);
    // Bytes already written stay in the cache without positions, and the next load appends after
    // them.
    if (failed) return -1;
    // The word holds one more than the number of lines: 10 copied lines give 11.
    f->state_words[source_word_lines] = int32_t(pos.size() + 1);
    // The offsets are assigned first because the next statement moves the positions away.
    assign_offsets(st, f, pos);
    st.source_cache.positions[f] = std::move(pos);
    f->cache_state[0] = source_text_cached;
    return 1;
}

// Callers have to add positions in line order, since a line's place in the list is its number. The
// list is created on the first call for a file.
void source_text_note_line(symdb_state& st, const symdb_source_file* f, uint32_t position) {
    st.source_cache.positions[f].push_back(position);
}

namespace {

symdb_line* first_record(symdb_state& st, symdb_source_file* f) {
    if (f->lines && f->line_count) return f->lines[0];
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        auto* l = st.tables.lines.at<symdb_line>(i);
        if (l && l->file == f) return l;
    }
    return nullptr;
}

bool named(const symdb_source_file* f) { return f->name_length > 0 || f->path[0]; }

}  // namespace

void source_load_all(symdb_state& st) {
    for (uint32_t i = 0; i < st.tables.sources.count; ++i) {
        auto* f = st.tables.sources.at<symdb_source_file>(i);
        if (!f || f->kind != symk_source_file || !named(f) || f->cache_state[0] >= 0) continue;
        // Deferred records are brought in before the text, because assign_offsets reaches just
        // those present at that time.
        if (f->deferred) lines_load_deferred(st, f);
        if (source_text_load(st, f, first_record(st, f)) < 0) {
            // The error is picked up right after the failed load, and the loop then goes on with
            // the next file.
            const file_error_record& e = file_last_error();
            st.services.load_warning(e.key && *e.key ? e.key : "#FILE_ERRPHYSICAL");
        }
    }
}

void source_reload(symdb_state& st) {
    // The archive stays: the texts loaders stored there have no other home.
    close_cache_file(st.source_cache);
    // Offsets into the closed cache must not survive, so they are cleared here and again through
    // each file's own list below.
    for (uint32_t i = 0; i < st.tables.lines.count; ++i)
        if (auto* l = st.tables.lines.at<symdb_line>(i)) l->cache_offset = -1;
    for (uint32_t i = 0; i < st.tables.sources.count; ++i) {
        auto* f = st.tables.sources.at<symdb_source_file>(i);
        if (!f || f->kind != symk_source_file) continue;
        // Nothing is read here: the unread state makes the next request load the text. The archive
        // position in cache_state[1] is left alone, so stored texts are found again.
        f->cache_state[0] = source_text_unread;
        f->handle = -1;
        for (uint32_t k = 0; f->lines && k < f->line_count; ++k)
            if (f->lines[k]) f->lines[k]->cache_offset = -1;
    }
}

// Counts cached lines without loading anything, so a file that has not been loaded gives 0.
int source_text_line_count(const symdb_state& st, const symdb_source_file* f) {
    auto it = st.source_cache.positions.find(f);
    return it == st.source_cache.positions.end() ? 0 : int(it->second.size());
}

bool source_text_line(symdb_state& st, symdb_source_file* f, int line, std::string& out) {
    if (!f || line < 1) return false;
    // Loading is tried from the unread state alone, so a file whose load failed is not read again
    // for each line asked for.
    if (f->cache_state[0] == source_text_unread && source_text_load(st, f) < 0) return false;
    auto it = st.source_cache.positions.find(f);
    if (f->cache_state[0] < 0 || it == st.source_cache.positions.end()) return false;
    if (size_t(line) > it->second.size()) return false;
    file_handle* cache = st.source_cache.cache;
    if (!cache || cache == file_none) return false;
    // The line comes back with its marks still in it, and out stays unchanged on every failure.
    if (file_seek(cache, int32_t(it->second[size_t(line - 1)])) < 0) return false;
    std::vector<char> buffer(source_line_max + 2);
    if (file_read_line(cache, buffer.data(), source_line_max + 1) < 0) return false;
    out = buffer.data();
    return true;
}

// This also sets the word borders of a search: as '.' and '$' count as part of a name, a
// whole-word search for "b" does not hit "a.b".
bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '.' || c == '_';
}

namespace {

// Markers out, so that a search sees the plain text.
std::string plain(const std::string& line) {
    std::string s;
    s.reserve(line.size());
    for (char ch : line)
        if (ch < source_mark_string || ch > source_mark_comment_end) s += ch;
    return s;
}

char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// The position of the first hit at or after from, npos when none.
size_t find_in(const std::string& hay, const std::string& text, size_t from, uint32_t flags) {
    if (text.empty()) return std::string::npos;
    // The bound also covers a start beyond the end of the line, where the loop does not run and
    // npos is returned.
    for (size_t at = from; at + text.size() <= hay.size(); ++at) {
        bool match;
        if (flags & source_find_case) {
            match = hay.compare(at, text.size(), text) == 0;
        } else {
            match = upper(hay[at]) == upper(text[0]);
            for (size_t k = 1; match && k < text.size(); ++k) match = upper(hay[at + k]) == upper(text[k]);
        }
        if (!match) continue;
        // A hit that touches another identifier character is passed over and the search goes on:
        // "count" in "counter count" is found at 8, not at 0.
        if (flags & source_find_word) {
            const size_t end = at + text.size();
            if ((at > 0 && is_identifier_char(hay[at - 1])) || (end < hay.size() && is_identifier_char(hay[end])))
                continue;
        }
        return at;
    }
    return std::string::npos;
}

// The file's line records in line order with the lines each covers, up
// to the next record's first line.
struct record_span {
    const symdb_line* record;
    int first, last;  // lines, from 1
};
std::vector<record_span> spans_of(const symdb_state& st, const symdb_source_file* f) {
    std::vector<const symdb_line*> records;
    for (uint32_t i = 0; f->lines && i < f->line_count; ++i)
        if (f->lines[i] && f->lines[i]->line >= 1) records.push_back(f->lines[i]);
    std::stable_sort(records.begin(), records.end(), [](const symdb_line* a, const symdb_line* b) { return a->line < b->line; });
    const int count = source_text_line_count(st, f);
    std::vector<record_span> out;
    for (size_t i = 0; i < records.size(); ++i) {
        // Of several records for one line the last is kept. Records at 10, 10 and 14 in a text of
        // 20 lines give the spans 10 to 13 and 14 to 20; lines before 10 belong to no span.
        if (i + 1 < records.size() && records[i + 1]->line == records[i]->line) continue;
        const int last = i + 1 < records.size() ? records[i + 1]->line - 1 : count;
        out.push_back({records[i], records[i]->line, std::max(records[i]->line, last)});
    }
    return out;
}

bool pattern_matches(const std::string& pattern, const symdb_source_file* f) {
    if (pattern.empty()) return true;
    const std::string name = source_file_name(f);
    // A result of 0 means a match. The pattern is tried on the full name first and then on the
    // name without its directories.
    if (sym_match_wildcard(pattern.c_str(), name.c_str()) == 0) return true;
    return sym_match_wildcard(pattern.c_str(), source_path_basename(name).c_str()) == 0;
}

int display_column(const std::string& line, size_t at, int tab) {
    int col = 0;
    // Columns count from 0 and a tab goes to the next stop: with a tab width of 8, a tab at column
    // 3 leads to column 8.
    for (size_t i = 0; i < at && i < line.size(); ++i) col = line[i] == '\t' ? (col / tab + 1) * tab : col + 1;
    return col;
}

}  // namespace

// Loads at most one file per call, so that a caller can do other work in between. The result is
// the index to pass next time, or -1 when no record is left to handle.
int source_text_load_next(symdb_state& st, int index, const std::string& pattern) {
    if (index < 0) return -1;
    for (uint32_t i = uint32_t(index); i < st.tables.lines.count; ++i) {
        auto* l = st.tables.lines.at<symdb_line>(i);
        if (!l || !l->file || l->file->cache_state[0] >= 0) continue;
        symdb_source_file* f = l->file;
        if (!pattern_matches(pattern, f)) continue;
        if (f->deferred) lines_load_deferred(st, f);
        // A failed load still returns the next index, so one unreadable file does not end the
        // caller's loop.
        if (source_text_load(st, f, l) < 0) f->cache_state[0] = source_text_busy;
        return int(i) + 1;
    }
    return -1;
}

int source_text_find(symdb_state& st, source_find_context& c, int index, const std::string& pattern,
                     const std::string& text, uint32_t flags) {
    if (index < 0) return -1;
    for (uint32_t i = uint32_t(index); i < st.tables.lines.count; ++i) {
        auto* l = st.tables.lines.at<symdb_line>(i);
        // An offset of -1 means the record has no cached line, so its file is not searched through
        // this record.
        if (!l || !l->file || l->cache_offset == -1) continue;
        symdb_source_file* f = l->file;
        if (std::find(c.done.begin(), c.done.end(), f) != c.done.end()) continue;
        // The file is noted before the pattern test, so its other records do not repeat the test
        // or the search.
        c.done.push_back(f);
        if (!pattern_matches(pattern, f)) continue;
        bool header = false;
        std::string raw;
        for (const record_span& s : spans_of(st, f)) {
            for (int n = s.first; n <= s.last; ++n) {
                if (!source_text_line(st, f, n, raw)) break;
                if (find_in(plain(raw), text, 0, flags) == std::string::npos) continue;
                // The first hit of a file needs two places, one for the heading entry with index
                // -1 and one for the hit. When they do not fit, -1 ends the whole search.
                if (c.results.size() + (header ? 1 : 2) > c.capacity) return -1;
                if (!header) {
                    c.results.push_back({s.record, -1});
                    header = true;
                }
                // A line gives one entry however often the text occurs in it, and the index counts
                // from the first line of its span.
                c.results.push_back({s.record, n - s.first});
                ++c.hits;
            }
        }
        return int(i) + 1;
    }
    return -1;
}

const symdb_line* source_text_find_from(symdb_state& st, const symdb_line* from, const std::string& text,
                                        int& column, int& line_index, uint32_t flags) {
    if (!from || !from->file || text.empty()) return nullptr;
    symdb_source_file* f = from->file;
    const std::vector<record_span> spans = spans_of(st, f);
    size_t start = 0;
    // spans_of keeps one record per line, so a start record that was left out is found through its
    // line number.
    while (start < spans.size() && spans[start].record != from &&
           !(spans[start].first == from->line)) ++start;
    if (start == spans.size()) return nullptr;
    const int tab = st.source_cache.tab > 0 ? st.source_cache.tab : 8;
    std::string raw;
    // The loop runs one step beyond the number of spans to visit the starting span again in full.
    // That way the search wraps round and also finds hits before the starting place.
    for (size_t k = 0; k <= spans.size(); ++k) {
        const size_t si = (start + k) % spans.size();
        if (k == spans.size() && si != start) break;
        const record_span& s = spans[si];
        const bool first = k == 0;
        const int skip = first ? std::max(0, line_index) : 0;
        for (int n = s.first + skip; n <= s.last; ++n) {
            if (!source_text_line(st, f, n, raw)) break;
            const std::string line = plain(raw);
            size_t from_at = 0;
            // In the starting line the search resumes past the given column: after a hit at column
            // 4 in a line without tabs it goes on at index 5, and a column of -1 starts at 0.
            if (first && n == s.first + skip) {
                // Hits at or after the column after the given one.
                size_t at = 0;
                while (at < line.size() && display_column(line, at, tab) < column + 1) ++at;
                from_at = at;
            }
            const size_t hit = find_in(line, text, from_at, flags);
            if (hit == std::string::npos) continue;
            // Both values are written on a hit alone, in the form the next call expects, so
            // passing them back with the returned record continues the search.
            column = display_column(line, hit, tab);
            line_index = n - s.first;
            return s.record;
        }
        if (k == spans.size()) break;
    }
    return nullptr;
}

}  // namespace ksx
