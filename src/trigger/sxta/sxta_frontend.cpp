/*
 * Compiles timing programs for two probes, the Sornix and the Dravonel, and provides the commands,
 * editor hooks and lookups around that compile. A command checks the module's function table and
 * copies it into one shared state; the text then runs through the program loader to compile_core,
 * which picks the probe from the probe_kind flag in that state. compile_for adds the handling of
 * the probe: stop, compile, prepare, re-arm, with the default program as fallback after an error.
 * A second part collects multiplexer definitions from command lines, turns them into a table
 * package and downloads it. The table check has to come first, because the compile and the
 * downloads call through the copied pointers.
 */
#include "trigger/sxta/sxta_frontend.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/program_text.h"
#include "expr/functions.h"
#include "files/file_layer.h"
#include "hostcmd/edit.h"
#include "trigger/trigger_errors.h"

namespace ksx {

namespace {

// The callbacks below get a context pointer they mostly ignore, and the loader's compile callback
// gets only a name. What they need to know, such as the probe, the quiet mode and the module
// tables, therefore has to be set here before the call.
sxta_frontend_state g_sxta_frontend;

// The one evaluator error that evaluate_piece passes on as a value of kind soft_error; other
// errors make the evaluation fail.
constexpr uint32_t soft_error_345 = 345;
// Inclusive limit: sxta_dead_time_command accepts 0 to 16.
constexpr int dead_time_max = 16;

sxta_probe_state& probe_state(sxta_probe p) { return p == sxta_probe::dravonel ? g_sxta_frontend.dravonel : g_sxta_frontend.sornix; }

// The key of a failed table check as the internal error's parameter.
[[noreturn]] void check_failed(const char* prefix, int index) {
    // Index 0 stands for a null table and i + 1 for an unset slot i, so a missing slot 4 is
    // reported as "i5".
    char key[96];
    std::snprintf(key, sizeof key, "##%s_Read_And_Check_ExternalFunctionTable.i%d", prefix, index);
    msg_set_param(0, key);
    raise_cmd_error(sxta_internal_key);
}

// --- the compiler's environment ------------------------------------------------------

bool evaluate_piece(void*, std::string_view piece_view, sxta_value& out) {
    // The text is copied into a named string because the end check below compares the evaluator's
    // stop position with the address of this buffer. The copy must live until that check is done.
    const std::string piece(piece_view);
    // A reference to the evaluator's shared result, not a copy: the call on the next line fills
    // it, and another evaluation would overwrite it.
    expr_result& r = par_result();
    if (!expr_evaluate_program_text(piece)) return false;
    if (r.type == tm_error) {
        if (r.value.error.no == soft_error_345) {
            out.kind = sxta_value::soft_error;
            return true;
        }
        return false;
    }
    // Success requires that the evaluator stopped exactly at the end of the piece. If it stopped
    // earlier, text is left over and the piece is refused, even though its first part had a value.
    if (!r.p_ib || r.p_ib != piece.c_str() + piece.size()) return false;
    const uint32_t t = r.type;
    const expr_value& v = r.value;
    // The type is a bit set and the first match wins, so the order of the tests decides when more
    // than one bit is present. A type that matches none of them is refused.
    if (t & tm_ascii) {
        out.kind = sxta_value::ascii;
        out.value = v.i;
    } else if (t & tm_int) {
        out.kind = sxta_value::number;
        out.value = v.i;
    } else if (t & tm_range) {
        out.kind = sxta_value::range;
        // The loop stops at the evaluator's element count or at the capacity of its array,
        // whichever is smaller.
        for (int i = 0; i < v.r.elnumber && i < range_bounds_max; ++i) out.bounds.push_back(int64_t(v.r.elemente[i]));
    } else if (t & tm_address) {
        out.kind = sxta_value::address;
        // A single address uses the same record as a range, with equal start and end; the last
        // field is false here and true for a real range.
        out.addresses.push_back({v.adr.offset, v.adr.offset, v.adr.mode, 0x3F100000u, false});
    } else if (t & tm_addressrange) {
        out.kind = sxta_value::address_range;
        // Elements are taken in pairs of start and end, and the mode comes from the start. Four
        // elements give the ranges (0,1) and (2,3); a fifth without a partner would be dropped.
        for (int i = 0; i + 1 < v.adrr.elnumber && i + 1 < adrrange_bounds_max; i += 2)
            out.addresses.push_back(
                {v.adrr.elemente[i].offset, v.adrr.elemente[i + 1].offset, v.adrr.elemente[i].mode, 0x3F100000u, true});
    } else if (t & tm_time) {
        out.kind = sxta_value::time;
        out.value = v.i;
    } else if (t & tm_timerange) {
        out.kind = sxta_value::time_range;
        out.bounds = {v.tr.from, v.tr.to};
    } else if (t & tm_bitmask) {
        out.kind = sxta_value::bitmask;
        out.value = int64_t(v.bitmask.value_bits);
        out.mask = v.bitmask.mask_bits;
    } else {
        return false;
    }
    return true;
}

// The Break.Set options: kept as their text; the Dravonel's breakpoint
// service reads them (flag 0x400000 marks the option block).
void read_options(void*, std::string_view text, size_t at, sxta_bp_options& out, size_t& used) {
    // The block ends at a newline, a semicolon or a double slash. A single slash does not end it
    // and stays part of the options.
    size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != ';' &&
           !(text[end] == '/' && end + 1 < text.size() && text[end + 1] == '/'))
        ++end;
    out.block = std::string(text.substr(at, end - at));
    while (!out.block.empty() && (out.block.back() == ' ' || out.block.back() == '\t')) out.block.pop_back();
    if (!out.block.empty()) out.flags |= 0x400000u;
    // The length is taken from the untrimmed end, so the caller also moves past the trailing
    // blanks. For "abc  ; x" the block is "abc" but used is 5, which leaves the caller at the
    // semicolon.
    used = end - at;
}

bool read_channel(void*, int prefix, std::string_view text, size_t at, size_t& used, sxta_channel_answer& out) {
    // Passed to every lookup below: 1 while lookup_mode is set, which compile_for does for quiet
    // compiles, else 0.
    const int flags = g_sxta_frontend.lookup_mode ? 1 : 0;
    if (g_sxta_frontend.probe_kind == 1) {
        const dravonel_module_table& t = g_sxta_frontend.dv;
        bool ok = false;
        if (prefix == skw_kordian) {
            out.code = t.kordian_lookup(t.context, text, at, used, flags);
            ok = out.code >= 0;
        } else if (prefix == skw_word) {
            const std::vector<int>* w = t.word_lookup(t.context, text, at, used, flags);
            // The module's list ends with -1, which is not copied: 5, 9, -1 gives the members 5
            // and 9. The values are copied into the answer before the tables are restored below.
            if (w) out.members.assign(w->begin(), std::find(w->begin(), w->end(), -1));
            ok = w != nullptr;
        } else if (prefix == skw_group) {
            out.group = t.group_lookup(t.context, text, at, used, flags) != nullptr;
            ok = out.group;
        }
        // Reached on success and on failure alike, and also for a prefix that matched no branch,
        // so a failed lookup does not skip the restore.
        t.restore_tables(t.context);
        return ok;
    }
    const sornix_module_table& t = g_sxta_frontend.sx;
    // Paired with restore_names at the end. A new branch must not return early between the two, or
    // the restore would be left out.
    t.prepare_names(t.context);
    bool ok = false;
    if (prefix == skw_ext) {
        out.code = t.ext_lookup(t.context, text, at, used, flags);
        ok = out.code >= 0;
    } else if (prefix == skw_soc) {
        out.code = t.soc_lookup(t.context, text, at, used, flags);
        ok = out.code >= 0;
    } else if (prefix == skw_word) {
        const std::vector<int>* w = t.word_lookup(t.context, text, at, used, flags);
        if (w) out.members.assign(w->begin(), std::find(w->begin(), w->end(), -1));
        ok = w != nullptr;
    } else if (prefix == skw_group) {
        out.group = t.group_lookup(t.context, text, at, used, flags) != nullptr;
        ok = out.group;
    }
    t.restore_names(t.context);
    return ok;
}

void configure(void*, sxta_config& c) {
    if (g_sxta_frontend.probe_kind == 1) {
        // The clock inputs start at 10 and 12, which are the values kept if the module's callback
        // does not write them. run_config passes the same starting values.
        int m500 = 0, mode = 0, second = 0, in1 = 10, in2 = 12;
        g_sxta_frontend.dv.configuration(g_sxta_frontend.dv.context, &m500, &mode, &second, &in1, &in2);
        c.mhz500 = m500 != 0;
        c.recording_mode = mode;
        c.second_clock = second != 0;
        c.first_clock_input = in1;
        c.second_clock_input = in2;
        return;
    }
    int soc = 0, fast = 0, m200 = 0, m400 = 0;
    g_sxta_frontend.sx.configuration(g_sxta_frontend.sx.context, &soc, &fast, &m200, &m400);
    c.soc = soc != 0;
    c.fast_timer = fast != 0;
    c.mhz200 = m200 != 0;
    c.mhz400 = m400 != 0;
}

int break_line(void*, uint32_t bit) { return g_sxta_frontend.dv.break_line(g_sxta_frontend.dv.context, bit); }

void show_warning(void*, const char* key, const std::string& param, size_t) {
    // Quiet mode returns before the warning is noted or counted, so warnings_shown counts only
    // warnings that were really displayed.
    if (g_sxta_frontend.warning_quiet) return;
    msg_set_param(0, param);
    msg_show_warning(key);
    prog_note_warning();
    ++g_sxta_frontend.warnings_shown;
}

void poll(void*) { link_poll_throttled(); }

// Collects pointers for the code generator and copies nothing. The environment passed in must
// outlive the returned backend. Only one of dv and sx is set here, according to the probe, while
// dsel is one object shared by both probes.
sxta_backend backend(sxta_probe probe, const sxta_environment& env) {
    sxta_backend b;
    sxta_probe_state& ps = probe_state(probe);
    if (probe == sxta_probe::dravonel) b.dv = &g_sxta_frontend.dv;
    else b.sx = &g_sxta_frontend.sx;
    b.global = &ps.global;
    b.dsel = &g_sxta_frontend.dsel;
    b.dumps = &ps.dumps;
    b.env = &env;
    return b;
}

// Runs between the compiler's passes, for the Dravonel only. The context is the environment
// itself, as compile_core sets it up, so the backend built here sees the same settings as the
// compile.
void prog_addr(void* context, const sxta_program& p) {
    const sxta_environment& env = *static_cast<const sxta_environment*>(context);
    sxta_backend b = backend(sxta_probe::dravonel, env);
    dv_prog_addr(p, b);
}

// Builds the callback set for one probe from the shared state. The context field is left to the
// caller, because it has to point at the caller's own environment object.
sxta_environment environment(sxta_probe probe) {
    sxta_environment env;
    env.probe = probe;
    env.radix_mode = cmd_radix_mode();
    env.diag_option = g_sxta_frontend.diag_option;
    env.dead_times = g_sxta_frontend.dead_times;
    env.configure = configure;
    env.evaluate = evaluate_piece;
    env.options = read_options;
    env.channel = read_channel;
    env.warning = show_warning;
    env.poll = poll;
    if (probe == sxta_probe::dravonel) {
        env.break_line = break_line;
        env.address_class = g_sxta_frontend.dv_address_class;
        // The module's tables: KORDIAN, GROUP, WORD.
        const dravonel_module_table& m = g_sxta_frontend.dv;
        // The module numbers its softkey tables differently from the compiler: its tables 0, 1, 2
        // (KORDIAN, GROUP, WORD) go to entries 2, 1, 4. The Sornix branch sends GROUP and WORD to
        // the same entries 1 and 4, so these two mean the same for both probes.
        env.channel_softkeys[1] = m.softkeys[1] != nullptr;
        env.channel_softkeys[2] = m.softkeys[0] != nullptr;
        env.channel_softkeys[4] = m.softkeys[2] != nullptr;
    } else {
        env.soc_table = g_sxta_frontend.sx.soc_table;
        // The module's tables: EXT, SOC, GROUP, WORD.
        const sornix_module_table& m = g_sxta_frontend.sx;
        env.channel_softkeys[0] = m.softkeys[0] != nullptr;
        env.channel_softkeys[3] = m.softkeys[1] != nullptr;
        env.channel_softkeys[1] = m.softkeys[2] != nullptr;
        env.channel_softkeys[4] = m.softkeys[3] != nullptr;
    }
    return env;
}

void write_dump(const char* name, const std::vector<uint8_t>& bytes) {
    // The file is created or truncated before the bytes are looked at, so an empty dump still
    // leaves an empty file. A failed open aborts the running command.
    file_handle* h = file_open(name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    if (!bytes.empty()) file_write(h, bytes.data(), bytes.size());
    file_close(h);
}

[[noreturn]] void raise_failure(const std::string& text, const trigger_error& e, const std::string& param1) {
    msg_set_param(1, param1);
    // Position size_t(-1) marks an error that belongs to no place in the text. It is raised by its
    // key alone; any other position goes to trigger_raise_at together with the source text.
    if (e.position == size_t(-1)) {
        msg_set_param(0, e.param);
        raise_cmd_error(e.key.c_str());
    }
    trigger_raise_at(text, e);
}

// The compile of the loader's text for the probe of the probe-kind flag.
void compile_core(const char*) {
    // The text comes from the loader, and the probe from probe_kind. A caller must therefore set
    // the flag, normally with a probe_kind_scope, before it starts the loader, or the program is
    // compiled for the wrong probe.
    const std::string& text = prog_source_text();
    const sxta_probe probe = g_sxta_frontend.probe_kind == 1 ? sxta_probe::dravonel : sxta_probe::sornix;
    sxta_probe_state& ps = probe_state(probe);
    sxta_environment env = environment(probe);
    if (probe == sxta_probe::dravonel) {
        // Set here and not in environment(), since the pointer must refer to this local object,
        // which lives until the compile is over.
        env.context = &env;
        env.between_passes = prog_addr;
    }
    // Global data and dumps start afresh, so names, counters and dump bytes of an earlier program
    // cannot mix with this one.
    ps.global = sxta_global_data{};
    ps.dumps = sxta_dumps{};
    ps.dumps.enabled = (g_sxta_frontend.diag_option & sxta_diag_dump) != 0;
    if (ps.dumps.enabled) msg_show_info(sxta_banner);
    // sxta_failure has to be caught first: it is handed on as a trigger_error as well, and the
    // general handler would drop its extra parameter param1.
    try {
        sxta_compile_text(text, env, ps.program);
        sxta_backend b = backend(probe, env);
        sxta_ram_prog(ps.program, b);
    } catch (const sxta_failure& e) {
        raise_failure(text, e, e.param1);
    } catch (const trigger_error& e) {
        raise_failure(text, e, {});
    }
    // Errors leave through the handlers above, so the dump files are written only after both the
    // compile and the code generation succeeded.
    if (ps.dumps.enabled) {
        write_dump("SXTA", ps.dumps.sxta);
        write_dump("SXTA2", ps.dumps.sxta2);
    }
}

// Runs a compile of the text in its own guarded call; false on an error.
bool compile_guarded(const std::string& text, const std::string& name) {
    // The error position is put back only on success. After a failure the new position stays, so
    // that the error can still be located in the text.
    const int error_pos = interp().error_pos;
    const int result = prog_compile_text(compile_core, text, name);
    if (result == prog_compile_error) return false;
    interp().error_pos = error_pos;
    return true;
}

// Compiles the built-in default program for the probe and clears its file name. The argument
// selects only whose name is cleared; compile_core still follows probe_kind, so the caller needs a
// matching scope.
void load_empty(sxta_probe probe) {
    probe_state(probe).program_file.clear();
    // This compile often runs right after a failed one. The error flag and position are saved and
    // put back so that the first error remains the one reported, and warnings about the default
    // program are silenced.
    const bool cmd_error = interp().cmd_error;
    const int error_pos = interp().error_pos;
    const bool quiet = g_sxta_frontend.warning_quiet;
    g_sxta_frontend.warning_quiet = true;
    prog_compile_text(compile_core, sxta_default_program, "");
    g_sxta_frontend.warning_quiet = quiet;
    interp().error_pos = error_pos;
    interp().cmd_error = cmd_error;
}

// Sets probe_kind for a stretch of code, because compile_core, read_channel and configure all read
// the probe from there. As it works through a destructor, the flag is also reset when an error
// leaves the block by exception.
struct probe_kind_scope {
    int saved;
    explicit probe_kind_scope(sxta_probe p) : saved(g_sxta_frontend.probe_kind) {
        g_sxta_frontend.probe_kind = p == sxta_probe::dravonel ? 1 : 0;
    }
    ~probe_kind_scope() { g_sxta_frontend.probe_kind = 0; }
};

// Calls the module's configuration callback and drops the answers; configure asks for them again
// during the compile. The two specialisations differ because the Dravonel's callback takes five
// outputs and the Sornix's four.
template <class Table>
void run_config(const Table& t);
template <>
void run_config(const sornix_module_table& t) {
    int a = 0, b = 0, c = 0, d = 0;
    t.configuration(t.context, &a, &b, &c, &d);
}
template <>
void run_config(const dravonel_module_table& t) {
    int a = 0, b = 0, c = 0, d = 10, e = 12;
    t.configuration(t.context, &a, &b, &c, &d, &e);
}

// The compile callback of PROGRAM's editor and of REPROGRAM.
bool compile_for(sxta_probe probe, const std::string& text, const std::string& name, bool quiet) {
    // Order matters here: read the armed state, stop the probe, compile, then prepare and re-arm.
    // Read after the stop, the armed state could no longer tell whether the probe had been
    // running.
    probe_kind_scope scope(probe);
    sxta_probe_state& ps = probe_state(probe);
    int armed = 0;
    if (probe == sxta_probe::dravonel) {
        armed = g_sxta_frontend.dv.is_armed(g_sxta_frontend.dv.context);
        g_sxta_frontend.dv.stop(g_sxta_frontend.dv.context);
        run_config(g_sxta_frontend.dv);
    } else {
        armed = g_sxta_frontend.sx.is_armed(g_sxta_frontend.sx.context);
        g_sxta_frontend.sx.stop(g_sxta_frontend.sx.context);
        run_config(g_sxta_frontend.sx);
    }
    // Cleared before the compile, so a failed one cannot leave the name of the previous program
    // behind.
    ps.program_file.clear();
    const bool saved_quiet = g_sxta_frontend.warning_quiet, saved_lookup = g_sxta_frontend.lookup_mode;
    // Quiet drives two things: it suppresses the warnings and turns on lookup_mode, which changes
    // the flags of the channel lookups. Both go back to their old values before the result is
    // examined.
    g_sxta_frontend.warning_quiet = quiet;
    g_sxta_frontend.lookup_mode = quiet;
    const bool ok = compile_guarded(text, name);
    g_sxta_frontend.warning_quiet = saved_quiet;
    g_sxta_frontend.lookup_mode = saved_lookup;
    if (!ok) {
        // After an error the probe gets the default program and is not armed again, even if it was
        // armed before. False tells the caller that its own text was not loaded.
        load_empty(probe);
        return false;
    }
    // Stored only after success and cut to sxta_file_name_max characters. put_default_file later
    // offers this name again.
    ps.program_file = name.substr(0, sxta_file_name_max);
    if (probe == sxta_probe::dravonel) {
        g_sxta_frontend.dv.prepare(g_sxta_frontend.dv.context);
        if (armed) g_sxta_frontend.dv.arm(g_sxta_frontend.dv.context);
    } else {
        g_sxta_frontend.sx.prepare(g_sxta_frontend.sx.context);
        if (armed) g_sxta_frontend.sx.arm(g_sxta_frontend.sx.context);
    }
    return true;
}

// Set while reprogram runs. The editor's compile callbacks have no parameter for quiet mode and
// read it from here.
bool reprogram_running = false;

void compile_callback_sx(const char* name) {
    // The callback has no return value, so a failed compile is signalled by an abort. A null name
    // counts as an empty one.
    if (!compile_for(sxta_probe::sornix, prog_source_text(), name ? name : "", reprogram_running)) raise_abort();
}
void compile_callback_dv(const char* name) {
    if (!compile_for(sxta_probe::dravonel, prog_source_text(), name ? name : "", reprogram_running)) raise_abort();
}

void guide(sxta_probe probe, const std::string& text, std::vector<std::string>& labels,
           std::vector<std::vector<std::string>>* groups = nullptr) {
    // The guide runs the compiler's syntax over the text before the cursor and collects the
    // possible continuations. It clears the configure and warning callbacks, so typing neither
    // queries the module's configuration nor shows warnings.
    probe_kind_scope scope(probe);
    sxta_environment env = environment(probe);
    env.configure = nullptr;
    env.evaluate = evaluate_piece;
    env.warning = nullptr;
    // The channel names are read by the probe only after a checked call.
    if (!probe_state(probe).checked) env.channel = nullptr;
    // An error before the cursor leaves no continuation to offer.
    try {
        sxta_guide g = sxta_syntax_guide(text, env);
        labels = std::move(g.labels);
        if (groups) *groups = std::move(g.groups);
        g_sxta_frontend.guide_help = std::move(g.help);
    } catch (const trigger_error&) {
        // All outputs are emptied, including the shared help text, so the editor does not show
        // suggestions that belong to an earlier text.
        labels.clear();
        if (groups) groups->clear();
        g_sxta_frontend.guide_help.clear();
    }
}
void guide_sx(const std::string& text, std::vector<std::string>& labels) { guide(sxta_probe::sornix, text, labels); }
void guide_dv(const std::string& text, std::vector<std::string>& labels) { guide(sxta_probe::dravonel, text, labels); }
void guide_group(sxta_probe probe, const std::string& text, size_t index, std::vector<std::string>& entries) {
    // Runs the whole guide again for one group and picks the entry by index; an index past the end
    // gives an empty list. The run also replaces the shared help text.
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> groups;
    guide(probe, text, labels, &groups);
    entries = index < groups.size() ? groups[index] : std::vector<std::string>{};
}
void guide_group_sx(const std::string& text, size_t index, std::vector<std::string>& entries) {
    guide_group(sxta_probe::sornix, text, index, entries);
}
void guide_group_dv(const std::string& text, size_t index, std::vector<std::string>& entries) {
    guide_group(sxta_probe::dravonel, text, index, entries);
}

bool source_sx(std::string& text) {
    std::string name;
    return edit_language_text(sxta_editor_sornix, text, name);
}
bool source_dv(std::string& text) {
    std::string name;
    return edit_language_text(sxta_editor_dravonel, text, name);
}

// An omitted file argument of PROGRAM: the current program file, else "ksx.tap".
void put_default_file(sxta_probe probe) {
    interp_state& ip = interp();
    // Acts only if nothing but blanks follows and the line is not merely previewed, so a file name
    // the user typed is never overwritten.
    if (skip_blanks() != 0 || ip.execute_mode == exec_preview) return;
    const std::string& file = probe_state(probe).program_file;
    const std::string name = "\"" + (file.empty() ? std::string("ksx.tap") : file) + "\"";
    // The comparison is strict because the copy includes the terminating zero. The default name
    // with its quotes has 9 characters and needs 10 bytes; if they do not fit, the command line
    // stays as it is.
    if (size_t(ip.scan) + name.size() < sizeof ip.buffer) std::memcpy(ip.buffer + ip.scan, name.c_str(), name.size() + 1);
}

}  // namespace

// The pointer refers to the shared string and holds only until the next guide run or a state reset
// changes it.
const char* guide_help() { return g_sxta_frontend.guide_help.c_str(); }

// The editor's function pointers carry no probe, so each descriptor names the wrappers bound to
// its own probe. reprogram takes its compile callback from the same descriptor, so the editor and
// REPROGRAM compile in the same way.
const editor_params sxta_editor_sornix{"TIMING", 15, compile_callback_sx, "sx:timing.program", nullptr, guide_sx,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, guide_group_sx, guide_help};
const editor_params sxta_editor_dravonel{"TIMING", 15, compile_callback_dv, "dv:timing.program", nullptr, guide_dv,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, guide_group_dv, guide_help};

sxta_frontend_state& sxta_frontend() { return g_sxta_frontend; }
// Also drops the copied module tables and their checked flags, so a table check is needed before
// the modules can be used again.
void sxta_frontend_reset() { g_sxta_frontend = sxta_frontend_state{}; }

void sornix_check_table(const sornix_module_table* t) {
    // The table is checked completely before it is copied. A failure raises an error and leaves
    // the previously stored table and its checked flag untouched.
    if (!t) check_failed("COMITIM", 0);
    for (int i = 0; i < sornix_module_table::slot_count; ++i)
        if (!t->slot_set(i)) check_failed("COMITIM", i + 1);
    g_sxta_frontend.sx = *t;
    g_sxta_frontend.sornix.checked = true;
}

void dravonel_check_table(const dravonel_module_table* t) {
    if (!t) check_failed("COMDV", 0);
    for (int i = 0; i < dravonel_module_table::slot_count; ++i)
        if (!t->slot_set(i)) check_failed("COMDV", i + 1);
    // One check more than in the Sornix table: the address class must also have a non-zero value,
    // otherwise the error carries index 27.
    if (*t->address_class == 0) check_failed("COMDV", 27);
    g_sxta_frontend.dv = *t;
    g_sxta_frontend.dv_address_class = *t->address_class;
    // Copying the table also copied its pointer to the caller's variable. The value is kept in the
    // shared state and the pointer is turned to it, so the stored table does not depend on that
    // variable's lifetime.
    g_sxta_frontend.dv.address_class = &g_sxta_frontend.dv_address_class;
    g_sxta_frontend.dravonel.checked = true;
}

bool timing_compile_text(sxta_probe probe, const std::string& text, const std::string& name, bool quiet) {
    return compile_for(probe, text, name, quiet);
}

void timing_program_dialog(const sornix_module_table* t) {
    // The check must come first: run_config works on the stored copy, which is filled only there.
    sornix_check_table(t);
    run_config(g_sxta_frontend.sx);
    put_default_file(sxta_probe::sornix);
    edit_open_window(sxta_editor_sornix);
}

void timing_program_dialog_dv(const dravonel_module_table* t) {
    probe_kind_scope scope(sxta_probe::dravonel);
    dravonel_check_table(t);
    run_config(g_sxta_frontend.dv);
    put_default_file(sxta_probe::dravonel);
    edit_open_window(sxta_editor_dravonel);
}

namespace {
void reprogram(sxta_probe probe) {
    // Read before the compile, so the decision further down rests on the mode in which the command
    // was started.
    const bool preview = interp().execute_mode == exec_preview;
    const editor_params& ep = probe == sxta_probe::dravonel ? sxta_editor_dravonel : sxta_editor_sornix;
    reprogram_running = true;
    int result = prog_nothing;
    try {
        result = prog_compile(prog_kind_no_default_a, "ksx.tap", ep, ep.compile,
                              probe == sxta_probe::dravonel ? source_dv : source_sx, 2);
    } catch (...) {
        // The flag is cleared on the error path too. Otherwise a later compile from the editor
        // would run quietly and hide its warnings.
        reprogram_running = false;
        throw;
    }
    reprogram_running = false;
    // With nothing to compile, REPROGRAM loads the default program, but not in a preview, which
    // must not change the probe. load_empty needs its own scope, since compile_core reads the
    // probe from the flag.
    if (result == prog_nothing && !preview) {
        probe_kind_scope scope(probe);
        load_empty(probe);
    }
    if (result == prog_compile_error) raise_abort();
}
}  // namespace

void timing_reprogram(const sornix_module_table* t) {
    sornix_check_table(t);
    run_config(g_sxta_frontend.sx);
    reprogram(sxta_probe::sornix);
}

void timing_reprogram_dv(const dravonel_module_table* t) {
    probe_kind_scope scope(sxta_probe::dravonel);
    dravonel_check_table(t);
    run_config(g_sxta_frontend.dv);
    reprogram(sxta_probe::dravonel);
}

// Loads the default program, whatever was compiled before, and clears the stored program file name
// through load_empty.
void timing_compile_current(const sornix_module_table* t) {
    sornix_check_table(t);
    run_config(g_sxta_frontend.sx);
    probe_kind_scope scope(sxta_probe::sornix);
    load_empty(sxta_probe::sornix);
}

void timing_compile_current_dv(const dravonel_module_table* t) {
    probe_kind_scope scope(sxta_probe::dravonel);
    dravonel_check_table(t);
    run_config(g_sxta_frontend.dv);
    load_empty(sxta_probe::dravonel);
}

void timing_arm_dv(const dravonel_module_table* t) {
    // Does nothing without an earlier table check or while the dsel program is empty. In that case
    // the table passed in is not examined either.
    if (!g_sxta_frontend.dravonel.checked || g_sxta_frontend.dsel.program.empty()) return;
    probe_kind_scope scope(sxta_probe::dravonel);
    dravonel_check_table(t);
    const sxta_environment env = environment(sxta_probe::dravonel);
    sxta_backend b = backend(sxta_probe::dravonel, env);
    // Outside a compile the combined image goes to a dump file of its own.
    sxta_dumps& dumps = *b.dumps;
    dumps.enabled = (g_sxta_frontend.diag_option & sxta_diag_dump) != 0;
    dumps.sxta2_open = false;
    dumps.wrote_sxta2a = false;
    // The transient and simple trigger parts are generated first, since the last step combines
    // them and writes the result. They work on the global data the last compile left in the probe
    // state.
    dv_generate_transient(b);
    dv_generate_simple_trigger(b);
    dv_combine_and_write(b);
    if (dumps.wrote_sxta2a) write_dump("SXTA2A", dumps.sxta2a);
}

// --- dead times -----------------------------------------------------------------------------

void sxta_dead_time_command(const cmd_call& call) {
    sxta_dead_times& dt = g_sxta_frontend.dead_times;
    // The order must match the headings below: selector 1 to 4 picks entry 0 to 3 in both arrays.
    // Selector 3 with a level of 5 prints the third heading followed by "005".
    int* const values[4] = {&dt.counter_restart, &dt.flag, &dt.level, &dt.mux_level};
    static constexpr const char* heads[4] = {"current value set_sxta_dt_cr    : ", "current value set_sxta_dt_f     : ",
                                             "current value set_sxta_dt_lv    : ", "current value set_sxta_dt_muxlv : "};
    auto line = [&](int i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%03d", heads[i], *values[i]);
        return std::string(text);
    };
    const uint32_t which = call.rec.value;
    // Selector 5 shows all four values and then sets them back to their defaults, so the lines
    // show the values from before the reset. In a preview they are shown but kept.
    if (which == 5) {
        msg_show_info((std::string("current software version        : ") + sxta_version).c_str());
        for (int i = 0; i < 4; ++i) msg_show_info(line(i).c_str());
        if (args_end() == exec_preview) return;
        dt = sxta_dead_times{};
        return;
    }
    // The current value is shown before the argument is parsed, so it appears even if the new
    // value is then refused.
    msg_show_command_info(line(int(which) - 1).c_str());
    args_value("<value>");
    const int64_t v = args_value_number();
    if (v < 0 || v > dead_time_max) raise_cmd_error_at_element("##COMITIM_SXTA_Set_Deadtimes_Parse.1");
    if (args_end() == exec_preview) return;
    *values[which - 1] = int(v);
}

// --- the A/B multiplexer support package ------------------------------------------------------

int dv_mux_a_position(int code) {
    // Spreads 32 codes over 35 positions, five groups of seven. Nibbles 0 to 13 of both halves
    // come first: 0x1001D gives 29 - 2 = 27. Nibbles 14 and 15 follow: 0x1000E gives 14 + 14 = 28
    // and 0x1001E gives 30 - 13 + 14 = 31. The next block starts at 0x10020 with 32 + 3 = 35.
    const int m = code - 0x10000;
    const int g = (m >> 5) & 7, h = (m >> 4) & 1;
    if (m >= 0 && m <= 0x5F) return (m & 0xF) <= 13 ? m + 3 * g - 2 * h : m + 3 * g - 13 * h + 14;
    if (m >= 0x100 && m <= 0x105) return m - 0x100;
    return -1;
}

int dv_mux_b_position(int code) {
    // Same scheme with groups of five, so each half keeps 15 nibbles in front: 0x1001E gives 30 -
    // 1 = 29, and the left-over nibble 15 gives 15 + 15 = 30 for 0x1000F and 31 - 14 + 15 = 32 for
    // 0x1001F. Again 0x10020 starts at 35.
    const int m = code - 0x10000;
    const int g = (m >> 5) & 7, h = (m >> 4) & 1;
    if (m >= 0 && m <= 0x5F) return (m & 0xF) <= 14 ? m + 3 * g - h : m + 3 * g - 14 * h + 15;
    if (m >= 0x80 && m <= 0xDF) return (m & 0xF) <= 14 ? m - 23 + 3 * g - h : m - 8 + 3 * g - 14 * h;
    if (m >= 0x100 && m <= 0x105) return m - 0x100 + 30;
    if (m >= 0x108 && m <= 0x10D) return m - 0x80;
    return -1;
}

void dv_mux_fill_buffer(sxta_frontend_state& s) {
    std::vector<uint8_t>& buf = s.mux_buffer;
    // Layout of the package: the A tables take 15 groups of 128 cells of 5 bytes, 9600 bytes in
    // all. The B tables follow with 42 groups of 32 cells of 3 bytes, up to 13632. From there come
    // the compare tables, 128 bytes a row, and from 14061 the compare values.
    buf.assign(dv_mux_package_bytes, 0);
    int j = 0;
    // Gives the used base entries their compare slots. An entry takes the next slot that is free
    // or already holds its code. The search position only moves forward, so slots rise with the
    // index and no two entries share one; running past slot 17 raises an error.
    for (int i = 0; i < 18; ++i) {
        sxta_mux_base& e = s.base[i];
        if (!e.used) continue;
        while (j < 18 && s.compare_slots[j] != 0 && s.compare_slots[j] != e.code) ++j;
        if (j == 18) {
            char n[8];
            std::snprintf(n, sizeof n, "%03d", i);
            msg_set_param(0, n);
            raise_cmd_error("#COMITIM_SXTA_DV_Generate_SupportPackage_RamBuffers_Content.0");
        }
        e.slot = j;
        s.compare_slots[j] = e.code;
        ++j;
    }
    // Runs backwards so that the lowest index is written last and wins where entries claim the
    // same cell. Slot 8 lies in row 1 with bit 1: as a HIGH entry it writes 1 + 9 = 10 to the
    // cells whose number has bit 1 set, the first at 13632 + 128 + 2 = 13762.
    for (int i = 17; i >= 0; --i) {
        const sxta_mux_base& e = s.base[i];
        if (!e.used) continue;
        const int row = e.slot / 7, b = e.slot % 7;
        for (int k = 0; k < 128; ++k)
            if (bool((k >> b) & 1) == e.high) buf[size_t(13632 + 128 * row + k)] = uint8_t(b + 9);
    }
    for (const sxta_mux_base& e : s.base) {
        if (!e.used) continue;
        // One five-byte place is skipped after every seven slots: slot 8 goes to 14061 + 5 * 9 =
        // 14106. The value is stored with its lowest byte first, followed by a zero byte.
        const size_t at = size_t(14061 + 5 * (e.slot + e.slot / 7));
        for (int k = 0; k < 4; ++k) buf[at + size_t(k)] = uint8_t(e.value >> (8 * k));
        buf[at + 4] = 0;
    }
    // Sets output bit i in the cells whose number has the input's bit set. Output 10 on code
    // 0x10012 has position 16, so group 2 and bit 2: cell 4 of that group starts at 5 * (256 + 4)
    // = 1300, and output 10 is bit 2 of byte 1301. A zero code means the output is not defined.
    for (int i = 0; i < 36; ++i) {
        if (!s.mux_a[i]) continue;
        const int p = dv_mux_a_position(s.mux_a[i]);
        if (p < 0 || p / 7 >= 15) continue;
        for (int k = 0; k < 128; ++k)
            if ((k >> (p % 7)) & 1) buf[size_t(5 * (128 * (p / 7) + k) + i / 8)] |= uint8_t(1u << (i % 8));
    }
    // The same for 18 outputs with 5 inputs a group and 3 bytes a cell. Output 9 on code 0x10011
    // has position 16, so group 3 and bit 1: cell 2 gives 9600 + 3 * (96 + 2) + 1 = 9895, where
    // bit 1 is set.
    for (int i = 0; i < 18; ++i) {
        if (!s.mux_b[i]) continue;
        const int p = dv_mux_b_position(s.mux_b[i]);
        // Groups 42 and 43 would lie in the compare tables: left out.
        if (p < 0 || p / 5 >= 42) continue;
        for (int k = 0; k < 32; ++k)
            if ((k >> (p % 5)) & 1) buf[size_t(9600 + 3 * (32 * (p / 5) + k) + i / 8)] |= uint8_t(1u << (i % 8));
    }
}

namespace {

// A word of the DV_MUX line (letters, digits, '_'), upper-cased.
std::string read_word(const char*& p) {
    // Moves the caller's pointer past the word. If no word starts there, the result is empty and
    // the pointer stays, which the callers then treat as a syntax error. The casts keep characters
    // above 127 from reaching the ctype functions as negative numbers.
    std::string w;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') w += char(std::toupper(static_cast<unsigned char>(*p++)));
    return w;
}

void skip(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}

bool line_end(const char* p) { return *p == 0 || *p == '\n' || *p == ';'; }

[[noreturn]] void syntax_at(const char* p) {
    // The pointer must lie in the interpreter's line buffer; its offset becomes the scan position,
    // so that the error refers to this place.
    interp().scan = int(p - interp().buffer);
    raise_syntax_error();
}

}  // namespace

void dv_mux_define_command(const cmd_call&) {
    sxta_frontend_state& s = g_sxta_frontend;
    interp_state& ip = interp();
    if (ip.execute_mode == exec_preview) return;
    // Tables marked by a reset are cleared once, by the first definition after it, and later
    // definitions add to them. Dropping this mark is also what lets dv_mux_program_command run
    // again.
    if (s.ab_reset_mark) {
        std::fill(std::begin(s.mux_a), std::end(s.mux_a), 0);
        std::fill(std::begin(s.mux_b), std::end(s.mux_b), 0);
        s.ab_reset_mark = false;
    }
    if (s.base_reset_mark) {
        for (auto& e : s.base) e = sxta_mux_base{};
        s.base_reset_mark = false;
    }
    const char* p = ip.buffer + ip.scan;
    skip(p);
    // A line that ends too early is accepted silently here and at the similar checks below; it
    // returns before anything is stored in the tables.
    if (line_end(p)) return;
    const char* at = p;
    const std::string group = read_word(p);
    const int g = group == "AMUX" ? 0 : group == "BMUX" ? 1 : group == "BASE" ? 2 : -1;
    if (g < 0) syntax_at(at);
    if (line_end(p)) return;
    if (*p != '.') syntax_at(p);
    ++p;
    if (line_end(p)) return;
    at = p;
    const std::string index_text = read_word(p);
    // The index is one or two digits without a leading zero: "7" is accepted, "07" and "1A" are
    // not. AMUX allows 0 to 35, BMUX and BASE 0 to 17.
    int n = -1;
    if (!index_text.empty() && index_text.size() <= 2 && std::isdigit(static_cast<unsigned char>(index_text[0])) &&
        (index_text.size() == 1 || std::isdigit(static_cast<unsigned char>(index_text[1]))))
        n = std::atoi(index_text.c_str());
    if (n < 0 || n > (g == 0 ? 35 : 17) || (index_text.size() == 2 && index_text[0] == '0')) syntax_at(at);
    // A BASE entry can be defined only once until it is cleared, while AMUX and BMUX entries are
    // simply replaced.
    if (g == 2 && s.base[n].used) {
        ip.scan = int(at - ip.buffer);
        raise_cmd_error("##COMITIM_SXTA_DV_A_BMUX_Define_Parse.2");
    }
    skip(p);
    if (line_end(p)) return;
    at = p;
    if (read_word(p) != "I" || *p != '.') syntax_at(at);
    ++p;
    const dravonel_module_table& t = s.dv;
    if (!s.dravonel.checked || !t.restore_tables) {
        msg_set_param(0, "#COMITIM_SXTA_DV_A_BMUX_Define_Parse.i1");
        raise_cmd_error(sxta_internal_key);
    }
    // The module is set up differently for a BASE channel than for a multiplexer input. This has
    // to happen before the lookup that follows.
    if (g == 2) t.prepare_single(t.context);
    else t.restore_tables(t.context);
    if (line_end(p)) return;
    // The lookup gets the whole line and a start offset, and reports how many characters it
    // consumed from there. That is why used is added to p and not to the start of the buffer.
    const std::string_view rest(ip.buffer);
    size_t used = 0;
    const size_t from = size_t(p - ip.buffer);
    const int code = t.kordian_lookup(t.context, rest, from, used, 3);
    if (code < 0 || used == 0) {
        ip.scan = int(from);
        raise_cmd_error("##COMITIM_SXTA_DV_A_BMUX_Define_Parse.0");
    }
    p += used;
    if (g == 0) {
        if (!((code >= 0x10000 && code <= 0x1007F) || (code >= 0x10100 && code <= 0x10107))) {
            ip.scan = int(from);
            raise_cmd_error("##COMITIM_SXTA_DV_A_BMUX_Define_Parse.0");
        }
        ip.scan = int(p - ip.buffer);
        // The rest of the line is parsed before the entry is stored, so an error raised there
        // leaves the table unchanged.
        args_end();
        s.mux_a[n] = code;
        return;
    }
    if (g == 1) {
        ip.scan = int(p - ip.buffer);
        args_end();
        s.mux_b[n] = code;
        return;
    }
    skip(p);
    if (line_end(p)) return;
    at = p;
    const std::string level = read_word(p);
    if (level != "LOW" && level != "HIGH") syntax_at(at);
    ip.scan = int(p - ip.buffer);
    // A BASE line without a value ends here and stores nothing.
    if (skip_blanks() == 0) return;
    args_value("<value>");
    const int64_t v = args_value_number();
    if (v < 0 || v > 0xFFFFFFFFll) raise_cmd_error_at_element("##COMITIM_SXTA_DV_A_BMUX_Define_Parse.1");
    args_end();
    // The slot is a placeholder; dv_mux_fill_buffer assigns the real one when the package is
    // built.
    s.base[n] = {true, code, level == "HIGH", uint32_t(v), 0};
}

void dv_mux_program_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    sxta_frontend_state& s = g_sxta_frontend;
    // After a reset at least one definition command must run before programming is allowed, since
    // only that command clears the mark.
    if (s.ab_reset_mark) raise_cmd_error("#COMITIM_SXTA_DV_A_BMUX_Program_Parse.0");
    const bool dump = (s.diag_option & sxta_diag_dump) != 0;
    if (dump) msg_show_info(sxta_banner);
    dv_mux_fill_buffer(s);
    if (!s.dravonel.checked || !s.dv.download_mux_package) {
        msg_set_param(0, "#COMITIM_SXTA_DV_A_BMUX_Program_Parse.i0");
        raise_cmd_error(sxta_internal_key);
    }
    s.dv.download_mux_package(s.dv.context, s.mux_buffer.data(), s.mux_buffer.size());
    if (dump) write_dump("SXTA4", s.mux_buffer);
}

