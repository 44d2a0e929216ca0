// The breakpoint dialogs: the command line the Break.Set dialog builds from
// its form (a table of forms), the presets of an opening, and, on the
// simulator back-end (SYStem.CPU 7400), the dialog window driven through its
// panel: Ok replaces the edited breakpoint, Set adds one, a failing line
// keeps the old one, Delete removes it; the Break.SELect dialog's buttons.
#include <memory>
#include <string>
#include <vector>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "debug/break_commands.h"
#include "debug/break_dialog.h"
#include "debug/break_list.h"
#include "debug/address_classes.h"
#include "screen/window_ops.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug_fixture.h"
#include "sim_device_fixture.h"
#include "hostcmd/os_device.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "screen/window_buttons.h"
#include "debug/address_menu.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

// Rows start from the plain notation: both HLL switches and resume are 0, so a row that expects
// /VCOND, a bracketed data expression or /RESUME has to set the switch itself.
break_dialog_state form(const std::string& address, uint32_t type) {
    break_dialog_state s;
    s.address = address;
    s.type = type;
    s.data_hll = 0;
    s.condition_hll = 0;
    s.resume = 0;
    return s;
}

TEST(break_dialog, command_from_the_form) {
    // The state, button and caps are the three arguments of break_dialog_command; want is the
    // complete command line, so the order of the options and the blanks between them count too.
    struct row {
        const char* name;
        break_dialog_state s;
        int button;
        uint32_t caps;
        const char* want;
    };
    std::vector<row> rows;
    rows.push_back({"plain", form("0x1000", bpt_program), bdb_ok, 0, "Break.Set 0x1000 /P"});
    // A type word of 0 gives no type option at all, which leaves the choice of the type to the
    // command.
    rows.push_back({"default type", form("0x1000", 0), bdb_ok, 0, "Break.Set 0x1000"});
    {
        // Temporary changes the command word, Break for Break.Set, and adds no option.
        row r{"temporary", form("0x1000", bpt_program), bdb_ok, 0, "Break 0x1000 /P"};
        r.s.temporary = 1;
        rows.push_back(r);
    }
    {
        // HLL moves the whole line to the Var form: the address goes in brackets with a semicolon,
        // each type gets its own option, and width 4 turns the value 5 into /DATA.Long 5;.
        row r{"hll", form("main", bpt_read | bpt_write), bdb_ok, 0, "Var.Break.Set (main); /R /W /DATA.Long 5;"};
        r.s.hll = 1;
        r.s.data_value = "5";
        r.s.width = 4;
        rows.push_back(r);
    }
    {
        // Width 6 selects TWord, and the two values stay behind one option exactly as typed. The
        // Set button builds the same kind of line as Ok.
        row r{"data width", form("D:0x2000", bpt_read), bdb_set, 0, "Break.Set D:0x2000 /R /DATA.TWord 0x12 0x34"};
        r.s.data_value = "0x12 0x34";
        r.s.width = 6;
        rows.push_back(r);
    }
    // form() takes no data address, so it is filled in on the row just pushed. The watched range
    // then follows /MemoryRead.
    rows.push_back({"memory watch", form("0x1000", bpt_memory_read), bdb_ok, 0,
                    "Break.Set 0x1000 /MemoryRead D:0x100--0x1FF"});
    rows.back().s.data_address = "D:0x100--0x1FF";
    {
        // The two register types fold into one /VarReadWrite, and data_hll gives the watched name
        // its brackets and semicolon although the breakpoint address itself is plain.
        row r{"var watch", form("0x1000", bpt_register_read | bpt_register_write), bdb_ok, 0,
              "Break.Set 0x1000 /VarReadWrite (counter);"};
        r.s.data_address = "counter";
        r.s.data_hll = 1;
        rows.push_back(r);
    }
    {
        // One row sets all the flags together to pin their order: type, action, realisation, then
        // the disable, exclude and nomark options.
        row r{"action and flags", form("0x1000", bpt_program), bdb_ok, 0,
              "Break.Set 0x1000 /P /Spot /HARD /DISable /DISableHIT /EXclude /NOMARK"};
        r.s.action = bda_spot;
        r.s.realisation = bdr_hard;
        r.s.disable = r.s.disable_hit = r.s.exclude = r.s.nomark = 1;
        rows.push_back(r);
    }
    {
        // The entries from bda_alpha on are the markers in order, so bda_alpha + 2 is Charly,
        // written /C. With caps 0 the marker displaces the /P that the type word asks for.
        row r{"marker alone", form("0x1000", bpt_program), bdb_ok, 0, "Break.Set 0x1000 /C"};
        r.s.action = bda_alpha + 2;
        rows.push_back(r);
        r.name = "marker beside types";
        // push_back copied the row, so changing r now leaves the earlier case as it was. With this
        // capability the type and the marker stand side by side.
        r.caps = bp_cap_markers_combined;
        r.want = "Break.Set 0x1000 /P /C";
        rows.push_back(r);
    }
    {
        // A decimal count ends in a dot (3.), each line of the command text becomes its own /CMD,
        // and quotes inside a line are doubled. The newline at the end of the text gives no third,
        // empty /CMD.
        row r{"advanced", form("0x1000", bpt_program), bdb_ok, 0,
              "Break.Set 0x1000 /P /COUNT 3. /TASK 0x20 /COND R(R3)==1 /CMD \"PRINT \"\"a\"\"\" /CMD \"PRINT 2\" "
              "/RESUME"};
        r.s.advanced = 1;
        r.s.count = 3;
        r.s.task = "0x20";
        r.s.condition = "R(R3)==1";
        r.s.command = "PRINT \"a\"\nPRINT 2\n";
        r.s.resume = 1;
        rows.push_back(r);
        r.name = "advanced hidden";
        // The values stay in the state but give no options while the advanced section is hidden,
        // so only the address and the type remain.
        r.s.advanced = 0;
        r.want = "Break.Set 0x1000 /P";
        rows.push_back(r);
        // Count 16 in base 16 prints as 0x10 without a dot. resume is still 1 from the first case,
        // yet no /RESUME is expected, because the command text it goes with is now empty.
        r.name = "hex count, var condition, action";
        r.s.advanced = 1;
        r.s.count = 16;
        r.s.count_base = 16;
        r.s.task.clear();
        r.s.condition_hll = 1;
        r.s.command.clear();
        r.want = "Break.Set 0x1000 /P /COUNT 0x10 /VCOND (R(R3)==1)";
        rows.push_back(r);
        // With an action other than stop the condition is dropped from the line, while the count
        // stays.
        r.name = "condition only with stop";
        r.s.action = bda_spot;
        r.want = "Break.Set 0x1000 /P /Spot /COUNT 0x10";
        rows.push_back(r);
    }
    {
        // Delete uses the address and the types alone: the disable flag and the data value set
        // below must leave no trace in the line.
        row r{"delete", form("0x1000--0x10ff", bpt_read), bdb_delete, 0, "Break.Delete 0x1000--0x10ff /R"};
        r.s.disable = 1;
        r.s.data_value = "1";
        rows.push_back(r);
        r.name = "delete of the edited one";
        // For a breakpoint under edit, Delete gives an empty line. The dialog removes that record
        // without a command, as ok_replaces_set_adds_delete_removes shows.
        r.s.editing = true;
        r.want = "";
        rows.push_back(r);
    }
    for (const row& r : rows) EXPECT_EQ(break_dialog_command(r.s, r.button, r.caps), r.want) << r.name;
}

