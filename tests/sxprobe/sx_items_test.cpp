// List items of the Sornix recordings: the item-list parser with its
// formats, plain arguments, hidden channels and default sets; the value,
// print and search rules; channel sets of the analyser's selections.
#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/sx_test_setup.h"

namespace ksx::test {
namespace {

// Runs the item parsers through the real command interpreter: two fixture commands, ITEMS and
// CHANSET, replace the device's command table, and a test executes a command line and looks at
// what was parsed. The handlers are plain functions, so their settings and results travel through
// these globals. The parsed items are then applied to a small recording in memory to check
// printing and searching. The last tests check record number texts and a status line, the latter
// on a recording made by the simulated device.
sx_item_list g_list;
int g_kind = sxk_range;
uint32_t g_mode = sxu_list;
int g_capacity = 64;
std::vector<int32_t> g_set;
int g_set_mode = 1;

// Reads the kind, mode and capacity when the command runs, so a test sets them before calling run.
void items_cmd(const cmd_call&) {
    sx_list_begin(sx_device_copy(), g_kind, g_mode, g_list, g_capacity);
    args_end();
}
void set_cmd(const cmd_call&) {
    g_set.clear();
    // Each successful call adds to the set, so the channels end up in the order of the arguments.
    while (sx_channel_set_parse(sx_device_copy(), g_set_mode, g_set)) {
    }
    args_end();
}
constexpr command_record fixture_top[] = {
    cmd_header(),
    cmd_command("ITEMS", items_cmd),
    cmd_command("CHANSET", set_cmd),
    cmd_end(),
};
const command_record* fixture_rows() { return fixture_top; }
constexpr command_record fixture_table[] = {cmd_include(fixture_rows), cmd_end()};

struct sx_items_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        sx_device_test_setup();
        sx_module_reset(0);
        // Kept before the swap, because TearDown has to put the same table back.
        top = sx_device()->commands;
        sx_device()->commands = fixture_table;
        // Comes after the swap, so that the fixture's table is the one activated.
        device_activate_tables(sx_device());
        // Words and groups of an earlier test go before the item tables are built. A test that
        // defines a word builds the tables again to make its name known to the parser.
        sx_words_groups_clear();
        sx_item_tables_build(sx_device_copy());
        // The globals outlive a test, so the parser settings start afresh here. g_set_mode is not
        // among them; a test that runs CHANSET sets it itself.
        g_kind = sxk_range;
        g_mode = sxu_list;
        g_capacity = 1200;
    }
    void TearDown() override {
        sx_device()->commands = top;
        sx_words_groups_clear();
        sx_device_reset();
        debug_test::TearDown();
    }
    // The result is read from the last message key. It is cleared first, so that an error of the
    // line before, often an expected one, does not count against this line.
    bool run(const std::string& line) {
        msg_state().last_key.clear();
        g_list = sx_item_list{};
        cmd_execute(line.c_str());
        return msg_state().last_key.empty();
    }
    // The titles come with their padding, so a comparison has to spell out the blanks, as in
    // "trigger   ".
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const sx_list_item& it : g_list.items) out.push_back(it.name);
        return out;
    }
    const command_record* top = nullptr;
};

// A tiny recording: record n holds byte 0 = n, time n microseconds.
struct small_recording {
    std::vector<sx_record> recs;
    sx_item_source src;
    explicit small_recording(const sx_copy& c, int count = 8) {
        for (int n = 0; n < count; ++n) {
            sx_record r;
            r.bytes[0] = uint8_t(n);
            // With byte 1 fixed, a word of channels 0 to 15 reads A500 plus the record number in
            // hexadecimal, for instance A505 in record 5.
            r.bytes[1] = uint8_t(0xA5);
            r.set_time(int64_t(n) * sx_units_per_us);
            r.format() = 6;
            recs.push_back(r);
        }
        src.copy = &c;
        // The reader captures this object, so a copied or moved recording would still read from
        // the original.
        src.read = [this](int32_t n, sx_record& out) {
            // A number outside the recording is refused rather than clamped; the ERROR times and
            // the failing AT search depend on it.
            if (n < 0 || n >= int32_t(recs.size())) return false;
            out = recs[size_t(n)];
            return true;
        };
    }
    // The result points into this object and must not outlive it. Unlike the reader, this does not
    // check the number, which has to lie within the recording.
    sx_item_eval at(int32_t n) const {
        sx_item_eval e;
        e.src = &src;
        e.number = n;
        e.record = &recs[size_t(n)];
        return e;
    }
};

