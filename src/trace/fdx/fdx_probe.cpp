// FDX channels serviced by the probe: the probe reads and writes the
// target buffers itself and keeps a buffer of records for each channel;
// the host opens, resets and closes its channels there and trades records
// with it in one exchange for all of them.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "trace/fdx/fdx.h"

namespace ksx {

namespace {

// Keeps the host's view of probe-serviced channels in step with the probe. Open, reset and close
// each send one small request, while fdx_probe_exchange packs the waiting in-channel records and
// the ring space of the out-channels into a single request. The answer comes back in the same
// buffer, and fdx_probe_take_answer walks it in the order of the channel list. The two sides share
// the count of free probe bytes in each channel: sending lowers it, and the next answer recomputes
// it from the amounts the probe reports as held.
uint32_t ms_now(const fdx_target_services& t) { return t.ticks_ms ? t.ticks_ms(t.context) : 0; }

// The returned reference points into storage, so it is valid only while the caller keeps that
// vector alive and unresized.
link_request& fresh(std::vector<uint8_t>& storage, uint8_t operation) {
    storage.assign(sizeof(link_request), 0);
    link_request& r = *reinterpret_cast<link_request*>(storage.data());
    r.bytes[link_field::request_code] = fdx_probe_request;
    r.bytes[link_field::request_option] = operation;
    return r;
}

// The request sent; false (the error reported) when the probe did not
// answer it.
bool send(fdx_state& f, link_request& r, uint32_t length, uint32_t reply) {
    const fdx_target_services& t = f.target;
    if (!t.probe_request) return false;
    const uint8_t result = t.probe_request(t.context, r, length, reply);
    if (result == 1) return true;
    if (t.error) t.error(t.context, result);
    return false;
}

// Each held record costs two bytes beyond its payload, for its length field. With a 1024-byte
// buffer, 3 records and 100 payload bytes, 918 bytes less fdx_ring_slack remain. Signed 64-bit
// arithmetic lets an overfull buffer go negative and be clamped to 0 instead of wrapping.
uint32_t probe_free(const fdx_channel& c) {
    const int64_t free = int64_t(c.probe_buffer) - 2 * int64_t(c.probe_records) - int64_t(c.probe_bytes) -
                         int64_t(fdx_ring_slack);
    return free > 0 ? uint32_t(free) : 0;
}

bool probe_mode(const fdx_channel* c) { return c && c->mode == ftm_probe; }

}  // namespace

void fdx_probe_open(fdx_state& f, fdx_channel& c) {
    std::vector<uint8_t> storage;
    link_request& r = fresh(storage, fpo_open);
    put_u32le(r.bytes + link_field::param2, c.address.offset);
    put_u32le(r.bytes + link_field::param3, c.address.mode);
    put_u32le(r.bytes + link_field::param4, c.data_size);
    put_u32le(r.bytes + link_field::param5, c.probe_buffer);
    put_u32le(r.bytes + link_field::further_params, c.method);
    r.bytes[link_field::further_params + 4] = c.direction;
    // The reply is one byte longer than the header, and that byte is the channel number used by
    // later requests. On failure probe_channel keeps its previous value.
    if (send(f, r, uint32_t(link_field::data), uint32_t(link_field::data) + 1))
        c.probe_channel = r.bytes[link_field::data];
    c.probe_free = probe_free(c);
}

void fdx_probe_close(fdx_state& f, fdx_channel& c) {
    std::vector<uint8_t> storage;
    link_request& r = fresh(storage, fpo_close);
    r.bytes[link_field::core_select] = c.probe_channel;
    send(f, r, uint32_t(link_field::data), uint32_t(link_field::data));
}

void fdx_probe_reset(fdx_state& f, fdx_channel& c) {
    std::vector<uint8_t> storage;
    link_request& r = fresh(storage, fpo_reset);
    r.bytes[link_field::core_select] = c.probe_channel;
    c.probe_bytes = c.probe_records = 0;
    c.probe_free = probe_free(c);
    send(f, r, uint32_t(link_field::data), uint32_t(link_field::data));
}

// Entries carry no channel number, so order must be the list the request was built from. On a
// false return, the channels already parsed keep their new values.
bool fdx_probe_take_answer(const std::vector<fdx_channel*>& order, const uint8_t* answer, size_t length) {
    size_t at = 0;
    const auto u32 = [&](uint32_t* out) {
        // at stays at or below length, so this unsigned subtraction cannot wrap.
        if (length - at < 4) return false;
        *out = get_u32le(answer + at);
        at += 4;
        return true;
    };
    for (fdx_channel* c : order) {
        if (at >= length) return false;
        const uint8_t flags = answer[at++];
        uint32_t a = 0, b = 0;
        if (flags & fpf_totals) {
            if (!u32(&a) || !u32(&b)) return false;
            c->total_bytes += a;
            c->total_records += b;
        }
        // Totals accumulate, but period and held counts are replaced. Clearing the pair first
        // makes an absent field mean zero.
        a = b = 0;
        if ((flags & fpf_period) && (!u32(&a) || !u32(&b))) return false;
        c->period_bytes = a;
        c->period_records = b;
        a = b = 0;
        if ((flags & fpf_held) && (!u32(&a) || !u32(&b))) return false;
        c->probe_bytes = a;
        c->probe_records = b;
        c->probe_free = probe_free(*c);
        if (flags & fpf_activity) c->activity = c->redraw = true;
        if (flags & fpf_lost) c->lost = true;
        if (flags & fpf_overflow) c->ring.overflow = true;
        if (c->direction == 1) continue;
        // The out-channel's records, each one record of the host ring.
        for (;;) {
            // Each record is a 16-bit little-endian length and its bytes, and length 0 ends the
            // list: 03 00 AA BB CC 00 00 is one three-byte record.
            if (length - at < 2) return false;
            const uint32_t n = get_u16le(answer + at);
            at += 2;
            if (n == 0) break;
            if (length - at < n) return false;
            fdx_ring_put(c->ring, answer + at, n);
            at += n;
            c->redraw = true;
        }
    }
    return true;
}

bool fdx_probe_exchange(fdx_state& f, fdx_channel* c, uint32_t wait_ms) {
    const fdx_target_services& t = f.target;
    if (!probe_mode(c)) c = nullptr;
    std::vector<fdx_channel*> order;
    // The requested in-channel goes first so that its records get request space before those of
    // other channels.
    if (c && c->direction == 1) order.push_back(c);
    for (int i = 0; i < f.slots_in_use; ++i) {
        fdx_channel* ch = f.slots[i].get();
        if (probe_mode(ch) && ch->direction == 1 && ch != c) order.push_back(ch);
    }
    for (int i = 0; i < f.slots_in_use; ++i) {
        fdx_channel* ch = f.slots[i].get();
        if (probe_mode(ch) && ch->direction == 0) order.push_back(ch);
    }
    if (order.empty()) return false;
    std::vector<uint8_t> storage;
    link_request& r = fresh(storage, fpo_exchange);
    // Room for every out-channel's entry and the closing byte behind the
    // in-channels' records.
    size_t outs = 0;
    for (const fdx_channel* ch : order) outs += ch->direction == 0 ? 6 : 0;
    const size_t end = sizeof r.bytes - outs - 1;
    size_t at = link_field::data;
    bool held_back = false;
    std::vector<uint8_t> record(fdx_probe_record_max);
    for (fdx_channel* ch : order) {
        if (ch->direction != 1) continue;
        // Four bytes are the least an entry takes: channel, enable and the closing 16-bit zero.
        if (end - at < 4) {
            held_back = true;
            break;
        }
        r.bytes[at++] = ch->probe_channel;
        r.bytes[at++] = uint8_t(ch->enable);
        uint32_t free = ch->probe_free;
        while (!fdx_ring_empty(ch->ring)) {
            const uint32_t n = std::min(fdx_ring_get(ch->ring, nullptr, 0xFFFF), fdx_probe_record_max);
            // The record's length field begins before the limit and the
            // record and the closing 0 fit; what does not waits for the
            // next exchange.
            if (n + 4 >= free || at >= fdx_probe_chunk_limit || end - at < n + 4) {
                held_back = true;
                break;
            }
            fdx_ring_get(ch->ring, record.data(), n);
            put_u16le(r.bytes + at, uint16_t(n));
            std::memcpy(r.bytes + at + 2, record.data(), n);
            at += 2 + n;
            free -= n + 2;
        }
        // This lowered figure stands until an answer brings fresh held counts, which keeps a later
        // exchange from overfilling the probe.
        ch->probe_free = free;
        put_u16le(r.bytes + at, 0);
        at += 2;
    }
    for (fdx_channel* ch : order) {
        if (ch->direction != 0) continue;
        fdx_ring_stats(*ch);
        r.bytes[at++] = ch->probe_channel;
        r.bytes[at++] = uint8_t(ch->enable);
        put_u32le(r.bytes + at, ch->ring.free_space);
        at += 4;
    }
    r.bytes[at++] = 0;
    // Records held back need another exchange soon, so the probe is asked to wait only when
    // everything fitted. The wait is a 16-bit field: 100000 ms is sent as 65535.
    const bool waits = c && !held_back;
    r.bytes[link_field::core_select] = waits ? c->probe_channel : 0;
    put_u16le(r.bytes + link_field::param1, waits ? uint16_t(std::min<uint32_t>(wait_ms, 0xFFFF)) : 0);
    // Set before sending, so a failed attempt also counts as the latest exchange.
    f.exchanged_ms = ms_now(t);
    f.exchanged = true;
    if (!send(f, r, uint32_t(at), uint32_t(sizeof r.bytes))) return false;
    if (!fdx_probe_take_answer(order, r.bytes + link_field::data, sizeof r.bytes - link_field::data)) {
        if (t.warning) t.warning(t.context, "#emu_fdxbuferr");
        return false;
    }
    return true;
}

}  // namespace ksx
