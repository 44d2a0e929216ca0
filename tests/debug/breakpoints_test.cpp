// The breakpoint list, its commit and realisation, the comparator encoders,
// the per-address query and the per-core back end: on scripted handlers and
// back-ends, and on the real simulator with a program built by the cross
// compiler (software breakpoints written into a stopped and a running
// target, data breakpoints realised by the simulator's handler).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/debugger_install.h"
#include "base/bytes.h"
#include "debug/bp_commit.h"
#include "debug/bp_query.h"
#include "debug/bp_run.h"
#include "debug/breakpoints.h"
#include "debug/core_backend.h"
#include "debug/emulator_bp_memory.h"
#include "debug/debugger_start.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/sim_breakpoints.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "debug_fixture.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

// The other fields stay zero. The class is the program class unless the caller names another,
// which matters once the spaces are kept apart.
address_value bp_address(uint32_t offset, uint32_t cls = class_p) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

// Records of the main list in sorted order.
std::vector<breakpoint_record> main_records(debugger_state& d) {
    // Sorts first, because sorted[] may lag behind an add or a delete. The records are copied out,
    // so the caller can go on changing the list while it compares them.
    bp_sort_main(d, false);
    std::vector<breakpoint_record> out;
    for (size_t i = 0; i < bp_count(d.bp.main); ++i) out.push_back(*d.bp.main.sorted[i]);
    return out;
}

// Copies a derived list, such as the on-chip list or the index, in the order the commit left it;
// nothing is sorted here.
std::vector<breakpoint_record> list_records(const breakpoint_list& l) {
    std::vector<breakpoint_record> out;
    for (size_t i = 0; i < bp_count(l); ++i) out.push_back(*l.sorted[i]);
    return out;
}

void add(debugger_state& d, uint32_t start, uint32_t end, uint32_t types, uint32_t options = 0,
         uint32_t flags = 0, const data_value_condition* cond = nullptr, const bp_text_entry* text = nullptr,
         uint32_t cls = class_p) {
    bp_add_args a;
    a.start = bp_address(start, cls);
    // The arguments keep a pointer to this local, so it has to live until bp_add returns.
    const address_value e = bp_address(end, cls);
    // Equal start and end leave the end pointer null: a single address and not a range of length
    // one. The difference decides which realisations are possible.
    if (end != start) a.end = &e;
    a.types = types;
    a.options = options;
    a.flags = flags;
    a.data_condition = cond;
    a.condition = text;
    bp_add(d, a);
}

// A scripted on-chip handler: answers from a script (the last answer
// repeats) and counts its calls by kind.
struct fake_handler {
    // The members are static because the handler is installed as a plain function without an
    // object to carry its state.
    static inline std::vector<int> answers;
    // Indexed by the kind of the call: bhk_check, bhk_program or bhk_clear.
    static inline int calls[3] = {};
    static inline std::vector<int> step_words;
    // Records the kind and the step word of the call, then answers from the script. An empty
    // script answers 1, which the commit takes as success.
    static int handle(debugger_state&, breakpoint_record* const*, int kind, int* step) {
        ++calls[kind];
        step_words.push_back(*step);
        const int r = answers.empty() ? 1 : answers.front();
        // The last answer stays in the script: {-3, 1} gives -3 once and then 1 for each further
        // call.
        if (answers.size() > 1) answers.erase(answers.begin());
        return r;
    }
    // Static members outlive a test, so each set-up starts here.
    static void reset() {
        answers.clear();
        calls[0] = calls[1] = calls[2] = 0;
        step_words.clear();
    }
};

struct bp_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        fake_handler::reset();
        // With this handler in place on-chip breakpoints are accepted unless a test scripts
        // another answer or takes the handler out.
        d.core_backend.onchip_bp_handler = fake_handler::handle;
    }
};

// --- the list -----------------------------------------------------------------------------------

TEST_F(bp_test, MarkersTakeTheirQualifiersAndSpotBecomesAnAction) {
    // With a marker in the type word, Read is no type of its own but the marker's qualifier, and
    // moves to the options.
    add(d, 0x100, 0x100, bpt_alpha | bpt_read, 0, baf_no_commit);
    // Spot goes the other way: Program stays the type and Spot becomes an option bit.
    add(d, 0x200, 0x200, bpt_spot | bpt_program, 0, baf_no_commit);
    const auto r = main_records(d);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].types, uint32_t(bpt_alpha));
    EXPECT_EQ(r[0].options, uint32_t(bpo_qualifier_r));
    EXPECT_EQ(r[1].types, uint32_t(bpt_program));
    EXPECT_EQ(r[1].options, uint32_t(bpo_spot));
    EXPECT_EQ(r[0].state, bps_new);
}

TEST_F(bp_test, DeletingInsideARangeSplitsItAndMarksBothPiecesChanged) {
    add(d, 0x100, 0x1ff, bpt_program, 0, baf_no_commit);
    // The null end means one address. Taking 0x150 out of 0x100--0x1ff leaves 0x100--0x14f and
    // 0x151--0x1ff.
    bp_delete_range(d, bp_address(0x150), nullptr, bpt_program, bpf_no_commit);
    const auto r = main_records(d);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].start.offset, 0x100u);
    EXPECT_EQ(r[0].end.offset, 0x14Fu);
    EXPECT_EQ(r[1].start.offset, 0x151u);
    EXPECT_EQ(r[1].end.offset, 0x1FFu);
    for (const auto& e : r) {
        EXPECT_TRUE(e.state & bps_changed);
        EXPECT_EQ(e.is_range, 1);
    }
    // Deleting a type none has changes nothing but still commits.
    const uint32_t before = d.bp.change_counter;
    // No record has the Write type, so both pieces stay, but the counter still goes up by one.
    bp_delete_types(d, bp_address(0x100), bp_address(0x1FF), bpt_write);
    EXPECT_EQ(main_records(d).size(), 2u);
    EXPECT_EQ(d.bp.change_counter, before + 1);
}

TEST_F(bp_test, IdenticalBreakpointsCollapseAtTheCommitUnlessOneHasACondition) {
    add(d, 0x100, 0x100, bpt_alpha, 0, baf_no_commit);
    add(d, 0x100, 0x100, bpt_alpha, 0, baf_no_commit);
    // Adding does not look for duplicates, so both records are there until the commit.
    EXPECT_EQ(main_records(d).size(), 2u);
    bp_commit(d);
    EXPECT_EQ(main_records(d).size(), 1u);
    bp_text_entry text{};
    std::strcpy(text.text, "Register(R3)==1");
    // Address and type equal the breakpoint already there; the condition alone keeps the two
    // apart, even through the commit that this add makes.
    add(d, 0x100, 0x100, bpt_alpha, bpo_condition, 0, nullptr, &text);
    EXPECT_EQ(main_records(d).size(), 2u);
}

TEST_F(bp_test, ProgramAndDataClassesAreOneAddressOnlyWhileSpacesDoNotCount) {
    add(d, 0x100, 0x100, bpt_alpha, 0, 0, nullptr, nullptr, class_p);
    // The breakpoint has the program class and the delete names the data class. In the mode set up
    // by the fixture both are the same address, so it goes.
    bp_delete_range(d, bp_address(0x100, class_d), nullptr, bpt_alpha, bpf_same_space);
    EXPECT_TRUE(main_records(d).empty());
    // In mode 2 the classes count, and the same pair of calls leaves the breakpoint in place.
    address_space_mode_set(d.addresses, 2);
    add(d, 0x100, 0x100, bpt_alpha, 0, 0, nullptr, nullptr, class_p);
    bp_delete_range(d, bp_address(0x100, class_d), nullptr, bpt_alpha, bpf_same_space);
    EXPECT_EQ(main_records(d).size(), 1u);
}

