/*
 * Carries out the SETUP command group: the handlers named in setup_command_table read one command
 * line each and change display, softkey, script, driver, colour and device settings. A handler
 * that changes something reads its arguments, closes the line with args_end, and touches state
 * only when executing() says the line is not a preview. Settings live partly in g_setup, reached
 * from elsewhere through setup(), and partly in the modules that use them. Colours take a longer
 * path: the palette is loaded from the SCREEN= section of the configuration file, one entry is
 * changed, and palette_apply writes the section back and sends the result to the screen driver.
 */
#include "hostcmd/setup.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "cli/window_command.h"
#include "core/config.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/message.h"
#include "core/screen_state.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"
#include "files/file_layer.h"
#include "hostcmd/file_commands.h"
#include "hostcmd/file_writers.h"
#include "hostcmd/host_programs.h"
#include "hostcmd/os_commands.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "script/script_engine.h"
#include "base/numfmt.h"

namespace ksx {
namespace {

// The one instance of the settings. In its palette an entry whose red value is negative stands for
// "default"; the loops that send, draw and write the palette test only that first value.
setup_state g_setup;

constexpr int tab_size_max = 20;
constexpr int urate_max = 1000;
constexpr int softkeys_min = 4;
// Lower limits of RESIZE; the upper ones come from the screen state, because they depend on the
// screen in use.
constexpr int resize_cols_min = 40, resize_lines_min = 10;
// Seven characters leave at least one blank on each side of the nine-character softkey label built
// in devname_cmd.
constexpr int devname_max = 7;
constexpr int ext_max = 9;
// The screen driver's slot: configuration lines go to it as SCREEN= lines.
constexpr int screen_driver_slot = 4;
// Divisor that turns a time argument into whole milliseconds, the unit of the refresh interval.
constexpr int64_t units_per_ms = time_units_per_second / 1000;
// The screen side's protocol version that knows the tab size message.
constexpr int tab_size_version = 40;

// A preview reads a line without carrying it out. Handlers ask this after args_end, so arguments
// are read and range-checked in both cases but effects happen only on execution.
bool executing() { return interp().execute_mode != exec_preview; }

// An optional integer argument; false when it was left out.
bool optional_int(const char* prompt, int64_t& v) {
    // The output is written only when a value was given, so callers put their default into it
    // first: resize_cmd the present size, color_cmd -1.
    const uint32_t t = args_value_typed(tm_int | tm_empty, prompt);
    if (t == tm_empty) return false;
    v = par_result().value.i;
    return true;
}

// Both limits are allowed values. An empty range refuses everything: with no drivers driver_cmd
// passes 0 to -1, and the number 0 is already too large.
void check_range(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo) raise_value_too_small();
    if (v > hi) raise_value_too_large();
}

// An optional keyword of a value table; -1 when left out.
int optional_value(const command_record* table) {
    // -1 is free as the mark for "left out" because the value tables here start at 0, and 0 is a
    // real choice such as OFF or FULL8. Callers must therefore test for >= 0, not for non-zero.
    if (!parse_push(table)) return -1;
    args_need_keyword(table);
    return int(cmd_last_match()->value);
}

void info(const std::string& text) { msg_show_command_info(text.c_str()); }

// --- commands without arguments or with one flag ----------------------------

void redraw_cmd(const cmd_call&) {
    args_end();
    if (executing()) screen_reset_sent_state();
}

// Shared by CCLEAR, MEMORY and STATISTIC, which are in the table as keywords that start locked:
// the line is read to its end and nothing else happens.
void nothing_cmd(const cmd_call&) { args_end(); }

void resize_cmd(const cmd_call&) {
    screen_state& s = screen();
    info("columns: " + std::to_string(s.cols) + ", lines: " + std::to_string(s.lines));
    // Starting from the present size lets either number be left out: RESIZE 100 changes the
    // columns and keeps the lines.
    int64_t x = s.cols, y = s.lines;
    if (optional_int(" <x>     ", x)) check_range(x, resize_cols_min, s.max_cols);
    if (optional_int(" <y>     ", y)) check_range(y, resize_lines_min, s.max_lines);
    args_end();
    // An unchanged size is not sent. The screen state is not written here either; the new size
    // only goes out as a request.
    if (!executing() || (x == s.cols && y == s.lines)) return;
    scr_send_main_size(int(x), int(y));
}

// The ON/OFF settings of flag_cmd (the records' parameter).
enum : uint32_t {
    // These numbers tie a record in setup_command_table to its setting. A setting kept as a plain
    // byte needs a case in own_flag only; any other needs one in both flag_value and flag_cmd.
    flag_backup = 1,
    flag_timeform = 2,
    flag_warnstop = 3,
    flag_hold_dir = 4,
    flag_icons = 5,
    flag_track_mode = 6,
    flag_pulldown = 7,
};

// The setting's byte in this module's state, or null for those kept
// elsewhere.
uint8_t* own_flag(uint32_t which) {
    switch (which) {
        case flag_hold_dir: return &host_programs().hold_dir;
        case flag_icons: return &g_setup.icons;
        case flag_track_mode: return &g_setup.track_mode;
        case flag_pulldown: return &g_setup.pulldown;
        // Backup, timeform and warnstop come here if asked for; flag_value and flag_cmd handle
        // them in their own cases before they call this function.
        default: return nullptr;
    }
}

uint8_t flag_value(uint32_t which) {
    switch (which) {
        case flag_backup: return file_replace().backup;
        case flag_timeform: return format_modes().timeform_mode;
        case flag_warnstop: return script_state().warn_stop_setting;
        default: {
            const uint8_t* own = own_flag(which);
            return own ? *own : 0;
        }
    }
}

// The setting changes only once the whole line has been read: a line with
// an error leaves it as it was.
void flag_cmd(const cmd_call& call) {
    const uint32_t which = call.rec.value;
    uint8_t flag = flag_value(which);
    args_on_off_optional(&flag);
    args_end();
    if (!executing()) return;
    switch (which) {
        // The settings kept in other modules are stored as true or false; the bytes behind
        // own_flag take the value as it was read.
        case flag_backup: file_replace().backup = flag != 0; break;
        case flag_timeform: format_modes().timeform_mode = flag != 0; break;
        case flag_warnstop: script_state().warn_stop_setting = flag != 0; break;
        default:
            if (uint8_t* own = own_flag(which)) *own = flag;
            break;
    }
}

// --- softkeys ---------------------------------------------------------------------

// A softkey change: refused while windows are open, else the softkey line
// and the command line are laid out again.
void softkey_change() {
    // Callers run this before they store anything, so a refusal because of an open window leaves
    // the softkey settings as they were.
    if (!windows().list.empty()) raise_message("#com_setsoftwex");
    screen_reset_sent_state();
    cmdline_show_prompt();
}

constexpr command_record softkey_positions[] = {
    cmd_header(),
    cmd_value({"B", "BOTTOM"}, 1),
    cmd_value({"R", "RIGHT"}, 2),
    cmd_value("BOTH", 3),
    cmd_end(),
};

void softkey_cmd(const cmd_call&) {
    const int position = optional_value(softkey_positions);
    // A count left out means the maximum, not the present setting: SOFTKEY BOTTOM moves the
    // softkeys and also sets the count back to softkey_count_max. The position, by contrast, stays
    // as it is when left out.
    int64_t count = softkey_count_max;
    if (optional_int(" <count> ", count)) check_range(count, softkeys_min, softkey_count_max);
    args_end();
    if (!executing()) return;
    softkey_change();
    if (position >= 0) g_setup.softkey_position = position;
    softkeys().setting = int(count);
}

void softname_cmd(const cmd_call&) {
    uint8_t flag = g_setup.softkey_names;
    args_on_off_optional(&flag);
    args_end();
    if (!executing()) return;
    softkey_change();
    g_setup.softkey_names = flag;
}

// --- modes ------------------------------------------------------------------------

constexpr command_record screen_modes[] = {
    cmd_header(),
    cmd_value("OFF", 3),
    cmd_value({"H", "HARD"}, 0),
    cmd_value({"L", "LINE"}, 1),
    cmd_value({"S", "SOFT"}, 2),
    cmd_end(),
};
// These keywords are read only after LINE or SOFT, see scrmode_cmd.
constexpr command_record screen_sub_modes[] = {
    cmd_header(),
    cmd_value({"F", "FIXED"}, 0),
    cmd_value({"M", "MOUSE"}, 1),
    cmd_value({"S", "SOFTWARE"}, 2),
    cmd_value({"A", "AUTO"}, 3),
    cmd_end(),
};

void scrmode_cmd(const cmd_call&) {
    const int mode = optional_value(screen_modes);
    int sub = -1;
    // Only LINE (1) and SOFT (2) take a second keyword; after OFF or HARD it is not looked for and
    // args_end follows directly. Without a second keyword the earlier sub mode stays in force.
    if (mode == 1 || mode == 2) sub = optional_value(screen_sub_modes);
    args_end();
    if (!executing() || mode < 0) return;
    g_setup.screen_mode = mode;
    if (sub >= 0) g_setup.screen_sub = sub;
}

// The numbers differ from those of screen_modes, where HARD is 0 and SOFT is 2; the two settings
// cannot be compared or copied into each other.
constexpr command_record bar_modes[] = {
    cmd_header(),
    cmd_value("OFF", 0),
    cmd_value({"H", "HARD"}, 2),
    cmd_value({"S", "SOFT"}, 1),
    cmd_end(),
};

void barmode_cmd(const cmd_call&) {
    const int mode = optional_value(bar_modes);
    args_end();
    if (executing() && mode >= 0) g_setup.bar_mode = mode;
}

constexpr command_record sound_modes[] = {
    cmd_header(),
    cmd_value("OFF", 0),
    cmd_value("ERROR", 1),
    cmd_value("ON", 4),
    cmd_end(),
};

void sound_cmd(const cmd_call&) {
    const int mode = optional_value(sound_modes);
    args_end();
    if (!executing() || mode < 0) return;
    // The level of the sounds that are made: OFF silences the error beep
    // of messages (level 1), ON lets every level through.
    g_setup.sound = mode;
    // The setting is kept in g_setup and the level in use in the screen state; both are written
    // together so that they agree.
    screen().sound_level = mode;
}

// --- character display -------------------------------------------------------------

constexpr command_record char_sets[] = {
    cmd_header(),
    cmd_value("FULL8", 0),
    cmd_value("FULL7", 1),
    cmd_value("PART8", 2),
    cmd_value("PART7", 3),
    cmd_value("PC8", 0x28),
    cmd_value("DBCS", 0x08),
    cmd_value("EUC-JP", 0x18),
    cmd_value("UTF-8", 0x40),
    cmd_end(),
};
// The blank choice is the single bit 0x04, which none of the values in char_sets uses, so both fit
// into one char_mode: PC8 with BLANK gives 0x28 | 0x04 = 0x2C. A new character set has to leave
// that bit clear.
constexpr command_record char_blanks[] = {
    cmd_header(),
    cmd_value("SPACE", 0),
    cmd_value("BLANK", 0x04),
    cmd_end(),
};

void asciitext_cmd(const cmd_call&) {
    const int set = optional_value(char_sets);
    const int blank = optional_value(char_blanks);
    args_end();
    if (!executing()) return;
    if (set >= 0) {
        g_setup.char_mode = set | (blank > 0 ? blank : (g_setup.char_mode & 0x04));
        win_set_char_display(g_setup.char_mode);
    } else if (blank >= 0) {
        g_setup.char_mode = (g_setup.char_mode & ~0x04) | blank;
    }
}

// --- tab size and update rate --------------------------------------------------------

void tabsize_cmd(const cmd_call&) {
    // Shown before the argument is read, and in a preview too, so the present size is visible
    // while the line is still being entered.
    info("tabsize: " + std::to_string(windows().tab_size));
    int64_t n = 0;
    const bool given = optional_int(" <size>  ", n);
    if (given) check_range(n, 1, tab_size_max);
    args_end();
    if (!executing() || !given) return;
    windows().tab_size = int(n);
    // An older screen side does not know this message. It is then left out, and the new size holds
    // only in the window state.
    if (screen().version >= tab_size_version) scr_send_tab_size(int(n));
    info("tabsize: " + std::to_string(n));
}

void show_rate() {
    // The interval is a period in milliseconds, and zero or less means no limit, which also keeps
    // the division below from dividing by zero. Rates are rounded by the integer division: URATE
    // 300 stores 1000 / 300 = 3 ms and is shown as 1000 / 3 = 333 updates per second.
    const int period = screen().refresh_interval;
    info(period <= 0 ? std::string("update rate: unlimited")
                     : "update rate: " + std::to_string(1000 / period) + " updates per second");
}

void urate_cmd(const cmd_call&) {
    show_rate();
    // The type of the argument decides its meaning: a plain number is a rate in updates per
    // second, a time is the period itself. So 50 gives 20 ms, and a time of 20 ms gives the same.
    const uint32_t t = args_value_typed(tm_int | tm_time | tm_empty, " <rate>  ");
    // -1 marks a line without an argument, which only shows the rate; 0 cannot serve for that
    // because it means unlimited.
    int period = -1;
    if (t == tm_time) {
        period = int(par_result().value.i / units_per_ms);
    } else if (t != tm_empty) {
        const int64_t n = par_result().value.i;
        // The upper limit of 1000 keeps the quotient below at 1 ms or more; a higher rate would
        // divide down to 0 and turn into "unlimited".
        check_range(n, 0, urate_max);
        period = n == 0 ? 0 : int(1000 / n);
    }
    args_end();
    if (!executing() || period < 0) return;
    screen().refresh_interval = period;
    show_rate();
}

// --- scripts -------------------------------------------------------------------------

void script_name_cmd(const cmd_call& call) {
    // One handler serves two commands; the record's parameter picks the field at the end, 1 for
    // QUITDO and 0 for RESTARTDO.
    std::string path;
    args_file_name(path, file_kind_script_later | fname_optional);
    args_end();
    if (!executing()) return;
    (call.rec.value ? g_setup.quit_do : g_setup.restart_do) = path;
}

// --- extensions ------------------------------------------------------------------------

void ext_kind_cmd(const cmd_call& call) {
    std::string ext;
    args_word_into(" <ext>   ", ext, (ext_max + 1) | arg_required, nullptr);
    // Nine characters are the limit. The check stands before args_end, so a preview reports a
    // longer extension as well.
    if (ext.size() > size_t(ext_max)) raise_cmd_error_at_element("##cbf_toolongspec");
    args_end();
    if (!executing()) return;
    // The parameters in ext_kinds are used directly as the file layer's kind numbers, so a new
    // entry there must carry the number that layer uses for the kind.
    file_kind_set_extension(int(call.rec.value), ext.c_str());
    // The extension of the backups replaced files keep is the entry of BAK.
    if (call.rec.value == 9) file_replace().backup_extension = ext;
}

constexpr command_record ext_kinds[] = {
    cmd_command("OS", ext_kind_cmd).param(1),
    cmd_command("LOG", ext_kind_cmd).param(2),
    cmd_command("SLOG", ext_kind_cmd).param(3),
    cmd_command("STO", ext_kind_cmd).param(4),
    cmd_command("DO", ext_kind_cmd).param(5),
    cmd_command("AL", ext_kind_cmd).param(6),
    cmd_command("PRT", ext_kind_cmd).param(7),
    cmd_command("AP", ext_kind_cmd).param(8),
    cmd_command("BAK", ext_kind_cmd).param(9),
    cmd_command("ASM", ext_kind_cmd).param(10),
    cmd_command("PERF", ext_kind_cmd).param(11),
    cmd_command("BNK", ext_kind_cmd).param(12),
    cmd_command("PER", ext_kind_cmd).param(13),
    cmd_command("TADATA", ext_kind_cmd).param(14),
    cmd_command("TAPROG", ext_kind_cmd).param(15),
    cmd_command("PATPROG", ext_kind_cmd).param(16),
    cmd_command("PATCODE", ext_kind_cmd).param(17),
    cmd_command("COV", ext_kind_cmd).param(18),
    cmd_command("MENU", ext_kind_cmd).param(19),
    cmd_command("DIALOG", ext_kind_cmd).param(20),
    cmd_end(),
};

// EXTension alone asks for the kind.
void ext_cmd(const cmd_call& call) {
    parse_push(call.rec.table());
    // The end of the line where a keyword belongs is reported as a missing keyword; otherwise the
    // dispatch runs ext_kind_cmd with the record that matched.
    if (interp().token == tok_final) raise_need_keyword();
    cmd_dispatch_keyword_in(call.rec.table());
}

// --- drivers ----------------------------------------------------------------------------

constexpr size_t driver_text_max = 61;

// The description of a driver: its answer to the information request from
// byte 3 on.
std::string driver_description(int slot) {
    // The returned count leaves out the two bytes in front of the reply. With three bytes or fewer
    // there is no text, and the early return also keeps n - 3 from going negative.
    const uint16_t n = driver_call(slot, drv_op_info, nullptr, 0);
    if (n <= 3) return std::string();
    const char* text = reinterpret_cast<const char*>(driver_reply_area() + 2 + 3);
    // The text may end at a zero byte or simply at the end of the reply, so the length is bounded
    // by both: a reply of 10 bytes holds at most 7 characters. The copy matters, since the result
    // must not depend on the reply area once this function has returned.
    std::string t(text, strnlen(text, size_t(n - 3)));
    if (t.size() > driver_text_max) t.resize(driver_text_max);
    return t;
}

// Counts up to the first empty slot, so drivers are expected without gaps; one behind an empty
// slot would be neither listed nor accepted as a number.
int driver_count() {
    int n = 0;
    while (n < driver_slots && drivers().table[n]) ++n;
    return n;
}

// Serves as the window's draw callback and is also called directly for the first picture. Each
// draw asks the drivers for their descriptions again, so the list follows their present answers.
int driver_list_draw(window_record* w) {
    win_select_region(region_scroll_all);
    const int rows = w->buf_height - w->fixed_lines;
    int y = 0;
    for (int d = 0; d < driver_count() && y < rows; ++d, ++y) {
        char num[16];
        std::snprintf(num, sizeof num, "%02d ", d);
        const std::string desc = driver_description(d);
        // A driver without a description still takes up its line, left blank, so that the row
        // always equals the slot number.
        const std::string line = desc.empty() ? std::string() : num + desc;
        out_attribute(0);
        out_position(0, y);
        out_text(line.data(), int(line.size()));
        win_clear_to_eol(' ');
    }
    // Clears what an earlier, longer list may have left below the last driver.
    out_attribute(0);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    // Three columns for the two-digit number and its blank, plus the 61 of driver_text_max.
    w->content_width = 64;
    return 1;
}

void driver_cmd(const cmd_call&) {
    int64_t number = -1;
    const bool given = optional_int(" <driver>", number);
    if (!given) {
        args_end();
        if (!executing()) return;
        window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 1, 0);
        if (!w) return;
        w->on_draw = driver_list_draw;
        driver_list_draw(w);
        win_output_done();
        return;
    }
    check_range(number, 0, driver_count() - 1);
    // The rest of the line belongs to the driver and is taken as it stands, without being parsed
    // as arguments. Only the blanks in front of it are skipped.
    interp_state& s = interp();
    while (s.buffer[s.scan] == ' ' || s.buffer[s.scan] == '\t') ++s.scan;
    const int text_start = s.scan;
    const std::string text = s.buffer + s.scan;
    args_push_prompt(" <text>  ", nullptr);
    // Moves the scan position behind the raw text; args_end would otherwise find it still unread.
    s.scan += int(text.size());
    args_end();
    if (!executing()) return;
    // The length includes the closing zero byte. An empty reply means that the driver accepted the
    // text; anything else is an error report made of a 16-bit column and a message.
    const uint16_t n = driver_call(int(number), drv_op_config, text.c_str(), text.size() + 1);
    if (n == 0) return;
    const uint8_t* r = driver_reply_area() + 2;
    const int column = n >= 2 ? get_u16le(r) : 0;
    const std::string message = n > 2 ? std::string(reinterpret_cast<const char*>(r + 2), strnlen(reinterpret_cast<const char*>(r + 2), n - 2u)) : std::string();
    // The driver counts columns from the start of its own text, so the start within the line is
    // added for the error position. It is held to the end of the text: with a text of 10
    // characters starting at 15, column 4 gives 19 and column 50 gives 25.
    s.scan = text_start + (column < int(text.size()) ? column : int(text.size()));
    raise_cmd_error(("!#" + message).c_str());
}

