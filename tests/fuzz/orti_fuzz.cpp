// libFuzzer target of the ORTI reader: the input is a whole ORTI file.
// Reading it ends with the items or a message key (never a crash); a file
// that was read then answers every task service and draws every type's
// display window, with expressions evaluated by a small stand-in that
// knows two symbols.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/recovery.h"
#include "fuzz/fuzz_fixture.h"
#include "osaware/orti.h"
#include "osaware/task_model.h"

namespace {

using namespace ksx;

int evaluate(void*, const char* text, uint32_t, bool, orti_value* out) {
    const std::string s = text;
    if (s.empty() || s.find('(') != std::string::npos) return -1;
    if (s == "current_task" || s == "service") {
        out->lvalue = true;
        out->address = s == "current_task" ? 0x1000 : 0x1004;
        out->size = 4;
        out->value = 0x1200;
        out->read_target = true;
        return 0;
    }
    if (s[0] >= '0' && s[0] <= '9') {
        out->value = std::strtoull(s.c_str(), nullptr, 0);
        return 0;
    }
    out->error = "#hll_nosym";
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<ksx::test::core_test>([&](ksx::test::core_test&) {
        task_state t;
        t.platform.evaluate = evaluate;
        try {
            orti_read_text(t, std::string(reinterpret_cast<const char*>(data), size));
        } catch (const command_abort&) {
            if (t.orti.loaded || !t.orti.items.empty()) __builtin_trap();
            return;
        }
        uint32_t list[task_list_max];
        const int n = task_list(t, list);
        for (int i = 0; i < n; ++i) {
            task_name_of_id(t, list[i]);
            std::vector<task_register> regs;
            task_matches(t, list[i], &regs);
        }
        task_names_list(t, 512);
        task_service_name(t, 3);
        orti_build_state_table(t);
        for (int s : orti_stack_objects(t)) {
            uint32_t a = 0, b = 0;
            orti_stack_of(t, s, &a, &b);
        }
        for (int type : orti_types(t)) {
            std::string error;
            orti_window_lines(t, type, &error);
        }
    });
    return 0;
}