TEST_F(bp_test, SuspendResumeTemporariesAndTheFinders) {
    add(d, 0x300, 0x3ff, bpt_read);
    add(d, 0x100, 0x100, bpt_alpha);
    add(d, 0x200, 0x200, bpt_beta, bpo_temporary);
    // The finder accepts an address inside a range, here 0x340 in 0x300--0x3ff, but the type has
    // to match as well.
    ASSERT_NE(bp_find_enabled_at(d, bp_address(0x340), bpt_read), nullptr);
    EXPECT_EQ(bp_find_enabled_at(d, bp_address(0x340), bpt_write), nullptr);
    ASSERT_NE(bp_find_data_breakpoint(d), nullptr);
    // Suspended breakpoints stay in the list, but the finders pass over them.
    bp_suspend_all(d);
    EXPECT_EQ(bp_find_enabled_at(d, bp_address(0x340), bpt_read), nullptr);
    EXPECT_EQ(bp_find_data_breakpoint(d), nullptr);
    // Brings the suspended ones back and drops the temporary at 0x200, so two of the three remain.
    bp_resume_after_stop(d);
    EXPECT_NE(bp_find_enabled_at(d, bp_address(0x340), bpt_read), nullptr);
    EXPECT_EQ(bp_find_enabled_at(d, bp_address(0x200), bpt_beta), nullptr);  // the temporary is gone
    EXPECT_EQ(main_records(d).size(), 2u);
    // Break.RESet while running with breakpoints: error 6, nothing freed.
    d.target.run_state = run_running;
    EXPECT_ANY_THROW(bp_reset_all(d));
    EXPECT_EQ(main_records(d).size(), 2u);
    // The target has to count as stopped before the list can be reset.
    d.target.run_state = run_stopped;
    bp_reset_all(d);
    EXPECT_TRUE(main_records(d).empty());
    EXPECT_EQ(d.bp.validity, 0);
}

// --- the commit on a scripted on-chip handler ---------------------------------------------------

TEST_F(bp_test, AHandlerThatAsksAgainTenTimesFails) {
    // An answer of 2 asks to be called again. As the only answer it repeats, so the commit gives
    // up after ten check calls and reports the failure as -1.
    fake_handler::answers = {2};
    add(d, 0x100, 0x1ff, bpt_read);
    EXPECT_EQ(fake_handler::calls[bhk_check], 10);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_nosonchip");
    // Stopped: the check only; the go programs.
    EXPECT_EQ(fake_handler::calls[bhk_program], 0);
    // The step word tells the handler the state of the target, and it is the same in each of the
    // ten calls.
    for (int w : fake_handler::step_words) EXPECT_EQ(w, bss_stopped);
}

TEST_F(bp_test, EmptyListsCallAnInstalledHandlerAndNoHandlerGivesNoOnchip) {
    bp_commit(d);
    // Even an empty list is shown to the handler once, which lets it take notice that nothing is
    // set any more.
    EXPECT_EQ(fake_handler::calls[bhk_check], 1);
    EXPECT_EQ(d.bp.validity, 0);
    // Without a handler an empty list is still valid; the Read range added next needs one and
    // gives -6.
    d.core_backend.onchip_bp_handler = nullptr;
    bp_commit(d);
    EXPECT_EQ(d.bp.validity, 0);
    add(d, 0x100, 0x1ff, bpt_read);
    EXPECT_EQ(d.bp.validity, -6);
    EXPECT_EQ(msg_state().last_key, "#emu_noonchip");
}

TEST_F(bp_test, ElevenExcludeGroupsAreTooMany) {
    // Breakpoints with equal options could share a group, so the bits of i choose a different mix
    // for each one: i = 5 is binary 101 and takes bpo_disable_hit and bpo_hll_address. Four bits
    // are enough for the values 0 to 10.
    const uint32_t bits[4] = {bpo_disable_hit, bpo_nomark, bpo_hll_address, bpo_hll_data_address};
    for (uint32_t i = 0; i < 11; ++i) {
        uint32_t options = bpo_exclude;
        for (int b = 0; b < 4; ++b)
            if (i & (1u << b)) options |= bits[b];
        // The ranges lie 0x1000 apart and are 0x100 long, from 0x1000--0x10ff up to
        // 0xb000--0xb0ff, so they neither overlap nor touch.
        add(d, 0x1000 * (i + 1), 0x1000 * (i + 1) + 0xff, bpt_read, options, baf_no_commit);
    }
    bp_commit(d);
    EXPECT_EQ(d.bp.validity, -2);
    EXPECT_EQ(msg_state().last_key, "#emu_toomonchip");
}

TEST_F(bp_test, ExclusionsBecomeTheGapsBetweenThem) {
    add(d, 0x1000, 0x1fff, bpt_read, bpo_exclude, baf_no_commit);
    add(d, 0x3000, 0x3fff, bpt_read, bpo_exclude);
    ASSERT_EQ(d.bp.validity, 0);
    const auto r = list_records(d.bp.onchip);
    ASSERT_EQ(r.size(), 3u);
    // The complement of both exclusions over the 32-bit space: below 0x1000, between 0x1fff and
    // 0x3000, and above 0x3fff. The results are ordinary ranges, so the exclude bit has to be
    // gone.
    const uint32_t want[3][2] = {{0, 0xfff}, {0x2000, 0x2fff}, {0x4000, 0xffffffff}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[size_t(i)].start.offset, want[i][0]);
        EXPECT_EQ(r[size_t(i)].end.offset, want[i][1]);
        EXPECT_FALSE(r[size_t(i)].options & bpo_exclude);
    }
    // With the single-range capability one exclusion stays as it is.
    bp_reset_all(d);
    // The capability is set after the reset and before the add, since the commit inside the add
    // reads it.
    d.cpu.bp_feature_word = bp_cap_single_exclude;
    add(d, 0x1000, 0x1fff, bpt_read, bpo_exclude);
    ASSERT_EQ(list_records(d.bp.onchip).size(), 1u);
    EXPECT_TRUE(list_records(d.bp.onchip)[0].options & bpo_exclude);
}

