// The PATTERN group of the SX device: settings, control requests, the
// program compile and download, the state window and the STOre item.
#include "sxprobe/sx_pattern.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/table_names.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "expr/evaluator.h"
#include "devices/pattern_frontend.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "hostcmd/store.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_timing_view.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/views/sx_search.h"

namespace ksx {

namespace {

// Drives a pattern generator: command handlers and a state window change the settings, and small
// control requests carry them to the hardware. Program text is compiled into steps,
// pattern_download() records their count and times and sends them as 16-bit words, and
// pattern_init() then prepares the generator for pattern_arm(). The handlers, window fields and
// editor callbacks serve two copies of the state, which they reach through cur() and dc(), so the
// right copy has to be selected before they run. The generator's own progress comes back only by
// polling, which the window does at each draw.
struct pattern_window_state {
    std::vector<panel_element> elements;
    char file_label[80] = {};
};
struct sx_pattern_module {
    sx_pattern_settings settings;
    pattern_window_state window;
};
// Two copies: the SX device's and the debugger's (on the PROBE method's
// analyser copy). The group's code works on the current one; the
// debugger's command root, window and editor select theirs for the time
// they run.
enum pattern_copy_index : int { pc_device = 0, pc_probe = 1 };
struct sx_pattern_copies {
    std::array<sx_pattern_module, 2> copies;
    // Index into copies. Apart from a system reset, which puts it back to pc_device, copy_scope is
    // what changes it, so code outside a scope works on the SX device's copy.
    int current = pc_device;
    // The line the editor's line check parses.
    std::string check_text;
};
sx_pattern_copies g_sx_pattern;

// Returns a reference into the current copy. A reference taken before a copy_scope opens still
// means the earlier copy, so fetch it inside the scope.
sx_pattern_module& cur() { return g_sx_pattern.copies[size_t(g_sx_pattern.current)]; }

// Selects a copy for the lifetime of the object. The destructor restores the index found at
// construction, not pc_device, so scopes may nest. Copying is barred because a second destructor
// would restore the index once more, at the wrong time.
struct copy_scope {
    int saved;
    explicit copy_scope(int k) : saved(g_sx_pattern.current) { g_sx_pattern.current = k; }
    ~copy_scope() { g_sx_pattern.current = saved; }
    copy_scope(const copy_scope&) = delete;
    copy_scope& operator=(const copy_scope&) = delete;
};

// The analyser side that belongs to cur(): probe state, bus and module address. Both follow the
// same index, so settings of one copy are not sent over the link of the other.
sx_copy& dc() { return g_sx_pattern.current == pc_device ? sx_device_copy() : sx_probe_method_copy(); }
bool probe_absent() { return dc().set.state == sxs_no_probe; }

// --- requests ---------------------------------------------------------------------

void send_control(uint8_t operation) {
    // Without a probe nothing is sent and the redraw flag stays as it was. Callers have already
    // changed the settings by then, so the state kept here moves on without hardware.
    if (probe_absent()) return;
    sx_request r(sxr_pattern_control, 0, operation);
    // Every operation carries the full four-byte settings image, not just pop_settings. Settings
    // must therefore be stored before the request is made.
    pattern_settings_image(cur().settings, r.bytes.data() + sxq_p0);
    sx_send(dc().bus, dc().id.module_address, r, 20);
    cur().settings.redraw = true;
}

// The status byte of the generator; -1 when it did not answer.
int read_status() {
    // The result is an unsigned byte or -1, so callers can test for a negative value to tell a
    // missing answer from any real status.
    if (probe_absent()) return -1;
    sx_request r(sxr_pattern_status);
    r.reserve_reply(16);
    sx_send(dc().bus, dc().id.module_address, r, 16);
    if (r.result() != sx_status_done) return -1;
    return r.data()[0];
}

// --- the compiler's environment -------------------------------------------------------

int channel_of(void*, std::string_view name) {
    const sx_list_item* it = sx_item_by_letter('p', std::string(name));
    return it ? it->channel : -1;
}

// --- commands ----------------------------------------------------------------------

bool done_parsing() { return args_end() == exec_preview; }

constexpr command_record tmode_keywords[] = {
    cmd_header(),
    cmd_value({"R", "RISING"}, ptm_rising, "sx:p.tm"),
    cmd_value({"F", "FALLING"}, ptm_falling, "sx:p.tm"),
    cmd_value({"H", "HIGH"}, ptm_high, "sx:p.tm"),
    cmd_value({"L", "LOW"}, ptm_low, "sx:p.tm"),
    cmd_end(),
};
constexpr command_record tselect_keywords[] = {
    cmd_header(),
    cmd_value("OFF", pts_off, "sx:p.ts"),
    cmd_value("X26", pts_x26, "sx:p.ts"),
    cmd_value("X27", pts_x27, "sx:p.ts"),
    cmd_value("X28", pts_x28, "sx:p.ts"),
    cmd_value("X29", pts_x29, "sx:p.ts"),
    cmd_value("TRIGGER", pts_trigger, "sx:p.ts"),
    cmd_value({"BA", "BUSA"}, pts_busa, "sx:p.ts"),
    cmd_end(),
};
constexpr command_record cmode_keywords[] = {
    cmd_header(),
    cmd_value({"I", "INTERN"}, pcm_intern, "sx:p.cm"),
    cmd_value({"R", "RISING"}, pcm_rising, "sx:p.cm"),
    cmd_value({"F", "FALLING"}, pcm_falling, "sx:p.cm"),
    cmd_value({"SY", "SYNCH"}, pcm_synch, "sx:p.cm"),
    cmd_value({"S", "SINGLE"}, pcm_single, "sx:p.cm"),
    cmd_end(),
};
constexpr command_record cenable_keywords[] = {
    cmd_header(),
    cmd_value({"AL", "ALWAYS"}, pce_always, "sx:p.ce"),
    cmd_value({"H", "HIGH"}, pce_high, "sx:p.ce"),
    cmd_value({"L", "LOW"}, pce_low, "sx:p.ce"),
    cmd_end(),
};

// The four keyword settings: parameter = which one.
struct keyword_setting {
    const char* title;
    const command_record* table;
    // Pointer to member, so that one handler can read and write any of the four fields in
    // whichever copy is current.
    uint8_t sx_pattern_settings::*field;
};
// The order is fixed by the .param() numbers of the TMODE, TSELECT, CMODE and CENABLE rows in both
// command tables: 0 to 3 index this array directly. CMODE has .param(2), for example, and so
// reaches clock_mode.
constexpr keyword_setting keyword_settings[] = {
    {"trigger mode: ", tmode_keywords, &sx_pattern_settings::trigger_mode},
    {"trigger select: ", tselect_keywords, &sx_pattern_settings::trigger_select},
    {"clock mode: ", cmode_keywords, &sx_pattern_settings::clock_mode},
    {"clock enable: ", cenable_keywords, &sx_pattern_settings::clock_enable},
};

// Follows any change of a generator setting. A running pattern is stopped first, then the new
// settings go out; if the state is already off, pattern_off() sends nothing and one request is
// enough. The user has to arm again afterwards.
void setting_changed() {
    pattern_off();
    send_control(pop_settings);
}

void keyword_cmd(const cmd_call& call) {
    const keyword_setting& k = keyword_settings[call.rec.value];
    // No keyword is not an error: the command then shows the present setting by finding its value
    // in the same keyword table.
    if (!args_try_keyword(k.table)) {
        if (done_parsing()) return;
        msg_show_keyword_for_value(k.title, k.table, cur().settings.*k.field);
        return;
    }
    // The value is copied before done_parsing() runs, so it does not depend on the last match
    // staying in place while the argument end is handled.
    const uint32_t v = cmd_last_match()->value;
    if (done_parsing()) return;
    cur().settings.*k.field = uint8_t(v);
    setting_changed();
}

void tlatch_cmd(const cmd_call&) {
    // Starts from the present value, which goes back unchanged if the argument parser leaves v
    // alone. The setting itself is written only once the command really executes.
    uint8_t v = cur().settings.trigger_latch;
    args_on_off_end(&v);
    if (!cmd_executing()) return;
    cur().settings.trigger_latch = v;
    setting_changed();
}

void off_cmd(const cmd_call&) {
    if (done_parsing()) return;
    pattern_off();
}
void arm_cmd(const cmd_call&) {
    if (done_parsing()) return;
    pattern_arm();
}
void init_cmd(const cmd_call&) {
    if (done_parsing()) return;
    pattern_init();
}
void test_cmd(const cmd_call&) {
    if (done_parsing()) return;
    // Initialising leaves init_pending set, so the arm that follows sends pop_start_after_init
    // ahead of pop_arm. With no program loaded, the arm raises its message after the
    // initialisation has been sent.
    pattern_init();
    pattern_arm();
}
void step_cmd(const cmd_call&) {
    if (done_parsing()) return;
    // A step needs an armed generator, so one that is off is armed first, with the same no-data
    // check as the ARM command. In the other states the step request goes out alone.
    if (cur().settings.state == pgs_off) pattern_arm();
    send_control(pop_step);
}
void reset_cmd(const cmd_call&) {
    if (done_parsing()) return;
    pattern_reset();
}

// --- program and reprogram ------------------------------------------------------------

void compile_callback(const char*);

// The editor compiles into the copy it was opened for.
template <int K>
void compile_callback_of(const char* name) {
    // The editor calls back through a plain function pointer and gives no copy index, so the index
    // is built into the function as a template argument. The scope must cover the whole compile,
    // because everything beneath it uses cur() and dc().
    copy_scope scope(K);
    compile_callback(name);
}
// Test and Save+Test: the compiled program started at once (INIT, ARM)
// in the copy the editor was opened for.
template <int K>
void test_of(window_record*) {
    copy_scope scope(K);
    pattern_init();
    pattern_arm();
}
// The editor's completion: the keywords that may follow on the caret's line.
void guide(const std::string& text, std::vector<std::string>& labels) {
    // Only the text after the last line feed counts. For "A", a line feed and "B", the compiler is
    // asked about "B"; without a line feed the whole text is the line.
    const size_t lf = text.rfind('\n');
    labels = pattern_next_keywords(pattern_variant::narrow, lf == std::string::npos ? text : text.substr(lf + 1));
}

// The editor's line check: the line's commands parsed alone (no step
// stored), under the command recovery point so that a fault shows as the
// line's error and the editor goes on.
void check_guarded(const command_record*) {
    // The guarded call passes only a command record, so the line arrives through check_text.
    // check_line_of() must have set it and selected the copy beforehand.
    const std::string& line = g_sx_pattern.check_text;
    pattern_env env;
    env.evaluate = pattern_evaluate_expression;
    env.channel = channel_of;
    sx_item_tables_refresh(dc());
    // Steps go into a throwaway program, so checking a line while editing does not disturb the
    // compiled program or its step count. Only the clock period is taken from the current
    // settings.
    pattern_program scratch;
    try {
        pattern_compile_text(pattern_variant::narrow, line, cur().settings.clock_period, env, scratch, false);
    } catch (const pattern_error& e) {
        pattern_raise_at(line, e);
    }
}
template <int K>
void check_line_of(const std::string& line) {
    copy_scope scope(K);
    g_sx_pattern.check_text = line;
    // The error of an earlier line goes.
    msg_clear(msg_class_line | msg_class_error);
    cmd_guarded_call(check_guarded, nullptr);
}

constexpr const char* pattern_softkeys[] = {"Compile", "Save+Comp", "Save+Test", "Test", nullptr};
// Indexed by the current copy, so the entries must stay in the order pc_device, pc_probe. They
// differ only in the template argument of the compile, test and line-check callbacks.
const editor_params pattern_editors[2] = {
    {"PAT", file_kind_plain, compile_callback_of<pc_device>, "sx:p.p", nullptr, guide, nullptr, pattern_softkeys,
     nullptr, test_of<pc_device>, check_line_of<pc_device>},
    {"PAT", file_kind_plain, compile_callback_of<pc_probe>, "sx:p.p", nullptr, guide, nullptr, pattern_softkeys,
     nullptr, test_of<pc_probe>, check_line_of<pc_probe>},
};
const editor_params& pattern_editor() { return pattern_editors[g_sx_pattern.current]; }

void compile_callback(const char* name) {
    // The editor may pass no name; the null pointer has to become an empty text before it is
    // turned into a std::string.
    pattern_compile_source(prog_source_text(), name ? name : "");
}

// Source callback for prog_compile(): fetches the text from the current copy's editor. The file
// name that comes with it is not used here.
bool editor_source(std::string& text) {
    std::string name;
    return edit_language_text(pattern_editor(), text, name);
}

// An omitted file argument of PROGRAM: the program compiled last, else "ksx.pat".
void put_default_file() {
    // Writes the default into the command line itself, at the scan position, so the editor reads
    // it like a typed argument. It must run before edit_open_window().
    interp_state& ip = interp();
    if (skip_blanks() != 0 || ip.execute_mode == exec_preview) return;
    const std::string name =
        "\"" + (cur().settings.program_file.empty() ? std::string("ksx.pat") : cur().settings.program_file) + "\"";
    // Copies the closing zero as well, hence the strict comparison. "ksx.pat" with its quotes is 9
    // characters and 10 bytes are copied, so scan + 9 must be below the buffer size. A name that
    // does not fit is not inserted.
    if (size_t(ip.scan) + name.size() < sizeof ip.buffer) std::memcpy(ip.buffer + ip.scan, name.c_str(), name.size() + 1);
}

void program_cmd(const cmd_call&) {
    put_default_file();
    edit_open_window(pattern_editor());
}

void reprogram_cmd(const cmd_call&) {
    const int result =
        prog_compile(prog_kind_default_file, "ksx.pat", pattern_editor(), compile_callback, editor_source, 0);
    // Of the possible results only a compile error is turned into an abort, which stops the
    // command sequence that ran REPROGRAM.
    if (result == prog_compile_error) raise_abort();
}

// --- views over the step buffer -----------------------------------------------------------

struct pattern_source_scope {
    // Switches the shared list, timing and search views to the step buffer while one of their
    // commands runs. The destructor clears the flag and does not restore an earlier value, so
    // these scopes must not be nested.
    pattern_source_scope() { sx_view_pattern_source() = true; }
    ~pattern_source_scope() { sx_view_pattern_source() = false; }
};

// Runs the views' command of that name over the step buffer.
void view_cmd(const command_record* rows, const cmd_call& call) {
    pattern_source_scope scope;
    // Rows are matched by full name, or by abbreviation where there is no full name. A row here
    // must carry the same name as its counterpart in the views' table; without a match the command
    // does nothing.
    auto name = [](const command_record& r) { return r.full_name ? r.full_name : r.abbrev ? r.abbrev : ""; };
    for (const command_record* r = rows; !r->at_end(); ++r)
        if (r->handler && std::strcmp(name(*r), name(call.rec)) == 0) {
            // The handler gets its own row, not the PATTERN row, so any value stored in the views'
            // table reaches it.
            r->handler(cmd_call{*r, call.interp, call.device});
            return;
        }
}
void list_cmd(const cmd_call& call) { view_cmd(sx_list_rows(), call); }
void timing_cmd(const cmd_call& call) { view_cmd(sx_timing_view_rows, call); }
void search_cmd(const cmd_call& call) { view_cmd(sx_search_rows(), call); }

// --- state window ------------------------------------------------------------------------

constexpr int32_t pattern_window_key = 0x50415457;  // "PATW"

enum : int32_t {
    pk_label = 0,
    pk_check = 1,
    pk_radio = 2,
    pk_frame = 4,
    pk_button = 9,
    pk_text = 11,
    pk_bar = 18,
};


// Capacity does not count the closing zero, so the buffer must hold capacity + 1 bytes. The result
// is the full length of s, also when the copy was cut short.
int copy_text(char* text, int capacity, const std::string& s) {
    return std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
}

// The span of the program: from the first step to the last.
int64_t program_span() {
    const sx_pattern_settings& s = cur().settings;
    // end_time is the time of the last step. With a clock period of 100 and a last step at 500 the
    // span is 400, which clocks_field() shows as 4 clocks. An empty program has last_step -1 and
    // gives 0.
    return s.last_step >= 0 ? s.end_time - s.clock_period : 0;
}

int records_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    return copy_text(text, capacity, std::to_string(cur().settings.last_step + 1) + ".");
}

int clocks_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const sx_pattern_settings& s = cur().settings;
    // The test keeps a clock period of zero from causing a division by zero.
    const int64_t clocks = s.clock_period > 0 ? program_span() / s.clock_period : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%10lld.", static_cast<long long>(clocks));
    return copy_text(text, capacity, buf);
}

