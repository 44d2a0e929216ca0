/*
 * Turns Intel hex text into target writes on loading, and target blocks into hex text on saving.
 * Both directions work in slices on job.hex: ihex_prepare resets it, the option callback fills it,
 * and then the read or write step is called again as long as it returns 1. A load gathers data
 * bytes in job.hex.block and adds the current bases and OFFSET when they are written out. A save
 * fetches one block per call and splits it into records, with the current window kept in save_base
 * from call to call.
 */
#include "loaders/intel_hex.h"

#include <algorithm>
#include <vector>

#include "expr/arg_values.h"
#include "loaders/hex_common.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"

namespace ksx {

namespace {

// read_record gives a meaning to these three types. A record of another type, such as the end
// record 01, is still read and summed but changes no base, so reading goes on to the end of the
// file or Ctrl-Z.
enum : uint32_t {
    ihex_data = 0,
    ihex_segment = 2,
    ihex_linear = 4,
};

#define KSX_IHEX_OPTIONS                                                     \
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),                     \
    cmd_command("NOCOMBINE", nullptr).param(lo_hex_nocombine),               \
    cmd_command("ADDR16", nullptr).param(lo_hex_addr16),                     \
    cmd_command("ADDR24", nullptr).param(lo_hex_addr24),                     \
    cmd_command("ADDR32", nullptr).param(lo_hex_addr32),                     \
    cmd_command("TYPE4", nullptr).param(lo_hex_type4)

constexpr command_record ihex_load_table[] = {
    cmd_header(),
    KSX_IHEX_OPTIONS,
    cmd_include(load_option_table),
    cmd_end(),
};

constexpr command_record ihex_save_table[] = {
    cmd_header(),
    KSX_IHEX_OPTIONS,
    cmd_include(save_option_table),
    cmd_end(),
};

#undef KSX_IHEX_OPTIONS

// Runs after ihex_prepare, which would otherwise wipe the values stored here. ADDR16, ADDR24 and
// ADDR32 set the same field, so the last one given wins.
void ihex_option(load_job& job, uint32_t code) {
    hex_scratch& h = job.hex;
    switch (code) {
    case lo_hex_offset:
        args_value(" <offset> ");
        h.offset = uint32_t(args_value_number());
        break;
    case lo_hex_nocombine: h.nocombine = true; break;
    case lo_hex_addr16: h.unit = 2; break;
    case lo_hex_addr24: h.unit = 3; break;
    case lo_hex_addr32: h.unit = 4; break;
    case lo_hex_type4: h.type4 = true; break;
    default: break;
    }
}

// What the gathered block's address is written at: both bases and OFFSET.
uint64_t flush_base(const load_job& job) {
    const hex_scratch& h = job.hex;
    // Widened before adding, so a sum beyond 32 bits is not wrapped here.
    return uint64_t(h.linear_base) + h.segment_base + h.offset;
}

// One record after its ':'. Returns false when nothing more is to be read.
void read_record(load_job& job) {
    hex_scratch& h = job.hex;
    const uint32_t count = hex_read_digits(job, 2, true);
    const uint32_t address = hex_read_digits(job, 4, true);
    const uint32_t type = hex_read_digits(job, 2, true);
    if (count > hex_block_limit(job)) load_error_wrong_char(job, uint8_t(count));
    // With ADDR16 the record address counts 2-byte units: 1000 in the file becomes byte address
    // 0x2000.
    const uint64_t effective = h.unit >= 2 ? uint64_t(address) * h.unit : address;
    uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
    // The base is passed before this record can change it, because the bytes already gathered
    // belong to the old bases.
    hex_block_prepare(job, uint32_t(effective), count, type != ihex_data, flush_base(job));
    // The data go behind the block's bytes; only a data record keeps them.
    const size_t at = h.block.size();
    h.block.resize(at + count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = uint8_t(hex_read_digits(job, 2, true));
        h.block[at + i] = b;
        sum += b;
    }
    // The checksum byte makes the whole record sum to 0 modulo 256: for ":00000001FF", 01 + FF =
    // 0x100. A mismatch only warns; the data stay in the block.
    sum += hex_read_digits(job, 2, true);
    if ((sum & 0xFF) != 0) load_warn_checksum(job, sum & 0xFF, 0);
    // Must be fetched before the resize below drops the payload of a non-data record.
    const uint32_t word = count >= 2 ? uint32_t(h.block[at]) << 8 | h.block[at + 1] : 0;
    if (type != ihex_data) h.block.resize(at);
    if (type == ihex_segment && count >= 2) {
        // A segment word is in 16-byte paragraphs: 0x1234 gives base 0x12340. Both bases add up
        // unless NOCOMBINE makes the newer one replace the other.
        h.segment_base = word << 4;
        if (h.nocombine) h.linear_base = 0;
    } else if (type == ihex_linear && count >= 2) {
        h.linear_base = word << 16;
        if (h.nocombine) h.segment_base = 0;
    }
}

}  // namespace

