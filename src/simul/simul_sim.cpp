// The bridge from the simulator's model services to an instance.
#include "simul/simul_sim.h"

#include "simul/simul_bus.h"
#include "simul/simul_models.h"
#include "simul/simul_ports.h"
#include "simul/simul_run.h"
#include "simul/simul_time.h"
#include "sim/sim_core.h"

namespace ksx {

namespace {

// The context is the instance address that simul_sim_services puts in the record, so these
// functions may only be called with that record's context.
simul_instance& of(void* c) { return *static_cast<simul_instance*>(c); }

int bus_read(void* c, int space, uint32_t address, int width, int access, uint32_t* value) {
    // Only the low 8 bits of the space select the bus; the bus's own result goes back unchanged.
    return simul_bus_read(of(c), uint32_t(space) & 0xFF, address, uint32_t(width), uint32_t(access), value);
}
int bus_write(void* c, int space, uint32_t address, int width, int access, uint32_t value) {
    return simul_bus_write(of(c), uint32_t(space) & 0xFF, address, uint32_t(width), uint32_t(access), value);
}
int read_block(void* c, uint8_t* buffer, int space, uint32_t address, uint32_t length, int width) {
    return simul_block_read(of(c), buffer, uint32_t(space) & 0xFF, address, length, uint32_t(width));
}
int write_block(void* c, const uint8_t* buffer, int space, uint32_t address, uint32_t length, int width) {
    return simul_block_write(of(c), buffer, uint32_t(space) & 0xFF, address, length, uint32_t(width));
}
// The low four bits select the clock, so clock 18 reads clock 2.
void clock_read(void* c, int clock, uint64_t* count) { *count = simul_clock_cycles(of(c), uint32_t(clock) & 15); }

// Timer handles are positions in the instance's list of internal timers.
int timer_create(void* c, sim_timer_fn callback, void* owner, uint32_t user) {
    simul_instance& s = of(c);
    simul_timer_new_internal(s, callback, owner, user);
    // The new timer was just appended, so its handle is the last position. Taking an entry out of
    // this list would shift the handles of the timers behind it.
    return int(s.time.internal.size() - 1);
}

int start_timer(void* c, int timer, int mode, int64_t time) {
    simul_instance& s = of(c);
    // A negative time is refused here because it would turn into a huge unsigned one below. An
    // unknown handle gets the same -1.
    if (timer < 0 || size_t(timer) >= s.time.internal.size() || time < 0) return -1;
    // simul_timer_start answers 1 on success, which this service turns into 0.
    return simul_timer_start(s, *s.time.internal[size_t(timer)], uint32_t(mode), uint64_t(time)) < 0 ? -1 : 0;
}

void set_port(void* c, int port, int width, const uint32_t* value) {
    simul_set_port_simple(of(c), port, uint32_t(width), *value);
}
uint8_t input_lines(void* c) { return simul_core_pins(of(c)); }
void start(void* c) { simul_go(of(c)); }
void stop(void* c) { simul_stop(of(c)); }
uint32_t poll(void* c, int flags) { return simul_poll(of(c), flags); }
void pace(void* c) { simul_pace_realtime(of(c)); }
void reset(void* c, int flag) { simul_reset(of(c), flag != 0); }
void call_reset_callbacks(void* c) { simul_run_reset_callbacks(of(c)); }
void watch_code(void* c, uint32_t page, bool on) { simul_watch_code(of(c), page, on); }
// A direct write to a watched page, told as the bus tells its own writes.
void direct_code_written(void* c, uint32_t address, uint32_t length) {
    // Direct writes do not pass through the bus, so without this call the listener would keep
    // instructions decoded from the old contents.
    const simul_instance& s = of(c);
    if (s.bus.code_listener) s.bus.code_listener(s.bus.code_listener_owner, address, length);
}
void set_code_listener(void* c, sim_code_listener listener, void* owner) {
    simul_instance& s = of(c);
    // There is one listener per instance: a new one replaces the last, and null ends the reports.
    s.bus.code_listener = listener;
    s.bus.code_listener_owner = owner;
}

// The decompressor's fetches are told apart from plain code's, and each
// instruction it decoded goes to the bus watcher.
void compressed_fetch(void* c, int phase, uint32_t address, uint32_t word, uint32_t flags) {
    simul_instance& s = of(c);
    // Phase 0 turns the mark on and any other phase turns it off, so each phase 0 needs a later
    // call before plain code fetches again.
    s.decompressing = phase == 0;
    // Only phase 1 carries a decoded instruction, reported with the current simulated time. The
    // watcher is optional.
    if (phase == 1 && s.neighbours.bus_cycle)
        s.neighbours.bus_cycle(s.neighbours.context, address, word, flags, simul_cycle_compressed, s.time.now);
}

}  // namespace

bool plain_memory(void* context, uint32_t address) {
    return simul_plain_memory(*static_cast<simul_instance*>(context), address);
}

// The record holds functions and pointers straight into s. The instance must outlive the record
// and stay at its address, and the tables whose data pointers are taken here must not be
// reallocated while it is in use.
sim_model_services simul_sim_services(simul_instance& s) {
    sim_model_services m{};
    m.context = &s;
    m.bus_read = bus_read;
    m.bus_write = bus_write;
    m.fetch32 = simul_fetch32_of;
    m.fetch16 = simul_fetch16_of;
    m.read_block = read_block;
    m.write_block = write_block;
    m.clock_read = clock_read;
    m.timer_create = timer_create;
    m.start_timer = start_timer;
    m.set_port = set_port;
    m.input_lines = input_lines;
    m.start = start;
    m.stop = stop;
    m.poll = poll;
    m.pace = pace;
    m.reset = reset;
    m.call_reset_callbacks = call_reset_callbacks;
    m.watch_code = watch_code;
    m.set_code_listener = set_code_listener;
    m.plain_memory = plain_memory;
    // The table itself is handed over, so later changes to its entries are seen without another
    // call.
    m.plain_pages = s.bus.plain_pages.data();
    m.compressed_fetch = compressed_fetch;
    m.flag_read = [](void* c, uint32_t address, uint32_t length, uint8_t* out) {
        simul_flags_read(*static_cast<simul_instance*>(c), address, length, out);
    };
    m.flag_write = [](void* c, uint32_t address, uint32_t count, uint8_t value, uint8_t mask) {
        simul_flags_write(*static_cast<simul_instance*>(c), address, count, value, mask);
    };
    m.range_counters = [](void* c, int op, uint32_t first, uint32_t count, uint32_t* words) {
        // The operation arrives as a plain int and is converted to the instance's own type without
        // a range test, so callers must pass a valid one.
        return simul_range_counters(*static_cast<simul_instance*>(c), simul_counter_op(op), first, count, words);
    };
    // These three words are shared by address: a change on either side is seen by the other at
    // once, with no service call.
    m.run_state = &s.continue_word;
    m.running = &s.running;
    m.fetch_mode = &s.pending_cycle;
    // The fast path works on the instance's own time, due time and budget. Entry 1 of the wait
    // table is the length of one core cycle, 100,000 ps at 10 MHz; the table is rewritten in place
    // when clock 0 changes, so the pointer stays current.
    m.fast = sim_fast_memory{s.bus.fast.get(), &s.time.now, &s.time.next_due, &s.pending_cycle,
                             &s.time.wait_table[1], &s.budget, simul_callback_budget, &s.big_endian,
                             s.bus.code_watch.data(), direct_code_written, &s};
    return m;
}

void simul_sim_read(uint32_t address, int kind, uint32_t* value, uint32_t, uint32_t* known) {
    const sim_model_services& m = sim_selected_core().services.models;
    // The kind packs the space above the low four bits and the width in them: 0x14 is space 1 with
    // width 4. On failure the value is set to 0 as well, so the caller never sees a leftover.
    if (m.bus_read(m.context, kind >> 4, address, kind & 15, sim_access_data_read, value) < 0) {
        *value = 0;
        *known = 0;
        return;
    }
    *known = sim_known;
}

void simul_sim_write(uint32_t address, int kind, uint32_t value, uint32_t, uint32_t) {
    const sim_model_services& m = sim_selected_core().services.models;
    // The kind is split as in the read. The result of the bus is not passed on, as this callback
    // returns nothing.
    m.bus_write(m.context, kind >> 4, address, kind & 15, sim_access_data_write, value);
}

}  // namespace ksx
