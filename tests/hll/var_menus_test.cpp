// The command builder behind the Var windows' pop-up menus (the command
// text of each action for a selection, the format options that carry an
// item's format, name quoting, parent expressions), the watch panel's
// assignment test, the choice of the local menu by the probe result and the
// locks of the "Variable" menu. Against a program: hll_program_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "debug/address_menu.h"
#include "debug/breakpoints.h"
#include "hll/hll_types.h"
#include "hll/var_format.h"
#include "hll/var_menus.h"
#include "hll/var_view.h"
#include "screen/local_menu.h"

namespace ksx::test {
namespace {

struct var_menus : ::testing::Test {
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    void SetUp() override { var_format_defaults_init(*h); }
    // A data selection of the text, probed as the probe would fill it.
    void select(const char* text, int type_code = hll_kind_signed, var_display_format* format = nullptr) {
        h->selection = var_selection{};
        h->selection.text = text;
        h->selection.format = format;
        h->selection.probe = 0;
        h->selection.type_code = type_code;
    }
    std::string command(int action) { return var_action_text(*h, action).text; }
};

TEST_F(var_menus, FormatOptionsCarryWhatDiffersFromTheDefault) {
    struct row {
        void (*change)(var_display_format&);
        const char* text;
        const char* options;
    } rows[] = {
        {[](var_display_format&) {}, "x", ""},
        {[](var_display_format& f) { f.hex = 1; }, "x", ""},  // not compared: the default format shows it
        {[](var_display_format& f) { f.open = 3; }, "x", "%o.3 "},
        {[](var_display_format& f) { f.open = 7; }, "x", ""},
        {[](var_display_format&) {}, "(int) x", "%sp "},
        {[](var_display_format& f) { f.spaces = 1; }, "x", "%sp "},
        {[](var_display_format& f) { f.spaces = 1; }, "a b", "%sp "},  // once
        {[](var_display_format& f) { f.type = 1; f.runtime_access = 1; }, "x", "%e %t "},
        {[](var_display_format& f) { f.string = 1; f.widestring = 1; }, "x", "%s %ws "},
    };
    for (const row& r : rows) {
        var_display_format item = h->formats.default_format;
        r.change(item);
        std::string out;
        var_format_options_text(*h, out, &item, r.text);
        EXPECT_EQ(out, r.options) << r.text;
    }
    // Against a default with STRING on, an item without it turns it off.
    h->formats.default_format.string = 1;
    var_display_format item = h->formats.default_format;
    item.string = 0;
    std::string out;
    var_format_options_text(*h, out, &item, "x");
    EXPECT_EQ(out, "%s.off ");
    out.clear();
    var_format_options_text(*h, out, nullptr, "a\tb");
    EXPECT_EQ(out, "%sp ");
}

TEST_F(var_menus, NamesAndPathsAreQuotedWhereACommandWouldSplitThem) {
    EXPECT_EQ(var_quote_name("counter"), "counter");
    EXPECT_EQ(var_quote_name("ns::counter"), "ns::counter");
    EXPECT_EQ(var_quote_name("operator new"), "`operator new`");
    EXPECT_EQ(var_quote_name("\\\\prog\\3"), "`\\\\prog\\3`");
    EXPECT_EQ(var_quote_name("p->x y"), "p->x y");  // '-' ends the test before the blank
    EXPECT_EQ(var_quote_path("\\mod\\var"), "\\mod\\var");
    EXPECT_EQ(var_quote_path("a.b"), "`a.b`");
    EXPECT_EQ(var_quote_path("\\mod\\c::f"), "`\\mod\\c::f`");
    EXPECT_EQ(var_quote_path("\\mod\\1"), "`\\mod\\1`");
}

TEST_F(var_menus, ParentExpressions) {
    struct row {
        const char* text;
        const char* parent;  // null: none
    } rows[] = {
        {"a[3]", "a"},      {"a[b[1]]", "a"},  {"s.x", "s"},      {"*s.x", "s"},   {"p->next", "p"},
        {"*p", "p"},        {"(a[3])", "a"},   {"x", nullptr},    {"a.b.c", "a.b"}, {"list[1].next->value", "list[1].next"},
        {"x  ", nullptr},
    };
    for (const row& r : rows) {
        std::string parent;
        EXPECT_EQ(var_parent_expression(&parent, r.text), r.parent != nullptr) << r.text;
        if (r.parent) {
            EXPECT_EQ(parent, r.parent) << r.text;
        }
    }
}

TEST_F(var_menus, ActionsBuildTheirCommands) {
    struct row {
        int action;
        const char* text;
        int type_code;
        const char* command;
    } rows[] = {
        {va_view, "x", hll_kind_signed, "Var.View %open x"},
        {va_view, "(char) x", hll_kind_char, "Var.View %sp %open (char) x"},
        {va_add_watch, "x", hll_kind_signed, "V.AW x"},
        {va_view_bytes, "x", hll_kind_signed, "Data.View %VAR V.ADDRESS(\"x\")"},
        {5, "x", hll_kind_signed, "V.B.S x; /R"},
        {6, "x", hll_kind_signed, "V.B.S x; /W"},
        {8, "x", hll_kind_signed, "V.B.D x"},
        {va_step_change, "x", hll_kind_signed, "V.S.C x"},
        {va_list, "f", hll_kind_function, "Data.List f"},
        {30, "p", hll_kind_pointer, "Data.dump v.address(\"p\") /DIALOG"},
        {34, "p", hll_kind_pointer, "Data.View %var v.address(\"*p\")"},
        {40, "s", hll_kind_struct, "Var.View %open %y %i %t %l %me %hi %in s"},
        {va_grep, "x", hll_kind_signed, "Data.GREP \"x\" \"\" /Word /Case"},
        {va_info, "x", hll_kind_signed, "Var.INFO x"},
        {43, "p", hll_kind_pointer, "Var.TAB p[0..10000]"},
        {44, "list.next", hll_kind_pointer, "Var.CHAIN list ;list.next"},
        {52, "p->next", hll_kind_pointer, "Var.FCHAIN *(p) ;p->next"},
        {44, "list", hll_kind_pointer, ""},
        {45, "p", hll_kind_pointer, "V.DRAW p[0..10000]"},
        {46, "x", hll_kind_signed, "Var.LOG x"},
        {48, "x", hll_kind_signed, "Var.Break.Set x; /DIALOG"},
        {51, "a[2]", hll_kind_signed, "Var.View %open a"},
        {51, "a", hll_kind_signed, ""},
        {57, "x", hll_kind_signed, "Var.Break.Set x; /R /VCOND x; /DIALOG"},
        {58, "x", hll_kind_signed, "Var.Break.Set x; /W /VCOND x; /DIALOG"},
        {59, "x", hll_kind_signed, ""},  // no pointer target type
    };
    for (const row& r : rows) {
        select(r.text, r.type_code);
        EXPECT_EQ(command(r.action), r.command) << r.action << " " << r.text;
    }
    // An array of eight: the whole array, no range; one of one element
    // gets the range as a pointer would.
    select("arr", hll_kind_array);
    h->selection.element_count = 8;
    EXPECT_EQ(command(43), "Var.TAB arr");
    h->selection.element_count = 1;
    EXPECT_EQ(command(43), "Var.TAB arr[0..10000]");
    // View Fixed Table of pointers adds %r; View Dump chooses the width by
    // the element, none for structs.
    select("pp", hll_kind_array);
    h->selection.element_count = 4;
    h->selection.element_code = hll_kind_pointer;
    EXPECT_EQ(command(49), "Var.FTAB %r pp");
    h->selection.element_size = 4;
    EXPECT_EQ(command(47), "Var.DUMP pp; /DIALOG /Long");
    h->selection.element_code = hll_kind_struct;
    EXPECT_EQ(command(47), "Var.DUMP pp; /DIALOG");
    // Add to Watch Window opens the watch window first when there is none.
    select("x");
    EXPECT_TRUE(var_action_text(*h, va_add_watch).open_watch);
    EXPECT_TRUE(var_action_text(*h, 5).notice);
}

TEST_F(var_menus, SetAndModifyValueOfferTheCommandForEditing) {
    select("x");
    var_action_command c = var_action_text(*h, va_set_value);
    EXPECT_EQ(c.how, var_action_command::edit);
    EXPECT_EQ(c.text, "x = ");
    // Modify Value of a large array edits its first hundred elements (the
    // value itself is added when it evaluates; no program here).
    select("big", hll_kind_array);
    h->selection.first_index = 0;
    h->selection.element_count = 500;
    c = var_action_text(*h, va_modify);
    EXPECT_EQ(c.how, var_action_command::edit);
    EXPECT_EQ(c.text, "big[0..99] = ");
    // A value element of an item (state 2) lists its source instead.
    var_display_format item = h->formats.default_format;
    select("a.b", hll_kind_signed, &item);
    h->selection.state = 2;
    c = var_action_text(*h, va_set_value);
    EXPECT_EQ(c.how, var_action_command::execute);
    EXPECT_EQ(c.text, "Data.List `a.b`");
    // Data-only actions do nothing on it.
    EXPECT_EQ(var_action_text(*h, va_view).how, var_action_command::none);
}

TEST_F(var_menus, TheWatchButtonAssignsOrWatches) {
    struct row {
        const char* entry;
        bool pascal;
        const char* command;
    } rows[] = {
        {"x=5", false, "V %sp x=5"},
        {"x == 5", false, "V.AW %sp x == 5"},
        {"x<=5", false, "V.AW %sp x<=5"},
        {"x>=5", false, "V.AW %sp x>=5"},
        {"x!=5", false, "V.AW %sp x!=5"},
        {"x+=1", false, "V %sp x+=1"},
        {"`a=b`", false, "V.AW %sp `a=b`"},
        {"x:=5", true, "V %sp x:=5"},
        {"x=5", true, "V.AW %sp x=5"},
        {"", false, "V.AW %sp *"},
    };
    for (const row& r : rows) EXPECT_EQ(var_watch_entry_command(r.entry, false, r.pascal), r.command) << r.entry;
    EXPECT_EQ(var_watch_entry_command("x=5", true, false), "Var.View %sp x=5");
}

TEST_F(var_menus, BreakpointEntriesSetOrDeleteByTheKindsAtTheAddress) {
    select("flag");
    EXPECT_EQ(var_breakpoint_entry_text(*h, bki_read, 0, false), "");  // no address: nothing
    h->selection.address_known = true;
    EXPECT_EQ(var_breakpoint_entry_text(*h, bki_read, 0, false), "V.B.S flag; /R");
    EXPECT_EQ(var_breakpoint_entry_text(*h, bki_read, bpt_read, false), "V.B.D flag; /R");
    EXPECT_EQ(var_breakpoint_entry_text(*h, bki_write, bpt_read, false), "V.B.S flag; /W");
    EXPECT_EQ(var_breakpoint_entry_text(*h, var_go_kind_bit | bki_write, 0, false), "V.G flag; /W");
    EXPECT_EQ(var_breakpoint_entry_text(*h, var_go_kind_bit | var_go_back_bit | bki_read_write, 0, false),
              "V.G.B flag; /R /W");
    h->selection.text = std::string(247, 'a');
    EXPECT_EQ(var_breakpoint_entry_text(*h, bki_read, 0, false), "");
}

TEST_F(var_menus, DroppedTextsBecomeItemsButNeverSeveralLines) {
    EXPECT_EQ(var_drop_command(*h, true, "counter"), "Var.AddWatch counter");
    EXPECT_EQ(var_drop_command(*h, false, "(int) x"), "Var.View %sp (int) x");
    EXPECT_EQ(var_drop_command(*h, false, ":A:"), "");
    EXPECT_EQ(var_drop_command(*h, false, "x\nQUIT"), "");
    EXPECT_EQ(var_drop_command(*h, false, "x\rQUIT"), "");
    EXPECT_EQ(var_drop_command(*h, false, ""), "");
}

TEST_F(var_menus, TheProbeChoosesTheMenuAndOnlyTheVariableMenuTakesEmuVar) {
    const local_menu_tables* data = var_menu_tables(0, false);
    EXPECT_EQ(data->first.records, var_variable_menu);
    EXPECT_STREQ(data->appendix, "EMU:VAR");
    EXPECT_EQ(data->second.records, var_view_own_menu);
    EXPECT_EQ(var_menu_tables(0, true)->second.records, var_watch_own_menu);
    EXPECT_EQ(var_menu_tables(1, false)->first.records, var_function_menu);
    EXPECT_EQ(var_menu_tables(2, false)->first.records, var_symbol_menu);
    EXPECT_EQ(var_menu_tables(-1, false)->first.records, var_selection_menu);
    for (int probe : {-1, 1, 2}) EXPECT_EQ(var_menu_tables(probe, false)->appendix, nullptr);
}

// The lock of a "Variable" record by its label (the first with it).
uint32_t state_of(const hll_state& h, const command_record* table, const char* label) {
    for (const command_record* r = table; !r->at_end(); ++r)
        if (r->abbrev && std::strcmp(r->abbrev, label) == 0) return var_variable_menu_state(h, *r);
    ADD_FAILURE() << "no entry " << label;
    return 0;
}

TEST_F(var_menus, TheVariableMenuLocksWhatTheSelectionCannotDo) {
    // A register variable: no address, every address-bound entry locked.
    select("r", hll_kind_signed);
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:breaknew]Breakpoint...") & lm_greyed, uint32_t(lm_greyed));
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:break]&Breakpoints") & lm_greyed, uint32_t(lm_greyed));
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:listordump]Display &Memory") & lm_greyed, uint32_t(lm_greyed));
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:varsetex]Set Value...") & lm_greyed, 0u);
    // Outside replay the plain Go Till shows, Go Back Till does not.
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:gotill]Go &Till") & lm_left_out, 0u);
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:gobacktillc]Go Back Till") & lm_left_out, uint32_t(lm_left_out));
    // With an address the memory entries unlock; the table views need a
    // pointer or an array, the chains also a member access.
    select("s.p", hll_kind_pointer);
    h->selection.address_known = true;
    h->selection.member = true;
    EXPECT_EQ(state_of(*h, var_variable_menu, "[:listordump]Display &Memory") & lm_greyed, 0u);
    const command_record* other = nullptr;
    for (const command_record* r = var_variable_menu; !r->at_end(); ++r)
        if (r->abbrev && std::strcmp(r->abbrev, "other") == 0) other = r->table();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(state_of(*h, other, "[:vartab]View &Table") & lm_greyed, 0u);
    EXPECT_EQ(state_of(*h, other, "[:varchain]View &Chain") & lm_greyed, 0u);
    EXPECT_EQ(state_of(*h, other, "[:var]View &Base") & lm_greyed, 0u);
    h->selection.member = false;
    EXPECT_EQ(state_of(*h, other, "[:varchain]View &Chain") & lm_greyed, uint32_t(lm_greyed));
    select("n", hll_kind_signed);
    EXPECT_EQ(state_of(*h, other, "[:vartab]View &Table") & lm_greyed, uint32_t(lm_greyed));
    EXPECT_EQ(state_of(*h, other, "[:var]View &Base") & lm_greyed, uint32_t(lm_greyed));
}

TEST_F(var_menus, WindowLinesBelongToTheirItems) {
    var_view_window v;
    v.slots.resize(4);
    v.slots[0].lines = 1;
    v.slots[1].lines = 3;
    v.slots[2].lines = 1;
    v.count = 3;
    const int expected[] = {0, 1, 1, 1, 2, -1, -1};
    for (int line = 0; line < 7; ++line) EXPECT_EQ(var_view_item_at_line(v, line), expected[line]) << line;
    EXPECT_EQ(var_view_item_at_line(v, -1), -1);
}

}  // namespace
}  // namespace ksx::test
