/*
 * Turns a compiled trigger program into the memory contents of the probe and passes them to the
 * probe module's download callbacks. sxta_ram_prog drives the sequence: it resets the shared
 * sxta_global_data, fills it from the program, then builds and downloads the trigger RAM, the
 * counters and the data selectors in that order. The counter setup reads what the global data step
 * stored, so that step has to come first. A Sornix selector image is downloaded directly. A
 * Dravonel one is kept as three layers (program, transient, simple trigger) in the selector state,
 * and dv_combine_and_write merges and downloads them.
 */
#include "trigger/sxta/sxta_memory.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ksx {

namespace {

// The largest size_t, which no real text offset reaches. Failures and warnings raised here concern
// the program as a whole and have no place in its source to point to.
constexpr size_t no_position = std::numeric_limits<size_t>::max();

// Reports conflicts that the user's selector declarations can cause, with up to two parameters for
// the message. States the compiler should not have let through go to internal() instead.
[[noreturn]] void raise(const char* key, const std::string& p0 = {}, const std::string& p1 = {}) {
    sxta_failure f;
    f.key = key;
    f.position = no_position;
    f.param = p0;
    f.param1 = p1;
    throw f;
}
// The shared internal error key is thrown, and the specific key travels along as its parameter to
// show which check failed.
[[noreturn]] void internal(const char* key) { throw trigger_error{sxta_internal_key, no_position, key}; }

// Both the environment and its warning callback are optional. Without them the warning is dropped
// and the caller carries on.
void warn(const sxta_backend& b, const char* key) {
    if (b.env && b.env->warning) b.env->warning(b.env->context, key, {}, no_position);
}

// Words are read low byte first, one byte at a time, so neither the byte order nor the alignment
// rules of the host matter. put_word is the exact inverse.
uint64_t get_word(const uint8_t* w) {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t(w[k]) << (8 * k);
    return v;
}
void put_word(uint8_t* w, uint64_t v) {
    for (int k = 0; k < 8; ++k) w[k] = uint8_t(v >> (8 * k));
}

// Writes a field of exactly `width` bytes, zero padded, whose last byte is always 0. At most width
// - 1 characters survive: "SX/DV:" in a field of 6 is stored as "SX/DV" and a zero.
void dump_text(std::vector<uint8_t>& out, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() && i + 1 < width ? uint8_t(text[i]) : 0);
}
void dump_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// Symbol number 0 means none. It gives an empty name, as does a negative number or one past the
// symbol table.
std::string symbol_name(const sxta_program& p, int sym) {
    return sym > 0 && size_t(sym) < p.symbols.size() ? p.symbols[size_t(sym)].name : std::string();
}

}  // namespace

// Layout of the 32 bytes: the modes at 0 to 2, the three 64-bit values low byte first at 4, 12 and
// 20, and the action flags at 28. Bytes 3 and 29 to 31 stay zero.
std::vector<uint8_t> sxta_counter_payload(const sxta_counter_setup& s) {
    std::vector<uint8_t> out(32, 0);
    for (int c = 0; c < 3; ++c) {
        out[size_t(c)] = s.modes[c];
        for (int k = 0; k < 8; ++k) out[size_t(4 + 8 * c + k)] = uint8_t(s.values[c] >> (8 * k));
    }
    out[28] = s.flags;
    return out;
}

// Tells whether the module supplied the entry with this number. Slots 12 to 15 are the four
// softkey entries, and a number outside the table counts as not set.
bool sornix_module_table::slot_set(int slot) const {
    switch (slot) {
    case 0: return stop != nullptr;
    case 1: return prepare != nullptr;
    case 2: return arm != nullptr;
    case 3: return is_armed != nullptr;
    case 4: return configuration != nullptr;
    case 5: return soc_table != nullptr;
    case 6: return restore_names != nullptr;
    case 7: return prepare_names != nullptr;
    case 8: return ext_lookup != nullptr;
    case 9: return soc_lookup != nullptr;
    case 10: return group_lookup != nullptr;
    case 11: return word_lookup != nullptr;
    case 12: case 13: case 14: case 15: return softkeys[slot - 12] != nullptr;
    case 16: return download_ram != nullptr;
    case 17: return download_counter != nullptr;
    case 18: return download_selector != nullptr;
    default: return false;
    }
}

// Slots 0 to 4 match the Sornix numbering, but from 5 on the numbers mean other entries, so a slot
// number is meaningful only together with its probe. The softkey entries are 10 to 12 here.
bool dravonel_module_table::slot_set(int slot) const {
    switch (slot) {
    case 0: return stop != nullptr;
    case 1: return prepare != nullptr;
    case 2: return arm != nullptr;
    case 3: return is_armed != nullptr;
    case 4: return configuration != nullptr;
    case 5: return restore_tables != nullptr;
    case 6: return prepare_single != nullptr;
    case 7: return kordian_lookup != nullptr;
    case 8: return group_lookup != nullptr;
    case 9: return word_lookup != nullptr;
    case 10: case 11: case 12: return softkeys[slot - 10] != nullptr;
    case 13: return download_ram != nullptr;
    case 14: return download_counter != nullptr;
    case 15: return download_dsel_piece != nullptr;
    case 16: return transient_class != nullptr;
    case 17: return simple_channels != nullptr;
    case 18: return simple_kinds != nullptr;
    case 19: return download_mux_package != nullptr;
    case 20: return break_line != nullptr;
    case 21: return bp_commit != nullptr;
    case 22: return bp_add != nullptr;
    case 23: return bp_delete_range != nullptr;
    case 24: return address_limit != nullptr;
    case 25: return address_class != nullptr;
    default: return false;
    }
}

