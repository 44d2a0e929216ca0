// Parsing of source-language expressions against a program built in the
// symbol database: the prefix trees of the C grammar (precedence,
// associativity, declarators, numbers), its errors with their offsets, the
// tree rewrite, macro expansion and the context's heap and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/interp.h"
#include "core/recovery.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_lex.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "support/message_texts.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"
#include "symbols/symdb_user.h"

namespace ksx::test {
namespace {

// A symbol database holding one program, shared by most tests below. SetUp fills st with types,
// variables and a function and chooses a language last; h borrows st through h->symbols, and
// parse() runs a text against both. Since h is declared after st it is destroyed first, so it does
// not outlive the database it points into.
struct hll_fixture : ::testing::Test {
    std::unique_ptr<symdb_state> st = std::make_unique<symdb_state>();
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();
    symdb_module* global = nullptr;

    void SetUp() override {
        testing_support::load_message_texts();
        h->symbols = st.get();
        symdb_program* p = symdb_new_program(*st);
        symdb_set_program_texts(*st, p, "prog", "prog", "", "ELF");
        global = symdb_add_global_module(*st);
        symdb_type* i = type(2, 4, "int");
        // Offsets are given in bytes and member() turns them into bits. S has m at 0 and n at 4, 8
        // bytes in all; T gets S as its base and the same size, which is why both sizeof(struct S)
        // and sizeof(T) fold to 8.
        symdb_member* m = members(2);
        m[0] = member("m", i, 0);
        m[1] = member("n", i, 4);
        symdb_type* s = type(6, 8, "struct S", symtf_named, m, 2);
        type(12, 8, "T", symtf_named, s);
        symdb_member* bm = members(1);
        bm[0] = member("m", i, 0);
        type(6, 4, "B", symtf_named, bm, 1);
        // The nested class is a type of its own, entered under its whole name. The row x.B::C::m
        // relies on this to give (base B::C x).
        symdb_member* cm = members(1);
        cm[0] = member("k", i, 0);
        type(6, 4, "B::C", symtf_named, cm, 1);
        type(9, 4, "enum E", symtf_named);
        // A named type that is no class. CTypeErrors needs it to have MyInt::a refused as "not a
        // class" rather than as an unknown name.
        type(2, 4, "MyInt", symtf_named);
        var("a", 0x1000, i);
        var("b", 0x1004, i);
        var("c", 0x1008, i);
        var("x", 0x100c, s);
        var("p", 0x1010, i);
        symdb_symbol fh{};
        fh.start = 0x2000;
        fh.end = 0x20ff;
        fh.access_class = 0x11100000;
        fh.kind = symk_function;
        fh.flags = symf_global | symf_memory;
        fh.parent = global;
        fh.form = symform_full;
        symdb_add_symbol(*st, fh, "f", 1);
        // The program's debug information in two languages, as a loader
        // records them.
        for (const auto& [language, name] : {std::pair<uint32_t, const char*>{hll_lang_c, "C"}, {hll_lang_pascal, "PASCAL"},
                                             {hll_lang_plm, "PLM"}}) {
            // The records are zeroed and added with C first. C is the language in force after
            // SetUp; PASCAL and PLM wait until a test selects them by name.
            symdb_loaded_file f{};
            f.language = language;
            std::strcpy(f.name, name);
            symdb_add_loaded_file(*st, &f);
        }
        // The language can be chosen only from the files recorded above, so these two calls come
        // last.
        symdb_finish_load(*st);
        symdb_choose_current_language(*st);
    }
    void TearDown() override {
        hll_reset_context(*h);
    }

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
        // The block comes raw from the database's allocator, so it is cleared before entries are
        // assigned. The caller must pass the same count to type(), because the pointer alone does
        // not tell how many members follow.
        std::memset(m, 0, n * sizeof(symdb_member));
        return m;
    }
    static symdb_member member(const char* name, symdb_type* t, uint32_t offset) {
        symdb_member m{};
        m.name = name;
        m.name_length = uint16_t(std::strlen(name));
        m.type = t;
        // Bits, not bytes: n at byte 4 is stored as 32.
        m.bit_offset = offset * 8;
        return m;
    }
    void var(const char* name, uint32_t at, symdb_type* t) {
        symdb_symbol v{};
        v.start = at;
        // The end address is inclusive: an int at 0x1000 ends at 0x1003.
        v.end = at + uint32_t(t->size) - 1;
        v.access_class = 0x11100000;
        v.kind = symk_variable;
        v.flags = symf_global | symf_memory;
        v.parent = global;
        v.form = symform_full;
        v.type = t;
        symdb_add_symbol(*st, v, name, int(std::strlen(name)));
    }

