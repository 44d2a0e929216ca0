#include "symbols/type_complete.h"

#include <cstring>

#include "symbols/symdb_state.h"
#include "symbols/symtab_sort.h"

namespace ksx {

void complete_type_record(symdb_state& st, symdb_type* t) {
    if (!t || !(t->flags & symtf_lazy)) return;
    t->flags = uint8_t(t->flags & ~symtf_lazy);
    if ((t->flags & symtf_member_names) || t->count != 0) return;
    if (t->code != symt_struct && t->code != symt_union && t->code != symt_enum) return;
    // A declared but undefined type: the definition of the same name.
    // The named part is ordered by folded name: halving search to the run.
    const symtab_table& types = st.tables.types;
    auto compare_folded = [&](const symdb_type* a) {
        return symtab_compare_mapped_n(a->name, a->name_length, t->name, t->name_length, symtab_collation_nocase());
    };
    uint32_t lo = 0, hi = st.tables.named_types;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (compare_folded(types.at<symdb_type>(mid)) < 0) lo = mid + 1;
        else hi = mid;
    }
    for (uint32_t i = lo; i < st.tables.named_types; ++i) {
        symdb_type* d = types.at<symdb_type>(i);
        if (d == t || d->code != t->code || d->name_length != t->name_length ||
            std::memcmp(d->name, t->name, t->name_length) != 0) {
            // Past the run of the folded name: done.
            if (compare_folded(d) != 0) return;
            continue;
        }
        complete_type_record(st, d);
        if (d->count == 0) continue;
        t->flags = uint8_t(d->flags & ~symtf_lazy);
        t->size = d->size;
        t->count = d->count;
        t->base = d->base;
        return;
    }
}

}  // namespace ksx
