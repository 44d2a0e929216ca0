/*
 * Keeps the window pages and switches the screen between them. The current page's number lives in
 * windows().current_page and each window carries its own, so deleting a page renumbers both.
 * Creating and deleting rebuild the menu table, whose handlers lead back to win_page_select. That
 * function stores the old page's context, loads the new one's, then hides and shows windows.
 */
#include "cli/window_pages.h"

#include <cstdio>
#include <vector>

#include "cli/command_line.h"
#include "cli/window_events.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/input_queue.h"
#include "proto/screen_proto.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/window.h"

namespace ksx {
namespace {

window_pages_state g_window_pages;

void page_menu_select(const cmd_call& call) { win_page_select(int(call.rec.value), true); }
void page_menu_create(const cmd_call&) {
    const int n = win_page_create();
    if (n >= 0) win_page_select(n, true);
}

// The menu: one entry per page, then "[Create] ", then the end record.
void build_table() {
    for (int i = 0; i < g_window_pages.count; ++i) {
        const char* label = g_window_pages.pages[i].label;
        g_window_pages.table[i] = cmd_menu(label, label, page_menu_select).param(uint32_t(i));
    }
    g_window_pages.table[g_window_pages.count] = cmd_final("WPAGE.C", page_menu_create, ":wpage.c").label("[Create] ");
    // With all 22 pages, "[Create] " takes index 22 and the end record index 23, the last slot.
    // With fewer, filling the rest wipes entries left by a deleted page.
    for (int i = g_window_pages.count + 1; i < page_max + 2; ++i) g_window_pages.table[i] = cmd_end();
    cmd_tables_changed();
}

// "P", three digits, five blanks and the NUL fill the 10 bytes exactly; the modulo keeps the
// number to three digits.
void set_label(window_page& p, int n) { std::snprintf(p.label, sizeof p.label, "P%03u     ", unsigned(n) % 1000u); }

void save_context(window_page& p) {
    p.device = device_current();
    p.command_text = cmdline().edit;
    p.input_text = screen_requests().input_line;
}

}  // namespace

window_pages_state& window_pages() { return g_window_pages; }
void window_pages_reset() { g_window_pages = window_pages_state{}; }

void win_page_select_created(int n) {
    if (n < 0) return;
    // A number past the end adds one page and lands on the last: with 2 pages, 9 selects the new
    // page 2. At the limit creation fails and page 21 is chosen.
    if (n >= g_window_pages.count) {
        win_page_create();
        n = g_window_pages.count - 1;
    }
    win_page_select(n, true);
}

void window_pages_init() {
    g_window_pages = window_pages_state{};
    win_page_create();
    scr_send_page_list();
}

int win_page_create() {
    if (g_window_pages.count >= page_max) return -1;
    const int n = g_window_pages.count++;
    window_page& p = g_window_pages.pages[n];
    p = window_page{};
    // The new page starts with the present context, so selecting it next keeps the command line as
    // it was.
    save_context(p);
    set_label(p, n);
    build_table();
    return n;
}

void win_page_delete(int n) {
    if (n < 0 || n >= g_window_pages.count || g_window_pages.count <= 1) return;
    for (int i = n; i + 1 < g_window_pages.count; ++i) g_window_pages.pages[i] = g_window_pages.pages[i + 1];
    // Lowered first because the tests below compare with the new count. Of 3 pages, deleting 1
    // moves the windows of 2 to 1; deleting 2 moves its own windows to 1.
    --g_window_pages.count;
    g_window_pages.pages[g_window_pages.count] = window_page{};
    // The windows move with their pages; those of the deleted page go to
    // the page that takes its place.
    for (window_record* w : windows().list)
        if (w->page > n || (w->page == n && n == g_window_pages.count)) --w->page;
    window_state& ws = windows();
    if (ws.current_page > n || ws.current_page >= g_window_pages.count) --ws.current_page;
    if (ws.current_page < 0) ws.current_page = 0;
    build_table();
}

void win_page_select(int n, bool save) {
    if (n < 0 || n >= g_window_pages.count) return;
    screen_sync();
    window_state& ws = windows();
    const int old = ws.current_page;
    if (save) {
        // Storing comes before loading, so selecting the page already current gives back the text
        // just stored, not an older copy.
        if (old >= 0 && old < g_window_pages.count) save_context(g_window_pages.pages[old]);
        const window_page& p = g_window_pages.pages[n];
        if (p.device) device_activate_tables_full(p.device);
        cmdline_show_prompt();
        cmdline_store_text(p.command_text.c_str());
        screen_requests().input_line = p.input_text;
        cmdline_refresh();
    }
    if (n != old) {
        ws.current_page = n;
        // Windows of the new page come out, those of the old page go;
        // a resisting window goes along to every page.
        for (window_record* w : std::vector<window_record*>(ws.list)) {
            // Must precede the test below, so that a resisting window counts as one of page n and
            // loses its hidden bit.
            if (w->resist) w->page = n;
            if (w->page == n) {
                w->hidden &= ~hidden_other_page;
            } else if (w->page == old) {
                w->hidden |= hidden_other_page;
            } else {
                continue;
            }
            w->update_flags |= wu_redraw;
            if (save && !w->announce_pending) scr_send_show(w, w->page == n ? 1 : 0);
        }
    }
    win_list_reorder();
    if (save) scr_send_page_list();
}

// Goes by the windows, so pages without one are skipped, and wraps round: with windows on 0, 1 and
// 4, page 1 leads to 4 and page 4 to 0.
int win_page_next_number() {
    const int cur = windows().current_page;
    int above = -1, lowest = -1;
    for (const window_record* w : windows().list) {
        if (w->page > cur && (above < 0 || w->page < above)) above = w->page;
        if (lowest < 0 || w->page < lowest) lowest = w->page;
    }
    return above >= 0 ? above : (lowest >= 0 ? lowest : 0);
}

// The same in the other direction: in that example page 0 leads to 4, the highest.
int win_page_previous_number() {
    const int cur = windows().current_page;
    int below = -1, highest = -1;
    for (const window_record* w : windows().list) {
        if (w->page < cur && w->page > below) below = w->page;
        if (w->page > highest) highest = w->page;
    }
    return below >= 0 ? below : (highest >= 0 ? highest : 0);
}

void win_page_next(bool save) { win_page_select(win_page_next_number(), save); }
void win_page_previous(bool save) { win_page_select(win_page_previous_number(), save); }

void scr_send_page_list() {
    proto::msg_page_list m;
    for (int i = 0; i < g_window_pages.count; ++i)
        m.pages.emplace_back(uint8_t(i == windows().current_page ? 2 : 1), g_window_pages.pages[i].label);
    proto::write(packet_open_single(), m);
    packet_send_queued();
}

}  // namespace ksx
