// Addresses of the debugger's address model (kind 15) through the
// expression language: arithmetic, comparisons, ranges and their set
// operations, access classes with their prefixes and space forms, the
// texts of mode words, the kernels' codes that no expression reaches, and
// the check of addresses that functions return. The OS device has no
// address model at all.
#include <cstdio>

#include "debug/debugger_functions.h"
#include "expr/address.h"
#include "expr/function_table.h"
#include "expr/par_scanner.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct address_test : expr_test {};

// A result as text: "mode:offset" for an Address, "mode:lo--hi,..." for an
// Addressrange (the first address's mode), the number of an Integer-like
// or Boolean result, else the error key.
std::string show(const outcome& o) {
    if (!o.ok) return o.key;
    char buf[64];
    if (o.type == tm_address) {
        std::snprintf(buf, sizeof buf, "%08X:%X", o.r.value.adr.mode, o.r.value.adr.offset);
        return buf;
    }
    if (o.type == tm_addressrange) {
        const adrrange_value& r = o.r.value.adrr;
        std::snprintf(buf, sizeof buf, "%08X:", r.elnumber ? r.elemente[0].mode : 0u);
        std::string s = buf;
        for (int i = 0; i + 1 < r.elnumber; i += 2) {
            std::snprintf(buf, sizeof buf, "%s%X--%X", i ? "," : "", r.elemente[i].offset, r.elemente[i + 1].offset);
            s += buf;
        }
        return s;
    }
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(o.i()));
    return buf;
}

struct adr_case {
    const char* text;
    const char* expected;
};

