// The simulator's register image and its one engine.
//
// Every register word carries a known mask beside its value: bit n set means
// bit n of the value is known. The debugger back-end runs with everything
// known; trace replay and the single-instruction VM runs start with partly
// unknown registers, and every handler computes the masks of what it writes
// from the masks of what it reads, so an unknown input yields an unknown
// result rather than a wrong one.
//
// There is one engine with one working context. A client keeps its own
// `sim_context`, installs it (with its two memory callbacks) before stepping
// and saves it afterwards; install and save copy all 606 words, so masks, the
// stop flag and the last base-register correction travel with the context.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

struct sim_core;
// The core the entries without a core work on (sim_core.h).
sim_core& sim_selected_core();

// Register words in the numbering of the debugger's register file (302
// words). Words 0-91 are the part exchanged with the register file; words
// not named here are carried unchanged.
namespace rw {
inline constexpr int gpr0 = 0;  // r0-r31: 0-31
inline constexpr int pc = 33;
inline constexpr int cr = 34;
inline constexpr int msr = 35;
inline constexpr int lr = 36;
inline constexpr int ctr = 37;
inline constexpr int xer = 38;
inline constexpr int sprg0 = 40;  // SPRG0-SPRG3: 40-43
inline constexpr int srr0 = 44;
inline constexpr int srr1 = 45;
inline constexpr int csrr0 = 46;
inline constexpr int csrr1 = 47;
inline constexpr int pvr = 49;
inline constexpr int stop_cause = 50;
inline constexpr int dec = 54;
inline constexpr int esr = 56;
inline constexpr int dear = 57;
inline constexpr int ivpr = 58;  // EVPR on cores with fixed vector offsets
inline constexpr int tbl = 59;
inline constexpr int tbu = 60;
inline constexpr int immr = 63;   // internal memory map register
inline constexpr int sprg4 = 64;  // SPRG4-SPRG7: 64-67
inline constexpr int usprg0 = 68;
inline constexpr int decar = 69;
inline constexpr int pid_read = 70;  // PID as the debugger reads it
inline constexpr int vle_mode = 71;
inline constexpr int mcsrr0 = 72;
inline constexpr int mcsrr1 = 73;
inline constexpr int pid = 74;
inline constexpr int pid1 = 75;
inline constexpr int pid2 = 76;
inline constexpr int tcr = 77;
inline constexpr int tsr = 78;
inline constexpr int mas4 = 79;
inline constexpr int hid0 = 80;
inline constexpr int l1csr0 = 81;
inline constexpr int l1finv0 = 82;
inline constexpr int mas0 = 83;  // MAS0-MAS3: 83-86
inline constexpr int mas_631 = 87;
// FPR0-FPR31: two words each, 92-155; word 92 + 2n is the high word of the
// double (sign, exponent, upper fraction), 93 + 2n the low word, so the
// pair written big-endian gives the double's bytes in memory order.
inline constexpr int fpr0 = 92;
inline constexpr int fpr_high(uint32_t n) { return fpr0 + 2 * int(n); }
inline constexpr int fpscr = 156;
inline constexpr int gpr_upper0 = 162;  // SPE: upper halves of r0-r31
inline constexpr int vr0 = 162;         // AltiVec: VR0-VR31, four words each
inline constexpr int vscr = 291;
inline constexpr int acc_high = 292;
inline constexpr int acc_low = 293;
inline constexpr int spefscr = 294;
inline constexpr int exchanged = 92;  // words 0-91 come from the register file
inline constexpr int count = 302;
}  // namespace rw

// Known-mask values.
inline constexpr uint32_t sim_known = 0xFFFFFFFFu;        // fully known
inline constexpr uint32_t sim_provisional = 0x01010101u;  // copied, not yet confirmed
inline constexpr uint32_t sim_no_correction = 0x80000000u;
// stop_cause after an unimplemented or illegal instruction (a core without
// its family's debug unit: with one, the word is that unit's status).
inline constexpr uint32_t sim_stop_unimplemented = 0x20000000u;
// Access class of a program address taken from the simulator's PC, and the
// VLE code variant bit of an access class.
inline constexpr uint32_t sim_class_program = 0x11100000u;
inline constexpr uint32_t sim_class_vle = 0x00400000u;
inline constexpr uint32_t sim_class_compressed = 0x11070000u;  // plus the class byte

struct sim_context {
    uint32_t reg[rw::count];
    uint32_t known[rw::count];
    uint32_t stop_on_sp_known;  // low byte: end a replay step once r1 is fully known
    uint32_t sp_correction;     // new base minus old base of the last repair; 0x80000000 none
};
static_assert(sizeof(sim_context) == 606 * 4, "a context is 606 words, copied as a whole");

// An address as the simulator exchanges it with the debugger: offset and
// access-class word.
struct sim_address {
    uint32_t offset;
    uint32_t access_class;
};

