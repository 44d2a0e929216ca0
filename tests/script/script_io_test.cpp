// The script's screen and I/O commands: files through numbered channels,
// PRINT's forms and targets (message line, message areas, direct output),
// WAIT on the fake clock, INKEY and ENTER answered by input events, the
// SCREEN group and INTERCOM.WAIT.
#include <unistd.h>

#include <string>
#include <vector>

#include "core/remote.h"
#include "proto/input_items.h"
#include "screen/area.h"
#include "script/script_io.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

struct script_io_test : script_test {
    // The fake host sleep moves the fake clock; after `key_after` sleeps it
    // puts an input batch on the screen side's reply.
    static inline std::vector<int> sleeps;
    static inline int key_after = -1;
    static inline std::vector<uint16_t> key_batch;
    static void fake_sleep(int ms) {
        sleeps.push_back(ms);
        fake_clock::now += uint32_t(ms);
        if (key_after >= 0 && key_after-- == 0) scripted_screen::pending = key_batch;
    }
    static uint32_t slept() {
        uint32_t n = 0;
        for (int s : sleeps) n += uint32_t(s);
        return n;
    }

    void SetUp() override {
        script_test::SetUp();
        sleeps.clear();
        key_after = -1;
        key_batch.clear();
        host().sleep_ms = fake_sleep;
    }
    static std::string last() { return area0_lines().empty() ? "" : area0_lines().back(); }
    // A typed line; the key it raised ("" when none).
    static std::string key_of(const std::string& line) {
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
    static std::string macro(const char* name) {
        const macro_item* m = macro_find(name);
        return m && m->value ? std::string(m->value) : std::string("<none>");
    }
};

TEST_F(script_io_test, AScriptWritesAppendsAndReadsAFileThroughChannels) {
    const auto out = run("files.cmm",
                         "OPEN #1 data.txt /Create\n"
                         "WRITE #1 \"first line\"\n"
                         "WRITE #1 %CONT \"no line end, \"\n"
                         "WRITE #1 \"same line\" \" \" 12.\n"
                         "CLOSE #1\n"
                         "OPEN #1 data.txt /Append\n"
                         "WRITE #1 %Hex 255.\n"
                         "CLOSE #1\n"
                         "APPEND data.txt \"by APPEND\"\n"
                         "OPEN #2 data.txt\n"
                         "READ #2 %LINE &a\n"
                         "READ #2 &w1 &w2 %LINE &rest\n"
                         "READ #2 &x\n"
                         "READ #2 %LINE &y\n"
                         "READ #2 &eof\n"
                         "PRINT \"[&a] [&w1] [&w2] [&rest] [&x] [&y] [&eof]\"\n"
                         "ENTRY %LINE &buffer\n"
                         "PRINT \"buffer [&buffer]\"\n");
    EXPECT_EQ(dir.read("data.txt"), "first line\nno line end, same line 12\n0xFF\nby APPEND\n");
    EXPECT_EQ(out, lines({"[first line] [no] [line] [ end, same line 12] [0xFF] [by APPEND] []", "buffer []"}));
    // The slots are closed when the script ends.
    for (file_handle* h : script_state().files) EXPECT_EQ(h, nullptr);
}

TEST_F(script_io_test, FileNumbersAreAHashAndBelowTwenty) {
    struct row {
        const char* number;
        int slot;  // -1: "##cbf_serror"
    };
    const row rows[] = {
        {"#1", 1},   {"#19", 19},   {"#05", 5},    {"#7.", 7},  {"#0x9", 9}, {"#0", 0},
        {"#20", -1}, {"#123", -1},  {"#", -1},     {"3", -1},   {"#0x12", -1},
        {"#1a", -1}, {"#0xA", -1},  {"#1..", -1},
    };
    for (const row& r : rows) {
        const std::string key = key_of(std::string("OPEN ") + r.number + " f.txt /Create");
        if (r.slot < 0) {
            EXPECT_EQ(key, "##cbf_serror") << r.number;
            continue;
        }
        EXPECT_EQ(key, "") << r.number;
        EXPECT_NE(script_state().files[r.slot], nullptr) << r.number;
        EXPECT_EQ(key_of(std::string("CLOSE ") + r.number), "") << r.number;
        EXPECT_EQ(script_state().files[r.slot], nullptr) << r.number;
    }
}

TEST_F(script_io_test, ClosedSlotsMissingFilesAndLeftOverWordsAreReported) {
    EXPECT_EQ(key_of("WRITE #3 \"x\""), "#pra_filenopen");
    EXPECT_EQ(key_of("READ #3 &x"), "#pra_filenopen");
    EXPECT_EQ(key_of("OPEN #3 missing.txt"), "#FILE_ERRNFD");
    EXPECT_EQ(key_of("APPEND nodir/x.txt \"x\""), "#FILE_ERRNFD");
    dir.write("words.txt", "one two three\n");
    EXPECT_EQ(key_of("OPEN #3 words.txt"), "");
    // READ splits as ENTRY does: words left over are an error.
    EXPECT_EQ(key_of("READ #3 &a &b"), "##cbf_nomorearg");
    EXPECT_EQ(key_of("CLOSE #3"), "");
    // A channel opened for reading refuses a WRITE at the WRITE, and its
    // CLOSE is clean with the file as it was.
    EXPECT_EQ(key_of("OPEN #4 words.txt /Read"), "");
    EXPECT_EQ(key_of("WRITE #4 \"more\""), "#FILE_ERRMODE");
    EXPECT_EQ(key_of("WRITE #4 %CONT \"more\""), "#FILE_ERRMODE");
    EXPECT_EQ(key_of("CLOSE #4"), "");
    EXPECT_EQ(dir.read("words.txt"), "one two three\n");
}

TEST_F(script_io_test, AFullDiskFailsTheWriteThatMeetsItWithItsOwnText) {
    // /dev/full takes nothing: the first block (16,384 bytes) fails when
    // the write behind it needs the next one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(key_of("OPEN #5 /dev/full /Write"), "");
    const std::string piece = "WRITE #5 \"" + std::string(4000, 'x') + "\"";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(key_of(piece), "") << i;
    EXPECT_EQ(key_of(piece), "#FILE_ERRNOSPACE");
    EXPECT_EQ(key_of(piece), "#FILE_ERRNOSPACE");
    // Reported at the writes, the failure leaves CLOSE quiet; the slot is free.
    EXPECT_EQ(key_of("CLOSE #5"), "");
    EXPECT_EQ(script_state().files[5], nullptr);
}

TEST_F(script_io_test, PrintFormsEveryTypeOfValue) {
    struct row {
        const char* items;
        const char* text;
    };
    const row rows[] = {
        {"%Hex 255.", "0xFF"},
        {"10.", "10"},
        {"-3.", "-3"},
        {"0x0A", "0x0A"},
        {"%Decimal 0x10", "16"},
        {"%BINary 5.", "0y00000101"},
        {"0y1 %Hex 0y11111111", "0y000000010xFF"},
        {"%Ascii 0x41 0x42", "AB"},
        {"'c'", "c"},
        {"%Decimal 'c'", "99"},
        {"1==1 0==1", "TRUE FALSE"},
        {"1.5", "1.5"},
        {"0.25s", "0.250000000s"},
        {"\"text\" \" \" 7.", "text 7"},
        {"0y1x0x", "0y00001x0x"},
        {"%Hex 0x12xx", "0x000012xx"},
        {"", ""},
    };
    for (const row& r : rows) {
        area_reset();
        EXPECT_EQ(key_of(std::string("PRINT ") + r.items), "") << r.items;
        EXPECT_EQ(last(), r.text) << r.items;
    }
}

TEST_F(script_io_test, PrintErrorShowsAnErrorAndOtherAreasTakeTheText) {
    EXPECT_EQ(key_of("PRINT %ERROR \"went wrong\""), "");
    EXPECT_EQ(last(), "went wrong");
    EXPECT_TRUE(msg_state().klass & msg_class_error);
    EXPECT_EQ(msg_state().text, "_win_fatalerror");
    // An area with a log file takes PRINT's text as one line.
    const std::string log = dir / "out.log";
    ASSERT_EQ(key_of("AREA.Create OUT 20. 4."), "");
    ASSERT_EQ(key_of("AREA.OPEN OUT out.log"), "");
    const size_t lines_before = area0_lines().size();
    EXPECT_EQ(key_of("PRINT \"to the log\" 1."), "");
    EXPECT_EQ(area0_lines().size(), lines_before);
    EXPECT_EQ(area_row_text(1, 3), "to the log1");
    ASSERT_EQ(key_of("AREA.CLOSE"), "");
    EXPECT_EQ(dir.read("out.log"), "to the log1\n");
}

TEST_F(script_io_test, PrintWritesDirectlyIntoAnAreaWithoutLog) {
    ASSERT_EQ(key_of("AREA.Create D 12. 3."), "");
    EXPECT_EQ(areas().selected, 1);
    EXPECT_EQ(key_of("PRINT \"one\""), "");
    EXPECT_EQ(key_of("PRINT %CONT \"+\" %ATTR 3 \"two\""), "");
    EXPECT_EQ(key_of("PRINT \"0123456789abcdef\""), "");
    std::vector<std::string> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(area_row_text(1, i));
    EXPECT_EQ(rows, (std::vector<std::string>{"", "one+two", "0123456789ab"}));
    EXPECT_EQ(area_row_cells(1, 1)[3], area_attr_plain | '+');
    EXPECT_EQ(area_row_cells(1, 1)[4], 0x0300u | 't');
    EXPECT_EQ(key_of("PRINT %ERROR %HOME \"E\""), "");
    EXPECT_EQ(area_row_cells(1, 0)[0], area_attr_error | 'E');
    // Nothing of it reached area 0.
    for (const std::string& l : area0_lines()) EXPECT_EQ(l.find("one"), std::string::npos);
    // STOP prints as PRINT does.
    area_reset();
    run("stop.cmm", "STOP \"stopped here\"\nPRINT \"not reached\"\n");
    EXPECT_EQ(area0_lines(), lines({"stopped here"}));
    EXPECT_TRUE(script_loaded());
}

TEST_F(script_io_test, WaitTakesItsTimeOnTheClock) {
    const uint32_t start = fake_clock::now;
    EXPECT_EQ(run("wait.cmm", "WAIT 0.3s\nPRINT \"after\"\n"), lines({"after"}));
    const uint32_t took = fake_clock::now - start;
    EXPECT_GE(took, 300u);
    EXPECT_LT(took, 400u);
    // Slept in steps of at most 100 ms (and a millisecond of rounding).
    for (int s : sleeps) EXPECT_LE(s, 101);
    // An Integer is seconds.
    sleeps.clear();
    run("wait2.cmm", "WAIT 1.\n");
    EXPECT_GE(slept(), 1000u);
    // A true condition ends the wait at once; a false one waits the time.
    sleeps.clear();
    EXPECT_EQ(run("cond.cmm", "WAIT 1==1 10.\nPRINT \"at once\"\n"), lines({"at once"}));
    EXPECT_EQ(slept(), 0u);
    const uint32_t before = fake_clock::now;
    EXPECT_EQ(run("cond2.cmm", "WAIT 1==0 0.05s\nPRINT \"timed out\"\n"), lines({"timed out"}));
    EXPECT_GE(fake_clock::now - before, 50u);
    // Typed, WAIT does nothing.
    sleeps.clear();
    EXPECT_EQ(key_of("WAIT 5."), "");
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(script_io_test, WaitTimesOutsideTheirRangeAreRefused) {
    struct row {
        const char* args;
        const char* key;
    };
    const row rows[] = {
        {"0", "##cbf_valtoosmall"},       {"0.0001s", "##cbf_valtoosmall"},
        {"-1.", "##cbf_valtoosmall"},     {"100001.", "##cbf_valtoolarge"},
        {"1==1 0.", "##cbf_valtoosmall"}, {"100000.", ""},
        {"0.001s", ""},                   {"\"x\"", "##STDPAR_101"},
        // Far beyond the range in seconds, either way.
        {"-9000000000000000000.", "##cbf_valtoosmall"},
        {"9000000000000000000.", "##cbf_valtoolarge"},
    };
    for (const row& r : rows) EXPECT_EQ(key_of(std::string("WAIT ") + r.args), r.key) << r.args;
}

TEST_F(script_io_test, EndAndDoDropTheWaitOfAHaltedScript) {
    // A user break halts a waiting script; its wait is kept for CONTinue.
    auto halt_in_wait = [&] {
        key_batch = {item_user_break};
        key_after = 3;
        EXPECT_TRUE(run("w.cmm", "WAIT 10.\nPRINT \"not reached\"\n").empty());
        EXPECT_TRUE(script_loaded());
        EXPECT_EQ(script_io().wait, wait_time);
    };
    halt_in_wait();
    // END leaves every script: the wait belonged to a line that is gone.
    EXPECT_EQ(key_of("END"), "");
    EXPECT_FALSE(script_loaded());
    EXPECT_EQ(script_io().wait, wait_none);
    // DO starts another script above the halted one without its wait.
    halt_in_wait();
    write("halt.cmm", "STOP\n");
    EXPECT_EQ(key_of("DO halt.cmm"), "");
    drive();
    EXPECT_EQ(script_io().wait, wait_none);
    // When the old script goes on, its WAIT line waits its full time again.
    key_of("END");
}

TEST_F(script_io_test, InkeyWaitsForAKeyAndGivesItsCode) {
    // Outside a script the macro is emptied.
    run("set.cmm", "GLOBAL &k\n&k=\"old\"\n");
    EXPECT_EQ(key_of("INKEY &k"), "");
    EXPECT_EQ(macro("&k"), "");
    // In a script the key arrives as a captured key while INKEY waits.
    key_batch = {proto::in_key_capture, 'A'};
    key_after = 3;
    EXPECT_EQ(run("key.cmm", "INKEY &c\nPRINT \"key &c\"\n"), lines({"key 0041"}));
    EXPECT_EQ(script_io().wait, wait_none);
    // A user break ends the wait with the script.
    key_batch = {item_user_break};
    key_after = 3;
    EXPECT_TRUE(run("brk.cmm", "INKEY &c\nPRINT \"not reached\"\n").empty());
    EXPECT_FALSE(script_running());
}

TEST_F(script_io_test, EnterTakesTheLineTypedIntoTheAreaWindow) {
    EXPECT_EQ(key_of("ENTER &a"), "#pra_noinparea");
    EXPECT_EQ(run("ask.cmm",
                  "AREA.VIEW\n"
                  "ENTER &first &rest\n"
                  "PRINT \"[&first] [&rest]\"\n"),
              lines({}));
    // The script waits, halted, with the window in input mode.
    EXPECT_TRUE(script_loaded());
    EXPECT_FALSE(script_running());
    window_record* w = area_window(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(script_io().input_window, w);
    // The screen side sends the line (in_field_text); the window hands it over.
    windows().current = w;
    windows().event_text = "Ada \"Byron King\"";
    w->on_window_event(w, hook_field_text);
    EXPECT_TRUE(script_running());
    drive();
    EXPECT_EQ(last(), "[Ada] [\"Byron King\"]");
    EXPECT_EQ(script_io().input_window, nullptr);
    // The text was echoed into the area at its cursor.
    bool echoed = false;
    for (int i = 0; i < areas().areas[0].rows; ++i) echoed |= area_row_text(0, i) == "Ada \"Byron King\"";
    EXPECT_TRUE(echoed);
}

TEST_F(script_io_test, ScreenSetsTheUpdateModeAndDisplayRunsAPass) {
    const command_record* io = script_io_table;
    ASSERT_NE(cmd_table_find(io, "SCREEN"), nullptr);
    EXPECT_EQ(key_of("SCREEN.OFF"), "");
    EXPECT_EQ(script_state().screen_update_mode, 0);
    EXPECT_EQ(key_of("SCREEN.ALways"), "");
    EXPECT_EQ(script_state().screen_update_mode, 2);
    EXPECT_EQ(key_of("SCREEN.ON"), "");
    EXPECT_EQ(script_state().screen_update_mode, 1);
    const int packets = scripted_screen::packets;
    EXPECT_EQ(key_of("SCREEN"), "");
    EXPECT_GT(scripted_screen::packets, packets);
}

TEST_F(script_io_test, IntercomWaitAsksThePeerUntilItIsIdle) {
    static std::vector<uint8_t> sent;
    static int answer_after = 0;
    sent.clear();
    answer_after = 2;
    services().intercom.send = [](const intercom_sender&, const uint8_t* m, int n) {
        sent.insert(sent.end(), m, m + n);
        // The peer reports idle (type 7) after a few questions.
        if (answer_after-- == 0) services().intercom.on_idle_answer();
    };
    EXPECT_EQ(key_of("INTERCOM.WAIT peer:20001"), "#win_icnnf");
    services().intercom.resolve = [](const char* peer, intercom_sender* out) {
        *out = intercom_sender{};
        return std::string(peer) == "peer:20001";
    };
    EXPECT_EQ(key_of("INTERCOM.WAIT other:1"), "#win_icnnf");
    // Typed, a known peer is not waited for.
    EXPECT_EQ(key_of("INTERCOM.WAIT peer:20001"), "");
    EXPECT_TRUE(sent.empty());
    // In a script the line runs again until the peer is idle; each run asks
    // with a type-6 message.
    EXPECT_EQ(run("icw.cmm", "INTERCOM.WAIT peer:20001\nPRINT \"idle\"\n"), lines({"idle"}));
    EXPECT_EQ(sent, (std::vector<uint8_t>{6, 6, 6}));
}

}  // namespace
}  // namespace ksx::test
