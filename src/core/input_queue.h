// The input queue. Everything the user or a remote peer asks for reaches the
// core as items of 16-bit words in one queue: a code word followed by its
// payload words. The screen side delivers them as the reply to every packet
// the core sends it; when the core has nothing to send it polls with an
// empty update. The main loop takes one item per pass and dispatches it.
//
// Storage: word 0 holds the previous item's code, word 1 the current one,
// the queue proper begins at word 2 and always ends with a 0 word; `count`
// is the index one past the last queued word (2 = empty).
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

constexpr int queue_words = 8448;
constexpr int queue_limit = 8447;  // a batch is accepted while count + n < limit

// Item codes.
enum : uint16_t {
    item_overflow = 0x2000,
    item_hardcopy = 0x2211,
    item_script_step = 0x2280,
    item_abort = 0x22F0,
    item_abort_ignored = 0x22F1,
    item_user_break = 0x5000,
    // The user has left: a batch run's input ended. What can only end by
    // the user (a WAIT without a time, an endless RePeaT, ...) then ends as
    // at a user break.
    item_user_gone = 0x5001,
    item_idle = 0x6101,
    item_handled = 0x6102,
    item_window_first = 0x6200,
    item_command_text = 0x6202,
    item_close_window = 0x6203,
    item_quit_request = 0x6215,
    item_update_done = 0x6217,
    item_window_last = 0x6222,
    item_remote_first = 0x7000,
    item_remote_slot = 0x7700,  // class 0x77: the low byte is a peer slot, no payload
    item_remote_last = 0x7FFF,
    // A remote item's code: its class in the high byte (also the high byte
    // of its reply code, whose low byte is the status), its payload length
    // in the low byte.
    item_remote_class_mask = 0xFF00,
    item_remote_length_mask = 0x00FF,
};

struct input_queue_state {
    uint16_t words[queue_words] = {};
    int32_t count = 2;
    bool break_requested = false;
    bool user_gone = false;
    // A script waits for what only the user can end (set on every pass of
    // that wait, taken by the screen side's pump): a screen side that holds
    // input lines behind the script may read them ahead to find its end.
    bool user_wait = false;
    bool input_arrived = false;
    bool reply_wait = false;
    int32_t outstanding = 0;
    bool window_event_pending = false;
    // The dispatcher's four event-argument words.
    uint16_t args[4] = {};
    // Progress display.
    int32_t progress = -1;       // -1 none, -2 activity bar, else 0-100
    int32_t progress_sent = -1;
    std::string progress_text;
    int32_t bar_pos = 0;
    int32_t bar_step = 5;
    // Remote heartbeat.
    int32_t pending_reply = -1;  // code of the request being served, -1 none
    int32_t pending_slot = -1;   // numbered peer slot of that request, -1 none
    uint32_t last_heartbeat = 0;
    // Key-count switch of the screen description (0 = counting on).
    int key_count_switch = 0;
    // Last poll bytes (operation 33).
    uint8_t last_poll[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Words of batches cut because their last item ran past the batch end.
    int32_t truncated_words = 0;
    // While a running command waits for the answer to its question: an
    // arriving request answer (item and the words of its batch) goes here
    // and is handled on arrival when it answers true.
    bool (*answer_on_arrival)(const uint16_t* item, int words) = nullptr;
};

input_queue_state& queue();
void queue_init();

// Length in words of the item at `item` (code word included, never below
// 1), from the one table of item lengths. Payload words that lie beyond
// `words_left` read as 0; the result may exceed `words_left`, which callers
// check.
int queue_item_length(const uint16_t* item, int words_left);
// The number of leading words of a batch that form whole items: a batch
// whose last item claims more words than the batch holds is cut in front
// of that item.
int queue_batch_whole_items(const uint16_t* words, int n);
// Length of the item at the front of the queue, of the current item whose
// payload still sits at the front (the code word is no longer there).
int queue_current_payload_words();

uint16_t queue_front();
bool queue_empty();
// A remote peer's item is at the front of the queue.
bool queue_front_is_remote();
uint16_t event_current();
void event_take();
void queue_drop(int n);
int queue_take_guarded(int n, uint16_t low, uint16_t high);
// Appends the items of a reply (u16 byte length, then words).
int queue_put_reply(const uint8_t* reply);
// Appends items that a peer sent (u16 byte length, then words) without
// counting them as the reply to a request.
int queue_put_items(const uint8_t* message);
void queue_on_host_message(const uint8_t* message);
int queue_count_key(uint16_t code);
void queue_walk_text_events();
void queue_skip_text_events();
// Moves the first queued remote request (and what follows it) to the front.
void queue_promote_remote();

void screen_poll();
void host_poll_until_idle();
int progress_show(int percent, const char* text);
void progress_hide();
void wait_for_replies();
void remote_reply_send(uint16_t code, const uint8_t* data, int length);
void remote_status_send(uint8_t byte);

}  // namespace ksx
