// The address menu's command texts, its state per address class and the
// list windows' marker-column clicks, with the window address and the
// command execution replaced by the test's own.
#include <string>
#include <vector>

#include "cli/interp.h"
#include "debug/address_menu.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug_fixture.h"

namespace ksx::test {
namespace {

// The menu's hooks are plain functions without room for test data, so the tests steer them through
// these variables. The code under test asks for the window address, source line and operand width,
// builds a command text and hands it to the execute hook, which appends it to issued. SetUp resets
// them except source_number, so a test that checks the line number has to set it.
window_address the_address;
std::vector<std::string> issued;
std::string source_file;
int source_number = 0;
int width = 4;

// Copies the address out even when it is not present; the return value alone says whether the
// caller may use it.
bool test_address(debugger_state&, window_address* out) {
    *out = the_address;
    return the_address.present;
}
// Runs nothing: the text is kept for comparison, and 0 reports success to the menu code.
int test_execute(debugger_state&, const char* text) {
    issued.push_back(text);
    return 0;
}
// An empty file name stands for an address without a known source line. In that case the outputs
// are left untouched.
bool test_source(debugger_state&, const address_value&, std::string* file, int* line) {
    if (source_file.empty()) return false;
    *file = source_file;
    *line = source_number;
    return true;
}
int test_width(debugger_state&) { return width; }
bool test_register(debugger_state&, std::string* name) {
    *name = "R3";
    return true;
}

// The base fixture is set up first, and the hooks in d.menus are replaced afterwards. A test
// starts with a stopped target, a width of 4 and a single program address at 0x1000.
struct address_menu : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        d.menus.current_address = test_address;
        d.menus.execute = test_execute;
        d.menus.source_line = test_source;
        d.menus.default_width = test_width;
        d.menus.register_under_cursor = test_register;
        at(0x1000, class_p);
        issued.clear();
        source_file.clear();
        width = 4;
        d.target.run_state = run_stopped;
    }
    // Starts from an empty window_address, so a range left by an earlier step is gone. A test that
    // wants a range has to set it after this call.
    static void at(uint32_t offset, uint32_t cls) {
        the_address = window_address{};
        the_address.present = true;
        the_address.start.offset = offset;
        the_address.start.mode = cls;
    }
};

TEST_F(address_menu, EntriesIssueTheirCommandsForTheAddress) {
    struct row {
        address_menu_entry entry;
        bool running;
        int width;
        const char* text;
    };
    // Run state and width change the text. On a running target Go Till sets a breakpoint instead,
    // and the indirect dump reads its pointer with e: in front. The width chooses the read
    // function for the indirect entries: 2 gives d.w, 3 d.tb, 4 d.l and 8 d.q.
    const row rows[] = {
        {ame_go_till, false, 4, "G P:0x1000"},
        {ame_go_till, true, 4, "B P:0x1000"},
        {ame_go_back_till, false, 4, "G.B P:0x1000"},
        {ame_breakpoint_dialog, false, 4, "Break.Set P:0x1000 /DIALOG"},
        {ame_set_pc_here, false, 4, "R.S PC P:0x1000"},
        {ame_view_info, false, 4, "Y.INFO P:0x1000"},
        {ame_toggle_bookmark, false, 4, "BM.T , P:0x1000"},
        {ame_list, false, 4, "Data.List P:0x1000"},
        {ame_view, false, 4, "Data.View P:0x1000"},
        {ame_dump, false, 4, "Data.dump P:0x1000 /DIALOG"},
        {ame_indirect_dump, false, 4, "Data.dump d.l(P:0x1000) /DIALOG"},
        {ame_indirect_dump, true, 4, "Data.dump e:d.l(P:0x1000) /DIALOG"},
        {ame_indirect_list, false, 8, "Data.List d.q(P:0x1000)"},
        {ame_indirect_view, false, 3, "Data.View d.tb(P:0x1000)"},
        {ame_indirect_view, false, 2, "Data.View d.w(P:0x1000)"},
        {ame_register_dump, true, 4, "Data.dump e:r(R3) /DIALOG"},
        {ame_register_list, false, 4, "Data.List r(R3)"},
    };
    for (const row& r : rows) {
        d.target.run_state = r.running ? run_running : run_stopped;
        width = r.width;
        // Cleared for each row so that the size check counts this row's command alone, and
        // issued[0] is the one just run.
        issued.clear();
        EXPECT_EQ(run_address_menu_entry(d, r.entry), 0) << r.text;
        ASSERT_EQ(issued.size(), 1u) << r.text;
        EXPECT_EQ(issued[0], r.text);
    }
    // A range: start--end.
    the_address.range = true;
    // The end takes its class from the start, then gets its own offset. The text names the class
    // once and writes 0x10ff with capital digits.
    the_address.end = the_address.start;
    the_address.end.offset = 0x10ff;
    d.target.run_state = run_stopped;
    EXPECT_EQ(address_menu_command(d, ame_go_till), "G P:0x1000--0x10FF");
    // A bookmark marks one address, so the end of the range is ignored.
    EXPECT_EQ(address_menu_command(d, ame_toggle_bookmark), "BM.T , P:0x1000");
    // No window address: nothing.
    the_address.present = false;
    issued.clear();
    // Without a window address the call fails with -1 before anything reaches the execute hook.
    // The form with a free prefix and suffix follows the same rule.
    EXPECT_EQ(run_address_menu_entry(d, ame_go_till), -1);
    EXPECT_EQ(run_window_address_command(d, "G ", ""), -1);
    EXPECT_TRUE(issued.empty());
}

