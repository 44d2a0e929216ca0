// The on-chip flash modules of an MPC5xx on the simulator's bus, for the
// flash programming tests: IMMR (SPR 638) and SPR 560 on the SPR bus; CMF
// and UC3F modules with their configuration and control registers and
// their arrays; the IMB module with its configuration, array-base and
// control registers and the internal RAM's module and base registers.
// The modules program and erase as their control sequences ask: data
// written to the array while the sequence is open (SES) is latched and
// programmed (bits only cleared) by the high-voltage pulse (EHV); with the
// erase bit the pulse erases the selected, unprotected blocks once the
// interlock write was seen. The high-voltage-active bit reads set for a
// few reads after the pulse starts. Big-endian bus order.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "simul/simul_api.h"
#include "support/simul_doubles.h"

namespace ksx::test {

// A register block: big-endian words at `base`, accessed by any width.
struct model_registers {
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
    uint32_t registers = 0x2FC800;  // absolute address of the configuration register
    uint32_t array = 0;             // absolute start of the array
    std::vector<uint32_t> block_offsets;  // block k starts at array + offset (sizes by the next)
    uint32_t array_size = 0x40000;
    int busy_reads = 3;
    bool erase_fails = false;       // the pulse leaves the array as it was
    bool program_fails = false;
    uint32_t vpp = 0x18000000;      // UC3F: the voltage bits the control register reads
    model_registers regs;
    std::vector<uint8_t> mem;
    std::map<uint32_t, uint8_t> latched;
    bool interlock = false;
    int busy = 0;
    // What happened.
    int erase_pulses = 0, program_pulses = 0, stray_writes = 0;
    std::vector<int> erased_blocks;

    void init() {
        regs.base = registers;
        regs.bytes.assign(12, 0);
        regs.set_word(0, 0xFF);  // every block protected
        if (kind == uc3f) regs.set_word(4, 0x3000000);
        mem.assign(array_size, 0xFF);
        if (block_offsets.empty())
            for (uint32_t o = 0; o < array_size; o += 0x8000) block_offsets.push_back(o);
    }
    int blocks() const { return int(block_offsets.size()); }
    uint32_t block_end(int k) const { return k + 1 < blocks() ? block_offsets[size_t(k + 1)] : array_size; }
    // Block k's protect and select bits.
    uint32_t protect_bit(int k) const {
        return kind == cmf ? 0x80u >> k : uc3f_bits[size_t(k)].protect;
    }
    uint32_t small_bit(int k) const { return kind == cmf ? 0 : uc3f_bits[size_t(k)].small; }
    uint32_t select_bit(int k) const { return kind == cmf ? 0x8000u >> k : uc3f_bits[size_t(k)].select; }
    struct bits {
        uint32_t protect, small, select;
    };
    static inline const std::vector<bits> uc3f_bits = {
        {0x0, 0x2000000, 0x20000}, {0x80, 0, 0x8000}, {0x40, 0, 0x4000}, {0x0, 0x1000000, 0x10000},
        {0x20, 0, 0x2000},         {0x10, 0, 0x1000}, {0x8, 0, 0x800},   {0x4, 0, 0x400},
        {0x2, 0, 0x200},           {0x1, 0, 0x100},
    };
    bool writable(int k) const {
        const uint32_t config = regs.word(0), ext = regs.word(4);
        if (protect_bit(k) && (config & protect_bit(k))) return false;
        if (small_bit(k) && (ext & small_bit(k))) return false;
        return (regs.word(8) & select_bit(k)) != 0;
    }
    int block_of(uint32_t off) const {
        for (int k = blocks() - 1; k >= 0; --k)
            if (off >= block_offsets[size_t(k)]) return k;
        return 0;
    }

