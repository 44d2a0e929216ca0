// The POD group of the SX device.
#include "sxprobe/sx_pod.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/float_text.h"
#include "base/softfloat.h"
#include "devices/dravonel/dravonel_probe.h"
#include "trace/dorvak/dorvak.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_device.h"

namespace ksx {

namespace {

// The two copies: the SX device's POD and the debugger's, each on its own
// analyser copy (the debugger's is the PROBE method's).
enum pod_copy_index : int { pk_device = 0, pk_probe = 1 };

// The copy is looked up on each call, so code that takes k works on the device's or the debugger's
// settings without keeping a pointer.
sx_copy& owner(int k) { return k == pk_device ? sx_device_copy() : sx_probe_method_copy(); }
bool probe_absent(int k) { return owner(k).set.state == sxs_no_probe; }

// A Sornix code stands for 10/256 V, so 26 is 1.016 V and 36 is 1.406 V.
constexpr uint8_t pod_code_low = 26;   // about 1.0 V
constexpr uint8_t pod_code_high = 36;  // about 1.4 V
// This value lies above every Dravonel code (0x10 to 0x1D), so a test for "group >=
// pod_group_dravonel" also matches IP. Code that tells the two apart must test for IP first.
constexpr int pod_group_ip = 0x20;     // the Dorvak pod: ignored by the SX device's copy
constexpr int pod_group_soc = 3;

// Callers ask this after their last argument has been read and before their first change: in a
// preview the line is only parsed, and no setting may be touched.
bool done_parsing() { return args_end() == exec_preview; }

// SOC has the same value as 48-63, so both names set the same entry of pod_level.
constexpr command_record group_keywords[] = {
    cmd_header(),
    cmd_value("0-15", 0, "emu:pod.l"),
    cmd_value("16-31", 1, "emu:pod.l"),
    cmd_value("32-47", 2, "emu:pod.l"),
    cmd_value("48-63", 3, "emu:pod.l"),
    cmd_value("SOC", pod_group_soc, "emu:pod.l"),
    cmd_value("IP", pod_group_ip, "emu:pod.l"),
    cmd_end(),
};
// The debugger's copy: the Sornix groups and the Dravonel probe's pods.
constexpr int pod_group_dravonel = 0x10;  // A = 0x10 ... F = 0x15, J = 0x18 ... O = 0x1D
// The Dravonel values leave out 0x16 and 0x17. The value minus 0x10 is used directly as the index
// into the probe's thresholds and ADC slots, so the numbers must not be closed up.
constexpr command_record probe_group_keywords[] = {
    cmd_header(),
    cmd_value("0-15", 0, "emu:pod.l"),
    cmd_value("16-31", 1, "emu:pod.l"),
    cmd_value("32-47", 2, "emu:pod.l"),
    cmd_value("48-63", 3, "emu:pod.l"),
    cmd_value("SOC", pod_group_soc, "emu:pod.l"),
    cmd_value("A", 0x10, "emu:pod.l"),
    cmd_value("B", 0x11, "emu:pod.l"),
    cmd_value("C", 0x12, "emu:pod.l"),
    cmd_value("D", 0x13, "emu:pod.l"),
    cmd_value("E", 0x14, "emu:pod.l"),
    cmd_value("F", 0x15, "emu:pod.l"),
    cmd_value("J", 0x18, "emu:pod.l"),
    cmd_value("K", 0x19, "emu:pod.l"),
    cmd_value("L", 0x1A, "emu:pod.l"),
    cmd_value("M", 0x1B, "emu:pod.l"),
    cmd_value("N", 0x1C, "emu:pod.l"),
    cmd_value("O", 0x1D, "emu:pod.l"),
    cmd_value("IP", pod_group_ip, "emu:pod.l"),
    cmd_end(),
};
// This order is shared with dravonel_pod_index and dravonel_rows; position 6 has to be J in all
// three.
constexpr const char* dravonel_pod_names[] = {"A", "B", "C", "D", "E", "F", "J", "K", "L", "M", "N", "O"};
// Skips the unused codes 6 and 7: A (0) stays 0, J (6) becomes 8 and O (11) becomes 13.
constexpr int dravonel_pod_index(int i) { return i < 6 ? i : i + 2; }  // index in the sixteen codes
constexpr uint8_t dravonel_code_default = 64;  // 1.6 V

// The default providers return null, so g_dravonel and g_dorvak can be called at any time without
// testing the pointer itself.
dravonel_probe* no_dravonel() { return nullptr; }
dravonel_probe* (*g_dravonel)() = no_dravonel;
dorvak_state* no_dorvak() { return nullptr; }
dorvak_state* (*g_dorvak)() = no_dorvak;

// The Dorvak unit when it is there.
dorvak_state* dorvak_present() {
    // The provider is asked anew each time, so a unit that comes or goes is noticed at the next
    // command or redraw. Absent covers both no object and an object not marked present.
    dorvak_state* d = g_dorvak();
    return d && d->present ? d : nullptr;
}

// The Dravonel probe when one is there.
dravonel_probe* dravonel_present() {
    // Gives null for a probe object whose state is absent. pod_probe_reset calls g_dravonel
    // directly instead, because it also resets the settings of an absent probe.
    dravonel_probe* p = g_dravonel();
    return p && p->s.state != dps_absent ? p : nullptr;
}

// Indexed by pod_copy_index.
constexpr const command_record* keyword_tables[2] = {group_keywords, probe_group_keywords};
constexpr const char* sornix_group_names[] = {"0-15", "16-31", "32-47", "48-63", "SOC"};

// The Dorvak pod's threshold code (25 mV steps).
uint8_t& ip_code();
constexpr uint8_t ip_code_default = 64;  // 1.6 V

// Marks the keywords that cannot be used now, reads group and voltage, turns the voltage into the
// group's threshold code, stores it and applies the settings. The range checks come before the
// store, so a refused value leaves the old threshold.
void level_run(int k) {
    const command_record* keywords = keyword_tables[k];
    // adc_run marks names in the same debugger's table, so each command sets every mark afresh
    // before it matches a keyword.
    for (const char* n : sornix_group_names) cmd_table_set_invalid(keywords, n, probe_absent(k) ? 1 : 0);
    dravonel_probe* dravonel = k == pk_probe ? dravonel_present() : nullptr;
    if (k == pk_probe) {
        for (const char* n : dravonel_pod_names) cmd_table_set_invalid(keywords, n, dravonel ? 0 : 1);
        cmd_table_set_invalid(keywords, "IP", dorvak_present() ? 0 : 1);
    }
    args_need_keyword(keywords);
    const int group = int(cmd_last_match()->value);
    // An empty argument is accepted here. It has no Float type, so the command then ends below
    // without changing a threshold.
    const uint32_t type = args_value_checked(uint32_t(tm_any_value) | uint32_t(tm_empty));
    const bool is_float = (type & tm_float) != 0;
    // The value is copied out before done_parsing ends the parse.
    const fp_value volts = par_result().value.f;
    // The device's copy knows the IP keyword but drops its value here, after the line has been
    // parsed like the others.
    if (done_parsing() || !is_float || (group == pod_group_ip && k == pk_device)) return;
    if (group == pod_group_ip) {
        // Rounds to the nearest 25 mV in whole numbers: 1.6 V gives 640, and (640 + 5) / 10 is
        // code 64. The range 1 to 200 is therefore about 0.025 V to 5 V.
        const int64_t code = (fp_to_i64(fp_mul(volts, fp_from_i32(400))) + 5) / 10;
        if (code < 1) raise_value_too_small();
        if (code > 200) raise_value_too_large();
        ip_code() = uint8_t(code);
        // The dereference relies on the IP keyword having been marked invalid above when the unit
        // is missing.
        dorvak_apply_config(*dorvak_present());
        return;
    }
    // Only the Dravonel pods are left here, as IP has returned above. The pointer relies on the
    // pod names being marked invalid without the probe.
    if (group >= pod_group_dravonel) {
        // 25 mV steps, 1 to 200.
        const int64_t code = (fp_to_i64(fp_mul(volts, fp_from_i32(400))) + 5) / 10;
        if (code < 1) raise_value_too_small();
        if (code > 200) raise_value_too_large();
        // J has the keyword value 0x18 and so writes threshold 8.
        dravonel->hw.thresholds[group - pod_group_dravonel] = uint8_t(code);
        dravonel_apply_settings(*dravonel);
        return;
    }
    // Sornix codes are coarser, 10/256 V each: 1.8 V gives 460, and (460 + 5) / 10 is code 46.
    // Code 128 is 5 V, the upper limit.
    const int code = pod_sornix_code(fp_to_i64(fp_mul(volts, fp_from_i32(256))));
    if (code < 1) raise_value_too_small();
    if (code > 128) raise_value_too_large();
    sx_copy& c = owner(k);
    // The checked code is not kept as it is: pod_sornix_stored reduces it to one of two levels, so
    // 1.8 V (code 46) is stored as 36 and reads back as 1.4 V.
    const uint8_t stored = pod_sornix_stored(code);
    c.pod_level[size_t(group)] = stored;
    // With the multiplexer the two upper groups form one, so both entries are kept equal whichever
    // keyword was given. The window and the STOre lines then read only entry 3.
    if (c.id.multiplexer_present && group >= 2) c.pod_level[2] = c.pod_level[3] = stored;
    sx_analyzer_apply(c);
}

// The end of the line is checked first, so a preview of the command resets nothing.
void reset_run(int k) {
    if (done_parsing()) return;
    if (k == pk_device) pod_reset();
    else pod_probe_reset();
}

// --- the POD window -------------------------------------------------------------------

enum : int32_t { pk_label = 0, pk_frame = 4, pk_callback_check = 8, pk_edit = 10, pk_text = 11, pk_bar = 18 };

// The callbacks' buffers hold capacity + 1 characters, as the snprintf calls also assume, so even
// a capacity of 0 has room for the end mark.
int copy_text_empty(char* text, int capacity) {
    if (capacity >= 0) text[0] = 0;
    return 0;
}

// The fields of one group's row (template parameters: the copy, the group).
template <int K, int G>
int volts_field(const panel_element*, char* text, int capacity, int mode) {
    // The same callback serves a text and an edit element; it answers only the request for text
    // and returns 0 for any other mode.
    if (mode != panel_cb_text) return 0;
    // Tenths of a volt, rounded. Since a code is 10/256 V, code 36 gives (3600 + 128) / 256 = 14,
    // shown as "1.4", and code 26 gives 10, shown as "1.0".
    const int v = (owner(K).pod_level[G] * 100 + 128) / 256;
    return std::snprintf(text, size_t(capacity) + 1, "%d.%d", (v / 10) % 10, v % 10);
}
template <int K, int G>
int input_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    sx_copy& c = owner(K);
    sx_record r;
    // An absent probe is not asked for a sample. pod_input_bits then gets valid as false and
    // returns an empty text without looking at the record.
    const bool valid = !probe_absent(K) && sx_current_sample(c, r);
    const std::string bits = pod_input_bits(c, G, valid, r.bytes.data());
    return std::snprintf(text, size_t(capacity) + 1, "%s", bits.c_str());
}
template <int K, int G>
int level_bar(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    // A bar field returns two bytes, a 0 and the length. Code 128 (5 V) is scaled to 200, the top
    // code of the 25 mV pods, so equal voltages give equal bars: code 36 becomes 56, and 56 * 25
    // mV is 1.4 V.
    if (capacity >= 2) text[0] = 0, text[1] = char(uint8_t(owner(K).pod_level[G] * 200 / 128));
    return 2;
}
struct group_fields {
    panel_callback volts, input, bar;
};
// Each group gets its own instance of the three callbacks, so a callback needs no lookup to know
// its row. The index is the group number, 0 to 3.
template <int K>
constexpr group_fields fields[4] = {
    {volts_field<K, 0>, input_field<K, 0>, level_bar<K, 0>},
    {volts_field<K, 1>, input_field<K, 1>, level_bar<K, 1>},
    {volts_field<K, 2>, input_field<K, 2>, level_bar<K, 2>},
    {volts_field<K, 3>, input_field<K, 3>, level_bar<K, 3>},
};
// The order must follow pod_copy_index, since build_window indexes it with k.
constexpr const group_fields* copy_fields[2] = {fields<pk_device>, fields<pk_probe>};

// The fields of a Dravonel pod's row (template parameter: the pod's index
// in the sixteen codes: A-F 0-5, J-O 8-13).
template <int P>
int dravonel_volts_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const dravonel_probe* p = dravonel_present();
    // pods_present has one bit for each of the sixteen codes, so P is the code (J is bit 8) and
    // not the position in the name list.
    if (!p || !((p->hw.pods_present >> P) & 1)) return copy_text_empty(text, capacity);
    // Hundredths of a volt, rounded: a code is 1/40 V, so 64 gives 6420 / 40 = 160, shown as
    // "1.60". Code 1 (0.025 V) is shown as "0.03".
    const int v = (p->hw.thresholds[P] * 100 + 20) / 40;
    return std::snprintf(text, size_t(capacity) + 1, "%d.%02d", (v / 100) % 10, v % 100);
}
template <int P>
int dravonel_bar(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const dravonel_probe* p = dravonel_present();
    const bool shown = p && ((p->hw.pods_present >> P) & 1);
    // The threshold code, 1 to 200, is already the bar's length; a missing pod shows an empty bar.
    if (capacity >= 2) text[0] = 0, text[1] = char(shown ? p->hw.thresholds[P] : 0);
    return 2;
}
template <int P>
int dravonel_input_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    dravonel_probe* p = dravonel_present();
    dravonel_sample sample;
    if (!p || !((p->hw.pods_present >> P) & 1) || !dravonel_read_current_sample(*p, sample))
        return copy_text_empty(text, capacity);
    std::string bits;
    // The pod's 16 channels lie in two bytes from 2 * P on, low byte first. Byte 1 and bit 7 are
    // written first, so channel 15 stands on the left.
    for (int byte = 1; byte >= 0; --byte)
        for (int bit = 7; bit >= 0; --bit) bits += (sample.channels[2 * P + byte] >> bit) & 1 ? '1' : '0';
    // Then a blank and the pod's bit of the extra channels, and the clock
    // its group measured (MHz; the sample's status holds it in byte 0 or 1
    // for ABCDEF, 2 or 3 for JKLMNO, by the group's clock input).
    bits += ' ';
    bits += (sample.extra >> P) & 1 ? '1' : '0';
    const int shift = P < 8 ? 0 : 16;
    // The two bytes of the group are combined with OR, which works because only one of them holds
    // the clock. For pod J and a status of 0x00640000 the shift is 16 and the result 100.
    const uint32_t clock = ((sample.status >> shift) & 0xFF) | ((sample.status >> (shift + 8)) & 0xFF);
    bits += ' ' + std::to_string(clock);
    return std::snprintf(text, size_t(capacity) + 1, "%s", bits.c_str());
}
struct dravonel_fields {
    panel_callback volts, input, bar;
};

