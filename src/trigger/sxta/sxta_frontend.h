// The timing analysers' front end (Sornix logic-analyser probe and
// Dravonel probe): the operations behind the probes' PROGRAM and REPROGRAM
// commands and their reset (the default program), the check of the entry
// tables the probe modules hand over, the hidden service commands (dead
// times, CTUSTATUS, the Dravonel's A/B multiplexer support package, the
// channel and word lookups) and the functions I.DSEL(),
// I.PROGRAMFILENAME(), I.FIND.DV_CHANNEL() and I.FIND.DV_WORD().
//
// The probe devices include `sxta_service_commands` at the end of their
// analyser command tables and call the operations with their tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"
#include "hostcmd/prog_loader.h"
#include "trigger/sxta/sxta_memory.h"
#include "trigger/sxta/sxta_module.h"

namespace ksx {

constexpr const char* sxta_default_program = "s.e\n\n\n";
constexpr size_t sxta_file_name_max = 511;

struct sxta_probe_state {
    std::string program_file;  // empty: none
    bool checked = false;      // the table below is a checked copy
    sxta_program program;      // the last compile
    sxta_global_data global;
    sxta_dumps dumps;
};

struct sxta_mux_base {
    bool used = false;
    int code = 0;
    bool high = false;
    uint32_t value = 0;
    int slot = 0;
};

constexpr size_t dv_mux_package_bytes = 14688;

struct sxta_frontend_state {
    sxta_probe_state sornix, dravonel;
    sornix_module_table sx;    // checked copies
    dravonel_module_table dv;
    uint32_t dv_address_class = 0;  // the word slot 25 points to
    int probe_kind = 0;             // 1 while a Dravonel operation runs
    bool warning_quiet = false;
    bool lookup_mode = false;       // passed to the channel lookups
    sxta_dead_times dead_times;
    sxta_dsel_state dsel;
    uint32_t diag_option = 0;
    // The help topic of the construct at the editor's caret (the last
    // guidance's).
    std::string guide_help;
    // The A/B multiplexer support package.
    int mux_a[36] = {};
    int mux_b[18] = {};
    sxta_mux_base base[18];
    int compare_slots[18] = {};
    bool ab_reset_mark = true;
    bool base_reset_mark = true;
    std::vector<uint8_t> mux_buffer;
    int warnings_shown = 0;
};
sxta_frontend_state& sxta_frontend();
void sxta_frontend_reset();

// The table checks: true when every slot is set; otherwise the command
// stops with the internal error of the first missing slot.
void sornix_check_table(const sornix_module_table* t);
void dravonel_check_table(const dravonel_module_table* t);

// PROGRAM, REPROGRAM and the reset of the timing analysers.
void timing_program_dialog(const sornix_module_table* t);
void timing_program_dialog_dv(const dravonel_module_table* t);
void timing_reprogram(const sornix_module_table* t);
void timing_reprogram_dv(const dravonel_module_table* t);
void timing_compile_current(const sornix_module_table* t);
void timing_compile_current_dv(const dravonel_module_table* t);
// The Dravonel's arm: once a program was compiled, the transient and
// simple-trigger selector images are built from the probe's current
// settings and the three images combined and sent.
void timing_arm_dv(const dravonel_module_table* t);

// Compiles a text for a probe whose table was checked (quiet: warnings
// not shown); on failure the default program is loaded and false returned.
bool timing_compile_text(sxta_probe probe, const std::string& text, const std::string& name, bool quiet);

// The editor's parameters of the two probes ("TIMING", ".tap").
extern const editor_params sxta_editor_sornix;
extern const editor_params sxta_editor_dravonel;

// The A/B multiplexer positions of a Dravonel channel code (-1: none) and
// the support-package buffer of the current tables.
int dv_mux_a_position(int code);
int dv_mux_b_position(int code);
void dv_mux_fill_buffer(sxta_frontend_state& s);

// The lookups behind FIND_DV_CHANNEL and I.FIND.DV_CHANNEL(): the channel
// code, or -1 unknown, -2 no text, -3 empty, -4 too long, -5 no table,
// -6 not all of the name read.
int64_t find_dv_channel(const char* name, bool given);
int find_dv_word(const char* name, bool given, int* error);

// The resource window's texts (levels, counters, flags, multiplexers).
std::vector<std::string> ctustatus_lines();

void sxta_dead_time_command(const cmd_call& call);
void ctustatus_command(const cmd_call& call);
void dv_mux_define_command(const cmd_call& call);
void dv_mux_program_command(const cmd_call& call);
void dv_mux_reset_command(const cmd_call& call);
void find_dv_channel_command(const cmd_call& call);
void find_dv_word_command(const cmd_call& call);

inline constexpr command_record sxta_service_commands[] = {
    cmd_command("SET_SXTA_DT_CR", sxta_dead_time_command).param(1).no_softkey(),
    cmd_command("SET_SXTA_DT_F", sxta_dead_time_command).param(2).no_softkey(),
    cmd_command("SET_SXTA_DT_LV", sxta_dead_time_command).param(3).no_softkey(),
    cmd_command("SET_SXTA_DT_MUXLV", sxta_dead_time_command).param(4).no_softkey(),
    cmd_command("SET_SXTA_DT_DEFAULTS", sxta_dead_time_command).param(5).no_softkey(),
    cmd_command("CTUSTATUS", ctustatus_command).no_softkey(),
    cmd_command("DV_MUX", dv_mux_define_command).no_softkey(),
    cmd_command("DV_MUX_PROGRAM", dv_mux_program_command).no_softkey(),
    cmd_command("DV_MUX_RESET", dv_mux_reset_command).no_softkey(),
    cmd_command("FIND_DV_CHANNEL", find_dv_channel_command).no_softkey(),
    cmd_command("FIND_DV_WORD", find_dv_word_command).no_softkey(),
    cmd_end(),
};

void fn_dv_dsel_names(expr_value* r, void* const*);
void fn_dv_program_file_name(expr_value* r, void* const*);
void fn_find_dv_channel(expr_value* r, void* const* args);
void fn_find_dv_word(expr_value* r, void* const* args);

}  // namespace ksx
