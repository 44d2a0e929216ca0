/*
 * Loads S-records and extended Tektronix hex records into target memory and the symbol database,
 * and writes S-records. Both readers work in time slices: they return 1 when the deadline has
 * passed and 0 at the end, and their position between calls is kept in job.hex. S-record data
 * collects in a block that must be flushed before a reader returns, while a TekHex data record is
 * written to the target as soon as it is complete. The writers reuse the same block as the buffer
 * for the read callback and emit one block per call.
 */
#include "loaders/srecord.h"

#include "loaders/stabs_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "debug/register_file.h"
#include "expr/arg_values.h"
#include "loaders/hex_common.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "loaders/stabs_reader.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"

namespace ksx {

namespace {

constexpr command_record srec_load_table[] = {
    cmd_header(),
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),
    cmd_include(load_option_table),
    cmd_end(),
};

constexpr command_record srec_save_table[] = {
    cmd_header(),
    cmd_command("OFFSET", nullptr).param(lo_hex_offset),
    cmd_include(save_option_table),
    cmd_end(),
};

void srec_option(load_job& job, uint32_t code) {
    if (code != lo_hex_offset) return;
    args_value(" <offset> ");
    // Cut to 32 bits. Loading passes the value on as the flush base or adds it to the TekHex
    // address, and saving adds it to the address of each block.
    job.hex.offset = uint32_t(args_value_number());
}

// Upper-case digits only.
uint32_t digits(load_job& job, int n) { return hex_read_digits(job, n, false); }


// The longest word of the dialect's lines.
constexpr size_t word_max = 4096;

// A name up to the first blank (not taken) or line end; "#load_wrongitem"
// when it would not fit.
std::string read_name(load_job& job, int* ended) {
    std::string s;
    for (;;) {
        const int c = hex_get(job);
        // The stop character is consumed. Callers look at *ended before they skip the rest of a
        // line, because a skip after '\n' would swallow the following line.
        if (c == ' ' || c == '\r' || c == '\n' || c == hex_eof) {
            *ended = c;
            return s;
        }
        if (s.size() >= word_max) load_error_wrong_item(job);
        s += char(c);
    }
}

// A hexadecimal address of upper-case digits up to the first other
// character, which is returned.
uint32_t read_address(load_job& job, int* ended, bool* any) {
    uint64_t v = 0;
    *any = false;
    for (;;) {
        const int c = hex_get(job);
        const int d = hex_digit(c, false);
        if (d < 0) {
            *ended = c;
            return uint32_t(v);
        }
        *any = true;
        v = v << 4 | uint32_t(d);
        // The 64-bit sum lets a value beyond 32 bits show before it is cut: 100000000 is refused
        // at its last digit, while any number of leading zeros passes.
        if (v > 0xFFFFFFFFu) load_error_wrong_char(job, uint8_t(c));
    }
}

// '$$' lines: module boundaries. The first one of the file is skipped.
void dollar_line(load_job& job) {
    if (const int c = hex_need(job); c != '$') load_error_wrong_char(job, uint8_t(c));
    if (job.hex.skip_first_dollar) {
        job.hex.skip_first_dollar = false;
        hex_skip_line(job, false);
        return;
    }
    int c = hex_get(job);
    if (c == '\r') c = hex_get(job);
    // A bare '$$' line changes nothing, so the module opened before it stays open.
    if (c == '\n' || c == hex_eof) return;
    if (c != ' ') load_error_wrong_char(job, uint8_t(c));
    int ended = 0;
    const std::string name = read_name(job, &ended);
    // A name with a blank behind it opens no module: '$$ main' at the line end switches to main,
    // '$$ main x' is skipped whole.
    if (ended == ' ') {
        hex_skip_line(job, false);
        return;
    }
    if (ended == '\r') hex_skip_line(job, false);
    if (!name.empty()) hex_open_module(job, name);
}

// Two blanks: "name $ADDRESS " entries up to the line end.
void symbol_line(load_job& job) {
    for (;;) {
        int c = hex_get(job);
        if (c == '\r') c = hex_get(job);
        if (c == '\n' || c == hex_eof) return;
        // The character was taken just to test for the line end. It is the first letter of the
        // next name and has to go back.
        hex_unget(job, c);
        int ended = 0;
        const std::string name = read_name(job, &ended);
        if (name.empty() || ended != ' ') load_error_wrong_char(job, uint8_t(ended < 0 ? 0 : ended));
        c = hex_need(job);
        if (c != '$') load_error_wrong_char(job, uint8_t(c));
        bool any = false;
        const uint32_t address = read_address(job, &ended, &any);
        // The blank is required behind the last address of the line as well. In "main $1F40 " it
        // ends the number, and the next turn of the loop then finds the line end.
        if (!any || ended != ' ') load_error_wrong_char(job, uint8_t(ended < 0 ? 0 : ended));
        hex_add_label(job, job.hex.module, name, address, job.classes.program);
    }
}

// '>' lines and the symbol lines that follow them up to the next 'S' record.
void scope_lines(load_job& job) {
    for (;;) {
        // At a '>' (consumed).
        const int c = hex_need(job);
        if (c == 'G') {
            // Closing the module and clearing the pointer makes the labels that follow belong to
            // no module until a '>L' line opens one.
            hex_close_module(job);
            job.hex.module = nullptr;
            hex_skip_line(job, false);
        } else if (c == 'L') {
            if (hex_need(job) != ' ') load_error_wrong_char(job, 'L');
            int ended = 0;
            const std::string name = read_name(job, &ended);
            if (ended != '\n' && ended != hex_eof) hex_skip_line(job, false);
            if (!name.empty()) hex_open_module(job, name);
        } else {
            load_error_wrong_char(job, uint8_t(c));
        }
        // Following lines: '>' again, empty lines, or " name ADDRESS".
        for (;;) {
            int d = hex_get(job);
            if (d == '\r' || d == '\n') continue;
            if (d == hex_eof) return;
            if (d == '>') break;
            // The character goes back so that srec_read sees it and picks the record reader or
            // ends the load. Other characters that reach the lines below stand for the leading
            // blank and are dropped.
            if (d == 'S' || d == hex_ctrl_z) {
                hex_unget(job, d);
                return;
            }
            int ended = 0;
            const std::string name = read_name(job, &ended);
            if (name.empty() || ended != ' ') load_error_wrong_char(job, uint8_t(ended < 0 ? 0 : ended));
            bool any = false;
            const uint32_t address = read_address(job, &ended, &any);
            if (!any) load_error_wrong_char(job, uint8_t(ended < 0 ? 0 : ended));
            hex_add_label(job, job.hex.module, name, address, job.classes.program);
            // An address may end the line here, unlike in symbol_line. The rest is skipped just
            // when the line end has not been consumed yet.
            if (ended != '\n' && ended != hex_eof && !hex_skip_line(job, false)) return;
        }
    }
}

// S6: entries of a name field and a 6-digit address.
void symbol_record(load_job& job, uint32_t count) {
    digits(job, 4);
    // The count covers two address bytes and the checksum besides the entries. A count of 17
    // leaves 14 bytes, which are two entries of 7 bytes with 8-character names.
    const int e = int(count) - 3;
    // An entry of u bytes is a name of 2u - 6 characters and six address
    // digits: u = 7 (8-character names), 11 (16) or 13 (20).
    int unit = 0;
    // The first size that divides wins, so 77 bytes are read as eleven entries of 7 and not as
    // seven of 11. With 0 bytes the size is 7 and there are no entries.
    for (const int u : {7, 11, 13})
        if (!unit && e >= 0 && e % u == 0) unit = u;
    if (!unit) load_error_wrong_char(job, uint8_t(count));
    const int name_width = 2 * unit - 6;
    const int entries = e / unit;
    for (int i = 0; i < entries; ++i) {
        std::string name;
        bool ended = false;
        // The field is read to its full width even after the first blank, otherwise the address
        // digits would start at the wrong character.
        for (int k = 0; k < name_width; ++k) {
            const int c = hex_need(job);
            if (c == ' ') ended = true;
            if (!ended) name += char(c);
        }
        const uint32_t address = digits(job, 6);
        if (!name.empty()) hex_add_label(job, nullptr, name, address, job.classes.program);
    }
    hex_skip_line(job, false);
}

uint64_t flush_base(const load_job& job) { return job.hex.offset; }

// One 'S' record after its 'S'.
void read_record(load_job& job) {
    const int type = hex_need(job);
    if (type < '0' || type > '9' || type == '4') load_error_wrong_char(job, uint8_t(type));
    // These types are passed over whole. An entry address is taken from S7 records alone.
    if (type == '0' || type == '5' || type == '8' || type == '9') {
        hex_skip_line(job, false);
        return;
    }
    const uint32_t count = digits(job, 2);
    if (type == '7') {
        // The count includes the checksum byte, hence the 2 digits less: a count of 5 gives 8
        // digits. The limits 0 and 8 hold for counts that do not fit.
        const uint32_t entry = digits(job, int(count) * 2 - 2 > 8 ? 8 : std::max(int(count) * 2 - 2, 0));
        if (job.services.set_register(job, regw::pc, entry) < 0) load_error_exit(job);
        hex_skip_line(job, false);
        return;
    }
    if (type == '6') {
        symbol_record(job, count);
        return;
    }
    const int address_bytes = type - '0' + 1;
    uint32_t address = digits(job, address_bytes * 2);
    // Address and checksum bytes are part of the count. S1 with a count of 19 has 2 address bytes
    // and so 16 data bytes.
    const int e = int(count) - address_bytes - 1;
    if (e < 0 || uint32_t(e) > hex_block_limit(job)) load_error_wrong_char(job, uint8_t(count));
    uint64_t at = address;
    // The product is formed in 64 bits so that the next test can see an overflow: word address
    // 40000000 would be byte address 100000000 and is refused.
    if (hex_word_addressed(job)) at *= 4;
    if (at > 0xFFFFFFFFu) load_error_wrong_char(job, uint8_t(type));
    hex_block_prepare(job, uint32_t(at), uint32_t(e), false, flush_base(job));
    // The sum starts with the count and the address as written in the record, not with the byte
    // address made from it, since the record's checksum covers the written digits.
    hex_read_data_bytes(job, uint32_t(e), count + hex_byte_sum(address));
}

}  // namespace

