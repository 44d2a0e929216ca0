/*
 * Turns what happens on the screen side into events of 16-bit words for the core. The event
 * functions lay out the words, code first, and pass them to input_post, the one gate: it drops
 * them while the core runs, otherwise hands them to the pump's deliver and marks the dispatch
 * state. The pump record decides whether they wait as packet replies or enter the core's queue at
 * once. The auto-repeat of scroll buttons uses the same road, and a parser at the end turns
 * written words into batches.
 */
#include "ui/common/input_events.h"

#include <cstdlib>

#include "base/bytes.h"
#include "core/input_queue.h"
#include "proto/input_items.h"
#include "ui/common/gui_side.h"

namespace ksx {
namespace {

using words = std::vector<uint16_t>;

size_t post_words(gui_side& s, uint16_t code, std::initializer_list<uint16_t> w) {
    words ev;
    proto::item_words(ev, code, w);
    return input_post(s, ev);
}

// length_at counts the code as word 0. The callers here give a 0 at that place to hold room for
// the text's length: 2 is the word behind the window, 1 the first word behind the code.
size_t post_text(gui_side& s, uint16_t code, std::initializer_list<uint16_t> w, int length_at,
                 const std::string& text) {
    words ev;
    proto::item_with_text(ev, code, w, length_at, text);
    return input_post(s, ev);
}

// Keeps the low 16 bits, so a negative value wraps: -1 travels as 0xFFFF.
uint16_t u16(int v) { return uint16_t(v); }

// Help requests end help-pick mode and bring the arrow back.
void end_help_pick(gui_side& s) {
    // The flag must be cleared before gui_cursor_update, which reads it. While the side is busy
    // the cursor stays the hourglass.
    s.help_pick_mode = false;
    s.model.help_pick = false;
    gui_cursor_update(s);
    s.host.busy_changed(s);
}

}  // namespace

// Returns 0 when the event was dropped, else its size in bytes: three words give 6. The empty
// event gives 1, so that a caller can still tell it from a dropped one. Only state 0 drops events;
// after a delivery the state is 2, and a further event still passes.
size_t input_post(gui_side& s, const std::vector<uint16_t>& event) {
    if (s.gui.dispatch_state == dispatch_core_runs) return 0;
    s.pump.deliver(s, event.data(), event.size());
    s.gui.dispatch_state = dispatch_in_packet;
    return event.empty() ? 1 : 2 * event.size();
}

// In help-pick mode the item asks for help on itself instead of being run. event_help_command ends
// the mode, so only one item is redirected.
size_t input_post_item(gui_side& s, uint16_t item) {
    if (s.help_pick_mode) return event_help_command(s, item);
    return input_post(s, words{item});
}

void input_deliver_as_reply(gui_side& s, const uint16_t* w, size_t n) {
    // An empty event leaves nothing to send as a reply; input_post still changes the dispatch
    // state for it.
    if (n) s.pending.emplace_back(w, w + n);
}

void input_deliver_to_queue(gui_side&, const uint16_t* w, size_t n) {
    // The core's form of a host message: a byte length, then the words.
    std::vector<uint8_t> bytes(2 + 2 * n);
    // The length does not count its own two bytes: the words 1 and 2 become 04 00 01 00 02 00, and
    // an empty event is just 00 00.
    put_u16le(bytes.data(), uint16_t(2 * n));
    for (size_t i = 0; i < n; ++i) put_u16le(&bytes[2 + 2 * i], w[i]);
    queue_on_host_message(bytes.data());
}

size_t event_window_size(gui_side& s, int window, int columns, int lines) {
    return post_words(s, proto::in_window_size, {u16(window), u16(columns), u16(lines)});
}
// The right and bottom edges come before left and top, in the parameters as in the words. All are
// plain ints, so the compiler does not notice a swapped pair.
size_t event_repaint(gui_side& s, int window, int right, int bottom, int left, int top) {
    return post_words(s, proto::in_repaint, {u16(window), u16(right), u16(bottom), u16(left), u16(top)});
}
size_t event_command_text(gui_side& s, const std::string& text, uint16_t value, uint16_t sub) {
    words ev;
    proto::item_command_text(ev, text, value, sub);
    return input_post(s, ev);
}
size_t event_close(gui_side& s, int window) { return post_words(s, proto::in_close, {u16(window)}); }
size_t event_scroll(gui_side& s, int window, uint16_t action, uint16_t value) {
    return post_words(s, proto::in_scroll, {u16(window), action, value});
}
size_t event_scale_click(gui_side& s, int window, int axis, int cell) {
    return post_words(s, proto::in_scale_click, {u16(window), u16(axis), u16(cell)});
}
size_t event_screen_size(gui_side& s, int width, int height, int softkeys) {
    return post_words(s, proto::in_screen_size, {u16(width), u16(height), u16(softkeys)});
}
size_t event_window_moved(gui_side& s, int window, int left, int top) {
    return post_words(s, proto::in_window_moved, {u16(window), u16(left), u16(top), 0});
}
size_t event_window_command(gui_side& s, int window, int16_t command) {
    return post_words(s, proto::in_window_command, {u16(window), uint16_t(command)});
}
size_t event_window_item(gui_side& s, int window, uint16_t item) {
    return post_words(s, proto::in_window_item, {u16(window), item});
}
size_t event_window_input(gui_side& s, int window, uint16_t code, int x, int y) {
    return post_words(s, proto::in_window_input, {u16(window), code, u16(x), u16(y)});
}
size_t event_request_answer(gui_side& s, uint8_t kind, const std::string& data, bool is_text) {
    words ev;
    proto::item_request_answer(ev, kind, data, is_text);
    return input_post(s, ev);
}
// The offset has 32 bits and travels as two words, the low one first: 0x00012345 goes out as
// 0x2345, 0x0001. The byte count follows, then the bytes packed into words.
size_t event_edit_text(gui_side& s, int window, uint32_t offset, const std::string& bytes) {
    words ev;
    proto::item_words(ev, proto::in_editor_text,
                      {u16(window), uint16_t(offset), uint16_t(offset >> 16), u16(int(bytes.size()))});
    proto::pack_bytes(ev, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return input_post(s, ev);
}
size_t event_field_text(gui_side& s, int window, const std::string& text) {
    return post_text(s, proto::in_field_text, {u16(window), 0}, 2, text);
}
size_t event_key_capture(gui_side& s, uint16_t character) {
    return post_words(s, proto::in_key_capture, {character});
}
// Built by hand because the length varies: the code, the number of windows, then eight words for
// each window, of which only the number, left and top are filled. Two windows make 2 + 16 = 18
// words.
size_t event_window_layout(gui_side& s, const std::vector<layout_entry>& windows) {
    words ev{proto::in_window_layout, u16(int(windows.size()))};
    for (const layout_entry& e : windows) {
        const uint16_t entry[8] = {u16(e.window), 0, uint16_t(e.left), uint16_t(e.top), 0, 0, 0, 0};
        ev.insert(ev.end(), entry, entry + 8);
    }
    return input_post(s, ev);
}
size_t event_dialog_text(gui_side& s, int window, uint16_t value, uint16_t element, const std::string& text) {
    return post_text(s, proto::in_dialog_text, {u16(window), 0, value, element}, 2, text);
}
size_t event_editor_line(gui_side& s, int window, uint16_t column, uint16_t code, uint32_t line,
                         const std::string& text) {
    words ev;
    proto::item_editor_line(ev, u16(window), column, code, line, text);
    return input_post(s, ev);
}
size_t event_editor_size(gui_side& s, int window, int columns, int lines, uint16_t value) {
    return post_words(s, proto::in_editor_size, {u16(window), u16(columns), u16(lines), value});
}
size_t event_find(gui_side& s, int window, uint16_t flags, const std::string& find, const std::string& replace) {
    // Both lengths share one word, the find text's in the low byte and the replacement's in the
    // high byte, so each text is cut at 255 bytes. Lengths 3 and 5 give 0x0503.
    const size_t fl = find.size() > 255 ? 255 : find.size(), rl = replace.size() > 255 ? 255 : replace.size();
    words ev;
    proto::item_words(ev, proto::in_find, {u16(window), flags, uint16_t(fl | rl << 8)});
    // Both texts directly behind each other; the 0 behind them travels only
    // when the two lengths leave room for it in the last word.
    const std::string both = find.substr(0, fl) + replace.substr(0, rl);
    proto::pack_bytes(ev, reinterpret_cast<const uint8_t*>(both.data()), both.size());
    return input_post(s, ev);
}
size_t event_help(gui_side& s) { return post_words(s, proto::in_help, {}); }
size_t event_quit_request(gui_side& s) { return post_words(s, proto::in_quit_request, {}); }
size_t event_update_done(gui_side& s) { return post_words(s, proto::in_update_done, {}); }
size_t event_drop_text(gui_side& s, int window, uint16_t v1, uint16_t v2, const std::string& text) {
    return post_text(s, proto::in_drop_text, {u16(window), 0, v1, v2}, 2, text);
}
size_t event_frame_layout(gui_side& s, int left, int top, int width, int height) {
    return post_words(s, proto::in_frame_layout, {0, u16(left), u16(top), u16(width), u16(height)});
}
size_t event_help_command(gui_side& s, uint16_t help_code) {
    // Done before posting, so the mode ends even when input_post drops the event.
    end_help_pick(s);
    return post_words(s, proto::in_help_command, {help_code});
}
size_t event_help_item(gui_side& s, int window, uint16_t item) {
    end_help_pick(s);
    return post_words(s, proto::in_help_item, {u16(window), item});
}
size_t event_tip_clicked(gui_side& s) { return post_words(s, proto::in_tip_clicked, {}); }
size_t event_tab_click(gui_side& s, int window, int tab, int column) {
    return post_words(s, proto::in_tab_click, {u16(window), u16(tab), u16(column)});
}
size_t event_message_text(gui_side& s, const std::string& text) {
    return post_text(s, proto::in_message_text, {0}, 1, text);
}

// Replaces a repeat already under way and starts unarmed. The pace is the last non-zero interval
// given to a wait, not one of the button's own.
void scroll_repeat_start(gui_side& s, int window, uint16_t action) {
    s.repeat = scroll_repeat{window, action, false};
    gui_timer_start(s, timer_repeat, s.gui.timer_interval);
}

void scroll_repeat_stop(gui_side& s) {
    // Sets the window back to -1, so a tick that still comes in after the stop does nothing.
    s.repeat = scroll_repeat{};
    gui_timer_stop(s, timer_repeat);
}

void scroll_repeat_tick(gui_side& s) {
    if (s.repeat.window < 0) return;
    // Skipping one expiry makes the pause before the first repeat twice as long as those between
    // repeats: with an interval of 100 ms, about 200 ms and then 100 ms each.
    if (!s.repeat.armed) {
        s.repeat.armed = true;
        return;
    }
    // A repeat that falls due while the core runs is dropped by input_post and not made up later.
    event_scroll(s, s.repeat.window, s.repeat.action, 0);
}

// --- the harnesses' raw items -----------------------------------------------

bool input_parse_number(const std::string& t, int base, long& v) {
    // Without this test an empty text would pass as 0, since strtol then stops at the terminating
    // NUL. Signs are accepted, so callers check the range themselves; v is overwritten even when
    // the rest of the text makes the parse fail.
    if (t.empty()) return false;
    char* end = nullptr;
    v = std::strtol(t.c_str(), &end, base);
    return end && *end == 0;
}

// Words are hexadecimal and repeat counts decimal: "41*3 | 1F" gives the batches {0x41, 0x41,
// 0x41} and {0x1F}. A bar separates batches only when blanks set it off; "1|2" is a bad word.
// Success gives at least one batch, so an empty result means failure. The error text is written
// only on failure and may be null.
std::vector<std::vector<uint16_t>> input_item_batches(const std::string& args, std::string* error) {
    std::vector<std::vector<uint16_t>> batches(1);
    size_t pos = 0;
    while (pos < args.size()) {
        while (pos < args.size() && args[pos] == ' ') ++pos;
        if (pos >= args.size()) break;
        size_t e = args.find(' ', pos);
        if (e == std::string::npos) e = args.size();
        const std::string tok = args.substr(pos, e - pos);
        pos = e;
        if (tok == "|") {
            batches.emplace_back();
            continue;
        }
        const size_t star = tok.find('*');
        long word = 0, count = 1;
        // Without a star the substr takes the whole token and the count stays 1.
        if (!input_parse_number(tok.substr(0, star), 16, word) || word < 0 || word > 0xFFFF ||
            (star != std::string::npos && (!input_parse_number(tok.substr(star + 1), 10, count) || count < 1))) {
            if (error) *error = "bad word " + tok;
            return {};
        }
        std::vector<uint16_t>& b = batches.back();
        // Checked before the insert, so a huge count is refused without taking the memory for it.
        if (b.size() + size_t(count) > item_batch_words_max) {
            if (error) *error = "a batch holds at most " + std::to_string(item_batch_words_max) + " words";
            return {};
        }
        b.insert(b.end(), size_t(count), uint16_t(word));
    }
    // The list starts with one empty batch and each bar opens another, so an empty text, a bar at
    // either end and two bars in a row are all caught here.
    for (const auto& b : batches) {
        if (b.empty()) {
            if (error) *error = "empty batch";
            return {};
        }
    }
    return batches;
}

}  // namespace ksx
