// Builders and the load finish: header forms, names, load ranges, frame
// records and their references, the program limit, and what the finish
// does to each table (type order, frame and attribute merges, overlapping
// load ranges, module and source order, line ends).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/recovery.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symtab.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Makes a new program the current one of the build. The add functions called afterwards take no
// program, so their records go to the one begun last, and the order of these calls matters.
symdb_program* begin_program(symdb_state& st, const char* name) {
    symdb_program* p = symdb_new_program(st);
    symdb_set_program_texts(st, p, name, name, "", "ELF");
    return p;
}

// The name is left out because the add functions take it as separate arguments and store it
// themselves. As elsewhere, an end one below the start makes an empty range.
symdb_symbol header(uint8_t kind, uint32_t start, uint32_t end, symdb_header* parent, uint8_t flags = symf_global) {
    symdb_symbol h{};
    h.start = start;
    h.end = end;
    h.access_class = 0x11100000;
    h.kind = kind;
    h.flags = flags;
    h.parent = parent;
    return h;
}

// Gives the address a given number of bytes past the start of a record. Comparing it with the name
// pointer proves that the name lies in the record's own storage, right after the fields its form
// keeps.
const char* name_after(const void* rec, size_t header_size) { return static_cast<const char*>(rec) + header_size; }

TEST(SymdbBuild, HeaderFormsPutTheNameBehindTheirLastField) {
    auto st = make_symdb();
    symdb_program* p = begin_program(*st, "prog");
    symdb_module* g = symdb_add_global_module(*st);
    symdb_type ty{};
    symdb_type* t = symdb_add_type(*st, ty, "int", 3);

    // A function carries a type and two locations, so it needs the full form. The checks below
    // make sure that none of the three is lost on the way into the record.
    symdb_symbol fh = header(symk_function, 0x100, 0x1FF, g);
    fh.type = t;
    fh.location1 = 0x104;
    fh.location2 = 0x1F0;
    symdb_symbol* f = symdb_add_symbol(*st, fh, "func", 4);
    EXPECT_EQ(f->form, symform_full);
    EXPECT_EQ(f->name, name_after(f, symdb_full_header_size));
    EXPECT_EQ(f->type, t);
    EXPECT_EQ(f->location1, 0x104u);
    EXPECT_EQ(f->location2, 0x1F0u);

    // A label has no locations to keep, so the short form is enough, but that form must still hold
    // the type.
    symdb_symbol lh = header(symk_label, 0x200, 0x1FF, g);
    lh.type = t;
    symdb_symbol* l = symdb_add_symbol(*st, lh, "label", 5);
    EXPECT_EQ(l->form, symform_short);
    EXPECT_EQ(l->name, name_after(l, symdb_short_header_size));
    EXPECT_EQ(l->type, t);

    struct local_case {
        uint8_t kind;
        symdb_form form;
        size_t size;
    };
    // For locals the form follows from the kind: variables are full, blocks short and labels
    // minimal. Code that reads a record must look at its form first, since in a shorter one the
    // name's bytes begin where a longer one has more fields.
    for (const local_case c : {local_case{symk_variable, symform_full, symdb_full_header_size},
                               local_case{symk_block, symform_short, symdb_short_header_size},
                               local_case{symk_label, symform_minimal, symdb_minimal_header_size}}) {
        symdb_symbol* s = symdb_add_local_symbol(*st, header(c.kind, 0x300, 0x30F, f, symf_local), "loc", 3);
        EXPECT_EQ(s->form, c.form) << int(c.kind);
        EXPECT_EQ(s->name, name_after(s, c.size)) << int(c.kind);
        EXPECT_STREQ(s->name, "loc");
    }
    // Inserted locals have the full header whatever their kind.
    symdb_symbol* first = p->locals.head;
    // The new record goes directly behind the given one, not at the tail. Three locals from the
    // loop plus this one make the count of 4.
    symdb_symbol* ins = symdb_insert_local_symbol(*st, header(symk_label, 0x310, 0x30F, f, symf_local), "ins", 3, first);
    EXPECT_EQ(ins->form, symform_full);
    EXPECT_EQ(first->next, ins);
    EXPECT_EQ(p->locals.count, 4u);

    // A register variable's duplicate shares the name and keeps its live range.
    symdb_symbol rh = header(symk_variable, 3, 3, f, symf_register);
    rh.location1 = 0x120;
    rh.location2 = 0x140;
    symdb_symbol* r = symdb_add_local_symbol(*st, rh, "reg", 3);
    symdb_symbol* d = symdb_duplicate_local_symbol(*st, r);
    // Both sides are character pointers, so this compares addresses and not text: the duplicate
    // has no name of its own and depends on the storage of the first.
    EXPECT_EQ(d->name, r->name);
    EXPECT_EQ(d->location2, 0x140u);
    // Unlike an insertion, a duplicate is appended at the end of the list.
    EXPECT_EQ(p->locals.tail, d);

    symdb_type* empty = symdb_add_type_empty(*st, ty);
    EXPECT_EQ(empty->name_length, 0);
    EXPECT_STREQ(empty->name, "");
    // A type may be made before its name is known. Until then its name is a valid empty string,
    // never null, and this call sets the text later on the same record.
    symdb_set_record_text(*st, empty, "named later", 11);
    EXPECT_STREQ(empty->name, "named later");
}