int time_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    char buf[32];
    const int n = format_time10(buf, program_span());
    return copy_text(text, capacity, std::string(buf, size_t(n)));
}

// The bar of the buffer's used part: 0 to 200, at least 1, below 200
// while the buffer is not full.
int used_bar(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    const sx_pattern_settings& s = cur().settings;
    int used = (s.last_step + 1) * 200 / pattern_steps_max;
    if (used < 1) used = 1;
    if (used > 199 && s.last_step + 1 < pattern_steps_max) used = 199;
    // The bar takes two binary bytes, a zero and the level, not text. The level goes through
    // uint8_t because 200 does not fit a signed char, and the length is returned as 2 since the
    // leading zero would end a string.
    if (capacity >= 2) text[0] = 0, text[1] = char(uint8_t(used));
    return 2;
}

int activity_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text) return 0;
    return copy_text(text, capacity, cur().settings.activity);
}

// The program file: clicking it compiles it again.
int file_button(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_activate) return 0;
    if (cur().settings.program_file.empty()) return 0;
    // Leaves a command line in text and returns 1 to say so. The name is quoted so that blanks in
    // it stay part of one argument. With no program file there is nothing to compile, and 0 is
    // returned.
    std::snprintf(text, size_t(capacity) + 1, "PATTERN.RP \"%s\"", cur().settings.program_file.c_str());
    return 1;
}

