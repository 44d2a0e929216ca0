/*
 * Changes, programs, stores and lists the memory map for the MAP commands. A command parses its
 * numbers and range, stops there in a preview, and hands an operation (bits to clear, bits to set,
 * a kind) to apply_command. map_edit cuts blocks at the range ends and edits those inside;
 * map_rebuild then allocates module halves, merges equal neighbours and renews the index. With
 * mapping hardware, the differences gathered in each block's `changed` bits are sent before
 * map_rebuild clears them, and a failed or widened request brings back the saved blocks. The list
 * and state windows draw from the same map.
 */
#include "data/map_commands.h"

#include <algorithm>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "data/data_state.h"
#include "data/map_allocate.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/backend_select.h"
#include "debug/bp_commit.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/emulator_map.h"
#include "debug/emulator_system.h"
#include "debug/link_request.h"
#include "debug/system_modes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

constexpr uint32_t rom_any = map_rom | map_rom_kinds;

// The bits of mask are cleared in a block and those of value set, so op(map_flag, map_read_flag)
// replaces whichever flag kind was there.
constexpr map_op op(uint32_t mask, uint32_t value, uint8_t kind = mok_plain) {
    map_op o;
    o.mask = mask;
    o.value = value;
    o.kind = kind;
    return o;
}
// The attribute mask stays empty, so a pool operation leaves the attributes themselves alone.
constexpr map_op pool_op(uint32_t value) {
    map_op o;
    o.pool_mask = 1;
    o.pool_value = value;
    return o;
}

// In the order of map_row.
constexpr map_op op_rows[mr_count] = {
    op(map_rom, map_rom, mok_rom),
    op(map_rom, 0),
    op(map_ram, map_ram),
    op(map_ram, 0),
    op(map_flag, map_flag),
    op(map_flag, map_read_flag),
    op(map_flag, map_write_flag),
    op(map_flag, 0),
    op(map_word, 0),
    op(map_word, map_word, mok_rom),
    op(map_page, map_page, mok_page),
    op(map_page, 0),
    op(map_frag, 0),
    op(map_gap, 0),
    op(map_frag, map_frag, mok_frag),
    op(map_gap, map_gap, mok_gap),
    op(0, 0, mok_wait),
    op(0, 0, mok_adelay),
    op(map_bus_width, 1),
    op(map_bus_width, 2),
    op(map_bus_width, 3),
    op(map_bus_width, 4),
    op(map_bonchip, map_bonchip),
    op(map_bonchip, 0),
    op(map_deny_access, map_deny_access),
    op(map_deny_access, 0),
    op(map_dmux, map_dmux),
    op(map_dmux, 0),
    op(map_deny_burst, map_deny_burst),
    op(map_deny_burst, 0),
    op(map_intern, map_intern),
    op(map_intern, 0),
    op(map_opfetch, map_opfetch),
    op(map_opfetch, 0),
    op(map_volatile, map_volatile),
    op(map_volatile, 0),
    op(map_const, map_const),
    op(map_const, 0),
    op(map_initvar, map_initvar),
    op(map_initvar, 0),
    op(map_update_once, map_update_once),
    op(map_update_once, 0),
    op(map_protect, map_protect),
    op(map_protect, 0),
    pool_op(1),
    pool_op(0),
    op(map_cs, map_cs, mok_cs),
    op(map_cs, 0, mok_cs),
    op(map_le, map_le),
    op(map_le, 0),
};

// True for an operation that sets ROM or one of its kinds. map_edit then takes a fresh group
// number, unless the user gave one, and may turn blocks into ROM.
bool rom_kind_set(const map_op& o) { return (o.mask & rom_any) && (o.value & rom_any); }

// Makes a block start at `at`: the block holding it is cut in two; the
// upper part's relocation base moves with its start.
void split_at(memory_map& m, uint32_t at) {
    // Blocks do not overlap, so at most one is cut, and a block that already starts at `at` is
    // left alone. A block 0x0--0xFFFF with base 0x100 cut at 0x8000 leaves an upper part with base
    // 0x8100. The lower part is shortened before the new block is added, because b refers into the
    // vector that may grow.
    for (size_t i = 0; i < m.records.size(); ++i) {
        map_block& b = m.records[i];
        if (!b.in_use || b.first >= at || b.last < at) continue;
        map_block upper = b;
        upper.first = at;
        upper.target_base = b.target_base + (at - b.first);
        b.last = at - 1;
        map_add_block(m, upper);
        return;
    }
}

// Blocks merge when they touch and agree in all these properties, including their module halves
// and a relocation base that runs on without a jump. A cut that made no difference therefore
// disappears at the next rebuild. The test for 0xFFFFFFFF keeps last + 1 from wrapping to 0 and
// matching a block at address 0.
bool mergeable(const map_block& a, const map_block& b) {
    return a.last != 0xFFFFFFFFu && a.last + 1 == b.first && a.first_class == b.first_class &&
           a.last_class == b.last_class && a.attributes == b.attributes && a.pool == b.pool &&
           a.group_id == b.group_id && a.bank == b.bank && a.adelay == b.adelay && a.wait == b.wait && a.cs == b.cs &&
           a.module_count == b.module_count && a.first_module == b.first_module &&
           b.target_base == a.target_base + (b.first - a.first);
}

// Leading zeros are dropped but one digit stays: 0x00001F00 gives "0x1F00" and 0 gives "0x0".
std::string compact_hex(uint32_t v) {
    std::string s = hex_digits(v, 8);
    const size_t nz = s.find_first_not_of('0');
    return "0x" + (nz == std::string::npos ? std::string("0") : s.substr(nz));
}

std::string store_range(const map_block& b) { return "C:" + compact_hex(b.first) + "--" + compact_hex(b.last); }

// Text longer than n is kept whole, so a long value shifts the rest of its line instead of being
// cut.
std::string padded(std::string s, size_t n) {
    if (s.size() < n) s.resize(n, ' ');
    return s;
}

