// The sYmbol commands typed on the debugger's command line (the real
// interpreter and argument scanner), with the tables read in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "script/script_fixture.h"
#include "symbols/addinfo.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_user.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

struct symbol_commands_test : script_test {
    static inline symdb_state* db = nullptr;
    static symdb_state& the_db() { return *db; }
    static constexpr command_record top[] = {
        cmd_include(symbol_tables<the_db>::group),
        cmd_end(),
    };
    std::unique_ptr<symdb_state> st;
    const command_record* saved = nullptr;

    void SetUp() override {
        st = make_symdb();
        db = st.get();
        script_test::SetUp();
        saved = debugger_device()->commands;
        debugger_device()->commands = top;
    }
    void TearDown() override {
        script_test::TearDown();
        debugger_device()->commands = saved;
        db = nullptr;
    }
    // The key a typed line left ("" when none).
    static std::string key_of(const std::string& line) {
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
    // Starts of the statics named `name`.
    std::string statics(const char* name) const {
        std::string s;
        for (uint32_t i = 0; i < st->tables.statics.count; ++i) {
            const auto* h = st->tables.statics.at<symdb_header>(i);
            if (std::strcmp(h->name, name) == 0) s += hex(h->start) + "-" + hex(h->end) + " ";
        }
        return s;
    }
};

TEST_F(symbol_commands_test, NewLabelTwiceLeavesOneAtTheLaterAddress) {
    EXPECT_EQ(key_of("sYmbol.NEW.Label x 0x1000"), "");
    EXPECT_EQ(statics("x"), "1000-FFF ");  // a point label ends one below its start
    EXPECT_EQ(key_of("Y.NEW.L x 0x2000"), "");
    EXPECT_EQ(statics("x"), "2000-1FFF ");
    ASSERT_EQ(st->programs.count, 1u);
    EXPECT_STREQ(st->programs.items[0]->name, "User");
}

TEST_F(symbol_commands_test, CreateIsFoundOnlyAfterDone) {
    EXPECT_EQ(key_of("sYmbol.CREATE.Label a 0x1000"), "");
    EXPECT_EQ(key_of("sYmbol.CREATE.Function f 0x2000--0x20FF"), "");
    EXPECT_EQ(key_of("sYmbol.CREATE.Module m 0x2000--0x2FFF"), "");
    EXPECT_EQ(statics("a"), "");
    EXPECT_EQ(key_of("sYmbol.CREATE.Done"), "");
    EXPECT_EQ(statics("a"), "1000-FFF ");
    EXPECT_EQ(statics("f"), "2000-20FF ");
    ASSERT_EQ(st->tables.functions.count, 1u);
    EXPECT_STREQ(st->tables.modules.at<symdb_module>(0)->name, "m");  // before "Global" at 0xFFFFFFFF
    // RESet finishes and removes "User".
    EXPECT_EQ(key_of("sYmbol.CREATE.RESet"), "");
    EXPECT_EQ(st->programs.count, 0u);
    EXPECT_EQ(st->tables.statics.count, 0u);
}

TEST_F(symbol_commands_test, VarMacroAndAttribute) {
    EXPECT_EQ(key_of("sYmbol.NEW.Var count 0x3000 unsigned int"), "#hll_notavail");
    EXPECT_EQ(statics("count"), "");
    EXPECT_EQ(key_of("sYmbol.NEW.Var count 0x3000   "), "");
    EXPECT_EQ(statics("count"), "3000-2FFF ");
    EXPECT_EQ(key_of("sYmbol.NEW.MACRO SQUARE ((x)*(x))  "), "");
    ASSERT_EQ(st->tables.macros.count, 1u);
    EXPECT_STREQ(st->tables.macros.at<symdb_macro>(0)->body, "((x)*(x))");
    EXPECT_EQ(key_of("sYmbol.NEW.ATTRibute VLE 0x400"), "");
    EXPECT_EQ(key_of("sYmbol.NEW.ATTR 0x500"), "");
    ASSERT_EQ(st->tables.attribute.count, 2u);
    EXPECT_EQ(st->tables.attribute.at<symdb_attribute_record>(0)->value, 2u);
    EXPECT_EQ(st->tables.attribute.at<symdb_attribute_record>(1)->value, 0u);
    EXPECT_EQ(key_of("sYmbol.NEW.Label"), "##cbf_morearg");
}

TEST_F(symbol_commands_test, DeleteByNameByAddressAndAll) {
    type("sYmbol.NEW.Label a 0x1000--0x10FF");
    // A second user program through the program API: "(second)".
    symdb_user_begin(*st, "(second)");
    symdb_user_add_label_range(*st, 0x8000, 0, 0x80FF, "b");
    symdb_finish_program(*st);
    ASSERT_EQ(st->programs.count, 2u);
    EXPECT_EQ(key_of("sYmbol.Delete 0x8010"), "");  // inside "second"
    ASSERT_EQ(st->programs.count, 1u);
    EXPECT_STREQ(st->programs.items[0]->name, "User");
    EXPECT_EQ(key_of("sYmbol.Delete 0x9000"), "");  // an address inside no program
    EXPECT_EQ(key_of("sYmbol.Delete nosuch"), "#sym_notavail");  // neither a program nor an address
    EXPECT_EQ(st->programs.count, 1u);
    EXPECT_EQ(key_of("sYmbol.Delete User"), "");
    EXPECT_EQ(st->programs.count, 0u);
    type("sYmbol.NEW.Label a 0x1000");
    EXPECT_EQ(key_of("sYmbol.Delete"), "");
    EXPECT_EQ(st->programs.count, 0u);
    EXPECT_STREQ(symdb_current_loaded_file(*st).name, "UNKNOWN");
}

TEST_F(symbol_commands_test, CleanupAloneAndSharesrc) {
    // Two user programs with the same label: the clean-up keeps one; the
    // other comes back when the first program is deleted.
    symdb_user_begin(*st, "(first)");
    symdb_user_add_label_range(*st, 0x8000, 0, 0x80FF, "twin");
    symdb_finish_program(*st);
    symdb_user_begin(*st, "(second)");
    symdb_user_add_label_range(*st, 0x8000, 0, 0x80FF, "twin");
    symdb_finish_program(*st);
    ASSERT_EQ(statics("twin"), "8000-80FF 8000-80FF ");
    const uint32_t generation = st->generation;
    EXPECT_EQ(key_of("sYmbol.CLEANUP"), "");
    EXPECT_EQ(statics("twin"), "8000-80FF ");
    EXPECT_GT(st->generation, generation);
    EXPECT_EQ(key_of("sYmbol.CLEANUP.sYmbols"), "");
    EXPECT_EQ(key_of("sYmbol.SHARESRC"), "");
    EXPECT_EQ(key_of("sYmbol.SHARESRC 1"), "##cbf_nomorearg");
    symdb_delete_program(*st, st->programs.items[0]);
    EXPECT_EQ(statics("twin"), "8000-80FF ");
    EXPECT_STREQ(st->tables.statics.at<symdb_header>(0)->parent->parent->name, "second");
}

TEST_F(symbol_commands_test, Language) {
    area_reset();
    EXPECT_EQ(key_of("sYmbol.LANGUAGE nosuch"), "##sym_nosuchlang");
    EXPECT_EQ(key_of("sYmbol.LANGUAGE unknown"), "");
    EXPECT_EQ(st->files.current, 0u);
    bool shown = false;
    for (const std::string& l : area0_lines()) shown |= l.find("selected language: UNKNOWN") != std::string::npos;
    EXPECT_TRUE(shown);
}

// sYmbol.AddInfo: each add makes one entry the list shows as its info
// column says; attributes a target does not offer are refused; Delete takes
// every named entry of the name and leaves the address entries; RESet takes
// all.
TEST_F(symbol_commands_test, AddInfoEntriesAndTheirList) {
    struct row {
        const char* line;
        const char* key;
        const char* name;    // "" when nothing is added
        const char* member;
        const char* info;
    };
    const row rows[] = {
        {"sYmbol.AddInfo.Type T ZSTRING", "", "T", "(type)", "ZSTRING"},
        {"Y.AI.T \"my type\" NSTRING", "", "my type", "(type)", "NSTRING "},
        {"Y.AI.T U NSTRING 0x10", "", "U", "(type)", "NSTRING 0x00000010"},
        {"Y.AI.T V MD \"D1\" \"D2\"", "", "V", "(type)", "MostDerived = D1 D2"},
        {"Y.AI.T W DESCRIPTOR 5 \"text\"", "", "W", "(type)", "DESCRIPTOR 0x00000005 = text"},
        {"Y.AI.M T len NSTRING", "##cbf_invkeyw", "", "", ""},
        {"Y.AI.M T len Scaled 2. 1. \"%6.2 V\"", "", "T", "len", "Scaled *2.0 +1.0 \"%6.2 V\""},
        {"Y.AI.M T neg S 1. -3.", "", "T", "neg", "Scaled -3.0 "},
        {"Y.AI.V speed RScaled 1. 0. \"rpm\"", "", "speed", "(variable)", "Scaled \"rpm\""},
        {"Y.AI.V count Scaled", "", "count", "(variable)", "Scaled "},
        {"Y.AI.V p MostDerived \"Derived\"", "", "p", "(variable)", "MostDerived = Derived"},
        {"Y.AI.V q DESCRIPTOR 1 \"x\"", "##cbf_invkeyw", "", "", ""},
        {"Y.AI.A 0x1000--0x100F Scaled 0.5", "", "C:0x1000--0x100F", "", "Scaled *0.5 "},
        {"Y.AI.A 0x2000 RScaled 4.", "", "C:0x2000", "", "Scaled *4.0 "},
        {"Y.AI.A 0x3000 ZSTRING", "##cbf_invkeyw", "", "", ""},
        {"Y.AI.T", "##cbf_morearg", "", "", ""},
    };
    std::vector<std::string> expected;
    for (const row& r : rows) {
        EXPECT_EQ(key_of(r.line), r.key) << r.line;
        if (*r.name) expected.push_back(std::string(r.name) + "|" + r.member + "|" + r.info);
    }
    std::vector<std::string> listed;
    for (const addinfo_list_line& l : addinfo_list_lines(*st)) listed.push_back(l.name + "|" + l.member + "|" + l.info);
    // Named entries come in name order, address entries after them.
    std::vector<std::string> sorted_named(expected.begin(), expected.end() - 2);
    std::stable_sort(sorted_named.begin(), sorted_named.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find('|')) < b.substr(0, b.find('|'));
    });
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < sorted_named.size(); ++i)
        EXPECT_NE(std::find(listed.begin(), listed.begin() + long(sorted_named.size()), sorted_named[i]),
                  listed.begin() + long(sorted_named.size()))
            << sorted_named[i];
    EXPECT_EQ(listed[listed.size() - 2], expected[expected.size() - 2]);
    EXPECT_EQ(listed.back(), expected.back());
    // The numbers of a scaling and its reverse flag.
    const addinfo_entry* speed = nullptr;
    for (uint32_t i = 0; i < st->addinfo.count; ++i)
        if (st->addinfo.entries[i].name && std::strcmp(st->addinfo.entries[i].name, "speed") == 0)
            speed = &st->addinfo.entries[i];
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->kind, addinfo_variable | addinfo_scaling);
    EXPECT_EQ(speed->reverse, 1u);
    EXPECT_TRUE(float_equal(speed->factor, fp_one));

    // Delete "T": its type and member entries go, the address entries stay.
    EXPECT_EQ(key_of("sYmbol.AddInfo.Delete \"T\""), "");
    listed.clear();
    for (const addinfo_list_line& l : addinfo_list_lines(*st)) listed.push_back(l.name);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "T"), 0);
    EXPECT_EQ(listed.size(), expected.size() - 3);
    EXPECT_EQ(key_of("sYmbol.AddInfo.RESet"), "");
    EXPECT_TRUE(addinfo_list_lines(*st).empty());
    EXPECT_EQ(key_of("sYmbol.AddInfo"), "##cbf_needkeyword");
}

