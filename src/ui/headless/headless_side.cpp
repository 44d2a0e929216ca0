#include "ui/headless/headless_side.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "base/bytes.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/remote.h"
#include "platform/posix_host.h"
#include "platform/posix_signals.h"
#include "proto/input_items.h"
#include "ui/common/child_window.h"
#include "ui/common/editor_window.h"
#include "ui/common/host_drivers.h"
#include "ui/common/input_events.h"
#include "ui/common/screen_driver.h"
#include "ui/common/ui_menus.h"
#include "ui/common/ui_requests.h"

namespace ksx {
namespace {

headless_side_state g_headless_side;

// The headless screen: the shared side's fixed metrics (screen_host_none).
constexpr int headless_cols = fixed_screen_columns;
constexpr int headless_lines = fixed_screen_lines;
constexpr int headless_cell_w = fixed_cell.width, headless_cell_h = fixed_cell.height;
// Softkeys the headless screen shows (as a main window 960 pixels wide with
// its buttons would).
constexpr int headless_softkeys = 12;

// Moves the oldest pending batch into a reply. A batch never exceeds the
// reply's capacity: the directives refuse larger ones.
void reply_items(driver_reply& reply) {
    if (g_headless_side.side.pending.empty()) return;
    const std::vector<uint16_t>& b = g_headless_side.side.pending.front();
    const size_t n = b.size() < reply.capacity / 2 ? b.size() : reply.capacity / 2;
    for (size_t i = 0; i < n; ++i) put_u16le(reply.data() + 2 * i, b[i]);
    reply.set_length(2 * n);
    g_headless_side.side.pending.erase(g_headless_side.side.pending.begin());
}


// Whether an @wait directive still lets time pass: no input is read
// until it has.
bool waiting_directive() {
    if (!g_headless_side.wait_active) return false;
    if (int32_t(host().ticks_ms() - g_headless_side.wait_until) >= 0) g_headless_side.wait_active = false;
    return g_headless_side.wait_active;
}

// The longest input line kept: what one command-line item carries. The
// rest of a longer line is read and dropped, so a line without an end
// costs no more memory than this; the core reports the kept text as a
// command line too long.
constexpr size_t input_line_keep = 2 * (item_batch_words_max - 4);

enum class line_read { line, end, incomplete };

// Whether the input can be read without blocking, waiting up to ms for it.
// Files always can; standard input is looked at (its buffer, then the
// descriptor), so that the main loop's timers, remote requests and signals
// are served while no line arrives.
bool input_ready(int ms) {
    std::istream& in = *g_headless_side.input;
    if (&in != &std::cin) return true;
    if (in.rdbuf()->in_avail() > 0) return true;
    return posix_wait_readable(0, ms) > 0;
}

// std::getline that keeps at most input_line_keep characters and never
// blocks in the middle of a line: what it has read of a line that is not
// complete yet stays for the next call.
line_read read_line_bounded(std::istream& in, std::string& line) {
    std::string& part = g_headless_side.partial_line;
    std::streambuf* sb = in.rdbuf();
    if (!in.good() || !sb) return line_read::end;
    for (;;) {
        if (!input_ready(0)) return line_read::incomplete;
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            if (!g_headless_side.partial_started) return line_read::end;
        }
        const bool ends = c == '\n' || c == std::char_traits<char>::eof();
        if (ends) {
            line.swap(part);
            part.clear();
            g_headless_side.partial_started = false;
            return line_read::line;
        }
        g_headless_side.partial_started = true;
        if (part.size() < input_line_keep) part.push_back(char(c));
    }
}

// Lines of message area 0 are written out when the core waits or polls.
void flush_output() {
    if (g_headless_side.out) g_headless_side.out->flush();
}

// Asks the system to quit, once.
void queue_quit_request() {
    if (g_headless_side.quit_sent) return;
    g_headless_side.quit_sent = true;
    g_headless_side.side.pending.push_back({item_quit_request});
}

// Turns the signals that came meanwhile into input items: a user break
// stops the running command or script; an end stops it too and asks the
// system to quit (open files and logs are closed on the way out) without
// reading more input.
void take_signals() {
    for (host_signal sig; (sig = posix_signal_take()) != host_signal::none;) {
        g_headless_side.side.pending.insert(g_headless_side.side.pending.begin(), {item_user_break});
        if (sig != host_signal::end) continue;
        g_headless_side.input_ended = true;
        queue_quit_request();
    }
}

// The core hears once that the user has gone: the input has ended.
void tell_user_gone() {
    if (g_headless_side.user_gone_told) return;
    g_headless_side.user_gone_told = true;
    g_headless_side.side.pending.push_back({item_user_gone});
}

// The end of the input is noticed while a command or script runs too (the
// core only asks for lines when it waits): an end right at the reading
// point means that nobody is left. While a script waits for something only
// the user can end (the core says so on every pass of that wait), the
// lines there are read ahead and kept, in order, for later: an end behind
// them means that nobody is left to end that wait either, as at the end of
// the input itself, so the script ends and the lines run. At any other
// time the lines stay unread: they may still answer a question of the
// running command (QUIT asking about an edited file).
constexpr size_t ahead_lines_max = 100000;

void notice_input_end() {
    if (!g_headless_side.input || g_headless_side.user_gone_told || g_headless_side.ahead_ended) return;
    const bool user_wait = std::exchange(queue().user_wait, false);
    if (!input_ready(0)) return;
    std::streambuf* sb = g_headless_side.input->rdbuf();
    if (!sb || sb->sgetc() == std::char_traits<char>::eof()) {
        tell_user_gone();
        return;
    }
    if (!user_wait) return;
    while (g_headless_side.ahead.size() < ahead_lines_max && input_ready(0)) {
        std::string line;
        const line_read r = read_line_bounded(*g_headless_side.input, line);
        if (r == line_read::incomplete) return;
        if (r == line_read::end) {
            g_headless_side.ahead_ended = true;
            tell_user_gone();
            return;
        }
        g_headless_side.ahead.push_back(std::move(line));
    }
}

// Whether a line (or the end) can be taken without blocking, waiting up to
// ms for the input.
bool line_ready(int ms) {
    return !g_headless_side.ahead.empty() || g_headless_side.ahead_ended || input_ready(ms);
}

// The next line: one read ahead first, then the input.
line_read next_line(std::string& line) {
    if (!g_headless_side.ahead.empty()) {
        line = std::move(g_headless_side.ahead.front());
        g_headless_side.ahead.pop_front();
        return line_read::line;
    }
    if (g_headless_side.ahead_ended) return line_read::end;
    return read_line_bounded(*g_headless_side.input, line);
}

// Reads input lines up to the next plain one; directives run on the way.
// False at the end of the input, or when a directive queued items (they
// go out first), an @wait lets time pass or no whole line is there yet.
bool read_plain_line(std::string& line) {
    while (g_headless_side.input && !g_headless_side.input_ended && !waiting_directive()) {
        const line_read r = next_line(line);
        if (r == line_read::incomplete) return false;
        if (r == line_read::end) {
            g_headless_side.input_ended = true;
            tell_user_gone();
            break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '@') {
            if (!headless_directive(line)) *g_headless_side.err << "kestrel-headless: unknown directive " << line << "\n";
            if (!g_headless_side.side.pending.empty()) return false;
            continue;
        }
        g_headless_side.side.model.menus.popup_pending = false;
        return true;
    }
    return false;
}

// The window whose edit field the core opened (a script's ENTER), or -1.
int open_edit_field() {
    for (int i = 0; i < proto::model_window_slots; ++i)
        if (g_headless_side.side.model.windows[i].open && g_headless_side.side.model.windows[i].edit_field.show) return i;
    return -1;
}

// A question of the core takes the line as its answer: an open dialog, the
// edit field of ENTER, or the key INKEY waits for (the line's first
// character, Enter for an empty line). False when nothing is asked.
bool answer_question(const std::string& line) {
    if (g_headless_side.side.model.dialog_pending) {
        headless_answer_dialog(line);
        return true;
    }
    if (const int w = open_edit_field(); w >= 0) {
        std::vector<uint16_t> b;
        proto::item_with_text(b, proto::in_field_text, {uint16_t(w), 0}, 2, line.substr(0, 255));
        g_headless_side.side.pending.push_back(std::move(b));
        g_headless_side.side.model.windows[w].edit_field.show = 0;
        return true;
    }
    if (g_headless_side.side.model.key_capture) {
        const uint16_t key = line.empty() ? 13 : static_cast<unsigned char>(line[0]);
        g_headless_side.side.pending.push_back({proto::in_key_capture, key});
        g_headless_side.side.model.key_capture = false;
        return true;
    }
    return false;
}

// At the end of the input every question is cancelled: a dialog gets an
// empty answer, a wait for a key a user break; an edit field stays open
// (the quit that follows ends its script).
bool cancel_question() {
    if (g_headless_side.side.model.dialog_pending) {
        headless_answer_dialog("");
        return true;
    }
    if (g_headless_side.side.model.key_capture) {
        g_headless_side.side.model.key_capture = false;
        g_headless_side.side.pending.push_back({item_user_break});
        return true;
    }
    return false;
}

// The headless view's messages are its input lines. While the core waits
// (dispatch state 1) a step reads the next input line, or lets the time of
// an @wait pass (at most ms); at the end of the input the main window is
// closed, which ends the system once no script runs.
void read_step(int ms) {
    // The core waits for a line: no script wait is running.
    queue().user_wait = false;
    // Time passes as the main loop asks (its timers, ON TIME, remote
    // requests run between the waits) while an @wait lasts or no input
    // line has come.
    if (waiting_directive()) {
        const int32_t left = int32_t(g_headless_side.wait_until - host().ticks_ms());
        host().sleep_ms(std::max(1, std::min<int>(left, std::max(ms, 1))));
        return;
    }
    if (g_headless_side.input && !g_headless_side.input_ended && !line_ready(ms)) {
        take_signals();
        return;
    }
    std::string line;
    if (read_plain_line(line)) {
        if (!answer_question(line)) headless_type_line(line);
        return;
    }
    if (!g_headless_side.side.pending.empty()) return;
    if (g_headless_side.input_ended && cancel_question()) return;
    if (g_headless_side.input_ended) queue_quit_request();
}

// Pumping while the core runs: while a script waits for a key, or a
// running command waits for the answer to its question, the next input
// line gives it (a GUI would have the key press or the click pending).
void key_step() {
    const bool asked = g_headless_side.side.model.dialog_pending && queue().answer_on_arrival;
    if (!g_headless_side.side.model.key_capture && !asked) return;
    if (g_headless_side.input && !g_headless_side.input_ended && !line_ready(0)) return;
    std::string line;
    if (read_plain_line(line)) {
        answer_question(line);
    } else if (g_headless_side.input_ended) {
        cancel_question();
    }
}

// One message of the headless view: input queued for the core counts as
// one; nothing more is read while queued input waits for the core.
gui_message headless_step(gui_side& s, int ms) {
    const gui_message quit = pump_posted_quit(s);
    if (quit.kind != gui_message_kind::none) return quit;
    if (!s.pending.empty()) return {};
    if (s.gui.dispatch_state == dispatch_core_waits) read_step(ms);
    else key_step();
    return s.pending.empty() ? gui_message{} : gui_message{gui_message_kind::other, 0};
}

gui_message headless_wait_one(gui_side& s) { return headless_step(s, s.gui.timer_interval); }
gui_message headless_take_one(gui_side& s) { return headless_step(s, 0); }

// The core's wait: the shared wait of the screen side over the headless
// pump record.
int headless_wait(int ms) {
    flush_output();
    take_signals();
    gui_side& s = g_headless_side.side;
    gui_core_wait(s, s.pending.empty() ? ms : 0);
    return 1;
}

int headless_pump() {
    flush_output();
    take_signals();
    notice_input_end();
    gui_pump_messages(g_headless_side.side);
    return 1;
}

// Input the core has not taken: items queued for it, or (no @wait lasting)
// an input line or the end of the input that can be read without waiting.
bool headless_input_waiting() {
    if (!g_headless_side.side.pending.empty()) return true;
    if (!g_headless_side.input || g_headless_side.input_ended || waiting_directive()) return false;
    return line_ready(0);
}

void headless_area_line(const char* text, const char* key, int mark_begin, int) {
    std::ostream& o = *g_headless_side.out;
    if (g_headless_side.options.keys && key) {
        o << key;
        if (mark_begin >= 0) o << " @" << mark_begin;
        o << "\n";
    } else if (std::streambuf* b = o.rdbuf(); b && o.good()) {
        // Straight into the buffer: this runs for every PRINT of a script.
        b->sputn(text, std::streamsize(std::strlen(text)));
        b->sputc('\n');
    } else {
        o << text << "\n";
    }
    // Flushed when the core waits for input or polls the screen side (and
    // at the end), not per line: a script printing fast pays one write per
    // poll instead of one per line.
}

void headless_box(const char* text) { *g_headless_side.err << text << "\n"; }

void headless_remote_reply(int slot, uint16_t code, const uint8_t* data, size_t length) {
    *g_headless_side.out << headless_remote_reply_line(slot, code, data, length) << "\n";
    g_headless_side.out->flush();
}

}  // namespace

