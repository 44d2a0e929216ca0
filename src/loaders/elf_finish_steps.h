// Steps of the ELF reader's finish that tidy what the DWARF readers built.
#pragma once

namespace ksx {

struct load_job;

// Completes incomplete structures and unions: a struct or union without
// members takes the members, count, size and flags (keeping its own three
// low flag bits) of the first complete one of its name, or of its name
// with "struct " in front (a C unit's name of a C++ unit's type).
void elf_merge_types(load_job& job);

}  // namespace ksx
