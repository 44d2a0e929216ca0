/*
 * Carries out the script commands that move text between scripts, files and the user, and those
 * that pause a script, beep or set how the screen is updated. Handlers read their arguments first
 * and act only when executing, so a preview has no effect. WAIT and INKEY do not loop: they note
 * in g_script_io what they wait for, call script_repeat_statement and find that note when their
 * line runs again. ENTER halts the script instead, and script_input_done sets it going with the
 * text. OPEN fills the file slots of script_state(), which READ, WRITE and CLOSE then address by
 * number.
 */
#include "script/script_io.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_events.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/remote.h"
#include "core/services.h"
#include "core/timing.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"
#include "expr/par_expect.h"
#include "files/file_layer.h"
#include "screen/area.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/window.h"
#include "script/script_commands.h"
#include "script/script_engine.h"
#include "script/script_output.h"

namespace ksx {
namespace {

script_io_state g_script_io;

// Sizes both arrays of macro_names and is passed on as the limit when the names are read, so the
// two must stay equal.
constexpr int names_max = 19;
constexpr int read_max = 4198;          // bytes of one READ line
constexpr int peer_max = 80;
constexpr int64_t units_per_ms = time_units_per_second / 1000;
// The number types that WAIT and BEEP accept alike; for these the handlers take the result from
// value.i.
constexpr uint32_t whole_types = tm_binary | tm_hex | tm_integer;
// Sleep of a WAIT without condition at most; a conditional WAIT and INKEY
// look again sooner.
constexpr uint32_t wait_sleep_ms = 100;
constexpr uint32_t poll_sleep_ms = 10;

void write_cmd(const cmd_call&);
void read_cmd(const cmd_call&);
void append_cmd(const cmd_call&);
void enter_cmd(const cmd_call&);
void inkey_cmd(const cmd_call&);
void open_cmd(const cmd_call&);
void close_cmd(const cmd_call&);
void title_cmd(const cmd_call&);
void wait_cmd(const cmd_call&);
void beep_cmd(const cmd_call&);
void screen_mode_cmd(const cmd_call&);
void screen_display_cmd(const cmd_call&);

// OPEN options: open flags or-ed into FILE_TEXT | FILE_READ.
constexpr command_record open_options[] = {
    cmd_header(),
    cmd_value({"R", "READ"}, FILE_READ, ":open"),
    cmd_value({"W", "WRITE"}, FILE_WRITE, ":open"),
    cmd_value({"C", "CREATE"}, FILE_TRUNCATE | FILE_CREATE | FILE_WRITE, ":open"),
    cmd_value({"A", "APPEND"}, FILE_CREATE | FILE_WRITE, ":open"),
    cmd_end(),
};

// The param of an entry arrives as call.rec.value. For ON and ALways it is the value stored in
// screen_update_mode, for DISPLAY and WAIT the argument of main_pass_step, so the two handlers
// read the same field with different meanings.
constexpr command_record g_screen[] = {
    cmd_header(),
    cmd_command("DISPLAY", screen_display_cmd, ":screen.").param(1),
    cmd_command("WAIT", screen_display_cmd, ":screen.wait").param(2),
    cmd_command("OFF", screen_mode_cmd, ":screen.off"),
    cmd_command("ON", screen_mode_cmd, ":screen.on").param(1),
    cmd_command({"AL", "ALWAYS"}, screen_mode_cmd, ":screen.al").param(2),
    cmd_end(),
};

}  // namespace

constexpr command_record script_io_table[] = {
    cmd_command("PRINT", print_cmd, ":print"),
    cmd_command("WRITE", write_cmd, ":write"),
    cmd_command("READ", read_cmd, ":read"),
    cmd_command("APPEND", append_cmd, ":append"),
    cmd_command("ENTER", enter_cmd, ":enter"),
    cmd_command("INKEY", inkey_cmd, ":inkey"),
    cmd_command("OPEN", open_cmd, ":open"),
    cmd_command("CLOSE", close_cmd, ":close"),
    cmd_command("TITLE", title_cmd, ":title"),
    cmd_command("WAIT", wait_cmd, ":wait"),
    cmd_command("BEEP", beep_cmd, ":beep"),
    cmd_group("SCREEN", g_screen, ":screen"),
    cmd_end(),
};

namespace {

// Argument elements.
constexpr command_record cond_element[] = {
    cmd_header(),
    cmd_prompt("  <cond> ", ":wait"),
    cmd_end(),
};
constexpr command_record time_element[] = {
    cmd_header(),
    cmd_prompt(" <time>  ", ":wait"),
    cmd_end(),
};
constexpr command_record sound_element[] = {
    cmd_header(),
    cmd_prompt(" <sound> ", ":beep"),
    cmd_end(),
};

interp_state& S() { return interp(); }
// False while a line is only previewed. Handlers still have to consume their arguments then, but
// must not touch files, macros or the wait state.
bool executing() { return S().execute_mode != exec_preview; }

// The running script line that executes the command, null for a command
// that was typed or sent by a peer.
const script_line* script_line_running() { return script_executing_line(); }

// WAIT and INKEY share this one record, so starting either ends the other. The key is cleared too,
// or the next INKEY would be answered with an old one. The state of ENTER and of the intercom
// query is left alone.
void clear_wait() {
    g_script_io.wait = wait_none;
    g_script_io.wait_line = nullptr;
    g_script_io.deadline = 0;
    g_script_io.key = 0;
}

// Whether the wait word belongs to the statement now executing.
bool waiting_here(int kind) {
    // Kind and line must both match: a wait left behind by another line must not pass its deadline
    // or key to this one. Without a running script line the answer is false.
    const script_line* l = script_line_running();
    return g_script_io.wait == kind && l && g_script_io.wait_line == l;
}

// Gives the rest of a waiting statement's turn back to the host. Items
// queued meanwhile wait for the main loop, which does not take them while
// the script runs; the script's stepping serves remote requests and polls
// the screen side every 200 ms.
void idle_sleep(uint32_t ms) {
    if (ms > 0) sleep_ms(int(ms));
}

// Opens a file for a script command; a failure raises the file layer's key.
file_handle* open_file(const std::string& path, uint32_t flags) {
    file_handle* h = file_open(path.c_str(), flags | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    // A file opened for writing without truncation continues at its end. OPEN with /WRITE
    // therefore appends just as /APPEND does; the difference is that /APPEND also creates a
    // missing file, while /CREATE starts with an empty one.
    if ((flags & FILE_WRITE) && !(flags & FILE_TRUNCATE)) file_seek64(h, file_get_size64(h));
    return h;
}

// At most one "/option" of a table: its parameter, 0 when none is given.
uint32_t slash_option(const command_record* options) {
    interp_state& s = S();
    // A double slash is not an option. The last match is looked at only when an option was
    // written, so that a match made for something else does not count as one.
    const bool given = s.buffer[s.scan] == '/' && s.buffer[s.scan + 1] != '/';
    cmd_parse_option(options);
    return given && cmd_last_match() ? cmd_last_match()->value : 0;
}

// The macro names of a command that splits a text (READ, ENTER, INKEY).
struct macro_names {
    // Parallel arrays of which the first n entries count. read() must come before split(), as n is
    // 0 until then.
    std::string names[names_max];
    bool whole_line[names_max] = {};
    int n = 0;
    void read() { n = script_arg_macro_names(names, whole_line, names_max); }
    void split(const char* text) const { script_split_into_macros(names, whole_line, n, text); }
};

void write_cmd(const cmd_call&) {
    const int slot = script_file_number();
    script_output(slot);
}

void read_cmd(const cmd_call&) {
    const int slot = script_file_number();
    macro_names m;
    m.read();
    // The macro names are read in a preview as well, but the file stays untouched, so its read
    // position does not move.
    if (!executing()) {
        args_end();
        return;
    }
    file_handle* h = script_state().files[slot];
    if (!h || !file_is_open(h)) raise_message("#pra_filenopen");
    // One byte more than is read, for the closing NUL.
    char line[read_max + 1];
    const int r = file_read_line(h, line, read_max);
    if (r < 0) file_error_report(FILE_ABORT_ALL, file_get_name(h));
    // The end of the file gives an empty line.
    if (r <= 0) line[0] = 0;
    cmd_mark_flow();
    script_set_line(line);
    m.split(line);
}

void append_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_plain | fname_required);
    file_handle* h = nullptr;
    // In a preview h stays null, so typing the command does not create the file. When executing,
    // the file is already open when script_output takes over the rest of the line.
    if (executing())
        h = open_file(path, FILE_TEXT | FILE_READ | FILE_CREATE | FILE_WRITE | FILE_AUTOCLOSE);
    script_output(out_append, h);
}

void title_cmd(const cmd_call&) { script_output(out_title); }

void open_cmd(const cmd_call&) {
    const int slot = script_file_number();
    std::string path;
    args_file_name(path, file_kind_plain | fname_required);
    const uint32_t mode = slash_option(open_options);
    args_end();
    if (!executing()) return;
    script_engine_state& g = script_state();
    // The slot's old file is closed before the new one is opened. If the open fails it raises
    // before the assignment, so the old file is not kept in that case.
    script_file_close(slot);
    g.files[slot] = open_file(path, FILE_TEXT | FILE_READ | mode);
}

void close_cmd(const cmd_call&) {
    const int slot = script_file_number();
    args_end();
    if (executing()) script_file_close(slot);
}

void beep_cmd(const cmd_call&) {
    int64_t code = 0;
    if (parse_push(sound_element)) {
        if (par_expect(whole_types | tm_empty, sw_consume_end) != tm_empty) code = par_result().value.i;
        skip_blanks();
    }
    args_end();
    // Only the low 16 bits reach the host: 0x12345 sounds as 0x2345. A BEEP without an argument
    // passes 0.
    if (executing()) host_sound(int(code & 0xFFFF));
}

void screen_mode_cmd(const cmd_call& call) {
    args_end();
    if (executing()) script_state().screen_update_mode = int(call.rec.value);
}

void screen_display_cmd(const cmd_call& call) {
    args_end();
    if (executing()) main_pass_step(int(call.rec.value));
}

// WAIT's time: a Time in milliseconds, or an Integer in seconds; between
// 1 ms and 100,000,000 ms.
int64_t wait_ms(uint32_t type, const expr_result& r) {
    int64_t ms;
    if (type == tm_time) {
        // The division drops fractions of a millisecond, so a time below 1 ms becomes 0 and is
        // refused as too small below.
        ms = r.value.i / units_per_ms;
    } else {
        // Checked before the product, which could overflow either way.
        if (r.value.i < 1) raise_value_too_small();
        // The limit in seconds: with 100,000,000 ms, 100000 passes and gives exactly the maximum,
        // while 100001 is refused before it is multiplied.
        if (r.value.i > wait_ms_max / 1000) raise_value_too_large();
        ms = r.value.i * 1000;
    }
    if (ms < 1) raise_value_too_small();
    if (ms > wait_ms_max) raise_value_too_large();
    return ms;
}

// While it waits, the line is executed again and again, arguments included. That is how a
// condition is looked at anew. The time is evaluated anew too, but only the deadline set by the
// first execution counts, so a wait of 2 s does not start over with each pass.
void wait_cmd(const cmd_call&) {
    bool has_condition = false, condition = false;
    int64_t ms = -1;
    if (parse_push(cond_element)) {
        const uint32_t t = par_expect(tm_boolean | whole_types | tm_time | tm_empty, sw_consume_end);
        skip_blanks();
        if (t == tm_boolean) {
            has_condition = true;
            condition = par_result().value.i != 0;
            if (parse_push(time_element)) {
                const uint32_t t2 = par_expect(whole_types | tm_time | tm_empty, sw_consume_end);
                if (t2 != tm_empty) ms = wait_ms(t2, par_result());
                skip_blanks();
            }
        } else if (t != tm_empty) {
            ms = wait_ms(t, par_result());
        }
    }
    args_end();
    if (!executing()) return;
    const script_line* l = script_line_running();
    // Typed, or sent by a peer: nothing to wait for.
    if (!l) return;
    const uint32_t now = ticks_ms();
    if (waiting_here(wait_time)) {
        // Only the first execution of a waiting line counts as a command.
        cmd_mark_flow();
    } else {
        // First execution of this line: whatever another line was waiting for is given up. Without
        // a time, ms is still -1 and the deadline is set wait_forever_ms ahead.
        clear_wait();
        g_script_io.wait = wait_time;
        g_script_io.wait_line = l;
        g_script_io.deadline = now + (ms >= 0 ? uint32_t(ms) : wait_forever_ms);
    }
    // The signed difference stays right when the tick count wraps. Started at 0xFFFFFF00 with 1000
    // ms, the deadline is 0x2E8 and the difference is still 1000; once the deadline has passed it
    // is zero or negative.
    const int32_t rest = int32_t(g_script_io.deadline - now);
    // A condition that is already true ends the statement at its first execution, without any
    // sleep.
    if ((has_condition && condition) || rest <= 0) {
        clear_wait();
        return;
    }
    // Reached only when no time was given, with or without a condition. If the user has left,
    // nobody could end such a wait, so the script ends here.
    if (ms < 0) script_user_wait();
    // Sleeps for the step or the rest, whichever is shorter, so the deadline is not overslept by a
    // whole step. With 37 ms left a plain WAIT sleeps 37 ms, a conditional one 10 ms.
    idle_sleep(uint32_t(rest) < (has_condition ? poll_sleep_ms : wait_sleep_ms)
                   ? uint32_t(rest)
                   : (has_condition ? poll_sleep_ms : wait_sleep_ms));
    script_repeat_statement();
}

// Takes at least two executions: the first arms the wait, later ones look for the key that
// script_set_inkey_key has stored. The macros are assigned only in the execution that finds a key.
void inkey_cmd(const cmd_call&) {
    macro_names m;
    m.read();
    if (!executing()) {
        args_end();
        return;
    }
    const script_line* l = script_line_running();
    if (!l) {
        // Outside a running script there is no key to wait for.
        m.split("");
        return;
    }
    if (!waiting_here(wait_key)) {
        args_end();
        // Pending input is worked off before the wait is armed, and clear_wait then drops any
        // stored key. A key struck before INKEY therefore does not answer it.
        host_poll_until_idle();
        main_pass_step(0);
        scr_send_focus_main();
        clear_wait();
        g_script_io.wait = wait_key;
        g_script_io.wait_line = l;
        script_repeat_statement();
        return;
    }
    // The later executions are part of the wait.
    cmd_mark_flow();
    if (!g_script_io.key) {
        args_end();
        idle_sleep(poll_sleep_ms);
        script_repeat_statement();
        return;
    }
    char code[8];
    // Four upper-case hex digits, padded with zeros: code 0x41 gives "0041". A 16-bit code never
    // needs more, so the buffer is large enough.
    std::snprintf(code, sizeof code, "%04X", unsigned(g_script_io.key));
    clear_wait();
    m.split(code);
}

// Runs in two halves. The first asks the screen for an input field at the cursor of the selected
// area and halts the script; the second, entered when enter_ready is set, splits the finished text
// into the macros.
void enter_cmd(const cmd_call&) {
    macro_names m;
    m.read();
    if (g_script_io.enter_ready && executing()) {
        // Cleared before the text is used, so one input answers one ENTER only.
        g_script_io.enter_ready = false;
        cmd_mark_flow();
        script_set_line(g_script_io.text.c_str());
        m.split(g_script_io.text.c_str());
        return;
    }
    // The rest of the line is not read: the input starts.
    S().scan += int(std::strlen(S().buffer + S().scan));
    args_end();
    if (!executing()) return;
    const int area = areas().selected;
    window_record* w = area_window(area);
    if (!w) raise_message("#pra_noinparea");
    // The line pointer is set back before the halt, so that the script_run in script_input_done
    // executes this same ENTER again and reaches its second half.
    if (script_line_running() && script_repeat_statement()) script_halt();
    g_script_io.input_window = w;
    g_script_io.enter_input = true;
    g_script_io.input_done = false;
    const message_area& a = areas().areas[area];
    // Turns the area position into a position in the visible window. Cursor column 12 with 5
    // columns scrolled off and 2 fixed columns shown gives 12 - 5 + 2 = 9.
    const int column = a.cursor_col - w->view.scroll_col + w->view.fixed_cols_shown;
    const int line = a.cursor_row - w->view.scroll_line + w->view.fixed_lines_shown;
    auto byte = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    // Column, line and the room left in the area are each clamped to 0..255. In an area 80 wide
    // with the cursor at column 12, 68 columns remain for the input.
    scr_send_key_capture(w, byte(column), byte(line), byte(a.width - a.cursor_col));
}

}  // namespace

