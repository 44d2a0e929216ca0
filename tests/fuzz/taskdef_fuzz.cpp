// libFuzzer target of task-definition files: the input is a whole file.
// Loading it ends with the definitions or a message key; a loaded file then
// runs every hook, the name and id hooks, each function and the code of
// each command over a small target memory. Every run must end (the
// interpreter bounds steps and nesting) and stay inside the file and the
// variable area.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "osaware/task_model.h"
#include "osaware/taskdef.h"
#include "trace/trace_source.h"

namespace {

using namespace ksx;

uint8_t memory[4096];

bool read(void*, uint32_t offset, uint32_t, uint8_t* out, uint32_t n) {
    if (offset < 0x1000 || uint64_t(offset) + n > 0x1000 + sizeof memory) return false;
    std::memcpy(out, memory + (offset - 0x1000), n);
    return true;
}

int read_record(trace_source&, int32_t n, trace_record& out, uint32_t) {
    if (n < 0 || n > 64) return trr_no_access;
    trace_record_clear(out);
    out.cycle = n % 3 ? tcy_write : tcy_fetch;
    out.status = uint8_t(n << 4);
    out.address.offset = 0x1000 + uint32_t(n) * 4;
    out.size = uint8_t(n % 5);
    out.data[0] = uint8_t(n);
    out.data_present = 1;
    return trr_ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<ksx::test::core_test>([&](ksx::test::core_test&) {
        for (size_t i = 0; i < sizeof memory; ++i) memory[i] = uint8_t(i * 7);
        task_state t;
        t.platform.read = read;
        try {
            taskdef_load(t, std::vector<uint8_t>(data, data + size), "fuzz.ksx");
        } catch (const command_abort&) {
            if (t.def.loaded) __builtin_trap();
            return;
        }
        trace_source source;
        source.read_record = read_record;
        try {
            for (int slot = 0; slot < tdh_slots; ++slot) {
                std::vector<uint8_t> area(taskdef_area_size, 0);
                taskdef_context c;
                c.reader = &source;
                c.record = 3;
                taskdef_hook_start(t, slot, area.data(), area.size(), &c);
                taskdef_hook_continue(t, slot, area.data(), area.size(), &c);
            }
            task_name_of_id(t, 0x1100);
            uint32_t work[4] = {}, value = 0, marker = 0, magic = 0, state = 0;
            task_stack_range_update(t);
            task_trace_of_record(t, 2, source, work, &value, &marker);
            if (marker) task_marker_lines(t, 2, source, 3, 0x1100, marker);
            task_of_address(t, 4, source, work, &magic);
            task_state_of_record(t, 5, source, work, &magic, &state);
            for (int i = 0; i < 4; ++i) {
                if (!t.def.functions[i].defined) continue;
                // Arguments as the evaluator hands them: a text where the
                // record asks for one, else a 64-bit number.
                expr_value r;
                int64_t numbers[2] = {0x1100, 2};
                char text[] = "magic";
                void* args[5] = {};
                for (int k = 0; k < 2; ++k)
                    args[k] = t.def.functions[i].arg_types[k] == ty_string ? static_cast<void*>(text)
                                                                            : static_cast<void*>(&numbers[k]);
                taskdef_function_call(t, i, &r, args);
            }
            for (const taskdef_command& c : t.def.commands) {
                taskdef_presentation p = taskdef_command_run(t, c.code);
                if (p.kind == 4) {
                    taskdef_output out;
                    out.last_visible = 40;
                    std::vector<uint8_t> area = p.area;
                    taskdef_window_draw(t, p, area, out);
                }
            }
        } catch (const command_abort&) {
            // A user error or an argument error of the file's code.
        }
    });
    return 0;
}
