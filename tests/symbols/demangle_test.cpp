// The demanglers: the Itanium demangler's rules and limits, the cfront and
// EDG families, and crafted names that must end without a result (and
// without touching memory outside the name, under the sanitizers).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "symbols/demangle.h"
#include "symbols/demangle_tables.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

struct demangled {
    const char* name;
    const char* text;  // null: no result
};

std::string show(const char* r) { return r ? r : "(none)"; }

class demangle_test : public ::testing::Test {
protected:
    std::unique_ptr<symdb_state> st = std::make_unique<symdb_state>();
    void family(uint32_t options) {
        st->demangle.options = options;
        demangler_init(*st);
    }
    std::string dm(const char* name, int mode) { return show(demangle_cfront_name(*st, name, mode)); }
};

TEST_F(demangle_test, itanium_rules) {
    family(dmo_itanium);
    const demangled rows[] = {
        {"_Z3foov", "foo()"},
        {"__Z3foov", "foo()"},
        {"return of _Z3foov", "return of foo()"},
        {"_ZN3FooC1Ev", "Foo::Foo()"},
        {"_ZN3FooD0Ev", "Foo::~Foo()"},
        {"_ZNK3Foo3barEv", "Foo::bar()"},
        {"_Z1fPKc", "f(char *)"},
        {"_Z1fPc", "f(char*)"},
        {"_Z1fI1AIiEEvv", "void f<A<int> >()"},
        {"_Z3foov.constprop.0", "foo()"},
        {"_Z1fRA10_i", "f(int (&) [10])"},
        {"_Z1fPA10_A20_i", "f(int (*) [10][20])"},
        {"_Z1fM1AFviE", "f(void (A::*)(int))"},
        {"_Z1fM1Ai", "f(int A::*)"},
        {"_Z1fPFPFvvEvE", "f(void (*)() (*)())"},
        {"_Z1fPFvPKcE", "f(void (*)(char *))"},
        {"_Z1fPFviES0_", "f(void (*)(int), void (*)(int))"},
        {"_Z1fILi5EEvv", "void f<5>()"},
        {"_Z1fILc97EEvv", "void f<97>()"},
        {"_Z1fILm5EEvv", "void f<5l>()"},
        {"_Z1fILx5EEvv", "void f<(long long)5>()"},
        {"_Z1fILin5EEvv", "void f<-5>()"},
        {"_Z1fILb1EEvv", "void f<true>()"},
        {"_Z1fIXplLi1ELi2EEEvv", "void f<(1)+(2)>()"},
        {"_Z1fIXquLb1ELi1ELi2EEEvv", "void f<(true)?(1):(2)>()"},
        {"_Z1fIXngLi1EEEvv", "void f<-(1)>()"},
        {"_ZZ3foovE1x", "foo()::x"},
        {"_ZZ4mainEs", "main::string literal"},
        {"_ZZ3foovE1x_0", "foo()::x"},
        // The enclosing function's return type is not the local entity's.
        {"_ZZ1fIiEvvE1x", "f<int>()::x"},
        {"_ZTV3Foo", "vtable for Foo"},
        {"_ZTT3Foo", "VTT for Foo"},
        {"_ZTI3Foo", "typeinfo for Foo"},
        {"_ZTS3Foo", "typeinfo name for Foo"},
        {"_ZTF3Foo", "typeinfo fn for Foo"},
        {"_ZTJ3Foo", "java Class for Foo"},
        {"_ZGV1x", "guard variable for x"},
        {"_ZGR1x", "reference temporary for x"},
        {"_ZTC1A0_1B", "construction vtable for B-in-A"},
        {"_ZThn8_N3Foo3barEv", "non-virtual thunk to Foo::bar()"},
        {"_ZTv0_n12_N3Foo3barEv", "virtual thunk to Foo::bar()"},
        {"_ZTch0_h16_N3Foo3barEv", "covariant return thunk to Foo::bar()"},
        {"_ZNSsC1Ev", "std::string::string()"},
        {"_ZNSaIcED2Ev", "std::allocator<char>::~allocator()"},
        {"_ZSt4cout", "std::cout"},
        {"_Z1fSt6vectorIiSaIiEE", "f(std::vector<int, std::allocator<int> >)"},
        {"_ZN3FoocviEv", "Foo::operator int()"},
        {"_ZN3FooplERKS_", "Foo::operator+(Foo &)"},
        {"_ZN3FoonwEj", "Foo::operator new(unsigned)"},
        {"_ZN3FooixEi", "Foo::operator[](int)"},
        {"_ZN3Foov14blahEv", "Foo::operator blah()"},
        {"_Z1fCdGd", "f(complex double, imaginary double)"},
        {"_Z1fu5vtypez", "f(vtype, ...)"},
        {"_Z1fIiEvT_", "void f<int>(int)"},
        {"_ZN1AIiE1fIcEEvT_", "void A<int>::f<char>(char)"},
        // Template arguments inside a parameter type do not resolve T_.
        {"_Z1fIiEvSt6vectorIcSaIcEET_", "void f<int>(std::vector<char, std::allocator<char> >, int)"},
        {"_Z1fIN1A1BEEvv", "void f<A::B>()"},
        {"_ZN1A1BIiE1fEv", "A::B<int>::f()"},
        // g++'s mark of internal linkage before a source name, at the top
        // and in a namespace, and before a template's name.
        {"_ZL3mixRKN3ctl3Q15ES2_", "mix(ctl::Q15 &, ctl::Q15 &)"},
        {"_ZN3ctlL6helperEv", "ctl::helper()"},
        {"_ZL5countIiET_S0_", "int count<int>(int)"},
        // Closure types of lambdas, numbered from 1, and unnamed types; a
        // closure type is a substitution candidate and a template argument.
        {"_ZZ4mainENKUlRKN3ctl6SampleEE_clES2_", "main::{lambda(ctl::Sample &)#1}::operator()(ctl::Sample &)"},
        {"_ZZ4mainENKUlvE0_clEv", "main::{lambda()#2}::operator()()"},
        {"_ZN3ctl15for_each_sampleIZ4mainEUlRKNS_6SampleEE_EEiRNS_10RingBufferIS1_Lj4EEET_",
         "int ctl::for_each_sample<main::{lambda(ctl::Sample &)#1}>(ctl::RingBuffer<ctl::Sample, 4>&, "
         "main::{lambda(ctl::Sample &)#1})"},
        {"_ZN1SUt_3getEv", "S::{unnamed type#1}::get()"},
        {"_ZN1SUt0_3getEv", "S::{unnamed type#2}::get()"},
    };
    for (const demangled& r : rows) EXPECT_EQ(dm(r.name, 0), show(r.text)) << r.name;
}