// The Dorvak pod's row: its threshold, bar, and the unit's 16 input lines
// and its clock line.
int ip_volts_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    if (!dorvak_present()) return copy_text_empty(text, capacity);
    // The same 1/40 V scale as the Dravonel pods, taken from this module's own code and not from
    // the unit.
    const int v = (ip_code() * 100 + 20) / 40;
    return std::snprintf(text, size_t(capacity) + 1, "%d.%02d", (v / 100) % 10, v % 100);
}
int ip_bar(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    if (capacity >= 2) text[0] = 0, text[1] = char(dorvak_present() ? ip_code() : 0);
    return 2;
}
int ip_input_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    dorvak_state* d = dorvak_present();
    trace_record r;
    if (!d || !dorvak_read_current_sample(*d, r)) return copy_text_empty(text, capacity);
    std::string bits;
    for (int line = 15; line >= 0; --line) bits += (r.data[line / 8] >> (line % 8)) & 1 ? '1' : '0';
    bits += ' ';
    bits += r.data[2] & 1 ? '1' : '0';
    return std::snprintf(text, size_t(capacity) + 1, "%s", bits.c_str());
}
// Dravonel rows use the groups -1 to -12, so this value can't meet one of them.
constexpr int ip_row = -100;  // the row's group in the window's row list
template <int P>
constexpr dravonel_fields dravonel_row_fields{dravonel_volts_field<P>, dravonel_input_field<P>, dravonel_bar<P>};
// Twelve entries without gaps in the order of dravonel_pod_names, while the template arguments are
// the pod codes and jump from 5 to 8. Entry 6 is pod J with code 8.
constexpr dravonel_fields dravonel_rows[12] = {
    dravonel_row_fields<0>,  dravonel_row_fields<1>,  dravonel_row_fields<2>,  dravonel_row_fields<3>,
    dravonel_row_fields<4>,  dravonel_row_fields<5>,  dravonel_row_fields<8>,  dravonel_row_fields<9>,
    dravonel_row_fields<10>, dravonel_row_fields<11>, dravonel_row_fields<12>, dravonel_row_fields<13>,
};