TEST_F(address_menu, EditSourceQuotesNamesWithBlanksOrQuotesAndRefusesControlCharacters) {
    // SetUp left source_file empty, so the line lookup fails and the command text is empty.
    EXPECT_EQ(address_menu_command(d, ame_edit_source), "");  // no line
    const struct {
        const char* file;
        const char* text;
    } rows[] = {
        {"/src/main.c", "EDIT /src/main.c 12."},
        {"/src/my file.c", "EDIT \"/src/my file.c\" 12."},
        {"/src/a\"b.c", "EDIT \"/src/a\"\"b.c\" 12."},
        {"/src/a\nGo", ""},
        {"/src/a\tb.c", ""},
    };
    // The line number is written in decimal with a trailing dot, 12 as "12.". A quote inside a
    // name is doubled within the quoted form. A newline would put the rest of the name on a line
    // of its own, so such a name gives no command, and a tab is refused too.
    source_number = 12;
    for (const auto& r : rows) {
        source_file = r.file;
        EXPECT_EQ(address_menu_command(d, ame_edit_source), r.text) << r.file;
    }
}

TEST_F(address_menu, KindEntriesToggleTheBreakpointOfTheirKind) {
    // Nothing is set at the address yet, so the toggles create a breakpoint. The last argument
    // chooses the access option for kinds that need one: Spot ends in /P for false and in /RW for
    // true.
    EXPECT_EQ(kind_toggle_command(d, bki_program, false), "B.S P:0x1000 /P");
    EXPECT_EQ(kind_toggle_command(d, bki_spot, false), "B.S P:0x1000 /S /P");
    EXPECT_EQ(kind_toggle_command(d, bki_spot, true), "B.S P:0x1000 /S /RW");
    EXPECT_EQ(kind_toggle_command(d, bki_watch, false), "B.S P:0x1000 /WATCH /P");
    EXPECT_EQ(go_till_kind_command(d, bki_alpha, false, false), "G P:0x1000 /A");
    // The first flag asks for running backwards, which turns G into G.B.
    EXPECT_EQ(go_till_kind_command(d, bki_program, true, false), "G.B P:0x1000 /P");
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_double_click), "B P:0x1000");
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_enable), "B.S P:0x1000 /P");

    // A Program breakpoint there.
    address_value a = the_address.start;
    ASSERT_GE(bp_add_simple(d, bpt_program, 0, a, a), 0);
    // The same calls now find the breakpoint and delete it. A double click names no kind in either
    // direction, while the enable and disable entries add /P.
    EXPECT_EQ(kind_toggle_command(d, bki_program, false), "B.D P:0x1000 /P");
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_double_click), "B.D P:0x1000");
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_enable), "B.D P:0x1000 /P");
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_disable), "B.DIS P:0x1000 /P");
    // Disabled: enable it again.
    ASSERT_GE(bp_enable_range(d, a, nullptr, bpt_program, 0, true), 0);
    // For a disabled breakpoint both entries lead to B.EN. The enable entry thus goes from none to
    // set, from set to deleted and from disabled to enabled; the disable entry switches between
    // disabled and enabled.
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_enable), "B.EN P:0x1000 /P");
    EXPECT_EQ(list_breakpoint_toggle_command(d, ltm_disable), "B.EN P:0x1000 /P");
}

