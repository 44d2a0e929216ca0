#include "script/script_direct.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/numfmt.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/command_table.h"
#include "core/devices.h"
#include "core/input_queue.h"
#include "core/log_query.h"
#include "expr/expr_result.h"
#include "expr/par_scanner.h"
#include "script/script_commands.h"
#include "script/script_engine.h"
#include "script/script_macros.h"

namespace ksx {

namespace {

// The state of a line's direct form.
enum : uint8_t {
    direct_unknown = 0,  // not read yet
    direct_none = 1,     // the line has none (for good: its text never changes)
    direct_once = 2,     // it has one and ran with it once (kept at the second run)
    direct_kept = 3,     // the form is kept in the line table's arena
};

enum class direct_kind : uint8_t { assign, while_loop };
enum class step_kind : uint8_t { literal, macro, binary };
enum class op : uint8_t { none, add, sub, mul, div, mod, lt, le, eq, ne, ge, gt };

constexpr int steps_max = 24;
constexpr int names_max = 256;
constexpr int nesting_max = 16;
// Longer statements go to the interpreter (it also checks the line limit).
constexpr size_t text_max = 200;

// A whole-number literal as the expression scanner reads it: "0x" and 1 to
// 16 hexadecimal digits (Hex); decimal digits and a point not followed by a
// digit, a point or an exponent (Integer); or plain digits, which the radix
// mode reads when the literal is evaluated (Integer in the Decimal mode,
// else hexadecimal digits).
// Plain records without initializers: a form is set up for every line that
// runs once, and clearing its whole step array was a good part of that.
struct literal {
    bool plain;
    bool decimal_fits;  // plain: the digits fit as a decimal number
    bool hex_fits;      // plain: at most 16 significant digits
    uint8_t type;
    int64_t value;      // plain: the decimal value
    int64_t hex;        // plain: the hexadecimal value
};

// A reading of a macro's value as one operand: a '-' in front, and the
// literal behind it.
struct value_reading {
    bool minus;
    literal lit;
};

// A macro step's lookup and the reading of its value, kept for the next
// pass of the line: the macro while nothing changed what its name finds
// (macro_visibility), the reading while the value was not written again.
struct macro_memo {
    uint32_t visibility;  // 0: no macro kept
    macro_item* item;
    script_frame* frame;
    bool read;            // a reading is kept
    uint32_t writes;      // the macro's writes when it was read
    value_reading reading;
};

// The reading of the value an assignment has just written, so that the
// lines that read the macro next (a loop's counter and its condition) do
// not read the text again.
struct written_value {
    // The macro holds while nothing changed what names find (its frame's
    // macros released among others).
    uint32_t visibility = 0;
    const macro_item* item = nullptr;
    uint32_t writes = 0;
    bool ok = false;  // the text reads as a literal
    value_reading reading{};
};
written_value g_script_direct_written;

struct step {
    step_kind kind;
    op oper;
    // A '-' in front of the macro's value reads as the value's sign.
    bool sign_ok;
    uint16_t name;  // offset of the macro's name in the names
    literal lit;
    mutable macro_memo memo;
};

}  // namespace

struct script_direct_form {
    direct_kind kind;
    uint8_t count;
    uint16_t names_used;
    // An assignment's step that reads the assigned macro (-1: none): the
    // macro it finds is the one the value goes to.
    int8_t target_step;
    step steps[steps_max];
    // The assigned macro's name first (assignments), then the names of the
    // references, each with its NUL.
    char names[names_max];
};

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The literal at p; p moves behind it. What may follow is the caller's to
// check.
bool literal_at(const char*& p, literal& lit) {
    lit = literal{false, true, true, ty_integer, 0, 0};
    const char* q = p;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
        q += 2;
        uint64_t v = 0;
        int n = 0;
        for (int d; (d = hex_digit(*q)) >= 0; ++q, ++n) v = v << 4 | uint64_t(d);
        if (n == 0 || n > 16 || *q == 'x' || *q == 'X') return false;
        lit.type = ty_hex;
        lit.value = int64_t(v);
        p = q;
        return true;
    }
    uint64_t v = 0, h = 0;
    int significant = 0;
    const char* first = q;
    for (; digit(*q); ++q) {
        const uint64_t d = uint64_t(*q - '0');
        if (v > (uint64_t(INT64_MAX) - d) / 10) lit.decimal_fits = false;
        v = v * 10 + d;
        if (significant || d) ++significant;
        h = h << 4 | d;
    }
    if (q == first) return false;
    if (*q != '.') {
        lit.plain = true;
        lit.hex_fits = significant <= 16;
        lit.value = int64_t(v);
        lit.hex = int64_t(h);
        p = q;
        return true;
    }
    ++q;
    if (!lit.decimal_fits || digit(*q) || *q == '.' || *q == 'e' || *q == 'E') return false;
    lit.type = ty_integer;
    lit.value = int64_t(v);
    p = q;
    return true;
}

