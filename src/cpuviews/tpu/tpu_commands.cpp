/*
 * Puts the TPU debugger on the command line, in windows and in expression functions. A command
 * handler reads its arguments, stops if the line is only previewed, then polls the run state and
 * calls the access layer, turning a result other than 1 into an emulator error. Handlers, windows
 * and functions share one debug state, so a command that clears its valid flags affects what the
 * windows and functions get next. Windows build text lines from the register array or the memory
 * image, and the same layout helpers map mouse clicks back to registers and bytes.
 */
#include "cpuviews/tpu/tpu_commands.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "cpuviews/per_window.h"
#include "cpuviews/tpu/tpu_text.h"
#include "cpuviews/view_text.h"
#include "debug/argument_reader.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"

namespace ksx {

// The one state behind the commands, windows and functions, created at the first call. A reference
// held across a command sees that command's changes.
tpu_debug_state& tpu_views() {
    static tpu_debug_state t;
    return t;
}

namespace {

constexpr uint32_t label_attribute = 0x7E00;

struct register_name {
    const char* name;
    int index;
};
// Names are in upper case because the lookup compares exactly. LINK and SGLR carry indexes 100 and
// 101, which lie beyond the 22 entries of the register array, so code that indexes the array has
// to deal with them first.
constexpr register_name register_names[] = {
    {"UINST", tpu_uinst}, {"UPC", tpu_upc},     {"BCR", tpu_bcr},   {"HSCR", tpu_hscr}, {"RAR", tpu_rar},
    {"DEC", tpu_dec},     {"DECOP", tpu_decop}, {"FLUSH", tpu_flush}, {"IP", tpu_ip},   {"A", tpu_a},
    {"SR", tpu_sr},       {"P", tpu_p},         {"DIOB", tpu_diob}, {"TCR1", tpu_tcr1}, {"TCR2", tpu_tcr2},
    {"ERT", tpu_ert},     {"CHAN", tpu_chan},   {"LINK", tpu_link}, {"SGLR", tpu_sglr}, {"MER", tpu_mer},
    {"TRANS", tpu_trans},
};

// The bus functions keep a pointer to the debugger and no copy of it, so the debugger has to
// outlive the binding. The access class travels in the address mode, which lets the access layer
// work with plain offsets.
void bind_bus(tpu_debug_state& t, debugger_state& d) {
    debugger_state* dp = &d;
    auto at = [](uint32_t offset) {
        address_value a{};
        a.offset = offset;
        a.mode = tpu_access_class;
        return a;
    };
    // The memory read delivers into a 32-bit variable, so the value passes through a temporary and
    // is narrowed. The output is written even when the read fails, so the return code decides
    // whether it means anything.
    t.bus.read16 = [dp, at](uint32_t a, uint16_t* v) {
        uint32_t w = 0;
        const int rc = mem_read_u16(*dp, at(a), &w);
        *v = uint16_t(w);
        return rc;
    };
    t.bus.write16 = [dp, at](uint32_t a, uint16_t v) { return mem_write_u16(*dp, at(a), v); };
    t.bus.read32 = [dp, at](uint32_t a, uint32_t* v) { return mem_read_u32(*dp, at(a), v); };
    t.bus.write32 = [dp, at](uint32_t a, uint32_t v) { return mem_write_u32(*dp, at(a), v); };
    // With this bus the link never reports the target as gone, and poll_link stays an empty
    // function, which has to be tested before it is called.
    t.bus.target_gone = [] { return false; };
    t.bus.warning = [](const char* key) { msg_show_warning(key); };
    t.bus.poll_link = nullptr;
}

// An empty read16 marks a state that was never bound. The first command or function to arrive then
// sets up the bus and the register offsets, even if no CPU selection has run before it.
tpu_debug_state& bound(debugger_state& d) {
    tpu_debug_state& t = tpu_views();
    if (!t.bus.read16) {
        bind_bus(t, d);
        tpu_setup_variant(t);
    }
    return t;
}

// The access layer reports success as 1, not 0. Callers put no test after this call and go on as
// if the access had worked.
void check(debugger_state& d, int code) {
    if (code != 1) emu_raise_error(d, code);
}

// The sign test has to come first: the unknown state is -1, which has both halt bits set and would
// otherwise count as halted. An idle TPU counts as halted too.
bool halted(const tpu_debug_state& t) { return t.state > 0 && (t.state & (tpu_halted | tpu_halted_idle)); }

// --- keyword tables ---------------------------------------------------------------

constexpr command_record variant_words[] = {
    cmd_value("SIM", tpu_variant_sim),  cmd_value("SIU", tpu_variant_sim), cmd_value("SCIM", tpu_variant_sim),
    cmd_value("SLIM", tpu_variant_slim), cmd_value("USIU", tpu_variant_usiu), cmd_end(),
};
constexpr command_record type_words[] = {
    cmd_value("TPU1", 1), cmd_value("TPU2", 2), cmd_value("TPU3", 3), cmd_end(),
};
constexpr command_record instance_words[] = {
    cmd_value("A", 1), cmd_value("B", 2), cmd_value("C", 3), cmd_end(),
};
// The values are separate bits, so several conditions can be joined: BH with BT gives 8 | 1 = 9.
constexpr command_record condition_words[] = {
    cmd_value("BH", tpu_break_bh), cmd_value("BL", tpu_break_bl), cmd_value("BM", tpu_break_bm),
    cmd_value("BT", tpu_break_bt), cmd_end(),
};

// An address or channel of -1 means that none was given; conditions of 0 means that no condition
// word was given.
struct break_options {
    int32_t micro_address = -1;
    int32_t channel = -1;
    uint32_t conditions = 0;
};

bool condition_word(break_options& o) {
    if (!args_try_keyword(condition_words)) return false;
    o.conditions |= cmd_last_match()->value;
    return true;
}

// Takes an address or an integer and gives -1 when the argument is empty. An entered FFFFFFFF also
// becomes -1 in 32 bits, so callers cannot tell it from a missing argument.
int32_t optional_value(debugger_state& d) {
    const uint32_t type = parse_argument(d, tm_int | tm_address | tm_empty);
    if (type == tm_address) return int32_t(par_result().value.adr.offset);
    if (type & tm_int) return int32_t(par_result().value.i);
    return -1;
}

// The order is micro address, channel, conditions, and the first condition word ends the
// positional part. For "40 BH" the address is read, BH sets bit 8 and the channel stays -1; for
// "BH BL" both positions stay -1 and the loop picks up BL.
break_options read_break_options(debugger_state& d) {
    break_options o;
    bool keyword = condition_word(o);
    if (!keyword) o.micro_address = optional_value(d);
    if (!keyword) keyword = condition_word(o);
    if (!keyword) o.channel = optional_value(d);
    // The work is done in the loop condition, which stops at the first word that is no condition.
    // Four rounds are enough to name each condition once.
    for (int i = 0; i < 4 && condition_word(o); ++i) {
    }
    return o;
}

// --- run control --------------------------------------------------------------------

void tpu_go_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    const break_options o = read_break_options(d);
    // All arguments are consumed before this test, so a preview can judge the whole line, while
    // the state poll, the breakpoints and the start are left out.
    if (args_end() == exec_preview) return;
    check(d, tpu_poll_state(t));
    if (!halted(t)) raise_message("#emu_tpuisrun");
    // The break conditions have to be in place before the TPU starts, or it could run past the
    // point where it should stop.
    check(d, tpu_arm_breakpoints(t, o.micro_address, o.channel, o.conditions));
    check(d, tpu_go(t));
}

void tpu_step_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    if (args_end() == exec_preview) return;
    check(d, tpu_poll_state(t));
    // Idle is tested first because halted() accepts it as well; in the other order an idle TPU
    // would go on to the step.
    if (t.state > 0 && (t.state & tpu_halted_idle)) raise_message("#emu_tpuisidle");
    if (!halted(t)) raise_message("#emu_tpuisrun");
    check(d, tpu_step(t));
}

