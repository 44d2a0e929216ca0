// The loaders' after-load passes (scratch symbols, prefixes, enumerator
// names), the keyword table, named entries, lazy type completion and the
// dynamic type of objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "symbols/addinfo.h"
#include "symbols/keyword_table.h"
#include "symbols/scratch_symbols.h"
#include "symbols/symdb_build.h"
#include "symbols/type_complete.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Runs the steps between reading a program and using its symbols on small stores built by hand.
// The fixtures add types, labels and member lists, a test runs one pass, completion or lookup, and
// the kept pointers then show what changed in the records. Class completion turns member names and
// header flags into a list with the bases in front, and the base offset and dynamic type lookups
// work on such lists. Target memory is a map of bytes behind a service function.
std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
// Takes exactly name_length characters, so a pass that moves the name pointer without correcting
// the length fails the comparison.
std::string name_of(const symdb_member& m) { return std::string(m.name, m.name_length); }

// SetUp makes the program before its global module. label() uses that module as the parent, so
// symbols can be added only after SetUp has run.
struct loader_fixture : ::testing::Test {
    std::unique_ptr<symdb_state> st = make_symdb();
    symdb_module* global = nullptr;
    void SetUp() override {
        symdb_program* p = symdb_new_program(*st);
        symdb_set_program_texts(*st, p, "prog", "prog", "", "ELF");
        global = symdb_add_global_module(*st);
    }
    // What base points to depends on the code: a member list for structures and unions, the
    // enumerators for an enum, the target type for a pointer. The named flag follows from a
    // non-empty name, so callers never pass it.
    symdb_type* type(uint8_t code, int32_t size, const char* name = "", uint8_t flags = 0, void* base = nullptr,
                     int32_t count = 0) {
        symdb_type h{};
        h.code = code;
        h.size = size;
        h.flags = uint8_t(flags | (*name ? symtf_named : 0));
        h.base = base;
        h.count = count;
        return symdb_add_type(*st, h, name, int(std::strlen(name)));
    }
    symdb_symbol* label(const char* name, uint32_t start, uint8_t kind = symk_label) {
        symdb_symbol h{};
        h.start = start;
        // Ends are inclusive, so start - 1 is an empty range: a label at 0x1000 ends at 0xFFF
        // until a type gives it a size. A start of 0 would wrap round.
        h.end = start - 1;
        h.access_class = 0x11100000;
        h.kind = kind;
        h.flags = symf_global | symf_memory;
        h.parent = global;
        return symdb_add_symbol(*st, h, name, int(std::strlen(name)));
    }
    // A scratch symbol gets no address and no parent, so the name is all that a pass can use to
    // join it to a label.
    void scratch(const char* name, symdb_type* t, uint8_t kind = symk_variable) {
        symdb_symbol h{};
        h.kind = kind;
        h.flags = symf_global | symf_memory;
        h.type = t;
        scratch_symbol_add(*st, h, name, int(std::strlen(name)));
    }
    // A member list (with a class header when `header` is given) in the pool.
    symdb_member* members(size_t n, const symdb_class_header* header = nullptr) {
        // The class header lies directly in front of the first member in the same block, and the
        // result points at the first member, not at the block. A type using such a list needs
        // symtf_class_header, or nothing says that a header is there.
        const size_t head = header ? sizeof(symdb_class_header) : 0;
        char* block = static_cast<char*>(symdb_alloc(*st, head + n * sizeof(symdb_member)));
        std::memset(block, 0, head + n * sizeof(symdb_member));
        if (header) std::memcpy(block, header, sizeof *header);
        return reinterpret_cast<symdb_member*>(block + head);
    }
    // Keeps the caller's name pointer without copying, so the text must outlive the record; the
    // tests pass literals. Offsets are given in bytes and stored in bits: byte 12 becomes bit
    // offset 96.
    static symdb_member member(const char* name, symdb_type* t, uint32_t byte_offset, uint8_t flags = 0) {
        symdb_member m{};
        m.name = name;
        m.name_length = uint16_t(std::strlen(name));
        m.type = t;
        m.bit_offset = byte_offset * 8;
        m.flags = flags;
        return m;
    }
    // The size is the furthest end of a typed member; members without a type add nothing. For D
    // below, V at 16 with 4 bytes gives 20. The class header flag is set exactly when a header was
    // put before the list.
    symdb_type* compound(uint8_t code, const char* name, std::vector<symdb_member> list, uint8_t flags,
                         const symdb_class_header* header = nullptr) {
        symdb_member* m = members(list.size(), header);
        for (size_t i = 0; i < list.size(); ++i) m[i] = list[i];
        int32_t size = 0;
        for (const symdb_member& x : list)
            if (x.type) size = std::max<int32_t>(size, int32_t(x.bit_offset / 8) + x.type->size);
        return type(code, size, name, uint8_t(flags | (header ? symtf_class_header : 0)), m, int32_t(list.size()));
    }
};

