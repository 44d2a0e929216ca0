/*
 * Builds the trigger RAM and the setup block from a compiled program and downloads them, RAM
 * first. The level programs are generated before the published record is cleared or anything is
 * sent, so a throw there leaves both as they were. Then default words are filled in, the level
 * programs run over them, and the setup block is assembled from comparators, counters and routes.
 * The published record is marked valid after the second download, so a check that throws on the
 * way leaves it invalid.
 */
#include "trigger/busana_memory.h"

#include <cstring>
#include <string_view>

namespace ksx {
namespace {

[[noreturn]] void internal(const char* check) { throw trigger_error{vexa_internal_error, 0, check}; }

// Writes the low byte first, whatever the byte order of the host.
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The lanes of a data comparator by width: the shift of the value byte each
// lane compares, -1 for a lane that is ignored.
struct lane_row {
    const char* width;
    int shift[4];
};
constexpr lane_row lane_rows[] = {
    {"B", {0, 0, 0, 0}},     {"W", {8, 0, 8, 0}},      {"B0", {-1, -1, -1, 0}}, {"B1", {-1, -1, 0, -1}},
    {"B2", {-1, 0, -1, -1}}, {"B3", {0, -1, -1, -1}},  {"W0", {-1, -1, 8, 0}},  {"W1", {-1, 8, 0, -1}},
    {"W2", {8, 0, -1, -1}},  {"T0", {-1, 16, 8, 0}},   {"T1", {16, 8, 0, -1}},  {"L0", {24, 16, 8, 0}},
};

// Fills six bytes: a size class, a bit set (low half ignored lanes, high half compared lanes) and
// four lane values. Width W0 with value 0x1234 and mask 0 ignores lanes 0 and 1, giving bits 0xC3
// and the lane bytes 0, 0, 0x12, 0x34. A symbol of 0 or less leaves the bytes at the zero the
// caller filled in.
void program_comparator(const vexa_program& p, int sym, uint8_t* at) {
    if (sym <= 0) return;
    const vexa_symbol& s = p.symbols[size_t(sym)];
    if (s.declaration < 0) internal("#VEXA_ProgData.i0");
    const vexa_declaration& d = p.declarations[size_t(s.declaration)];
    const std::string_view w = trigger_keyword_spelling(d.width);
    const lane_row* row = nullptr;
    for (const lane_row& r : lane_rows)
        if (w == r.width) row = &r;
    if (!row) internal("#VEXA_ProgData.i0");
    at[0] = w == "B" ? 0 : w == "W" ? 1 : 2;
    uint8_t bits = 0;
    for (int n = 0; n < 4; ++n) {
        const int shift = row->shift[n];
        const bool ignored = shift < 0 || ((d.mask >> shift) & 0xFF) == 0xFF;
        if (ignored) {
            bits |= uint8_t(1u << n);
            at[2 + n] = 0;
        } else {
            bits |= uint8_t(0x10u << n);
            at[2 + n] = uint8_t(d.value >> shift);
        }
    }
    at[1] = bits;
}

}  // namespace

void busana_ram_prog(const vexa_program& p, const vexa_environment& env, busana_hardware& hw, int& loaded_levels,
                     bool dump, busana_images& out, busana_published& published) {
    const int available = p.levels_available;
    out.ram.assign(size_t(available) * busana_level_words, vexa_neutral_word);
    out.setup.fill(0);
    out.dump_tm.clear();
    out.dump_tm2.clear();

    // A program without levels still gets the RAM of one level.
    const int used = p.level_count < 1 ? 1 : p.level_count;
    if (used > available) internal("#VEXA_ProgRAM.i0");
    std::vector<std::vector<uint32_t>> programs;
    for (int level = 0; level < used; ++level) programs.push_back(vexa_make_level_program(p, level, env));

    // The program data the views read.
    hw.change_flags |= acf_trigger_settings | acf_program_data;
    published = busana_published{};
    for (int u = 0; u < vexa_counter_units; ++u) {
        const vexa_counter_unit& c = p.units[u];
        busana_counter_record& r = published.counters[u];
        if (c.type == 0) continue;
        r.name = p.symbols[size_t(c.symbol)].name;
        r.type = c.type;
        r.mode = c.mode;
        r.chained = c.chained;
        r.partner = c.partner;
        r.value = c.value;
    }
    for (int level = 0; level < p.level_count; ++level) {
        const int sym = p.level_label[level];
        published.level_names[level] = sym == 0 ? std::string("START") : p.symbols[size_t(sym)].name;
    }

    // The RAM: every level starts from the neutral word that keeps the
    // level, with the counters that no instruction enables counting freely.
    uint32_t base = vexa_neutral_word;
    if (p.units[0].type == vdk_time && !p.units[0].enabled_by_instruction) base |= 1u << 28;
    if (p.units[1].type == vdk_time && !p.units[1].enabled_by_instruction) base |= 1u << 30;
    if (p.units[2].type == vdk_event && !p.units[2].enabled_by_instruction) base |= 1u << 16;
    if (p.units[3].type == vdk_event && !p.units[3].enabled_by_instruction) base |= 1u << 18;
    if (p.mark_used && !p.sample_used) base |= 1u << vol_sample;
    for (int level = 0; level < available; ++level) {
        const uint32_t w = (base & ~vexa_level_bits) | (uint32_t(level) << vol_level);
        std::fill(out.ram.begin() + ptrdiff_t(level) * busana_level_words,
                  out.ram.begin() + ptrdiff_t(level + 1) * busana_level_words, w);
    }
    for (int level = 0; level < used; ++level) vexa_run_level_program(programs[size_t(level)], out.ram);
    // A loaded count of 0 means that nothing is known of the RAM, so it is sent whole. Otherwise
    // the levels of a longer earlier program are sent too, to overwrite them with default words: 5
    // loaded and 2 used send 5 levels, 327,680 bytes in 40 messages.
    const int download_levels = loaded_levels == 0 ? available : (loaded_levels > used ? loaded_levels : used);
    const size_t ram_bytes = size_t(download_levels) * busana_level_bytes;
    std::vector<uint8_t> bytes(ram_bytes);
    for (size_t i = 0; i < ram_bytes / 4; ++i) put32(bytes.data() + 4 * i, out.ram[i]);
    anahw_download_table(hw, atb_ram, bytes.data(), bytes.size());
    if (dump) out.dump_tm2 = bytes;
    // Updated before the setup checks below, so the count matches the RAM already sent even if one
    // of them throws.
    loaded_levels = used;
    if (env.poll) env.poll(env.context);

    // Comparators, counters, selections and mode bytes.
    uint8_t* s = out.setup.data();
    program_comparator(p, p.data_used[0], s + bso_comparator_a);
    program_comparator(p, p.data_used[1], s + bso_comparator_b);
    put32(s + bso_counter0, uint32_t(p.units[0].value));
    // The first two units have 64-bit values, low half first; the other two take just the low 32
    // bits.
    put32(s + bso_counter0 + 4, uint32_t(p.units[0].value >> 32));
    put32(s + bso_counter1, uint32_t(p.units[1].value));
    put32(s + bso_counter1 + 4, uint32_t(p.units[1].value >> 32));
    put32(s + bso_counter2, uint32_t(p.units[2].value));
    put32(s + bso_counter3, uint32_t(p.units[3].value));
    for (int k = 0; k < vexa_premux_count; ++k) {
        const vexa_route& r = p.premux[k];
        if (r.line < 0) continue;
        // The selection must still lead to the line it was chosen for, else the multiplexer would
        // pass a different signal.
        if (r.selection < 0 || vexa_premux_inputs(k)[size_t(r.selection)] != r.line) internal("#VEXA_ProgStart.i0");
        s[bso_premux + k] = uint8_t(r.selection);
    }
    static const char* const mux_checks[vexa_mux_count] = {
        "#VEXA_ProgStart.i0", "#VEXA_ProgStart.i1", "#VEXA_ProgStart.i2", "#VEXA_ProgStart.i3", "#VEXA_ProgStart.i4",
        "#VEXA_ProgStart.i5", "#VEXA_ProgStart.i6", "#VEXA_ProgStart.i7", "#VEXA_ProgStart.i8", "#VEXA_ProgStart.i9"};
    for (int m = 0; m < vexa_mux_count; ++m) {
        const vexa_route& r = p.mux[m];
        if (r.line < 0) continue;
        if (r.selection < 0 || vexa_mux_inputs(m)[size_t(r.selection)] != r.line) internal(mux_checks[m]);
        s[bso_mux + m] = uint8_t(r.selection);
    }
    published.start_level = uint32_t(p.start_level);
    const bool records = p.sample_used || p.mark_used;
    // Bits 2 and 4 agree in both bytes. Without records and without a trace break the bytes become
    // 0x14 and 0xFF; with both they stay 0x00 and 0xEB.
    uint8_t a = records ? 0x00 : 0x04, b = records ? 0xEB : 0xEF;
    if (!p.break_trace_used) {
        a |= 0x10;
        b |= 0x10;
    }
    s[bso_mode_a] = published.mode_a = a;
    s[bso_mode_b] = published.mode_b = b;
    anahw_download_table(hw, atb_setup, s, busana_setup_bytes);
    published.valid = true;

    if (dump) {
        // The dump marks an unused route with 0xFF, which the setup block cannot show: there it is
        // 0, like a route with selection 0.
        for (int k = 0; k < vexa_premux_count; ++k)
            out.dump_tm.push_back(p.premux[k].line < 0 ? 0xFF : uint8_t(p.premux[k].selection));
        for (int m = 0; m < vexa_mux_count; ++m)
            out.dump_tm.push_back(p.mux[m].line < 0 ? 0xFF : uint8_t(p.mux[m].selection));
        out.dump_tm.insert(out.dump_tm.end(), s + 16, s + busana_setup_bytes);
    }
}

}  // namespace ksx