TEST_F(address_menu, MarkerColumnsChooseTheKind) {
    // Columns without a kind, and those outside the marker area such as -1 and 10, give an empty
    // text. With hw_kind_columns set the layout differs: column 2 is then /C, while column 9 is /P
    // in both layouts.
    const struct {
        uint32_t hw;
        int column;
        const char* text;
    } rows[] = {
        {0, 0, "B.S P:0x1000 /E"}, {0, 4, "B.S P:0x1000 /A"}, {0, 5, ""},   {0, 6, ""},
        {0, 7, "B.S P:0x1000 /W"}, {0, 8, "B.S P:0x1000 /R"}, {0, 9, "B.S P:0x1000 /P"},
        {0, 10, ""},                {0, -1, ""},
        {hw_kind_columns, 9, "B.S P:0x1000 /P"}, {hw_kind_columns, 2, "B.S P:0x1000 /C"},
        {hw_kind_columns, 1, ""},   {hw_kind_columns, 10, ""},
    };
    for (const auto& r : rows) {
        // The layout is chosen from the backend's flags at the time of the click, so they are set
        // before each call.
        d.backend.flags = r.hw;
        EXPECT_EQ(marker_column_breakpoint_toggle(d, r.column), r.text) << r.hw << " " << r.column;
    }
}

TEST_F(address_menu, TheMenuFollowsTheAddressClassAndTheHardware) {
    // One state object is used for all the builds in this test, so a build has to replace what the
    // previous one left: Go Till is shown for the program address and must be hidden again for the
    // data address.
    address_menu_state m;
    the_address.present = false;
    build_address_menu(d, m);
    EXPECT_TRUE(m.locked);

    at(0x1000, class_p);
    build_address_menu(d, m);
    EXPECT_FALSE(m.locked);
    EXPECT_STREQ(m.title, "Program Address");
    EXPECT_TRUE(m.shown[ame_go_till]);
    EXPECT_FALSE(m.shown[ame_go_back_till]);  // only in replay
    EXPECT_FALSE(m.shown[ame_edit_source]);   // no line known
    EXPECT_TRUE(m.kind_shown[bki_program]);
    EXPECT_TRUE(m.kind_shown[bki_spot]);       // code menus always
    EXPECT_FALSE(m.kind_shown[bki_read]);      // no on-chip breakpoints
    EXPECT_FALSE(m.breakpoints_checked);

    // Data addresses offer Read and Write only with on-chip breakpoints.
    at(0x2000, class_d);
    build_address_menu(d, m);
    EXPECT_STREQ(m.title, "Data Address");
    EXPECT_FALSE(m.shown[ame_go_till]);
    EXPECT_FALSE(m.kind_shown[bki_read]);
    EXPECT_FALSE(m.kind_shown[bki_write]);
    EXPECT_FALSE(m.kind_shown[bki_spot]);
    // Having a handler is what counts as on-chip breakpoints here. The state changes only with the
    // next build_address_menu call.
    d.core_backend.onchip_bp_handler = [](debugger_state&, breakpoint_record* const*, int, int*) { return 0; };
    build_address_menu(d, m);
    EXPECT_TRUE(m.kind_shown[bki_read]);
    EXPECT_TRUE(m.kind_shown[bki_write]);
    EXPECT_TRUE(m.kind_shown[bki_read_write]);
    EXPECT_FALSE(m.kind_shown[bki_watch]);  // not among the CPU's capabilities
    // On-chip breakpoints alone did not bring Watch, as the check above shows; it appears once the
    // CPU's feature word is set.
    d.cpu.bp_feature_word = 0x2000000;
    build_address_menu(d, m);
    EXPECT_TRUE(m.kind_shown[bki_watch]);

    // A range hides Set PC Here and View Info; a line shows Edit Source.
    at(0x1000, class_p);
    // The range is set after at(), which would otherwise clear it. Its end equals its start, so
    // the range flag alone hides the two entries.
    the_address.range = true;
    the_address.end = the_address.start;
    source_file = "x.c";
    build_address_menu(d, m);
    EXPECT_FALSE(m.shown[ame_set_pc_here]);
    EXPECT_FALSE(m.shown[ame_view_info]);
    EXPECT_TRUE(m.shown[ame_edit_source]);
}


