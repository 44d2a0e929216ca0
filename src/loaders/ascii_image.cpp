/*
 * Turns number text into memory writes and memory blocks back into number text, one slice per
 * call: a read or write function returns 1 to be called again and 0 when finished. What must
 * survive between calls lives in `job.hex`, so a prepare function has to run before the options
 * are parsed and before the first slice. The reader gathers bytes in `block` and writes them out
 * before an address change, an end character or the end of the file, because `current` describes
 * only the bytes gathered so far. Reader and writer both keep a running 16-bit sum of the values.
 */
#include "loaders/ascii_image.h"

#include <algorithm>
#include <string>
#include <vector>

#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "loaders/hex_common.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"

namespace ksx {

namespace {

// ASCII control characters used as frames: STX and ETX for most formats, DC2 and DC4 for the two
// set up by ascii_prepare_hexs and ascii_prepare_octs.
constexpr int stx = 0x02, etx = 0x03, dc2 = 0x12, dc4 = 0x14;

constexpr command_record ascii_load_table[] = {
    cmd_header(),
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),
    cmd_include(load_option_table),
    cmd_end(),
};

constexpr command_record ascii_save_table[] = {
    cmd_header(),
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),
    cmd_include(save_option_table),
    cmd_end(),
};

// Runs after the prepare function, which would otherwise clear the offset again. The cast keeps
// the low 32 bits, so 0xFFFFFFF0 works as an offset of -16.
void ascii_option(load_job& job, uint32_t code) {
    if (code != lo_hex_offset) return;
    args_value(" <offset> ");
    job.hex.offset = uint32_t(args_value_number());
}

// Starts from an empty scratch state, so nothing of an earlier load is carried over. A `start` or
// `end` of -1 means that the format has no such character.
int prepare(load_job& job, int radix, int start, int end, int address_end, int separator) {
    job.hex = hex_scratch{};
    hex_scratch& h = job.hex;
    h.radix = radix;
    h.start_char = start;
    h.end_char = end;
    h.address_end = address_end;
    h.separator = separator;
    h.expected = -1;
    job.bytes_done = 0;
    return 0;
}

// Returns -1 for a character that is no digit of the base; in octal this includes 8 and 9, which
// therefore end a number.
int digit_of(const hex_scratch& h, int c) {
    if (h.radix == 8) return c >= '0' && c <= '7' ? c - '0' : -1;
    return hex_digit(c, false);
}

// A number: its digits up to the first other character, which is returned
// in `ended` (no digit at all is the value 0).
uint32_t read_number(load_job& job, int first, int* ended) {
    const hex_scratch& h = job.hex;
    uint32_t v = 0;
    int c = first;
    for (;;) {
        const int d = digit_of(h, c);
        if (d < 0) {
            *ended = c;
            return v;
        }
        // Octal "101," gives 1, then 1*8+0 = 8, then 8*8+1 = 65, with ',' in `ended`. The
        // terminator is already consumed when the caller checks it.
        v = v * uint32_t(h.radix) + uint32_t(d);
        c = hex_get(job);
    }
}

// The gathered bytes to the target at the current address + OFFSET.
void write_gathered(load_job& job) {
    // Does nothing when no byte is waiting, so callers may use it at every boundary. `current`
    // moves on only after a successful write, which makes the next block follow directly.
    hex_scratch& h = job.hex;
    if (h.block.empty()) return;
    const uint32_t n = uint32_t(h.block.size());
    const int r = job.services.write_callback(job, load_kind_data, h.current + h.offset, h.block.data(), n);
    h.block.clear();
    if (r < 0) load_error_exit(job);
    h.current += n;
}

// After '$': 'A', the address, its terminator.
void address_section(load_job& job) {
    // The waiting bytes belong to the old address and must go out before `current` changes.
    hex_scratch& h = job.hex;
    write_gathered(job);
    const int a = hex_need(job);
    if (a != 'A') load_error_wrong_char(job, uint8_t(a));
    int ended = 0;
    const uint32_t address = read_number(job, hex_need(job), &ended);
    if (ended != h.address_end) load_error_wrong_char(job, uint8_t(ended < 0 ? 0 : ended));
    h.current = address;
}