TEST(break_dialog, lists_and_histories) {
    const std::string none = break_dialog_action_list(0);
    // The \x02 in front of an entry marks it unavailable. Comparing the position with 0 checks the
    // beginning of the list and leaves its later entries open.
    EXPECT_EQ(none.find("stop,Spot,Alpha,Beta,Charly,Delta,Echo,\x02WATCH,\x02TraceEnable"), 0u) << none;
    const std::string watch = break_dialog_action_list(bpo_watch);
    // The feature bit takes the mark off WATCH alone; TraceEnable keeps its own.
    EXPECT_NE(watch.find(",WATCH,\x02TraceEnable"), std::string::npos);
    // An entry is recognised with the mark still on it, so a text picked from the list can be
    // passed on unchanged. Unknown texts give -1.
    EXPECT_EQ(break_dialog_action_of("\x02WATCH"), bda_watch);
    EXPECT_EQ(break_dialog_action_of("Echo"), bda_alpha + 4);
    EXPECT_EQ(break_dialog_action_of("nothing"), -1);
    // The blank entry stands for no width. The number is the size in bytes, so TByte is 3 and
    // TWord 6.
    const std::pair<const char*, int> widths[] = {{" ", 0}, {"Byte", 1}, {"TByte", 3}, {"TWord", 6}, {"Quad", 8}};
    for (const auto& [entry, width] : widths) EXPECT_EQ(break_dialog_width_of(entry), width) << entry;
    break_dialog_state s;
    // A single address uses history 1; a range uses history 2, whichever of --, ++ or .. it is
    // written with.
    const std::pair<const char*, int> histories[] = {{"0x100", 1}, {"0x100--0x1ff", 2}, {"0x100++0xff", 2},
                                                     {"1..4", 2}};
    for (const auto& [text, list] : histories) {
        s.address = text;
        EXPECT_EQ(break_dialog_history(s), list) << text;
    }
    // The address still holds 1..4, which gave 2 a moment ago: HLL mode decides before the text is
    // looked at.
    s.hll = 1;
    EXPECT_EQ(break_dialog_history(s), 0);
}

