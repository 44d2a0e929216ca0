// The debugger's argument reader and its data value lists, through the real
// expression language with the debugger device current: kinds converted to
// what the command asked for, simple ranges, register spaces in internal
// units, format prefixes, byte orders, IEEE floats against Python's
// struct.pack, and a list written into simulated memory.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/debugger_install.h"
#include "cli/completion.h"
#include "cli/interp.h"
#include "core/message.h"
#include "base/ieee_formats.h"
#include "debug/argument_reader.h"
#include "debug/data_values.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug/target_memory.h"
#include "debug_fixture.h"
#include "sim_device_fixture.h"
#include "expr/evaluator.h"
#include "hostcmd/os_device.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

// Fixture for tests that type text at the debugger. arg() sends one argument through
// parse_argument_from_text and leaves the outcome in par_result(); values() puts a whole list into
// the interpreter's line buffer and fills a data_value_buffer. Both return an empty string on
// success and the message key otherwise, so a single comparison also tells which error was raised.
struct argument_values : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        dev = sim_debugger_device_up(d, *target, saved_state, false);
        debugger_startup(d);
        // Set after the start, so the tests find the target up whatever the start left in
        // system_state.
        d.target.system_state = system_state_up;
    }
    void TearDown() override {
        // The device record gets its old state back, and the simulator services are reset, while
        // the base fixture still stands; its own TearDown has to come last.
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }

    // A new line: no error reported yet.
    static void fresh_line() {
        // arg() and values() return last_key after a failure, so a key left by an earlier call
        // would be taken for this one's. The position goes to -1 because 0 is a real place in the
        // line.
        msg_state().last_key.clear();
        interp().cmd_error = false;
        interp().last_error_key.clear();
        interp().last_error_pos = -1;
    }
    // Reads one argument; "" when it worked, else the message key.
    std::string arg(const char* text, uint32_t mask) {
        fresh_line();
        const int done = parse_argument_from_text(d, text, mask);
        return done ? "" : msg_state().last_key;
    }

    // A value list on a text (executed as a line would be).
    static inline debugger_state* g_d = nullptr;
    // The function given to cmd_guarded_call captures nothing, so values() hands it its arguments
    // through these statics. They point at the caller's objects and mean something only until that
    // call returns.
    static inline data_value_buffer* g_buf = nullptr;
    static inline address_value g_at{};
    static inline int g_flags = 0;
    std::string values(const char* text, data_value_buffer& buf, address_value at = {}, int flags = 0) {
        g_d = &d;
        g_buf = &buf;
        g_at = at;
        g_flags = flags;
        interp_state& ip = interp();
        // The text is cut to the buffer's size. The longest list used below has 4,112 characters,
        // so the buffer must hold more than that or the length test would parse a shortened line.
        std::snprintf(ip.buffer, sizeof ip.buffer, "%s", text);
        ip.scan = 0;
        ip.execute_mode = exec_run;
        fresh_line();
        // A failed list shows only as a zero from cmd_guarded_call; the reason is then read from
        // the message state.
        const int done = cmd_guarded_call(
            [](const command_record*) { parse_data_value_list(*g_d, *g_buf, g_at, g_flags); }, nullptr);
        return done ? "" : msg_state().last_key;
    }
    static std::vector<uint8_t> bytes(const data_value_buffer& b) {
        return std::vector<uint8_t>(b.data, b.data + b.length);
    }
};

TEST_F(argument_values, TimesFromFloatsAndIntegers) {
    ASSERT_EQ(arg("1.5", tm_time), "");
    EXPECT_EQ(par_result().type, uint32_t(tm_time));
    // One unit of the typed number is 12,800,000,000 counts, so 1.5 gives 19,200,000,000 and -0.5
    // gives -6,400,000,000. "3." goes through the same scaling.
    EXPECT_EQ(par_result().value.i, 19200000000LL);
    ASSERT_EQ(arg("3.", tm_time), "");
    EXPECT_EQ(par_result().value.i, 3 * 12800000000LL);
    ASSERT_EQ(arg("-0.5", tm_time), "");
    EXPECT_EQ(par_result().value.i, -6400000000LL);
    // 100000.0 would be 1,280,000,000,000,000 counts, which still fits in 64 bits. The overflow
    // therefore comes from a tighter limit than that of the integer holding the result.
    EXPECT_EQ(arg("100000.0", tm_time), "##conv_ovf");
}