void tpu_break_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    const break_options o = read_break_options(d);
    if (args_end() == exec_preview) return;
    check(d, tpu_poll_state(t));
    if (halted(t)) raise_message("#emu_tpuisstop");
    check(d, tpu_arm_breakpoints(t, o.micro_address, o.channel, o.conditions));
    // With a condition given, the command only arms it and leaves the TPU running until it is met.
    // An address or channel alone does not return here, so the TPU is then halted at once, with a
    // limit of 100.
    if (o.conditions) return;
    check(d, tpu_force_halt(t, 100));
}

void tpu_base_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    const int32_t base = optional_value(d);
    // The choices are collected in locals so that a preview leaves the state untouched. A word
    // that is not given keeps its present value.
    int variant = t.variant, type = t.type;
    if (args_try_keyword(variant_words)) variant = int(cmd_last_match()->value);
    if (args_try_keyword(type_words)) type = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    if (base >= 0) t.base = uint32_t(base);
    t.variant = variant;
    t.type = type;
    t.has_instances = false;
    // Variant, type and base have to be stored before this call, which works from the state.
    tpu_setup_variant(t);
}

void tpu_select_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    int instance = t.instance;
    if (args_try_keyword(instance_words)) instance = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    t.instance = instance;
    tpu_setup_variant(t);
    // The cached registers and memory image belong to the instance selected before. This happens
    // even when no instance was named and the selection stays the same.
    t.regs_valid = t.image_valid = false;
}

void tpu_scan_command(const cmd_call& call) {
    bound(debugger_for_call(call));
    if (args_end() == exec_preview) return;
    // Nothing is read here; clearing the flags makes the next user of the registers or the image
    // fetch them again.
    tpu_views().regs_valid = tpu_views().image_valid = false;
}

void tpu_reset_command(const cmd_call& call) {
    bound(debugger_for_call(call));
    if (args_end() == exec_preview) return;
    tpu_debug_state& t = tpu_views();
    // Only the debugger's own knowledge of the run state is dropped. No access to the TPU takes
    // place, and the register and image flags stay as they are.
    t.state = t.raw_state = tpu_state_unknown;
    t.state_known = false;
}

