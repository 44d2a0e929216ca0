// Load-time tables and type staging, generated type names and the
// call-frame byte code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/recovery.h"
#include "symbols/frame_rules.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/type_names.h"
#include "symbols/type_stage.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Starts a program called name in st. Nothing needs to keep the returned pointer: the tests read
// the type and symbol counts back through st.build.current.
symdb_program* begin_program(symdb_state& st, const char* name) {
    symdb_program* p = symdb_new_program(st);
    symdb_set_program_texts(st, p, name, name, "", "ELF");
    return p;
}

// Builds a header by value, without a name, which the add functions take separately. What base
// points at depends on code: the first member of a struct, the bounds body of an array, the target
// of a pointer or the next record of a symt_indirect. The count is that of members or enumerators.
symdb_type type_header(uint8_t code, int32_t size, void* base = nullptr, int32_t count = 0, uint8_t flags = 0) {
    symdb_type h{};
    h.code = code;
    h.size = size;
    h.base = base;
    h.count = count;
    h.flags = flags;
    return h;
}

// Takes the stored length and does not look for a terminating zero, so a type that was left
// without a name compares equal to "".
std::string name_of(const symdb_type* t) { return std::string(t->name, t->name_length); }

// A staged struct "name" with members (name, type, bit offset) in the
// staging pool.
symdb_type* stage_struct(symdb_state& st, const char* name, std::vector<std::pair<const char*, symdb_type*>> members,
                         uint8_t code = symt_struct) {
    // The member array has to come from the staging pool like the type itself, since commit maps
    // the body along with the type that owns it.
    auto* m = static_cast<symdb_member*>(type_stage_alloc(st, sizeof(symdb_member) * members.size()));
    int32_t size = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        m[i] = {};
        // The offset is taken before this member's own size is added. For "node" below, members of
        // 4, 40 and 4 bytes get the bit offsets 0, 32 and 352, and the struct ends up with 48
        // bytes.
        m[i].bit_offset = uint32_t(size * 8);
        // A throwaway type that only carries the stored text's pointer and length over to the
        // member; it is never staged itself.
        symdb_type tmp{};
        type_stage_store(st, &tmp, members[i].first, int(std::strlen(members[i].first)));
        m[i].name = tmp.name;
        m[i].name_length = tmp.name_length;
        m[i].type = members[i].second;
        // A member without a type counts as 4 bytes, so the members behind it still get offsets of
        // their own.
        size += members[i].second ? members[i].second->size : 4;
    }
    return type_stage_add(st, type_header(code, size, m, int32_t(members.size()), symtf_named), name,
                          int(std::strlen(name)));
}

// Gives each test a fresh state with one open program. The key of the last message is cleared so
// that one found later must come from the test itself.
struct staging : ::testing::Test {
    std::unique_ptr<symdb_state> st = make_symdb();
    void SetUp() override {
        msg_state().last_key.clear();
        begin_program(*st, "prog");
    }
    // Runs after every test, whichever tables it created: some never make a stage or a symbol
    // hash, and others have released theirs already. The three releases must therefore cope with
    // tables that are absent.
    void TearDown() override {
        type_stage_release(*st);
        type_hash_release_quietly(*st);
        symbol_hash_release(*st);
    }
};

// The limits are inclusive: an expected count of 2000000 still gets 32779 slots, and one more
// moves to 100003. The symbol hash follows the same steps, and creating it a second time replaces
// the first table without a release in between.
TEST_F(staging, TableSizesFollowTheExpectedCount) {
    EXPECT_EQ(type_hash_size_for(0), 32779u);
    EXPECT_EQ(type_hash_size_for(2000000), 32779u);
    EXPECT_EQ(type_hash_size_for(2000001), 100003u);
    EXPECT_EQ(type_hash_size_for(50000001), 1000003u);
    EXPECT_EQ(type_hash_size_for(200000001), 2750159u);
    symbol_hash_create(*st, 2000000);
    EXPECT_EQ(st->load_tables.symbol_hash.size, 32779u);
    symbol_hash_create(*st, 2000001);
    EXPECT_EQ(st->load_tables.symbol_hash.size, 100003u);
}

