// libFuzzer target: the on-chip trigger compiler over arbitrary program
// text. The first byte chooses the radix mode, which comparators have a
// trigger line and the dead times; the rest is the program. Every refusal
// must be a trigger_error with an "ANAICD" key at a place inside the text;
// a program that compiles goes through the back end, whose images must
// keep the levels the program does not have at zero. The editor's guidance
// runs over a part of the text and must end quietly.
#include <cstdint>
#include <string>

#include "trigger/anaicd/anaicd_compiler.h"
#include "trigger/trigger_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t a = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    test::test_env e;
    e.env.radix_mode = (a & 1) ? 10 : 0;
    if (a & 2) e.routed[trigger_breakpoint_row(tbp_alpha)] = 513;
    if (a & 4) e.routed[trigger_breakpoint_row(tbp_beta)] = 520;
    anaicd_options opt;
    opt.dead_times.counter_restart = (a >> 3) & 7;
    opt.dead_times.mux_level_change = (a >> 6) * 5;
    // The editor's guidance over the text up to some place in it.
    const anaicd_guide g = anaicd_syntax_guide(text.substr(0, text.size() * ((a >> 3) & 3) / 3), e.env, opt);
    if (g.labels.size() > 64) __builtin_trap();
    anaicd_program p;
    try {
        anaicd_compile(text, e.env, opt, p);
    } catch (const trigger_error& err) {
        if (err.key.find("ANAICD") == std::string::npos) __builtin_trap();
        if (err.position > text.size()) __builtin_trap();
        return 0;
    }
    if (p.level_count > anaicd_levels) __builtin_trap();
    anaicd_images img;
    anaicd_summary sum;
    try {
        anaicd_ram_prog(p, e.env, 1, img, sum);
    } catch (const trigger_error& err) {
        if (err.key.find("ANAICD") == std::string::npos) __builtin_trap();
        return 0;
    }
    const int levels = p.level_count < 1 ? 1 : p.level_count;
    for (int k = levels; k < anaicd_levels; ++k)
        for (int i = 0; i < anaicd_entries; ++i)
            if (anaicd_entry(img, k, i) != 0) __builtin_trap();
    return 0;
}
