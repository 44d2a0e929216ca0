/*
 * Opens windows that show internal state as text, colour samples, a settings panel or a graph, and
 * runs the link test. The text windows share one path: a command gives open_live a function that
 * makes lines, and live_draw calls it again at every draw. COLOR and PROfile bring draw functions
 * of their own, while IFCONFIG hands the state panel callbacks that work on g_diag_windows. Every
 * command calls args_end and returns on exec_preview before it opens a window or asks the probe
 * for anything. Windows with data of their own keep a heap pointer in w->priv, set before the
 * first draw and freed by their close handler.
 */
#include "hostcmd/diag_windows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/state_panel.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/driver.h"
#include "core/ether_config.h"
#include "core/link_sampler.h"
#include "core/message.h"
#include "core/services.h"
#include "core/screen_state.h"
#include "core/timing.h"
#include "screen/graphic_runs.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

// A live text window: its lines are made again at every draw.
using lines_fn = std::vector<std::string> (*)();

// The private data of a text window is this one function pointer. No lines are stored, so nothing
// can go stale between two draws.
struct live_lines {
    lines_fn make;
};

// w->priv does not hold the object but a slot with the pointer to it, hence the double pointer.
// The slot is the sizeof(live_lines*) bytes that open_live asks win_open for.
live_lines* live_of(window_record* w) { return w ? *static_cast<live_lines**>(w->priv) : nullptr; }

// Draws only the lines in view, yet measures all of them, since the content size must cover what
// can be scrolled to. Returns 0 when the window has no data, 1 after a draw.
int live_draw(window_record* w) {
    const live_lines* v = live_of(w);
    if (!v) return 0;
    const std::vector<std::string> lines = v->make();
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = std::max(1, w->visible_rows());
    const int count = int(lines.size());
    // Starts at 1, as the height below does, so that an empty list still gives a content size of 1
    // by 1 and never 0.
    int widest = 1;
    for (const std::string& l : lines) widest = std::max(widest, int(l.size()));
    for (int i = top; i < top + rows; ++i) {
        out_position(0, i);
        if (i < count) out_text(lines[size_t(i)].data(), int(lines[size_t(i)].size()));
        win_clear_to_eol(' ');
    }
    // Whatever lies below the last full row is cleared too, as the loop above stops at top + rows.
    out_position(0, top + rows);
    win_clear_to_region_bottom();
    w->content_width = widest;
    w->content_height = std::max(count, 1);
    return 1;
}

// The slot is set to null after the delete, so a later live_draw finds no data and returns 0
// instead of using freed memory.
void live_close(window_record* w) {
    delete live_of(w);
    *static_cast<live_lines**>(w->priv) = nullptr;
}

// Opens a text window around a line function. The width and height are only wishes: they apply
// when the window has no requested size yet, and 0 or less leaves that size alone. The private
// pointer has to be stored before live_draw is called, which reads it at once.
void open_live(lines_fn make, int width, int height) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(live_lines*));
    if (!w) return;
    *static_cast<live_lines**>(w->priv) = new live_lines{make};
    if (!w->requested_width && width > 0) w->requested_width = width;
    if (!w->requested_height && height > 0) w->requested_height = height;
    w->on_draw = live_draw;
    w->on_close = live_close;
    // Marks the window as live; COLOR, whose samples do not change, goes without this flag.
    w->update_flags |= wu_live;
    live_draw(w);
    win_output_done();
}

// The digit count is a minimum, not a limit: 0x12345 with 4 digits gives "12345", so a large value
// widens its line but loses nothing. A uint32_t needs at most 8 digits, so 16 characters are
// enough for the widths used here.
std::string hex_text(uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

// The text of a record's names: "ABBREV/FULL", "---------" without one.
std::string record_names(const command_record& r) {
    if (!r.abbrev || !*r.abbrev) return "---------";
    std::string s = r.abbrev;
    // The full name is left out for arguments and when it equals the abbreviation, so a record
    // with one name does not show as "X/X".
    if (r.full_name && r.kind() != ck_argument && std::strcmp(r.full_name, r.abbrev) != 0) s += std::string("/") + r.full_name;
    return s;
}

constexpr int pdiag_column = 22;  // characters of one element's column
constexpr int entries_shown = 4;  // keyword table entries per element

// Cuts as well as fills: a text longer than n loses its end. The element columns of PDIAG rely on
// this, as one long name would otherwise shift all columns to its right.
std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

}  // namespace

// --- PDIAG ------------------------------------------------------------------------

