// libFuzzer target: the bus analyzer's trigger compiler over arbitrary
// program text. The first byte chooses the radix mode, the analyser's
// revision, the diagnostic word and which breakpoints are routed; the rest
// is the program. Every refusal must be a trigger_error with a "VEXA" key
// at a place inside the text; a program that compiles goes through the
// back end when its level programs are small enough to run quickly, and
// its images must have the size of the analyser's levels. The editor's
// guidance runs over a part of the text and must end quietly.
#include <cstdint>
#include <string>

#include "trigger/busana_hw.h"
#include "trigger/busana_memory.h"
#include "trigger/trigger_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t a = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    test::test_env e;
    e.env.radix_mode = (a & 1) ? 10 : 0;
    e.env.hw_revision = (a & 2) ? 3 : 4;
    e.env.diag_option = (a & 4) ? 0x22 : (a & 8) ? 0x42 : 0;
    if (a & 16) e.routed[trigger_breakpoint_row(tbp_read)] = int(input_line_base) + int(il_break0);
    if (a & 32) e.routed[trigger_breakpoint_row(tbp_alpha)] = int(input_line_base) + int(il_break2);
    // The editor's guidance over the text up to some place in it.
    const vexa_guide g = vexa_syntax_guide(text.substr(0, text.size() * (a >> 6) / 3), e.env);
    if (g.labels.size() > 64) __builtin_trap();
    vexa_program p;
    try {
        vexa_compile(text, e.env, p);
    } catch (const trigger_error& err) {
        if (err.key.find("VEXA_") == std::string::npos) __builtin_trap();
        if (err.position > text.size()) __builtin_trap();
        return 0;
    }
    if (p.level_count > p.levels_available) __builtin_trap();
    // The cost of the back end: 16,384 addresses per level times its code.
    size_t code = 0;
    const int used = p.level_count < 1 ? 1 : p.level_count;
    for (int level = 0; level < used; ++level) code += vexa_make_level_program(p, level, e.env).size();
    if (code > 1500) return 0;
    busana_hardware hw;
    busana_images img;
    busana_published pub;
    int loaded = 0;
    try {
        busana_ram_prog(p, e.env, hw, loaded, true, img, pub);
    } catch (const trigger_error& err) {
        // Only the interpreter's stack limit may stop a compiled program.
        if (err.param != "#VEXA_CodeInterpreter.i10") __builtin_trap();
        return 0;
    }
    if (img.ram.size() != size_t(p.levels_available) * busana_level_words) __builtin_trap();
    if (hw.tables[atb_setup].size() != busana_setup_bytes) __builtin_trap();
    if (loaded != used) __builtin_trap();
    return 0;
}