// A field's callback on a given copy.
template <panel_callback F, int K>
int on_copy(const panel_element* e, char* text, int capacity, int mode) {
    // The panel calls fields long after the command that built the window has ended, when another
    // copy may be current. Each field therefore selects its own copy first.
    copy_scope scope(K);
    return F(e, text, capacity, mode);
}
// Chooses the instance while the window is being built, so build_window() must run with the right
// copy selected; the choice then stays with the element.
template <panel_callback F>
panel_callback for_current() {
    return g_sx_pattern.current == pc_device ? on_copy<F, pc_device> : on_copy<F, pc_probe>;
}

panel_element element(int right, int bottom, int left, int top, int32_t kind, panel_callback cb, int32_t value,
                      const char* label, const char* command = nullptr, uint8_t* variable = nullptr) {
    panel_element e = panel_element_make(1, right, bottom, left, top, kind, cb, value, label, variable);
    e.command = command;
    return e;
}

// Fills the element list for the current copy. Radio buttons, the latch box and the file button
// hold addresses of settings fields and of file_label, so the module must stay where it is while
// the window is open. The list is cleared first, so it can be built again.
void build_window(pattern_window_state& s) {
    sx_pattern_settings& p = cur().settings;
    std::vector<panel_element>& v = s.elements;
    v.clear();
    v.push_back(element(12, 6, 0, 0, pk_frame, nullptr, 0, "state"));
    static constexpr struct {
        const char* label;
        const char* command;
    } states[] = {{"OFF", "PATTERN.OFF"}, {"Arm", "PATTERN.A"}, {"wait", nullptr}, {"triggered", nullptr},
                  {"stopped", nullptr}};
    // The row number doubles as the radio value for p.state, so the rows have to follow the order
    // of the state codes. The last three have no command: the generator reports those states
    // itself and pattern_poll_state() sets them.
    for (int i = 0; i < 5; ++i)
        v.push_back(element(11, -1, 1, 1 + i, pk_radio, nullptr, i, states[i].label, states[i].command, &p.state));
    v.push_back(element(24, 6, 13, 0, pk_frame, nullptr, 0, "commands"));
    static constexpr struct {
        const char* label;
        const char* command;
    } buttons[] = {{"RESet", "PATTERN.RES"}, {"Init", "PATTERN.I"}, {"TEST", "PATTERN.TEST"},
                   {"Step", "PATTERN.S"}, {"Timing", "PATTERN.T"}};
    // The debugger's copy has no views over the step buffer.
    const int button_count = g_sx_pattern.current == pc_device ? 5 : 4;
    for (int i = 0; i < button_count; ++i)
        v.push_back(element(23, -1, 14, 1 + i, pk_button, nullptr, 0, buttons[i].label, buttons[i].command));
    v.push_back(element(36, 8, 25, 0, pk_frame, nullptr, 0, "TSelect"));
    static constexpr struct {
        const char* label;
        const char* command;
        uint8_t value;
    } tselects[] = {{"OFF", "PATTERN.TS OFF", pts_off},       {"X26", "PATTERN.TS X26", pts_x26},
                    {"X27", "PATTERN.TS X27", pts_x27},       {"X28", "PATTERN.TS X28", pts_x28},
                    {"X29", "PATTERN.TS X29", pts_x29},       {"TRIGGER", "PATTERN.TS TRIGGER", pts_trigger},
                    {"BusA", "PATTERN.TS BA", pts_busa}};
    for (int i = 0; i < 7; ++i)
        v.push_back(element(35, -1, 26, 1 + i, pk_radio, nullptr, tselects[i].value, tselects[i].label,
                            tselects[i].command, &p.trigger_select));
    v.push_back(element(48, 6, 37, 0, pk_frame, nullptr, 0, "TMode"));
    static constexpr struct {
        const char* label;
        const char* command;
        uint8_t value;
    } tmodes[] = {{"High", "PATTERN.TM H", ptm_high}, {"Low", "PATTERN.TM L", ptm_low},
                  {"Rising", "PATTERN.TM R", ptm_rising}, {"Falling", "PATTERN.TM F", ptm_falling}};
    for (int i = 0; i < 4; ++i)
        v.push_back(element(47, -1, 38, 1 + i, pk_radio, nullptr, tmodes[i].value, tmodes[i].label, tmodes[i].command,
                            &p.trigger_mode));
    v.push_back(element(47, -1, 38, 5, pk_check, nullptr, 1, "TLatch", "PATTERN.TL", &p.trigger_latch));
    v.push_back(element(63, 6, 49, 0, pk_frame, nullptr, 0, "CMode"));
    static constexpr struct {
        const char* label;
        const char* command;
        uint8_t value;
    } cmodes[] = {{"Intern", "PATTERN.CM I", pcm_intern}, {"Single", "PATTERN.CM S", pcm_single},
                  {"Rising", "PATTERN.CM R", pcm_rising}, {"Falling", "PATTERN.CM F", pcm_falling},
                  {"SYnch", "PATTERN.CM SY", pcm_synch}};
    for (int i = 0; i < 5; ++i)
        v.push_back(element(62, -1, 50, 1 + i, pk_radio, nullptr, cmodes[i].value, cmodes[i].label, cmodes[i].command,
                            &p.clock_mode));
    v.push_back(element(12, 13, 0, 9, pk_frame, nullptr, 0, "CEnable"));
    static constexpr struct {
        const char* label;
        const char* command;
        uint8_t value;
    } cenables[] = {{"High", "PATTERN.CE H", pce_high}, {"Low", "PATTERN.CE L", pce_low},
                    {"ALways", "PATTERN.CE AL", pce_always}};
    for (int i = 0; i < 3; ++i)
        v.push_back(element(11, -1, 1, 10 + i, pk_radio, nullptr, cenables[i].value, cenables[i].label,
                            cenables[i].command, &p.clock_enable));
    v.push_back(element(24, 13, 13, 9, pk_frame, nullptr, 0, "clock"));
    v.push_back(element(24, -1, 14, 10, pk_text, for_current<activity_field>(), 10, nullptr));
    v.push_back(element(48, 13, 25, 9, pk_frame, nullptr, 0, "used"));
    v.push_back(element(36, -1, 26, 10, pk_bar, for_current<used_bar>(), 0, nullptr));
    v.push_back(element(35, -1, 26, 11, pk_label, nullptr, 0, "records"));
    v.push_back(element(47, -1, 35, 11, pk_text, for_current<records_field>(), 12, nullptr));
    v.push_back(element(35, -1, 26, 12, pk_label, nullptr, 0, "clocks"));
    v.push_back(element(47, -1, 35, 12, pk_text, for_current<clocks_field>(), 12, nullptr));
    v.push_back(element(63, 13, 49, 9, pk_frame, nullptr, 0, "program"));
    v.push_back(element(62, -1, 50, 10, pk_button, for_current<file_button>(), 0, s.file_label));
    v.push_back(element(56, -1, 50, 11, pk_button, nullptr, 0, "edit", "PATTERN.P"));
    v.push_back(element(62, -1, 50, 12, pk_button, nullptr, 0, "browse...", "PATTERN.P *"));
    v.push_back(element(47, -1, 26, 13, pk_label, nullptr, 0, "time"));
    v.push_back(element(47, -1, 35, 13, pk_text, for_current<time_field>(), 12, nullptr));
    // The window receives a bare pointer without a count, and this empty element marks the end of
    // the list.
    v.push_back(panel_element{});
}