// The expressions run at the "B::" prompt, in the Decimal radix mode.
const adr_case adr_cases[] = {
    // Arithmetic: 32-bit offsets that wrap, the class kept.
    {"(D:0x200-D:0x100)==0x100", "0x1"},
    {"(D:0x100+0x10)==D:0x110", "0x1"},
    {"D:0x100+0x10", "21100000:110"},
    {"0x10+P:0x100", "11100000:110"},
    {"D:0xFFFFFFFF+1", "21100000:0"},
    {"D:0x100-D:0x200", "0xFFFFFF00"},
    {"D:0x100*2", "21100000:200"},
    {"0x1000/D:0x10", "21100000:100"},
    {"D:0x107%4", "21100000:3"},
    {"D:0x100/0x100000000", "##PAR_233"},
    {"0x5/D:0", "##PAR_233"},
    {"D:0x100+P:0x10", "21100000:110"},
    // Comparisons ignore the data and program bits, not the space or class.
    {"D:0x100==P:0x100", "0x1"},
    {"D:0x100!=SPR:0x100", "0x1"},
    {"D:0x100==SPR:0x100", "0x0"},
    {"D:0x100<SPR:0x200", "##PAR_295"},
    {"D:1:0x100==D:2:0x100", "0x0"},
    {"D:1:0x100!=D:2:0x100", "0x1"},
    {"D:1:0x100<D:2:0x200", "##PAR_342"},
    {"D:0x100<D:0x200", "0x1"},
    {"D:0x200>=D:0x200", "0x1"},
    {"D:0x150==(D:0x100--0x1FF)", "0x1"},
    {"D:0x250==(D:0x100--0x1FF)", "0x0"},
    {"D:0x50<(D:0x100--0x1FF)", "0x1"},
    {"D:0x200>(D:0x100--0x1FF)", "0x1"},
    {"(D:0x100--0x1FF)<=D:0x1FF", "0x1"},
    {"(D:0x100--0x1FF)==(P:0x100--0x1FF)", "0x1"},
    {"(D:0x100--0x1FF)==(D:0x100--0x1FE)", "0x0"},
    {"(D:0x100--0x1FF)<(D:0x200--0x2FF)", "0x1"},
    // Ranges from addresses.
    {"D:0x100++0xFF", "21100000:100--1FF"},
    {"D:0xFFFFFFF0++0x20", "##PAR_251"},
    {"D:0x10--0x10", "21100000:10--10"},
    {"D:0x10--0x5", "##PAR_255"},
    {"D:0x10--0x100000005", "##PAR_255"},
    {"D:0x10--P:0x20", "21100000:10--20"},
    {"D:0x20--D:0x10", "##PAR_250"},
    {"D:1:0x10--D:2:0x20", "##PAR_342"},
    // Complements within the 32-bit offsets.
    {"!D:0", "21100000:1--FFFFFFFF"},
    {"!D:0xFFFFFFFF", "21100000:0--FFFFFFFE"},
    {"!D:0x10", "21100000:0--F,11--FFFFFFFF"},
    {"!(D:0--0xFFFFFFFF)", "##PAR_318"},
    {"!(D:0x10--0x1F)", "21100000:0--F,20--FFFFFFFF"},
    // Set operations.
    {"(D:0x10--0x1F)||(D:0x20--0x2F)", "21100000:10--2F"},
    {"(D:0x30--0x3F)||(P:0x10--0x1F)", "21100000:10--1F,30--3F"},  // the left class
    {"(D:0x10--0x1F)||(SPR:0x20--0x2F)", "##PAR_295"},
    {"(D:1:0x10--0x1F)||(D:2:0x20--0x2F)", "##PAR_342"},
    {"(D:0x10--0x2F)&&(D:0x20--0x3F)", "21100000:20--2F"},
    {"(D:0x10--0x1F)&&(D:0x30--0x3F)", "##PAR_318"},
    {"(D:0x10--0x2F)^^(D:0x20--0x3F)", "21100000:10--1F,30--3F"},
    {"(D:0x10--0x1F)^^(D:0x30--0x3F)", "21100000:10--1F,30--3F"},
    {"(D:0x10--0x1F)^^(D:0x10--0x1F)", "##PAR_318"},
    // Access classes: names in either case, the stored words, ranges.
    {"d:0x1000==D:0x1000", "0x1"},
    {"EA:0x0", "FF100000:0"},
    {"EAF:0x0", "7F300000:0"},
    {"SPR:0x110", "00010000:110"},
    {"D:(1--5)", "21100000:1--5"},
    {"XYZ:0x10", "##PAR_363"},
    // A class replaces the class of an address; the space number stays
    // unless the A bit changes.
    {"P:D:0x10", "11100000:10"},
    {"D:3:0x10", "21100003:10"},
    {"P:(D:3:0x10)", "11100003:10"},
    {"D:(AD:3:0x10)", "21100000:10"},
    {"AD:(A:3:0x10)", "61100003:10"},
    // The E and A prefixes add their bit to the address's own class.
    {"E:D:0x10", "A1100000:10"},
    {"E:TLB:0x10", "808C0000:10"},
    {"E:SPR:0x10", "##PAR_366"},
    {"E:(D:0x10--0x20)", "A1100000:10--20"},
    {"A:D:3:0x10", "61100000:10"},
    {"A:(AD:3:0x10)", "61100003:10"},
    {"A:TLB:0x10", "##PAR_367"},
    {"A:ETLB:0x10", "##PAR_367"},
    {"A:0x10", "7F100000:10"},
    // Space forms: at most 0xFFFF, with the A bit at most 15.
    {"5:0x10", "00000005:10"},
    {"0xFFFF:0x10", "0000FFFF:10"},
    {"0x10000:0x10", "##PAR_359"},
    {"A:15:0x10", "7F10000F:10"},
    {"A:16:0x10", "##PAR_360"},
    {"5:6:0x10", "##PAR_380"},
};

TEST_F(address_test, AddressExpressionsAtTheDebuggerPrompt) {
    ASSERT_EQ(device_current(), debugger_device());
    for (const adr_case& c : adr_cases) EXPECT_EQ(show(run(c.text)), c.expected) << c.text;
    // The refused prefix names the class.
    run("E:SPR:0x10");
    EXPECT_EQ(msg_current_text(), "the E class cannot be put in front of SPR");
    run("A:ETLB:0x10");
    EXPECT_EQ(msg_current_text(), "the A class cannot be put in front of ETLB");
}

