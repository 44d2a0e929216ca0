/*
 * Shows a debugger's registers, MSR fields and stack in a text window and lets the user select
 * entries and prepare commands that change them. CPU flags pick a family and the window width
 * picks one of three layouts; together they give a list of cells that both drawing and hit testing
 * walk. The prepare callback hashes what a draw depends on and asks for a redraw when the hash
 * differs. The draw callback then updates the change ages before it paints the stack column and
 * the panel. A click stores the selection in the window's own state, from which the menus, status
 * text and command lines work.
 */
#include "cpuviews/register_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/float_text.h"
#include "base/ieee_formats.h"
#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "cpuviews/cache_views.h"
#include "cpuviews/register_images.h"
#include "cpuviews/register_names.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/bp_query.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"
#include "screen/local_menu.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/symtext.h"

namespace ksx {

// --- families and layouts -------------------------------------------------------------------

const register_family_row register_family_table[rfam_count] = {
    {cff_55xx, 0x7, 20},
    {cff_85xx, 0x4003, 21},
    {cff_52xx | cff_8240_8266 | cff_824x, 0x403, 20},
    {cff_440, 0x803, 21},
    {cff_405, 0x203, 20},
    {cff_403, 0x13, 18},
    {cff_7445_7455 | cff_7447_7448, 0x2003, 20},
    {cff_74xx | cff_7441_7450, 0x1003, 19},
    {cff_7xx | cff_745_755 | cff_750cx | cff_750fxgx, 0x103, 18},
    {cff_603, 0x83, 18},
    {cff_5xx, 0x23, 18},
    {cff_8xx, 0x43, 18},
    {0, 0x3, 18},
};

// The first row with a matching flag wins, so a CPU carrying flags of two rows gets the earlier
// one. The row index is returned as the enum value, so the rows must stay in the order of
// register_family. The last row has no flags and is the fallback.
register_family register_family_of(const debugger_state& d) {
    for (int f = 0; f < rfam_other; ++f)
        if (d.cpu.flags & register_family_table[f].cpu_flags) return register_family(f);
    return rfam_other;
}

// Indexed by register_layout_kind. The stack column starts two columns right of the panel: the
// wide panel's last block ends before column 48 + 14 = 62 and the stack starts at 64, the medium
// one at 32 after 30, the narrow one at 16 after 14.
const register_layout_row register_layout_table[3] = {
    {77, 64, 0},
    {45, 32, 19},
    {29, 16, 33},
};

// 61 columns and more give the wide layout, 29 to 60 the medium one, fewer the narrow one. The
// draw passes 1000 for a window that has no width yet, which therefore comes out wide.
register_layout_kind register_layout_for_width(int width) {
    if (width > 60) return rlk_wide;
    if (width >= 29) return rlk_medium;
    return rlk_narrow;
}

namespace {

constexpr uint32_t label_attribute = 0x7E00;
constexpr uint32_t value_attribute = 0x0000;
constexpr uint32_t error_attribute = 0x0900;
constexpr uint8_t separator_glyph = 5;
// Value cells cover a block's columns 5-13.
constexpr int block_width = 14;
constexpr int panel_lines_max = 64;

// Bits of the MSR each field cell shows (bit 0 least significant).
struct field_bit {
    // The spelling in the MSR name table, not the shortened label drawn on the screen.
    const char* name;
    int bit;
};
// Looked up by name, so several names may share a bit: AP, SPE and VEC are all bit 25 and the
// family's layout decides which one appears. A name, however, can have only one row here; a family
// that places it elsewhere needs a case in field_bit_of.
constexpr field_bit field_bits[] = {
    {"UCLE", 26}, {"AP", 25},  {"SPE", 25}, {"VEC", 25}, {"APE", 19}, {"POW", 18},   {"WE", 18},
    {"CE", 17},   {"ISF", 17}, {"TGPR", 17}, {"ILE", 16}, {"EE", 15}, {"PR", 14},    {"FP", 13},
    {"ME", 12},   {"FE0", 11}, {"DWE", 10}, {"SE", 10},  {"UBLE", 10}, {"BE", 9},     {"DE", 9},
    {"FE1", 8},   {"IPF", 6},  {"IR", 5},   {"IS", 5},   {"DR", 4},   {"DS", 4},     {"DCMPEN", 2},
    {"PE", 2},    {"PM", 2},   {"PMM", 2},  {"PX", 1},   {"RI", 1},   {"LE", 0},
};

// CE is bit 17 from the table but bit 7 on the 52xx/82xx family. An unknown name gives -1, which
// the drawing code skips before it shifts by the number.
int field_bit_of(register_family f, const char* name) {
    if (f == rfam_52xx_82xx && std::strcmp(name, "CE") == 0) return 7;
    for (const field_bit& b : field_bits)
        if (std::strcmp(b.name, name) == 0) return b.bit;
    return -1;
}

// A label has four columns before its value, five for UCLE and UBLE, so the six letters of DCMPEN
// would run over the value. Only the screen text is shortened; cells keep the full name for
// lookups and commands.
const char* field_label(const char* name) {
    if (std::strcmp(name, "IPF") == 0) return "IP";
    if (std::strcmp(name, "DCMPEN") == 0) return "DEN";
    return name;
}

// The column means different things: for a register it is the left edge of its block, for a field
// it is the column of the one-character value, with the label to its left.
struct placed {
    const char* name;
    int column;
};

// Lines 16 and below of the wide layout: registers and fields per family.
struct family_lines {
    std::vector<std::vector<placed>> registers;  // per line from 16
    std::vector<std::vector<placed>> fields;
};

// The number of lines added for a family has to agree with its height in register_family_table:
// 55xx adds four lines, 16 to 19, and has height 20; 85xx adds five and has height 21.
family_lines lower_lines(register_family f) {
    family_lines l;
    // Adds one window line to both lists at once, with an empty list where the line has no
    // registers or no fields, so the two cannot get out of step.
    auto line = [&](std::vector<placed> regs, std::vector<placed> fields) {
        l.registers.push_back(std::move(regs));
        l.fields.push_back(std::move(fields));
    };
    const std::vector<placed> classic_ee = {{"EE", 19}, {"PR", 26}, {"FP", 33}, {"ME", 40},
                                            {"FE0", 47}, {"SE", 54}, {"BE", 61}};
    const std::vector<placed> classic_fe1_pm = {{"FE1", 19}, {"IPF", 26}, {"IR", 33}, {"DR", 40},
                                                {"PM", 47},  {"RI", 54},  {"LE", 61}};
    const std::vector<placed> booke_ucle = {{"UCLE", 34}, {"SPE", 40}, {"WE", 47}, {"CE", 54}, {"EE", 61}};
    switch (f) {
    case rfam_55xx:
        line({{"SPRG4", 0}, {"TCR", 32}, {"PID0", 48}}, {});
        line({{"SPRG5", 0}, {"TSR", 32}}, {});
        line({{"SPRG6", 0}}, booke_ucle);
        line({{"SPRG7", 0}}, {{"PR", 19}, {"ME", 26}, {"UBLE", 34}, {"DE", 40}, {"IS", 47}, {"DS", 54}});
        break;
    case rfam_85xx:
        line({{"SPRG4", 0}, {"MCSRR0", 16}, {"MCAR", 32}, {"PID0", 48}}, {});
        line({{"SPRG5", 0}, {"MCSRR1", 16}, {"TCR", 32}, {"PID1", 48}}, {});
        line({{"SPRG6", 0}, {"TSR", 32}, {"PID2", 48}}, {});
        line({{"SPRG7", 0}}, booke_ucle);
        line({}, {{"PR", 19}, {"ME", 26}, {"UBLE", 34}, {"DE", 40}, {"IS", 47}, {"DS", 54}, {"PMM", 61}});
        break;
    case rfam_52xx_82xx:
        line({{"SPRG4", 0}}, {});
        line({{"SPRG5", 0}}, {{"POW", 47}, {"TGPR", 54}, {"ILE", 61}});
        line({{"SPRG6", 0}}, classic_ee);
        line({{"SPRG7", 0}}, {{"FE1", 19}, {"CE", 26}, {"IPF", 33}, {"IR", 40}, {"DR", 47}, {"RI", 54}, {"LE", 61}});
        break;
    case rfam_440:
        line({{"SPRG4", 0}, {"MCSRR0", 16}, {"PID", 48}}, {});
        line({{"SPRG5", 0}, {"MCSRR1", 16}}, {});
        line({{"SPRG6", 0}}, {{"WE", 40}, {"CE", 47}, {"EE", 54}, {"PR", 61}});
        line({{"SPRG7", 0}}, {{"FP", 19}, {"ME", 26}, {"FE0", 33}, {"DE", 40}, {"FE1", 47}, {"IS", 54}, {"DS", 61}});
        line({{"SPRG8", 0}}, {});
        break;
    case rfam_405:
        line({{"SPRG4", 0}}, {});
        line({{"SPRG5", 0}}, {});
        line({{"SPRG6", 0}}, {{"AP", 19}, {"APE", 26}, {"WE", 33}, {"CE", 40}, {"EE", 47}, {"PR", 54}, {"FP", 61}});
        line({{"SPRG7", 0}}, {{"ME", 19}, {"FE0", 26}, {"DWE", 33}, {"DE", 40}, {"FE1", 47}, {"IR", 54}, {"DR", 61}});
        break;
    case rfam_403:
        line({}, {{"WE", 61}});
        line({}, {{"CE", 5}, {"ILE", 12}, {"EE", 19}, {"PR", 26}, {"ME", 33}, {"DE", 40}, {"PE", 47}, {"PX", 54},
                  {"LE", 61}});
        break;
    case rfam_745x:
        line({{"SPRG4", 0}}, {{"VEC", 47}, {"POW", 54}, {"ILE", 61}});
        line({{"SPRG5", 0}}, classic_ee);
        line({{"SPRG6", 0}}, classic_fe1_pm);
        line({{"SPRG7", 0}}, {});
        break;
    case rfam_74xx:
        line({}, {{"VEC", 47}, {"POW", 54}, {"ILE", 61}});
        line({}, classic_ee);
        line({}, classic_fe1_pm);
        break;
    case rfam_7xx:
    case rfam_603:
        line({}, {{"POW", 19}, {"TGPR", 26}, {"ILE", 33}, {"EE", 40}, {"PR", 47}, {"FP", 54}, {"ME", 61}});
        line({}, {{"FE0", 5}, {"SE", 12}, {"BE", 19}, {"FE1", 26}, {"IPF", 33}, {"IR", 40}, {"DR", 47}, {"RI", 54},
                  {"LE", 61}});
        break;
    case rfam_5xx:
        line({}, {{"POW", 19}, {"ILE", 26}, {"EE", 33}, {"PR", 40}, {"FP", 47}, {"ME", 54}, {"FE0", 61}});
        line({}, {{"SE", 5}, {"BE", 12}, {"FE1", 19}, {"IPF", 26}, {"IR", 33}, {"DR", 40}, {"DCMPEN", 47},
                  {"RI", 54}, {"LE", 61}});
        break;
    case rfam_8xx:
        line({}, {{"POW", 40}, {"ISF", 47}, {"ILE", 54}, {"EE", 61}});
        line({}, {{"PR", 5}, {"ME", 12}, {"SE", 19}, {"BE", 26}, {"IPF", 33}, {"IR", 40}, {"DR", 47}, {"RI", 54},
                  {"LE", 61}});
        break;
    case rfam_other:
    case rfam_count: break;
    }
    return l;
}

bool in(register_family f, std::initializer_list<register_family> set) {
    return std::find(set.begin(), set.end(), f) != set.end();
}

// Lines 9-15 of the wide layout: the special registers by block (null: the
// family has none there).
struct special_block_line {
    const char* at[4];
};

std::vector<special_block_line> special_lines(register_family f) {
    const bool booke = in(f, {rfam_55xx, rfam_85xx, rfam_440});
    const bool old4xx = in(f, {rfam_405, rfam_403});
    // What is neither of the two groups above and not the fallback family, so 5xx and 8xx count as
    // classic too.
    const bool classic = !booke && !old4xx && f != rfam_other;
    const bool tblo = in(f, {rfam_440, rfam_405, rfam_403});
    const char* tb = f == rfam_other ? nullptr : tblo ? "TBLO" : "TB";
    const char* tbu = f == rfam_other ? nullptr : tblo ? "TBHI" : "TBU";
    const char* usprg0 = in(f, {rfam_55xx, rfam_85xx}) ? "USPRG0" : nullptr;
    const char* vector = booke ? "IVPR" : old4xx ? "EVPR" : classic ? "DSISR" : nullptr;
    const char* dear = (booke || old4xx) ? "DEAR" : classic ? "DAR" : nullptr;
    // Wider than the booke group: 52xx/82xx also has CSRR0 and CSRR1, although its other special
    // registers follow the classic choice.
    const bool csrr = in(f, {rfam_55xx, rfam_85xx, rfam_440, rfam_52xx_82xx});
    const char* srr2 = csrr ? "CSRR0" : old4xx ? "SRR2" : nullptr;
    const char* srr3 = csrr ? "CSRR1" : old4xx ? "SRR3" : nullptr;
    const char* esr = booke ? "ESR"
                      : in(f, {rfam_52xx_82xx, rfam_745x, rfam_74xx, rfam_7xx, rfam_603}) ? "EAR"
                                                                                          : nullptr;
    const char* dec = old4xx || f == rfam_other ? nullptr : "DEC";
    const char* mcsr = in(f, {rfam_55xx, rfam_85xx}) ? "MCSR" : nullptr;
    const char* decar = booke ? "DECAR" : nullptr;
    return {
        {{tb, "XER", "CR", "LR"}},          // line 9
        {{tbu, usprg0, "CTR", "IP"}},       // line 10
        {{nullptr, nullptr, nullptr, nullptr}},  // line 11: separator
        {{"SPRG0", "SRR0", vector, "MSR"}},
        {{"SPRG1", "SRR1", dear, "PVR"}},
        {{"SPRG2", srr2, esr, dec}},
        {{"SPRG3", srr3, mcsr, decar}},
    };
}

// Resolves a name to its register-file word while the layout is built, so drawing needs no lookup.
// An unknown name gives -1 and its value cell is not painted.
int register_number_of(const char* name) {
    const register_name_row* r = register_name_find(name);
    return r ? r->number : -1;
}

// Makes two cells at the same position: the label, and a value cell that spans the whole block. As
// the value cell covers the label, a click on the name selects the register as well. Its text is
// the name; the value itself is read from the image when drawing.
void add_register(std::vector<register_cell>& cells, const char* name, int column, int line) {
    register_cell label;
    label.kind = rck_label;
    label.column = column;
    label.line = line;
    label.text = name;
    label.width = int(std::strlen(name));
    cells.push_back(label);
    register_cell value;
    value.kind = rck_register;
    value.column = column;
    value.line = line;
    value.width = block_width;
    value.number = register_number_of(name);
    value.text = name;
    cells.push_back(value);
}

// The given column is where the value stands. LE at 61 has its label from column 57 and a cell of
// width 5 that ends in column 61; UCLE at 34 starts at 29 and has width 6.
void add_field(std::vector<register_cell>& cells, register_family f, const char* name, int column, int line) {
    const char* text = field_label(name);
    const int before = (std::strcmp(name, "UCLE") == 0 || std::strcmp(name, "UBLE") == 0) ? 5 : 4;
    register_cell label;
    label.kind = rck_label;
    label.column = column - before;
    label.line = line;
    label.text = text;
    label.width = int(std::strlen(text));
    cells.push_back(label);
    register_cell cell;
    cell.kind = rck_field;
    cell.column = column - before;
    cell.line = line;
    // One more than the distance to the label, so that the cell's last column is the value;
    // draw_panel relies on this when it paints at column + width - 1.
    cell.width = before + 1;
    cell.number = field_bit_of(f, name);
    // The full name, since register_family_shows compares it and the R.S command is built from it.
    cell.text = name;
    cells.push_back(cell);
}

void add_separator(std::vector<register_cell>& cells, int line, int width) {
    register_cell s;
    s.kind = rck_separator;
    s.line = line;
    s.width = width;
    cells.push_back(s);
}

register_layout wide_layout(register_family f) {
    register_layout l;
    l.family = f;
    l.kind = rlk_wide;
    for (int r = 0; r < 32; ++r) {
        // Holds exactly the longest name, "R31", and its terminating zero.
        char name[4];
        std::snprintf(name, sizeof name, "R%d", r);
        add_register(l.cells, name, (r / 8) * 16, r % 8);
    }
    add_separator(l.cells, 8, 62);
    const std::vector<special_block_line> specials = special_lines(f);
    for (size_t i = 0; i < specials.size(); ++i) {
        const int line = 9 + int(i);
        if (line == 11) {
            add_separator(l.cells, line, 62);
            continue;
        }
        for (int b = 0; b < 4; ++b)
            if (specials[i].at[b]) add_register(l.cells, specials[i].at[b], b * 16, line);
    }
    const family_lines lower = lower_lines(f);
    for (size_t i = 0; i < lower.registers.size(); ++i) {
        for (const placed& p : lower.registers[i]) add_register(l.cells, p.name, p.column, 16 + int(i));
        for (const placed& p : lower.fields[i]) add_field(l.cells, f, p.name, p.column, 16 + int(i));
    }
    // Taken from the family table and not counted from the cells, so a change of the lines in
    // lower_lines needs the same change there.
    l.lines = register_family_table[f].height;
    return l;
}

// The wide layout serves as the list of registers a family has. The other two layouts ask it by
// name, so a register is added to a family in one place.
bool wide_has(const register_layout& wide, const char* name) {
    for (const register_cell& c : wide.cells)
        if (c.kind == rck_register && c.text == name) return true;
    return false;
}

// Builds the medium and narrow layouts from the registers of the wide one. They hold registers
// only: the single MSR fields have cells in the wide layout alone, and here MSR appears as one
// hexadecimal value.
register_layout stacked_layout(register_family f, register_layout_kind kind) {
    const register_layout wide = wide_layout(f);
    register_layout l;
    l.family = f;
    l.kind = kind;
    // Keeps the order of the list passed in and drops what the family lacks, so the result has no
    // gaps.
    auto present = [&](std::initializer_list<const char*> names) {
        std::vector<const char*> out;
        for (const char* n : names)
            if (wide_has(wide, n)) out.push_back(n);
        return out;
    };
    // A family has either the TBLO/TBHI pair, the TB/TBU pair or neither, so one line for each
    // half is enough.
    const char* tb = wide_has(wide, "TBLO") ? "TBLO" : wide_has(wide, "TB") ? "TB" : nullptr;
    const char* tbu = wide_has(wide, "TBHI") ? "TBHI" : wide_has(wide, "TBU") ? "TBU" : nullptr;
    const char* usprg0 = wide_has(wide, "USPRG0") ? "USPRG0" : nullptr;
    const char* middle0[4] = {tb, tbu, "XER", usprg0};
    // These four are in the wide layout of each family, which is why they are added without asking
    // wide_has.
    const char* middle16[4] = {"CR", "CTR", "LR", "IP"};
    const std::vector<const char*> list0 =
        present({"SPRG0", "SPRG1", "SPRG2", "SPRG3", "SPRG4", "SPRG5", "SPRG6", "SPRG7", "SPRG8", "SRR0", "SRR1",
                 "SRR2", "SRR3", "CSRR0", "CSRR1", "MCSRR0", "MCSRR1"});
    const std::vector<const char*> list16 =
        present({"IVPR", "EVPR", "DSISR", "DEAR", "DAR", "ESR", "EAR", "MCSR", "MCAR", "MSR", "PVR", "DEC", "DECAR",
                 "TCR", "TSR", "PID", "PID0", "PID1", "PID2"});
    char name[4];
    if (kind == rlk_medium) {
        for (int r = 0; r < 32; ++r) {
            std::snprintf(name, sizeof name, "R%d", r);
            add_register(l.cells, name, (r / 16) * 16, r % 16);
        }
        add_separator(l.cells, 16, 30);
        for (int i = 0; i < 4; ++i) {
            // A register the family lacks leaves its line blank in this block, because the
            // right-hand block uses the same line.
            if (middle0[i]) add_register(l.cells, middle0[i], 0, 17 + i);
            add_register(l.cells, middle16[i], 16, 17 + i);
        }
        add_separator(l.cells, 21, 30);
        for (size_t i = 0; i < list0.size(); ++i) add_register(l.cells, list0[i], 0, 22 + int(i));
        for (size_t i = 0; i < list16.size(); ++i) add_register(l.cells, list16[i], 16, 22 + int(i));
        // The longer of the two lists sets the height. For 55xx the left list has 12 registers and
        // the right one 11, so the layout has 22 + 12 = 34 lines.
        l.lines = 22 + int(std::max(list0.size(), list16.size()));
    } else {
        for (int r = 0; r < 32; ++r) {
            std::snprintf(name, sizeof name, "R%d", r);
            add_register(l.cells, name, 0, r);
        }
        add_separator(l.cells, 32, 14);
        int line = 33;
        for (int i = 0; i < 4; ++i, ++line)
            if (middle0[i]) add_register(l.cells, middle0[i], 0, line);
        for (int i = 0; i < 4; ++i, ++line) add_register(l.cells, middle16[i], 0, line);
        add_separator(l.cells, 41, 14);
        line = 42;
        for (const char* n : list0) add_register(l.cells, n, 0, line++);
        for (const char* n : list16) add_register(l.cells, n, 0, line++);
        l.lines = line;
    }
    return l;
}

}  // namespace

register_layout register_layout_build(register_family family, register_layout_kind kind) {
    return kind == rlk_wide ? wide_layout(family) : stacked_layout(family, kind);
}

// Asks the wide layout whatever the window's present width, so the answer does not change when a
// window is made narrow. Field names count as well as registers, and the comparison is exact, so
// the name must be in upper case.
bool register_family_shows(register_family family, const char* upper_name) {
    const register_layout l = wide_layout(family);
    for (const register_cell& c : l.cells)
        if ((c.kind == rck_register || c.kind == rck_field) && c.text == upper_name) return true;
    return false;
}

// Tests only the spelling it is given. A caller that wants a row's second spelling considered, as
// register_names_mark_active does, has to ask again with that one.
bool register_name_offered(const debugger_state& d, const char* upper_name) {
    // CM has no cell in a layout and would otherwise be reported as not offered.
    if (std::strcmp(upper_name, "CM") == 0) return true;
    const register_name_row* row = register_name_find(upper_name);
    if (row && (row->flags & rnf_always)) return true;
    // IP names the PC, which every layout shows.
    if (std::strcmp(upper_name, "PC") == 0) return true;
    return register_family_shows(register_family_of(d), upper_name);
}

// More than a query: besides returning the marks it switches the shared command records, so after
// the call names are matched and offered for this debugger's CPU.
register_name_marks register_names_mark_active(const debugger_state& d) {
    register_name_marks marks;
    for (int t = 0; t < rnt_count; ++t) {
        const register_name_row* rows = register_name_rows(register_name_table(t));
        for (int i = 0; rows[i].name; ++i) {
            const bool active = (rows[i].flags & rnf_always) || register_name_offered(d, rows[i].name) ||
                                (rows[i].second && register_name_offered(d, rows[i].second));
            // One flag is pushed for each row in table order, also for offered rows, because the
            // marks are addressed by row index.
            marks.inactive[t].push_back(!active);
        }
    }
    register_names_apply_marks(marks);
    return marks;
}

// The columns of a register's value (a cell of a short name has a blank
// before them).
constexpr size_t register_value_columns = 8;

// Both forms end in the block's column 13. A name of six or more letters reaches column 5, so its
// value starts at 6 without a blank; a shorter name's text starts at 5 with one.
std::string register_cell_text(uint32_t value, bool wide_name) {
    char buf[16];
    const int n = format_hex_right8(buf, value);
    const std::string v(buf, size_t(n));
    return wide_name ? v : " " + v;
}

// A set field shows a letter of its label and a clear one an underscore: EE gives "E" or "_". A
// label that begins with the digit 1 gives its second character.
char register_field_char(const std::string& label, bool set) {
    if (!set) return '_';
    if (label.empty()) return '_';
    if (label[0] == '1' && label.size() > 1) return label[1];
    return label[0];
}

uint32_t register_age_attribute(int age) {
    static constexpr uint32_t colours[register_age_max + 1] = {0x2000000, 0x2005800, 0x2005A00, 0x2005C00,
                                                                0x2005E00};
    // Age 0 is the unmarked colour and register_age_max that of a fresh change. The clamp keeps an
    // age outside this range from reading beyond the table.
    return colours[std::clamp(age, 0, register_age_max)];
}

// Makes the text of the value box. The two words form one 64-bit value; for a size of 4 only the
// low word decides whether a signed form is added, and the caller passes 0 as the high word.
std::string register_value_info(uint32_t low, uint32_t high, int size, int kind) {
    const uint64_t v = uint64_t(high) << 32 | low;
    char buf[64];
    std::string t = "Hex: ";
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    t += buf;
    t += "\nDec: ";
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    t += buf;
    // The signed reading follows after a slash only when it is negative: a 32-bit 0xFFFFFFFF is
    // shown as 4294967295/-1, while 5 stays 5.
    if (size == 4) {
        if (int32_t(low) < 0) {
            std::snprintf(buf, sizeof buf, "/%d", int32_t(low));
            t += buf;
        }
    } else if (int32_t(high) < 0) {
        std::snprintf(buf, sizeof buf, "/%lld", static_cast<long long>(int64_t(v)));
        t += buf;
    }
    t += "\nBin: ";
    // Finds the highest byte that is not zero, so leading zero bytes are left out: 0x1234 gives
    // 00010010.00110100. The search stops at byte 0, so a value of 0 still shows eight digits.
    int top = 7;
    while (top > 0 && ((v >> (8 * top)) & 0xFF) == 0) --top;
    for (int b = top; b >= 0; --b) {
        const uint32_t byte = uint32_t(v >> (8 * b)) & 0xFF;
        for (int i = 7; i >= 0; --i) t += (byte >> i) & 1 ? '1' : '0';
        if (b) t += '.';
    }
    // The whole low word must be a printable code: 0x41 adds 'A', 0x4141 adds nothing.
    if (low >= 32 && low <= 126) {
        t += "\nAscii: '";
        t += char(low);
        t += '\'';
    }
    // Kind 4 asks for the low word to be read as an IEEE single as well; show_value_info passes it
    // for the general registers.
    if (kind == 4) {
        char f[float_text_max];
        const int n = format_float_default(f, float_from_ieee_single_bits(low));
        t += "\nIeee: ";
        t.append(f, size_t(n > 0 ? n : 0));
    }
    return t;
}

// Lists the MSR fields that the family's wide layout shows, one on a line, as they read in the
// given value. The value need not be the current MSR; a saved copy can be decoded the same way.
std::string register_field_info(register_family family, uint32_t value) {
    std::string t;
    for (const register_name_row* r = register_name_rows(rnt_msr); r->name; ++r) {
        if (!register_family_shows(family, r->name)) continue;
        const int bit = field_bit_of(family, r->name);
        // Accepts a row only when its mask is exactly the bit the layout draws. This picks the
        // right row for a name whose bit differs between families, such as CE, and testing for -1
        // first avoids a negative shift.
        if (bit < 0 || r->field_mask != (1u << bit)) continue;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s: 0x%X\n", r->name, register_field_value(value, r->field_mask));
        t += buf;
    }
    // Drops the last line break. The test is needed because pop_back on an empty string is
    // undefined.
    if (!t.empty()) t.pop_back();
    return t;
}

// The way back from view_task_keyword_table: the letters are keywords that opt_task accepts after
// /T. Another number is a task's magic and is written in hexadecimal; 0 gives an empty text, and
// callers then leave out the option.
std::string register_selector_text(int32_t selector) {
    switch (selector) {
    case 0: return "";
    case -1: return "B";
    case -2: return "S";
    case -3: return "T";
    default: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%X", uint32_t(selector));
        return buf;
    }
    }
}