TEST_F(sx_items_test, ListArgumentsGiveColumnsRangeAndTitles) {
    ASSERT_TRUE(run("ITEMS X.12 TI.BACK 100.--200.")) << msg_state().last_key;
    ASSERT_EQ(g_list.items.size(), 2u);
    EXPECT_EQ(g_list.first, 100);
    EXPECT_EQ(g_list.last, 200);
    // Default bit display: the column is as wide as its title.
    EXPECT_EQ(g_list.items[0].name, "x.12");
    EXPECT_EQ(g_list.items[0].width, 4);
    // ti.back in a 10-character column is padded to the width.
    EXPECT_EQ(g_list.items[1].name, "ti.back   ");
    EXPECT_EQ(g_list.items[1].width, 10);
    // A second plain argument is an error; so is an unknown word.
    EXPECT_FALSE(run("ITEMS X.1 5. 6."));
    EXPECT_FALSE(run("ITEMS NOTHING"));
    // With this kind the parser refuses the plain number that sxk_range accepts as a position.
    g_kind = sxk_none;
    EXPECT_FALSE(run("ITEMS X.1 5."));
}

TEST_F(sx_items_test, DefaultWithOffRemovesAColumnAndTheFormatsReset) {
    sx_analyzer_apply(sx_device_copy());
    ASSERT_TRUE(run("ITEMS DEF X.3.OFF")) << msg_state().last_key;
    std::vector<std::string> n = names();
    EXPECT_EQ(std::count(n.begin(), n.end(), "x.3"), 0);
    EXPECT_EQ(std::count(n.begin(), n.end(), "x.4"), 1);
    EXPECT_EQ(n.back(), "trigger   ");
    // Word widths by format; "%" alone resets a format chosen before it.
    ASSERT_GE(sx_word_define("bus", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0);
    sx_item_tables_build(sx_device_copy());
    struct row {
        const char* line;
        int width;
        uint8_t format;
    } rows[] = {
        {"ITEMS W.BUS", 4, sxf_hex},
        {"ITEMS %D W.BUS", 6, sxf_decimal},
        {"ITEMS %BIN W.BUS", 16, sxf_binary},
        {"ITEMS %D %S W.BUS", 6, sxf_decimal | sxf_signed},
        {"ITEMS %D %S % W.BUS", 4, sxf_hex},
        {"ITEMS %A W.BUS", 6, sxf_ascii},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(run(r.line)) << r.line << " " << msg_state().last_key;
        ASSERT_EQ(g_list.items.size(), 1u) << r.line;
        EXPECT_EQ(g_list.items[0].width, r.width) << r.line;
        EXPECT_EQ(g_list.items[0].format, r.format) << r.line;
        // The title loses leading characters to fit a narrow column.
        const std::string title = std::string("w.bus").substr(size_t(std::max(0, 5 - r.width)));
        // Only the start is compared, because a wide column pads its title. At width 4 the
        // expected start is ".bus", at width 6 the whole "w.bus".
        EXPECT_EQ(g_list.items[0].name.substr(0, title.size()), title) << r.line;
    }
    // A length out of range fails the whole line instead of being clamped.
    EXPECT_FALSE(run("ITEMS %LEN 3 X.1"));
    EXPECT_FALSE(run("ITEMS %LEN 121 X.1"));
    ASSERT_TRUE(run("ITEMS %LEN 40. SPARE %TF TI.ZERO"));
    EXPECT_EQ(g_list.items[0].width, 40);
    // The time format sets its own width, although %LEN 40. came before it.
    EXPECT_EQ(g_list.items[1].width, 20);
}

TEST_F(sx_items_test, OnlyOneChannelFamilyIsOffered) {
    sx_copy& c = sx_device_copy();
    sx_analyzer_apply(c);
    EXPECT_TRUE(run("ITEMS X.40"));
    EXPECT_FALSE(run("ITEMS S.40"));
    c.id.multiplexer_present = true;
    // The change of the hardware identity shows in the names only after the settings are applied
    // and the item tables built again.
    sx_analyzer_apply(c);
    sx_item_tables_build(c);
    EXPECT_FALSE(run("ITEMS X.40"));
    EXPECT_TRUE(run("ITEMS S.40")) << msg_state().last_key;
    // The number in the name is not the channel number: S.40 is stored as channel 72.
    EXPECT_EQ(g_list.items.at(0).channel, 72);
    // The pattern recording: ALL is p.0-p.8, ti.Back and Trigger; no x channels.
    g_mode = sxu_list | sxm_pattern_recording;
    ASSERT_TRUE(run("ITEMS ALL"));
    std::vector<std::string> n = names();
    // Nine p channels and the two further columns make 11.
    ASSERT_EQ(n.size(), 11u);
    EXPECT_EQ(n[0], "p.0");
    EXPECT_EQ(n[8], "p.8");
    EXPECT_FALSE(run("ITEMS X.1"));
}

TEST_F(sx_items_test, ArrayFullAndTimingWidths) {
    g_capacity = 3;
    EXPECT_FALSE(run("ITEMS X.1 X.2 X.3 X.4"));
    // The key tells the full array apart from other reasons for a failed line.
    EXPECT_EQ(msg_state().last_key, "##cbf_nomorearg");
    g_capacity = 1200;
    ASSERT_TRUE(run("ITEMS %T X.1 %HL X.2 %LEN 10. X.3"));
    EXPECT_EQ(g_list.items[0].width, 2);
    // %HL stays in force for the next item, so X.3 is 4 wide as well, though its title has three
    // characters.
    EXPECT_EQ(g_list.items[1].width, 4);
    EXPECT_EQ(g_list.items[2].width, 4);  // a bit column is no LEN item
    // Widening keeps the whole title.
    g_mode = sxu_list | sxm_widen;
    ASSERT_TRUE(run("ITEMS %T X.12"));
    // Without widening, the timing format gives a column of 2, as above; the four characters of
    // "x.12" stretch it to 4.
    EXPECT_EQ(g_list.items[0].width, 4);
    EXPECT_EQ(g_list.items[0].name, "x.12");
    // A ten-character column loses a longer title's leading characters.
    g_mode = sxu_list;
    // Channel 0 twenty times over is enough here, since the test looks at the column and its title
    // and not at values.
    ASSERT_GE(sx_word_define("averylongword", std::vector<int32_t>(20, 0)), 0);
    sx_item_tables_build(sx_device_copy());
    ASSERT_TRUE(run("ITEMS %D W.AVERYLONGWORD"));
    EXPECT_EQ(g_list.items[0].width, 12);
    // The title "w.averylongword" has 15 characters, so a column of 12 drops the first three.
    EXPECT_EQ(g_list.items[0].name, "verylongword");
}

TEST_F(sx_items_test, PrintsOfBitsWordsAndTimes) {
    sx_copy& c = sx_device_copy();
    sx_analyzer_apply(c);
    // Values are looked up through the display map, as the entry set to -1 below shows, so the map
    // is rebuilt before the first print.
    sx_rebuild_display_map(c);
    small_recording rec(c);
    ASSERT_TRUE(run("ITEMS X.1 %T X.1 %HL X.1 TI.BACK TI.FORE TI.T"));
    const auto& it = g_list.items;
    // Record 3: byte 0 = 3, x.1 is 1; record 2: x.1 is 1; record 4: 0.
    EXPECT_EQ(sx_item_print(rec.at(3), it[0]), "x.1");
    // This display shows the title for a 1 and as many blanks for a 0.
    EXPECT_EQ(sx_item_print(rec.at(4), it[0]), "   ");
    // The timing picture shows the step from the record before. Byte 0 runs 1, 2, 3, 4 over these
    // records, so x.1 runs 0, 1, 1, 0.
    EXPECT_EQ(sx_item_print(rec.at(3), it[1]), std::string("\x2E\x0A", 2));  // 1 -> 1
    EXPECT_EQ(sx_item_print(rec.at(4), it[1]), std::string("\x03\x0C", 2));  // 1 -> 0
    EXPECT_EQ(sx_item_print(rec.at(2), it[1]), std::string("\x09\x06", 2));  // 0 -> 1
    EXPECT_EQ(sx_item_print(rec.at(3), it[2]), "HIGH");
    EXPECT_EQ(sx_item_print(rec.at(4), it[2]), "LOW ");
    EXPECT_EQ(sx_item_print(rec.at(3), it[3]), "   1.000us");
    EXPECT_EQ(sx_item_print(rec.at(0), it[3]), "     ERROR");  // no record before
    // Record 7 is the last, so there is no following record to measure to.
    EXPECT_EQ(sx_item_print(rec.at(7), it[4]), "     ERROR");
    // The trigger time equals the time of record 3, and the difference of zero prints as less than
    // the smallest step.
    rec.src.trigger_time = 3 * sx_units_per_us;
    EXPECT_EQ(sx_item_print(rec.at(3), it[5]), "  <0.020us");
    // A channel not in the map is "not recorded" and prints nothing in HighLow.
    sx_list_item unmapped = it[2];
    unmapped.channel = 63;
    c.display_map[63] = -1;
    EXPECT_EQ(sx_item_value_of(rec.at(3), unmapped), 2);
    EXPECT_EQ(sx_item_print(rec.at(3), unmapped), "    ");
    // The current sample's changed bits give both levels.
    sx_record live = rec.recs[3];
    live.format() = 70;
    // Bit 1 of byte 0 belongs to x.1, the channel of the item tested here.
    live.changed[0] = 0x02;
    sx_item_eval e = rec.at(3);
    e.record = &live;
    EXPECT_EQ(sx_item_value_of(e, it[2]), 3);
    EXPECT_EQ(sx_item_print(e, it[2]), "HILO");
    // Words.
    ASSERT_GE(sx_word_define("lo", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), 0);
    sx_item_tables_build(c);
    ASSERT_TRUE(run("ITEMS W.LO %D W.LO %BIN W.LO %A W.LO"));
    // Channel 0 is the lowest bit: byte 1 gives A5 and byte 0 gives 05, which is 42245 in decimal.
    EXPECT_EQ(sx_item_print(rec.at(5), g_list.items[0]), "A505");
    EXPECT_EQ(sx_item_print(rec.at(5), g_list.items[1]), " 42245");
    EXPECT_EQ(sx_item_print(rec.at(5), g_list.items[2]), "1010010100000101");
    // Neither A5 nor 05 is a printable ASCII character, so both appear as dots.
    EXPECT_EQ(sx_item_print(rec.at(5), g_list.items[3]), "  '..'");
}

TEST_F(sx_items_test, SearchArraysWithAtAndOr) {
    sx_copy& c = sx_device_copy();
    sx_analyzer_apply(c);
    sx_rebuild_display_map(c);
    small_recording rec(c);
    // The word covers the low four bits of byte 0, so its value in record n is n itself.
    ASSERT_GE(sx_word_define("n", {0, 1, 2, 3}), 0);
    sx_item_tables_build(c);
    g_mode = sxu_search;
    auto match = [&](const char* line, int32_t n) {
        // The line is parsed anew for each check, and a parse error is reported here so that it is
        // not taken for a plain mismatch.
        EXPECT_TRUE(run(line)) << line << " " << msg_state().last_key << " " << msg_current_text();
        // Zero means that the record matches.
        return sx_item_search_match(rec.at(n), g_list) == 0;
    };
    EXPECT_TRUE(match("ITEMS X.0 High X.1 Low", 1));
    EXPECT_FALSE(match("ITEMS X.0 High X.1 Low", 3));
    EXPECT_TRUE(match("ITEMS X.0", 5));        // no value: active level
    EXPECT_TRUE(match("ITEMS X.0 OFF", 4));
    EXPECT_TRUE(match("ITEMS W.N 2.--4.", 3));
    EXPECT_FALSE(match("ITEMS W.N 2.--4.", 5));
    // The mask 01x1 fits 5 (0101) and 7 (0111), but not 6 (0110), whose lowest bit is 0.
    EXPECT_TRUE(match("ITEMS W.N 0y01x1", 7));  // mask with a don't-care bit
    EXPECT_TRUE(match("ITEMS W.N 0y01x1", 5));
    EXPECT_FALSE(match("ITEMS W.N 0y01x1", 6));
    // AT moves the following tests; outside the recording fails.
    EXPECT_TRUE(match("ITEMS W.N 6. AT W.N 7.", 6));
    // Record 7 passes the first test, but a plain AT goes on to record 8, which does not exist.
    EXPECT_FALSE(match("ITEMS W.N 7. AT W.N 8.", 7));
    // AT with a number moves by that many records, so the word is tested in record 4.
    EXPECT_TRUE(match("ITEMS AT 2. W.N 4.", 2));
    // OR: one alternative is enough.
    EXPECT_TRUE(match("ITEMS W.N 1. OR W.N 3.", 3));
    EXPECT_FALSE(match("ITEMS W.N 1. OR W.N 2.", 3));
    // Keywords of items without a test are not offered in a search.
    EXPECT_FALSE(run("ITEMS TI.T X.2"));
    EXPECT_FALSE(run("ITEMS W.N 1 G.NONE"));
}

TEST_F(sx_items_test, GroupsAndDefaultAnalyzerColumns) {
    sx_copy& c = sx_device_copy();
    sx_analyzer_apply(c);
    const int w = sx_word_define("nib", {4, 5, 6, 7});
    ASSERT_GE(w, 0);
    sx_item_tables_build(c);
    const sx_item_tables& t = sx_items();
    // A group is made of items from the tables, so it is defined after they are built.
    ASSERT_GE(sx_group_define("ctl", {&t.x[1], &t.x[2]}), 0);
    ASSERT_TRUE(run("ITEMS G.CTL"));
    EXPECT_EQ(names(), (std::vector<std::string>{"x.1", "x.2"}));
    // Without arguments the parser leaves the list empty, and the default columns are then filled
    // in by the call below.
    ASSERT_TRUE(run("ITEMS"));
    EXPECT_TRUE(g_list.items.empty());
    sx_default_analyzer_set(c, sxu_list, g_list, 200);
    const std::vector<std::string> n = names();
    // The group first, the word, then the x channels nobody covers.
    ASSERT_GE(n.size(), 5u);
    EXPECT_EQ(n[0], "x.1");
    EXPECT_EQ(n[1], "x.2");
    // The title is cut to two characters, so the word is recognised by the table item it came
    // from.
    EXPECT_EQ(g_list.items[2].origin, sx_item_by_name("W.NIB"));
    EXPECT_EQ(n[2], "ib");  // cut to the word's two-character column
    EXPECT_EQ(n[3], "x.0");
    EXPECT_EQ(n[4], "x.3");
    EXPECT_EQ(std::count(n.begin(), n.end(), "x.5"), 0);
    // Two group items and one word cover six of the 64 x channels; the other 58 and two closing
    // columns bring the total to 63.
    EXPECT_EQ(int(n.size()), 2 + 1 + (64 - 6) + 2);
    // Channel sets: words and groups expand, specials in mode 2 only.
    g_set_mode = 1;
    ASSERT_TRUE(run("CHANSET W.NIB G.CTL X.9")) << msg_state().last_key;
    // The order follows the arguments: the word's channels, then the group's, then the single
    // channel.
    EXPECT_EQ(g_set, (std::vector<int32_t>{4, 5, 6, 7, 1, 2, 9}));
    EXPECT_FALSE(run("CHANSET TRIGGER"));
    g_set_mode = 2;
    ASSERT_TRUE(run("CHANSET TRIGGER CLOCK X.3"));
    // The specials are numbered from 0x10000 up, away from the plain channel numbers.
    EXPECT_EQ(g_set, (std::vector<int32_t>{0x10000, 0x10003, 3}));
    EXPECT_FALSE(run("CHANSET W.NIB"));
    g_set_mode = 0;
    // In mode 0 even a plain channel is refused.
    EXPECT_FALSE(run("CHANSET X.3"));
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST(sx_record_number, FixedColumnTexts) {
    struct row {
        int32_t n;
        const char* text;
    } rows[] = {
        {0, "T00000000"},       {-5, "-00000005"},   {123456789, "+23456789"},
        {1000, "+00001000"},    {200000001, "+********"},  {-201, "-********"},
    };
    // A text is a sign or T and eight digits. Longer numbers keep their last eight, so 123456789
    // becomes "+23456789", and a number outside -200 to 200000000 shows stars with the sign of its
    // side.
    for (const row& r : rows) EXPECT_EQ(sx_record_number_text(r.n, -200, 200000000), r.text) << r.n;
    // The last argument replaces the digits by question marks, although 5 lies within the range.
    EXPECT_EQ(sx_record_number_text(5, 0, 10, false), " ????????");
    // An empty recording: everything lies before or after it.
    EXPECT_EQ(sx_record_number_text(0, 0, -1), "+********");
    EXPECT_EQ(sx_record_number_text(-1, 0, -1), "-********");
}

TEST_F(sx_items_test, ListStatusLineOfALiveRecording) {
    sx_copy& c = sx_device_copy();
    sx_device_sim().trigger_after = 100;
    sx_device_sim().records_per_poll = 30;
    c.set.trigger_delay_mode = sx_delay_time;
    c.set.trigger_delay_time = 10 * 128 * 40;
    sx_analyzer_apply(c);
    sx_analyzer_arm(c);
    // The number of polls is bounded, so a recording that does not stop fails the next check
    // instead of hanging the test.
    for (int i = 0; i < 10 && (c.set.state == sxs_armed || c.set.state == sxs_triggered); ++i) sx_idle(c);
    ASSERT_EQ(c.set.state, sxs_break);
    sx_list_window v;
    v.rec.copy = &c;
    ASSERT_TRUE(sx_view_readable(v.rec));
    // Records before the trigger have negative numbers. The test needs some of them for the
    // reference at -2, and enough after the trigger to select record 3.
    ASSERT_LT(sx_view_first(v.rec), 0) << sx_view_last(v.rec);
    ASSERT_GT(sx_view_last(v.rec), 3);
    v.selected = 3;
    // Record 3 lies 0.030us after the trigger, and the C-R field stays empty while no reference is
    // set.
    EXPECT_EQ(sx_list_status_text(v), "C-T: +00000003  0.030us  |  C-R:   |  C-Z: 0.030us");
    c.rec.reference = -2;
    // The reference has moved, so the live times are taken again before the text is compared. From
    // -2 to 3 is 5 records, or 0.050us.
    sx_live_times(c);
    EXPECT_EQ(sx_list_status_text(v), "C-T: +00000003  0.030us  |  C-R: +5.  +0.050us  |  C-Z: 0.030us");
    // The loaded recording without a file is not readable.
    v.rec.file = true;
    EXPECT_FALSE(sx_view_readable(v.rec));
}

}  // namespace
}  // namespace ksx::test
