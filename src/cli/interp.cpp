#include "cli/interp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/prompt_history.h"
#include "cli/command_line.h"
#include "cli/softkeys.h"
#include "core/devices.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/nesting.h"
#include "core/recovery.h"
#include "core/services.h"
#include "files/file_layer.h"
#include "screen/screen_requests.h"
#include "cli/window_pages.h"

namespace ksx {
namespace {

interp_state g_interp;

struct nested_frame;

// A command lookup remembered: a keyword and its token in a table, and what
// the walk down the table found there (or that it found nothing). Script
// loops look up the same few words in the same tables for every line, and
// the walk (includes, switches) was a third of a loop's time. An entry holds
// while the command tables' generation is unchanged (every switch and every
// rewrite of a table built at run time counts) and every table built at run
// time that the walk went through is still the one its function returns.
// Two ways per slot: the slot comes from the table's address, which moves
// from run to run, and with one way two lookups of every line of a loop
// landing on one slot (in some runs only) took turns walking the tables.
constexpr int lookup_memo_size = 128;
constexpr int lookup_memo_ways = 2;
// The tables built at run time that a remembered walk may pass (more: the
// walk is not remembered). The full system's tables put five of them before
// the script commands, so with room for four every PRINT or DO walked.
constexpr int lookup_memo_fns = 8;
struct lookup_memo {
    uint32_t generation = 0;  // 0: empty
    uint32_t used = 0;        // when last found or stored (the older way is replaced)
    const command_record* table = nullptr;
    int token = tok_none;
    char keyword[cmd_keyword_max + 1] = {};
    // The record found: its table and index (table null: nothing found).
    const command_record* match_table = nullptr;
    int match_index = -1;
    // The walk passed a matching locked record.
    bool locked_seen = false;
    int fn_count = 0;
    cmd_table_fn fns[lookup_memo_fns] = {};
    const command_record* fn_tables[lookup_memo_fns] = {};
};

// The run-time tables (cmd_include(fn)) a walk went through.
struct walk_tables {
    int count = 0;
    bool too_many = false;
    cmd_table_fn fns[lookup_memo_fns] = {};
    const command_record* tables[lookup_memo_fns] = {};
};

// The rest of the module's state: what a nested line does not save.
struct interp_globals {
    parse_stack main_stack;
    // The main stack's top as its owner (the command line) saw it last.
    parse_element* main_saved_top = main_stack.items;
    // The special owner's saved stack.
    parse_element* special_base = nullptr;
    parse_element* special_top = nullptr;
    // The radix mode survives nested lines: a nested RADIX keeps its effect.
    uint8_t radix_mode = 16;
    // Guarded calls running now.
    int guard = 0;
    // The stacks of nested lines, one per nesting depth, kept for reuse.
    std::vector<std::unique_ptr<parse_stack>> local_stacks;
    // The innermost nested line.
    nested_frame* frames = nullptr;
    // Lookups of command words at the start of a line (cmd_dispatch_line).
    lookup_memo lookups[lookup_memo_size][lookup_memo_ways];
    uint32_t lookups_used = 0;
};
interp_globals g_interp_globals;

constexpr const char* title_text = "KESTREL PowerPC Development System";

constexpr command_record root_table[] = {
    cmd_header(),
    cmd_end(),
};

// A nested line: the whole interpreter state is saved when it begins and
// put back when it ends, and the line runs on a stack of its own.
struct nested_frame {
    // The buffer is saved up to its ending NUL: a line is its text, and
    // copying the whole buffer for every script line cost more than the
    // rest of the save.
    interp_fields saved;
    size_t saved_length;
    char saved_text[cmd_buffer_size + 1];
    int guard_at_entry;
    bool live = true;
    nested_frame* outer;

