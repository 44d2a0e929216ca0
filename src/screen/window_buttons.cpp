/*
 * Walks a window's command records up to the end record, turns the offered ones into bar records
 * and then appends the labels supplied by the installed hook. Counting and looking up by position
 * use the same filter as the building of menu buttons, so a position counts menu records alone and
 * a text field takes no number.
 */
#include "screen/window_buttons.h"

#include "screen/window.h"

namespace ksx {

namespace {

bool offered(const command_record& r) { return !(r.declared & cf_inactive); }

void no_items(const window_record*, std::vector<std::pair<std::string, bool>>&) {}
bool no_run(window_record*, int) { return false; }

}  // namespace

// Starts with functions that do nothing, so callers need no null check; writing through the
// returned reference installs others.
window_menu_buttons& window_menu_button_hooks() {
    static window_menu_buttons hooks{no_items, no_run};
    return hooks;
}

void window_button_records(const window_record* w, std::vector<proto::button_record>& out) {
    if (!w) return;
    if (w->buttons) {
        for (const command_record* r = w->buttons; !r->at_end(); ++r) {
            if (!offered(*r)) continue;
            if (r->kind() == ck_menu) {
                // A locked record gives 2 | 0x80 = 0x82 and still counts as a button, so locking
                // one does not shift the positions behind it.
                const uint8_t kind = uint8_t(wb_button | (r->declared & cf_locked ? wb_disabled : 0));
                out.push_back({kind, 0, 0, r->abbrev ? r->abbrev : ""});
            } else if (r->kind() == ck_argument) {
                out.push_back({wb_field, 0, 0, r->softkey});
            }
        }
    }
    std::vector<std::pair<std::string, bool>> items;
    window_menu_button_hooks().items(w, items);
    for (const auto& [label, disabled] : items) out.push_back({uint8_t(wb_button | (disabled ? wb_disabled : 0)), 0, 0, label});
}

bool window_has_menu_buttons(const window_record* w) {
    std::vector<std::pair<std::string, bool>> items;
    if (w) window_menu_button_hooks().items(w, items);
    return !items.empty();
}

int window_button_count(const window_record* w) {
    int n = 0;
    if (w && w->buttons)
        for (const command_record* r = w->buttons; !r->at_end(); ++r)
            if (offered(*r) && r->kind() == ck_menu) ++n;
    return n;
}

const command_record* window_button_at(const window_record* w, int position) {
    if (!w || !w->buttons || position < 0) return nullptr;
    int n = 0;
    for (const command_record* r = w->buttons; !r->at_end(); ++r) {
        if (!offered(*r) || r->kind() != ck_menu) continue;
        if (n++ == position) return r;
    }
    return nullptr;
}

}  // namespace ksx
