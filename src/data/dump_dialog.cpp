/*
 * Lets the user put together a dump command in a panel, and serves the row of controls in a dump
 * window. The dialog's callbacks change fields of the dump_dialog_state kept in data_state, which
 * they reach through a pointer in the current window's private area. Ok turns these fields into
 * command text and executes it, so the dialog opens no dump window itself. The controls of an open
 * dump window work directly on its dump_window_state and then lay the window out again.
 */
#include "data/dump_dialog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/services.h"
#include "data/data_dump.h"
#include "data/data_state.h"
#include "data/memory_functions.h"
#include "data/modify_dialog.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "hostcmd/history.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// The dialog's window key: one dialog at a time.
constexpr int32_t dump_dialog_key = 0x44554D50;  // "DUMP"

// Panel modes: the flag frame only where flag memory exists.
constexpr uint16_t mode_plain = 1;
constexpr uint16_t mode_flag = 2;

// Element kinds of the panel language used here.
enum : int32_t {
    pk_label = 0,
    pk_check = 1,       // check box of a bit of the bound byte
    pk_radio = 2,       // on when the bound byte equals the value
    pk_frame = 4,
    pk_check_cb = 8,    // check box whose state a callback gives
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
    pk_default_button = 35,
};

// Gives null unless the current window is this dialog and has its private area, so the callbacks
// must test the result before they use it.
data_state* dialog_data() {
    window_record* w = windows().current;
    return w && w->key == dump_dialog_key && w->priv ? *static_cast<data_state**>(w->priv) : nullptr;
}

// Check boxes and radios change their bound byte themselves; nothing runs.
int toggle_bit(const panel_element* e, char*, int, int mode) {
    // Flips just the bits named by the element's value; with value 1 the bound byte alternates
    // between 0 and 1.
    if (mode == panel_cb_activate && e->variable) *e->variable ^= uint8_t(e->value & 0xFF);
    return 0;
}
int choose_value(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_activate && e->variable) *e->variable = uint8_t(e->value);
    return 0;
}

int address_field(const panel_element*, char* text, int capacity, int mode) {
    data_state* st = dialog_data();
    if (!st) return 0;
    std::string& field = st->dump_dialog.address;
    // capacity does not count the terminating null, hence the + 1.
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", field.c_str());
    if (mode == panel_cb_activate) field = text;
    return 0;
}

// "[:symbols]": the symbol browser fills the address field.
int symbols_button(const panel_element*, char*, int, int mode) {
    data_state* st = dialog_data();
    if (mode == panel_cb_activate && st) dialog_browse_symbols(*st, dump_dialog_key, st->dump_dialog.address);
    return 0;
}

int ok_button(const panel_element*, char*, int, int mode) {
    data_state* st = dialog_data();
    // dump_dialog_ok may close the window, so nothing after this call may use it.
    if (mode == panel_cb_activate && st) dump_dialog_ok(*st, windows().current);
    return 0;
}

int cancel_button(const panel_element*, char*, int, int mode) {
    // Testing dialog_data() first makes sure that only the dialog itself is closed, not some other
    // window that happens to be current.
    if (mode == panel_cb_activate && dialog_data()) win_close(windows().current);
    return 0;
}