    nested_frame();
    ~nested_frame() {
        restore();
        g_interp_globals.frames = outer;
    }
    nested_frame(const nested_frame&) = delete;
    nested_frame& operator=(const nested_frame&) = delete;
    void restore() {
        if (!live) return;
        live = false;
        static_cast<interp_fields&>(g_interp) = saved;
        std::memcpy(g_interp.buffer, saved_text, saved_length);
    }
};

// A parse stack for each nesting depth, made when a depth is first reached.
[[gnu::cold, gnu::noinline]] void grow_local_stacks(int depth) {
    while (int(g_interp_globals.local_stacks.size()) < depth) g_interp_globals.local_stacks.push_back(std::make_unique<parse_stack>());
}

nested_frame::nested_frame()
    : saved(g_interp),
      saved_length(strnlen(g_interp.buffer, cmd_buffer_size) + 1),
      guard_at_entry(g_interp_globals.guard),
      outer(g_interp_globals.frames) {
    std::memcpy(saved_text, g_interp.buffer, saved_length);
    g_interp_globals.frames = this;
    const int depth = ++g_interp.nested;
    if (int(g_interp_globals.local_stacks.size()) < depth) [[unlikely]]
        grow_local_stacks(depth);
    g_interp.base = g_interp.top = g_interp_globals.local_stacks[size_t(depth - 1)]->items;
    g_interp.owner = owner_main;
    g_interp.owner_window = nullptr;
    g_interp.other_base = g_interp.other_top = nullptr;
    parse_reset();
}

// A raise that leaves a nested line outside any guarded call of its own
// puts the outer state back before the unwinding reaches the outer code.
void restore_escaped_frames() {
    for (nested_frame* f = g_interp_globals.frames; f && f->guard_at_entry == g_interp_globals.guard; f = f->outer) f->restore();
}

char at(int pos) { return pos >= 0 && pos < cmd_buffer_size ? g_interp.buffer[pos] : 0; }
char cur() { return at(g_interp.scan); }
bool blank(char c) { return c == ' ' || c == '\t'; }

const command_record* os_table() {
    device_record* os = device_os();
    return os ? os->commands : nullptr;
}

// The keyword is never empty here; its first character is compared first.
bool name_is(const char* name, const char* keyword) {
    return name && name[0] == keyword[0] && std::strcmp(name, keyword) == 0;
}

const command_record* lookup_in(const command_record* table, int depth, walk_tables* seen) {
    if (!table || depth > cmd_include_depth_max) return nullptr;
    const char* kw = g_interp.keyword;
    const cmd_table_walk walk(table);
    for (const command_record* r = table; !r->at_end(); ++r) {
        if (walk.plain_include(*r)) {
            const command_record* inner = r->table();
            if (seen && r->table_fn) {
                if (seen->count == lookup_memo_fns) {
                    seen->too_many = true;
                } else {
                    seen->fns[seen->count] = r->table_fn;
                    seen->tables[seen->count++] = inner;
                }
            }
            if (const command_record* f = lookup_in(inner, depth + 1, seen)) return f;
            continue;
        }
        if (walk.inactive(*r)) continue;
        // An empty name only answers the empty keyword of "::".
        const bool named = kw[0] ? (name_is(r->abbrev, kw) || name_is(r->full_name, kw))
                                 : (g_interp.token == tok_device && (!r->abbrev || !r->abbrev[0]));
        if (!named || !cmd_kind_accepts(r->kind(), g_interp.token)) continue;
        if (walk.locked(*r)) {
            g_interp.locked_seen = true;
            continue;
        }
        g_interp.match_table = table;
        g_interp.match_index = int(r - table);
        return r;
    }
    return nullptr;
}

size_t memo_slot(const command_record* table, int token, const char* keyword) {
    uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(table)) >> 4) * 0x9E3779B97F4A7C15ull ^ uint64_t(token);
    for (const char* p = keyword; *p; ++p) h = (h ^ uint8_t(*p)) * 0x100000001B3ull;
    return size_t(h ^ (h >> 29)) % lookup_memo_size;
}

bool memo_holds(const lookup_memo& m, const command_record* table) {
    if (m.generation != command_tables().generation || m.table != table || m.token != g_interp.token ||
        std::strcmp(m.keyword, g_interp.keyword) != 0)
        return false;
    for (int i = 0; i < m.fn_count; ++i)
        if (m.fns[i]() != m.fn_tables[i]) return false;
    return true;
}

// A lookup not remembered: the walk, its answer remembered in the older of
// the slot's ways (out of line: a running script's lines are remembered).
[[gnu::noinline]] const command_record* lookup_and_remember(const command_record* table, lookup_memo* ways) {
    lookup_memo& m = ways[0].used <= ways[1].used ? ways[0] : ways[1];
    static_assert(lookup_memo_ways == 2);
    const bool locked_before = g_interp.locked_seen;
    g_interp.locked_seen = false;
    walk_tables seen;
    const command_record* r = lookup_in(table, 0, &seen);
    const bool locked = g_interp.locked_seen;
    g_interp.locked_seen = locked_before || locked;
    if (seen.too_many) {
        m.generation = 0;
        return r;
    }
    m.generation = command_tables().generation;
    m.used = ++g_interp_globals.lookups_used;
    m.table = table;
    m.token = g_interp.token;
    std::strcpy(m.keyword, g_interp.keyword);
    m.match_table = r ? g_interp.match_table : nullptr;
    m.match_index = r ? g_interp.match_index : -1;
    m.locked_seen = locked;
    m.fn_count = seen.count;
    for (int i = 0; i < seen.count; ++i) {
        m.fns[i] = seen.fns[i];
        m.fn_tables[i] = seen.tables[i];
    }
    return r;
}