TEST_F(argument_values, AddressesRangesAndTheirClasses) {
    // A number where an address is asked for: the address, class 0.
    ASSERT_EQ(arg("0x1000", tm_address), "");
    EXPECT_EQ(par_result().type, uint32_t(tm_address));
    EXPECT_EQ(par_result().value.adr.offset, 0x1000u);
    EXPECT_EQ(par_result().value.adr.mode, 0u);
    // Space mode 0: "P:" stays as typed.
    ASSERT_EQ(arg("P:0x1000", tm_address | arg_program_space), "");
    EXPECT_EQ(par_result().value.adr.mode, class_p);
    // Register spaces in internal units.
    ASSERT_EQ(arg("SPR:0x110", tm_address), "");
    // A register number is multiplied by four: 0x110 is 272, so the stored offset is 1088.
    EXPECT_EQ(par_result().value.adr.offset, 272u * 4);
    ASSERT_EQ(arg("SPR:1--2", tm_addressrange), "");
    ASSERT_EQ(par_result().type, uint32_t(tm_addressrange));
    EXPECT_EQ(par_result().value.adrr.elemente[0].offset, 4u);
    // The end of a register range is the last byte of its last register: 2 * 4 + 3 = 11. The start
    // is the first byte of register 1, which is 4, so the range covers both registers whole.
    EXPECT_EQ(par_result().value.adrr.elemente[1].offset, 11u);
    // A plain range where only address ranges are taken: class 0.
    ASSERT_EQ(arg("0x10--0x1F", tm_addressrange), "");
    ASSERT_EQ(par_result().type, uint32_t(tm_addressrange));
    EXPECT_EQ(par_result().value.adrr.elemente[1].offset, 0x1Fu);
    EXPECT_EQ(par_result().value.adrr.elemente[1].mode, 0u);
    // Simple ranges: one pair only.
    EXPECT_EQ(arg("0x10--0x20||0x30--0x40", tm_range | arg_simple_range), "##cbf_simplerange");
    ASSERT_EQ(arg("0x10--0x20", tm_range | arg_simple_range), "");
    // elnumber counts the ends and not the pairs, so one pair gives 2.
    EXPECT_EQ(par_result().value.r.elnumber, 2);
    // A name where an address is taken: a bookmark, else refused.
    EXPECT_EQ(arg("\"mark\"", tm_address), "##emu_bmnotfound");
    // Until this hook is set a quoted name cannot be resolved and gives the not-found key above.
    // The hook reports an unknown name by returning false and fills the address only for a name it
    // knows.
    d.arguments.bookmark_find_address = [](debugger_state&, const char* name, address_value* out) {
        if (std::strcmp(name, "mark") != 0) return false;
        out->offset = 0x4444;
        out->mode = class_d;
        return true;
    };
    ASSERT_EQ(arg("\"mark\"", tm_address), "");
    EXPECT_EQ(par_result().value.adr.offset, 0x4444u);
}

