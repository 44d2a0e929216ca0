/*
 * Enables, calibrates, programs, erases and protects three kinds of on-chip flash, called CMF,
 * UC3F and IMB here. Enter switches the flash on, places the block, lifts its protection and opens
 * a target routine's context; program and erase then work on the block, and leave protects it
 * again and closes the context. Base address, part number, timing words and the routine context
 * sit in the module's shared state, so programming depends on an earlier enter, while the erase
 * functions enter by themselves. The CMF multi-block command writes the same line of up to 14
 * units in one routine run.
 */
#include "flash/onchip_flash.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli/args.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "flash/flash_blocks.h"
#include "flash/flash_routine.h"
#include "flash/flash_write.h"

namespace ksx {
namespace {

// Indexed by unit - 1. A row gives offset, size, protect bit, small-block bit and select bit. The
// blocks follow one another without gaps: units 1 to 10 fill 0x0 to 0x7FFFF and units 11 to 20
// fill 0x80000 to 0xFFFFF, so the order of rows must not change.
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

// Rounds x / 10 to the nearest whole number and stores that number minus one in bits 16 to 22. For
// x = 95 the rounded value is 10 and the result is 0x90000. A rounded value of 0 wraps to the full
// field, 0x7F0000.
uint32_t field(uint32_t x) {
    const uint32_t rounded = (x + 5) / 10;
    return (rounded * 0x10000u - 1) & 0x7F0000u;
}

// Reads the bytes with one 32-bit access and assembles them in the target's byte order, so
// register masks can be written as plain numbers.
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

// Clears before it sets, so a bit named in both masks ends up set. This is a separate read and
// write on the target, not one atomic step.
void modify(flash_access& x, const address_value& a, uint32_t set, uint32_t clear) {
    write_word(x, a, (read_word(x, a) & ~clear) | set);
}

address_value register_at(uint32_t offset) { return address_value{adr_kind_std, offset, onchip_register_class, {}}; }

}  // namespace

// Pulls the measured run time into the allowed range and tells the caller through corrected
// whether it had to, so that a warning can be shown.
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

// Turns the calibration time v in milliseconds into the timing words. The band picks divisor and
// tag together, and field() packs the scaled quotient. For part 0x3010 and v = 150 the band is 1:
// 1024000 / 150 / 192 = 35, field gives 0x30000 and the program word is 0x21030000. The erase word
// comes from 50863 / 150 = 339, which gives 0x23210000.
cmf_timing cmf_timing_words(uint32_t part, int v) {
    static constexpr uint32_t old_divisors[5] = {512, 384, 256, 192, 128};
    static constexpr uint32_t divisors[5] = {256, 192, 128, 96, 64};
    static constexpr uint32_t old_tags[5] = {0x28000000, 0x20000000, 0x18000000, 0x10000000, 0x08000000};
    static constexpr uint32_t tags[5] = {0x29000000, 0x21000000, 0x19000000, 0x11000000, 0x09000000};
    static constexpr uint32_t erase_tags[5] = {0x2B000000, 0x23000000, 0x1B000000, 0x13000000, 0x0B000000};
    static constexpr uint32_t mid_erase[5] = {38147, 50863, 76294, 101725, 152588};
    static constexpr uint32_t new_erase[5] = {3815, 5086, 7629, 10173, 15259};
    // Keeps the divisions below from dividing by zero; the band of a value at or below zero is 0
    // in any case.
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
        // Only this branch computes multi_program. With v = 150 it is 2000000 / 150 / 192 = 69,
        // packed to 0x21060000.
        t.program = field(10240000 / ms / divisors[k]) | tags[k];
        t.multi_program = field(2000000 / ms / divisors[k]) | tags[k];
        t.erase = field(new_erase[k] / ms) | erase_tags[k];
    }
    return t;
}

// Units count from 1. Any other unit gives a null pointer, which callers must handle.
const uc3f_block_row* uc3f_block(int unit) {
    return unit >= 1 && unit <= uc3f_block_count ? &uc3f_rows[unit - 1] : nullptr;
}

// The block's parameter is an offset from the internal base, or the full address when the block is
// absolute. The three registers follow each other at distances of 4 bytes.
onchip_registers onchip_register_addresses(const flash_block& b, uint32_t internal_base) {
    const uint32_t base = b.parameter + (b.absolute ? 0 : internal_base);
    onchip_registers r;
    r.configuration = register_at(base);
    r.extended = register_at(base + 4);
    r.control = register_at(base + 8);
    return r;
}