std::vector<std::string> pdiag_lines() {
    const interp_state& in = interp();
    const command_line_state& cl = cmdline();
    std::vector<std::string> out;
    const std::string buffer = in.buffer;
    out.push_back("buffer    " + buffer);
    out.push_back("edit      " + cl.edit);
    // The cursor, the error position and the scan position.
    std::string marks(std::max({buffer.size(), cl.edit.size(), size_t(in.scan)}) + 1, ' ');
    auto mark = [&](int at, char c) {
        if (at >= 0 && size_t(at) < marks.size()) marks[size_t(at)] = c;
    };
    // The cursor counts from the start of the prompt, the marks from the start of the text, so the
    // prompt's length is taken off: cursor 5 behind a prompt of 2 characters marks column 3. A
    // cursor inside the prompt gives a negative column, which mark drops.
    mark(cl.cursor - int(cl.prompt.size()), 'C');
    mark(in.error_pos, 'H');
    // The order of the three calls decides who wins a shared column: P overwrites H, and H
    // overwrites C.
    mark(in.scan, 'P');
    out.push_back("marks     " + marks);
    // The elements' text spans, marked with their letters.
    const int count = in.base && in.top ? int(in.top - in.base) + 1 : 0;
    std::string spans(buffer.size() + 1, ' ');
    for (int i = 0; i < count; ++i) {
        const parse_element& e = in.base[i];
        // Element 0 is '@', element 1 'A' and so on. Later elements overwrite earlier ones, so
        // where spans overlap the highest element shows. Both ends are checked, as a span may
        // start below 0 or reach past the buffer.
        for (int k = std::max<int>(0, e.start); k < e.end && size_t(k) < spans.size(); ++k) spans[size_t(k)] = char('@' + i);
    }
    out.push_back("spans     " + spans);
    // One column per element.
    std::vector<std::string> rows(4 + entries_shown);
    const char* labels[] = {"item", "position", "from", "last"};
    // At most 26 elements get a column, lettered '@' to 'Y'; the spans line above has no such
    // limit.
    for (int i = 0; i < count && i < 26; ++i) {
        const parse_element& e = in.base[i];
        // Each element builds its column from top to bottom, and the column is then appended piece
        // by piece to the rows. The cell must end with exactly as many entries as rows has, four
        // labelled ones and entries_shown names, because the last loop indexes both alike.
        std::vector<std::string> cell;
        cell.push_back(std::string("Item ") + char('@' + i));
        cell.push_back(std::to_string(i));
        cell.push_back("        from: " + std::to_string(e.start) + "-" + std::to_string(e.end));
        cell.push_back("  last: " + (e.matched ? record_names(*e.matched) : std::string("nothing")));
        // A table (it starts with its header) shows its first entries; a
        // single record itself.
        int n = 0;
        if (e.element && e.element->kind() == ck_header) {
            // Starts behind the header record and stops at the table's end record or after
            // entries_shown names, whichever comes first.
            for (const command_record* r = e.element + 1; !r->at_end() && n < entries_shown; ++r, ++n)
                cell.push_back(record_names(*r));
        } else if (e.element) {
            cell.push_back(record_names(*e.element));
        }
        while (int(cell.size()) < 4 + entries_shown) cell.push_back("");
        for (size_t k = 0; k < rows.size(); ++k) rows[k] += pad(cell[k], pdiag_column);
    }
    out.push_back("");
    // Rows 0 to 3 take their names from labels; from row 4 on they are numbered from 1, so k = 4
    // becomes "entry 1".
    for (size_t k = 0; k < rows.size(); ++k)
        out.push_back(pad(k < 4 ? labels[k] : "entry " + std::to_string(k - 3), 10) + rows[k]);
    return out;
}

void pdiag_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_live(pdiag_lines, 0, 10);
}

// --- XDIAG ------------------------------------------------------------------------

std::vector<std::string> xdiag_lines() {
    std::vector<std::string> out;
    const input_queue_state& q = queue();
    std::string items = "queue";
    // The count is held within the array, so a count out of range can neither read past q.words
    // nor run backwards.
    const int words = std::clamp(q.count, 0, queue_words);
    for (int i = 0; i < words; ++i) items += " " + hex_text(q.words[i], 4);
    out.push_back(items);
    const command_line_state& cl = cmdline();
    out.push_back("cmdline  cursor " + std::to_string(cl.cursor) + " error " + std::to_string(cl.error_mark) +
                  " prompt " + std::to_string(cl.prompt.size()));
    std::string list = "windows";
    // The current window is marked with a star before its flags. Windows appear in list order and
    // without names; WDIAG gives the names.
    for (const window_record* w : windows().list)
        list += std::string(" ") + (w == windows().current ? "*" : "") + hex_text(w->update_flags, 4);
    out.push_back(list);
    // Stays "undefined" for every command line type the switch does not list.
    const char* mode = "undefined";
    // The window command mode changes the window's command in place.
    switch (cl.type) {
        case cmdline_type_normal: mode = "TOPLEVEL"; break;
        case cmdline_type_window: mode = "MOVE/CHANGE"; break;
        default: break;
    }
    out.push_back(std::string("mode     ") + mode);
    out.push_back("help     " + (cl.help_topic.empty() ? std::string("undef.") : cl.help_topic));
    out.push_back("message  " + msg_state().text);
    out.push_back("ticks    " + hex_text(ticks_ms(), 8));
    out.push_back("usec     " + hex_text(time_us(), 8));
    const screen_state& s = screen();
    // A byte image of parts of the screen state: two single bytes, the properties, then at most
    // ten glyph bytes. The image holds 32 bytes, so with ten glyph bytes the properties may take
    // no more than 20. Bytes that nothing is copied to stay 0.
    uint8_t table[32] = {};
    table[0] = s.flags;
    table[1] = s.info_byte;
    std::memcpy(table + 2, s.properties, sizeof s.properties);
    std::memcpy(table + 2 + sizeof s.properties, s.glyphs, std::min(sizeof s.glyphs, size_t(10)));
    for (int row = 0; row < 4; ++row) {
        std::string line = "screen" + std::to_string(row);
        // Four rows of eight bytes: row * 8 + k runs from 0 to 31 and so covers the table exactly.
        // A larger table needs more rows here.
        for (int k = 0; k < 8; ++k) line += " " + hex_text(table[row * 8 + k], 2);
        out.push_back(line);
    }
    out.push_back("state    " + hex_text(s.display_state, 4) + " " + hex_text(uint32_t(s.refresh_interval), 4));
    return out;
}

