/*
 * Converts text between the host's UTF-16 and the core's byte strings, and turns clipboard, drop
 * and drag actions into length-limited texts and core events. The caller asks core_text_utf8 for
 * the encoding and hands the answer to the two converters; dropped text must be converted before
 * drop_deliver gets it. Only the collector and the drag functions change clip_state, while
 * requests and drops leave through the event functions. The length limits count bytes.
 */
#include "ui/common/clip_drop.h"

#include "ui/common/gui_side.h"
#include "ui/common/input_events.h"

namespace ksx {

bool core_text_utf8(const gui_side& s) { return s.model.char_display >= 2; }

std::string core_text_of(const std::u16string& host, bool utf8) {
    std::string out;
    out.reserve(host.size());
    // Latin-1 keeps only the low byte, so U+20AC goes out as 0xAC.
    if (!utf8) {
        for (char16_t c : host) out += char(c & 0xFF);
        return out;
    }
    for (size_t i = 0; i < host.size(); ++i) {
        uint32_t c = host[i];
        // A surrogate pair is joined into one code point before encoding: D83D DE00 becomes
        // 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < host.size() && host[i + 1] >= 0xDC00 && host[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (host[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string host_text_of(const std::string& core, bool utf8) {
    std::u16string out;
    out.reserve(core.size());
    if (!utf8) {
        for (char c : core) out += char16_t(uint8_t(c));
        return out;
    }
    for (size_t i = 0; i < core.size();) {
        const uint8_t b = uint8_t(core[i]);
        // n counts the continuation bytes the lead byte announces, -1 when it cannot start a
        // sequence. C3 A9 has n = 1 and gives 3 << 6 | 0x29 = 0xE9.
        int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t c = n <= 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = n >= 0;
        for (int k = 1; ok && k <= n; ++k) {
            if (i + size_t(k) >= core.size() || (uint8_t(core[i + k]) & 0xC0) != 0x80) ok = false;
            else c = c << 6 | (uint8_t(core[i + k]) & 0x3F);
        }
        if (!ok) {
            // A byte that starts no sequence stands for itself.
            out += char16_t(b);
            // Only one byte is consumed, so the bytes after a broken lead are examined afresh: E9
            // followed by 'a' gives U+00E9 and then 'a'.
            ++i;
            continue;
        }
        i += size_t(n) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string clip_put_text(const std::string& text) { return text.substr(0, clip_put_max); }

bool clip_collect(clip_state& c, uint8_t mode, const std::string& text, std::string& whole) {
    if (mode == 0) c.collection.clear();
    c.collection += text;
    c.collecting = true;
    if (mode != 2) return false;
    whole.swap(c.collection);
    // The swap left the caller's former string in the collection, so it has to be cleared here.
    c.collection.clear();
    c.collecting = false;
    return true;
}

bool clip_request(gui_side& s, const std::string& clipboard) {
    if (clipboard.empty() || clipboard.size() >= clip_request_below) return false;
    event_find(s, 0, find_action_clipboard, clipboard, "");
    return true;
}

std::string drop_first_line(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && end < drop_text_max && text[end] != '\0' && text[end] != '\n') ++end;
    std::string line = text.substr(0, end);
    // The CR goes only when the line stopped at a line feed; before a NUL or the end of the text
    // it stays.
    if (end < text.size() && text[end] == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Text wins when a drop carries both kinds. Window coordinates are cut to 16 bits, so x = -5 is
// sent as 65531.
bool drop_deliver(gui_side& s, drop_target t, int window, int x, int y, const drop_data& d) {
    if (d.has_text) {
        const std::string line = drop_first_line(d.text);
        if (t == drop_target::command_line) return event_command_text(s, line, 0, drop_sub_text) != 0;
        return event_drop_text(s, window, uint16_t(x), uint16_t(y), line) != 0;
    }
    if (!d.has_file || d.file.empty() || t != drop_target::command_line) return false;
    return event_command_text(s, d.file.substr(0, drop_file_max), 0, drop_sub_file) != 0;
}

// The returned reference points into the state, so the next drag_begin changes what it shows.
const std::string& drag_begin(clip_state& c, const std::string& text) {
    c.drag_text = text.substr(0, drag_text_max);
    c.drag_active = true;
    return c.drag_text;
}

// The text itself stays in drag_text until the next drag replaces it.
void drag_end(clip_state& c) { c.drag_active = false; }

}  // namespace ksx