// The optional List columns: the header word, the attribute bit.
struct list_column {
    const char* header;
    uint32_t bit;
};
// The columns form two tables because the pool column, which is not an attribute bit, stands
// between them.
constexpr list_column list_columns[] = {
    {"denyburst", map_deny_burst}, {"monitor", map_monitor},   {"bonchip", map_bonchip},
    {"opfetch", map_opfetch},      {"volatile", map_volatile}, {"const", map_const},
    {"initvar", map_initvar},      {"updateonce", map_update_once},
};
constexpr list_column list_columns_after_pool[] = {
    {"le", map_le},
    {"dmux", map_dmux},
    {"denyaccess", map_deny_access},
};

const char* bus_text(uint32_t width) {
    switch (width) {
    case 1: return "bus8 ";
    case 2: return "bus16";
    case 3: return "bus24";
    case 4: return "bus32";
    default: return "     ";
    }
}

std::string attributes_text(const map_block& b) {
    std::string t;
    if (b.attributes & map_ram) t += (b.attributes & map_intern) ? " intern " : " extern ";
    if (b.attributes & map_rom) {
        t += (b.attributes & map_word) ? "word" : "byte";
        t += ", ";
        if (b.attributes & map_page) t += "bank " + std::to_string(b.bank) + ", ";
        // A gap ends the text here: the allocation skips gaps, so there are no halves to name and
        // the allocation text would read "ERROR".
        if (b.attributes & map_gap) return t + "gap " + std::to_string(b.group_id) + "/--------";
        if (b.attributes & map_frag)
            t += "frag " + std::to_string(b.group_id) + "/" + compact_hex(b.target_base) + ", ";
        // The halves that hold it, or "ERROR" when none does.
        t += map_allocation_text(b);
    }
    if (b.attributes & map_protect) t += "protect ";
    return t;
}

// One argument number (Empty gives 0).
uint32_t read_number(const char* prompt) {
    args_value(prompt);
    return uint32_t(args_value_number());
}

// The range of a command, false when left out; a single address is refused.
bool read_map_range(debugger_state& d, uint32_t& s, uint32_t& e) {
    // An omitted range leaves s and e untouched, so the caller's defaults hold; MAP commands with
    // an optional range preset them to the whole address space. A range given backwards is put in
    // order.
    const uint32_t type = parse_argument(d, tm_addressrange | tm_address | tm_empty);
    if (type == tm_address) raise_cmd_error("##cbf_simplerange");
    if (type != tm_addressrange) return false;
    const adrrange_value r = par_result().value.adrr;
    s = r.elemente[0].offset;
    e = r.elemente[1].offset;
    if (e < s) std::swap(s, e);
    return true;
}

// After a change: the host caches forget what the map decided.
void map_changed(data_state& st) {
    // The cache goes first, so that the optional callback cannot read values fetched under the old
    // map.
    mem_cache_reset(st.cache);
    if (st.map_changed) st.map_changed();
}

constexpr command_record cs_lines[] = {
    cmd_value("CS0", 0), cmd_value("CS1", 1), cmd_value("CS2", 2), cmd_value("CS3", 3),
    cmd_value("CS4", 4), cmd_value("CS5", 5), cmd_value("CS6", 6), cmd_value("CS7", 7),
    cmd_end(),
};

}  // namespace

// A row number outside the table falls back to the first row. The caller must copy the result
// before map_read_numbers writes the typed numbers into it.
const map_op& map_op_row(uint32_t row) { return op_rows[row < mr_count ? row : 0]; }

// Reads the numbers that stand before the range. False means that no range follows: a chip-select
// line applies to the whole map.
bool map_read_numbers(map_op& o) {
    switch (o.kind) {
    case mok_wait: o.number = read_number(" <count> "); break;
    case mok_adelay: o.number = read_number(" <value> "); break;
    case mok_page: o.number = read_number(" <bank>  "); break;
    case mok_frag:
    case mok_gap: {
        // The value comes from 32 unsigned bits, so a negative entry shows up as a huge number and
        // is refused as too large. Group numbers typed by the user lie in 1 to 255.
        const int64_t id = int64_t(read_number("  <id>   "));
        if (id < 1) raise_cmd_error("##cbf_valtoosmall");
        if (id > 255) raise_cmd_error("##cbf_valtoolarge");
        o.number = uint32_t(id);
        if (o.kind == mok_frag) o.offset = read_number("<offset> ");
        break;
    }
    case mok_cs:
        args_need_keyword(cs_lines);
        o.number = cmd_last_match()->value;
        return false;
    default: break;
    }
    return true;
}

void map_set_monitor(memory_map& m, uint32_t s, uint32_t e, const map_target& t) {
    // The attribute is first removed from the whole map, so that just one monitor range exists.
    // Each map_apply rebuilds the blocks, and the range is kept in the group state for
    // map_fold_address_mask.
    map_apply(m, 0, m.address_mask, false, op(map_monitor, 0), t);
    map_apply(m, s, e, true, op(map_monitor, map_monitor), t);
    m.group.monitor_set = true;
    m.group.monitor_first = s;
    m.group.monitor_last = e;
}

map_target map_target_of(const debugger_state* d) {
    map_target t;
    if (!d) return t;
    const uint32_t f = d->backend.flags;
    // The newer controller counts as an emulator only when both of its bits are set. Without a
    // debugger both targets stay false.
    t.emulator = (f & bf_ice) || ((f & bf_controller_new) && (f & bf_controller));
    t.simulator = (f & bf_simulator) != 0;
    return t;
}

