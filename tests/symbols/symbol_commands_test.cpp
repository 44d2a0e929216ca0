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
    // Without the HLL layer the type cannot be read: the label stays untyped.
    EXPECT_EQ(key_of("sYmbol.NEW.Var count 0x3000 unsigned int"), "#hll_notavail");
    EXPECT_EQ(statics("count"), "3000-2FFF ");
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

// The task list a test hands the automatic relocation pass.
uint32_t task_list[symdb_relocation_entries * 3];
int task_list_refreshes = 0;
int task_list_fill(uint32_t* entries, int capacity) {
    std::memcpy(entries, task_list, sizeof(uint32_t) * 3 * size_t(capacity));
    ++task_list_refreshes;
    return 1;
}
void set_tasks(std::initializer_list<uint32_t> words) {
    std::memset(task_list, 0, sizeof task_list);
    std::copy(words.begin(), words.end(), task_list);
}

TEST_F(symbol_commands_test, RelocationBasesMagicAndTheAutomaticPass) {
    type("sYmbol.NEW.Function f 0x1000--0x10FF");
    type("sYmbol.NEW.Label d 0x8000--0x8003");
    for (uint32_t i = 0; i < st->tables.statics.count; ++i) {
        auto* h = st->tables.statics.at<symdb_header>(i);
        h->access_class = std::strcmp(h->name, "d") == 0 ? 0x21100000u : 0x11100000u;
    }
    st->tables.functions.at<symdb_header>(0)->access_class = 0x11100000u;
    ASSERT_EQ(st->programs.count, 1u);
    symdb_program* p = st->programs.items[0];
    p->access_class = 0x11100000u;

    // Base and Magic record values; nothing moves.
    EXPECT_EQ(key_of("sYmbol.RELOCate.Magic 0x42"), "");
    EXPECT_EQ(key_of("sYmbol.RELOCate.Base P:0x1000"), "");
    EXPECT_EQ(key_of("sYmbol.RELOCate.Base D:0x8000 f"), "");
    EXPECT_EQ(p->magic, 0x42u);
    EXPECT_EQ(p->code_base, 0x1000u);
    EXPECT_EQ(p->data_base, 0x8000u);
    EXPECT_EQ(statics("f"), "1000-10FF ");
    // A range that holds no program's start changes none.
    EXPECT_EQ(key_of("sYmbol.RELOCate.Magic 0x77 0x20000--0x2FFFF"), "");
    EXPECT_EQ(p->magic, 0x42u);

    st->services.relocation_list_start = task_list_fill;
    st->services.relocation_list_refresh = task_list_fill;
    // A task with an unknown data base moves only the code.
    set_tasks({0x42, 0x3000, 0xFFFFFFFFu});
    EXPECT_EQ(key_of("sYmbol.RELOCate.Auto ON"), "");
    EXPECT_TRUE(st->relocation.automatic);
    EXPECT_EQ(statics("f"), "3000-30FF ");
    EXPECT_EQ(statics("d"), "8000-8003 ");
    EXPECT_EQ(st->tables.functions.at<symdb_symbol>(0)->start, 0x3000u);
    EXPECT_EQ(p->code_base, 0x3000u);
    EXPECT_EQ(p->relocation_flags & 1u, 1u);
    // The same list after a stop moves nothing.
    EXPECT_FALSE(relocation_auto_update(*st, false));
    EXPECT_EQ(statics("f"), "3000-30FF ");
    // A new data base moves only the data.
    set_tasks({0x42, 0x3000, 0x9000});
    EXPECT_TRUE(relocation_auto_update(*st, false));
    EXPECT_EQ(statics("f"), "3000-30FF ");
    EXPECT_EQ(statics("d"), "9000-9003 ");
    EXPECT_EQ(p->data_base, 0x9000u);
    const std::vector<std::string> lines = relocation_list_lines(*st);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 31), std::string("00000042\x10") + "00003000 00009000   \x1f ");

    // A program no task names takes the passive bases.
    EXPECT_EQ(key_of("sYmbol.RELOCate.Passive D:0xA000"), "");
    EXPECT_EQ(st->relocation.passive_data, 0xA000u);
    EXPECT_EQ(st->relocation.passive_code, 0u);
    set_tasks({0x99, 0x5000, 0x5000});
    EXPECT_TRUE(relocation_auto_update(*st, false));
    EXPECT_EQ(statics("d"), "A000-A003 ");
    EXPECT_EQ(statics("f"), "3000-30FF ");
    EXPECT_EQ(p->relocation_flags & 1u, 0u);

    // OFF stops following the tasks; no refresh is asked for.
    EXPECT_EQ(key_of("sYmbol.RELOCate.Auto OFF"), "");
    EXPECT_FALSE(st->relocation.automatic);
    const int refreshes = task_list_refreshes;
    EXPECT_EQ(key_of("sYmbol.RELOCate.Auto OFF"), "");
    EXPECT_EQ(task_list_refreshes, refreshes);
    EXPECT_EQ(key_of("sYmbol.RELOCate.Passive"), "##cbf_morearg");
}