TEST_F(symbol_commands_test, TaskSetsTheSpaceModeUnlessSymbolsAreLoaded) {
    EXPECT_EQ(key_of("sYmbol.TASK ON"), "");
    EXPECT_EQ(st->space.mode, 1);
    EXPECT_EQ(key_of("sYmbol.TASK"), "");  // no argument: nothing changes
    EXPECT_EQ(st->space.mode, 1);
    EXPECT_EQ(key_of("sYmbol.TASK OFF"), "");
    EXPECT_EQ(st->space.mode, 0);
    type("sYmbol.NEW.Label x 0x1000");
    EXPECT_EQ(key_of("sYmbol.TASK ON"), "#load_iclf");
    EXPECT_EQ(st->space.mode, 0);
    // RESet clears everything and the mode, so TASK works again.
    EXPECT_EQ(key_of("sYmbol.RESet"), "");
    EXPECT_EQ(st->programs.count, 0u);
    EXPECT_EQ(key_of("sYmbol.TASK ON"), "");
    EXPECT_EQ(st->space.mode, 1);
}

// sYmbol.POINTER names the frame-pointer and static-base registers through
// the register-name reader of the services (here: R0-R31); without names
// neither is set; a name the reader refuses leaves both; clearing all
// symbols forgets them.
TEST_F(symbol_commands_test, PointerNamesTheFrameAndStaticBaseRegisters) {
    st->services.parse_register_name = [](const char* prompt) -> int {
        if (!args_word(prompt, 9, nullptr)) return -1;
        const std::string w = args_token();
        if (w.size() < 2 || (w[0] != 'R' && w[0] != 'r')) raise_cmd_error_at_element("##EMU_WRONGREG");
        return std::stoi(w.substr(1));
    };
    const uint32_t resets = st->lookup.resets;
    EXPECT_EQ(key_of("sYmbol.POINTER R31 R2"), "");
    EXPECT_EQ(st->pointers.frame, 31);
    EXPECT_EQ(st->pointers.static_base, 2);
    EXPECT_GT(st->lookup.resets, resets);
    EXPECT_EQ(key_of("sYmbol.POINTER R30 EE"), "##EMU_WRONGREG");
    EXPECT_EQ(st->pointers.frame, 31);
    EXPECT_EQ(key_of("sYmbol.POINTER R30"), "");
    EXPECT_EQ(st->pointers.frame, 30);
    EXPECT_EQ(st->pointers.static_base, -1);
    EXPECT_EQ(key_of("sYmbol.POINTER"), "");
    EXPECT_EQ(st->pointers.frame, -1);
    type("sYmbol.POINTER R29 R13");
    EXPECT_EQ(key_of("sYmbol.RESet"), "");
    EXPECT_EQ(st->pointers.frame, -1);
    EXPECT_EQ(st->pointers.static_base, -1);
}