const char* const headless_usage =
    "usage: kestrel-headless [--keys] [--trace FILE] [--input FILE] [-c config.ksx] [startup.cmm [args...]]\n"
    "\n"
    "Runs KESTREL without a window system. Every line of message area 0 goes\n"
    "to standard output. Input lines (standard input, or FILE) are typed into\n"
    "the command line and executed; the program ends at the end of the input\n"
    "once no script is running, or at QUIT.\n"
    "\n"
    "  --keys     show message keys instead of their texts. A command-line\n"
    "             error shows its key and the failing position as KEY @N: N is\n"
    "             the column on the command line, 0 being the first character\n"
    "             of the device prompt (B::NOSUCH.cmd gives ##cbf_invcomm @3).\n"
    "             Lines run by program (scripts, remote requests) have no\n"
    "             position.\n"
    "  --trace F  write every screen packet to F: one line per packet, '>'\n"
    "             and the bytes behind the operation byte in hex; '#' lines\n"
    "             are comments (each @dump is marked)\n"
    "  --input F  read the input lines from F\n"
    "\n"
    "Input is awaited with the main loop's time-outs: timers, ON TIME\n"
    "handlers and remote requests run while no line arrives. A line longer\n"
    "than the command line takes is cut (the core reports it as too long).\n"
    "SIGINT (Ctrl-C) is a user break: it stops the running command or\n"
    "script, and input goes on. SIGTERM, SIGHUP and SIGQUIT stop it too and\n"
    "end the program in order: files and logs are flushed and closed. Both\n"
    "are taken while standard output is blocked too (a full pipe): a user\n"
    "break keeps the output for later, an end drops what cannot go out.\n"
    "At the end of the input nobody is left to stop a script, so what only\n"
    "the user can end ends as at a user break: a WAIT without a time, a\n"
    "RePeaT without a count, a script starting itself again with DO or RUN,\n"
    "an ON ERROR GOTO that fails on the same line again, a wait for a key.\n"
    "The end counts once it has been read, even while lines that wait for\n"
    "the running script stand before it (those lines run afterwards). A\n"
    "script that loops by its own logic (GOTO, WHILE) keeps running until it\n"
    "ends, or until SIGINT or SIGTERM stops it: whether such a loop ends\n"
    "cannot be told, so a batch run ends once its scripts have ended.\n"
    "\n"
    "A plain line is the whole command line: it replaces the edit text and\n"
    "runs (Enter). While a dialog of the core is open (a file name with a\n"
    "wildcard opens \"Browse Files\"), the next plain line is its answer: the\n"
    "chosen name, or an empty line to cancel; at the end of the input an open\n"
    "dialog is cancelled. A question box takes yes or no (anything else is\n"
    "Cancel), a colour dialog \"RED GREEN BLUE\" (0-255 each; anything else\n"
    "cancels it), a print dialog any text (accepted) or an empty line. @dump\n"
    "shows an open dialog as \"dialog: MODE\" and its four texts; --trace\n"
    "marks each answer with '# dialog answered'.\n"
    "\n"
    "A script's ENTER opens an input field in a message-area window: the next\n"
    "plain line is the text typed into it (at the end of the input it stays\n"
    "unanswered and the program ends). A script's INKEY waits for a key: the\n"
    "first character of the next plain line is the key (an empty line is\n"
    "Enter, 13); at the end of the input the wait gets a user break.\n"
    "\n"
    "Directives (input lines starting with '@'):\n"
    "  @dump      print the screen model: message line, status fields,\n"
    "             softkeys (labels without padding) and the command line\n"
    "             (\"prompt\" \"edit text\" caret N, N counted in the edit\n"
    "             text) when set, the window pages (the current one in\n"
    "             brackets) and an open dialog, and every open window with\n"
    "             its title, size and visible lines ('#' a graphic cell),\n"
    "             its panel controls (\"control N CODE text\" and [state ..])\n"
    "             and the bytes of its graphic cells (\"graphic X,Y HEX\")\n"
    "  @dump menus\n"
    "             print the menu bar, a pending local menu, the accelerators,\n"
    "             the tool bar and the bars' visibility\n"
    "  @dump status\n"
    "             print the status fields with the colour code of each\n"
    "             (\"status: TEXT [CODE] | ...\", 0 the plain colour)\n"
    "  @dump geometry\n"
    "             print each open window's place and size in cells as it\n"
    "             was created (\"window N at COLUMN,LINE size COLUMNSxLINES\")\n"
    "  @menu PATH choose a menu entry by its labels (File/Exit, '&' optional),\n"
    "             from a pending local menu first; any other line cancels\n"
    "             a pending local menu\n"
    "  @type TEXT type TEXT at the caret of the command line (no Enter); the\n"
    "             core parses the line up to the caret and offers softkeys\n"
    "  @key NAME  press a key of the command line: Enter, Up, Down (history),\n"
    "             Esc (empties the line), Tab, ShiftTab (completion), Left,\n"
    "             Right, Home, End, Backspace, Delete, or F1-F50 (softkey 1-50)\n"
    "  @complete [back]\n"
    "             the completion key (Tab; with back: ShiftTab)\n"
    "  @remote CLASS ARG ID [TEXT]\n"
    "             a remote-peer request of class CLASS (hex, 70-7F) with its\n"
    "             argument byte ARG and identifier ID (decimal). TEXT is the\n"
    "             command text of classes 72 and 75. For 7E and 7F (InterCom)\n"
    "             ARG is the message type and TEXT its text; for 77 ARG is the\n"
    "             peer slot. Replies print as\n"
    "               remote reply [slot S ]id ID status SS[ data HH ...]\n"
    "             (status in hex: 00 done, 02 not handled, 03 no handler,\n"
    "             FE still working, FF failed).\n"
    "  @wait DURATION\n"
    "             let time pass before the next input line is read (1s,\n"
    "             0.5s, 100ms): timers and ON TIME handlers run meanwhile\n"
    "  @wkey N KEY\n"
    "             press a key in window N as its data area takes it: Home,\n"
    "             End, PgUp, PgDn, Left, Right, Up, Down, Esc, Del, Enter, or\n"
    "             one character, each optionally after Ctrl+ (characters\n"
    "             without the window's own key flag go to the command line)\n"
    "  @wsize N COLUMNS LINES\n"
    "             the user sizes window N to COLUMNS x LINES cells\n"
    "  @click N COLUMN LINE, @rclick N COLUMN LINE, @dclick N COLUMN LINE\n"
    "             a left click, a right click (its local menu follows; choose\n"
    "             an entry with @menu LABEL) or a double click on the cell at\n"
    "             COLUMN and LINE (from 0, as the window shows them) of\n"
    "             window N, which becomes the active window first\n"
    "  @sysmenu N LABEL\n"
    "             choose the entry LABEL of window N's system menu ('&'\n"
    "             optional: Small Font, Store Command, ...)\n"
    "  @drag N COLUMN LINE COLUMN2 LINE2\n"
    "             the left button pressed on one cell of window N, the mouse\n"
    "             moved with the button held, a cell at a time, to the other\n"
    "             cell, and released there; a drag the window starts\n"
    "             prints \"drag \"TEXT\"\" with the text it carries\n"
    "  @edit N TEXT\n"
    "             type into the top editor window: line N (from 1) becomes\n"
    "             TEXT (lines up to N are added when the text is shorter);\n"
    "             @dump shows an editor's caret, status line and text\n"
    "  @editreturn\n"
    "             press Return on the caret's line of the top editor window\n"
    "             (after @edit: the line typed)\n"
    "  @softkey LABEL\n"
    "             press the button LABEL of the top editor window's softkey\n"
    "             line\n"
    "  @control N ELEMENT [=TEXT]\n"
    "             operate panel control ELEMENT (from 0, as @dump numbers\n"
    "             them) of window N: without a text it is pressed (a button,\n"
    "             a check box, a list's double click), with =TEXT it reports\n"
    "             TEXT as its new text (an edit field, a list's choice)\n"
    "  @item WORD ... [| WORD ...]\n"
    "             raw input items: 16-bit words in hex, WORD*N repeats a word\n"
    "             N times, '|' starts another batch. Each batch is the reply\n"
    "             to one screen packet.\n";

