// The simulator's target back-end: one handler per request code in a table,
// the SPR space the debugger reaches through memory requests, the memory
// callbacks, and the decrementer and time-base models.
#include "sim/sim_backend.h"
#include "sim/sim_block.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/host.h"
#include "sim/sim_insn.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {


// --- the image ------------------------------------------------------------------

void load_image(sim_core& core) {
    core.engine.ctx = core.backend.image;
    core.backend.image_loaded = true;
}

void save_image(sim_core& core) {
    core.backend.image = core.engine.ctx;
    core.backend.image_loaded = false;
}

// The context that holds the target's registers right now: the engine's
// while a request has loaded the image, else the image.
sim_context& live_context(sim_core& core) { return core.backend.image_loaded ? core.engine.ctx : core.backend.image; }

// Ends the models' current run slice (not the run): the loop then sees a
// new pending event.
void request_stop(sim_core& core) {
    uint32_t* state = core.services.models.run_state;
    if (*state == sim_run_running) *state = sim_run_stop_requested;
}

// --- time -------------------------------------------------------------------------

uint64_t clock_now(sim_core& core, int clock) {
    uint64_t count = 0;
    const sim_model_services& m = core.services.models;
    m.clock_read(m.context, clock, &count);
    return count;
}

bool booke_core(sim_core& core) { return (core.services.cpu.flags & (sim_cpu_spe | sim_cpu_booke_prefix)) != 0; }
int time_base_clock(sim_core& core) { return booke_core(core) ? 0 : 2; }

constexpr uint32_t tcr_die = 0x04000000u;  // decrementer interrupt enable
constexpr uint32_t tcr_are = 0x00400000u;  // auto-reload enable
constexpr uint64_t never = ~uint64_t(0);

// The PPC4xx's PIT in the decrementer's words: it counts at the time
// base's rate, and stops at 0, where it raises its status, instead of
// counting on below.
bool pit_core(const sim_core& core) { return sim_timers_4xx(core); }
int decrementer_clock(sim_core& core) { return pit_core(core) ? time_base_clock(core) : 2; }

void arm_decrementer(sim_core& core, uint32_t dec) {
    const int clock = decrementer_clock(core);
    core.engine.dec_value = dec;
    core.engine.dec_clock = clock_now(core, clock);
    if (core.backend.dec_timer < 0) return;
    if (pit_core(core)) {
        // The PIT's status rises on its step from 1 to 0; a PIT of 0 stands.
        if (dec != 0)
            core.services.models.start_timer(core.services.models.context, core.backend.dec_timer,
                                             sim_timer_relative_clock0 + clock, int64_t(dec));
        return;
    }
    core.services.models.start_timer(core.services.models.context, core.backend.dec_timer, sim_timer_relative_clock2,
                                     int64_t(uint64_t(dec) + 1));
}

uint32_t current_decrementer(sim_core& core) {
    const uint64_t elapsed = clock_now(core, decrementer_clock(core)) - core.engine.dec_clock;
    if (pit_core(core) && elapsed >= core.engine.dec_value) return 0;
    return core.engine.dec_value - uint32_t(elapsed);
}

uint64_t current_time_base(sim_core& core) {
    return core.engine.tb_reference + (clock_now(core, time_base_clock(core)) - core.engine.tb_clock_reference);
}

void set_time_base(sim_core& core, const sim_context& c) {
    core.engine.tb_reference = (uint64_t(c.reg[rw::tbu]) << 32) | c.reg[rw::tbl];
    core.engine.tb_clock_reference = clock_now(core, time_base_clock(core));
}

void set_status(sim_context& c, uint32_t bits) {
    c.reg[rw::tsr] |= bits;
    c.known[rw::tsr] |= bits;
}

// A status rose: an interrupt it makes due ends the run slice.
void status_raised(sim_core& core) {
    if (sim_timer_interrupt_due(core) != sti_none) request_stop(core);
}

// The PIT reached 0: its status, and with TCR[ARE] it starts again from the
// value last written.
void pit_expired(sim_core& core) {
    sim_context& c = live_context(core);
    sim_engine& e = core.engine;
    if (e.dec_value == 0) return;
    const uint64_t elapsed = clock_now(core, decrementer_clock(core)) - e.dec_clock;
    if (elapsed < e.dec_value) return;  // a count written since
    set_status(c, sim_tsr::pis);
    const uint32_t next = (c.reg[rw::tcr] & sim_tcr::are) ? c.reg[rw::decar] : 0;
    c.reg[rw::dec] = next;
    arm_decrementer(core, next);
    status_raised(core);
}

void decrementer_expired(void*, uint32_t) {
    sim_core& core = sim_selected_core();
    const uint32_t flags = core.services.cpu.flags;
    // The Book E decrementer: TCR's DIE and ARE (the PPC440's as the SPE
    // cores').
    if (flags & (sim_cpu_spe | sim_cpu_booke_ivor)) {
        sim_context& c = live_context(core);
        if (flags & sim_cpu_spe) set_status(c, sim_tsr::dis);
        if (c.reg[rw::tcr] & tcr_die) {
            core.engine.decrementer_pending = 1;
            request_stop(core);
        }
        if (c.reg[rw::tcr] & tcr_are) {
            c.reg[rw::dec] = c.reg[rw::decar];
            arm_decrementer(core, c.reg[rw::dec]);
        }
        return;
    }
    // The PPC4xx count in the PIT instead.
    if (pit_core(core)) {
        pit_expired(core);
        return;
    }
    if (flags & sim_cpu_booke_prefix) return;
    core.engine.decrementer_pending = 1;
    request_stop(core);
}

// The PPC440: Book E's timers with the 4xx's two-bit period codes.
bool ppc440_timers(const sim_core& core) {
    const uint32_t f = core.services.cpu.flags;
    return (f & sim_cpu_booke_ivor) && !(f & sim_cpu_spe);
}

// The FIT's and the watchdog's periods: the power of two (in time-base
// ticks) whose half is the time-base bit that TCR selects. The 4xx take
// 2^9 ... 2^21 (FIT) and 2^17 ... 2^29 (watchdog), the PPC440 2^13 ...
// 2^25 and 2^21 ... 2^33; the e500 and e200 number the time-base bit (0
// the most significant of 64) by FPEXT:FP and WPEXT:WP.
int fit_period_log2(const sim_core& core, uint32_t tcr) {
    const uint32_t fp = (tcr & sim_tcr::fp) >> 24;
    if (sim_timers_4xx(core)) return int(9 + 4 * fp);
    if (ppc440_timers(core)) return int(13 + 4 * fp);
    return 64 - int((((tcr & sim_tcr::fpext) >> 13) << 2) | fp);
}