TEST_F(symbol_commands_test, RelocationMovesOnlyRecordsOfTheOffsetsClassKind) {
    type("sYmbol.NEW.Function f 0x1000--0x10FF");
    type("sYmbol.NEW.Label l 0x1010");
    // Code records: the program class.
    for (uint32_t i = 0; i < st->tables.statics.count; ++i) st->tables.statics.at<symdb_header>(i)->access_class = 0x11100000u;
    st->tables.functions.at<symdb_header>(0)->access_class = 0x11100000u;
    // A data offset leaves code records where they are.
    symdb_relocate(*st, 0x21100000u, nullptr, 0x100, false, 0, 0);
    EXPECT_EQ(statics("f"), "1000-10FF ");
    symdb_relocate(*st, 0x11100000u, nullptr, 0x100, false, 0, 0);
    symdb_relocate_resort(*st, 0x11100000u);
    EXPECT_EQ(statics("f"), "1100-11FF ");
    EXPECT_EQ(statics("l"), "1110-110F ");
    EXPECT_EQ(st->tables.functions.at<symdb_symbol>(0)->start, 0x1100u);
    // By command: a range takes the records whose start lies in it; a
    // symbol its scope.
    EXPECT_EQ(key_of("sYmbol.RELOCate 0x10 0x1108--0x1200"), "");
    EXPECT_EQ(statics("f"), "1100-11FF ");
    EXPECT_EQ(statics("l"), "1120-111F ");
    EXPECT_EQ(key_of("sYmbol.RELOCate 0x10 f"), "");
    EXPECT_EQ(statics("f"), "1110-120F ");
    EXPECT_EQ(statics("l"), "1120-111F ");
    EXPECT_EQ(key_of("sYmbol.RELOCate"), "##cbf_morearg");
}