[[gnu::cold, gnu::noinline]] const command_record* lookup_unremembered(const command_record* table) {
    return lookup_in(table, 0, nullptr);
}

// cmd_lookup through the remembered lookups: the same answers and the same
// effects on the match and the locked-record flag as a walk.
const command_record* lookup_remembered(const command_record* table) {
    if (!table || std::strlen(g_interp.keyword) > size_t(cmd_keyword_max)) [[unlikely]]
        return lookup_unremembered(table);
    lookup_memo* ways = g_interp_globals.lookups[memo_slot(table, g_interp.token, g_interp.keyword)];
    for (int w = 0; w < lookup_memo_ways; ++w) {
        lookup_memo& m = ways[w];
        if (!memo_holds(m, table)) continue;
        m.used = ++g_interp_globals.lookups_used;
        if (m.locked_seen) g_interp.locked_seen = true;
        if (!m.match_table) return nullptr;
        g_interp.match_table = m.match_table;
        g_interp.match_index = m.match_index;
        return m.match_table + m.match_index;
    }
    return lookup_and_remember(table, ways);
}

// Scans a keyword of at most `max` characters into the keyword buffer.
// Returns false when it is longer (the scan position back at its start).
}  // namespace

bool keyword_scan_max(int max) {
    // The scan position is kept in a local while the keyword is written:
    // every character stored into the state would otherwise make it read
    // the position again.
    interp_state& s = g_interp;
    s.locked_seen = false;
    s.keyword_start = s.scan;
    s.token = tok_none;
    s.keyword[0] = 0;
    int n = 0;
    int scan = s.scan;
    const auto at_scan = [&s](int pos) { return pos >= 0 && pos < cmd_buffer_size ? s.buffer[pos] : char(0); };
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(at_scan(scan));
        if (c == 0) {
            s.keyword[n] = 0;
            s.scan = scan;
            if (s.execute_mode == exec_preview) raise_quiet();
            s.token = tok_final;
            break;
        }
        if (blank(char(c))) {
            s.keyword[n] = 0;
            s.keyword_end = scan;
            s.scan = scan + 1;
            s.token = tok_final;
            return true;
        }
        if (c == '\n') {
            s.keyword[n] = 0;
            s.scan = scan;
            s.token = tok_final;
            break;
        }
        if (c == ':') {
            s.keyword[n] = 0;
            s.keyword_end = scan++;
            if (at_scan(scan) == ':') ++scan;
            s.scan = scan;
            s.token = tok_device;
            return true;
        }
        if (c == '.') {
            s.keyword[n] = 0;
            s.keyword_end = scan++;
            const char d = at_scan(scan);
            if (blank(d)) {
                ++scan;
                s.token = tok_final;
            } else if (d == 0 && s.execute_mode != exec_preview) {
                s.token = tok_final;
            } else {
                s.token = tok_group;
            }
            s.scan = scan;
            return true;
        }
        if (n == max) {
            s.scan = s.keyword_start;
            s.keyword[0] = 0;
            return false;
        }
        // Letters are upper-cased; every other character is kept as it is.
        s.keyword[n++] = char(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        ++scan;
    }
    s.keyword_end = s.scan;
    return true;
}

void cmd_call_handler(const command_record& r) {
    if (r.handler) r.handler(cmd_call{r, g_interp, device_current()});
}

void cmd_run_record(const command_record* r) {
    if (r->handler) {
        cmd_call_handler(*r);
    } else if (r->kind() == ck_subtable) {
        if (!cmd_dispatch_group(r->table())) raise_need_keyword();
    }
}

const command_record* cmd_last_match() {
    return g_interp.match_table && g_interp.match_index >= 0 ? g_interp.match_table + g_interp.match_index : nullptr;
}

