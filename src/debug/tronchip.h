// The on-chip trigger settings (the TrOnchip group): whether on-chip
// breakpoints may be used, how ranges the comparators cannot hold are
// converted, which debug events stop the core (the DER of the MPC5xx and
// MPC8xx), how the load/store and instruction watchpoints are qualified,
// counted and which trace actions they drive, the marker kinds they carry,
// the data comparators G and H, the 4xx and e200/e500 debug events and the
// pins and DMA events of the MPC55xx Nexus unit.
//
// Every change ends in `onchip_trigger_apply`: the derived words are
// recomputed, the trace hardware is told when its masks changed, and the
// breakpoints are committed again (the forced on-chip types follow the
// marker settings). The Set events write the DER at once when the target is
// stopped and the system up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct debugger_state;

// Marker kinds as the watchpoints and comparators carry them (bit n is the
// breakpoint type 0x20 << n).
enum onchip_marker : uint8_t {
    omk_off = 0,
    omk_alpha = 0x1,
    omk_beta = 0x2,
    omk_charly = 0x4,
    omk_delta = 0x8,
    omk_echo = 0x10,
};
inline constexpr int onchip_marker_shift = 5;

// Data comparator choice of a load/store watchpoint.
enum onchip_data_choice : uint8_t { odc_off = 0, odc_g = 1, odc_gandh = 5, odc_h = 3, odc_gorh = 7 };
enum onchip_watch_cycle : uint8_t { ocy_access = 0, ocy_read = 2, ocy_write = 3 };
enum onchip_size : uint8_t { osz_long = 1, osz_word = 2, osz_byte = 3 };
// Match codes of G and H; codes with bit 0x20 compare unsigned.
enum onchip_match : uint8_t {
    omt_off = 0,
    omt_eq = 4,
    omt_lt = 5,
    omt_gt = 6,
    omt_ne = 7,
    omt_le = 0x15,
    omt_ge = 0x16,
    omt_ult = 0x25,
    omt_ugt = 0x26,
    omt_ule = 0x35,
    omt_uge = 0x36,
};
inline constexpr uint8_t onchip_match_unsigned = 0x20;

// Watchpoints: LW0, LW1 (load/store), IW0-IW3 (instruction), in the order of
// the trace-action mask bits.
enum onchip_watchpoint_index : int { owp_lw0 = 0, owp_lw1, owp_iw0, owp_iw1, owp_iw2, owp_iw3, owp_count };
// Watchpoint targets of TE, TON, TOFF, TT and BT.
enum onchip_target : uint32_t {
    otg_all = 0,
    otg_lw0 = 1,  // .. otg_lw0 + 5 = IW3
    otg_lw01 = 7,
    otg_iw01 = 8,
    otg_iw23 = 9,
    otg_iw0a = 0x13,  // .. 0x16 IW3D
};
// The trace actions (kinds of the target commands).
enum onchip_action_kind : uint32_t { oak_enable = 0, oak_on, oak_off, oak_trigger, oak_bus, oak_count_kind };

struct onchip_watchpoint {
    uint8_t data = odc_off;
    uint8_t cycle = ocy_access;
    uint8_t lbus = omk_off;
    uint8_t ibus = omk_off;
    uint32_t count = 1;
    uint8_t watch = 0;
};

struct onchip_data_comparator {
    uint32_t value = 0;
    uint8_t mask_code = 0;  // bit n: byte n (0 least significant) is masked
    uint32_t mask = 0;
    uint8_t size = osz_long;
    uint8_t match = omt_off;
    uint8_t is_signed = 0;
};

// The debug events of the MPC5xx/8xx (Set), each with its DER bit.
struct onchip_event_row {
    const char* name;
    const char* long_name;  // null when it has none
    uint32_t der_bit;
    bool default_on;
};
inline constexpr int onchip_event_count = 22;
extern const onchip_event_row onchip_events[onchip_event_count];
// The DER of the defaults.
inline constexpr uint32_t onchip_default_der = 0x2082400Fu;

// The DMA event of a marker kind on the MPC55xx Nexus unit (TrOnchip.Alpha
// .. TrOnchip.Echo): the first two make the marker's breakpoints DMA data
// trace windows, the others make their comparators DMA watchpoints.
enum onchip_dma_event : uint8_t {
    ode_off = 0,
    ode_trace_enable = 1,
    ode_trace_data = 2,
    ode_trace_on = 3,
    ode_trace_off = 4,
    ode_trace_trigger = 5,
    ode_bus_trigger = 6,
    ode_bus_count = 7,
    ode_watch = 8,
};