// Builds the arguments of the set command. Name R1, value 0x10 and selector -2 give "R1 0x10 /T
// S".
std::string register_set_text(const std::string& name, bool with_value, uint32_t value, int32_t selector,
                              int* caret) {
    std::string t = name + " ";
    if (with_value) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%X", value);
        t += buf;
    }
    // Taken before the task option is added, so that the caret stands right behind the value: "R1
    // 0x10" gives 7. Without a value it is -1.
    if (caret) *caret = with_value ? int(t.size()) : -1;
    if (selector != 0) t += " /T " + register_selector_text(selector);
    return t;
}

// --- the window -----------------------------------------------------------------------------

register_views_state g_register_window;

// One state shared by all register windows: the options of the command being run, the counters and
// the replay's validity masks. What belongs to a single window is in register_window_state.
register_views_state& register_views() { return g_register_window; }
void register_views_reset() { g_register_window = register_views_state{}; }
// Each window remembers the generation it last drew. After a bump they differ, so the window is
// cleared and laid out anew.
void register_views_generation_bump() { ++g_register_window.generation; }

// Starts a replayed context, or ends it when validity is null. The masks are copied, so the
// caller's file may go away afterwards. The generation is bumped because registers can turn blank
// or come back although no value has changed.
void register_cts_context(debugger_state& d, const register_file* validity) {
    d.markers.cts = validity != nullptr;
    register_views().cts_validity = validity ? *validity : register_file{};
    register_views_generation_bump();
    cache_commands_update(d);
}

