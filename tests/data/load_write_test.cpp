// The load's block writer on a recording target: access widths of
// unaligned blocks, merged head units, partial verify, byte split and
// SWAP, a refused write, COMPARE and DIFF; the write queue on an
// asynchronous ring whose probe answers late.
#include <cstring>
#include <map>
#include <vector>

#include "data/data_load.h"
#include "data/write_queue.h"
#include "debug/address_classes.h"
#include "debug/debug_fixture.h"
#include "debug/target_memory.h"
#include "loaders/load_job.h"

namespace ksx::test {
namespace {

// The defaulted comparison covers all four fields, so a whole log can be matched against an
// expected list in one check, order included.
struct access {
    uint8_t code;
    uint32_t address, length;
    int width;
    bool operator==(const access&) const = default;
};

// Stands in for the target's memory behind the synchronous link. Requests are logged before their
// outcome is decided, so a refused write still shows in the log although its bytes stay out of
// memory.
struct write_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0xEE);
    std::vector<access> log;
    int refuse_write = 0;  // the n-th write (1-based) is refused
    int writes = 0;
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<write_target*>(self);
        // The mask folds the address into the 64 KB array, but bounds just the start: a test block
        // has to end at or below the array's top. The log keeps the unmasked address.
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        t.log.push_back({link_request_code(r), link_address(r), n, link_width(r)});
        // Done is the default result; the refusal below overwrites it. A request that is neither a
        // read nor a write is answered as done without touching memory.
        link_set_result(r, link_result_done);
        if (link_request_code(r) == link_code_write_memory) {
            // Counting happens before the comparison, so the first write is number 1 and a
            // refuse_write of 0 matches none.
            if (++t.writes == t.refuse_write) {
                link_set_result(r, emu_err_bus_error);
                return 16;
            }
            std::memcpy(t.bytes.data() + a, link_data(r), n);
        } else if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            // A read reply carries its data, so the returned length is the data field's offset
            // plus n; the other replies return a fixed 16.
            return int(link_field::data + n);
        }
        return 16;
    }
    std::vector<access> writes_only() const {
        std::vector<access> out;
        for (const access& e : log)
            if (e.code == link_code_write_memory) out.push_back(e);
        return out;
    }
};

// Routes the load's requests into the recording target and points the job at the fixture's
// debugger. Settings start from their defaults; a test changes just the fields it is about.
struct load_write_test : debug_test {
    write_target target;
    load_job job;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = {write_target::handle, &target, nullptr, "write"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        job.debugger = &d;
        load_settings_defaults();
    }
    // Replaces the whole settings object, which also clears aborted. A test that goes on after a
    // failed load needs this, because an aborted job refuses further writes. The job's own fields,
    // such as with_warnings and apu_write, are kept.
    void load_settings_defaults() { job.settings = load_settings{}; }
    static address_value at(uint32_t offset) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = 0x21100000;
        return a;
    }
    // Counts up from 1 and wraps at 256: byte 0 is 1, byte 254 is 255, byte 255 is 0. Short ramps
    // therefore contain neither 0 nor the 0xEE filler, and a byte that was not written stands out.
    static std::vector<uint8_t> ramp(uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i + 1);
        return v;
    }
};

