/*
 * Reads and writes memory by running a routine on the target, and handles the command that sets
 * this up. An access is cut into pieces; for each one a control block is written to the target,
 * the routine is started, and its status is read back from the block. The shared usr_access_setup
 * carries addresses, transfer size and state between command and accesses. Its state is off, ready
 * or busy, and only a ready setup starts the routine.
 */
#include "data/user_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "data/data_load.h"
#include "data/range_access.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"
#include "expr/arg_values.h"

namespace ksx {

// Has the parameter list of the setup service but uses only the entry address, leaving stack and
// argument registers as they are.
void usr_routine_pc_only(debugger_state& d, uint32_t entry, uint32_t, uint32_t, uint32_t, uint32_t) {
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, entry);
}
void usr_routine_no_restore(debugger_state&) {}

void usr_access_disable(usr_access_setup& u) {
    // Only a ready setup becomes busy; one that is off stays off.
    if (u.state == usr_ready) u.state = usr_busy;
}

namespace {

constexpr uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// Stores 0x11223344 as 44 33 22 11 when little, else as 11 22 33 44, whatever the host's own byte
// order.
void put_word(uint8_t* p, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) p[little ? i : 3 - i] = uint8_t(v >> (8 * i));
}
uint32_t get_word(const uint8_t* p, bool little) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[little ? i : 3 - i]) << (8 * i);
    return v;
}

// Moves the offset only; the other fields of the address are kept from the original.
address_value at_offset(const address_value& a, uint32_t delta) {
    address_value r = a;
    r.offset += delta;
    return r;
}

// One access in pieces of the transfer size; `out` (read) or `in` (write).
int usr_access(usr_access_setup& u, debugger_state& d, const address_value& a, uint8_t* out, const uint8_t* in,
               uint32_t length, int width) {
    // With the setup off, nothing is transferred and the output buffer is untouched.
    if (u.state == usr_off) return 0;
    if (u.state == usr_busy) {
        emu_set_error_at(d, usr_err_disabled, a);
        return usr_err_disabled;
    }
    // Marked busy for the whole access, so an access that comes in meanwhile is refused. Error
    // returns below leave it busy, and later accesses then get usr_err_disabled until the state is
    // set to ready again.
    u.state = usr_busy;
    const bool little = target_byte_order(d) == 1;
    const uint32_t command = in ? usr_cmd_write : usr_cmd_read;
    // Sized for the largest piece, rounded up because the transfers use whole words, plus a spare
    // word.
    std::vector<uint8_t> buffer(round4(std::min(length, u.transfer_size)) + 4);
    uint32_t done = 0;
    while (done < length) {
        // With a transfer size of 4096, a length of 10000 goes in pieces of 4096, 4096 and 1808.
        const uint32_t n = std::min(u.transfer_size, length - done);
        int res = link_result_done;
        if (in) {
            // Clears what the previous piece left, so the padding sent after an uneven end is
            // zero: 5 bytes go out as 8.
            std::fill(buffer.begin(), buffer.end(), uint8_t(0));
            std::memcpy(buffer.data(), in + done, n);
            res = mem_write(d, at_offset(u.data, usr_block_data), round4(n), 4, buffer.data(), mwm_write);
            if (res != link_result_done) return res;
        }
        // The data and this block must both be on the target before it is started, as the routine
        // finds its order there.
        uint8_t block[usr_block_size] = {};
        put_word(block + usr_block_width, uint32_t(width), little);
        put_word(block + usr_block_width_again, uint32_t(width), little);
        put_word(block + usr_block_address, a.offset + done, little);
        put_word(block + usr_block_length, n, little);
        // The command word doubles as the status: 0 after the run means success, and the unchanged
        // command means the routine never answered.
        put_word(block + usr_block_command, command, little);
        res = mem_write(d, u.data, usr_block_size, 4, block, mwm_write);
        if (res != link_result_done) return res;
        // In run mode the service prepares entry, return point, data and stack; otherwise only the
        // program counter is set.
        if (u.run_mode) u.services.setup(d, u.code.offset, u.return_point.offset, u.data.offset, u.transfer_size, usr_stack_size);
        else reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, u.code.offset);
        emu_go_request(d, go_mode_go);
        if (emu_wait_stopped(d, usr_run_wait_ms)) {
            emu_set_error_at(d, emu_err_running, a);
            return emu_err_running;
        }
        // Restored before the status is examined, so the status errors below also leave with the
        // service's restore done.
        if (u.run_mode) u.services.restore(d);
        uint8_t word[4] = {};
        res = mem_read(d, at_offset(u.data, usr_block_command), 4, 4, word);
        if (res != link_result_done) return res;
        const uint32_t status = get_word(word, little);
        if (status == command) {
            emu_set_error_at(d, emu_err_not_running, a);
            return emu_err_not_running;
        }
        if (status != 0) {
            // For any other status, the address word is read back from the block and reported as
            // the failing address, in place of the start of the access.
            res = mem_read(d, at_offset(u.data, usr_block_address), 4, 4, word);
            if (res != link_result_done) return res;
            address_value where = a;
            where.offset = get_word(word, little);
            emu_set_error_at(d, emu_err_no_cpu_access, where);
            return emu_err_no_cpu_access;
        }
        if (out) {
            res = mem_read(d, at_offset(u.data, usr_block_data), round4(n), 4, buffer.data());
            if (res != link_result_done) return res;
            // Whole words were read, but only the n bytes asked for are copied, so the caller's
            // buffer is not overrun.
            std::memcpy(out + done, buffer.data(), n);
        }
        done += n;
    }
    emu_poll_state(d);
    // Reached only when all pieces succeeded.
    u.state = usr_ready;
    return link_result_done;
}

