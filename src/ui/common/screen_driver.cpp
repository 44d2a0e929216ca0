/*
 * Serves the screen driver's requests, applies screen packets to the model and tells the view
 * through `s.host` what changed. A request comes in by gui_screen_driver, a packet also directly
 * by gui_screen_driver_packet; both set the dispatch state around the work and pass packets to
 * gui_screen_packet. That tries the short path for a lone message line first and otherwise reads
 * the packet into a list. On both paths a message goes into the model before its effect runs, so
 * the host finds the new state there. The reading buffers live in the side between packets: they
 * are moved out while in use and handed back by a destructor.
 */
#include "ui/common/screen_driver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/common/input_events.h"
#include "ui/common/screen_metrics.h"

namespace ksx {

const char* const text_no_reply_room = "Fatal dispatch error #858";
const char* const text_wait_in_packet = "Fatal Dispatch Error #463";
const char* const text_incompatible = "Software Incompatibility,\nPlease reset ICE and try again.";

namespace {

// These values in a main-window message mean "leave as it is"; frame_placement_for tests for them.
// A position is compared as 16 bits, so a signed -1 matches too.
constexpr uint16_t keep_position = 0xFFFF;
constexpr uint8_t keep_extent = 255;

// The cells a content stream writes, from the window's cursor on.
cell_rect content_extent(const proto::content_cursor& start, const std::vector<proto::content_piece>& pieces) {
    int column = start.column, line = start.line;
    cell_rect r{};
    bool any = false;
    auto cover = [&](int n) {
        // A run without cells must not start or widen the box, or a cell that nothing writes would
        // count as changed.
        if (n <= 0) return;
        if (!any) {
            r = cell_rect{column, line, column + n, line + 1};
            any = true;
        } else {
            r.left = std::min(r.left, column);
            r.top = std::min(r.top, line);
            r.right = std::max(r.right, column + n);
            r.bottom = std::max(r.bottom, line + 1);
        }
        column += n;
    };
    for (const proto::content_piece& p : pieces) {
        switch (p.kind) {
            case proto::piece_kind::attribute: break;
            case proto::piece_kind::position:
                column = p.column;
                line = p.line;
                break;
            case proto::piece_kind::chars: cover(int(p.bytes.size())); break;
            case proto::piece_kind::graphic: cover(p.count); break;
        }
    }
    // Without any run this is still the zero rectangle, for which cell_rect::empty() is true.
    return r;
}

// The label font of a softkey's flags.
label_font font_of(uint16_t flags) {
    // The style number wins over the size bits: a serif, underlined or bold label keeps its font
    // even when softkeys_update has asked for a smaller one. For the other styles sk_smaller is
    // tested before sk_small, so it decides when both are set.
    switch (flags & sk_style_mask) {
        case 7: case 8: case 10: return label_font::serif;
        case 11: return label_font::underlined;
        case 12: case 15: return label_font::bold;
        default: break;
    }
    if (flags & sk_smaller) return label_font::smallest;
    if (flags & sk_small) return label_font::small;
    return label_font::normal;
}

std::string shown_label(const std::string& text) {
    // A button takes '&' as the mark of its mnemonic: doubled, it shows
    // itself.
    std::string t;
    // "R&D" comes out as "R&&D"; a text without '&' is copied unchanged.
    for (char c : text) {
        t += c;
        if (c == '&') t += '&';
    }
    return t;
}

// What one message does beyond the model.
struct effects {
    // std::visit picks the operator by the message's type. An exact operator is preferred, then
    // the msg_help_of template as the more specialised one, and the empty template at the end
    // takes the rest. A new message type without an operator here therefore compiles and has no
    // effect.
    gui_side& s;
    // Written by list_packet after each message, to tell at the end what the packet closed with;
    // the operators do not read it.
    uint8_t last_op = 0;

    void part(int w, ksx::window_part p) { s.host.window_part_changed(s, w, p); }