void dv_mux_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    sxta_frontend_state& s = g_sxta_frontend;
    std::fill(std::begin(s.mux_a), std::end(s.mux_a), 0);
    std::fill(std::begin(s.mux_b), std::end(s.mux_b), 0);
    for (auto& e : s.base) e = sxta_mux_base{};
    // The tables are already empty; the mark is there to block the program command until something
    // is defined again. The package sent below consists of zeros only.
    s.ab_reset_mark = true;
    s.mux_buffer.assign(dv_mux_package_bytes, 0);
    if (!s.dravonel.checked || !s.dv.download_mux_package) {
        msg_set_param(0, "#COMITIM_SXTA_DV_A_BMUX_Reset_Parse.i0");
        raise_cmd_error(sxta_internal_key);
    }
    s.dv.download_mux_package(s.dv.context, s.mux_buffer.data(), s.mux_buffer.size());
}

// --- lookups -------------------------------------------------------------------------------------

int64_t find_dv_channel(const char* name, bool given) {
    // Negative results tell the reasons apart: -1 is an unknown name, the others a call that could
    // not be carried out properly. find_dv_channel_command relies on this to choose its message.
    if (!given) return -2;
    const size_t n = std::strlen(name);
    if (n == 0) return -3;
    if (n >= 99) return -4;
    if (!g_sxta_frontend.dravonel.checked || !g_sxta_frontend.dv.kordian_lookup) return -5;
    size_t used = 0;
    const int code = g_sxta_frontend.dv.kordian_lookup(g_sxta_frontend.dv.context, std::string_view(name, n), 0, used, 3);
    if (code < 0) return -1;
    // The lookup may stop early, so a name that only begins with a known channel is refused.
    if (used != n) return -6;
    return code;
}

