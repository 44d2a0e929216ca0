// The target memory access layer: automatic widths, chained pieces, the
// run-time rules of controller probes and of the other back-ends (stopping
// the target for one access), write modes and verify, the host VM, read with
// status, the monitor's shadow, the data channel and flag memory; on a
// scripted back-end and on the real simulator with a program built by the
// cross compiler.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/debugger_install.h"
#include "core/recovery.h"
#include "debug/debugger_start.h"
#include "debug/target_memory.h"
#include "debug_fixture.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

// Builds a target address from an offset and a class word; every other member is
// value-initialised. Tests pass class_p, class_vm or a class with run-time bits added where the
// default data class is not wanted.
address_value at(uint32_t offset, uint32_t cls = class_d) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

// A target memory behind a scripted back-end without a controller: reads
// and writes of code 10/11 go to `bytes`.
struct memory_backend {
    // The size of this vector is the end of target memory: tests resize it to move the point from
    // which accesses fail with a bus error.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x20000);
    // Filled before the request is carried out, so refused requests count as well.
    std::vector<recorded_request> seen;
    uint8_t status_running = 0;  // data byte 0 of the status reply
    // The return value is the length of the reply in bytes. The result is preset to done, and a
    // failing case overwrites it afterwards.
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& m = *static_cast<memory_backend*>(self);
        m.seen.push_back(record_of(r, length));
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r), n = link_length(r);
        switch (link_request_code(r)) {
            case link_code_read_memory:
                // A transfer reaching past the end fails as a whole and copies nothing. With 0x402
                // bytes, a write of 8 at 0x3FE would end at 0x406, so even the four bytes that
                // exist stay as they were.
                if (a + n > m.bytes.size()) link_set_result(r, emu_err_bus_error);
                else std::memcpy(link_data(r), m.bytes.data() + a, n);
                return int(link_field::data + n);
            case link_code_write_memory:
                if (a + n > m.bytes.size()) link_set_result(r, emu_err_bus_error);
                else std::memcpy(m.bytes.data() + a, link_data(r), n);
                return 36;
            case link_code_status:
                link_data(r)[0] = m.status_running;
                return 148;
            // A break clears the flag, so the next status reply reports a stopped target. Nothing
            // in this handler sets the flag again, not even the go that follows a stopped access;
            // a test that needs a running target sets it itself.
            case link_code_break:
                m.status_running = 0;
                return 16;
            default:
                return 16;
        }
    }
    // The handler holds a plain pointer to this object, which must therefore stay alive and in
    // place for as long as the handler is installed.
    target_handler handler() { return {handle, this, nullptr, "memory"}; }
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const auto& e : seen) out.push_back(e.code);
        return out;
    }
};

// Joins the debugger state to the scripted back-end: system up, memory access through the CPU, and
// a back-end flag for which a run-time access needs the target stopped. Tests change the flags, or
// install another handler, after this set-up.
struct target_memory_test : debug_test {
    memory_backend target;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = target.handler();
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
    }
};

// The expected width is the largest of 1, 2, 4 and 8 that divides both address and length. 0x1002
// with 6 bytes gives 2; 0x1004 with 8 bytes gives 4, because the address is not a multiple of 8;
// 0x1000 with 3 bytes gives 1 because of the length.
TEST_F(target_memory_test, AutomaticWidthIsTheWidestTheAlignmentAllows) {
    struct {
        uint32_t address, length;
        int width;
    } cases[] = {{0x1002, 6, 2}, {0x1001, 6, 1}, {0x1000, 16, 8}, {0x1004, 8, 4}, {0x1000, 3, 1}, {0x1100, 2, 2}};
    for (const auto& c : cases) {
        target.seen.clear();
        uint8_t buf[16];
        ASSERT_EQ(mem_read(d, at(c.address), c.length, 0, buf), 1);
        ASSERT_EQ(target.seen.size(), 1u);
        // The parameters of a recorded memory request are address, class, length and width, in
        // this order; the other tests index them the same way.
        EXPECT_EQ(target.seen[0].params[3], uint32_t(c.width)) << std::hex << c.address << " " << c.length;
        EXPECT_EQ(target.seen[0].params[1], class_d);
        // The length word also carries the limit of the reply, which grows with the bytes asked
        // for: 144 + 16 = 160 for the 16-byte case.
        EXPECT_EQ(target.seen[0].length.word, request_length(36, 144 + c.length).word);
    }
    // Controller probes choose their own width.
    EXPECT_EQ(mem_auto_width(0x1000, 16), 8);
}

TEST_F(target_memory_test, LongTransfersGoInPiecesAndEqualWhatWasWritten) {
    std::vector<uint8_t> data(40000);
    // The term i >> 8 makes neighbouring 256-byte blocks differ. With i * 7 alone the pattern
    // would repeat every 256 bytes, and a piece stored at the wrong multiple of 256 would go
    // unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
    ASSERT_EQ(mem_write(d, at(0x100), uint32_t(data.size()), 0, data.data(), mwm_write), 1);
    std::vector<uint8_t> back(data.size());
    target.seen.clear();
    ASSERT_EQ(mem_read(d, at(0x100), uint32_t(back.size()), 0, back.data()), 1);
    EXPECT_EQ(back, data);
    ASSERT_EQ(target.seen.size(), 3u);
    // Each piece has to start exactly where the one before it ended, so a gap, an overlap or a
    // changed order fails here even if the data happens to match.
    uint32_t expect = 0x100;
    for (const auto& e : target.seen) {
        EXPECT_LE(e.params[2], link_transfer_max);
        EXPECT_EQ(e.params[0], expect);
        expect += e.params[2];
    }
    // A smaller transfer limit makes more pieces.
    d.ring.max_transfer_length = link_transfer_small;
    target.seen.clear();
    ASSERT_EQ(mem_read(d, at(0x100), uint32_t(back.size()), 0, back.data()), 1);
    EXPECT_EQ(target.seen.size(), 10u);
}

