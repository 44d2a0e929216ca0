/*
 * Turns text image files into target writes and symbol records, on state kept in job.hex.
 * Characters come from hex_get, which serves the one-character pushback before the file; digit
 * fields and data bytes are built on it. A reader calls hex_block_prepare before a record's bytes
 * are appended to the gathered block, and has to call hex_block_flush after the last record,
 * because bytes still gathered are not written otherwise. Labels and modules are entered while a
 * program is being built, and a module's range reaches the program when it is closed or the next
 * one is opened.
 */
#include "loaders/hex_common.h"

#include <algorithm>

#include "loaders/load_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"

namespace ksx {

// --- characters ------------------------------------------------------------------------------

int hex_get(load_job& job) {
    // A negative pushback means the slot is empty, so putting back hex_eof simply makes the next
    // call ask the file again.
    if (job.hex.pushback >= 0) {
        const int c = job.hex.pushback;
        job.hex.pushback = -1;
        return c;
    }
    const int c = file_get_char(job.file);
    return c < 0 ? hex_eof : c;
}

void hex_unget(load_job& job, int c) { job.hex.pushback = c; }

int hex_need(load_job& job) {
    const int c = hex_get(job);
    if (c == hex_eof) load_error_eof(job);
    return c;
}

bool hex_skip_line(load_job& job, bool ctrl_z_ends) {
    for (;;) {
        const int c = hex_get(job);
        if (c == hex_eof) return false;
        if (c == hex_ctrl_z && ctrl_z_ends) return false;
        if (c == '\n') return true;
    }
}

int hex_digit(int c, bool lower) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (lower && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The first digit read is the highest: "1A3" with count 3 gives 0x1A3. Beyond eight digits the
// earlier ones are shifted out.
uint32_t hex_read_digits(load_job& job, int count, bool lower) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        const int c = hex_need(job);
        const int d = hex_digit(c, lower);
        if (d < 0) load_error_wrong_char(job, uint8_t(c));
        v = v << 4 | uint32_t(d);
    }
    return v;
}

// --- time slices and progress ------------------------------------------------------------------

uint32_t hex_deadline(const load_job& job) { return job.frame.clock_ms() + job.time_slice_ms; }

// The signed difference keeps the test right when the millisecond clock wraps: with the deadline
// at 0x10 and the clock at 0xFFFFFFF8 it is -24, so the slice still runs.
bool hex_past(const load_job& job, uint32_t deadline) { return int32_t(job.frame.clock_ms() - deadline) > 0; }

void hex_start_progress(load_job& job) { job.source_total = file_get_size64(job.file); }

void hex_note_progress(load_job& job) { job.source_position = file_tell64(job.file); }

uint32_t hex_block_limit(const load_job& job) { return std::min(std::max<uint32_t>(job.block_size, 1), hex_block_max); }

// --- blocks ------------------------------------------------------------------------------------

void hex_block_flush(load_job& job, uint64_t base) {
    hex_scratch& h = job.hex;
    if (h.block.empty()) return;
    // Summed in 64 bits so that a carry stays visible: 4 bytes at 0xFFFFFFFE end at 0x100000001
    // and are refused instead of wrapping to address 1.
    const uint64_t at = base + h.block_start;
    uint32_t length = uint32_t(h.block.size());
    // A block that would reach beyond the 32-bit address space.
    if (((at + length - 1) >> 32) != 0) {
        h.block.clear();
        load_error_wrong_item(job);
    }
    uint32_t address = uint32_t(at);
    const uint8_t* data = h.block.data();
    // Clipping may change address, length and data pointer together; the range noted below is that
    // of the bytes written, with both ends inclusive.
    if (job.services.clip_to_range(job, &address, &length, &data) && length) {
        address_value a = job.address;
        a.offset = address;
        if (job.services.write_block(job, a, length, data) < 0) {
            h.block.clear();
            load_error_exit(job);
        }
        job.lowest = std::min(job.lowest, address);
        job.highest = std::max(job.highest, address + length - 1);
    }
    h.block.clear();
}

