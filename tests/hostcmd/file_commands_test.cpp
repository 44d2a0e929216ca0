// The file and directory commands of the OS device as typed commands, checked
// against the file system and against cmp: MKDIR, CD, PWD, REN, DEL, RMDIR,
// CD.<command>, ComPare with FOUND() and TRACK.*, COPY, PATH and the search
// path of file_open_on_path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>

#include "hostcmd/file_commands.h"
#include "hostcmd/os_commands.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

namespace fs = std::filesystem;

// Types file and directory commands and compares their effect with the real file system, the
// host's cmp tool and the texts the session prints. The commands work on the process's current
// directory, so the fixture moves into the scratch folder before each test, moves back afterwards
// and resets the commands' state both times. ok expects a line to run without an error key, value
// prints an expression and returns its text, and cmp turns the tool's report into a byte and line
// that the tests hold against the command's own report.
struct file_commands_test : session_test {
    fs::path saved_cwd;
    void SetUp() override {
        session_test::SetUp();
        // Read before the directory changes, as TearDown returns to it; the current directory
        // belongs to the whole process and would carry over into later tests.
        saved_cwd = fs::current_path();
        fs::current_path(dir.path);
        file_commands_reset();
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        file_commands_reset();
        session_test::TearDown();
    }
    bool is_dir(const std::string& name) const { return fs::is_directory(dir / name); }
    bool exists(const std::string& name) const { return fs::exists(dir / name); }
    void ok(const std::string& line) { EXPECT_EQ(key_of(line), "") << line; }
    // The value an expression prints.
    std::string value(const std::string& expr) {
        // With the area cleared first, the last line can only come from this PRINT.
        area_reset();
        type("PRINT " + expr);
        return last();
    }
    // cmp's report of two files: byte and line of the first difference (0 0
    // when equal).
    std::pair<long, long> cmp(const std::string& a, const std::string& b) const {
        // The C locale keeps cmp's messages in the English the patterns expect, and 2>&1 is needed
        // because cmp reports an early end of file on stderr.
        const std::string cmd = "cd '" + dir.path + "' && LC_ALL=C cmp '" + a + "' '" + b + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
        std::smatch m;
        // "a b differ: byte 5, line 2" or "cmp: EOF on a after byte 4, line 1"
        if (std::regex_search(out, m, std::regex("differ: (?:char|byte) (\\d+), line (\\d+)")))
            return {std::stol(m[1]), std::stol(m[2])};
        // cmp names the last byte both files have, so the difference is one further: "after byte
        // 4" gives 5.
        if (std::regex_search(out, m, std::regex("EOF on \\S+ after (?:char|byte) (\\d+), (?:in )?line (\\d+)")))
            return {std::stol(m[1]) + 1, std::stol(m[2])};
        if (std::regex_search(out, m, std::regex("EOF on \\S+ after (?:char|byte) (\\d+)$")))
            return {std::stol(m[1]) + 1, 1};
        if (std::regex_search(out, m, std::regex("EOF on \\S+ which is empty")))
            return {1, 1};
        return {0, 0};
    }
};

TEST_F(file_commands_test, DirectoriesAndFilesFollowTheCommands) {
    ok("MKDIR sub");
    EXPECT_TRUE(is_dir("sub"));
    ok("CD sub");
    EXPECT_EQ(fs::current_path(), fs::path(dir / "sub"));
    EXPECT_EQ(last(), dir / "sub");
    ok("CD ..");
    ok("PWD");
    EXPECT_EQ(last(), dir.path);
    write("a.txt", "text");
    ok("REN a.txt sub/b.txt");
    EXPECT_FALSE(exists("a.txt"));
    EXPECT_EQ(dir.read("sub/b.txt"), "text");
    // This also empties sub, which the RMDIR below needs: a folder that still holds a file is
    // refused, as the case of full shows.
    ok("MV sub/b.txt c.txt");
    EXPECT_TRUE(exists("c.txt"));
    ok("DEL c.txt");
    EXPECT_FALSE(exists("c.txt"));
    ok("RMDIR sub");
    EXPECT_FALSE(exists("sub"));
    // Failures carry the host's error texts.
    EXPECT_NE(key_of("DEL nosuch.txt"), "");
    EXPECT_NE(key_of("RMDIR nosuch"), "");
    EXPECT_NE(key_of("CD nosuch"), "");
    ok("MKDIR full");
    write("full/x", "");
    EXPECT_NE(key_of("RMDIR full"), "");
    EXPECT_TRUE(is_dir("full"));
    EXPECT_NE(key_of("RM full"), "");
}

TEST_F(file_commands_test, CdBeforeACommandRunsItInTheFilesDirectory) {
    ok("MKDIR sub");
    write("sub/x.cmm", "PRINT OS.PWD()\nENDDO\n");
    area_reset();
    type("CD.DO sub/x.cmm");
    drive();
    // back() on an empty list would be undefined, so the test stops here if the script printed
    // nothing.
    ASSERT_FALSE(area0_lines().empty());
    EXPECT_EQ(area0_lines().back(), dir / "sub");
    // The directory change outlasts the script.
    EXPECT_EQ(fs::current_path(), fs::path(dir / "sub"));
    // The flag ends with its line: a later DO does not move.
    ok("CD ..");
    write("y.cmm", "PRINT OS.PWD()\nENDDO\n");
    area_reset();
    type("DO sub/x.cmm");
    drive();
    EXPECT_EQ(fs::current_path(), fs::path(dir.path));
}