// The dialog's elements, bound to the fields of the state.
void build_elements(dump_dialog_state& s) {
    const uint16_t all = mode_plain | mode_flag;
    std::vector<panel_element>& v = s.elements;
    v.clear();
    v.push_back(panel_element_make(all, 44, 2, 0, 0, pk_frame, nullptr, 0, "Address / Expression"));
    v.push_back(panel_element_make(all, 29, -1, 1, 1, pk_edit, address_field, 4095, nullptr));
    v.push_back(panel_element_make(all, 43, -1, 35, 1, pk_check, toggle_bit, 1, "HLL", &s.hll));
    v.push_back(panel_element_make(all, 13, 8, 0, 3, pk_frame, nullptr, 0, "Width"));
    // The index of a label is the value stored in s.width, and dump_dialog_command uses it as an
    // index into its own list of options. Both lists must keep the same order.
    static const char* const widths[] = {"default", "Byte", "Word", "Long"};
    for (int i = 0; i < 4; ++i)
        v.push_back(panel_element_make(all, 12, -1, 1, 4 + i, pk_radio, choose_value, i, widths[i], &s.width));
    v.push_back(panel_element_make(all, 28, 8, 14, 3, pk_frame, nullptr, 0, "Access"));
    // Here too the index is what gets stored, and dump_dialog_command compares it with the dda_
    // values, so the order of the labels matters.
    static const char* const accesses[] = {"default", "E", "ICACHE", "DCACHE"};
    for (int i = 0; i < 4; ++i)
        v.push_back(panel_element_make(all, 27, -1, 15, 4 + i, pk_radio, choose_value, i, accesses[i], &s.access));
    v.push_back(panel_element_make(all, 44, 8, 29, 3, pk_frame, nullptr, 0, "Options"));
    v.push_back(panel_element_make(all, 43, -1, 30, 4, pk_check, toggle_bit, 1, "Track", &s.track));
    v.push_back(panel_element_make(all, 43, -1, 30, 5, pk_check, toggle_bit, 1, "Orient", &s.orient));
    v.push_back(panel_element_make(all, 43, -1, 30, 6, pk_check, toggle_bit, 1, "  Ascii  ", &s.ascii));
    v.push_back(panel_element_make(all, 43, -1, 30, 7, pk_check, toggle_bit, 1, "SpotLight", &s.spotlight));
    v.push_back(panel_element_make(mode_flag, 24, 11, 0, 9, pk_frame, nullptr, 0, "Flag"));
    v.push_back(panel_element_make(mode_flag, 11, -1, 1, 10, pk_check, toggle_bit, 1, "Read", &s.flag_read));
    v.push_back(panel_element_make(mode_flag, 23, -1, 12, 10, pk_check, toggle_bit, 1, "Write", &s.flag_write));
    v.push_back(panel_element_make(all, 12, -1, 1, 13, pk_default_button, ok_button, 0, "Ok"));
    v.push_back(panel_element_make(all, 43, -1, 32, 13, pk_button, cancel_button, 0, "Cancel"));
    v.push_back(panel_element_make(all, 34, -1, 30, 1, pk_button, symbols_button, 0, "[:symbols]"));
    // The window gets only a pointer to the elements, without a count, so an empty element has to
    // mark the end.
    v.push_back(panel_element{});
}

}  // namespace

// Chooses the input history for the address text. The result -1 means none, and dump_dialog_ok
// then stores nothing.
int dump_dialog_history(const dump_dialog_state& s) {
    if (s.kind == dump_apu) return -1;
    if (s.kind == dump_variable) return ih_hll;
    return text_names_range(s.address) ? ih_range : ih_address;
}

std::string dump_dialog_command(const dump_dialog_state& s, int default_spotlight) {
    // Without an address there is nothing to dump, unless Track is on; the command then goes out
    // with no address at all. The empty result is the signal for dump_dialog_ok to just close the
    // dialog.
    if (s.address.empty() && !s.track) return {};
    std::string t = s.kind == dump_apu ? "APU.Data." : s.kind == dump_variable ? "Var." : "Data.";
    t += "dump ";
    // For address 0x1000 the E access gives "Data.dump e:(0x1000)", and with HLL set "Data.dump %e
    // (0x1000)". The parentheses keep an expression together behind the prefix.
    if (s.access == dda_e) t += s.hll ? "%e " : "e:";
    if (!s.address.empty()) t += "(" + s.address + ")";
    static const char* const widths[] = {"", " /Byte", " /Word", " /Long"};
    // The test keeps the index inside the table; a larger value adds no option.
    if (s.width <= ddw_long) t += widths[s.width];
    if (s.access == dda_icache) t += " /ICACHE";
    if (s.access == dda_dcache) t += " /DCACHE";
    // Orient and Ascii are written only when switched off, SpotLight only when it differs from the
    // default. Choices that match what the command does anyway leave the text short.
    if (!s.orient) t += " /NoOrient";
    if (!s.ascii) t += " /NoAscii";
    if ((s.spotlight != 0) != (default_spotlight != 0)) t += s.spotlight ? " /SpotLight" : " /NoSpotLight";
    if (s.track) t += " /Track";
    if (s.flag_read) t += " /FLAG Read";
    if (s.flag_write) t += " /FLAG Write";
    t += " /DIALOG";
    return t;
}

window_record* dump_dialog_open(data_state& st, debugger_state& d, int kind) {
    dump_dialog_state& s = st.dump_dialog;
    // Set on each opening, even if no window can be made, while the other fields keep what the
    // user chose last.
    s.kind = kind;
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(data_state*), dump_dialog_key);
    if (!w) return nullptr;
    *static_cast<data_state**>(w->priv) = &st;
    // Done only on the first opening. Later ones keep the settings, and since the vector is not
    // rebuilt, the pointer given to a window below stays valid.
    if (s.elements.empty()) {
        s.spotlight = uint8_t(st.dump.default_spotlight);
        build_elements(s);
    }
    w->view.panel_list = s.elements.data();
    // The elements of the flag frame carry mode_flag alone, so they belong to the panel only when
    // this bit is set; the others carry both bits.
    w->view.panel_mode = flag_memory_present(d) ? mode_plain | mode_flag : mode_plain;
    panel_measure(w);
    win_output_done();
    return w;
}

