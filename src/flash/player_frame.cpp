/*
 * Plays one JTAG program image from start to end and carries its TCK cycles to the port.
 * player_run sets up the image, checks the CRC, opens the port, hands over to the byte-code or
 * source interpreter, reports the outcome and closes the port. In between, cycles gather as one
 * byte each in p.buffer, with p.fill counting them, and reads, waits and the close flush that
 * buffer first so that the port sees cycles in program order. Exports and the exit code stay in
 * player_state after the run for later queries, while the image pointer is dropped.
 */
#include "flash/player_frame.h"

#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "core/timing.h"
#include "flash/bytecode_player.h"
#include "flash/source_interp.h"

namespace ksx {

namespace {

// Indexed directly by player_error, so the texts must keep the order of the enum. The array length
// comes from pe_error_count, so a code added without its text gets a null entry, not a compile
// error.
constexpr const char* error_texts[pe_error_count] = {
    "success", "out of memory", "file access error", "syntax error", "unexpected end of file",
    "undefined symbol", "redefined symbol", "integer overflow", "divide by zero", "CRC mismatch",
    "internal error", "bounds error", "type mismatch", "assignment to constant", "NEXT unexpected",
    "POP unexpected", "RETURN unexpected", "illegal symbol name", "vector signal name not found",
    "execution cancelled", "stack overflow", "illegal instruction code", "phase error", "scope error",
    "action not found",
};

// The index is the program's exit code, and its meaning depends on the table: an unrecognized
// device is 6 here but 2 in the version 1 table. The lookup takes its bounds from std::size, so a
// text can be appended without other changes.
constexpr const char* exit_texts_v2[] = {
    "Success", "Checking chain failure", "Reading IDCODE failure", "Reading USERCODE failure",
    "Reading UESCODE failure", "Entering ISP failure", "Unrecognized device", "Device revision is not supported",
    "Erase failure", "Device is not blank", "Device programming failure", "Device verify failure",
    "Read failure", "Calculating checksum failure", "Setting security bit failure",
    "Querying security bit failure", "Exiting ISP failure", "Performing system test failure",
};
constexpr const char* exit_texts_v1[] = {
    "Success", "Illegal initialization values", "Unrecognized device", "Device revision is not supported",
    "Device programming failure", "Device is not blank", "Device verify failure", "SRAM configuration failure",
};

void core_busy_wait(int us) { delay_us(us); }
void core_sleep(int ms) { sleep_ms(ms); }

}  // namespace

const player_services player_default_services = {
    core_busy_wait, core_sleep, link_poll_throttled, msg_show_warning, msg_show_notice, msg_show_fatal,
    check_user_break_quiet,
};

// These no-ops keep the pointers in jtag_no_port callable, which jtag_flush relies on: it calls
// port_io without looking at io_installed.
void jtag_port_io_none(void*, int32_t, uint8_t*, int, bool) {}
void jtag_port_setup_none(void*, bool, const jtag_port_set&) {}

const char* player_error_text(int code) {
    return code >= 0 && code < pe_error_count ? error_texts[code] : nullptr;
}

// Any version other than 2 uses the older table, including 0 for a source that never showed its
// dialect.
const char* player_exit_text(int exit_code, int version) {
    if (version == 2) {
        if (exit_code >= 0 && exit_code < int(std::size(exit_texts_v2))) return exit_texts_v2[exit_code];
    } else if (exit_code >= 0 && exit_code < int(std::size(exit_texts_v1))) {
        return exit_texts_v1[exit_code];
    }
    return "Unknown exit code";
}

void player_state_reset(player_state& p) {
    const jtag_port_hooks hooks = p.hooks;
    const player_services services = p.services;
    p.ports = {};
    p.fill = 0;
    p.image = nullptr;
    p.size = 0;
    p.read_pos = 0;
    p.exports.clear();
    p.last_exit_code = -1;
    // SIZE_MAX means no limit for player_reserve.
    p.heap_limit = SIZE_MAX;
    p.heap_used = 0;
    // The installed hooks and services belong to the system, not to a run.
    p.hooks = hooks;
    p.services = services;
}

// A refused offset leaves the read position where it was. The offset equal to the size is refused
// too, so the end is reached by reading, not by seeking.
int player_seek(player_state& p, long offset) {
    p.services.poll_link();
    if (offset < 0 || size_t(offset) >= p.size) return -1;
    p.read_pos = size_t(offset);
    return 0;
}

// The end of the image reads as 0xFF, the same value as the padding after it, and the position
// stays put. Callers cannot tell it from a 0xFF byte inside the image.
int player_getc(player_state& p) {
    if (p.read_pos >= p.size) return 0xFF;
    return p.image[p.read_pos++];
}

void jtag_flush(player_state& p) {
    if (p.fill > 0) p.hooks.port_io(p.hooks.context, p.ports.output, p.buffer, p.fill, false);
    p.fill = 0;
}

int jtag_clock(player_state& p, int tms, int tdi, bool read) {
    if (!p.hooks.io_installed) return 0;
    // A read has to send the queued cycles first, or its own cycle would overtake them. A full
    // buffer is emptied here, before the append below needs the room.
    if (p.fill >= jtag_cycle_buffer_size || read) jtag_flush(p);
    uint8_t byte = uint8_t((tdi ? jtag_bit_tdi : 0) | (tms ? jtag_bit_tms : 0));
    // The cycle that wants TDO goes out alone, and the port overwrites the byte with its answer.
    if (read) {
        p.hooks.port_io(p.hooks.context, p.ports.output, &byte, 1, true);
        return byte & jtag_bit_tdo;
    }
    p.buffer[p.fill++] = byte;
    return 0;
}

void jtag_shift_buffered(player_state& p, const uint8_t* tdi, uint8_t* capture, long count) {
    auto bit = [](const uint8_t* v, long j) { return (v[j >> 3] >> (j & 7)) & 1; };
    // Captures go out in whole buffers with read-back, not in one port call per bit. A shift of
    // 20000 bits takes two calls, of 15360 and 4640 bytes, with first at 0 and then 15360.
    if (p.hooks.io_installed && capture) {
        jtag_flush(p);
        long first = 0;  // the bit of the first byte in the buffer
        for (long j = 0; j < count; ++j) {
            // TMS high on the last bit makes the TAP leave its shift state together with that bit.
            const int tms = j == count - 1;
            p.buffer[p.fill++] = uint8_t((bit(tdi, j) ? jtag_bit_tdi : 0) | (tms ? jtag_bit_tms : 0));
            if (p.fill == jtag_cycle_buffer_size || j == count - 1) {
                p.hooks.port_io(p.hooks.context, p.ports.output, p.buffer, p.fill, true);
                for (int k = 0; k < p.fill; ++k) {
                    const long at = first + k;
                    // Only the addressed bit is changed, so bits of the last byte beyond count
                    // keep their old value. With count 10, bit 9 is mask 0x02 of byte 1 and bits 2
                    // to 7 of that byte stay.
                    const uint8_t m = uint8_t(1u << (at & 7));
                    if (p.buffer[k] & jtag_bit_tdo) capture[at >> 3] |= m;
                    else capture[at >> 3] &= uint8_t(~m);
                }
                first += p.fill;
                p.fill = 0;
            }
        }
    } else {
        // Without capture the cycles are just queued. Without installed hooks jtag_clock returns
        // 0, so a capture is filled with zeros.
        for (long j = 0; j < count; ++j) {
            const int tdo = jtag_clock(p, j == count - 1, bit(tdi, j), capture != nullptr);
            if (capture) {
                const uint8_t m = uint8_t(1u << (j & 7));
                if (tdo) capture[j >> 3] |= m;
                else capture[j >> 3] &= uint8_t(~m);
            }
        }
    }
    // With TMS low the TAP goes on from the exit state to the pause state. This cycle is clocked
    // even when count is 0.
    jtag_clock(p, 0, 0, false);
}

void jtag_port_open(player_state& p) {
    if (!p.hooks.write_installed) return;
    // Cycles left from before the open are discarded, not sent to the newly opened port.
    p.fill = 0;
    p.hooks.port_setup(p.hooks.context, true, p.ports);
}

void jtag_port_close(player_state& p) {
    // The flush comes first because queued cycles need the port still open.
    jtag_flush(p);
    if (p.hooks.write_installed) p.hooks.port_setup(p.hooks.context, false, p.ports);
}

void player_delay_us(player_state& p, long us) {
    // Queued cycles must reach the pins before the wait starts, otherwise the device would see the
    // pause too early. The flush happens even for a zero or negative time.
    jtag_flush(p);
    if (us <= 0) return;
    // Up to 20 ms is a busy wait; longer times sleep in milliseconds, so 150000 us becomes
    // sleep_ms(150).
    if (us <= 20000) p.services.busy_wait_us(int(us));
    else p.services.sleep_ms(int(us / 1000));
}

void player_message(player_state& p, const char* text) {
    if (text[0] == 7) {
        while (*text == 7) ++text;
        p.services.show_fatal(text);
    } else {
        p.services.show_notice(text);
    }
}

void export_list_add(player_state& p, const char* name, int32_t value) {
    p.exports.push_back(export_entry{value, name});
}

bool player_cancelled(player_state& p, uint64_t steps) {
    // Once the budget is too small it is set to 0, so further calls with at least one step keep
    // reporting the cancel.
    if (p.step_budget < steps) {
        p.step_budget = 0;
        return true;
    }
    p.step_budget -= steps;
    const uint64_t before = p.steps;
    p.steps += steps;
    // Comparing the multiples of 4096 before and after also catches steps larger than one: going
    // from 4090 to 4100 changes 0 to 1 and polls, where a test for an exact multiple would miss
    // it.
    if ((before >> 12) == (p.steps >> 12)) return false;
    p.services.poll_link();
    return p.services.user_break() != 0;
}

bool player_reserve(player_state& p, size_t bytes) {
    // Subtracting from the limit avoids the wrap that adding a huge request to heap_used could
    // cause. This needs heap_used to stay at or below heap_limit.
    if (bytes > p.heap_limit - p.heap_used) return false;
    p.heap_used += bytes;
    return true;
}

// Releasing more than is held stops at 0 and does not wrap around.
void player_release(player_state& p, size_t bytes) { p.heap_used -= bytes < p.heap_used ? bytes : p.heap_used; }

// A negative index reads the first export, and an index past the end gives 0.
int32_t player_export_value(const player_state& p, int32_t index) {
    if (index < 0) index = 0;
    return size_t(index) < p.exports.size() ? p.exports[size_t(index)].value : 0;
}

std::string player_export_string(const player_state& p, int32_t index) {
    if (index < 0) index = 0;
    return size_t(index) < p.exports.size() ? p.exports[size_t(index)].name : std::string();
}

// Handles the low bit first. The start value 0xFFFF and the final complement are left to the
// caller, as crc16_x25 does them; for no bytes at all that gives 0.
uint16_t crc16_x25_update(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    return crc;
}

uint16_t crc16_x25(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) crc = crc16_x25_update(crc, data[i]);
    return uint16_t(~crc);
}

