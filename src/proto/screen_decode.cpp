#include "proto/screen_decode.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace ksx::proto {

// The context a packet is read in: the declared length is the payload's, and
// each window's content continues from where the model's cursor stands.
// A window's slot is read from the model when the packet first names the
// window (`read_context::load`).
void screen_read_context(const ScreenModel& m, size_t size, read_context& ctx) {
    ctx.declared_length = size;
    ctx.source = &m;
    ctx.load = [](const void* source, int n, graphic_format& format, content_read_state& state) {
        const model_window& w = static_cast<const ScreenModel*>(source)->windows[n];
        format = w.open ? w.gformat : graphic_format{};
        state = content_read_state{w.cursor.extension, w.cursor.attr};
    };
    std::fill(std::begin(ctx.loaded), std::end(ctx.loaded), false);
    ctx.message_extension = m.message_cursor.extension;
}

namespace {

// Paints content pieces into a window's cells.
void paint(model_window& w, const std::vector<content_piece>& pieces) {
    for (const content_piece& p : pieces) {
        switch (p.kind) {
            case piece_kind::attribute: w.cursor.attr = p.attribute; break;
            case piece_kind::position:
                w.cursor.column = p.column;
                w.cursor.line = p.line;
                break;
            case piece_kind::chars:
                for (uint8_t ch : p.bytes) {
                    const int x = w.cursor.column++, y = w.cursor.line;
                    if (x < 0 || y < 0 || x >= model_max_extent || y >= model_max_extent) continue;
                    w.graphics.erase(y * model_max_extent + x);
                    w.put(x, y, model_cell{ch, w.cursor.attr, false});
                }
                break;
            case piece_kind::graphic:
                for (int i = 0; i < p.count; ++i) {
                    const int x = w.cursor.column++, y = w.cursor.line;
                    if (x < 0 || y < 0 || x >= model_max_extent || y >= model_max_extent) continue;
                    w.put(x, y, model_cell{0, w.cursor.attr, true});
                    w.graphics[y * model_max_extent + x] = p.bytes;
                }
                break;
        }
    }
}

// Paints content pieces into the message line (one line).
void paint_line(ScreenModel& m, const std::vector<content_piece>& pieces) {
    content_cursor& k = m.message_cursor;
    for (const content_piece& p : pieces) {
        switch (p.kind) {
            case piece_kind::attribute: k.attr = p.attribute; break;
            case piece_kind::position: k.column = p.column; break;
            case piece_kind::chars: {
                // The run's cells inside the model's extent; the line grows
                // once for the whole run.
                const int first = k.column;
                const int count = int(p.bytes.size());
                const int lo = std::max(first, 0);
                const int hi = std::min(first + count, model_max_extent);
                if (hi > lo) {
                    if (size_t(hi) > m.message.size()) m.message.resize(size_t(hi));
                    model_cell* cells = m.message.data();
                    const uint8_t* bytes = p.bytes.data() + (lo - first);
                    for (int x = lo; x < hi; ++x) cells[x] = model_cell{*bytes++, k.attr};
                }
                k.column = first + count;
                break;
            }
            case piece_kind::graphic: break;  // a text-only stream has none
        }
    }
}

// Applies one message to the model. Messages the model does not keep (the
// root screen, menus, help requests, ...) change nothing.
struct apply {
    ScreenModel& m;

    template <class M>
    void operator()(const M&) {}

