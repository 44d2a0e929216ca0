// Class members in layouts g++ does not emit, over big-endian target memory
// behind the link: virtual bases reached through a pointer member (the
// address itself, or an offset stored behind it), pointers to methods in
// their SIMPLE, VIRTUAL, VIRTUAL2 and GNU/MRI forms called on an object,
// destructor names, and &Class::member where a pointer to member of a
// derived class is expected. (g++'s own layouts are checked against gdb
// in tools/classes_vs_gdb.py.) The same memory serves the prologue
// analysis of VLE code, which no compiler here makes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debug/address_classes.h"
#include "debug/debug_fixture.h"
#include "debug/target_state.h"
#include "hll/frame_unwind.h"
#include "hll/hll_context.h"
#include "hll/hll_methods.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hostcmd/diag_commands.h"
#include "screen/area.h"
#include "symbols/function_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"

namespace ksx::test {
namespace {

// 64 KB of big-endian target memory.
struct member_memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& m = *static_cast<member_memory*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), m.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        if (link_request_code(r) == link_code_write_memory) std::memcpy(m.bytes.data() + a, link_data(r), n);
        return 16;
    }
    void word(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
    void half(uint32_t at, uint16_t v) {
        bytes[at] = uint8_t(v >> 8);
        bytes[at + 1] = uint8_t(v);
    }
};

struct member_entry {
    const char* name;
    symdb_type* type;
    uint32_t bit_offset;
    uint8_t flags = 0;
    uint8_t byte = 0;
};

struct members : debug_test {
    member_memory memory;
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    hll_language_record language = hll_powerpc_c_language();
    symdb_type* i32 = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = {member_memory::handle, &memory, nullptr, "memory"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        h->debugger = &d;
        language.flags |= hll_lang_cplusplus;
        h->language_override = &language;
        ASSERT_TRUE(hll_init_context(*h));
        var_format_defaults_init(*h);
        h->formats.current.open = -1;
        i32 = make(hll_kind_signed, 4, nullptr, "int");
    }
    void TearDown() override {
        hll_reset_context(*h);
        debug_test::TearDown();
    }
    symdb_type* make(uint8_t kind, int32_t size, void* base = nullptr, const char* name = "", int32_t count = 0) {
        auto* t = static_cast<symdb_type*>(hll_alloc(*h, sizeof(symdb_type)));
        std::memset(t, 0, sizeof *t);
        t->code = kind;
        t->size = size;
        t->count = count;
        t->base = base;
        t->name = name;
        t->name_length = uint16_t(std::strlen(name));
        return t;
    }
    symdb_type* pointer_to(symdb_type* target) { return make(hll_kind_pointer, 4, target); }
    // A class: its first `bases` entries are base entries; methods in the
    // header's list; the member holding the table pointer, or -1.
    symdb_type* klass(const char* name, int32_t size, std::vector<member_entry> entries, int bases = 0,
                      std::vector<symdb_class_extra> methods = {}, int vptr = -1) {
        const size_t n = entries.size();
        auto* block = static_cast<char*>(hll_alloc(*h, sizeof(symdb_class_header) + n * sizeof(symdb_member)));
        std::memset(block, 0, sizeof(symdb_class_header) + n * sizeof(symdb_member));
        auto* header = reinterpret_cast<symdb_class_header*>(block);
        auto* m = reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header));
        for (size_t i = 0; i < n; ++i) {
            m[i].name = entries[i].name;
            m[i].name_length = uint16_t(std::strlen(entries[i].name));
            m[i].type = entries[i].type;
            m[i].bit_offset = entries[i].bit_offset;
            m[i].flags = entries[i].flags;
            m[i].byte = entries[i].byte;
        }
        header->base_count = int16_t(bases);
        header->vptr_index = int16_t(vptr);
        if (!methods.empty()) {
            auto* x = static_cast<symdb_class_extra*>(hll_alloc(*h, methods.size() * sizeof(symdb_class_extra)));
            std::memcpy(x, methods.data(), methods.size() * sizeof(symdb_class_extra));
            header->extras = x;
            header->extra_count = int16_t(methods.size());
        }
        symdb_type* c = make(hll_kind_struct, size, m, name, int32_t(n));
        c->flags = symtf_class_header;
        return c;
    }
    static symdb_class_extra virtual_method(const char* name, int index) {
        symdb_class_extra e{};
        e.name = name;
        e.name_length = uint16_t(std::strlen(name));
        e.text = "";
        e.word = symxf_virtual | (uint32_t(index) << symdb_method_index_shift);
        return e;
    }
    hll_value* object(symdb_type* t, uint32_t at) { return hll_value_at(*h, t, {at, class_d}); }
    int32_t int_of(hll_value* v) { return hll_value_as_int32(*h, v); }
    // The message key an action raises ("" when it raises none).
    std::string key_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const hll_error&) {
            return h->error.key ? h->error.key : "(quiet)";
        }
        return "";
    }
    hll_value* bytes_value(symdb_type* t, std::vector<uint8_t> b) {
        hll_value* v = hll_value_new(*h, t);
        v->little_endian = 0;
        std::memset(v->cache, 0, sizeof v->cache);
        std::memcpy(v->cache, b.data(), b.size());
        v->window_start = 0;
        v->window_length = int32_t(b.size());
        v->stale = 0;
        return v;
    }
};