void xdiag_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_live(xdiag_lines, 18, 15);
}

// --- WDIAG ------------------------------------------------------------------------

std::vector<std::string> wdiag_lines() {
    std::vector<std::string> out;
    const window_state& ws = windows();
    // Without windows the single line stands alone, with no x and y heading above it.
    if (ws.list.empty()) {
        out.push_back("no window active");
        return out;
    }
    out.push_back("                     x         y");
    // Each window takes 11 lines, its name and ten values. One window with the heading makes 12
    // lines; two make 23 and already go beyond the 18 lines that wdiag_command asks for, so the
    // rest is reached by scrolling.
    for (const window_record* w : ws.list) {
        out.push_back(w->name + (w == ws.current ? " (current)" : ""));
        out.push_back("  hidden/freeze      " + hex_text(uint32_t(w->hidden), 8) + "  " + hex_text(w->freeze, 2));
        out.push_back("  update_flags       " + hex_text(w->update_flags, 8));
        out.push_back("  view.x/y           " + std::to_string(w->view.x) + "  " + std::to_string(w->view.y));
        out.push_back("  view.width/height  " + std::to_string(w->view.width) + "  " + std::to_string(w->view.height));
        out.push_back("  scroll_col/line    " + std::to_string(w->view.scroll_col) + "  " +
                      std::to_string(w->view.scroll_line));
        out.push_back("  buf_width/height   " + std::to_string(w->buf_width) + "  " + std::to_string(w->buf_height));
        out.push_back("  fixed_cols/lines   " + std::to_string(w->fixed_cols) + "  " + std::to_string(w->fixed_lines));
        out.push_back("  content w/h        " + std::to_string(w->content_width) + "  " +
                      std::to_string(w->content_height));
        out.push_back("  open_flags         " + hex_text(w->open_flags, 8));
        // The lambda is called on the spot; it joins however many kind words the view has, so a
        // change in their number needs no change here.
        out.push_back("  kind_words        " + [&] {
            std::string t;
            for (int32_t k : w->view.kind_words) t += " " + hex_text(uint32_t(k), 8);
            return t;
        }());
    }
    return out;
}

void wdiag_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_live(wdiag_lines, 30, 18);
}

// --- COLOR ------------------------------------------------------------------------

namespace {

constexpr int color_per_row = 16;
constexpr uint32_t graphic_attribute_from = 0xF0;
constexpr int color_values = 0x400;
constexpr char color_header[] = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

// Draws all 64 rows at every call, whatever the scroll position is. The label of three digits and
// two blanks takes 5 columns, which is why the heading starts with 5 blanks.
int color_draw(window_record* w) {
    win_select_region(region_scroll_all);
    out_attribute(0);
    out_position(0, 0);
    out_cstring("     ");
    out_cstring(color_header);
    win_clear_to_eol(' ');
    for (int row = 0; row < color_values / color_per_row; ++row) {
        out_position(0, row + 1);
        out_attribute(0);
        const std::string label = hex_text(uint32_t(row * color_per_row), 3) + "  ";
        out_text(label.data(), int(label.size()));
        for (int k = 0; k < color_per_row; ++k) {
            // Each attribute value as a sample cell of its own.
            // Low bytes from 0xF0 on mark graphic cells, which have no
            // colour to show: those samples are left plain.
            const uint32_t attribute = uint32_t(row * color_per_row + k);
            // The test looks at the low byte only, so it hits in each block of 256 values: the
            // rows labelled 0F0, 1F0, 2F0 and 3F0 consist of "--".
            if ((attribute & 0xFF) >= graphic_attribute_from) {
                out_cstring("--");
            } else {
                // The attribute sits above the character in a cell, so it is shifted past the low
                // 8 bits: 0x123 becomes 0x12300. That no longer fits 16 bits, and the window is
                // opened with wo_ext_attributes.
                out_attribute(window_cell(attribute << 8));
                out_cstring("Xx");
            }
            // Back to the plain attribute before the blank, so that a sample's colour does not run
            // into the gap or the cleared rest of the line.
            out_attribute(0);
            out_char(' ');
        }
        win_clear_to_eol(' ');
    }
    // 5 label columns and 16 samples of 3 characters make 53 columns; 64 rows and the heading make
    // 65 lines. Both exceed the size requested in color_command, so the edges are reached by
    // scrolling.
    w->content_width = 5 + 3 * color_per_row;
    w->content_height = 1 + color_values / color_per_row;
    return 1;
}

}  // namespace

