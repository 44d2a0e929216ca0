// The PATTERN group of the VOR device.
#include "devices/vor/vor_pattern.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/table_names.h"
#include "core/message.h"
#include "devices/pattern_frontend.h"
#include "devices/vor/vor_frame.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// The group's whole state in one object. The window's elements point into it, at the settings
// fields and at file_label, so those must stay in place while a window shows them.
struct vor_pattern_module {
    vor_pattern_settings settings;
    // The state window's elements and the label of its program button.
    std::vector<panel_element> elements;
    char file_label[80] = {};
};
vor_pattern_module g_vor_pattern;

// Everything in the group reads and writes the one settings object through this.
vor_pattern_settings& ps() { return g_vor_pattern.settings; }

enum : uint8_t { vpr_control = 60, vpr_status = 61, vpr_program = 62 };
enum : uint8_t { vop_off = 0, vop_arm = 1, vop_step = 2, vop_start_after_init = 3, vop_init = 4, vop_settings = 255 };

// Sends an operation together with the complete settings image. The image is built from the
// settings at this moment, state included, so callers change the fields first and send afterwards.
// Without a module nothing is sent and only the local settings change.
void send_control(uint8_t operation) {
    if (!vor_present_now()) return;
    vor_request r(vpr_control, 20);
    r.b[9] = operation;
    vor_pattern_image(ps(), r.b.data() + vrq_payload_at);
    vor_send(r, 20);
}

// Returns the module's status byte, or -1 when no module is present or the request was not
// answered with 1.
int read_status() {
    if (!vor_present_now()) return -1;
    vor_request r(vpr_status, vrq_data_at + 16);
    vor_send(r, 16);
    if (r.b[vrq_status_at] != 1) return -1;
    return r.b[vrq_data_at];
}

// Sends the first n steps of the compiled program, which must hold at least that many. last_step
// is set even without a module, so arm() and the records field work from the local program; n = 0
// gives -1, which means no program.
void download(int n) {
    vor_pattern_settings& p = ps();
    p.last_step = n - 1;
    if (!vor_present_now() || n == 0) return;
    const std::vector<pattern_step> steps(p.program.steps.begin(), p.program.steps.begin() + n);
    // Each chunk travels in its own request with the index of its first step and its step count,
    // so the request size follows the chunk's data.
    for (const pattern_wide_chunk_data& c : pattern_wide_chunks(steps, p.program.standby_value)) {
        vor_request r(vpr_program, uint32_t(vrq_data_at + c.data.size()));
        r.put32(vrq_payload_at, c.first_step);
        r.put32(24, c.step_count);
        std::memcpy(r.b.data() + vrq_data_at, c.data.data(), c.data.size());
        vor_send(r, uint32_t(vrq_data_at + c.data.size()));
    }
}

// Sends nothing when the state is already off. The state changes before the request goes out
// because the image encodes it.
void off() {
    if (ps().state == vpg_off) return;
    ps().state = vpg_off;
    send_control(vop_off);
}

// Starts the program. Without steps (last_step below 0) the #pat_nodata message is raised before
// any request is sent.
void arm() {
    vor_pattern_settings& p = ps();
    if (p.state == vpg_armed) return;
    if (p.last_step < 0) raise_message("#pat_nodata");
    // The first arm after an init sends an extra operation. It goes out while the state is still
    // off, so its image does not carry the armed bit; the flag is cleared so that later arms skip
    // it.
    if (p.init_pending) {
        p.init_pending = false;
        send_control(vop_start_after_init);
    }
    p.state = vpg_armed;
    send_control(vop_arm);
}

// Stops a running pattern, initialises the module and leaves a note for the next arm(). The flag
// is set even when no module is present.
void init() {
    off();
    send_control(vop_init);
    ps().init_pending = true;
}

int channel_of(void*, std::string_view name) { return vor_signal_find(std::string(name)); }

// Checks that the command line ends here and tells whether this is only a preview, in which case
// the command must change nothing and send nothing.
bool done_parsing() { return args_end() == exec_preview; }

