// The on-chip flash modules of the MPC5xx processors: the CMF modules
// (CMFFLASH), the UC3F modules (C3FFLASH) and the module on the
// inter-module bus (IMBFLASH). This file holds their register layouts, the
// CMF timing words from a calibration run, and the erase algorithms that the
// host drives through the modules' registers.
#pragma once
#include <cstdint>

#include "flash/flash_chips.h"

namespace ksx {

// Supervisor data: every register access of the modules.
inline constexpr uint32_t onchip_register_class = 0x21000000u;
// IMMR (SPR 638): bits 1-3 select the internal space (times 4 MB); the upper
// half is the part number; 0x800 enables the flash.
inline constexpr uint32_t immr_spr = 638;
inline constexpr uint32_t immr_flash_enable = 0x800;
inline uint32_t immr_internal_base(uint32_t immr) { return ((immr >> 1) & 7) * 0x400000u; }
inline uint32_t immr_part_number(uint32_t immr) { return immr >> 16; }

// --- CMF --------------------------------------------------------------------------------------

inline constexpr uint32_t cmf_block_size = 0x8000;
inline constexpr uint32_t cmf_newer_part = 0x3030;
inline constexpr int cmf_calibration_min_ms = 85;
inline constexpr int cmf_calibration_max_ms = 535;

// Unit u (1-based) of the CMF blocks: its protect bit in the configuration
// register and its block-select bit in the control register.
inline uint32_t cmf_protect_bit(int unit) { return 1u << (7 - ((unit - 1) % 8)); }
inline uint32_t cmf_select_bit(int unit) { return cmf_protect_bit(unit) << 8; }

struct cmf_timing {
    uint32_t program = 0;
    uint32_t erase = 0;
    uint32_t multi_program = 0;
};
// The calibration run's time limited to 85 ... 535 ms; *corrected tells
// whether it had to be (the caller warns "#emu_errfltim").
int cmf_calibration_limit(int run_ms, bool* corrected);
// The timing words of a part for a calibration time v (ms, already limited).
cmf_timing cmf_timing_words(uint32_t part, int v);

// --- UC3F -------------------------------------------------------------------------------------

struct uc3f_block_row {
    uint32_t offset;
    uint32_t size;
    uint32_t protect;      // configuration register
    uint32_t small_block;  // extended configuration register
    uint32_t select;       // control register
};
inline constexpr int uc3f_block_count = 20;
// Units 1 to 20 (null outside).
const uc3f_block_row* uc3f_block(int unit);

// Control register bits of the UC3F module.
inline constexpr uint32_t uc3f_ehv = 0x1;           // high voltage on
inline constexpr uint32_t uc3f_ses = 0x2;           // start erase / program sequence
inline constexpr uint32_t uc3f_pe = 0x4;            // erase (else program)
inline constexpr uint32_t uc3f_vpp_first = 0x08000000;   // programming voltage of the first module's units
inline constexpr uint32_t uc3f_vpp_other = 0x10000000;
inline constexpr uint32_t uc3f_erase_good = 0x40000000;
inline constexpr uint32_t uc3f_hv_active = 0x80000000;
inline constexpr uint32_t uc3f_select_all = 0x3FF00;

// The register addresses of a UC3F or CMF block (the internal base added
// for a relative block).
struct onchip_registers {
    address_value configuration{};
    address_value extended{};  // UC3F
    address_value control{};
};
onchip_registers onchip_register_addresses(const flash_block& b, uint32_t internal_base);

// UC3F erase of one block, driven from the host through the control
// register: the voltage check, the interlock write, high voltage until the
// module drops it (or a user break), then the erase-good bit. `two_modules`:
// the processor has a second UC3F module (unit 11 is its first unit).
int c3f_erase_block(flash_access& x, flash_block& b, uint32_t internal_base, bool two_modules);

// --- IMB --------------------------------------------------------------------------------------

inline constexpr int imb_first_pulse_ms = 100;
inline constexpr int imb_erase_limit_ms = 800;
inline constexpr int imb_calibration_min_ms = 150;
inline constexpr int imb_clock_factor_min = 3;
// The clock factor from the calibration run (22,000 / run time, at least 3);
// *warnings counts the corrections.
int imb_clock_factor(int run_ms, int* warnings);
// The erase pulses: each pulse of p ms is followed by a verify; a verify
// that passes earns one margin pulse of the time accumulated so far; after
// 800 ms without a passing verify the erase fails. `pulse` gives one pulse,
// `verify` answers whether the block reads erased.
struct imb_erase_steps {
    void* context;
    void (*pulse)(void* context, int ms);
    bool (*verify)(void* context);
};
// true when erased; the pulses given in order go to the callbacks.
bool imb_erase_pulses(const imb_erase_steps& steps);

// --- chip routines ------------------------------------------------------------------------------

// The built-in routine images (PowerPC code, big-endian words).
struct onchip_image {
    const uint8_t* bytes;
    uint32_t size;
};
onchip_image imb_routine_code();
onchip_image cmf_routine_code();
onchip_image uc3f_routine_code();

int imb_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int width,
              uint32_t parameter, uint32_t flags);
int imb_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length,
                int width, uint32_t parameter, uint32_t flags);
void imb_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool auto_flag);
void imb_leave(flash_access& x, flash_block& b, int selection, uint32_t flags);

int cmf_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int width,
              uint32_t parameter, uint32_t flags);
int cmf_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length,
                int width, uint32_t parameter, uint32_t flags);
void cmf_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool auto_flag);
void cmf_leave(flash_access& x, flash_block& b, int selection, uint32_t flags);

int c3f_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int width,
              uint32_t parameter, uint32_t flags);
int c3f_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length,
                int width, uint32_t parameter, uint32_t flags);
void c3f_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool auto_flag);
void c3f_leave(flash_access& x, flash_block& b, int selection, uint32_t flags);

// FLASH.MultiProgram over [first, last]: every CMF module's lines that hold
// data programmed in parallel through the unit-1 block.
void cmf_multi_program(flash_module& f, debugger_state& d, uint32_t first, uint32_t last);

}  // namespace ksx