int watchdog_period_log2(const sim_core& core, uint32_t tcr) {
    const uint32_t wp = (tcr & sim_tcr::wp) >> 30;
    if (sim_timers_4xx(core)) return int(17 + 4 * wp);
    if (ppc440_timers(core)) return int(21 + 4 * wp);
    return 64 - int((((tcr & sim_tcr::wpext) >> 17) << 2) | wp);
}

// The next time-base value after tb at which the bit of value 2^(n-1)
// turns from 0 to 1 (n from 1 to 64).
uint64_t next_bit_rise(uint64_t tb, int n) {
    const uint64_t mask = n >= 64 ? never : (uint64_t(1) << n) - 1;
    const uint64_t half = uint64_t(1) << (n - 1);
    const uint64_t delta = (half - tb) & mask;
    return delta ? tb + delta : tb + mask + (n >= 64 ? 0 : 1);
}

// Arms a model timer for the time-base value due (at most 2^40 ticks
// ahead: a longer wait arms again when that expires).
void arm_for_time_base(sim_core& core, int timer, uint64_t due) {
    if (timer < 0 || due == never) return;
    const uint64_t tb = current_time_base(core);
    uint64_t ticks = due > tb ? due - tb : 1;
    constexpr uint64_t longest = uint64_t(1) << 40;
    if (ticks > longest) ticks = longest;
    core.services.models.start_timer(core.services.models.context, timer,
                                     sim_timer_relative_clock0 + time_base_clock(core), int64_t(ticks));
}

void arm_fit(sim_core& core, const sim_context& c) {
    const uint32_t t = c.reg[rw::tcr];
    core.engine.fit_due =
        (t & sim_tcr::fie) ? next_bit_rise(current_time_base(core), fit_period_log2(core, t)) : never;
    arm_for_time_base(core, core.backend.fit_timer, core.engine.fit_due);
}

void arm_watchdog(sim_core& core, const sim_context& c) {
    const uint32_t t = c.reg[rw::tcr];
    core.engine.watchdog_due = (t & (sim_tcr::wie | sim_tcr::wrc))
                                   ? next_bit_rise(current_time_base(core), watchdog_period_log2(core, t))
                                   : never;
    arm_for_time_base(core, core.backend.watchdog_timer, core.engine.watchdog_due);
}

// The words whose writes change what the FIT and the watchdog count.
bool timer_word(int word) { return word == rw::tcr || word == rw::tsr || word == rw::tbl || word == rw::tbu; }

// Brings TSR's FIT and watchdog status up to the time base now: the FIT
// sets FIS at every end of its period; each of the watchdog's time-outs
// sets ENW, then WIS, then, with both set, makes the reset TCR[WRC] selects.
// Every time-out since the last update counts, under the TCR they ran with.
void update_timer_status(sim_core& core, sim_context& c) {
    if (!sim_timers_4xx(core) && !sim_timers_booke(core)) return;
    const uint64_t from = core.engine.timers_synced, to = current_time_base(core);
    core.engine.timers_synced = to;
    if (to <= from) return;
    const uint32_t t = c.reg[rw::tcr];
    if (next_bit_rise(from, fit_period_log2(core, t)) <= to) set_status(c, sim_tsr::fis);
    const int n = watchdog_period_log2(core, t);
    uint64_t at = next_bit_rise(from, n);
    for (int k = 0; k < 3 && at <= to && at > from; ++k) {
        const uint32_t status = c.reg[rw::tsr];
        if (!(status & sim_tsr::enw)) {
            set_status(c, sim_tsr::enw);
        } else if (!(status & sim_tsr::wis)) {
            set_status(c, sim_tsr::wis);
        } else {
            if (const uint32_t reset = (t & sim_tcr::wrc) >> 28) {
                core.engine.watchdog_reset = reset;
                request_stop(core);
            }
            break;
        }
        if (n >= 64) break;
        at += uint64_t(1) << n;
    }
}

// A timer's period ended while its interrupt (or, for the watchdog, its
// reset) is enabled: its status, and the timer armed for the next one.
void period_expired(uint64_t sim_engine::*due, int sim_backend_state::*timer,
                    void (*arm)(sim_core&, const sim_context&)) {
    sim_core& core = sim_selected_core();
    if (core.engine.*due == never) return;
    sim_context& c = live_context(core);
    if (current_time_base(core) < core.engine.*due) {
        arm_for_time_base(core, core.backend.*timer, core.engine.*due);
        return;
    }
    update_timer_status(core, c);
    arm(core, c);
    status_raised(core);
}

void fit_expired(void*, uint32_t) { period_expired(&sim_engine::fit_due, &sim_backend_state::fit_timer, arm_fit); }
void watchdog_expired(void*, uint32_t) {
    period_expired(&sim_engine::watchdog_due, &sim_backend_state::watchdog_timer, arm_watchdog);
}

void make_timers(sim_core& core) {
    const sim_model_services& m = core.services.models;
    if (core.backend.dec_timer < 0) core.backend.dec_timer = m.timer_create(m.context, decrementer_expired, nullptr, 0);
    if (!sim_timers_4xx(core) && !sim_timers_booke(core)) return;
    if (core.backend.fit_timer < 0) core.backend.fit_timer = m.timer_create(m.context, fit_expired, nullptr, 0);
    if (core.backend.watchdog_timer < 0)
        core.backend.watchdog_timer = m.timer_create(m.context, watchdog_expired, nullptr, 0);
}

// --- the decoded request --------------------------------------------------------------

struct request_args {
    uint32_t address;
    uint32_t length;
    int space;
    int width;
};

constexpr uint32_t round_up4(uint32_t n) { return (n + 3) & ~3u; }