void register_all_command(const cmd_call& call) {
    bound(debugger_for_call(call));
    uint8_t on = tpu_views().read_all;
    args_on_off(&on);
    if (args_end() == exec_preview) return;
    tpu_views().read_all = on != 0;
    // The register array was filled under the former setting and may lack registers that are now
    // wanted, so it counts as stale.
    tpu_views().regs_valid = false;
}

void register_newstep_command(const cmd_call& call) {
    bound(debugger_for_call(call));
    // The present setting is the starting value handed to the on/off argument. The switch moves
    // between modes 3 and 1, and mode 1 is also the one in which the register window shows DECOP.
    uint8_t on = tpu_views().step_mode == 3;
    args_on_off(&on);
    if (args_end() == exec_preview) return;
    tpu_views().step_mode = on ? 3 : 1;
}

void register_set_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    interp_state& s = interp();
    skip_blanks();
    std::string name;
    while (s.buffer[s.scan] && s.buffer[s.scan] != ' ' && s.buffer[s.scan] != '\t' && s.buffer[s.scan] != ',')
        name += s.buffer[s.scan++];
    skip_blanks();
    if (name.empty()) {
        args_end();
        return;
    }
    const std::string upper = view_upper_name(name.c_str());
    const int index = tpu_register_index(upper);
    // The name is checked before the value is read and before the preview test, so an unknown
    // register is reported in a preview too.
    if (index < 0) {
        view_name_unknown_register(upper);
        raise_cmd_error("##emu_unknreg");
    }
    const int32_t value = optional_value(d);
    if (args_end() == exec_preview) return;
    // A value of -1 counts as missing. UINST is exempt because its full 32 bits can be FFFFFFFF,
    // so -1 is passed on there as that word.
    if (value == -1 && index != tpu_uinst) raise_cmd_error("##cbf_nomorearg");
    check(d, tpu_write_register(t, index, uint32_t(value)));
}

// --- windows ------------------------------------------------------------------------

enum tpu_window_kind : int { tpw_registers, tpw_dump, tpw_list, tpw_list_entry };

constexpr window_cell attr_header = 0x200CC00;

// One of these lives in the private memory of each TPU window. The drawing and event handlers get
// everything specific to the window from here and the rest from the shared state.
struct tpu_window_state {
    int kind = tpw_registers;
    // The first word of a dump, as a word address; the selected byte below counts in bytes, four
    // to a word.
    int start = 0;
    // Register window: the name of the selected register ("" none).
    std::string selected;
    // Dump: the selected byte (byte address), the window's cursor.
    int selected_byte = -1;
    // Lists: the current instruction at the last drawing (-2 not drawn yet).
    int32_t last_current = -2;
};

// The entry list shows the upper and lower 16 bits of a word on lines of their own, so its line
// numbers are twice the word address.
int lines_per_word(const tpu_window_state& s) { return s.kind == tpw_list_entry ? 2 : 1; }

