// The emulated probe's FDX service (fdx_emu.h).
#include "fdx_emu.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace ksx {

namespace {

void note(fdx_emu& e, const std::string& text) {
    // endl flushes, so each line is in the file while the program is still running; without a log
    // nothing is written.
    if (e.log) *e.log << text << std::endl;
}

int done(link_request& r, int length) {
    link_set_result(r, link_result_done);
    return length;
}

// Takes the lowest free slot, and its number, sent back as the one data byte, is how the host
// names the channel from then on. With slots 0 and 2 in use the new channel gets 1. With no free
// slot the request is refused.
int open_channel(fdx_emu& e, link_request& r) {
    int slot = -1;
    for (int i = 0; i < int(fdx_channels_max); ++i)
        if (!e.channels[i]) {
            slot = i;
            break;
        }
    if (slot < 0) {
        link_set_result(r, link_result_not_served);
        return 16;
    }
    auto c = std::make_unique<fdx_channel>();
    // 1 marks an in-channel (host to target), 0 an out-channel; exchange() branches on this value.
    c->direction = r.bytes[link_field::further_params + 4] ? 1 : 0;
    c->slot = slot;
    c->address.offset = get_u32le(r.bytes + link_field::param2);
    c->address.mode = get_u32le(r.bytes + link_field::param3);
    c->data_size = get_u32le(r.bytes + link_field::param4);
    c->size = c->data_size + fdx_header_bytes;
    c->method = get_u32le(r.bytes + link_field::further_params);
    // The mode picks the step functions exchange() uses: the debug data channel's, or those that
    // work on the buffer in target memory.
    c->mode = (c->method & fmb_dcc_transport) ? ftm_debug_channel : ftm_host_polling;
    c->writes_enable = true;
    // A requested size outside the range is adjusted, not refused: 100 becomes 256.
    const uint32_t buffer = std::clamp<uint32_t>(get_u32le(r.bytes + link_field::param5), 256, fdx_probe_buffer_max);
    // The channel is still only held by the local pointer here, so a refusal frees it and leaves
    // the slot empty.
    if (c->data_size > fdx_probe_buffer_max) {
        link_set_result(r, link_result_not_served);
        return 16;
    }
    fdx_ring_init(c->ring, buffer);
    c->shadow.assign(c->data_size, 0);
    c->block.assign(fdx_block_bytes, 0);
    char text[160];
    std::snprintf(text, sizeof text, "fdx open %d %s 0x%X data %u buffer %u", slot, c->direction ? "in" : "out",
                  unsigned(c->address.offset), unsigned(c->data_size), unsigned(buffer));
    note(e, text);
    e.channels[slot] = std::move(c);
    // The slot may have served an earlier channel, whose old marks would falsify the first
    // differences reported for this one.
    e.told_bytes[slot] = e.told_records[slot] = 0;
    link_data(r)[0] = uint8_t(slot);
    return done(r, int(link_field::data) + 1);
}

// Null covers both a number out of range and a slot with no open channel, so callers need one
// test.
fdx_channel* named(fdx_emu& e, uint8_t n) { return n < fdx_channels_max ? e.channels[n].get() : nullptr; }

// The exchange: the host's records into the probe's buffers and on into
// the target, the target's records into the probe's buffers and those
// the host has room for into the answer.
int exchange(fdx_emu& e, link_request& r, uint32_t length, const fdx_target_services& t) {
    const uint8_t* in = r.bytes + link_field::data;
    // Bytes of the request after the header, limited to the record's size; a request no longer
    // than the header gives 0 and not a wrapped difference.
    const size_t in_length = length > link_field::data ? std::min<size_t>(length, sizeof r.bytes) - link_field::data : 0;
    std::vector<uint8_t> request(in, in + in_length);
    struct entry {
        fdx_channel* c;
        uint32_t host_free;
    };
    std::vector<entry> order;
    size_t at = 0;
    uint32_t records_in = 0, records_out = 0;
    const auto malformed = [&] {
        link_set_result(r, link_result_not_served);
        return 16;
    };
    // An entry for every channel open here (in-channels first), then a 0
    // byte.
    size_t open = 0;
    for (const auto& c : e.channels) open += c ? 1 : 0;
    while (order.size() < open) {
        // The position never passes the end of the request, so this unsigned difference cannot
        // wrap. Keep a check like this before each advance.
        if (request.size() - at < 2) return malformed();
        fdx_channel* c = named(e, request[at]);
        if (!c) return malformed();
        // Without duplicates, as many entries as open channels means each open channel is named
        // exactly once.
        for (const entry& x : order)
            if (x.c == c) return malformed();
        c->enable = request[at + 1] ? 1 : 0;
        at += 2;
        if (c->direction == 1) {
            // Records come as a 16-bit length and that many bytes, until a length of 0: 03 00 a b
            // c 00 00 is one record of three bytes.
            for (;;) {
                if (request.size() - at < 2) return malformed();
                const uint32_t n = get_u16le(request.data() + at);
                at += 2;
                if (n == 0) break;
                if (request.size() - at < n) return malformed();
                if (fdx_ring_put(c->ring, request.data() + at, n) == 0) ++records_in;
                // The position moves on even when the ring did not take the record, so that the
                // next length is read from the right place.
                at += n;
            }
            // The free space is unused for an in-channel, since its answer ends before records are
            // sent.
            order.push_back({c, 0});
        } else {
            if (request.size() - at < 4) return malformed();
            order.push_back({c, get_u32le(request.data() + at)});
            at += 4;
        }
    }
    if (at >= request.size() || request[at] != 0) return malformed();
    // The target side of every channel.
    for (const entry& x : order) {
        fdx_channel& c = *x.c;
        if (c.direction == 1) {
            const auto step = c.mode == ftm_debug_channel ? fdx_channel_send_step : fdx_send_step;
            // Steps repeat while they report 1; the limit makes the exchange end even if the
            // target keeps draining its buffer.
            for (int i = 0; i < 4096 && step(t, c) == 1; ++i) {
            }
        } else {
            (c.mode == ftm_debug_channel ? fdx_channel_receive_step : fdx_receive_step)(t, c);
        }
    }
    // The answer.
    std::vector<uint8_t> out;
    const size_t room = link_request_data_size - 64;
    std::vector<uint8_t> record(fdx_record_max + 16);
    // The answer carries no channel numbers: its entries stand in the order of the request's, and
    // the host must match them by position.
    for (const entry& x : order) {
        fdx_channel& c = *x.c;
        const int slot = c.slot;
        fdx_ring_stats(c);
        const bool moved = c.total_bytes != e.told_bytes[slot] || c.total_records != e.told_records[slot];
        uint8_t flags = fpf_totals | fpf_period | fpf_held;
        if (moved || c.activity) flags |= fpf_activity;
        if (c.lost) flags |= fpf_lost;
        if (c.ring.overflow) flags |= fpf_overflow;
        out.push_back(flags);
        uint8_t words[24];
        // Totals go out as growth since the last answer: 160 bytes now with 100 told gives 60.
        put_u32le(words, uint32_t(c.total_bytes - e.told_bytes[slot]));
        put_u32le(words + 4, uint32_t(c.total_records - e.told_records[slot]));
        put_u32le(words + 8, c.period_bytes);
        put_u32le(words + 12, c.period_records);
        // Taken before the loop below empties the ring, so these figures include records sent in
        // this same answer.
        put_u32le(words + 16, c.ring.buffered_bytes);
        put_u32le(words + 20, c.ring.buffered_records);
        out.insert(out.end(), words, words + sizeof words);
        e.told_bytes[slot] = c.total_bytes;
        e.told_records[slot] = c.total_records;
        // These flags are reported once and then start afresh.
        c.activity = c.lost = c.ring.overflow = false;
        if (c.direction == 1) continue;
        uint32_t free = x.host_free;
        while (!fdx_ring_empty(c.ring)) {
            // Without a buffer the call only gives the next record's length, so a record that does
            // not fit stays in the ring for a later exchange.
            const uint32_t n = fdx_ring_get(c.ring, nullptr, fdx_record_max);
            // The length word counts against the host's space too: with 10 bytes free a record of
            // 8 fits, one of 9 waits.
            if (n + 2 > free || out.size() + n + 4 + 8 * order.size() > room) break;
            fdx_ring_get(c.ring, record.data(), n);
            uint8_t length_bytes[2];
            put_u16le(length_bytes, uint16_t(n));
            out.insert(out.end(), length_bytes, length_bytes + 2);
            out.insert(out.end(), record.data(), record.data() + n);
            free -= n + 2;
            ++records_out;
        }
        // A zero 16-bit length ends the record list, also when no record was sent.
        out.push_back(0);
        out.push_back(0);
    }
    if (records_in || records_out)
        note(e, "fdx exchange: " + std::to_string(records_in) + " records in, " + std::to_string(records_out) +
                    " records out");
    std::memcpy(link_data(r), out.data(), out.size());
    return done(r, int(link_field::data + out.size()));
}

}  // namespace

int fdx_emu_request(fdx_emu& e, link_request& r, uint32_t length, const fdx_target_services& t) {
    const uint8_t n = r.bytes[link_field::core_select];
    switch (r.bytes[link_field::request_option]) {
    case fpo_open: return open_channel(e, r);
    case fpo_close:
        // Closing a channel that is not open is still answered as done.
        if (named(e, n)) {
            e.channels[n].reset();
            note(e, "fdx close " + std::to_string(n));
        }
        return done(r, 16);
    case fpo_reset:
        if (fdx_channel* c = named(e, n)) {
            // Only the buffered records and the period figures go; the totals and the told marks
            // stay, so the next differences remain right.
            fdx_ring_clear(c->ring);
            c->period_bytes = c->period_records = 0;
            note(e, "fdx reset " + std::to_string(n));
        }
        return done(r, 16);
    case fpo_exchange: return exchange(e, r, length, t);
    default: link_set_result(r, link_result_not_served); return 16;
    }
}

}  // namespace ksx