TEST_F(address_test, TheOsDeviceHasNoAddressModel) {
    device_activate_tables(device_os());
    for (const char* text : {"D:0x10", "5:0x10", "D:"}) EXPECT_EQ(run(text).key, par_key(358)) << text;
    uint32_t mode;
    EXPECT_THROW(access_class_by_name("D", &mode), command_abort);
    EXPECT_EQ(msg_state().last_key, par_key(280));
    EXPECT_EQ(access_class_lookup("D"), -1);
    // Without any descriptor the class lookup has nothing to ask.
    device_os()->functions = nullptr;
    EXPECT_THROW(access_class_by_name("D", &mode), command_abort);
    EXPECT_EQ(msg_state().last_key, par_key(299));
    device_os()->functions = os_function_table();
}

TEST_F(address_test, ClassLookupsAndModeTexts) {
    // The table of kind 15: 103 classes with their stored words.
    int n = 0;
    for (const access_class* c = access_classes_std; c->name[0]; ++c) ++n;
    EXPECT_EQ(n, access_classes_std_count);
    EXPECT_EQ(access_class_lookup("EAF"), 0x7F300000);
    EXPECT_EQ(access_class_lookup("EASR"), 0xD1200000);
    EXPECT_EQ(access_class_lookup("SPR"), 0x00010000);
    EXPECT_EQ(access_class_lookup("XYZ"), -1);
    EXPECT_EQ(access_class_lookup(""), -1);
    EXPECT_EQ(access_class_lookup(nullptr), -1);
    EXPECT_EQ(access_class_lookup(std::string(4096, 'D').c_str()), -1);
    uint32_t mode = 0;
    EXPECT_EQ(access_class_by_name("asd", &mode), 1);
    EXPECT_EQ(mode, 0x61000000u);
    EXPECT_EQ(access_class_by_name("XYZ", &mode), 0);
    EXPECT_EQ(access_class_by_name(std::string(40, 'D').c_str(), &mode), 0);
    // The first record of a word answers: SF and FP share theirs.
    EXPECT_STREQ(access_class_find(access_classes_std, 0x11200000)->name, "SF");
    EXPECT_EQ(access_class_find(access_classes_std, 0x12345678), nullptr);
    EXPECT_STREQ(access_mode_text(15, 0x0000FFFF), "empty:");
    EXPECT_STREQ(access_mode_text(15, 0x21100003), "D");
    EXPECT_STREQ(access_mode_text(15, 0x12340000), ":");
    EXPECT_THROW(access_mode_text(3, 0x21100000), command_abort);
    EXPECT_EQ(msg_state().last_key, par_key(377));
    // Which classes refuse the prefixes.
    EXPECT_EQ(access_e_refused(15, 0x000F0000), -1);  // USR
    EXPECT_EQ(access_e_refused(15, 0x400E0000), -1);  // AVM
    EXPECT_EQ(access_e_refused(15, 0x00820000), 0);   // DBG takes E
    EXPECT_EQ(access_a_refused(15, 0x00820000), -1);  // but not A
    EXPECT_EQ(access_a_refused(15, 0x91070000), -1);  // ECP, compared without E
    EXPECT_EQ(access_a_refused(15, 0x21100000), 0);
    EXPECT_THROW(access_a_refused(0, 0x21100000), command_abort);
}

address_value adr(uint32_t offset, uint32_t mode = 0x21100000, uint32_t kind = 15) {
    address_value a;
    a.kind = kind;
    a.offset = offset;
    a.mode = mode;
    return a;
}

// n separate intervals [16i, 16i + 1].
adrrange_value spaced_intervals(int n, uint32_t start = 0x100) {
    adrrange_value r{};
    r.elnumber = 2 * n;
    for (int i = 0; i < n; ++i) {
        r.elemente[2 * i] = adr(start + 16 * uint32_t(i));
        r.elemente[2 * i + 1] = adr(start + 16 * uint32_t(i) + 1);
    }
    return r;
}