struct dialog_cmds : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    // The device's state pointer from before the set-up; TearDown puts it back in the device
    // record.
    void* saved_state = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        dev = sim_debugger_device_up(d, *target, saved_state, true);
        debugger_device_start();
        // The CPU is chosen before the system goes up. An empty result means the command left no
        // message.
        ASSERT_EQ(run("SYStem.CPU MPC7400"), "");
        ASSERT_EQ(run("SYStem.Up"), "");
    }
    void TearDown() override {
        // The device gets its own state back first, then the simulator's services go, and the base
        // fixture is taken down last.
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    // Returns the key of the message the line left, or an empty string. The key is cleared first
    // so that an earlier command's message cannot be taken for this one's.
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    window_record* dialog() const {
        // The window is known by its panel list being the element storage of the dialog state. The
        // null test comes first so that a window without a panel cannot match a null data().
        for (window_record* w : windows().list)
            if (w->view.panel_list && w->view.panel_list == d.breaks.dialog.elements.data()) return w;
        return nullptr;
    }
    // The inverse of panel_element_at, needed because panel_on_text takes the number of an element
    // and not its pointer. It looks at numbers 0 to 127 and gives -1 when none fits.
    static int number_of(window_record* w, const panel_element* e) {
        for (int n = 0; n < 128; ++n)
            if (panel_element_at(w, n) == e) return n;
        return -1;
    }
    // The shown element with that label (buttons, radios, check boxes).
    static const panel_element* labelled(window_record* w, const char* label) {
        // Labels are compared whole, with their blanks and markup, so the advanced button has to
        // be asked for as "[:advdown]advanced".
        for (int n = 0; n < 128; ++n)
            if (const panel_element* e = panel_element_at(w, n); e && e->label && std::string(e->label) == label)
                return e;
        return nullptr;
    }
    // The shown edit element of a text of the form.
    static const panel_element* field(window_record* w, int which) {
        // An edit field has kind 10 and a packed value: 4095 in the low 16 bits and the number of
        // the text (bdf_...) above them. A field in a hidden section gives nullptr.
        for (int n = 0; n < 128; ++n)
            if (const panel_element* e = panel_element_at(w, n);
                e && e->kind == 10 && (e->value & 0xFFFF) == 4095 && (e->value >> 16) == which)
                return e;
        return nullptr;
    }
    // Hands the text to the panel as input to that field. The assertion ends this helper and not
    // the calling test, which goes on with the failure recorded.
    void type_into(window_record* w, int which, const std::string& text) {
        const panel_element* e = field(w, which);
        ASSERT_NE(e, nullptr) << which;
        panel_on_text(w, number_of(w, e), text);
    }
    // Looks the element up afresh at each press, because a press such as the advanced button
    // changes which elements are shown.
    void press(window_record* w, const char* label) {
        const panel_element* e = labelled(w, label);
        ASSERT_NE(e, nullptr) << label;
        panel_activate(w, e);
    }
    // Sorts before counting, which also brings sorted[] up to date. first() and direct uses of
    // sorted[] depend on this call after a change.
    size_t breakpoints() {
        bp_sort_main(d, false);
        return bp_count(d.bp.main);
    }
    // The breakpoint with the lowest address. The list must hold at least one record, which the
    // callers assert through breakpoints() beforehand.
    const breakpoint_record& first() { return *d.bp.main.sorted[0]; }
};

