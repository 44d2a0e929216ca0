#include "script/script_engine.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/devices.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/services.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "script/script_commands.h"
#include "script/script_direct.h"
#include "script/script_io.h"
#include "script/script_macros.h"

namespace ksx {
namespace {

script_engine_state g_script_engine;

constexpr size_t arena_chunk = 4096;
constexpr uint32_t arena_large_threshold = 100;
constexpr uint32_t poll_interval_ms = 200;

bool blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks_in(const char* p) {
    while (blank(*p)) ++p;
    return p;
}

[[noreturn]] void raise_at_line(const char* key, int line) {
    msg_set_param(0, std::to_string(line));
    raise_message(key);
}

// The directory last written into the conventions: the frame's pointer and
// the length written. Block and loop frames push and pop with every pass of
// a loop and share their script's pointer, so most of them compare one
// pointer instead of the text. The pointer kept is always the current
// frame's (every change of the current frame or of its directory comes
// here), so it never outlives the arena that holds its text.
const char* g_script_engine_dir = nullptr;
size_t g_script_engine_dir_length = 0;
bool g_script_engine_dir_known = false;

void set_script_dir() {
    const script_frame* f = g_script_engine.current;
    std::string& kept = file_conventions().script_dir;
    if (g_script_engine_dir_known && f->dir == g_script_engine_dir && kept.size() == g_script_engine_dir_length) return;
    const char* dir = f->dir ? f->dir : "";
    if (kept != dir) kept = dir;
    g_script_engine_dir = f->dir;
    g_script_engine_dir_length = kept.size();
    g_script_engine_dir_known = true;
}

void set_current(script_frame* f) {
    g_script_engine.current = f;
    set_script_dir();
}

script_frame* base() { return g_script_engine.frames; }

// Closes a script file after a failed load without a second report.
void close_quietly(file_handle* h) {
    if (h == file_none || !file_is_open(h)) return;
    h->flags &= ~FILE_ABORT_MASK;
    file_close(h);
}

// A script that failed to load is popped before its error goes on, so
// that the caller's ON ERROR sees the caller's frame.
void abandon_load(script_frame* f) {
    while (g_script_engine.current >= f && g_script_engine.current > base()) script_frame_pop();
}

// --- reading script files -------------------------------------------------

// Lines of a plain text file, each stored NUL-terminated. Returns the number
// of lines read.
int read_plain_lines(file_handle* h, const char* path, std::string& text) {
    char buf[script_read_max + 1];
    int lines = 0;
    for (;;) {
        const int r = file_read_line(h, buf, script_read_max);
        if (r < 0) {
            file_error_report(FILE_ABORT_ALL, path);
            raise_abort();
        }
        if (r == 0) break;
        const size_t len = std::strlen(buf);
        ++lines;
        if (len > size_t(script_line_max)) raise_at_line("#pra_errsyntax", lines);
        // A NUL byte inside the line would hide the rest of it from the
        // length check (the rest would then run as a line of its own): a
        // line holds none, as on the command line. The read gives the bytes
        // stored plus one for a line end; one NUL at the very end of the
        // file cuts nothing off.
        if (len + 1 < size_t(r)) raise_at_line("#pra_errsyntax", lines);
        text.append(buf, len);
        text.push_back(0);
        // A last line without a line end: nothing follows.
        if (size_t(r) == len) break;
    }
    return lines;
}

int read_encrypted_lines(file_handle* h, const char* path, const char* key, size_t key_len, std::string& text) {
    struct file_source {
        file_handle* h;
        const char* path;
    } src{h, path};
    const auto read = [](void* ctx, uint8_t* buf, size_t n) {
        const file_source& f = *static_cast<const file_source*>(ctx);
        const int r = file_read(f.h, buf, n);
        if (r < 0) {
            file_error_report(FILE_ABORT_ALL, f.path);
            raise_abort();
        }
        return size_t(r);
    };
    return script_encrypted_lines(g_script_engine.cipher, key, key_len, read, &src, text);
}

// Copies the lines into the frame's arena, three NULs behind the last one.
char* store_text(script_frame* f, const std::string& text) {
    char* block = static_cast<char*>(script_alloc(f, text.size() + 3));
    std::memcpy(block, text.data(), text.size());
    std::memset(block + text.size(), 0, 3);
    return block;
}

// Sets the fields of a frame that starts a script.
void init_script_frame(script_frame* f, const char* name, bool from_file, const char* args, int mode) {
    f->state = sf_script;
    f->lines = nullptr;
    f->labels = nullptr;
    f->pc = nullptr;
    f->line_count = 0;
    f->mode = mode;
    f->encrypted = 0;
    f->repeat = 0;
    f->origin = nullptr;
    std::string dir;
    if (from_file) {
        file_path_split(name, &dir, nullptr);
        f->dir = script_strdup(f, dir.c_str());
    } else {
        f->dir = nullptr;
    }
    f->file = script_strdup(f, name);
    f->line_buffer = static_cast<char*>(script_alloc(f, script_buffer_size));
    const size_t n = std::strlen(args);
    const size_t keep = n < size_t(script_buffer_size - 1) ? n : size_t(script_buffer_size - 1);
    std::memcpy(f->line_buffer, args, keep);
    f->line_buffer[keep] = 0;
    f->args = script_strdup(f, args);
    set_script_dir();
}

// --- the line parser --------------------------------------------------------

// Whether the command word (from p up to a blank or tab) holds "V." or
// "VAR.": those HLL commands keep their ';' separators.
bool hll_command_word(const char* p) {
    for (; *p && !blank(*p); ++p) {
        const char c0 = char(p[0] & ~0x20);
        if (c0 == 'V' && p[1] == '.') return true;
        if (c0 == 'V' && char(p[1] & ~0x20) == 'A' && char(p[2] & ~0x20) == 'R' && p[3] == '.') return true;
    }
    return false;
}

// Only blanks, a comment or the end may follow at p.
bool only_comment_follows(const char* p) {
    p = skip_blanks_in(p);
    return *p == 0 || *p == ';' || (p[0] == '/' && p[1] == '/');
}

struct parse_failure {
    const char* key;
    int line;
};

// Parses the lines of the frame's text. Raises (after the caller's clean-up)
// through the returned failure.
bool parse_lines(script_frame* f, char* text, int count, parse_failure& fail) {
    script_line* lines = static_cast<script_line*>(script_alloc(f, sizeof(script_line) * size_t(count + 1)));
    for (int i = 0; i <= count; ++i) lines[i] = script_line{};
    script_line* open[script_block_depth_max + 2] = {};
    int depth = 1;
    bool prev_continued = false;
    bool prev_comment = false;
    bool in_string = false;
    size_t chain = 0;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        script_line& l = lines[i];
        const size_t len = std::strlen(p);
        l.type = sl_command;
        l.cmd_start = 1;
        l.comment = prev_continued && prev_comment ? 0 : -1;
        l.depth = uint8_t(depth);
        l.text = p;
        chain = prev_continued ? chain + len : len;
        if (chain > size_t(script_joined_max)) {
            fail = {"#pra_errsyntax", i + 1};
            return false;
        }
        l.length = int16_t(len);
        if (!prev_continued) {
            in_string = false;
            const char c = p[0];
            if (c == ';' || c == '/') {
                l.cmd_start = 0;
            } else if (!blank(c)) {
                size_t j = 0;
                while (p[j] && !blank(p[j]) && p[j] != '"' && p[j] != '=' && p[j] != ':') ++j;
                l.cmd_start = p[j] == ':' && p[j + 1] != ':' ? int16_t(j + 1) : 0;
            }
            const char* q = skip_blanks_in(p + l.cmd_start);
            if (*q == 0 || *q == ';' || (q[0] == '/' && q[1] == '/')) {
                l.type = sl_empty;
                l.comment = 0;
            } else if (*q == '(') {
                const char* r = q + 1;
                if (*r == '&') {
                    ++r;
                    if (*r == '-' || *r == '+') ++r;
                }
                if (!only_comment_follows(r)) {
                    fail = {"#pra_errsyntax", i + 1};
                    return false;
                }
                l.type = sl_open;
                ++depth;
                if (depth > script_block_depth_max) {
                    fail = {"#pra_nesting", i + 1};
                    return false;
                }
                open[depth] = &l;
            } else if (*q == ')') {
                if (!only_comment_follows(q + 1)) {
                    fail = {"#pra_errsyntax", i + 1};
                    return false;
                }
                l.type = sl_close;
                if (depth <= 1) {
                    fail = {"#pra_nesting", i + 1};
                    return false;
                }
                script_line* o = open[depth];
                --depth;
                o->partner = &l;
                l.opener = o;
            }
        }
        if (l.comment < 0) {
            const size_t from = prev_continued ? 0 : size_t(l.cmd_start);
            const bool semicolon = !prev_continued && !hll_command_word(skip_blanks_in(p + from));
            for (size_t k = from; k < len; ++k) {
                const char c = p[k];
                if (c == '&') l.macro = 1;
                if (c == '"') {
                    in_string = !in_string;
                } else if (!in_string) {
                    if (c == '\'' && k + 2 < len && p[k + 1] && p[k + 2] == '\'') {
                        k += 2;
                    } else if (c == '/' && p[k + 1] == '/') {
                        l.comment = int16_t(k);
                        break;
                    } else if (c == ';' && semicolon) {
                        l.comment = int16_t(k);
                        break;
                    }
                }
            }
        }
        l.continued = len > 0 && p[len - 1] == '\\' ? 1 : 0;
        prev_continued = l.continued != 0;
        prev_comment = l.comment >= 0;
        p += len + 1;
    }
    if (depth > 1) {
        fail = {"#pra_nesting", int(open[depth] - lines) + 1};
        return false;
    }
    script_line& end = lines[count];
    end.type = sl_end;
    end.depth = 1;
    end.text = p;
    f->lines = lines;
    f->labels = nullptr;
    f->line_count = count;
    f->pc = lines;
    return true;
}

// Parses a loaded frame and starts or halts it. A parse error ends the
// half-loaded script before it is raised.
void parse_and_start(script_frame* f, char* text, int count) {
    set_script_dir();
    parse_failure fail{};
    if (!parse_lines(f, text, count, fail)) {
        abandon_load(f);
        raise_at_line(fail.key, fail.line);
    }
    script_breakpoint_resolve();
    if (g_script_engine.step_state == 0) {
        script_run();
    } else {
        g_script_engine.step_state = 0;
        script_halt();
    }
}

// Pushes the frame of a script whose lines (each NUL-ended) are in text,
// copies them into its arena, then parses and starts it. A failure on the
// way pops the half-made frame before it goes on.
void start_frame(const char* name, bool from_file, const char* args, int mode, int encrypted, const std::string& text,
                 int lines) {
    script_frame* f = script_frame_push(g_script_engine.current);
    char* block = nullptr;
    try {
        init_script_frame(f, name, from_file, args, mode);
        f->encrypted = encrypted;
        block = store_text(f, text);
    } catch (const command_abort&) {
        abandon_load(f);
        throw;
    }
    // The text counts one more (empty) line than were read.
    parse_and_start(f, block, lines + 1);
}

// --- stepping ---------------------------------------------------------------

void push_block(script_line* open_line) {
    device_record* dev = cmdline().device ? cmdline().device : device_current();
    script_frame* b = script_frame_push(g_script_engine.current);
    b->state = sf_block;
    b->mode = 0;
    b->saved_device = dev;
    b->origin = open_line;
}

void close_block() {
    script_frame* b = g_script_engine.current;
    if (b->state != sf_block) {
        // A ")" reached without its block frame (a line number jumped into
        // a block): only the line is passed.
        return;
    }
    device_record* dev = cmdline().device ? cmdline().device : device_current();
    if (b->saved_device && b->saved_device != dev) {
        device_activate_tables(b->saved_device);
        cmdline_show_prompt();
    }
    script_line* behind = b->pc;
    script_frame_pop();
    g_script_engine.current->pc = behind;
}

bool is_while_line(const script_line* l) {
    return l->type == sl_command && !l->continued &&
           (script_line_starts_with(l, "WHILE") || script_line_starts_with(l, "V.WHILE") ||
            script_line_starts_with(l, "VAR.WHILE"));
}

// Ends the passes of loop frames whose body has run (step 8).
void settle_loops() {
    for (;;) {
        script_frame* f = g_script_engine.current;
        if (f == base()) return;
        script_frame* parent = f - 1;
        if (f->state == sf_while && f->pc != parent->pc) {
            script_line* back = f->origin;
            script_frame_pop();
            g_script_engine.current->pc = back;
            continue;
        }
        if (f->state == sf_repeat && f->pc != parent->pc) {
            script_line* next = script_next_statement(f->pc);
            if (f->repeat == -1) script_user_wait();
            if (f->repeat == -1 || --f->repeat > 0) {
                if (next->type != sl_end && is_while_line(next)) {
                    f->pc = next;
                    f->state = sf_repeat_while;
                } else {
                    f->pc = parent->pc;
                }
                return;
            }
            // Exhausted: the parent continues behind the body, and behind
            // the WHILE line that closes it.
            script_line* behind = f->pc;
            if (next->type != sl_end && is_while_line(next)) behind = script_skip_statement(next);
            script_frame_pop();
            g_script_engine.current->pc = behind;
            continue;
        }
        return;
    }
}

// States of a line's substitution plan (script_line::macro_planned).
enum : uint8_t { plan_unknown = 0, plan_none = 1, plan_once = 2, plan_kept = 3 };

// Runs one statement as a command line.
void execute_line(script_frame* f) {
    script_line* first = f->pc;
    if (script_direct_run(f, first)) return;
    char buf[script_buffer_size];
    bool macro = false;
    const char* text = script_statement_text(first, buf, &f->pc, &macro);
    if (macro) {
        if (text != buf) {
            std::strcpy(buf, text);
            text = buf;
        }
        // A line of its own that runs again (a loop's) substitutes by the
        // plan of its references; lines that run once keep nothing.
        if (!first->continued && first->macro_planned == plan_once) {
            first->macro_plan = macro_plan_make(script_table_owner(f->lines), buf);
            first->macro_planned = first->macro_plan ? plan_kept : plan_none;
        }
        if (first->continued || first->macro_planned != plan_kept || !macro_plan_apply(*first->macro_plan, buf)) {
            if (macro_substitute(buf) == 0) {
                for (script_line* l = first; l < f->pc; ++l) l->macro = 0;
            } else if (!first->continued && first->macro_planned == plan_unknown) {
                first->macro_planned = plan_once;
            }
        }
    }
    struct executing_scope {
        script_line* saved;
        explicit executing_scope(script_line* l) : saved(g_script_engine.executing) { g_script_engine.executing = l; }
        ~executing_scope() { g_script_engine.executing = saved; }
    } scope(first);
    const int encrypted = f->encrypted;
    message_state& m = msg_state();
    const bool error_before = m.error_this_pass;
    m.error_this_pass = false;
    const int ok = cmd_execute_on_cmdline_device(text, encrypted);
    const bool shown = m.error_this_pass;
    m.error_this_pass = error_before || shown;
    // Only the line just run counts: an error shown by an earlier line,
    // while SETUP.WARNSTOP was still off, does not stop a later one.
    g_script_engine.warn_stop = ok && shown;
}

}  // namespace

