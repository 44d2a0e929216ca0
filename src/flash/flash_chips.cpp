/*
 * Programs, erases and locks flash chips behind a debug link by writing their command bytes to the
 * target and polling the status the chip returns. The chip table at the end binds a type number to
 * erase, program, enter, leave and lock functions plus a flags word, and flash_chip hands out that
 * record. The family functions spread a command over the parallel devices on the bus (the lanes),
 * send it through flash_write_raw and test replies in the low byte of a lane. Program functions
 * return flash_done or an error code, with the failing address in x.f.fail_address, while erase
 * and lock functions report failure through raise_cmd_error.
 */
#include "flash/flash_chips.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "flash/flash_blocks.h"
#include "flash/flash_routine.h"
#include "flash/onchip_flash.h"

namespace ksx {

// --- patterns and target access -------------------------------------------------------------

int flash_lane_bytes(uint32_t flags) {
    // Codes 0 and 1 both give one byte, and 3 or more gives four, so the result is never zero and
    // can serve as a divisor. Callers take min(w, result) as the lane for building commands, but
    // use the unclamped value to pick command variants and work out buffer sizes.
    const uint32_t code = flags & fcf_lane_code;
    return code == 2 ? 2 : code >= 3 ? 4 : 1;
}

// Puts c in the low byte of every lane and zero elsewhere, so one bus access commands the parallel
// devices together. With w = 4 and lane = 2, 0x40 becomes 40 00 40 00 on a little-endian target
// and 00 40 00 40 on a big-endian one. The buffer at out must hold w bytes.
void flash_pattern(uint8_t c, int w, int lane, bool little_endian, uint8_t* out) {
    // A lane wider than the access shrinks to w, and a lane of 0 becomes 1, which also keeps the
    // loop below advancing.
    lane = std::clamp(lane, 1, std::max(w, 1));
    std::memset(out, 0, size_t(w));
    for (int g = 0; g + lane <= w; g += lane) out[little_endian ? g : g + lane - 1] = c;
}

// Unlock cycles count from the first start address of the block's unit, not from the block itself,
// so blocks of one unit share the same pair. The cell numbers are scaled by the bus width: with w
// = 2 and no address flags, the offsets are 0x5555 * 2 = 0xAAAA and 0x2AAA * 2 = 0x5554.
void flash_unlock_addresses(const flash_module& f, const flash_block& b, uint32_t flags, address_value* first,
                            address_value* second) {
    address_value base = b.start;
    flash_unit_first_start(f, b.unit, &base);
    const uint32_t w = uint32_t(b.bus_width);
    uint32_t a1 = (flags & fcf_short_unlock) ? 0x555 : 0x5555;
    uint32_t a2 = (flags & fcf_short_unlock) ? 0x2AA : 0x2AAA;
    if (flags & fcf_unlock_double) {
        a1 *= 2;
        a2 *= 2;
    }
    *first = base;
    *second = base;
    first->offset = base.offset + a1 * w;
    // The extra w applies only together with doubling. With short addresses, doubling and w = 1,
    // the first offset is 0xAAA and the second 0x2AA * 2 + 1 = 0x555, not 0x554.
    second->offset = base.offset + a2 * w + ((flags & fcf_unlock_double) && (flags & fcf_second_plus_w) ? w : 0);
}

// The guard is held for the whole transfer, including the error path. A link failure is recorded
// with the address and raised here, so the family functions do not check a result after a write.
void flash_write_raw(flash_access& x, const address_value& a, const uint8_t* data, uint32_t length, int width) {
    flash_busy_guard g(x.f);
    const int r = mem_write(x.d, a, length, width, data, mwm_write);
    if (r != link_result_done) {
        emu_set_error_at(x.d, r, a);
        emu_raise_pending_error(x.d);
    }
}

void flash_read_raw(flash_access& x, const address_value& a, uint8_t* out, uint32_t length, int width) {
    flash_busy_guard g(x.f);
    // Status polls must reach the device: no host cache answers them.
    const int r = mem_read_request_finish(x.d, a, length, mem_read_dispatch(x.d, a, length, width, false), out);
    if (r != link_result_done) {
        emu_set_error_at(x.d, r, a);
        emu_raise_pending_error(x.d);
    }
}

namespace {

bool little(const flash_access& x) { return target_byte_order(x.d) == 1; }

address_value plus(address_value a, uint32_t n) {
    a.offset += n;
    return a;
}

// The pattern goes out as a single access of width w, so the lanes get the command in the same
// cycle. The buffer limits w to 8 bytes.
void command(flash_access& x, const address_value& a, uint8_t c, int w, int lane) {
    uint8_t p[8];
    flash_pattern(c, w, lane, little(x), p);
    flash_write_raw(x, a, p, uint32_t(w), w);
}

// Low-byte indices of the lanes of a w-byte access.
template <typename F>
void each_lane(const flash_access& x, int w, int lane, F fn) {
    // Uses the same clamp and stepping as flash_pattern, so the byte index handed to fn is the one
    // where a command byte for that lane would sit.
    lane = std::clamp(lane, 1, std::max(w, 1));
    for (int g = 0; g + lane <= w; g += lane) fn(little(x) ? g : g + lane - 1);
}

// Tests only the low byte of a lane, as the upper bytes of a 16 or 32-bit lane carry no status
// bits used here. Readiness is asked with this function, since the slowest device decides, and
// errors with lanes_any, since one failing device is enough.
bool lanes_all(const flash_access& x, const uint8_t* v, int w, int lane, uint8_t mask, uint8_t want) {
    bool all = true;
    each_lane(x, w, lane, [&](int i) { all &= (v[i] & mask) == want; });
    return all;
}

bool lanes_any(const flash_access& x, const uint8_t* v, int w, int lane, uint8_t mask) {
    bool any = false;
    each_lane(x, w, lane, [&](int i) { any |= (v[i] & mask) != 0; });
    return any;
}

uint32_t now(const flash_access& x) { return x.d.services.ticks_ms(); }

// Reset commands go to the block start moved by the module's offset, and the d_program and d_erase
// paths use the same address as their fixed command address.
address_value block_reset_address(const flash_access& x, const flash_block& b) {
    return plus(b.start, x.f.offset);
}

// Records where programming stopped and gives back the code to return, so a caller can write
// "return program_failed(x, p)" after its own clean-up commands.
int program_failed(flash_access& x, const address_value& at) {
    x.f.fail_address = at;
    return emu_err_flash_program;
}

// Reads the status at `a` until the ready bit is set in every lane, for
// up to `ms` (a user break ends the wait); false on time-out or break.
bool wait_ready_ms(flash_access& x, const address_value& a, int w, int lane, uint32_t ms, uint8_t* status) {
    // The unsigned difference now - t0 stays right when the millisecond counter wraps. The status
    // is read before the time is checked, so at least one read takes place even with ms = 0.
    const uint32_t t0 = now(x);
    while (true) {
        flash_read_raw(x, a, status, uint32_t(w), w);
        // On success, status still holds the read that showed ready, and callers test its error
        // bits straight afterwards. They must not look at it after a false result, which is why
        // they join the two tests with && or ||.
        if (lanes_all(x, status, w, lane, 0x80, 0x80)) return true;
        if (now(x) - t0 >= ms || check_user_break_noshow()) return false;
        x.d.services.sleep_ms(1);
    }
}

// Bounded by a number of reads instead of a time, without sleeping or checking for a user break.
// This suits single program operations, where a one-millisecond sleep per unit would dominate the
// run time.
bool wait_ready_reads(flash_access& x, const address_value& a, int w, int lane, int reads, uint8_t* status) {
    for (int i = 0; i < reads; ++i) {
        flash_read_raw(x, a, status, uint32_t(w), w);
        if (lanes_all(x, status, w, lane, 0x80, 0x80)) return true;
    }
    return false;
}

// --- family A: devices without embedded algorithms -------------------------------------------------

// A lane that is done gets 0xFF (read) in place of its command and data.
void mask_lanes(uint8_t* p, const bool* done, int w, int lane) {
    // Here g is the byte offset and k the lane number. With w = 4 and lane = 2, done[1] covers
    // bytes 2 and 3. The eight entries callers provide are enough for 8 bytes of one-byte lanes.
    for (int g = 0, k = 0; g + lane <= w; g += lane, ++k)
        if (done[k]) std::memset(p + g, 0xFF, size_t(lane));
}

// Pulse programming driven from the host: setup 0x40, the data, a timed pulse, verify 0xC0 and a
// read back, repeated up to 25 times per unit. Lanes that already match drop out of later pulses,
// so a slow device gets more pulses without overprogramming its neighbours. Works in whole w-byte
// units.
int a_program(flash_access& x, flash_block&, const address_value& a, const uint8_t* data, uint32_t length, int w,
              uint32_t, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    uint8_t setup[8], unit[8], verify[8], v[8];
    for (uint32_t off = 0; off + uint32_t(w) <= length; off += uint32_t(w)) {
        const address_value p = plus(a, off);
        bool done[8] = {};
        bool all = false;
        for (int t = 0; t < 25 && !all; ++t) {
            // The three patterns are rebuilt on every pulse because mask_lanes overwrites them and
            // the set of finished lanes grows.
            flash_pattern(0x40, w, lane, little(x), setup);
            flash_pattern(0xC0, w, lane, little(x), verify);
            std::memcpy(unit, data + off, size_t(w));
            mask_lanes(setup, done, w, lane);
            mask_lanes(unit, done, w, lane);
            mask_lanes(verify, done, w, lane);
            flash_write_raw(x, p, setup, uint32_t(w), w);
            flash_write_raw(x, p, unit, uint32_t(w), w);
            // The chip does not time the pulse itself: it lasts from the data write to the verify
            // command. The 6 microseconds after that command let the verify level settle before
            // the read.
            delay_us(10);
            flash_write_raw(x, p, verify, uint32_t(w), w);
            delay_us(6);
            flash_read_raw(x, p, v, uint32_t(w), w);
            all = true;
            for (int g = 0, k = 0; g + lane <= w; g += lane, ++k) {
                // Once set, a lane stays done. It was sent 0xFF instead of the verify command on
                // later pulses, so its later reads need not be compared again. The whole lane is
                // compared, not just its low byte.
                done[k] = done[k] || std::memcmp(v + g, data + off + uint32_t(g), size_t(lane)) == 0;
                all &= done[k];
            }
        }
        if (!all) {
            // Leaves verify mode, so that the array can be read again, before the failure is
            // returned.
            command(x, a, 0x00, w, lane);
            return program_failed(x, p);
        }
        // Keeps the link serviced about once per 16 bytes, not after every unit, which would slow
        // programming.
        if ((off & 15) == 0) link_poll_throttled();
    }
    command(x, a, 0x00, w, lane);
    return flash_done;
}

// Two 0xFF writes are needed because a device waiting for program data takes the first one as that
// data, and only the second as a reset. The final 0x00 selects array reads.
void a_reset(flash_access& x, flash_block& b, int, uint32_t flags) {
    const int w = b.bus_width;
    const int lane = std::min(w, flash_lane_bytes(flags));
    command(x, block_reset_address(x, b), 0xFF, w, lane);
    command(x, block_reset_address(x, b), 0xFF, w, lane);
    command(x, block_reset_address(x, b), 0x00, w, lane);
}

void a_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool) { a_reset(x, b, selection, flags); }

// Reads the range in pieces of the default buffer size and stops at the first nonzero byte, so a
// block that needs programming is usually recognised early.
bool a_block_reads_zero(flash_access& x, const address_value& start, uint32_t length, int w) {
    std::vector<uint8_t> buf(flash_buffer_default);
    for (uint32_t off = 0; off < length;) {
        const uint32_t n = std::min(uint32_t(buf.size()), length - off);
        flash_read_raw(x, plus(start, off), buf.data(), n, w);
        if (std::any_of(buf.begin(), buf.begin() + n, [](uint8_t c) { return c != 0; })) return false;
        off += n;
    }
    return true;
}

// Erase of the whole block: programmed to 0x00 first, then erase pulses
// until every unit verifies 0xFF. A failing unit gets the next pulse at
// its address, with the lanes that already verified left out.
int a_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int w, uint32_t parameter,
            uint32_t flags) {
    // These parts can only be erased as a whole, so a partial range is refused before any command
    // is sent.
    if (start.offset != b.start.offset || length != uint32_t(b.size)) raise_cmd_error("#flash_errnosec");
    const int lane = std::min(w, flash_lane_bytes(flags));
    bool ok = true;
    // Cells must all be programmed before a bulk erase, or those already at 1 would be erased too
    // far. A block that already reads zero skips this slow pass. If the pass fails, ok is false
    // and no erase pulse is given, but the reset and cache steps below still run.
    if (!a_block_reads_zero(x, start, length, w)) {
        const std::vector<uint8_t> zeros(length, 0);
        ok = a_program(x, b, start, zeros.data(), length, w, parameter, flags) == flash_done;
    }
    address_value at = start;
    // Carries the lane results of the failing unit from one pulse to the next. On the first pulse
    // it is clear, so every lane is erased.
    bool done[8] = {};
    uint8_t erase[8], verify[8], v[8];
    for (int t = 0; ok && t < 1000; ++t) {
        flash_pattern(0x20, w, lane, little(x), erase);
        // If a 16-bit unit with one-byte lanes verified as FF 7F, done is {true, false} and the
        // next command is FF 20: only the second device gets another pulse.
        mask_lanes(erase, done, w, lane);
        // The erase command takes effect only when it is written twice. The pulse then lasts until
        // the verify command below ends it, about 10 ms later.
        flash_write_raw(x, at, erase, uint32_t(w), w);
        flash_write_raw(x, at, erase, uint32_t(w), w);
        x.d.services.sleep_ms(10);
        bool verified = true;
        // The scan starts from the beginning of the block after every pulse and stops at the first
        // bad unit. The verify command has to be given again for each address.
        for (uint32_t off = 0; verified && off + uint32_t(w) <= length; off += uint32_t(w)) {
            const address_value p = plus(start, off);
            std::fill(done, done + 8, false);
            flash_pattern(0xA0, w, lane, little(x), verify);
            flash_write_raw(x, p, verify, uint32_t(w), w);
            delay_us(6);
            flash_read_raw(x, p, v, uint32_t(w), w);
            for (int g = 0, k = 0; g + lane <= w; g += lane, ++k) {
                done[k] = std::all_of(v + g, v + g + lane, [](uint8_t c) { return c == 0xFF; });
                verified &= done[k];
            }
            // Only the failing unit is remembered. The loop ends here, so done still describes
            // this unit when the next pulse is masked.
            if (!verified) at = p;
        }
        if (verified) break;
        // Reached only when the 1000th pulse has not verified either, as success leaves the loop
        // one line earlier.
        if (t == 999) ok = false;
    }
    // The reset and the cache invalidation come before the error is raised, so a failed erase also
    // leaves the device in read mode and drops stale host data.
    a_reset(x, b, -1, flags);
    x.d.memory.services.cache_invalidate(x.d, start, length);
    if (!ok) raise_cmd_error("#emu_errflera");
    return 0;
}