namespace {

void dispatch_line_thunk(const command_record* table) { cmd_dispatch_line(table); }

// Copies prompt and text into the command buffer; false when they do not
// fit within `limit` characters.
bool fill_buffer(const char* prompt, const char* text, size_t limit) {
    const size_t p = std::strlen(prompt), t = std::strlen(text);
    if (p + t > limit) return false;
    g_interp.prompt_len = int(p);
    std::memcpy(g_interp.buffer, prompt, p);
    std::memcpy(g_interp.buffer + p, text, t);
    g_interp.buffer[p + t] = 0;
    return true;
}

// A new line to execute: each one reports its own errors, even the same
// error at the same position as the line before.
void begin_executed_line() {
    g_interp.last_error_key.clear();
    g_interp.last_error_pos = -1;
    g_interp.kind_flags = 0;
    g_interp.recent_help = nullptr;
}

int run_program_line(const char* prompt, const char* text, size_t limit, int mode) {
    device_record* dev = device_current();
    int result = 0;
    {
        nested_frame frame;
        if (queue().progress != -1) progress_hide();
        if (!fill_buffer(prompt, text, limit)) {
            cmd_show_error("#cbf_linetoolong");
            return 0;
        }
        begin_executed_line();
        if (g_interp.by_program == run_typed) g_interp.by_program = run_program;
        g_interp.execute_mode = mode;
        result = cmd_run_repeated();
        cmd_finish(result);
    }
    if (device_current() != dev && dev) device_activate_tables(dev);
    return result;
}

// The prompt alone, parsed again in preview so that the next command
// starts from the device's tables. Errors here are not the user's.
void preview_prompt() {
    const int by = g_interp.by_program;
    command_line_state& cl = cmdline();
    fill_buffer(cl.prompt.c_str(), "", cmd_typed_max);
    parse_reset();
    g_interp.execute_mode = exec_preview;
    g_interp.by_program = run_silent;
    cmd_run_line();
    g_interp.by_program = by;
}

}  // namespace

interp_state& interp() { return g_interp; }

void interp_leave_escaped_lines() { restore_escaped_frames(); }

void interp_reset() {
    g_interp = interp_state{};
    for (auto& ways : g_interp_globals.lookups)
        for (lookup_memo& m : ways) m = lookup_memo{};
    g_interp_globals.lookups_used = 0;
    g_interp.base = g_interp.top = g_interp_globals.main_stack.items;
    parse_reset();
    g_interp_globals.main_saved_top = g_interp.top;
    g_interp_globals.special_base = g_interp_globals.special_top = nullptr;
    g_interp_globals.guard = 0;
}

void interp_error_position(int* begin, int* end) {
    *begin = g_interp.error_pos;
    *end = g_interp.error_end;
}
int interp_error_column() { return g_interp.error_pos; }
bool interp_executed_by_program() { return g_interp.by_program != run_typed; }
bool interp_command_line_scanned() {
    if (g_interp.by_program != run_typed || g_interp.execute_mode == exec_preview) return false;
    int p = g_interp.scan;
    while (blank(at(p))) ++p;
    return at(p) == 0;
}
void interp_restore_nested_parse() {
    // Every raise with a message passes here first: it is not a quiet one.
    restore_escaped_frames();
    g_interp.quiet_unwind = false;
}
// The command text without its device prompt (window titles put the
// window's device prompt in front themselves).
const char* interp_current_command_text() {
    const int p = g_interp.prompt_len >= 0 && g_interp.prompt_len < cmd_buffer_size ? g_interp.prompt_len : 0;
    return g_interp.buffer + p;
}

const char* interp_current_help_topic() {
    if (g_interp.help_topic) return g_interp.help_topic;
    return g_interp.finished_help_topic ? g_interp.finished_help_topic : "";
}

const command_record* cmd_root_table() { return root_table; }
uint8_t& cmd_radix_mode() { return g_interp_globals.radix_mode; }

void cmd_interpreter_init() {
    g_interp_globals.radix_mode = 16;
    interp_reset();
    if (device_record* d = device_choose_default()) device_activate_tables(d);
    cmdline_show_prompt();
    preview_prompt();
    msg_show_text(title_text, "_logo", msg_class_title, false, attr_title);
}

// --- parse stack ------------------------------------------------------

bool parse_push(const command_record* element) { return parse_push_with_callback(element, 0); }

namespace {
// Pushes an element whose text begins at `start`; the open element below
// ends there.
void push_at(const command_record* element, intptr_t callback, int start) {
    if (g_interp.top - g_interp.base >= parse_stack_size - 1) raise_cmd_error("#cbf_stackov");
    if (g_interp.top->end < 0) g_interp.top->end = int16_t(start);
    ++g_interp.top;
    *g_interp.top = parse_element{element, nullptr, callback, int16_t(start), -1};
}
}  // namespace

bool parse_push_with_callback(const command_record* element, intptr_t callback) {
    if (element) push_at(element, callback, g_interp.scan);
    return args_stop_if_preview_end();
}

void parse_push_element(const command_record* element, intptr_t value) {
    if (!element) return;
    if (g_interp.top - g_interp.base >= parse_stack_size - 1) raise_message("#cbf_stackov");
    if (g_interp.top->end < 0) g_interp.top->end = g_interp.top->start;
    const int16_t start = g_interp.top->end;
    ++g_interp.top;
    *g_interp.top = parse_element{element, nullptr, value, start, -1};
}

