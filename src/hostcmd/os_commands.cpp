#include "hostcmd/os_commands.h"

#include "hostcmd/diag_windows.h"

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "expr/arg_values.h"
#include "hostcmd/diag_commands.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"
#include "expr/host_queries.h"
#include "hostcmd/codec_commands.h"
#include "hostcmd/dir_window.h"
#include "hostcmd/bitmap_edit.h"
#include "hostcmd/edit.h"
#include "hostcmd/file_view.h"
#include "hostcmd/intercom_commands.h"
#include "hostcmd/version_windows.h"
#include "cli/softkeys.h"
#include "hostcmd/window_commands.h"
#include "hostcmd/command_log.h"
#include "hostcmd/file_commands.h"
#include "hostcmd/host_programs.h"
#include "hostcmd/history.h"
#include "hostcmd/screenlog.h"
#include "hostcmd/setup.h"
#include "hostcmd/store.h"
#include "core/recovery.h"
#include "core/driver.h"
#include "core/timing.h"
#include "base/bytes.h"
#include "base/scaled_fmt.h"
#include "cli/window_command.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "files/file_layer.h"
#include "script/script_engine.h"
#include "script/area_commands.h"
#include "script/script_commands.h"
#include "script/script_io.h"

namespace ksx {
namespace {

os_commands_state g_os_commands;

void quit_cmd(const cmd_call&);
void abort_cmd(const cmd_call&);
void eval_cmd(const cmd_call&);
// Commands whose windows or devices are not built here yet keep their place
// in the table and answer "##notimp".
void not_here_cmd(const cmd_call&) { raise_not_implemented(); }
// The menu's print entry: the whole screen to the printer.
void hardcopy_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    services().print.hardcopy();
}
void radix_cmd(const cmd_call&);
void zero_cmd(const cmd_call&);
void clock_cmd(const cmd_call&);

// SOFTKEYS ON|OFF: the softkey line shows its labels or blanks.
void softkeys_cmd(const cmd_call&) {
    uint8_t on = softkeys().labels_off ? 0 : 1;
    args_on_off_end(&on);
    if (interp().execute_mode == exec_preview) return;
    softkeys().labels_off = on == 0;
}

constexpr command_record g_radix[] = {
    cmd_header(),
    cmd_value({"H", "HEX"}, 16, ":radix"),
    cmd_value({"D", "DECIMAL"}, 10, ":radix"),
    cmd_value({"C", "CLASSIC"}, 0, ":radix"),
    cmd_end(),
};

// The syntax elements of the arguments: tables of a header ("[ok]": the
// argument may be omitted) and the argument's prompt, as every reader of
// the parse stack (softkeys, completion) walks them.
constexpr command_record ret_element[] = {
    cmd_header(),
    cmd_prompt(" <ret>   ", ":quit"),
    cmd_end(),
};

}  // namespace

// The first entries of the top table: every device's prompt, then HELP.
// Commands whose subsystems this program does not have keep their places
// and answer that they are not implemented.
constexpr command_record os_head_table[] = {
    cmd_include(device_prefix_table),
    cmd_command("HELP", not_here_cmd, ":help"),
    cmd_end(),
};

constexpr command_record os_file_table[] = {
    // Host programs.
    cmd_group("OS", os_program_table, ":os").calls(os_group_cmd),
    // File views and the directory window.
    cmd_command("TYPE", file_type_cmd, ":type"),
    cmd_command("DUMP", file_dump_cmd, ":dump"),
    cmd_command("PATCH", file_patch_cmd, ":patch"),
    cmd_command("FIND", file_find_cmd, ":find"),
    cmd_command("DIR", dir_cmd, ":dir"),
    cmd_command("LS", dir_cmd, ":dir"),
    // Directories and files.
    cmd_command({"CD", "CHDIR"}, chdir_cmd, ":cd"),
    cmd_command("PWD", chdir_cmd, ":cd"),
    cmd_command("PATH", path_cmd, ":path"),
    cmd_command("DEL", del_cmd, ":del"),
    cmd_command("RM", del_cmd, ":rm"),
    cmd_command("REN", ren_cmd, ":ren"),
    cmd_command("MV", ren_cmd, ":ren"),
    cmd_command("MKDIR", mkdir_cmd, ":mkdir"),
    cmd_command("RMDIR", rmdir_cmd, ":rmdir"),
    cmd_command({"CP", "COMPARE"}, compare_cmd, ":cp"),
    cmd_command("COPY", copy_cmd, ":copy"),
    // File conversions through the codecs.
    cmd_command("PACK", pack_cmd, ":pack"),
    cmd_command("UNPACK", unpack_cmd, ":unpack"),
    cmd_command("ZIP", zip_cmd, ":zip"),
    cmd_command("UNZIP", unzip_cmd, ":unzip"),
    cmd_command("ENCRYPT", crypt_cmd, ":encrypt").param(crypt_encrypt),
    cmd_command("DECRYPT", crypt_cmd, ":decrypt").param(crypt_decrypt),
    cmd_command("ENCRYPTDO", crypt_cmd, ":encryptdo").param(crypt_encrypt_script),
    cmd_command("ABORT", abort_cmd, ":abort"),
    cmd_command("QUIT", quit_cmd, ":quit"),
    cmd_end(),
};