// --- family B: embedded algorithms with unlock cycles -------------------------------------------

// Data polling on bits 7 and 5: true when every lane shows the data's bit 7.
bool b_poll(flash_access& x, const address_value& a, const uint8_t* data, int w, int lane, uint32_t flags) {
    uint8_t v[8];
    for (int i = 0; i < 1000; ++i) {
        // These two reads only create bus activity, the second at an address with bit 3 flipped.
        // Their data is overwritten by the read that follows.
        if (flags & fcf_extra_poll_reads) {
            flash_read_raw(x, a, v, uint32_t(w), w);
            address_value toggled = a;
            toggled.offset ^= 8;
            flash_read_raw(x, toggled, v, uint32_t(w), w);
        }
        flash_read_raw(x, a, v, uint32_t(w), w);
        bool done = true, timed_out = false;
        // While programming runs, bit 7 reads as the inverse of the data's bit 7. Bit 5 means
        // time-out only in a lane that still differs, since a finished lane returns array data, in
        // which bit 5 may well be 1.
        each_lane(x, w, lane, [&](int k) {
            if ((v[k] ^ data[k]) & 0x80) {
                done = false;
                if (v[k] & 0x20) timed_out = true;
            }
        });
        if (done) return true;
        // Bit 7 may turn valid at the same moment as bit 5 is set, so one more read decides.
        // Writing 0x80 and first seeing 0x20, then 0x80, therefore counts as success. With
        // fcf_no_dq5 bit 5 is ignored, and only the limit of 1000 polls ends a failing unit.
        if (timed_out && !(flags & fcf_no_dq5)) {
            flash_read_raw(x, a, v, uint32_t(w), w);
            bool equal = true;
            each_lane(x, w, lane, [&](int k) { equal &= ((v[k] ^ data[k]) & 0x80) == 0; });
            return equal;
        }
    }
    return false;
}

