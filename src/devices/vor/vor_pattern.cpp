// The PATTERN group of the VOR device.
#include "devices/vor/vor_pattern.h"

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

namespace ksx {

namespace {

struct vor_pattern_module {
    vor_pattern_settings settings;
};
vor_pattern_module g_vor_pattern;

vor_pattern_settings& ps() { return g_vor_pattern.settings; }

enum : uint8_t { vpr_control = 60, vpr_status = 61, vpr_program = 62 };
enum : uint8_t { vop_off = 0, vop_arm = 1, vop_step = 2, vop_start_after_init = 3, vop_init = 4, vop_settings = 255 };

void send_control(uint8_t operation) {
    if (!vor_present_now()) return;
    vor_request r(vpr_control, 20);
    r.b[9] = operation;
    vor_pattern_image(ps(), r.b.data() + vrq_payload_at);
    vor_send(r, 20);
}

int read_status() {
    if (!vor_present_now()) return -1;
    vor_request r(vpr_status, vrq_data_at + 16);
    vor_send(r, 16);
    if (r.b[vrq_status_at] != 1) return -1;
    return r.b[vrq_data_at];
}

void download(int n) {
    vor_pattern_settings& p = ps();
    p.last_step = n - 1;
    if (!vor_present_now() || n == 0) return;
    const std::vector<pattern_step> steps(p.program.steps.begin(), p.program.steps.begin() + n);
    for (const pattern_wide_chunk_data& c : pattern_wide_chunks(steps, p.program.standby_value)) {
        vor_request r(vpr_program, uint32_t(vrq_data_at + c.data.size()));
        r.put32(vrq_payload_at, c.first_step);
        r.put32(24, c.step_count);
        std::memcpy(r.b.data() + vrq_data_at, c.data.data(), c.data.size());
        vor_send(r, uint32_t(vrq_data_at + c.data.size()));
    }
}

void off() {
    if (ps().state == vpg_off) return;
    ps().state = vpg_off;
    send_control(vop_off);
}

void arm() {
    vor_pattern_settings& p = ps();
    if (p.state == vpg_armed) return;
    if (p.last_step < 0) raise_message("#pat_nodata");
    if (p.init_pending) {
        p.init_pending = false;
        send_control(vop_start_after_init);
    }
    p.state = vpg_armed;
    send_control(vop_arm);
}

void init() {
    off();
    send_control(vop_init);
    ps().init_pending = true;
}

int channel_of(void*, std::string_view name) { return vor_signal_find(std::string(name)); }

bool done_parsing() { return args_end() == exec_preview; }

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
constexpr keyword_setting keyword_settings[] = {
    {"trigger mode: ", tmode_keywords, &vor_pattern_settings::trigger_mode},
    {"trigger select: ", tselect_keywords, &vor_pattern_settings::trigger_select},
    {"clock mode: ", cmode_keywords, &vor_pattern_settings::clock_mode},
    {"clock enable: ", cenable_keywords, &vor_pattern_settings::clock_enable},
};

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
void test_cmd(const cmd_call&) {
    if (done_parsing()) return;
    init();
    arm();
}
void step_cmd(const cmd_call&) {
    if (done_parsing()) return;
    if (ps().state == vpg_off) arm();
    send_control(vop_step);
}
void reset_cmd(const cmd_call&) {
    if (!done_parsing()) vor_pattern_reset();
}
void state_cmd(const cmd_call&) {
    if (done_parsing()) return;
    vor_pattern_poll_state();
    static constexpr const char* names[] = {"OFF", "Arm", "wait", "triggered", "stopped"};
    std::string m = std::string("pattern: ") + names[ps().state % 5] + "  records: " + std::to_string(ps().last_step + 1);
    if (!ps().program_file.empty()) m += "  " + ps().program_file;
    msg_show_info(m.c_str());
}

void compile_callback(const char* name) { vor_pattern_compile_source(prog_source_text(), name ? name : ""); }

const editor_params vor_pattern_editor{"PAT", file_kind_plain, compile_callback, "sx:p.p", nullptr, nullptr};

bool editor_source(std::string& text) {
    std::string name;
    return edit_language_text(vor_pattern_editor, text, name);
}

void program_cmd(const cmd_call&) {
    interp_state& ip = interp();
    if (skip_blanks() == 0 && ip.execute_mode != exec_preview) {
        const std::string name = "\"" + (ps().program_file.empty() ? std::string("ksx.pat") : ps().program_file) + "\"";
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
void vor_pattern_system_reset() { g_vor_pattern = vor_pattern_module{}; }

void vor_pattern_image(const vor_pattern_settings& s, uint8_t out[4]) {
    out[0] = uint8_t((s.trigger_select & 7) | ((s.trigger_mode & 3) << 3) | (s.trigger_latch ? 0x20 : 0) |
                     ((s.trigger_select & 0x10) ? 0x40 : 0) | (s.state == vpg_armed ? 0x80 : 0));
    out[1] = uint8_t((s.clock_mode & 7) | (s.state == vpg_off ? 0x04 : 0) | ((s.clock_enable & 3) << 3) | 0x20 |
                     ((s.clock_mode & 0x08) ? 0x80 : 0));
    out[2] = 0;
    out[3] = 0;
}

void vor_pattern_reset() {
    vor_pattern_settings& p = ps();
    p.program_file.clear();
    p.clock_period = vor_pattern_clock_period;
    p.trigger_mode = p.trigger_select = p.trigger_latch = p.clock_mode = 0;
    p.clock_enable = vce_always;
    p.state = vpg_off;
    send_control(vop_off);
    p.program = pattern_program{};
    download(0);
    init();
}

int vor_pattern_poll_state() {
    vor_pattern_settings& p = ps();
    if (p.state != vpg_off) {
        const int status = read_status();
        if (status >= 0) {
            if (status & vps_stopped) p.state = vpg_stopped;
            else if (!(status & vps_running)) p.state = vpg_triggered;
            else if (status & vps_wait) p.state = vpg_wait;
            else p.state = vpg_armed;
        }
    }
    return p.last_step < 0 ? -1 : 0;
}

void vor_pattern_compile_source(const std::string& text, const std::string& name) {
    vor_pattern_settings& p = ps();
    off();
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
    p.program_file = name.size() < 512 ? name : name.substr(0, 511);
    init();
}

std::vector<std::string> vor_pattern_store_lines() {
    const vor_pattern_settings& p = ps();
    auto keyword = [](const command_record* table, uint32_t value) -> std::string {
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