// In this and the next three tables the values are what the settings store and vor_pattern_image
// packs. vor_pattern_store_lines also searches them backwards, from value to keyword, so values
// within a table must stay distinct.
constexpr command_record tmode_keywords[] = {
    cmd_header(),
    cmd_value({"H", "HIGH"}, vtm_high, "sx:p.tm"),
    cmd_value({"L", "LOW"}, vtm_low, "sx:p.tm"),
    cmd_value({"R", "RISING"}, vtm_rising, "sx:p.tm"),
    cmd_value({"F", "FALLING"}, vtm_falling, "sx:p.tm"),
    cmd_end(),
};
constexpr command_record tselect_keywords[] = {
    cmd_header(),
    cmd_value("OFF", vts_off, "sx:p.ts"),
    cmd_value("H4", vts_h4, "sx:p.ts"),
    cmd_value("H5", vts_h5, "sx:p.ts"),
    cmd_value("H6", vts_h6, "sx:p.ts"),
    cmd_value("H7", vts_h7, "sx:p.ts"),
    cmd_value({"BA", "BUSA"}, vts_busa, "sx:p.ts"),
    cmd_value("RESTART", vts_restart, "sx:p.ts"),
    cmd_end(),
};
constexpr command_record cmode_keywords[] = {
    cmd_header(),
    cmd_value({"I", "INTERN"}, vcm_intern, "sx:p.cm"),
    cmd_value({"R", "RISING"}, vcm_rising, "sx:p.cm"),
    cmd_value({"F", "FALLING"}, vcm_falling, "sx:p.cm"),
    cmd_value({"S", "SINGLE"}, vcm_single, "sx:p.cm"),
    cmd_end(),
};
constexpr command_record cenable_keywords[] = {
    cmd_header(),
    cmd_value({"H", "HIGH"}, vce_high, "sx:p.ce"),
    cmd_value({"L", "LOW"}, vce_low, "sx:p.ce"),
    cmd_value({"AL", "ALWAYS"}, vce_always, "sx:p.ce"),
    cmd_end(),
};

struct keyword_setting {
    const char* title;
    const command_record* table;
    uint8_t vor_pattern_settings::*field;
};
// The order is fixed by the .param(0) to .param(3) numbers in vor_pattern_table: TMODE, TSELECT,
// CMODE, CENABLE. Moving a row makes a command change another field.
constexpr keyword_setting keyword_settings[] = {
    {"trigger mode: ", tmode_keywords, &vor_pattern_settings::trigger_mode},
    {"trigger select: ", tselect_keywords, &vor_pattern_settings::trigger_select},
    {"clock mode: ", cmode_keywords, &vor_pattern_settings::clock_mode},
    {"clock enable: ", cenable_keywords, &vor_pattern_settings::clock_enable},
};

// Serves four commands. Without a keyword it shows the current setting; with one it stores the
// value, stops the pattern and sends the new settings.
void keyword_cmd(const cmd_call& call) {
    const keyword_setting& k = keyword_settings[call.rec.value];
    if (!args_try_keyword(k.table)) {
        if (done_parsing()) return;
        msg_show_keyword_for_value(k.title, k.table, ps().*k.field);
        return;
    }
    const uint32_t v = cmd_last_match()->value;
    if (done_parsing()) return;
    ps().*k.field = uint8_t(v);
    off();
    send_control(vop_settings);
}

// Parses into a copy that starts at the current value, so the setting changes only when the
// command really executes.
void tlatch_cmd(const cmd_call&) {
    uint8_t v = ps().trigger_latch;
    args_on_off_end(&v);
    if (!cmd_executing()) return;
    ps().trigger_latch = v;
    off();
    send_control(vop_settings);
}

void off_cmd(const cmd_call&) {
    if (!done_parsing()) off();
}
void arm_cmd(const cmd_call&) {
    if (!done_parsing()) arm();
}
void init_cmd(const cmd_call&) {
    if (!done_parsing()) init();
}
// With a program loaded the module receives vop_init, vop_start_after_init and vop_arm in that
// order, preceded by vop_off if a pattern was active.
void test_cmd(const cmd_call&) {
    if (done_parsing()) return;
    init();
    arm();
}
// Stepping needs an armed pattern, so it arms first from off; in the other states it sends the
// step alone.
void step_cmd(const cmd_call&) {
    if (done_parsing()) return;
    if (ps().state == vpg_off) arm();
    send_control(vop_step);
}
void reset_cmd(const cmd_call&) {
    if (!done_parsing()) vor_pattern_reset();
}
// --- state window ---------------------------------------------------------------------

constexpr int32_t vor_pattern_window_key = 0x56504154;  // "VPAT"

enum : int32_t { vpat_pk_check = 1, vpat_pk_radio = 2, vpat_pk_frame = 4, vpat_pk_button = 9, vpat_pk_text = 11 };

// last_step is an index, so one is added; with no program, -1 shows as "0.".
int records_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    return std::snprintf(text, size_t(capacity) + 1, "%d.", ps().last_step + 1);
}