// The cache arrays of the 6xx class and Book E (class 0xC0000 plus the
// cache code in the class word's low bits).
constexpr int cache_array_space = 0xC;
// The PPC4xx arrays: instructions in space 0xA (the second-level cache with
// class bit 0x800000), data in 0xB.
constexpr int array_4xx_ic = 0xA, array_4xx_dc = 0xB;
constexpr bool is_4xx_array(int space) { return space == array_4xx_ic || space == array_4xx_dc; }
// The space also holds the TLB classes (0xC0000 on the PPC4xx, 0xC0008 and
// up on the others): the PPC440's is its TLB, the others stay memory as
// they were.
bool cache_array_request(const sim_core& core, int space, uint32_t access_class) {
    const uint8_t f = core.cache.family;
    if (space == cache_array_space) return (f == scf_6xx || f == scf_e500 || f == scf_e200) && (access_class & 0xF) < 3;
    return (f == scf_4xx || f == scf_440) && is_4xx_array(space);
}
// The PPC440's TLB in class 0xC0000.
bool tlb440_request(const sim_core& core, int space, uint32_t access_class) {
    return core.cache.family == scf_440 && space == cache_array_space && (access_class & 0xF) == 0;
}
// The PPC440's debug port reaches memory through the core: an address of
// a class that is not absolute goes through the TLB (MSR[DS], PID) as the
// core's own data accesses do; an absolute one is the real address. An
// address no entry maps reaches no memory, and a read of a page that does
// not permit the core's reads in its mode (MSR[PR]) reads nothing: both
// fail as a bus error does, so no window shows bytes that were not read.
// A write needs the mapping only: the debugger plants its breakpoints in
// code pages the program itself may not write.
constexpr uint32_t class_absolute = 0x40000000u;
// Pieces within the smallest page, each translated on its own.
constexpr uint32_t tlb440_smallest_page = 0x400;
bool tlb440_translates(const sim_core& core, uint32_t access_class) {
    return sim_tlb440_fetch_translated(core.cache) && !(access_class & class_absolute);
}
// piece(real, offset, length, inhibited) for each piece of the range:
// its result, the first one that is not done ends the walk.
template <typename Piece>
int by_real_pieces(const sim_core& core, uint32_t address, uint32_t length, sim_tlb440_access access, Piece piece) {
    for (uint32_t k = 0; k < length;) {
        const uint32_t at = address + k;
        const uint32_t n = std::min(length - k, tlb440_smallest_page - (at & (tlb440_smallest_page - 1)));
        bool inhibited = false;
        uint32_t real = at;
        const sim_tlb440_result found = sim_tlb440_lookup(core, at, access, &real, &inhibited);
        if (found == sim_tlb440_miss || (found == sim_tlb440_denied && access == sim_tlb440_reading))
            return sim_block_bus_error;
        if (found == sim_tlb440_denied) real = sim_tlb440_translate(core, at, false, &inhibited);
        if (const int result = piece(real, k, n, inhibited); result != link_result_done) return result;
        k += n;
    }
    return link_result_done;
}
// A data access no entry of the PPC440's TLB maps or permits: nothing is
// read or written, the first one of the instruction is kept for the
// interrupt.
void tlb440_data_fault(sim_core& core, sim_tlb440_result fault, uint32_t address, bool store) {
    sim_tlb440& t = core.cache.tlb;
    if (t.data_fault) return;
    t.data_fault = fault;
    t.miss_store = store;
    t.miss_address = address;
}
int array_code(int space, uint32_t access_class) {
    if (space == cache_array_space) return int(access_class & 0xF);
    if (space == array_4xx_dc) return 1;
    return (access_class & 0x800000u) ? 2 : 0;
}

// --- SPR space ----------------------------------------------------------------------

// SPRs that are register words of the context; the others belong to the
// models' SPR space.
struct spr_word {
    uint16_t spr;
    int16_t word;
    int16_t also_written;  // a second word a write sets, -1 none
};

constexpr spr_word spr_words[] = {
    // SPR  word             also written
    {0, rw::cr, -1},
    {1, rw::xer, -1},
    {8, rw::lr, -1},
    {9, rw::ctr, -1},
    {22, rw::dec, -1},
    {26, rw::srr0, -1},
    {27, rw::srr1, -1},
    {48, rw::pid_read, rw::pid},  // the debugger's PID view; a write sets the PID too
    {54, rw::decar, -1},
    {61, rw::dear, -1},
    {62, rw::esr, -1},
    {256, rw::usprg0, -1},
    {272, rw::sprg0, -1},
    {273, rw::sprg0 + 1, -1},
    {274, rw::sprg0 + 2, -1},
    {275, rw::sprg0 + 3, -1},
    {276, rw::sprg4, -1},
    {277, rw::sprg4 + 1, -1},
    {278, rw::sprg4 + 2, -1},
    {279, rw::sprg4 + 3, -1},
    {284, rw::tbl, -1},
    {285, rw::tbu, -1},
    {287, rw::pvr, -1},
    {336, rw::tsr, -1},
    {340, rw::tcr, -1},
    {570, rw::mcsrr0, -1},
    {571, rw::mcsrr1, -1},
    {624, rw::mas0, -1},
    {625, rw::mas0 + 1, -1},
    {626, rw::mas0 + 2, -1},
    {627, rw::mas0 + 3, -1},
    {628, rw::mas4, -1},
    {633, rw::pid1, -1},
    {634, rw::pid2, -1},
    {1008, rw::hid0, -1},
    {1010, rw::l1csr0, -1},
};

// The PPC4xx timers' own numbers: TSR, TCR and the PIT (in the
// decrementer's words; a write sets the count and the reload value).
constexpr spr_word timer_4xx_words[] = {
    {984, rw::tsr, -1},
    {986, rw::tcr, -1},
    {987, rw::dec, rw::decar},
};

const spr_word* find_spr(const sim_core& core, uint32_t spr) {
    if (spr >= 984 && spr <= 987 && sim_timers_4xx(core))
        for (const spr_word& s : timer_4xx_words)
            if (s.spr == spr) return &s;
    for (const spr_word& s : spr_words)
        if (s.spr == spr) return &s;
    return nullptr;
}

// The value of a context word as the debugger reads it: the decrementer
// and the time base as they are now, not as they were last stored.
uint32_t spr_read_value(sim_core& core, const sim_context& c, int word) {
    if (word == rw::dec) return current_decrementer(core);
    if (word == rw::tbl) return uint32_t(current_time_base(core));
    if (word == rw::tbu) return uint32_t(current_time_base(core) >> 32);
    return c.reg[word];
}

int spr_read_one(sim_core& core, uint8_t* data, const request_args& a) {
    uint32_t unit_value = 0;
    if (sim_debug_spr_read(core, a.address / 4, &unit_value) || sim_cache_spr_read(core, a.address / 4, &unit_value)) {
        for (int i = 0; i < a.width && uint32_t(i) < a.length; ++i) data[i] = uint8_t(unit_value >> (24 - 8 * i));
        return link_result_done;
    }
    const spr_word* s = find_spr(core, a.address / 4);
    if (!s)
        return core.services.models.read_block(core.services.models.context, data, sim_space_spr, a.address, a.length,
                                               a.width);
    // The image, not the working context: a replay client may own that.
    if (s->word == rw::tsr) update_timer_status(core, core.backend.image);
    const uint32_t value = spr_read_value(core, core.backend.image, s->word);
    for (int i = 0; i < a.width && uint32_t(i) < a.length; ++i) data[i] = uint8_t(value >> (24 - 8 * i));
    return link_result_done;
}

// A read of several registers (a dump of SPR:) answers each of them.
int spr_read(sim_core& core, uint8_t* data, const request_args& a) {
    for (uint32_t off = 0; off < a.length; off += 4) {
        const int r = spr_read_one(core, data + off, {a.address + off, std::min(4u, a.length - off), a.space, 4});
        if (r != link_result_done) return r;
    }
    return link_result_done;
}