// After the end character: "$S" and the sum.
void end_section(load_job& job) {
    hex_scratch& h = job.hex;
    write_gathered(job);
    if (hex_get(job) != '$' || hex_get(job) != 'S') return;
    int ended = 0;
    const uint32_t sum = read_number(job, hex_get(job), &ended);
    if ((sum & 0xFFFF) != (h.sum & 0xFFFF)) load_warn_checksum(job, h.sum & 0xFFFF, sum & 0xFFFF);
}

}  // namespace

// The arguments after the base are the start character, the end character, the character that ends
// an address and the one that ends each value; here "$A1000,12 34 " puts 0x12 at 0x1000 and 0x34
// at 0x1001.
int ascii_prepare_hex(load_job& job) { return prepare(job, 16, stx, etx, ',', ' '); }
int ascii_prepare_hexp(load_job& job) { return prepare(job, 16, stx, etx, ',', '%'); }
int ascii_prepare_hexa(load_job& job) { return prepare(job, 16, stx, etx, ',', '\''); }
int ascii_prepare_hexs(load_job& job) { return prepare(job, 16, dc2, dc4, ',', '\''); }
int ascii_prepare_hexc(load_job& job) { return prepare(job, 16, stx, etx, '.', ','); }
// No frame characters: reading begins with the first character of the file and stops at its end,
// and the writer adds no sum.
int ascii_prepare_hexb(load_job& job) { return prepare(job, 16, -1, -1, 0, ' '); }
int ascii_prepare_oct(load_job& job) { return prepare(job, 8, stx, etx, ',', ' '); }
int ascii_prepare_octp(load_job& job) { return prepare(job, 8, stx, etx, ',', '%'); }
int ascii_prepare_octa(load_job& job) { return prepare(job, 8, stx, etx, ',', '\''); }
int ascii_prepare_octs(load_job& job) { return prepare(job, 8, dc2, dc4, ',', '\''); }
int ascii_prepare_dump(load_job& job) { return ascii_prepare_hex(job); }

void ascii_options(load_job& job) {
    load_parse_address_arg(job);
    if (job.saving) {
        load_parse_options(job, ascii_save_table, ascii_option);
        save_require_range(job);
    } else {
        load_parse_options(job, ascii_load_table, ascii_option);
    }
}

// One slice of the load. It stops when the block limit is reached or the time is up, and the next
// call goes on at the same file position with the same address and sum.
int ascii_read(load_job& job) {
    hex_scratch& h = job.hex;
    const uint32_t deadline = hex_deadline(job);
    const uint32_t limit = hex_block_limit(job);
    if (!h.started) {
        h.started = true;
        hex_start_progress(job);
    }
    // Text before the start character is skipped. If time runs out during the search,
    // `frame_state` is still 0 and the next call continues searching.
    if (h.frame_state == 0 && h.start_char >= 0) {
        for (;;) {
            const int c = hex_get(job);
            if (c == hex_eof) return 0;
            if (c == h.start_char) break;
            if (hex_past(job, deadline)) {
                hex_note_progress(job);
                return 1;
            }
        }
        h.frame_state = 1;
        const int c = hex_get(job);
        if (c == '$') address_section(job);
        else h.current = 0;
    }
    // Later calls must not look for the start character again; formats without one pass here
    // directly.
    h.frame_state = 1;
    uint32_t values = 0;
    for (;;) {
        const int c = hex_get(job);
        if (c == '\r' || c == '\n' || c == ' ') continue;
        if (c == hex_eof) break;
        if (h.end_char >= 0 && c == h.end_char) {
            end_section(job);
            hex_note_progress(job);
            return 0;
        }
        if (c == '$') {
            address_section(job);
            continue;
        }
        int ended = 0;
        // A separator without digits before it counts as a zero byte, unless the separator is a
        // blank: blanks between values were skipped above.
        const uint32_t v = read_number(job, c, &ended);
        if (ended != h.separator) load_error_wrong_char(job, uint8_t(ended < 0 ? 0 : ended));
        h.block.push_back(uint8_t(v));
        h.sum = (h.sum + v) & 0xFFFF;
        ++values;
        // The clock is read only once per 16 values to keep the loop cheap. `values` starts at 0
        // in each call, so a call handles at least 16 values before time can stop it.
        if (h.block.size() >= limit || (values % 16 == 0 && hex_past(job, deadline))) {
            write_gathered(job);
            hex_note_progress(job);
            return 1;
        }
    }
    write_gathered(job);
    hex_note_progress(job);
    return 0;
}