    void operator()(const proto::msg_root_paint&) {
        // The flag makes this a step of the first root paint, and the logo is announced ahead of
        // the paint itself.
        if (!s.logo_shown) {
            s.logo_shown = true;
            s.host.screen_changed(s, screen_part::logo);
        }
        const frame_geometry g = s.host.frame(s);
        const cell_size c = s.host.fonts(s).normal;
        // Decided again at each root paint and before the host is told, because the view chooses
        // its cell by it. With normal cells of 8 × 16 the limits are 600 and 400 pixels: a client
        // area of 600 × 400 gets the normal cell, one of 599 × 400 the small one.
        s.root_small_cells = g.client_width < root_normal_columns * c.width ||
                             g.client_height < root_normal_lines * c.height;
        s.host.screen_changed(s, screen_part::root_paint);
    }
    void operator()(const proto::msg_state& m) {
        const bool busy = (m.state & proto::display_busy) != 0;
        // Compared before the flag is overwritten. A second busy message in a row thus leaves
        // caret_hidden alone, while the cursor update and the host's notification happen each
        // time.
        const bool changed = busy != s.busy;
        s.busy = busy;
        gui_cursor_update(s);
        if (changed) s.caret_hidden = busy;
        s.host.busy_changed(s);
    }
    // The two ends of an update differ here in this flag: a plain end turns the link-wait service
    // on, a continued one turns it off. An empty packet turns it on as well, in gui_screen_packet.
    void operator()(const proto::msg_end_update&) { s.link_wait_service = true; }
    void operator()(const proto::msg_end_continued&) { s.link_wait_service = false; }
    void operator()(const proto::msg_main_frame& m) { s.host.frame_place(s, frame_placement_for(s, m)); }
    void operator()(const proto::msg_menu& m) {
        if (ui_menu_build(s, m.bytes)) s.host.menu_changed(s, menu_part::menu);
    }
    void operator()(const proto::msg_status& m) {
        // The protocol's number for the layout becomes the host's own status_layout; other field
        // numbers pass through as they are.
        s.host.status_changed(s, m.field == proto::status_layout_field ? status_layout : int(m.field));
    }
    void operator()(const proto::msg_dialog_request&) { s.host.dialog_requested(s); }
    void operator()(const proto::msg_window_create& m) { s.host.window_created(s, m.window); }
    void operator()(const proto::msg_softkeys& m) {
        // These are the command window's labels, hence the buttons kept in the side and window -1
        // in the call.
        s.softkey_count = softkeys_update(s, m.labels, s.softkeys);
        s.host.softkeys_changed(s, -1, s.softkey_count);
    }
    void operator()(const proto::msg_local_softkeys& m) {
        // Worked out on an array of its own, so the command window's buttons in s.softkeys stay as
        // they are.
        softkey_button buttons[softkey_buttons];
        const int n = softkeys_update(s, m.labels, buttons);
        s.host.softkeys_changed(s, m.window, n);
    }
    void operator()(const proto::msg_scroll& m) { part(m.window, window_part::scroll); }
    void operator()(const proto::msg_header& m) { part(m.window, window_part::header); }
    void operator()(const proto::msg_window_destroy& m) { s.host.window_destroyed(s, m.window); }
    void operator()(const proto::msg_command_line& m) { s.host.command_line_changed(s, m.flags); }
    void operator()(const proto::msg_message_line&) { s.host.message_line_changed(s); }
    void operator()(const proto::msg_repaint&) { s.host.screen_changed(s, screen_part::repaint_request); }
    void operator()(const proto::msg_button_bar& m) { part(m.window, window_part::buttons); }
    void operator()(const proto::msg_editor& m) { s.host.editor_operation(s, m); }
    void operator()(const proto::msg_edit_field& m) { part(m.window, window_part::edit_field); }
    void operator()(const proto::msg_focus_capture&) { s.host.command_line_changed(s, command_capture); }
    void operator()(const proto::msg_layout_report&) { windows_report_layout(s); }
    void operator()(const proto::msg_caption& m) { part(m.window, window_part::caption); }
    void operator()(const proto::msg_clipboard& m) {
        // The text must be in own_clipboard before the call, since set_text names that field as
        // the source and carries no text itself.
        s.clip.own_clipboard = clip_put_text(m.text);
        s.host.clipboard(s, clip_part::set_text);
    }
    void operator()(const proto::msg_show& m) { part(m.window, window_part::show); }
    void operator()(const proto::msg_page_list&) { s.host.menu_changed(s, menu_part::page_popup); }
    void operator()(const proto::msg_panel_controls& m) { part(m.window, window_part::panel_controls); }
    void operator()(const proto::msg_panel_states& m) { part(m.window, window_part::panel_states); }
    void operator()(const proto::msg_drag_text& m) { s.host.drag_started(s, m.mode, m.text); }
    void operator()(const proto::msg_toolbar& m) {
        if (ui_toolbar_build(s, m.bytes)) s.host.menu_changed(s, menu_part::toolbar);
    }
    void operator()(const proto::msg_bars_shown& m) {
        // Shown, hidden and laid out again only on a change.
        if (ui_bars_visibility(s, m.toolbar, m.statusbar)) s.host.screen_changed(s, screen_part::bars_shown);
    }
    void operator()(const proto::msg_clipboard_read&) { s.host.clipboard(s, clip_part::read_request); }
    void operator()(const proto::msg_winhelp& m) {
        s.host.log(s, "no system help viewer here: " + m.file);
    }
    void operator()(const proto::msg_main_caption&) { s.host.screen_changed(s, screen_part::caption); }
    void operator()(const proto::msg_help_pick&) {
        // Set before the two calls, so that both the cursor update and the host find the mode
        // already on.
        s.help_pick_mode = true;
        gui_cursor_update(s);
        s.host.busy_changed(s);
    }
    void operator()(const proto::msg_popup_owner&) {
        // Popup menus stay owned by the main window: a remote peer's screen
        // context names no window of this side.
        s.host.menu_changed(s, menu_part::popup_owner);
    }
    void operator()(const proto::msg_clipboard_put& m) {
        // Mode 2 puts the whole collection on the clipboard and keeps none.
        std::string whole;
        // On true, `whole` holds the text that replaces the clipboard; on false own_clipboard is
        // untouched and the host hears only about the collector.
        if (clip_collect(s.clip, m.mode, m.text, whole)) {
            s.clip.own_clipboard = std::move(whole);
            s.host.clipboard(s, clip_part::set_text);
        } else {
            s.host.clipboard(s, clip_part::collect);
        }
    }
    void operator()(const proto::msg_attention&) {
        // One notification per flash: while frame_flashing stays set, further attention messages
        // are passed over, as they are when the main window is not minimised.
        if (s.host.frame(s).minimised && !s.frame_flashing) {
            s.frame_flashing = true;
            s.host.screen_changed(s, screen_part::attention);
        }
    }
    void operator()(const proto::msg_progress&) { s.host.status_changed(s, status_progress); }
    void operator()(const proto::msg_tab_marks& m) { part(m.window, window_part::tab_marks); }
    void operator()(const proto::msg_viewer_dde& m) { s.host.log(s, "no DDE here: " + m.text); }
    void operator()(const proto::msg_tab_size&) { s.host.screen_changed(s, screen_part::tab_size); }
    void operator()(const proto::msg_history&) { s.host.menu_changed(s, menu_part::recent_list); }
    void operator()(const proto::msg_colour_table& m) { part(m.window, window_part::colour_table); }
    void operator()(const proto::msg_edit_state& m) { part(m.window, window_part::tip); }
    void operator()(const proto::msg_char_display&) { s.host.screen_changed(s, screen_part::char_display); }
    // The opcode is part of the message's type, so one body serves the whole family and hands the
    // opcode on from the template argument.
    template <uint8_t Op>
    void operator()(const proto::msg_help_of<Op>& m) {
        s.host.help_viewer(s, Op, m.bytes);
    }
    void operator()(const proto::msg_help_pair& m) {
        // Longer texts are cut at the limits, shorter and empty ones pass whole. Both fields are
        // filled before the host is told, because the notification carries no text.
        s.help_tip_title = m.first.substr(0, help_tip_title_max);
        s.help_tip_text = m.second.substr(0, help_tip_text_max);
        s.host.screen_changed(s, screen_part::help_tip);
    }
    void operator()(const proto::msg_message_plain& m) { message(0, m.text); }
    void operator()(const proto::msg_message_marked& m) { message(1, m.text); }
    void message(int colour, const std::string& text) {
        // Both kinds of message text ask for an acknowledgement through this flag; list_packet in
        // turn leaves the reply alone when such a text ends the packet.
        s.update_ack = true;
        s.host.message_shown(s, colour, text);
    }
    // Messages with no effect beyond the model: 18 (read with the packet),
    // 19, 65.
    template <class M>
    void operator()(const M&) {}
};

// The unknown opcode: the core speaks another protocol.
[[noreturn]] void incompatible(gui_side& s) {
    // The order matters: the box has to be shown while the process still runs, and the drivers
    // closed before gui_exit, which must not return because this function is declared noreturn.
    gui_warning_box(s, text_incompatible);
    s.pump.close_drivers(s);
    gui_exit(s, 0);
}

// Serves the start and the close operation alike; neither has anything to answer.
void driver_start(gui_side&, driver_reply& reply) { reply.set_length(0); }

void driver_setting(gui_side& s, const driver_request& req, driver_reply& reply) {
    // The text need not end with a 0: strnlen stops at the first 0 or at the operand's size, so
    // nothing behind the request is read.
    const char* t = reinterpret_cast<const char*>(req.operands());
    const std::string line(t, strnlen(t, req.operand_size()));
    const setting_result r = screen_setting(s.settings, line);
    // `changed` is a set of bits, so one line may cause both refreshes. Before the main window
    // exists there is nothing to refresh and only the reply is made.
    if ((r.changed & setting_changed_caption) && s.frame_exists) s.host.screen_changed(s, screen_part::caption);
    if ((r.changed & setting_changed_palette) && s.frame_exists) gui_palette_refresh(s);
    // The same size that reply_room_needed names for this operation, so the check in
    // gui_screen_driver covers whatever fits in here. Change the two together.
    uint8_t out[setting_error_reply_size];
    const size_t n = setting_reply(r, out);
    reply.set_data(out, n);
}

void driver_describe(gui_side& s, driver_reply& reply) {
    // Asked once and used twice: the cells described to the core and those noted in the model have
    // to be the same.
    const font_cells f = s.host.fonts(s);
    const std::vector<uint8_t> d = screen_description(s.settings, f, s.host.full_screen(s), s.icon_faces);
    // The model tells the windows' fonts apart by the cells described.
    model_note_fonts(s, f);
    reply.set_data(d.data(), d.size());
}

// Bytes operations 0-3 answer with at most.
size_t reply_room_needed(gui_side& s, uint8_t op) {
    // Only the description varies in length, by the language text. Start and close need 0 bytes,
    // yet gui_screen_driver still refuses a reply with no capacity at all.
    if (op == drv_op_info) return proto::description_size_base + s.settings.language.size();
    if (op == drv_op_config) return setting_error_reply_size;
    return 0;
}

// A first reading context, when none is kept (the first packet, or one read
// from inside another).
[[gnu::cold, gnu::noinline]] void first_context(std::vector<proto::read_context>& context) { context.emplace_back(); }

// The packet every PRINT of a running script sends, one message line and
// the end of the update: read and applied without the list of records, with
// the same changes and effects in the same order as the list would make.
// False, with nothing applied, for any other packet.
bool lone_message_line(gui_side& s, const uint8_t* messages, size_t size, driver_reply* reply) {
    // A cheap look at both ends before any buffer is moved; two bytes are the least that can hold
    // both opcodes. What lies between is still unknown, so read_lone_message_line has the last
    // word.
    if (size < 2 || messages[0] != proto::op_message_line || messages[size - 1] != proto::op_end_update) return false;
    // The kept context, taken out as the list's reading takes it.
    std::vector<proto::read_context> context = std::move(s.packet_context);
    if (context.empty()) [[unlikely]]
        first_context(context);
    proto::msg_message_line line;
    // Hands the buffers back on every return, a refused packet included, so that list_packet finds
    // the context in the side again. `keep` is declared after the objects it refers to and is thus
    // destroyed before them. The pieces go back first, because the context that takes them is
    // moved away next.
    struct give_back {
        gui_side& s;
        std::vector<proto::read_context>& context;
        proto::msg_message_line& line;
        ~give_back() {
            context.front().line_pieces = std::move(line.pieces);
            s.packet_context = std::move(context);
        }
    } keep{s, context, line};
    proto::read_context& ctx = context.front();
    proto::screen_read_context(s.model, size, ctx);
    // Nothing has been counted or applied up to here, so on false list_packet can read the same
    // bytes from the start.
    if (!proto::read_lone_message_line(messages, size, ctx, line)) return false;
    ++s.model.packets;
    effects fx{s};
    // Model, then effect, one message after the other: the host hears of the line before the end
    // of the update is applied.
    proto::screen_apply(s.model, line);
    fx(line);
    const proto::msg_end_update end;
    proto::screen_apply(s.model, end);
    fx(end);
    // This packet closes with the end of an update and not with a message text, so its reply is
    // emptied without the test list_packet makes.
    if (reply) reply->set_length(0);
    return true;
}

}  // namespace

namespace {

// Any packet but a lone message line: read into the list of messages, then
// applied one by one. Out of line, so the message-line path stays small.
[[gnu::noinline]] void list_packet(gui_side& s, const uint8_t* messages, size_t size, driver_reply* reply) {
    // The kept room, taken out while this packet is read and applied (a
    // packet read from inside this one would find it empty).
    std::vector<proto::message> list = std::move(s.packet_messages);
    list.clear();
    std::vector<proto::read_context> context = std::move(s.packet_context);
    if (context.empty()) [[unlikely]]
        first_context(context);
    // Runs after a dropped packet as well as at the normal end. With several message lines in the
    // list, the pieces of the last one are the ones kept, since each assignment replaces the one
    // before.
    struct give_back {
        gui_side& s;
        std::vector<proto::message>& list;
        std::vector<proto::read_context>& context;
        ~give_back() {
            // A message line's pieces go back to the context with their
            // buffers, for the next message line to fill.
            for (proto::message& m : list)
                if (auto* line = std::get_if<proto::msg_message_line>(&m)) context.front().line_pieces = std::move(line->pieces);
            list.clear();
            s.packet_messages = std::move(list);
            s.packet_context = std::move(context);
        }
    } keep{s, list, context};
    // Every window slot the packet names is loaded from the model when first
    // named, so a context kept from an earlier packet reads as a new one.
    proto::read_context& ctx = context.front();
    proto::screen_read_context(s.model, size, ctx);
    // The whole packet is read before its first message is applied, so a bad message near the end
    // leaves no half-applied packet in the model.
    const proto::packet_result r = proto::read_packet(messages, size, ctx, list);
    if (!r.ok) {
        // Only an opcode missing from the protocol's table ends the process; a known one that
        // could not be read costs just this packet. The sign is tested first because the cast
        // would turn -1 into 255, which is a real opcode.
        if (r.opcode >= 0 && !proto::message_find(uint8_t(r.opcode))) incompatible(s);
        // A window past the host's table: no window is made for it.
        if (r.opcode == proto::op_window_create && r.what == proto::window_out_of_range)
            gui_warning_box(s, text_window_create_error);
        // Dropped packets have a count of their own and do not enter s.model.packets. The sender
        // gets the ordinary empty reply.
        ++s.dropped_packets;
        s.host.packet_dropped(s, r);
        if (reply) reply->set_length(0);
        return;
    }
    ++s.model.packets;
    effects fx{s};
    for (const proto::message& msg : list) {
        const uint8_t op = proto::message_op(msg);
        cell_rect dirty{};
        int window = -1;
        // The pieces start at the cursor the model holds before this message, so the rectangle has
        // to be computed ahead of screen_apply.
        if (const auto* c = std::get_if<proto::msg_window_content>(&msg)) {
            window = c->window;
            dirty = content_extent(s.model.windows[window].cursor, c->pieces);
        } else if (const auto* r = std::get_if<proto::msg_root_paint>(&msg)) {
            // Kept in the side because screen_changed carries no rectangle; it is in place before
            // the visit below reports root_paint.
            s.root_dirty = content_extent(s.model.root.cursor, r->pieces);
        }
        proto::screen_apply(s.model, msg);
        // Window content is reported here and not in `effects`, whose operators do not get the
        // rectangle. A `window` of -1 marks every other kind of message.
        if (window >= 0) s.host.window_changed(s, window, dirty);
        std::visit(fx, msg);
        fx.last_op = op;
    }
    // Only the last message counts: a text followed by an end of update still gets the empty
    // reply. A text in last place leaves the reply as the caller passed it in.
    const bool leave_reply = fx.last_op == proto::op_message_plain || fx.last_op == proto::op_message_marked;
    if (reply && !leave_reply) reply->set_length(0);
}

}  // namespace

void gui_screen_packet(gui_side& s, const uint8_t* messages, size_t size, driver_reply* reply) {
    // Comes before any reading, so the host also sees empty packets and those dropped later.
    s.host.packet_received(s, messages, size);
    if (size == 0) [[unlikely]] {
        // An empty packet: the core waits for the link.
        s.link_wait_service = true;
        ++s.model.packets;
        ++s.model.updates;
        if (reply) reply->set_length(0);
        return;
    }
    if (lone_message_line(s, messages, size, reply)) [[likely]] return;
    list_packet(s, messages, size, reply);
}

void gui_screen_driver(gui_side& s, const driver_request& req, driver_reply& reply) {
    // The former value is saved, not assumed, so a request that runs inside another one gives the
    // outer request its state back.
    const int saved = s.gui.dispatch_state;
    s.gui.dispatch_state = dispatch_in_packet;
    const uint8_t op = req.op();
    switch (op) {
        case drv_op_start:
        case drv_op_close:
        case drv_op_config:
        case drv_op_info:
            // The room is checked before the operation runs, so a setting is not applied when its
            // answer could not be delivered. The break leaves only the switch: the state check and
            // the restore below still happen.
            if (reply.capacity < reply_room_needed(s, op) || reply.capacity == 0) {
                gui_warning_box(s, text_no_reply_room);
                break;
            }
            if (op == drv_op_start || op == drv_op_close) driver_start(s, reply);
            else if (op == drv_op_config) driver_setting(s, req, reply);
            else driver_describe(s, reply);
            break;
        case proto::screen_packet_op: gui_screen_packet(s, req.operands(), req.operand_size(), &reply); break;
        default: reply.set_length(0); break;
    }
    // Shows that something changed the state while the request ran; the saved value is put back in
    // either case.
    if (s.gui.dispatch_state != dispatch_in_packet) gui_warning_box(s, text_wait_in_packet);
    s.gui.dispatch_state = saved;
}

void gui_screen_driver_packet(gui_side& s, const driver_request& req, driver_reply& reply) {
    // The same bracket as in gui_screen_driver without the choice by operation. A change to the
    // state handling there is needed here too.
    const int saved = s.gui.dispatch_state;
    s.gui.dispatch_state = dispatch_in_packet;
    gui_screen_packet(s, req.operands(), req.operand_size(), &reply);
    if (s.gui.dispatch_state != dispatch_in_packet) gui_warning_box(s, text_wait_in_packet);
    s.gui.dispatch_state = saved;
}

int softkeys_update(gui_side& s, const std::vector<proto::softkey_label>& labels,
                    softkey_button (&buttons)[softkey_buttons]) {
    const font_cells cells = s.host.fonts(s);
    const int width = bar_metrics_for(large_sizes(cells)).softkey_width;
    // Labels beyond the last button are left out. Buttons beyond the last label are not touched
    // and keep their former contents, so the returned count matters to the caller.
    const size_t n = std::min(labels.size(), size_t(softkey_buttons));
    for (size_t i = 0; i < n; ++i) {
        const proto::softkey_label& l = labels[i];
        softkey_button& b = buttons[i];
        uint16_t flags = l.flags;
        // Labels of up to 5 characters are not measured. Two pixels of the button stay free: at a
        // width of 50 and 6 pixels a character, 8 characters (48) keep the normal font and 9 (54)
        // do not. The small font is then measured; if that is too wide as well, sk_smallest is set
        // without measuring.
        if (l.text.size() > 5 && s.host.label_width(s, label_font::normal, l.text) > width - 2)
            flags |= s.host.label_width(s, label_font::small, l.text) <= width - 2 ? sk_small : sk_smallest;
        // b.flags holds the size bit added above as well, so a label that has grown too long
        // changes its font even if the flags sent are the same. The exclusive or picks out the
        // bits that differ, and only what depends on them is set again.
        if (flags != b.flags) {
            const uint16_t font_bits = sk_style_mask | sk_small | sk_smaller;
            if ((flags ^ b.flags) & font_bits) b.font = font_of(flags);
            if ((flags ^ b.flags) & sk_disabled) b.disabled = (flags & sk_disabled) != 0;
            b.flags = flags;
        }
        // Set on every call, because a text can change while its flags do not.
        b.shown = shown_label(l.text);
    }
    return int(labels.size());
}

frame_placement frame_placement_for(gui_side& s, const proto::msg_main_frame& m) {
    const frame_geometry g = s.host.frame(s);
    const cell_size c = s.host.fonts(s).normal;
    // Starts from the present geometry, so whatever the message leaves out comes back unchanged;
    // show 0 leaves the window's state alone.
    frame_placement p{g.x, g.y, g.width, g.height, 0};
    // The frame's parts around the cells: measured against the
    // multiple-document client, or the frame's own client area.
    const int extra_w = g.width - g.client_width, extra_h = g.height - g.client_height;
    // A frame 976 wide around a client area of 960 has 16 pixels of its own, so 80 columns of 8
    // pixels give 640 + 16 = 656.
    if (m.columns != keep_extent) p.width = c.width * m.columns + extra_w;
    if (m.lines != keep_extent) {
        p.height = c.height * m.lines + extra_h;
        // In the independent-windows layout the menu bar's height comes off again, but not below
        // the minimum: 25 lines of 16 with 60 extra pixels and a menu bar of 20 give 440.
        // windows_report_layout adds the same height to the client height it reports.
        if (!s.settings.mdi) p.height = std::max(p.height - g.menu_bar_height, g.min_height);
    }
    if (m.with_position) {
        if (uint16_t(m.x) != keep_position) p.x = m.x;
        if (uint16_t(m.y) != keep_position) p.y = m.y;
        p.show = m.show;
    }
    return p;
}

void windows_report_layout(gui_side& s) {
    std::vector<layout_window> order;
    s.host.window_layout(s, order);
    std::vector<layout_entry> entries;
    // A first word of 0 marks a window that is not the core's and is skipped; 258 becomes index 2.
    // The host's order is kept, since it carries the z-order. The event is raised even when no
    // entry remains.
    for (const layout_window& w : order)
        if (w.first_word != 0) entries.push_back(layout_entry{int(w.first_word) - 256, w.left, w.top});
    event_window_layout(s, entries);
    if (!s.settings.mdi) {
        const frame_geometry g = s.host.frame(s);
        event_frame_layout(s, g.x, g.y, g.client_width, g.client_height + g.menu_bar_height);
    }
}

void model_note_fonts(gui_side& s, const font_cells& f) {
    // The position in this array is the font's index in the model, so the order must stay. Each
    // size is stored in one byte, which holds values up to 255.
    const cell_size cells[3] = {f.normal, f.small, f.px16};
    for (int k = 0; k < 3; ++k) {
        s.model.font_cells[k][0] = uint8_t(cells[k].width);
        s.model.font_cells[k][1] = uint8_t(cells[k].height);
    }
}

}  // namespace ksx