TEST(SymdbBuild, LoadRanges) {
    struct row {
        const char* what;
        bool map_all, no_map;
        int blocks;
        uint32_t gap;
        uint32_t ranges;
        bool zero_marker;
    };
    const row rows[] = {
        {"150 separate blocks: 99 kept and the zero range", false, false, 150, 0x10, 100, true},
        {"with MAP all are kept", true, false, 150, 0x10, 150, false},
        {"with NOMAP none", false, true, 150, 0x10, 0, false},
        {"a block right behind the last one extends it", false, false, 150, 0, 1, false},
    };
    for (const row& r : rows) {
        // The options are set on a fresh state before any range is added, because they decide at
        // each call whether a block is kept.
        auto st = make_symdb();
        st->load.map_all = r.map_all;
        st->load.no_map = r.no_map;
        symdb_program* p = begin_program(*st, "p");
        uint32_t a = 0x1000;
        // The step is the block size plus the gap. With a gap of 0 each block starts one past the
        // previous end, so 150 blocks join into a single range from 0x1000 to 0xA5FF.
        for (int i = 0; i < r.blocks; ++i, a += 0x100 + r.gap) symdb_add_load_range(*st, a, 0x11100000, 0x100);
        EXPECT_EQ(p->load_ranges.count, r.ranges) << r.what;
        if (r.ranges == 1) {
            EXPECT_EQ(p->load_ranges.head->start, 0x1000u);
            EXPECT_EQ(p->load_ranges.head->end, 0x1000u + 150 * 0x100 - 1);
        }
        // With NOMAP the list is empty and has no last element to look at.
        if (r.ranges) {
            const symdb_load_range* last = p->load_ranges.tail;
            // In the limited case the hundredth range is all zero in sequence, start and end, and
            // stands in for the blocks that were not kept. The other rows must end in a real
            // range.
            EXPECT_EQ(last->sequence == 0 && last->start == 0 && last->end == 0, r.zero_marker) << r.what;
        }
    }
    // The same start again is a new range.
    auto st = make_symdb();
    symdb_program* p = begin_program(*st, "p");
    // Only a block that starts right behind the last end extends a range. The second block starts
    // at 0x1000 and not at 0x1010, so it is kept as its own range although it covers the same
    // bytes.
    symdb_add_load_range(*st, 0x1000, 0, 0x10);
    symdb_add_load_range(*st, 0x1000, 0, 0x10);
    EXPECT_EQ(p->load_ranges.count, 2u);
}