// --- global data ------------------------------------------------------------------------------

void sxta_set_global_data(const sxta_program& p, sxta_backend& b) {
    sxta_global_data& g = *b.global;
    const bool dv = b.dravonel();
    const bool dump = b.dumps && b.dumps->enabled;
    // Null when dumping is off, and each dump write below tests it. The dump has no field tags, so
    // the order and widths of these writes are its format.
    std::vector<uint8_t>* d = dump ? &b.dumps->sxta2 : nullptr;
    if (d) {
        dump_text(*d, "SX/DV:", 6);
        dump_text(*d, sxta_version, 7);
        dump_text(*d, "Programmingmode:", 16);
        dump_text(*d, dv ? "DV" : "SX", 3);
        dump_text(*d, "general", 16);
        d->insert(d->end(), 32, 0);
    }
    g.level_count = p.level_count;
    // Dravonel knows two rates. On Sornix the fast timer has to be on before the MHz options
    // count, and the 400 option wins when the 200 one is set as well.
    if (dv) g.sample_rate = p.config.mhz500 ? 500 : 250;
    else if (!p.config.fast_timer) g.sample_rate = 50;
    else g.sample_rate = p.config.mhz400 ? 400 : p.config.mhz200 ? 200 : 100;
    // The names share a string area of 2048 bytes.
    size_t area = 0;
    // Adds up the names of levels, flags and counters, each with one byte for its terminator. A
    // total of exactly 2048 still fits and one byte more is an internal error, whose key tells
    // which group of names crossed the limit.
    auto place = [&](const std::string& name, const char* key) {
        area += name.size() + 1;
        if (area > 2048) internal(key);
    };
    // Runs over the maximum number of levels, not the program's own count, so that unused levels
    // get an empty name and the dump keeps a fixed size.
    for (int l = 0; l < sxta_max_levels; ++l) {
        const int n = p.level_name[l];
        g.level_named[l] = n != 0;
        // A level's name can be the START keyword instead of a symbol number, so it has to be
        // tested before the symbol table is consulted.
        g.level_names[l] = n == skw_start ? "START" : n ? symbol_name(p, n) : std::string();
        if (n) place(g.level_names[l], "#SXTA_SetGlobalData.i0");
        if (d) dump_text(*d, g.level_names[l], 16);
    }
    for (int f = 0; f < 2; ++f) {
        g.flag_used[f] = p.flag_symbol[f] != 0;
        g.flag_names[f] = symbol_name(p, p.flag_symbol[f]);
        if (g.flag_used[f]) place(g.flag_names[f], "#SXTA_SetGlobalData.i1");
        if (d) dump_text(*d, g.flag_names[f], 16);
    }
    for (int c = 0; c < sxta_counter_units; ++c) {
        const sxta_counter_unit& u = p.units[c];
        auto& slot = g.counters[c];
        slot = {};
        slot.kind = u.kind;
        slot.paired = u.paired;
        slot.partner = u.partner;
        slot.mode = u.mode;
        slot.value = u.value;
        if (u.symbol) {
            slot.used = true;
            slot.name = symbol_name(p, u.symbol);
            place(slot.name, "#SXTA_SetGlobalData.i2");
        }
        // The flag is raised here but not cleared, so it relies on sxta_ram_prog having reset the
        // global data beforehand.
        if (u.kind == skw_eventcounter || u.kind == skw_externcounter) g.event_counter_flag = 1;
        if (d) {
            dump_text(*d, slot.name, 16);
            dump_u32(*d, uint32_t(slot.value));
            dump_u32(*d, uint32_t(slot.value >> 32));
            dump_u32(*d, uint32_t(slot.kind));
        }
    }
    // One bit per counter unit whose `on` is used, plus 0x10 for sample.on. With units 0 and 2 and
    // sample.on in use the value is 0x15. sxta_build_counters later sends this byte on with the
    // counter values.
    g.action_flags = 0;
    for (int c = 0; c < sxta_counter_units; ++c)
        if (p.units[c].on_used) g.action_flags |= uint8_t(1u << c);
    if (p.used[sol_sample_on]) g.action_flags |= 0x10;
    if (d) {
        d->push_back(g.action_flags);
        // Eleven zero bytes fill up the single flag byte to 12, ahead of the selector names,
        // numbers and modes.
        d->insert(d->end(), 11, 0);
        for (const sxta_pair& s : p.dsel) dump_text(*d, symbol_name(p, s.symbol), 16);
        // Selector symbols are written negated, and an unused selector as 0.
        for (const sxta_pair& s : p.dsel) dump_u32(*d, uint32_t(s.symbol ? -s.symbol : 0));
        for (const sxta_pair& s : p.dsel) dump_u32(*d, uint32_t(s.mode));
    }
}

// --- trigger RAM ---------------------------------------------------------------------------------