TEST_F(demangle_test, itanium_without_parameter_lists) {
    family(dmo_itanium);
    const demangled rows[] = {
        {"_Z3foov", "foo"},
        {"_Z1fIiEvv", "f<int>"},
        {"_ZNK3Foo3barEi", "Foo::bar"},
        {"_ZZ3foovE1x", "foo::x"},
        {"_Z3fooDn", "foo"},  // the parameters are not read
    };
    for (const demangled& r : rows) EXPECT_EQ(dm(r.name, -1), show(r.text)) << r.name;
}

TEST_F(demangle_test, itanium_failures) {
    family(dmo_itanium);
    const char* rows[] = {
        "foo", "_Z", "_Z0v", "_Z3fo", "_Z1fk", "_Z1fFvvE", "_Z1fIiEvT0_", "_Z1fT_", "_Z1fS_", "_Z1fS0_",
        "_Z1fLb2E", "_Z1fIXawLi1EEEvv", "_ZC1Ev", "_ZTX3Foo",
        "_Z1fFvE", "_Z1fPFvE", "_Z1fPFvvE1", "_Z1fDn", "___Z3foov",
        // An internal-linkage mark without its name; closure and unnamed
        // types without their ends.
        "_ZL", "_ZLv", "_ZN1SUlvE3getEv", "_ZN1SUlvEx_3getEv", "_ZN1SUt3getEv", "_ZN1SUlE_3getEv",
    };
    for (const char* n : rows) EXPECT_EQ(dm(n, 0), "(none)") << n;
}

TEST_F(demangle_test, itanium_limits) {
    family(dmo_itanium);
    // 20 substitutions fit; the 21st fails the name.
    auto chain = [](int types) {
        std::string n = "_Z1f";
        for (int i = 0; i < types; ++i) n += "P1" + std::string(1, char('a' + i % 26));
        return n;
    };
    // P1a gives two candidates (a and a*).
    EXPECT_NE(dm(chain(10).c_str(), 0), "(none)");
    EXPECT_EQ(dm(chain(11).c_str(), 0), "(none)");
    EXPECT_STREQ(dm_failure(st->demangle.itanium), "too many substitutions");
    // More than 100 working strings: template arguments take one each.
    std::string many = "_Z1fI";
    for (int i = 0; i < 101; ++i) many += "i";
    many += "EEvv";
    EXPECT_EQ(dm(many.c_str(), 0), "(none)");
    EXPECT_STREQ(dm_failure(st->demangle.itanium), "out of strings");
    // Nesting 100,000 deep gives no result and no stack overflow.
    std::string deep = "_Z1f" + std::string(100000, 'P') + "i";
    EXPECT_EQ(dm(deep.c_str(), 0), "(none)");
    std::string deep_templates = "_Z1f";
    for (int i = 0; i < 50000; ++i) deep_templates += "1AI";
    EXPECT_EQ(dm(deep_templates.c_str(), 0), "(none)");
    // A source name longer than a working string.
    std::string longname = "_Z5000" + std::string(5000, 'x') + "v";
    EXPECT_EQ(dm(longname.c_str(), 0), "(none)");
    // A source name running past the end of the name.
    EXPECT_EQ(dm("_Z99abc", 0), "(none)");
    // Every cut of a real name runs clean.
    const std::string real = "_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_EEDpOT_";
    for (size_t i = 0; i <= real.size(); ++i) (void)dm(real.substr(0, i).c_str(), 0);
}