TEST(SymdbBuild, FrameRecordsAndTheirReferences) {
    auto st = make_symdb();
    begin_program(*st, "a");
    const uint8_t desc[] = {2, 0, 0, 0, 1, 9};
    // A description of length 0 makes no record, and the caller gets null.
    EXPECT_EQ(symdb_add_frame_record(*st, 0x100, 0, desc, 0), nullptr);
    symdb_frame_record* f = symdb_add_frame_record(*st, 0x100, 0x11100000, desc, 6);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 6u);
    EXPECT_EQ(std::memcmp(f->data, desc, 6), 0);
    // A zero byte follows the data and is not counted in the length of 6.
    EXPECT_EQ(f->data[6], 0);
    // This variant also gives the record a reference that can be looked up, just like an added
    // one. Reference 0 is reserved for no record.
    symdb_frame_record* loose = symdb_new_frame_record(*st, 0x200, 0, desc, 2);
    EXPECT_EQ(symdb_frame_at(*st, f->ref), f);
    EXPECT_EQ(symdb_frame_at(*st, loose->ref), loose);
    EXPECT_EQ(symdb_frame_at(*st, 0), nullptr);
    const uint8_t other[] = {5, 5};
    // The contents are replaced in the same record, so pointers to it stay good while address and
    // data change.
    symdb_set_frame_data(*st, loose, 0x210, 7, other, 2);
    EXPECT_EQ(loose->address, 0x210u);
    EXPECT_EQ(loose->data[0], 5);
    // The reference is copied before the deletion, because the record goes away with its program
    // and f must not be read afterwards. A stale reference then has to give null.
    const uint32_t ref = f->ref;
    symdb_finish_load(*st);
    symdb_delete_program(*st, st->programs.items[0]);
    EXPECT_EQ(symdb_frame_at(*st, ref), nullptr);
}

TEST(SymdbBuild, StackRecordForTheSameAddressReplacesTheValue) {
    auto st = make_symdb();
    symdb_program* p = begin_program(*st, "a");
    symdb_add_stack_record(*st, {0x100, 8, {}, 0});
    // The second record for 0x100 does not add an entry but overwrites the value 8 with 16, so two
    // records remain after three calls.
    symdb_add_stack_record(*st, {0x100, 16, {}, 0});
    symdb_add_stack_record(*st, {0x104, 24, {}, 0});
    EXPECT_EQ(p->stacks.count, 2u);
    EXPECT_EQ(p->stacks.head->value, 16);
}

TEST(SymdbBuild, ProgramLimit) {
    auto st = make_symdb();
    st->settings.pool_size = 256;
    st->sort.enabled = false;  // as loads with /MORE: no sorting until the end
    for (uint32_t i = 0; i < symdb_max_programs; ++i) {
        symdb_program* p = begin_program(*st, ("p" + std::to_string(i)).c_str());
        // For the first program the end is 0 - 1, which wraps to 0xFFFFFFFF in unsigned arithmetic
        // and still marks an empty range.
        symdb_add_symbol(*st, header(symk_label, i * 0x10, i * 0x10 - 1, p), "s", 1);
        symdb_finish_load(*st);
    }
    EXPECT_EQ(st->programs.count, symdb_max_programs);
    // One program beyond the limit aborts the command. The checks below make sure that the failed
    // call leaves the count, the program list and the symbol table as they were.
    EXPECT_THROW(symdb_new_program(*st), command_abort);
    EXPECT_EQ(msg_state().last_key, "#sym_tmprog");
    EXPECT_EQ(st->programs.count, symdb_max_programs);
    EXPECT_EQ(st->programs.items[symdb_max_programs], nullptr);
    EXPECT_EQ(st->tables.statics.count, symdb_max_programs);
    EXPECT_STREQ(st->programs.items[4094]->name, "p4094");
}

