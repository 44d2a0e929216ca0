/*
 * Carries target requests from allocation to a treated result. A caller takes a record from the
 * ring, fills it and sends it; the handler answers in the same memory, and a zero result byte
 * means that the answer must still be fetched by polling. An immediate answer is treated within
 * the send, a late one by the call that collects it. Allocation also drives the periodic services
 * and deferred callbacks, so taking a record can itself send requests. The second channel keeps
 * its own slots and index but shares the handler wrapper and the error state.
 */
#include "debug/link_requests.h"

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>

#include "base/numfmt.h"
#include "core/message.h"
#include "debug/debugger_state.h"

namespace ksx {
namespace {

// Bytes the packet links would send as parameters: cleared on allocation.
constexpr size_t params_from = link_field::request_code;
constexpr size_t params_to = link_field::data;
// Bytes 12..15: result, detail, reply length.
constexpr size_t answer_from = link_field::result_code;
constexpr size_t answer_to = link_field::param1;
// The re-sent record of a status poll.
constexpr uint32_t poll_send_length = 32;

bool has_controller(const debugger_state& d) { return d.backend.flags & bf_any_controller; }

// The range is half open: the byte at from is cleared and the one at to is kept, so the offset of
// the next field serves as the end.
void clear_bytes(link_request& r, size_t from, size_t to) { std::memset(r.bytes + from, 0, to - from); }

void link_slots(link_slot* slots, int count, link_slot* after_last) {
    for (int k = 0; k < count; ++k) {
        // The main ring passes its own first slot as after_last and so closes on itself; the
        // second channel's last slot leads into the main ring.
        slots[k].next = k + 1 < count ? &slots[k + 1] : after_last;
        // Slot 2 gets 16,640 + 2 x 15,520 = 47,680; slot 3 would get 63,200 and is moved to
        // 81,920. The address depends on k alone, so slot k has the same one in both slot tables.
        slots[k].controller_address = link_slot_controller_address(k);
    }
}

// The periodic services of an allocation, never nested: a service that
// sends requests of its own allocates without running them again.
void run_periodic_services(debugger_state& d) {
    if (d.ring.in_periodic) return;
    struct guard {
        bool& flag;
        explicit guard(bool& f) : flag(f) { flag = true; }
        // Lowers the flag on every way out, also when a service throws; left set, it would stop
        // the periodic services for good.
        ~guard() { flag = false; }
    } g(d.ring.in_periodic);
    d.services.profile_sample(d);
    if (d.startup_complete && d.target.run_state < run_running_coupled) {
        d.services.watchdog_service(d);
        d.services.data_timer_service(d);
    }
}

// Takes the callback out of the slot and runs it once, after the record
// has its result.
void run_completion(debugger_state& d, link_slot& s) {
    const link_completion_fn cb = s.callback;
    const uintptr_t user = s.user;
    // Emptied before the wait, so that completion_waiting no longer matches this slot: a nested
    // allocation or flush cannot run the same callback twice.
    s.callback = nullptr;
    if (link_result(s.record) == link_result_pending) link_request_wait(d, s.record);
    s.callback = nullptr;
    cb(s.record, user);
}

// The result is not looked at, so a slot also counts while its answer is outstanding;
// run_completion then waits for it.
bool completion_waiting(const link_slot& s) {
    return s.callback && (link_slot_byte(s.record) & link_slot_completion_pending);
}

// A fatal result: shown, then StandBy for power and reset failures while
// StandBy watches, else Down; the error state stays set.
// The Down (or StandBy) request may take the failed request's own slot: the
// failed record is kept and put back, so its sender still sees the failure
// and never the Down request's answer and data as its own.
void fatal_result(debugger_state& d, link_request& r, uint8_t result) {
    emu_error_show(d);
    const auto kept = std::make_unique<link_request>(r);
    if (d.target.standby_watch && (result == emu_err_power_fail || result == emu_err_target_reset_fail))
        d.services.enter_standby(d);
    else
        d.services.system_down_on_error(d);
    // The record goes back first, because the error state is then built again from the reply in
    // it; the Down or StandBy request may have replaced both.
    r = *kept;
    emu_set_error_from_reply(d, result, &r);
}

// The treatment of an answer (steps 3 to 6 of a send).
uint8_t treat_result(debugger_state& d, link_request& r, uint8_t result) {
    // An outstanding answer is left alone here; link_request_finish deals with it once it has
    // arrived.
    if (result == link_result_pending) return result;
    if (result != link_result_done) {
        if (!has_controller(d)) {
            // The four exception codes make the cached registers invalid, whereas a reset leaves
            // known values: the defaults are loaded and marked valid.
            switch (result) {
                case emu_err_monitor_trap:
                case emu_err_monitor_bus_error:
                case emu_err_monitor_address:
                case emu_err_monitor_illegal:
                    d.registers.words[regw::valid] = 0;
                    break;
                case emu_err_monitor_reset:
                    d.target.registers_in_sync = false;
                    register_file_reset_defaults(d.registers);
                    d.registers.words[regw::valid] = 1;
                    break;
                default: break;
            }
            if (result == emu_err_monitor_trap || result == emu_err_monitor_bus_error ||
                result == emu_err_monitor_address || result == emu_err_monitor_illegal ||
                result == emu_err_monitor_reset) {
                // The FPU and vector registers lose their validity in all five cases, the reset
                // included. The error is shown under its own code before the result becomes a
                // time-out.
                d.registers.words[regw::fpu_valid] = 0;
                d.registers.words[regw::vector_valid] = 0;
                emu_set_error_from_reply(d, result, &r);
                emu_error_show(d);
                result = emu_err_timeout;
                // The record must carry the changed code too, because link_request_finish reads
                // the result from the record.
                link_set_result(r, result);
            }
        }
        emu_set_error_from_reply(d, result, &r);
        if (result >= link_result_fatal_from) fatal_result(d, r, result);
    }
    // Tested after the conversion above, so a monitor exception that became a time-out prints its
    // items as well. fatal_result has put the failed record back by now, so the items belong to
    // the failed request.
    if (d.backend.diag_option && (d.backend.flags & (bf_monitor_module | bf_link_monitor)) &&
        (result == emu_err_timeout || result == emu_err_monitor_no_response))
        link_diag_messages(d, r.bytes + link_field::diag_items, link_u16(r, link_field::diag_length));
    return result;
}

// Calls a handler and bounds its answer: the reply is as long as the handler
// says, at most what the sender accepts and the record holds; accepted data
// bytes it did not write read as zero.
void call_handler(debugger_state& d, const target_handler& h, link_request& r, request_length_word length,
                  uint32_t module_address) {
    const uint32_t limit = std::min<uint32_t>(request_reply_limit(length), uint32_t(link_request_size));
    int n = h.fn ? h.fn(h.backend, r, length, module_address) : no_probe_link(nullptr, r, length, module_address);
    // A negative length counts as an empty reply, which makes the whole accepted data area read as
    // zero.
    if (n < 0) n = 0;
    if (uint32_t(n) > limit) n = int(limit);
    // With data at byte 144, a limit of 160 and a handler that returns 100, bytes 144 to 159 are
    // zeroed, while the header bytes 100 to 143 stay as they are. Without this, data from an
    // earlier use of the slot would look like part of the answer.
    const size_t zero_from = std::max<size_t>(size_t(n), link_field::data);
    if (zero_from < limit) std::memset(r.bytes + zero_from, 0, limit - zero_from);
    // A record outside the slots has nowhere to keep the length, and link_reply_length gives 0 for
    // it.
    if (link_slot* s = link_slot_of(d, r)) s->reply_length = n;
}

// Prepares a record for the wire: no result, the header length on
// controller probes, the callback words zero.
void prepare_send(debugger_state& d, link_request& r, int header_length) {
    d.target.request_sent = true;
    // A mark left from an earlier send would make link_request_finish skip the error treatment of
    // this one.
    if (link_slot* s = link_slot_of(d, r)) s->treated = false;
    link_set_result(r, link_result_pending);
    // Without a controller the field keeps what it held, such as the module address byte that
    // link_request_alloc stores for a single-slot ring.
    if (has_controller(d)) link_set_header_length(r, uint8_t(header_length));
    clear_bytes(r, link_field::reserved_128, link_field::data);
}

// Waits for the result of the second channel's send, re-sending the record
// as a status poll.
uint8_t aux_wait(debugger_state& d, link_request& r) {
    const uint32_t start = d.services.ticks_ms();
    for (;;) {
        // Looked at before the first poll, so a result that came with the send returns without
        // delay.
        const uint8_t result = link_result(r);
        if (result != link_result_pending) return result;
        // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now
        // 0x10 give 32 ms.
        const uint32_t elapsed = d.services.ticks_ms() - start;
        if (elapsed > link_request_timeout_ms && d.ring.timeouts_enabled) raise_message("#suco_timeout");
        if (elapsed > 1000) d.services.sleep_ms(100);
        d.services.sleep_ms(0);
        d.services.link_poll();
        link_set_slot_byte(r, uint8_t(link_slot_byte(r) | link_slot_status_poll));
        call_handler(d, d.backend.aux_controller_link, r, request_length(poll_send_length), d.ring.aux_module_address);
    }
}

}  // namespace

// --- the ring ----------------------------------------------------------------------

void request_ring_allocate(debugger_state& d, int slots) {
    request_ring& ring = d.ring;
    // Replacing the array frees the old slots, so no reference to a record of the former ring may
    // be used afterwards.
    ring.slots.reset(new link_slot[size_t(slots)]);
    ring.count = slots;
    ring.index = 0;
    link_slots(ring.slots.get(), slots, &ring.slots[0]);
    if (!ring.local) ring.local.reset(new link_slot);
    // An existing local slot keeps its address and is only emptied, so references to the local
    // record survive a new ring.
    std::memset(ring.local->record.bytes, 0, sizeof ring.local->record.bytes);
    ring.local->callback = nullptr;
}

// Makes every slot look answered: a wait on one of them ends with link_result_not_served, and the
// zero request code keeps the slot from being taken for an overflow. Registered callbacks stay in
// place and receive that result.
void request_ring_dead(debugger_state& d) {
    d.ring.index = 0;
    for (int k = 0; k < d.ring.count; ++k) {
        link_request& r = d.ring.slots[k].record;
        link_set_request_code(r, 0);
        link_set_result(r, link_result_not_served);
    }
}

// Compares addresses, not contents, so a copy of a ring record belongs to no slot.
link_slot* link_slot_of(debugger_state& d, const link_request& r) {
    request_ring& ring = d.ring;
    for (int k = 0; k < ring.count; ++k)
        if (&ring.slots[k].record == &r) return &ring.slots[k];
    if (ring.aux_slots)
        for (int k = 0; k < link_ring_slots; ++k)
            if (&ring.aux_slots[k].record == &r) return &ring.aux_slots[k];
    if (ring.local && &ring.local->record == &r) return ring.local.get();
    return nullptr;
}

// Every handler call overwrites the length, status polls included, so after a wait it describes
// the last poll's reply.
int link_reply_length(debugger_state& d, const link_request& r) {
    const link_slot* s = link_slot_of(d, r);
    return s ? s->reply_length : 0;
}

// --- allocation --------------------------------------------------------------------

link_request& link_request_alloc(debugger_state& d) {
    request_ring& ring = d.ring;
    if (!ring.slots) request_ring_allocate(d, 1);
    // Must come before a slot is chosen: the services may allocate and send requests, and could
    // otherwise overwrite the record about to be handed out.
    run_periodic_services(d);
    // With one slot every allocation returns the same record, so a caller must be finished with
    // the previous answer before it allocates again.
    if (ring.count == 1) {
        link_request& r = ring.slots[0].record;
        link_set_header_length(r, d.backend.module_address_byte);
        // The range begins at the request code, so the code has to be set after the allocation, as
        // link_request_new does.
        if (ring.packet_link) clear_bytes(r, params_from, params_to);
        return r;
    }
    // Collect finished completions in the way, then refuse a slot whose
    // asynchronous request nobody collected.
    link_slot* s = &ring.slots[ring.index];
    while (completion_waiting(*s)) {
        run_completion(d, *s);
        // The callback may have allocated or sent requests, so the slot is looked up again from
        // the current index.
        s = &ring.slots[ring.index];
    }
    link_request& r = s->record;
    // A slot that gets here marked completion-pending has no callback left to run. If it is also
    // unanswered, reusing it would overwrite a request whose answer is still to come.
    if (link_request_code(r) != 0 && (link_slot_byte(r) & link_slot_completion_pending) &&
        link_result(r) == link_result_pending) {
        controller_core_dump(d, dump_ring_overflow);
        raise_message("#suco_overflow");
    }
    // Writing the byte afresh also drops the completion-pending and status-poll bits of the slot's
    // last use.
    link_set_slot_byte(r, uint8_t(ring.index | (d.backend.debug_trace_flag ? link_slot_debug_trace : 0)));
    link_set_header_length(r, 0);
    s->callback = nullptr;
    clear_bytes(r, answer_from, answer_to);
    if (ring.packet_link) clear_bytes(r, params_from, params_to);
    link_set_core_number(r, uint8_t(d.backend.core_number));
    return r;
}

// Runs no periodic services and no callbacks while the second channel is enabled. The index moves
// on in aux_link_request_send, so two allocations without a send between them return the same
// record.
link_request& aux_link_request_alloc(debugger_state& d) {
    request_ring& ring = d.ring;
    if (!ring.aux_enabled) return link_request_alloc(d);
    link_slot& s = ring.aux_slots[ring.aux_index];
    link_request& r = s.record;
    link_set_slot_byte(r, uint8_t(ring.aux_index | (d.backend.debug_trace_flag ? link_slot_debug_trace : 0)));
    link_set_header_length(r, 0);
    s.callback = nullptr;
    clear_bytes(r, answer_from, answer_to);
    link_set_core_number(r, 0);
    return r;
}

// The bytes of the last use stay in the record, so the caller must set each field it relies on.
link_request& local_request_record(debugger_state& d) {
    if (!d.ring.local) d.ring.local.reset(new link_slot);
    d.ring.local->callback = nullptr;
    return d.ring.local->record;
}

bool link_request_is_local(const debugger_state& d, const link_request& r) {
    return d.ring.local && &d.ring.local->record == &r;
}

// --- sending -----------------------------------------------------------------------

uint8_t emu_request(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    prepare_send(d, r, header_length);
    const uint8_t code = link_request_code(r);
    if (d.backend.access_lock && (d.backend.flags & bf_module)) {
        // The refusal stands in for a handler's answer and goes through the same treatment below.
        link_set_result(r, emu_err_access_locked);
    } else if (!backend_serves(d, code)) {
        // Nothing is sent for a code the back-end does not serve.
        link_set_result(r, emu_err_not_implemented);
        // The error state is set here because this path returns without treat_result.
        emu_set_error_from_reply(d, emu_err_not_implemented, &r);
        return emu_err_not_implemented;
    } else {
        call_handler(d, d.backend.installed, r, length, d.backend.module_address);
    }
    const uint8_t result = link_result(r);
    // Marks an answer that came with the send, so that link_request_finish returns it without
    // setting and showing the same error again.
    if (result != link_result_pending)
        if (link_slot* s = link_slot_of(d, r)) s->treated = true;
    return treat_result(d, r, result);
}

// The bit is set before the send, so the handler already gets the record with it. The result is
// not returned: the caller collects it with link_request_finish or registers a callback with
// link_request_on_complete.
void link_submit_pending(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    link_set_slot_byte(r, uint8_t(link_slot_byte(r) | link_slot_completion_pending));
    emu_request(d, r, length, header_length);
}

// Sends at most one status poll and does not wait; a result already in the record is returned
// without calling a handler.
uint8_t link_request_poll(debugger_state& d, link_request& r) {
    const uint8_t result = link_result(r);
    if (result != link_result_pending) return result;
    if (!has_controller(d)) {
        // Requests to probes without a controller are answered at once: one
        // still unanswered never will be.
        link_set_result(r, link_result_not_served);
        return link_result_not_served;
    }
    link_set_slot_byte(r, uint8_t(link_slot_byte(r) | link_slot_status_poll));
    call_handler(d, d.backend.controller_link, r, request_length(poll_send_length), d.backend.module_address);
    return link_result(r);
}

// Polls until an answer is there, backing off as time passes: up to 10 ms it only yields, up to
// 1,000 ms it sleeps 1 ms a round, after that 100 ms. Past 40,000 ms the controller's core dump is
// taken before the message is raised; with time-outs off, the loop goes on until a result appears.
uint8_t link_request_wait(debugger_state& d, link_request& r) {
    uint8_t result = link_request_poll(d, r);
    if (result != link_result_pending) return result;
    const uint32_t start = d.services.ticks_ms();
    for (;;) {
        result = link_request_poll(d, r);
        if (result != link_result_pending) return result;
        const uint32_t elapsed = d.services.ticks_ms() - start;
        if (elapsed > link_request_timeout_ms && d.ring.timeouts_enabled) {
            controller_core_dump(d, dump_request_timeout);
            raise_message("#suco_timeout");
        }
        if (elapsed > 1000) d.services.sleep_ms(100);
        else if (elapsed > 10) d.services.sleep_ms(1);
        d.services.sleep_ms(0);
        d.services.link_poll();
    }
}

uint8_t link_request_finish(debugger_state& d, link_request& r) {
    const uint8_t result = link_request_wait(d, r);
    // Clearing both fields releases the slot for the overflow check in link_request_alloc. It also
    // means that a record is collected once per send: a second call would find the result pending
    // and poll for an answer already taken.
    link_set_result(r, link_result_pending);
    link_set_request_code(r, 0);
    link_slot* s = link_slot_of(d, r);
    const bool treated = s && s->treated;
    if (s) s->treated = false;
    if (result == link_result_done || treated) return result;
    emu_set_error_from_reply(d, result, &r);
    if (result >= link_result_fatal_from) fatal_result(d, r, result);
    return result;
}

link_request& link_request_new(debugger_state& d, uint8_t code) {
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, code);
    link_set_result(r, link_result_pending);
    return r;
}

