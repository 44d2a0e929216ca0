// The PRinTer commands and print jobs in a headless run: selections, page
// settings, file and open-file output, printers of the configuration, the
// printer's dialog, and the clipboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/headless_script.h"
#include "support/scratch_dir.h"

namespace ksx {
namespace {

// A configuration with the shipped demo's screen side and the printer
// sections given.
void write_config(const test::scratch_dir& dir, const std::string& printers) {
    // The printer sections follow a blank line, and the ones the tests pass end with a blank line
    // themselves. An empty string leaves a configuration without printers.
    dir.write("config.ksx", "SCREEN=HEADLESS\n\nOS=\nID=ksx\n\n" + printers);
}

// Finds the text anywhere in the output, so a match tells neither which command produced it nor
// how often it appears.
bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// All commands run in one session and the collected output is searched afterwards, so each
// expected text has to be distinctive enough to belong to its own command.
TEST(print_commands, NoPrinterStartsWithEnhancedAsciiFileAndChecksSizes) {
    test::scratch_dir dir;
    write_config(dir, "");
    const std::string out = test::run_headless_script(dir.path,
                                                      "PRT.SIZE\n"
                                                      "PRT.SIZE 5\n"
                                                      "PRT.SIZE 251\n"
                                                      "PRT.SIZE 0\n"
                                                      "PRT.SIZE , 0\n"
                                                      "PRT.OFFSET 3 2\n"
                                                      "PRT.FT NOPE\n"
                                                      "PRT.FT asciip\n"
                                                      "PRT.CT CSV\n");
    EXPECT_TRUE(has(out, "##cbf_valtoosmall")) << out;
    EXPECT_TRUE(has(out, "##cbf_valtoolarge")) << out;
    // One zero is sent for the columns and another, after an empty first argument, for the lines;
    // this text shows both settings together.
    EXPECT_TRUE(has(out, "columns: packed, lines: no paging")) << out;
    EXPECT_TRUE(has(out, "columns: 3, lines: 2")) << out;
    EXPECT_TRUE(has(out, "##prt_notexist")) << out;
    // The type was typed in lower case and is reported in upper case; no file was named, so the
    // default name appears.
    EXPECT_TRUE(has(out, "selected: file ksx.lst (ASCIIP)")) << out;
    EXPECT_TRUE(has(out, "selected: clipboard (CSV)")) << out;
}

TEST(print_commands, FileJobsStepTheNameAndWriteTheWindow) {
    test::scratch_dir dir;
    write_config(dir, "");
    const std::string out = test::run_headless_script(dir.path,
                                                      "PRT.FILE out1.lst\n"
                                                      "PRINT \"first line\"\n"
                                                      "AREA\n"
                                                      "WinPRT\n"
                                                      "WinPRT\n"
                                                      "PRT.FILE same.lst\n"
                                                      "WinPRT\n"
                                                      "WinPRT\n");
    EXPECT_TRUE(has(dir.read("out1.lst"), "first line\n")) << out;
    // The second job was given no new name: the number at the end of the first one is counted on,
    // from out1 to out2.
    EXPECT_TRUE(has(dir.read("out2.lst"), "first line\n")) << out;
    // The command gave a bare file name, but the message shows it with the directory the script
    // ran in.
    EXPECT_TRUE(has(out, "printout send to: file " + (dir / "out1.lst") + " (ASCIIE)")) << out;
    // This name has no number to step, so the text is looked for under the name as given.
    EXPECT_TRUE(has(dir.read("same.lst"), "first line\n"));
    EXPECT_EQ(dir.read("same3.lst"), "");
}

// WinPrint prints the whole window the rest of the line opens, page by
// page: every entry of a directory longer than a page, once and in order.
TEST(print_commands, WinPrintTakesEveryPageOfTheWindow) {
    test::scratch_dir dir;
    write_config(dir, "");
    std::filesystem::create_directory(dir / "many");
    for (int i = 0; i < 70; ++i) {
        char n[24];
        // Three digits with leading zeros make the order by name equal to the order by number:
        // f002 comes before f010, where f10 would come before f2.
        std::snprintf(n, sizeof n, "many/f%03d.txt", i);
        dir.write(n, "");
    }
    const std::string out =
        test::run_headless_script(dir.path, "PRT.FILE all.lst\nWinPrint.DIR " + (dir / "many") + "\n");
    const std::string list = dir.read("all.lst");
    // Holds the position of the previous entry; each name must be found at or after it, which
    // proves the order.
    size_t at = 0;
    for (int i = 0; i < 70; ++i) {
        char n[16];
        // The newline in the search text requires the name to end its line in the listing.
        std::snprintf(n, sizeof n, "f%03d.txt\n", i);
        const size_t p = list.find(n);
        // The test has to stop here when a name is missing: npos + 1 wraps to 0, and the search
        // for a second copy below would start from the beginning.
        ASSERT_NE(p, std::string::npos) << n << out << list;
        EXPECT_GE(p, at) << n;
        // Searching on from just behind the first match catches an entry printed twice, as would
        // happen if two pages overlapped.
        EXPECT_EQ(list.find(n, p + 1), std::string::npos) << n;
        at = p;
    }
}

TEST(print_commands, OpenFileCollectsPostScriptPagesUntilClose) {
    test::scratch_dir dir;
    write_config(dir, "");
    // The file type is chosen before the file is opened, and two WinPRT commands lie between open
    // and close, so the one document must hold exactly two pages.
    const std::string out = test::run_headless_script(dir.path,
                                                      "PRINT \"text (in) a page\"\n"
                                                      "AREA\n"
                                                      "PRT.FT PSP\n"
                                                      "PRT.OPEN all.ps\n"
                                                      "WinPRT\n"
                                                      "WinPRT\n"
                                                      "PRT.CLOSE\n");
    const std::string ps = dir.read("all.ps");
    // With start position 0, rfind tests only the beginning of the text, so the header must be the
    // very first bytes.
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0", 0), 0u) << out;
    EXPECT_NE(ps.find("%%Page: 2 2"), std::string::npos);
    EXPECT_EQ(ps.find("%%Page: 3 3"), std::string::npos);
    // The page total stands directly before the end mark, behind the pages it counts.
    EXPECT_NE(ps.find("%%Pages: 2\n%%EOF\n"), std::string::npos);
    // Parentheses delimit strings in PostScript, so those within the text must be written with a
    // backslash.
    EXPECT_NE(ps.find("(text \\(in\\) a page) s"), std::string::npos);
    EXPECT_TRUE(has(out, "selected: open-file all.ps (PSP)")) << out;
    // The checks above have already counted by now; without ghostscript only the interpretation of
    // the whole file is skipped.
    if (std::system("gs -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    // The nullpage device interprets the pages without drawing them, and -q suppresses the normal
    // messages, so whatever lands in gs.txt is a complaint about the document. The quotes keep a
    // path with blanks in one piece.
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + (dir / "all.ps") + "' > '" +
                            (dir / "gs.txt") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << dir.read("gs.txt");
    EXPECT_EQ(dir.read("gs.txt"), "");
}

TEST(print_commands, ConfiguredPrintersAndTheirOutput) {
    test::scratch_dir dir;
    // Two sections of the same kind are told apart by a number: the script reaches the second as
    // RAW-2. Only the first sets EOL, so the second shows the default line end.
    write_config(dir,
                 "PRINTER=RAW\nDEV=" + (dir / "raw.prn") + "\nEOL=LF\n\n"
                 "PRINTER=RAW\nDEV=" + (dir / "second.prn") + "\n\n");
    const std::string out = test::run_headless_script(dir.path,
                                                      "PRINT \"to the printer\"\n"
                                                      "AREA\n"
                                                      "WinPRT\n"
                                                      "PRT. RAW-2\n"
                                                      "WinPRT\n"
                                                      "PRT.FT ASCIIP\n"
                                                      "PRT.SIZE\n"
                                                      "PRT. RAW\n");
    // No printer was selected before the first WinPRT, so the job went to the first configured
    // one.
    EXPECT_TRUE(has(out, "printout send to: printer (RAW)")) << out;
    EXPECT_TRUE(has(dir.read("raw.prn"), "to the printer\n")) << out;
    // The check before this would also pass if the text were printed twice with different line
    // ends; this one rules out a CR LF copy.
    EXPECT_FALSE(has(dir.read("raw.prn"), "to the printer\r\n"));
    EXPECT_TRUE(has(dir.read("second.prn"), "to the printer\r\n")) << out;
    EXPECT_TRUE(has(out, "columns: 80, lines: 66")) << out;
    EXPECT_TRUE(has(out, "selected: printer (RAW)")) << out;
}

TEST(print_commands, PrinterWithoutItsDeviceReportsAnErrorOnce) {
    test::scratch_dir dir;
    // The section has an option but no DEV line, so the printer can be selected while its job has
    // nowhere to go.
    write_config(dir, "PRINTER=LJ\nIBM\n\n");
    const std::string out =
        test::run_headless_script(dir.path, "PRINT \"x\"\nAREA\nPRT. LJLC\nWinPRT\n");
    size_t n = 0;
    // Moving on by one character after each match counts every occurrence; has() could not tell
    // one error message from two.
    for (size_t p = out.find("#prt_error"); p != std::string::npos; p = out.find("#prt_error", p + 1)) ++n;
    EXPECT_EQ(n, 1u) << out;
}

TEST(print_commands, DialogPrinterPrintsOnlyAfterOk) {
    test::scratch_dir dir;
    write_config(dir, "PRINTER=WINDOWS\n\n");
    const std::string target = dir / "page.ps";
    // The variable names the file that receives the dialog printer's pages, so it has to be set
    // before the script runs.
    setenv("KSXPRINTER", target.c_str(), 1);
    // The first WinPRT's dialog is cancelled (empty line), the second's
    // accepted.
    const std::string out = test::run_headless_script(dir.path,
                                                      "PRINT \"dialog first\"\n"
                                                      "AREA\n"
                                                      "WinPRT\n"
                                                      "\n"
                                                      "PRT.SIZE\n"
                                                      "WinPRT\n"
                                                      "OK\n");
    // Removed before the checks, so that later tests in this process do not inherit it.
    unsetenv("KSXPRINTER");
    EXPECT_TRUE(has(out, "columns: 92, lines: 64")) << out;
    // The second word is expected at column 7 because "dialog" and its blank fill columns 0 to 6;
    // both words are on row 22.
    const std::string page = dir.read("page.ps");
    // Each word is drawn at its own cell.
    EXPECT_NE(page.find("0 22 (dialog ) t\n7 22 (first"), std::string::npos) << out << page;
    EXPECT_NE(page.find("%%Page: 1 1"), std::string::npos);
    // Of the two jobs only the accepted one may have left a page.
    EXPECT_EQ(page.find("%%Page: 2"), std::string::npos);
    EXPECT_NE(page.find("%%EOF"), std::string::npos);
}

TEST(print_commands, ClipboardCopyClosesTheOpenFile) {
    test::scratch_dir dir;
    write_config(dir, "");
    // There is no PRT.CLOSE in this script: PRT.CB comes while keep.lst is still open, and the
    // WinPRT after it must go to the clipboard.
    const std::string out = test::run_headless_script(dir.path,
                                                      "PRINT \"clip\"\n"
                                                      "AREA\n"
                                                      "PRT.OPEN keep.lst\n"
                                                      "PRT.CB\n"
                                                      "WinPRT\n"
                                                      "PRT.SIZE\n"
                                                      "PRT.FILE x.lst\n");
    EXPECT_TRUE(has(out, "printout send to: clipboard (ASCIIE)")) << out;
    EXPECT_TRUE(has(out, "selected: file " + (dir / "x.lst") + " (ASCIIE)")) << out;
    // No job ran between opening keep.lst and switching to the clipboard, so any text in it would
    // be the clipboard's job sent to the wrong target.
    EXPECT_EQ(dir.read("keep.lst"), "");
}

}  // namespace
}  // namespace ksx