// Above 32 bytes the block is cut at eight-byte boundaries. For 33 bytes at 0x1001, 7 bytes reach
// 0x1008, the body takes 24 up to 0x1020 and 2 remain. Each edge piece uses the widest access that
// divides both its address and its length, so that tail goes out with width 2 and the head with
// width 1.
TEST_F(load_write_test, automatic_width_splits_long_unaligned_blocks_around_an_eight_byte_body) {
    const struct {
        uint32_t address, length;
        std::vector<access> want;
    } cases[] = {
        {0x1001, 40, {{link_code_write_memory, 0x1001, 7, 1}, {link_code_write_memory, 0x1008, 32, 8},
                      {link_code_write_memory, 0x1028, 1, 1}}},
        {0x1004, 40, {{link_code_write_memory, 0x1004, 4, 4}, {link_code_write_memory, 0x1008, 32, 8},
                      {link_code_write_memory, 0x1028, 4, 4}}},
        {0x1008, 40, {{link_code_write_memory, 0x1008, 40, 8}}},
        {0x1002, 30, {{link_code_write_memory, 0x1002, 30, 2}}},   // 32 bytes or less: natural width
        {0x1001, 33, {{link_code_write_memory, 0x1001, 7, 1}, {link_code_write_memory, 0x1008, 24, 8},
                      {link_code_write_memory, 0x1020, 2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        target.log.clear();
        const auto data = ramp(c.length);
        ASSERT_EQ(load_write_block(job, at(c.address), c.length, data.data()), 1);
        EXPECT_EQ(target.writes_only(), c.want);
        EXPECT_EQ(0, std::memcmp(target.bytes.data() + c.address, data.data(), c.length));
    }
    // DUALPORT keeps the natural width.
    target.log.clear();
    // The same length at an odd address would be split under the default settings; here it has to
    // stay one access of width 1.
    job.settings.dual_port = true;
    const auto data = ramp(40);
    ASSERT_EQ(load_write_block(job, at(0x2001), 40, data.data()), 1);
    ASSERT_EQ(target.writes_only().size(), 1u);
    EXPECT_EQ(target.writes_only()[0].width, 1);
}

// Nine bytes from 0x1001 to 0x1009 touch the units at 0x1000, 0x1004 and 0x1008. The outer two are
// only partly covered, so each is read, merged and written back whole; the middle one is fully
// covered and needs no read.
TEST_F(load_write_test, a_fixed_unit_merges_the_head_and_tail_into_their_units) {
    job.settings.access_width = 4;
    const auto data = ramp(9);
    ASSERT_EQ(load_write_block(job, at(0x1001), 9, data.data()), 1);
    const std::vector<access> want = {
        {link_code_read_memory, 0x1000, 4, 4},  {link_code_write_memory, 0x1000, 4, 4},
        {link_code_write_memory, 0x1004, 4, 4}, {link_code_read_memory, 0x1008, 4, 4},
        {link_code_write_memory, 0x1008, 4, 4},
    };
    EXPECT_EQ(target.log, want);
    // The filler at 0x1000, 0x100A and 0x100B has to survive: those bytes belong to the merged
    // units but not to the data.
    const uint8_t expect[12] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(target.bytes.data() + 0x1000, expect, 12));
}

TEST_F(load_write_test, partial_verify_checks_one_block_in_sixteen_from_the_first) {
    job.settings.partial_verify = 15;
    const auto data = ramp(16);
    std::vector<int> verified;
    // Blocks are 16 bytes long and 16-byte aligned, so no unit needs merging and a read in the log
    // can only be a verify. With a setting of 15 the distance between verified blocks is 16.
    for (int block = 1; block <= 40; ++block) {
        target.log.clear();
        ASSERT_EQ(load_write_block(job, at(0x1000 + 16 * uint32_t(block)), 16, data.data()), 1);
        bool read_back = false;
        for (const access& e : target.log) read_back |= e.code == link_code_read_memory;
        if (read_back) verified.push_back(block);
    }
    EXPECT_EQ(verified, (std::vector<int>{1, 17, 33}));
}

// With factor 4 and offset 1, source byte i for address 0x100 lands at (0x100 + i) * 4 + 1, that
// is 0x401, 0x405 and 0x409. Each is a single-byte access, so the bytes between them stay
// untouched.
TEST_F(load_write_test, byte_split_and_swap) {
    job.settings.split_factor = 4;
    job.settings.split_offset = 1;
    const auto data = ramp(3);
    ASSERT_EQ(load_write_block(job, at(0x100), 3, data.data()), 1);
    const std::vector<access> want = {{link_code_write_memory, 0x401, 1, 1},
                                      {link_code_write_memory, 0x405, 1, 1},
                                      {link_code_write_memory, 0x409, 1, 1}};
    EXPECT_EQ(target.log, want);
    EXPECT_EQ(target.bytes[0x405], 2);

    // SWAP: pairs exchanged; an odd last byte goes alone to its swapped
    // place and nothing behind the data is read or written.
    for (const uint32_t n : {8u, 7u, 301u}) {
        SCOPED_TRACE(n);
        load_settings_defaults();
        job.settings.split_factor = 2;
        job.settings.swap = true;
        target.log.clear();
        // All sizes use the same address, so the filler has to be restored. Otherwise the 8-byte
        // run would leave its last byte at 0x3006, where the 7-byte run expects 0xEE.
        std::fill(target.bytes.begin(), target.bytes.end(), 0xEE);
        const auto v = ramp(n);
        ASSERT_EQ(load_write_block(job, at(0x3000), n, v.data()), 1);
        // Swapped data stays packed: byte i goes to offset i ^ 1. With n = 7, byte 6 goes to
        // offset 7, which leaves offset 6 as the gap checked next and offset 8 as the first byte
        // behind the data.
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(target.bytes[0x3000 + (i ^ 1)], v[i]) << i;
        if (n & 1) {
            EXPECT_EQ(target.bytes[0x3000 + n - 1], 0xEE);
        }
        EXPECT_EQ(target.bytes[0x3000 + n + (n & 1)], 0xEE);
        for (const access& e : target.log) {
            EXPECT_NE(e.code, link_code_read_memory);
            // The limit is n rounded up to a full pair: 0x3008 for both 7 and 8 bytes.
            EXPECT_LE(e.address + e.length, 0x3000 + n + (n & 1));
        }
        if (n & 1) {
            const access last = target.log.back();
            EXPECT_EQ(last, (access{link_code_write_memory, 0x3000 + n, 1, 1}));
        }
    }
}

TEST_F(load_write_test, a_refused_write_warns_once_and_refuses_later_writes_without_a_request) {
    // The first two blocks go out as one write each, so the refusal hits the third block.
    target.refuse_write = 3;
    const auto data = ramp(8);
    const size_t before = shown.size();
    EXPECT_EQ(load_write_block(job, at(0x1000), 8, data.data()), 1);
    EXPECT_EQ(load_write_block(job, at(0x1008), 8, data.data()), 1);
    EXPECT_EQ(load_write_block(job, at(0x1010), 8, data.data()), -1);
    EXPECT_TRUE(job.settings.aborted);
    EXPECT_TRUE(job.with_warnings);
    // Taken after the refused write, which is itself logged. An unchanged count later proves that
    // both the block write and the fill were turned down before any request was made.
    const size_t requests = target.log.size();
    EXPECT_EQ(load_write_block(job, at(0x1018), 8, data.data()), -1);
    EXPECT_EQ(load_fill_block(job, at(0x1020), 8, 0), -1);
    EXPECT_EQ(target.log.size(), requests);
    EXPECT_EQ(shown.size() - before, 1u);
}

// With separate_unit set, data goes through job.apu_write instead of the link. While that is unset
// the load aborts with its own error code and a single message.
TEST_F(load_write_test, the_apu_load_writes_through_the_apu_service_which_is_absent_here) {
    job.settings.separate_unit = true;
    const auto data = ramp(8);
    const size_t before = shown.size();
    EXPECT_EQ(load_write_block(job, at(0x1000), 8, data.data()), -1);
    EXPECT_EQ(d.error.code, load_apu_absent);
    EXPECT_TRUE(job.settings.aborted);
    EXPECT_TRUE(target.log.empty());   // nothing went to the core's target
    EXPECT_EQ(shown.size() - before, 1u);

    // An installed APU service takes the bytes.
    static std::vector<uint8_t> apu;
    apu.clear();
    load_settings_defaults();
    job.settings.separate_unit = true;
    // Accepts only offset 0x1000, so a result of 1 from the load also shows that the address
    // arrived unchanged.
    job.apu_write = [](debugger_state&, const address_value& a, int, uint32_t n, const uint8_t* bytes) {
        apu.assign(bytes, bytes + n);
        return a.offset == 0x1000 ? int(link_result_done) : int(emu_err_bus_error);
    };
    EXPECT_EQ(load_write_block(job, at(0x1000), 8, data.data()), 1);
    EXPECT_EQ(apu, data);
    // The service has no fill of its own: the fill arrives as four ready bytes of 0x33 through the
    // same call.
    EXPECT_EQ(load_fill_block(job, at(0x1000), 4, 0x33), 1);
    EXPECT_EQ(apu, std::vector<uint8_t>(4, 0x33));
    EXPECT_TRUE(target.log.empty());
}

// Memory differs from the data at 0x1009 and 0x100C. COMPARE reports that as a failure, while DIFF
// returns success and leaves the tracking address at the lower of the two. Neither changes memory.
TEST_F(load_write_test, compare_writes_nothing_and_diff_tracks_the_first_difference) {
    const auto data = ramp(16);
    std::memcpy(target.bytes.data() + 0x1000, data.data(), 16);
    target.bytes[0x1009] ^= 0xFF;
    target.bytes[0x100C] ^= 0xFF;
    job.settings.verify = load_verify_compare;
    EXPECT_EQ(load_write_block(job, at(0x1000), 16, data.data()), -1);
    EXPECT_TRUE(target.writes_only().empty());

    load_settings_defaults();
    job.settings.verify = load_verify_diff;
    mem_compare_report_reset(d);
    target.log.clear();
    EXPECT_EQ(load_write_block(job, at(0x1000), 16, data.data()), 1);
    EXPECT_TRUE(target.writes_only().empty());
    EXPECT_EQ(d.addresses.track_program.offset, 0x1009u);
    EXPECT_EQ(target.bytes[0x1009], uint8_t(data[9] ^ 0xFF));
}

// A probe with a controller that answers each request only at its third
// status poll, so that asynchronous writes stay outstanding and the ring's
// slots fill up. Requests act on the memory when they are sent (the probe
// keeps their order).
struct late_target {
    struct sent {
        uint8_t code;
        uint32_t address, length;
        bool pending;   // sent completion-pending
    };
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0xEE);
    std::vector<sent> log;
    std::map<const link_request*, std::pair<int, uint8_t>> waiting;  // polls so far, final result
    int refuse_write = 0, writes = 0;
    // Serves two kinds of call. A status poll only advances the answer of a request sent earlier
    // and is not logged; anything else is a new request, which is logged, carried out and left
    // pending.
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<late_target*>(self);
        if (link_slot_byte(r) & link_slot_status_poll) {
            auto it = t.waiting.find(&r);
            // The count starts at 0, so the first two polls leave the pending result standing and
            // the third delivers the stored one. Requests are told apart by their address, so a
            // poll must come with the same slot that was sent.
            if (it != t.waiting.end() && ++it->second.first >= 3) {
                link_set_result(r, it->second.second);
                t.waiting.erase(it);
            }
            return 16;
        }
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        t.log.push_back({link_request_code(r), link_address(r), n,
                         (link_slot_byte(r) & link_slot_completion_pending) != 0});
        uint8_t result = link_result_done;
        if (link_request_code(r) == link_code_write_memory) {
            // The refusal is stored, not reported: the sender sees a pending result now and the
            // bus error at the third poll, possibly after it has sent further blocks.
            if (++t.writes == t.refuse_write) result = emu_err_bus_error;
            else std::memcpy(t.bytes.data() + a, link_data(r), n);
        } else if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
        }
        link_set_result(r, link_result_pending);
        // Assignment overwrites an entry left under the same slot, so a reused slot starts again
        // at zero polls.
        t.waiting[&r] = {0, result};
        return int(link_field::data + n);
    }
};

