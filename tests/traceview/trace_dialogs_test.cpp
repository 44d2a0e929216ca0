// The texts the Find and Goto dialogs of the trace list compose.
#include <gtest/gtest.h>

#include "trace/trace_source.h"
#include "traceview/search/trace_dialogs.h"
#include "traceview/search/trace_save_dialog.h"
#include "traceview/search/snoop_select_dialog.h"
#include "hostcmd/history.h"

namespace ksx::test {
namespace {

// Compares the command texts that the trace dialogs compose, character for character and including
// trailing blanks, after filling a plain state struct. The find tests go from the items of one tab
// up to whole commands, where the start record and options join in; the later ones cover bookmark
// steps, range proposals and the save and select commands. Fields carry over from one check to the
// next within a test, so the order of the assignments matters.
TEST(trace_dialogs, TabsComposeTheirItems) {
    tfind_dialog_state d;
    d.tab = tft_cycle;
    d.address = "main";
    EXPECT_EQ(tfind_items_text(d), "sYmbol main ");
    d.data = "0x12";
    d.width = "B";
    EXPECT_EQ(tfind_items_text(d), "Address main Data.B 0x12 ");
    d.hll = true;
    d.width.clear();
    d.cycle = "write";
    EXPECT_EQ(tfind_items_text(d), "Address V.RANGE(\"main\") Data 0x12 CYcle write ");

    // Starts from defaults again, so that address, data and hll from the cycle tab cannot
    // influence the group tab.
    d = {};
    d.tab = tft_group;
    EXPECT_FALSE(tfind_tab_has_input(d));
    d.group = "io";
    EXPECT_EQ(tfind_items_text(d), "GROUP \"io\" ");

    struct signal_case {
        int condition;
        const char* level;
        const char* want;
    };
    // With an empty level the condition supplies it, so falling gives 0; the last row shows a
    // level typed as 0 being used for a rising edge. A longer pulse is written as the opposite
    // level not arriving within the time, a shorter one as it arriving.
    const signal_case cases[] = {
        {tfc_static_high, "", "IRQ 1 "},
        {tfc_static_low, "", "IRQ 0 "},
        {tfc_falling, "", "APPEAR IRQ 0 "},
        {tfc_pulse_high_longer, "", "APPEAR IRQ 1 NOT WITHIN 1us NOT IRQ 1 "},
        {tfc_pulse_low_shorter, "", "APPEAR IRQ 0 WITHIN 1us NOT IRQ 0 "},
        {tfc_rising, "0", "APPEAR IRQ 0 "},
    };
    d = {};
    d.tab = tft_signal;
    d.signal = "IRQ";
    // The pulse time stays set for all rows, yet only the two pulse conditions write it out.
    d.pulse = "1us";
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.condition);
        d.condition = c.condition;
        d.level = c.level;
        EXPECT_EQ(tfind_items_text(d), c.want);
    }
}

TEST(trace_dialogs, FindCommandsCarryStartAndOptions) {
    tfind_dialog_state d;
    d.tab = tft_expert;
    EXPECT_EQ(tfind_command_text(d, "ANALYZER", trace_record_unset, false, false), "");
    d.items = "Address 0x100 ";
    EXPECT_EQ(tfind_command_text(d, "ANALYZER", trace_record_unset, false, false), "ANALYZER.Find , Address 0x100 ");
    d.up = true;
    // The items end in a blank and the options bring one in front, hence the two blanks before
    // /Back. A start record is written with a trailing dot, an unset one as a comma.
    EXPECT_EQ(tfind_command_text(d, "Onchip", -12, true, true), "Onchip.Find -12. Address 0x100  /Back /FILE /HT");
    d.tab = tft_changes;
    d.up = false;
    // The change search leaves the items out, although d.items still holds the address.
    EXPECT_EQ(tfind_command_text(d, "Onchip", trace_record_unset, false, false), "Onchip.FindChange , ");
}

TEST(trace_dialogs, ProtocolFindTextsTakeTheDecoderAndItsFindArguments) {
    tfind_dialog_state d;
    d.items = "  ";
    EXPECT_EQ(tfind_protocol_command_text(d, "DK", "I2C DK.04 DK.05", trace_record_unset, false, false), "");
    d.items = " 0xc3 ";
    EXPECT_EQ(tfind_protocol_command_text(d, "DK", "", trace_record_unset, false, false), "");
    EXPECT_EQ(tfind_protocol_command_text(d, "DK", "I2C DK.04 DK.05", trace_record_unset, true, false),
              "DK.PROtocol.Find I2C DK.04 DK.05 0xc3 /FILE");
    d.up = true;
    // Here the start follows the item. A negative one is put in parentheses, 40 is not, and an
    // unset one is left out instead of becoming a comma.
    EXPECT_EQ(tfind_protocol_command_text(d, "Onchip", "step.so", -12, false, true),
              "Onchip.PROtocol.Find step.so 0xc3 (-12.) /Back /HT");
    EXPECT_EQ(tfind_protocol_command_text(d, "Onchip", "step.so", 40, false, false),
              "Onchip.PROtocol.Find step.so 0xc3 40. /Back");
}