script_io_state& script_io() { return g_script_io; }

// Clears the state only. Unlike script_io_drop_pending it does not tell the screen to release a
// key capture.
void script_io_reset() {
    g_script_io.text.clear();
    g_script_io.wait = wait_none;
    g_script_io.deadline = 0;
    g_script_io.wait_line = nullptr;
    g_script_io.key = 0;
    g_script_io.input_window = nullptr;
    g_script_io.enter_input = false;
    g_script_io.input_done = false;
    g_script_io.enter_ready = false;
    g_script_io.intercom_wait = 0;
}

void script_intercom_idle_answer() { g_script_io.intercom_wait = 0; }

// Reads "#n" and returns a slot from 0 to script_file_slots - 1. It checks only the number, not
// whether a file is open there; that is left to the caller.
int script_file_number() {
    args_word(" <fileno>", arg_required | arg_keyword_max, nullptr);
    const std::string w = args_token();
    int slot = -1;
    // The hex form has exactly one digit, and that a decimal one: "#0x7" gives 7. It is tested
    // first because the decimal reading below would stop at the "x".
    if (w.size() == 4 && w[0] == '#' && w[1] == '0' && (w[2] == 'x' || w[2] == 'X') && w[3] >= '0' && w[3] <= '9') {
        slot = w[3] - '0';
    } else if (w.size() >= 2 && w[0] == '#') {
        // At most two digits and an optional point, with nothing behind them. "#12." gives 12;
        // "#20" is beyond the last slot; in "#123" the third digit is left over, so the word is
        // refused.
        size_t i = 1;
        int v = 0, digits = 0;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9' && digits < 2) v = v * 10 + (w[i++] - '0'), ++digits;
        if (i < w.size() && w[i] == '.') ++i;
        if (digits > 0 && i == w.size() && v < script_file_slots) slot = v;
    }
    if (slot < 0) {
        // In a preview the number is still being typed.
        if (!executing() && !w.empty()) return 0;
        raise_cmd_error_at_element("##cbf_serror");
    }
    return slot;
}