// The POD window's elements and the command texts of its edit fields.
struct pod_window {
    // The elements hold plain pointers into commands, and the open window points at this array.
    // Neither vector may change while a window still shows it.
    std::vector<panel_element> elements;
    std::vector<std::string> commands;
};
// Everything that a system reset clears is held in one object, so the reset is a single
// assignment.
struct sx_pod_module {
    std::array<pod_window, 2> copies;
    uint8_t ip_code = ip_code_default;
};
sx_pod_module g_sx_pod;

uint8_t& ip_code() { return g_sx_pod.ip_code; }

// Rebuilds the copy's list from what is present now: Sornix groups, then Dravonel pods, then the
// Dorvak pod. It overwrites the array a window may be showing, so state_run closes that window
// before the call.
void build_window(int k) {
    sx_copy& c = owner(k);
    pod_window& pw = g_sx_pod.copies[size_t(k)];
    pw.elements.clear();
    pw.commands.clear();
    // A group of 0 or more is a Sornix group; negative values are the other probes' rows.
    struct row {
        int group;
        const char* title;
        const char* keyword;
    };
    std::vector<row> rows;
    // The debugger's copy shows the Sornix groups only with that probe.
    if (k == pk_device || !probe_absent(k)) {
        rows = {{0, "0-15", "0-15"}, {1, "16-31", "16-31"}};
        // With the multiplexer one SOC row takes the place of the two upper groups and shows entry
        // 3, which level_run keeps equal to entry 2.
        if (c.id.multiplexer_present) rows.push_back({3, "SOC", "SOC"});
        else rows.push_back({2, "32-47", "32-47"}), rows.push_back({3, "48-63", "48-63"});
    }
    // Then the Dravonel probe's pods (group -1 - i for pod i).
    const bool dravonel = k == pk_probe && dravonel_present();
    if (dravonel)
        for (int i = 0; i < 12; ++i) rows.push_back({-1 - i, dravonel_pod_names[i], dravonel_pod_names[i]});
    // And the Dorvak unit's pod.
    if (k == pk_probe && dorvak_present()) rows.push_back({ip_row, "IP", "IP"});
    pw.commands.reserve(rows.size());
    // All command texts are complete before the first c_str() is taken below, because growing the
    // vector could move the strings. The blank at the end parts the keyword from the value that
    // follows.
    for (const row& r : rows) pw.commands.push_back(std::string("POD.L ") + r.keyword + " ");
    int top = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        pw.elements.push_back(panel_element_make(1, 78, top + 1, 0, top, pk_frame, nullptr, 0, r.title));
        if (r.group < 0) {
            static constexpr dravonel_fields ip_fields{ip_volts_field, ip_input_field, ip_bar};
            // Undoes the numbering -1 - i from above: group -7 gives entry 6, pod J.
            const dravonel_fields& f = r.group == ip_row ? ip_fields : dravonel_rows[-1 - r.group];
            pw.elements.push_back(panel_element_make(1, 6, -1, 1, top + 1, pk_text, f.volts, 4, nullptr));
            panel_element edit = panel_element_make(1, 16, -1, 7, top + 1, pk_edit, f.volts, 8, nullptr);
            edit.command = pw.commands[i].c_str();
            pw.elements.push_back(edit);
            pw.elements.push_back(panel_element_make(1, 28, -1, 17, top + 1, pk_bar, f.bar, 0, nullptr));
            pw.elements.push_back(panel_element_make(1, 36, -1, 30, top + 1, pk_label, nullptr, 0, "Input"));
            // The width of 22 fits the Dravonel text exactly: 16 channels, a blank, the extra bit,
            // a blank and a clock of up to three digits.
            pw.elements.push_back(panel_element_make(1, 77, -1, 37, top + 1, pk_text, f.input, 22, nullptr));
            top += 2;
            continue;
        }
        const group_fields& f = copy_fields[k][r.group];
        pw.elements.push_back(panel_element_make(1, 6, -1, 1, top + 1, pk_text, f.volts, 4, nullptr));
        panel_element edit = panel_element_make(1, 16, -1, 7, top + 1, pk_edit, f.volts, 8, nullptr);
        edit.command = pw.commands[i].c_str();
        pw.elements.push_back(edit);
        pw.elements.push_back(panel_element_make(1, 28, -1, 17, top + 1, pk_bar, f.bar, 0, nullptr));
        pw.elements.push_back(panel_element_make(1, 36, -1, 30, top + 1, pk_label, nullptr, 0, "Input"));
        pw.elements.push_back(panel_element_make(1, 77, -1, 37, top + 1, pk_text, f.input, 16, nullptr));
        top += 2;
    }
    // A default element ends the list; the window receives only a pointer to the first element and
    // no length.
    pw.elements.push_back(panel_element{});
}

