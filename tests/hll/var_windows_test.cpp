// The Var table, chain, type and info windows in kestrel-headless, on a
// program built by the PowerPC cross compiler and stopped on the
// simulator: the rows each window shows in @dump, and what its panel does
// when the screen side activates an element (@item).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "support/windows_program.h"

namespace ksx::test {
namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The rows and panel controls of every window of one @dump, by title.
struct shown_window {
    std::vector<std::string> rows;
    std::vector<std::string> controls;
};

std::map<std::string, shown_window> windows_of(const std::string& out) {
    std::map<std::string, shown_window> windows;
    shown_window* current = nullptr;
    for (const std::string& l : lines_of(out)) {
        if (l.rfind("window ", 0) == 0) {
            // The title between the quotes, without the device's "B::".
            size_t q = l.find('"');
            if (q != std::string::npos && l.compare(q + 1, 3, "B::") == 0) q += 3;
            current = q == std::string::npos ? nullptr : &windows[l.substr(q + 1, l.rfind('"') - q - 1)];
            if (current) *current = {};
            continue;
        }
        if (!current) continue;
        if (l.rfind("  |", 0) == 0) current->rows.push_back(trimmed(l.substr(3)));
        else if (l.rfind("  control ", 0) == 0) current->controls.push_back(l.substr(2));
        else current = nullptr;
    }
    return windows;
}

// The dumps of a script, split at its "@@" marker lines (PRINT "@@n").
std::vector<std::map<std::string, shown_window>> dumps_of(const std::string& out) {
    std::vector<std::map<std::string, shown_window>> dumps;
    size_t at = 0;
    for (;;) {
        const size_t start = out.find("window 0", at);
        if (start == std::string::npos) break;
        const size_t end = out.find("message:", start);
        dumps.push_back(windows_of(out.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        at = end;
    }
    return dumps;
}

// The address of a data symbol as the cross tools' nm gives it (0: none).
unsigned data_address(const std::string& elf, const std::string& name) {
    std::string symbols;
    if (run_shell("powerpc-linux-gnu-nm '" + elf + "'", &symbols) != 0) return 0;
    for (const std::string& l : lines_of(symbols))
        if (l.size() > 11 && (l.substr(8) == " D " + name || l.substr(8) == " B " + name))
            return unsigned(std::stoul(l.substr(0, 8), nullptr, 16));
    return 0;
}

std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

const char* const prologue = "SYStem.Up\nData.LOAD.Elf windows.elf\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";

std::vector<std::string> first_rows(const shown_window& w, size_t n) {
    return std::vector<std::string>(w.rows.begin(), w.rows.begin() + long(std::min(n, w.rows.size())));
}

// The table window: an index column, the markers of integers equal to an
// index and of pointers to an element; the fixed form's member names in
// the header over aligned columns; nothing for what is not an array.
// Compress (panel element 4) folds runs of equal elements into one row,
// with the run's index range and its markers (a pointer into the middle
// of the run with its address, an integer above the first index with its
// value); a hexadecimal index typed into the index field goes there and
// the field shows the top index in hexadecimal.
TEST(VarWindows, TableRowsMarkersCompressAndIndexField) {
    NEED_PROGRAM();
    // Windows are numbered in the order they open: 0, 1 and 2 get the
    // panel items.
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 4.\nVar.TABle same\n"
                               "WinPOS 0. 0. 80. 6.\nVar.TABle runs inside two\n"
                               "WinPOS 0. 0. 80. 4.\nVar.TABle %decimal same\n"
                               "WinPOS 0. 0. 80. 12.\nVar.TABle table five third\n"
                               "WinPOS 0. 0. 80. 6.\nVar.FixedTABle pts\n"
                               "WinPOS 0. 0. 80. 4.\nVar.TABle five\n"
                               "@dump\n"
                               "@item 620A 0000 0004\n@item 620A 0001 0004\n"
                               "@item 6211 0002 0006 0000 0000 7830 4631 0030\n"
                               "@dump\n"
                               "@item 620A 0003 0003\n"
                               "@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "tables.cmm");
    const auto dumps = dumps_of(out);
    ASSERT_EQ(dumps.size(), 3u) << out;
    const auto& before = dumps[0];
    ASSERT_TRUE(before.count("Var.TABle table five third")) << out;
    const std::vector<std::string> table = {
        "                      0x0 (0).(.0,",
        "                      0x1 (1).(.11,",
        "                      0x2 (2).(.22,  .. third",
        "                      0x3 (3).(.33,",
        "                      0x4 (4).(.44,",
        "                      0x5 (5).(.55,  .. five",
        "                      0x6 (6).(.66,",
        "                      0x7 (7).(.77,",
        "                      0x8 (8).(.88,",
        "                      0x9 (9).(.99,",
        "",
    };
    EXPECT_EQ(first_rows(before.at("Var.TABle table five third"), table.size()), table);
    const std::vector<std::string> fixed = {
        "                        index. x          . y          .",
        "                      0x0 (0).(          1,           2),",
        "                      0x1 (1).(         30,          40),",
        "                      0x2 (2).(        500,         600),",
    };
    ASSERT_TRUE(before.count("Var.FixedTABle pts")) << out;
    EXPECT_EQ(first_rows(before.at("Var.FixedTABle pts"), fixed.size()), fixed);
    ASSERT_TRUE(before.count("Var.TABle five")) << out;
    for (const std::string& row : before.at("Var.TABle five").rows) EXPECT_EQ(row, "");
    ASSERT_TRUE(before.count("Var.TABle runs inside two")) << out;
    EXPECT_EQ(first_rows(before.at("Var.TABle runs inside two"), 3),
              (std::vector<std::string>{"                      0x0 (0).(.1,", "                      0x1 (1).(.1,",
                                        "                      0x2 (2).(.1,  .. two"}));
    const shown_window& panel = before.at("Var.TABle same");
    ASSERT_GE(panel.controls.size(), 5u) << out;
    EXPECT_EQ(panel.controls[4], "control 4 1 \"Compress\" [state 0]");

    // The marker into the run's middle shows its address: runs + 18, as
    // the cross tools' nm places runs.
    const unsigned runs_address = data_address(prog.dir / "windows.elf", "runs");
    ASSERT_NE(runs_address, 0u);
    const std::string inside = hex(runs_address + 18);

    const auto& after = dumps[1];
    ASSERT_TRUE(after.count("Var.TABle same")) << out;
    EXPECT_EQ(first_rows(after.at("Var.TABle same"), 2),
              (std::vector<std::string>{"          0x0..0x3E7 (0..999).(.7,", ""}));
    EXPECT_EQ(after.at("Var.TABle same").controls[4], "control 4 1 \"Compress\" [state 1]");
    EXPECT_EQ(first_rows(after.at("Var.TABle runs inside two"), 4),
              (std::vector<std::string>{
                  "              0x0..0x2 (0..2).(.1, .. two = 2",
                  std::string("              0x3..0x4 (3..4).(.2, .. inside = ") + inside,
                  "              0x5..0x7 (5..7).(.3,",
                  "",
              }));
    ASSERT_TRUE(after.count("Var.TABle %decimal same")) << out;
    const shown_window& moved = after.at("Var.TABle %decimal same");
    EXPECT_EQ(first_rows(moved, 2),
              (std::vector<std::string>{"                  0x1F0 (496).(.7,", "                  0x1F1 (497).(.7,"}));
    ASSERT_FALSE(moved.controls.empty());
    EXPECT_EQ(moved.controls[0], "control 0 6 \"\" [state 0 \"0x1F0\"]");

    // Find... opens the memory search over the array's bytes.
    const unsigned table_address = data_address(prog.dir / "windows.elf", "table");
    ASSERT_TRUE(dumps[2].count("Find in Memory")) << out;
    const std::vector<std::string>& find = dumps[2].at("Find in Memory").controls;
    const std::string range = "SD:" + hex(table_address) + "--" + hex(table_address + 39);
    bool preset = false;
    for (const std::string& c : find) preset = preset || c.find("\"" + range + "\"") != std::string::npos;
    EXPECT_TRUE(preset) << range << "\n" << out;
}


// The chain window follows the link member from element to element: a
// null link ends it, a circular list ends when it comes back to its
// first element, an integer link is followed as a pointer; a pointer
// marker marks its element. A link outside the element, an 8-byte link
// and a single expression give their messages. The fixed form shows the
// member names over aligned columns; going to element 100 of a
// three-element chain stops at its last element.
TEST(VarWindows, ChainWalksMessagesAndGoto) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 6.\nVar.CHAIN list[0] list[0].next second\n"
                               "WinPOS 0. 0. 80. 6.\nVar.CHAIN ring[0] ring[0].next\n"
                               "WinPOS 0. 0. 80. 6.\nVar.CHAIN ilist[0] ilist[0].next\n"
                               "WinPOS 0. 0. 80. 6.\nVar.CHAIN lone lone.next\n"
                               "WinPOS 0. 0. 80. 3.\nVar.CHAIN wlist[0] wlist[0].next\n"
                               "WinPOS 0. 0. 80. 3.\nVar.CHAIN lone\n"
                               "WinPOS 0. 0. 80. 3.\nVar.CHAIN lone list[0].next\n"
                               "WinPOS 0. 0. 80. 6.\nVar.FixedCHAIN list[0] list[0].next\n"
                               "WinPOS 0. 0. 80. 2.\nVar.CHAIN %decimal list[0] list[0].next\n"
                               "@item 6211 0008 0004 0000 0000 3031 0030\n"
                               "@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "chains.cmm");
    const auto dumps = dumps_of(out);
    ASSERT_EQ(dumps.size(), 1u) << out;
    const auto& shown = dumps[0];
    const std::string elf = prog.dir / "windows.elf";
    const unsigned list = data_address(elf, "list"), ring = data_address(elf, "ring"), ilist = data_address(elf, "ilist");
    ASSERT_NE(list * ring * ilist, 0u);
    const std::string pad = "                      ";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Var.CHAIN list[0] list[0].next second",
         {pad + "0x0 (0).+.(value = 10, next = " + hex(list + 8) + "),",
          pad + "0x1 (1).+.(value = 20, next = " + hex(list + 16) + "),  .. second",
          pad + "0x2 (2).+.(value = 30, next = 0x0),", ""}},
        {"Var.CHAIN ring[0] ring[0].next",
         {pad + "0x0 (0).+.(value = 1, next = " + hex(ring + 8) + "),",
          pad + "0x1 (1).+.(value = 2, next = " + hex(ring + 16) + "),",
          pad + "0x2 (2).+.(value = 3, next = " + hex(ring) + "),", ""}},
        {"Var.CHAIN ilist[0] ilist[0].next",
         {pad + "0x0 (0).+.(value = 100, next = " + std::to_string(ilist + 8) + "),",
          pad + "0x1 (1).+.(value = 200, next = " + std::to_string(ilist + 16) + "),",
          pad + "0x2 (2).+.(value = 300, next = 0),", ""}},
        {"Var.CHAIN lone lone.next", {pad + "0x0 (0).+.(value = 1, next = 0x0),", ""}},
        {"Var.CHAIN wlist[0] wlist[0].next", {"                             .?second not pointer?", ""}},
        {"Var.CHAIN lone", {"                             .?too few arguments?", ""}},
        {"Var.CHAIN lone list[0].next", {"                             .?second not member of first?", ""}},
        {"Var.FixedCHAIN list[0] list[0].next",
         {"                        index. value      . next      .",
          pad + "0x0 (0).(         10, " + hex(list + 8) + "),"}},
        {"Var.CHAIN %decimal list[0] list[0].next", {pad + "0x2 (2).+.(value = 30, next = 0x0),"}},
    };
    for (const auto& [title, rows] : expected) {
        ASSERT_TRUE(shown.count(title)) << title << "\n" << out;
        EXPECT_EQ(first_rows(shown.at(title), rows.size()), rows) << title;
    }
}