void map_rebuild(memory_map& m) {
    // The allocation runs before the merge, because mergeable compares the halves it assigns.
    map_module_allocate(m);
    std::vector<map_block> live;
    // Blocks marked unused are dropped here for good. The record vector is replaced below, so
    // pointers to blocks taken before a rebuild are invalid after it.
    for (const map_block& b : m.records)
        if (b.in_use) live.push_back(b);
    std::stable_sort(live.begin(), live.end(), [](const map_block& a, const map_block& b) { return a.first < b.first; });
    map_group_state& g = m.group;
    // Built anew from the live blocks, since a removed attribute must also hide its column in the
    // list.
    g.features = g.pool_features = g.cs_features = 0;
    std::vector<map_block> merged;
    for (map_block b : live) {
        // This forgets what the hardware still has to be told, so programming must come before the
        // rebuild.
        b.changed = 0;
        g.features |= b.attributes;
        g.pool_features |= b.pool;
        g.cs_features |= b.cs;
        if (!merged.empty() && mergeable(merged.back(), b)) merged.back().last = b.last;
        else merged.push_back(b);
    }
    m.records = std::move(merged);
    // Merging moves the blocks to new positions, which makes the old index stale.
    map_rebuild_index(m);
}

namespace {

// Splits and edits the blocks of [s, e]; the caller rebuilds.
void map_edit(memory_map& m, uint32_t s, uint32_t e, bool ranged, const map_op& o, const map_target& t) {
    // After the two cuts a block lies either wholly inside or wholly outside [s, e]. The
    // conditions avoid a cut at 0 and an overflow of e + 1 at the top of the address space.
    if (s > 0) split_at(m, s);
    if (e < m.address_mask) split_at(m, e + 1);
    const bool rom_set = rom_kind_set(o);
    // Only RAM makes a block RAM: INTERN on a block that is not RAM
    // changes nothing.
    const bool ram_set = (o.mask & map_ram) && (o.value & map_ram);
    uint32_t group_id = o.number;
    // One number serves the whole command, so all blocks it turns into ROM form one group, whose
    // sizes the allocation adds up. Automatic numbers count downwards.
    if (rom_set && o.kind != mok_frag && o.kind != mok_gap) group_id = m.group.next_group_id--;
    for (map_block& b : m.records) {
        if (!b.in_use || b.first < s || b.last > e) continue;
        const uint32_t old = b.attributes;
        // Side effects: a block becomes ROM or RAM with the default bus width.
        if (ranged || ram_set) {
            // A block that is ROM already keeps its group and base here; the paged, fragment and
            // gap kinds replace the group further down.
            if (rom_set && !(b.attributes & map_rom)) {
                b.attributes |= map_rom;
                if (!(b.attributes & map_bus_width)) b.attributes |= std::max<uint32_t>(m.group.default_bus_width, 1);
                b.group_id = group_id;
                // The base counts from the start of the command's range, not of the block: with s
                // = 0x10000 and offset 0x2000, a block at 0x14000 gets 0x6000.
                b.target_base = b.first - s + o.offset;
            }
            if (ram_set && !(b.attributes & map_ram)) {
                b.attributes |= map_ram;
                if (!(b.attributes & map_bus_width)) b.attributes |= std::max<uint32_t>(m.group.default_bus_width, 1);
            }
        }
        // Wait and delay values are not attributes; leaving here keeps the changed bits clear, so
        // nothing is sent to the hardware for them.
        if (o.kind == mok_wait) {
            b.wait = o.number;
            continue;
        }
        if (o.kind == mok_adelay) {
            b.adelay = o.number;
            continue;
        }
        // INTERN and PROTECT concern RAM (PROTECT any block on the simulator).
        if ((o.mask & map_intern) && !(b.attributes & map_ram)) continue;
        if ((o.mask & map_protect) && !(b.attributes & map_ram) && !t.simulator) continue;
        uint32_t a = o.value | (b.attributes & ~o.mask);
        // Word-wide ROM needs an even number of bus bytes, so width 1 becomes 2 and width 3
        // becomes 4.
        if ((o.mask & map_word) && (o.value & map_word) && ((a & map_bus_width) & 1))
            a = (a & ~map_bus_width) | ((a & map_bus_width) + 1);
        // A ROM kind or INTERN has no meaning once the memory type it belongs to is gone; PROTECT
        // survives without RAM on the simulator.
        if (!(a & map_rom)) a &= ~map_rom_kinds;
        if (!(a & map_ram)) a &= t.simulator ? ~uint32_t(map_intern) : ~uint32_t(map_intern | map_protect);
        if (o.kind == mok_cs) {
            const uint32_t line = 1u << (o.number & 7);
            b.cs = o.value ? (b.cs | line) : (b.cs & ~line);
            // Set by hand, because selecting a second line leaves the attribute as it was, and the
            // comparison of old and new bits would miss it. rebuild_programmed sends the lines
            // only when it sees this bit.
            b.changed |= map_cs;
            // The CS attribute stays while some line is selected.
            a = (a & ~map_cs) | (b.cs ? map_cs : 0);
        }
        // Differences add up until the next rebuild, and map_program_hardware sends requests just
        // for blocks that have the matching bits.
        b.changed |= old ^ a;
        b.attributes = a;
        b.pool = o.pool_value | (b.pool & ~o.pool_mask);
        // A paged range takes the command's new group even if it was ROM before, so that its size
        // is counted apart from its former group.
        if (o.kind == mok_page && o.value) {
            b.bank = o.number;
            b.group_id = group_id;
        }
        if ((o.kind == mok_frag || o.kind == mok_gap) && o.value) {
            // Ranges given the same typed number belong to one group and share its module halves.
            b.group_id = o.number;
            b.target_base = b.first - s + o.offset;
        }
    }
}

// The first on-chip kind: its blocks' flags are not programmed by run.
constexpr uint32_t onchip_kind_first = 0x01000000u;
// A change in one of these bits calls for a bus request. The same bits serve as the state that
// neighbouring blocks must share to go out in one run.
constexpr uint32_t bus_bits = map_bus_width | map_ram | map_intern | map_protect;

// The pointers lead into m.records and hold only until the next edit or rebuild.
std::vector<map_block*> blocks_in_order(memory_map& m) {
    std::vector<map_block*> out;
    for (map_block& b : m.records)
        if (b.in_use) out.push_back(&b);
    std::stable_sort(out.begin(), out.end(), [](const map_block* a, const map_block* b) { return a->first < b->first; });
    return out;
}

// One request per run of neighbouring blocks that `wanted` picks and that
// agree in `state`; false after the first failure.
template <typename Wanted, typename State, typename Code>
bool program_runs(const std::vector<map_block*>& blocks, const map_emulator_link& hw, map_program_result& res,
                  Wanted wanted, State state, Code code) {
    const size_t n = blocks.size();
    for (size_t i = 0; i < n;) {
        if (!wanted(*blocks[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        const uint32_t st = state(*blocks[i]);
        // The run grows while the next block is wanted, has the same state and starts right after
        // the previous one, so a gap or an unchanged block ends it.
        while (j + 1 < n && wanted(*blocks[j + 1]) && state(*blocks[j + 1]) == st &&
               blocks[j]->last != 0xFFFFFFFFu && blocks[j]->last + 1 == blocks[j + 1]->first)
            ++j;
        const uint32_t first = blocks[i]->first, last = blocks[j]->last;
        // The length of a run over all 32 bits wraps to 0, which is read below as reaching the end
        // of the address space.
        map_emulator_run run{first, last - first + 1, blocks[i]->first_class};
        // Without a request function the step counts as done. The function may overwrite run with
        // the area that the hardware really covered.
        const uint8_t r = hw.request ? hw.request(code(st), run) : uint8_t(1);
        if (r != 1) {
            res.result = r;
            return false;
        }
        const uint64_t end = run.length ? std::min<uint64_t>(uint64_t(run.start) + run.length - 1, 0xFFFFFFFFu)
                                        : 0xFFFFFFFFu;
        // Asked for 0x1400--0x17FF and answered with 0x1000--0x1FFF, the result is marked as
        // widened and low and high stretch to cover the answer. The loop goes on, so that they end
        // up spanning all runs of this step.
        if (run.start < first || end > last) {
            res.widened = true;
            res.low = std::min(res.low, std::min(run.start, first));
            res.high = std::max(res.high, uint32_t(std::max<uint64_t>(end, last)));
        }
        i = j + 1;
    }
    return true;
}

// Allocates, programs what changed, merges; then the chip-select lines
// when one changed.
map_program_result rebuild_programmed(memory_map& m, const map_emulator_link& hw) {
    // The order is fixed: allocate, program from the changed bits, look for chip-select changes,
    // and only then rebuild, which clears those bits.
    map_module_allocate(m);
    map_program_result res = map_program_hardware(m, hw);
    bool cs_changed = false;
    for (const map_block& b : m.records) cs_changed |= b.in_use && (b.changed & map_cs);
    map_rebuild(m);
    if (cs_changed) {
        // The lines of all blocks are joined into one byte, because the request sets the whole
        // selection at once. An earlier failure keeps its result code.
        uint8_t lines = 0;
        for (const map_block& b : m.records)
            if (b.in_use) lines |= uint8_t(b.cs);
        const uint8_t r = hw.data ? hw.data(mec_chip_selects, &lines, 1) : uint8_t(1);
        if (r != 1 && res.result == 1) res.result = r;
    }
    return res;
}

// Makes the next programming send these bits for the whole map, as is needed when the state of the
// hardware is no longer known.
void mark_changed(memory_map& m, uint32_t bits) {
    for (map_block& b : m.records)
        if (b.in_use) b.changed |= bits;
}

}  // namespace

// The path without mapping hardware: edit and rebuild, no requests.
void map_apply(memory_map& m, uint32_t s, uint32_t e, bool ranged, const map_op& o, const map_target& t) {
    map_edit(m, s, e, ranged, o, t);
    map_rebuild(m);
}

// Sends what changed since the last rebuild and stops at the first failure. It edits no block, so
// the caller can still restore its saved copy. Blocks with equal state go out together, which
// keeps the number of requests low.
map_program_result map_program_hardware(memory_map& m, const map_emulator_link& hw) {
    map_program_result res;
    const std::vector<map_block*> blocks = blocks_in_order(m);
    // RAM mapped and unmapped.
    if (!program_runs(
            blocks, hw, res, [](const map_block& b) { return (b.changed & map_ram) != 0; },
            [](const map_block& b) { return b.attributes & map_ram; },
            [](uint32_t st) { return st ? uint16_t(mec_map_ram) : uint16_t(mec_unmap_ram); }))
        return res;
    // The flag memory.
    if (m.group.flag_present &&
        !program_runs(
            blocks, hw, res,
            [](const map_block& b) { return (b.changed & map_flag) && !(b.attributes & onchip_kind_first); },
            [](const map_block& b) { return b.attributes & map_flag; },
            [](uint32_t st) {
                // A block that has both flag bits falls into the last case and is programmed with
                // write flags.
                return st == 0 ? uint16_t(mec_no_flags) : st == map_read_flag ? uint16_t(mec_read_flags)
                                                                              : uint16_t(mec_write_flags);
            }))
        return res;
    // A widened run means that the hardware now differs from the map. The bus requests are left
    // out, since map_apply_programmed restores the old blocks and repeats the edit over the larger
    // range.
    if (res.widened) return res;
    // Bus width, INTERN and PROTECT: the blocks without RAM, then with it.
    auto bus_code = [](uint32_t st) {
        // Widths 1 and 2 add their own code bits; the other widths go out as the plain bus
        // request.
        const uint32_t width = st & map_bus_width;
        return uint16_t(mec_bus | (width == 1 ? mec_bus_byte8 : width == 2 ? mec_bus_byte16 : 0) |
                        ((st & map_intern) ? mec_bus_intern : 0));
    };
    for (const uint32_t ram : {0u, uint32_t(map_ram)})
        if (!program_runs(
                blocks, hw, res,
                [ram](const map_block& b) { return (b.changed & bus_bits) && (b.attributes & map_ram) == ram; },
                [](const map_block& b) { return b.attributes & bus_bits; }, bus_code))
            return res;
    return res;
}

uint8_t map_apply_programmed(memory_map& m, uint32_t s, uint32_t e, bool ranged, const map_op& o,
                             const map_target& t, const map_emulator_link& hw) {
    // The whole map is copied, because edits cut and merge blocks and cannot simply be undone. The
    // group state belongs to it, as it holds the feature bits and the automatic group counter.
    const std::vector<map_block> saved = m.records;
    const map_group_state saved_group = m.group;
    map_edit(m, s, e, ranged, o, t);
    map_program_result r = rebuild_programmed(m, hw);
    if (r.result == 1 && !r.widened) return 1;
    // Back to the blocks as they were, programmed again as a whole.
    auto restore = [&] {
        m.records = saved;
        m.group = saved_group;
        // The hardware may have taken part of the requests, so the bus bits of all blocks are sent
        // again, and the flag bits too if the saved map used them.
        mark_changed(m, bus_bits | (m.group.features & map_flag));
        return rebuild_programmed(m, hw);
    };
    if (!r.widened) {
        restore();
        return r.result;
    }
    // The wider range joins the user's with what the hardware covered. For a command on
    // 0x1400--0x17FF that reached 0x1000--0x1FFF, the edit is repeated on the latter.
    const uint32_t low = std::min(s, r.low), high = std::max(e, r.high);
    const map_program_result back = restore();
    if (back.result != 1) return back.result;
    map_edit(m, low, high, ranged, o, t);
    // The second attempt sends the bus bits of all blocks, not just those that the edit changed.
    mark_changed(m, bus_bits);
    r = rebuild_programmed(m, hw);
    if (r.result == 1 && !r.widened) return 1;
    // 0 tells the caller that the hardware widened the range once more although no request failed;
    // other values are the result code of the failed request.
    return r.result != 1 ? r.result : uint8_t(0);
}

// The hardware is cleared first, and a refusal returns before the map is touched, so both still
// agree. The run of length 0 from address 0 stands for the whole space.
uint8_t map_group_reset_programmed(memory_map& m, const map_target& t, const map_emulator_link& hw) {
    map_emulator_run all{0, 0, 0};
    if (hw.request) {
        const uint8_t r = hw.request(mec_clear, all);
        if (r != 1) return r;
    }
    map_reset(m);
    if (t.emulator) {
        m.group.default_bus_width = 4;
        for (map_block& b : m.records) {
            b.attributes |= 4;
            // The cleared hardware does not know the default width yet; without this mark the
            // rebuild would not send it.
            b.changed |= map_bus_width;
        }
    }
    return rebuild_programmed(m, hw).result;
}

void map_group_reset(memory_map& m, const map_target& t) {
    map_reset(m);
    if (t.emulator) {
        m.group.default_bus_width = 4;
        for (map_block& b : m.records) b.attributes |= 4;
    }
    map_rebuild(m);
}

// Fits the map to the address bits the CPU drives. Blocks above the mask are dropped, one that
// crosses it is cut, and the highest remaining block is stretched to the new end when the mask
// grows: from 0xFFFF to 0xFFFFFF, the last block then ends at 0xFFFFFF. The map thus reaches
// exactly to the mask.
void map_fold_address_mask(memory_map& m, uint32_t mask) {
    if (m.address_mask == mask) return;
    map_block* top = nullptr;
    for (map_block& b : m.records) {
        if (!b.in_use) continue;
        if (b.first > mask) {
            b.in_use = false;
            continue;
        }
        if (b.last > mask) b.last = mask;
        if (!top || b.last > top->last) top = &b;
    }
    if (top) top->last = mask;
    m.address_mask = mask;
    // A monitor range that starts above the mask is forgotten; one that merely ends above it is
    // shortened.
    if (m.group.monitor_set && m.group.monitor_first > mask) m.group.monitor_set = false;
    if (m.group.monitor_set && m.group.monitor_last > mask) m.group.monitor_last = mask;
    map_rebuild(m);
}

// A single address or a 4 KB range must start on a 4 KB boundary. A 1 KB range must start 1 KB
// above a 2 KB boundary, so 0x1400 and 0x1C00 pass while 0x1000 does not. Other sizes are refused.
bool map_comstart_valid(uint32_t first, uint32_t last, bool ranged) {
    if (!ranged) return (first & 0xFFF) == 0;
    // 64 bits keep the size of a full 32-bit range from wrapping to 0.
    const uint64_t size = uint64_t(last) - first + 1;
    if (size == 0x1000) return (first & 0xFFF) == 0;
    if (size == 0x400) return (first & 0x7FF) == 0x400;
    return false;
}

std::vector<std::string> map_store_lines(const memory_map& m) {
    // The lines form a script that is replayed from an empty map, so the reset must come first.
    std::vector<std::string> out{"MAP.RESET"};
    std::vector<const map_block*> blocks;
    for (const map_block& b : m.records)
        if (b.in_use) blocks.push_back(&b);
    std::stable_sort(blocks.begin(), blocks.end(), [](const map_block* a, const map_block* b) { return a->first < b->first; });
    struct word_line {
        const char* text;
        uint32_t bit;
    };
    static constexpr word_line words[] = {
        {"MAP.WORD ", map_word},          {"MAP.INTERN ", map_intern},         {"MAP.PROTECT ", map_protect},
        {"MAP.READFLAG  ", map_read_flag}, {"MAP.WRITEFLAG  ", map_write_flag}, {"MAP.MONITOR ", map_monitor},
        {"MAP.BONCHIP ", map_bonchip},     {"MAP.OPFETCH ", map_opfetch},       {"MAP.VOLATILE ", map_volatile},
        {"MAP.CONST ", map_const},         {"MAP.INITVAR ", map_initvar},       {"MAP.UPDATEONCE ", map_update_once},
    };
    for (const map_block* bp : blocks) {
        const map_block& b = *bp;
        const std::string r = store_range(b);
        const uint32_t a = b.attributes;
        if (a & map_ram) out.push_back("MAP.RAM " + r);
        if (a & map_rom) out.push_back("MAP.ROM " + r);
        if (a & map_page) out.push_back("MAP.PAGE " + compact_hex(b.bank) + " " + r);
        // The point after a number marks it as decimal; hexadecimal values carry their 0x prefix.
        if (a & map_gap) out.push_back("MAP.GAP " + std::to_string(b.group_id) + ". " + r);
        if (a & map_frag)
            out.push_back("MAP.FRAG " + std::to_string(b.group_id) + ". " + compact_hex(b.target_base) + " " + r);
        for (const word_line& w : words)
            if (a & w.bit) out.push_back(w.text + r);
        if (b.pool & 1) out.push_back("MAP.POOL " + r);
        if (a & map_le) out.push_back("MAP.LE " + r);
        if (a & map_dmux) out.push_back("MAP.DMUX " + r);
        if (b.adelay) out.push_back("MAP.ADELAY " + compact_hex(b.adelay) + " " + r);
        if (a & map_deny_burst) out.push_back("MAP.DENYBURST " + r);
        if (a & map_deny_access) out.push_back("MAP.DENYACCESS " + r);
        if (b.wait) out.push_back("MAP.WAIT " + std::to_string(int32_t(b.wait)) + ". " + r);
        static constexpr const char* bus[] = {"", "8", "16", "24", "32", "", "", ""};
        // The bus width comes last, because ROM, RAM and WORD set or raise a width when they are
        // replayed; this line puts the stored one back.
        if (a & map_bus_width) out.push_back(std::string("MAP.BUS") + bus[a & map_bus_width] + " " + r);
    }
    out.emplace_back();
    return out;
}

std::vector<std::string> map_list_lines(debugger_state& d, const memory_map& m) {
    // Formatting a range of two zero addresses gives the width of the address column, which the
    // other overload needs for its header before it has seen a block.
    address_value probe{};
    probe.mode = class_generic;
    char column[2 * address_text_max + 4] = {};
    const int width = format_address_range_column(d.addresses, column, probe, probe);
    return map_list_lines(m, width, [&](uint32_t first, uint32_t last) {
        address_value s{}, e{};
        s.mode = e.mode = class_generic;
        s.offset = first;
        e.offset = last;
        const int n = format_address_range_column(d.addresses, column, s, e);
        // A negative length becomes an empty text. The buffer is shared by all calls, so the text
        // is copied out before the next range overwrites it.
        return std::string(column, size_t(std::max(n, 0)));
    });
}

std::vector<std::string> map_list_lines(const memory_map& m, int column_width,
                                        const std::function<std::string(uint32_t, uint32_t)>& range_text) {
    const map_group_state& g = m.group;
    const bool flag = (g.features & map_flag) != 0;
    const bool pool = (g.pool_features & 1) != 0;
    // The word "address" needs seven characters. In a column of 17 it starts at (17 - 7) / 2 = 5.
    const int width = std::max(column_width, 7);
    std::string header(size_t(width), ' ');
    header.replace(size_t((width - 7) / 2), 7, "address");
    header += " type    bus     ";
    if (flag) header += "flag      ";
    // Serves both the header (b is null) and the rows, so both skip the same columns. A row
    // without the attribute gets blanks as wide as the word, which keeps the later columns in
    // line.
    auto add_columns = [&](const list_column* cols, size_t n, std::string& line, const map_block* b) {
        for (size_t i = 0; i < n; ++i) {
            if (!(g.features & cols[i].bit)) continue;
            const std::string word = cols[i].header;
            line += padded(b ? ((b->attributes & cols[i].bit) ? word : "") : word, word.size()) + " ";
        }
    };
    add_columns(list_columns, std::size(list_columns), header, nullptr);
    if (pool) header += "pool ";
    add_columns(list_columns_after_pool, std::size(list_columns_after_pool), header, nullptr);
    // Delays and waits have no feature bit in the group state, so the blocks are searched before
    // the header is finished.
    bool adelay = false, wait = false;
    for (const map_block& b : m.records) {
        adelay |= b.in_use && b.adelay;
        wait |= b.in_use && b.wait;
    }
    if (adelay) header += "adelay   ";
    if (wait) header += "waits   ";
    for (int i = 0; i < 8; ++i)
        if (g.cs_features & (1u << i)) header += "CS" + std::to_string(i) + " ";
    header += "attributes";
    std::vector<std::string> out{header};
    std::vector<const map_block*> blocks;
    for (const map_block& b : m.records)
        if (b.in_use) blocks.push_back(&b);
    std::stable_sort(blocks.begin(), blocks.end(), [](const map_block* a, const map_block* b) { return a->first < b->first; });
    for (const map_block* bp : blocks) {
        const map_block& b = *bp;
        std::string line = padded(range_text(b.first, b.last), size_t(width));
        // On-chip wins over ROM and ROM over RAM when a block has several of these bits.
        line += (b.attributes & map_onchip_kinds) ? " onchip " : (b.attributes & map_rom) ? " rom    "
                : (b.attributes & map_ram)                                               ? " ram    "
                                                                                          : "        ";
        line += std::string(bus_text(b.attributes & map_bus_width)) + "   ";
        if (flag) {
            const uint32_t f = b.attributes & map_flag;
            line += std::string(f == map_read_flag ? "readflag " : f ? "writeflag" : "         ") + " ";
        }
        add_columns(list_columns, std::size(list_columns), line, &b);
        if (pool) line += (b.pool & 1) ? "pool " : "     ";
        add_columns(list_columns_after_pool, std::size(list_columns_after_pool), line, &b);
        // Eight characters and a blank match the nine of "adelay   " in the header; the waits
        // column below matches its eight in the same way. Header and row must change together.
        if (adelay) line += padded(b.adelay ? compact_hex(b.adelay) : "", 8) + " ";
        if (wait) line += padded(b.wait ? std::to_string(b.wait) + "." : "", 7) + " ";
        for (int i = 0; i < 8; ++i)
            if (g.cs_features & (1u << i)) line += (b.cs & (1u << i)) ? "CS" + std::to_string(i) + " " : "    ";
        line += attributes_text(b);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

void map_commands_update(const command_record* table, const memory_map& m, const map_target& t) {
    // In these calls 1 locks and 0 unlocks. Without detected modules the marked commands are
    // locked, and the map-marked ones need an emulator.
    cmd_table_lock_marked(table, m.modules.empty() ? 1 : 0);
    cmd_table_lock_map_marked(table, t.emulator ? 0 : 1);
    cmd_table_set_locked(table, "WAIT", t.simulator ? 0 : 1);
    for (const char* name : {"PROTECT", "NOPROTECT"}) cmd_table_set_locked(table, name, t.simulator || t.emulator ? 0 : 1);
    // The simulated bus keeps flag memory where the map gives it.
    for (const char* name : {"FLAG", "READFLAG", "WRITEFLAG", "NOFLAG"})
        cmd_table_set_locked(table, name, t.simulator || t.emulator ? 0 : 1);
}

// --- the windows -------------------------------------------------------------------

namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;

// The private data of a window. It holds a pointer to the data state, not a copy, so the state
// must live longer than the window.
struct map_window {
    data_state* st;
    bool list;
};

}  // namespace

std::vector<std::string> map_state_lines(const memory_map& m) {
    std::vector<std::string> out{"   ram   used break   used blocks   used         type speed"};
    for (size_t i = 0; i < m.modules.size(); ++i) {
        const uint32_t desc = m.modules[i].descriptor;
        const char* size = (desc & map_module_8m) ? " 8192K" : (desc & map_module_1m) ? " 2048K"
                           : (desc & map_module_512k) ? " 1024K"
                                                      : "  256K";
        // The width the self test found for the half.
        const char* width = (desc & map_module_width16) ? " 16-bit" : (desc & map_module_width8) ? "  8-bit" : "";
        // Two entries form one module, L first: entry 3 gives 3 / 2 + 1 = 2 and is odd, so it
        // reads "QSL2H". The blanks fill the columns for used memory.
        out.push_back(std::string(size) + std::string(34, ' ') + " QSL" + std::to_string(i / 2 + 1) +
                      (i % 2 ? "H" : "L") + width);
    }
    return out;
}

namespace {

int map_window_draw(window_record* w) {
    auto* v = static_cast<map_window*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!v || !v->st || !d) return 0;
    // The lines are built anew at each draw, so the window follows map changes without being told
    // of them.
    std::vector<std::string> lines = v->list ? map_list_lines(*d, v->st->map) : map_state_lines(v->st->map);
    // The emulation RAM as the emulator reports it.
    if (!v->list)
        for (std::string& line : emulator_map_list(*d)) lines.push_back(std::move(line));
    win_draw_header_list(w, lines, attr_header, attr_plain);
    return 1;
}

void open_map_window(data_state& st, bool list) {
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(map_window));
    if (!w) return;
    *static_cast<map_window*>(w->priv) = {&st, list};
    // The private data is filled in before the first draw, which reads it. Drawing at once shows
    // the content without waiting for a live update.
    w->on_draw = map_window_draw;
    w->update_flags |= wu_live;
    map_window_draw(w);
    win_output_done();
}

}  // namespace

void map_state_command(data_state& st, const cmd_call&) {
    // In a preview the arguments are checked and nothing is opened.
    if (args_end() == exec_preview) return;
    open_map_window(st, false);
}

void map_list_command(data_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_map_window(st, true);
}

namespace {

// The in-circuit emulator's mapping hardware (request 21).
bool programs_hardware(const debugger_state& d) { return (d.backend.flags & bf_ice) != 0; }

// The functions keep a reference to d, so the link must not outlive it; the callers here use it
// within a single command.
map_emulator_link emulator_link(debugger_state& d) {
    map_emulator_link l;
    l.request = [&d](uint16_t code, map_emulator_run& run) {
        // Mapping hardware that works in aligned blocks gets the run from
        // the start of its first block; the run asked for stays as it was.
        const uint32_t align = d.system.emulator.memory.alignment_mask;
        if (align) {
            // With a mask of 0xFFF, a run from 0x1234 of 0x100 bytes has a lead of 0x234 and goes
            // out as 0x1000 with length 0x334. Length 0, the run to the end, stays 0. As run is
            // not overwritten, program_runs sees no widening.
            const uint32_t lead = run.start & align;
            emulator_query_words w{run.start - lead, run.length ? run.length + lead : 0, run.space};
            return emulator_request_21_query(d, code, w);
        }
        emulator_query_words w{run.start, run.length, run.space};
        const uint8_t r = emulator_request_21_query(d, code, w);
        // The area that the emulator reports replaces the one asked for, which is how program_runs
        // notices a widened run. After a failure run stays as it was.
        if (r == link_result_done) run = {w.address, w.length, w.space};
        return r;
    };
    l.data = [&d](uint16_t code, const uint8_t* data, uint32_t length) {
        return emulator_request_21_data(d, code, data, length);
    };
    return l;
}

// A mapper change the hardware did not take: the emulator's error, or the
// mapper's own when the emulator gave none.
void raise_map_failure(debugger_state& d) {
    if (d.error.code > emu_ok) emu_raise_pending_error(d);
    emu_raise_error(d, map_error_mapper_software);
}

// The RAM and flag commands on the emulator: no RAM and no flags in a
// memory mode without mapped memory; no flags while its breakpoint memory
// holds breakpoints; FLAG is READFLAG there, and a range that has one kind
// of flags does not take the other.
void check_flag_command(const memory_map& m, const debugger_state& d, map_op& o, uint32_t s, uint32_t e) {
    const bool unmapped = d.system.emulator.memory.mode == emulator_memory_unmapped;
    // No emulation RAM in a memory mode without mapped memory.
    if (unmapped && (o.value & (map_ram | map_intern))) raise_cmd_error("#emu_nomembam");
    if (!(o.mask & map_flag) || !m.group.flag_present) return;
    if (d.emulator_bp.in_use) raise_cmd_error("#emu_flagbpset");
    if (unmapped) raise_cmd_error("#emu_nomembam");
    if (o.value == map_flag) o.value = map_read_flag;
    // Nothing can clash when the map has no flags yet or when the command removes them.
    if (!(m.group.features & map_flag) || !o.value) return;
    for (const map_block& b : m.records) {
        // A block that overlaps the range just partly counts as well, since the edit would cut it
        // and change the shared part.
        if (!b.in_use || b.last < s || b.first > e) continue;
        if (o.value == map_read_flag && (b.attributes & map_write_flag)) raise_cmd_error("#emu_flagwalrset");
        if (o.value == map_write_flag && (b.attributes & map_read_flag)) raise_cmd_error("#emu_flagralrset");
    }
}

void apply_command(data_state& st, debugger_state& d, uint32_t s, uint32_t e, bool ranged, map_op o) {
    const map_target t = map_target_of(&d);
    // Addresses above the bits the CPU drives are the ones it reaches.
    const uint32_t mask = st.map.address_mask;
    // With a mask of 0xFFFF, 0x1F000--0x20FFF folds to 0xF000 and 0xFFF. The end has wrapped below
    // the start, so the range is taken up to 0xFFFF.
    if (s > mask) {
        s &= mask;
        e &= mask;
        if (s > e) e = mask;
    } else if (e > mask) {
        e = mask;
    }
    if (!programs_hardware(d)) {
        map_apply(st.map, s, e, ranged, o, t);
        map_changed(st);
        return;
    }
    check_flag_command(st.map, d, o, s, e);
    const uint8_t r = map_apply_programmed(st.map, s, e, ranged, o, t, emulator_link(d));
    // The caches are dropped before an error is raised, because a failed attempt also rewrites and
    // rebuilds the blocks.
    map_changed(st);
    if (r != link_result_done) raise_map_failure(d);
    // The breakpoints follow what the map now covers.
    bp_commit(d);
}

}  // namespace

void map_set_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    // A copy of the table row, as the numbers typed by the user are written into it.
    map_op o = map_op_row(call.rec.value);
    if (!map_read_numbers(o)) {
        if (args_end() == exec_preview) return;
        apply_command(st, d, 0, st.map.address_mask, false, o);
        return;
    }
    uint32_t s = 0, e = st.map.address_mask;
    const bool ranged = read_map_range(d, s, e);
    // The preview ends after the whole line was parsed, so that argument errors show while typing
    // and the map stays unchanged.
    if (args_end() == exec_preview) return;
    apply_command(st, d, s, e, ranged, o);
}

void map_reset_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    if (args_end() == exec_preview) return;
    // A monitor in the probe module runs from the map: the system goes
    // down first.
    if (d.backend.flags & bf_monitor_module) system_down_on_error(d);
    if (!programs_hardware(d)) {
        map_group_reset(st.map, map_target_of(&d));
        map_changed(st);
        apply_system_settings(d);
        return;
    }
    const uint8_t r = map_group_reset_programmed(st.map, map_target_of(&d), emulator_link(d));
    map_changed(st);
    // The system settings are applied before a hardware failure is raised, so they follow the
    // reset in either case; the breakpoints are committed only after success.
    apply_system_settings(d);
    if (r != link_result_done) raise_map_failure(d);
    bp_commit(d);
}

