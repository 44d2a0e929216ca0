/*
 * Runs a Jam or STAPL program straight from its source text. source_run sets up one interp that
 * the helpers share, and run_until drives it: scan_statement cuts and normalises the statement at
 * the scan position, execute picks a handler by keyword, and the handler changes symbols, the
 * control stack, the TAP layer or the scan position itself, which is how jumps, loops and calls
 * work. A jump or call to a name not met so far makes read_ahead scan forward without executing. A
 * handler that fails records its code in interp and returns false, which ends the run.
 * source_check_crc is a separate pass over the raw image and shares none of this state.
 */
#include "flash/source_interp.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "flash/bytecode_player.h"
#include "flash/source_expr.h"
#include "flash/tap_layer.h"

namespace ksx {

namespace {

// Longest name in characters. valid_name applies it to declared names, and scan_statement applies
// the same limit to the text in front of a label's colon.
constexpr int name_max = 32;
// Length of the longest keywords, FREQUENCY and PROCEDURE. keyword_of rejects a longer run of
// letters at once, so adding a longer keyword means raising this value too.
constexpr int keyword_max = 9;
// IF ... THEN IF ... THEN: how deep one statement may nest.
constexpr int max_if_depth = 64;

// The values index keyword_names and keyword_rules, so all three lists must keep the same order.
// kw_count sizes both tables and has to stay last; an entry missing from keyword_names would leave
// a null pointer at its end, which keyword_of would hand to strlen.
enum keyword : int {
    kw_none = -1,
    kw_action, kw_boolean, kw_call, kw_crc, kw_data, kw_drscan, kw_drstop, kw_enddata, kw_endproc, kw_exit,
    kw_export, kw_for, kw_frequency, kw_goto, kw_if, kw_integer, kw_irscan, kw_irstop, kw_let, kw_next, kw_note,
    kw_padding, kw_pop, kw_postdr, kw_postir, kw_predr, kw_preir, kw_print, kw_procedure, kw_push, kw_rem,
    kw_return, kw_state, kw_trst, kw_vector, kw_vmap, kw_wait, kw_count,
};
constexpr const char* keyword_names[kw_count] = {
    "ACTION", "BOOLEAN", "CALL", "CRC", "DATA", "DRSCAN", "DRSTOP", "ENDDATA", "ENDPROC", "EXIT",
    "EXPORT", "FOR", "FREQUENCY", "GOTO", "IF", "INTEGER", "IRSCAN", "IRSTOP", "LET", "NEXT", "NOTE",
    "PADDING", "POP", "POSTDR", "POSTIR", "PREDR", "PREIR", "PRINT", "PROCEDURE", "PUSH", "REM",
    "RETURN", "STATE", "TRST", "VECTOR", "VMAP", "WAIT",
};

// What a statement needs and fixes of the dialect.
enum : uint8_t {
    kr_sets1 = 1,     // fixes an undetermined version to Jam 1
    kr_sets2 = 2,     // fixes it to STAPL
    kr_in_proc = 4,   // STAPL: only in a procedure body (phase 3)
    kr_not_v1 = 8,    // Jam 1: syntax error
    kr_not_v2 = 16,   // STAPL: syntax error
};
// One rule byte per keyword, applied by execute. The first statement with a sets flag decides the
// dialect for the rest of the run: a program that opens with BOOLEAN becomes Jam 1, while one that
// opens with ACTION becomes STAPL and a later BOOLEAN no longer changes that.
constexpr uint8_t keyword_rules[kw_count] = {
    kr_sets2 | kr_not_v1,   // ACTION
    kr_sets1,               // BOOLEAN (phase checked by the statement)
    kr_sets1,               // CALL
    0,                      // CRC
    kr_sets2 | kr_not_v1,   // DATA
    kr_in_proc,             // DRSCAN
    kr_in_proc,             // DRSTOP
    kr_sets2,               // ENDDATA
    kr_sets2,               // ENDPROC
    kr_in_proc,             // EXIT
    kr_in_proc,             // EXPORT
    kr_in_proc,             // FOR
    kr_sets2 | kr_not_v1,   // FREQUENCY
    kr_sets1,               // GOTO
    kr_in_proc,             // IF
    0,                      // INTEGER (phase checked by the statement)
    kr_in_proc,             // IRSCAN
    kr_in_proc,             // IRSTOP
    kr_sets1 | kr_not_v2,   // LET
    kr_in_proc,             // NEXT
    0,                      // NOTE
    kr_sets1 | kr_not_v2,   // PADDING
    kr_in_proc,             // POP
    kr_in_proc,             // POSTDR
    kr_in_proc,             // POSTIR
    kr_in_proc,             // PREDR
    kr_in_proc,             // PREIR
    kr_in_proc,             // PRINT
    kr_sets2 | kr_not_v1,   // PROCEDURE
    kr_in_proc,             // PUSH
    0,                      // REM
    kr_sets1 | kr_not_v2,   // RETURN
    kr_in_proc,             // STATE
    kr_sets2,               // TRST
    kr_in_proc,             // VECTOR
    kr_in_proc,             // VMAP
    kr_in_proc,             // WAIT
};

// The order of the values matters: action_statement rejects an ACTION in any phase from
// ph_procedure upward, which covers both procedure bodies and data blocks.
enum phase : int { ph_start = 0, ph_notes = 1, ph_actions = 2, ph_procedure = 3, ph_data = 4 };

// An entry of the symbol table. Entries are never removed, so an index into interp::symbols stays
// good for the whole run, but adding a symbol can move the entries, so a reference to one must not
// be held across add_symbol, read_ahead or run_block.
struct src_symbol {
    std::string name;
    int kind = 0;
    // The value of an integer or Boolean variable. For a data block it is a flag instead: 0 until
    // run_procedure has started the block, then 1.
    int32_t value = 0;
    // Also serves as the identity of the declaration. Meeting a known name again is accepted when
    // the statement sits at this same position, as in a loop, and is a redefinition anywhere else.
    long position = 0;  // start of the declaring statement
    // An index into interp::symbols, or -1 for a symbol that can be used everywhere.
    int scope = -1;     // the procedure or data block it belongs to
    std::unique_ptr<stapl_array> array;
    std::string uses;   // procedures: the text of the USES list
    size_t charged = 0; // bytes counted against the workspace or heap
};

enum stack_kind { sk_for, sk_push, sk_call };
// One entry for three uses. A FOR entry holds the loop variable's symbol index, limit and step,
// with position at the start of the loop body; a PUSH entry uses only value; a call entry uses
// only position, the place to continue after the return.
struct stack_entry {
    stack_kind kind = sk_push;
    int var = -1;
    long position = 0;
    int32_t limit = 0;
    int32_t step = 0;
    int32_t value = 0;
};

struct statement {
    std::string text;   // normalised, ends with ';'
    std::string label;
    // Labels are recorded at this position, so a jump to one scans the label again and finds it at
    // the place already stored.
    long start = 0;     // first character (of the label when there is one)
    // Variables, procedures and data blocks are recorded at this position, so entering a procedure
    // starts at its PROCEDURE keyword even when a label stands before it.
    long body = 0;      // first character behind the label
    long end = 0;       // behind the ';'
};

// The whole state of one run. It keeps references to the player state and the parameters, so both
// must outlive it.
struct interp {
    player_state& p;
    const player_run_params& params;
    // 0 while the dialect is undetermined, 1 for Jam 1, 2 for STAPL.
    int version = 0;
    int phase = ph_start;
    int current = -1;   // the procedure or data block being executed
    bool done = false;
    int32_t exit_code = 0;
    int error = 0;
    long error_position = 0;
    // Offset of the next statement. run_until moves it behind a statement before executing that
    // statement, so a handler that jumps simply overwrites it.
    long scan = 0;
    std::vector<src_symbol> symbols;
    // Maps a name to its index in symbols. There is one table for the whole program: scope limits
    // where a name may be used, but two procedures still cannot each declare a variable of the
    // same name.
    std::unordered_map<std::string, int> by_name;
    std::vector<stack_entry> stack;
    tap_layer tap;
    bool workspace = false;
    size_t budget = 0;  // with a workspace: bytes left for symbols and arrays
    size_t charged = 0; // without: bytes held from the heap
    int if_depth = 0;   // IF statements nested in one statement

    interp(player_state& pl, const player_run_params& pr) : p(pl), params(pr) {}

    // Keeps the first error and drops later ones, so a general code reported by an outer caller
    // does not hide the specific one from deeper down. The constant false lets a handler report
    // and leave in one return statement.
    bool fail(int code) {
        if (!error) error = code;
        return false;
    }

