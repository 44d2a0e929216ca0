/*
 * Reads free words, file names and directory names from the command text and offers completions
 * for the names. Each kind of argument is described by an interned element, which goes on the
 * parse stack before its word is read into the shared keyword buffer. The reader also notes where
 * each character stood in the command text, so that a path error found later can point at the
 * typed character. Name readers then build a full path; while executing, they hand wildcards to
 * the browser. Every read overwrites the keyword buffer and the noted positions, so a caller must
 * copy the word before reading the next one.
 */
#include "cli/args_words.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/file_select.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "cli/interp.h"

namespace ksx {
namespace {

// One interned argument element: its table and what it was made for.
struct arg_element_rec {
    // Header, prompt and end. A pointer to either of the first two identifies the element in
    // find_rec.
    command_record table[3];
    const char* prompt;
    // Belongs to the caller and may be null; it has to outlive the element, because noted text is
    // written through it.
    arg_buffer* buffer;
    completion_fn callback;
    int file_kind;
};

struct args_words_state {
    std::deque<arg_element_rec> elements;  // stable addresses
    // The name last noted for each kind. The file elements are created with these buffers, so
    // arg_prompt_note_text ends up writing here.
    arg_buffer kind_last[file_kind_count];
    // The last full path of any kind, which stands in when a file name is left out.
    arg_buffer shared_last;
    // Buffer positions of the characters of the last word read (quotes
    // removed), and where the word began and ended in the buffer.
    std::vector<int> positions;
    int word_start = -1, word_end = -1;
    // The extensions SETUP.EXTension set; empty slots use the defaults.
    std::string extension_set[file_kind_count];
    // Set whatever text was passed, so a kind that was set once no longer falls back to its
    // built-in default.
    bool extension_given[file_kind_count] = {};
};
args_words_state g_args_words;

// Default extensions of the file kinds.
constexpr const char* kind_extensions[file_kind_count] = {
    "",     "",     ".log", ".log", ".cmm", ".cmm", ".ad",  ".lst", ".ts",  ".bak", ".asm", ".ps",
    ".bnk", ".per", ".tad", ".tap", ".pat", ".pac", ".acd", ".men", ".dlg", ".ksx", ".pdf", ".hlp",
};

constexpr int word_max = arg_keyword_max;  // the token buffer's capacity

char* token() { return interp().keyword; }

const char* file_prompt = " <file>  ";
const char* dir_prompt = "  <dir>  ";

// Reads one word after the element has been pushed. `quote` is the grouping
// character (0: none). Returns the number of characters read; `given` tells
// whether anything (even an empty quoted group) was written.
int scan_word(int max, char quote, bool* given) {
    interp_state& s = interp();
    g_args_words.positions.clear();
    g_args_words.word_start = s.scan;
    // A length of 0 or one beyond the buffer means the full capacity.
    if (max <= 0 || max > word_max) max = word_max;
    int n = 0;
    bool in_quotes = false;
    *given = false;
    for (;;) {
        const char c = interp().cur();
        if (c == 0) {
            // In a preview the word at the end is still being typed.
            if (!interp().executing()) raise_quiet();
            // While executing, the end of the text also closes a quoted group that is still open.
            break;
        }
        // Quotes may open and close in the middle of a word: a"b c"d is read as the one word ab
        // cd.
        if (quote && c == quote) {
            *given = true;
            // For example, "a""b" yields a"b. The position noted is that of the first of the two
            // quotes.
            if (in_quotes && interp().at(s.scan + 1) == quote) {
                // A doubled quote inside quotes stands for one.
                if (n == max) {
                    // Moved back so that the error points at the start of the word and not at the
                    // character that no longer fits.
                    s.scan = g_args_words.word_start;
                    raise_cmd_error("##cbf_toolongspec");
                }
                g_args_words.positions.push_back(s.scan);
                token()[n++] = quote;
                s.scan += 2;
                continue;
            }
            in_quotes = !in_quotes;
            ++s.scan;
            continue;
        }
        if (!in_quotes && (c == ' ' || c == '\t' || c == '\n')) break;
        if (n == max) {
            s.scan = g_args_words.word_start;
            raise_cmd_error("##cbf_toolongspec");
        }
        // One entry for each stored character, so an index into the word is also an index into
        // this list.
        g_args_words.positions.push_back(s.scan);
        token()[n++] = c;
        ++s.scan;
        *given = true;
    }
    token()[n] = 0;
    g_args_words.word_end = s.scan;
    return n;
}

// The reader shared by the word forms: pushes the element (or only its
// prompt when required), handles a left-out argument, reads the word.
char read_word(const command_record* element, int flags, char quote) {
    interp_state& s = interp();
    // Cleared before anything can return, so that a left-out argument does not show the word or
    // the positions of the one before.
    token()[0] = 0;
    g_args_words.positions.clear();
    g_args_words.word_start = g_args_words.word_end = s.scan;
    const bool required = (flags & arg_required) != 0;
    if (element && !parse_push(required ? element + 1 : element)) {
        parse_set_matched_record(element);
        return 0;
    }
    // A ',' skips an optional argument and is consumed with the blanks behind it. For a required
    // argument it is read as an ordinary word, which word_read later treats as nothing.
    if (!required && interp().cur() == ',') {
        ++s.scan;
        skip_blanks();
        if (element) parse_set_matched_record(element);
        return 0;
    }
    bool given = false;
    const int n = scan_word(flags & arg_length_mask, quote, &given);
    // An empty quoted word is marked like a left-out one, with the header instead of the prompt
    // record.
    if (element) parse_set_matched_record(n > 0 ? element + 1 : element);
    skip_blanks();
    // The first character doubles as the result, so 0 means left out or empty.
    return token()[0];
}

arg_element_rec* find_rec(const command_record* table) {
    if (!table) return nullptr;
    for (arg_element_rec& r : g_args_words.elements)
        if (table == r.table || table == r.table + 1) return &r;
    return nullptr;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Raises "##file_errsyntax" on the typed character that `bad` points at
// (a position in `name`, which began with the typed word).
[[noreturn]] void raise_bad_path_char(const std::string& name, const char* bad) {
    interp_state& s = interp();
    // If "x y" is typed with its quote at position 10, the noted positions are 11, 12 and 13, so
    // offset 2 leads to 13. Offsets beyond the typed characters, such as in an appended extension
    // or a default name, fall back to the start of the element.
    const size_t off = size_t(bad - name.c_str());
    if (off < g_args_words.positions.size())
        s.scan = g_args_words.positions[off];
    else
        s.scan = s.top->start;
    raise_cmd_error("##file_errsyntax");
}

// The word read last, as typed (a lone ',' counts as nothing).
std::string word_read() {
    std::string w = token();
    if (w == ",") w.clear();
    return w;
}

struct completion_ctx {
    std::string dir_part;  // as typed, up to and including the last '/'
    std::string name_part;
    const char* ext = "";
    bool dirs_only = false;
};

bool ends_with_ext(const char* name, const char* ext) {
    const size_t n = std::strlen(name), e = std::strlen(ext);
    // No extension accepts every name; a name shorter than the extension cannot end with it.
    if (e == 0 || n < e) return e == 0;
    return file_name_compare(name + n - e, ext) == 0;
}

void add_entry(const char* name, bool is_dir, void* context) {
    const completion_ctx& c = *static_cast<const completion_ctx*>(context);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    // Directories pass whatever the extension is, so that the user can go down into them; the
    // extension filters plain files only.
    if (!is_dir && (c.dirs_only || !ends_with_ext(name, c.ext))) return;
    // The listing gives bare names, so the typed directory is put back in front: "src/" and the
    // directory "cli" become "src/cli/".
    std::string choice = c.dir_part + name;
    if (is_dir) choice += '/';
    choice_list_add_unique(text_quote_word(choice).c_str());
}

void complete_path(const char* word, const char* ext, bool dirs_only) {
    std::string w = word ? word : "";
    // A word that began with a quote is completed without it.
    w.erase(std::remove(w.begin(), w.end(), '"'), w.end());
    completion_ctx c;
    // "src/ma" splits into "src/" and "ma" and is searched as "src/ma*"; "src/" alone lists
    // everything below it.
    const size_t slash = w.find_last_of('/');
    c.dir_part = slash == std::string::npos ? std::string() : w.substr(0, slash + 1);
    c.name_part = slash == std::string::npos ? w : w.substr(slash + 1);
    c.ext = ext;
    c.dirs_only = dirs_only;
    std::string pattern = c.dir_part + c.name_part;
    if (pattern.empty() || pattern.back() != '*') pattern += '*';
    dir_list_sorted(pattern.c_str(), add_entry, &c);
}

}  // namespace

// Returns the same table for the same five arguments and creates it on first use. Prompts are
// compared by address, so equal text at another address makes a new element. The table stays valid
// until args_words_reset.
const command_record* arg_element(const char* prompt, arg_buffer* buffer, completion_fn callback, int file_kind,
                                  int history) {
    for (arg_element_rec& r : g_args_words.elements)
        if (r.prompt == prompt && r.buffer == buffer && r.callback == callback && r.file_kind == file_kind &&
            int(r.table[1].value) == history)
            return r.table;
    // The records may move with the list: lookups remembered in them go.
    cmd_tables_changed();
    arg_element_rec& r = g_args_words.elements.emplace_back();
    r.prompt = prompt;
    r.buffer = buffer;
    r.callback = callback;
    r.file_kind = file_kind;
    r.table[0] = cmd_header();
    // The history number travels as the record's parameter, and the search above compares it as
    // the record's value.
    r.table[1] = cmd_prompt(prompt).with_default(buffer ? buffer->text : nullptr).param(uint32_t(history));
    r.table[2] = cmd_end();
    return r.table;
}

completion_fn arg_element_completion(const command_record* table) {
    const arg_element_rec* r = find_rec(table);
    return r ? r->callback : nullptr;
}

int arg_element_file_kind(const command_record* table) {
    const arg_element_rec* r = find_rec(table);
    // Foreign tables give -1, the same as the directory element, which is created with that kind.
    return r ? r->file_kind : -1;
}

void arg_prompt_note_text(const command_record* prompt, const char* text) {
    arg_element_rec* r = find_rec(prompt);
    // Accepts only the prompt record, the one that read_word marks when a word was given; the
    // header stands for a left-out argument and is ignored.
    if (!r || !r->buffer || prompt != r->table + 1 || !text) return;
    std::strncpy(r->buffer->text, text, arg_buffer_size - 1);
    // strncpy writes no terminator when the text fills the space, so longer text is cut and closed
    // here.
    r->buffer->text[arg_buffer_size - 1] = 0;
}

const char* args_token() { return interp().keyword; }

// Drops the elements along with the remembered names and extensions, so no table obtained from
// arg_element may be used afterwards.
void args_words_reset() { g_args_words = args_words_state{}; }

// --- words ----------------------------------------------------------------

char args_word(const char* prompt, int flags, arg_buffer* default_buffer) {
    // Without a grouping character quotes are ordinary text, and the first blank ends the word.
    return read_word(arg_element(prompt, default_buffer), flags, 0);
}

char args_word_into(const char* prompt, std::string& dest, int flags, arg_buffer* default_buffer) {
    const char c = args_word(prompt, flags, default_buffer);
    // Copied even when the argument was left out; dest is then empty and does not keep its old
    // text.
    dest = token();
    return c;
}

char args_quoted_word(const char* prompt, int flags, arg_buffer* default_buffer) {
    // A null prompt pushes nothing, which suits a caller that has already pushed the element, for
    // instance with args_push_prompt.
    return read_word(prompt ? arg_element(prompt, default_buffer) : nullptr, flags, '"');
}

char args_quoted_word_cb(const char* prompt, int flags, arg_buffer* default_buffer, completion_fn callback) {
    return read_word(prompt ? arg_element(prompt, default_buffer, callback) : nullptr, flags, '"');
}

char args_backquoted_word(const char* prompt, int flags, arg_buffer* default_buffer, completion_fn callback) {
    // With the backquote as grouping character, double quotes inside the word are kept as text.
    return read_word(prompt ? arg_element(prompt, default_buffer, callback) : nullptr, flags, '`');
}

char args_word_upper(int n) {
    bool given = false;
    // No element is pushed here, so the end of the text has to be handled before the read: a
    // preview stops quietly, execution gets 0.
    if (interp().cur() == 0) {
        if (!interp().executing()) raise_quiet();
        token()[0] = 0;
        return 0;
    }
    scan_word(n, 0, &given);
    for (char* p = token(); *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - ('a' - 'A'));
    skip_blanks();
    return token()[0];
}

void args_push_prompt(const char* prompt, arg_buffer* default_buffer) {
    parse_push(arg_element(prompt, default_buffer));
}

// --- file kinds -------------------------------------------------------------

const char* file_kind_extension(int kind) {
    // Kinds out of range, such as the -1 of the directory element, must be answered before the
    // arrays are indexed.
    if (kind < 0 || kind >= file_kind_count) return "";
    // The pointer leads into the stored string, so it holds only until the extension is set again.
    if (g_args_words.extension_given[kind]) return g_args_words.extension_set[kind].c_str();
    return kind_extensions[kind];
}

void file_kind_set_extension(int kind, const char* ext) {
    if (kind < 0 || kind >= file_kind_count) return;
    g_args_words.extension_set[kind] = ext ? ext : "";
    g_args_words.extension_given[kind] = true;
}

int file_kind_default_extension(char* buffer, int kind) {
    // The buffer needs room for 10 characters, because strncpy pads up to that size; at most 9
    // characters of the extension are kept.
    std::strncpy(buffer, file_kind_extension(kind), 10);
    buffer[9] = 0;
    return 0;
}

arg_buffer& file_kind_last_name(int kind) {
    // A kind out of range shares slot 0, so the reference is valid for any argument.
    return g_args_words.kind_last[kind >= 0 && kind < file_kind_count ? kind : 0];
}
arg_buffer& file_last_name_shared() { return g_args_words.shared_last; }

// --- file and directory names ---------------------------------------------

int args_file_name(std::string& dest, int flags) {
    interp_state& s = interp();
    // The flags carry both the kind of file and the rule for a left-out name.
    int kind = flags & fname_kind_mask;
    if (kind >= file_kind_count) kind = 0;
    const int mode = flags & fname_mode_mask;
    const command_record* el =
        arg_element(file_prompt, &file_kind_last_name(kind), file_name_complete, kind, arg_history_files);
    read_word(el, 255 | (mode == fname_required ? arg_required : 0), '"');
    std::string name = word_read();
    const bool typed = !name.empty();
    if (!typed) {
        switch (mode) {
            // Does not return, so no break is needed before the next case.
            case fname_required: raise_cmd_error_at_element("##cbf_morearg");
            case fname_default_ksx: name = "ksx"; break;
            case fname_optional: dest.clear(); return 0;
            default: name = file_last_name_shared().text; break;
        }
        // The name now comes from a default and not from the command text, so old positions must
        // not be used to place an error.
        g_args_words.positions.clear();
    }
    // A name that begins with '(' is handed back as typed, with neither extension nor path added.
    if (!name.empty() && name[0] == '(') {
        dest = name;
        return 1;
    }
    // With kind 4 and its default, "test" becomes "test.cmm", while "test.x" stays. The extension
    // goes to the end, so the offsets of the typed characters still match their noted positions.
    if (!file_name_extension(name.c_str())) name += file_kind_extension(kind);
    std::string full;
    // A null result means success; otherwise it points at the offending character inside name,
    // which must therefore stay unchanged until the error is raised.
    if (const char* bad = file_path_build(full, name.c_str(), file_conventions().current_dir)) {
        raise_bad_path_char(name, bad);
    }
    // A preview gets the path but must not browse, remember the name or change the directory.
    if (!interp().executing()) {
        dest = full;
        return 1;
    }
    if (has_wildcard(full)) {
        // The command runs again once a file has been chosen.
        args_browse_file(full.c_str(), typed ? g_args_words.word_start : s.scan, typed ? g_args_words.word_end : s.scan, kind,
                         flags);
    }
    // Remembered for the default case above, where a later command leaves its file name out.
    std::strncpy(file_last_name_shared().text, full.c_str(), arg_buffer_size - 1);
    if (s.cd_next_file) {
        // CD.<command>: the file's directory becomes current.
        s.cd_next_file = false;
        std::string dir;
        file_path_split(full.c_str(), &dir, nullptr);
        if (!dir.empty()) dir_change(dir_strip_separator(dir).c_str(), FILE_ABORT_MASK);
    }
    dest = full;
    return 1;
}

int args_dir_name(std::string& dest, const std::string& base) {
    const command_record* el = arg_element(dir_prompt, nullptr, dir_name_complete, -1, arg_history_files);
    read_word(el, 255, '"');
    std::string name = word_read();
    if (name.empty()) {
        dest.clear();
        return 0;
    }
    // These words are passed on as typed, for the caller to interpret.
    if (name == "+" || name == "++" || name == "-" || name == "--") {
        dest = name;
        return 1;
    }
    // Appended at the end, so the offsets of the typed characters keep matching their positions.
    if (name == "." || name == "..") name += '/';
    std::string full;
    if (const char* bad = file_path_build(full, name.c_str(), base)) raise_bad_path_char(name, bad);
    // No trailing separator, but for a root (or behind a drive character).
    const char sep = file_conventions().separator ? file_conventions().separator : '/';
    const char drive = file_conventions().drive_char;
    // "/tmp//" becomes "/tmp"; "/" survives through the size test, and "C:/" does if ':' is the
    // drive character.
    while (full.size() > 1 && (full.back() == sep || full.back() == '/') &&
           !(drive && full[full.size() - 2] == drive))
        full.pop_back();
    // In a preview, a path with wildcards is returned unchanged instead of opening the browser.
    if (interp().executing() && has_wildcard(full)) args_browse_dir(full.c_str(), g_args_words.word_start, g_args_words.word_end);
    dest = full;
    return 1;
}

int args_dir_name_current(std::string& dest) { return args_dir_name(dest, file_conventions().current_dir); }

// --- completion -------------------------------------------------------------

void file_name_complete(const parse_element* element, const char* word) {
    const int kind = element ? arg_element_file_kind(element->element) : -1;
    const char* ext = file_kind_extension(kind);
    if (*ext && (!word || !*word)) {
        // An empty word offers the name used last for this kind first.
        const char* last = file_kind_last_name(kind).text;
        if (*last) choice_list_add_unique(text_quote_word(last).c_str());
    }
    complete_path(word, ext, false);
}

// Without an extension to match, the directory test alone decides what is offered.
void dir_name_complete(const parse_element*, const char* word) { complete_path(word, "", true); }

// Collects all matches, sorts them and then calls back, returning their number or -1 if the search
// cannot start. The search is closed before the first callback, so a callback may start another
// one. Names are valid only during the call.
int dir_list_sorted(const char* pattern, void (*callback)(const char* name, bool is_dir, void* context),
                    void* context) {
    std::string dir, name;
    file_path_split(pattern, &dir, &name);
    if (dir_find_first(dir.c_str(), name.c_str(), 0) < 0) return -1;
    struct entry {
        std::string name;
        bool dir;
    };
    std::vector<entry> list;
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
        size_t used = 0;
        const int n = dir_read_entries(&used, buf.data(), 1000, buf.size());
        // An error in a later batch ends the listing like a normal end; the entries collected so
        // far are still delivered.
        if (n <= 0) break;
        for (size_t at = 0; at + 3 <= used;) {
            // Each entry starts with its total length and a flag byte whose bit 0 marks a
            // directory, followed by the name. The directory "src" with a closing zero takes 6
            // bytes: 6, 1, three letters and the zero.
            const size_t len = buf[at];
            // A length below 3 holds no name, and a length of 0 would keep the loop on the same
            // entry forever; one beyond the used bytes would read past the data.
            if (len < 3 || at + len > used) break;
            const char* nm = reinterpret_cast<const char*>(&buf[at + 2]);
            // The name may fill its field without a closing zero, so its length is bounded by the
            // entry.
            list.push_back({std::string(nm, strnlen(nm, len - 2)), (buf[at + 1] & 1) != 0});
            at += len;
        }
        // A batch that is not full was the last one, which saves another read.
        if (n < 1000) break;
    }
    dir_find_close();
    std::stable_sort(list.begin(), list.end(), [](const entry& a, const entry& b) {
        // Directories come first, then names in byte order, so "Z" stands before "a".
        if (a.dir != b.dir) return a.dir;
        return a.name < b.name;
    });
    for (const entry& e : list) callback(e.name.c_str(), e.dir, context);
    return int(list.size());
}

}  // namespace ksx