script_engine_state& script_state() { return g_script_engine; }

script_frame* script_table_owner(const script_line* lines) {
    for (script_frame* f = g_script_engine.frames + 1; f <= g_script_engine.current; ++f)
        if (f->lines == lines) return f;
    return g_script_engine.current;
}

void script_cipher_absent_mask(char*, size_t) { raise_not_implemented_msg(); }
void* script_cipher_absent_open(const char*, size_t) { raise_not_implemented_msg(); }
void script_cipher_absent_decrypt(void*, uint8_t[8]) { raise_not_implemented_msg(); }

// The plain text of an encrypted container: after the 64-byte header, the
// data in 8-byte blocks deciphered one by one. The host's line-end byte ends
// a line, CR bytes are dropped; the padding behind the stored length is not
// part of the text.
int script_encrypted_lines(const script_cipher& c, const char* key, size_t key_len,
                           size_t (*read)(void* ctx, uint8_t* buf, size_t n), void* ctx, std::string& text) {
    uint8_t header[script_crypt_header];
    if (read(ctx, header, sizeof header) != sizeof header ||
        std::memcmp(header, script_crypt_magic, sizeof script_crypt_magic) != 0)
        raise_message("#crypt_invmagic");
    uint32_t remaining = get_u32le(header + 32);
    void* cipher = c.open(key, key_len);
    const host_file_conventions& conv = file_conventions();
    const char line_end = conv.line_end[conv.line_end_len == 2 ? 1 : 0];
    int lines = 0;
    bool open_line = false;
    uint8_t block[8];
    while (remaining > 0) {
        const size_t r = read(ctx, block, sizeof block);
        if (r == 0) break;
        if (r < sizeof block) std::memset(block + r, 0, sizeof block - r);
        c.decrypt_block(cipher, block);
        const uint32_t take = remaining < 8 ? remaining : 8;
        remaining -= take;
        for (uint32_t i = 0; i < take; ++i) {
            const char ch = char(block[i]);
            if (ch == line_end) {
                text.push_back(0);
                ++lines;
                open_line = false;
            } else if (ch != '\r' && ch != 0) {
                text.push_back(ch);
                open_line = true;
            }
        }
        if (r < sizeof block) break;
    }
    if (open_line) {
        text.push_back(0);
        ++lines;
    }
    return lines;
}