// --- palette ----------------------------------------------------------------------------

std::string read_file_text(const std::string& name) {
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    const std::string text = file_read_rest(h);
    file_close(h);
    return text;
}

// The file is written beside the old one and replaces it only when whole
// (the file layer's rule): a full disk leaves the old configuration.
void write_file_text(const std::string& name, const std::string& text) {
    file_handle* h = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    file_write(h, text.data(), text.size());
    file_close(h);
}

// The same form goes to the driver and into the configuration file, for example "PALETTE 5 = 255 0
// 0". parse_palette_line has to be able to read whatever is written here.
std::string palette_line(int n, const int* e) {
    return "PALETTE " + std::to_string(n) + " = " + std::to_string(e[0]) + " " + std::to_string(e[1]) + " " +
           std::to_string(e[2]);
}

void send_palette() {
    static const char reset[] = "PALETTE";
    // The bare word goes first because the loop leaves out entries at their default; without it,
    // an entry just set back to default would not be mentioned to the driver at all.
    driver_call(screen_driver_slot, drv_op_config, reset, sizeof reset);
    for (int n = 0; n < palette_roles; ++n) {
        if (g_setup.palette[n][0] < 0) continue;
        const std::string l = palette_line(n, g_setup.palette[n]);
        driver_call(screen_driver_slot, drv_op_config, l.c_str(), l.size() + 1);
    }
    screen_reset_sent_state();
}