void color_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8 | wo_ext_attributes, 0, 0, 0, 0, 0);
    if (!w) return;
    if (!w->requested_width) w->requested_width = 48;
    if (!w->requested_height) w->requested_height = 64;
    w->on_draw = color_draw;
    color_draw(w);
    win_output_done();
}

// --- CHSET ------------------------------------------------------------------------

std::vector<std::string> chset_lines() {
    std::vector<std::string> out;
    out.push_back("    0123456789ABCDEF");
    const window_state& ws = windows();
    for (int row = 0; row < 16; ++row) {
        std::string line = hex_text(uint32_t(row * 16), 2) + "  ";
        for (int k = 0; k < 16; ++k) {
            const int c = row * 16 + k;
            // Characters the screen side shows specially appear as a dot.
            const bool special = c < 0x20 || c == 0x7F || ws.char_display[c] != uint8_t(c);
            line += special ? '.' : char(c);
        }
        out.push_back(line);
    }
    return out;
}

void chset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_live(chset_lines, 39, 18);
}

// --- IFCONFIG and IFTEST ------------------------------------------------------------------

namespace {

// The IFCONFIG window: the probe's Ethernet configuration as it was read
// when the window opened, edited in place until Save Configuration writes
// it; the link counters fetched at every redraw. One configuration is
// edited at a time (a second IFCONFIG reads it anew).
enum ifconfig_item : int {
    ifc_address,
    ifc_ether,
    ifc_host_address,
    ifc_host_ether,
    ifc_rarp,
    ifc_bootp,
    ifc_dhcp,
    ifc_dhcp_name,
    ifc_full_duplex,
    ifc_save,
    ifc_link,
    ifc_test,
    ifc_counter,  // the statistics rows follow: ifc_counter + row
};

// The address is kept as text beside the record because it may be incomplete or wrong while it is
// typed; only ifconfig_save turns it into bytes. changed is set by each edit and cleared by a
// successful write or a new IFCONFIG.
struct ifconfig_state {
    uint8_t record[ether_config_size] = {};
    std::string address;  // the IP text as shown or typed
    std::string link;
    uint32_t counters[7] = {};
    bool changed = false;
};
struct diag_windows_state {
    ifconfig_state ifconfig;
};
diag_windows_state g_diag_windows;

// The statistics rows: label, counter index, PROfile keyword.
struct ifconfig_row {
    // The order of the rows is the order on the panel; counter picks the value from counters. The
    // indices are the same ones profile_counters gives to these keywords, so both tables have to
    // change together.
    const char* label;
    int counter;
    const char* command;
};
constexpr ifconfig_row ifconfig_rows[] = {
    {"recv packets", 4, "PROFILE.RECV"}, {"send packets", 3, "PROFILE.SEND"}, {"kbytes", 6, "PROFILE.KBYTE"},
    {"collisions", 5, "PROFILE.COL"},    {"retries", 1, "PROFILE.RETRY"},     {"resyncs", 0, "PROFILE.RESYNC"},
    {"errors", 2, "PROFILE.ERROR"},
};

std::string dotted_or_empty(const uint8_t* a) {
    if (!a[0] && !a[1] && !a[2] && !a[3]) return "";
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string ether_or_empty(const uint8_t* a) {
    if (std::all_of(a, a + 6, [](uint8_t b) { return b == 0; })) return "";
    char t[24];
    std::snprintf(t, sizeof t, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return t;
}

// Every item not named here falls to full duplex, so callers must pass one of the four switches
// and nothing else.
size_t switch_offset(int item) {
    switch (item) {
        case ifc_rarp: return ecf_rarp;
        case ifc_bootp: return ecf_bootp;
        case ifc_dhcp: return ecf_dhcp;
        default: return ecf_full_duplex;
    }
}

// Fetches the counters only. The configuration record is not read again, which would overwrite
// edits that are not saved yet.
void ifconfig_refresh(state_panel_view&) { services().debugger.link_counters(g_diag_windows.ifconfig.counters); }

// ifc_dhcp_name lies between the switches in the enum and has to be taken out of the range by
// hand. Only the byte value 1 counts as on.
int ifconfig_value(const state_panel_view&, int item) {
    return item >= ifc_rarp && item <= ifc_full_duplex && item != ifc_dhcp_name &&
           g_diag_windows.ifconfig.record[switch_offset(item)] == 1;
}

std::string ifconfig_text(const state_panel_view&, int item) {
    const uint8_t* r = g_diag_windows.ifconfig.record;
    switch (item) {
        case ifc_address: return g_diag_windows.ifconfig.address;
        case ifc_ether: return ether_or_empty(r + ecf_ether);
        case ifc_host_address: return dotted_or_empty(r + ecf_host_address);
        case ifc_host_ether: return ether_or_empty(r + ecf_host_ether);
        case ifc_dhcp_name:
            // The name may fill its field without a closing zero, so the length is bounded by the
            // field size.
            return std::string(reinterpret_cast<const char*>(r + ecf_dhcp_name),
                               strnlen(reinterpret_cast<const char*>(r + ecf_dhcp_name), ether_dhcp_name_size));
        case ifc_link: return g_diag_windows.ifconfig.link;
        default: break;
    }
    const int row = item - ifc_counter;
    if (row >= 0 && row < int(std::size(ifconfig_rows)))
        return std::to_string(g_diag_windows.ifconfig.counters[ifconfig_rows[row].counter]);
    return "";
}

// Decides more than the look: ifconfig_command_of asks it first and drops edits of greyed items.
// The address needs a known Ethernet address, the DHCP name needs DHCP switched on. ifc_dhcp_name
// must be handled before the range test, as it is no switch.
bool ifconfig_greyed(const state_panel_view&, int item) {
    const uint8_t* r = g_diag_windows.ifconfig.record;
    if (item == ifc_address) return ether_or_empty(r + ecf_ether).empty();
    if (item == ifc_dhcp_name) return r[ecf_dhcp] != 1;
    if (item >= ifc_rarp && item <= ifc_full_duplex) return r[switch_offset(item)] == ether_switch_unavailable;
    return false;
}

// The IP text: four decimal numbers of at most 255 separated by points,
// blanks allowed around them; empty is 0.0.0.0.
bool parse_address(const std::string& text, uint8_t out[4]) {
    // The output is cleared first, so blank text yields 0.0.0.0. On failure it may hold the
    // numbers read so far and must not be used.
    std::memset(out, 0, 4);
    if (text.find_first_not_of(' ') == std::string::npos) return true;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        while (at < text.size() && text[at] == ' ') ++at;
        unsigned v = 0;
        // At most four digits are taken, which keeps v from overflowing and still lets the range
        // test catch "1234". Leading zeros count as digits: "0001" is 1, while "00001" fails
        // because its fifth digit stands where a point is expected.
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 4) v = v * 10 + unsigned(text[at++] - '0');
        if (at == first || v > 255) return false;
        out[i] = uint8_t(v);
        while (at < text.size() && text[at] == ' ') ++at;
        // A point is required after the first three numbers only, so "10.0.0" fails at its end,
        // and "10.0.0.1.2" fails at the final test for leftover text.
        if (i < 3) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    return at == text.size();
}

void ifconfig_save() {
    // Without an edit nothing is written to the probe.
    if (!g_diag_windows.ifconfig.changed) return;
    uint8_t address[4];
    if (!parse_address(g_diag_windows.ifconfig.address, address)) {
        msg_show_error("!!invalid IP address");
        return;
    }
    const uint8_t* r = g_diag_windows.ifconfig.record;
    // The write block has a layout of its own, so each field is copied by name. The address comes
    // from the typed text; the kept bytes, the switches and the DHCP name come from the record as
    // read and edited.
    uint8_t w[ether_write_size] = {};
    std::memcpy(w + ewf_address, address, 4);
    std::memcpy(w + ewf_kept, r + ecf_kept, 4);
    w[ewf_rarp] = r[ecf_rarp];
    w[ewf_bootp] = r[ecf_bootp];
    w[ewf_full_duplex] = r[ecf_full_duplex];
    w[ewf_dhcp] = r[ecf_dhcp];
    std::memcpy(w + ewf_dhcp_name, r + ecf_dhcp_name, ether_dhcp_name_size);
    // A failed write leaves changed set and the record's old address in place, so Save
    // Configuration can be chosen again with the edits intact.
    if (!services().debugger.ifconfig_write(w)) return;
    std::memcpy(g_diag_windows.ifconfig.record + ecf_address, address, 4);
    g_diag_windows.ifconfig.changed = false;
}

// Edits change the configuration kept here (nothing runs); the statistics
// rows and "test" run their commands.
bool ifconfig_command_of(const state_panel_view& v, const panel_element* e, int item, char* text, int) {
    uint8_t* r = g_diag_windows.ifconfig.record;
    // This also protects the switches: one marked ether_switch_unavailable is greyed and never
    // reaches the toggle below, which would overwrite the mark.
    if (ifconfig_greyed(v, item)) return false;
    switch (item) {
        case ifc_address:
            g_diag_windows.ifconfig.address = text;
            g_diag_windows.ifconfig.changed = true;
            return false;
        case ifc_dhcp_name:
            // The field is cleared first so that no tail of a longer old name remains. Text beyond
            // the field size is cut, and a name of exactly that size has no closing zero.
            std::memset(r + ecf_dhcp_name, 0, ether_dhcp_name_size);
            std::memcpy(r + ecf_dhcp_name, text, std::min(std::strlen(text), ether_dhcp_name_size));
            g_diag_windows.ifconfig.changed = true;
            return false;
        case ifc_rarp:
        case ifc_bootp:
        case ifc_dhcp:
        case ifc_full_duplex: {
            uint8_t& on = r[switch_offset(item)];
            on = on ? 0 : 1;
            // DHCP takes the place of RARP and BOOTP.
            if (item == ifc_dhcp && on) {
                if (r[ecf_rarp] != ether_switch_unavailable) r[ecf_rarp] = 0;
                if (r[ecf_bootp] != ether_switch_unavailable) r[ecf_bootp] = 0;
            }
            g_diag_windows.ifconfig.changed = true;
            return false;
        }
        case ifc_save: ifconfig_save(); return false;
        // True tells the panel to run the element's command; items without one, such as plain
        // texts, give false.
        default: return e->command != nullptr;
    }
}

constexpr state_panel_source ifconfig_source{ifconfig_refresh, ifconfig_value, ifconfig_text, ifconfig_greyed,
                                             nullptr, ifconfig_command_of};

template <int Row>
constexpr panel_element ifconfig_row_button() {
    return sp_button<ifc_counter + Row>(1, 12 + Row, 19, ifconfig_rows[Row].label, ifconfig_rows[Row].command);
}
template <int Row>
constexpr panel_element ifconfig_row_text() {
    return sp_text<ifc_counter + Row>(20, 12 + Row, 38, 16);
}

constexpr panel_element ifconfig_elements[] = {
    sp_label(1, 0, 19, "ip address"),
    sp_edit<ifc_address>(20, 0, 38, 40),
    sp_label(1, 1, 19, "phy address"),
    sp_text<ifc_ether>(20, 1, 38, 24),
    sp_label(1, 2, 19, "host ip address"),
    sp_text<ifc_host_address>(20, 2, 38, 24),
    sp_label(1, 3, 19, "host phy address"),
    sp_text<ifc_host_ether>(20, 3, 38, 24),
    sp_check<ifc_rarp>(1, 4, 19, "RARP enable"),
    sp_check<ifc_bootp>(1, 5, 19, "BOOTP enable"),
    sp_check<ifc_dhcp>(1, 6, 19, "DHCP"),
    sp_edit<ifc_dhcp_name>(20, 6, 38, 16),
    sp_check<ifc_full_duplex>(1, 7, 19, "full duplex"),
    sp_button<ifc_save>(1, 8, 22, "Save Configuration", nullptr),
    sp_label(1, 9, 19, "configuration:"),
    sp_text<ifc_link>(20, 9, 38, 16),
    sp_label(1, 11, 19, "statistics"),
    ifconfig_row_button<0>(), ifconfig_row_text<0>(),
    ifconfig_row_button<1>(), ifconfig_row_text<1>(),
    ifconfig_row_button<2>(), ifconfig_row_text<2>(),
    ifconfig_row_button<3>(), ifconfig_row_text<3>(),
    ifconfig_row_button<4>(), ifconfig_row_text<4>(),
    ifconfig_row_button<5>(), ifconfig_row_text<5>(),
    ifconfig_row_button<6>(), ifconfig_row_text<6>(),
    sp_button<ifc_test>(1, 19, 10, "test", "IFTEST"),
    panel_element{},
};

// One bit per test, so that iftest_command can start from all of them joined, which is 15.
enum : uint32_t { iftest_download = 1, iftest_upload = 2, iftest_latency = 4, iftest_warp = 8 };
constexpr command_record iftest_options[] = {
    cmd_header(),
    cmd_value({"D", "DOWNLOAD"}, iftest_download, ":iftest"),
    cmd_value({"U", "UPLOAD"}, iftest_upload, ":iftest"),
    cmd_value({"L", "LATENCY"}, iftest_latency, ":iftest"),
    cmd_value({"W", "WARP"}, iftest_warp, ":iftest"),
    cmd_end(),
};

}  // namespace

void diag_windows_reset() { g_diag_windows = diag_windows_state{}; }

bool ifconfig_address_text(const std::string& text, uint8_t out[4]) { return parse_address(text, out); }

void ifconfig_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // The old state goes first, and unsaved edits with it. The address text is made from the
    // record and so must follow ifconfig_read; the counters are fetched before the panel opens.
    g_diag_windows.ifconfig = ifconfig_state{};
    g_diag_windows.ifconfig.link = services().debugger.ifconfig_read(g_diag_windows.ifconfig.record);
    g_diag_windows.ifconfig.address = dotted_or_empty(g_diag_windows.ifconfig.record + ecf_address);
    services().debugger.link_counters(g_diag_windows.ifconfig.counters);
    state_panel_view v;
    v.source = &ifconfig_source;
    state_panel_open(ifconfig_elements, v, nullptr);
}

