/*
 * Sets breakpoints in bulk from symbol data: for sections, functions, tag symbols and source
 * lines. Commands that take a range read it through sym_parse_range_argument, and those with
 * options collect them in g_symbol_breaks, which must be reset before parsing because handlers and
 * adders share it. A commit_once then copies the breakpoint list, the adders queue records without
 * committing, and the command ends in one commit or in taking all of them back. Function exits are
 * found by decoding target code, so that path needs a readable target.
 */
#include "symbols/symbol_breaks.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/register_file.h"
#include "debug/step_services.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"

namespace ksx {
namespace {

constexpr int range_word_max = 255;
// More return points than this are not believed.
constexpr size_t exits_max = 1024;
// Code is read in pieces of at most this many bytes.
constexpr uint32_t code_piece_max = 4096;
// The link is polled (and a user break taken) every this many records.
constexpr uint32_t poll_every = 16;

// Section access bits (a section's loader word 0) and the breakpoint types
// that guard a section by them: every access the section does not allow.
enum section_access : uint32_t { sa_read = 1, sa_write = 2, sa_exec = 4 };
constexpr uint32_t guard_all = bpt_program | bpt_read | bpt_write;
// The index is the access bits: a section with read and execute has index 5 and gets 16, which is
// bpt_write alone. Index 7 allows everything and gives 0, for which add_range adds nothing.
constexpr uint32_t section_guard[8] = {
    // -     R      W     RW    X      RX     WX     RWX
    guard_all, 17, 9, 1, 24, 16, 8, 0,
};
static_assert(section_guard[sa_read] == (bpt_program | bpt_write));
static_assert(section_guard[sa_read | sa_exec] == bpt_write);

// --- the range argument ------------------------------------------------------------------------

uint32_t line_class(const symdb_state& st, const symdb_line* l) {
    // A class set on the source file wins; zero means none and falls back to the class of the
    // load.
    if (l->file && l->file->access_class) return l->file->access_class;
    return st.load.default_class;
}

// A word that starts an address range rather than a symbol reference: a
// number, a class prefix, a range operator.
bool address_form(const std::string& w) {
    return std::isdigit(static_cast<unsigned char>(w[0])) || w.find(':') != std::string::npos ||
           w.find("--") != std::string::npos || w.find("++") != std::string::npos ||
           w.find("..") != std::string::npos || w[0] == '(';
}

}  // namespace

sym_range_argument sym_parse_range_argument(symdb_state& st) {
    sym_range_argument out;
    const char c = skip_blanks();
    // Nothing, or the slash of an option, means no range: the defaults of the structure are
    // returned with given still false.
    if (!c || c == '/') return out;
    interp_state& s = interp();
    const int from = s.scan;
    if (!args_word(" <range> ", range_word_max, nullptr)) return out;
    const std::string word = args_token();
    out.given = true;
    if (address_form(word)) {
        // The word was read only to see its form. The scan goes back so that the expression parser
        // reads the range from its first character.
        s.scan = from;
        const uint32_t t = args_value_checked(av_addressrange | av_to_addressrange | tm_empty);
        const expr_result& r = par_result();
        if (t == tm_addressrange) {
            out.start = r.value.adrr.elemente[0].offset;
            out.end = r.value.adrr.elemente[1].offset;
            // Both bounds share the access class of the first one. A result that is not a range
            // leaves the default bounds, although given is true.
            out.access_class = r.value.adrr.elemente[0].mode;
        }
        return out;
    }
    const symdb_header* h = resolve_symbol_reference(st, word.c_str());
    if (h) {
        out.start = h->start;
        // An end one below the start marks a record without a size, which counts as one address:
        // start 0x100 with end 0xFF gives 0x100 to 0x100. The same rule is applied to lines and
        // functions below.
        out.end = h->end == h->start - 1 ? h->start : h->end;
        out.access_class = h->access_class;
        out.symbol = h;
        return out;
    }
    // The reference may have named a source line instead of a symbol; the resolver leaves that
    // line in st.symref.
    if (const symdb_line* l = st.symref.line) {
        out.start = l->start;
        out.end = l->end == l->start - 1 ? l->start : l->end;
        out.access_class = line_class(st, l);
        return out;
    }
    // The resolver's own error is preferred to the general one.
    raise_cmd_error_at_element(st.symref.error_key ? st.symref.error_key : "##sym_notfnd");
}

// --- the exits of a function -----------------------------------------------------------------------

int function_exit_kind(symdb_state&, debugger_state* d, const symdb_header& f, std::vector<uint32_t>& exits) {
    // Cleared first, because callers reuse one vector for many functions and must not see the
    // exits of the previous one.
    exits.clear();
    if (!d) return -1;
    // The frame information of this system's loaders lists no return
    // points: the code is walked for its return instructions.
    const uint32_t end = f.end == f.start - 1 ? f.start : f.end;
    std::vector<uint8_t> code;
    // The second condition ends the walk if the address wraps past 0xFFFFFFFF.
    for (uint32_t at = f.start; at <= end && at >= f.start;) {
        const uint32_t n = std::min<uint32_t>(code_piece_max, end - at + 1);
        // Eight zero bytes stand behind the piece, so an instruction at its end is decoded against
        // defined bytes.
        code.assign(n + 8, 0);
        address_value a{};
        a.offset = at;
        a.mode = f.access_class;
        if (mem_read_code_checked(*d, a, code.data(), n) != 1) {
            // Unreadable code discards the exits found so far and takes the start of the last four
            // bytes instead: for 0x100 to 0x11F that is 0x11C. The return value tells the caller
            // that this is not a decoded exit.
            exits.assign(1, end - 3);
            return fek_last_word;
        }
        uint32_t off = 0;
        while (off < n) {
            const step_decoded x = d->steps.decode(*d, at + off, f.access_class, code.data() + off, int(n - off));
            // An instruction without a usable length counts as four bytes, so the loop always
            // moves on.
            const uint32_t length = x.length > 0 ? uint32_t(x.length) : 4u;
            if (x.flow & sfl_return) exits.push_back(at + off);
            off += length;
        }
        // True for the last piece, where end - at is n - 1. Leaving here keeps at from being
        // advanced past the end of the address space.
        if (end - at < n) break;
        at += n;
    }
    // Also returned when no return instruction was found; an empty vector then tells the caller
    // so.
    return fek_walked;
}

namespace {

// --- option state ------------------------------------------------------------------------------

// Interrupt handling of Break.SetFunc.
enum intr_mode : int { intr_by_function = 0, intr_always = 1, intr_never = 2 };
// The first three choose how functions are marked, the last two modify that choice. They are
// separate bits because opt_mode collects them in one word.
enum func_mode : uint32_t { fm_tags = 0x1, fm_allret = 0x2, fm_simple = 0x4, fm_odd = 0x8, fm_onlyab = 0x10 };

struct break_options {
    uint32_t prefetch = 0;
    uint32_t alignment = 1;
    uint32_t modes = 0;
    int intr = intr_by_function;
    uint32_t line_type = bpt_alpha;
};
// What a Break.SetFunc/SetLine command collects while it runs.
struct symbol_breaks_module {
    break_options options;
    // The option flag word the last Break.SetFunc computed; Break.SetLine
    // adds its records with it as well.
    uint32_t option_word = 0;
    // A poll saw a user break: the command takes its records back.
    bool interrupted = false;
};
// The option handlers receive just the call, so what they parse has to be kept outside the
// command.
symbol_breaks_module g_symbol_breaks;

void options_reset(debugger_state& d) {
    g_symbol_breaks.options = break_options{};
    g_symbol_breaks.options.prefetch = d.setup.prefetch;
    // An alignment of 0 in the setup is raised to 1, which means no rounding.
    g_symbol_breaks.options.alignment = std::max<uint32_t>(1, d.setup.alignment);
}

// Bits add up over several options, while opt_intr and opt_type let the last option win.
void opt_mode(const cmd_call& call) { g_symbol_breaks.options.modes |= call.rec.value; }
void opt_intr(const cmd_call& call) { g_symbol_breaks.options.intr = int(call.rec.value); }
void opt_type(const cmd_call& call) { g_symbol_breaks.options.line_type = call.rec.value; }
void opt_no_prefetch(const cmd_call&) {
    // With no offset and no rounding the entry breakpoint lies exactly on the start address.
    g_symbol_breaks.options.prefetch = 0;
    g_symbol_breaks.options.alignment = 1;
}
// PreFetch [<fetch> [<align>]]: each left out keeps the SETUP.PreFetch value.
void opt_prefetch(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // Starts again from the setup values, so this option after NPF brings them back.
    g_symbol_breaks.options.prefetch = d.setup.prefetch;
    g_symbol_breaks.options.alignment = std::max<uint32_t>(1, d.setup.alignment);
    // A slash or the end of the line means that no more numbers follow and the setup values stay.
    if (skip_blanks() == '/' || !interp().buffer[interp().scan]) return;
    if (args_value(" <fetch> ") != tm_empty) g_symbol_breaks.options.prefetch = uint32_t(args_value_number());
    if (skip_blanks() == '/' || !interp().buffer[interp().scan]) return;
    if (args_value(" <align> ") != tm_empty) {
        const int64_t v = args_value_number();
        // The alignment is used as a divisor and a step, so zero and negative values are refused.
        if (v < 1) raise_value_too_small();
        g_symbol_breaks.options.alignment = uint32_t(v);
    }
}

constexpr command_record func_options[] = {
    cmd_header(),
    cmd_command("TAGS", opt_mode, "emu:b.sf").param(fm_tags),
    cmd_command("ALLRET", opt_mode, "emu:b.sf").param(fm_allret),
    cmd_command("SIMPLE", opt_mode, "emu:b.sf").param(fm_simple),
    cmd_command({"NPF", "NPREFETCH"}, opt_no_prefetch, "emu:b.sf"),
    cmd_command({"PF", "PREFETCH"}, opt_prefetch, "emu:b.sf"),
    cmd_command("INTR", opt_intr, "emu:b.sf").param(intr_always),
    cmd_command("NOINTR", opt_intr, "emu:b.sf").param(intr_never),
    cmd_command("ONLYAB", opt_mode, "emu:b.sf").param(fm_onlyab),
    cmd_command("ODD", opt_mode, "emu:b.sf").param(fm_odd),
    cmd_end(),
};

constexpr command_record line_options[] = {
    cmd_header(),
    cmd_command({"NPF", "NPREFETCH"}, opt_no_prefetch, "emu:b.sl"),
    cmd_command({"PF", "PREFETCH"}, opt_prefetch, "emu:b.sl"),
    cmd_command({"A", "ALPHA"}, opt_type, "emu:b.sl").param(bpt_alpha),
    cmd_command({"B", "BETA"}, opt_type, "emu:b.sl").param(bpt_beta),
    cmd_command({"C", "CHARLY"}, opt_type, "emu:b.sl").param(bpt_charly),
    cmd_command({"D", "DELTA"}, opt_type, "emu:b.sl").param(bpt_delta),
    cmd_command({"E", "ECHO"}, opt_type, "emu:b.sl").param(bpt_echo),
    cmd_end(),
};

// --- adding ------------------------------------------------------------------------------------

address_value at(uint32_t offset, uint32_t access_class) {
    address_value a{};
    a.offset = offset;
    a.mode = access_class;
    return a;
}

void add_point(debugger_state& d, uint32_t offset, uint32_t cls, uint32_t types, uint32_t options) {
    bp_add_args x;
    x.start = at(offset, cls);
    x.types = types;
    x.options = options;
    // Without this flag every record would be committed by itself, and commit_once could not treat
    // the command as one set.
    x.flags = baf_no_commit;
    bp_add(d, x);
}

void add_range(debugger_state& d, uint32_t first, uint32_t last, uint32_t cls, uint32_t types) {
    // No types means nothing to guard, as for a section that allows all accesses.
    if (!types) return;
    const address_value end = at(last, cls);
    bp_add_args x;
    x.start = at(first, cls);
    // The record holds a pointer to the local end address, which therefore has to live until
    // bp_add returns.
    x.end = &end;
    x.types = types;
    x.flags = baf_no_commit;
    bp_add(d, x);
}

bool in_range(const sym_range_argument& r, uint32_t a) { return a >= r.start && a <= r.end; }

// 0x1003 with alignment 4 goes up to 0x1004 and, in round_down, down to 0x1000. Alignments of 0
// and 1 leave the address alone, which also avoids a division by zero.
uint32_t round_up(uint32_t v, uint32_t align) { return align <= 1 ? v : (v + align - 1) / align * align; }
uint32_t round_down(uint32_t v, uint32_t align) { return align <= 1 ? v : v / align * align; }

// An odd address repeats the Alpha and Beta bits three places higher.
uint32_t odd_types(uint32_t types, uint32_t address) {
    // Needs both the ODD option and bit 0 of the address; at an even address the types stay as
    // given.
    if (!(g_symbol_breaks.options.modes & fm_odd) || !(address & 1)) return types;
    return types | ((types & (bpt_alpha | bpt_beta)) << 3);
}

// The entry type of a function: no interrupt attribute is kept in this
// database, so every function is a normal one.
uint32_t entry_type() {
    const break_options& o = g_symbol_breaks.options;
    // With INTR the entry carries a second type besides Alpha: Charly normally, or Beta when
    // ONLYAB restricts the types.
    if (o.intr == intr_always) return bpt_alpha | ((o.modes & fm_onlyab) ? bpt_beta : bpt_charly);
    return bpt_alpha;
}

// The functions whose start lies in the range, the placeholder left out.
template <class F>
void each_function(symdb_state& st, const sym_range_argument& r, F&& f) {
    const symtab_table& t = st.tables.functions;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_function_range& fn = *t.at<symdb_function_range>(i);
        if (fn.start == 0xFFFFFFFFu && fn.end == 0) continue;
        if (!in_range(r, fn.start)) continue;
        // The callback steers the walk: true goes on to the next function, false stops it. A
        // return inside a callback thus acts as a continue.
        if (!f(fn, i)) return;
    }
}

// A poll of the link every 16 records; false after a user break (which
// the command then sees in g_symbol_breaks.interrupted).
bool poll(uint32_t i) {
    // True for all but i = 15, 31, 47 and so on, so the other records cost no check.
    if (i % poll_every != poll_every - 1) return true;
    if (!check_user_break()) return true;
    print_interrupted();
    g_symbol_breaks.interrupted = true;
    return false;
}

void warn_undefined_returns(const symdb_header& f) {
    // The name goes by its length and may be null, so an explicit string is built from it.
    msg_set_param(0, std::string(f.name ? f.name : "", f.name_length));
    msg_show_warning("#emu_undefret");
}

// --- Break.SetFunc modes -------------------------------------------------------------------------

void set_func_exits(symdb_state& st, debugger_state& d, const sym_range_argument& r) {
    const uint32_t align = g_symbol_breaks.options.alignment;
    // Kept apart from align, because NPF sets the option value to 1 while the ONLYAB distance
    // below still follows the setup.
    const uint32_t setup_align = std::max<uint32_t>(1, d.setup.alignment);
    const bool onlyab = g_symbol_breaks.options.modes & fm_onlyab;
    std::vector<uint32_t> exits;
    each_function(st, r, [&](const symdb_function_range& fn, uint32_t i) {
        const int kind = function_exit_kind(st, &d, fn, exits);
        // Too many exits suggest that data was decoded as code: the user is warned and the first
        // 1024 are kept.
        if (exits.size() > exits_max) {
            warn_undefined_returns(fn);
            exits.resize(exits_max);
        }
        // Without an exit the function gets no breakpoints at all, not even at its entry, and the
        // walk goes on.
        if (kind == fek_walked && exits.empty()) {
            warn_undefined_returns(fn);
            return poll(i);
        }
        const uint32_t end = fn.end == fn.start - 1 ? fn.start : fn.end;
        const uint32_t entry = round_up(fn.start, align) + g_symbol_breaks.options.prefetch;
        const uint32_t last = round_down(end, align);
        // Rounding can leave no room: 0x1002 to 0x1003 with alignment 4 gives entry 0x1004 and
        // last 0x1000.
        if (last < entry) return poll(i);
        for (uint32_t& x : exits) x = std::min(round_down(x, align), last);
        // One unsuitable exit drops the whole function, and this is tested before anything is
        // added, so no entry stays without its exits. With ONLYAB, entry 0x1000 and a setup
        // alignment of 4, exits up to 0x1003 are too close.
        for (uint32_t x : exits)
            if (x < entry || (onlyab && x <= entry + setup_align - 1)) return poll(i);
        add_point(d, entry, fn.access_class, odd_types(entry_type(), entry), g_symbol_breaks.option_word);
        for (uint32_t x : exits) add_point(d, x, fn.access_class, odd_types(bpt_beta, x), g_symbol_breaks.option_word);
        return poll(i);
    });
}

// Takes the last aligned address of the function as its exit and reads no code, so it works
// without target access but may miss earlier returns.
void set_func_simple(symdb_state& st, debugger_state& d, const sym_range_argument& r) {
    const uint32_t align = g_symbol_breaks.options.alignment;
    const uint32_t setup_align = std::max<uint32_t>(1, d.setup.alignment);
    each_function(st, r, [&](const symdb_function_range& fn, uint32_t i) {
        const uint32_t end = fn.end == fn.start - 1 ? fn.start : fn.end;
        const uint32_t entry = round_up(fn.start, align) + g_symbol_breaks.options.prefetch;
        const uint32_t last = round_down(end, align);
        // Entry and exit need two different addresses, and the prefetch offset must not push the
        // entry behind the function.
        if (entry >= last || end < entry) return poll(i);
        const uint32_t type = entry_type();
        add_point(d, entry, fn.access_class, odd_types(type, entry), g_symbol_breaks.option_word);
        // An exit within one setup alignment of the entry cannot be kept apart from it under
        // ONLYAB, so the entry is withdrawn and no exit is set.
        if ((g_symbol_breaks.options.modes & fm_onlyab) && last <= entry + setup_align - 1) {
            bp_delete_types(d, at(entry, fn.access_class), at(entry, fn.access_class), type);
            return poll(i);
        }
        add_point(d, last, fn.access_class, odd_types(bpt_beta, last), g_symbol_breaks.option_word);
        return poll(i);
    });
}

// Works in two walks, all entries first and then the exits. Exits are used exactly where they were
// decoded, without rounding. False means a user break, after which the caller takes the records
// back.
bool set_func_allret(symdb_state& st, debugger_state& d, const sym_range_argument& r) {
    const uint32_t align = g_symbol_breaks.options.alignment;
    each_function(st, r, [&](const symdb_function_range& fn, uint32_t) {
        const uint32_t end = fn.end == fn.start - 1 ? fn.start : fn.end;
        const uint32_t entry = round_up(fn.start, align) + g_symbol_breaks.options.prefetch;
        // An entry that rounding or prefetch moves behind the end is left out; the function can
        // still get its exits in the second walk.
        if (entry <= end) add_point(d, entry, fn.access_class, odd_types(entry_type(), entry), g_symbol_breaks.option_word);
        return true;
    });
    bool broken = false;
    std::vector<uint32_t> exits;
    each_function(st, r, [&](const symdb_function_range& fn, uint32_t) {
        // Checked for every function, since decoding a function may read much code from the
        // target.
        if (check_user_break()) {
            print_interrupted();
            broken = true;
            return false;
        }
        function_exit_kind(st, &d, fn, exits);
        for (uint32_t x : exits) {
            // A function whose first instruction is a return would otherwise get the entry and
            // exit types on one address.
            if ((g_symbol_breaks.options.modes & fm_onlyab) && x == fn.start) continue;
            add_point(d, x, fn.access_class, odd_types(bpt_beta, x), g_symbol_breaks.option_word);
        }
        return true;
    });
    return !broken;
}

// Symbols named with the prefix character, 'r' and '_' are tags: an entry
// at the address and an exit two bytes behind it.
void set_func_tags(symdb_state& st, debugger_state& d, const sym_range_argument& r) {
    // Without a configured prefix the tags begin with "_r_".
    const char prefix = st.settings.prefix ? st.settings.prefix : '_';
    const symtab_table& t = st.tables.statics;
    uint32_t n = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_header& h = *t.at<symdb_header>(i);
        // The length is tested first, so the three characters are read only from names that have
        // them.
        if (h.name_length < 3 || h.name[0] != prefix || h.name[1] != 'r' || h.name[2] != '_') continue;
        if (!in_range(r, h.start)) continue;
        add_point(d, h.start, h.access_class, odd_types(entry_type(), h.start), g_symbol_breaks.option_word);
        add_point(d, h.start + 2, h.access_class, odd_types(bpt_beta, h.start + 2), g_symbol_breaks.option_word);
        // n counts the tags set, not the table index, so symbols that do not match do not affect
        // the polling.
        if (!poll(n++)) return;
    }
}

