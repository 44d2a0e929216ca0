// The debug unit of a simulated core: the instruction and data address
// comparators of the core family, programmed by the debugger through the
// SPR space and the on-chip debug request (66), and what they do to a
// running target: an instruction comparator stops the core before the
// instruction at its address, a data comparator (with its size, read/write
// and, where the family has it, value and range modes) after the access.
// The cause is left in the stop-cause word of the context (the debugger
// reads it as ICR, or as the debug status DBSR), and on the MPC5xx/8xx the
// address of the access in BAR.
//
// Families and their registers:
// - Book E (PPC440, e500, e200/MPC55xx): IAC1-4, DAC1-2, DVC1-2, DBCR0-2
//   (the MPC55xx image of the on-chip request also DBCR3 and DBCNT);
// - PPC405: IAC1-4, DAC1-2, DVC1-2, DBCR0-1 in the 405 layout;
// - PPC403/401: IAC1-2, DAC1-2 and the one DBCR;
// - 6xx class: IABR and DABR, on the e300 also IABR2, DABR2, IBCR, DBCR;
// - MPC5xx/8xx: CMPA-CMPH, ICTRL, LCTRL1, LCTRL2, COUNTA/B, DER, ICR, BAR.
//
// The run loops ask `sim_debug_page_watched` once per walk of a decoded page
// and run a watched page's instructions one at a time through
// `sim_debug_instruction_stop`; while a data comparator is on, the back-end
// gives the engine no direct memory, so that every load and store reaches
// its memory callbacks, which ask `sim_debug_data_access`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ppc/ppc_debug_sprs.h"