void script_reset() {
    // Pop without side effects on the run state, then start over.
    while (g_script_engine.current > base()) script_frame_pop();
    script_frame_items_release(base());
    script_on_release(base());
    base()->on_list = nullptr;
    if (base()->arena) pool_destroy(&base()->arena);
    for (file_handle*& h : g_script_engine.files) {
        if (h) close_quietly(h);
        h = nullptr;
    }
    const script_cipher cipher = g_script_engine.cipher;
    g_script_engine = script_engine_state{};
    g_script_engine.current = g_script_engine.frames;
    g_script_engine.cipher = cipher;
    script_cmd_reset();
    script_init();
}

void script_init() {
    for (file_handle*& h : g_script_engine.files) h = nullptr;
    g_script_engine.run = false;
    g_script_engine.step_state = 0;
    g_script_engine.bp_line = 0;
    g_script_engine.bp_file.clear();
    g_script_engine.bp_once = false;
    g_script_engine.bp_resolved = nullptr;
    g_script_engine.screen_update_mode = 1;
    script_frame* b = base();
    b->state = sf_base;
    b->file = "";
    b->args = "";
    b->line_buffer = nullptr;
    b->dir = nullptr;
    b->items = nullptr;
    b->macros = nullptr;
    b->labels = nullptr;
    b->on_list = nullptr;
    b->lock = 0;
    b->mode = 1;
    // The conventions may have been set apart from the frames (a reset).
    g_script_engine_dir_known = false;
    macro_visibility_changed();
    set_current(b);
}

