// Completion of lazily stored types before their members are read.
//
// Loaders may store a struct, union or enumeration that was only declared
// (no members) with the lazy flag; completing it takes the members of the
// first other type of the same name and code that has them. Completion
// never fails: what cannot be completed stays as it was. The decoding of
// compiler-specific member names (base classes, virtual bases, static
// members) is not done here yet.
#pragma once

namespace ksx {

struct symdb_state;
struct symdb_type;

void complete_type_record(symdb_state& st, symdb_type* type);

}  // namespace ksx