// Starts the device's own program algorithm for each unit and polls it with b_poll. There are
// three ways in: unlock bypass, the full unlock sequence, or a plain 0x10 setup at the unit's
// address. Bypass takes precedence when both flags are set.
int b_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int w,
              uint32_t, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    address_value u1, u2;
    flash_unlock_addresses(x.f, b, flags, &u1, &u2);
    const bool bypass = flags & fcf_unlock_bypass;
    // Runs on success and on failure alike. A device left in bypass mode would not take normal
    // commands, so 0x90, 0x00 has to be sent before returning.
    auto finish = [&] {
        if (bypass) {
            command(x, u1, 0x90, w, lane);
            command(x, u1, 0x00, w, lane);
        }
        command(x, a, 0x00, w, lane);
    };
    // Entering bypass once costs three writes and saves two per unit: after this a unit needs only
    // 0xA0 and its data instead of AA, 55, A0 and data.
    if (bypass) {
        command(x, u1, 0xAA, w, lane);
        command(x, u2, 0x55, w, lane);
        command(x, u1, 0x20, w, lane);
    }
    for (uint32_t off = 0; off + uint32_t(w) <= length; off += uint32_t(w)) {
        const address_value p = plus(a, off);
        if (bypass) {
            command(x, u1, 0xA0, w, lane);
        } else if (flags & fcf_unlock_cycles) {
            command(x, u1, 0xAA, w, lane);
            command(x, u2, 0x55, w, lane);
            command(x, u1, 0xA0, w, lane);
        } else {
            command(x, p, 0x10, w, lane);
        }
        flash_write_raw(x, p, data + off, uint32_t(w), w);
        // The pointer passed must address this unit's own data, as b_poll compares the bytes at
        // the lane indices with it.
        if (!b_poll(x, p, data + off, w, lane, flags)) {
            finish();
            return program_failed(x, p);
        }
        if ((off & 15) == 0) link_poll_throttled();
    }
    finish();
    return flash_done;
}

