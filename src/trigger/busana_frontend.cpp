/*
 * Takes trigger programs from the commands and the editor and compiles them for the bus analyser,
 * or passes them to the on-chip unit's front end when the target has that unit. A compile builds
 * an environment of callbacks for values, options, breakpoints and warnings, lets the compiler
 * fill the shared program, then has the back end turn it into images and published results. The
 * text is kept after success so that a breakpoint change can compile it again. An armed analyser
 * is stopped before a compile and armed again once it has succeeded. A new text that fails is
 * replaced by the empty program, while a failed recompile just reports its error.
 */
#include "trigger/busana_frontend.h"

#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "debug/bp_commit.h"
#include "debug/break_commands.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/program_text.h"
#include "expr/expr_result.h"
#include "files/file_layer.h"
#include "hostcmd/edit.h"
#include "trigger/sxta/sxta_frontend.h"

namespace ksx {

namespace {

// The on-chip front end works on this object too: quiet, program_file, diag_option and the
// analyser's hardware state are common to both.
busana_frontend_state g_busana_frontend;

// The access class that names the whole address space.
constexpr uint32_t class_whole_space = 0x7F100000u;
// The evaluator's soft error that declarations refuse with a key of their own.
constexpr uint32_t soft_error_345 = 345;
// Diagnostic option bit: the dump files "TM" and "TM2".
constexpr uint32_t diag_dump_files = 0x2;

// --- the compiler's environment ---------------------------------------------------

// The value at text[at..], up to a comment or the end of the line.
bool evaluate_value(void*, std::string_view text, size_t at, int wanted, vexa_value& out, size_t& used) {
    size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != ';') ++end;
    // The evaluator gets its own NUL-terminated copy, cut at the comment. The copy has to live
    // until used is worked out, because the result's p_ib points into it.
    const std::string piece(text.substr(at, end - at));
    expr_result& r = par_result();
    if (!expr_evaluate_program_text(piece)) return false;
    if (r.type == tm_error) {
        // This error counts as an answer, not a failure: the caller gets its own value kind and
        // can report it with a fitting key. In this case used is not set; other errors return
        // false.
        if (r.value.error.no == soft_error_345) {
            out.kind = vvk_soft_error;
            return true;
        }
        return false;
    }
    // The stop position must lie inside the piece before the two pointers may be subtracted. An
    // evaluator that stops four characters in gives used = 4, from where the caller can go on in
    // its own text.
    if (!r.p_ib || r.p_ib < piece.c_str() || r.p_ib > piece.c_str() + piece.size()) return false;
    used = size_t(r.p_ib - piece.c_str());
    const uint32_t t = r.type;
    const expr_value& v = r.value;
    // The caller names the kind it wants, and a result of another type is refused. An address may
    // also be a plain number or number range, which then gets access class 0.
    switch (wanted) {
    case vvk_address:
        if (t & tm_address) {
            out.addresses.push_back({v.adr.offset, v.adr.offset, v.adr.mode, false});
        } else if (t & tm_addressrange) {
            // Elements come in pairs of start and end, so one expression may add several ranges.
            // With elnumber 4 the loop adds two; with 5 it adds two as well, because an element
            // without a partner is skipped.
            for (int i = 0; i + 1 < v.adrr.elnumber && i + 1 < adrrange_bounds_max; i += 2)
                out.addresses.push_back({v.adrr.elemente[i].offset, v.adrr.elemente[i + 1].offset,
                                         v.adrr.elemente[i].mode, true});
        } else if (t & tm_int) {
            out.addresses.push_back({uint32_t(v.i), uint32_t(v.i), 0, false});
        } else if (t & tm_range) {
            for (int i = 0; i + 1 < v.r.elnumber && i + 1 < range_bounds_max; i += 2)
                out.addresses.push_back({uint32_t(v.r.elemente[i]), uint32_t(v.r.elemente[i + 1]), 0, true});
        } else {
            return false;
        }
        out.kind = vvk_address;
        return true;
    case vvk_data:
        // A plain number leaves out.mask as the caller set it; a bit mask result replaces it.
        if (t & tm_int) {
            out.value = uint64_t(v.i);
        } else if (t & tm_bitmask) {
            out.value = v.bitmask.value_bits;
            out.mask = v.bitmask.mask_bits;
        } else {
            return false;
        }
        out.kind = vvk_data;
        return true;
    case vvk_count:
        if (t & tm_int) {
            out.value = uint64_t(v.i);
        } else if (t & tm_range) {
            out.range = true;
            // The number of bounds is passed on because a missing bound is stored as 0: with one
            // element, value holds it and second is 0, and bounds = 1 tells this from a real 0.
            out.bounds = v.r.elnumber;
            out.value = v.r.elnumber > 0 ? v.r.elemente[0] : 0;
            out.second = v.r.elnumber > 1 ? v.r.elemente[1] : 0;
        } else {
            return false;
        }
        out.kind = vvk_count;
        return true;
    case vvk_time:
        if (t & tm_time) {
            out.value = uint64_t(v.i);
        } else if (t & tm_timerange) {
            out.range = true;
            out.value = uint64_t(v.tr.from);
            out.second = uint64_t(v.tr.to);
        } else {
            return false;
        }
        out.kind = vvk_time;
        return true;
    default: return false;
    }
}

// The Break.Set options behind the '/' of an ADDRESS line, read by the
// Break.Set option parser from the interpreter's line.
void parse_options(void* context, std::string_view text, size_t at, vexa_bp_options& out, size_t& used) {
    debugger_state& d = *static_cast<debugger_state*>(context);
    size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != ';') ++end;
    // The text begins behind the slash, but the Break.Set parser expects one, so it is put back in
    // front.
    const std::string line = "/" + std::string(text.substr(at, end - at));
    prog_scan_line(line);
    break_set_block b;
    out.types = parse_break_set_options(d, 0, nullptr, nullptr, bpm_set | bpm_reduced | bpm_hll, b);
    out.flags = b.options;
    // Takes off the slash added above: with scan at 6, used becomes 5. A scan of 0 gives 0, since
    // a negative number would turn into a huge size.
    const int scanned = interp().scan - 1;
    used = scanned > 0 ? size_t(scanned) : 0;
}

