// Probing the selected expression against a program built in the symbol
// database (no target): what the probe answers for values, functions,
// labels, memory symbols that do not evaluate and unknown names; the
// address, element and member information it leaves; the value line as
// text with its cut; the value part of an expression's line and the
// parent of an element, member or dereference.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/message.h"
#include "hll/hll_context.h"
#include "hll/var_format.h"
#include "hll/var_selection.h"
#include "screen/win_output.h"
#include "support/message_texts.h"
#include "symbols/demangle.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"

namespace ksx::test {
namespace {

constexpr uint32_t data_class = 0x11100000;

struct probe : ::testing::Test {
    std::unique_ptr<symdb_state> st = std::make_unique<symdb_state>();
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    symdb_module* global = nullptr;

    void SetUp() override {
        testing_support::load_message_texts();
        h->symbols = st.get();
        var_format_defaults_init(*h);
        symdb_program* p = symdb_new_program(*st);
        symdb_set_program_texts(*st, p, "prog", "prog", "", "ELF");
        global = symdb_add_global_module(*st);
        symdb_type* i = type(2, 4, "int");
        symdb_member* m = members(2);
        m[0] = member("m", i, 0);
        m[1] = member("n", i, 4);
        symdb_type* s = type(6, 8, "struct S", symtf_named, m, 2);
        auto* body = static_cast<symdb_array_body*>(symdb_alloc(*st, sizeof(symdb_array_body)));
        std::memset(body, 0, sizeof *body);
        body->lower = 2;
        body->upper = 11;
        body->element = s;
        symdb_type* table = type(4, 80, "", 0, body);
        symdb_type* pointer = type(1, 4, "", 0, i);
        symdb_type* function = type(11, 0, "", 0, i);
        add("counter", symk_variable, 0x1000, 0x1003, i);
        add("rec", symk_variable, 0x1010, 0x1017, s);
        add("table", symk_variable, 0x1100, 0x114F, table);
        add("ptr", symk_variable, 0x1200, 0x1203, pointer);
        add("helper", symk_function, 0x2000, 0x20FF, function);
        add("entry_point", symk_label, 0x2100, 0x2100, nullptr);
        // A class with a method: its header right in front of its member.
        auto* block = static_cast<char*>(symdb_alloc(*st, sizeof(symdb_class_header) + sizeof(symdb_member)));
        std::memset(block, 0, sizeof(symdb_class_header) + sizeof(symdb_member));
        *reinterpret_cast<symdb_member*>(block + sizeof(symdb_class_header)) = member("w", i, 0);
        symdb_type* shape = type(6, 4, "Shape", symtf_named, block + sizeof(symdb_class_header), 1);
        shape->flags |= symtf_class_header;
        add("shape", symk_variable, 0x1300, 0x1303, shape);
        add("_ZN5Shape4areaEv", symk_function, 0x2200, 0x22FF, function);
        symdb_finish_load(*st);
    }
    void TearDown() override { hll_reset_context(*h); }