bool parse_mark_start() {
    g_interp.top->start = int16_t(g_interp.scan);
    return args_stop_if_preview_end();
}

void parse_set_matched_record(const command_record* record) {
    g_interp.top->matched = record;
    if (record) {
        const uint32_t k = record->kind();
        if ((k == ck_group || k == ck_value || k == ck_device || k == ck_subtable) && record->help)
            g_interp.help_topic = record->help;
        if ((k == ck_group || k == ck_subtable) && g_interp.first_group_start < 0) {
            g_interp.first_group_start = g_interp.keyword_start;
            g_interp.first_group_device = device_current();
        }
    }
    if (g_interp.top->end < 0) g_interp.top->end = int16_t(g_interp.scan);
}

void parse_stack_use_main() {
    if (g_interp.owner == owner_main) return;
    parse_stack_restore();
}

void parse_stack_use_window(parse_stack* stack, void* window) {
    if (g_interp.owner == owner_main) {
        g_interp.other_base = g_interp.base;
        g_interp.other_top = g_interp.top;
        g_interp.other_owner = g_interp.owner;
        g_interp.other_window = g_interp.owner_window;
    }
    g_interp.base = g_interp.top = stack->items;
    g_interp.owner = owner_window;
    g_interp.owner_window = window;
    parse_reset();
}

void parse_stack_restore() {
    if (!g_interp.other_base) return;
    std::swap(g_interp.base, g_interp.other_base);
    std::swap(g_interp.top, g_interp.other_top);
    std::swap(g_interp.owner, g_interp.other_owner);
    std::swap(g_interp.owner_window, g_interp.other_window);
}

void parse_reset() {
    g_interp.top = g_interp.base;
    *g_interp.base = parse_element{root_table, nullptr, 0, 0, -1};
}

void parse_save_for_owner() {
    // A nested line's stack lives only as long as the line.
    if (g_interp.nested > 0) return;
    if (g_interp.owner == owner_main && g_interp.base == g_interp_globals.main_stack.items) {
        g_interp_globals.main_saved_top = g_interp.top;
    } else if (g_interp.owner == owner_special) {
        g_interp_globals.special_base = g_interp.base;
        g_interp_globals.special_top = g_interp.top;
    }
}

const parse_element* parse_main_saved_top() { return g_interp_globals.main_saved_top; }
const parse_element* parse_main_base() { return g_interp_globals.main_stack.items; }

namespace {
// The main stack may be changed from outside only between lines.
bool main_stack_idle() { return g_interp_globals.guard == 0 && g_interp.nested == 0; }
}  // namespace

bool parse_main_push(const command_record* element, intptr_t value, const command_record* matched) {
    if (!element || !main_stack_idle()) return false;
    parse_element* top = g_interp_globals.main_saved_top;
    if (top - g_interp_globals.main_stack.items >= parse_stack_size - 1) return false;
    if (top->end < 0) top->end = top->start;
    parse_element* e = top + 1;
    *e = parse_element{element, matched, value, top->end, -1};
    g_interp_globals.main_saved_top = e;
    if (g_interp.owner == owner_main && g_interp.base == g_interp_globals.main_stack.items) g_interp.top = e;
    return true;
}

bool parse_main_drop_top() {
    if (!main_stack_idle() || g_interp_globals.main_saved_top <= g_interp_globals.main_stack.items) return false;
    --g_interp_globals.main_saved_top;
    g_interp_globals.main_saved_top->end = -1;
    if (g_interp.owner == owner_main && g_interp.base == g_interp_globals.main_stack.items) g_interp.top = g_interp_globals.main_saved_top;
    return true;
}

// --- scanning and lookup ------------------------------------------------

void keyword_scan() {
    if (!keyword_scan_max(cmd_keyword_max)) raise_spec_too_long();
}

const command_record* cmd_lookup(const command_record* table) { return lookup_in(table, 0, nullptr); }

bool cmd_kind_accepts(uint32_t kind, int token) {
    switch (kind) {
        case ck_group:
        case ck_value:
        case ck_subtable: return token == tok_group || token == tok_final;
        case ck_device: return token == tok_device;
        case ck_qualifier: return token == tok_group;
        case ck_final:
        case ck_symbol:
        case ck_symbol2: return token == tok_final;
        case ck_include: return true;
        default: return false;
    }
}

