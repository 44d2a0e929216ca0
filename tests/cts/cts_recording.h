// A recorded program flow for the replay tests: a PowerPC program compiled
// at test time runs on the simulator with every register known, and every
// instruction becomes one record (record n = instruction n) with its bytes
// and the bytes of its data accesses. The run keeps the registers before
// every instruction and copies of memory at chosen records, so that what
// the replay rebuilds can be compared with what the program had.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cts/cts_replay.h"
#include "cts/cts_state.h"
#include "sim/sim_context.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/elf_segments.h"

namespace ksx::test {

inline constexpr uint32_t rec_memory_size = 0x100000;

// The register file the simulator's debugger services hand out while a
// replay test runs; the test points it at its target's registers.
inline uint32_t* replay_registers = nullptr;
inline uint32_t* replay_register_file() { return replay_registers; }

struct rec_entry {
    uint32_t address = 0;
    uint8_t bytes[4] = {};
    std::vector<cts_bus_cycle> cycles;
    uint32_t flow_flags = 0;
    uint32_t branch_flags = 0;
    uint32_t target = 0;
};

struct recording {
    std::vector<rec_entry> entries;
    std::vector<std::array<uint32_t, rw::exchanged>> registers;  // before each entry
    std::map<int32_t, std::vector<uint8_t>> memory_at;           // before the entry
    std::vector<uint8_t> final_memory;
    uint32_t final_registers[rw::count] = {};
    std::map<std::string, uint32_t> symbols;
    // Functions: start -> end (exclusive), from the symbol table.
    std::map<uint32_t, uint32_t> functions;
};

inline std::vector<uint8_t>& rec_memory() {
    static std::vector<uint8_t> m;
    return m;
}
inline std::vector<cts_bus_cycle>& rec_cycles() {
    static std::vector<cts_bus_cycle> c;
    return c;
}

inline void rec_read(uint32_t address, int kind, uint32_t* value, uint32_t, uint32_t* known) {
    const int width = kind & 15;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const uint32_t a = address + uint32_t(i);
        const uint8_t b = a < rec_memory_size ? rec_memory()[a] : 0;
        v = (v << 8) | b;
        rec_cycles().push_back({0, uint8_t(i == 0), b, a});
    }
    *value = v;
    *known = sim_known;
}

inline void rec_write(uint32_t address, int kind, uint32_t value, uint32_t, uint32_t) {
    const int width = kind & 15;
    for (int i = 0; i < width; ++i) {
        const uint32_t a = address + uint32_t(i);
        const uint8_t b = uint8_t(value >> (8 * (width - 1 - i)));
        if (a < rec_memory_size) rec_memory()[a] = b;
        rec_cycles().push_back({ccf_write, uint8_t(i == 0), b, a});
    }
}

// Branch flags of an instruction word as the trace would mark them.
inline uint32_t rec_branch_flags(uint32_t w) {
    const uint32_t op = w >> 26;
    const bool lk = w & 1;
    if (op == 18) return cbf_target | (lk ? cbf_call : 0);
    if (op == 16) return cbf_target_cond | (lk ? cbf_call : 0);
    if (op == 19 && ((w >> 1) & 0x3FF) == 16) return lk ? cbf_call | cbf_jump : cbf_return;
    if (op == 19 && ((w >> 1) & 0x3FF) == 528) return lk ? cbf_call | cbf_jump : cbf_jump;
    return 0;
}

// Compiles the program and records its run up to its sc. Empty when the
// cross compiler is missing (the caller skips).
inline bool record_program(const std::string& dir, recording& out, const std::set<int32_t>& memory_points) {
    if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0) return false;
    const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/cts/programs/";
    const std::string elf = dir + "/cts_program";
    const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -fno-builtin -O1 -mcpu=7400 "
                           "-mno-altivec -Wa,-mregnames -Wl,-Ttext=0x10000 -Wl,--build-id=none -o " + elf + " " +
                           src + "start.S " + src + "cts_program.c";
    if (std::system(cc.c_str()) != 0) return false;
    // Symbols and function ranges from nm.
    const std::string nm = dir + "/nm.txt";
    if (std::system(("powerpc-linux-gnu-nm -S -n " + elf + " > " + nm).c_str()) != 0) return false;
    if (FILE* f = std::fopen(nm.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned a = 0, size = 0;
            char type = 0, name[128] = {};
            if (std::sscanf(line, "%x %x %c %127s", &a, &size, &type, name) == 4) {
                out.symbols[name] = a;
                if (type == 't' || type == 'T') out.functions[a] = a + size;
            } else if (std::sscanf(line, "%x %c %127s", &a, &type, name) == 3) {
                out.symbols[name] = a;
            }
        }
        std::fclose(f);
    }
    uint32_t start = 0;
    std::vector<elf_segment> segments;
    if (!read_elf(elf, &start, &segments)) return false;
    rec_memory().assign(rec_memory_size, 0);
    for (const elf_segment& s : segments)
        for (size_t i = 0; i < s.bytes.size(); ++i) rec_memory()[s.address + i] = s.bytes[i];

    sim_services_reset();
    sim_engine_reset();
    sim_configure(sim_cpu_config{0, false, 0x000C0209});
    sim_context ctx{};
    for (uint32_t& k : ctx.known) k = sim_known;
    ctx.reg[rw::pc] = start;
    ctx.reg[rw::msr] = 0x3000;
    ctx.sp_correction = sim_no_correction;
    sim_context_install(ctx, rec_read, rec_write);
    for (int guard = 0; guard < 200000; ++guard) {
        sim_engine& e = sim_selected_core().engine;
        const uint32_t pc = e.ctx.reg[rw::pc];
        rec_entry en;
        en.address = pc;
        std::memcpy(en.bytes, &rec_memory()[pc], 4);
        const uint32_t word = get_u32be(en.bytes);
        if (word == 0x44000002u) break;  // sc: the end of the recording
        std::array<uint32_t, rw::exchanged> regs{};
        std::memcpy(regs.data(), e.ctx.reg, sizeof regs);
        out.registers.push_back(regs);
        const int32_t n = int32_t(out.entries.size());
        if (memory_points.count(n)) out.memory_at[n] = rec_memory();
        rec_cycles().clear();
        if (sim_step_instruction(sim_address{pc, sim_class_program}, en.bytes, 4) != 0) return false;
        en.cycles = rec_cycles();
        en.branch_flags = rec_branch_flags(word);
        const uint32_t next = sim_selected_core().engine.ctx.reg[rw::pc];
        if (en.branch_flags) {
            en.flow_flags = next != pc + 4 ? cff_taken : cff_not_taken;
            en.target = next;
        }
        out.entries.push_back(std::move(en));
    }
    std::memcpy(out.final_registers, sim_selected_core().engine.ctx.reg, sizeof out.final_registers);
    out.final_memory = rec_memory();
    sim_services_reset();
    sim_engine_reset();
    return true;
}