// The literal's type and value in the radix mode now; false when it would
// not scan.
bool literal_value(const literal& lit, uint8_t& type, int64_t& value) {
    if (!lit.plain) {
        type = lit.type;
        value = lit.value;
        return true;
    }
    if (cmd_radix_mode() == radix_decimal) {
        type = ty_integer;
        value = lit.value;
        return lit.decimal_fits;
    }
    type = ty_hex;
    value = lit.hex;
    return lit.hex_fits;
}

// A value's text as one operand: a literal and nothing else, with a '-' in
// front (taken as the sign only where the reference's place allows it).
bool read_value(const char* v, value_reading& out) {
    out.minus = v[0] == '-';
    if (out.minus) ++v;
    return literal_at(v, out.lit) && !*v;
}

// A macro's value as one operand. The reading is kept in the step's memo
// while the macro is not written again.
bool value_literal(const macro_item& m, bool sign_ok, macro_memo& mm, uint8_t& type, int64_t& value) {
    if (!mm.read || mm.writes != m.writes) {
        const written_value& w = g_script_direct_written;
        if (w.visibility == macro_visibility() && w.item == &m && w.writes == m.writes) {
            if (!w.ok) return false;
            mm.reading = w.reading;
        } else if (!read_value(m.value, mm.reading)) {
            mm.read = false;
            return false;
        }
        mm.read = true;
        mm.writes = m.writes;
    }
    // A '-' that is no sign here makes the value no operand.
    if (mm.reading.minus && !sign_ok) return false;
    if (!literal_value(mm.reading.lit, type, value)) return false;
    if (mm.reading.minus) value = int64_t(0 - uint64_t(value));
    return true;
}

// The operator at p: its kind and length; op::none with length 0 where the
// expression (or a parenthesis) may end; false for anything else, which the
// direct form does not take (or the scanner reads as another operator).
bool operator_at(const char* p, op& o, int& length) {
    const char c = p[0], n = p[1];
    length = 1;
    switch (c) {
        case 0: case ' ': case '\t': case ')': o = op::none; length = 0; return true;
        case '+': o = op::add; return n != '+';
        case '-': o = op::sub; return n != '-';
        case '*': o = op::mul; return true;
        case '/': o = op::div; return true;
        case '%': o = op::mod; return true;
        case '<':
            if (n == '<' || n == '>') return false;
            if (n == '=') length = 2;
            o = n == '=' ? op::le : op::lt;
            return true;
        case '>':
            if (n == '>' || n == '<') return false;
            if (n == '=') length = 2;
            o = n == '=' ? op::ge : op::gt;
            return true;
        case '=': o = op::eq; length = 2; return n == '=';
        case '!': o = op::ne; length = 2; return n == '=';
        default: return false;
    }
}

// The binary levels of the operators, as the expression parser ranks them.
int level_of(op o) {
    switch (o) {
        case op::add: case op::sub: return 8;
        case op::mul: case op::div: case op::mod: return 9;
        case op::none: return 0;
        default: return 7;
    }
}