namespace {

// A byte: 2 hex or 3 octal digits; an address or sum: 4 hex or 6 octal
// digits of its low 16 bits.
void put_number(std::string& out, const hex_scratch& h, uint32_t v, bool wide) {
    if (h.radix == 16) {
        hex_put_digits(out, wide ? v & 0xFFFF : v & 0xFF, wide ? 4 : 2);
        return;
    }
    // Each octal digit takes three bits, highest first: 0x41 gives 65>>6 = 1, then 0, then 1,
    // written as "101". Sixteen bits need six digits, up to "177777".
    const uint32_t x = wide ? v & 0xFFFF : v & 0xFF;
    const int n = wide ? 6 : 3;
    for (int i = n - 1; i >= 0; --i) out += char('0' + ((x >> (3 * i)) & 7));
}

}  // namespace

// Writes one block per call. `frame_state` goes from 0 (nothing written) to 1 (start character
// done) to 2 (first data block seen); an empty range still gets its frame and a sum of 0.
int ascii_write(load_job& job) {
    hex_scratch& h = job.hex;
    std::string out;
    if (h.frame_state == 0) {
        if (h.start_char >= 0) out += char(h.start_char);
        h.frame_state = 1;
    }
    std::vector<uint8_t>& buffer = h.block;
    buffer.resize(std::min(std::max<uint32_t>(job.block_size, 16), hex_block_max));
    uint32_t address = 0;
    uint32_t length = uint32_t(buffer.size());
    const int r = job.services.read_block(job, load_kind_stream, &address, buffer.data(), &length);
    if (r < 0) load_error_exit(job);
    if (r == 0) {
        if (h.end_char >= 0) {
            out += char(h.end_char);
            out += "$S";
            put_number(out, h, h.sum, true);
        }
        hex_write_text(job, out);
        return 0;
    }
    // A positive result with no bytes is not the end, so only text already produced, such as the
    // start character, is written.
    if (length == 0) {
        hex_write_text(job, out);
        return 1;
    }
    // Makes the first comparison below fail on purpose, so that the first block gets its "$A" even
    // at address 0. Later blocks get one only when they do not continue the previous block.
    if (h.frame_state == 1) {
        h.expected = int64_t(address) + 1;
        h.frame_state = 2;
    }
    if (int64_t(address) != h.expected) {
        out += "$A";
        put_number(out, h, address, true);
        out += char(h.address_end);
        out += "\r\n";
    }
    for (uint32_t i = 0; i < length; ++i) {
        put_number(out, h, buffer[i], false);
        out += char(h.separator);
        h.sum = (h.sum + buffer[i]) & 0xFFFF;
        // Lines break by target address, not by block: a block starting at 0x100C has its first
        // break after four values, at 0x100F.
        if ((address + i) % 16 == 15) out += "\r\n";
    }
    h.expected = int64_t(address) + length;
    job.save_address = uint64_t(address) + length;
    hex_write_text(job, out);
    return 1;
}

// --- the dump reader ----------------------------------------------------------------------------

namespace {

// Built anew for every line, so `column` starts at 0 there; the limit it is compared with stays in
// `job.hex` for the lines that follow.
struct dump_line {
    load_job& job;
    uint32_t column = 0;   // characters of the line read