// Two units that stage the same types commit them once: members, arrays,
// enumerations, pointers and class headers are mapped into the pool.
TEST_F(staging, CommitMapsBodiesAndMergesEqualUnits) {
    // The type hash outlives the resets of the stage. That is what lets the second unit find the
    // types which the first one committed.
    type_hash_create(*st, 1000, type_hash_structure);
    type_stage_create(*st);
    std::vector<symdb_type*> first;
    for (int unit = 0; unit < 2; ++unit) {
        symdb_type* i32 = type_stage_add(*st, type_header(8, 4, nullptr, 0, symtf_named), "int", 3);
        // The bounds are inclusive, so 0 to 9 means ten elements; with a 4-byte int that gives the
        // 40 bytes passed in the header below.
        auto* arr = static_cast<symdb_array_body*>(type_stage_alloc(*st, symdb_array_body_size));
        *arr = {0, 9, i32, nullptr, 0, 0, 0};
        symdb_type* a10 = type_stage_add(*st, type_header(symt_array, 40, arr), "", 0);
        auto* en = static_cast<symdb_enumerator*>(type_stage_alloc(*st, sizeof(symdb_enumerator) * 2));
        symdb_type tmp{};
        // The same tmp serves for every name of this unit, so its pointer must be copied out
        // before the next store overwrites it.
        type_stage_store(*st, &tmp, "RED", 3);
        en[0] = {0, tmp.name, 3};
        type_stage_store(*st, &tmp, "GREEN", 5);
        en[1] = {1, tmp.name, 5};
        symdb_type* colour = type_stage_add(*st, type_header(symt_enum, 4, en, 2, symtf_named), "colour", 6);
        symdb_type* node = stage_struct(*st, "node", {{"value", i32}, {"items", a10}, {"hue", colour}});
        symdb_type* ptr = type_stage_add(*st, type_header(symt_pointer, 4, node), "", 0);
        // A class with a header and one extra entry.
        const size_t block = sizeof(symdb_class_header) + sizeof(symdb_member);
        // Header and members share one block, header first. The type's base points at the member
        // behind the header, and symtf_class_header tells readers that a header lies in front of
        // it.
        char* raw = static_cast<char*>(type_stage_alloc(*st, block));
        auto* h = reinterpret_cast<symdb_class_header*>(raw);
        *h = {};
        h->extra_count = 1;
        h->vptr_index = -1;
        // The extras are a block of their own, reached only through the class header, with a name
        // and a type pointer that commit must map as well.
        h->extras = static_cast<symdb_class_extra*>(type_stage_alloc(*st, sizeof(symdb_class_extra)));
        *h->extras = {};
        type_stage_store(*st, &tmp, "method", 6);
        h->extras->name = tmp.name;
        h->extras->name_length = 6;
        h->extras->type = ptr;
        auto* m = reinterpret_cast<symdb_member*>(raw + sizeof(symdb_class_header));
        *m = {};
        type_stage_store(*st, &tmp, "next", 4);
        m->name = tmp.name;
        m->name_length = 4;
        m->type = ptr;
        symdb_type* cls =
            type_stage_add(*st, type_header(symt_struct, 4, m, 1, symtf_named | symtf_class_header), "klass", 5);
        // Forward records are resolved before the commit, so that types go into the pool with
        // their final contents. This unit has no symt_indirect record, so the call has nothing to
        // replace here.
        type_stage_resolve_forwards(*st);
        type_stage_commit(*st);
        // The mapping from staged to committed types is read before the reset at the end of the
        // loop, which empties the stage for the next unit.
        std::vector<symdb_type*> mapped = {type_stage_mapped(*st, i32), type_stage_mapped(*st, a10),
                                           type_stage_mapped(*st, colour), type_stage_mapped(*st, node),
                                           type_stage_mapped(*st, ptr), type_stage_mapped(*st, cls)};
        for (symdb_type* t : mapped) {
            ASSERT_FALSE(type_stage_contains(*st, t));
            EXPECT_EQ(t->flags & (symtf_staged | symtf_staged_resolved), 0);
        }
        if (unit == 0) {
            first = mapped;
            // Mapping the outer type is not enough: each pointer inside a body must also lead to
            // the committed type, or it would dangle once the stage is released.
            const symdb_member* nm = symdb_members_of(mapped[3]);
            EXPECT_EQ(nm[0].type, mapped[0]);
            EXPECT_EQ(nm[1].type, mapped[1]);
            EXPECT_EQ(nm[2].type, mapped[2]);
            EXPECT_EQ(std::string(nm[1].name, nm[1].name_length), "items");
            EXPECT_EQ(symdb_array_of(mapped[1])->element, mapped[0]);
            // Built without a length on purpose of the check: the committed name must end in a
            // zero, not only carry the right length.
            EXPECT_EQ(std::string(symdb_enumerators_of(mapped[2])[1].name), "GREEN");
            EXPECT_EQ(mapped[4]->base, mapped[3]);
            const symdb_class_header* ch = symdb_class_header_of(mapped[5]);
            EXPECT_EQ(ch->extra_count, 1);
            EXPECT_EQ(ch->extras->type, mapped[4]);
            EXPECT_EQ(std::string(ch->extras->name), "method");
            EXPECT_EQ(symdb_members_of(mapped[5])[0].type, mapped[4]);
        } else {
            // The second unit staged its own copies at new addresses, yet each must map to the
            // very record the first unit got.
            EXPECT_EQ(mapped, first);
        }
        type_stage_reset(*st);
    }
    // Twelve types were staged over the two units, and six remain: int, the array, the
    // enumeration, node, the pointer and klass.
    EXPECT_EQ(st->build.current->types.count, 6u);
    // The staging pool is gone after the release; the committed bodies stay.
    type_stage_release(*st);
    EXPECT_EQ(std::string(symdb_members_of(first[3])[2].name), "hue");
    type_hash_release(*st);
    EXPECT_TRUE(service_log::warnings.empty());
}