// Each validity word is a bit mask of what the replay knows, and all the requested bits must be
// set. Outside a replay, and for a word number outside the file, the answer is yes, so callers
// need no test of their own.
bool register_cts_known(const debugger_state& d, int word, uint32_t mask) {
    if (!d.markers.cts || word < 0 || word >= register_file_words) return true;
    return (register_views().cts_validity.words[word] & mask) == mask;
}

// Ages fall by a step only when this counter has moved since the window's last draw, so mere
// repaints do not fade the marks.
void register_views_execution_seen() { ++register_views().execution_cycle; }
// Part of the draw signature, so a write to memory redraws the stack column even when no register
// changed.
void register_views_memory_written() { ++register_views().memory_writes; }

enum register_selection : uint8_t {
    rsel_none,
    rsel_register,
    rsel_field,
    rsel_stack,
};

// Lives in the private bytes of the window record, where register_view_command constructs it in
// place. It holds what one window must remember between draws, clicks and menu calls.
struct register_window_state {
    // 0 is the foreground set, -1 to -3 are the sets written B, S and T, and another number is a
    // task's magic seen as a signed value.
    int32_t selector = 0;
    uint32_t task = 0;
    int spotlight = 0;  // 0 off, 1 just opened, 2 on
    // The layout and mode of the last draw; -1 forces a full redraw.
    int layout_kind = -1;
    int family = -1;
    uint32_t generation = 0;
    // The execution cycle of the last draw; a different current cycle means that the target has
    // run since.
    uint32_t cycle_seen = 0;
    // Change marks.
    uint32_t previous[92] = {};
    uint8_t age[92] = {};
    uint32_t previous_msr = 0;
    uint8_t msr_age[32] = {};
    uint8_t stack_previous[register_stack_bytes_max] = {};
    uint8_t stack_age[register_stack_bytes_max] = {};
    // The address that stack_previous[0] belongs to. Old bytes can only be compared while the
    // column starts at the same address.
    uint32_t stack_previous_start = 0;
    uint32_t stack_previous_length = 0;
    // The stack column of the last draw.
    uint32_t stack_start = 0;
    uint32_t stack_class = 0;
    // With stack_start and stack_width this turns a clicked line back into an address, so the
    // three must describe the column as it was last painted.
    int stack_first_line = 0;
    int stack_width = 4;
    // The selection.
    register_selection selected = rsel_none;
    int selected_number = -1;   // register word or MSR bit
    // Room for eleven characters and the zero; a longer name would be cut.
    char selected_name[12] = {};
    uint32_t selected_address = 0;
    bool image_valid = false;
    // A snapshot used for the check mark in the field menu. The Modify command does not use it but
    // reads the image again.
    uint32_t image_value = 0;   // the selected register's value at the selection
    bool error_shown = false;   // the image's error is in the message line
    uint64_t signature = 0;     // what the last draw showed (draw_signature)
};
// The window is only told the size of this state, not how to destroy it. A member that owns
// memory, such as a std::string, must therefore not be added, which is why the name is a plain
// array.
static_assert(std::is_trivially_destructible_v<register_window_state>);