TEST_F(bp_test, OverlappingRangesGiveNonOverlappingIndexEntries) {
    add(d, 0x100, 0x1ff, bpt_program, 0, baf_no_commit);
    // Filled in by hand because the helper above has no parameter for the start of the counter.
    bp_add_args a;
    a.start = bp_address(0x180);
    const address_value e = bp_address(0x27f);
    a.end = &e;
    a.types = bpt_program;
    a.options = bpo_count;
    a.counter_start = 3;
    bp_add(d, a);
    ASSERT_EQ(d.bp.validity, 0);
    // The on-chip list keeps one record for each breakpoint, overlap included; only the index is
    // cut at 0x180 and 0x200.
    EXPECT_EQ(list_records(d.bp.onchip).size(), 2u);
    const auto idx = list_records(d.bp.index);
    ASSERT_EQ(idx.size(), 3u);
    const uint32_t want[3][2] = {{0x100, 0x17f}, {0x180, 0x1ff}, {0x200, 0x27f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(idx[size_t(i)].start.offset, want[i][0]);
        EXPECT_EQ(idx[size_t(i)].end.offset, want[i][1]);
        EXPECT_TRUE(idx[size_t(i)].types & bpt_program);
    }
    // The middle piece carries both: the conditional range class of the
    // counted one and the plain one.
    EXPECT_EQ(idx[1].types & bpi_classes, bpi_range_plain | bpi_range_conditional);
    // Equal attributes too: the on-chip list keeps both ranges, the index
    // has the same three pieces, the handlers' merged list covers them once.
    bp_reset_all(d);
    add(d, 0x100, 0x1ff, bpt_program, 0, baf_no_commit);
    add(d, 0x180, 0x27f, bpt_program);
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_EQ(list_records(d.bp.onchip).size(), 2u);
    const auto same = list_records(d.bp.index);
    ASSERT_EQ(same.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(same[size_t(i)].start.offset, want[i][0]);
        EXPECT_EQ(same[size_t(i)].end.offset, want[i][1]);
    }
    // An array of pointers closed by a null pointer, without a count.
    breakpoint_record* const* merged = bp_merged_onchip(d, bpt_program);
    ASSERT_NE(merged[0], nullptr);
    // Walks the merged list and expects each record to start right after the previous one ended.
    // Beginning at 0x100 and finishing at 0x280, the walk proves that there is neither a gap nor a
    // double cover.
    uint32_t next = 0x100;
    for (breakpoint_record* const* m = merged; *m; ++m) {
        EXPECT_EQ((*m)->start.offset, next);
        next = (*m)->end.offset + 1;
    }
    EXPECT_EQ(next, 0x280u);
    // Two equal ranges that touch join in the on-chip list.
    bp_reset_all(d);
    // Here the ranges do not overlap: 0x1ff is followed directly by 0x200, and one record
    // 0x100--0x2ff results.
    add(d, 0x100, 0x1ff, bpt_write, 0, baf_no_commit);
    add(d, 0x200, 0x2ff, bpt_write);
    ASSERT_EQ(list_records(d.bp.onchip).size(), 1u);
    EXPECT_EQ(list_records(d.bp.onchip)[0].end.offset, 0x2FFu);
}

TEST_F(bp_test, SoftwareRangesAndActionsAreRefusedAndNonstopRefusesEverything) {
    // A software breakpoint replaces the code at one address, so a range with bpo_soft is refused
    // before any handler answer matters.
    add(d, 0x100, 0x1ff, bpt_program, bpo_soft);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_norsoft");
    bp_reset_all(d);
    // A single address would do for a software breakpoint, but the trace action is refused, with a
    // message of its own.
    add(d, 0x100, 0x100, bpt_alpha, bpo_soft | bpo_trace_on);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_nocsoft");
    bp_reset_all(d);
    // The scripted handler would accept this Read range; the access mode alone refuses it.
    d.system.cpu_access = cpu_access_nonstop;
    add(d, 0x100, 0x1ff, bpt_read);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_nonstop");
    // The try flag takes the refused breakpoint out again, with the
    // refusal shown; what stays is committed again and set.
    bp_reset_all(d);
    d.system.cpu_access = cpu_access_denied;
    add(d, 0x400, 0x400, bpt_read);
    // The first commit gets -3. The new breakpoint is then taken out and the list committed again,
    // which gets 1, so validity recovers while the message of the refusal remains.
    fake_handler::answers = {-3, 1};
    add(d, 0x100, 0x1ff, bpt_read, 0, baf_try);
    EXPECT_EQ(msg_state().last_key, "#emu_nodonchip");
    EXPECT_GE(d.bp.validity, 0);
    ASSERT_EQ(main_records(d).size(), 1u);
    // The breakpoint that was there before the attempt is the one that stays.
    EXPECT_EQ(main_records(d)[0].start.offset, 0x400u);
}

TEST_F(bp_test, HandlerResultsShowTheirMessages) {
    struct {
        int result;
        const char* onchip;
        const char* hard;
    } cases[] = {
        {-1, "#emu_nosonchip", "#emu_noshard"},     {-2, "#emu_toomonchip", "#emu_toomhard"},
        {-3, "#emu_nodonchip", "#emu_nodhard"},     {-4, "#emu_confonchip", "#emu_confhard"},
        {-5, "#emu_notyponchip", "#emu_notyphard"}, {-6, "#emu_noonchip", "#emu_nohard"},
        {-7, "#emu_nconvaonchip", "#emu_nconvahard"}, {-8, "#emu_nconvdonchip", "#emu_nconvdhard"},
        {-9, "#emu_ilaonchip", "#emu_noshard"},     {-42, "#emu_nosonchip", "#emu_noshard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_STREQ(onchip_result_message(c.result), c.onchip);
        EXPECT_STREQ(hard_result_message(c.result), c.hard);
        fake_handler::reset();
        // A single scripted answer repeats, so the result is the same however often the commit
        // asks.
        fake_handler::answers = {c.result};
        bp_reset_all(d);
        add(d, 0x100, 0x1ff, bpt_read);
        EXPECT_EQ(d.bp.validity, c.result);
        // The breakpoint asks for no particular realisation, so the on-chip wording is shown and
        // not the hard one.
        EXPECT_EQ(msg_state().last_key, c.onchip);
    }
}

TEST_F(bp_test, ReadAndWriteSplitIntoTwoRecordsAndConditionsAreCopied) {
    // Without this capability a data value cannot be combined with a range, as the second half
    // shows.
    d.cpu.bp_feature_word = bp_cap_data_with_range;
    data_value_condition c{};
    datacond_add_item(c, {dck_value, 0, 7, 0});
    add(d, 0x100, 0x1ff, bpt_read | bpt_write, bpo_data, 0, &c);
    ASSERT_EQ(d.bp.validity, 0);
    const auto r = list_records(d.bp.onchip);
    // The main list keeps one record with both types; the on-chip list gets one for each access.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].types, uint32_t(bpt_read));
    EXPECT_EQ(r[1].types, uint32_t(bpt_write));
    // Both halves carry the same index into the on-chip list's own table of conditions, so the
    // value is copied once and not once per record.
    EXPECT_EQ(r[0].data_condition, r[1].data_condition);
    ASSERT_EQ(d.bp.onchip.conditions.entries.size(), 1u);
    EXPECT_EQ(d.bp.onchip.conditions.entries[0].items[0].value, 7u);
    // Without the capability no realisation takes the value.
    bp_reset_all(d);
    // The same breakpoint as before now finds no realisation. The scripted handler would still
    // answer 1, so the refusal comes from the commit itself.
    d.cpu.bp_feature_word = 0;
    add(d, 0x100, 0x1ff, bpt_read, bpo_data, 0, &c);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_noshard");
}

TEST_F(bp_test, AChangeARunningTargetCannotTakeIsRolledBack) {
    add(d, 0x100, 0x1ff, bpt_read);
    ASSERT_EQ(d.bp.validity, 0);
    // Running and without permission to stop for an access: the Read range can stay as it is, but
    // the code at 0x400 cannot be changed.
    d.target.run_state = run_running;
    d.system.cpu_access = cpu_access_denied;
    // A software breakpoint would need the target stopped: error 6, and the
    // list is as it was.
    add(d, 0x400, 0x400, bpt_program);
    EXPECT_EQ(d.error.code, emu_err_timeout);
    const auto r = main_records(d);
    // The add is undone as a whole, so the new breakpoint is not left behind in an unrealised
    // state.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].types, uint32_t(bpt_read));
    EXPECT_TRUE(r[0].state & bps_onchip);  // kept its realisation while running
    d.target.run_state = run_stopped;
}

// --- request 66 ----------------------------------------------------------------------------------

TEST_F(bp_test, TheImagesGoOutOnlyWhileSomethingIsOrWasProgrammed) {
    fake_controller probe;
    controller_probe(probe);
    d.core_backend.onchip_programmed = 0;
    // All images are zero and nothing counts as programmed, so no request goes out.
    onchip_images_send(d, 3);
    EXPECT_TRUE(probe.seen.empty());
    // Images 0 and 2 are set and 1 stays zero. The request carries all three, 3 * 4 = 12 bytes,
    // each word with its high byte first.
    d.core_backend.debug_control_images[0] = 0x81000000u;
    d.core_backend.debug_control_images[2] = 0x12345678u;
    onchip_images_send(d, 3);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0].code, link_code_onchip_debug);
    EXPECT_EQ(probe.seen[0].params[2], 12u);
    EXPECT_EQ(probe.seen[0].params[3] & 0xFF, 4u);
    // The data follows a header of 144 bytes, so the length to send is 156.
    EXPECT_EQ(probe.seen[0].length.word, request_length(144 + 12, 32).word);
    EXPECT_EQ(probe.seen[0].data, (std::vector<uint8_t>{0x81, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(d.core_backend.onchip_programmed, 1);
    // Cleared: the zero images once, then nothing.
    std::memset(d.core_backend.debug_control_images, 0, sizeof d.core_backend.debug_control_images);
    onchip_images_send(d, 3);
    // The first call sends the zeros because the unit still counts as programmed, and clears that
    // mark. The second finds nothing to do, so the total is 2 and not 3.
    onchip_images_send(d, 3);
    ASSERT_EQ(probe.seen.size(), 2u);
    EXPECT_EQ(probe.seen[1].data, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(d.core_backend.onchip_programmed, 0);
    // Unknown after a reset: zeros go out once more.
    onchip_forget(d);
    onchip_images_send(d, 3);
    EXPECT_EQ(probe.seen.size(), 3u);
    // The simulator's debug unit takes them the same way.
    d.backend.flags = bf_simulator;
    d.core_backend.debug_control_images[0] = 1;
    onchip_images_send(d, 3);
    EXPECT_EQ(probe.seen.size(), 4u);
}

// --- the remote back-ends' table ----------------------------------------------------------------

TEST_F(bp_test, RemoteBackEndsTakeAtMost256ProgramBreakpoints) {
    d.backend.flags = bf_gdb;
    d.core_backend.soft_remote = true;
    // The flags come first, because the installation chooses the handler by them. It also takes
    // out the scripted handler of the fixture.
    core_backend_install(d);
    ASSERT_EQ(d.core_backend.onchip_bp_handler, nullptr);
    // Instructions are four bytes apart: 0x1000 up to 0x1000 + 4 * 255 = 0x13fc. The 257th
    // breakpoint at 0x2000 is therefore a new address and cannot collapse into an old one.
    for (uint32_t i = 0; i < 256; ++i) add(d, 0x1000 + 4 * i, 0x1000 + 4 * i, bpt_program, 0, baf_no_commit);
    bp_commit(d);
    EXPECT_EQ(d.bp.validity, 0);
    // The table is exactly full here and the commit still succeeds.
    ASSERT_EQ(d.core_backend.remote_bps.count, 256);
    EXPECT_EQ(d.core_backend.remote_bps.entries[255].address, 0x1000u + 4 * 255);
    EXPECT_EQ(d.core_backend.remote_bps.entries[0].size, 4);
    add(d, 0x2000, 0x2000, bpt_program);
    EXPECT_EQ(d.bp.validity, -1);
}

// --- encoders -------------------------------------------------------------------------------------

TEST(datacond, RangesEncodeAsBlocksOrAreWidened) {
    // A block is a power of two in size and aligned to it. 0x100--0x1ff is value 0x100 with mask
    // 0xff, where mask bits mean "any". 0x100--0x180 is no block: it is refused, or widened to
    // 0x1ff when approximation is allowed. A single value has mask 0.
    struct {
        uint64_t lo, hi;
        bool approximate;
        int result;
        uint64_t value, mask;
    } cases[] = {
        {0x100, 0x1ff, false, enc_exact, 0x100, 0xff},
        {0x100, 0x180, false, enc_impossible, 0, 0},
        {0x100, 0x180, true, enc_widened, 0x100, 0xff},
        {0x120, 0x120, false, enc_exact, 0x120, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hi);
        comparator_shape s;
        s.approximate = c.approximate;
        datacond_value_mask out;
        EXPECT_EQ(datacond_encode_item({dck_range, 0, c.lo, c.hi}, 4, s, out), c.result);
        // Only a positive result, exact or widened, fills in value and mask.
        if (c.result > 0) {
            EXPECT_EQ(out.value, c.value);
            EXPECT_EQ(out.mask, c.mask);
        }
    }
    // A run of 7 bits is a block only where single bits are lanes.
    comparator_shape bits;
    // 0x100--0x17f leaves seven low bits open, mask 0x7f, which does not fill a byte lane.
    bits.lane_bits = 1;
    datacond_value_mask out;
    ASSERT_EQ(datacond_encode_item({dck_range, 0, 0x100, 0x17f}, 4, bits, out), enc_exact);
    EXPECT_EQ(out.mask, 0x7Fu);
    comparator_shape exact;
    // With 0 no bit can be masked: even the clean block 0x100--0x1ff is impossible, and single
    // values are all that can be encoded.
    exact.lane_bits = 0;
    EXPECT_EQ(datacond_encode_item({dck_range, 0, 0x100, 0x1ff}, 4, exact, out), enc_impossible);
    EXPECT_EQ(datacond_encode_item({dck_value, 0, 0x55, 0}, 4, exact, out), enc_exact);
}

TEST(datacond, NarrowAccessesLieInTheirLane) {
    comparator_shape s;
    s.address = 0x1001;  // offset 1 of a 32-bit bus
    datacond_value_mask out;
    ASSERT_EQ(datacond_encode_item({dck_value, 0, 0x12, 0}, 1, s, out), enc_exact);
    // In big-endian order offset 1 is the second byte from the top, bits 16 to 23, so 0x12 becomes
    // 0x120000. A clear bit in lanes marks the byte in use: 0xB is binary 1011, with bit 2 clear.
    EXPECT_EQ(out.value, 0x120000u);
    EXPECT_EQ(out.lanes, 0xBu);
    s.little_endian = true;
    ASSERT_EQ(datacond_encode_item({dck_value, 0, 0x12, 0}, 1, s, out), enc_exact);
    // In little-endian order offset 1 is bits 8 to 15, so the value is 0x1200 and lane bit 1 is
    // the clear one (0xD, binary 1101).
    EXPECT_EQ(out.value, 0x1200u);
    EXPECT_EQ(out.lanes, 0xDu);
    // Bounds: exclusive, with the end flags.
    data_value_condition c{};
    c.width = 4;
    datacond_add_item(c, {dck_range, 0, 0, 0x10});
    datacond_bounds b;
    // The range 0--0x10 becomes "below 0x11". An exclusive lower bound under 0 does not exist, so
    // a flag says that the range starts at zero.
    ASSERT_EQ(datacond_encode_bounds(c, comparator_shape{}, b), enc_exact);
    EXPECT_EQ(b.upper, 0x11u);
    EXPECT_EQ(b.end_flags, bounds_from_zero);
}

TEST(datacond, PrintingNegationAndTheTenItemLimit) {
    data_value_condition c{};
    datacond_add_not(c, 5);
    EXPECT_EQ(bp_format_datacond(c, false), "!0x5");
    data_value_condition gap{};
    // Two ranges that cover all but a gap in the middle are printed as the negation of the gap:
    // 0--4 and 8--max leave out 5--7.
    datacond_add_item(gap, {dck_range, 0, 0, 4});
    datacond_add_item(gap, {dck_range, 0, 8, ~uint64_t(0)});
    EXPECT_EQ(bp_format_datacond(gap, false), "!0x5--0x7");
    data_value_condition list{};
    // The width gives the printed list its BYTE prefix.
    list.width = 1;
    datacond_add_item(list, {dck_value, 0, 1, 0});
    datacond_add_item(list, {dck_value, 0, 2, 0});
    EXPECT_EQ(bp_format_datacond(list, true), "BYTE 0x1 0x2");
    // Two items are there already, so these eight fill the condition to ten. The eleventh is
    // refused and the count does not move.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(datacond_add_item(list, {dck_value, 0, uint64_t(i), 0}));
    EXPECT_FALSE(datacond_add_item(list, {dck_value, 0, 99, 0}));
    EXPECT_EQ(list.count, 10);
    // The negation of a block normalises to one inverted item.
    data_value_condition n{};
    datacond_add_not(n, 0x40);
    // One item with an inverted match takes one comparator, where two ranges around 0x40 would
    // take two. The matches below confirm that the meaning is still "not 0x40".
    EXPECT_EQ(datacond_normalise(n), 1);
    EXPECT_EQ(n.count, 1);
    EXPECT_TRUE(n.flags & datacond_normalised);
    EXPECT_FALSE(datacond_matches(n, 0x40));
    EXPECT_TRUE(datacond_matches(n, 0x41));
}

// --- the per-address query -------------------------------------------------------------------

TEST_F(bp_test, TypeWordsPerAddress) {
    add(d, 0x1000, 0x1007, bpt_read);
    uint32_t words[16];
    // One word for each of 16 addresses: the range covers 0x1000 to 0x1007, so words 0 to 7 are
    // filled and words 8 to 15 come back as 0. The array is not initialised, so the zeros are
    // written by the call.
    bp_types_for_addresses(d, words, nullptr, bp_address(0x1000), 16, 0);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        if (i < 8) EXPECT_EQ(words[i], uint32_t(bpt_read) | bpi_range_plain);
        else EXPECT_EQ(words[i], 0u);
    }
    // With 2 as the last argument the Read bit is left out of the word and the class bit remains.
    bp_types_for_addresses(d, words, nullptr, bp_address(0x1000), 2, 2);
    EXPECT_EQ(words[0], bpi_range_plain);
    bp_types_for_addresses(d, words, nullptr, bp_address(0x1000 * 4, 0x10000), 4, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], 0u);
    EXPECT_EQ(bp_types_at(d, bp_address(0x1003)), uint32_t(bpt_read) | bpi_range_plain);
    // The span 0xff0 to 0x100f starts before the range and still meets it. This query returns the
    // types without the class bits.
    EXPECT_EQ(bp_flags_in_range(d, bp_address(0xFF0), 0x20), uint32_t(bpt_read));
    // A disabled entry keeps only its classes as the type word.
    bp_enable_range(d, bp_address(0x1000), nullptr, bpt_read, 0, true);
    uint32_t first = 0, second = 0;
    // The first word says what acts at the address, here just the disabled class. The second still
    // names the Read type that was switched off.
    bp_types_two_at(d, bp_address(0x1000), &first, &second);
    EXPECT_EQ(first, bpi_range_disabled);
    EXPECT_TRUE(second & bpt_read);
}

TEST_F(bp_test, TriggerEventNumbers) {
    EXPECT_EQ(bp_trigger_event_fixed(bpt_alpha), 520);
    // Two markers in one word give one event number, not a combination.
    EXPECT_EQ(bp_trigger_event_fixed(bpt_echo | bpt_delta), 517);
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_charly), 515);
    // The number depends on the width of the analyser channel; without a service to tell it, the
    // result is -1.
    EXPECT_EQ(bp_trigger_event_by_width(d, bpt_read), -1);
    d.bp.services.analyser_channel_width = [](debugger_state&, uint32_t) { return 4; };
    EXPECT_EQ(bp_trigger_event_by_width(d, bpt_write), 539);
    // Names the two bound markers through the pointers. From here on the event of a marker follows
    // its place in this pair: the first gives 519, the second 520.
    d.bp.services.markers_bound = [](debugger_state&, uint32_t* a, uint32_t* b) {
        *a = bpt_beta;
        *b = bpt_echo;
    };
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_beta), 519);
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_echo), 520);
}

