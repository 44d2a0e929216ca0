// The online help: the database and its lists, filters and hash tables, the
// message and context-help lookup, the full-text search, the help window,
// the HELP commands and the older manual. The database is read from memory
// (help_db().memory); the viewer requests are read back from the screen
// packets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/system_record.h"
#include "codec/deflate.h"
#include "core/config.h"
#include "core/message.h"
#include "core/screen_fixture.h"
#include "help/help_commands.h"
#include "help/help_db.h"
#include "help/help_lookup.h"
#include "help/help_manual.h"
#include "help/help_search.h"
#include "help/help_window.h"
#include "hostcmd/store.h"
#include "help_db_builder.h"
#include "screen/panel.h"
#include "script/script_fixture.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

// Fixture on top of the script tests: it decodes the screen packets into a model, activates the
// top command table, and sets up a help directory in which one of the sample's two manuals exists.
struct help_test : script_test {
    proto::ScreenModel model;
    // help_db().memory points at this string, so it has to live as long as the database is in use;
    // load() therefore copies its argument here instead of passing on the address of a temporary.
    std::string db_text;

    void SetUp() override {
        script_test::SetUp();
        decoding_screen::packets.clear();
        // The decoder works through a static pointer to this fixture's model, so it is set before
        // the screen driver is installed and cleared again in TearDown.
        decoding_screen::model = &model;
        proto::model_reset(model);
        driver_install(drv_screen, decoding_screen::driver);
        win_system_init();
        window_pages_init();
        os_device()->commands = os_top_table();
        device_activate_tables(os_device());
        services().help.message_text = help_message_text;
        std::filesystem::create_directories(dir / "pdf");
        // The length of 1000 is the size the sample file list records for ide_user.pdf, which
        // makes this manual current in the update check. ppc_sim.pdf is deliberately not created,
        // for the cases with a missing manual.
        std::ofstream(dir / "pdf/ide_user.pdf") << std::string(1000, 'x');
        config().help_dir = dir / "pdf/";
        // Drops the packets that the installation of the driver and windows may have sent, so that
        // viewer() starts with those of the test itself.
        decoding_screen::packets.clear();
    }
    void TearDown() override {
        // The database state outlives the fixture, while db_text does not; without this the next
        // test would begin with a dangling pointer.
        help_db().memory = nullptr;
        decoding_screen::model = nullptr;
        script_test::TearDown();
    }
    void load(const std::string& text) {
        db_text = text;
        help_db().memory = &db_text;
        help_startup();
    }
    void load_sample() {
        load(sample_help_db().build());
        // A failed ASSERT in a helper returns from the helper and not from the test, so the test
        // body runs on after a failure here.
        ASSERT_EQ(help_db().state, help_state_directory);
    }
    // The viewer requests sent: opcode and the bytes behind the length byte.
    static std::vector<std::pair<uint8_t, std::string>> viewer() {
        std::vector<std::pair<uint8_t, std::string>> out;
        for (const bytes& p : decoding_screen::packets) {
            // Keeps the opcodes from op_help_request to op_help_find except op_help_pair, which
            // lies inside that range. The size check comes first because both the opcode and the
            // length byte are read.
            if (p.size() < 2 || p[0] < proto::op_help_request || p[0] > proto::op_help_find || p[0] == proto::op_help_pair)
                continue;
            // The length byte is limited to what the packet holds: a packet of 5 bytes that states
            // 9 yields the 3 bytes behind the length byte.
            out.emplace_back(p[0], std::string(p.begin() + 2, p.begin() + 2 + std::min<size_t>(p[1], p.size() - 2)));
        }
        return out;
    }
    std::string pdf(const std::string& name) { return dir / ("pdf/" + name); }
    // Builds the text part of an expected request: each text followed by its own zero byte, the
    // last one too. A std::string is needed since a plain C string would end at the first zero.
    static std::string nul(std::initializer_list<std::string> texts) {
        std::string s;
        for (const std::string& t : texts) s += t + '\0';
        return s;
    }
    static std::string message_text() {
        std::string t;
        // A cell holds the character in its low byte and attributes above it, so the mask leaves
        // the text. The blanks that fill the rest of the line are removed afterwards.
        for (int i = 0; i < msg_state().cell_count; ++i) t += char(msg_state().cells[i] & 0xFF);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
};

// --- the database ------------------------------------------------------------------

TEST_F(help_test, DirectoryMustStateTheFileLengthAndTheRequiredMembers) {
    load(sample_help_db().build());
    EXPECT_EQ(help_db().state, help_state_directory);
    // Six list members and two page members.
    EXPECT_EQ(help_db().members.size(), 8u);

    // A wrong length makes it unusable: the older manual is tried (absent here).
    load(sample_help_db().build(1));
    EXPECT_EQ(help_db().state, help_state_none);

    // Without the links member: unusable; without the short index: usable.
    for (const char* drop : {"_links.txt", "_indexs.txt", "_error.txt"}) {
        help_db_builder b = sample_help_db();
        // The member is removed before building, so count, offsets and length in the file still
        // agree with each other. What makes the database unusable is then the absent name and not
        // a damaged directory.
        std::erase_if(b.members, [&](const help_db_builder::member& m) { return m.name == drop; });
        load(b.build());
        EXPECT_EQ(help_db().state, std::string(drop) == "_indexs.txt" ? help_state_directory : help_state_none)
            << drop;
    }
    // A count of 0 and a truncated directory.
    load("KSXHELP 1 20 0\n_dir.x 1 1 1\n");
    EXPECT_EQ(help_db().state, help_state_none);
    const std::string whole = sample_help_db().build();
    load(whole.substr(0, 60));
    EXPECT_EQ(help_db().state, help_state_none);
}

TEST_F(help_test, ListsLoadWithParentsExistenceAndPageManuals) {
    load_sample();
    // Switched off before loading, since the filter decides which nodes get into the content list
    // at all.
    help_db().use_filter = false;
    help_ensure_loaded();
    ASSERT_EQ(help_db().state, help_state_lists);
    const help_db_state& db = help_db();
    ASSERT_EQ(db.files.size(), 2u);
    EXPECT_TRUE(db.files[0].exists);
    EXPECT_FALSE(db.files[1].exists);
    // The fifth field of the manual's line in the file list.
    EXPECT_EQ(db.files[1].start_page, 3);
    ASSERT_EQ(db.content.size(), 7u);
    // A node's parent is the nearest node before it that is one level higher. Nodes 5 and 6 are
    // both on level 1, so both belong to node 4, the second level-0 node, and not to each other.
    const int parents[] = {-1, 0, 1, 2, -1, 4, 4};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(db.content[i].parent, parents[i]) << i;
    EXPECT_EQ(db.content[4].children, 2);
    EXPECT_TRUE(db.content[0].visible);
    EXPECT_FALSE(db.content[1].visible);
    // Page members know their manual.
    EXPECT_EQ(db.members[6].file_index, 0);
    // The file index is a position in the file list, not a member number: member 7 is ppc_sim.txt
    // and its manual is entry 1.
    EXPECT_EQ(db.members[7].file_index, 1);
    // Loading asked the viewer to start with the first node's manual and the
    // system directory.
    const auto v = viewer();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].first, proto::op_viewer_start);
    // The request carries several zero-terminated texts; the part up to the first zero is the
    // manual's path.
    EXPECT_EQ(v[0].second.substr(0, v[0].second.find('\0')), pdf("ide_user.pdf"));
}