int find_dv_word(const char* name, bool given, int* error) {
    *error = 0;
    // The comma expression sets the error code and returns 0 in one statement. An unknown name
    // also returns 0 but leaves the error at 0, so a caller can tell it from a failed call.
    if (!given) return *error = -1, 0;
    const size_t n = std::strlen(name);
    if (n == 0) return *error = -2, 0;
    if (n >= 99) return *error = -3, 0;
    if (!g_sxta_frontend.dravonel.checked || !g_sxta_frontend.dv.word_lookup) return *error = -4, 0;
    size_t used = 0;
    const std::vector<int>* w = g_sxta_frontend.dv.word_lookup(g_sxta_frontend.dv.context, std::string_view(name, n), 0, used, 3);
    if (!w) return 0;
    if (used != n) return *error = -5, 0;
    return 1;
}

namespace {
// The name argument of FIND_DV_CHANNEL and FIND_DV_WORD: the rest of the
// line up to a blank.
bool name_argument(std::string& out) {
    interp_state& ip = interp();
    if (skip_blanks() == 0) return false;
    // The name also ends at a tab, a newline or a semicolon, so a comment after it is not taken as
    // part of it. False means that nothing was given at all.
    const char* p = ip.buffer + ip.scan;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != ';') out += *p++;
    ip.scan = int(p - ip.buffer);
    return true;
}
}  // namespace

