// The timing analyser's editor guidance: the tables offered at each
// position, the probe- and radix-dependent record states, the record a
// token marks and its help topic with the probe's prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "trigger/sxta/sxta_guide_tables.h"
#include "trigger/sxta_env.h"

namespace ksx::test {
namespace {

// Checks which labels the guide offers at a position in a program line, which record a token
// marks, and which help topic follows from it. Some tests give sxta_syntax_guide an unfinished
// line and read its labels or help. Another works on a sxta_guide_state directly, which has to be
// generated before records are looked up in it. offers() compares labels whole, so the padding
// blanks in the expected strings count.
bool offers(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(sxta_guide_tables, OptionTablesFollowTheCommand) {
    sxta_test_env sx;
    struct row {
        const char* text;
        // The absent labels belong to other commands' tables and would show up if a table were
        // left unlocked for the wrong command.
        std::vector<const char*> offered, absent;
    } rows[] = {
        {"s.e Trigger.", {" Pattern ", " ZEMBAL  ", "  Pulse  ", "  TRACE  ", "  TRCNT  "}, {"    A    ", "Increment"}},
        {"s.e Flag.", {"  FALSE  ", "  Toggle ", "  TRUE   "}, {" Pattern "}},
        {"s.e Counter.", {"Increment", "   OFF   ", "   ON    ", " Restart "}, {"  FALSE  "}},
        {"s.e OUT.", {"    A    ", "    B    ", "    C    ", "    D    "}, {"  Enable "}},
        {"s.e BREAK.", {"  TRACE  "}, {"    A    "}},
        {"s.e Sample.", {"  Enable ", "   OFF   ", "   ON    "}, {"  TRACE  "}},
    };
    for (const row& r : rows) {
        // Each text stops right after the dot, where an option is due.
        const std::vector<std::string> labels = sxta_syntax_guide(r.text, sx.env).labels;
        for (const char* l : r.offered) EXPECT_TRUE(offers(labels, l)) << r.text << " offers " << l;
        for (const char* l : r.absent) EXPECT_FALSE(offers(labels, l)) << r.text << " without " << l;
    }
}

TEST(sxta_guide_tables, CommandPositionLocksFollowTheParser) {
    sxta_test_env sx;
    // After a command the line end, IF and a further command may follow;
    // after a comma only a command.
    const std::vector<std::string> after = sxta_syntax_guide("s.e Trigger.PATTERN ", sx.env).labels;
    for (const char* l : {"IF", "<return> ", "  BREAK. ", " Trigger."}) EXPECT_TRUE(offers(after, l)) << l;
    const std::vector<std::string> comma = sxta_syntax_guide("s.e Trigger.PATTERN,", sx.env).labels;
    EXPECT_FALSE(offers(comma, "IF"));
    EXPECT_FALSE(offers(comma, "<return> "));
    // This label has no leading blank, so it is a different one from the " Trigger." expected
    // after a finished command.
    EXPECT_TRUE(offers(comma, "Trigger."));
}

TEST(sxta_guide_tables, HelpTopicsComeFromTheMarkedRecordWithTheProbesPrefix) {
    sxta_test_env sx, dv(sxta_probe::dravonel);
    EXPECT_EQ(sxta_syntax_guide("s.e Counter.Restart", sx.env).help, "__SX_PRG_CMD_COUNTER");
    // Same text and same record as before; only the prefix follows the probe.
    EXPECT_EQ(sxta_syntax_guide("s.e Counter.Restart", dv.env).help, "__DV_PRG_CMD_COUNTER");
    EXPECT_EQ(sxta_syntax_guide("s.e IF", sx.env).help, "__SX_PRG_IF");
    EXPECT_EQ(sxta_convert_search_string("__DV_PRG_MODE", sxta_probe::sornix), "__SX_PRG_MODE");
    EXPECT_EQ(sxta_convert_search_string("__SX_PRG_MODE", sxta_probe::dravonel), "__DV_PRG_MODE");
    // A topic without one of the two probe prefixes passes unchanged.
    EXPECT_EQ(sxta_convert_search_string("+VEXA", sxta_probe::dravonel), "+VEXA");
}

TEST(sxta_guide_tables, GeneratedStateFollowsTheProbeModuleAndDiagnosis) {
    sxta_test_env sx;
    sxta_guide_state g;
    const bool sornix_tables[5] = {true, true, false, true, true};  // EXT, GROUP, -, SOC, WORD
    sxta_generate_softkeys(g, sx.env, true, sornix_tables);
    const std::vector<std::string> prefixes = sxta_offered_labels(g, sgt_prefixes);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"eXt", "Soc", "Word"}));  // GROUP stays locked
    // Inline events beginning with '_' only with diagnosis bit 3.
    EXPECT_FALSE(offers(sxta_offered_labels(g, sgt_miscellaneous), "__DSEL0"));
    EXPECT_TRUE(offers(sxta_offered_labels(g, sgt_miscellaneous), "BUSA"));
    // 0x8 is bit 3. The tables hold the state of the last generation, so the changed option shows
    // only after generating again.
    sx.env.diag_option = 0x8;
    sxta_generate_softkeys(g, sx.env, true, sornix_tables);
    EXPECT_TRUE(offers(sxta_offered_labels(g, sgt_miscellaneous), "__DSEL0"));
    // The record an inline event marks is its own.
    const sxta_guide_record* r = sxta_entry_post(g, stk_inline_event + 1, false, false);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->abbrev, "FALSE");
    // The token t is ambiguous: the first flag decides between TRIGGER and TOGGLE. The second flag
    // does the same for i below, where it selects Kordian.
    EXPECT_STREQ(sxta_entry_post(g, skw_t, true, false)->full, "TRIGGER");
    EXPECT_STREQ(sxta_entry_post(g, skw_t, false, false)->full, "TOGGLE");
    EXPECT_STREQ(sxta_entry_post(g, skw_i, false, true)->label, "Kordian");
    EXPECT_STREQ(sxta_entry_post(g, -3, false, false)->label, " <name>  ");
    // Returns the parameter that names the failed check, or an empty string when nothing was
    // thrown. The explicit std::string() keeps both return types equal, which the deduced return
    // type needs.
    const auto internal_key = [&](auto f) {
        try {
            f();
        } catch (const trigger_error& e) {
            EXPECT_EQ(e.key, "##SXTA_INTERNAL_ERROR");
            return e.param;
        }
        return std::string();
    };
    // 27 lies past the inline events, so the token has no record.
    EXPECT_EQ(internal_key([&] { sxta_entry_post(g, stk_inline_event + 27, false, false); }), "##SXTA_EntryPost.i0");
    sxta_guide_state fresh;
    // The token is the first inline event, but the state was never generated and so has no record
    // to give.
    EXPECT_EQ(internal_key([&] { sxta_entry_post(fresh, stk_inline_event, false, false); }), "##SXTA_EntryPost.i3");
    // The arguments match the earlier calls except for the false flag, which makes the generation
    // fail.
    EXPECT_EQ(internal_key([&] { sxta_generate_softkeys(fresh, sx.env, false, sornix_tables); }),
              "#SXTA_Generate_Softkeys.i0");
}

TEST(sxta_guide_tables, DeclarationValuesFollowTheDeclaration) {
    sxta_test_env sx, dv(sxta_probe::dravonel);
    // A time counter takes a time range and an event counter an integer; each must hide the
    // other's value form.
    const std::vector<std::string> time = sxta_syntax_guide("TIMECOUNTER tim ", sx.env).labels;
    EXPECT_TRUE(offers(time, "<tmrange>"));
    EXPECT_FALSE(offers(time, "<integer>"));
    const std::vector<std::string> event = sxta_syntax_guide("EVENTCOUNTER ev ", sx.env).labels;
    EXPECT_TRUE(offers(event, "<integer>"));
    EXPECT_FALSE(offers(event, "<tmrange>"));
    const std::vector<std::string> address = sxta_syntax_guide("ADDRESS ", dv.env).labels;
    EXPECT_TRUE(offers(address, "AlphaBreak"));
}

}  // namespace
}  // namespace ksx::test