headless_side_state& headless() { return g_headless_side; }

void headless_reset() {
    g_headless_side = headless_side_state{};
    g_headless_side.side.host = headless_host();
    g_headless_side.side.pump = headless_pump_record();
    g_headless_side.side.view = &g_headless_side;
    gui_side_reset(g_headless_side.side);
    g_headless_side.input = &std::cin;
    g_headless_side.out = &std::cout;
    g_headless_side.err = &std::cerr;
}

namespace {

// Sends the command line as the screen side's edit control holds it, with
// a sub-code (0x6202). A line too long for one reply is cut.
void send_command_line(uint16_t sub) {
    proto::msg_command_line& cl = g_headless_side.side.model.command_line;
    if (cl.text.size() > input_line_keep) cl.text.resize(input_line_keep);
    if (cl.caret > cl.text.size()) cl.caret = uint16_t(cl.text.size());
    std::vector<uint16_t> b;
    proto::item_command_text(b, cl.text, cl.caret, sub);
    g_headless_side.side.pending.push_back(std::move(b));
    if (sub == 1) {
        // The edit control empties itself on Enter.
        cl.text.clear();
        cl.caret = 0;
    }
}

}  // namespace

void headless_type_line(const std::string& text) {
    proto::msg_command_line& cl = g_headless_side.side.model.command_line;
    cl.text = text;
    cl.caret = uint16_t(text.size() > 0xFFF ? 0xFFF : text.size());
    send_command_line(1);
}