TEST_F(staging, NamesDecideMergesTypesOfDifferentCodes) {
    type_hash_create(*st, 10, type_hash_names_decide);
    type_stage_create(*st);
    // Code and size both differ here, and the equal name alone makes the two types one.
    symdb_type* a = type_stage_add(*st, type_header(symt_struct, 8, nullptr, 0, symtf_named), "thing", 5);
    symdb_type* b = type_stage_add(*st, type_header(symt_enum, 4, nullptr, 0, symtf_named), "thing", 5);
    type_stage_commit(*st);
    EXPECT_EQ(type_stage_mapped(*st, a), type_stage_mapped(*st, b));
    EXPECT_EQ(st->build.current->types.count, 1u);

    // With the structure mode the same kind of pair stays apart. Both sizes are 8 this time, so
    // only the code tells the two types named "other" from each other.
    type_hash_create(*st, 10, type_hash_structure);
    type_stage_reset(*st);
    a = type_stage_add(*st, type_header(symt_struct, 8, nullptr, 0, symtf_named), "other", 5);
    b = type_stage_add(*st, type_header(symt_enum, 8, nullptr, 0, symtf_named), "other", 5);
    type_stage_commit(*st);
    EXPECT_NE(type_stage_mapped(*st, a), type_stage_mapped(*st, b));
}

TEST_F(staging, CapacityIsTypemaxOrOneHundredThousand) {
    type_stage_create(*st);
    // With type_max left alone the limit is 100000, and the add that would reach it aborts: 99999
    // types fit, the next one throws. The percentage is cut, not rounded, so 99.999 reads as 99.
    for (int i = 0; i < 99999; ++i) type_stage_add(*st, type_header(1, 4), "", 0);
    EXPECT_EQ(type_stage_fill_percent(*st), 99);
    EXPECT_THROW(type_stage_add(*st, type_header(1, 4), "", 0), command_abort);
    EXPECT_EQ(msg_state().last_key, "#load_mtypeov");
    EXPECT_THROW(type_stage_add_extra(*st, nullptr), command_abort);

    // The new limit is given before the stage is created again, and that creation also starts the
    // count from zero. 100000 of 200000 entries then give 50 percent.
    st->load.type_max = 200000;
    type_stage_create(*st);
    for (int i = 0; i < 100000; ++i) type_stage_add(*st, type_header(1, 4), "", 0);
    EXPECT_EQ(st->load_tables.stage.count, 100000u);
    EXPECT_EQ(type_stage_fill_percent(*st), 50);
}

