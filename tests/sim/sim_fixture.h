// Shared set-up of the simulator tests: every simulator module back to its
// start state on a fresh simulated target (the model services' bus and
// time, with a model whose range 0x90000000-0x9000FFFF fails and one that
// counts reset callbacks), a recording double for the replay hooks, and
// helpers to place instruction words in memory and run them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "app/system_modules.h"
#include "core/host.h"
#include "sim/sim_context.h"
#include "sim/sim_core.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_insn.h"
#include "sim/sim_integer.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_bus.h"
#include "simul/simul_ports.h"
#include "simul/simul_sim.h"
#include "simul/simul_time.h"
#include "support/simul_doubles.h"

namespace ksx::test {

// The selected core and its parts, as the tests drive one core at a time
// through the entries without a core; the simulator's own code takes its
// core as a parameter.
inline sim_core& core() { return sim_selected_core(); }
inline sim_engine& sim_eng() { return core().engine; }
inline sim_context& sim_ctx() { return core().engine.ctx; }
inline sim_services_state& sim_svc() { return core().services; }
inline const sim_cpu_config& sim_cpu() { return core().services.cpu; }
inline const sim_model_services& sim_models() { return core().services.models; }
inline const sim_debugger_services& sim_debugger() { return core().services.debugger; }
inline sim_dispatch_tables& sim_tables() { return core().tables; }
inline sim_backend_state& sim_backend() { return core().backend; }
inline sim_code_cache& sim_code() { return core().code; }
inline uint32_t& reg(int w) { return ksx::reg(core(), w); }
inline uint32_t& known(int w) { return ksx::known(core(), w); }
inline void set_reg(int w, uint32_t value, uint32_t mask) { ksx::set_reg(core(), w, value, mask); }
inline bool ca() { return ksx::ca(core()); }
inline void set_ca(bool carry) { ksx::set_ca(core(), carry); }

// What the simulator told the replay side, in order.
struct hook_call {
    // "mismatch:<text>", "stack_released", "stack_allocated", "reset_context", "reset_marks",
    // and the cache model's "cache_invalidate_all", "cache_lock_flash_clear", "cache_way_lock",
    // "cache_line_lock", "cache_line_invalidate", "cache_line_flush", "cache_setway_invalidate",
    // "cache_setway_flush", "tlb_write_entry", "branch_buffers_invalidate"
    std::string what;
    uint32_t a, b;
    std::vector<uint32_t> args = {};  // every argument of the cache-model calls, in order
};

struct hook_recorder {
    static inline std::vector<hook_call> calls;
    // The CTS memory-management setting the recorder answers.
    static inline int mmu = sim_mmu_none;
    static void mismatch(const char* text, uint32_t value, uint32_t expected) {
        calls.push_back({std::string("mismatch:") + text, value, expected});
    }
    static void stack_released(uint32_t address, uint32_t length) {
        calls.push_back({"stack_released", address, length});
    }
    static void stack_allocated(uint32_t address, uint32_t length) {
        calls.push_back({"stack_allocated", address, length});
    }
    static void reset_context() { calls.push_back({"reset_context", 0, 0}); }
    static void reset_marks() { calls.push_back({"reset_marks", 0, 0}); }
    static void record(const char* what, std::vector<uint32_t> args) {
        calls.push_back({what, args.empty() ? 0 : args[0], args.size() > 1 ? args[1] : 0, std::move(args)});
    }
    static int mmu_architecture() { return mmu; }
    static void invalidate_all(int side) { record("cache_invalidate_all", {uint32_t(side)}); }
    static void lock_flash_clear(int side) { record("cache_lock_flash_clear", {uint32_t(side)}); }
    static void way_lock(int side, int way, int bits) {
        record("cache_way_lock", {uint32_t(side), uint32_t(way), uint32_t(bits)});
    }
    static void line_lock(int side, uint32_t address, uint32_t valid, int data, int allocate, int lock) {
        record("cache_line_lock",
               {uint32_t(side), address, valid, uint32_t(data), uint32_t(allocate), uint32_t(lock)});
    }
    static void line_invalidate(int side, uint32_t address, uint32_t valid) {
        record("cache_line_invalidate", {uint32_t(side), address, valid});
    }
    static void line_flush(int side, uint32_t address, uint32_t valid) {
        record("cache_line_flush", {uint32_t(side), address, valid});
    }
    static void setway_invalidate(int side, uint32_t set, uint32_t way, uint32_t valid) {
        record("cache_setway_invalidate", {uint32_t(side), set, way, valid});
    }
    static void setway_flush(int side, uint32_t set, uint32_t way, uint32_t valid) {
        record("cache_setway_flush", {uint32_t(side), set, way, valid});
    }
    static void tlb_write(const sim_tlb_entry& e) {
        record("tlb_write_entry", {uint32_t(e.tlb), e.known, e.entry, e.address_space, e.global, e.tid,
                                   e.effective_page, e.real_page, e.real_page_high, e.page_size, e.valid,
                                   e.attributes});
    }
    static void branch_buffers() { record("branch_buffers_invalidate", {}); }
    static sim_flow_hooks table() {
        sim_flow_hooks h = sim_default_flow_hooks();
        h.report_mismatch = mismatch;
        h.mark_stack_released = stack_released;
        h.mark_stack_allocated = stack_allocated;
        h.reset_context_state = reset_context;
        h.reset_memory_marks = reset_marks;
        h.mmu_architecture = mmu_architecture;
        h.cache_invalidate_all = invalidate_all;
        h.cache_lock_flash_clear = lock_flash_clear;
        h.cache_way_lock = way_lock;
        h.cache_line_lock = line_lock;
        h.cache_line_invalidate = line_invalidate;
        h.cache_line_flush = line_flush;
        h.cache_setway_invalidate = setway_invalidate;
        h.cache_setway_flush = setway_flush;
        h.tlb_write_entry = tlb_write;
        h.branch_buffers_invalidate = branch_buffers;
        return h;
    }
};

// The host's millisecond ticks as the tests set them: now, moving by step
// at every reading.
struct sim_ticks {
    static inline uint32_t now = 1000;
    static inline uint32_t step = 0;
    static uint32_t read() {
        const uint32_t t = now;
        now += step;
        return t;
    }
    // The host's microseconds, moved by us_step at every reading.
    static inline uint32_t us = 0;
    static inline uint32_t us_step = 0;
    static uint32_t read_us(uint32_t* high) {
        const uint32_t t = us;
        us += us_step;
        *high = 0;
        return t;
    }
    static inline uint32_t (*host_us)(uint32_t* high) = nullptr;
};

inline constexpr uint32_t code_base = 0x1000;

// A register word with its known mask, as a test sets or expects it.
struct reg_value {
    int word;
    uint32_t value;
    uint32_t mask;
};

// Instruction fetches through the models' bus, counted.
struct fetch_counter {
    static inline uint64_t count = 0;
    static uint32_t fetch32(void* c, uint32_t address) {
        ++count;
        return simul_fetch32(*static_cast<simul_instance*>(c), address);
    }
    static uint32_t fetch16(void* c, uint32_t address) {
        ++count;
        return simul_fetch16(*static_cast<simul_instance*>(c), address);
    }
};

// Memory callbacks over the models' bus that record every call. A read
// reports the mask known_at gives for its address, else read_known when
// set, else the models' own.
struct recorded_access {
    uint32_t address;
    int kind;
    uint32_t address_known;
    uint32_t value, value_known;  // writes
};

struct recording_memory {
    static inline std::vector<recorded_access> reads, writes;
    static inline std::map<uint32_t, uint32_t> known_at;
    static inline std::optional<uint32_t> read_known;
    static void reset() {
        reads.clear();
        writes.clear();
        known_at.clear();
        read_known.reset();
    }
    static void read(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known) {
        reads.push_back({address, kind, address_known, 0, 0});
        simul_sim_read(address, kind, value, address_known, known);
        if (auto it = known_at.find(address); it != known_at.end())
            *known = it->second;
        else if (read_known)
            *known = *read_known;
    }
    static void write(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known) {
        writes.push_back({address, kind, address_known, value, value_known});
        simul_sim_write(address, kind, value, address_known, value_known);
    }
    // Resets the record and installs the callbacks with the working context.
    static void install() {
        reset();
        sim_context_install(sim_ctx(), read, write);
    }
};

class SimTest : public ::testing::Test {
public:
    void SetUp() override {
        system_modules_reset();
        sim_ticks::now = 1000;
        sim_ticks::step = 0;
        host().ticks_ms = sim_ticks::read;
        sim_ticks::us = 0;
        sim_ticks::us_step = 0;
        sim_ticks::host_us = host().time_us;
        host().time_us = sim_ticks::read_us;
        target = std::make_unique<simul_instance>();
        attach_model(*target, failing_range::init, "failing_range");
        attach_model(*target, reset_counter::init, "reset_counter");
        sim_model_services m = simul_sim_services(*target);
        m.fetch32 = fetch_counter::fetch32;
        m.fetch16 = fetch_counter::fetch16;
        fetch_counter::count = 0;
        sim_install_model_services(m);
        hook_recorder::calls.clear();
        hook_recorder::mmu = sim_mmu_none;
        sim_install_flow_hooks(hook_recorder::table());
        install(known_context());
        sim_models().start(sim_models().context);
    }