// e200/e500 debug events.
enum onchip_booke_event : int { obe_brt = 0, obe_irpt, obe_cirpt, obe_ret, obe_cret, obe_count };

struct onchip_trigger_settings {
    uint8_t enabled = 1;
    uint8_t convert = 1;
    uint8_t var_convert = 0;
    uint8_t tcompress = 0;
    uint8_t tout = 0;
    uint8_t evti = 0;
    uint8_t bus_trigger_de = 0;
    onchip_watchpoint wp[owp_count];
    onchip_data_comparator gh[2];
    uint8_t events[onchip_event_count] = {};
    // Trace actions: [0] ALL of TraceEnable, [1 + n] watchpoint n; BusTrigger
    // also [7] LW01, [8] IW01, [9] IW23.
    uint8_t actions[oak_count_kind][10] = {};
    // 4xx.
    uint8_t set_x = 0, set_branch = 0, ton_ext = 0, ton_break = 0;
    uint8_t booke[obe_count] = {};
    // MPC55xx Nexus unit.
    uint8_t dma[5] = {};
    uint8_t external = 0;
    uint8_t out0 = 0;
    uint8_t out1 = 1;  // OUT1 and TOOLIO2 share it
    // Derived (onchip_trigger_apply).
    uint32_t trace_enable_mask = 0;
    uint32_t trace_on_mask = 0;
    uint32_t trace_off_mask = 0;
    uint32_t trace_trigger_mask = 0;
    uint32_t bus_trigger_mask = 0;
    uint32_t watchpoint_union = 0;
    uint32_t forced_types = 0;
    uint32_t enabled_events = onchip_default_der;
    // What the trace hardware was last told.
    uint32_t applied[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    int trace_setups = 0;
    // The family text and window mask of the selected CPU (adapt).
    const char* families = "";
    uint32_t window_mask = 3;
    // The saved SPR 560 image of the MPC555/56x.
    uint32_t spr560 = 0;
    bool spr560_valid = false;
};

// What the settings ask of the trace side; defaults do nothing.
struct onchip_trigger_services {
    // The trace hardware takes its setup again (masks, TCOMPRESS, EVTI).
    void (*trace_setup_apply)(debugger_state& d);
    // The trace hardware takes trace actions from the watchpoints.
    bool (*trace_actions_from_watchpoints)(debugger_state& d);
    // The emulator's event counter counts the events of source `code`
    // (BusCount of one watchpoint on the MPC565 emulation module).
    void (*event_counter_select)(debugger_state& d, int code);
};
void onchip_no_trace_setup(debugger_state& d);
bool onchip_no_trace_actions(debugger_state& d);
void onchip_no_event_counter(debugger_state& d, int code);
inline constexpr onchip_trigger_services default_onchip_trigger_services{onchip_no_trace_setup,
                                                                         onchip_no_trace_actions,
                                                                         onchip_no_event_counter};

// All settings to their defaults, the DER programmed and the result applied.
void onchip_trigger_reset(debugger_state& d);
// The derived words recomputed, the trace setup renewed when it changed,
// the breakpoints committed.
void onchip_trigger_apply(debugger_state& d);
// Only the derived words.
void onchip_trigger_derive(onchip_trigger_settings& s);
// The family text and window mask of the selected CPU; the records of the
// group offered accordingly.
void onchip_trigger_adapt(debugger_state& d);
// The refresh hooks after a reset of the target, in their order.
void spr560_save(debugger_state& d);
void debug_pins_configure(debugger_state& d);
void der_program(debugger_state& d);
// The DER of the Set events.
uint32_t onchip_der_compose(const onchip_trigger_settings& s);
// G/H VALUE: the byte-mask code of a don't-care mask, -1 when the masked
// bytes are not whole bytes.
int onchip_mask_code(uint32_t mask);
// The STOre lines of the TRONCHIP item (an empty line at the end).
std::vector<std::string> onchip_trigger_store_lines(debugger_state& d);
// The value of G or H as the window and the store lines show it
// ("0x12xxxx78").
std::string onchip_value_text(const onchip_data_comparator& c);

// The command group.
void onchip_trigger_cmd(const cmd_call& call);
extern const command_record onchip_trigger_root[];
extern const command_record onchip_trigger_groups[];
// TO.COUNTER(<n>): always "#emu_tonoscounter".
union expr_value;
void fn_onchip_counter(expr_value* r, void* const*);

}  // namespace ksx
