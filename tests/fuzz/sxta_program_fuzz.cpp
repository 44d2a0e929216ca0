// libFuzzer target: the timing analyser's trigger compiler and back end over
// arbitrary program text. The first byte chooses the probe, the radix mode,
// the probe's configuration and whether a break comparator is routed; the
// rest is the program, also run through the editor's guidance. Every refusal must be a trigger_error with an SXTA
// key (at a place inside the text when the compiler raised it); a program
// that compiles goes through the back end, whose RAM image must keep the
// levels the program does not have at zero.
#include <cstdint>
#include <string>

#include "trigger/sxta/sxta_memory.h"
#include "trigger/sxta_env.h"
#include "trigger/sxta_probe_fake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t a = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const sxta_probe probe = (a & 1) ? sxta_probe::dravonel : sxta_probe::sornix;
    test::sxta_test_env e(probe);
    e.env.radix_mode = (a & 2) ? 16 : 0;
    e.config.soc = a & 4;
    e.config.fast_timer = a & 8;
    e.config.mhz400 = a & 16;
    e.config.mhz500 = a & 16;
    if (a & 32) e.break_lines[0] = 513;
    e.env.dead_times.mux_level = (a >> 6) * 5;
    // The editor's guidance runs the same parser up to the cursor.
    try {
        (void)sxta_syntax_guide(text, e.env);
    } catch (const trigger_error& err) {
        if (err.key.find("SXTA") == std::string::npos) __builtin_trap();
    }
    sxta_program p;
    try {
        sxta_compile_text(text, e.env, p);
    } catch (const trigger_error& err) {
        if (err.key.find("SXTA") == std::string::npos) __builtin_trap();
        if (err.position > text.size()) __builtin_trap();
        return 0;
    }
    if (p.level_count > sxta_max_levels) __builtin_trap();
    test::sxta_probe_fake fake;
    fake.config = e.config;
    sxta_global_data g;
    sxta_dsel_state dsel;
    sxta_backend b;
    if (probe == sxta_probe::dravonel) b.dv = &fake.dv;
    else b.sx = &fake.sx;
    b.global = &g;
    b.dsel = &dsel;
    b.env = &e.env;
    try {
        if (b.dravonel()) dv_prog_addr(p, b);
        sxta_ram_prog(p, b);
    } catch (const trigger_error& err) {
        if (err.key.find("SXTA") == std::string::npos) __builtin_trap();
        return 0;
    }
    if (fake.ram.size() != sxta_ram_bytes) __builtin_trap();
    const int levels = p.level_count < 1 ? 1 : p.level_count;
    for (size_t i = size_t(levels) * 1024; i < sxta_ram_bytes; ++i)
        if (fake.ram[i] != 0) __builtin_trap();
    return 0;
}
