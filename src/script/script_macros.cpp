#include "script/script_macros.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/remote.h"
#include "core/message.h"
#include "core/timing.h"
#include "script/script_commands.h"
#include "script/script_io.h"
#include "script/script_values.h"

namespace ksx {
namespace {

constexpr int substitute_passes_max = 10;
constexpr long references_per_pass_max = 1'000'000;

void release_nothing(script_item*) {}

void print_macro(const script_item* item, std::string& out) {
    const macro_item* m = reinterpret_cast<const macro_item*>(item);
    out += m->head.name;
    out += '=';
    out += m->value ? m->value : "";
}

void print_nothing(const script_item*, std::string&) {}


}  // namespace

// Open addressing over the frame's macros, newest of each name; grown to
// twice its size at half load. It lives in the frame's arena and goes with
// it.
struct macro_index {
    macro_item** slots = nullptr;
    uint32_t mask = 0;
    uint32_t used = 0;
};

namespace {

constexpr uint32_t macro_index_first_size = 64;

uint32_t name_hash(const char* name, size_t n) {
    uint32_t h = 2166136261u;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The slot of the name of n characters (not NUL-ended: substitution looks
// names up where they stand in the line).
macro_item** index_slot(const macro_index& x, const char* name, size_t n) {
    for (uint32_t i = name_hash(name, n) & x.mask;; i = (i + 1) & x.mask) {
        macro_item** s = &x.slots[i];
        if (!*s) return s;
        const char* have = (*s)->head.name;
        if (std::memcmp(have, name, n) == 0 && have[n] == 0) return s;
    }
}

macro_item** index_slot(const macro_index& x, const char* name) { return index_slot(x, name, std::strlen(name)); }

macro_item** index_new_slots(script_frame* f, uint32_t size) {
    auto** slots = static_cast<macro_item**>(script_alloc(f, size * sizeof(macro_item*)));
    std::memset(static_cast<void*>(slots), 0, size * sizeof(macro_item*));
    return slots;
}

uint32_t g_script_macros_visibility = 1;

// Makes m the macro its name finds in the frame.
void index_add(script_frame* f, macro_item* m) {
    macro_visibility_changed();
    if (!f->macros) {
        f->macros = static_cast<macro_index*>(script_alloc(f, sizeof(macro_index)));
        *f->macros = macro_index{index_new_slots(f, macro_index_first_size), macro_index_first_size - 1, 0};
    }
    macro_index& x = *f->macros;
    if ((x.used + 1) * 2 > x.mask + 1) {
        const macro_index old = x;
        x.mask = old.mask * 2 + 1;
        x.slots = index_new_slots(f, x.mask + 1);
        for (uint32_t i = 0; i <= old.mask; ++i)
            if (old.slots[i]) *index_slot(x, old.slots[i]->head.name) = old.slots[i];
    }
    macro_item** s = index_slot(x, m->head.name);
    if (!*s) ++x.used;
    *s = m;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

struct found_macro {
    macro_item* item = nullptr;
    script_frame* frame = nullptr;
};

// Lookup from the current frame down; a locked frame ends the walk and is
// not searched itself.
found_macro find_visible(const char* name, size_t n) {
    script_engine_state& g = script_state();
    for (script_frame* f = g.current; f >= g.frames; --f) {
        if (f->lock != 0) break;
        if (f->macros)
            if (macro_item* m = *index_slot(*f->macros, name, n)) return {m, f};
    }
    return {};
}

found_macro find_visible(const char* name) { return find_visible(name, std::strlen(name)); }

// The first word of a line behind a device prefix, upper case, into
// `word` when it has at most `max` characters (else "").
template <size_t N>
void first_word_short(const char* p, char (&word)[N]) {
    while (blank(*p)) ++p;
    const char* end = p;
    while (*end && !blank(*end)) ++end;
    for (const char* d = p; d + 1 < end; ++d)
        if (d[0] == ':' && d[1] == ':') {
            p = d + 2;
            break;
        }
    const size_t n = size_t(end - p);
    word[0] = 0;
    if (n >= N) return;
    for (size_t i = 0; i < n; ++i) word[i] = p[i] >= 'a' && p[i] <= 'z' ? char(p[i] - 'a' + 'A') : p[i];
    word[n] = 0;
}

// A macro name as a reference gives it: where it starts and its length
// (with the '&'). A plain reference names its macro where it stands; the
// "&(name)" form is copied with the '&' put in front.
struct reference_name {
    const char* text = nullptr;
    size_t length = 0;
    char bracketed[macro_name_max + 1] = {};
};

// Length of a macro name behind '&' at p (name characters, or "(name)");
// sets the name and the characters the reference takes. 0 when p does not
// hold a reference.
size_t reference_at(const char* p, reference_name& name) {
    if (p[0] != '&') return 0;
    if (p[1] == '(') {
        size_t k = 2;
        while (macro_name_char(p[k])) ++k;
        if (p[k] != ')' || k == 2 || k - 2 > size_t(macro_name_max - 1)) return 0;
        name.bracketed[0] = '&';
        std::memcpy(name.bracketed + 1, p + 2, k - 2);
        name.bracketed[k - 1] = 0;
        name.text = name.bracketed;
        name.length = k - 1;
        return k + 1;
    }
    size_t k = 1;
    while (macro_name_char(p[k])) ++k;
    if (k == 1) return 0;
    name.text = p;
    name.length = k;
    return k;
}

// Appends a macro's value to out (inside a string its quotes doubled);
// the number of characters written, -1 without a macro.
int append_value(const macro_item* m, std::string& out, bool in_quotes) {
    if (!m) return -1;
    const size_t before = out.size();
    if (!in_quotes) {
        out.append(m->value);
        return int(out.size() - before);
    }
    for (const char* v = m->value; *v; ++v) {
        out += *v;
        if (*v == '"') out += '"';
    }
    return int(out.size() - before);
}

// Writes the value of a visible macro into out as macro_expand_into does.
int expand_reference(const reference_name& name, std::string& out, bool in_quotes) {
    return append_value(find_visible(name.text, name.length).item, out, in_quotes);
}

// The length of a character constant at p outside a string ('c', '' for
// 0, ''' for the quote), 0 when p does not start one. Its character is no
// string quote: in '"' the '"' leaves the quote state as it is.
size_t char_constant_at(const char* p) {
    if (p[0] != '\'') return 0;
    if (p[1] == '\'') return p[2] == '\'' ? 3 : 2;
    return p[1] != 0 && p[2] == '\'' ? 3 : 0;
}

// Whether `start` lies inside a string: the quotes before it counted, the
// quote character of a character constant ('"') not.
bool quoted_at(const char* line, size_t start) {
    bool in_quotes = false;
    for (size_t i = 0; i < start; ++i) {
        const size_t c = in_quotes ? 0 : char_constant_at(line + i);
        if (c) {
            i += c - 1;
            continue;
        }
        if (line[i] == '"') in_quotes = !in_quotes;
    }
    return in_quotes;
}

// One pass over the line from `start`: references of visible macros are
// replaced. Returns the number replaced; the result is written back only
// when it fits. The text is built in one buffer kept from line to line.
int substitute_pass(char* line, size_t start, long max_refs) {
    static std::string out;
    out.assign(line, start);
    bool in_quotes = quoted_at(line, start);
    int replaced = 0;
    long refs = 0;
    reference_name name;
    const char* p = line + start;
    while (*p) {
        if (const size_t c = in_quotes ? 0 : char_constant_at(p)) {
            out.append(p, c);
            p += c;
            continue;
        }
        if (*p == '"') in_quotes = !in_quotes;
        size_t n = 0;
        if (*p == '&' && refs < max_refs && (n = reference_at(p, name)) != 0) {
            ++refs;
            if (expand_reference(name, out, in_quotes) >= 0) {
                ++replaced;
                p += n;
                continue;
            }
            out.append(p, n);
            p += n;
            continue;
        }
        // The plain run up to the next character that means something here.
        const char* q = p + 1;
        while (*q && *q != '&' && *q != '"' && *q != '\'') ++q;
        out.append(p, size_t(q - p));
        p = q;
    }
    if (replaced) {
        if (out.size() >= size_t(script_buffer_size)) raise_message("#pra_linetoolong");
        std::memcpy(line, out.data(), out.size());
        line[out.size()] = 0;
    }
    return replaced;
}

// An assignment line "&name=" or "&&name=": offset behind the '=' (the name
// is kept), or 0.
size_t assignment_name_end(const char* p) {
    size_t k = 0;
    if (p[k] != '&') return 0;
    ++k;
    if (p[k] == '&') ++k;
    const size_t first = k;
    while (macro_name_char(p[k])) ++k;
    return k > first && p[k] == '=' ? k + 1 : 0;
}

// Element tables end with an end record, as every table the command line
// walks for softkeys.
constexpr command_record macro_element[] = {cmd_prompt(" <value> ", ":macro"), cmd_end()};

}  // namespace

// --- names ------------------------------------------------------------------

bool macro_name_char(char c) {
    return (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool macro_name_valid(const char* name) {
    if (!name || name[0] != '&') return false;
    size_t k = 1;
    while (name[k]) {
        if (!macro_name_char(name[k])) return false;
        ++k;
    }
    return k > 1 && k <= size_t(macro_name_max);
}

// --- lookup and storage -----------------------------------------------------

macro_item* macro_find(const char* name) { return find_visible(name).item; }

uint32_t macro_visibility() { return g_script_macros_visibility; }
void macro_visibility_changed() { ++g_script_macros_visibility; }
void script_macros_reset() { macro_visibility_changed(); }

macro_item* macro_find_visible(const char* name, script_frame** frame) {
    const found_macro fm = find_visible(name);
    *frame = fm.frame;
    return fm.item;
}

macro_item* macro_find_in_frame(script_frame* f, const char* name) {
    return f->macros ? *index_slot(*f->macros, name) : nullptr;
}

macro_item* macro_create(script_frame* f, const char* name) {
    // The record, its name and its first value block in one allocation: a
    // reference reads all three, and with thousands of macros each block of
    // its own was a cache miss of its own.
    constexpr size_t first_value = 16;
    const size_t name_size = std::strlen(name) + 1;
    char* block = static_cast<char*>(script_alloc(f, sizeof(macro_item) + name_size + first_value));
    macro_item* m = new (block) macro_item{};
    char* name_copy = block + sizeof(macro_item);
    std::memcpy(name_copy, name, name_size);
    m->head.release = release_nothing;
    m->head.print = print_macro;
    m->head.name = name_copy;
    m->value = name_copy + name_size;
    m->value[0] = 0;
    m->capacity = first_value;
    m->level = script_level();
    m->head.next = f->items;
    f->items = &m->head;
    index_add(f, m);
    return m;
}

int script_level() {
    script_engine_state& g = script_state();
    int level = 0;
    for (script_frame* f = g.frames + 1; f <= g.current; ++f)
        if (f->state == sf_script) ++level;
    return level;
}

macro_item* script_macro_create(const char* name, size_t size) {
    script_frame* f = script_state().current;
    if (size < sizeof(macro_item)) size = sizeof(macro_item);
    void* block = script_alloc(f, size);
    std::memset(block, 0, size);
    macro_item* m = new (block) macro_item{};
    m->head.release = release_nothing;
    m->head.print = print_macro;
    m->head.name = script_strdup(f, name);
    m->level = script_level();
    m->head.next = f->items;
    f->items = &m->head;
    index_add(f, m);
    return m;
}

macro_item* script_macro_find(const char* name) { return find_visible(name).item; }

script_frame* script_macro_frame(const char* name) { return find_visible(name).frame; }

void macro_set_value(script_frame* f, macro_item* m, const char* value, size_t n) {
    if (n > size_t(macro_value_max)) n = size_t(macro_value_max);
    if (n + 1 > m->capacity) {
        // Values that grow get room to grow again, so a counter in a loop
        // does not take a new block each time.
        size_t cap = m->capacity * 2;
        if (cap < n + 1) cap = n + 1;
        if (cap > size_t(macro_value_max) + 1) cap = size_t(macro_value_max) + 1;
        m->value = static_cast<char*>(script_alloc(f, cap));
        m->capacity = cap;
    }
    std::memcpy(m->value, value, n);
    m->value[n] = 0;
    ++m->writes;
}

void macro_set(const char* name, const char* value) {
    found_macro fm = find_visible(name);
    if (!fm.item) {
        fm.frame = script_state().current;
        fm.item = macro_create(fm.frame, name);
    }
    macro_set_value(fm.frame, fm.item, value, std::strlen(value));
}

int macro_expand_into(const char* name, std::string& out, bool in_quotes) {
    return append_value(macro_find(name), out, in_quotes);
}

void macro_declare(script_frame* f, const char* name) {
    if (f->lock == 0 && macro_find_in_frame(f, name)) return;
    macro_create(f, name);
}

script_item* script_frame_item_new(const char* name, size_t size) {
    script_frame* f = script_state().current;
    if (size < sizeof(script_item)) size = sizeof(script_item);
    script_item* it = static_cast<script_item*>(script_alloc(f, size));
    std::memset(static_cast<void*>(it), 0, size);
    it->release = release_nothing;
    it->print = print_nothing;
    it->name = script_strdup(f, name);
    it->next = f->items;
    f->items = it;
    return it;
}

void script_frame_items_release(script_frame* f) {
    if (f->macros) macro_visibility_changed();
    script_item* it = f->items;
    f->items = nullptr;
    f->macros = nullptr;
    while (it) {
        script_item* next = it->next;
        if (it->release) it->release(it);
        it = next;
    }
}

// --- substitution -------------------------------------------------------------

namespace {

// The words whose lines substitute nothing. The words are short: a longer
// first word is none of them.
bool substitutes_nothing(const char (&word)[8]) {
    const bool lead_letter = word[0] == 'E' || word[0] == 'I' || word[0] == 'L' || word[0] == 'G';
    if (lead_letter)
        for (const char* w : {"ENTRY", "INKEY", "LOCAL", "GLOBAL", "ENTER"})
            if (std::strcmp(word, w) == 0) return true;
    return false;
}

}  // namespace

int macro_substitute(char* line) {
    char word[8];
    first_word_short(line, word);
    if (substitutes_nothing(word)) return 0;
    const char* p = line;
    while (blank(*p)) ++p;
    // A device prompt in front ("B::&x=1", as the command log writes typed
    // assignments) leaves the line an assignment.
    {
        const char* q = p;
        while ((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z') || (*q >= '0' && *q <= '9')) ++q;
        if (q[0] == ':' && q[1] == ':') p = q + 2;
    }
    const size_t lead = size_t(p - line);
    if (word[0] == 'R' && std::strcmp(word, "READ") == 0) {
        // Only when the first argument is a macro reference, and only that
        // one reference.
        const char* a = p;
        while (*a && !blank(*a)) ++a;
        while (blank(*a)) ++a;
        if (*a != '&') return 0;
        substitute_pass(line, size_t(a - line), 1);
        return 1;
    }
    size_t start = lead;
    bool repeat = false;
    if (const size_t n = assignment_name_end(p)) {
        start = lead + n;
        repeat = p[1] == '&';
    }
    for (int pass = 0; pass < (repeat ? substitute_passes_max : 1); ++pass)
        if (!substitute_pass(line, start, references_per_pass_max)) break;
    return 1;
}

// --- assignment -----------------------------------------------------------------

void macro_assign(const char* name_text) {
    interp_state& s = interp();
    // "&&name=" assigns &name (its right side was substituted repeatedly).
    std::string name = name_text;
    while (name.size() > 1 && name[0] == '&' && name[1] == '&') name.erase(0, 1);
    parse_push(macro_element);
    if (!macro_name_valid(name.c_str())) raise_cmd_error("##pra_invmacro");
    std::string text;
    bool from_variable = false;
    const bool given = script_arg_assignment(text, &from_variable);
    if (!from_variable) script_state().flow_mark = true;
    args_end();
    if (s.execute_mode == exec_preview || !given) return;
    macro_set(name.c_str(), text.c_str());
}

// --- events ---------------------------------------------------------------------

uint32_t script_event_bit(const char* name) { return 1u << ((unsigned(uint8_t(name[0])) + 31u) % 32u); }

script_on_entry* script_on_find_in_frame(script_frame* f, const char* name) {
    for (script_on_entry* e = f->on_list; e; e = e->next)
        if (std::strcmp(e->event, name) == 0) return e;
    return nullptr;
}

script_on_entry* script_on_find(const char* name) {
    script_engine_state& g = script_state();
    if (!(g.current->event_mask & script_event_bit(name))) return nullptr;
    for (script_frame* f = g.current; f >= g.frames; --f)
        if (script_on_entry* e = script_on_find_in_frame(f, name)) return e;
    return nullptr;
}

script_on_entry* script_on_add(const char* name) {
    script_frame* f = script_state().current;
    if (script_on_entry* e = script_on_find_in_frame(f, name)) return e;
    // A command name is taken before the entry exists, so a refused
    // registration leaves no entry behind.
    if (std::strncmp(name, "CMD ", 4) == 0) script_cmd_register(name + 4);
    script_on_entry* e = static_cast<script_on_entry*>(script_alloc(f, sizeof(script_on_entry)));
    *e = script_on_entry{};
    std::strncpy(e->event, name, sizeof e->event - 1);
    e->next = f->on_list;
    f->on_list = e;
    f->event_mask |= script_event_bit(name);
    return e;
}

void script_on_remove(script_frame* f, const char* name) {
    for (script_on_entry** p = &f->on_list; *p; p = &(*p)->next) {
        if (std::strcmp((*p)->event, name) != 0) continue;
        if (std::strncmp(name, "CMD ", 4) == 0) script_cmd_unregister(name + 4);
        *p = (*p)->next;
        return;
    }
}

void script_on_release(script_frame* f) {
    for (script_on_entry* e = f->on_list; e; e = e->next) {
        if (std::strncmp(e->event, "CMD ", 4) == 0) script_cmd_unregister(e->event + 4);
        if (std::strcmp(e->event, "TIME") == 0) script_state().time_deadline = 0;
    }
    f->on_list = nullptr;
}

int script_signal_event(const char* name, const char* text) {
    script_engine_state& g = script_state();
    script_on_entry* e = script_on_find(name);
    if (!e || e->action == on_nothing || g.handler_guard || !e->target) return 0;
    g.handler_guard = true;
    try {
        switch (e->action) {
            case on_goto: script_goto_line(e->target, g.current->pc); break;
            case on_jumpto: script_jumpto_line(e->target, e->frame); break;
            default: script_push_subroutine(e->frame, e->target, text ? text : "", 1); break;
        }
        script_io_drop_pending();
        script_run();
    } catch (...) {
        g.handler_guard = false;
        throw;
    }
    g.handler_guard = false;
    return 1;
}

int script_run_event_handlers(const char* name) { return script_signal_event(name, ""); }

int script_stop_request() {
    if (script_signal_event("STOP", "")) return 0;
    interp().repeat = 0;
    script_halt();
    script_on_entry* e = script_on_find("ALWAYS");
    if (e && e->action != on_nothing) {
        script_on_entry* own = script_on_add("ALWAYS");
        own->action = on_nothing;
        own->target = nullptr;
        own->frame = nullptr;
    }
    return 1;
}

void script_error_event() {
    script_engine_state& g = script_state();
    if (!g.run) return;
    // The failing command came from an InterCom peer: it hears of it.
    if (remote().peer_commands > 0) return;
    if (const script_on_entry* e = script_on_find("ERROR"); e && (e->action == on_goto || e->action == on_jumpto)) {
        if (g.executing && g.executing == g.error_goto_line) script_user_wait();
        g.error_goto_line = g.executing;
    }
    if (script_signal_event("ERROR", "")) return;
    script_halt();
}

int script_time_event() {
    script_engine_state& g = script_state();
    if (!g.time_deadline || int32_t(ticks_ms() - g.time_deadline) < 0) return 0;
    if (!script_signal_event("TIME", "")) return 0;
    g.time_deadline = 0;
    script_on_remove(g.current, "TIME");
    return 1;
}

}  // namespace ksx

// --- substitution plans -----------------------------------------------------------

namespace ksx {

// A piece of a planned line: text kept as it stands, or a macro reference
// (its name is its text) with the quote state it stands in and the macro
// it found while nothing changed what names find.
struct macro_plan_piece {
    uint16_t from = 0;
    uint16_t length = 0;
    bool reference = false;
    bool in_quotes = false;
    mutable uint32_t visibility = 0;
    mutable const macro_item* item = nullptr;
};

struct script_macro_plan {
    size_t text_length = 0;
    int count = 0;
    macro_plan_piece* pieces = nullptr;
};

const script_macro_plan* macro_plan_make(script_frame* owner, const char* line) {
    char word[8];
    first_word_short(line, word);
    if (substitutes_nothing(word) || std::strcmp(word, "READ") == 0) return nullptr;
    // As macro_substitute: behind blanks and a device prompt, one pass from
    // there or from behind an assignment's '=' ("&&name=" repeats: no plan).
    const char* p = line;
    while (blank(*p)) ++p;
    {
        const char* q = p;
        while ((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z') || (*q >= '0' && *q <= '9')) ++q;
        if (q[0] == ':' && q[1] == ':') p = q + 2;
    }
    size_t start = size_t(p - line);
    if (const size_t n = assignment_name_end(p)) {
        if (p[1] == '&') return nullptr;
        start += n;
    }
    const size_t length = std::strlen(line);
    if (length >= size_t(script_buffer_size)) return nullptr;
    // The pieces as substitute_pass reads the line.
    std::vector<macro_plan_piece> pieces;
    bool in_quotes = quoted_at(line, start);
    size_t run = 0;  // start of the text not yet put into a piece
    const auto flush = [&](size_t to) {
        if (to > run) pieces.push_back(macro_plan_piece{uint16_t(run), uint16_t(to - run)});
        run = to;
    };
    reference_name name;
    const char* q = line + start;
    while (*q) {
        if (const size_t c = in_quotes ? 0 : char_constant_at(q)) {
            q += c;
            continue;
        }
        if (*q == '"') in_quotes = !in_quotes;
        if (*q == '&') {
            const size_t n = reference_at(q, name);
            if (n != 0) {
                // "&(name)" names its macro apart from its text.
                if (name.text != q) return nullptr;
                flush(size_t(q - line));
                macro_plan_piece r{uint16_t(run), uint16_t(n), true, in_quotes};
                pieces.push_back(r);
                run += n;
                q += n;
                continue;
            }
        }
        ++q;
        while (*q && *q != '&' && *q != '"' && *q != '\'') ++q;
    }
    flush(length);
    auto* plan = static_cast<script_macro_plan*>(script_alloc(owner, sizeof(script_macro_plan)));
    *plan = script_macro_plan{length, int(pieces.size()), nullptr};
    if (!pieces.empty()) {
        plan->pieces = static_cast<macro_plan_piece*>(script_alloc(owner, sizeof(macro_plan_piece) * pieces.size()));
        for (size_t i = 0; i < pieces.size(); ++i) new (&plan->pieces[i]) macro_plan_piece(pieces[i]);
    }
    return plan;
}

bool macro_plan_apply(const script_macro_plan& plan, char* line) {
    if (std::strlen(line) != plan.text_length) return false;
    static std::string out;
    out.clear();
    int replaced = 0;
    const uint32_t visibility = macro_visibility();
    for (int i = 0; i < plan.count; ++i) {
        const macro_plan_piece& piece = plan.pieces[i];
        const char* text = line + piece.from;
        if (piece.reference) {
            if (piece.visibility != visibility) {
                piece.item = find_visible(text, piece.length).item;
                piece.visibility = visibility;
            }
            if (append_value(piece.item, out, piece.in_quotes) >= 0) {
                ++replaced;
                continue;
            }
        }
        out.append(text, piece.length);
    }
    if (replaced) {
        if (out.size() >= size_t(script_buffer_size)) raise_message("#pra_linetoolong");
        std::memcpy(line, out.data(), out.size());
        line[out.size()] = 0;
    }
    return true;
}

}  // namespace ksx