constexpr int32_t pod_window_key = 0x504F4457;  // "PODW"; the debugger's copy "PODW" + 1

void state_run(int k) {
    if (done_parsing()) return;
    const int32_t key = pod_window_key + k;
    // An open window of this copy still points at the old elements, so it is closed before they
    // are rebuilt. The loop ends right after the close, as the list it walks may have changed.
    for (window_record* v : windows().list)
        if (v->key == key) {
            win_close(v);
            break;
        }
    build_window(k);
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return;
    // The window borrows the array, which stays owned by the module.
    w->view.panel_list = g_sx_pod.copies[size_t(k)].elements.data();
    w->view.panel_mode = 1;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

// --- analog measurement (the debugger's copy) ----------------------------------------

constexpr command_record adc_channels[] = {
    cmd_header(),
    cmd_value("V0", 0, "emu:pod.adc"), cmd_value("V1", 1, "emu:pod.adc"), cmd_value("V2", 2, "emu:pod.adc"),
    cmd_value("V3", 3, "emu:pod.adc"), cmd_value("I0", 4, "emu:pod.adc"), cmd_value("I1", 5, "emu:pod.adc"),
    cmd_value("I2", 6, "emu:pod.adc"), cmd_value("P0", 8, "emu:pod.adc"), cmd_value("P1", 9, "emu:pod.adc"),
    cmd_value("P2", 10, "emu:pod.adc"),
    cmd_end(),
};

constexpr int adc_rows = 7;  // V0-V3, I0-I2
constexpr int32_t adc_window_key = 0x50414443;  // "PADC" + the pod's index in the sixteen codes
// The Dorvak pod's slots follow the Dravonel probe's sixteen pod codes.
constexpr int adc_ip_pod = pod_group_ip - pod_group_dravonel;
// Sixteen pod codes, with the unused ones left empty, and the Dorvak pod as number 16, which makes
// 17.
constexpr int adc_pods = adc_ip_pod + 1;

// The readings of each pod's ADC window, taken at the window's update.
struct adc_readings {
    // False until a draw has read the converter; the number and bar fields then show nothing.
    bool valid = false;
    // A negative entry means that the slot has no reading; otherwise the low 12 bits are the
    // converter's value.
    int32_t raw[dravonel_adc_read_slots] = {};
};
struct adc_window {
    std::vector<panel_element> elements;
    std::vector<std::string> commands;
    std::vector<std::string> labels;
};
struct sx_pod_adc_module {
    std::array<adc_readings, adc_pods> readings;
    // The ADC windows' fields: an element's variable points at
    // [pod][row][field] (fields: 0 scaled, 1 full scale, 2 step, 3 the rest).
    uint8_t field_ids[adc_pods][adc_rows][4] = {};
    // Each pod has its own storage, so the ADC windows of several pods can be open together.
    std::array<adc_window, adc_pods> windows;
    // The Dorvak pod's slots (enable flags and shunts; it has no converter
    // of its own, so its window shows every row not fitted).
    dravonel_pod_adc ip;
};
sx_pod_adc_module g_sx_pod_adc;

// Gives an empty text for the codes without a pod, such as 6 and 7.
const char* pod_name_of(int pod) {
    if (pod == adc_ip_pod) return "IP";
    for (int i = 0; i < 12; ++i)
        if (dravonel_pod_index(i) == pod) return dravonel_pod_names[i];
    return "";
}
// Row 5 gives "I1": rows from 4 on are currents, and row & 3 starts their count again at 0.
std::string adc_channel_name(int row) { return std::string(row < 4 ? "V" : "I") + char('0' + (row & 3)); }

void adc_window_open(int pod);
void adc_windows_changed();

// A pod's slots: the Dravonel probe's, or the Dorvak pod's; null for a
// Dravonel pod without the probe.
dravonel_pod_adc* adc_slots_of(int pod) {
    // These slots belong to the module, so they can be read even when the unit is absent.
    if (pod == adc_ip_pod) return &g_sx_pod_adc.ip;
    dravonel_probe* p = dravonel_present();
    return p && pod >= 0 && pod < 16 ? &p->adc[pod] : nullptr;
}

// Without a channel this opens the pod's window; with one it sets the channel's enable flag and
// shunt. All arguments are gathered in local variables first and stored only after done_parsing,
// so a preview leaves the slot alone.
void adc_run() {
    for (const char* n : sornix_group_names) cmd_table_set_invalid(probe_group_keywords, n, 1);
    dravonel_probe* dravonel = dravonel_present();
    for (const char* n : dravonel_pod_names) cmd_table_set_invalid(probe_group_keywords, n, dravonel ? 0 : 1);
    dorvak_state* dorvak = dorvak_present();
    cmd_table_set_invalid(probe_group_keywords, "IP", dorvak ? 0 : 1);
    args_need_keyword(probe_group_keywords);
    const int group = int(cmd_last_match()->value);
    // IP (0x20) becomes 16, which is adc_ip_pod, so one index covers both kinds of pod.
    const int pod = group - pod_group_dravonel;
    if (!args_try_keyword(adc_channels)) {
        if (done_parsing()) return;
        adc_window_open(pod);
        return;
    }
    const int slot = int(cmd_last_match()->value);
    skip_blanks();
    dravonel_adc_slot& s = adc_slots_of(pod)->slots[slot];
    // Starts from the stored flag, so a line that gives only a shunt can keep the channel's on or
    // off state.
    uint8_t on = s.enabled ? 1 : 0;
    args_match_on_off(&on);
    fp_value shunt{};
    bool shunt_given = false;
    // Voltage channels (slots 0 to 3) take no shunt value. An empty argument is allowed for the
    // others.
    if (slot >= 4) {
        const uint32_t type = args_value_checked(uint32_t(tm_any_value) | uint32_t(tm_empty));
        if (type & tm_float) shunt = par_result().value.f, shunt_given = true;
    }
    if (done_parsing()) return;
    s.enabled = on != 0;
    // Without a value the earlier shunt stays in force.
    if (shunt_given) s.shunt = shunt, s.shunt_given = true;
    if (pod == adc_ip_pod) {
        dorvak_apply_config(*dorvak);
    } else {
        dravonel_apply_settings(*dravonel);
        dravonel_setup_pod_measurement(*dravonel);
    }
    adc_windows_changed();
}

// An element's field and back.
uint8_t* adc_id(int pod, int row, int field) { return &g_sx_pod_adc.field_ids[pod][row][field]; }
// The field is known by the address of its byte, not by what the byte holds. Pod 8, row 5, field 2
// is (8 * 7 + 5) * 4 + 2 = 246; the helpers below get back 246 / 28 = 8, 61 % 7 = 5 and 246 % 4 =
// 2.
int adc_index(const panel_element* e) { return int(e->variable - &g_sx_pod_adc.field_ids[0][0][0]); }
int adc_pod(const panel_element* e) { return adc_index(e) / (adc_rows * 4); }
int adc_row(const panel_element* e) { return adc_index(e) / 4 % adc_rows; }
int adc_field(const panel_element* e) { return adc_index(e) % 4; }
int adc_slot_of_row(int row) { return row; }  // V0-V3 slots 0-3, I0-I2 slots 4-6

// Check box: the enable flag when the pod measures, else 2 (not fitted).
int adc_check(const panel_element* e, char* text, int capacity, int mode) {
    dravonel_probe* p = dravonel_present();
    const int pod = adc_pod(e), row = adc_row(e);
    // The test pod < 16 keeps the Dorvak pod out of the probe's arrays, so its rows show as not
    // fitted.
    const bool fitted = p && pod < 16 && p->pod_id[pod] == dravonel_pod_marker;
    const bool on = fitted && p->adc[pod].slots[adc_slot_of_row(row)].enabled;
    if (mode == panel_cb_state) return fitted ? (on ? 1 : 0) : 2;
    if (mode != panel_cb_activate || !fitted) return 0;
    // A click does not change the slot itself; it yields the command for the opposite state, such
    // as "POD.ADC J V1 OFF", and adc_run then does the work.
    return std::snprintf(text, size_t(capacity) + 1, "POD.ADC %s %s %s", pod_name_of(pod),
                         adc_channel_name(row).c_str(), on ? "OFF" : "ON") > 0;
}

// The scaled, full-scale and step fields.
int adc_number(const panel_element* e, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    dravonel_probe* p = dravonel_present();
    const int pod = adc_pod(e), row = adc_row(e), which = adc_field(e);
    const adc_readings& r = g_sx_pod_adc.readings[size_t(pod)];
    if (!p || !r.valid || pod >= 16) return copy_text_empty(text, capacity);
    // The full scale is held in millionths of the unit. With 5000000 and a raw value of 0x800 the
    // scaled field is 2048 * 5000000 / 4096 / 1e6 = 2.500000V.
    const double full_scale = p->adc[pod].full_scale[adc_slot_of_row(row)];
    const char* unit = row < 4 ? "V" : "A";
    if (which == 0) {
        const int32_t raw = r.raw[adc_slot_of_row(row)];
        if (raw < 0) return copy_text_empty(text, capacity);
        return std::snprintf(text, size_t(capacity) + 1, "%.6f%s", (raw & 0xFFF) * full_scale / 4096.0 / 1e6, unit);
    }
    // The largest raw value is 4095, one step below the nominal range, so a range of 5 V shows as
    // 4.999V. The step field is one 4096th of it, 0.001221V.
    if (which == 1) return std::snprintf(text, size_t(capacity) + 1, "%.3f%s", full_scale * 4095.0 / 4096.0 / 1e6, unit);
    return std::snprintf(text, size_t(capacity) + 1, "%.6f%s", full_scale / 4096.0 / 1e6, unit);
}

// The shunt value of an I row (an edit field).
int adc_shunt(const panel_element* e, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    // Goes through adc_slots_of and not the probe, so a shunt set for the Dorvak pod is shown as
    // well.
    const dravonel_pod_adc* a = adc_slots_of(adc_pod(e));
    if (!a) return copy_text_empty(text, capacity);
    const dravonel_adc_slot& s = a->slots[adc_slot_of_row(adc_row(e))];
    if (!s.shunt_given) return std::snprintf(text, size_t(capacity) + 1, "none");
    char buf[float_text_max];
    const int n = format_float_default(buf, s.shunt);
    // The length from the formatter limits the output, so buf needs no end mark.
    return std::snprintf(text, size_t(capacity) + 1, "%.*s", n, buf);
}

int adc_bar(const panel_element* e, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const int pod = adc_pod(e), slot = adc_slot_of_row(adc_row(e));
    const adc_readings& r = g_sx_pod_adc.readings[size_t(pod)];
    dravonel_probe* p = dravonel_present();
    const bool on = p && r.valid && pod < 16 && p->adc[pod].slots[slot].enabled && r.raw[slot] >= 0;
    // Scales 0 to 4095 to a length of 0 to 200; 2048 gives 100.
    if (capacity >= 2) text[0] = 0, text[1] = char(on ? (r.raw[slot] & 0xFFF) * 200 / 4095 : 0);
    return 2;
}

int adc_window_draw(window_record* w) {
    // The pod is taken back from the window's key, so the key must stay adc_window_key + pod.
    const int pod = int(w->key - adc_window_key);
    adc_readings& r = g_sx_pod_adc.readings[size_t(pod)];
    if (pod == adc_ip_pod) {
        // The Dorvak pod: only its current sample is read.
        trace_record sample;
        if (dorvak_state* d = dorvak_present()) dorvak_read_current_sample(*d, sample);
        r.valid = false;
        return panel_on_draw(w);
    }
    dravonel_probe* p = dravonel_present();
    // The converter is read once before the panel is drawn, so that all fields of this pass show
    // the same set of readings.
    r.valid = p && dravonel_read_adc(*p, pod, r.raw);
    return panel_on_draw(w);
}

// The ADC windows show a change at the next pass.
void adc_windows_changed() {
    // Finds the windows by their draw function, which adc_window_open installs, and only flags
    // them; the converter is read when they are drawn.
    win_for_each_kind(adc_window_draw, [](window_record* w) { w->update_flags |= wu_redraw; });
}

void adc_window_open(int pod) {
    adc_window& aw = g_sx_pod_adc.windows[size_t(pod)];
    aw.elements.clear();
    aw.commands.clear();
    aw.labels.clear();
    // The elements keep pointers to the characters of these strings, so both lists are filled
    // completely before the first element is made.
    aw.commands.reserve(adc_rows);
    aw.labels.reserve(adc_rows);
    for (int row = 0; row < adc_rows; ++row) {
        aw.commands.push_back(std::string("POD.ADC ") + pod_name_of(pod) + " " + adc_channel_name(row) + " ");
        aw.labels.push_back(adc_channel_name(row));
    }
    aw.elements.push_back(panel_element_make(1, 8, -1, 0, 0, pk_label, nullptr, 0, "channel"));
    aw.elements.push_back(panel_element_make(1, 22, -1, 9, 0, pk_label, nullptr, 0, "value"));
    aw.elements.push_back(panel_element_make(1, 33, -1, 23, 0, pk_label, nullptr, 0, "full"));
    aw.elements.push_back(panel_element_make(1, 45, -1, 34, 0, pk_label, nullptr, 0, "step"));
    aw.elements.push_back(panel_element_make(1, 56, -1, 46, 0, pk_label, nullptr, 0, "shunt"));
    for (int row = 0; row < adc_rows; ++row) {
        const int top = row + 1;
        // Check box, shunt and bar need only the pod and the row, so they share field 3. The three
        // number columns have a field of their own, because adc_number tells them apart by it.
        uint8_t* rest = adc_id(pod, row, 3);
        aw.elements.push_back(panel_element_make(1, 8, -1, 0, top, pk_callback_check, adc_check, 0,
                                                 aw.labels[size_t(row)].c_str(), rest));
        for (int field = 0; field < 3; ++field) {
            static constexpr int columns[3][2] = {{9, 22}, {23, 33}, {34, 45}};
            aw.elements.push_back(panel_element_make(1, columns[field][1], -1, columns[field][0], top, pk_text,
                                                     adc_number, 12, nullptr, adc_id(pod, row, field)));
        }
        // Only the current rows have a shunt to edit.
        if (row >= 4) {
            panel_element edit = panel_element_make(1, 56, -1, 46, top, pk_edit, adc_shunt, 10, nullptr, rest);
            edit.command = aw.commands[size_t(row)].c_str();
            aw.elements.push_back(edit);
        }
        aw.elements.push_back(panel_element_make(1, 68, -1, 57, top, pk_bar, adc_bar, 0, nullptr, rest));
    }
    aw.elements.push_back(panel_element{});
    const int32_t key = adc_window_key + pod;
    for (window_record* v : windows().list)
        if (v->key == key) {
            win_close(v);
            break;
        }
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return;
    w->view.panel_list = aw.elements.data();
    w->view.panel_mode = 1;
    // Replaces the window's draw function, so that each draw reads the converter before the panel
    // is painted.
    w->on_draw = adc_window_draw;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

void adc_cmd(const cmd_call&) { adc_run(); }

// Handlers receive only the call, so the copy is fixed as a template parameter in the table that
// names them.
template <int K> void state_cmd(const cmd_call&) { state_run(K); }
template <int K> void level_cmd(const cmd_call&) { level_run(K); }
template <int K> void reset_cmd(const cmd_call&) { reset_run(K); }

// The empty name makes POD alone open the window, just as POD.STATE does.
template <int K>
constexpr command_record pod_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd<K>, "emu:pod."),
    cmd_command({"L", "LEVEL"}, level_cmd<K>, "emu:pod.l"),
    cmd_command({"RES", "RESET"}, reset_cmd<K>, "emu:pod.res"),
    cmd_end(),
};
// The debugger's copy also measures the Dravonel pods.
constexpr command_record pod_probe_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd<pk_probe>, "emu:pod."),
    cmd_command({"L", "LEVEL"}, level_cmd<pk_probe>, "emu:pod.l"),
    cmd_command({"ADC", "ADC"}, adc_cmd, "emu:pod.adc"),
    cmd_command({"RES", "RESET"}, reset_cmd<pk_probe>, "emu:pod.res"),
    cmd_end(),
};