// Var.TYPE shows one type line an expression (";" separates them too)
// with the type's description,
// " = ?" for one that does not evaluate; Var.INFO describes the symbol an
// expression names (path, address range, storage), a register variable by
// its register, and an element of an array (no symbol of its own) by its
// address range; a second expression is refused.
TEST(VarWindows, TypeAndInfo) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "Var.TYPE table;pts nosuch list[1] *second\n"
                               "WinPOS 0. 0. 60. 7.\nVar.INFO table\n"
                               "WinPOS 0. 0. 60. 7.\nVar.INFO table[3]\n"
                               "WinPOS 0. 0. 80. 7.\nVar.INFO kept\n"
                               "@dump\nVar.INFO five two\n";
    const std::string out = run_headless_script(prog.dir.path, script, "types.cmm");
    const auto dumps = dumps_of(out);
    ASSERT_EQ(dumps.size(), 1u) << out;
    const auto& shown = dumps[0];
    const unsigned table = data_address(prog.dir / "windows.elf", "table");
    ASSERT_NE(table, 0u);
    char range[64], element[64];
    std::snprintf(range, sizeof range, "  D:%08X--%08X", table, table + 39);
    std::snprintf(element, sizeof element, "  D:%08X--%08X", table + 12, table + 15);
    // kept lives in r14 through the whole of leaf (its location is no list):
    // alive over leaf's code, as the cross tools' nm gives its start and size.
    std::string symbols;
    ASSERT_EQ(run_shell("powerpc-linux-gnu-nm -S '" + (prog.dir / "windows.elf") + "'", &symbols), 0);
    unsigned leaf = 0, leaf_size = 0;
    for (const std::string& l : lines_of(symbols))
        if (l.size() > 20 && l.substr(17) == " T leaf") {
            leaf = unsigned(std::stoul(l.substr(0, 8), nullptr, 16));
            leaf_size = unsigned(std::stoul(l.substr(9, 8), nullptr, 16));
        }
    ASSERT_NE(leaf_size, 0u) << symbols;
    char alive[64];
    std::snprintf(alive, sizeof alive, "alive: P:0x%08X--0x%08X", leaf, leaf + leaf_size - 1);
    // The dotted rules span the window (60 columns, 80 for kept); a
    // register variable's row goes on with the range where it is alive.
    const std::string dots(60, '.');
    const std::string wide_dots(80, '.');
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Var.TYPE table;pts nosuch list[1] *second",
         {"int [10] table", "struct point [3] pts", "   = ?", "struct node list[1] struct(int value, struct node * next)",
          "struct node *second struct(int value, struct node * next)"}},
        {"Var.INFO table",
         {"\\\\windows\\Global\\table", dots, std::string(range) + "     global static", "", dots, "(int [10])"}},
        {"Var.INFO table[3]",
         {"table[3]", dots, std::string(element) + "     global static", "", dots, "(int)"}},
        {"Var.INFO kept",
         {"\\\\windows\\windows\\leaf\\kept", wide_dots,
          "         R14               block-local register " + std::string(alive), "", wide_dots, "(register int)"}},
    };
    for (const auto& [title, rows] : expected) {
        ASSERT_TRUE(shown.count(title)) << title << "\n" << out;
        EXPECT_EQ(first_rows(shown.at(title), rows.size()), rows) << title;
    }
    EXPECT_NE(out.find("##cbf_nomorearg @17"), std::string::npos) << out;
    EXPECT_EQ(out.find("B::Var.INFO five two"), std::string::npos) << out;
}