void cmd_dispatch_line(const command_record* table) {
    if (table) parse_push(table);
    const char c = cur();
    if (c == '&') {
        for (int p = g_interp.scan + 1;; ++p) {
            const char d = at(p);
            if (d == 0 || blank(d)) return;
            if (d == '=') {
                cmd_macro_assign(p);
                return;
            }
        }
    }
    if (c == 0 || blank(c)) return;
    keyword_scan();
    if (g_interp.token == tok_device) {
        // A device prefix is looked up in the OS device's top table. The
        // keyword is complete ("::" ended it), so its element begins at the
        // keyword and a preview goes on into the device's own table.
        push_at(os_table(), 0, g_interp.keyword_start);
    } else if (!g_interp.keyword[0]) {
        raise_invalid_command();
    }
    const command_record* r = lookup_remembered(g_interp.top->element);
    if (!r) {
        // Every device understands the OS device's commands.
        const command_record* own = g_interp.top->element;
        g_interp.top->element = os_table();
        r = lookup_remembered(g_interp.top->element);
        if (!r) {
            g_interp.top->element = own;
            g_interp.pending_error_end = g_interp.keyword_end;
            g_interp.scan = g_interp.keyword_start;
            raise_invalid_command();
        }
    }
    parse_set_matched_record(r);
    skip_blanks();
    if (r->kind() == ck_qualifier && cmd_flags(*r) == ck_qualifier) parse_push(g_interp.top->element);
    cmd_run_record(r);
}

int cmd_dispatch_keyword(const command_record* table) {
    parse_push(table);
    return cmd_dispatch_keyword_in(table);
}

int cmd_dispatch_keyword_in(const command_record* table) {
    keyword_scan();
    const command_record* r = cmd_lookup(table);
    if (!r) {
        g_interp.pending_error_end = g_interp.keyword_end;
        g_interp.scan = g_interp.keyword_start;
        raise_invalid_command();
    }
    parse_set_matched_record(r);
    skip_blanks();
    cmd_run_record(r);
    return 1;
}

void cmd_macro_assign(int equals_pos) {
    char name[260];
    const int n = equals_pos - g_interp.scan;
    if (n <= 0 || n > 259) raise_spec_too_long();
    std::memcpy(name, g_interp.buffer + g_interp.scan, size_t(n));
    name[n] = 0;
    g_interp.scan = equals_pos + 1;
    skip_blanks();
    if (!services().script.macro_assign(name)) raise_not_implemented();
}

bool scan_at_keyword_end() {
    const char c = cur();
    return c == 0 || blank(c) || c == '.' || c == ':';
}
bool scan_at_item_end() {
    const char c = cur();
    return c == 0 || blank(c) || c == ',' || c == ';';
}
bool scan_at_blank() { return blank(cur()); }

// --- running lines ------------------------------------------------------

int cmd_guarded_call(guarded_fn fn, const command_record* arg) {
    ++g_interp_globals.guard;
    g_interp.quiet_unwind = false;
    int result = 1;
    const uint64_t files_before = file_open_mark();
    try {
        nest_scope scope;
        fn(arg);
    } catch (const command_abort&) {
        result = 0;
        // What the aborted step was writing is not complete: its files never
        // replace their targets.
        file_abandon_since(files_before);
    }
    --g_interp_globals.guard;
    // Files the step opened to close automatically go now that its nesting
    // level has ended (a nested step closes only its own).
    file_close_auto();
    return result;
}

int cmd_guard_depth() { return g_interp_globals.guard; }

void cmd_state_reset() {
    g_interp.scan = 0;
    g_interp.error_pos = g_interp.error_end = -1;
    g_interp.pending_error_end = -1;
    g_interp.cmd_error = false;
    g_interp.first_group_start = -1;
    g_interp.first_group_device = nullptr;
    g_interp.help_topic = nullptr;
    g_interp.secret_start = g_interp.secret_end = -1;
    g_interp.cd_next_file = false;
}

void cmd_secret_begin() {
    int p = g_interp.scan;
    while (blank(at(p))) ++p;
    g_interp.secret_start = p;
    g_interp.secret_end = -1;
}

void cmd_secret_end() {
    if (g_interp.secret_start < 0) return;
    // The scanner may stand past the blanks or the comma behind the argument.
    int e = g_interp.scan;
    const int len = int(std::strlen(g_interp.buffer));
    if (e > len) e = len;
    while (e > g_interp.secret_start && (blank(at(e - 1)) || at(e - 1) == ',')) --e;
    g_interp.secret_end = e < g_interp.secret_start ? g_interp.secret_start : e;
}

std::string cmd_masked_buffer() {
    std::string text = g_interp.buffer;
    const int start = g_interp.secret_start;
    if (start < 0 || start > int(text.size())) return text;
    const int end = g_interp.secret_end < 0 ? int(text.size()) : g_interp.secret_end;
    if (end <= start) return text;
    return text.substr(0, size_t(start)) + "\"\"" + text.substr(size_t(end));
}

