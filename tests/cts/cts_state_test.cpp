// Reconstructed memory, its marks and texts, the consistency reports and
// the rules between the CTS settings.
#include <gtest/gtest.h>

#include <cstring>

#include "cts/cts_commands.h"
#include "cts/cts_replay.h"
#include "cts/cts_state.h"

namespace ksx::test {
namespace {

// A target whose memory holds address & 0xFF, with a memory map:
// 0x1000-0x103F volatile, 0x2000-0x20FF InitVar, 0x3000-0x303F const.
uint32_t map_of(cts_state&, uint32_t offset, uint32_t* left) {
    // Each block is half-open: end is the first address after it, so 0x103F still belongs to the
    // first block and 0x1040 does not.
    struct block {
        uint32_t start, end, attributes;
    };
    // The blocks must stay in ascending order without overlap, because the walk takes the first
    // start above the offset as the end of a gap. For 0x1800 the first block is passed over, then
    // 0x2000 lies above it, so the answer is no attributes with 0x800 bytes left.
    static constexpr block blocks[] = {
        {0x1000, 0x1040, cma_volatile}, {0x2000, 0x2100, cma_initvar}, {0x3000, 0x3040, cma_const}};
    for (const block& b : blocks) {
        if (offset >= b.start && offset < b.end) {
            *left = b.end - offset;
            return b.attributes;
        }
        if (offset < b.start) {
            *left = b.start - offset;
            return 0;
        }
    }
    *left = 0;
    // Past the last block, as for 0x4000, no further boundary exists; a left of 0 goes with the
    // empty attributes.
    return 0;
}

// Counts the calls of target_of, which lets a test tell a target read from an answer out of known
// or cached bytes. SetUp clears it for each test.
int reads = 0;
// Fills 64 bytes whatever length is asked for, so out must have room for that many. Byte i is the
// low byte of offset + i, which makes expected values readable from the address.
int target_of(cts_state&, uint32_t offset, uint32_t, uint8_t* out) {
    ++reads;
    for (uint32_t i = 0; i < 64; ++i) out[i] = uint8_t(offset + i);
    return cts_read_done;
}

class cts_memory : public ::testing::Test {
protected:
    void SetUp() override {
        c.services.map_attributes = map_of;
        c.services.target_read = target_of;
        cts_run_reset(c);
        // With both switches off only learned bytes can answer a read; a test that wants target
        // memory turns one on itself.
        c.run->use_memory = false;
        c.run->use_const = false;
        reads = 0;
    }
    void TearDown() override { cts_shutdown(c); }
    // Makes one byte known through a writable page lookup, which creates the page if needed. Marks
    // are ORed in, so a second call for the same address replaces the value but keeps the earlier
    // marks.
    void learn(uint32_t address, uint8_t value, uint8_t extra = 0) {
        cts_page* p = cts_page_lookup(c, address, true);
        p->data[address & 63] = value;
        p->access[address & 63] |= cab_known | extra;
    }
    cts_state c;
};

TEST_F(cts_memory, StatusTextShowsRecordAndSubIndex) {
    c.current = cts_at_record(-1200);
    EXPECT_EQ(cts_status_text(c), "CTS (-1200.)        ");
    // The sub-index is added directly to the record's position, and the text shows it after the
    // record number.
    c.current = cts_at_record(-1200) + 5;
    EXPECT_EQ(cts_status_text(c), "CTS (-1200.5.)        ");
    c.run->busy = true;
    c.current = cts_at_record(7);
    EXPECT_EQ(cts_status_text(c), "CTS (7.) busy        ");
}

TEST_F(cts_memory, NewPagesTakeTheirMarksFromTheMap) {
    EXPECT_EQ(cts_page_lookup(c, 0x1000, true)->access[0], cab_volatile);
    EXPECT_EQ(cts_page_lookup(c, 0x2040, true)->access[5], cab_read);
    // Index 63 is address 0x303F, the last byte of the const block, so the marks reach the end of
    // the page.
    EXPECT_EQ(cts_page_lookup(c, 0x3000, true)->access[63], cab_const);
    EXPECT_EQ(cts_page_lookup(c, 0x4000, true)->access[0], 0);
}

TEST_F(cts_memory, AccessTextCombinesTheBytesMarks) {
    EXPECT_EQ(cts_access_text(c, 0x2000, 16), "      read") << "InitVar, never written";
    EXPECT_EQ(cts_access_text(c, 0x5000, 4), "     never");
    for (uint32_t a = 0x5000; a < 0x5004; ++a) learn(a, 0, cab_read);
    // Now all four bytes are read but only 0x5001 is written, hence the partial write in the text.
    learn(0x5001, 0, cab_written);
    EXPECT_EQ(cts_access_text(c, 0x5000, 4), " p-wr read");
    for (uint32_t a = 0x5000; a < 0x5004; ++a) learn(a, 0, cab_written);
    EXPECT_EQ(cts_access_text(c, 0x5000, 4), " readwrite");
    learn(0x6000, 0, cab_no_read | cab_no_write);
    EXPECT_EQ(cts_access_text(c, 0x6000, 1), "  noaccess");
    EXPECT_EQ(cts_access_text(c, 0x6000, 2), "     never") << "the second byte has no marks";
    learn(0x6001, 0, cab_no_read);
    EXPECT_EQ(cts_access_text(c, 0x6000, 2), "p-noaccess") << "all no_read, some no_write";
    learn(0x6010, 0, cab_no_read);
    EXPECT_EQ(cts_access_text(c, 0x6010, 1), "    noread");
}

TEST_F(cts_memory, ReadsOfPartlyKnownMemory) {
    uint8_t b[4] = {};
    learn(0x5000, 0xAA);
    learn(0x5001, 0xBB);
    EXPECT_EQ(cts_memory_read(c, 0x5000, cts_class_data, b, 2), cts_read_done);
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[1], 0xBB);
    EXPECT_EQ(reads, 0) << "known bytes need no target read";
    EXPECT_EQ(cts_memory_read(c, 0x5000, cts_class_data, b, 4), cts_read_unknown) << "without the target's memory";
    c.run->use_memory = true;
    EXPECT_EQ(cts_memory_read(c, 0x5000, cts_class_data, b, 4), cts_read_done);
    EXPECT_EQ(b[0], 0xAA) << "known bytes override the target's";
    // 0x5002 was never learned, so its value is the target's low address byte, 0x02.
    EXPECT_EQ(b[2], 0x02);
    EXPECT_EQ(b[3], 0x03);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cts_memory_read(c, 0x5002, cts_class_data, b, 2), cts_read_done);
    EXPECT_EQ(reads, 1) << "the second read comes from the target read cache";
    // A volatile block is never answered, known or not.
    learn(0x1000, 0x11);
    EXPECT_EQ(cts_memory_read(c, 0x1000, cts_class_data, b, 1), cts_read_unknown);
    // Lost bytes are not answered from the target.
    learn(0x5010, 0);
    // A plain assignment, not an OR: it removes the known mark that learn has just set. Target
    // memory is still switched on here, so only the lost mark keeps the read from being answered.
    cts_page_lookup(c, 0x5010, true)->access[0x10] = cab_lost;
    EXPECT_EQ(cts_memory_read(c, 0x5010, cts_class_data, b, 1), cts_read_unknown);
    // Register spaces answer 37; program memory is the target's.
    EXPECT_EQ(cts_memory_read(c, 0x100, 0x10000, b, 4), cts_read_unknown);
    EXPECT_EQ(cts_memory_read(c, 0x100, cts_class_program, b, 4), 0);
    // Constant memory with UseConst only.
    c.run->use_memory = false;
    // 0x3004 was never learned and lies in the map's const block, so the target may answer it
    // although use_memory is off again.
    c.run->use_const = true;
    EXPECT_EQ(cts_memory_read(c, 0x3004, cts_class_data, b, 4), cts_read_done);
    EXPECT_EQ(b[0], 0x04);
}