    symdb_type* type(uint8_t code, int32_t size, const char* name, uint8_t flags = symtf_named, void* base = nullptr,
                     int32_t count = 0) {
        symdb_type t{};
        t.code = code;
        t.size = size;
        t.flags = flags;
        t.base = base;
        t.count = count;
        return symdb_add_type(*st, t, name, int(std::strlen(name)));
    }
    symdb_member* members(size_t n) {
        auto* m = static_cast<symdb_member*>(symdb_alloc(*st, n * sizeof(symdb_member)));
        std::memset(m, 0, n * sizeof(symdb_member));
        return m;
    }
    static symdb_member member(const char* name, symdb_type* t, uint32_t offset) {
        symdb_member m{};
        m.name = name;
        m.name_length = uint16_t(std::strlen(name));
        m.type = t;
        m.bit_offset = offset * 8;
        return m;
    }
    symdb_symbol* add(const char* name, uint8_t kind, uint32_t start, uint32_t end, symdb_type* t) {
        symdb_symbol v{};
        v.start = start;
        v.end = end;
        v.access_class = data_class;
        v.kind = kind;
        v.flags = symf_global | symf_memory;
        v.parent = global;
        v.form = t ? symform_full : symform_minimal;
        v.type = t;
        symdb_symbol* added = symdb_add_symbol(*st, v, name, int(std::strlen(name)));
        if (kind == symk_function) symdb_add_function_range(*st, *added);
        return added;
    }
    int run(const std::string& text, char* out = nullptr) {
        var_selection_reset(*h);
        h->selection.text = text;
        var_probe_output o;
        o.text = out;
        return hll_evaluate_expression(*h, o);
    }
};

TEST_F(probe, whatTheProbeAnswersAndWhereTheObjectLives) {
    struct row {
        const char* text;
        int result;
        int type_code;
        bool address_known;
        uint32_t start, end;
    };
    const row rows[] = {
        {"1+2", var_probe_value, 2, false, 0, 0},
        {"counter", var_probe_value, 2, true, 0x1000, 0x1003},
        {"rec.n", var_probe_value, 2, true, 0x1014, 0x1017},
        {"table", var_probe_value, 4, true, 0x1100, 0x114F},
        {"helper", var_probe_function, 11, true, 0x2000, 0x20FF},
        // A label has no type of its own: code.
        {"entry_point", var_probe_code, 13, true, 0x2100, 0x2100},
        // A pointer whose value cannot be read (no target) names a memory
        // symbol: its range.
        {"ptr", var_probe_code, 0, true, 0x1200, 0x1203},
        {"nosuch", var_probe_none, 0, false, 0, 0},
        {"counter+", var_probe_none, 0, false, 0, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run(r.text), r.result) << r.text;
        const var_selection& s = h->selection;
        EXPECT_EQ(s.probe, r.result) << r.text;
        EXPECT_EQ(s.address_known, r.address_known) << r.text;
        if (r.result != var_probe_none && r.result != var_probe_code) EXPECT_EQ(s.type_code, r.type_code) << r.text;
        if (r.address_known) {
            EXPECT_EQ(s.address, r.start) << r.text;
            EXPECT_EQ(s.address_end, r.end) << r.text;
            EXPECT_EQ(s.address_class, data_class) << r.text;
        }
    }
}

TEST_F(probe, elementsMembersAndScope) {
    run("table");
    const var_selection& s = h->selection;
    EXPECT_EQ(s.first_index, 2);
    EXPECT_EQ(s.element_count, 10);
    EXPECT_EQ(s.element_code, 6);
    EXPECT_EQ(s.element_size, 8);
    EXPECT_FALSE(s.member);
    run("rec.m");
    EXPECT_TRUE(s.member);
    // A point at the start or the end is no member access.
    run(".5");
    EXPECT_FALSE(s.member);
    EXPECT_TRUE(s.scope.empty());
    // Nothing of a probe survives a reset but the probe's own result.
    var_selection_reset(*h);
    EXPECT_FALSE(s.address_known);
    EXPECT_TRUE(s.text.empty());
    EXPECT_EQ(s.line_index, -1);
    EXPECT_EQ(s.format, nullptr);
}

// A method named through its object: a function; with demangling on its
// class becomes the scope and the text keeps the method's name.
TEST_F(probe, aMethodGivesItsClassAsTheScope) {
    st->demangle.options |= dmo_itanium;  // as a GCC program chooses it
    demangler_init(*st);
    EXPECT_EQ(run("shape.area"), var_probe_function) << (h->error.key ? h->error.key : "");
    const var_selection& s = h->selection;
    EXPECT_EQ(s.scope, "Shape::");
    EXPECT_EQ(s.text, "area");
    EXPECT_TRUE(s.address_known);
    EXPECT_EQ(s.address, 0x2200u);
    // Demangling off: the stored name does not end in the method's name.
    st->demangle.enabled = false;
    EXPECT_EQ(run("shape.area"), var_probe_function);
    EXPECT_EQ(s.scope, "");
    EXPECT_EQ(s.text, "shape.area");
    // A member access is no method: the text stays.
    run("shape.w");
    EXPECT_EQ(s.scope, "");
    EXPECT_EQ(s.text, "shape.w");
    EXPECT_TRUE(s.member);
}

TEST_F(probe, theValueLineAsTextIsCutAfter128Characters) {
    char out[var_probe_text_size];
    std::memset(out, 'x', sizeof out);
    // No target: the value of a memory variable does not read, a constant does.
    EXPECT_EQ(run("counter*0+7", out), var_probe_none);
    EXPECT_EQ(run("6*7", out), var_probe_value);
    EXPECT_STREQ(out, "6*7 = 42");
    // A line of 300 characters: its first 129 characters and "...".
    std::string sum = "1";
    while (sum.size() < 298) sum += "+1";
    ASSERT_EQ(run(sum, out), var_probe_value);
    const std::string text = out;
    ASSERT_EQ(text.size(), 132u) << text;
    EXPECT_EQ(text.substr(0, 129), sum.substr(0, 129));
    EXPECT_EQ(text.substr(129), "...");
    // Functions and code show nothing.
    std::strcpy(out, "kept");
    EXPECT_EQ(run("helper", out), var_probe_function);
    EXPECT_STREQ(out, "kept");
}

TEST_F(probe, aTooLongTextIsNotProbed) {
    EXPECT_EQ(run(std::string(4096, 'a')), var_probe_value);
    EXPECT_FALSE(h->selection.address_known);
    // The longest text probed: 4,095 characters.
    const std::string text = "1+1" + std::string(4092, ' ');
    char out[var_probe_text_size];
    EXPECT_EQ(run(text, out), var_probe_value);
    EXPECT_EQ(std::string(out).substr(0, 5), "1+1  ");
}

TEST_F(probe, theMessageLineShowsTheValueLine) {
    msg_reset();
    var_selection_reset(*h);
    h->selection.text = "3*5";
    var_probe_output o;
    o.message_line = true;
    EXPECT_EQ(hll_evaluate_expression(*h, o), var_probe_value);
    EXPECT_EQ(msg_state().klass, msg_class_info);
    EXPECT_EQ(msg_current_text(), "3*5 = 15");
    // Probing a function clears nothing it did not show.
    h->selection.text = "helper";
    EXPECT_EQ(hll_evaluate_expression(*h, o), var_probe_function);
    EXPECT_EQ(msg_current_text(), "3*5 = 15");
    msg_reset();
}

TEST_F(probe, theValueTipDrawsTheLineAgainCutAtTheWidth) {
    msg_reset();
    h->services.value_tip = [] {};
    var_selection_reset(*h);
    h->selection.text = "100+23";
    var_probe_output o;
    o.message_line = true;
    ASSERT_EQ(hll_evaluate_expression(*h, o), var_probe_value);
    EXPECT_EQ(msg_state().routine, h->services.value_tip);
    auto draw = [&](int width) {
        window_cell line[40];
        for (window_cell& c : line) c = ' ';
        win_select_line_buffer(line, 40);
        out_position(0, 0);
        var_value_tip_draw(*h, width);
        std::string t;
        for (int i = 0; i < output().column; ++i) t += char(line[i] & 0xFF);
        return t;
    };
    EXPECT_EQ(draw(40), "100+23 = 123");
    EXPECT_EQ(draw(8), "100+2...");
    EXPECT_EQ(msg_state().klass, msg_class_info);
    // The context gone: the message goes too.
    hll_reset_context(*h);
    EXPECT_EQ(draw(40), "");
    EXPECT_EQ(msg_state().klass, 0);
    msg_reset();
}

TEST_F(probe, valueTextOfAnExpression) {
    std::string value;
    ASSERT_TRUE(var_expression_value_text(*h, &value, "2*21"));
    EXPECT_EQ(value, "42");
    EXPECT_FALSE(var_expression_value_text(*h, &value, "nosuch"));
    EXPECT_FALSE(var_expression_value_text(*h, &value, std::string(4096, '1').c_str()));
}

TEST(var_parent_expression, elementsMembersAndDereferences) {
    struct row {
        const char* text;
        const char* parent;  // null: none
    };
    const row rows[] = {
        {"a.b.c", "a.b"},
        {"a.b", "a"},
        {"p->next->value", "p->next"},
        {"p->x", "p"},
        {"tab[k]", "tab"},
        {"m[1][2]", "m[1]"},
        {"a[b[1]]", "a"},
        {"*p", "p"},
        {"*p.x", "p"},
        {"(a.b)", "a"},
        {"((p->x))  ", "p"},
        {"(*q).y", "(*q)"},
        {"name", nullptr},
        {"->x", nullptr},
    };
    for (const row& r : rows) {
        std::string parent = "unchanged";
        const bool has = var_parent_expression(&parent, r.text);
        EXPECT_EQ(has, r.parent != nullptr) << r.text;
        if (r.parent) EXPECT_EQ(parent, r.parent) << r.text;
        EXPECT_EQ(var_parent_expression(nullptr, r.text), has) << r.text;
    }
}

}  // namespace
}  // namespace ksx::test