// The same eight bytes are read through each accessor, first as big-endian and then as
// little-endian, so that a value shows directly which byte was taken as the highest.
TEST_F(target_memory_test, ByteOrderOfTheValueAccessors) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::memcpy(target.bytes.data() + 0x200, bytes, 8);
    uint32_t v = 0, hi = 0;
    ASSERT_EQ(mem_read_u16(d, at(0x200), &v), 1);
    EXPECT_EQ(v, 0x1234u);
    ASSERT_EQ(mem_read_u24(d, at(0x200), &v), 1);
    EXPECT_EQ(v, 0x123456u);
    // The 64-bit accessor delivers two halves: the low word through the first pointer and the high
    // word through the second, whichever half comes first in memory.
    ASSERT_EQ(mem_read_u64(d, at(0x200), &v, &hi), 1);
    EXPECT_EQ(hi, 0x12345678u);
    EXPECT_EQ(v, 0x9ABCDEF0u);
    d.system.little_endian = true;
    ASSERT_EQ(mem_read_u32(d, at(0x200), &v), 1);
    EXPECT_EQ(v, 0x78563412u);
    // In little-endian order the low byte goes to the lower address: 0xB2 to 0x300 and 0xA1 to
    // 0x301.
    ASSERT_EQ(mem_write_u16(d, at(0x300), 0xA1B2), 1);
    EXPECT_EQ(target.bytes[0x300], 0xB2);
    EXPECT_EQ(target.bytes[0x301], 0xA1);
    // The result is in the byte order of the host, and both expectations below hold for a
    // little-endian host.
    uint8_t host[4];
    ASSERT_EQ(mem_read_float_bytes(d, at(0x200), host, 4), 1);
    EXPECT_EQ(host[0], 0x12);  // little-endian target: as they are
    d.system.little_endian = false;
    ASSERT_EQ(mem_read_float_bytes(d, at(0x200), host, 4), 1);
    EXPECT_EQ(host[0], 0x78);  // big-endian target: reversed into host order
    // Aligned reads take whole words and hand back the bytes asked for.
    target.seen.clear();
    uint8_t three[3];
    // Bytes 0x203 to 0x205 touch the words at 0x200 and 0x204, so one request for 8 bytes of width
    // 4 goes out. The caller gets bytes 3 to 5 of that reply: 0x78, 0x9A, 0xBC.
    ASSERT_EQ(mem_read_aligned_checked(d, at(0x203), three, 3), 1);
    EXPECT_EQ(three[0], 0x78);
    EXPECT_EQ(three[2], 0xBC);
    EXPECT_EQ(target.seen[0].params[0], 0x200u);
    EXPECT_EQ(target.seen[0].params[2], 8u);
    EXPECT_EQ(target.seen[0].params[3], 4u);
}

TEST_F(target_memory_test, WriteModesVerifyAndCompare) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(mem_write(d, at(0x400), 8, 0, data, mwm_write_verify), 1);
    // The write stored 5 here. Changing the target behind the layer's back creates a difference at
    // offset 4, which the verify and compare modes below must find.
    target.bytes[0x404] = 0x55;
    // Verify only: the fifth byte differs.
    target.seen.clear();
    // The unfinished request already carries the address of the first difference, 0x400 + 4,
    // instead of the start address. It is looked at before the finish, which hands back the verify
    // error.
    link_request* r = mem_write_request(d, at(0x400), 8, 0, data, mwm_verify, false);
    EXPECT_EQ(link_address(*r), 0x404u);
    EXPECT_EQ(link_request_finish(d, *r), emu_err_verify);
    EXPECT_EQ(d.error.code, emu_err_verify);
    EXPECT_EQ(d.error.address.offset, 0x404u);
    EXPECT_EQ(target.codes(), (std::vector<uint8_t>{10}));  // nothing written
    // Compare mode reports the first difference once and goes on.
    d.error = emu_error_state{};
    // Only the growth of the shown lines matters, so the count is taken before the first compare.
    const size_t lines = shown.size();
    // A difference is no failure in compare mode: the call returns 1 and leaves the address in
    // compare_difference.
    EXPECT_EQ(mem_write(d, at(0x400), 8, 0, data, mwm_compare), 1);
    EXPECT_EQ(d.memory.compare_difference.offset, 0x404u);
    EXPECT_EQ(shown.size(), lines + 1);
    EXPECT_EQ(mem_write(d, at(0x400), 8, 0, data, mwm_compare), 1);
    EXPECT_EQ(shown.size(), lines + 1);
    // The reset arms the message again; without it the third compare would stay silent like the
    // second.
    mem_compare_report_reset(d);
    EXPECT_EQ(mem_write(d, at(0x400), 8, 0, data, mwm_compare), 1);
    EXPECT_EQ(shown.size(), lines + 2);
    // Write and verify of a target that does not keep the bytes.
    target.bytes.resize(0x402);
    EXPECT_EQ(mem_write(d, at(0x3FE), 8, 1, data, mwm_write_verify), emu_err_bus_error);
}