// Rewrites the buffer in place, because the file button keeps a pointer to it. Names longer than
// 79 characters are cut.
void update_file_label() {
    const std::string& f = cur().settings.program_file;
    std::snprintf(cur().window.file_label, sizeof cur().window.file_label, "%s", f.empty() ? "pattern program file" : f.c_str());
}

int window_draw(window_record* w) {
    // Polling comes first since it can change the state and raise the redraw flag tested below;
    // the same draw then shows the new state.
    pattern_poll_state();
    update_file_label();
    if (cur().settings.redraw) {
        // The flag is cleared as it is handed to the window, so one change causes one full redraw.
        cur().settings.redraw = false;
        w->update_flags |= wu_redraw;
    }
    return panel_on_draw(w);
}

template <int K>
int window_draw_on(window_record* w) {
    copy_scope scope(K);
    return window_draw(w);
}

void state_cmd(const cmd_call&) {
    if (done_parsing()) return;
    // The copy index is added to the key, so the device's and the debugger's windows have
    // different keys and can be open together.
    const int32_t key = pattern_window_key + g_sx_pattern.current;
    for (window_record* v : windows().list)
        if (v->key == key) {
            // An old window still points into the element list that build_window() is about to
            // clear, so it has to be closed first. The loop ends right after, as the close may
            // alter the list being walked.
            win_close(v);
            break;
        }
    build_window(cur().window);
    update_file_label();
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, 0, key);
    if (!w) return;
    // Raw pointer into the vector: elements must not be added or removed while this window is
    // open, since the vector could move its storage.
    w->view.panel_list = cur().window.elements.data();
    w->view.panel_mode = 1;
    w->on_draw = g_sx_pattern.current == pc_device ? window_draw_on<pc_device> : window_draw_on<pc_probe>;
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