void find_dv_channel_command(const cmd_call&) {
    std::string name;
    const bool given = name_argument(name);
    if (args_end() == exec_preview) return;
    if (!given) {
        msg_show_info("channelname omitted   (please enter name without leading 'I.')");
        return;
    }
    const int64_t r = find_dv_channel(name.c_str(), true);
    char text[256];
    // A found code is shown as eight hex digits, for example 0x00010012. For the remaining errors
    // the sign is part of the format, so -3 is negated and printed as "-3".
    if (r >= 0) std::snprintf(text, sizeof text, "searched channel: I.%s = 0x%08X", name.c_str(), unsigned(r));
    else if (r == -1) std::snprintf(text, sizeof text, "searched channel: I.%s = channel name not found", name.c_str());
    else std::snprintf(text, sizeof text, "searched channel: I.%s = internal error occured: -%d", name.c_str(), int(-r));
    msg_show_info(text);
}

void find_dv_word_command(const cmd_call&) {
    std::string name;
    const bool given = name_argument(name);
    if (args_end() == exec_preview) return;
    if (!given) {
        msg_show_info("wordname omitted   (please enter name without leading 'W.')");
        return;
    }
    int error = 0;
    const int r = find_dv_word(name.c_str(), true, &error);
    msg_show_info(("searched wordname: W." + name + (r ? " exist" : " doesn't exist")).c_str());
}

