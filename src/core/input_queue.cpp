/*
 * Collects replies and peer messages as 16-bit items in one array and hands them out in order.
 * Incoming bytes pass through queue_append, which cuts a broken tail and may let a handler consume
 * the first item on arrival; event_take later moves a code into words[1] and leaves its payload at
 * the front. screen_poll and remote_reply_send put the answers to their own packets through the
 * same path, so sending can also fill the queue. All of this shares g_input_queue, where
 * outstanding counts open requests and reply_wait holds back dispatching while a poll waits.
 */
#include "core/input_queue.h"

#include <cstring>

#include "base/bytes.h"
#include "base/packet.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/remote.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "core/timing.h"
#include "proto/input_items.h"
#include "proto/screen_proto.h"

namespace ksx {
namespace {

input_queue_state g_input_queue;

int half_up(int bytes) { return (bytes + 1) / 2; }

}  // namespace

input_queue_state& queue() { return g_input_queue; }

void queue_init() {
    // Carried across the reset, which puts every other field back to its initial value, an
    // installed answer_on_arrival included.
    const int key_switch = g_input_queue.key_count_switch;
    g_input_queue = input_queue_state{};
    g_input_queue.words[0] = g_input_queue.words[1] = item_idle;
    g_input_queue.count = 2;
    g_input_queue.key_count_switch = key_switch;
}

int queue_item_length(const uint16_t* item, int words_left) {
    const uint16_t code = item[0];
    if (code >= item_remote_first && code <= item_remote_last) {
        // 0x7Cnn: nn payload bytes behind the code; class 0x77 carries a
        // peer slot in its low byte and no payload.
        if ((code & item_remote_class_mask) == item_remote_slot) return 1;
        // An odd payload still fills its last word: 0x7105 has 5 bytes, so 3 payload words and a
        // length of 4.
        return 1 + half_up(code & item_remote_length_mask);
    }
    // Window, menu and command-line items: the screen protocol's one table.
    const int len = proto::item_length(item, words_left < 1 ? 1 : words_left);
    // At least 1, so that the loops stepping by this length always advance.
    return len < 1 ? 1 : len;
}

int queue_batch_whole_items(const uint16_t* words, int n) {
    int pos = 0;
    while (pos < n) {
        const int len = queue_item_length(words + pos, n - pos);
        // With n = 5 and items of 2 and 4 words, pos stops at 2 because only 3 words are left for
        // the second item.
        if (len > n - pos) break;
        pos += len;
    }
    return pos;
}

int queue_current_payload_words() {
    // The current code has left the queue; its payload is at the front.
    uint16_t head[8] = {event_current()};
    // Rebuilds the item as it was before event_take: head[1] comes from words[2], and places
    // beyond the queued words read as 0.
    for (int i = 1; i < 8; ++i) head[i] = 1 + i < g_input_queue.count ? g_input_queue.words[1 + i] : 0;
    const int len = queue_item_length(head, 8) - 1;
    const int queued = g_input_queue.count - 2;
    return len < queued ? len : queued;
}

// The 0 for an empty queue can also be a queued word, so emptiness has to be tested with
// queue_empty.
uint16_t queue_front() { return g_input_queue.count > 2 ? g_input_queue.words[2] : 0; }
bool queue_empty() { return g_input_queue.count <= 2; }
bool queue_front_is_remote() {
    const uint16_t f = queue_front();
    return !queue_empty() && f >= item_remote_first && f <= item_remote_last;
}
uint16_t event_current() { return g_input_queue.words[1]; }

// Counts words, not items: a caller that drops part of an item leaves payload at the front, where
// it would be read as a code.
void queue_drop(int n) {
    if (n <= 0) return;
    if (n >= g_input_queue.count - 2) {
        g_input_queue.count = 2;
        g_input_queue.words[2] = 0;
        return;
    }
    // With count 7 and n = 2, words 4 to 6 move down to 2 to 4, count becomes 5 and words[5] the
    // closing 0.
    std::memmove(&g_input_queue.words[2], &g_input_queue.words[2 + n], sizeof(uint16_t) * size_t(g_input_queue.count - 2 - n));
    g_input_queue.count -= n;
    g_input_queue.words[g_input_queue.count] = 0;
}

void event_take() {
    std::memset(g_input_queue.args, 0, sizeof g_input_queue.args);
    // Keeps idle out of the history: from {A, idle} with B queued the result is {A, B}, so
    // words[0] still names the last code before the idle pass.
    if (g_input_queue.words[1] == item_idle) g_input_queue.words[1] = g_input_queue.words[0];
    if (g_input_queue.count > 2) {
        g_input_queue.words[0] = g_input_queue.words[1];
        g_input_queue.words[1] = g_input_queue.words[2];
        // Removes the code word only; the payload now starts at words[2], where
        // queue_current_payload_words expects it.
        queue_drop(1);
    } else {
        g_input_queue.words[0] = g_input_queue.words[1];
        g_input_queue.words[1] = item_idle;
        g_input_queue.count = 2;
    }
    g_input_queue.words[g_input_queue.count] = 0;
}

// The n words are dropped even when nothing is taken afterwards. A front code outside low to high,
// both inclusive, stays queued and gives 0.
int queue_take_guarded(int n, uint16_t low, uint16_t high) {
    queue_drop(n);
    if (queue_empty()) return 0;
    const uint16_t c = g_input_queue.words[2];
    if (c < low || c > high) return 0;
    event_take();
    return 1;
}

// Appends a batch of items; returns 1 when the first was handled on arrival.
// Only whole items enter the queue: the screen side or a peer cannot make a
// later reader run past the end of what it sent.
static int queue_append(const uint8_t* reply) {
    const int bytes = get_u16le(reply);
    if (bytes <= 0) return 0;
    int n = bytes / 2;
    g_input_queue.input_arrived = true;
    // Looks at the first word before the batch is checked for room or cut, so a break request
    // registers even if its batch is then dropped.
    if (n > 0 && get_u16le(reply + 2) == item_user_break) g_input_queue.break_requested = true;
    if (n > 0 && get_u16le(reply + 2) == item_user_gone) g_input_queue.user_gone = true;
    if (n <= 0) return 0;
    if (g_input_queue.count + n < queue_limit) {
        uint16_t* dst = &g_input_queue.words[g_input_queue.count];
        for (int i = 0; i < n; ++i) dst[i] = get_u16le(reply + 2 + 2 * i);
        // The words already lie in the array but count is not raised yet, so a batch without a
        // whole item is discarded by leaving count alone.
        const int whole = queue_batch_whole_items(dst, n);
        if (whole < n) {
            // The last item claims more words than were sent: it is dropped
            // and reported, the whole items in front of it are kept.
            g_input_queue.truncated_words += n - whole;
            n = whole;
            msg_show_error("#win_inputcut");
        }
        if (n == 0) {
            g_input_queue.words[g_input_queue.count] = 0;
            return 0;
        }
        const uint16_t code = dst[0];
        if (code >= item_window_first && code < 0x6264) g_input_queue.window_event_pending = true;
        // The waiting question is asked first; once it accepts the answer, the window handler is
        // not called for the same item.
        const bool answered = g_input_queue.answer_on_arrival && code == proto::in_request_answer &&
                              g_input_queue.answer_on_arrival(dst, n);
        if (answered || services().window_event.on_arrival(dst, n)) {
            // Only the handled first item is replaced; items behind it stay.
            const int len = queue_item_length(dst, n);
            dst[0] = item_handled;
            // For n = 6 and a first item of 3 words, the 3 words behind it move up to follow the
            // single handled code, and count grows by 4.
            if (len > 1) std::memmove(dst + 1, dst + len, sizeof(uint16_t) * size_t(n - len));
            g_input_queue.count += n - len + 1;
            g_input_queue.words[g_input_queue.count] = 0;
            return 1;
        }
        g_input_queue.count += n;
    } else {
        // The whole batch is dropped; what was queued before stays.
        g_input_queue.words[g_input_queue.count] = item_overflow;
        g_input_queue.count += 1;
    }
    g_input_queue.words[g_input_queue.count] = 0;
    return 0;
}

int queue_put_items(const uint8_t* message) { return queue_append(message); }

int queue_put_reply(const uint8_t* reply) {
    --g_input_queue.outstanding;
    // wait_for_replies may already have cleared the count, and a negative value would fail the
    // tests for 0 in queue_on_host_message.
    if (g_input_queue.outstanding < 0) g_input_queue.outstanding = 0;
    return queue_append(reply);
}

void queue_on_host_message(const uint8_t* message) {
    const bool empty = get_u16le(message) == 0;
    queue_append(message);
    // Set while screen_poll waits for messages: the items are only stored then, so no dispatch
    // starts inside the poll.
    if (g_input_queue.reply_wait) return;
    if (g_input_queue.outstanding == 0) queue_serve_remote_until_deadline();
    if (!queue_empty()) {
        const uint16_t front = g_input_queue.words[2];
        // Dispatches items with payload as well as idle and handled codes; any other single-word
        // item stays queued for a later reader.
        if (queue_item_length(&g_input_queue.words[2], g_input_queue.count - 2) > 1 || front == item_idle ||
            front == item_handled) {
            event_take();
            services().window_event.dispatch();
            main_pass_step(0);
        }
    } else if (empty && g_input_queue.outstanding == 0) {
        main_pass_step(0);
    }
}

int queue_count_key(uint16_t code) {
    if (g_input_queue.key_count_switch) return 0;
    int n = 0;
    // Steps by whole items so that a payload word equal to the code is not counted, and ends at
    // the first code above 0x6FFF.
    for (int pos = 2; pos < g_input_queue.count; pos += queue_item_length(&g_input_queue.words[pos], g_input_queue.count - pos)) {
        const uint16_t c = g_input_queue.words[pos];
        if (c > 0x6FFF) break;
        if (c == code) ++n;
    }
    return n;
}

// Keeps the run of command-text items at the front and discards everything from the first other
// item on; without such a run the queue ends up empty.
void queue_walk_text_events() {
    int pos = 2;
    while (pos < g_input_queue.count && g_input_queue.words[pos] == item_command_text)
        pos += queue_item_length(&g_input_queue.words[pos], g_input_queue.count - pos);
    if (pos < g_input_queue.count) {
        if (g_input_queue.words[1] == item_update_done) services().screen.reset_sent_state();
        g_input_queue.count = pos;
        g_input_queue.words[g_input_queue.count] = 0;
    }
}

// The reverse of queue_walk_text_events: the leading command-text items go and the rest stays.
void queue_skip_text_events() {
    int pos = 2;
    while (pos < g_input_queue.count && g_input_queue.words[pos] == item_command_text)
        pos += queue_item_length(&g_input_queue.words[pos], g_input_queue.count - pos);
    queue_drop(pos - 2);
}

void queue_promote_remote() {
    int pos = 2;
    while (pos < g_input_queue.count) {
        const uint16_t c = g_input_queue.words[pos];
        if (c >= item_remote_first && c <= item_remote_last) break;
        pos += queue_item_length(&g_input_queue.words[pos], g_input_queue.count - pos);
    }
    // Nothing to do when no request is queued or it is already in front.
    if (pos >= g_input_queue.count || pos == 2) return;
    // Rotate: the request and everything after it first, then the items
    // that were ahead of it, in their old order.
    const int ahead = pos - 2;
    // With A (2 words), B (1) and request R (3), ahead is 3 and total 6, and the queue becomes R,
    // A, B.
    const int total = g_input_queue.count - 2;
    uint16_t tmp[queue_words];
    std::memcpy(tmp, &g_input_queue.words[pos], sizeof(uint16_t) * size_t(total - ahead));
    std::memcpy(tmp + (total - ahead), &g_input_queue.words[2], sizeof(uint16_t) * size_t(ahead));
    std::memcpy(&g_input_queue.words[2], tmp, sizeof(uint16_t) * size_t(total));
}

void screen_poll() {
    // The signed difference stays right when the tick counter wraps. Adding 2000 instead of taking
    // the current time keeps the beat: from 1000, polls at 7500 send three heartbeats, one per
    // poll, before it is caught up.
    if (g_input_queue.pending_reply >= 0 && int32_t(ticks_now() - (g_input_queue.last_heartbeat + 2000)) > 0) {
        g_input_queue.last_heartbeat += 2000;
        remote_reply_send(uint16_t((g_input_queue.pending_reply & item_remote_class_mask) | remote_working), nullptr, 0);
    }
    // Both must be -1: after a display is hidden, progress_sent still holds the old value, and one
    // more packet has to tell the screen to remove it.
    if (g_input_queue.progress == -1 && g_input_queue.progress_sent == -1) {
        g_input_queue.reply_wait = true;
        wait_messages(0);
        g_input_queue.reply_wait = false;
        services().screen.empty_update();
        return;
    }
    // Raised before the request, so that the decrement in queue_put_reply balances it.
    ++g_input_queue.outstanding;
    g_input_queue.progress_sent = g_input_queue.progress;
    packet_writer w(driver_request_area(), driver_packet_max);
    proto::packet_begin(w);
    // Message 61 as the screen protocol defines it (values 0-200).
    proto::msg_progress m;
    m.none = g_input_queue.progress == -1;
    m.text = g_input_queue.progress_text;
    if (g_input_queue.progress == -2) {
        if (screen_version() >= 55) {
            m.bar = true;
            m.value = uint8_t(g_input_queue.bar_pos + 20);
            m.start = uint8_t(g_input_queue.bar_pos);
            g_input_queue.bar_pos += g_input_queue.bar_step;
            // The bar is 20 wide and moves by 5 per poll; turning at 180 keeps its end, bar_pos +
            // 20, within 200.
            if (g_input_queue.bar_pos >= 180) g_input_queue.bar_step = -5;
            if (g_input_queue.bar_pos <= 0) g_input_queue.bar_step = 5;
        }
    } else if (!m.none) {
        m.value = proto::progress_value(g_input_queue.progress);
    }
    proto::write(w, m);
    proto::write(w, proto::msg_end_update{});
    proto::packet_finish(w);
    driver_request_in_place();
    queue_put_reply(driver_reply_area());
    g_input_queue.reply_wait = true;
    wait_messages(0);
    g_input_queue.reply_wait = false;
}

void host_poll_until_idle() {
    int quiet = 0;
    // Returns after two rounds in a row without input; the limit of 100 ends the loop even if
    // input keeps arriving.
    for (int i = 0; i < 100; ++i) {
        g_input_queue.input_arrived = false;
        screen_poll();
        host().pump_messages();
        if (!g_input_queue.input_arrived) {
            if (++quiet >= 2) return;
        } else {
            quiet = 0;
        }
    }
}

// Only records what to show; the next screen_poll sends it. A null text hides the display, and the
// returned percent is the caller's value, not the clamped one.
int progress_show(int percent, const char* text) {
    if (screen_version() < 37) return 0;
    if (!text) {
        g_input_queue.progress = -1;
        g_input_queue.progress_text.clear();
        return percent;
    }
    if (percent == -1) {
        // Restarts the bar only when it was not running, so repeated calls do not throw it back to
        // the left.
        if (g_input_queue.progress != -2) {
            g_input_queue.bar_pos = 0;
            g_input_queue.bar_step = 5;
        }
        g_input_queue.progress = -2;
    } else {
        g_input_queue.progress = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    }
    g_input_queue.progress_text = text;
    return percent;
}

void progress_hide() {
    g_input_queue.progress = -1;
    // Polls at once, so the removal does not wait for the next regular poll.
    screen_poll();
}

void wait_for_replies() {
    // Every exchange with the screen side is synchronous here: the reply
    // has been queued when the request returns, so nothing is left to wait
    // for. A count left over by a reply that carried nothing is dropped.
    g_input_queue.outstanding = 0;
}

void remote_reply_send(uint16_t code, const uint8_t* data, int length) {
    ++g_input_queue.outstanding;
    packet_writer w(driver_request_area(), driver_packet_max);
    if (length < 0) length = 0;
    if (g_input_queue.pending_slot >= 0) {
        driver_packet_begin(w, drv_host, host_op_remote_reply_slot);
        w.u8(uint8_t(g_input_queue.pending_slot));
    } else {
        driver_packet_begin(w, drv_host, host_op_remote_reply);
    }
    w.u16(code);
    w.bytes(data, size_t(length));
    driver_packet_finish(w);
    driver_request_in_place();
    const uint8_t* r = driver_reply_area();
    const int len = get_u16le(r);
    if (len > 4) {
        uint8_t tmp[driver_packet_max];
        // The first 4 bytes of the answer are skipped and the rest gets its own length word: len =
        // 10 queues a message of 6 bytes.
        put_u16le(tmp, uint16_t(len - 4));
        std::memcpy(tmp + 2, r + 2 + 4, size_t(len - 4));
        queue_put_reply(tmp);
    } else {
        // No items came back, so queue_put_reply is not called and the count is taken back here.
        --g_input_queue.outstanding;
    }
}

void remote_status_send(uint8_t byte) {
    uint8_t b = byte;
    driver_call(drv_host, host_op_link_status, &b, 1);
}

}  // namespace ksx
