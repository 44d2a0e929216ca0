// The "Change Variable Format" dialog over a screen side: its check boxes
// edit a working copy, Apply and Ok write it into the edited record (the
// SETUP.VAR default, or a window item's record with its line state), Cancel
// leaves the record alone, one dialog exists at a time; and a window's
// marked text taken as the selection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/screen_fixture.h"
#include "hll/hll_context.h"
#include "hll/var_commands.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "screen/panel.h"
#include "screen/window_marks.h"

namespace ksx::test {
namespace {

struct format_dialog : screen_test {
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    void SetUp() override {
        screen_test::SetUp();
        var_format_defaults_init(*h);
    }
    static const panel_element* element(const char* label) {
        for (const panel_element* e = var_format_dialog_elements(); e->mode_mask; ++e)
            if (e->label && std::strcmp(e->label, label) == 0) return e;
        ADD_FAILURE() << "no element " << label;
        return nullptr;
    }
    static int state(window_record* w, const char* label) {
        windows().current = w;
        const panel_element* e = element(label);
        return e->callback(e, nullptr, 0, panel_cb_state);
    }
    static void press(window_record* w, const char* label) {
        const panel_element* e = element(label);
        panel_activate(w, e);
    }
    // A list box: its text, and a choice typed into it.
    static std::string list_text(window_record* w, const char* list) {
        windows().current = w;
        const panel_element* e = element(list);
        char text[16] = {};
        e->callback(e, text, 8, panel_cb_text);
        return text;
    }
    static void choose(window_record* w, const char* list, const char* choice) {
        windows().current = w;
        const panel_element* e = element(list);
        char text[16];
        std::snprintf(text, sizeof text, "%s", choice);
        e->callback(e, text, 8, panel_cb_activate);
    }
    static int dialogs() {
        int n = 0;
        for (const window_record* v : windows().list) n += v->key == var_format_dialog_key;
        return n;
    }
    static bool is_open(const window_record* w) {
        for (const window_record* v : windows().list)
            if (v == w) return true;
        return false;
    }
};

constexpr const char* open_list = "OFF,1,2,3,4,5,";
constexpr const char* recursive_list = "OFF,1,2,3,4,5";

TEST_F(format_dialog, EditsTheDefaultAndAppliesIt) {
    var_display_format& d = h->formats.default_format;
    ASSERT_EQ(d.hex, 0);
    window_record* w = var_format_dialog(*h, &d, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->key, var_format_dialog_key);
    EXPECT_EQ(w->owner, nullptr);
    EXPECT_EQ(state(w, "   Hex   "), 0);
    press(w, "   Hex   ");
    press(w, "SpotLight");
    EXPECT_EQ(state(w, "   Hex   "), 1);
    EXPECT_EQ(d.hex, 0) << "only the working copy changes before Apply";
    choose(w, recursive_list, "3");
    EXPECT_EQ(list_text(w, recursive_list), "3");
    choose(w, open_list, "2");
    EXPECT_EQ(list_text(w, open_list), "2");
    press(w, "  Apply  ");
    EXPECT_TRUE(is_open(w));
    EXPECT_EQ(d.hex, 1);
    EXPECT_EQ(d.recursive, 3);
    EXPECT_EQ(d.open, 2);
    // Normalised (spotlight implies tree and compact) and applied as the
    // default: the other windows' spotlight follows.
    EXPECT_EQ(d.spotlight, 1);
    EXPECT_EQ(d.tree, 1);
    EXPECT_EQ(h->formats.default_spotlight, 1);
    // Ok applies and closes.
    press(w, "   Hex   ");
    press(w, "   Ok    ");
    EXPECT_EQ(dialogs(), 0);
    EXPECT_EQ(d.hex, 0);
    // Cancel closes without writing.
    w = var_format_dialog(*h, &d, nullptr);
    press(w, "  Ascii  ");
    press(w, " Cancel  ");
    EXPECT_EQ(dialogs(), 0);
    EXPECT_EQ(d.ascii, 0);
}

TEST_F(format_dialog, AnItemsRecordKeepsItsLineStateUnlessTheDepthChanged) {
    window_record* owner = open_text({"a = 1"});
    ASSERT_NE(owner, nullptr);
    var_display_format item = var_format_standard;
    item.fixed = 3;
    item.line_capacity = 8;
    item.line_marks = static_cast<uint8_t*>(std::calloc(8, 1));
    window_record* w = var_format_dialog(*h, &item, owner);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->owner, owner);
    EXPECT_EQ(w->title_override, "Change Variable Format");
    // The record has line state of its own: the Open box shows nothing
    // until the depth is chosen here.
    EXPECT_EQ(list_text(w, open_list), "");
    press(w, "  Type   ");
    owner->update_flags = 0;
    press(w, "  Apply  ");
    EXPECT_EQ(item.type, 1);
    EXPECT_NE(item.line_marks, nullptr) << "the depth did not change";
    EXPECT_EQ(item.fixed, 4) << "a fixed field above 1 becomes 4";
    EXPECT_EQ(owner->update_flags & (wu_full_redraw | wu_kind_request), wu_full_redraw | wu_kind_request);
    EXPECT_EQ(h->formats.default_format.type, 0) << "not the default";
    choose(w, open_list, "OFF");
    EXPECT_EQ(list_text(w, open_list), "OFF");
    choose(w, open_list, "9");
    EXPECT_EQ(list_text(w, open_list), "") << "other input clears the depth change";
    choose(w, open_list, "4");
    press(w, "  Apply  ");
    EXPECT_EQ(item.open, 4);
    EXPECT_EQ(item.line_marks, nullptr) << "a changed depth frees the line state";
    // A second dialog closes the first. The first's record may be reused
    // for the second, so its going is seen by its close handler, not by
    // looking for its address.
    static int first_closed;
    first_closed = 0;
    w->on_close = [](window_record*) { ++first_closed; };
    window_record* second = var_format_dialog(*h, &item, owner);
    EXPECT_EQ(first_closed, 1);
    EXPECT_EQ(dialogs(), 1);
    EXPECT_TRUE(is_open(second));
    EXPECT_EQ(owner->child, second);
    // The dialog goes with its owner.
    win_close(owner);
    EXPECT_EQ(dialogs(), 0);
}

TEST_F(format_dialog, MarkedTextBecomesTheSelection) {
    window_record* w = open_text({"x = a.b[2] + 1"}, 0);
    ASSERT_NE(w, nullptr);
    w->cursor_line = 0;
    w->cursor_start = 4;
    w->cursor_end = 9;
    hll_take_marked_text(*h, w);
    EXPECT_EQ(h->selection.text, "a.b[2]");
    // Nothing marked: an empty selection.
    w->cursor_start = -1;
    hll_take_marked_text(*h, w);
    EXPECT_EQ(h->selection.text, "");
}

}  // namespace
}  // namespace ksx::test