// Callers should go by the returned value, not the record's result byte: an answer collected late
// leaves result 0 and request code 0 in the record, because link_request_finish resets both.
uint8_t link_request_send(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    const uint8_t result = emu_request(d, r, length, header_length);
    return result == link_result_pending ? link_request_finish(d, r) : result;
}

// send is an end offset from the start of the record, not a count: with 160, the bytes from the
// option field to byte 159 are copied. It must not lie before the option field, and send and reply
// must both fit the record. The header copied back can show result 0 after a late answer, so the
// return value counts.
uint8_t link_request_relay(debugger_state& d, link_request& r, uint32_t send, uint32_t reply) {
    link_request& q = link_request_new(d, r.bytes[link_field::request_code]);
    std::copy(r.bytes + link_field::request_option, r.bytes + send, q.bytes + link_field::request_option);
    const uint8_t result = link_request_send(d, q, request_length(send, reply), int(send));
    std::copy(q.bytes, q.bytes + reply, r.bytes);
    return result;
}

// A null record means there is nothing to complete. Any other must not have been collected yet,
// since this call collects it.
void emu_request_complete_or_raise(debugger_state& d, link_request* r) {
    if (!r) return;
    if (link_request_finish(d, *r) != link_result_done) emu_raise_pending_error(d);
}

