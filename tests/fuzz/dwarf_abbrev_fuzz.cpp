// libFuzzer target of abbreviation tables and unit headers: the input is
// an abbreviation section parsed from each of its first offsets, a unit
// header read at each of them, and entries of one built unit read with
// the parsed table; then the same bytes as .debug_abbrev under a fixed
// .debug_info of one unit whose entries use codes 1 to 8.
#include "fuzz/dwarf_fuzz_world.h"
#include "loaders/dwarf_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    for (uint64_t offset = 0; offset < size && offset < 16; ++offset) {
        dwarf_abbrev_table t;
        if (dwarf_parse_abbrevs(data, size, offset, t) == dwa_ok) {
            for (uint64_t code = 0; code < 16; ++code) {
                const dwarf_abbrev* a = t.find(code);
                if (a && uint64_t(a->first) + a->count > t.attr_forms.size()) std::abort();
            }
        }
        dwarf_unit_header h;
        if (dwarf_parse_unit_header(data, size, offset, offset & 1, h) == dwh_ok &&
            (h.end > size || h.first_entry > h.end))
            std::abort();
    }
    // A unit: version 4, abbreviations at 0, address size 4, entries with
    // codes 1 .. 8 and nulls.
    static const uint8_t info[] = {0, 0, 0, 24, 0, 4, 0, 0, 0, 0, 4, 1, 2, 3, 0, 4, 5, 0, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0};
    dwarf_sections s;
    s.sec[dws_info] = {info, sizeof info, 0, true};
    s.sec[dws_abbrev] = {data, uint32_t(size), 0, true};
    test::fuzz_with<test::dwarf_fuzz>([&](test::dwarf_fuzz& f) { test::read_all_units(f, s, 2); });
    return 0;
}
