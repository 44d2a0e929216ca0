// The loaded-file table, the address-space mode with its column widths,
// and the decoding of composite class words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/recovery.h"
#include "symbols/autoload.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_user.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// The struct starts zeroed and each copy stops one byte short of its field, so a longer name is
// cut but still ends in a zero byte.
symdb_loaded_file file_entry(uint32_t language, const char* name, const char* name2 = "") {
    symdb_loaded_file f{};
    f.language = language;
    std::strncpy(f.name, name, sizeof f.name - 1);
    std::strncpy(f.name2, name2, sizeof f.name2 - 1);
    return f;
}

// Entry 0 is the built-in UNKNOWN, so the count starts at 1 and the first added file lands at
// index 1. The return value tells 1 for a new entry from 0 for one that was only selected.
TEST(SymdbFiles, EntriesAreAddedOncePerProgramAndReused) {
    auto st = make_symdb();
    EXPECT_STREQ(st->files.entries[0].name, "UNKNOWN");
    EXPECT_EQ(st->files.count, 1u);
    symdb_program* a = symdb_new_program(*st);
    const symdb_loaded_file c = file_entry(1, "C/DWARF");
    EXPECT_EQ(symdb_add_loaded_file(*st, &c), 1);
    st->files.settings[0] = 0x5A;  // the loader writes its settings
    EXPECT_EQ(symdb_add_loaded_file(*st, &c), 0);  // the same again: selected, not added
    EXPECT_EQ(st->files.count, 2u);
    EXPECT_EQ(st->files.current, 1u);
    // Selecting the existing entry must not clear what the loader wrote: 0x5A is still there after
    // the second add.
    EXPECT_EQ(st->files.settings[0], 0x5A);
    EXPECT_EQ(st->files.entries[1].program, a);
    // A null entry selects index 0, the UNKNOWN one, and counts as nothing added.
    EXPECT_EQ(symdb_add_loaded_file(*st, nullptr), 0);
    EXPECT_EQ(st->files.current, 0u);
    // The load is closed before its program is deleted; the deletion then frees the entry by
    // emptying its name.
    symdb_finish_load(*st);
    symdb_delete_program(*st, a);
    EXPECT_EQ(st->files.entries[1].name[0], 0);  // free now
    symdb_new_program(*st);
    const symdb_loaded_file cpp = file_entry(2, "C++/DWARF");
    EXPECT_EQ(symdb_add_loaded_file(*st, &cpp), 1);
    EXPECT_EQ(st->files.current, 1u);  // the free entry is reused
    EXPECT_EQ(st->files.count, 3u);    // the count still grows
    // The reused slot held 0x5A for the deleted program; the new owner must start with cleared
    // settings.
    EXPECT_EQ(st->files.settings[0], 0);
}

TEST(SymdbFiles, TheTableDoublesAndKeepsItsEntries) {
    auto st = make_symdb();
    symdb_new_program(*st);
    for (int i = 0; i < 200; ++i) {
        const symdb_loaded_file f = file_entry(1, ("lang" + std::to_string(i)).c_str());
        ASSERT_EQ(symdb_add_loaded_file(*st, &f), 1);
    }
    // 200 added files and the UNKNOWN entry make 201, more than 128 and within 256, so doubling
    // ends at 256.
    EXPECT_EQ(st->files.capacity, 256u);
    EXPECT_STREQ(st->files.entries[1].name, "lang0");
    EXPECT_STREQ(st->files.entries[200].name, "lang199");
    // This compares addresses: after the table has grown, the settings pointer must still lead to
    // the current, last added entry.
    EXPECT_EQ(st->files.settings, st->files.entries[200].settings);
}

TEST(SymdbFiles, LanguageChoiceAndLookup) {
    auto st = make_symdb();
    symdb_new_program(*st);
    struct row {
        uint32_t language;
        const char* name;
    };
    // The order of adding matters twice: PASCAL comes last and is current until the choice below,
    // so C++ can only win by its language; and PASCAL sits at index 4, after UNKNOWN, C, ASM and
    // C++, which is what the lookup returns.
    for (const row r : {row{0x1, "C"}, row{0x100, "ASM"}, row{0x2, "C++"}, row{0x40, "PASCAL"}}) {
        const symdb_loaded_file f = file_entry(r.language, r.name);
        symdb_add_loaded_file(*st, &f);
    }
    symdb_choose_current_language(*st);
    EXPECT_STREQ(symdb_current_loaded_file(*st).name, "C++");
    EXPECT_EQ(st->files.language, 0x2u);
    EXPECT_EQ(symdb_find_language(*st, "pascal"), 4);  // upper-cased, then compared
    // Index 0 is a valid find, so a missing language needs -1; a caller must not test the result
    // for zero.
    EXPECT_EQ(symdb_find_language(*st, "unknown"), 0);
    EXPECT_EQ(symdb_find_language(*st, "nosuch"), -1);
}