TEST_F(argument_values, AddressCompletionOffersTheMatchingSymbolsShortened) {
    // Static because the hook captures nothing; it keeps the pattern the completion passed, so the
    // test can check both the word that was cut out and that the hook was called at all.
    static std::string asked;
    d.arguments.symbols_matching = [](debugger_state&, const char* pattern, void (*add)(void*, const char*),
                                      void* context) {
        asked = pattern;
        // Five names become four choices. The two leading paths are cut off, which makes the first
        // name equal to the second, and that one is offered once. "Foo::main_member" is offered as
        // far as "Foo", and the name in backquotes loses only its opening one.
        for (const char* name : {"\\\\prog\\mod\\main_loop", "main_loop", "Foo::main_member",
                                 "`main odd`", "\\\\prog\\other\\main_x"})
            add(context, name);
    };
    struct {
        const char* line;   // the argument's text, the cursor at its end
        const char* typed;  // the pattern asked for, without its '*'
        std::vector<std::string> choices;
    } cases[] = {
        {"main", "main", {"main_loop", "Foo", "main odd`", "main_x"}},
        {"0x100--ma", "ma", {"main_loop", "Foo", "main odd`", "main_x"}},
        {"func(\\mod\\ma", "ma", {"main_loop", "Foo", "main odd`", "main_x"}},
    };
    // The hook offers the same names whatever it is asked, so the choices agree in all cases and
    // only the pattern differs. The partial word starts after "--" in a range and after the last
    // backslash in a path, which leaves "ma" in both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Choices left by the previous case would otherwise be counted with the new ones.
        completion_reset();
        asked.clear();
        address_completion(d, c.line, int(std::strlen(c.line)));
        EXPECT_EQ(asked, std::string(c.typed) + "*");
        std::vector<std::string> got;
        for (int i = 0; i < completion().count; ++i) got.push_back(choice_at(i));
        EXPECT_EQ(got, c.choices);
    }
    // No partial word before the cursor: nothing is asked.
    completion_reset();
    asked.clear();
    // Position 7 is the end of the text, right behind "--", so the partial word is empty. The hook
    // must not be called then, as a bare "*" would ask for all symbols.
    address_completion(d, "0x100--", 7);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(completion().count, 0);
}

TEST_F(argument_values, OptionsAndEmptyArguments) {
    // With arg_slash_ends a slash at the start counts as the end of the argument. Since tm_empty
    // is accepted too, the result is an empty argument with a zero address mode and not an error.
    ASSERT_EQ(arg("/Onchip", tm_address | arg_slash_ends | tm_empty), "");
    EXPECT_EQ(par_result().type, uint32_t(tm_empty));
    EXPECT_EQ(par_result().value.adr.mode, 0u);
    ASSERT_EQ(arg("", arg_mask_step), "");
    EXPECT_EQ(par_result().type, uint32_t(tm_empty));
    ASSERT_EQ(arg("5.", arg_mask_step), "");
    EXPECT_EQ(par_result().type, uint32_t(tm_integer));
    // A failed read leaves the interpreter as it was.
    interp().scan = 7;
    // The scan position 7 is a marker with no relation to the text "(". It must survive, because a
    // failed read may happen in the middle of a command line that is itself being scanned.
    EXPECT_NE(arg("(", tm_address), "");
    EXPECT_EQ(interp().scan, 7);
}

TEST_F(argument_values, PromptTableOffersTheAcceptedKinds) {
    // The header and the prompt records in order; "%" and "/" last.
    int n = 0;
    while (!argument_prompt_table[n].at_end()) ++n;
    // The end record is not counted, so the indexes run from 0 to 11 with the header at 0. Adding
    // or moving a prompt shifts the fixed indexes used below.
    EXPECT_EQ(n, 12);
    EXPECT_EQ(argument_prompt_table[0].kind(), uint32_t(ck_header));
    EXPECT_STREQ(argument_prompt_table[3].softkey, "<address>");
    EXPECT_EQ(argument_prompt_table[3].value, 2u);
    EXPECT_STREQ(argument_prompt_table[11].abbrev, "/");
}

