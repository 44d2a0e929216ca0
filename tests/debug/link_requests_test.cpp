// Target requests: the ring and its slots, sending through the installed
// back-end with the treatment of results, unserved codes, replies bounded by
// what the sender accepts, waits and their time-outs on the fake clock,
// asynchronous completion, the second controller channel and the diagnostic
// items.
#include "debug/link_requests.h"

#include <algorithm>

#include "core/recovery.h"

#include "debug_fixture.h"

namespace ksx::test {
namespace {

using link_requests = debug_test;

link_request& filled(debugger_state& d, uint8_t code, uint32_t p1 = 0) {
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, code);
    link_set_param(r, 1, p1);
    return r;
}

// --- the ring ------------------------------------------------------------------------

TEST_F(link_requests, SixSlotsAtTheControllerBuffersLinkedInACircle) {
    const uint32_t expected[] = {0x4100, 0x7DA0, 0xBA40, 0x14000, 0x17CA0, 0x1B940};
    request_ring_allocate(d, link_ring_slots);
    for (int k = 0; k < link_ring_slots; ++k) {
        EXPECT_EQ(link_slot_controller_address(k), expected[k]);
        EXPECT_EQ(d.ring.slots[k].controller_address, expected[k]);
        EXPECT_EQ(d.ring.slots[k].next, &d.ring.slots[(k + 1) % link_ring_slots]);
        // Every buffer stays below a 64 KB boundary.
        EXPECT_EQ(expected[k] >> 16, (expected[k] + link_request_size - 1) >> 16) << k;
    }
}

TEST_F(link_requests, AllocationPreparesTheSlotAndLeavesTheOptionBytes) {
    fake_controller c;
    controller_probe(c);
    d.backend.core_number = 2;
    d.backend.debug_trace_flag = true;
    d.ring.index = 3;
    link_request& slot = d.ring.slots[3].record;
    std::memset(slot.bytes, 0xEE, 200);
    link_request& r = link_request_alloc(d);
    EXPECT_EQ(&r, &slot);
    EXPECT_EQ(link_slot_byte(r), 3 | link_slot_debug_trace);
    EXPECT_EQ(link_header_length(r), 0);
    EXPECT_EQ(link_core_number(r), 2);
    for (size_t i = 12; i < 16; ++i) EXPECT_EQ(r.bytes[i], 0) << i;
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.bytes[i], 0xEE) << "option byte " << i;
    EXPECT_EQ(r.bytes[16], 0xEE) << "parameters stay on links that are not packet links";
    EXPECT_EQ(d.ring.index, 3) << "the controller handler advances the index";
    d.ring.packet_link = true;
    link_request& again = link_request_alloc(d);
    for (size_t i = 8; i < 144; ++i) ASSERT_EQ(again.bytes[i], i == 11 ? 2 : 0) << i;
}

TEST_F(link_requests, SingleSlotCarriesTheModuleAddressByte) {
    d.backend.module_address_byte = 0x42;
    link_request& r = link_request_alloc(d);
    EXPECT_EQ(&r, &d.ring.slots[0].record);
    EXPECT_EQ(link_header_length(r), 0x42);
    EXPECT_EQ(&link_request_alloc(d), &r);
}

// The periodic services run once per allocation and never inside
// themselves.
TEST_F(link_requests, PeriodicServicesRunBehindAGuard) {
    static int samples, watchdogs, timers;
    samples = watchdogs = timers = 0;
    d.services.profile_sample = [](debugger_state& s) {
        ++samples;
        link_request_alloc(s);
    };
    d.services.watchdog_service = [](debugger_state& s) {
        ++watchdogs;
        link_request_alloc(s);
    };
    d.services.data_timer_service = [](debugger_state&) { ++timers; };
    link_request_alloc(d);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(watchdogs, 0) << "not before start-up is complete";
    d.startup_complete = true;
    link_request_alloc(d);
    EXPECT_EQ(samples, 2);
    EXPECT_EQ(watchdogs, 1);
    EXPECT_EQ(timers, 1);
    d.target.run_state = run_running_coupled;
    link_request_alloc(d);
    EXPECT_EQ(watchdogs, 1);
    EXPECT_EQ(samples, 3);
}

// --- sending ----------------------------------------------------------------------------

