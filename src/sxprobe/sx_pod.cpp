// The POD group of the SX device.
#include "sxprobe/sx_pod.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/softfloat.h"
#include "devices/dravonel/dravonel_probe.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_device.h"

namespace ksx {

namespace {

// The two copies: the SX device's POD and the debugger's, each on its own
// analyser copy (the debugger's is the PROBE method's).
enum pod_copy_index : int { pk_device = 0, pk_probe = 1 };

sx_copy& owner(int k) { return k == pk_device ? sx_device_copy() : sx_probe_method_copy(); }
bool probe_absent(int k) { return owner(k).set.state == sxs_no_probe; }

constexpr uint8_t pod_code_low = 26;   // about 1.0 V
constexpr uint8_t pod_code_high = 36;  // about 1.4 V
constexpr int pod_group_ip = 0x20;     // the Dorvak pod: accepted and ignored here
constexpr int pod_group_soc = 3;

bool done_parsing() { return args_end() == exec_preview; }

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
    cmd_end(),
};
constexpr const char* dravonel_pod_names[] = {"A", "B", "C", "D", "E", "F", "J", "K", "L", "M", "N", "O"};
constexpr int dravonel_pod_index(int i) { return i < 6 ? i : i + 2; }  // index in the sixteen codes
constexpr uint8_t dravonel_code_default = 64;  // 1.6 V

dravonel_probe* no_dravonel() { return nullptr; }
dravonel_probe* (*g_dravonel)() = no_dravonel;

// The Dravonel probe when one is there.
dravonel_probe* dravonel_present() {
    dravonel_probe* p = g_dravonel();
    return p && p->s.state != dps_absent ? p : nullptr;
}

constexpr const command_record* keyword_tables[2] = {group_keywords, probe_group_keywords};
constexpr const char* sornix_group_names[] = {"0-15", "16-31", "32-47", "48-63", "SOC"};

void level_run(int k) {
    const command_record* keywords = keyword_tables[k];
    for (const char* n : sornix_group_names) cmd_table_set_invalid(keywords, n, probe_absent(k) ? 1 : 0);
    dravonel_probe* dravonel = k == pk_probe ? dravonel_present() : nullptr;
    if (k == pk_probe)
        for (const char* n : dravonel_pod_names) cmd_table_set_invalid(keywords, n, dravonel ? 0 : 1);
    args_need_keyword(keywords);
    const int group = int(cmd_last_match()->value);
    const uint32_t type = args_value_checked(uint32_t(tm_any_value) | uint32_t(tm_empty));
    const bool is_float = (type & tm_float) != 0;
    const fp_value volts = par_result().value.f;
    if (done_parsing() || !is_float || group == pod_group_ip) return;
    if (group >= pod_group_dravonel) {
        // 25 mV steps, 1 to 200.
        const int64_t code = (fp_to_i64(fp_mul(volts, fp_from_i32(400))) + 5) / 10;
        if (code < 1) raise_value_too_small();
        if (code > 200) raise_value_too_large();
        dravonel->hw.thresholds[group - pod_group_dravonel] = uint8_t(code);
        dravonel_apply_settings(*dravonel);
        return;
    }
    const int code = pod_sornix_code(fp_to_i64(fp_mul(volts, fp_from_i32(256))));
    if (code < 1) raise_value_too_small();
    if (code > 128) raise_value_too_large();
    sx_copy& c = owner(k);
    const uint8_t stored = pod_sornix_stored(code);
    c.pod_level[size_t(group)] = stored;
    if (c.id.multiplexer_present && group >= 2) c.pod_level[2] = c.pod_level[3] = stored;
    sx_analyzer_apply(c);
}

void reset_run(int k) {
    if (done_parsing()) return;
    if (k == pk_device) pod_reset();
    else pod_probe_reset();
}

// --- the POD window -------------------------------------------------------------------

enum : int32_t { pk_label = 0, pk_frame = 4, pk_edit = 10, pk_text = 11, pk_bar = 18 };

int copy_text_empty(char* text, int capacity) {
    if (capacity >= 0) text[0] = 0;
    return 0;
}

// The fields of one group's row (template parameters: the copy, the group).
template <int K, int G>
int volts_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const int v = (owner(K).pod_level[G] * 100 + 128) / 256;
    return std::snprintf(text, size_t(capacity) + 1, "%d.%d", (v / 10) % 10, v % 10);
}
template <int K, int G>
int input_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    sx_copy& c = owner(K);
    sx_record r;
    const bool valid = !probe_absent(K) && sx_current_sample(c, r);
    const std::string bits = pod_input_bits(c, G, valid, r.bytes.data());
    return std::snprintf(text, size_t(capacity) + 1, "%s", bits.c_str());
}
template <int K, int G>
int level_bar(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    if (capacity >= 2) text[0] = 0, text[1] = char(uint8_t(owner(K).pod_level[G] * 200 / 128));
    return 2;
}
struct group_fields {
    panel_callback volts, input, bar;
};
template <int K>
constexpr group_fields fields[4] = {
    {volts_field<K, 0>, input_field<K, 0>, level_bar<K, 0>},
    {volts_field<K, 1>, input_field<K, 1>, level_bar<K, 1>},
    {volts_field<K, 2>, input_field<K, 2>, level_bar<K, 2>},
    {volts_field<K, 3>, input_field<K, 3>, level_bar<K, 3>},
};
constexpr const group_fields* copy_fields[2] = {fields<pk_device>, fields<pk_probe>};