// --- the simulator --------------------------------------------------------------------------------

struct bp_sim : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    // Logs the requests that pass to the back-end, so a test can check the traffic and not just
    // the outcome.
    request_recorder rec;
    void SetUp() override {
        debug_test::SetUp();
        // The services are cleared before this instance's model is installed, and engine and
        // back-end are reset before the debugger is started on them.
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        // Selects the simulator as the interface; the start, the choice of the CPU and the system
        // up that follow act on this back-end.
        interface_line_parse(d, "SIM");
        debugger_startup(d);
        system_cpu_select(d, 128);  // MPC7400
        ASSERT_EQ(system_up(d), 1);
        d.system.mem_access = mem_access_cpu;
        // The simulator's own data-breakpoint check (a core without a debug
        // unit of its family).
        d.core_backend.onchip = onchip_simulator;
        core_backend_install(d);
        // The simulator runs slices of the host's clock: a clock that moves
        // with every look, so a program that never stops yields its slice.
        host().ticks_ms = [] {
            static uint32_t t = 0;
            return ++t;
        };
        // Wrapped after the system is up, so the requests of the start are not in the log.
        rec.wrap(d);
    }
    void TearDown() override {
        sim_services_reset();
        debug_test::TearDown();
    }
    // Writes the image of the program at its base through the data class. It needs the system up,
    // as the write goes to the simulated target.
    void load(const ppc_program& p) {
        ASSERT_EQ(mem_write(d, bp_address(p.base, class_d), uint32_t(p.image.size()), 0, p.image.data(), mwm_write), 1);
    }
};

