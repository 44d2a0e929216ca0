// Fuzz target: the call-frame byte code. The input is split into up to
// four descriptions (separated by 0xFF 0xFF); the first three become frame
// records that operations 2 and 3 of the others may name (references 1 to
// 3), the last is interpreted directly and through the records' table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "symbols/frame_rules.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<ksx::symdb_state> st = std::make_unique<ksx::symdb_state>();
    std::vector<std::vector<uint8_t>> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFF && parts.size() < 4) {
            parts.emplace_back();
            ++i;
            continue;
        }
        parts.back().push_back(data[i]);
    }
    ksx::symdb_clear_all(*st);
    ksx::symdb_new_program(*st);
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        ksx::symdb_add_frame_record(*st, uint32_t(0x1000 + 16 * i), 0x11100000, parts[i].data(), int(parts[i].size()));
    const std::vector<uint8_t>& last = parts.back();
    (void)ksx::frame_description_length(last.data(), last.size());
    ksx::frame_rule_set set, initial;
    ksx::frame_rules_clear(set);
    ksx::frame_rules_clear(initial);
    ksx::frame_rule_stack stack;
    (void)ksx::frame_interpret(*st, last.data(), last.size(), set, initial, &stack);
    ksx::symdb_finish_load(*st);
    for (uint32_t a = 0x1000; a < 0x1040; a += 4) (void)ksx::frame_rules_at_address(*st, a, 0x11100000, set);
    return 0;
}
