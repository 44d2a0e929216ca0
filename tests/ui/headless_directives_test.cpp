#include <gtest/gtest.h>

#include <sstream>

#include "core/host.h"
#include "core/input_queue.h"
#include "core/remote.h"
#include "proto/input_items.h"
#include "ui/headless/headless_side.h"

namespace ksx::test {
namespace {

using proto::in_request_answer;
using proto::request_answer_head;

// A fresh headless view that reads `in` and writes to `out` and `err`.
void headless_with(std::istream& in, std::ostream& out, std::ostream& err) {
    headless_reset();
    headless().input = &in;
    headless().out = &out;
    headless().err = &err;
}

struct remote_case {
    const char* args;
    std::vector<uint16_t> item;
};

TEST(headless_directives_test, RemoteRequestsAreLaidOutByClass) {
    const remote_case cases[] = {
        {"70 0 1", {remote_item(rq_nop, 2), 0x0100}},
        {"73 0 255", {remote_item(rq_ping, 2), 0xFF00}},
        {"72 2 5 AB", {remote_item(rq_command, 5), 0x0502, 0x4241, 0x0000}},  // arg, id, "AB", NUL
        {"72 3 6", {remote_item(rq_command, 3), 0x0603, 0x0000}},             // empty text, NUL
        // context and reserved bytes, then the text
        {"75 2 7 X", {remote_item(rq_command_ctx, 12), 0x0702, 0, 0, 0, 0, 0x0058}},
        {"77 3 0", {remote_item(rq_slot, 3)}},  // the slot, no payload
        {"7F 8 0 Y", {remote_item(rq_intercom, 9), 0x007F, 0x0100, 0x0000, 0x5908, 0x0000}},
        {"7E 0 2", {remote_item(rq_intercom_slot, 10), 0x007F, 0x0100, 0x0000, 0x0002, 0x0000}},
    };
    for (const remote_case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string error;
        const std::vector<uint16_t> item = headless_remote_item(c.args, &error);
        EXPECT_EQ(item, c.item) << error;
        // Whatever the harness builds is one whole item.
        if (!item.empty()) {
            EXPECT_EQ(queue_item_length(item.data(), int(item.size())), int(item.size()));
        }
    }
}

TEST(headless_directives_test, MalformedRemoteRequestsAreRefused) {
    for (const char* bad : {"", "80 0 0", "6F 0 0", "72 x 1", "72 1 256", "72 2"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_TRUE(headless_remote_item(bad, &error).empty());
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_TRUE(headless_remote_item("72 2 1 " + std::string(260, 'x'), &error).empty());
}

TEST(headless_directives_test, ItemBatchesWithRepeats) {
    std::string error;
    const auto b = headless_item_batches("6101*3 41 | 7302 0100", &error);
    ASSERT_EQ(b.size(), 2u) << error;
    EXPECT_EQ(b[0], (std::vector<uint16_t>{item_idle, item_idle, item_idle, 'A'}));
    EXPECT_EQ(b[1], (std::vector<uint16_t>{remote_item(rq_ping, 2), 0x0100}));
    for (const char* bad : {"", "xyz", "10000", "41 |", "41*0", "41*99999"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(headless_item_batches(bad, &error).empty());
    }
}

TEST(headless_directives_test, RemoteReplyLines) {
    const uint8_t data[] = {0x01, 0xAB};
    EXPECT_EQ(headless_remote_reply_line(-1, 0x05FF, nullptr, 0), "remote reply id 5 status FF");
    EXPECT_EQ(headless_remote_reply_line(3, 0x0700, data, 2), "remote reply slot 3 id 7 status 00 data 01 AB");
}

// Dialogs of the core are answered from the next input line, by the kind
// of the request.
TEST(headless_directives_test, DialogAnswersByKind) {
    struct answer_case {
        uint8_t mode;
        const char* line;
        std::vector<uint16_t> batch;  // empty: no answer at all
    };
    const answer_case cases[] = {
        {6, "yes", {in_request_answer, request_answer_head(3, 1), 0, 3}},
        {6, "No", {in_request_answer, request_answer_head(3, 1), 0, 2}},
        {3, "", {in_request_answer, request_answer_head(3, 1), 0, 1}},     // cancelled
        {7, "yes", {in_request_answer, request_answer_head(3, 1), 0, 1}},  // a warning has only OK
        {4, "10 20 300", {}},                                              // a cancelled colour answers nothing
        {4, "255 128 0", {in_request_answer, request_answer_head(4, 13), 0, 0xFF0C, 0, 0x8000, 0, 0, 0, 0}},
        {5, "", {in_request_answer, request_answer_head(5, 1), 0, 0}},
        {5, "ok", {in_request_answer, request_answer_head(5, 9), 0, 1, 0, 0, 0, 0}},
        {2, "out.txt", {in_request_answer, request_answer_head(2, 8), 0, 0x756F, 0x2E74, 0x7874, 0x0074}},
        {0x18, "/tmp", {in_request_answer, request_answer_head(8, 5), 0, 0x742F, 0x706D, 0x0000}},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.line);
        headless_reset();
        headless().side.model.dialog.mode = c.mode;
        headless().side.model.dialog.texts[0] = "12";  // a colour's palette entry
        headless().side.model.dialog_pending = true;
        headless_answer_dialog(c.line);
        EXPECT_FALSE(headless().side.model.dialog_pending);
        if (c.batch.empty()) {
            EXPECT_TRUE(headless().side.pending.empty());
        } else {
            ASSERT_EQ(headless().side.pending.size(), 1u);
            EXPECT_EQ(headless().side.pending[0], c.batch);
            EXPECT_EQ(queue_item_length(c.batch.data(), int(c.batch.size())), int(c.batch.size()));
        }
    }
    headless_reset();
}

// The headless view's messages are its input lines: the core's wait reads
// one line and no more while it waits for the core; a pump while the core
// runs reads only the key a script waits for.
TEST(headless_directives_test, TheCoresWaitReadsOneLineThePumpOnlyAWaitedKey) {
    std::istringstream in("one\ntwo\n");
    std::ostringstream out, err;
    headless_with(in, out, err);
    gui_side& s = headless().side;
    gui_pump_messages(s);
    EXPECT_TRUE(s.pending.empty()) << "no line is typed while the core runs";
    gui_core_wait(s, 0);
    EXPECT_EQ(s.gui.dispatch_state, dispatch_core_runs);
    ASSERT_EQ(s.pending.size(), 1u);
    gui_core_wait(s, 0);
    EXPECT_EQ(s.pending.size(), 1u) << "the next line waits until the core took the first";
    s.pending.clear();
    s.model.key_capture = true;
    gui_pump_messages(s);
    ASSERT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(s.pending[0], (std::vector<uint16_t>{proto::in_key_capture, uint16_t('t')}));
    headless_reset();
}

// While the core runs, its pump tells that the user has gone only when the
// input ends right at the reading point, or when a script waits for what
// only the user can end and the end stands behind the lines there (those
// lines are kept and still run, in order). Other lines stay unread: they
// may answer a question of the running command.
TEST(headless_directives_test, ThePumpReadsAheadOnlyForAWaitOnlyTheUserEnds) {
    const struct {
        const char* input;
        bool user_wait;
        bool gone;
        const char* first_line;  // what the core's next wait types
    } cases[] = {
        {"QUIT\nyes\n", false, false, "QUIT"},
        {"", false, true, nullptr},
        {"PRINT 1\nPRINT 2\n", true, true, "PRINT 1"},
        {"PRINT 1\nPRINT 2", true, true, "PRINT 1"},      // the last line without its end
        {"PRINT 1\nPRINT 2\nPRI", true, true, "PRINT 1"},  // the same, cut by the end
    };
    const host_interface saved = host();
    headless_install_hooks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out, err;
        headless_with(in, out, err);
        gui_side& s = headless().side;
        queue().user_wait = c.user_wait;
        host().pump_messages();
        EXPECT_FALSE(queue().user_wait) << "the pump takes the flag";
        const bool gone = !s.pending.empty() && s.pending.front() == std::vector<uint16_t>{item_user_gone};
        EXPECT_EQ(gone, c.gone);
        if (!c.gone) {
            EXPECT_TRUE(s.pending.empty()) << "no line is read while the core runs";
        }
        if (!c.first_line) continue;
        s.pending.clear();
        gui_core_wait(s, 0);
        ASSERT_EQ(s.pending.size(), 1u);
        std::vector<std::vector<uint16_t>> typed;
        s.pending.swap(typed);
        headless_type_line(c.first_line);
        EXPECT_EQ(typed, s.pending) << "the first line runs first";
    }
    queue().user_wait = false;
    host() = saved;
    headless_reset();
}

// The core hears of input it has not taken: a line (or the end) to read,
// or items queued for it; not while an @wait lets time pass, and not once
// the input has ended and everything was taken.
TEST(headless_directives_test, InputWaitingTellsOfLinesAndItemsNotOfAnAtWait) {
    const host_interface saved = host();
    headless_install_hooks();
    std::istringstream in("@wait 1000s\nPRINT 1\n");
    std::ostringstream out, err;
    headless_with(in, out, err);
    gui_side& s = headless().side;
    EXPECT_TRUE(host().input_waiting()) << "a line is there to read";
    gui_core_wait(s, 0);
    EXPECT_TRUE(s.pending.empty()) << "the @wait queues nothing";
    EXPECT_FALSE(host().input_waiting()) << "no input is read while the @wait lasts";
    s.pending.push_back({item_idle});
    EXPECT_TRUE(host().input_waiting()) << "queued items wait for the core";
    s.pending.clear();

    std::istringstream ended("");
    headless_with(ended, out, err);
    EXPECT_TRUE(host().input_waiting()) << "the end of the input is there to read";
    gui_core_wait(s, 0);
    s.pending.clear();
    EXPECT_FALSE(host().input_waiting()) << "the input has ended";
    host() = saved;
    headless_reset();
}

}  // namespace
}  // namespace ksx::test