TEST_F(target_memory_test, FillRepeatsThePatternAndKeepsTheWidthOnlyWhenAligned) {
    const uint8_t pattern[3] = {0xA, 0xB, 0xC};
    // The end address is inclusive: 0x500 to 0x507 is 8 bytes. The pattern of 3 gives A B C A B C
    // A B, so the last byte, index 7, is pattern[7 % 3] = 0xB. The 3 is the pattern length and the
    // 4 the wanted width.
    link_request* r = mem_fill(d, at(0x500), 0x507, 3, 4, pattern, mwm_write, false);
    ASSERT_EQ(link_request_finish(d, *r), 1);
    EXPECT_EQ(target.bytes[0x500], 0xA);
    EXPECT_EQ(target.bytes[0x505], 0xC);
    EXPECT_EQ(target.bytes[0x507], 0xB);
    EXPECT_EQ(target.seen.back().params[3], 4u);
    r = mem_fill(d, at(0x501), 0x506, 1, 4, pattern, mwm_write, false);
    ASSERT_EQ(link_request_finish(d, *r), 1);
    EXPECT_EQ(target.seen.back().params[3], 1u);  // unaligned: automatic width
}

TEST_F(target_memory_test, TheHostVmAnswersWithoutRequests) {
    // The target is enlarged to cover both VM pages used below, so that the first copy from the
    // target can succeed.
    target.bytes.resize(0x50000);
    uint8_t buf[8];
    // Reading a page that does not exist is an error and does not create the page.
    EXPECT_EQ(mem_read(d, at(0x30000, class_vm), 8, 0, buf), emu_err_memory_not_valid);
    EXPECT_EQ(d.error.code, emu_err_memory_not_valid);
    const uint8_t data[4] = {9, 8, 7, 6};
    // A write creates the pages it touches. Four bytes from 0x3FFFE cross 0x40000, which leaves
    // two pages: one holding 0x30000 and up, the other starting at 0x40000.
    ASSERT_EQ(mem_write(d, at(0x3FFFE, class_vm), 4, 0, data, mwm_write), 1);
    ASSERT_EQ(mem_read(d, at(0x3FFFE, class_vm), 4, 0, buf), 1);
    EXPECT_EQ(std::memcmp(buf, data, 4), 0);
    EXPECT_TRUE(vm_memory_present(d.vm, 0x40000));
    EXPECT_TRUE(target.seen.empty());
    // Copying the target into the existing pages.
    target.bytes[0x30010] = 0x77;
    // The copy fills only pages that exist already; the page with 0x30010 is there because of the
    // write at 0x3FFFE. These are the first requests the target sees, and they use the generic
    // class.
    vm_copy_to(d);
    ASSERT_EQ(mem_read(d, at(0x30010, class_vm), 1, 0, buf), 1);
    EXPECT_EQ(buf[0], 0x77);
    EXPECT_EQ(target.seen.front().params[1], class_generic);
    // The page at 0x40000 lies beyond the target: its piece fails, raised.
    target.bytes.resize(0x40000);
    // With the lower page gone, the copy has only the page at 0x40000 left, which starts exactly
    // where the target now ends.
    vm_page_free(d.vm, 0x30000);
    EXPECT_THROW(vm_copy_to(d), command_abort);
}