// Runs with the image loaded.
int spr_write_one(sim_core& core, const uint8_t* data, const request_args& a) {
    if (a.length != 0) {
        uint32_t unit_value = 0;
        for (int i = 0; i < a.width; ++i) unit_value = (unit_value << 8) | data[i];
        if (sim_debug_spr_write(core, a.address / 4, unit_value)) return link_result_done;
        if (sim_cache_spr_write(core, a.address / 4, unit_value)) return link_result_done;
    }
    const spr_word* s = find_spr(core, a.address / 4);
    if (!s)
        return core.services.models.write_block(core.services.models.context, data, sim_space_spr, a.address, a.length,
                                                a.width);
    if (a.length == 0) return link_result_done;  // no data, nothing to write
    uint32_t value = 0;
    for (int i = 0; i < a.width; ++i) value = (value << 8) | data[i];
    sim_context& c = core.engine.ctx;
    // The time-outs so far count under the old TCR, TSR and time base.
    if (timer_word(s->word)) update_timer_status(core, c);
    c.reg[s->word] = value;
    if (s->also_written >= 0) c.reg[s->also_written] = value;
    // A new DEC or time base counts from now, as the register request's do.
    if (s->word == rw::dec) sim_backend_arm_decrementer(core);
    if (s->word == rw::tbl || s->word == rw::tbu) sim_backend_set_time_base(core);
    if (s->word == rw::tcr || s->word == rw::tsr) sim_backend_timers_changed(core);
    return link_result_done;
}

int spr_write(sim_core& core, const uint8_t* data, const request_args& a) {
    if (a.length == 0) return spr_write_one(core, data, a);
    for (uint32_t off = 0; off < a.length; off += 4) {
        const int r = spr_write_one(core, data + off, {a.address + off, std::min(4u, a.length - off), a.space, 4});
        if (r != link_result_done) return r;
    }
    return link_result_done;
}

// --- register words ------------------------------------------------------------------

// Register words the write-one-register request may change.
constexpr bool register_writable(uint32_t n) {
    return n <= 31 || (n >= 33 && n <= 38) || (n >= 40 && n <= 45) || (n >= 52 && n <= 54) || n == 59 ||
           n == 60 || (n >= 64 && n <= 70) || (n >= 72 && n <= 78);
}

void words_out(uint8_t* data, const uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) put_u32be(data + 4 * i, words[i]);
}

void words_in(uint32_t* words, const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i) words[i] = get_u32be(data + 4 * i);
}

// Vector-unit register blocks: AltiVec VR0-VR31, VSCR and the rest up to
// SPEFSCR; SPE the upper register halves, then accumulator and SPEFSCR.
struct vector_block {
    int first_word, count, data_word;
};

int vector_blocks(sim_core& core, const vector_block** out) {
    static constexpr vector_block altivec[] = {{rw::vr0, 133, 0}};
    static constexpr vector_block spe[] = {{rw::gpr_upper0, 32, 0}, {rw::acc_high, 3, 32}};
    const uint32_t flags = core.services.cpu.flags;
    if (flags & sim_cpu_altivec) {
        *out = altivec;
        return 1;
    }
    if (flags & sim_cpu_spe) {
        *out = spe;
        return 2;
    }
    return 0;
}

// --- request handlers -------------------------------------------------------------------

using request_fn = void (*)(sim_core& core, link_request& r, const request_args& a);

void nothing(sim_core&, link_request&, const request_args&) {}

void system_mode(sim_core& core, link_request& r, const request_args&) {
    const uint8_t mode = link_request_option(r);
    load_image(core);
    core.engine.decrementer_pending = 0;
    core.engine.machine_check_pending = 0;
    core.engine.reset_taken = 0;
    sim_reset(core);
    sim_cache_reset(core);
    core.services.models.reset(core.services.models.context, mode != 0 ? 1 : 0);
    core.engine.watchdog_reset = 0;
    if (mode != 0) make_timers(core);
    sim_backend_arm_decrementer(core);
    sim_backend_timers_changed(core);
    save_image(core);
}

// The first run slice of a go and of a status poll.
constexpr int first_slice = 100;
// The longest slice a status poll grows to.
constexpr int longest_slice = 1 << 22;

// Runs a slice of at least `slice` instructions of a running target, up to
// where the walks end anyway (sim_walk_to_grid), fewer when the run limit
// comes first; at the limit the run stops (false). So a slice whose length
// followed the host's time cuts no walk that a longer one would not have cut.
bool run_slice(sim_core& core, int slice = first_slice) {
    const uint64_t done = core.engine.instructions;
    const uint64_t stop_at = core.backend.stop_at_count;
    if (done >= stop_at) {
        core.services.models.stop(core.services.models.context);
        return false;
    }
    const uint64_t last = done + uint64_t(slice) - 1;
    const uint64_t end = last + uint64_t(sim_walk_to_grid(last));
    sim_run(core, int(std::min<uint64_t>(end - done, stop_at - done)));
    return true;
}

uint64_t host_us() {
    uint32_t high = 0;
    const uint32_t low = host().time_us(&high);
    return (uint64_t(high) << 32) | low;
}

void status(sim_core& core, link_request& r, const request_args&) {
    const sim_model_services& m = core.services.models;
    load_image(core);
    uint8_t* data = link_data(r);
    data[0] = *m.running ? 1 : 0;
    data[1] = data[2] = 0;
    const uint32_t deadline = m.poll(m.context, 0);
    // The tick count is read before every slice; the hook is looked up once.
    // A slice that took less than a millisecond of the host's time is
    // followed by one twice as long, so that a fast target does not spend
    // its time between slices; whatever must stop a run inside a slice
    // (an event, a break, a stop) ends the slice itself.
    uint32_t (*const ticks)() = host().ticks_ms;
    int slice = first_slice;
    while (*m.running && *m.run_state != sim_run_stopped) {
        if (int32_t(ticks() - deadline) >= 0) break;
        *m.run_state = sim_run_running;
        const uint64_t start = slice < longest_slice ? host_us() : 0;
        if (!run_slice(core, slice)) break;
        if (slice < longest_slice && host_us() - start < 1000) slice *= 2;
    }
    m.pace(m.context);
    save_image(core);
}