void headless_type_text(const std::string& text) {
    proto::msg_command_line& cl = g_headless_side.side.model.command_line;
    const size_t at = cl.caret > cl.text.size() ? cl.text.size() : cl.caret;
    cl.text.insert(at, text);
    cl.caret = uint16_t(at + text.size());
    send_command_line(0);
}

bool headless_key(const std::string& name) {
    proto::msg_command_line& cl = g_headless_side.side.model.command_line;
    size_t caret = cl.caret > cl.text.size() ? cl.text.size() : cl.caret;
    auto moved = [&](size_t c) {
        // Only a caret that moves is reported, as an edit control does.
        if (c == caret) return;
        cl.caret = uint16_t(c);
        send_command_line(0);
    };
    if (name == "Enter") {
        send_command_line(1);
    } else if (name == "Up") {
        send_command_line(2);
    } else if (name == "Down") {
        send_command_line(3);
    } else if (name == "Esc") {
        cl.text.clear();
        cl.caret = 0;
        send_command_line(4);
    } else if (name == "Tab") {
        send_command_line(7);
    } else if (name == "ShiftTab") {
        send_command_line(8);
    } else if (name == "Left") {
        moved(caret > 0 ? caret - 1 : 0);
    } else if (name == "Right") {
        moved(caret < cl.text.size() ? caret + 1 : caret);
    } else if (name == "Home") {
        moved(0);
    } else if (name == "End") {
        moved(cl.text.size());
    } else if (name == "Backspace") {
        if (caret == 0) return true;
        cl.text.erase(caret - 1, 1);
        cl.caret = uint16_t(caret - 1);
        send_command_line(0);
    } else if (name == "Delete") {
        if (caret >= cl.text.size()) return true;
        cl.text.erase(caret, 1);
        send_command_line(0);
    } else if (name.size() >= 2 && name[0] == 'F') {
        long n = 0;
        if (!input_parse_number(name.substr(1), 10, n) || n < 1 || n > 50) return false;
        send_command_line(uint16_t(256 + n - 1));
    } else {
        return false;
    }
    return true;
}