TEST_F(help_test, IndexModesKeepTheirTypesAndColours) {
    load_sample();
    help_ensure_loaded();
    help_db_state& db = help_db();
    struct row {
        int mode;
        std::vector<std::string> names;
    } rows[] = {
        {help_index_all, {"Data.dump", "Data.Set", "STRING.MID()", "SYStem.Up", "Quick start"}},
        {help_index_commands, {"Data.dump", "Data.Set", "SYStem.Up"}},
        {help_index_functions, {"STRING.MID()"}},
        {help_index_basic, {"Data.Set"}},
    };
    // The mode is applied while the index is read, so the list has to be loaded again after each
    // change. Data.Set appears in both the command and the basic mode because its type is "command
    // !".
    for (const row& r : rows) {
        db.index_mode = r.mode;
        ASSERT_TRUE(help_load_index());
        std::vector<std::string> names;
        for (const help_index_entry& e : db.index) names.push_back(e.name);
        EXPECT_EQ(names, r.names) << r.mode;
    }
    db.index_mode = help_index_all;
    help_load_index();
    EXPECT_EQ(db.index[1].type, "command");  // "command !" is shown as "command"
    EXPECT_EQ(db.index[1].colour, help_colour_basic);
    EXPECT_EQ(db.index[0].colour, help_colour_command);
    EXPECT_EQ(db.index[2].colour, help_colour_function);
    // The search ignores case and accepts the beginning of a name: "stri" finds STRING.MID(),
    // entry 2.
    EXPECT_EQ(help_index_find("stri"), 2);
    EXPECT_EQ(help_index_find("nothing"), -1);
}

TEST_F(help_test, FiltersMatchAddReplaceAndDelete) {
    help_db_state& db = help_db();
    // No pattern: everything matches.
    bool matched = false;
    // The function gives two answers: the return value says whether an entry is kept, the flag
    // whether its category matches a pattern. They differ when filters are switched off, as
    // checked further down.
    EXPECT_TRUE(help_filter_match("whatever", &matched));
    EXPECT_TRUE(matched);
    help_filter_add("ppc");
    // Categories are compared element by element between semicolons, and a match need not be
    // equal: for the pattern "ppc", both the longer "ppcx" and the shorter "pp" match. The pattern
    // must match from the start, so "xppc" fails.
    struct row {
        const char* category;
        bool match;
    } rows[] = {{"ppc", true}, {"general;ppc", true}, {"ppcx", true}, {"mpc5", false}, {"*", true},
                {"pp", true}, {"p;q", false}, {"xppc", false}};
    for (const row& r : rows) {
        help_filter_match(r.category, &matched);
        EXPECT_EQ(matched, r.match) << r.category;
    }
    // Filters off: kept, but not matched.
    db.use_filter = false;
    EXPECT_TRUE(help_filter_match("mpc5", &matched));
    EXPECT_FALSE(matched);
    db.use_filter = true;
    // A pattern ending in '*' whose text starts an existing one replaces it;
    // an equal one changes nothing.
    help_filter_add("mpc55xx");
    // The text before the star, "mpc5", starts the existing "mpc55xx", so the wider pattern takes
    // that entry's place and the list does not grow.
    help_filter_add("mpc5*");
    help_filter_add("ppc");
    EXPECT_EQ(db.filters, (std::vector<std::string>{"ppc", "mpc5*"}));
    // The joined text puts a semicolon after each pattern, the last one included.
    EXPECT_EQ(db.filter_text, "ppc;mpc5*;");
    help_filter_add("arm");
    // Deleting moves the last pattern into the freed place: ppc, mpc5*, arm becomes arm, mpc5*.
    // The order is therefore not kept, and positions held from before a deletion may name another
    // pattern.
    help_filter_delete(0);
    EXPECT_EQ(db.filters, (std::vector<std::string>{"arm", "mpc5*"}));
    // The trailing x keeps each name from being the start of another, as f1 would be of f10, so it
    // is the limit alone that stops the list from growing.
    for (int i = 0; i < 30; ++i) help_filter_add("f" + std::to_string(i) + "x");
    EXPECT_EQ(db.filters.size(), size_t(help_filters_max));
}

TEST_F(help_test, FilteredListsWithTheFilterSwitch) {
    load_sample();
    // The filter has to be in place before the lists load, because nodes that fail it are left out
    // then.
    help_filter_add("ppc");
    help_ensure_loaded();
    std::vector<std::string> titles;
    for (const help_content_node& n : help_db().content) titles.push_back(n.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Simulator", "Start"}));
    // Unlike content nodes, manuals outside the filter stay in the list and are just flagged.
    // Removing them would shift the file positions that other lists refer to.
    EXPECT_FALSE(help_db().files[0].filter);
    EXPECT_TRUE(help_db().files[1].filter);
    help_db().use_filter = false;
    // Changing the switch does not bring back nodes left out earlier; the lists have to be read
    // again.
    help_reload_lists();
    ASSERT_EQ(help_db().content.size(), 7u);
    // With the switch off, each node still records whether it would pass. "general" and "mpc5"
    // fail the pattern "ppc", while "ppc;sim" passes.
    EXPECT_FALSE(help_db().content[0].match);
    EXPECT_TRUE(help_db().content[4].match);
    EXPECT_FALSE(help_db().content[6].match);
}

TEST_F(help_test, HashKeysProbeAndAFullPathRefusesAKey) {
    // Keys of the message form skip their two fixed characters.
    EXPECT_NE(help_hash("..CBF_NOMOREARG", help_skip_message, 32779), help_hash("..CBF_NOMOREARG", 0, 32779));
    help_hash_table t;
    // A table of a single slot makes every probe sequence visit the same place, which tests the
    // end of probing without having to look for colliding keys.
    t.create(1);
    std::vector<std::string> keys = {"A"};
    // A slot holds the position of a key, not the key; key_of turns it back into text for the
    // comparison.
    t.slots[0] = 0;
    auto key_of = [&](int32_t i) -> std::string_view { return keys[size_t(i)]; };
    EXPECT_EQ(help_hash_probe(t, "A", help_skip_link, key_of), 0);
    // Every probe lands on the occupied slot: neither found nor placed.
    EXPECT_EQ(help_hash_probe(t, "B", help_skip_link, key_of), -1);
    // Lookups of the loaded tables.
    load_sample();
    help_ensure_loaded();
    // Links and messages are loaded by calls of their own, apart from the lists, before the
    // lookups below use them.
    ASSERT_TRUE(help_load_links());
    ASSERT_TRUE(help_load_messages());
    EXPECT_GE(help_link_find("DATA.DUMP"), 0);
    // A longer key that starts with a stored one must not be found: the whole key is compared.
    EXPECT_EQ(help_link_find("DATA.DUMPX"), -1);
    EXPECT_GE(help_message_find("..CBF_NOMOREARG"), 0);
}

TEST_F(help_test, ManualsOpenOrReportMissingFiles) {
    load_sample();
    help_ensure_loaded();
    decoding_screen::packets.clear();
    // The destination "d_x" is in none of the sample's lists; it is passed on to the viewer as
    // given, without a lookup.
    help_open_file_at(0, "d_x");
    help_open_file_find(0, "memory");
    // A negative file position is ignored, so the three calls give two requests.
    help_open_file_at(-1, "none");
    auto v = viewer();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], (std::pair<uint8_t, std::string>{proto::op_help_request, nul({pdf("ide_user.pdf"), "d_x"})}));
    EXPECT_EQ(v[1].first, proto::op_help_request_at);
    // The explicit length 3 is needed since the literal contains zero bytes; without it the string
    // would end before its first character.
    EXPECT_EQ(v[1].second, std::string("\0\1\0", 3) + nul({pdf("ide_user.pdf"), "memory"}));
    decoding_screen::packets.clear();
    help_open_file_at(1, "d_sim");
    EXPECT_TRUE(viewer().empty());
    // The manual is in the file list but not on disk, so the user gets a message and the viewer no
    // request.
    EXPECT_EQ(msg_state().last_key, "#hlp_filenotfound");
    // A PDF reference with and without a search text.
    help_open_pdf("other.pdf");
    help_open_pdf("other.pdf,some text");
    v = viewer();
    ASSERT_EQ(v.size(), 2u);
    // Without a comma there is no second text, but its terminating zero is still sent.
    EXPECT_EQ(v[0].second, nul({pdf("other.pdf"), ""}));
    EXPECT_EQ(v[1].second, std::string("\0\0\0", 3) + nul({pdf("other.pdf"), "some text"}));
}