void read_memory(sim_core& core, link_request& r, const request_args& a) {
    uint8_t* data = link_data(r);
    const sim_model_services& m = core.services.models;
    int result;
    if (a.space == sim_space_spr)
        result = spr_read(core, data, {a.address & ~3u, round_up4(a.length), a.space, 4});
    else if (a.space == sim_space_dcr)
        result = m.read_block(m.context, data, sim_space_dcr, a.address & ~3u, round_up4(a.length), 4);
    else if (cache_array_request(core, a.space, link_param(r, 2))) {
        sim_cache_array_read(core, array_code(a.space, link_param(r, 2)), a.address, data, a.length);
        result = link_result_done;
    } else if (tlb440_request(core, a.space, link_param(r, 2))) {
        sim_tlb440_image_read(core, a.address, data, a.length);
        result = link_result_done;
    } else if (tlb440_translates(core, link_param(r, 2))) {
        result = by_real_pieces(core, a.address, a.length, sim_tlb440_reading,
                                [&](uint32_t real, uint32_t k, uint32_t n, bool inhibited) {
            const int got = m.read_block(m.context, data + k, sim_space_memory, real, n, a.width);
            if (got == link_result_done && !inhibited) sim_cache_debugger_read(core, real, data + k, n);
            return got;
        });
    } else {
        result = m.read_block(m.context, data, sim_space_memory, a.address, a.length, a.width);
        if (result == link_result_done) sim_cache_debugger_read(core, a.address, data, a.length);
    }
    link_set_result(r, uint8_t(result));
}

void write_memory(sim_core& core, link_request& r, const request_args& a) {
    const uint8_t* data = link_data(r);
    const sim_model_services& m = core.services.models;
    load_image(core);
    int result;
    if (a.space == sim_space_spr)
        result = spr_write(core, data, {a.address & ~3u, round_up4(a.length), a.space, 4});
    else if (a.space == sim_space_dcr)
        result = m.write_block(m.context, data, sim_space_dcr, a.address & ~3u, round_up4(a.length), 4);
    else if (tlb440_request(core, a.space, link_param(r, 2))) {
        sim_tlb440_image_write(core, a.address, data, a.length);
        result = link_result_done;
    } else if (tlb440_translates(core, link_param(r, 2))) {
        result = by_real_pieces(core, a.address, a.length, sim_tlb440_writing,
                                [&](uint32_t real, uint32_t k, uint32_t n, bool) {
            const int put = m.write_block(m.context, data + k, sim_space_memory, real, n, a.width);
            if (put == link_result_done) sim_cache_debugger_write(core, real, data + k, n);
            return put;
        });
    } else {
        result = m.write_block(m.context, data, sim_space_memory, a.address, a.length, a.width);
        if (result == link_result_done) sim_cache_debugger_write(core, a.address, data, a.length);
    }
    link_set_result(r, uint8_t(result));
    save_image(core);
}

void read_vector_registers(sim_core& core, link_request& r, const request_args&) {
    const vector_block* blocks = nullptr;
    const int n = vector_blocks(core, &blocks);
    for (int i = 0; i < n; ++i)
        words_out(link_data(r) + 4 * blocks[i].data_word, &core.backend.image.reg[blocks[i].first_word],
                  blocks[i].count);
}

void write_vector_registers(sim_core& core, link_request& r, const request_args&) {
    const vector_block* blocks = nullptr;
    const int n = vector_blocks(core, &blocks);
    for (int i = 0; i < n; ++i)
        words_in(&core.backend.image.reg[blocks[i].first_word], link_data(r) + 4 * blocks[i].data_word,
                 blocks[i].count);
}

void read_registers(sim_core& core, link_request& r, const request_args&) {
    load_image(core);
    sim_backend_update_decrementer(core);
    sim_backend_update_time_base(core);
    update_timer_status(core, core.engine.ctx);
    save_image(core);
    uint32_t words[79];
    std::memcpy(words, core.backend.image.reg, sizeof words);
    sim_cache_register_words(core, words, 79);
    words_out(link_data(r), words, 79);
}

void write_register(sim_core& core, link_request& r, const request_args& a) {
    if (a.length == 0) return;
    const uint32_t n = a.address / 4;
    if (!register_writable(n)) return;
    load_image(core);
    if (timer_word(int(n))) update_timer_status(core, core.engine.ctx);
    core.engine.ctx.reg[n] = get_u32be(link_data(r));
    if (n == rw::dec) sim_backend_arm_decrementer(core);
    if (n == rw::tbl || n == rw::tbu) sim_backend_set_time_base(core);
    if (n == rw::tcr || n == rw::tsr) sim_backend_timers_changed(core);
    if (n == rw::msr) sim_backend_interrupts_enabled(core);
    save_image(core);
}

// FPR bytes, then FPSCR and the word after it at data words 64 and 65.
void read_fpu_registers(sim_core& core, link_request& r, const request_args&) {
    const sim_context& c = core.backend.image;
    words_out(link_data(r), &c.reg[rw::fpr0], 64);
    words_out(link_data(r) + 256, &c.reg[rw::fpscr], 2);
}

void write_fpu_registers(sim_core& core, link_request& r, const request_args&) {
    sim_context& c = core.backend.image;
    words_in(&c.reg[rw::fpr0], link_data(r), 64);
    words_in(&c.reg[rw::fpscr], link_data(r) + 256, 2);
}

void sample_pc(sim_core& core, link_request& r, const request_args&) {
    uint8_t* data = link_data(r);
    std::memset(data, 0, 6);
    put_u32be(data + 8, core.backend.image.reg[rw::pc]);
}

void single_step(sim_core& core, link_request& r, const request_args&) {
    load_image(core);
    sim_debug_run_options(core, r.bytes);
    const sim_model_services& m = core.services.models;
    m.start(m.context);
    sim_debug_run_start(core);
    sim_run(core, 1);
    m.stop(m.context);
    save_image(core);
}

void go(sim_core& core, link_request& r, const request_args&) {
    load_image(core);
    sim_debug_run_options(core, r.bytes);
    core.services.models.start(core.services.models.context);
    sim_debug_run_start(core);
    run_slice(core);
    save_image(core);
}

void break_target(sim_core& core, link_request&, const request_args&) {
    load_image(core);
    core.services.models.stop(core.services.models.context);
    save_image(core);
}

// The debug unit's control images (on-chip debug request); a payload of
// another form is not served.
void onchip_images(sim_core& core, link_request& r, const request_args& a) {
    load_image(core);
    if (!sim_debug_images(core, link_data(r), a.length)) link_set_result(r, link_result_not_served);
    save_image(core);
}

// The debug data channel's probe side: open, close, or one exchange.
void data_channel(sim_core& core, link_request& r, const request_args&) {
    if (!sim_channel_request(core, link_request_option(r), link_data(r), link_param(r, 1), link_param(r, 2),
                             link_param(r, 3), uint32_t(link_request_data_size)))
        link_set_result(r, link_result_not_served);
}