// --- starting scripts ---------------------------------------------------------

void script_open_file(const char* path, const char* args, int mode, const char* key, size_t key_len) {
    if (key) {
        // Nothing of an encrypted script may reach the command log: one
        // comment line names it, then the log closes.
        services().session.command_log_encrypted(path);
        g_script_engine.step_state = 0;
    }
    const uint32_t flags = FILE_READ | FILE_ABORT_MASK | (key ? 0u : FILE_TEXT);
    // A script not found by its name is looked for in the search path.
    std::string found = path;
    if (!services().file.is_file(path)) services().file.find_on_path(found);
    file_handle* h = file_open(found.c_str(), flags);
    if (h == file_none) raise_abort();
    path = found.c_str();
    // The whole text is read before the frame is pushed: an error while
    // reading finds the caller's frame current, and its ON ERROR handler.
    std::string text;
    int lines = 0;
    try {
        lines = key ? read_encrypted_lines(h, path, key, key_len, text) : read_plain_lines(h, path, text);
    } catch (const command_abort&) {
        close_quietly(h);
        throw;
    }
    file_close(h);
    start_frame(path, true, args ? args : "", mode, key ? 1 : 0, text, lines);
}

void script_start_text(const char* text, size_t length, const char* name) {
    std::string lines_text;
    int lines = 0;
    size_t i = 0;
    while (i < length) {
        size_t j = i;
        while (j < length && text[j] != '\n') ++j;
        size_t end = j;
        if (end > i && text[end - 1] == '\r') --end;
        for (size_t k = i; k < end; ++k)
            if (text[k] != 0) lines_text.push_back(text[k]);
        lines_text.push_back(0);
        ++lines;
        i = j + 1;
    }
    start_frame(name ? name : "()", name && *name && *name != '(', "", 1, 0, lines_text, lines);
}