// --- scratch symbols and passes --------------------------------------------------------

TEST_F(loader_fixture, LabelsTakeScratchTypes) {
    // With this prefix the label "_buf" can meet the scratch name "buf", and it loses the
    // underscore when it is typed. "x" has no prefix and must match as it stands.
    st->settings.prefix = '_';
    symdb_type* buf16 = type(4, 16, "buf_t");
    symdb_type* i4 = type(8, 4, "int");
    symdb_type* i8 = type(8, 8, "long long");
    symdb_symbol* buf = label("_buf", 0x1000);
    symdb_symbol* x = label("x", 0x2000);
    symdb_symbol* var = label("v", 0x3000, symk_variable);
    var->type = i8;
    scratch("buf", buf16);
    // Three scratch symbols of one name with sizes 4, 8 and 4: the largest must win wherever it
    // stands in the order, so neither the first nor the last will do.
    scratch("x", i4);
    scratch("x", i8);
    scratch("x", i4);
    scratch("v", i4);
    type_labels_from_scratch(*st);
    EXPECT_EQ(buf->kind, symk_variable);
    EXPECT_EQ(name_of(buf), "buf");
    EXPECT_EQ(buf->name_length, 3);
    EXPECT_EQ(buf->type, buf16);
    // A typed label ends at start + size - 1: 0x1000 + 16 - 1 is 0x100F, and for x 0x2000 + 8 - 1
    // is 0x2007.
    EXPECT_EQ(buf->end, 0x100Fu);
    EXPECT_EQ(x->kind, symk_variable);
    EXPECT_EQ(x->type, i8);
    EXPECT_EQ(x->end, 0x2007u);
    // A variable only takes a larger type.
    EXPECT_EQ(var->type, i8);
}

TEST_F(loader_fixture, SuffixLabelsKeepTheirNames) {
    symdb_type* i4 = type(8, 4, "int");
    symdb_symbol* typed = label("file__count", 0x1000);
    // The part after "__" starts with a digit, as in a mangled class name, so this label must stay
    // untyped although a scratch symbol "3Foo" exists.
    symdb_symbol* never = label("x__3Foo", 0x2000);
    scratch("count", i4);
    scratch("3Foo", i4);
    type_labels_from_scratch_suffix(*st);
    EXPECT_EQ(typed->kind, symk_variable);
    EXPECT_EQ(typed->type, i4);
    EXPECT_EQ(name_of(typed), "file__count");
    EXPECT_EQ(typed->end, 0x1003u);
    EXPECT_EQ(never->kind, symk_label);
}

TEST_F(loader_fixture, LocalPrefixesAndEnumeratorNames) {
    // Groups of underscores and digits go, with the underscore after them: "_1_2_y" becomes "y".
    // "_x" has no digits and stays, and "_12" stays because nothing would be left of the name.
    const std::map<std::string, std::string> cases = {
        {"_12count", "count"}, {"__7x", "x"}, {"_1_2_y", "y"}, {"_x", "_x"}, {"plain", "plain"}, {"_12", "_12"}};
    std::vector<std::pair<symdb_symbol*, std::string>> locals;
    for (const auto& [before, after] : cases) {
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = symf_local;
        h.parent = global;
        locals.push_back({symdb_add_local_symbol(*st, h, before.c_str(), int(before.size())), after});
    }
    strip_local_variable_prefixes(*st);
    for (const auto& [s, after] : locals) EXPECT_EQ(name_of(s), after);

    auto* e = static_cast<symdb_enumerator*>(symdb_alloc(*st, 2 * sizeof(symdb_enumerator)));
    const char* red = nullptr;
    const char* blue = nullptr;
    symdb_store_block(*st, &red, "RED__E1", 7);
    symdb_store_block(*st, &blue, "BLUE", 4);
    e[0] = {0, red, 7};
    e[1] = {1, blue, 4};
    // The pass is given only the store, so it can reach the enumerators only through a type that
    // refers to them.
    type(symt_enum, 4, "colour", 0, e, 2);
    cut_enumerator_names(*st);
    // EXPECT_STREQ reads up to the terminating zero, so the cut has to end the text after "RED" as
    // well as shorten the length.
    EXPECT_STREQ(e[0].name, "RED");
    EXPECT_EQ(e[0].name_length, 3);
    EXPECT_EQ(e[1].name_length, 4);
}