// Erases one block by driving the control register from the host, without the target routine. The
// order is fixed: erase mode, supply check, block select, session start, interlock write, high
// voltage on. All failures are raised as errors, so a normal return means the erase succeeded.
int c3f_erase_block(flash_access& x, flash_block& b, uint32_t internal_base, bool two_modules) {
    const onchip_registers r = onchip_register_addresses(b, internal_base);
    modify(x, r.control, uc3f_pe, 0);
    // The supply bit differs for the first block of a module: unit 1, and also unit 11 when there
    // are two modules, since the second module's rows start there.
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
    // Waits until the high-voltage activity bit drops. A user break also ends the wait, and
    // control then still holds that bit, so the test at the end reports the erase as failed.
    for (;;) {
        control = read_word(x, r.control);
        if (!(control & uc3f_hv_active)) break;
        if (check_user_break_noshow()) break;
        x.d.services.sleep_ms(1);
    }
    // High voltage goes off before the session is closed, and this happens after a user break as
    // well.
    modify(x, r.control, 0, uc3f_ehv);
    modify(x, r.control, 0, uc3f_ses);
    if (!(control & uc3f_erase_good) || (control & uc3f_hv_active)) raise_cmd_error("#emu_errflera");
    return flash_done;
}

// The longer the calibration run took, the smaller the factor: 500 ms gives 22000 / 500 = 44 if no
// limit applies. Each of the two limits that has to step in adds one to *warnings, which the
// caller must have set to zero.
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

// Alternates pulses and verifies, and makes the pulse longer by the first pulse's length after
// every failed verify. Once a verify passes, one more pulse and verify must also pass, unless the
// limit was already reached. Gives false when the limit is passed or the verify after that last
// pulse fails.
bool imb_erase_pulses(const imb_erase_steps& steps) {
    // Stored in total to mark that the last pulse is under way. Both branches compare with it
    // before they look at the time limit, so it is not mistaken for a real total there.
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

// --- chip routines ------------------------------------------------------------------------------

namespace {

#include "flash/images/onchip_images.inc"

constexpr uint32_t onchip_block_class = flash_any_memory_class;
constexpr uint32_t imb_data_class = 0x11000000u;
// Control register bits that survive a change of timing. The rest, 0x3B7F0000, is the room for a
// timing word: the tags fit in 0x3B000000 and the packed field in 0x7F0000.
constexpr uint32_t cmf_keep_mask = 0xC480FFFFu;
constexpr uint32_t cmf_debug_spr = 560;
constexpr uint32_t cmf_debug_value = 0x04000000u;
// The data area lies below the code, 0x1020 bytes before it, as in the UC3F pair below. Parameters
// and buffer have to fit in that gap or they would overwrite the routine.
constexpr uint32_t cmf_data_offset = 0x3FD800u, cmf_code_offset = 0x3FE820u;
constexpr uint32_t uc3f_data_offset = 0x3F8000u, uc3f_code_offset = 0x3F9020u;
constexpr uint32_t uc3f_extended_set = 0xC0000000u;
constexpr uint32_t uc3f_config_clear = 0x80000000u;
constexpr uint32_t imb_ram_module = 0x8007F000u, imb_ram_base = 0x8007FC20u;
// The code starts 288 bytes above the data area, which leaves 32 bytes beside the 256-byte buffer.
// A larger imb_buffer would need a larger offset here.
constexpr uint32_t imb_code_offset = 288;
constexpr uint32_t imb_buffer = 256;
constexpr uint32_t routine_wait_ms = 60000, erase_wait_ms = 240000;

// Special-purpose registers are addressed by number times 4, so register 560 is at offset 2240.
address_value spr_at(uint32_t spr) { return address_value{adr_kind_std, spr * 4, class_spr, {}}; }

uint16_t read_half(flash_access& x, const address_value& a) {
    uint8_t b[2];
    flash_read_raw(x, a, b, 2, 2);
    return target_byte_order(x.d) == 1 ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[0] << 8 | b[1]);
}
void write_half(flash_access& x, const address_value& a, uint16_t v) {
    uint8_t b[2];
    if (target_byte_order(x.d) == 1) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
    } else {
        b[0] = uint8_t(v >> 8);
        b[1] = uint8_t(v);
    }
    flash_write_raw(x, a, b, 2, 2);
}
void write_byte(flash_access& x, const address_value& a, uint8_t v) { flash_write_raw(x, a, &v, 1, 1); }

address_value plus(address_value a, uint32_t n) {
    a.offset += n;
    return a;
}

// IMMR with the flash enabled: the internal base and the part number.
void immr_enable_flash(flash_access& x) {
    const address_value immr = spr_at(immr_spr);
    uint32_t v = read_word(x, immr);
    v |= immr_flash_enable;
    write_word(x, immr, v);
    x.f.onchip.internal_base = immr_internal_base(v);
    x.f.onchip.part_number = immr_part_number(v);
}