// Var.PATtern without arguments lists the program's variables (levels
// "*", "*", "*") with their values; a type pattern keeps the variables of
// matching types. Two levels list the program's modules; a double click
// on one descends into it (its name becomes the level, "*" follows), and
// the list shows its variables. "[:BACKTREE]" takes a level away down to
// one, and then does nothing.
TEST(VarWindows, PatternLevelsAndDescend) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 60. 20.\nVar.PATtern\n"
                               "WinPOS 0. 0. 60. 4.\nVar.PATtern \\\\windows\\Global\\* int*\n"
                               "WinPOS 0. 0. 60. 4.\nVar.PATtern \\\\windows\\*\n"
                               "@dump\n"
                               "@dclick 2 3 2\n"
                               "@dump\n"
                               "@item 620A 0002 0001\n@item 620A 0002 0001\n@item 620A 0002 0001\n"
                               "@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "patterns.cmm");
    const auto dumps = dumps_of(out);
    ASSERT_EQ(dumps.size(), 3u) << out;
    const std::string all = "Var.PATtern", typed = "Var.PATtern \\\\windows\\Global\\* int*",
                      modules = "Var.PATtern \\\\windows\\*";
    for (const std::string& title : {all, typed, modules}) ASSERT_TRUE(dumps[0].count(title)) << title << "\n" << out;
    const std::vector<std::string> variables = {
        "five = 5", "ilist = ((value = 100, next = ", "inside = 0x", "list = ((value = 10, next = 0x",
        "lone = (value = 1, next = 0x0)", "pts = ((x = 1, y = 2), (x = 30, y = 40), (x = 500, y = 600))",
        "ring = ((value = 1, next = 0x", "runs = (1, 1, 1, 2, 2, 3, 3, 3)", "same = (7, 7, 7, 7, 7",
        "second = 0x", "stack = (0, 0, 0", "stack_top = 0x", "table = (0, 11, 22, 33, 44, 55, 66, 77, 88, 99)",
        "third = 0x", "two = 2", "wlist = ((value = 1, next = 0), (value = 2, next = 0))", "",
    };
    const shown_window& listed = dumps[0].at(all);
    ASSERT_GE(listed.rows.size(), variables.size()) << out;
    for (size_t i = 0; i < variables.size(); ++i)
        EXPECT_EQ(listed.rows[i].substr(0, variables[i].size()), variables[i]) << i;
    EXPECT_EQ(listed.controls[0], "control 0 6 \"\" [state 0 \"\\\\*\\*\\*\"]");
    EXPECT_EQ(first_rows(dumps[0].at(typed), 3), (std::vector<std::string>{"five = 5", "two = 2", ""}));
    EXPECT_EQ(dumps[0].at(typed).controls[4], "control 4 6 \"\" [state 0 \"int*\"]");
    EXPECT_EQ(first_rows(dumps[0].at(modules), 3), (std::vector<std::string>{"Global", "windows", ""}));
    // The double click on "windows" (the panel is the window's first line):
    // the module keeps its static variables (the global ones merged with
    // their labels belong to "Global").
    const shown_window& descended = dumps[1].at(modules);
    EXPECT_EQ(descended.controls[0], "control 0 6 \"\" [state 0 \"\\\\windows\\windows\\*\"]");
    EXPECT_EQ(first_rows(descended, 2), (std::vector<std::string>{"stack = (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,", ""}));
    const shown_window& back = dumps[2].at(modules);
    // Three levels, two ("\\windows\*"), one ("\\*"), and then still one.
    EXPECT_EQ(back.controls[0], "control 0 6 \"\" [state 0 \"\\\\*\"]");
}