TEST_F(bp_sim, DataBreakpointsAreRealisedByTheSimulatorsHandler) {
    ASSERT_EQ(d.core_backend.onchip_bp_handler, sim_breakpoints_prepare);
    add(d, 0x2000, 0x20ff, bpt_read | bpt_write, 0, 0, nullptr, nullptr, class_d);
    ASSERT_EQ(d.bp.validity, 0);
    const auto r = list_records(d.bp.onchip);
    // ReadWrite was split, so there is one record for each access.
    ASSERT_EQ(r.size(), 2u);
    // A data breakpoint has no code to save, so the handler keeps the kind of access in the first
    // byte: 1 for read, 2 for write.
    EXPECT_EQ(r[0].saved_code[0], 1);
    EXPECT_EQ(r[1].saved_code[0], 2);
    ASSERT_EQ(sim_watch_ranges(d).size(), 2u);
    // The bus rebuilds its map of watched addresses when the go programs a
    // changed set, not again for the same set; clearing rebuilds it empty.
    static int rebuilds;
    // Static, so that the lambda can count without a capture; set to zero here because the value
    // would survive a repeated run.
    rebuilds = 0;
    d.core_backend.services.sim_callback_map_rebuild = [](debugger_state&) { ++rebuilds; };
    onchip_breakpoints_refresh(d);
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(rebuilds, 1);
    bp_onchip_handler_call(d, bhk_clear);
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(d.bp.sim.prepared, 0);
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(rebuilds, 3);
    // The last argument is true for a write. 0x2080 lies inside 0x2000--0x20ff and 0x3000 lies
    // outside it.
    EXPECT_EQ(sim_trigger_check(d, 0x2080, 0, 4, false), 1);
    EXPECT_EQ(sim_trigger_check(d, 0x3000, 0, 4, true), 0);

    // A 4-byte write at a where only a+2 is watched hits at a+2; a read of a
    // write-only range misses.
    bp_reset_all(d);
    add(d, 0x4002, 0x4002, bpt_write, 0, 0, nullptr, nullptr, class_d);
    ASSERT_EQ(d.bp.validity, 0);
    // The access covers 0x4000 to 0x4003 and so takes in 0x4002. The reported address is the
    // watched byte and not the start of the access.
    EXPECT_EQ(sim_trigger_check(d, 0x4000, 0x11223344, 4, true), 1);
    EXPECT_EQ(sim_trigger_offset(d), 0x4002u);
    EXPECT_EQ(d.bp.sim.hit_number, 1u);
    EXPECT_EQ(sim_trigger_check(d, 0x4000, 0, 4, false), 0);
    // Two bytes from 0x3ffc end at 0x3ffd, short of the watched address.
    EXPECT_EQ(sim_trigger_check(d, 0x3FFC, 0, 2, true), 0);

    // A DATA condition of 7 hits only for 7.
    bp_reset_all(d);
    data_value_condition seven{};
    datacond_add_item(seven, {dck_value, 0, 7, 0});
    add(d, 0x5000, 0x5003, bpt_write, bpo_data, 0, &seven, nullptr, class_d);
    ASSERT_EQ(d.bp.validity, 0);
    // Address, size and direction are equal in both checks, so the value written decides.
    EXPECT_EQ(sim_trigger_check(d, 0x5000, 7, 4, true), 1);
    EXPECT_EQ(sim_trigger_check(d, 0x5000, 8, 4, true), 0);
}

TEST_F(bp_sim, ProgramRangesCannotBeRealisedOnTheSimulator) {
    // Breakpoints on a program range need a comparator, and the simulator's handler realises data
    // accesses only.
    add(d, 0x100, 0x1ff, bpt_program);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_nosonchip");
    bp_reset_all(d);
    add(d, 0x100, 0x1ff, bpt_program, bpo_soft);
    EXPECT_EQ(msg_state().last_key, "#emu_norsoft");
}

