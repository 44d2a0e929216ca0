/*
 * Keeps a growing table of the languages and formats that loads produced, switches the mode of the
 * address spaces and unpacks class words that hold several classes. One table entry is current,
 * and st.files mirrors its language word and a pointer to its settings, so growth of the table and
 * a new choice both go through symdb_select_loaded_file. Selecting needs an allocated table, which
 * symdb_files_reset provides. Entries are freed by zeroing them in place, and an empty name marks
 * a free slot.
 */
#include "symbols/symdb_files.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/memstr.h"
#include "core/message.h"
#include "symbols/symdb_alloc.h"

namespace ksx {
namespace {

bool same_text(const char* a, const char* b, size_t max) { return std::strncmp(a, b, max) == 0; }

// The new part is zeroed, which makes its slots free. The current entry is selected again because
// st.files.settings points into the block that was just released.
void grow_files(symdb_state& st, uint32_t capacity) {
    auto* e = static_cast<symdb_loaded_file*>(symdb_heap_alloc(st, sizeof(symdb_loaded_file) * capacity));
    std::memset(e, 0, sizeof(symdb_loaded_file) * capacity);
    if (st.files.entries) std::memcpy(e, st.files.entries, sizeof(symdb_loaded_file) * st.files.capacity);
    mem_free(st.files.entries);
    st.files.entries = e;
    st.files.capacity = capacity;
    symdb_select_loaded_file(st, st.files.current);
}

}  // namespace

void symdb_files_reset(symdb_state& st) {
    if (!st.files.entries) {
        auto* e = static_cast<symdb_loaded_file*>(mem_block_alloc(sizeof(symdb_loaded_file) * symdb_loaded_files_initial));
        if (!e) raise_out_of_memory();
        st.files.entries = e;
        st.files.capacity = symdb_loaded_files_initial;
    }
    std::memset(st.files.entries, 0, sizeof(symdb_loaded_file) * st.files.capacity);
    std::strcpy(st.files.entries[0].name, "UNKNOWN");
    st.files.count = 1;
    symdb_select_loaded_file(st, 0);
}

void symdb_select_loaded_file(symdb_state& st, uint32_t index) {
    if (index >= st.files.capacity) index = 0;
    st.files.current = index;
    st.files.language = st.files.entries[index].language;
    st.files.settings = st.files.entries[index].settings;
}

int symdb_add_loaded_file(symdb_state& st, const symdb_loaded_file* record) {
    if (!record) {
        symdb_select_loaded_file(st, 0);
        return 0;
    }
    const symdb_program* p = st.build.current;
    for (uint32_t i = 0; i < st.files.count && i < st.files.capacity; ++i) {
        const symdb_loaded_file& e = st.files.entries[i];
        // Only used slots of the program being built can match; the settings areas are not
        // compared.
        if (e.name[0] && e.program == p && e.language == record->language &&
            same_text(e.name, record->name, sizeof e.name) && same_text(e.name2, record->name2, sizeof e.name2)) {
            symdb_select_loaded_file(st, i);
            return 0;
        }
    }
    uint32_t index = st.files.count;
    for (uint32_t i = 0; i < st.files.count && i < st.files.capacity; ++i) {
        if (!st.files.entries[i].name[0]) {
            index = i;
            break;
        }
    }
    while (index + 1 >= st.files.capacity) grow_files(st, st.files.capacity ? 2 * st.files.capacity : symdb_loaded_files_initial);
    symdb_loaded_file& e = st.files.entries[index];
    // The record supplies language and names; the owner is the program being built whatever the
    // record says, and the settings start as zeros.
    e = *record;
    e.name[sizeof e.name - 1] = 0;
    e.name2[sizeof e.name2 - 1] = 0;
    e.program = st.build.current;
    std::memset(e.settings, 0, sizeof e.settings);
    ++st.files.count;
    symdb_select_loaded_file(st, index);
    return 1;
}

void symdb_remove_loaded_files_of(symdb_state& st, const symdb_program* p) {
    if (!p) return;
    // Starting at 1 spares entry 0. The other entries keep their indexes, and count is not
    // lowered.
    for (uint32_t i = 1; i < st.files.capacity; ++i)
        if (st.files.entries[i].program == p) std::memset(&st.files.entries[i], 0, sizeof(symdb_loaded_file));
}

void symdb_choose_current_language(symdb_state& st) {
    static constexpr uint32_t preference[] = {0x2, 0x40, 0x80, 0x20, 0x100, 0x1};
    // count rises with each addition, also when a freed slot is reused, so it can pass the
    // capacity; the smaller of the two bounds the scan.
    const uint32_t n = std::min(st.files.count, st.files.capacity);
    for (uint32_t bit : preference) {
        // The bit decides before the position: with 0x40 in entry 1 and 0x2 in entry 2, entry 2 is
        // chosen.
        for (uint32_t i = 0; i < n; ++i) {
            if (st.files.entries[i].name[0] && (st.files.entries[i].language & bit)) {
                symdb_select_loaded_file(st, i);
                return;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (st.files.entries[i].name[0] && st.files.entries[i].language) {
            symdb_select_loaded_file(st, i);
            return;
        }
    }
    symdb_select_loaded_file(st, 0);
}

int symdb_find_language(const symdb_state& st, const char* name) {
    // name must not be null. With case sensitivity on, only an entry stored in upper case can
    // match.
    std::string upper(name);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const uint32_t n = std::min(st.files.count, st.files.capacity);
    for (uint32_t i = 0; i < n; ++i) {
        const char* entry = st.files.entries[i].name;
        if (!entry[0]) continue;
        const bool equal = st.settings.case_sensitive ? upper == entry
                                                      : text_compare_folded(upper.c_str(), entry, fold_table_upper()) == 0;
        if (equal) return int(i);
    }
    return -1;
}

// --- address spaces -----------------------------------------------------------------

void symdb_require_space_ids(symdb_state& st, int level) {
    if (st.space.level >= level) return;
    // The raise does not return, so the level stays as it was when such records exist.
    if (st.tables.lines.count || st.tables.stacks.count) symdb_load_error(st, "#load_iclf");
    st.space.level = level;
}

void symdb_set_space_mode(symdb_state& st, int mode) {
    if (mode != st.space.mode) {
        if (st.tables.statics.count || st.tables.names.count) {
            msg_show_warning("#load_iclf");
            return;
        }
        // This can raise, so it comes before the mode is stored. Going back to mode 0 does not
        // lower the level.
        if (mode) symdb_require_space_ids(st, 1);
        st.space.mode = mode;
    }
    const bool wide = mode != 0 && mode != 1;
    st.space.address_width = wide ? 17 : 12;
    st.space.range_width = wide ? 27 : 22;
    st.services.address_widths_changed(mode, st.space.address_width, st.space.range_width);
}

void symdb_set_loader_switch(symdb_state& st, uint32_t value) { st.program_settings.loader_switch = value; }

// --- class lists -----------------------------------------------------------------------

const symdb_type_ref_list& symdb_decode_class_list(symdb_state& st, uint32_t word) {
    symdb_type_ref_list& out = st.class_lists.decoded;
    const uint32_t dflt = st.services.default_program_class();
    int n = 0;
    auto add = [&](uint32_t cls, bool used) { out.entries[n++] = {used ? class_ref_used : class_ref_unused, cls, dflt}; };
    // Tested before the four-class form, which has the top bit as well. 0x80000005 stands for list
    // 5 of the table, which is returned without unpacking.
    if ((word & 0x80000000u) && (word >> 16) == 0x8000) {
        const uint32_t index = word & 0xFFFF;
        if (index < st.class_lists.count && index < st.class_lists.capacity) return st.class_lists.table[index];
        add(word, true);  // past the table: the word itself
    } else if (word & 0x80000000u) {
        // Four classes, the upper two with seven bits each. 0x817F0203 gives 3, 2, an unused third
        // place and 1; an unused place keeps its entry, so positions do not shift.
        const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0x7F, b3 = (word >> 24) & 0x7F;
        add(b0, b0 != 0xFF);
        add(b1, b1 != 0xFF);
        add(b2, b2 != 0x7F);
        add(b3, b3 != 0x7F);
    } else if (word & 0x40000000u) {
        const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF;
        add(b0, b0 != 0xFF);
        add(b1, b1 != 0xFF);
        add(b2, b2 != 0xFF);
    } else if (word & 0x20000000u) {
        add(word & 0xFF, true);
        add((word >> 8) & 0xFF, true);
    } else {
        add(word, true);
    }
    out.entries[n] = {class_ref_end, 0, 0};
    return out;
}

void symdb_grow_class_list_table(symdb_state& st, uint32_t n) {
    // For n = 10 the table gets 120 lists; it never shrinks. Growing releases the old block, so a
    // list of the table returned earlier by symdb_decode_class_list must not be used afterwards.
    const uint32_t capacity = 2 * n + 100;
    if (capacity <= st.class_lists.capacity) return;
    auto* t = static_cast<symdb_type_ref_list*>(symdb_heap_alloc(st, sizeof(symdb_type_ref_list) * capacity));
    std::memset(t, 0, sizeof(symdb_type_ref_list) * capacity);
    if (st.class_lists.table) std::memcpy(t, st.class_lists.table, sizeof(symdb_type_ref_list) * st.class_lists.capacity);
    mem_free(st.class_lists.table);
    st.class_lists.table = t;
    st.class_lists.capacity = capacity;
}

}  // namespace ksx