// A virtual base V {int vb} of class D {V (virtual); int* vp; int d}, the
// object at 0x1000, its pointer member at byte 4.
TEST_F(members, VirtualBasesThroughAPointerMemberAndTheOffsetBehindIt) {
    symdb_type* v = klass("V", 4, {{"vb", i32, 0}});
    const auto d_class = [&](uint8_t flags, uint8_t displacement) {
        return klass("D", 12,
                     {{"V", v, 1, uint8_t(symmf_virtual_base | flags), displacement},
                      {"vp", pointer_to(make(hll_kind_signed, 2, nullptr, "short")), 32},
                      {"d", i32, 64}},
                     1);
    };
    memory.word(0x1004, 0x2000);  // vp
    memory.word(0x1008, 5);       // d
    memory.word(0x2000, 77);      // the base where vp points
    // Behind the pointer, at displacement 6: the base's offset from vp
    // (a short, as vp's target type is): 0x1004 + 0x0C = 0x1010.
    memory.half(0x2006, 0x000C);
    memory.word(0x1010, 88);

    // Without flag 0x40 the pointer holds the base's address.
    symdb_type* plain = d_class(0, 0);
    EXPECT_EQ(int_of(hll_member_access(*h, object(plain, 0x1000), "vb", 2, "#hll_smnotstr")), 77);
    EXPECT_EQ(hll_virtual_base(*h, plain, 0, object(plain, 0x1000), 0)->address.offset, 0x2000u);
    // With it the offset behind the pointer counts from the pointer member.
    symdb_type* behind = d_class(symmf_vptr_index, 6);
    EXPECT_EQ(int_of(hll_member_access(*h, object(behind, 0x1000), "vb", 2, "#hll_smnotstr")), 88);
    // A negative offset of the pointer's target type: 0x1004 - 4.
    memory.half(0x2006, 0xFFFC);
    memory.word(0x1000, 99);
    EXPECT_EQ(int_of(hll_member_access(*h, object(behind, 0x1000), "vb", 2, "#hll_smnotstr")), 99);
    // A pointer outside the valid-pointer ranges is taken as the address.
    h->formats.pointer_range_count = 1;
    h->formats.pointer_ranges[0][0] = 0x8000;
    h->formats.pointer_ranges[0][1] = 0x8FFF;
    EXPECT_EQ(int_of(hll_member_access(*h, object(behind, 0x1000), "vb", 2, "#hll_smnotstr")), 77);
    h->formats.pointer_range_count = 0;
    // The object's own members and base selection go the same way.
    EXPECT_EQ(int_of(hll_member_access(*h, object(plain, 0x1000), "d", 1, "#hll_smnotstr")), 5);
    EXPECT_EQ(hll_select_base(*h, object(plain, 0x1000), v)->address.offset, 0x2000u);

    // g++'s layout (no pointer member, the displacement into the table of
    // the object's first word): the table at 0x3000 holds the offset 0x20
    // at -12.
    symdb_type* gnu = klass("G", 8, {{"V", v, 0, symmf_virtual_base, uint8_t(-12)}, {"g", i32, 32}}, 1);
    memory.word(0x1100, 0x3000);
    memory.word(0x3000 - 12, 0x20);
    memory.word(0x1120, 55);
    EXPECT_EQ(int_of(hll_member_access(*h, object(gnu, 0x1100), "vb", 2, "#hll_smnotstr")), 55);
    // An entry with neither cannot be located.
    symdb_type* lost = klass("L", 4, {{"V", v, 0, symmf_virtual_base, 0}, {"l", i32, 0}}, 1);
    EXPECT_EQ(hll_virtual_base(*h, lost, 0, object(lost, 0x1100), 0), nullptr);
}