// Write-buffer program: pieces up to the buffer's boundaries, each loaded
// with its word count and confirmed at its last word.
int b_buffer_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length,
                     int w, uint32_t, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    const uint32_t words = (flags & fcf_buffer_size) == fcf_buffer_64 ? 64 : 32;
    // Buffer size in bytes over the whole bus, never below one access. With 32 words, w = 4 and
    // 2-byte lanes it is 32 * 4 / 2 = 64 bytes.
    const uint32_t buffer = std::max(words * uint32_t(w) / uint32_t(flash_lane_bytes(flags)), uint32_t(w));
    address_value u1, u2;
    flash_unlock_addresses(x.f, b, flags, &u1, &u2);
    for (uint32_t done = 0; done + uint32_t(w) <= length;) {
        const address_value p = plus(a, done);
        // A load may not cross a buffer boundary. With a 64-byte buffer, w = 4 and an offset
        // ending in 0x30, room is 16 bytes, so k = 4 and the count sent is 3. The next piece then
        // starts on the boundary. The start address must be aligned to w, as n is rounded down to
        // whole units.
        const uint32_t room = buffer - p.offset % buffer;
        const uint32_t n = std::min(room, length - done) / uint32_t(w) * uint32_t(w);
        const uint32_t k = n / uint32_t(w);
        command(x, u1, 0xAA, w, lane);
        command(x, u2, 0x55, w, lane);
        command(x, p, 0x25, w, lane);
        uint8_t count[8];
        // The device expects the number of units minus one. For 4-byte lanes the flag repeats it
        // in both 16-bit halves, so 0x0F goes out as 0F 00 0F 00 on a little-endian target.
        flash_pattern(uint8_t(k - 1), w, (flags & fcf_count_both_halves) && lane == 4 ? 2 : lane, little(x), count);
        flash_write_raw(x, p, count, uint32_t(w), w);
        flash_write_raw(x, p, data + done, n, w);
        const address_value last = plus(p, n - uint32_t(w));
        command(x, last, 0x29, w, lane);
        delay_us(4);
        // Data polling is valid at the last address loaded, hence the compare with the last unit's
        // data. The failure address, however, is the start of the piece, because the buffer is
        // programmed as one operation.
        if (!b_poll(x, last, data + done + n - uint32_t(w), w, lane, flags)) {
            command(x, a, 0x00, w, lane);
            return program_failed(x, p);
        }
        done += n;
        link_poll_throttled();
    }
    command(x, a, 0x00, w, lane);
    return flash_done;
}

// Written twice, like the other families' resets, and independent of the selection argument, so
// the erase can pass -1.
void b_reset(flash_access& x, flash_block& b, int, uint32_t flags) {
    const int w = b.bus_width;
    const int lane = std::min(w, flash_lane_bytes(flags));
    command(x, block_reset_address(x, b), 0xF0, w, lane);
    command(x, block_reset_address(x, b), 0xF0, w, lane);
}

void b_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool) { b_reset(x, b, selection, flags); }

int b_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t, int w, uint32_t parameter,
            uint32_t flags) {
    const bool whole = flags & fcf_bulk;
    const uint32_t code = flags & fcf_lane_code;
    // A sector erase needs a lane code from 1 to 4, while a bulk erase is accepted with any code.
    if ((code < 1 || code > 4) && !whole) raise_cmd_error("#flash_errnosec");
    const int lane = std::min(w, flash_lane_bytes(flags));
    address_value u1, u2;
    flash_unlock_addresses(x.f, b, flags, &u1, &u2);
    // The sector is the block start plus the caller's offset and the module's offset. Its address
    // serves both for the erase command and for polling.
    const address_value sector = plus(start, parameter + x.f.offset);
    // Five unlock writes come before the last command, which alone separates the cases: 0x10 at
    // the first unlock address erases the chip, 0x30 at the sector erases the sector. Without
    // unlock cycles the command is simply given twice.
    if (flags & fcf_unlock_cycles) {
        command(x, u1, 0xAA, w, lane);
        command(x, u2, 0x55, w, lane);
        command(x, u1, 0x80, w, lane);
        command(x, u1, 0xAA, w, lane);
        command(x, u2, 0x55, w, lane);
        if (whole)
            command(x, u1, 0x10, w, lane);
        else
            command(x, sector, 0x30, w, lane);
    } else {
        command(x, sector, 0x30, w, lane);
        command(x, sector, 0x30, w, lane);
    }
    // Limits are in milliseconds: 12 seconds for a sector, 4 minutes for a bulk erase, doubled per
    // exponent step. An exponent of 2 gives 960000 ms, or 16 minutes.
    const uint32_t limit = whole ? 240000u << ((flags & fcf_erase_exponent) >> 14) : 12000u;
    const uint32_t t0 = now(x);
    bool ok = false;
    uint8_t v[8];
    while (true) {
        flash_read_raw(x, sector, v, uint32_t(w), w);
        // Erased cells read 1, so bit 7 stays 0 during the erase and turns to 1 at its end. No
        // comparison data is needed, unlike in b_poll.
        if (lanes_all(x, v, w, lane, 0x80, 0x80)) {
            ok = true;
            break;
        }
        // As in b_poll, bit 5 is confirmed by one more read, since the erase may have finished
        // between the two bits.
        if (!(flags & fcf_no_dq5) && lanes_any(x, v, w, lane, 0x20)) {
            flash_read_raw(x, sector, v, uint32_t(w), w);
            ok = lanes_all(x, v, w, lane, 0x80, 0x80);
            break;
        }
        // A time-out or user break leaves ok false, so the erase is reported as failed after the
        // reset below.
        if (now(x) - t0 >= limit || check_user_break_noshow()) break;
        x.d.services.sleep_ms(1);
    }
    b_reset(x, b, -1, flags);
    x.d.memory.services.cache_invalidate(x.d, start, uint32_t(b.size));
    if (!ok) raise_cmd_error("#emu_errflera");
    return 0;
}

// --- family D: status-register devices --------------------------------------------------------

uint32_t variant(uint32_t flags) { return (flags & fcf_variant) >> 12; }

// Sends a setup command and the data for each unit, then reads the status register until bit 7
// shows ready. The setup byte is 0x40 except for two combinations of lane width and variant,
// tested on the unclamped lane width.
int d_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int w,
              uint32_t, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    const address_value home = block_reset_address(x, b);
    uint8_t setup = 0x40;
    if (flash_lane_bytes(flags) == 2 && variant(flags) == 2) setup = 0x44;
    if (flash_lane_bytes(flags) == 4 && variant(flags) == 3) setup = 0x04;
    // Error bits in the status register stay set until cleared, so an error from an earlier
    // operation would otherwise fail the first unit.
    command(x, home, 0x50, w, lane);
    uint8_t v[8];
    for (uint32_t off = 0; off + uint32_t(w) <= length; off += uint32_t(w)) {
        const address_value p = plus(a, off);
        command(x, (flags & fcf_setup_at_block) ? home : p, setup, w, lane);
        flash_write_raw(x, p, data + off, uint32_t(w), w);
        // Bits 3 to 5 are the error bits and count only once the device is ready. The
        // short-circuit keeps v from being judged after a time-out.
        if (!wait_ready_reads(x, p, w, lane, 1000, v) || lanes_any(x, v, w, lane, 0x38)) {
            command(x, home, 0xFF, w, lane);
            return program_failed(x, p);
        }
        if ((off & 15) == 0) link_poll_throttled();
    }
    // The device answers reads with its status until 0xFF returns it to array data, on both ways
    // out.
    command(x, home, 0xFF, w, lane);
    return flash_done;
}

// Page program of the M29F800A: whole 256-byte pages only.
constexpr uint32_t d_page = 256;

