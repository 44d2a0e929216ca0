#include "symbols/symdb_lookup.h"

#include <cstring>

#include "base/memstr.h"
#include "debug/address_classes.h"

namespace ksx {

uint32_t map_space_key(uint32_t cls) {
    if (class_part_of(cls) == class_cp) return cls & ~(acc_absolute | acc_runtime);
    return class_generic | (cls & acc_space_mask);
}

uint32_t canonical_symbol_space(const symdb_state& st, uint32_t, uint32_t cls) {
    if (symdb_spaces_kept(st)) return map_space_key(cls);
    if ((cls & acc_high_half) == class_j) return cls;
    return (cls & (acc_absolute | acc_variants)) | class_generic;
}

symdb_program* find_program_by_name(const symdb_state& st, const char* name) {
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        const bool equal = st.settings.case_sensitive ? std::strcmp(p->name, name) == 0
                                                      : text_compare_folded(p->name, name, fold_table_upper()) == 0;
        if (equal) return p;
    }
    return nullptr;
}

symdb_program* find_program_at_address(const symdb_state& st, uint32_t offset, uint32_t cls) {
    const bool kept = symdb_spaces_kept(st);
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        if (kept && (p->access_class & 0xFFFF) != (cls & 0xFFFF)) continue;
        if (p->start <= offset && offset <= p->end) return p;
    }
    return nullptr;
}

void symdb_reset_lookup_caches(symdb_state& st) {
    ++st.lookup.resets;
    // Positions into tables that may have changed.
    st.lookup.name_position = -1;
    st.lookup.name_phase = -1;
    st.lookup.section_position = -1;
    st.lookup.type_position = -1;
    st.lookup.macro_position = -1;
    st.services.symbols_changed();
    st.services.lookup_caches_dropped();
}

}  // namespace ksx