TEST_F(staging, ForwardChainsResolveWithinTwentyNineSteps) {
    type_stage_create(*st);
    for (int steps : {29, 30}) {
        type_stage_reset(*st);
        // head -> r1 -> ... -> r(steps-1) -> struct: `steps` links.
        std::vector<symdb_type*> chain;
        for (int i = 0; i < steps; ++i) chain.push_back(type_stage_add(*st, type_header(symt_indirect, 0), "", 0));
        symdb_type* target = type_stage_add(*st, type_header(symt_struct, 12, nullptr, 0, symtf_named), "tail", 4);
        // Links each record to the next and the last one to the struct. With 30 links the head is
        // one step too far away and stays symt_indirect, while chain[1] is 29 steps away and
        // resolves.
        for (int i = 0; i < steps; ++i) chain[size_t(i)]->base = i + 1 < steps ? chain[size_t(i) + 1] : target;
        type_stage_resolve_forwards(*st);
        symdb_type* head = chain[0];
        if (steps == 29) {
            EXPECT_EQ(head->code, symt_struct);
            EXPECT_EQ(head->size, 12);
            // A resolved record takes over code, size and name of its target but remains a staged
            // record of its own, tied to the target through link.next.
            EXPECT_EQ(head->link.next, target);
            EXPECT_EQ(name_of(head), "tail");
            EXPECT_EQ(head->flags & (symtf_staged | symtf_staged_resolved | symtf_named),
                      symtf_staged | symtf_staged_resolved | symtf_named);
        } else {
            EXPECT_EQ(head->code, symt_indirect);
            EXPECT_EQ(chain[1]->code, symt_struct);  // 29 steps from the second
        }
    }
    // A cycle of indirect records ends.
    type_stage_reset(*st);
    symdb_type* x = type_stage_add(*st, type_header(symt_indirect, 0), "", 0);
    symdb_type* y = type_stage_add(*st, type_header(symt_indirect, 0), "", 0);
    // Following base from x leads to y and back to x, so only a limit on the steps lets the
    // resolver return. Neither record reaches a real type, and x keeps its code.
    x->base = y;
    y->base = x;
    type_stage_resolve_forwards(*st);
    EXPECT_EQ(x->code, symt_indirect);
}

// A crowded table: structs that hash alike (member details: only the last
// member counts) but differ; the 31st finds no slot.
TEST_F(staging, CrowdedTableWarnsAtRelease) {
    type_hash_create(*st, 10, type_hash_details);
    type_stage_create(*st);
    symdb_type* i32 = type_stage_add(*st, type_header(8, 4, nullptr, 0, symtf_named), "int", 3);
    std::vector<std::string> names;
    for (int i = 0; i < 31; ++i) names.push_back("f" + std::to_string(i));
    // The structs differ only in the name of their first member, f0 to f30; the last member c is
    // the same in all of them, so they compete for the same slots.
    for (int i = 0; i < 31; ++i) stage_struct(*st, "same", {{names[size_t(i)].c_str(), i32}, {"b", i32}, {"c", i32}});
    type_stage_commit(*st);
    // The struct without a slot is still committed: int and 31 structs make 32 types. Only its
    // entry in the hash is missing, which the overflow counter records.
    EXPECT_EQ(st->build.current->types.count, 32u);
    EXPECT_EQ(st->load_tables.overflows, 1u);
    // This release reports the overflow with a single warning, however many there were to count,
    // and sets the counter back to zero.
    type_hash_release(*st);
    ASSERT_EQ(service_log::warnings.size(), 1u);
    EXPECT_EQ(service_log::warnings[0], "#load_hashovr");
    EXPECT_EQ(st->load_tables.overflows, 0u);
}