TEST_F(target_memory_test, RunningTargetRulesOfBackEndsWithoutController) {
    // Two states are set here: run_state is what the debugger believes, and status_running is what
    // the scripted target reports when asked. The stop sequence depends on both.
    d.target.run_state = run_running;
    target.status_running = 1;
    uint8_t buf[4];
    // A plain read of a running target: 6, nothing sent.
    EXPECT_EQ(mem_read(d, at(0x10), 4, 0, buf), emu_err_timeout);
    EXPECT_TRUE(target.seen.empty());
    // Run-time reads on a back-end that reads while running go out as they are.
    d.backend.flags = bf_simulator;
    ASSERT_EQ(mem_read(d, at(0x10, class_d | mem_class_runtime), 4, 0, buf), 1);
    ASSERT_EQ(target.seen.size(), 1u);
    EXPECT_EQ(target.seen[0].params[1], class_d | mem_class_runtime);
    // Memory access Denied: plain, and so refused.
    d.system.memory_denied = true;
    EXPECT_EQ(mem_read(d, at(0x10, class_d | mem_class_runtime), 4, 0, buf), emu_err_timeout);
    d.system.memory_denied = false;
    // A back-end that cannot: with CpuAccess Enable the target is stopped
    // for the access and goes on with a go afterwards.
    d.backend.flags = bf_gdb;
    d.system.cpu_access = cpu_access_enable;
    target.bytes[0x10] = 0x5A;
    target.seen.clear();
    ASSERT_EQ(mem_read(d, at(0x10, class_d | mem_class_runtime), 1, 0, buf), 1);
    EXPECT_EQ(buf[0], 0x5A);
    // The read, code 10, goes out only after the stop has been requested and confirmed, and the
    // go, code 44, comes last.
    EXPECT_EQ(target.codes(), (std::vector<uint8_t>{45, 2, 10, 44}));
    // The target stands still at this moment, so the run-time bit is removed and the plain class
    // goes out.
    EXPECT_EQ(target.seen[2].params[1], class_d);
    EXPECT_EQ(d.target.run_state, run_running);
    // A target that does not stop: error 6 shown.
    target.status_running = 1;
    memory_backend stubborn;
    stubborn.status_running = 1;
    // Wraps the normal handler and sets the running flag again after each request, so a break
    // never lasts. The lambda captures nothing; the back-end reaches it through self.
    d.backend.installed = {[](void* self, link_request& r, request_length_word l, uint32_t m) {
                               const int n = memory_backend::handle(self, r, l, m);
                               static_cast<memory_backend*>(self)->status_running = 1;
                               return n;
                           },
                           &stubborn, nullptr, "stubborn"};
    EXPECT_EQ(mem_read(d, at(0x10, class_d | mem_class_runtime), 1, 0, buf), emu_err_timeout);
    // codes() returns a new vector on each call; one copy is kept so that begin and end belong to
    // the same vector.
    const std::vector<uint8_t> stubborn_codes = stubborn.codes();
    // The read must never reach a target that is still running, while the number of requests shows
    // that the layer asked repeatedly before giving up.
    EXPECT_EQ(std::count(stubborn_codes.begin(), stubborn_codes.end(), 10), 0);
    EXPECT_GT(stubborn_codes.size(), 2u);
    // Writes of a running target: the same.
    d.backend.installed = target.handler();
    d.system.cpu_access = cpu_access_denied;
    EXPECT_EQ(mem_write_u8(d, at(0x10), 1), emu_err_timeout);
    // Coupled run: 6 even for run-time classes.
    d.target.run_state = run_running_coupled;
    d.backend.flags = bf_simulator;
    EXPECT_EQ(mem_read(d, at(0x10, class_d | mem_class_runtime), 1, 0, buf), emu_err_timeout);
}

TEST_F(target_memory_test, APendingWriteLeavesOnlyItsLastPieceOutstanding) {
    fake_controller c;
    controller_probe(c);
    c.answer_at = 5;  // answered only when polled a little later
    d.ring.max_transfer_length = link_transfer_small;
    std::vector<uint8_t> data(8 * link_transfer_small, 0x5A);
    link_request* r = nullptr;
    // The final argument leaves the write pending. All eight pieces are sent by the time the call
    // returns, and the finish below collects the last one.
    ASSERT_NO_THROW(r = mem_write_request(d, at(0x1000), uint32_t(data.size()), 4, data.data(), mwm_write, true));
    EXPECT_EQ(c.sends, 8);
    EXPECT_EQ(link_request_finish(d, *r), 1);
}

// A controller holding target memory that answers a read only when its
// record is polled, so that the reads sent completion-pending stay in
// flight until the layer collects them.
struct deferred_memory_controller {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x20000);
    // in_flight counts reads that were sent but not yet collected, and most_in_flight keeps its
    // peak. A value other than zero after a transfer means that a piece was left in the ring.
    int in_flight = 0, most_in_flight = 0, reads = 0;
    uint32_t short_at = 0xFFFFFFFFu;  // the piece at this address delivers half
    uint32_t fail_at = 0xFFFFFFFFu;   // the piece at this address fails with a bus error
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& c = *static_cast<deferred_memory_controller*>(self);
        if (link_request_code(r) != link_code_read_memory) {
            link_set_result(r, link_result_done);
            return int(request_reply_limit(length));
        }
        // The first call for a record is the send: the result stays pending and only the counters
        // move. The data is delivered in a later call that has the status-poll bit set.
        if (!(link_slot_byte(r) & link_slot_status_poll)) {
            ++c.reads;
            c.most_in_flight = std::max(c.most_in_flight, ++c.in_flight);
            return int(request_reply_limit(length));
        }
        // A record that has its answer may be polled again; returning here keeps in_flight from
        // being decremented twice for one read.
        if (link_result(r) != link_result_pending) return int(link_field::data + link_length(r));
        --c.in_flight;
        const uint32_t a = link_address(r), n = link_length(r);
        if (a == c.fail_at || a + n > c.bytes.size()) {
            link_set_result(r, emu_err_bus_error);
            return 16;
        }
        std::memcpy(link_data(r), c.bytes.data() + a, n);
        // In the reply, parameter 3 tells how many bytes were delivered, whereas in the request it
        // held the width. All n bytes are copied, but the layer may use only the first half.
        if (a == c.short_at) link_set_param(r, 3, n / 2);
        link_set_result(r, link_result_done);
        return int(link_field::data + n);
    }
    target_handler handler() { return {handle, this, nullptr, "deferred memory"}; }
};