// Rewrites the configuration file with the palette and sends it. The
// installation's own configuration (found in the system directory, no -c
// and no KSXCONFIG) is shared by every user and is left alone: the colours
// then hold for this session.
void palette_apply() {
    // Only the part before a comma is the file name. Without a comma find returns npos, and substr
    // then takes the whole string.
    const std::string name = config().config_name.substr(0, config().config_name.find(','));
    if (!name.empty() && !config().config_installed)
        write_file_text(name, setup_palette_rewrite(read_file_text(name), g_setup.palette));
    // Comes after the file is written: a file that cannot be opened raises before this point, and
    // the driver keeps the colours it has.
    send_palette();
    if (config().config_installed) msg_show_warning("#setup_colsession");
}

void palette_load() {
    const std::string& name = config().config_name;
    // The file is read before setup_palette_read clears the palette, so a file that cannot be
    // opened leaves the entries in memory alone. Without a configuration name the palette in
    // memory is used as it is.
    if (!name.empty()) setup_palette_read(read_file_text(name), g_setup.palette);
}

// The colour roles in display order: palette number and name.
struct colour_role {
    // Index into g_setup.palette. It differs from the row in the window: row 0 shows entry 1, row
    // 1 entry 0.
    int number;
    const char* name;
};
// Drawing and clicking both index this table by row, so its order is the order on the screen. It
// must have exactly palette_roles entries; with fewer, the last rows would have a null name.
constexpr colour_role colour_roles[palette_roles] = {
    {1, "Normal Background"}, {0, "Normal Text"}, {3, "Shadowed Text"}, {48, "Superlight Text"},
    {4, "Disassembler"}, {41, "Shadowed Disassembler"}, {5, "Error Text"}, {8, "Normal Source Text"},
    {13, "Comment Source Text"}, {36, "Brackets Source Text"}, {37, "Keywords Source Text"},
    {38, "Keywords2 Source Text"}, {39, "Keywords3 Source Text"}, {11, "Normal Ascii Text"},
    {10, "Shadowed Ascii Text"}, {27, "Bar Background"}, {7, "Marked Background"}, {14, "Marked Normal Text"},
    {6, "Marked Error Text"}, {9, "Marked Source Text"}, {12, "Marked Ascii Text"},
    {30, "Selected Normal Background"}, {31, "Selected Normal Text"}, {28, "Selected Shadowed Text"},
    {26, "Selected Error Text"}, {23, "Selected Normal Source Text"}, {21, "Selected Shadowed Ascii Text"},
    {20, "Selected Normal Ascii Text"}, {25, "Selected Marked Error Text"}, {22, "Selected Marked Source Text"},
    {19, "Selected Marked Ascii Text"}, {2, "Scale Background"}, {16, "Shadowed Scale"},
    {18, "Bar Scale Background"}, {29, "Selected Scale Background"}, {24, "Error Message Background"},
    {15, "Error Message Text"}, {49, "Warning Message Background"}, {17, "Frozen Window"},
    {40, "Statusbar Highlight"}, {32, "Spotlight 1/4"}, {33, "Spotlight 2/4"}, {34, "Spotlight 3/4"},
    {35, "Spotlight 4/4"}, {42, "....."}, {43, ":::::"}, {44, "$$$$$"}, {45, "#####"}, {46, ">>>>>"},
    {47, "Block marker"},
};