    void TearDown() override {
        system_modules_reset();
        target.reset();
        host().time_us = sim_ticks::host_us;
    }

    // The simulated target of the test.
    static inline std::unique_ptr<simul_instance> target;

    // Bytes as stored, onto the bus and back (debugger accesses).
    static bool load_bytes(uint32_t address, const uint8_t* bytes, uint32_t length) {
        return simul_block_write(*target, bytes, 0, address, length, 1) == 1;
    }
    static bool peek_bytes(uint32_t address, uint8_t* bytes, uint32_t length) {
        return simul_block_read(*target, bytes, 0, address, length, 1) == 1;
    }
    // The core-pin byte of the ports.
    static uint8_t core_lines() { return simul_core_pins(*target); }
    static void set_little_endian(bool little) { target->big_endian = !little; }
    // Simulated time moves on by us microseconds (ticks of clock 2; clock 0
    // runs ten times faster), expiring the timers it passes.
    static void advance_us(uint64_t us) { simul_time_advance(*target, target->time.now + us * 1000000); }

    // A context with every register 0 and fully known.
    static sim_context known_context() {
        sim_context c;
        std::memset(&c, 0, sizeof c);
        for (uint32_t& k : c.known) k = sim_known;
        c.sp_correction = sim_no_correction;
        return c;
    }