// Clicks in a Var.View window: a right click on a tree mark offers the
// line kinds of that element (Content opens the pointer's target, First 5
// shows five targets); a right click on an element gives the Variable
// menu for its access path, and Add to Watch Window evaluates that path
// again in the watch window (the newest item on top), where it shows the
// program's own values. pts is an array (shown closed on its line), second
// a pointer.
TEST(VarWindows, ClicksSelectElementsByTheirAccessPaths) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 12.\nVar.View %tree pts second\n"
                               "@rclick 0 0 1\n@dump menus\n@menu Content\nPRINT \"@@content\"\n@dump\n"
                               "@rclick 0 0 1\n@menu First 5\n"
                               "@rclick 0 13 0\n@menu Add to Watch Window\n"
                               "@rclick 0 8 3\n@menu Add to Watch Window\n"
                               "PRINT \"@@shown\"\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "clicks.cmm");
    // The line-kind menu of the closed pointer: Derived and String locked.
    const size_t menu = out.find("popup at");
    ASSERT_NE(menu, std::string::npos) << out;
    const std::string popup = out.substr(menu, out.find("accelerators", menu) - menu);
    EXPECT_NE(popup.find("item Content "), std::string::npos) << popup;
    EXPECT_NE(popup.find("item Derived 514 disabled"), std::string::npos) << popup;
    EXPECT_NE(popup.find("item String 515 disabled"), std::string::npos) << popup;
    EXPECT_NE(popup.find("item First 5 516\n"), std::string::npos) << popup;
    // Content: the target's members one a line below the pointer.
    const unsigned list = data_address(prog.dir / "windows.elf", "list");
    ASSERT_NE(list, 0u);
    const auto opened = dumps_of(out.substr(out.find("@@content")));
    ASSERT_FALSE(opened.empty()) << out;
    ASSERT_TRUE(opened.front().count("Var.View %tree pts second")) << out;
    EXPECT_EQ(first_rows(opened.front().at("Var.View %tree pts second"), 4),
              (std::vector<std::string>{"+.pts = ((x = 1, y = 2), (x = 30, y = 40), (x = 500, y = 600))",
                                        "-.second = " + hex(list + 8) + " .. (", "  (.value = 20,",
                                        "  +.next = " + hex(list + 16) + ")"}))
        << out;
    const auto dumps = dumps_of(out.substr(out.find("@@shown")));
    ASSERT_FALSE(dumps.empty()) << out;
    const auto& shown = dumps.back();
    ASSERT_TRUE(shown.count("Var.View %tree pts second")) << out;
    const std::vector<std::string>& view = shown.at("Var.View %tree pts second").rows;
    ASSERT_GE(view.size(), 7u) << out;
    // second = &list[1]: its first five targets list[1], list[2], ring[0..2].
    EXPECT_NE(view[2].find("value = 20"), std::string::npos) << out;
    EXPECT_NE(view[3].find("value = 30"), std::string::npos) << out;
    EXPECT_NE(view[6].find("value = 3"), std::string::npos) << out;
    ASSERT_TRUE(shown.count("Var.Watch")) << out;
    const std::vector<std::string>& watch = shown.at("Var.Watch").rows;
    ASSERT_GE(watch.size(), 2u) << out;
    // The paths of the clicked elements, as the watch window evaluates them.
    EXPECT_NE(watch[0].find("second[1].value = 30"), std::string::npos) << out;
    EXPECT_NE(watch[1].find("pts[0].x = 1"), std::string::npos) << out;
}

