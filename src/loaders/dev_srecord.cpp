/*
 * Loads S-records and TekHex records as data through the device's write callback, shifted by
 * OFFSET, and saves S1, S2 and S3 records. S-record data gathers in job.hex while addresses run on
 * and is written at a gap, a full block, a spent time slice or the end of input; TekHex records
 * are written one at a time. Both readers return 1 when the time slice ends between two records
 * and 0 at the end of input, with job.hex carrying the state from call to call. The format records
 * tie these steps together, and the lists put them beside the debugger's own formats.
 */
#include "loaders/dev_srecord.h"

#include <algorithm>
#include <string>
#include <vector>

#include "expr/arg_values.h"
#include "loaders/hex_common.h"
#include "loaders/load_options.h"
#include "loaders/srecord.h"

namespace ksx {

namespace {

constexpr command_record dev_load_table[] = {
    cmd_header(),
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),
    cmd_include(load_option_table),
    cmd_end(),
};

constexpr command_record dev_save_table[] = {
    cmd_header(),
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),
    cmd_include(save_option_table),
    cmd_end(),
};

// Codes other than OFFSET are ignored here. The argument is evaluated first, then its number is
// fetched.
void dev_option(load_job& job, uint32_t code) {
    if (code != lo_hex_offset) return;
    args_value(" <offset> ");
    job.hex.offset = uint32_t(args_value_number());
}

uint32_t digits(load_job& job, int n) { return hex_read_digits(job, n, false); }

// Writes the gathered block at its start plus OFFSET through the device's
// write callback.
void flush(load_job& job) {
    hex_scratch& h = job.hex;
    // Callers flush without asking whether anything is pending, and n - 1 below needs at least one
    // byte.
    if (h.block.empty()) return;
    // Added in 64 bits to make a carry visible: start 0xFFFFFFF0 plus offset 0x20 gives
    // 0x100000010, which is refused. A block whose last byte is at 0xFFFFFFFF still passes.
    const uint64_t at64 = uint64_t(h.block_start) + h.offset;
    const uint32_t n = uint32_t(h.block.size());
    // A block that would reach beyond the 32-bit address space.
    if (((at64 + n - 1) >> 32) != 0) {
        h.block.clear();
        load_error_wrong_item(job);
    }
    const uint32_t at = uint32_t(at64);
    const int r = job.services.write_callback(job, load_kind_data, at, h.block.data(), n);
    // Emptied before the result is checked, so a failed block is not left behind to be written
    // again.
    h.block.clear();
    if (r < 0) load_error_exit(job);
    job.bytes_done += n;
}

// Room for n bytes at the address: the block is written first when it
// cannot take them.
void prepare(load_job& job, uint32_t address, uint32_t n) {
    hex_scratch& h = job.hex;
    if (!h.block.empty()) {
        const uint64_t end = uint64_t(h.block_start) + h.block.size();
        // A block has one start address, so its bytes must be contiguous. If it starts at 0x1000
        // and holds 16 bytes, a record at 0x1010 joins it and one at 0x1020 forces a write first.
        if (h.block.size() + n > hex_block_limit(job) || address != end) flush(job);
    }
    if (h.block.empty()) h.block_start = address;
}

// A line skipped to its end: false when Ctrl-Z or the end of the file met.
bool skip_line(load_job& job) { return hex_skip_line(job, true); }

void data_record(load_job& job, int type) {
    const uint32_t count = digits(job, 2);
    // Type '1' has 2 address bytes, '2' has 3 and '3' has 4.
    const int address_bytes = type - '0' + 1;
    const uint32_t address = digits(job, address_bytes * 2);
    // The count covers address, data and checksum: an S1 record with count 0x13 carries 19 - 2 - 1
    // = 16 data bytes. Signed, so that a count too small for its address shows as negative.
    const int e = int(count) - address_bytes - 1;
    if (e < 0 || uint32_t(e) > hex_block_limit(job)) load_error_wrong_char(job, uint8_t(count));
    prepare(job, address, uint32_t(e));
    // Count and address are already read but belong to the checksum, so their byte sum is passed
    // in as its start.
    hex_read_data_bytes(job, uint32_t(e), count + hex_byte_sum(address));
}

}  // namespace