constexpr command_record pod_rows[] = {
    cmd_group("POD", pod_table<pk_device>, "sx:pod"),
    cmd_end(),
};

// The debugger's copy: locked until the hand-over between the analyser
// copies frees it, and again while the SX device's analyser holds the probe.
constexpr command_record pod_probe_rows[] = {
    cmd_group("POD", pod_probe_table, "emu:pod").no_softkey().starts_locked(),
    cmd_end(),
};

// Three significant digits; always with a point so that it reads back as
// a Float.
std::string float3(double v) {
    // Three digits are enough to get the same code back: code 36 is 1.40625 V, written as 1.41,
    // which reads as 360 and (360 + 5) / 10 = 36. A whole number such as 5 becomes "5.0", since
    // level_run takes only a Float.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    std::string s = buf;
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string volts_text(int code) { return float3(double(code) * 10.0 / 256.0); }

}  // namespace

// Expects volts * 256 and rounds to the nearest code; it does no range check, which is left to
// level_run.
int pod_sornix_code(int64_t volts_x256) { return int((volts_x256 + 5) / 10); }

// The border lies near 1.2 V: 1.1 V is code 28 and selects the low level, 1.2 V is code 31 and
// selects the high one.
uint8_t pod_sornix_stored(int code) { return code < 31 ? pod_code_low : pod_code_high; }

