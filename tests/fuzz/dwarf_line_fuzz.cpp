// libFuzzer target of the line stage: the input is cut into the debug
// sections (dwarf_fuzz_world.h), the units of .debug_info are read and the
// line program of each unit is run (flags bit 4 INCLUDE, bit 5 BUGFIX2,
// bit 6 FORCELINES) through COFF's entry, which ends with the finish (the
// type and symbol merge, the module names). A run ends with its records or
// a message key, never a crash or a hang.
#include "fuzz/dwarf_fuzz_world.h"
#include "loaders/dwarf_lines.h"
#include "loaders/elf_finish_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t flags = 0;
    const ksx::dwarf_sections s = ksx::test::cut_sections(data, size, &flags);
    ksx::test::fuzz_with<ksx::test::dwarf_fuzz>([&](ksx::test::dwarf_fuzz& f) {
        ksx::test::read_all_units(f, s, flags);
        f.job.settings.include = (flags & 0x10) != 0;
        f.job.elf.options.bugfix2 = (flags & 0x20) != 0;
        f.job.elf.options.force_lines = (flags & 0x40) != 0;
        ksx::test::run_stage(f, [&] {
            while (ksx::dwarf_read_lines_coff(f.job, f.job.elf.dwarf.sections.big_endian)) {
            }
        });
    });
    return 0;
}
