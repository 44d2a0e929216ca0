/*
 * Runs JTAG player files from the command line and keeps one global player state for the commands
 * and the functions after them. A command first clears the options of the previous run, then
 * parses its arguments, with option handlers writing into that shared state. It then loads the
 * whole file into memory and hands it to the player. Port values outlive a command, and the export
 * and exit code queries read the same player state, so they refer to whatever it last held.
 */
#include "flash/player_commands.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"

namespace ksx {

namespace {

// Room of the command's buffers: nine initial values of 99 characters, an
// action name of 99.
constexpr size_t player_init_max = 9;
// A text of exactly 99 characters is accepted; one of 100 raises the error.
constexpr size_t player_text_max = 99;
// Open flags of the two commands (text for the source form).
constexpr uint32_t loadjam_open_flags = 0x8128FFFFu;
constexpr uint32_t loadjbc_open_flags = 0x0128FFFFu;
// Bytes of 0xFF placed behind the image in memory. The size passed to the player leaves them out.
constexpr size_t image_tail = 16;

struct player_commands_state {
    player_state player;
    // The options of the command being parsed.
    std::vector<std::string> init_list;
    std::string action;
    // Tells an action given as an empty text from no action at all; only the latter reaches the
    // player as null.
    bool has_action = false;
    int64_t workspace = 0;
    bool reset_at_end = true;
};
player_commands_state g_player_commands;

std::string string_option() {
    if (args_value_checked(tm_string) != tm_string) raise_syntax_error_at_element();
    const expr_result& r = par_result();
    // Copied out of the parser's result with a bounded length, so the text does not depend on a
    // terminator within the limit.
    const std::string s(r.value.s, strnlen(r.value.s, size_t(expr_string_max)));
    if (s.size() > player_text_max) raise_spec_too_long_at_element();
    return s;
}

void option_define(const cmd_call&) {
    const std::string s = string_option();
    // Checked before the append, so the ninth value still fits and the tenth raises the error.
    if (g_player_commands.init_list.size() >= player_init_max) raise_spec_too_long_at_element();
    g_player_commands.init_list.push_back(s);
}

void option_action(const cmd_call&) {
    g_player_commands.action = string_option();
    g_player_commands.has_action = true;
}

void option_memory(const cmd_call&) {
    args_value_checked(tm_int);
    const int64_t v = args_value_number();
    if (v < 0) raise_value_too_small();
    g_player_commands.workspace = v;
}

void option_no_reset(const cmd_call&) { g_player_commands.reset_at_end = false; }

constexpr command_record player_option_table[] = {
    cmd_header(),
    cmd_command("D", option_define).no_softkey(),
    cmd_command("A", option_action).no_softkey(),
    cmd_command("M", option_memory).no_softkey(),
    cmd_command("R", option_no_reset).no_softkey(),
    cmd_end(),
};

void loadjam_command(const cmd_call& call) {
    const bool bytecode = call.rec.value & 1;
    player_commands_state& st = g_player_commands;
    // The option handlers append to or overwrite global state, so without this clearing a run
    // would inherit values from the previous command.
    st.init_list.clear();
    st.action.clear();
    st.has_action = false;
    st.workspace = 0;
    st.reset_at_end = true;
    std::string name;
    args_file_name(name, file_kind_plain | fname_optional);
    // The port values: each given one replaces the kept one.
    jtag_port_set ports = st.player.ports;
    // The output address also sets the input address, so it must be read first: 0x378 alone gives
    // both ports 0x378, and a following 0x379 then changes only the input.
    if (args_value("<outaddr>") != tm_empty) ports.output = ports.input = int32_t(args_value_number());
    if (args_value("<inaddr> ") != tm_empty) ports.input = int32_t(args_value_number());
    if (args_value("<tmsaddr>") != tm_empty) ports.tms = int32_t(args_value_number());
    if (args_value("<tckaddr>") != tm_empty) ports.tck = int32_t(args_value_number());
    if (ports.output == 0) raise_syntax_error_at_element();
    cmd_parse_options(player_option_table);
    if (args_end() == exec_preview) return;
    st.player.ports = ports;
    // Without a file name the command only stores the ports.
    if (name.empty()) return;
    // A single definition given by the user replaces both defaults.
    if (st.init_list.empty()) st.init_list = {"DO_PROGRAM=1", "DO_VERIFY=1"};
    ui_set_busy();
    file_handle* h = file_open(name.c_str(), bytecode ? loadjbc_open_flags : loadjam_open_flags);
    if (h == file_none) file_error_report(FILE_ABORT_ALL, name.c_str());
    std::vector<uint8_t> workspace;
    if (st.workspace > 0) {
        try {
            workspace.assign(size_t(st.workspace), 0);
        } catch (const std::bad_alloc&) {
            workspace.clear();  // the run goes without a workspace
        }
    }
    const uint32_t size = file_get_size(h);
    std::vector<uint8_t> image(size_t(size) + image_tail, 0xFF);
    const int got = file_read(h, image.data(), size);
    file_close(h);
    // The sign is tested first, because a negative count would turn into a large unsigned number
    // in the comparison.
    if (got < 0 || uint32_t(got) != size) {
        const file_error_record& e = file_last_error();
        raise_message(e.key && e.key[0] ? e.key : "#FILE_ERRPHYSICAL");
    }
    link_poll_throttled();
    player_run_params params;
    params.workspace = workspace.empty() ? nullptr : workspace.data();
    params.workspace_size = workspace.size();
    // Points into the global action text, which must stay unchanged during the run.
    params.action = st.has_action ? st.action.c_str() : nullptr;
    params.init_list = st.init_list;
    params.reset_at_end = st.reset_at_end;
    player_run(st.player, bytecode, image.data(), size, params);
}

}  // namespace

constexpr command_record player_command_rows[] = {
    cmd_command("LOADJAM", loadjam_command).param(0).no_softkey(),
    cmd_command("LOADJBC", loadjam_command).param(1).no_softkey(),
    cmd_end(),
};

player_state& player_global() { return g_player_commands.player; }

void player_commands_reset() {
    player_state_reset(g_player_commands.player);
    g_player_commands.init_list.clear();
    g_player_commands.action.clear();
}

void trace_preprocessor_program(const uint8_t* image, size_t size) {
    player_state& p = g_player_commands.player;
    p.ports.output = -1;
    // The caller's image is read-only and has no tail, so a copy is extended.
    std::vector<uint8_t> copy(image, image + size);
    copy.insert(copy.end(), image_tail, 0xFF);
    player_run_params params;
    params.action = "program";
    params.reset_at_end = true;
    player_run(p, true, copy.data(), size, params);
}

int32_t player_last_export_value(int32_t index) { return player_export_value(g_player_commands.player, index); }

void player_last_export_string(int32_t index, char* out, size_t size) {
    // With a size of zero there is no room for the terminator, and size - 1 below would wrap
    // around.
    if (!size) return;
    const std::string s = player_export_string(g_player_commands.player, index);
    // Longer texts are cut: ten characters into a buffer of 8 give seven characters and the
    // terminating zero.
    const size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

int32_t player_last_exit_code() { return g_player_commands.player.last_exit_code; }

}  // namespace ksx
