// libFuzzer target of the script line parser and macro substitution: the
// input is a script text. It is loaded into a line table as DO loads a file
// (labels, comments, blocks, continuations), and every line then has its
// macro references substituted, with macros defined whose values hold
// quotes, ampersands and the longest value, as a running script would
// before executing it. Nothing is executed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "script/script_fixture.h"

namespace {

using namespace ksx;

void substitute_lines() {
    script_frame* f = script_state().current;
    if (!f || !f->lines) return;
    macro_set("&a", "x\"\"y");
    macro_set("&b", "&a");
    macro_set("&long", std::string(macro_value_max, 'L').c_str());
    char buffer[script_buffer_size];
    for (int i = 0; i < f->line_count; ++i) {
        const script_line& l = f->lines[i];
        const size_t n = strnlen(l.text, sizeof buffer - 1);
        std::memcpy(buffer, l.text, n);
        buffer[n] = 0;
        try {
            (void)macro_substitute(buffer);
        } catch (const command_abort&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<ksx::test::script_test>([&](ksx::test::script_test&) {
        try {
            script_start_text(reinterpret_cast<const char*>(data), size, "()");
        } catch (const command_abort&) {
            return;
        }
        substitute_lines();
    });
    return 0;
}