// --- the finish --------------------------------------------------------------------

TEST(SymdbFinish, TypesNamedPartFirstAndOwned) {
    auto st = make_symdb();
    for (const char* prog : {"a", "b"}) {
        symdb_program* p = begin_program(*st, prog);
        for (const char* n : {"zeta", "Alpha", "", "kept28"}) {
            symdb_type t{};
            // Three of the four types carry the named flag, but the last of them has a code that
            // keeps it in the unnamed part all the same. The program's letter is appended to each
            // name so that the owner can be told from it.
            t.flags = *n ? symtf_named : 0;
            t.code = std::strcmp(n, "kept28") == 0 ? symt_unnamed_kept : symt_struct;
            symdb_add_type(*st, t, (std::string(n) + (*n ? prog : "")).c_str(), *n ? int(std::strlen(n)) + 1 : 0);
        }
        symdb_finish_load(*st);
        for (uint32_t i = 0; i < st->tables.types.count; ++i) {
            auto* t = st->tables.types.at<symdb_type>(i);
            EXPECT_NE(t->link.owner, nullptr);
            const size_t n = std::strlen(t->name);
            // Only types whose name ends in the current program's letter are compared with p.
            // Those of the earlier program were checked in its own round, and the empty name has
            // no letter to test.
            if (n && t->name[n - 1] == *prog) {
                EXPECT_EQ(t->link.owner, p);
            }
        }
    }
    std::string order;
    for (uint32_t i = 0; i < st->tables.types.count; ++i) order += std::string(st->tables.types.at<symdb_type>(i)->name) + ",";
    // Alpha and zeta from two programs make the four named types. They come first, ordered without
    // regard to case, and the unnamed part behind them keeps the order of loading.
    EXPECT_EQ(st->tables.named_types, 4u);
    EXPECT_EQ(order, "Alphaa,Alphab,zetaa,zetab,,kept28a,,kept28b,");
}

TEST(SymdbFinish, FramesMergeAtEqualAddresses) {
    struct row {
        const char* what;
        std::string first, second;
        std::string kept;  // descriptions kept at the address
        bool warning;
    };
    const row rows[] = {
        {"an empty first gives way", "", "AB", "AB", false},
        {"an empty second takes the first's", "AB", "", "AB", false},
        {"byte 2 wins", std::string("\x02") + "x", "AB", std::string("\x02") + "x", false},
        {"equal ones become one", "AB", "AB", "AB", false},
        {"different ones both stay, with a warning", "AB", "CD", "AB|CD", true},
    };
    for (const row& r : rows) {
        // A new state also resets the service log, so the warnings are counted for each row alone.
        auto st = make_symdb();
        for (const std::string* d : {&r.first, &r.second}) {
            begin_program(*st, d == &r.first ? "one" : "two");
            // The adding function returns null for an empty description, so the record is made
            // unlinked here and put into the program's list by hand.
            symdb_frame_record* f = symdb_new_frame_record(*st, 0x100, 0x11100000,
                                                           reinterpret_cast<const uint8_t*>(d->data()), int(d->size()));
            // Empty descriptions are built unlinked and then appended.
            st->build.current->frames.head = st->build.current->frames.tail = f;
            // The count must agree with the hand-made list of one record, since the finish takes
            // over the program's frames from it.
            st->build.current->frames.count = 1;
            symdb_finish_load(*st);
        }
        // Descriptions are joined with a bar, so \"AB|CD\" means that two records survived while
        // \"AB\" means that they became one.
        std::string kept;
        for (uint32_t i = 0; i < st->tables.frames.count; ++i) {
            const auto* f = st->tables.frames.at<symdb_frame_record>(i);
            kept += (i ? "|" : "") + std::string(reinterpret_cast<const char*>(f->data), f->length);
        }
        EXPECT_EQ(kept, r.kept) << r.what;
        EXPECT_EQ(service_log::warnings.size(), r.warning ? 1u : 0u) << r.what;
        if (r.warning) {
            EXPECT_EQ(service_log::warnings[0], "#load_frameoverlap");
            // The warning names the program being loaded, not the one already there, followed by
            // the shared address.
            EXPECT_EQ(service_log::params[0], "two 0x100");
        }
    }
}