namespace {

debugger_state* own_debugger() { return debugger_of(debugger_device()); }

// The operand lookup's base that names a register variable by its register.
constexpr int base_register_variable = -2;

// The cast is unchecked, so the window must be a register window. Functions that may be handed
// another kind of window compare on_draw first.
register_window_state* register_state_of(window_record* w) {
    return w ? static_cast<register_window_state*>(w->priv) : nullptr;
}

// The image a window shows; null with the error set when none.
const register_file* image_of(debugger_state& d, const register_window_state& s) {
    // A task's magic with the top bit set, such as 0xC0001000, is negative as a selector. Values
    // below the last alternate set are therefore tasks too, not only those from 1 up.
    const bool task = s.selector >= 1 || s.selector < regset_alternate_3;
    return register_set_select(d, s.selector, s.task, register_views().view_buffer,
                               task ? register_names_mark_active(d) : register_name_marks{});
}

bool tgpr_families(const debugger_state& d) { return cpu_has(d.cpu, cff_52xx | cff_8240_8266 | cff_824x | cff_83xx); }

int maximum_age(const uint8_t* ages, int n) {
    int m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, int(ages[i]));
    return m;
}

// Ages are kept only while the spotlight is on; without it a value is painted plain.
uint32_t age_or_plain(const register_window_state& s, int age) {
    return s.spotlight ? register_age_attribute(age) : value_attribute;
}

