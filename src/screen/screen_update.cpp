/*
 * Builds and sends the packets that bring the screen side up to date, and remembers what was last
 * sent so that an unchanged part costs nothing. screen_update runs one pass: it gathers the status
 * text, status fields and message line through callbacks, opens a packet, writes what differs from
 * the remembered copies, visits the windows, and sends. The packets built here share one writer,
 * so opening a packet drops whatever the writer still held unsent. A full packet is closed with a
 * "continued" message and the next is opened at once. screen_reset_sent_state forgets the
 * remembered copies, which makes the next pass send everything again.
 */
#include "screen/screen_update.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/services.h"
#include "proto/screen_proto.h"
#include "screen/panel.h"
#include "screen/screen_content.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/win_text_extent.h"
#include "screen/window.h"
#include "screen/window_buttons.h"
#include "screen/window_marks.h"

namespace ksx {
namespace {

screen_update_state g_screen_update;
status_line_fields g_screen_update_fields;
// Holds no buffer until packet_open or packet_open_single points it at the driver's request area,
// so nothing may be written before one of them has run.
packet_writer g_screen_update_writer(nullptr, 0);

constexpr size_t status_text_max = 4095;

// The status text's buffer, kept cleared between passes: the text sink leaves
// the columns it skips as they were, and the text ends at the first of them.
// After each use only the columns written are cleared again. A pass run from
// inside the status-text callback takes a cleared buffer of its own.
char g_screen_update_status_buffer[status_text_max + 1];
// True while a pass has the kept buffer selected for its status-text callback; screen_update reads
// it to decide whether it is a nested pass.
bool g_screen_update_status_busy = false;
std::string g_screen_update_status_text;
// The status fields as the last pass built them, when every field message
// they needed has been sent: a pass that builds the same fields sends none
// and skips the comparison field by field.
status_line_fields g_screen_update_fields_built;
bool g_screen_update_fields_built_valid = false;

bool same_fields(const status_line_fields& a, const status_line_fields& b) {
    return a.widths == b.widths && a.texts == b.texts && a.attributes == b.attributes;
}

// Sends the packet as it stands (its length stored) through the
// host-services driver; the reply's input items go to the queue.
void send_built(packet_writer& w) {
    // The length is stored last, when no more bytes will be added. The reply area is read straight
    // after the in-place request, before another request can be made.
    proto::packet_finish(w);
    queue().window_event_pending = false;
    ++queue().outstanding;
    driver_request_in_place();
    queue_put_reply(driver_reply_area());
    screen().last_update = ticks_now();
}

// Busy overrides the display state; otherwise its low seven bits are the state, so 0x4085 gives
// 0x05. Callers compare just the low six bits with what was sent, so a difference in bit 0x40
// alone sends nothing.
uint8_t effective_state() {
    const screen_state& s = screen();
    return s.busy ? uint8_t(((s.display_state & 0x4000) | proto::display_busy) & 0xFF) : uint8_t(s.display_state & 0x7F);
}

// The label text without a leading part in square brackets.
std::string label_text(const std::string& t) {
    // "[x]Copy" gives "Copy" and "[x]" gives an empty label. Without a closing bracket the text is
    // kept whole, and brackets further along are left alone.
    if (!t.empty() && t[0] == '[') {
        const size_t close = t.find(']');
        if (close != std::string::npos) return t.substr(close + 1);
    }
    return t;
}

// Declared early because win_send_update, which stands outside the unnamed namespace, calls it
// before its definition.
void win_send_update_marked(window_record* w);

// Writes one bar's message when its numbers or the window's extra_scroll changed. extra_scroll
// belongs to both bars, so it is not marked as sent here: the caller does that after the second
// bar, which would otherwise miss the change.
void send_scroll_bar(window_record* w, scroll_bar_state& b, bool horizontal) {
    if (b.total == b.sent_total && b.position == b.sent_position && b.page == b.sent_page &&
        w->extra_scroll == w->extra_scroll_sent)
        return;
    proto::msg_scroll m;
    m.window = uint8_t(w->number);
    m.has_mode = w->extra_scroll != 0;
    m.mode = uint8_t(w->extra_scroll & 0x0F);
    const uint8_t axis = horizontal ? 1 : 2;
    // A total of -1 or -2, or one smaller than position plus page, goes out as a code without
    // numbers. With total 100, position 90 and page 20 the sum is 110, so the vertical bar sends
    // 0x82; with position 80 the sum is exactly 100 and it sends code 2 with all three numbers.
    if (b.total == -1) {
        m.code = uint8_t(0x40 | axis);
    } else if (b.total == -2 || b.total < b.position + b.page) {
        m.code = uint8_t(0x80 | axis);
    } else {
        m.code = axis;
        m.total = uint16_t(b.total);
        m.position = uint16_t(b.position);
        m.page = uint16_t(b.page);
    }
    proto::write(screen_packet(), m);
    // Remembered for the codes without numbers too, so a bar that stays at -1 is not sent on each
    // pass.
    b.sent_total = b.total;
    b.sent_position = b.position;
    b.sent_page = b.page;
}

}  // namespace

screen_update_state& screen_updates() { return g_screen_update; }
status_line_fields& status_fields() { return g_screen_update_fields; }

// Drops pending requests as well as the sent copies, unlike screen_reset_sent_state, which keeps
// what is still waiting to go out, such as a sound or a window text.
void screen_update_state_reset() {
    g_screen_update = screen_update_state{};
    g_screen_update_fields = status_line_fields{};
    g_screen_update_fields_built_valid = false;
    scr_content_reset();
}

packet_writer& screen_packet() { return g_screen_update_writer; }

// Starts a packet that is not part of a pass, hence open is false. It restarts the shared writer,
// so it must not be called while a pass is being written: the messages collected so far would be
// lost.
packet_writer& packet_open_single() {
    g_screen_update_writer = packet_writer(driver_request_area(), driver_packet_max);
    proto::packet_begin(g_screen_update_writer);
    g_screen_update.open = false;
    return g_screen_update_writer;
}

void packet_send_single() { send_built(g_screen_update_writer); }

void packet_open() {
    g_screen_update_writer = packet_writer(driver_request_area(), driver_packet_max);
    proto::packet_begin(g_screen_update_writer);
    g_screen_update.open = true;
    g_screen_update.start = 0;
}

// Counts the bytes written without the first two, and keeps 100 spare for the messages that close
// a packet. At position 502 a request for 300 bytes needs 500 + 300 + 100 = 900 within
// packet_capacity.
bool packet_room(size_t n) { return (g_screen_update_writer.pos - 2) + n + 100 <= proto::packet_capacity; }

// Makes room inside a panel list. When n bytes do not fit, the list is ended, the packet sent as
// continued, and the list begun again with the same op and window in the new packet. True tells
// the caller that this happened, so positions it noted in the old packet no longer hold.
bool packet_reserve(size_t n, uint8_t op, int window) {
    if (packet_room(n)) return false;
    proto::panel_list_end(g_screen_update_writer, true);
    packet_send(send_in_message);
    proto::panel_list_head(g_screen_update_writer, op, uint8_t(window));
    return true;
}

// Closes and sends the current packet. The pending run is closed first so that its bytes come
// before the end codes. At a position of 4 or less no end message is written, but the packet is
// still sent. A packet cut inside window content needs cs_end before the "continued" message; one
// cut elsewhere does not.
void packet_send(int kind) {
    scr_close_pending_run();
    if (g_screen_update_writer.pos > 4) {
        if (kind == send_in_content) {
            g_screen_update_writer.u8(proto::cs_end);
            proto::write(g_screen_update_writer, proto::msg_end_continued{});
        } else if (kind == send_final) {
            proto::write(g_screen_update_writer, proto::msg_end_update{});
        } else {
            proto::write(g_screen_update_writer, proto::msg_end_continued{});
        }
    }
    const int window = g_screen_update.window;
    send_built(g_screen_update_writer);
    g_screen_update.open = false;
    // After a packet that is not the last, the caller goes on writing, so the next one is opened
    // here. Window content gets its head again for the same window, and the cell encoder is reset
    // because its state must not carry over from the packet just sent.
    if (kind != send_final) {
        packet_open();
        if (kind == send_in_content && window >= 0) {
            proto::content_head(g_screen_update_writer, uint8_t(window));
        }
        scr_content_reset();
    }
}

// Sends the packet exactly as it stands: no pending run is closed, no end message added and no
// following packet opened, so the caller must have completed it.
void packet_send_queued() {
    send_built(g_screen_update_writer);
    g_screen_update.open = false;
}

// Sends the state at once in a packet of its own, unless its low six bits match the last one sent.
// A negative display_sent means none is known to the screen side, and the state then goes out
// whatever it is.
void scr_send_state() {
    const uint8_t state = effective_state();
    if (screen().display_sent >= 0 && (state & 0x3F) == (screen().display_sent & 0x3F)) return;
    packet_writer& w = packet_open_single();
    proto::write(w, proto::msg_state{state});
    proto::write(w, proto::msg_end_update{});
    screen().display_sent = state;
    send_built(w);
}

// The flag must be set first, because scr_send_state works out the state from it. It stays set
// until a pass of screen_update ends.
void screen_set_busy() {
    screen().busy = true;
    scr_send_state();
}

void screen_show_busy() {
    if (!screen().busy) screen_set_busy();
}

void screen_send_empty_update() {
    scr_send_single(proto::msg_end_update{});
}

void screen_send_startup_request() { screen_send_empty_update(); }

// Holds one code until the pass has been sent; a second call before then replaces the first.
void screen_sound(int code) { g_screen_update.pending_sound = code; }

// The bits above the low byte are a level and the low byte is the sound itself. Code 0x0207 has
// level 2 and sound 7: it is dropped at sound_level 1 and played at 2 or higher.
void host_sound(int code) {
    if ((code >> 8) > screen().sound_level) return;
    const uint8_t ops[2] = {uint8_t(code), 13};
    driver_call(drv_sound, sound_op_beep, ops, sizeof ops);
}

void scr_request_attention() { g_screen_update.attention = true; }

// A screen side before v_dialog_mode_bits gets the low four mode bits alone, so 0x13 goes out as
// 0x03. The change is made in a copy, since the caller's message is const.
void scr_send_dialog_request(const proto::msg_dialog_request& m) {
    proto::msg_dialog_request r = m;
    if (screen_version() < proto::v_dialog_mode_bits) r.mode &= 0x0F;
    scr_send_single(r);
}

void scr_send_command_line(const proto::msg_command_line& m) { scr_send_single(m); }

// -257 stands for "no window" because -1 already means that no text is pending. When sent, any
// negative number becomes 0xFF.
void win_set_message_text(window_record* w, const std::string& text) {
    g_screen_update.window_text_number = w ? w->number : -257;
    g_screen_update.window_text = text;
}

// Makes each remembered value one that cannot match, so the next pass resends it. Scroll totals
// take -3 because -1 and -2 have meanings of their own, and caption states take -1 because real
// ones are not negative. The built fields must be invalidated together with the layout: if they
// still matched, screen_update would skip the layout check.
void screen_reset_sent_state() {
    g_screen_update.fields_sent_valid = false;
    g_screen_update.status_text_valid = false;
    g_screen_update.field_texts_sent.clear();
    g_screen_update.field_attrs_sent.clear();
    g_screen_update_fields_built_valid = false;
    g_screen_update.line_valid = false;
    g_screen_update.softkeys_valid = false;
    g_screen_update.softkeys_rebuild = true;
    screen().display_sent = -1;
    for (window_record* w : windows().list) {
        w->last_state_sent = -1;
        w->hbar.sent_total = w->hbar.sent_position = w->hbar.sent_page = -3;
        w->vbar.sent_total = w->vbar.sent_position = w->vbar.sent_page = -3;
        w->extra_scroll_sent = -3;
        if (w->prev_cells)
            for (size_t i = 0; i < w->cell_count(); ++i) w->prev_cells[i] = cell_unknown;
        std::fill(w->panel_states.begin(), w->panel_states.end(), uint8_t(0xFF));
        w->local_softkeys_changed = !w->local_softkeys.empty();
        w->update_flags |= wu_resend_all;
    }
}

// Writes the message line into the open packet, or returns false when the same cells were sent
// last. The sizes are compared before std::equal, which would otherwise read past the end of a
// shorter remembered line.
bool scr_send_line_cells(const uint32_t* cells, int n) {
    if (g_screen_update.line_valid && int(g_screen_update.line_cells_sent.size()) == n &&
        std::equal(cells, cells + n, g_screen_update.line_cells_sent.begin()))
        return false;
    packet_writer& w = screen_packet();
    proto::message_line_head(w);
    // The line is encoded from a fresh state, and its repeat run is closed before cs_end so that
    // the last cells fall inside the message.
    scr_content_reset();
    scr_put_text_cells(cells, n);
    scr_close_repeat_run();
    w.u8(proto::cs_end);
    g_screen_update.line_cells_sent.assign(cells, cells + n);
    g_screen_update.line_valid = true;
    return true;
}

// Sends the softkeys of a window, or the general ones when win is null. Just the general list is
// compared with the last one sent, by count, flags and the first 19 characters of each text,
// bracketed part included. A window's list is written on each call, so its caller checks
// local_softkeys_changed first.
bool scr_send_item_list(window_record* win, const std::vector<softkey_entry>& items) {
    if (!win && g_screen_update.softkeys_valid && g_screen_update.softkeys_sent.size() == items.size()) {
        bool same = true;
        for (size_t i = 0; i < items.size() && same; ++i)
            same = g_screen_update.softkeys_sent[i].flags == items[i].flags &&
                   g_screen_update.softkeys_sent[i].text.substr(0, 19) == items[i].text.substr(0, 19);
        if (same) return false;
    }
    std::vector<proto::softkey_label> labels;
    // The mask takes out flag bits 0x20 and 0x40, so 0xE1 goes out as 0x81. The remembered list
    // keeps the full flags, and the comparison above uses those.
    for (const softkey_entry& e : items) labels.push_back({uint8_t(e.flags & 0x9F), label_text(e.text)});
    if (win)
        proto::write(screen_packet(), proto::msg_local_softkeys{uint8_t(win->number), std::move(labels)});
    else
        proto::write(screen_packet(), proto::msg_softkeys{std::move(labels)});
    if (!win) {
        g_screen_update.softkeys_sent = items;
        g_screen_update.softkeys_valid = true;
    }
    return true;
}

// Announces a window and waits until the screen side is idle. announce_pending stays set
// throughout, so a pass that runs during the polling leaves this window out until its description
// and controls have gone. reply_sink skips the first wait and no other.
int win_send_description(window_record* w, int position_bits, bool reply_sink) {
    const int v = screen_version();
    w->announce_pending = 1;
    if (!reply_sink) host_poll_until_idle();
    const bool panel_kind = (w->open_flags & wo_panel) && (w->open_flags & wo_panel_kinds);
    proto::msg_window_create m;
    m.window = uint8_t(w->number);
    m.show = uint8_t((w->hidden & hidden_shown) | (w->maximised ? 4 : 0));
    if (w->class_code == 255) {
        m.icon = v < proto::v_panel_bits ? 0 : proto::create_icon_text;
        m.icon_text = w->class_text;
    } else {
        m.icon = w->class_code;
    }
    uint16_t flags = uint16_t(w->open_flags & wo_described & ~uint32_t(wo_ext_attributes));
    // An older screen side is not told that this is a panel. The test below reads the flags as
    // sent, so it gets no controls packet either.
    if (panel_kind && v < proto::v_panel_bits) flags &= uint16_t(~wo_panel);
    m.flags = flags;
    m.kind[0] = w->kind_bytes[0];
    m.kind[1] = w->kind_bytes[1];
    // Bitmap graphic cells: the reader needs the plane mask to read them.
    if ((w->open_flags & wo_graphic_big) && !(w->open_flags & wo_graphic_small)) m.kind[1] = w->graphic_code;
    // Both scroll bars are on to begin with. With wo_fit_scroll_bars a bar goes when fixed part
    // and content exactly fill the view: 2 fixed and 78 content columns in a width of 80 clear bit
    // 1 and leave 2.
    uint8_t scroll = 3;
    if (w->open_flags & wo_fit_scroll_bars) {
        if (w->view.fixed_cols_shown + w->content_width == w->view.width) scroll &= uint8_t(~1);
        if (w->view.fixed_lines_shown + w->content_height == w->view.height) scroll &= uint8_t(~2);
    }
    if (w->open_flags & wo_desc_bit20) scroll |= 4;
    if (w->open_flags & wo_desc_bit21) scroll |= 8;
    m.scroll = scroll;
    m.position = uint8_t(position_bits);
    m.cell_w = w->cell_px_width;
    m.cell_h = w->cell_px_height;
    m.content_w = uint8_t(w->content_width);
    m.content_h = uint8_t(w->content_height);
    m.fixed_cols = uint8_t(w->fixed_cols);
    // The number goes out one lower, so 3 fixed lines send 2; none and one both send 0.
    m.fixed_lines_less1 = uint8_t(w->fixed_lines > 0 ? w->fixed_lines - 1 : 0);
    m.x = w->pixel_x;
    m.y = w->pixel_y;
    m.columns = uint8_t(w->view.width);
    m.lines = uint8_t(w->view.height);
    m.fixed_cols_shown = uint8_t(w->view.fixed_cols_shown);
    m.fixed_lines_shown = uint8_t(w->view.fixed_lines_shown);
    m.header_height = v >= proto::v_panel_bits ? uint8_t(w->panel_header_height) : 0;
    m.title = (w->title_override.empty() ? w->title : w->title_override) + w->title_extra;
    // The title just built contains this text, so the next update need not send a caption for it.
    w->title_extra_sent = w->title_extra;
    m.entries = 0;
    scr_send_single(m);
    host_poll_until_idle();
    // A panel's controls follow in a packet of their own.
    if ((m.flags & wo_panel) && panel_list_of(w)) {
        packet_open();
        panel_send_controls(w);
        packet_send(send_final);
        host_poll_until_idle();
    }
    // A bar of the menu files' BUTTONS goes out with the first update.
    if (window_has_menu_buttons(w)) w->update_flags |= wu_toolbar_text;
    w->announce_pending = 0;
    return 1;
}

// Writes a window's pending parts into the packet the pass has open. Each part's flag is cleared
// as it is handled, so a part is written once per change.
void win_send_update(window_record* w) {
    const int v = screen_version();
    packet_writer& p = screen_packet();
    // The window's local softkeys (its softkey line's buttons).
    if (w->local_softkeys_changed) {
        std::vector<softkey_entry> items;
        for (const std::string& label : w->local_softkeys) items.push_back({0, label});
        scr_send_item_list(w, items);
        w->local_softkeys_changed = false;
    }
    // Local menu and tool-bar text.
    if (w->update_flags & wu_local_menu) {
        // Menu and tool-bar text share one message, so a menu change is turned into a tool-bar
        // change and handled just below.
        w->update_flags &= ~wu_local_menu;
        w->update_flags |= wu_toolbar_text;
    }
    if (w->update_flags & wu_toolbar_text) {
        // The window's buttons, then its tool-bar text.
        proto::msg_button_bar b;
        b.window = uint8_t(w->number);
        window_button_records(w, b.records);
        if (!w->toolbar_text.empty()) b.records.push_back({uint8_t(w->toolbar_data ? 5 : 4), 0, 0, w->toolbar_text});
        const bool menu_buttons = window_has_menu_buttons(w);
        // An empty bar is still sent when buttons were shown before, to replace them. The test
        // needs the old menu_buttons_shown, which is why the new value is stored after it.
        if ((!b.records.empty() || w->menu_buttons_shown) && v >= proto::v_toolbar_text) proto::write(p, b);
        w->menu_buttons_shown = menu_buttons;
        w->update_flags &= ~wu_toolbar_text;
    }
    if (w->update_flags & wu_colours) {
        // A table with fewer than 768 values is not sent, which also keeps the loop inside it; the
        // flag is cleared either way.
        if (w->colour_table.size() >= 768) {
            proto::msg_colour_table c;
            c.window = uint8_t(w->number);
            for (int i = 0; i < 768; ++i) c.rgb[i] = uint8_t(w->colour_table[size_t(i)]);
            proto::write(p, c);
        }
        w->update_flags &= ~wu_colours;
    }
    if (!(w->update_flags & (wu_cells | wu_send | wu_fixed_shown | wu_columns))) return;
    // Cleared before the content is written, so a flag raised again meanwhile stays for the next
    // pass. wu_fixed_shown and wu_columns are left for win_send_update_marked, which clears them
    // as it sends those parts.
    w->update_flags &= ~(wu_cells | wu_send);
    // The line marker and the cursor lie over the cells while they are
    // encoded, and are taken off again afterwards.
    win_marks_apply(w);
    win_send_update_marked(w);
    // This second call takes the marks off, so the two must stay paired, with no return between
    // them.
    win_marks_apply(w);
}

namespace {

void win_send_update_marked(window_record* w) {
    const int v = screen_version();
    // Order within the window: caption, panel states, fixed part, column marks, scroll bars, then
    // the cells.
    packet_writer& p = screen_packet();
    // State byte (the screen side's caption flags).
    int state = (w->freeze ? 1 : 0) | (windows().replace_mode && windows().replacing == w ? 2 : 0);
    // Bits 4 and 8 are added for newer screen sides alone: a frozen, transparent window gives 9
    // there and 1 on an older one, if no other bit applies.
    if (v >= proto::v_state_bits) state |= (w->view.kind_flag() ? 4 : 0) | (w->transparent ? 8 : 0);
    if (w->title_extra != w->title_extra_sent) {
        // The caption with the kind's text after the title.
        std::string caption = (w->title_override.empty() ? w->title : w->title_override) + w->title_extra;
        if (caption.size() > 255) caption.resize(255);
        proto::write(p, proto::msg_caption{uint8_t(w->number), uint8_t(state | proto::caption_text_flag), caption});
        // Stored without caption_text_flag, because the next comparison is made with the bare
        // state bits.
        w->last_state_sent = state;
        w->title_extra_sent = w->title_extra;
    } else if (state != w->last_state_sent) {
        proto::write(p, proto::msg_caption{uint8_t(w->number), uint8_t(state), {}});
        w->last_state_sent = state;
    }
    // Panel element states (a panel with other contents from version 48).
    if ((w->open_flags & wo_panel) && (!(w->open_flags & wo_panel_kinds) || v >= proto::v_panel_bits))
        scr_send_panel_states(w);
    if (!(w->open_flags & wo_text_kinds)) return;
    if (w->update_flags & wu_fixed_shown) {
        proto::write(p, proto::msg_header{uint8_t(w->number), 3, uint8_t(w->view.fixed_cols_shown),
                                          uint8_t(w->view.fixed_lines_shown)});
        w->update_flags &= ~wu_fixed_shown;
    }
    if (w->update_flags & wu_columns) {
        if (v >= proto::v_column_layout && !w->column_layout.empty()) {
            proto::msg_tab_marks t;
            t.window = uint8_t(w->number);
            // Adds up column widths from the left edge of the scrolled view. An entry with the top
            // bit set moves x on but makes no mark, and -1 ends the list; it is tested first
            // because it has that bit too. With scroll_col 5 and widths 10, 20 (top bit set) and
            // 8, x is 5, 25 and 33, and marks go out at 5 and 33. Positions outside 0 to 254 are
            // sent as 254.
            int64_t x = -int64_t(w->view.scroll_col);
            for (int32_t e : w->column_layout) {
                if (e == -1) break;
                x += e & 0x7FFFFFFF;
                if (!(e & int32_t(0x80000000))) t.columns.push_back(x < 0 || x > 254 ? 254 : uint8_t(x));
            }
            proto::write(p, t);
        }
        w->update_flags &= ~wu_columns;
    }
    // The bars' sent values are left alone here, so the next update that gets this far still finds
    // and sends the change.
    if (w->suppress_scroll_once) {
        w->suppress_scroll_once = false;
    } else {
        send_scroll_bar(w, w->hbar, true);
        send_scroll_bar(w, w->vbar, false);
        w->extra_scroll_sent = w->extra_scroll;
    }
    win_send_content(w);
}

}  // namespace

namespace {

// The parts of a pass that run only when something other than the message
// line changed are kept out of line (and out of the hot code's way): a pass
// after a PRINT runs none of them.

// The status text of a pass run from inside the status-text callback, in a
// cleared buffer of its own.
[[gnu::cold, gnu::noinline]] void status_text_nested(std::string& kept_text, window_record* owner, device_record* dev, int v) {
    // The trailing () zeroes the array, which strnlen below relies on to find the end of the text.
    // The kept buffer cannot be used, as the outer pass is still writing into it.
    std::unique_ptr<char[]> own(new char[status_text_max + 1]());
    char* text = own.get();
    win_select_text_buffer(text, int(status_text_max));
    out_position(0, 0);
    out_attribute(0xD000);
    if (owner && owner->on_status_text)
        owner->on_status_text(owner);
    else if (dev && dev->on_state_line)
        dev->on_state_line(0, nullptr);
    int tlen = output().column;
    if (tlen > int(status_text_max)) tlen = int(status_text_max);
    if (tlen > 255 && v < proto::v_long_status) tlen = 255;
    if (tlen < 0) tlen = 0;
    kept_text.assign(text, strnlen(text, size_t(tlen)));
    win_select_text_buffer(nullptr, 0);
}

// The status text into the kept buffer (cleared again after use).
void status_text_kept(window_record* owner, device_record* dev, int v) {
    char* text = g_screen_update_status_buffer;
    // Should the callback raise, the whole buffer is cleared.
    struct buffer_use {
        char* text;
        bool done = false;
        ~buffer_use() {
            if (done) return;
            std::memset(text, 0, status_text_max + 1);
            g_screen_update_status_busy = false;
        }
    } use{text};
    // Set before the callback runs, because that callback may itself start a pass.
    g_screen_update_status_busy = true;
    win_select_text_buffer(text, int(status_text_max));
    out_position(0, 0);
    out_attribute(0xD000);
    if (owner && owner->on_status_text) [[unlikely]]
        owner->on_status_text(owner);
    else if (dev && dev->on_state_line)
        dev->on_state_line(0, nullptr);
    // The column reached is the upper limit of the length, and the first zero byte ends the text
    // earlier. If the callback skipped column 4 and stopped at column 10, four characters are
    // kept.
    int tlen = output().column;
    if (tlen > int(status_text_max)) [[unlikely]] tlen = int(status_text_max);
    if (tlen > 255 && v < proto::v_long_status) [[unlikely]] tlen = 255;
    if (tlen < 0) [[unlikely]] tlen = 0;
    // The text is taken out, the columns written cleared again, and the
    // buffer let go: nothing else of this pass writes into it.
    g_screen_update_status_text.assign(text, strnlen(text, size_t(tlen)));
    // The end of the written part is asked for while the buffer is still selected, and after the
    // text has been copied out.
    std::memset(text, 0, size_t(win_text_buffer_end()));
    g_screen_update_status_busy = false;
    // Tells the destructor that the clearing is done, so it does not wipe the whole buffer again
    // after a normal return.
    use.done = true;
    win_select_text_buffer(nullptr, 0);
}

[[gnu::cold, gnu::noinline]] void send_attention_progress(packet_writer& p, int v) {
    if (g_screen_update.attention && v >= proto::v_progress) proto::write(p, proto::msg_attention{});
    // Cleared for an older screen side too, which is sent nothing for it; otherwise each later
    // pass would come back here.
    g_screen_update.attention = false;
    if (queue().progress != -1 || queue().progress_sent != -1) {
        queue().progress = -1;
        queue().progress_sent = -1;
        proto::write(p, proto::msg_progress{});
    }
}

[[gnu::cold, gnu::noinline]] void send_field_layout(packet_writer& p) {
    proto::msg_status m;
    m.field = proto::status_layout_field;
    m.widths = g_screen_update_fields.widths;
    // Entry 0 is the status text's, so the fields are numbered from 1: widths 10 and 5 go out as
    // 255, 10, 5.
    m.widths.insert(m.widths.begin(), 255);
    proto::write(p, m);
    g_screen_update.fields_sent = g_screen_update_fields.widths;
    g_screen_update.fields_sent_valid = true;
    // A new layout voids the texts sent under the old one. The two lists are sized here to match
    // the widths, and send_changed_fields indexes them by field, so it must run after this.
    g_screen_update.field_texts_sent.assign(g_screen_update_fields.widths.size(), std::string());
    g_screen_update.field_attrs_sent.assign(g_screen_update_fields.widths.size(), 0xFF);
    g_screen_update.status_text_valid = false;
    g_screen_update_fields_built_valid = false;
}

[[gnu::cold, gnu::noinline]] void send_status_text(packet_writer& p, std::string_view status_text) {
    proto::write(p, proto::msg_status{0, 0, std::string(status_text), {}});
    g_screen_update.status_text_sent = status_text;
    g_screen_update.status_text_valid = true;
}

// The fields that differ from what was sent, and the fields as built kept.
[[gnu::cold, gnu::noinline]] void send_changed_fields(packet_writer& p) {
    // The fields' texts lie end to end in one string and are cut by width: widths 4 and 3 with "ab
    // xy" give "ab  " and "xy", the latter padded to three. A field that starts past the end is
    // blank, and substr is not called for it, since it would throw.
    size_t at = 0;
    const std::string_view texts(g_screen_update_fields.texts);
    for (size_t i = 0; i < g_screen_update_fields.widths.size(); ++i) {
        const size_t fw = g_screen_update_fields.widths[i];
        // The field's text padded to its width, compared in place.
        const std::string_view part = at < texts.size() ? texts.substr(at, fw) : std::string_view();
        at += fw;
        const uint8_t a = i < g_screen_update_fields.attributes.size() ? g_screen_update_fields.attributes[i] : 0;
        const std::string& sent = g_screen_update.field_texts_sent[i];
        // Equal when the sent text has the full width, begins with this part and is blank after
        // it, which avoids building a padded copy just to compare.
        const bool same_text = sent.size() == fw && sent.compare(0, part.size(), part) == 0 &&
                               sent.find_first_not_of(' ', part.size()) == std::string::npos;
        if (!same_text || a != g_screen_update.field_attrs_sent[i]) {
            std::string t(part);
            t.resize(fw, ' ');
            proto::write(p, proto::msg_status{uint8_t(i + 1), a, t, {}});
            g_screen_update.field_texts_sent[i] = std::move(t);
            g_screen_update.field_attrs_sent[i] = a;
        }
    }
    // Kept once the loop has sent each difference; from then on a pass with equal fields skips
    // both the layout check and this function.
    g_screen_update_fields_built.widths = g_screen_update_fields.widths;
    g_screen_update_fields_built.texts = g_screen_update_fields.texts;
    g_screen_update_fields_built.attributes = g_screen_update_fields.attributes;
    g_screen_update_fields_built_valid = true;
}

[[gnu::cold, gnu::noinline]] void send_softkeys() {
    std::vector<softkey_entry> labels;
    // When no list could be built, softkeys_rebuild stays set and the next pass tries again.
    if (services().command.build_softkeys(labels)) {
        scr_send_item_list(nullptr, labels);
        g_screen_update.softkeys_rebuild = false;
    }
}

[[gnu::cold, gnu::noinline]] void send_window_text(packet_writer& p) {
    proto::write(p, proto::msg_window_text{uint8_t(g_screen_update.window_text_number < 0 ? 0xFF : g_screen_update.window_text_number),
                                           g_screen_update.window_text});
    g_screen_update.window_text_number = -1;
}

[[gnu::cold, gnu::noinline]] void send_history(packet_writer& p) {
    proto::msg_history h;
    if (services().session.history_list(h.entries)) proto::write(p, h);
}

[[gnu::cold, gnu::noinline]] void send_state(uint8_t state) {
    proto::write(screen_packet(), proto::msg_state{state});
    screen().display_sent = state;
}

[[gnu::cold, gnu::noinline]] void play_pending_sound() {
    const int code = g_screen_update.pending_sound;
    // Cleared before playing, so a sound requested meanwhile is kept for the next pass.
    g_screen_update.pending_sound = -1;
    host_sound(code);
}

}  // namespace

void screen_update() {
    screen_state& s = screen();
    const int v = screen_version();
    const uint8_t state = effective_state();

    // Status text: the status-text owner's callback, else the current
    // device's state-line hook (mode 0), through the text-buffer sink.
    window_record* owner = windows().status_owner;
    device_record* dev = device_current();
    std::string nested_text;
    const bool nested = g_screen_update_status_busy;
    if (nested) [[unlikely]]
        status_text_nested(nested_text, owner, dev, v);
    else
        status_text_kept(owner, dev, v);
    // Both choices are std::string objects that outlive the view, so it points into the one chosen
    // without a copy.
    const std::string_view status_text(nested ? nested_text : g_screen_update_status_text);

    // Status fields: the state-line hook with 1 (the buffers are kept from
    // pass to pass: this runs after every PRINT of a script).
    g_screen_update_fields.widths.clear();
    g_screen_update_fields.texts.clear();
    g_screen_update_fields.attributes.clear();
    char field_text[status_text_max + 1];
    field_text[0] = 0;
    if (dev && dev->on_state_line) dev->on_state_line(1, field_text);

    // Message line cells.
    const int width = s.cols > 0 && s.cols <= msg_max_cells ? s.cols : msg_max_cells;
    // Only the cells the line sink may write (its width) are cleared.
    window_cell line[msg_max_cells];
    int n = 0;
    const message_state& ms = msg_state();
    if (ms.routine) {
        // Skipped cells must read as zero, since the routine need not write each one; the column
        // it ends at gives the count.
        std::fill_n(line, width, window_cell(0));
        win_select_line_buffer(line, width);
        out_position(0, 0);
        out_attribute(0x8000);
        ms.routine();
        n = output().column;
    } else {
        // The copy is bounded by the array and the count is cut to the width afterwards: 120
        // stored cells on a line of 80 send 80.
        n = ms.cell_count;
        if (n > 0) std::copy_n(ms.cells, std::min(n, msg_max_cells), line);
    }
    if (n > width) n = width;
    if (n < 0) n = 0;

    // Opened after the status and message-line callbacks have run, since one that sends a request
    // of its own would restart the shared writer.
    packet_open();
    packet_writer& p = screen_packet();
    if (g_screen_update.attention || queue().progress != -1 || queue().progress_sent != -1) [[unlikely]]
        send_attention_progress(p, v);
    // Fields as the last pass built them were sent under the layout they
    // have (a new layout lets go of them): then there is no layout to send.
    const bool fields_as_built = g_screen_update_fields_built_valid && same_fields(g_screen_update_fields_built, g_screen_update_fields);
    if (!fields_as_built) [[unlikely]] {
        if (!g_screen_update.fields_sent_valid || g_screen_update.fields_sent != g_screen_update_fields.widths)
            send_field_layout(p);
    }
    if (!g_screen_update.status_text_valid || g_screen_update.status_text_sent != status_text) [[unlikely]]
        send_status_text(p, status_text);
    if (!fields_as_built) [[unlikely]]
        send_changed_fields(p);
    scr_send_line_cells(line, n);
    if (g_screen_update.softkeys_rebuild) [[unlikely]]
        send_softkeys();
    if (g_screen_update.window_text_number != -1) [[unlikely]]
        send_window_text(p);
    scr_send_edit_state();
    if (g_screen_update.history_changed && v >= proto::v_state_bits) [[unlikely]]
        send_history(p);
    g_screen_update.history_changed = false;
    const std::vector<window_record*>& list = windows().list;
    // Goes from the last window in the list to the first, leaving out hidden ones and those still
    // being announced or destroyed.
    for (size_t i = list.size(); i-- > 0;) {
        window_record* w = list[i];
        if (!w->hidden && !w->announce_pending) win_send_update(w);
    }
    // Compared with display_sent as it is now, which the callbacks may have changed since the
    // state was worked out at the start.
    if (s.display_sent < 0 || (state & 0x3F) != (s.display_sent & 0x3F)) [[unlikely]]
        send_state(state);
    packet_send(send_final);
    // The busy state ends with the pass that shows the result.
    s.busy = false;
    if (g_screen_update.pending_sound >= 0) [[unlikely]]
        play_pending_sound();
    services().command.after_screen_update();
}

void scr_send_destroy(window_record* w) {
    // Keeps passes that run during the polling from updating the window while it is being removed.
    w->announce_pending = 1;
    scr_send_single(proto::msg_window_destroy{uint8_t(w->number)});
    host_poll_until_idle();
    w->announce_pending = 0;
}

void scr_send_show(window_record* w, int code) {
    // Newer screen sides get show_raise in place of the old code; older ones get the code as
    // passed.
    if (code == proto::show_raise_old && screen_version() >= proto::v_state_bits) code = proto::show_raise;
    scr_send_single(proto::msg_show{uint8_t(w->number), uint8_t(code), 0, 0});
    host_poll_until_idle();
}

}  // namespace ksx