    // Accounts for memory before it is taken. With a workspace the bytes come out of a fixed
    // budget; without one they are reserved from the player and summed up in charged, so that
    // source_run can give them back in one step. It sets no error, which is left to the caller.
    bool charge(size_t bytes) {
        if (workspace) {
            if (bytes > budget) return false;
            budget -= bytes;
            return true;
        }
        if (!player_reserve(p, bytes)) return false;
        charged += bytes;
        return true;
    }
    // The reverse of charge. The subtraction is clamped at zero because charged is unsigned and
    // would otherwise wrap to a huge amount.
    void uncharge(size_t bytes) {
        if (workspace) budget += bytes;
        else {
            player_release(p, bytes);
            charged -= bytes < charged ? bytes : charged;
        }
    }
};

// --- reading statements ------------------------------------------------------

bool is_name_char(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }

// Reads the statement at the scan position. 0, or an error (3, 4, 17).
int scan_statement(interp& in, statement& st) {
    player_state& p = in.p;
    st = statement{};
    // A text that ends before a statement starts fails behind the last one.
    st.start = in.scan;
    if (player_seek(p, in.scan) != 0) return pe_unexpected_eof;
    // Collects the normalised text: comments are dropped, each run of blanks between characters
    // becomes one space, and letters turn to upper case except where case carries data. Later code
    // relies on this, for instance when it searches for the exact text " THEN " or " TO ".
    std::string& out = st.text;
    bool in_string = false, keep_case = false, at_run = false, blank = false, started = false, had_label = false;
    long pos = in.scan;
    for (;;) {
        const int c = player_getc(p);
        const long here = pos++;
        // The byte 0xFF is taken as the end of the text, so a statement without its semicolon ends
        // here with an error.
        if (c == 0xFF) return pe_unexpected_eof;
        char ch = char(c);
        // Inside quotes everything is copied as it stands, so a semicolon, colon, apostrophe or
        // line end there has no special meaning.
        if (in_string) {
            out += ch;
            if (ch == '"') in_string = false;
            continue;
        }
        if (ch == '\'') {
            // A comment up to the end of the line.
            int d;
            do {
                d = player_getc(p);
                ++pos;
            } while (d != '\n' && d != 0xFF);
            if (d == 0xFF) return pe_unexpected_eof;
            // A comment separates words just as a blank does; without this, the words on either
            // side of it would run together.
            blank = true;
            continue;
        }
        if (ch == '\t' || ch == '\r' || ch == '\n' || ch == ' ') {
            blank = true;
            at_run = false;
            continue;
        }
        if (!started) {
            started = true;
            st.start = here;
            st.body = here;
        } else if (blank && !out.empty()) {
            // The space is added only when another character follows and some text is already
            // there, so blanks at the front of a statement vanish.
            out += ' ';
        }
        blank = false;
        if (ch == '"') {
            in_string = true;
            out += ch;
            continue;
        }
        // Text behind an at sign keeps its case until a blank or a character that cannot be part
        // of a name. The compressed form uses upper and lower case as different digits: char6
        // reads A as 10 but a as 36.
        if (ch == '@') at_run = true;
        else if (!is_name_char(ch)) at_run = false;
        if (!keep_case && !at_run) ch = char(std::toupper(uint8_t(ch)));
        // From the closing bracket of a BOOLEAN array declaration onward the case is kept, since
        // initial data in a case-sensitive form may follow. For this reason the format words in
        // declare are compared without regard to case.
        if (ch == ']' && out.compare(0, 7, "BOOLEAN") == 0) keep_case = true;
        // What was collected so far is the label. The text starts afresh behind the colon, and a
        // second colon outside a string is an error.
        if (ch == ':' ) {
            if (had_label) return pe_syntax;
            if (out.size() > size_t(name_max)) return pe_illegal_symbol_name;
            st.label = out;
            had_label = true;
            out.clear();
            started = false;
            blank = false;
            continue;
        }
        out += ch;
        if (ch == ';') {
            st.end = pos;
            if (had_label && !started) st.body = st.end - 1;
            break;
        }
    }
    if (had_label) {
        // The statement of a label starts at the label itself.
        long s = in.scan;
        // The main loop has overwritten st.start with the first character behind the label. This
        // second pass skips the same leading blanks and comments to find the label's own first
        // character. The result does not depend on where scanning began, and run_until needs that
        // when it compares a label's position with the one recorded by read_ahead.
        player_seek(p, s);
        for (;;) {
            const int c = player_getc(p);
            if (c == 0xFF) break;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++s;
                continue;
            }
            if (c == '\'') {
                int d;
                ++s;
                do {
                    d = player_getc(p);
                    ++s;
                } while (d != '\n' && d != 0xFF);
                continue;
            }
            break;
        }
        st.start = s;
    }
    return 0;
}

// Compares the whole run of leading letters with each keyword, so IF(A) gives IF because the
// bracket ends the run, while IFF matches nothing. Expects text already in upper case from
// scan_statement.
int keyword_of(const std::string& text) {
    size_t n = 0;
    while (n < text.size() && std::isalpha(uint8_t(text[n]))) ++n;
    if (n == 0 || n > size_t(keyword_max)) return kw_none;
    for (int k = 0; k < kw_count; ++k)
        if (std::strlen(keyword_names[k]) == n && text.compare(0, n, keyword_names[k]) == 0) return k;
    return kw_none;
}

// --- a cursor over one statement ----------------------------------------------

struct cursor {
    const std::string& t;
    size_t i = 0;
    void blanks() {
        while (i < t.size() && t[i] == ' ') ++i;
    }
    bool at(char c) {
        blanks();
        return i < t.size() && t[i] == c;
    }
    bool take(char c) {
        if (!at(c)) return false;
        ++i;
        return true;
    }
    // Takes the word only when no name character follows it, so CAPTURE is not taken from the
    // front of CAPTURED. On a mismatch nothing but blanks is consumed.
    bool take_word(const char* w) {
        blanks();
        const size_t n = std::strlen(w);
        if (t.compare(i, n, w) != 0) return false;
        if (i + n < t.size() && is_name_char(t[i + n])) return false;
        i += n;
        return true;
    }
    // Returns an empty string when the next character is not a letter; callers treat that as a
    // missing name or let valid_name or the symbol lookup reject it.
    std::string name() {
        blanks();
        const size_t s = i;
        if (i < t.size() && std::isalpha(uint8_t(t[i])))
            while (i < t.size() && is_name_char(t[i])) ++i;
        return t.substr(s, i - s);
    }
    // Text up to a top-level character of stops (not consumed).
    std::string until(const char* stops) {
        blanks();
        const size_t s = i;
        // Stop characters count only outside quotes and brackets. With the cursor behind the first
        // bracket of A[B[2]..7] and the stops being a dot and a closing bracket, the inner
        // brackets raise and lower the depth, and the result is B[2].
        int depth = 0;
        bool str = false;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (str) {
                if (c == '"') str = false;
                continue;
            }
            if (c == '"') str = true;
            else if (c == '(' || c == '[') ++depth;
            else if ((c == ')' || c == ']') && depth > 0) --depth;
            else if (depth == 0 && std::strchr(stops, c)) break;
        }
        // Trailing blanks are removed, so a word or quoted string can be tested by its last
        // character.
        std::string r = t.substr(s, i - s);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }
    bool end() { return take(';'); }
};

// Top-level comma-separated items of the text up to ';'.
std::vector<std::string> split_items(cursor& c) {
    // The list has at least one item: an empty argument text yields a single empty string. Commas
    // inside quotes, parentheses or brackets do not split. The semicolon is left for the caller,
    // which checks it with end().
    std::vector<std::string> items;
    for (;;) {
        items.push_back(c.until(",;"));
        if (!c.take(',')) break;
    }
    return items;
}

// --- symbols ---------------------------------------------------------------

bool valid_name(const std::string& n) {
    if (n.empty() || n.size() > size_t(name_max) || !std::isalpha(uint8_t(n[0]))) return false;
    for (char c : n)
        if (!is_name_char(c)) return false;
    return true;
}

int find_symbol(interp& in, const std::string& name) {
    const auto it = in.by_name.find(name);
    return it == in.by_name.end() ? -1 : it->second;
}

bool uses_names(const interp& in, int proc, const std::string& name) {
    if (proc < 0) return false;
    // Compares whole entries of the list, so a list with INIT2 in it does not make INIT available.
    const std::string& u = in.symbols[size_t(proc)].uses;
    size_t i = 0;
    while (i < u.size()) {
        while (i < u.size() && (u[i] == ' ' || u[i] == ',')) ++i;
        const size_t s = i;
        while (i < u.size() && u[i] != ' ' && u[i] != ',') ++i;
        if (u.compare(s, i - s, name) == 0 && i > s) return true;
    }
    return false;
}

// The scope check of a use from the current procedure.
bool visible(const interp& in, const src_symbol& s) {
    // Symbols without a scope can be used from anywhere, as can procedures and data blocks by
    // name. Any other symbol must belong to the block now running, or to one that the running
    // procedure names in its USES list.
    if (s.scope < 0 || s.scope == in.current || s.kind == ssk_procedure || s.kind == ssk_data_block) return true;
    return uses_names(in, in.current, in.symbols[size_t(s.scope)].name);
}

int lookup_for_expr(void* context, const char* name, stapl_symbol_view* out) {
    // The callback through which the expression evaluator reads variables. It hands out a plain
    // pointer to array storage that the symbol still owns, so the pointer must not be kept once
    // that array is declared anew.
    interp& in = *static_cast<interp*>(context);
    const int k = find_symbol(in, name);
    if (k < 0) return pe_undefined_symbol;
    const src_symbol& s = in.symbols[size_t(k)];
    if (!visible(in, s)) return pe_scope;
    out->kind = s.kind;
    out->value = s.value;
    out->array = s.array.get();
    return 0;
}

int eval(interp& in, const std::string& text, int32_t* value, int* type) {
    const stapl_symbol_access access{&in, lookup_for_expr};
    return evaluate_expression(text.c_str(), access, value, type);
}

bool eval_int(interp& in, const std::string& text, int32_t* value) {
    int type = 0;
    if (const int e = eval(in, text, value, &type)) return in.fail(e);
    // A plain 0 or 1 has the literal type, which passes both here and in eval_bool, so neither
    // needs a conversion.
    return svt_is_integer(type) ? true : in.fail(pe_type_mismatch);
}

bool eval_bool(interp& in, const std::string& text, int32_t* value) {
    int type = 0;
    if (const int e = eval(in, text, value, &type)) return in.fail(e);
    return svt_is_boolean(type) ? true : in.fail(pe_type_mismatch);
}