// Apart from the view commands, these rows are repeated in probe_pattern_table, so a command meant
// for both copies has to be added to both tables.
constexpr command_record pattern_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd, "sx:p."),
    cmd_command({"L", "LIST"}, list_cmd, "sx:p.l"),
    cmd_command({"T", "TIMING"}, timing_cmd, "sx:p.t"),
    cmd_command("REF", search_cmd, "sx:p.ref"),
    cmd_command("GOTO", search_cmd, "sx:p.goto"),
    cmd_command({"F", "FIND"}, search_cmd, "sx:p.f"),
    cmd_command({"FA", "FINDALL"}, search_cmd, "sx:p.fa"),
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

void pattern_root(const cmd_call&) {
    cmd_record_dispatch(pattern_table);
}

constexpr command_record pattern_rows[] = {
    cmd_command({"P", "PATTERN"}, pattern_root, "sx:p").with_table(pattern_table),
    cmd_end(),
};

// The debugger's views over its step buffer (the handler the debugger
// installs; none before).
void no_views(int, const cmd_call&) { raise_not_implemented(); }
// Returns a reference so that the setter can replace the handler. The local static starts as
// no_views, so a view command given before the debugger installs its handler raises "not
// implemented" and does not call a null pointer.
pattern_view_handler& pattern_views() {
    static pattern_view_handler run = no_views;
    return run;
}
template <int V>
void probe_view_cmd(const cmd_call& call) {
    pattern_views()(V, call);
}