namespace {

std::string lower_word(std::string t) {
    for (char& c : t) c = char(std::tolower(uint8_t(c)));
    return t;
}

bool scripted_path(gui_side&, std::string& path) {
    path = g_headless_side.answer_line;
    return !path.empty();
}

// The dialogs of the pending-request runner in a scripted run: the input
// line that answers the request decides (ui/common/ui_requests.h builds the
// answer's bytes). An empty line cancels a file, folder or print dialog;
// "yes"/"no" press those buttons of a box, anything else cancels it; a
// colour is "RED GREEN BLUE", anything else cancels it.
request_dialogs scripted_dialogs() {
    request_dialogs d{};
    d.file = [](gui_side& s, const file_request&, bool, std::string& path) { return scripted_path(s, path); };
    d.folder = [](gui_side& s, const file_request&, std::string& path) { return scripted_path(s, path); };
    d.box = [](gui_side&, uint8_t, const std::string&, const std::string&) {
        const std::string w = lower_word(g_headless_side.answer_line);
        if (w == "yes" || w == "y") return uint8_t(answer_yes);
        if (w == "no" || w == "n") return uint8_t(answer_no);
        return uint8_t(answer_cancel);
    };
    d.colour = [](gui_side&, int, bool, uint32_t, uint32_t& out) {
        unsigned r = 0, g = 0, b = 0;
        char rest = 0;
        if (std::sscanf(g_headless_side.answer_line.c_str(), "%u %u %u %c", &r, &g, &b, &rest) != 3 || r > 255 || g > 255 || b > 255)
            return false;
        out = rgb(int(r), int(g), int(b));
        return true;
    };
    // Any answer accepts the print dialog (page metrics 0).
    d.print = [](gui_side&, uint8_t metrics[8]) {
        std::memset(metrics, 0, 8);
        return !g_headless_side.answer_line.empty();
    };
    // No window, focus or idle timer here; editors send their text with
    // their close message.
    d.report_size = [](gui_side&) {};
    d.redraw_all = [](gui_side&) {};
    d.focus_command_line = [](gui_side&) {};
    d.editor_text = [](gui_side&, int) {};
    d.idle_timer_stop = [](gui_side&) {};
    return d;
}

}  // namespace

void headless_answer_dialog(const std::string& text) {
    gui_side& s = g_headless_side.side;
    g_headless_side.answer_line = text;
    // The runner posts its answer: the core waits for it.
    const int state = s.gui.dispatch_state;
    s.gui.dispatch_state = dispatch_core_waits;
    request_deferred none;
    gui_run_pending_request(s, none, scripted_dialogs());
    s.gui.dispatch_state = state;
    g_headless_side.answer_line.clear();
    if (g_headless_side.trace) *g_headless_side.trace << "# dialog answered\n";
}

std::vector<uint16_t> headless_remote_item(const std::string& args, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return std::vector<uint16_t>{};
    };
    // CLASS ARG ID, then the text behind one blank.
    std::string fields[3];
    size_t pos = 0;
    for (std::string& f : fields) {
        while (pos < args.size() && args[pos] == ' ') ++pos;
        const size_t e = args.find(' ', pos);
        f = args.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? args.size() : e + 1;
    }
    const std::string text = pos < args.size() ? args.substr(pos) : std::string();
    long cls = 0, arg = 0, id = 0;
    if (!input_parse_number(fields[0], 16, cls) || cls < rq_first || cls > rq_intercom) return fail("CLASS must be 70-7F (hex)");
    if (!input_parse_number(fields[1], 10, arg) || arg < 0 || arg > 255) return fail("ARG must be 0-255");
    if (!input_parse_number(fields[2], 10, id) || id < 0 || id > 255) return fail("ID must be 0-255");
    if (cls == rq_slot) return {remote_item(rq_slot, uint8_t(arg))};
    std::vector<uint8_t> p;
    if (cls == rq_intercom_slot || cls == rq_intercom) {
        // The sender: 127.0.0.1, port 0, and for 7E the slot.
        const uint8_t sender[8] = {127, 0, 0, 1, 0, 0, uint8_t(id), 0};
        p.assign(sender, sender + (cls == rq_intercom_slot ? 8 : 6));
        p.push_back(uint8_t(arg));
    } else {
        p = {uint8_t(arg), uint8_t(id)};
        if (cls == rq_command_ctx) p.resize(10, 0);  // screen context and reserved bytes
    }
    if (!text.empty() || cls == rq_command || cls == rq_command_ctx || cls >= rq_intercom_slot) {
        p.insert(p.end(), text.begin(), text.end());
        p.push_back(0);
    }
    if (p.size() > 255) return fail("the request is longer than 255 bytes");
    std::vector<uint16_t> item{remote_item(uint8_t(cls), uint8_t(p.size()))};
    for (size_t i = 0; i < p.size(); i += 2)
        item.push_back(uint16_t(p[i] | ((i + 1 < p.size() ? p[i + 1] : 0) << 8)));
    return item;
}

std::vector<std::vector<uint16_t>> headless_item_batches(const std::string& args, std::string* error) {
    return input_item_batches(args, error);
}

std::string headless_remote_reply_line(int slot, uint16_t code, const uint8_t* data, size_t length) {
    char head[64];
    if (slot >= 0)
        std::snprintf(head, sizeof head, "remote reply slot %d id %u status %02X", slot, unsigned(code >> 8),
                      unsigned(code & 0xFF));
    else
        std::snprintf(head, sizeof head, "remote reply id %u status %02X", unsigned(code >> 8), unsigned(code & 0xFF));
    std::string line = head;
    if (length > 0) {
        line += " data";
        for (size_t i = 0; i < length; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, " %02X", unsigned(data[i]));
            line += b;
        }
    }
    return line;
}