std::array<uint8_t, sxta_ram_bytes> sxta_build_ram(const sxta_program& p, const sxta_environment& env) {
    std::array<uint8_t, sxta_ram_bytes> image{};
    // A program without levels still gets one, so that level 0 of the RAM holds valid base words.
    const int count = p.level_count == 0 ? 1 : p.level_count;
    if (count > sxta_max_levels) internal("#SXTA_ProgRAM.i0");
    for (int l = 0; l < count; ++l) {
        // The word that holds before any condition is applied: the level's own successor and its
        // multiplexer fields, then the defaults for counters and sampling.
        uint64_t w0 = 0;
        sxta_word_set_next_level(p, l, w0);
        sxta_word_set_mux_fields(p, l, w0);
        for (int c = 0; c < sxta_counter_units; ++c) {
            const sxta_counter_unit& u = p.units[c];
            if (u.kind != skw_eventcounter && u.kind != skw_externcounter && u.kind != skw_timecounter) continue;
            // For a counter whose increment or `on` the program does not use, the matching bit is
            // set in the base word. Each unit owns four bits, so unit 1 gets bits 4 and 5. When
            // the program does use the action, the bit stays clear here.
            if (!u.increment_used) w0 |= 1ull << (4 * c);
            if (!u.on_used) w0 |= 1ull << (4 * c + 1);
        }
        if (!p.used[sol_sample_enable]) w0 |= 1ull << sol_sample_enable;
        if (!p.used[sol_sample_on]) w0 |= 1ull << sol_sample_on;
        // Each level takes 1024 bytes, that is 128 words of 8 bytes. All of them get the base word
        // before the level program runs, because that program works on the image in place.
        uint8_t* level = image.data() + size_t(l) * 1024;
        for (int w = 0; w < 128; ++w) put_word(level + 8 * w, w0);
        sxta_run_level_program(sxta_make_level_program(p, l, env), image);
        // Puts a hold of `dead` into those words of the level that carry one of `bits` and whose
        // next level is in `mask`. It has to run after the level program, since it reads the
        // actions and the next level from the finished words. The next level is a two-bit field,
        // so the mask covers levels 0 to 3.
        auto hold_where = [&](uint64_t bits, uint32_t mask, int dead) {
            for (int w = 0; w < 128; ++w) {
                uint64_t v = get_word(level + 8 * w);
                if (!(v & bits)) continue;
                const int next = int((v >> sol_next_level) & 3);
                if (!(mask & (1u << next))) continue;
                sxta_word_hold(dead, v);
                put_word(level + 8 * w, v);
            }
        };
        for (int c = 0; c < sxta_counter_units; ++c) {
            const sxta_counter_unit& u = p.units[c];
            if (!u.symbol || !(u.restart_levels & (1u << l))) continue;
            // The fourth bit of a unit is its restart: bit 3 for unit 0, bit 11 for unit 2. Words
            // leading to a level outside the counter's condition mask get no hold.
            hold_where(1ull << (4 * c + 3), p.symbols[size_t(u.symbol)].condition_mask, env.dead_times.counter_restart);
        }
        for (int f = 0; f < 2; ++f) {
            const int sym = p.flag_symbol[f];
            if (!sym) continue;
            // The three kinds of flag use are joined, since a change of any kind needs the same
            // dead time. The mask of 3 covers both action bits of flag f.
            const uint32_t levels = p.flag_levels[f][0] | p.flag_levels[f][1] | p.flag_levels[f][2];
            if (!(levels & (1u << l))) continue;
            hold_where(3ull << (sol_flag0_set + 2 * f), p.symbols[size_t(sym)].condition_mask, env.dead_times.flag);
        }
    }
    return image;
}

// Takes its values from the slots that sxta_set_global_data filled, so it must not run before it.
// An external counter gets mode 0, the same as an unused unit.
sxta_counter_setup sxta_build_counters(const sxta_program& p, const sxta_global_data& g) {
    sxta_counter_setup s;
    for (int c = 0; c < 3; ++c) {
        const auto& slot = g.counters[c];
        switch (slot.kind) {
        case skw_eventcounter: s.modes[c] = 2; break;
        case skw_timecounter: s.modes[c] = 1; break;
        case skw_externcounter:
        case 0: s.modes[c] = 0; break;
        default: internal("##SXTA_ProgCounter.i0");
        }
        uint64_t v = slot.value;
        if (slot.kind == skw_timecounter) {
            // Time values are scaled to counter steps and rounded down. On Dravonel the factor is
            // 5/256: 1024 becomes 20, and values below 52 become 0. On Sornix the value is divided
            // by 128 with the fast timer and by 256 without, so 1024 becomes 8 or 4.
            if (p.probe == sxta_probe::dravonel) v = (v * 5) >> 8;
            else v = uint64_t(int64_t(v) >> (p.config.fast_timer ? 7 : 8));
        }
        s.values[c] = v;
    }
    s.flags = g.action_flags;
    return s;
}

// --- data selectors ------------------------------------------------------------------------------

