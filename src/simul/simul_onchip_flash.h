// The on-chip flash of the MPC5xx class on the simulated bus: IMMR
// (SPR 638) and SPR 560 on the SPR bus, and CMF or UC3F modules with their
// configuration, extended configuration and control registers and their
// arrays. The modules program and erase as their control sequences ask:
// data written to the array while the sequence is open (SES) is latched
// and programmed (bits only cleared) by the high-voltage pulse (EHV); with
// the erase bit the pulse erases the selected, unprotected blocks once the
// interlock write was seen. The high-voltage-active bit reads set for a
// few reads after the pulse starts. Big-endian bus order. The arrays keep
// their contents across resets of the simulator (they are flash).
//
// The simulator carries these modules for the CPUs that have them
// (`simul_onchip_flash_attach`); the flash tests attach single modules
// with fault switches of their own.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "simul/simul_instance.h"

namespace ksx {

// A register block: big-endian words at `base`, accessed by any width.
struct onchip_register_block {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;
    uint32_t get(uint32_t off, int width) const {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | bytes[off + uint32_t(i)];
        return v;
    }
    void put(uint32_t off, int width, uint32_t v) {
        for (int i = width - 1; i >= 0; --i, v >>= 8) bytes[off + uint32_t(i)] = uint8_t(v);
    }
    uint32_t word(uint32_t off) const { return get(off, 4); }
    void set_word(uint32_t off, uint32_t v) { put(off, 4, v); }
};

// A CMF (kind cmf) or UC3F (kind uc3f) module.
struct onchip_array_model {
    enum kind_code { cmf, uc3f };
    kind_code kind = cmf;
    uint32_t registers = 0x2FC800;        // absolute address of the configuration register
    uint32_t array = 0;                   // absolute start of the array
    std::vector<uint32_t> block_offsets;  // block k starts at array + offset (sizes by the next)
    uint32_t array_size = 0x40000;
    int first_unit = 0;                   // UC3F: the layout row of block 0 (10 for a second module)
    int busy_reads = 3;
    bool erase_fails = false;  // the pulse leaves the array as it was
    bool program_fails = false;
    uint32_t vpp = 0x18000000;  // UC3F: the voltage bits the control register reads
    onchip_register_block regs;
    std::vector<uint8_t> mem;
    std::map<uint32_t, uint8_t> latched;
    bool interlock = false;
    int busy = 0;
    // What happened.
    int erase_pulses = 0, program_pulses = 0, stray_writes = 0;
    std::vector<int> erased_blocks;

    void init();
    int blocks() const { return int(block_offsets.size()); }
    uint32_t block_end(int k) const { return k + 1 < blocks() ? block_offsets[size_t(k + 1)] : array_size; }
    // Block k's protect, small-block and select bits.
    uint32_t protect_bit(int k) const;
    uint32_t small_bit(int k) const;
    uint32_t select_bit(int k) const;
    bool writable(int k) const;
    int block_of(uint32_t off) const;

    void pulse(uint32_t control);
    void register_write(uint32_t off, int width, uint32_t v);
    uint32_t register_read(uint32_t off, int width);
    void array_write(uint32_t off, int width, uint32_t v);
    uint32_t array_read(uint32_t off, int width) const;
    // The model's bus callbacks (user: the model).
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user);
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user);
    // Registers the callbacks over the registers and the array (from a
    // model's initialisation).
    void register_callbacks(simul_processor_record* p);
    // Attaches this module alone as a model of its own.
    bool attach(simul_instance& s);
};

// IMMR at SPR 638 and SPR 560 on the SPR bus. With `fixed_base` writes
// keep the internal space bits (ISB) as they were: the simulated chip's
// internal space does not move.
struct immr_model {
    uint32_t immr = 0x30300000u;
    uint32_t spr560 = 0;
    bool fixed_base = false;
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user);
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user);
    void register_callbacks(simul_processor_record* p);
    bool attach(simul_instance& s);
};

// Where the simulated chip's internal space lies (IMMR's ISB of 1) and the
// part number its IMMR reports.
inline constexpr uint32_t onchip_internal_base = 0x400000;
inline constexpr const char* onchip_flash_model_name = "onchip-flash";

// The simulator's own flash of a CPU: IMMR with the part number, flash
// enabled and the internal space at `onchip_internal_base`, and the CMF
// modules (0-2, 448 KB for two, 192 KB for one) or else the UC3F modules
// (0-2, 512 KB each) at their places: control registers at 0x2FC800 and
// 0x2FC840 of the internal space, the arrays from its start. A former one
// is removed first; no modules only removes it. The model, or null.
simul_model* simul_onchip_flash_attach(simul_instance& s, int cmf_modules, int uc3f_modules, uint16_t part_number);

}  // namespace ksx
