// The TPU debugger's access to the time processor unit through its test
// submodule: the register map of the three module variants, the shift,
// inject and clock primitives, reading and restoring the microengine's
// registers, writing single registers, halting, stepping and resuming,
// and reading the micro-instruction memory.
//
// All accesses are 16-bit (the variant-2 control word 32-bit) data
// accesses at the TPU base plus a register offset, through `tpu_bus`.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace ksx {

inline constexpr uint32_t tpu_access_class = 0x21000000;
inline constexpr uint32_t tpu_default_base = 0xFFF000;

// Emulator errors of the TPU debugger.
enum tpu_error : int {
    tpu_err_timeout = 6,        // not halted, or the target is gone
    tpu_err_access = 126,       // "#emu_errtpu"
    tpu_err_no_memory = 200,
};

// Module variants and their register sets.
enum tpu_variant : int { tpu_variant_sim = 0, tpu_variant_slim = 1, tpu_variant_usiu = 2 };

// Slots of the register offsets.
enum tpu_slot : int {
    tpu_slot_tcr,
    tpu_slot_dscr,
    tpu_slot_dssr,
    tpu_slot_shift_in,
    tpu_slot_shift_out,
    tpu_slot_shift_count,
    tpu_slot_test_control,
    tpu_slot_distributed,
    tpu_slot_saved_end,
    tpu_slot_param_saved,
    tpu_slot_param,
    tpu_slot_dcnr,
    tpu_slot_cisr,
    tpu_slot_tpumcr,
    tpu_slot_tpumcr2,
    tpu_slot_lr,
    tpu_slot_sglr,
    tpu_slot_count
};
inline constexpr uint16_t tpu_no_register = 0xFFFF;

// Indexes of the register value array.
enum tpu_register : int {
    tpu_uinst = 0,
    tpu_upc = 1,
    tpu_bcr = 2,
    tpu_hscr = 3,
    tpu_rar = 4,
    tpu_chan = 5,
    tpu_ert = 6,
    tpu_mer = 7,
    tpu_bcr_after = 8,
    tpu_a = 9,
    tpu_sr = 10,
    tpu_p = 11,
    tpu_diob = 12,
    tpu_dec = 13,
    tpu_tcr1 = 14,
    tpu_tcr2 = 15,
    tpu_break_address = 16,
    tpu_break_channel = 17,
    tpu_decop = 18,
    tpu_trans = 19,
    tpu_flush = 20,
    tpu_ip = 21,
    tpu_register_count = 22,
    tpu_link = 100,
    tpu_sglr = 101,
};

// Run state bits.
enum tpu_state_bits : int32_t {
    tpu_running = 0,
    tpu_halted = 0x8000,
    tpu_halted_idle = 0x4000,
    tpu_state_unknown = -1,
};

// Break conditions of DSCR.
enum tpu_break_condition : uint32_t { tpu_break_bh = 8, tpu_break_bl = 4, tpu_break_bm = 2, tpu_break_bt = 1 };

// The target as the TPU debugger reaches it; 1 or an emulator error.
struct tpu_bus {
    std::function<int(uint32_t address, uint16_t* value)> read16;
    std::function<int(uint32_t address, uint16_t value)> write16;
    std::function<int(uint32_t address, uint32_t* value)> read32;
    std::function<int(uint32_t address, uint32_t value)> write32;
    // The link reports the target as gone.
    std::function<bool()> target_gone;
    std::function<void(const char* key)> warning;
    std::function<void()> poll_link;
};

struct tpu_debug_state {
    tpu_bus bus;
    bool present = false;  // the selected CPU has a TPU
    uint32_t base = tpu_default_base;
    int type = 1;
    int variant = tpu_variant_sim;
    int instance = 0;  // A 1, B 2, C 3; 0 none
    bool has_instances = false;
    uint32_t immr = 0;  // SPR 638 while the registers are valid (instances only)
    int step_mode = 1;
    bool read_all = true;
    int size = 512;  // micro-instruction words
    bool wide = false;
    int32_t state = tpu_state_unknown;
    int32_t raw_state = tpu_state_unknown;  // before the idle test
    std::array<uint16_t, tpu_slot_count> offsets{};
    std::array<uint16_t, tpu_slot_saved_end> saved{};
    std::array<uint32_t, tpu_register_count> regs{};
    int32_t last_address = -1;
    int32_t current_address = -1;
    bool regs_valid = false;
    bool image_valid = false;
    bool state_known = false;
    bool service_changed = false;
    std::vector<uint8_t> image;             // size x 4 bytes, big-endian words
    std::vector<int32_t> branch_sources;    // -1 none, -2 several
    uint16_t saved_param = 0;  // parameter word 0 while the registers are read
    int error = 0;  // the failure the register window shows
};

// CPU selection: has_tpu activates the TPU (type 2), tpu3_instances the
// three TPU3 instances (type 3, instance A, variant 2).
void tpu_init(tpu_debug_state& t, uint32_t cpu_base, bool has_tpu, bool tpu3_instances);
void tpu_setup_variant(tpu_debug_state& t);
// The base of the selected instance (when the CPU has instances).
uint32_t tpu_instance_base(const tpu_debug_state& t);

int tpu_poll_state(tpu_debug_state& t);
int tpu_read_registers(tpu_debug_state& t);
int tpu_restore_registers(tpu_debug_state& t);
// Makes the register array valid while halted and finds the current
// instruction; 1 or the error (also kept in t.error).
int tpu_refresh(tpu_debug_state& t);
int tpu_write_register(tpu_debug_state& t, int index, uint32_t value);
int tpu_arm_breakpoints(tpu_debug_state& t, int32_t micro_address, int32_t channel, uint32_t conditions);
int tpu_go(tpu_debug_state& t);
int tpu_force_halt(tpu_debug_state& t, int limit);
int tpu_step(tpu_debug_state& t);
int tpu_read_memory_image(tpu_debug_state& t);
// Copies from the memory image (read first when needed); bytes beyond the
// memory are 0.
int tpu_memory_read(tpu_debug_state& t, uint32_t address, uint8_t* buffer, uint32_t length);
int tpu_entry_bank(tpu_debug_state& t);
// The memory-mapped LR or SGLR (16 bits); 1 or the error.
int tpu_read_mapped(tpu_debug_state& t, int slot, uint16_t* value);

}  // namespace ksx