void iftest_command(const cmd_call&) {
    uint32_t mask = iftest_download | iftest_upload | iftest_latency | iftest_warp;
    for (;;) {
        interp_state& s = interp();
        // Only a single slash starts an option; a double slash ends the loop and is left for
        // args_end. The loop also ends when no option matched, so unknown text cannot keep it
        // running.
        if (s.buffer[s.scan] != '/' || s.buffer[s.scan + 1] == '/') break;
        cmd_parse_option(iftest_options);
        if (!cmd_last_match()) break;
        // An option replaces the mask: only the last one given runs.
        mask = cmd_last_match()->value;
    }
    if (args_end() == exec_preview) return;
    const std::string result = services().debugger.iftest(int(mask));
    if (!result.empty()) msg_show_command_info(result.c_str());
}

// --- PROfile -----------------------------------------------------------------------------

namespace {

// The counters by keyword; the value is the counter's index.
constexpr command_record profile_counters[] = {
    cmd_header(),
    cmd_value("SEND", 3, ":pro"),     cmd_value("RECV", 4, ":pro"),    cmd_value("COL", 5, ":pro"),
    cmd_value("ERROR", 2, ":pro"),    cmd_value("RETRY", 1, ":pro"),   cmd_value("RESYNC", 0, ":pro"),
    cmd_value("KBYTE", 6, ":pro"),    cmd_value("WAITING", 7, ":pro"), cmd_value("CMISSES", 8, ":pro"),
    cmd_value("CHITS", 9, ":pro"),    cmd_value("DPACKETS", 10, ":pro"),
    cmd_end(),
};

// A counter's window: its sample record lives as long as the window.
struct profile_view {
    // The sampler is given this record itself, so it must stay at one address while registered.
    // That is why the view lives on the heap and only its pointer is in the window.
    link_sample_record samples;
    std::string name;
};

profile_view* profile_of(window_record* w) { return w ? *static_cast<profile_view**>(w->priv) : nullptr; }

// The scale: 2, 5 or 10 times a power of ten that the largest sample
// shown fits, at least 10.
uint64_t profile_scale(uint64_t largest) {
    // Tries 2, 5, 10, then 20, 50, 100 and so on, and takes the first that is large enough. A
    // largest sample of 0 gives 10, since 2 and 5 are below the minimum; 11 gives 20 and 130 gives
    // 200.
    for (uint64_t power = 1;; power *= 10)
        for (uint64_t step : {2u, 5u, 10u})
            if (step * power >= 10 && step * power >= largest) return step * power;
}

// The window: its first line names the counter, its total and the scale;
// under it the graph, one pixel column a sample, the newest at the right,
// each drawn as a column from the bottom, the graph's top the scale. The
// fixed column carries the scale and 0.
constexpr int profile_axis_columns = 8;
// The attribute byte of this cell is 0xF0, the lowest value that marks a graphic cell;
// profile_draw tests against the same limit.
constexpr window_cell profile_plot_cell = 0xF000;
constexpr window_cell profile_attr_fixed = 0xC400;

int profile_draw(window_record* w) {
    profile_view* v = profile_of(w);
    if (!v) return 0;
    // The samples come from the sampler, which every driver request runs
    // while the window is open; the draw itself talks to no one (a link
    // exchange would let other windows draw in between).
    const link_sample_record& r = v->samples;
    // Cell sizes in pixels. They are raised to at least 1, so the width and height in pixels
    // cannot become 0.
    const plot_geometry g = plot_geometry_of(w);
    const int cw = std::max(g.w, 1), ch = std::max(g.h, 1);
    const int shown_cols = w->view.width - w->view.fixed_cols_shown;
    const int columns = std::max(shown_cols > 0 ? std::min(shown_cols, w->buf_width - w->fixed_cols)
                                                : w->buf_width - w->fixed_cols, 1);
    // The visible part is limited to the buffer; if the view has no room yet, the buffer size
    // alone is used. At least 2 lines are assumed, as one goes to the heading and the graph needs
    // one.
    const int shown_lines = w->view.height - w->view.fixed_lines_shown;
    const int all_lines = std::max(shown_lines > 0 ? std::min(shown_lines, w->buf_height - w->fixed_lines)
                                                   : w->buf_height - w->fixed_lines, 2);
    const int lines = all_lines - 1;
    const int width = columns * cw, height = lines * ch;
    // Never more than the ring holds, or old samples would be drawn twice. If the graph is wider
    // than the ring, its left part stays empty.
    const int samples = std::min<int>(width, int(link_sample_ring));
    // Age 0 is the newest sample, the one just before ring_pos. The ring size is added before
    // subtracting so that the unsigned index cannot drop below 0: with ring_pos 0, age 0 gives the
    // last slot.
    auto sample = [&](int age) { return r.ring[(r.ring_pos + link_sample_ring - 1 - size_t(age)) % link_sample_ring]; };
    uint64_t largest = 0;
    for (int i = 0; i < samples; ++i) largest = std::max<uint64_t>(largest, sample(i));
    const uint64_t scale = profile_scale(largest);
    // The graph cleared, then the columns.
    const int base = plot_base(w) + (w->view.scroll_line + 1) * w->buf_width;
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < columns; ++x) {
            const size_t i = size_t(base) + size_t(y) * size_t(w->buf_width) + size_t(x);
            // The graph's size comes from the view, so each index is checked against the buffer
            // before a cell or its pixels are touched.
            if (i >= w->cell_count()) continue;
            // A cell that is a graphic cell keeps its character: the touch
            // below flips its top bit, which has the screen take its data
            // again.
            if (((w->cells[i] >> 8) & 0xFF) < 0xF0) w->cells[i] = profile_plot_cell;
            if (w->graphic_data[0])
                std::memset(w->graphic_data[0] + i * size_t(w->graphic_cell_size), 0, size_t(w->graphic_cell_size));
        }
    for (int age = 0; age < samples; ++age) {
        const uint64_t value = sample(age);
        // Multiplied before dividing, since value / scale alone would be 0 for most samples. With
        // height 80, scale 200 and value 130 the column is 52 pixels high and covers pixel rows 28
        // to 79.
        const int h = int(std::min<uint64_t>(value * uint64_t(height) / scale, uint64_t(height)));
        if (h > 0) plot_vline(w, width - 1 - age, height - h, height - 1, base);
    }
    win_graphic_touch(w);
    // The counter's line above the graph.
    const std::string head = v->name + "  total: " + std::to_string(r.total) + "  scale: " + std::to_string(scale);
    win_select_region(region_whole);
    out_attribute(0);
    out_position(0, w->fixed_lines + w->view.scroll_line);
    out_text(head.data(), int(head.size()));
    win_clear_to_eol(' ');
    // The value axis beside the graph, written last: a full redraw clears
    // the region after the last output.
    win_select_region(region_fixed_cols_all);
    out_attribute(profile_attr_fixed);
    for (int y = 1; y <= lines; ++y) {
        out_position(0, w->view.scroll_line + y);
        win_fill_chars(' ', profile_axis_columns);
    }
    const std::string top = std::to_string(scale);
    // Right-aligned with one blank column before the graph: a scale of 200 starts at column 4 and
    // ends at 6, in line with the 0 below. A number too long for that starts at column 0.
    out_position(std::max(0, profile_axis_columns - 1 - int(top.size())), w->view.scroll_line + 1);
    out_text(top.data(), int(top.size()));
    out_position(profile_axis_columns - 2, w->view.scroll_line + lines);
    out_text("0", 1);
    w->content_width = columns;
    w->content_height = all_lines;
    return 1;
}