TEST_F(staging, SymbolHashFindsEqualGlobals) {
    symbol_hash_create(*st, 100);
    symdb_module* g = symdb_add_global_module(*st);
    symdb_symbol h{};
    h.start = 0x100;
    h.end = 0x1FF;
    h.kind = symk_function;
    h.flags = symf_global;
    h.parent = g;
    symdb_symbol* a = symbol_hash_find_or_add(*st, h, "function_name", 13);
    EXPECT_EQ(symbol_hash_find_or_add(*st, h, "function_name", 13), a);
    // Name, kind, start and parent stay the same, so the changed end alone must make this a second
    // symbol.
    h.end = 0x2FF;
    EXPECT_NE(symbol_hash_find_or_add(*st, h, "function_name", 13), a);
    EXPECT_EQ(st->build.current->globals.count, 2u);
}

// --- generated names --------------------------------------------------------------------

struct naming : ::testing::Test {
    std::unique_ptr<symdb_state> st = make_symdb();
    symdb_type* i32 = nullptr;
    void SetUp() override {
        // The table is static because the state keeps its address beyond SetUp. Its content does
        // not matter to these tests, but it must not be null, or symdb_complete_types would name
        // nothing.
        static const int table = 0;
        st->hll.basic_types = &table;
        symdb_clear_all(*st);
        begin_program(*st, "prog");
        i32 = add(type_header(8, 4, nullptr, 0, symtf_named), "int");
    }
    symdb_type* add(const symdb_type& h, const char* name = "") {
        return symdb_add_type(*st, h, name, int(std::strlen(name)));
    }
    // The body comes from the symbol pool, not from a stage, since these tests add their types
    // directly to the program.
    symdb_array_body* body(int32_t lower, int32_t upper, symdb_type* element) {
        auto* a = static_cast<symdb_array_body*>(symdb_alloc(*st, sizeof(symdb_array_body)));
        *a = {lower, upper, element, nullptr, 0, 0, 0};
        return a;
    }
};

// One counter serves all three kinds, so the numbers run on from struct to union to enum and do
// not start again for each.
TEST_F(naming, PlaceholdersCountFromOneAfterAClear) {
    symdb_type* s = add(type_header(symt_struct, 4));
    symdb_type* u = add(type_header(symt_union, 4));
    symdb_type* e = add(type_header(symt_enum, 4));
    symdb_complete_types(*st, 0);
    EXPECT_EQ(name_of(s), "struct_@1");
    EXPECT_EQ(name_of(u), "union_@2");
    EXPECT_EQ(name_of(e), "enum_@3");
    EXPECT_EQ(st->files.language, 1u);
}

TEST_F(naming, DeclaratorsAndBounds) {
    symdb_type* chr = add(type_header(8, 1, nullptr, 0, symtf_named), "char");
    // Size and bounds complete each other. Here the size is 0 and follows from the bounds, 10
    // times 4 is 40; for the next array the upper bound is -1 and follows from the size, 40 / 4 -
    // 1 = 9.
    symdb_type* a10 = add(type_header(symt_array, 0, body(0, 9, i32)));
    symdb_type* open = add(type_header(symt_array, 40, body(0, -1, i32)));
    symdb_type* fn = add(type_header(symt_function, 0, chr));
    symdb_type* pfn = add(type_header(symt_pointer, 4, fn));
    // The declarator grows from the inside: the brackets go next to the star within the
    // parentheses, as "char (* [10])()". Put at the end they would describe a function that
    // returns an array.
    symdb_type* apfn = add(type_header(symt_array, 0, body(0, 9, pfn)));
    symdb_type* mp = add(type_header(symt_member_pointer, 4, i32));
    symdb_type* ref = add(type_header(symt_reference, 4, i32));
    symdb_type* unknown = add(type_header(99, 4));
    symdb_complete_types(*st, 0);
    EXPECT_EQ(name_of(a10), "int [10]");
    EXPECT_EQ(a10->size, 40);
    EXPECT_EQ(name_of(open), "int [10]");
    EXPECT_EQ(symdb_array_of(open)->upper, 9);
    EXPECT_EQ(name_of(fn), "char ()");
    EXPECT_EQ(name_of(pfn), "char (*)()");
    EXPECT_EQ(name_of(apfn), "char (* [10])()");
    EXPECT_EQ(name_of(mp), "int void::*");
    EXPECT_EQ(name_of(ref), "int &");
    EXPECT_EQ(name_of(unknown), "?");

    char buffer[type_name_buffer_size];
    symdb_type* b = add(type_header(symt_array, 0, body(0, 9, i32)));
    // The second argument selects the other naming style: language becomes 8 and array bounds are
    // written as a range instead of a count.
    symdb_complete_types(*st, 1);
    EXPECT_EQ(st->files.language, 8u);
    EXPECT_EQ(name_of(b), "int [0..9]");
    EXPECT_EQ(symdb_type_make_name(*st, a10, buffer), 10);
    EXPECT_STREQ(buffer, "int [0..9]");
}