bool is_relation(op o) { return level_of(o) == 7; }

// Reads an expression into postfix steps by the parser's own precedence
// climbing, so that the direct form groups operands as the parser does,
// and refuses whatever the parser would not end where the form ends.
struct reader {
    const char* p;
    script_direct_form& form;
    int nesting = 0;
    // Whether the operand about to be read starts the expression or a
    // parenthesis (a sign in front of a substituted value reads the same).
    bool operand_first = true;
    // Result kinds by the steps: a comparison gives a Boolean, which no
    // operator here takes.
    bool boolean[steps_max] = {};
    int depth = 0;

    bool emit(const step& s, bool is_bool) {
        if (form.count == steps_max) return false;
        form.steps[form.count++] = s;
        if (s.kind == step_kind::binary) {
            if (depth < 2 || boolean[depth - 1] || boolean[depth - 2]) return false;
            --depth;
            boolean[depth - 1] = is_bool;
        } else {
            boolean[depth++] = is_bool;
        }
        return true;
    }

    bool operand() {
        const bool first = operand_first;
        operand_first = false;
        if (*p == '(') {
            if (++nesting > nesting_max) return false;
            ++p;
            operand_first = true;
            if (!levels(1) || *p != ')') return false;
            ++p;
            --nesting;
            return true;
        }
        if (*p == '&') {
            const char* name = p;
            ++p;
            while (macro_name_char(*p)) ++p;
            const size_t n = size_t(p - name);
            if (n < 2 || n > size_t(macro_name_max)) return false;
            if (form.names_used + n + 1 > size_t(names_max)) return false;
            step s{};
            s.kind = step_kind::macro;
            s.sign_ok = first;
            s.name = form.names_used;
            std::memcpy(form.names + form.names_used, name, n);
            form.names[form.names_used + n] = 0;
            form.names_used = uint16_t(form.names_used + n + 1);
            return emit(s, false);
        }
        step s{};
        if (!literal_at(p, s.lit)) return false;
        return emit(s, false);
    }

    // Levels `lowest` to 9 (the operators here), as the parser's binary
    // levels: a comparison after a comparison ends the expression.
    bool levels(int lowest) {
        if (!operand()) return false;
        int last = 0;
        for (;;) {
            op o;
            int length;
            if (!operator_at(p, o, length)) return false;
            const int n = level_of(o);
            if (n == 0 || n < lowest) return true;
            if (last && (n > last || (n == last && n == 7))) return true;
            p += length;
            if (!levels(n + 1)) return false;
            step s{};
            s.kind = step_kind::binary;
            s.oper = o;
            if (!emit(s, is_relation(o))) return false;
            last = n;
        }
    }

    // The whole expression up to the end of the text (blanks may follow).
    bool whole(bool* is_bool) {
        if (!levels(1) || depth != 1) return false;
        while (blank(*p)) ++p;
        if (*p) return false;
        *is_bool = boolean[0];
        return true;
    }
};