TEST_F(target_memory_test, ChainedReadsKeepSixPiecesInFlightOnControllerProbes) {
    deferred_memory_controller c;
    for (size_t i = 0; i < c.bytes.size(); ++i) c.bytes[i] = uint8_t(i * 13 + (i >> 9));
    d.backend.controller_link = c.handler();
    request_ring_allocate(d, link_ring_slots);
    backend_select(d, bf_controller);
    d.ring.max_transfer_length = link_transfer_small;
    // Gives the bytes a correct read of n bytes from this address must return, taken straight from
    // the controller's memory.
    const auto expect = [&](uint32_t from, size_t n) {
        return std::vector<uint8_t>(c.bytes.begin() + from, c.bytes.begin() + long(from + n));
    };
    struct {
        const char* what;
        bool asynchronous;
        uint32_t short_at;
        int most_in_flight;
    } cases[] = {
        {"synchronous requests: one piece at a time", false, 0xFFFFFFFFu, 1},
        {"asynchronous requests: the whole ring", true, 0xFFFFFFFFu, link_ring_slots},
        {"a short third piece: the rest read again from where it ended", true, 0x100 + 2 * link_transfer_small,
         link_ring_slots},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        d.ring.asynchronous = k.asynchronous;
        c.short_at = k.short_at;
        // in_flight is left out of this reset on purpose of the check below: each case has to
        // bring it back to zero by itself.
        c.most_in_flight = c.reads = 0;
        std::vector<uint8_t> back(40000);
        ASSERT_EQ(mem_read(d, at(0x100), uint32_t(back.size()), 0, back.data()), 1);
        EXPECT_EQ(back, expect(0x100, back.size()));
        EXPECT_EQ(c.most_in_flight, k.most_in_flight);
        EXPECT_EQ(c.in_flight, 0);
    }
    // A failing piece ends the read with its result; the pieces behind it
    // are collected, so the next read finds the ring free.
    c.short_at = 0xFFFFFFFFu;
    // The second piece fails while, with asynchronous requests, later ones are already on their
    // way.
    c.fail_at = 0x100 + link_transfer_small;
    std::vector<uint8_t> back(40000);
    EXPECT_EQ(mem_read(d, at(0x100), uint32_t(back.size()), 0, back.data()), emu_err_bus_error);
    EXPECT_EQ(c.in_flight, 0);
    c.fail_at = 0xFFFFFFFFu;
    ASSERT_NO_THROW(EXPECT_EQ(mem_read(d, at(0x200), uint32_t(back.size()), 0, back.data()), 1));
    EXPECT_EQ(back, expect(0x200, back.size()));
}

// Counts of the fast-poll windows opened.
int fast_polls = 0;
// What the map lookup of the next test returns. It lives outside the test because the service
// lambdas capture nothing.
uint32_t map_attributes = 0;

TEST_F(target_memory_test, RunningTargetRulesOfControllerProbes) {
    fake_controller c;
    controller_probe(c);
    d.memory.services.fast_poll_open = [](debugger_state&, int kind, uint32_t ms) {
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(ms, 1000u);
        ++fast_polls;
    };
    // Leaves the length untouched, so the whole range counts as one block and each request stays
    // in one piece.
    d.memory.services.map_lookup = [](debugger_state&, const address_value&, uint32_t*) { return map_attributes; };
    fast_polls = 0;
    map_attributes = 0;
    d.system.cpu_access = cpu_access_enable;
    d.target.run_state = run_running;
    // Bit 29 of the class word is the controller's stop mark: it never
    // goes out as part of the class.
    link_request* r = mem_read_request(d, at(0x2000, class_p | mem_class_runtime | mem_class_stop_cpu), 4, 0, 0);
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0].params[1], class_p | mem_class_runtime | mem_class_stop_cpu);
    EXPECT_EQ(c.seen[0].params[3], 0u);  // the controller picks the width
    EXPECT_EQ(fast_polls, 1);
    link_request_finish(d, *r);
    // A block with a run-time read attribute: no stop.
    map_attributes = map_attr_runtime_read_program;
    r = mem_read_request(d, at(0x2000, class_p | mem_class_runtime), 4, 0, 0);
    EXPECT_EQ(c.seen.back().params[1], class_p | mem_class_runtime);
    link_request_finish(d, *r);
    // With the run-time-access flag a run-time class goes as it is.
    map_attributes = 0;
    d.system.runtime_access = true;
    // The stop mark is given here too, but the flag makes stopping needless, and the expected
    // class no longer contains it.
    r = mem_read_request(d, at(0x2000, class_p | mem_class_runtime | mem_class_stop_cpu), 4, 0, 0);
    EXPECT_EQ(c.seen.back().params[1], class_p | mem_class_runtime);
    link_request_finish(d, *r);
    // Stopped target, CpuAccess Denied and no map permission: 22.
    d.system.runtime_access = false;
    d.target.run_state = run_stopped;
    d.system.cpu_access = cpu_access_denied;
    uint8_t buf[4];
    EXPECT_EQ(mem_read(d, at(0x2000, class_p | mem_class_runtime), 4, 0, buf), emu_err_no_memory);
    // ... AUTOACCESS makes it plain.
    d.memory.autoaccess = true;
    // The count taken before the call proves that a new request went out; otherwise back() could
    // be the record of an earlier one.
    const size_t sends = c.seen.size();
    r = mem_read_request(d, at(0x2000, class_p | mem_class_runtime), 4, 0, 0);
    ASSERT_EQ(c.seen.size(), sends + 1);
    EXPECT_EQ(c.seen.back().params[1], class_p);
    link_request_finish(d, *r);
    // DUALPORT makes a plain class run-time.
    d.system.on_off[so_dualport] = 1;
    map_attributes = map_attr_runtime_read;
    r = mem_read_request(d, at(0x2000, class_p), 4, 0, 0);
    EXPECT_EQ(c.seen.back().params[1], class_p | mem_class_runtime);
    link_request_finish(d, *r);
    // Still one: of all the requests in this test, only the first, which carried the stop mark,
    // opened a fast-poll window.
    EXPECT_EQ(fast_polls, 1);
}