// Flag memory: the flag bytes of a range (params 1 address, 3 count) in
// runs: a control byte n (1-127) with bit 7 set repeats the next byte n
// times, without it n bytes follow as they are.
void read_flags(sim_core& core, link_request& r, const request_args&) {
    const sim_model_services& m = core.services.models;
    const uint32_t count = link_param(r, 3);
    // Runs of literal bytes grow the data by one byte in 127.
    if (!m.flag_read || count > link_request_data_size / 128 * 127) {
        link_set_result(r, link_result_not_served);
        return;
    }
    std::vector<uint8_t> flags(count);
    m.flag_read(m.context, link_param(r, 1), count, flags.data());
    uint8_t* out = link_data(r);
    size_t at = 0;
    for (uint32_t i = 0; i < count;) {
        uint32_t same = 1;
        while (i + same < count && same < 127 && flags[i + same] == flags[i]) ++same;
        if (same >= 3) {
            out[at++] = uint8_t(0x80 | same);
            out[at++] = flags[i];
            i += same;
            continue;
        }
        // Literal bytes up to the next run of three.
        uint32_t n = 0;
        while (i + n < count && n < 127 &&
               !(i + n + 2 < count && flags[i + n] == flags[i + n + 1] && flags[i + n] == flags[i + n + 2]))
            ++n;
        if (n == 0) n = std::min<uint32_t>(count - i, 127);
        out[at++] = uint8_t(n);
        std::memcpy(out + at, flags.data() + i, n);
        at += n;
        i += n;
    }
}

// Sets or clears flag bits: the count at the length field, the value and
// the mask in the first two data bytes.
void write_flags(sim_core& core, link_request& r, const request_args& a) {
    const sim_model_services& m = core.services.models;
    if (!m.flag_write) {
        link_set_result(r, link_result_not_served);
        return;
    }
    m.flag_write(m.context, a.address, a.length, link_data(r)[0], link_data(r)[1]);
}

// The range counter unit: sub-code at byte 9 (0 start of loading and stop,
// 2 a block of ranges, 1 end of loading: counting starts, 3 reading), the
// block's first position at byte 16 and its count at byte 20; the ranges
// ({start, end} per position) and the counters read from byte 144. The
// counters go back run-length coded: a word n followed by n + 1 counters,
// or for a run of one value repeated k + 1 more times the word 0x80000000 |
// k << 16 and the value; the reply's data length at byte 14.
void range_counters(sim_core& core, link_request& r, const request_args&) {
    const sim_model_services& m = core.services.models;
    constexpr size_t sub_at = 9, first_at = 16, count_at = 20;
    constexpr uint32_t per_block = link_request_data_size / 8;
    const uint8_t sub = link_byte(r, sub_at);
    const uint32_t first = link_u32(r, first_at), count = link_u32(r, count_at);
    if (!m.range_counters) {
        link_set_result(r, link_result_not_served);
        return;
    }
    bool ok = false;
    switch (sub) {
    case 0: ok = m.range_counters(m.context, 0, 0, 0, nullptr); break;
    case 1: ok = m.range_counters(m.context, 2, 0, 0, nullptr); break;
    case 2: {
        if (count > per_block) break;
        std::vector<uint32_t> words(2 * size_t(count));
        for (size_t k = 0; k < words.size(); ++k) words[k] = get_u32le(link_data(r) + 4 * k);
        ok = m.range_counters(m.context, 1, first, count, words.data());
        break;
    }
    case 3: {
        // The coding adds at most a word per three counters: a block of
        // ranges' size fits the data area.
        if (count > per_block) break;
        std::vector<uint32_t> counters(count);
        if (!(ok = m.range_counters(m.context, 3, first, count, counters.data()))) break;
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count;) {
            uint32_t same = 1;
            while (i + same < count && same < 0x8000 && counters[i + same] == counters[i]) ++same;
            if (same >= 3) {
                out.push_back(0x80000000u | ((same - 2) << 16));
                out.push_back(counters[i]);
                i += same;
                continue;
            }
            uint32_t n = 0;
            while (i + n < count && n < 0x8000 &&
                   !(i + n + 2 < count && counters[i + n] == counters[i + n + 1] && counters[i + n] == counters[i + n + 2]))
                ++n;
            if (n == 0) n = 1;
            out.push_back(n - 1);
            out.insert(out.end(), counters.begin() + i, counters.begin() + i + n);
            i += n;
        }
        for (size_t k = 0; k < out.size(); ++k) put_u32le(link_data(r) + 4 * k, out[k]);
        link_set_reply_data_length(r, uint16_t(4 * out.size()));
        break;
    }
    default: break;
    }
    if (!ok) link_set_result(r, link_result_not_served);
}

constexpr size_t statistic_reply_bytes = 44;

// The statistic counters: status byte 0 set while the trigger unit stands
// in a level, the four 64-bit counters from byte 8 and the level at byte
// 40 (0xFFFFFFFF: none).
void statistic_counters(sim_core& core, link_request& r, const request_args&) {
    const sim_model_services& m = core.services.models;
    uint64_t counters[4] = {};
    uint32_t level = 0xFFFFFFFFu;
    if (!m.statistic_counters || !m.statistic_counters(m.context, counters, &level)) {
        link_set_result(r, link_result_not_served);
        return;
    }
    uint8_t* d = link_data(r);
    std::memset(d, 0, statistic_reply_bytes);
    d[0] = level != 0xFFFFFFFFu ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        put_u32le(d + 8 + 8 * i, uint32_t(counters[i]));
        put_u32le(d + 12 + 8 * i, uint32_t(counters[i] >> 32));
    }
    put_u32le(d + 40, level);
    link_set_reply_data_length(r, uint16_t(statistic_reply_bytes));
}

// The in-circuit emulator's breakpoint memory (option 4: parameter 2 the
// count of difference entries from the data area); the simulated probe of
// the emulator line keeps it in the core's debug unit.
void emulator_query(sim_core& core, link_request& r, const request_args&) {
    const uint32_t count = link_param(r, 2);
    if (link_request_option(r) != 4 || count > link_request_data_size / sim_bp_memory_entry_size) {
        link_set_result(r, link_result_not_served);
        return;
    }
    load_image(core);
    sim_debug_bp_memory_apply(core, link_data(r), count);
    save_image(core);
}

// Reply lengths: fixed, or 144 + the request's length for a memory read.
inline constexpr int reply_plus_length = -1;
// The register replies cover every data word they carry: the debugger reads
// the bytes beyond a reply as zero.
inline constexpr int register_reply_length = int(link_field::data) + 4 * 79;
inline constexpr int vector_reply_length = int(link_field::data) + 4 * 133;
// The channel's reply: room, count and the bytes received.
inline constexpr int data_channel_reply_length = int(link_field::data) + 8 + int(sim_channel_queue_max);