TEST_F(demangle_test, cfront_rows) {
    family(dmo_cfront);
    EXPECT_EQ(dm("__ct__3FooFi", 0), "Foo::Foo(int)");
    EXPECT_EQ(dm("__ct__3FooFi", -1), "Foo::Foo");
    EXPECT_EQ(dm("__dt__3FooFv", 0), "Foo::~Foo()");
    EXPECT_EQ(dm("f__FPCc", 1), "f(const char *)");
    EXPECT_EQ(dm("f__FPCc", 0), "f(char *)");
    EXPECT_EQ(dm("__pl__3FooFRC3Foo", 0), "Foo::operator+(Foo &)");
    EXPECT_EQ(dm("__as__3FooFRC3Foo", 0), "Foo::operator=(Foo &)");
    EXPECT_EQ(dm("__opi__3FooFv", 0), "Foo::operator int()");
    EXPECT_EQ(dm("__vtbl__3Foo", 0), "Foo::__vtbl");
    // Index 1 is the class (or a global function's placeholder).
    EXPECT_EQ(dm("bar__3FooFiT1", 0), "Foo::bar(int,Foo)");
    EXPECT_EQ(dm("bar__3FooFiT2", 0), "Foo::bar(int,int)");
    EXPECT_EQ(dm("bar__3FooFiN22", 0), "Foo::bar(int,int,int)");
    EXPECT_EQ(dm("f__FPFi_v", 0), "f(void (*)(int))");
    EXPECT_EQ(dm("f__FUlSc", 0), "f(unsigned long,signed char)");
    EXPECT_EQ(dm("f__FiPe", 0), "(none)");
    EXPECT_EQ(dm("f__Fie", 0), "f(int,...)");
    EXPECT_EQ(dm("f__FA10_i", 0), "f(int [10])");
    EXPECT_EQ(dm("g__Q23Out2InFv", 0), "Out::In::g()");
    EXPECT_EQ(st->demangle.q_marker, 0);
    EXPECT_EQ(dm("__ct__Q2_3Out2InFv", 0), "Out::In::In()");
    EXPECT_EQ(st->demangle.q_marker, '_');
    EXPECT_EQ(dm("f__FM3FooFi_v", 0), "f(void (Foo::)(int))");
    EXPECT_EQ(dm("f__FPM3FooFi_v", 0), "f(void (Foo::*)(int))");
    EXPECT_EQ(dm("bar__C3FooFv", 0), "Foo::bar()");
    EXPECT_EQ(dm("foo___Fi", 0), "foo_(int)");
    EXPECT_EQ(dm("plain", 0), "(none)");
    EXPECT_EQ(dm("f__FPCcCPc", 1), "f(const char *,char *const)");
    // The 31st remembered type is not kept; a back-reference to it fails.
    std::string many = "f__F";
    for (int i = 0; i < 30; ++i) many += "i";
    EXPECT_NE(dm((many + "T30_").c_str(), 0), "(none)");
    EXPECT_EQ(dm((many + "cT31_").c_str(), 0), "(none)");
}

TEST_F(demangle_test, cfront_templates) {
    family(dmo_cfront | dmo_z_params);
    EXPECT_EQ(dm("get__12Vec__pt__2_iFv", 0), "Vec<int>::get()");
    family(dmo_cfront);
    EXPECT_EQ(dm("get__12Vec__tm__2_iFv", 0), "Vec<int>::get()");
    family(dmo_cfront | dmo_t_single);
    EXPECT_EQ(dm("get__7Vec__tiFv", 0), "Vec<int>::get()");
    family(dmo_cfront | dmo_cfront_t_class);
    EXPECT_EQ(dm("get__ti_3VecFv", 0), "Vec<int>::get()");
    EXPECT_EQ(dm("__ct__ti_3VecFv", 0), "Vec<int>::Vec()");
}