bool word_is(const char* p, const char* word, const char** behind) {
    size_t i = 0;
    for (; word[i]; ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    if (!blank(p[i])) return false;
    p += i;
    while (blank(*p)) ++p;
    *behind = p;
    return true;
}

// Reads the statement text into a direct form; false when it has none.
bool read_form(const char* text, script_direct_form& form) {
    form.kind = direct_kind::assign;
    form.count = 0;
    form.names_used = 0;
    form.target_step = -1;
    while (blank(*text)) ++text;
    if (std::strlen(text) > text_max) return false;
    const char* expr = nullptr;
    if (text[0] == '&') {
        // "&name=": the name as the interpreter cuts it at the first '='.
        const char* q = text + 1;
        while (macro_name_char(*q)) ++q;
        if (*q != '=') return false;
        const size_t n = size_t(q - text);
        char name[macro_name_max + 2];
        if (n > size_t(macro_name_max)) return false;
        std::memcpy(name, text, n);
        name[n] = 0;
        if (!macro_name_valid(name)) return false;
        std::memcpy(form.names, name, n + 1);
        form.names_used = uint16_t(n + 1);
        form.kind = direct_kind::assign;
        expr = q + 1;
    } else if (word_is(text, "WHILE", &expr)) {
        form.kind = direct_kind::while_loop;
    } else {
        return false;
    }
    // An empty value (no assignment) or a blank in the expression (it would
    // end there) is the interpreter's.
    if (*expr == 0 || blank(*expr)) return false;
    reader r{expr, form};
    bool is_bool = false;
    if (!r.whole(&is_bool)) return false;
    if (form.kind == direct_kind::assign)
        for (int i = 0; i < form.count; ++i)
            if (form.steps[i].kind == step_kind::macro && std::strcmp(form.names + form.steps[i].name, form.names) == 0) {
                form.target_step = int8_t(i);
                break;
            }
    // WHILE takes a Boolean only.
    return form.kind != direct_kind::while_loop || is_bool;
}

struct value {
    int64_t v;
    uint8_t type;
};

// The macro an assignment's value goes to, when a step has found it.
struct target_macro {
    macro_item* item = nullptr;
    script_frame* frame = nullptr;
};

// One pass over the steps with the macros' current values; false when a
// value is not one the form takes or the operation would fail.
bool evaluate(const script_direct_form& form, value& out, target_macro& target) {
    value stack[steps_max];
    int n = 0;
    for (int i = 0; i < form.count; ++i) {
        const step& s = form.steps[i];
        switch (s.kind) {
            case step_kind::literal: {
                value v;
                if (!literal_value(s.lit, v.type, v.v)) return false;
                stack[n++] = v;
                break;
            }
            case step_kind::macro: {
                macro_memo& mm = s.memo;
                const uint32_t visibility = macro_visibility();
                if (mm.visibility != visibility) {
                    mm.item = macro_find_visible(form.names + s.name, &mm.frame);
                    if (!mm.item) return false;
                    mm.visibility = visibility;
                    mm.read = false;
                }
                const macro_item* m = mm.item;
                if (i == form.target_step) {
                    target.item = mm.item;
                    target.frame = mm.frame;
                }
                value v;
                if (!m->value || !value_literal(*m, s.sign_ok, mm, v.type, v.v)) return false;
                stack[n++] = v;
                break;
            }
            case step_kind::binary: {
                const value r = stack[--n];
                value& l = stack[n - 1];
                // Ascii < Binary < Hex < Integer: the more decimal type wins.
                const uint8_t type = l.type == ty_integer || r.type == ty_integer ? uint8_t(ty_integer) : uint8_t(ty_hex);
                const uint64_t a = uint64_t(l.v), b = uint64_t(r.v);
                switch (s.oper) {
                    case op::add: l = {int64_t(a + b), type}; break;
                    case op::sub: l = {int64_t(a - b), type}; break;
                    case op::mul: l = {int64_t(a * b), type}; break;
                    case op::div:
                    case op::mod:
                        if (r.v == 0) return false;
                        // The one quotient that does not fit wraps round.
                        if (r.v == -1)
                            l = {s.oper == op::div ? int64_t(0 - a) : 0, type};
                        else
                            l = {s.oper == op::div ? l.v / r.v : l.v % r.v, type};
                        break;
                    case op::lt: l = {l.v < r.v, ty_boolean}; break;
                    case op::le: l = {l.v <= r.v, ty_boolean}; break;
                    case op::eq: l = {l.v == r.v, ty_boolean}; break;
                    case op::ne: l = {l.v != r.v, ty_boolean}; break;
                    case op::ge: l = {l.v >= r.v, ty_boolean}; break;
                    case op::gt: l = {l.v > r.v, ty_boolean}; break;
                    case op::none: return false;
                }
                break;
            }
        }
    }
    out = stack[0];
    return n == 1;
}

// The device the line would run on, when running it directly changes
// nothing the interpreter's run would (its prompt selects the current
// device, whose tables are active); null when it is not so.
bool devices_settled(const device_record** dev) {
    device_record* current = device_current();
    device_record* shown = cmdline().device ? cmdline().device : current;
    if (shown != current) return false;
    if (current && devreg().active_functions != current->functions) return false;
    *dev = current;
    return true;
}


bool run_form(const script_direct_form& form, script_frame* f, script_line* line) {
    script_engine_state& g = script_state();
    value v;
    target_macro target;
    if (!evaluate(form, v, target)) return false;
    if (form.kind == direct_kind::while_loop) {
        // A pass that pushes a loop frame needs room for it.
        if (g.current >= g.frames + script_frame_count - 1) return false;
        f->pc = line + 1;
        script_line* const saved = g.executing;
        g.executing = line;
        // The flow mark of the interpreter's line: not the running line's.
        interp_state& s = interp();
        const int kind_flags = s.kind_flags;
        script_while_condition(v.v != 0, false);
        s.kind_flags = kind_flags;
        g.executing = saved;
        return true;
    }
    char text[32];
    int n;
    if (v.type == ty_boolean) {
        n = int(std::strlen(std::strcpy(text, v.v ? "(0==0)" : "(0==1)")));
    } else if (v.type == ty_hex) {
        n = format_hex_0x_u64(text, uint64_t(v.v));
    } else {
        n = format_i64_decimal_mark(text, v.v);
    }
    text[n] = 0;
    f->pc = line + 1;
    // Nothing has changed the macros since the step found the target: it is
    // the one macro_set would find.
    if (target.item)
        macro_set_value(target.frame, target.item, text, size_t(n));
    else
        macro_set(form.names, text);
    if (target.item) {
        written_value& w = g_script_direct_written;
        w.visibility = macro_visibility();
        w.item = target.item;
        w.writes = target.item->writes;
        // The text as written (cut at the longest value, as it is stored).
        w.ok = read_value(target.item->value, w.reading);
    }
    g.flow_mark = true;
    return true;
}

}  // namespace