// The window's lines, or one line with what failed (*failed set to the
// emulator error, -1 for a request too large; 0 when the lines came).
std::vector<std::string> window_lines(debugger_state& d, tpu_window_state& s, int width, int rows, int* failed) {
    tpu_debug_state& t = bound(d);
    std::vector<std::string> lines;
    *failed = -1;
    if (s.kind == tpw_registers) {
        uint16_t dcnr = 0, link = 0, sglr = 0;
        if (tpu_refresh(t) == 1) {
            tpu_read_mapped(t, tpu_slot_dcnr, &dcnr);
            tpu_read_mapped(t, tpu_slot_lr, &link);
            tpu_read_mapped(t, tpu_slot_sglr, &sglr);
        }
        // The valid flag decides here, not the result of the refresh. When no error was recorded,
        // the failure is given as a timeout, which the drawing code treats as a TPU that is
        // running.
        if (!t.regs_valid) {
            *failed = t.error ? t.error : tpu_err_timeout;
            return {emu_error_lookup(*failed).short_text};
        }
        *failed = 0;
        return tpu_register_lines(t, dcnr, link, sglr);
    }
    const int n = tpu_dump_words_per_line(width);
    // The size is tested before any access, so a request that is too large costs no target
    // traffic.
    if (s.kind == tpw_dump && !tpu_dump_request_fits(n, rows)) return {"too large"};
    // The lists find the current instruction while the TPU is halted; the
    // memory image shows either way.
    if (s.kind != tpw_dump && tpu_refresh(t) != 1) t.current_address = -1;
    if (const int rc = tpu_read_memory_image(t); rc != 1) {
        *failed = rc;
        return {emu_error_lookup(rc).short_text};
    }
    *failed = 0;
    if (s.kind == tpw_list) {
        for (int a = 0; a < t.size; ++a) lines.push_back(tpu_list_line(t, a));
    } else if (s.kind == tpw_list_entry) {
        for (int k = 0; k < 2 * t.size; ++k) lines.push_back(tpu_list_entry_line(t, k));
    } else {
        for (int a = s.start; a < t.size; a += n) {
            char b[16];
            std::snprintf(b, sizeof b, "%04X", unsigned(a));
            std::string line = b;
            for (int k = 0; k < n && a + k < t.size; ++k) {
                // The image holds the words in big-endian order, so printing the bytes as they
                // come shows the word as a number.
                const uint8_t* p = &t.image[size_t(a + k) * 4];
                std::snprintf(b, sizeof b, " %02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
                line += b;
            }
            lines.push_back(line);
        }
    }
    return lines;
}

std::string window_header(const tpu_window_state& s, int width) {
    switch (s.kind) {
    case tpw_dump: return tpu_dump_header(tpu_dump_words_per_line(width), s.start);
    case tpw_list: return "addr uinst     mnemo";
    case tpw_list_entry: return "addr code func hsr lsr msr pin flg   entry preload me";
    default: return {};
    }
}

// The current instruction of the lists: kept in the middle of the window
// when it moves (before the lines are drawn), and marked while it is in
// view and the registers were read without the injection retry.
int current_line(const tpu_window_state& s, const tpu_debug_state& t) {
    return t.current_address >= 0 ? t.current_address * lines_per_word(s) : -1;
}

void follow_current_instruction(window_record* w, tpu_window_state& s, const tpu_debug_state& t) {
    const int line = current_line(s, t);
    // Scrolling only when the address has changed leaves a position the user scrolled to alone on
    // later redraws.
    if (line >= 0 && t.current_address != s.last_current)
        w->view.scroll_line = tpu_list_scroll_for(line, w->view.scroll_line, std::max(w->visible_rows(), 1));
    // Stored even when it is -1, so a TPU that runs and then halts at the same address brings the
    // line into view again.
    s.last_current = t.current_address;
}

void mark_current_instruction(window_record* w, const tpu_window_state& s, const tpu_debug_state& t) {
    const int line = current_line(s, t);
    const int rows = std::max(w->visible_rows(), 1);
    // The marker calls take no window and work on the current one, so this window is made current
    // for their duration and the former one is put back at the end.
    window_record* was = windows().current;
    windows().current = w;
    const bool in_view = line >= 0 && line >= w->view.scroll_line && line < w->view.scroll_line + rows;
    if (in_view && t.regs[tpu_flush] == 0) win_set_line_marker(-1, -1, line, 1, 1);
    else win_clear_line_marker();
    windows().current = was;
}

int tpu_window_draw(window_record* w) {
    auto* s = static_cast<tpu_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!s || !d) return 0;
    const int width = w->view.width > 0 ? w->view.width : 80;
    int failed = 0;
    const std::vector<std::string> lines = window_lines(*d, *s, width, std::max(w->visible_rows(), 1), &failed);
    // A failure shows as the window's message, which marks the window for
    // another try; the register window shows a timeout (the TPU runs) as
    // its text until something changes.
    if (failed && !(s->kind == tpw_registers && failed == tpu_err_timeout)) {
        // A failure comes with exactly one line, so front() is valid here. The early return leaves
        // the header, the cursor and the current instruction alone.
        win_show_message(lines.front().c_str());
        w->content_height = 1;
        return 1;
    }
    const tpu_debug_state& t = tpu_views();
    const bool list = s->kind == tpw_list || s->kind == tpw_list_entry;
    if (list && !failed) follow_current_instruction(w, *s, t);
    if (s->kind != tpw_registers) {
        const std::string header = window_header(*s, width);
        win_select_region(region_whole);
        out_attribute(attr_header);
        out_position(0, 0);
        out_text(header.data(), int(header.size()));
        win_clear_to_eol(attr_header | ' ');
    }
    win_select_region(region_scroll_all);
    for (size_t i = 0; i < lines.size(); ++i) {
        out_position(0, int(i));
        out_attribute(0);
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
    }
    out_attribute(0);
    // Clears what an earlier, longer drawing left below the last line.
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    if (s->kind != tpw_registers) w->content_width = 150;
    w->content_height = int(lines.size());
    if (list && !failed) mark_current_instruction(w, *s, t);
    if (s->kind == tpw_dump) {
        // The cell is worked out anew at each drawing, so the cursor stays on the same byte when a
        // new window width changes the number of words per line.
        const tpu_dump_cell c = tpu_dump_cell_of(s->selected_byte, s->start, tpu_dump_words_per_line(width));
        if (!failed && c.line >= 0) win_set_cursor(w, c.column, c.column + 1, c.line);
        else win_clear_cursor(w);
    }
    return 1;
}