TEST(KeywordTable, BuiltinsUpdatesAndFullProbes) {
    auto st = make_symdb();
    ASSERT_NE(keyword_find(*st, "while", 5), nullptr);
    EXPECT_EQ(keyword_find(*st, "while", 5)->value, 1);
    // A shorter word must not match a longer entry that starts with it; the length is part of the
    // key.
    EXPECT_EQ(keyword_find(*st, "whil", 4), nullptr);
    EXPECT_TRUE(keyword_set(*st, "while", 5, 7));
    EXPECT_EQ(keyword_find(*st, "while", 5)->value, 7);
    // Words of one hash until one finds no slot: at most 32 go in, all 32
    // probe slots are then taken, and the refused word is not there.
    const uint32_t target = keyword_hash("mmm", 3);
    // Searches all 17,576 three-letter words for those with the hash of "mmm". More than 40 are
    // required, so the loop below meets a refusal before it runs out of words.
    std::vector<std::string> same;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            for (char c = 'a'; c <= 'z'; ++c) {
                const std::string w{a, b, c};
                if (keyword_hash(w.data(), 3) == target) same.push_back(w);
            }
    ASSERT_GT(same.size(), 40u);
    int entered = 0;
    std::string refused;
    for (const std::string& w : same) {
        if (!keyword_set(*st, w.data(), 3, 2)) {
            refused = w;
            break;
        }
        ++entered;
    }
    ASSERT_FALSE(refused.empty());
    // Fewer than the limit may go in, because keywords already in the table can hold slots on the
    // same probe path.
    EXPECT_LE(entered, keyword_probe_limit);
    EXPECT_EQ(keyword_find(*st, refused.data(), 3), nullptr);
    for (int k = 0; k < keyword_probe_limit; ++k)
        EXPECT_NE(st->keywords.slots[(target + uint32_t(k) * keyword_probe_step) % keyword_slots], nullptr);
    // The reset does two things: it drops the added words and gives "while" its built-in value 1
    // again in place of the 7 set above.
    keyword_table_reset(*st);
    EXPECT_EQ(keyword_find(*st, same[0].data(), 3), nullptr);
    EXPECT_EQ(keyword_find(*st, "while", 5)->value, 1);
}

TEST(NamedEntries, IndexChainsAndPatterns) {
    auto st = make_symdb();
    // One name is entered as a variable, as a type and twice as a member, to show which of these
    // entries are chained and which stay apart.
    addinfo_add(*st, addinfo_variable | 1, "shape", nullptr);
    addinfo_add(*st, addinfo_type | 3, "shape", nullptr);
    addinfo_add(*st, addinfo_member | 1, "shape", "width");
    addinfo_add(*st, addinfo_member | 1, "shape", "height");
    addinfo_add(*st, addinfo_type | 4, "T?", nullptr);
    // Entered with the higher address first, so the lookups below also depend on the entries being
    // put in order.
    addinfo_add_address(*st, 1, 0x2000, 0x21100000, 0x20FF);
    addinfo_add_address(*st, 1, 0x1000, 0x21100000, 0x10FF);
    // Members of one type chain; a type and a variable entry do not.
    addinfo_entry* first = find_named_entry(*st, "shape", 5);
    ASSERT_NE(first, nullptr);
    // The plain lookup answers with the type entry, although the variable entry of the same name
    // was added first.
    EXPECT_EQ(first->kind, addinfo_type | 3u);
    EXPECT_EQ(first->next, nullptr);
    symdb_type t{};
    t.name = "shape";
    t.name_length = 5;
    addinfo_entry* members = find_named_entry_flagged(*st, &t);
    EXPECT_EQ(members, nullptr);  // the type chain holds no member entry
    // Exactly one index entry may have a successor: "width" and "height" of "shape" share it.
    // Chaining across categories would raise the count or fail the check of the kind.
    int chained = 0;
    for (uint32_t i = 0; i < st->addinfo.index_count; ++i)
        if (st->addinfo.index[i]->next) {
            ++chained;
            EXPECT_EQ(st->addinfo.index[i]->kind & addinfo_category_mask, addinfo_member);
        }
    EXPECT_EQ(chained, 1);
    // Patterns: a prefix, one or more characters.
    EXPECT_NE(find_named_entry(*st, "T5", 2), nullptr);
    EXPECT_NE(find_named_entry(*st, "T12", 3), nullptr);
    EXPECT_EQ(find_named_entry(*st, "T", 1), nullptr);
    // Address entries in start order.
    EXPECT_EQ(find_named_entry_at(*st, 0x1000, 0x80)->start, 0x1000u);
    // 0x2000 plus 0x100 is 0x2100, one past the inclusive end 0x20FF, while 0x1000 plus 0x80 above
    // stays inside its range. The next line asks just below the lowest entry.
    EXPECT_EQ(find_named_entry_at(*st, 0x2000, 0x100), nullptr);
    EXPECT_EQ(find_named_entry_at(*st, 0x0FFF, 0), nullptr);
    addinfo_delete_name(*st, "shape");
    EXPECT_EQ(find_named_entry(*st, "shape", 5), nullptr);
    named_entry_reset_all(*st);
    EXPECT_EQ(st->addinfo.index_count, 0u);
}