// --- Break.SetLine and Break.SetHll ----------------------------------------------------------------

// Every line record whose start lies in the range; false after a user break.
template <class F>
bool each_line(symdb_state& st, const sym_range_argument& r, F&& f) {
    // The line table is filled before its count is read; the walk below sees only records that
    // exist by then.
    lines_generate_all(st);
    const symtab_table& t = st.tables.lines;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_line& l = *t.at<symdb_line>(i);
        // A record without a source file is no usable line and is passed over.
        if (!l.file || !in_range(r, l.start)) continue;
        f(l);
        if (i % poll_every != 0 && check_user_break()) {
            print_interrupted();
            return false;
        }
    }
    return true;
}

// The breakpoints of one command are committed once. A set the target
// refuses is taken back whole (the commit showed why), so the list, and
// what STOre writes of it, holds only breakpoints that are set.
struct commit_once {
    debugger_state& d;
    // A full copy made in the constructor, so the object has to be created before the first add of
    // the command.
    const breakpoint_list before;
    const bool valid_before;
    explicit commit_once(debugger_state& dbg) : d(dbg), before(dbg.bp.main), valid_before(dbg.bp.validity >= 0) {}
    void commit() {
        bp_commit(d);
        // If the list was already refused before the command, the new records stay, since the
        // refusal may not be due to them.
        if (!valid_before || d.bp.validity >= 0) return;
        take_back();
        // The commit has already run with the refused set, so the old list is applied again,
        // quietly because the error was shown.
        bp_apply(d, bcm_quiet);
    }
    // A user break: none of the command's records stays.
    void take_back() {
        d.bp.main = before;
        // The copy brings back the old flag, so the list is marked as changed by hand.
        d.bp.main.dirty = true;
    }
};

}  // namespace

