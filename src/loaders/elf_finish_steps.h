// Steps of the ELF reader's finish that tidy what the DWARF readers built.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct load_job;
struct symdb_header;
struct symdb_symbol;
struct symdb_line;
struct symdb_stack_record;
struct symdb_frame_record;
struct symdb_attribute_record;
struct symdb_module;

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

// The type merge: incomplete structures completed
// (elf_complete_declared_types); in C++ programs not read as CFRONT, the
// hidden members of virtual bases: one that the virtual table does not
// place gets a hidden "__O_" object and "__P_" pointer (GNU: its "_vb$"
// member) behind the class's members; then
// every typedef becomes a copy (kind, size, body, count) of the type its
// chain ends at, under its own name.
void elf_merge_types(load_job& job);
// Whether a C++ unit is among the DWARF 2 or DWARF 1 units: the finish
// then switches demangling on, so that the program's names are shown and
// found as the source writes them.
bool elf_cplus_seen(const load_job& job);
// Completes incomplete structures and unions: a struct or union without
// members takes the members, count, size and flags (keeping its own three
// low flag bits) of the first complete one of its name, or of its name
// with "struct " in front (a C unit's name of a C++ unit's type).
void elf_complete_declared_types(load_job& job);

// A module a debug reader made for a compilation unit: its full name (the
// unit's name as the compiler gave it), the earlier module of the same
// name it repeats (null when none) and whether the unit is to go (code at
// address 0 without ZEROSYM).
struct elf_unit_module {
    symdb_module* module = nullptr;
    std::string full_name;
    symdb_module* repeats = nullptr;
    bool removed = false;
};

// The modules of the program's units: DWARF 2 units (a header-named unit
// renamed by the line stage repeats the module of its source) and DWARF 1
// units, in the order read.
std::vector<elf_unit_module> elf_unit_modules(load_job& job);

// The module-name step: symbols of a repeating module move to the module
// it repeats; repeating modules whose range joins the earlier one (or that
// have none) and modules marked to go leave the module list. Unless
// MODULEPATH, a module's name is cut before its extension (".c", ".cpp",
// ".s"; header extensions stay); modules whose cut names clash take their
// full names instead. Backslashes become slashes; a repeating module
// that stays takes the name of the module it repeats.
void elf_fix_modules(load_job& job, std::vector<elf_unit_module>& units);

// The symbol merge and the naming rules of the dialects, in this order:
// the ends of the instruction-set map, declaration names, the module names
// (elf_fix_modules), the GHS prefixes, types completed with variable ends
// from their types, the symbol list sorted by address, then per symbol:
// functions at one address made one, taking the name of the label the
// symbol table has there (unless NOMERGE), functions of include modules
// moved to "Global", a "return" local (r3, or f1 for a floating result
// under FPU) in each function with a result that is not a structure,
// variables merged with the labels of their name; register variables of
// 64-bit SPE types on the MPC55xx family moved to their upper view (+128),
// register parameters of structure type made references, "___this" made
// "this", and MRI's "__" digit prefixes dropped.
void elf_merge_symbols(load_job& job);

// The lists' tails and counts again after the merge re-linked them.
void elf_find_list_tails(load_job& job);

// Releases what the DWARF stages still hold for the load: the entry
// reader's tables and the call-frame index with its CIE references (the
// unit records stay for the merge), and under PACK/FASTPACK the merge
// tables of the symbol database.
void elf_free_dwarf_tables(load_job& job);

// COFF's DWARF path over the DWARF stages' state of the job (the COFF
// loader sets the sections and the units): the line stage in the given
// byte order, then, when every unit is done, the finish (tables released,
// types and symbols merged). 1 while not finished.
int dwarf_read_lines_coff(load_job& job, bool big_endian);
// The call-frame stage in the given byte order; 1 while not finished.
int dwarf_read_frames_coff(load_job& job, bool big_endian);

}  // namespace ksx
