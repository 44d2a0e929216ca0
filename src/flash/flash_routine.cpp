/*
 * Runs flash operations as a routine on the target's own processor. Configuring records where code
 * and work area lie; opening saves that memory and places the image and a breakpoint; a run writes
 * a parameter block, starts the processor, waits for the stop and reads a status back; closing
 * restores the memory. Without a code range or a file, opening and closing do nothing and a run
 * sets just the program counter, so the routine must already be in place. The flash_target
 * functions at the end turn the status into results or errors.
 */
#include "flash/flash_routine.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cpuviews/register_images.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "flash/flash_blocks.h"

namespace ksx {

namespace {

// A multiple of 4, so that an aligned start stays aligned from piece to piece.
constexpr uint32_t piece_size = 4096;
constexpr uint32_t run_timed_out = flash_run_timed_out;

// Addresses in these spaces count four per register. The parameter block carries the offset
// divided by 4.
bool spr_space(uint32_t mode) {
    const uint32_t space = mode & 0xFF0000u;
    return space == flash_space_spr || space == flash_space_dcr;
}

// Stores a word in the target's byte order, as the routine reads it there. With target_byte_order
// true 0x11223344 becomes 44 33 22 11, otherwise 11 22 33 44.
void put32(const flash_access& x, uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[target_byte_order(x.d) ? i : 3 - i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const flash_access& x, const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[target_byte_order(x.d) ? i : 3 - i]) << (8 * i);
    return v;
}

// Moves a range between the target and a host buffer in 4096-byte pieces
// of 32-bit accesses.
void copy_in(flash_access& x, address_value a, uint8_t* out, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = std::min(piece_size, n - done);
        // Width 4 is used only for an aligned address and a length divisible by 4. Of 4098 aligned
        // bytes the first 4096 go with width 4 and the last 2 with width 0.
        flash_read_raw(x, a, out + done, k, (k % 4 || a.offset % 4) ? 0 : 4);
        a.offset += k;
        done += k;
    }
}
void copy_out(flash_access& x, address_value a, const uint8_t* in, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = std::min(piece_size, n - done);
        flash_write_raw(x, a, in + done, k, (k % 4 || a.offset % 4) ? 0 : 4);
        a.offset += k;
        done += k;
    }
}

// 0 means that no size is set. Opening uses this value both for the saved area and for the setup,
// so the two agree.
uint32_t buffer_or_default(const flash_target_config& t) {
    return uint32_t(t.buffer_size ? t.buffer_size : flash_buffer_default);
}

// A clock set by the user wins and is passed in thousands: 8000000 gives 8000. Otherwise program
// and lock commands get the clock factor, erase commands and the erase check the block's
// parameter, and the rest 0.
uint32_t clock_word(const flash_module& f, const flash_block& b, uint32_t command) {
    if (f.clock) return f.clock / 1000;
    switch (command) {
    case frc_program:
    case frc_multi_program:
    case frc_lock:
    case frc_unlock: return uint32_t(f.target.clock_factor);
    case frc_erase:
    case frc_erase_device:
    case frc_verify_erased: return b.parameter;
    default: return 0;
    }
}

// The cases need no break because raise_cmd_error does not return.
[[noreturn]] void raise_status(uint32_t status) {
    switch (status) {
    case frs_timeout: raise_cmd_error("#emu_errfltim");
    case frs_part_id: raise_cmd_error("#emu_errpartid");
    case frs_no_vpp: raise_cmd_error("#emu_errflnovpp");
    default: raise_cmd_error("#emu_errflera");
    }
}

bool addresses_set(const flash_target_config& t) { return t.code_set || t.data_set; }

}  // namespace

// The block size passed here has to match the one in flash_routine_open, since the buffer is what
// remains beside it.
void flash_target_configure(flash_module& f, const flash_target_request& r) {
    f.context_length = 0;
    flash_target_apply(f.target, r, fpo_data);
}

