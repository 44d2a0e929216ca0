// The two address comparators COMP0 and COMP1 of the PowerQUICC II trace
// modules (TrOnchip.COMP0, TrOnchip.COMP1) and the trigger delay of the
// group (TrOnchip.TDelay, the analyser's own setting).
//
// A COMP command starts its comparator from the start values, reads its
// options in any order, stores the result, puts a breakpoint of the marker
// kind on the address it names, hands trace control to the comparators
// (the watchpoints' trace actions are cleared, TraceEnable ALL set), works
// out the pairing flag of the trace module, marks the trace setup changed
// and applies the TrOnchip settings. The marker kinds of the two
// comparators are the breakpoint types the hardware takes by default on
// the families that have them.
//
// Which of the two option tables applies, whether the cycle word uses the
// extended coding, and the trigger delay itself are the trace side's: they
// come through `onchip_comparator_services`, installed by the composition
// root.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "debug/address_classes.h"

namespace ksx {

struct debugger_state;

// The option table the trace module takes: the older modules' and the
// newer modules'.
enum onchip_comp_table : int { cpt_first_table = 0, cpt_second_table = 1 };

enum onchip_comp_action : uint8_t { cpa_none = 0, cpa_trigger = 1, cpa_break = 2 };
// Trace action codes: the first table has TEnable 1, TON 3, TOFF 5; the
// second TEnable 1, TON/TBEGIN 2, TOFF/TSTOP 3, TUser 4.
enum onchip_comp_trace : uint8_t {
    cpt_none = 0,
    cpt_enable = 1,
    cpt2_on = 2,
    cpt1_on = 3,
    cpt2_off = 3,
    cpt2_user = 4,
    cpt1_off = 5,
};
// Counter conditions, ORed together: GT and LE of the action and of the
// trace action.
enum onchip_comp_counter : uint8_t {
    cpc_direct = 0,
    cpc_trace_gt = 0x1,
    cpc_action_gt = 0x4,
    cpc_trace_le = 0x11,
    cpc_action_le = 0x44,
};

struct onchip_comparator {
    uint8_t action = cpa_none;
    uint8_t trace_action = cpt_none;
    uint8_t counter_condition = cpc_direct;
    uint8_t ext_value = 0;
    uint8_t ext_mask = 0xFF;         // a set bit is not compared
    uint32_t cycle_value = 0;
    uint32_t cycle_mask = 0xFFFFFFFFu;
    uint32_t chip_selects = 0;       // CS n: bit n, RCS n: bit n + 8
    uint32_t marker = 0;             // breakpoint type of its address (Alpha 0x20 .. Echo 0x200), 0 none
    address_value start{};
    address_value end{};
};

struct onchip_comparator_services {
    // The option table the trace module reports.
    int (*option_table)(debugger_state& d);
    // The trace module codes Data/Fetch in bit 12 of the cycle word.
    bool (*extended_cycle_coding)(debugger_state& d);
    // TrOnchip.TDelay: the analyser's trigger delay command on the rest of
    // the line.
    void (*trigger_delay)(const cmd_call& call);
};
int onchip_comp_second_table(debugger_state& d);
bool onchip_comp_plain_cycles(debugger_state& d);
// Without an analyser the command is not there.
void onchip_no_trigger_delay(const cmd_call& call);
inline constexpr onchip_comparator_services default_onchip_comparator_services{
    onchip_comp_second_table, onchip_comp_plain_cycles, onchip_no_trigger_delay};

struct tronchip_comp_state {
    onchip_comparator comp[2];
    // The counter compare value the two comparators share.
    uint32_t counter_value = 0;
    // The pairing flag for the trace module.
    uint8_t pairing = 0;
    // Trace control by the MPC watchpoints allowed (off while a comparator
    // has a trace action).
    bool watchpoint_trace = true;
    onchip_comparator_services services = default_onchip_comparator_services;
};

// The module's state (one set per process).
tronchip_comp_state& onchip_comparators();
// Everything back to the start, services included (the module list's entry).
void tronchip_comp_reset();
// The settings to their defaults, services kept (TrOnchip.RESet).
void onchip_comparators_defaults();
void onchip_comparator_services_install(const onchip_comparator_services& s);
// The OR of the two comparators' marker kinds.
uint32_t onchip_comparator_markers();
// The comparators belong to the CPU family (the PowerQUICC II records, and
// the MPC5xx/8xx trace module that carries the pair).
bool onchip_comparator_family(debugger_state& d);

// TrOnchip.COMP0, COMP1 (parameter the comparator) and TrOnchip.TDelay.
void onchip_comparator_define(const cmd_call& call);
void onchip_trigger_delay(const cmd_call& call);

}  // namespace ksx