namespace {

// Lane tables of one data selector: per lane (Sornix: 8 channels of one
// byte; Dravonel: a block of four channel positions) the set of its 256
// entries that accept, and whether the lane is constrained.
struct lanes {
    std::vector<std::bitset<256>> t;
    std::vector<bool> used;
    explicit lanes(size_t n) : t(n), used(n, false) {}
    void clear() {
        for (auto& x : t) x.reset();
        std::fill(used.begin(), used.end(), false);
    }
    // First copies, a new lane ORs, a used lane ANDs.
    void merge_lane(size_t k, const std::bitset<256>& v) {
        // Channels of one selector must all match, so a second constraint on a lane narrows it. A
        // Sornix lane with bit 0 high has 128 entries, and adding bit 3 low leaves 64. A new lane
        // is empty, so ORing into it is a plain copy.
        if (used[k]) t[k] &= v;
        else t[k] |= v;
        used[k] = true;
    }
    // Lanes the other table does not constrain are skipped. Merging their empty sets would
    // otherwise make this lane accept nothing.
    void merge(const lanes& o) {
        for (size_t k = 0; k < t.size(); ++k)
            if (o.used[k]) merge_lane(k, o.t[k]);
    }
};

// The entries of a Sornix lane where channel bit i (0-7) is v (-1: any).
std::bitset<256> sx_entries(int bit, int v) {
    // The entry number is the pattern of the lane's eight channel levels. Bit 0 with value 1
    // therefore accepts the 128 odd entries.
    std::bitset<256> out;
    for (int e = 0; e < 256; ++e)
        if (v < 0 || ((e >> bit) & 1) == v) out.set(size_t(e));
    return out;
}

// Dravonel code rows: accepted 2-bit codes.
constexpr uint8_t dv_rows[12] = {0x9, 0x6, 0x8, 0x4, 0xC, 0x2, 0x1, 0x3, 0xA, 0x5, 0xF, 0x0};
// Indexes dv_rows, so both must keep the same order. In a code, the high bit is the first letter
// of the row name and the low bit the second: row_hl is 0x4, which accepts code 2 alone, and
// row_edge is 0x6, which accepts codes 1 and 2.
enum dv_row : int { row_double, row_edge, row_hh, row_hl, row_hx, row_lh, row_ll, row_lx, row_xh, row_xl, row_xx, row_none };

// The entries of a Dravonel block where the code of position q (0-3) is in the row.
std::bitset<256> dv_entries(int q, int row) {
    // Four positions of two bits each make up the entry number. For position 1 and row_lh, bits 2
    // and 3 must hold code 1, which gives entries 4 to 7, 20 to 23 and so on, 64 in all.
    std::bitset<256> out;
    for (int e = 0; e < 256; ++e)
        if (dv_rows[row] & (1u << ((e >> (2 * q)) & 3))) out.set(size_t(e));
    return out;
}

int dv_mode_row(int mode) {
    switch (mode) {
    case skw_double: return row_double;
    case skw_edge: return row_edge;
    case skw_hh: return row_hh;
    case skw_hl: return row_hl;
    case skw_hx: return row_hx;
    case skw_lh: return row_lh;
    case skw_ll: return row_ll;
    case skw_lx: return row_lx;
    case skw_xh: return row_xh;
    case skw_xl: return row_xl;
    case skw_xx: return row_xx;
    default: internal("SXTA_DV_ProgData.i12");
    }
}

// The word values of one value record: (value, don't-care mask), with a
// limit on how many a range may give (beyond it no lane form exists).
constexpr size_t word_value_limit = 1u << 16;

// Formats the channel range for a conflict message. Lane 1 of a Sornix selector is "008..015".
std::string lane_range(int first, int last) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d..%03d", first, last);
    return buf;
}

// A WORD selector: for each word value the lane tables of its
// channels; values that differ from the first in more than one lane have
// no lane form. `lane_of` gives (lane, entries) of channel i for a bit.
template <class Entries>
lanes word_tables(const sxta_channel_spec& c, const std::vector<int>& channels, size_t lane_count, Entries entries,
                  const std::string& selector, const char* conflict_key, int lane_width) {
    // Alternative values of a word are ORed together, whereas the bits within one value are ANDed.
    // A word without values constrains no lane.
    lanes d(lane_count);
    bool first = true;
    size_t count = 0;
    auto add = [&](uint64_t value, uint64_t mask) {
        // Counts across all records of the word, not per range. Value 65536 is still accepted and
        // the next one raises the conflict, reported for the first lane because no particular lane
        // is at fault.
        if (++count > word_value_limit) raise(conflict_key, lane_range(0, lane_width - 1), selector);
        lanes v(lane_count);
        for (size_t i = 0; i < channels.size(); ++i) {
            // A don't-care bit still marks its lane as used, with all entries accepted. So each
            // value of the word uses the same set of lanes and the comparison below stays
            // meaningful.
            const int bit = (mask >> i) & 1 ? -1 : int((value >> i) & 1);
            auto [lane, set] = entries(channels[i], bit);
            v.merge_lane(lane, set);
        }
        if (first) {
            d = v;
            first = false;
            return;
        }
        // Lanes are matched independently, so ORing two of them would also accept mixtures: 0x0101
        // and 0x0202 together would let 0x0102 through. With one differing lane no mixture can
        // arise, as with 0x1210 and 0x1211. The comparison is with the tables merged so far.
        int used = 0, differ = 0, last = -1;
        for (size_t k = 0; k < lane_count; ++k) {
            if (!v.used[k]) continue;
            ++used;
            if (v.t[k] != d.t[k] || !d.used[k]) {
                ++differ;
                last = int(k);
            }
        }
        if (used > 1 && differ > 1)
            raise(conflict_key, lane_range(last * lane_width, last * lane_width + lane_width - 1), selector);
        for (size_t k = 0; k < lane_count; ++k)
            if (v.used[k]) {
                d.t[k] |= v.t[k];
                d.used[k] = true;
            }
    };
    for (const sxta_value& val : c.values) {
        if (val.kind == sxta_value::range) {
            // Bounds come in pairs and may be given in either order.
            for (size_t i = 0; i + 1 < val.bounds.size(); i += 2) {
                int64_t lo = val.bounds[i], hi = val.bounds[i + 1];
                if (lo > hi) std::swap(lo, hi);
                // The end is tested after the value is added, so an upper bound at the largest
                // int64_t ends the loop without x overflowing.
                for (int64_t x = lo;; ++x) {
                    add(uint64_t(x), 0);
                    if (x == hi) break;
                }
            }
        } else if (val.kind == sxta_value::bitmask) {
            add(uint64_t(val.value), val.mask);
        } else {
            add(uint64_t(val.value), 0);
        }
    }
    return d;
}

// Null when the symbol has no declaration, which both image builders turn into an internal error.
// The symbol number itself is not checked here.
const sxta_declaration* selector_declaration(const sxta_program& p, int sym) {
    const sxta_symbol& y = p.symbols[size_t(sym)];
    if (y.declaration < 0) return nullptr;
    return &p.declarations[size_t(y.declaration)];
}

}  // namespace