TEST_F(dialog_cmds, break_set_alone_opens_the_dialog_with_presets) {
    ASSERT_EQ(run("Break.Set"), "");
    window_record* w = dialog();
    ASSERT_NE(w, nullptr);
    const break_dialog_state& s = d.breaks.dialog;
    EXPECT_EQ(s.type, uint32_t(bpt_program));
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.advanced, 0);
    EXPECT_FALSE(s.editing);
    // No WATCH on this CPU: the entry is there, marked unavailable.
    EXPECT_EQ(d.cpu.bp_feature_word & bpo_watch, 0u);
    EXPECT_NE(s.action_list.find("\x02WATCH"), std::string::npos);
    // The advanced section adds its elements; without an address nothing
    // runs.
    EXPECT_EQ(field(w, bdf_condition), nullptr);
    // Toggles the section: the condition field checked just above did not exist, and now the
    // elements of the section can be found.
    press(w, "[:advdown]advanced");
    EXPECT_EQ(s.advanced, 1);
    EXPECT_NE(labelled(w, "CMD"), nullptr);
    press(w, "Ok");
    EXPECT_EQ(dialog(), w);
    EXPECT_EQ(breakpoints(), 0u);
    // A data address in HLL mode presets ReadWrite.
    ASSERT_EQ(run("Mode.Hll"), "");
    // /DIALOG opens the form filled from the line in place of setting the breakpoint.
    ASSERT_EQ(run("Break.Set D:0x2000 /DIALOG"), "");
    EXPECT_EQ(d.breaks.dialog.type, uint32_t(bpt_read | bpt_write));
    EXPECT_EQ(d.breaks.dialog.hll, 1);
    EXPECT_EQ(d.breaks.dialog.address, "D:0x2000");
    press(dialog(), "Cancel");
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(dialog_cmds, ok_replaces_set_adds_delete_removes) {
    ASSERT_EQ(run("Break.Set D:0x2000 /Read /COND R(R3)==1"), "");
    ASSERT_EQ(breakpoints(), 1u);
    // Opening on it: the Read breakpoint with its condition, advanced shown.
    ASSERT_EQ(run("Break.Set D:0x2000 /DIALOG"), "");
    window_record* w = dialog();
    ASSERT_NE(w, nullptr);
    // A reference into the debugger's state, so it shows each edit and each later opening without
    // being fetched again.
    const break_dialog_state& s = d.breaks.dialog;
    EXPECT_TRUE(s.editing);
    EXPECT_EQ(s.type, uint32_t(bpt_read));
    EXPECT_EQ(s.advanced, 1);
    EXPECT_EQ(s.condition, "R(R3)==1");
    EXPECT_EQ(s.condition_hll, 0);
    ASSERT_NE(labelled(w, "CMD"), nullptr);
    // Ok with a new condition replaces the breakpoint and closes.
    type_into(w, bdf_condition, "R(R4)==2");
    // Typed text reaches the form at once, before any button is pressed.
    EXPECT_EQ(s.condition, "R(R4)==2");
    press(w, "Ok");
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(breakpoints(), 1u);
    // The record holds an index into the shared table of condition texts. One breakpoint with the
    // new text shows that Ok replaced the old record and did not add to it.
    EXPECT_STREQ(d.bp.conditions[size_t(first().condition)].text, "R(R4)==2");
    // A line that fails: the old breakpoint stays and so does the dialog.
    ASSERT_EQ(run("Break.Set D:0x2000 /DIALOG"), "");
    w = dialog();
    // The stray bracket makes the command built from the form fail.
    type_into(w, bdf_address, "D:0x2000)");
    press(w, "Ok");
    EXPECT_EQ(dialog(), w);
    ASSERT_EQ(breakpoints(), 1u);
    EXPECT_EQ(first().start.offset, 0x2000u);
    // The condition bit shows that the record still there is the earlier one with its condition.
    EXPECT_NE(first().options & bpo_condition, 0u);
    // Set adds a second breakpoint and keeps the dialog.
    type_into(w, bdf_address, "D:0x2010");
    // The form was opened on the breakpoint at 0x2000, yet Set leaves that one alone: the count
    // goes from 1 to 2.
    press(w, "Set");
    EXPECT_EQ(dialog(), w);
    EXPECT_EQ(breakpoints(), 2u);
    // Delete on an edited breakpoint removes it.
    ASSERT_EQ(run("Break.Set D:0x2010 /DIALOG"), "");
    w = dialog();
    ASSERT_TRUE(d.breaks.dialog.editing);
    press(w, "Delete");
    ASSERT_EQ(breakpoints(), 1u);
    EXPECT_EQ(first().start.offset, 0x2000u);
}

