// libFuzzer target of the call-frame stage: the input is cut into the debug
// sections (dwarf_fuzz_world.h); the CIEs and FDEs of .debug_frame, or of
// .eh_frame (flags bit 4 drops .debug_frame), become frame rows, which are
// then interpreted at every row address as the unwinder does. A run ends
// with its rows or a message key, never a crash or a hang.
#include "fuzz/dwarf_fuzz_world.h"
#include "loaders/dwarf_frames.h"
#include "symbols/frame_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t flags = 0;
    ksx::dwarf_sections s = ksx::test::cut_sections(data, size, &flags);
    if (flags & 0x10) s.sec[ksx::dws_frame] = ksx::dwarf_section_view{};
    ksx::test::fuzz_with<ksx::test::dwarf_fuzz>([&](ksx::test::dwarf_fuzz& f) {
        ksx::test::read_all_units(f, s, flags & 0x0F);
        f.job.elf.dwarf.sections = s;
        ksx::test::run_stage(f, [&] {
            while (ksx::dwarf_read_frames(f.job, f.job.elf.dwarf, f.job.elf.frames)) {
            }
        });
        if (!f.st->build.current) return;
        ksx::frame_rule_set set, initial;
        for (const ksx::symdb_frame_record* r = f.st->build.current->frames.head; r; r = r->link.next) {
            ksx::frame_rules_clear(set);
            ksx::frame_rules_clear(initial);
            ksx::frame_rule_stack stack;
            ksx::frame_interpret(*f.st, r->data, r->length, set, initial, &stack);
        }
    });
    return 0;
}
