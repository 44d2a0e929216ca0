// The simulator as a target back-end.
//
// When the configuration selects the simulator, the debugger core installs
// `sim_backend_request` as its one target request handler: every target
// operation (mode change, status poll, memory and register access, step,
// go, break) arrives as a `link_request` and is answered in the same record,
// through its result byte and data area.
//
// The simulated target's memory, peripherals, clocks, timers and input
// lines are the simulator models' (sim_model_services); the back-end reaches
// memory only through them. The back-end keeps its own context image, the
// master copy of the target's registers between requests: requests that
// execute, reset or change registers load it into the engine and save it
// back, so a replay client may own the engine in between. A running target
// executes in slices of 100 instructions during the debugger's status polls,
// until the poll deadline the models give.
//
// Time: the decrementer counts down on the models' clock 2 and expires
// through a model timer; the time base counts on clock 0 on Book E cores
// and on clock 2 on the others. Both are kept as a value and the clock
// reading at which it was set, and brought up to date when read.
#pragma once
#include <cstdint>

#include "debug/link_request.h"
#include "sim/sim_context.h"

namespace ksx {

struct sim_core;

struct sim_backend_state {
    sim_context image;  // the target's registers between requests
    int dec_timer;      // the decrementer's model timer; -1 until the first mode request with a mode
    // The fixed-interval timer's and the watchdog's model timers (the
    // PPC4xx and the e500/e200); -1 as dec_timer.
    int fit_timer, watchdog_timer;
    bool image_loaded;  // the image is in the engine (inside a request that loaded it)
    // A running target stops, as at a break, once the engine has executed
    // this many instructions (a tool's run limit); no limit by default.
    uint64_t stop_at_count;
};

// No image (all zero), no timer.
void sim_backend_reset(sim_core& core);
inline void sim_backend_reset() { sim_backend_reset(sim_selected_core()); }

// Serves one request on a core; returns the reply length (144 + data
// bytes; the debugger core reads the result byte, not this value).
int sim_backend_serve(sim_core& core, link_request& request);
// The target handler form, on the selected core: the simulator keeps its
// own state, so `backend` is not used, and neither are the length word and
// the module address.
int sim_backend_request(void* backend, link_request& request, request_length_word length,
                        uint32_t module_address);
inline int sim_backend_request(link_request& request) { return sim_backend_request(nullptr, request, {}, 0); }
// Whether the back-end answers a request code (every other code is answered
// 255 and changes nothing).
bool sim_backend_serves(uint8_t code);

// The back-end's memory callbacks (installed at the start of every
// request): everything is known; a bus error becomes a machine check at
// the next run and asks the models' current run to stop.
void backend_read(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known);
void backend_write(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known);
// Their bus part, for an access the data cache did not serve (address
// the effective one, real the address it reaches).
void sim_backend_bus_read(sim_core& core, uint32_t address, uint32_t real, int kind, uint32_t* value);
void sim_backend_bus_write(sim_core& core, uint32_t address, uint32_t real, int kind, uint32_t value);

// What dcbz's block comes to in the back-end (sim_backend_dcbz).
enum sim_dcbz_outcome : uint8_t {
    sim_dcbz_stores,     // no cache takes it: the record stores the zero words
    sim_dcbz_zeroed,     // the data cache allocated and zeroed its lines
    sim_dcbz_alignment,  // cache-inhibited or write-through storage: the alignment interrupt
};
// dcbz's block of bytes at first (aligned to its size): on a PPC440 whose TLB
// translates, a page its entry marks cache-inhibited (I) or write-through
// (W) takes the alignment interrupt (an address no entry maps, or a page
// the store is not permitted, goes to the stores, which take the TLB's
// interrupts as any store); otherwise the data cache, when it is on and
// takes every line of the block, allocates them without reading memory
// (sim_cache_zero_block) at the block's real address, and a data
// comparator sees the block's words stored as the word stores would show
// them; else the stores.
sim_dcbz_outcome sim_backend_dcbz(sim_core& core, uint32_t first, uint32_t bytes);

// The simulator side of the interrupt command: raises the external
// interrupt line and gives the vector for its next entry (0 = the default
// offset 0x500). The level is not used.
void sim_interrupt(sim_core& core, uint32_t level, uint32_t vector);
inline void sim_interrupt(uint32_t level, uint32_t vector) { sim_interrupt(sim_selected_core(), level, vector); }

// Time keeping on the working context, for the requests and for the
// special-register moves of the handlers in back-end mode.
// Arms the decrementer from DEC: it expires after DEC + 1 ticks of clock 2.
void sim_backend_arm_decrementer(sim_core& core);
// DEC = the armed value less the clock-2 ticks since arming.
void sim_backend_update_decrementer(sim_core& core);
// Takes TBU:TBL as the time base now.
void sim_backend_set_time_base(sim_core& core);
// TBU:TBL = the time base set last plus the ticks of its clock since then.
void sim_backend_update_time_base(sim_core& core);

// The timers of the PPC4xx (PIT, FIT, watchdog) and of the e500/e200 (FIT
// and watchdog beside the decrementer), in TCR and TSR as both lay them
// out; the 4xx PIT interrupt enable is where Book E has the decrementer's.
// On the 4xx the PIT counts in the decrementer's words (DEC the count,
// DECAR the value last written, which auto-reload takes) at the time-base
// rate and raises TSR[PIS] when it reaches 0; the FIT and the watchdog
// end a period when their time-base bit (TCR FP, WP; on Book E with
// FPEXT, WPEXT) turns from 0 to 1. They count while TCR enables their
// interrupt (the watchdog also while WRC asks for a reset).
namespace sim_tcr {
inline constexpr uint32_t wp = 0xC0000000u, wrc = 0x30000000u, wie = 0x08000000u, pie = 0x04000000u,
                          fp = 0x03000000u, fie = 0x00800000u, are = 0x00400000u, wpext = 0x001E0000u,
                          fpext = 0x0001E000u;
}  // namespace sim_tcr
namespace sim_tsr {
inline constexpr uint32_t enw = 0x80000000u, wis = 0x40000000u, wrs = 0x30000000u, pis = 0x08000000u,
                          dis = 0x08000000u, fis = 0x04000000u;
}  // namespace sim_tsr
// Whether the core has these timers: the 4xx's (fixed vector offsets) or
// Book E's (the SPE cores and the PPC440).
bool sim_timers_4xx(const sim_core& core);
bool sim_timers_booke(const sim_core& core);
// The interrupt of these timers the core takes now (its status in TSR,
// its enable in TCR, MSR[CE] for the critical watchdog interrupt, MSR[EE]
// for the others), highest first.
enum sim_timer_interrupt : int { sti_none, sti_watchdog, sti_pit, sti_fit };
sim_timer_interrupt sim_timer_interrupt_due(const sim_core& core);
// TCR, TSR or the time base changed: the FIT and the watchdog count on from
// their new settings, and a due interrupt ends the run slice.
void sim_backend_timers_changed(sim_core& core);
// Brings TSR's FIT and watchdog time-outs up to the time base now (they
// count whether or not TCR enables their interrupt): before TSR is read
// and before TCR, TSR or the time base is written.
void sim_backend_update_timer_status(sim_core& core);
// MSR changed while the back-end runs the core: an interrupt now enabled
// and pending (a timer's or the decrementer's) ends the run slice, so that
// it is taken before the next instruction.
void sim_backend_interrupts_enabled(sim_core& core);
// The PIT written (mtspr or the debugger): count and reload value, counting
// from now.
void sim_backend_write_pit(sim_core& core, uint32_t value);

}  // namespace ksx
