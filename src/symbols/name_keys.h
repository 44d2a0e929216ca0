// C++ names typed in source form spelled as the current program's compiler
// family mangles them: the lookup keys that the name lookups try in order
// (a stored name that begins with a key is a candidate), and the smaller
// builders for member and scope names.
//
// Keys live in the first key area of the demangling buffer and stay valid
// until the next call; a key that would not fit the area is not written
// (the list ends before it).
#pragma once

namespace ksx {

struct symdb_state;

// Fills st.demangle.keys (even slots without, odd slots with the prefix
// character, or '_' when none is set; a null text ends the list) and
// st.demangle.key_flags. Returns the first slot to try: 0 for a plain or
// Itanium unqualified name, 2 for a respelled unqualified name, 4 for a
// qualified name; -1 when the work area is not there.
int sym_build_lookup_keys(symdb_state& st, const char* typed);
// The typed name holds "::" outside template arguments (set by the last
// sym_build_lookup_keys).
bool sym_lookup_keys_qualified(const symdb_state& st);

// The code of an operator text ("+", " new", "()") in the operator table
// of the current family, found by exact text and length; null when none.
const char* sym_operator_code(const symdb_state& st, const char* text, int length);

// Copies a name component for a key into out (out_size bytes); returns
// the written length (0 when nothing may be written); *prefix_only is set
// when template arguments were cut off.
int sym_mangle_component(const symdb_state& st, char* out, int out_size, const char* text, int length,
                         bool* prefix_only);

// The stored name of a static member as the family writes it; returns the
// length, or -1 when it does not fit.
int sym_member_name(const symdb_state& st, char* out, int out_size, const char* class_name, const char* member);

// The mangled prefix of a scope path for scope searches, in the result
// area of the demangling buffer (its length is the result length); null
// when the text is no scope path.
const char* sym_scope_key(symdb_state& st, const char* scope);

}  // namespace ksx
