// The menu language, the merge of add-ons, the MENU commands and the
// encoders of messages 20, 52 and 53, read back with the screen side's
// readers (proto/menu_wire) and builder (ui/common/ui_menus).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "app/program_services.h"
#include "app/system_record.h"
#include "core/message.h"
#include "menus/menu_commands.h"
#include "menus/menu_lang.h"
#include "menus/menu_send.h"
#include "proto/input_items.h"
#include "proto/menu_wire.h"
#include "proto/picture.h"
#include "proto/screen_proto.h"
#include "screen/local_menu.h"
#include "screen/window.h"
#include "screen/window_buttons.h"
#include "script/script_fixture.h"
#include "ui/common/gui_side.h"
#include "ui/common/ui_menus.h"

namespace ksx::test {
namespace {

// Messages pile up here across steps, since capture appends and does not replace. A test that
// wants to see one command's output clears the list first; otherwise side_of replays the earlier
// messages as well.
screen_messages g_sent;
void capture(const screen_messages& m) { g_sent.insert(g_sent.end(), m.begin(), m.end()); }

// Fixture over the one program-wide menu state: st is a reference to system_menus(), so whatever a
// test loads there would outlive it. Both SetUp and TearDown therefore reset the state, and in
// between everything sent through st.send is captured instead of going to the screen.
struct menu_test : script_test {
    menu_state& st = system_menus();
    void SetUp() override {
        script_test::SetUp();
        // Commands typed by the tests are looked up in the active device's table, so the OS device
        // gets the top table before it is made active.
        os_device()->commands = os_top_table();
        device_activate_tables(os_device());
        menu_state_reset(st);
        st.send = capture;
        // Emptied last, so a test starts with no messages, whatever the steps above put in.
        g_sent.clear();
    }
    void TearDown() override {
        menu_state_reset(st);
        // The sender is a field of the shared state, so the capturing one has to be taken out here
        // or code running after this test would go on filling g_sent.
        st.send = screen_messages_send;
        script_test::TearDown();
    }
    // The key a compilation raised ("" when it compiled).
    static std::string compile_key(const std::string& text, menu_program* out = nullptr) {
        // A key left by an earlier compilation would otherwise be taken for this one's, because a
        // quiet abort sets none.
        msg_state().last_key.clear();
        try {
            menu_program p = menu_compile(text, "t.men");
            // The caller's program is replaced only after a compilation without an error; when
            // menu_compile throws, out keeps what it held.
            if (out) *out = std::move(p);
            return "";
        } catch (const command_abort&) {
            // An abort without a message key gets a text of its own, so it can't be mistaken for
            // "", which stands for success.
            return msg_state().last_key.empty() ? "(quiet)" : msg_state().last_key;
        }
    }
    static std::vector<std::string> labels(const menu_node* list) {
        std::vector<std::string> out;
        // Directives stay in the list as nodes of their own but are no entries, so they are
        // skipped. A node without text, such as a separator, is listed as "-", which keeps
        // positions countable.
        for (const menu_node* n = list; n; n = n->next)
            if (!n->is_directive()) out.push_back(n->text ? n->text : "-");
        return out;
    }
    // The screen side's model after every captured message.
    gui_side side_of(const screen_messages& messages) {
        // Starts from an empty model and replays the messages in the order they were sent. When
        // several set the same bar, the result is the state after the last one, just as a screen
        // would show it.
        gui_side s;
        for (const std::vector<uint8_t>& m : messages) {
            // The first byte is the message number and the builders expect only what follows it,
            // so each message needs at least that one byte.
            const std::vector<uint8_t> operands(m.begin() + 1, m.end());
            if (m[0] == proto::op_menu) ui_menu_build(s, operands);
            if (m[0] == proto::op_toolbar) ui_toolbar_build(s, operands);
            // This message has a fixed form of number, tool bar flag and status bar flag, so the
            // two flags are read from the whole message and not from operands.
            if (m[0] == proto::op_bars_shown) ui_bars_visibility(s, m[1], m[2]);
        }
        return s;
    }
};

// --- the language -----------------------------------------------------------------

TEST_F(menu_test, CommentsAndEmptyLinesCompileToNoItems) {
    menu_program p;
    // Both ";" and "//" open a comment, also behind blanks, and a line of a lone tab counts as
    // empty. The result is a null list, not an empty container.
    EXPECT_EQ(compile_key("; a comment\n\n   // another\n\t\n", &p), "");
    EXPECT_EQ(p.top, nullptr);
    EXPECT_EQ(p.item_count(), 0u);
}

TEST_F(menu_test, NestingLabelsCommandsAndBlocks) {
    menu_program p;
    // One text covers the nesting, a doubled quote inside a string, DEFAULT in front of an item, a
    // block as the command, and a block as an icon. The inner "(" and ")" below PRINT 1 check that
    // the block ends at its own bracket and not at the first one met.
    ASSERT_EQ(compile_key("MENU\n(\n  POPUP \"&File\"\n  (\n    MENUITEM \"&Open,CTRL+O\" \"DO *\"\n    SEPARATOR\n"
                          "    DEFAULT\n    MENUITEM \"Say \"\"hi\"\"\"\n    (\n      PRINT 1\n      (\n      )\n    )\n"
                          "  )\n)\nTOOLBAR\n(\n  TOOLITEM \"Go\" \":go\" \"Go\"\n  TOOLITEM \"Stop\" \"stop\"\n  [\n"
                          "  XX\n  ]\n)\n",
                          &p),
              "");
    ASSERT_NE(p.top, nullptr);
    EXPECT_EQ(p.top->kind, uint32_t(mk_menu));
    EXPECT_STREQ(p.top->text, "");
    const menu_node* file = p.top->child;
    EXPECT_EQ(file->kind, uint32_t(mk_popup));
    // DEFAULT leaves no entry behind; it shows only in the kind of the item after it, checked
    // below. The doubled quotes have become single ones.
    EXPECT_EQ(labels(file->child), (std::vector<std::string>{"&Open,CTRL+O", "-", "Say \"hi\""}));
    const menu_node* say = file->child->next->next;
    EXPECT_EQ(say->kind, uint32_t(mk_item_default));
    ASSERT_EQ(say->block_lines, 3);  // the inner lines only
    // The lines are stored with their indentation, a zero byte between them, and the closing
    // bracket's line at the end: 13+1+7+1+7+1+5 = 35 bytes. block_lines leaves that last line out
    // and says 3. The length has to be given here, because a plain C string would stop at the
    // first zero.
    EXPECT_EQ(std::string(say->command, say->block_length), std::string("      PRINT 1\0      (\0      )\0    )", 35));
    const menu_node* tools = p.top->next;
    EXPECT_EQ(tools->kind, uint32_t(mk_toolbar));
    EXPECT_STREQ(tools->child->icon, ":go");
    EXPECT_EQ(tools->child->item_id, 0u);
    // A "[" block is the icon, the string the command (exactly "stop": STOP).
    EXPECT_STREQ(tools->child->next->command, "stop");
    // The STOP id is given by the command text, on a tool item as on a menu item. The "Go" item,
    // whose command is another one, keeps 0.
    EXPECT_EQ(tools->child->next->item_id, menu_stop_id);
    // The icon text keeps the line breaks and the closing bracket but not the opening one.
    EXPECT_STREQ(tools->child->next->icon, "\n  XX\n  ]");
}

TEST_F(menu_test, StopNeedsExactlyFourLetters) {
    menu_program p;
    // Case doesn't matter but length does: "stop" is recognised, while "STOP " with its trailing
    // blank is an ordinary command and keeps id 0.
    ASSERT_EQ(compile_key("MENU\n(\nMENUITEM \"a\" \"stop\"\nMENUITEM \"b\" \"STOP \"\n)\n", &p), "");
    EXPECT_EQ(p.top->child->item_id, menu_stop_id);
    EXPECT_EQ(p.top->child->next->item_id, 0u);
}

TEST_F(menu_test, ConditionsChooseBlocksAndSkippedOnesAreNotEvaluated) {
    menu_program p;
    // The second condition would raise (no such function) if it were read.
    ASSERT_EQ(compile_key("MENU\n(\nIF 1==1\n(\nMENUITEM \"a\" \"A\"\n)\nELSE IF NOSUCHFUNCTION()\n(\nMENUITEM \"b\" \"B\"\n)\n"
                          "ELSE\n(\nMENUITEM \"c\" \"C\"\n)\nIF 1==2\n(\nMENUITEM \"d\" \"D\"\n)\nMENUITEM \"e\" \"E\"\n"
                          "IF 1==2\n(\n)\nELSE IF 2==2\n(\nMENUITEM \"f\" \"F\"\n)\n)\n",
                          &p),
              "");
    // "a" comes from a true IF, so its ELSE IF and ELSE branches are both dropped. "d" stands
    // under a false IF without an ELSE. "f" shows that an ELSE IF is tried after a false IF, even
    // one with an empty block.
    EXPECT_EQ(labels(p.top->child), (std::vector<std::string>{"a", "e", "f"}));
    // The counterpart of the skipped condition above: the same unknown function raises an error as
    // soon as its value is needed to choose a block.
    EXPECT_NE(compile_key("MENU\n(\nIF NOSUCHFUNCTION()\n(\n)\n)\n"), "");
}

TEST_F(menu_test, EnableDisablesTheNextEntryOnly) {
    menu_program p;
    ASSERT_EQ(compile_key("MENU\n(\nENABLE 1==2\nPOPUP \"p\"\n(\nMENUITEM \"x\" \"X\"\n)\nMENUITEM \"y\" \"Y\"\n)\n", &p), "");
    // The false condition marks the popup as a whole and is used up by it. The entry after the
    // popup has its plain kind again, although no second ENABLE came in between.
    EXPECT_EQ(p.top->child->kind, uint32_t(mk_popup | mk_disabled));
    EXPECT_EQ(p.top->child->next->kind, uint32_t(mk_item));
}

TEST_F(menu_test, ErrorKeys) {
    // One faulty text per row with the key it has to raise. An item without a command string needs
    // a "(" block on the next line, so both PRINT 1 and "[" in that place give "#openmissing"; a
    // block still open when the text ends gives "#closemissing".
    struct row {
        const char* text;
        const char* key;
    } rows[] = {
        {"MENUITEM \"a\" \"b\"\n", "##menu_nesterr"},
        {"IF 1==1\n(\nMENUITEM \"a\" \"b\"\n)\n", "##menu_nesterr"},     // no container inside the IF
        {"TOOLBAR\n(\nMENUITEM \"a\" \"b\"\n)\n", "##menu_nesterr"},
        {"MENU\n(\nTOOLITEM \"a\" \"b\" \"c\"\n)\n", "##menu_nesterr"},
        {"ENABLE 1==2\nMENU \"x\"\n(\nMENUITEM \"a\" \"b\"\n)\n", "##menu_nesterr"},  // inside a disabled MENU
        {"MENU\n(\nMENU\n)\n", "##menu_nesterr"},
        {"MENU\n(\nPOPUP \"p\"\n(\nTRANSLATE \"a\" \"b\"\n)\n)\n", "##menu_nesterr"},
        {"(\n", "##menu_nobegr"},
        {"MENU\n)\n)\n", "##menu_noendr"},
        {"MENU\n(\nMENUITEM \"a\"\nPRINT 1\n", "#openmissing"},
        {"MENU\n(\nMENUITEM \"a\"\n[\n]\n)\n", "#openmissing"},
        {"MENU\n(\nMENUITEM \"a\"\n(\nPRINT 1\n", "#closemissing"},
        {"MENU \"a\" x\n", "##cbf_nomorearg"},
        {"MENU\n(\nPOPUP x\n", "##cbf_serror"},
        {"MENU\n(\nPOPUP \"x\n", "##cbf_serror"},
        {"FOO\n", "##cbf_invkeyw"},
    };
    // The text is printed on a failure, as several rows expect the same key and the key alone
    // would not tell them apart.
    for (const row& r : rows) EXPECT_EQ(compile_key(r.text), r.key) << r.text;
}

TEST_F(menu_test, TheThirtiethLevelOverflows) {
    std::string text = "MENU\n(\n";
    // MENU is level 1 and the loop runs 27 times, which makes 28 levels.
    for (int i = 1; i < 28; ++i) text += "POPUP \"p\"\n(\n";  // 28 levels
    // The blocks are never closed in this text, yet it compiles: containers still open at the end
    // raise nothing. That lets the test look at depth alone.
    EXPECT_EQ(compile_key(text + "POPUP \"q\"\n(\n"), "");   // 29
    // "r" would open level 30 and is refused, so 29 is the deepest nesting that compiles.
    EXPECT_EQ(compile_key(text + "POPUP \"q\"\n(\nPOPUP \"r\"\n(\n"), "##menu_nestov");
}

TEST_F(menu_test, NamedMenusTakeTheDevicePrefix) {
    menu_program p;
    // The prefix is taken from the device active while the text compiles, so the switch has to
    // come before compile_key.
    device_activate_tables(debugger_device());
    ASSERT_EQ(compile_key("MENU \"Data.dump\"\n(\n)\nBUTTONS \"x:list\"\n(\n)\n", &p), "");
    // "Data.dump" has no prefix and gets the debugger's, "x:list" below keeps the one it has. Both
    // are stored in upper case, the form window names are turned into for the lookup.
    EXPECT_STREQ(p.top->text, "EMU:DATA.DUMP");
    EXPECT_STREQ(p.top->next->text, "X:LIST");
    device_activate_tables(os_device());
}

TEST_F(menu_test, LineCheckParsesWithoutPlacement) {
    // The same line gives "##menu_nesterr" when compiled outside a container. The line check looks
    // at the syntax of one line and knows nothing of the lines around it.
    EXPECT_NO_THROW(menu_check_line("MENUITEM \"a\" \"b\""));
    EXPECT_NO_THROW(menu_check_line_eol("IF NOSUCHFUNCTION()"));  // parsed, not evaluated
    EXPECT_THROW(menu_check_line("MENUITEM a"), command_abort);
    // Not evaluating a condition doesn't mean accepting any text: the expression still has to be
    // complete.
    EXPECT_THROW(menu_check_line("IF 1=="), command_abort);
}

// --- the merge ----------------------------------------------------------------------

TEST_F(menu_test, MergeRules) {
    // add is the inside of an add-on's MENU block, and file lists the entries the "&File" popup
    // must have after the merge. Names are compared loosely, so "Dump" finds "Dump,CTRL+D".
    // Without a name, REPLACE swaps the entry named like the new item, DELETE empties the popup
    // and BEFORE goes to the front. A name that is not found makes AFTER append at the end.
    struct row {
        const char* add;
        std::vector<std::string> file;
    } rows[] = {
        // A popup of another case merges; new items go behind the base's.
        {"POPUP \"&file\"\n(\nMENUITEM \"New\" \"N\"\n)\n", {"Dump,CTRL+D", "Open", "Exit", "New"}},
        {"POPUP \"&File\"\n(\nREPLACE \"Dump\"\nMENUITEM \"Dump2\" \"D2\"\n)\n", {"Dump2", "Open", "Exit"}},
        {"POPUP \"&File\"\n(\nREPLACE\nMENUITEM \"&open\" \"O2\"\n)\n", {"Dump,CTRL+D", "&open", "Exit"}},
        {"POPUP \"&File\"\n(\nDELETE\nMENUITEM \"Only\" \"O\"\n)\n", {"Only"}},
        {"POPUP \"&File\"\n(\nDELETE \"open\"\n)\n", {"Dump,CTRL+D", "Exit"}},
        {"POPUP \"&File\"\n(\nBEFORE\nMENUITEM \"First\" \"F\"\n)\n", {"First", "Dump,CTRL+D", "Open", "Exit"}},
        {"POPUP \"&File\"\n(\nBEFORE \"Exit\"\nMENUITEM \"Mid\" \"M\"\n)\n", {"Dump,CTRL+D", "Open", "Mid", "Exit"}},
        {"POPUP \"&File\"\n(\nAFTER \"Dump\"\nMENUITEM \"Mid\" \"M\"\n)\n", {"Dump,CTRL+D", "Mid", "Open", "Exit"}},
        {"POPUP \"&File\"\n(\nAFTER \"None\"\nMENUITEM \"Last\" \"L\"\n)\n", {"Dump,CTRL+D", "Open", "Exit", "Last"}},
    };
    for (const row& r : rows) {
        // Both programs are made anew for each row, since a merge changes the base and the next
        // row must start from the original three items.
        menu_program base, add;
        ASSERT_EQ(compile_key("MENU\n(\nPOPUP \"&File\"\n(\nMENUITEM \"Dump,CTRL+D\" \"D\"\nMENUITEM \"Open\" \"O\"\n"
                              "MENUITEM \"Exit\" \"QUIT\"\n)\n)\n",
                              &base),
                  "");
        ASSERT_EQ(compile_key(std::string("ADD\nMENU\n(\n") + r.add + ")\n", &add), "") << r.add;
        EXPECT_TRUE(add.add_on);
        // The merge returns the head of the list, which has to be stored again because it need not
        // be the old one; with an empty base there is no old head at all.
        base.top = menu_merge(nullptr, base.top, add.top);
        EXPECT_EQ(labels(base.top->child->child), r.file) << r.add;
        // The add-on's unnamed MENU was merged into the base's unnamed MENU. Had it been appended,
        // two empty labels would stand here.
        ASSERT_EQ(labels(base.top), std::vector<std::string>{""});
        // Removing the add-on takes its nodes out again.
        menu_unlink_program(base, add);
        // owns() tells which program a node belongs to. After the unlinking no entry of the popup
        // may belong to the add-on, or the base would be left pointing into a program that can be
        // destroyed before it.
        for (const menu_node* n = base.top->child->child; n; n = n->next) EXPECT_FALSE(add.owns(n)) << r.add;
    }
}

TEST_F(menu_test, AddHereMarksWhereNewNodesGo) {
    menu_program base, add;
    ASSERT_EQ(compile_key("MENU\n(\nPOPUP \"A\"\n(\n)\nADDHERE\nPOPUP \"&Help\"\n(\n)\n)\n", &base), "");
    ASSERT_EQ(compile_key("ADD\nMENU\n(\nPOPUP \"New\"\n(\n)\n)\n", &add), "");
    base.top = menu_merge(nullptr, base.top, add.top);
    // Without the marker "New" would come behind "&Help". The ADDHERE directive itself isn't
    // listed, because labels() passes over directives.
    EXPECT_EQ(labels(base.top->child), (std::vector<std::string>{"A", "New", "&Help"}));
}

TEST_F(menu_test, NamesCompareWithoutIconAmpersandCaseAndKeyText) {
    // Three parts are ignored at once: the "[:go]" prefix, the ampersand and the ",F5" behind the
    // comma. What is left, "Go", matches "go" without regard to case.
    EXPECT_TRUE(menu_names_match("[:go]&Go,F5", "go"));
    EXPECT_TRUE(menu_names_match("Dump,CTRL+D", "Dump"));
    EXPECT_FALSE(menu_names_match("Dump", "Dumps"));
    // Blanks count. A file can thus have an "&Edit " popup that is not taken for "&Edit", which
    // matters for the built-in entries put into the latter.
    EXPECT_FALSE(menu_names_match("&Edit ", "&Edit"));
}

// --- the MENU commands and what they send ----------------------------------------------

TEST_F(menu_test, AddMenuTwiceThenReset) {
    // The typed command yields 1 when it worked. Each AddMenu adds to the text collected so far
    // and sends the menus anew, so g_sent holds the bar once with one item and once with two.
    EXPECT_EQ(type("MENU.AddMenu \"Sum\" \"PRINT 1+2\""), 1);
    EXPECT_EQ(type("MENU.AddMenu \"Two\" \"PRINT 2\""), 1);
    // Added while no menu is loaded: merged over an empty base.
    ASSERT_TRUE(st.slots[0]);
    menu_node* chain = nullptr;
    const gui_side s = side_of(g_sent);
    ASSERT_TRUE(s.model.menus.bar_set);
    // Both added items share one "User" popup; the second command did not open another.
    ASSERT_EQ(s.model.menus.bar.size(), 1u);
    EXPECT_EQ(s.model.menus.bar[0].label, "User");
    ASSERT_EQ(s.model.menus.bar[0].children.size(), 2u);
    // The popup takes id 256, its items follow.
    EXPECT_EQ(s.model.menus.bar[0].children[0].command, 512 + 257);
    // Command numbers on the screen side are the item id plus 512, so the second item with id 258
    // has 770.
    EXPECT_EQ(s.model.menus.bar[0].children[1].command, 512 + 258);
    (void)chain;
    // The item's event runs its command.
    area_reset();
    // An event carries the id on top of 0x4200, which is 0x4000 plus the 512 (0x200) of the
    // command number. Id 257 therefore arrives as 0x4301.
    EXPECT_TRUE(menu_event_item(st, 0x4200 + 257));
    EXPECT_EQ(area0_lines().back(), "0x3");
    // No entry was given id 300, so the event is refused and nothing runs.
    EXPECT_FALSE(menu_event_item(st, 0x4200 + 300));
    type("MENU.RESet");
    EXPECT_TRUE(st.added_text.empty());
    // The reset has to take the numbered entries away along with the collected text; otherwise a
    // late event could still find an item of the old menu.
    EXPECT_FALSE(menu_find_item(st, 256));
}

TEST_F(menu_test, AddOnsMergeIntoTheBaseAndReProgramDropsThem) {
    write("base.men", "MENU\n(\nPOPUP \"&File\"\n(\nMENUITEM \"Exit\" \"QUIT\"\n)\n)\n");
    EXPECT_EQ(type("MENU.ReProgram base.men"), 1);
    type("MENU.AddMenu \"Sum\" \"PRINT 1+2\"");
    // The popup of the added item goes behind those of the base file.
    EXPECT_EQ(labels(st.slots[0]->top->child), (std::vector<std::string>{"&File", "User"}));
    type("MENU.ReProgram base.men");
    // Loading a base file again starts from that file alone. The collected text isn't lost,
    // though, as the next add shows.
    EXPECT_EQ(labels(st.slots[0]->top->child), (std::vector<std::string>{"&File"}));
    type("MENU.AddTool \"T\" \"X\" \"PRINT 4\"");
    // The next add brings back everything added so far.
    EXPECT_EQ(labels(st.slots[0]->top->child), (std::vector<std::string>{"&File", "User"}));
    EXPECT_EQ(st.slots[0]->top->next->kind, uint32_t(mk_toolbar));
    // An empty add-on takes a slot; the tenth add-on is refused.
    for (int i = 0; i < 8; ++i) {
        // The texts of AddMenu and AddTool together fill one add-on slot. With the eight files
        // written here nine are taken, so a9.men below is the tenth.
        write("a" + std::to_string(i) + ".men", "ADD\n");
        EXPECT_EQ(type("MENU.ReProgram a" + std::to_string(i) + ".men"), 1);
        EXPECT_EQ(msg_state().last_key, "") << i;
    }
    write("a9.men", "ADD\n");
    // Cleared so that the key read afterwards can only come from this last command.
    msg_state().last_key.clear();
    type("MENU.ReProgram a9.men");
    EXPECT_EQ(msg_state().last_key, "#menu_tmmenus");
}

TEST_F(menu_test, BlockItemsRunTheirLinesAsAScript) {
    // The item has no command string, so the block under it is what runs.
    write("b.men", "MENU\n(\nMENUITEM \"Run\"\n(\nPRINT 5+4\nPRINT 7\n)\n)\n");
    type("MENU.ReProgram b.men");
    area_reset();
    // The item stands directly in the MENU with no popup before it, so it gets the first id of the
    // bar, 256.
    ASSERT_TRUE(menu_event_item(st, 0x4200 + 256));
    // The lines run as a script, so the script has to be driven before its output is read. An item
    // with a command string needs no such step in the other tests.
    drive();
    EXPECT_EQ(area0_lines(), (std::vector<std::string>{"0x9", "0x7"}));
}

TEST_F(menu_test, AutodevWithoutWindowRunsWithoutPrompt) {
    write("p.men", "MENU\n(\nMENUITEM \"d\" \"PRINT 9\"\n)\n");
    type("MENU.ReProgram p.men");
    type("MENU.AUTODEV ON");
    EXPECT_TRUE(st.autodev);
    // With no window current there is none to take the command for editing, so it runs directly
    // even though AUTODEV is on.
    windows().current = nullptr;
    area_reset();
    EXPECT_TRUE(menu_event_item(st, 0x4200 + 256));
    EXPECT_EQ(area0_lines().back(), "0x9");
}

TEST_F(menu_test, TooLongMenuCommandsAreRefused) {
    msg_state().last_key.clear();
    // The command is refused with a message key. No exception reaches the caller, which is why the
    // call stands here without a try.
    menu_run_command(st, std::string(4300, 'A').c_str());
    EXPECT_EQ(msg_state().last_key, "#cbf_linetoolong");
}

TEST_F(menu_test, ButtonsAreFoundWithoutTheCapitalWSuffix) {
    write("w.men", "BUTTONS \"x:list\"\n(\nMENUITEM \"Go\" \"G\"\n)\n");
    type("MENU.ReProgram w.men");
    window_record w;
    // The "-W" at the end of the topic is dropped before the lookup, so this window finds the
    // block named "x:list".
    w.help_topic = "x:list-W";
    EXPECT_NE(menu_find_buttons(st, w, nullptr), nullptr);
    w.help_topic = "x:list-w";
    EXPECT_EQ(menu_find_buttons(st, w, nullptr), nullptr);
    // The suffix is tested before the name is put in upper case. A small "-w" thus stays part of
    // the name, although the result then ends in "-W" just the same.
    EXPECT_EQ(menu_window_name("x:list-w"), "X:LIST-W");
}

// A window's BUTTONS and named menu are found under the help topic of the
// command that opened it, failing that under the name WinPOS gave it, the
// latter qualified by the window's device as the file's names are by the
// device current while it compiled. A generated name ("W000") is no name.
TEST_F(menu_test, WindowsFindTheirMenusByHelpTopicThenWinPosName) {
    // Compiled under the debugger, "Mine" is stored as "EMU:MINE" and "W000" as "EMU:W000", while
    // ":area" already has a prefix, an empty one.
    device_activate_tables(debugger_device());
    write("n.men", "BUTTONS \"B.L\"\n(\nMENUITEM \"Topic\" \"T\"\n)\n"
                   "BUTTONS \"Mine\"\n(\nMENUITEM \"Named\" \"N\"\n)\n"
                   "BUTTONS \":area\"\n(\nMENUITEM \"Os\" \"O\"\n)\n"
                   "BUTTONS \"W000\"\n(\nMENUITEM \"Slot\" \"S\"\n)\n"
                   "MENU \"Mine\"\n(\nMENUITEM \"Local\" \"L\"\n)\n");
    type("MENU.ReProgram n.men");
    // The active device is changed back on purpose. The lookups below must take the prefix from
    // each window's own device, and would give wrong results here if they used the active one.
    device_activate_tables(os_device());
    // Each row describes a window and the first item it must find. The name counts only when named
    // is true: the file does have a block "W000", yet the window that merely got this name by
    // default finds nothing, and the one that was given it finds "Slot".
    struct row {
        const char* topic;
        const char* name;
        bool named;
        device_record* device;
        const char* first;  // the first BUTTONS item found, "" none
    } rows[] = {
        {"emu:b.l", "W001", false, debugger_device(), "Topic"},
        {":area", "W001", false, os_device(), "Os"},
        {"emu:b.l", "Mine", true, debugger_device(), "Topic"},  // the topic comes first
        {"emu:data.dump", "Mine", true, debugger_device(), "Named"},
        {"emu:data.dump", "mine", true, debugger_device(), "Named"},
        {"", "Mine", true, debugger_device(), "Named"},
        {"emu:data.dump", "Mine", true, os_device(), ""},        // ":" + name: another name
        {"emu:data.dump", "emu:mine", true, os_device(), "Named"},
        {"emu:data.dump", "W000", false, debugger_device(), ""},
        {"emu:data.dump", "W000", true, debugger_device(), "Slot"},
    };
    for (const row& r : rows) {
        window_record w;
        w.help_topic = r.topic;
        w.name = r.name;
        w.named = r.named;
        w.device = r.device;
        const std::vector<menu_button> items = menu_window_buttons(st, w);
        // Only the first label is compared, which is enough because each block in the file has a
        // single item of its own.
        EXPECT_EQ(items.empty() ? std::string() : items[0].label, r.first) << r.topic << " " << r.name;
    }
    window_record w;
    w.help_topic = "emu:data.dump";
    w.name = "Mine";
    w.named = true;
    w.device = debugger_device();
    menu_node* chain = nullptr;
    // The kind decides between the MENU and the BUTTONS block that are both called "Mine". The
    // result is the first item inside the block, not the block's own node.
    const menu_node* local = menu_find_for_window(st, w, mk_menu, &chain);
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(local->text, "Local");
}

// A window's BUTTONS items follow its own buttons on the bar (message 39):
// translated, disabled ones marked; a press behind the own buttons runs
// the item, a disabled one nothing.
constexpr command_record own_buttons[] = {
    cmd_header(),
    cmd_menu("Own", "", nullptr).with_text("PRINT 7"),
    cmd_end(),
};

TEST_F(menu_test, ButtonsItemsFollowTheWindowsOwnButtons) {
    // The ENABLE line applies to "Off" alone and leaves "Sum" enabled, so one item of each sort is
    // at hand.
    write("b.men", "BUTTONS \"x:w\"\n(\nMENUITEM \"Sum\" \"PRINT 1+2\"\nENABLE 1==2\nMENUITEM \"Off\" \"PRINT 9\"\n)\n");
    type("MENU.ReProgram b.men");
    // An add-on's TRANSLATE renames the item.
    write("bt.men", "ADD\nBUTTONS \"x:w\"\n(\nTRANSLATE \"Sum\" \"Total\"\n)\n");
    type("MENU.ReProgram bt.men");
    window_record bw;
    bw.help_topic = "x:w-W";
    // TRANSLATE stands in a separate program, and the new label is worked out when the items are
    // asked for. The "-W" of the topic is dropped in this lookup too.
    const std::vector<menu_button> items = menu_window_buttons(st, bw);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Total");
    EXPECT_FALSE(items[0].disabled);
    EXPECT_EQ(items[1].label, "Off");
    EXPECT_TRUE(items[1].disabled);
    bw.help_topic = "other";
    EXPECT_TRUE(menu_window_buttons(st, bw).empty());
    // Through the hooks the program installs for the window update and
    // the window items.
    struct restore {
        // Both sets of hooks are copied when keep is created, before the installation below
        // replaces them. The destructor puts them back even when an ASSERT leaves the test early,
        // so later tests don't run with the program's hooks.
        service_set saved = services();
        window_menu_buttons hooks = window_menu_button_hooks();
        ~restore() {
            services() = saved;
            window_menu_button_hooks() = hooks;
        }
    } keep;
    program_services_install();
    window_record w;
    w.help_topic = "x:w-W";
    w.buttons = own_buttons;
    EXPECT_TRUE(window_has_menu_buttons(&w));
    std::vector<proto::button_record> records;
    window_button_records(&w, records);
    // One button of the window's own and two items from the menu file make three records. Disabled
    // items are sent too and carry a flag, so the positions on the bar agree with the item
    // numbers.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "Own");
    EXPECT_EQ(records[1].text, "Total");
    EXPECT_EQ(records[1].kind, wb_button);
    EXPECT_EQ(records[2].kind, wb_button | wb_disabled);
    // The window's own count leaves the menu items out. It is the offset from a position on the
    // bar to an item: bar button 1 is item 0.
    EXPECT_EQ(window_button_count(&w), 1);
    area_reset();
    // The number counts the menu items only, so 0 is "Total", whose command PRINT 1+2 prints 0x3.
    EXPECT_TRUE(window_menu_button_hooks().run(&w, 0));
    EXPECT_EQ(area0_lines().back(), "0x3");
    // Running an item makes its window the current one, so that the command acts on the window
    // whose button was pressed.
    EXPECT_EQ(windows().current, &w);
    // w lives on the stack, and the global pointer to it must not outlast this test.
    windows().current = nullptr;
    const size_t lines = area0_lines().size();
    EXPECT_TRUE(window_menu_button_hooks().run(&w, 1));  // disabled: taken, nothing runs
    EXPECT_EQ(area0_lines().size(), lines);
    // There are only items 0 and 1. Unlike the disabled one, a number past the end is reported as
    // not handled.
    EXPECT_FALSE(window_menu_button_hooks().run(&w, 2));
    w.help_topic = "none";
    EXPECT_FALSE(window_has_menu_buttons(&w));
}

// Windows open while the menu files change show their new BUTTONS items:
// every open window's bar goes out again with its next update.
TEST_F(menu_test, OpenWindowsTakeTheirButtonsAgainWhenTheMenusChange) {
    window_record w;
    w.help_topic = "x:w-W";
    // Only windows in the program's list are told of a menu change, so the local record is entered
    // by hand.
    windows().list.push_back(&w);
    // Takes the record out of the global list at the end of the test, also when a check ends it
    // early; the list would otherwise hold a pointer to a stack object that is gone.
    struct unlist {
        window_record* w;
        ~unlist() { std::erase(windows().list, w); }
    } keep{&w};
    write("b.men", "BUTTONS \"x:w\"\n(\nMENUITEM \"Sum\" \"PRINT 1+2\"\n)\n");
    type("MENU.ReProgram b.men");
    EXPECT_TRUE(w.update_flags & wu_toolbar_text);
    // The flag is cleared to show that the reset sets it again and that it isn't just left over
    // from loading the file.
    w.update_flags = 0;
    type("MENU.RESet");
    EXPECT_TRUE(w.update_flags & wu_toolbar_text);
}

TEST_F(menu_test, LocalMenusTakeIdsFromZero) {
    // Two menus with different output: the unnamed one prints 1 and belongs to the bar, the one
    // named like the window's topic prints 2. The printed number tells which of them an event has
    // reached.
    write("l.men", "MENU\n(\nMENUITEM \"main\" \"PRINT 1\"\n)\nMENU \"x:w\"\n(\nMENUITEM \"local\" \"PRINT 2\"\n)\n");
    type("MENU.ReProgram l.men");
    window_record w;
    w.help_topic = "x:w";
    // Drops the messages of loading the file, so the model below is built from the context menu's
    // alone.
    g_sent.clear();
    menu_send_context(st, &w, 10, 20);
    const gui_side s = side_of(g_sent);
    ASSERT_TRUE(s.model.menus.popup_pending);
    EXPECT_EQ(s.model.menus.popup_x, 10);
    ASSERT_EQ(s.model.menus.popup.size(), 1u);
    // Id 0 gives command number 512. The ids of the bar start at 256, so an open local menu and
    // the bar can be told apart by the event.
    EXPECT_EQ(s.model.menus.popup[0].command, 512);
    area_reset();
    EXPECT_TRUE(menu_event_item(st, 0x4200));
    EXPECT_EQ(area0_lines().back(), "0x2");
    // Choosing from a window's local menu makes that window current, as its BUTTONS items do.
    EXPECT_EQ(windows().current, &w);
    windows().current = nullptr;
    // A window without a named menu gets an empty one.
    g_sent.clear();
    w.help_topic = "none";
    menu_send_context(st, &w, 0, 0);
    EXPECT_TRUE(side_of(g_sent).model.menus.popup.empty());
}

// Built-in local menus made of command records: the window's state
// function decides per record; a chosen entry runs the record's handler
// with the window current, or its command text.
window_record* g_ran_in = nullptr;
uint32_t g_ran_value = 0;
// Notes the current window at the moment of the call, which shows that it was set before the
// handler ran and not after. The value tells which record was chosen.
void record_ran(const cmd_call& call) {
    g_ran_in = windows().current;
    g_ran_value = call.rec.value;
}

// The parameter also steers test_state: 8 makes it leave "Gone" out, so the popup must appear with
// "Inner" alone.
constexpr command_record sub_records[] = {
    cmd_header(),
    cmd_menu("Inner", "", record_ran).param(7),
    cmd_menu("Gone", "", record_ran).param(8),
    cmd_end(),
};
// One record of each sort: a title, an icon prefix, an entry with command text and no handler, a
// greyed and a checked one (values 3 and 4 in test_state), a separator and a popup with a table of
// its own.
constexpr command_record first_records[] = {
    cmd_header(),
    cmd_menu_title("Title"),
    cmd_menu("[:go]&Run it", "", record_ran).param(1),
    cmd_menu("Printed", "", nullptr).with_text("PRINT 0x40+2"),
    cmd_menu("Greyed", "", record_ran).param(3),
    cmd_menu("Checked", "", record_ran).param(4),
    cmd_menu_separator(),
    cmd_menu_popup("&Sub", sub_records),
    cmd_end(),
};
constexpr command_record second_records[] = {
    cmd_header(),
    cmd_menu("Second", "", record_ran).param(9),
    cmd_end(),
};

// Decides by the record's parameter, so the tables above and these numbers have to be changed
// together. Records without a special value, titles and separators included, get 0 and are shown
// as they are.
uint32_t test_state(window_record*, const command_record& r) {
    if (r.value == 3) return lm_greyed;
    if (r.value == 4) return lm_checked;
    if (r.value == 8) return lm_left_out;
    return 0;
}
uint32_t all_left_out(window_record*, const command_record&) { return lm_left_out; }

TEST_F(menu_test, LocalMenusOfCommandRecords) {
    // The first menu is the one the tables name for appending, the second is found through the
    // window's help topic. Both have to show up in one context menu, each in its own place.
    write("d.men", "MENU \"EMU:DATA\"\n(\nMENUITEM \"Appended\" \"PRINT 5\"\n)\n"
                   "MENU \"X:DUMP\"\n(\nMENUITEM \"Named\" \"PRINT 6\"\n)\n");
    type("MENU.ReProgram d.men");
    // Made of the first table, the second table and the name of the menu to append, each table
    // with the function that gives its records' state. w keeps only a pointer to it.
    const local_menu_tables tables{{first_records, test_state}, {second_records, test_state}, "EMU:DATA"};
    window_record w;
    w.help_topic = "x:dump";
    w.local_menu = &tables;
    g_sent.clear();
    menu_send_context(st, &w, 3, 4);
    const gui_side s = side_of(g_sent);
    ASSERT_TRUE(s.model.menus.popup_pending);
    std::vector<std::string> shown;
    for (const auto& e : s.model.menus.popup) shown.push_back(e.separator ? "-" : e.label);
    // First table, the appended named menu, a separator, the second table,
    // then the window's own named menu.
    EXPECT_EQ(shown, (std::vector<std::string>{"Title", "&Run it", "Printed", "Greyed", "Checked", "-", "&Sub",
                                               "Appended", "-", "Second", "Named"}));
    // Positions used below: 1 "Run it", 2 "Printed", 3 "Greyed", 4 "Checked", 6 "Sub", 7
    // "Appended", 9 "Second". The separators at 5 and 8 count as well.
    const auto& popup = s.model.menus.popup;
    EXPECT_TRUE(popup[0].title);
    EXPECT_EQ(popup[1].icon, "[:go]");
    EXPECT_TRUE(popup[3].disabled);
    EXPECT_TRUE(popup[4].checked);
    EXPECT_FALSE(popup[4].disabled);
    ASSERT_TRUE(popup[6].popup);
    ASSERT_EQ(popup[6].children.size(), 1u);  // "Gone" left out
    EXPECT_EQ(popup[6].children[0].label, "Inner");
    // Choosing: a handler runs with the window current and its parameter.
    g_ran_in = nullptr;
    // Taking off 512 gives the id back, and 0x4200 makes it an event. The entry lies inside a
    // popup, so records of nested tables must be numbered and found too.
    EXPECT_TRUE(menu_event_item(st, popup[6].children[0].command - 512 + 0x4200));
    EXPECT_EQ(g_ran_in, &w);
    EXPECT_EQ(g_ran_value, 7u);
    EXPECT_TRUE(menu_event_item(st, popup[9].command - 512 + 0x4200));
    EXPECT_EQ(g_ran_value, 9u);
    // A record's command text, and the appended menu's item.
    area_reset();
    EXPECT_TRUE(menu_event_item(st, popup[2].command - 512 + 0x4200));
    EXPECT_TRUE(menu_event_item(st, popup[7].command - 512 + 0x4200));
    const auto lines = area0_lines();
    ASSERT_GE(lines.size(), 2u);
    // 0x40+2 printed by the record's text comes before the appended item's 5, the order in which
    // the two events were sent.
    EXPECT_EQ(lines[lines.size() - 2], "0x42");
    EXPECT_EQ(lines.back(), "0x5");
    windows().current = nullptr;
    // Nothing offered before the second table: no separator in front of it.
    const local_menu_tables second_only{{first_records, all_left_out}, {second_records, test_state}, nullptr};
    w.local_menu = &second_only;
    w.help_topic = "none";
    g_sent.clear();
    menu_send_context(st, &w, 0, 0);
    const gui_side s2 = side_of(g_sent);
    // With every record of the first table left out and no menu to append, the second table comes
    // first, and a separator above it would be a stray line at the top.
    ASSERT_EQ(s2.model.menus.popup.size(), 1u);
    EXPECT_EQ(s2.model.menus.popup[0].label, "Second");
}

// --- encoders and the screen side's builder ---------------------------------------------

TEST_F(menu_test, MenuBarOnTheScreenSide) {
    menu_program p;
    // The labels are chosen for their key text: a plain function key, a letter with two modifiers,
    // F12, a key beyond the known range, no key at all, and one that the built-in Edit entries use
    // as well.
    ASSERT_EQ(compile_key("MENU\n(\nPOPUP \"&Edit\"\n(\nMENUITEM \"Mine\" \"M\"\n)\nPOPUP \"&Edit \"\n(\n)\n"
                          "POPUP \"&Run\"\n(\nMENUITEM \"[:go]&Go,F5\" \"GO\"\nMENUITEM \"Dump,CTRL+SHIFT+D\" \"D\"\n"
                          "MENUITEM \"Far,F12\" \"F\"\nMENUITEM \"None,F20\" \"N\"\nMENUITEM \"Halt\" \"STOP\"\n"
                          "MENUITEM \"Copy me,CTRL+C\" \"C\"\n)\n)\n",
                          &p),
              "");
    menu_encoding enc;
    const gui_side s = side_of(menu_encode(enc, proto::menu_bar, p.top->child, nullptr));
    const auto& bar = s.model.menus.bar;
    ASSERT_EQ(bar.size(), 3u);
    // "&Edit" gets the built-in entries first, "&Edit " does not.
    EXPECT_EQ(bar[0].marker, proto::marker_edit);
    // Fifteen built-in entries come before the file's own, so "Mine" lands at index 15.
    ASSERT_EQ(bar[0].children.size(), 16u);
    EXPECT_EQ(bar[0].children[0].label, "&Undo");
    EXPECT_EQ(bar[0].children[0].key, "Ctrl+Z");
    EXPECT_TRUE(bar[0].children[7].is_default);  // Find
    EXPECT_EQ(bar[0].children[15].label, "Mine");
    EXPECT_TRUE(bar[1].children.empty());
    const auto& run = bar[2].children;
    EXPECT_EQ(run[0].icon, "[:go]");
    EXPECT_EQ(run[0].label, "&Go");
    EXPECT_EQ(run[4].command, proto::cmd_stop);
    // STOP has an event number of its own. Other items get 0x4000 plus their command number, as
    // the next check shows.
    EXPECT_EQ(ui_menu_event_of(run[4].command), 0x5000);
    EXPECT_EQ(ui_menu_event_of(run[0].command), 0x4000 + run[0].command);
    // Collects the accelerators bound to one command; an empty list means that no key leads to it.
    auto accel = [&](uint16_t command) {
        std::vector<proto::model_accelerator> out;
        for (const auto& a : s.model.menus.accelerators)
            if (a.command == command) out.push_back(a);
        return out;
    };
    ASSERT_EQ(accel(run[1].command).size(), 1u);
    EXPECT_TRUE(accel(run[1].command)[0].ctrl && accel(run[1].command)[0].shift);
    EXPECT_EQ(accel(run[1].command)[0].key, 'D');
    // Function keys are coded as a base plus their number, so F5 is the base plus 5, which keeps
    // them apart from letters coded as characters.
    EXPECT_EQ(accel(run[0].command)[0].key, proto::accelerator_function_key + 5);
    EXPECT_EQ(accel(run[2].command)[0].key, proto::accelerator_function_key + 12);
    EXPECT_EQ(accel(run[3].command)[0].key, 0);  // F20: shown, inert
    // Ctrl+C belongs to the label that took it; the fixed copy is left out.
    EXPECT_EQ(accel(88).size(), 0u);
    // Only the fixed accelerator that collides is dropped. The entry with the next number keeps
    // its own, because no label claims that key.
    EXPECT_EQ(accel(89).size(), 1u);
}

TEST_F(menu_test, IconsOffDropsTheIconPrefix) {
    menu_program p;
    // The second label begins with a doubled bracket, which stands for a plain "[" in the text and
    // opens no icon.
    ASSERT_EQ(compile_key("MENU\n(\nMENUITEM \"[:go]Go\" \"GO\"\nMENUITEM \"[[x]\" \"X\"\n)\n", &p), "");
    menu_encoding enc;
    enc.icons = false;
    const gui_side off = side_of(menu_encode(enc, proto::menu_bar, p.top->child, nullptr));
    EXPECT_EQ(off.model.menus.bar[0].label, "Go");
    EXPECT_EQ(off.model.menus.bar[0].icon, "");
    // A fresh encoding brings back the default with icons on and carries nothing over from the
    // first run.
    enc = menu_encoding{};
    const gui_side on = side_of(menu_encode(enc, proto::menu_bar, p.top->child, nullptr));
    EXPECT_EQ(on.model.menus.bar[0].icon, "[:go]");
    // One of the two brackets is taken off, giving "[x]", and the icon stays empty.
    EXPECT_EQ(on.model.menus.bar[1].label, "[x]");
    EXPECT_EQ(on.model.menus.bar[1].icon, "");
}

TEST_F(menu_test, TranslateRenamesLabelsAndBuiltIns) {
    write("base.men", "MENU\n(\nPOPUP \"&Edit\"\n(\n)\nPOPUP \"&Run\"\n(\nMENUITEM \"[:go]Go\" \"GO\"\n)\n)\n");
    type("MENU.ReProgram base.men");
    // An add-on holding nothing but translations adds no entries. "Undo" is meant for a built-in
    // label and "go" for one of the base file, found despite its icon and capital letter.
    write("tr.men", "ADD\nMENU\n(\nTRANSLATE \"Undo\" \"Zurueck\"\nTRANSLATE \"go\" \"Los\"\n)\n");
    g_sent.clear();
    type("MENU.ReProgram tr.men");
    const gui_side s = side_of(g_sent);
    const auto& bar = s.model.menus.bar;
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_EQ(bar[0].children[0].label, "Zurueck");
    EXPECT_EQ(bar[0].children[0].key, "Ctrl+Z");
    // Just the text changes: the icon prefix of the original label is kept, as the key text of the
    // built-in entry is above.
    EXPECT_EQ(bar[1].children[0].label, "Los");
    EXPECT_EQ(bar[1].children[0].icon, "[:go]");
}

TEST_F(menu_test, LongMenusAreContinued) {
    std::string text = "MENU\n(\nPOPUP \"p\"\n(\n";
    // 600 long labels make far more text than one message takes, so the encoder has to split
    // inside the popup.
    for (int i = 0; i < 600; ++i) text += "MENUITEM \"item number " + std::to_string(i) + " with a long label\" \"X\"\n";
    menu_program p;
    ASSERT_EQ(compile_key(text + ")\n)\n", &p), "");
    menu_encoding enc;
    const screen_messages m = menu_encode(enc, proto::menu_bar, p.top->child, nullptr);
    ASSERT_GT(m.size(), 1u);
    // The second byte says which menu a message is for. From the second message on it marks a
    // continuation, so the builder appends instead of starting over.
    for (size_t i = 1; i < m.size(); ++i) EXPECT_EQ(m[i][1], proto::menu_continued);
    const gui_side s = side_of(m);
    ASSERT_EQ(s.model.menus.bar.size(), 1u);
    ASSERT_EQ(s.model.menus.bar[0].children.size(), 600u);
    // The popup has 256 and its items start at 257, so the last one has id 856 and command number
    // 1368. This holds only if no item is lost or numbered twice where one message ends and the
    // next begins.
    EXPECT_EQ(s.model.menus.bar[0].children[599].command, 512 + 257 + 599);
}

TEST_F(menu_test, ToolBarAndBars) {
    write("t.men", "MENU\n(\nMENUITEM \"m\" \"M\"\n)\nTOOLBAR\n(\nTOOLITEM \"Go\" \":go\" \"GO\"\nSEPARATOR\n"
                   "TOOLITEM \"Stop\" \"stop\" \"STOP\"\n)\n");
    type("MENU.ReProgram t.men");
    gui_side s = side_of(g_sent);
    ASSERT_TRUE(s.model.menus.toolbar_set);
    const auto& t = s.model.menus.toolbar;
    ASSERT_EQ(t.size(), 3u);
    // The menu's only item took 256, so the first tool gets 257. Bar and tools share one run of
    // numbers and an event needs no mark of where it came from.
    EXPECT_EQ(t[0].command, 512 + 257);  // behind the menu bar's ids
    EXPECT_EQ(t[0].tip, "Go");
    EXPECT_EQ(t[0].icon, ":go");
    EXPECT_EQ(t[1].kind, 16);
    EXPECT_EQ(t[2].command, proto::cmd_stop);
    // Message 53 acts only on a change.
    EXPECT_FALSE(ui_bars_visibility(s, 1, 1));
    EXPECT_TRUE(ui_bars_visibility(s, 0, 1));
    EXPECT_EQ(s.model.menus.bars_changes, 1);
    g_sent.clear();
    type("TOOLBAR OFF");
    ASSERT_EQ(g_sent.size(), 1u);
    // The message gives the state of both bars, not just the changed one: the tool bar is off, the
    // status bar still on. The second message then has both off, so the first command's state is
    // remembered.
    EXPECT_EQ(g_sent[0], (std::vector<uint8_t>{proto::op_bars_shown, 0, 1}));
    type("STATUSBAR OFF");
    EXPECT_EQ(g_sent[1], (std::vector<uint8_t>{proto::op_bars_shown, 0, 0}));
}

// Message 48's popup: the pages (the current one checked), a separator and
// "&New Page" with the next id, whose page event makes the next page; the
// ids end at 367 however many pages are listed.
TEST(page_menu_test, PagesSeparatorAndNewPage) {
    proto::msg_page_list pages;
    // The number in front of a title marks the current page with 2, which is why only the entry at
    // index 1 is checked below.
    pages.pages = {{1, "Main"}, {2, "Two"}, {1, "Three"}};
    std::vector<page_menu_entry> m = ui_page_menu(pages);
    ASSERT_EQ(m.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m[size_t(i)].command, 240 + i);
        EXPECT_EQ(m[size_t(i)].checked, i == 1);
        EXPECT_EQ(m[size_t(i)].label, pages.pages[size_t(i)].second);
    }
    EXPECT_TRUE(m[3].separator);
    EXPECT_EQ(m[4].label, "&New Page");
    EXPECT_EQ(m[4].command, 243);
    EXPECT_EQ(ui_page_menu_event(m[1].command), proto::in_page(1));
    // The new page's event is the index one past the last page: pages 0 to 2 exist, so 3 asks for
    // another.
    EXPECT_EQ(ui_page_menu_event(m[4].command), proto::in_page(3));
    pages.pages.assign(200, {1, "p"});
    m = ui_page_menu(pages);
    // The ids 240 to 367 are 128 numbers. The last goes to "&New Page", which leaves 127 pages of
    // the 200; with the separator, which needs no id, that makes 129 entries.
    EXPECT_EQ(m.size(), 127u + 2u);
    EXPECT_EQ(m.back().command, 367);
    EXPECT_EQ(ui_page_menu(proto::msg_page_list{}).back().command, 240);  // no pages: only "&New Page"
}

TEST_F(menu_test, ShippedDefaultMenuCompilesSilently) {
    // Read from the source tree and not from a copy, so a change to the file that breaks the
    // language shows up here.
    const std::string path = std::string(KESTREL_SOURCE_TREE) + "/share/ksx.men";
    msg_state().last_key.clear();
    EXPECT_TRUE(menu_compile_file(st, path, false, true));
    EXPECT_EQ(msg_state().last_key, "");
    const gui_side s = side_of(g_sent);
    EXPECT_TRUE(s.model.menus.bar_set);
    EXPECT_TRUE(s.model.menus.toolbar_set);
}

// --- pictures ----------------------------------------------------------------------------

std::string row_of(const proto::picture& p, int y) {
    std::string out;
    // Shows a colour as one hexadecimal digit, which needs colour numbers below 16.
    for (int x = 0; x < proto::picture_size; ++x) out += "0123456789ABCDEF"[p[size_t(y * proto::picture_size + x)]];
    return out;
}

TEST(picture_test, PixelRowsCountsAndClipping) {
    proto::picture p;
    proto::icon_draw_rows(p, "3 2X,RgS\n20Y");
    // A number repeats the character behind it: "3 " is three blanks, shown as background 7, and
    // "2X" two pixels of colour 0. A row that ends early is filled with background.
    EXPECT_EQ(row_of(p, 0), "7770077777777777");
    // Letter case matters: "R" is 9 and "g" is 2. The comma ended the row before and the line
    // break ends this one, so both separate rows.
    EXPECT_EQ(row_of(p, 1), "92F7777777777777");
    EXPECT_EQ(row_of(p, 2), "BBBBBBBBBBBBBBBB");  // 20 clipped at column 15
    EXPECT_EQ(row_of(p, 3), "7777777777777777");
    // COLORYELLOW of the built-in set: a yellow square framed in white and grey.
    proto::icon_draw_rows(p, "[,,,3 9S,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,3 S8Ys,4 9s,,,]");
    // "3 9S" is three blanks and nine pixels of F, then background. The three commas at the start
    // leave rows 0 to 2 blank, and the enclosing brackets draw nothing.
    EXPECT_EQ(row_of(p, 3), "777FFFFFFFFF7777");
    EXPECT_EQ(row_of(p, 4), "777FBBBBBBBB8777");
    EXPECT_EQ(row_of(p, 12), "7777888888888777");
    // Window icons: unwritten and blank pixels are 0, masked out.
    proto::icon_draw_rows(p, " X", 0, 0, true);
    EXPECT_EQ(row_of(p, 0), "0000000000000000");
    // "X" is colour 0 as well, so in the picture the drawn pixel looks like the blank one. Only
    // the mask tells them apart.
    const auto mask = proto::icon_mask_rows(" X");
    EXPECT_FALSE(mask[0]);
    EXPECT_TRUE(mask[1]);
}

TEST(picture_test, PackedTexts) {
    // First bit 0: the palette blank and '@'; one row plane setting (0,0).
    const std::string rows = proto::icon_unpack("0002");
    // The unpacked text always has full size here, 16 rows of 16 characters with a comma behind
    // each. Row n thus starts at 17*n.
    ASSERT_EQ(rows.size(), 16u * 17u);
    EXPECT_EQ(rows.substr(0, 17), "@               ,");
    EXPECT_EQ(rows.substr(17, 17), "                ,");
    // A copied line takes the plane bits of its source line.
    // bits: palette 0, rows, A=1 a=0, B=1 b=0, line 0: literal 1,1; line 1: copy previous.
    std::string bits = "0" "0" "1000" "0000" "1000" "0000" "0" "11" "1" "0";
    std::string packed;
    // Packs six bits into a character, lowest bit first, with 0-9 for 0 to 9, "@" for 10, then
    // capitals from 11 and small letters from 37. The first six bits 001000 have bit 2 set, so
    // they give 4 and the character "4". The last group has only five bits and is filled with a
    // zero.
    for (size_t i = 0; i < bits.size(); i += 6) {
        int v = 0;
        for (size_t k = 0; k < 6 && i + k < bits.size(); ++k) v |= (bits[i + k] - '0') << k;
        packed += v < 10 ? char('0' + v) : v == 10 ? '@' : v < 37 ? char('A' + v - 11) : char('a' + v - 37);
    }
    const std::string two = proto::icon_unpack(packed);
    EXPECT_EQ(two.substr(0, 17), "@@              ,");
    EXPECT_EQ(two.substr(17, 17), "@@              ,");
}


TEST(picture_test, NamedIconsAndLetters) {
    proto::picture p, q;
    // Pins some positions in the set. Pictures and names are reached through the same number, so
    // an icon inserted or removed would shift those behind it.
    ASSERT_EQ(proto::icon_name(0), std::string("DUMP"));
    ASSERT_EQ(proto::icon_name(88), std::string("VARDUMP"));
    ASSERT_EQ(proto::icon_name(89), std::string("STOP"));
    ASSERT_EQ(proto::icon_name(216), std::string("ABOOKMARK"));
    // ":break" draws BREAK (upper-cased); an unknown name an empty picture.
    proto::icon_draw_text(p, ":break");
    ASSERT_TRUE(proto::icon_draw_named(q, "BREAK"));
    EXPECT_EQ(p, q);
    EXPECT_EQ(row_of(p, 6), "7777999999997777");
    proto::icon_draw_text(p, ":nosuchicon");
    // An unknown name returns false but still clears the picture to background; q would otherwise
    // keep BREAK from above and the comparison would fail.
    EXPECT_FALSE(proto::icon_draw_named(q, "nosuchicon"));
    EXPECT_EQ(p, q);
    EXPECT_EQ(row_of(p, 6), "7777777777777777");
    // A name of the set without ':' is the icon; other texts are letters.
    proto::icon_draw_text(p, "GO");
    proto::icon_draw_named(q, "GO");
    EXPECT_EQ(p, q);
    proto::icon_draw_text(p, "AB,R");
    // Two letters of 8 columns fill the 16 exactly. A glyph has one byte per row with the leftmost
    // pixel in the top bit, hence the shift of 0x80 by x. "R" after the comma gives colour 9.
    const proto::glyph a = proto::letter_glyph('A'), b = proto::letter_glyph('B');
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(p[size_t(y * 16 + x)], (a[size_t(y)] & (0x80 >> x)) ? 9 : 7) << x << "," << y;
            EXPECT_EQ(p[size_t(y * 16 + 8 + x)], (b[size_t(y)] & (0x80 >> x)) ? 9 : 7) << x << "," << y;
        }
    // A green A (right edge at column 11) over the STOP icon.
    proto::icon_draw_text(p, "A,G,STOP");
    proto::icon_draw_named(q, "STOP");
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // A single letter is centred: (16-8)/2 = 4, so it covers columns 4 to 11. A glyph has
            // 15 rows, and the test for y keeps row 15 from reading past its end; there the icon
            // shows through, as it does beside the letter's strokes.
            const bool ink = y < 15 && x >= 4 && x <= 11 && (a[size_t(y)] & (0x80 >> (x - 4)));
            EXPECT_EQ(p[size_t(y * 16 + x)], ink ? 10 : q[size_t(y * 16 + x)]) << x << "," << y;
        }
    // No ',': black letters; a ',' with another character: dark grey.
    proto::icon_draw_text(p, "x");
    proto::icon_draw_letters(q, "x, ");
    // The two pictures have the same shape, so black pixels (0) must have turned into dark grey
    // (8) and the background must be unchanged.
    for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(q[i], p[i] == 0 ? 8 : p[i]);
}