void put_at(int column, int line, const std::string& text, uint32_t attribute) {
    out_attribute(attribute);
    out_position(column, line);
    out_text(text.data(), int(text.size()));
}

// The marks of the registers and MSR bits (step 5 of a draw).
void update_register_marks(register_window_state& s, const register_file& rf, bool executed) {
    // The first draw with the spotlight only records the present values. Compared with the zeros
    // of a new state, nearly each register would otherwise show as changed.
    if (s.spotlight == 1) {
        for (int i = 0; i < 92; ++i) {
            s.previous[i] = rf.words[i];
            s.age[i] = 0;
        }
        s.previous_msr = rf.words[regw::msr];
        std::memset(s.msr_age, 0, sizeof s.msr_age);
        return;
    }
    for (int i = 0; i < 92; ++i) {
        // A changed word gets the full age, an unchanged one loses a step only if the target ran.
        // Several redraws at the same stop therefore keep the colours.
        if (rf.words[i] != s.previous[i]) s.age[i] = register_age_max;
        else if (executed && s.age[i]) --s.age[i];
        s.previous[i] = rf.words[i];
    }
    const uint32_t msr = rf.words[regw::msr];
    for (int b = 0; b < 32; ++b) {
        // Compared bit by bit, so that when only EE flips just that field is marked and not the
        // whole MSR.
        if (((msr ^ s.previous_msr) >> b) & 1) s.msr_age[b] = register_age_max;
        else if (executed && s.msr_age[b]) --s.msr_age[b];
    }
    s.previous_msr = msr;
}

void update_stack_marks(register_window_state& s, uint32_t start, const uint8_t* bytes, uint32_t n, bool executed) {
    // When the column starts elsewhere or has grown, byte i no longer has a valid old value to
    // compare with. The bytes become the new baseline and all marks are cleared.
    if (s.spotlight == 1 || start != s.stack_previous_start || n > s.stack_previous_length) {
        std::memcpy(s.stack_previous, bytes, n);
        std::memset(s.stack_age, 0, sizeof s.stack_age);
        s.stack_previous_start = start;
        s.stack_previous_length = n;
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (bytes[i] != s.stack_previous[i]) s.stack_age[i] = register_age_max;
        else if (executed && s.stack_age[i]) --s.stack_age[i];
        s.stack_previous[i] = bytes[i];
    }
    // After a shorter read only n bytes count as known. If the column grows again, the test above
    // takes a new baseline.
    s.stack_previous_length = n;
}

// The breakpoint colour of a stack entry (the dump windows' classes).
uint32_t breakpoint_marker_attribute(debugger_state& d, const address_value& a) {
    // For such a backend the marker stays plain; the colour 0 equals value_attribute.
    if (d.backend.flags & hw_kind_columns) return 0;
    const uint32_t t = bp_types_at(d, a);
    static constexpr struct {
        uint32_t type;
        uint32_t attribute;
    } order[] = {{0x800000u, 0x0500}, {0x100000u, 0x0800}, {0x400000u, 0x0600}, {0x200000u, 0x0300}};
    // The order is a priority: when an address carries several breakpoint types, the first one
    // listed decides the colour.
    for (const auto& o : order)
        if (t & o.type) return o.attribute;
    return 0;
}