// Runs the command made from the fields. Returns 1 after closing an empty dialog, otherwise the
// result of the command; on a result of 0 the dialog stays open with its entries, so the user can
// correct them.
int dump_dialog_ok(data_state& st, window_record* w) {
    dump_dialog_state& s = st.dump_dialog;
    const std::string command = dump_dialog_command(s, st.dump.default_spotlight);
    if (command.empty()) {
        win_close(w);
        return 1;
    }
    const int history = dump_dialog_history(s);
    // The text is stored before the command runs, so an entry that fails can be recalled as well.
    if (history >= 0 && !s.address.empty()) input_history_add(history, s.address.c_str());
    // execute_in_window is not told which window is meant, so the dialog is made the current one
    // first.
    windows().current = w;
    const int result = services().command.execute_in_window(command.c_str());
    if (result) {
        // The command may have opened other windows; this one goes.
        for (window_record* v : windows().list)
            if (v == w) {
                // w is searched for by its pointer because the command may have closed it already,
                // in which case it must not be touched. The loop is left at once, since closing a
                // window can change the list it walks through.
                win_close(w);
                break;
            }
    }
    return result;
}

// --- the panel of a dump window -------------------------------------------------------------

namespace {

// Null when there is no current window or it has no dump state; the panel callbacks then do
// nothing.
dump_window_state* panel_dump() {
    window_record* w = windows().current;
    return w ? dump_state_of(w) : nullptr;
}

// Has to follow every change of address, width or columns. It relies on a current window, which
// callers have ensured through panel_dump().
void relayout(dump_window_state& s) {
    window_record* w = windows().current;
    // No real width is -1, so the stored layout width cannot be mistaken for the present one.
    s.layout_width = -1;
    const int shown = w->view.width - w->view.fixed_cols_shown;
    // If the view leaves no columns beside the fixed ones, the width of the buffer is used
    // instead, so the layout does not start from zero or a negative width.
    dump_layout(w, shown > 0 ? shown : w->buf_width - w->fixed_cols);
    w->update_flags |= wu_redraw;
}

int panel_address(const panel_element*, char* text, int capacity, int mode) {
    dump_window_state* s = panel_dump();
    if (!s) return 0;
    if (mode == panel_cb_text) {
        char a[address_text_max + 1] = {};
        format_address(s->debugger->addresses, a, s->base);
        return std::snprintf(text, size_t(capacity) + 1, "%s", a);
    }
    // Empty text is ignored, and text that cannot be parsed leaves the dump where it was.
    if (mode != panel_cb_activate || !text[0]) return 0;
    if (!parse_argument_from_text(*s->debugger, text, tm_address | arg_data_space)) return 0;
    // The result is copied out of the shared parser result at once, before other calls can replace
    // it.
    const address_value a = par_result().value.adr;
    // The E box owns the acc_runtime bit. Its present state is carried over to the new address,
    // whatever the typed access class says: with E off, the bit stays off.
    const uint32_t keep = s->base.mode & acc_runtime;
    s->base = a;
    s->base.mode = (a.mode & ~acc_runtime) | keep;
    // The typed address replaces a former range or expression, so both modes are cleared and the
    // view starts at the new offset.
    s->range_mode = 0;
    s->reevaluate = 0;
    s->top = a.offset;
    relayout(*s);
    return 0;
}

int panel_width(const panel_element*, char* text, int capacity, int mode) {
    dump_window_state* s = panel_dump();
    if (!s) return 0;
    static const char* const names[] = {"", "Byte", "Word", "Long", "Quad", "TByte", "TWord"};
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", names[s->width_index]);
    if (mode != panel_cb_activate) return 0;
    const int w = dump_panel_width_of(text);
    // Unknown text leaves the width unchanged. A valid one is also stored as the previous width,
    // so that the Hex box can bring it back.
    if (w) {
        s->width_index = w;
        s->previous_width_index = w;
        s->unit_size = dump_width_layout[w].unit_size;
        relayout(*s);
    }
    return 0;
}

// The check boxes: E (the class word's acc_runtime bit), Track, Hex, Ascii.
int panel_check(const panel_element* e, char*, int, int mode) {
    dump_window_state* s = panel_dump();
    if (!s) return 0;
    // The first switch finds the state before the click, which answers a state query directly and
    // tells the second switch which way to turn. The case numbers are the values of the elements
    // in dump_panel.
    bool on = false;
    switch (e->value) {
        case 0: on = (s->base.mode & acc_runtime) != 0; break;
        case 1: on = s->track_mode != 0; break;
        case 2: on = s->width_index != dw_none; break;
        default: on = s->ascii != 0; break;
    }
    if (mode == panel_cb_state) return on ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    switch (e->value) {
        case 0: s->base.mode ^= acc_runtime; break;
        // Any nonzero track_mode shows as on, but switching on always sets 3.
        case 1: s->track_mode = on ? 0 : 3; break;
        case 2:
            if (on) {
                // Without hex columns the Ascii column is forced on, so the window still shows
                // data. Going back restores the former width: Long, Hex off, Hex on ends at Long
                // again; without a former width it is Byte.
                s->width_index = dw_none;
                s->ascii = 1;
            } else {
                s->width_index = s->previous_width_index ? s->previous_width_index : dw_byte;
            }
            // unit_size must follow width_index, because the Modify dialog is opened with it.
            s->unit_size = dump_width_layout[s->width_index].unit_size;
            break;
        default: s->ascii = on ? 0 : 1; break;
    }
    relayout(*s);
    return 0;
}

// "Find...": the Find in Memory dialog; "Modify...": the Modify Memory
// dialog with the dump's unit size (a variable dump's with HLL fields).
int panel_find(const panel_element*, char*, int, int mode) {
    dump_window_state* s = panel_dump();
    if (mode == panel_cb_activate && s && s->data && s->debugger) data_find_dialog(*s->data, *s->debugger, nullptr, nullptr);
    return 0;
}

int panel_modify(const panel_element*, char*, int, int mode) {
    dump_window_state* s = panel_dump();
    // The dialog gets the unit size in use at this moment; later changes of the dump's width are
    // not passed on by this call.
    if (mode == panel_cb_activate && s && s->data) modify_memory_dialog_open(*s->data, s->kind == dump_variable, s->unit_size);
    return 0;
}

}  // namespace

