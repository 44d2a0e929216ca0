// The histories: the command HISTORY ring (repeated lines, the byte budget
// of its buffer, recall with a search text, SAVE, SIZE, eXecute), the recent
// files, the input histories, HISTORY.SET and the lines STOre writes.
#include <algorithm>

#include "screen/screen_update.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

struct history_test : session_test {};

TEST_F(history_test, TypedLinesAreKeptOnceWhenRepeatedAndSaved) {
    for (const char* l : {"PRINT \"a\"", "PRINT \"a\"", "PRINT \"b\"", "PRINT \"a\"", "PRINT \"a\""}) type(l);
    EXPECT_EQ(history_entries(), lines({"B::PRINT \"a\"", "B::PRINT \"b\"", "B::PRINT \"a\""}));
    // Lines run by program do not count.
    cmd_execute("PRINT \"c\"");
    EXPECT_EQ(history_entries().size(), 3u);
    ASSERT_EQ(key_of("HISTORY.SAVE h"), "");
    const std::vector<std::string> saved = file_lines("h.log");
    ASSERT_EQ(saved.size(), 5u);
    EXPECT_EQ(saved[0].rfind("// ", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(saved.begin() + 1, saved.end()),
              lines({" B::PRINT \"a\"", " B::PRINT \"b\"", " B::PRINT \"a\"", " B::HISTORY.SAVE h"}));
}

TEST_F(history_test, TheRingDropsItsOldestRecordsWithinItsBytes) {
    history_set_size(1);  // 102 + 4,200 bytes
    const history_state& h = history();
    EXPECT_EQ(h.buffer_bytes, 4302u);
    // Records of 12 + 100 + 1 bytes, rounded to 116.
    for (int i = 0; i < 100; ++i) cmd_history_add((std::to_string(100 + i) + std::string(97, 'x')).c_str());
    size_t used = 0;
    for (const history_record& r : h.ring) {
        EXPECT_EQ(r.size, 116u);
        EXPECT_LE(r.offset + r.size, h.buffer_bytes);
        used += r.size;
    }
    EXPECT_LE(used, h.buffer_bytes);
    // The newest are kept in order: the ring wrapped, so fewer than the
    // buffer could hold at once.
    const std::vector<std::string> e = history_entries();
    ASSERT_GE(e.size(), 30u);
    EXPECT_EQ(e.back().substr(0, 3), "199");
    for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(std::stoi(e[i].substr(0, 3)), std::stoi(e[i - 1].substr(0, 3)) + 1);
    // No two records overlap.
    for (size_t i = 0; i < h.ring.size(); ++i)
        for (size_t j = i + 1; j < h.ring.size(); ++j)
            EXPECT_TRUE(h.ring[i].offset + h.ring[i].size <= h.ring[j].offset ||
                        h.ring[j].offset + h.ring[j].size <= h.ring[i].offset);
    // The longest typed line still fits.
    cmd_history_add(std::string(4199, 'L').c_str());
    EXPECT_EQ(history_entries().back().size(), 4199u);
}

TEST_F(history_test, RecallSearchesForTheTextTheLineHeld) {
    for (const char* l : {"Data.DUMP 0x100", "PRINT 1", "data.dump 0x200", "PRINT 2"}) cmd_history_add(l);
    cmdline_store_text("  dump");
    const char* t = history_recall_older();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), "data.dump 0x200");
    EXPECT_EQ(history().match_pos, 5);
    t = history_recall_older();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), "Data.DUMP 0x100");
    // Nothing older matches: the line stays.
    EXPECT_EQ(history_recall_older(), nullptr);
    t = history_recall_newer();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), "data.dump 0x200");
    // Past the newest: an empty line, and the next recall starts over.
    t = history_recall_newer();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), "");
    cmdline_store_text("");
    t = history_recall_older();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), "PRINT 2");
    // The command line's Up key goes the same way.
    cmdline_store_text("PRINT");
    cmd_history_add("PRINT 3");
    services().session.history_step(-1);
    EXPECT_EQ(std::string(services().session.history_step(-1)), "PRINT 2");
}

TEST_F(history_test, SizeExecuteAndTheirLimits) {
    EXPECT_EQ(key_of("HISTORY.SIZE 0"), "##cbf_valtoosmall");
    EXPECT_EQ(key_of("HISTORY.SIZE 100001."), "##cbf_valtoolarge");
    type("PRINT \"kept\"");
    recent_add(":vesk", "DO x", "/tmp");
    hist_add_address("0x100");
    ASSERT_EQ(key_of("HISTORY.SIZE 10."), "");
    EXPECT_EQ(history().size, 10);
    // Every history starts empty.
    EXPECT_TRUE(history_entries().empty());
    EXPECT_TRUE(recent_format_list().empty());
    EXPECT_EQ(input_history_get(ih_address, 0), nullptr);
    // Typed, eXecute does nothing (the newest entry is itself); from a
    // script it runs the newest typed line.
    type("PRINT \"newest\"");
    area_reset();
    type("HISTORY.X");
    EXPECT_TRUE(area0_lines().empty());
    cmd_history_add("PRINT \"again\"");
    write("x.cmm", "HISTORY.eXecute\n");
    cmd_execute("DO x.cmm");
    drive();
    EXPECT_EQ(area0_lines(), lines({"again"}));
}

