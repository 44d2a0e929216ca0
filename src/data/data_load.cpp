/*
 * Moves file data into target memory for the load command and reads target memory back for the
 * save command. One job, kept in the data state, carries the settings, the byte counts, the
 * collected registers and the sticky abort flag. The load command arms it, lets the chosen format
 * read piece by piece, and the format's bytes come back through a table of services that pick the
 * route to memory: host VM, APU, byte split, differential record or sized pieces. Register values
 * are only collected while reading and are written once the queued writes and the differential
 * transfer are done. Symbols are finished last, after the file is closed, and are discarded when
 * the load breaks off.
 */
#include "data/data_load.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "data/data_set.h"
#include "data/data_state.h"
#include "data/diff_download.h"
#include "data/range_access.h"
#include "data/hiper_channel.h"
#include "data/write_queue.h"
#include "debug/address_classes.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "loaders/load_frame.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"

namespace ksx {

namespace {

// Works on a copy, so the caller's address stays put. The offset wraps modulo 2^32 and the access
// mode carries over.
address_value advance(address_value a, uint32_t n) {
    a.offset += n;
    return a;
}

// The block with the access width of the settings, or the automatic one.
int write_with_width(load_job& job, address_value a, uint32_t length, const uint8_t* data, int mode) {
    // Returns -1 at the first piece that fails, so the earlier part of a block may already have
    // been handed on by then.
    const load_settings& s = job.settings;
    if (s.access_width == 1) return load_write_piece(job, a, length, 1, data, mode);
    if (s.access_width > 1) {
        const uint32_t u = uint32_t(s.access_width);
        // Brings the address to a unit boundary, because a partial unit has to be merged with the
        // bytes around it. With width 4, offset 0x1003 and length 10, the head is 1 byte, the body
        // 8 bytes from 0x1004 and the tail 1 byte at 0x100C.
        const uint32_t skew = a.offset % u;
        if (skew) {
            const uint32_t head = std::min(length, u - skew);
            if (load_merge_unit(job, a, head, int(u), data, mode) < 0) return -1;
            a = advance(a, head);
            data += head;
            length -= head;
        }
        // Zero when the block ended inside the head or holds less than one unit; the body is then
        // skipped.
        const uint32_t body = length / u * u;
        if (body) {
            // A unit wider than 8 has no piece width of its own: its body goes out with width 1,
            // though still in whole, aligned units.
            const int fill = s.access_width <= 8 ? s.access_width : 0;
            if (load_write_piece(job, a, body, fill ? fill : 1, data, mode) < 0) return -1;
            a = advance(a, body);
            data += body;
            length -= body;
        }
        if (length) return load_merge_unit(job, a, length, int(u), data, mode);
        return 1;
    }
    // The widest of 8, 4, 2 and 1 that divides both the address and the count. Address 0x1006 with
    // 12 bytes gives 2: 12 is a multiple of 4, but the address is not.
    auto natural = [](uint32_t address, uint32_t n) {
        if (address % 8 == 0 && n % 8 == 0) return 8;
        if (address % 4 == 0 && n % 4 == 0) return 4;
        if (address % 2 == 0 && n % 2 == 0) return 2;
        return 1;
    };
    const int w = natural(a.offset, length);
    // Splitting pays only for longer blocks, and runtime access keeps to a single piece. Offset
    // 0x1003 with 40 bytes becomes 5 bytes of width 1, 32 bytes of width 8 from 0x1008 and 3 bytes
    // of width 1.
    if (length > 32 && w < s.max_auto_width && !(a.mode & acc_runtime)) {
        // A head up to the next multiple of 8, the body with width 8, the tail.
        const uint32_t head = (8 - a.offset % 8) % 8;
        if (head) {
            if (load_write_piece(job, a, head, natural(a.offset, head), data, mode) < 0) return -1;
            a = advance(a, head);
            data += head;
            length -= head;
        }
        // Cannot be zero: more than 32 bytes less a head of at most 7 leaves at least 26, so the
        // body has at least 24.
        const uint32_t body = length / 8 * 8;
        if (load_write_piece(job, a, body, 8, data, mode) < 0) return -1;
        a = advance(a, body);
        data += body;
        length -= body;
        if (length) return load_write_piece(job, a, length, natural(a.offset, length), data, mode);
        return 1;
    }
    return load_write_piece(job, a, length, w, data, mode);
}

}  // namespace

// Writes one contiguous block by the first route that the settings select. It returns 1 when the
// block is accepted and -1 on failure or after an abort. Accepted does not mean stored: with code
// loading off the bytes are dropped, and in differential mode 2 they are only recorded.
int load_write_block(load_job& job, const address_value& at, uint32_t length, const uint8_t* data) {
    load_settings& s = job.settings;
    if (s.aborted) return -1;
    address_value a = at;
    if (s.dual_port) a.mode |= acc_runtime;
    // Recorded ahead of the writing, so the symbols learn the range of a block even when its code
    // is not loaded.
    if (job.symbols) symdb_add_load_range(*job.symbols, a.offset, a.mode, length);
    if (s.vm_mode) {
        // Each piece's result is taken before the next piece is requested, and a null request
        // counts as a failure.
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min<uint32_t>(length - done, link_transfer_small);
            link_request* r = vm_write_request(*job.debugger, advance(a, done), n, 1, data + done);
            if (!r || link_result(*r) != link_result_done) return load_write_failed(job);
            done += n;
        }
        // Mode 1 ends with the host memory. Any other nonzero mode goes on and writes the same
        // bytes to the target as well, so they are counted further down and not here.
        if (s.vm_mode == 1) {
            job.bytes_written += length;
            return 1;
        }
    }
    if (!s.load_code) return 1;
    int mode = s.verify;
    if (s.partial_verify) {
        // The counter rises once a block, and the blocks that bring it to a multiple of 16 are
        // verified. Starting from 1, the fifteenth block makes it 16 and is checked, then every
        // sixteenth after that.
        ++s.partial_verify;
        mode = (s.partial_verify - 16) % 16 == 0 ? load_verify_write : load_verify_off;
    }
    // The APU's load: through the APU memory service.
    if (s.separate_unit) {
        const int code = job.apu_write(*job.debugger, a, 1, length, data);
        if (code != link_result_done) {
            // The code is recorded only if the job was not aborted meanwhile; the block fails
            // either way.
            if (!s.aborted) emu_set_error(*job.debugger, code);
            return load_write_failed(job);
        }
        job.bytes_written += length;
        return 1;
    }
    int r = 1;
    if (s.split_factor) {
        if (s.swap) {
            // Pieces of at most 256 bytes, the two bytes of each pair
            // exchanged. An odd last byte goes alone (width 1) to its
            // swapped place; nothing behind the data is read.
            uint8_t swapped[256];
            for (uint32_t done = 0; done < length && r > 0; done += 256) {
                // 256 is even, so only the last piece can be odd. Five bytes A B C D E go out as B
                // A D C at offsets 0 to 3, and E goes to offset 5, its index 4 with the low bit
                // flipped. save_read_callback undoes exactly this.
                const uint32_t n = std::min<uint32_t>(256, length - done);
                const uint32_t pairs = n & ~1u;
                for (uint32_t i = 0; i < pairs; i += 2) {
                    swapped[i] = data[done + i + 1];
                    swapped[i + 1] = data[done + i];
                }
                if (pairs) r = write_with_width(job, advance(a, done), pairs, swapped, mode);
                if (r > 0 && (n & 1)) r = load_write_piece(job, advance(a, done + n), 1, 1, data + done + n - 1, mode);
            }
        } else {
            // Neighbouring bytes lie split_factor apart, so each needs a piece of its own. With
            // factor 4, split offset 1 and block offset 0x100, byte 0 goes to 0x401 and byte 1 to
            // 0x405.
            for (uint32_t i = 0; i < length && r > 0; ++i) {
                address_value b = a;
                b.offset = a.offset * uint32_t(s.split_factor) + uint32_t(s.split_offset) +
                           i * uint32_t(s.split_factor);
                r = load_write_piece(job, b, 1, 1, data + i, mode);
            }
        }
    } else {
        // Differential: recorded for the transfer at the end (mode 2), or
        // recorded and written (mode 1, the first such load).
        if (s.diff_mode && job.diff) {
            diff_image_store(*job.diff, a.offset, length, data);
            // The bytes count as written here although they are only recorded; data_load_command
            // hands them to diff_download after the last read.
            if (s.diff_mode == 2) {
                job.bytes_written += length;
                return 1;
            }
        }
        r = write_with_width(job, a, length, data, mode);
    }
    if (r < 0) return -1;
    job.bytes_written += length;
    return 1;
}