// The debugger's copy: the same commands, its views the debugger's trace
// views over the step buffer.
constexpr command_record probe_pattern_table[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd, "sx:p."),
    cmd_command({"L", "LIST"}, probe_view_cmd<pv_list>, "sx:p.l"),
    cmd_command({"T", "TIMING"}, probe_view_cmd<pv_timing>, "sx:p.t"),
    cmd_command("REF", probe_view_cmd<pv_ref>, "sx:p.ref"),
    cmd_command("GOTO", probe_view_cmd<pv_goto>, "sx:p.goto"),
    cmd_command({"F", "FIND"}, probe_view_cmd<pv_find>, "sx:p.f"),
    cmd_command({"FA", "FINDALL"}, probe_view_cmd<pv_findall>, "sx:p.fa"),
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

void probe_pattern_root(const cmd_call&) {
    // Stays open for the whole dispatch, which is what lets the device's handlers be reused in
    // this table unchanged.
    copy_scope scope(pc_probe);
    cmd_record_dispatch(probe_pattern_table);
}

// The whole word is the keyword; locked until the probe reports its
// pattern logic.
constexpr command_record probe_pattern_rows[] = {
    cmd_command({"PATTERN", "PATTERN"}, probe_pattern_root, "sx:p")
        .with_table(probe_pattern_table)
        .no_softkey()
        .starts_locked(),
    cmd_end(),
};

}  // namespace

sx_pattern_settings& sx_pattern() { return cur().settings; }
sx_pattern_settings& sx_pattern_probe() { return g_sx_pattern.copies[pc_probe].settings; }
// Replaces both copies at once, including the element lists that state windows point into, and
// makes the device's copy current again.
void sx_pattern_system_reset() { g_sx_pattern = sx_pattern_copies{}; }