void reread_part_number(flash_access& x) { x.f.onchip.part_number = immr_part_number(read_word(x, spr_at(immr_spr))); }

// Gives the block its real address range. The end is inclusive: start 0x8000 with size 0x8000 ends
// at 0xFFFF. The sorted list is rebuilt because the block may now belong at another position.
void place_block(flash_module& f, flash_block& b, uint32_t start, uint32_t size, uint32_t mode) {
    b.start.offset = start;
    b.start.mode = mode;
    b.end = b.start;
    b.end.offset = start + size - 1;
    b.size = int32_t(size);
    flash_rebuild_sorted(f);
}

// Places the built-in image and opens its routine context (the code and
// work areas saved, the registers kept) unless it is in place already.
void routine_prepare(flash_access& x, onchip_image image, address_value code, address_value data, int32_t buffer) {
    flash_target_config& t = x.f.onchip.routine;
    // The context is shared: when several blocks are entered one after another, only the first
    // opens it.
    if (x.f.target.prepared) return;
    // Addresses the user gave take precedence over the built-in ones, each on its own. Without
    // them the built-in places are stored in the target settings, where they can be read later.
    if (x.f.target.explicit_address) {
        if (x.f.target.code_set) code = x.f.target.code;
        if (x.f.target.data_set) data = x.f.target.data;
        if (x.f.target.buffer_size) buffer = x.f.target.buffer_size;
    } else {
        x.f.target.code = code;
        x.f.target.data = data;
        x.f.target.buffer_size = buffer;
    }
    t = flash_target_config{};
    t.code = code;
    t.data = data;
    t.code_set = t.data_set = true;
    t.buffer_size = buffer;
    t.image.assign(image.bytes, image.bytes + image.size);
    // The image is padded with zeros to a multiple of 8, and 16 more bytes are counted behind it.
    // An image of 1001 bytes is padded to 1008 and counts as 1024, which is also how much code
    // memory is saved.
    t.image_size = int32_t(((image.size + 7) & ~7u) + 16);
    t.image.resize(size_t(t.image_size - 16), 0);
    t.configured = true;
    t.code_save.assign(size_t(t.image_size), 0);
    t.data_save.assign(flash_data_save_size, 0);
    x.f.onchip.context_length = flash_routine_open_config(x, t, fpo_data);
    // Set only after the context has been opened, so an error raised while opening does not leave
    // it marked as ready.
    x.f.target.prepared = true;
}

// Does nothing when no context is open, so leaving several blocks in turn closes it once. The flag
// and the saved length are cleared before the close, so an error during it cannot lead to a second
// close.
void routine_release(flash_access& x) {
    if (!x.f.target.prepared) return;
    x.f.target.prepared = false;
    const int32_t length = x.f.onchip.context_length;
    x.f.onchip.context_length = 0;
    flash_routine_close_config(x, x.f.onchip.routine, length);
}

uint32_t routine_buffer(const flash_access& x) {
    const int32_t n = x.f.onchip.routine.buffer_size;
    return uint32_t(n > 0 ? n : flash_buffer_default);
}

// Runs a command with the on-chip routine's configuration. The meaning of width_word and parameter
// depends on the flash kind: CMF passes a part number or timing word and a register address, IMB a
// width and its control base.
uint32_t run(flash_access& x, flash_block& b, uint32_t command, const address_value& a, const uint8_t* data,
             uint32_t length, uint32_t wait_ms, uint32_t* at, uint32_t width_word, uint32_t parameter) {
    return flash_routine_run_config(x, x.f.onchip.routine, b, command, a, data, length, wait_ms, at, width_word,
                                    parameter);
}

// A program run's status as the write path answers it.
int program_status(flash_access& x, uint32_t status, uint32_t command, const address_value& a, uint32_t at) {
    // Some failures come back as a result code and others are raised as errors, so callers must be
    // ready for both. The fail address is the start of the piece at first, and is replaced by the
    // address the routine reported only for the failures that reach the end.
    if (status == frs_ok) return flash_done;
    x.f.fail_address = a;
    if (status == flash_run_timed_out) return emu_err_flash_program;
    if (status == command) raise_cmd_error("#emu_errflstop");
    if (status == frs_timeout) raise_cmd_error("#emu_errfltim");
    if (status == frs_part_id) raise_cmd_error("#emu_errpartid");
    if (status == frs_no_vpp) raise_cmd_error("#emu_errflnovpp");
    x.f.fail_address.offset = at;
    return status == frs_align ? emu_err_align : emu_err_flash_program;
}