// --- completion ----------------------------------------------------------------------

void link_request_on_complete(debugger_state& d, link_request& r, link_completion_fn callback, uintptr_t user) {
    link_slot* s = link_slot_of(d, r);
    // link_slot_of finds the local slot too, hence the separate test: link_run_one_completion
    // searches the ring alone and would never reach a callback stored there.
    if (d.ring.asynchronous && s && !link_request_is_local(d, r)) {
        // A callback for an answered record is still deferred; the bit makes completion_waiting
        // accept the slot. For an outstanding request the bit must already have been set by
        // link_submit_pending.
        if (link_result(r) != link_result_pending)
            link_set_slot_byte(r, uint8_t(link_slot_byte(r) | link_slot_completion_pending));
        s->callback = callback;
        s->user = user;
        return;
    }
    // Callbacks registered earlier get their turn first, up to the limit of one flush, before this
    // one runs at once.
    if (d.ring.asynchronous) link_flush_completions(d);
    link_request_wait(d, r);
    callback(r, user);
}

int link_run_one_completion(debugger_state& d) {
    request_ring& ring = d.ring;
    if (!ring.asynchronous || ring.count == 0) return 0;
    for (int k = 0; k < ring.count; ++k) {
        // The search starts at the slot the next allocation takes and wraps round: with index 4 of
        // 6 the order is 4, 5, 0, 1, 2, 3. An unanswered request that is found first is waited
        // for, not passed over.
        link_slot& s = ring.slots[(ring.index + k) % ring.count];
        if (!completion_waiting(s)) continue;
        run_completion(d, s);
        return 1;
    }
    return 0;
}