int breakpoint_line(void* context, uint32_t type) {
    // Spot breakpoints have no trigger line for the compiler, so they are answered before the
    // lookup by width.
    if (type == tbp_spot) return -1;
    return bp_trigger_event_by_width(*static_cast<debugger_state*>(context), type);
}

void show_warning(void*, const char* key, const std::string& param, size_t) {
    busana_frontend_state& s = g_busana_frontend;
    // A silenced warning is not counted or noted with the loader either, so warnings_shown counts
    // just what was displayed.
    if (s.quiet) return;
    msg_set_param(0, param);
    msg_show_warning(key);
    prog_note_warning();
    ++s.warnings_shown;
}

void poll(void*) { link_poll_throttled(); }

// Deletes the breakpoints of every declared type and sets those of the
// ADDRESS declarations, then commits.
void program_breakpoints(void* context, const vexa_program& p) {
    // During busana_recompile the breakpoints stay as they are. Otherwise the ones just changed
    // could be deleted and replaced by those that the program declares.
    if (g_busana_frontend.auto_recompile) return;
    debugger_state& d = *static_cast<debugger_state*>(context);
    bool any = false;
    address_value from{}, to{};
    from.mode = class_whole_space;
    to.mode = class_whole_space;
    to.offset = 0xFFFFFFFFu;
    // Types that the program does not declare keep their breakpoints. The deletion covers offsets
    // 0 to 0xFFFFFFFF and is not committed here, so that deleting and setting reach the target
    // together.
    for (int row = 0; row < trigger_breakpoint_count; ++row) {
        if (!p.bp_declared[row]) continue;
        any = true;
        bp_delete_range(d, from, &to, trigger_breakpoint_type_of_row(row), bpf_no_commit);
    }
    for (const vexa_declaration& decl : p.declarations) {
        if (decl.kind != vdk_address) continue;
        for (const vexa_address_entry& e : decl.addresses) {
            bp_add_args a;
            a.start.offset = e.address.start;
            a.start.mode = e.address.access;
            // Copied from the start for its access class; bp_add gets a pointer to it for a range,
            // while a single address leaves a.end untouched.
            address_value end = a.start;
            end.offset = e.address.end;
            if (e.address.range) a.end = &end;
            a.types = uint32_t(decl.name) | e.options.types;
            a.options = e.options.flags;
            a.flags = baf_no_commit;  // one commit for all, below
            bp_add(d, a);
        }
    }
    // The commit depends on bp_declared alone. An ADDRESS declaration therefore needs its type's
    // row marked there, or its breakpoints would be added without being applied here.
    if (any) bp_apply(d, bcm_no_retranslate);
}

}  // namespace