// Also clears option_word, which otherwise stays from one Break.SetFunc to the following
// Break.SetLine.
void symbol_breaks_reset() { g_symbol_breaks = symbol_breaks_module{}; }

// --- commands ----------------------------------------------------------------------------------------

void break_set_sec_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    commit_once once(d);
    const uint32_t cls = d.registers.words[regw::data_class];
    std::vector<const symdb_section*> sections;
    const symtab_table& t = st.tables.sections;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_section* s = t.at<symdb_section>(i);
        if (s->end == s->start - 1 || s->end < s->start) continue;   // empty
        sections.push_back(s);
    }
    // The sweep below needs ascending starts. The sort is stable, so of two sections with the same
    // start the one first in the table guards the shared addresses.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const symdb_section* a, const symdb_section* b) { return a->start < b->start; });
    // The first address not yet covered. It has 64 bits, so a section ending at 0xFFFFFFFF gives
    // 0x100000000 and not 0, and the final gap is then skipped.
    uint64_t running = 0;
    for (const symdb_section* s : sections) {
        // Addresses between sections belong to none, so every access to them is guarded.
        if (running < s->start) add_range(d, uint32_t(running), s->start - 1, cls, guard_all);
        if (s->end < running) continue;   // overlapped by an earlier section
        // Starts behind what is covered: after 0x1000 to 0x1FFF, a section from 0x1800 to 0x2FFF
        // is guarded from 0x2000 on. The mask keeps the index within the eight table entries.
        add_range(d, std::max<uint32_t>(s->start, uint32_t(running)), s->end, cls, section_guard[s->loader[0] & 7]);
        running = uint64_t(s->end) + 1;
    }
    if (running <= 0xFFFFFFFFu) add_range(d, uint32_t(running), 0xFFFFFFFFu, cls, guard_all);
    once.commit();
}