    // The prefix dump of a parse, or "KEY@offset" of its error.
    std::string parse(const std::string& text) {
        // The context is set up again for each text, so rows of a table do not depend on the tree
        // or heap of the row before.
        EXPECT_TRUE(hll_init_context(*h));
        EXPECT_TRUE(hll_set_text(*h, text.c_str()));
        try {
            hll_check_text_syntax(*h);
            return hll_tree_dump(h->current->tree);
        } catch (const hll_error& e) {
            // An error travels both in the exception and in h->error; the two must carry the same
            // key.
            EXPECT_STREQ(e.key, h->error.key);
            return std::string(e.key) + "@" + std::to_string(e.offset);
        }
    }
};

// One line of a table test: the text, and either the prefix dump or the KEY@offset string that
// parse() returns for it.
struct row {
    const char* text;
    const char* expected;
};

// The dumps put the operator first and show grouping by parentheses. Member access prints the
// member before the object, so x.m is (. m x), while x.*a keeps the written order. A type reads
// from the inside out: int (*)[3], a pointer to an array, is "int [3] *", and int *[3], an array
// of pointers, is "int * [3]".
TEST_F(hll_fixture, CPrecedenceAndAssociativity) {
    // The two error keys count differently. A syntax error gives the offset behind the token that
    // did not fit: in a?b,c:a the comma is at 3 and the error at 4. #hll_eolexp gives the first
    // unread character, so a) reports 1, the parenthesis itself. A leading comma in an argument
    // list is passed over, as f(,a) shows.
    const row rows[] = {
        {"a+b*c", "(+ a (* b c))"},
        {"a-b-c", "(- (- a b) c)"},
        {"a=b=c", "(= a (= b c))"},
        {"a+b=c", "(= (+ a b) c)"},
        {"a,b,c", "(, (, a b) c)"},
        {"a?b:c", "(?: a b c)"},
        {"a?b:c?a:b", "(?: a b (?: c a b))"},
        {"a=b?c:a", "(= a (?: b c a))"},
        {"a?b=c:a", "(?: a (= b c) a)"},
        {"a?b,c:a", "##hll_syntax@4"},
        {"a||b&&c|a^b&c", "(|| a (&& b (| c (^ a (& b c)))))"},
        {"a==b<c<<a+b", "(== a (< b (<< c (+ a b))))"},
        {"a!=b>=c", "(!= a (>= b c))"},
        {"a+=b", "(+= a b)"},
        {"a>>=b<<=c", "(>>= a (<<= b c))"},
        {"-a*b", "(* (neg a) b)"},
        {"-x.m", "(neg (. m x))"},
        {"*p++", "(deref (post++ p))"},
        {"!~a", "(! (~ a))"},
        {"++a--", "(++pre (post-- a))"},
        {"&x.m", "(addr (. m x))"},
        {"x.*a.b", "(.* x (. b a))"},
        {"x.*a*b", "(* (.* x a) b)"},
        {"p->*a", "(->* p a)"},
        {"x.m", "(. m x)"},
        {"p->m", "(-> m p)"},
        {"x.B::C::m", "(. m (base B::C x))"},
        {"x.B::m", "(. m (base B x))"},
        {"a[b]", "([] a b)"},
        {"a[b,c]", "([] a (, b c))"},
        {"a[b..c]", "([] a (.. b c))"},
        {"a..b", "##hll_syntax@3"},
        {"f()", "(call f)"},
        {"f(a,b+c)", "(call f a (+ b c))"},
        {"f(a)(b)", "(call (call f a) b)"},
        {"*[p]", "(*[] p)"},
        {"&[x].m", "(. m (&[] x))"},
        {"sizeof(int)", "4:int"},
        {"sizeof(struct S)", "8:int"},
        {"sizeof(T)", "8:int"},
        {"sizeof a", "(sizeof a)"},
        {"sizeof(a)", "(sizeof a)"},
        {"sizeof a+b", "(+ (sizeof a) b)"},
        {"(int)a", "(cast int a)"},
        {"(int*)a", "(cast int * a)"},
        {"(char*)p+1", "(+ (cast char * p) 1:int)"},
        {"(unsigned)a", "(cast unsigned int a)"},
        {"(unsigned short)a", "(cast unsigned short a)"},
        {"(long long)a", "(cast long long a)"},
        {"(unsigned long long int)a", "(cast unsigned long long a)"},
        {"(struct S*)p", "(cast struct S * p)"},
        {"(int (*)[3])p", "(cast int [3] * p)"},
        {"(int *[3])p", "(cast int * [3] p)"},
        // Parameter types are read, not kept.
        {"(int (*)(char *))p", "(cast int (*)() p)"},
        {"(int (*)(char *, struct S *))p+1", "(+ (cast int (*)() p) 1:int)"},
        {"(a)", "a"},
        {"(a+b)*c", "(* (+ a b) c)"},
        {"-(a)", "(neg a)"},
        {"int", "type:int"},
        {"struct S", "type:struct S"},
        {"T", "type:T"},
        {"MyInt", "type:MyInt"},
        {"B::m", "B::m"},
        {"B::~B", "(~ B::B)"},
        {"::a", "::a"},
        {"\"abc\"", "\"abc\""},
        {"zz", "?zz"},
        {"a+zz", "(+ a ?zz)"},
        {"a b", "##hll_syntax@3"},
        {"a+", "##hll_syntax@2"},
        {"(a", "##hll_syntax@2"},
        {"a)", "#hll_eolexp@1"},
        {"(a+b))", "#hll_eolexp@5"},
        {"a+*", "##hll_syntax@3"},
        {"f(,a)", "(call f a)"},
    };
    for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.text;
}

TEST_F(hll_fixture, CNumbersAndCharacters) {
    // Without a suffix a value up to 4294967295 is int and the next one is long long. In 0y
    // numbers a dot merely separates digits: 1010.0101 is 10100101, or 165. A bad digit is
    // reported behind itself (08 at 2), a character that starts no token at its own place (a;b at
    // 1).
    const row rows[] = {
        {"5", "5:int"},
        {"0x1F", "31:int"},
        {"017", "15:int"},
        {"0y1010.0101", "165:int"},
        {"0Y11", "3:int"},
        {"10l", "10:long"},
        {"10u", "10:unsigned int"},
        {"10U", "10:unsigned int"},
        {"4294967295", "4294967295:int"},
        {"4294967296", "4294967296:long long"},
        {"4294967296u", "4294967296:unsigned long long"},
        {"1.5", "1.5:double"},
        {"1.5e-3", "0.0015:double"},
        {".5", "0.5:double"},
        {"1..5", "##hll_syntax@3"},
        {"a[1..5]", "([] a (.. 1:int 5:int))"},
        {"10ul", "##hll_invdigit@4"},
        {"08", "##hll_invdigit@2"},
        {"0x1G", "##hll_invdigit@4"},
        {"0x1.5", "##hll_syntax@5"},
        {"'a'", "97:char"},
        {"'\\n'", "10:char"},
        {"'\\101'", "65:char"},
        {"'\\^A'", "1:char"},
        {"'\\^?'", "127:char"},
        {"'\\q'", "113:char"},
        {"'ab'", "##hll_invccons@2"},
        {"\"abc", "##hll_invccons@4"},
        {"a;b", "##hll_invchar@1"},
        {"a#b", "##hll_invchar@1"},
        {"-5", "(neg 5:int)"},
        {"-(5)", "(neg 5:int)"},
        {"-(-5+3)", "(neg (+ (neg 5:int) 3:int))"},
    };
    for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.text;
}

TEST_F(hll_fixture, CTypeErrors) {
    // The offset shows how far the lexer had read, which can be beyond the bad name: in (struct
    // Q*)a the name ends at 9, but the star was already read and the error says 10.
    const row rows[] = {
        {"struct Q", "#hll_nostype@8"},
        {"(struct Q*)a", "#hll_nostype@10"},
        {"(unsigned MyInt)a", "#hll_nostype@16"},
        {"MyInt::a", "#hll_notclass@8"},
        {"B::~C", "#hll_invdstr@5"},
        {"x.MyInt::m", "#hll_notclass@10"},
    };
    for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.text;
    // parse() catches the error, yet h->error keeps its detail until later work replaces it, so it
    // can be inspected afterwards. For an unknown struct the detail includes the keyword; for a
    // type that is no class it is the name alone.
    parse("struct Q");
    EXPECT_STREQ(h->error.detail, "struct Q");
    parse("MyInt::a");
    EXPECT_STREQ(h->error.detail, "MyInt");
}

TEST_F(hll_fixture, DeepNestingIsASyntaxErrorNotACrash) {
    // Longer than a context holds: through the parser's own entry.
    ASSERT_TRUE(hll_init_context(*h));
    // Parentheses and the two prefix operators nest in different ways in the grammar, so each gets
    // its own text. All must hit a depth limit and raise, not exhaust the stack.
    for (const std::string& deep : {std::string(20000, '(') + "a" + std::string(20000, ')'),
                                    std::string(30000, '-') + "a", std::string(30000, '*') + "a"}) {
        const char* t = deep.c_str();
        try {
            hll_parse_expression(*h, &t, false);
            // Reached only when no error was raised; without it, a parser that accepted the text
            // would pass the test unnoticed.
            ADD_FAILURE() << "parsed " << deep.size() << " characters of nesting";
        } catch (const hll_error& e) {
            EXPECT_STREQ(e.key, "##hll_syntax");
        }
    }
    // Within the limit the tree is whole.
    EXPECT_EQ(parse(std::string(50, '(') + "a" + std::string(50, ')')), "a");
}

TEST_F(hll_fixture, LongOperatorChainsKeepTheirWholeTree) {
    // A left-associative chain nests as deep as it is long without any
    // parenthesis (texts this long come from macro expansions).
    ASSERT_TRUE(hll_init_context(*h));
    const int n = 30000;
    std::string text = "a";
    for (int i = 1; i < n; ++i) text += "+a";
    const char* t = text.c_str();
    hll_tree* tree = hll_parse_expression(*h, &t, false);
    // A chain of n operands has n - 1 operators, grouped to the left: for n = 3 the dump is (+ (+
    // a a) a). The opening parts therefore all come before the first operand. Both the parser and
    // hll_tree_dump have to cope with 29999 levels here.
    std::string expected;
    for (int i = 1; i < n; ++i) expected += "(+ ";
    expected += "a";
    for (int i = 1; i < n; ++i) expected += " a)";
    EXPECT_EQ(hll_tree_dump(tree), expected);
}

TEST_F(hll_fixture, EntryNeedsALanguageAnExpressionAndItsEnd) {
    EXPECT_EQ(parse(""), "#hll_noexpr@0");
    EXPECT_EQ(parse("a b"), "##hll_syntax@3");
    // The parse stops at an unmatched ")"; the rest is not the end.
    EXPECT_EQ(parse("a)b"), "#hll_eolexp@1");
    EXPECT_EQ(parse("a ;"), "##hll_invchar@2");
    // A database without a program offers no language, so the parse is refused before the grammar
    // matters. This state is local to the test and TearDown does not know it, hence its own reset
    // at the end.
    symdb_state empty;
    hll_state none;
    none.symbols = &empty;
    ASSERT_TRUE(hll_init_context(none));
    hll_set_text(none, "a");
    try {
        hll_check_text_syntax(none);
        ADD_FAILURE() << "parsed without a program";
    } catch (const hll_error& e) {
        EXPECT_STREQ(e.key, "#hll_nolang");
    }
    hll_reset_context(none);
}

TEST_F(hll_fixture, StopAtCommaAndLexerPosition) {
    // hll_parse_expression moves the caller's pointer to the first unread character. With true as
    // the last argument a top-level comma ends the expression and stays unread; with false it is
    // an operator and becomes the root of the tree.
    ASSERT_TRUE(hll_init_context(*h));
    const char* text = "a+b, c";
    hll_tree* t = hll_parse_expression(*h, &text, true);
    EXPECT_EQ(hll_tree_dump(t), "(+ a b)");
    EXPECT_STREQ(text, ", c");
    const char* whole = "a+b, c";
    t = hll_parse_expression(*h, &whole, false);
    EXPECT_EQ(hll_tree_dump(t), "(, (+ a b) c)");
    // An unmatched ")" ends the expression and stays unread.
    const char* closed = "(a+b))*c";
    t = hll_parse_expression(*h, &closed, false);
    EXPECT_EQ(hll_tree_dump(t), "(+ a b)");
    EXPECT_STREQ(closed, ")*c");
}

TEST_F(hll_fixture, MacrosExpandAsThePreprocessorDoes) {
    symdb_user_add_macro(*st, "MAX(a,b)", "((a)>(b)?(a):(b))");
    symdb_user_add_macro(*st, "SQ(x)", "((x)*(x))");
    symdb_user_add_macro(*st, "TWICE(y)", "SQ(y)+SQ(y)");
    symdb_user_add_macro(*st, "stdin", "stdin");
    symdb_user_add_macro(*st, "SELF", "SELF+1");
    symdb_user_add_macro(*st, "NOARGS()", "a");
    symdb_user_add_macro(*st, "ONE", "1");
    // The macros are added after SetUp has finished loading, so the program is finished once more
    // before they are looked up.
    symdb_finish_program(*st);
    ASSERT_TRUE(hll_init_context(*h));
    // Arguments keep their blanks, as ( b) shows. The result is scanned again, which turns TWICE
    // into two SQ expansions, but a macro's own name inside its body stays as it is; otherwise
    // stdin and SELF would expand for ever. Text in string literals is left alone.
    const row rows[] = {
        {"MAX(a, b)", "((a)>( b)?(a):( b))"},
        {"SQ(x)", "((x)*(x))"},
        {"SQ(ONE)", "((1)*(1))"},
        {"TWICE(a)", "((a)*(a))+((a)*(a))"},
        {"stdin", "stdin"},
        {"SELF", "SELF+1"},
        {"NOARGS()", "a"},
        {"\"SQ(x)\"+ONE", "\"SQ(x)\"+1"},
        {"a+b", "a+b"},
    };
    for (const row& r : rows) EXPECT_STREQ(hll_expand_macros(*h, r.text), r.expected) << r.text;
    // Too many arguments, a missing closing parenthesis, and a macro with parameters or empty
    // parentheses named without them. A C preprocessor would leave that last case unexpanded; here
    // it is an error.
    for (const char* bad : {"SQ", "SQ(a,b)", "SQ(a", "NOARGS"}) {
        try {
            hll_expand_macros(*h, bad);
            ADD_FAILURE() << bad;
        } catch (const hll_error& e) {
            EXPECT_STREQ(e.key, "#hll_macexperr") << bad;
        }
    }
    // parse() expands macros as well. The parentheses of the macro body only steer the grouping
    // and leave no nodes in the tree.
    EXPECT_EQ(parse("MAX(a,b)"), "(?: (> a b) a b)");
}

TEST_F(hll_fixture, NestedMacroCallsCannotMultiplyTheTextWithoutEnd) {
    // Each level repeats its argument 50 times: five levels would make
    // 50^5 characters within the expansion and substitution counts.
    std::string body;
    // The body is 50 x with 49 plus signs between them, 99 characters.
    for (int i = 0; i < 50; ++i) body += i ? "+x" : "x";
    symdb_user_add_macro(*st, "D(x)", body.c_str());
    symdb_finish_program(*st);
    ASSERT_TRUE(hll_init_context(*h));
    // Two levels still fit: the inner call gives 99 characters, the outer one 50 copies of them
    // and 49 plus signs, 4999 in all, which is 50 * 50 * 2 - 1.
    EXPECT_EQ(std::string(hll_expand_macros(*h, "D(D(1))")).size(), 50u * 50u * 2u - 1u);
    try {
        hll_expand_macros(*h, "D(D(D(D(D(1)))))");
        ADD_FAILURE() << "expanded without a bound";
    } catch (const hll_error& e) {
        EXPECT_STREQ(e.key, "#hll_macexperr");
    }
}

TEST_F(hll_fixture, ContextHeapAndErrors) {
    ASSERT_TRUE(hll_init_context(*h));
    // Blocks survive a growth of the heap into new chunks.
    std::vector<char*> blocks;
    // 300 strings of 40 characters are at least 12000 bytes. The pointers are kept and read again
    // after the loop, so growing the heap must not move blocks already handed out.
    for (int i = 0; i < 300; ++i) {
        char* b = hll_heap_strdup(*h, std::string(40, char('a' + i % 26)).c_str(), 40);
        blocks.push_back(b);
    }
    for (int i = 0; i < 300; ++i) EXPECT_EQ(blocks[size_t(i)][0], char('a' + i % 26));
    void* big = hll_alloc(*h, 10000);
    // Writing the whole block makes sure that a request this large really got its full size.
    std::memset(big, 1, 10000);
    // A detail of more than 39 characters is cut.
    try {
        // The limit holds for both copies of the detail, the one in the exception and the one in
        // h->error, which is checked after the handler.
        hll_raise_detail(*h, "#hll_nofield", std::string(60, 'n').c_str());
    } catch (const hll_error& e) {
        EXPECT_EQ(e.detail.size(), 39u);
    }
    EXPECT_EQ(std::strlen(h->error.detail), 39u);
    // A reset releases the heap and leaves a null pointer. An allocation after that does not start
    // a new heap but raises the out-of-memory error, so hll_init_context has to come first.
    hll_reset_context(*h);
    EXPECT_EQ(h->current->heap, nullptr);
    EXPECT_THROW(hll_alloc(*h, 4), hll_error);
    EXPECT_STREQ(h->error.key, "!out of memory");
}

TEST_F(hll_fixture, CachedTreeIsParsedOncePerGeneration) {
    ASSERT_TRUE(hll_init_context(*h));
    hll_set_text(*h, "a+b");
    // The evaluator is not installed: the parse happens, then the service
    // refuses; the tree stays below the mark.
    EXPECT_THROW(hll_evaluate_text_cached(*h), hll_error);
    hll_tree* first = h->current->tree;
    ASSERT_NE(first, nullptr);
    EXPECT_THROW(hll_evaluate_text_cached(*h), hll_error);
    // The same pointer after the second call shows that the tree was reused. The failed evaluation
    // must not discard it.
    EXPECT_EQ(h->current->tree, first);
    // A change of the symbol generation makes the cached tree out of date, since it may refer to
    // symbols that have changed. After the new parse only the dump is compared, because the new
    // tree may lie at any address.
    st->generation++;
    EXPECT_THROW(hll_evaluate_text_cached(*h), hll_error);
    EXPECT_EQ(hll_tree_dump(h->current->tree), "(+ a b)");
}

TEST(HllTree, PrefixRewriteOfEveryShape) {
    hll_state h;
    ASSERT_TRUE(hll_init_context(h));
    hll_tree* t = hll_tree_new(h);
    // The nodes refer to the type by pointer and the dump prints its name, so it has to exist as
    // long as the tree; a static object does.
    static symdb_type it = [] {
        symdb_type x{};
        x.name = "int";
        x.name_length = 3;
        return x;
    }();
    // f("s", 1) ? this->m : ?q  ... built postfix by hand.
    hll_tree_node_text(h, hn_string, "s", 1);  // callee stand-in
    hll_tree_int(h, &it, 1);
    hll_tree_int64(h, &it, 0x100000000ull);
    // The 2 is the number of arguments. In postfix order the callee comes first, then the
    // arguments, then the call node that gathers all three.
    hll_tree_node_word(h, hn_call, 2);
    hll_tree_this(h);
    hll_tree_node_text(h, hn_member_arrow, "a_long_member_name_over_16", 26);
    hll_tree_unresolved(h, "##sym_notfnd", 7, "q", 1);
    hll_tree_node(h, hn_conditional);
    hll_tree_node_pointer(h, hn_cast, &it);
    // Every round adds a number and a plus that takes the whole tree so far as its left operand,
    // so 0 ends up innermost and 39 outermost. The loop building the expected text wraps it in the
    // same order.
    for (int i = 0; i < 40; ++i) {  // forces growth past 32 cells
        hll_tree_int(h, &it, uint32_t(i));
        hll_tree_node(h, hn_add);
    }
    // The nodes were added through h.parse.tree, so the count is taken over from there before the
    // rewrite goes through t.
    t->count = h.parse.tree->count;
    hll_tree_to_prefix(h, t);
    std::string expected = "(cast int (?: (call \"s\" 1:int 4294967296:int) (-> a_long_member_name_over_16 this) ?q))";
    for (int i = 0; i < 40; ++i) expected = "(+ " + expected + " " + std::to_string(i) + ":int)";
    EXPECT_EQ(hll_tree_dump(t), expected);
    hll_reset_context(h);
}

TEST(HllEscapes, Table) {
    // The text starts behind the backslash, and "used" is how far the pointer moves. Octal stops
    // after three digits and is not cut to a byte: 7777 gives 0777 = 511. At the end of the text
    // the result is 0 and nothing is consumed; a line break gives -2. A caret applies to an escape
    // too: ^\101 is control-A, 1.
    const struct {
        const char* text;
        int value;
        size_t used;
    } rows[] = {{"101", 65, 3}, {"7777", 511, 3}, {"^A", 1, 2}, {"^?", 127, 2}, {"n", 10, 1},
                {"e", 27, 1},   {"q", 'q', 1},    {"", 0, 0},   {"\n", -2, 1}, {"^\\101", 1, 5}};
    for (const auto& r : rows) {
        const char* p = r.text;
        EXPECT_EQ(hll_char_escape(&p), r.value) << r.text;
        EXPECT_EQ(size_t(p - r.text), r.used) << r.text;
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Runs the parser under language flags of the test's choice. The override takes the place of the
// language selected in the database, so no loaded file is needed for Modula-2, CHILL or Ada.
struct language_fixture : hll_fixture {
    hll_language_record language = hll_powerpc_c_language();
    void use(uint32_t flags) {
        language.flags = flags;
        h->language_override = &language;
    }
};

TEST_F(language_fixture, PascalFamily) {
    // Numbers are unsigned int unless they belong to the operand of a minus: -a[5] has 5:int, but
    // in -a*2 the operand ends before the star and 2 is unsigned again. AND binds like a
    // multiplication and OR like an addition, both tighter than a comparison. The suffix B means
    // octal (17B is 15), C an octal character code (101C is 65). Keywords count in capitals only,
    // so "and" is a plain name.
    const row rows[] = {
        {"a = b AND c", "(== a (&& b c))"},
        {"a + b OR c", "(|| (+ a b) c)"},
        {"a < b & c", "(< a (&& b c))"},
        {"a DIV b MOD c * a", "(* (% (div a b) c) a)"},
        {"a := b + 1", "(= a (+ b 1:unsigned int))"},
        {"a := b := c", "##hll_syntax@9"},
        {"5", "5:unsigned int"},
        {"-5", "(neg 5:int)"},
        {"-(5)", "(neg 5:int)"},
        {"-(-5+3)", "(neg (+ (neg 5:int) 3:unsigned int))"},
        {"-a[5]", "(neg ([,] a 5:int))"},
        {"-a*2", "(* (neg a) 2:unsigned int)"},
        {"17B", "15:unsigned int"},
        {"101C", "65:char"},
        {"0FFH", "255:unsigned int"},
        {"0x1F", "31:unsigned int"},
        {"12", "12:unsigned int"},
        {"1.5", "1.5:double"},
        {"1E5", "##hll_invdigit@3"},
        {"19B", "##hll_invdigit@3"},
        {"1.5H", "##hll_invdigit@4"},
        {"'x'", "120:char"},
        {"\"x\"", "120:char"},
        {"'xy'", "\"xy\""},
        {"'x", "##hll_invccons@2"},
        {"ORD(c)", "##hll_syntax@3"},
        {"HIGH(a)", "##hll_syntax@4"},
        {"INC(a, 2)", "(+= a 2:unsigned int)"},
        {"INC(a)", "(++pre a)"},
        {"DEC(a, b)", "(-= a b)"},
        {"a IN [1, 3..5]", "(in a (set 1:unsigned int (.. 3:unsigned int 5:unsigned int)))"},
        {"a IN []", "(in a (set))"},
        {"a^.m", "(. m (deref a))"},
        {"a[1, 2]", "([,] a 1:unsigned int 2:unsigned int)"},
        {"a[1..2]", "([,] a (.. 1:unsigned int 2:unsigned int))"},
        {"f(a, b)", "(call f a b)"},
        {"f()", "(call f)"},
        {"NOT a", "(! a)"},
        {"~a", "(! a)"},
        {"+a", "(plus a)"},
        {"a # b", "(!= a b)"},
        {"a <> b", "(!= a b)"},
        {"a >= b", "(>= a b)"},
        {"int(a)", "(cast int a)"},
        {"int", "type:int"},
        {"^int", "type:int *"},
        {"SIZE(int)", "4:int"},
        {"SIZE a", "(sizeof a)"},
        {"SIZE(a)", "(sizeof a)"},
        {"a : b", "##hll_invchar@2"},
        {"and", "?and"},
        {"a;", "##hll_invchar@1"},
    };
    // The four languages must agree on the whole table, although Ada has a grammar value of its
    // own; the flags in the message tell which one failed.
    for (uint32_t flags : {hll_lang_pascal, hll_lang_modula2, hll_lang_chill, hll_lang_ada}) {
        use(flags);
        for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.text << " language " << flags;
    }
}

TEST_F(language_fixture, PlmGrammar) {
    use(hll_lang_plm);
    // Parentheses after a name may be a call or an index, and the parse leaves that open as
    // call/index. A leading dot takes the address. The suffix B is binary here, so 101B is 5 and
    // 102B has a bad digit, while the Pascal table reads B as octal. The # comparison, IN and sets
    // are not part of this grammar.
    const row rows[] = {
        {"a XOR b OR c", "(|| (xor a b) c)"},
        {"a OR b AND c", "(|| a (&& b c))"},
        {"a = b XOR c", "(== a (xor b c))"},
        {".x.m", "(addr (. m x))"},
        {"@x", "(addr x)"},
        {"a(3)", "(call/index a 3:unsigned int)"},
        {"a(1, 2..3)", "(call/index a 1:unsigned int (.. 2:unsigned int 3:unsigned int))"},
        {"a[1]", "([,] a 1:unsigned int)"},
        {"101B", "5:unsigned int"},
        {"17O", "15:unsigned int"},
        {"17Q", "15:unsigned int"},
        {"12D", "12:unsigned int"},
        {"0FFH", "255:unsigned int"},
        {"102B", "##hll_invdigit@4"},
        {"-7", "(neg 7:int)"},
        {"a PLUS b MINUS c", "(- (+ a b) c)"},
        {"a MOD b * c", "(* (% a b) c)"},
        {"a := 1", "(= a 1:unsigned int)"},
        {"a # b", "##hll_syntax@3"},
        {"a IN b", "##hll_syntax@4"},
        {"[1]", "##hll_syntax@1"},
        {"int(a)", "(cast int a)"},
        {"'ab'", "\"ab\""},
    };
    for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.text;
}

TEST_F(language_fixture, SignFlagStartsUnsignedAtEveryParse) {
    use(hll_lang_pascal);
    // An abandoned parse between a minus and its operand's end.
    EXPECT_EQ(parse("-(5"), "##hll_syntax@3");
    // The failed parse broke off while the minus was in force. Had that carried over, this number
    // would come out as 5:int.
    EXPECT_EQ(parse("5"), "5:unsigned int");
}

TEST_F(hll_fixture, TheSelectedLanguageChoosesTheGrammar) {
    EXPECT_STREQ(symdb_current_loaded_file(*st).name, "C");
    // The same text shows which grammar is at work: an assignment of a bitwise and in C, a
    // comparison with a logical and in Pascal.
    EXPECT_EQ(parse("a = b & c"), "(= a (& b c))");
    symdb_select_loaded_file(*st, uint32_t(symdb_find_language(*st, "PASCAL")));
    EXPECT_EQ(parse("a = b & c"), "(== a (&& b c))");
    EXPECT_EQ(parse("x.m^"), "(deref (. m x))");
    symdb_select_loaded_file(*st, uint32_t(symdb_find_language(*st, "PLM")));
    EXPECT_EQ(parse(".x.m"), "(addr (. m x))");
    symdb_select_loaded_file(*st, uint32_t(symdb_find_language(*st, "C")));
    EXPECT_EQ(parse("x.m"), "(. m x)");
}

TEST(HllGrammar, ChosenByLanguageFlags) {
    // When several flags are set, PL/M wins over Ada and Ada over Pascal. No flag at all gives the
    // C grammar.
    const struct {
        uint32_t flags;
        hll_grammar grammar;
    } rows[] = {{hll_lang_c, hll_grammar_c},          {hll_lang_cplusplus, hll_grammar_c},
                {hll_lang_java, hll_grammar_c},       {hll_lang_pearl, hll_grammar_c},
                {0, hll_grammar_c},                   {hll_lang_modula2, hll_grammar_pascal},
                {hll_lang_pascal, hll_grammar_pascal}, {hll_lang_chill, hll_grammar_pascal},
                {hll_lang_ada, hll_grammar_ada},      {hll_lang_ada | hll_lang_pascal, hll_grammar_ada},
                {hll_lang_plm | hll_lang_ada, hll_grammar_plm}};
    for (const auto& r : rows) EXPECT_EQ(hll_grammar_of(r.flags), r.grammar) << r.flags;
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST(HllExpressionEnd, ExtentInTheCommandLine) {
    // A blank ends the expression unless it is inside parentheses or quotes, or beside an
    // assignment that has a right-hand side: "a = 5" is taken whole, "a =" stops after a. A blank
    // or semicolon that ends it is skipped, so the rest starts at the next word. With "spaces"
    // set, blanks around other operators belong to the expression too.
    const struct {
        const char* line;
        const char* expression;
        const char* rest;
        bool spaces;
    } rows[] = {
        {"a b", "a", "b", false},
        {"a = 5", "a = 5", "", false},
        {"a := 5", "a := 5", "", false},
        {"a =", "a", "=", false},
        {"a = ", "a", "= ", false},
        {"(a + b) * c", "(a + b)", "* c", false},
        {"(a + b)", "(a + b)", "", false},
        {"x;y", "x", "y", false},
        {"f(\"a b\", 'c d') e", "f(\"a b\", 'c d')", "e", false},
        {"\"a b", "\"a b", "", false},
        {"a + b", "a + b", "", true},
        {"a :", "a", ":", false},
    };
    hll_state h;
    interp_state& s = interp();
    for (const auto& r : rows) {
        // The function reads the interpreter's shared line buffer from s.scan on and leaves s.scan
        // at the rest, so both are set anew for each row.
        std::strcpy(s.buffer, r.line);
        s.scan = 0;
        h.formats.current.spaces = r.spaces;
        int start = -1;
        const int length = hll_expression_end(h, &start);
        EXPECT_EQ(start, 0) << r.line;
        EXPECT_EQ(std::string(r.line, size_t(length)), r.expression) << r.line;
        EXPECT_STREQ(s.buffer + s.scan, r.rest) << r.line;
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// What the symbol chooser was asked, and what it answers.
struct chooser_call {
    std::string text;
    int length;
    int position;
    int flags;
};
// The chooser is installed as a plain function, so what it records and answers has to live outside
// the fixture. These variables are shared between tests, which is why SetUp clears them.
std::vector<chooser_call> chooser_calls;
int chooser_answer = 0;
int recording_chooser(const char* text, int length, int position, int flags) {
    chooser_calls.push_back({text, length, position, flags});
    return chooser_answer;
}

struct completion_fixture : hll_fixture {
    void SetUp() override {
        hll_fixture::SetUp();
        // The chooser's quiet end finishes the command through the interpreter.
        interp_reset();
        chooser_calls.clear();
        chooser_answer = 0;
        // The service belongs to the database made by the base SetUp, so it can be installed only
        // after that has run.
        st->services.choose_symbol = recording_chooser;
    }
};

TEST_F(completion_fixture, NameLookupsAskTheChooserOnlyWhileCompletionIsOn) {
    EXPECT_EQ(parse("a+zz"), "(+ a ?zz)");
    EXPECT_TRUE(chooser_calls.empty());

    h->completion_mode = true;
    // This base survives the hll_init_context inside parse(). The chooser gets it unchanged as the
    // position: for zz, at offset 2 of the text, it is 11 and not 13.
    h->parse.name_offset_base = 11;  // where the expression starts in the line
    EXPECT_EQ(parse("a+zz"), "(+ a ?zz)");
    ASSERT_EQ(chooser_calls.size(), 2u);
    EXPECT_EQ(chooser_calls[0].text, "a");
    EXPECT_EQ(chooser_calls[1].text, "zz");
    EXPECT_EQ(chooser_calls[1].length, 2);
    EXPECT_EQ(chooser_calls[1].position, 11);
    EXPECT_EQ(chooser_calls[1].flags, hll_complete_name);

    // A complete name stands as the lookup resolved it.
    chooser_answer = hll_completion_complete;
    EXPECT_EQ(parse("a+zz"), "(+ a ?zz)");

    // The chooser took over the command line: the parse ends with nothing
    // to report.
    chooser_answer = hll_completion_took_line;
    // This case does not go through parse(), because the error it expects has a null key, and
    // parse() would build a string from it.
    ASSERT_TRUE(hll_init_context(*h));
    ASSERT_TRUE(hll_set_text(*h, "a+1"));
    // A leftover key is planted to show that the quiet end clears it; otherwise an old message
    // could be reported for a command that did not fail.
    h->error.key = "#hll_nolvalue";
    bool unwound = false;
    try {
        hll_check_text_syntax(*h);
    } catch (const hll_error& e) {
        unwound = true;
        EXPECT_EQ(e.key, nullptr);
    }
    EXPECT_TRUE(unwound);
    EXPECT_EQ(h->error.key, nullptr);
}

TEST_F(completion_fixture, ExpressionExtentAsksTheChooserWhenTheLineRuns) {
    interp_state& s = interp();
    std::strcpy(s.buffer, "Var.View  a* b");
    // The argument starts at 10, behind the eight characters of the command and two blanks. From
    // there "a*" is the expression, which gives the length 2.
    s.scan = 10;
    // While the line is typed the chooser is left alone.
    s.execute_mode = exec_preview;
    EXPECT_EQ(hll_expression_end(*h, nullptr), 2);
    EXPECT_TRUE(chooser_calls.empty());

    s.execute_mode = exec_run;
    // The previous call moved the scan position past the expression, so it is put back before
    // every further call.
    s.scan = 10;
    EXPECT_EQ(hll_expression_end(*h, nullptr), 2);
    ASSERT_EQ(chooser_calls.size(), 1u);
    EXPECT_EQ(chooser_calls[0].text, "a*");
    EXPECT_EQ(chooser_calls[0].position, 10);
    EXPECT_EQ(chooser_calls[0].flags, hll_complete_expression);
    // The extent search stores where the expression starts, so that name lookups in the later
    // parse can hand the chooser a position in the line.
    EXPECT_EQ(h->parse.name_offset_base, 10);

    // The chooser took the line: the command ends quietly.
    chooser_answer = hll_completion_took_line;
    s.scan = 10;
    // This ends the whole command, not just the expression, so it is a command_abort and not an
    // hll_error.
    EXPECT_THROW(hll_expression_end(*h, nullptr), command_abort);
    // The interpreter state is shared by the process; the run mode must not leak into other tests.
    s.execute_mode = exec_preview;
}

TEST_F(hll_fixture, NamesThatAreNoSymbolDenoteTheRangeBeingBrowsed) {
    const hll_range_item range{0x4000, 0x40ff, 0x11100000};
    EXPECT_EQ(parse("zz+1"), "(+ ?zz 1:int)");
    // Only a pointer to the local range is stored, so it has to be cleared before the test
    // returns.
    h->range_item = &range;
    const row rows[] = {
        {"zz", "range:4000--40FF"},
        {"zz+1", "(+ range:4000--40FF 1:int)"},
        {"a+zz", "(+ a range:4000--40FF)"},  // a symbol wins
        {"zz[2]", "([] range:4000--40FF 2:int)"},
        {"x.zz", "(. zz x)"},                // a member name
        {"T", "range:4000--40FF"},           // tried before the type names
        {"struct zz", "#hll_nostype@9"},
    };
    for (const row& r : rows) EXPECT_EQ(parse(r.text), r.expected) << r.text;
    // The Pascal-family grammar has no range items.
    symdb_select_loaded_file(*st, uint32_t(symdb_find_language(*st, "PASCAL")));
    EXPECT_EQ(parse("zz"), "?zz");
    symdb_select_loaded_file(*st, uint32_t(symdb_find_language(*st, "C")));
    h->range_item = nullptr;
}

// A built-in function's argument that names nothing the program knows is
// passed as its text; a string literal as the string.
TEST_F(hll_fixture, BuiltInFunctionsTakeUnknownNamesAsTheirText) {
    // The length shows what was passed: xyz counts 3, the string literal counts without its
    // quotes, and zz gives 2, to which 1 is added outside the call.
    const std::pair<const char*, int64_t> rows[] = {
        {"\\string_len(xyz)", 3},
        {"\\string_len(\"abcd\")", 4},
        {"\\string_len(zz)+1", 3},
    };
    for (const auto& [text, length] : rows) {
        EXPECT_TRUE(hll_init_context(*h));
        EXPECT_TRUE(hll_set_text(*h, text));
        h->formats.current.open = var_open_plain;
        EXPECT_EQ(hll_value_as_int64(*h, hll_evaluate_text(*h)), length) << text;
    }
    // Outside a built-in function's arguments the name stays unknown.
    EXPECT_EQ(parse("xyz+1"), "(+ ?xyz 1:int)");
}

TEST_F(hll_fixture, TheRangeBeingBrowsedIsOneMemoryValueAsLongAsTheRange) {
    const hll_range_item range{0x4000, 0x40ff, 0x11100000};
    h->range_item = &range;
    // Each text gets a fresh context; "how" selects evaluation for the value or for the type
    // alone.
    auto evaluate = [&](const char* text, hll_value* (*how)(hll_state&)) {
        EXPECT_TRUE(hll_init_context(*h));
        EXPECT_TRUE(hll_set_text(*h, text));
        return how(*h);
    };
    symdb_type* const default_type = hll_basic_type(*h, hbt_default);

    // Value: the range's bytes in target memory, not yet read.
    hll_value* v = evaluate("zz", hll_evaluate_text);
    EXPECT_EQ(v->location, uint32_t(hll_loc_memory));
    EXPECT_EQ(v->address.offset, 0x4000u);
    EXPECT_EQ(v->address.access_class, 0x11100000u);
    // Both ends belong to the range: 0x40FF - 0x4000 + 1 = 0x100. The window below is limited to
    // the cache size, whereas the two-byte range further on fits and keeps a window of 2.
    EXPECT_EQ(v->size, 0x100);
    EXPECT_EQ(v->window_length, hll_cache_size);
    EXPECT_EQ(v->type, default_type);
    EXPECT_EQ(v->stale, 1);

    // Type: a placeholder in target memory, nothing read.
    v = evaluate("zz", hll_evaluate_text_typed);
    EXPECT_EQ(v->location, uint32_t(hll_loc_memory));
    EXPECT_EQ(v->type, default_type);
    EXPECT_EQ(v->status, hvs_not_available);

    // Its size is the range's, its address the range's start as a data
    // pointer in the range's class.
    EXPECT_EQ(hll_value_as_int64(*h, evaluate("sizeof(zz)", hll_evaluate_text)), 0x100);
    v = evaluate("&zz", hll_evaluate_text);
    EXPECT_EQ(v->type, hll_basic_type(*h, hbt_data_pointer));
    const hll_address a = hll_value_as_address(*h, v);
    EXPECT_EQ(a.offset, 0x4000u);
    EXPECT_EQ(a.access_class, 0x11100000u);
    v = evaluate("&zz", hll_evaluate_text_typed);
    EXPECT_EQ(hll_kind_of(v->type), hll_kind_pointer);
    EXPECT_EQ(hll_target_type(v->type), default_type);

    // A short range keeps its own length; one that ends before it starts
    // is refused.
    const hll_range_item two{0x4000, 0x4001, 0x11100000};
    h->range_item = &two;
    v = evaluate("zz", hll_evaluate_text);
    EXPECT_EQ(v->size, 2);
    EXPECT_EQ(v->window_length, 2);
    // Counted with both ends this range has length 0, not a negative one, and it still has to be
    // refused.
    const hll_range_item reversed{0x4001, 0x4000, 0x11100000};
    h->range_item = &reversed;
    // The key stays empty if nothing is raised, so the comparison after the handler also catches a
    // missing error.
    std::string key;
    try {
        evaluate("zz", hll_evaluate_text);
    } catch (const hll_error& e) {
        key = e.key;
    }
    EXPECT_EQ(key, "#hll_negsized");
    h->range_item = nullptr;
}

}  // namespace
}  // namespace ksx::test