// Destructor names: this class's one is a member; another class's raises.
TEST_F(members, DestructorNamesAndTheMembersAClassHas) {
    symdb_class_extra constructor{};
    constructor.name = "B";
    constructor.name_length = 1;
    symdb_type* base = klass("struct B", 4, {{"bx", i32, 0}}, 0, {virtual_method("vf", 2), constructor});
    symdb_type* c = klass("struct C", 8, {{"B", base, 0}, {"cx", i32, 32}}, 1);
    EXPECT_EQ(hll_check_destructor_name(*h, "cx", 2, c), 0);
    EXPECT_EQ(hll_check_destructor_name(*h, "~C", 2, c), 1);
    EXPECT_EQ(key_of([&] { hll_check_destructor_name(*h, "~B", 2, c); }), "#hll_invdstr");
    EXPECT_EQ(std::string(h->error.detail), "~B");
    struct row {
        const char* name;
        bool has;
    };
    const row rows[] = {{"cx", true}, {"bx", true}, {"vf", true}, {"~C", true},
                        // A base's destructor name is that base's member.
                        {"~B", true}, {"~X", false}, {"nope", false},
                        // A constructor's name still names the class.
                        {"B", false}};
    for (const row& r : rows) EXPECT_EQ(hll_class_has_member(*h, c, r.name, std::strlen(r.name)), r.has) << r.name;
    // obj.~B() on a C object is refused before any lookup.
    EXPECT_EQ(key_of([&] { hll_member_access(*h, object(c, 0x1000), "~B", 2, "#hll_smnotstr"); }), "#hll_invdstr");
}

// Each layout of a pointer to method decoded (big-endian words).
TEST_F(members, MethodPointerLayouts) {
    struct row {
        uint8_t form;
        int32_t size;
        std::vector<uint8_t> bytes;
        bool mri;
        int index;
        uint32_t function;
        int32_t delta, second;
    };
    const row rows[] = {
        {0x08, 4, {0x00, 0x00, 0x40, 0x00}, false, -1, 0x4000, 0, 0},
        {0x10, 8, {0x00, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0xF8}, false, -1, 0x4000, -8, 0},
        // g++'s virtual form: an odd word is the table offset plus one.
        {0x10, 8, {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x04}, false, 2, 9, 4, 0},
        {0x18, 12, {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A}, false, -1, 0x4000, 4, 42},
        // GNU/MRI of 8 bytes: delta and index as shorts, the function.
        {0x00, 8, {0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, false, 2, 0, 8, 0},
        {0x00, 8, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x40, 0x00}, false, -1, 0x4000, 0, 0},
        // Other sizes: bit 31 marks a virtual index only when the file says so.
        {0x00, 4, {0x80, 0x00, 0x00, 0x03}, true, 3, 0x80000003u, 0, 0},
        {0x00, 4, {0x80, 0x00, 0x00, 0x03}, false, -1, 0x80000003u, 0, 0},
        {0x20, 8, {0, 0, 0, 0, 0, 0, 0, 0}, false, -2, 0, 0, 0},
    };
    for (const row& r : rows) {
        symdb_type* t = make(hll_kind_method_pointer, r.size, make(hll_kind_function, 0, i32));
        t->flags = r.form;
        uint32_t function = 1;
        int32_t delta = 1, second = 1;
        const int index = hll_decode_method_pointer(t, r.bytes.data(), &function, &delta, &second, false, r.mri);
        EXPECT_EQ(index, r.index) << int(r.form) << "/" << r.size;
        if (index == -2) continue;
        EXPECT_EQ(function, r.function) << int(r.form) << "/" << r.size;
        EXPECT_EQ(delta, r.delta) << int(r.form) << "/" << r.size;
        EXPECT_EQ(second, r.second) << int(r.form) << "/" << r.size;
    }
}