int headless_duration_ms(const std::string& text) {
    size_t unit = text.size();
    while (unit > 0 && std::isalpha(static_cast<unsigned char>(text[unit - 1]))) --unit;
    const std::string number = text.substr(0, unit), suffix = text.substr(unit);
    if (number.empty() || (suffix != "s" && suffix != "ms" && !suffix.empty())) return -1;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (!end || *end || !(v >= 0)) return -1;
    const double ms = suffix == "ms" ? v : v * 1000.0;
    return ms > 86400000.0 ? -1 : int(ms + 0.5);
}

namespace {

// @wkey and @wsize: what a desktop window's data area sends for a key,
// and a user's sizing (the same rules as kestrel's windows).
bool headless_window_directive(const std::string& name, const std::string& args, std::string* error) {
    std::istringstream in(args);
    int window = -1;
    in >> window;
    gui_side& s = g_headless_side.side;
    if (!in || window < 0 || window >= proto::model_window_slots || !s.model.windows[window].open) {
        *error = "no open window " + args.substr(0, args.find(' '));
        return false;
    }
    if (name == "@wsize") {
        int columns = -1, lines = -1;
        in >> columns >> lines;
        if (!in || columns < 1 || lines < 1 || columns > 255 || lines > 255) {
            *error = "the size is COLUMNS LINES (1-255)";
            return false;
        }
        const int state = s.gui.dispatch_state;
        s.gui.dispatch_state = dispatch_core_waits;
        event_window_size(s, window, columns, lines);
        s.gui.dispatch_state = state;
        return true;
    }
    std::string key;
    in >> key;
    child_key k;
    bool ctrl = false;
    uint16_t ch = 0;
    if (!child_key_named(key, k, ctrl, ch)) {
        *error = "unknown key " + key;
        return false;
    }
    const int state = s.gui.dispatch_state;
    s.gui.dispatch_state = dispatch_core_waits;
    const key_action a = child_key_send(s, window, k, ctrl, false, ch);
    s.gui.dispatch_state = state;
    if (a.effect == key_effect::type_command && a.code >= 32) headless_type_text(std::string(1, char(a.code)));
    if (a.effect == key_effect::type_command && a.code == 13) headless_key("Enter");
    return true;
}

// @click, @rclick and @dclick N COLUMN LINE: what the mouse sends over a
// window's cell (window input items, pixel positions at the cell's
// middle). The window is made the active one first, as a click does.
// @drag N COLUMN LINE COLUMN2 LINE2: a left press, moves with the button
// held (as a desktop window sends them while the mouse moves) and the
// release.
// @sysmenu N LABEL: the entry LABEL ('&' optional) of window N's system
// menu, as the desktop runs it.
bool headless_sysmenu_directive(const std::string& args, std::string* error) {
    std::istringstream in(args);
    int n = -1;
    in >> n;
    std::string label;
    std::getline(in >> std::ws, label);
    if (n < 0 || n >= proto::model_window_slots || !g_headless_side.side.model.windows[n].open) {
        *error = "no window " + args.substr(0, args.find(' '));
        return false;
    }
    const proto::model_window& w = g_headless_side.side.model.windows[n];
    const bool text = (w.desc.flags & wf_text_mask) != 0;
    const child_class cls = !text ? child_class::dialog : (w.desc.flags & wf_editor) ? child_class::editor : child_class::text;
    auto plain = [](std::string t) {
        std::erase(t, '&');
        for (char& c : t) c = char(std::tolower(uint8_t(c)));
        return t;
    };
    for (const system_entry& e : system_menu_of(cls)) {
        if (e.id <= 0 || plain(e.text) != plain(label)) continue;
        system_command(g_headless_side.side, n, cls, e.id, w.desc.x, w.desc.y);
        return true;
    }
    *error = "window " + std::to_string(n) + " has no system menu entry " + label;
    return false;
}

bool headless_click_directive(const std::string& name, const std::string& args, std::string* error) {
    std::istringstream in(args);
    int window = -1, column = -1, line = -1;
    in >> window >> column >> line;
    gui_side& s = g_headless_side.side;
    if (!in || window < 0 || window >= proto::model_window_slots || !s.model.windows[window].open) {
        *error = "no open window " + args.substr(0, args.find(' '));
        return false;
    }
    if (column < 0 || line < 0 || column > 255 || line > 255) {
        *error = "the cell is COLUMN LINE (0-255)";
        return false;
    }
    const int x = column * headless_cell_w + headless_cell_w / 2, y = line * headless_cell_h + headless_cell_h / 2;
    if (name == "@drag") {
        int to_column = -1, to_line = -1;
        in >> to_column >> to_line;
        if (!in || to_column < 0 || to_line < 0 || to_column > 255 || to_line > 255) {
            *error = "the cells are COLUMN LINE COLUMN2 LINE2 (0-255)";
            return false;
        }
        // The press, one move a cell, the release where the move ended.
        std::vector<std::array<int, 3>> items{{wi_focus_in, 0, 0}, {wi_left_down, x, y}};
        const int steps = std::max(std::abs(to_column - column), std::abs(to_line - line));
        for (int i = 1; i <= steps; ++i) {
            const int c = column + (to_column - column) * i / steps, l = line + (to_line - line) * i / steps;
            items.push_back({wi_drag, c * headless_cell_w + headless_cell_w / 2, l * headless_cell_h + headless_cell_h / 2});
        }
        items.push_back({wi_left_up, items.back()[1], items.back()[2]});
        const int state = s.gui.dispatch_state;
        for (const auto& [code, px, py] : items) {
            s.gui.dispatch_state = dispatch_core_waits;
            event_window_input(s, window, uint16_t(code), px, py);
        }
        s.gui.dispatch_state = state;
        return true;
    }
    std::vector<uint16_t> codes{wi_focus_in};
    if (name == "@click") codes.insert(codes.end(), {wi_left_down, wi_left_up});
    else if (name == "@rclick") codes.insert(codes.end(), {wi_right_down, wi_context});
    // The first click of a double click selects; the window is active
    // again when the second comes.
    else codes.insert(codes.end(), {wi_left_down, wi_left_up, wi_focus_in, wi_left_double});
    const int state = s.gui.dispatch_state;
    for (uint16_t code : codes) {
        s.gui.dispatch_state = dispatch_core_waits;
        event_window_input(s, window, code, code == wi_focus_in ? 0 : x, code == wi_focus_in ? 0 : y);
    }
    s.gui.dispatch_state = state;
    return true;
}

// @edit N TEXT: what typing line N of the top editor window sends.
bool headless_edit_directive(const std::string& args, std::string* error) {
    gui_side& s = g_headless_side.side;
    const size_t sp = args.find(' ');
    long line = 0;
    if (!input_parse_number(args.substr(0, sp), 10, line) || line < 1 || line > 1000000) {
        *error = "the line is a number from 1";
        return false;
    }
    const int window = editor_top_window(s);
    if (window < 0) {
        *error = "no editor window is open";
        return false;
    }
    const int state = s.gui.dispatch_state;
    s.gui.dispatch_state = dispatch_core_waits;
    editor_model_type_line(s, window, int(line), sp == std::string::npos ? std::string() : args.substr(sp + 1));
    s.gui.dispatch_state = state;
    return true;
}

// @softkey LABEL: a press of that button of the top editor's softkey line.
bool headless_softkey_directive(const std::string& label, std::string* error) {
    gui_side& s = g_headless_side.side;
    const int window = editor_top_window(s);
    if (window < 0) {
        *error = "no editor window is open";
        return false;
    }
    const int n = editor_model_softkey_named(s, window, label);
    if (n < 0) {
        *error = "the editor's softkey line shows no button \"" + label + "\"";
        return false;
    }
    const int state = s.gui.dispatch_state;
    s.gui.dispatch_state = dispatch_core_waits;
    editor_model_softkey(s, window, n);
    s.gui.dispatch_state = state;
    return true;
}

// @control N ELEMENT [=TEXT]: what a panel control of window N sends when
// the user operates it: a press (a button, a check box, a radio button,
// a list's double click) or, with '=', its new text (an edit field, the
// chosen entry of a list).
bool headless_control_directive(const std::string& args, std::string* error) {
    std::istringstream in(args);
    long window = -1, element = -1;
    in >> window >> element;
    gui_side& s = g_headless_side.side;
    if (!in || window < 0 || window >= proto::model_window_slots || !s.model.windows[window].open) {
        *error = "no open window " + args.substr(0, args.find(' '));
        return false;
    }
    if (element < 0 || element > 0xFFFF) {
        *error = "the element is a number 0-65535";
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    const size_t at = rest.find_first_not_of(' ');
    std::vector<uint16_t> item;
    if (at == std::string::npos) {
        proto::item_words(item, proto::in_window_item, {uint16_t(window), uint16_t(element)});
    } else if (rest[at] == '=') {
        const std::string text = rest.substr(at + 1);
        if (text.size() + 1 > 2 * (item_batch_words_max - 6)) {
            *error = "the text is too long";
            return false;
        }
        proto::item_with_text(item, proto::in_dialog_text, {uint16_t(window), 0, 0, uint16_t(element)}, 2, text);
    } else {
        *error = "a text follows '='";
        return false;
    }
    g_headless_side.side.pending.push_back(std::move(item));
    return true;
}

}  // namespace

bool headless_directive(const std::string& line) {
    const size_t sp = line.find(' ');
    const std::string name = line.substr(0, sp);
    const std::string args = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    std::string error;
    if (name == "@dump") {
        if (g_headless_side.trace) *g_headless_side.trace << "# @dump\n";
        if (args == "menus") {
            *g_headless_side.out << proto::menus_dump(g_headless_side.side.model);
            g_headless_side.out->flush();
            return true;
        }
        if (args == "status") {
            const proto::ScreenModel& m = g_headless_side.side.model;
            std::string line;
            for (const auto& [field, text] : m.status_texts) {
                std::string t = text;
                while (!t.empty() && t.back() == ' ') t.pop_back();
                const auto c = m.status_colours.find(field);
                if (!line.empty()) line += " | ";
                line += t + " [" + std::to_string(c == m.status_colours.end() ? 0 : int(c->second)) + "]";
            }
            *g_headless_side.out << "status: " << line << "\n";
            g_headless_side.out->flush();
            return true;
        }
        if (args == "geometry") {
            const proto::ScreenModel& m = g_headless_side.side.model;
            for (int n = 0; n < proto::model_window_slots; ++n) {
                const proto::model_window& w = m.windows[n];
                if (!w.open) continue;
                *g_headless_side.out << "window " << n << " at " << w.desc.x / headless_cell_w << ","
                                     << w.desc.y / headless_cell_h << " size " << w.columns << "x" << w.lines << "\n";
            }
            g_headless_side.out->flush();
            return true;
        }
        *g_headless_side.out << proto::model_dump(g_headless_side.side.model);
        // The side's own clipboard (what ClipSTOre and the clipboard
        // messages put there), when it holds something.
        const std::string& clip = g_headless_side.side.clip.own_clipboard;
        if (!clip.empty()) {
            *g_headless_side.out << "clipboard:\n";
            for (size_t at = 0; at < clip.size();) {
                size_t end = clip.find('\n', at);
                if (end == std::string::npos) end = clip.size();
                *g_headless_side.out << "  " << clip.substr(at, end - at) << "\n";
                at = end + 1;
            }
        }
        g_headless_side.out->flush();
        return true;
    }
    if (name == "@menu") {
        bool in_popup = false;
        proto::model_menus& menus = g_headless_side.side.model.menus;
        const proto::model_menu_entry* e = ui_menu_find(g_headless_side.side.model, args, &in_popup);
        const uint16_t event = e && !e->popup && !e->disabled ? ui_menu_event_of(e->command) : 0;
        menus.popup_pending = false;
        if (event) {
            g_headless_side.side.pending.push_back({event});
            return true;
        }
        error = !e ? "no menu entry " + args : e->popup ? args + " is a popup" : args + " has no command here";
        *g_headless_side.err << "kestrel-headless: @menu: " << error << "\n";
        return true;
    }
    // A pending local menu is cancelled by any other line.
    g_headless_side.side.model.menus.popup_pending = false;
    if (name == "@type") {
        headless_type_text(args);
        return true;
    }
    if (name == "@key" || name == "@complete") {
        const std::string key = name == "@complete" ? (args == "back" ? "ShiftTab" : "Tab") : args;
        if (name == "@complete" && !args.empty() && args != "back") {
            error = "the argument is back or nothing";
        } else if (headless_key(key)) {
            return true;
        } else {
            error = "unknown key " + args;
        }
    } else if (name == "@remote") {
        std::vector<uint16_t> item = headless_remote_item(args, &error);
        if (!item.empty()) {
            g_headless_side.side.pending.push_back(std::move(item));
            return true;
        }
    } else if (name == "@wait") {
        const int ms = headless_duration_ms(args);
        if (ms >= 0) {
            g_headless_side.wait_active = true;
            g_headless_side.wait_until = host().ticks_ms() + uint32_t(ms);
            return true;
        }
        error = "a duration is a number with s or ms (1s, 0.5s, 100ms)";
    } else if (name == "@wkey" || name == "@wsize") {
        if (headless_window_directive(name, args, &error)) return true;
    } else if (name == "@click" || name == "@rclick" || name == "@dclick" || name == "@drag") {
        if (headless_click_directive(name, args, &error)) return true;
    } else if (name == "@sysmenu") {
        if (headless_sysmenu_directive(args, &error)) return true;
    } else if (name == "@edit") {
        if (headless_edit_directive(args, &error)) return true;
    } else if (name == "@editreturn") {
        gui_side& s = g_headless_side.side;
        const int window = editor_top_window(s);
        if (window >= 0) {
            const int state = s.gui.dispatch_state;
            s.gui.dispatch_state = dispatch_core_waits;
            proto::model_window& w = s.model.windows[window];
            editor_report_line(s, window, w.editor_text, w.editor_caret, editor_report_return);
            s.gui.dispatch_state = state;
            return true;
        }
        error = "no editor window is open";
    } else if (name == "@softkey") {
        if (headless_softkey_directive(args, &error)) return true;
    } else if (name == "@control") {
        if (headless_control_directive(args, &error)) return true;
    } else if (name == "@item") {
        std::vector<std::vector<uint16_t>> batches = headless_item_batches(args, &error);
        if (!batches.empty()) {
            for (auto& b : batches) g_headless_side.side.pending.push_back(std::move(b));
            return true;
        }
    } else {
        return false;
    }
    *g_headless_side.err << "kestrel-headless: " << name << ": " << error << "\n";
    return true;
}

namespace {

void trace_packet(gui_side&, const uint8_t* messages, size_t size) {
    if (!g_headless_side.trace) return;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2 + 2);
    hex += "> ";
    for (size_t i = 0; i < size; ++i) {
        hex += digits[messages[i] >> 4];
        hex += digits[messages[i] & 15];
    }
    *g_headless_side.trace << hex << "\n";
}

void report_dropped(gui_side&, const proto::packet_result& r) {
    ++g_headless_side.bad_packets;
    *g_headless_side.err << "kestrel-headless: screen packet dropped: " << r.what << " (opcode " << r.opcode << " at offset "
              << r.offset << ")\n";
}

int box_on_stderr(gui_side&, const gui_box& b) {
    *g_headless_side.err << b.full() << "\n";
    return box_yes;
}

}  // namespace

