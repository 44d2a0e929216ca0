/*
 * Copies a raw file to or from the target one block per call, returning 0 when nothing is left.
 * The reader hands the callback a running byte count as the position, which starts at 0 after the
 * skipped bytes. The writer keeps in `save_address` the target address that the end of the file
 * stands for, so it can tell how much to pad before the next block. The prepare function must run
 * before the option parsing, which fills in the skip count and the start address.
 */
#include "loaders/binary_format.h"

#include <algorithm>
#include <vector>

#include "expr/arg_values.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"

namespace ksx {

namespace {

// SKIP (or OFFSET): bytes at the start of the file that are not loaded.
constexpr command_record binary_load_table[] = {
    cmd_header(),
    cmd_command("SKIP", nullptr).param(lo_binary_skip),
    cmd_command("OFFSET", nullptr).param(lo_binary_skip).no_softkey(),
    cmd_include(load_option_table),
    cmd_end(),
};

constexpr command_record binary_save_table[] = {
    cmd_header(),
    cmd_command("SKIP", nullptr).param(lo_binary_skip),
    cmd_command("OFFSET", nullptr).param(lo_binary_skip).no_softkey(),
    cmd_include(save_option_table),
    cmd_end(),
};

// Both keywords carry the same code, so the later one on the command line wins; other codes are
// left alone.
void binary_option(load_job& job, uint32_t code) {
    if (code != lo_binary_skip) return;
    args_value(" <count> ");
    job.binary.skip = uint32_t(args_value_number());
}

// The block buffer, sized to the job's block size.
std::vector<uint8_t>& block_buffer(load_job& job) {
    std::vector<uint8_t>& b = job.binary.buffer;
    if (b.size() != job.block_size) b.resize(job.block_size);
    return b;
}

}  // namespace

int binary_prepare(load_job& job) {
    job.binary = binary_scratch{};
    job.bytes_done = 0;
    job.save_address = 0;
    return 0;
}

void binary_load_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, binary_load_table, binary_option);
}

// The first byte of the file stands for the start of the range. If `save_address` stayed 0, saving
// from 0x1000 would begin with 4096 padding bytes.
void binary_save_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, binary_save_table, binary_option);
    save_require_range(job);
    job.save_address = job.address.offset;
}

int binary_read(load_job& job) {
    if (!job.binary.started) {
        job.binary.started = true;
        const uint64_t size = file_get_size64(job.file);
        if (job.binary.skip) {
            // Skipping the whole file or more loads nothing and is no error. This test also keeps
            // the subtraction below from wrapping.
            if (job.binary.skip >= size) return 0;
            if (file_seek64(job.file, job.binary.skip) != job.binary.skip) load_abort(job);
        }
        job.write_total = size - job.binary.skip;
    }
    std::vector<uint8_t>& buffer = block_buffer(job);
    const int n = file_read(job.file, buffer.data(), buffer.size());
    if (n < 0) load_abort(job);
    if (n == 0) return 0;
    const int r = job.services.write_callback(job, load_kind_stream, uint32_t(job.bytes_done), buffer.data(),
                                              uint32_t(n));
    if (r < 0) load_error_exit(job);
    job.bytes_done += uint32_t(n);
    // The callback's result decides whether loading goes on: 0 ends it even if the file has more
    // bytes.
    return r;
}

int binary_write(load_job& job) {
    std::vector<uint8_t>& buffer = block_buffer(job);
    uint32_t address = 0;
    uint32_t length = uint32_t(buffer.size());
    const int r = job.services.read_block(job, load_kind_stream, &address, buffer.data(), &length);
    if (r < 0) load_error_exit(job);
    if (r == 0) return 0;
    if (length == 0) return 1;
    // A gap between blocks is filled with zero bytes.
    static constexpr uint8_t zeros[4096] = {};
    // The gap is written in pieces of at most 4096 bytes: from 0x1000 to 0x3000 takes two writes.
    while (job.save_address < address) {
        const uint32_t n = uint32_t(std::min<uint64_t>(sizeof zeros, address - job.save_address));
        if (file_write(job.file, zeros, n) != int(n)) load_abort(job);
        job.save_address += n;
    }
    if (file_write(job.file, buffer.data(), length) != int(length)) load_abort(job);
    // Computed in 64 bits, so a block ending at 0xFFFFFFFF leaves 0x100000000 here and not 0.
    job.save_address = uint64_t(address) + length;
    return 1;
}

}  // namespace ksx