TEST_F(bp_sim, ASoftwareBreakpointIsTestWrittenWhileTheTargetIsStopped) {
    const ppc_program& p = ppc_program::get("bp_target.S");
    // The program comes from the cross compiler; where that cannot build it, the test is skipped
    // with the reason.
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    load(p);
    const uint32_t fn = p.symbols.at("never_called");
    // Drops the requests of the loading, so the log below holds those of the add alone.
    rec.log.clear();
    add(d, fn, fn, bpt_program);
    ASSERT_EQ(d.bp.validity, 0);
    const auto r = main_records(d);
    ASSERT_EQ(r.size(), 1u);
    // Chosen as a software breakpoint but not installed: while the target is stopped the trap is
    // only tried out, and the go plants it.
    EXPECT_TRUE(r[0].state & bps_soft);
    EXPECT_FALSE(r[0].state & bps_installed);
    EXPECT_EQ(r[0].patch_width, 4);
    // The image starts at p.base, so the offset of the function in it is fn - p.base.
    const uint8_t original[4] = {p.image[fn - p.base], p.image[fn - p.base + 1], p.image[fn - p.base + 2],
                                 p.image[fn - p.base + 3]};
    EXPECT_EQ(std::memcmp(r[0].saved_code, original, 4), 0);
    // A read of 4 bytes, the trap written and verified (a read compared),
    // the code written back and verified; no batched request.
    ASSERT_EQ(rec.codes(), (std::vector<uint8_t>{link_code_read_memory, link_code_write_memory, link_code_read_memory,
                                                 link_code_write_memory, link_code_read_memory}));
    for (const recorded_request& e : rec.log) {
        EXPECT_EQ(e.params[0], fn);
        EXPECT_EQ(e.params[2], 4u);
    }
    // Entry 1 is the first of the two writes and carries the trap instruction 0x7FE00008; entry 3
    // puts the original code back.
    EXPECT_EQ(std::vector<uint8_t>(rec.log[1].data.begin(), rec.log[1].data.begin() + 4),
              (std::vector<uint8_t>{0x7F, 0xE0, 0x00, 0x08}));
    EXPECT_EQ(std::vector<uint8_t>(rec.log[3].data.begin(), rec.log[3].data.begin() + 4),
              std::vector<uint8_t>(original, original + 4));
    // Memory equals objcopy's image again.
    std::vector<uint8_t> back(p.image.size());
    // Reads the whole image back, which would also show a change next to the tested instruction.
    ASSERT_EQ(mem_read(d, bp_address(p.base, class_d), uint32_t(back.size()), 0, back.data()), 1);
    EXPECT_TRUE(back == p.image);
}

TEST_F(bp_sim, ASoftwareBreakpointIsInstalledIntoTheRunningTarget) {
    const ppc_program& p = ppc_program::get("bp_target.S");
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    load(p);
    const uint32_t fn = p.symbols.at("never_called"), start = p.symbols.at("_start");
    // The registers are read from the target before one of them is changed. The mask of all ones
    // replaces the whole program counter.
    ASSERT_EQ(register_file_read(d, true), 1);
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, start);
    // Lets the debugger stop the running target for a moment to change its code.
    d.system.cpu_access = cpu_access_enable;
    emu_go_request(d, go_mode_go);
    ASSERT_NE(d.target.run_state, run_stopped);
    add(d, fn, fn, bpt_program);
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_NE(d.target.run_state, run_stopped);  // restarted after the change
    const auto r = main_records(d);
    ASSERT_EQ(r.size(), 1u);
    // In contrast to the stopped case the trap has to be in memory at once, as no go follows that
    // could plant it.
    EXPECT_TRUE(r[0].state & bps_installed);
    uint8_t plain[4], without[4];
    // The runtime class reads while the target runs. The plain read shows the trap itself; the
    // read without patches puts the saved code in its place.
    ASSERT_EQ(mem_read(d, bp_address(fn, class_p | acc_runtime), 4, 0, plain), 1);
    EXPECT_EQ(std::vector<uint8_t>(plain, plain + 4), (std::vector<uint8_t>{0x7F, 0xE0, 0x00, 0x08}));
    ASSERT_EQ(mem_read_without_patches(d, bp_address(fn, class_p | acc_runtime), without, 4), 1);
    EXPECT_EQ(std::memcmp(without, p.image.data() + (fn - p.base), 4), 0);
    // The same bytes as objdump shows for the function's first instruction.
    scratch_dir dir;
    const std::string elf = dir / "prog.elf";
    const std::string tree = KESTREL_SOURCE_TREE;
    // Builds the same source once more into the scratch directory, to compare against a
    // disassembly that owes nothing to the debugger's own reading.
    ASSERT_EQ(std::system(("python3 '" + tree + "/tools/ppcref.py' build '" + tree +
                           "/tests/debug/programs/bp_target.S' -o '" + elf + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string dis;
    // If the tool does not start, the text stays empty and the search for the label below fails
    // the test.
    if (FILE* f = popen(("powerpc-linux-gnu-objdump -d '" + elf + "'").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) dis.append(buf, n);
        pclose(f);
    }
    const size_t label = dis.find("<never_called>:");
    ASSERT_NE(label, std::string::npos);
    // The line of the label ends in a colon too, so the search starts on the next line. There the
    // first colon follows the address, and the four instruction bytes come after it.
    const size_t colon = dis.find(':', dis.find('\n', label) + 1);
    unsigned b[4] = {};
    ASSERT_EQ(std::sscanf(dis.c_str() + colon + 1, "%x %x %x %x", &b[0], &b[1], &b[2], &b[3]), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(without[i], b[i]);
    // Deleted while running: the code goes back.
    bp_delete_range(d, bp_address(fn), nullptr, bpt_program, 0);
    EXPECT_TRUE(main_records(d).empty());
    ASSERT_EQ(mem_read(d, bp_address(fn, class_p | acc_runtime), 4, 0, plain), 1);
    EXPECT_EQ(std::memcmp(plain, p.image.data() + (fn - p.base), 4), 0);
    EXPECT_NE(d.target.run_state, run_stopped);
    // Stops the target before the fixture is taken down, since the program does not end by itself.
    emu_break(d, 0);
    emu_wait_stopped(d, 100);
}

}  // namespace
}  // namespace ksx::test

// --- the go and the stop on a controller probe ---------------------------------------------------

namespace ksx::test {
namespace {

struct softbp_logged {
    uint32_t offset;
    int width;
    // Zero until the instruction is known; the log's second callback fills it in.
    uint32_t code;
};

struct bp_batch : bp_test {
    fake_backend f;
    // Static because the logging callbacks are lambdas without a capture.
    static inline std::vector<softbp_logged> logged;
    void SetUp() override {
        bp_test::SetUp();
        d.backend.flags = bf_controller;
        // Replaces the back-end with a fake that records the requests and gives the prepared
        // answers.
        d.backend.installed = f.handler();
        d.target.system_state = system_state_up;
        logged.clear();
        // The access log reports in two steps: this one gives address and width before the code is
        // known, and accesses of other kinds are passed over.
        d.memory.services.access_log = [](debugger_state&, const address_value& a, uint32_t, int width, int kind) {
            if (kind == mak_softbp) logged.push_back({a.offset, width, 0});
        };
        d.memory.services.access_log_complete = [](debugger_state&, const uint8_t* code, uint32_t) {
            // Fills in the code of the latest entry, and only while it is still 0, so the
            // completion of some other access cannot overwrite an entry already filled.
            if (!logged.empty() && logged.back().code == 0) logged.back().code = get_u32be(code);
        };
    }
    // A reply of n entries of request 64, each with the status (the first
    // entry's status `first`).
    static fake_reply entries(int n, uint8_t first) {
        // Entries start as zeros; then each gets a status, the trap as its code and a no-op
        // (0x60000000) as the saved original.
        fake_reply r;
        r.data.assign(size_t(n) * bp_batch_entry_size, 0);
        for (int i = 0; i < n; ++i) {
            uint8_t* e = r.data.data() + size_t(i) * bp_batch_entry_size;
            // Only entry 0 takes the chosen status, so a test can make exactly one entry of the
            // reply fail.
            e[bp_batch_field::status] = i == 0 ? first : 1;
            const uint8_t trap[4] = {0x7F, 0xE0, 0x00, 0x08}, code[4] = {0x60, 0x00, 0x00, 0x00};
            std::memcpy(e + bp_batch_field::code, trap, 4);
            std::memcpy(e + bp_batch_field::saved, code, 4);
        }
        return r;
    }
};

TEST_F(bp_batch, ThreeHundredSoftwareBreakpointsGoIn255BatchedAnd45Singly) {
    for (uint32_t i = 0; i < 300; ++i) add(d, 0x1000 + 4 * i, 0x1000 + 4 * i, bpt_program, bpo_soft, baf_no_commit);
    bp_commit(d);
    ASSERT_EQ(d.bp.validity, 0);
    // The commit has made requests of its own; from here on only those of the go are counted.
    f.seen.clear();
    f.answer(link_code_soft_breakpoints, entries(255, 1));
    // Away from all the breakpoints, which begin at 0x1000, so the go has no breakpoint to step
    // off first.
    d.registers.words[regw::pc] = 0x800;
    EXPECT_EQ(bp_go_prepare(d, go_mode_go), 0u);
    std::vector<size_t> batches;
    size_t singles = 0;
    for (size_t i = 0; i < f.seen.size(); ++i) {
        if (f.seen[i].code == link_code_soft_breakpoints) batches.push_back(i);
        if (f.seen[i].code == link_code_write_memory) ++singles;
    }
    // One request holds at most 255 entries, and its count is sent in the core_select field. The
    // 45 left over from 300 are written one by one as memory writes.
    ASSERT_EQ(batches.size(), 1u);
    const recorded_request& q = f.seen[batches[0]];
    EXPECT_EQ(q.head[link_field::request_option], bpb_set);
    EXPECT_EQ(q.head[link_field::core_select], 255);
    // A header of 144 bytes and 255 entries of 28 bytes: 7284 in all.
    EXPECT_EQ(request_send_length(q.length), 144u + 28u * 255u);
    // The reply brings the entries back in the data area: the link must take it whole.
    EXPECT_EQ(request_accept_length(q.length), 144u + 28u * 255u);
    // Golden bytes of the first entry: width 4, logical and physical
    // address and class (bit 29 clear), the breakpoint instruction.
    const uint8_t golden[28] = {4, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x00, 0x00, 0x11, 0x00, 0x10,
                                0, 0, 0x00, 0x00, 0x00, 0x11, 0x7F, 0xE0, 0x00, 0x08, 0, 0, 0, 0};
    ASSERT_GE(q.data.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(q.data.begin(), q.data.begin() + 28), std::vector<uint8_t>(golden, golden + 28));
    EXPECT_EQ(singles, 45u);
    // Each instruction the batch planted is an entry of the access log
    // (the single writes log themselves as memory writes).
    ASSERT_EQ(logged.size(), 255u);
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].offset, 0x1000u + 4 * uint32_t(i));
        EXPECT_EQ(logged[i].width, 4);
        EXPECT_EQ(logged[i].code, 0x7FE00008u);
    }
    size_t installed = 0;
    // Counts batched and single ones alike: both ways have to set the installed state.
    for (size_t i = 0; i < bp_count(d.bp.main); ++i) installed += bp_is(*d.bp.main.sorted[i], bps_installed);
    EXPECT_EQ(installed, 300u);

    // At the stop: two remove requests; an entry that did not hold its
    // patch gives error 42 with its address (the last breakpoint first).
    f.seen.clear();
    f.script.clear();
    // The first reply has a failing entry 0, the second is good throughout. The sizes 255 and 45
    // match the two requests that the removal sends.
    f.answer(link_code_soft_breakpoints, entries(255, 0));
    f.answer(link_code_soft_breakpoints, entries(45, 1));
    EXPECT_EQ(bp_uninstall_after_stop(d, false), emu_err_bp_verify);
    EXPECT_EQ(d.error.code, emu_err_bp_verify);
    // Entry 0 of the first request is breakpoint 299, at 0x1000 + 4 * 299 = 0x14ac, so the removal
    // works down from the end of the list.
    EXPECT_EQ(emu_error_address(d).offset, 0x1000u + 4 * 299);
    size_t removes = 0;
    for (const recorded_request& e : f.seen) removes += e.code == link_code_soft_breakpoints;
    // Unlike the go, the removal sends the remaining 45 as a batch too.
    EXPECT_EQ(removes, 2u);
    // Even the entry that failed no longer counts as installed.
    for (size_t i = 0; i < bp_count(d.bp.main); ++i) EXPECT_FALSE(bp_is(*d.bp.main.sorted[i], bps_installed));
}