void player_run(player_state& p, bool bytecode, const uint8_t* image, size_t size, const player_run_params& params) {
    p.image = image;
    p.size = size;
    p.read_pos = 0;
    p.exports.clear();
    p.heap_used = 0;
    p.steps = 0;
    uint16_t stored = 0, computed = 0;
    // The image fields are set before this because source_check_crc gets its input through p. A
    // mismatch only warns, and the program is still run.
    const int crc = bytecode ? bytecode_check_crc(image, size, &stored, &computed)
                             : source_check_crc(p, &stored, &computed);
    if (crc == pe_crc_mismatch) p.services.show_warning("!!CRC Error");
    p.services.poll_link();
    jtag_port_open(p);
    player_run_result r = bytecode ? bytecode_run(p, image, size, params) : source_run(p, params);
    p.services.poll_link();
    // snprintf cuts a longer action name or fault text at this size.
    char line[1200];
    if (r.error == pe_action_not_found && r.version == 2) {
        if (params.action && params.action[0])
            std::snprintf(line, sizeof line,
                          "!!Action \"%s\" is not supported for this Jam file. Program terminated.", params.action);
        else
            std::snprintf(line, sizeof line, "!!No action specified for Jam file. Program terminated.");
        p.services.show_warning(line);
    } else if (r.error != pe_success) {
        p.last_exit_code = -1;
        // A code outside the table has no text and ends in the general fatal message below.
        if (const char* text = player_error_text(r.error); text && bytecode) {
            // A byte-code file has no lines: its offset, and what was wrong.
            p.services.show_warning("!!Error in byte-code file");
            std::snprintf(line, sizeof line, "!!Error at offset 0x%lX: %s%s%s.", r.error_offset, text,
                          r.fault ? ", " : "", r.fault ? r.fault : "");
            p.services.show_warning(line);
        } else if (text) {
            p.services.show_warning("!!Error on line");
            std::snprintf(line, sizeof line, "!!Error on line %ld: %s.", r.error_position, text);
            p.services.show_warning(line);
        } else {
            p.services.show_warning("!!Fatal Error");
        }
    } else {
        p.last_exit_code = r.exit_code;
        std::snprintf(line, sizeof line, "Exit code = %d ... %s", int(r.exit_code),
                      player_exit_text(r.exit_code, r.version));
        p.services.show_notice(line);
    }
    // Reached after success and after errors alike, so cycles still queued by a failed program are
    // sent as well.
    jtag_port_close(p);
    // The image belongs to the caller and may go away after the return; with size 0 player_getc
    // gives 0xFF without touching it.
    p.image = nullptr;
    p.size = 0;
}

}  // namespace ksx