void script_start_buffer(const char* text, int line_count, size_t length) {
    // Exactly line_count NUL-terminated lines are taken from the buffer.
    std::string lines_text;
    int lines = 0;
    size_t i = 0;
    while (lines < line_count && i < length) {
        const size_t n = strnlen(text + i, length - i);
        lines_text.append(text + i, n);
        lines_text.push_back(0);
        ++lines;
        i += n + 1;
    }
    start_frame("()", false, "", 1, 0, lines_text, lines);
}

// --- running ----------------------------------------------------------------------

namespace {
// The clock is read every few lines only: reading it for each line was a
// noticeable part of a tight loop's time.
constexpr int lines_per_clock_read = 16;

bool poll_due() {
    if (++g_script_engine.lines_since_clock < lines_per_clock_read) return false;
    g_script_engine.lines_since_clock = 0;
    return uint32_t(ticks_ms() - g_script_engine.last_poll) > poll_interval_ms;
}
}  // namespace

void script_user_wait() {
    queue().user_wait = true;
    if (queue().user_gone) queue().break_requested = true;
}

namespace {

// The poll between lines (every 200 ms): the link, a user break, the idle
// hooks and remote requests. True when the step must return.
[[gnu::noinline]] bool poll_between_lines() {
    g_script_engine.last_poll = ticks_ms();
    link_poll_throttled();
    if (queue().break_requested) {
        queue_skip_text_events();
        if (script_stop_request()) {
            queue().break_requested = false;
            return true;
        }
        queue().break_requested = false;
    } else {
        poll_hooks_run();
        queue_serve_remote_now();
    }
    if (!g_script_engine.run) {
        script_halt();
        return true;
    }
    return false;
}

[[gnu::cold, gnu::noinline]] void stop_on_warning() {
    g_script_engine.warn_stop = false;
    script_stop_request();
    script_halt();
}

// The line at the breakpoint: true when the script halts there.
[[gnu::noinline]] bool halts_at_breakpoint() {
    if (g_script_engine.step_state == 2) {
        g_script_engine.step_state = 0;
    } else if (g_script_engine.step_state != 1) {
        g_script_engine.step_state = 0;
        if (g_script_engine.bp_once) {
            g_script_engine.bp_once = false;
            g_script_engine.bp_line = 0;
            g_script_engine.bp_file.clear();
            g_script_engine.bp_resolved = nullptr;
        }
        script_halt();
        return true;
    }
    return false;
}

// The line types that jump: the end, GOTO, GOSUB, RETURN and ELSE.
[[gnu::noinline]] void run_jump_line(script_frame* f, script_line* l) {
    switch (l->type) {
        case sl_end: script_end(""); break;
        case sl_goto:
            f->pc = l + 1;
            if (script_line_cache_valid(l)) {
                script_goto_line(l->partner, l);
            } else {
                f->pc = l;
                g_script_engine.flow_mark = false;
                execute_line(f);
            }
            break;
        case sl_gosub:
            f->pc = l + 1;
            if (script_line_cache_valid(l)) {
                script_push_subroutine(l->cached_frame, l->partner, "", 0);
            } else {
                f->pc = l;
                g_script_engine.flow_mark = false;
                execute_line(f);
            }
            break;
        case sl_return:
            f->pc = l + 1;
            script_return("");
            break;
        case sl_else: f->pc = script_skip_statement(script_next_statement(l + 1)); break;
        default: break;
    }
}

// After a single step: the next line shown is a command, and the script
// halts.
[[gnu::noinline]] void halt_after_single_step() {
    script_frame* c = g_script_engine.current;
    if (c->pc)
        while (c->pc->type == sl_empty) ++c->pc;
    g_script_engine.step_state = 0;
    script_halt();
}

}  // namespace