    void pulse(uint32_t control) {
        busy = busy_reads;
        if (control & 0x4) {
            ++erase_pulses;
            if (!interlock || erase_fails) return;
            for (int k = 0; k < blocks(); ++k)
                if (writable(k)) {
                    std::fill(mem.begin() + block_offsets[size_t(k)], mem.begin() + block_end(k), 0xFF);
                    erased_blocks.push_back(k);
                }
            return;
        }
        ++program_pulses;
        if (program_fails) return;
        for (const auto& [off, v] : latched)
            if (writable(block_of(off))) mem[off] &= v;
        latched.clear();
    }
    void register_write(uint32_t off, int width, uint32_t v) {
        const uint32_t before = regs.word(8);
        regs.put(off, width, v);
        if (off >= 8) {
            uint32_t now = regs.word(8) & ~0x80000000u;
            if (kind == uc3f) now = (now & ~0x58000000u) | vpp;
            regs.set_word(8, now);
            if (!(now & 0x2)) {
                latched.clear();
                interlock = false;
            }
            if ((now & 0x3) == 0x3 && !(before & 0x1)) pulse(now);
        }
    }
    uint32_t register_read(uint32_t off, int width) {
        uint32_t control = regs.word(8) & ~0x80000000u;
        if (kind == uc3f) {
            control = (control & ~0x58000000u) | vpp;
            // Erase good: the last erase pulse found its blocks.
            if (erase_pulses && !erase_fails && interlock) control |= 0x40000000u;
        }
        if (busy > 0) {
            --busy;
            control |= 0x80000000u;
        }
        regs.set_word(8, control);
        return regs.get(off, width);
    }
    void array_write(uint32_t off, int width, uint32_t v) {
        const uint32_t control = regs.word(8);
        if (!(control & 0x2) || (control & 0x1)) {
            ++stray_writes;
            return;
        }
        if (control & 0x4) {
            interlock = true;
            return;
        }
        for (int i = width - 1; i >= 0; --i, v >>= 8) latched[off + uint32_t(i)] = uint8_t(v);
    }
    uint32_t array_read(uint32_t off, int width) const {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | mem[off + uint32_t(i)];
        return v;
    }

    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<onchip_array_model*>(user);
        const uint32_t a = r->x.bus.address;
        const int w = int(r->x.bus.width / 8);
        r->x.bus.data = a >= m->registers && a < m->registers + 12 ? m->register_read(a - m->registers, w)
                                                                    : m->array_read(a - m->array, w);
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<onchip_array_model*>(user);
        const uint32_t a = r->x.bus.address;
        const int w = int(r->x.bus.width / 8);
        if (a >= m->registers && a < m->registers + 12)
            m->register_write(a - m->registers, w, r->x.bus.data);
        else
            m->array_write(a - m->array, w, r->x.bus.data);
        return 1;
    }
    static inline onchip_array_model* attaching = nullptr;
    static int attach_init(simul_processor_record* p, simul_callback_record*) {
        onchip_array_model* m = attaching;
        simul_word first = m->registers, last = m->registers + 11;
        SIMUL_RegisterBusReadCallback(p, on_read, m, 0, &first, &last, 4);
        SIMUL_RegisterBusWriteCallback(p, on_write, m, 0, &first, &last, 4);
        first = m->array;
        last = m->array + m->array_size - 1;
        SIMUL_RegisterBusReadCallback(p, on_read, m, 0, &first, &last, 4);
        SIMUL_RegisterBusWriteCallback(p, on_write, m, 0, &first, &last, 4);
        return 1;
    }
    bool attach(simul_instance& s) {
        init();
        attaching = this;
        const bool ok = attach_model(s, attach_init, kind == cmf ? "cmf" : "uc3f") != nullptr;
        attaching = nullptr;
        return ok;
    }
};

// IMMR at SPR 638 and SPR 560 on the SPR bus.
struct immr_model {
    uint32_t immr = 0x30300000u;
    uint32_t spr560 = 0;
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<immr_model*>(user);
        r->x.bus.data = r->x.bus.address == 638 * 4 ? m->immr : m->spr560;
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<immr_model*>(user);
        (r->x.bus.address == 638 * 4 ? m->immr : m->spr560) = r->x.bus.data;
        return 1;
    }
    static inline immr_model* attaching = nullptr;
    static int attach_init(simul_processor_record* p, simul_callback_record*) {
        for (simul_word spr : {simul_word(560), simul_word(638)}) {
            simul_word first = spr * 4, last = spr * 4 + 3;
            SIMUL_RegisterBusReadCallback(p, on_read, attaching, 1, &first, &last, 4);
            SIMUL_RegisterBusWriteCallback(p, on_write, attaching, 1, &first, &last, 4);
        }
        return 1;
    }
    bool attach(simul_instance& s) {
        attaching = this;
        const bool ok = attach_model(s, attach_init, "immr") != nullptr;
        attaching = nullptr;
        return ok;
    }
};

