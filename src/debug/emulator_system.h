// The SYStem group on the in-circuit emulator line (MPC555, MPC565 and MPC8xx
// pods):
// the emulator's own CPU list and profile selection, its emulation modes,
// its options, the 88-byte settings block the emulator takes with every
// mode request (request 1, in the data area) and the settings writer's
// lines. The debug cable's entry points (SYStem.RESet, the CPU, Option,
// Mode, Up and Down commands, applying the settings, the mode request and
// the SYStem window) hand over to these on the emulator line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct debugger_state;
struct command_record;
struct link_request;

// The pod the emulator reports.
enum emulator_pod_kind : uint8_t {
    epk_none = 0,
    // Our own code for the MPC5554 pod with its emulation module.
    epk_mpc5554 = 251,
    // Our own code for the MPC565 pod with its emulation module.
    epk_mpc565 = 252,
    epk_mpc555 = 253,
    epk_mpc850 = 254,
    epk_mpc860 = 255,
};

// The emulator's CPU codes.
enum emulator_cpu_code : uint8_t {
    ecc_555 = 6,
    ecc_801 = 7,
    ecc_821 = 8,
    ecc_823 = 9,
    ecc_823e = 10,
    ecc_850dc = 12,
    ecc_850de = 13,
    ecc_850dh = 14,
    ecc_850se = 15,
    ecc_850sar = 16,
    ecc_860 = 17,
    ecc_860en = 18,
    ecc_860mh = 19,
    ecc_860t = 20,
    ecc_860dc = 21,
    ecc_860de = 22,
    ecc_860dh = 23,
    ecc_860sar = 24,
    ecc_860p = 25,
    ecc_860dp = 26,
    ecc_855t = 27,
    // Our own code for the MPC565 on its pod.
    ecc_565 = 28,
    // Our own code for the MPC5554 on its pod.
    ecc_5554 = 29,
};

// The chip mode (SYStem.CPU EXPANDED / SINGLE).
enum emulator_chip_mode : uint8_t { ecm_expanded = 0, ecm_single = 1 };
// SYStem.BdmClock codes.
enum emulator_bdm_clock : uint8_t { ebc_625k = 0, ebc_5m = 1, ebc_clk_4 = 2, ebc_20m = 3 };

// The family byte of the settings block.
enum emulator_family_byte : uint8_t { efb_other = 0, efb_8xx = 1, efb_5xx = 2 };

inline constexpr uint32_t emulator_settings_block_size = 88;
inline constexpr uint16_t emulator_settings_only = 0xFFFF;  // mode code of a settings transfer
inline constexpr uint64_t emulator_timereq_default = 12800000;
inline constexpr uint32_t emulator_resetconf_default = 0x600000;

// The groups of the emulator's SYStem window: the mode panel, the settings
// both pod families have, the 8xx options and 2-digit MODCK, the MPC555
// pod's 3-digit MODCK. The profile's mask selects them.
enum emulator_window_group : uint32_t {
    ewg_mode = 0x1,
    ewg_settings = 0x2,
    ewg_8xx_options = 0x4,
    ewg_8xx_clock = 0x8,
    ewg_555_options = 0x40,
    ewg_555_clock = 0x80,
};
inline constexpr uint32_t emulator_window_default_groups = ewg_mode | ewg_settings;
inline constexpr uint32_t emulator_window_555_groups = ewg_mode | ewg_settings | ewg_555_options | ewg_555_clock;
inline constexpr uint32_t emulator_window_8xx_groups = ewg_mode | ewg_settings | ewg_8xx_options | ewg_8xx_clock;

// The emulator's mode codes.
enum emulator_mode : int {
    emm_reset = 0,  // also Down
    emm_go = 2,
    emm_alone_int = 6,
    emm_alone_ext = 7,
    emm_emul_int = 8,
    emm_emul_ext = 9,
};

// The emulator's memory as its replies to the settings and mode requests
// report it (after the settings block in the reply's data): its memory
// mode, where mode emulator_memory_unmapped allows no mapped memory, and
// the block alignment of its mapping hardware (0: none; else the mask of
// the address bits inside one block).
inline constexpr uint8_t emulator_memory_unmapped = 3;
inline constexpr uint32_t emulator_reply_memory_mode = emulator_settings_block_size;
inline constexpr uint32_t emulator_reply_alignment = emulator_settings_block_size + 4;
inline constexpr uint32_t emulator_reply_size = emulator_settings_block_size + 8;
struct emulator_memory_state {
    uint8_t mode = 0;
    uint32_t alignment_mask = 0;
};

// One cache of the emulator profile: line bytes, ways, sets.
struct emulator_cache {
    uint8_t line = 0, ways = 0;
    uint16_t sets = 0;
};