// Order of the host providers: the first that answers wins.
std::vector<std::string> asked;
// The number of the provider that answers: 0 core, 1 cts, 2 flash, 3 cache. With 4 or -1 none of
// them does.
int answering = -1;
// Notes that it was asked, then either passes with 0 or writes its own number and returns 1. The
// byte read therefore tells who supplied it.
int provider(debugger_state&, int n, const char* name, uint8_t* out) {
    asked.push_back(name);
    if (n != answering) return 0;
    out[0] = uint8_t(n);
    return 1;
}

TEST_F(target_memory_test, HostProvidersAnswerInTheirOrder) {
    memory_neighbours& s = d.memory.services;
    s.cts_active = [](debugger_state&) { return true; };
    s.core_space_read = [](debugger_state& d, const address_value&, uint8_t* o, uint32_t, int) {
        return provider(d, 0, "core", o);
    };
    s.cts_read = [](debugger_state& d, const address_value&, uint8_t* o, uint32_t, int) {
        return provider(d, 1, "cts", o);
    };
    s.flash_copy_read = [](debugger_state& d, const address_value&, uint8_t* o, uint32_t, int) {
        return provider(d, 2, "flash", o);
    };
    s.cache_read = [](debugger_state& d, const address_value&, uint8_t* o, uint32_t, int) {
        return provider(d, 3, "cache", o);
    };
    // With n = 4 every provider passes and the byte comes from the target, which holds 4 at this
    // address.
    for (int n = 0; n <= 4; ++n) {
        asked.clear();
        answering = n;
        // A start value no provider uses, so an answer that writes nothing is noticed.
        uint8_t b = 0xEE;
        target.bytes[0x40] = 4;
        ASSERT_EQ(mem_read(d, at(0x40), 1, 0, &b), 1);
        EXPECT_EQ(b, n);
        const std::vector<std::string> order = {"core", "cts", "flash", "core", "cache"};
        // The number of providers asked until one answers. The core provider is listed twice,
        // before cts and again after flash, so cache is the fifth to be asked: 5 for n = 3, and
        // also 5 for n = 4, where the target follows.
        const size_t expect = n == 0 ? 1 : n == 1 ? 2 : n == 2 ? 3 : 5;
        EXPECT_EQ(asked, std::vector<std::string>(order.begin(), order.begin() + long(expect))) << n;
    }
    // CTS's own reads skip the replay; a write under CTS answers 38.
    asked.clear();
    answering = 4;
    uint8_t b;
    ASSERT_EQ(mem_read_cts(d, at(0x40), &b, 1, 0), 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"flash", "core", "cache"}));
    EXPECT_EQ(mem_write_u8(d, at(0x40), 1), emu_err_cts_active);
}

TEST_F(target_memory_test, MapBlocksSplitAndRefuse) {
    // Blocks of 0x100 bytes; the block at 0x300 has no access.
    d.memory.services.map_lookup = [](debugger_state&, const address_value& a, uint32_t* length) -> uint32_t {
        // Cuts the length at the end of the block: at 0x1F0 there are 0x100 - 0xF0 = 0x10 bytes
        // left, so a read of 0x20 becomes two requests, the second at 0x200.
        if (length) *length = std::min(*length, 0x100 - (a.offset & 0xFF));
        return (a.offset & ~0xFFu) == 0x300 ? map_attr_no_access : 0;
    };
    uint8_t buf[0x100];
    ASSERT_EQ(mem_read(d, at(0x1F0), 0x20, 0, buf), 1);
    ASSERT_EQ(target.seen.size(), 2u);
    EXPECT_EQ(target.seen[0].params[2], 0x10u);
    EXPECT_EQ(target.seen[1].params[0], 0x200u);
    EXPECT_EQ(mem_read(d, at(0x2F0), 0x20, 0, buf), emu_err_no_memory);
    EXPECT_EQ(d.error.address.offset, 0x300u);
    // With status: the unreadable block's bytes carry 22.
    uint8_t status[0x20];
    // The call succeeds although half the range is unreadable. Each byte has its own status: 1 for
    // the 0x10 bytes up to 0x2FF, the error code for those from 0x300.
    ASSERT_EQ(mem_read_with_status(d, at(0x2F0), 0x20, 4, buf, status), 1);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(status[0xF], 1);
    EXPECT_EQ(status[0x10], emu_err_no_memory);
    EXPECT_EQ(status[0x1F], emu_err_no_memory);
}

