/*
 * Turns trigger program text into level images and a counter set-up for the on-chip unit, hands
 * both to the installed download services and keeps the host's copy of them. A new text, the
 * default program and a recompile after a breakpoint change end in the same compile step, which
 * finds its debugger and text through file-level pointers that must be set before it runs. Flags
 * in the shared state tell that step what it serves, and quiet mode, file name and analyser state
 * are borrowed from the bus analyser's front end. New texts and recompiles stop the trace analyser
 * first, arm it again after success and fall back to the default program on failure.
 */
#include "trigger/anaicd/anaicd_frontend.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/onchip_handlers.h"
#include "expr/arg_values.h"
#include "files/file_layer.h"
#include "hostcmd/prog_loader.h"
#include "trigger/busana_frontend.h"

namespace ksx {

namespace {

// anaicd_frontend_reset overwrites this whole object, so anything that must outlive a reset
// belongs outside it, as the download services below do.
anaicd_frontend_state g_anaicd_frontend;
anaicd_download_services g_anaicd_frontend_downloads = anaicd_download_none;

// The access class that names the whole address space.
constexpr uint32_t class_whole_space = 0x7F100000u;
// Both limits are inclusive: a dead time of 16 is accepted and 17 is refused, a unit number of 15
// is accepted and 16 is refused.
constexpr int dead_time_max = 16;
constexpr int unit_number_max = 15;

// The on-chip unit's trigger line of a comparator: none (-1) while no
// enabled breakpoint of its marker kind is set, else the breakpoint list's
// trigger event of the kind (_SEL0 .. _SEL7: the hard channel or the
// watchpoint group that carries it, else the kind's own line).
int onchip_line(void* context, uint32_t type) {
    // The context is the debugger that busana_environment stores in the environment; compile_core
    // swaps the callback and leaves the context as it is.
    debugger_state& d = *static_cast<debugger_state*>(context);
    uint32_t present = 0;
    for (const breakpoint_record& r : d.bp.main.slots)
        if ((r.state & bps_in_use) && !bp_disabled(r)) present |= r.types;
    if (!(present & type)) return -1;
    return bp_trigger_event_by_marker(d, type);
}

// Deletes the breakpoints of every declared comparator and sets those of
// the ADDRESS declarations, then commits once.
void program_breakpoints(void* context, const anaicd_program& p) {
    debugger_state& d = *static_cast<debugger_state*>(context);
    // The range runs from offset 0 to 0xFFFFFFFF inclusive in the whole-space class, so a deletion
    // does not depend on where a breakpoint was set.
    address_value from{}, to{};
    from.mode = to.mode = class_whole_space;
    to.offset = 0xFFFFFFFFu;
    // Rows 0 to 4 stand for the marker bits 0x20, 0x40, 0x80, 0x100 and 0x200; row 3, for example,
    // gives 0x20 << 3 = 0x100. A comparator that the program does not declare keeps its
    // breakpoints.
    for (int row = 0; row < 5; ++row)
        if (p.comparator_declared[row]) bp_delete_range(d, from, &to, 0x20u << row, bpf_no_commit);
    for (const anaicd_declaration& decl : p.declarations) {
        if (decl.kind != akd_address) continue;
        for (const anaicd_address_item& e : decl.items) {
            bp_add_args a;
            a.start.offset = e.address.start;
            a.start.mode = e.address.access;
            // The end starts as a copy of the start to take over its access class. It must stay
            // alive until bp_add returns, because a.end points at it; for a single address a.end
            // is left alone.
            address_value end = a.start;
            end.offset = e.address.end;
            if (e.address.range) a.end = &end;
            a.types = uint32_t(decl.name) | e.options.types;
            a.options = e.options.flags;
            a.flags = baf_no_commit;  // one commit for all, below
            bp_add(d, a);
        }
    }
    bp_apply(d, bcm_no_retranslate);
}

// Diagnostic option bit: the banner and the dump files "ANAICD" (the level
// images) and "ANAICD2" (the program's settings).
constexpr uint32_t diag_dump_files = 0x10;

// Writes exactly field bytes, the last of them NUL. In a 16-byte field a name of 20 characters is
// cut to 15 plus one NUL, and a name of 3 gets 13 NULs. The field must be at least 1, since field
// - 1 would wrap around at 0.
void put_name(std::vector<uint8_t>& out, const std::string& name, size_t field) {
    const size_t n = std::min(name.size(), field - 1);
    out.insert(out.end(), name.begin(), name.begin() + ptrdiff_t(n));
    out.insert(out.end(), field - n, 0);
}

// Low byte first whatever the host's byte order: 0x1234 in 4 bytes becomes 34 12 00 00. At most 8
// bytes may be asked for, as a shift by 64 is undefined.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// The order of the writes is the file's layout, as no field carries a tag or length; a field added
// or resized in the middle moves what follows. The head is 16 characters long already and goes in
// without a NUL.
std::vector<uint8_t> anaicd_settings_dump(const anaicd_program& p, const anaicd_summary& s) {
    std::vector<uint8_t> out;
    const std::string head = "ANAICD: V1.22   ";
    out.insert(out.end(), head.begin(), head.end());
    put_name(out, "NEXUS MPC56x", 16);
    put_name(out, "+OTME+3rdInline+IN", 32);
    for (const std::string& n : s.level_names) put_name(out, n, 16);
    for (const std::string& n : s.flag_names) put_name(out, n, 16);
    // A counter takes 28 bytes: 16 for the name, 8 for the value and 4 for the kind.
    for (const anaicd_summary::counter& c : s.counters) {
        put_name(out, c.name, 16);
        put_le(out, c.value, 8);
        put_le(out, uint32_t(c.kind), 4);
    }
    out.push_back(s.start_state);
    out.push_back(0);
    for (uint8_t b : {s.message_selected, s.message_unit, s.message_has_subcode, s.tcode, s.subcode}) out.push_back(b);
    // A negative message_type means that none is selected; it must not reach the table index and
    // leaves the name field all NUL.
    put_name(out, p.message_type >= 0 ? anaicd_message_types()[size_t(p.message_type)].name : std::string(), 16);
    out.insert(out.end(), 5 + 32, 0);
    out.push_back(s.otme_present);
    put_le(out, s.otme_value[0], 4);
    put_le(out, s.otme_value[1], 4);
    out.push_back(s.otme_unit[0]);
    out.push_back(s.otme_unit[1]);
    out.push_back(0x20);
    // Symbol index 0 stands for no symbol here, so entry 0 of the symbol table is not looked up
    // and the name field stays blank.
    for (int c = 0; c < 2; ++c) put_name(out, p.otme_symbol[c] ? p.symbols[size_t(p.otme_symbol[c])].name : "", 16);
    return out;
}

namespace {

// Never returns file_none: a failed open ends in an abort. The caller owns the handle and has to
// close it.
file_handle* create_dump(const char* name) {
    file_handle* h = file_open(name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    return h;
}

debugger_state* g_anaicd_frontend_compiling = nullptr;
// Points at a string of the caller and is cleared after the compile, so that it does not outlive
// that string.
const std::string* g_anaicd_frontend_source = nullptr;

void compile_core(const std::string& text) {
    anaicd_frontend_state& s = g_anaicd_frontend;
    debugger_state& d = *g_anaicd_frontend_compiling;
    vexa_environment env = busana_environment(d);
    // The rest of the environment is shared with the bus analyser. The lookup of trigger lines
    // differs: it goes by marker kind here and by width there.
    env.breakpoint_line = onchip_line;
    anaicd_options opt;
    opt.dead_times = s.dead_times;
    opt.keep_comparators = s.keep_comparators;
    opt.core_number = 1;
    opt.program_breakpoints = program_breakpoints;
    try {
        anaicd_compile(text, env, opt, s.program);
        const bool dump = (busana_frontend().diag_option & diag_dump_files) != 0;
        file_handle* dumps[2] = {file_none, file_none};
        // The dump files are opened before the downloads, so a file that cannot be created ends
        // the compile before an image or set-up is sent.
        if (dump) {
            msg_show_info(anaicd_banner);
            dumps[0] = create_dump("ANAICD");
            // Opened without FILE_ABORT_MASK so that a failure comes back here while the first
            // handle can still be closed.
            dumps[1] = file_open("ANAICD2", FILE_WRITE | FILE_CREATE | FILE_TRUNCATE);
            if (dumps[1] == file_none) {
                // The first file is given up; the open again raises the
                // file layer's error text.
                file_close(dumps[0]);
                create_dump("ANAICD2");
                raise_abort();
            }
        }
        anaicd_images img;
        // The inner handler just releases the dump files. A trigger_error thrown on from it still
        // reaches the outer handler, which adds its place in the text.
        try {
            anaicd_ram_prog(s.program, env, opt.core_number, img, s.summary);
        } catch (...) {
            for (file_handle* h : dumps)
                if (h != file_none) file_close(h);
            throw;
        }
        // The images go first (the dump takes them after the download), then
        // the counter set-up; a download the probe refused is reported there
        // and the compile goes on.
        s.hw.images = img.levels;
        s.hw.reset_flag = s.reset_flag;
        ++s.hw.image_requests;
        g_anaicd_frontend_downloads.images(g_anaicd_frontend_downloads.context, img.levels.data(), s.reset_flag);
        if (dump) file_write(dumps[0], img.levels.data(), img.levels.size());
        s.hw.setup = img.setup;
        ++s.hw.setup_requests;
        g_anaicd_frontend_downloads.setup(g_anaicd_frontend_downloads.context, img.setup.data());
        if (dump) {
            const std::vector<uint8_t> settings = anaicd_settings_dump(s.program, s.summary);
            file_write(dumps[1], settings.data(), settings.size());
            file_close(dumps[0]);
            file_close(dumps[1]);
        }
        // The text is kept only once both downloads have been handed over, so a text that fails to
        // compile never replaces the last good one. The default program is kept in the same way
        // when it compiles.
        if (!s.kept || s.kept_source != text) {
            s.kept_source = text;
            s.kept = true;
        }
    } catch (const trigger_error& e) {
        trigger_raise_at(text, e);
    }
}

// The loader's argument is ignored; the text is the one that anaicd_recompile has put into the
// source pointer.
void compile_loader_text(const char*) { compile_core(*g_anaicd_frontend_source); }

bool guarded_compile(debugger_state& d, const std::string& text) {
    g_anaicd_frontend_compiling = &d;
    g_anaicd_frontend_source = &text;
    // Cleared first, as an error left from an earlier command would make a good compile count as
    // failed in the result below.
    interp().cmd_error = false;
    const int ok = cmd_guarded_call([](const command_record*) { compile_core(*g_anaicd_frontend_source); }, nullptr);
    g_anaicd_frontend_source = nullptr;
    return ok && !interp().cmd_error;
}

}  // namespace

int anaicd_images_not_sent(void*, const uint8_t*, uint8_t) { return 1; }
int anaicd_setup_not_sent(void*, const uint8_t*) { return 1; }
anaicd_download_services& anaicd_downloads() { return g_anaicd_frontend_downloads; }

anaicd_frontend_state& anaicd_frontend() { return g_anaicd_frontend; }
// Forgets the kept text too, so the next anaicd_recompile on a target with this unit begins by
// loading the default program.
void anaicd_frontend_reset() {
    g_anaicd_frontend = anaicd_frontend_state{};
    g_anaicd_frontend_compiling = nullptr;
    g_anaicd_frontend_source = nullptr;
}

bool anaicd_present(const debugger_state& d) { return backend_controller_new(d.backend); }

void anaicd_load_default(debugger_state& d) {
    anaicd_frontend_state& s = g_anaicd_frontend;
    // Dead times set by the user are lost here, which also happens after a failed compile, since
    // that ends in this function.
    s.dead_times = anaicd_dead_times{};
    s.reset_flag = 1;
    busana_frontend().program_file.clear();
    s.keep_comparators = false;
    // The caller's error state is put back afterwards, because guarded_compile clears cmd_error
    // and the error that led here must stay visible.
    const int error_pos = interp().error_pos;
    const bool cmd_error = interp().cmd_error;
    guarded_compile(d, anaicd_default_program);
    interp().error_pos = error_pos;
    interp().cmd_error = cmd_error;
    // The flag is 1 just for the download of the default program's images; later compiles send 0.
    s.reset_flag = 0;
}

bool anaicd_compile_text(debugger_state& d, const std::string& text, const std::string& name, bool silent) {
    anaicd_frontend_state& s = g_anaicd_frontend;
    busana_frontend_state& b = busana_frontend();
    // Read before the break, which may change the answer. After a failure the function returns
    // without arming the analyser again.
    const bool armed = trace_analyzer_armed(b.hw);
    trace_analyzer_break(b.hw);
    s.reset_flag = 0;
    b.program_file.clear();
    const bool saved_quiet = b.quiet;
    b.quiet = silent;
    s.keep_comparators = false;
    const bool ok = guarded_compile(d, text);
    b.quiet = saved_quiet;
    if (!ok) {
        anaicd_load_default(d);
        return false;
    }
    // The name is stored after success only, so program_file never names a text that failed; a
    // longer name is cut to busana_file_name_max characters.
    b.program_file = name.substr(0, busana_file_name_max);
    trace_analyzer_abort(b.hw);
    if (armed) trace_analyzer_arm(b.hw);
    return true;
}

int anaicd_recompile(debugger_state& d) {
    if (!anaicd_present(d)) return 0;
    anaicd_frontend_state& s = g_anaicd_frontend;
    // A probe that came up with this unit has no program yet: it gets the
    // default one, as after a failed compile.
    if (!s.kept) anaicd_load_default(d);
    // anaicd_load_default reports no result; kept still being false is the sign that the default
    // program failed as well.
    if (!s.kept) {
        interp().cmd_error = true;
        return -1;
    }
    busana_frontend_state& b = busana_frontend();
    const bool armed = trace_analyzer_armed(b.hw);
    trace_analyzer_break(b.hw);
    const bool saved_quiet = b.quiet;
    b.quiet = true;
    s.keep_comparators = true;
    g_anaicd_frontend_compiling = &d;
    // A copy, so that the text being compiled does not alias kept_source, which compile_core may
    // assign.
    const std::string source = s.kept_source;
    g_anaicd_frontend_source = &source;
    const int result = prog_compile_text(compile_loader_text, source, "");
    g_anaicd_frontend_source = nullptr;
    s.keep_comparators = false;
    b.quiet = saved_quiet;
    if (result == prog_compile_error) {
        // Set before the default program is loaded: anaicd_load_default saves and restores
        // cmd_error, so the failure stays visible to the caller.
        interp().cmd_error = true;
        anaicd_load_default(d);
        return -1;
    }
    trace_analyzer_abort(b.hw);
    if (armed) trace_analyzer_arm(b.hw);
    return 1;
}

void anaicd_dead_time_command(const cmd_call& call) {
    anaicd_frontend_state& s = g_anaicd_frontend;
    // Parameters 1 to 4 of the command rows select entries 0 to 3: SET_DT_LV carries 3 and so
    // reaches values[2], the level_change time.
    int* const values[4] = {&s.dead_times.counter_restart, &s.dead_times.flag_change, &s.dead_times.level_change,
                            &s.dead_times.mux_level_change};
    static constexpr const char* heads[4] = {"current value set_dt_cr    : ", "current value set_dt_f     : ",
                                             "current value set_dt_lv    : ", "current value set_dt_muxlv : "};
    auto line = [&](int i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%03d", heads[i], *values[i]);
        return std::string(text);
    };
    const uint32_t which = call.rec.value;
    if (which == 5) {
        for (int i = 0; i < 4; ++i) msg_show_info(line(i).c_str());
        // The old values are shown in a preview too, but nothing is changed. New dead times take
        // effect with the next compile, which copies them into its options.
        if (args_end() == exec_preview) return;
        s.dead_times = anaicd_dead_times{};
        s.reset_flag = 0;
        return;
    }
    msg_show_command_info(line(int(which) - 1).c_str());
    args_value("<value>");
    const int64_t v = args_value_number();
    // Checked as a 64-bit number before it is narrowed to int; 4294967297 would otherwise turn
    // into 1 and pass.
    if (v < 0 || v > dead_time_max) raise_cmd_error_at_element("##COMEMU_ANAICD_Set_Deadtimes_Parse.1");
    if (args_end() == exec_preview) return;
    *values[which - 1] = int(v);
}

void anaicd_unit_number_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    uint8_t* const units = d.core_backend.hard_tables.units;
    static constexpr const char* heads[6] = {"current value set_unitno_dtm0 : ", "current value set_unitno_dtm1 : ",
                                             "current value set_unitno_wtm0 : ", "current value set_unitno_wtm1 : ",
                                             "current value set_unitno_wtm2 : ", "current value set_unitno_wtm3 : "};
    auto line = [&](int i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%02d", heads[i], units[i]);
        return std::string(text);
    };
    // Parameters 1 to 6 select units 0 to 5, so SET_UNITNO_WTM0 with parameter 3 reaches units[2];
    // 7 stands for the whole row.
    const uint32_t which = call.rec.value;
    if (which == 7) {
        for (int i = 0; i < 6; ++i) msg_show_info(line(i).c_str());
        if (args_end() == exec_preview) return;
        // Only the MPC55xx emulation module has the units.
        if (onchip_mpc55xx_emulation_module(d)) std::fill(units, units + 6, uint8_t(0));
        return;
    }
    msg_show_command_info(line(int(which) - 1).c_str());
    args_value("<value>");
    const int64_t v = args_value_number();
    if (v < 0 || v > unit_number_max) raise_cmd_error_at_element("##COMEMU_ANAICD_Set_Unitnumbers_Parse.1");
    if (args_end() == exec_preview) return;
    // Without the emulation module the value is still parsed and checked, so a wrong one is
    // reported, but it is not stored.
    if (!onchip_mpc55xx_emulation_module(d)) return;
    units[which - 1] = uint8_t(v);
    // The emulation module takes the numbers with its unit block.
    d.core_backend.hard_tables.changed = true;
}

}  // namespace ksx