// (obj.*pmf)() of every form: the function reached and the object pointer
// passed. The class K {vptr; int a} at 0x1000 has its table at 0x2000.
TEST_F(members, MethodPointerCallsOfEveryForm) {
    symdb_type* fn = make(hll_kind_function, 0, i32);
    symdb_type* entry4 = pointer_to(fn);
    symdb_type* k = klass("K", 8, {{"_vptr", pointer_to(entry4), 0}, {"a", i32, 32}}, 0,
                          {virtual_method("f", 1), virtual_method("g", 2)}, 0);
    memory.word(0x1000, 0x2000);
    for (uint32_t i = 0; i < 3; ++i) memory.word(0x2000 + 4 * i, 0x3000 + 0x100 * i);
    const auto call = [&](uint8_t form, std::vector<uint8_t> bytes) {
        symdb_type* t = make(hll_kind_method_pointer, int32_t(bytes.size()), fn);
        t->flags = form;
        t->second = k;
        return hll_method_pointer_call(*h, object(k, 0x1000), bytes_value(t, bytes));
    };
    const auto self = [&](const hll_method_call& c) { return hll_value_as_address(*h, c.self).offset; };
    struct row {
        uint8_t form;
        std::vector<uint8_t> bytes;
        uint32_t function, self;
    };
    const row rows[] = {
        {0x08, {0x00, 0x00, 0x50, 0x00}, 0x5000, 0x1000},
        {0x10, {0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}, 0x5000, 0x1004},
        // Table offset 8 plus one: entry 2 of the adjusted object's table.
        {0x10, {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00}, 0x3200, 0x1000},
        {0x18, {0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01}, 0x5000, 0x1008},
        // GNU/MRI index 2 (and 1): the entry of the holder's table.
        {0x00, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, 0x3200, 0x1000},
        {0x00, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x3100, 0x1000},
        {0x00, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x60, 0x00}, 0x6000, 0x1000},
    };
    for (const row& r : rows) {
        const hll_method_call c = call(r.form, r.bytes);
        EXPECT_EQ(c.callee->address.offset, r.function) << int(r.form) << " " << int(r.bytes[3]);
        EXPECT_EQ(self(c), r.self) << int(r.form) << " " << int(r.bytes[3]);
    }
    // No virtual method of the index in the holder's list.
    EXPECT_EQ(key_of([&] { call(0x00, {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}); }), "#hll_virtnfd");
    // Address-sized GNU/MRI pointers are virtual by bit 31 only under the
    // loaded file's flag.
    language.call_convention |= hll_file_mri_virtual_addresses;
    EXPECT_EQ(call(0x00, {0x80, 0x00, 0x00, 0x01}).callee->address.offset, 0x3100u);
    language.call_convention &= ~hll_file_mri_virtual_addresses;
    EXPECT_EQ(call(0x00, {0x00, 0x00, 0x70, 0x00}).callee->address.offset, 0x7000u);

    // Tables of 8-byte entries (delta, function): the second word.
    symdb_type* entry8 = klass("E", 8, {{"delta", i32, 0}, {"pfn", entry4, 32}});
    symdb_type* k8 = klass("K8", 8, {{"_vptr", pointer_to(entry8), 0}, {"a", i32, 32}}, 0, {virtual_method("g", 2)}, 0);
    memory.word(0x1100, 0x2100);
    memory.word(0x2100 + 16 + 4, 0x3400);
    symdb_type* t = make(hll_kind_method_pointer, 8, fn);
    t->second = k8;
    const hll_method_call c =
        hll_method_pointer_call(*h, object(k8, 0x1100), bytes_value(t, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(c.callee->address.offset, 0x3400u);
}

// &B::x where a pointer to member of D is expected: a plain base moves the
// offset by the base's place; a virtual base names its pointer member in
// the second word; the bias counts under the type's flag 0x8.
TEST_F(members, MemberPointersInTheContextOfADerivedClass) {
    symdb_type* b = klass("B", 8, {{"b0", i32, 0}, {"x", i32, 32}});
    symdb_type* v = klass("V", 4, {{"vx", i32, 0}});
    symdb_type* d = klass("D", 24,
                          {{"V", v, 3, symmf_virtual_base}, {"B", b, 64}, {"d", i32, 0}, {"vp", pointer_to(v), 32}},
                          2);
    const auto pointer_type = [&](uint8_t flags, int32_t size) {
        symdb_type* t = make(hll_kind_member_pointer, size, i32);
        t->second = d;
        t->flags = flags;
        return t;
    };
    const auto words = [&](hll_value* p) {
        const uint8_t* c = hll_value_bytes(*h, p, 0, p->size);
        return std::pair<uint32_t, uint32_t>{uint32_t(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]),
                                             p->size >= 8 ? uint32_t(c[4] << 24 | c[5] << 16 | c[6] << 8 | c[7]) : 0};
    };
    // Without a context: the offset in B.
    EXPECT_EQ(int_of(hll_class_member_pointer(*h, b, nullptr, "x", 1)), 4);
    EXPECT_EQ(words(hll_class_member_pointer(*h, b, pointer_type(0, 4), "x", 1)), std::make_pair(12u, 0u));
    EXPECT_EQ(words(hll_class_member_pointer(*h, b, pointer_type(hll_member_pointer_biased, 4), "x", 1)),
              std::make_pair(13u, 0u));
    // Through the virtual base: the pointer member's offset word (bits).
    EXPECT_EQ(words(hll_class_member_pointer(*h, v, pointer_type(0x10, 8), "vx", 2)), std::make_pair(0u, 32u));
    EXPECT_EQ(words(hll_class_member_pointer(*h, v, pointer_type(0x10 | hll_member_pointer_biased, 8), "vx", 2)),
              std::make_pair(1u, 33u));
    // The class itself: the offset as it is.
    EXPECT_EQ(words(hll_class_member_pointer(*h, d, pointer_type(0, 4), "vp", 2)), std::make_pair(4u, 0u));
}