// Builds the Sornix image: eight lanes of 256 bytes, in which bit n of a byte says that selector n
// accepts this entry, followed by two mode bytes per selector at 2048 and 2056. It also raises the
// selector and SOC flags in the global data.
std::vector<uint8_t> sx_build_selector_image(const sxta_program& p, sxta_global_data& g) {
    std::vector<uint8_t> image(sx_selector_bytes, 0);
    for (int n = 0; n < sxta_data_selectors; ++n) {
        const sxta_pair& pair = p.dsel[n];
        if (!pair.symbol) continue;
        const sxta_declaration* d = selector_declaration(p, pair.symbol);
        if (!d) internal("##SXTA_ProgData.i17");
        g.selector_flag = 1;
        const uint8_t b = uint8_t(1u << n);
        lanes s(8);
        const std::string name = symbol_name(p, pair.symbol);
        for (const sxta_channel_spec& c : d->channels) {
            switch (c.kind) {
            case skw_ext:
            case skw_soc: {
                if (c.kind == skw_soc) g.soc_flag = 1;
                const int k = c.bit;
                if (k < 0 || k > 63) internal("##SXTA_ProgData.i0");
                std::bitset<256> set;
                // Alternative values of one channel are joined first. merge_lane then ANDs the
                // result with the other channels of the selector.
                for (const sxta_value& v : c.values) {
                    if (v.kind == sxta_value::range) {
                        if (v.bounds.size() != 2) internal("##SXTA_ProgData.i1");
                        for (int64_t x : v.bounds)
                            if (x != 0 && x != 1) internal("##SXTA_ProgData.i2");
                        // A range with both levels in it accepts either one, so the channel no
                        // longer narrows its lane. The order of the bounds does not matter.
                        set |= v.bounds[0] != v.bounds[1] ? sx_entries(k % 8, -1) : sx_entries(k % 8, int(v.bounds[0]));
                    } else if (v.kind == sxta_value::bitmask) {
                        if (v.value != 0 && v.value != 1) internal("##SXTA_ProgData.i3");
                        if (v.mask > 1) internal("##SXTA_ProgData.i4");
                        set |= v.mask ? sx_entries(k % 8, -1) : sx_entries(k % 8, int(v.value));
                    } else {
                        if (v.value != 0 && v.value != 1) internal("##SXTA_ProgData.i5");
                        set |= sx_entries(k % 8, int(v.value));
                    }
                }
                s.merge_lane(size_t(k / 8), set);
                break;
            }
            case skw_word: {
                if (c.members.empty() || c.member_bits.size() != c.members.size()) internal("##SXTA_ProgData.i6");
                if (c.uses_soc) g.soc_flag = 1;
                auto entries = [&](int ch, int bit) -> std::pair<size_t, std::bitset<256>> {
                    if (ch < 0 || ch > 63) internal("##SXTA_ProgData.i9");
                    return {size_t(ch / 8), sx_entries(ch % 8, bit)};
                };
                // The word gets lane tables of its own and is merged as a unit, because its
                // alternatives must be ORed before they are ANDed with the selector's other
                // channels.
                s.merge(word_tables(c, c.member_bits, 8, entries, name, "#SXTA_ProgData.6", 8));
                break;
            }
            case skw_group: internal("##SXTA_ProgData.i16");
            default: internal("##SXTA_ProgData.i17");
            }
        }
        for (size_t k = 0; k < 8; ++k) {
            if (!s.used[k]) continue;
            for (size_t e = 0; e < 256; ++e)
                if (s.t[k][e]) image[256 * k + e] |= b;
        }
    }
    // Replication by sampling mode.
    auto copy = [&](size_t from, size_t count, size_t to) { std::memmove(&image[to], &image[from], count); };
    // Copies the low lanes over the higher ones. Without SOC at 400 MHz lanes 0 and 1 go to 2 and
    // 3, and then 0 to 3 go to 4 to 7, so the second copy depends on the first. With SOC the
    // copies stay within lanes 0 to 3.
    const bool soc = p.config.soc, m200 = p.config.mhz200, m400 = p.config.mhz400;
    if (soc && m400) {
        copy(0, 256, 256);
        copy(0, 512, 512);
    } else if (soc && m200) {
        copy(0, 512, 512);
    } else if (!soc && m400) {
        copy(0, 512, 512);
        copy(0, 1024, 1024);
    } else if (!soc && m200) {
        copy(0, 1024, 1024);
    }
    // A lane in which a selector has no entry gets the selector's bit in all 256 entries, so that
    // channels the selector does not mention cannot block its match. Unused selectors are filled
    // in the same way.
    for (int n = 0; n < 8; ++n) {
        const uint8_t b = uint8_t(1u << n);
        for (size_t k = 0; k < 8; ++k) {
            bool any = false;
            for (size_t e = 0; e < 256 && !any; ++e) any = image[256 * k + e] & b;
            if (!any)
                for (size_t e = 0; e < 256; ++e) image[256 * k + e] |= b;
        }
    }
    for (int n = 0; n < 8; ++n) {
        // An unused selector keeps both mode bytes at 0. A used one must have one of the listed
        // modes.
        uint8_t m1 = 0, m2 = 0;
        if (p.dsel[n].symbol) {
            switch (p.dsel[n].mode) {
            case skw_df: m1 = 2; m2 = 0x81; break;
            case skw_ds: m1 = 1; m2 = 1; break;
            case skw_dt: m1 = 2; m2 = 1; break;
            case skw_fg: m1 = 1; m2 = 0x8A; break;
            case skw_gf: m1 = 4; m2 = 0; break;
            case skw_gt: m1 = 2; m2 = 0; break;
            case skw_s: m1 = 1; m2 = 0; break;
            case skw_tf: m1 = 6; m2 = 0; break;
            case skw_tg: m1 = 1; m2 = 10; break;
            default: internal("##SXTA_ProgData.i18");
            }
        }
        image[2048 + size_t(n)] = m1;
        image[2056 + size_t(n)] = m2;
    }
    return image;
}