// Paints entries upwards in memory from the stack pointer, one on a line. Each takes three columns
// of label, one of breakpoint marker and two digits for each byte.
void draw_stack(window_record* w, debugger_state& d, register_window_state& s, const register_file& rf,
                int stack_column, bool executed) {
    const register_views_state& v = register_views();
    // Entries of 1, 2, 3, 4 or 8 bytes.
    const int width = (v.stack_width >= 1 && v.stack_width <= 4) || v.stack_width == 8 ? v.stack_width : 4;
    // The entries from the first visible line down to the bottom of the
    // window's buffer (the sink clips what is not shown).
    const int first = std::max(0, int(w->view.scroll_line));
    const int rows = std::max({1, w->visible_rows(), int(w->view.height), int(w->buf_height)});
    const int last = std::min(panel_lines_max - 1, first + rows - 1);
    const uint32_t sp = rf.words[regw::stack_pointer];
    const uint32_t start = sp + uint32_t(first * width);
    uint64_t n = uint64_t(width) * uint64_t(last - first + 1);
    const uint32_t top = d.markers.stack_top;
    // A stack top below the stack pointer, or a stack pointer of 0, leaves no sensible range. The
    // length becomes 0, and the lines are then blanked by the loop at the end.
    if ((top && top < sp) || sp == 0) n = 0;
    // Bit 17 of the MSR is TGPR in these families; no stack is shown while it is set.
    if (tgpr_families(d) && (rf.words[regw::msr] & 0x20000u)) n = 0;
    // A replayed context whose stack pointer is not fully known has no
    // column.
    if (!register_cts_known(d, regw::stack_pointer)) n = 0;
    // Stops at the configured stack top, which is itself not included; a view scrolled beyond it
    // gets no bytes.
    if (top && n) n = top > start ? std::min<uint64_t>(n, top - start) : 0;
    // Keeps the read from running past the end of the 32-bit address space: from 0xFFFFFFF0 at
    // most 16 bytes are left.
    if (uint64_t(start) + n > 0x100000000ull) n = 0x100000000ull - start;
    // The local buffers and the marks in the window state all have this size, so the limit must
    // come before the read and the copies.
    n = std::min<uint64_t>(n, register_stack_bytes_max);
    uint8_t bytes[register_stack_bytes_max] = {};
    uint8_t status[register_stack_bytes_max] = {};
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = start;
    a.mode = rf.words[regw::data_class];
    if (n) {
        // Memory is read in units that fit the entry: 2 and 4 bytes as they are, 8 as two accesses
        // of 4, and 1 or 3 byte by byte.
        const int access = width == 2 || width == 4 ? width : width == 8 ? 4 : 1;
        mem_read_with_status(d, a, uint32_t(n), access, bytes, status);
    }
    // Saved also when nothing was read, for on_select and the stack commands.
    s.stack_start = start;
    s.stack_class = a.mode;
    s.stack_first_line = first;
    s.stack_width = width;
    if (s.spotlight) update_stack_marks(s, start, bytes, uint32_t(n), executed);
    // The FP line: where the frame register's value stands in the column.
    int fp_line = -1;
    if (v.frame_register >= 0 && v.frame_register < 32) {
        const uint32_t fp = rf.words[v.frame_register];
        if (fp >= sp && (fp - sp) % uint32_t(width) == 0 && (fp - sp) / uint32_t(width) < uint32_t(panel_lines_max))
            fp_line = int((fp - sp) / uint32_t(width));
    }
    const bool little = target_byte_order(d) == 1;
    int line = first;
    for (; line <= last; ++line) {
        const uint32_t offset = uint32_t((line - first) * width);
        // An entry cut off by the stack top or the end of memory is not shown in part.
        if (offset + uint32_t(width) > n) break;
        char label[8];
        if (line == 0) std::snprintf(label, sizeof label, "SP>");
        else if (line == fp_line) std::snprintf(label, sizeof label, "FP>");
        else if (fp_line > 0 && line < fp_line)
            std::snprintf(label, sizeof label, "-%02X", ((fp_line - line) * width) & 0xFF);
        else if (fp_line >= 0) std::snprintf(label, sizeof label, "+%02X", ((line - fp_line) * width) & 0xFF);
        else std::snprintf(label, sizeof label, "+%02X", (line * width) & 0xFF);
        put_at(stack_column, line, label, label_attribute);
        address_value at = a;
        at.offset = start + offset;
        const uint32_t marker = breakpoint_marker_attribute(d, at);
        put_at(stack_column + 3, line, " ", marker);
        bool good = true;
        // One byte that could not be read turns the whole entry into question marks, since the
        // digits would otherwise mix real and missing bytes.
        for (int i = 0; i < width; ++i) good = good && status[offset + uint32_t(i)] == 1;
        std::string value;
        if (!good) {
            value = width == 8 ? "????????????????" : std::string(size_t(2 * width), '?');
            put_at(stack_column + 4, line, value, error_attribute);
            continue;
        }
        for (int i = 0; i < width; ++i) {
            // For a little-endian target the bytes are written from the highest address down, so
            // 78 56 34 12 in memory reads 12345678.
            const int b = little ? width - 1 - i : i;
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", bytes[offset + uint32_t(b)]);
            value += hex;
        }
        // The byte changed most recently gives the colour of the whole entry.
        const int age = s.spotlight ? maximum_age(s.stack_age + offset, width) : 0;
        put_at(stack_column + 4, line, value, age_or_plain(s, age));
    }
    // The column is cleared below its last line.
    out_attribute(value_attribute);
    // Label, marker and digits of one entry. A redraw does not clear the window first, so lines
    // left from a longer column must be overwritten with blanks.
    const int clear_width = 4 + 2 * width;
    for (; line <= last; ++line) {
        out_position(stack_column, line);
        win_fill_chars(' ', clear_width);
    }
}

void draw_panel(window_record* w, debugger_state& d, register_window_state& s, const register_file& rf,
                const register_layout& l) {
    (void)w;
    const uint32_t msr = rf.words[regw::msr];
    for (const register_cell& c : l.cells) {
        switch (c.kind) {
        case rck_label: put_at(c.column, c.line, c.text, label_attribute); break;
        case rck_separator:
            out_attribute(label_attribute);
            out_position(0, c.line);
            win_fill_chars(separator_glyph, c.width);
            break;
        case rck_register: {
            // Leaves out names that resolved to no register, and bounds the index into the image
            // and the ages.
            if (c.number < 0 || c.number >= register_name_limit) break;
            // The same limit of six letters decides the start column and the leading blank; both
            // must change together or the value no longer ends in column 13.
            const bool six = c.text.size() >= 6;
            const int age = c.number < 92 ? s.age[c.number] : 0;
            // A register the replay does not know is left blank.
            const std::string text = register_cts_known(d, c.number) ? register_cell_text(rf.words[c.number], six)
                                                                     : std::string(register_value_columns + (six ? 0 : 1), ' ');
            put_at(c.column + (six ? 6 : 5), c.line, text, age_or_plain(s, age));
            break;
        }
        case rck_field: {
            if (c.number < 0) break;
            // Asked for this single bit, so a replay that knows only part of the MSR still shows
            // the fields it knows.
            const char ch = register_cts_known(d, regw::msr, 1u << c.number)
                                ? register_field_char(field_label(c.text.c_str()), (msr >> c.number) & 1)
                                : ' ';
            put_at(c.column + c.width - 1, c.line, std::string(1, ch), age_or_plain(s, s.msr_age[c.number]));
            break;
        }
        }
    }
}

// The element under the mouse: a panel cell, or the stack column.
const register_cell* cell_at(const register_layout& l, int column, int line) {
    // Labels and separators are passed over. The value and field cells include the columns of
    // their labels, so nothing is lost by that.
    for (const register_cell& c : l.cells) {
        if (c.kind != rck_register && c.kind != rck_field) continue;
        if (line == c.line && column >= c.column && column < c.column + c.width) return &c;
    }
    return nullptr;
}

void select_none(register_window_state& s) {
    s.selected = rsel_none;
    s.selected_number = -1;
    s.selected_name[0] = 0;
}

// Copied into the fixed array with a limit, so the result stays terminated even when the name is
// cut.
void set_selected_name(register_window_state& s, const std::string& name) {
    std::snprintf(s.selected_name, sizeof s.selected_name, "%s", name.c_str());
}

// --- menus ----------------------------------------------------------------------------------

void indirect_handler(const cmd_call& call) {
    if (debugger_state* d = own_debugger()) run_address_menu_entry(*d, address_menu_entry(call.rec.value));
}

// Reads the image anew, so the command line offers the value at the time of the menu call, not
// that of the click. Without an image it gives 0.
uint32_t selected_value(debugger_state& d, const register_window_state& s) {
    const register_file* rf = image_of(d, s);
    if (!rf) return 0;
    if (s.selected == rsel_field) return (rf->words[regw::msr] >> s.selected_number) & 1;
    return s.selected_number >= 0 && s.selected_number < register_file_words ? rf->words[s.selected_number] : 0;
}

void open_set_command(window_record* w, bool modify) {
    register_window_state* s = register_state_of(w);
    debugger_state* d = own_debugger();
    // Menus and double clicks both arrive here, so the selection is tested again; a stack entry
    // has no register name to set.
    if (!s || !d || (s->selected != rsel_register && s->selected != rsel_field)) return;
    int caret = -1;
    const std::string text = register_set_text(s->selected_name, modify, selected_value(*d, *s), s->selector, &caret);
    windows().current = w;
    win_execute_command("R.S ", text.c_str(), caret);
}

void set_handler(const cmd_call&) { open_set_command(windows().current, false); }
void modify_handler(const cmd_call&) { open_set_command(windows().current, true); }

// The menu record carries the value to write. Entry 0x1 on a selected EE gives the command "R.S EE
// 0x1", with the task option added when the window shows another set.
void field_value_handler(const cmd_call& call) {
    window_record* w = windows().current;
    register_window_state* s = register_state_of(w);
    if (!s || s->selected != rsel_field) return;
    char buf[16];
    std::snprintf(buf, sizeof buf, " 0x%X", call.rec.value);
    std::string text = std::string("R.S ") + s->selected_name + buf;
    if (s->selector) text += " /T " + register_selector_text(s->selector);
    cmd_execute_in_window_device(text.c_str());
}

constexpr command_record field_entry(const char* label, uint32_t n) {
    return cmd_menu(label, "", field_value_handler).param(n);
}