TEST_F(help_test, UpdateCheckComparesSizeAndCreationDate) {
    help_file_entry e;
    e.size = 500;
    e.date = 20060101;
    // The same size is enough to be current. With another size the creation date decides: 20070101
    // is later than the recorded 20060101, 20050101 is not. Whatever gives no readable date counts
    // as out of date.
    struct row {
        int64_t size;
        std::string tail;
        bool current;
    } rows[] = {
        {500, "", true},
        {600, "xx/CreationDate (D:20070101000000)", true},
        {600, "xx/CreationDate (D:20050101000000)", false},
        {600, "/CreationDate (D:20070101000000)", false},  // at offset 0
        {600, "xx/CreationDate (D:2", false},                // fewer than 10 bytes after it
        {600, "no date here at all", false},
    };
    for (const row& r : rows) EXPECT_EQ(help_manual_current(r.size, r.tail, e), r.current) << r.tail;
    // The whole check: the manual of the recorded size is current, the
    // missing one is not.
    load_sample();
    // Set before the check, so that the comparison is switched on when the lists are loaded and
    // help_check_updates runs.
    help_db().check_update = true;
    help_ensure_loaded();
    const std::vector<std::string> stale = help_check_updates();
    EXPECT_EQ(stale, (std::vector<std::string>{"ppc_sim.pdf"}));
    EXPECT_EQ(msg_state().last_key, "#hlp_update");
}

// --- messages and context help ---------------------------------------------------------

TEST_F(help_test, MessagesComeFromTheHelpDatabase) {
    load_sample();
    msg_show_error("#win_queueover");
    // The key is looked up in capitals with each leading # turned into a dot: "#win_queueover"
    // becomes ".WIN_QUEUEOVER", and two signs become two dots.
    EXPECT_EQ(message_text(), "input queue overflow");
    msg_show_error("##cbf_nomorearg");
    EXPECT_EQ(message_text(), "too many arguments");
    // A placeholder with its slot from the list: the parameter's attribute.
    msg_set_param(3, "prog.elf");
    msg_show_warning("#load_x");
    EXPECT_EQ(message_text(), "Warning: read prog.elf then stopped");
    const std::string t = message_text();
    const size_t at = t.find("prog.elf");
    EXPECT_EQ(msg_state().cells[at] & 0xFF00, attr_warning_param & 0xFF00);
    // Two cells before the parameter is the last letter of "read", past the separating blank. It
    // must have the plain warning attribute, which shows that the highlight is confined to the
    // parameter.
    EXPECT_EQ(msg_state().cells[at - 2] & 0xFF00, attr_warning & 0xFF00);
    // A key the help does not have: the program's own table.
    msg_show_error("#win_toomany");
    EXPECT_EQ(message_text(), "too many windows");
    std::string text;
    int slots[10];
    // The result false is what lets the message code turn to the program's own table, as in the
    // case above.
    EXPECT_FALSE(help_message_text("#nothing_here", text, slots));
}

TEST_F(help_test, MessageLinesParseTheirFieldsAndSlots) {
    std::string key, destination, text;
    int file = 0, slots[10];
    ASSERT_TRUE(help_parse_message_line(quoted({".A_B", "2", "dest", "t <a> <b>", "3,7"}), key, file, destination, text,
                                        slots));
    EXPECT_EQ(key, ".A_B");
    EXPECT_EQ(file, 2);
    EXPECT_EQ(destination, "dest");
    // The slots are listed in the order of the placeholders in the text: <a> takes 3 and <b> takes
    // 7. Entries without a placeholder are 0.
    EXPECT_EQ(slots[0], 3);
    EXPECT_EQ(slots[1], 7);
    EXPECT_EQ(slots[2], 0);
    // The second field is not closed and the rest is absent, so the line is refused as a whole.
    EXPECT_FALSE(help_parse_message_line("\".A_B\",\"2", key, file, destination, text, slots));
}

TEST_F(help_test, ContextHelpOpensTheLinkedPlaceOrShowsATip) {
    load_sample();
    help_lookup().topic = "emu:data-dump";  // not linked: reported with the topic
    help_context(1, false);
    // The lookup works on the normalised topic, but a failure is reported to the user by this
    // message, and the index is not searched for it.
    EXPECT_EQ(msg_state().last_key, "#hlp_context");
    decoding_screen::packets.clear();
    help_lookup().topic = "data.dump";
    help_context(2, false);
    auto v = viewer();
    ASSERT_FALSE(v.empty());
    // "data.dump" is looked up in capitals and found in the links, whose entry supplies both the
    // manual and the destination.
    EXPECT_EQ(v[0].second, nul({pdf("ide_user.pdf"), "d_data_dump"}));
    // The index tab with the topic as its search text.
    EXPECT_EQ(help_window().tab, help_tab_index);
    EXPECT_EQ(help_window().index_text, "DATA.DUMP");
    // As a tool tip; its click opens the remembered place.
    help_context(2, true);
    // The tip is the fourth field of the link entry; the "See also" line below is made from the
    // title and the name of its manual in the file list.
    EXPECT_EQ(help_lookup().tip_text, "Displays memory");
    EXPECT_EQ(help_lookup().tip_see_also, "See also: IDE User Guide (ide_user.pdf)");
    decoding_screen::packets.clear();
    // The click passes no topic: the place is the one stored when the tip was built.
    help_tooltip_open();
    v = viewer();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].second, nul({pdf("ide_user.pdf"), "d_data_dump"}));
    // A message key opens the message's manual.
    decoding_screen::packets.clear();
    help_lookup().topic = "#win_queueover";
    help_context(2, false);
    v = viewer();
    ASSERT_EQ(v.size(), 1u);
    // For a message key the manual and the destination come from the message list and not from the
    // links.
    EXPECT_EQ(v[0].second, nul({pdf("ide_user.pdf"), "d_queue"}));
    // "_noinfo" shows the content tab without a lookup.
    help_lookup().topic = "_noinfo";
    help_context(2, false);
    EXPECT_EQ(help_window().tab, help_tab_content);
}

TEST_F(help_test, TheContextKeyAfterAnErrorShowsItsPage) {
    load_sample();
    help_ensure_loaded();
    msg_show_error("##cbf_nomorearg");
    // The key of the last message becomes the topic in the spelling in which it was shown; it is
    // turned into the database form at the lookup.
    EXPECT_EQ(help_context_topic(), "##cbf_nomorearg");
    decoding_screen::packets.clear();
    help_show_request(0, 0, 0);
    // The message's own manual at its destination.
    const auto v = viewer();
    ASSERT_EQ(v.size(), 1u);
    // The message's second field is 1, the position of ppc_sim.pdf in the file list.
    EXPECT_EQ(v[0].second, nul({pdf("ppc_sim.pdf"), "d_nomore"}));
    EXPECT_EQ(help_window_element_topic(4), "_WIN_CMDLINE");
    // This element answers with the key of the message on display and so depends on the error
    // shown above, whereas its neighbours name fixed topics.
    EXPECT_EQ(help_window_element_topic(3), "##cbf_nomorearg");
    EXPECT_EQ(help_window_element_topic(1001), "_WIN_PAGEMENU");
    EXPECT_EQ(help_window_element_topic(7), "");
}

TEST_F(help_test, DottedCommandTextsFindTheirRecords) {
    const command_record* top = os_top_table();
    const command_record* r = cmd_path_find(top, "HELP.Index");
    ASSERT_NE(r, nullptr);
    // The record's help text is the abbreviated topic, not the command's full name;
    // help_command_topic returns such a text for a path.
    EXPECT_STREQ(r->help, ":help.i");
    // Group full name with a command abbreviation, and the full names.
    EXPECT_NE(cmd_path_find(top, "HELP.PRINT.PRTS"), nullptr);
    EXPECT_NE(cmd_path_find(top, "help.filter.delete"), nullptr);
    // Longer than the abbreviation, shorter than the full name: nothing.
    EXPECT_EQ(cmd_path_find(top, "HELP.IND"), nullptr);
    // Ten parts, more than any command path here has: the search must end with nothing found.
    EXPECT_EQ(cmd_path_find(top, "A.B.C.D.E.F.G.H.I.J"), nullptr);
    EXPECT_EQ(help_command_topic(top, "HELP.TREE"), ":help.tree");
    EXPECT_EQ(help_command_topic(top, "NOSUCH"), "");
}

