/*
 * Turns the adapter's list of device kinds into module addresses and controller properties in
 * d.scan, and sizes the request ring from them. request_ring_create runs the scan first, because
 * controller_found reads its result. An unknown kind is reported and flagged in scan_failed, but
 * the addresses are still recorded.
 */
#include "debug/probe_scan.h"

#include <string>

#include "base/numfmt.h"
#include "core/message.h"
#include "debug/debugger_state.h"

namespace ksx {
namespace {

// Positions beyond this one may hold anything.
constexpr int checked_positions = 8;
// More kinds are shown than are checked, so the message also lists positions 8 to 15.
constexpr int kinds_shown = 16;

// use_mask stays, being a setting the scan reads, and so do the core-dump fields. Old entries in
// kinds become void through the zero count.
void reset_results(probe_scan& s) {
    s.kind_count = 0;
    s.unit_address = s.emulator_address = s.second_emulator_address = module_none;
    s.debug_module = s.controller = s.trace_module = module_none;
    s.controller_kind = 0;
    s.controller_generation = 0;
    s.cable_mode = 0;
    s.module_variant = 0;
    s.older_generation = false;
    s.scan_failed = false;
}

void take_controller(probe_scan& s, uint32_t address, int kind, int cable_mode, int generation) {
    s.controller = address;
    s.controller_kind = kind;
    s.cable_mode = cable_mode;
    s.controller_generation = generation;
}

}  // namespace

// 0 and the end mark 255 are both unknown here; 24 is accepted and 25 is not.
bool device_kind_valid(uint8_t k) {
    return k == 1 || k == 8 || k == 12 || (k >= 16 && k <= 24) || k == 28 || (k >= 32 && k <= 39) || k == 48 ||
           k == 60 || (k >= 64 && k <= 80) || k == 82 || k == 85 || k == 136 || (k >= 170 && k <= 172) || k == 254;
}

// The first unknown kind ends the check, so one message appears at most. An empty list passes.
bool zembal_scan_check(debugger_state& d, const uint8_t* kinds, int count) {
    for (int i = 0; i < count && i < checked_positions; ++i) {
        if (device_kind_valid(kinds[i])) continue;
        std::string text = d.backend.adapter_interface_type == 0
                               ? "ZEMBAL device scan failed.\nCheck port address for collisions.\n"
                               : "ZEMBAL device scan failed.\nCheck parallel port BIOS settings or try different mode.\n";
        for (int k = 0; k < count && k < kinds_shown; ++k) {
            char hex[4];
            // Two digits are taken for each kind: 1, 8 and 48 appear as "01 08 30".
            format_hex8(hex, kinds[k]);
            if (k) text += ' ';
            text.append(hex, 2);
        }
        msg_show_fatal(text.c_str());
        return false;
    }
    return true;
}

uint32_t zembal_module_scan(debugger_state& d) {
    probe_scan& s = d.scan;
    reset_results(s);
    uint8_t list[device_list_max];
    // Filled with the end mark first, so that a service which writes few entries or none still
    // leaves a terminated list.
    for (uint8_t& k : list) k = device_list_end;
    d.services.adapter_device_list(d, list, device_list_max);
    int count = 0;
    while (count < device_list_max && list[count] != device_list_end) {
        s.kinds[count] = list[count];
        ++count;
    }
    s.kind_count = count;
    s.scan_failed = !zembal_scan_check(d, s.kinds, count);
    uint32_t address = module_none;
    // The limit of 32 matches the bits of use_mask; a shift by more would be undefined.
    for (int i = 0; i < count && i < 32; ++i) {
        // Computed before the mask test, so the return value belongs to the last position visited
        // even if that one is masked out. Two devices give 0xFFFFBFFF. From position 16 on the
        // shift yields 0xFFFFFFFF, equal to module_none; the default mask leaves those positions
        // out.
        address = module_position_address(i);
        if (!(s.use_mask & (1u << i))) continue;
        const uint8_t kind = s.kinds[i];
        const bool no_controller = s.controller == module_none;
        switch (kind) {
            case 1: s.unit_address = address; break;
            case 8:
            case 12: s.emulator_address = address; break;
            case 32:
            case 33:
                s.debug_module = address;
                if (kind == 33) s.module_variant = 1;
                break;
            case 34:
            case 35:
                // Among kinds 34, 35 and 37 to 39 the first one found stays the controller.
                if (no_controller) {
                    take_controller(s, address, kind, kind == 34 ? 0 : 1, 0);
                    s.older_generation = true;
                }
                break;
            case 37:
            case 38:
            case 39:
                if (no_controller) {
                    take_controller(s, address, kind, kind == 39 ? 4 : 3, 2);
                    // For these kinds one module serves as both controller and debug module, so
                    // both addresses are the same.
                    s.debug_module = address;
                    s.module_variant = 2;
                }
                break;
            case 48:
                // No test for an earlier controller: kind 48 replaces one already found, and the
                // kinds above cannot displace it afterwards.
                take_controller(s, address, kind, 0, 1);
                break;
            case 136: s.second_emulator_address = address; break;
            default:
                // The first trace module wins, whereas for kinds 1, 8, 12 and 136 a later module
                // overwrites the earlier address.
                if (kind >= trace_module_kind_first && kind <= trace_module_kind_last && s.trace_module == module_none)
                    s.trace_module = address;
                break;
        }
    }
    return address;
}

bool controller_found(const debugger_state& d) { return d.scan.controller != module_none; }

void request_ring_create(debugger_state& d) {
    zembal_module_scan(d);
    request_ring_allocate(d, controller_found(d) ? link_ring_slots : 1);
}

}  // namespace ksx