TEST_F(naming, NestedNamingStopsAtDepthOneHundred) {
    std::vector<symdb_type*> chain;
    symdb_type* base = i32;
    symdb_type* first = nullptr;
    for (int i = 0; i < 101; ++i) {
        base = add(type_header(symt_pointer, 4, nullptr));
        chain.push_back(base);
    }
    // chain[0] points at int, chain[i] at chain[i - 1].
    chain[0]->base = i32;
    for (size_t i = 1; i < chain.size(); ++i) chain[i]->base = chain[i - 1];
    first = chain[0];
    char buffer[type_name_buffer_size];
    // The last pointer is level 1, so chain[1] is level 100 and chain[0] would be level 101.
    // Having no name to build on, chain[1] becomes "?", and the 99 pointers above it add one star
    // each.
    symdb_type_name_nested(*st, chain.back(), buffer);
    EXPECT_EQ(first->name_length, 0);  // 101 levels down: not named
    EXPECT_EQ(name_of(chain[1]), "?");
    std::string expect = "?";
    for (int i = 0; i < 99; ++i) expect += " *";
    EXPECT_EQ(name_of(chain.back()), expect);
    // The depth must be back at zero after the limit was hit, or the next name would start part of
    // the way towards it.
    EXPECT_EQ(st->type_names.depth, 0);
}

TEST_F(naming, NestedArraysOfUnknownSizeGetTheirs) {
    // The matrix is added before its row, so its size can only be found by working out the row
    // first: 4 times 4 is 16, then 3 times 16 is 48.
    symdb_type* matrix = add(type_header(symt_array, 0, nullptr, 0, symtf_named), "matrix");
    symdb_type* row = add(type_header(symt_array, 0, body(0, 3, i32), 0, symtf_named), "row");
    matrix->base = body(0, 2, row);
    symdb_complete_types(*st, 0);
    EXPECT_EQ(row->size, 16);
    EXPECT_EQ(matrix->size, 48);
}

TEST_F(naming, NothingWithoutABasicTypeTable) {
    st->hll.basic_types = nullptr;
    symdb_type* s = add(type_header(symt_struct, 4));
    symdb_complete_types(*st, 0);
    EXPECT_EQ(s->name_length, 0);
}

TEST_F(naming, TooLongANameIsNoName) {
    // 4095 characters are accepted as a given name, but a pointer to it would need " *" on top,
    // 4097 in all, which is too long for a generated one.
    std::string longname(4095, 'x');
    symdb_type* big = add(type_header(8, 4, nullptr, 0, symtf_named), longname.c_str());
    // Named for another type: "?"; at the top: no name.
    symdb_type* pp = add(type_header(symt_pointer, 4, nullptr));
    symdb_type* p = add(type_header(symt_pointer, 4, big));
    pp->base = p;
    symdb_type* alone = add(type_header(symt_pointer, 4, big));
    symdb_complete_types(*st, 0);
    EXPECT_EQ(name_of(pp), "? *");
    EXPECT_EQ(name_of(p), "?");
    EXPECT_EQ(alone->name_length, 0);
}

// --- call-frame rules ---------------------------------------------------------------------

struct frame_bytes {
    std::vector<uint8_t> b;
    // Both op and reg append one byte; the two names only make the descriptions below readable as
    // operations and registers. Each returns the object so that calls can be chained.
    frame_bytes& op(uint8_t o) { b.push_back(o); return *this; }
    frame_bytes& reg(uint8_t r) { b.push_back(r); return *this; }
    // Appends a four-byte operand, low byte first. A negative value keeps its two's complement
    // bits: -4 becomes FC FF FF FF.
    frame_bytes& word(int32_t v) {
        uint8_t w[4];
        put_u32le(w, uint32_t(v));
        b.insert(b.end(), w, w + 4);
        return *this;
    }
};