TEST_F(bp_batch, ASoftHandlerIsCalledAgainWhenItSteppedOffThePc) {
    // Statics again, as the handler below has no capture.
    static std::vector<int> calls;
    static bool steps;
    calls.clear();
    steps = true;
    d.core_backend.soft_bp_handler = [](debugger_state&, breakpoint_record* const*, int kind, int* step) {
        calls.push_back(kind);
        // A step word that comes back changed from 0 to 1 reports that the target was stepped. In
        // the second call the word is no longer 0, so the handler does not step again and the loop
        // ends.
        if (steps && *step == 0) *step = 1;
        return 1;
    };
    add(d, 0x1000, 0x1000, bpt_program, bpo_soft);
    calls.clear();  // the commit's check
    EXPECT_EQ(bp_go_prepare(d, go_mode_go), 0u);
    EXPECT_EQ(calls, (std::vector<int>{bhk_program, bhk_program}));
    bp_sort_main(d, false);
    EXPECT_TRUE(bp_is(*d.bp.main.sorted[0], bps_installed));
    // A handler that did not step is called once.
    calls.clear();
    // The step word now comes back unchanged, so the one call is final.
    steps = false;
    EXPECT_EQ(bp_go_prepare(d, go_mode_go), 0u);
    EXPECT_EQ(calls, (std::vector<int>{bhk_program}));
}


// --- the in-circuit emulator's breakpoint memory --------------------------------------------------

struct bp_memory : bp_test {
    fake_backend f;
    void SetUp() override {
        bp_test::SetUp();
        // The fake back-end plays the in-circuit emulator, whose breakpoints live in a memory of
        // the probe and not in the code of the target.
        d.backend.flags = bf_ice;
        d.backend.installed = f.handler();
        d.target.system_state = system_state_up;
    }
    // The entries of the difference requests sent since the last call.
    std::vector<ebm_entry> sent() {
        std::vector<ebm_entry> out;
        for (const recorded_request& r : f.seen) {
            if (r.code != link_code_emulator_query) continue;
            EXPECT_EQ(r.option, ebm_request_option);
            // The request announces its number of entries, which has to agree with the length of
            // the data.
            EXPECT_EQ(r.params[1], r.data.size() / ebm_entry_size);
            for (size_t at = 0; at + ebm_entry_size <= r.data.size(); at += ebm_entry_size) {
                const uint8_t* e = r.data.data() + at;
                // The layout of an entry, little-endian: first and last address of the run, first
                // and last of its segment, the new and the old bits as one byte each, then a
                // 16-bit condition.
                out.push_back({get_u32le(e), get_u32le(e + 4), get_u32le(e + 8), get_u32le(e + 12), e[16], e[17],
                               get_u16le(e + 18)});
            }
        }
        f.seen.clear();
        return out;
    }
    // Gives the bit of the breakpoint memory that a kind holds at present, or 0 when it has none.
    uint16_t bit_of(uint32_t type) const {
        for (int k = 0; k < ebm_kind_count; ++k)
            if (ebm_kinds[k] == type) return d.emulator_bp.bit[k];
        return 0;
    }
};

TEST_F(bp_memory, OneProgramBreakpointSendsItsOneRunAndAnUnchangedCommitNothing) {
    add(d, 0x1000, 0x1000, bpt_program, bpo_hard);
    ASSERT_EQ(d.bp.validity, 0);
    const auto e = sent();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, 0x1000u);
    EXPECT_EQ(e[0].last, 0x1000u);
    // The segment is the stretch of the new map around the run; for a set breakpoint it is the
    // breakpoint itself.
    EXPECT_EQ(e[0].segment_first, 0x1000u);
    EXPECT_EQ(e[0].segment_last, 0x1000u);
    EXPECT_EQ(e[0].new_bits, ebm_program_bit);
    EXPECT_EQ(e[0].old_bits, 0);
    EXPECT_EQ(e[0].condition, ebm_no_condition);
    EXPECT_TRUE(d.emulator_bp.in_use);
    // Only differences to the map in the probe are sent, so committing the same list again
    // produces no entries.
    bp_commit(d);
    EXPECT_TRUE(sent().empty());
    // Deleting it clears the run again, within the gap that is now all.
    bp_delete_range(d, bp_address(0x1000), nullptr, bpt_program, 0);
    const auto cleared = sent();
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].new_bits, 0);
    EXPECT_EQ(cleared[0].old_bits, ebm_program_bit);
    // With no breakpoint left the gap around the cleared run is the whole 32-bit space.
    EXPECT_EQ(cleared[0].segment_first, 0u);
    EXPECT_EQ(cleared[0].segment_last, 0xFFFFFFFFu);
}