// The columns of a role line: the palette number, the two buttons, the
// values and the name.
constexpr int colour_change_column = 11;
// Follows from the format in colour_draw: number and blank take columns 0 to 2, "default" 3 to 9,
// " change  " 11 to 19. Changing that format means changing both constants, or clicks hit the
// wrong button.
constexpr int colour_values_column = 20;

int colour_draw(window_record* w) {
    win_select_region(region_whole);
    out_attribute(attr_title);
    out_position(0, 0);
    const char header[] = "                             r     g     b   usage";
    out_text(header, int(sizeof header - 1));
    win_clear_to_eol(attr_title | ' ');
    // The header line above is drawn in the whole window; the rows go into the scrolling region,
    // so that the header stays when the list scrolls.
    win_select_region(region_scroll_all);
    for (int i = 0; i < palette_roles; ++i) {
        const colour_role& r = colour_roles[i];
        const int* e = g_setup.palette[r.number];
        char line[128];
        if (e[0] >= 0)
            std::snprintf(line, sizeof line, "%02d default  change  %5d%5d%5d  %s", r.number, e[0], e[1], e[2], r.name);
        else
            std::snprintf(line, sizeof line, "%02d default  change    --- default ---  %s", r.number, r.name);
        out_attribute(0);
        out_position(0, i);
        out_text(line, int(std::strlen(line)));
        win_clear_to_eol(' ');
    }
    w->content_height = palette_roles;
    w->content_width = 78;
    return 1;
}

