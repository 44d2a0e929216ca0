// The function tables: one walk over the main table and every device's
// table checking the records' invariants, the lookup order (device first,
// the first of two equal names), and the errors of calls with the wrong
// number or types of arguments through the real functions.
#include <set>

#include "debug/debugger_functions.h"
#include "devices/eprom_device.h"
#include "devices/vor_device.h"
#include "expr/function_table.h"
#include "sxprobe/sx_device.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct function_tables : expr_test {};

bool upper_name(const char* n) {
    for (const char* p = n; *p; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '.' || *p == '_')) return false;
    return true;
}

// Every violation of one table, collected.
void walk(const char* table_name, const expr_function_record* t, bool device, std::vector<std::string>& bad) {
    auto fail = [&](const expr_function_record& r, const std::string& what) {
        bad.push_back(std::string(table_name) + " " + r.name + ": " + what);
    };
    std::set<std::string> seen;
    int i = 0;
    for (; t[i].name[0]; ++i) {
        const expr_function_record& r = t[i];
        if (strnlen(r.name, sizeof r.name) >= sizeof r.name) fail(r, "name not terminated");
        if (!upper_name(r.name)) fail(r, "name not upper case");
        if (r.result_type < 1 || r.result_type > 13) fail(r, "result type");
        if (r.arg_count < 0 || r.arg_count > 5) fail(r, "argument count");
        for (int k = 0; k < 5; ++k) {
            const bool used = k < r.arg_count;
            if (used && (r.arg_types[k] < 1 || r.arg_types[k] > 13)) fail(r, "argument type");
            if (!used && r.arg_types[k] != 0) fail(r, "type beyond the count");
        }
        if (r.text_arg_mask >> r.arg_count) fail(r, "text mask beyond the count");
        for (int k = 0; k < r.arg_count; ++k)
            if ((r.text_arg_mask >> k & 1) && r.arg_types[k] != ty_string) fail(r, "text argument not a String");
        const bool access = device && i == fn_rec_access;
        if (access ? r.handler != nullptr || r.data == nullptr : r.handler == nullptr) fail(r, "handler or descriptor");
        if (!access && r.data) fail(r, "data word on a function");
        if (!seen.insert(r.name).second && std::string(r.name) != "OS.TMPFILE") fail(r, "name twice");
    }
    if (t[i].handler || t[i].data) fail(t[i], "end record links a table");
    if (device) {
        static const char* const fixed[] = {"_SYMBOL", "_ACCESS", "_SEGMENT", "CPUHELP", "CPUDERIVATE"};
        for (int k = 0; k < 5; ++k)
            if (k >= i || std::string(t[k].name) != fixed[k]) fail(t[k < i ? k : i], std::string("not ") + fixed[k]);
    }
}

TEST_F(function_tables, EveryTableKeepsItsInvariants) {
    std::vector<std::string> bad;
    walk("main", expr_host_functions(), false, bad);
    for (device_record* d : {device_os(), debugger_device(), eprom_device(), vor_device(), sx_device()})
        if (d->functions) walk(d->name[0] ? d->name : "::", d->functions, true, bad);
    for (const std::string& b : bad) ADD_FAILURE() << b;
    int n = 0;
    while (expr_host_functions()[n].name[0]) ++n;
    EXPECT_EQ(n, expr_host_function_count);
    // The descriptors: the OS device has no address model, the debugger the
    // model of kind 15.
    EXPECT_EQ(static_cast<const access_mode_descriptor*>(os_function_table()[fn_rec_access].data)->kind, 0u);
    const auto* d = static_cast<const access_mode_descriptor*>(debugger_function_table()[fn_rec_access].data);
    EXPECT_EQ(d->kind, 15u);
    EXPECT_EQ(d->class_table, access_classes_std);
    EXPECT_EQ(d->max_offset, 0xFFFFFFFFu);
    EXPECT_NE(d->spaces, 0u);
}