TEST_F(help_test, TopicsExpandWithTheDeviceHelpNames) {
    // The hook supplies two device names. A topic with one leading plus uses the first, one with
    // two pluses the second.
    help_lookup().hooks.device_names = [](std::string& a, std::string& b) {
        a = "ppc";
        b = "mpc555";
    };
    EXPECT_EQ(help_topic_expand("+sys"), "__EMppc__sys");
    // Two pluses also change the prefix, from __EM to __EMX, so that the two kinds of topic cannot
    // collide.
    EXPECT_EQ(help_topic_expand("++sys"), "__EMXmpc555__sys");
    EXPECT_EQ(help_topic_expand("plain"), "plain");
    EXPECT_EQ(help_topic_expand_lower("+sys"), "__emppc__sys");
    // Colon and hyphen both become dots and letters become capitals, which gives the form of the
    // link keys.
    EXPECT_EQ(help_topic_key("emu:data-dump"), "EMU.DATA.DUMP");
}

// --- the full-text search ---------------------------------------------------------------

TEST_F(help_test, QueriesSplitIntoWeightedTerms) {
    // One query with each kind of part: a word, a quoted phrase, an exclusion, a word with a
    // hyphen inside and a lone hyphen. The lone one adds nothing, and the inner one does not make
    // "id" an exclusion.
    const help_search_query q = help_search_parse("reg \"break point\" -trace cpu-id -");
    EXPECT_EQ(q.words, (std::vector<std::string>{"reg", "cpu-id"}));
    EXPECT_EQ(q.phrases, (std::vector<std::string>{"break point"}));
    EXPECT_EQ(q.exclusions, (std::vector<std::string>{"trace"}));
    std::vector<std::pair<std::string, int>> terms;
    for (const help_search_term& t : q.terms) terms.emplace_back(t.text, t.weight);
    // The weight 2048 is shared by the three parts searched for, which gives 682. The pieces of a
    // phrase or hyphenated word get half of that, 341, so a hit of the whole ranks above hits of
    // its pieces.
    const int w = 2048 / 3;
    EXPECT_EQ(terms, (std::vector<std::pair<std::string, int>>{
                         {"break point", w}, {"break", w / 2}, {"point", w / 2}, {"reg", w}, {"cpu-id", w},
                         {"cpu", w / 2}, {"id", w / 2}}));
    // Exclusions alone leave nothing to search for, so the term list stays empty.
    EXPECT_TRUE(help_search_parse("-only -exclusions").terms.empty());
}

TEST_F(help_test, ShortTermsHitOnlyAsWholeWordsAndLineTypesScore) {
    const std::string page = page_line("a1", 'T', "the MHz unit") + page_line("a2", 'T', "register MHZX") +
                             page_line("a3", 'C', "frequency value") + page_line("a4", 'T', "frequencyx");
    std::vector<help_search_hit> hits;
    help_search_page_term(page, {"mhz", 400}, 0, false, hits);
    // "MHZX" in the second line contains the term but gives no hit, because a term this short has
    // to stand alone.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].location, "a1");
    EXPECT_EQ(hits[0].score, 400);
    hits.clear();
    help_search_page_term(page, {"frequency", 400}, 0, false, hits);
    ASSERT_EQ(hits.size(), 2u);
    // The term's weight of 400 times 1.25 gives 500.
    EXPECT_EQ(hits[0].score, 500);  // a "C" line: 1.25 times as a whole word
    EXPECT_EQ(hits[0].attribute, help_hit_command);
    EXPECT_EQ(hits[1].score, 200);  // inside a longer word: half
    // Case-sensitive: "mhz" is not "MHz".
    hits.clear();
    help_search_page_term(page, {"mhz", 400}, 0, true, hits);
    EXPECT_TRUE(hits.empty());
}

TEST_F(help_test, MergingDropsOverlapsAndRewardsNeighbours) {
    // Makes a hit from the three values the merge is tested with: the term, its byte position in
    // the page and its score.
    auto hit = [](const std::string& term, int64_t position, int64_t score) {
        help_search_hit h;
        h.term = term;
        h.position = position;
        h.score = score;
        return h;
    };
    // Two different terms 100 bytes apart: 90 % each way, the second from
    // the first's new score.
    std::vector<help_search_hit> hits = {hit("a", 0, 1000), hit("b", 100, 1000)};
    help_search_page_merge(hits, 0);
    ASSERT_EQ(hits.size(), 2u);
    // At a distance of 100 the first hit gains 900 thousandths of the second's score: 1000 + 900 =
    // 1900.
    EXPECT_EQ(hits[0].score, 1900);
    // The second hit sees the first's raised score: 900 * 1900 / 1000 = 1710, so it ends at 2710.
    // The hits are updated in place from front to back, and their order affects the result.
    EXPECT_EQ(hits[1].score, 1000 + 900 * 1900 / 1000);
    // The same term twice gains nothing.
    hits = {hit("a", 0, 1000), hit("a", 100, 1000)};
    help_search_page_merge(hits, 0);
    EXPECT_EQ(hits[0].score, 1000);
    // Three hits at 0, 300 and 500: the middle one gains from the third.
    hits = {hit("a", 0, 1000), hit("b", 300, 1000), hit("c", 500, 1000)};
    help_search_page_merge(hits, 0);
    // The middle hit is 300 bytes from the first and 200 from the third. The expected 1800 is its
    // own 1000 plus 800 from the nearer one; the first hit adds nothing to it.
    EXPECT_EQ(hits[1].score, 1000 + 800 * 1000 / 1000);
    // A hit inside a longer one at the same place is dropped.
    hits = {hit("break", 10, 500), hit("break point", 10, 1000), hit("point", 16, 500)};
    // "break point" covers bytes 10 to 20. "break" starts at the same place and "point" at 16 lies
    // inside, so both are dropped, although one comes before and one after the longer hit.
    help_search_page_merge(hits, 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].term, "break point");
}

TEST_F(help_test, SearchRunsOverEveryPageAndRanksHits) {
    load_sample();
    help_db().use_filter = false;
    help_ensure_loaded();
    ASSERT_EQ(help_search_run("memory"), 1);
    const std::vector<help_search_hit>& hits = help_search().hits;
    ASSERT_EQ(hits.size(), 3u);
    // The "C" and "H" lines rank above the plain one.
    EXPECT_EQ(hits[2].location, "p3");
    // Member 6 is ide_user.txt, whose three lines all contain the word in some spelling.
    for (const help_search_hit& h : hits) EXPECT_EQ(h.member, 6);
    // An exclusion found on a page skips the page.
    help_search_run("simulator -dump");
    // ide_user.txt contains "dump", so it is skipped, and the hit comes from the other page
    // member.
    ASSERT_EQ(help_search().hits.size(), 1u);
    EXPECT_EQ(help_search().hits[0].member, 7);
    help_search_run("memory -dump");
    // The heading "Memory commands" has no "dump" in its own line, yet it is lost too, because the
    // exclusion applies to the whole page.
    EXPECT_TRUE(help_search().hits.empty());
    // The status names the words searched for and leaves out the exclusion. Its final blank
    // belongs to the text.
    EXPECT_EQ(help_search().status, "No search result for \"memory\" ");
    // The excerpt marks the searched words.
    help_search_run("dump");
    std::vector<bool> marks;
    // The marks run parallel to the excerpt, one per character, so an offset in the text also
    // indexes them.
    const std::string text = help_search_excerpt(help_search().hits[0], marks);
    const size_t at = text.find("dump");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(marks[at]);
    // The condition guards against reading in front of the first mark when the word opens the
    // excerpt.
    EXPECT_FALSE(at == 0 ? false : marks[at - 1]);
}

// --- the window ---------------------------------------------------------------------------