// A double click on a role line: on " change  " the colour dialog for the
// entry (the command to complete when the screen side has none), anywhere
// else the entry back to its default.
int colour_event(window_record* w, int code) {
    if (code != 4) return 0;
    const int row = mouse().line + w->view.scroll_line;
    if (row < 0 || row >= palette_roles) return 1;
    const int number = colour_roles[row].number;
    const int column = mouse().column + w->view.scroll_col;
    const std::string command = "SETUP.COLOR " + std::to_string(number) + ". ";
    if (column >= colour_change_column && column < colour_values_column) {
        if (screen().version > 0)
            scr_colour_request(number, setup_palette_answer);
        else
            win_execute_command(command.c_str(), "", -1);
        return 1;
    }
    // Run without colour values, the command makes color_cmd store -1 for all three parts, which
    // is the default.
    cmd_execute(command.c_str());
    return 1;
}

void color_cmd(const cmd_call&) {
    int64_t n = 0;
    if (!optional_int(" <n>     ", n)) {
        args_end();
        if (!executing()) return;
        // The window shows what the configuration file holds now, so changes made to the file
        // since the last load appear.
        palette_load();
        window_record* w = win_open(0x8040B, 2, 1, 0, 1, 0);
        if (!w) return;
        w->on_draw = colour_draw;
        w->on_window_event = colour_event;
        colour_draw(w);
        win_output_done();
        return;
    }
    check_range(n, 0, palette_roles - 1);
    // With only a number on the line these stay at -1 and set the entry back to its default;
    // palette_apply then leaves its line out of the file.
    int64_t rgb[3] = {-1, -1, -1};
    const bool set = optional_int(" <r>     ", rgb[0]);
    if (set) {
        check_range(rgb[0], 0, 255);
        for (int i = 1; i < 3; ++i) {
            // Once red is given, green and blue are required; an entry with only some of its parts
            // set is not accepted.
            if (!optional_int(i == 1 ? " <g>     " : " <b>     ", rgb[i])) raise_cmd_error_at_element("##cbf_morearg");
            check_range(rgb[i], 0, 255);
        }
    }
    args_end();
    if (!executing()) return;
    // Must come before the assignment, since loading replaces the whole palette. Starting from the
    // file also keeps its other entries when it is rewritten.
    palette_load();
    for (int i = 0; i < 3; ++i) g_setup.palette[n][i] = int(rgb[i]);
    palette_apply();
}