// Runs the program command over the data in pieces of the routine's buffer.
int program_pieces(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length,
                   uint32_t width_word, uint32_t parameter) {
    const uint32_t piece = routine_buffer(x);
    for (uint32_t done = 0; done < length;) {
        const uint32_t k = std::min(piece, length - done);
        const address_value p = plus(a, done);
        uint32_t at = p.offset;
        const uint32_t status = run(x, b, frc_program, p, data + done, k, routine_wait_ms, &at, width_word, parameter);
        const int r = program_status(x, status, frc_program, p, at);
        if (r != flash_done) return r;
        done += k;
        // Keeps the link serviced between the pieces of a long run.
        link_poll_throttled();
    }
    x.d.memory.services.cache_invalidate(x.d, a, length);
    return flash_done;
}

// Only the time the run took matters; its status is not looked at. The routine must already be
// prepared.
int calibration_run(flash_access& x, flash_block& b, uint32_t width_word, uint32_t parameter) {
    address_value a = b.start;
    run(x, b, frc_calibrate, a, nullptr, routine_buffer(x), routine_wait_ms, nullptr, width_word, parameter);
    return x.f.onchip.routine.last_run_ms;
}

// --- CMF ---

onchip_registers cmf_registers(flash_access& x, const flash_block& b) {
    return onchip_register_addresses(b, x.f.onchip.internal_base);
}
uint32_t cmf_protect(const flash_block& b) { return b.absolute ? 0xFFu : cmf_protect_bit(b.unit); }
uint32_t cmf_select(const flash_block& b) { return b.absolute ? 0xFF00u : cmf_select_bit(b.unit); }
bool cmf_newer(const flash_access& x) { return x.f.onchip.part_number >= cmf_newer_part; }

// Measures once and stores the timing words for all CMF blocks. The part number must be known
// beforehand because it selects the formula, and a nonzero calibration_ms later tells cmf_enter to
// skip this step.
void cmf_calibrate(flash_access& x, flash_block& b, const onchip_registers& r) {
    bool corrected = false;
    const int v = cmf_calibration_limit(calibration_run(x, b, x.f.onchip.part_number, r.configuration.offset),
                                        &corrected);
    if (corrected) msg_show_warning("#emu_errfltim");
    const cmf_timing t = cmf_timing_words(x.f.onchip.part_number, v);
    x.f.onchip.calibration_ms = v;
    x.f.onchip.program_timing = t.program;
    x.f.onchip.erase_timing = t.erase;
    x.f.onchip.multi_program_timing = t.multi_program;
}

// Ends an erase by leaving the block again, except during a flush, when the block stays entered
// and the routine context stays open.
void leave_unless_flushing(flash_access& x, flash_block& b, flash_leave_fn leave) {
    if (!x.f.flush_running) leave(x, b, -1, 0);
}

// --- UC3F ---

uint32_t c3f_protect(const flash_block& b) {
    const uc3f_block_row* row = uc3f_block(b.unit);
    return b.absolute || !row ? 0xFFu : row->protect;
}
uint32_t c3f_small(const flash_block& b) {
    const uc3f_block_row* row = uc3f_block(b.unit);
    return b.absolute || !row ? 0x3000000u : row->small_block;
}
uint32_t c3f_select(const flash_block& b) {
    const uc3f_block_row* row = uc3f_block(b.unit);
    return b.absolute || !row ? uc3f_select_all : row->select;
}

// --- IMB ---

uint32_t imb_control_base(flash_access& x, const flash_block& b) {
    return b.parameter + (b.absolute ? 0 : x.f.onchip.internal_base);
}

}  // namespace

onchip_image imb_routine_code() { return {imb_routine_image, uint32_t(sizeof imb_routine_image)}; }
onchip_image cmf_routine_code() { return {cmf_routine_image, uint32_t(sizeof cmf_routine_image)}; }
onchip_image uc3f_routine_code() { return {uc3f_routine_image, uint32_t(sizeof uc3f_routine_image)}; }

void cmf_enter(flash_access& x, flash_block& b, int, uint32_t, bool auto_flag) {
    // Delivers the internal base that the block's place, the registers and the work areas below
    // are computed from.
    immr_enable_flash(x);
    const uint32_t base = x.f.onchip.internal_base;
    if (!b.absolute) place_block(x.f, b, base + uint32_t(b.unit - 1) * cmf_block_size, cmf_block_size, onchip_block_class);
    // For AUTO only the address range is set up here; protection, work areas and control register
    // stay untouched.
    if (auto_flag) return;
    const onchip_registers r = cmf_registers(x, b);
    write_word(x, spr_at(cmf_debug_spr), cmf_debug_value);
    // Protection must be off before anything is programmed; cmf_leave sets the same bits again.
    modify(x, r.configuration, 0, cmf_protect(b));
    routine_prepare(x, cmf_routine_code(), register_at(base + cmf_code_offset), register_at(base + cmf_data_offset),
                    flash_buffer_default);
    // Calibration runs the target routine, so it has to follow routine_prepare.
    if (!x.f.onchip.calibration_ms) cmf_calibrate(x, b, r);
    // Swaps the timing in and keeps the other bits. The PE bit is cleared because the register is
    // being set up for programming; cmf_erase sets it.
    const uint32_t old = read_word(x, r.control);
    write_word(x, r.control, (x.f.onchip.program_timing | (old & cmf_keep_mask)) & ~uc3f_pe);
}