constexpr command_record os_script_table[] = {
    // The flow commands of the script engine.
    cmd_include(script_command_table),
    // PRINT and the other screen and I/O commands.
    cmd_include(script_io_table),
    cmd_end(),
};

constexpr command_record os_radix_group[] = {
    cmd_group("RADIX", g_radix, ":radix").calls(radix_cmd),
    cmd_end(),
};

constexpr command_record os_general_head[] = {
    cmd_include(edit_os_commands),
    // The session commands: histories, the command log, screen logs and
    // the message areas.
    cmd_group({"HIST", "HISTORY"}, history_command_table, ":hist"),
    cmd_group("LOG", log_command_table, ":log").calls(log_cmd),
    cmd_group({"SLOG", "SCREENLOG"}, slog_command_table, ":slog").calls(slog_cmd),
    cmd_group("AREA", area_command_table, ":area").calls(area_cmd),
    cmd_include(setup_group_table),
    cmd_include(store_os_commands),
    cmd_end(),
};

// From ZERO to PROfile; the program's table puts the PRinTer group before it.
constexpr command_record os_general_rest[] = {
    cmd_command("ZERO", zero_cmd, ":zero"),
    cmd_command("CLOCK", clock_cmd, ":clock"),
    cmd_command({"E", "EVAL"}, eval_cmd, ":e"),
    cmd_command({"PRO", "PROFILE"}, profile_command, ":pro"),
    cmd_end(),
};

constexpr command_record os_general_table[] = {
    cmd_include(os_general_head),
    cmd_command({"PRT", "PRINTER"}, not_here_cmd, ":prt"),
    cmd_include(os_general_rest),
    cmd_end(),
};

// What follows the DIALOG group.
constexpr command_record os_dialog_rest[] = {
    cmd_command("BITMAPEDIT", bitmapedit_cmd, ":bitmapedit").label("BITMAPED "),
    cmd_group("INTERCOM", intercom_table, ":intercom").calls(intercom_cmd),
    cmd_end(),
};

// After the MENU group (the program's table has the DIALOG group in the
// place of this stand-in).
constexpr command_record os_dialog_table[] = {
    cmd_command("DIALOG", not_here_cmd, ":dialog"),
    cmd_include(os_dialog_rest),
    cmd_end(),
};

// After the tool-bar and status-bar commands.
constexpr command_record os_general_tail[] = {
    cmd_command("SOFTKEYS", softkeys_cmd, ":softkeys"),
    cmd_group("VERSION", version_table, ":version").calls(version_group_cmd),
    cmd_command("IFCONFIG", ifconfig_command, ":ifconfig"),
    cmd_command("IFTEST", iftest_command, ":iftest"),
    cmd_include(os_radix_group),
    // The menu's print entry; never typed.
    cmd_command("HARDCOPY", hardcopy_cmd, ":prt.hc").no_softkey(),
    // The diagnostic commands: typed, never offered.
    cmd_include(diag_command_table),
    cmd_end(),
};