// Does the work of load_write_block for a run of one byte value, with the same return values.
// Where the route allows it, the run goes out as fills, so no buffer of its full length is needed.
int load_fill_block(load_job& job, const address_value& at, uint32_t length, uint8_t byte) {
    load_settings& s = job.settings;
    if (s.aborted) return -1;
    // Host VM, byte split and the differential images take the bytes as
    // a block, in pieces of one buffer.
    if (s.vm_mode || s.split_factor || s.diff_mode || s.separate_unit || !s.load_code) {
        // One buffer of at most 4,096 bytes serves all passes. load_write_block records the ranges
        // and counts the bytes itself, so this branch must return before the code below does so
        // again. A length of zero makes no pass and succeeds.
        std::vector<uint8_t> run(std::min<uint32_t>(length, 4096), byte);
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min<uint32_t>(uint32_t(run.size()), length - done);
            if (load_write_block(job, advance(at, done), n, run.data()) < 0) return -1;
            done += n;
        }
        return 1;
    }
    address_value a = at;
    if (s.dual_port) a.mode |= acc_runtime;
    if (job.symbols) symdb_add_load_range(*job.symbols, a.offset, a.mode, length);
    int mode = s.verify;
    // Shares its counter with load_write_block; here a whole fill counts as one block, however
    // long it is.
    if (s.partial_verify) {
        ++s.partial_verify;
        mode = (s.partial_verify - 16) % 16 == 0 ? load_verify_write : load_verify_off;
    }
    if (job.hiper.open) {
        if (hiper_fill(job, a.offset, length, byte) < 0) return -1;
        job.bytes_written += length;
        return 1;
    }
    // Partial units through a buffer of the unit size, the body as fills.
    const uint8_t unit_bytes[8] = {byte, byte, byte, byte, byte, byte, byte, byte};
    auto natural = [](uint32_t address, uint32_t n) {
        if (address % 8 == 0 && n % 8 == 0) return 8;
        if (address % 4 == 0 && n % 4 == 0) return 4;
        if (address % 2 == 0 && n % 2 == 0) return 2;
        return 1;
    };
    uint32_t left = length;
    int r = 1;
    if (s.access_width == 1) {
        r = load_fill_piece(job, a, left, 1, byte, mode);
    } else if (s.access_width > 1) {
        const uint32_t u = uint32_t(s.access_width);
        // Sized by the access width, which can be more than the 8 bytes of unit_bytes.
        std::vector<uint8_t> unit(u, byte);
        const uint32_t skew = a.offset % u;
        if (skew && r > 0) {
            const uint32_t head = std::min(left, u - skew);
            r = load_merge_unit(job, a, head, int(u), unit.data(), mode);
            // Address and rest move on even after a failed head; the tests of r keep the later
            // steps from running.
            a = advance(a, head);
            left -= head;
        }
        const uint32_t body = left / u * u;
        if (body && r > 0) {
            const int fill = s.access_width <= 8 ? s.access_width : 0;
            r = load_fill_piece(job, a, body, fill ? fill : 1, byte, mode);
            a = advance(a, body);
            left -= body;
        }
        if (left && r > 0) r = load_merge_unit(job, a, left, int(u), unit.data(), mode);
    } else {
        const int w = natural(a.offset, left);
        if (left > 32 && w < s.max_auto_width && !(a.mode & acc_runtime)) {
            const uint32_t head = (8 - a.offset % 8) % 8;
            if (head) {
                // Head and tail are at most 7 bytes each, so the 8 bytes of unit_bytes cover them.
                r = load_write_piece(job, a, head, natural(a.offset, head), unit_bytes, mode);
                a = advance(a, head);
                left -= head;
            }
            const uint32_t body = left / 8 * 8;
            if (r > 0) r = load_fill_piece(job, a, body, 8, byte, mode);
            a = advance(a, body);
            left -= body;
            if (left && r > 0) r = load_write_piece(job, a, left, natural(a.offset, left), unit_bytes, mode);
        } else {
            r = load_fill_piece(job, a, left, w, byte, mode);
        }
    }
    if (r < 0) return -1;
    job.bytes_written += length;
    return 1;
}