// The fields of a Dravonel pod's row (template parameter: the pod's index
// in the sixteen codes: A-F 0-5, J-O 8-13).
template <int P>
int dravonel_volts_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const dravonel_probe* p = dravonel_present();
    if (!p) return copy_text_empty(text, capacity);
    const int v = (p->hw.thresholds[P] * 100 + 20) / 40;
    return std::snprintf(text, size_t(capacity) + 1, "%d.%02d", (v / 100) % 10, v % 100);
}
template <int P>
int dravonel_bar(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const dravonel_probe* p = dravonel_present();
    if (capacity >= 2) text[0] = 0, text[1] = char(p ? p->hw.thresholds[P] : 0);
    return 2;
}
template <int P>
int dravonel_input_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    dravonel_probe* p = dravonel_present();
    dravonel_sample sample;
    if (!p || !dravonel_read_current_sample(*p, sample)) return copy_text_empty(text, capacity);
    std::string bits;
    for (int byte = 1; byte >= 0; --byte)
        for (int bit = 7; bit >= 0; --bit) bits += (sample.channels[2 * P + byte] >> bit) & 1 ? '1' : '0';
    return std::snprintf(text, size_t(capacity) + 1, "%s", bits.c_str());
}
struct dravonel_fields {
    panel_callback volts, input, bar;
};
template <int P>
constexpr dravonel_fields dravonel_row_fields{dravonel_volts_field<P>, dravonel_input_field<P>, dravonel_bar<P>};
constexpr dravonel_fields dravonel_rows[12] = {
    dravonel_row_fields<0>,  dravonel_row_fields<1>,  dravonel_row_fields<2>,  dravonel_row_fields<3>,
    dravonel_row_fields<4>,  dravonel_row_fields<5>,  dravonel_row_fields<8>,  dravonel_row_fields<9>,
    dravonel_row_fields<10>, dravonel_row_fields<11>, dravonel_row_fields<12>, dravonel_row_fields<13>,
};

// The POD window's elements and the command texts of its edit fields.
struct pod_window {
    std::vector<panel_element> elements;
    std::vector<std::string> commands;
};
struct sx_pod_module {
    std::array<pod_window, 2> copies;
};
sx_pod_module g_sx_pod;

void build_window(int k) {
    sx_copy& c = owner(k);
    pod_window& pw = g_sx_pod.copies[size_t(k)];
    pw.elements.clear();
    pw.commands.clear();
    struct row {
        int group;
        const char* title;
        const char* keyword;
    };
    std::vector<row> rows;
    // The debugger's copy shows the Sornix groups only with that probe.
    if (k == pk_device || !probe_absent(k)) {
        rows = {{0, "0-15", "0-15"}, {1, "16-31", "16-31"}};
        if (c.id.multiplexer_present) rows.push_back({3, "SOC", "SOC"});
        else rows.push_back({2, "32-47", "32-47"}), rows.push_back({3, "48-63", "48-63"});
    }
    // Then the Dravonel probe's pods (group -1 - i for pod i).
    const bool dravonel = k == pk_probe && dravonel_present();
    if (dravonel)
        for (int i = 0; i < 12; ++i) rows.push_back({-1 - i, dravonel_pod_names[i], dravonel_pod_names[i]});
    pw.commands.reserve(rows.size());
    for (const row& r : rows) pw.commands.push_back(std::string("POD.L ") + r.keyword + " ");
    int top = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        pw.elements.push_back(panel_element_make(1, 78, top + 1, 0, top, pk_frame, nullptr, 0, r.title));
        if (r.group < 0) {
            const dravonel_fields& f = dravonel_rows[-1 - r.group];
            pw.elements.push_back(panel_element_make(1, 6, -1, 1, top + 1, pk_text, f.volts, 4, nullptr));
            panel_element edit = panel_element_make(1, 16, -1, 7, top + 1, pk_edit, f.volts, 8, nullptr);
            edit.command = pw.commands[i].c_str();
            pw.elements.push_back(edit);
            pw.elements.push_back(panel_element_make(1, 28, -1, 17, top + 1, pk_bar, f.bar, 0, nullptr));
            pw.elements.push_back(panel_element_make(1, 36, -1, 30, top + 1, pk_label, nullptr, 0, "Input"));
            pw.elements.push_back(panel_element_make(1, 77, -1, 37, top + 1, pk_text, f.input, 16, nullptr));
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
    pw.elements.push_back(panel_element{});
}

constexpr int32_t pod_window_key = 0x504F4457;  // "PODW"; the debugger's copy "PODW" + 1

void state_run(int k) {
    if (done_parsing()) return;
    const int32_t key = pod_window_key + k;
    for (window_record* v : windows().list)
        if (v->key == key) {
            win_close(v);
            break;
        }
    build_window(k);
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return;
    w->view.panel_list = g_sx_pod.copies[size_t(k)].elements.data();
    w->view.panel_mode = 1;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

template <int K> void state_cmd(const cmd_call&) { state_run(K); }
template <int K> void level_cmd(const cmd_call&) { level_run(K); }
template <int K> void reset_cmd(const cmd_call&) { reset_run(K); }

template <int K>
constexpr command_record pod_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd<K>, "emu:pod."),
    cmd_command({"L", "LEVEL"}, level_cmd<K>, "emu:pod.l"),
    cmd_command({"RES", "RESET"}, reset_cmd<K>, "emu:pod.res"),
    cmd_end(),
};