// Packs the settings for a control request. Byte 1 holds the trigger mode in bits 0 and 1 and the
// latch in bit 2, so mode 3 with the latch on gives 7. Byte 2 holds the clock mode in bits 0 and 1
// and the clock enable in bits 2 and 3: mode 2 with enable 1 gives 6. Single clock mode has a
// fixed code, and the clock enable is then not sent.
void pattern_settings_image(const sx_pattern_settings& s, uint8_t out[4]) {
    out[0] = uint8_t(s.trigger_select & 7);
    out[1] = uint8_t((s.trigger_mode & 3) | (s.trigger_latch ? 0x04 : 0));
    if (s.clock_mode == pcm_single) out[2] = 4;
    else out[2] = uint8_t((s.clock_mode & 3) | ((s.clock_enable & 3) << 2));
    out[3] = 0;
}

void pattern_off() {
    // Sends nothing if the state is already off, so callers can use this freely before any change.
    if (cur().settings.state == pgs_off) return;
    cur().settings.state = pgs_off;
    send_control(pop_off);
}

void pattern_arm() {
    sx_pattern_settings& p = cur().settings;
    // Only the armed state is skipped. From wait, triggered or stopped the generator is armed
    // anew.
    if (p.state == pgs_armed) return;
    if (p.last_step < 0) raise_message("#pat_nodata");
    // The first arm after an initialisation needs an extra start request ahead of pop_arm.
    // Clearing the flag makes sure later arms do not repeat it.
    if (p.init_pending) {
        p.init_pending = false;
        send_control(pop_start_after_init);
    }
    p.state = pgs_armed;
    send_control(pop_arm);
}

void pattern_init() {
    // The generator has to be off before it is initialised. init_pending is set last and stays
    // until the next pattern_arm().
    pattern_off();
    cur().settings.activity = std::string(10, ' ');
    send_control(pop_init);
    cur().settings.init_pending = true;
}

void pattern_reset() {
    sx_pattern_settings& p = cur().settings;
    p.program_file.clear();
    p.clock_period = pattern_clock_period_sx;
    p.trigger_mode = p.trigger_select = p.trigger_latch = p.clock_mode = p.clock_enable = 0;
    p.state = pgs_off;
    p.reference = -1;
    // Sent directly, not through pattern_off(), so the generator is stopped even when the state
    // kept here already said off. The settings were cleared above, so this request also carries
    // the cleared values.
    send_control(pop_off);
    p.program.steps.clear();
    // With zero steps this sends no program; it sets last_step to -1, clears the times and raises
    // the generation. The steps are emptied beforehand so that the two agree.
    pattern_download(0);
    pattern_init();
}

// Brings the state up to date from the status byte and advances the activity text. An off
// generator is not asked at all. The result tells whether a program is loaded: -1 without steps,
// otherwise 0.
int pattern_poll_state() {
    sx_pattern_settings& p = cur().settings;
    if (p.state == pgs_off) {
        p.activity = std::string(10, ' ');
    } else {
        const int status = read_status();
        if (status >= 0) {
            uint8_t next = pgs_armed;
            // Several bits may be set together, so the order decides. Without the running bit the
            // state is off whatever else is set; then stopped wins over triggered, and triggered
            // over wait. Running alone means armed.
            if (!(status & pss_running)) next = pgs_off;
            else if (status & pss_stopped) next = pgs_stopped;
            else if (status & pss_triggered) next = pgs_triggered;
            else if (status & pss_wait) next = pgs_wait;
            if (next != p.state) {
                p.state = next;
                p.redraw = true;
            }
            const uint32_t now = ticks_ms();
            // At most one character is added every 500 ms, however often the window draws. The
            // unsigned difference stays right when the millisecond counter wraps round.
            if (now - p.activity_ms >= 500) {
                p.activity_ms = now;
                // Drops the oldest character and appends one, so the text keeps its length of ten.
                // It must not be empty here, because substr(1) would throw.
                p.activity = p.activity.substr(1) + ((status & pss_clock_seen) ? pattern_clock_glyph : ' ');
            }
        }
    }
    return p.last_step < 0 ? -1 : 0;
}

bool pattern_read_step(int32_t index, sx_record& out) {
    const sx_pattern_settings& p = cur().settings;
    // Both limits are needed: a compile rewrites the steps before pattern_download() updates
    // last_step, so the two can differ for a time. On false, out is left untouched.
    if (index < 0 || index > p.last_step || size_t(index) >= p.program.steps.size()) return false;
    const pattern_step& s = p.program.steps[size_t(index)];
    out = sx_record{};
    // Lowest byte first: a value of 0x12345678 is stored as 78 56 34 12. The count goes into bytes
    // 8 to 11 in the same order.
    for (int i = 0; i < 4; ++i) out.bytes[size_t(i)] = uint8_t(s.value >> (8 * i));
    for (int i = 0; i < 4; ++i) out.bytes[size_t(8 + i)] = uint8_t(s.count >> (8 * i));
    out.flags() = s.flags;
    out.format() = 10;
    out.kind() = 1;
    out.set_time(s.time);
    return true;
}