int dev_srec_prepare(load_job& job) {
    // This also clears the offset, so it has to come before the options are parsed.
    job.hex = hex_scratch{};
    job.bytes_done = 0;
    job.text_mode = true;
    job.async_writes = false;
    return 0;
}

void dev_srec_load_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, dev_load_table, dev_option);
}

void dev_srec_save_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, dev_save_table, dev_option);
    // Comes last because the range has to be parsed before it can be demanded.
    save_require_range(job);
}

int dev_srec_read(load_job& job) {
    hex_scratch& h = job.hex;
    const uint32_t deadline = hex_deadline(job);
    // Progress starts with the first call; later calls for the same file skip this.
    if (!h.started) {
        h.started = true;
        hex_start_progress(job);
    }
    for (;;) {
        const int c = hex_get(job);
        if (c == '\r' || c == '\n') continue;
        if (c == hex_eof || c == hex_ctrl_z) break;
        if (c == ' ' || c == '$' || c == '>') {
            if (!skip_line(job)) break;
            continue;
        }
        if (c != 'S') load_error_wrong_char(job, uint8_t(c));
        const int type = hex_need(job);
        if (type < '0' || type > '9' || type == '4') load_error_wrong_char(job, uint8_t(type));
        // S0 and S5 to S9 carry no memory data. A termination record does not end the load either:
        // reading goes on to Ctrl-Z or the end of the file.
        if (type >= '5' || type == '0') {
            if (!skip_line(job)) break;
            continue;
        }
        data_record(job, type);
        // Tested between records, so a record is not split over two calls. The flush comes before
        // the progress note so that bytes_done includes the gathered bytes.
        if (hex_past(job, deadline)) {
            flush(job);
            hex_note_progress(job);
            return 1;
        }
    }
    flush(job);
    hex_note_progress(job);
    return 0;
}

// Example: %0C62C41000AB has length 12, type 6, checksum 0x2C and a 4-digit address 0x1000, and
// writes 0xAB there. The checksum is the sum of the other digits: 0+12+6+4+1+0+0+0+10+11 = 44.
int dev_tekhex_read(load_job& job) {
    hex_scratch& h = job.hex;
    const uint32_t deadline = hex_deadline(job);
    if (!h.started) {
        h.started = true;
        hex_start_progress(job);
    }
    for (;;) {
        const int c = hex_get(job);
        if (c == '\r' || c == '\n') continue;
        if (c == hex_eof || c == hex_ctrl_z) break;
        if (c != '%') load_error_wrong_char(job, uint8_t(c));
        uint32_t sum = 0;
        // Characters still allowed in the record: first the two length digits and the type, then,
        // once the length is known, the rest of it.
        int left = 3;
        auto next = [&]() {
            if (--left < 0) load_error_wrong_char(job, '%');
            return hex_need(job);
        };
        auto digit = [&]() {
            const int ch = next();
            const int d = hex_digit(ch, false);
            if (d < 0) load_error_wrong_char(job, uint8_t(ch));
            sum += uint32_t(d);
            return uint32_t(d);
        };
        auto number = [&](int n) {
            uint64_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 4 | digit();
            return v;
        };
        const int length = int(number(2));
        const int type = next();
        // Read as a character because the type need not be a hex digit, but it counts in the sum
        // when it is one.
        if (const int td = hex_digit(type, false); td >= 0) sum += uint32_t(td);
        left = length - 3;
        if (left < 0) load_error_wrong_char(job, uint8_t(length));
        if (type != '6') {
            while (left > 0) next();
            continue;
        }
        const uint32_t check = uint32_t(number(2));
        // digit() has added the two checksum digits as well, and they are not part of the sum.
        sum -= (check >> 4) + (check & 0xF);
        const int alen = int(digit());
        // An address length digit of 0 stands for 16 digits.
        const uint64_t address = number(alen == 0 ? 16 : alen);
        std::vector<uint8_t> data;
        while (left >= 2) data.push_back(uint8_t(number(2)));
        // A single digit left over cannot form a byte.
        if (left != 0) load_error_wrong_char(job, '6');
        if ((sum & 0xFF) != check) load_warn_checksum(job, sum & 0xFF, check);
        // Without data there is nothing to write, and size() - 1 below would wrap.
        if (data.empty()) continue;
        const uint64_t at = address + h.offset;
        if (((at + data.size() - 1) >> 32) != 0) load_error_wrong_item(job);
        if (job.services.write_callback(job, load_kind_data, uint32_t(at), data.data(), uint32_t(data.size())) < 0)
            load_error_exit(job);
        job.bytes_done += data.size();
        if (hex_past(job, deadline)) {
            hex_note_progress(job);
            return 1;
        }
    }
    hex_note_progress(job);
    return 0;
}

