// The channel tables and the list-item parser, driven through the command
// interpreter: a test command reads its items as the trace views will.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/interp_fixture.h"
#include "core/message.h"
#include "core/remote.h"
#include "trace/channel_columns.h"
#include "trace/channel_parse.h"

namespace ksx::test {
namespace {

// The command handlers are plain functions without an object, so their inputs and results live in
// static members. A test sets the mode, syntax or capacity, runs a command line and then reads the
// list or the keys.
struct parse_world {
    static inline channel_state chan;
    static inline trace_source source;
    static inline trace_item_list list;
    static inline int syntax = 0;
    static inline uint32_t mode = tip_list;
    static inline int capacity = 64;

    // Parses into the shared list with whatever settings the test left in place. A rejected item
    // shows up as a message key, which run() returns.
    static void tl(const cmd_call&) {
        parse_trace_list_items(chan, &source, syntax, mode, list, capacity);
        args_end();
    }
    static inline int key_kind = 0;
    static inline std::vector<int64_t> keys;
    // The counterpart for source keys: key_kind selects which channels are acceptable, and the
    // keys found go into the shared vector.
    static void tk(const cmd_call&) {
        parse_channel_source_keys(chan, key_kind, keys);
        args_end();
    }
    static constexpr command_record table[] = {
        cmd_command("TL", tl).label("   TL    "),
        cmd_command("TK", tk).label("   TK    "),
        cmd_end(),
    };
    // The general setup has to come first, because the command table is then replaced in the
    // debugger it prepared and activated afterwards.
    static void setup() {
        cmd_world::setup();
        cmd_world::dbg.commands = table;
        device_activate_tables(&cmd_world::dbg);
    }
};

// Gives each test a clean channel state, an analyzer source and the tables for a probe with time
// stamps. Tests that change the hardware in a way that affects the tables must select the tables
// again; flags that only lock a channel are read during parsing and take effect at once.
struct channel_parse_test : core_test {
    channel_state& s = parse_world::chan;
    void SetUp() override {
        core_test::SetUp();
        parse_world::setup();
        channel_state_reset(s);
        parse_world::source = trace_source{};
        parse_world::source.kind = tsk_analyzer;
        parse_world::syntax = 0;
        parse_world::mode = tip_list;
        parse_world::capacity = 64;
        s.hw.time_stamps = true;
        ASSERT_TRUE(select_channel_tables_for_probe(s));
    }
    void TearDown() override {
        // The static state outlives the fixture, so words, groups and list items are cleared here
        // before they can reach the next test.
        channel_state_reset(s);
        parse_world::list = trace_item_list{};
        core_test::TearDown();
    }
    // Runs "TL <items>"; the message key it raised, "" when none.
    std::string run(const std::string& items) {
        // The key and the list are cleared first, so an empty result and the items seen afterwards
        // belong to this command alone.
        msg_state().last_key.clear();
        parse_world::list = trace_item_list{};
        cmdline_store_text(("TL " + items).c_str());
        cmdline_enter();
        return msg_state().last_key;
    }
    // Runs "TK <item>" with a kind; the message key, "" when none.
    std::string keys(int kind, const std::string& item) {
        msg_state().last_key.clear();
        parse_world::key_kind = kind;
        parse_world::keys.clear();
        cmdline_store_text(("TK " + item).c_str());
        cmdline_enter();
        return msg_state().last_key;
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (const auto& i : parse_world::list.items) v.push_back(i.name);
        return v;
    }
    // The at() call throws on a missing index, so a list that is too short fails the test instead
    // of reading past its end.
    const trace_list_item& item(size_t i) { return parse_world::list.items.at(i); }
};

// The part after the last dot supplies the keyword. Its capitals and digits form the abbreviation,
// and the whole part in capitals is the long form. For d.B0 both would be the same, so the long
// form stays empty.
TEST_F(channel_parse_test, KeywordTextsComeFromTheLastNameComponent) {
    const auto t = channel_keyword_names("ti.Back");
    EXPECT_EQ(t.abbrev, "B");
    EXPECT_EQ(t.full, "BACK");
    const auto d = channel_keyword_names("d.B0");
    EXPECT_EQ(d.abbrev, "B0");
    EXPECT_EQ(d.full, "");
    const auto y = channel_keyword_names("   sYmbol   ");
    EXPECT_EQ(y.abbrev, "Y");
    EXPECT_EQ(y.full, "SYMBOL");
    EXPECT_EQ(y.label, " sYmbol  ");
}

// A format applies to the items after it and sets the column width as well. A decimal byte needs 3
// characters, one more with a sign, and a binary word needs 16.
TEST_F(channel_parse_test, NumberFormatsChangeWidthAndFormat) {
    ASSERT_EQ(run("Address CYcle %Decimal Data.B0"), "");
    ASSERT_EQ(parse_world::list.items.size(), 3u);
    EXPECT_EQ(item(2).width, 3);
    EXPECT_EQ(item(2).bit_mask, cnf_decimal);
    // Signed and decimal combine in either order, whereas in the line with three words each new
    // base replaces the one before.
    ASSERT_EQ(run("%Signed %Decimal Data.B0"), "");
    EXPECT_EQ(item(0).width, 4);
    EXPECT_EQ(item(0).bit_mask, cnf_decimal | cnf_signed);
    ASSERT_EQ(run("%BINary Data.W %Hex Data.W %Ascii Data.W"), "");
    EXPECT_EQ(item(0).width, 16);
    EXPECT_EQ(item(1).width, 4);
    EXPECT_EQ(item(2).width, 4);
    // Two ASCII characters need a width of 4, because the text is drawn with quotes around it.
    EXPECT_EQ(item(2).bit_mask, cnf_ascii);
}

// Without tim_widen the name is fitted to the narrow column, so d.b0 loses its prefix. With the
// flag the name is kept whole and the column grows to its four characters.
TEST_F(channel_parse_test, NamesAreCutOrWidened) {
    ASSERT_EQ(run("Data.B0"), "");
    EXPECT_EQ(names(), std::vector<std::string>{"b0"});
    parse_world::mode = tip_list | tim_widen;
    ASSERT_EQ(run("Data.B0"), "");
    EXPECT_EQ(names(), std::vector<std::string>{"d.b0"});
    EXPECT_EQ(item(0).width, 4);
    parse_world::mode = tip_list;
    ASSERT_EQ(run("Data.any"), "");
    // The name is padded with blanks up to the eight characters of the column.
    EXPECT_EQ(std::string(item(0).name), "da      ");
}

// A repeated channel is a second column, not a duplicate to be dropped. OFF removes the earliest
// match, so the Address before CYcle goes and the later one stays.
TEST_F(channel_parse_test, TwiceGivesTwoColumnsAndOffRemovesTheFirst) {
    ASSERT_EQ(run("Address CYcle Address Address.OFF"), "");
    ASSERT_EQ(parse_world::list.items.size(), 2u);
    EXPECT_EQ(std::string(item(0).name).substr(0, 5), "cycle");
    EXPECT_EQ(std::string(item(1).name).substr(0, 7), "address");
    // .OFF of a channel not in the list does nothing.
    ASSERT_EQ(run("CYcle Address.OFF"), "");
    EXPECT_EQ(parse_world::list.items.size(), 1u);
}

TEST_F(channel_parse_test, PrefixedNamesAndGroups) {
    // Long form and abbreviation lead to the same channel record, yet each still adds its own
    // column.
    ASSERT_EQ(run("TIme.Back TIme.B"), "");
    ASSERT_EQ(parse_world::list.items.size(), 2u);
    EXPECT_EQ(item(0).template_, item(1).template_);
    // A range expands into one item per channel, both ends included, so 0--7 gives eight columns.
    ASSERT_EQ(run("Data.0--7"), "");
    ASSERT_EQ(parse_world::list.items.size(), 8u);
    EXPECT_EQ(std::string(item(0).name), "d.0");
    EXPECT_EQ(std::string(item(7).name), "d.7");
    ASSERT_EQ(run("AAddress.13"), "");
    EXPECT_EQ(std::string(item(0).name), "aa.13");
}

TEST_F(channel_parse_test, DataBusWidthChoosesTheDataTable) {
    // A bus of two bytes has the lanes B0 and B1 and the bits 0 to 15. The width is read when the
    // tables are selected, so that call has to be repeated, and names beyond the width are then
    // unknown rather than locked.
    s.hw.data_bus_width = 2;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    ASSERT_EQ(run("Data.B0 Data.B1 Data.15"), "");
    EXPECT_EQ(parse_world::list.items.size(), 3u);
    EXPECT_EQ(run("Data.B2"), "##cbf_invcomm");
    EXPECT_EQ(run("Data.16"), "##cbf_invcomm");
}

// The length is checked while the option is read: 3 is too small, 121 too large. The trailing dot
// marks a decimal number, so 40. gives a width of 40.
TEST_F(channel_parse_test, LenIsCheckedAndAppliesToVariableColumns) {
    EXPECT_EQ(run("%LEN 3 sYmbol"), "##cbf_valtoosmall");
    EXPECT_EQ(run("%LEN 121. sYmbol"), "##cbf_valtoolarge");
    ASSERT_EQ(run("%LEN 40. sYmbol"), "");
    EXPECT_EQ(item(0).width, 40);
}

TEST_F(channel_parse_test, OneBitStyles) {
    EXPECT_EQ(run("Trigger.5"), "##cbf_lockcomm");  // no trigger unit
    // The unit is checked while parsing, so setting the flag is enough and no new table selection
    // is needed.
    s.hw.trigger_unit = true;
    // The style options swap the print callback and the width of a single-bit column: the plain
    // bit takes 3 characters, the timing form 2 and the high-low form 4.
    ASSERT_EQ(run("Trigger.5 %Timing Trigger.5 %HighLow Trigger.5"), "");
    ASSERT_EQ(parse_world::list.items.size(), 3u);
    EXPECT_EQ(item(0).print, &print_channel_bit);
    EXPECT_EQ(item(0).width, 3);
    EXPECT_EQ(item(1).print, &print_channel_timing);
    EXPECT_EQ(item(1).width, 2);
    EXPECT_EQ(item(2).print, &print_channel_highlow);
    EXPECT_EQ(item(2).width, 4);
}

// The list holds as many items as the caller allows, and the third one here is refused with a
// message.
TEST_F(channel_parse_test, TooManyItems) {
    parse_world::capacity = 2;
    EXPECT_EQ(run("Address CYcle Run"), "##cbf_nomorearg");
}

TEST_F(channel_parse_test, SearchModeReadsAValueAfterEachItem) {
    parse_world::mode = tip_search;
    s.hw.trigger_unit = true;
    // In search mode items and values run in parallel, one value per item. Trigger.3 is followed
    // by another channel name instead of a value, so it gets ON, which is 1. Trigger.4 takes the
    // OFF as 0.
    ASSERT_EQ(run("Trigger.3 Data.B0 0x12--0x20 Trigger.4 OFF"), "");
    ASSERT_EQ(parse_world::list.items.size(), 3u);
    ASSERT_EQ(parse_world::list.values.size(), 3u);
    EXPECT_EQ(parse_world::list.values[0].kind, cmk_value);
    EXPECT_EQ(parse_world::list.values[0].a, 1u);  // ON by default
    EXPECT_EQ(parse_world::list.values[1].kind, cmk_range);
    EXPECT_EQ(parse_world::list.values[1].a, 0x12u);
    EXPECT_EQ(parse_world::list.values[1].b, 0x20u);
    EXPECT_EQ(parse_world::list.values[2].a, 0u);
    // The list option channels have no search callbacks: refused.
    EXPECT_EQ(run("List.Mix"), "##cbf_lockcomm");
}

// The trace source decides between two refusals. A channel locked as a whole group has no name and
// is an invalid command, while a known but unusable channel is reported as locked.
TEST_F(channel_parse_test, SourceKindDecidesWhatIsAdmissible) {
    parse_world::source.kind = tsk_port;
    // The bus-cycle channels are locked as a whole: their names vanish.
    EXPECT_EQ(run("Address"), "##cbf_invcomm");
    EXPECT_EQ(run("Trigger.0"), "##cbf_lockcomm");
    ASSERT_EQ(run("SPARE TIme.Back"), "");
    EXPECT_EQ(parse_world::list.items.size(), 2u);
    parse_world::source.kind = tsk_onchip;
    ASSERT_EQ(run("Address CYcle Data"), "");
    EXPECT_EQ(std::string(item(2).name), "da      ");
    EXPECT_EQ(run("Trigger.0"), "##cbf_lockcomm");
    // The DEFault set of the ONCHIP source leaves out what it cannot show.
    ASSERT_EQ(run("DEFault"), "");
    // channel_admissible returns 0 for a channel that may be used, with the source kind passed in
    // the upper bits of the mode. Every item of the default set has to pass this check.
    for (const auto& i : parse_world::list.items)
        EXPECT_EQ(channel_admissible(s, uint32_t(tsk_onchip) << tim_kind_shift, *i.template_), 0) << i.name;
    // Without this check an empty list would satisfy the loop above.
    EXPECT_FALSE(parse_world::list.items.empty());
}

TEST_F(channel_parse_test, TrailingRecordRange) {
    // Only syntax 1 accepts a record range after the items. With syntax 0 even a single number is
    // taken for an unknown item and refused.
    parse_world::syntax = 1;
    ASSERT_EQ(run("Address (-10.)--(-2.)"), "");
    EXPECT_EQ(parse_world::list.args.first, -10);
    EXPECT_EQ(parse_world::list.args.last, -2);
    parse_world::syntax = 0;
    EXPECT_EQ(run("Address 12."), "##cbf_invcomm");
}

TEST_F(channel_parse_test, VariantDecidesWhichRecordsExist) {
    s.hw.nexus_55xx_port = true;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    EXPECT_EQ(s.variant, uint32_t(chv_nexus_55xx));
    ASSERT_EQ(run("NEXUS"), "");
    EXPECT_EQ(item(0).width, 58);
    // A fresh hardware description clears the Nexus port flag, which would otherwise still
    // influence the choice of the variant. The NEXUS column does not exist in the new variant, so
    // its name becomes unknown.
    s.hw = channel_hardware{};
    s.hw.ice = true;
    s.hw.cpu = ccpu_mpc555;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    EXPECT_EQ(s.variant, uint32_t(chv_555_ice));
    EXPECT_EQ(run("NEXUS"), "##cbf_invcomm");
}

// The choice depends on the hardware description alone, so the rows call it directly without
// touching the channel state. The same CPU can give different variants: ccpu_ppc440 is chv_4xx by
// itself and chv_440 with a bus trace module.
TEST_F(channel_parse_test, VariantRules) {
    struct row {
        channel_hardware hw;
        uint32_t variant;
    };
    // Starts from the default description and lets the row set just the fields that matter, so
    // everything else is known to be off.
    auto hw = [](auto f) {
        channel_hardware h;
        f(h);
        return h;
    };
    const row rows[] = {
        {hw([](channel_hardware& h) { h.ice = true; h.cpu = ccpu_mpc8xx_ice; }), chv_8xx_ice},
        {hw([](channel_hardware& h) { h.ice = true; }), chv_5xx_ice},
        {hw([](channel_hardware& h) { h.nexus_56x_port = true; }), chv_nexus_56x},
        {hw([](channel_hardware& h) { h.simulator = true; }), chv_simulator},
        {hw([](channel_hardware& h) { h.cpu = ccpu_mpc55xx; }), chv_55xx},
        {hw([](channel_hardware& h) { h.cpu = ccpu_ppc440; }), chv_4xx},
        {hw([](channel_hardware&) {}), chv_default},
        {hw([](channel_hardware& h) { h.bus_trace_module = true; h.cpu = ccpu_ppc440; }), chv_440},
        {hw([](channel_hardware& h) { h.bus_trace_module = true; h.cpu = ccpu_ppc405; }), chv_405},
        {hw([](channel_hardware& h) { h.bus_trace_module = true; h.cpu = ccpu_mpc8xx; }), chv_5xx_8xx},
        {hw([](channel_hardware& h) { h.bus_trace_module = true; h.bus_config = true; h.cpu = ccpu_mpc824x; }), chv_824x},
        {hw([](channel_hardware& h) { h.bus_trace_module = true; h.bus_config = true; }), chv_bus_config},
        {hw([](channel_hardware& h) { h.bus_trace_module = true; }), chv_bus_generic},
    };
    for (const row& r : rows) EXPECT_EQ(channel_variant_choose(r.hw), r.variant);
}

// A key number leads to a one-bit channel record and to the place of the bit in the trace record.
TEST_F(channel_parse_test, KeyLookupsFindOnlyOneBitChannels) {
    s.hw.simulator = true;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    std::string name;
    const channel_record* p = find_channel_by_key(s, 300, &name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(name, "p.300");
    // Key 300 is 44 bits after key 256, and 44 / 8 is 5 in whole numbers, so it lies in byte 37.
    // Its bit is 300 % 8 = 4, which makes the mask 0x10.
    EXPECT_EQ(p->byte_index, 32 + (300 - 256) / 8);
    EXPECT_EQ(channel_bit_mask(s, 300), uint8_t(1u << (300 % 8)));
    // A failed lookup also clears the name, so the p.300 from the call before does not survive.
    EXPECT_EQ(find_channel_by_key(s, 0x7777, &name), nullptr);
    EXPECT_EQ(name, "");
    // RES and INT name the simulator's reset and interrupt inputs.
    const channel_record* res = parse_channel_name(s, "RES");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->byte_index, 5);
    // Comparing the pointers shows that the lookup by name and the lookup by key reach the same
    // record, not two equal ones.
    EXPECT_EQ(parse_channel_name(s, "P.300"), p);
}

TEST_F(channel_parse_test, WordsAndGroups) {
    std::vector<int64_t> keys;
    // Twelve keys need two bytes, since the bits are rounded up, and two hex digits per byte make
    // the column 4 wide.
    for (int i = 0; i < 12; ++i) keys.push_back(0x10000 + i);
    ASSERT_TRUE(define_word(s, "Bus", keys));
    const channel_record* w = parse_channel_name(s, "W.BUS");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size, 2);
    EXPECT_EQ(w->width, 4);
    EXPECT_TRUE(w->flags & CHF_SRC_KORDIAN);
    EXPECT_FALSE(w->flags & CHF_SRC_PORT);
    // The word evaluates its keys as bits 0, 1, ...
    trace_record r;
    r.signals[64 - 32] = 0x05;  // record byte 64: keys 0x10000 and 0x10002
    column_context c;
    // Bits follow the order in which the keys were given, so the first and third key being set
    // give binary 101, which is 5. Names ignore case, as the word is defined as Bus, found as
    // W.BUS and deleted as bus.
    EXPECT_EQ(eval_trace_channel_word(c, r, *w), 0x5u);
    delete_words(s, "bus");
    EXPECT_EQ(parse_channel_name(s, "W.BUS"), nullptr);