TEST_F(dialog_cmds, temporary_and_two_command_lines) {
    ASSERT_EQ(run("Break.Set"), "");
    window_record* w = dialog();
    ASSERT_NE(w, nullptr);
    type_into(w, bdf_address, "0x1000");
    // The command field belongs to the advanced section, so the section must be open before
    // type_into can find the field.
    press(w, "[:advdown]advanced");
    type_into(w, bdf_command, "PRINT \"hit\"\nPRINT 2");
    press(w, "Set");
    ASSERT_EQ(breakpoints(), 1u);
    // This refers to a record in the list, so it is used up before the Ok below changes the list
    // again.
    const breakpoint_record& r = first();
    ASSERT_NE(r.options & bpo_cmd, 0u);
    // The form's text went through two /CMD options with doubled quotes and comes back joined by a
    // newline with single quotes.
    EXPECT_STREQ(d.bp.commands[size_t(r.command)].text, "PRINT \"hit\"\nPRINT 2");
    // The test does not touch the resume switch, so the 1 comes from the presets of the form.
    EXPECT_EQ(d.bp.commands[size_t(r.command)].resume, 1);
    press(w, "Temporary");
    type_into(w, bdf_address, "0x1100");
    press(w, "Ok");
    ASSERT_EQ(breakpoints(), 2u);
    // Set kept the window, so the second address could go through the same form. Sorted by
    // address, 0x1100 is record 1 behind 0x1000.
    EXPECT_NE(d.bp.main.sorted[1]->options & bpo_temporary, 0u);
}