int srec_prepare(load_job& job) {
    // The readers keep their resume state here, so this must run before a load and not between two
    // calls of srec_read.
    job.hex = hex_scratch{};
    job.bytes_done = 0;
    job.text_mode = true;
    stabs_prepare(job);
    return 0;
}

void srec_load_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, srec_load_table, srec_option);
}

void srec_save_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, srec_save_table, srec_option);
    save_require_range(job);
}

int srec_read(load_job& job) {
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
        if (c == 'S') {
            read_record(job);
        } else if (c == '$') {
            dollar_line(job);
        } else if (c == '>') {
            scope_lines(job);
        } else if (c == ' ') {
            const int d = hex_get(job);
            if (d == ' ') symbol_line(job);
            else if (d != '\n' && !hex_skip_line(job, false)) break;
        } else {
            load_error_wrong_char(job, uint8_t(c));
        }
        // The clock is looked at between records, so a record is not left half read when the slice
        // ends. The flush hands over the collected data before control goes back.
        if (hex_past(job, deadline)) {
            hex_block_flush(job, flush_base(job));
            hex_note_progress(job);
            return 1;
        }
    }
    hex_block_flush(job, flush_base(job));
    hex_close_module(job);
    hex_note_progress(job);
    return 0;
}

int srec_write_records(load_job& job, int kind, int read_kind, bool words) {
    hex_scratch& h = job.hex;
    const uint32_t line = words ? 128 : 32;
    // Rounds down to whole lines with at least one line, so that full blocks end on a record end:
    // a block size of 100 becomes 96 with 32-byte lines, and 20 becomes 32.
    const uint32_t block = std::max(job.block_size / line * line, line);
    std::vector<uint8_t>& buffer = h.block;
    buffer.resize(block);
    uint32_t address = 0;
    uint32_t length = block;
    const int r = job.services.read_block(job, read_kind, &address, buffer.data(), &length);
    if (r < 0) load_error_exit(job);
    if (r == 0) {
        // Indexed by the record kind, which starts at 1. S1 data ends with S9, S2 with S8 and S3
        // with S7, all with entry address 0. The last byte is the inverted sum, as FC for 03.
        static constexpr const char* terminators[] = {"", "S9030000FC", "S804000000FB", "S70500000000FA"};
        hex_write_line(job, terminators[kind]);
        return 0;
    }
    if (length == 0) return 1;
    job.save_address = uint64_t(address) + length;
    uint64_t c = uint64_t(address) + h.offset;
    // The highest address a record of this kind can hold.
    const uint64_t top = kind == 1 ? 0xFFFFu : kind == 2 ? 0xFFFFFFu : 0xFFFFFFFFu;
    for (uint32_t done = 0; done < length;) {
        std::string out;
        const uint32_t n = std::min(line, length - done);
        const uint64_t field = words ? c / 4 : c;
        // An address the record cannot hold is refused rather than cut.
        if (field > top || (!words && c + n - 1 > 0xFFFFFFFFu)) load_error(job, "##cbf_valtoolarge");
        // The count is made of n data bytes, kind + 1 address bytes and one checksum byte. 32
        // bytes in an S1 record give 35, written as 23.
        const uint32_t count = n + uint32_t(kind) + 2;
        uint32_t sum = count + hex_byte_sum(uint32_t(field));
        out += 'S';
        out += char('0' + kind);
        hex_put_digits(out, count, 2);
        hex_put_digits(out, field, (kind + 1) * 2);
        for (uint32_t i = 0; i < n; ++i) {
            hex_put_digits(out, buffer[done + i], 2);
            sum += buffer[done + i];
        }
        // The checksum is the inverted low byte of the sum over count, address field and data.
        hex_put_digits(out, ~sum & 0xFF, 2);
        hex_write_line(job, out);
        c += n;
        done += n;
    }
    return 1;
}

