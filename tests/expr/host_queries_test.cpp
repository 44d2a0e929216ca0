// The host, file, clock and state queries with the real host drivers (the
// POSIX host services as driver 0, the POSIX file service as driver 3),
// checked against what the shell says about the same things: stat for a
// file's size and date, ls -A for a directory walk, printenv for the
// environment, hostname for the node name, date for the clock.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/file_test_support.h"
#include "files/host_files.h"
#include "screen/screen_connect.h"
#include "core/version.h"
#include "devices/vor_device.h"
#include "expr/host_queries.h"
#include "expr_fixture.h"
#include "hostcmd/host_programs.h"
#include "hostcmd/os_commands.h"
#include "platform/posix_host.h"
#include "platform/posix_line.h"
#include "sxprobe/sx_device.h"

namespace ksx::test {
namespace {

// What a shell command prints, without its last line end.
std::string sh(const std::string& cmd) {
    // The exit status is dropped and standard error is not captured, so a command that fails shows
    // up only as empty or short text in the comparison that follows.
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Single quotes keep blanks and wildcards from the shell, as in 'with blank'. The text must not
// contain a single quote itself, because that would end the quoting early.
std::string shq(const std::string& s) { return "'" + s + "'"; }

// Runs the queries against the real host drivers inside a scratch directory. The tests evaluate
// through str() and num(), which expect success; a test that expects an error, needs the result
// type or wants a preview calls run() or pass() itself.
struct host_queries_test : expr_test {
    scratch_dir dir;
    std::filesystem::path saved_cwd;  // a test may change the directory
    void SetUp() override {
        // The base set-up comes first: it registers the devices and starts the interpreter, and
        // the lines below then put the real services, directories and screen version in place.
        expr_test::SetUp();
        saved_cwd = std::filesystem::current_path();
        services().status = program_services().status;
        driver_install(drv_host, host_services_driver);
        // Both directories are set before file_layer_init() is called, so that call already finds
        // the scratch directory configured.
        config().temp_dir = dir.path + "/";
        config().system_dir = dir.path + "/";
        file_layer_init();
        // Well above the limit of 20 under which OS.ENV is not passed on to the screen side; the
        // environment test lowers it to 19 to see the other answer.
        screen().version = 68;
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so a change left behind by one test
        // would alter relative names in the next. It is restored while dir still exists, since
        // members are destroyed only after TearDown.
        std::filesystem::current_path(saved_cwd);
        expr_test::TearDown();
    }
    // Evaluates a text and returns its string result. A failed pass is recorded with the text and
    // the error key but does not stop the test, since a function that returns a value cannot use
    // ASSERT. The record's length counts the end character, which s() leaves out.
    std::string str(const std::string& text) {
        const outcome o = run(text);
        EXPECT_TRUE(o.ok) << text << ": " << o.key;
        return o.s();
    }
    // Reads the integer member of the result whatever the type is, so it also serves times and
    // Boolean answers. A test that cares about the type has to look at run(...).type as well.
    int64_t num(const std::string& text) {
        const outcome o = run(text);
        EXPECT_TRUE(o.ok) << text << ": " << o.key;
        return o.i();
    }
};

TEST_F(host_queries_test, FilesAgreeWithStat) {
    dir.write("data.bin", std::string(1234, 'x'));
    dir.write("with blank", "abc");
    dir.write("empty", "");
    dir.write("old.txt", "old");
    // touch reads the date as local time and stat prints local time, so the fixed texts expected
    // further down hold in whatever zone the test runs. The rest depends on this date, hence
    // ASSERT.
    ASSERT_EQ(std::system(("touch -d '2006-03-05 12:34:56' " + shq(dir / "old.txt")).c_str()), 0);
    std::filesystem::create_directory(dir / "sub");
    for (const char* name : {"data.bin", "with blank", "empty", "old.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        // The path stands without quotes, even the one with a blank in it: these functions take
        // their argument as raw text up to the closing parenthesis.
        EXPECT_EQ(num("OS.FILE(" + path + ")"), 1);
        EXPECT_EQ(num("OS.DIR(" + path + ")"), 0);
        EXPECT_EQ(std::to_string(num("OS.FILE.SIZE(" + path + ")")), sh("stat -c %s " + shq(path)));
        // stat's modification time: "YYYY-MM-DD HH:MM:SS.fraction zone".
        const std::string y = sh("stat -c %y " + shq(path));
        // Characters 0 to 9 are the date and 11 to 18 the time: "2006-03-05 12:34:56.000000000
        // +0100" gives "2006/03/05" once the dashes are replaced, and "12:34:56".
        std::string date2 = y.substr(0, 10);
        std::replace(date2.begin(), date2.end(), '-', '/');
        EXPECT_EQ(str("OS.FILE.DATE2(" + path + ")"), date2);
        EXPECT_EQ(str("OS.FILE.TIME(" + path + ")"), y.substr(11, 8));
        // Only checked for being present, as its layout is not derived from stat here.
        EXPECT_FALSE(str("OS.FILE.DATE(" + path + ")").empty());
    }
    EXPECT_EQ(str("OS.FILE.DATE2(" + (dir / "old.txt") + ")"), "2006/03/05");
    EXPECT_EQ(str("OS.FILE.TIME(\"" + (dir / "old.txt") + "\")"), "12:34:56");
    // A directory is no file and has no size or date; a missing name is
    // neither.
    const std::string sub = dir / "sub";
    EXPECT_EQ(num("OS.DIR(" + sub + ")"), 1);
    EXPECT_EQ(num("OS.FILE(" + sub + ")"), 0);
    EXPECT_EQ(num("OS.FILE.SIZE(" + sub + ")"), 0);
    for (const char* f : {"OS.FILE.TIME", "OS.FILE.DATE", "OS.FILE.DATE2"})
        EXPECT_EQ(str(std::string(f) + "(" + sub + ")"), "") << f;
    // A missing file and an empty one both have size 0; only OS.FILE tells them apart.
    for (const char* f : {"OS.FILE", "OS.DIR", "OS.FILE.SIZE"}) EXPECT_EQ(num(std::string(f) + "(" + (dir / "nope") + ")"), 0) << f;
    EXPECT_EQ(str("OS.FILE.DATE(" + (dir / "nope") + ")"), "");
    // Relative names are taken against the current directory.
    dir_change(dir.path.c_str(), FILE_ABORT_ALL);
    EXPECT_EQ(num("OS.FILE.SIZE(data.bin)"), 1234);
    // A bare name has no directory part, so the current directory is the answer. The expected path
    // is canonical because the scratch path may itself run through a symbolic link.
    EXPECT_EQ(str("OS.FILE.PATH(data.bin)"), std::filesystem::canonical(dir.path).string());
}

// The names of a walk with OS.FIRSTFILE and OS.NEXTFILE, without "." and "..".
std::vector<std::string> walk(host_queries_test& t, const std::string& pattern) {
    std::vector<std::string> names;
    // OS.NEXTFILE takes no argument, so the position of the walk is kept between evaluations and
    // it continues the walk started here.
    std::string name = t.str("OS.FIRSTFILE(" + pattern + ")");
    // An empty name ends the walk. The limit of 100 names, "." and ".." included, keeps a walk
    // that never ends from hanging the test; a directory with more entries would be cut short.
    for (int i = 0; i < 100 && !name.empty(); ++i) {
        if (name != "." && name != "..") names.push_back(name);
        name = t.str("OS.NEXTFILE()");
    }
    return names;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    // Empty text gives no lines at all, which equals a walk that finds nothing. A line end at the
    // very end adds no empty element, and a last line without one is still taken.
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

TEST_F(host_queries_test, DirectoryWalkAgreesWithLs) {
    for (const char* name : {"b", "a b", ".hidden", "c.txt", "Z", "d.txt"}) dir.write(name, "x");
    std::filesystem::create_directory(dir / "sub");
    // The lists are compared in order, so the walk must deliver byte order as ls does under
    // LC_ALL=C: .hidden, Z, "a b", b, c.txt, d.txt, sub.
    EXPECT_EQ(walk(*this, dir / "*"), lines(sh("LC_ALL=C ls -A " + shq(dir.path))));
    // The pattern is left unquoted for the shell to expand, and the cd makes ls print bare names,
    // as the walk returns them.
    EXPECT_EQ(walk(*this, dir / "*.txt"), lines(sh("cd " + shq(dir.path) + " && LC_ALL=C ls -d *.txt")));
    // One entry, then the end; no entry at all.
    EXPECT_EQ(str("OS.FIRSTFILE(" + (dir / "Z") + ")"), "Z");
    EXPECT_EQ(str("OS.NEXTFILE()"), "");
    EXPECT_EQ(str("OS.FIRSTFILE(" + (dir / "*.nope") + ")"), "");
    EXPECT_EQ(str("OS.FIRSTFILE(" + (dir / "nodir/*") + ")"), "");
    // A preview parse lists nothing.
    EXPECT_EQ(pass("OS.FIRSTFILE(" + (dir / "*") + ") ", 0, false, exec_preview).s(), "");
}

TEST_F(host_queries_test, EnvironmentAgreesWithPrintenv) {
    // The value holds a blank, a comma, parentheses and an equals sign, which must come back
    // unchanged. The shell inherits this process's environment, so printenv sees the same
    // variable.
    ASSERT_EQ(setenv("KSX_FUNCTIONS_TEST", "a b,(c)=d", 1), 0);
    EXPECT_EQ(str("OS.ENV(KSX_FUNCTIONS_TEST)"), sh("printenv KSX_FUNCTIONS_TEST"));
    EXPECT_EQ(str("OS.ENV(HOME)"), sh("printenv HOME"));
    unsetenv("KSX_FUNCTIONS_TEST");
    EXPECT_EQ(str("OS.ENV(KSX_FUNCTIONS_TEST)"), "");
    // A screen side older than version 20 is not asked.
    screen().version = 19;
    EXPECT_EQ(str("OS.ENV(HOME)"), "ND");
}

TEST_F(host_queries_test, NodeNameAndHostIdentification) {
    EXPECT_EQ(str("NODENAME()"), sh("hostname"));
    // The first Ethernet adapter by name with an address.
    std::vector<std::pair<std::string, std::string>> ether;
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
        std::ifstream type(e.path() / "type"), index(e.path() / "ifindex"), addr(e.path() / "address");
        int t = 0, i = 0;
        std::string a;
        // Type 1 is Ethernet in Linux. The reads are chained, so an interface with an unreadable
        // entry is left out; the index only has to be readable and its value is not used.
        if ((type >> t) && (index >> i) && (addr >> a) && t == 1 && a != "00:00:00:00:00:00") ether.emplace_back(e.path().filename().string(), a);
    }
    // A directory iterator has no defined order; sorting the pairs puts the lowest adapter name in
    // front.
    std::sort(ether.begin(), ether.end());
    const uint64_t id = uint64_t(num("HOSTID()"));
    if (ether.empty()) {
        EXPECT_EQ(id, 0u);
    } else {
        char text[32];
        // The address occupies the low 48 bits with its first octet on top: for 0x0123456789AB the
        // first octet printed is 01 and the last ab.
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(id >> 40 & 0xFF),
                      unsigned(id >> 32 & 0xFF), unsigned(id >> 24 & 0xFF), unsigned(id >> 16 & 0xFF),
                      unsigned(id >> 8 & 0xFF), unsigned(id & 0xFF));
        EXPECT_EQ(text, ether.front().second);
        // The masks above hide anything beyond bit 47, so the upper 16 bits need their own check.
        EXPECT_EQ(id >> 48, 0u);
    }
    EXPECT_EQ(num("HOSTIP()"), int64_t(posix_own_address()));  // the host's own address
}

TEST_F(host_queries_test, ClockAgreesWithDate) {
    // The date is taken again at the end, and either one may match, so a midnight during the test
    // does no harm. The Unix time is bracketed by two readings in the same way.
    const std::string date_before = sh("LC_ALL=C date '+%-d. %b %Y'");
    const int64_t before = int64_t(std::time(nullptr));
    const int64_t unix_time = num("CLOCK.UNIX()");
    const std::string date = str("CLOCK.DATE()"), time = str("CLOCK.TIME()");
    const int64_t seconds = num("CLOCK.SECONDS()");
    const int64_t after = int64_t(std::time(nullptr));
    const std::string date_after = sh("LC_ALL=C date '+%-d. %b %Y'");
    EXPECT_GE(unix_time, before);
    EXPECT_LE(unix_time, after);
    EXPECT_TRUE(date == date_before || date == date_after) << date;
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    // "01:02:03" gives 3600 + 120 + 3 = 3723 seconds since midnight.
    const int64_t from_text = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6, 2));
    // Two readings of the clock: a second may pass between them (or the
    // day may end).
    const int64_t diff = std::abs(seconds - from_text);
    // If midnight falls between the readings, "23:59:59" against 0 seconds differs by 86399, so
    // differences within two seconds of a full day of 86400 pass too.
    EXPECT_TRUE(diff <= 2 || diff >= 86398) << seconds << " " << time;
}

TEST_F(host_queries_test, NamesLinksAndTheHostDirectories) {
    struct name_case {
        const char* function;
        const char* name;
        const char* expected;
    };
    // None of these files is created, so the answers come from the text alone. The extension
    // starts at the last dot of the last path component; a dot in a directory name or at the start
    // of the file name does not count.
    const name_case cases[] = {
        {"OS.FILE.NAME", "/a/b/c.txt", "c.txt"},
        {"OS.FILE.PATH", "/a/b/c.txt", "/a/b"},
        {"OS.FILE.PATH", "/c.txt", "/"},
        {"OS.FILE.EXTENSION", "/a/b/c.txt", ".txt"},
        {"OS.FILE.EXTENSION", "/a/b.d/c", ""},
        {"OS.FILE.EXTENSION", "/a/.profile", ""},
        {"OS.FILE.EXTENSION", "x.tar.gz", ".gz"},
        {"OS.FILE.EXTENSION", "\"a b.c\"", ".c"},
    };
    for (const name_case& c : cases) EXPECT_EQ(str(std::string(c.function) + "(" + c.name + ")"), c.expected) << c.function << " " << c.name;
    // Links: the target while commands execute, the name in a preview.
    dir.write("target.txt", "t");
    std::filesystem::create_symlink(dir / "target.txt", dir / "link");
    EXPECT_EQ(str("OS.FILE.LINK(" + (dir / "link") + ")"), std::filesystem::canonical(dir / "target.txt").string());
    EXPECT_EQ(str("OS.FILE.LINK(" + (dir / "target.txt") + ")"), dir / "target.txt");
    EXPECT_EQ(pass("OS.FILE.LINK(" + (dir / "link") + ") ", 0, false, exec_preview).s(), dir / "link");
    // Temporary names: new ones in the temporary directory, each taken by
    // an empty file so that no other process is handed the same name.
    const std::string t1 = str("OS.TMPFILE()"), t2 = str("OS.TMPFILE()");
    EXPECT_NE(t1, t2);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t1.rfind(file_conventions().temp_dir + "/", 0), 0u) << t1;
    for (const std::string& t : {t1, t2}) {
        ASSERT_TRUE(std::filesystem::is_regular_file(t)) << t;
        EXPECT_EQ(std::filesystem::file_size(t), 0u) << t;
    }
    EXPECT_EQ(pass("OS.TMPFILE() ", 0, false, exec_preview).s(), "");
    {
        // Names whose files exist already (another process's) are skipped.
        const int n = std::stoi(t2.substr(t2.size() - 5));
        char next[16];
        // With t2 ending in 00007, the names 00008 to 00010 are occupied here and the next
        // temporary name must end in 00011.
        for (int k = 1; k <= 3; ++k) {
            std::snprintf(next, sizeof next, "%05d", n + k);
            std::ofstream(t2.substr(0, t2.size() - 5) + next) << "taken";
        }
        const std::string t3 = str("OS.TMPFILE()");
        std::snprintf(next, sizeof next, "%05d", n + 4);
        EXPECT_EQ(t3, t2.substr(0, t2.size() - 5) + next);
        EXPECT_EQ(std::filesystem::file_size(t3), 0u);
        std::snprintf(next, sizeof next, "%05d", n + 1);
        std::ifstream taken(t2.substr(0, t2.size() - 5) + next);
        // The old content is still there, so the occupied file was passed over and not emptied.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "taken");
    }
    const host_file_conventions& c = file_conventions();
    EXPECT_EQ(str("OS.PWD()"), c.current_dir);
    EXPECT_EQ(str("OS.PSD()"), c.system_dir);
    EXPECT_EQ(str("OS.PTD()"), c.temp_dir);
    EXPECT_EQ(str("OS.PHD()"), sh("printenv HOME"));
    EXPECT_EQ(str("OS.ID()"), "ksx");
    EXPECT_EQ(str("OS.PPD()"), "");
    file_conventions().script_dir = "/some/scripts";
    EXPECT_EQ(str("OS.PPD()"), "/some/scripts");
}