// --- lazy completion ----------------------------------------------------------------------

TEST_F(loader_fixture, DeclaredTypesAndUnionSuffixes) {
    symdb_type* i4 = type(8, 4, "int");
    // Only a declaration: no members and size 0. Completion must find the definition of the same
    // name and take over its count, size and member list; the list is shared, not copied, as the
    // comparison of base shows.
    symdb_type* declared = type(symt_struct, 0, "node", symtf_lazy);
    symdb_type* defined = compound(symt_struct, "node", {member("a", i4, 0), member("b", i4, 4)}, 0);
    // "__1U" and "__QU" both name the union itself and are cut off. "__1V" names another class, so
    // that member keeps its full name.
    symdb_type* u = compound(symt_union, "U", {member("a__1U", i4, 0), member("b__QU", i4, 0), member("c__1V", i4, 0)},
                             symtf_lazy | symtf_member_names);
    symdb_finish_load(*st);
    complete_type_record(*st, declared);
    EXPECT_EQ(declared->count, 2);
    EXPECT_EQ(declared->base, defined->base);
    EXPECT_EQ(declared->size, 8);
    complete_type_record(*st, u);
    const symdb_member* m = symdb_members_of(u);
    EXPECT_EQ(name_of(m[0]), "a");
    EXPECT_EQ(name_of(m[1]), "b");
    EXPECT_EQ(name_of(m[2]), "c__1V");
    // A second completion changes nothing.
    const symdb_type before = *u;
    // The first completion cleared the lazy and member-name flags, so a second call has nothing
    // left to do. Without that, names already cut could be cut again.
    complete_type_record(*st, u);
    EXPECT_EQ(std::memcmp(&before, u, sizeof before), 0);
    EXPECT_EQ(u->flags & (symtf_lazy | symtf_member_names), 0);
}

TEST_F(loader_fixture, StaticMembersBasesAndExtrasByName) {
    symdb_type* i4 = type(8, 4, "int");
    symdb_type* base = type(symt_struct, 4, "Base");
    symdb_symbol* counter = label("Holder::counter", 0x3000, symk_variable);
    counter->type = i4;
    symdb_symbol fh{};
    fh.start = 0x100;
    fh.end = 0x1FF;
    fh.access_class = 0x11100000;
    fh.kind = symk_function;
    fh.flags = symf_global | symf_memory;
    fh.parent = global;
    fh.type = i4;
    symdb_add_symbol(*st, fh, "Holder::run", 11);
    symdb_class_header h{};
    h.vptr_index = -1;
    h.base_count = 1;
    h.extra_count = 1;
    // compound() copies the class header byte by byte, so the copy keeps this pointer. The extras
    // therefore live in the store's pool and not on the stack.
    h.extras = static_cast<symdb_class_extra*>(symdb_alloc(*st, sizeof(symdb_class_extra)));
    *h.extras = {};
    h.extras->name = "Holder::run";
    h.extras->name_length = 11;
    // A static member has no type yet, only the name of its symbol in text. Completion looks the
    // symbol up, takes its type, and clears both the symbol-name flag and the byte, set to 7 here
    // so that the clearing shows.
    symdb_member stat = member("counter", nullptr, 0, symmf_static | symmf_symbol_name);
    stat.text = "Holder::counter";
    stat.byte = 7;
    // base_count is 1, so the first member stands for a base. It has no type either and is
    // resolved by its name "Base".
    symdb_type* holder =
        compound(symt_struct, "Holder", {member("Base", nullptr, 0), stat, member("x", i4, 0)}, symtf_lazy, &h);
    symdb_finish_load(*st);
    complete_type_record(*st, holder);
    const symdb_member* m = symdb_members_of(holder);
    EXPECT_EQ(m[0].type, base);
    EXPECT_EQ(m[1].type, i4);
    EXPECT_EQ(m[1].symbol, counter);
    EXPECT_EQ(m[1].flags, symmf_static);
    EXPECT_EQ(m[1].byte, 0);
    EXPECT_EQ(symdb_class_header_of(holder)->extras->resolved, i4);
}