int cmd_run_line() {
    if (g_interp.execute_mode != exec_preview) g_interp.finished_help_topic = nullptr;
    cmd_state_reset();
    const int returned = cmd_guarded_call(dispatch_line_thunk, nullptr);
    // A quiet unwind is the end of a preview or a command error (which sets
    // the flag); any raise with a message means the command failed.
    const bool ok = !g_interp.cmd_error && (returned || g_interp.quiet_unwind);
    g_interp.quiet_unwind = false;
    return ok ? 1 : 0;
}

namespace {

// Runs the line, and again while the repeat counter that RePeaT set on the
// first pass is above 1. Each pass starts from the parse state the first
// one started from (the elements a pass pushed are dropped, so a long
// repeat never fills the stack). `finish_each`: every pass is finished
// (logged) on its own, as lines run by program are; a typed line is
// finished once by its caller.
int run_passes(bool finish_each) {
    const int mode = g_interp.execute_mode;
    const int by = g_interp.by_program;
    parse_element* const start = g_interp.top;
    const parse_element start_element = *start;
    g_interp.repeat = 0;
    g_interp.repeat_pass = 0;
    for (;;) {
        const bool error_before = msg_state().error_this_pass;
        msg_state().error_this_pass = false;
        const int ok = cmd_run_line();
        const bool error_shown = msg_state().error_this_pass;
        msg_state().error_this_pass = error_before || error_shown;
        if (finish_each) cmd_finish(ok);
        const bool again = ok && mode != exec_preview && g_interp.repeat > 1 &&
                           !(error_shown && services().script.error_stop());
        if (!again) {
            g_interp.repeat = 0;
            return ok;
        }
        --g_interp.repeat;
        ++g_interp.repeat_pass;
        main_pass_light();
        g_interp.top = start;
        *start = start_element;
        g_interp.execute_mode = mode;
        g_interp.by_program = by;
    }
}

}  // namespace

int cmd_run_repeated() { return run_passes(true); }

namespace {
// Runs a parse of the command line's text. Typed while a command runs (a
// wait that dispatches input), it is a nested line, so that the running
// command's state survives it; else it starts on the main stack's root.
template <typename F>
int run_typed_parse(F run) {
    if (g_interp_globals.guard > 0) {
        nested_frame frame;
        return run();
    }
    parse_stack_use_main();
    parse_reset();
    return run();
}
}  // namespace

int cmd_execute_typed() {
    command_line_state& cl = cmdline();
    const std::string line = cl.prompt + cl.edit;
    if (line.size() > size_t(cmd_typed_max)) {
        cmd_show_error("#cbf_linetoolong");
        return 0;
    }
    services().session.history_add(line.c_str());
    return run_typed_parse([&] {
        fill_buffer(cl.prompt.c_str(), cl.edit.c_str(), cmd_typed_max);
        begin_executed_line();
        g_interp.execute_mode = exec_run;
        g_interp.by_program = run_typed;
        g_interp.encrypted = false;
        const int r = run_passes(false);
        // The history got the line before it ran; a key read from it is
        // blanked there now (the buffer holds the typed line unchanged).
        const bool secret = g_interp.secret_start >= 0;
        const std::string masked = secret ? cmd_masked_buffer() : std::string();
        cmd_finish(r);
        if (secret) services().session.history_mask(line.c_str(), masked.c_str());
        return r;
    });
}

int cmd_preview_typed() {
    command_line_state& cl = cmdline();
    const size_t plen = cl.prompt.size();
    size_t cut = cl.cursor > int(plen) ? size_t(cl.cursor) - plen : 0;
    std::string text = cl.edit.substr(0, cut < cl.edit.size() ? cut : cl.edit.size());
    if (cut > cl.edit.size()) text += ' ';
    return run_typed_parse([&] {
        if (!fill_buffer(cl.prompt.c_str(), text.c_str(), cmd_typed_max)) return 0;
        g_interp.execute_mode = exec_preview;
        g_interp.by_program = run_typed;
        return cmd_run_line();
    });
}

int cmd_execute(const char* text) {
    device_record* dev = device_current();
    // The prompt, the text and one more must stay within a typed line.
    return run_program_line(dev ? dev->prompt : "", text ? text : "", size_t(cmd_typed_max - 1), exec_run);
}

int cmd_execute_on_cmdline_device(const char* text, int encrypted) {
    device_record* dev = cmdline().device ? cmdline().device : device_current();
    const char* prompt = dev ? dev->prompt : "";
    const bool saved = g_interp.encrypted;
    g_interp.encrypted = encrypted != 0;
    const int r = run_program_line(prompt, text ? text : "", size_t(cmd_typed_max), exec_script);
    g_interp.encrypted = saved;
    return r;
}