// The Frame window: a right click on a variable's leaf mark offers the
// number bases of that line (its other line kinds locked), and the base
// chosen shows on that variable's line only.
TEST(VarWindows, FrameVariablesTakeTheirLineKinds) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 8.\nVar.Frame /Locals\n"
                               "@rclick 0 7 1\n@dump menus\n@menu Hex\n"
                               "PRINT \"@@shown\"\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "frame.cmm");
    const size_t menu = out.find("popup at");
    ASSERT_NE(menu, std::string::npos) << out;
    const std::string popup = out.substr(menu, out.find("accelerators", menu) - menu);
    EXPECT_NE(popup.find("item Content 512 disabled"), std::string::npos) << popup;
    EXPECT_NE(popup.find("item Hex 521\n"), std::string::npos) << popup;
    const auto dumps = dumps_of(out.substr(out.find("@@shown")));
    ASSERT_FALSE(dumps.empty()) << out;
    ASSERT_TRUE(dumps.back().count("Var.Frame /Locals")) << out;
    const std::vector<std::string>& rows = dumps.back().at("Var.Frame /Locals").rows;
    ASSERT_GE(rows.size(), 3u) << out;
    EXPECT_NE(rows[1].find("a = 0x1)"), std::string::npos) << out;  // leaf(1)
    EXPECT_NE(rows[2].find("kept = 3"), std::string::npos) << out;  // a * 3, its base as before
}

