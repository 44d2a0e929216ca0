#include "base/bytes.h"
#include "core/remote.h"
#include "core_fixture.h"
#include "proto/input_items.h"

namespace ksx::test {
namespace {

// Keys are items whose code is the character.
constexpr uint16_t key_a = 'A', key_b = 'B';

std::vector<uint16_t> queued() { return {queue().words + 2, queue().words + queue().count}; }

using input_queue_test = core_test;

// One line per item kind: an item with its payload and the length the one
// table gives it.
struct length_case {
    std::vector<uint16_t> item;
    int length;
};

TEST_F(input_queue_test, ItemLengthsFollowTheirPayload) {
    const length_case cases[] = {
        {{key_a}, 1},
        {{item_idle}, 1},
        {{proto::in_window_size, 1, 80, 25}, 4},
        {{proto::in_repaint, 1, 0, 0, 10, 10}, 6},
        {{proto::in_command_text, 5, 5, 1}, 4 + 3},     // five text bytes
        {{proto::in_command_text, 4, 4, 1}, 4 + 2},
        {{proto::in_close, 7}, 2},
        {{proto::in_window_moved, 1, 10, 20, 0}, 5},
        {{proto::in_request_answer, 0x0305, 0}, 3 + 3}, // kind 3, five bytes: only the low byte counts
        {{proto::in_editor_text, 1, 0, 0, 9}, 5 + 5},
        {{proto::in_field_text, 1, 3}, 3 + 2},
        {{proto::in_window_layout, 2}, 2 + 16},
        {{proto::in_dialog_text, 1, 6, 0, 0}, 5 + 3},
        {{proto::in_find, 1, 4, 0x0203}, 4 + 3},        // find and replace texts of 3 and 2 bytes
        {{proto::in_quit_request}, 1},
        {{proto::in_drop_text, 1, 7, 0, 0}, 5 + 4},     // window, length, two values
        {{proto::in_frame_layout, 0, 0, 0, 0, 0}, 6},
        {{proto::in_message_text, 9}, 2 + 5},
        {{proto::in_page(5)}, 1},                       // window page
        {{remote_item(rq_command, 3)}, 1 + 2},          // remote request: its byte count in the code
        {{remote_item(rq_nop, 0)}, 1},
        {{remote_item(rq_slot, 0xFF)}, 1},              // peer slot: no payload
        {{remote_item(rq_intercom, 0xFF)}, 1 + 128},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.item[0]);
        EXPECT_EQ(queue_item_length(c.item.data(), int(c.item.size())), c.length);
    }
}

TEST_F(input_queue_test, BatchJustBelowTheLimitIsAcceptedOneMoreOverflows) {
    queue_deliver(std::vector<uint16_t>(8444, item_idle));
    EXPECT_EQ(queue().count, 2 + 8444);
    queue_init();
    queue_deliver(std::vector<uint16_t>(8445, item_idle));
    EXPECT_EQ(queued(), std::vector<uint16_t>{item_overflow});
}

TEST_F(input_queue_test, OverflowKeepsEverythingAcceptedBefore) {
    std::vector<uint16_t> first(8000, key_a);
    first.push_back(remote_item(rq_ping, 2));
    first.push_back(0x0100);
    queue_deliver(first);
    queue_deliver(std::vector<uint16_t>(500, key_b));
    std::vector<uint16_t> expected = first;
    expected.push_back(item_overflow);
    EXPECT_EQ(queued(), expected);
    EXPECT_EQ(queue().words[queue().count], 0);
}

TEST_F(input_queue_test, ItemCutShortIsDroppedAndReported) {
    // A key, a close event, then a command-line event whose text runs past
    // the batch.
    queue_deliver({key_a, proto::in_close, 5, proto::in_command_text, 40, 40, 1, 0x4141});
    EXPECT_EQ(queued(), (std::vector<uint16_t>{key_a, proto::in_close, 5}));
    EXPECT_EQ(queue().truncated_words, 5);
    EXPECT_EQ(msg_state().last_key, "#win_inputcut");
    // A remote request that claims more bytes than it brings.
    queue_deliver({remote_item(rq_command, 0x40), 0x0102});
    EXPECT_EQ(queued(), (std::vector<uint16_t>{key_a, proto::in_close, 5}));
}

TEST_F(input_queue_test, ItemHandledOnArrivalIsReplacedAloneItemsBehindStay) {
    services().window_event.on_arrival = [](const uint16_t* item, int) { return item[0] == proto::in_window_size; };
    queue_deliver({proto::in_window_size, 1, 80, 25, key_a, proto::in_close, 2});
    EXPECT_EQ(queued(), (std::vector<uint16_t>{item_handled, key_a, proto::in_close, 2}));
}

TEST_F(input_queue_test, TakingFromAnEmptyQueueMakesIdleCurrent) {
    queue_deliver({key_a});
    event_take();
    EXPECT_EQ(event_current(), key_a);
    event_take();
    EXPECT_EQ(event_current(), item_idle);
    EXPECT_EQ(queue().count, 2);
    EXPECT_EQ(queue().words[0], key_a);  // the previous code
}

TEST_F(input_queue_test, CurrentPayloadIsTheQueuedRestOfTheItem) {
    queue_deliver({proto::in_close, 9, key_a});
    event_take();
    EXPECT_EQ(queue_current_payload_words(), 1);
    queue_drop(1);
    event_take();
    EXPECT_EQ(queue_current_payload_words(), 0);
}

TEST_F(input_queue_test, CountKeyStopsAtTheFirstRemoteRequest) {
    queue_deliver({key_a, proto::in_command_text, 2, 2, 1, key_a, key_a, remote_item(rq_ping, 2), 0x0100, key_a});
    EXPECT_EQ(queue_count_key(key_a), 2);  // text words equal to the key are payload, not keys
}

}  // namespace
}  // namespace ksx::test