// Turns a block of the file into the part to load, changing address, length and data in place, and
// returns false when nothing is left. Without a range the command's address is an offset added to
// the file's addresses; with one, the file's addresses stand and are only cut.
bool load_clip_to_range(load_job& job, uint32_t* address, uint32_t* length, const uint8_t** data) {
    if (!job.range_given) {
        *address += job.address.offset;
        return *length != 0;
    }
    // 64 bits wide, so that address plus length cannot wrap at the top of the 32-bit space.
    const uint64_t start = job.address.offset, limit = job.limit;
    uint64_t a = *address, n = *length;
    // For a range from 0x1000 to 0x10FF, a block at 0xFF0 of 0x20 bytes loses its first 0x10, and
    // the data pointer moves by the same amount to stay in step with the address.
    if (a < start) {
        const uint64_t drop = std::min<uint64_t>(n, start - a);
        a += drop;
        n -= drop;
        if (data && *data) *data += drop;
    }
    // The limit is the last address inside the range. A block at 0x10F8 of 0x10 bytes keeps 0x10FF
    // - 0x10F8 + 1 = 8 of them.
    if (a > limit) n = 0;
    else if (a + n - 1 > limit && n) n = limit - a + 1;
    *address = uint32_t(a);
    *length = uint32_t(n);
    return n != 0;
}