// A and V are plain classes. D has bases that only its member names reveal, and E has D as a
// declared base at offset 8. D and E start out lazy, so each test decides what is completed, and
// when.
struct class_fixture : loader_fixture {
    symdb_type* i4 = nullptr;
    symdb_type* a = nullptr;
    symdb_type* v = nullptr;
    symdb_type* d = nullptr;
    symdb_type* e = nullptr;
    void SetUp() override {
        loader_fixture::SetUp();
        i4 = type(8, 4, "int");
        symdb_class_header plain{};
        plain.vptr_index = -1;
        a = compound(symt_struct, "A", {member("a", i4, 0)}, 0, &plain);
        v = compound(symt_struct, "V", {member("v", i4, 0)}, 0, &plain);
        symdb_type* pv = type(symt_pointer, 4, "", 0, v);
        symdb_type* pint = type(symt_pointer, 4, "", 0, i4);
        // base_count stays 0 and vptr_index -1: with the pointer-forms flag, completion has to
        // work out both from names such as "__b_A", "__p_V" and "__vptr".
        symdb_class_header forms{};
        forms.vptr_index = -1;
        forms.flags = symcf_pointer_forms;
        // D: A at 0, a pointer to its V, the vptr, x, the V object at 16.
        d = compound(symt_struct, "D",
                     {member("__b_A", a, 0), member("__p_V", pv, 4), member("__vptr", pint, 8), member("x", i4, 12),
                      member("__v_V", v, 16)},
                     symtf_lazy | symtf_member_names, &forms);
        symdb_class_header one{};
        one.vptr_index = -1;
        one.base_count = 1;
        symdb_member db = member("D", d, 8);
        e = compound(symt_struct, "E", {db, member("y", i4, 0)}, symtf_lazy, &one);
    }
};

TEST_F(class_fixture, PointerFormsGiveBasesAndVirtualBases) {
    complete_type_record(*st, d);
    const symdb_class_header* h = symdb_class_header_of(d);
    const symdb_member* m = symdb_members_of(d);
    // Five members become six: "__b_A" turns into the base A, while the virtual base V gets a new
    // entry in front and "__p_V" and "__v_V" stay in the list.
    ASSERT_EQ(d->count, 6);
    EXPECT_EQ(h->base_count, 2);
    EXPECT_EQ(h->flags & symcf_pointer_forms, 0);
    EXPECT_EQ(name_of(m[0]), "V");
    // For a virtual base bit_offset is no position: it packs two member indices, as the lookups
    // below show. Code that reads it as an offset would go wrong, so this flag has to be tested
    // first.
    EXPECT_EQ(m[0].flags, symmf_virtual_base);
    EXPECT_EQ(m[0].type, v);
    EXPECT_EQ(name_of(m[1]), "A");
    EXPECT_EQ(m[1].flags, 0);
    // The virtual base names its pointer (low half) and object (high half).
    EXPECT_EQ(name_of(m[m[0].bit_offset & 0xFFFF]), "__p_V");
    EXPECT_EQ(name_of(m[m[0].bit_offset >> 16]), "__v_V");
    EXPECT_EQ(name_of(m[h->vptr_index]), "__vptr");
    EXPECT_TRUE(m[h->vptr_index].flags & symmf_hidden);
    EXPECT_EQ(base_class_offset(*st, d, "A", 1, 0), 0);
    // The virtual base's offset is that of its object member "__v_V", 16, not that of the pointer
    // at 4.
    EXPECT_EQ(base_class_offset(*st, d, "V", 1, 0), 16);
    EXPECT_EQ(base_class_offset(*st, d, "W", 1, 0), -1);
    // Through E's base D at 8.
    EXPECT_EQ(base_class_offset(*st, e, "V", 1, 0), 24);
    EXPECT_EQ(base_class_offset(*st, e, "D", 1, 0), 8);
}