void hex_block_prepare(load_job& job, uint32_t address, uint32_t n, bool flush, uint64_t base) {
    hex_scratch& h = job.hex;
    if (!h.block.empty()) {
        const uint64_t end = uint64_t(h.block_start) + h.block.size();
        // A block at 0x100 holding 16 bytes ends at 0x110: a record at 0x110 joins it, one at
        // 0x120 starts a new block. The limit is tested against a block that has bytes, so a
        // record longer than the limit still goes into an empty one.
        if (flush || h.block.size() + n > hex_block_limit(job) || address != end || address < h.block_start)
            hex_block_flush(job, base);
    }
    if (h.block.empty()) h.block_start = address;
}

bool hex_word_addressed(const load_job& job) {
    const uint32_t kind = (job.address.mode >> 16) & 0xF;
    return kind == 1 || kind == 2;
}

// --- symbols -----------------------------------------------------------------------------------

namespace {

symdb_program* building(load_job& job) { return job.symbols ? job.symbols->build.current : nullptr; }

void merge_into_program(load_job& job, const symdb_module* m) {
    symdb_program* p = building(job);
    if (!p || !m || m->start > m->end) return;
    // An empty program range is replaced, not widened: min and max against an empty 0x100..0xFF
    // would drag 0x100 into the result.
    if (p->start > p->end) {
        p->start = m->start;
        p->end = m->end;
        return;
    }
    p->start = std::min(p->start, m->start);
    p->end = std::max(p->end, m->end);
}

}  // namespace

symdb_module* hex_global_module(load_job& job) {
    if (!building(job)) return nullptr;
    if (!job.hex.global_module) job.hex.global_module = symdb_add_global_module(*job.symbols);
    return job.hex.global_module;
}

void hex_close_module(load_job& job) {
    merge_into_program(job, job.hex.module);
}

symdb_module* hex_open_module(load_job& job, const std::string& name) {
    symdb_program* p = building(job);
    if (!p) return nullptr;
    hex_close_module(job);
    symdb_module m{};
    m.start = 0xFFFFFFFFu;
    m.end = 0;
    m.access_class = job.classes.program;
    m.kind = symk_module;
    m.flags = symf_global | symf_memory;
    m.parent = p;
    job.hex.module = symdb_add_module(*job.symbols, m, name.data(), int(std::min<size_t>(name.size(), 4096)));
    return job.hex.module;
}

void hex_add_label(load_job& job, symdb_module* module, const std::string& name, uint32_t address,
                   uint32_t access_class) {
    if (!building(job)) return;
    symdb_module* owner = module ? module : hex_global_module(job);
    symdb_symbol s{};
    s.start = address;
    // An end one below the start marks size 0; for address 0 it wraps to 0xFFFFFFFF.
    s.end = address - 1;
    s.access_class = access_class;
    s.kind = symk_label;
    s.flags = symf_global | symf_memory;
    s.parent = owner;
    symdb_add_symbol(*job.symbols, s, name.data(), int(std::min<size_t>(name.size(), 4096)));
    if (module) {
        // The module takes the access class of its lowest label.
        if (address < module->start) {
            module->start = address;
            module->access_class = access_class;
        }
        if (module->end == 0 || address > module->end) module->end = address;
    }
}

// The caller has already run hex_block_prepare for these n bytes. Example: a head sum of 0x13 and
// one data byte 0x05 make 0x18, and a checksum byte of 0xE7 completes 0xFF. On a mismatch the
// bytes stay in the block, since the sum is known after they were stored.
void hex_read_data_bytes(load_job& job, uint32_t n, uint32_t sum) {
    hex_scratch& h = job.hex;
    const size_t base = h.block.size();
    h.block.resize(base + n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(hex_read_digits(job, 2, false));
        h.block[base + i] = b;
        sum += b;
    }
    sum += hex_read_digits(job, 2, false);
    if ((sum & 0xFF) != 0xFF) load_warn_checksum(job, sum & 0xFF, 0xFF);
}

// --- output ------------------------------------------------------------------------------------

void hex_put_digits(std::string& out, uint64_t v, int n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Digits above the n lowest are dropped: 0x12345 with n = 4 gives "2345". n may be at most 16,
    // the digits of a 64-bit value.
    for (int i = n - 1; i >= 0; --i) out += digits[(v >> (4 * i)) & 0xF];
}

void hex_write_text(load_job& job, const std::string& text) {
    if (file_write(job.file, text.data(), text.size()) != int(text.size())) load_abort(job);
}

void hex_write_line(load_job& job, const std::string& text) {
    if (file_write_line_n(job.file, text.data(), text.size()) < 0) load_abort(job);
}

}  // namespace ksx