void script_step() {
    g_script_engine.handler_guard = false;
    g_script_engine.warn_stop = false;
    g_script_engine.last_poll = ticks_ms();
    if (g_script_engine.current == base()) {
        script_halt();
        return;
    }
    if (!g_script_engine.current->lines) {
        script_end("");
        return;
    }
    for (;;) {
        if (!g_script_engine.run) [[unlikely]] {
            script_halt();
            return;
        }
        if (poll_due()) [[unlikely]] {
            if (poll_between_lines()) return;
        }
        if (g_script_engine.warn_stop && g_script_engine.warn_stop_setting) [[unlikely]] {
            stop_on_warning();
            return;
        }
        script_frame* f = g_script_engine.current;
        if (f == base() || !f->lines) [[unlikely]] {
            script_end("");
            continue;
        }
        script_line* l = f->pc;
        if (g_script_engine.bp_resolved && l == g_script_engine.bp_resolved) [[unlikely]] {
            if (halts_at_breakpoint()) return;
        }
        g_script_engine.flow_mark = true;
        switch (l->type) {
            case sl_empty: f->pc = l + 1; break;
            case sl_open:
                f->pc = l + 1;
                push_block(l);
                break;
            case sl_close:
                f->pc = l + 1;
                close_block();
                break;
            case sl_end:
            case sl_goto:
            case sl_gosub:
            case sl_return:
            case sl_else: run_jump_line(f, l); break;
            default:
                g_script_engine.flow_mark = false;
                execute_line(f);
                break;
        }
        if (g_script_engine.step_state == 1 && g_script_engine.run) [[unlikely]]
            halt_after_single_step();
        settle_loops();
        if (g_script_engine.screen_update_mode == 2)
            main_pass_step(0);
        else if (!g_script_engine.flow_mark)
            main_pass_light();
    }
}

void script_run() {
    g_script_engine.run = true;
    g_script_engine.current->running = 1;
    ++g_script_engine.run_changes;
}

script_frame* script_halt() {
    const bool was = g_script_engine.run;
    g_script_engine.run = false;
    g_script_engine.current->running = 0;
    if (was) ++g_script_engine.run_changes;
    return was ? g_script_engine.current : nullptr;
}

bool script_loaded() { return g_script_engine.current->state != sf_base; }
bool script_running() { return g_script_engine.run; }
void script_stop() { script_stop_request(); }
bool script_macro_assign(const char* name) {
    macro_assign(name);
    return true;
}
bool script_error_stops_repeat() { return g_script_engine.warn_stop_setting && g_script_engine.run; }

void script_step_one() {
    if (!script_loaded()) raise_message("#pra_notrun");
    // Not while a window has taken over the command line.
    if (window_command().active) return;
    g_script_engine.step_state = 1;
    script_run();
}

void script_continue() {
    if (!script_loaded()) raise_message("#pra_notrun");
    if (!g_script_engine.run) {
        if (g_script_engine.step_state != 2) g_script_engine.step_state = 0;
        script_run();
    }
}

bool script_wait_for_choice() {
    if (!g_script_engine.run) return false;
    g_script_engine.step_state = 0;
    g_script_engine.flow_mark = true;
    cmd_mark_flow();
    script_halt();
    return true;
}

void script_resume_after_choice() {
    if (script_loaded() && !g_script_engine.run) script_continue();
}

void script_set_line(const char* text) {
    script_frame* f = g_script_engine.current;
    if (!script_loaded() || !f->line_buffer) return;
    const size_t n = strnlen(text, script_buffer_size - 1);
    std::memcpy(f->line_buffer, text, n);
    f->line_buffer[n] = 0;
}

// --- frames ---------------------------------------------------------------------

void* script_alloc(script_frame* f, size_t n) {
    n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (!f->arena) f->arena = xpool_create(arena_chunk, arena_large_threshold, 0);
    void* p = pool_alloc(&f->arena, n);
    if (!p) raise_out_of_memory();
    return p;
}

char* script_strdup(script_frame* f, const char* text) {
    const size_t n = std::strlen(text);
    char* p = static_cast<char*>(script_alloc(f, n + 1));
    std::memcpy(p, text, n + 1);
    return p;
}

script_frame* script_frame_push(script_frame* copy_of) {
    if (g_script_engine.current >= g_script_engine.frames + script_frame_count - 1) raise_message("#pra_stackov");
    script_frame* f = g_script_engine.current + 1;
    const uint32_t mask = g_script_engine.current->event_mask;
    *f = *copy_of;
    f->arena = nullptr;
    f->items = nullptr;
    f->macros = nullptr;
    f->on_list = nullptr;
    f->event_mask = mask;
    f->lock = 0;
    f->running = g_script_engine.run ? 1 : 0;
    f->saved_device = nullptr;
    f->origin = nullptr;
    set_current(f);
    return f;
}