TEST_F(class_fixture, CfrontFormsGiveBasesAndVirtualBases) {
    symdb_class_header plain{};
    plain.vptr_index = -1;
    symdb_type* b = compound(symt_struct, "B", {member("x", i4, 0), member("y", i4, 4)}, 0, &plain);
    symdb_type* pv = type(symt_pointer, 4, "", 0, v);
    symdb_class_header forms{};
    forms.vptr_index = -1;
    forms.flags = symcf_qualified_forms;
    // "x__1B" and "y__1B" are members inherited from B, "a__1C" is C's own, "PV" points to the
    // virtual base V and "OA" holds an A object. Completion has to sort these out by name and
    // type.
    symdb_type* c = compound(symt_struct, "C",
                             {member("x__1B", i4, 0), member("y__1B", i4, 4), member("a__1C", i4, 8),
                              member("_p__1C", i4, 12), member("PV", pv, 16), member("OA", a, 20),
                              member("_hidden", i4, 24)},
                             symtf_lazy | symtf_member_names, &forms);
    symdb_finish_load(*st);
    complete_type_record(*st, c);
    const symdb_class_header* h = symdb_class_header_of(c);
    const symdb_member* m = symdb_members_of(c);
    ASSERT_EQ(h->base_count, 3);
    EXPECT_EQ(h->flags & symcf_qualified_forms, 0);
    std::vector<std::string> names;
    // A trailing "-" marks a hidden member, so one comparison covers order, names and visibility.
    for (int i = 0; i < c->count; ++i) names.push_back(name_of(m[i]) + ((m[i].flags & symmf_hidden) ? "-" : ""));
    // The two inherited members fold into one base B and the virtual base V is added, so the count
    // stays at seven. Bases come first with V in front, and the members whose names start with an
    // underscore are hidden along with V's pointer "@V".
    EXPECT_EQ(names, (std::vector<std::string>{"V", "B", "A", "a", "_p-", "@V-", "_hidden-"}));
    EXPECT_EQ(m[0].flags, symmf_virtual_base);
    EXPECT_EQ(m[1].type, b);
    EXPECT_EQ(m[2].type, a);
    EXPECT_EQ(name_of(m[m[0].bit_offset & 0xFFFF]), "@V");
    EXPECT_EQ(base_class_offset(*st, c, "A", 1, 0), 20);
    EXPECT_EQ(base_class_offset(*st, c, "B", 1, 0), 0);
}

TEST_F(class_fixture, CyclesEnd) {
    // A class whose member points at itself, and two classes that name
    // each other as bases.
    symdb_class_header one{};
    one.vptr_index = -1;
    one.base_count = 1;
    // Made without a list, because the list must hold the type's own address. The header flag is
    // set by hand since compound() is not used here.
    symdb_type* self = type(symt_struct, 4, "self", symtf_lazy | symtf_class_header);
    symdb_type* pself = type(symt_pointer, 4, "", 0, self);
    symdb_member* sm = members(1, &one);
    sm[0] = member("self", self, 0);
    sm[1 - 1].type = self;
    // With base_count 1 the only entry of this list is a base, so the class is its own base at
    // offset 0.
    self->base = sm;
    self->count = 1;
    (void)pself;
    // Both records must exist before either list is filled, as each list points to the other type.
    symdb_type* x = type(symt_struct, 4, "X", symtf_lazy | symtf_class_header);
    symdb_type* y = type(symt_struct, 4, "Y", symtf_lazy | symtf_class_header);
    symdb_member* xm = members(1, &one);
    xm[0] = member("Y", y, 0);
    symdb_member* ym = members(1, &one);
    ym[0] = member("X", x, 0);
    x->base = xm;
    x->count = 1;
    y->base = ym;
    y->count = 1;
    complete_type_record(*st, self);
    EXPECT_EQ(base_class_offset(*st, self, "nothing", 7, 0), -1);
    // No class on the way is called "Z", so the search goes from X to Y and back to X. It has to
    // stop by itself and answer -1; a search without a bound would never return.
    EXPECT_EQ(base_class_offset(*st, x, "Z", 1, 0), -1);
    EXPECT_EQ(base_class_offset(*st, x, "X", 1, 0), 0);  // found through Y
}