TEST_F(link_requests, AnUnservedCodeIsNotSentAndAnswersNotImplemented) {
    fake_backend f;
    f.served = {1, 10};
    d.backend.installed = f.handler();
    request_recorder rec;
    rec.wrap(d);
    d.target.system_state = system_state_up;
    link_request& r = filled(d, 99);
    EXPECT_EQ(emu_request(d, r, request_length(16), 16), emu_err_not_implemented);
    EXPECT_TRUE(rec.log.empty());
    EXPECT_EQ(link_result(r), emu_err_not_implemented);
    EXPECT_EQ(d.error.code, emu_err_not_implemented);
    EXPECT_EQ(d.error.key, "#emu_errnotimp");
    EXPECT_EQ(d.target.system_state, system_state_up);
}

TEST_F(link_requests, FatalResultsTakeTheSystemDownOrBackToStandby) {
    fake_backend f;
    // The first mode request fails; the mode requests of the Down and the
    // StandBy that follow are answered.
    f.answer(1, {151});
    f.answer(1, {1});
    f.answer(10, {128});
    d.backend.installed = f.handler();
    d.target.system_state = system_state_up;
    const size_t lines = area_lines().size();
    EXPECT_EQ(emu_request(d, filled(d, 1), request_length(16), 16), 151);
    EXPECT_EQ(d.target.system_state, system_down);
    EXPECT_EQ(d.error.code, 151);
    // Shown once, then the Down's mode request (probe mode 0).
    EXPECT_EQ(std::count(area_lines().begin() + long(lines), area_lines().end(),
                         std::string("emulator monitor communication error")), 1);
    ASSERT_GE(f.seen.size(), 2u);
    EXPECT_EQ(f.seen[1].code, 1);
    EXPECT_EQ(f.seen[1].option | (f.seen[1].core_select << 8), 0);
    // Power fail while StandBy watches the power: back to StandBy.
    d.target.system_state = system_up_from_standby;
    d.target.standby_watch = true;
    EXPECT_EQ(emu_request(d, filled(d, 10), request_length(36, 148), 36), 128);
    EXPECT_EQ(d.target.system_state, system_standby);
    EXPECT_EQ(d.error.code, 128);
    // The same without the watch: Down.
    d.target.system_state = system_state_up;
    d.target.standby_watch = false;
    emu_request(d, filled(d, 10), request_length(36, 148), 36);
    EXPECT_EQ(d.target.system_state, system_down);
}

TEST_F(link_requests, LesserErrorsAreRecordedAndNotShown) {
    fake_backend f;
    f.answer(10, {22});
    d.backend.installed = f.handler();
    d.target.system_state = system_state_up;
    link_request& r = filled(d, 10, 0x1234);
    link_set_param(r, 2, 0x21100000);
    const size_t lines = area_lines().size();
    EXPECT_EQ(emu_request(d, r, request_length(36, 148), 36), 22);
    EXPECT_EQ(d.error.code, 22);
    EXPECT_EQ(d.error.detail, "  D:00001234");
    EXPECT_EQ(area_lines().size(), lines);
    EXPECT_EQ(d.target.system_state, system_state_up);
}

TEST_F(link_requests, MonitorFaultsBecomeTimeoutsAfterTheRegisterImagesGo) {
    const struct {
        uint8_t result;
        uint32_t valid_after;
    } cases[] = {{23, 0}, {25, 0}, {29, 0}, {30, 0}, {24, 1}};
    for (const auto& c : cases) {
        fake_backend f;
        f.answer(30, {c.result});
        d.backend.installed = f.handler();
        d.backend.flags = bf_link_monitor;
        d.registers.words[regw::valid] = 1;
        d.registers.words[regw::fpu_valid] = 1;
        d.registers.words[regw::vector_valid] = 1;
        d.registers.words[regw::pc] = 0x1234;
        d.target.registers_in_sync = true;
        link_request& r = filled(d, 30);
        EXPECT_EQ(emu_request(d, r, request_length(28, 1168), 28), emu_err_timeout) << int(c.result);
        EXPECT_EQ(link_result(r), emu_err_timeout);
        EXPECT_EQ(d.registers.words[regw::valid], c.valid_after) << int(c.result);
        EXPECT_EQ(d.registers.words[regw::fpu_valid], 0u);
        EXPECT_EQ(d.registers.words[regw::vector_valid], 0u);
        EXPECT_EQ(area_lines().back(), emu_error_lookup(c.result).short_text);
        if (c.result == 24) {
            EXPECT_FALSE(d.target.registers_in_sync);
            EXPECT_EQ(d.registers.words[regw::pc], 0u) << "the defaults";
        }
    }
}