// Protects and deselects the block first and only then gives the work areas back.
void cmf_leave(flash_access& x, flash_block& b, int, uint32_t) {
    const onchip_registers r = cmf_registers(x, b);
    modify(x, r.configuration, cmf_protect(b), 0);
    modify(x, r.control, 0, cmf_select(b));
    routine_release(x);
}

// Erases the whole block whatever address and length were passed. It enters the block itself, so
// it can be called on an idle one.
int cmf_erase(flash_access& x, flash_block& b, const address_value&, uint32_t, int, uint32_t, uint32_t) {
    cmf_enter(x, b, -1, 0, false);
    const onchip_registers r = cmf_registers(x, b);
    const uint32_t old = read_word(x, r.control);
    // The erase timing replaces the program timing that cmf_enter has just written, and PE
    // switches the register to erasing.
    write_word(x, r.control, x.f.onchip.erase_timing | (old & cmf_keep_mask) | uc3f_pe);
    reread_part_number(x);
    modify(x, r.control, cmf_select(b), 0);
    address_value start = b.start;
    const uint32_t status = run(x, b, frc_erase, start, nullptr, uint32_t(b.size), erase_wait_ms, nullptr,
                                x.f.onchip.part_number, r.configuration.offset);
    x.d.memory.services.cache_invalidate(x.d, b.start, uint32_t(b.size));
    // Leaving comes before the status test, so that a failed erase, too, ends with the block
    // protected again.
    leave_unless_flushing(x, b, cmf_leave);
    if (status != frs_ok) raise_cmd_error("#emu_errflera");
    return 0;
}

// Expects the block to have been entered without the AUTO flag. Timing and PE are set again on
// every call, because an erase in between leaves the erase values in the register.
int cmf_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int,
                uint32_t, uint32_t) {
    const onchip_registers r = cmf_registers(x, b);
    const uint32_t old = read_word(x, r.control);
    write_word(x, r.control, (x.f.onchip.program_timing | (old & cmf_keep_mask)) & ~uc3f_pe);
    reread_part_number(x);
    modify(x, r.control, cmf_select(b), b.absolute ? 0 : uc3f_ses);
    // Newer parts get the multi-program timing word in the place where older parts get their part
    // number.
    const uint32_t width_word = cmf_newer(x) ? x.f.onchip.multi_program_timing : x.f.onchip.part_number;
    const int result = program_pieces(x, b, a, data, length, width_word, r.configuration.offset);
    // In a big-endian register, the byte at offset 2 holds bits 8 to 15, the range of the select
    // mask 0xFF00. This clears the selection after success; after a failure cmf_leave does it.
    if (result == flash_done) write_byte(x, plus(r.control, 2), 0);
    return result;
}

void c3f_enter(flash_access& x, flash_block& b, int, uint32_t, bool auto_flag) {
    immr_enable_flash(x);
    const uint32_t base = x.f.onchip.internal_base;
    if (!b.absolute) {
        const uc3f_block_row* row = uc3f_block(b.unit);
        // Without a table row there is no offset or size to place the block with.
        if (!row) raise_cmd_error("#emu_noflash");
        place_block(x.f, b, base + row->offset, row->size, onchip_block_class);
    }
    if (auto_flag) return;
    const onchip_registers r = onchip_register_addresses(b, base);
    // Both protection masks are lifted, the ordinary one and the small-block one, since a row may
    // use either. c3f_leave restores them in the same way.
    modify(x, r.configuration, 0, c3f_protect(b));
    modify(x, r.extended, uc3f_extended_set, c3f_small(b));
    routine_prepare(x, uc3f_routine_code(), register_at(base + uc3f_code_offset),
                    register_at(base + uc3f_data_offset), flash_buffer_default);
    modify(x, r.configuration, 0, uc3f_config_clear);
    modify(x, r.control, 0, uc3f_pe);
}

void c3f_leave(flash_access& x, flash_block& b, int, uint32_t) {
    const onchip_registers r = onchip_register_addresses(b, x.f.onchip.internal_base);
    modify(x, r.configuration, c3f_protect(b), 0);
    modify(x, r.extended, c3f_small(b), 0);
    modify(x, r.control, 0, c3f_select(b));
    routine_release(x);
}

