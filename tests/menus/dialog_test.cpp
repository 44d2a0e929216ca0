// The dialog language: places of the elements on the dialog grid, labels,
// item lists, command blocks and the compile errors; and the element
// callbacks the panel framework calls when the user operates an element.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/message.h"
#include "core/recovery.h"
#include "menus/dialog_commands.h"
#include "menus/dialog_lang.h"
#include "script/script_fixture.h"

namespace ksx::test {
namespace {

struct dialog_test : script_test {
    void TearDown() override {
        dialog_state_reset();
        script_test::TearDown();
    }
    // The program of a text, registered so that its callbacks find it.
    dialog_program& compile(const std::string& text) {
        dialogs().programs.push_back(dialog_compile(text, dialog_element_callback));
        return *dialogs().programs.back();
    }
    // The key a compilation raised, with its line ("" when it compiled).
    static std::string failure(const std::string& text) {
        msg_state().last_key.clear();
        int line = 0;
        try {
            dialog_compile(text, nullptr, &line);
            return "";
        } catch (const command_abort&) {
            return msg_state().last_key + " " + std::to_string(line);
        }
    }
    // An activation with a text; the command handed back to the panel, or
    // "" when nothing is to run.
    static std::string operate(dialog_program& p, size_t element, const std::string& text) {
        char buf[4201] = {};
        std::snprintf(buf, sizeof buf, "%s", text.c_str());
        return dialog_element_callback(&p.elements[element], buf, 4200, panel_cb_activate) ? std::string(buf) : "";
    }
};

TEST_F(dialog_test, PlacesElementsOnTheGrid) {
    // left, top, right, bottom in half columns and quarter lines.
    struct place_case {
        const char* text;
        std::vector<int> box;  // of the last element
    } cases[] = {
        {"TEXT \"a\"\nTEXT \"b\"\n", {0, 4, 21, 7}},                    // one line apart
        {"TEXT \"a\"\nPOS 1.5\nTEXT \"b\"\n", {3, 0, 24, 3}},            // x only: the previous row
        {"TEXT \"a\"\nPOSX\nTEXT \"b\"\n", {23, 0, 44, 3}},              // right of it, a gap of one
        {"POS 1. 2. 10. 2.\nTEXT \"a\"\n", {2, 8, 21, 15}},
        {"POS 0.25 0.25\nTEXT \"a\"\n", {1, 1, 22, 4}},
        {"TEXT \"a\"\nPOSY 2 5.\nSPACE\nTEXT \"b\"\n", {0, 13, 9, 16}},
        {"POS , , 4.\nTEXT \"a\"\nPOSX 2 6.\nTEXT \"b\"\n", {12, 0, 23, 3}},
    };
    for (const place_case& c : cases) {
        dialog_program& p = compile(c.text);
        const panel_element& e = p.elements[p.items.size() - 1];
        EXPECT_EQ((std::vector<int>{e.left, e.top, e.right, e.bottom}), c.box) << c.text;
        EXPECT_EQ(p.elements.back().mode_mask, 0) << c.text;
    }
}

TEST_F(dialog_test, KeepsLabelsListsAndBlocks) {
    dialog_program& p = compile(
        "HEADER \"Title\"\n"
        "A: TEXT \"caption\"\n"
        "COMBOBOX \"a,b,c\" \"PRINT \"\"*\"\"\"\n"
        "pd: PULLDOWN \"a,b,c\" \"\"\n"
        "X: CLOSE \"DIALOG.END\"\n"
        "BUTTON \"Go\"\n"
        "(\n"
        "  (\n"
        "  PRINT 1\n"
        "  )\n"
        ")\n"
        "HELP \"topic\"\n"
        "VLINE \"ignored\"\n"
        "E: EDIT \"v\" \"\"\n");
    ASSERT_EQ(p.items.size(), 6u);
    EXPECT_EQ(p.title, "Title");
    EXPECT_EQ(p.items[0].name, "");  // TEXT leaves its label pending ...
    EXPECT_EQ(p.items[1].name, "A");  // ... for the next element
    EXPECT_EQ(p.items[1].text, "a\x01" "b\x01" "c");
    EXPECT_EQ(p.items[1].selection, "a");
    EXPECT_EQ(p.items[2].name, "PD");
    EXPECT_EQ(p.items[2].text, "a,b,c");
    EXPECT_EQ(p.items[3].name, "");  // CLOSE dropped the label
    EXPECT_TRUE(p.items[3].block);
    EXPECT_EQ(p.items[3].block_lines, 3);
    EXPECT_EQ(std::string(p.items[3].command.data(), p.items[3].command.size()), std::string("  (\0  PRINT 1\0  )\0)", 19));
    EXPECT_EQ(p.items[4].text, "\x0B");
    EXPECT_EQ(p.items[4].help, "");
    EXPECT_EQ(p.items[5].help, "topic");
    EXPECT_TRUE(p.has_close);
    EXPECT_EQ(p.close_command, "DIALOG.END");
    EXPECT_STREQ(p.elements[2].label, "a,b,c");
}

TEST_F(dialog_test, ReportsErrorsWithTheirLine) {
    struct error_case {
        const char* text;
        const char* failure;
    } cases[] = {
        {"TEXT \"a\"\nBUTTON \"b\"\n", "#openmissing 2"},
        {"BUTTON \"b\"\nTEXT \"c\"\n", "#openmissing 2"},
        {"BUTTON \"b\"\n(\n  PRINT 1\n  (\n)\n", "#closemissing 5"},
        {"TEXT \"a\" \"b\"\n", "##cbf_nomorearg 1"},
        {"\n\nSLIDER \"a\"\n", "##cbf_invkeyw 3"},
        {"POSITION 1\n", "##cbf_invkeyw 1"},
        {"pos 1\nspace\n", ""},
        {"TEXT 12\n", "##STDPAR_101 1"},
        {"; only a comment\n// and another\n(\n)\n", ""},
    };
    for (const error_case& c : cases) EXPECT_EQ(failure(c.text), c.failure) << c.text;
    EXPECT_THROW(dialog_check_line("EDIT \"a\" \"b\" c"), command_abort);
    EXPECT_NO_THROW(dialog_check_line("BUTTON \"a\""));  // the line check reads no block
    EXPECT_NO_THROW(dialog_check_text("   "));
}

TEST_F(dialog_test, ElementsTakeWhatTheUserDoes) {
    dialog_program& p = compile(
        "F: CHECKBOX \"fast\" \"SYStem.Option FAST *\"\n"
        "M.A: CHOOSEBOX \"a\" \"\"\n"
        "M.B: CHOOSEBOX \"b\" \"PRINT \"\"b\"\"\"\n"
        "E: EDIT \"x\" \"PRINT \"\"*\"\"\"\n"
        "L: LISTBOX \"p,q\" \"PRINT \"\"*\"\"\"\n"
        "D: DLISTBOX \"p,q\" \"\"\n"
        "C: COMBOBOX \"a,b\" \"PRINT \"\"*\"\"\"\n");
    EXPECT_EQ(operate(p, 0, ""), "SYStem.Option FAST ON");
    EXPECT_EQ(operate(p, 0, ""), "SYStem.Option FAST OFF");
    EXPECT_EQ(operate(p, 1, ""), "");
    EXPECT_EQ(operate(p, 2, ""), "PRINT \"b\"");
    EXPECT_FALSE(p.items[1].checked);
    EXPECT_TRUE(p.items[2].checked);
    EXPECT_EQ(operate(p, 3, "new"), "PRINT \"new\"");
    EXPECT_EQ(dialog_string_value("e"), "new");
    EXPECT_EQ(operate(p, 4, "q"), "");  // a choice alone runs nothing
    EXPECT_EQ(operate(p, 4, ","), "PRINT \"q\"");
    EXPECT_EQ(operate(p, 5, "q,p"), "");  // the reordered list
    EXPECT_EQ(p.items[5].text, "q,p");
    EXPECT_EQ(operate(p, 6, "b"), "PRINT \"b\"");
    EXPECT_EQ(operate(p, 6, "\x01"), "PRINT \"b\"");  // the list request keeps the choice
    p.items[3].disabled = true;
    EXPECT_EQ(dialog_element_callback(&p.elements[3], nullptr, 0, panel_cb_state), 2);
    EXPECT_EQ(dialog_element_callback(&p.elements[2], nullptr, 0, panel_cb_state), 1);
    EXPECT_TRUE(dialog_boolean_value("M.B"));
    msg_state().last_key.clear();
    EXPECT_THROW(dialog_boolean_value("E"), command_abort);
    EXPECT_EQ(msg_state().last_key, "#com_dlglabne");
    EXPECT_THROW(dialog_string_value("NOSUCH"), command_abort);
    EXPECT_EQ(msg_state().last_key, "#com_dlglabnf");
}

}  // namespace
}  // namespace ksx::test