TEST_F(bp_memory, KindsKeepTheirBitsAndANewKindTakesAFreedOne) {
    add(d, 0x2000, 0x2003, bpt_read, bpo_hard, baf_no_commit);
    add(d, 0x2100, 0x2103, bpt_write, bpo_hard, baf_no_commit);
    add(d, 0x2200, 0x2200, bpt_alpha);
    ASSERT_EQ(d.bp.validity, 0);
    // Bits are given out from the lowest up, in the order read, write, alpha.
    EXPECT_EQ(bit_of(bpt_read), 0x1);
    EXPECT_EQ(bit_of(bpt_write), 0x2);
    EXPECT_EQ(bit_of(bpt_alpha), 0x4);
    bp_delete_types(d, bp_address(0x2000), bp_address(0x2003), bpt_read);
    // Read has given bit 0x1 back, and Beta takes it. Write and Alpha must not move, since the
    // runs already in the probe carry their bits.
    add(d, 0x2300, 0x2300, bpt_beta);
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_EQ(bit_of(bpt_beta), 0x1);
    EXPECT_EQ(bit_of(bpt_write), 0x2);
    EXPECT_EQ(bit_of(bpt_alpha), 0x4);
    EXPECT_EQ(bit_of(bpt_read), 0);
    // The Beta run carries its bit; the Read run was cleared.
    bool beta = false, read_cleared = false;
    // This is the first look at the log, so it holds the runs of all the commits so far. The two
    // of interest are therefore picked out by address and bits.
    for (const ebm_entry& e : sent()) {
        if (e.first == 0x2300 && e.new_bits == 0x1) beta = true;
        if (e.first == 0x2000 && e.last == 0x2003 && e.new_bits == 0 && e.old_bits == 0x1) read_cleared = true;
    }
    EXPECT_TRUE(beta);
    EXPECT_TRUE(read_cleared);
}

TEST_F(bp_memory, ExclusionsFillTheGapsAndASegmentEndsBeforeTheNextOldRecord) {
    add(d, 0x1000, 0x1fff, bpt_read, bpo_exclude | bpo_hard, baf_no_commit);
    add(d, 0x3000, 0x3fff, bpt_read, bpo_exclude | bpo_hard);
    ASSERT_EQ(d.bp.validity, 0);
    const auto e = sent();
    // The same gaps as on chip: what is not excluded is marked with the bit of Read.
    const uint32_t want[3][2] = {{0, 0xfff}, {0x2000, 0x2fff}, {0x4000, 0xffffffff}};
    ASSERT_EQ(e.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[size_t(i)].first, want[i][0]);
        EXPECT_EQ(e[size_t(i)].last, want[i][1]);
        EXPECT_EQ(e[size_t(i)].new_bits, 0x1);
    }
    // A cleared run lies in a gap of the new map: its segment ends before
    // the next record of the map the probe holds.
    bp_reset_all(d);
    add(d, 0x3000, 0x3000, bpt_program, bpo_hard, baf_no_commit);
    add(d, 0x5000, 0x5000, bpt_program, bpo_hard);
    // The probe now holds 0x3000 and 0x5000; only the changes from that map are wanted.
    f.seen.clear();
    add(d, 0x1000, 0x1000, bpt_program, bpo_hard, baf_no_commit);
    const address_value last = bp_address(0x5000);
    // Deletes both old breakpoints in one commit, which also brings in the new one at 0x1000.
    bp_delete_range(d, bp_address(0x3000), &last, bpt_program, 0);
    const auto moved = sent();
    ASSERT_EQ(moved.size(), 3u);
    // Each row is run start, new bits, segment start and segment end. In the new map one gap runs
    // from 0x1001 to the top; for the run at 0x3000 it is cut at 0x4fff, before the old record at
    // 0x5000, and the run at 0x5000 then reaches to the end.
    const uint32_t runs[3][4] = {{0x1000, 0x80, 0x1000, 0x1000}, {0x3000, 0, 0x1001, 0x4FFF},
                                 {0x5000, 0, 0x1001, 0xFFFFFFFF}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(moved[size_t(i)].first, runs[i][0]);
        EXPECT_EQ(moved[size_t(i)].new_bits, runs[i][1]);
        EXPECT_EQ(moved[size_t(i)].segment_first, runs[i][2]);
        EXPECT_EQ(moved[size_t(i)].segment_last, runs[i][3]);
    }
}

TEST_F(bp_memory, WhileTheMmuTranslatesEachPhysicalPieceIsARun) {
    // Pages of 4 KB: 0x10000000 maps to 0x2000, 0x10001000 to 0x8000, the
    // rest has no translation.
    d.memory.services.mmu_on = [](debugger_state&) { return true; };
    // Translates the address in place and shortens the length to what is left of the page, so the
    // caller has to come back for the rest. False means that the page has no translation.
    d.memory.services.mmu_translate = [](debugger_state&, address_value& a, uint32_t* length) {
        const uint32_t page = a.offset & ~0xFFFu, in_page = a.offset & 0xFFFu;
        if (page != 0x10000000u && page != 0x10001000u) return false;
        a.offset = (page == 0x10000000u ? 0x2000u : 0x8000u) + in_page;
        *length = std::min<uint32_t>(*length, 0x1000u - in_page);
        return true;
    };
    // The range crosses a page: 0x10000ff0--0x10000fff becomes 0x2ff0--0x2fff, and
    // 0x10001000--0x1000100f becomes 0x8000--0x800f. The physical pieces do not join, hence two
    // runs.
    add(d, 0x10000FF0, 0x1000100F, bpt_program, bpo_hard);
    ASSERT_EQ(d.bp.validity, 0);
    const auto e = sent();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].first, 0x2FF0u);
    EXPECT_EQ(e[0].last, 0x2FFFu);
    EXPECT_EQ(e[1].first, 0x8000u);
    EXPECT_EQ(e[1].last, 0x800Fu);
    // This page has no translation, so no physical run can be formed and the commit fails with the
    // message for the address conversion.
    add(d, 0x20000000, 0x20000000, bpt_program, bpo_hard);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_nconvahard");
}

TEST_F(bp_memory, AFifthKindAndMixedOverlapsFail) {
    add(d, 0x3000, 0x3000, bpt_read, bpo_hard, baf_no_commit);
    add(d, 0x3010, 0x3010, bpt_write, bpo_hard, baf_no_commit);
    add(d, 0x3020, 0x3020, bpt_alpha, 0, baf_no_commit);
    add(d, 0x3030, 0x3030, bpt_beta, 0, baf_no_commit);
    // Read, Write, Alpha and Beta take the four bits there are, so Charly finds none. The commit
    // fails as a whole and nothing reaches the probe.
    add(d, 0x3040, 0x3040, bpt_charly);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_toomanybpt");
    EXPECT_TRUE(sent().empty());
    bp_reset_all(d);
    add(d, 0x4000, 0x40ff, bpt_program, bpo_hard, baf_no_commit);
    // The two ranges share 0x4080--0x40ff, where one would stop and the other enable the trace.
    // One stretch of memory cannot carry both, so the mix is refused.
    add(d, 0x4080, 0x417f, bpt_program, bpo_hard | bpo_trace_enable);
    EXPECT_EQ(d.bp.validity, -1);
    EXPECT_EQ(msg_state().last_key, "#emu_nosbpmix");
}

}  // namespace
}  // namespace ksx::test