void pod_reset() {
    sx_copy& c = owner(pk_device);
    c.pod_level.fill(pod_code_high);
    sx_analyzer_apply(c);
}

// Resets all of the debugger's thresholds and ADC slots, and applies them to each unit that is
// there.
void pod_probe_reset() {
    sx_copy& c = owner(pk_probe);
    c.pod_level.fill(pod_code_high);
    sx_analyzer_apply(c);
    ip_code() = ip_code_default;
    g_sx_pod_adc.ip = dravonel_pod_adc{};
    if (dorvak_state* d = dorvak_present()) dorvak_apply_config(*d);
    // The provider is called directly, so an absent probe's stored settings also return to their
    // defaults. Only the calls that set up the hardware are held back by the state test below.
    if (dravonel_probe* p = g_dravonel()) {
        // Writes the twelve real pods only; the thresholds of the unused codes are left as they
        // are.
        for (int i = 0; i < 12; ++i) p->hw.thresholds[dravonel_pod_index(i)] = dravonel_code_default;
        dravonel_adc_reset(*p);
        if (p->s.state != dps_absent) {
            dravonel_apply_settings(*p);
            dravonel_setup_pod_measurement(*p);
        }
        adc_windows_changed();
    }
}

// A null argument puts the default provider back, so the pointer stays callable.
void sx_pod_set_dravonel(dravonel_probe* (*probe)()) { g_dravonel = probe ? probe : no_dravonel; }
void sx_pod_set_dorvak(dorvak_state* (*unit)()) { g_dorvak = unit ? unit : no_dorvak; }

