// libFuzzer target of the CTS replay: the input is a recorded program flow
// as a loaded recording could deliver it (per entry an address, the
// instruction word, branch flags and up to seven data bytes with their
// addresses and directions) plus the settings and the register file the
// replay starts from. Whatever the recording says, the replay moves to the
// end, steps forward and back, fills the event page and builds the
// annotated list without crashing; disagreements are reports, not faults.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/recovery.h"
#include "cts/cts_events.h"
#include "cts/cts_list.h"
#include "cts/cts_replay.h"
#include "cts/cts_state.h"
#include "sim/sim_context.h"
#include "sim/sim_services.h"

namespace {

using namespace ksx;

// One recorded instruction, held by value so that the flow entry built from it in records() can
// point at its bytes and cycles.
struct entry {
    uint32_t address = 0;
    uint8_t bytes[4] = {};
    uint32_t branch_flags = 0;
    uint32_t flow_flags = 0;
    std::vector<cts_bus_cycle> cycles;
};

// Both globals outlive a call, so each input must refill them; the callbacks reach them without a
// context pointer.
std::vector<entry> g_entries;
uint32_t g_registers[rw::count];

uint32_t* registers() { return g_registers; }

// The last bound equals the entry count, one past the highest index, so a goto to record n means
// the end of the flow.
bool bounds(cts_state&, int32_t* first, int32_t* last, int32_t* generation) {
    *first = 0;
    *last = int32_t(g_entries.size());
    *generation = 1;
    return true;
}

// Clamps the range to the stored entries and feeds them in order until cts_execute_instruction
// returns 0. The result is 0 either way. The entry borrows pointers into g_entries, which must
// therefore stay unchanged during the replay.
int records(cts_state& c, int32_t first, int32_t last) {
    for (int32_t i = first < 0 ? 0 : first; i <= last && i < int32_t(g_entries.size()); ++i) {
        const entry& r = g_entries[size_t(i)];
        cts_flow_entry e;
        e.address = r.address;
        e.access_class = sim_class_program;
        e.bytes = r.bytes;
        e.position = cts_at_record(i);
        e.time = i;
        e.cycles = r.cycles.data();
        e.cycle_count = int(r.cycles.size());
        e.flow_flags = r.flow_flags;
        e.branch_flags = r.branch_flags;
        e.branch_target = r.address + 4;
        if (cts_execute_instruction(c, e) == 0) return 0;
    }
    return 0;
}

uint32_t* file(cts_state&) { return g_registers; }

// Always fills 64 bytes, so out must have that much room. The pattern depends on the offset: 0x21
// gives 0xE7, 0xE8 and so on. Offsets with the top bit set return 37 instead of 1.
int target(cts_state&, uint32_t offset, uint32_t, uint8_t* out) {
    for (int i = 0; i < 64; ++i) out[i] = uint8_t(offset * 7 + uint32_t(i));
    return offset & 0x80000000u ? 37 : 1;
}

// A line starts every 32 bytes: 0x40 does, 0x44 does not.
bool line(cts_state&, uint32_t address) { return (address & 0x1C) == 0; }

// Start and end are written even when the result is false. Address 0x5A4 gives 0x500 to 0x600 and
// true, as bit 0x400 is set; 0x1A4 gives false.
bool function(cts_state&, uint32_t address, uint32_t* start, uint32_t* end) {
    *start = address & ~0xFFu;
    *end = *start + 0x100;
    return (address & 0x400) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t settings = data[0];
    std::memset(g_registers, 0, sizeof g_registers);
    // Even registers derive from bytes 0-3 and odd ones from bytes 1-4, so the settings byte also
    // shapes them; eight bytes of input cover these reads.
    for (int i = 0; i < 32; ++i) g_registers[i] = get_u32be(data + (i % 2)) * uint32_t(i + 1);
    g_registers[rw::pc] = get_u32be(data + 1) & ~3u;
    g_entries.clear();
    size_t at = 5;
    // An entry takes 10 bytes plus 3 per cycle, and the cap of 600 bounds the replay's work.
    while (at + 10 <= size && g_entries.size() < 600) {
        entry e;
        e.address = get_u32be(data + at) & 0x000FFFFCu;
        std::memcpy(e.bytes, data + at + 4, 4);
        // Bit 7 is split off as the taken flag: 0xC1 gives branch flags 0x41 and cff_taken.
        e.branch_flags = data[at + 8] & 0x5F;
        e.flow_flags = (data[at + 8] & 0x80) ? cff_taken : 0;
        const int n = data[at + 9] & 7;
        at += 10;
        // Input that ends early shortens the cycle list, but the entry is kept.
        for (int k = 0; k < n && at + 3 <= size; ++k, at += 3) {
            cts_bus_cycle y;
            y.flags = (data[at] & 1) ? ccf_write : 0;
            if (data[at] & 2) y.flags |= ccf_no_data;
            if (data[at] & 4) y.flags |= ccf_other;
            y.first = (data[at] & 8) ? 1 : 0;
            // The flag byte doubles as the address's high part: 05 20 gives a write at 0x520.
            y.address = (uint32_t(data[at]) << 8 | data[at + 1]) & 0x3FFF;
            y.data = data[at + 2];
            e.cycles.push_back(y);
        }
        g_entries.push_back(std::move(e));
    }
    if (g_entries.size() < 2) return 0;

    sim_services_reset();
    sim_engine_reset();
    sim_debugger_services d = sim_default_debugger_services();
    // The simulator and the replay get the same register array, so both see one state.
    d.register_file = registers;
    sim_install_debugger_services(d);
    cts_state c;
    c.services.source_bounds = bounds;
    c.services.process_records = records;
    c.services.register_file = file;
    c.services.target_read = target;
    c.services.line_starts_at = line;
    c.services.function_at = function;
    c.settings.use_sim = settings & 1;
    c.settings.use_memory = settings & 2;
    c.settings.use_register = settings & 4;
    c.settings.use_read_cycle = settings & 8;
    c.settings.use_write_cycle = settings & 16;
    c.settings.incremental = false;
    // The top three bits choose the mode: 0xE0 gives 7 % 3 = 1.
    c.settings.mode = (settings >> 5) % 3;
    cts_apply_settings(c);
    try {
        const int32_t n = int32_t(g_entries.size());
        cts_process(c, csk_goto, cts_at_record(n), 0, 0);
        // Going to the middle after the end makes the replay move backwards too.
        cts_process(c, csk_goto, cts_at_record(n / 2), 0, 0);
        if (!c.memory_mode) {
            cts_step(c, settings & 0x80);
            cts_step_back(c, false);
            cts_step_over(c, false);
            cts_back_over(c, true);
        }
        bool shown = false;
        cts_list_more_less(c, 0, &shown);
        std::vector<cts_list_item> items;
        cts_list_build(c, items, 300, cts_at_record(n / 3), 5, 5);
        // Folds at the items' nodes, each operation with a code of the input.
        for (size_t i = 0; i < items.size() && i < 8; ++i) {
            // The code runs from -1 to 9, so a negative one is tried as well.
            cts_list_fold(c, items[i].position, int(i % 4), int(settings % 11) - 1, &shown);
            char marks[4];
            cts_list_tree_marker(c, items[i].position, i & 1, marks);
        }
        std::string t = cts_access_text(c, 0x100, 64);
        uint8_t b[64];
        cts_memory_read(c, 0x200, cts_class_data, b, 64);
    } catch (const command_abort&) {
    }
    // Also reached after a command_abort, so state does not leak into the next input.
    cts_shutdown(c);
    cts_module_reset();
    sim_services_reset();
    sim_engine_reset();
    return 0;
}