// Memory callbacks of the installed context. kind = space * 16 + width
// (space 0 memory, 1 SPR space with address = SPR * 4, 2 DCR space with
// address = DCR * 4; width 1-4). The read stores the value zero-extended and
// its known mask; a callback that cannot deliver a value stores known 0.
// Failures are reported through the engine, never through a result.
using sim_read_fn = void (*)(uint32_t address, int kind, uint32_t* value, uint32_t address_known,
                             uint32_t* known);
using sim_write_fn = void (*)(uint32_t address, int kind, uint32_t value, uint32_t address_known,
                              uint32_t value_known);

inline constexpr int sim_kind(int space, int width) { return space * 16 + width; }
// The bits of a zero-extended access of width bytes (1-4).
inline constexpr uint32_t sim_width_mask(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
inline constexpr int sim_space_memory = 0;
inline constexpr int sim_space_spr = 1;
inline constexpr int sim_space_dcr = 2;

struct sim_fast_memory;

// The engine: the working context and the words that belong to the engine
// rather than to a context.
struct sim_engine {
    sim_context ctx;
    sim_read_fn read_fn;
    sim_write_fn write_fn;
    // Plain memory the loads and stores may reach directly instead of
    // through the callbacks: set only by a client whose callbacks are the
    // models' bus with everything known (the debugger back-end); null
    // after every install.
    const sim_fast_memory* direct;
    int insn_length;  // 4, or 2 for a 16-bit VLE instruction
    int in_backend;   // 1 while a debugger request is being served

    // Pending asynchronous events.
    int reset_taken;
    int machine_check_pending;
    int decrementer_pending;
    uint32_t interrupt_vector;  // 0: the default external-interrupt offset 0x500
    // The asynchronous entries taken (reset, machine check, decrementer,
    // external interrupt) and the address the last one saved: the
    // instruction it interrupted.
    uint32_t asynchronous_entries;
    uint32_t interrupted_at;

    // Replay inputs, set by the replay clients around one step.
    uint32_t replay_address;        // traced load address, 0 none
    uint32_t replay_store_address;  // traced store address, 0 none
    uint8_t replay_store_data[4];
    int replay_store_count;     // 0 none
    uint32_t branch_override;   // low byte 4 taken, 2 not taken, else simulate

    // Set to 1 by lmw and stmw for every word they move; replay reads it.
    int multiple_access;

    // Instructions sim_run has completed since the engine's reset.
    uint64_t instructions;

    // Time keeping of the debugger back-end.
    uint64_t tb_reference;
    uint64_t tb_clock_reference;
    uint32_t dec_value;
    uint64_t dec_clock;
    // The PPC4xx and Book E timers that count on the time base: the time
    // base value at which the fixed-interval timer's and the watchdog's
    // period next ends while an enable asks for the event (all ones: none),
    // the time base up to which TSR holds their time-outs (they always count;
    // without an enable TSR is brought up to date when it is read or TCR,
    // TSR or the time base written), and the reset a watchdog time-out asks
    // for (TCR[WRC]'s code; 0 none).
    uint64_t fit_due;
    uint64_t watchdog_due;
    uint64_t timers_synced;
    uint32_t watchdog_reset;

    // The stack pointer predicted by the last new replay segment.
    uint32_t predicted_sp;
    uint32_t predicted_sp_known;

    // Every floating-point operation through the software float, never the
    // host's arithmetic (tests compare the two).
    bool fp_software_only;
};

// Back to the start state: empty context, no callbacks, nothing pending.
void sim_engine_reset(sim_core& core);
inline void sim_engine_reset() { sim_engine_reset(sim_selected_core()); }

// Installs a client's context and its two callbacks; returns the working
// context.
sim_context* sim_context_install(sim_core& core, const sim_context& source, sim_read_fn read, sim_write_fn write);
inline sim_context* sim_context_install(const sim_context& source, sim_read_fn read, sim_write_fn write) {
    return sim_context_install(sim_selected_core(), source, read, write);
}
// Copies the working context out.
void sim_context_save(sim_core& core, sim_context& destination);
inline void sim_context_save(sim_context& destination) { sim_context_save(sim_selected_core(), destination); }
// When the PC is fully known stores it (program class) and returns 1, else 0.
int sim_get_pc(sim_core& core, sim_address* out);
inline int sim_get_pc(sim_address* out) { return sim_get_pc(sim_selected_core(), out); }

// Fills a client context from the debugger's register file (words 0-91).
// Modes: 0 copy (flag != 0: start a replay with provisional masks), 1 new
// replay segment with a predicted stack pointer, 2 confirm provisional words
// (flag 2: then forget every mask), -1 copy for one VM instruction.
int sim_context_from_registers(sim_core& core, sim_context& dst, int mode, int flag);
inline int sim_context_from_registers(sim_context& dst, int mode, int flag) {
    return sim_context_from_registers(sim_selected_core(), dst, mode, flag);
}

}  // namespace ksx