constexpr command_record register_menu_records[] = {
    cmd_header(),
    cmd_menu("[:ilist]Indirect List", "", indirect_handler).param(ame_register_list),
    cmd_menu("[:iview]Indirect View", "", indirect_handler).param(ame_register_view),
    cmd_menu("[:idump]&Indirect Dump", "", indirect_handler).param(ame_register_dump),
    cmd_menu("Set ...", "", set_handler),
    cmd_menu("Modify ...", "", modify_handler),
    field_entry("0x0", 0),   field_entry("0x1", 1),   field_entry("0x2", 2),   field_entry("0x3", 3),
    field_entry("0x4", 4),   field_entry("0x5", 5),   field_entry("0x6", 6),   field_entry("0x7", 7),
    field_entry("0x8", 8),   field_entry("0x9", 9),   field_entry("0xA", 10),  field_entry("0xB", 11),
    field_entry("0xC", 12),  field_entry("0xD", 13),  field_entry("0xE", 14),  field_entry("0xF", 15),
    field_entry("0x10", 16), field_entry("0x11", 17), field_entry("0x12", 18), field_entry("0x13", 19),
    field_entry("0x14", 20), field_entry("0x15", 21), field_entry("0x16", 22), field_entry("0x17", 23),
    field_entry("0x18", 24), field_entry("0x19", 25), field_entry("0x1A", 26), field_entry("0x1B", 27),
    field_entry("0x1C", 28), field_entry("0x1D", 29), field_entry("0x1E", 30), field_entry("0x1F", 31),
    cmd_end(),
};

// What the register and field menus offer for the window's selection: the
// register entries on a register, the values a field can take on a field
// (the current one checked).
uint32_t register_menu_state(window_record* w, const command_record& r) {
    const register_window_state* s = register_state_of(w);
    if (!s) return lm_left_out;
    // The handler tells the two groups of the one table apart: value entries are for fields, the
    // remaining ones for registers.
    if (r.handler == field_value_handler) {
        if (s->selected != rsel_field) return lm_left_out;
        // One-bit fields: the values 0 and 1.
        if (r.value > 1) return lm_left_out;
        // The check mark needs an image that was valid at the click; otherwise image_value is a
        // placeholder 0 and would wrongly check the entry 0x0.
        return s->image_valid && s->image_value == r.value && r.value < 16 ? uint32_t(lm_checked) : 0u;
    }
    return s->selected == rsel_register ? 0u : uint32_t(lm_left_out);
}

constexpr local_menu_tables register_menu{{register_menu_records, register_menu_state}, {}, nullptr};
constexpr local_menu_tables stack_menu{{address_menu_table, address_menu_local_state}, {}, "EMU:DATA"};

void show_value_info(window_record* w, debugger_state& d, register_window_state& s, const register_cell& c) {
    const register_file* rf = image_of(d, s);
    if (!rf || !rf->words[regw::valid]) return;
    const uint32_t v = rf->words[c.number];
    std::string text;
    const register_family f = register_family_of(d);
    // SRR1 holds a saved MSR, so it is shown as named fields like the MSR; word 47 is treated the
    // same way.
    if (c.number == regw::msr || c.number == regw::srr1 || c.number == 47) text = register_field_info(f, v);
    else text = register_value_info(v, 0, 4, c.number < 32 ? 4 : 0);
    win_edit_begin(w, text, 0, c.column, c.line, c.column + c.width - 1, c.line);
}

void on_select(window_record* w, debugger_state& d, register_window_state& s, int kind) {
    // Cleared first, so a click on a label-free area or a separator leaves nothing selected and
    // the register menu then offers no entry.
    select_none(s);
    const window_ops_state& m = mouse();
    // The mouse reports a place in the visible window while cells are placed in the content, so
    // the scroll offsets are added.
    const int column = m.column + w->view.scroll_col;
    const int line = m.line + w->view.scroll_line;
    const register_family f = register_family_of(d);
    // Uses the layout of the last draw and not the present width, because the click refers to what
    // is on the screen. Before a valid draw the kind is -1 and is raised to 0.
    const register_layout l = register_layout_build(f, register_layout_kind(std::max(0, s.layout_kind)));
    const int stack_column = register_layout_table[std::max(0, s.layout_kind)].stack_column;
    if (const register_cell* c = cell_at(l, column, line)) {
        const register_file* rf = image_of(d, s);
        s.image_valid = rf && rf->words[regw::valid];
        set_selected_name(s, c->text);
        if (c->kind == rck_register) {
            s.selected = rsel_register;
            s.selected_number = c->number;
            s.image_value = s.image_valid ? rf->words[c->number] : 0;
            w->local_menu = &register_menu;
            // Of the two events that select, only code 2 also opens the value box.
            if (kind == 2 && s.image_valid) show_value_info(w, d, s, *c);
        } else {
            s.selected = rsel_field;
            s.selected_number = c->number;
            s.image_value = s.image_valid ? (rf->words[regw::msr] >> c->number) & 1 : 0;
            w->local_menu = &register_menu;
        }
        return;
    }
    // Not bounded on the right or by the end of the column; the address is simply worked out from
    // the line.
    if (column >= stack_column && line >= s.stack_first_line) {
        s.selected = rsel_stack;
        s.selected_address = s.stack_start + uint32_t((line - s.stack_first_line) * s.stack_width);
        w->local_menu = &stack_menu;
    }
}

address_value selected_stack_address(const register_window_state& s) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = s.selected_address;
    a.mode = s.stack_class;
    return a;
}

// A double click on a stack entry: the memory-modify command for it.
void modify_stack_entry(debugger_state& d, const register_window_state& s) {
    char at[address_text_max];
    const int n = format_address(d.addresses, at, selected_stack_address(s));
    // Entries of 1, 3 and 8 bytes are modified byte by byte.
    const char* format = s.stack_width == 2 ? " %Word" : s.stack_width == 4 ? " %Long" : " %Byte";
    const std::string args = std::string(at, size_t(n > 0 ? n : 0)) + format + " ";
    win_execute_command("D.S ", args.c_str(), -1);
}

void register_window_info(window_record* w) {
    register_window_state* s = register_state_of(w);
    debugger_state* d = own_debugger();
    if (!s || !d) return;
    // A register: the variable the debug information keeps in it in the
    // function at the PC (its type, a blank, its name).
    if (s->selected == rsel_register) {
        if (register_views().symbols)
            register_variable_info(*register_views().symbols, d->registers, s->selected_number);
        return;
    }
    if (s->selected != rsel_stack) return;
    const address_value a = selected_stack_address(*s);
    print_address(d->addresses, a);
    out_cstring("  ");
    std::string symbol;
    if (d->addresses.symbols.name_at(d->addresses.symbols.symbols, a, symbol)) out_cstring(symbol.c_str());
}

// What a draw depends on: the image's first 92 words, the stack top, the
// execution cycle and the count of memory writes.
uint64_t draw_signature(debugger_state& d, const register_window_state& s) {
    // Only the two alternate sets are hashed themselves. The other selectors, tasks included, hash
    // the current registers and depend on the counters below for changes elsewhere.
    const register_file& rf = s.selector == -2   ? regset_of(d, regset_alternate_2)
                              : s.selector == -3 ? regset_of(d, regset_alternate_3)
                                                 : d.registers;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int i = 0; i < 92; ++i) mix(rf.words[i]);
    mix(d.markers.stack_top);
    // Makes a bump reach the windows: it alters the hash, and the draw that follows sees the new
    // generation.
    mix(register_views().generation);
    mix(register_views().execution_cycle);
    mix(register_views().memory_writes);
    return h;
}

void register_window_prepare(window_record* w) {
    register_window_state* s = register_state_of(w);
    debugger_state* d = own_debugger();
    if (!s || !d) return;
    w->update_flags |= wu_live;
    // A changed register, stack top or a new execution: drawn again.
    const uint64_t now = draw_signature(*d, *s);
    // A failed draw returns before it stores a signature, so the window can ask for a redraw again
    // at each pass until an image is valid.
    if (now != s->signature) w->update_flags |= wu_redraw;
}

// Options of Register.view.
constexpr command_record view_task_keyword_table[] = {
    cmd_header(),
    cmd_value({"FG", "FOREGROUND"}, 0),
    cmd_value({"BG", "BACKGROUND"}, uint32_t(-1)),
    cmd_value({"S", "SYSTEM"}, uint32_t(-2)),
    cmd_value({"F", "FORE"}, 0),
    cmd_value({"B", "BACK"}, uint32_t(-1)),
    cmd_value({"T", "TEMPORARY"}, uint32_t(-3)),
    cmd_end(),
};