TEST_F(argument_values, FormatPrefixesWidthsAndByteOrders) {
    data_value_buffer b;
    ASSERT_EQ(values("%Word 0x1234", b), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0x12, 0x34}));
    ASSERT_EQ(values("%LE %Word 0x1234", b), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0x34, 0x12}));
    // A string under a width prefix gives one value per character, not packed bytes: 'A' and 'B'
    // each fill a four-byte long.
    ASSERT_EQ(values("%Long \"AB\"", b), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0, 0, 0, 0x41, 0, 0, 0, 0x42}));
    EXPECT_EQ(b.first_width, 4);
    EXPECT_FALSE(b.masked);
    // A prefix holds for the values after it until the next one. The 1 takes the default single
    // byte, 0x20304 three bytes and 5 eight bytes, twelve in all. first_width stays with the first
    // value and does not follow the later prefixes.
    ASSERT_EQ(values("1 %TByte 0x20304 %Q 5", b), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(b.first_width, 1);
    // The default width on a register space is four bytes.
    address_value spr{};
    spr.mode = class_spr;
    ASSERT_EQ(values("1", b, spr), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0, 0, 0, 1}));
    // A little-endian target, and a list forced big-endian.
    d.system.little_endian = true;
    ASSERT_EQ(values("%W 0x1234", b), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0x34, 0x12}));
    // The flag given by the caller overrides the order of the target, which is still little-endian
    // here.
    ASSERT_EQ(values("%W 0x1234", b, {}, dlf_big_endian), "");
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0x12, 0x34}));
    d.system.little_endian = false;
    // Too long: 4,097 bytes (16 strings of 250 characters and 24 longs).
    std::string many = "%Byte";
    for (int i = 0; i < 16; ++i) many += " \"" + std::string(250, 'a') + "\"";
    many += " %Long";
    for (int i = 0; i < 24; ++i) many += " 1";
    // 16 strings of 250 bytes are 4,000 bytes and 24 longs add 96, so this list fills the 4,096
    // bytes exactly and must still be accepted.
    ASSERT_EQ(values(many.c_str(), b), "");
    EXPECT_EQ(b.length, 4096u);
    // "%B" goes back from longs to single bytes, so the list is over the limit by one byte only.
    EXPECT_EQ(values((many + " %B 1").c_str(), b), "##cbf_toolongspec");
    EXPECT_EQ(values("%NOSUCH 1", b), "##cbf_invkeyw");
    // Options end the list when asked.
    ASSERT_EQ(values("1 2 /Verify", b, {}, dlf_slash_ends), "");
    EXPECT_EQ(b.length, 2u);
    // The scan stops on the slash itself, so the caller can go on reading the options from there.
    EXPECT_EQ(interp().buffer[interp().scan], '/');
}

// struct.pack of every value in both formats by one python3 run: per value
// the single's and the double's bytes.
std::vector<std::vector<uint8_t>> python_pack(const std::vector<const char*>& values) {
    std::string list;
    for (const char* v : values) list += std::string(v) + ",";
    // The line break inside the command is needed: Python does not accept a for statement after a
    // semicolon on the same line. The trailing comma in the list is legal, and '>' asks for the
    // most significant byte first.
    const std::string cmd = "python3 -c \"import struct\nfor v in [" + list +
                            "]: print(struct.pack('>f', v).hex()); print(struct.pack('>d', v).hex())\"";
    std::vector<std::vector<uint8_t>> out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        std::vector<uint8_t> bytes;
        // Takes two hex digits at a time and stops at the newline, which is not a hex digit.
        // "3f800000" gives the four bytes 3F 80 00 00.
        for (size_t i = 0; std::isxdigit(static_cast<unsigned char>(line[i])) && line[i + 1]; i += 2)
            bytes.push_back(uint8_t(std::stoi(std::string(line + i, 2), nullptr, 16)));
        out.push_back(bytes);
    }
    pclose(f);
    return out;
}