// A new symbol (charged), its index or -1 with the error set.
int add_symbol(interp& in, const std::string& name, int kind, long position) {
    if (!valid_name(name)) return in.fail(pe_illegal_symbol_name), -1;
    // Each symbol costs a fixed amount, charged before the entry is made, so that a program with
    // endless declarations stops with an out-of-memory error.
    if (!in.charge(source_symbol_record)) return in.fail(pe_out_of_memory), -1;
    src_symbol s;
    s.name = name;
    s.kind = kind;
    s.position = position;
    // Labels, procedures and data blocks are global. Variables belong to the block that is
    // running, and in Jam 1, which has no such blocks, current stays at -1 and they become global
    // as well.
    s.scope = (kind == ssk_procedure || kind == ssk_data_block || kind == ssk_label) ? -1 : in.current;
    s.charged = source_symbol_record;
    in.symbols.push_back(std::move(s));
    const int k = int(in.symbols.size() - 1);
    in.by_name[name] = k;
    return k;
}

bool new_array(interp& in, src_symbol& s, int32_t count, bool integer) {
    // At most 16,777,216 elements, which also keeps the byte calculation below far from overflow.
    if (count < 0 || count > 0x1000000) return in.fail(pe_bounds);
    // A fixed 16 bytes plus the elements, with Boolean elements packed 32 to a word. For 40
    // Booleans that is (40 + 31) / 32 = 2 words, so 16 + 8 = 24 bytes.
    const size_t bytes = 16 + (integer ? size_t(count) * 4 : (size_t(count) + 31) / 32 * 4);
    // A declaration executed again replaces the storage, so the old array's share is returned
    // first and only the charge for the symbol record remains.
    if (s.array) in.uncharge(s.charged - source_symbol_record), s.charged = source_symbol_record;
    if (!in.charge(bytes)) return in.fail(pe_out_of_memory);
    s.charged += bytes;
    s.array = std::make_unique<stapl_array>();
    s.array->count = count;
    s.array->integer = integer;
    if (integer) s.array->ints.assign(size_t(count), 0);
    else s.array->words.assign((size_t(count) + 31) / 32, 0);
    return true;
}

// --- Boolean array data -------------------------------------------------------

int char6(char c) {
    // Digit values of the 64-character alphabet shared by the compressed and run-length forms: 0
    // to 9, then A to Z from 10, a to z from 36, underscore 62 and the at sign 63. Anything else
    // gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    if (c == '_') return 62;
    if (c == '@') return 63;
    return -1;
}