// Records the last call of the width callback. The members are static because the callback has no
// object to write to, so values stay until the next call or an explicit reset.
struct width_log {
    static inline int mode = -1, address = 0, range = 0;
    static void changed(int m, int a, int r) { mode = m, address = a, range = r; }
};

TEST(SymdbFiles, SpaceModeAndColumnWidths) {
    auto st = make_symdb();
    st->services.address_widths_changed = width_log::changed;
    symdb_set_space_mode(*st, 1);
    EXPECT_EQ(st->space.mode, 1);
    EXPECT_EQ(st->space.level, 1);
    EXPECT_EQ(width_log::address, 12);
    EXPECT_EQ(width_log::range, 22);
    // Mode 2 widens both columns by 5 over mode 1, from 12 to 17 and from 22 to 27; a range stays
    // 10 wider than an address.
    symdb_set_space_mode(*st, 2);
    EXPECT_EQ(width_log::mode, 2);
    EXPECT_EQ(width_log::address, 17);
    EXPECT_EQ(width_log::range, 27);
    // With symbols loaded the mode stays: only a warning.
    symdb_user_add_label(*st, 0x1000, 0, "x");
    symdb_finish_program(*st);
    // The last call left 17 here, so zero shows afterwards that the refused change made no
    // callback. The message key is emptied for the same reason.
    width_log::address = 0;
    msg_state().last_key.clear();
    symdb_set_space_mode(*st, 0);
    EXPECT_EQ(st->space.mode, 2);
    EXPECT_EQ(width_log::address, 0);
    EXPECT_EQ(msg_state().last_key, "#load_iclf");
}

// No symbol is added: a single line record is enough to block the request. Unlike a mode change
// with symbols loaded, which only warns, this aborts the command, under the same message key and
// with the level still 0.
TEST(SymdbFiles, SpaceIdsCannotBeAskedForOnceLinesExist) {
    auto st = make_symdb();
    symdb_program* p = symdb_new_program(*st);
    symdb_header fh{};
    fh.parent = p;
    symdb_line l{};
    l.file = symdb_add_source_file(*st, fh, "f.c", 3);
    l.start = 0x100;
    symdb_add_line_record(*st, l);
    symdb_finish_load(*st);
    EXPECT_THROW(symdb_require_space_ids(*st, 1), command_abort);
    EXPECT_EQ(msg_state().last_key, "#load_iclf");
    EXPECT_EQ(st->space.level, 0);
}

// Writes used classes with a plus and others with a minus, in hex, and stops at the end mark
// because slots behind it do not belong to the list.
std::string decoded(const symdb_type_ref_list& l) {
    std::string s;
    for (const symdb_class_ref& e : l.entries) {
        if (e.flag == class_ref_end) break;
        s += (e.flag == class_ref_used ? "+" : "-") + hex(e.class_number) + " ";
    }
    return s;
}