// Takes data from a format reader at an offset relative to the load address. 1 means go on, 0 that
// this item is not taken or the range is full, and -1 that the write failed.
int load_write_callback(load_job& job, int kind, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (kind == load_kind_entry && length == 1) {
        uint32_t v = 0;
        // The length of 1 counts values, not bytes: the data must hold four bytes, taken in host
        // byte order. The entry address joins the collected registers and does not reach the CPU
        // yet.
        std::memcpy(&v, data, sizeof v);
        return load_set_register(job, regw::pc, v) < 0 ? -1 : 1;
    }
    if (kind >= load_kind_item) return 0;
    const uint64_t start = uint64_t(job.address.offset) + offset;
    if (start > job.limit) return 0;
    uint32_t n = length;
    int result = 1;
    // The part that still fits is written and 0 is returned. With limit 0x1FFF, a block at 0x1FF0
    // of 0x20 bytes keeps 0x10.
    if (start + n - 1 > job.limit) {
        n = uint32_t(job.limit - start + 1);
        result = 0;
    }
    address_value a = job.address;
    a.offset = uint32_t(start);
    if (a.mode == 0) a.mode = job.classes.neutral;
    if (n && job.services.write_block(job, a, n, data) < 0) return -1;
    if (n) {
        // Only blocks that were accepted widen the extent; both ends are inclusive.
        job.lowest = std::min(job.lowest, a.offset);
        job.highest = std::max(job.highest, a.offset + n - 1);
    }
    return result;
}

// Collects a register value for load_apply_registers. Writing it at once would mix register access
// with a load still in progress.
int load_set_register(load_job& job, int number, uint32_t value) {
    const load_settings& s = job.settings;
    if (s.aborted) return -1;
    // A value that these settings rule out is skipped with 1, the same as success, so the reader
    // carries on. A full list answers alike and keeps its earlier entries.
    if (!s.load_code || s.vm_mode == 1 || !s.set_registers || s.separate_unit) return 1;
    if (job.register_count >= load_register_max) return 1;
    job.registers[job.register_count++] = {number, value};
    return 1;
}