int c3f_erase(flash_access& x, flash_block& b, const address_value&, uint32_t, int, uint32_t, uint32_t) {
    c3f_enter(x, b, -1, 0, false);
    try {
        // A failed erase is raised and not returned, so the handler repeats the cache and leave
        // steps before passing the error on. The enter stays outside the try block, so an error
        // there is not followed by a leave.
        c3f_erase_block(x, b, x.f.onchip.internal_base, x.f.onchip.two_uc3f_modules);
    } catch (...) {
        x.d.memory.services.cache_invalidate(x.d, b.start, uint32_t(b.size));
        leave_unless_flushing(x, b, c3f_leave);
        throw;
    }
    x.d.memory.services.cache_invalidate(x.d, b.start, uint32_t(b.size));
    leave_unless_flushing(x, b, c3f_leave);
    return 0;
}

int c3f_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int,
                uint32_t, uint32_t) {
    const onchip_registers r = onchip_register_addresses(b, x.f.onchip.internal_base);
    // PE off selects programming. The supply is checked before any block is selected, so a missing
    // voltage is raised with nothing switched on.
    modify(x, r.control, 0, uc3f_pe);
    const bool first_unit = b.unit == 1 || (x.f.onchip.two_uc3f_modules && b.unit == 11);
    if (!(read_word(x, r.control) & (first_unit ? uc3f_vpp_first : uc3f_vpp_other)))
        raise_cmd_error("#emu_errflnovpp");
    modify(x, r.control, c3f_select(b), 0);
    const int result = program_pieces(x, b, a, data, length, 0, r.configuration.offset);
    // Reached after a result code of either kind. When a status is raised instead, c3f_leave
    // clears the same select bits.
    modify(x, r.control, 0, c3f_select(b));
    return result;
}

// Takes no notice of the AUTO flag: the work areas and the calibration are set up for every kind
// of state. For a relative block, start address and address class are read from the module's own
// registers.
void imb_enter(flash_access& x, flash_block& b, int, uint32_t, bool) {
    if (!b.absolute) immr_enable_flash(x);
    const uint32_t control = imb_control_base(x, b);
    const address_value mcr = register_at(control);
    // Keeps the low 14 bits and forces the top two to 01, so 0xFFFF becomes 0x7FFF. The value is
    // read back because a module that does not answer would not return it.
    const uint16_t config = uint16_t((read_half(x, mcr) & 0x3FFF) | 0x4000);
    write_half(x, mcr, config);
    if (read_half(x, mcr) != config) raise_cmd_error("#emu_noflash");
    uint32_t start = b.start.offset;
    uint32_t mode = b.start.mode;
    if (!b.absolute) {
        start = read_word(x, register_at(control + 4));
        mode = ((config >> 6) & 3) == 1 ? imb_data_class : onchip_block_class;
    }
    const uint32_t size = b.size_parameter;
    // The size comes from the block's definition, not from the chip, and without it no range can
    // be formed.
    if (!size) raise_cmd_error("#emu_noflash");
    address_value code = x.f.target.code, data = x.f.target.data;
    // Without addresses from the user, the routine is put into on-chip RAM, which has to be
    // switched on and located first.
    if (!x.f.target.explicit_address) {
        const address_value module = register_at(imb_ram_module);
        const uint16_t ram = uint16_t(read_half(x, module) & ~0x7u);
        write_half(x, module, ram);
        if (read_half(x, module) != ram) raise_cmd_error("#emu_noflashr");
        // Bits 8 and 9 of the RAM base register choose the address: 1 is 0xFF000, 2 is 0xFFF00000
        // and 3 is 0xFFFFF000. The value 0 names no address and is refused.
        const uint32_t which = (read_word(x, register_at(imb_ram_base)) >> 8) & 3;
        static constexpr uint32_t bases[4] = {0, 0xFF000u, 0xFFF00000u, 0xFFFFF000u};
        const uint32_t ram_base = bases[which];
        if (!which) raise_cmd_error("#emu_noflashr");
        // The RAM must not start inside the flash block. A block at 0xF0000 of size 0x10000
        // contains 0xFF000, because the distance 0xF000 is below the size, so that combination is
        // refused.
        if (ram_base >= start && ram_base - start < size) raise_cmd_error("#emu_flashcfe");
        data = register_at(ram_base);
        code = register_at(ram_base + imb_code_offset);
    }
    x.d.services.sleep_ms(50);
    place_block(x.f, b, start, size, mode);
    x.f.onchip.imb_control = control;
    x.f.onchip.imb_size = size;
    // Calibration is tied to opening the context: entering a further block while it is open keeps
    // the clock factor already found.
    if (!x.f.target.prepared) {
        routine_prepare(x, imb_routine_code(), code, data, int32_t(imb_buffer));
        int warnings = 0;
        x.f.target.clock_factor = imb_clock_factor(calibration_run(x, b, uint32_t(b.bus_width), control), &warnings);
        if (warnings) msg_show_warning("#emu_errfltim");
    }
    x.f.control_window = uint8_t(b.unit);
}

