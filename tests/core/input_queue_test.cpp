#include "base/bytes.h"
#include "core_fixture.h"

namespace ksx::test {
namespace {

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
        {{0x0041}, 1},                               // a key
        {{0x6101}, 1},
        {{0x6200, 1, 80, 25}, 4},
        {{0x6201, 1, 0, 0, 10, 10}, 6},
        {{0x6202, 5, 5, 1}, 4 + 3},                  // five text bytes
        {{0x6202, 4, 4, 1}, 4 + 2},
        {{0x6203, 7}, 2},
        {{0x6207, 1, 10, 20, 0}, 5},
        {{0x620C, 0x0305, 0}, 3 + 3},                // kind 3, five bytes: only the low byte counts
        {{0x620D, 1, 0, 0, 9}, 5 + 5},
        {{0x620E, 1, 3}, 3 + 2},
        {{0x6210, 2}, 2 + 16},
        {{0x6211, 1, 6, 0, 0}, 5 + 3},
        {{0x6213, 1, 4, 0x0203}, 4 + 3},             // find and replace texts of 3 and 2 bytes
        {{0x6215}, 1},
        {{0x6218, 1, 7, 0, 0}, 5 + 4},               // window, length, two values
        {{0x621A, 0, 0, 0, 0, 0}, 6},
        {{0x6222, 9}, 2 + 5},
        {{0x4105}, 1},                               // window page
        {{0x7203}, 1 + 2},                           // remote request: its byte count in the code
        {{0x7000}, 1},
        {{0x77FF}, 1},                               // peer slot: no payload
        {{0x7FFF}, 1 + 128},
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
    std::vector<uint16_t> first(8000, 0x0041);
    first.push_back(0x7302);
    first.push_back(0x0100);
    queue_deliver(first);
    queue_deliver(std::vector<uint16_t>(500, 0x0042));
    std::vector<uint16_t> expected = first;
    expected.push_back(item_overflow);
    EXPECT_EQ(queued(), expected);
    EXPECT_EQ(queue().words[queue().count], 0);
}

TEST_F(input_queue_test, ItemCutShortIsDroppedAndReported) {
    // A key, a close event, then a command-line event whose text runs past
    // the batch.
    queue_deliver({0x0041, 0x6203, 5, 0x6202, 40, 40, 1, 0x4141});
    EXPECT_EQ(queued(), (std::vector<uint16_t>{0x0041, 0x6203, 5}));
    EXPECT_EQ(queue().truncated_words, 5);
    EXPECT_EQ(msg_state().last_key, "#win_inputcut");
    // A remote request that claims more bytes than it brings.
    queue_deliver({0x7240, 0x0102});
    EXPECT_EQ(queued(), (std::vector<uint16_t>{0x0041, 0x6203, 5}));
}

TEST_F(input_queue_test, ItemHandledOnArrivalIsReplacedAloneItemsBehindStay) {
    bool (*saved)(const uint16_t*, int) = queue_arrival_check;
    queue_arrival_check = [](const uint16_t* item, int) { return item[0] == 0x6200; };
    queue_deliver({0x6200, 1, 80, 25, 0x0041, 0x6203, 2});
    queue_arrival_check = saved;
    EXPECT_EQ(queued(), (std::vector<uint16_t>{item_handled, 0x0041, 0x6203, 2}));
}

TEST_F(input_queue_test, TakingFromAnEmptyQueueMakesIdleCurrent) {
    queue_deliver({0x0041});
    event_take();
    EXPECT_EQ(event_current(), 0x0041);
    event_take();
    EXPECT_EQ(event_current(), item_idle);
    EXPECT_EQ(queue().count, 2);
    EXPECT_EQ(queue().words[0], 0x0041);  // the previous code
}

TEST_F(input_queue_test, CurrentPayloadIsTheQueuedRestOfTheItem) {
    queue_deliver({0x6203, 9, 0x0041});
    event_take();
    EXPECT_EQ(queue_current_payload_words(), 1);
    queue_drop(1);
    event_take();
    EXPECT_EQ(queue_current_payload_words(), 0);
}

TEST_F(input_queue_test, CountKeyStopsAtTheFirstRemoteRequest) {
    queue_deliver({0x0041, 0x6202, 2, 2, 1, 0x0041, 0x0041, 0x7302, 0x0100, 0x0041});
    EXPECT_EQ(queue_count_key(0x0041), 2);  // the text word 0x0041 is payload, not a key
}

}  // namespace
}  // namespace ksx::test