void map_relocate_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    // The arguments are still parsed, so a wrong one is reported as such and a preview passes
    // without the error below.
    parse_argument(d, tm_address | tm_empty);
    parse_argument(d, tm_addressrange | tm_empty);
    if (args_end() == exec_preview) return;
    raise_cmd_error("##notimp");
}

void map_swap_command(data_state& st, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // The natural order of the debugger's module pairs is 1.
    st.map.hardware.swap = call.rec.value == 0;
}

void map_comstart_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const uint32_t type = parse_argument(d, tm_addressrange | tm_address);
    uint32_t s = 0, e = 0;
    const bool ranged = type == tm_addressrange;
    if (ranged) {
        s = par_result().value.adrr.elemente[0].offset;
        e = par_result().value.adrr.elemente[1].offset;
    } else {
        s = par_result().value.adr.offset;
    }
    // Checked before the preview ends, so a badly aligned start is refused while the line is still
    // being typed.
    if (!map_comstart_valid(s, e, ranged)) raise_cmd_error("##cbf_serror");
    if (args_end() == exec_preview) return;
    st.map.hardware.comstart = s;
    st.map.hardware.comarea_1k = ranged && e - s + 1 == 0x400;
    // Only a new allocation works out which half holds the communication area and its address
    // there, so a new start needs a rebuild.
    map_rebuild(st.map);
    map_changed(st);
    if (cmd_executing()) {
        // The message gives the last address of the area: a start of 0x1400 with 1 KB ends at
        // 0x17FF, and 0x1000 with 4 KB ends at 0x1FFF.
        const uint32_t last = s + (st.map.hardware.comarea_1k ? 1023u : 4095u);
        msg_show_command_info(("communication area: relative " + compact_hex(s) + "--" + compact_hex(last)).c_str());
    }
}

void map_monitor_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    uint32_t s = 0, e = 0;
    // Here the range is required: leaving it out gives the same error as a single address.
    if (!read_map_range(d, s, e)) raise_cmd_error("##cbf_simplerange");
    if (args_end() == exec_preview) return;
    // The monitor attribute is kept in the map alone, so this path sends no request even with
    // mapping hardware present.
    map_set_monitor(st.map, s, e, map_target_of(&d));
    map_changed(st);
}

}  // namespace ksx