//   mode right bottom left top kind callback value label
const panel_element dump_panel[] = {
    {mode_plain, 30, -1, 0, 0, pk_edit, panel_address, 255, nullptr, nullptr, nullptr, nullptr},
    {mode_plain, 40, -1, 31, 0, pk_button, panel_find, 0, "[:FIND]Find...", nullptr, nullptr, nullptr},
    {mode_plain, 50, -1, 41, 0, pk_button, panel_modify, 0, "Modify...", nullptr, nullptr, nullptr},
    {mode_plain, 73, -1, 51, 0, pk_choice, panel_width, 8, "Byte,Word,Long,Quad,TByte,TWord", nullptr, nullptr, nullptr},
    {mode_plain, 77, -1, 74, 0, pk_check_cb, panel_check, 0, "E", nullptr, nullptr, nullptr},
    {mode_plain, 85, -1, 78, 0, pk_check_cb, panel_check, 1, "Track", nullptr, nullptr, nullptr},
    {mode_plain, 91, -1, 86, 0, pk_check_cb, panel_check, 2, "Hex", nullptr, nullptr, nullptr},
    {mode_plain, 99, -1, 92, 0, pk_check_cb, panel_check, 3, "Ascii", nullptr, nullptr, nullptr},
    {},
};

int dump_panel_width_of(const char* text) {
    // Only the first letter counts, in either case, and for T also the second: "tw" gives
    // dw_tword, a lone "T" dw_tbyte. Empty text gives dw_none. The casts are needed because
    // toupper is undefined for negative char values.
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
        case 'B': return dw_byte;
        case 'W': return dw_word;
        case 'L': return dw_long;
        case 'Q': return dw_quad;
        case 'T': return std::toupper(static_cast<unsigned char>(text[1])) == 'W' ? dw_tword : dw_tbyte;
        default: return dw_none;
    }
}

std::string value_tip_text(uint64_t value, int unit_size) {
    // Units above 8 bytes are shown by their low 64 bits. unit_size must be at least 1, since the
    // sign test below shifts by bits - 1.
    const int bits = unit_size >= 8 ? 64 : unit_size * 8;
    // The full 64 bits are left out because a shift by 64 would be undefined.
    if (bits < 64) value &= (uint64_t(1) << bits) - 1;
    char line[64];
    std::snprintf(line, sizeof line, "Hex: 0x%0*llX", unit_size * 2, static_cast<unsigned long long>(value));
    std::string t = line;
    std::snprintf(line, sizeof line, "\nDec: %llu.", static_cast<unsigned long long>(value));
    t += line;
    // Signed, when the top bit is set.
    if (value >> (bits - 1) & 1) {
        // Fills the bits above the unit with ones to extend the sign. For 0xFFFE in a 2-byte unit
        // the line reads "Dec: 65534. (-2.)".
        const int64_t v = bits < 64 ? int64_t(value | ~((uint64_t(1) << bits) - 1)) : int64_t(value);
        std::snprintf(line, sizeof line, " (%lld.)", static_cast<long long>(v));
        t += line;
    }
    t += "\nBin: 0y";
    // Goes from the top bit down and prints leading zeros too, so a 2-byte unit always has 16
    // digits.
    for (int i = bits - 1; i >= 0; --i) t += char('0' + (value >> i & 1));
    return t;
}

}  // namespace ksx