    ASSERT_EQ(run("Address CYcle"), "");
    std::vector<const channel_record*> members;
    // A group is made from channel records, not from list items, so it stays usable after the next
    // run() has replaced the list. G.PAIR then expands into its two members, and Run makes three.
    for (const auto& i : parse_world::list.items) members.push_back(i.template_);
    ASSERT_TRUE(define_group(s, "pair", members));
    ASSERT_EQ(run("G.PAIR Run"), "");
    EXPECT_EQ(parse_world::list.items.size(), 3u);
}

// The number of trigger inputs sets the size of the table: with three inputs Trigger.2 is the last
// one, and Trigger.3 is an unknown name.
TEST_F(channel_parse_test, TriggerTableFollowsTheHardware) {
    s.hw.bus_trace_module = true;
    s.hw.trigger_inputs = 3;
    s.hw.trigger_unit = true;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    ASSERT_EQ(run("Trigger.2"), "");
    EXPECT_EQ(run("Trigger.3"), "##cbf_invcomm");
    EXPECT_TRUE(rename_trigger_channel(s, "T1", "go"));
    // Renaming reports failure for a number that does not exist and for a name that is not a
    // trigger channel.
    EXPECT_FALSE(rename_trigger_channel(s, "T9", "x"));
    EXPECT_FALSE(rename_trigger_channel(s, "X1", "x"));
}

// With a source flag the set holds channels of that source plus the time channels, which is why
// the loop accepts either flag.
TEST_F(channel_parse_test, CollectedSetsHonourVariantsAndRequirements) {
    const auto every = collect_channels(s, CHF_ALL_LIST, CHF_SRC_PORT);
    for (const channel_record* r : every) EXPECT_TRUE(r->flags & (CHF_SRC_PORT | CHF_TIME)) << r->name;
    const auto plain = collect_channels(s, CHF_ALL_LIST, 0);
    for (const channel_record* r : plain) {
        // Without a source flag, no channel with one of these flag bits may appear. A variant mask
        // of 0 means that the channel exists in every variant.
        EXPECT_FALSE(r->flags & 0x34200000u) << r->name;
        EXPECT_TRUE(r->variant_mask == 0 || (r->variant_mask & s.variant)) << r->name;
    }
    EXPECT_FALSE(plain.empty());
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The kind decides which names are offered and which are locked. Single channels give one key, and
// a word gives all its keys in the order of its definition.
TEST_F(channel_parse_test, SourceKeysByKind) {
    s.hw.simulator = true;
    s.hw.port_analyzer = true;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    ASSERT_EQ(keys(3, "PORT.300"), "");
    EXPECT_EQ(parse_world::keys, std::vector<int64_t>{300});
    ASSERT_EQ(keys(2, "TRIGGER"), "");
    EXPECT_EQ(parse_world::keys, std::vector<int64_t>{0x10000});
    EXPECT_EQ(keys(0, "TRIGGER"), "##cbf_invcomm");  // not offered
    EXPECT_EQ(keys(2, "WORD.X"), "##cbf_lockcomm");  // seen, locked
    ASSERT_TRUE(define_word(s, "w3", {7, 8, 9}));
    ASSERT_EQ(keys(0, "WORD.W3"), "");
    EXPECT_EQ(parse_world::keys, (std::vector<int64_t>{7, 8, 9}));
    // The tables are not selected again, so the lock follows the hardware flag directly while the
    // channel is still known by name.
    s.hw.port_analyzer = false;
    EXPECT_EQ(keys(3, "PORT.300"), "##cbf_lockcomm");
}

// A port group stands for several keys at once, so kind 0 accepts all eight IRQ pins while kind 2
// refuses the group but still takes a single pin such as IRQ3.
TEST_F(channel_parse_test, SourceKeysOfPortGroupsOnlyWhereMultiBitIsAllowed) {
    s.hw.port_analyzer = true;
    s.hw.ice = true;
    s.hw.cpu = ccpu_mpc555;
    ASSERT_TRUE(select_channel_tables_for_probe(s));
    ASSERT_EQ(keys(0, "PORT.IRQ"), "");
    EXPECT_EQ(parse_world::keys.size(), 8u);
    // Turning the first key back into a record checks that the keys arrive in pin order and really
    // belong to the IRQ channels.
    const channel_record* irq0 = find_channel_by_key(s, parse_world::keys[0]);
    ASSERT_NE(irq0, nullptr);
    EXPECT_EQ(channel_plain_name(*irq0), "p.IRQ0");
    EXPECT_EQ(irq0->active_mask, 0);  // IRQ pins are active low
    EXPECT_EQ(keys(2, "PORT.IRQ"), "##cbf_lockcomm");
    ASSERT_EQ(keys(2, "PORT.IRQ3"), "");
    EXPECT_EQ(parse_world::keys.size(), 1u);
}

TEST_F(channel_parse_test, EnumerateDefinedNames) {
    ASSERT_TRUE(define_word(s, "Lo", {1, 2}));
    struct seen {
        std::vector<std::string> names;
        // The enumeration takes a plain function and a context pointer, so the collector is passed
        // through ctx and cast back. A zero letter is recorded as 0 and a missing record as a
        // suffix, which makes both visible in the collected text.
        static void add(void* ctx, const channel_record* ch, const char* name, const command_record&, char letter) {
            static_cast<seen*>(ctx)->names.push_back(std::string(1, letter ? letter : '0') + ":" + name +
                                                     (ch ? "" : "(null)"));
        }
    } got;
    enumerate_channel_names(s, 2, seen::add, &got);
    // Kind 2 does not take words, so no entry may start with the word letter, although the word Lo
    // is defined.
    for (const auto& n : got.names) EXPECT_NE(n[0], 'w') << n;
    got.names.clear();
    enumerate_channel_names(s, 0, seen::add, &got);
    // Kind 0 does list the word, spelled as it was defined and not in capitals.
    EXPECT_NE(std::find(got.names.begin(), got.names.end(), "w:Lo"), got.names.end());
}

}  // namespace
}  // namespace ksx::test