// Rebuilds the configuration from the request, keeping the old data address if none is given. The
// save buffers are cleared, so this must not run between opening and closing a routine.
void flash_target_apply(flash_target_config& t, const flash_target_request& r, uint32_t block_size) {
    t.buffer_size = 0;
    t.code_save.clear();
    t.data_save.clear();
    t.image = r.image;
    // The file is padded to a multiple of 8 and 16 bytes are added for the return breakpoint: 100
    // bytes give 104 + 16 = 120. The stored image holds just the 104.
    t.image_size = r.image.empty() ? 0 : int32_t(((r.image.size() + 7) & ~size_t(7)) + 16);
    t.image.resize(size_t(std::max(t.image_size - 16, 0)), 0);
    uint32_t code_length = r.code_length;
    address_value data = r.data_given ? r.data : t.data;
    uint32_t data_length = r.data_length;
    // Without a file the code range itself gives the size, rounded down to 8, so 0x1005 gives
    // 0x1000. Opening then writes no image, only the breakpoint in the last 16 bytes.
    if (r.code_range && r.image.empty()) t.image_size = int32_t(code_length & ~7u);
    if (r.code_range || !r.image.empty()) {
        // With a single range the work area follows the image: 0x1000 bytes at 0x2000 and an image
        // size of 120 put it at 0x2078 with 3976 bytes.
        if (r.code_range && !r.data_range) {
            data = r.code;
            data.offset = r.code.offset + uint32_t(t.image_size);
            data_length = code_length > uint32_t(t.image_size) ? code_length - uint32_t(t.image_size) : 0;
            code_length = uint32_t(t.image_size);
        }
        t.configured = true;
        t.code_save.assign(size_t(t.image_size) + 5120, 0);
        t.data_save.assign(flash_data_save_size, 0);
    } else {
        t.configured = false;
    }
    if (r.code_range || r.data_range) {
        // 256 bytes stay for the routine's stack, the rest of the head for
        // the parameter block.
        const int64_t room = int64_t(data_length) - int64_t(flash_routine_stack) - int64_t(block_size);
        // The signed 64-bit room goes negative for a short area and is clamped to 0; an unsigned
        // difference would wrap to a huge size.
        t.buffer_size = int32_t(std::clamp<int64_t>(room, 0, flash_buffer_max));
    } else if (r.size_given) {
        t.buffer_size = std::min(r.buffer_size, flash_buffer_max);
    }
    if (r.code_given || r.code_range) {
        t.code = r.code;
        t.code.mode = flash_default_class(r.code.mode);
        t.code_set = true;
    }
    if (r.data_given || r.data_range || (r.code_range && !r.data_range)) {
        t.data = data;
        t.data.mode = flash_default_class(data.mode);
        t.data_set = true;
    }
    t.explicit_address = r.code_given || r.data_given || r.code_range || r.data_range;
}

int32_t flash_routine_open(flash_access& x) { return flash_routine_open_config(x, x.f.target, fpo_data); }

// Returns the number of work area bytes saved, which the caller hands to the closing function, or
// 0 when nothing was placed. The code area is saved before the image is written, or closing would
// put back the routine instead of the former contents.
int32_t flash_routine_open_config(flash_access& x, flash_target_config& t, uint32_t block_size) {
    if (!t.configured) return 0;
    const uint32_t image = uint32_t(t.image_size);
    t.code_save.resize(std::max<size_t>(t.code_save.size(), image));
    copy_in(x, t.code, t.code_save.data(), image);
    if (!t.image.empty()) copy_out(x, t.code, t.image.data(), image - 16);
    address_value ret = t.code;
    // The routine returns to this address and stops at the breakpoint. An image size of 120 at
    // 0x1000 puts it at 0x1068, right behind the padded image.
    ret.offset += image - 16;
    uint8_t word[4];
    put32(x, word, x.d.cpu.soft_bp_pattern_word);
    flash_write_raw(x, ret, word, 4, 4);
    // Stack, buffer and parameter block, rounded up to 4 so that an aligned area can be copied in
    // 32-bit accesses.
    const uint32_t length = (flash_routine_stack + buffer_or_default(t) + block_size + 3) & ~3u;
    t.data_save.resize(std::max<size_t>(t.data_save.size(), length));
    copy_in(x, t.data, t.data_save.data(), length);
    target_routine_setup(x.d, t.code.offset, ret.offset, t.data.offset, buffer_or_default(t) + block_size,
                         flash_routine_stack);
    return int32_t(length);
}