void script_set_inkey_key(uint16_t code) {
    // Keys count only while an INKEY waits. Code 0 is ignored because 0 in key means that none has
    // come yet. A second key before the line runs again replaces the first.
    if (g_script_io.wait == wait_key && code) g_script_io.key = code;
}

void script_input_done(window_record* w, const std::string& text) {
    // Only the window that was asked may answer. input_window is cleared below, so a repeated
    // answer for the same input is ignored.
    if (!w || w != g_script_io.input_window) return;
    g_script_io.text = text;
    const int area = area_of_window(w);
    if (area >= 0) area_put_text(area, text.data(), text.size(), area_attr_plain);
    scr_send_key_release(w);
    g_script_io.input_window = nullptr;
    g_script_io.input_done = true;
    // enter_input tells that ENTER started this input. Only then is the text marked ready for it
    // and a loaded script set running; otherwise just text and input_done are left behind.
    if (g_script_io.enter_input) {
        g_script_io.enter_input = false;
        g_script_io.enter_ready = true;
        if (script_loaded()) script_run();
    }
}

// Gives up a wait or input that is still open. The key capture is released first, while
// input_window still names its window. The last text and input_done keep their values.
void script_io_drop_pending() {
    clear_wait();
    g_script_io.enter_ready = false;
    if (g_script_io.input_window) {
        scr_send_key_release(g_script_io.input_window);
        g_script_io.input_window = nullptr;
    }
    g_script_io.enter_input = false;
}

void intercom_wait_cmd(const cmd_call&) {
    std::string peer;
    args_word_into(" <peer>  ", peer, arg_required | peer_max, nullptr);
    args_end();
    if (!executing()) return;
    intercom_sender to;
    if (!services().intercom.resolve(peer.c_str(), &to)) raise_message("#win_icnnf");
    if (!script_line_running()) return;
    cmd_mark_flow();
    // Raised before the query is sent, because script_intercom_idle_answer clears it; raised
    // afterwards, it could wipe out an answer that had already come.
    g_script_io.intercom_wait = 1;
    // Type 6 asks the peer whether it is idle; its type-7 answer clears the
    // flag.
    const uint8_t query = 6;
    services().intercom.send(to, &query, 1);
    // When the wait reports true the whole statement runs again, so the peer is looked up anew and
    // gets a fresh query.
    if (wait_while_flag(&g_script_io.intercom_wait, 100, 0)) script_repeat_statement();
}

}  // namespace ksx