int ihex_prepare(load_job& job) {
    job.hex = hex_scratch{};
    job.bytes_done = 0;
    return 0;
}

void ihex_load_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, ihex_load_table, ihex_option);
}

void ihex_save_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, ihex_save_table, ihex_option);
    save_require_range(job);
}

// Returns 1 when the time slice is used up and 0 at the end of the input. The bases stay in
// job.hex, so the next call goes on at the next record.
int ihex_read(load_job& job) {
    hex_scratch& h = job.hex;
    const uint32_t deadline = hex_deadline(job);
    if (!h.started) {
        h.started = true;
        hex_global_module(job);
        hex_start_progress(job);
    }
    for (;;) {
        const int c = hex_get(job);
        if (c == '\r' || c == '\n') continue;
        if (c == hex_eof || c == hex_ctrl_z) break;
        if (c == ' ' || c == '$') {
            if (!hex_skip_line(job, true)) break;
            continue;
        }
        if (c != ':') load_error_wrong_char(job, uint8_t(c));
        read_record(job);
        if (hex_past(job, deadline)) {
            // Gathered bytes are written before giving up the slice, so none are pending between
            // calls.
            hex_block_flush(job, flush_base(job));
            hex_note_progress(job);
            return 1;
        }
    }
    hex_block_flush(job, flush_base(job));
    hex_note_progress(job);
    return 0;
}

namespace {

void put_record(std::string& out, uint32_t address, uint32_t type, const uint8_t* data, uint32_t n) {
    uint32_t sum = n + (address >> 8) + (address & 0xFF) + type;
    out += ':';
    hex_put_digits(out, n, 2);
    hex_put_digits(out, address, 4);
    hex_put_digits(out, type, 2);
    for (uint32_t i = 0; i < n; ++i) {
        hex_put_digits(out, data[i], 2);
        sum += data[i];
    }
    // Two's complement of the sum. The outer mask turns 0x100 into 00 when the low byte of the sum
    // is already zero.
    hex_put_digits(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
    out += "\r\n";
}

}  // namespace

int ihex_write(load_job& job) {
    hex_scratch& h = job.hex;
    std::vector<uint8_t>& buffer = h.block;
    buffer.resize(std::max<uint32_t>(job.block_size, 32));
    uint32_t address = 0;
    uint32_t length = uint32_t(buffer.size());
    const int r = job.services.read_block(job, load_kind_stream, &address, buffer.data(), &length);
    if (r < 0) load_error_exit(job);
    if (r == 0) {
        static constexpr char end_record[] = ":00000001FF\r\n\x1A";
        hex_write_text(job, std::string(end_record, sizeof end_record - 1));
        return 0;
    }
    if (length == 0) return 1;
    // The next address to save leaves OFFSET out, since OFFSET shifts just the addresses written
    // to the file.
    job.save_address = uint64_t(address) + length;
    uint64_t c = uint64_t(address) + h.offset;
    std::string out;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(32, length - done);
        if (c + n - 1 > 0xFFFFFFFFu) load_error(job, "##cbf_valtoolarge");
        // A window holds 65536 bytes: from base 0, 32 bytes at 0xFFE0 still fit, while a record at
        // 0x10000 needs a new base.
        if (c < h.save_base || c - h.save_base + n >= 65537) {
            uint8_t word[2];
            uint32_t type;
            if (h.type4) {
                // For c = 0x12345678 the base is 0x12340000, the payload 12 34 and the data
                // address 5678.
                h.save_base = c & ~uint64_t(0xFFFF);
                type = ihex_linear;
                word[0] = uint8_t(h.save_base >> 24);
                word[1] = uint8_t(h.save_base >> 16);
            } else {
                // A segment reaches 1 MB + 64 KB: beyond, the record
                // could not say where the data belong.
                h.save_base = c & ~uint64_t(0xF);
                if ((h.save_base >> 4) > 0xFFFF) load_error(job, "##cbf_valtoolarge");
                type = ihex_segment;
                // Bits 4 to 19 of the base, high byte first: base 0xFFF0 is written as 0F FF.
                word[0] = uint8_t(h.save_base >> 12);
                word[1] = uint8_t(h.save_base >> 4);
            }
            put_record(out, 0, type, word, 2);
        }
        put_record(out, uint32_t(c - h.save_base), ihex_data, buffer.data() + done, n);
        c += n;
        done += n;
    }
    hex_write_text(job, out);
    return 1;
}

}  // namespace ksx