int tpu_window_event(window_record* w, int code) {
    auto* s = static_cast<tpu_window_state*>(w->priv);
    if (!s) return 0;
    if (code == 1) {
        windows().current = w;
        return 1;
    }
    if (s->kind == tpw_registers) {
        // A click selects the register under it; a double click offers its
        // REGISTER.Set on the command line.
        if (code == 4 && !s->selected.empty()) {
            win_execute_command("TPU.R.S ", s->selected.c_str(), -1);
            return 1;
        }
        if (code != 2) return 0;
        const tpu_debug_state& t = tpu_views();
        // The lines are rebuilt to find the field under the mouse. Zeros can stand in for the
        // mapped registers because their fields have the same width whatever the value, which
        // saves a target access for each click.
        const std::vector<std::string> lines =
            t.regs_valid ? tpu_register_lines(t, 0, 0, 0) : std::vector<std::string>{};
        s->selected = tpu_register_at(lines, mouse().line + w->view.scroll_line, mouse().column + w->view.scroll_col);
        return 1;
    }
    if (code != 2) return 0;
    // The fixed header takes up the top of the window, so its lines are subtracted before the
    // scroll position is added.
    const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
    if (s->kind == tpw_dump) {
        // A click on a byte selects its address.
        const int width = w->view.width > 0 ? w->view.width : 80;
        const int byte = tpu_dump_byte_at(s->start, tpu_dump_words_per_line(width), line,
                                          mouse().column + w->view.scroll_col);
        // A click on a blank, on the address or past the end of the memory keeps the former
        // selection.
        if (byte >= 0 && byte < tpu_views().size * 4) s->selected_byte = byte;
        w->update_flags |= wu_redraw;
        return 1;
    }
    return 0;
}

constexpr command_record list_menu_table[] = {
    cmd_header(),
    menu_command("[:step]Step", "TPU.S"),
    menu_command("[:go]Go", "TPU.G"),
    menu_command("[:brk]Break", "TPU.B"),
    menu_command("[:reg]Register", "TPU.R"),
    cmd_end(),
};

constinit const local_menu_tables list_local_menu{{list_menu_table, local_menu_declared_state}, {}, nullptr};

void open_window(const cmd_call& call, int kind) {
    debugger_state& d = debugger_for_call(call);
    tpu_debug_state& t = bound(d);
    int start = 0;
    // Only the dump takes an address. A missing one arrives as -1 and is raised to 0.
    if (kind == tpw_dump) start = std::max(0, int(optional_value(d)));
    if (args_end() == exec_preview) return;
    const bool lists = kind == tpw_list || kind == tpw_list_entry;
    window_record* w = win_open(wo_text8, 0, kind == tpw_registers ? 0 : 1, 0, kind == tpw_registers ? 0 : 1,
                                sizeof(tpu_window_state));
    if (!w) return;
    // The state is constructed in the private memory that was requested from win_open with its
    // size. It has to exist before the handlers are used, since they cast this memory back.
    auto* s = new (w->priv) tpu_window_state;
    s->kind = kind;
    s->start = start;
    // The cursor starts on the first byte of the start word, or is absent when the start lies
    // beyond the memory.
    s->selected_byte = start < t.size ? start * 4 : -1;
    w->content_width = kind == tpw_registers ? 44 : 150;
    w->content_height = kind == tpw_registers ? 11 : 1;
    w->on_draw = tpu_window_draw;
    w->on_window_event = tpu_window_event;
    if (lists) w->local_menu = &list_local_menu;
    // The entry list opens on the entry table of the current bank (the
    // current instruction moves it only when it moves itself).
    if (kind == tpw_list_entry) {
        if (tpu_refresh(t) != 1) t.current_address = -1;
        // Recording the instruction as already seen keeps the first drawing from scrolling to it
        // and away from the entry table.
        s->last_current = t.current_address;
        w->content_height = 2 * t.size;
        w->view.scroll_line = std::min(tpu_entry_bank(t) * 1024 + 768, std::max(2 * t.size - 1, 0));
    }
    tpu_window_draw(w);
    win_output_done();
}

void register_view_command(const cmd_call& call) { open_window(call, tpw_registers); }
void tpu_dump_command(const cmd_call& call) { open_window(call, tpw_dump); }
// LIST and LISTENTRY share this handler; the parameter in their command rows, 0 or 1, picks the
// window kind.
void tpu_list_command(const cmd_call& call) { open_window(call, call.rec.value ? tpw_list_entry : tpw_list); }

void tpu_view_command(const cmd_call& call) {
    bound(debugger_for_call(call));
    if (args_end() == exec_preview) return;
    per_view_open(per_variant_tpu, tpu_description_file(tpu_views()));
}

constexpr command_record register_rows[] = {
    cmd_header(),
    cmd_command("VIEW", register_view_command, "emu:tpu.r."),
    cmd_command({"S", "SET"}, register_set_command, "emu:tpu.r.s"),
    cmd_command("ALL", register_all_command, "emu:tpu.r.all"),
    cmd_command("NEWSTEP", register_newstep_command, "emu:tpu.r.newstep"),
    cmd_end(),
};

std::string hex4(uint32_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", unsigned(v & 0xFFFF));
    return b;
}