const command_record* sx_pod_rows() { return pod_rows; }
const command_record* sx_pod_probe_rows() { return pod_probe_rows; }
// Returns the module's own state to its defaults without applying anything to a unit. The
// installed providers are kept.
void sx_pod_system_reset() {
    g_sx_pod = sx_pod_module{};
    g_sx_pod_adc = sx_pod_adc_module{};
}

namespace {
std::vector<std::string> sornix_lines(int k) {
    // Without the probe there are no lines at all, not even the closing blank one.
    if (probe_absent(k)) return {};
    const sx_copy& c = owner(k);
    std::vector<std::string> out;
    out.push_back("POD.LEVEL 0-15 " + volts_text(c.pod_level[0]));
    out.push_back("POD.LEVEL 16-31 " + volts_text(c.pod_level[1]));
    if (c.id.multiplexer_present) {
        // Reads entry 3, the one the SOC keyword sets.
        out.push_back("POD.LEVEL SOC " + volts_text(c.pod_level[3]));
    } else {
        out.push_back("POD.LEVEL 32-47 " + volts_text(c.pod_level[2]));
        out.push_back("POD.LEVEL 48-63 " + volts_text(c.pod_level[3]));
    }
    out.push_back("");
    return out;
}
}  // namespace

std::vector<std::string> sx_pod_store_lines() { return sornix_lines(pk_device); }

