// Macros (substitution, lookup through the frames, LOCAL, GLOBAL, ENTRY,
// locks) and encrypted script containers.
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/services.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

struct script_macros_test : script_test {
    static std::string value(const char* name) {
        const macro_item* m = macro_find(name);
        return m ? m->value : "<none>";
    }
};

struct subst_case {
    const char* line;
    const char* result;
    int answer;
    // A plan is made for the line (one plain pass, no "&(name)").
    bool planned = true;
};

TEST_F(script_macros_test, SubstitutionReplacesVisibleReferencesOnly) {
    macro_set("&a", "1");
    macro_set("&q", "x\"y");
    macro_set("&p", "&a");
    macro_set("&name_2", "n");
    const subst_case cases[] = {
        {"PRINT &a", "PRINT 1", 1},
        {"PRINT &(a)b", "PRINT 1b", 1, false},
        {"PRINT &ab", "PRINT &ab", 1},          // undefined: stays as written
        {"PRINT &(ab)", "PRINT &(ab)", 1, false},
        {"PRINT &name_2.", "PRINT n.", 1},
        {"PRINT \"&q\"", "PRINT \"x\"\"y\"", 1},  // quotes doubled inside a string
        {"PRINT &q", "PRINT x\"y", 1},
        {"PRINT & &( &(a", "PRINT & &( &(a", 1},
        {"&a=&a+1", "&a=1+1", 1},               // the assigned name is kept
        {"&p=&p", "&p=&a", 1},                  // one pass
        {"&&p=&p", "&&p=1", 1, false},                 // passes while something changes
        {"ENTRY &a", "ENTRY &a", 0, false},            // never substituted
        {"local &a", "local &a", 0, false},
        {"B::GLOBAL &a", "B::GLOBAL &a", 0, false},
        {"INKEY &a", "INKEY &a", 0, false},
        {"ENTER &a", "ENTER &a", 0, false},
        {"READ #1 &a", "READ #1 &a", 0, false},         // READ: only a leading macro argument
        {"READ &a &a", "READ 1 &a", 1, false},         // and only its first reference
        // Character constants hold no string quote: the quote state goes on
        // across them, so a reference inside the string behind still has
        // its quotes doubled.
        {"PRINT '\"'+\"&q\"", "PRINT '\"'+\"x\"\"y\"", 1},
        {"PRINT '''+\"&q\"+'\"'", "PRINT '''+\"x\"\"y\"+'\"'", 1},
        {"PRINT ''+\"&q\"", "PRINT ''+\"x\"\"y\"", 1},
        {"PRINT \"'\"+&q", "PRINT \"'\"+x\"y", 1},  // inside a string ' is plain
        {"&a='\"'+\"&q\"", "&a='\"'+\"x\"\"y\"", 1},
        {"B::PRINT &a", "B::PRINT 1", 1},
        {"  PRINT &a&name_2 \"&q&a\" &ab&a", "  PRINT 1n \"x\"\"y1\" &ab1", 1},
        {"PRINT \"a\" &", "PRINT \"a\" &", 1},
        {"B::&p=&p", "B::&p=&a", 1},
    };
    for (const subst_case& c : cases) {
        char buf[script_buffer_size];
        std::strcpy(buf, c.line);
        EXPECT_EQ(macro_substitute(buf), c.answer) << c.line;
        EXPECT_STREQ(buf, c.result) << c.line;
        // The line's plan substitutes the same.
        const script_macro_plan* plan = macro_plan_make(script_state().current, c.line);
        EXPECT_EQ(plan != nullptr, c.planned) << c.line;
        if (!plan) continue;
        char planned[script_buffer_size];
        std::strcpy(planned, c.line);
        EXPECT_TRUE(macro_plan_apply(*plan, planned)) << c.line;
        EXPECT_STREQ(planned, c.result) << c.line;
    }
    // A result longer than the line buffer is refused, planned or not.
    macro_set("&big", std::string(3000, 'b').c_str());
    char buf[script_buffer_size] = "PRINT &big &big";
    EXPECT_THROW(macro_substitute(buf), command_abort);
    EXPECT_EQ(msg_state().last_key, "#pra_linetoolong");
    EXPECT_STREQ(buf, "PRINT &big &big");
    msg_state().last_key.clear();
    const script_macro_plan* plan = macro_plan_make(script_state().current, buf);
    ASSERT_NE(plan, nullptr);
    EXPECT_THROW(macro_plan_apply(*plan, buf), command_abort);
    EXPECT_EQ(msg_state().last_key, "#pra_linetoolong");
    EXPECT_STREQ(buf, "PRINT &big &big");
}