// The press produces a command that compiles the remembered file again; with no file it produces
// none.
int file_button(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_activate || ps().program_file.empty()) return 0;
    std::snprintf(text, size_t(capacity) + 1, "P.RP \"%s\"", ps().program_file.c_str());
    return 1;
}

panel_element element(int right, int bottom, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                      const char* label, const char* command = nullptr, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(1, right, bottom, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}

// One button of a group. A null command marks an entry that only displays a state, such as
// "triggered", which the module reports and the user cannot select.
struct choice {
    const char* label;
    const char* command;
    uint8_t value;
};

// Lays out the window from scratch. Clearing and refilling the vector can move its storage, which
// an open window points to, so state_cmd closes the window first.
void build_window() {
    vor_pattern_settings& p = ps();
    std::vector<panel_element>& v = g_vor_pattern.elements;
    v.clear();
    // Draws a frame from row 0 with n radio buttons in rows 1 to n, one column inside each edge.
    // Five states thus give a frame whose bottom is row 6. All the buttons share one variable, and
    // each carries its own value.
    auto group = [&](int left, int right, const char* title, const choice* c, int n, uint8_t* variable) {
        v.push_back(element(right, n + 1, left, 0, vpat_pk_frame, nullptr, 0, title));
        for (int i = 0; i < n; ++i)
            v.push_back(element(right - 1, -1, left + 1, 1 + i, vpat_pk_radio, nullptr, c[i].value, c[i].label, c[i].command,
                                variable));
    };
    static constexpr choice states[] = {{"OFF", "P.OFF", vpg_off}, {"Arm", "P.A", vpg_armed}, {"wait", nullptr, vpg_wait},
                                        {"triggered", nullptr, vpg_triggered}, {"stopped", nullptr, vpg_stopped}};
    group(0, 12, "state", states, 5, &p.state);
    v.push_back(element(24, 5, 13, 0, vpat_pk_frame, nullptr, 0, "commands"));
    static constexpr choice buttons[] = {{"RESet", "P.RES", 0}, {"Init", "P.I", 0}, {"TEST", "P.TEST", 0},
                                         {"Step", "P.S", 0}};
    for (int i = 0; i < 4; ++i)
        v.push_back(element(23, -1, 14, 1 + i, vpat_pk_button, nullptr, 0, buttons[i].label, buttons[i].command));
    static constexpr choice tselects[] = {{"OFF", "P.TS OFF", vts_off}, {"H4", "P.TS H4", vts_h4},
                                          {"H5", "P.TS H5", vts_h5},    {"H6", "P.TS H6", vts_h6},
                                          {"H7", "P.TS H7", vts_h7},    {"BusA", "P.TS BA", vts_busa},
                                          {"RESTART", "P.TS RESTART", vts_restart}};
    group(25, 36, "TSelect", tselects, 7, &p.trigger_select);
    static constexpr choice tmodes[] = {{"High", "P.TM H", vtm_high}, {"Low", "P.TM L", vtm_low},
                                        {"Rising", "P.TM R", vtm_rising}, {"Falling", "P.TM F", vtm_falling}};
    group(37, 48, "TMode", tmodes, 4, &p.trigger_mode);
    v.push_back(element(47, -1, 38, 6, vpat_pk_check, nullptr, 1, "TLatch", "P.TL", &p.trigger_latch));
    static constexpr choice cmodes[] = {{"Intern", "P.CM I", vcm_intern}, {"Single", "P.CM S", vcm_single},
                                        {"Rising", "P.CM R", vcm_rising}, {"Falling", "P.CM F", vcm_falling}};
    group(49, 62, "CMode", cmodes, 4, &p.clock_mode);
    // Built by hand because group() always starts at row 0 and this frame starts at row 9.
    v.push_back(element(12, 12, 0, 9, vpat_pk_frame, nullptr, 0, "CEnable"));
    static constexpr choice cenables[] = {{"High", "P.CE H", vce_high}, {"Low", "P.CE L", vce_low},
                                          {"ALways", "P.CE AL", vce_always}};
    for (int i = 0; i < 3; ++i)
        v.push_back(element(11, -1, 1, 10 + i, vpat_pk_radio, nullptr, cenables[i].value, cenables[i].label,
                            cenables[i].command, &p.clock_enable));
    v.push_back(element(36, 12, 13, 9, vpat_pk_frame, nullptr, 0, "records"));
    v.push_back(element(35, -1, 14, 10, vpat_pk_text, records_field, 12, nullptr));
    v.push_back(element(62, 12, 37, 9, vpat_pk_frame, nullptr, 0, "program"));
    v.push_back(element(61, -1, 38, 10, vpat_pk_button, file_button, 0, g_vor_pattern.file_label));
    v.push_back(element(48, -1, 38, 11, vpat_pk_button, nullptr, 0, "edit", "P.P"));
    v.push_back(element(61, -1, 50, 11, vpat_pk_button, nullptr, 0, "browse", "P.P *"));
    // An empty element ends the list.
    v.push_back(panel_element{});
}

// Copies the name into the fixed array the button points to, cutting it to 79 characters, so the
// element needs no change when the file does.
void update_file_label() {
    const std::string& f = ps().program_file;
    std::snprintf(g_vor_pattern.file_label, sizeof g_vor_pattern.file_label, "%s",
                  f.empty() ? "pattern program file" : f.c_str());
}

// Polls first, so that the state buttons show what the module reports now.
int window_draw(window_record* w) {
    vor_pattern_poll_state();
    update_file_label();
    return panel_on_draw(w);
}

void state_cmd(const cmd_call&) {
    if (done_parsing()) return;
    for (window_record* v : windows().list)
        if (v->key == vor_pattern_window_key) {
            // The loop ends right after the close, so it does not go on over a list that closing
            // may have changed.
            win_close(v);
            break;
        }
    build_window();
    update_file_label();
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, vor_pattern_window_key);
    if (!w) return;
    w->view.panel_list = g_vor_pattern.elements.data();
    w->view.panel_mode = 1;
    w->on_draw = window_draw;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

// Hands the editor's text to the compiler; a null name becomes an empty one.
void compile_callback(const char* name) { vor_pattern_compile_source(prog_source_text(), name ? name : ""); }

const editor_params vor_pattern_editor{"PAT", file_kind_plain, compile_callback, "sx:p.p", nullptr, nullptr};

bool editor_source(std::string& text) {
    std::string name;
    return edit_language_text(vor_pattern_editor, text, name);
}

// With no file given, the quoted name of the last program, or "ksx.pat", is written into the
// command buffer at the scan position, as if the user had typed it. The editor then opens from
// that buffer.
void program_cmd(const cmd_call&) {
    interp_state& ip = interp();
    if (skip_blanks() == 0 && ip.execute_mode != exec_preview) {
        const std::string name = "\"" + (ps().program_file.empty() ? std::string("ksx.pat") : ps().program_file) + "\"";
        // The strict comparison leaves a place for the terminating zero, which is copied too; a
        // name that does not fit is left out.
        if (size_t(ip.scan) + name.size() < sizeof ip.buffer)
            std::memcpy(ip.buffer + ip.scan, name.c_str(), name.size() + 1);
    }
    edit_open_window(vor_pattern_editor);
}

void reprogram_cmd(const cmd_call&) {
    const int result =
        prog_compile(prog_kind_default_file, "ksx.pat", vor_pattern_editor, compile_callback, editor_source, 0);
    if (result == prog_compile_error) raise_abort();
}

}  // namespace