// The record has to leave the sampler before it is deleted, or the next sample would be written to
// freed memory.
void profile_close(window_record* w) {
    profile_view* v = profile_of(w);
    if (!v) return;
    link_sampler_remove(drivers().sampler, v->samples);
    delete v;
    *static_cast<profile_view**>(w->priv) = nullptr;
}

}  // namespace

void profile_command(const cmd_call&) {
    // Without a counter keyword nothing is opened.
    const command_record* chosen = cmd_parse_optional_keyword(profile_counters) ? cmd_last_match() : nullptr;
    // args_end is called first in the test, so the rest of the line is handled even when no
    // counter was named.
    if (args_end() == exec_preview || !chosen) return;
    window_record* w = win_open(wo_graphic_big, profile_axis_columns, 1, 0, 1, sizeof(profile_view*));
    if (!w) return;
    auto* v = new profile_view{};
    // The kind is set before the record joins the sampler, so it is never registered without its
    // counter. The private pointer is likewise stored before profile_draw, which would otherwise
    // return 0 and draw nothing.
    v->samples.kind = int(chosen->value);
    v->name = chosen->abbrev;
    *static_cast<profile_view**>(w->priv) = v;
    link_sampler_add(drivers().sampler, v->samples);
    if (!w->requested_width) w->requested_width = 56;
    if (!w->requested_height) w->requested_height = 12;
    w->on_draw = profile_draw;
    w->on_close = profile_close;
    w->update_flags |= wu_live;
    profile_draw(w);
    win_output_done();
}

}  // namespace ksx