TEST_F(dialog_cmds, select_dialog_buttons_run_their_commands) {
    ASSERT_EQ(run("Break.SELect"), "");
    window_record* w = nullptr;
    // Takes a window with a panel that is not the Break.Set dialog. That dialog is closed here, so
    // dialog() is nullptr and excludes nothing.
    for (window_record* v : windows().list)
        if (v->view.panel_list && v != dialog()) w = v;
    ASSERT_NE(w, nullptr);
    // 8 groups of 4: the Read group's HARD button is the 7th control
    // (frames count too: group 1 starts at 5).
    const panel_element* hard = panel_element_at(w, 5 + 1 + 2);
    ASSERT_NE(hard, nullptr);
    EXPECT_STREQ(hard->label, "  HARD   ");
    // A group is one frame and four buttons: group 0 takes 0 to 4, group 1 has its frame at 5 and
    // its buttons at 6 to 9. Offset 0 is the automatic choice and offset 2 is HARD.
    const panel_element* read_auto = panel_element_at(w, 5 + 1 + 0);
    // Called with panel_cb_state, the callback reports whether the button is the chosen one: 1 for
    // yes, 0 for no.
    EXPECT_EQ(read_auto->callback(read_auto, nullptr, 0, panel_cb_state), 1);
    panel_activate(w, hard);
    // The stored preference is the position of the button in its group, 2 for HARD and 0 for
    // automatic.
    EXPECT_EQ(bp_select_preference(d, bpt_read), 2);
    EXPECT_EQ(hard->callback(hard, nullptr, 0, panel_cb_state), 1);
    EXPECT_EQ(read_auto->callback(read_auto, nullptr, 0, panel_cb_state), 0);
    panel_activate(w, read_auto);
    EXPECT_EQ(bp_select_preference(d, bpt_read), 0);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

struct list_window_cmds : dialog_cmds {
    window_record* list_window() const {
        // The list window is known by its event function, which is also what makes the cast of its
        // private data in the test below valid.
        for (window_record* w : windows().list)
            if (w->on_window_event == break_list_event) return w;
        return nullptr;
    }
    // Event 2 on a line of the window (0 the first breakpoint).
    void choose_line(window_record* w, int line) {
        // Event 2 carries no line of its own: it works from the mouse state, so window, position
        // and line are set up first. The heading lines are added because mouse lines count from
        // the top of the window.
        mouse().window = w;
        mouse().inside = true;
        mouse().line = w->view.fixed_lines_shown + line;
        ASSERT_EQ(break_list_event(w, 2), 1);
    }
    // The local menu's record of an entry, in the state it has for the
    // window now.
    const command_record& entry(int which) const {
        // The records end with one for which at_end() holds. Kind and value are both compared, as
        // records of another kind may carry the same value.
        for (const command_record* r = break_list_local_menu.first.records; !r->at_end(); ++r)
            if (r->kind() == ck_menu && r->value == uint32_t(which)) return *r;
        ADD_FAILURE() << "no entry " << which;
        // A reference has to be returned in any case, so after the recorded failure the first
        // record stands in.
        return *break_list_local_menu.first.records;
    }
    uint32_t entry_state(window_record* w, int which) const {
        return break_list_local_menu.first.state(w, entry(which));
    }
    // Chooses the entry as the menus do: with the window current.
    void choose(window_record* w, int which) {
        // The handlers take their window from the current one, not from an argument.
        windows().current = w;
        const command_record& r = entry(which);
        r.handler(cmd_call{r, interp(), device_current()});
    }
};

TEST_F(list_window_cmds, menu_buttons_and_events_act_on_the_current_breakpoint) {
    ASSERT_EQ(run("Break.Set 0x1000"), "");
    ASSERT_EQ(run("Break.Set 0x1100"), "");
    ASSERT_EQ(run("Break.List"), "");
    window_record* w = list_window();
    ASSERT_NE(w, nullptr);
    auto& v = *static_cast<break_list_view*>(w->priv);
    // Without a current breakpoint the entries are greyed and the menu has
    // no address.
    window_address at;
    EXPECT_EQ(entry_state(w, blm_delete), uint32_t(lm_greyed));
    EXPECT_FALSE(break_list_window_address(w, &at));
    choose_line(w, 0);
    ASSERT_TRUE(v.selected);
    EXPECT_EQ(v.selected_offset, 0x1000u);
    ASSERT_TRUE(break_list_window_address(w, &at));
    EXPECT_EQ(at.start.offset, 0x1000u);
    // The menu opens with Enable checked; its entry disables, then enables.
    ASSERT_EQ(break_list_event(w, 1), 1);
    EXPECT_TRUE(v.enable_checked);
    EXPECT_EQ(entry_state(w, blm_enable), uint32_t(lm_checked));
    EXPECT_EQ(entry_state(w, blm_delete), 0u);
    // Chosen while checked, the entry disables the breakpoint; chosen again below while unchecked,
    // it enables it.
    choose(w, blm_enable);
    ASSERT_EQ(breakpoints(), 2u);
    EXPECT_TRUE(bp_disabled(first()));
    // The check mark is looked at after another opening of the menu, as the state of the view
    // follows that event.
    ASSERT_EQ(break_list_event(w, 1), 1);
    EXPECT_FALSE(v.enable_checked);
    EXPECT_EQ(entry_state(w, blm_enable), 0u);
    choose(w, blm_enable);
    EXPECT_FALSE(bp_disabled(first()));
    // Event 20 (and Change...) opens the dialog on it.
    ASSERT_EQ(break_list_event(w, 20), 1);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(d.breaks.dialog.editing);
    EXPECT_EQ(d.breaks.dialog.edited_offset, 0x1000u);
    // Delete removes it; the Delete All button ("b.d") the rest.
    choose(w, blm_delete);
    ASSERT_EQ(breakpoints(), 1u);
    EXPECT_EQ(first().start.offset, 0x1100u);
    ASSERT_EQ(w->buttons, break_list_bar);
    // The text of a button is the command line it runs, so it can be given to run() as it stands.
    const command_record* delete_all = window_button_at(w, 0);
    ASSERT_NE(delete_all, nullptr);
    ASSERT_EQ(run(delete_all->text()), "");
    EXPECT_EQ(breakpoints(), 0u);
    // Dropped texts set breakpoints: a plain address, an address dragged
    // from a data window (":A", tracking address not in the program class).
    windows().event_text = "0x1200\nBreak.RESet";
    ASSERT_EQ(break_list_event(w, 106), 1);
    ASSERT_EQ(breakpoints(), 1u);
    EXPECT_EQ(first().start.offset, 0x1200u);
    EXPECT_EQ(first().types, uint32_t(bpt_program));
    address_value a{};
    a.offset = 0x3000;
    // A tracking address in the data class makes the dropped text a ReadWrite breakpoint; with
    // class_p further down, the same offset gives a line without a type option.
    a.mode = class_d;
    d.addresses.track_program = a;
    EXPECT_EQ(break_list_dropped_command(d, ":A:"), "b.s D:0x3000 /rw");
    windows().event_text = ":A:";
    ASSERT_EQ(break_list_event(w, 106), 1);
    ASSERT_EQ(breakpoints(), 2u);
    EXPECT_EQ(d.bp.main.sorted[1]->types, uint32_t(bpt_read | bpt_write));
    a.mode = class_p;
    d.addresses.track_program = a;
    EXPECT_EQ(break_list_dropped_command(d, "::A"), "b.s P:0x3000");
    // The buttons' commands.
    EXPECT_STREQ(window_button_at(w, 4)->text(), "Break.SELect");
    EXPECT_STREQ(window_button_at(w, 5)->text(), "STOre * Break");
    // Asking for a button past the last one gives nullptr, so the bar has no button 8.
    EXPECT_EQ(window_button_at(w, 8), nullptr);
}

}  // namespace
}  // namespace ksx::test