// The table window: a right click on a row's tree mark offers that
// element's line kinds; Content opens that row alone, one member a line,
// and nothing of the earlier drawing stays on the lines it now takes.
TEST(VarWindows, TableRowsOpenByTheirTreeMarks) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 10.\nVar.TABle %tree pts\n"
                               "@dump\n@rclick 0 30 1\n@dump menus\n@menu Content\n"
                               "PRINT \"@@shown\"\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "table_click.cmm");
    const auto before = dumps_of(out.substr(0, out.find("popup at")));
    ASSERT_FALSE(before.empty()) << out;
    const std::vector<std::string>& rows = before.front().at("Var.TABle %tree pts").rows;
    ASSERT_GE(rows.size(), 3u) << out;
    ASSERT_EQ(rows[1].find("+.(x = 30, y = 40)"), 30u) << out;  // the mark where the click goes
    const size_t menu = out.find("popup at");
    ASSERT_NE(menu, std::string::npos) << out;
    const std::string popup = out.substr(menu, out.find("accelerators", menu) - menu);
    EXPECT_NE(popup.find("item Content 512\n"), std::string::npos) << popup;
    EXPECT_NE(popup.find("item First 5 516 disabled"), std::string::npos) << popup;
    const auto after = dumps_of(out.substr(out.find("@@shown")));
    ASSERT_FALSE(after.empty()) << out;
    const std::vector<std::string>& opened = after.back().at("Var.TABle %tree pts").rows;
    ASSERT_GE(opened.size(), 5u) << out;
    EXPECT_EQ(opened[0].substr(30), "+.(x = 1, y = 2),") << out;
    EXPECT_EQ(opened[1].substr(30), "-.(") << out;
    EXPECT_EQ(opened[2].substr(30), "  (.x = 30,") << out;
    EXPECT_EQ(opened[3].substr(30), "  (.y = 40),") << out;
    EXPECT_EQ(opened[4].substr(30), "+.(x = 500, y = 600),") << out;
}

// Plain clicks offer the Var menus of what they hit: in the Frame window
// the Variable menu of a local (Add to Watch Window evaluates it in the
// watch window) and the Function menu of a frame's function (List opens
// the code list there); in the table window the Variable menu of a row's
// element by its access path. The table opened after the Frame window
// places its tree marks from the row's start.
TEST(VarWindows, PlainClicksOfferTheVarMenus) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 8.\nVar.Frame /Locals\n"
                               "@rclick 0 8 2\n@dump menus\n@menu Add to Watch Window\n"
                               "@rclick 0 1 0\n@dump menus\n@menu List\n"
                               "WinPOS 0. 0. 80. 10.\nVar.TABle %tree pts\n"
                               "@rclick 3 37 1\n@menu Add to Watch Window\n"
                               "PRINT \"@@shown\"\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "frame_menus.cmm");
    const size_t first = out.find("popup at");
    ASSERT_NE(first, std::string::npos) << out;
    const size_t second = out.find("popup at", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find('\n', first) + 1, 17), "  title Variable ") << out;
    EXPECT_EQ(out.substr(out.find('\n', second) + 1, 17), "  title Function ") << out;
    const auto dumps = dumps_of(out.substr(out.find("@@shown")));
    ASSERT_FALSE(dumps.empty()) << out;
    const auto& shown = dumps.back();
    ASSERT_TRUE(shown.count("Var.Watch")) << out;
    std::string watch;
    for (const std::string& r : shown.at("Var.Watch").rows) watch += r + "\n";
    EXPECT_NE(watch.find("kept = 3"), std::string::npos) << out;
    EXPECT_NE(watch.find("pts[1].x = 30"), std::string::npos) << out;
    bool listed = false;
    for (const auto& [title, w] : shown) listed = listed || title.rfind("Data.List leaf", 0) == 0;
    EXPECT_TRUE(listed) << out;
    ASSERT_TRUE(shown.count("Var.TABle %tree pts")) << out;
    const std::vector<std::string>& rows = shown.at("Var.TABle %tree pts").rows;
    ASSERT_GE(rows.size(), 2u) << out;
    EXPECT_EQ(rows[1].find("+.(x = 30, y = 40)"), 30u) << out;
}