// What the menu records show for a state: the labels offered (left-out
// records skipped, "~" before greyed ones, "*" before checked ones), with
// the offered submenus' entries in brackets.
std::string offered(const address_menu_state& m, const command_record* table) {
    std::string out;
    for (const command_record* r = table; !r->at_end(); ++r) {
        if (r->kind() == ck_header) continue;
        const uint32_t st = address_menu_record_state(m, *r);
        // A left-out record is skipped before the separator is written, so it leaves no stray "|".
        // If it is a submenu, its entries go with it.
        if (st & 0x40) continue;
        if (!out.empty()) out += "|";
        if (st & 0x80) out += "~";
        if (st & 0x20) out += "*";
        out += r->kind() == ck_menu_separator ? "-" : r->abbrev;
        // The same state is applied to the nested table. The brackets are written even if nothing
        // in it is offered, which shows as "&Breakpoints[]".
        if (r->kind() == ck_include) out += "[" + offered(m, r->table()) + "]";
    }
    return out;
}

TEST_F(address_menu, TheRecordsOfferWhatTheStateSays) {
    // This part is the same for any address that is present. The locked menu spells it out
    // separately because there each label has a "~" in front.
    const std::string memory = "[:listordump]Display &Memory[[:list]&List|[:view]&View Detailed|[:dump]&Dump|"
                               "[:ilist]Indirect List|[:iview]Indirect View|[:idump]&Indirect Dump]";
    address_menu_state m;
    the_address.present = false;
    build_address_menu(d, m);
    // Without an address: one title, everything greyed, Go Back Till out.
    EXPECT_EQ(offered(m, address_menu_table),
              "Address|~[:gotillc]Go &Till|~[:breaknew]Breakpoint...|~[:break]&Breakpoints[~&Program|~&Spot|"
              "~ReadWrite|~&Read|~&Write|~&Alpha|~&Beta|~&Charly|~&Delta|~&Echo]|-|~[:here]Set PC &Here|"
              "~[:edit]&Edit Source|~[:symbols]View &Info|~[:listordump]Display &Memory[~[:list]&List|"
              "~[:view]&View Detailed|~[:dump]&Dump|~[:ilist]Indirect List|~[:iview]Indirect View|"
              "~[:idump]&Indirect Dump]|~[:bookmark]Toggle Bookmark");

    // A program address with a program breakpoint: its title, Go Till, the
    // program kinds with Program checked.
    at(0x1000, class_p);
    // The breakpoint has to exist before the state is built, since the check marks are read from
    // it. Both the Program entry and the submenu that holds it are marked with "*".
    ASSERT_GE(bp_add_simple(d, bpt_program, 0, the_address.start, the_address.start), 0);
    build_address_menu(d, m);
    EXPECT_EQ(offered(m, address_menu_table),
              "Program Address|[:gotillc]Go &Till|[:breaknew]Breakpoint...|*[:break]&Breakpoints[*&Program|&Spot]|-|"
              "[:here]Set PC &Here|[:symbols]View &Info|" + memory + "|[:bookmark]Toggle Bookmark");

    // A data address on hardware without on-chip breakpoints: Go Till by
    // kind offers Program only, the data kinds none (greyed submenu).
    at(0x2000, class_d);
    build_address_menu(d, m);
    EXPECT_EQ(offered(m, address_menu_table),
              "Data Address|[:gotillc]Go &Till[&Program]|[:breaknew]Breakpoint...|~[:break]&Breakpoints[]|-|"
              "[:here]Set PC &Here|[:symbols]View &Info|" + memory + "|[:bookmark]Toggle Bookmark");
    // With on-chip breakpoints the access kinds join both submenus.
    d.core_backend.onchip_bp_handler = [](debugger_state&, breakpoint_record* const*, int, int*) { return 0; };
    // The records read the built state and not the debugger, so the new handler shows only after
    // another build.
    build_address_menu(d, m);
    const std::string data = offered(m, address_menu_table);
    // Only the two kind submenus are searched for. Go Till gains the access kinds, while the
    // breakpoint submenu also gains Spot and Alpha to Echo.
    EXPECT_NE(data.find("Go &Till[&Program|ReadWrite|&Read|&Write]"), std::string::npos) << data;
    EXPECT_NE(data.find("[:break]&Breakpoints[ReadWrite|&Read|&Write|&Spot|&Alpha|&Beta|&Charly|&Delta|&Echo]"),
              std::string::npos)
        << data;
}