TEST_F(link_requests, AReplyIsAsLongAsTheHandlerSaysWithinWhatIsAccepted) {
    fake_backend f;
    f.answer(10, {1, {1, 2, 3, 4}, 148});
    f.answer(30, {1, std::vector<uint8_t>(64, 0xAB), 100000});
    d.backend.installed = f.handler();
    link_request& r = filled(d, 10);
    std::memset(link_data(r), 0x77, 64);
    emu_request(d, r, request_length(36, 144 + 16), 36);
    EXPECT_EQ(link_reply_length(d, r), 148);
    const uint8_t expected[16] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(link_data(r), expected, 16), 0) << "accepted bytes not written read as zero";
    EXPECT_EQ(link_data(r)[16], 0x77) << "bytes beyond the accepted reply stay";
    link_request& r2 = filled(d, 30);
    emu_request(d, r2, request_length(28, 176), 28);
    EXPECT_EQ(link_reply_length(d, r2), 176);
}

TEST_F(link_requests, TheCallbackWordsNeverGoOnTheWire) {
    fake_backend f;
    d.backend.installed = f.handler();
    link_request& r = filled(d, 2);
    std::memset(r.bytes + 128, 0xFF, 16);
    emu_request(d, r, request_length(16), 16);
    ASSERT_EQ(f.seen.size(), 1u);
    for (size_t i = 128; i < 144; ++i) EXPECT_EQ(r.bytes[i], 0) << i;
}

TEST_F(link_requests, TheAccessLockRefusesModuleProbeRequests) {
    fake_backend f;
    d.backend.installed = f.handler();
    d.backend.flags = bf_module;
    d.backend.access_lock = true;
    EXPECT_EQ(emu_request(d, filled(d, 2), request_length(16), 16), emu_err_access_locked);
    EXPECT_TRUE(f.seen.empty());
}

TEST_F(link_requests, FinishFreesTheRecordAndRaisesOnRequest) {
    fake_backend f;
    f.answer(10, {1});
    f.answer(11, {15});
    d.backend.installed = f.handler();
    link_request& r = filled(d, 10);
    emu_request(d, r, request_length(36, 148), 36);
    EXPECT_EQ(link_request_finish(d, r), 1);
    EXPECT_EQ(link_request_code(r), 0);
    EXPECT_EQ(link_result(r), 0);
    link_request& w = filled(d, 11, 0x2000);
    link_set_param(w, 2, 0x21100000);
    emu_request(d, w, request_length(148, 36), 36);
    EXPECT_THROW(emu_request_complete_or_raise(d, &w), command_abort);
    EXPECT_EQ(area_lines().back(), "emulator verify error   D:00002000");
    emu_request_complete_or_raise(d, nullptr);
}

// --- waits and time-outs --------------------------------------------------------------------

TEST_F(link_requests, AnUnansweredSingleSlotRecordReadsNotServed) {
    link_request& r = filled(d, 2);
    EXPECT_EQ(link_request_poll(d, r), link_result_not_served);
    EXPECT_EQ(link_result(r), link_result_not_served);
}

TEST_F(link_requests, WaitsSleepOnTheScheduleAndTimeOutAfterFortySeconds) {
    fake_controller c;
    c.answer_at = fake_controller::never;
    controller_probe(c);
    link_request& r = filled(d, 30);
    link_submit_pending(d, r, request_length(28, 1168), 28);
    EXPECT_THROW(link_request_wait(d, r), command_abort);
    EXPECT_EQ(msg_state().text, "#suco_timeout");
    EXPECT_GT(debug_clock::now, link_request_timeout_ms);
    EXPECT_LT(debug_clock::now, link_request_timeout_ms + 200);
    // No sleep in the first 10 ms, 1 ms (2 with the core's extra) up to 1 s,
    // then 100 ms; a yield takes a millisecond: about 330 + 382 sleeps.
    EXPECT_GT(debug_clock::sleeps, 650);
    EXPECT_LT(debug_clock::sleeps, 800);
    EXPECT_GE(debug_clock::yields, debug_clock::sleeps);
    EXPECT_GE(debug_clock::link_polls, debug_clock::sleeps);
    // The link is dead: the local answerer, every slot answered 255, index 0.
    EXPECT_EQ(d.scan.last_dump_reason, dump_request_timeout);
    EXPECT_EQ(d.backend.installed.fn, local_answerer);
    EXPECT_EQ(d.ring.index, 0);
    for (int k = 0; k < d.ring.count; ++k) {
        EXPECT_EQ(link_request_code(d.ring.slots[k].record), 0);
        EXPECT_EQ(link_result(d.ring.slots[k].record), link_result_not_served);
    }
}