void imb_leave(flash_access& x, flash_block& b, int, uint32_t) {
    // On a big-endian target this is the low byte of the control halfword at offset 8, the one
    // imb_erase drives with 4, 6 and 7. It is cleared before the routine is released.
    write_byte(x, register_at(imb_control_base(x, b) + 9), 0);
    routine_release(x);
}

int imb_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int,
                uint32_t, uint32_t) {
    return program_pieces(x, b, a, data, length, uint32_t(b.programming_width), imb_control_base(x, b));
}

int imb_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int, uint32_t, uint32_t) {
    imb_enter(x, b, -1, 0, false);
    // Only the whole block can be erased. The range can be compared only after imb_enter has
    // placed the block, so a refusal has to leave it again first.
    if (start.offset != b.start.offset || length != uint32_t(b.size)) {
        imb_leave(x, b, -1, 0);
        raise_cmd_error("#flash_errnosec");
    }
    // The step functions are plain function pointers and cannot capture anything, so they get
    // their data through this struct. It has to live until imb_erase_pulses returns.
    struct steps_context {
        flash_access& x;
        flash_block& b;
        address_value control;
    } c{x, b, register_at(imb_control_base(x, b) + 8)};
    imb_erase_steps steps{&c,
                          [](void* p, int ms) {
                              auto& s = *static_cast<steps_context*>(p);
                              // One pulse: prepare the control halfword, write 0 to the block's
                              // start, then raise bit 0 with the value 7. Going back to 6 ends the
                              // pulse, so the time between these two writes is the pulse length.
                              write_half(s.x, s.control, 4);
                              write_half(s.x, s.control, 6);
                              write_half(s.x, s.b.start, 0);
                              write_half(s.x, s.control, 7);
                              const uint32_t t0 = s.x.d.services.ticks_ms();
                              // Waits in steps of about 1 ms and polls the link meanwhile, so a
                              // long pulse does not block it.
                              while (s.x.d.services.ticks_ms() - t0 < uint32_t(ms)) {
                                  link_poll_throttled();
                                  s.x.d.services.sleep_ms(1);
                              }
                              write_half(s.x, s.control, 6);
                              write_half(s.x, s.control, 0);
                              s.x.d.services.sleep_ms(2);
                          },
                          [](void* p) {
                              auto& s = *static_cast<steps_context*>(p);
                              // The blank check runs on the target over the whole block. Any
                              // status other than success, a timeout included, counts as not
                              // erased and leads to a further pulse or to failure.
                              const uint32_t status = run(s.x, s.b, frc_verify_erased, s.b.start, nullptr,
                                                          uint32_t(s.b.size), erase_wait_ms, nullptr, 2, 0);
                              return status == frs_ok;
                          }};
    bool erased = false;
    try {
        erased = imb_erase_pulses(steps);
    } catch (...) {
        leave_unless_flushing(x, b, imb_leave);
        throw;
    }
    x.d.memory.services.cache_invalidate(x.d, b.start, uint32_t(b.size));
    leave_unless_flushing(x, b, imb_leave);
    if (!erased) raise_cmd_error("#emu_errflera");
    return 0;
}