// The emulator line's own SYStem settings.
struct emulator_line_settings {
    uint8_t pod = epk_none;
    uint8_t cpu_code = ecc_860;
    uint8_t chip_mode = ecm_expanded;
    uint64_t timereq = emulator_timereq_default;
    uint8_t bdm_clock = ebc_5m;
    uint8_t modck = 0;
    uint32_t resetconf = emulator_resetconf_default;
    uint8_t once = 0, extarb = 0, autoaccess = 1;
    int up_mode = emm_emul_ext;    // the mode SYStem.Up takes
    int next_mode = emm_emul_ext;  // the mode the next up path sends
    int mode = emm_reset;          // the mode the emulator is in (emm_reset: down)
    // The profile the CPU code selects.
    const char* descriptor = "   UNDEF  undef";
    uint8_t family = efb_other;
    emulator_cache icache, dcache;
    // The groups of the SYStem window the profile shows.
    uint32_t window_group_mask = emulator_window_default_groups;
    // The pod's CPU keywords (aliases separated by ',').
    std::string cpu_list;
    // The emulator's memory as it last reported it.
    emulator_memory_state memory;
};

// The profile descriptor of an emulator CPU code.
const char* emulator_profile_descriptor(uint32_t code);
// The SYStem.CPU keyword of an emulator CPU code ("" for none).
const char* emulator_cpu_keyword(uint32_t code);
// The part's name from its descriptor ("MPC850SAR", "UNDEF").
std::string emulator_cpu_name(uint32_t code);
// The internal-register base the emulator starts with.
inline constexpr uint32_t emulator_internal_base = 0xFFF000;
// The profile of the CPU code: caches, family, window groups, the
// breakpoint memory's physical address mask; the debugger core takes the
// debug cable's profile of the same part (family flags, register model,
// software breakpoint pattern, on-chip breakpoints).
void emulator_profile_select(debugger_state& d);
// The address mask the probe decodes (flag memory requests, the flag walks
// over the whole space): the emulator part's physical address mask, all
// address bits on parts without one.
uint32_t emulator_address_mask(debugger_state& d);
// The settings block in its wire bytes; on 8xx targets RESETCONF loses its
// bits 0x100000 and 0x80000 and the debug-pin flag follows it.
void emulator_settings_block(debugger_state& d, uint8_t* out);
// Takes over what the emulator's reply to a settings or mode request
// carries back (in the reply's data): the settings block as the emulator
// holds it (the part when the pod offers it, the chip mode on a pod that
// has one, MODCK, the BDM clock; RESETCONF stays as set, the block
// carries it with the 8xx bits cleared), then its memory state.
void emulator_reply_accept(debugger_state& d, const link_request& r);
// Sends the settings (request 1, mode 255/255); the result.
uint8_t emulator_settings_send(debugger_state& d);
// Defaults by the pod; with `take_pod_cpu` the pod's CPU, else the previous
// one; then profile and settings transfer.
void emulator_settings_reset(debugger_state& d, bool take_pod_cpu);
// The pod from the emulator's module list (epk_none when it has none).
uint8_t emulator_pod_read(debugger_state& d);
// SYStem.CPU on the emulator line: true when a keyword was given (and
// handled); false when none was. A keyword the pod does not offer is
// refused.
bool emulator_cpu_command(debugger_state& d);
// "cpu: " and the descriptor's name.
std::string emulator_cpu_shown(const debugger_state& d);

// SYStem.Mode, SYStem.Up and SYStem.Down on the emulator line: the mode the
// next up path sends, then that path (Down for 0, Go for Go, else Up).
void emulator_mode_set(debugger_state& d, int code);
bool emulator_mode_command(debugger_state& d);
void emulator_up(debugger_state& d);
void emulator_down(debugger_state& d);
// The probe mode code the up and down path sends on the emulator line for
// the debug cable's code; its block goes with it.
uint16_t emulator_probe_code(const debugger_state& d, uint16_t cable_code);
// The mode a completed mode request leaves (Go leaves EmulExt).
void emulator_mode_taken(debugger_state& d, uint16_t probe_code, bool done);
// "emulation mode: " and the mode's name.
void emulator_mode_show(debugger_state& d);
// The SYStem.Option keywords only the emulator has (the others are the
// debug cable's records in the emulator's Option table).
enum emulator_option_kind : uint32_t { eo_once, eo_vsync, eo_extarb, eo_resetconf, eo_modck, eo_diag };
void emulator_option_command(debugger_state* d, uint32_t which);
// SYStem.BdmClock, SYStem.TimeReq, SYStem.AUTOACCESS (d null: parse only).
void emulator_bdmclock_command(debugger_state* d);
void emulator_timereq_command(debugger_state* d);
void emulator_autoaccess_command(debugger_state* d);
// The texts the SYStem window and the messages show.
std::string emulator_timereq_text(const debugger_state& d);
const char* emulator_bdmclock_keyword(uint8_t code);
const char* emulator_modck_keyword(const debugger_state& d);
const char* emulator_mode_keyword(int code);
// The SYStem lines of the settings store.
std::vector<std::string> emulator_settings_lines(debugger_state& d);

}  // namespace ksx