TEST(FrameRules, DescriptionLengths) {
    const uint8_t d1[] = {9, 3, 7, 0};
    EXPECT_EQ(frame_description_length(d1), 4u);
    // Operation 12 takes a register and a word, 6 bytes with itself, and so does operation 5; the
    // closing 4 is one byte, so the length is 13.
    const uint8_t d2[] = {12, 1, 16, 0, 0, 0, 5, 65, 0xFC, 0xFF, 0xFF, 0xFF, 4};
    EXPECT_EQ(frame_description_length(d2), 13u);
    // Operation 8 and its register take two bytes. The 200 counts as one more and ends the
    // description, although no 0 or 4 follows.
    const uint8_t d3[] = {8, 1, 200};
    EXPECT_EQ(frame_description_length(d3), 3u);
}

TEST(FrameRules, InterpretTheRows) {
    auto st = make_symdb();
    frame_rule_set set, initial;
    frame_rules_clear(set);
    frame_rules_clear(initial);
    frame_rule_stack stack;
    frame_bytes d;
    // In order: CFA is r1+16, r65 is saved at -4, r3 is held in r7, r4 is used, r5 is unchanged,
    // and the stack adjustment is 8. The final 0 ends the description.
    d.op(12).reg(1).word(16).op(5).reg(65).word(-4).op(9).reg(3).reg(7).op(7).reg(4).op(8).reg(5).op(15).word(8).op(0);
    // The result is the operation that ended the run, minus one: the closing 0 gives -1, and a
    // closing 4 gives 3 further down.
    EXPECT_EQ(frame_interpret(*st, d.b.data(), d.b.size(), set, initial, &stack), -1);
    EXPECT_EQ(set.cfa_register, 1u);
    EXPECT_EQ(set.cfa_offset, 16);
    EXPECT_EQ(set.rules[65], -4);
    EXPECT_EQ(set.rules[3], frame_rule_register + 7);
    EXPECT_EQ(set.rules[4], frame_rule_used);
    EXPECT_EQ(set.rules[5], frame_rule_unchanged);
    EXPECT_EQ(set.sp_adjust, 8);
    int others = 0;
    // Four registers were given a rule, 3, 4, 5 and 65, so any other count means that a rule was
    // written to the wrong place.
    for (int r = 0; r < 256; ++r) others += set.rules[r] != frame_rule_none;
    EXPECT_EQ(others, 4);

    // Nine pushes: the ninth ends with no return register.
    frame_rules_clear(set);
    frame_bytes p;
    // The return register is set to 65 first, so the 0 found afterwards proves that the failed
    // push cleared it. Operation 1 with 66 behind the pushes is not reached.
    p.op(1).reg(65);
    for (int i = 0; i < 9; ++i) p.op(10);
    p.op(1).reg(66).op(0);
    EXPECT_EQ(frame_interpret(*st, p.b.data(), p.b.size(), set, initial, &stack), frop_push - 1);
    EXPECT_EQ(set.return_register, 0u);
    // A pop with nothing pushed likewise.
    frame_rule_stack empty;
    frame_bytes q;
    q.op(1).reg(65).op(11).op(0);
    EXPECT_EQ(frame_interpret(*st, q.b.data(), q.b.size(), set, initial, &empty), frop_pop - 1);
    EXPECT_EQ(set.return_register, 0u);
    // Push and pop restore.
    frame_bytes r;
    // The offset is 0 when pushed, becomes 32 and is 0 again after the pop, which shows that the
    // whole CFA rule is saved and not only the register rules.
    r.op(12).reg(1).word(0).op(10).op(14).word(32).op(11).op(4);
    EXPECT_EQ(frame_interpret(*st, r.b.data(), r.b.size(), set, initial, &empty), 3);
    EXPECT_EQ(set.cfa_offset, 0);
    // Operands cut by the end of the description end it.
    frame_bytes cut;
    // The register is there but the four bytes of the offset are not. The interpreter must stop at
    // the given size, and it reports this like a normal end.
    cut.op(12).reg(1);
    EXPECT_EQ(frame_interpret(*st, cut.b.data(), cut.b.size(), set, initial, &empty), -1);
}