TEST_F(argument_values, FloatFormatsAgainstPython) {
    // The values include a negative one, some with no exact binary form, and 1.0e-40, which a
    // single can hold only as a denormal number.
    const std::vector<const char*> typed = {"1.0", "-2.5", "3.14159", "1.0e30", "0.1", "1.0e-40"};
    const std::vector<std::vector<uint8_t>> packed = python_pack(typed);
    // Each value prints two lines, so six values need twelve. A missing interpreter or a run that
    // breaks off gives fewer, and the test is skipped instead of comparing shifted pairs.
    if (packed.size() != 2 * typed.size()) GTEST_SKIP() << "python3 not available";
    for (size_t k = 0; k < typed.size(); ++k) {
        const char* v = typed[k];
        const std::vector<uint8_t>& single = packed[2 * k];
        const std::vector<uint8_t>& dbl = packed[2 * k + 1];
        data_value_buffer b;
        ASSERT_EQ(values(v, b), "") << v;  // IEEE when no float format is given
        EXPECT_EQ(bytes(b), single) << v;
        EXPECT_EQ(b.mask[0], 0);
        ASSERT_EQ(values((std::string("%Float.IEEEDBL ") + v).c_str(), b), "") << v;
        EXPECT_EQ(bytes(b), dbl) << v;
        ASSERT_EQ(values((std::string("%LE %F.I ") + v).c_str(), b), "") << v;
        EXPECT_EQ(bytes(b), std::vector<uint8_t>(single.rbegin(), single.rend())) << v;
    }
}