void script_frame_pop() {
    script_frame* f = g_script_engine.current;
    if (f == base()) return;
    script_on_release(f);
    script_frame_items_release(f);
    if (f->arena) pool_destroy(&f->arena);
    const bool was_script = f->state == sf_script;
    *f = script_frame{};
    set_current(f - 1);
    if (!g_script_engine.current->running) {
        if (g_script_engine.run) ++g_script_engine.run_changes;
        g_script_engine.run = false;
        g_script_engine.step_state = 0;
    }
    if (was_script) script_breakpoint_resolve();
}

void script_end(const char* text) {
    script_frame* f = g_script_engine.current;
    while (f > base() && f->state != sf_script) --f;
    if (f == base()) {
        script_end_all();
        return;
    }
    const int mode = f->mode;
    std::string keep = text ? text : "";
    while (g_script_engine.current >= f) script_frame_pop();
    if (g_script_engine.current == base()) {
        script_end_all();
        return;
    }
    if (mode == 0 && g_script_engine.current->line_buffer) script_set_line(keep.c_str());
    script_breakpoint_resolve();
}

void script_end_all() {
    while (g_script_engine.current > base()) script_frame_pop();
    set_current(base());
    script_halt();
    g_script_engine.step_state = 0;
    for (int i = 0; i < script_file_slots; ++i) script_file_close(i);
    // A pending wait or input belonged to a line that is gone now.
    script_io_drop_pending();
    script_breakpoint_resolve();
}

// Pops the frames above f for a jump. A running script goes on running at
// the target, also when the frame it lands in had been halted (a jump out
// of an ON handler into the waiting script).
static void leave_frames_to(script_frame* f) {
    const bool was_running = g_script_engine.run;
    while (g_script_engine.current > f) script_frame_pop();
    if (was_running && !g_script_engine.run) script_run();
}

script_line* script_caller_line(script_frame* f) {
    if (f->origin) return f->origin;
    if (f <= base()) return nullptr;
    const script_frame* below = f - 1;
    if (!below->pc || !below->lines || below->pc <= below->lines) return nullptr;
    return script_statement_start(const_cast<script_frame*>(below), below->pc - 1);
}

void script_goto_line(script_line* target, script_line* ref) {
    script_frame* f = g_script_engine.current;
    auto in_table = [&](const script_frame* fr) {
        return fr->lines && target >= fr->lines && target < fr->lines + fr->line_count + 1;
    };
    for (;;) {
        const bool leave = !in_table(f) || !ref || target->depth < ref->depth || f->state >= sf_while;
        if (!leave) break;
        if (f->state <= sf_subroutine) raise_message("#pra_nest");
        ref = script_caller_line(f);
        --f;
    }
    if (target->depth != ref->depth) raise_message("#pra_nest");
    if (f->state == sf_block && f->origin) {
        const script_line* open = f->origin;
        if (!(target > open && (!open->partner || target < open->partner))) raise_message("#pra_nest");
    }
    leave_frames_to(f);
    f->pc = target;
}

void script_jumpto_line(script_line* target, script_frame* holder) {
    if (target->depth != 1) raise_message("#pra_nest");
    // The script frame of the holder: subroutines and blocks are left too.
    script_frame* f = holder;
    while (f > base() && f->state != sf_script) --f;
    if (f == base()) raise_message("#pra_nest");
    leave_frames_to(f);
    f->pc = target;
}

script_frame* script_push_subroutine(script_frame* holder, script_line* target, const char* text, int mode) {
    script_frame* f = script_frame_push(holder);
    f->state = sf_subroutine;
    f->pc = target;
    f->mode = mode;
    f->repeat = 0;
    f->line_buffer = static_cast<char*>(script_alloc(f, script_buffer_size));
    const size_t n = strnlen(text, script_buffer_size - 1);
    std::memcpy(f->line_buffer, text, n);
    f->line_buffer[n] = 0;
    f->args = script_strdup(f, f->line_buffer);
    return f;
}

void script_return(const char* text) {
    script_frame* f = g_script_engine.current;
    while (f > base() && f->state >= sf_block) --f;
    if (f->state != sf_subroutine) raise_message("#pra_stackun");
    // The subroutine's own entry decides where its text goes.
    const int mode = f->mode;
    std::string keep = text ? text : "";
    while (g_script_engine.current >= f) script_frame_pop();
    if (mode == 0) script_set_line(keep.c_str());
}

