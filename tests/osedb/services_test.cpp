// The debug services against the stand-in server: what goes on the wire,
// how answers become results, and what a lost or misbehaving target does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osedb_fixture.h"

namespace ksx::test {
namespace {

standin_script answer(const osedb_signal& s) { return {send_sig(s)}; }

class OsedbServiceTest : public OsedbTest {
protected:
    void SetUp() override {
        start(2);
        id = connect_to(server);
        ASSERT_TRUE(log.errors.empty()) << last_error();
    }
    // The requests the server got after the handshake.
    std::vector<osedb_signal> requests() {
        auto all = server.received();
        // Drops the connect request, which the server stored before it answered SetUp's handshake,
        // so there is a first element to erase.
        all.erase(all.begin());
        return all;
    }
    ose_standin server;
    int id = -1;
};

TEST_F(OsedbServiceTest, RegistersUpToTheSignalLimit) {
    server.respond([](const osedb_fields& f) {
        // Answer with each value plus one.
        std::vector<uint32_t> w(f.count(0) / 4);
        // Pairs travel as number, value, number, value: the odd words are the values, and the
        // numbers go back unchanged.
        for (size_t i = 0; i < w.size(); ++i) w[i] = f.word(0, i) + (i % 2);
        return answer(osedb_build(ose_sig_read_registers_reply, {0}, {osedb_part::of_bytes(w.data(), 4 * w.size())}));
    });
    std::vector<osedb_reg_pair> pairs(510);
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {uint32_t(i), uint32_t(100 + i)};
    // 509 pairs make 16 + 509 * 8 = 4088 bytes, the 16 being the header, one u32 and the count
    // word. One pair more would make 4096, which is refused below before anything is sent.
    ASSERT_EQ(osedb_read_registers(&handle, id, 0x10001, pairs.data(), 509), 0) << last_error();
    EXPECT_EQ(pairs[508].number, 508u);
    // Sent as 100 + 508 = 608 and answered with one more. Entry 509 is 609 too, but from the
    // setup: 100 + 509.
    EXPECT_EQ(pairs[508].value, 609u);
    EXPECT_EQ(pairs[509].value, 609u);  // beyond the answer: untouched
    server.wait_received(2);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].size(), 4088u);