TEST_F(history_test, RecentFilesKeepTenAndMoveARepeatedOneUp) {
    write("one.cmm", "PRINT 1\n");
    type("DO one");
    drive();
    const std::string here = file_conventions().current_dir;
    EXPECT_EQ(recent_format_list(), lines({"[:vesk]DO one"}));
    screen_updates().history_changed = false;
    recent_add(":vesk", "DO two", "/elsewhere");
    EXPECT_TRUE(screen_updates().history_changed);
    recent_add(":vesk", "DO one", here.c_str());
    EXPECT_EQ(recent_format_list(), lines({"[:vesk]DO one", "[:vesk]DO two (/elsewhere)"}));
    for (int i = 0; i < 12; ++i) recent_add(":x", ("C" + std::to_string(i)).c_str(), here.c_str());
    const std::vector<std::string> l = recent_format_list();
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l.front(), "[:x]C11");
    EXPECT_EQ(l.back(), "[:x]C2");
    // Over-long commands are not kept.
    recent_add(":x", std::string(257, 'c').c_str(), here.c_str());
    EXPECT_EQ(recent_format_list().front(), "[:x]C11");
    // Entry n runs as a recalled line.
    area_reset();
    recent_add(":x", "PRINT \"recent\"", here.c_str());
    services().session.run_recent(0);
    EXPECT_EQ(area0_lines(), lines({"recent"}));
}

TEST_F(history_test, InputHistoriesKeepTenTextsNewestFirst) {
    for (int i = 0; i < 11; ++i) hist_add_address(("0x" + std::to_string(i)).c_str());
    EXPECT_STREQ(input_history_get(ih_address, 0), "0x10");
    EXPECT_STREQ(input_history_get(ih_address, 9), "0x1");
    EXPECT_EQ(input_history_get(ih_address, 10), nullptr);
    // An equal text moves to the newest place; trailing blanks do not count.
    hist_add_address("0x5 \t");
    EXPECT_STREQ(input_history_get(ih_address, 0), "0x5");
    EXPECT_STREQ(input_history_get(ih_address, 1), "0x10");
    // Quoted texts are not addresses; long texts are not kept.
    hist_add_address("\"sym\"");
    hist_add_range(std::string(257, 'r').c_str());
    EXPECT_STREQ(input_history_get(ih_address, 0), "0x5");
    EXPECT_EQ(input_history_get(ih_range, 0), nullptr);
    hist_add_entry("a+b");
    hist_add_entry("c");
    EXPECT_EQ(input_history_join(ih_hll), "c\x01" "a+b");
    // Argument prompts reach lists 1-3 through the session services.
    const session_services& session = services().session;
    session.arg_history_add(ih_range, "0x10--0x20");
    const char* t = nullptr;
    EXPECT_TRUE(session.arg_history_entry(ih_range, 0, &t));
    EXPECT_STREQ(t, "0x10--0x20");
    EXPECT_TRUE(session.arg_history_entry(0, 0, &t));
    EXPECT_EQ(t, nullptr);
}

TEST_F(history_test, SetRestoresWhatStoreWrites) {
    EXPECT_EQ(key_of("HISTORY.SET CMD \"PRINT \"\"q\"\"\""), "");
    EXPECT_EQ(key_of("HISTORY.SET FILE \":vesk\" \"DO z\" \"/d\""), "");
    EXPECT_EQ(key_of("HISTORY.SET ADDRESS \"0x40\""), "");
    EXPECT_EQ(key_of("HISTORY.S TFIND \"needle\""), "");
    EXPECT_EQ(key_of("HISTORY.SET HLL \"i+1\""), "");
    const std::vector<std::string> store = history_store_lines();
    EXPECT_EQ(store.front(), "HISTORY.SIZE 100.");
    EXPECT_EQ(store.back(), "");
    EXPECT_NE(std::find(store.begin(), store.end(), "HISTORY.SET CMD \"PRINT \"\"q\"\"\""), store.end());
    EXPECT_NE(std::find(store.begin(), store.end(), "HISTORY.SET FILE \":vesk\" \"DO z\" \"/d\""), store.end());
    EXPECT_NE(std::find(store.begin(), store.end(), "HISTORY.SET TRACEFIND \"needle\""), store.end());
    // Running the stored lines after a reset gives the same lines again.
    history_reset();
    for (const std::string& l : store) {
        if (l.empty()) continue;
        EXPECT_EQ(key_of(l), "") << l;
    }
    std::vector<std::string> again = history_store_lines();
    // The typed restoring lines joined the command history.
    EXPECT_EQ(again.front(), store.front());
    for (const std::string& l : store) EXPECT_NE(std::find(again.begin(), again.end(), l), again.end()) << l;
}

}  // namespace
}  // namespace ksx::test
