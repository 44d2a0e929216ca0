// The on-chip trigger unit's front end: Analyzer.Program, Analyzer.ReProgram
// and Analyzer.RESet when the target's analyser is the on-chip Nexus
// trigger unit (hardware flag 0x8000), the automatic recompile after the
// breakpoint resources changed, the default program, and the hidden
// dead-time commands SET_DT_CR, SET_DT_F, SET_DT_LV, SET_DT_MUXLV and
// SET_DT_DEFAULTS, and the unit-number commands SET_UNITNO_DTM0/DTM1,
// SET_UNITNO_WTM0 ... WTM3 and SET_UNITNO_DEFAULTS (the Nexus unit numbers
// of the MPC55xx emulation module's data-trace and watchpoint-trace
// message units, sent with its unit block).
//
// Each compile sends the unit's two downloads through
// `anaicd_download_services` (the probe's second channel): the level images
// (4,096 bytes with the reset flag byte, request 83) and the counter set-up
// (33 bytes, request 84); `anaicd_hardware` keeps the host's copy of what
// was last sent.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trigger/anaicd/anaicd_compiler.h"

namespace ksx {

struct debugger_state;

// The default program: SAMPLE.ENABLE in every cycle, no levels.
inline constexpr const char* anaicd_default_program = "s.e\n\n\n";
inline constexpr uint8_t anaicd_image_request = 83;
inline constexpr uint8_t anaicd_setup_request = 84;

struct anaicd_hardware {
    std::array<uint8_t, anaicd_image_bytes> images{};
    std::array<uint8_t, anaicd_setup_bytes> setup{};
    uint8_t reset_flag = 0;
    int image_requests = 0;
    int setup_requests = 0;
};

// The two downloads of a compile to the probe. Each answers 1 when the
// probe took it; a failure is reported by the service (the emulator error)
// and the compile goes on. The defaults send nothing and answer 1 (no
// probe with a second channel).
struct anaicd_download_services {
    void* context = nullptr;
    // The four level images (4,096 bytes) and the reset flag byte (1 while
    // the default program is loaded).
    int (*images)(void* context, const uint8_t* images, uint8_t reset_flag);
    // The counter set-up (33 bytes).
    int (*setup)(void* context, const uint8_t* setup);
};
int anaicd_images_not_sent(void* context, const uint8_t* images, uint8_t reset_flag);
int anaicd_setup_not_sent(void* context, const uint8_t* setup);
inline constexpr anaicd_download_services anaicd_download_none{nullptr, anaicd_images_not_sent,
                                                               anaicd_setup_not_sent};
// Installed once by the program; kept across resets of the front end.
anaicd_download_services& anaicd_downloads();

struct anaicd_frontend_state {
    anaicd_hardware hw;
    anaicd_dead_times dead_times;
    std::string kept_source;
    bool kept = false;
    uint8_t reset_flag = 0;
    bool keep_comparators = false;
    anaicd_program program;
    anaicd_summary summary;
};
anaicd_frontend_state& anaicd_frontend();
void anaicd_frontend_reset();

// Whether Analyzer.Program, ReProgram and RESet go to the on-chip unit.
bool anaicd_present(const debugger_state& d);
// Compiles a text (silent: warnings not shown); on failure the default
// program is loaded and false returned.
bool anaicd_compile_text(debugger_state& d, const std::string& text, const std::string& name, bool silent);
// Loads the default program with the default dead times.
void anaicd_load_default(debugger_state& d);
// The recompile of the kept text after a breakpoint change (comparators
// kept): 1 done, 0 no on-chip unit, -1 failed or nothing kept.
int anaicd_recompile(debugger_state& d);

void anaicd_dead_time_command(const cmd_call& call);
// Shows a unit number (all six for DEFAULTS), then sets it (DEFAULTS: all
// to 0) while the MPC55xx emulation module is present.
void anaicd_unit_number_command(const cmd_call& call);

// The content of the dump file "ANAICD2": the compiler's version, the
// level, flag and counter names with the counters' values and kinds, the
// start state, the message-type selection and the ownership-trace
// comparators (names in NUL-padded 16-byte fields).
std::vector<uint8_t> anaicd_settings_dump(const anaicd_program& p, const anaicd_summary& s);

inline constexpr command_record anaicd_dead_time_rows[] = {
    cmd_command("SET_DT_CR", anaicd_dead_time_command, "+ANAICD").param(1).no_softkey(),
    cmd_command("SET_DT_F", anaicd_dead_time_command, "+ANAICD").param(2).no_softkey(),
    cmd_command("SET_DT_LV", anaicd_dead_time_command, "+ANAICD").param(3).no_softkey(),
    cmd_command("SET_DT_MUXLV", anaicd_dead_time_command, "+ANAICD").param(4).no_softkey(),
    cmd_command("SET_DT_DEFAULTS", anaicd_dead_time_command, "+ANAICD").param(5).no_softkey(),
    cmd_command("SET_UNITNO_DTM0", anaicd_unit_number_command, "+ANAICD").param(1).no_softkey(),
    cmd_command("SET_UNITNO_DTM1", anaicd_unit_number_command, "+ANAICD").param(2).no_softkey(),
    cmd_command("SET_UNITNO_WTM0", anaicd_unit_number_command, "+ANAICD").param(3).no_softkey(),
    cmd_command("SET_UNITNO_WTM1", anaicd_unit_number_command, "+ANAICD").param(4).no_softkey(),
    cmd_command("SET_UNITNO_WTM2", anaicd_unit_number_command, "+ANAICD").param(5).no_softkey(),
    cmd_command("SET_UNITNO_WTM3", anaicd_unit_number_command, "+ANAICD").param(6).no_softkey(),
    cmd_command("SET_UNITNO_DEFAULTS", anaicd_unit_number_command, "+ANAICD").param(7).no_softkey(),
    cmd_end(),
};

}  // namespace ksx