gui_pump headless_pump_record() {
    gui_pump p = gui_pump_none;
    p.wait_one = headless_wait_one;
    p.take_one = headless_take_one;
    return p;
}

screen_host headless_host() {
    screen_host h = screen_host_none;
    h.packet_received = trace_packet;
    h.packet_dropped = report_dropped;
    h.box = box_on_stderr;
    // A drag a window starts carries a text to where it is dropped: shown
    // as it starts.
    h.drag_started = [](gui_side&, uint8_t, const std::string& text) { *g_headless_side.out << "drag \"" << text << "\"\n"; };
    // The model is the edit control of the headless editor windows.
    h.editor_operation = [](gui_side& s, const proto::msg_editor& m) { editor_model_operation(s, m.window, m.kind); };
    return h;
}

void headless_screen_packet(const uint8_t* messages, size_t size) {
    gui_screen_packet(g_headless_side.side, messages, size, nullptr);
}

void headless_install_hooks() {
    host_interface& h = host();
    h.wait_message = headless_wait;
    h.pump_messages = headless_pump;
    h.area_line = headless_area_line;
    h.warning_box = headless_box;
    h.config_error_box = headless_box;
    h.remote_reply = headless_remote_reply;
    h.input_waiting = headless_input_waiting;
}

void headless_sound_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    gui_sound_driver(g_headless_side.side, req, reply);
}