// Downloads follow each build step at once, so when a later step throws, the earlier memories have
// already been written. The selector builders also set flags in the global data, which is
// therefore complete only at the end.
void sxta_ram_prog(const sxta_program& p, sxta_backend& b) {
    const bool dump = b.dumps && b.dumps->enabled;
    if (dump) {
        b.dumps->sxta.clear();
        b.dumps->sxta2.clear();
        // While this is set, dv_combine_and_write appends its image to this dump instead of
        // filling the separate sxta2a one.
        b.dumps->sxta2_open = true;
    }
    *b.global = sxta_global_data{};
    sxta_set_global_data(p, b);
    const auto ram = sxta_build_ram(p, *b.env);
    if (b.dravonel()) b.dv->download_ram(b.dv->context, ram.data(), ram.size());
    else b.sx->download_ram(b.sx->context, ram.data(), ram.size());
    if (dump) b.dumps->sxta.assign(ram.begin(), ram.end());
    const sxta_counter_setup counters = sxta_build_counters(p, *b.global);
    if (b.dravonel()) b.dv->download_counter(b.dv->context, counters);
    else b.sx->download_counter(b.sx->context, counters);
    if (b.dravonel()) {
        dv_prog_data(p, b);
    } else {
        const std::vector<uint8_t> sel = sx_build_selector_image(p, *b.global);
        b.sx->download_selector(b.sx->context, sel.data(), sel.size());
        if (dump) b.dumps->sxta2.insert(b.dumps->sxta2.end(), sel.begin(), sel.end());
    }
    if (dump) b.dumps->sxta2_open = false;
}

// --- Dravonel -------------------------------------------------------------------------------------

int dv_position_code(int position) { return dv_physical_to_channel(position); }
// Gives a negative number for a channel without a physical position. Callers test for that before
// they divide by 4.
int dv_code_position(int code) { return dv_channel_to_physical(code); }

// Replaces the program's address breakpoints in two passes. Entries of each declared break are
// removed over the whole address range first, then the current ones are added; the other order
// would delete what was just set. Break k has class bit 0x20 << k, from 0x20 to 0x200.
// sxta_ram_prog does not call this.
void dv_prog_addr(const sxta_program& p, sxta_backend& b) {
    const dravonel_module_table& t = *b.dv;
    if (!t.address_limit) internal("#SXTA_DV_ProgAddr.i0");
    const uint32_t cls = 0x7F100000u;
    const uint32_t limit = *t.address_limit;
    bool any = false;
    for (int k = 0; k < 5; ++k) {
        if (!p.break_declared[k]) continue;
        any = true;
        if (!t.bp_delete_range) internal("#SXTA_DV_ProgAddr.i2");
        t.bp_delete_range(t.context, 0, limit, cls, 0x20u << k, 1);
    }
    for (int k = 0; k < 5; ++k) {
        // A break that is declared but not used has its old entries removed and gets no new ones.
        if (!p.break_declared[k] || !p.break_usage[k] || p.break_declaration[k] < 0) continue;
        const sxta_declaration& d = p.declarations[size_t(p.break_declaration[k])];
        for (const sxta_address_record& r : d.addresses) {
            if (!t.bp_add) internal("#SXTA_DV_ProgAddr.i4");
            // The block options are passed on only when their flag bit is set, otherwise the
            // callback gets a null pointer.
            const bool block = (r.options.flags & 0x400000u) != 0;
            t.bp_add(t.context, r.address, r.options.types | (0x20u << k), r.options.flags | 1u,
                     block ? &r.options.block : nullptr);
        }
    }
    // One commit covers all changes, and it is also needed when entries were only removed.
    if (any) {
        if (!t.bp_commit) internal("#SXTA_DV_ProgAddr.i5");
        t.bp_commit(t.context);
    }
}