TEST_F(address_test, KernelCodesThatNoExpressionReaches) {
    address_value out;
    uint64_t distance = 0;
    EXPECT_EQ(address_op_address(tk_plus, adr(1), adr(2, 0x21100000, 3), out, &distance), 2);
    EXPECT_EQ(address_op_address(tk_plus, adr(1, 0, 3), adr(2, 0, 3), out, &distance), 3);
    EXPECT_EQ(address_op_address(tk_shl, adr(1), adr(2), out, &distance), -1);
    EXPECT_EQ(address_op_integer(tk_plus, adr(1, 0, 0), 1, out), 2);
    EXPECT_EQ(integer_op_address(tk_minus, 0x10, adr(1), out), 0);
    EXPECT_EQ(out.offset, 0xFu);
    adrrange_value r;
    EXPECT_EQ(address_to_address(adr(1, 0, 3), adr(2, 0, 3), r), 1);
    EXPECT_EQ(address_to_address(adr(1), adr(2, 0, 3), r), 2);
    // Twenty separate intervals leave 21 gaps: 42 addresses.
    const adrrange_value twenty = spaced_intervals(20);
    EXPECT_EQ(adrrange_complement(twenty, r), 4);
    // Two sets of twenty that do not touch: their union has 80 addresses.
    const adrrange_value other = spaced_intervals(20, 0x108);
    EXPECT_EQ(adrrange_union(twenty, other, r), 1);
    // The exclusive combination goes on past a large union and fails only
    // on its own result.
    EXPECT_EQ(adrrange_exclusive(twenty, other, r), 104);
    const adrrange_value ten = spaced_intervals(10), ten_more = spaced_intervals(10, 0x108);
    ASSERT_EQ(adrrange_exclusive(ten, ten_more, r), 0);
    EXPECT_EQ(r.elnumber, 40);
    // An empty operand of a union gives the other one.
    adrrange_value empty{};
    ASSERT_EQ(adrrange_union(empty, ten, r), 0);
    EXPECT_EQ(r.elnumber, 20);
    EXPECT_EQ(adrrange_intersection(empty, ten, r), 1);
    // No descriptor: complements cannot know the end of the offsets.
    device_os()->functions = nullptr;
    device_activate_tables(device_os());
    EXPECT_EQ(address_complement(adr(5), r), 3);
    EXPECT_EQ(adrrange_complement(ten, r), 3);
    device_os()->functions = os_function_table();
    EXPECT_THROW(address_space_number(adr(1, 0, 2)), command_abort);
    EXPECT_EQ(address_space_number(adr(1, 0x21100007)), 7u);
}

TEST_F(address_test, AddressesThatFunctionsReturnAreChecked) {
    expr_result r;
    r.type = ty_address;
    r.value.adr = adr(0x10, 0x21100003);
    EXPECT_EQ(address_result_check(r), par_err::none);
    r.value.adr = adr(0x10, 0x61100010);  // A bit with space 16
    EXPECT_EQ(address_result_check(r), par_err::function_result);
    r.value.adr = adr(0x10, 0x21100000, 4);
    EXPECT_EQ(address_result_check(r), par_err::unknown_model);
    const access_mode_descriptor no_spaces{15, access_classes_std, 0xFFFFFFFF, 0};
    access_descriptor_override(&no_spaces);
    r.value.adr = adr(0x10, 0x21100003);
    EXPECT_EQ(address_result_check(r), par_err::function_result);
    r.value.adr = adr(0x10, 0x21100000);
    EXPECT_EQ(address_result_check(r), par_err::none);
    access_descriptor_override(nullptr);
    r.type = ty_addressrange;
    r.value.adrr = spaced_intervals(3);
    EXPECT_EQ(address_result_check(r), par_err::none);
    r.value.adrr.elemente[3].mode = 0x11100000;  // one mode word for all
    EXPECT_EQ(address_result_check(r), par_err::function_result);
    r.value.adrr = spaced_intervals(3);
    std::swap(r.value.adrr.elemente[1], r.value.adrr.elemente[2]);  // offsets must not decrease
    EXPECT_EQ(address_result_check(r), par_err::function_result);
    r.value.adrr.elnumber = 3;
    EXPECT_EQ(address_result_check(r), par_err::function_result);
    // Without a device table there is no descriptor.
    r.value.adrr = spaced_intervals(1);
    device_record* dev = device_current();
    dev->functions = nullptr;
    EXPECT_EQ(address_result_check(r), par_err::no_addresses);
    dev->functions = debugger_function_table();
}

}  // namespace
}  // namespace ksx::test