// Addresses outside the image, and an image that has not been read yet, give 0, so the list lines
// can be built without a check of their own.
uint32_t image_word(const tpu_debug_state& t, int a) {
    if (a < 0 || size_t(a) * 4 + 4 > t.image.size()) return 0;
    const uint8_t* p = &t.image[size_t(a) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Binds the bus afresh at each CPU selection, where bound() does so only once. The one flag serves
// for both the TPU and the instances, so a matching CPU gets both and the others get neither.
bool tpu_cpu_selected(debugger_state& d) {
    tpu_debug_state& t = tpu_views();
    bind_bus(t, d);
    const bool has = (d.cpu.flags & cff_5xx) != 0;
    tpu_init(t, tpu_default_base, has, has);
    return has;
}

int tpu_register_index(const std::string& upper_name) {
    for (const register_name& r : register_names)
        if (upper_name == r.name) return r.index;
    return -1;
}

// Type 1 gives "pertpu.per"; from type 2 on the number is part of the name, as in "pertpu3.per".
std::string tpu_description_file(const tpu_debug_state& t) {
    return t.type >= 2 ? "pertpu" + std::to_string(t.type) + ".per" : std::string("pertpu.per");
}

// Shows the low 8 bits in exactly three columns, with a leading 0 when the first digit would be a
// letter: 7 gives "  7", 0A gives " 0A" and B3 gives "0B3". The fixed width keeps the fields after
// it in place.
std::string tpu_three_column_hex(uint32_t value) {
    const uint32_t v = value & 0xFF;
    char b[8];
    if (v <= 9)
        std::snprintf(b, sizeof b, "  %X", unsigned(v));
    else if (v < 0xA0)
        std::snprintf(b, sizeof b, " %02X", unsigned(v));
    else
        std::snprintf(b, sizeof b, "0%02X", unsigned(v));
    return b;
}

std::vector<std::string> tpu_register_lines(const tpu_debug_state& t, uint16_t dcnr, uint16_t link, uint16_t sglr) {
    const auto& r = t.regs;
    std::vector<std::string> l;
    char b[64];
    std::snprintf(b, sizeof b, "UINST %08X ", unsigned(r[tpu_uinst]));
    l.push_back(b + tpu_instruction_text(r[tpu_uinst], t.type));
    // The condition codes come from the second BCR value, the one shown as BCR', while the FLAGS
    // part is decoded from BCR itself.
    const uint32_t cc = r[tpu_bcr_after];
    const uint32_t bcr = r[tpu_bcr];
    std::string flags = "CC    ";
    flags += (cc & 0x8000) ? 'V' : '_';
    flags += (cc & 0x4000) ? 'N' : '_';
    flags += (cc & 0x2000) ? 'C' : '_';
    flags += (cc & 0x1000) ? 'Z' : '_';
    flags += "   FLAGS ";
    flags += (bcr & 0x800) ? '1' : '_';
    flags += (bcr & 0x400) ? '0' : '_';
    flags += (bcr & 0x200) ? 'T' : '_';
    flags += (bcr & 0x100) ? 'M' : '_';
    flags += (bcr & 0x80) ? 'L' : '_';
    // Two fields of the flags are two bits wide and show as a digit instead of a letter. A BCR of
    // 0A60 gives "1_T__3_0_": bits 11 and 9 show as 1 and T, and bits 6 and 5 together give 3.
    flags += "0123"[bcr >> 5 & 3];
    flags += (bcr & 0x10) ? 'H' : '_';
    flags += "0123"[bcr >> 1 & 3];
    flags += (bcr & 0x8) ? '2' : '_';
    l.push_back(flags);
    // Each field is padded to a fixed width, so names start at columns 0, 13 and 26. All three
    // values are cut to 16 bits.
    auto pair = [&](const char* a, uint32_t va, const char* bname, uint32_t vb, const char* c, uint32_t vc) {
        std::snprintf(b, sizeof b, "%-5s %s   %-5s %s   %-5s %s", a, hex4(va).c_str(), bname, hex4(vb).c_str(), c,
                      hex4(vc).c_str());
        return std::string(b);
    };
    l.push_back(pair("UPC", r[tpu_upc], "BCR", bcr, "HSCR", r[tpu_hscr]));
    if (t.read_all) {
        l.push_back(pair("BCR'", cc, "RAR", r[tpu_rar], "DEC", r[tpu_dec]));
        l.push_back(pair("A", r[tpu_a], "SR", r[tpu_sr], "P", r[tpu_p]));
        l.push_back(pair("DIOB", r[tpu_diob], "TCR1", r[tpu_tcr1], "TCR2", r[tpu_tcr2]));
        l.push_back(pair("MER", r[tpu_mer], "ERT", r[tpu_ert], "CHAN", r[tpu_chan]));
        std::string f = "FLUSH " + tpu_three_column_hex(r[tpu_flush]) + "    TRANS " + tpu_three_column_hex(r[tpu_trans]);
        if (t.step_mode == 1) f += "    DECOP " + tpu_three_column_hex(r[tpu_decop]);
        l.push_back(f);
    }
    // All ones stands for no value and shows as four blanks, so a click on this line still finds
    // the name IP.
    l.push_back("IP    " + (r[tpu_ip] == 0xFFFFFFFFu ? std::string("    ") : hex4(r[tpu_ip])));
    int channel = -1;
    // Searches from bit 15 down, so the highest bit set wins: 0024 gives channel 5. With no bit
    // set the channel shows as a dash.
    for (int i = 15; i >= 0 && channel < 0; --i)
        if (dcnr & (1u << i)) channel = i;
    l.push_back(std::string("CHANNEL ") + (channel < 0 ? '-' : "0123456789ABCDEF"[channel]));
    auto bits = [](const char* name, uint16_t v) {
        std::string s = name;
        // Bit 0 is on the left, the reverse of a written binary number: 0005 shows as "0.2"
        // followed by thirteen dots.
        for (int i = 0; i < 16; ++i) s += (v & (1u << i)) ? "0123456789ABCDEF"[i] : '.';
        return s;
    };
    l.push_back(bits("LINK  ", link));
    l.push_back(bits("SGLR  ", sglr));
    return l;
}

std::string tpu_list_line(const tpu_debug_state& t, int a) {
    const uint32_t w = image_word(t, a);
    char b[32];
    std::snprintf(b, sizeof b, "%04X %08X  ", unsigned(a), unsigned(w));
    std::string line = b + tpu_instruction_text(w, t.type);
    // Overwrites the blank after the four address digits, so the columns do not move. The flush
    // test is the same one that governs the line marker.
    if (a == t.current_address && t.regs[tpu_flush] == 0) line[4] = '>';
    return line;
}

// The line number counts 16-bit halves: an even one is the upper half of its word, an odd one the
// lower.
std::string tpu_list_entry_line(const tpu_debug_state& t, int n) {
    const int word_address = n / 2;
    const uint32_t w = image_word(t, word_address);
    const uint16_t e = uint16_t((n & 1) ? w & 0xFFFF : w >> 16);
    char b[32];
    std::snprintf(b, sizeof b, "%04X %04X", unsigned(word_address), unsigned(e));
    std::string line = b;
    if (word_address % 512 >= 384) {
        std::snprintf(b, sizeof b, "  F%02d", n >> 4 & 0xF);
        line += b;
        static constexpr const char* fixed[] = {" 1   X   X   0   X", " 1   X   X   1   X", " 2   X   X   X   X",
                                                " 3   X   X   X   X"};
        const int entry = n & 0xF;
        if (entry < 4) {
            line += fixed[entry];
        } else {
            // From entry 4 on, the bits of the entry number fill the last four condition columns,
            // highest bit first: entry 5 gives 0 1 0 1. The first four entries do not follow this
            // rule and take their text from the table.
            line += " 0   ";
            for (int bit = 3; bit >= 0; --bit) {
                line += char('0' + (entry >> bit & 1));
                if (bit) line += "   ";
            }
        }
        line += "  " + tpu_entry_text(e);
    }
    return line;
}

// Walks the words up to the column and remembers the last one in a name position, so a click on a
// value or on the gap after it picks the name before it. In "UPC   0123   BCR   0456", columns 13
// to 23 all give BCR.
std::string tpu_register_at(const std::vector<std::string>& lines, int line, int column) {
    if (line < 0 || line >= int(lines.size()) || column < 0) return {};
    // The first line is UINST with its value and text.
    if (line == 0) return "UINST";
    // The other lines alternate names and values: the field under the
    // column is the last word starting at or before it.
    const std::string& text = lines[size_t(line)];
    int words = 0;
    std::string name, last;
    for (size_t i = 0; i < text.size() && int(i) <= column;) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        last = text.substr(i, end - i);
        if (words % 2 == 0) name = last;
        ++words;
        i = end;
    }
    if (words == 0) return {};
    // Labels that are not in the register table, such as CC, FLAGS or BCR', give an empty name,
    // which leaves nothing selected.
    return tpu_register_index(name) >= 0 ? name : std::string();
}

// Each word takes nine columns, a blank and eight digits, and its heading is the last hex digit of
// its address. A dump that starts at 6 therefore begins with 6, not 0.
std::string tpu_dump_header(int words_per_line, int start) {
    std::string h = "addr";
    for (int k = 0; k < words_per_line; ++k) {
        h += ' ';
        h += "0123456789ABCDEF"[(start + k) & 0xF];
        h += "       ";
    }
    return h;
}

bool tpu_dump_request_fits(int words_per_line, int rows) {
    // Calculated in 64 bits so that large line and word counts cannot overflow before the
    // comparison.
    return int64_t(words_per_line) * rows * 4 <= tpu_dump_request_max;
}

int tpu_dump_byte_at(int start, int words_per_line, int line, int column) {
    const int within = column - tpu_dump_address_width;
    if (line < 0 || within < 0 || within % tpu_dump_word_width == 0) return -1;
    const int word = within / tpu_dump_word_width;
    if (word >= words_per_line) return -1;
    const int byte = (within % tpu_dump_word_width - 1) / 2;
    return (start + line * words_per_line + word) * 4 + byte;
}

tpu_dump_cell tpu_dump_cell_of(int byte_address, int start, int words_per_line) {
    const int word = byte_address / 4 - start;
    // The byte address needs its own sign test: -1 / 4 is 0 in C++, so with a start of 0 the word
    // number alone would not reveal it.
    if (byte_address < 0 || word < 0 || words_per_line <= 0) return {};
    return {word / words_per_line,
            tpu_dump_address_width + (word % words_per_line) * tpu_dump_word_width + 1 + 2 * (byte_address % 4)};
}

int tpu_list_scroll_for(int line, int top, int rows) {
    const int rel = line - top;
    if (rel >= rows / 10 && rel <= rows * 2 / 3) return top;
    return std::max(0, line - rows / 3);
}

// Doubles from 1 while the words fit at nine columns each: a width of 80 gives 8, since 16 would
// need 144. The limit of 254 ends the doubling at 128, and even the narrowest window gets one
// word.
int tpu_dump_words_per_line(int width) {
    int n = 1;
    while (n * 2 <= 254 && 9 * n * 2 <= width) n *= 2;
    return n;
}

const command_record tpu_commands[] = {
    cmd_header(),
    cmd_command("VIEW", tpu_view_command, "emu:tpu.view").param(2),
    cmd_command({"D", "DUMP"}, tpu_dump_command, "emu:tpu.d"),
    cmd_command({"L", "LIST"}, tpu_list_command, "emu:tpu.l").param(0),
    cmd_command({"LE", "LISTENTRY"}, tpu_list_command, "emu:tpu.le").param(1),
    cmd_group({"R", "REGISTER"}, register_rows, "emu:tpu.r"),
    cmd_command({"B", "BREAK"}, tpu_break_command, "emu:tpu.b"),
    cmd_command({"G", "GO"}, tpu_go_command, "emu:tpu.g"),
    cmd_command({"S", "STEP"}, tpu_step_command, "emu:tpu.s"),
    cmd_command("BASE", tpu_base_command, "emu:tpu.base"),
    cmd_command({"SEL", "SELECT"}, tpu_select_command, "emu:tpu.sel"),
    cmd_command("SCAN", tpu_scan_command, "emu:tpu.scan"),
    cmd_command({"RES", "RESET"}, tpu_reset_command, "emu:tpu.res"),
    cmd_end(),
};

// --- functions ------------------------------------------------------------------

void fn_tpu(expr_value* r, void* const* args) {
    // The result is set before the execution test, so an expression that is only checked gives 0
    // and reaches neither the register lookup nor the target.
    r->i = 0;
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    const std::string name = view_upper_name(fn_arg_text(args, 0));
    const int index = tpu_register_index(name);
    if (index < 0) view_raise_unknown_register(name);
    tpu_debug_state& t = bound(*d);
    // These two have no slot in the register array and are read from their mapped addresses,
    // without the register refresh that the others go through.
    if (index == tpu_link || index == tpu_sglr) {
        uint16_t v = 0;
        check(*d, tpu_read_mapped(t, index == tpu_link ? tpu_slot_lr : tpu_slot_sglr, &v));
        r->i = v;
        return;
    }
    // The array is valid only while the TPU is halted, so a refresh that fails raises its error
    // instead of returning an old value.
    check(*d, tpu_refresh(t));
    r->i = t.regs[size_t(index)];
}

void fn_tpu_long(expr_value* r, void* const* args) {
    r->i = 0;
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    const int64_t index = fn_arg_int(args, 0);
    uint8_t b[4] = {};
    // The bound keeps the byte address within 32 bits: the largest index, 3FFFFFFF, gives
    // FFFFFFFC. An index outside the range skips the read and the result is 0.
    if (index >= 0 && index < 0x40000000) check(*d, tpu_memory_read(bound(*d), uint32_t(index) * 4, b, 4));
    r->i = int64_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

void fn_tpu_run(expr_value* r, void* const*) {
    r->i = 0;
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    tpu_debug_state& t = bound(*d);
    check(*d, tpu_poll_state(t));
    // An idle TPU counts as halted and gives 0. A state without a halt bit gives 1.
    r->i = halted(t) ? 0 : 1;
}

void fn_tpu_idle(expr_value* r, void* const*) {
    r->i = 0;
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    tpu_debug_state& t = bound(*d);
    check(*d, tpu_poll_state(t));
    // As in halted(), the sign test keeps an unknown state of -1 from passing as idle.
    r->i = t.state > 0 && (t.state & tpu_halted_idle) ? 1 : 0;
}

void fn_tpu_base_address(expr_value* r, void* const*) {
    // Taken from the stored state alone, so unlike the other functions it needs neither a debugger
    // nor an executing command. The access class goes along in the mode, so the address can be
    // used for TPU accesses directly.
    r->adr = address_value{};
    r->adr.kind = adr_kind_std;
    r->adr.offset = tpu_views().base;
    r->adr.mode = tpu_access_class;
}

}  // namespace ksx