// --- device name ---------------------------------------------------------------------------

void devname_cmd(const cmd_call& call) {
    std::string name;
    args_word_into(" <name>  ", name, (devname_max + 1) | arg_required, nullptr);
    if (name.empty()) raise_cmd_error_at_element("##cbf_morearg");
    if (name.size() > size_t(devname_max)) raise_cmd_error_at_element("##cbf_toolongspec");
    args_end();
    if (!executing()) return;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // A device named on the command line is renamed; without one it is the current device.
    device_record* d = call.device ? call.device : device_current();
    if (!d) return;
    // The device's record in the prefix table names the device's short name.
    command_record* rec = nullptr;
    for (int i = 0; i < device_registry_size; ++i)
        if (devreg().prefix_table[i].abbrev == d->short_name) rec = &devreg().prefix_table[i];
    // Leaves before any name is written, so the device and its command record cannot end up with
    // different names.
    if (!rec) return;
    char label[10];
    // Centres the name in nine characters, an odd blank going to the right: a name of 4 gets 2
    // blanks before and 3 behind, one of 7 gets 1 on each side.
    const int left = (9 - int(name.size())) / 2;
    std::memset(label, ' ', 9);
    std::memcpy(label + left, name.data(), name.size());
    label[9] = 0;
    std::snprintf(d->prompt, sizeof d->prompt, "%s::", name.c_str());
    std::snprintf(d->short_name, sizeof d->short_name, "%s", name.c_str());
    std::snprintf(d->name, sizeof d->name, "%s", name.c_str());
    std::snprintf(d->softkey_label, sizeof d->softkey_label, "%s", label);
    // The record is set to the device's own name fields, so both have to be renamed together.
    rec->abbrev = d->short_name;
    rec->full_name = d->name;
    rec->set_label(label);
    // The prefix record's names are the device's, renamed in place.
    cmd_tables_changed();
    // Tables and prompt follow last, because both are to be built from the new names.
    device_activate_tables(d);
    cmdline_show_prompt();
}

}  // namespace