void flash_routine_close(flash_access& x, int32_t length) { flash_routine_close_config(x, x.f.target, length); }

void flash_routine_close_config(flash_access& x, flash_target_config& t, int32_t length) {
    if (!t.configured || length == 0) return;
    // The work area was saved after the image was placed: put it back first
    // so that where the two areas overlap the code area's bytes win.
    copy_out(x, t.data, t.data_save.data(), uint32_t(length));
    copy_out(x, t.code, t.code_save.data(), uint32_t(t.image_size));
    target_routine_restore(x.d);
}

uint32_t flash_routine_run(flash_access& x, flash_block& b, uint32_t command, const address_value& a,
                           const uint8_t* data, uint32_t length, uint32_t wait_ms, uint32_t* address) {
    return flash_routine_run_config(x, x.f.target, b, command, a, data, length, wait_ms, address,
                                    uint32_t(b.programming_width), b.parameter);
}

// Returns what the routine left in the command word, or the time-out value. A result equal to the
// command means that the routine stopped without storing a status, and the callers test for that.
uint32_t flash_routine_run_config(flash_access& x, flash_target_config& t, flash_block& b, uint32_t command,
                                  const address_value& a, const uint8_t* data, uint32_t length, uint32_t wait_ms,
                                  uint32_t* address, uint32_t access_width, uint32_t parameter) {
    // Five data bytes take 8 in the block, the last 3 zero, while the length word still says 5.
    // Without data only the head is written.
    const uint32_t data_bytes = data ? (length + 3) & ~3u : 0;
    std::vector<uint8_t> block(fpo_data + data_bytes, 0);
    address_value base = b.start;
    flash_unit_first_start(x.f, b.unit, &base);
    put32(x, &block[fpo_base], spr_space(base.mode) ? base.offset / 4 : base.offset);
    put32(x, &block[fpo_bus_width], uint32_t(b.bus_width));
    put32(x, &block[fpo_access_width], access_width);
    put32(x, &block[fpo_parameter], parameter);
    put32(x, &block[fpo_address], spr_space(a.mode) ? a.offset / 4 : a.offset);
    put32(x, &block[fpo_length], length);
    put32(x, &block[fpo_clock], clock_word(x.f, b, command));
    put32(x, &block[fpo_command], command);
    if (data) std::memcpy(&block[fpo_data], data, length);
    copy_out(x, t.data, block.data(), uint32_t(block.size()));
    if (t.configured)
        target_routine_set_entry(x.d);
    else
        reg_write_raise(x.d, regset_main, regw::pc, 0xFFFFFFFFu, t.code.offset);
    // Start and end have to be read from the same clock, so the choice between the two sources is
    // made in one place.
    const auto clock = [&x] { return x.f.routine_clock_ms ? x.f.routine_clock_ms(x.d) : x.d.services.ticks_ms(); };
    const uint32_t t0 = clock();
    emu_go_request(x.d, go_mode_go);
    const bool running = emu_wait_stopped(x.d, wait_ms) != 0;
    t.last_run_ms = int32_t(clock() - t0);
    // The processor is halted so that it does not go on in the routine. *address stays as the
    // caller preset it.
    if (running) {
        emu_break(x.d, 0);
        return run_timed_out;
    }
    uint8_t head[fpo_data];
    copy_in(x, t.data, head, fpo_data);
    if (address) *address = get32(x, &head[fpo_address]);
    return get32(x, &head[fpo_command]);
}

