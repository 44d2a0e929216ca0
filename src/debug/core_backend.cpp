/*
 * Selects the breakpoint handlers of the chosen core, sends the debug control images to the probe
 * and turns handler results into message keys. core_backend_install has to run after the variants
 * are chosen, as it copies the handlers from the tables into the slots. The on-chip sender
 * remembers in onchip_programmed what it sent last, so repeated clears cost no request. With a
 * remote back end, program breakpoints go into a table instead, and a service call announces each
 * change.
 */
#include "debug/core_backend.h"

#include <cstring>

#include "base/bytes.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/onchip_handlers.h"
#include "debug/sim_breakpoints.h"
#include "debug/target_memory.h"

namespace ksx {

// Does nothing, so the default services can be called without a null test.
void no_remote_table(debugger_state&) {}
void no_callback_map(debugger_state&) {}

// The families' comparator handlers. A null handler makes the commit
// refuse on-chip breakpoints ("#emu_noonchip").
const onchip_variant_row onchip_variant_table[onchip_variant_count] = {
    {"none", nullptr},
    {"ppc403", onchip_ppc403_handler},
    {"ppc405", onchip_ppc405_handler},
    {"booke", onchip_booke_handler},
    {"e500", onchip_e500_handler},
    {"603e", onchip_603e_handler},
    {"g2", onchip_603e_handler},
    {"e300", onchip_e300_handler},
    {"mgt5100", onchip_7xx_handler},
    {"7xx", onchip_7xx_handler},
    {"mpc5xx", onchip_mpc5xx_handler},
    {"mpc55xx", onchip_mpc55xx_handler},
    {"simulator", sim_breakpoints_prepare},
};
// The enum value is the row index, here and in the on-chip table, so a new variant needs its row
// at the same position as its enumerator.
const onchip_variant_row hard_variant_table[hard_variant_count] = {
    {"none", nullptr},
    {"bus_comparator", hard_bus_comparator_handler},
    {"trace_pair_attr", hard_trace_pair_attr_handler},
    {"trace_pair", hard_trace_pair_handler},
    {"mpc55xx", hard_mpc55xx_handler},
};

// Clears all three slots first, so no handler of an earlier selection survives. A remote back end
// gets the soft handler only.
void core_backend_install(debugger_state& d) {
    core_debug_backend& b = d.core_backend;
    b.onchip_bp_handler = b.hard_bp_handler = b.soft_bp_handler = nullptr;
    if (b.soft_remote) {
        b.soft_bp_handler = soft_bp_remote;
        return;
    }
    // A value beyond the table falls back to row "none", whose handler is null.
    b.onchip_bp_handler = onchip_variant_table[b.onchip < onchip_variant_count ? b.onchip : onchip_none].handler;
    b.hard_bp_handler = hard_variant_table[b.hard < hard_variant_count ? b.hard : hard_none].handler;
}

// -1 differs from 0, which defeats the shortcut in onchip_images_send.
void onchip_forget(debugger_state& d) { d.core_backend.onchip_programmed = -1; }

int onchip_images_send(debugger_state& d, int words) {
    core_debug_backend& b = d.core_backend;
    // The probes with a controller, and the simulator, whose debug unit
    // takes its control words this way.
    if (!(d.backend.flags & (bf_any_controller | bf_simulator))) return 1;
    bool any = false;
    for (int i = 0; i < words; ++i) any |= b.debug_control_images[i] != 0;
    // Skips only zeros after zeros. Going from a programmed set to all zeros still sends once, to
    // clear the comparators, and sets the state to 0; the next all-zero call returns here.
    if (!any && b.onchip_programmed == 0) return 1;
    // Room for six words (24 bytes), so words must not exceed onchip_image_words.
    uint8_t payload[4 * onchip_image_words];
    const bool le = target_byte_order(d) == 1;
    for (int i = 0; i < words; ++i) {
        // The words travel in the target's byte order: 0x40000000 goes out as 00 00 00 40 for
        // little-endian and 40 00 00 00 for big-endian.
        if (le) put_u32le(payload + 4 * i, b.debug_control_images[i]);
        else put_u32be(payload + 4 * i, b.debug_control_images[i]);
    }
    onchip_request_send(d, payload, uint32_t(words) * 4);
    // Recorded only after the request has returned, and needed by the shortcut above.
    b.onchip_programmed = any ? 1 : 0;
    return 1;
}

void onchip_request_send(debugger_state& d, const uint8_t* payload, uint32_t length) {
    link_request& r = link_request_new(d, link_code_onchip_debug);
    link_request_fill(r, link_code_onchip_debug, 0, 0, 0, length, 4);
    std::memcpy(link_data(r), payload, length);
    uint8_t result = emu_request(d, r, request_length(uint32_t(link_field::data) + length, 32), 16);
    // A pending request is completed by link_request_finish; one answered at once has its code
    // cleared here instead.
    if (result == link_result_pending) result = link_request_finish(d, r);
    else link_set_request_code(r, 0);
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_raise_pending_error(d);
    }
}

int soft_bp_remote(debugger_state& d, breakpoint_record* const* list, int kind, int*) {
    remote_bp_table& t = d.core_backend.remote_bps;
    if (kind == bhk_clear) {
        t.count = 0;
        d.core_backend.services.remote_table_changed(d);
        return bhr_done;
    }
    int count = 0;
    for (breakpoint_record* const* p = list; p && *p; ++p) {
        const breakpoint_record& r = **p;
        if (!bp_is(r, bps_soft)) continue;
        // One record that is not a plain single-address program breakpoint refuses the whole list,
        // and the count is left unchanged. Records without bps_soft were skipped before this test.
        if (!(r.types & bpt_program) || r.is_range || r.start.offset != r.end.offset) return bhr_no_comparator;
        // Tested before the store, so a full table is accepted and one record more is refused.
        if (count == remote_bp_max) return bhr_no_comparator;
        t.entries[count++] = {r.start.offset, 4};
    }
    t.count = count;
    d.core_backend.services.remote_table_changed(d);
    return bhr_done;
}

const char* onchip_result_message(int result) {
    switch (result) {
    case bhr_too_many: return "#emu_toomonchip";
    case bhr_data_value: return "#emu_nodonchip";
    case bhr_switched_off: return "#emu_confonchip";
    case bhr_type: return "#emu_notyponchip";
    case bhr_none: return "#emu_noonchip";
    case bhr_range_convert: return "#emu_nconvaonchip";
    case bhr_value_convert: return "#emu_nconvdonchip";
    case bhr_illegal_address: return "#emu_ilaonchip";
    // Takes bhr_no_comparator and any code not listed.
    default: return "#emu_nosonchip";
    }
}

const char* hard_result_message(int result) {
    switch (result) {
    case bhr_too_many: return "#emu_toomhard";
    case bhr_data_value: return "#emu_nodhard";
    case bhr_switched_off: return "#emu_confhard";
    case bhr_type: return "#emu_notyphard";
    case bhr_none: return "#emu_nohard";
    case bhr_range_convert: return "#emu_nconvahard";
    case bhr_value_convert: return "#emu_nconvdhard";
    // Also takes bhr_illegal_address, which has a message of its own only in the on-chip table.
    default: return "#emu_noshard";
    }
}

}  // namespace ksx