TEST_F(demangle_test, edg_families) {
    family(dmo_edg);
    EXPECT_EQ(dm("$t", 0), "this");
    EXPECT_EQ(dm("Foo$bar", 0), "Foo::bar");
    EXPECT_EQ(dm("_3Foo$bar", 0), "Foo::bar");
    EXPECT_EQ(dm("_$_3Foo", 0), "Foo::~Foo");
    // Template arguments after "_$_" go into the member name, which once was a one-byte buffer; a destructor
    // without its class has no name.
    EXPECT_EQ(dm("_$_H0Dv", 0), "(none)");
    EXPECT_EQ(dm(("_$_H" + std::string(900, 'i') + "_").c_str(), 0), "(none)");
    EXPECT_EQ(dm("_vt$3Foo", 0), "_vt$3Foo");
    EXPECT_EQ(dm("op$pl__3FooRC3Foo", 0), "Foo::operator+(Foo &)");
    EXPECT_EQ(dm("op$plus__3FooRC3Foo", 0), "Foo::operator+(Foo &)");
    EXPECT_EQ(dm("op$assign_pl__3Fooi", 0), "Foo::operator+=(int)");
    EXPECT_EQ(dm("type$i__3Foov", 0), "Foo::operator int()");
    EXPECT_EQ(dm("f__3Foot3Vec1Zi", 0), "Foo::f(Vec<int>)");
    EXPECT_EQ(dm("op$unknown__3Foov", 0), "Foo::op$unknown()");  // not special: kept as the name
    family(dmo_edg | dmo_edg_dollar);
    // The '$' table has no long names: "op$plus" is no special name.
    EXPECT_EQ(dm("op$plus__3Foov", 0), "Foo::op$plus()");
    EXPECT_EQ(dm("op$pl__3Foov", 0), "Foo::operator+()");
    family(dmo_edg | dmo_edg_dot);
    EXPECT_EQ(dm("_._3Foo", 0), "Foo::~Foo");
    EXPECT_EQ(dm("3Foo.bar", 0), "Foo::bar");
    EXPECT_EQ(dm("vt.3Foo", 0), "vt.3Foo");
}

TEST_F(demangle_test, bounded_on_crafted_names) {
    family(dmo_cfront | dmo_cfront_t_class | dmo_z_params);
    std::string deep = "f__F" + std::string(100000, 'P') + "i";
    EXPECT_EQ(dm(deep.c_str(), 0), "(none)");
    std::string wide = "f__F";
    for (int i = 0; i < 3000; ++i) wide += "i";
    EXPECT_EQ(dm(wide.c_str(), 0), "(none)");  // longer than the result area
    std::string longclass = "f__5000" + std::string(5000, 'x') + "Fv";
    EXPECT_EQ(dm(longclass.c_str(), 0), "(none)");
    const std::string real = "__ct__Q2_3Out12Vec__pt__2_iFPFi_vRC3FooT2N21A10_iM3FooFi_v";
    for (size_t i = 0; i <= real.size(); ++i) (void)dm(real.substr(0, i).c_str(), 1);
    family(dmo_edg | dmo_edg_dot);
    for (size_t i = 0; i <= real.size(); ++i) (void)dm(real.substr(0, i).c_str(), 1);
}

TEST(demangle_tables, sorted_and_found) {
    const demangle_operator_table* tables[] = {&cfront_operator_table(), &edg_operator_table(),
                                               &edg_dollar_operator_table(), &itanium_operator_table(),
                                               &combined_operator_table()};
    const int counts[] = {44, 72, 42, 48, 75};
    for (int t = 0; t < 5; ++t) {
        ASSERT_EQ(tables[t]->count, counts[t]);
        for (int i = 0; i < tables[t]->count; ++i) {
            const demangle_operator& o = tables[t]->entries[i];
            EXPECT_EQ(demangle_operator_find(*tables[t], o.code, int(std::strlen(o.code))), &o);
            EXPECT_EQ(o.length, std::strlen(o.text));
        }
    }
    EXPECT_EQ(itanium_operator_find('s', 'z')->arity, 1);
    EXPECT_EQ(itanium_operator_find('q', 'u')->arity, 3);
    EXPECT_EQ(itanium_operator_find('a', 'w'), nullptr);
    EXPECT_STREQ(itanium_builtin_type('j'), "unsigned");
    EXPECT_EQ(itanium_builtin_type('k'), nullptr);
}

}  // namespace
}  // namespace ksx
