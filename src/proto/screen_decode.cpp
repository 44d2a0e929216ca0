#include "proto/screen_decode.h"

namespace ksx::proto {
namespace {

// Paints a content stream into a window's cells.
struct window_paint {
    model_window* w;
    static void attribute(void* c, uint16_t word) { static_cast<window_paint*>(c)->w->cursor.attr = word; }
    static void position(void* c, int x, int y) {
        content_cursor& k = static_cast<window_paint*>(c)->w->cursor;
        k.column = x;
        k.line = y;
    }
    static void chars(void* c, uint8_t ch, int n) {
        model_window* w = static_cast<window_paint*>(c)->w;
        for (int i = 0; i < n; ++i) {
            const int x = w->cursor.column++, y = w->cursor.line;
            if (x < 0 || y < 0 || x >= model_max_extent || y >= model_max_extent) continue;
            w->graphics.erase(y * model_max_extent + x);
            w->put(x, y, model_cell{ch, w->cursor.attr, false});
        }
    }
    static void graphic(void* c, const uint8_t* cell, size_t size, int n) {
        model_window* w = static_cast<window_paint*>(c)->w;
        for (int i = 0; i < n; ++i) {
            const int x = w->cursor.column++, y = w->cursor.line;
            if (x < 0 || y < 0 || x >= model_max_extent || y >= model_max_extent) continue;
            w->put(x, y, model_cell{0, w->cursor.attr, true});
            w->graphics[y * model_max_extent + x].assign(cell, cell + size);
        }
    }
};

// Paints a content stream into the message line (one line).
struct line_paint {
    std::vector<model_cell>* cells;
    content_cursor* k;
    static void attribute(void* c, uint16_t word) { static_cast<line_paint*>(c)->k->attr = word; }
    static void position(void* c, int x, int) { static_cast<line_paint*>(c)->k->column = x; }
    static void chars(void* c, uint8_t ch, int n) {
        line_paint* p = static_cast<line_paint*>(c);
        for (int i = 0; i < n; ++i) {
            const int x = p->k->column++;
            if (x < 0 || x >= model_max_extent) continue;
            if (size_t(x) >= p->cells->size()) p->cells->resize(size_t(x) + 1);
            (*p->cells)[size_t(x)] = model_cell{ch, p->k->attr};
        }
    }
};

void ignore_attr(void*, uint16_t) {}
void ignore_pos(void*, int, int) {}
void ignore_chars(void*, uint8_t, int) {}

struct decoder {
    ScreenModel* m;  // null while checking
    const ScreenModel* view;  // the model before the packet, in both passes
    std::map<int, content_read_state> checked;
    packet_reader r;
    size_t declared;
    decode_result res;

    bool fail(const char* what) {
        res.ok = false;
        res.what = what;
        return false;
    }
    bool need(bool ok) { return ok ? true : fail("operands run past the end of the packet"); }
    // A window number operand: reported when out of range.
    bool window_ok(uint8_t n) { return n < model_window_slots ? true : fail("window number out of range"); }
    model_window* win(uint8_t n) { return m ? &m->windows[n] : nullptr; }

    // The window's cells are read in its graphic format, which both passes
    // take from the model as it stands before the packet (message 30, which
    // sets the format, ends its chain).
    bool stream_into_window(uint8_t n) {
        const model_window& seen = view->windows[n];
        model_window* w = win(n);
        window_paint p{w};
        // The check pass carries the stream state from one message to the
        // next of the same packet as the apply pass does in the model.
        auto carried = checked.find(n);
        content_read_state st = w || carried == checked.end()
                                    ? content_read_state{seen.cursor.extension, seen.cursor.attr}
                                    : carried->second;
        const content_sink sink =
            w ? content_sink{&p, window_paint::attribute, window_paint::position, window_paint::chars,
                             window_paint::graphic}
              : content_sink{nullptr, ignore_attr, ignore_pos, ignore_chars, nullptr};
        const bool ok = content_stream_read(r, st, sink, seen.open ? seen.gformat : graphic_format{});
        if (w) w->cursor.extension = st.extension;
        else checked[n] = st;
        return ok ? true : fail("a window's content cannot be read");
    }

