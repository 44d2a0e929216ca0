/*
 * Reads per-address mark words and renders them as the ten-character cells drawn beside memory
 * views, bundled as descriptors of function pointers. A view calls a descriptor's read for a
 * range, then hands the words of each unit to its cell writer; grouped lists use the statistics
 * slots instead. Breakpoint words come from the breakpoint query, flag words from flag memory over
 * the link, cache words from the cache model. The blank descriptors hold working readers and
 * writers that find nothing, so a view can use them before a subsystem replaces them.
 */
#include "data/mark_columns.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/memory_functions.h"
#include "debug/bp_query.h"
#include "debug/cache_model.h"
#include "debug/debugger_state.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "screen/win_output.h"

namespace ksx {
namespace {

// Copies without the terminating zero, so a cell is ten plain characters and not a C string; `at`
// plus the text's length must stay within the cell.
void put(char* cell, int at, const char* text) { std::memcpy(cell + at, text, std::strlen(text)); }

// Characters 1-5: marker kinds by letter, or a word for the derived kinds.
const char* derived_word(uint32_t w) {
    // The mask takes the letter kinds (0x3e0) along with the derived bits, so a single derived bit
    // gives its word and a mixture falls to the default: 0x4000 is BT, 0x4020 is MULTI.
    switch (w & 0x7f00c3e0u) {
        case 0: return "     ";
        case 0x4000: return "BT   ";
        case 0x8000: return "BC   ";
        case 0x1000000: return "SPOT ";
        case 0x2000000: return "WATCH";
        case 0x4000000: return "TE   ";
        case 0x8000000: return "TD   ";
        case 0x10000000: return "TON  ";
        case 0x20000000: return "TOFF ";
        case 0x40000000: return "TT   ";
        default: return "MULTI";
    }
}

// Characters 7-10: the access kinds.
const char* access_word(uint32_t w) {
    // Only exact combinations have a text. Plain read and write (0x8, 0x10) do not mix with the
    // bits from 0x400 up: 0x18 gives WR, while 0x408 gives XXX.
    switch (w & 0x3c19u) {
        case 0: return "    ";
        case 0x1: return "   P";
        case 0x8: return "  R ";
        case 0x9: return "  RP";
        case 0x10: return " W  ";
        case 0x11: return " W P";
        case 0x18: return " WR ";
        case 0x19: return " WRP";
        case 0x400: return "  rW";
        case 0x800: return "  rR";
        case 0xc00: return " rRW";
        case 0x1000: return "  mR";
        case 0x2000: return "  mW";
        case 0x3000: return " mRW";
        default: return " XXX";
    }
}

// A disabled breakpoint's kinds are drawn dimmed; on a line that already
// carries a colour of its own (bits 0xfc00), the dimmed form of that.
constexpr uint32_t attr_colour_bits = 0xfc00;
constexpr uint32_t attr_disabled_mark = 0x7e00, attr_disabled_mark_coloured = 0xce00;

// Replaces the whole attribute, and only when a word of the unit carries mark_bp_second; otherwise
// the view's attribute stays as it was.
void bp_cells(uint32_t* attribute, int count, const uint32_t* words, char* cell) {
    bp_mark_cell(words, count, cell);
    if (attribute && (or_of_words(words, count) & mark_bp_second))
        *attribute = (*attribute & attr_colour_bits) ? attr_disabled_mark_coloured : attr_disabled_mark;
}
void flag_cells(uint32_t*, int count, const uint32_t* words, char* cell) { flag_mark_cell(words, count, cell); }

// Reports success with zeroed words, so a blank column behaves like one that read its range and
// found nothing.
int no_marks(debugger_state&, const address_value&, uint32_t count, uint32_t* words, int) {
    std::memset(words, 0, count * sizeof(uint32_t));
    return 1;
}
void blank_cells(uint32_t*, int, const uint32_t*, char* cell) { std::memset(cell, ' ', mark_cell_width); }

// The empty name makes a list's double click fall back to the /DIALOG form, and the grouped list
// tests both statistics slots for null before it calls them.
constexpr mark_column blank_column(const char* title, int parameter) {
    return {no_marks, blank_cells, title, 0, nullptr, nullptr, 0, "", parameter, nullptr};
}

// The cache columns.
void cache_cells(uint32_t*, int count, const uint32_t* words, char* cell) { cache_mark_text(count, words, cell); }

// The accumulator travels as the raw words of mark_statistics, so a larger cache_statistics would
// make the copies below run past that block.
static_assert(sizeof(cache_statistics) <= sizeof(mark_statistics));

// The block is copied into a cache_statistics, extended and copied back, so calls on successive
// pieces of a range add up. The copy back happens after an error too; the caller must go by the
// result.
template <int Code>
int cache_accumulate(debugger_state& d, const address_value& a, uint32_t length, mark_statistics* stats) {
    cache_statistics s;
    std::memcpy(&s, stats->words, sizeof s);
    address_value at = a;
    at.mode = cache_class_of(Code, a.mode);
    const int r = cache_stat_range(d, at, length, s);
    std::memcpy(stats->words, &s, sizeof s);
    return r;
}

void cache_print_statistics(int final, const mark_statistics* stats) {
    cache_statistics s;
    if (stats) std::memcpy(&s, stats->words, sizeof s);
    const std::string t = cache_stat_text(final == 0, s);
    out_attribute(final == 0 ? 0xCC00 : 0);
    out_text(t.data(), int(t.size()));
}

// Reads through a copy of the address moved into this cache's class, so the caller's address is
// unchanged. `skip` may be null; when given it is overwritten whole, so nothing stays from an
// earlier block.
template <int Code>
int cache_read_skip(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, mark_skip* skip) {
    address_value at = a;
    at.mode = cache_class_of(Code, a.mode);
    cache_neighbours n;
    const int r = cache_mark_range(d, at, count, words, -1, &n);
    if (skip) {
        *skip = mark_skip{};
        skip->found = n.searched;
        skip->below_found = n.below_found;
        skip->above_found = n.above_found;
        skip->below = n.below;
        skip->above = n.above;
    }
    return r;
}

// The grouped list adds this to its name column and separator for the content width: 40 + 1 + 26 =
// 67.
constexpr int cache_statistics_width = 26;

}  // namespace

// Reader and cell writer belong together: the reader sets mark_bp_second, and bp_cells turns it
// into the dimmed attribute.
const mark_column bp_mark_column{bp_mark_read, bp_cells, "wrCBAWRSHP", 1, nullptr, nullptr, 0, "", 0, nullptr};
const mark_column flag_mark_column{flag_mark_read, flag_cells, "write read", 1,      nullptr,
                                   nullptr,        0,          "FLAG",       0,      nullptr};
// Writable, so filling a descriptor in later reaches every view that already holds a pointer to
// it.
mark_column coverage_mark_column = blank_column("  coverage", 0);
mark_column cts_mark_column = blank_column("    access", 0);
const mark_column icache_mark_column{cache_mark_ic,
                                     cache_cells,
                                     "    icache",
                                     1,
                                     cache_accumulate<cc_instruction>,
                                     cache_print_statistics,
                                     cache_statistics_width,
                                     "ICACHE",
                                     cc_instruction,
                                     cache_read_skip<cc_instruction>};
const mark_column dcache_mark_column{cache_mark_dc,
                                     cache_cells,
                                     "    dcache",
                                     1,
                                     cache_accumulate<cc_data>,
                                     cache_print_statistics,
                                     cache_statistics_width,
                                     "DCACHE",
                                     cc_data,
                                     cache_read_skip<cc_data>};
const mark_column l2cache_mark_column{cache_mark_l2,
                                      cache_cells,
                                      "   l2cache",
                                      1,
                                      cache_accumulate<cc_level2>,
                                      cache_print_statistics,
                                      cache_statistics_width,
                                      "L2CACHE",
                                      cc_level2,
                                      cache_read_skip<cc_level2>};

// The descriptor's address is its identity, so a copy of a cache descriptor counts as no cache
// column.
int mark_column_cache(const mark_column* m) {
    if (m == &icache_mark_column) return cc_instruction;
    if (m == &dcache_mark_column) return cc_data;
    if (m == &l2cache_mark_column) return cc_level2;
    return -1;
}

void cache_view_address_class(const mark_column* m, address_value& start, address_value& end) {
    // Each end is tested on its own: one that is already in a cache class keeps it while the other
    // is moved.
    const int code = mark_column_cache(m);
    if (code < 0) return;
    const auto cache_class = [](uint32_t mode) {
        const uint32_t c = class_part_of(mode);
        return c == class_ic || c == class_dc || c == class_nc || c == class_l2;
    };
    if (!cache_class(start.mode)) start.mode = cache_class_of(code, start.mode);
    if (!cache_class(end.mode)) end.mode = cache_class_of(code, end.mode);
}
mark_column ic_hits_mark_column = blank_column("   ic hits", 1);
mark_column dc_hits_mark_column = blank_column("   dc hits", 2);
mark_column apu_mark_column = blank_column("          ", 0);

// Zero for an empty unit, which both cell writers draw as blanks.
uint32_t or_of_words(const uint32_t* words, int count) {
    uint32_t w = 0;
    for (int i = 0; i < count; ++i) w |= words[i];
    return w;
}

void bp_mark_cell(const uint32_t* words, int count, char* cell) {
    const uint32_t w = or_of_words(words, count) & ~uint32_t(mark_bp_second);
    std::memset(cell, ' ', mark_cell_width);
    // Letters appear only when no derived bit is present; with one, the unit goes to derived_word
    // and reads MULTI. The words 0x20 and 0x18 in one unit draw A at character 5 and WR at
    // characters 8 and 9.
    if ((w & 0x3e0u) && !(w & 0x7f00c000u)) {
        // Echo, Delta, Charly, Beta, Alpha from the left.
        static constexpr struct { uint32_t bit; char letter; } kinds[] = {
            {mark_echo, 'E'}, {mark_delta, 'D'}, {mark_charly, 'C'}, {mark_beta, 'B'}, {mark_alpha, 'A'}};
        for (int i = 0; i < 5; ++i)
            if (w & kinds[i].bit) cell[i] = kinds[i].letter;
    } else {
        put(cell, 0, derived_word(w));
    }
    if (w & mark_spot) cell[5] = 'E';
    put(cell, 6, access_word(w));
}

void flag_mark_cell(const uint32_t* words, int count, char* cell) {
    const uint32_t any = or_of_words(words, count);
    // With all ones left over, a unit of no bytes would read WRITE and READ.
    uint32_t all = count > 0 ? 0xFFFFFFFFu : 0;
    for (int i = 0; i < count; ++i) all &= words[i];
    std::memset(cell, ' ', mark_cell_width);
    if (any & mark_unknown) {
        std::memset(cell, '?', mark_cell_width);
        return;
    }
    if (any & mark_flag_failed) {
        put(cell, 0, "????? ????");
        return;
    }
    // Missing flag memory at one byte outranks the flags. Capitals mean that every byte has the
    // flag, small letters that some have: four bytes with two written give "write".
    const char* write = (any & mark_flag_no_write_memory) ? "-----"
                        : (all & mark_flag_written)      ? "WRITE"
                        : (any & mark_flag_written)      ? "write"
                                                         : "     ";
    const char* read = (any & mark_flag_no_read_memory) ? " ----"
                       : (all & mark_flag_read)        ? " READ"
                       : (any & mark_flag_read)        ? " read"
                                                       : "     ";
    put(cell, 0, write);
    put(cell, 5, read);
}

int bp_mark_read(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode) {
    // The column shows every type bit: modes 2 and -2 go on as 1 and -1.
    if (mode == 2) mode = 1;
    if (mode == -2) mode = -1;
    std::vector<uint32_t> second(count);
    bp_types_for_addresses(d, words, second.data(), a, count, mode);
    // Where the first word holds no more than the disabled classes, the
    // second word (the disabled breakpoint's own types) is shown instead.
    constexpr uint32_t disabled_classes = bpi_mark_disabled | bpi_range_disabled;
    // A first word with types of its own wins over the second. Otherwise a second word holding the
    // write bit 0x10 becomes 0x80000010, which is drawn as a dimmed W.
    for (uint32_t i = 0; i < count; ++i)
        if (!(words[i] & ~disabled_classes) && (second[i] & ~bpi_classes))
            words[i] = (second[i] & ~bpi_classes) | mark_bp_second;
    return 1;
}

int bp_mark_class(debugger_state& d, const address_value& a, uint32_t displacement, uint32_t length) {
    if (!length) return 0;
    address_value at = a;
    at.offset += displacement;
    std::vector<uint32_t> words(length);
    bp_types_for_addresses(d, words.data(), nullptr, at, length, 0);
    const uint32_t w = or_of_words(words.data(), int(length));
    // The tests run in order of precedence, not of bit or result: 0x500000 gives 1, not 3.
    if (w & 0x800000u) return 4;
    if (w & 0x100000u) return 1;
    if (w & 0x400000u) return 3;
    if (w & 0x200000u) return 2;
    return 0;
}

int flag_mark_read(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int) {
    std::vector<uint8_t> flags(count);
    // Without flag memory the link is not asked. Either failure fills the words with
    // mark_flag_failed and returns 0, so a cell shows question marks while a run scan, which wants
    // 1, reports an error.
    const bool read = flag_memory_present(d) && emu_read_flag_bytes(d, flags.data(), a, count) == link_result_done;
    for (uint32_t i = 0; i < count; ++i) {
        if (!read) {
            words[i] = mark_flag_failed;
            continue;
        }
        const uint8_t f = flags[i];
        uint32_t w = 0;
        // 0xFF sets neither flag but still passes the two tests below: it becomes 0x3000000, drawn
        // as dashes in both halves. A byte of 0x03 becomes 0x300, both flags.
        if (f != 0xFF) {
            if (f & 0x1) w |= mark_flag_read;
            if (f & 0x2) w |= mark_flag_written;
        }
        if (f & 0x10) w |= mark_flag_no_read_memory;
        if (f & 0x20) w |= mark_flag_no_write_memory;
        words[i] = w;
    }
    return read ? 1 : 0;
}

}  // namespace ksx