TEST_F(function_tables, LookupTakesTheDeviceFirstAndTheFirstOfTwoNames) {
    const expr_function_record* r = nullptr;
    ASSERT_EQ(expr_function_lookup("OS.TMPFILE", &r), 0);
    const expr_function_record* first = expr_host_functions();
    while (std::string(first->name) != "OS.TMPFILE") ++first;
    EXPECT_EQ(r, first);
    ASSERT_EQ(expr_function_lookup("CPUHELP", &r), 0);
    EXPECT_EQ(r, &debugger_function_table()[fn_rec_cpu_help]);
    EXPECT_EQ(expr_function_lookup("_ACCESS", &r), 4);  // data, never called
    EXPECT_EQ(expr_function_lookup("NOPE", &r), 2);
    // The main table's CPU answers a system without a processor.
    device_activate_tables(device_os());
    EXPECT_EQ(run("CPU()").s(), "");
    EXPECT_EQ(run("ICE()").i(), 0);
    char text[16] = "x";
    EXPECT_EQ(expr_cpu_help_name(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(expr_cpu_derivate_name(text, sizeof text), 0);
    // A device without a function table has no CPU texts.
    device_record bare;
    device_activate_tables(&bare);
    EXPECT_EQ(expr_cpu_help_name(text, sizeof text), -1);
    // The EPROM simulator's and the stimulus generator's tables have the
    // fixed records, with empty texts.
    for (device_record* d : {eprom_device(), vor_device()}) {
        device_activate_tables(d);
        std::strcpy(text, "x");
        EXPECT_EQ(expr_cpu_help_name(text, sizeof text), 0) << d->name;
        EXPECT_STREQ(text, "") << d->name;
    }
}

struct error_case {
    const char* text;
    int error;
    int pos;
    const char* detail;  // the message's end, or null
};

// Calls of the real functions with wrong argument lists; the position is
// the scan position behind the token where the error showed.
const error_case error_cases[] = {
    {"STRING.LEN()", 276, 12, nullptr},
    {"RANDOM(1)", 272, 8, nullptr},
    {"FOUND( )", 272, 7, nullptr},
    {"STRING.MID(\"abc\",1)", 275, 19, nullptr},
    {"STRING.MID(\"abc\",1,2,3)", 274, 23, nullptr},
    {"STRING.LEN(1)", 273, 13, "argument of the wrong type, STRING expected"},
    {"STRING.CUT(\"a\",\"b\")", 273, 19, "argument of the wrong type, INTNUMERIC expected"},
    {"FSQRT(1)", 273, 8, "argument of the wrong type, FLOAT expected"},
    {"CONV.MASKTOINT(1)", 273, 17, "argument of the wrong type, BITMASK expected"},
    {"CONV.TIMESTOINT(1)", 273, 18, "argument of the wrong type, TIME expected"},
    {"NOPE.FUNC(1)", 265, 10, "unknown function NOPE.FUNC"},
    {"STRING.MID( \"a\",1,1)", 268, 12, nullptr},
    {"STRING.LEN(\"a\"", 246, 14, nullptr},
    {"OS.FILE(a,1)", 274, 12, nullptr},  // the text ends at the comma
};

TEST_F(function_tables, WrongArgumentListsGiveTheirErrors) {
    for (const error_case& c : error_cases) {
        SCOPED_TRACE(c.text);
        const outcome o = run(c.text);
        EXPECT_EQ(o.key, par_key(c.error));
        EXPECT_EQ(o.pos, c.pos);
        if (c.detail) {
            const std::string m = msg_current_text();
            EXPECT_EQ(m.substr(m.size() - std::min(m.size(), std::strlen(c.detail))), c.detail);
        }
    }
    // Accepted: an empty list where none is wanted, a character where an
    // integer is, a text argument in quotes or with nested parentheses.
    EXPECT_TRUE(run("FOUND()").ok);
    EXPECT_EQ(run("CONV.SB('a')").i(), 97);
    EXPECT_EQ(run("OS.FILE.NAME(\"a,b\")").s(), "a,b");
    EXPECT_EQ(run("OS.FILE.NAME(f(1,2))").s(), "f(1,2)");
    EXPECT_EQ(run("OS.FILE.EXTENSION( x y.z )").s(), ".z ");
}

}  // namespace
}  // namespace ksx::test