// Stops after ten callbacks, because a callback may register new ones and keep the ring from
// emptying. A return of 1 means the limit was reached and more may be waiting; 0 means none was
// left.
int link_flush_completions(debugger_state& d) {
    int last = 0;
    for (int i = 0; i < 10; ++i) {
        last = link_run_one_completion(d);
        if (!last) break;
    }
    return last;
}

// Tells whether the next allocation would meet an unanswered completion-pending request. It polls
// once, so the answer may arrive in the record during this call, but no callback is run.
int link_ring_head_busy(debugger_state& d) {
    request_ring& ring = d.ring;
    if (ring.count == 0) return 0;
    link_request& r = ring.slots[ring.index].record;
    if (link_request_code(r) == 0 || !(link_slot_byte(r) & link_slot_completion_pending)) return 0;
    return link_request_poll(d, r) == link_result_pending ? 1 : 0;
}

// --- other channels --------------------------------------------------------------------

uint8_t emu_handler_request(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    // This path passes by the access lock, the check for served codes and treat_result, so the
    // caller has to act on the returned result itself.
    prepare_send(d, r, header_length);
    // Set again because prepare_send stores the length only on probes with a controller.
    link_set_header_length(r, uint8_t(header_length));
    const target_handler h{controller_handler, &d, nullptr, "controller"};
    call_handler(d, h, r, length, d.backend.module_address);
    return link_result(r);
}

