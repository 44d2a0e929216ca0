// The BUS dump window: a region of the module bus in hexadecimal units and
// as characters, read in one access per drawing. A click selects a byte; a
// double click offers a BUSSET command for it in the window's command line.
#include "hostcmd/bus/bus_window.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "expr/arg_values.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {

// Shows a stretch of bus memory in a window. The command function parses options and an address
// into a heap record, opens the window and stores a pointer to the record in the window's private
// area, where the draw, scroll, event and close callbacks fetch it. Drawing derives the layout
// from the window width, reads the whole region at once and prints it line by line. Scrolling and
// mouse hits use the values the last drawing left in the record, so a layout has to come first.
// Closing frees the record.
enum bus_option : uint32_t {
    bo_nohex = 1,
    bo_byte,
    bo_word,
    bo_long,
    bo_be,
    bo_le,
    bo_noascii,
    bo_width,
};

constexpr command_record options[] = {
    cmd_value({"NH", "NOHEX"}, bo_nohex),
    cmd_value({"B", "BYTE"}, bo_byte),
    cmd_value({"W", "WORD"}, bo_word),
    cmd_value({"L", "LONG"}, bo_long),
    cmd_value("BE", bo_be),
    cmd_value("LE", bo_le),
    cmd_value({"NA", "NOASCII"}, bo_noascii),
    cmd_value("WIDTH", bo_width),
    cmd_end(),
};

constexpr int address_column = 13;  // "FI:000001234" and a blank
constexpr uint32_t dump_max = 4096;

// Null for a window without a private area and again once close has cleared the pointer, which is
// why the callbacks test the result.
bus_window_settings* settings_of(window_record* w) {
    return w && w->priv ? *static_cast<bus_window_settings**>(w->priv) : nullptr;
}

// Sixteen byte units take 16 * 3 columns of digits plus 17 for a blank and the characters, 65 in
// all. unit_chars must already match unit_bytes.
int line_width(const bus_window_settings& s, int units) {
    const int bpl = units * s.unit_bytes;
    return (s.hex ? units * s.unit_chars : 0) + (s.ascii ? bpl + 1 : 0);
}

// The byte index within a unit that digit pair k shows.
int unit_byte(const bus_window_settings& s, int k) {
    // In a little-endian long, pair 0 shows byte 3 and pair 3 shows byte 0, so the value reads
    // from its highest digits down.
    return s.unit_bytes > 1 && !s.big_endian ? s.unit_bytes - 1 - k : k;
}

int draw(window_record* w) {
    bus_window_settings* s = settings_of(w);
    if (!s) return 0;
    bus_window_layout(*s, w->view.width > 0 ? w->view.width - address_column : 80);
    const int rows = std::max(1, w->visible_rows());
    win_select_region(region_whole);
    out_position(0, 0);
    const std::string header = bus_window_header(*s);
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(' ');
    win_select_region(region_scroll_all);
    const uint64_t total = uint64_t(rows + 1) * uint64_t(s->bytes_per_line);
    out_position(0, 0);
    if (total > dump_max) {
        out_cstring("too large");
        win_clear_to_eol(' ');
        out_position(0, 1);
        win_clear_to_region_bottom();
        return 1;
    }
    std::vector<uint8_t> bytes(size_t(total), 0);
    // A failed read (no probe, the probe's error) shows the addresses
    // only: no byte the bus did not give.
    const bool read = zembal_read({s->first, s->start.cycle}, bytes.data(), uint32_t(total), s->unit_bytes);
    for (int y = 0; y <= rows; ++y) {
        out_position(0, y);
        std::string text = bus_window_line(*s, bytes.data(), y);
        // The buffer is zero-filled, so the line could be formatted anyway; the cut drops those
        // zeros before they can pass for data.
        if (!read) text.resize(address_column);
        out_text(text.data(), int(text.size()));
        win_clear_to_eol(' ');
    }
    w->content_width = address_column + s->line_width;
    w->content_height = rows + 1;
    if (s->selected >= 0) {
        const int64_t rel = s->selected - int64_t(s->first);
        if (rel >= 0 && rel < int64_t(total)) {
            w->cursor_line = int32_t(rel / s->bytes_per_line);
            const int unit = int(rel % s->bytes_per_line) / s->unit_bytes;
            w->cursor_start = address_column + unit * s->unit_chars + 1;
            w->cursor_end = w->cursor_start + s->unit_chars - 2;
        }
    }
    return 1;
}