TEST(SymdbFinish, AttributesAtOneAddressAreOred) {
    auto st = make_symdb();
    for (uint32_t bits : {1u, 4u}) {
        begin_program(*st, "p");
        symdb_add_address_record(*st, {0x100, bits, {}, 0});
        symdb_add_address_record(*st, {0x200, bits, {}, 0});
        symdb_finish_load(*st);
    }
    ASSERT_EQ(st->tables.attribute.count, 2u);
    // Both loads set an address in turn, and their bits combine to 1 | 4 = 5 in one record instead
    // of the later value replacing the earlier.
    EXPECT_EQ(st->tables.attribute.at<symdb_attribute_record>(0)->value, 5u);
    EXPECT_EQ(st->tables.attribute.at<symdb_attribute_record>(1)->value, 5u);
}

TEST(SymdbFinish, OverlappingLoadRangesWarnOnlyWhenCodeIsWritten) {
    for (bool code : {true, false}) {
        auto st = make_symdb();
        st->load.writes_code = code;
        begin_program(*st, "first");
        symdb_add_load_range(*st, 0x1000, 0, 0x100);
        symdb_finish_load(*st);
        begin_program(*st, "second");
        // The first range ends at 0x10FF, so the two share the 16 bytes from 0x10F0 on. Both
        // ranges stay in the table either way; only the warning depends on whether code is
        // written.
        symdb_add_load_range(*st, 0x10F0, 0, 0x100);
        symdb_finish_load(*st);
        EXPECT_EQ(st->tables.maps.count, 2u);
        ASSERT_EQ(service_log::warnings.size(), code ? 1u : 0u);
        if (code) {
            EXPECT_EQ(service_log::warnings[0], "#load_overlap");
            EXPECT_EQ(service_log::params[0], "second 0x10F0");
        }
    }
}

TEST(SymdbFinish, ModulesSourcesAndSections) {
    auto st = make_symdb();
    symdb_program* p = begin_program(*st, "p");
    // Adds a module of 0x100 bytes below the program. The owner is left null, which makes it a
    // top-level module until a test sets it.
    auto module = [&](const char* name, uint32_t start, uint32_t cls) {
        symdb_module h{};
        h.start = start;
        h.end = start + 0xFF;
        h.access_class = cls;
        h.kind = symk_module;
        h.parent = p;
        return symdb_add_module(*st, h, name, int(std::strlen(name)));
    };
    symdb_module* b = module("b.c", 0x200, 0x11100000);
    symdb_module* a = module("a.c", 0x100, 0x11100005);
    symdb_module* inner1 = module("x.h", 0x200, 0x11100000);
    symdb_module* inner2 = module("w.h", 0x300, 0x11100000);
    // The owners are set before the finish, because that is when the modules of one owner are
    // chained. Starting from b.c the chain runs through x.h to w.h in address order and ends in
    // null.
    inner1->owner = b;
    inner2->owner = b;
    symdb_header fh{};
    fh.parent = a;
    fh.kind = symk_source_file;
    // This class differs from the module's on purpose: the finish must overwrite it with the class
    // of the module the source file belongs to.
    fh.access_class = 0x3F100000;
    symdb_source_file* src = symdb_add_source_file(*st, fh, "a.c", 3);
    symdb_section s1{}, s2{};
    // The sections are added with the higher start first, so the finish has to sort them by
    // address before it links them.
    s1.start = 0x2000;
    s2.start = 0x1000;
    s1.parent = s2.parent = p;
    symdb_add_section(*st, s1, ".data", 5);
    symdb_add_section(*st, s2, ".text", 5);
    symdb_finish_load(*st);
    std::string order;
    for (uint32_t i = 0; i < st->tables.modules.count; ++i) order += std::string(st->tables.modules.at<symdb_module>(i)->name) + " ";
    EXPECT_EQ(order, "a.c b.c x.h w.h ");  // start, then folded name
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next_same_owner, inner1);
    EXPECT_EQ(inner1->next_same_owner, inner2);
    EXPECT_EQ(inner2->next_same_owner, nullptr);
    EXPECT_EQ(src->access_class, 0x11100005u);  // its module's class
    EXPECT_STREQ(st->tables.sections.at<symdb_section>(0)->name, ".text");
    EXPECT_EQ(st->tables.sections.at<symdb_section>(0)->next, st->tables.sections.at<symdb_section>(1));
    // The names table holds the program and the top-level modules.
    EXPECT_EQ(st->tables.names.count, 3u);
}