int srec_write_s1(load_job& job) { return srec_write_records(job, 1, load_kind_stream, hex_word_addressed(job)); }
int srec_write_s2(load_job& job) { return srec_write_records(job, 2, load_kind_stream, hex_word_addressed(job)); }
int srec_write_s3(load_job& job) { return srec_write_records(job, 3, load_kind_stream, hex_word_addressed(job)); }

// --- TekHex ---------------------------------------------------------------------------------------

namespace {

// The remaining characters of the record being read.
struct tek_record {
    load_job& job;
    // Counts down with each character taken. Running below zero means that a field reaches beyond
    // the length the record declared.
    int left;

    int next() {
        if (--left < 0) load_error_wrong_char(job, '%');
        return hex_need(job);
    }
    uint32_t digit() {
        const int c = next();
        const int d = hex_digit(c, false);
        if (d < 0) load_error_wrong_char(job, uint8_t(c));
        // Digits add their value to the checksum here. Names are read through next() and leave the
        // sum alone.
        job.hex.tek_sum += uint32_t(d);
        return uint32_t(d);
    }
    uint64_t number(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 4 | digit();
        return v;
    }
    // A number with its length digit; beyond 32 bits is an error.
    uint32_t value() {
        // The first digit tells how many follow, with 0 standing for 16: "41F40" is the value
        // 1F40.
        const int n = int(digit());
        const uint64_t v = number(n == 0 ? 16 : n);
        if (v > 0xFFFFFFFFu) load_error_wrong_char(job, '0');
        return uint32_t(v);
    }
    std::string name() {
        int n = int(digit());
        if (n == 0) n = 16;
        std::string s;
        for (int i = 0; i < n; ++i) s += char(next());
        return s;
    }
};

void tek_data(load_job& job, tek_record& r) {
    hex_scratch& h = job.hex;
    const uint32_t check = uint32_t(r.number(2));
    // The two checksum digits went into the sum when they were read, but the checksum does not
    // cover itself, so they are taken out again.
    h.tek_sum -= (check >> 4) + (check & 0xF);
    const int alen = int(r.digit());
    uint64_t address = r.number(alen == 0 ? 16 : alen);
    std::vector<uint8_t> data;
    while (r.left >= 2) data.push_back(uint8_t(r.number(2)));
    if (r.left != 0) load_error_wrong_char(job, '6');
    // A mismatch warns, and the data is still written.
    if ((h.tek_sum & 0xFF) != check) load_warn_checksum(job, h.tek_sum & 0xFF, check);
    if (hex_word_addressed(job)) address *= 4;
    const uint64_t at = uint64_t(job.address.offset) + h.offset + address;
    // Must come before the range test, where size() - 1 would wrap for an empty record.
    if (data.empty()) return;
    if (((at + data.size() - 1) >> 32) != 0) load_error_wrong_item(job);
    address_value a = job.address;
    a.offset = uint32_t(at);
    if (job.services.write_block(job, a, uint32_t(data.size()), data.data()) < 0) load_error_exit(job);
    job.lowest = std::min(job.lowest, a.offset);
    job.highest = std::max(job.highest, uint32_t(at + data.size() - 1));
}

void tek_symbols(load_job& job, tek_record& r) {
    r.number(2);
    const std::string section = r.name();
    while (r.left > 0) {
        const uint32_t type = r.digit();
        if (type == 0) {
            const uint32_t base = r.value();
            const uint32_t length = r.value();
            // Both numbers are read before this test, so a section that is not kept still leaves
            // the record at the next entry. Length 0 would put the end below the start.
            if (!job.symbols || !job.symbols->build.current || !length) continue;
            symdb_program* p = job.symbols->build.current;
            symdb_section s{};
            s.start = base;
            s.end = base + length - 1;
            s.access_class = job.classes.program;
            s.kind = 'A';
            symdb_add_section(*job.symbols, s, section.data(), int(section.size()));
            // A start above the end marks a program range that is still empty. The first section
            // sets it, and later ones widen it.
            if (p->start > p->end) {
                p->start = s.start;
                p->end = s.end;
            } else {
                p->start = std::min(p->start, s.start);
                p->end = std::max(p->end, s.end);
            }
        } else {
            const std::string name = r.name();
            const uint32_t value = r.value();
            hex_add_label(job, nullptr, name, value, job.classes.program);
        }
    }
}

}  // namespace

int tekhex_read(load_job& job) {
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
        if (c != '%') load_error_wrong_char(job, uint8_t(c));
        h.tek_sum = 0;
        // Three characters are allowed at first, the two length digits and the type. They are part
        // of the length, so length 0E leaves 11 for the body.
        tek_record r{job, 3};
        const int length = int(r.number(2));
        const int type = r.next();
        const int td = hex_digit(type, false);
        // The type is read as a character because it need not be a digit. If it is one, its value
        // still belongs to the checksum.
        if (td >= 0) h.tek_sum += uint32_t(td);
        r.left = length - 3;
        if (r.left < 0) load_error_wrong_char(job, uint8_t(length));
        if (type == '6') tek_data(job, r);
        else if (type == '3') tek_symbols(job, r);
        else while (r.left > 0) r.next();
        if (hex_past(job, deadline)) {
            hex_note_progress(job);
            return 1;
        }
    }
    hex_note_progress(job);
    return 0;
}

}  // namespace ksx