// Loads a page after one 0x41 command and polls once per page. Page rules are checked as the loop
// reaches a page: a length of 600 programs two pages, then fails at a + 512 because only 88 bytes
// remain.
int d_page_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length,
                   int w, uint32_t parameter, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    const address_value home = plus(a, parameter);
    auto fail = [&](const address_value& at) {
        command(x, home, 0xFF, w, lane);
        command(x, home, 0xFF, w, lane);
        return program_failed(x, at);
    };
    // Checked before any command is sent, so this exit needs no reset.
    if (w != b.bus_width) return program_failed(x, a);
    command(x, a, 0x50, w, lane);
    uint8_t v[8];
    for (uint32_t done = 0; done < length; done += d_page) {
        const address_value p = plus(a, done);
        if (p.offset % d_page || length - done < d_page) return fail(p);
        command(x, p, 0x41, w, lane);
        // The page is written in 4-byte accesses whatever w is, while commands and status reads
        // keep the bus width.
        flash_write_raw(x, p, data + done, d_page, 4);
        if (!wait_ready_reads(x, p, w, lane, 1000, v) || lanes_any(x, v, w, lane, 0x30)) return fail(p);
        link_poll_throttled();
    }
    command(x, home, 0xFF, w, lane);
    return flash_done;
}

void d_reset(flash_access& x, flash_block& b, int, uint32_t flags) {
    const int w = b.bus_width;
    const int lane = std::min(w, flash_lane_bytes(flags));
    command(x, block_reset_address(x, b), 0xFF, w, lane);
    command(x, block_reset_address(x, b), 0xFF, w, lane);
}

void d_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool) { d_reset(x, b, selection, flags); }

// Erases the block at start + parameter with a setup and confirm pair, then waits up to 10 seconds
// for ready. The flags may move the setup to the fixed block address, but the confirm and the
// status reads use the erase address itself.
int d_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int w, uint32_t parameter,
            uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    const address_value ea = plus(start, parameter);
    uint8_t setup = 0x20, confirm = 0xD0;
    if (flash_lane_bytes(flags) == 2 && variant(flags) == 2) setup = 0x24;
    if (flash_lane_bytes(flags) == 4 && variant(flags) == 3) {
        setup = 0x02;
        confirm = 0x0D;
    }
    command(x, (flags & fcf_setup_at_block) ? block_reset_address(x, b) : plus(ea, x.f.offset), setup, w, lane);
    command(x, ea, confirm, w, lane);
    if (flags & fcf_double_confirm) command(x, ea, confirm, w, lane);
    uint8_t v[8];
    // If the wait ends by time-out or user break, the error bits are not looked at and ok is
    // false.
    const bool ok = wait_ready_ms(x, ea, w, lane, 10000, v) && !lanes_any(x, v, w, lane, 0x38);
    d_reset(x, b, -1, flags);
    x.d.memory.services.cache_invalidate(x.d, start, length);
    if (!ok) raise_cmd_error("#emu_errflera");
    return 0;
}

// Locks with 0x60, 0x01 or unlocks with 0x60, 0xD0, after clearing old status errors with 0x50.
// Only one and two-byte lanes get these commands; with four-byte lanes the function just resets
// the device.
void d_lock(flash_access& x, flash_block& b, const address_value& a, int w, uint32_t parameter, uint32_t flags,
            bool lock) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    if (flash_lane_bytes(flags) <= 2) {
        const address_value at = plus(a, parameter + x.f.offset);
        command(x, at, 0x50, w, lane);
        command(x, at, 0x60, w, lane);
        command(x, at, lock ? 0x01 : 0xD0, w, lane);
        uint8_t v[8];
        const bool ok = wait_ready_ms(x, at, w, lane, 5000, v) && !lanes_any(x, v, w, lane, 0x38);
        d_reset(x, b, -1, flags);
        if (!ok) raise_cmd_error("#emu_errfllock");
        return;
    }
    d_reset(x, b, -1, flags);
}

// --- family E: page-buffer devices -----------------------------------------------------------

constexpr uint32_t e_device_block = 0x10000;

// The count cycle of the page buffer: units - 1 in the low byte of every
// 16-bit lane (16-bit devices) or in every byte (byte devices).
void e_count(flash_access& x, const address_value& at, uint32_t count, int w, int lane) {
    // Takes the count already reduced by one. It never exceeds 127, because a piece is at most 128
    // units, so the second write, the high part, is zero.
    command(x, at, uint8_t(count), w, lane);
    command(x, at, 0x00, w, lane);
}

// Loads a piece into a page buffer while the previous piece may still be programming, then queues
// it. The error check of a piece therefore comes one round later, or after the loop for the last
// one.
int e_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int w,
              uint32_t parameter, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    if (w != b.bus_width) return program_failed(x, a);
    const address_value home = plus(a, parameter);
    // The block and global status registers sit at fixed places from the start of each 64 KB
    // device block. With w = 2 and 2-byte lanes they are at offsets 2 and 4; with one-byte lanes,
    // at 2 * w and 4 * w.
    const uint32_t bsr_at = uint32_t(w) * (lane == 2 ? 1 : 2), gsr_at = uint32_t(w) * (lane == 2 ? 2 : 4);
    uint8_t v[8];
    address_value piece_at = a;
    // Reports piece_at, the piece in hand when the error shows. Because of the overlap, that can
    // be the piece after the one whose status is bad.
    auto fail = [&] {
        command(x, home, 0xFF, w, lane);
        command(x, home, 0xFF, w, lane);
        return program_failed(x, piece_at);
    };
    auto reads_until = [&](const address_value& at, uint8_t mask, uint8_t want) {
        for (int i = 0; i < 1000; ++i) {
            flash_read_raw(x, at, v, uint32_t(w), w);
            if (lanes_all(x, v, w, lane, mask, want)) return true;
        }
        return false;
    };
    bool pending = false;
    address_value pending_bsr{};
    // Ready on the global status, then no error in the pending piece's block status.
    auto previous_ok = [&](const address_value& gsr) {
        // Nothing has been queued on the first round, nor with a length of zero, so there is
        // nothing to wait for.
        if (!pending) return true;
        if (!reads_until(gsr, 0x80, 0x80)) return false;
        flash_read_raw(x, pending_bsr, v, uint32_t(w), w);
        return !lanes_any(x, v, w, lane, 0x34);
    };
    command(x, a, 0x50, w, lane);
    address_value gsr = a;
    for (uint32_t done = 0; done < length;) {
        piece_at = plus(a, done);
        // A piece ends at the page buffer size, at the end of the data or at the 64 KB block edge.
        // From offset 0xFF80 with w = 2 and 512 bytes left, n is min(512, 256, 128) = 128 and
        // count is 63; the next piece starts at 0x10000 and uses that block's status registers.
        uint32_t n = std::min({length - done, 128u * uint32_t(w), e_device_block - piece_at.offset % e_device_block});
        if (n > 3) n &= ~3u;
        const uint32_t count = n / uint32_t(w) - 1;
        address_value m = piece_at;
        m.offset -= m.offset % e_device_block;
        gsr = plus(m, gsr_at);
        const address_value bsr = plus(m, bsr_at);
        command(x, gsr, 0x71, w, lane);
        // Bit 2 of the global status says that a page buffer is free. Loading before that would
        // touch a buffer still in use.
        if (!reads_until(gsr, 0x04, 0x04)) return fail();
        command(x, gsr, 0xE0, w, lane);
        e_count(x, piece_at, count, w, lane);
        flash_write_raw(x, piece_at, data + done, n, x.f.wide_access && n % 4 == 0 ? 4 : w);
        command(x, gsr, 0x71, w, lane);
        // The block's queue must have room, shown by bit 3 being clear, and the previous piece
        // must be finished and free of errors, before 0x0C moves the buffer into flash.
        if (!reads_until(bsr, 0x08, 0x00)) return fail();
        if (!previous_ok(gsr)) return fail();
        command(x, piece_at, 0x0C, w, lane);
        // The same count is given twice per piece: first for loading the buffer, then for writing
        // it to flash.
        e_count(x, piece_at, count, w, lane);
        pending = true;
        pending_bsr = bsr;
        done += n;
        link_poll_throttled();
    }
    // Waits for the last queued piece, whose result no later round would check.
    if (!previous_ok(gsr)) return fail();
    command(x, home, 0xFF, w, lane);
    return flash_done;
}