    EXPECT_EQ(osedb_read_registers(&handle, id, 0x10001, pairs.data(), 510), ose_no_target);
    EXPECT_EQ(last_error(), "osedb_read_registers|TCP signal send failed|Maximum size exceeded");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(OsedbServiceTest, RegisterAnswersLongerThanTheArrayAreRefused) {
    server.respond([](const osedb_fields&) {
        // Four words are two pairs, one more than the caller's array holds. The call fails with
        // the array as it was, and the target stays.
        const uint32_t w[4] = {1, 2, 3, 4};
        return answer(osedb_build(ose_sig_write_registers_reply, {0}, {osedb_part::of_bytes(w, 16)}));
    });
    osedb_reg_pair one{1, 5};
    EXPECT_EQ(osedb_write_registers(&handle, id, 1, &one, 1), ose_op_failed);
    EXPECT_EQ(last_error(), "osedb_write_registers|Unable to write to registers|Answer too long");
    EXPECT_EQ(one.value, 5u);
    EXPECT_NE(osedb_find_target(*handle, id), nullptr);
}

TEST_F(OsedbServiceTest, MemoryWritesGoInPiecesOfAThousand) {
    server.respond([](const osedb_fields&) { return answer(osedb_build(ose_sig_write_memory_reply, {0})); });
    std::vector<uint8_t> data(2500);
    // The pattern repeats after 256 bytes and 1000 is no multiple of that, so a piece cut at the
    // wrong place shows: the three begin with 0, 88 and 176.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_EQ(osedb_write_memory(&handle, id, osedb_memory_access, 0x8000, 2500, data.data()), 0) << last_error();
    const auto got = requests();
    ASSERT_EQ(got.size(), 3u);
    const uint32_t addr[3] = {0x8000, 0x8000 + 1000, 0x8000 + 2000};
    const size_t len[3] = {1000, 1000, 500};
    for (int i = 0; i < 3; ++i) {
        osedb_fields f;
        ASSERT_EQ(osedb_convert(got[size_t(i)].data(), got[size_t(i)].size(), f), ose_decode_ok);
        EXPECT_EQ(f.fixed[0], osedb_memory_access);
        EXPECT_EQ(f.fixed[1], addr[i]);
        ASSERT_EQ(f.count(0), len[i]);
        EXPECT_TRUE(std::equal(f.data(0), f.data(0) + len[i], data.begin() + 1000 * i));
    }
    // Length 0 succeeds even with a null pointer and sends nothing, so the count stays at 3.
    EXPECT_EQ(osedb_write_memory(&handle, id, osedb_memory_access, 0, 0, nullptr), 0);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(OsedbServiceTest, MemoryWriteStopsAtTheFirstFailedPiece) {
    // Status 1 refuses the first of three pieces. The next piece goes out only after a good reply,
    // so a failure further on would leave the earlier pieces written.
    server.respond([](const osedb_fields&) { return answer(osedb_build(ose_sig_write_memory_reply, {1})); });
    std::vector<uint8_t> data(2500);
    EXPECT_EQ(osedb_write_memory(&handle, id, 1, 0, 2500, data.data()), ose_op_failed);
    EXPECT_EQ(last_error(), "osedb_write_memory|Unable to write to memory|Operation failed");
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(OsedbServiceTest, MemoryReadCollectsPieces) {
    server.respond([](const osedb_fields& f) {
        // One request asks for all 300 bytes, and the target chooses the piece sizes, here 200 and
        // 100. This check runs on the server's thread.
        EXPECT_EQ(f.fixed[2], 300u);
        std::vector<uint8_t> a(200), b(100);
        for (int i = 0; i < 200; ++i) a[size_t(i)] = uint8_t(i);
        for (int i = 0; i < 100; ++i) b[size_t(i)] = uint8_t(200 + i);
        return standin_script{send_sig(osedb_build(ose_sig_memory_data, {1, 0, 0, 0}, {osedb_part::of_bytes(a.data(), 200)})),
                              send_sig(osedb_build(ose_sig_memory_data, {1, 0, 0, 0}, {osedb_part::of_bytes(b.data(), 100)}))};
    });
    const auto mem = osedb_read_memory(&handle, id, osedb_memory_access, 0x100, 300);
    ASSERT_TRUE(mem.has_value()) << last_error();
    ASSERT_EQ(mem->size(), 300u);
    // Pieces are joined in order of arrival; from index 256 on the expected byte starts again at
    // 0.
    for (int i = 0; i < 300; ++i) EXPECT_EQ((*mem)[size_t(i)], uint8_t(i));
    // Reading nothing succeeds. A request for 0 bytes would fail the check for 300 in the script.
    EXPECT_TRUE(osedb_read_memory(&handle, id, 1, 0, 0).has_value());
}

TEST_F(OsedbServiceTest, MemoryReadRefusalsKeepTheTarget) {
    struct row {
        const char* what;
        standin_script script;
        const char* error;
    };
    const uint8_t b[64] = {};
    // The first field of a memory data signal is nonzero for success, the reverse of the status
    // word in the other replies. The read asks for 32 bytes: 64 are too many, and an empty piece
    // would bring the read no nearer to its end.
    const row rows[] = {
        {"not ok", answer(osedb_build(ose_sig_memory_data, {0, 0, 0, 0}, {osedb_part::of_bytes(b, 16)})),
         "osedb_read_memory|Unable to read memory|Operation failed"},
        {"more than asked", answer(osedb_build(ose_sig_memory_data, {1, 0, 0, 0}, {osedb_part::of_bytes(b, 64)})),
         "osedb_read_memory|Unable to read memory|Answer too long"},
        {"empty piece", answer(osedb_build(ose_sig_memory_data, {1, 0, 0, 0}, {osedb_part::of_bytes(b, 0)})),
         "osedb_read_memory|Unable to read memory|Empty answer"},
    };
    for (const row& r : rows) {
        server.respond([&](const osedb_fields&) { return r.script; });
        EXPECT_FALSE(osedb_read_memory(&handle, id, 1, 0, 32).has_value()) << r.what;
        EXPECT_EQ(last_error(), r.error) << r.what;
        EXPECT_NE(osedb_find_target(*handle, id), nullptr) << r.what;
    }
}

TEST_F(OsedbServiceTest, TimeOutDropsTheTarget) {
    // An empty script leaves the connection open but silent, so the wait runs out rather than
    // ending on a closed link.
    server.respond([](const osedb_fields&) { return standin_script{}; });
    EXPECT_EQ(osedb_single_step(&handle, id, 5, 2, 0, 0), ose_timeout);
    EXPECT_EQ(log.errors.back(), "osedb_single_step|Target does not respond|Timeout expired");
    EXPECT_EQ(log.events.back(), "gone 0");
    EXPECT_EQ(osedb_find_target(*handle, id), nullptr);
    EXPECT_TRUE(handle->link_set.empty());
    EXPECT_EQ(osedb_clear_bp(&handle, id, 1), ose_no_target);
    EXPECT_EQ(last_error(), "osedb_clear_bp|Target identification failed|No such id");
    // Connect, step and disconnect make three. The disconnect gets no answer, so the test must
    // wait for it to arrive.
    server.wait_received(3);
    EXPECT_EQ(server.received_numbers().back(), uint32_t(ose_sig_disconnect));
}

// Answers that end the link or break the stream lose the target.
TEST_F(OsedbServiceTest, BrokenAnswersDropTheTarget) {
    const osedb_signal reply = osedb_build(ose_sig_resume_reply, {0});
    osedb_signal oversized = reply;
    oversized[5] = 0x01;  // size 65,548
    osedb_signal short_fixed = reply;
    short_fixed[7] = 10;  // ends inside the status word
    struct row {
        const char* what;
        standin_script script;
    };
    // The full reply is 12 bytes, a header and a status word. The first row stops after 10 of
    // them, the second claims a size far beyond what is sent, and the third sends all 12 but gives
    // its size as 10. They end in ose_io_failed, not ose_op_failed, and cost the target.
    const row rows[] = {
        {"closed in the body", {send_sig(osedb_signal(reply.begin(), reply.begin() + 10)), close_link()}},
        {"oversized", {send_sig(oversized)}},
        {"size inside the fields", {send_sig(short_fixed), pause_ms(50), close_link()}},
    };
    for (const row& r : rows) {
        // A row loses its target, so the next one gets a server and a target of its own.
        ose_standin other;
        other.respond([&](const osedb_fields&) { return r.script; });
        const int tid = connect_to(other);
        const char* scope[] = {"blk"};
        EXPECT_EQ(osedb_resume(&handle, tid, scope, 1), ose_io_failed) << r.what;
        EXPECT_EQ(osedb_find_target(*handle, tid), nullptr) << r.what;
        EXPECT_EQ(log.events.back(), "gone " + std::to_string(tid)) << r.what;
    }
}

TEST_F(OsedbServiceTest, NonZeroStatusKeepsTheTarget) {
    struct row {
        uint32_t answer;
        const char* error;
        int (*call)(osedb_handle*, int);
    };
    // Static, so that the lambdas below can use it without a capture; with one they would not
    // convert to the plain function pointer in row.
    static const char* scope[] = {"blk"};
    const row rows[] = {
        {ose_sig_set_scope_reply, "osedb_set_application_scope|Unable to set application scope|Operation failed",
         [](osedb_handle* h, int i) { return osedb_set_application_scope(h, i, scope, 1); }},
        {ose_sig_intercept_reply, "osedb_intercept|Unable to intercept scope|Operation failed",
         [](osedb_handle* h, int i) { return osedb_intercept(h, i, scope, 1); }},
        {ose_sig_resume_reply, "osedb_resume|Unable to resume scope|Operation failed",
         [](osedb_handle* h, int i) { return osedb_resume(h, i, scope, 1); }},
        {ose_sig_clear_bp_reply, "osedb_clear_bp|Unable to clear breakpoint|Operation failed",
         [](osedb_handle* h, int i) { return osedb_clear_bp(h, i, 1); }},
        {ose_sig_step_reply, "osedb_single_step|Unable to step process|Operation failed",
         [](osedb_handle* h, int i) { return osedb_single_step(h, i, 1, 2, 0, 0); }},
        {ose_sig_notify_request_reply, "osedb_notify_request|Unable to request notification|Operation failed",
         [](osedb_handle* h, int i) { return osedb_notify_request(h, i, 0); }},
    };
    for (const row& r : rows) {
        server.respond([&](const osedb_fields&) { return answer(osedb_build(r.answer, {3})); });
        EXPECT_EQ(r.call(&handle, id), ose_op_failed) << r.error;
        EXPECT_EQ(last_error(), r.error);
        // The same call now succeeds on the same target, which shows that the link survived the
        // refusal.
        server.respond([&](const osedb_fields&) { return answer(osedb_build(r.answer, {0})); });
        EXPECT_EQ(r.call(&handle, id), 0) << r.error;
    }
}

TEST_F(OsedbServiceTest, ScopeListsOnTheWire) {
    server.respond([](const osedb_fields&) { return answer(osedb_build(ose_sig_intercept_reply, {0})); });
    ASSERT_EQ(osedb_intercept(&handle, id, nullptr, 0), 0);
    const char* two[] = {"ab", "c"};
    ASSERT_EQ(osedb_intercept(&handle, id, two, 2), 0);
    const auto got = requests();
    ASSERT_EQ(got.size(), 2u);
    // An empty list still goes out as a part holding one NUL: 8 + 4 + 1 = 13 bytes.
    EXPECT_EQ(got[0].size(), 13u);
    EXPECT_EQ(got[0][12], 0);
    // Each name keeps its NUL and one more NUL ends the list: 3 + 2 + 1 = 6 bytes.
    EXPECT_EQ(std::vector<uint8_t>(got[1].begin() + 8, got[1].end()),
              (std::vector<uint8_t>{0, 0, 0, 6, 'a', 'b', 0, 'c', 0, 0}));
}

TEST_F(OsedbServiceTest, BreakpointsWithoutExtendedFeature) {
    uint32_t next_bp = 40;
    server.respond([&](const osedb_fields&) { return answer(osedb_build(ose_sig_set_bp_reply, {0, ++next_bp})); });
    const char* scope[] = {"blk"};
    uint32_t bp = 0;
    ASSERT_EQ(osedb_set_bp(&handle, id, scope, 1, scope, 1, 0, 0x2000, nullptr, 0, &bp), 0);
    EXPECT_EQ(bp, 41u);
    // A single condition of kind 1 still fits the plain signal, where its value 77 becomes the
    // second fixed word.
    const osedb_bp_condition kind1{1, 77};
    ASSERT_EQ(osedb_set_bp(&handle, id, scope, 1, scope, 1, 0, 0x2004, &kind1, 1, &bp), 0);
    auto got = requests();
    ASSERT_EQ(got.size(), 2u);
    osedb_fields f;
    ASSERT_EQ(osedb_convert(got[1].data(), got[1].size(), f), ose_decode_ok);
    EXPECT_EQ(f.signo, ose_sig_set_bp);
    EXPECT_EQ(f.fixed[0], 0x2004u);
    EXPECT_EQ(f.fixed[1], 77u);
    // Two lists back to back, 5 bytes apiece with their closing NULs. The length 10 is passed
    // because the text has NULs inside.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data(0)), f.count(0)), std::string("blk\0\0blk\0\0", 10));

    const size_t errors = log.errors.size();
    // Kind 2, or a scope word other than 0, needs the extended signal. This server's features lack
    // 13, which the extended test below adds, so both calls are refused with a report.
    const osedb_bp_condition kind2{2, 1};
    EXPECT_EQ(osedb_set_bp(&handle, id, scope, 1, scope, 1, 0, 0x2008, &kind2, 1, &bp), ose_too_old);
    EXPECT_EQ(last_error(), "osedb_set_bp|Unable to set breakpoint|Version too old");
    EXPECT_EQ(osedb_set_bp(&handle, id, scope, 1, scope, 1, 5, 0x2008, nullptr, 0, &bp), ose_too_old);
    EXPECT_EQ(log.errors.size(), errors + 2);
    // Nine conditions at two words apiece need 18, more than the 17 condition words of the
    // extended signal. The result is a different code and no log entry.
    const osedb_bp_condition nine[9] = {};
    EXPECT_EQ(osedb_set_bp(&handle, id, scope, 1, scope, 1, 0, 0x2008, nine, 9, &bp), ose_no_target);
    EXPECT_EQ(log.errors.size(), errors + 2);  // refused without a report
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(OsedbTest, ExtendedBreakpointsCarryScopeWordAndConditions) {
    start(1);
    ose_standin server;
    // Set before connecting, since the list goes out in the handshake. OsedbServiceTest connects
    // in SetUp, too early for this, hence the plain fixture.
    server.features = {9, 13};
    const int id = connect_to(server);
    server.respond([](const osedb_fields&) { return answer(osedb_build(ose_sig_set_bp_reply, {0, 5})); });
    const char* scope[] = {"b1"};
    const osedb_bp_condition c[2] = {{2, 0x11}, {3, 0x22}};
    uint32_t bp = 0;
    ASSERT_EQ(osedb_set_bp(&handle, id, scope, 1, nullptr, 0, 0x77, 0x3000, c, 2, &bp), 0) << last_error();
    EXPECT_EQ(bp, 5u);
    server.wait_received(2);
    const auto got = server.received();
    osedb_fields f;
    ASSERT_EQ(osedb_convert(got[1].data(), got[1].size(), f), ose_decode_ok);
    EXPECT_EQ(f.signo, ose_sig_set_bp_extended);
    // The address and scope word come first, then kind and value of one condition after the other;
    // a zero in the place of the next kind follows the last.
    EXPECT_EQ(std::vector<uint32_t>(f.fixed, f.fixed + 7), (std::vector<uint32_t>{0x3000, 0x77, 2, 0x11, 3, 0x22, 0}));
    EXPECT_EQ(f.fixed_offset[2], 16u);
    // The list with "b1" takes 4 bytes and the empty second list one more.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data(0)), f.count(0)), std::string("b1\0\0\0", 5));
}

TEST_F(OsedbServiceTest, ListsCollectUntilTheirEnd) {
    server.respond([](const osedb_fields& f) {
        standin_script s;
        if (f.signo == ose_sig_list_processes) {
            s.push_back(send_sig(osedb_build(ose_sig_process, {0x10001, 0x10000, 9, 3, 0x440, 0x1FF, 1, 2},
                                             {osedb_part::of_text("idle")})));
            s.push_back(send_sig(osedb_build(ose_sig_bp_hit, {1, 2})));  // an event amid the list
            s.push_back(send_sig(osedb_build(ose_sig_process, {0x10002, 0x10000, 0, 0, 3, 0, 0, 0},
                                             {osedb_part::of_text(std::string(200, 'p').c_str())})));
            s.push_back(send_sig(osedb_build(ose_sig_end_of_processes, {})));
        } else if (f.signo == ose_sig_list_blocks) {
            s.push_back(send_sig(osedb_build(ose_sig_block, {0x10000, 0, 0, 0, 24, 0, 32, 0, 0},
                                             {osedb_part::of_text("main")})));
            s.push_back(send_sig(osedb_build(ose_sig_end_of_blocks, {})));
        } else if (f.signo == ose_sig_list_programs) {
            const uint32_t sec[6] = {1, 2, 3, 4, 5, 6};
            // The names share one part, 10 bytes with the literal's own NUL, and go with the words
            // three by three: "data" gets 4, 5 and 6.
            const char names[] = "text\0data";
            s.push_back(send_sig(osedb_build(ose_sig_program, {0, 77, 0, 20, 0, 28, 32, 36, 40},
                                             {osedb_part::of_bytes(sec, 24), osedb_part::of_bytes(names, 10),
                                              osedb_part::of_text("prog"), osedb_part::of_text("x"),
                                              osedb_part::of_bytes(nullptr, 0)})));
            // The first field is a status, and 1 marks this record as failed. It is reported and
            // skipped, and the list still runs on to its end signal.
            s.push_back(send_sig(osedb_build(ose_sig_program, {1, 78, 0, 0, 0, 0, 0, 0, 0},
                                             {osedb_part::of_bytes(nullptr, 0), osedb_part::of_bytes(nullptr, 0),
                                              osedb_part::of_text("bad"), osedb_part::of_text(""),
                                              osedb_part::of_bytes(nullptr, 0)})));
            s.push_back(send_sig(osedb_build(ose_sig_end_of_programs, {})));
        }
        return s;
    });
    const auto procs = osedb_list_processes(&handle, id);
    ASSERT_TRUE(procs.has_value()) << last_error();
    ASSERT_EQ(procs->size(), 2u);
    EXPECT_EQ((*procs)[0].pid, 0x10001u);
    EXPECT_EQ((*procs)[0].block_id, 0x10000u);
    EXPECT_EQ((*procs)[0].value20, 3u);
    EXPECT_EQ((*procs)[0].state, 0x440u);
    EXPECT_EQ((*procs)[0].value24, 0xFF);
    EXPECT_STREQ((*procs)[0].name, "idle");
    // The name is cut from 200 characters to 127.
    EXPECT_EQ(std::string((*procs)[1].name), std::string(127, 'p'));
    // The hit reached its callback while the list was being collected, without ending the list or
    // becoming an entry in it.
    EXPECT_EQ(log.events.back(), "bp 0 1 2");

    const auto blocks = osedb_list_blocks(&handle, id);
    ASSERT_TRUE(blocks.has_value());
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ((*blocks)[0].value24, 24u);
    EXPECT_EQ((*blocks)[0].value32, 32u);
    EXPECT_STREQ((*blocks)[0].name, "main");

    const auto progs = osedb_list_programs(&handle, id);
    ASSERT_TRUE(progs.has_value());
    ASSERT_EQ(progs->size(), 1u);  // the failed record is left out
    EXPECT_EQ(last_error(), "osedb_list_programs|Unable to list programs|Operation failed");
    const osedb_program_info& p = (*progs)[0];
    EXPECT_EQ(p.program_id, 77u);
    EXPECT_STREQ(p.name, "prog");
    // The last four fixed fields come first, then the fourth one, 20.
    EXPECT_EQ(std::vector<uint32_t>(p.values, p.values + 5), (std::vector<uint32_t>{28, 32, 36, 40, 20}));
    ASSERT_EQ(p.nsections, 2);
    EXPECT_STREQ(p.sections[1].name, "data");
    EXPECT_EQ(p.sections[1].words[2], 6u);

    const auto got = requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], osedb_build(ose_sig_list_processes, {0, 0}));
    EXPECT_EQ(got[1], osedb_build(ose_sig_list_blocks, {0}));
}

TEST_F(OsedbServiceTest, ListThatTimesOutGivesNothing) {
    // One process and no end signal. A list comes back whole or not at all, so the process already
    // received is lost.
    server.respond([](const osedb_fields&) {
        return answer(osedb_build(ose_sig_process, {1, 0, 0, 0, 0, 0, 0, 0}, {osedb_part::of_text("a")}));
    });
    EXPECT_FALSE(osedb_list_processes(&handle, id).has_value());
    EXPECT_EQ(last_error(), "osedb_list_processes|Target does not respond|Timeout expired");
    EXPECT_EQ(osedb_find_target(*handle, id), nullptr);
}

TEST_F(OsedbTest, ProgramListNeedsFeatureFour) {
    start(1);
    ose_standin server;
    server.features = {9};
    const int id = connect_to(server);
    EXPECT_FALSE(osedb_list_programs(&handle, id).has_value());
    EXPECT_EQ(last_error(),
              "osedb_list_programs|Connection with OSE Debug Server failed|Debugging of separately linked programs "
              "not supported");
    server.wait_received(1);
    // The connect request alone satisfies the wait above, so this pause gives a list request sent
    // by mistake 50 ms to arrive before the count is taken.
    usleep(50000);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(OsedbStateText, NamesInOrderAndCutToTheBuffer) {
    struct row {
        uint32_t bits;
        size_t size;
        const char* want;
    };
    // Ready, Receive and Delay carry no space after them and run together, while the names before
    // them end in one, even at the end of the text. The size includes the NUL: 11 leaves 10
    // characters, "Running In", and 1 leaves an empty string.
    const row rows[] = {
        {0x440, 64, "Running Intercepted "},
        {0x3, 64, "ReceiveDelay"},
        {0xFFF, 200, "Running Intercepted Stopped Semaphore Fast Semaphore Remote ReadyReceiveDelay"},
        {0x440, 11, "Running In"},
        {0x0, 8, ""},
        {0x2, 1, ""},
    };
    for (const row& r : rows) {
        char buf[256];
        // With this filler a missing NUL shows, because the comparison would run on into the '#'
        // characters.
        std::memset(buf, '#', sizeof buf);
        char* end = osedb_state_text(nullptr, r.bits, buf, r.size);
        EXPECT_STREQ(buf, r.want) << r.bits;
        // The returned pointer is at the NUL, also when the text was cut.
        EXPECT_EQ(end, buf + std::strlen(r.want));
    }
}

}  // namespace
}  // namespace ksx::test
