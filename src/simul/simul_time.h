// Simulated time: picoseconds since the instance began, 16 clocks with exact
// cycle counts, the wait table, timers in one queue sorted by due time with
// the first due time cached, stalls, and the advance of time that expires
// the timers it passes.
//
// Clock 0 is the core clock, clock 1 the bus clock; a change of either sets
// the other through the core-to-bus ratio. A clock's cycle count is
// base count + floor(frequency * (now - base time) / 10^12), computed
// exactly. Timers count either picoseconds or cycles of a clock (mode
// 0x400; the cycles are turned into time with the clock's period when
// armed, and re-armed with their remaining cycles when the clock changes).
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

// The clocks of a reset: clock 0 10 MHz, clock 1 clock 0 / ratio, clock 2
// 1 MHz; ratio 1.
void simul_clocks_default(simul_instance& s);

// Services without a processor record (the system's own callers). Clock
// words as SIMUL_SetClockFrequency takes them.
uint64_t simul_get_time(const simul_instance& s);
uint64_t simul_clock_frequency(const simul_instance& s, uint32_t clock_word);
uint64_t simul_clock_period(const simul_instance& s, uint32_t clock_word);
uint64_t simul_clock_cycles(const simul_instance& s, uint32_t clock_word);
void simul_set_clock_frequency(simul_instance& s, uint32_t clock_word, uint64_t hz);
void simul_set_clock_period(simul_instance& s, uint32_t clock_word, uint64_t ps);
// Sets the core-to-bus ratio (1-256) and recouples clock 1 to clock 0.
void simul_set_bus_ratio(simul_instance& s, uint32_t ratio);

// The exact cycle count of frequency over dt picoseconds, and the ratio
// word of a frequency (frequency * 2^64 / 10^12, rounded down).
uint64_t simul_cycles_in(uint64_t frequency, uint64_t ratio, uint64_t dt);
uint64_t simul_ratio_of(uint64_t frequency);

// Duration of n core cycles in ps (the wait table for n < 16).
uint64_t simul_core_cycles(const simul_instance& s, uint64_t n);

// Timers. A timer of no model, for the system's own timed events.
simul_timer* simul_timer_new_internal(simul_instance& s, sim_timer_fn callback, void* owner, uint32_t user);
simul_timer* simul_timer_new(simul_instance& s, simul_model* model, simul_callback callback, simul_user user);
// Arms (or re-arms) a timer: 1, or -1 after reporting "trying to set timed
// event to past" (the timer stays unarmed).
int simul_timer_start(simul_instance& s, simul_timer& t, uint32_t mode, uint64_t value);
void simul_timer_stop(simul_instance& s, simul_timer& t);
void simul_timers_stop_all(simul_instance& s);
// Expires the first armed timer: time := its due time, a periodic one is
// re-armed, its callback runs (under the callback budget).
void simul_timer_expire_next(simul_instance& s);
// Moves the time to target, expiring the timers it passes (those due
// earlier than target); never moves it back.
void simul_time_advance(simul_instance& s, uint64_t target);
// SIMUL_Stall: 1, or -1 after reporting a target not later than now.
int simul_stall(simul_instance& s, uint32_t mode, uint64_t value);

// Drops a model's timers (disarmed first).
void simul_timers_drop_model(simul_instance& s, const simul_model* model);

}  // namespace ksx