// A VLE prologue: e_stwu r1,-32(r1), mflr r0, se_stw r31 and r30 (16-bit
// stores relative to R1), then se_blr, which ends the scan.
TEST_F(members, VlePrologueAnalysis) {
    memory.word(0x4000, 0x182106E0);
    memory.word(0x4004, 0x7C0802A6);
    memory.half(0x4008, 0xD3F1);
    memory.half(0x400A, 0xD2E1);
    memory.half(0x400C, 0x0004);
    memory.half(0x400E, 0xD1D1);  // after the end: not seen
    d.registers.words[regw::program_class] = class_p | acc_variant_v;
    symdb_header record{};
    const frame_code code{&record, 0x4000, 0x40FF, class_p | acc_variant_v};
    const frame_analysis& a = frame_prologue_analyse(*h, &code);
    EXPECT_EQ(a.frame_size, 32);
    EXPECT_EQ(a.saved_mask, (1u << 30) | (1u << 31));
    EXPECT_EQ(a.flags, fa_analysed | fa_standard);
    // Kept with the function: a second analysis reads nothing again.
    const uint32_t scans = h->frames.scans;
    frame_prologue_analyse(*h, &code);
    EXPECT_EQ(h->frames.scans, scans);
    // Without the LR save the function is a leaf.
    memory.word(0x4004, 0xD1F1D1E1);
    symdb_header other{};
    const frame_code leaf{&other, 0x4000, 0x40FF, class_p | acc_variant_v};
    EXPECT_EQ(frame_prologue_analyse(*h, &leaf).flags, fa_analysed | fa_standard | fa_leaf);
    EXPECT_EQ(frame_prologue_analyse(*h, &leaf).saved_mask, (1u << 31) | (1u << 30));
}

// A function whose loader described its frame (a standard frame of 48
// bytes saving R29-R31): the scan, which here sees only the LR save before
// the return, starts from that description. Without one the same code
// gives a frame-less analysis.
TEST_F(members, LoaderFrameDescriptionSeedsThePrologueAnalysis) {
    memory.word(0x4000, 0x7C0802A6);  // mflr r0
    memory.word(0x4004, 0x4E800020);  // blr
    d.registers.words[regw::program_class] = class_p;
    auto st = std::make_unique<symdb_state>();
    h->symbols = st.get();
    ASSERT_NE(symdb_new_program(*st), nullptr);
    function_frame described{};
    described.words[ffw_flags] = fa_standard;
    described.words[ffw_saved_mask] = 0xE0000000u;
    described.words[ffw_clear_mask] = 0x1FF8u;
    described.words[ffw_frame_size] = 48;
    symdb_symbol fn{};
    fn.kind = symk_function;
    fn.form = symform_full;
    fn.location1 = symdb_add_function_frame(*st, described);
    ASSERT_NE(fn.location1, 0u);
    const frame_code code{&fn, 0x4000, 0x40FF, class_p};
    const frame_analysis& a = frame_prologue_analyse(*h, &code);
    EXPECT_EQ(a.flags, fa_analysed | fa_standard);
    EXPECT_EQ(a.saved_mask, 0xE0000000u);
    EXPECT_EQ(a.clear_mask, 0x1FF8u);
    EXPECT_EQ(a.frame_size, 48);
    symdb_symbol bare{};
    bare.kind = symk_function;
    bare.form = symform_full;
    const frame_code plain{&bare, 0x4000, 0x40FF, class_p};
    const frame_analysis& b = frame_prologue_analyse(*h, &plain);
    EXPECT_EQ(b.flags, fa_analysed);
    EXPECT_EQ(b.saved_mask, 0u);
    EXPECT_EQ(b.frame_size, 0);
    h->symbols = nullptr;
}