// Handlers shared by several keywords tell them apart by the value set with param. A record for
// flag_cmd needs one of the flag_ values: an unknown one reads as 0 and is stored nowhere.
constexpr command_record setup_command_table[] = {
    cmd_header(),
    cmd_command({"RD", "REDRAW"}, redraw_cmd, ":setup.rd"),
    cmd_command({"RS", "RESIZE"}, resize_cmd, ":setup.rs").starts_locked(),
    cmd_command("SOFTKEY", softkey_cmd).no_softkey(),
    cmd_command("SOFTNAME", softname_cmd).no_softkey(),
    cmd_command({"SM", "SCRMODE"}, scrmode_cmd).no_softkey(),
    cmd_command({"BM", "BARMODE"}, barmode_cmd).no_softkey(),
    cmd_command("SOUND", sound_cmd, ":setup.sound"),
    cmd_command({"DRV", "DRIVER"}, driver_cmd, ":setup.drv"),
    cmd_command({"CC", "CCLEAR"}, nothing_cmd, ":setup.cc").starts_locked(),
    cmd_group({"EXT", "EXTENSION"}, ext_kinds, ":setup.ext").calls(ext_cmd),
    cmd_command({"BAK", "BAKFILE"}, flag_cmd, ":setup.bak").param(flag_backup),
    cmd_command({"MEM", "MEMORY"}, nothing_cmd, ":setup.mem").starts_locked(),
    cmd_command({"STAT", "STATISTIC"}, nothing_cmd, ":setup.stat").starts_locked(),
    cmd_command("ASCIITEXT", asciitext_cmd, ":setup.asciitext"),
    cmd_command("TIMEFORM", flag_cmd, ":setup.timeform").param(flag_timeform),
    cmd_command("HOLDDIR", flag_cmd, ":setup.holddir").param(flag_hold_dir),
    cmd_command({"TS", "TABSIZE"}, tabsize_cmd, ":setup.ts"),
    cmd_command("WARNSTOP", flag_cmd, ":setup.warnstop").param(flag_warnstop),
    cmd_command("TRACKMODE", flag_cmd).param(flag_track_mode).no_softkey(),
    cmd_command("URATE", urate_cmd, ":setup.urate"),
    cmd_command("RESTARTDO", script_name_cmd, ":setup.restartdo").param(0).starts_locked(),
    cmd_command("QUITDO", script_name_cmd, ":setup.quitdo").param(1),
    cmd_command("COLOR", color_cmd, ":setup.color"),
    cmd_command("PULLDOWN", flag_cmd).param(flag_pulldown).no_softkey(),
    cmd_include(os_radix_group),
    cmd_command("DEVNAME", devname_cmd, ":setup.devname"),
    cmd_command("ICONS", flag_cmd, ":setup.icons").param(flag_icons),
    cmd_end(),
};

constexpr command_record setup_group_table[] = {
    cmd_group("SETUP", setup_command_table, ":setup"),
    cmd_end(),
};

// Hands out the live settings, not a copy, so a change through the reference takes effect at once.
setup_state& setup() { return g_setup; }
// Assigns new values to the same object, so references from setup() stay valid. Settings kept in
// other modules, such as tab size, update rate and backup, are not reset here.
void setup_reset() { g_setup = setup_state{}; }