TEST_F(help_test, ContentBranchesOpenChainsOfSingleChildren) {
    load_sample();
    help_db().use_filter = false;
    ASSERT_TRUE(help_window_open());
    help_window_set_tab(help_tab_content);
    EXPECT_EQ(help_window_lines().size(), 3u);  // header and the two level-0 nodes
    help_content_toggle(0);
    std::vector<std::string> lines = help_window_lines();
    // Opening IDE also opens Windows and Window A, since each has a single child. Header, the four
    // nodes of the chain and Simulator make six lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "- IDE");
    // Lines below a manual's first node start with the document marker.
    EXPECT_EQ(lines[4], "\x10             Window B");
    EXPECT_EQ(help_window_line_attributes(4)[0], help_document_marker & 0xFF00);
    // The branch symbol's cells carry the field code a click reports (768).
    EXPECT_EQ(help_window_line_attributes(1)[0] >> 16 & 0xFF00, 768u);
    // The shift comes before the mask, so the code is read from the top byte of the cell: 768 is
    // 0x300, a 3 in that byte. Cell 2 is the first of the title and carries no code.
    EXPECT_EQ(help_window_line_attributes(1)[2] >> 16 & 0xFF00, 0u);
    help_content_toggle(0);
    EXPECT_EQ(help_window_lines().size(), 3u);
    // "open all" shows levels up to 10 only.
    help_content_set_depth(10);
    // All seven nodes and the header.
    EXPECT_EQ(help_window_lines().size(), 8u);
    help_content_set_depth(0);
    EXPECT_EQ(help_window_lines().size(), 3u);
}

TEST_F(help_test, DoubleClickOpensTheLineOfEachTab) {
    load_sample();
    help_db().use_filter = false;
    ASSERT_TRUE(help_window_open());
    help_window_state& w = help_window();
    help_window_set_tab(help_tab_index);
    // Called for its effect: it builds the tab's lines, which the selection below refers to.
    help_window_lines();
    decoding_screen::packets.clear();
    // Index: an entry with a destination opens it, one without searches its name.
    w.selected = 0;
    help_show_selected();
    help_db().index_mode = help_index_all;
    // "Quick start" has the type "topic" and is missing from the command modes, so the index is
    // read again with all types before its line can be selected.
    help_load_index();
    help_window_lines();
    // The selection counts entries from 0 and leaves out the header line.
    w.selected = 4;
    help_show_selected();
    auto v = viewer();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].second, nul({pdf("ide_user.pdf"), "d_data_dump"}));
    EXPECT_EQ(v[1].first, proto::op_help_request_at);
    EXPECT_EQ(v[1].second, std::string("\0\1\0", 3) + nul({pdf("ide_user.pdf"), "Quick start"}));
    // Find: the hit's manual searched at the hit's location.
    help_search_run("memory");
    help_window_set_tab(help_tab_find);
    help_window_lines();
    decoding_screen::packets.clear();
    w.selected = 0;
    help_show_selected();
    v = viewer();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].first, proto::op_help_find);
    // This request has one leading byte and three texts: the path, the search text and the hit's
    // location. The location is taken from the hit so that the check does not depend on the
    // ranking.
    EXPECT_EQ(v[0].second, std::string(1, '\0') + nul({pdf("ide_user.pdf"), "memory", help_search().hits[0].location}));
}

TEST_F(help_test, BookmarksAreStoredOnceAndDeleteWithoutLosingOthers) {
    help_bookmarks_create();
    const int a = help_bookmark_add("/m/a.pdf", "", "d1", "A", "T", 0);
    // File, text and destination identify a bookmark; the description does not. The second call
    // therefore returns the first record's number and adds nothing.
    EXPECT_EQ(help_bookmark_add("/m/a.pdf", "", "d1", "again", "T", 0), a);
    const int b = help_bookmark_add("/m/b.pdf", "text", "", "B", "T", 4);
    const int c = help_bookmark_add("/M/A.pdf", "", "d2", "C", "T", 0);
    // The order lists record numbers, newest first, and the numbers themselves stay fixed.
    EXPECT_EQ(help_bookmark_order(), (std::vector<int>{c, b, a}));
    // Mind the argument order: the key takes file, destination, text, while help_bookmark_add
    // takes file, text, destination.
    EXPECT_EQ(help_bookmark_find(help_bookmark_key("/m/a.pdf", "d1", "")), a);
    help_bookmark_remove(b);
    EXPECT_EQ(help_bookmark_find(help_bookmark_key("/m/b.pdf", "", "text")), -1);
    // Added as "/M/A.pdf" and found as "/m/a.pdf", so the file name is compared without regard to
    // case. It must also still be reachable after another bookmark has been removed from the
    // table.
    EXPECT_EQ(help_bookmark_find(help_bookmark_key("/m/a.pdf", "d2", "")), c);
    EXPECT_EQ(help_bookmark_order(), (std::vector<int>{c, a}));
    std::string cut(400, 'x');
    const int d = help_bookmark_add(cut, "", "", cut, cut, 0);
    // Texts longer than the limit are cut when stored, not refused.
    EXPECT_EQ(help_window().bookmarks[size_t(d)].file.size(), help_bookmark_text_max);
}

TEST_F(help_test, CommandTreeListsTheRegisteredTablesSorted) {
    load_sample();
    // The tree is built from registered command tables, so the registration must come before
    // help_command_tree_build.
    help_register_filters(nullptr, help_command_table);
    help_ensure_loaded();
    ASSERT_TRUE(help_command_tree_build());
    const std::vector<help_command_node>& c = help_window().commands;
    ASSERT_FALSE(c.empty());
    std::vector<std::string> top;
    for (const help_command_node& n : c)
        if (n.level == 0) top.push_back(n.name);
    // The parameters are taken by value because the comparison changes its own copies to lower
    // case. It repeats the order without regard to case that the tree must have.
    EXPECT_TRUE(std::is_sorted(top.begin(), top.end(), [](std::string a, std::string b) {
        for (char& ch : a) ch = char(std::tolower(ch));
        for (char& ch : b) ch = char(std::tolower(ch));
        return a < b;
    }));
    // Sub-tables one level deeper, named with their group.
    bool found = false;
    for (const help_command_node& n : c) found = found || (n.name == "Bookmark.ADD" && n.level == 1);
    EXPECT_TRUE(found);
    // The search also opens the node it finds; its sub-commands are what the lines checked below
    // must contain.
    help_command_tree_find("bookmark.add");
    help_window().tab = help_tab_tree;
    const std::vector<std::string> lines = help_window_lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("Bookmark.ADD.file") != std::string::npos; }),
              lines.end());
}

TEST_F(help_test, PrintListSelectsAndSendsItsPaths) {
    load_sample();
    help_db().use_filter = false;
    help_ensure_loaded();
    help_print_list_build();
    // A position outside the list selects nothing and must not touch any entry.
    help_print_select(99);
    for (const help_print_entry& e : help_window().print) EXPECT_FALSE(e.selected);
    decoding_screen::packets.clear();
    help_print_selected();
    auto v = viewer();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].second, std::string("\0\1", 2));  // count 0, dialog shown
    // The value -1 stands for the whole list.
    help_print_select(-1);
    help_window().print_dialog = false;
    decoding_screen::packets.clear();
    help_print_selected();
    v = viewer();
    ASSERT_EQ(v.size(), 1u);
    // The first byte is the number of paths and the second the dialog switch, now 0. The paths
    // follow, each with its own zero.
    EXPECT_EQ(v[0].second, std::string("\2\0", 2) + nul({pdf("ide_user.pdf"), pdf("ppc_sim.pdf")}));
    // Sending the request clears the selection, so a second print would not repeat it.
    for (const help_print_entry& e : help_window().print) EXPECT_FALSE(e.selected);
}

TEST_F(help_test, FindHistoryPutsTheNewestFirstWithoutRepeats) {
    help_find_history_add("alpha");
    help_find_history_add("beta");
    help_find_history_add("ALPHA");
    // Adding "ALPHA" removes "alpha" and keeps the new spelling, so case does not make a new
    // entry. Entries are separated by the character 1; an octal escape is used since a hexadecimal
    // one would take in the "be" of "beta".
    EXPECT_EQ(help_window().find_history, "ALPHA\1beta");
}

// --- the HELP commands ----------------------------------------------------------------------

