// The Register window's pieces that need no target: the layouts per family
// and width, the cell texts and age colours, the value information (its
// expected texts come from python's struct module), the field lines of MSR
// values, the Set/Modify texts, and the TPU state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cpuviews/register_names.h"
#include "cpuviews/register_window.h"
#include "cpuviews/thread_views.h"
#include "debug/debugger_state.h"
#include "debug/register_file.h"
#include "screen/win_output.h"
#include "support/symbol_feeder.h"
#include "symbols/symbols_fixture.h"
#include "symbols/symdb_build.h"

namespace ksx::test {
namespace {

const register_cell* find_cell(const register_layout& l, register_cell_kind kind, const char* name) {
    for (const register_cell& c : l.cells)
        if (c.kind == kind && c.text == name) return &c;
    return nullptr;
}

TEST(register_window, LayoutFollowsTheWidth) {
    const struct {
        int width;
        register_layout_kind kind;
    } cases[] = {{1000, rlk_wide}, {77, rlk_wide}, {61, rlk_wide}, {60, rlk_medium},
                 {45, rlk_medium}, {29, rlk_medium}, {28, rlk_narrow}, {1, rlk_narrow}};
    for (const auto& c : cases) EXPECT_EQ(register_layout_for_width(c.width), c.kind) << c.width;
}

// Where chosen registers and fields stand in each layout of three families.
TEST(register_window, FamilyLayoutsPlaceTheirRegisters) {
    const struct {
        register_family family;
        register_layout_kind kind;
        register_cell_kind cell;
        const char* name;
        int column, line, number;  // column -1: the family does not show it
    } cases[] = {
        {rfam_7xx, rlk_wide, rck_register, "R0", 0, 0, 0},
        {rfam_7xx, rlk_wide, rck_register, "R31", 48, 7, 31},
        {rfam_7xx, rlk_wide, rck_register, "TB", 0, 9, 59},
        {rfam_7xx, rlk_wide, rck_register, "DSISR", 32, 12, 52},
        {rfam_7xx, rlk_wide, rck_register, "EAR", 32, 14, 48},
        {rfam_7xx, rlk_wide, rck_register, "DEC", 48, 14, 54},
        {rfam_7xx, rlk_wide, rck_register, "CSRR0", -1, 0, 0},
        {rfam_7xx, rlk_wide, rck_field, "TGPR", 22, 16, 17},
        {rfam_7xx, rlk_wide, rck_field, "IPF", 29, 17, 6},
        {rfam_7xx, rlk_wide, rck_field, "LE", 57, 17, 0},
        {rfam_85xx, rlk_wide, rck_register, "CSRR0", 16, 14, 46},
        {rfam_85xx, rlk_wide, rck_register, "SRR2", -1, 0, 0},
        {rfam_85xx, rlk_wide, rck_register, "USPRG0", 16, 10, 68},
        {rfam_85xx, rlk_wide, rck_register, "MCSRR1", 16, 17, 73},
        {rfam_85xx, rlk_wide, rck_field, "UCLE", 29, 19, 26},
        {rfam_85xx, rlk_wide, rck_field, "PMM", 57, 20, 2},
        {rfam_55xx, rlk_wide, rck_register, "PID0", 48, 16, 74},
        {rfam_55xx, rlk_wide, rck_field, "UBLE", 29, 19, 10},
        {rfam_52xx_82xx, rlk_wide, rck_field, "CE", 22, 19, 7},
        {rfam_7xx, rlk_medium, rck_register, "R16", 16, 0, 16},
        {rfam_7xx, rlk_medium, rck_register, "XER", 0, 19, 38},
        {rfam_7xx, rlk_medium, rck_register, "IP", 16, 20, 33},
        {rfam_7xx, rlk_medium, rck_register, "SRR1", 0, 27, 45},
        {rfam_7xx, rlk_medium, rck_register, "DSISR", 16, 22, 52},
        {rfam_7xx, rlk_medium, rck_register, "DEC", 16, 27, 54},
        {rfam_7xx, rlk_medium, rck_field, "EE", -1, 0, 0},
        {rfam_85xx, rlk_medium, rck_register, "USPRG0", 0, 20, 68},
        {rfam_85xx, rlk_narrow, rck_register, "R31", 0, 31, 31},
        {rfam_85xx, rlk_narrow, rck_register, "TB", 0, 33, 59},
        {rfam_85xx, rlk_narrow, rck_register, "IP", 0, 40, 33},
        {rfam_85xx, rlk_narrow, rck_register, "SPRG0", 0, 42, 40},
    };
    for (const auto& c : cases) {
        const register_layout l = register_layout_build(c.family, c.kind);
        const register_cell* cell = find_cell(l, c.cell, c.name);
        if (c.column < 0) {
            EXPECT_EQ(cell, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(cell, nullptr) << c.name;
        EXPECT_EQ(cell->column, c.column) << c.name;
        EXPECT_EQ(cell->line, c.line) << c.name;
        EXPECT_EQ(cell->number, c.number) << c.name;
    }
}

// What the Book E names offer: CSRR0 on e500, SRR2 on the PPC405 only.
TEST(register_window, FamiliesShowTheirNames) {
    EXPECT_TRUE(register_family_shows(rfam_85xx, "CSRR0"));
    EXPECT_FALSE(register_family_shows(rfam_85xx, "SRR2"));
    EXPECT_TRUE(register_family_shows(rfam_405, "SRR2"));
    EXPECT_FALSE(register_family_shows(rfam_405, "CSRR0"));
    EXPECT_TRUE(register_family_shows(rfam_7xx, "TGPR"));
    EXPECT_FALSE(register_family_shows(rfam_other, "TB"));
    EXPECT_TRUE(register_family_shows(rfam_other, "MSR"));
}

// The names Register.Set may take follow the CPU's family.
TEST(register_window, NamesOfferedByFamily) {
    auto d = std::make_unique<debugger_state>();
    d->cpu.flags = cff_85xx;
    EXPECT_EQ(register_family_of(*d), rfam_85xx);
    for (const char* name : {"CSRR0", "MCSRR0", "PID2", "PC", "ICR", "ECR", "CM", "UCLE"})
        EXPECT_TRUE(register_name_offered(*d, name)) << name;
    for (const char* name : {"SRR2", "DSISR", "TGPR", "EVPR"}) EXPECT_FALSE(register_name_offered(*d, name)) << name;
    // Names typed for other subsystems are taken whether offered or not:
    // SRR2 and CSRR0 both select word 46; fields are no registers.
    EXPECT_EQ(register_name_number("SRR2"), 46);
    EXPECT_EQ(register_name_number("CSRR0"), 46);
    EXPECT_EQ(register_name_number("EE"), -1);
    EXPECT_EQ(register_name_number("SRR9"), -1);
    d->cpu.flags = cff_7xx;
    EXPECT_EQ(register_family_of(*d), rfam_7xx);
    EXPECT_TRUE(register_name_offered(*d, "TGPR"));
    EXPECT_FALSE(register_name_offered(*d, "CSRR0"));
}

// The inactive marks follow the family; a lookup that heeds them finds
// only the spelling the family offers, a plain one both.
TEST(register_window, MarksHideTheNamesTheFamilyLacks) {
    auto d = std::make_unique<debugger_state>();
    d->cpu.flags = cff_85xx;
    const register_name_marks booke = register_names_mark_active(*d);
    EXPECT_EQ(register_index_by_name("csrr0", &booke), 46);
    EXPECT_EQ(register_index_by_name("SRR2", &booke), -1);
    EXPECT_EQ(register_index_by_name("SRR2"), 46);
    EXPECT_EQ(register_index_by_name("ECR", &booke), 50);  // always offered
    EXPECT_EQ(register_index_by_name("PC", &booke), 33);
    d->cpu.flags = cff_7xx;
    const register_name_marks classic = register_names_mark_active(*d);
    EXPECT_EQ(register_index_by_name("SRR2", &classic), -1);  // a 7xx has neither
    EXPECT_EQ(register_index_by_name("CSRR0", &classic), -1);
    EXPECT_EQ(register_index_by_name("DSISR", &classic), 52);
    EXPECT_EQ(register_index_by_name("R17", &classic), 17);
    // Every row has a mark; the MSR fields follow the family too.
    const register_name_row* msr = register_name_rows(rnt_msr);
    int rows = 0, inactive = 0;
    for (; msr[rows].name; ++rows) inactive += classic.is_inactive(rnt_msr, rows) ? 1 : 0;
    EXPECT_EQ(int(classic.inactive[rnt_msr].size()), rows);
    EXPECT_GT(inactive, 0);
    EXPECT_LT(inactive, rows);
    // The command records carry the same marks: what the family lacks is
    // neither matched nor offered while typing.
    for (int t = 0; t < rnt_count; ++t) {
        const command_record* records = register_name_records(register_name_table(t));
        for (int i = 0; !records[i].at_end(); ++i)
            EXPECT_EQ(cmd_inactive(records[i]), classic.is_inactive(register_name_table(t), i)) << records[i].abbrev;
    }
    d->cpu.flags = cff_85xx;
    register_names_mark_active(*d);
    const command_record* special = register_name_records(rnt_special);
    for (int i = 0; !special[i].at_end(); ++i) {
        if (std::string(special[i].abbrev) == "CSRR0") EXPECT_FALSE(cmd_inactive(special[i]));
        if (std::string(special[i].abbrev) == "SRR2") EXPECT_TRUE(cmd_inactive(special[i]));
    }
    command_table_reset();
}

// Record i of each name table stands for row i: its name (and second
// spelling), the register number or the field's mask as its parameter,
// the name centred in its softkey label; "CM" is typed, never offered.
TEST(register_window, NameRecordsFollowTheRows) {
    for (int t = 0; t < rnt_count; ++t) {
        const register_name_row* rows = register_name_rows(register_name_table(t));
        const command_record* records = register_name_records(register_name_table(t));
        int i = 0;
        for (; rows[i].name; ++i) {
            const command_record& r = records[i];
            EXPECT_EQ(r.kind(), ck_value);
            EXPECT_STREQ(r.abbrev, rows[i].name);
            EXPECT_EQ(r.full_name ? std::string(r.full_name) : "", rows[i].second ? rows[i].second : "");
            EXPECT_EQ(r.value, rows[i].field_mask ? rows[i].field_mask : uint32_t(rows[i].number)) << rows[i].name;
            EXPECT_EQ(register_name_row_of(&r), &rows[i]);
            const std::string label = r.softkey;
            ASSERT_EQ(label.size(), 9u);
            const size_t at = label.find(rows[i].name);
            EXPECT_EQ(at, (9 - std::strlen(rows[i].name)) / 2) << label;
        }
        EXPECT_TRUE(records[i].at_end());
    }
    const command_record* cm = nullptr;
    for (const command_record* r = register_name_top; !r->at_end(); ++r)
        if (r->abbrev && std::string(r->abbrev) == "CM") cm = r;
    ASSERT_NE(cm, nullptr);
    EXPECT_FALSE(cmd_record_labelled(*cm));
    EXPECT_EQ(register_name_row_of(cm)->field_mask, 0x4u);
    EXPECT_EQ(register_name_row_of(&register_name_top[0]), nullptr);
}

TEST(register_window, CellTexts) {
    EXPECT_EQ(register_cell_text(0x5, false), "        5");
    EXPECT_EQ(register_cell_text(0x1234, false), "     1234");
    EXPECT_EQ(register_cell_text(0x12345, false), " 00012345");
    EXPECT_EQ(register_cell_text(0xDEADBEEF, true), "DEADBEEF");
    EXPECT_EQ(register_field_char("EE", true), 'E');
    EXPECT_EQ(register_field_char("EE", false), '_');
    EXPECT_EQ(register_field_char("1X", true), 'X');
    EXPECT_EQ(register_age_attribute(4), 0x2005E00u);
    EXPECT_EQ(register_age_attribute(1), 0x2005800u);
    EXPECT_EQ(register_age_attribute(0), 0x2000000u);
}

// Expected texts from python's struct module (see the generator in the
// commit); the Ieee line is compared as a number.
TEST(register_window, ValueInformationEqualsTheStructOracle) {
    const struct {
        uint32_t low, high;
        int size, kind;
        const char* text;
        double ieee;  // NAN: no Ieee line; INFINITY: a NaN
    } cases[] = {
        {0x1234, 0, 4, 0, "Hex: 0x1234\nDec: 4660\nBin: 00010010.00110100", NAN},
        {0x40490FDB, 0, 4, 4, "Hex: 0x40490FDB\nDec: 1078530011\nBin: 01000000.01001001.00001111.11011011",
         3.1415927410125732},
        {0xFFFFFFFE, 0, 4, 4, "Hex: 0xFFFFFFFE\nDec: 4294967294/-2\nBin: 11111111.11111111.11111111.11111110",
         INFINITY},
        {0x41, 0, 4, 0, "Hex: 0x41\nDec: 65\nBin: 01000001\nAscii: 'A'", NAN},
        {0x3F800000, 0, 4, 4, "Hex: 0x3F800000\nDec: 1065353216\nBin: 00111111.10000000.00000000.00000000", 1.0},
        {0, 0, 4, 0, "Hex: 0x0\nDec: 0\nBin: 00000000", NAN},
        {0x89ABCDEF, 0x80000001, 8, 0,
         "Hex: 0x8000000189ABCDEF\nDec: 9223372043459481071/-9223372030250070545\nBin: "
         "10000000.00000000.00000000.00000001.10001001.10101011.11001101.11101111",
         NAN},
        {0x100, 0x1, 8, 0, "Hex: 0x100000100\nDec: 4294967552\nBin: 00000001.00000000.00000000.00000001.00000000",
         NAN},
    };
    for (const auto& c : cases) {
        const std::string t = register_value_info(c.low, c.high, c.size, c.kind);
        const size_t ieee = t.find("\nIeee: ");
        EXPECT_EQ(t.substr(0, ieee), c.text) << std::hex << c.low;
        if (std::isnan(c.ieee)) {
            EXPECT_EQ(ieee, std::string::npos);
            continue;
        }
        ASSERT_NE(ieee, std::string::npos);
        const std::string number = t.substr(ieee + 7);
        if (std::isinf(c.ieee)) continue;  // a NaN: the line is there
        const double v = std::strtod(number.c_str(), nullptr);
        EXPECT_NEAR(v, c.ieee, std::fabs(c.ieee) * 1e-6) << number;
    }
}

TEST(register_window, FieldInformationListsTheFamilysFields) {
    // MSR 0x9032 on an MPC750: EE, ME, IR, DR and RI set.
    const std::string t = register_field_info(rfam_7xx, 0x9032);
    EXPECT_EQ(t,
              "POW: 0x0\nTGPR: 0x0\nILE: 0x0\nEE: 0x1\nPR: 0x0\nFP: 0x0\nME: 0x1\nFE0: 0x0\nSE: 0x0\nBE: 0x0\n"
              "FE1: 0x0\nIPF: 0x0\nIR: 0x1\nDR: 0x1\nRI: 0x1\nLE: 0x0");
    // The MPC5200's CE is bit 7.
    const std::string c = register_field_info(rfam_52xx_82xx, 0x80);
    EXPECT_NE(c.find("CE: 0x1"), std::string::npos) << c;
}

TEST(register_window, SetAndModifyTexts) {
    int caret = 0;
    EXPECT_EQ(register_set_text("R3", true, 0x1234, -1, &caret), "R3 0x1234 /T B");
    EXPECT_EQ(caret, 9);
    EXPECT_EQ(register_set_text("R3", false, 0x1234, 0, &caret), "R3 ");
    EXPECT_EQ(caret, -1);
    EXPECT_EQ(register_set_text("EE", true, 1, -3, &caret), "EE 0x1 /T T");
    EXPECT_EQ(register_selector_text(-2), "S");
    EXPECT_EQ(register_selector_text(0x2040), "0x2040");
    EXPECT_EQ(register_selector_text(0), "");
}

// The info line of a selected register names the register variable of the
// function at the PC whose live range holds the PC.
TEST(register_window, InfoLineNamesTheRegisterVariableAtThePc) {
    constexpr uint32_t P = 0x11100000;
    auto st = make_symdb();
    testing_support::feed_options o;
    o.finish = false;
    symdb_program* prog = testing_support::feed_program_rows(
        *st, testing_support::read_feed_rows("program\tone\tone.elf\n"
                                             "module\ta\t1000\t1fff\n"
                                             "symbol\tmain\t1000\t10ff\tF\t1\ta\n"
                                             "symbol\tf\t1100\t11ff\tF\t1\ta\n")
                  .at(0),
        o);
    symdb_symbol* f = nullptr;
    for (symdb_symbol* s = prog->globals.head; s; s = static_cast<symdb_symbol*>(s->next))
        if (std::string(s->name) == "f") f = s;
    ASSERT_NE(f, nullptr);
    auto add_register_local = [&](const char* name, uint32_t reg, uint32_t live_from, uint32_t live_to) {
        symdb_symbol h{};
        h.start = h.end = reg;
        h.access_class = P;
        h.kind = symk_variable;
        h.flags = symf_local | symf_register;
        h.parent = f;
        h.location1 = live_from;
        h.location2 = live_to;
        symdb_add_local_symbol(*st, h, name, int(std::strlen(name)));
    };
    add_register_local("count", 31, 0x1100, 0x11FF);
    add_register_local("tmp", 3, 0x1140, 0x1150);
    symdb_set_sorting(*st, true);
    symdb_finish_load(*st);

    register_file rf{};
    rf.words[regw::program_class] = P;
    const struct {
        uint32_t pc;
        int number;
        const char* text;  // null: nothing
    } rows[] = {
        {0x1120, 31, "count"}, {0x1120, 3, nullptr},  // tmp not live yet
        {0x1144, 3, "tmp"},    {0x1144, 4, nullptr},  // no variable in R4
        {0x1010, 31, nullptr},                        // main has none
        {0x1120, 256, nullptr},                       // beyond the register numbers
    };
    for (const auto& r : rows) {
        rf.words[regw::pc] = r.pc;
        char text[128] = {};
        win_select_text_buffer(text, int(sizeof text) - 1);
        out_position(0, 0);
        const int found = register_variable_info(*st, rf, r.number);
        const std::string shown(text, strnlen(text, size_t(std::max(output().column, 0))));
        EXPECT_EQ(found, r.text ? 1 : 0) << std::hex << r.pc << " R" << std::dec << r.number;
        EXPECT_EQ(shown, r.text ? r.text : "") << std::hex << r.pc << " R" << std::dec << r.number;
    }
}

TEST(thread_views, TpuStateText) {
    const struct {
        int tpu;
        int32_t state;
        const char* text;
        uint8_t status1;
    } cases[] = {
        {2, 0x48, "Brun P..F", 2},
        {0, -1, "         ", 0},
        {1, 0x4000 | 0x20, "Aidle.C..", 1},
        {3, 0x8000 | 0x10, "Chot4..S.", 0},
        {0, 0, " run ....", 2},
    };
    for (const auto& c : cases) {
        char text[9];
        uint8_t status[3] = {9, 9, 9};
        tpu_state_text({c.tpu, c.state}, text, status);
        EXPECT_EQ(std::string(text, 9), c.text);
        EXPECT_EQ(status[0], 0);
        EXPECT_EQ(status[1], c.status1);
        EXPECT_EQ(status[2], 0);
    }
}

}  // namespace
}  // namespace ksx::test