TEST_F(cts_memory, PagesOfAnOlderGenerationAreCopiedBeforeTheyChange) {
    c.generation = 0;
    learn(0x7000, 0x55);
    cts_context saved;
    cts_context_copy(saved, c.run->context);
    cts_page* old_page = cts_page_lookup(c, 0x7000, false);
    // Raising the generation makes the existing page an older one, so the next writable lookup has
    // to copy it. Without this step the write of 0x66 would reach the saved context too.
    c.generation = 1;
    EXPECT_EQ(cts_page_lookup(c, 0x7000, false), old_page) << "a read never copies";
    cts_page* fresh = cts_page_lookup(c, 0x7000, true);
    ASSERT_NE(fresh, old_page);
    fresh->data[0] = 0x66;
    EXPECT_EQ(old_page->data[0], 0x55) << "the saved context keeps its page";
    EXPECT_EQ(cts_page_lookup(c, 0x7000, true), fresh) << "the copy is changed in place from now on";
    cts_context_copy(c.run->context, saved);
    EXPECT_EQ(cts_page_lookup(c, 0x7000, false)->data[0], 0x55);
}

TEST_F(cts_memory, StackFramesAreMarkedOnlyWhereThereArePages) {
    // Starts the count at zero, so the 1 expected at the end comes from the oversized frame alone.
    c.run->context.mismatches = 0;
    cts_mark_stack_allocated(c, 0x8000, 16);
    EXPECT_EQ(cts_page_lookup(c, 0x8000, false), nullptr) << "no page: nothing marked";
    learn(0x9000, 1);
    // One byte below the 64 KB that is reported further down, so this frame is still marked. The
    // new frame loses only the right to be read; releasing it takes away writing as well.
    cts_mark_stack_allocated(c, 0x9000, 65535);
    EXPECT_EQ(cts_page_lookup(c, 0x9000, false)->access[0] & (cab_no_read | cab_no_write), cab_no_read);
    cts_mark_stack_released(c, 0x9000, 8);
    EXPECT_EQ(cts_page_lookup(c, 0x9000, false)->access[0] & (cab_no_read | cab_no_write),
              cab_no_read | cab_no_write);
    cts_mark_stack_released(c, 0x9040, 65536);
    EXPECT_EQ(c.run->context.mismatches, 1) << "a frame of 64 KB is reported, not marked";
}