namespace {

// The first row is the load path and the second the save path. S1, S2 and S3 share dev_srec_read,
// which goes by the type in each line, so loading as S1Record also takes S2 and S3 lines.
constexpr load_format dev_s1_record{
    dev_srec_prepare, dev_srec_load_options, load_open_standard, dev_srec_read,      load_step_none,
    dev_srec_prepare, dev_srec_save_options, load_open_standard, dev_srec_write_s1,  load_step_none,
    "S1Record",
};
constexpr load_format dev_s2_record{
    dev_srec_prepare, dev_srec_load_options, load_open_standard, dev_srec_read,      load_step_none,
    dev_srec_prepare, dev_srec_save_options, load_open_standard, dev_srec_write_s2,  load_step_none,
    "S2Record",
};
constexpr load_format dev_s3_record{
    dev_srec_prepare, dev_srec_load_options, load_open_standard, dev_srec_read,      load_step_none,
    dev_srec_prepare, dev_srec_save_options, load_open_standard, dev_srec_write_s3,  load_step_none,
    "S3Record",
};
// TekHex can be loaded but not saved, which is why its save row holds the not-supported steps.
constexpr load_format dev_tekhex_record{
    dev_srec_prepare,        dev_srec_load_options,   load_open_standard, dev_tekhex_read,    load_step_none,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "TekHex",
};

// The debugger's Binary, IntelHex and ASCII records with the device's own
// S-record and TekHex records in their places.
struct dev_lists {
    // Slots that the constructor does not fill stay null.
    const load_format* load[lf_list_size] = {};
    const load_format* save[lf_list_size] = {};
    dev_lists() {
        const load_format_list l = load_formats(), s = save_formats();
        for (int i = lf_binary; i <= lf_asciihexb; ++i) {
            load[i] = l[i];
            save[i] = s[i];
        }
        // These follow the copy loop so that they replace whatever it put in the same slots.
        load[lf_s1record] = &dev_s1_record;
        load[lf_s2record] = &dev_s2_record;
        load[lf_s3record] = &dev_s3_record;
        load[lf_tekhex] = &dev_tekhex_record;
        save[lf_s1record] = &dev_s1_record;
        save[lf_s2record] = &dev_s2_record;
        save[lf_s3record] = &dev_s3_record;
        save[lf_tekhex] = nullptr;
    }
};

const dev_lists& lists() {
    // Built on the first call, which delays load_formats() and save_formats() until then, and kept
    // to the end of the program, so the returned lists stay usable.
    static const dev_lists l;
    return l;
}

}  // namespace

// The three writers differ in the record type, which sets the address width: 2, 3 or 4 bytes.
int dev_srec_write_s1(load_job& job) { return srec_write_records(job, 1, load_kind_data, false); }
int dev_srec_write_s2(load_job& job) { return srec_write_records(job, 2, load_kind_data, false); }
int dev_srec_write_s3(load_job& job) { return srec_write_records(job, 3, load_kind_data, false); }

load_format_list dev_load_formats() { return lists().load; }
load_format_list dev_save_formats() { return lists().save; }

}  // namespace ksx
