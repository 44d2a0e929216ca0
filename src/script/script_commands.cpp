/*
 * Carries out the commands that control scripts: starting and ending them, breakpoints, jumps,
 * conditions, loops, ON events and macro declarations. A handler reads its arguments, returns
 * early in a preview, then changes the frames and program counters in script_state(), from which
 * the script engine goes on. A null script_executing_line() means the command was typed, and typed
 * jumps may have to start the script themselves. Some handlers rewrite their line to a cached
 * type, so that a later pass need not search again. The argument readers and the label index at
 * the end serve the handlers above them.
 */
#include "script/script_commands.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/expr_result.h"
#include "files/host_files.h"
#include "script/script_direct.h"
#include "script/script_engine.h"
#include "script/script_io.h"
#include "script/script_macros.h"
#include "script/script_output.h"
#include "script/script_values.h"
#include "script/script_windows.h"

namespace ksx {
namespace {

constexpr int names_max = 19;        // macros of one LOCAL, GLOBAL or ENTRY
constexpr int label_max = 255;
constexpr int cmd_name_max = 9;
constexpr int64_t pbreak_line_max = 100000;
constexpr int64_t time_units_per_ms = time_units_per_second / 1000;

void do_cmd(const cmd_call&);
void enddo_cmd(const cmd_call&);
void end_cmd(const cmd_call&);
void stop_cmd(const cmd_call&);
void pbreak_cmd(const cmd_call&);
void goto_cmd(const cmd_call&);
void jumpto_cmd(const cmd_call&);
void gosub_cmd(const cmd_call&);
void return_cmd(const cmd_call&);
void if_cmd(const cmd_call&);
void else_cmd(const cmd_call&);
void while_cmd(const cmd_call&);
void repeat_cmd(const cmd_call&);
void on_cmd(const cmd_call&);
void local_cmd(const cmd_call&);
void entry_cmd(const cmd_call&);
void pmacro_lock_cmd(const cmd_call&);
void pmacro_reset_cmd(const cmd_call&);
void registered_cmd(const cmd_call&);

// Argument prompts (the syntax elements of the arguments): each a table of
// one prompt record, so that a walk over the element stops behind it.
constexpr command_record args_prompt[] = {cmd_prompt(" <args>  ", ":do"), cmd_end()};
constexpr command_record text_prompt[] = {cmd_prompt(" <text>  ", ":enddo"), cmd_end()};
constexpr command_record label_prompt[] = {cmd_prompt(" <label> ", ":goto"), cmd_end()};
constexpr command_record line_prompt[] = {cmd_prompt(" <line>  ", ":pbreak"), cmd_end()};
constexpr command_record cond_prompt[] = {cmd_prompt("  <cond> ", ":if"), cmd_end()};
constexpr command_record count_prompt[] = {cmd_prompt(" <count> ", ":rpt"), cmd_end()};
constexpr command_record key_prompt[] = {cmd_prompt("  <key>  ", ":dodecrypt"), cmd_end()};
constexpr command_record keycode_prompt[] = {cmd_prompt(" <code>  ", ":on.key"), cmd_end()};
constexpr command_record name_prompt[] = {cmd_prompt(" <name>  ", ":on.cmd"), cmd_end()};
constexpr command_record pc_prompt[] = {cmd_prompt("  <pc>   ", "emu:on"), cmd_end()};
constexpr command_record time_prompt[] = {cmd_prompt(" <time>  ", ":on.time"), cmd_end()};
constexpr command_record macro_prompt[] = {cmd_prompt(" <macro> ", ":local"), cmd_end()};

constexpr command_record g_pmacro[] = {
    cmd_header(),
    cmd_command("LIST", pmacro_list_cmd, ":pmacro.").label("  list   "),
    cmd_command("LOCK", pmacro_lock_cmd, ":pmacro.lock").param(1),
    cmd_command("UNLOCK", pmacro_lock_cmd, ":pmacro.unlock"),
    cmd_command({"RES", "RESET"}, pmacro_reset_cmd, ":pmacro.res"),
    cmd_end(),
};

}  // namespace

// The include must stay the first record, because rebuild_cmd_table shows and hides it by index 0.
// Commands that share a handler are told apart by param: do_cmd gets 0 to 3, and GOTONE and
// JUMPTONE pass 1 so that a typed jump does not start the script.
constexpr command_record script_command_table[] = {
    // The commands of ON CMD: hidden until one is registered.
    cmd_include(script_cmd_table).label("commands ").starts_inactive(),
    cmd_command("DO", do_cmd, ":do"),
    cmd_command("RUN", do_cmd, ":run").param(1),
    cmd_command("DODECRYPT", do_cmd, ":dodecrypt").param(2),
    cmd_command("PSTEP", do_cmd, ":pstep").param(3),
    cmd_command("PBREAK", pbreak_cmd, ":pbreak"),
    cmd_group("PMACRO", g_pmacro, ":pmacro"),
    cmd_command("PLIST", plist_cmd, ":plist"),
    cmd_command("STOP", stop_cmd, ":stop"),
    cmd_command({"CONT", "CONTINUE"}, pbreak_cmd, ":cont").param(1),
    cmd_command("GOTO", goto_cmd, ":goto"),
    cmd_command("GOTONE", goto_cmd).param(1).no_softkey(),
    cmd_command("JUMPTO", jumpto_cmd, ":jumpto"),
    cmd_command("JUMPTONE", jumpto_cmd).param(1).no_softkey(),
    cmd_command("GOSUB", gosub_cmd, ":gosub"),
    cmd_command("ON", on_cmd, ":on"),
    cmd_command("LOCAL", local_cmd, ":local"),
    cmd_command("GLOBAL", local_cmd, ":global").param(1),
    cmd_command("ENTRY", entry_cmd, ":entry"),
    cmd_command("RETURN", return_cmd, ":return"),
    cmd_command("IF", if_cmd, ":if"),
    cmd_command("ELSE", else_cmd, ":else"),
    cmd_command({"RPT", "REPEAT"}, repeat_cmd, ":rpt"),
    cmd_command("WHILE", while_cmd, ":while"),
    cmd_command("END", end_cmd, ":end"),
    cmd_command("ENDDO", enddo_cmd, ":enddo"),
    cmd_end(),
};

namespace {

// The OS device's ON events and the actions.
constexpr command_record g_on_events[] = {
    cmd_value("ERROR", 0, ":on.error"),
    cmd_value("STOP", 1, ":on.stop"),
    cmd_value("ALWAYS", 2, ":on.always"),
    cmd_value("KEY", 3, ":on.key"),
    cmd_value("CMD", 4, ":on.cmd"),
    cmd_value("TIME", 5, ":on.time"),
    cmd_end(),
};
// These must equal the values of KEY, CMD and TIME in g_on_events, since on_cmd compares them with
// the matched record.
enum : uint32_t { ev_key = 3, ev_cmd = 4, ev_time = 5 };

constexpr command_record g_on_actions[] = {
    cmd_header(),
    cmd_value("GOTO", on_goto, ":on"),
    cmd_value("JUMPTO", on_jumpto, ":on"),
    cmd_value("GOSUB", on_gosub, ":on"),
    cmd_value("NOTHING", on_nothing, ":on"),
    cmd_end(),
};

constexpr command_record g_line_option[] = {
    cmd_value("LINE", 0, ":entry"),
    cmd_end(),
};

// Commands registered by ON CMD: one record each, visible while some frame
// holds an entry for it.
struct registered_command {
    char name[cmd_name_max + 1] = {};
    // Number of registrations still held. At 0 the record is inactive, but the slot keeps its name
    // and is used again if the same name comes back.
    int count = 0;
};

struct script_commands_state {
    // The table has one record more than there are commands, for the end record that
    // rebuild_cmd_table writes behind the last one.
    registered_command cmds[script_cmd_max];
    command_record table[script_cmd_max + 1] = {};
    int n = 0;
    // Tables of ON events of devices with events of their own.
    struct device_events {
        // A null device marks a free slot.
        device_record* dev;
        const command_record* table;
    } device_tables[8] = {};
};
script_commands_state g_script_commands;

interp_state& S() { return interp(); }
char cur() { return S().buffer[S().scan]; }
bool executing() { return S().execute_mode != exec_preview; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// Makes all records anew from the counts and must run after each change of them. Counts of 1, 0, 2
// give three records with the second inactive. Slots are given back only together, when every
// count is 0: n then becomes 0 and the table holds just its end record.
void rebuild_cmd_table() {
    bool any = false;
    for (int i = 0; i < g_script_commands.n; ++i) {
        registered_command& c = g_script_commands.cmds[i];
        any = any || c.count > 0;
        g_script_commands.table[i] = cmd_final(c.name, registered_cmd, ":on.cmd").with_text(c.name);
        if (c.count == 0) g_script_commands.table[i] = g_script_commands.table[i].starts_inactive();
    }
    if (!any) g_script_commands.n = 0;
    g_script_commands.table[g_script_commands.n] = cmd_end();
    cmd_tables_changed();
    // The group's include of this table is hidden while none is visible.
    cmd_table_set_invalid_at(script_command_table, 0, !any);
}

// A blank-delimited word at the scan position (quotes kept), at most max
// characters; the scan moves behind it and the blanks that follow.
std::string read_word(size_t max) {
    interp_state& s = S();
    const int start = s.scan;
    std::string w;
    while (cur() && !blank(cur()) && cur() != '\n') {
        // Tested before the character is added, so a word of exactly max characters passes and one
        // more raises the error, with the scan set back to the start of the word.
        if (w.size() == max) {
            s.scan = start;
            raise_spec_too_long();
        }
        w += cur();
        ++s.scan;
    }
    skip_blanks();
    return w;
}

// Shows TRUE or FALSE for a condition typed without a script.
void show_condition(bool c) { msg_show_info(c ? "TRUE" : "FALSE"); }

// A line whose command word is `word` and that stands alone on one record
// can be rewritten to a cached type.
bool cacheable(const script_line* l, const char* word) {
    // A line with macros can name another target each time it runs, so nothing found for it may be
    // kept. The test for sl_command also keeps a line that is already cached from being rewritten.
    return l && l->type == sl_command && !l->macro && !l->continued && script_line_starts_with(l, word);
}

// Text behind the command word of a line (and blanks).
const char* behind_word(const char* p) {
    while (blank(*p)) ++p;
    while (*p && !blank(*p)) ++p;
    while (blank(*p)) ++p;
    // For "GOSUB  lab 1" this points at "lab 1"; for a line of one word it points at the
    // terminating null.
    return p;
}

std::string upper_word(const char* p) {
    std::string w;
    for (; *p && !blank(*p); ++p) w += char(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
    return w;
}

// --- DO, RUN, DODECRYPT, PSTEP -------------------------------------------------

bool frame_names_file(const std::string& path) {
    const script_engine_state& g = script_state();
    // The walk starts above the base frame, and only script frames count, so subroutine and block
    // frames of the same file are passed over.
    for (const script_frame* f = g.frames + 1; f <= g.current; ++f)
        if (f->state == sf_script && file_name_compare(f->file, path.c_str()) == 0) return true;
    return false;
}

void do_cmd(const cmd_call& call) {
    const uint32_t kind = call.rec.value;  // 0 DO, 1 RUN, 2 DODECRYPT, 3 PSTEP
    std::string key;
    if (kind == 2) {
        // The key is kept out of the HISTORY, the command log and the recent files.
        cmd_secret_begin();
        script_arg_string(key_prompt, key);
        cmd_secret_end();
        // No file is encrypted with an empty key; the HISTORY and the log keep
        // the line with the key blanked, and such a line run again must stop
        // here rather than run the script's bytes decrypted with nothing.
        if (key.empty()) raise_value_too_small();
    }
    std::string path;
    const bool named = script_arg_file_name(path);
    const std::string args = named ? script_arg_rest_of_line(args_prompt) : std::string();
    args_end();
    if (!executing()) return;
    // A typed DO of a named script goes to the list of recent files.
    if (named) cmd_note_recent(":vesk");
    script_engine_state& g = script_state();
    const bool typed = S().execute_mode != exec_script;
    // PSTEP without a name works on what is there: with a script loaded it runs one step, and
    // without one a typed PSTEP switches single-step mode on or off.
    if (kind == 3 && !named) {
        if (!script_loaded()) {
            // Single-step mode for the next script (typed only).
            if (!typed) return;
            g.step_state = g.step_state ? 0 : 1;
            msg_show_info(g.step_state ? "single step mode" : "run mode");
            return;
        }
        script_step_one();
        return;
    }
    script_mark_flow();
    // Reached when a script starts itself again, either without a name or by naming a file that is
    // already on the frame stack. A typed command does not wait.
    if (!typed && (!named || frame_names_file(path))) script_user_wait();
    if (!named) {
        if (!script_loaded()) raise_cmd_error("##cbf_morearg");
        // Without a name the current script is started afresh. Its path is copied first because
        // script_end gives up the frame that holds it.
        path = g.current->file;
        script_end("");
    }
    // RUN ends every script, so the new one has no caller to return to.
    if (kind == 1) script_end_all();
    // A typed command naming a halted script replaces it instead of stacking a second copy. With a
    // calling b and both halted, DO a ends b, then a, and opens a again.
    if (typed && !g.run && kind != 1)
        while (script_loaded() && frame_names_file(path)) script_end("");
    if (kind == 2) {
        // Cutting comes before masking, and script_open_file below is given the cut length, so all
        // three steps work on the same bytes.
        if (key.size() > 255) key.resize(255);
        g.cipher.key_mask(key.data(), key.size());
    }
    if (kind == 3) g.step_state = 1;
    // A wait or an ENTER input of a halted script is not taken over by the
    // new one: when the old script goes on, its line starts afresh.
    script_io_drop_pending();
    script_open_file(path.c_str(), args.c_str(), typed ? 1 : 0, kind == 2 ? key.data() : nullptr, key.size());
    if (kind == 3) plist_open(nullptr);
}

void enddo_cmd(const cmd_call&) {
    const std::string text = script_arg_rest_of_line(text_prompt);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    script_end(text.c_str());
}

void end_cmd(const cmd_call&) {
    args_end();
    if (!executing()) return;
    script_mark_flow();
    script_end_all();
}

void stop_cmd(const cmd_call&) {
    // The items are printed as PRINT prints them.
    script_output(out_stop);
    // There is no args_end here, because script_output has already read the items.
    if (!executing()) return;
    script_mark_flow();
    script_halt();
}

// --- PBREAK and CONTinue -----------------------------------------------------------

void show_breakpoint() {
    const script_engine_state& g = script_state();
    if (!g.bp_line) {
        msg_show_command_info("no breakpoint");
        return;
    }
    std::string t = "breakpoint at line " + std::to_string(g.bp_line);
    t += g.bp_file.empty() ? ". in all files" : ". in file " + g.bp_file;
    msg_show_command_info(t.c_str());
}

// PBREAK sets a lasting breakpoint, or clears it when no argument is given, and shows it before
// and after. CONTinue leaves the breakpoint alone unless it has an argument; then it sets one with
// bp_once and goes on.
void pbreak_cmd(const cmd_call& call) {
    const bool cont = call.rec.value == 1;
    script_engine_state& g = script_state();
    if (!cont && executing()) show_breakpoint();
    int64_t line = 0;
    bool has_line = false;
    // A digit decides that a line number comes first; anything else is left for the file name.
    if (parse_push(line_prompt) && is_digit(cur())) {
        has_line = script_arg_integer(line_prompt, &line);
        if (has_line && line < 1) raise_value_too_small();
        if (has_line && line > pbreak_line_max) raise_value_too_large();
    }
    std::string file;
    const bool has_file = script_arg_file_name(file);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (has_file) {
        g.bp_file = file;
        // A file without a line means its first line. A line without a file belongs to the current
        // script or, with none loaded, to all files.
        if (!has_line) {
            line = 1;
            has_line = true;
        }
    } else if (has_line || !cont) {
        g.bp_file = script_loaded() ? g.current->file : "";
    }
    // PBREAK without arguments stores 0 and so clears the breakpoint. CONTinue without arguments
    // does not get here and keeps the old line.
    if (!cont || has_line) g.bp_line = has_line ? int32_t(line) : 0;
    if (!cont) {
        g.bp_once = false;
        script_breakpoint_resolve();
        show_breakpoint();
        return;
    }
    if (has_line) {
        g.bp_once = true;
        show_breakpoint();
    }
    script_breakpoint_resolve();
    // The breakpoint is stored before this check, so a CONTinue with a line keeps it even when no
    // script is loaded.
    if (!script_loaded()) raise_message("#pra_notrun");
    script_frame* f = g.current;
    // The calling frame is set running as well if it was stopped, unless it is the base frame.
    if (f > g.frames + 1 && (f - 1)->state != sf_base && (f - 1)->running == 0) (f - 1)->running = 1;
    // Read before script_run, because the test below concerns only a script that stood halted on
    // its breakpoint line.
    const bool was_running = g.run;
    script_run();
    if (!was_running && g.bp_resolved && g.bp_resolved == f->pc) g.step_state = 2;
    script_continue();
}

// --- GOTO, JUMPTO, GOSUB, RETURN ---------------------------------------------------

void goto_cmd(const cmd_call& call) {
    script_line* target = nullptr;
    script_frame* holder = nullptr;
    const bool given = script_arg_label_or_line(&target, &holder);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (!given || !script_loaded()) return;
    script_engine_state& g = script_state();
    // GOTO cannot leave the current frame. The label search also looks into calling scripts, so a
    // label found there is refused here, while JUMPTO accepts it.
    if (holder != g.current) raise_message("#pra_labnloc");
    script_line* running = script_executing_line();
    // The first pass leaves the target and its frame in the line, so later passes need no label
    // search.
    if (cacheable(running, "GOTO")) {
        running->type = sl_goto;
        running->partner = target;
        running->cached_frame = holder;
    }
    script_goto_line(target, running ? running : g.current->pc);
    // A typed GOTO also starts the script; GOTONE only moves the program counter.
    if (!running && call.rec.value == 0) script_run();
}

void jumpto_cmd(const cmd_call& call) {
    script_line* target = nullptr;
    script_frame* holder = nullptr;
    const bool given = script_arg_label_or_line(&target, &holder);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (!given || !script_loaded()) return;
    script_line* running = script_executing_line();
    // The holder may be an outer frame, so it is passed along with the line. Unlike GOTO, this
    // line is not cached.
    script_jumpto_line(target, holder);
    if (!running && call.rec.value == 0) script_run();
}

void gosub_cmd(const cmd_call&) {
    script_line* target = nullptr;
    script_frame* holder = nullptr;
    // Looked up before the arguments are read, since a cached line changes how its label is read.
    script_line* running = executing() ? script_executing_line() : nullptr;
    bool given;
    if (running && running->type == sl_gosub_args && script_line_cache_valid(running)) {
        // The cached line: the label is passed over without a search.
        parse_push(label_prompt);
        // The word is read only to move the scan to the arguments; the target comes from the
        // cache.
        read_word(label_max);
        target = running->partner;
        holder = running->cached_frame;
        given = true;
    } else {
        given = script_arg_label_or_line(&target, &holder);
    }
    const std::string text = given ? script_arg_rest_of_line(args_prompt) : std::string();
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (!given || !script_loaded()) return;
    if (cacheable(running, "GOSUB")) {
        // A line with arguments gets a type of its own, because its arguments must be read again
        // on each pass, with the macro values of that moment. Only the label search is saved.
        running->type = text.empty() ? sl_gosub : sl_gosub_args;
        running->partner = target;
        running->cached_frame = holder;
    }
    script_push_subroutine(holder, target, text.c_str(), running ? 0 : 1);
    if (!running) script_run();
}

void return_cmd(const cmd_call&) {
    const std::string text = script_arg_rest_of_line(text_prompt);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    script_line* running = script_executing_line();
    // Only a bare RETURN is cached. The line's own text is checked too, so that nothing typed
    // behind the word is lost.
    if (text.empty() && cacheable(running, "RETURN") && *behind_word(running->text + running->cmd_start) == 0)
        running->type = sl_return;
    script_return(text.c_str());
}

// --- IF, ELSE, WHILE, RePeaT --------------------------------------------------------

// IF false: the next statement is passed; an ELSE behind it runs its part,
// and an ELSE IF is evaluated at once.
void skip_to_else() {
    script_engine_state& g = script_state();
    script_frame* f = g.current;
    // The program counter moves behind the statement that IF governs. If no ELSE follows there, it
    // stays at that place and the script goes on.
    f->pc = script_skip_statement(script_next_statement(f->pc));
    script_line* s = script_next_statement(f->pc);
    if (s->type == sl_else) {
        f->pc = script_skip_statement(s);
        return;
    }
    if (s->type != sl_command || !script_line_starts_with(s, "ELSE")) return;
    char buf[script_buffer_size];
    script_line* after = nullptr;
    bool macro = false;
    const char* text = script_statement_text(s, buf, &after, &macro);
    const char* rest = behind_word(text);
    const std::string next = upper_word(rest);
    if (next == "IF" || next == "V.IF" || next == "VAR.IF") {
        if (macro) {
            // The text may lie further along in the same buffer, so the ranges can overlap and
            // memmove is needed. The added 1 takes the terminating null along.
            if (rest != buf) std::memmove(buf, rest, std::strlen(rest) + 1);
            macro_substitute(buf);
            rest = buf;
        }
        // Set before the chained IF runs, because that IF finds its own statement from this
        // program counter. If it is false too, it comes back into this function, so a chain of
        // ELSE IF nests one call deeper for each false condition.
        f->pc = after;
        const std::string chained = rest;
        script_line* saved = g.executing;
        // The chained command is not the text of a whole line, so no line may count as executing
        // while it runs; a handler could otherwise rewrite the ELSE line. The destructor puts the
        // old value back whichever way the block is left.
        g.executing = nullptr;
        struct restore {
            script_line* saved;
            ~restore() { script_state().executing = saved; }
        } r{saved};
        cmd_execute_on_cmdline_device(chained.c_str(), f->encrypted);
        return;
    }
    // From the next pass on, the sl_else test above takes this line without reading its text.
    if (!s->macro && !s->continued) s->type = sl_else;
    f->pc = after;
}

void if_cmd(const cmd_call&) {
    bool from_variable = false;
    const bool c = script_arg_condition(cond_prompt, &from_variable);
    args_end();
    if (!executing()) return;
    script_if_condition(c, from_variable);
}

void else_cmd(const cmd_call&) {
    interp_state& s = S();
    const bool alone = !cur();
    // The rest of the line is passed over unread. A script arrives here after the IF part has run,
    // so the ELSE part is skipped as well.
    s.scan += int(std::strlen(s.buffer + s.scan));
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (!script_loaded()) return;
    script_frame* f = script_state().current;
    script_line* running = script_executing_line();
    if (alone && cacheable(running, "ELSE")) running->type = sl_else;
    f->pc = script_skip_statement(script_next_statement(f->pc));
}

void while_cmd(const cmd_call&) {
    bool from_variable = false;
    const bool c = script_arg_condition(cond_prompt, &from_variable);
    args_end();
    if (!executing()) return;
    script_direct_while_ran();
    script_while_condition(c, from_variable);
}

}  // namespace

void script_if_condition(bool c, bool from_variable) {
    script_mark_flow();
    // Has to follow script_mark_flow, which sets the mark that is cleared here.
    if (from_variable) script_state().flow_mark = false;
    if (!script_loaded()) {
        show_condition(c);
        return;
    }
    // A true condition needs no action, since the next statement is the one to run.
    if (!c) skip_to_else();
}

void script_while_condition(bool c, bool from_variable) {
    script_mark_flow();
    script_engine_state& g = script_state();
    if (from_variable) g.flow_mark = false;
    if (!script_loaded()) {
        show_condition(c);
        return;
    }
    script_frame* f = g.current;
    // WHILE has two roles. In this state it ends a RePeaT block: if true, the counter goes back to
    // the one in the frame below, which repeat_cmd left on the block's first statement; if false,
    // the loop ends.
    if (f->state == sf_repeat_while) {
        if (c) {
            f->pc = (f - 1)->pc;
            f->state = sf_repeat;
        } else {
            // Saved before the pop, since the counter belongs to the frame that goes away. The
            // frame below then goes on behind the WHILE.
            script_line* behind = f->pc;
            script_frame_pop();
            g.current->pc = behind;
        }
        return;
    }
    if (!c) {
        f->pc = script_skip_statement(script_next_statement(f->pc));
        return;
    }
    script_line* running = script_executing_line();
    // The lower frame's counter is put on the body before the loop frame is pushed over it, and
    // origin keeps the WHILE line.
    f->pc = script_next_statement(f->pc);
    script_frame* w = script_frame_push(f);
    w->state = sf_while;
    w->mode = 0;
    w->origin = running;
}

namespace {

// Whether the text at the scan position is RePeaT's count rather than its
// command. A command begins with a name (a command word, a device prefix
// or a macro assignment); a count is any integer expression: a number, a
// character constant, an operator ('-2.', '~0x0'), a parenthesis, or a
// function call, whose name is followed directly by '(' where a command
// word is followed by a blank.
bool repeat_count_follows() {
    const char* p = S().buffer + S().scan;
    const auto name_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '.';
    };
    if (*p == 0 || *p == '&') return false;
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_')) return true;
    while (name_char(*p)) ++p;
    // "f(3) cmd" stops at the parenthesis and is a count; "PRINT 3" stops at the blank and is a
    // command.
    return *p == '(';
}

void repeat_cmd(const cmd_call&) {
    script_engine_state& g = script_state();
    g.flow_mark = true;
    int64_t count = 0;
    bool has_count = false;
    if (parse_push(count_prompt) && repeat_count_follows()) has_count = script_arg_integer(count_prompt, &count);
    // A count of 0 means practically without end. Larger counts are cut to the same INT32_MAX,
    // because the counters they go into are 32 bits wide, and negative ones are refused.
    if (has_count && count == 0) count = INT32_MAX;
    if (has_count && count < 0) raise_value_too_small();
    if (has_count && count > INT32_MAX) count = INT32_MAX;
    interp_state& s = S();
    if (cur()) {
        // RePeaT with a command: the interpreter runs the whole line again
        // while its repeat counter is above 1.
        if (executing()) {
            // Only the first pass sets the counter; later passes read the count again but must not
            // restore it. They look for a user break at most every 200 ms, and the unsigned
            // difference stays right when the tick counter wraps.
            if (s.repeat_pass == 0) {
                s.repeat = has_count ? int(count) : 1;
            } else if (uint32_t(ticks_ms() - g.last_poll) > 200) {
                g.last_poll = ticks_ms();
                if (check_user_break_noshow()) {
                    s.repeat = 0;
                    print_interrupted();
                }
            }
        }
        device_record* dev = device_current();
        cmd_dispatch_line(dev ? dev->commands : nullptr);
        return;
    }
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (!script_loaded()) return;
    script_frame* f = g.current;
    script_line* running = script_executing_line();
    // Left on the block's first statement, to which a closing WHILE returns.
    f->pc = script_next_statement(f->pc);
    script_frame* r = script_frame_push(f);
    r->state = sf_repeat;
    r->mode = 0;
    // Without a count the block form stores -1, whereas the one-line form above runs once.
    r->repeat = has_count ? int32_t(count) : -1;
    r->origin = running;
}

// --- ON -------------------------------------------------------------------------------

const command_record* on_table_for_current_device() {
    // A device with a table of its own replaces the default events; it does not add to them.
    device_record* dev = device_current();
    for (const auto& d : g_script_commands.device_tables)
        if (d.dev && d.dev == dev) return d.table;
    return g_on_events;
}

// The optional key code of ON KEY and address of ON PBREAKAT stand before
// the action: any argument there that is not an action keyword is the
// value, a number or an expression such as a function call.
bool on_value_follows() {
    if (is_digit(cur()) || cur() == '(') return true;
    // Matching a keyword can move the scan, so it is put back and the word is read again by
    // whoever needs it. "ON KEY GOSUB" thus has no code, while "ON KEY 27 GOSUB" has one.
    const int start = S().scan;
    const bool action = args_match_keyword(g_on_actions, match_no_push);
    S().scan = start;
    return !action;
}

void on_cmd(const cmd_call&) {
    script_engine_state& g = script_state();
    const command_record* events = on_table_for_current_device();
    args_need_keyword(events);
    const command_record* ev = cmd_last_match();
    std::string name = ev->full_name ? ev->full_name : ev->abbrev;
    bool time_given = false;
    int64_t time_units = 0;
    // Decided by the record's address, because a device's own table may use the same numbers for
    // other events.
    const bool os_event = ev >= g_on_events && ev < g_on_events + sizeof g_on_events / sizeof g_on_events[0];
    if (os_event) {
        if (ev->value == ev_key) {
            // Without a code the event is key 0, which no key sends.
            int64_t code = 0;
            if (parse_push(keycode_prompt) && on_value_follows())
                script_arg_integer(keycode_prompt, &code);
            // The event's name is its key, so the code becomes part of it: 27 gives "KEY 001B".
            // Only the low 16 bits count, which keeps the text at four digits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", unsigned(code & 0xFFFF));
            name = std::string("KEY ") + hex;
        } else if (ev->value == ev_cmd) {
            parse_push(name_prompt);
            std::string w = read_word(cmd_name_max);
            if (w.empty() && executing()) raise_cmd_error("##pra_nosline");
            // Put in capitals so that the same command typed in another case gives the same event
            // name.
            for (char& c : w) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            name = "CMD " + w;
        } else if (ev->value == ev_time) {
            if (parse_push(time_prompt) && (is_digit(cur()) || cur() == '(' || cur() == '.'))
                time_given = script_arg_time(time_prompt, &time_units);
        }
    } else if (ev->value == on_event_with_address) {
        int64_t at = 0;
        if (parse_push(pc_prompt) && on_value_follows()) {
            script_arg_integer(pc_prompt, &at);
            char hex[16];
            // With the address in the name, handlers for different addresses are separate events.
            const int n = format_hex_0x(hex, uint32_t(at));
            name += ' ';
            name.append(hex, size_t(n));
        }
    }
    const command_record* action = nullptr;
    if (parse_push(g_on_actions) && args_try_keyword(g_on_actions)) action = cmd_last_match();
    if (executing() && os_event && ev->value == ev_time) {
        if (time_given) {
            const int64_t ms = time_units / time_units_per_ms;
            uint32_t deadline = ticks_ms() + uint32_t(ms < 0 ? 0 : ms);
            // A deadline of 0 means that no timer is set, so a sum that wraps to exactly 0 is
            // stored as 1. Negative times count as 0 ms, and ON TIME without a time clears the
            // timer.
            g.time_deadline = deadline ? deadline : 1;
        } else {
            g.time_deadline = 0;
        }
    }
    if (!action || action->value == on_nothing) {
        args_end();
        if (!executing()) return;
        // No action at all removes the event's entry from the current frame, whereas NOTHING adds
        // an entry that has no target.
        if (!action) {
            script_on_remove(g.current, name.c_str());
            return;
        }
        script_mark_flow();
        script_on_entry* e = script_on_add(name.c_str());
        e->action = on_nothing;
        e->frame = nullptr;
        e->target = nullptr;
        return;
    }
    script_line* target = nullptr;
    script_frame* holder = nullptr;
    const bool given = script_arg_label_or_line(&target, &holder);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    if (!given) {
        // The handler is the line or block behind the ON line.
        if (!script_loaded() || !script_executing_line()) raise_cmd_error("##pra_nosline");
        script_frame* f = g.current;
        // The counter is moved behind the handler block, so the block is not run now but only when
        // the event comes.
        target = script_next_statement(f->pc);
        holder = f;
        f->pc = script_skip_statement(target);
    }
    if (action->value == on_goto && holder != g.current) raise_message("#pra_labnloc");
    // Added only after all checks have passed, so a refused ON line leaves no entry without a
    // target.
    script_on_entry* e = script_on_add(name.c_str());
    e->action = int32_t(action->value);
    e->frame = holder;
    e->target = target;
}

// The handler of a command registered by ON CMD: its arguments reach the
// event's GOSUB handler in its line buffer.
void registered_cmd(const cmd_call& call) {
    const std::string text = script_arg_rest_of_line(args_prompt);
    args_end();
    if (!executing()) return;
    script_mark_flow();
    // Must be built just as on_cmd builds it, or the event finds no entry.
    const std::string name = std::string("CMD ") + call.rec.text();
    script_signal_event(name.c_str(), text.c_str());
}

// --- LOCAL, GLOBAL, ENTRY ---------------------------------------------------------------

// One macro name argument; false at the end of the arguments.
bool read_macro_name(std::string& name) {
    if (!parse_push(macro_prompt)) return false;
    // An option or a %LINE is no macro name; it is left at the scan position for the caller.
    if (cur() == '/' || cur() == '%') return false;
    name = read_word(macro_name_max);
    if (name.empty()) return false;
    if (name[0] != '&') raise_cmd_error_at_element("##pra_notmacro");
    if (!macro_name_valid(name.c_str())) raise_cmd_error_at_element("##pra_invmacro");
    return true;
}

void local_cmd(const cmd_call& call) {
    std::string names[names_max];
    int n = 0;
    while (n < names_max && read_macro_name(names[n])) ++n;
    args_end();
    if (!executing()) return;
    script_mark_flow();
    script_engine_state& g = script_state();
    // GLOBAL declares in the base frame, below all scripts, and LOCAL in the current frame. Names
    // beyond names_max are not read and are left to args_end.
    script_frame* target = call.rec.value == 1 ? g.frames : g.current;
    for (int i = 0; i < n; ++i) macro_declare(target, names[i].c_str());
}

void entry_cmd(const cmd_call&) {
    script_engine_state& g = script_state();
    g.flow_mark = true;
    if (!script_loaded()) {
        // Nothing to take the values from.
        S().scan += int(std::strlen(S().buffer + S().scan));
        return;
    }
    std::string names[names_max];
    bool whole_line[names_max] = {};
    const int n = script_arg_macro_names(names, whole_line, names_max);
    if (!executing()) {
        args_end();
        return;
    }
    script_mark_flow();
    // There is no args_end on this path, because script_split_into_macros replaces the rest of the
    // line and ends the arguments itself. A frame without a line buffer gives every macro an empty
    // value.
    script_split_into_macros(names, whole_line, n, g.current->line_buffer ? g.current->line_buffer : "");
}

// --- PMACRO ----------------------------------------------------------------------------

void pmacro_lock_cmd(const cmd_call& call) {
    args_end();
    if (!executing()) return;
    script_frame* f = script_state().current;
    // A counter, not a switch: two LOCKs need two UNLOCKs.
    f->lock += call.rec.value == 1 ? 1 : -1;
    macro_visibility_changed();
}

void pmacro_reset_cmd(const cmd_call&) {
    args_end();
    if (!executing()) return;
    script_engine_state& g = script_state();
    script_frame* f = g.current;
    f->lock = 0;
    macro_visibility_changed();
    script_frame_items_release(f);
    // The base frame also gives up its ON entries and its arena; for other frames these stay.
    if (f == g.frames) {
        script_on_release(f);
        if (f->arena) pool_destroy(&f->arena);
    }
}

}  // namespace

const command_record* script_on_event_table() { return g_on_events; }

void script_set_device_on_table(device_record* dev, const command_record* table) {
    for (auto& d : g_script_commands.device_tables) {
        if (d.dev == dev || !d.dev) {
            // A null table frees the slot. If no slot fits, the call changes nothing and ON uses
            // the default events for that device.
            d.dev = table ? dev : nullptr;
            d.table = table;
            return;
        }
    }
}

// --- commands registered by ON CMD -----------------------------------------------------

void script_cmd_register(const char* name) {
    for (int i = 0; i < g_script_commands.n; ++i) {
        if (std::strcmp(g_script_commands.cmds[i].name, name) == 0) {
            // Several frames may register the same command, and it stays visible until each of
            // them has let go.
            ++g_script_commands.cmds[i].count;
            rebuild_cmd_table();
            return;
        }
    }
    // Slots whose count is 0 take up room too, until all counts are 0.
    if (g_script_commands.n >= script_cmd_max) raise_message("#pra_toomanycmd");
    registered_command& c = g_script_commands.cmds[g_script_commands.n++];
    // The slot may hold an older name. Clearing it also gives the terminating null, which strncpy
    // does not write for a name of full length.
    c = registered_command{};
    std::strncpy(c.name, name, cmd_name_max);
    c.count = 1;
    rebuild_cmd_table();
}

void script_cmd_unregister(const char* name) {
    for (int i = 0; i < g_script_commands.n; ++i) {
        if (std::strcmp(g_script_commands.cmds[i].name, name) == 0) {
            if (g_script_commands.cmds[i].count > 0) --g_script_commands.cmds[i].count;
            rebuild_cmd_table();
            return;
        }
    }
}

const command_record* script_cmd_table() { return g_script_commands.table; }

void script_cmd_reset() {
    g_script_commands.n = 0;
    for (auto& d : g_script_commands.device_tables) d = {};
    // With n at 0 this leaves only the end record and hides the include in the command table.
    rebuild_cmd_table();
}

// --- argument readers ------------------------------------------------------------------------

std::string script_arg_rest_of_line(const command_record* prompt) {
    interp_state& s = S();
    if (prompt && !parse_push(prompt)) return std::string();
    const char* p = s.buffer + s.scan;
    size_t n = 0;
    while (p[n] && p[n] != '\n') ++n;
    s.scan += int(n);
    // A preview gets the text as typed, with its macros not replaced.
    if (!executing()) return std::string(p, n);
    char buf[script_buffer_size];
    // Longer text is cut to the buffer, but the scan has already moved over all of it, so the cut
    // part is not taken for another argument.
    if (n >= sizeof buf) n = sizeof buf - 1;
    std::memcpy(buf, p, n);
    buf[n] = 0;
    macro_substitute(buf);
    return buf;
}

// Every label of a line table ("name:" in front of the command), by name,
// in the arena of the frame that first searched it: a GOTO or GOSUB whose
// target is computed is found without reading the whole script. A label
// that stands twice keeps its first line and is marked.
struct label_index {
    // The line table the index was made for; an index is used only while this equals the frame's
    // own table.
    const script_line* lines = nullptr;
    struct entry {
        // Points into the script's text and is not null-terminated, so it must be compared with
        // len.
        const char* name = nullptr;
        size_t len = 0;
        script_line* line = nullptr;
        bool twice = false;
    };
    entry* slots = nullptr;
    uint32_t mask = 0;
};

namespace {

// For "loop: PRINT" without a blank after the colon, cmd_start is 5 and the character before it is
// the colon; the name is the 4 characters before that. A colon alone is no label.
bool is_label_line(const script_line& l) { return l.cmd_start > 1 && l.text[l.cmd_start - 1] == ':'; }

// The 32-bit FNV-1a hash; the product is meant to wrap.
uint32_t label_hash(const char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 16777619u;
    return h;
}

label_index::entry& label_slot(const label_index& x, const char* name, size_t len) {
    // Linear probing, which ends because the table always has an empty slot. An empty slot as the
    // result means that the label is unknown and is also the place to enter it. Upper and lower
    // case differ.
    for (uint32_t i = label_hash(name, len) & x.mask;; i = (i + 1) & x.mask) {
        label_index::entry& e = x.slots[i];
        if (!e.name || (e.len == len && std::memcmp(e.name, name, len) == 0)) return e;
    }
}

// The index lives with the script frame that loaded the line table, so
// the subroutine and block frames pushed over it (one per pass of a loop)
// share one index instead of each building its own.
const label_index& labels_of(script_frame* top) {
    if (top->labels && top->labels->lines == top->lines) return *top->labels;
    script_engine_state& g = script_state();
    // Looks downward for the script frame that owns the same line table; if there is none, the
    // index is kept with the given frame.
    script_frame* f = top;
    while (f > g.frames && !(f->state == sf_script && f->lines == top->lines)) --f;
    if (f == g.frames) f = top;
    if (f->labels && f->labels->lines == f->lines) {
        top->labels = f->labels;
        return *f->labels;
    }
    int count = 0;
    for (const script_line* l = f->lines; l < f->lines + f->line_count; ++l) count += is_label_line(*l);
    // A power of two, as the mask needs, and more than twice the number of labels: 7 labels give
    // 16 slots, 8 give 32.
    uint32_t size = 16;
    while (size < uint32_t(count) * 2 + 1) size *= 2;
    auto* x = static_cast<label_index*>(script_alloc(f, sizeof(label_index)));
    x->lines = f->lines;
    x->mask = size - 1;
    x->slots = static_cast<label_index::entry*>(script_alloc(f, size * sizeof(label_index::entry)));
    // The memory comes raw from the arena, and a null name is what marks a slot as empty, so all
    // slots are set before the first label goes in.
    for (uint32_t i = 0; i < size; ++i) x->slots[i] = label_index::entry{};
    for (script_line* l = f->lines; l < f->lines + f->line_count; ++l) {
        if (!is_label_line(*l)) continue;
        const size_t len = size_t(l->cmd_start - 1);
        label_index::entry& e = label_slot(*x, l->text, len);
        if (e.name) {
            // A doubled label is only marked here; the error is raised when a command asks for it.
            e.twice = true;
            continue;
        }
        e = label_index::entry{l->text, len, l, false};
    }
    f->labels = x;
    top->labels = x;
    return *x;
}

}  // namespace

bool script_label_find(const char* label, script_line** target, script_frame** holder) {
    script_engine_state& g = script_state();
    const size_t len = std::strlen(label);
    for (script_frame* f = g.current; f > g.frames; --f) {
        // The current frame is searched whatever its kind, so the holder can be a block or
        // subroutine frame and GOTO works there. Below it only script frames are searched, and
        // never the base frame.
        if (f != g.current && f->state != sf_script) continue;
        if (!f->lines) continue;
        const label_index::entry& e = label_slot(labels_of(f), label, len);
        if (e.twice) raise_message("#pra_labdbl");
        script_line* found = e.line;
        if (found) {
            *target = found;
            *holder = f;
            return true;
        }
    }
    return false;
}

bool script_arg_label_or_line(script_line** target, script_frame** holder) {
    script_engine_state& g = script_state();
    if (!parse_push(label_prompt)) return false;
    if (is_digit(cur()) || cur() == '(') {
        int64_t n = 0;
        if (!script_arg_integer(label_prompt, &n)) return false;
        // In a preview false does not mean that the argument is missing. Callers therefore test
        // executing() before they use the result.
        if (!executing()) return false;
        script_frame* f = g.current;
        if (!script_loaded() || !f->lines || n < 1 || n > f->line_count - 1) raise_cmd_error("##pra_nosline");
        *target = f->lines + (n - 1);
        *holder = f;
        return true;
    }
    if (cur() == '/' || cur() == ',') return false;
    const std::string label = read_word(label_max);
    if (label.empty() || !executing()) return false;
    if (!script_loaded()) raise_cmd_error("##pra_nosline");
    if (!script_label_find(label.c_str(), target, holder)) raise_message("#pra_labnotfnd");
    return true;
}

bool script_arg_file_name(std::string& path) {
    // A script name (kind 4, ".cmm"), optional; a wildcard opens the
    // file-selection dialog and the line runs again with the chosen name.
    return args_file_name(path, file_kind_script | fname_optional) != 0;
}

int script_arg_macro_names(std::string* names, bool* whole_line, int max) {
    int n = 0;
    while (n < max) {
        bool line_option = false;
        if (parse_push(macro_prompt) && cur() == '%') {
            ++S().scan;
            args_need_keyword(g_line_option);
            line_option = true;
        }
        if (!read_macro_name(names[n])) {
            // %LINE belongs to the name behind it, so it cannot stand alone.
            if (line_option) raise_cmd_error("##pra_notmacro");
            break;
        }
        whole_line[n++] = line_option;
    }
    return n;
}

void script_split_into_macros(const std::string* names, const bool* whole_line, int n, const char* text) {
    // The text takes the place of the rest of the line.
    interp_state& s = S();
    const size_t room = size_t(cmd_buffer_size) - size_t(s.scan);
    size_t len = std::strlen(text);
    if (len > room) len = room;
    std::memmove(s.buffer + s.scan, text, len);
    s.buffer[s.scan + int(len)] = 0;
    for (int i = 0; i < n; ++i) {
        std::string value;
        if (whole_line[i]) {
            // Takes all that is left, leading blanks included, so any name after it gets an empty
            // value.
            value = s.buffer + s.scan;
            s.scan += int(value.size());
        } else {
            skip_blanks();
            const int start = s.scan;
            // A quoted part is one value, blanks and quotes included: the text "a b" 12 gives the
            // first macro "a b" with its quotes and the second 12. A missing closing quote takes
            // the rest, and names without text become empty.
            if (cur() == '"') {
                ++s.scan;
                while (cur() && cur() != '"') ++s.scan;
                if (cur() == '"') ++s.scan;
            } else {
                while (cur() && !blank(cur())) ++s.scan;
            }
            value.assign(s.buffer + start, size_t(s.scan - start));
        }
        if (executing()) macro_set(names[i].c_str(), value.c_str());
    }
    args_end();
}

void script_mark_flow() {
    script_engine_state& g = script_state();
    g.flow_mark = true;
    // Both marks are needed: one belongs to the script engine, the other to the command
    // interpreter.
    cmd_mark_flow();
}

}  // namespace ksx