void headless_screen_packet(const driver_request& req, driver_reply& reply) {
    reply.set_length(0);
    gui_screen_driver_packet(g_headless_side.side, req, reply);
    take_signals();
    reply_items(reply);
}

void headless_screen_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_start:
            gui_screen_driver(g_headless_side.side, req, reply);
            // The headless main window exists from the start.
            g_headless_side.side.frame_exists = true;
            gui_palette_refresh(g_headless_side.side);
            // The main window reports its size and the softkeys it shows.
            g_headless_side.side.pending.push_back({proto::in_screen_size, uint16_t(headless_cols * headless_cell_w),
                                         uint16_t(headless_lines * headless_cell_h), uint16_t(headless_softkeys)});
            return;
        case drv_op_close:
        case drv_op_config:
        case drv_op_info: gui_screen_driver(g_headless_side.side, req, reply); return;
        case host_op_screen_packet: headless_screen_packet(req, reply); return;
        case host_op_screen_poll:
        case host_op_screen_poll_last:
            flush_output();
            take_signals();
            reply_items(reply);
            return;
        case screen_op_startup_text:
        case screen_op_startup_box: {
            const char* t = reinterpret_cast<const char*>(req.operands());
            *g_headless_side.err << std::string(t, strnlen(t, req.operand_size())) << "\n";
            return;
        }
        default: return;
    }
}

}  // namespace ksx
