/*
 * Finds out which memory can be read and written and supplies the result as a column of an address
 * list window. memory_test_page probes the start of a 4 KB page and yields a status; the read
 * callbacks spread that status over the words of the addresses asked for, memory_test_cell turns
 * words into a text, and the accumulate and statistics callbacks count addresses and print
 * percentages. data_testlist_command picks one of three columns, which differ in how much memory
 * one probe stands for.
 */
#include "data/data_testlist.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "data/data_state.h"
#include "data/mark_lists.h"
#include "debug/bp_query.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "screen/win_output.h"

namespace ksx {
namespace {

constexpr uint32_t page_size = 4096;
constexpr uint32_t probe_length = 16;
// Three fields of 8 characters with a blank between them; the fixed texts of
// memory_test_statistics_text have this length too.
constexpr int statistics_width = 26;

// Read failures that mean "no memory here" rather than a broken link.
bool read_fail_code(int r) {
    return r == emu_err_bus_error || r == emu_err_dtack || r == emu_err_no_memory || r == emu_err_memory_not_valid;
}

// One test per `block` (0: per 4 KB page, the read's own extent): every
// word of [a, a + count) gets the status of the block the read starts in.
// The next address to read is the read's end, or the next block boundary.
int test_read(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode, uint32_t block,
              uint64_t* next) {
    // The status is ORed in below, so bits set by this call stay in the words; in the other modes
    // the words must start from 0.
    if (mode == 2 || mode == -2) bp_types_for_addresses(d, words, nullptr, a, count, mode);
    else std::fill(words, words + count, 0u);
    address_value at = a;
    // With a block size the probe goes to the block's first page, not to the page of a. For a =
    // 0x12345 and 64K blocks it tests 0x10000, and the next address is 0x20000.
    if (block) at.offset &= ~(block - 1);
    int result = 1;
    const uint32_t status = memory_test_page(d, at, &result);
    for (uint32_t i = 0; i < count; ++i) words[i] |= status;
    if (next) *next = block ? (uint64_t(at.offset) + block) : uint64_t(a.offset) + count;
    return result;
}

template <uint32_t Block>
int column_read(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode) {
    return test_read(d, a, count, words, mode, Block, nullptr);
}

// The run list's read: with a block size the scan moves on to the next
// block (forward) or to the tested block's start (backward), so one test
// stands for the whole block.
template <uint32_t Block>
int column_read_skip(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, mark_skip* skip) {
    uint64_t next = 0;
    const int r = test_read(d, a, count, words, -1, Block, &next);
    if (skip) {
        *skip = mark_skip{};
        if (Block) {
            // For a = 0x12345 and 64K blocks the scan continues at 0x20000 going up and at 0xFFFF
            // going down. At either end of the 32-bit address space there is no such neighbour,
            // and the flag for that direction stays unset.
            const uint32_t first = a.offset & ~(Block - 1);
            skip->found = true;
            if (next <= 0xFFFFFFFFull) {
                skip->above_found = true;
                skip->above = uint32_t(next);
            }
            if (first > 0) {
                skip->below_found = true;
                skip->below = first - 1;
            }
        }
    }
    return r;
}

void column_cells(uint32_t*, int count, const uint32_t* words, char* cell) { memory_test_cell(words, count, cell); }

int column_accumulate(debugger_state& d, const address_value& a, uint32_t length, mark_statistics* stats) {
    // One test per page the range touches; each address counts once.
    uint64_t at = a.offset;
    const uint64_t end = uint64_t(a.offset) + length;
    while (at < end) {
        // Cuts the range at page borders: 0x1800 with length 0x1000 gives 0x800 addresses in the
        // page at 0x1000 and 0x800 in the page at 0x2000. The sums are 64 bits wide, so a range
        // that reaches the top of the address space still ends.
        const uint64_t page_end = std::min<uint64_t>((at & ~uint64_t(page_size - 1)) + page_size, end);
        address_value p = a;
        p.offset = uint32_t(at);
        int r = 1;
        const uint32_t w = memory_test_page(d, p, &r);
        // A failure that says nothing about the memory stops the count at once, and the page is
        // not added to the totals.
        if (r != 1) return r;
        const uint32_t n = uint32_t(page_end - at);
        stats->words[mts_total] += n;
        if (w & mts_error) stats->words[mts_errors] += n;
        if (w & mts_read_only) stats->words[mts_read_only_count] += n;
        if (w & mts_write_fail) stats->words[mts_no_write] += n;
        if (w & mts_read_fail) stats->words[mts_no_read] += n;
        at = page_end;
    }
    return 1;
}

void column_statistics(int final, const mark_statistics* stats) {
    const std::string t = memory_test_statistics_text(final, stats);
    out_attribute(final == 0 ? 0xCC00 : 0);
    out_text(t.data(), int(t.size()));
}

constexpr mark_column make_column(int (*read)(debugger_state&, const address_value&, uint32_t, uint32_t*, int),
                                  int (*skip)(debugger_state&, const address_value&, uint32_t, uint32_t*, mark_skip*)) {
    return mark_column{read, column_cells, "   memory ", 1, column_accumulate, column_statistics, statistics_width,
                       "DATATEST", 1, skip};
}

// The 64K and 1M options: the block size, cut off the line so that the
// range before them reads as usual.
uint32_t take_block_option() {
    interp_state& ip = interp();
    char* slash = std::strchr(ip.buffer + ip.scan, '/');
    // Without a slash the line stays as it is, and 0 selects the test per page.
    if (!slash) return 0;
    const int option_at = int(slash - ip.buffer);
    uint32_t block = 0;
    const char* p = slash;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        if (*p != '/') {
            ip.scan = int(p - ip.buffer);
            raise_cmd_error("##cbf_invkeyw");
        }
        const char* word_at = p++;
        std::string w;
        while (std::isalnum(uint8_t(*p))) w += char(std::toupper(uint8_t(*p++)));
        // Case does not matter, since the word was raised to upper case. If both sizes are given,
        // the last one counts.
        if (w == "64K") block = 0x10000;
        else if (w == "1M") block = 0x100000;
        else {
            ip.scan = int(word_at - ip.buffer) + 1;
            raise_cmd_error("##cbf_invkeyw");
        }
    }
    // Cuts the line at the first slash, and only after all options were accepted, because the
    // error paths above need the text and a scan position within it.
    ip.buffer[option_at] = 0;
    return block;
}

}  // namespace