TEST_F(help_test, FilterCommandsCheckTheirArguments) {
    // A semicolon separates patterns in the joined filter text and cannot be part of one; position
    // 0 does not exist while the list is empty; and the last line lacks its argument.
    struct row {
        const char* line;
        const char* key;
    } rows[] = {
        {"HELP.FILTER.Add a;b", "#hlp_manmult"},
        {"HELP.FILTER.Delete 0", "#hlp_mansize"},
        {"HELP.FILTER.Add", "##hlp_manparse"},
    };
    for (const row& r : rows) {
        // Cleared each time, so that a key left from the previous row cannot satisfy the check.
        msg_state().last_key.clear();
        type(r.line);
        EXPECT_EQ(msg_state().last_key, r.key) << r.line;
    }
    // Twenty patterns fill the list, and the next one is refused with a message.
    for (int i = 0; i < 20; ++i) type("HELP.FILTER.Add p" + std::to_string(i) + "q");
    msg_state().last_key.clear();
    type("HELP.FILTER.Add more");
    EXPECT_EQ(msg_state().last_key, "#hlp_manmax");
    type("HELP.FILTER.Delete 0");
    EXPECT_EQ(help_db().filters.size(), 19u);
    // The last pattern, p19q, has moved into place 0, as with help_filter_delete.
    EXPECT_EQ(help_db().filters[0], "p19q");
    type("HELP.FILTER OFF");
    EXPECT_FALSE(help_db().use_filter);
    // Without an argument the command switches the filter on.
    type("HELP.FILTER");
    EXPECT_TRUE(help_db().use_filter);
}

TEST_F(help_test, BookmarkCommandsAndTheirStoredScript) {
    type("HELP.Bookmark.ADD.Index /m/a.pdf d1 \"first one\" \"Title\"");
    // The same line again on purpose: it must not give a fourth bookmark.
    type("HELP.Bookmark.ADD.Index /m/a.pdf d1 \"first one\" \"Title\"");
    type("HELP.Bookmark.ADD.Find /m/b.pdf word \"second\" \"T2\" /Page 7");
    type("HELP.Bookmark.ADD /m/c.pdf \"third\" \"T3\"");
    ASSERT_EQ(help_bookmark_order().size(), 3u);
    constexpr command_record item = store_item("HELP", help_store_item);
    const command_record* items[] = {&item};
    store_write_file((dir / "bm.cmm").c_str(), items, 1);
    std::vector<std::string> lines;
    {
        std::ifstream f(dir / "bm.cmm");
        // Every stored line begins with a blank.
        for (std::string l; std::getline(f, l);)
            if (l.rfind(" help.", 0) == 0 || l.rfind(" HELP.", 0) == 0) lines.push_back(l.substr(1));
    }
    ASSERT_GE(lines.size(), 4u);
    // The stored commands are abbreviated and list the newest bookmark first. The plain and the
    // find form write a page even when it is 0; the index form has none.
    EXPECT_EQ(lines[0], "help.b.add /m/c.pdf \"third\" \"T3\" /p 0");
    EXPECT_EQ(lines[1], "help.b.add.f /m/b.pdf \"word\" \"second\" \"T2\" /p 7");
    EXPECT_EQ(lines[2], "help.b.add.i /m/a.pdf \"d1\" \"first one\" \"Title\" ");
    EXPECT_EQ(lines[3], "HELP.CHECKUPDATE OFF");
    // Running the stored lines lists them in reverse order.
    help_window_reset();
    for (size_t i = 0; i < 3; ++i) type(lines[i]);
    std::vector<std::string> descriptions;
    for (int r : help_bookmark_order()) descriptions.push_back(help_window().bookmarks[size_t(r)].description);
    // The script starts with the newest bookmark, so replaying it adds that one first and it ends
    // up last in the newest-first order.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"first one", "second", "third"}));
    type("HELP.Bookmark.DELete 5");
    // Position 5 does not exist, so nothing is deleted.
    EXPECT_EQ(help_bookmark_order().size(), 3u);
    type("HELP.Bookmark.DELete 0");
    EXPECT_EQ(help_bookmark_order().size(), 2u);
}

TEST_F(help_test, CommandsOpenTabsAndReportAMissingHelp) {
    msg_state().last_key.clear();
    type("HELP.Index");
    // No database has been loaded at this point, so the text comes from the program's own
    // messages.
    EXPECT_EQ(message_text(), "No helpfile loaded - please install online help!");
    load_sample();
    help_db().use_filter = false;
    type("HELP.Topics /Open");
    EXPECT_EQ(help_window().tab, help_tab_content);
    // The option acted before the tree was loaded: level 0 only.
    EXPECT_EQ(help_window_lines().size(), 3u);
    type("HELP.Index Data /Short");
    // The option is a toggle: the same command line option switches the short index off again
    // below. Switching it on also selects the mode with all types.
    EXPECT_TRUE(help_db().short_index);
    EXPECT_EQ(help_db().index_mode, help_index_all);
    type("HELP.Index /Short");
    EXPECT_FALSE(help_db().short_index);
    type("HELP.Find memory /CAse");
    EXPECT_TRUE(help_search().case_sensitive);
    EXPECT_EQ(help_window().tab, help_tab_find);
    EXPECT_EQ(help_search().hits.size(), 2u);  // not the heading "Memory commands"
    type("HELP.Find Memory");
    // The option is not given again, yet "Memory" finds just the heading: the case setting stays
    // in force for later searches.
    EXPECT_EQ(help_search().hits.size(), 1u);
    decoding_screen::packets.clear();
    type("HELP.PDF \"other.pdf,a text\"");
    auto v = viewer();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].first, proto::op_help_request_at);
    area_reset();
    type("HELP.Version");
    EXPECT_EQ(area0_lines(), (std::vector<std::string>{"Help Version: @(#) winhelp        Feb 21 2006"}));
}

TEST_F(help_test, ReferenceWritesTheTopicsOfTheTables) {
    type("::HELP.REFERENCE ref.txt");
    std::ifstream f(dir / "ref.txt");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The file holds the topics in their stored, abbreviated form, one per line, including those
    // of nested tables.
    EXPECT_NE(all.find(":help.topics\n"), std::string::npos);
    EXPECT_NE(all.find(":help.b.add.f\n"), std::string::npos);
}

// --- the older manual ------------------------------------------------------------------------

TEST_F(help_test, ManualKeysPackTheirKindAndSeventeenCharacters) {
    uint8_t a[manual_key_size], b[manual_key_size];
    ASSERT_TRUE(manual_pack_key("#win_queueover", a));
    ASSERT_TRUE(manual_pack_key("#WIN_QUEUEOVER", b));
    // Letters are folded before packing, so both spellings give identical bytes and can be
    // compared as memory.
    EXPECT_EQ(0, std::memcmp(a, b, manual_key_size));
    // The top two bits hold the kind: 1 for one leading #, 2 for two, 3 for an underscore. The six
    // bits after them are the first character, which follows the prefix.
    EXPECT_EQ(a[0] >> 6, 1);  // kind 1
    // 'W' - 32 = 55 in the next six bits.
    EXPECT_EQ(((a[0] & 0x3F) << 0), 55);
    ASSERT_TRUE(manual_pack_key("##x", a));
    EXPECT_EQ(a[0] >> 6, 2);
    ASSERT_TRUE(manual_pack_key("_x", a));
    EXPECT_EQ(a[0] >> 6, 3);
    // The brace has the code 123, and 123 - 32 = 91 does not fit into six bits, so the whole key
    // is refused.
    EXPECT_FALSE(manual_pack_key("#a{b", a));
    // The length is checked separately from what is packed: 25 characters are accepted although 17
    // are kept, and 26 are refused.
    EXPECT_TRUE(manual_pack_key(std::string(25, 'A'), a));
    EXPECT_FALSE(manual_pack_key(std::string(26, 'A'), a));
    // Agreeing in the first 17 characters: the same key.
    ASSERT_TRUE(manual_pack_key("#abcdefghijklmnopqXYZ", a));
    ASSERT_TRUE(manual_pack_key("#abcdefghijklmnopqRST", b));
    EXPECT_EQ(0, std::memcmp(a, b, manual_key_size));
}