// The services of a CTS state replaying a recording, with the program's
// end state as the target's present state.
struct replay_target {
    const recording* rec = nullptr;
    uint32_t registers[rw::count] = {};  // the debugger's register file
    const sim_context* shown = nullptr;
    sim_context shown_copy{};
    std::set<uint32_t> line_starts;
    int32_t generation = 1;
    int32_t records = -1;  // -1: all
};

inline replay_target& target_of(cts_state& c) { return *static_cast<replay_target*>(c.user); }

inline bool rt_bounds(cts_state& c, int32_t* first, int32_t* last, int32_t* generation) {
    replay_target& t = target_of(c);
    *first = 0;
    *last = t.records >= 0 ? t.records : int32_t(t.rec->entries.size());
    *generation = t.generation;
    return true;
}

// The flow entry of recorded instruction i (record i, 10 time units apart).
inline cts_flow_entry rt_flow_entry(const rec_entry& r, int32_t i) {
    cts_flow_entry e;
    e.address = r.address;
    e.access_class = sim_class_program;
    e.length = 4;
    e.bytes = r.bytes;
    e.position = cts_at_record(i);
    e.time = int64_t(i) * 10;
    e.cycles = r.cycles.data();
    e.cycle_count = int(r.cycles.size());
    e.flow_flags = r.flow_flags;
    e.branch_flags = r.branch_flags;
    e.branch_target = r.target;
    return e;
}

inline int rt_process(cts_state& c, int32_t first, int32_t last) {
    replay_target& t = target_of(c);
    const int32_t n = int32_t(t.rec->entries.size());
    for (int32_t i = std::max(first, 0); i <= last && i < n; ++i)
        if (cts_execute_instruction(c, rt_flow_entry(t.rec->entries[size_t(i)], i)) == 0) return 0;
    return 0;
}

inline uint32_t* rt_registers(cts_state& c) { return target_of(c).registers; }
inline void rt_show(cts_state& c, const sim_context* s) {
    replay_target& t = target_of(c);
    // As the debugger does: its register file shows the replayed
    // registers, and the target's again when the view ends.
    if (s) {
        t.shown_copy = *s;
        t.shown = &t.shown_copy;
        std::memcpy(t.registers, s->reg, sizeof t.registers);
    } else {
        t.shown = nullptr;
        std::memcpy(t.registers, t.rec->final_registers, sizeof t.registers);
    }
}
inline int rt_read(cts_state& c, uint32_t offset, uint32_t, uint8_t* out) {
    const recording& r = *target_of(c).rec;
    if (offset + 64 > rec_memory_size) return cts_read_unknown;
    std::memcpy(out, &r.final_memory[offset], 64);
    return cts_read_done;
}
inline bool rt_function(cts_state& c, uint32_t address, uint32_t* start, uint32_t* end) {
    const recording& r = *target_of(c).rec;
    auto it = r.functions.upper_bound(address);
    if (it == r.functions.begin()) return false;
    --it;
    if (address >= it->second) return false;
    *start = it->first;
    *end = it->second;
    return true;
}
inline bool rt_line(cts_state& c, uint32_t address) { return target_of(c).line_starts.count(address) != 0; }

inline void rt_install(cts_state& c, replay_target& t, const recording& rec) {
    t.rec = &rec;
    std::memcpy(t.registers, rec.final_registers, sizeof t.registers);
    c.user = &t;
    c.services.source_bounds = rt_bounds;
    c.services.process_records = rt_process;
    c.services.register_file = rt_registers;
    c.services.show_registers = rt_show;
    c.services.target_read = rt_read;
    c.services.function_at = rt_function;
    c.services.line_starts_at = rt_line;
}

}  // namespace ksx::test
