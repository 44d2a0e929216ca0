// libFuzzer target of the program-flow reconstruction over recorded bus
// cycles: byte 0 picks the processor and source settings (prefetch queue,
// variable-length code, reads/writes not traced, 16/32-bit reads, branch
// windows, a known code start), the rest is a stream of bus cycles of 10
// bytes each (kind, lanes, address, data). The cycles are expanded and
// reconstructed as a real run and as the list does it; every executed
// entry must be a fetch entry linked to itself, and every linked data entry
// must point at an executed instruction.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "traceview/eval/tchart_buffer.h"
#include "traceview/eval/tchart_flow.h"

namespace {

bool queue_on = false, vle_on = false;
uint32_t code_start = 0xFFFFFFFFu;

bool queue(void*) { return queue_on; }
bool vle(void*) { return vle_on; }
uint32_t start_after(void*, uint32_t, uint32_t) { return code_start; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    queue_on = choice & 1;
    vle_on = choice & 2;
    code_start = (choice & 4) ? 0x1010u : 0xFFFFFFFFu;
    trace_source s;
    s.mode_flags = ((choice & 8) ? uint32_t(tmf_no_loads) : 0u) | ((choice & 0x10) ? uint32_t(tmf_no_stores) : 0u) |
                   ((choice & 0x20) ? 0x8u : 0u) | ((choice & 0x40) ? 0x10u : 0u) | ((choice & 0x80) ? 0x4u : 0u);
    tchart_services sv = tchart_services_default();
    sv.prefetch_queue_cpu = queue;
    sv.variable_length_code = vle;
    sv.code_start_after = start_after;
    std::vector<trace_record> records;
    for (size_t at = 1; at + 10 <= size && records.size() < 600; at += 10) {
        const uint8_t* p = data + at;
        trace_record r;
        r.status = trs_valid;
        r.cycle = (p[0] & 3) == 0 ? tcy_fetch : (p[0] & 3) == 1 ? tcy_read : tcy_data;
        if (p[0] & 4) r.cycle |= 0x4;
        r.lanes = p[1] ? p[1] : 0x0F;
        r.size = uint8_t(1 + (p[0] >> 5));
        r.address = {0x1000u + (uint32_t(p[2]) << 8 | p[3]) * ((p[0] & 8) ? 1u : 4u),
                     r.cycle & tcy_fetch ? trace_class_program : trace_class_data};
        for (int i = 0; i < 4; ++i) r.data[i] = p[4 + i];
        r.data[4] = p[8];
        r.data[5] = p[9];
        r.data_present = 0xFF;
        records.push_back(r);
    }
    if (records.empty()) return 0;
    for (bool real : {true, false}) {
        std::vector<trace_record> copy = records;
        std::vector<trace_sub_entry> entries(copy.size() * 8 + 16);
        std::vector<uint8_t> bytes(copy.size() * 8 + 64);
        int count = 0;
        tchart_expand_bus_cycles(sv, nullptr, s, 0, copy.data(), int(copy.size()), entries.data(),
                                 int(entries.size()) - 2, bytes.data(), int(bytes.size()), &count);
        int budget = 200;
        tchart_reconstruction rc;
        rc.entries = entries.data();
        rc.count = count;
        rc.capacity = int(entries.size()) - 8;
        rc.window_start = entries.data();
        rc.real_run = real;
        rc.trial_budget = &budget;
        rc.services = &sv;
        rc.source = &s;
        if (tchart_reconstruct_flow(nullptr, rc) < 0) __builtin_trap();
        if (budget < 0) __builtin_trap();
        for (int i = 0; i < count; ++i) {
            const trace_sub_entry& e = entries[size_t(i)];
            if ((e.flags & tsb_executed) && (!(e.flags & tsb_fetch) || e.link != &e)) __builtin_trap();
            if (!(e.flags & tsb_fetch) && e.link && !(e.link->flags & tsb_executed)) __builtin_trap();
        }
    }
    return 0;
}
