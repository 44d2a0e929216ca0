/*
 * Sends the pieces of a load to target memory, either at once or through a queue that keeps them
 * in order. The load_ functions for pieces choose the way; queued entries are later issued from
 * the head by a drain or a flush, through the same direct routines. Failures of waited and
 * asynchronous writes meet in load_write_failed(), whose abort flag stops later writes.
 * Asynchronous requests carry a pointer to the job, so a flush or discard must collect their
 * completions before the job goes away. write_queue_init() has to run first, as it decides whether
 * asynchronous writes are allowed.
 */
#include "data/write_queue.h"

#include <cstring>
#include <new>

#include "data/hiper_channel.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "loaders/load_job.h"

namespace ksx {

namespace {

int write_failed(load_job& job) { return load_write_failed(job); }

// The result of a request that was sent and collected here.
int collected(load_job& job, link_request* r) {
    if (link_request_finish(*job.debugger, *r) != link_result_done) return write_failed(job);
    return job.settings.aborted ? -1 : 1;
}

bool channel_in_use(const load_job& job) { return job.hiper.open; }

// The link can take a request now without waiting for an earlier one.
bool slot_free(load_job& job) {
    if (channel_in_use(job)) return !job.hiper.reply_outstanding;
    return !link_ring_head_busy(*job.debugger);
}

// Verifying and comparing writes need their result at once, so only plain writes qualify.
bool sends_async(const load_job& job, int mode) {
    return job.async_writes && mode == load_verify_off && !channel_in_use(job);
}

// DIFF: the first difference of the load becomes the tracking address.
void track_first_difference(load_job& job, int mode, bool reported_before) {
    debugger_state& d = *job.debugger;
    if (mode == load_verify_diff && !reported_before && d.memory.compare_reported)
        remember_track_address(d.addresses, d.memory.compare_difference);
}

// The write sent now: through the channel, asynchronously with the
// completion routine (plain writes on an asynchronous link), or waited
// for (writes that verify or compare).
int write_direct(load_job& job, const address_value& a, uint32_t n, int width, const uint8_t* data, int mode) {
    if (job.settings.aborted) return -1;
    if (channel_in_use(job)) return hiper_write_data(job, a.offset, n, data);
    debugger_state& d = *job.debugger;
    if (sends_async(job, mode)) {
        link_request* r = mem_write_request(d, a, n, width, data, mwm_write, true);
        link_request_on_complete(d, *r, load_write_done, reinterpret_cast<uintptr_t>(&job));
        // Success here means only that the request was handed over. Its own failure arrives later
        // through load_write_done().
        return job.settings.aborted ? -1 : 1;
    }
    const bool reported = d.memory.compare_reported;
    if (mem_write(d, a, n, width, data, mode) != link_result_done) return write_failed(job);
    track_first_difference(job, mode, reported);
    return 1;
}

int fill_direct(load_job& job, const address_value& a, uint32_t n, int width, uint8_t byte, int mode) {
    if (job.settings.aborted) return -1;
    if (channel_in_use(job)) return hiper_fill(job, a.offset, n, byte);
    // An empty range has no last address; the subtraction below would put the end before the
    // start.
    if (n == 0) return 1;
    debugger_state& d = *job.debugger;
    // The end is inclusive: offset 0x100 with 16 bytes ends at 0x10F.
    const uint32_t end = a.offset + n - 1;
    if (sends_async(job, mode)) {
        link_request* r = mem_fill(d, a, end, 1, width, &byte, mwm_write, true);
        link_request_on_complete(d, *r, load_write_done, reinterpret_cast<uintptr_t>(&job));
        return job.settings.aborted ? -1 : 1;
    }
    const bool reported = d.memory.compare_reported;
    const int r = collected(job, mem_fill(d, a, end, 1, width, &byte, mode, false));
    if (r > 0) track_first_difference(job, mode, reported);
    return r;
}

// Needs the piece to lie within one unit, that is skew + n <= unit, or the copy overruns the
// buffer. With unit 4, two bytes at 0x1002 give skew 2: the unit at 0x1000 is read, its bytes 2
// and 3 are replaced and all four are written.
int merge_direct(load_job& job, const address_value& a, uint32_t n, int unit, const uint8_t* data, int mode) {
    if (job.settings.aborted) return -1;
    address_value base = a;
    const uint32_t skew = a.offset % uint32_t(unit);
    base.offset -= skew;
    std::vector<uint8_t> u(size_t(unit), 0);
    if (mem_read(*job.debugger, base, uint32_t(unit), unit, u.data()) != link_result_done) return write_failed(job);
    std::memcpy(u.data() + skew, data, n);
    return write_direct(job, base, uint32_t(unit), unit, u.data(), mode);
}

// Issues the head entry. A piece to be written and verified goes as a
// plain write and stays at the head as a compare for its next issue.
int issue_head(load_job& job) {
    write_queue& q = *job.queue;
    write_queue_entry& e = q.entries.front();
    int mode = e.mode;
    bool keep = false;
    // The entry stays at the head between write and compare, so no later piece can overtake the
    // compare. A partial unit is read and merged again for the compare.
    if (mode == load_verify_write) {
        mode = load_verify_off;
        e.mode = load_verify_compare;
        keep = true;
    }
    int r = -1;
    switch (e.kind) {
    case wq_data: r = write_direct(job, e.at, e.length, e.width, e.data.data(), mode); break;
    case wq_fill: r = fill_direct(job, e.at, e.length, e.width, e.data[0], mode); break;
    case wq_partial: r = merge_direct(job, e.at, e.length, e.unit, e.data.data(), mode); break;
    default: break;
    }
    // The entry leaves the queue even when its issue failed. `e` refers into the deque and is
    // invalid after the pop, so the byte count is adjusted first.
    if (!keep) {
        q.queued_bytes -= e.length;
        q.entries.pop_front();
    }
    if (q.entries.empty()) {
        q.active = false;
        job.reader_wait_ms = write_queue_wait_idle_ms;
    }
    return r;
}

void collect_completions(load_job& job) {
    while (link_run_one_completion(*job.debugger)) {
    }
}

}  // namespace

int load_write_failed(load_job& job) {
    // The flag is tested before it is set, so only the first failure shows a message; later ones
    // just answer -1.
    if (!job.settings.aborted) {
        job.with_warnings = true;
        emu_error_show(*job.debugger);
    }
    job.settings.aborted = true;
    return -1;
}

void load_write_done(link_request& r, uintptr_t user) {
    load_job& job = *reinterpret_cast<load_job*>(user);
    if (link_result(r) == link_result_done || job.settings.aborted) return;
    // The error has to be set from this reply before write_failed() shows it.
    emu_set_error_from_reply(*job.debugger, link_result(r), &r);
    write_failed(job);
}

void write_queue_init(load_job& job) {
    if (job.queue) *job.queue = write_queue{};
    const debugger_state& d = *job.debugger;
    // Besides an asynchronous link this needs a queue to hold waiting pieces and more than one
    // request slot.
    job.async_writes = job.queue && d.ring.asynchronous && d.ring.count > 1;
    job.reader_wait_ms = write_queue_wait_idle_ms;
}

int write_queue_drain(load_job& job) {
    if (!job.queue) return job.settings.aborted ? -1 : 1;
    write_queue& q = *job.queue;
    // Stops at the first entry that finds the slot busy, which keeps the order. A piece to be
    // verified can pass through twice: once as a write, once as a compare.
    while (!q.entries.empty() && slot_free(job)) {
        if (issue_head(job) < 0) return -1;
        job.debugger->services.link_poll();
    }
    return job.settings.aborted ? -1 : 1;
}

int write_queue_add(load_job& job, int kind, const address_value& at, uint32_t length, int unit, int width,
                    const uint8_t* data, int mode) {
    if (!job.queue) return 0;
    write_queue& q = *job.queue;
    const bool was_active = q.active;
    if (write_queue_drain(job) < 0) return -1;
    // The drain has just sent everything ahead of this piece, so the caller can write it directly
    // without breaking the order. A queue that was idle on entry takes the piece instead.
    if (was_active && q.entries.empty()) return 0;
    try {
        write_queue_entry e;
        e.at = at;
        e.length = length;
        e.width = width;
        e.unit = unit;
        e.kind = kind;
        e.mode = mode;
        // A fill stores a single byte, while `length` still gives the whole range and is what
        // `queued_bytes` counts.
        e.data.assign(data, data + (kind == wq_fill ? 1 : length));
        q.entries.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        // Out of memory: everything queued goes now, the piece directly.
        return write_queue_flush(job) < 0 ? -1 : 0;
    }
    q.queued_bytes += length;
    q.active = true;
    job.reader_wait_ms = write_queue_wait_busy_ms;
    return 1;
}

int write_queue_flush(load_job& job) {
    int r = 1;
    if (job.queue) {
        write_queue& q = *job.queue;
        // Unlike the drain, this does not ask for a free slot. After a failure the loop ends and
        // the remaining entries are dropped below.
        while (!q.entries.empty() && r > 0) {
            r = issue_head(job);
            job.debugger->services.link_poll();
        }
        *job.queue = write_queue{};
    }
    job.reader_wait_ms = write_queue_wait_idle_ms;
    collect_completions(job);
    // The abort flag is read after the completions are collected, since a late failure among them
    // sets it.
    return job.settings.aborted ? -1 : r;
}

void write_queue_discard(load_job& job) {
    if (job.queue) *job.queue = write_queue{};
    job.reader_wait_ms = write_queue_wait_idle_ms;
    // Outstanding requests still point to the job, so they are collected even though the queued
    // pieces are given up.
    if (job.debugger) collect_completions(job);
}

int load_write_piece(load_job& job, const address_value& at, uint32_t length, int width, const uint8_t* data,
                     int mode) {
    if (job.settings.aborted) return -1;
    if (!channel_in_use(job)) {
        // While entries wait, even a plain write must line up behind them; going directly could
        // let older data overwrite newer.
        if (job.queue && job.queue->active) {
            const int r = write_queue_add(job, wq_data, at, length, width, width, data, mode);
            if (r != 0) return r;
        } else if (job.async_writes) {
            // With nothing queued, a plain write goes out at once if a slot is free. A verifying
            // write is queued, so that its write and compare can be issued separately.
            if (mode == load_verify_off && slot_free(job)) return write_direct(job, at, length, width, data, mode);
            const int r = write_queue_add(job, wq_data, at, length, width, width, data, mode);
            if (r != 0) return r;
        }
    }
    return write_direct(job, at, length, width, data, mode);
}

int load_merge_unit(load_job& job, const address_value& at, uint32_t length, int unit, const uint8_t* data,
                    int mode) {
    if (job.settings.aborted) return -1;
    // There is no shortcut for a free slot here, because the merge starts with a read that has to
    // be waited for.
    if (!channel_in_use(job) && ((job.queue && job.queue->active) || job.async_writes)) {
        const int r = write_queue_add(job, wq_partial, at, length, unit, unit, data, mode);
        if (r != 0) return r;
    }
    return merge_direct(job, at, length, unit, data, mode);
}

int load_fill_piece(load_job& job, const address_value& at, uint32_t length, int width, uint8_t byte, int mode) {
    if (job.settings.aborted) return -1;
    if (!channel_in_use(job)) {
        if (job.queue && job.queue->active) {
            const int r = write_queue_add(job, wq_fill, at, length, width, width, &byte, mode);
            if (r != 0) return r;
        } else if (job.async_writes) {
            // The same choice as for data pieces: a plain fill goes directly into a free slot,
            // others wait in the queue.
            if (mode == load_verify_off && slot_free(job)) return fill_direct(job, at, length, width, byte, mode);
            const int r = write_queue_add(job, wq_fill, at, length, width, width, &byte, mode);
            if (r != 0) return r;
        }
    }
    return fill_direct(job, at, length, width, byte, mode);
}

}  // namespace ksx
