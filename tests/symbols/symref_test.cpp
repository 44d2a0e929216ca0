// Symbol references and symbolic texts: the edge rows of the resolution
// (scope choice of same-named symbols, MATCH modes, paths, line references,
// errors with their positions) and of the texts (display names, offsets in
// word-addressed classes, limits, item forms, fitting, quoting), on
// programs built from rows with locals and register variables added by
// hand (no debug information needed).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen/win_output.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

using testing_support::feed_options;
using testing_support::feed_program_rows;
using testing_support::read_feed_rows;

constexpr uint32_t P = 0x11100000;

uint32_t g_registers[302];
uint32_t test_register(int w) { return w >= 0 && w < 302 ? g_registers[w] : 0; }
void set_pc(uint32_t pc) {
    g_registers[33] = pc;
    g_registers[88] = P;
    g_registers[90] = 1;
}

std::unique_ptr<symdb_state> make_state() {
    auto st = make_symdb();
    st->services.register_word = test_register;
    for (uint32_t& w : g_registers) w = 0;
    set_pc(0);
    return st;
}

symdb_symbol* global_named(symdb_program* p, const char* name) {
    for (symdb_symbol* s = p->globals.head; s; s = static_cast<symdb_symbol*>(s->next))
        if (std::string(s->name) == name) return s;
    return nullptr;
}

symdb_symbol* add_local(symdb_state& st, symdb_header* parent, const char* name, uint8_t kind, uint8_t flags,
                        uint32_t start, uint32_t end, uint32_t live1 = 0, uint32_t live2 = 0) {
    symdb_symbol h{};
    h.start = start;
    h.end = end;
    h.access_class = P;
    h.kind = kind;
    h.flags = flags;
    h.parent = parent;
    h.location1 = live1;
    h.location2 = live2;
    return symdb_add_local_symbol(st, h, name, int(std::strlen(name)));
}

// Program "one": modules a (0x1000-0x1FFF) with main, f, v, i (local and
// register variables), a label and a variable sharing a name and address;
// module b (0x2000-0x2FFF) with a static "s" of the same name as a's.
const char* rows_one =
    "program\tone\tone.elf\n"
    "module\ta\t1000\t1fff\n"
    "module\tb\t2000\t2fff\n"
    "source\ta\t/src/a.c\n"
    "source\tb\t/src/b.c\n"
    "symbol\tmain\t1000\t10ff\tF\t1\ta\n"
    "symbol\tf\t1100\t11ff\tF\t1\ta\n"
    "symbol\tv\t1800\t1803\tV\t41\ta\n"
    "symbol\tdup\t1900\t18ff\tL\t41\ta\n"
    "symbol\tdup\t1900\t1903\tV\t41\ta\n"
    "symbol\ts\t1a00\t1a03\tV\t2\ta\n"
    "symbol\ts\t2a00\t2a03\tV\t2\tb\n"
    "symbol\tg\t2000\t20ff\tF\t1\tb\n"
    "line\t/src/a.c\t1000\ta\t0\n"
    "line\t/src/a.c\t1010\tb\t0\n"
    "line\t/src/a.c\t1100\t14\t0\n"
    "line\t/src/a.c\t1110\t17\t0\n"
    "line\t/src/b.c\t2000\t5\t0\n"
    "line\t/src/b.c\t2010\tc\t0\n";

const char* rows_two =
    "program\ttwo\ttwo.elf\n"
    "module\tc\t8000\t8fff\n"
    "symbol\tmain\t8000\t80ff\tF\t1\tc\n";

struct fixture {
    std::unique_ptr<symdb_state> st = make_state();
    symdb_program* one = nullptr;
    fixture() {
        feed_options o;
        o.finish = false;
        one = feed_program_rows(*st, read_feed_rows(rows_one).at(0), o);
        symdb_symbol* f = global_named(one, "f");
        symdb_symbol* v = global_named(one, "v");
        // f's locals: "v" local (shadows the global), two register "i" with
        // nested live ranges, a block with its own "v".
        add_local(*st, f, "v", symk_variable, symf_local | symf_memory, 0x1F00, 0x1F03);
        add_local(*st, f, "i", symk_variable, symf_local | symf_register, 3, 3, 0x1100, 0x11FF);
        add_local(*st, f, "i", symk_variable, symf_local | symf_register, 4, 4, 0x1140, 0x1150);
        (void)v;
        symdb_set_sorting(*st, true);
        symdb_finish_load(*st);
        feed_program_rows(*st, read_feed_rows(rows_two).at(0));
    }
    std::string resolve(const char* text) {
        const symdb_header* h = resolve_symbol_reference(*st, text);
        if (h) return std::string(h->name) + "@" + hex(h->start);
        return std::string(st->symref.error_key ? st->symref.error_key : "none") + " @" +
               std::to_string(st->symref.error_position);
    }
};