// --- CTUSTATUS ----------------------------------------------------------------------------------

std::vector<std::string> ctustatus_lines() {
    // Reports what the last Dravonel compile left in the shared state and asks nothing of the
    // probe itself.
    const sxta_probe_state& ps = g_sxta_frontend.dravonel;
    const sxta_global_data& g = ps.global;
    const sxta_program& p = ps.program;
    std::vector<std::string> out;
    out.push_back("  levels");
    for (int l = 0; l < 4; ++l)
        out.push_back(std::to_string(l) + ": " + (g.level_named[l] ? g.level_names[l] : std::string("unused")));
    out.push_back("\tcountername     value          type");
    for (const auto& c : g.counters) {
        char value[40];
        // Tested in this order: an unused counter has no value, diagnostic option 8 shows the raw
        // value in hex, a time counter is shown in microseconds and the others in decimal. Time
        // counts 12800 steps per microsecond, so 25600 appears as "2.000us".
        if (!c.used) std::snprintf(value, sizeof value, "%s", "");
        else if ((g_sxta_frontend.diag_option) == 8) std::snprintf(value, sizeof value, "%012llX", static_cast<unsigned long long>(c.value));
        else if (c.kind == skw_timecounter) std::snprintf(value, sizeof value, "%.3fus", double(c.value) / 12800.0);
        else std::snprintf(value, sizeof value, "%llu.", static_cast<unsigned long long>(c.value));
        const char* kind = c.kind == skw_eventcounter ? "EVENT" : c.kind == skw_externcounter ? "EXTERN"
                           : c.kind == skw_timecounter ? "TIME" : "";
        char line[128];
        std::snprintf(line, sizeof line, "%-15s %-14s %s", c.used ? c.name.c_str() : "unused", value, kind);
        out.push_back(line);
    }
    out.push_back("flagname");
    for (int f = 0; f < 2; ++f) out.push_back(g.flag_used[f] ? g.flag_names[f] : "unused");
    out.push_back("MUX usage");
    for (int l = 0; l < 4; ++l) {
        std::string line = "level" + std::to_string(l);
        for (int m = 0; m < 4; ++m) {
            std::string cell = "unused";
            // Global entries take the first multiplexers on every level and the level's own
            // entries follow. With one global entry, MUX0 is the same on all four levels and MUX1
            // shows the first entry of the level. The subtraction is reached only when m is not
            // below gcount, so it cannot wrap.
            const size_t gcount = p.global_mux.size();
            const sxta_mux_entry* e = nullptr;
            if (size_t(m) < gcount) e = &p.global_mux[size_t(m)];
            else if (size_t(m) - gcount < p.level_mux[l].size()) e = &p.level_mux[l][size_t(m) - gcount];
            if (e) {
                if (e->what != sxta_mux_entry::symbol) {
                    cell = "Umsetzg. fehlt !";
                } else {
                    cell = p.symbols[size_t(e->id)].name;
                    // A selector symbol does not identify the input alone, so the spelling of its
                    // key is added after a dot.
                    if (p.symbols[size_t(e->id)].kind & ssk_selector) cell += "." + std::string(sxta_keyword_spelling(e->key));
                }
            }
            line += "  MUX" + std::to_string(m) + " " + cell;
        }
        out.push_back(line);
    }
    return out;
}