void break_set_func_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // Has to precede the option parsing, which changes these defaults.
    options_reset(d);
    const sym_range_argument r = sym_parse_range_argument(st);
    cmd_parse_options(func_options);
    if (args_end() == exec_preview) return;
    // Set after the preview return, so a preview leaves the word that Break.SetLine uses.
    g_symbol_breaks.option_word = 0;
    g_symbol_breaks.interrupted = false;
    commit_once once(d);
    // The modes exclude each other in this order.
    if (g_symbol_breaks.options.modes & fm_tags) {
        set_func_tags(st, d, r);
    } else if (g_symbol_breaks.options.modes & fm_allret) {
        // This mode reports a user break through its result; the other modes leave it in
        // interrupted, tested below.
        if (!set_func_allret(st, d, r)) return once.take_back();
    } else if (g_symbol_breaks.options.modes & fm_simple) {
        set_func_simple(st, d, r);
    } else {
        set_func_exits(st, d, r);
    }
    // Nothing has been committed yet, so restoring the list is enough and the target needs no
    // update.
    if (g_symbol_breaks.interrupted) return once.take_back();
    once.commit();
    d.bp.setfunc_marked = true;
}

void break_set_line_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    options_reset(d);
    const sym_range_argument r = sym_parse_range_argument(st);
    cmd_parse_options(line_options);
    if (args_end() == exec_preview) return;
    const uint32_t align = g_symbol_breaks.options.alignment;
    commit_once once(d);
    const bool done = each_line(st, r, [&](const symdb_line& l) {
        const uint32_t a = round_up(l.start, align) + g_symbol_breaks.options.prefetch;
        const uint32_t end = l.end == l.start - 1 ? l.start : l.end;
        // A line that rounding or prefetch pushes past its own end gets no breakpoint: 0x1002 to
        // 0x1003 with alignment 4 would land on 0x1004, which may belong to the next line.
        if (a <= end) add_point(d, a, line_class(st, &l), g_symbol_breaks.options.line_type, g_symbol_breaks.option_word);
    });
    if (done) once.commit();
    else once.take_back();
}

void break_set_hll_command(symdb_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const sym_range_argument r = sym_parse_range_argument(st);
    if (args_end() == exec_preview) return;
    commit_once once(d);
    const bool done = each_line(st, r, [&](const symdb_line& l) {
        // The breakpoint lies on the exact start of the line; alignment, prefetch and the option
        // word play no part here.
        add_point(d, l.start, line_class(st, &l), bpt_hll, 0);
    });
    if (done) once.commit();
    else once.take_back();
}

}  // namespace ksx