void opt_task(const cmd_call& call) {
    skip_blanks();
    // Keywords are tried before the expression, so a task name equal to one of them selects the
    // register set and not the task.
    if (args_try_keyword(view_task_keyword_table)) {
        register_views().open.selector = int32_t(cmd_last_match()->value);
        return;
    }
    debugger_state* d = debugger_of(call.device);
    if (!d) d = own_debugger();
    if (!d) raise_message("#emu_notpresent");
    parse_argument(*d, tm_int | arg_slash_ends);
    uint32_t magic = 0;
    // Turns the typed number into the task's magic; an unknown task ends the command with a
    // message before a window is opened.
    if (!d->breaks.tasks.resolve(*d, uint64_t(par_result().value.i), &magic)) raise_message("#task_noway");
    // The same magic is kept twice, signed as the selector and unsigned as the task.
    register_views().open.selector = int32_t(magic);
    register_views().open.task = magic;
}
void opt_register_spotlight(const cmd_call&) { register_views().open.spotlight = true; }

constexpr command_record register_view_option_table[] = {
    cmd_header(),
    cmd_final("TASK", opt_task),
    cmd_final({"SL", "SPOTLIGHT"}, opt_register_spotlight),
    cmd_end(),
};

}  // namespace

int register_variable_info(symdb_state& symbols, const register_file& rf, int number) {
    // The register number is handed on in place of an address, with a special base that says so;
    // the PC selects the function whose variables are searched.
    if (number < 0 || number > 255) return 0;
    return print_variable_at_address(symbols, rf.words[regw::pc], rf.words[regw::program_class], uint32_t(number),
                                     base_register_variable);
}

int register_window_draw(window_record* w) {
    register_window_state* sp = register_state_of(w);
    debugger_state* d = own_debugger();
    if (!sp || !d) return 0;
    register_window_state& s = *sp;
    const register_file* rf = image_of(*d, s);
    if (!rf || !rf->words[regw::valid]) {
        // A read status above 1 is itself the error code to report; otherwise code 14 is used.
        if (rf) emu_set_error(*d, int(rf->words[regw::read_status]) > 1 ? int(rf->words[regw::read_status]) : 14);
        // Once per spell of an invalid image, not at every refresh.
        if (!s.error_shown) emu_error_report(*d);
        s.error_shown = true;
        // Makes the next valid draw clear and lay out the window again. Error code 6 is exempt, so
        // the panel on the screen is then simply updated later.
        if (d->error.code != 6) s.layout_kind = -1;
        return 0;
    }
    s.error_shown = false;
    const register_family f = register_family_of(*d);
    const int width = w->view.width > 0 ? w->view.width : 1000;
    const register_layout_kind kind = register_layout_for_width(width);
    const register_layout l = register_layout_build(f, kind);
    const register_layout_row& row = register_layout_table[kind];
    // Must be worked out before cycle_seen is set at the end, or no age would ever fall.
    const bool executed = s.cycle_seen != register_views().execution_cycle;
    w->content_width = row.content_width;
    // The full 64 lines whatever the layout's height, so that the stack column can be scrolled
    // beyond the panel.
    w->content_height = panel_lines_max;
    win_select_region(region_scroll_all);
    const uint32_t generation = register_views().generation;
    // Only a new layout, family or generation clears the window. In other draws the cells paint
    // over themselves, so each must write its full width, blanks included.
    if (s.layout_kind != int(kind) || s.family != int(f) || s.generation != generation) {
        out_attribute(value_attribute);
        win_clear_region();
        s.layout_kind = kind;
        s.family = f;
        s.generation = generation;
    }
    // Before the painting, because the colours are taken from the ages.
    if (s.spotlight) update_register_marks(s, *rf, executed);
    draw_stack(w, *d, s, *rf, row.stack_column, executed);
    draw_panel(w, *d, s, *rf, l);
    // Moved on only now, since the register marks and the stack marks both have to see the 1 to
    // take their baseline.
    if (s.spotlight == 1) s.spotlight = 2;
    s.cycle_seen = register_views().execution_cycle;
    // Records what the screen now shows, for the comparison in register_window_prepare.
    s.signature = draw_signature(*d, s);
    return 1;
}

// Codes 2 and 13 select, 1 prepares the address menu of a stack entry, 4 is the double click and
// 100 remembers the selected stack address. The result 0 means that the code was not handled.
int register_window_event(window_record* w, int code) {
    register_window_state* s = register_state_of(w);
    debugger_state* d = own_debugger();
    if (!s || !d) return 0;
    switch (code) {
    case 2:
    case 13:
        on_select(w, *d, *s, code);
        w->update_flags |= wu_redraw;
        return 1;
    case 1:
        if (s->selected == rsel_stack) build_address_menu(*d, d->address_menu);
        return 1;
    case 4:
        // The first click may have opened the value box, which has to be closed before the command
        // line takes over.
        win_edit_end();
        if (s->selected == rsel_stack) modify_stack_entry(*d, *s);
        else if (s->selected == rsel_register || s->selected == rsel_field) open_set_command(w, false);
        return 1;
    case 100:
        if (s->selected == rsel_stack) {
            remember_track_address(d->addresses, selected_stack_address(*s));
            remember_last_address(d->addresses, selected_stack_address(*s));
        }
        return 1;
    default: return 0;
    }
}

bool register_window_address(window_record* w, window_address* out) {
    // Other kinds of windows can be passed in; only this drawing function shows that priv holds a
    // register_window_state. On false, out is left untouched.
    if (!w || w->on_draw != register_window_draw) return false;
    const register_window_state* s = register_state_of(w);
    if (!s || s->selected != rsel_stack) return false;
    *out = window_address{};
    out->present = true;
    out->start = out->end = selected_stack_address(*s);
    return true;
}

bool register_window_register_name(window_record* w, std::string* name) {
    if (!w || w->on_draw != register_window_draw) return false;
    const register_window_state* s = register_state_of(w);
    // Fields are refused: although they have a name, they are not registers. The caller's string
    // is then unchanged.
    if (!s || s->selected != rsel_register) return false;
    *name = s->selected_name;
    return true;
}

void register_view_command(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    if (!d) d = own_debugger();
    if (!d) raise_message("#emu_notpresent");
    // The options are shared between calls, so they are reset here; otherwise a task given to an
    // earlier command would carry over.
    register_views().open = register_view_options{};
    register_views().open.spotlight = register_views().default_spotlight;
    const bool default_spotlight = register_views().open.spotlight;
    // The default is set aside and the flag cleared, so that after parsing it tells only whether
    // the option was typed. Both are combined when the window is set up.
    register_views().open.spotlight = false;
    cmd_parse_options(register_view_option_table);
    // A preview checks the typed line only and must not open a window.
    if (args_end() == exec_preview) return;
    // One fixed line, the unshown title line: the window is titled with its
    // command, and a second Register.view finds it again by that title.
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 0, sizeof(register_window_state));
    if (!w) return;
    // Also done when win_open returns a window that was already there, so its selection and change
    // marks start afresh.
    auto* s = new (w->priv) register_window_state;
    s->selector = register_views().open.selector;
    s->task = register_views().open.task;
    s->spotlight = (register_views().open.spotlight || default_spotlight) ? 1 : 0;
    // Set to the present cycle, so that the first draw does not take earlier execution for new.
    s->cycle_seen = register_views().execution_cycle;
    const register_family f = register_family_of(*d);
    w->content_width = register_layout_table[rlk_wide].content_width;
    w->content_height = register_family_table[f].height;
    w->on_draw = register_window_draw;
    w->on_prepare = register_window_prepare;
    w->on_window_event = register_window_event;
    w->on_status_text = register_window_info;
    // Offered until a click on a register or field replaces it.
    w->local_menu = &stack_menu;
    register_window_draw(w);
    // The draw has just set the height to 64 lines; the family's own height is put back before the
    // output is finished.
    w->content_height = register_family_table[f].height;
    win_output_done();
    // Drawn again at its settled size at the next screen pass.
    w->update_flags |= wu_redraw;
}

}  // namespace ksx