TEST(SymdbFinish, LinesOfOneAddressShareTheLargestEnd) {
    auto st = make_symdb();
    symdb_program* p = begin_program(*st, "p");
    symdb_module* g = symdb_add_global_module(*st);
    symdb_header fh{};
    fh.parent = g;
    symdb_source_file* f = symdb_add_source_file(*st, fh, "f.c", 3);
    auto line = [&](uint32_t start, uint32_t end, int32_t ln) {
        symdb_line l{};
        l.start = start;
        l.end = end;
        l.line = ln;
        l.file = f;
        symdb_add_line_record(*st, l);
    };
    // The lines are added out of order, with ends of 0x107, 0x10B and 0xFF at the address 0x100.
    // All three must come out with 0x10B, ordered by line number, while the line at 0x110 shares
    // its address with no other and keeps its empty range.
    line(0x110, 0x10F, 7);
    line(0x100, 0x107, 5);
    line(0x100, 0x10B, 4);
    line(0x100, 0x0FF, 6);
    symdb_finish_load(*st);
    std::string got;
    for (uint32_t i = 0; i < st->tables.lines.count; ++i) {
        const auto* l = st->tables.lines.at<symdb_line>(i);
        got += hex(l->start) + "-" + hex(l->end) + ":" + std::to_string(l->line) + " ";
    }
    EXPECT_EQ(got, "100-10B:4 100-10B:5 100-10B:6 110-10F:7 ");
    EXPECT_EQ(st->tables.lines.at<symdb_line>(0)->next, st->tables.lines.at<symdb_line>(1));
    (void)p;
}

TEST(SymdbFinish, SortingOffOnlyAppends) {
    auto st = make_symdb();
    for (uint32_t base : {0x2000u, 0x1000u}) {
        symdb_program* p = begin_program(*st, "p");
        symdb_add_symbol(*st, header(symk_label, base, base - 1, p), "s", 1);
        // Sorting is off for the first program, at 0x2000, and on again for the second, at 0x1000.
        // The setting has to be in place before the finish, which acts on it.
        symdb_set_sorting(*st, base != 0x2000u);
        if (base == 0x2000u) {
            symdb_finish_load(*st);
            EXPECT_TRUE(st->sort.pending);
            EXPECT_EQ(st->tables.names.count, 0u);  // emptied while sorting is off
        } else {
            // This finish runs with sorting on and also has to catch up on what the first one left
            // pending.
            symdb_finish_load(*st);
        }
    }
    EXPECT_FALSE(st->sort.pending);
    // The lower address was loaded last, so finding it first shows that the whole table was sorted
    // and not just the new part.
    EXPECT_EQ(st->tables.statics.at<symdb_symbol>(0)->start, 0x1000u);
    // The names table is filled again: two programs and one label in each make four.
    EXPECT_EQ(st->tables.names.count, 4u);
}

}  // namespace
}  // namespace ksx::test