// The IMB flash module: the module configuration register (16-bit) at the
// control base, the array base (32-bit) at +4, the control register
// (16-bit) at +8 with EHV 1, SES 2 and ERASE 4; and the internal RAM's
// module register (0x8007F000) and base register (0x8007FC20, bits 8-9
// select the RAM's place). An erase needs `erase_pulses_needed` pulses.
struct imb_model {
    uint32_t control = 0x3FF800;
    uint32_t array = 0xC0000;
    uint32_t array_size = 0x40000;
    uint32_t ram_select = 3;  // RAM base register bits 8-9
    int erase_pulses_needed = 1;
    model_registers regs;
    uint16_t ram_module = 0x0007;
    std::vector<uint8_t> mem;
    std::map<uint32_t, uint8_t> latched;
    bool interlock = false;
    int erase_pulses = 0, program_pulses = 0, stray_writes = 0;

    void init() {
        regs.base = control;
        regs.bytes.assign(12, 0);
        regs.put(4, 4, array);
        mem.assign(array_size, 0xFF);
    }
    void control_written(uint16_t before) {
        const uint16_t now = uint16_t(regs.get(8, 2));
        if (!(now & 2)) {
            latched.clear();
            interlock = false;
        }
        if ((now & 3) != 3 || (before & 1)) return;
        if (now & 4) {
            if (interlock && ++erase_pulses >= erase_pulses_needed) std::fill(mem.begin(), mem.end(), 0xFF);
            return;
        }
        ++program_pulses;
        for (const auto& [off, v] : latched) mem[off] &= v;
        latched.clear();
    }
    uint32_t read(uint32_t a, int w) {
        if (a == 0x8007F000u) return ram_module;
        if (a == 0x8007FC20u) return ram_select << 8;
        if (a >= control && a < control + 12) return regs.get(a - control, w);
        uint32_t v = 0;
        for (int i = 0; i < w; ++i) v = v << 8 | mem[a - array + uint32_t(i)];
        return v;
    }
    void write(uint32_t a, int w, uint32_t v) {
        if (a == 0x8007F000u) {
            ram_module = uint16_t(v);
            return;
        }
        if (a == 0x8007FC20u) return;
        if (a >= control && a < control + 12) {
            const uint16_t before = uint16_t(regs.get(8, 2));
            regs.put(a - control, w, v);
            if (a - control >= 8) control_written(before);
            return;
        }
        const uint16_t c = uint16_t(regs.get(8, 2));
        if (!(c & 2) || (c & 1)) {
            ++stray_writes;
            return;
        }
        if (c & 4) {
            interlock = true;
            return;
        }
        for (int i = w - 1; i >= 0; --i, v >>= 8) latched[a - array + uint32_t(i)] = uint8_t(v);
    }
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<imb_model*>(user);
        r->x.bus.data = m->read(r->x.bus.address, int(r->x.bus.width / 8));
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<imb_model*>(user);
        m->write(r->x.bus.address, int(r->x.bus.width / 8), r->x.bus.data);
        return 1;
    }
    static inline imb_model* attaching = nullptr;
    static int attach_init(simul_processor_record* p, simul_callback_record*) {
        imb_model* m = attaching;
        const simul_word ranges[4][2] = {{m->control, m->control + 11},
                                         {m->array, m->array + m->array_size - 1},
                                         {0x8007F000u, 0x8007F001u},
                                         {0x8007FC20u, 0x8007FC23u}};
        for (const auto& r : ranges) {
            simul_word first = r[0], last = r[1];
            SIMUL_RegisterBusReadCallback(p, on_read, m, 0, &first, &last, 4);
            SIMUL_RegisterBusWriteCallback(p, on_write, m, 0, &first, &last, 4);
        }
        return 1;
    }
    bool attach(simul_instance& s) {
        init();
        attaching = this;
        const bool ok = attach_model(s, attach_init, "imb") != nullptr;
        attaching = nullptr;
        return ok;
    }
};

}  // namespace ksx::test