TEST(FrameRules, RecordsAndInitialSets) {
    auto st = make_symdb();
    begin_program(*st, "prog");
    // The common part: CFA r1+0, r65 saved at CFA-8, return register 65.
    frame_bytes common;
    common.op(12).reg(1).word(0).op(5).reg(65).word(-8).op(1).reg(65).op(0);
    symdb_frame_record* cie = symdb_new_frame_record(*st, 0, 0, common.b.data(), int(common.b.size()));
    frame_bytes f0, f1, f2;
    // Operation 2 pulls in the common part by its ref. The following records hold only what
    // changes from their address on, so a lookup has to apply the rows before it as well.
    f0.op(2).word(int32_t(cie->ref)).op(0);
    f1.op(14).word(16).op(5).reg(65).word(-4).op(0);
    f2.op(6).reg(65).op(0);
    symdb_add_frame_record(*st, 0x1000, 0x11100000, f0.b.data(), int(f0.b.size()));
    symdb_add_frame_record(*st, 0x1004, 0x11100000, f1.b.data(), int(f1.b.size()));
    symdb_add_frame_record(*st, 0x1010, 0x11100000, f2.b.data(), int(f2.b.size()));
    // Two records that include each other.
    frame_bytes ca, cb;
    // Both records are created empty because each description needs the ref of the other one; the
    // bytes are filled in once both refs exist.
    symdb_frame_record* a = symdb_new_frame_record(*st, 0, 0, nullptr, 0);
    symdb_frame_record* b = symdb_new_frame_record(*st, 0, 0, nullptr, 0);
    ca.op(3).word(int32_t(b->ref)).op(0);
    // Sets the return register before going back to a, so that a result of 0 can only come from
    // ending the cycle.
    cb.op(1).reg(65).op(3).word(int32_t(a->ref)).op(0);
    symdb_set_frame_data(*st, a, 0, 0, ca.b.data(), int(ca.b.size()));
    symdb_set_frame_data(*st, b, 0, 0, cb.b.data(), int(cb.b.size()));
    frame_bytes loop;
    loop.op(2).word(int32_t(a->ref)).op(0);
    symdb_add_frame_record(*st, 0x2000, 0x11100000, loop.b.data(), int(loop.b.size()));
    // The records are looked up by address only after the load has been finished.
    symdb_finish_load(*st);

    frame_rule_set set;
    // 0x1002 is not the start of a record: a row holds from its own address up to the next one, so
    // 0x1002 uses the row of 0x1000 and 0x1008 that of 0x1004.
    ASSERT_EQ(frame_rules_at_address(*st, 0x1002, 0x11100000, set), 1);
    EXPECT_EQ(set.cfa_register, 1u);
    EXPECT_EQ(set.cfa_offset, 0);
    EXPECT_EQ(set.rules[65], -8);
    EXPECT_EQ(set.return_register, 65u);
    ASSERT_EQ(frame_rules_at_address(*st, 0x1008, 0x11100000, set), 1);
    EXPECT_EQ(set.cfa_offset, 16);
    EXPECT_EQ(set.rules[65], -4);
    // Operation 6 restores the rule the initial set has.
    ASSERT_EQ(frame_rules_at_address(*st, 0x1010, 0x11100000, set), 1);
    EXPECT_EQ(set.rules[65], -8);
    // Only the rule of r65 was restored; the offset 16 set by the row at 0x1004 carries over into
    // this one.
    EXPECT_EQ(set.cfa_offset, 16);
    // The cycle ends, with no return register.
    ASSERT_EQ(frame_rules_at_address(*st, 0x2000, 0x11100000, set), 1);
    EXPECT_EQ(set.return_register, 0u);
    // An address below the first record has no row, which returns 0. The cycle above still returns
    // 1, so callers must look at the return register too.
    EXPECT_EQ(frame_rules_at_address(*st, 0x0FFF, 0x11100000, set), 0);
}

}  // namespace
}  // namespace ksx::test
