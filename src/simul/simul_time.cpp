// Simulated time, clocks and timers.
#include "simul/simul_time.h"

#include <algorithm>

#include "simul/simul_bus.h"

namespace ksx {

namespace {

using u128 = unsigned __int128;

// Only the low four bits pick the clock; the bits from 8 up may carry a bus ratio, which
// take_ratio reads.
const simul_clock& clock_of(const simul_instance& s, uint32_t word) { return s.time.clocks[word & 15]; }

uint64_t count_now(const simul_instance& s, const simul_clock& c) {
    // The count is worked out afresh from the base each time instead of being added up in steps,
    // so rounding does not build up between two changes of the clock.
    return c.base_count + simul_cycles_in(c.frequency, c.ratio, s.time.now - c.base_time);
}

// next_due repeats the due time of the list's head so that simul_time_advance can test one word.
// It must be refreshed after each change of the list; an empty list gives simul_time_never.
void refresh_next_due(simul_instance& s) { s.time.next_due = s.time.first ? s.time.first->due : simul_time_never; }

void unlink(simul_instance& s, simul_timer& t) {
    // An unarmed timer is left alone, so starting, stopping and dropping can call this without
    // asking first.
    if (!t.armed) return;
    (t.prev ? t.prev->next : s.time.first) = t.next;
    (t.next ? t.next->prev : s.time.last) = t.prev;
    t.prev = t.next = nullptr;
    t.armed = false;
    refresh_next_due(s);
}

// Behind every timer due earlier or at the same time: equal due times
// expire in the order they were armed.
void insert(simul_instance& s, simul_timer& t) {
    simul_time_state& q = s.time;
    simul_timer* after = nullptr;
    // The ends are tried before the walk. With timers due at 100, 200 and 200, a new one at 200
    // goes last, one at 50 goes first, and one at 150 is found by walking to the timer at 100.
    if (q.last && t.due >= q.last->due) {
        after = q.last;
    } else if (q.first && t.due < q.first->due) {
        after = nullptr;
    } else {
        for (simul_timer* p = q.first; p && p->due <= t.due; p = p->next) after = p;
    }
    t.prev = after;
    // The successor is read here, before the neighbours' links are changed to point at t.
    t.next = after ? after->next : q.first;
    (t.prev ? t.prev->next : q.first) = &t;
    (t.next ? t.next->prev : q.last) = &t;
    t.armed = true;
    refresh_next_due(s);
}

void rebuild_wait_table(simul_instance& s) {
    const uint64_t period = s.time.clocks[0].period;
    // Entry n is the length of n core cycles: at 10 MHz the period is 100,000 ps and entry 3 holds
    // 300,000.
    for (uint64_t i = 0; i < 16; ++i) s.time.wait_table[i] = i * period;
}

// The base of a clock moves to now with its count of now; armed cycle
// timers of the clock whose period changed keep their remaining cycles.
void rebase(simul_instance& s, uint32_t clock, uint64_t count, uint64_t old_frequency, uint64_t old_ratio) {
    simul_bus_caches_reset(s);
    simul_clock& c = s.time.clocks[clock];
    c.base_time = s.time.now;
    c.base_count = count;
    c.ratio = simul_ratio_of(c.frequency);
    // The timers are collected first, because unlinking and inserting them during the walk would
    // change the links it follows.
    std::vector<simul_timer*> moved;
    for (simul_timer* t = s.time.first; t; t = t->next)
        if ((t->mode & SIMUL_TIME_CYCLES) && (t->mode & 15) == clock && t->period != c.period) moved.push_back(t);
    for (simul_timer* t : moved) {
        // Whole cycles left at the old rate, at least 1 so that the timer stays in the future.
        // With 250,000 ps left at 10 MHz, 2 cycles remain; at 5 MHz, with a period of 200,000 ps,
        // the timer is due in 400,000 ps.
        const uint64_t remaining = std::max<uint64_t>(1, simul_cycles_in(old_frequency, old_ratio, t->due - s.time.now));
        unlink(s, *t);
        t->period = c.period;
        // Scaled from the number of cycles first given, so repeated clock changes do not add
        // rounding.
        t->interval = t->interval_given * c.period;
        t->due = s.time.now + remaining * c.period;
        insert(s, *t);
    }
    if (clock == 0) rebuild_wait_table(s);
}

void set_one(simul_instance& s, uint32_t clock, uint64_t frequency, uint64_t period) {
    simul_clock& c = s.time.clocks[clock];
    // The count must be taken before the frequency changes, or the time already passed would be
    // counted at the new rate.
    const uint64_t count = count_now(s, c);
    const uint64_t old_frequency = c.frequency, old_ratio = c.ratio;
    c.frequency = frequency;
    c.period = period;
    rebase(s, clock, count, old_frequency, old_ratio);
}

// Turns a frequency into a period and a period into a frequency, rounded down: 3 MHz gives 333,333
// ps. Zero stays zero instead of dividing.
uint64_t per(uint64_t value) { return value ? simul_ps_per_second / value : 0; }

void set_coupled(simul_instance& s, uint32_t clock, uint64_t frequency, uint64_t period) {
    set_one(s, clock, frequency, period);
    // Clock 0 runs at the ratio times clock 1, and setting either one moves the other. With a
    // ratio of 4, 40 MHz on clock 0 gives 10 MHz on clock 1. The ratio must be at least 1, as it
    // divides here.
    const uint64_t ratio = s.time.bus_ratio;
    if (clock == 0) {
        const uint64_t f1 = s.time.clocks[0].frequency / ratio;
        set_one(s, 1, f1, per(f1));
    } else if (clock == 1) {
        const uint64_t f0 = s.time.clocks[1].frequency * ratio;
        set_one(s, 0, f0, per(f0));
    }
}

void take_ratio(simul_instance& s, uint32_t word) {
    // The ratio sits from bit 8 up: word 0x401 names clock 1 with a ratio of 4. A word of 255 or
    // less keeps the present ratio, and one above 256 is cut to 256.
    if ((word & 15) <= 1 && word > 255) s.time.bus_ratio = std::clamp<uint32_t>(word >> 8, 1, 256);
}

uint64_t time_value(const simul_instance& s, uint32_t mode, uint64_t value, uint64_t* period) {
    uint64_t v = value;
    if (mode & SIMUL_TIME_CYCLES) {
        // Cycles become picoseconds at the clock's present period. For a value already in
        // picoseconds the caller's period is left untouched.
        const uint64_t p = s.time.clocks[mode & 15].period;
        v = value * p;
        if (period) *period = p;
    }
    return v;
}

}  // namespace

uint64_t simul_ratio_of(uint64_t frequency) {
    // Cycles per picosecond as a 64-bit binary fraction. At one terahertz the quotient is 2 to the
    // 64th, one more than fits, so it is held at the largest value.
    const u128 r = (u128(frequency) << 64) / simul_ps_per_second;
    return r > u128(~uint64_t(0)) ? ~uint64_t(0) : uint64_t(r);
}

uint64_t simul_cycles_in(uint64_t frequency, uint64_t ratio, uint64_t dt) {
    const u128 exact = u128(frequency) * dt;
    // A clock of a terahertz or more has no ratio word: divide.
    if (frequency >= simul_ps_per_second) {
        const u128 r = exact / simul_ps_per_second;
        return r > u128(~uint64_t(0)) ? ~uint64_t(0) : uint64_t(r);
    }
    // The ratio (rounded down by less than one) gives the count or one
    // less; the remainder decides.
    uint64_t r = uint64_t((u128(ratio) * dt) >> 64);
    // At 10 MHz and 100,000 ps the rounded ratio gives 0 cycles, but the remainder is a full 10 to
    // the 12th, so the count is corrected to exactly 1.
    if (exact - u128(r) * simul_ps_per_second >= simul_ps_per_second) ++r;
    return r;
}

void simul_clocks_default(simul_instance& s) {
    // Set first because set_coupled divides by it. Clocks 0 and 1 then both start at 10 MHz, and
    // clock 2 at 1 MHz.
    s.time.bus_ratio = 1;
    set_coupled(s, 0, 10000000, per(10000000));
    set_one(s, 2, 1000000, per(1000000));
}

uint64_t simul_get_time(const simul_instance& s) { return s.time.now; }
uint64_t simul_clock_frequency(const simul_instance& s, uint32_t word) { return clock_of(s, word).frequency; }
uint64_t simul_clock_period(const simul_instance& s, uint32_t word) { return clock_of(s, word).period; }
uint64_t simul_clock_cycles(const simul_instance& s, uint32_t word) { return count_now(s, clock_of(s, word)); }

void simul_set_clock_frequency(simul_instance& s, uint32_t word, uint64_t hz) {
    // The ratio in the word is taken before the coupling, so the partner clock already follows the
    // new one.
    take_ratio(s, word);
    set_coupled(s, word & 15, hz, per(hz));
}

void simul_set_clock_period(simul_instance& s, uint32_t word, uint64_t ps) {
    take_ratio(s, word);
    // The given period is stored as it is, and only the frequency is derived and rounded.
    set_coupled(s, word & 15, per(ps), ps);
}

void simul_set_bus_ratio(simul_instance& s, uint32_t ratio) {
    s.time.bus_ratio = std::clamp<uint32_t>(ratio, 1, 256);
    const simul_clock& c0 = s.time.clocks[0];
    // Clock 0 keeps its frequency and clock 1 is recomputed from it.
    set_coupled(s, 0, c0.frequency, c0.period);
}

uint64_t simul_core_cycles(const simul_instance& s, uint64_t n) {
    // Both branches give the same time; the table only saves the multiplication for short counts.
    return n < 16 ? s.time.wait_table[n] : n * s.time.clocks[0].period;
}

simul_timer* simul_timer_new_internal(simul_instance& s, sim_timer_fn callback, void* owner, uint32_t user) {
    auto t = std::make_unique<simul_timer>();
    t->internal = callback;
    t->internal_owner = owner;
    t->internal_user = user;
    s.time.timers.push_back(std::move(t));
    // The timer is owned by timers, and internal holds a plain pointer to it. Each timer has its
    // own allocation, so the pointer survives growth of the owning list.
    s.time.internal.push_back(s.time.timers.back().get());
    return s.time.timers.back().get();
}

simul_timer* simul_timer_new(simul_instance& s, simul_model* model, simul_callback callback, simul_user user) {
    auto t = std::make_unique<simul_timer>();
    t->model = model;
    t->callback = callback;
    t->user = user;
    s.time.timers.push_back(std::move(t));
    return s.time.timers.back().get();
}

int simul_timer_start(simul_instance& s, simul_timer& t, uint32_t mode, uint64_t value) {
    // A restart takes the timer out of its old place first. If the new time is then refused, the
    // timer stays unarmed.
    unlink(s, t);
    t.interval_given = value;
    t.interval = time_value(s, mode, value, &t.period);
    const uint64_t due = (mode & (SIMUL_TIME_RELATIVE | SIMUL_TIME_PERIODIC)) ? s.time.now + t.interval : t.interval;
    // The due time must lie strictly after now. A zero interval is refused too, so a periodic
    // timer moves time on with each expiry.
    if (due <= s.time.now) {
        simul_fail(s, "trying to set timed event to past");
        return -1;
    }
    t.due = due;
    t.mode = mode;
    insert(s, t);
    return 1;
}

void simul_timer_stop(simul_instance& s, simul_timer& t) { unlink(s, t); }

void simul_timers_stop_all(simul_instance& s) {
    while (s.time.first) unlink(s, *s.time.first);
}

void simul_timer_expire_next(simul_instance& s) {
    simul_timer* t = s.time.first;
    if (!t) return;
    unlink(s, *t);
    // Time moves to the due time before the callback runs, and never backwards.
    s.time.now = std::max(s.time.now, t->due);
    // Re-armed before the callback, so the callback may stop or restart its own timer and have the
    // last word.
    if (t->mode & SIMUL_TIME_PERIODIC) simul_timer_start(s, *t, t->mode, t->interval_given);
    // When no budget is granted the callback is left out, though time has moved and the timer has
    // been taken off or re-armed.
    if (!simul_budget_take(s)) return;
    if (t->internal) {
        t->internal(t->internal_owner, t->internal_user);
        return;
    }
    simul_callback_record r{};
    simul_record_header(s, r, SIMUL_TYPE_TIMER);
    t->callback(&s.processor.record, &r, t->user);
}

void simul_time_advance(simul_instance& s, uint64_t target) {
    if (target <= s.time.next_due) {
        if (target > s.time.now) s.time.now = target;
        return;
    }
    // A timer due exactly at the target stays armed: with one due at 500, an advance to 500 only
    // sets the time, and a later advance to 501 runs it.
    while (s.time.next_due < target) {
        const int32_t budget = s.budget;
        simul_timer_expire_next(s);
        // A used-up budget ends the expiries (a runaway periodic timer
        // would otherwise keep the loop going).
        if (budget <= 1 && s.budget <= 1) break;
    }
    // A callback may itself have moved time past the target, and then the later time stands.
    if (target > s.time.now) s.time.now = target;
}

int simul_stall(simul_instance& s, uint32_t mode, uint64_t value) {
    const uint64_t v = time_value(s, mode, value, nullptr);
    // A stall reads its mode as a timer start does, with periodic counted as relative. Timers due
    // before the target expire on the way.
    const uint64_t target = (mode & (SIMUL_TIME_RELATIVE | SIMUL_TIME_PERIODIC)) ? s.time.now + v : v;
    if (target <= s.time.now) {
        simul_fail(s, "trying to set timed event to past");
        return -1;
    }
    simul_time_advance(s, target);
    return 1;
}

void simul_timers_drop_model(simul_instance& s, const simul_model* model) {
    auto& v = s.time.timers;
    // Armed timers leave the list before they are destroyed; otherwise the list would still link
    // to freed ones.
    for (auto& t : v)
        if (t->model == model) unlink(s, *t);
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& t) { return t->model == model; }), v.end());
}

}  // namespace ksx