TEST_F(target_memory_test, TheMonitorShadowReadsDeadInItsOwnRange) {
    memory_backend monitor;
    for (size_t i = 0; i < monitor.bytes.size(); ++i) monitor.bytes[i] = 0x11;
    d.backend.flags = bf_monitor_module;
    d.backend.probe_link = monitor.handler();
    d.scan.monitor_module = 3;
    // Both ends belong to the range, as the read at 0x8FFF shows. The filler follows the address
    // and not the start of the read: even addresses give 0xDE and odd ones 0xAD.
    d.memory.monitor_start = 0x8000;
    d.memory.monitor_end = 0x8FFF;
    d.memory.monitor_class = class_d;
    uint8_t buf[8];
    ASSERT_EQ(mem_read(d, at(0x8000), 5, 0, buf), 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{0xDE, 0xAD, 0xDE, 0xAD, 0xDE}));
    EXPECT_TRUE(monitor.seen.empty());
    // Only the two bytes in front of the range are asked of the monitor; the rest is filled in
    // without a request.
    ASSERT_EQ(mem_read(d, at(0x7FFE), 4, 0, buf), 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x11, 0x11, 0xDE, 0xAD}));
    ASSERT_EQ(monitor.seen.size(), 1u);
    EXPECT_EQ(monitor.seen[0].params[2], 2u);
    ASSERT_EQ(mem_read(d, at(0x8FFF), 3, 0, buf), 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{0xAD, 0x11, 0x11}));
    EXPECT_TRUE(target.seen.empty());
}

// A control byte with the top bit set repeats the next byte as often as its low seven bits say;
// otherwise it counts literal bytes that follow. 0x83 0x07 0x02 0x01 0x02 gives 7 7 7 and then 1
// 2. The runs must stay inside the reply and the output length.
TEST_F(target_memory_test, FlagMemoryDecodesItsRuns) {
    struct {
        std::vector<uint8_t> reply;
        uint32_t length;
        bool ok;
        std::vector<uint8_t> out;
    } cases[] = {
        {{0x83, 0x07, 0x02, 0x01, 0x02}, 5, true, {7, 7, 7, 1, 2}},
        {{0x02, 0x01}, 2, false, {}},             // literal run cut short
        {{0x85, 0x07}, 3, false, {}},             // run beyond the length
        {{0x81}, 1, false, {}},                   // fill byte missing
        {{0x80, 0x01, 0x81, 0x09}, 1, true, {9}}, // an empty run
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.length);
        EXPECT_EQ(flag_runs_decode(c.reply.data(), uint32_t(c.reply.size()), out.data(), c.length), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
    fake_backend fake;
    // The runs decode to six bytes: 0x84 0x03 is four times 3, and 0x02 introduces the literals 5
    // and 6.
    fake.answer(link_code_flag_memory, {1, {0x84, 0x03, 0x02, 0x05, 0x06}, 144 + 5});
    d.backend.installed = fake.handler();
    d.memory.services.map_lookup = [](debugger_state&, const address_value& a, uint32_t* length) -> uint32_t {
        if (length) *length = std::min(*length, 0x1000 - (a.offset & 0xFFF));
        return a.offset < 0x1000 ? map_attr_flag_memory : 0;
    };
    d.memory.services.probe_address_mask = [](debugger_state&) { return 0xFFFFu; };
    uint8_t buf[10];
    // Not an in-circuit emulator: all ones and error 10.
    EXPECT_EQ(emu_read_flag_bytes(d, buf, at(0xFFC), 10), emu_err_not_implemented);
    EXPECT_EQ(buf[0], 0xFF);
    d.backend.flags = bf_ice;
    d.backend.installed = fake.handler();
    // The current lookup compares the unmasked address, and 0x10FFA is not below 0x1000, so no
    // flag memory is found here; the call still returns 1.
    ASSERT_EQ(emu_read_flag_bytes(d, buf, at(0x10FFA), 10), 1);
    // This lookup masks the address to 16 bits first, so 0x10FFA now falls into the flag block,
    // which ends after 0x1000 - 0xFFA = 6 bytes.
    d.memory.services.map_lookup = [](debugger_state&, const address_value& a, uint32_t* length) -> uint32_t {
        if (length) *length = std::min(*length, 0x1000 - (a.offset & 0xFFF));
        return (a.offset & 0xFFFF) < 0x1000 ? map_attr_flag_memory : 0;
    };
    // Six bytes come from the probe; the other four lie at 0x11000 and above, outside flag memory,
    // and read as 0xFF.
    ASSERT_EQ(emu_read_flag_bytes(d, buf, at(0x10FFA), 10), 1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10),
              (std::vector<uint8_t>{3, 3, 3, 3, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_FALSE(fake.seen.empty());
    EXPECT_EQ(fake.seen.back().code, link_code_flag_memory);
    EXPECT_EQ(fake.seen.back().params[0], 0x0FFAu);  // masked by the probe
    EXPECT_EQ(fake.seen.back().params[2], 6u);
    // The recorded bounds are unmasked and inclusive, and they span the whole range asked for:
    // 0x10FFA + 10 - 1 = 0x11003.
    EXPECT_EQ(d.memory.flag_low, 0x10FFAu);
    EXPECT_EQ(d.memory.flag_high, 0x11003u);
    // A reply that does not hold the runs: a protocol error, no overrun.
    fake.script[link_code_flag_memory] = {{1, {0x7F}, 145}};
    EXPECT_EQ(emu_read_flag_bytes(d, buf, at(0x10FFA), 10), 125);
}

TEST_F(target_memory_test, DataChannelAndComparatorRequests) {
    fake_backend fake;
    // The first four reply bytes form the returned word, lowest byte first, and the channel's data
    // starts at the ninth byte.
    fake.answer(link_code_data_channel, {1, {0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0, 'a', 'b', 'c', 'd'}});
    fake.answer(link_code_comparator_program, {1, {0x5C}});
    d.backend.installed = fake.handler();
    uint8_t out[8] = {};
    uint32_t count = sizeof out, word = 0;
    const uint8_t data[2] = {7, 8};
    // Not allowed on this back-end without channel_any_backend.
    EXPECT_EQ(emu_data_channel_transfer(d, out, 5, &count, data, 2, &word, 1, 0), -1);
    // count is the room in the buffer on the way in and the number of bytes delivered on the way
    // out. The third byte of out must stay zero.
    count = 2;  // room for two bytes only
    ASSERT_EQ(emu_data_channel_transfer(d, out, 5, &count, data, 2, &word, 1, channel_any_backend), 1);
    EXPECT_EQ(word, 0x11223344u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[1], 'b');
    EXPECT_EQ(out[2], 0);
    const recorded_request& e = fake.seen.back();
    EXPECT_EQ(e.params[0], 2u);
    EXPECT_EQ(e.params[1], 5u);
    EXPECT_EQ(e.params[2], 0x40u);
    EXPECT_EQ(e.core_select, 1);
    EXPECT_EQ(e.data, (std::vector<uint8_t>{7, 8}));
    // This byte goes both ways: 0x21 leaves in the request at byte 36, and the reply overwrites it
    // with 0x5C.
    uint8_t io = 0x21;
    ASSERT_EQ(channel_value_request(d, 0x100, 0x55, 3, 4, 0x66, 2, &io), 1);
    EXPECT_EQ(io, 0x5C);
    EXPECT_EQ(fake.seen.back().length.word, request_length(42, 148).word);
    EXPECT_EQ(fake.seen.back().head[36], 0x21);
    EXPECT_EQ(fake.seen.back().params[4], 0x66u);
}

// --- on the simulator --------------------------------------------------------------------------

struct simulator_memory : debug_test {
    std::unique_ptr<simul_instance> sim = std::make_unique<simul_instance>();
    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*sim));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        debugger_startup(d);
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
    }
    void TearDown() override {
        // The services were made from the simulator instance owned by this fixture, so they are
        // removed while that instance still exists.
        sim_services_reset();
        debug_test::TearDown();
    }
};