// With /Caller every outer frame is followed by the source line of its
// call, read through the symbol database's source line reader.
TEST(VarWindows, FrameCallerLinesShowTheCallsSourceLine) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) + "WinPOS 0. 0. 80. 8.\nVar.Frame /Caller\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "frame_caller.cmm");
    const auto dumps = dumps_of(out);
    ASSERT_FALSE(dumps.empty()) << out;
    ASSERT_TRUE(dumps.back().count("Var.Frame /Caller")) << out;
    const std::vector<std::string>& rows = dumps.back().at("Var.Frame /Caller").rows;
    int leaf = -1, main = -1, call = -1;
    for (int i = 0; i < int(rows.size()); ++i) {
        if (leaf < 0 && rows[size_t(i)].find("leaf(") != std::string::npos) leaf = i;
        else if (main < 0 && rows[size_t(i)].find("main(") != std::string::npos) main = i;
        if (rows[size_t(i)].find("return leaf(1);") != std::string::npos) call = i;
    }
    ASSERT_GE(leaf, 0) << out;
    ASSERT_GT(main, leaf) << out;
    // The current frame has no source line; main's call follows main.
    EXPECT_EQ(call, main + 1) << out;
}

// A right click beside the fields of a frame line offers the address
// menu of the memory views at the frame's PC; its Display Memory/List
// lists the code there.
TEST(VarWindows, FrameLinesOfferTheAddressMenu) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 8.\nVar.Frame\n"
                               "@rclick 0 60 1\n@dump menus\n@menu Display Memory/List\n"
                               "PRINT \"@@shown\"\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "frame_address.cmm");
    const size_t menu = out.find("popup at");
    ASSERT_NE(menu, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find('\n', menu) + 1, 24), "  title Program Address ") << out;
    const auto dumps = dumps_of(out.substr(out.find("@@shown")));
    ASSERT_FALSE(dumps.empty()) << out;
    bool listed = false;
    // The frame's address in command form (not a symbol, as the Function
    // menu's List gives).
    for (const auto& [title, w] : dumps.back())
        listed = listed || (title.rfind("Data.List ", 0) == 0 && title.find("P:0x") != std::string::npos);
    EXPECT_TRUE(listed) << out;
}

// Clicks in the chain window walk the clicked element as an expression at
// its address (Add to Watch Window shows it evaluated), and its tree mark
// offers the line kinds (Content opens that element alone); a click in
// the pattern window names the element of a variable's line under it.
TEST(VarWindows, ChainAndPatternClicksNameTheirElements) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 80. 6.\nVar.CHAIN %tree list[0] list[0].next\n"
                               "@rclick 0 36 1\n@menu Add to Watch Window\n"
                               "@rclick 0 30 1\n@menu Content\n"
                               "WinPOS 0. 0. 60. 20.\nVar.PATtern\n"
                               "@rclick 2 24 6\n@menu Add to Watch Window\n"
                               "PRINT \"@@shown\"\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "chain_clicks.cmm");
    const unsigned list = data_address(prog.dir / "windows.elf", "list");
    ASSERT_NE(list, 0u);
    const auto dumps = dumps_of(out.substr(out.find("@@shown")));
    ASSERT_FALSE(dumps.empty()) << out;
    const auto& shown = dumps.back();
    ASSERT_TRUE(shown.count("Var.Watch")) << out;
    std::string watch;
    for (const std::string& r : shown.at("Var.Watch").rows) watch += r + "\n";
    EXPECT_NE(watch.find("((*(struct node*)" + hex(list + 8) + ")).value = 20"), std::string::npos) << out;
    EXPECT_NE(watch.find("pts[0].y = 2"), std::string::npos) << out;
    const std::string chain = "Var.CHAIN %tree list[0] list[0].next";
    ASSERT_TRUE(shown.count(chain)) << out;
    const std::string pad = "                      ";
    EXPECT_EQ(first_rows(shown.at(chain), 5),
              (std::vector<std::string>{pad + "0x0 (0).+.(value = 10, next = " + hex(list + 8) + "),",
                                        pad + "0x1 (1).-.(", pad + "       .  (.value = 20,",
                                        pad + "       .  +.next = " + hex(list + 16) + "),",
                                        pad + "0x2 (2).+.(value = 30, next = 0x0),"}))
        << out;
}