// Makes the first n compiled steps the current program and sends them. The program must hold at
// least n steps. The count, times and generation are updated before the probe is checked, so the
// steps can be viewed without hardware.
void pattern_download(int n) {
    sx_pattern_settings& p = cur().settings;
    p.last_step = n - 1;
    ++p.generation;
    if (n > 0) {
        p.end_time = p.program.steps[size_t(n - 1)].time;
        // A reference outside the new program falls back to step 0 for the time only: with 3 steps
        // and reference 5, ref_time comes from step 0 while p.reference stays 5.
        const int32_t ref = p.reference >= 0 && p.reference < n ? p.reference : 0;
        p.ref_time = p.program.steps[size_t(ref)].time;
    } else {
        p.end_time = p.ref_time = 0;
    }
    if (probe_absent()) return;
    p.redraw = true;
    if (n == 0) return;
    // Two data bytes for each step, low byte first, so 3 steps make 6 bytes of data. The step
    // count travels in the parameter field ahead of them.
    sx_request r(sxr_pattern_program, size_t(2 * n));
    r.put32(sxq_p0, 0);
    r.put32(sxq_p2, uint32_t(n));
    for (int i = 0; i < n; ++i) {
        const uint16_t w = pattern_narrow_word(p.program.steps[size_t(i)]);
        r.data()[2 * i] = uint8_t(w);
        r.data()[2 * i + 1] = uint8_t(w >> 8);
    }
    sx_send(dc().bus, dc().id.module_address, r, uint32_t(sxq_data + 2 * n));
}

void pattern_compile_source(const std::string& text, const std::string& name) {
    sx_pattern_settings& p = cur().settings;
    pattern_off();
    // Cleared before compiling and set again only after the download, so a failed compile does not
    // leave the old file name beside a program it no longer describes.
    p.program_file.clear();
    pattern_env env;
    env.evaluate = pattern_evaluate_expression;
    env.channel = channel_of;
    // Unlike the editor's line check, a full compile can take long, so the environment also gets a
    // poll function.
    env.poll = pattern_poll_link;
    ui_set_busy();
    sx_item_tables_refresh(dc());
    try {
        pattern_compile_text(pattern_variant::narrow, text, p.clock_period, env, p.program, true);
    } catch (const pattern_error& e) {
        pattern_raise_at(text, e);
    }
    pattern_download(int(p.program.steps.size()));
    p.program_file = name.size() < 512 ? name : name.substr(0, 511);
    // Leaves the generator initialised but off; arming is a separate step, as in test_of().
    pattern_init();
}

std::string pattern_activity_text() { return cur().settings.activity; }

void pattern_set_reference(int32_t index) {
    sx_pattern_settings& p = cur().settings;
    p.reference = index;
    sx_record r;
    // An index without a step is stored all the same, but ref_time keeps its old value. The next
    // pattern_download() checks the index against the new program.
    if (pattern_read_step(index, r)) p.ref_time = r.time();
    ++p.generation;
    p.redraw = true;
}

const command_record* sx_pattern_rows() { return pattern_rows; }
const command_record* sx_pattern_probe_rows() { return probe_pattern_rows; }

// A null handler puts no_views back, so the stored pointer can be called without a check.
void sx_pattern_probe_set_views(pattern_view_handler run) { pattern_views() = run ? run : no_views; }

bool pattern_probe_read_step(int32_t index, sx_record& out) {
    copy_scope scope(pc_probe);
    return pattern_read_step(index, out);
}

// Must be called again when the probe's identification changes, because the lock is set from the
// program_logic_present flag read at this moment.
void sx_pattern_probe_locks() {
    const sx_copy& c = sx_probe_method_copy();
    cmd_table_set_locked(probe_pattern_rows, "PATTERN", c.id.program_logic_present ? 0 : 1);
}

void sx_pattern_probe_reset() {
    {
        copy_scope scope(pc_probe);
        pattern_reset();
    }
    sx_pattern_probe_locks();
}

std::vector<std::string> sx_pattern_probe_store_lines() {
    copy_scope scope(pc_probe);
    return sx_pattern_store_lines();
}

std::vector<std::string> sx_pattern_store_lines() {
    // No lines at all without the pattern logic, so a stored script does not mention a group that
    // is absent.
    if (!dc().id.program_logic_present) return {};
    // The lines go through the store writer; here they are gathered for it.
    std::vector<std::string> out;
    const sx_pattern_settings& p = cur().settings;
    auto keyword = [](const command_record* table, uint32_t value) -> std::string {
        for (const command_record* r = table; !r->at_end(); ++r)
            if (r->abbrev && (r->value & 0xFF) == value) return r->full_name ? r->full_name : r->abbrev;
        return {};
    };
    out.push_back("IF PATTERN()");
    out.push_back("(");
    // RESET must come before the setting lines, because it clears every value they restore.
    out.push_back("PATTERN.RESET");
    out.push_back("PATTERN.CMODE " + keyword(cmode_keywords, p.clock_mode));
    out.push_back("PATTERN.CENABLE " + keyword(cenable_keywords, p.clock_enable));
    out.push_back("PATTERN.TSELECT " + keyword(tselect_keywords, p.trigger_select));
    out.push_back("PATTERN.TMODE " + keyword(tmode_keywords, p.trigger_mode));
    out.push_back(std::string("PATTERN.TLATCH ") + (p.trigger_latch ? "ON" : "OFF"));
    out.push_back(")");
    out.push_back("");
    return out;
}

}  // namespace ksx