constexpr command_record pod_rows[] = {
    cmd_group("POD", pod_table<pk_device>, "sx:pod"),
    cmd_end(),
};

// The debugger's copy: locked until the hand-over between the analyser
// copies frees it, and again while the SX device's analyser holds the probe.
constexpr command_record pod_probe_rows[] = {
    cmd_group("POD", pod_table<pk_probe>, "emu:pod").no_softkey().starts_locked(),
    cmd_end(),
};

// Three significant digits; always with a point so that it reads back as
// a Float.
std::string float3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    std::string s = buf;
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string volts_text(int code) { return float3(double(code) * 10.0 / 256.0); }

}  // namespace

int pod_sornix_code(int64_t volts_x256) { return int((volts_x256 + 5) / 10); }

uint8_t pod_sornix_stored(int code) { return code < 31 ? pod_code_low : pod_code_high; }

void pod_reset() {
    sx_copy& c = owner(pk_device);
    c.pod_level.fill(pod_code_high);
    sx_analyzer_apply(c);
}

void pod_probe_reset() {
    sx_copy& c = owner(pk_probe);
    c.pod_level.fill(pod_code_high);
    sx_analyzer_apply(c);
    if (dravonel_probe* p = g_dravonel()) {
        for (int i = 0; i < 12; ++i) p->hw.thresholds[dravonel_pod_index(i)] = dravonel_code_default;
        if (p->s.state != dps_absent) dravonel_apply_settings(*p);
    }
}

void sx_pod_set_dravonel(dravonel_probe* (*probe)()) { g_dravonel = probe ? probe : no_dravonel; }

const command_record* sx_pod_rows() { return pod_rows; }
const command_record* sx_pod_probe_rows() { return pod_probe_rows; }
void sx_pod_system_reset() { g_sx_pod = sx_pod_module{}; }

namespace {
std::vector<std::string> sornix_lines(int k) {
    if (probe_absent(k)) return {};
    const sx_copy& c = owner(k);
    std::vector<std::string> out;
    out.push_back("POD.LEVEL 0-15 " + volts_text(c.pod_level[0]));
    out.push_back("POD.LEVEL 16-31 " + volts_text(c.pod_level[1]));
    if (c.id.multiplexer_present) {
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

std::vector<std::string> sx_pod_probe_store_lines() {
    std::vector<std::string> out = sornix_lines(pk_probe);
    if (const dravonel_probe* p = dravonel_present()) {
        for (int i = 0; i < 12; ++i)
            out.push_back(std::string("POD.LEVEL ") + dravonel_pod_names[i] + " " +
                          float3(p->hw.thresholds[dravonel_pod_index(i)] / 40.0));
        out.push_back("");
    }
    return out;
}

std::string pod_input_bits(sx_copy& c, int group, bool sample_valid, const uint8_t* sample) {
    if (!sample_valid) return "";
    const bool mux = c.id.multiplexer_present;
    bool shown = true;
    if (group == 1) shown = !(c.d.x4 || (mux && c.d.x2));
    else if (group >= 2) shown = mux || !(c.d.x2 || c.d.x4);
    if (!shown) return "";
    std::string s;
    for (int byte = 1; byte >= 0; --byte)
        for (int bit = 7; bit >= 0; --bit) s += (sample[2 * group + byte] >> bit) & 1 ? '1' : '0';
    return s;
}

}  // namespace ksx
