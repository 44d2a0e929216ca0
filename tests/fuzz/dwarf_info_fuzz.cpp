// libFuzzer target of the DWARF entry reader: the input is cut into the
// debug sections (dwarf_fuzz_world.h) and every unit of .debug_info is read
// into a fresh symbol store: units, abbreviations, every form, the tag
// handlers, types, locations and lists; then the types are completed,
// named and sized as the views do. A read ends with a load or a message
// key, never a crash or a hang.
#include "fuzz/dwarf_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t flags = 0;
    const ksx::dwarf_sections s = ksx::test::cut_sections(data, size, &flags);
    ksx::test::fuzz_with<ksx::test::dwarf_fuzz>(
        [&](ksx::test::dwarf_fuzz& f) {
            ksx::test::read_all_units(f, s, flags);
            ksx::test::walk_types(f);
        });
    return 0;
}