int flash_target_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int,
                       uint32_t, uint32_t flags) {
    if (!addresses_set(x.f.target)) raise_cmd_error("#flash_notset");
    const bool whole = flags & fcf_bulk;
    const uint32_t command = whole ? frc_erase_device : frc_erase;
    const uint32_t status =
        flash_routine_run(x, b, command, start, nullptr, length, whole && b.chip_type == fct_target ? 960000 : 240000,
                          nullptr);
    // Done before the status is judged, since a failed or timed-out erase can have changed the
    // contents too.
    x.d.memory.services.cache_invalidate(x.d, start, length);
    if (status == run_timed_out) raise_cmd_error("#emu_errflera");
    // Has to precede the tests below, which raise errors for the same values: a whole-device erase
    // that the routine did not carry out goes back to the caller as its status.
    if (whole && (status == frc_erase_device || status == frs_not_implemented || status == frs_not_implemented_2))
        return int(status);
    if (status == frs_ok) return 0;
    if (status == frs_timeout || status == frs_part_id || status == frs_no_vpp) raise_status(status);
    if (status == frs_not_implemented || status == frs_not_implemented_2) raise_cmd_error("#emu_errnotimp");
    if (status == command) raise_cmd_error("#emu_errflstop");
    raise_cmd_error("#emu_errflera");
}

// Null data asks for calibration instead of programming. After a time-out the start address is
// reported, because none was read back; other failures report the address from the routine.
int flash_target_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data,
                         uint32_t length, int, uint32_t, uint32_t) {
    const uint32_t command = data ? frc_program : frc_calibrate;
    uint32_t at = a.offset;
    const uint32_t status = flash_routine_run(x, b, command, a, data, length, 60000, &at);
    if (status == frs_ok) return flash_done;
    if (status == run_timed_out) {
        x.f.fail_address = a;
        return emu_err_flash_program;
    }
    if (status == command) raise_cmd_error("#emu_errflstop");
    if (status == frs_timeout || status == frs_part_id || status == frs_no_vpp) raise_status(status);
    x.f.fail_address = a;
    // Undoes the division made for the parameter block: offset 0x800 goes out as 0x200 and comes
    // back as 0x800.
    x.f.fail_address.offset = spr_space(a.mode) ? at * 4 : at;
    return status == frs_align ? emu_err_align : emu_err_flash_program;
}

void flash_target_enter(flash_access& x, flash_block&, int, uint32_t, bool) {
    if (!addresses_set(x.f.target)) raise_cmd_error("#flash_notset");
    // Further calls before the leave find prepared set and take no second snapshot.
    if (!x.f.target.prepared) {
        register_snapshot(x.d);
        x.f.target.prepared = true;
    }
}

void flash_target_leave(flash_access& x, flash_block&, int, uint32_t) {
    // The registers are swapped only if an enter took a snapshot; the mode goes to idle either
    // way.
    if (x.f.target.prepared) {
        register_swap(x.d);
        x.f.target.prepared = false;
    }
    x.f.mode = flash_idle;
}

void flash_target_lock(flash_access& x, flash_block& b, const address_value& a, int, uint32_t, uint32_t, bool lock) {
    const uint32_t command = lock ? frc_lock : frc_unlock;
    uint32_t at = a.offset;
    const uint32_t status = flash_routine_run(x, b, command, a, nullptr, 0, 10000, &at);
    if (status == frs_ok) return;
    if (status == command) raise_cmd_error("#emu_errflstop");
    address_value where = a;
    if (status != run_timed_out) where.offset = at;
    // The error is recorded with its address first, since the next call raises whatever is
    // pending.
    emu_set_error_at(x.d, emu_err_flash_program, where);
    emu_raise_pending_error(x.d);
}

}  // namespace ksx