struct backend_request_record {
    uint8_t code;
    request_fn serve;
    int reply_length;
    bool restores_engine;  // puts the engine's callbacks, flag and replay inputs back
};

constexpr backend_request_record backend_requests[] = {
    // code                                 handler                 reply               restores
    {link_code_system_mode, system_mode, 16, false},
    {link_code_status, status, 148, false},
    {link_code_run_options, nothing, 16, false},
    {link_code_read_memory, read_memory, reply_plus_length, true},
    {link_code_write_memory, write_memory, 16, false},
    {link_code_monitor_status, nothing, 128, false},
    {link_code_no_operation, nothing, 128, false},
    {link_code_read_vector_registers, read_vector_registers, vector_reply_length, false},
    {link_code_write_vector_registers, write_vector_registers, 16, false},
    {link_code_read_stop_registers, nothing, 16, false},
    {link_code_read_registers, read_registers, register_reply_length, false},
    {link_code_write_register, write_register, 16, false},
    {link_code_read_fpu_registers, read_fpu_registers, 408, false},
    {link_code_write_fpu_registers, write_fpu_registers, 16, false},
    {link_code_sample_pc, sample_pc, int(link_field::data) + 12, false},
    {link_code_mode_state, nothing, 16, false},
    {link_code_single_step, single_step, 16, false},
    {link_code_go, go, 16, false},
    {link_code_break, break_target, 16, false},
    {link_code_onchip_debug, onchip_images, 32, false},
    {link_code_data_channel, data_channel, data_channel_reply_length, false},
    {link_code_flag_memory, read_flags, int(link_field::data + link_request_data_size), false},
    {link_code_flag_write, write_flags, 28, false},
    {link_code_range_counters, range_counters, int(link_field::data + link_request_data_size), false},
    {link_code_statistic_counters, statistic_counters, int(link_field::data + statistic_reply_bytes), false},
    {link_code_emulator_query, emulator_query, 16, true},
};

const backend_request_record* find_request(uint8_t code) {
    for (const backend_request_record& r : backend_requests)
        if (r.code == code) return &r;
    return nullptr;
}

// What request 10 puts back when it ends.
struct engine_saved {
    sim_read_fn read_fn;
    sim_write_fn write_fn;
    const sim_fast_memory* direct;
    int in_backend;
    uint32_t replay_address, replay_store_address;
    uint8_t replay_store_data[4];
    int replay_store_count;
    uint32_t branch_override;
};

engine_saved save_engine(sim_core& core) {
    engine_saved s{core.engine.read_fn,
                   core.engine.write_fn,
                   core.engine.direct,
                   core.engine.in_backend,
                   core.engine.replay_address,
                   core.engine.replay_store_address,
                   {},
                   core.engine.replay_store_count,
                   core.engine.branch_override};
    std::memcpy(s.replay_store_data, core.engine.replay_store_data, 4);
    return s;
}

void restore_engine(sim_core& core, const engine_saved& s) {
    core.engine.read_fn = s.read_fn;
    core.engine.write_fn = s.write_fn;
    core.engine.direct = s.direct;
    core.engine.in_backend = s.in_backend;
    core.engine.replay_address = s.replay_address;
    core.engine.replay_store_address = s.replay_store_address;
    std::memcpy(core.engine.replay_store_data, s.replay_store_data, 4);
    core.engine.replay_store_count = s.replay_store_count;
    core.engine.branch_override = s.branch_override;
}

sim_backend_state start_state() {
    sim_backend_state s;
    std::memset(&s.image, 0, sizeof s.image);
    s.dec_timer = -1;
    s.fit_timer = s.watchdog_timer = -1;
    s.image_loaded = false;
    s.stop_at_count = UINT64_MAX;
    return s;
}

}  // namespace

void sim_backend_reset(sim_core& core) { core.backend = start_state(); }

bool sim_backend_serves(uint8_t code) { return find_request(code) != nullptr; }

int sim_backend_serve(sim_core& core, link_request& r) {
    // An unknown request changes nothing.
    const backend_request_record* rec = find_request(link_request_code(r));
    if (!rec) {
        link_set_result(r, link_result_not_served);
        return 16;
    }
    link_set_result(r, link_result_done);
    // The back-end's memory callbacks reach the models of the selected
    // core: this one while it serves.
    sim_core& selected_before = sim_select_core(core);
    const engine_saved saved = save_engine(core);
    core.engine.ctx.reg[rw::stop_cause] = 0;
    core.engine.in_backend = 1;
    core.engine.read_fn = backend_read;
    core.engine.write_fn = backend_write;
    // Plain memory is reached directly; the callbacks serve the rest, and
    // every data access while a data comparator of the debug unit watches.
    // The caches take their enable bits from the registers between requests.
    sim_cache_derive(core, core.backend.image);
    core.engine.direct = core.services.models.fast.pages && !core.debug.data_active && !core.cache.data_on
                             ? &core.services.models.fast
                             : nullptr;
    core.engine.replay_address = 0;
    core.engine.replay_store_address = 0;
    core.engine.replay_store_count = 0;
    core.engine.branch_override = 0;

    int width = link_width(r);
    if (width == 8) width = 4;
    const request_args args{link_address(r), link_length(r), link_space(r), width};
    // A memory request longer than the data area cannot be answered in the
    // record.
    const bool memory = rec->code == link_code_read_memory || rec->code == link_code_write_memory ||
                        rec->code == link_code_onchip_debug;
    if (memory && args.length > link_request_data_size) {
        link_set_result(r, link_result_not_served);
    } else {
        rec->serve(core, r, args);
    }
    if (rec->restores_engine) restore_engine(core, saved);
    sim_select_core(selected_before);
    return rec->reply_length == reply_plus_length ? int(link_field::data + args.length) : rec->reply_length;
}

int sim_backend_request(void*, link_request& r, request_length_word, uint32_t) {
    return sim_backend_serve(sim_selected_core(), r);
}

void backend_read(uint32_t address, int kind, uint32_t* value, uint32_t, uint32_t* known) {
    sim_core& core = sim_selected_core();
    *known = sim_known;
    // The PPC440's TLB maps the access; the debug unit compares the
    // effective address.
    const bool memory = (kind >> 4) == sim_space_memory;
    bool inhibited = false;
    uint32_t real = address;
    // (The last translation first: a page it permits, not inhibited.)
    const bool plain_page =
        memory && sim_tlb440_fetch_translated(core.cache) && sim_tlb440_data_real(core, address, false, &real);
    if (const sim_tlb440_result found = memory && !plain_page
                                            ? sim_tlb440_lookup(core, address, sim_tlb440_reading, &real, &inhibited)
                                            : sim_tlb440_mapped) {
        tlb440_data_fault(core, found, address, false);
        *value = 0;
        return;
    }
    if (core.cache.data_on && memory && !inhibited && sim_cache_load(core, real, kind & 15, value)) {
        if (core.debug.data_active) sim_debug_data_access(core, address, kind & 15, false, *value);
        return;
    }
    sim_backend_bus_read(core, address, real, kind, value);
}