TEST_F(script_macros_test, APlannedLineFindsWhatItsNamesFindNow) {
    macro_set("&a", "1");
    const char* const line = "PRINT &a &b \"&a\"";
    const script_macro_plan* plan = macro_plan_make(script_state().current, line);
    ASSERT_NE(plan, nullptr);
    const auto apply = [&] {
        char buf[script_buffer_size];
        std::strcpy(buf, line);
        EXPECT_TRUE(macro_plan_apply(*plan, buf));
        return std::string(buf);
    };
    EXPECT_EQ(apply(), "PRINT 1 &b \"1\"");
    macro_set("&a", "x\"y");  // a new value of the same macro
    EXPECT_EQ(apply(), "PRINT x\"y &b \"x\"\"y\"");
    macro_set("&b", "2");  // made after the plan
    EXPECT_EQ(apply(), "PRINT x\"y 2 \"x\"\"y\"");
    // A text of another length is not the planned one: nothing changes.
    char other[script_buffer_size] = "PRINT &a";
    EXPECT_FALSE(macro_plan_apply(*plan, other));
    EXPECT_STREQ(other, "PRINT &a");
}

TEST_F(script_macros_test, NamesAreCheckedOnAssignmentAndDeclaration) {
    const struct {
        std::string name;
        bool ok;
    } names[] = {{"&a", true},  {"&@_Z9", true}, {"&", false},
                 {"a", false},  {"&a-b", false}, {"&a.b", false},
                 {"&" + std::string(62, 'x'), true}};
    for (const auto& n : names) EXPECT_EQ(macro_name_valid(n.name.c_str()), n.ok) << n.name;
    EXPECT_FALSE(macro_name_valid(("&" + std::string(63, 'x')).c_str()));
    EXPECT_EQ(type("LOCAL a"), 0);
    EXPECT_EQ(msg_state().last_key, "##pra_notmacro");
    EXPECT_EQ(type("GLOBAL &a-b"), 0);
    EXPECT_EQ(msg_state().last_key, "##pra_invmacro");
    EXPECT_EQ(type("&a.b=\"x\""), 0);
    EXPECT_EQ(msg_state().last_key, "##pra_invmacro");
    EXPECT_NE(type("&ok=\"x\""), 0);
    EXPECT_EQ(value("&ok"), "x");
}

TEST_F(script_macros_test, LocalGlobalAndLookupThroughTheFrames) {
    write("b.cmm",
          "PRINT \"b: &l &g\"\n"
          "LOCAL &l\n"
          "&l=\"b-local\"\n"
          "&g=\"changed\"\n"
          "PRINT \"b: &l &g\"\n");
    EXPECT_EQ(run("a.cmm",
                  "GLOBAL &g\n"
                  "LOCAL &l\n"
                  "&l=\"local\"\n"
                  "&g=\"global\"\n"
                  "DO b\n"
                  "PRINT \"a: &l &g\"\n"),
              lines({"b: local global", "b: b-local changed", "a: local changed"}));
    // The global macro outlives the scripts, the local ones do not.
    EXPECT_EQ(value("&g"), "changed");
    EXPECT_EQ(value("&l"), "<none>");
    // PMACRO.RESet at top level drops the globals.
    EXPECT_NE(type("PMACRO.RESet"), 0);
    EXPECT_EQ(value("&g"), "<none>");
}

TEST_F(script_macros_test, ManyMacrosOfOneFrameKeepTheirOwnValues) {
    // Enough names to grow the frame's index several times; a called
    // script's LOCAL of one name hides it only there.
    std::string text = "GLOBAL &g\n";
    for (int i = 0; i < 3000; ++i) text += "&m" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"\n";
    write("inner.cmm", "LOCAL &m1234\n&m1234=\"inner\"\nPRINT \"&m1234 &m2999\"\n");
    text += "DO inner\nPRINT \"&m0 &m1234 &m2999\"\n&g=\"&m1777\"\n";
    EXPECT_EQ(run("many.cmm", text), lines({"inner v2999", "v0 v1234 v2999"}));
    EXPECT_EQ(value("&g"), "v1777");
    EXPECT_EQ(value("&m5"), "<none>");
    EXPECT_NE(type("PMACRO.RESet"), 0);
    EXPECT_EQ(value("&g"), "<none>");
    EXPECT_NE(type("&g=\"again\""), 0);
    EXPECT_EQ(value("&g"), "again");
}