int e_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int w, uint32_t parameter,
            uint32_t flags) {
    // Bulk erase is refused before any command reaches the device.
    if (flags & fcf_bulk) raise_cmd_error("#flash_errnobulk");
    const int lane = std::min(w, flash_lane_bytes(flags));
    const address_value ea = plus(start, parameter);
    const address_value confirm = plus(ea, x.f.offset);
    command(x, ea, 0x20, w, lane);
    // The confirm and the status reads use the address with the module offset added, whereas the
    // setup goes to the plain erase address.
    command(x, confirm, 0xD0, w, lane);
    command(x, confirm, 0xD0, w, lane);
    uint8_t v[8];
    const bool ok = wait_ready_ms(x, confirm, w, lane, 10000, v) && !lanes_any(x, v, w, lane, 0x38);
    d_reset(x, b, -1, flags);
    x.d.memory.services.cache_invalidate(x.d, start, length);
    if (!ok) raise_cmd_error("#emu_errflera");
    return 0;
}

// --- family F: write-buffer devices ---------------------------------------------------------

void count_pattern(const flash_access& x, uint32_t count, int w, uint32_t flags, uint8_t* out) {
    // Four-byte lanes get the full 32-bit count in target byte order, so 0x1FF becomes FF 01 00 00
    // on a little-endian target. Narrower lanes, or accesses below 4 bytes, get just the low byte.
    const int lane = flash_lane_bytes(flags);
    if (lane == 4 && w >= 4) {
        std::memset(out, 0, size_t(w));
        for (int g = 0; g + 4 <= w; g += 4)
            for (int i = 0; i < 4; ++i) out[g + (little(x) ? i : 3 - i)] = uint8_t(count >> (8 * i));
        return;
    }
    flash_pattern(uint8_t(count), w, std::min(w, lane), little(x), out);
}

int f_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int w,
              uint32_t, uint32_t flags) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    // Bits 4 to 7 of the flags are a power of two. With an exponent of 5, w = 2 and 2-byte lanes
    // the buffer is 2 * 32 / 2 = 32 bytes, so a full piece sends a count of 15.
    const uint32_t buffer = uint32_t(w) * (1u << ((flags >> 4) & 0xF)) / uint32_t(flash_lane_bytes(flags));
    const uint8_t write_to_buffer = variant(flags) == 1 ? 0xE9 : 0xE8;
    uint8_t v[8];
    command(x, a, 0x50, w, lane);
    address_value cur = a;
    address_value piece_at = a;
    uint32_t done = 0;
    // The reset goes to the piece being programmed, while the address reported is the one passed
    // in.
    auto fail = [&](const address_value& at) {
        command(x, piece_at, 0xFF, w, lane);
        command(x, piece_at, 0xFF, w, lane);
        return program_failed(x, at);
    };
    while (done < length) {
        piece_at = cur;
        // The division that gives the buffer size can yield 0 when the access is narrower than the
        // lane. That case takes the remaining data as one piece and also avoids a modulo by zero.
        const uint32_t room = buffer ? buffer - (cur.offset % buffer) : length - done;
        const uint32_t piece = std::min(room, length - done);
        const uint32_t t0 = now(x);
        while (true) {
            // The command is repeated on every try, because its status reply tells whether a
            // buffer is free at that moment. Error bits are checked before ready, so a failed
            // device is not given data.
            command(x, cur, write_to_buffer, w, lane);
            flash_read_raw(x, cur, v, uint32_t(w), w);
            if (lanes_any(x, v, w, lane, 0x38)) return fail(cur);
            if (lanes_all(x, v, w, lane, 0x80, 0x80)) break;
            if (now(x) - t0 >= 1000) return fail(cur);
        }
        uint8_t count[8];
        count_pattern(x, piece / uint32_t(w) - 1, w, flags, count);
        flash_write_raw(x, cur, count, uint32_t(w), w);
        flash_write_raw(x, cur, data + done, piece, w);
        // cur moves on before the confirm, so the confirm and the wait must use piece_at, which
        // still names the piece just loaded.
        cur.offset += piece;
        done += piece;
        command(x, piece_at, 0xD0, w, lane);
        link_poll_throttled();
        if (!wait_ready_ms(x, piece_at, w, lane, 1000, v) || lanes_any(x, v, w, lane, 0x38)) return fail(cur);
    }
    command(x, piece_at, 0xFF, w, lane);
    command(x, piece_at, 0xFF, w, lane);
    return flash_done;
}

