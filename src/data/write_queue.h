// The load's write queue: with the probe link in asynchronous mode, write
// requests are left outstanding while the file is read on, and the pieces
// that cannot go at once (the next request slot busy, or a write to be
// verified) wait here in order. A piece to be written and verified is sent
// as a plain write first and compared on its next issue, so that the
// pipeline stays full. Every load drains the queue after each read step,
// flushes it at the end and discards it on every exit.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

struct load_job;
struct link_request;

// Kinds of queued pieces.
enum write_queue_kind : int {
    wq_data = 1,       // the bytes, with the piece's width
    wq_fill = 2,       // one byte repeated over the range
    wq_partial = 3,    // bytes inside one unit: read the unit, merge, write it
};

// The reader's wait: long while the queue is empty, short while it holds
// entries, so that stream readers return to the driver often.
inline constexpr uint32_t write_queue_wait_idle_ms = 1000;
inline constexpr uint32_t write_queue_wait_busy_ms = 30;

struct write_queue_entry {
    address_value at{};
    uint32_t length = 0;
    int width = 0;
    int unit = 0;
    int kind = wq_data;
    int mode = 0;                 // the load's verify mode
    std::vector<uint8_t> data;    // the bytes, or the fill byte
};

struct write_queue {
    std::deque<write_queue_entry> entries;
    uint64_t queued_bytes = 0;
    bool active = false;
};

// Start of a load: the queue empty; asynchronous writes allowed when the
// link runs asynchronously; the reader's wait 1,000 ms.
void write_queue_init(load_job& job);
// 1 queued, 0 the caller writes directly, -1 a failure.
int write_queue_add(load_job& job, int kind, const address_value& at, uint32_t length, int unit, int width,
                    const uint8_t* data, int mode);
// Issues what can go now: 1, or -1 after a failure.
int write_queue_drain(load_job& job);
// Issues every entry (until a failure), then empties the queue and
// collects every outstanding completion: 1 or -1.
int write_queue_flush(load_job& job);
// Empties the queue without issuing and collects the outstanding
// completions (break and error exits).
void write_queue_discard(load_job& job);
// A failed write: the emulator's message as a load warning (once), the
// load aborted; later writes are refused at once. Answers -1.
int load_write_failed(load_job& job);
// The completion routine of the load's asynchronous writes: a failed
// request is a load warning and aborts the load (once).
void load_write_done(link_request& r, uintptr_t user);

// One piece of a block with the verify mode of its block: queued, sent
// asynchronously, or written at once (through the high-speed channel when
// it is in use). 1, or -1 after a failure.
int load_write_piece(load_job& job, const address_value& at, uint32_t length, int width, const uint8_t* data,
                     int mode);
// Bytes inside one unit of the given size: read the unit, merge, write it
// back (queued as a partial unit while the queue runs).
int load_merge_unit(load_job& job, const address_value& at, uint32_t length, int unit, const uint8_t* data,
                    int mode);
// A run of one byte value with the given width (a fill request).
int load_fill_piece(load_job& job, const address_value& at, uint32_t length, int width, uint8_t byte, int mode);

}  // namespace ksx