// Builds the program layer of the Dravonel selectors. Each entry takes three bytes, and the first
// holds one accept bit per selector, so entry e of block k is at 3 * (256 * k + e). The third byte
// is left for the transient and simple trigger layers.
std::vector<uint8_t> dv_build_program_dsel(const sxta_program& p, sxta_global_data& g) {
    std::vector<uint8_t> image(dv_dsel_bytes, 0);
    for (int n = 0; n < sxta_data_selectors; ++n) {
        const sxta_pair& pair = p.dsel[n];
        if (!pair.symbol) continue;
        const sxta_declaration* d = selector_declaration(p, pair.symbol);
        if (!d) internal("##SXTA_DV_ProgData.i15");
        g.selector_flag = 1;
        const uint8_t bit = uint8_t(1u << n);
        lanes s(dv_blocks);
        const std::string name = symbol_name(p, pair.symbol);
        for (const sxta_channel_spec& c : d->channels) {
            switch (c.kind) {
            case skw_kordian: {
                const int pos = c.bit;
                if (pos < 0 || pos > 203) internal("##SXTA_DV_ProgData.i10");
                // Four positions share a block: position 50 is place 2 of block 12.
                s.merge_lane(size_t(pos / 4), dv_entries(pos % 4, dv_mode_row(c.mode)));
                break;
            }
            case skw_word: {
                auto entries = [&](int code, int b) -> std::pair<size_t, std::bitset<256>> {
                    const int pos = dv_code_position(code);
                    // The key tells whether the bit without a position was a don't-care, a 1 or a
                    // 0.
                    if (pos < 0) internal(b < 0 ? "##SXTA_ProgData.i24" : b ? "##SXTA_ProgData.i23" : "##SXTA_ProgData.i22");
                    // Word bits test the low bit of the code alone, so the first letter of the
                    // state may be either.
                    return {size_t(pos / 4), dv_entries(pos % 4, b < 0 ? row_xx : b ? row_xh : row_xl)};
                };
                s.merge(word_tables(c, c.members, dv_blocks, entries, name, "#SXTA_DV_ProgData.6", 4));
                break;
            }
            case skw_group: internal("##SXTA_DV_ProgData.i14");
            default: internal("##SXTA_DV_ProgData.i15");
            }
        }
        for (size_t k = 0; k < size_t(dv_blocks); ++k) {
            if (!s.used[k]) continue;
            for (size_t e = 0; e < 256; ++e)
                if (s.t[k][e]) image[3 * (256 * k + e)] |= bit;
        }
    }
    // At 500 MHz blocks 26 to 51 accept everything for each used selector, which overrides
    // constraints entered there. Matching then rests on the lower blocks.
    if (p.config.mhz500) {
        for (int n = 0; n < 8; ++n) {
            if (!p.dsel[n].symbol) continue;
            for (size_t e = 26 * 256; e < 52 * 256; ++e) image[3 * e] |= uint8_t(1u << n);
        }
    }
    for (int n = 0; n < 8; ++n) {
        const uint8_t bit = uint8_t(1u << n);
        for (size_t k = 0; k < size_t(dv_blocks); ++k) {
            bool any = false;
            for (size_t e = 0; e < 256 && !any; ++e) any = image[3 * (256 * k + e)] & bit;
            if (!any)
                for (size_t e = 0; e < 256; ++e) image[3 * (256 * k + e)] |= bit;
        }
    }
    // A second table of four groups of 32 entries. Output bit k is set where bit k % 5 of the
    // entry number is set in group k / 5: k = 7 takes group 1, number bit 2, and goes to bit 7 of
    // the first byte. Continued to k = 16 and 17, the same rule gives the lines that the simple
    // trigger and transient layers add in group 3.
    uint8_t region[384] = {};
    for (int k = 0; k < 16; ++k) {
        const int grp = k / 5;
        for (int i = 0; i < 32; ++i)
            if (i & (1 << (k % 5))) region[3 * (32 * grp + i) + k / 8] |= uint8_t(1u << (k % 8));
    }
    std::memcpy(&image[39936], region, sizeof region);
    return image;
}

void dv_prog_data(const sxta_program& p, sxta_backend& b) {
    sxta_dsel_state& st = *b.dsel;
    // Only the program layer is rebuilt here and marked as changed. With dumping off nothing is
    // downloaded at this point, so dv_combine_and_write has to be called later. With dumping on,
    // the other layers are generated and written at once to complete the dump.
    st.program = dv_build_program_dsel(p, *b.global);
    st.program_changed = true;
    if (b.dumps && b.dumps->enabled) {
        dv_generate_transient(b);
        dv_generate_simple_trigger(b);
        dv_combine_and_write(b);
    }
}

// Builds the transient layer, which is bit 1 of each entry's third byte, from the module's
// configuration and its class for each channel. The positions of a block are ORed, so one matching
// channel is enough, unlike the AND of the program and simple trigger layers.
void dv_generate_transient(sxta_backend& b) {
    const dravonel_module_table& t = *b.dv;
    if (!t.configuration) internal("#SXTA_DV_Generate_Transient_DSEL_BufferCont.i0");
    int mhz500 = 0, mode = 0, second = 0, clk1 = 10, clk2 = 12;
    t.configuration(t.context, &mhz500, &mode, &second, &clk1, &clk2);
    if (!t.transient_class) internal("#SXTA_DV_Generate_Transient_DSEL_BufferCont.i1");
    std::vector<uint8_t>& img = b.dsel->transient;
    img.assign(dv_dsel_bytes, 0);
    // Modes 1, 2 and 5 use the lower half of the positions, 0 to 101.
    const int last = (mode == 1 || mode == 2 || mode == 5) ? 101 : 203;
    const bool clk_mode = mode == 3 || mode == 4 || mode == 5 || mode == 6;
    for (int pos = 0; pos <= last; ++pos) {
        int asked = pos;
        if (pos == 48 || pos == 49) {
            // In the clock modes the position of the selected clock is left out, and position 51
            // takes over its class. With clk1 at 10, position 48 is skipped and 51 asks for the
            // channel of 48, while the entries are still those of 51.
            if (clk_mode && ((pos == 48 && clk1 == 10) || (pos == 49 && clk1 == 11))) continue;
        } else if (pos == 51) {
            if (clk_mode) asked = clk1 == 10 ? 48 : 49;
        } else if (pos == 152 || pos == 153) {
            if (mode == 1 || mode == 2 || mode == 5 || mode == 6) continue;
            // The same exchange for the second clock: with clk2 at 12, position 152 is skipped and
            // 155 asks for its channel.
            if (second && ((pos == 152 && clk2 == 12) || (pos == 153 && clk2 == 13))) continue;
        } else if (pos == 155) {
            if (second && (mode == 0 || mode == 3 || mode == 4)) asked = clk2 == 12 ? 152 : 153;
        }
        const int code = dv_position_code(asked);
        if (code < 0) continue;
        int row;
        // Class 1 reacts to both edges, 4 to falling and 5 to rising ones. Class 3 and unlisted
        // classes add no entries.
        switch (t.transient_class(t.context, code)) {
        case 1: row = row_edge; break;
        case 3: row = row_none; break;
        case 4: row = row_hl; break;
        case 5: row = row_lh; break;
        default: continue;
        }
        const std::bitset<256> set = dv_entries(pos % 4, row);
        for (size_t e = 0; e < 256; ++e)
            if (set[e]) img[3 * (256 * size_t(pos / 4) + e) + 2] |= 2;
    }
    for (int i = 0; i < 32; ++i)
        if (i & 4) img[3 * (13312 + 96 + i) + 2] |= 2;
    b.dsel->transient_changed = false;
}

