// The forwarding back-end against a scripted peer that answers each frame
// at once (memory pieces, a failing piece, requests answered here), and its
// serving end against a recording target handler.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/services.h"
#include "debug/backend_select.h"
#include "debug/debug_fixture.h"
#include "debug/emu_errors.h"
#include "debug/forward_backend.h"

namespace ksx::test {
namespace {

// The peer: its memory, the frames it got, the piece that fails (-1 none).
struct scripted_peer {
    // Whole copies in the order sent; failing_piece is an index into this list.
    std::vector<std::vector<uint8_t>> frames;
    // Frame addresses index this array directly, so reads must end below 1024. Writes are only
    // recorded, which is why a test may write to 0x2000.
    uint8_t memory[1024] = {};
    int failing_piece = -1;
} g_peer;
// The peer's function gets no client argument, so the state that is to receive its answers is kept
// here; SetUp points it at the state of the running test.
forward_state* g_client = nullptr;

// Stands in for the send service and delivers the answer before it returns. The client therefore
// gets its answer inside its own send call, with no network and no waiting.
void peer_answers(const intercom_sender& to, const uint8_t* m, int n) {
    g_peer.frames.emplace_back(m, m + n);
    // The first 16 bytes of the request are echoed, so the answer carries the request code the
    // client compares; then the unit and the result are overwritten.
    std::vector<uint8_t> answer(m, m + 16);
    answer[forward_field::unit] = forward_unit_answer;
    answer[forward_field::result] = link_result_done;
    // The frame has already been recorded, so its index is the size less one. The default of -1
    // matches no frame.
    if (int(g_peer.frames.size()) - 1 == g_peer.failing_piece) answer[forward_field::result] = emu_err_bus_error;
    // Data follow the 16-byte header only for a read that succeeded; a failed one is answered by
    // the header alone.
    if (m[forward_field::code] == link_code_read_memory && answer[forward_field::result] == link_result_done) {
        const uint32_t address = get_u32le(m + forward_field::address);
        const uint32_t length = get_u32le(m + forward_field::length);
        answer.insert(answer.end(), g_peer.memory + address, g_peer.memory + address + length);
    }
    forward_reply_receive(*g_client, answer.data(), int(answer.size()), to);
}

bool peer_known(const char*, intercom_sender* out) {
    *out = intercom_sender{};
    out->port = 4711;
    return true;
}

// Routes the intercom services to the scripted peer for one test. The services are shared by the
// whole process, so the earlier ones are kept and put back in TearDown.
struct forward_rig : debug_test {
    forward_state s;
    intercom_services earlier;
    link_request* r = nullptr;
    std::unique_ptr<link_request> record{new link_request};

