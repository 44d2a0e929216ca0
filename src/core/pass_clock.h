// The main-loop pass's clock.
//
// A pass reads the tick counter once, as it begins. The work inside it that
// times itself in tens or hundreds of milliseconds (the devices' per-pass
// polls, the live windows' redraw budget) takes that tick instead of reading
// the counter again: a read costs as much as a few hundred instructions on a
// virtual machine, and a script's PRINT runs a whole pass for every line.
// Outside a pass the counter itself is read.
#pragma once
#include <cstdint>

namespace ksx {

// The tick the running pass began at; ticks_ms() outside a pass.
uint32_t pass_ticks_ms();

// Marks a pass for its lifetime, with `now` as its tick. A pass run inside
// another one notes its own (later) tick, which stays for the rest of the
// outer pass: the pass's tick never goes back.
struct pass_clock_scope {
    explicit pass_clock_scope(uint32_t now);
    ~pass_clock_scope();
    pass_clock_scope(const pass_clock_scope&) = delete;
    pass_clock_scope& operator=(const pass_clock_scope&) = delete;
};

// break_interval_restart with the tick just read.
void break_interval_restart_at(uint32_t now);

}  // namespace ksx