void sim_backend_bus_read(sim_core& core, uint32_t address, uint32_t real, int kind, uint32_t* value) {
    const sim_model_services& m = core.services.models;
    if (m.bus_read(m.context, kind >> 4, real, kind & 15, sim_access_data_read, value) < 0) {
        *value = 0;
        core.engine.machine_check_pending = 1;
        request_stop(core);
    } else if (core.debug.data_active && (kind >> 4) == sim_space_memory) {
        sim_debug_data_access(core, address, kind & 15, false, *value);
    }
}

void backend_write(uint32_t address, int kind, uint32_t value, uint32_t, uint32_t) {
    sim_core& core = sim_selected_core();
    const bool memory = (kind >> 4) == sim_space_memory;
    bool inhibited = false;
    uint32_t real = address;
    // A store in a write-through page of the PPC440 updates a cached line
    // and goes on to memory. (The last translation first: a page it
    // permits, neither inhibited nor write-through.)
    const bool plain_page =
        memory && sim_tlb440_fetch_translated(core.cache) && sim_tlb440_data_real(core, address, true, &real);
    if (const sim_tlb440_result found = memory && !plain_page
                                            ? sim_tlb440_lookup(core, address, sim_tlb440_writing, &real, &inhibited)
                                            : sim_tlb440_mapped) {
        tlb440_data_fault(core, found, address, true);
        return;
    }
    const bool write_through = memory && !plain_page && sim_tlb440_write_through(core, address);
    if (core.cache.data_on && memory && !inhibited && sim_cache_store(core, real, kind & 15, value, write_through) &&
        !write_through) {
        if (core.debug.data_active) sim_debug_data_access(core, address, kind & 15, true, value);
        return;
    }
    sim_backend_bus_write(core, address, real, kind, value);
}

void sim_backend_bus_write(sim_core& core, uint32_t address, uint32_t real, int kind, uint32_t value) {
    const sim_model_services& m = core.services.models;
    if (m.bus_write(m.context, kind >> 4, real, kind & 15, sim_access_data_write, value) < 0) {
        core.engine.machine_check_pending = 1;
        request_stop(core);
    } else if (core.debug.data_active && (kind >> 4) == sim_space_memory) {
        sim_debug_data_access(core, address, kind & 15, true, value);
    }
}

sim_dcbz_outcome sim_backend_dcbz(sim_core& core, uint32_t first, uint32_t bytes) {
    uint32_t real = first;
    if (sim_tlb440_fetch_translated(core.cache)) {
        bool inhibited = false;
        if (sim_tlb440_lookup(core, first, sim_tlb440_writing, &real, &inhibited) != sim_tlb440_mapped)
            return sim_dcbz_stores;
        if (inhibited || sim_tlb440_write_through(core, first)) return sim_dcbz_alignment;
    }
    if (!core.cache.data_on || !sim_cache_zero_block(core, real, bytes)) return sim_dcbz_stores;
    if (core.debug.data_active)
        for (uint32_t offset = 0; offset < bytes; offset += 4)
            sim_debug_data_access(core, first + offset, 4, true, 0);
    return sim_dcbz_zeroed;
}

void sim_interrupt(sim_core& core, uint32_t, uint32_t vector) {
    const uint32_t one = 1;
    core.services.models.set_port(core.services.models.context, -2, 1, &one);
    core.engine.interrupt_vector = vector;
}

void sim_backend_arm_decrementer(sim_core& core) { arm_decrementer(core, core.engine.ctx.reg[rw::dec]); }
void sim_backend_update_decrementer(sim_core& core) { core.engine.ctx.reg[rw::dec] = current_decrementer(core); }
void sim_backend_set_time_base(sim_core& core) {
    set_time_base(core, core.engine.ctx);
    sim_backend_timers_changed(core);
}

bool sim_timers_4xx(const sim_core& core) {
    const uint32_t f = core.services.cpu.flags;
    return (f & sim_cpu_booke_prefix) && !(f & (sim_cpu_booke_ivor | sim_cpu_spe));
}
bool sim_timers_booke(const sim_core& core) { return (core.services.cpu.flags & (sim_cpu_spe | sim_cpu_booke_ivor)) != 0; }

sim_timer_interrupt sim_timer_interrupt_due(const sim_core& core) {
    const bool fixed = sim_timers_4xx(core);
    if (!fixed && !sim_timers_booke(core)) return sti_none;
    const sim_context& c = core.engine.ctx;
    const uint32_t msr = c.reg[rw::msr], tcr = c.reg[rw::tcr], tsr = c.reg[rw::tsr];
    if ((msr & msr_ce) && (tcr & sim_tcr::wie) && (tsr & sim_tsr::wis)) return sti_watchdog;
    if (!(msr & msr_ee)) return sti_none;
    if (fixed && (tcr & sim_tcr::pie) && (tsr & sim_tsr::pis)) return sti_pit;
    if ((tcr & sim_tcr::fie) && (tsr & sim_tsr::fis)) return sti_fit;
    return sti_none;
}

void sim_backend_update_timer_status(sim_core& core) { update_timer_status(core, core.engine.ctx); }

void sim_backend_timers_changed(sim_core& core) {
    if (!sim_timers_4xx(core) && !sim_timers_booke(core)) return;
    core.engine.timers_synced = current_time_base(core);
    arm_fit(core, core.engine.ctx);
    arm_watchdog(core, core.engine.ctx);
    status_raised(core);
}

void sim_backend_interrupts_enabled(sim_core& core) {
    const sim_engine& e = core.engine;
    if (!e.in_backend) return;
    if (sim_timer_interrupt_due(core) != sti_none || (e.decrementer_pending && (e.ctx.reg[rw::msr] & msr_ee)))
        request_stop(core);
}

void sim_backend_write_pit(sim_core& core, uint32_t value) {
    sim_context& c = core.engine.ctx;
    c.reg[rw::dec] = c.reg[rw::decar] = value;
    c.known[rw::dec] = c.known[rw::decar] = sim_known;
    if (core.engine.in_backend) arm_decrementer(core, value);
}

void sim_backend_update_time_base(sim_core& core) {
    const uint64_t tb = current_time_base(core);
    core.engine.ctx.reg[rw::tbl] = uint32_t(tb);
    core.engine.ctx.reg[rw::tbu] = uint32_t(tb >> 32);
}

}  // namespace ksx
