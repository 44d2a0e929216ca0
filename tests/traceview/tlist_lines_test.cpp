// Line building of the trace list: raw record lines, records outside the
// trace, executed-instruction and source lines, groups, and the hiding
// options.
#include <gtest/gtest.h>

#include <vector>

#include "tlist_source_fixture.h"
#include "traceview/list/tlist_lines.h"

namespace ksx::test {
namespace {

struct line_world {
    // Addresses below 0x2000 form group 1, those above group 2; one of
    // them may be hidden.
    static inline int hidden_group = 0;
    static inline uint32_t source_at = 0xFFFFFFFF;
    static int group_of(void*, uint32_t address, uint32_t, bool* visible) {
        const int g = address < 0x2000 ? 1 : 2;
        *visible = g != hidden_group;
        return g;
    }
    static int source_lines(void*, uint32_t address, uint32_t) { return address == source_at ? 2 : 0; }
    static tlist_line_services make() {
        tlist_line_services s = tlist_line_services_default();
        s.group_of = group_of;
        s.source_lines_at = source_lines;
        return s;
    }
};

struct tlist_lines_test : ::testing::Test {
    vector_source src;
    tlist_fetch f;
    tchart_services sv = tchart_services_default();
    tlist_line_services ls = line_world::make();
    void SetUp() override {
        line_world::hidden_group = 0;
        line_world::source_at = 0xFFFFFFFF;
        tlist_fetch_init(f, 1024);
        // fetch, write, fetch, write ... from record 0 on.
        for (int i = 0; i < 12; ++i)
            src.add(bus_cycle(i % 2 ? tcy_write : tcy_fetch, (i % 2 ? 0x8000 : 0x1000) + 4 * uint32_t(i), 0xF,
                              0x38600000ull << 32, 10 * i));
    }
    // The kinds of the shown lines (lines > 0) up to the end line, without
    // the record-start mark of instruction lines.
    std::vector<int> kinds() const {
        std::vector<int> k;
        for (const tlist_line& l : f.lines) {
            if (l.kind == tlk_end) break;
            if (l.lines) k.push_back(l.kind & ~int(tlm_first_bit));
        }
        return k;
    }
};

TEST_F(tlist_lines_test, WithoutExpansionEveryRecordIsOneRecordLine) {
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 2, 6, 0), 0);
    EXPECT_EQ(kinds(), (std::vector<int>(5, tlk_record)));
    for (int i = 0; i < 5; ++i) {
        const tlist_line& l = f.lines[size_t(i)];
        EXPECT_EQ(l.position, trace_position(2 + i));
        EXPECT_EQ(l.time, 10 * (2 + i));
        EXPECT_EQ(l.record->address.offset, l.address);
    }
    EXPECT_EQ(f.lines[5].kind, tlk_end);
}

TEST_F(tlist_lines_test, RecordsOutsideTheTraceAreNotReadLines) {
    src.renumber(-4);  // records -4 .. 7
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, -7, -3, 0), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_not_read, tlk_not_read, tlk_not_read, tlk_record, tlk_record}));
    // They show the trace's first record, without time.
    EXPECT_EQ(f.lines[0].record->address.offset, 0x1000u);
    EXPECT_FALSE(trace_time_valid(f.lines[0].time));
    EXPECT_EQ(f.lines[3].position, trace_position(-4));
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 6, 9, 0), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_record, tlk_record, tlk_not_read, tlk_not_read}));
    EXPECT_EQ(f.lines[3].position, trace_position(9));
}

TEST_F(tlist_lines_test, AsmShowsTheExecutedInstructionBeforeItsFetch) {
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 4, 6, tlf_asm), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_instruction, tlk_record, tlk_record, tlk_instruction, tlk_record}));
    const tlist_line& ins = f.lines[0];
    EXPECT_EQ(ins.address, 0x1010u);
    ASSERT_NE(ins.bytes, nullptr);
    EXPECT_EQ(ins.bytes[0], 0x38);
    EXPECT_EQ(ins.position, trace_position(4));
    // The context before the range was read for the prefetch.
    EXPECT_LT(f.read_first, 4);
}