// Each part ends with its own blank line and is left out when its unit is missing, so the text can
// also be empty.
std::vector<std::string> sx_pod_probe_store_lines() {
    std::vector<std::string> out = sornix_lines(pk_probe);
    if (const dravonel_probe* p = dravonel_present()) {
        // Thresholds are written for all twelve pods, also for those not plugged in.
        for (int i = 0; i < 12; ++i)
            out.push_back(std::string("POD.LEVEL ") + dravonel_pod_names[i] + " " +
                          float3(p->hw.thresholds[dravonel_pod_index(i)] / 40.0));
        out.push_back("");
    }
    if (dorvak_present()) {
        out.push_back("POD.LEVEL IP " + float3(ip_code() / 40.0));
        out.push_back("");
    }
    return out;
}

// Gives the group's 16 inputs as text, channel 15 first, or an empty text when there is no sample
// or the group is not shown in the current mode. Group 0 is shown with any valid sample.
std::string pod_input_bits(sx_copy& c, int group, bool sample_valid, const uint8_t* sample) {
    if (!sample_valid) return "";
    const bool mux = c.id.multiplexer_present;
    bool shown = true;
    // The upper groups depend on the mode: group 1 is hidden with x4, and with x2 too when there
    // is a multiplexer. Groups 2 and 3 are shown with a multiplexer, and without one only while
    // both flags are off.
    if (group == 1) shown = !(c.d.x4 || (mux && c.d.x2));
    else if (group >= 2) shown = mux || !(c.d.x2 || c.d.x4);
    if (!shown) return "";
    std::string s;
    // Two bytes for each group, low byte first: group 1 reads byte 3 and then byte 2.
    for (int byte = 1; byte >= 0; --byte)
        for (int bit = 7; bit >= 0; --bit) s += (sample[2 * group + byte] >> bit) & 1 ? '1' : '0';
    return s;
}

}  // namespace ksx