TEST_F(link_requests, WithoutTimeoutsALateAnswerIsReturned) {
    fake_controller c;
    c.answer_at = 100000;
    controller_probe(c);
    link_timeouts_off(d);
    EXPECT_EQ(d.ring.lock_wait_ms, link_lock_wait_unlimited_ms);
    link_request& r = filled(d, 30);
    link_submit_pending(d, r, request_length(28, 1168), 28);
    EXPECT_EQ(link_request_wait(d, r), 1);
    EXPECT_GE(debug_clock::now, 100000u);
    EXPECT_EQ(d.scan.dump_count, 0);
}

// --- the ring of a controller probe ------------------------------------------------------------

TEST_F(link_requests, TheSeventhUncollectedRequestOverflowsTheRing) {
    fake_controller c;
    c.answer_at = fake_controller::never;
    controller_probe(c);
    for (int i = 0; i < link_ring_slots; ++i) {
        link_request& r = filled(d, 10);
        link_submit_pending(d, r, request_length(36, 148), 36);
        EXPECT_EQ(d.ring.index, (i + 1) % link_ring_slots);
    }
    EXPECT_EQ(c.sends, link_ring_slots);
    EXPECT_THROW(link_request_alloc(d), command_abort);
    EXPECT_EQ(msg_state().text, "#suco_overflow");
    EXPECT_EQ(d.scan.last_dump_reason, dump_ring_overflow);
    EXPECT_EQ(d.backend.installed.fn, local_answerer);
    EXPECT_EQ(d.ring.index, 0);
    EXPECT_EQ(link_result(d.ring.slots[0].record), link_result_not_served);
}

