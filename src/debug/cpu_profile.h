// The processor selection: the one table of CPU keywords (with their aliases
// and wire codes) from which the SYStem.CPU list, the per-CPU profile and
// the SYStem.Option validity per family derive, and the per-core debug back
// end that the selection installs.
//
// A CPU row names its model group; a group row holds what the debugger
// needs of the processor: family flags, caches, TLB, menu file, firmware
// family, SYStem window group mask, processor class, address-space model,
// breakpoint feature word, logic image class, bus width, the descriptor's
// family tag, the Option records valid for it and the processor version
// the simulator reports.
#pragma once
#include <cstdint>
#include <string>

#include "debug/core_backend.h"

namespace ksx {

struct debugger_state;

// Family flags of the profile.
enum cpu_family_flag : uint64_t {
    cff_55xx_small = 1ull << 0,
    cff_e200_e500 = 1ull << 1,
    cff_56x_nexus = 1ull << 2,    // from the cable type -2, kept across CPU changes
    cff_55xx_nexus = 1ull << 3,   // from the cable type -9, kept across CPU changes
    cff_4xx = 1ull << 4,
    cff_401 = 1ull << 5,
    cff_403 = 1ull << 6,
    cff_405 = 1ull << 7,
    cff_440 = 1ull << 8,
    cff_ext_clock = 1ull << 9,    // all 6xx-class cores
    cff_603 = 1ull << 10,
    cff_7xx = 1ull << 11,
    cff_750cx = 1ull << 12,
    cff_750fxgx = 1ull << 13,
    cff_74xx = 1ull << 14,
    cff_7441_7450 = 1ull << 15,
    cff_7445_7455 = 1ull << 16,
    cff_7447_7448 = 1ull << 17,
    cff_745_755 = 1ull << 18,
    cff_5xx = 1ull << 19,
    cff_505 = 1ull << 20,
    cff_509 = 1ull << 21,
    cff_53x_55x_56x = 1ull << 22,
    cff_553 = 1ull << 23,
    cff_555 = 1ull << 24,
    cff_561 = 1ull << 25,
    cff_563 = 1ull << 26,
    cff_565 = 1ull << 27,
    cff_8xx = 1ull << 28,
    cff_8240_8266 = 1ull << 29,
    cff_824x = 1ull << 30,
    cff_52xx = 1ull << 31,
    cff_55xx = 1ull << 32,
    cff_83xx = 1ull << 33,
    cff_85xx = 1ull << 34,
    cff_e300 = 1ull << 35,
    cff_small_8xx = 1ull << 36,
    cff_small_8xx_cache = 1ull << 37,
    cff_core_only = 1ull << 38,
    cff_phys36 = 1ull << 39,
    cff_403gcx = 1ull << 40,      // layout A byte 1 bit 4
    cff_440_big = 1ull << 41,     // 440GX, 440EP, 440SP, 440SPE: layout A byte 1 bit 5
};
// The flags that come from the cable, not from the CPU.
inline constexpr uint64_t cff_from_cable = cff_56x_nexus | cff_55xx_nexus;

struct cache_geometry {
    uint8_t line = 0;   // bytes
    uint8_t ways = 0;
    uint16_t sets = 0;  // 0: no cache
};

struct cpu_profile {
    std::string descriptor = "   UNDEF  undef";  // ten characters of display name, then the family tag
    const char* menu_file = "";
    uint64_t flags = 0;
    int large_cache_8xx = 0;         // 1 or 2
    int subfamily_40x = 0;           // 1 or 2
    int e200_e500 = 0;               // 1, or 2 on the 8548
    cache_geometry icache, dcache, l2cache;
    int tlb_entries = 0;
    int bus_width = 4;
    int scan_length = 0;
    uint32_t window_group_mask = 3;
    int processor_class = 90;
    int address_space_model = 0;
    uint32_t bp_feature_word = 0;
    int image_class = 0;
    uint32_t pvr = 0;
    // The software breakpoint pattern in target byte order, 4 bytes.
    uint8_t soft_bp_pattern[4] = {0x7F, 0xE0, 0x00, 0x08};
    uint32_t soft_bp_pattern_word = 0x7FE00008u;
    std::string list_text;           // cpu_list_text
    int setups = 0;                  // how often cpu_setup ran (tests follow restarts with it)
};

inline bool cpu_has(const cpu_profile& p, uint64_t flag) { return (p.flags & flag) != 0; }

// One CPU keyword: the keyword, its alias (the full name), the wire code
// and the row of its model group.
struct cpu_entry {
    const char* keyword;
    const char* alias;
    uint16_t code;
    uint8_t group;
    const char* display;  // display name, up to ten characters
    uint32_t pvr;         // processor version the simulator reports (0: unknown)
};
inline constexpr int cpu_entry_count = 148;
extern const cpu_entry cpu_entries[cpu_entry_count];
// The row of a code (the first, for the shared code 95); null for none.
const cpu_entry* cpu_entry_of(uint32_t code);
// Whether the selected CPU runs VLE code (the simulator's core flag).
bool cpu_has_vle(const debugger_state& d);
// Whether the selected CPU has the SPE unit (the simulator's core flag).
bool cpu_has_spe(const debugger_state& d);

// The on-chip flash of the selected CPU (the MPC5xx parts that have
// it): which modules, and the part number its IMMR reports.
enum cpu_onchip_flash_bits : uint8_t {
    cof_none = 0,
    cof_cmf_two = 1,   // two CMF modules, 448 KB
    cof_cmf_one = 2,   // one CMF module, 192 KB
    cof_uc3f_one = 4,  // one UC3F module, 512 KB
    cof_uc3f_two = 8,  // two UC3F modules, 1 MB
};
uint8_t cpu_onchip_flash(const debugger_state& d, uint16_t* part_number = nullptr);

// Processor classes reported to remote-control peers.
inline constexpr int cpu_class_none = 90;
inline constexpr int cpu_class_other = 93;
inline constexpr int cpu_class_4xx = 95;
inline constexpr int cpu_class_5xx = 96;
inline constexpr int cpu_class_8xx = 97;

// The SYStem.CPU command table (148 CPU records).
const struct command_record* cpu_command_table();

// SYStem.CPU's record handler: a new CPU (the code) takes the system down,
// sets up the profile, reselects the back-end and applies the settings.
void system_cpu_select(debugger_state& d, uint32_t code);
// The per-CPU setup; returns the descriptor.
const std::string& cpu_setup(debugger_state& d);
// The profile from the CPU code (run twice by the setup).
const std::string& cpu_profile_select(debugger_state& d);
// The back-end hooks of the installed back-end (simulator, GDB, OSE).
void cpu_backend_hooks(debugger_state& d);
// The software breakpoint pattern, then the back-end hooks.
void cpu_settings_refresh(debugger_state& d);
void soft_breakpoint_pattern_set(debugger_state& d);
// The comma-separated list of the valid CPU keywords (at most 3,480
// characters, "!!cpu list overflow" beyond).
const std::string& cpu_list_text(debugger_state& d);
inline constexpr size_t cpu_list_text_max = 3480;
// The display name (the descriptor's first ten characters without blanks)
// and the family tag.
std::string cpu_get_display_name(const debugger_state& d);
std::string cpu_get_short_name(const debugger_state& d);
// The Option records valid for the current CPU and back-end.
void cpu_option_validity(debugger_state& d);

}  // namespace ksx