TEST_F(host_queries_test, StateOfTheSystem) {
    EXPECT_EQ(num("TRACK.LINE()"), 1);  // nothing tracked
    EXPECT_EQ(num("TRACK.COLUMN()"), 1);
    // The stored line counts from 0 and the answer from 1, so 41 becomes 42.
    host_queries().track_line = 41;
    host_queries().track_time = 5 * time_units_per_second;
    // TRACK.TIME answers relative to the zero point: 5 seconds less 2 seconds leaves 3.
    os_commands().zero_point = 2 * time_units_per_second;
    EXPECT_EQ(num("TRACK.LINE()"), 42);
    EXPECT_EQ(num("TRACK.TIME()"), 3 * time_units_per_second);
    EXPECT_EQ(run("TRACK.TIME()").type, tm_time);
    host_queries().found = -1;  // a signed word, answered sign-extended
    EXPECT_EQ(num("FOUND()"), -1);
    // The first argument is the low word and the second the high word: 1 shifted left by 32, plus
    // 5, is 0x100000005.
    eval_set_result(5, 1, tm_hex);
    EXPECT_EQ(num("EVAL()"), 0x100000005);
    EXPECT_EQ(num("EVAL.TYPE()"), tm_hex);
    // A string result has no number, so EVAL answers 0 although the low word is 5.
    eval_set_result(5, 0, tm_string);
    EXPECT_EQ(num("EVAL()"), 0);
    EXPECT_EQ(num("RADIX()"), 10);
    EXPECT_EQ(num("VERSION.BUILD()"), kestrel_build_number);
    screen().description_text = "english";
    EXPECT_EQ(str("LANGUAGE()"), "english");
    host_programs().last_exit_code = -3;
    EXPECT_EQ(num("OS.RETURN()"), -3);
    EXPECT_EQ(num("WINDOW.NAME(nowindow)"), 0);
    // The message line.
    EXPECT_EQ(num("WARNINGS()"), 0);
    // Each pass clears last_key before it evaluates, so the count and the message text below must
    // survive in other state than that key.
    msg_show_error("#win_icnnf");
    EXPECT_EQ(num("WARNINGS()"), 1);
    EXPECT_EQ(str("HELP.MESSAGE()"), "InterCom peer not found");
    // Presence of the logic-analyser probe and the stimulus generator.
    EXPECT_EQ(num("SORNIX()") + num("VOR()"), 0);
    // The function does nothing; having one installed is what makes SORNIX() report the probe.
    sornix_services().first = [] {};
    vor_present_flag() = true;
    EXPECT_EQ(num("SORNIX()") + num("VOR()"), 2);
}

