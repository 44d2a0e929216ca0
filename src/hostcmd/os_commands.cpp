#include "hostcmd/os_commands.h"

#include "cli/args.h"
#include "core/devices.h"
#include "cli/interp.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "script/script_commands.h"
#include "script/area_commands.h"
#include "expr/expr_result.h"
#include "script/script_io.h"
#include "hostcmd/command_log.h"
#include "hostcmd/history.h"
#include "hostcmd/screenlog.h"

namespace ksx {
namespace {

os_command_state g_os;

void quit_cmd(const command_record&);
void radix_cmd(const command_record&);
void zero_cmd(const command_record&);

command_record g_radix[] = {
    // kind      abbr  full name   softkey      param
    {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
    {ck_value, "H", "HEX", "   Hex   ", 16, nullptr, nullptr, ":radix", nullptr},
    {ck_value, "D", "DECIMAL", " Decimal ", 10, nullptr, nullptr, ":radix", nullptr},
    {ck_value, "C", "CLASSIC", " Classic ", 0, nullptr, nullptr, ":radix", nullptr},
    {},
};

// The syntax elements of the arguments: tables of a header ("[ok]": the
// argument may be omitted) and the argument's prompt, as every reader of
// the parse stack (softkeys, completion) walks them.
constexpr command_record ret_element[] = {
    {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
    {ck_argument, "", nullptr, " <ret>   ", 0, nullptr, nullptr, ":quit", nullptr},
    {},
};
constexpr command_record time_element[] = {
    {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
    {ck_argument, "", nullptr, " <time>  ", 0, nullptr, nullptr, ":zero", nullptr},
    {},
};

command_record g_file[] = {
    {ck_group, "QUIT", nullptr, "  QUIT   ", 0, nullptr, quit_cmd, ":quit", nullptr},
    {},
};

command_record g_script[] = {
    // The flow commands of the script engine.
    {ck_include, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    // PRINT and the other screen and I/O commands.
    {ck_include, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    {},
};

// The INTERCOM group. Only its WAIT command is here so far; the group has
// no default command yet, so INTERCOM alone asks for a keyword.
command_record g_intercom[] = {
    // kind      abbr   full name  softkey      param
    {ck_header, nullptr, nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
    {ck_group, "WAIT", nullptr, "  WAIT   ", 0, nullptr, intercom_wait_cmd, ":intercom.wait", nullptr},
    {},
};

void intercom_cmd(const command_record& rec) {
    parse_push(rec.table());
    if (interp().token == tok_final) raise_need_keyword();
    cmd_dispatch_keyword_in(rec.table());
}

// The session commands: histories, the command log, screen logs and the
// message areas (tables set by os_general_table).
command_record g_session[] = {
    // kind      abbr    full name      softkey      param
    {ck_group, "HIST", "HISTORY", " HISTory ", 0, nullptr, cmd_record_dispatch_handler, ":hist", nullptr},
    {ck_group, "LOG", nullptr, "   LOG   ", 0, nullptr, log_cmd, ":log", nullptr},
    {ck_group, "SLOG", "SCREENLOG", "ScreenLOG", 0, nullptr, slog_cmd, ":slog", nullptr},
    {ck_group, "AREA", nullptr, "  AREA   ", 0, nullptr, area_cmd, ":area", nullptr},
    {ck_group, "INTERCOM", nullptr, "INTERCOM ", 0, g_intercom, intercom_cmd, ":intercom", nullptr},
    {},
};

command_record g_general[] = {
    {ck_include, nullptr, nullptr, nullptr, 0, g_session, nullptr, nullptr, nullptr},
    {ck_group, "ZERO", nullptr, "  ZERO   ", 0, nullptr, zero_cmd, ":zero", nullptr},
    {ck_group, "RADIX", nullptr, "  RADIX  ", 0, g_radix, radix_cmd, ":radix", nullptr},
    {},
};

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

void quit_cmd(const command_record&) {
    uint64_t ret = 0;
    optional_number(ret_element, ret);
    args_end();
    devices_broadcast_event(0);
    system_quit(int(ret & 0xFF));
}

void radix_cmd(const command_record& rec) {
    show_radix_mode();
    const command_record* chosen = cmd_parse_optional_keyword(rec.table()) ? cmd_last_match() : nullptr;
    args_end();
    if (!chosen) return;
    cmd_radix_mode() = uint8_t(chosen->value);
    show_radix_mode();
}

void zero_cmd(const command_record&) {
    uint64_t seconds = 0;
    const bool given = optional_number(time_element, seconds);
    // The zero point in the time unit must stay within 64 bits.
    if (given && (seconds > uint64_t(INT64_MAX / time_units_per_second) ||
                  g_os.zero_point > INT64_MAX - int64_t(seconds) * time_units_per_second))
        raise_value_too_large();
    args_end();
    // Without a time the command opens the ZERO window, which needs the
    // window records.
    if (!given) raise_not_implemented();
    g_os.zero_point += int64_t(seconds) * time_units_per_second;
    if (g_os.zero_point_hook) g_os.zero_point_hook();
    mainloop().update_word |= 0x08;
}

}  // namespace

os_command_state& os_commands() { return g_os; }
void os_commands_reset() { g_os = os_command_state{}; }

command_record* os_file_table() { return g_file; }
command_record* os_script_table() {
    g_script[0].ref = script_command_table();
    g_script[1].ref = script_io_table();
    return g_script;
}
command_record* os_general_table() {
    g_session[0].ref = history_command_table();
    g_session[1].ref = log_command_table();
    g_session[2].ref = slog_command_table();
    g_session[3].ref = area_command_table();
    return g_general;
}
const command_record* radix_table() { return g_radix; }

}  // namespace ksx
