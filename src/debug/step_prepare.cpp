#include "debug/step_prepare.h"

#include "debug/debugger_state.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Back-ends that step without the trace bit (the probe, library or stub
// steps by itself: a GDB stub's "s" packet).
constexpr uint32_t bf_steps_without_se = bf_controller | bf_ice | bf_adapter_80 | bf_module | bf_adapter_1000 |
                                         bf_forward | bf_controller_new | bf_ose | bf_local_80000 | bf_gdb;

// Fetch failures that do not stop the step: a bus error or a missing bus
// acknowledge at the PC; the step then shows the exception.
bool fetch_failure_tolerated(int code) { return code == emu_err_bus_error || code == emu_err_dtack; }

}  // namespace

void step_prepare(debugger_state& d, uint32_t flags) {
    d.run.onchip_bp_handler(d, 2);
    uint32_t* w = d.registers.words;
    const uint32_t pc = w[regw::pc];
    // The instruction at the PC through the memory layer (program class,
    // aligned code read: the map's no-code blocks and the MMU apply).
    address_value at{};
    at.offset = pc;
    at.mode = w[regw::program_class];
    uint8_t bytes[4] = {};
    const int result = mem_read_code_checked(d, at, bytes, 4);
    if (result == link_result_done) {
        const uint32_t instruction = target_byte_order(d) == 1 ? get_u32le(bytes) : get_u32be(bytes);
        d.step_decoded = d.run.instruction_decode(d, pc, instruction);
        if (!(flags & step_no_trace_record)) d.run.trace_stepped_instruction(d, bytes);
    } else if (!fetch_failure_tolerated(result)) {
        emu_raise_pending_error(d);
    } else {
        emu_set_error(d, link_result_done);
    }
    if (!(d.backend.flags & (bf_steps_without_se | bf_simulator))) w[regw::msr] |= msr_single_step;
    emu_go_request(d, flags);
}

}  // namespace ksx