// Every float format of the table is written, most significant byte first
// for a big-endian target and the other way round with %LE; the width of
// the table's parameter is the format's.
TEST_F(argument_values, EveryFloatFormatIsWritten) {
    // The fixed-point rows can be checked by hand: F16 scales by 32768, so 0.5 is 0x4000 and -1.0
    // is 0x8000, and MICRO scales by a million, so 2.5 is 2,500,000 or 0x2625A0. IEEEREV stores
    // 3F800000 reversed even on a big-endian target.
    const struct {
        const char* list;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"%F.PDP11 1.0", {0x00, 0x00, 0x40, 0x80}},
        {"%LE %F.PDP11 1.0", {0x80, 0x40, 0x00, 0x00}},
        {"%F.IEEEREV 1.0", {0x00, 0x00, 0x80, 0x3F}},
        {"%F.D32F -0.5", {0xC0, 0x00, 0x00, 0x00}},
        {"%F.F16 0.5 -1.0", {0x40, 0x00, 0x80, 0x00}},
        {"%F.F24 0.5", {0x40, 0x00, 0x00}},
        {"%F.IX 1.0", {0x3F, 0xFF, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"%F.MICRO 2.5", {0x00, 0x26, 0x25, 0xA0}},
        {"%F.LACCUM 1.0", {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"%F.RTOSUH -1.0", {0x01, 0xC0, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        data_value_buffer b;
        ASSERT_EQ(values(c.list, b), "") << c.list;
        EXPECT_EQ(bytes(b), c.stored) << c.list;
    }
    for (int i = 0; !float_format_table[i].at_end(); ++i) {
        // The parameter carries both a width and a format code. The width read from it must agree
        // with the size worked out from the code, or a list would advance by the wrong number of
        // bytes.
        const uint32_t p = float_format_table[i].value;
        EXPECT_EQ(data_format_width(p), float_format_size(data_format_float_code(p))) << i;
    }
}

TEST_F(argument_values, FloatFormatTableAndKeywordLookup) {
    int n = 0;
    while (!float_format_table[n].at_end()) ++n;
    // float_format_count is kept apart from the table, so a format added to only one of them fails
    // here.
    EXPECT_EQ(n, float_format_count);
    const struct {
        const char* word;
        uint32_t parameter;
    } cases[] = {{"ieee", 0x4101}, {"ID", 0x8102}, {"ieeeext10", 0xA10D}, {"F64", 0x811C}, {"fract", 0x411A}};
    for (const auto& c : cases) {
        const command_record* r = find_keyword_record(float_format_table, c.word);
        ASSERT_NE(r, nullptr) << c.word;
        EXPECT_EQ(r->value, c.parameter) << c.word;
    }
    // Case does not matter, but a word must be a keyword or its short form: "ieee" and "ID" are
    // found, while the beginning "IEE" is not.
    EXPECT_EQ(find_keyword_record(float_format_table, "IEE"), nullptr);
    EXPECT_EQ(find_keyword_record(float_format_table, "FRACT")->softkey[0], 0);
    EXPECT_NE(find_keyword_record(data_format_table, "float")->table(), nullptr);
    // Included tables are searched.
    static constexpr command_record outer[] = {cmd_include(data_format_table), cmd_end()};
    ASSERT_NE(find_keyword_record(outer, "tw"), nullptr);
    // The record comes from data_format_table although the search began in outer, which holds
    // nothing but the include and the end record.
    EXPECT_EQ(find_keyword_record(outer, "tw")->value, 0x6000u);
}

TEST_F(argument_values, FloatArguments) {
    // rest shows what is consumed. After "2.5, 7" the scan is at 5, past the comma and the blank,
    // and a lone comma is an empty argument that is consumed too. A slash is left in place for the
    // options. A number followed by other letters is an error, not a shorter number.
    struct {
        const char* text;
        uint32_t type;
        const char* key;
        int rest;  // scan position afterwards
    } cases[] = {
        {"1.5", tm_integer, "", 3}, {"2.5, 7", tm_integer, "", 5}, {"", tm_empty, "", 0},
        {"/X", tm_empty, "", 0},    {", 7", tm_empty, "", 2},      {"1.5x", 0, "##emu_floatsy", 0},
        {"abc", 0, "##emu_floatsy", 0},
    };
    for (const auto& c : cases) {
        interp_state& ip = interp();
        std::snprintf(ip.buffer, sizeof ip.buffer, "%s", c.text);
        ip.scan = 0;
        static fp_value out;
        static uint32_t type;
        fresh_line();
        const int done = cmd_guarded_call([](const command_record*) { type = parse_float_argument(&out); }, nullptr);
        EXPECT_EQ(done ? std::string() : msg_state().last_key, c.key) << c.text;
        // After a failure type and out still hold what an earlier case left there, so the type and
        // rest columns of the failing rows are not compared.
        if (!done) continue;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(interp().scan, c.rest) << c.text;
        if (std::string(c.text) == "1.5") {
            EXPECT_EQ(float_to_ieee_single_bits(out), 0x3FC00000u);
        }
    }
}

TEST_F(argument_values, ByteOrderInsideASwappedBlock) {
    EXPECT_EQ(byte_order_for_address(d, {}), 0);
    d.memory.services.map_active = [](debugger_state&) { return true; };
    d.memory.services.map_lookup = [](debugger_state&, const address_value& a, uint32_t*) -> uint32_t {
        return a.offset >= 0x8000 ? map_attr_byte_swapped : 0;
    };
    address_value a{};
    a.offset = 0x8000;
    // The result is 1 for little-endian. A swapped block turns the order of the target round:
    // big-endian becomes 1 here, and with a little-endian target the two cancel to 0.
    EXPECT_EQ(byte_order_for_address(d, a), 1);
    d.system.little_endian = true;
    EXPECT_EQ(byte_order_for_address(d, a), 0);
}

TEST_F(argument_values, AListLandsInSimulatedMemory) {
    data_value_buffer b;
    // 4 bytes for the long, 2 for the word and 8 for the double make 14, stored without padding
    // between them.
    ASSERT_EQ(values("%Long 0xCAFEBABE %Word 0x1234 %F.ID 1.0", b), "");
    address_value at{};
    at.offset = 0x10060000;
    at.mode = class_d;
    ASSERT_EQ(mem_write(d, at, b.length, 0, b.data, mwm_write_verify), 1);
    // Read back with a raw link request and not through the memory layer that wrote it, so the
    // comparison is with what the simulator holds. The reply has 144 bytes ahead of its data,
    // hence 144 + b.length.
    link_request& r = link_request_alloc(d);
    link_request_fill(r, link_code_read_memory, 0, at.offset, 0, b.length, 1);
    link_set_param(r, 2, class_d);
    emu_request(d, r, request_length(36, 144 + b.length), 36);
    ASSERT_EQ(link_request_finish(d, r), 1);
    const std::vector<uint8_t> expect = {0xCA, 0xFE, 0xBA, 0xBE, 0x12, 0x34, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(link_data(r), link_data(r) + b.length), expect);
}

}  // namespace
}  // namespace ksx::test