constexpr command_record vor_pattern_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd, "sx:p."),
    cmd_command({"TM", "TMODE"}, keyword_cmd, "sx:p.tm").param(0),
    cmd_command({"TS", "TSELECT"}, keyword_cmd, "sx:p.ts").param(1),
    cmd_command({"TL", "TLATCH"}, tlatch_cmd, "sx:p.tl"),
    cmd_command({"CM", "CMODE"}, keyword_cmd, "sx:p.cm").param(2),
    cmd_command({"CE", "CENABLE"}, keyword_cmd, "sx:p.ce").param(3),
    cmd_command({"P", "PROGRAM"}, program_cmd, "sx:p.p"),
    cmd_command({"RP", "REPROGRAM"}, reprogram_cmd, "sx:p.rp"),
    cmd_command("OFF", off_cmd, "sx:p.off"),
    cmd_command({"A", "ARM"}, arm_cmd, "sx:p.a"),
    cmd_command({"I", "INIT"}, init_cmd, "sx:p.i"),
    cmd_command("TEST", test_cmd, "sx:p.test"),
    cmd_command({"S", "STEP"}, step_cmd, "sx:p.s"),
    cmd_command({"RES", "RESET"}, reset_cmd, "sx:p.res"),
    cmd_end(),
};

vor_pattern_settings& vor_pattern() { return ps(); }
// Restores the defaults locally and sends nothing, unlike vor_pattern_reset.
void vor_pattern_system_reset() { g_vor_pattern = vor_pattern_module{}; }