// A manual with the given messages (key, text).
std::string manual_bytes(const std::vector<std::pair<std::string, std::string>>& messages, bool end_record = true) {
    std::string out(manual_header_size, 'H');
    // The texts start behind the header, one record per message and one more for the end record.
    // That size is needed before any record is written, because the records hold file offsets.
    const size_t texts = manual_header_size + manual_record_size * (messages.size() + 1);
    std::string body;
    for (const auto& [key, text] : messages) {
        uint8_t k[manual_key_size];
        manual_pack_key(key, k);
        const size_t at = texts + body.size();
        out.append(reinterpret_cast<const char*>(k), manual_key_size);
        // The offset is stored in three bytes, lowest first: 0x1234 gives 34, 12, 00. It counts
        // from the start of the file.
        out += char(at & 0xFF), out += char((at >> 8) & 0xFF), out += char((at >> 16) & 0xFF);
        body += text + "\n";
    }
    // The index ends at a record of zeros. With end_record false the record is filled with Z
    // instead, so a search finds no end.
    out += std::string(manual_record_size, end_record ? '\0' : 'Z');
    return out + body;
}

TEST_F(help_test, ManualIndexFindsTextsAndEndsAtTheZeroRecord) {
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows; unsplit, the 3 would become part of it.
    const std::string m = manual_bytes({{"#win_queueover", "queue full"}, {"##cbf_x", "bad \x0c" "3name\x03 here"}});
    uint8_t k[manual_key_size];
    manual_pack_key("#WIN_QUEUEOVER", k);
    const int64_t at = manual_index_find(m, k);
    ASSERT_GT(at, 0);
    EXPECT_EQ(manual_text_at(m, at), "queue full");
    manual_pack_key("##cbf_x", k);
    int slots[10];
    // The character 0x0C, a slot digit, a name and the character 0x03 form a placeholder: "3name"
    // becomes <name>, and the digit goes to the slot list.
    EXPECT_EQ(manual_text_placeholders(manual_text_at(m, manual_index_find(m, k)), slots), "bad <name> here");
    EXPECT_EQ(slots[0], 3);
    manual_pack_key("#other", k);
    // A key missing from a complete index gives -1; an index that ends without its zero record
    // gives another value, so the two cases can be told apart.
    EXPECT_EQ(manual_index_find(m, k), -1);
    // Without the end record the index runs out of the file.
    EXPECT_EQ(manual_index_find(manual_bytes({{"#a", "x"}}, false).substr(0, 64 + 16 + 8), k), -2);
}