const char* script_statement_text(script_line* first, char* buf, script_line** after, bool* macro) {
    *macro = first->macro != 0;
    if (!first->continued && !*macro) {
        *after = first + 1;
        const char* s = skip_blanks_in(first->text + first->cmd_start);
        if (first->comment < 0) return s;
        const char* end = first->text + first->comment;
        const size_t n = end > s ? size_t(end - s) : 0;
        std::memcpy(buf, s, n);
        buf[n] = 0;
        return buf;
    }
    // Continuation lines are joined: each without its '\'. A comment ends
    // the text; the lines that continue a comment are comment too.
    size_t n = 0;
    bool commented = false;
    script_line* l = first;
    for (;;) {
        const char* s = l == first ? skip_blanks_in(l->text + l->cmd_start) : l->text;
        if (!commented) {
            const char* end = l->text + l->length;
            if (l->comment >= 0) {
                end = l->text + l->comment;
                commented = true;
            } else if (l->continued) {
                --end;
            }
            const size_t k = end > s ? size_t(end - s) : 0;
            if (n + k >= size_t(script_buffer_size)) raise_message("#pra_linetoolong");
            std::memcpy(buf + n, s, k);
            n += k;
        }
        *macro = *macro || l->macro;
        const bool more = l->continued && l[1].type != sl_end;
        ++l;
        if (!more) break;
    }
    buf[n] = 0;
    *after = l;
    return buf;
}

int script_line_number(const script_frame* f, const script_line* l) {
    if (!f || !f->lines || !l) return 0;
    return int(l - f->lines) + 1;
}

script_line* script_next_statement(script_line* l) {
    while (l->type == sl_empty) ++l;
    return l;
}

script_line* script_skip_statement(script_line* l) {
    if (l->type == sl_end) return l;
    if (l->type == sl_open && l->partner) return l->partner + 1;
    while (l->continued && l[1].type != sl_end) ++l;
    return l + 1;
}

script_line* script_statement_start(script_frame* f, script_line* l) {
    while (l > f->lines && l[-1].continued) --l;
    return l;
}

bool script_line_starts_with(const script_line* l, const char* word) {
    if (!l->text) return false;
    const char* p = skip_blanks_in(l->text + l->cmd_start);
    size_t i = 0;
    for (; word[i]; ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return p[i] == 0 || blank(p[i]);
}

bool script_line_cache_valid(const script_line* l) {
    const script_frame* f = l->cached_frame;
    if (!f || f < base() || f > g_script_engine.current || !f->lines || !l->partner) return false;
    return l->partner >= f->lines && l->partner < f->lines + f->line_count;
}

script_line* script_executing_line() { return g_script_engine.run ? g_script_engine.executing : nullptr; }

bool script_repeat_statement() {
    script_line* l = script_executing_line();
    script_frame* f = g_script_engine.current;
    if (!l || !f->lines || l < f->lines || l > f->lines + f->line_count) return false;
    f->pc = l;
    return true;
}

bool script_statement_repeats() {
    const script_line* l = script_executing_line();
    return l && g_script_engine.current && g_script_engine.current->pc == l;
}

// --- breakpoint ---------------------------------------------------------------------

void script_breakpoint_resolve() {
    g_script_engine.bp_resolved = nullptr;
    const script_frame* f = g_script_engine.current;
    if (!g_script_engine.bp_line || f->state == sf_base || !f->lines) return;
    if (!g_script_engine.bp_file.empty() && file_name_compare(f->file, g_script_engine.bp_file.c_str()) != 0) return;
    if (g_script_engine.bp_line > f->line_count) return;
    g_script_engine.bp_resolved = f->lines + (g_script_engine.bp_line - 1);
}

// --- file slots ------------------------------------------------------------------------

int script_file_write(int slot, const char* text, bool line_end) {
    if (slot < 0 || slot >= script_file_slots || !g_script_engine.files[slot]) return -1;
    return line_end ? file_write_line(g_script_engine.files[slot], text)
                    : file_write(g_script_engine.files[slot], text, std::strlen(text));
}

void script_file_close(int slot) {
    if (slot < 0 || slot >= script_file_slots || !g_script_engine.files[slot]) return;
    file_handle* h = g_script_engine.files[slot];
    g_script_engine.files[slot] = nullptr;
    if (file_is_open(h) && file_close(h) < 0) file_show_error();
}

// --- embedded definition blocks ------------------------------------------------------------

bool script_take_block(std::string& text, bool substitute_default) {
    script_frame* f = g_script_engine.current;
    if (!g_script_engine.run || !f->lines || f->pc->type != sl_open || !f->pc->partner) return false;
    script_line* open = f->pc;
    const char* p = skip_blanks_in(open->text + open->cmd_start) + 1;
    bool substitute = substitute_default;
    if (*p == '&') substitute = p[1] != '-';
    text.clear();
    for (script_line* l = open + 1; l < open->partner; ++l) {
        char buf[script_buffer_size];
        const size_t n = strnlen(l->text, script_buffer_size - 1);
        std::memcpy(buf, l->text, n);
        buf[n] = 0;
        if (substitute && l->macro) macro_substitute(buf);
        text += buf;
        text += '\n';
    }
    f->pc = open->partner + 1;
    return true;
}

}  // namespace ksx