void load_clear_registers(load_job& job) { job.register_count = 0; }

// Writes the collected values, or none after an abort. The list is kept afterwards, which lets
// register_reload_command write the same values again.
void load_apply_registers(load_job& job) {
    if (job.settings.aborted) job.register_count = 0;
    for (int i = 0; i < job.register_count; ++i) {
        const load_register_value& r = job.registers[i];
        // A register that fails marks the job and shows its error, and the loop still goes on to
        // the others.
        if (reg_write(*job.debugger, regset_main, r.number, 0xFFFFFFFFu, r.value) > 1) {
            job.with_warnings = true;
            emu_error_show(*job.debugger);
        }
    }
}

// Supplies a format writer with the next stretch of memory. The length comes in as the room in the
// buffer and goes out as the bytes delivered, together with their address; 0 means that the range
// is used up.
int save_read_callback(load_job& job, int kind, uint32_t* address, uint8_t* buffer, uint32_t* length) {
    if (kind >= load_kind_item) return 0;
    if (job.save_position > job.limit) return 0;
    // The limit is inclusive. At position 0x1F80 with limit 0x1FFF, a request for 4,096 bytes is
    // cut to 0x80.
    const uint64_t n = std::min<uint64_t>(*length, job.limit - job.save_position + 1);
    address_value a = job.address;
    a.offset = uint32_t(job.save_position);
    *address = a.offset;
    *length = uint32_t(n);
    // The position moves before the read, so the next call continues behind this stretch whatever
    // the read gives.
    job.save_position += n;
    const load_settings& s = job.settings;
    debugger_state& d = *job.debugger;
    auto fail = [&]() {
        // A pending emulator error comes first, being the more specific; the general message
        // follows if that call returns.
        emu_raise_pending_error(d);
        load_error(job, "#emu_errnoacc");
    };
    if (s.split_factor) {
        if (s.swap) {
            for (uint32_t done = 0; done < n; done += 256) {
                const uint32_t m = std::min<uint32_t>(256, uint32_t(n) - done);
                uint8_t tmp[257] = {};
                // The count is rounded up to even because an odd last byte lies in the second half
                // of its pair: for 5 bytes, 6 are read and the last is taken from index 5.
                if (mem_read(d, advance(a, done), m + (m & 1), 0, tmp) != link_result_done) fail();
                for (uint32_t i = 0; i < m; ++i) buffer[done + i] = tmp[i ^ 1];
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                address_value b = a;
                // The same mapping as in load_write_block, so a split image is read back from the
                // places it was written to.
                b.offset = (a.offset + i) * uint32_t(s.split_factor) + uint32_t(s.split_offset);
                if (mem_read(d, b, 1, 1, buffer + i) != link_result_done) fail();
            }
        }
        return 1;
    }
    if (s.access_width > 1) {
        // Unit reads: head and tail taken from whole units.
        const uint32_t u = uint32_t(s.access_width);
        // With width 4, offset 0x1003 and 6 bytes, the read covers 0x1000 up to 0x100C, 12 bytes,
        // and the copy starts 3 bytes in.
        const uint64_t first = a.offset / u * u, last_end = (uint64_t(a.offset) + n + u - 1) / u * u;
        std::vector<uint8_t> tmp(size_t(last_end - first));
        address_value b = a;
        b.offset = uint32_t(first);
        if (mem_read(d, b, uint32_t(tmp.size()), int(u), tmp.data()) != link_result_done) fail();
        std::memcpy(buffer, tmp.data() + (a.offset - first), size_t(n));
        return 1;
    }
    int w = s.access_width == 1 ? 1 : 0;
    if (!w) {
        w = (a.offset % 4 == 0 && n % 4 == 0) ? 4 : (a.offset % 2 == 0 && n % 2 == 0) ? 2 : 1;
    }
    if (mem_read(d, a, uint32_t(n), w, buffer) != link_result_done) fail();
    return 1;
}