// Runs the same load over the late controller link with an asynchronous ring, so that writes can
// be outstanding while later blocks are handed in.
struct write_queue_test : load_write_test {
    late_target late;
    write_queue queue;
    void SetUp() override {
        load_write_test::SetUp();
        d.backend.controller_link = {late_target::handle, &late, nullptr, "late"};
        request_ring_allocate(d, link_ring_slots);
        backend_select(d, bf_controller);
        d.ring.asynchronous = true;
        d.target.system_state = system_state_up;
        job.queue = &queue;
        // Comes last because the backend, the ring and the job's queue pointer have to be in place
        // first. The first test asserts that async_writes is then on.
        write_queue_init(job);
    }
    std::vector<late_target::sent> writes() const {
        std::vector<late_target::sent> out;
        for (const auto& e : late.log)
            if (e.code == link_code_write_memory) out.push_back(e);
        return out;
    }
};

TEST_F(write_queue_test, pieces_wait_in_order_while_the_ring_is_full) {
    ASSERT_TRUE(job.async_writes);
    const auto data = ramp(16 * 20);
    bool queued = false;
    for (uint32_t b = 0; b < 20; ++b) {
        ASSERT_EQ(load_write_block(job, at(0x1000 + 16 * b), 16, data.data() + 16 * b), 1);
        // Accumulated over the loop, since the queue may drain again between blocks; being active
        // once is enough.
        queued |= queue.active;
        if (queue.active) {
            EXPECT_EQ(job.reader_wait_ms, write_queue_wait_busy_ms);
        }
    }
    EXPECT_TRUE(queued);
    ASSERT_EQ(write_queue_flush(job), 1);
    EXPECT_FALSE(queue.active);
    EXPECT_EQ(job.reader_wait_ms, write_queue_wait_idle_ms);
    EXPECT_TRUE(late.waiting.empty());   // every outstanding write collected
    const auto w = writes();
    ASSERT_EQ(w.size(), 20u);
    // The order is checked by address because the data alone could not show it: the ramp repeats
    // after 256 bytes, so block 16 holds the same bytes as block 0.
    for (uint32_t b = 0; b < 20; ++b) {
        EXPECT_EQ(w[b].address, 0x1000 + 16 * b);
        EXPECT_TRUE(w[b].pending);
    }
    EXPECT_EQ(0, std::memcmp(late.bytes.data() + 0x1000, data.data(), data.size()));
}