TEST(Symref, ScopeChoiceRows) {
    fixture fx;
    symdb_state& st = *fx.st;
    st.settings.match = 1;  // Best
    struct row {
        uint32_t pc;
        const char* text;
        const char* answer;
    } rows[] = {
        {0x1008, "main", "main@1000"},   // the program counter's program wins
        {0x8008, "main", "main@8000"},
        {0x1108, "v", "v@1F00"},         // the local inside f
        {0x1008, "v", "v@1800"},         // outside f: the global
        {0x1108, "i", "i@3"},            // the outer register variable
        {0x1144, "i", "i@4"},            // nested live ranges: the inner one
        {0x1008, "i", "##sym_notcfnd @0"},
        {0x1008, "dup", "dup@1900"},     // label and variable: the variable
        {0x1008, "nosuch", "##sym_notfnd @0"},
        {0x1008, "\\a", "a@1000"},
        {0x1008, "\\\\two\\c\\main", "main@8000"},
        {0x1008, "\\\\one\\b\\s", "s@2A00"},
        {0x1008, "\\b\\s", "s@2A00"},
        {0x1008, "\\b\\nosuch", "##sym_notfnd @3"},
        {0x1008, "\\\\nosuch", "##sym_notfnd @2"},
        {0x1008, "v\\x", "##sym_notfunc @2"},
        {0x1008, "f\\i", "i@3"},
        {0x1008, "", "##sym_syntax @0"},
        {0x1008, "\\\\", "##sym_syntax @2"},
        {0x1008, "`\\\\one\\a\\main`", "main@1000"},
        {0x1008, "\\\\one\\a\\main\\", "##sym_syntax @13"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        set_pc(r.pc);
        EXPECT_EQ(fx.resolve(r.text), r.answer);
    }
}

TEST(Symref, MatchModes) {
    fixture fx;
    symdb_state& st = *fx.st;
    set_pc(0x1008);
    st.settings.match = 0;
    EXPECT_EQ(fx.resolve("main"), "##sym_notidy @0");  // a second main exists: ambiguous under Exact
    st.settings.match = 1;
    EXPECT_EQ(fx.resolve("main"), "main@1000");
    EXPECT_FALSE(st.symref.choose);
    st.settings.match = 2;
    EXPECT_EQ(fx.resolve("main"), "main@1000");
    EXPECT_TRUE(st.symref.choose);
}

TEST(Symref, LineReferences) {
    fixture fx;
    symdb_state& st = *fx.st;
    set_pc(0x1008);
    // a.c has records for lines 10, 11, 20 and 23.
    EXPECT_EQ(fx.resolve("\\a\\23"), "##sym_isline @3");
    ASSERT_NE(st.symref.line, nullptr);
    EXPECT_EQ(st.symref.line->start, 0x1110u);
    EXPECT_EQ(fx.resolve("\\a\\99"), "##sym_lnotfnd @3");
    // The program counter in module b: "\12" is line 12 of b.c.
    set_pc(0x2008);
    EXPECT_EQ(fx.resolve("\\12"), "##sym_isline @1");
    EXPECT_EQ(st.symref.line->start, 0x2010u);
    // Outside every module: the first module in address order (a).
    set_pc(0x9999999);
    EXPECT_EQ(fx.resolve("\\11"), "##sym_isline @1");
    EXPECT_EQ(st.symref.line->start, 0x1010u);
    // Relative to a function: f's first record ends at line 20; f\3 is 23.
    EXPECT_EQ(fx.resolve("f\\3"), "##sym_isline @2");
    EXPECT_EQ(st.symref.line->start, 0x1110u);
    EXPECT_EQ(fx.resolve("f\\3\\x"), "##sym_syntax @4");
}

TEST(Symtext, NamesAndOffsets) {
    auto st = make_state();
    feed_program_rows(*st, read_feed_rows("program\tp\tp.elf\n"
                                          "module\tm\t1000\t2fff\n"
                                          "symbol\t_main\t1000\t10ff\tF\t1\tm\n"
                                          "symbol\t__x\t1200\t1203\tV\t1\tm\n"
                                          "symbol\tmain_\t1300\t1303\tV\t1\tm\n"
                                          "symbol\tspr\t100\t1ff\tV\t1\tm\t11010000\n"
                                          "symbol\tbig\t2000\t1ffff\tV\t1\tm\n")
                                .at(0));
    char out[symtext_path_size];
    auto name = [&](const char* n) {
        copy_symbol_name(*st, out, n, int(std::strlen(n)));
        return std::string(out);
    };
    st->settings.prefix = '_';
    EXPECT_EQ(name("_main"), "main");
    EXPECT_EQ(name("__x"), "__x");  // the second character is a prefix character
    st->settings.prefix = 0;
    st->settings.postfix = '_';
    EXPECT_EQ(name("main_"), "main");
    st->settings.postfix = 0;
    // A stored name longer than the text buffer is cut to the text limit.
    const std::string long_name(5000, 'n');
    EXPECT_EQ(copy_name_demangled(*st, out, long_name.c_str(), int(long_name.size())), symtext_path_limit);
    EXPECT_EQ(std::strlen(out), size_t(symtext_path_limit));
    // Word-addressed class: a distance of 0x10 bytes is 4 units.
    format_address_symbolic(*st, out, 0x110, 0x11010000);
    EXPECT_EQ(std::string(out), "\\\\p\\m\\spr+0x4");
    // Offsets past 0xFFFF: no at-pc form, the plain symbolic form has it.
    EXPECT_EQ(format_address_at_pc_form(*st, out, 0x12000, P), 0);
    format_address_symbolic(*st, out, 0x12000, P);
    EXPECT_EQ(std::string(out), "\\\\p\\m\\big+0x10000");
    st->settings.path_switch = false;
    format_address_symbolic(*st, out, 0x1010, P);
    EXPECT_EQ(std::string(out), "\\m\\_main+0x10");
    // Alignment 4: a 4-byte item 3 bytes below a function shows "-0x3".
    static int align;
    align = 4;
    st->services.prefetch_alignment = [] { return align; };
    format_address_in_item(*st, out, 0x0FFD, P, 4, false);
    EXPECT_EQ(std::string(out), "_main-0x3");
}

TEST(Symtext, Quoting) {
    struct row {
        const char* text;
        const char* quoted;
    } rows[] = {
        {"main", "main"},
        {"\\mod\\main", "\\mod\\main"},
        {"A::f", "A::f"},
        {"A::f(int)", "`A::f(int)`"},
        {"\\mod\\1x", "`\\mod\\1x`"},
        {"\\mod\\A::f", "`\\mod\\A::f`"},
        {"a:b", "`a:b`"},
    };
    for (const row& r : rows) {
        char out[symtext_path_size];
        std::strcpy(out, r.text);
        quote_reference(out, int(std::strlen(out)));
        EXPECT_STREQ(out, r.quoted);
    }
    char out[symtext_path_size];
    std::strcpy(out, "a(b)");
    EXPECT_EQ(quote_if_spaced(out, 4), 4);
    std::strcpy(out, "a b");
    EXPECT_EQ(quote_if_spaced(out, 3), 5);
}

TEST(Symtext, Fitting) {
    char line[64] = {};
    win_select_text_buffer(line, sizeof line - 1);
    out_position(0, 0);
    print_fitted("\\prog\\mod\\function", 18, 8, true);
    EXPECT_EQ(std::string(line, 8), std::string("\x1d") + "unction");
}

// The printing forms into a window line: names, right-aligned paths, the
// item form with its plain-address fallback, the physical form through the
// MMU, the operand's variable with its storage text, fitted storage texts.
TEST(Symtext, PrintedForms) {
    auto st = make_state();
    symdb_program* p = feed_program_rows(*st, read_feed_rows("program\tp\tp.elf\n"
                                                             "module\tm\t1000\t2fff\n"
                                                             "symbol\t_main\t1000\t10ff\tF\t1\tm\n"
                                                             "symbol\tcount\t1200\t1203\tV\t41\tm\n"
                                                             "symbol\tbare\t1300\t1303\tV\t42\tm\n")
                                                   .at(0));
    st->settings.path_switch = false;
    symdb_type int_type{};
    int_type.name = "int";
    int_type.name_length = 3;
    global_named(p, "count")->type = &int_type;
    address_settings as;
    char line[256];
    auto printed = [&](auto&& print) {
        std::memset(line, 0, sizeof line);
        win_select_text_buffer(line, sizeof line - 1);
        out_position(0, 0);
        print();
        return std::string(line);
    };
    st->settings.prefix = '_';
    EXPECT_EQ(printed([&] { print_symbol_name(*st, "_main", 5); }), "main");
    EXPECT_EQ(printed([&] { print_symbol_name(*st, "_main", 0); }), "");
    st->settings.prefix = 0;
    EXPECT_EQ(printed([&] { print_type_name(*st, &int_type); }), "int");
    const symdb_symbol* main_symbol = global_named(p, "_main");
    EXPECT_EQ(printed([&] { print_symbol_full_path(*st, main_symbol); }), "\\m\\_main");
    EXPECT_EQ(printed([&] { print_symbol_path_right(*st, main_symbol, 12); }), "    \\m\\_main");
    EXPECT_EQ(printed([&] { print_symbol_path_right(*st, main_symbol, 4); }), "\x1d" "ain");
    // The item form, else the plain address in command-text form.
    address_value at{};
    at.offset = 0x1010;
    at.mode = P;
    EXPECT_EQ(printed([&] { print_address_in_item(*st, as, at, 1, false); }), "_main+0x10");
    at.offset = 0x5000;
    char plain[address_text_max];
    const int n = format_address(as, plain, at);
    EXPECT_EQ(printed([&] { print_address_in_item(*st, as, at, 1, false); }), std::string(plain, size_t(n)));
    // Physical form: nothing while the address stays logical; with a
    // translation the physical address, a blank and its symbol.
    at.offset = 0x40001004;
    EXPECT_EQ(printed([&] { print_physical_address_symbolic(*st, as, at); }), "");
    st->services.mmu_translate = [](uint32_t offset, uint32_t, uint32_t* physical) {
        *physical = offset & 0xFFFF;
        return 0;
    };
    address_value physical = at;
    physical.offset = 0x1004;
    physical.mode = P | acc_absolute;
    char column[address_text_max];
    const int c = format_address_column(as, column, physical);
    EXPECT_EQ(printed([&] { print_physical_address_symbolic(*st, as, at); }),
              std::string(column, size_t(c)) + " \\m\\_main+0x4");
    // The operand's variable: storage text and name; without a type the
    // name alone; a function is no variable.
    EXPECT_EQ(printed([&] { EXPECT_EQ(print_variable_at_address(*st, 0x1200, P, 0x1200, -1), 1); }), "(int) count");
    EXPECT_EQ(printed([&] { EXPECT_EQ(print_variable_at_address(*st, 0x1300, P, 0x1300, -1), 1); }), "bare");
    EXPECT_EQ(printed([&] { EXPECT_EQ(print_variable_at_address(*st, 0x1000, P, 0x1000, -1), 0); }), "");
    const symdb_symbol* count = global_named(p, "count");
    EXPECT_EQ(printed([&] { print_storage_text(*st, count); }), "(int)");
    EXPECT_EQ(printed([&] { print_storage_text_fitted(*st, count, 4); }), "(in\x1d");
    EXPECT_EQ(printed([&] { print_storage_text_fitted(*st, count, 5); }), "(int)");
}

// Register location words: names by number, pieces, composite words
// written from their last entry to their first.
TEST(Symtext, RegisterLocations) {
    auto st = make_state();
    struct row {
        uint32_t word;
        const char* text;
    };
    const row rows[] = {
        {0, "R0"},
        {31, "R31"},
        {32, "SP"},
        {36, "LR"},
        {39, "XSP"},
        {40, "SPRG0"},
        {52, "DSISR"},
        {63, "IMMR"},
        {64, "F0"},
        {95, "F31"},
        {96, "VR0"},
        {159, "SPER31"},
        {160, "?"},
        {255, "?"},
        {0xFFFFFFFFu, "none"},
        {0x203, "R3.1"},
        {0x124, "LR.0"},
        {0x0FFFFF03, "R3.1048574"},
        {0x20000403, "R4:R3"},         // two parts: the second first
        {0x40FF0405, "?:R4:R5"},       // three parts, the third unused
        {0x82030405u, "R2:R3:R4:R5"},  // four parts
        {0x10000021, "IP"},  // bits 29-31 clear: the whole word is one class
    };
    char text[symtext_register_location_max];
    for (const row& r : rows) {
        const int n = format_register_location(*st, text, r.word);
        EXPECT_EQ(std::string(text, size_t(n)), r.text) << std::hex << r.word;
    }
}

// Where an HLL value lives, as its location texts show it.
TEST(Symtext, LocationTexts) {
    auto st = make_state();
    address_settings as;
    symdb_type int_type{};
    int_type.name = "int";
    int_type.name_length = 3;
    char line[256];
    auto printed = [&](auto&& print) {
        std::memset(line, 0, sizeof line);
        win_select_text_buffer(line, sizeof line - 1);
        out_position(0, 0);
        print();
        return std::string(line);
    };
    auto plain = [&](uint32_t offset) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = P;
        char t[address_text_max];
        return std::string(t, size_t(format_address(as, t, a)));
    };
    auto column = [&](uint32_t offset) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = P;
        char t[address_text_max];
        return std::string(t, size_t(format_address_column(as, t, a)));
    };
    value_location none;
    none.kind = vloc_none;
    value_location memory;
    memory.kind = vloc_memory;
    memory.offset = 0x1000;
    memory.access_class = P;
    memory.displacement = 4;
    memory.type = &int_type;
    value_location reg = memory;
    reg.kind = vloc_register;
    reg.register_word = 0x20000403;
    value_location bits = memory;
    bits.bit_field = 3;
    bits.bit_offset = 13;  // byte 1, bit 5
    value_location bits_from_top = bits;
    bits_from_top.bit_field = -3;  // bit 8 set

    EXPECT_EQ(printed([&] { print_location(*st, as, none, 0, 0, false); }), "[-] ");
    // The address is the value's plus the given offset plus the displacement.
    EXPECT_EQ(printed([&] { print_location(*st, as, memory, 2, 0, false); }), "[" + plain(0x1006) + "] ");
    EXPECT_EQ(printed([&] { print_location(*st, as, reg, 0, 0, false); }), "[R4:R3] ");
    // A bit field: the byte offset and the bit number, counted from the
    // other end when bit 8 of the field word is set.
    EXPECT_EQ(printed([&] { print_location_parts(*st, as, bits, false); }), "[" + plain(0x1005) + ".5] ");
    EXPECT_EQ(printed([&] { print_location_parts(*st, as, bits_from_top, false); }), "[" + plain(0x1005) + ".2] ");
    EXPECT_EQ(printed([&] { print_location_parts(*st, as, memory, false); }), "[" + plain(0x1004) + "] ");
    // Column form: the address column, then the field ends at the column
    // width plus 5 from where the text began, also for the short kinds.
    const int field = as.column_width + 5;
    EXPECT_EQ(printed([&] { print_location_parts(*st, as, memory, true); }),
              ("[" + column(0x1004) + "] ") + std::string(size_t(field) - column(0x1004).size() - 3, ' '));
    EXPECT_EQ(printed([&] { print_location_parts(*st, as, bits, true); }), "[" + column(0x1005) + ".5] ");
    EXPECT_EQ(printed([&] {
                  out_text("ab", 2);
                  print_location(*st, as, none, 0, 0, true);
                  out_char('|');
              }),
              "ab[-] " + std::string(size_t(field) - 4, ' ') + "|");

    struct width_row {
        value_location v;
        int width;
    };
    const width_row widths[] = {{none, 2}, {memory, 13}, {reg, 6}, {bits, 18}};
    for (const width_row& w : widths) EXPECT_EQ(location_width(w.v), w.width) << w.v.kind;

    value_location host = memory;
    host.kind = vloc_host;
    value_location automatic = memory;
    automatic.register_word = 1;
    value_location other = memory;
    other.kind = 7;
    value_location untyped = memory;
    untyped.type = nullptr;
    struct storage_row {
        value_location v;
        const char* text;
    };
    const storage_row storage[] = {
        {none, "()"},  // no type: the brackets alone
        {memory, "(static int)"},
        {automatic, "(auto int)"},
        {reg, "(register int)"},
        {host, "(internal int)"},
        {other, ""},
        {untyped, "(static )"},
    };
    char text[symtext_path_size];
    for (const storage_row& r : storage) {
        const int n = format_location_storage(*st, text, r.v);
        EXPECT_EQ(std::string(text, size_t(n)), r.text);
        EXPECT_EQ(location_storage_length(*st, r.v), n);
        EXPECT_EQ(printed([&] { print_location_storage(*st, r.v); }), r.text);
    }
}

}  // namespace
}  // namespace ksx::test