TEST_F(symbol_commands_test, RelocatingAProgramMovesItsBaseUnlessItIsEmpty) {
    symdb_program* empty = symdb_new_program(*st);
    symdb_set_program_texts(*st, empty, "empty", "empty", "", "ELF");
    symdb_finish_load(*st);
    ASSERT_EQ(st->programs.count, 1u);
    symdb_program* p = st->programs.items[0];
    ASSERT_TRUE(symdb_program_empty(*p));
    symdb_relocate(*st, 0x11100000u, p, 0x100, false, 0, 0);
    EXPECT_EQ(p->code_base, 0u);
    type("sYmbol.NEW.Function f 0x1000--0x10FF");
    symdb_program* user = st->programs.items[st->programs.count - 1];
    ASSERT_FALSE(symdb_program_empty(*user));
    symdb_relocate(*st, 0x11100000u, user, 0x100, false, 0, 0);
    EXPECT_EQ(user->code_base, 0x100u);
    EXPECT_EQ(user->data_base, 0u);
}

symdb_type int_type{};
std::string typed_text;
symdb_type* evaluate_int(const char* text, int) {
    typed_text = text;
    if (std::strcmp(text, "bad") == 0) raise_cmd_error("#hll_negsized");
    return &int_type;
}

TEST_F(symbol_commands_test, ModifyNameAndType) {
    type("sYmbol.NEW.Label v 0x2000");
    type("sYmbol.NEW.Function f 0x1000--0x10FF");
    EXPECT_EQ(key_of("sYmbol.Modify.NAME v w"), "");
    EXPECT_EQ(statics("v"), "");
    EXPECT_EQ(statics("w"), "2000-1FFF ");
    // The new name is found by name.
    EXPECT_EQ(key_of("sYmbol.Modify.ADDRess w 0x2100"), "");
    EXPECT_EQ(statics("w"), "2100-20FF ");
    // A function's range record takes the name too.
    EXPECT_EQ(key_of("sYmbol.Modify.NAME f g"), "");
    EXPECT_STREQ(st->tables.functions.at<symdb_symbol>(0)->name, "g");
    EXPECT_EQ(key_of("sYmbol.Modify.NAME w"), "##cbf_morearg");

    // Without the HLL layer no type can be read.
    EXPECT_EQ(key_of("sYmbol.Modify.TYPE w int"), "#hll_notavail");
    int_type.size = 4;
    st->services.evaluate_type = evaluate_int;
    EXPECT_EQ(key_of("sYmbol.Modify.TYPE w unsigned int   "), "");
    EXPECT_EQ(typed_text, "unsigned int");
    EXPECT_EQ(statics("w"), "2100-2103 ");
    const auto find = [&](const char* name) -> symdb_symbol* {
        for (uint32_t i = 0; i < st->tables.statics.count; ++i) {
            auto* s = st->tables.statics.at<symdb_symbol>(i);
            if (std::strcmp(s->name, name) == 0) return s;
        }
        return nullptr;
    };
    ASSERT_NE(find("w"), nullptr);
    EXPECT_EQ(find("w")->kind, symk_variable);
    EXPECT_EQ(find("w")->type, &int_type);
    // An evaluation error leaves the variable as it was.
    EXPECT_EQ(key_of("sYmbol.Modify.TYPE w bad"), "#hll_negsized");
    EXPECT_EQ(find("w")->kind, symk_variable);
    // No type: a label with an empty extent.
    EXPECT_EQ(key_of("sYmbol.Modify.TYPE w"), "");
    EXPECT_EQ(find("w")->kind, symk_label);
    EXPECT_EQ(statics("w"), "2100-20FF ");
    // Only labels and variables take a type.
    EXPECT_EQ(key_of("sYmbol.Modify.TYPE g int"), "##cbf_serror");
    // sYmbol.NEW.Var types through the same evaluator.
    EXPECT_EQ(key_of("sYmbol.NEW.Var n 0x3000 int"), "");
    EXPECT_EQ(statics("n"), "3000-3003 ");
}