TEST_F(file_commands_test, CompareReportsWhatCmpReports) {
    // The fixed seed gives the same text on every run: lower-case letters with a newline as every
    // 61st byte, so '#' differs from whatever it replaces.
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 9000; ++i) text += (i % 61 == 60) ? '\n' : char('a' + rng() % 26);
    write("a", text);
    struct row {
        std::string b;
        const char* what;
    };
    std::string mid = text, early = text;
    mid[5000] = '#';
    early[0] = '#';
    const row rows[] = {
        {mid, "a byte in the middle"},
        {early, "the first byte"},
        {text + "more", "a longer copy: EOF of the first"},
        {text.substr(0, 4097), "a shorter copy: EOF of the second"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write("b", r.b);
        area_reset();
        ok("CP a b");
        const auto [byte, line] = cmp("a", "b");
        // Zero would mean that cmp saw equal files or wrote something no pattern matches, and the
        // row would prove nothing.
        ASSERT_GT(byte, 0);
        // Kept in a variable because the match results point into it and value() below clears the
        // area.
        const std::string shown = last();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(shown, m, std::regex("at offset (\\d+)\\. line (\\d+)\\. column (\\d+)\\.")))
            << shown;
        // The command counts offsets from 0 and cmp counts bytes from 1. The column is only
        // required to be present, as cmp has none to compare.
        EXPECT_EQ(std::stol(m[1]) + 1, byte) << shown;
        EXPECT_EQ(std::stol(m[2]), line) << shown;
        EXPECT_EQ(value("FOUND()"), "TRUE");
        EXPECT_EQ(value("TRACK.LINE()"), std::to_string(line));
    }
    write("b", text + "x");
    ok("CP a b");
    // The first file ends at offset 9000 where the second still has an "x", hex 78.
    EXPECT_EQ(last().find("difference EOF/78 found  at offset " + std::to_string(text.size()) + "."), 0u) << last();
    // Equal files, and letter case.
    std::string upper = text;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    write("u", upper);
    // Without /Case, letters that differ only in case are equal; cmp, which compares bytes, serves
    // as the check for the /Case run below.
    ok("CP a u");
    EXPECT_EQ(last(), "no difference found");
    EXPECT_EQ(value("FOUND()"), "FALSE");
    ok("CP a u /Case");
    EXPECT_EQ(last().find("difference "), 0u) << last();
    EXPECT_EQ(cmp("a", "u").first, std::stol(std::regex_replace(last(), std::regex(".*at offset (\\d+)\\..*"), "$1")) + 1);
    EXPECT_NE(key_of("CP a nosuch"), "");
}

TEST_F(file_commands_test, CopyIsByteForByte) {
    std::mt19937 rng(3);
    // One mebibyte of random bytes includes zeros and newlines, which a copy working on text could
    // change; the empty file is the other extreme.
    std::string big(1 << 20, 0);
    for (char& c : big) c = char(rng());
    write("empty", "");
    write("big", big);
    ok("COPY empty e2");
    ok("COPY big b2");
    EXPECT_EQ(cmp("empty", "e2").first, 0);
    EXPECT_EQ(cmp("big", "b2").first, 0);
    EXPECT_EQ(dir.read("b2"), big);
    EXPECT_NE(key_of("COPY nosuch x"), "");
    // A copy that fails for want of a source leaves no empty target behind.
    EXPECT_FALSE(exists("x"));
}

TEST_F(file_commands_test, SearchPathIsFoundAndBounded) {
    ok("MKDIR t");
    ok("MKDIR t/lib");
    write("t/lib/s.cmm", "PRINT \"on the path\"\nENDDO\n");
    ok("PATH t/lib");
    EXPECT_EQ(last(), dir / "t/lib");
    std::string name = "s.cmm";
    file_handle* h = file_open_on_path(name, FILE_READ);
    // The name is passed by reference: on success it is replaced by the full path of the file
    // found, here in t/lib, since the current directory has no s.cmm.
    ASSERT_NE(h, file_none);
    file_close(h);
    EXPECT_EQ(name, dir / "t/lib/s.cmm");
    // + appends; a list without + starts afresh; PATH alone empties it.
    ok("PATH + t");
    EXPECT_EQ(file_commands().search_path.size(), 2u);
    ok("PATH t");
    EXPECT_EQ(file_commands().search_path.size(), 1u);
    ok("PATH");
    EXPECT_TRUE(file_commands().search_path.empty());
    std::string line = "PATH";
    // The folders d0 to d29 do not exist, yet PATH takes them; 30 entries fit.
    for (int i = 0; i < 30; ++i) line += " d" + std::to_string(i);
    ok(line);
    EXPECT_EQ(file_commands().search_path.size(), 30u);
    EXPECT_EQ(key_of(line + " d30"), "#com_tmspath");
    // A refused list leaves the previous 30 entries in place, although a list without + would
    // otherwise start afresh.
    EXPECT_EQ(file_commands().search_path.size(), 30u);
    name = "nosuch.cmm";
    EXPECT_EQ(file_open_on_path(name, FILE_READ), file_none);
}

}  // namespace
}  // namespace ksx::test