// Receives the answer to the colour request sent by colour_event. An index outside the palette is
// dropped.
void setup_palette_answer(int index, int red, int green, int blue) {
    if (index < 0 || index >= palette_roles) return;
    palette_load();
    // The mask keeps each part within 0 to 255, so an answer can never store the negative red that
    // means "default".
    g_setup.palette[index][0] = red & 0xFF;
    g_setup.palette[index][1] = green & 0xFF;
    g_setup.palette[index][2] = blue & 0xFF;
    palette_apply();
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "PALETTE n = r g b" (blanks and tabs after numbers, one blank after '=');
// false when the line is not such a line.
bool parse_palette_line(const std::string& l, int& n, int rgb[3]) {
    // The word must stand at the start of the line in capitals, with a blank behind it. A shorter
    // line just compares as different.
    if (l.compare(0, 8, "PALETTE ") != 0) return false;
    size_t p = 8;
    // Skips blanks on both sides of a number, so "PALETTE 5=1 2 3" is read as well. A sign is not
    // a digit and makes the whole line invalid, so negative values cannot come from the file.
    auto number = [&](int& out) {
        while (p < l.size() && is_blank(l[p])) ++p;
        if (p >= l.size() || l[p] < '0' || l[p] > '9') return false;
        // Digits are taken only while the value is below 100000, so it never exceeds 999999 and
        // fits an int however long the row of digits is.
        long v = 0;
        while (p < l.size() && l[p] >= '0' && l[p] <= '9' && v < 100000) v = v * 10 + (l[p++] - '0');
        out = int(v);
        while (p < l.size() && is_blank(l[p])) ++p;
        return true;
    };
    if (!number(n)) return false;
    if (p >= l.size() || l[p] != '=') return false;
    ++p;
    for (int i = 0; i < 3; ++i)
        if (!number(rgb[i])) return false;
    // Text behind the third number makes the line invalid. The range check on n is what allows
    // setup_palette_read to use it as an index unchecked.
    return p == l.size() && n >= 0 && n < palette_roles;
}

// Empty lines are kept, because one of them ends the SCREEN= section, but a newline at the very
// end adds none: "a\r\n\nb\n" gives "a", "" and "b". The carriage returns are dropped, so lines
// joined again by setup_palette_rewrite end in a plain newline.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        at = end + 1;
    }
    return lines;
}

// The SCREEN= section: its header line and the line behind its end.
bool find_section(const std::vector<std::string>& lines, size_t& begin, size_t& end) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "SCREEN=" && lines[i].compare(0, 7, "SCREEN=") != 0) continue;
        begin = i;
        // Ends at the first empty line, or at lines.size() when the section is the last thing in
        // the file. A line of blanks is not empty and does not end it.
        end = i + 1;
        while (end < lines.size() && !lines[end].empty()) ++end;
        return true;
    }
    return false;
}

}  // namespace

void setup_palette_read(const std::string& config_text, int (*palette)[3]) {
    // Everything starts at default, so a role without a line in the text, or a text without the
    // section, does not keep an older colour.
    for (int i = 0; i < palette_roles; ++i) palette[i][0] = palette[i][1] = palette[i][2] = -1;
    const std::vector<std::string> lines = split(config_text);
    size_t begin = 0, end = 0;
    if (!find_section(lines, begin, end)) return;
    for (size_t i = begin + 1; i < end; ++i) {
        int n = 0, rgb[3] = {};
        // Other driver settings in the section are passed over. If a role appears twice, the later
        // line wins.
        if (!parse_palette_line(lines[i], n, rgb)) continue;
        for (int k = 0; k < 3; ++k) palette[n][k] = rgb[k];
    }
}

std::string setup_palette_rewrite(const std::string& config_text, const int (*palette)[3]) {
    std::vector<std::string> lines = split(config_text);
    // The new lines in palette order. Entries at default get none, which is how a colour
    // disappears from the file.
    std::vector<std::string> set;
    for (int n = 0; n < palette_roles; ++n)
        if (palette[n][0] >= 0) set.push_back(palette_line(n, palette[n]));
    size_t begin = 0, end = 0;
    std::string out;
    if (find_section(lines, begin, end)) {
        std::vector<std::string> kept;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Drops the section's old palette lines by their first word alone, readable or not;
            // lines outside the section stay even if they look the same.
            if (i > begin && i < end && lines[i].compare(0, 8, "PALETTE ") == 0) continue;
            // Puts the new lines in front of the empty line that closes the section; behind it
            // they would no longer belong to SCREEN= and would not be read back.
            if (i == end) kept.insert(kept.end(), set.begin(), set.end());
            kept.push_back(lines[i]);
        }
        // A section that runs to the end of the file has no closing line, so the loop never
        // reaches index end and the lines are added here instead. Exactly one of the two
        // insertions happens.
        if (end >= lines.size()) kept.insert(kept.end(), set.begin(), set.end());
        for (const std::string& l : kept) out += l + "\n";
        return out;
    }
    out = config_text;
    // Two newlines give an empty line in front of the new section even when the last line of the
    // file has no newline of its own. The existing text is kept unchanged.
    out += "\n\nSCREEN=\n";
    for (const std::string& l : set) out += l + "\n";
    return out;
}

}  // namespace ksx