// The frame register: sYmbol.POINTER's when set, else the loaded program's;
// the virtual-frame word puts the unwinder into virtual-frame mode and the
// frames it unwinds hang on R1.
TEST_F(members, FrameRegisterFollowsThePointerAndTheProgramSettings) {
    auto st = std::make_unique<symdb_state>();
    h->symbols = st.get();
    struct row {
        int pointer;
        int program;
        int frame;
        int stack;
        int mode;
    };
    const row rows[] = {
        {-1, 1, 1, 1, -1},
        {-1, 2, 2, 2, -1},
        {-1, regw::virtual_frame, regw::virtual_frame, 1, 1},
        {31, regw::virtual_frame, 31, 31, -1},
    };
    for (const row& r : rows) {
        st->pointers.frame = r.pointer;
        st->program_settings.frame = r.program;
        EXPECT_EQ(frame_register_number(*h), r.frame) << r.pointer << " " << r.program;
        EXPECT_EQ(frame_stack_register(*h), r.stack) << r.pointer << " " << r.program;
        EXPECT_EQ(frame_virtual_mode(*h), r.mode) << r.pointer << " " << r.program;
    }
    // In virtual-frame mode word 39 is computed: R1 + size - 4 x saved.
    st->pointers.frame = -1;
    st->program_settings.frame = regw::virtual_frame;
    register_file image = d.registers;
    image.words[regw::pc] = 0x4000;
    image.words[regw::r1] = 0x8000;
    EXPECT_EQ(frame_virtual_pointer(*h, image), 0x8000);
    EXPECT_EQ(image.words[regw::virtual_frame], 0x8000u);
    h->symbols = nullptr;
}

// The unwinder's DIAG hook: code 1 lists its code, 0x1055 switches the
// virtual-frame diagnostics on (each virtual frame pointer is written to
// the diagnostic area), 0 off again.
TEST_F(members, DiagSwitchesTheVirtualFrameDiagnostics) {
    diag_hooks_reset();
    frame_diag_register(*h);
    frame_diag_register(*h);
    EXPECT_EQ(diag_hooks().hooks.size(), 1u);
    const auto last = [] { return area0_lines().empty() ? std::string() : area0_lines().back(); };
    diag_run_hooks(frame_diag_list, 0, 0, 0);
    EXPECT_EQ(last(), "0x1055 Virtual frame diagnostics ON");
    h->frames.settings.virtual_mode = 1;
    register_file image = d.registers;
    image.words[regw::pc] = 0x4000;
    image.words[regw::r1] = 0x8000;
    const size_t lines = area0_lines().size();
    frame_virtual_pointer(*h, image);
    EXPECT_EQ(area0_lines().size(), lines);
    diag_run_hooks(frame_diag_virtual_on, 0, 0, 0);
    EXPECT_TRUE(h->frames.settings.diagnostics);
    EXPECT_EQ(frame_virtual_pointer(*h, image), 0x8000);
    EXPECT_EQ(last(), "virtual frame: PC=00004000 R1=00008000 size=0 saved=0 VFP=00008000");
    diag_run_hooks(0, 0, 0, 0);
    EXPECT_FALSE(h->frames.settings.diagnostics);
    const size_t after = area0_lines().size();
    frame_virtual_pointer(*h, image);
    EXPECT_EQ(area0_lines().size(), after);
    diag_hooks_reset();
}

}  // namespace
}  // namespace ksx::test