TEST_F(cts_memory, ReportsAreShownOnlyInTheWarningCheckAndCountedInTrials) {
    c.notices.clear();
    c.generation = -1;
    c.replay_position = cts_at_record(42);
    cts_report_mismatch(c, "bus read word not as expected", 0x1234, 0x5678);
    EXPECT_TRUE(c.notices.empty()) << "not in the warning check";
    EXPECT_EQ(c.run->context.mismatches, 1);
    // The same report is now shown: the earlier call only raised the mismatch count, while this
    // one adds a notice and requests a stop.
    c.check_mode = -2;
    cts_report_mismatch(c, "bus read word not as expected", 0x1234, 0x5678);
    ASSERT_EQ(c.notices.size(), 1u);
    EXPECT_EQ(c.notices[0], "at 42: bus read word not as expected 0x00001234 (expected:0x00005678)");
    EXPECT_TRUE(c.stop_request);
    // A nonzero suppression turns reports into a count: it goes from 1 to 2 and the list stays at
    // one notice.
    c.report_suppression = 1;
    cts_report_inconsistency(c, "could not close gap", 0x100);
    EXPECT_EQ(c.report_suppression, 2) << "counted during a trial";
    EXPECT_EQ(c.notices.size(), 1u);
}

TEST_F(cts_memory, MemoryStatisticsCountWhatThePoolsHold) {
    // One learned byte needs one page and three page tables, 780 / 3 = 260 for each table. A
    // change to either layout changes the expected texts.
    learn(0x5000, 1);
    const std::vector<std::string> l = cts_memory_statistics(c);
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[2], "Page tables:        780 (3)");
    EXPECT_EQ(l[3], "Pages:              164 (1)");
}

TEST(cts_settings, FlagsFollowEachOther) {
    cts_state c;
    cts_reset_settings(c);
    EXPECT_TRUE(c.settings.use_sim);
    // Selective trace and the memory, register and cache settings exclude each other: setting it
    // clears those three, and setting use_memory afterwards clears it again.
    cts_set_flag(c, cfs_selective_trace, true);
    EXPECT_FALSE(c.settings.use_memory);
    EXPECT_FALSE(c.settings.use_register);
    EXPECT_FALSE(c.settings.use_cache);
    cts_set_flag(c, cfs_use_memory, true);
    EXPECT_FALSE(c.settings.selective_trace);
    // The simulator must go off first, since the test is that use_register is then refused.
    cts_set_flag(c, cfs_use_sim, false);
    cts_set_flag(c, cfs_use_register, true);
    EXPECT_FALSE(c.settings.use_register) << "without the simulator no registers";
    // The mode is written directly, so cts_apply_settings has to derive simulate and
    // interval_shift from it. use_sim is still off here, yet the CACHE mode simulates.
    c.settings.mode = ctm_cache;
    cts_apply_settings(c);
    EXPECT_TRUE(c.simulate) << "the CACHE mode simulates";
    EXPECT_EQ(c.interval_shift, 15);
    c.settings.mode = ctm_memory;
    cts_apply_settings(c);
    EXPECT_FALSE(c.simulate);
    // An interval spans 1 << interval_shift records: 4096 here against 32768 in the CACHE mode.
    EXPECT_EQ(c.interval_shift, 12);
    EXPECT_ANY_THROW(cts_step(c, false)) << "no stepping in the MEMORY mode";
    const std::vector<std::string> store = cts_store_lines(c);
    EXPECT_EQ(store[1], "CTS.MODE MEMORY");
}

}  // namespace
}  // namespace ksx::test