// Target memory for the dynamic-type rules: a map of bytes.
std::map<uint32_t, uint8_t>& fake_memory() {
    static std::map<uint32_t, uint8_t> m;
    return m;
}
// Stops at the first address that was never written and returns the number of bytes read before
// it, so a word that is only partly there gives a short count. The access class is ignored.
uint32_t read_fake(uint32_t offset, uint32_t, uint8_t* out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        auto it = fake_memory().find(offset + i);
        if (it == fake_memory().end()) return i;
        out[i] = it->second;
    }
    return length;
}
// Stores the high byte first: 0x105 at 0x4000 puts 00 00 01 05 into 0x4000 to 0x4003. The lookup
// has to join the bytes in the same order.
void poke32(uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i) fake_memory()[address + uint32_t(i)] = uint8_t(value >> (24 - 8 * i));
}

TEST_F(class_fixture, DiscriminatorRulesAndVirtualTables) {
    // The map is static and outlives a test, so leftover bytes could make an address readable that
    // should not be.
    fake_memory().clear();
    st->services.read_target = read_fake;
    symdb_type* u32 = type(8, 4, "unsigned");
    symdb_type* tagged = compound(symt_struct, "tagged", {member("tag", u32, 0), member("rest", u32, 4)}, 0);
    symdb_type* t5 = compound(symt_struct, "T5", {member("five", u32, 0)}, 0);
    symdb_class_header derived_header{};
    derived_header.vptr_index = -1;
    derived_header.base_count = 1;
    // D lies at 8 in Derived, so an address of the D part has to be lowered by 8 to reach the
    // whole object.
    symdb_type* derived =
        compound(symt_struct, "Derived", {member("D", d, 8), member("z", i4, 0)}, 0, &derived_header);
    symdb_symbol vt{};
    vt.start = 0x9000;
    vt.end = 0x901F;
    vt.access_class = 0x21100000;
    vt.kind = symk_variable;
    vt.flags = symf_global | symf_memory;
    vt.parent = global;
    symdb_add_symbol(*st, vt, "vtable for Derived", 18);
    symdb_finish_load(*st);

    addinfo_entry* rule = addinfo_add(*st, addinfo_type | addinfo_discriminator, "tagged", nullptr);
    rule->mask = 0xFF;
    rule->parameter = 0x100;
    addinfo_set_texts(*rule, "T?1", nullptr);
    named_entry_index_build(*st);
    poke32(0x4000, 0x105);
    uint32_t at = 0x4000;
    EXPECT_EQ(find_dynamic_type(*st, tagged, &at, 0x21100000), t5);
    EXPECT_EQ(at, 0x4000u);
    poke32(0x4000, 0x205);  // outside the rule's value
    // The address needs no reset here, because the successful lookup before left it at 0x4000.
    EXPECT_EQ(find_dynamic_type(*st, tagged, &at, 0x21100000), nullptr);
    at = 0x5000;  // nothing readable
    EXPECT_EQ(find_dynamic_type(*st, tagged, &at, 0x21100000), nullptr);

    // D at 0x6008 inside a Derived at 0x6000: its vptr (at D + 8) points
    // into "vtable for Derived".
    poke32(0x6008 + 8, 0x9008);
    // The word at 0x6010 is 0x9008, inside the symbol's range 0x9000 to 0x901F but not at its
    // start, so the lookup must go by range. The symbol's name then gives the class, and the
    // address moves from 0x6008 to 0x6000.
    at = 0x6008;
    EXPECT_EQ(find_dynamic_type(*st, d, &at, 0x21100000), derived);
    EXPECT_EQ(at, 0x6000u);
    poke32(0x6008 + 8, 0x7000);  // no symbol there
    at = 0x6008;
    EXPECT_EQ(find_dynamic_type(*st, d, &at, 0x21100000), nullptr);
    // A lookup without a result must leave the caller's address as it was.
    EXPECT_EQ(at, 0x6008u);
}

}  // namespace
}  // namespace ksx::test
