#include "flash/onchip_flash.h"

#include "cli/args.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

constexpr uc3f_block_row uc3f_rows[uc3f_block_count] = {
    {0x0, 0x4000, 0x0, 0x2000000, 0x20000},     {0x4000, 0xC000, 0x80, 0x0, 0x8000},
    {0x10000, 0xC000, 0x40, 0x0, 0x4000},       {0x1C000, 0x4000, 0x0, 0x1000000, 0x10000},
    {0x20000, 0x10000, 0x20, 0x0, 0x2000},      {0x30000, 0x10000, 0x10, 0x0, 0x1000},
    {0x40000, 0x10000, 0x8, 0x0, 0x800},        {0x50000, 0x10000, 0x4, 0x0, 0x400},
    {0x60000, 0x10000, 0x2, 0x0, 0x200},        {0x70000, 0x10000, 0x1, 0x0, 0x100},
    {0x80000, 0x10000, 0x80, 0x0, 0x8000},      {0x90000, 0x10000, 0x40, 0x0, 0x4000},
    {0xA0000, 0x10000, 0x20, 0x0, 0x2000},      {0xB0000, 0x10000, 0x10, 0x0, 0x1000},
    {0xC0000, 0x10000, 0x8, 0x0, 0x800},        {0xD0000, 0x10000, 0x4, 0x0, 0x400},
    {0xE0000, 0x4000, 0x0, 0x2000000, 0x20000}, {0xE4000, 0xC000, 0x2, 0x0, 0x200},
    {0xF0000, 0xC000, 0x1, 0x0, 0x100},         {0xFC000, 0x4000, 0x0, 0x0, 0x10000},
};

// The five calibration bands: below 111 ms, to 166, to 221, to 332, above.
int band(int v) { return v < 111 ? 0 : v < 167 ? 1 : v < 222 ? 2 : v < 333 ? 3 : 4; }

uint32_t field(uint32_t x) {
    const uint32_t rounded = (x + 5) / 10;
    return (rounded * 0x10000u - 1) & 0x7F0000u;
}

uint32_t read_word(flash_access& x, const address_value& a) {
    uint8_t b[4];
    flash_read_raw(x, a, b, 4, 4);
    return target_byte_order(x.d) == 1 ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                             uint32_t(b[3]) << 24
                                       : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void write_word(flash_access& x, const address_value& a, uint32_t v) {
    uint8_t b[4];
    if (target_byte_order(x.d) == 1) {
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
    } else {
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
    }
    flash_write_raw(x, a, b, 4, 4);
}

void modify(flash_access& x, const address_value& a, uint32_t set, uint32_t clear) {
    write_word(x, a, (read_word(x, a) & ~clear) | set);
}

address_value register_at(uint32_t offset) { return address_value{adr_kind_std, offset, onchip_register_class, {}}; }

}  // namespace

int cmf_calibration_limit(int run_ms, bool* corrected) {
    *corrected = false;
    if (run_ms < cmf_calibration_min_ms) {
        *corrected = true;
        return cmf_calibration_min_ms;
    }
    if (run_ms > cmf_calibration_max_ms) {
        *corrected = true;
        return cmf_calibration_max_ms;
    }
    return run_ms;
}

