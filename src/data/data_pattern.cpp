/*
 * Generates test patterns and writes them into target memory. The command reads the ranges, then
 * the slash options into a settings record, and hands both to the fill, which cuts the ranges into
 * pieces, generates each piece into a buffer and writes it through the memory layer. One generator
 * serves the whole fill, so its value runs on across pieces and ranges; pattern_start must set it
 * up before the first pattern_generate. The random kinds draw from the generator state kept in
 * data_state, which outlives the command.
 */
#include "data/data_pattern.h"

#include <algorithm>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// An option value is a group base plus the setting, so one number carries both. A setting must
// stay smaller than the gap to the next base: LONGSHIFT is 0x200 + 0x14 = 0x214, still below
// 0x400.
constexpr uint32_t po_verify = 0x100;  // + verify mode
constexpr uint32_t po_kind = 0x200;    // + kind
constexpr uint32_t po_width = 0x400;   // + width

constexpr command_record pattern_options[] = {
    cmd_header(),
    cmd_value({"V", "VERIFY"}, po_verify + 1),
    cmd_value({"CP", "COMPARE"}, po_verify + 2),
    cmd_value({"BC", "BYTECOUNT"}, po_kind + pk_byte_count),
    cmd_value({"WC", "WORDCOUNT"}, po_kind + pk_word_count),
    cmd_value({"LC", "LONGCOUNT"}, po_kind + pk_long_count),
    cmd_value({"BS", "BYTESHIFT"}, po_kind + pk_byte_shift),
    cmd_value({"WS", "WORDSHIFT"}, po_kind + pk_word_shift),
    cmd_value({"LS", "LONGSHIFT"}, po_kind + pk_long_shift),
    cmd_value("RANDOM", po_kind + pk_random),
    cmd_value("PRANDOM", po_kind + pk_prandom),
    cmd_value({"B", "BYTE"}, po_width + 1),
    cmd_value({"W", "WORD"}, po_width + 2),
    cmd_value({"L", "LONG"}, po_width + 4),
    cmd_value({"Q", "QUAD"}, po_width + 8),
    cmd_value({"TB", "TBYTE"}, po_width + 3),
    cmd_value({"TW", "TWORD"}, po_width + 6),
    cmd_end(),
};

// Tests the bases from the highest down, because a width value such as 0x404 would also pass the
// test for a kind. A call changes one field only, so options of different groups combine.
void take_option(void* context, uint32_t v) {
    pattern_settings& s = *static_cast<pattern_settings*>(context);
    if (v >= po_width) s.width = int(v - po_width);
    else if (v >= po_kind) s.kind = int(v - po_kind);
    else s.verify = int(v - po_verify);
}

constexpr uint32_t piece_max = 4096;

}  // namespace

int pattern_element_size(int kind) {
    switch (kind) {
    case pk_word_count:
    case pk_word_shift: return 2;
    case pk_long_count:
    case pk_long_shift:
    case pk_random:
    case pk_prandom: return 4;
    case pk_default: return 16;
    default: return 1;
    }
}

int pattern_unit(int kind, int width) {
    // Random words are cut at any byte: their unit is one byte.
    const int unit = (kind == pk_random || kind == pk_prandom) ? 1 : pattern_element_size(kind);
    // The larger of the two, not a common multiple: BYTECOUNT with width 4 gives 4, but LONGCOUNT
    // with width 3 also gives 4. The fill therefore still checks each piece against the width.
    return std::max(unit, width);
}

void pattern_start(pattern_generator& g, int kind, int order) {
    g.kind = kind;
    g.order = order;
    // Bit 0x10 marks the shift kinds. They must start from 1, since a shifted 0 would stay 0.
    g.value = (kind & 0x10) ? 1 : 0;
}