    void SetUp() override {
        debug_test::SetUp();
        earlier = services().intercom;
        services().intercom.send = peer_answers;
        services().intercom.resolve = peer_known;
        // The peer is a global and would otherwise carry frames and a failing piece over from the
        // test before.
        g_peer = scripted_peer{};
        // Since 7 is odd, the pattern repeats only after 256 bytes. A piece copied from 192 bytes
        // too early therefore differs: the byte at 192 is 1344 mod 256 = 64, the one at 0 is 0.
        for (int i = 0; i < 1024; ++i) g_peer.memory[i] = uint8_t(i * 7);
        g_client = &s;
        // The services are replaced before the peer is named, so that a lookup of the name reaches
        // peer_known.
        forward_peer_set(s, "127.0.0.1:4711");
        r = record.get();
        std::memset(r->bytes, 0, sizeof r->bytes);
    }
    void TearDown() override {
        services().intercom = earlier;
        debug_test::TearDown();
    }
    // Issues one request in the shared record and returns the reply length. The result is set to
    // pending first, so that one left by an earlier request can't pass for the new one. The
    // request length stays 16 even for writes; the amount of data is taken from the length field.
    int request(uint8_t code, uint8_t option = 0, uint32_t address = 0, uint32_t length = 0) {
        link_set_request_code(*r, code);
        r->bytes[link_field::request_option] = option;
        put_u32le(r->bytes + link_field::address, address);
        put_u32le(r->bytes + link_field::length, length);
        link_set_result(*r, link_result_pending);
        return forward_request_handler(&s, *r, request_length(16), 0);
    }
    // Connects through system mode 3, since memory requests are answered with emu_err_reset before
    // that. The frames are cleared so that piece numbers start at 0 in the test. A failed ASSERT
    // here leaves only this helper, not the calling test.
    void up() {
        ASSERT_EQ(request(link_code_system_mode, 3), 16);
        ASSERT_EQ(link_result(*r), link_result_done);
        g_peer.frames.clear();
    }
};

TEST_F(forward_rig, ReadsGoInPiecesOfOneFrameEach) {
    up();
    // The reply length is the 144 bytes ahead of the data plus 500. The pieces start at 100, 292
    // and 484, and the last one has the remaining 500 - 384 = 116 bytes.
    EXPECT_EQ(request(link_code_read_memory, 0, 100, 500), 644);
    EXPECT_EQ(link_result(*r), link_result_done);
    ASSERT_EQ(g_peer.frames.size(), 3u);
    const uint32_t pieces[] = {192, 192, 116};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& f = g_peer.frames[i];
        EXPECT_EQ(f.size(), forward_memory_header);
        EXPECT_EQ(f[forward_field::tag], forward_tag);
        EXPECT_EQ(f[forward_field::unit], forward_unit_request);
        EXPECT_EQ(get_u32le(f.data() + forward_field::address), 100 + 192 * i);
        EXPECT_EQ(get_u32le(f.data() + forward_field::length), pieces[i]);
    }
    EXPECT_EQ(std::memcmp(link_data(*r), g_peer.memory + 100, 500), 0);
}

TEST_F(forward_rig, AFailingPieceEndsTheReadWithItsResult) {
    up();
    g_peer.failing_piece = 1;
    // 336 is 144 plus the one piece of 192 that arrived. The second frame fails and the third is
    // not sent.
    EXPECT_EQ(request(link_code_read_memory, 0, 0, 500), 336);
    EXPECT_EQ(link_result(*r), emu_err_bus_error);
    EXPECT_EQ(g_peer.frames.size(), 2u);
}

TEST_F(forward_rig, WritesCarryTheirPieceBehindTheFrameHeader) {
    up();
    for (int i = 0; i < 300; ++i) link_data(*r)[i] = uint8_t(i);
    // A write reply has no data, so it stays at 16 bytes. The 300 bytes go as 192 + 108; as each
    // byte holds its index, the second piece has to begin with 192.
    EXPECT_EQ(request(link_code_write_memory, 0, 0x2000, 300), 16);
    ASSERT_EQ(g_peer.frames.size(), 2u);
    EXPECT_EQ(g_peer.frames[0].size(), forward_field::write_data + 192);
    EXPECT_EQ(g_peer.frames[1].size(), forward_field::write_data + 108);
    EXPECT_EQ(g_peer.frames[1][forward_field::write_data], 192);
    EXPECT_EQ(get_u32le(g_peer.frames[1].data() + forward_field::address), 0x2000u + 192);
}

// Requests answered without the peer: Down, the stop registers, unknown
// codes, and what needs a connection before there is one.
TEST_F(forward_rig, RequestsAnsweredHere) {
    struct row {
        bool connected;
        uint8_t code, option;
        int reply;
        uint8_t result;
    };
    // The reply lengths differ by request even when it is refused: 144 for a read without its
    // data, 148 for the status, 16 for the others.
    const row rows[] = {
        {true, link_code_system_mode, 0, 16, link_result_done},
        {false, link_code_status, 0, 148, emu_err_reset},
        {false, link_code_read_memory, 0, 144, emu_err_reset},
        {false, link_code_write_memory, 0, 16, emu_err_reset},
        {true, link_code_read_stop_registers, 0, 16, link_result_done},
        {true, link_code_vco, 0, 16, link_result_not_served},
    };
    for (const row& w : rows) {
        // The flag is set by hand, so no connecting frame reaches the peer and the frame list must
        // stay empty.
        s.connected = w.connected;
        g_peer.frames.clear();
        EXPECT_EQ(request(w.code, w.option, 0, 8), w.reply) << int(w.code);
        EXPECT_EQ(link_result(*r), w.result) << int(w.code);
        EXPECT_TRUE(g_peer.frames.empty()) << int(w.code);
    }
    // Down ends the connection.
    s.connected = 1;
    request(link_code_system_mode, 0);
    EXPECT_EQ(s.connected, 0u);
    // The connection has just ended, yet Go still counts as served: the answer depends on the
    // code, not on being connected.
    EXPECT_FALSE(forward_serves(&s, link_code_vco));
    EXPECT_TRUE(forward_serves(&s, link_code_go));
}

TEST_F(forward_rig, AnswersFromAnotherSenderOrForAnotherRequestAreNotTaken) {
    up();
    // Sets up by hand a client that waits for the answer to Go. The buffer holds the request,
    // whose code is compared, and then takes the answer.
    uint8_t frame[forward_frame_max] = {};
    frame[forward_field::code] = link_code_go;
    s.waiting = 1;
    s.waiting_frame = frame;
    s.waiting_capacity = sizeof frame;
    uint8_t answer[16] = {forward_tag, forward_unit_answer};
    answer[forward_field::code] = link_code_break;
    answer[forward_field::result] = link_result_done;
    forward_reply_receive(s, answer, 16, s.peer);
    EXPECT_EQ(s.waiting, 1);
    answer[forward_field::code] = link_code_go;
    // Only the port differs from the real peer, so the right code from the right host is still not
    // enough.
    intercom_sender stranger = s.peer;
    stranger.port = 1;
    forward_reply_receive(s, answer, 16, stranger);
    EXPECT_EQ(s.waiting, 1);
    forward_reply_receive(s, answer, 16, s.peer);
    EXPECT_EQ(s.waiting, 0);
    EXPECT_EQ(frame[forward_field::result], link_result_done);
    // The buffer is a local of this test while the state belongs to the fixture, so the pointer
    // must not outlive it.
    s.waiting_frame = nullptr;
}

// --- the serving end ------------------------------------------------------------

struct served_request {
    uint8_t code;
    uint32_t send;
    std::vector<uint8_t> data;
};
std::vector<served_request> g_served;

// Notes the request before writing the reply, because both use the same data area. It fills 192
// bytes whatever the code, enough for the longest answer checked below, the registers.
int recording_target(void*, link_request& r, request_length_word length, uint32_t) {
    g_served.push_back({link_request_code(r), request_send_length(length),
                        std::vector<uint8_t>(link_data(r), link_data(r) + 8)});
    link_set_result(r, link_result_done);
    for (int i = 0; i < 192; ++i) link_data(r)[i] = uint8_t(0xA0 + i);
    return 16;
}

TEST_F(forward_rig, TheServingEndAnswersFromItsOwnBackEnd) {
    g_served.clear();
    d.backend.installed = {recording_target, nullptr, nullptr, "recording"};
    uint8_t answer[forward_frame_max];
    struct row {
        std::vector<uint8_t> frame;
        size_t answer_length;
        uint8_t result;
    };
    // The length is written only where the frame reaches that far, so 16-byte frames go without.
    // Write data hold their own frame position: they begin at 32, hence the 32 to 39 expected
    // below.
    auto frame = [](uint8_t code, size_t n, uint32_t piece) {
        std::vector<uint8_t> f(n, 0);
        f[0] = forward_tag;
        f[1] = forward_unit_request;
        f[forward_field::code] = code;
        if (n >= forward_field::length + 4) put_u32le(f.data() + forward_field::length, piece);
        for (size_t i = forward_field::write_data; i < n; ++i) f[i] = uint8_t(i);
        return f;
    };
    // An answer is 16 bytes plus its data: 8 for the read, 2 for the status, 192 for the
    // registers. The write of 36 bytes announces 8 data bytes but has only 4.
    const row rows[] = {
        {frame(link_code_read_memory, 32, 8), 16 + 8, link_result_done},
        {frame(link_code_write_memory, 40, 8), 16, link_result_done},
        {frame(link_code_status, 16, 0), 18, link_result_done},
        {frame(link_code_read_registers, 28, 0), 16 + 192, link_result_done},
        {frame(link_code_read_memory, 32, 193), 16, link_result_not_served},   // longer than a piece
        {frame(link_code_write_memory, 36, 8), 16, link_result_not_served},    // data missing
        {frame(link_code_vco, 16, 0), 16, link_result_not_served},             // not forwarded
    };
    for (const row& w : rows) {
        const size_t n = forward_serve_frame(d, w.frame.data(), w.frame.size(), answer, sizeof answer);
        EXPECT_EQ(n, w.answer_length) << int(w.frame[8]);
        EXPECT_EQ(answer[forward_field::tag], forward_tag);
        EXPECT_EQ(answer[forward_field::unit], forward_unit_answer);
        EXPECT_EQ(answer[forward_field::result], w.result) << int(w.frame[8]);
    }
    // Four of the seven frames reach the target; the last three are refused before it is called.
    ASSERT_EQ(g_served.size(), 4u);
    // A write is passed on with a send length that covers the record up to its data area plus the
    // 8 bytes of the piece.
    EXPECT_EQ(g_served[1].send, link_field::data + 8);
    EXPECT_EQ(g_served[1].data, (std::vector<uint8_t>{32, 33, 34, 35, 36, 37, 38, 39}));
    EXPECT_EQ(answer[0], forward_tag);
    // Not a request frame: no answer.
    std::vector<uint8_t> wrong = frame(link_code_go, 16, 0);
    // An answer gets no answer, so two ends can't keep replying to each other.
    wrong[1] = forward_unit_answer;
    EXPECT_EQ(forward_serve_frame(d, wrong.data(), wrong.size(), answer, sizeof answer), 0u);
    // A forwarding instance does not pass requests on.
    d.backend.installed = {forward_request_handler, &s, forward_serves, "forward"};
    const std::vector<uint8_t> go = frame(link_code_go, 16, 0);
    // Go is a code that forward_serves accepts, so the refusal comes from the installed back-end
    // being the forwarding one. Two instances that name each other as peer can't pass a request
    // round in circles.
    EXPECT_EQ(forward_serve_frame(d, go.data(), go.size(), answer, sizeof answer), 16u);
    EXPECT_EQ(answer[forward_field::result], link_result_not_served);
}

}  // namespace
}  // namespace ksx::test
