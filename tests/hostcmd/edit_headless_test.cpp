// The editor through kestrel-headless: a file changed on disk asks before
// the buffer is used (Load takes the new text, Cancel leaves the file and
// the buffer alone), QUIT with an edited buffer asks (Save writes it and
// quits, Quit leaves the file) and a QUITDO script runs once instead of
// the QUIT, a read-only file cannot be saved, and the 33rd file finds no
// buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct edit_headless_test : testing::Test {
    scratch_dir dir;
    std::string tmp = dir / "tmp";
    void SetUp() override { mkdir(tmp.c_str(), 0700); }

    // Runs the program on `input`; `as_user` goes in front of it (setpriv).
    std::string run(const std::string& input, const std::string& as_user = "") {
        dir.write("in.txt", input);
        const std::string cmd = "cd " + shell_quote(dir.path) + " && KSXTMP=" + shell_quote(tmp) +
                                " KSXSYS=" + shell_quote(std::string(KESTREL_SOURCE_TREE) + "/share") + " " + as_user +
                                shell_quote(KESTREL_HEADLESS_BIN) + " --keys <in.txt 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
        return out;
    }
    bool has_line(const std::string& out, const std::string& line) {
        std::stringstream ss(out);
        for (std::string l; std::getline(ss, l);)
            if (l == line) return true;
        return false;
    }
};

TEST_F(edit_headless_test, ChangedOnDiskAsksLoadOrCancel) {
    dir.write("f.txt", "old\n");
    dir.write("new.txt", "the new text\n");
    dir.write("newer.txt", "newer, longer text\n");
    // Load: the buffer takes the file's new text.
    std::string out = run("EDIT f.txt\nCOPY new.txt f.txt\nEDIT f.txt\n@dump\nyes\n@dump\n");
    const size_t ask = out.find("dialog: 3 \"inconsistency file\"");
    ASSERT_NE(ask, std::string::npos) << out;
    EXPECT_NE(out.find("was changed by another editor", ask), std::string::npos);
    EXPECT_NE(out.find("  > the new text\n", ask), std::string::npos) << out;
    // Cancel: the save that asked is not done; the file keeps the outside
    // text.
    out = run("EDIT f.txt\n@edit 1 typed\nCOPY newer.txt f.txt\nEDIT.SAVE f.txt\n@dump\n\n@dump\n");
    EXPECT_NE(out.find("dialog: 3 \"inconsistency file\""), std::string::npos) << out;
    EXPECT_EQ(dir.read("f.txt"), "newer, longer text\n");
    EXPECT_EQ(out.find("saved."), std::string::npos) << out;
    EXPECT_NE(out.find("  > typed\n"), std::string::npos) << "the buffer is kept";
}

TEST_F(edit_headless_test, QuitWithAnEditedBufferAsks) {
    dir.write("f.txt", "line one\nline two\n");
    const struct {
        const char* answer;
        const char* file_after;
        bool saved;
    } cases[] = {
        {"yes", "line one\nLINE TWO\n", true},  // Save, then QUIT goes on
        {"no", "line one\nline two\n", false},  // Quit: the changes are dropped
    };
    for (const auto& c : cases) {
        dir.write("f.txt", "line one\nline two\n");
        const std::string out =
            run(std::string("EDIT f.txt\n@edit 2 LINE TWO\nQUIT\n@dump\n") + c.answer + "\nPRINT \"after\"\n");
        EXPECT_NE(out.find("dialog: 3 \"editing file\""), std::string::npos) << c.answer << "\n" << out;
        EXPECT_EQ(dir.read("f.txt"), c.file_after) << c.answer;
        EXPECT_EQ(out.find("saved.") != std::string::npos, c.saved) << out;
        EXPECT_FALSE(has_line(out, "after")) << "QUIT ended the program after the answer: " << out;
    }
    // Nobody left to answer: the end of the input quits all the same.
    dir.write("f.txt", "x\n");
    const std::string out = run("EDIT f.txt\n@edit 1 y\nQUIT\n");
    EXPECT_EQ(dir.read("f.txt"), "x\n");
}