// Instructions of the code walk: 2 bytes from 0x200 on (a VLE-like
// stretch), 4 bytes before; reads of the walk are counted.
int code_reads = 0;
void count_read(uint32_t, uint32_t, uint8_t* out, uint32_t length) {
    std::memset(out, 0, length);
    ++code_reads;
}
int mixed_length(uint32_t address, uint32_t, const uint8_t*, uint32_t) { return address >= 0x200 ? 2 : 4; }

struct mid_inst_program {
    symdb_state& st;
    symdb_source_file* file = nullptr;
    explicit mid_inst_program(symdb_state& s, std::initializer_list<std::pair<uint32_t, uint32_t>> lines) : st(s) {
        symdb_program* p = symdb_new_program(st);
        symdb_set_program_texts(st, p, "prog", "prog", "", "ELF");
        symdb_module m{};
        m.start = 0x100;
        m.end = 0x2FF;
        m.access_class = 0x11100000;
        m.kind = symk_module;
        m.parent = p;
        symdb_module* mod = symdb_add_module(st, m, "a.c", 3);
        symdb_header fh{};
        fh.parent = mod;
        fh.kind = symk_source_file;
        file = symdb_add_source_file(st, fh, "a.c", 3);
        int n = 1;
        for (const auto& [start, end] : lines) {
            symdb_line l{};
            l.start = start;
            l.end = end;
            l.line = n++;
            l.file = file;
            symdb_add_line_record(st, l);
        }
        symdb_finish_load(st);
    }
    std::string starts() const {
        std::string out;
        for (uint32_t i = 0; i < st.tables.lines.count; ++i) out += hex(st.tables.lines.at<symdb_line>(i)->start) + " ";
        return out;
    }
};

TEST_F(symbol_commands_test, MidInstructionLinesMoveToTheInstructionStart) {
    mid_inst_program prog(*st, {{0x100, 0x105}, {0x106, 0x10F}, {0x110, 0x1FF}, {0x200, 0x202}, {0x203, 0x210}});
    code_reads = 0;
    st->services.read_code = count_read;
    st->services.instruction_length = mixed_length;
    // 0x106 lies in the 4-byte instruction at 0x104, 0x203 in the 2-byte
    // one at 0x202 (behind the record that starts on the instruction at
    // 0x200); the others start on instructions.
    EXPECT_EQ(key_of("sYmbol.CLEANUP.MidInstLines"), "");
    EXPECT_EQ(prog.starts(), "100 104 110 200 202 ");
    EXPECT_EQ(msg_current_text(), "2 lines moved.");
    EXPECT_GE(code_reads, 1);
    // A second pass finds nothing more.
    EXPECT_EQ(move_mid_instruction_lines(*st), 0);
}

TEST_F(symbol_commands_test, MidInstructionLinesReadFailureAndEmptyTable) {
    EXPECT_EQ(move_mid_instruction_lines(*st), 0);
    mid_inst_program prog(*st, {{0x100, 0x105}, {0x107, 0x10F}});
    // The default read has no target memory: the debugger's error.
    EXPECT_EQ(key_of("sYmbol.CLEANUP.MIL"), "#emu_errnoacc");
    EXPECT_EQ(prog.starts(), "100 107 ");
    st->services.read_code = count_read;
    // A line starting on the third byte of a 4-byte instruction.
    EXPECT_EQ(move_mid_instruction_lines(*st), 1);
    EXPECT_EQ(prog.starts(), "100 104 ");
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