// The read and the skip callback of a column must have the same block size, or the scan would step
// past memory that the probe does not stand for.
const mark_column memory_test_column = make_column(column_read<0>, column_read_skip<0>);
const mark_column memory_test_column_64k = make_column(column_read<0x10000>, column_read_skip<0x10000>);
const mark_column memory_test_column_1m = make_column(column_read<0x100000>, column_read_skip<0x100000>);

// The page is judged by its first 16 bytes. result stays 1 for every finding about the memory
// itself; another value is a read error that callers pass on as a failure of the whole read.
uint32_t memory_test_page(debugger_state& d, const address_value& a, int* result) {
    *result = 1;
    address_value at = a;
    at.offset &= ~(page_size - 1);
    uint8_t original[probe_length], written[probe_length], again[probe_length];
    const int r = mem_read_block(d, at, original, probe_length);
    if (r != 1) {
        if (read_fail_code(r)) return mts_read_fail;
        *result = r;
        return mts_error;
    }
    // Only the first 8 bytes are inverted, so 0x00 is written as 0xFF; the other 8 are written
    // with the values just read.
    for (uint32_t i = 0; i < probe_length; ++i) written[i] = i < probe_length / 2 ? uint8_t(~original[i]) : original[i];
    if (mem_write(d, at, probe_length, 0, written, 0) != 1) return mts_write_fail;
    // The write was accepted, so a failed read or a difference here means that the page did not
    // take the data.
    if (mem_read_block(d, at, again, probe_length) != 1 || std::memcmp(again, written, probe_length) != 0) {
        // Put back what a partly writable page may have taken.
        mem_write(d, at, probe_length, 0, original, 0);
        return mts_read_only;
    }
    // A page counts as ok only if its original bytes could be written back as well.
    if (mem_write(d, at, probe_length, 0, original, 0) != 1) return mts_write_fail;
    return mts_ok;
}

void memory_test_cell(const uint32_t* words, int count, char* cell) {
    uint32_t w = 0;
    // A cell can cover several addresses, and the worst status among them is shown, in the order
    // of the tests below.
    for (int i = 0; i < count; ++i) w |= words[i];
    const char* t = (w & mts_error)        ? "     error"
                    : (w & mts_read_fail)  ? " read fail"
                    : (w & mts_write_fail) ? "write fail"
                    : (w & mts_read_only)  ? " read only"
                                           : "        ok";
    // Copies without a terminating zero. The texts have 10 characters each and must not be shorter
    // than mark_cell_width.
    std::memcpy(cell, t, mark_cell_width);
}

std::string memory_test_statistics_text(int final, const mark_statistics* stats) {
    if (final == 0) return "  noread  nowrite readonly";
    if (!stats) return std::string(statistics_width, ' ');
    if (stats->words[mts_errors]) return "  error   error   error   ";
    const uint32_t total = stats->words[mts_total];
    if (!total) return std::string(statistics_width, ' ');
    std::string t;
    for (int k : {mts_no_read, mts_no_write, mts_read_only_count}) {
        char buf[8];
        // The share is passed in thousandths of a percent: 1,024 of 4,096 addresses give 25000.
        // The product needs 64 bits, as counts above 42,949 would overflow 32.
        format_percent(buf, int32_t(uint64_t(stats->words[k]) * 100000 / total));
        if (!t.empty()) t += ' ';
        // buf has no room for a terminating zero, so exactly 8 characters are taken and
        // format_percent has to fill them all.
        t.append(buf, 8);
    }
    return t;
}

void data_testlist_command(data_state& st, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // Runs in a preview too, so an unknown option is rejected there and the options are off the
    // line before the window call below.
    const uint32_t block = take_block_option();
    // The block size takes effect only in an executed line.
    const mark_column& column = interp().execute_mode == exec_preview ? memory_test_column
                                : block == 0x10000                   ? memory_test_column_64k
                                : block == 0x100000                  ? memory_test_column_1m
                                                                     : memory_test_column;
    open_address_list_window(st, d, column, 0, &memory_test_list_menu);
}

}  // namespace ksx