TEST_F(script_macros_test, ALockedCallerHidesItsMacrosFromTheCalledScript) {
    write("callee.cmm", "PRINT \"b sees &m\"\n&m=\"callee\"\nPRINT \"b now &m\"\n");
    EXPECT_EQ(run("locker.cmm",
                  "&m=\"caller\"\n"
                  "PMACRO.LOCK\n"
                  "DO callee\n"
                  "PMACRO.UNLOCK\n"
                  "PRINT \"a sees &m\"\n"),
              lines({"b sees &m", "b now callee", "a sees caller"}));
}

TEST_F(script_macros_test, EntrySplitsTheLineBufferIntoMacros) {
    run("entry.cmm",
        "GOSUB s1 \"a b\" c\n"
        "ENDDO\n"
        "s1: ENTRY &x &y &z\n"
        "GOSUB s2 one two three\n"
        "s2: ENTRY &first %LINE &rest\n"
        "STOP\n");
    ASSERT_TRUE(script_loaded());
    EXPECT_EQ(value("&first"), "one");
    EXPECT_EQ(value("&rest"), " two three");  // the whole rest, blank included
    script_frame_pop();
    EXPECT_EQ(value("&x"), "\"a b\"");  // the quotes stay
    EXPECT_EQ(value("&y"), "c");
    EXPECT_EQ(value("&z"), "");  // a missing value is empty
    script_end_all();
    // Text left over behind the last value.
    run("left.cmm", "GOSUB s 1 2\nENDDO\ns: ENTRY &only\nPRINT \"not here\"\n");
    EXPECT_EQ(msg_state().last_key, "##cbf_nomorearg");
}

TEST_F(script_macros_test, AssignmentsInBlocksBelongToTheBlock) {
    // A macro made inside a block lives in the block's frame; one that
    // exists outside is found and changed there.
    EXPECT_EQ(run("blk.cmm",
                  "&outer=\"0\"\n"
                  "(\n"
                  "  &outer=\"1\"\n"
                  "  &inner=\"2\"\n"
                  ")\n"
                  "PRINT \"&outer &inner\"\n"),
              lines({"1 &inner"}));
}

// A stand-in cipher for the container tests: every byte XOR 0x5A.
struct xor_cipher {
    static inline int opened = 0;
    static void mask(char*, size_t) {}
    static void* open(const char*, size_t) {
        ++opened;
        static int token;
        return &token;
    }
    static void decrypt(void*, uint8_t b[8]) {
        for (int i = 0; i < 8; ++i) b[i] ^= 0x5A;
    }
    static constexpr script_cipher ops{mask, open, decrypt};
};

std::string container(const std::string& plain, const char* magic = script_crypt_magic) {
    std::string out(64, '\0');
    std::memcpy(out.data(), magic, std::strlen(magic));
    put_u32le(reinterpret_cast<uint8_t*>(out.data()) + 32, uint32_t(plain.size()));
    std::string data = plain;
    data.resize((plain.size() + 7) / 8 * 8, '\0');
    for (char& c : data) c = char(c ^ 0x5A);
    return out + data;
}

TEST_F(script_macros_test, EncryptedContainersRunWithoutReachingTheLog) {
    static std::vector<std::string> logged;
    logged.clear();
    services().session.command_log = [](const char* line) { logged.push_back(line); };
    script_state().cipher = xor_cipher::ops;
    write("sec.cmm", container("PRINT \"secret\"\r\nPRINT \"two\"\nSTOP"));
    area_reset();
    EXPECT_NE(type("DODECRYPT \"key\" sec"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"secret", "two"}));
    ASSERT_TRUE(script_loaded());
    EXPECT_EQ(script_state().current->encrypted, 1);
    EXPECT_EQ(script_state().current->line_count, 4);
    // Only the typed DODECRYPT line reached the log.
    EXPECT_EQ(logged.size(), 1u);
    script_end_all();
    write("bad.cmm", container("PRINT 1", "kestrel encrypted file        \x1A"));
    EXPECT_EQ(type("DODECRYPT \"key\" bad"), 0);
    EXPECT_EQ(msg_state().last_key, "#crypt_invmagic");
    EXPECT_FALSE(script_loaded());
    // Plain scripts are logged line by line.
    logged.clear();
    run("plain.cmm", "PRINT \"p\"\n");
    EXPECT_EQ(logged.size(), 2u);
    script_state().cipher = script_cipher_absent;
    EXPECT_EQ(type("DODECRYPT \"key\" sec"), 0);
    EXPECT_EQ(msg_state().last_key, "#notimp");
}

}  // namespace
}  // namespace ksx::test
