// Target requests: the ring of request records, allocation, sending through
// the installed back-end, polling and waiting with their time-outs,
// asynchronous completion, the treatment of results, the second controller
// channel and the diagnostic items of monitor back-ends.
//
// Every target operation is one `link_request` taken from the ring (six
// slots on probes with a controller, one otherwise) or the local record,
// filled, and sent with `emu_request`; the back-end answers in place.
// Records sent completion-pending stay in their slots while the host goes
// on; their callbacks run inside later allocations or flushes, never
// concurrently. Callbacks and their user words live beside the records (a
// host pointer does not fit the record's 32-bit word), so bytes 128-143 of
// a record are zero on the wire.
//
// Results: 1 done, 0 not yet answered, anything else an emulator error
// code. Codes from 128 up are fatal for the link: the error is shown and the
// system goes Down (or back to StandBy for power and reset failures while
// StandBy watches the power). A code the installed back-end does not serve
// is never sent: it answers 10 as error state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "debug/link_request.h"

namespace ksx {

struct debugger_state;

// Completion callback: the answered record and the user word given with it.
using link_completion_fn = void (*)(link_request& record, uintptr_t user);

// One slot of the ring: the link to the next slot, the slot's buffer in the
// probe controller's memory, the completion kept beside the record, the
// length of the last reply, and the record itself.
struct link_slot {
    link_slot* next = nullptr;
    uint32_t controller_address = 0;
    link_completion_fn callback = nullptr;
    uintptr_t user = 0;
    int reply_length = 0;
    // The result of the last send was treated when it came (a synchronous
    // answer): collecting it later must not treat it again.
    bool treated = false;
    link_request record{};
};

inline constexpr int link_ring_slots = 6;
// The controller buffer of slot k: 16,640 + k x 15,520, moved up by 18,720
// from 63,200 so that no buffer crosses a 64 KB boundary.
constexpr uint32_t link_slot_controller_address(int k) {
    const uint32_t a = 16640u + uint32_t(k) * 15520u;
    return a >= 63200u ? a + 18720u : a;
}

// Largest block of one memory request, and the smaller one of links that
// need short packets.
inline constexpr uint32_t link_transfer_max = 15360;
inline constexpr uint32_t link_transfer_small = 4096;
// Waits give up after this long unless NTIMESCC turned time-outs off.
inline constexpr uint32_t link_request_timeout_ms = 40000;
// The probe interface lock wait under NTIMESCC.
inline constexpr uint32_t link_lock_wait_unlimited_ms = 1000000;
// The longest diagnostic item list.
inline constexpr int link_diag_max = 4096;

struct request_ring {
    std::unique_ptr<link_slot[]> slots;  // null until the ring is created
    int count = 0;                       // 6, or 1 without a controller
    int index = 0;                       // the slot the next allocation takes
    // The second controller channel: its own six slots (the last links to
    // the first slot of the main ring) and index.
    std::unique_ptr<link_slot[]> aux_slots;
    int aux_index = 0;
    bool aux_enabled = false;
    uint32_t aux_module_address = 0;
    // The record the host answers itself.
    std::unique_ptr<link_slot> local;
    // Asynchronous completion (controller probes).
    bool asynchronous = false;
    bool timeouts_enabled = true;
    uint32_t max_transfer_length = link_transfer_max;
    uint32_t lock_wait_ms = 10000;  // the probe interface lock's wait
    bool link_timeout_free = false;
    // The probe link is a packet link (network, USB): allocation clears the
    // parameter bytes, which the link would otherwise send.
    bool packet_link = false;
    // An allocation is running its periodic services.
    bool in_periodic = false;
};

// Creates the ring (six zero slots, or one) and the local record; a ring
// already there is replaced.
void request_ring_allocate(debugger_state& d, int slots);
// After a controller core dump: every slot's request code cleared and its
// result 255, the index 0.
void request_ring_dead(debugger_state& d);

// Allocation: the next record of the ring (Part of every request).
link_request& link_request_alloc(debugger_state& d);
link_request& aux_link_request_alloc(debugger_state& d);
// The local record, its completion cleared.
link_request& local_request_record(debugger_state& d);
bool link_request_is_local(const debugger_state& d, const link_request& r);
// The slot that holds a record (the local record's own slot included);
// null for a record of neither.
link_slot* link_slot_of(debugger_state& d, const link_request& r);
// The reply length the back-end gave for the record's last send.
int link_reply_length(debugger_state& d, const link_request& r);

// Sending: the result byte, 0 while outstanding.
uint8_t emu_request(debugger_state& d, link_request& r, request_length_word length, int header_length);
void link_submit_pending(debugger_state& d, link_request& r, request_length_word length, int header_length);
uint8_t link_request_poll(debugger_state& d, link_request& r);
uint8_t link_request_wait(debugger_state& d, link_request& r);
uint8_t link_request_finish(debugger_state& d, link_request& r);
void emu_request_complete_or_raise(debugger_state& d, link_request* r);
// A record of the ring with its request code, the result pending.
link_request& link_request_new(debugger_state& d, uint8_t code);
// Sends a record and, when its answer is outstanding, collects it; a
// synchronous answer leaves the record as it was answered.
uint8_t link_request_send(debugger_state& d, link_request& r, request_length_word length, int header_length);
// A record a unit outside the debugger built (its request code and the
// bytes from the option to `send`) sent through a new record of the ring;
// the first `reply` bytes of the answer are copied back into it.
uint8_t link_request_relay(debugger_state& d, link_request& r, uint32_t send, uint32_t reply);

// Asynchronous completion.
void link_request_on_complete(debugger_state& d, link_request& r, link_completion_fn callback, uintptr_t user);
int link_run_one_completion(debugger_state& d);
int link_flush_completions(debugger_state& d);
int link_ring_head_busy(debugger_state& d);

// Straight through the controller handler (controller boot, core dump).
uint8_t emu_handler_request(debugger_state& d, link_request& r, request_length_word length, int header_length);
// Straight through the probe link to the monitor module; 28 without one.
uint8_t monitor_link_request(debugger_state& d, link_request& r, request_length_word length);
// The second controller channel.
void aux_channel_enable(debugger_state& d, uint32_t module_address);
uint8_t aux_link_request_send(debugger_state& d, link_request& r, request_length_word length, int header_length);

// Prints diagnostic items (kind, value) as information lines.
void link_diag_messages(debugger_state& d, const uint8_t* items, int length);

// NTIMESCC: no time-outs, the probe interface lock waited for without limit.
void link_timeouts_off(debugger_state& d);

}  // namespace ksx