int cmd_execute_recalled(const char* text) {
    cmdline_store_text(text ? text : "");
    return cmd_execute_typed();
}

namespace {

// The text of a parse element in the command buffer, without the blanks
// around it.
std::string element_text(const parse_element* e, int end_of_text) {
    int from = e->start, to = e->end >= 0 ? e->end : end_of_text;
    if (from < 0) from = 0;
    if (to > cmd_buffer_size) to = cmd_buffer_size;
    while (from < to && blank(at(from))) ++from;
    while (to > from && (blank(at(to - 1)) || at(to - 1) == 0)) --to;
    return std::string(g_interp.buffer + from, size_t(to > from ? to - from : 0));
}

// A typed line succeeded: the text of every argument prompt that matched
// becomes the prompt's default and goes to its argument history.
void note_argument_texts() {
    const int end = int(std::strlen(g_interp.buffer));
    for (parse_element* e = g_interp.base + 1; e <= g_interp.top; ++e) {
        const command_record* m = e->matched;
        if (!m || m->kind() != ck_argument) continue;
        const std::string t = element_text(e, end);
        if (t.empty()) continue;
        if (m->full_name) arg_prompt_note_text(m, t.c_str());
        if (arg_prompt_history(*m) >= 0) services().session.arg_history_add(arg_prompt_history(*m), t.c_str());
    }
}

}  // namespace

namespace {

// The end of a line that succeeded and was typed or holds a secret: the
// command log takes the line with its secret masked; a typed line's
// argument texts, its recent-files entry and the command line are updated.
[[gnu::noinline]] void finish_kept_line(bool typed) {
    const service_set& s = services();
    command_line_state& cl = cmdline();
    const bool secret = g_interp.secret_start >= 0;
    const std::string masked = secret ? cmd_masked_buffer() : std::string();
    const std::string_view kept = secret ? std::string_view(masked) : std::string_view(g_interp.buffer);
    if (!g_interp.encrypted) s.session.command_log(kept.data());
    if (typed) note_argument_texts();
    if (typed && g_interp.recent_help)
        s.session.recent_add(g_interp.recent_help, kept.data() + std::min<size_t>(size_t(g_interp.prompt_len), kept.size()));
    if (typed) {
        cl.edit.clear();
        cl.cursor = int(cl.prompt.size());
        cl.error_mark = -1;
    }
}

// The end of a line that failed.
[[gnu::noinline]] void finish_failed_line(bool typed) {
    const service_set& s = services();
    command_line_state& cl = cmdline();
    // A command error leaves the script to take it; a raise with a
    // message has already told the script on its way.
    if (!typed && g_interp.cmd_error) s.script.error();
    if (typed) {
        const int end = int(cl.prompt.size() + cl.edit.size());
        const int pos = g_interp.error_pos;
        cl.cursor = pos >= int(cl.prompt.size()) && pos <= end ? pos : end;
        cl.error_mark = pos;
    }
    parse_save_for_owner();
}

}  // namespace

void cmd_finish(int result) {
    if (g_interp.execute_mode == exec_preview) return;
    g_interp.execute_mode = exec_preview;
    g_interp.finished_help_topic = g_interp.help_topic;
    const bool typed = g_interp.by_program == run_typed;
    const service_set& s = services();
    command_line_state& cl = cmdline();
    if (result) {
        const int prompt_end = int(cl.prompt.size());
        parse_element* first = nullptr;
        for (parse_element* e = g_interp.base + 1; e <= g_interp.top; ++e) {
            if (e->start >= prompt_end) {
                first = e;
                break;
            }
        }
        // Most lines hold no secret and are run by program: they are logged
        // as they are, uncopied.
        if (typed || g_interp.secret_start >= 0) [[unlikely]]
            finish_kept_line(typed);
        else if (!g_interp.encrypted)
            s.session.command_log(g_interp.buffer);
        if (g_interp.nested == 0) {
            if (first && result != 2) {
                g_interp.top = first;
                first->end = -1;
                first->matched = nullptr;
                if (cl.device) device_activate_tables(cl.device);
            } else {
                preview_prompt();
            }
        }
        parse_save_for_owner();
    } else {
        finish_failed_line(typed);
    }
    if (g_interp.by_program == run_typed) g_interp.by_program = run_program;
    if (g_interp.nested == 0) softkeys_changed();
}

bool cmd_executing() { return g_interp.execute_mode != exec_preview; }

void cmd_mark_flow() { g_interp.kind_flags |= cmd_kind_flow; }

void cmd_note_recent(const char* help_name) { g_interp.recent_help = help_name; }

}  // namespace ksx