TEST_F(symbol_commands_test, ModifyAddressKeepsTheLengthOrTakesTheRange) {
    type("sYmbol.NEW.Function f P:0x1000--0x10FF");
    EXPECT_EQ(key_of("sYmbol.Modify.ADDRess f 0x4000"), "");
    EXPECT_EQ(statics("f"), "4000-40FF ");
    EXPECT_EQ(st->tables.functions.at<symdb_symbol>(0)->end, 0x40FFu);
    EXPECT_EQ(key_of("sYmbol.Modify.ADDRess f 0x5000--0x500F"), "");
    EXPECT_EQ(statics("f"), "5000-500F ");
    EXPECT_EQ(key_of("sYmbol.Modify.CutFunction f"), "");
    EXPECT_EQ(statics("f"), "5000-4FFF ");
    EXPECT_EQ(key_of("sYmbol.Modify.SOURCE f"), "##sym_notmodul");
    EXPECT_EQ(key_of("sYmbol.Modify.ADDRess nosuch 0x10"), "##sym_notfnd");
}

TEST_F(symbol_commands_test, SourcePathWordsAndTranslations) {
    type("sYmbol.SourcePATH.Set /a /b - /a + /c");
    ASSERT_EQ(st->spath.entries.size(), 2u);
    EXPECT_EQ(st->spath.entries[0].directory, "/b");
    EXPECT_EQ(st->spath.entries[1].directory, "/c");
    EXPECT_EQ(st->spath.entries[1].kind, 3u);
    type("sYmbol.SourcePATH.SetDir /d");
    type("sYmbol.SourcePATH.UP /d");
    EXPECT_EQ(st->spath.entries[0].directory, "/d");
    type("sYmbol.SourcePATH.DOWN /d");
    EXPECT_EQ(st->spath.entries.back().directory, "/d");
    type("sYmbol.SourcePATH.Translate \"/home/build\" \"/src\"");
    type("sYmbol.SourcePATH.Translate \"/old\" \"/new\"");
    type("sYmbol.SourcePATH.Translate \"/home/build\"");
    ASSERT_EQ(st->spath.pairs.size(), 1u);
    EXPECT_EQ(st->spath.pairs[0].from, "/old");
    EXPECT_EQ(spath_translate_name(st->spath, "/old/x.c"), "/new/x.c");
    // The stored lines, typed again, give the same list.
    const std::vector<std::string> stored = spath_store_lines(st->spath);
    type("sYmbol.SourcePATH.Set --");
    EXPECT_TRUE(st->spath.entries.empty());
    EXPECT_TRUE(st->spath.pairs.empty());
    for (const std::string& line : stored) {
        if (!line.empty()) {
            EXPECT_EQ(key_of(line), "") << line;
        }
    }
    EXPECT_EQ(spath_store_lines(st->spath), stored);
}

