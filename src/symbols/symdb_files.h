// The loaded-file table ("compilers"), the address-space mode and the
// decoding of composite class words.
//
// The loaded-file table remembers, per program, each kind of debug
// information a loader produced (language word, format and language names,
// a 68-byte compiler settings area); its current entry gives the HLL layer
// the language rules and the loaders their settings area. Entry 0 is
// always "UNKNOWN", without a program. The address-space mode decides
// whether line, stack and attribute records carry the space part of the
// class and how wide address columns are.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

inline constexpr uint32_t symdb_loaded_files_initial = 128;

// The table emptied: only "UNKNOWN" in entry 0, which becomes current.
void symdb_files_reset(symdb_state& st);
// Adds a loaded-file entry for the current program: 1 added; 0 when an
// entry of that program with the same language word and names exists (it
// becomes current) or when no record is given (entry 0 becomes current).
int symdb_add_loaded_file(symdb_state& st, const symdb_loaded_file* record);
// Frees every entry of the program.
void symdb_remove_loaded_files_of(symdb_state& st, const symdb_program* p);
// Makes an entry current: its index, language word and settings area.
void symdb_select_loaded_file(symdb_state& st, uint32_t index);
// The first entry whose language word has 0x2, else 0x40, 0x80, 0x20,
// 0x100, 0x1, else any nonzero word, else entry 0, becomes current.
void symdb_choose_current_language(symdb_state& st);
// The first entry whose name equals the upper-cased name (exactly with
// CASE ON, folded with CASE OFF); -1 when none.
int symdb_find_language(const symdb_state& st, const char* name);
// The entry that is current.
inline const symdb_loaded_file& symdb_current_loaded_file(const symdb_state& st) {
    return st.files.entries[st.files.current];
}

// Space ids kept at least at `level`: "#load_iclf" when line or stack
// records without them exist.
void symdb_require_space_ids(symdb_state& st, int level);
// Sets the space mode (0 plain, 1 space ids, 2 space ids and wide
// columns); with symbols loaded only the warning "#load_iclf". Then the
// address column widths follow the mode (12/22, or 17/27 for mode 2).
void symdb_set_space_mode(symdb_state& st, int mode);
// The switch a loader reads when it creates sections.
void symdb_set_loader_switch(symdb_state& st, uint32_t value);

// Decodes a composite class word into up to four classes and the end entry
// (see symdb_type_ref_list). The answer is overwritten by the next call,
// except for a list of the class-list table, which is returned itself.
const symdb_type_ref_list& symdb_decode_class_list(symdb_state& st, uint32_t word);
// Makes the class-list table hold 2n + 100 lists, keeping those it has.
void symdb_grow_class_list_table(symdb_state& st, uint32_t n);

}  // namespace ksx