uint8_t monitor_link_request(debugger_state& d, link_request& r, request_length_word length) {
    if (d.scan.monitor_module == module_none) {
        link_set_result(r, emu_err_no_cpu_access);
        return emu_err_no_cpu_access;
    }
    // Passing the record's own header length leaves that field unchanged.
    prepare_send(d, r, link_header_length(r));
    call_handler(d, d.backend.probe_link, r, length, d.scan.monitor_module);
    return treat_result(d, r, link_result(r));
}

void aux_channel_enable(debugger_state& d, uint32_t module_address) {
    request_ring& ring = d.ring;
    // The main ring has to exist first, because the last slot of the second channel links to its
    // first slot.
    if (!ring.slots) request_ring_allocate(d, link_ring_slots);
    if (!ring.aux_slots) {
        ring.aux_slots.reset(new link_slot[link_ring_slots]);
        link_slots(ring.aux_slots.get(), link_ring_slots, &ring.slots[0]);
    }
    // Enabling the channel again keeps its slots but starts over at slot 0, with the new module
    // address.
    ring.aux_index = 0;
    ring.aux_enabled = true;
    ring.aux_module_address = module_address;
}

uint8_t aux_link_request_send(debugger_state& d, link_request& r, request_length_word length, int header_length) {
    request_ring& ring = d.ring;
    if (!ring.aux_enabled) return emu_request(d, r, length, header_length);
    link_set_result(r, link_result_pending);
    link_set_header_length(r, uint8_t(header_length));
    clear_bytes(r, link_field::reserved_128, link_field::data);
    call_handler(d, d.backend.aux_controller_link, r, length, ring.aux_module_address);
    const uint8_t result = aux_wait(d, r);
    // Reported as done without touching the error state. The index stays where it is, so the next
    // allocation gets the same slot.
    if (result == emu_err_probe_shared) return link_result_done;
    // Moves on for failed requests as well, from slot 5 back to slot 0.
    ring.aux_index = (ring.aux_index + 1) % link_ring_slots;
    if (result != link_result_done) {
        emu_set_error_from_reply(d, result, &r);
        // A fatal result on this channel is shown, but unlike in fatal_result the system is not
        // taken Down.
        if (result >= link_result_fatal_from) emu_error_show(d);
    }
    return result;
}