// Packs the settings into the bytes that every control request carries.
void vor_pattern_image(const vor_pattern_settings& s, uint8_t out[4]) {
    // Bit 0x10 of the trigger select value moves to 0x40, its low three bits stay. H7 (0x13) with
    // RISING (2), no latch and armed gives 0x03 + 0x40 + 0x10 + 0x80 = 0xD3.
    out[0] = uint8_t((s.trigger_select & 7) | ((s.trigger_mode & 3) << 3) | (s.trigger_latch ? 0x20 : 0) |
                     ((s.trigger_select & 0x10) ? 0x40 : 0) | (s.state == vpg_armed ? 0x80 : 0));
    // While off, 0x04 is set, the same bit that SINGLE uses, whatever the clock mode. INTERN with
    // ALWAYS gives 0x34 when off and 0x30 otherwise.
    out[1] = uint8_t((s.clock_mode & 7) | (s.state == vpg_off ? 0x04 : 0) | ((s.clock_enable & 3) << 3) | 0x20 |
                     ((s.clock_mode & 0x08) ? 0x80 : 0));
    out[2] = 0;
    out[3] = 0;
}

// Puts settings, program and module back to the start. The closing init() leaves init_pending set,
// so the next arm sends the start operation too.
void vor_pattern_reset() {
    vor_pattern_settings& p = ps();
    p.program_file.clear();
    p.clock_period = vor_pattern_clock_period;
    p.trigger_mode = p.trigger_select = p.trigger_latch = p.clock_mode = 0;
    p.clock_enable = vce_always;
    p.state = vpg_off;
    // Sent directly because off() does nothing when the state is already off, and the module must
    // get the default settings in every case.
    send_control(vop_off);
    p.program = pattern_program{};
    // Sends no steps; it only sets last_step to -1.
    download(0);
    init();
}

// Brings the state up to date from the module, and returns -1 without a program, else 0. When off
// it asks nothing, and a failed read keeps the last known state.
int vor_pattern_poll_state() {
    vor_pattern_settings& p = ps();
    if (p.state != vpg_off) {
        const int status = read_status();
        if (status >= 0) {
            // The order decides when several bits are set: 0x06 is stopped although running is
            // set, 0x05 is wait, 0x04 is armed and 0x00 is triggered.
            if (status & vps_stopped) p.state = vpg_stopped;
            else if (!(status & vps_running)) p.state = vpg_triggered;
            else if (status & vps_wait) p.state = vpg_wait;
            else p.state = vpg_armed;
        }
    }
    return p.last_step < 0 ? -1 : 0;
}

// Stops the pattern, compiles the text, downloads the steps and initialises the module, so that
// the next arm starts the new program.
void vor_pattern_compile_source(const std::string& text, const std::string& name) {
    vor_pattern_settings& p = ps();
    off();
    // Cleared before compiling and set again only after the download, so the name never belongs to
    // a program that failed to compile.
    p.program_file.clear();
    pattern_env env;
    env.evaluate = pattern_evaluate_expression;
    env.channel = channel_of;
    env.poll = pattern_poll_link;
    try {
        pattern_compile_text(pattern_variant::wide, text, p.clock_period, env, p.program, true);
    } catch (const pattern_error& e) {
        pattern_raise_at(text, e);
    }
    download(int(p.program.steps.size()));
    // Names are cut to 511 characters.
    p.program_file = name.size() < 512 ? name : name.substr(0, 511);
    init();
}

// Builds the commands that bring back the settings. The reset comes first because it would wipe
// any setting restored before it. The program's steps are not part of the lines.
std::vector<std::string> vor_pattern_store_lines() {
    const vor_pattern_settings& p = ps();
    auto keyword = [](const command_record* table, uint32_t value) -> std::string {
        // Takes the first record with the value and prefers its full name, so a clock mode of 3
        // becomes "PATTERN.CMODE FALLING". Records without an abbreviation are passed over.
        for (const command_record* r = table; !r->at_end(); ++r)
            if (r->abbrev && (r->value & 0xFF) == value) return r->full_name ? r->full_name : r->abbrev;
        return {};
    };
    return {"PATTERN.RESET",
            "PATTERN.CMODE " + keyword(cmode_keywords, p.clock_mode),
            "PATTERN.CENABLE " + keyword(cenable_keywords, p.clock_enable),
            "PATTERN.TSELECT " + keyword(tselect_keywords, p.trigger_select),
            "PATTERN.TMODE " + keyword(tmode_keywords, p.trigger_mode),
            std::string("PATTERN.TLATCH ") + (p.trigger_latch ? "ON" : "OFF"),
            ""};
}

}  // namespace ksx