TEST_F(write_queue_test, a_write_to_verify_goes_plain_and_is_compared_on_its_next_issue) {
    job.settings.verify = load_verify_write;
    const auto data = ramp(16 * 6);
    for (uint32_t b = 0; b < 6; ++b) ASSERT_EQ(load_write_block(job, at(0x2000 + 16 * b), 16, data.data() + 16 * b), 1);
    ASSERT_EQ(write_queue_flush(job), 1);
    EXPECT_EQ(0, std::memcmp(late.bytes.data() + 0x2000, data.data(), data.size()));
    // Every block: its write, then a read of the same range, before the
    // next block's write; the queued ones were sent as plain writes.
    size_t i = 0;
    int plain = 0;
    for (uint32_t b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        ASSERT_LT(i + 1, late.log.size());
        EXPECT_EQ(late.log[i].code, link_code_write_memory);
        EXPECT_EQ(late.log[i].address, 0x2000 + 16 * b);
        // Adds one for a write sent with completion pending. The total is held only to a minimum
        // of three out of six, as the split between queued and direct writes is not fixed here.
        plain += late.log[i].pending;
        EXPECT_EQ(late.log[i + 1].code, link_code_read_memory);
        EXPECT_EQ(late.log[i + 1].address, 0x2000 + 16 * b);
        i += 2;
    }
    // Twelve entries in all, one write and one read per block; an extra or repeated request would
    // fail here.
    EXPECT_EQ(i, late.log.size());
    EXPECT_GE(plain, 3);
}