TEST_F(tlist_lines_test, SourceLinesOnlyDropInstructionsWithoutASourceLine) {
    line_world::source_at = 0x1018;
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 4, 8, tlf_hll), 0);
    std::vector<int> want = {tlk_record, tlk_record, tlk_source, tlk_record, tlk_record, tlk_record};
    EXPECT_EQ(kinds(), want);
    for (const tlist_line& l : f.lines)
        if (l.kind == tlk_source) {
            EXPECT_EQ(l.lines, 2);
            EXPECT_EQ(l.address, 0x1018u);
        }
    // With the instructions shown, the source lines follow the instruction.
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 6, 6, tlf_hll | tlf_asm), 0);
    ASSERT_EQ(f.lines[0].kind & ~uint16_t(tlm_first_bit), uint16_t(tlk_instruction) | uint16_t(tlm_source_follows));
    EXPECT_EQ(f.lines[0].lines, 3);
}

TEST_F(tlist_lines_test, ALabelLineGoesBeforeAnInstructionASymbolStartsAt) {
    ls.has_label = [](void*, uint32_t address, uint32_t) { return address == 0x1010; };
    auto instruction_at = [&](uint32_t address) -> const tlist_line* {
        for (const tlist_line& l : f.lines) {
            if (l.kind == tlk_end) break;
            const bool instruction =
                (l.kind & tlk_instruction) && (l.kind & ~uint32_t(0xFF | tlm_label | tlm_status_4000000)) == 0;
            if (instruction && l.address == address)
                return &l;
        }
        return nullptr;
    };
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 4, 6, tlf_asm | tlf_symbol), 0);
    const tlist_line* labelled = instruction_at(0x1010);
    const tlist_line* plain = instruction_at(0x1018);
    ASSERT_TRUE(labelled && plain);
    EXPECT_TRUE(labelled->kind & tlm_label);
    EXPECT_TRUE(labelled->kind & tlm_first_bit);
    EXPECT_EQ(labelled->lines, 2);
    EXPECT_FALSE(plain->kind & tlm_label);
    EXPECT_EQ(plain->lines, 1);
    // Symbolic addresses are asked for with the instructions: without them
    // no label line.
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 4, 6, tlf_asm), 0);
    ASSERT_NE(instruction_at(0x1010), nullptr);
    EXPECT_FALSE(instruction_at(0x1010)->kind & tlm_label);
    EXPECT_EQ(instruction_at(0x1010)->lines, 1);
}

TEST_F(tlist_lines_test, AHiddenFirstGroupRemovesTheLinesAlreadyMade) {
    // Records 3.. : write (group 2), fetch (group 1), ...; group 1 hidden.
    line_world::hidden_group = 1;
    for (trace_record& r : src.records) r.record_class = 0x2;
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 3, 4, tlf_asm), 0);
    // The write's line went with the hidden first group, and the fetch's
    // record is hidden with its group.
    EXPECT_TRUE(kinds().empty());
    // A change to a shown group later adds a group-change line.
    line_world::hidden_group = 2;
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 2, 2, tlf_asm), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_instruction, tlk_record}));
}

TEST_F(tlist_lines_test, HidingOptionsLookAtTheClassByte) {
    src.records[5].record_class = 0x2;
    src.records[5].cycle |= 0x8;  // a dummy cycle
    src.records[6].record_class = 0x2;
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 4, 7, tlf_no_dummy | tlf_asm), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_instruction, tlk_record, tlk_instruction, tlk_record, tlk_record}));
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 4, 7, tlf_records_only), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_record, tlk_record}));
    // NoCycle: in a run of records, those after the first with the class bit.
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 5, 7, tlf_no_cycle), 0);
    EXPECT_EQ(kinds(), (std::vector<int>{tlk_record, tlk_record}));
}

TEST_F(tlist_lines_test, ContextLinesSurroundTheRange) {
    ASSERT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 0, 1, 0x40), 0);
    ASSERT_EQ(f.before.size(), 2u);
    ASSERT_EQ(f.after.size(), 2u);
    EXPECT_EQ(f.before[0].position, trace_position(-2));
    EXPECT_EQ(f.before[0].outside, 1u);
    EXPECT_EQ(f.after[1].position, trace_position(3));
    EXPECT_EQ(f.after[1].outside, 0u);
}

TEST_F(tlist_lines_test, AReadErrorEndsTheFetch) {
    src.fail_at = 5;
    EXPECT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 3, 7, 0), int(trr_no_access));
    EXPECT_EQ(tlist_fetch_lines(f, sv, ls, src.source, 6, 7, tlf_asm), int(trr_no_access));  // in the context
}

}  // namespace
}  // namespace ksx::test