TEST_F(link_requests, ACallbackRunsOnceWhenTheAllocatorReachesItsSlot) {
    fake_controller c;
    c.answer_at = 50;  // answered only once the clock moved
    controller_probe(c);
    static int calls;
    static uintptr_t seen_user;
    calls = 0;
    link_request& first = filled(d, 10, 0x100);
    link_submit_pending(d, first, request_length(36, 148), 36);
    link_request_on_complete(d, first, [](link_request& r, uintptr_t user) {
        ++calls;
        seen_user = user;
        EXPECT_EQ(link_result(r), 1);
    }, 0xCAFE);
    EXPECT_EQ(calls, 0);
    // The other five slots are collected as they go.
    for (int i = 1; i < link_ring_slots; ++i) {
        link_request& r = filled(d, 10);
        link_submit_pending(d, r, request_length(36, 148), 36);
        EXPECT_EQ(link_request_finish(d, r), 1);
    }
    EXPECT_EQ(calls, 0);
    // The ring wrapped: the allocation meets the first record, waits for it
    // (the clock moves) and runs its callback once.
    link_request& again = link_request_alloc(d);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_user, 0xCAFEu);
    EXPECT_EQ(link_run_one_completion(d), 0);
    EXPECT_EQ(link_flush_completions(d), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(link_requests, FlushRunsAnsweredCompletionsOutsideTheAllocator) {
    fake_controller c;
    controller_probe(c);
    static int calls;
    calls = 0;
    for (int i = 0; i < 3; ++i) {
        link_request& r = filled(d, 10);
        link_submit_pending(d, r, request_length(36, 148), 36);
        link_request_on_complete(d, r, [](link_request&, uintptr_t) { ++calls; }, 0);
    }
    EXPECT_EQ(link_flush_completions(d), 0);
    EXPECT_EQ(calls, 3);
    // The local record, or synchronous mode: the callback runs at once.
    link_request& local = local_request_record(d);
    link_set_result(local, 1);
    link_request_on_complete(d, local, [](link_request&, uintptr_t) { ++calls; }, 0);
    EXPECT_EQ(calls, 4);
}

TEST_F(link_requests, ASharingConflictLeavesTheRingWhereItIs) {
    fake_controller c;
    c.result = emu_err_probe_shared;
    controller_probe(c);
    d.target.system_state = system_state_up;
    link_request& r = filled(d, 10);
    EXPECT_EQ(emu_request(d, r, request_length(36, 148), 36), emu_err_probe_shared);
    EXPECT_EQ(d.ring.index, 0);
    EXPECT_EQ(d.target.system_state, system_down);
}

TEST_F(link_requests, HeadBusyWhileTheNextSlotIsUnanswered) {
    fake_controller c;
    c.answer_at = 10;
    controller_probe(c);
    for (int i = 0; i < link_ring_slots; ++i) link_submit_pending(d, filled(d, 10), request_length(36, 148), 36);
    EXPECT_EQ(link_ring_head_busy(d), 1);
    debug_clock::now = 10;
    EXPECT_EQ(link_ring_head_busy(d), 0);
}

// --- the second channel -----------------------------------------------------------------------

TEST_F(link_requests, SecondChannelWaitsByPollingAndAdvancesItsOwnRing) {
    fake_controller main_c, aux_c;
    controller_probe(main_c);
    aux_c.answer_at = 3000;
    d.backend.aux_controller_link = aux_c.handler();
    aux_channel_enable(d, 0xFFFFBFFF);
    EXPECT_EQ(d.ring.aux_slots[link_ring_slots - 1].next, &d.ring.slots[0]);
    link_request& r = aux_link_request_alloc(d);
    EXPECT_EQ(&r, &d.ring.aux_slots[0].record);
    EXPECT_EQ(link_core_number(r), 0);
    link_set_request_code(r, 10);
    EXPECT_EQ(aux_link_request_send(d, r, request_length(36, 148), 36), 1);
    EXPECT_GE(debug_clock::now, 3000u);
    EXPECT_GT(aux_c.polls, 0);
    EXPECT_EQ(main_c.sends, 0);
    EXPECT_EQ(d.ring.aux_index, 1);
    // A conflict answers done without advancing.
    aux_c.result = emu_err_probe_shared;
    link_request& r2 = aux_link_request_alloc(d);
    link_set_request_code(r2, 10);
    EXPECT_EQ(aux_link_request_send(d, r2, request_length(36, 148), 36), 1);
    EXPECT_EQ(d.ring.aux_index, 1);
    // Unanswered: a time-out, no core dump.
    aux_c.answer_at = fake_controller::never;
    link_request& r3 = aux_link_request_alloc(d);
    link_set_request_code(r3, 10);
    EXPECT_THROW(aux_link_request_send(d, r3, request_length(36, 148), 36), command_abort);
    EXPECT_EQ(msg_state().text, "#suco_timeout");
    EXPECT_EQ(d.scan.dump_count, 0);
}

// --- diagnostics ---------------------------------------------------------------------------------

TEST_F(link_requests, DiagnosticItemsPrintOneLineEach) {
    const uint8_t items[] = {1, 0x3F, 6, 0xA0, 7, 0x55, 10, 0, 11, 0x22, 0xFE, 0x01};
    const size_t before = area_lines().size();
    link_diag_messages(d, items, sizeof items);
    const std::vector<std::string> lines = shown_since(before);
    const std::vector<std::string> expected = {"no 0x3f 3F", "wrong checksum A0", "unexpected receive",
                                               "retries failed", "undefined message 0B 22",
                                               "undefined message FE 01"};
    EXPECT_EQ(lines, expected);
}

TEST_F(link_requests, DumpItemsGroupSixteenToALine) {
    std::vector<uint8_t> items;
    for (int i = 0; i < 20; ++i) {
        items.push_back(0);
        items.push_back(uint8_t(i));
    }
    items.push_back(2);
    items.push_back(0x20);
    const size_t before = area_lines().size();
    link_diag_messages(d, items.data(), int(items.size()));
    const std::vector<std::string> lines = shown_since(before);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "dump: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(lines[1], "dump: 10 11 12 13");
    EXPECT_EQ(lines[2], "no 0x20 20");
}

TEST_F(link_requests, DiagnosticLengthsUpTo4096Print) {
    std::vector<uint8_t> items(link_diag_max + 2, 7);
    size_t before = area_lines().size();
    link_diag_messages(d, items.data(), link_diag_max);
    EXPECT_EQ(area_lines().size() - before, size_t(link_diag_max / 2));
    before = area_lines().size();
    link_diag_messages(d, items.data(), link_diag_max + 1);
    ASSERT_EQ(area_lines().size() - before, 1u);
    EXPECT_EQ(area_lines().back(), "too long diagmessage");
    link_diag_messages(d, items.data(), -1);
    EXPECT_EQ(area_lines().back(), "too long diagmessage");
}

TEST_F(link_requests, MonitorBackendsPrintTheDiagnosticsOfTimeouts) {
    fake_backend f;
    std::vector<uint8_t> reply(40, 0);
    put_u16le(reply.data() + 16, 4);  // length at offset 160
    reply[18] = 8;                    // receive timeout
    reply[20] = 3;
    reply[21] = 0x44;
    f.answer(30, {26, reply});
    d.backend.installed = f.handler();
    d.backend.flags = bf_link_monitor;
    d.backend.diag_option = true;
    emu_request(d, filled(d, 30), request_length(28, 1168), 28);
    ASSERT_GE(area_lines().size(), 2u);
    EXPECT_EQ(area_lines()[area_lines().size() - 2], "receive timeout");
    EXPECT_EQ(area_lines().back(), "wrong id 44");
}

}  // namespace
}  // namespace ksx::test