void pattern_generate(pattern_generator& g, rand48_state& random, uint32_t address, uint8_t* out,
                      uint32_t length) {
    const int n = pattern_element_size(g.kind);
    uint8_t element[16];
    for (uint32_t at = 0; at < length; at += uint32_t(n)) {
        switch (g.kind) {
        case pk_default: {
            // The unit at 0x1010 starts with the characters 00001010. The text comes from the
            // address alone, so this kind keeps no running value.
            const std::string text = hex_digits(uint64_t(address) + at, 8);
            for (int i = 0; i < 8; ++i) element[i] = uint8_t(text[size_t(i)]);
            for (int i = 0; i < 8; ++i) element[8 + i] = uint8_t(1u << i);
            break;
        }
        case pk_random:
        case pk_prandom:
            store_value(element, uint32_t(drand48_next(random)), 4, g.order);
            break;
        case pk_byte_shift:
        case pk_word_shift:
        case pk_long_shift: {
            store_value(element, g.value, n, g.order);
            const uint64_t next = uint64_t(g.value) << 1;
            // The shift is done in 64 bits so that the bit leaving a 4-byte element is still seen.
            // For one byte, 0x80 becomes 0x100, and 0x100 >> 8 is not zero, so the walk restarts
            // at 1.
            g.value = (next >> (8 * n)) ? 1 : uint32_t(next);
            break;
        }
        default:
            store_value(element, g.value, n, g.order);
            ++g.value;
            break;
        }
        std::copy_n(element, std::min<uint32_t>(uint32_t(n), length - at), out + at);
    }
}

void data_pattern_fill(data_state& st, debugger_state& d, const std::vector<address_span>& ranges,
                       const pattern_settings& settings) {
    // A fixed seed makes each PRANDOM fill repeat the same sequence; RANDOM goes on from wherever
    // the state stands.
    if (settings.kind == pk_prandom) rand48_seed(st.random, 0);
    uint64_t total = 0;
    for (const address_span& r : ranges) total += r.length();
    if (total == 0) return;
    ui_set_busy();
    progress_show(0, "Setting...");
    pattern_generator g;
    pattern_start(g, settings.kind, target_byte_order(d));
    const uint32_t unit = uint32_t(pattern_unit(settings.kind, settings.width));
    const int mode = write_mode_for_verify(settings.verify);
    std::vector<uint8_t> buffer(piece_max + 16);
    uint64_t written = 0;
    for (const address_span& r : ranges) {
        uint64_t at = r.start.offset;
        // Kept in 64 bits: a range ending at 0xFFFFFFFF gives 0x100000000, which a 32-bit end
        // would turn into 0.
        const uint64_t end = uint64_t(r.end.offset) + 1;
        while (at < end) {
            // A piece of at most 4,096 - unit + 1 bytes, made of whole
            // units; the last unit is cut at the range end.
            uint32_t n = uint32_t(std::min<uint64_t>(end - at, piece_max - unit + 1));
            // Rounding up cannot pass 4,096, because the limit was lowered by unit - 1 first: with
            // unit 16, 4,081 becomes 4,096.
            n = std::min<uint32_t>((n + unit - 1) / unit * unit, uint32_t(end - at));
            pattern_generate(g, st.random, uint32_t(at), buffer.data(), n);
            address_value a = r.start;
            a.offset = uint32_t(at);
            // A cut last unit goes with the layer's own width.
            const int w = settings.width;
            // An unaligned start has the same effect. With width 4 and a start at 0x1002, the
            // pieces of 4,096 bytes all begin at remainder 2, so the whole range goes with width
            // 0.
            const int width = w > 1 && (at % uint32_t(w) || n % uint32_t(w)) ? 0 : w;
            mem_write_or_raise(d, a, n, width, buffer.data(), mode);
            at += n;
            written += n;
            progress_show(progress_percent(written, total), "Setting...");
            // Checked after a complete piece, so the pieces written so far stay in the target.
            stop_on_user_break();
        }
    }
}

void data_pattern_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const std::vector<address_span> ranges = read_address_ranges(d);
    pattern_settings settings;
    read_slash_options(pattern_options, take_option, &settings);
    if (args_end() == exec_preview || ranges.empty()) return;
    // Set before the first write, so the mark also stands when the fill is broken off by an error
    // or a user break.
    d.memory.written = true;
    data_pattern_fill(st, d, ranges, settings);
}

}  // namespace ksx