int scroll(window_record* w) {
    bus_window_settings* s = settings_of(w);
    if (!s) return 0;
    const int64_t moved = int64_t(w->scroll_dy) * s->bytes_per_line;
    const int64_t first = std::clamp<int64_t>(int64_t(s->first) + moved, 0, 0xFFFFFFFFll);
    // The start moves, not first, because the next layout derives first from it again. The clamp
    // keeps the sum within 32 bits instead of letting it wrap.
    s->start.offset = uint32_t(first);
    // Cleared so that the next call does not apply the same distance twice.
    w->scroll_dy = 0;
    w->update_flags |= wu_redraw;
    return 1;
}

// The byte under the mouse: its address, and whether it is in the ASCII column.
bool byte_at_mouse(window_record* w, const bus_window_settings& s, int64_t* address, bool* in_ascii) {
    win_locate_cell();
    const int x = win_cell_x() - address_column, y = win_cell_y();
    if (x < 0 || y < 0) return false;
    const int hex_width = s.hex ? s.units_shown * s.unit_chars : 0;
    int byte = -1;
    if (x < hex_width) {
        // Column 0 of a unit is its blank and counts as the first pair. In a little-endian long, x
        // = 5 is unit 0, pair 2, and therefore byte 1.
        const int unit = x / s.unit_chars, within = x % s.unit_chars;
        const int pair = within > 0 ? (within - 1) / 2 : 0;
        byte = unit * s.unit_bytes + unit_byte(s, std::min(pair, s.unit_bytes - 1));
        *in_ascii = false;
    } else if (s.ascii && x > hex_width && x - hex_width - 1 < s.bytes_per_line) {
        byte = x - hex_width - 1;
        *in_ascii = true;
    }
    (void)w;
    // Still -1 for the blank between digits and characters and for columns right of the data; the
    // caller then keeps the old selection.
    if (byte < 0) return false;
    *address = int64_t(s.first) + int64_t(y) * s.bytes_per_line + byte;
    return true;
}

int event(window_record* w, int code) {
    bus_window_settings* s = settings_of(w);
    if (!s) return 0;
    // Both codes select the byte, and code 4 goes on to offer the command. They return 1 even when
    // no byte was hit; other codes return 0.
    if (code == 2 || code == 4) {
        int64_t a = 0;
        bool ascii = false;
        if (!byte_at_mouse(w, *s, &a, &ascii)) return 1;
        s->selected = a;
        s->selected_ascii = ascii;
        w->update_flags |= wu_redraw;
        if (code == 4) {
            int cursor = -1;
            const std::string text = bus_window_set_command(*s, &cursor);
            // The seven characters of "BUSSET " are passed separately, so the text and the cursor
            // both shift by 7, while -1 stays -1.
            win_execute_command("BUSSET ", text.c_str() + 7, cursor < 0 ? -1 : cursor - 7);
        }
        return 1;
    }
    return 0;
}

void close(window_record* w) {
    bus_window_settings* s = settings_of(w);
    if (!s) return;
    *static_cast<bus_window_settings**>(w->priv) = nullptr;
    delete s;
}

}  // namespace

// A requested unit count is used if it fits; otherwise the largest power of two that fits is
// taken. For byte units in 67 columns, 32 units need 129 and 16 need 65, so 16 wins. Two units
// remain the minimum even in a window too narrow for them.
void bus_window_layout(bus_window_settings& s, int width) {
    s.unit_chars = 2 * s.unit_bytes + 1;
    int units = 0;
    if (s.units_asked > 0) {
        const int bpl = s.units_asked * s.unit_bytes;
        const int lw = line_width(s, s.units_asked);
        if (bpl <= 128 && lw <= 254 && lw <= width) units = s.units_asked;
    }
    if (units == 0) {
        units = 2;
        for (int u = 128; u >= 2; u /= 2) {
            const int lw = line_width(s, u);
            if (u * s.unit_bytes <= 128 && lw < 255 && lw <= width) {
                units = u;
                break;
            }
        }
    }
    s.bytes_per_line = units * s.unit_bytes;
    s.units_shown = s.hex ? units : 0;
    s.line_width = line_width(s, units);
    // Rounds down to a whole line: with 16 bytes per line, offset 0x1005 starts the display at
    // 0x1000.
    s.first = s.start.offset - s.start.offset % uint32_t(s.bytes_per_line);
}

