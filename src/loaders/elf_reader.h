// The ELF reader: the load side of the format record "ELF/DWARF". It
// writes a 32-bit ELF file's loadable contents into target memory (by
// program headers, or by sections with CODESEC), enters its sections and
// its symbol table into the symbol database, relocates sections of a
// relocatable file on request (RELOC) and hands the debug sections to the
// debug-information readers. The whole load is a resumable state machine:
// each call of elf_read works until the job's time slice is used up and
// returns 1 (call again) or 0 (done).
#pragma once
#include <vector>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int elf_prepare(load_job& job);
void elf_parse_options(load_job& job);
int elf_read(load_job& job);
void elf_finish(load_job& job);

// Applies ".rela" (12-byte) or ".rel" (8-byte) entries to a debug
// section's bytes with the relocated symbol values of the running load;
// false for an entry outside the section, a symbol index beyond the table
// or an unknown type.
bool elf_apply_relocations(load_job& job, std::vector<uint8_t>& section, const uint8_t* entries, uint32_t size,
                           bool rela);
// The stabs reader's relocation of a value by its stab type (".data",
// ".bss" or ".text" displacement).
uint32_t elf_stabs_relocate(const load_job& job, uint32_t value, int stab_type);

// The ELF option table (ELF options, then the common load options).
extern const command_record elf_option_table[];

// Section flags kept in a section record's first loader word.
enum : uint32_t {
    elf_secflag_alloc = 0x01,
    elf_secflag_write = 0x02,
    elf_secflag_exec = 0x04,
    elf_secflag_data = 0x20,   // has contents in the file
    elf_secflag_placed = 0x100,
};
// The loader words of a section record: flags, physical start, end and
// class (0: none), file offset.
enum : int {
    elf_secword_flags = 0,
    elf_secword_offset = 4,
};

}  // namespace ksx