TEST_F(address_menu, GoTillByKindRunsGoWithTheKindsOption) {
    at(0x2000, class_d);
    address_menu_state m;
    build_address_menu(d, m);
    const command_record* go = nullptr;
    // The low byte of a record's value holds the kind; the bits above it are masked off before
    // comparing.
    for (const command_record* r = go_till_kind_menu; !r->at_end(); ++r)
        if (r->kind() == ck_menu && (r->value & 0xFF) == uint32_t(bki_write)) go = r;
    ASSERT_NE(go, nullptr);
    // The records reach the debugger through its device.
    device_record* dev = debugger_device();
    // The device is shared beyond this test, so its state pointer is saved and put back right
    // after the call. That happens before the next ASSERT, because a failure there would leave the
    // function with the device still pointing at this fixture.
    void* was = dev->state;
    dev->state = &d;
    go->handler(cmd_call{*go, interp(), nullptr});
    dev->state = was;
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0], "G D:0x2000 /W");
}

TEST_F(address_menu, InSpaceModeTheWindowAddressIsInTheCurrentSpace) {
    // Space mode: the current space is 0x12; breakpoints at 0x1000 in
    // spaces 0x12 (Program) and 0x13 (Alpha).
    address_space_mode_set(d.addresses, 2);
    // The current space comes from the default class words. An address without a space number
    // takes 0x12 from here before the breakpoints are compared.
    d.registers.words[default_program_class_word] = class_sp | 0x12;
    d.registers.words[default_data_class_word] = class_sd | 0x12;
    address_value a{};
    a.offset = 0x1000;
    a.mode = class_p | 0x12;
    ASSERT_GE(bp_add_simple(d, bpt_program, 0, a, a), 0);
    a.mode = class_p | 0x13;
    ASSERT_GE(bp_add_simple(d, bpt_alpha, 0, a, a), 0);
    d.core_backend.onchip_bp_handler = [](debugger_state&, breakpoint_record* const*, int, int*) { return 0; };
    const struct {
        // At the same offset, space 0x12 finds only the Program breakpoint and 0x13 only the Alpha
        // one. The plain class behaves like 0x12, and the absolute address matches neither.
        uint32_t cls;  // the window's class (no space: the current one)
        bool program, alpha;
    } rows[] = {
        {class_p, true, false},
        {class_p | 0x13, false, true},
        {class_p | 0x12, true, false},
        {class_sp | acc_absolute, false, false},  // absolute: no space taken over
    };
    for (const auto& r : rows) {
        at(0x1000, r.cls);
        address_menu_state m;
        build_address_menu(d, m);
        EXPECT_EQ(m.kind_checked[bki_program], r.program) << std::hex << r.cls;
        EXPECT_EQ(m.kind_checked[bki_alpha], r.alpha) << std::hex << r.cls;
        // rfind with position 0 tests whether the text starts with the prefix. A breakpoint of
        // that kind in the address's space gives "B.D ", and one in the other space still gives
        // "B.S ".
        EXPECT_EQ(kind_toggle_command(d, bki_program, false).rfind(r.program ? "B.D " : "B.S ", 0), 0u)
            << std::hex << r.cls;
        // Column 4 is the Alpha column. This form takes the window address as an argument, and it
        // has to apply the current space in the same way.
        EXPECT_EQ(marker_column_breakpoint_toggle_at(d, the_address, 4).rfind(r.alpha ? "B.D " : "B.S ", 0), 0u)
            << std::hex << r.cls;
    }
}

}  // namespace
}  // namespace ksx::test
