/*
 * Turns compiled menu nodes into byte messages that begin with an opcode, and sends finished
 * messages one packet each. Both list encoders write through a message_list, which closes a nearly
 * full message and opens a continuation before the next entry is written. Encoding also changes
 * the nodes: each one sent gets its id from the caller's menu_encoding, so the order of calls that
 * share a counter decides the ids. Nothing goes out while encoding; the caller passes the returned
 * list to screen_messages_send.
 */
#include "menus/menu_send.h"

#include <cstring>

#include "proto/menu_wire.h"
#include "proto/screen_proto.h"
#include "screen/screen_update.h"

namespace ksx {

namespace {

constexpr size_t menu_margin = 100;
constexpr size_t toolbar_margin = 500;

// Messages being written: the current one is the last.
struct message_list {
    screen_messages out;
    size_t room;
    uint8_t op;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(32768);
    // The writer points into buffer, so buffer must stay declared above it, and room must not
    // exceed the buffer's 32768 bytes.
    packet_writer w{buffer.data(), buffer.size()};

    message_list(size_t r, uint8_t o) : room(r), op(o) {}
    void start() {
        w.pos = 0;
        w.u8(op);
    }
    void finish() {
        out.emplace_back(buffer.begin(), buffer.begin() + ptrdiff_t(w.pos));
        w.pos = 0;
    }
    // Fewer than margin bytes left: the message is continued (255) and a
    // new one starts with the kind 255.
    void continue_if_full(size_t margin) {
        // With a room of 16382 and a margin of 100, the message is continued from position 16282
        // on.
        if (w.pos + margin < room) return;
        w.u8(proto::me_goes_on);
        finish();
        start();
        w.u8(proto::menu_continued);
    }
};

// The item's id as sent, kept in the node so that a chosen id finds it.
uint16_t take_id(menu_encoding& enc, menu_node& n) {
    // STOP items keep their fixed id and do not advance the counter.
    if (n.item_id == menu_stop_id) return uint16_t(menu_stop_id);
    n.item_id = enc.next_id++;
    return uint16_t(n.item_id);
}

std::string shown_label(const menu_encoding& enc, const char* text) {
    if (!text) return "";
    if (*text == '[' && !enc.icons) {
        // A label with "[" but no "]" is shown whole.
        const char* close = std::strchr(text, ']');
        if (close) return close + 1;
    }
    return text;
}

void encode_list(message_list& m, menu_encoding& enc, menu_node* list, const menu_node* chain) {
    for (menu_node* n = list; n; n = n->next) {
        // Directives act only in a merge, so they are not sent and use up no id.
        if (n->is_directive()) continue;
        m.continue_if_full(menu_margin);
        proto::menu_wire_entry e;
        e.kind = uint8_t(n->kind);
        e.id = take_id(enc, *n);
        if (n->text) {
            const std::string label = shown_label(enc, n->text);
            // The marker is taken from the label before translation, so a translated popup is
            // still recognised.
            if (n->is_popup()) e.marker = proto::menu_marker_of(label);
            e.label = menu_translated_label(label.c_str(), chain);
        }
        proto::menu_entry_write(m.w, e);
        // The translations of the built-in entries behind this marker follow the popup at once,
        // ahead of its children. Their keys must match a TRANSLATE text exactly, unlike the looser
        // name match used for labels.
        if (const uint8_t list_of = proto::menu_key_list_of(e.marker)) {
            for (const proto::menu_builtin_entry& b : proto::menu_builtins) {
                if (b.marker != list_of || b.command == 0) continue;
                for (const menu_node* t = chain; t; t = t->translations) {
                    if (!t->text || std::strcmp(t->text, b.key) != 0) continue;
                    m.continue_if_full(menu_margin);
                    proto::menu_entry_write(m.w, {proto::me_translation, 0, proto::marker_none, t->text,
                                                  t->second ? t->second : ""});
                }
            }
        }
        // The same chain goes down unchanged, since translations hang on the top container; each
        // level writes its own list end.
        if (n->is_popup()) encode_list(m, enc, n->child, chain);
    }
    m.continue_if_full(menu_margin);
    proto::menu_list_end_write(m.w);
}

}  // namespace

std::string menu_translated_label(const char* label, const menu_node* chain) {
    for (const menu_node* t = chain; t; t = t->translations) {
        if (!menu_names_match(label, t->text)) continue;
        std::string out;
        if (*label == '[') {
            const char* close = std::strchr(label, ']');
            // "[disk]Save" with Save translated to "Sichern" becomes "[disk]Sichern".
            if (close) out.assign(label, size_t(close + 1 - label));
        }
        return out + (t->second ? t->second : "");
    }
    return label;
}

screen_messages menu_encode(menu_encoding& enc, uint8_t kind, menu_node* list, const menu_node* chain,
                            uint16_t x, uint16_t y) {
    message_list m(enc.room, proto::op_menu);
    m.start();
    proto::menu_head_write(m.w, kind, x, y);
    if (list) encode_list(m, enc, list, chain);
    m.w.u8(proto::me_message_end);
    m.finish();
    // The list is a member, not a local variable, so without the move it would be copied.
    return std::move(m.out);
}

screen_messages toolbar_encode(menu_encoding& enc, menu_node* list, const menu_node* chain) {
    message_list m(enc.room, proto::op_toolbar);
    m.start();
    proto::toolbar_head_write(m.w, proto::toolbar_new);
    for (menu_node* n = list; n; n = n->next) {
        if (n->is_directive()) continue;
        m.continue_if_full(toolbar_margin);
        proto::toolbar_wire_entry e;
        e.kind = uint8_t(n->kind);
        e.id = take_id(enc, *n);
        if (n->text) e.tip = menu_translated_label(n->text, chain);
        if (n->icon) e.icon = n->icon;
        proto::toolbar_entry_write(m.w, e);
    }
    m.w.u8(proto::me_message_end);
    m.finish();
    return std::move(m.out);
}

std::vector<uint8_t> bars_encode(bool toolbar, bool statusbar) {
    std::vector<uint8_t> b(8);
    packet_writer w(b.data(), b.size());
    proto::write(w, proto::msg_bars_shown{uint8_t(toolbar ? 1 : 0), uint8_t(statusbar ? 1 : 0)});
    // The 8 bytes are only working room; the result is cut to what was written.
    b.resize(w.pos);
    return b;
}

void screen_messages_send(const screen_messages& messages) {
    for (const std::vector<uint8_t>& m : messages) {
        packet_writer& w = packet_open_single();
        w.bytes(m.data(), m.size());
        packet_send_single();
    }
}

}  // namespace ksx