TEST_F(write_queue_test, an_outstanding_write_refused_later_aborts_the_load_once) {
    late.refuse_write = 2;
    const auto data = ramp(16);
    const size_t before = shown.size();
    int r = 1;
    // The block whose write is refused may already have been accepted with 1, so the loop runs
    // until a later call notices the failure. The flush has to return -1 whether or not that
    // happened inside the loop.
    for (uint32_t b = 0; b < 12 && r > 0; ++b) r = load_write_block(job, at(0x3000 + 16 * b), 16, data.data());
    EXPECT_EQ(write_queue_flush(job), -1);
    EXPECT_TRUE(job.settings.aborted);
    EXPECT_TRUE(job.with_warnings);
    const size_t requests = late.log.size();
    EXPECT_EQ(load_write_block(job, at(0x4000), 16, data.data()), -1);
    EXPECT_EQ(load_fill_block(job, at(0x4000), 64, 0), -1);
    EXPECT_EQ(late.log.size(), requests);
    EXPECT_EQ(shown.size() - before, 1u);
}

// In each 16-byte stretch the data covers offsets 1 to 9 and the fill 10 to 14, so both share the
// unit at offset 8. The fill's merging read has to follow the data's write to that unit; read too
// early, it would put 0xEE back over offsets 8 and 9.
TEST_F(write_queue_test, fills_and_partial_units_keep_their_place_in_the_queue) {
    job.settings.access_width = 4;
    const auto data = ramp(9);
    for (uint32_t b = 0; b < 8; ++b) {
        ASSERT_EQ(load_write_block(job, at(0x5001 + 16 * b), 9, data.data()), 1);
        // The fill value changes with each block, 0xA0 to 0xA7, so a fill that lands in the wrong
        // stretch is noticed.
        ASSERT_EQ(load_fill_block(job, at(0x500A + 16 * b), 5, uint8_t(0xA0 + b)), 1);
    }
    ASSERT_EQ(write_queue_flush(job), 1);
    for (uint32_t b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        const uint32_t base = 0x5000 + 16 * b;
        EXPECT_EQ(late.bytes[base], 0xEE);
        EXPECT_EQ(late.bytes[base + 15], 0xEE);
        EXPECT_EQ(0, std::memcmp(late.bytes.data() + base + 1, data.data(), 9));
        for (uint32_t k = 10; k < 15; ++k) EXPECT_EQ(late.bytes[base + k], uint8_t(0xA0 + b)) << k;
    }
}

}  // namespace
}  // namespace ksx::test