cmf_timing cmf_timing_words(uint32_t part, int v) {
    static constexpr uint32_t old_divisors[5] = {512, 384, 256, 192, 128};
    static constexpr uint32_t divisors[5] = {256, 192, 128, 96, 64};
    static constexpr uint32_t old_tags[5] = {0x28000000, 0x20000000, 0x18000000, 0x10000000, 0x08000000};
    static constexpr uint32_t tags[5] = {0x29000000, 0x21000000, 0x19000000, 0x11000000, 0x09000000};
    static constexpr uint32_t erase_tags[5] = {0x2B000000, 0x23000000, 0x1B000000, 0x13000000, 0x0B000000};
    static constexpr uint32_t mid_erase[5] = {38147, 50863, 76294, 101725, 152588};
    static constexpr uint32_t new_erase[5] = {3815, 5086, 7629, 10173, 15259};
    const uint32_t ms = uint32_t(v > 0 ? v : 1);
    const int k = band(v);
    cmf_timing t;
    if (part == 0x0400) {
        t.program = field(512000 / ms / old_divisors[k]) | old_tags[k];
        t.erase = old_tags[k];
    } else if (part == 0x3010 || part == 0x3020 || part == 0x3021) {
        t.program = field(1024000 / ms / divisors[k]) | tags[k];
        t.erase = field(mid_erase[k] / ms) | erase_tags[k];
    } else {
        t.program = field(10240000 / ms / divisors[k]) | tags[k];
        t.multi_program = field(2000000 / ms / divisors[k]) | tags[k];
        t.erase = field(new_erase[k] / ms) | erase_tags[k];
    }
    return t;
}

const uc3f_block_row* uc3f_block(int unit) {
    return unit >= 1 && unit <= uc3f_block_count ? &uc3f_rows[unit - 1] : nullptr;
}

onchip_registers onchip_register_addresses(const flash_block& b, uint32_t internal_base) {
    const uint32_t base = b.parameter + (b.absolute ? 0 : internal_base);
    onchip_registers r;
    r.configuration = register_at(base);
    r.extended = register_at(base + 4);
    r.control = register_at(base + 8);
    return r;
}

int c3f_erase_block(flash_access& x, flash_block& b, uint32_t internal_base, bool two_modules) {
    const onchip_registers r = onchip_register_addresses(b, internal_base);
    modify(x, r.control, uc3f_pe, 0);
    const bool first_unit = b.unit == 1 || (two_modules && b.unit == 11);
    const uint32_t vpp = first_unit ? uc3f_vpp_first : uc3f_vpp_other;
    if (!(read_word(x, r.control) & vpp)) raise_cmd_error("#emu_errflnovpp");
    const uc3f_block_row* row = uc3f_block(b.unit);
    const uint32_t select = b.absolute || !row ? uc3f_select_all : row->select;
    modify(x, r.control, select, 0);
    modify(x, r.control, uc3f_ses, 0);
    const uint8_t zero = 0;
    flash_write_raw(x, b.start, &zero, 1, 1);  // the erase interlock
    modify(x, r.control, uc3f_ehv, 0);
    uint32_t control = 0;
    for (;;) {
        control = read_word(x, r.control);
        if (!(control & uc3f_hv_active)) break;
        if (check_user_break_noshow()) break;
        x.d.services.sleep_ms(1);
    }
    modify(x, r.control, 0, uc3f_ehv);
    modify(x, r.control, 0, uc3f_ses);
    if (!(control & uc3f_erase_good) || (control & uc3f_hv_active)) raise_cmd_error("#emu_errflera");
    return flash_done;
}

int imb_clock_factor(int run_ms, int* warnings) {
    if (run_ms < imb_calibration_min_ms) {
        run_ms = imb_calibration_min_ms;
        ++*warnings;
    }
    int factor = 22000 / run_ms;
    if (factor < imb_clock_factor_min) {
        factor = imb_clock_factor_min;
        ++*warnings;
    }
    return factor;
}

bool imb_erase_pulses(const imb_erase_steps& steps) {
    constexpr int finished = 1000000;
    int pulse = imb_first_pulse_ms;
    int total = imb_first_pulse_ms;
    for (;;) {
        steps.pulse(steps.context, pulse);
        if (steps.verify(steps.context)) {
            if (total == finished) return true;
            if (total >= imb_erase_limit_ms) return true;
            // The margin pulse: as long as the erase took so far.
            pulse = total;
            total = finished;
            continue;
        }
        if (total == finished) return false;
        total += pulse;
        pulse += imb_first_pulse_ms;
        if (total > imb_erase_limit_ms) return false;
    }
}

}  // namespace ksx