namespace ksx {

struct sim_core;

enum sim_debug_family : uint8_t {
    sdf_none,
    sdf_booke,   // PPC440, e500
    sdf_e200,    // MPC55xx: Book E with DBCR3 and DBCNT, the whole image by request 66
    sdf_405,
    sdf_403,
    sdf_6xx,     // IABR, DABR
    sdf_e300,    // IABR, IABR2, DABR, DABR2, IBCR, DBCR
    sdf_8xx,     // MPC5xx and MPC8xx development support
};

// Causes reported in the stop-cause word (context word 50).
namespace sim_dbsr {
// Book E debug status (also used by the 6xx class, which has none).
inline constexpr uint32_t iac1 = 0x00800000u, iac2 = 0x00400000u, iac3 = 0x00200000u, iac4 = 0x00100000u;
inline constexpr uint32_t dac1r = 0x00080000u, dac1w = 0x00040000u, dac2r = 0x00020000u, dac2w = 0x00010000u;
// PPC4xx debug status.
inline constexpr uint32_t ia1_4xx = 0x04000000u, ia2_4xx = 0x02000000u, ia3_4xx = 0x00080000u,
                          ia4_4xx = 0x00040000u;
inline constexpr uint32_t dr1_4xx = 0x01000000u, dw1_4xx = 0x00800000u, dr2_4xx = 0x00400000u,
                          dw2_4xx = 0x00200000u;
}  // namespace sim_dbsr
namespace sim_icr {
inline constexpr uint32_t load_store_break = 0x00000008u;
inline constexpr uint32_t instruction_break = 0x00000004u;
}  // namespace sim_icr

struct sim_debug_interval {
    uint32_t first, last;  // inclusive
};

// The debug data channel between the program and the debugger's probe
// side (the terminal's DCC methods). The program writes a word for the
// host with mtspr DBDR and takes the host's word with mfspr DBDR; mfspr of
// the channel status (below) tells it what it may do. A word carries one
// byte, or four for the buffered methods (least significant byte first).
// The probe side queues bytes each way, so the host need not wait for the
// program to take every word. The e500 and e200 cores have registers of
// their own at these numbers and no channel.
inline constexpr uint32_t sim_channel_data_spr = 1011;    // DBDR
inline constexpr uint32_t sim_channel_status_spr = 1012;  // the channel's status
enum sim_channel_status : uint32_t {
    scs_host_data = 0x1,  // a word from the host waits
    scs_room = 0x2,       // a word for the host can be written
};
inline constexpr size_t sim_channel_queue_max = 256;
struct sim_debug_channel {
    std::deque<uint8_t> to_host, to_target;
    uint32_t bytes_per_word = 1;  // the host's last transfer chose it
    bool open = false;
};

// The in-circuit emulator's breakpoint memory: flag bits per address
// (0x80 Program stops the core before the instruction), kept as runs.
struct sim_bp_memory_run {
    uint32_t first, last;  // inclusive
    uint8_t bits;
};
inline constexpr uint8_t sim_bp_memory_program = 0x80;
inline constexpr uint32_t sim_bp_memory_entry_size = 20;

// The e200's second Nexus client, that of the DMA engine (the words the
// on-chip request's image set carries from offset 96): its data trace of
// the engine's reads and writes in up to two windows, and the comparators
// whose hits it reports as its own watchpoint messages, the start and stop
// of its data trace among them.
struct sim_dma_nexus {
    uint32_t control = 0;        // its control word (kept)
    uint32_t watch_mask = 0;     // comparators (IAC1 0x80000000 ... DAC2 0x04000000)
    uint32_t trace_control = 0;  // window 1 access in bits 31-30, window 2 in 29-28
    uint32_t start_stop = 0;     // 0x1 started by a watchpoint, 0x2 stopped by one
    uint32_t window[2][2] = {};
    uint32_t start_mask = 0, stop_mask = 0;
    // The comparators whose hits the debugger's event counter counts
    // (BusCountDMA): the first of them, in the order IAC1 ... DAC2, is the
    // DMA client's first counted watchpoint (DMA1), every other one its
    // second (DMA2).
    uint32_t count_mask = 0;
    // The watchpoint signals (as sim_debug_dma_watchpoints gives them) of
    // the comparators that pulse the trigger bus and that trigger the trace.
    uint8_t bus_trigger = 0, trace_trigger = 0;
    bool tracing = true;  // the data trace runs (set again by each image set and run)
};
inline constexpr uint32_t sim_dma_started_by_watchpoint = 0x1u;  // in start_stop

struct sim_debug_unit {
    uint8_t family = sdf_none;
    bool little_endian = false;
    // Book E and 4xx (403: the DBCR in dbcr[0]); 6xx: iac[0..1] IABR and
    // IABR2, dac[0..1] DABR and DABR2, dbcr[1] IBCR, dbcr[2] DBCR.
    uint32_t dbcr[4] = {};
    uint32_t iac[4] = {}, dac[2] = {}, dvc[2] = {};
    uint32_t dbcnt = 0;
    // e200: how often each debug counter (DBCNT's upper half, its lower
    // half) has run out since the unit was configured; the emulator's event
    // counter counts these as DCNT1 and DCNT2.
    uint32_t counter_expiries[2] = {};
    // e200: the comparators that send watchpoint messages (IAC1 0x80000000
    // ... IAC4, DAC1, DAC2 0x04000000).
    uint32_t watch_mask = 0;
    sim_dma_nexus dma;
    // MPC5xx/8xx: CMPA-CMPH, the counters and control registers.
    uint32_t cmp[8] = {};
    uint32_t count[2] = {};
    uint32_t lctrl1 = 0, lctrl2 = 0, ictrl = 0;
    uint32_t der = 0x2002000Fu;
    uint32_t bar = 0;
    // Derived when a register changes.
    bool instruction_active = false;
    bool data_active = false;
    // Every fetch is checked (the instruction cache is on).
    bool fetch_check = false;
    uint64_t watched_pages[65536 / 64] = {};
    std::vector<sim_debug_interval> data_intervals;
    sim_debug_channel channel;
    // The breakpoint memory, sorted, without overlaps; the PC a run started
    // at, which its Program bit does not stop (the first instruction).
    std::vector<sim_bp_memory_run> bp_memory;
    uint64_t bp_memory_start_pc = ~uint64_t(0);
    // The return debug event stopped the core before the rfi at this PC;
    // a run that starts there executes that rfi once (as the debugger's
    // step off a comparator does).
    uint64_t return_stop_pc = ~uint64_t(0), return_resume_pc = ~uint64_t(0);
    // DBCR0's branch-taken event (Book E BRT, 4xx BT) and the 4xx exception
    // event (EDE) are on: the core then runs one instruction at a time
    // through the list handlers, so that each taken branch and each
    // interrupt is seen (derived when a register changes).
    bool branch_event = false;
    bool exception_event = false;
};

// The breakpoint memory's differences (the entries of the probe's request:
// the run's first and last address, the segment, the new and old bits, the
// data-condition code): each run takes its new bits.
void sim_debug_bp_memory_apply(sim_core& core, const uint8_t* entries, uint32_t count);
// The same on runs alone (sorted, without overlaps before and after).
void sim_bp_memory_runs_apply(std::vector<sim_bp_memory_run>& runs, const uint8_t* entries, uint32_t count);

// The program's moves of the channel's SPRs: true when the SPR is one of
// them (the value read, or the word written).
bool sim_channel_spr_read(sim_core& core, uint32_t spr, uint32_t* value);
bool sim_channel_spr_write(sim_core& core, uint32_t spr, uint32_t value);
// The probe side: opens (option 1: the handle in the first data byte) or
// closes (2) the channel, or exchanges bytes (0): parameter 1 the bytes to
// send, 2 the most to receive, 3 the method word; the reply holds the
// room left toward the program, the count received and those bytes. False
// for another option.
bool sim_channel_request(sim_core& core, uint8_t option, uint8_t* data, uint32_t send, uint32_t max_receive,
                         uint32_t method, uint32_t data_size);

// The unit of a core in its reset state for a family and byte order.
void sim_debug_configure(sim_core& core, uint8_t family, bool little_endian);

// SPR accesses of the debugger: true when the SPR belongs to the unit
// (the value read or written).
bool sim_debug_spr_read(sim_core& core, uint32_t spr, uint32_t* value);
bool sim_debug_spr_write(sim_core& core, uint32_t spr, uint32_t value);
// The on-chip debug request's payload (control images, or the MPC55xx
// image set): 1 taken, 0 not a payload of this family.
int sim_debug_images(sim_core& core, const uint8_t* data, uint32_t length);

// A run starts (go or step): the cause word cleared. A run that starts on
// a watched instruction stops there at once: the debugger steps off it
// first, as on the real cores.
void sim_debug_run_start(sim_core& core);

// Whether a page (address bits 16-31) holds an address an instruction
// comparator watches.
inline bool sim_debug_page_watched(const sim_debug_unit& u, uint32_t key) {
    return u.fetch_check || (u.instruction_active && ((u.watched_pages[key >> 6] >> (key & 63)) & 1));
}
// The same for the comparators alone (not the instruction cache's fills).
inline bool sim_debug_page_compared(const sim_debug_unit& u, uint32_t key) {
    return u.instruction_active && ((u.watched_pages[key >> 6] >> (key & 63)) & 1);
}
// Before the instruction at pc: true when a comparator stops the core
// there (cause recorded, the models' run stopped, nothing executed). With
// the instruction cache on, the fetch fills its line first.
bool sim_debug_instruction_stop(sim_core& core, uint32_t pc);
// After a data access of width bytes: true when a data comparator stops
// the core (cause recorded, the run ends after this instruction).
bool sim_debug_data_access(sim_core& core, uint32_t address, int width, bool write, uint32_t value);

// The Book E debug events of DBCR0 on the e500 and e200 (the TrOnchip
// events IRPT and RET). After the running core took an interrupt: true when
// the interrupt event is on (DBSR IRPT recorded, the run ends at the
// vector). Before an rfi or rfci: true when the return event is on (DBSR
// RET recorded, the run stopped, the instruction not executed).
inline constexpr uint32_t sim_dbcr0_irpt = debug_spr::dbcr0_irpt, sim_dbcr0_ret = debug_spr::dbcr0_ret;
bool sim_debug_interrupt_taken(sim_core& core);
bool sim_debug_return_stop(sim_core& core);
// The same for the critical interrupt and critical return events (CIRPT,
// CRET): after a critical interrupt was taken, before an rfci or se_rfci.
inline constexpr uint32_t sim_dbcr0_cirpt = debug_spr::dbcr0_cirpt, sim_dbcr0_cret = debug_spr::dbcr0_cret;
bool sim_debug_critical_interrupt_taken(sim_core& core);
bool sim_debug_critical_return_stop(sim_core& core);
// The MPC5xx/8xx debug enable register: after the running core took the
// exception of vector offset `offset`, true when DER enables its event
// (ICR gets the event's bit, which is DER's, and the run ends at the
// vector, before the handler's first instruction). The offsets' events:
// 0x100 RSTE, 0x200 MCIE, 0x300 DSIE, 0x400 ISIE, 0x500 EXTIE, 0x600 ALIE,
// 0x700 PRIE, 0x800 FPUVIE, 0x900 DECIE, 0xC00 SYSIE, 0xD00 TRE, 0xE00
// FPASIE, 0x1000 SEIE, 0x1100 ITLBMSE, 0x1200 DTLBMSE, 0x1300 ITLBERE,
// 0x1400 DTLBERE.
uint32_t sim_icr_event_of_vector(uint32_t offset);
bool sim_debug_exception_entered(sim_core& core, uint32_t offset);

// The branch-taken debug event (Book E DBCR0 BRT, the same bit in DBSR;
// 4xx DBCR0 BT, DBSR BT) and the 4xx exception debug event (DBCR0 EDE,
// DBSR EDE). A taken branch of the running core with the event on records
// its cause and ends the run at the branch's target, before that runs; an
// interrupt with the exception event on ends it at the vector
// (sim_debug_interrupt_taken).
inline constexpr uint32_t sim_dbcr0_brt = debug_spr::dbcr0_brt;
namespace sim_4xx_event {
inline constexpr uint32_t dbcr0_bt = 0x04000000u, dbcr0_ede = 0x02000000u;
inline constexpr uint32_t dbsr_bt = 0x40000000u, dbsr_ede = 0x20000000u;
}  // namespace sim_4xx_event
void sim_debug_branch_taken(sim_core& core);
// The handlers' call after a taken branch: nothing while the event is off.
inline void sim_debug_branch(sim_core& core, const sim_debug_unit& u) {
    if (u.branch_event) sim_debug_branch_taken(core);
}
// The run options of a go or step record (the debug-control byte, 32, is
// DBCR0's bits 24-31): on the PPC403 and PPC405 their branch-taken and
// exception events (TrOnchip.Set BRANCH and X) go into DBCR0, on the Book E
// unit the same two bits as BRT and IRPT, as a probe's debug module
// programs them; external and internal debug mode and the trap event stay
// the debugger's.
void sim_debug_run_options(sim_core& core, const uint8_t* record);

// The MPC5xx/8xx watchpoint signals that a bus cycle carries out of the
// core to the trace module: LW0 0x1, LW1 0x2, IW0 0x4 ... IW3 0x20, for a
// fetch at the address the instruction watchpoints, for a load or store
// the load/store watchpoints (with the instruction qualifier of the
// instruction making it). Whether a watchpoint stops the core plays no
// part, and no counter moves. 0 on the other families.
enum sim_watch_cycle : int { sim_watch_fetch = 0, sim_watch_read = 1, sim_watch_write = 2 };
uint32_t sim_debug_watchpoint_signals(const sim_core& core, uint32_t address, int width, int kind, uint32_t value);

// The e200's DMA Nexus client. Whether a read or write of the DMA engine
// goes out as its data trace message: its trace runs and the access lies
// in one of its windows, of the window's kind.
bool sim_debug_dma_traced(const sim_core& core, uint32_t address, bool write);
// Whether any comparator reports to it.
bool sim_debug_dma_watching(const sim_core& core);
// A cycle of the core (sim_watch_*): the DMA watchpoints it hits, as
// watchpoint signals (DAC1 0x1, DAC2 0x2, IAC1 0x4 ... IAC4 0x20); those
// that start or stop the DMA data trace do so. Those that trigger the trace
// or pulse the trigger bus are for the trace side to act on (the unit's
// trace_trigger and bus_trigger).
uint32_t sim_debug_dma_watchpoints(sim_core& core, uint32_t address, int width, int kind);
// The DMA client's counted watchpoints among such hits: DMA1 (its first
// BusCountDMA comparator) and DMA2 (the others).
enum sim_dma_count_event : uint32_t { sdc_dma1 = 0x1u, sdc_dma2 = 0x2u };
uint32_t sim_debug_dma_count_events(const sim_core& core, uint32_t dma_signals);
// The event of the e200's comparators and debug counters, as the probe's
// event counter takes them: IAC1 0x1 ... IAC4 0x8, DAC1 0x10, DAC2 0x20
// (from watchpoint signals, as sim_debug_watchpoint_signals gives them).
uint32_t sim_debug_e200_counter_events(uint32_t signals);

}  // namespace ksx