// Every icon of the set is a picture of its own: drawn (not blank) and
// different from every other one, also on the window-icon background.
TEST(picture_test, EveryNamedIconIsItsOwnPicture) {
    // Keyed by the picture itself, so inserting a second icon with the same pixels fails and gives
    // the entry of the first, whose name goes into the message.
    std::map<proto::picture, std::string> seen;
    for (int i = 0; i < proto::icon_count; ++i) {
        const std::string name = proto::icon_name(i);
        proto::picture p;
        ASSERT_TRUE(proto::icon_draw_named(p, name)) << name;
        EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](uint8_t c) { return c != proto::picture_background; })) << name;
        const auto [at, fresh] = seen.emplace(p, name);
        EXPECT_TRUE(fresh) << name << " draws the same picture as " << at->second;
        // Lower case finds it too; as a window icon the blank pixels are masked.
        std::string lower = name;
        // The cast is needed because std::tolower is undefined for negative values other than EOF,
        // which a plain char can have.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        const proto::window_icon w = proto::icon_make_window_icon(":" + lower, false);
        ASSERT_TRUE(w.made) << name;
        for (size_t k = 0; k < p.size(); ++k) {
            // Pixels outside the mask are not compared: they are 0 in the window icon but the
            // background colour 7 in the ordinary picture.
            if (w.mask[k]) {
                EXPECT_EQ(w.colour[k], p[k]) << name << " pixel " << k;
            }
        }
    }
    // Window icons chosen by number are transparent around their shape.
    const proto::window_icon dump = proto::icon_make_window_icon(":dump", false);
    EXPECT_FALSE(dump.mask[0]);                   // above the frame
    EXPECT_TRUE(dump.mask[1 * 16 + 0]);           // the frame's corner
    EXPECT_EQ(dump.colour[3 * 16 + 5], 4);        // the dark blue title bar
}

TEST(picture_test, WindowIcons) {
    const proto::window_icon none = proto::icon_make_window_icon(":nosuch", false);
    EXPECT_FALSE(none.made);
    // The flag suppresses the icon even though the name is known; the next line makes the same one
    // without the flag.
    EXPECT_FALSE(proto::icon_make_window_icon(":break", true).made);  // NOBITMAP
    const proto::window_icon brk = proto::icon_make_window_icon(":break", false);
    ASSERT_TRUE(brk.made);
    EXPECT_FALSE(brk.mask[0]);
    // Row 6 of BREAK has colour 9 in columns 4 to 11, so column 8 lies inside the shape. Pixel 0
    // lies outside and is 0, not the background's 7.
    EXPECT_TRUE(brk.mask[6 * 16 + 8]);
    EXPECT_EQ(brk.colour[0], 0);
    EXPECT_EQ(brk.colour[6 * 16 + 8], 9);
}

}  // namespace
}  // namespace ksx::test
