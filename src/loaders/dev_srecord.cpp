#include "loaders/dev_srecord.h"

#include <algorithm>
#include <string>
#include <vector>

#include "expr/arg_values.h"
#include "loaders/hex_common.h"
#include "loaders/load_options.h"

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

void dev_option(load_job& job, uint32_t code) {
    if (code != lo_hex_offset) return;
    args_value(" <offset> ");
    job.hex.offset = uint32_t(args_value_number());
}

uint32_t digits(load_job& job, int n) { return hex_read_digits(job, n, false); }

uint32_t byte_sum(uint32_t v) { return (v & 0xFF) + (v >> 8 & 0xFF) + (v >> 16 & 0xFF) + (v >> 24); }

// Writes the gathered block at its start plus OFFSET through the device's
// write callback.
void flush(load_job& job) {
    hex_scratch& h = job.hex;
    if (h.block.empty()) return;
    const uint64_t at64 = uint64_t(h.block_start) + h.offset;
    const uint32_t n = uint32_t(h.block.size());
    // A block that would reach beyond the 32-bit address space.
    if (((at64 + n - 1) >> 32) != 0) {
        h.block.clear();
        load_error_wrong_item(job);
    }
    const uint32_t at = uint32_t(at64);
    const int r = job.services.write_callback(job, load_kind_data, at, h.block.data(), n);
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
        if (h.block.size() + n > hex_block_limit(job) || address != end) flush(job);
    }
    if (h.block.empty()) h.block_start = address;
}

// A line skipped to its end: false when Ctrl-Z or the end of the file met.
bool skip_line(load_job& job) { return hex_skip_line(job, true); }

void data_record(load_job& job, int type) {
    hex_scratch& h = job.hex;
    const uint32_t count = digits(job, 2);
    const int address_bytes = type - '0' + 1;
    const uint32_t address = digits(job, address_bytes * 2);
    const int e = int(count) - address_bytes - 1;
    if (e < 0 || uint32_t(e) > hex_block_limit(job)) load_error_wrong_char(job, uint8_t(count));
    uint32_t sum = count + byte_sum(address);
    prepare(job, address, uint32_t(e));
    const size_t base = h.block.size();
    h.block.resize(base + uint32_t(e));
    for (int i = 0; i < e; ++i) {
        const uint8_t b = uint8_t(digits(job, 2));
        h.block[base + size_t(i)] = b;
        sum += b;
    }
    sum += digits(job, 2);
    if ((sum & 0xFF) != 0xFF) load_warn_checksum(job, sum & 0xFF, 0xFF);
}

}  // namespace

int dev_srec_prepare(load_job& job) {
    job.hex = hex_scratch{};
    job.bytes_done = 0;
    job.text_mode = true;
    job.async_writes = false;
    return 0;
}

void dev_srec_load_options(load_job& job) { load_parse_options(job, dev_load_table, dev_option); }

void dev_srec_save_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, dev_save_table, dev_option);
    save_require_range(job);
}

int dev_srec_read(load_job& job) {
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
        if (c == ' ' || c == '$' || c == '>') {
            if (!skip_line(job)) break;
            continue;
        }
        if (c != 'S') load_error_wrong_char(job, uint8_t(c));
        const int type = hex_need(job);
        if (type < '0' || type > '9' || type == '4') load_error_wrong_char(job, uint8_t(type));
        if (type >= '5' || type == '0') {
            if (!skip_line(job)) break;
            continue;
        }
        data_record(job, type);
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
        if (const int td = hex_digit(type, false); td >= 0) sum += uint32_t(td);
        left = length - 3;
        if (left < 0) load_error_wrong_char(job, uint8_t(length));
        if (type != '6') {
            while (left > 0) next();
            continue;
        }
        const uint32_t check = uint32_t(number(2));
        sum -= (check >> 4) + (check & 0xF);
        const int alen = int(digit());
        const uint64_t address = number(alen == 0 ? 16 : alen);
        std::vector<uint8_t> data;
        while (left >= 2) data.push_back(uint8_t(number(2)));
        if (left != 0) load_error_wrong_char(job, '6');
        if ((sum & 0xFF) != check) load_warn_checksum(job, sum & 0xFF, check);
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

void write_line(load_job& job, const std::string& text) {
    if (file_write_line_n(job.file, text.data(), text.size()) < 0) load_abort(job);
}

int dev_srec_write(load_job& job, int kind) {
    hex_scratch& h = job.hex;
    constexpr uint32_t line = 32;
    const uint32_t block = std::max(job.block_size / line * line, line);
    std::vector<uint8_t>& buffer = h.block;
    buffer.resize(block);
    uint32_t address = 0;
    uint32_t length = block;
    const int r = job.services.read_block(job, load_kind_data, &address, buffer.data(), &length);
    if (r < 0) load_error_exit(job);
    if (r == 0) {
        static constexpr const char* terminators[] = {"", "S9030000FC", "S804000000FB", "S70500000000FA"};
        write_line(job, terminators[kind]);
        return 0;
    }
    if (length == 0) return 1;
    job.save_address = uint64_t(address) + length;
    uint64_t c = uint64_t(address) + h.offset;
    const uint64_t top = kind == 1 ? 0xFFFFu : kind == 2 ? 0xFFFFFFu : 0xFFFFFFFFu;
    for (uint32_t done = 0; done < length;) {
        std::string out;
        const uint32_t n = std::min(line, length - done);
        // An address the record cannot hold is refused rather than cut.
        if (c > top || c + n - 1 > 0xFFFFFFFFu) load_error(job, "##cbf_valtoolarge");
        const uint32_t count = n + uint32_t(kind) + 2;
        uint32_t sum = count + byte_sum(uint32_t(c));
        out += 'S';
        out += char('0' + kind);
        hex_put_digits(out, count, 2);
        hex_put_digits(out, c, (kind + 1) * 2);
        for (uint32_t i = 0; i < n; ++i) {
            hex_put_digits(out, buffer[done + i], 2);
            sum += buffer[done + i];
        }
        hex_put_digits(out, ~sum & 0xFF, 2);
        write_line(job, out);
        c += n;
        done += n;
    }
    return 1;
}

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
constexpr load_format dev_tekhex_record{
    dev_srec_prepare,        dev_srec_load_options,   load_open_standard, dev_tekhex_read,    load_step_none,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "TekHex",
};

// The debugger's Binary, IntelHex and ASCII records with the device's own
// S-record and TekHex records in their places.
struct dev_lists {
    const load_format* load[lf_list_size] = {};
    const load_format* save[lf_list_size] = {};
    dev_lists() {
        const load_format_list l = load_formats(), s = save_formats();
        for (int i = lf_binary; i <= lf_asciihexb; ++i) {
            load[i] = l[i];
            save[i] = s[i];
        }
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
    static const dev_lists l;
    return l;
}

}  // namespace

int dev_srec_write_s1(load_job& job) { return dev_srec_write(job, 1); }
int dev_srec_write_s2(load_job& job) { return dev_srec_write(job, 2); }
int dev_srec_write_s3(load_job& job) { return dev_srec_write(job, 3); }

load_format_list dev_load_formats() { return lists().load; }
load_format_list dev_save_formats() { return lists().save; }

}  // namespace ksx
