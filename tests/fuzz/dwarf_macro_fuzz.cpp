// libFuzzer target of the macro stage: the input is cut into the debug
// sections (dwarf_fuzz_world.h), the units of .debug_info are read and
// their .debug_macinfo or .debug_macro lists become macros. A run ends
// with its macros or a message key, never a crash or a hang.
#include "fuzz/dwarf_fuzz_world.h"
#include "loaders/dwarf_macros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t flags = 0;
    const ksx::dwarf_sections s = ksx::test::cut_sections(data, size, &flags);
    ksx::test::fuzz_with<ksx::test::dwarf_fuzz>([&](ksx::test::dwarf_fuzz& f) {
        ksx::test::read_all_units(f, s, flags);
        ksx::test::run_stage(f, [&] {
            while (ksx::dwarf_read_macros(f.job, f.job.elf.dwarf, f.job.elf.macros)) {
            }
        });
    });
    return 0;
}