TEST_F(host_queries_test, RandomSeedsFromTheTickCount) {
    // The generator of the system: state * 0x5DEECE66D + 0xB0000, seeded
    // with the millisecond ticks in the high word.
    uint64_t state = uint64_t(fake_clock::now) << 32;
    // Advances the state modulo 2 to the 64th and returns its upper 32 bits.
    auto next = [&] {
        state = state * 0x5DEECE66DULL + 0xB0000;
        return state >> 32;
    };
    // Drawn in a statement of its own because the operands of | have no fixed evaluation order,
    // and the first draw must become the high word.
    const uint64_t first = next() << 32;
    const uint64_t expected = first | next();
    // The two evaluations run from left to right, so a holds the first two draws after seeding.
    const int64_t a = num("RANDOM()"), b = num("RANDOM()");
    EXPECT_EQ(uint64_t(a), expected);
    EXPECT_NE(a, b);
}

TEST_F(host_queries_test, FunctionsOfAbsentPartsAnswerAsWithoutThem) {
    EXPECT_EQ(run("DIALOG.STRING(label)").key, "#com_noadlg");
    EXPECT_EQ(run("DIALOG.BOOLEAN(label)").key, "#com_noadlg");
    // Without a peer the call raises an error, so the key is read through run(); the same call in
    // a preview succeeds with 0.
    EXPECT_EQ(run("INTERCOM.PING(peer:20000)").key, "#win_icnnf");
    EXPECT_EQ(pass("INTERCOM.PING(peer:20000) ", 0, false, exec_preview).i(), 0);
    EXPECT_EQ(num("BUS_DATA(0,0)"), -1);
    EXPECT_EQ(num("BUS_FMREAD(0x1234)"), 0);
    EXPECT_EQ(str("JAM_EXPORT_STRING(0)"), "");
    EXPECT_EQ(str("SELECTION.STRING()"), "");
}

}  // namespace
}  // namespace ksx::test