std::string strip_blanks(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ') r += c;
    return r;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::toupper(uint8_t(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bits (one per element, element 0 first) of the compressed form.
bool decode_aca(interp& in, const std::string& data, long n, std::vector<uint8_t>& bits) {
    std::vector<uint8_t> packed;
    uint32_t acc = 0;
    int have = 0;
    for (char c : data) {
        const int v = char6(c);
        if (v < 0) return in.fail(pe_syntax);
        // Each character adds 6 bits above those already held, and whole bytes leave from the low
        // end. The characters 1 and 2 give 1 | 2 << 6 = 0x81, so the first byte is 0x81 and 4 bits
        // stay in the accumulator.
        acc |= uint32_t(v) << have;
        have += 6;
        while (have >= 8) {
            packed.push_back(uint8_t(acc));
            acc >>= 8;
            have -= 8;
        }
    }
    if (have > 0) packed.push_back(uint8_t(acc));
    if (packed.size() < 4) return in.fail(pe_syntax);
    // The first four bytes, low byte first, give the unpacked length. It is used only when the
    // caller passes no element count, that is a negative n.
    const uint32_t length = uint32_t(packed[0]) | uint32_t(packed[1]) << 8 | uint32_t(packed[2]) << 16 |
                            uint32_t(packed[3]) << 24;
    const size_t want = n >= 0 ? size_t(n + 7) / 8 : length;
    // Bounds the output by the size of the input before memory is allocated, so a short text
    // cannot ask for gigabytes through its length field.
    if (want > packed.size() * 64 + 64) return in.fail(pe_syntax);
    std::vector<uint8_t> out(want + 1, 0);
    const size_t got = bytecode_unpack(packed.data(), packed.size(), out.data(), want, in.version == 2 ? 2 : 1);
    if (got == 0 && want != 0) return in.fail(pe_syntax);
    // Without a given count the result is whole bytes, so a literal in this form always has a
    // multiple of 8 elements.
    const long count = n >= 0 ? n : long(got) * 8;
    bits.assign(size_t(count), 0);
    for (long i = 0; i < count; ++i) bits[size_t(i)] = (out[size_t(i >> 3)] >> (i & 7)) & 1;
    return true;
}

bool decode_rlc(interp& in, const std::string& data, long n, std::vector<uint8_t>& bits) {
    bits.clear();
    size_t i = 0;
    // Reads one 6-bit digit and reports false both at the end of the data and for a character
    // outside the alphabet.
    auto next6 = [&](int* v) {
        if (i >= data.size()) return false;
        *v = char6(data[i++]);
        return *v >= 0;
    };
    // Runs until n elements exist; text behind that point is not looked at. Every round consumes
    // at least one character, so a run of length 0 cannot loop forever.
    while (long(bits.size()) < n) {
        if (i >= data.size()) return in.fail(pe_syntax);
        const char g = data[i++];
        int kind, digits;
        if (g >= 'A' && g <= 'E') kind = 0, digits = g - 'A' + 1;
        else if (g >= 'I' && g <= 'M') kind = 1, digits = g - 'I' + 1;
        else if (g >= 'Q' && g <= 'U') kind = 2, digits = g - 'Q' + 1;
        else return in.fail(pe_syntax);
        uint32_t count = 0;
        for (int d = 0; d < digits; ++d) {
            int v = 0;
            if (!next6(&v)) return in.fail(pe_syntax);
            // The length has its high digit first. B10 means two digits, 1 * 64 + 0, so 64 zeros;
            // IA means ten ones. Five digits make 30 bits, which fits the 32-bit count.
            count = count << 6 | uint32_t(v);
        }
        if (count > uint32_t(n)) return in.fail(pe_syntax);
        if (kind < 2) {
            for (uint32_t k = 0; k < count && long(bits.size()) < n; ++k) bits.push_back(uint8_t(kind));
        } else {
            // Written-out bits come 6 to a character, lowest bit first, rounded up to whole
            // characters. For a length of 8 two characters are read, and the second supplies only
            // its 2 low bits.
            const uint32_t chars = (count + 5) / 6;
            uint32_t left = count;
            for (uint32_t k = 0; k < chars; ++k) {
                int v = 0;
                if (!next6(&v)) return in.fail(pe_syntax);
                for (int b = 0; b < 6 && left > 0; ++b, --left)
                    if (long(bits.size()) < n) bits.push_back(uint8_t((v >> b) & 1));
            }
        }
    }
    return true;
}

// Hexadecimal digits: each digit fills 4 elements from element 0 upward.
bool decode_hex(interp& in, const std::string& digits, std::vector<uint8_t>& bits) {
    bits.clear();
    for (char c : digits) {
        const int v = hex_digit(c);
        if (v < 0) return in.fail(pe_syntax);
        // The lowest bit of a digit comes first. The digits A5 therefore fill the elements 0,1,0,1
        // and then 1,0,1,0; callers that want the last digit at element 0 reverse the text
        // beforehand.
        for (int b = 0; b < 4; ++b) bits.push_back(uint8_t((v >> b) & 1));
    }
    return true;
}

bool decode_bin(interp& in, const std::string& digits, std::vector<uint8_t>& bits) {
    bits.clear();
    for (char c : digits) {
        if (c != '0' && c != '1') return in.fail(pe_syntax);
        bits.push_back(uint8_t(c - '0'));
    }
    return true;
}

// A literal of the STAPL forms (#, $, @) or BOOL(expr), or a Jam 1 hex
// literal; -1 count: as long as written.
bool literal_bits(interp& in, const std::string& text, std::vector<uint8_t>& bits, bool* is_literal) {
    *is_literal = true;
    const std::string t = strip_blanks(text);
    if (t.empty()) return in.fail(pe_syntax);
    if (t[0] == '#') {
        if (!decode_bin(in, t.substr(1), bits)) return false;
        // The rightmost digit belongs to element 0, so #110 becomes the elements 0,1,1.
        std::reverse(bits.begin(), bits.end());
        return true;
    }
    if (t[0] == '$') {
        std::string d = t.substr(1);
        // Reversing the digits puts the last one at element 0. For $A5 the digit 5 is decoded
        // first, giving 1,0,1,0, then A gives 0,1,0,1, so element i is bit i of the number.
        std::reverse(d.begin(), d.end());
        return decode_hex(in, d, bits);
    }
    if (t[0] == '@') return decode_aca(in, t.substr(1), -1, bits);
    if (t.compare(0, 5, "BOOL(") == 0 && t.back() == ')') {
        int32_t v = 0;
        if (!eval_int(in, t.substr(5, t.size() - 6), &v)) return false;
        // BOOL gives 32 elements whatever the value is, element 0 being the lowest bit.
        bits.assign(32, 0);
        for (int b = 0; b < 32; ++b) bits[size_t(b)] = uint8_t((uint32_t(v) >> b) & 1);
        return true;
    }
    // A name never starts with a digit, so a leading digit marks a Jam hexadecimal literal. One
    // that begins with A to F is read as a name unless a digit stands in front.
    if (in.version != 2 && std::isdigit(uint8_t(t[0]))) {
        std::string d = t;
        std::reverse(d.begin(), d.end());
        return decode_hex(in, d, bits);
    }
    *is_literal = false;
    return true;
}

// A Boolean array reference: name[a..b], name[] (STAPL) or name[i].
struct array_ref {
    int sym = -1;
    long from = 0;
    long count = 0;
    int dir = 1;
};

bool parse_array_ref(interp& in, const std::string& text, array_ref& ref, bool need_range) {
    cursor c{text};
    const std::string name = c.name();
    const int k = find_symbol(in, name);
    if (k < 0) return in.fail(pe_undefined_symbol);
    const src_symbol& s = in.symbols[size_t(k)];
    if (!visible(in, s)) return in.fail(pe_scope);
    if (s.kind != ssk_bool_array && s.kind != ssk_bool_array_const) return in.fail(pe_type_mismatch);
    if (!s.array) return in.fail(pe_internal);
    ref.sym = k;
    if (!c.take('[')) return in.fail(pe_syntax);
    if (c.take(']')) {
        ref.from = 0;
        ref.count = s.array->count;
        ref.dir = 1;
    } else {
        const std::string a = c.until(".]");
        int32_t va = 0, vb = 0;
        if (!eval_int(in, a, &va)) return false;
        if (c.take('.')) {
            if (!c.take('.')) return in.fail(pe_syntax);
            if (!eval_int(in, c.until("]"), &vb)) return false;
        } else {
            if (need_range) return in.fail(pe_syntax);
            // A single index is a range of one element.
            vb = va;
        }
        if (!c.take(']')) return in.fail(pe_syntax);
        // Both ends are checked against the array, so all elements between them are in range and
        // later loops need no check of their own.
        if (va < 0 || vb < 0 || va >= s.array->count || vb >= s.array->count) return in.fail(pe_bounds);
        // Jam 1 runs from a to b; STAPL writes high..low and runs from b.
        const long first = in.version == 2 ? vb : va, last = in.version == 2 ? va : vb;
        // In STAPL, D[7..0] has first = 0 and last = 7, so it starts at element 0, runs upward and
        // counts 8; D[0..7] starts at 7 and runs down. In Jam 1 it is the other way round.
        ref.from = first;
        ref.dir = last >= first ? 1 : -1;
        ref.count = std::labs(last - first) + 1;
    }
    c.blanks();
    // Text left behind the closing bracket is an error, which keeps an expression such as A[1] + 1
    // from passing as a reference.
    if (c.i != text.size()) return in.fail(pe_syntax);
    return true;
}

// The bits of a Boolean array argument (range or literal), element 0 first.
bool array_arg_bits(interp& in, const std::string& text, std::vector<uint8_t>& bits, bool* literal) {
    if (!literal_bits(in, text, bits, literal)) return false;
    if (*literal) return true;
    array_ref ref;
    if (!parse_array_ref(in, text, ref, false)) return false;
    const stapl_array& a = *in.symbols[size_t(ref.sym)].array;
    // The elements are copied out. An assignment between overlapping ranges of one array thus
    // reads the old values throughout.
    bits.assign(size_t(ref.count), 0);
    for (long k = 0; k < ref.count; ++k) bits[size_t(k)] = uint8_t(a.bit(int32_t(ref.from + k * ref.dir)));
    return true;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& bits) {
    // Puts element i into bit i % 8 of byte i / 8. The extra byte keeps the buffer from being
    // empty, so data() can be passed on even for zero elements.
    std::vector<uint8_t> out(bits.size() / 8 + 1, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i >> 3] |= uint8_t(1u << (i & 7));
    return out;
}

// --- the control stack --------------------------------------------------------

bool push_entry(interp& in, const stack_entry& e) {
    // Loops, pushed values and calls share one limit, which also bounds how deep procedures can
    // call each other.
    if (int(in.stack.size()) >= source_control_stack) return in.fail(pe_out_of_memory);
    in.stack.push_back(e);
    return true;
}

bool pop_call(interp& in) {
    // The call entry must be on top. A procedure that ends with an open FOR loop or an unpopped
    // PUSH value therefore fails here instead of returning.
    if (in.stack.empty() || in.stack.back().kind != sk_call) return in.fail(pe_return_unexpected);
    in.scan = in.stack.back().position;
    in.stack.pop_back();
    return true;
}

// --- execution -----------------------------------------------------------------

bool execute(interp& in, const statement& st, const std::string& text);
bool run_procedure(interp& in, const std::string& name);

// Reads and executes statements until the control stack is shorter than
// depth (a block's end popped its entry), the program ends or an error.
bool run_until(interp& in, size_t depth) {
    // With depth 0 the size test always holds, so the main program runs until it is done or fails.
    // For a block, depth includes its own call entry, and the loop ends once pop_call has removed
    // that entry.
    while (!in.done && !in.error && in.stack.size() >= depth) {
        if (player_cancelled(in.p)) return in.fail(pe_cancelled);
        statement st;
        if (const int e = scan_statement(in, st)) {
            in.error_position = st.start;
            // Running off the end of the text is an error too: a program has to finish through
            // EXIT or a completed ACTION.
            return in.fail(e);
        }
        in.error_position = st.start;
        // Set before execute, since jumps, NEXT and returns replace it. Set afterwards, it would
        // undo them.
        in.scan = st.end;
        if (!st.label.empty()) {
            const int k = find_symbol(in, st.label);
            // A label may already be known, from an earlier pass of a loop or from read_ahead.
            // That is accepted only at the same position; a second label of that name, or a
            // variable with it, is a redefinition.
            if (k < 0) {
                if (add_symbol(in, st.label, ssk_label, st.start) < 0) return false;
            } else if (in.symbols[size_t(k)].kind != ssk_label || in.symbols[size_t(k)].position != st.start) {
                return in.fail(pe_redefined_symbol);
            }
        }
        if (!execute(in, st, st.text)) return false;
    }
    return !in.error;
}

// Reads ahead from the scan position, defining labels (and in STAPL the
// procedures and data blocks) met on the way, until want() holds. The
// position is restored in every case.
template <class Want>
bool read_ahead(interp& in, Want want, bool stop_at_endproc) {
    const long saved = in.scan;
    bool found = false;
    while (!found) {
        statement st;
        if (scan_statement(in, st) != 0) break;
        in.scan = st.end;
        // Names already known are passed over without an error; a real duplicate is reported when
        // execution gets there.
        if (!st.label.empty() && find_symbol(in, st.label) < 0)
            if (add_symbol(in, st.label, ssk_label, st.start) < 0) break;
        const int kw = keyword_of(st.text);
        if (kw == kw_procedure || kw == kw_data) {
            cursor c{st.text};
            c.take_word(keyword_names[kw]);
            const std::string name = c.name();
            if (find_symbol(in, name) < 0) {
                const int saved_current = in.current;
                in.current = -1;
                const int k = add_symbol(in, name, kw == kw_procedure ? ssk_procedure : ssk_data_block, st.body);
                in.current = saved_current;
                if (k < 0) break;
                // The USES list is needed before the PROCEDURE statement runs, because
                // run_procedure reads it to run the data blocks first.
                if (kw == kw_procedure && c.take_word("USES")) in.symbols[size_t(k)].uses = c.until(";");
            }
        }
        found = want();
        // A STAPL label must lie in the procedure that is running, so the search for it ends at
        // ENDPROC. Searches for procedures and data blocks go on to the end of the text.
        if (!found && stop_at_endproc && kw == kw_endproc) break;
    }
    in.scan = saved;
    return found;
}

bool goto_label(interp& in, const std::string& label) {
    int k = find_symbol(in, label);
    if (k < 0) {
        const bool stapl = in.version == 2;
        in.error = 0;
        if (!read_ahead(in, [&] { return find_symbol(in, label) >= 0; }, stapl)) return in.fail(pe_undefined_symbol);
        k = find_symbol(in, label);
    }
    if (in.symbols[size_t(k)].kind != ssk_label) return in.fail(pe_type_mismatch);
    // Only the scan position changes. The control stack is left alone, so a loop left by GOTO
    // keeps its entry, and entries pushed before it cannot be reached until that one is gone.
    in.scan = in.symbols[size_t(k)].position;
    return true;
}

bool run_block(interp& in, int k, int block_phase) {
    const int saved_current = in.current, saved_phase = in.phase;
    // The current scan position is the return address: run_until has already moved it behind the
    // calling statement, and pop_call puts it back when the block ends.
    if (!push_entry(in, stack_entry{sk_call, -1, in.scan})) return false;
    const size_t depth = in.stack.size();
    // Starts at the block's own PROCEDURE or DATA statement. Executing that statement sets
    // in.current, which is why this method only saves and restores it.
    in.scan = in.symbols[size_t(k)].position;
    in.phase = block_phase;
    const bool ok = run_until(in, depth);
    in.current = saved_current;
    in.phase = saved_phase;
    return ok;
}

bool run_procedure(interp& in, const std::string& name) {
    int k = find_symbol(in, name);
    if (k < 0) {
        const int saved_error = in.error;
        if (!read_ahead(in, [&] { return find_symbol(in, name) >= 0; }, false)) {
            in.error = saved_error;
            return in.fail(pe_undefined_symbol);
        }
        k = find_symbol(in, name);
    }
    if (in.symbols[size_t(k)].kind != ssk_procedure) return in.fail(pe_undefined_symbol);
    // The data blocks of its USES list run once, the first time.
    const std::string uses = in.symbols[size_t(k)].uses;
    cursor c{uses};
    while (!c.end() && c.i < uses.size()) {
        const std::string u = c.name();
        if (u.empty()) return in.fail(pe_syntax);
        int d = find_symbol(in, u);
        if (d < 0) {
            if (!read_ahead(in, [&] { return find_symbol(in, u) >= 0; }, false)) return in.fail(pe_undefined_symbol);
            d = find_symbol(in, u);
        }
        src_symbol& ds = in.symbols[size_t(d)];
        if (ds.kind == ssk_data_block && ds.value == 0) {
            // Marked before it runs, so the block is not started a second time when another
            // procedure also lists it.
            ds.value = 1;
            if (!run_block(in, d, ph_data)) return false;
        } else if (ds.kind != ssk_data_block && ds.kind != ssk_procedure) {
            return in.fail(pe_undefined_symbol);
        }
        if (!c.take(',')) break;
    }
    return run_block(in, k, ph_procedure);
}

// --- statements ---------------------------------------------------------------

bool parse_state(interp& in, const std::string& text, int* state) {
    *state = tap_state_by_name(strip_blanks(text).c_str());
    return *state >= 0 ? true : in.fail(pe_syntax);
}

bool tap_result(interp& in, int e) { return e ? in.fail(e) : true; }

bool declare(interp& in, const statement& st, cursor& c, bool integer) {
    if (in.version == 2 && in.phase != ph_procedure && in.phase != ph_data) return in.fail(pe_phase);
    const std::string name = c.name();
    if (!valid_name(name)) return in.fail(pe_illegal_symbol_name);
    const bool is_array = c.take('[');
    int32_t size = 0;
    if (is_array) {
        if (!eval_int(in, c.until("]"), &size)) return false;
        if (!c.take(']')) return in.fail(pe_syntax);
        if (size < 0) return in.fail(pe_bounds);
    }
    const int kind = is_array ? (integer ? ssk_int_array : ssk_bool_array) : (integer ? ssk_integer : ssk_boolean);
    // The lookup ignores scope, since names are unique in the whole program.
    int k = find_symbol(in, name);
    bool fresh = k < 0;
    const bool keep = in.version == 2 && in.phase != ph_procedure;
    if (!fresh) {
        src_symbol& s = in.symbols[size_t(k)];
        // The same declaration executed again is not a duplicate. Its kind may have become the
        // constant one, because initial data turns a Boolean array into a constant.
        const bool same = s.position == st.body &&
                          (s.kind == kind || (s.kind == ssk_bool_array_const && kind == ssk_bool_array));
        if (!same) return in.fail(pe_redefined_symbol);
        // An array with initial data may be declared again only inside a data block.
        if (s.kind == ssk_bool_array_const && in.phase != ph_data) return in.fail(pe_redefined_symbol);
        if (keep) {
            if (is_array && integer) return in.fail(pe_syntax);
            return true;  // the value and storage are kept
        }
    } else {
        k = add_symbol(in, name, kind, st.body);
        if (k < 0) return false;
    }
    src_symbol& s = in.symbols[size_t(k)];
    s.kind = kind;
    if (!is_array) {
        s.value = 0;
        if (c.take('=')) {
            int32_t v = 0;
            if (!(integer ? eval_int(in, c.until(";"), &v) : eval_bool(in, c.until(";"), &v))) return false;
            s.value = v;
        }
        // In Jam 1 the caller's NAME=value entries override the value written in the program, but
        // only when the variable is first declared. The name is compared in upper case, the number
        // is read as decimal, and the last matching entry wins.
        if (fresh && in.version != 2) {
            for (const std::string& text : in.params.init_list) {
                const size_t eq = text.find('=');
                if (eq == std::string::npos) continue;
                std::string n = text.substr(0, eq);
                for (char& ch : n) ch = char(std::toupper(uint8_t(ch)));
                if (n != name) continue;
                s.value = int32_t(std::strtol(text.c_str() + eq + 1, nullptr, 10));
                // A Boolean must hold 0 or 1, so any other number becomes 1.
                if (!integer) s.value = s.value != 0;
            }
        }
        return c.end() ? true : in.fail(pe_syntax);
    }
    if (!new_array(in, s, size, integer)) return false;
    if (!c.take('=')) return c.end() ? true : in.fail(pe_syntax);
    stapl_array& a = *s.array;
    if (integer) {
        c.blanks();
        const std::vector<std::string> items = split_items(c);
        if (!c.end()) return in.fail(pe_syntax);
        if (long(items.size()) != size) return in.fail(pe_bounds);
        for (size_t i = 0; i < items.size(); ++i) {
            int32_t v = 0;
            if (!eval_int(in, items[i], &v)) return false;
            // STAPL lists the highest element first. INTEGER A[3] = 1,2,3 stores 1 in A[2], 2 in
            // A[1] and 3 in A[0]; Jam 1 stores 1 in A[0]. The number of values must equal the size
            // exactly.
            a.ints[in.version == 2 ? size_t(size) - 1 - i : i] = v;
        }
        return true;
    }
    // Boolean initial data: the array becomes a constant.
    c.blanks();
    const std::string rest = c.until(";");
    if (!c.end()) return in.fail(pe_syntax);
    std::vector<uint8_t> bits;
    // Matches a format word that is followed by a blank, ignoring case because this part of the
    // text kept its own. The words have three letters, so the data starts at offset 4.
    auto format = [&](const char* kw) {
        const size_t n = std::strlen(kw);
        if (rest.size() <= n || rest[n] != ' ') return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(uint8_t(rest[i])) != kw[i]) return false;
        return true;
    };
    const std::string t = strip_blanks(rest);
    bool ok;
    if (!t.empty() && t[0] == '#') {
        ok = decode_bin(in, t.substr(1), bits);
        std::reverse(bits.begin(), bits.end());
    } else if (!t.empty() && t[0] == '$') {
        std::string d = t.substr(1);
        std::reverse(d.begin(), d.end());
        ok = decode_hex(in, d, bits);
    } else if (!t.empty() && t[0] == '@') {
        ok = decode_aca(in, t.substr(1), size, bits);
    } else if (format("BIN")) {
        // The forms with a word fill upward from element 0 in written order, unlike the # and $
        // forms above, where the last digit belongs to element 0.
        ok = decode_bin(in, strip_blanks(rest.substr(4)), bits);
    } else if (format("HEX")) {
        ok = decode_hex(in, strip_blanks(rest.substr(4)), bits);
    } else if (format("RLC")) {
        ok = decode_rlc(in, strip_blanks(rest.substr(4)), size, bits);
    } else if (format("ACA")) {
        ok = decode_aca(in, strip_blanks(rest.substr(4)), size, bits);
    } else {
        // Without any marker the data is a plain list of Boolean expressions, element 0 first.
        cursor lc{rest};
        const std::vector<std::string> items = split_items(lc);
        bits.clear();
        ok = true;
        for (const std::string& item : items) {
            int32_t v = 0;
            if (!eval_bool(in, item, &v)) return false;
            bits.push_back(uint8_t(v));
        }
    }
    if (!ok) return false;
    // More bits than elements are fine, since hexadecimal data comes in steps of 4: two digits for
    // a 6-element array give 8 bits and the last 2 are ignored. Too few is an error.
    if (long(bits.size()) < size) return in.fail(pe_bounds);
    for (int32_t i = 0; i < size; ++i) a.set_bit(i, bits[size_t(i)]);
    // Set only after the data has been stored. From here on assign and POP refuse the array.
    s.kind = ssk_bool_array_const;
    return true;
}

bool assign(interp& in, cursor& c) {
    const std::string name = c.name();
    const int k = find_symbol(in, name);
    if (k < 0) return in.fail(pe_undefined_symbol);
    if (!visible(in, in.symbols[size_t(k)])) return in.fail(pe_scope);
    src_symbol& s = in.symbols[size_t(k)];
    if (s.kind == ssk_bool_array_const) return in.fail(pe_assign_to_constant);
    if (c.take('[')) {
        if (s.kind != ssk_int_array && s.kind != ssk_bool_array) return in.fail(pe_type_mismatch);
        if (!s.array) return in.fail(pe_internal);
        // Remembers the bracket, because whether this is a single element or a range shows only
        // after the first index has been read.
        const size_t open = c.i - 1;
        const std::string a = c.until(".]");
        if (c.at('.') || (c.at(']') && a.empty())) {
            // A range target: from a Boolean array value.
            c.i = open;
            const std::string target = name + c.until("=");
            if (!c.take('=')) return in.fail(pe_syntax);
            const std::string src = c.until(";");
            if (!c.end()) return in.fail(pe_syntax);
            if (s.kind != ssk_bool_array) return in.fail(pe_type_mismatch);
            array_ref ref;
            if (!parse_array_ref(in, target, ref, false)) return false;
            std::vector<uint8_t> bits;
            bool literal = false;
            if (!array_arg_bits(in, src, bits, &literal)) return false;
            // The shorter side decides. In STAPL, A[7..0] = $F sets elements 0 to 3 and leaves 4
            // to 7 as they were.
            const long n = std::min(ref.count, long(bits.size()));
            if (n < 1) return in.fail(pe_bounds);
            for (long i = 0; i < n; ++i) s.array->set_bit(int32_t(ref.from + i * ref.dir), bits[size_t(i)]);
            return true;
        }
        int32_t index = 0;
        if (!eval_int(in, a, &index)) return false;
        if (!c.take(']') || !c.take('=')) return in.fail(pe_syntax);
        const std::string e = c.until(";");
        if (!c.end()) return in.fail(pe_syntax);
        // Checked before the right side is evaluated, so a bad index is reported ahead of a fault
        // in the expression.
        if (index < 0 || index >= s.array->count) return in.fail(pe_bounds);
        int32_t v = 0;
        if (s.kind == ssk_int_array) {
            if (!eval_int(in, e, &v)) return false;
            s.array->ints[size_t(index)] = v;
        } else {
            if (!eval_bool(in, e, &v)) return false;
            s.array->set_bit(index, v);
        }
        return true;
    }
    if (!c.take('=')) return in.fail(pe_syntax);
    const std::string e = c.until(";");
    if (!c.end()) return in.fail(pe_syntax);
    int32_t v = 0;
    if (s.kind == ssk_integer) {
        if (!eval_int(in, e, &v)) return false;
    } else if (s.kind == ssk_boolean) {
        if (!eval_bool(in, e, &v)) return false;
    } else {
        return in.fail(pe_type_mismatch);
    }
    s.value = v;
    return true;
}

bool scan_statement_exec(interp& in, cursor& c, bool ir) {
    // The arguments are the length, the data, and then an optional CAPTURE with its target and an
    // optional COMPARE with expected bits, mask and result variable, in either order. Everything
    // is parsed and checked before tap_scan, so a faulty statement shifts nothing.
    const std::vector<std::string> items = split_items(c);
    if (!c.end() || items.size() < 2) return in.fail(pe_syntax);
    int32_t length = 0;
    if (!eval_int(in, items[0], &length)) return false;
    if (length < 0) return in.fail(pe_bounds);
    std::vector<uint8_t> data;
    bool literal = false;
    if (!array_arg_bits(in, items[1], data, &literal)) return false;
    // A literal may be longer than the scan, because its digits come in groups: a scan of 6 bits
    // can be written with two hexadecimal digits. A range of a variable must have exactly the
    // given length.
    if (literal ? long(data.size()) < length : long(data.size()) != length) return in.fail(pe_bounds);
    data.resize(size_t(length));
    array_ref capture;
    bool has_capture = false, has_compare = false;
    std::vector<uint8_t> expected, mask;
    int result_sym = -1;
    for (size_t i = 2; i < items.size(); ++i) {
        cursor ic{items[i]};
        if (ic.take_word("CAPTURE")) {
            if (has_capture) return in.fail(pe_syntax);
            const std::string t = items[i].substr(ic.i);
            const std::string ts = strip_blanks(t);
            // CAPTURE needs somewhere to store bits, so the literal forms are turned away before
            // the text is read as a reference.
            if (!ts.empty() && (ts[0] == '#' || ts[0] == '$' || ts[0] == '@' || std::isdigit(uint8_t(ts[0]))))
                return in.fail(pe_syntax);
            if (!parse_array_ref(in, t, capture, false)) return false;
            if (in.symbols[size_t(capture.sym)].kind != ssk_bool_array) return in.fail(pe_assign_to_constant);
            if (capture.count != length) return in.fail(pe_bounds);
            has_capture = true;
        } else if (ic.take_word("COMPARE")) {
            // COMPARE takes this item and the next two, which must exist; the index is moved past
            // them below.
            if (has_compare || i + 2 >= items.size()) return in.fail(pe_syntax);
            bool lit = false;
            if (!array_arg_bits(in, items[i].substr(ic.i), expected, &lit)) return false;
            if (!array_arg_bits(in, items[i + 1], mask, &lit)) return false;
            if (long(expected.size()) < length || long(mask.size()) < length) return in.fail(pe_bounds);
            cursor rc{items[i + 2]};
            const std::string rname = rc.name();
            rc.blanks();
            if (rc.i != items[i + 2].size()) return in.fail(pe_syntax);
            result_sym = find_symbol(in, rname);
            if (result_sym < 0) return in.fail(pe_undefined_symbol);
            if (in.symbols[size_t(result_sym)].kind != ssk_boolean) return in.fail(pe_type_mismatch);
            has_compare = true;
            i += 2;
        } else {
            return in.fail(pe_syntax);
        }
    }
    const std::vector<uint8_t> packed = pack(data);
    // One byte more than the whole bytes of the length, so the last partial byte fits and the
    // buffer is never empty.
    std::vector<uint8_t> captured(size_t(length) / 8 + 1, 0);
    const bool want = has_capture || has_compare;
    const int e = tap_scan(in.tap, ir, length, tap_bits{packed.data(), false}, 0,
                           want ? tap_bits_out{captured.data(), false} : tap_bits_out{}, 0);
    if (e) return in.fail(e);
    auto cap = [&](long k) { return (captured[size_t(k >> 3)] >> (k & 7)) & 1; };
    if (has_capture) {
        stapl_array& a = *in.symbols[size_t(capture.sym)].array;
        for (long k = 0; k < length; ++k) a.set_bit(int32_t(capture.from + k * capture.dir), cap(k));
    }
    if (has_compare) {
        bool equal = true;
        for (long k = 0; k < length; ++k)
            if (mask[size_t(k)] && cap(k) != expected[size_t(k)]) equal = false;
        in.symbols[size_t(result_sym)].value = equal;
    }
    return true;
}

bool padding_statement(interp& in, cursor& c, tap_pad which) {
    const std::vector<std::string> items = split_items(c);
    if (!c.end() || items.empty() || items.size() > 2) return in.fail(pe_syntax);
    int32_t count = 0;
    if (!eval_int(in, items[0], &count)) return false;
    if (count < 0 || count > 1000) return in.fail(pe_syntax);
    // Without data the padding is set by count alone, with no bits supplied.
    if (items.size() == 1) return tap_result(in, tap_set_padding(in.tap, which, count, 0, tap_bits{}));
    std::vector<uint8_t> bits;
    bool literal = false;
    if (!array_arg_bits(in, items[1], bits, &literal)) return false;
    // Extra bits are allowed, as the count says how many are used; too few are an error.
    if (long(bits.size()) < count) return in.fail(pe_bounds);
    const std::vector<uint8_t> packed = pack(bits);
    return tap_result(in, tap_set_padding(in.tap, which, count, 0, tap_bits{packed.data(), false}));
}

bool wait_statement(interp& in, cursor& c) {
    const std::vector<std::string> items = split_items(c);
    if (!c.end()) return in.fail(pe_syntax);
    int wait_state = -1, end_state = -1;
    bool any_time = false;
    struct timed {
        int32_t value;
        bool cycles;
    };
    // The times are gathered first and carried out after the whole statement has been read, so a
    // syntax error means no waiting at all.
    std::vector<timed> times;
    for (const std::string& item : items) {
        const std::string t = strip_blanks(item);
        const int s = tap_state_by_name(t.c_str());
        // The position of a state name gives its meaning: before the first time it is the state to
        // wait in, after a time it is the state to go to at the end. In WAIT IRPAUSE, 10 CYCLES, 5
        // USEC, DRPAUSE the wait is in IRPAUSE and the end is in DRPAUSE.
        if (s >= 0) {
            if (!any_time) {
                if (wait_state >= 0) return in.fail(pe_syntax);
                wait_state = s;
            } else {
                if (end_state >= 0) return in.fail(pe_syntax);
                end_state = s;
            }
            continue;
        }
        // Nothing may follow the end state.
        if (end_state >= 0) return in.fail(pe_syntax);
        bool cycles;
        std::string e = item;
        while (!e.empty() && e.back() == ' ') e.pop_back();
        if (e.size() > 6 && e.compare(e.size() - 6, 6, "CYCLES") == 0) cycles = true;
        else if (e.size() > 4 && e.compare(e.size() - 4, 4, "USEC") == 0) cycles = false;
        else return in.fail(pe_syntax);
        // Cuts off the unit, 6 letters for CYCLES or 4 for USEC, and leaves the expression for the
        // amount.
        e.resize(e.size() - (cycles ? 6 : 4));
        int32_t v = 0;
        if (!eval_int(in, e, &v)) return false;
        times.push_back({v, cycles});
        any_time = true;
    }
    if (!any_time) return in.fail(pe_syntax);
    if (wait_state < 0) wait_state = tap_idle;
    // Several times add up: each is waited out in turn, in the order written.
    for (const timed& t : times) {
        const int e = t.cycles ? tap_wait_cycles(in.tap, t.value, wait_state) : tap_wait_us(in.tap, t.value, wait_state);
        if (e) return in.fail(e);
    }
    if (end_state >= 0 && end_state != tap_idle) return tap_result(in, tap_goto_state(in.tap, end_state));
    return true;
}

bool print_statement(interp& in, cursor& c) {
    const std::vector<std::string> items = split_items(c);
    if (!c.end()) return in.fail(pe_syntax);
    // The items are joined with nothing between them, so PRINT "N=", 5 gives N=5. A Boolean prints
    // as 0 or 1.
    std::string out;
    for (const std::string& item : items) {
        if (!item.empty() && item[0] == '"') {
            if (item.size() < 2 || item.back() != '"') return in.fail(pe_syntax);
            out += item.substr(1, item.size() - 2);
        } else if (item.compare(0, 5, "CHR$(") == 0 && item.back() == ')') {
            int32_t v = 0;
            if (!eval_int(in, item.substr(5, item.size() - 6), &v)) return false;
            // Codes outside 1 to 127 become 127. A zero in particular would end the message early,
            // because it is passed on as a C string.
            if (v <= 0 || v >= 128) v = 127;
            out += char(v);
        } else if (!item.empty()) {
            int32_t v = 0;
            int type = 0;
            if (const int e = eval(in, item, &v, &type)) return in.fail(e);
            out += std::to_string(v);
        }
        // Cut after every item, so a long list cannot build up a large string.
        if (out.size() > 8192) out.resize(8192);
    }
    player_message(in.p, out.c_str());
    return true;
}

bool action_statement(interp& in, cursor& c) {
    if (in.phase >= ph_procedure) return in.fail(pe_phase);
    in.phase = ph_actions;
    // An ACTION statement can only be run by name, so a caller that gave none gets an error at the
    // first one.
    if (!in.params.action || !in.params.action[0]) return in.fail(pe_action_not_found);
    const std::string name = c.name();
    if (name.empty()) return in.fail(pe_syntax);
    std::string want = in.params.action;
    for (char& ch : want) ch = char(std::toupper(uint8_t(ch)));
    // Another action's statement is passed over. When none matches, the first PROCEDURE or DATA
    // statement reached in this phase reports that the action was not found.
    if (name != want) return true;
    // Skips the optional quoted description; an equals sign inside the quotes is not taken for the
    // separator.
    if (c.at('"')) c.until("=");
    if (!c.take('=')) return in.fail(pe_syntax);
    const std::vector<std::string> items = split_items(c);
    if (!c.end()) return in.fail(pe_syntax);
    in.phase = ph_procedure;
    for (const std::string& item : items) {
        cursor ic{item};
        const std::string proc = ic.name();
        if (proc.empty()) return in.fail(pe_syntax);
        bool run = true;
        // Looks for the procedure's name in the caller's NAME=value list and takes the first
        // match. False means the caller said nothing about it.
        auto init_value = [&](int32_t* v) {
            for (const std::string& t : in.params.init_list) {
                const size_t eq = t.find('=');
                if (eq == std::string::npos) continue;
                std::string n = t.substr(0, eq);
                for (char& ch : n) ch = char(std::toupper(uint8_t(ch)));
                if (n == proc) {
                    *v = int32_t(std::strtol(t.c_str() + eq + 1, nullptr, 10));
                    return true;
                }
            }
            return false;
        };
        int32_t v = 0;
        // An OPTIONAL procedure runs only if the caller gave it a non-zero value; a RECOMMENDED
        // one runs unless the caller gave it 0. One with neither word always runs.
        if (ic.take_word("OPTIONAL")) run = init_value(&v) && v != 0;
        else if (ic.take_word("RECOMMENDED")) run = !(init_value(&v) && v == 0);
        ic.blanks();
        if (ic.i != item.size()) return in.fail(pe_syntax);
        if (run && !run_procedure(in, proc)) return false;
        // EXIT inside the procedure ended the program. Leaving here keeps its exit code from being
        // replaced by 0.
        if (in.done) return true;
    }
    // The action is the whole program, so the text behind it is not executed in sequence; its
    // procedures were reached through run_procedure.
    in.done = true;
    in.exit_code = 0;
    return true;
}

bool execute(interp& in, const statement& st, const std::string& text) {
    const int kw = keyword_of(text);
    if (kw == kw_none) {
        // In STAPL a statement that begins with a variable's name assigns.
        if (in.version != 1) {
            cursor c{text};
            const std::string name = c.name();
            const int k = name.size() < size_t(name_max) ? find_symbol(in, name) : -1;
            if (k >= 0) {
                const int kind = in.symbols[size_t(k)].kind;
                if (kind == ssk_integer || kind == ssk_boolean || kind == ssk_int_array || kind == ssk_bool_array ||
                    kind == ssk_bool_array_const) {
                    if (in.version == 2 && in.phase != ph_procedure) return in.fail(pe_phase);
                    cursor a{text};
                    return assign(in, a);
                }
            }
        }
        return in.fail(pe_syntax);
    }
    const uint8_t rules = keyword_rules[kw];
    if ((rules & kr_not_v1) && in.version == 1) return in.fail(pe_syntax);
    if ((rules & kr_not_v2) && in.version == 2) return in.fail(pe_syntax);
    // Only the first statement that carries a sets flag gets here with version 0. The phase test
    // below comes after this, since it applies to STAPL alone.
    if (in.version == 0) {
        if (rules & kr_sets1) in.version = 1;
        if (rules & kr_sets2) in.version = 2;
    }
    if ((rules & kr_in_proc) && in.version == 2 && in.phase != ph_procedure) return in.fail(pe_phase);
    cursor c{text};
    // The keyword is the run of leading letters.
    size_t n = 0;
    while (n < text.size() && std::isalpha(uint8_t(text[n]))) ++n;
    // Places the cursor behind the keyword for all the handlers below.
    c.i = n;

    switch (kw) {
    case kw_action: return action_statement(in, c);
    case kw_boolean: return declare(in, st, c, false);
    case kw_integer: return declare(in, st, c, true);
    case kw_call: {
        const std::string name = c.name();
        if (!c.end()) return in.fail(pe_syntax);
        if (in.version == 2) {
            if (in.phase != ph_procedure) return in.fail(pe_phase);
            // STAPL permits a call only to procedures that the running one lists in USES.
            if (!uses_names(in, in.current, name)) return in.fail(pe_scope);
            return run_procedure(in, name);
        }
        // In Jam 1 a subroutine is just a label: the entry stores the position behind the CALL,
        // and RETURN goes back there through pop_call.
        if (!push_entry(in, stack_entry{sk_call, -1, st.end})) return false;
        return goto_label(in, name);
    }
    // The value of this statement is checked by source_check_crc. Meeting it while executing is an
    // error, because the program should have ended before.
    case kw_crc: return in.fail(pe_phase);
    case kw_data:
    case kw_procedure: {
        // Still in this phase, the run has read the ACTION statements without finding the
        // requested one.
        if (in.phase == ph_actions) return in.fail(pe_action_not_found);
        const std::string name = c.name();
        int k = find_symbol(in, name);
        const int kind = kw == kw_data ? ssk_data_block : ssk_procedure;
        if (k < 0) {
            const int saved = in.current;
            in.current = -1;
            k = add_symbol(in, name, kind, st.body);
            in.current = saved;
            if (k < 0) return false;
            if (kw == kw_procedure && c.take_word("USES")) {
                const std::string uses = c.until(";");
                if (!in.charge(uses.size() + 1)) return in.fail(pe_out_of_memory);
                in.symbols[size_t(k)].charged += uses.size() + 1;
                in.symbols[size_t(k)].uses = uses;
            }
        } else if (in.symbols[size_t(k)].kind != kind || in.symbols[size_t(k)].position != st.body) {
            return in.fail(pe_redefined_symbol);
        }
        // Entering the block happens here: from now on new variables belong to it and scope checks
        // use its USES list. run_block restores the previous block afterwards.
        in.current = k;
        in.phase = kw == kw_data ? ph_data : ph_procedure;
        return true;
    }
    case kw_drscan: return scan_statement_exec(in, c, false);
    case kw_irscan: return scan_statement_exec(in, c, true);
    case kw_drstop:
    case kw_irstop: {
        int s = 0;
        const std::string t = c.until(";");
        if (!c.end() || !parse_state(in, t, &s)) return in.fail(pe_syntax);
        return tap_result(in, kw == kw_drstop ? tap_set_dr_stop(in.tap, s) : tap_set_ir_stop(in.tap, s));
    }
    case kw_enddata:
    case kw_endproc:
    case kw_return:
        if (!c.end()) return in.fail(pe_syntax);
        return pop_call(in);
    case kw_exit: {
        int32_t v = 0;
        if (!eval_int(in, c.until(";"), &v)) return false;
        if (!c.end()) return in.fail(pe_syntax);
        if (v < -32767 || v > 32767) return in.fail(pe_integer_overflow);
        in.exit_code = v;
        in.done = true;
        return true;
    }
    case kw_export: {
        const std::vector<std::string> items = split_items(c);
        if (!c.end() || items.size() != 2) return in.fail(pe_syntax);
        const std::string& key = items[0];
        if (key.size() < 2 || key.front() != '"' || key.back() != '"') return in.fail(pe_syntax);
        int32_t v = 0;
        int type = 0;
        if (const int e = eval(in, items[1], &v, &type)) return in.fail(e);
        export_list_add(in.p, key.substr(1, key.size() - 2).c_str(), v);
        return true;
    }
    case kw_for: {
        const std::string var = c.name();
        const int k = find_symbol(in, var);
        if (k < 0) return in.fail(pe_undefined_symbol);
        if (in.symbols[size_t(k)].kind != ssk_integer) return in.fail(pe_type_mismatch);
        if (!c.take('=')) return in.fail(pe_syntax);
        // start TO limit [STEP step]
        const std::string rest = c.until(";");
        if (!c.end()) return in.fail(pe_syntax);
        const size_t to = rest.find(" TO ");
        if (to == std::string::npos) return in.fail(pe_syntax);
        const size_t step_at = rest.find(" STEP ", to + 4);
        int32_t start = 0, limit = 0, stepv = 1;
        if (!eval_int(in, rest.substr(0, to), &start)) return false;
        if (!eval_int(in, rest.substr(to + 4, step_at == std::string::npos ? std::string::npos : step_at - to - 4), &limit))
            return false;
        if (step_at != std::string::npos && !eval_int(in, rest.substr(step_at + 6), &stepv)) return false;
        // A step of 0 would never reach the limit.
        if (stepv == 0) return in.fail(pe_syntax);
        in.symbols[size_t(k)].value = start;
        // The stored position is behind the FOR statement, so NEXT returns to the body and does
        // not evaluate start, limit or step again. There is no test here, so the body runs at
        // least once.
        return push_entry(in, stack_entry{sk_for, k, st.end, limit, stepv, 0});
    }
    case kw_next: {
        const std::string var = c.name();
        if (!c.end()) return in.fail(pe_syntax);
        const int k = find_symbol(in, var);
        if (k >= 0 && in.symbols[size_t(k)].kind != ssk_integer) return in.fail(pe_type_mismatch);
        // NEXT must name the innermost open loop.
        if (in.stack.empty() || in.stack.back().kind != sk_for || in.stack.back().var != k || k < 0)
            return in.fail(pe_next_unexpected);
        stack_entry& e = in.stack.back();
        int32_t& v = in.symbols[size_t(k)].value;
        const bool ended = e.step > 0 ? v >= e.limit : v <= e.limit;
        if (ended) {
            in.stack.pop_back();
            return true;
        }
        // Computed in 64 bits so that a loop near the integer limits reports an overflow instead
        // of wrapping.
        const int64_t nv = int64_t(v) + e.step;
        if (nv < INT32_MIN || nv > INT32_MAX) return in.fail(pe_integer_overflow);
        v = int32_t(nv);
        in.scan = e.position;
        return true;
    }
    case kw_frequency: {
        if (in.phase != ph_procedure) return in.fail(pe_phase);
        const std::string t = c.until(";");
        if (!c.end()) return in.fail(pe_syntax);
        int32_t v = -1;
        // The expression is still evaluated, so errors in it are reported.
        if (!t.empty() && !eval_int(in, t, &v)) return false;
        return true;  // setting a frequency has no effect here
    }
    case kw_goto: {
        const std::string label = c.name();
        if (!c.end()) return in.fail(pe_syntax);
        return goto_label(in, label);
    }
    case kw_if: {
        const size_t then = text.find(" THEN ");
        if (then == std::string::npos) return in.fail(pe_syntax);
        int32_t v = 0;
        if (!eval_bool(in, text.substr(c.i, then - c.i), &v)) return false;
        if (!v) return true;
        if (in.if_depth >= max_if_depth) return in.fail(pe_syntax);
        ++in.if_depth;
        // The rest of the line is executed as a statement of its own, but st still describes the
        // whole statement. A FOR or CALL behind THEN therefore continues at the right place, and a
        // declaration keeps its position.
        const bool ok = execute(in, st, text.substr(then + 6));
        --in.if_depth;
        return ok;
    }
    case kw_let: {
        cursor a{text};
        a.i = c.i;
        return assign(in, a);
    }
    case kw_note:
        if (in.phase == ph_start) in.phase = ph_notes;
        // In STAPL notes must come before the ACTION statements and blocks; Jam 1 takes them
        // anywhere.
        if (in.version == 2 && in.phase != ph_notes) return in.fail(pe_phase);
        return true;
    case kw_padding: {
        const std::vector<std::string> items = split_items(c);
        if (!c.end() || items.size() != 4) return in.fail(pe_syntax);
        // The order in which the four counts are written in a PADDING statement.
        const tap_pad order[4] = {tap_pad::dr_pre, tap_pad::dr_post, tap_pad::ir_pre, tap_pad::ir_post};
        for (int i = 0; i < 4; ++i) {
            int32_t v = 0;
            if (!eval_int(in, items[size_t(i)], &v)) return false;
            if (v < 0 || v > 1000) return in.fail(pe_syntax);
            if (const int e = tap_set_padding(in.tap, order[i], v, 0, tap_bits{})) return in.fail(e);
        }
        return true;
    }
    case kw_pop: {
        const std::string name = c.name();
        const int k = find_symbol(in, name);
        if (k < 0) return in.fail(pe_undefined_symbol);
        src_symbol& s = in.symbols[size_t(k)];
        int32_t index = -1;
        if (c.take('[')) {
            if (!eval_int(in, c.until("]"), &index)) return false;
            if (!c.take(']')) return in.fail(pe_syntax);
        }
        if (!c.end()) return in.fail(pe_syntax);
        if (in.stack.empty() || in.stack.back().kind != sk_push) return in.fail(pe_pop_unexpected);
        const int32_t v = in.stack.back().value;
        const bool boolean = index < 0 ? s.kind == ssk_boolean : s.kind == ssk_bool_array;
        // PUSH stores a value without its type, so a Boolean target has to check here that it is
        // getting 0 or 1.
        if (boolean && v != 0 && v != 1) return in.fail(pe_type_mismatch);
        if (index < 0) {
            if (s.kind != ssk_integer && s.kind != ssk_boolean) return in.fail(pe_type_mismatch);
            s.value = v;
        } else {
            if (s.kind == ssk_bool_array_const) return in.fail(pe_assign_to_constant);
            if (s.kind != ssk_int_array && s.kind != ssk_bool_array) return in.fail(pe_type_mismatch);
            if (!s.array) return in.fail(pe_internal);
            if (index >= s.array->count) return in.fail(pe_bounds);
            if (s.kind == ssk_int_array) s.array->ints[size_t(index)] = v;
            else s.array->set_bit(index, v);
        }
        // Removed only after the value has been stored.
        in.stack.pop_back();
        return true;
    }
    case kw_postdr: return padding_statement(in, c, tap_pad::dr_post);
    case kw_postir: return padding_statement(in, c, tap_pad::ir_post);
    case kw_predr: return padding_statement(in, c, tap_pad::dr_pre);
    case kw_preir: return padding_statement(in, c, tap_pad::ir_pre);
    case kw_print: return print_statement(in, c);
    case kw_push: {
        int32_t v = 0;
        int type = 0;
        const std::string t = c.until(";");
        if (!c.end()) return in.fail(pe_syntax);
        if (const int e = eval(in, t, &v, &type)) return in.fail(e);
        return push_entry(in, stack_entry{sk_push, -1, 0, 0, 0, v});
    }
    case kw_rem: return true;
    case kw_state: {
        const std::vector<std::string> items = split_items(c);
        if (!c.end()) return in.fail(pe_syntax);
        // The states are visited one after another, so a list describes a path and not only its
        // end.
        for (const std::string& item : items) {
            int s = 0;
            if (!parse_state(in, item, &s)) return false;
            if (const int e = tap_goto_state(in.tap, s)) return in.fail(e);
        }
        return true;
    }
    case kw_trst: return wait_statement(in, c);
    case kw_wait: return wait_statement(in, c);
    case kw_vector: return in.fail(pe_internal);  // no vector I/O on this system
    case kw_vmap: {
        const std::vector<std::string> items = split_items(c);
        if (!c.end() || items.size() > 256) return in.fail(pe_syntax);
        for (const std::string& item : items)
            if (item.size() < 2 || item.front() != '"' || item.back() != '"') return in.fail(pe_syntax);
        return true;  // the host maps every signal it is given
    }
    default: return in.fail(pe_syntax);
    }
}

long line_of(const player_state& p, long position) {
    // Counts from 1 by the line feeds before the position, and stops at the end of the image if
    // the position lies beyond it.
    long line = 1;
    for (long i = 0; i < position && size_t(i) < p.size; ++i)
        if (p.image[i] == '\n') ++line;
    return line;
}

}  // namespace

int source_check_crc(const player_state& p, uint16_t* stored, uint16_t* computed) {
    // The sum covers the raw bytes from the start of the text up to, but not including, the CRC
    // statement's first letter. Carriage returns are left out, so the same text gives the same
    // value with either kind of line end.
    uint16_t crc = 0xFFFF;
    // at_start is true at the beginning of a statement and stays so across blanks and comments.
    // With the two other flags it keeps the letters CRC in a string, a comment or the middle of a
    // statement from being taken for the keyword.
    bool in_string = false, in_comment = false, at_start = true;
    for (size_t i = 0; i < p.size && p.image[i] != 0xFF; ++i) {
        const uint8_t c = p.image[i];
        if (in_comment) {
            if (c == '\n') in_comment = false;
        } else if (in_string) {
            if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            at_start = false;
        } else if (c == '\'') {
            in_comment = true;
        } else if (c == ';') {
            at_start = true;
        } else if (at_start && (c == 'C' || c == 'c') && i > 0 && std::isspace(p.image[i - 1]) && i + 3 < p.size &&
                   std::toupper(p.image[i + 1]) == 'R' && std::toupper(p.image[i + 2]) == 'C' &&
                   p.image[i + 3] == ' ') {
            size_t j = i + 4;
            uint16_t v = 0;
            int digits = 0;
            for (; digits < 4 && j < p.size && hex_digit(char(p.image[j])) >= 0; ++digits, ++j)
                v = uint16_t(v << 4 | hex_digit(char(p.image[j])));
            while (j < p.size && p.image[j] == ' ') ++j;
            // Exactly four hexadecimal digits and then the semicolon are required. The two results
            // are written only after this test, so on a syntax error or a text without CRC the
            // caller's variables are unchanged.
            if (digits != 4 || j >= p.size || p.image[j] != ';') return pe_syntax;
            *stored = v;
            *computed = uint16_t(~crc);
            return v == *computed ? pe_success : pe_crc_mismatch;
        } else if (!std::isspace(c)) {
            at_start = false;
        }
        if (c != '\r') crc = crc16_x25_update(crc, c);
    }
    return pe_unexpected_eof;
}

player_run_result source_run(player_state& p, const player_run_params& params) {
    player_run_result result;
    interp in(p, params);
    if (params.workspace) {
        // A fixed part of the workspace is set aside, and only what remains is the budget for
        // symbols and arrays.
        if (params.workspace_size < source_workspace_fixed) {
            result.error = pe_out_of_memory;
            return result;
        }
        in.workspace = true;
        in.budget = params.workspace_size - source_workspace_fixed;
    }
    tap_init(in.tap, p, tap_flavour::source, in.workspace);
    in.scan = 0;
    // Depth 0 runs the main program; its return value is not needed because the outcome is in
    // in.error.
    run_until(in, 0);
    if (in.error) {
        result.error = in.error;
        // The recorded position is a byte offset; the caller gets a line number.
        result.error_position = line_of(p, in.error_position);
    }
    result.exit_code = in.exit_code;
    result.version = in.version;
    // Called after a failed run as well, so the TAP layer is finished in every case that got as
    // far as tap_init.
    tap_finish(in.tap, params.reset_at_end);
    // Returns all that is still charged in one step. With a workspace nothing was reserved from
    // the player for symbols, so there is nothing to give back.
    if (!in.workspace) player_release(p, in.charged);
    return result;
}

}  // namespace ksx