    bool message(uint8_t op) {
        switch (op) {
            case op_root_paint: {
                uint8_t ext = 0;
                return need(content_stream_read(r, &ext, {nullptr, ignore_attr, ignore_pos, ignore_chars}));
            }
            case op_state: {
                msg_state s;
                if (!need(read(r, s))) return false;
                if (m) m->state = s.state;
                return true;
            }
            case op_end_update:
                if (m) ++m->updates;
                return true;
            case op_end_continued: return true;
            case op_main_frame: {
                msg_main_frame f;
                if (!need(read(r, f, declared))) return false;
                if (m) m->main_frame = f;
                return true;
            }
            case op_declared_length: {
                msg_declared_length d;
                if (!need(read(r, d))) return false;
                declared = d.value;
                return true;
            }
            case op_window_text: {
                msg_window_text t;
                if (!need(read(r, t))) return false;
                if (m) m->window_text = t.text;
                return true;
            }
            case op_menu:
            case op_toolbar:
                // Their entries belong to the menu language; the message ends
                // the chain, so the rest of the packet is theirs.
                r.pos = r.size;
                return true;
            case op_status: {
                msg_status s;
                if (!need(read(r, s))) return false;
                if (!m) return true;
                if (s.field == status_layout_field) {
                    m->status_widths = s.widths;
                    m->status_texts.clear();
                    m->status_colours.clear();
                    for (size_t i = 0; i < s.widths.size(); ++i) m->status_texts[int(i)] = "";
                    m->progress = msg_progress{};
                } else {
                    m->status_texts[s.field] = s.text.substr(0, 255);
                    m->status_colours[s.field] = s.colour;
                    if (s.field == 0) m->progress = msg_progress{};
                }
                return true;
            }
            case op_dialog_request: {
                msg_dialog_request d;
                if (!need(read(r, d))) return false;
                if (m) {
                    m->dialog = d;
                    m->dialog_pending = true;
                }
                return true;
            }
            case op_window_create: {
                msg_window_create c;
                if (!need(read(r, c)) || !window_ok(c.window)) return false;
                if (model_window* w = win(c.window)) {
                    *w = model_window{};
                    w->open = true;
                    w->desc = c;
                    w->columns = c.columns;
                    w->lines = c.lines;
                    w->hidden = (c.show & 1) != 0;
                    w->gformat = graphic_format_of(c.flags, c.kind[1]);
                }
                return true;
            }
            case op_window_content: {
                const uint8_t n = r.u8();
                if (!need(!r.bad) || !window_ok(n)) return false;
                return stream_into_window(n);
            }
            case op_softkeys:
            case op_local_softkeys: {
                msg_softkeys s;
                if (!need(read(r, s, op == op_local_softkeys))) return false;
                if (s.local && !window_ok(s.window)) return false;
                if (!m) return true;
                if (s.local)
                    m->windows[s.window].softkeys = s.labels;
                else
                    m->softkeys = s.labels;
                return true;
            }
            case op_scroll: {
                msg_scroll s;
                if (!need(read(r, s)) || !window_ok(s.window)) return false;
                if (model_window* w = win(s.window)) {
                    model_scroll& b = (s.code & 1) ? w->hscroll : w->vscroll;
                    b.known = true;
                    b.code = s.code;
                    if (s.has_mode) b.mode = s.mode;
                    if ((s.code & 0xC0) == 0) {
                        b.total = s.total;
                        b.position = s.position;
                        b.page = s.page;
                    }
                }
                return true;
            }
            case op_header: {
                msg_header h;
                if (!need(read(r, h)) || !window_ok(h.window)) return false;
                if (model_window* w = win(h.window)) {
                    if (h.flags & 1) w->header_cols = h.columns;
                    if (h.flags & 2) w->header_lines = h.lines;
                }
                return true;
            }
            case op_window_destroy: {
                msg_window_destroy d;
                if (!need(read(r, d)) || !window_ok(d.window)) return false;
                if (model_window* w = win(d.window)) *w = model_window{};
                return true;
            }
            case op_command_line: {
                msg_command_line c;
                if (!need(read(r, c))) return false;
                if (m) {
                    if (c.flags & 1) m->command_line.prompt = c.prompt;
                    if (c.flags & 2) m->command_line.text = c.text;
                    if (c.flags & 4) m->command_line.caret = c.caret;
                    if (c.flags & 8) m->command_focus = true;
                }
                return true;
            }
            case op_message_line: {
                r.u8();
                if (!need(!r.bad)) return false;
                if (!m) {
                    uint8_t ext = 0;
                    return need(content_stream_read(r, &ext, {nullptr, ignore_attr, ignore_pos, ignore_chars}));
                }
                m->message.clear();
                m->message_cursor.column = 0;
                m->message_cursor.line = 0;
                line_paint p{&m->message, &m->message_cursor};
                return need(content_stream_read(r, &m->message_cursor.extension,
                                                {&p, line_paint::attribute, line_paint::position, line_paint::chars}));
            }
            case op_repaint:
                if (m) ++m->repaint_requests;
                return true;
            case op_button_bar: {
                msg_button_bar b;
                if (!need(read(r, b)) || !window_ok(b.window)) return false;
                if (model_window* w = win(b.window)) w->buttons = b.records;
                return true;
            }
            case op_editor: {
                msg_editor e;
                if (!need(read(r, e)) || !window_ok(e.window)) return false;
                if (model_window* w = win(e.window)) {
                    if (e.kind < editor_caret) {
                        if (e.kind & editor_first) w->editor_text.clear();
                        w->editor_text += e.text;
                    } else if (e.kind == editor_replace_line) {
                        w->editor_text = e.text;
                    }
                }
                return true;
            }
            case op_edit_field: {
                msg_edit_field f;
                if (!need(read(r, f)) || !window_ok(f.window)) return false;
                if (model_window* w = win(f.window)) w->edit_field = f;
                return true;
            }
            case op_focus_capture:
                if (m) m->key_capture = true;
                return true;
            case op_layout_report: return true;
            case op_caption: {
                msg_caption c;
                if (!need(read(r, c)) || !window_ok(c.window)) return false;
                if (model_window* w = win(c.window)) {
                    w->caption_flags = c.flags;
                    if (c.flags & caption_text_flag) w->caption_text = c.text;
                }
                return true;
            }
            case op_clipboard:
            case op_drag_text:
            case op_clipboard_put:
            case op_main_caption:
            case op_viewer_dde:
            case op_message_plain:
            case op_message_marked: {
                msg_text t;
                if (!need(read(r, op, t))) return false;
                if (!m) return true;
                if (op == op_clipboard) m->clipboard = t.text;
                if (op == op_clipboard_put) m->clipboard = t.mode == 0 ? t.text : m->clipboard + t.text;
                if (op == op_main_caption) m->main_caption = t.text;
                if (op == op_message_plain || op == op_message_marked) m->plain_message = t.text;
                return true;
            }
            case op_show: {
                msg_show s;
                if (!need(read(r, s)) || !window_ok(s.window)) return false;
                if (model_window* w = win(s.window)) {
                    if (s.code == 0) w->hidden = true;
                    if (s.code == 1) w->hidden = false;
                    if (s.code == 2 || s.code == 4) {
                        w->hidden = false;
                        ++w->raised;
                    }
                    if (s.code == 3) {
                        w->columns = s.columns;
                        w->lines = s.lines;
                    }
                }
                return true;
            }
            case op_page_list: {
                msg_page_list p;
                if (!need(read(r, p))) return false;
                if (m) m->pages = p;
                return true;
            }
            case op_panel_controls: {
                msg_panel_controls c;
                if (!need(read(r, c)) || !window_ok(c.window)) return false;
                if (model_window* w = win(c.window)) {
                    if (!w->controls_continue) w->controls.clear();
                    w->controls.insert(w->controls.end(), c.controls.begin(), c.controls.end());
                    w->controls_continue = c.continued;
                }
                return true;
            }
            case op_panel_states: {
                msg_panel_states s;
                if (!need(read(r, s))) return fail("a panel state record cannot be read");
                if (!window_ok(s.window)) return false;
                if (model_window* w = win(s.window))
                    for (const panel_state& st : s.states) w->states[st.element] = st;
                return true;
            }
            case op_bars_shown: r.u8(); r.u8(); return need(!r.bad);
            case op_clipboard_read:
            case op_accepted_65: r.u8(); return need(!r.bad);
            case op_tab_size:
            case op_char_display: {
                const uint8_t v = r.u8();
                if (!need(!r.bad)) return false;
                if (m && op == op_tab_size) m->tab_size = v;
                if (m && op == op_char_display) m->char_display = v;
                return true;
            }
            case op_winhelp: {
                msg_winhelp h;
                return need(read(r, h));
            }
            case op_help_pick:
                if (m) m->help_pick = true;
                return true;
            case op_popup_owner: {
                msg_popup_owner p;
                if (!need(read(r, p))) return false;
                if (m) m->popup_owner = p.owner;
                return true;
            }
            case op_attention:
                if (m) ++m->attention;
                return true;
            case op_progress: {
                msg_progress p;
                if (!need(read(r, p))) return false;
                if (m) m->progress = p;
                return true;
            }
            case op_tab_marks: {
                msg_tab_marks t;
                if (!need(read(r, t)) || !window_ok(t.window)) return false;
                if (model_window* w = win(t.window)) w->tab_marks = t.columns;
                return true;
            }
            case op_history: {
                msg_history h;
                if (!need(read(r, h))) return false;
                if (m) m->history = h.entries;
                return true;
            }
            case op_colour_table: {
                msg_colour_table c;
                if (!need(read(r, c)) || !window_ok(c.window)) return false;
                if (model_window* w = win(c.window)) w->colour_table = true;
                return true;
            }
            case op_edit_state: {
                msg_edit_state e;
                if (!need(read(r, e)) || !window_ok(e.window)) return false;
                if (model_window* w = win(e.window)) w->tip = e;
                return true;
            }
            case op_help_request:
            case op_help_request_at:
            case op_viewer_start:
            case op_help_print:
            case op_help_find: {
                msg_help_bytes h;
                return need(read(r, h));
            }
            case op_help_pair: {
                size_t n = 0;
                r.text(&n);
                r.text(&n);
                return need(!r.bad);
            }
            default: return fail("unknown opcode");
        }
    }
};

bool run(decoder& d) {
    while (d.r.pos < d.r.size) {
        d.res.offset = d.r.pos;
        const uint8_t op = d.r.u8();
        d.res.opcode = op;
        const message_def* def = message_find(op);
        if (!def) return d.fail("unknown opcode");
        if (!d.message(op)) return false;
        if (def->kind == chain::ends) {
            if (d.r.pos < d.r.size) {
                d.res.offset = d.r.pos;
                return d.fail("bytes behind a message that ends the chain");
            }
            return true;
        }
    }
    return true;
}

}  // namespace

decode_result screen_decode(ScreenModel& m, const uint8_t* messages, size_t size) {
    // Check the whole packet first, so that a bad one changes nothing.
    decoder check{nullptr, &m, {}, packet_reader(messages, size), size, {}};
    if (!run(check)) return check.res;
    decoder apply{&m, &m, {}, packet_reader(messages, size), size, {}};
    ++m.packets;
    if (size == 0) ++m.updates;  // an empty packet is a poll
    run(apply);
    return decode_result{};
}

}  // namespace ksx::proto