// --- diagnostics ------------------------------------------------------------------------

void link_diag_messages(debugger_state&, const uint8_t* items, int length) {
    // The bounds are checked before any item is read; a list of exactly link_diag_max bytes is
    // still printed.
    if (length < 0 || length > link_diag_max) {
        msg_show_info("too long diagmessage");
        return;
    }
    static constexpr const char* kind_texts[] = {
        nullptr,        "no 0x3f ",          "no 0x20 ",         "wrong id ",         "special id ",     "wrong len ",
        "wrong checksum ", "unexpected receive ", "receive timeout ", "transmit timeout ", "retries failed ",
    };
    int at = 0;
    // Items are byte pairs, so an odd byte at the end is ignored.
    while (length - at >= 2) {
        const uint8_t kind = items[at], value = items[at + 1];
        std::string line;
        char hex[4];
        if (kind == 0) {
            line = "dump: ";
            // Joins consecutive items of kind 0 into one line of at most 16 values and advances at
            // itself: 20 such items give a line of 16 and a line of 4.
            for (int n = 0; n < 16 && length - at >= 2 && items[at] == 0; ++n, at += 2) {
                format_hex8(hex, items[at + 1]);
                line.append(hex, 2);
                line += ' ';
            }
        } else {
            if (kind <= 10) {
                line = kind_texts[kind];
                // Kinds 1 to 6 carry a value, so the pair 3, 0x42 prints "wrong id 42"; for kinds
                // 7 to 10 the text stands alone and the value is dropped.
                if (kind <= 6) {
                    format_hex8(hex, value);
                    line.append(hex, 2);
                }
            } else {
                line = "undefined message ";
                format_hex8(hex, kind);
                line.append(hex, 2);
                line += ' ';
                format_hex8(hex, value);
                line.append(hex, 2);
            }
            at += 2;
        }
        msg_show_info(line.c_str());
    }
}

// Both wait loops read timeouts_enabled on every round, so from here on they end only with a
// result. Nothing in the ring's own functions turns the time-outs back on, not even
// request_ring_allocate.
void link_timeouts_off(debugger_state& d) {
    d.ring.timeouts_enabled = false;
    d.ring.lock_wait_ms = link_lock_wait_unlimited_ms;
    d.ring.link_timeout_free = true;
}

}  // namespace ksx