// Builds the simple trigger layer, bit 0 of each entry's third byte, from the module's channel and
// kind lists. The channel list ends at -1 or at its last element. If either list is missing, no
// channel is constrained.
void dv_generate_simple_trigger(sxta_backend& b) {
    const dravonel_module_table& t = *b.dv;
    std::vector<uint8_t>& img = b.dsel->simple;
    img.assign(dv_dsel_bytes, 0);
    std::vector<bool> used(dv_blocks, false);
    if (t.simple_channels && t.simple_kinds) {
        const std::vector<int>& ch = *t.simple_channels;
        const std::vector<int>& kinds = *t.simple_kinds;
        for (size_t i = 0; i < ch.size() && ch[i] != -1; ++i) {
            const int pos = dv_code_position(ch[i]);
            if (pos < 0) internal("#SXTA_DV_Generate_SimpleTrigger_DSEL_BufferContent.i0");
            // A kind list shorter than the channel list yields -1, which ends in the internal
            // error below.
            const int kind = i < kinds.size() ? kinds[i] : -1;
            int row;
            switch (kind) {
            case 0: row = row_xl; break;
            case 1: row = row_xh; break;
            case 2: row = row_hl; break;
            case 3: row = row_lh; break;
            default: internal("##SXTA_DV_Generate_SimpleTrigger_DSEL_BufferContent.i1");
            }
            const std::bitset<256> set = dv_entries(pos % 4, row);
            const size_t blk = size_t(pos / 4);
            for (size_t e = 0; e < 256; ++e) {
                uint8_t& byte = img[3 * (256 * blk + e) + 2];
                const uint8_t v = set[e] ? 1 : 0;
                // The first channel of a block sets its entries and later ones narrow them, so all
                // listed channels have to match together.
                if (!used[blk]) byte |= v;
                else byte = uint8_t((byte & ~1u) | (byte & v & 1u));
            }
            used[blk] = true;
        }
    }
    // Blocks without a listed channel accept every entry, so that they do not hold back the match.
    for (size_t k = 0; k < size_t(dv_blocks); ++k)
        if (!used[k])
            for (size_t e = 0; e < 256; ++e) img[3 * (256 * k + e) + 2] |= 1;
    for (int i = 0; i < 32; ++i)
        if (i & 2) img[3 * (13312 + 96 + i) + 2] |= 1;
    b.dsel->simple_changed = false;
}

// Merges the three layers and downloads the result. A layer that was never built, recognised by
// its size, causes a warning and is taken as all zero; it is not generated here.
void dv_combine_and_write(sxta_backend& b) {
    sxta_dsel_state& st = *b.dsel;
    auto ensure = [&](std::vector<uint8_t>& img, const char* warning) {
        if (img.size() == dv_dsel_bytes) return;
        warn(b, warning);
        img.assign(dv_dsel_bytes, 0);
    };
    ensure(st.program, "#SXTA_DV_Combine_And_Write_DSELs.1");
    ensure(st.transient, "#SXTA_DV_Combine_And_Write_DSELs.3");
    ensure(st.simple, "#SXTA_DV_Combine_And_Write_DSELs.5");
    // Works on a copy, so the stored program layer keeps its own bits and can be combined again
    // when only another layer changes.
    std::vector<uint8_t> out(st.program);
    for (size_t e = 0; e < dv_dsel_bytes / 3; ++e) {
        uint8_t& byte = out[3 * e + 2];
        // The two low bits of the third byte belong to the transient and simple trigger layers.
        // The program's values there are masked out and its other six bits are kept.
        byte = uint8_t((byte & 0xFC) | st.transient[3 * e + 2] | st.simple[3 * e + 2]);
    }
    const dravonel_module_table& t = *b.dv;
    if (!t.download_dsel_piece) internal("#SXTA_DV_Combine_And_Write_DSELs.i0");
    for (int piece = 0; piece < 4; ++piece)
        t.download_dsel_piece(t.context, piece, out.data() + size_t(piece) * dv_dsel_piece, dv_dsel_piece);
    // The fifth piece carries whatever remains after four full ones, so its length differs from
    // theirs.
    t.download_dsel_piece(t.context, 4, out.data() + 4 * dv_dsel_piece, dv_dsel_bytes - 4 * dv_dsel_piece);
    // Cleared only after the last piece is out. If a download throws, the layers still count as
    // changed.
    st.program_changed = st.transient_changed = st.simple_changed = false;
    if (b.dumps && b.dumps->enabled) {
        if (b.dumps->sxta2_open) {
            b.dumps->sxta2.insert(b.dumps->sxta2.end(), out.begin(), out.end());
        } else {
            b.dumps->sxta2a = out;
            b.dumps->wrote_sxta2a = true;
        }
    }
}

}  // namespace ksx