    static void install(const sim_context& c) { sim_context_install(c, simul_sim_read, simul_sim_write); }

    // Big-endian words into memory.
    static void put_words(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            uint8_t b[4];
            put_u32be(b, w);
            ASSERT_TRUE(load_bytes(address, b, 4));
            address += 4;
        }
    }

    // Executes one instruction word at code_base through the run loop.
    static int exec(uint32_t word, uint32_t pc = code_base) {
        put_words(pc, {word});
        reg(rw::pc) = pc;
        sim_models().start(sim_models().context);
        return sim_run(1);
    }

    static sim_context& ctx() { return sim_ctx(); }
};

// Instruction encodings used by the tests.
constexpr uint32_t enc_d(uint32_t op, uint32_t rt, uint32_t ra, uint32_t imm) {
    return (op << 26) | (rt << 21) | (ra << 16) | (imm & 0xFFFF);
}
constexpr uint32_t enc_m(uint32_t op, uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t me, uint32_t rc) {
    return (op << 26) | (rs << 21) | (ra << 16) | (sh << 11) | (mb << 6) | (me << 1) | rc;
}
constexpr uint32_t enc_xl(uint32_t xo, uint32_t bt, uint32_t ba, uint32_t bb, uint32_t lk = 0) {
    return (19u << 26) | (bt << 21) | (ba << 16) | (bb << 11) | (xo << 1) | lk;
}
constexpr uint32_t enc_bc(uint32_t bo, uint32_t bi, int32_t bd, uint32_t aa = 0, uint32_t lk = 0) {
    return (16u << 26) | (bo << 21) | (bi << 16) | (uint32_t(bd) & 0xFFFC) | (aa << 1) | lk;
}
constexpr uint32_t enc_b(int32_t li, uint32_t aa = 0, uint32_t lk = 0) {
    return (18u << 26) | (uint32_t(li) & 0x03FFFFFC) | (aa << 1) | lk;
}
constexpr uint32_t enc_addi(uint32_t rt, uint32_t ra, int32_t imm) { return enc_d(14, rt, ra, uint32_t(imm)); }

}  // namespace ksx::test
