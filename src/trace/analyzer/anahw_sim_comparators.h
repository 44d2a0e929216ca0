// The two address comparators of the simulated PowerQUICC II trace module
// (TrOnchip.COMP0, COMP1 program them). Each compares the address of every
// bus cycle the module sees with its address or range and the cycle's
// attribute word with its value under the don't-care mask, counts its hits
// against the shared counter compare value, and then acts: Trigger ends
// the recording after the trigger delay, Break stops the target after the
// cycle, and its trace action gates what the module records (TEnable:
// only the cycles it hits; TON and TOFF: the recording from the hit on).
//
// The attribute word is laid out as the option table the module reports
// reads it: the older modules carry read in bit 11, data (not fetch) in
// bit 6 (bit 12 with the extended coding) and the transfer size in bits
// 9-10; the newer ones read in bit 0 and the transfer size in bits 4-7.
// The simulated bus has no chip selects and no external lines, so those
// conditions are kept but not compared.
#pragma once
#include <cstdint>

#include "trace/analyzer/anahw_sim_trigger.h"

namespace ksx {

struct anahw_sim_address_comparator {
    bool present = false;         // programmed at all
    bool any_address = true;      // no address given: the address is not compared
    uint32_t start = 0, end = 0;
    uint32_t cycle_value = 0;
    uint32_t cycle_mask = 0xFFFFFFFFu;  // a set bit is not compared
    uint8_t action = 0;           // 1 Trigger, 2 Break
    uint8_t trace_action = 0;     // the option table's trace action code
    uint8_t counter_condition = 0;
    uint32_t chip_selects = 0;    // kept, not compared
    uint32_t marker = 0;          // the marker kind of its address breakpoint
    uint32_t hits = 0;
    // The address bits compared (an MPC5xx module compares 24); start and
    // end are in those bits.
    uint32_t address_bits = 0xFFFFFFFFu;
};

struct anahw_sim_comparator_unit {
    bool newer_table = true;      // the newer modules' option table
    bool extended_cycles = false; // data/fetch in bit 12
    anahw_sim_address_comparator comp[2];
    uint32_t counter_value = 0;
    uint8_t pairing = 0;
    bool trace_on = true;         // the TON/TOFF state of the recording
    uint32_t loads = 0;           // times the debugger sent the set-up
    // A Break action hit since the debugger last asked: the cycle's address
    // names the breakpoint that stopped the target.
    bool broke = false;
    uint32_t broke_at = 0;
};

// A set-up from the debugger: when it differs from the one held, the counts
// are cleared and the recording state follows the trace actions (off until
// a TON comparator hits).
void anahw_sim_comparators_load(anahw_sim_comparator_unit& u, const anahw_sim_comparator_unit& setup);
// The recording starts again: hit counts cleared, the TON/TOFF state back.
void anahw_sim_comparators_restart(anahw_sim_comparator_unit& u);
// Whether any comparator takes part.
bool anahw_sim_comparators_active(const anahw_sim_comparator_unit& u);
// The attribute word of a cycle (kind: 0 fetch, 1 read, 2 write).
uint32_t anahw_sim_cycle_word(const anahw_sim_comparator_unit& u, int kind, uint32_t width);
// On a DRAM bus the module compares the row and column lines, not the
// address: per comparator, whether the trigger list programmed it so and
// whether the cycle's lines match.
struct anahw_sim_dram_match {
    bool programmed[2] = {};
    bool hit[2] = {};
};
// One cycle: what the comparators add to the decision already made.
void anahw_sim_comparators_cycle(anahw_sim_comparator_unit& u, uint32_t address, int kind, uint32_t width,
                                 anahw_trigger_result& r, const anahw_sim_dram_match* dram = nullptr);

// The MPC5xx/8xx trace module's side of the core's watchpoints: the core
// drives its watchpoint signals (LW0 0x1, LW1 0x2, IW0 0x4 ... IW3 0x20)
// with the bus cycle, and the module acts on those named in its masks
// (the same bits): TraceEnable records only the cycles that carry one,
// TraceON switches the recording on from its cycle, TraceOFF off after
// its cycle, TraceTrigger triggers, BusTrigger pulses the trigger bus
// (the analyser on it triggers).
struct anahw_sim_watchpoint_unit {
    uint32_t enable = 0, on = 0, off = 0, trigger = 0, bus_trigger = 0;
    bool trace_on = true;  // the TON/TOFF state of the recording
    uint32_t signals = 0;  // the signals of the cycle being captured
    uint32_t seen = 0;     // every signal seen since the set-up (its bits)
    uint32_t bus_pulses = 0;
    uint32_t loads = 0;
};
void anahw_sim_watchpoints_load(anahw_sim_watchpoint_unit& u, const anahw_sim_watchpoint_unit& setup);
void anahw_sim_watchpoints_restart(anahw_sim_watchpoint_unit& u);
bool anahw_sim_watchpoints_active(const anahw_sim_watchpoint_unit& u);
void anahw_sim_watchpoints_cycle(anahw_sim_watchpoint_unit& u, anahw_trigger_result& r);

}  // namespace ksx