TEST(SymdbFiles, ClassListDecoding) {
    auto st = make_symdb();
    struct row {
        uint32_t word;
        const char* classes;
    };
    // The lowest byte gives the first class: 0x20000304 reads as 4, then 3. With three classes the
    // third field has all of bits 16-23, so 0x40FF0102 yields FF, while the seven bits of the
    // four-class form yield 7F.
    const row rows[] = {
        {0x00000005, "+5 "},
        {0x81FF0201, "+1 +2 -7F +1 "},          // four: bits 0-7, 8-15, 16-22, 24-30
        {0x40FF0102, "+2 +1 -FF "},             // three
        {0x20000304, "+4 +3 "},                 // two
        {0x80001234, "+80001234 "},             // a list past the table: the word itself
    };
    for (const row& r : rows) EXPECT_EQ(decoded(symdb_decode_class_list(*st, r.word)), r.classes) << hex(r.word);
    // Growing to index 0x1234 (4660) gives 2 * 4660 + 100 = 9420 slots, which brings the index
    // inside the table before the entry is filled.
    symdb_grow_class_list_table(*st, 0x1234);
    EXPECT_EQ(st->class_lists.capacity, 2u * 0x1234 + 100);
    symdb_type_ref_list& entry = st->class_lists.table[0x1234];
    entry.entries[0] = {class_ref_used, 0x21100000, 0};
    entry.entries[1] = {class_ref_end, 0, 0};
    // The count is one past the filled index, so 0x1234 is now a list in use and the word that
    // decoded to itself above finds it.
    st->class_lists.count = 0x1235;
    const symdb_type_ref_list& got = symdb_decode_class_list(*st, 0x80001234);
    // The decoder hands out the table's own entry, not a copy.
    EXPECT_EQ(&got, &entry);
    EXPECT_EQ(symdb_decode_class_list(*st, 5).entries[0].default_class, 0x11100000u);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// 37 shares no factor with 200, so the labels take 200 different slots out of order. For i = 1 the
// slot is 37, address 0x1940, space 2. Odd i gives odd slots and even i even ones, so the two
// spaces alternate along the addresses with 100 labels each.
TEST(SymdbSpaces, TablesKeepOneRunPerSpace) {
    auto st = make_symdb();
    // The mode must be set before the first label, since it can't change once symbols are loaded.
    symdb_set_space_mode(*st, 1);
    // Labels of spaces 2 and 1 at interleaved addresses.
    for (uint32_t i = 0; i < 200; ++i)
        symdb_user_add_label(*st, 0x1000 + 0x40 * ((i * 37) % 200), 0x11100000 | (1 + i % 2), "l");
    symdb_finish_program(*st);
    const symtab_table& t = st->tables.statics;
    ASSERT_EQ(t.count, 200u);
    ASSERT_EQ(t.run_count, 2u);
    // Runs are slices of the one entries array, the first beginning at its start.
    EXPECT_EQ(t.runs[0].first, t.entries);
    EXPECT_EQ(t.runs[0].count + t.runs[1].count, 200u);
    for (uint32_t r = 0; r < 2; ++r) {
        const symtab_run& run = t.runs[r];
        for (uint32_t i = 0; i < run.count; ++i) {
            const auto* s = static_cast<const symdb_symbol*>(run.first[i]);
            // Labels given with class 0x11100001 or 0x11100002 are stored as 0x3F100001 or
            // 0x3F100002, and the lower space forms the first run.
            EXPECT_EQ(s->access_class, 0x3F100000u | (r + 1));  // the space key of each run
            if (i) {
                EXPECT_LE(static_cast<const symdb_symbol*>(run.first[i - 1])->start, s->start);
            }
        }
    }
}

TEST(SymdbAutoload, EntriesIndexAndRebinding) {
    auto st = make_symdb();
    // Kept to show that building the index also resets the lookup state.
    const uint32_t resets = st->lookup.resets;
    autoload_entry e{};
    e = {0x3000, 0x3FFF, 0x3F100000, nullptr, nullptr, 0, 1};
    ASSERT_NE(autoload_add(*st, e, "Data.LOAD.Elf c.elf", "c.elf"), nullptr);
    e = {0x1000, 0x1FFF, 0x3F100000, nullptr, nullptr, 0, 1};
    ASSERT_NE(autoload_add(*st, e, "Data.LOAD.Elf a.elf", "a.elf"), nullptr);
    e = {0x2000, 0x2FFF, 0x3F100000, nullptr, nullptr, 0, 0};
    ASSERT_NE(autoload_add(*st, e, nullptr, "b.elf"), nullptr);  // no load command: not indexed
    autoload_index_build(*st);
    ASSERT_EQ(st->tables.autoload.count, 2u);
    // The index is sorted by start address, while the entries keep the order of adding: 0x3000 is
    // entry 0 there but second here.
    EXPECT_EQ(st->tables.autoload.at<autoload_entry>(0)->start, 0x1000u);
    EXPECT_EQ(st->tables.autoload.at<autoload_entry>(1)->start, 0x3000u);
    EXPECT_GT(st->lookup.resets, resets);
    // Rebinding: an entry whose range no program holds is loadable again.
    st->autoload.entries[0].loaded = st->autoload.entries[1].loaded = 1;
    // The label covers only 0x1000 to 0x10FF of the entry's range up to 0x1FFF, and that is enough
    // to keep the entry loaded.
    symdb_user_add_label_range(*st, 0x1000, 0, 0x10FF, "a_symbol");
    symdb_finish_program(*st);
    autoload_rebind(*st);
    EXPECT_EQ(st->autoload.entries[0].loaded, 0u);  // 0x3000: no program there
    EXPECT_EQ(st->autoload.entries[1].loaded, 1u);  // 0x1000: inside "User"
    // A new entry over [0x1800, 0x3100] makes both overlapped ones inactive.
    autoload_forget_overlapping(*st, 0x1800, 0x3100);
    // Partial overlap is enough: the new range covers 0x3000 to 0x3100 of this entry and 0x1800 to
    // 0x1FFF of the next. Both stay in the list without a command, so the rebuilt index leaves
    // them out as it did b.elf.
    EXPECT_EQ(st->autoload.entries[0].command, nullptr);
    EXPECT_EQ(st->autoload.entries[1].command, nullptr);
    autoload_index_build(*st);
    EXPECT_EQ(st->tables.autoload.count, 0u);
    // The slot is read although the count is 0: an emptied index still has a first slot, and it
    // holds null.
    EXPECT_EQ(st->tables.autoload.entries[0], nullptr);
    // Clearing all symbols releases the entries.
    symdb_clear_all(*st);
    EXPECT_EQ(st->autoload.count, 0u);
}

}  // namespace
}  // namespace ksx::test
