// Steps of the ELF reader's finish that tidy what the DWARF readers built.
#pragma once
#include <cstdint>

namespace ksx {

struct load_job;
struct symdb_header;
struct symdb_symbol;
struct symdb_line;
struct symdb_stack_record;
struct symdb_frame_record;
struct symdb_attribute_record;

// The last record of each list of the program before the debug readers
// ran: what follows was made from the debug information.
struct elf_debug_marks {
    bool set = false;
    symdb_header* globals = nullptr;
    symdb_header* locals = nullptr;
    symdb_header* modules = nullptr;
    symdb_symbol* functions = nullptr;
    symdb_line* lines = nullptr;
    symdb_stack_record* stacks = nullptr;
    symdb_frame_record* frames = nullptr;
    symdb_attribute_record* attributes = nullptr;
};

// Notes the ends of the program's lists (before the debug readers).
void elf_mark_debug_records(load_job& job, elf_debug_marks& marks);

// Moves what the debug readers made inside sections that RELOC placed
// elsewhere by their displacement: symbol, function-range, line and
// module ranges, static locals, the lifetimes of register and frame
// locals, and the stack, frame and attribute addresses. An address is
// moved by the first section whose linked range holds it. The symbol
// table's labels are placed by the reader itself and are not moved again.
void elf_relocate_symbols(load_job& job, const elf_debug_marks& marks);

// Completes incomplete structures and unions: a struct or union without
// members takes the members, count, size and flags (keeping its own three
// low flag bits) of the first complete one of its name, or of its name
// with "struct " in front (a C unit's name of a C++ unit's type).
void elf_merge_types(load_job& job);

}  // namespace ksx
