/*
 * Encodes and decodes the menu and tool-bar messages. A sender writes a head and then entries
 * through the same packet_writer; the byte that ends or continues the message is left to the
 * caller. Both readers clear their output, read the head and hand the rest to read_records, with a
 * function for the part of a record that differs between the two.
 */
#include "proto/menu_wire.h"

namespace ksx::proto {

uint8_t menu_marker_of(const std::string& title) {
    if (title == "&File") return marker_file;
    if (title == "&Edit") return marker_edit;
    if (title == "&Window") return marker_window;
    if (title == "&Help") return marker_help;
    return marker_none;
}

void menu_entry_write(packet_writer& w, const menu_wire_entry& e) {
    w.u8(e.kind);
    w.u16(e.id);
    // The first text goes out without a closing 0, because the separator byte ends it; the 0 comes
    // after the second text. No marker is written for this kind.
    if (e.base_kind() == me_translation) {
        w.bytes(e.label.data(), e.label.size());
        w.u8(uint8_t(translation_separator));
        w.text(e.second.c_str());
        return;
    }
    // A zero marker must stay off the wire: the reader would take it as the end of an empty label
    // and read the label's characters as new records.
    if (e.marker != marker_none) w.u8(e.marker);
    w.text(e.label.c_str());
}

void menu_list_end_write(packet_writer& w) { menu_entry_write(w, {me_list_end, 0, marker_none, "", ""}); }

void menu_head_write(packet_writer& w, uint8_t kind, uint16_t x, uint16_t y) {
    w.u8(kind);
    if (kind != menu_bar && kind != menu_continued) {
        w.u16(x);
        w.u16(y);
    }
}

void toolbar_head_write(packet_writer& w, uint8_t kind) { w.u8(kind); }

void toolbar_entry_write(packet_writer& w, const toolbar_wire_entry& e) {
    w.u8(e.kind);
    w.u16(e.id);
    w.text(e.tip.c_str());
    w.text(e.icon.c_str());
}

namespace {

// A text ended by 0 that must end inside the bytes.
bool read_text(packet_reader& r, std::string& out) {
    size_t n = 0;
    const char* s = r.text(&n);
    if (r.bad) return false;
    out.assign(s, n);
    return true;
}

// The records of a message: up to its end byte, or to the byte that
// continues it in the next message (goes_on set). read_one reads the rest of
// a record after its kind byte and id. False when the bytes end first or a
// record is cut.
template <class Entry, class ReadOne>
bool read_records(packet_reader& r, std::vector<Entry>& out, bool& goes_on, ReadOne read_one) {
    for (;;) {
        const uint8_t kind = r.u8();
        if (r.bad) return false;
        // Both end bytes are compared whole, before the flag bits are masked off and before the id
        // is read, since no id follows them.
        if (kind == me_message_end) return true;
        if (kind == me_goes_on) {
            goes_on = true;
            return true;
        }
        Entry e;
        e.kind = kind;
        e.id = r.u16();
        if (r.bad || !read_one(e)) return false;
        out.push_back(std::move(e));
    }
}

}  // namespace

bool menu_message_read(const uint8_t* bytes, size_t n, menu_message& out) {
    packet_reader r(bytes, n);
    out = menu_message{};
    out.kind = r.u8();
    if (r.bad) return false;
    if (out.kind != menu_bar && out.kind != menu_continued) {
        out.x = r.u16();
        out.y = r.u16();
        if (r.bad) return false;
    }
    return read_records(r, out.entries, out.goes_on, [&r](menu_wire_entry& e) {
        // The optional marker is told from a label by its value, so the byte is looked at before
        // it is consumed. Translations are left out because one with an empty first text starts
        // with the separator 1, which would pass for a marker.
        if (e.base_kind() != me_translation && r.left() > 0 && r.base[r.pos] >= 1 && r.base[r.pos] <= marker_last)
            e.marker = r.u8();
        if (!read_text(r, e.label)) return false;
        if (e.base_kind() == me_translation) {
            // The text is cut at the first separator, and the second half is copied before the
            // label shrinks. Without a separator the whole text stays in label and second is
            // empty.
            const size_t sep = e.label.find(translation_separator);
            if (sep != std::string::npos) {
                e.second = e.label.substr(sep + 1);
                e.label.resize(sep);
            }
        }
        return true;
    });
}

bool toolbar_message_read(const uint8_t* bytes, size_t n, toolbar_message& out) {
    packet_reader r(bytes, n);
    out = toolbar_message{};
    out.kind = r.u8();
    if (r.bad) return false;
    return read_records(r, out.entries, out.goes_on,
                        [&r](toolbar_wire_entry& e) { return read_text(r, e.tip) && read_text(r, e.icon); });
}

}  // namespace ksx::proto