// Moves the scan position back to the argument at fault before raising, so the error refers to
// that place.
[[noreturn]] void error_at(int at, const char* key) {
    interp().scan = at;
    raise_cmd_error(key);
}

}  // namespace

int usr_access_read(usr_access_setup& u, debugger_state& d, const address_value& a, uint8_t* out, uint32_t length,
                    int width) {
    return usr_access(u, d, a, out, nullptr, length, width);
}

int usr_access_write(usr_access_setup& u, debugger_state& d, const address_value& a, const uint8_t* data,
                     uint32_t length, int width) {
    return usr_access(u, d, a, nullptr, data, length, width);
}

void usr_access_command(usr_access_setup& u, debugger_state& d) {
    interp_state& ip = interp();
    skip_blanks();
    // Taken before parsing, so errors found later can still point at the first argument.
    const int at = ip.scan;
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_data_space);
    if (type == tm_addressrange) {
        const adrrange_value first = par_result().value.adrr;
        if (first.elnumber != 2) error_at(at, "##cbf_serror");
        address_span code{first.elemente[0], first.elemente[1]};
        resolve_data_address(d, code.start);
        skip_blanks();
        const int data_at = ip.scan;
        std::vector<address_span> data = read_address_ranges(d);
        if (data.size() > 1) error_at(data_at, "##cbf_serror");
        std::string path;
        args_file_name(path, file_kind_plain | fname_optional);
        // A preview ends here, before the file is read, the setup changed or the target written.
        if (args_end() == exec_preview) return;
        std::string routine;
        uint32_t stored = 0;
        if (!path.empty()) {
            const uint32_t size = file_read_whole(path.c_str(), routine);
            // The routine rounded up to 8 bytes, plus 16 for the return point behind it: 100 bytes
            // give 104 + 16 = 120.
            stored = ((size + 7) & ~7u) + 16;
            routine.resize(size);
        }
        const uint32_t code_size = uint32_t(code.length() & ~uint64_t(7));
        address_value data_start{};
        uint32_t data_size = 0;
        if (data.empty()) {
            // Without a data range, the code range is shared. With a file, data starts behind the
            // stored routine; without one, code gets half the range, at most 4096 bytes: a range
            // of 12288 bytes leaves 8192 for data.
            const uint32_t code_part = !path.empty() ? stored : std::min<uint32_t>((code_size / 2) & ~7u, 4096);
            if (code_part >= code_size) error_at(at, "##cbf_serror");
            data_start = at_offset(code.start, code_part);
            data_size = code_size - code_part;
        } else {
            data_start = data[0].start;
            data_size = uint32_t(data[0].length() & ~uint64_t(7));
            // Taking the smaller of code_size and 16 keeps the unsigned subtraction from wrapping
            // on a tiny range. A stored size of 120 needs at least 136 bytes of code.
            if (!path.empty() && stored > code_size - std::min<uint32_t>(code_size, 16)) error_at(at, "##cbf_serror");
        }
        // The data area also holds the stack, so something must remain beyond it for transfers.
        if (data_size <= usr_stack_size) error_at(at, "##cbf_serror");
        const uint32_t transfer = std::min(data_size - usr_stack_size, usr_transfer_max);
        u.code = code.start;
        u.data = data_start;
        u.transfer_size = transfer;
        u.run_mode = true;
        // Without a file, the last 16 bytes of the code range serve as return point; a loaded file
        // replaces this below.
        u.return_point = at_offset(code.start, code_size - 16);
        u.routine = routine;
        u.routine_length = stored;
        if (!path.empty()) {
            // The routine, then the software-breakpoint code behind it as
            // its return point.
            const uint32_t rounded = (uint32_t(routine.size()) + 7) & ~7u;
            std::vector<uint8_t> image(rounded, 0);
            std::memcpy(image.data(), routine.data(), routine.size());
            // Sent in blocks of at most 4096 bytes, zero-padded to a multiple of 8.
            for (uint32_t off = 0; off < rounded; off += 4096) {
                const uint32_t n = std::min<uint32_t>(4096, rounded - off);
                range_write_or_raise(d, at_offset(code.start, off), n, 0, image.data() + off, mwm_write);
            }
            uint8_t trap[4];
            put_word(trap, d.cpu.soft_bp_pattern_word, target_byte_order(d) == 1);
            u.return_point = at_offset(code.start, rounded);
            range_write_or_raise(d, u.return_point, 4, 4, trap, mwm_write);
        }
        // Set last, after the target writes that can raise an error.
        u.state = usr_ready;
        return;
    }
    // Single addresses: [code [data [size]]], each defaulting to the setting.
    bool any = false;
    address_value code = u.code, data = u.data;
    // A size of 0 means none was set yet, so the default applies.
    uint32_t size = u.transfer_size ? u.transfer_size : usr_transfer_default;
    if (type == tm_address) {
        code = par_result().value.adr;
        resolve_data_address(d, code);
        any = true;
        skip_blanks();
        const int data_at = ip.scan;
        const uint32_t t2 = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_data_space);
        if (t2 == tm_addressrange) error_at(data_at, "##cbf_serror");
        if (t2 == tm_address) {
            data = par_result().value.adr;
            resolve_data_address(d, data);
            skip_blanks();
            const int size_at = ip.scan;
            if (args_value_typed(tm_int | tm_empty, " <value> ") != tm_empty) {
                const int64_t v = par_result().value.i;
                // Both limits are themselves allowed values.
                if (v < int64_t(usr_transfer_min)) error_at(size_at, "##cbf_valtoosmall");
                if (v > int64_t(usr_transfer_max)) error_at(size_at, "##cbf_valtoolarge");
                size = uint32_t(v);
            }
        }
    }
    skip_blanks();
    // A file is not allowed in this form.
    if (scan_char() != 0) error_at(ip.scan, "##cbf_serror");
    if (args_end() == exec_preview) return;
    // The command without any argument switches the access off; the addresses remain as defaults
    // for a later call.
    if (!any) {
        u.state = usr_off;
        return;
    }
    u.code = code;
    u.data = data;
    u.transfer_size = size;
    u.run_mode = false;
    // The added 0xFFFFFFF0 steps back 16 bytes in 32-bit arithmetic: code at 0x1000 gives 0x0FF0.
    u.return_point = at_offset(code, uint32_t(-16));
    u.routine.clear();
    u.routine_length = 0;
    u.state = usr_ready;
}

}  // namespace ksx
