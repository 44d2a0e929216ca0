// The byte-code machine's instruction pointer at a stop.
#include "osaware/java/java_vm.h"

#include "core/message.h"
#include "debug/debugger_state.h"
#include "debug/go_till.h"
#include "debug/run_control.h"
#include "debug/register_file.h"
#include "debug/target_memory.h"

namespace ksx {

namespace {

// Fetches the byte-code machine's instruction pointer when the program counter lies in a VM range,
// and runs the target to the VMSTOP points or past a call. java_update_vm_ip finds the range in
// the map, and its location tells read_vm_ip whether to take a register, a word at a register plus
// an offset, or a word at a fixed address. A memory read counts as good only when mem_read_u32
// returns 1.
bool read_word(debugger_state& d, uint32_t offset, uint32_t access_class, uint32_t* out) {
    address_value a{};
    a.offset = offset;
    a.mode = access_class;
    return mem_read_u32(d, a, out) == 1;
}

// Reads the pointer of a range into j.vm_ip; false when it cannot.
bool read_vm_ip(java_state& j, debugger_state& d, const java_map_range& r) {
    const uint32_t* w = d.registers.words;
    const bool valid = w[regw::valid] != 0;
    const java_ip_location& ip = r.ip;
    if (!(r.flags & jmk_ip)) return true;
    switch (ip.kind) {
        case jip_register:
            // The index must stay below regw::valid, so that neither that word nor anything after
            // it is taken for a register.
            if (!valid || ip.reg < 0 || ip.reg >= regw::valid) return false;
            j.vm_ip = w[ip.reg];
            return true;
        case jip_frame: {
            if (!valid || ip.reg < 0 || ip.reg >= regw::valid) return false;
            uint32_t v = 0;
            // The sum wraps at 32 bits, so offset 0xFFFFFFFC acts as -4: 0x2000 gives 0x1FFC.
            if (!read_word(d, w[ip.reg] + ip.offset.offset, w[regw::data_class], &v)) return false;
            j.vm_ip = v;
            return true;
        }
        case jip_static: {
            uint32_t v = 0;
            if (!read_word(d, ip.offset.offset, ip.offset.access_class, &v)) return false;
            j.vm_ip = v;
            return true;
        }
        default: return true;
    }
}

}  // namespace

void java_update_vm_ip(java_state& j, debugger_state& d) {
    // Cleared first, so that each early return leaves the pointer invalid.
    j.vm_ip_valid = 0;
    if (!j.debug_on || !j.map.any_vm) return;
    const java_address pc{d.registers.words[regw::pc], d.registers.words[regw::program_class]};
    const java_map_range* r = nullptr;
    if (!(java_map_lookup(j.map, pc, &r) & jmk_vm) || !r) return;
    // A copy, because `r` points into the map's slots and would not survive a change to them.
    const java_map_range range = *r;
    j.vm_ip_valid = read_vm_ip(j, d, range) ? 1 : 0;
}

void java_go_vm(java_state& j, debugger_state& d) {
    std::vector<uint32_t> stops;
    // Only the first address of a range becomes a stop, so neighbouring VMSTOP addresses that were
    // merged give one stop, not several.
    for (const java_map_range* r : java_map_ranges(j.map))
        if (r->flags & jmk_vmstop) stops.push_back(r->start.offset);
    d.runctl.run_kind = 2;
    run_to_targets(d, stops, go_mode_go);
}

void java_step_over_vm(java_state& j, debugger_state& d) {
    if (d.bp.validity < 0) raise_message("#emu_bpinvalid");
    const uint32_t pc = d.registers.words[regw::pc];
    const step_decoded x = step_decode_at(d, pc);
    // Anything but a call is done with a single step; a call is run up to the instruction behind
    // it, so a 4-byte call at 0x1000 stops at 0x1004.
    if (!(x.flow & sfl_call)) {
        emu_step_once(d);
        return;
    }
    d.runctl.run_kind = 2;
    if (run_to_targets(d, std::vector<uint32_t>{pc + uint32_t(x.length)}, go_mode_go) == rtr_went)
        emu_wait_stopped_and_finish(d, step_over_wait_ms);
}

}  // namespace ksx