TEST_F(symbol_commands_test, SourcePathCacheItemIsRelativeToTheMasterDirectory) {
    spath_list l;
    l.master = "/proj";
    spath_add(l, "/proj", 0x21);
    spath_add(l, "/proj/src", 0x29);
    spath_add(l, "/elsewhere", 1);
    const std::vector<std::string> lines = spath_cache_store_lines(l);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "SYMBOL.SPATH.SETCACHEDDIRCACHE \".\"");
    EXPECT_EQ(lines[1], "SYMBOL.SPATH.SETRECURSEDIRCACHE \"src\"");
    EXPECT_EQ(lines[2], "SYMBOL.SPATH.SETDIR \"/elsewhere\"");
    // A SetCache block below the cached entry builds the walked caches.
    spath_dir_cache* c = spath_cache_for_directory(l, "/proj/lib/deep");
    ASSERT_NE(c, nullptr);
    spath_cache_add_line(*c, " \"one.c\" \"two words.c\"");
    std::string found;
    ASSERT_EQ(spath_cache_find(found, "/proj", nullptr, *l.entries[0].cache, "two words.c"), 1);
    EXPECT_EQ(found, "/proj/lib/deep/two words.c");
    EXPECT_EQ(spath_cache_find(found, "/proj", nullptr, *l.entries[0].cache, "three.c"), 0);
    EXPECT_EQ(spath_cache_for_directory(l, "/other/x"), nullptr);
}

TEST_F(symbol_commands_test, SettingsLimitsAndPrefixes) {
    EXPECT_EQ(key_of("sYmbol.CUTLINE 101"), "##cbf_valtoolarge");
    EXPECT_EQ(key_of("sYmbol.CUTLINE 0"), "##cbf_valtoosmall");
    type("sYmbol.CUTLINE 7");
    EXPECT_EQ(st->settings.cutline, 7);
    type("sYmbol.CUTLINE");
    EXPECT_EQ(st->settings.cutline, 0);
    type("sYmbol.PREFIX _ .");
    EXPECT_EQ(st->settings.prefix, '_');
    EXPECT_EQ(st->settings.prefix2, '.');
    type("sYmbol.POSTFIX $");
    EXPECT_EQ(st->settings.prefix, 0);
    EXPECT_EQ(st->settings.prefix2, 0);
    EXPECT_EQ(st->settings.postfix, '$');
    type("sYmbol.MATCH Choose");
    EXPECT_EQ(st->settings.match, 2);
    type("sYmbol.MATCH");
    EXPECT_EQ(st->settings.match, 2);
    type("sYmbol.CASE OFF");
    EXPECT_FALSE(st->settings.case_sensitive);
    st->demangle.enabled = true;
    st->demangle.arg_mode = 0;
    st->demangle.options = 0x4000;
    EXPECT_EQ(symbol_demangle_state_text(*st), "C++ demangler: ON, args: ON (IA64)");
}

}  // namespace
}  // namespace ksx::test
