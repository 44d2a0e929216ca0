// The timing analyser's back end: a compiled program becomes the 4096-byte
// trigger-RAM image, the counter set-up and the data-selector image of the
// Sornix (2064 bytes) or the Dravonel (40320 bytes, sent in five pieces),
// and the Dravonel's address comparators become debugger breakpoints. The
// global data record keeps the names of the levels, counters and flags for
// the probes' trace displays and the resource window.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trigger/sxta/sxta_compiler.h"
#include "trigger/sxta/sxta_module.h"

namespace ksx {

constexpr const char* sxta_banner = "@(#) sornix/dravonel timing analyser   V01.39 from Feb 21 2006";
constexpr const char* sxta_version = "V01.39";
// Diagnostic option bit of the dump files.
constexpr uint32_t sxta_diag_dump = 0x8;

constexpr size_t sxta_ram_bytes = 4096;
constexpr size_t sx_selector_bytes = 2064;
constexpr size_t dv_dsel_bytes = 40320;
constexpr size_t dv_dsel_piece = 9984;
constexpr int dv_blocks = 52;

struct sxta_global_data {
    struct counter_slot {
        bool used = false;
        std::string name;
        int kind = 0;  // 305, 308, 404; 0 free
        bool paired = false;
        int partner = -1;
        int mode = 0;
        uint64_t value = 0;
    } counters[3];
    bool flag_used[2] = {};
    std::string flag_names[2];
    int level_count = 0;
    bool level_named[4] = {};
    std::string level_names[4];
    uint8_t action_flags = 0;
    uint8_t selector_flag = 0;
    uint8_t soc_flag = 0;
    uint8_t event_counter_flag = 0;
    int sample_rate = 0;
};

// The Dravonel's three DSEL images and their "changed" flags (kept for the
// process).
struct sxta_dsel_state {
    std::vector<uint8_t> program, transient, simple;
    bool program_changed = false;
    bool transient_changed = false;
    bool simple_changed = false;
};

// The diagnostic dump files a compile writes while the option bit is set.
struct sxta_dumps {
    bool enabled = false;
    bool sxta2_open = false;
    std::vector<uint8_t> sxta, sxta2, sxta2a;
    bool wrote_sxta2a = false;
};

// What a back-end step needs: the probe's table, the records it fills and
// the compile's environment (warnings, dead times, diagnostic option).
struct sxta_backend {
    const sornix_module_table* sx = nullptr;
    const dravonel_module_table* dv = nullptr;
    sxta_global_data* global = nullptr;
    sxta_dsel_state* dsel = nullptr;
    sxta_dumps* dumps = nullptr;
    const sxta_environment* env = nullptr;
    bool dravonel() const { return dv != nullptr; }
};

// RAM_Prog: level programs, global data, trigger RAM, counters, selector or
// DSEL image; each is downloaded through the table.
void sxta_ram_prog(const sxta_program& p, sxta_backend& b);
// Its steps, each usable alone.
void sxta_set_global_data(const sxta_program& p, sxta_backend& b);
std::array<uint8_t, sxta_ram_bytes> sxta_build_ram(const sxta_program& p, const sxta_environment& env);
sxta_counter_setup sxta_build_counters(const sxta_program& p, const sxta_global_data& g);
std::vector<uint8_t> sx_build_selector_image(const sxta_program& p, sxta_global_data& g);

// Dravonel: the address comparators as breakpoints (after the declaration
// pass), the program DSEL image, the transient and simple-trigger images
// and their combination (five pieces).
void dv_prog_addr(const sxta_program& p, sxta_backend& b);
std::vector<uint8_t> dv_build_program_dsel(const sxta_program& p, sxta_global_data& g);
void dv_prog_data(const sxta_program& p, sxta_backend& b);
void dv_generate_transient(sxta_backend& b);
void dv_generate_simple_trigger(sxta_backend& b);
void dv_combine_and_write(sxta_backend& b);
// The channel code of a DSEL position (-1 none) and back.
int dv_position_code(int position);
int dv_code_position(int code);

}  // namespace ksx