void ctustatus_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    for (const std::string& l : ctustatus_lines()) msg_show_info(l.c_str());
}

// --- functions ------------------------------------------------------------------------------------

void fn_dv_dsel_names(expr_value* r, void* const*) { fn_set_text(r, "B0,B1,B2,B3,W0,W1,W2,T0,T1,L0"); }

void fn_dv_program_file_name(expr_value* r, void* const*) { fn_set_text(r, g_sxta_frontend.dravonel.program_file.c_str()); }

void fn_find_dv_channel(expr_value* r, void* const* args) {
    // An omitted argument arrives as a null pointer and is passed on as "not given", so the
    // function returns -2 for it instead of an error message.
    r->i = find_dv_channel(fn_arg_text(args, 0), args[0] != nullptr);
}

void fn_find_dv_word(expr_value* r, void* const* args) {
    int error = 0;
    r->i = find_dv_word(fn_arg_text(args, 0), args[0] != nullptr, &error);
    if (error) {
        // Indexed by the negated error code, so the table needs one text for each code
        // find_dv_word can set, from 0 to -5.
        static constexpr const char* texts[] = {"", "-1", "-2", "-3",
                                                "-4 : Please execute I.P command once before first usage", "-5"};
        msg_show_info((std::string("COMEMU_Function_Find_DV_Word(): internal error occured: ") + texts[-error]).c_str());
    }
}

}  // namespace ksx
