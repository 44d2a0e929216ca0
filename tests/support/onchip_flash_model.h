// The on-chip flash modules for the flash programming tests: the CMF and
// UC3F modules and IMMR are the simulator's own (simul/simul_onchip_flash.h),
// attached one by one with the tests' fault switches; the IMB flash module
// of the older parts lives here.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "simul/simul_api.h"
#include "simul/simul_onchip_flash.h"
#include "support/simul_doubles.h"

namespace ksx::test {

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
    onchip_register_block regs;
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