    int get() {
        const int c = hex_get(job);
        if (c != hex_eof) ++column;
        return c;
    }
};

// Stores a group of digits in the target's byte order.
void store_group(load_job& job, uint32_t value, int digits) {
    // Only groups of 2, 4 or 8 digits are data; the empty group between two blanks stores nothing.
    // "1234" becomes 34 12 on a little-endian target and 12 34 otherwise, also when there is no
    // debugger.
    const int bytes = digits == 2 ? 1 : digits == 4 ? 2 : digits == 8 ? 4 : 0;
    if (!bytes) return;
    const bool little = job.debugger && target_byte_order(*job.debugger) == 1;
    for (int i = 0; i < bytes; ++i) {
        const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
        job.hex.block.push_back(uint8_t(value >> shift));
    }
}

}  // namespace

// Loads one data line per call and returns 1. Headings and lines without a colon are consumed on
// the way without ending the call.
int asciidump_read(load_job& job) {
    hex_scratch& h = job.hex;
    if (!h.started) {
        h.started = true;
        hex_start_progress(job);
    }
    for (;;) {
        dump_line line{job};
        int c = line.get();
        if (c == hex_eof) {
            hex_note_progress(job);
            return 0;
        }
        while (c != ':' && c != '_' && c != '\n' && c != hex_eof) c = line.get();
        if (c == hex_eof) {
            hex_note_progress(job);
            return 0;
        }
        if (c == '\n') continue;
        if (c == '_') {
            // A heading: the data columns end before the first "01".
            const uint32_t at = line.column;
            int prev = 0;
            h.dump_limit = 0;
            for (;;) {
                const int d = line.get();
                if (d == '\n' || d == hex_eof) break;
                // If '0' is the 41st character of the heading and '1' the 42nd, the limit becomes
                // 41, and on later lines no new group starts once 41 characters are read. A limit
                // of 0 means none.
                if (!h.dump_limit && prev == '0' && d == '1') h.dump_limit = line.column - 1;
                prev = d;
            }
            if (!h.dump_limit) h.dump_limit = line.column > at ? line.column : 0;
            continue;
        }
        // ':'
        c = line.get();
        if (c == ':') {
            if (c != '\n') hex_skip_line(job, false);
            continue;
        }
        uint64_t address = 0;
        for (;;) {
            // Another colon restarts the number, so only the digits after the last colon form the
            // address: "0010:00001000|" gives 0x1000.
            if (c == ':') {
                address = 0;
            } else if (c == '*' || c == '|') {
                break;
            } else if (c == ' ' || c == '\t') {
                // The printout of a dump window puts blanks before the bar.
            } else {
                const int d = hex_digit(c, false);
                if (d < 0) load_error_wrong_char(job, uint8_t(c < 0 ? 0 : c));
                address = (address << 4 | uint32_t(d)) & 0xFFFFFFFFu;
            }
            c = line.get();
        }
        line.get();
        h.block.clear();
        bool at_end = false;
        bool break_line = false;
        while (!at_end && !break_line && (!h.dump_limit || line.column < h.dump_limit)) {
            uint32_t value = 0;
            int digits = 0;
            for (;;) {
                const int d = line.get();
                if (d == ' ' || d == '>') break;
                // The bar before a printout's character column ends the data.
                if (d == '|') {
                    break_line = true;
                    break;
                }
                if (d == '\n' || d == '\r' || d == hex_eof) {
                    at_end = true;
                    if (d == '\r') hex_skip_line(job, false);
                    break;
                }
                const int v = hex_digit(d, false);
                if (v < 0) load_error_wrong_char(job, uint8_t(d));
                value = value << 4 | uint32_t(v);
                ++digits;
            }
            store_group(job, value, digits);
        }
        // Drops the rest of the line, which may hold the character column, so that its text is
        // never read as digits.
        if (!at_end) hex_skip_line(job, false);
        const uint32_t n = uint32_t(h.block.size());
        if (n) {
            const int r = job.services.write_callback(job, load_kind_data, uint32_t(address) + h.offset,
                                                      h.block.data(), n);
            h.block.clear();
            if (r < 0) load_error_exit(job);
        }
        h.current = uint32_t(address) + n;
        hex_note_progress(job);
        return 1;
    }
}

}  // namespace ksx