    void operator()(const msg_root_paint& r) { paint(m.root, r.pieces); }
    void operator()(const msg_state& s) { m.state = s.state; }
    void operator()(const msg_end_update&) { ++m.updates; }
    void operator()(const msg_main_frame& f) { m.main_frame = f; }
    void operator()(const msg_window_text& t) { m.window_text = t.text; }
    void operator()(const msg_status& s) {
        if (s.field == status_layout_field) {
            m.status_widths = s.widths;
            m.status_texts.clear();
            m.status_colours.clear();
            for (size_t i = 0; i < s.widths.size(); ++i) m.status_texts[int(i)] = "";
            m.progress = msg_progress{};
        } else {
            m.status_texts[s.field] = s.text.substr(0, 255);
            m.status_colours[s.field] = s.colour;
            if (s.field == 0) m.progress = msg_progress{};
        }
    }
    void operator()(const msg_dialog_request& d) {
        m.dialog = d;
        m.dialog_pending = true;
    }
    void operator()(const msg_window_create& c) {
        model_window& w = m.windows[c.window];
        w = model_window{};
        w.open = true;
        w.desc = c;
        // The font whose cells the core asked for, medium when they match
        // more than one.
        for (uint8_t k : {uint8_t(0), uint8_t(1), uint8_t(2)})
            if (m.font_cells[k][0] == c.cell_w && m.font_cells[k][1] == c.cell_h) {
                w.font = k;
                break;
            }
        w.columns = c.columns;
        w.lines = c.lines;
        w.hidden = (c.show & 1) != 0;
        w.gformat = graphic_format_of(c.flags, c.kind[1]);
        w.stacked = ++m.stack_clock;
    }
    void operator()(const msg_window_content& c) {
        model_window& w = m.windows[c.window];
        paint(w, c.pieces);
        w.cursor.extension = c.after.extension;
    }
    void operator()(const msg_softkeys& s) { m.softkeys = s.labels; }
    void operator()(const msg_local_softkeys& s) {
        m.windows[s.window].softkeys = s.labels;
        m.windows[s.window].editor_line_mode = 1;
    }
    void operator()(const msg_scroll& s) {
        model_window& w = m.windows[s.window];
        model_scroll& b = (s.code & 1) ? w.hscroll : w.vscroll;
        b.known = true;
        b.code = s.code;
        if (s.has_mode) b.mode = s.mode;
        if ((s.code & scroll_no_values) == 0) {
            b.total = s.total;
            b.position = s.position;
            b.page = s.page;
        }
    }
    void operator()(const msg_header& h) {
        model_window& w = m.windows[h.window];
        if (h.flags & 1) w.header_cols = h.columns;
        if (h.flags & 2) w.header_lines = h.lines;
    }
    void operator()(const msg_window_destroy& d) { m.windows[d.window] = model_window{}; }
    void operator()(const msg_command_line& c) {
        if (c.flags & command_prompt) m.command_line.prompt = c.prompt;
        if (c.flags & command_text) m.command_line.text = c.text;
        if (c.flags & command_caret) m.command_line.caret = c.caret;
        if (c.flags & command_focus) m.command_focus = true;
    }
    void operator()(const msg_message_line& l) {
        m.message.clear();
        m.message_cursor.column = 0;
        m.message_cursor.line = 0;
        paint_line(m, l.pieces);
        m.message_cursor.extension = l.extension_after;
    }
    void operator()(const msg_repaint&) { ++m.repaint_requests; }
    void operator()(const msg_button_bar& b) { m.windows[b.window].buttons = b.records; }
    void operator()(const msg_editor& e) {
        model_window& w = m.windows[e.window];
        if (e.kind < editor_caret) {
            // A transfer: the first piece starts the text, the last one
            // makes it the control's text with the caret at its start.
            if (e.kind & editor_first) w.editor_text.clear();
            w.editor_text += e.text;
            if (e.kind & editor_last) {
                w.editor_caret = 0;
                w.editor_modified = false;
            }
        } else if (e.kind == editor_caret || e.kind == editor_caret_select) {
            w.editor_caret = editor_caret_at(w.editor_text, w.editor_caret, e.a, e.b);
        } else if (e.kind == editor_replace_line) {
            editor_replace_caret_line(w.editor_text, w.editor_caret, e.text);
            w.editor_modified = true;
        } else if (e.kind >= editor_input_text && e.kind <= editor_input_text + 2) {
            w.editor_line_mode = uint8_t(2 + e.kind - editor_input_text);
            w.editor_line_text = e.text;
        } else if (e.kind == editor_close) {
            w.editor_send_pending = true;
        }
    }
    void operator()(const msg_edit_field& f) { m.windows[f.window].edit_field = f; }
    void operator()(const msg_focus_capture&) { m.key_capture = true; }
    void operator()(const msg_caption& c) {
        model_window& w = m.windows[c.window];
        w.caption_flags = c.flags;
        if (c.flags & caption_text_flag) w.caption_text = c.text;
    }
    void operator()(const msg_clipboard& t) { m.clipboard = t.text; }
    void operator()(const msg_clipboard_put& t) { m.clipboard = t.mode == 0 ? t.text : m.clipboard + t.text; }
    void operator()(const msg_main_caption& t) { m.main_caption = t.text; }
    void operator()(const msg_message_plain& t) { m.plain_message = t.text; }
    void operator()(const msg_message_marked& t) { m.plain_message = t.text; }
    void operator()(const msg_show& s) {
        model_window& w = m.windows[s.window];
        if (s.code == show_hide) w.hidden = true;
        if (s.code == show_show) w.hidden = false;
        if (s.code == show_raise_old || s.code == show_raise) {
            w.hidden = false;
            ++w.raised;
            w.stacked = ++m.stack_clock;
        }
        if (s.code == show_size) {
            w.columns = s.columns;
            w.lines = s.lines;
        }
    }
    void operator()(const msg_page_list& p) { m.pages = p; }
    void operator()(const msg_panel_controls& c) {
        model_window& w = m.windows[c.window];
        // A new list numbers its elements anew: the states of the old one
        // go with it (the core sends every state of the new list).
        if (!w.controls_continue) {
            w.controls.clear();
            w.list_items.clear();
            w.states.clear();
        }
        w.controls.insert(w.controls.end(), c.controls.begin(), c.controls.end());
        w.controls_continue = c.continued;
    }
    void operator()(const msg_panel_states& s) {
        model_window& w = m.windows[s.window];
        for (const panel_state& st : s.states) {
            if (st.state == 255 && panel_state_has_field(st.code)) w.list_items[st.element] = st.text;
            else w.states[st.element] = st;
        }
    }
    void operator()(const msg_tab_size& t) { m.tab_size = t.value; }
    void operator()(const msg_char_display& c) { m.char_display = c.value; }
    void operator()(const msg_help_pick&) { m.help_pick = true; }
    void operator()(const msg_popup_owner& p) { m.popup_owner = p.owner; }
    void operator()(const msg_attention&) { ++m.attention; }
    void operator()(const msg_progress& p) { m.progress = p; }
    void operator()(const msg_tab_marks& t) { m.windows[t.window].tab_marks = t.columns; }
    void operator()(const msg_history& h) { m.history = h.entries; }
    void operator()(const msg_colour_table& c) {
        model_window& w = m.windows[c.window];
        w.colour_table = true;
        w.colour_rgb.assign(c.rgb, c.rgb + sizeof c.rgb);
    }
    void operator()(const msg_edit_state& e) { m.windows[e.window].tip = e; }
};

}  // namespace

decode_result screen_decode(ScreenModel& m, const uint8_t* messages, size_t size) {
    // Read the whole packet first, so that a bad one changes nothing.
    read_context ctx;
    screen_read_context(m, size, ctx);
    std::vector<message> list;
    const packet_result r = read_packet(messages, size, ctx, list);
    if (!r.ok) return r;
    ++m.packets;
    if (size == 0) ++m.updates;  // an empty packet is a poll
    for (const message& msg : list) screen_apply(m, msg);
    return decode_result{};
}

void screen_apply(ScreenModel& m, const message& msg) { std::visit(apply{m}, msg); }
void screen_apply(ScreenModel& m, const msg_message_line& line) { apply{m}(line); }
void screen_apply(ScreenModel& m, const msg_end_update& end) { apply{m}(end); }

}  // namespace ksx::proto