TEST_F(help_test, FallbackToTheManualUnpacksItOnceAndShowsItsTexts) {
    const std::string m = manual_bytes({{"#win_queueover", "queue full (manual)"}});
    // Stored packed: unpacked in place at start.
    std::vector<uint8_t> packed;
    gzip_writer z;
    ASSERT_TRUE(gzip_begin(z, 6));
    const codec_bytes a = gzip_write(z, reinterpret_cast<const uint8_t*>(m.data()), m.size());
    // The output comes as a pointer and a size, so it is copied before gzip_end is called and
    // nothing depends on how long the first block stays valid.
    packed.insert(packed.end(), a.data, a.data + a.size);
    const codec_bytes e = gzip_end(z);
    packed.insert(packed.end(), e.data, e.data + e.size);
    const std::string sys = dir / "sys";
    std::filesystem::create_directories(sys);
    std::ofstream(sys + "/man.ksx", std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                            std::streamsize(packed.size()));
    // The trailing slash is part of the setting. The directory holds man.ksx and no help.ksx,
    // which forces the fallback to the manual.
    file_conventions().system_dir = sys + "/";
    help_startup();
    ASSERT_EQ(help_db().state, help_state_manual);
    std::ifstream f(sys + "/man.ksx", std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The packed file has been replaced by its plain contents, so a later start finds it already
    // unpacked.
    EXPECT_EQ(now, m);
    msg_show_error("#win_queueover");
    EXPECT_EQ(message_text(), "queue full (manual)");
    type("HELP.Find x");
    EXPECT_EQ(message_text(), "Function not supported in old help-system, please update help-system!");
}

TEST_F(help_test, WinHelpMacrosNameTheTopicId) {
    help_manual().winhelp_path = "C:\\ksx\\man.hlp";
    // Parentheses would disturb the macro's own syntax; they become letters here, "(" an A and ")"
    // an E, so "(x)" ends as AXE.
    EXPECT_EQ(winhelp_topic_id("emu:data-dump(x)"), "EMU.DATA.DUMPAXE");
    EXPECT_EQ(winhelp_macro("#win_x"), "JumpId(.WIN_X)");
    help_manual().host_kind2 = true;
    // On this kind of host the macro also names the help file. Its backslashes are written as
    // slashes, as the path stands inside a quoted string.
    EXPECT_EQ(winhelp_macro("_generic"), "JI(\"C:/ksx/man.hlp\",\"_GENERIC\")");
    // A topic too long for the macro gives an empty text instead of a cut one, which would name
    // another topic.
    EXPECT_EQ(winhelp_macro(std::string(120, 'a')), "");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(help_test, FindTabListsTheHitsOfEachNewSearch) {
    load_sample();
    help_db().use_filter = false;
    type("HELP.Find dump");
    std::vector<std::string> lines = help_window_lines();
    ASSERT_EQ(lines.size(), 3u);
    // The comparison covers the 31 characters of the page's text and leaves open what follows in
    // the line. The "C" line comes first because of its higher score.
    EXPECT_EQ(lines[1].substr(0, 31), "Data.dump shows memory contents");
    type("HELP.Find contents");
    lines = help_window_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 31), "Data.dump shows memory contents");
    type("HELP.Find nowhere");
    lines = help_window_lines();
    ASSERT_EQ(lines.size(), 2u);
    // A search without hits shows its status as a line below the header, here without the final
    // blank.
    EXPECT_EQ(lines[1], "No search result for \"nowhere\"");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(help_test, ListLinesCarryTheirAttributes) {
    load_sample();
    help_db().use_filter = false;
    ASSERT_TRUE(help_window_open());
    help_db().index_mode = help_index_all;
    help_load_index();
    help_window_set_tab(help_tab_index);
    const std::vector<std::string> lines = help_window_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(help_window_line_attributes(0)[0], 0xC800u);
    EXPECT_EQ(help_window_line_attributes(1)[0], help_colour_command);
    EXPECT_EQ(help_window_line_attributes(2)[0], help_colour_basic);
    EXPECT_EQ(help_window_line_attributes(3)[0], help_colour_function);
    // Find: the searched word is marked, the rest has the line type's colour.
    help_search_run("dump");
    help_window_set_tab(help_tab_find);
    const std::vector<std::string> hits = help_window_lines();
    ASSERT_GE(hits.size(), 2u);
    const size_t at = hits[1].find("dump");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(help_window_line_attributes(1)[at], help_hit_mark);
    // The first hit is a "C" line, hence the command colour outside the marked word.
    EXPECT_EQ(help_window_line_attributes(1)[0], help_hit_command);
    // Content nodes outside the filters are dimmed while the filters are off.
    help_filter_add("ppc");
    help_window_set_tab(help_tab_content);
    help_content_set_depth(10);
    const std::vector<std::string> nodes = help_window_lines();
    ASSERT_EQ(nodes[1], "- IDE");
    // Cell 2 is the first letter of the title, behind the branch symbol and a blank. IDE has the
    // category "general", which the pattern "ppc" does not match.
    EXPECT_EQ(help_window_line_attributes(1)[2], 0x400u);
}

// --- the panel --------------------------------------------------------------------------------

// Activates element n of the panel as the screen side's item would.
void press(window_record* w, int n) {
    // Elements are found by position, so the window has to be drawn after a tab change before the
    // new tab's elements are pressed. A failed check ends this helper and not the calling test.
    const panel_element* e = panel_element_at(w, n);
    ASSERT_NE(e, nullptr) << n;
    panel_activate(w, e);
}

TEST_F(help_test, PanelShowsEachTabsControlsAndItsButtonsSwitchTabs) {
    load_sample();
    ASSERT_TRUE(help_window_open());
    window_record* w = help_window().window;
    // Seven lines of panel (quarter lines 0 to 27) above the list.
    EXPECT_EQ(w->panel_header_height, 7);
    // The counts include the six tab buttons: the content tab has these, the filter pair and three
    // controls, 11 in all.
    const std::pair<int, int> counts[] = {
        {help_tab_content, 11}, {help_tab_index, 16}, {help_tab_find, 12},
        {help_tab_tree, 12},    {help_tab_bookmarks, 12}, {help_tab_print, 14},
    };
    for (const auto& [tab, count] : counts) {
        // The tab's button: element tab - 1.
        press(w, tab - 1);
        EXPECT_EQ(help_window().tab, tab);
        // Pressing the button changes the tab; the drawing then rebuilds the panel that is counted
        // here.
        help_window_draw(w);
        EXPECT_EQ(w->view.panel_mode, help_panel_mode(tab));
        int n = 0;
        while (panel_element_at(w, n)) ++n;
        EXPECT_EQ(n, count) << "tab " << tab;
    }
    // Each tab's own controls follow the six tab buttons and, except on the
    // Command Tree and Bookmarks tabs, the filter pair.
    press(w, help_tab_index - 1);
    help_window_draw(w);
    EXPECT_STREQ(panel_element_at(w, 6)->label, "use filter:");
    EXPECT_STREQ(panel_element_at(w, 9)->label, "Find Index: ");
    press(w, help_tab_tree - 1);
    help_window_draw(w);
    // Without the filter pair the tab's own controls start at element 6 instead of 8, so element
    // numbers cannot be carried over between tabs.
    EXPECT_STREQ(panel_element_at(w, 6)->label, " CommandTree");
}

TEST_F(help_test, IndexControlsSearchSwitchModesAndTheShortIndex) {
    load_sample();
    help_db().use_filter = false;
    ASSERT_TRUE(help_window_open());
    window_record* w = help_window().window;
    press(w, help_tab_index - 1);
    help_window_draw(w);
    // The radios follow the index mode; "all commands" is the start value.
    const int radio_all = 11, radio_basic = 12, radio_commands = 13, short_check = 15;
    // A radio button answers its callback with 1 while it is the active one.
    EXPECT_EQ(panel_element_at(w, radio_commands)->callback(panel_element_at(w, radio_commands), nullptr, 0, 0), 1);
    EXPECT_EQ(help_window_lines().size(), 4u);  // three commands
    press(w, radio_basic);
    EXPECT_EQ(help_db().index_mode, help_index_basic);
    EXPECT_EQ(help_window_lines().size(), 2u);
    press(w, radio_all);
    EXPECT_EQ(help_window_lines().size(), 6u);
    // The search field: the first entry from the cursor line on.
    panel_on_text(w, 10, "string");
    EXPECT_EQ(help_window().index_text, "string");
    // The field selects an entry and leaves the list unfiltered; "string" moves the selection to
    // STRING.MID().
    EXPECT_EQ(help_window().selected, 2);
    // The short index: on, it selects "all"; pressed again, it is off.
    press(w, radio_commands);
    // The commands mode was chosen just before, so the change to all types can be seen to come
    // from this button.
    press(w, short_check);
    EXPECT_TRUE(help_db().short_index);
    EXPECT_EQ(help_db().index_mode, help_index_all);
    // The header and the single entry of _indexs.txt.
    EXPECT_EQ(help_window_lines().size(), 2u);
    press(w, short_check);
    EXPECT_FALSE(help_db().short_index);
    EXPECT_EQ(help_window_lines().size(), 6u);
}

TEST_F(help_test, FindControlsSearchKeepTheHistoryAndSearchAgainOnCase) {
    load_sample();
    help_db().use_filter = false;
    ASSERT_TRUE(help_window_open());
    window_record* w = help_window().window;
    press(w, help_tab_find - 1);
    help_window_draw(w);
    const int find_button = 9, find_field = 10, case_check = 11;
    EXPECT_EQ(panel_element_at(w, find_button)->kind, 27);
    // Entering the text searches, as the default button does.
    panel_on_text(w, find_field, "Memory");
    EXPECT_EQ(help_window().find_text, "Memory");
    EXPECT_EQ(help_window().find_history, "Memory");
    const size_t hits = help_search().hits.size();
    EXPECT_GE(hits, 2u);
    // Case sensitive: the text is searched again; "Memory" then misses the
    // lower-case lines.
    press(w, case_check);
    EXPECT_TRUE(help_window().case_sensitive);
    EXPECT_TRUE(help_search().case_sensitive);
    // Three lines match without regard to case, but just the heading has the capital M.
    EXPECT_LT(help_search().hits.size(), hits);
    EXPECT_FALSE(help_search().hits.empty());
    // The Find button searches the field's text and keeps the history.
    help_window().find_text = "simulator";
    press(w, find_button);
    EXPECT_EQ(help_search().last_text, "simulator");
    EXPECT_EQ(help_window().find_history, "simulator\1Memory");
    // The history is the field's list of proposals.
    char list[64] = {};
    const panel_element* f = panel_element_at(w, find_field);
    // The result is the length without the final zero: 9 + 1 + 6 = 16. The size passed, 63, leaves
    // room for that zero in the array of 64.
    EXPECT_EQ(f->callback(f, list, 63, panel_cb_proposals), 16);
    EXPECT_STREQ(list, "simulator\1Memory");
}

TEST_F(help_test, FilterCheckBoxRebuildsTheListsAndPrintControlsAct) {
    load_sample();
    help_filter_add("general");
    ASSERT_TRUE(help_window_open());
    window_record* w = help_window().window;
    press(w, help_tab_print - 1);
    help_window_draw(w);
    EXPECT_EQ(help_window().print.size(), 1u);  // only the manual of the filter
    const panel_element* text = panel_element_at(w, 7);
    char shown[64] = {};
    text->callback(text, shown, 63, panel_cb_text);
    EXPECT_STREQ(shown, "general;");
    // Off: every manual is listed; the HELP.FILTER setting follows.
    press(w, 6);
    EXPECT_FALSE(help_db().use_filter);
    // The print list is rebuilt by the check box itself, with no call to reload the lists here.
    EXPECT_EQ(help_window().print.size(), 2u);
    // Print tab: select all, no print dialog, Print Selected.
    const int print_selected = 9, no_dialog = 10, select_all = 12, unselect_all = 13;
    press(w, select_all);
    for (const help_print_entry& e : help_window().print) EXPECT_TRUE(e.selected);
    press(w, unselect_all);
    for (const help_print_entry& e : help_window().print) EXPECT_FALSE(e.selected);
    press(w, select_all);
    press(w, no_dialog);
    EXPECT_FALSE(help_window().print_dialog);
    decoding_screen::packets.clear();
    press(w, print_selected);
    auto v = viewer();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].second, std::string("\2\0", 2) + nul({pdf("ide_user.pdf"), pdf("ppc_sim.pdf")}));
}

TEST_F(help_test, ContentAndTreeButtonsSetTheDepth) {
    load_sample();
    help_db().use_filter = false;
    // The tables have to be registered before the Command Tree tab is shown, as the tree is built
    // from them.
    help_register_filters(nullptr, help_command_table);
    ASSERT_TRUE(help_window_open());
    window_record* w = help_window().window;
    help_window_set_tab(help_tab_content);
    help_window_draw(w);
    press(w, 10);  // open all
    EXPECT_EQ(help_window_lines().size(), 8u);
    press(w, 9);  // close all
    EXPECT_EQ(help_window_lines().size(), 3u);
    press(w, help_tab_tree - 1);
    help_window_draw(w);
    // The number of top-level lines depends on the registered table, so it is measured and the
    // later counts are compared with it.
    const size_t top = help_window_lines().size();
    press(w, 11);  // open all
    EXPECT_GT(help_window_lines().size(), top);
    press(w, 10);  // close all
    EXPECT_EQ(help_window_lines().size(), top);
    // The command field finds and opens a command.
    panel_on_text(w, 9, "bookmark.add");
    EXPECT_EQ(help_window().command_text, "bookmark.add");
    EXPECT_GT(help_window_lines().size(), top);
}

}  // namespace
}  // namespace ksx::test