std::string bus_window_header(const bus_window_settings& s) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "address";
    text.resize(address_column, ' ');
    if (s.hex) {
        for (int u = 0; u < s.units_shown; ++u) {
            std::string unit(size_t(s.unit_chars), ' ');
            // The low digit of the unit's offset within the line stands above its first digit, so
            // longs are headed 0, 4, 8, C.
            unit[1] = digits[(u * s.unit_bytes) & 15];
            text += unit;
        }
    }
    if (s.ascii) {
        text += ' ';
        for (int b = 0; b < s.bytes_per_line; ++b) text += digits[b & 15];
    }
    return text;
}

std::string bus_window_line(const bus_window_settings& s, const uint8_t* bytes, int line,
                            std::string (*address_text)(uint32_t offset, uint32_t cycle)) {
    // Wraps to 0 past 0xFFFFFFFF. The caller's buffer must hold at least line + 1 full lines.
    const uint32_t at = s.first + uint32_t(line) * uint32_t(s.bytes_per_line);
    std::string text = address_text ? address_text(at, s.start.cycle) : zembal_print_address({at, s.start.cycle});
    text.resize(address_column, ' ');
    const uint8_t* row = bytes + size_t(line) * size_t(s.bytes_per_line);
    char pair[4];
    if (s.hex) {
        for (int u = 0; u < s.units_shown; ++u) {
            text += ' ';
            for (int k = 0; k < s.unit_bytes; ++k) {
                std::snprintf(pair, sizeof pair, "%02X", row[u * s.unit_bytes + unit_byte(s, k)]);
                text += pair;
            }
        }
    }
    if (s.ascii) {
        text += ' ';
        // Characters stay in address order, even where the digits of a little-endian unit are
        // reversed.
        for (int b = 0; b < s.bytes_per_line; ++b) text += row[b] >= 0x20 && row[b] < 0x7F ? char(row[b]) : '.';
    }
    return text;
}

// Without a selection the command uses the start address. For a character the cursor goes between
// the two quotes; for digits it is -1 and the text ends in a blank, after " %BE %WORD" for a
// big-endian word, for example.
std::string bus_window_set_command(const bus_window_settings& s, int* cursor) {
    const uint32_t a = uint32_t(s.selected < 0 ? s.start.offset : uint64_t(s.selected));
    std::string text = "BUSSET " + zembal_print_address({a, s.start.cycle});
    if (s.selected_ascii) {
        text += " \"";
        *cursor = int(text.size());
        text += "\" ";
        return text;
    }
    if (s.unit_bytes > 1) {
        if (s.big_endian) text += " %BE";
        text += s.unit_bytes == 2 ? " %WORD" : " %LONG";
    }
    text += ' ';
    *cursor = -1;
    return text;
}

void bus_window_command(const cmd_call&) {
    auto s = std::make_unique<bus_window_settings>();
    zembal_arg_value a;
    bool first = true;
    for (;;) {
        if (skip_blanks() == '/') {
            ++interp().scan;
            args_need_keyword(options);
            switch (cmd_last_match()->value) {
            case bo_nohex: s->hex = false; break;
            case bo_byte: s->unit_bytes = 1; break;
            case bo_word: s->unit_bytes = 2; break;
            case bo_long: s->unit_bytes = 4; break;
            case bo_be: s->big_endian = true; break;
            case bo_le: s->big_endian = false; break;
            case bo_noascii: s->ascii = false; break;
            case bo_width:
                s->units_asked = -1;
                // A missing value, like 0 or -1, leaves the choice of the unit count to the
                // layout.
                if (skip_blanks() != '/' && skip_blanks() != 0 && args_value(" <value> ") != tm_empty)
                    s->units_asked = int(std::clamp<int64_t>(args_value_number(), -1, 4096));
                break;
            default: break;
            }
            continue;
        }
        // Options may stand on either side of the one address. A second argument that is not an
        // option ends the loop and is left to args_end.
        if (!first || skip_blanks() == 0) break;
        first = false;
        a = zembal_parse_address(za_optional | za_options | za_address);
        if (a.kind == za_address) s->start = a.start;
    }
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(bus_window_settings*));
    if (!w) return;
    // Ownership passes to the window only now, so a preview or a failed open still frees the
    // settings through the unique_ptr.
    bus_window_settings* raw = s.release();
    *static_cast<bus_window_settings**>(w->priv) = raw;
    w->on_draw = draw;
    w->on_scroll = scroll;
    w->on_window_event = event;
    w->on_close = close;
    draw(w);
    win_output_done();
}

}  // namespace ksx