bool script_direct_run(script_frame* f, script_line* line) {
    script_engine_state& g = script_state();
    if (!g.direct_lines || line->direct == direct_none) return false;
    if (line->type != sl_command || line->continued) {
        line->direct = direct_none;
        return false;
    }
    const device_record* dev = nullptr;
    if (!devices_settled(&dev) || queue().progress != -1 || interp().repeat > 1 ||
        log_queries().command_log_takes_lines())
        return false;
    if (line->direct == direct_kept) {
        const script_direct_form& form = *line->direct_form;
        if (form.kind == direct_kind::while_loop &&
            (line->while_generation != command_tables().generation || line->while_device != dev))
            return false;
        return run_form(form, f, line);
    }
    script_direct_form form;
    char buf[script_buffer_size];
    script_line* after = nullptr;
    bool macro = false;
    if (!read_form(script_statement_text(line, buf, &after, &macro), form)) {
        line->direct = direct_none;
        return false;
    }
    if (form.kind == direct_kind::while_loop &&
        (line->while_generation != command_tables().generation || line->while_device != dev))
        return false;
    if (!run_form(form, f, line)) return false;
    if (line->direct == direct_unknown) {
        // Lines that run once (most lines of a script) keep nothing.
        line->direct = direct_once;
    } else {
        void* at = script_alloc(script_table_owner(f->lines), sizeof(script_direct_form));
        line->direct_form = new (at) script_direct_form(form);
        line->direct = direct_kept;
    }
    return true;
}

void script_direct_reset() { g_script_direct_written = written_value{}; }

void script_direct_while_ran() {
    script_line* line = script_executing_line();
    if (!line) return;
    const device_record* dev = nullptr;
    if (!devices_settled(&dev)) return;
    line->while_generation = command_tables().generation;
    line->while_device = dev;
}

}  // namespace ksx