// Erases one block, or the whole device when the bulk flag is set, where only the setup byte (0x30
// instead of 0x20) and the time limit differ.
int f_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int w, uint32_t parameter,
            uint32_t flags) {
    const bool whole = flags & fcf_bulk;
    const int lane = std::min(w, flash_lane_bytes(flags));
    const address_value ea = plus(start, parameter);
    uint8_t v[8];
    command(x, ea, 0x50, w, lane);
    // Sends one write buffer full of 0xFF to the block before the erase. Programming can only
    // clear bits, so this changes no cell. The result of its wait is dropped, and the erase status
    // below decides.
    if (flags & fcf_buffer_preerase) {
        const uint32_t words = (1u << ((flags >> 4) & 0xF)) / uint32_t(flash_lane_bytes(flags));
        command(x, b.start, 0xE8, w, lane);
        uint8_t count[8];
        count_pattern(x, words - 1, w, flags, count);
        flash_write_raw(x, b.start, count, uint32_t(w), w);
        std::vector<uint8_t> ff(size_t(words) * uint32_t(w), 0xFF);
        flash_write_raw(x, b.start, ff.data(), uint32_t(ff.size()), w);
        command(x, b.start, 0xD0, w, lane);
        wait_ready_ms(x, b.start, w, lane, 1000, v);
    }
    command(x, ea, whole ? 0x30 : 0x20, w, lane);
    command(x, ea, 0xD0, w, lane);
    const bool ok = wait_ready_ms(x, ea, w, lane, whole ? 240000 : 12000, v) && !lanes_any(x, v, w, lane, 0x38);
    d_reset(x, b, -1, flags);
    x.d.memory.services.cache_invalidate(x.d, start, length);
    if (!ok) raise_cmd_error("#emu_errflera");
    return 0;
}

// Reads the lock state through the identifier mode first and does nothing but reset if it already
// matches, sparing the device a needless lock cycle.
void f_lock(flash_access& x, flash_block& b, const address_value& a, int w, uint32_t, uint32_t flags, bool lock) {
    const int lane = std::min(w, flash_lane_bytes(flags));
    const address_value at = plus(a, x.f.offset);
    command(x, at, 0x90, w, lane);
    uint8_t v[8];
    flash_read_raw(x, plus(a, uint32_t(w) * ((flags & fcf_unlock_double) ? 4 : 2)), v, uint32_t(w), w);
    // Which bits hold the lock state depends on the variant: the low nibble, the high nibble or
    // the full byte.
    const uint8_t mask = variant(flags) == 1 ? 0x0F : variant(flags) == 2 ? 0xF0 : 0xFF;
    const bool locked = lanes_any(x, v, w, lane, mask);
    if (locked == lock) {
        d_reset(x, b, -1, flags);
        return;
    }
    // Clears old error bits, so that the check after the wait reflects this lock or unlock only.
    command(x, at, 0x50, w, lane);
    command(x, at, variant(flags) == 2 ? 0x64 : 0x60, w, lane);
    command(x, at, lock ? 0x01 : 0xD0, w, lane);
    const bool ok = wait_ready_ms(x, at, w, lane, 5000, v) && !lanes_any(x, v, w, lane, 0x38);
    d_reset(x, b, -1, flags);
    if (!ok) raise_cmd_error("#emu_errfllock");
}

// --- family C: page-write devices ------------------------------------------------------------

// The device writes a loaded page by itself once the loading stops; bit 7
// of the last unit reads inverted until the page is written.
int c_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data, uint32_t length, int w,
              uint32_t, uint32_t flags) {
    if (w != b.bus_width) return program_failed(x, a);
    const int lane = std::min(w, flash_lane_bytes(flags));
    // Page size in bytes over the whole bus. A value of 0 means no page limit, and the remaining
    // data then goes out in one load.
    const uint32_t page = (flags & fcf_page_units) * uint32_t(b.bus_width);
    uint8_t v[8];
    for (uint32_t done = 0; done < length;) {
        const address_value p = plus(a, done);
        // Ends the load at the page boundary: with 0x100-byte pages and an offset of 0x1F0, only
        // 16 bytes go in the first round.
        const uint32_t room = page ? page - p.offset % page : length - done;
        const uint32_t n = std::min(room, length - done);
        const int unit = x.f.wide_access && n % 4 == 0 ? 4 : w;
        const uint32_t t0 = now(x);
        flash_write_raw(x, p, data + done, n, unit);
        // The pause ends the loading phase, so the device has begun its write before bit 7 is
        // polled.
        x.d.services.sleep_ms(2);
        const uint32_t last = n >= uint32_t(w) ? n - uint32_t(w) : 0;
        const address_value at = plus(p, last);
        bool ok = false;
        for (int i = 0; i < 1000 && !ok; ++i) {
            flash_read_raw(x, at, v, uint32_t(w), w);
            ok = true;
            each_lane(x, w, lane, [&](int k) { ok &= ((v[k] ^ data[done + last + uint32_t(k)]) & 0x80) == 0; });
            // Both limits apply, 1000 reads or 102 ms counted from before the load. The time is
            // checked only after a read that did not match, so a page that is finished late but
            // correct still passes.
            if (!ok && now(x) - t0 >= 102) break;
        }
        if (!ok) return program_failed(x, p);
        done += n;
        link_poll_throttled();
    }
    return flash_done;
}

// --- pass-through types and families not built here -------------------------------------------

int eeprom_program(flash_access& x, flash_block&, const address_value& a, const uint8_t* data, uint32_t length, int w,
                   uint32_t, uint32_t) {
    flash_busy_guard g(x.f);
    // Writes through the normal memory path without commands, using the module's access width if
    // one is set. A link error is returned as the result instead of being raised as
    // flash_write_raw does, with the start of the range as the failure address.
    const int r = mem_write(x.d, a, length, x.f.access_width ? x.f.access_width : w, data, mwm_write);
    if (r != link_result_done) {
        x.f.fail_address = a;
        return r;
    }
    return flash_done;
}

// Reports success without touching the target, for chip types whose data is to be ignored.
int swallow(flash_access&, flash_block&, const address_value&, const uint8_t*, uint32_t, int, uint32_t, uint32_t) {
    return flash_done;
}

// Page-write devices have no erase.
int erase_unsupported(flash_access&, flash_block&, const address_value&, uint32_t, int, uint32_t, uint32_t) {
    raise_cmd_error("#emu_errnotimp");
}

// The letter names the family and the digit the slot in the record: 1 erase, 2 program, 3 enter, 4
// leave, 5 lock. BB2 and DD2 are second program functions for families B and D, which keep the
// family's other functions.
constexpr flash_erase_fn A1 = a_erase, B1 = b_erase, D1 = d_erase, F1 = f_erase, C1 = erase_unsupported,
                         E1 = e_erase, T1 = flash_target_erase;
constexpr flash_program_fn A2 = a_program, B2 = b_program, BB2 = b_buffer_program, D2 = d_program,
                           DD2 = d_page_program, F2 = f_program, C2 = c_program,
                           E2 = e_program, T2 = flash_target_program;
