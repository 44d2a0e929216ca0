/*
 * Builds full host paths from the names a user types and checks the text, or the position of the
 * character where building fails. The results depend on one shared table of host conventions,
 * which the fixtures fill before a path is built and the tests then alter to imitate other kinds
 * of host. Plain names are compared with an independent answer from the realpath command, while
 * drive and bracket hosts use fixed expected strings. The last tests fill the same table through
 * the start-up query, with a scripted driver in place of the real host.
 */
#include <cstdio>
#include <cstring>

#include "core/file_test_support.h"
#include "files/file_layer.h"
#include "files/host_files.h"

namespace ksx::test {
namespace {

// What `realpath -m -s` makes of a name in a directory.
std::string realpath_of(const std::string& cwd, const std::string& name) {
    // With -m missing components are accepted and with -s links stay unresolved, so the answer is
    // worked out from the text alone. The cd must succeed, so cwd has to exist. The single quotes
    // mean that neither argument may contain one.
    const std::string cmd = "cd '" + cwd + "' && realpath -m -s -- '" + name + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "(popen failed)";
    char buf[4096];
    std::string out;
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Each base has a scratch directory of its own, so a tilde form that picks the wrong base gives a
// visibly different path.
struct path_test : core_test {
    scratch_dir home, sys, tmp, work;
    void SetUp() override {
        core_test::SetUp();
        host_file_conventions& c = file_conventions();
        // Two levels below the scratch directory, so that "../../x" still lands inside work.
        c.current_dir = work.path + "/deep/er";
        c.home_dir = home.path;
        c.system_dir = sys.path;
        c.temp_dir = tmp.path;
        // realpath_of changes into this directory, so it must exist on disk and not just in the
        // table.
        std::filesystem::create_directories(c.current_dir);
    }
    // Turns both outcomes into one string, so that a table can hold successes and failures alike.
    // A null result means success; otherwise the pointer points into name, and its distance from
    // the start is the index of the offending character.
    std::string build(const char* name, const char** fail = nullptr) {
        std::string out;
        const char* f = file_path_build(out, name, file_conventions().current_dir);
        if (fail) *fail = f;
        return f ? std::string("FAIL@") + std::to_string(f - name) : out;
    }
};

TEST_F(path_test, PlainNamesMatchRealpath) {
    const std::string cwd = file_conventions().current_dir;
    // name, the name given to realpath, whether our path keeps a trailing '/'
    const struct {
        const char* name;
        const char* as;
        bool keeps_slash;
    } relative[] = {
        {"x.c", "x.c", false},     {"a/b/c.txt", "a/b/c.txt", false}, {"./x", "./x", false},
        {"../x", "../x", false},   {"../../x", "../../x", false},     {"./", "./", false},
        {"../", "../", false},     {"../../", "../../", false},       {"/abs/p/q", "/abs/p/q", false},
        {"/", "/", false},         {"sub/", "sub", true},
        {"a\\b", "a/b", false},  // '\' is taken as '/'
    };
    // realpath drops a trailing '/', so the slash that our path keeps after "sub/" is added to the
    // expected text. "./" and "../" end without one on both sides.
    for (const auto& c : relative)
        EXPECT_EQ(build(c.name), realpath_of(cwd, c.as) + (c.keeps_slash ? "/" : "")) << c.name;
    const std::pair<const char*, std::string> tilde[] = {
        {"~/x", realpath_of(home.path, "x")},
        {"~~/ksx.men", realpath_of(sys.path, "ksx.men")},
        {"~~~/t/u", realpath_of(tmp.path, "t/u")},
        {"~~~~/s.cmm", realpath_of(cwd, "s.cmm")},  // no script runs: the current directory
        {"~~/", sys.path},
    };
    for (const auto& [name, expected] : tilde) EXPECT_EQ(build(name), expected) << name;
    // With a script directory set, the same four-tilde name moves from the current directory to
    // this one.
    file_conventions().script_dir = work.path;
    EXPECT_EQ(build("~~~~/s.cmm"), realpath_of(work.path, "s.cmm"));
    // Other tilde forms are names as they stand.
    EXPECT_EQ(build("~user/x"), "~user/x");
    // Five tildes are one more than the longest known form, so the name is left alone and gets no
    // base in front.
    EXPECT_EQ(build("~~~~~/x"), "~~~~~/x");
}

TEST_F(path_test, NamesThatCannotBeBuiltFailAtTheirCharacter) {
    // A one-level base of two characters keeps the climbing and the length sums below easy to
    // follow.
    file_conventions().current_dir = "/w";
    EXPECT_EQ(build("a//b"), "FAIL@2");
    EXPECT_EQ(build("../../x"), "FAIL@3");  // /w -> / -> above the root
    // A single component may have 128 characters; the 129th, at index 128, is the one refused.
    EXPECT_EQ(build(std::string(129, 'n').c_str()), "FAIL@128");
    EXPECT_EQ(build(std::string(128, 'n').c_str()), "/w/" + std::string(128, 'n'));
    // 511 characters in all succeed; one more fails at that character.
    std::string name;
    while (name.size() + 3 < 511 - 100) name += std::string(99, 'd') + "/";
    // The loop stops with 500 characters in name, and "/w/" takes 3, so last is 8 and the built
    // path is 3 + 500 + 8 = 511. The pieces of 99 stay under the component limit, so that the
    // total length alone decides.
    const size_t last = 511 - 3 - name.size();
    const std::string ok = name + std::string(last, 'f');
    EXPECT_EQ(build(ok.c_str()).size(), 511u);
    const std::string too_long = ok + "g";
    EXPECT_EQ(build(too_long.c_str()), "FAIL@" + std::to_string(too_long.size() - 1));
    // A name of 512 characters or more, whatever its base, fails.
    const std::string abs = "/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c') +
                            "/" + std::string(120, 'd') + "/" + std::string(30, 'e');
    ASSERT_GE(abs.size(), 512u);
    // Tests for the prefix only: the failure matters here, not its position.
    EXPECT_EQ(build(abs.c_str()).rfind("FAIL@", 0), 0u);
}

// A host with drive letters and '\' (as the system's other hosts answer).
struct drive_host_test : path_test {
    // The base set-up must run first, since it writes the same directories that are replaced here.
    void SetUp() override {
        path_test::SetUp();
        host_file_conventions& c = file_conventions();
        c.separator = '\\';
        c.drive_char = ':';
        c.name_case = 2;
        c.current_dir = "C:\\work";
        c.system_dir = "C:\\ksx";
    }
};

TEST_F(drive_host_test, PathsFollowTheHostsConventions) {
    const std::pair<const char*, const char*> cases[] = {
        {"x.c", "C:\\work\\x.c"},        {"\\y", "C:\\y"},          {"..\\y", "C:\\y"},
        {"..\\", "C:\\"},                {"..\\..\\y", "FAIL@3"},  {"..", "C:\\work\\.."},
        {"d:/a/b", "d:\\a\\b"},          {"~~\\ksx.men", "C:\\ksx\\ksx.men"},
        {"a\\\\b", "FAIL@2"},            {"ab:c", "FAIL@1"},       {"c:x", "FAIL@2"},
        {"\\\\server\\share\\f", "\\\\server\\share\\f"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(build(name), expected) << name;
    std::string dir, base;
    // The directory of a file in the root keeps its separator, while the deeper case below loses
    // it: "C:" without one would no longer name the root.
    file_path_split("C:\\x", &dir, &base);
    EXPECT_EQ(dir, "C:\\");
    EXPECT_EQ(base, "x");
    file_path_split("C:\\a\\b", &dir, &base);
    EXPECT_EQ(dir, "C:\\a");
    // The drive character ends the directory part too, even with no separator after it.
    EXPECT_STREQ(path_base_name("C:x"), "x");
    EXPECT_EQ(dir_strip_separator("C:\\"), "C:\\");
    EXPECT_EQ(dir_strip_separator("C:\\a\\"), "C:\\a");
}

// A host whose directories are written in brackets.
TEST_F(path_test, BracketHostPaths) {
    host_file_conventions& c = file_conventions();
    // A zero separator goes with the bracket form, and name_case 1 turns the built names into
    // upper case.
    c.separator = 0;
    c.name_case = 1;
    c.current_dir = "DKA0:[USER.WORK]";
    // Each '-' climbs one level from [USER.WORK]: one leaves [USER], two leave the root, written
    // [000000], and the third, at index 3, has nowhere to go. A leading '.' descends from the
    // current directory, while a plain name in brackets replaces it on the same device.
    const std::pair<const char*, const char*> cases[] = {
        {"x.c", "DKA0:[USER.WORK]X.C"},
        {"[-]y.c", "DKA0:[USER]Y.C"},
        {"[--]y.c", "DKA0:[000000]Y.C"},
        {"[-.sub]z", "DKA0:[USER.SUB]Z"},
        {"[.sub]z", "DKA0:[USER.WORK.SUB]Z"},
        {"[other]z", "DKA0:[OTHER]Z"},
        {"DKB1:[a]b", "DKB1:[A]B"},
        {"[---]y", "FAIL@3"},
        {"[-x]y", "FAIL@2"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(build(name), expected) << name;
    EXPECT_STREQ(path_base_name("DKA0:[A.B]C.D"), "C.D");
}

TEST_F(path_test, NameRoutines) {
    EXPECT_STREQ(path_base_name("/a/b/c.txt"), "c.txt");
    EXPECT_STREQ(path_base_name("plain"), "plain");
    // A dot that starts the base name does not begin an extension, nor does a dot in a directory
    // part. The answer is then null, not an empty string, so callers must test for it.
    EXPECT_EQ(file_name_extension(".profile"), nullptr);
    EXPECT_EQ(file_name_extension("a.b/c"), nullptr);
    EXPECT_EQ(file_name_extension("dir/.hidden"), nullptr);
    EXPECT_STREQ(file_name_extension("a.tar.gz"), ".gz");
    std::string dir, name;
    file_path_split("/x", &dir, &name);
    EXPECT_EQ(dir, "/");
    EXPECT_EQ(name, "x");
    file_path_split("a/b/c", &dir, &name);
    EXPECT_EQ(dir, "a/b");
    EXPECT_EQ(name, "c");
    file_path_split("solo", &dir, &name);
    EXPECT_EQ(dir, "");
    EXPECT_EQ(name, "solo");
    EXPECT_EQ(file_name_compare("abc", "abc"), 0);
    EXPECT_EQ(file_name_compare("abc", "ABC"), 'a' - 'A');  // names compared exactly
    file_conventions().name_case = 2;
    EXPECT_EQ(file_name_compare("abc", "ABC"), 0);
    // Case is ignored in finding the first difference, but the result is taken from the characters
    // as written: 'd' - 'C' is 33, where folded letters would give 1.
    EXPECT_EQ(file_name_compare("abd", "ABC"), 'd' - 'C');
    EXPECT_EQ(file_name_case('a'), 'a');
    file_conventions().name_case = 1;
    EXPECT_EQ(file_name_case('a'), 'A');
    EXPECT_EQ(dir_strip_separator("/a/"), "/a");
    EXPECT_EQ(dir_strip_separator("/"), "/");
}

TEST_F(path_test, TemporaryNamesCountUpAndCarryTheCoreNumber) {
    char name[file_path_max];
    file_conventions().instance_id = "ksx";
    // The result is 5 although the name has 8 characters, so it must not be used as the name's
    // length.
    EXPECT_EQ(file_temp_name(name), 5);
    EXPECT_STREQ(name, "ksx00001");
    file_temp_name(name);
    EXPECT_STREQ(name, "ksx00002");
    // With a core number available the name gains a second group of five digits. This is the third
    // name and the core is 3, so both groups read 00003.
    services().debugger.current_core = [] { return 3; };
    file_temp_name(name);
    EXPECT_STREQ(name, "ksx0000300003");
}

// The start-up query against a scripted host: the description record and
// the directories, with the fallbacks for missing answers.
struct conventions_test : core_test {
    // Static because host is a plain function with no access to the fixture object. The values
    // outlast a test, so a test that depends on them sets them itself.
    static inline uint8_t eol_kind = fs_eol_lf;
    static inline bool has_home = true;
    static void host(const driver_request& req, driver_reply& reply, uint32_t&) {
        uint8_t* d = reply.data();
        // A text answer is a two-byte zero status, the characters and a closing zero, hence 3 more
        // than the string length.
        auto text = [&](const char* s) {
            put_u16le(d, 0);
            std::strcpy(reinterpret_cast<char*>(d + 2), s);
            reply.set_length(3 + std::strlen(s));
        };
        switch (req.op()) {
            case fs_op_describe: {
                uint8_t rec[fs_describe_size] = {};
                rec[fs_desc_line_end] = eol_kind;
                rec[fs_desc_separator] = '\\';
                rec[fs_desc_name_width] = 10;
                rec[fs_desc_name_case] = 2;
                return reply.set_data(rec, sizeof rec);
            }
            case fs_op_current_dir: return text("C:\\cur\\");
            case fs_op_home_dir:
                if (has_home) return text("C:\\home");
                // A nonzero status with no text after it: the host has no such directory.
                put_u16le(d, 8);
                return reply.set_length(2);
            // An empty text with a good status also counts as no answer and leads to a fallback.
            case fs_op_system_dir: return text("");
            case fs_op_help_dir: return text("");
            case fs_op_temp_dir: return text("C:\\tmp");
            case fs_op_config_name: return text("my.ksx,start.cmm a b");
            case fs_op_instance_id: return text("");
            default: return reply.set_length(0);
        }
    }
};

TEST_F(conventions_test, StartupQueryFillsTheConventions) {
    driver_install(drv_file, host);
    eol_kind = fs_eol_crlf_at_cr;
    has_home = false;
    file_layer_init();
    const host_file_conventions& c = file_conventions();
    EXPECT_EQ(c.line_end_len, 2);
    EXPECT_EQ(c.line_end[0], '\r');
    EXPECT_EQ(c.ends_at_first, 1);
    EXPECT_EQ(c.drive_char, ':');
    EXPECT_EQ(c.separator, '\\');
    EXPECT_EQ(c.name_case, 2);
    // The host answered with a trailing separator, which is stripped before the directory serves
    // as a base.
    EXPECT_EQ(c.current_dir, "C:\\cur");
    EXPECT_EQ(c.home_dir, "C:\\cur");  // no home on the host
    EXPECT_EQ(c.system_dir, "C:\\cur");
    EXPECT_EQ(c.help_dir, "C:\\cur\\pdf");
    EXPECT_EQ(c.temp_dir, "C:\\tmp");
    // The answer is split at the comma: the first part becomes a full path in C:\cur, and the
    // rest, spaces included, is the start-up argument.
    EXPECT_EQ(c.config_name, "C:\\cur\\my.ksx");
    EXPECT_TRUE(c.has_startup_arg);
    EXPECT_EQ(c.startup_arg, "start.cmm a b");
    EXPECT_EQ(c.instance_id, "ksx");
    // An unknown line-end kind: LF, no drive, a narrow column widened.
    eol_kind = 9;
    has_home = true;
    file_layer_init();
    EXPECT_EQ(c.line_end_len, 1);
    EXPECT_EQ(c.line_end[0], '\n');
    // The separator is still '\', so the drive character follows the line-end kind and not the
    // separator.
    EXPECT_EQ(c.drive_char, 0);
    // The host reported a width of 10, which is raised to 28.
    EXPECT_EQ(c.dir_name_width, 28);
    EXPECT_EQ(c.home_dir, "C:\\home");
}

TEST_F(conventions_test, NoCurrentDirectoryIsAWarning) {
    driver_install(drv_file, empty_driver);
    file_layer_init();
    // Initialisation returns normally with an empty directory; the problem shows up just as a
    // message.
    EXPECT_EQ(file_conventions().current_dir, "");
    EXPECT_EQ(msg_state().last_key, "#FILE_ERRPHYSICAL");
    // Without a base a relative name stays relative.
    std::string out;
    EXPECT_EQ(file_path_build(out, "x/y", ""), nullptr);
    EXPECT_EQ(out, "x/y");
}

}  // namespace
}  // namespace ksx::test