TEST_F(edit_headless_test, QuitRunsTheQuitScriptOnce) {
    // The script runs instead of the QUIT; its own QUIT then ends the
    // program (also from a folder with a blank in its name). A script that
    // is not there does not stop QUIT.
    dir.write("q.cmm", "PRINT \"bye\"\nQUIT\n");
    mkdir((dir / "a b").c_str(), 0700);
    dir.write("a b/q.cmm", "PRINT \"bye\"\nQUIT\n");
    struct row {
        const char* script;
        bool runs;
    };
    for (const row& r : {row{"q.cmm", true}, row{"\"a b/q.cmm\"", true}, row{"missing.cmm", false}}) {
        const std::string out = run(std::string("::SETUP.QUITDO ") + r.script + "\nQUIT\nPRINT \"after\"\n");
        EXPECT_EQ(has_line(out, "bye"), r.runs) << r.script << "\n" << out;
        EXPECT_FALSE(has_line(out, "after")) << r.script << "\n" << out;
    }
}

TEST_F(edit_headless_test, OneBufferPerFileInTheList) {
    dir.write("f.txt", "12345\n");
    dir.write("g.cmm", "PRINT 1\n");
    const std::string out = run("EDIT f.txt\nEDIT f.txt\n@edit 1 123\nPEDIT g.cmm\nEDIT.List\n@dump\n");
    // The rows: name, size, windows, flags (a script saves on its own).
    std::vector<std::string> rows;
    std::stringstream ss(out);
    for (std::string l; std::getline(ss, l);)
        if (l.rfind("  |", 0) == 0 && (l.find("f.txt") != std::string::npos || l.find("g.cmm") != std::string::npos))
            rows.push_back(l);
    ASSERT_EQ(rows.size(), 2u) << out;
    auto ends_with = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The typed text stays in its window until the buffer is used: the
    // size is the file's.
    EXPECT_NE(rows[0].find("f.txt"), std::string::npos);
    EXPECT_TRUE(ends_with(rows[0], "         6         2 INUSE")) << rows[0];
    EXPECT_TRUE(ends_with(rows[1], "         8         1 AUTOSAVE INUSE")) << rows[1];
    // A definition language's PROGRAM command opens the same editor on its
    // file, in its own mode (its status line on the status bar, its softkey
    // line holding the language's softkeys).
    dir.write("m.men", "MENU\n(\n)\n");
    const std::string menu = run("MENU.Program m.men\n@dump\n");
    EXPECT_NE(menu.find("status: file: " + (dir / "m.men") + "  mode: MENU  line: 1 col: 1 |"), std::string::npos)
        << menu;
    EXPECT_NE(menu.find("  editor softkeys: [Compile] [Save+Comp]\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("  > MENU\n  > (\n  > )\n"), std::string::npos) << menu;
}

TEST_F(edit_headless_test, ReadOnlyFileAndTheLastBuffer) {
    std::string input;
    for (int i = 1; i <= 33; ++i) {
        dir.write("f" + std::to_string(i) + ".txt", "text " + std::to_string(i) + "\n");
        input += "EDIT f" + std::to_string(i) + ".txt\n";
    }
    std::string out = run(input);
    EXPECT_TRUE(has_line(out, "#edit_nmf")) << out;
    EXPECT_TRUE(has_line(out, "file " + (dir / "f32.txt") + " loaded."));
    dir.write("ro.txt", "fixed\n");
    chmod((dir / "ro.txt").c_str(), 0444);
    std::string as_user;
    if (geteuid() == 0) {
        // Root may write every file: the program runs as nobody, in
        // folders it may use.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root may write every file; no setpriv";
        chmod(dir.path.c_str(), 0777);
        chmod(tmp.c_str(), 0777);
        as_user = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // A build inside a folder only root may enter (a private scratch
        // clone) cannot be run as nobody at all.
        if (std::system((as_user + "test -x " + shell_quote(KESTREL_HEADLESS_BIN)).c_str()) != 0)
            GTEST_SKIP() << "nobody cannot run " << KESTREL_HEADLESS_BIN;
    }
    out = run("EDIT ro.txt\n@edit 1 changed\nEDIT.SAVE ro.txt\n", as_user);
    EXPECT_TRUE(has_line(out, "file " + (dir / "ro.txt") + " (readonly) loaded.")) << out;
    EXPECT_TRUE(has_line(out, "#edit_readonly")) << out;
    EXPECT_EQ(dir.read("ro.txt"), "fixed\n");
}

}  // namespace
}  // namespace ksx::test