// The symbol tree: modules with expand markers; a click on the marker of
// windows expands it into its variables with their values (its external
// variables are under Global). Content on stack's tree mark opens it over
// one line per element, and the tree moves the entries below. A double
// click on the module adds its functions in front of the variables, and
// stack, now lower, keeps its opened lines. A double click on
// a function lists its code; a click on the marker collapses the module.
TEST(VarWindows, TreeExpandsModulesAndKeepsOpenedValues) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 70. 14.\nVar.TREE %tree\n@dump\n"
                               "@click 0 2 0\n@rclick 0 4 1\n@menu Content\n@dump\n"
                               "@dclick 0 4 0\n@dump\n"
                               "@dclick 0 8 1\n@click 0 2 0\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "tree.cmm");
    const auto dumps = dumps_of(out);
    const std::string title = "Var.TREE %tree";
    ASSERT_EQ(dumps.size(), 4u) << out;
    for (const auto& shown : dumps) ASSERT_TRUE(shown.count(title)) << out;
    const std::vector<std::string> modules = {"  +'windows", "  +'Global", ""};
    EXPECT_EQ(first_rows(dumps[0].at(title), 3), modules) << out;
    const std::vector<std::string> opened = {
        "  -,windows", "    -.stack = (", "      (.0,", "      (.0,", "      (.0,",
    };
    EXPECT_EQ(first_rows(dumps[1].at(title), opened.size()), opened) << out;
    // The functions come in behind the module; everything below moves two
    // lines, stack's opened lines with it.
    std::vector<std::string> with_functions = opened;
    with_functions.insert(with_functions.begin() + 1, {"      leaf", "      main"});
    EXPECT_EQ(first_rows(dumps[2].at(title), with_functions.size()), with_functions) << out;
    EXPECT_EQ(first_rows(dumps[3].at(title), 3), modules) << out;
    EXPECT_TRUE(dumps[3].count("Data.List leaf - windows.c")) << out;
}

// A click on a variable in the pattern, table and symbol-tree windows
// makes its address the memory views' tracking address, as in the view
// windows (the click's selection event).
TEST(VarWindows, PatternTableAndTreeClicksTrackTheirSelection) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 60. 6.\nVar.PATtern \\\\windows\\Global\\* int*\n"
                               "@click 0 2 2\nPRINT \"@@pattern \" ADDRESS.OFFSET(TRACK.ADDRESS())\n"
                               "WinPOS 0. 0. 60. 6.\nVar.TABle table\n"
                               "@click 1 34 2\nPRINT \"@@table \" ADDRESS.OFFSET(TRACK.ADDRESS())\n"
                               "WinPOS 0. 0. 60. 12.\nVar.TREE\n"
                               "@click 2 2 1\n@click 2 8 2\nPRINT \"@@tree \" ADDRESS.OFFSET(TRACK.ADDRESS())\n@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "tracking.cmm");
    const std::string elf = prog.dir / "windows.elf";
    const unsigned two = data_address(elf, "two"), table = data_address(elf, "table"), same = data_address(elf, "same");
    ASSERT_TRUE(two && table && same) << out;
    // The pattern window's second symbol (its panel is the first line),
    // the table's third row, the tree's first variable of Global.
    EXPECT_NE(out.find("@@pattern " + hex(two) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("@@table " + hex(table + 8) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("@@tree " + hex(same) + "\n"), std::string::npos) << out;
    const auto dumps = dumps_of(out);
    ASSERT_FALSE(dumps.empty()) << out;
    ASSERT_TRUE(dumps.back().count("Var.TREE")) << out;
    // Variables in the tree format: their open marks where a leaf's blank
    // marker cells stand, the names under the module's name.
    EXPECT_EQ(dumps.back().at("Var.TREE").rows[2].substr(0, 13), "    +.same = ") << out;
}

}  // namespace
}  // namespace ksx::test