TEST_F(simulator_memory, AProgramWrittenThroughTheLayerReadsBackAsObjcopyMadeIt) {
    const ppc_program& p = ppc_program::get("target.S");
    // Without a built program there is nothing to compare with, so the test is skipped rather than
    // failed.
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    request_recorder rec;
    // Wrapped after the start-up, so the log holds only the requests of this test.
    rec.wrap(d);
    link_request* w =
        mem_write_request(d, at(p.base), uint32_t(p.image.size()), 0, p.image.data(), mwm_write, false);
    ASSERT_EQ(link_request_finish(d, *w), 1);
    for (const auto& e : rec.log) EXPECT_LE(e.params[2], link_transfer_max);
    std::vector<uint8_t> back(p.image.size());
    ASSERT_EQ(mem_read(d, at(p.base), uint32_t(back.size()), 0, back.data()), 1);
    EXPECT_TRUE(back == p.image);
    uint32_t v = 0;
    ASSERT_EQ(mem_read_u32(d, at(p.symbols.at("table")), &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    // A 40,000-byte read in chained pieces equals what was written.
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 9));
    ASSERT_EQ(mem_write(d, at(0x10040000), uint32_t(data.size()), 0, data.data(), mwm_write_verify), 1);
    // Drops the records of the program transfer and of the write with verify, so that the three
    // counted requests belong to the read alone.
    rec.log.clear();
    std::vector<uint8_t> again(data.size());
    ASSERT_EQ(mem_read(d, at(0x10040000), uint32_t(again.size()), 0, again.data()), 1);
    EXPECT_TRUE(again == data);
    EXPECT_EQ(rec.log.size(), 3u);
    for (const auto& e : rec.log) EXPECT_LE(e.params[2], link_transfer_max);
    // Verify with the fifth byte changed: 15 at its address.
    uint8_t changed[8];
    std::memcpy(changed, data.data(), 8);
    // The offered data is changed here, not the target, so the verify differs at offset 4 without
    // another write.
    changed[4] ^= 0xFF;
    EXPECT_EQ(mem_write(d, at(0x10040000), 8, 0, changed, mwm_verify), emu_err_verify);
    EXPECT_EQ(d.error.address.offset, 0x10040004u);
}

TEST_F(simulator_memory, RunTimeReadsOfTheRunningSimulator) {
    const uint8_t data[4] = {0xCA, 0xFE, 0xBA, 0xBE};
    ASSERT_EQ(mem_write(d, at(0x10050000), 4, 0, data, mwm_write), 1);
    d.target.run_state = run_running;
    request_recorder rec;
    rec.wrap(d);
    uint8_t buf[4];
    EXPECT_EQ(mem_read(d, at(0x10050000), 4, 0, buf), emu_err_timeout);
    ASSERT_EQ(mem_read(d, at(0x10050000, class_d | mem_class_runtime), 4, 0, buf), 1);
    EXPECT_EQ(std::memcmp(buf, data, 4), 0);
    // The refused plain read sent nothing, and the run-time read is a single request with no stop
    // before it or go after it: the simulator answers while running.
    EXPECT_EQ(rec.codes(), (std::vector<uint8_t>{10}));
}

}  // namespace
}  // namespace ksx::test