// Reads a file into the buffer and returns the bytes read, which is less than the buffer's size.
// No name, a failed open or read and an empty file all give 0, so a caller cannot tell them apart.
uint32_t file_read_whole(const char* name, std::string& buffer) {
    buffer.clear();
    if (!name || !*name) return 0;
    file_handle* h = file_open(name, FILE_READ | FILE_ABORT_MASK);
    if (h == file_none) return 0;
    const uint32_t size = file_get_size(h);
    // Leaves at least 32 zero bytes behind the data: a file of 100 bytes gets 112 + 32 = 144.
    buffer.assign((size + 15) / 16 * 16 + 32, '\0');
    const int n = file_read(h, buffer.data(), size);
    file_close(h);
    return n < 0 ? 0 : uint32_t(n);
}

// Percentage for the progress display: by code bytes until the expected total is written, then by
// the position in the source. The value can therefore drop when the measure changes.
int load_progress_value(const load_job& job) {
    uint64_t done = 0, total = 0;
    if (job.settings.load_code && job.write_total && job.bytes_written < job.write_total) {
        done = job.bytes_written;
        total = job.write_total;
    } else {
        done = job.source_position;
        total = job.source_total;
    }
    if (!total) return 0;
    // Both numbers shrink alike, so the ratio holds but for rounding: 50,000 of 200,000 becomes
    // 195 of 781 and shows 24 instead of 25.
    if (total > 65536) {
        done >>= 8;
        total >>= 8;
        if (!total) return 0;
    }
    return int(std::min<uint64_t>(100, done * 100 / total));
}

namespace {
// The ELF reader marks fixed-length and VLE code for a CPU that runs VLE.
bool load_cpu_vle(load_job& job) { return job.debugger && cpu_has_vle(*job.debugger); }
}  // namespace

// The entries are matched by position, so their order must follow the members of load_services.
const load_services data_load_services{load_write_block,  load_fill_block, load_write_callback, save_read_callback,
                                       load_set_register, load_cpu_vle,    load_clip_to_range};