namespace {

char cur() { return interp().buffer[interp().scan]; }

// Plain numbers read as the radix mode says: Decimal takes decimal digits,
// Classic and Hex hexadecimal ones (Classic: a trailing '.' makes decimal).
int number_radix() { return cmd_radix_mode() == 10 ? 10 : 16; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional unsigned number argument; false when none is given.
bool optional_number(const command_record* element, uint64_t& value) {
    if (!parse_push(element) || !is_digit(cur())) return false;
    interp_state& s = interp();
    const char* start = s.buffer + s.scan;
    const char* p = start;
    value = text_scan_number(&p, number_radix());
    s.scan += int(p - start);
    if (!scan_at_item_end()) raise_syntax_error_at_element();
    skip_blanks();
    return true;
}

void show_radix_mode() {
    const uint8_t m = cmd_radix_mode();
    msg_show_command_info(m == 0 ? "radixmode: Classic" : m == 10 ? "radixmode: Decimal" : "radixmode: Hex");
}

void quit_cmd(const cmd_call&) {
    uint64_t ret = 0;
    optional_number(ret_element, ret);
    args_end();
    if (!script_running()) setup().quit_do_started = false;
    // The settings of the last AutoSTOre are written first; a file that
    // cannot be written is reported and does not keep the program running.
    try {
        store_auto_write();
    } catch (const command_abort&) {
    }
    // A QUITDO script runs instead, once: it is expected to end with QUIT.
    const std::string& quit_do = setup().quit_do;
    if (!quit_do.empty() && !setup().quit_do_started) {
        std::string name = quit_do;
        if (file_handle* h = file_open_on_path(name, FILE_READ); h != file_none) {
            file_close(h);
            setup().quit_do_started = true;
            cmd_finish(1);
            cmd_execute(("do " + text_quote_word(name)).c_str());
            return;
        }
    }
    // The devices hear of it; the editors may still ask about changed
    // buffers, which stops the QUIT.
    devices_broadcast_event(0);
    system_quit(int(ret & 0xFF));
}

// ABORT: the line is finished first, the devices hear the abort, and the
// program ends with the return value as its exit status.
void abort_cmd(const cmd_call&) {
    uint64_t ret = 0;
    optional_number(ret_element, ret);
    args_end();
    cmd_finish(1);
    devices_broadcast_event(-1);
    system_quit(int(ret & 0xFF));
}

// Eval: the result of an integer-like type (Boolean, Binary, Hex, Integer,
// Ascii) is kept for EVAL(); any other type keeps 0 with its type.
void eval_cmd(const cmd_call&) {
    const uint32_t type = args_value_typed(tm_any_value | tm_empty, " <value> ");
    if (args_end() == exec_preview || type == tm_empty) return;
    const uint64_t v = (type & (tm_boolean | tm_int)) ? uint64_t(par_result().value.i) : 0;
    eval_set_result(uint32_t(v), uint32_t(v >> 32), type);
}

void radix_cmd(const cmd_call& call) {
    show_radix_mode();
    const command_record* chosen = cmd_parse_optional_keyword(call.rec.table()) ? cmd_last_match() : nullptr;
    args_end();
    if (!chosen) return;
    cmd_radix_mode() = uint8_t(chosen->value);
    show_radix_mode();
}

// --- the ZERO window ------------------------------------------------------------------

constexpr window_cell attr_absolute = 0x7E00;
constexpr uint32_t zero_open_flags = wo_reuse | wo_text8 | wo_fit_scroll_bars | wo_store_variant;

struct zero_view {
    int edited = -1;  // the line being edited, -1 none
};

int zero_draw(window_record* w) {
    const zero_view* v = static_cast<const zero_view*>(w->priv);
    const int64_t now = time_elapsed_scaled();
    win_select_region(region_scroll_all);
    out_attribute(0);
    out_position(0, 0);
    win_put_time_seconds20(now - g_os_commands.zero_point);
    win_clear_to_eol(' ');
    out_attribute(attr_absolute);
    out_position(0, 1);
    win_put_time_seconds20(now);
    win_clear_to_eol(attr_absolute | ' ');
    out_attribute(0);
    out_position(0, 2);
    win_clear_to_region_bottom();
    w->content_width = 20;
    w->content_height = 2;
    if (v && v->edited >= 0) win_set_cursor(w, size_not_given, size_not_given, v->edited);
    return 1;
}

// About every 100 ms the window shows the time again.
void zero_prepare(window_record* w) {
    static uint32_t last = 0;
    const uint32_t t = ticks_ms();
    if (t - last >= 100) {
        last = t;
        w->update_flags |= wu_redraw;
    }
}

std::string time_text(int64_t ticks) {
    char buf[32] = {};
    format_time_seconds20(buf, ticks);
    std::string t = buf;
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

int zero_event(window_record* w, int code) {
    zero_view* v = static_cast<zero_view*>(w->priv);
    const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
    switch (code) {
        case 2:
            v->edited = line == 0 || line == 1 ? line : -1;
            win_begin_update(w);
            return 1;
        case 3: {
            if (v->edited < 0) return 1;
            const int64_t now = time_elapsed_scaled();
            const int64_t t = v->edited == 0 ? now - g_os_commands.zero_point : now;
            win_edit_begin(w, time_text(t), 0, 0, v->edited, 19, v->edited);
            return 1;
        }
        case 4:
            if (line != 0 && line != 1) return 1;
            // The zero point moves to now.
            cmd_execute_in_window_device(
                ("ZERO " + time_text(time_elapsed_scaled() - g_os_commands.zero_point)).c_str());
            return 1;
        default: return 0;
    }
}

void open_zero_window() {
    window_record* w = win_open(zero_open_flags, 0, 0, 0, 0, sizeof(zero_view));
    if (!w) return;
    new (w->priv) zero_view;
    w->on_draw = zero_draw;
    w->on_prepare = zero_prepare;
    w->on_window_event = zero_event;
    zero_draw(w);
    win_output_done();
}

// ZERO [<time>]: a time (or a number of seconds) added to the zero point,
// signed; alone it opens the ZERO window.
void zero_cmd(const cmd_call&) {
    const uint32_t type = args_value_typed(tm_time | tm_int | tm_empty, " <time>  ");
    int64_t add = 0;
    if (type == tm_time) {
        add = par_result().value.i;
    } else if (type != tm_empty) {
        const int64_t seconds = par_result().value.i;
        if (seconds > INT64_MAX / time_units_per_second || seconds < -(INT64_MAX / time_units_per_second))
            raise_value_too_large();
        add = seconds * time_units_per_second;
    }
    // The zero point in the time unit must stay within 64 bits.
    int64_t moved = 0;
    if (__builtin_add_overflow(g_os_commands.zero_point, add, &moved)) raise_value_too_large();
    if (args_end() == exec_preview) return;
    if (type == tm_empty) {
        open_zero_window();
        return;
    }
    g_os_commands.zero_point = moved;
    services().debugger.zero_point_moved();
    mainloop().update_word |= uw_zero_point;
}

// --- CLOCK ---------------------------------------------------------------------------------

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct clock_view {
    host_date_time time;
    uint32_t tick = 0;  // the tick of the last whole second counted
};

int clock_draw(window_record* w) {
    clock_view* v = static_cast<clock_view*>(w->priv);
    const uint32_t now = ticks_ms();
    const uint32_t passed = (now - v->tick) / 1000;
    if (passed > 0) {
        v->tick += passed * 1000;
        host_date_time& t = v->time;
        t.second += int(passed);
        t.minute += t.second / 60;
        t.second %= 60;
        t.hour += t.minute / 60;
        t.minute %= 60;
        if (t.hour > 23) {
            t.day += t.hour / 24;
            t.hour %= 24;
        }
    }
    const host_date_time& t = v->time;
    char date[32], time[16];
    std::snprintf(date, sizeof date, "%d. %s %d", t.day, month_names[t.month % 12], t.year);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    win_select_region(region_scroll_all);
    out_attribute(0);
    out_position(0, 0);
    out_cstring(date);
    win_clear_to_eol(' ');
    out_position(0, 1);
    out_cstring(time);
    win_clear_to_eol(' ');
    out_position(0, 2);
    win_clear_to_region_bottom();
    w->content_width = 15;
    w->content_height = 2;
    return 1;
}

void clock_prepare(window_record* w) {
    const clock_view* v = static_cast<const clock_view*>(w->priv);
    if (ticks_ms() - v->tick >= 1000) w->update_flags |= wu_redraw;
}

void clock_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(zero_open_flags, 0, 0, 0, 0, sizeof(clock_view));
    if (!w) return;
    clock_view* v = new (w->priv) clock_view;
    host_get_time(v->time);
    v->tick = ticks_ms() - 500;
    w->on_draw = clock_draw;
    w->on_prepare = clock_prepare;
    clock_draw(w);
    win_output_done();
}

}  // namespace

os_commands_state& os_commands() { return g_os_commands; }
int64_t os_zero_point() { return g_os_commands.zero_point; }
int32_t os_last_exit_code() { return host_programs().last_exit_code; }
void os_commands_reset() { g_os_commands = os_commands_state{}; }

const command_record* radix_table() { return g_radix; }

bool host_get_time(host_date_time& t) {
    const uint16_t n = driver_call(drv_host, host_op_time, nullptr, 0);
    if (n < 16) return false;
    const uint8_t* d = driver_reply_area() + 2;
    // The seconds since 1970 are an unsigned 32-bit count.
    t.unix_seconds = int64_t(get_u32le(d));
    t.second = get_u16le(d + 4);
    t.minute = get_u16le(d + 6);
    t.hour = get_u16le(d + 8);
    t.day = get_u16le(d + 10);
    // The host names the month 1-12 and the year in four digits.
    const int month = get_u16le(d + 12);
    t.month = month >= 1 && month <= 12 ? month - 1 : 0;
    t.year = get_u16le(d + 14);
    return true;
}

void host_get_date(int& year, int& month, int& day) {
    host_date_time t;
    host_get_time(t);
    year = t.year;
    month = t.month;
    day = t.day;
}

}  // namespace ksx
