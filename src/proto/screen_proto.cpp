#include "proto/screen_proto.h"

namespace ksx::proto {
namespace {

// Reads a text up to its 0; false when the 0 is missing.
bool text(packet_reader& r, std::string& out) {
    if (r.pos >= r.size) {
        r.bad = true;
        return false;
    }
    size_t n = 0;
    const char* s = r.text(&n);
    if (r.bad) return false;
    out.assign(s, n);
    return true;
}

void put_text(packet_writer& w, const std::string& s) {
    w.bytes(s.data(), s.size());
    w.u8(0);
}

bool ok(const packet_reader& r) { return !r.bad; }

}  // namespace

const message_def* message_find(uint8_t op) {
    for (const message_def& d : message_defs)
        if (d.op == op) return &d;
    return nullptr;
}

bool content_stream_read(packet_reader& r, content_read_state& st, const content_sink& sink,
                         const graphic_format& format) {
    const size_t cell_size = graphic_cell_bytes(format);
    uint8_t cell[graphic_cell_max];
    auto graphic = [&]() { return cell_size && (st.attribute & 0xFF) >= 0xF0; };
    // One encoded cell, painted `count` times.
    auto read_cell = [&](int count) {
        const bool ok = format.kind == graphic_kind::small ? small_cell_read(r, cell)
                                                            : bitmap_cell_read(r, format.mask, cell, cell_size);
        if (!ok) return false;
        if (sink.graphic) sink.graphic(sink.ctx, cell, cell_size, count);
        return true;
    };
    for (;;) {
        if (!r.have(1)) return false;
        const uint8_t c = r.u8();
        switch (c) {
            case cs_literal: {
                if (!r.have(1)) return false;
                sink.chars(sink.ctx, r.u8(), 1);
                break;
            }
            case cs_attribute: {
                if (!r.have(1)) return false;
                const uint8_t a = r.u8();
                if (a == cs_extended_mark) {
                    if (!r.have(2)) return false;
                    const uint16_t v = r.u16();
                    st.extension = uint8_t(v >> 8);
                    st.attribute = v;
                } else {
                    st.attribute = uint16_t(a | (st.extension << 8));
                }
                sink.attribute(sink.ctx, st.attribute);
                break;
            }
            case cs_position: {
                if (!r.have(2)) return false;
                const int x = r.u8();
                const int y = r.u8();
                sink.position(sink.ctx, x, y);
                break;
            }
            case cs_repeat: {
                if (!r.have(1)) return false;
                const int n = r.u8();
                if (graphic()) {
                    if (!read_cell(n)) return false;
                    break;
                }
                if (!r.have(1)) return false;
                sink.chars(sink.ctx, r.u8(), n);
                break;
            }
            case cs_end: return true;
            default:
                if (graphic()) {
                    --r.pos;
                    if (!read_cell(1)) return false;
                } else {
                    sink.chars(sink.ctx, c, 1);
                }
                break;
        }
    }
}

bool content_stream_read(packet_reader& r, uint8_t* extension, const content_sink& sink) {
    content_read_state st{*extension, 0};
    const bool ok = content_stream_read(r, st, sink, graphic_format{});
    *extension = st.extension;
    return ok;
}

void write(packet_writer& w, const msg_state& m) {
    w.u8(op_state);
    w.u8(m.state);
}
bool read(packet_reader& r, msg_state& m) {
    m.state = r.u8();
    return ok(r);
}

void write(packet_writer& w, const msg_main_frame& m) {
    w.u8(op_main_frame);
    w.u8(m.columns);
    w.u8(m.lines);
    if (m.with_position) {
        w.u16(uint16_t(m.x));
        w.u16(uint16_t(m.y));
        w.u8(m.show);
    }
}
bool read(packet_reader& r, msg_main_frame& m, size_t declared_length) {
    m.columns = r.u8();
    m.lines = r.u8();
    m.with_position = declared_length > 4;
    if (m.with_position) {
        m.x = int16_t(r.u16());
        m.y = int16_t(r.u16());
        m.show = r.u8();
    }
    return ok(r);
}

void write(packet_writer& w, const msg_declared_length& m) {
    w.u8(op_declared_length);
    w.u8(0);
    w.u16(m.value);
}
bool read(packet_reader& r, msg_declared_length& m) {
    r.u8();
    m.value = r.u16();
    return ok(r);
}

void write(packet_writer& w, const msg_window_text& m) {
    w.u8(op_window_text);
    w.u8(m.window);
    put_text(w, m.text);
}
bool read(packet_reader& r, msg_window_text& m) {
    m.window = r.u8();
    return ok(r) && text(r, m.text);
}

void write(packet_writer& w, const msg_status& m) {
    w.u8(op_status);
    w.u8(m.field);
    w.u8(m.colour);
    if (m.field == status_layout_field) {
        for (uint8_t width : m.widths) w.u8(width ? width : 1);
        w.u8(0);
        return;
    }
    for (char c : m.text) w.u8(c ? uint8_t(c) : uint8_t(' '));
    w.u8(0);
}
bool read(packet_reader& r, msg_status& m) {
    m.field = r.u8();
    m.colour = r.u8();
    if (!ok(r)) return false;
    if (m.field == status_layout_field) {
        m.widths.clear();
        for (;;) {
            if (!r.have(1)) return false;
            const uint8_t v = r.u8();
            if (v == 0) return true;
            m.widths.push_back(v);
        }
    }
    return text(r, m.text);
}

void write(packet_writer& w, const msg_dialog_request& m) {
    w.u8(op_dialog_request);
    w.u8(m.mode);
    for (const std::string& t : m.texts) put_text(w, t);
}
bool read(packet_reader& r, msg_dialog_request& m) {
    m.mode = r.u8();
    if (!ok(r)) return false;
    for (std::string& t : m.texts)
        if (!text(r, t)) return false;
    return true;
}

void write(packet_writer& w, const msg_window_create& m) {
    w.u8(op_window_create);
    w.u8(m.window);
    w.u8(m.show);
    w.u8(m.icon);
    if (m.icon == 255) put_text(w, m.icon_text);
    w.u16(m.flags);
    w.u8(m.kind[0]);
    w.u8(m.kind[1]);
    w.u8(m.scroll);
    w.u8(m.position);
    w.u8(m.cell_w);
    w.u8(m.cell_h);
    w.u8(m.content_w);
    w.u8(m.content_h);
    w.u8(m.fixed_cols);
    w.u8(m.fixed_lines_less1);
    w.u16(uint16_t(m.x));
    w.u16(uint16_t(m.y));
    w.u8(m.columns);
    w.u8(m.lines);
    w.u8(m.fixed_cols_shown);
    w.u8(m.fixed_lines_shown);
    if (m.flags & 0x4) w.u8(m.header_height);
    put_text(w, m.title);
    w.u8(m.entries);
}
bool read(packet_reader& r, msg_window_create& m) {
    m.window = r.u8();
    m.show = r.u8();
    m.icon = r.u8();
    if (!ok(r)) return false;
    if (m.icon == 255 && !text(r, m.icon_text)) return false;
    m.flags = r.u16();
    m.kind[0] = r.u8();
    m.kind[1] = r.u8();
    m.scroll = r.u8();
    m.position = r.u8();
    m.cell_w = r.u8();
    m.cell_h = r.u8();
    m.content_w = r.u8();
    m.content_h = r.u8();
    m.fixed_cols = r.u8();
    m.fixed_lines_less1 = r.u8();
    m.x = int16_t(r.u16());
    m.y = int16_t(r.u16());
    m.columns = r.u8();
    m.lines = r.u8();
    m.fixed_cols_shown = r.u8();
    m.fixed_lines_shown = r.u8();
    m.header_height = (m.flags & 0x4) ? r.u8() : 0;
    if (!ok(r) || !text(r, m.title)) return false;
    m.entries = r.u8();
    return ok(r);
}

void write(packet_writer& w, const msg_softkeys& m) {
    w.u8(m.local ? op_local_softkeys : op_softkeys);
    if (m.local) w.u8(m.window);
    for (const softkey_label& l : m.labels) {
        w.u8(uint8_t((l.flags & 0x9F) | label_present));
        put_text(w, l.text);
    }
    w.u8(0);
}
bool read(packet_reader& r, msg_softkeys& m, bool local) {
    m.local = local;
    if (local) m.window = r.u8();
    m.labels.clear();
    for (;;) {
        if (!r.have(1)) return false;
        const uint8_t f = r.u8();
        if (f == 0) return true;
        softkey_label l;
        l.flags = uint8_t(f & ~label_present);
        if (!text(r, l.text)) return false;
        m.labels.push_back(std::move(l));
    }
}

void write(packet_writer& w, const msg_scroll& m) {
    w.u8(op_scroll);
    w.u8(m.window);
    if (m.has_mode) w.u8(uint8_t(scroll_mode_flag | (m.mode & 0x0F)));
    w.u8(m.code);
    if ((m.code & 0xC0) == 0) {
        w.u16(m.total);
        w.u16(m.position);
        w.u16(m.page);
    }
}
bool read(packet_reader& r, msg_scroll& m) {
    m.window = r.u8();
    uint8_t f = r.u8();
    m.has_mode = (f & 0xE0) == scroll_mode_flag;
    if (m.has_mode) {
        m.mode = f & 0x0F;
        f = r.u8();
    }
    m.code = f;
    if (ok(r) && (f & 0xC0) == 0) {
        m.total = r.u16();
        m.position = r.u16();
        m.page = r.u16();
    }
    return ok(r);
}

void write(packet_writer& w, const msg_header& m) {
    w.u8(op_header);
    w.u8(m.window);
    w.u8(m.flags);
    if (m.flags & 1) w.u8(m.columns);
    if (m.flags & 2) w.u8(m.lines);
}
bool read(packet_reader& r, msg_header& m) {
    m.window = r.u8();
    m.flags = r.u8();
    if (m.flags & 1) m.columns = r.u8();
    if (m.flags & 2) m.lines = r.u8();
    return ok(r);
}

void write(packet_writer& w, const msg_window_destroy& m) {
    w.u8(op_window_destroy);
    w.u8(m.window);
}
bool read(packet_reader& r, msg_window_destroy& m) {
    m.window = r.u8();
    return ok(r);
}

void write(packet_writer& w, const msg_command_line& m) {
    w.u8(op_command_line);
    w.u8(m.flags);
    if (m.flags & 1) put_text(w, m.prompt);
    if (m.flags & 2) put_text(w, m.text);
    if (m.flags & 4) w.u16(m.caret);
}
bool read(packet_reader& r, msg_command_line& m) {
    m.flags = r.u8();
    if (!ok(r)) return false;
    if ((m.flags & 1) && !text(r, m.prompt)) return false;
    if ((m.flags & 2) && !text(r, m.text)) return false;
    if (m.flags & 4) m.caret = r.u16();
    return ok(r);
}

void write(packet_writer& w, const msg_button_bar& m) {
    w.u8(op_button_bar);
    w.u8(m.window);
    for (const button_record& b : m.records) {
        w.u8(b.kind ? b.kind : 1);
        w.u8(b.a);
        w.u8(b.b);
        put_text(w, b.text);
    }
    w.u8(0);
}
bool read(packet_reader& r, msg_button_bar& m) {
    m.window = r.u8();
    m.records.clear();
    for (;;) {
        if (!r.have(1)) return false;
        button_record b;
        b.kind = r.u8();
        if (b.kind == 0) return true;
        b.a = r.u8();
        b.b = r.u8();
        if (!ok(r) || !text(r, b.text)) return false;
        m.records.push_back(std::move(b));
    }
}

void write(packet_writer& w, const msg_editor& m) {
    w.u8(op_editor);
    w.u8(m.window);
    w.u8(m.kind);
    if (m.kind == editor_caret || m.kind == editor_caret_select) {
        w.u16(uint16_t(m.a));
        w.u16(uint16_t(m.b));
        return;
    }
    if (m.kind == editor_close) return;
    if (m.kind < editor_caret && (m.kind & editor_first)) {
        w.u32(m.total);
        w.u32(m.value);
    }
    put_text(w, m.text);
}
bool read(packet_reader& r, msg_editor& m) {
    m.window = r.u8();
    m.kind = r.u8();
    if (!ok(r)) return false;
    if (m.kind == editor_caret || m.kind == editor_caret_select) {
        m.a = int16_t(r.u16());
        m.b = int16_t(r.u16());
        return ok(r);
    }
    if (m.kind == editor_close) return true;
    if (m.kind < editor_caret && (m.kind & editor_first)) {
        m.total = r.u32();
        m.value = r.u32();
    }
    return ok(r) && text(r, m.text);
}

void write(packet_writer& w, const msg_edit_field& m) {
    w.u8(op_edit_field);
    w.u8(m.window);
    w.u8(m.show);
    if (!m.show) return;
    w.u8(m.column);
    w.u8(m.line);
    w.u8(m.width);
    put_text(w, m.text);
}
bool read(packet_reader& r, msg_edit_field& m) {
    m.window = r.u8();
    m.show = r.u8();
    if (!ok(r) || !m.show) return ok(r);
    m.column = r.u8();
    m.line = r.u8();
    m.width = r.u8();
    return ok(r) && text(r, m.text);
}

void write(packet_writer& w, const msg_caption& m) {
    w.u8(op_caption);
    w.u8(m.window);
    w.u8(m.flags);
    if (m.flags & caption_text_flag) put_text(w, m.text);
}
bool read(packet_reader& r, msg_caption& m) {
    m.window = r.u8();
    m.flags = r.u8();
    if (!ok(r)) return false;
    if (m.flags & caption_text_flag) return text(r, m.text);
    return true;
}

void write(packet_writer& w, uint8_t op, const msg_text& m) {
    w.u8(op);
    if (op == op_drag_text || op == op_clipboard_put) w.u8(m.mode);
    put_text(w, m.text);
}
bool read(packet_reader& r, uint8_t op, msg_text& m) {
    if (op == op_drag_text || op == op_clipboard_put) m.mode = r.u8();
    return ok(r) && text(r, m.text);
}

void write(packet_writer& w, const msg_show& m) {
    w.u8(op_show);
    w.u8(m.window);
    w.u8(m.code);
    if (m.code == 3) {
        w.u8(m.columns);
        w.u8(m.lines);
    }
}
bool read(packet_reader& r, msg_show& m) {
    m.window = r.u8();
    m.code = r.u8();
    if (m.code == 3) {
        m.columns = r.u8();
        m.lines = r.u8();
    }
    return ok(r);
}

void write(packet_writer& w, const msg_page_list& m) {
    w.u8(op_page_list);
    for (const auto& p : m.pages) {
        w.u8(p.first ? p.first : 1);
        put_text(w, p.second);
    }
    w.u8(0);
}
bool read(packet_reader& r, msg_page_list& m) {
    m.pages.clear();
    for (;;) {
        if (!r.have(1)) return false;
        const uint8_t k = r.u8();
        if (k == 0) return true;
        std::string label;
        if (!text(r, label)) return false;
        m.pages.emplace_back(k, std::move(label));
    }
}

void write(packet_writer& w, const msg_panel_controls& m) {
    w.u8(op_panel_controls);
    w.u8(m.window);
    for (const panel_control& c : m.controls) {
        w.u8(c.code);
        w.u8(c.right);
        w.u8(c.bottom);
        w.u8(c.left);
        w.u8(c.top);
        put_text(w, c.text);
    }
    w.u8(m.continued ? list_continues : 0);
}
bool read(packet_reader& r, msg_panel_controls& m) {
    m.window = r.u8();
    m.controls.clear();
    for (;;) {
        if (!r.have(1)) return false;
        panel_control c;
        c.code = r.u8();
        if (c.code == 0 || c.code == list_continues) {
            m.continued = c.code == list_continues;
            return true;
        }
        c.right = r.u8();
        c.bottom = r.u8();
        c.left = r.u8();
        c.top = r.u8();
        if (!ok(r) || !text(r, c.text)) return false;
        m.controls.push_back(std::move(c));
    }
}

void write(packet_writer& w, const msg_panel_states& m) {
    w.u8(op_panel_states);
    w.u8(m.window);
    for (const panel_state& s : m.states) {
        w.u8(s.code);
        w.u16(s.element);
        w.u8(s.state);
        if (s.code == 8) {
            w.u8(s.start);
            w.u8(s.end);
        } else if (panel_state_has_text(s.code)) {
            w.u16(s.capacity);
            put_text(w, s.text);
        } else if (panel_state_has_field(s.code)) {
            w.u16(s.capacity);
            for (size_t i = 0; i < s.capacity; ++i) w.u8(i < s.text.size() ? uint8_t(s.text[i]) : 0);
            w.u8(0);
        }
    }
    w.u8(m.continued ? list_continues : 0);
}
bool read(packet_reader& r, msg_panel_states& m) {
    m.window = r.u8();
    m.states.clear();
    for (;;) {
        if (!r.have(1)) return false;
        panel_state s;
        s.code = r.u8();
        if (s.code == 0 || s.code == list_continues) {
            m.continued = s.code == list_continues;
            return true;
        }
        s.element = r.u16();
        s.state = r.u8();
        if (s.code == 8) {
            s.start = r.u8();
            s.end = r.u8();
        } else if (panel_state_has_text(s.code)) {
            s.capacity = r.u16();
            if (!ok(r) || !text(r, s.text)) return false;
        } else if (panel_state_has_field(s.code)) {
            s.capacity = r.u16();
            if (!r.have(size_t(s.capacity) + 1)) return false;
            const char* f = reinterpret_cast<const char*>(r.base + r.pos);
            size_t n = 0;
            while (n < s.capacity && f[n]) ++n;
            s.text.assign(f, n);
            r.pos += s.capacity;
            if (r.u8() != 0) return false;
        } else if (s.code > 3) {
            // A code without a known layout cannot be stepped over.
            return false;
        }
        if (!ok(r)) return false;
        m.states.push_back(std::move(s));
    }
}

void write(packet_writer& w, const msg_winhelp& m) {
    w.u8(op_winhelp);
    w.u16(m.command);
    put_text(w, m.file);
    put_text(w, m.data);
}
bool read(packet_reader& r, msg_winhelp& m) {
    m.command = r.u16();
    return ok(r) && text(r, m.file) && text(r, m.data);
}

void write(packet_writer& w, const msg_popup_owner& m) {
    w.u8(op_popup_owner);
    w.u32(m.owner);
}
bool read(packet_reader& r, msg_popup_owner& m) {
    m.owner = r.u32();
    return ok(r);
}

void write(packet_writer& w, const msg_progress& m) {
    w.u8(op_progress);
    if (m.none) {
        w.u8(progress_none);
        w.u8(0);
        return;
    }
    if (m.bar) {
        w.u8(progress_bar);
        w.u8(m.value);
        w.u8(m.start);
    } else {
        w.u8(m.value > 200 ? 200 : m.value);
    }
    put_text(w, m.text);
}
bool read(packet_reader& r, msg_progress& m) {
    const uint8_t v = r.u8();
    m.none = v == progress_none;
    m.bar = v == progress_bar;
    m.value = m.none || m.bar ? 0 : v;
    m.start = 0;
    if (ok(r) && m.bar) {
        m.value = r.u8();
        m.start = r.u8();
    }
    return ok(r) && text(r, m.text);
}

void write(packet_writer& w, const msg_tab_marks& m) {
    w.u8(op_tab_marks);
    w.u8(m.window);
    for (uint8_t c : m.columns) w.u8(c == 255 ? 254 : c);
    w.u8(255);
}
bool read(packet_reader& r, msg_tab_marks& m) {
    m.window = r.u8();
    m.columns.clear();
    for (;;) {
        if (!r.have(1)) return false;
        const uint8_t c = r.u8();
        if (c == 255) return true;
        m.columns.push_back(c);
    }
}

void write(packet_writer& w, const msg_history& m) {
    w.u8(op_history);
    for (const std::string& e : m.entries)
        if (!e.empty()) put_text(w, e);
    w.u8(0);
}
bool read(packet_reader& r, msg_history& m) {
    m.entries.clear();
    for (;;) {
        std::string e;
        if (!text(r, e)) return false;
        if (e.empty()) return true;
        m.entries.push_back(std::move(e));
    }
}

void write(packet_writer& w, const msg_colour_table& m) {
    w.u8(op_colour_table);
    w.u8(m.window);
    w.bytes(m.rgb, sizeof m.rgb);
}
bool read(packet_reader& r, msg_colour_table& m) {
    m.window = r.u8();
    if (!r.have(sizeof m.rgb)) return false;
    for (uint8_t& b : m.rgb) b = r.u8();
    return ok(r);
}

void write(packet_writer& w, const msg_edit_state& m) {
    w.u8(op_edit_state);
    w.u8(m.window);
    w.u8(m.kind);
    w.u8(m.start_col);
    w.u8(m.start_line);
    w.u8(m.end_col);
    w.u8(m.end_line);
    put_text(w, m.text);
}
bool read(packet_reader& r, msg_edit_state& m) {
    m.window = r.u8();
    m.kind = r.u8();
    m.start_col = r.u8();
    m.start_line = r.u8();
    m.end_col = r.u8();
    m.end_line = r.u8();
    return ok(r) && text(r, m.text);
}

void write(packet_writer& w, uint8_t op, const msg_help_bytes& m) {
    w.u8(op);
    const size_t n = m.bytes.size() > 255 ? 255 : m.bytes.size();
    w.u8(uint8_t(n));
    w.bytes(m.bytes.data(), n);
}
bool read(packet_reader& r, msg_help_bytes& m) {
    const size_t n = r.u8();
    if (!ok(r) || !r.have(n)) return false;
    m.bytes.assign(r.base + r.pos, r.base + r.pos + n);
    r.pos += n;
    return true;
}

msg_help_bytes viewer_start(const std::string& manual, const std::string& system_dir) {
    msg_help_bytes m;
    m.bytes.insert(m.bytes.end(), manual.begin(), manual.end());
    m.bytes.push_back(0);
    m.bytes.insert(m.bytes.end(), system_dir.begin(), system_dir.end());
    m.bytes.push_back(0);
    return m;
}

void packet_begin(packet_writer& w) {
    w.u16(0);
    w.u8(0);
    w.u8(screen_packet_op);
}

void packet_finish(packet_writer& w) {
    if (w.pos >= 2) put_u16le(w.base, uint16_t(w.pos - 2));
}

}  // namespace ksx::proto