// Family F has no enter or leave of its own and uses those of D, since 0xFF returns both to array
// reads.
constexpr flash_enter_fn A3 = a_enter, B3 = b_enter, D3 = d_enter, F3 = d_enter, T3 = flash_target_enter;
constexpr flash_leave_fn B4 = b_reset, D4 = d_reset, F4 = d_reset, T4 = flash_target_leave;
// Also used by the AM28F256A record, which erases and programs with family B but resets like
// family A.
constexpr flash_leave_fn A4 = a_reset;
constexpr flash_lock_fn D5 = d_lock, F5 = f_lock, T5 = flash_target_lock;

// Types 0x00-0x3E in order.
constexpr flash_chip_record chips[flash_chip_count + 1] = {
    {"TARGET    ", T1, T2, T3, T4, T5, 0x40000},
    {"IMBFLASH  ", imb_erase, imb_program, imb_enter, imb_leave, nullptr, 0x80000},
    {"AM28F256  ", A1, A2, A3, A4, nullptr, 0x40000},
    {"AM28F256A ", B1, B2, A3, A4, nullptr, 0x40001},
    {"AM29F010  ", B1, B2, B3, B4, nullptr, 0x40011},
    {"AM29F100  ", B1, B2, B3, B4, nullptr, 0x40012},
    {"AM29F100B ", B1, B2, B3, B4, nullptr, 0x40819},
    {"I28F512   ", A1, A2, A3, A4, nullptr, 0x40000},
    {"I28F001B  ", D1, D2, D3, D4, D5, 0x1},
    {"I28F200B  ", D1, D2, D3, D4, D5, 0x2},
    {"I28F016   ", E1, E2, D3, D4, nullptr, 0x40002},
    {"AT29C256  ", C1, C2, nullptr, nullptr, nullptr, 0x80040},
    {"AT29C512  ", C1, C2, nullptr, nullptr, nullptr, 0x80080},
    {"M28F256   ", A1, A2, A3, A4, nullptr, 0x40000},
    {"M28F210   ", D1, D2, D3, D4, nullptr, 0x2},
    {"M29F040   ", B1, B2, B3, B4, nullptr, 0x40011},
    {"T28F033   ", D1, D2, D3, D4, nullptr, 0x3},
    {"T28F033O  ", D1, D2, D3, D4, nullptr, 0x4},
    {"M29F800A  ", D1, DD2, D3, D4, nullptr, 0x2},
    {"CMFFLASH  ", cmf_erase, cmf_program, cmf_enter, cmf_leave, nullptr, 0x80000},
    {"EEPROM    ", nullptr, eeprom_program, nullptr, nullptr, nullptr, 0x80000},
    {"NOP       ", nullptr, swallow, nullptr, nullptr, nullptr, 0x80000},
    {"I28F016B  ", E1, E2, D3, D4, nullptr, 0x40001},
    {"AT29C020  ", C1, C2, nullptr, nullptr, nullptr, 0x80100},
    {"CMFI      ", nullptr, swallow, nullptr, nullptr, nullptr, 0x80000},
    {"HC12G     ", nullptr, T2, nullptr, nullptr, nullptr, 0x80000},
    {"HC12DT    ", nullptr, T2, nullptr, nullptr, nullptr, 0x80000},
    {"AM29LV010 ", B1, B2, B3, B4, nullptr, 0x40031},
    {"AM29LV100 ", B1, B2, B3, B4, nullptr, 0x40032},
    {"AM29LV100B", B1, B2, B3, B4, nullptr, 0x40839},
    {"I28F001S3 ", F1, F2, F3, F4, F5, 0x40059},
    {"I28F200S3 ", F1, F2, F3, F4, F5, 0x40052},
    {"C3FFLASH  ", c3f_erase, c3f_program, c3f_enter, c3f_leave, nullptr, 0x80000},
    {"MCS12DP   ", nullptr, T2, nullptr, nullptr, nullptr, 0x310000},
    {"HC12D60A  ", nullptr, T2, nullptr, nullptr, nullptr, 0x80000},
    {"AM29BDD   ", B1, B2, B3, B4, nullptr, 0x40074},
    {"AM29BDDW  ", B1, B2, B3, B4, nullptr, 0x4007A},
    {"M58L064B  ", F1, F2, F3, F4, F5, 0x454},
    {"C9FLASH   ", nullptr, T2, nullptr, nullptr, nullptr, 0x50000},
    {"FZTAT     ", nullptr, T2, nullptr, nullptr, nullptr, 0x80000},
    {"PCD8071X  ", nullptr, T2, nullptr, nullptr, nullptr, 0x10000},
    {"I28F001J3 ", F1, F2, F3, F4, F5, 0x59},
    {"I28F200J3 ", F1, F2, F3, F4, F5, 0x452},
    {"ARGUS     ", nullptr, T2, nullptr, nullptr, nullptr, 0x0},
    {"I28F200K3 ", F1, F2, F3, F4, F5, 0x62},
    {"AT49F010  ", B1, B2, B3, B4, nullptr, 0x40091},
    {"AT49F100  ", B1, B2, B3, B4, nullptr, 0x40092},
    {"AT49F100B ", B1, B2, B3, B4, nullptr, 0x40099},
    {"AM29M256  ", B1, BB2, B3, B4, nullptr, 0x40532},
    {"AM29M256B ", B1, BB2, B3, B4, nullptr, 0x40539},
    {"PCD8070X  ", nullptr, T2, nullptr, nullptr, nullptr, 0x10001},
    {"AM29LV256 ", B1, BB2, B3, B4, nullptr, 0x40132},
    {"AM29LV256B", B1, BB2, B3, B4, nullptr, 0x40139},
    {"AM29M100  ", B1, B2, B3, B4, nullptr, 0x40432},
    {"AM29M100B ", B1, B2, B3, B4, nullptr, 0x40439},
    {"AM29N256  ", B1, BB2, B3, B4, nullptr, 0x4D232},
    {"AM29N256B ", B1, BB2, B3, B4, nullptr, 0x4D239},
    {"AM29M010  ", B1, B2, B3, B4, nullptr, 0x40431},
    {"AM29M2562 ", B1, BB2, B3, B4, nullptr, 0x42634},
    {"M58B032   ", F1, F2, F3, F4, F5, 0x154},
    {"M32R192   ", nullptr, T2, nullptr, nullptr, nullptr, 0x0},
    {"I28F200M  ", F1, F2, F3, F4, F5, 0x10A2},
    {"I28F200EFA", D1, D2, D3, D4, F5, 0x2002},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// The type number is the index, so a record's place in the table is part of its meaning. Numbers
// past the end, such as 0xFF, get the closing record, whose name and functions are null, so the
// reference is always valid. Real records may also have null slots, like enter and leave for
// AT29C256, which callers must test before calling.
const flash_chip_record& flash_chip(uint8_t type) { return chips[type < flash_chip_count ? type : flash_chip_count]; }

}  // namespace ksx