// Programs the range first to last from the debugger's virtual memory. It walks through one block
// length in lines of 64 bytes and gathers, for each line offset, the data of all units. Each group
// in the buffer is a 32-bit mask followed by the lines whose bits are set.
void cmf_multi_program(flash_module& f, debugger_state& d, uint32_t first, uint32_t last) {
    if (!f.onchip.two_cmf_modules) raise_cmd_error("##notimp");
    constexpr int units = 14;
    // group_max is the largest group: a 4-byte mask and 14 lines of 64 bytes, 4 + 896 = 900. It
    // must change together with units or line.
    constexpr uint32_t line = 64, buffer_size = 4096, group_max = 900, window_align = 0x80000;
    flash_access x{f, d};
    // The first block of every unit 1 ... 14 (-1: none).
    int first_block[units + 1];
    std::fill(std::begin(first_block), std::end(first_block), -1);
    for (int i : f.sorted) {
        const flash_block& b = f.blocks[size_t(i)];
        if (b.chip_type == fct_cmfflash && b.unit >= 1 && b.unit <= units && first_block[b.unit] < 0)
            first_block[b.unit] = i;
    }
    if (first_block[1] < 0) raise_cmd_error("#emu_flashnfnd");
    progress_show_and_poll(0, "Programming Flash...");
    // Runs on every way out, also after an error or a user break. Exceptions are swallowed because
    // one that left a destructor during unwinding would end the program; the states are dropped
    // afterwards in any case. It is created before the first block is entered, so a failure
    // halfway through entering is undone too.
    struct finish {
        flash_access& x;
        ~finish() {
            try {
                for (int i : x.f.sorted) {
                    flash_block& b = x.f.blocks[size_t(i)];
                    if (b.state != flash_idle) flash_leave_state(x, b);
                }
            } catch (...) {
            }
            flash_program_off(x.f);
            progress_hide();
        }
    } guard{x};
    for (int u = 1; u <= units; ++u)
        if (first_block[u] >= 0) flash_enter_state(x, f.blocks[size_t(first_block[u])], -1, flash_program);
    flash_block& unit1 = f.blocks[size_t(first_block[1])];
    // The units are addressed from a 512 KB boundary. The range is widened to whole lines: 0x1234
    // as first becomes 0x1200, and as last 0x123F.
    const uint32_t base = first & ~(window_align - 1);
    const uint32_t window_first = first & ~(line - 1);
    const uint32_t window_last = last | (line - 1);
    std::vector<uint8_t> buffer;
    buffer.reserve(buffer_size);
    uint32_t buffer_offset = 0;
    bool buffer_data = false;
    // Appends one word in the target's byte order, as the routine on the target reads it.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            buffer.push_back(uint8_t(target_byte_order(d) == 1 ? v >> (8 * i) : v >> (24 - 8 * i)));
    };
    auto flush = [&](uint32_t offset) {
        // A buffer that holds nothing but zero masks is dropped without running the routine. The
        // next group then sets a new start offset, so blank stretches cost no target time.
        if (buffer_data) {
            if (x.f.onchip.part_number < cmf_newer_part) raise_cmd_error("##notimp");
            address_value a = unit1.start;
            // The address of the first group in the buffer. The routine gets no address for later
            // groups, which is why lines without data still put a zero mask in the buffer.
            a.offset = base + buffer_offset;
            uint32_t at = a.offset;
            const uint32_t status =
                run(x, unit1, frc_multi_program, a, buffer.data(), uint32_t(buffer.size()), routine_wait_ms, &at,
                    x.f.onchip.multi_program_timing, x.f.onchip.internal_base);
            const int r = program_status(x, status, frc_multi_program, a, at);
            if (r != flash_done) {
                emu_set_error_at(d, r, x.f.fail_address);
                emu_raise_pending_error(d);
            }
            progress_show_and_poll(int(uint64_t(offset) * 100 / cmf_block_size), "Programming Flash...");
        }
        buffer.clear();
        buffer_data = false;
    };
    for (uint32_t o = 0; o < cmf_block_size; o += line) {
        // Flushes while a full group may no longer fit. Three full groups take 2700 bytes and
        // leave 1396, enough for a fourth; after that only 496 remain. It must come before
        // buffer_offset is updated, since the flush still needs the old value.
        if (buffer_size - buffer.size() < group_max) flush(o);
        if (buffer.empty()) buffer_offset = o;
        if (check_user_break_noshow()) raise_message("interrupted");
        // The mask is known only after all units have been looked at, so a zero is stored first
        // and its position remembered.
        const size_t mask_at = buffer.size();
        put32(0);
        uint32_t mask = 0;
        for (int j = 0; j < units; ++j) {
            const uint32_t at = base + uint32_t(j) * cmf_block_size + o;
            if (at < window_first || at > window_last) continue;
            uint8_t bytes[line];
            const address_value vm{adr_kind_std, at, class_vm, {}};
            const int r = mem_read(d, vm, line, 0, bytes);
            // Result 37 is passed over without an error; that unit's line is left out of the
            // group.
            if (r == 37) continue;
            if (r != link_result_done) {
                emu_set_error_at(d, r, vm);
                emu_raise_pending_error(d);
            }
            // A line of all 0xFF equals erased flash and need not be programmed.
            if (std::all_of(bytes, bytes + line, [](uint8_t c) { return c == 0xFF; })) continue;
            // Unit 1 has bit 15 and unit 14 has bit 2. With data for units 1 and 3 the mask is
            // 0xA000 and 128 bytes follow, unit 1 first; the lines must stay in this order to
            // match the bits.
            mask |= 1u << (15 - j);
            buffer.insert(buffer.end(), bytes, bytes + line);
        }
        if (mask) {
            buffer_data = true;
            for (int i = 0; i < 4; ++i)
                buffer[mask_at + size_t(i)] =
                    uint8_t(target_byte_order(d) == 1 ? mask >> (8 * i) : mask >> (24 - 8 * i));
        }
    }
    // Sends the last groups, which were too few to trigger a flush inside the loop.
    flush(cmf_block_size);
}

}  // namespace ksx