namespace {

// The program's name: NAME, else the file's base name cut at the first
// '.' or at 250 characters.
std::string program_name_of(const load_job& job) {
    if (!job.settings.program_name.empty()) return job.settings.program_name;
    std::string base = job.file_name;
    // The directory goes first; otherwise a dot in a directory name would cut the path there. For
    // /work.old/boot.v2.elf the result is boot.
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const size_t dot = base.find('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    return base.substr(0, 250);
}

// Gives the text before the last slash, which is empty for a bare file name and for a file in the
// root directory.
std::string directory_of(const load_job& job) {
    if (!job.settings.source_dir.empty()) return job.settings.source_dir;
    const size_t slash = job.file_name.find_last_of('/');
    return slash == std::string::npos ? std::string() : job.file_name.substr(0, slash);
}

// The options that shape source file names, and the PATH directories as
// automatic entries of the source search path.
void load_source_paths(symdb_state& sy, const load_settings& s) {
    source_path_options& o = sy.load.paths;
    // Starts from the defaults, so that no option of an earlier load carries over.
    o = source_path_options{};
    o.lower = s.lower_path;
    o.strip_count = s.strip_part_count;
    o.strip_text = s.strip_part_text;
    o.base_name = s.strip_path;
    o.cut = s.cut_path;
    size_t from = 0;
    while (from < s.search_dirs.size()) {
        // The list is separated by the character with code 1; empty entries between two separators
        // are skipped.
        size_t end = s.search_dirs.find('\1', from);
        if (end == std::string::npos) end = s.search_dirs.size();
        if (end > from) spath_add_load_dir(sy, s.search_dirs.substr(from, end - from));
        from = end + 1;
    }
}

void show_progress(load_job& job) {
    const bool code_done = !job.settings.load_code || !job.write_total || job.bytes_written >= job.write_total;
    // The new text is stored in the job and stays for the later calls.
    if (code_done && job.source_total) job.progress_text = "loading symbols...";
    progress_show(load_progress_value(job), job.progress_text.c_str());
}

void end_progress() { progress_show(-2, ""); }

// Ties the job to the debugger of this command and to the state's symbols, difference images and
// write queue. The job holds pointers to these, so the state must outlive its use.
void arm(data_state& st, load_job& job, const cmd_call& call, bool saving) {
    job.debugger = &range_debugger(call);
    job.symbols = st.symbols;
    job.services = data_load_services;
    job.diff = &st.diff;
    job.queue = &st.queue;
    load_job_init(job, saving, saving ? 4096 : link_transfer_max);
    mem_compare_report_reset(*job.debugger);
}

}  // namespace

// Runs a load from settings to report. Once a format has been dispatched, each early return and
// each command abort passes through hiper_finish and load_finish_and_close, and a new exit has to
// do the same.
void data_load_command(data_state& st, const cmd_call& call) {
    if (!st.load || !st.symbols) raise_not_implemented();
    load_job& job = *st.load;
    symdb_state& sy = *st.symbols;
    // 1-2: the settings from their start, the job armed.
    load_settings_reset(job.settings);
    job.settings.separate_unit = call.rec.value != 0;
    job.hiper.open = false;
    arm(st, job, call, false);
    write_queue_init(job);
    // 3: format, file name, options, the file opened.
    if (!load_dispatch_format(job, load_formats())) return;
    try {
        // 4-5
        ui_set_busy();
        // load_write_block stops after the host copy when code loading is off, so a mode that also
        // writes the target needs it on.
        if (job.settings.vm_mode) job.settings.load_code = true;
        if (job.hiper.open) hiper_start(job);
        if (job.address.mode == 0) {
            job.address.mode = job.classes.neutral;
        } else if ((job.address.mode & acc_space_mask) != 0) {
            // Symbol addresses that carry space ids: every class with the space.
            const uint32_t space = job.address.mode & acc_space_mask;
            job.classes.program = job.classes.data = job.classes.neutral = class_generic | space;
        }
        job.base = job.address.offset;
        // 6: the symbols cleared, a new program.
        if (job.settings.clear_symbols) symdb_clear_all(sy);
        sy.load.writes_code = job.settings.load_code;
        sy.load.map_all = job.settings.map_mode == 1;
        sy.load.no_map = job.settings.map_mode == 2;
        sy.load.single_line = job.settings.single_line;
        sy.load.multi_line = job.settings.multi_line;
        // Created after the clearing, which would otherwise remove it with the rest.
        symdb_program* p = symdb_new_program(sy);
        p->magic = job.settings.task_magic;
        const std::string name = program_name_of(job);
        const std::string dir = directory_of(job);
        // Skips the prompt at the front of the command buffer, leaving the command text for the
        // program's record.
        const std::string text(interp().buffer + interp().prompt_len);
        symdb_set_program_texts(sy, p, name.c_str(), text.c_str(), dir.c_str(), job.format_name.c_str());
        load_source_paths(sy, job.settings);
        // 7
        load_clear_registers(job);
        job.progress_text = "loading...";
        if (job.settings.diff_mode) diff_begin(st.diff, job);
    } catch (const command_abort&) {
        hiper_finish(job);
        load_finish_and_close(job);
        throw;
    }
    // 8-12: reading; a raise discards the half-built program.
    try {
        // The last pass is drained and shown like the others before the loop ends. The user break
        // is tested only while more is to come, so a reading that has finished is not thrown away.
        for (;;) {
            const int more = job.format->load_read(job);
            write_queue_drain(job);
            show_progress(job);
            if (!more) break;
            if (check_user_break()) {
                // 14: the user break.
                write_queue_discard(job);
                hiper_finish(job);
                if (job.settings.diff_mode) diff_commit(st.diff);
                print_interrupted();
                end_progress();
                load_finish_and_close(job);
                symdb_discard_current_program(sy);
                symdb_choose_current_language(sy);
                // An aborted job raises only now, with the file closed and the half-built program
                // gone.
                if (job.settings.aborted) raise_abort();
                return;
            }
        }
        // 11: every queued write issued, every completion collected.
        write_queue_flush(job);
        // The differential transfer of what was recorded; the new image
        // becomes the old one whatever happens.
        if (job.settings.diff_mode) {
            // Mode 1 has already written its blocks, so only mode 2 transfers here. Should
            // diff_download raise, the handler below does the commit.
            const int interrupted = job.settings.diff_mode == 2 && !job.settings.aborted ? diff_download(st.diff, job) : 0;
            diff_commit(st.diff);
            if (interrupted) {
                hiper_finish(job);
                print_interrupted();
                end_progress();
                load_finish_and_close(job);
                symdb_discard_current_program(sy);
                symdb_choose_current_language(sy);
                return;
            }
        }
        // Comes after the flush and the differential transfer, so the registers are set with the
        // memory contents in place.
        load_apply_registers(job);
        hiper_finish(job);
        load_finish_and_close(job);
        sy.load.loaded_bytes += job.bytes_written;
    } catch (const command_abort&) {
        // Queued writes are dropped before the channel and the file are closed, so none is left
        // over from the failed load.
        write_queue_discard(job);
        hiper_finish(job);
        if (job.settings.diff_mode) diff_commit(st.diff);
        end_progress();
        load_finish_and_close(job);
        symdb_discard_current_program(sy);
        symdb_choose_current_language(sy);
        throw;
    }
    // 13: the program finished (a failure there removes only this program).
    if (job.settings.load_symbols) {
        progress_show(-1, "sorting symbols...");
        if (sy.build.current) {
            symdb_set_program_texts(sy, sy.build.current, nullptr, nullptr, nullptr, job.format_name.c_str());
        }
        // Sorting is put off while more files are to follow.
        symdb_set_sorting(sy, !job.settings.more_files);
        symdb_finish_load(sy);
        // With automatic relocation on, the new program moves to the bases
        // its task has now: the pass after a stop moves programs only when
        // the task list changes, and this program has never been moved.
        if (sy.relocation.automatic) relocation_auto_update(sy, true);
    } else {
        // The program was created before reading, whether or not symbols were wanted, so it has to
        // be removed here.
        symdb_discard_current_program(sy);
    }
    symdb_choose_current_language(sy);
    end_progress();
    if (job.settings.aborted) raise_abort();
    load_report_result(job, false);
    // GO: the program is in memory with its registers set and its symbols
    // known, so the target starts at the entry and a stop finds the names.
    load_go_after(job);
}

// Uses the same job as the load command. The range is read through save_read_callback as the
// format asks for it, and a break or an abort discards the output instead of finishing it.
void data_save_command(data_state& st, const cmd_call& call) {
    if (!st.load) raise_not_implemented();
    load_job& job = *st.load;
    job.settings.aborted = false;
    arm(st, job, call, true);
    load_settings& s = job.settings;
    // save_read_callback obeys split, swap and width, so values left by an earlier load would
    // change what is read. They are cleared before the dispatch, which leaves the command's own
    // options in force.
    s.split_factor = s.split_offset = 0;
    s.swap = false;
    s.access_width = 0;
    s.dual_port = false;
    s.diag = false;
    if (!save_dispatch_format(job, save_formats())) return;
    // Follows the dispatch, because the start address is known only once the command has been
    // parsed.
    job.save_position = job.address.offset;
    try {
        ui_set_busy();
        while (job.format->save_write(job)) {
            if (check_user_break()) {
                print_interrupted();
                save_discard(job);
                return;
            }
        }
        save_finish_and_close(job);
    } catch (const command_abort&) {
        save_discard(job);
        throw;
    }
    load_report_result(job, true);
}

// Writes the registers collected by the last load again, to the debugger this command addresses.
// The preview pass must return before anything is touched.
void register_reload_command(data_state& st, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    if (!st.load) return;
    load_job& job = *st.load;
    job.debugger = &range_debugger(call);
    load_apply_registers(job);
}

}  // namespace ksx