TEST(trace_dialogs, GotoWordsSuffixesAndBookmarkSteps) {
    EXPECT_STREQ(tgoto_words_for(4).prefix, "O.GOTO ");
    EXPECT_STREQ(tgoto_words_for(9).ref, "LA.REF()");
    EXPECT_STREQ(tgoto_words_for(0).prefix, "A.GOTO ");
    EXPECT_EQ(tgoto_option_suffix(true, true), " /FILE /HT");
    EXPECT_EQ(tgoto_option_suffix(false, false), "          ");
    EXPECT_STREQ(tgoto_track_argument(false), "track.record()");
    const std::vector<std::string> marks = {"a", "b", "c"};
    // Steps wrap at both ends. A current text that is no bookmark, such as 123., leads to the
    // first mark going forward and to the last going backward.
    EXPECT_EQ(tgoto_bookmark_step(marks, "\"c\"", true), "\"a\"");
    EXPECT_EQ(tgoto_bookmark_step(marks, "\"a\"", false), "\"c\"");
    EXPECT_EQ(tgoto_bookmark_step(marks, "\"b\"", true), "\"c\"");
    EXPECT_EQ(tgoto_bookmark_step(marks, "123.", true), "\"a\"");
    EXPECT_EQ(tgoto_bookmark_step(marks, "", false), "\"c\"");
    EXPECT_EQ(tgoto_bookmark_step({}, "", true), "");
}

// The SAVE/EXPORT dialog: the ranges it proposes stay within the recording,
// and Ok's command carries the options only where the source has them.
TEST(trace_dialogs, SaveDialogProposesRangesAndBuildsItsCommand) {
    int32_t first = -50000, last = -1, reference = -30000;
    trace_source s;
    s.first = &first;
    s.last = &last;
    s.reference = &reference;
    s.cursor = -45000;
    // The first two ranges reach 10000 records to either side of cursor and reference, cut at the
    // recording: -45000 - 10000 becomes -50000. Then come the start of the recording, the whole of
    // it and the pairs of neighbouring bookmarks.
    EXPECT_EQ(tsave_range_proposals(s, {"a", "b", "c"}),
              "(-50000.)--(-35000.)\1(-40000.)--(-20000.)\1(-50000.)--(-40000.)\1(-50000.)--(-1.)\1"
              "\"a\" \"b\"\1\"b\" \"c\"\1");
    s.cursor = trace_record_unset;
    reference = trace_record_unset;
    // An unset cursor or reference proposes no range, and a single bookmark forms no pair.
    EXPECT_EQ(tsave_range_proposals(s, {"a"}), "(-50000.)--(-40000.)\1(-50000.)--(-1.)\1");

    tsave_dialog_fields f;
    EXPECT_EQ(tsave_command_text(f, tsk_analyzer), "Analyzer.SAVE * /BusTrace");
    f.file = "my rec.ad";
    f.range = "(-5.)--(-2.)";
    f.mode = 1;
    f.zip = true;
    EXPECT_EQ(tsave_command_text(f, tsk_analyzer), "Analyzer.SAVE \"my rec.ad\" (-5.)--(-2.) /FlowTrace /ZIP");
    f.export_form = true;
    f.choice_off = true;
    f.file = "s.ad";
    f.range.clear();
    EXPECT_EQ(tsave_command_text(f, tsk_snooper), "SNOOPER.EXPORT s.ad");
}

// The SNOOPer's SELect dialog: Ok replaces the selection, Add appends to
// it, HLL reads the field as a variable's range; the field's text joins the
// history its form names.
TEST(trace_dialogs, SnoopSelectDialogCommands) {
    snoop_select_fields f;
    EXPECT_EQ(snoop_select_command_text(f, true, "%Long D:0x200"), "SNOOP.SEL ");
    f.field = "D:0x204";
    EXPECT_EQ(snoop_select_command_text(f, false, "%Long D:0x200"), "SNOOP.SEL (D:0x204)");
    EXPECT_EQ(snoop_select_command_text(f, true, "%Long D:0x200"), "SNOOP.SEL %Long D:0x200 (D:0x204)");
    EXPECT_EQ(snoop_select_command_text(f, true, ""), "SNOOP.SEL (D:0x204)");
    EXPECT_EQ(snoop_select_history(f), ih_address);
    f.field = "0x200--0x203";
    EXPECT_EQ(snoop_select_history(f), ih_range);
    // Dashes inside backquotes belong to a name, so this text is filed as an address and not as a
    // range.
    f.field = "`a--b`";
    EXPECT_EQ(snoop_select_history(f), ih_address);
    f.field = "count";
    f.hll = true;
    EXPECT_EQ(snoop_select_command_text(f, false, ""), "SNOOP.SEL V.RANGE(count)");
    EXPECT_EQ(snoop_select_history(f), ih_hll);
}

}  // namespace
}  // namespace ksx::test
