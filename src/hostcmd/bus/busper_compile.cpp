// The compiler of the bus register description language. Every line is put
// into the interpreter's buffer (prog_scan_line) and read with the argument
// scanner, so that an error points at its argument and the loader reports
// the file and line. A check of one line (while editing) makes only the
// syntax and bound checks; a compile also checks the group and line
// context and lays the elements out on display lines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hostcmd/bus/busper.h"
#include "hostcmd/prog_loader.h"

namespace ksx {

namespace {

// Compiles register description text into bases, groups, display lines and elements. Each source
// line goes into the interpreter's buffer, and the statement's keyword selects a function that
// reads the arguments, checks them and appends to the description. One compile_state runs through
// all lines and remembers the latest base, group, register line and column, so source order
// matters: a group without a cycle needs an earlier BASE, fields need a group, and BIT needs a
// LINE or HIDE. The check of a single line runs the same functions with context off, so they
// return before they add anything.
enum statement : uint32_t {
    st_base = 1,
    st_config,
    st_width,
    st_endian,
    st_group,
    st_wgroup,
    st_rgroup,
    st_out,
    st_copy,
    st_line,
    st_hide,
    st_bit,
    st_bitfld,
    st_hexfld,
    st_hexmask,
    st_textline,
    st_textfld,
    st_in,
    st_button,
    st_tree,
};

constexpr command_record statements[] = {
    cmd_value("BASE", st_base),         cmd_value("CONFIG", st_config),     cmd_value("WIDTH", st_width),
    cmd_value("ENDIAN", st_endian),     cmd_value("GROUP", st_group),       cmd_value("WGROUP", st_wgroup),
    cmd_value("RGROUP", st_rgroup),     cmd_value("OUT", st_out),           cmd_value("COPY", st_copy),
    cmd_value("LINE", st_line),         cmd_value("HIDE", st_hide),         cmd_value("BIT", st_bit),
    cmd_value("BITFLD", st_bitfld),     cmd_value("HEXFLD", st_hexfld),     cmd_value("HEXMASK", st_hexmask),
    cmd_value("TEXTLINE", st_textline), cmd_value("TEXTFLD", st_textfld),   cmd_value("IN", st_in),
    cmd_value("BUTTON", st_button),     cmd_value("TREE", st_tree),         cmd_end(),
};

// The values are sizes in bytes and go straight into an element's access.
constexpr command_record field_widths[] = {
    cmd_header(),
    cmd_value("BYTE", 1),
    cmd_value("WORD", 2),
    cmd_value("LONG", 4),
    cmd_value("TBYTE", 3),
    cmd_end(),
};
// AUTO has the same value as a missing keyword, 0, and lets statement_group choose the width.
constexpr command_record group_widths[] = {
    cmd_header(),
    cmd_value("AUTO", 0),
    cmd_value("BYTE", 1),
    cmd_value("WORD", 2),
    cmd_value("LONG", 4),
    cmd_value("TBYTE", 3),
    cmd_end(),
};
constexpr command_record orders[] = {
    cmd_value("DEF", bpo_default),
    cmd_value("LE", bpo_le),
    cmd_value("BE", bpo_be),
    cmd_end(),
};
enum : uint32_t { tree_close = 0, tree_open = 1, tree_end = 2 };
constexpr command_record tree_words[] = {
    cmd_header(),
    cmd_value("CLOSE", tree_close),
    cmd_value("OPEN", tree_open),
    cmd_value("END", tree_end),
    cmd_end(),
};

constexpr int tree_depth_max = 10;
constexpr uint32_t group_max = 4096;

// What one statement leaves for the next. The indexes are -1 while there is nothing to refer to;
// they point into vectors that only grow, so an index stays valid where a reference might not.
struct compile_state {
    bool context = true;  // group and line checks and the layout
    bus_register_description* d = nullptr;
    // Columns for a register name, and columns per bit in a bit field.
    int regname = 6, bitname = 9;
    int data_width = 8, bits_per_line = 8;
    int byte_order = bpo_default;
    // A group or OUT address without a cycle refers to this base.
    int last_base = -1;
    std::vector<int> trees;  // line of each open tree's header
    int group = -1;
    int reg_line = -1;       // element of the current register line's value field
    // reg_bits, reg_top and last_lo are set by LINE or HIDE and consumed by the BIT statements
    // that follow.
    int reg_bits = 0;        // bit window of the register line
    int reg_top = 0;         // highest bit of the current display line's window
    int last_lo = -1;        // lowest bit of the last field of the register line
    int column = 0;
    int line = -1;           // current display line
    // The column where bit fields begin: 6 + 5 = 11 by default, 13 with a data width of 24.
    int value_column() const { return regname + (data_width == 24 ? 7 : 5); }
};

// Moves the scan position back to the argument first, since by now the scanner has usually passed
// it and the error would point too far right.
[[noreturn]] void fail_at(int scan, const char* key) {
    interp().scan = scan;
    raise_cmd_error(key);
}

// Optional ',' between arguments.
void separator() {
    if (skip_blanks() == ',') {
        ++interp().scan;
        skip_blanks();
    }
}

// A missing number reads as 0; callers that must tell it from a typed 0 pass given.
int64_t read_number(const char* prompt, bool* given = nullptr) {
    const uint32_t t = args_value(prompt);
    if (given) *given = t != tm_empty;
    return t == tm_empty ? 0 : args_value_number();
}

// Both limits are allowed values.
void bounds(int at, int64_t v, int64_t lo, int64_t hi) {
    if (v < lo) fail_at(at, "##cbf_valtoosmall");
    if (v > hi) fail_at(at, "##cbf_valtoolarge");
}

// A missing argument or one of another type raises an error, so callers with an optional string
// look for the opening quote first.
std::string read_string() {
    const uint32_t t = args_value_checked(tm_string);
    if (!(t & tm_string)) raise_cmd_error("##cbf_morearg");
    return std::string(par_result().value.s, strnlen(par_result().value.s, size_t(expr_string_max)));
}

// "name,hint".
void split_hint(const std::string& s, std::string& name, std::string& hint) {
    // Splits at the first comma only: "Mode,Slow, then fast" gives the name "Mode" and the hint
    // "Slow, then fast". Without a comma the whole text is the name.
    const size_t comma = s.find(',');
    name = s.substr(0, comma);
    hint = comma == std::string::npos ? std::string() : s.substr(comma + 1);
}

// Empty items are kept, so "off,,on" yields three names and "on" keeps index 2. An empty text
// yields one empty name, which bit_field removes.
std::vector<std::string> split_names(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// <bit> or <lo>--<hi>
void read_bits(int* lo, int* hi, int* at) {
    *at = interp().scan;
    const uint32_t t = args_value_checked(uint32_t(tm_int) | uint32_t(tm_range));
    const expr_value& v = par_result().value;
    if (t & tm_range) {
        // Only a plain pair of bounds describes a bit field.
        if (v.r.elnumber != 2) fail_at(*at, "##cbf_simplerange");
        *lo = int(std::clamp<int64_t>(int64_t(v.r.elemente[0]), -1, 1000));
        *hi = int(std::clamp<int64_t>(int64_t(v.r.elemente[1]), -1, 1000));
    } else {
        *lo = *hi = int(std::clamp<int64_t>(args_value_number(), -1, 1000));
    }
    // "7--4" and "4--7" mean the same field. The clamp to -1..1000 before the narrowing to int
    // lets huge values still fail the bound checks; the upper bound is left to the callers, who
    // know the field's size.
    if (*lo > *hi) std::swap(*lo, *hi);
    if (*lo < 0) fail_at(*at, "##cbf_valtoosmall");
}

// Without a keyword the field is one byte wide.
int read_field_width() { return args_try_keyword(field_widths) ? int(cmd_last_match()->value) : 1; }

// The depth is the number of trees open at this moment, so the order of this call and of changes
// to trees decides where the line belongs.
int new_line(compile_state& s) {
    bus_register_description& d = *s.d;
    busper_line l;
    l.depth = int(s.trees.size());
    d.lines.push_back(l);
    s.line = int(d.lines.size()) - 1;
    s.column = 0;
    return s.line;
}

// Returns the element's index, or -1 in the check pass.
int add_element(compile_state& s, busper_element e) {
    if (!s.context) return -1;
    bus_register_description& d = *s.d;
    // GROUP and TREE leave line at -1, so the next element opens its own display line here.
    if (s.line < 0) new_line(s);
    e.line = s.line;
    // Texts may leave the group out and get the current one; other kinds keep what the caller set,
    // so a tree header stays at -1.
    e.group = e.kind == bpk_text && e.group < 0 ? s.group : e.group;
    d.width = std::max(d.width, e.column + e.width + 1);
    d.elements.push_back(e);
    return int(d.elements.size()) - 1;
}

// Silent in the check pass, where a single line cannot know its group.
void need_group(const compile_state& s, int at, const char* key = "##per_nogroup") {
    if (s.context && s.group < 0) fail_at(at, key);
}

int digits_of(int access) { return access * 2; }

// The bit field of BIT and BITFLD: the label and the value after it.
void bit_field(compile_state& s, int lo, int hi, int bits_at, const std::string& label_text,
               const std::string& names_text, uint32_t offset, int access, int window_bits) {
    std::string name, hint;
    split_hint(label_text, name, hint);
    // Two columns less than one bit's width, so even a one-bit field keeps a blank after its label
    // and a column for its value.
    if (int(name.size()) > s.bitname - 2) raise_cmd_error("##cbf_valtoolarge");
    const int bits = hi - lo + 1;
    std::vector<std::string> names = split_names(names_text);
    if (names.size() == 1 && names[0].empty()) names.clear();
    // A two-bit field has four values and so takes at most four names. The test stops at 30 bits.
    if (bits < 31 && names.size() > (size_t(1) << bits)) raise_cmd_error("##per_toomany");
    const int label_width = std::max<int>(4, int(name.size()) + 1);
    // The label and the value share the columns of the field's bits. One bit of 9 columns with the
    // label "EN" leaves 9 - 4 = 5, so a value name of six letters is refused.
    const int room = bits * s.bitname - label_width;
    size_t longest = 0;
    for (const std::string& n : names) longest = std::max(longest, n.size());
    if (int(longest) > room) raise_cmd_error("##per_toolong");
    if (!s.context) return;
    (void)bits_at;
    (void)window_bits;
    // With fewer than 4 columns to spare, one name takes the whole room: room 5 and longest 3 give
    // 5. Room 14 and longest 3 give 3.
    const int slot = room - int(longest) < 4 ? room : int(longest);
    busper_element label;
    label.kind = bpk_text;
    label.text = name;
    label.hint = hint;
    label.width = label_width;
    label.column = s.column;
    label.group = s.group;
    add_element(s, label);
    busper_element f;
    f.kind = bpk_bit;
    f.column = s.column + label_width;
    f.width = std::max(1, room);
    f.slot = std::max(1, slot);
    f.group = s.group;
    f.offset = offset;
    f.access = access;
    f.lo = lo;
    f.hi = hi;
    f.names = names;
    f.hint = hint;
    f.text = name;
    add_element(s, f);
    // Advances by the full width of the bits, not by the text, so that fields line up under each
    // other.
    s.column += bits * s.bitname;
}

void statement_group(compile_state& s, uint32_t kind) {
    int width = 0;
    if (args_try_keyword(group_widths)) width = int(cmd_last_match()->value);
    const int at = interp().scan;
    const zembal_arg_value r = zembal_parse_address(za_range);
    if (r.kind != za_range) fail_at(at, "##cbf_morearg");
    if (r.end.offset < r.start.offset) fail_at(at, "##cbf_simplerange");
    // The end is inclusive, so 0x10 to 0x1F is 16 bytes. The sum is made in 64 bits because the
    // full 32-bit range would wrap to 0.
    const uint64_t length = uint64_t(r.end.offset) - r.start.offset + 1;
    if (length > group_max) fail_at(at, "##cbf_valtoolarge");
    busper_group g;
    g.start = r.start.offset;
    g.length = uint32_t(length);
    // A cycle of 0 means that none was given; cycle then holds the index of the latest base, and
    // base_ref says so.
    if (r.start.cycle != 0) {
        g.cycle = r.start.cycle;
    } else {
        if (s.context && s.last_base < 0) fail_at(at, "##per_nobase");
        g.base_ref = true;
        g.cycle = uint32_t(std::max(s.last_base, 0));
    }
    separator();
    if (skip_blanks() == '"') g.title = read_string();
    if (width == 0) {
        width = s.data_width / 8;
        // With 16-bit data, a group at 0x10 of 8 bytes is read as longs; one of 6 bytes stays with
        // words.
        if (width == 2 && g.start % 4 == 0 && g.length % 4 == 0) width = 4;
    }
    // An odd start or length forces byte access, even over a width named in the statement.
    if (g.start % 2 || g.length % 2) width = 1;
    g.width = width;
    g.write_only = kind == st_wgroup;
    g.read_only = kind == st_rgroup;
    g.byte_order = s.byte_order;
    args_end();
    if (!s.context) return;
    s.d->groups.push_back(g);
    s.group = int(s.d->groups.size()) - 1;
    // Fields of the old group must not continue here: BIT and IN need a new register line, and the
    // next element a new display line.
    s.reg_line = -1;
    s.line = -1;
    if (!g.title.empty()) {
        new_line(s);
        busper_element t;
        t.kind = bpk_title;
        t.text = g.title;
        t.width = int(g.title.size());
        t.group = s.group;
        add_element(s, t);
    }
}

// HIDE takes any offset, even a negative one, which is stored as 0; LINE requires it to lie inside
// the group.
void statement_line(compile_state& s, bool hide) {
    const int access = read_field_width();
    const int at = interp().scan;
    const int64_t offset = read_number("<offset> ");
    if (!hide && offset < 0) fail_at(at, "##cbf_valtoosmall");
    separator();
    const int name_at = interp().scan;
    std::string name, hint;
    split_hint(read_string(), name, hint);
    if (int(name.size()) > s.regname) fail_at(name_at, "##cbf_valtoolarge");
    args_end();
    need_group(s, at);
    if (!s.context) return;
    const busper_group& g = s.d->groups[size_t(s.group)];
    if (!hide && uint64_t(offset) >= g.length) fail_at(at, "##per_overflow");
    new_line(s);
    busper_element n;
    n.kind = bpk_text;
    n.text = name;
    n.hint = hint;
    n.width = s.regname;
    add_element(s, n);
    busper_element v;
    v.kind = bpk_value;
    v.column = s.regname;
    v.width = digits_of(access);
    v.group = s.group;
    v.offset = uint32_t(std::max<int64_t>(offset, 0));
    v.access = access;
    v.hidden = hide;
    v.hint = hint;
    v.text = name;
    // BIT and IN find their offset and access width through this index.
    s.reg_line = add_element(s, v);
    s.reg_bits = access * 8;
    s.reg_top = s.reg_bits - 1;
    // One above the highest bit, so the first BIT may start at the very top.
    s.last_lo = s.reg_bits;
    s.column = s.value_column();
    // The eight digits of a long begin at column 6 and run to 13, past the value column 11, so
    // what follows starts at 15.
    if (access == 4) s.column += 4;
    else if (access == 2 && (hide || s.value_column() <= 9)) s.column += 2;
}

void statement_bit(compile_state& s) {
    int lo = 0, hi = 0, at = 0;
    read_bits(&lo, &hi, &at);
    separator();
    const std::string label = read_string();
    separator();
    const std::string names = skip_blanks() == '"' ? read_string() : std::string();
    if (s.context) {
        if (s.reg_line < 0) fail_at(at, "##per_noline");
        const busper_element& r = s.d->elements[size_t(s.reg_line)];
        // The fields of a register run from high to low: after 7--4 the next one may reach bit 3
        // at most, or it counts as overlapping.
        if (hi >= s.reg_bits) fail_at(at, "##cbf_valtoolarge");
        if (hi >= s.last_lo) fail_at(at, "##per_overlap");
        if (r.access == 4 && s.data_width == 8) fail_at(at, "##per_notbyte");
    } else if (hi > 31) {
        // The register's width is unknown in the check pass, so the widest possible one sets the
        // limit.
        fail_at(at, "##cbf_valtoolarge");
    }
    args_end();
    if (!s.context) {
        // Offset and access are placeholders; bit_field checks the texts and returns before it
        // stores them.
        bit_field(s, lo, hi, at, label, names, 0, 1, 32);
        return;
    }
    // A copy, because bit_field appends to the elements and may move them, which would leave a
    // reference dangling.
    const busper_element reg = s.d->elements[size_t(s.reg_line)];
    // A field below the display line's bit window begins a new line.
    while (lo <= s.reg_top - s.bits_per_line) {
        // For a 16-bit register shown 8 bits per line, reg_top starts at 15. A field 7--4 has lo
        // 4, not above 15 - 8, so the window drops to 7 and a new line begins.
        s.reg_top -= s.bits_per_line;
        const int keep = s.line;
        new_line(s);
        (void)keep;
        s.column = s.value_column();
    }
    // A field reaching above the line's window starts at the value column.
    s.column = s.value_column() + std::max(0, s.reg_top - hi) * s.bitname;
    bit_field(s, lo, hi, at, label, names, reg.offset, reg.access, s.reg_bits);
    s.last_lo = lo;
}

// Names its own offset and width instead of using a register line, and follows at the current
// column.
void statement_bitfld(compile_state& s) {
    const int access = read_field_width();
    const int at = interp().scan;
    const int64_t offset = read_number("<offset> ");
    if (offset < 0) fail_at(at, "##cbf_valtoosmall");
    separator();
    int lo = 0, hi = 0, bits_at = 0;
    read_bits(&lo, &hi, &bits_at);
    if (hi >= access * 8) fail_at(bits_at, "##cbf_valtoolarge");
    separator();
    const std::string label = read_string();
    separator();
    const std::string names = skip_blanks() == '"' ? read_string() : std::string();
    args_end();
    need_group(s, at, "##per_noline");
    bit_field(s, lo, hi, bits_at, label, names, uint32_t(offset), access, access * 8);
}

void statement_hexfld(compile_state& s, bool mask) {
    const int access = read_field_width();
    const int at = interp().scan;
    const int64_t offset = read_number("<offset> ");
    if (offset < 0) fail_at(at, "##cbf_valtoosmall");
    separator();
    // Without a mask the bits cover the whole field.
    int lo = 0, hi = access * 8 - 1, bits_at = 0;
    int64_t mult = 1, add = 0;
    if (mask) {
        read_bits(&lo, &hi, &bits_at);
        separator();
        mult = read_number(" <mult>  ");
        separator();
        // <add> may be left out: a quote here already begins the label, and add stays 0.
        if (skip_blanks() != '"') {
            add = read_number(" <add>   ");
            separator();
        }
    }
    std::string name, hint;
    split_hint(read_string(), name, hint);
    args_end();
    need_group(s, at);
    if (!s.context) return;
    if (uint64_t(offset) >= s.d->groups[size_t(s.group)].length) fail_at(at, "##per_overflow");
    busper_element l;
    l.kind = bpk_text;
    l.text = name;
    l.hint = hint;
    l.column = s.column;
    l.width = int(name.size()) + 1;
    add_element(s, l);
    s.column += l.width;
    busper_element v;
    v.kind = mask ? bpk_hexmask : bpk_value;
    v.column = s.column;
    v.width = digits_of(access);
    v.group = s.group;
    v.offset = uint32_t(offset);
    v.access = access;
    v.lo = lo;
    v.hi = hi;
    v.mult = uint32_t(mult);
    v.add = uint32_t(add);
    v.hint = hint;
    v.text = name;
    add_element(s, v);
    s.column += v.width + 1;
}

void statement_out(compile_state& s) {
    const int at = interp().scan;
    const zembal_arg_value a = zembal_parse_address(za_address);
    if (a.kind != za_address) fail_at(at, "##cbf_morearg");
    separator();
    arg_values_reset();
    const int n = args_data_list(dl_skip_blanks);
    // The OUT data area holds 16 bytes.
    if (n > 16) fail_at(at, "##cbf_valtoolarge");
    args_end();
    if (!s.context) return;
    if (s.group < 0) fail_at(at, "##per_nogroup");
    busper_group& g = s.d->groups[size_t(s.group)];
    // A group has room for one OUT only.
    if (g.out) fail_at(at, "##per_alrused");
    g.out = true;
    g.out_offset = a.start.offset;
    if (a.start.cycle) {
        g.out_cycle = a.start.cycle;
    } else {
        if (s.last_base < 0) fail_at(at, "##per_nobase");
        g.out_base_ref = true;
        g.out_cycle = uint32_t(s.last_base);
    }
    g.out_width = std::max(1, data_list().width);
    g.out_data.assign(data_list().bytes, data_list().bytes + std::max(n, 0));
    // Four bytes of word items are two items and set the flag; two bytes are one and do not.
    g.out_two = n > g.out_width;
}

// Repeats the layout of an earlier group in the current one. Offsets are taken over unchanged and
// so count from the new group's start.
void statement_copy(compile_state& s) {
    const int at = interp().scan;
    const int64_t skip = read_number(" <skip>  ");
    bounds(at, skip, 0, 100);
    args_end();
    if (!s.context) return;
    if (s.group < 0) fail_at(at, "##per_nogroup");
    bus_register_description& d = *s.d;
    // The target may have a title but no other element yet.
    for (const busper_element& e : d.elements)
        if (e.group == s.group && e.kind != bpk_title) fail_at(at, "##per_notempty");
    // A skip of 0 means the group just before; from group 3 a skip of 1 reaches group 1.
    const int source = s.group - 1 - int(skip);
    if (source < 0) fail_at(at, "##cbf_valtoolarge");
    // Collected first, since appending to the elements while walking through them would invalidate
    // the loop.
    std::vector<busper_element> copied;
    int first_line = -1, last_line = -1;
    for (const busper_element& e : d.elements) {
        if (e.group != source || e.kind == bpk_title) continue;
        copied.push_back(e);
        if (first_line < 0) first_line = e.line;
        last_line = e.line;
    }
    if (copied.empty()) return;
    const int base = int(d.lines.size());
    for (int l = first_line; l <= last_line; ++l) new_line(s);
    for (busper_element e : copied) {
        e.line = base + (e.line - first_line);
        e.group = s.group;
        d.elements.push_back(e);
    }
}

void statement_tree(compile_state& s) {
    const int at = interp().scan;
    if (!args_try_keyword(tree_words)) fail_at(at, "##cbf_needkeyword");
    const uint32_t w = cmd_last_match()->value;
    std::string title;
    if (w != tree_end) {
        separator();
        title = read_string();
    }
    args_end();
    if (!s.context) return;
    bus_register_description& d = *s.d;
    if (w == tree_end) {
        if (s.trees.empty()) fail_at(at, "#per_treenest");
        const int header = s.trees.back();
        // Counts every line after the header, those of nested trees included. A tree without lines
        // is an error.
        const int count = int(d.lines.size()) - header - 1;
        if (count <= 0) fail_at(at, "#per_treenogrp");
        d.lines[size_t(header)].tree_lines = count;
        s.trees.pop_back();
        // The next element must open a line of its own, outside the tree and one level less deep.
        s.line = -1;
        return;
    }
    if (int(s.trees.size()) >= tree_depth_max) fail_at(at, "#per_treenest");
    // Made before the header is pushed, so the header has the depth of its surroundings and the
    // lines after it are one deeper.
    const int line = new_line(s);
    busper_element h;
    h.kind = bpk_tree;
    h.text = title;
    h.width = int(title.size()) + 2;
    h.group = -1;
    const int index = add_element(s, h);
    d.lines[size_t(line)].tree_header = index;
    d.lines[size_t(line)].closed = w == tree_close;
    s.trees.push_back(line);
    s.line = -1;
    s.group = s.group;  // the group goes on inside the tree
}

void statement(compile_state& s) {
    interp_state& in = interp();
    while (in.buffer[in.scan] == ' ' || in.buffer[in.scan] == '\t') ++in.scan;
    const char* p = in.buffer + in.scan;
    // Blank lines and comments end here, before the keyword search would raise an error on them.
    if (*p == 0 || *p == ';' || (p[0] == '/' && p[1] == '/')) return;
    args_need_keyword(statements);
    const uint32_t st = cmd_last_match()->value;
    switch (st) {
    case st_base: {
        const int at = in.scan;
        // Taken before parsing moves the scan position, since the base is stored with its text as
        // typed.
        const std::string text(in.buffer + in.scan);
        const zembal_arg_value a = zembal_parse_address(za_address);
        if (a.kind != za_address) fail_at(at, "##cbf_morearg");
        args_end();
        if (!s.context) return;
        std::string t = text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        s.d->bases.push_back({t, a.start});
        s.last_base = int(s.d->bases.size()) - 1;
        return;
    }
    case st_config: {
        int at = in.scan;
        bool given = false;
        const int64_t width = read_number(" <width> ", &given);
        if (given) bounds(at, width, 8, 24);
        at = in.scan;
        bool bpl_given = false;
        const int64_t bpl = read_number("  <bpl>  ", &bpl_given);
        // The bits per line may not exceed the width from this statement or, if it has none, the
        // one in force.
        if (bpl_given) bounds(at, bpl, 4, given ? width : s.data_width);
        args_end();
        if (given && width > 8) {
            // Rounds up to a supported width: 12 becomes 16 and 20 becomes 24. Without <bpl>, a
            // display line holds all the bits.
            s.data_width = width > 16 ? 24 : 16;
            s.bits_per_line = bpl_given ? int(bpl) : s.data_width;
        }
        return;
    }
    case st_width: {
        int at = in.scan;
        bool given = false;
        const int64_t reg = read_number("<regname>", &given);
        if (given) bounds(at, reg, 3, 40);
        at = in.scan;
        bool bit_given = false;
        const int64_t bit = read_number("<bitname>", &bit_given);
        if (bit_given) bounds(at, bit, 6, 20);
        args_end();
        // Stored only after both values have passed their checks; a value left out keeps the
        // earlier setting.
        if (given) s.regname = int(reg);
        if (bit_given) s.bitname = int(bit);
        return;
    }
    case st_endian:
        args_need_keyword(orders);
        // Copied into each group when it is made, so it affects the groups that follow and not the
        // current one.
        s.byte_order = int(cmd_last_match()->value);
        args_end();
        return;
    case st_group:
    case st_wgroup:
    case st_rgroup: statement_group(s, st); return;
    case st_out: statement_out(s); return;
    case st_copy: statement_copy(s); return;
    case st_line:
    case st_hide: statement_line(s, st == st_hide); return;
    case st_bit: statement_bit(s); return;
    case st_bitfld: statement_bitfld(s); return;
    case st_hexfld: statement_hexfld(s, false); return;
    case st_hexmask: statement_hexfld(s, true); return;
    case st_textline:
    case st_textfld: {
        const int at = in.scan;
        std::string text, hint;
        split_hint(read_string(), text, hint);
        args_end();
        need_group(s, at);
        if (!s.context) return;
        // TEXTLINE opens a new line, while TEXTFLD continues at the current column.
        if (st == st_textline) new_line(s);
        busper_element e;
        e.kind = bpk_text;
        e.text = text;
        e.hint = hint;
        e.column = s.column;
        e.width = int(text.size());
        add_element(s, e);
        s.column += e.width;
        return;
    }
    case st_in: {
        const int at = in.scan;
        args_end();
        if (!s.context) return;
        if (s.reg_line < 0) fail_at(at, "##per_noline");
        // Valid only until add_element, which may move the elements; all its values are copied
        // before that.
        const busper_element& r = s.d->elements[size_t(s.reg_line)];
        busper_element e;
        e.kind = bpk_in;
        e.text = " BUSGET ";
        e.hint = r.hint;
        e.offset = r.offset;
        e.access = r.access;
        e.group = s.group;
        e.column = s.column;
        e.width = 8;
        add_element(s, e);
        s.column += 9;
        return;
    }
    case st_button: {
        const int at = in.scan;
        const std::string label = read_string();
        separator();
        const std::string command = read_string();
        args_end();
        need_group(s, at);
        if (!s.context) return;
        busper_element e;
        e.kind = bpk_button;
        e.text = label;
        // Longer commands are cut to 259 characters without an error.
        e.command = command.substr(0, 259);
        e.group = s.group;
        e.column = s.column;
        e.width = int(label.size()) + 2;
        add_element(s, e);
        s.column += e.width + 1;
        return;
    }
    case st_tree: statement_tree(s); return;
    default: return;
    }
}

// Empty lines are kept so that the line numbers match the source. A final line break adds no line,
// and the '\r' of a CR LF ending is dropped.
std::vector<std::string> split_lines(const std::string& source) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        std::string l = source.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::unique_ptr<bus_register_description> bus_description_compile(const std::string& source) {
    auto d = std::make_unique<bus_register_description>();
    compile_state s;
    s.d = d.get();
    const std::vector<std::string> lines = split_lines(source);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Has to come before statement, which reads from the interpreter's buffer; the numbers
        // count from 1.
        prog_scan_line(lines[i], int(i) + 1);
        link_poll_throttled();
        statement(s);
    }
    if (!s.trees.empty()) {
        // A tree left open has no failing line of its own, so the error is placed at the last line
        // of the source.
        prog_scan_line(lines.empty() ? std::string() : lines.back(), int(lines.size()));
        raise_message("#per_treenest");
    }
    // Trees that start closed are laid out with their lines hidden.
    return d;
}

// Every call starts from a fresh state, so nothing carries over from other lines and the default
// widths apply to the checks.
void bus_description_check_line(const std::string& line) {
    bus_register_description scratch;
    compile_state s;
    s.context = false;
    s.d = &scratch;
    prog_scan_line(line);
    statement(s);
}

}  // namespace ksx