// The result holds a pointer to the debugger, which must outlive it, and copies of the radix mode,
// revision and diagnostic option. A fresh one is built for each compile so that changes to these
// settings are seen.
vexa_environment busana_environment(debugger_state& d) {
    const busana_frontend_state& s = g_busana_frontend;
    vexa_environment env;
    env.context = &d;
    env.radix_mode = cmd_radix_mode();
    env.hw_revision = s.hw.revision;
    env.diag_option = s.diag_option;
    env.evaluate = evaluate_value;
    env.options = parse_options;
    env.breakpoint_line = breakpoint_line;
    env.warning = show_warning;
    env.program_breakpoints = program_breakpoints;
    env.poll = poll;
    return env;
}

namespace {

vexa_environment environment(debugger_state& d) { return busana_environment(d); }

void write_dump(const char* name, const std::vector<uint8_t>& bytes) {
    file_handle* h = file_open(name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    // An empty dump still leaves an empty file, which replaces the one from an earlier compile.
    if (!bytes.empty()) file_write(h, bytes.data(), bytes.size());
    file_close(h);
}

}  // namespace

// The line and column of a place in the text, the line put into the
// interpreter's buffer so that the error marks it.

namespace {

[[noreturn]] void raise_at(const std::string& text, const trigger_error& e) { trigger_raise_at(text, e); }

// The compiler and its back end over the loader's text; errors raised
// with the text's line and column.
debugger_state* g_busana_frontend_compiling = nullptr;
// Used by busana_compile_text alone; compiles that go through the loader read its own text with
// prog_source_text instead.
const std::string* g_busana_frontend_source = nullptr;

void compile_core(const std::string& text) {
    busana_frontend_state& s = g_busana_frontend;
    debugger_state& d = *g_busana_frontend_compiling;
    // These fields are set before the compile and keep their values if it fails: the settings are
    // marked as changed and the results published by an earlier program are gone.
    s.hw.change_flags |= acf_trigger_settings;
    s.published = busana_published{};
    const vexa_environment env = environment(d);
    s.dsel_available = env.hw_revision >= 4;
    s.compiled = true;
    try {
        vexa_compile(text, env, s.program);
        const bool dump = (s.diag_option & diag_dump_files) != 0;
        // Works on the program that vexa_compile has just filled in, so the two calls cannot be
        // swapped.
        busana_ram_prog(s.program, env, s.hw, s.loaded_levels, dump, s.images, s.published);
        // Reached only when both steps succeeded, so a faulty text never becomes the one that
        // busana_recompile uses. The empty program is kept in the same way.
        if (!s.kept || s.kept_source != text) {
            s.kept_source = text;
            s.kept = true;
        }
        // Written last, so a dump file that cannot be opened aborts the command when the program
        // is already built and kept.
        if (dump) {
            write_dump("TM", s.images.dump_tm);
            write_dump("TM2", s.images.dump_tm2);
        }
    } catch (const trigger_error& e) {
        raise_at(text, e);
    }
}

void compile_loader_text(const char*) { compile_core(prog_source_text()); }

// The empty program, compiled quietly in its own guarded call.
void load_empty(debugger_state& d) {
    busana_frontend_state& s = g_busana_frontend;
    s.program_file.clear();
    // Must be off here, or program_breakpoints would return at once as it does in a recompile.
    s.auto_recompile = false;
    g_busana_frontend_compiling = &d;
    // The empty program is loaded after failures too, so the error position and flag of the caller
    // are put back once the loader is done with them.
    const int error_pos = interp().error_pos;
    const bool cmd_error = interp().cmd_error;
    prog_compile_text(compile_loader_text, busana_empty_program, "");
    interp().error_pos = error_pos;
    interp().cmd_error = cmd_error;
}

// The compile function the loader calls (ReProgram and the editor).
void compile_program(const char* name) {
    busana_frontend_state& s = g_busana_frontend;
    // The commands store their debugger because the loader and the editor call this function with
    // nothing but a name; without one, the debugger of the current device is taken.
    debugger_state* d = s.debugger ? s.debugger : debugger_of(debugger_device());
    if (!d) raise_message("#emu_notpresent");
    // ReProgram compiles without showing warnings, while a compile from the editor window shows
    // them.
    const bool quiet = s.reprogram;
    if (anaicd_present(*d)) {
        // The compile functions run guarded and answer false, so the failure has to be turned into
        // an abort again to stop the loader.
        if (!anaicd_compile_text(*d, prog_source_text(), name ? name : "", quiet)) raise_abort();
        return;
    }
    if (!busana_compile_text(*d, prog_source_text(), name ? name : "", quiet)) raise_abort();
}

// The editor's guidance: the declaration values read by the evaluator,
// options behind '/' taken as they stand.
// The guidance of the text with the group tables of its entries.
void guide_with_groups(const std::string& text, std::vector<std::string>& labels,
                       std::vector<std::vector<std::string>>& groups) {
    // No context is set, so callbacks that need a debugger cannot be used here; evaluate_value
    // ignores its context.
    vexa_environment env;
    env.radix_mode = cmd_radix_mode();
    env.evaluate = evaluate_value;
    // Options are skipped up to the end of the line and not parsed, as parse_options needs a
    // debugger and would overwrite the interpreter's line.
    env.options = [](void*, std::string_view t, size_t at, vexa_bp_options&, size_t& used) {
        size_t end = at;
        while (end < t.size() && t[end] != '\n') ++end;
        used = end - at;
    };
    // The on-chip unit's programs are guided by its own member.
    const busana_frontend_state& s = g_busana_frontend;
    // Without a debugger the guidance is that of the bus analyser.
    const debugger_state* d = s.debugger ? s.debugger : debugger_of(debugger_device());
    if (d && anaicd_present(*d)) {
        anaicd_options opt;
        opt.dead_times = anaicd_frontend().dead_times;
        const anaicd_guide g = anaicd_syntax_guide(text, env, opt);
        labels = g.labels;
        groups = g.groups;
        // Stored in the shared state because the editor fetches the help text through
        // editor_guide_help, a separate call without arguments.
        g_busana_frontend.guide_help = g.help;
        return;
    }
    const vexa_guide g = vexa_syntax_guide(text, env);
    labels = g.labels;
    groups = g.groups;
    g_busana_frontend.guide_help = g.help;
}

void editor_guide(const std::string& text, std::vector<std::string>& labels) {
    std::vector<std::vector<std::string>> groups;
    guide_with_groups(text, labels, groups);
}

void editor_guide_group(const std::string& text, size_t index, std::vector<std::string>& entries) {
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> groups;
    guide_with_groups(text, labels, groups);
    // The guidance is worked out anew for each request, so index has to refer to the labels of
    // this same text. An index past the end gives an empty list.
    entries = index < groups.size() ? groups[index] : std::vector<std::string>{};
}

bool editor_source(std::string& text) {
    std::string name;
    return edit_language_text(busana_editor, text, name);
}

// The pointer is good until the next guidance or a front end reset replaces the string.
const char* editor_guide_help() { return g_busana_frontend.guide_help.c_str(); }

}  // namespace

const editor_params busana_editor{"TRIGGER", 8, compile_program, "emu:a.p", nullptr, editor_guide, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, editor_guide_group, editor_guide_help};

busana_frontend_state& busana_frontend() { return g_busana_frontend; }
void busana_frontend_reset() {
    // Taken out before the state is overwritten and put back after it, so a reset does not drop
    // the recorder.
    const busana_recorder recorder = g_busana_frontend.hw.recorder;
    g_busana_frontend = busana_frontend_state{};
    g_busana_frontend.hw.recorder = recorder;
    g_busana_frontend_compiling = nullptr;
    g_busana_frontend_source = nullptr;
}

bool busana_compile_text(debugger_state& d, const std::string& text, const std::string& name, bool quiet) {
    busana_frontend_state& s = g_busana_frontend;
    // Remembered for compiles that the editor starts later, as compile_program looks here first.
    s.debugger = &d;
    const bool armed = trace_analyzer_armed(s.hw);
    if (armed) trace_analyzer_break(s.hw);
    const bool saved_quiet = s.quiet;
    s.program_file.clear();
    s.quiet = quiet;
    s.auto_recompile = false;
    g_busana_frontend_compiling = &d;
    g_busana_frontend_source = &text;
    interp().cmd_error = false;
    // The guarded call takes a plain function without captures, so the text travels through the
    // file-level pointer, which is cleared again right afterwards.
    const int ok = cmd_guarded_call([](const command_record*) { compile_core(*g_busana_frontend_source); }, nullptr);
    g_busana_frontend_source = nullptr;
    s.quiet = saved_quiet;
    // Either sign counts as failure, a call that was cut short or one that came back with
    // cmd_error set. The analyser then stays stopped, with the empty program loaded.
    if (!ok || interp().cmd_error) {
        load_empty(d);
        return false;
    }
    s.program_file = name.substr(0, busana_file_name_max);
    trace_analyzer_abort(s.hw);
    if (armed) trace_analyzer_arm(s.hw);
    return true;
}

void busana_reset(debugger_state& d) {
    busana_frontend_state& s = g_busana_frontend;
    s.debugger = &d;
    // Zeroed before the compile because busana_ram_prog is given this count; the fallback after a
    // failed compile leaves it as it is.
    s.loaded_levels = 0;
    load_empty(d);
}

int busana_recompile(debugger_state& d) {
    busana_frontend_state& s = g_busana_frontend;
    if (!s.kept) {
        interp().cmd_error = true;
        return -1;
    }
    const bool armed = trace_analyzer_armed(s.hw);
    if (armed) trace_analyzer_break(s.hw);
    const bool saved_quiet = s.quiet;
    s.quiet = true;
    // Keeps program_breakpoints from touching the breakpoints; cleared again below so that the
    // next ordinary compile sets its own.
    s.auto_recompile = true;
    g_busana_frontend_compiling = &d;
    const std::string source = s.kept_source;
    const int result = prog_compile_text(compile_loader_text, source, "");
    s.quiet = saved_quiet;
    s.auto_recompile = false;
    // The kept text survives a failure, so a later breakpoint change can try it again. The
    // analyser is not armed again in this case.
    if (result == prog_compile_error) {
        interp().cmd_error = true;
        return -1;
    }
    trace_analyzer_abort(s.hw);
    if (armed) trace_analyzer_arm(s.hw);
    return 1;
}

// Hands the comparators to the types in use, in the order of the table, and returns the bit of the
// one that type gets. With read, alpha and charly set, read gives 1, alpha 2 and charly 4. The
// result is 0 for a type that is not set or that comes after four others.
int busana_channel_width(debugger_state& d, uint32_t type) {
    static constexpr uint32_t order[] = {tbp_read, tbp_write, tbp_alpha, tbp_beta, tbp_charly, tbp_delta, tbp_echo};
    uint32_t present = 0;
    // Disabled breakpoints are left out, so they take up no comparator and do not shift the types
    // behind them.
    for (const breakpoint_record& r : d.bp.main.slots)
        if ((r.state & bps_in_use) && !bp_disabled(r)) present |= r.types;
    int comparator = 0;
    for (uint32_t t : order) {
        if (!(present & t)) continue;
        if (comparator == 4) break;
        if (t == type) return 1 << comparator;
        ++comparator;
    }
    return 0;
}

// --- commands ------------------------------------------------------------------------

void busana_program_command(const cmd_call& call) {
    busana_frontend_state& s = g_busana_frontend;
    s.debugger = &debugger_for_call(call);
    // Without a file argument the kept program file is edited.
    interp_state& ip = call.interp;
    // The kept name is written into the command line at the scan position, in quotes, so that the
    // editor's own argument parsing finds it like a typed one.
    if (skip_blanks() == 0 && !s.program_file.empty() && ip.execute_mode != exec_preview) {
        const std::string name = "\"" + s.program_file + "\"";
        // The strict comparison leaves room for the NUL: a quoted name of 6 characters at position
        // 10 fills bytes 10 to 16. A name that does not fit is left out and the window opens
        // without it.
        if (size_t(ip.scan) + name.size() < sizeof ip.buffer) std::memcpy(ip.buffer + ip.scan, name.c_str(), name.size() + 1);
    }
    edit_open_window(busana_editor);
}

void busana_reprogram_command(const cmd_call& call) {
    busana_frontend_state& s = g_busana_frontend;
    debugger_state& d = debugger_for_call(call);
    s.debugger = &d;
    // Makes compile_program silent. It is cleared on the exception path as well, or later compiles
    // from the editor would hide their warnings.
    s.reprogram = true;
    const bool preview = call.interp.execute_mode == exec_preview;
    int result = prog_nothing;
    try {
        result = prog_compile(prog_kind_no_default_a, nullptr, busana_editor, compile_program, editor_source, 0);
    } catch (...) {
        s.reprogram = false;
        throw;
    }
    s.reprogram = false;
    // With nothing to compile the analyser gets its default or empty program. A preview must not
    // do this, so it is told apart by the mode read before the loader ran.
    if (result == prog_nothing && !preview) {
        if (anaicd_present(d)) anaicd_load_default(d);
        else load_empty(d);
    }
    if (result == prog_compile_error) raise_abort();
}

void busana_reset_command(const cmd_call& call) {
    // Checked before the debugger is looked up, so a preview changes nothing.
    if (args_end() == exec_preview) return;
    debugger_state& d = debugger_for_call(call);
    if (anaicd_present(d)) anaicd_load_default(d);
    else busana_reset(d);
}

void busana_diagopt_command(const cmd_call&) {
    const uint32_t type = args_value_end("<value>");
    if (interp().execute_mode == exec_preview) return;
    // Without a value the command shows the current option word and leaves it unchanged.
    if (type == tm_empty) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%X", g_busana_frontend.diag_option);
        msg_show_info(text);
        return;
    }
    // One option word for the debugger's trigger compilers: the bus
    // analyser's and on-chip unit's, and the timing analyser's of the
    // Dravonel probe (its bit 3 writes the DSEL dumps).
    g_busana_frontend.diag_option = uint32_t(args_value_number());
    sxta_frontend().diag_option = g_busana_frontend.diag_option;
}

void fn_analyzer_dsel(expr_value* r, void* const*) {
    // The list needs both a compile since the last reset and a revision of 4 or more. Otherwise
    // the function returns a single blank, not an empty text.
    fn_set_text(r, g_busana_frontend.compiled && g_busana_frontend.dsel_available ? "B,W,B0,B1,B2,B3,W0,W1,W2,T0,T1,L0"
                                                                                  : " ");
}

}  // namespace ksx
