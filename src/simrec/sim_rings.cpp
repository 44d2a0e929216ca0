// The simulated target's bus trace and port history as trace records.
#include "simrec/sim_rings.h"

#include <algorithm>
#include <cstring>

#include "simul/simul_bus.h"

namespace ksx {

namespace {

// `next` is the slot to be written next, so before the first wrap it equals the number of records.
// With capacity 8 and `next` 3 the ring holds 3 records, or 8 once it has wrapped.
uint32_t held(uint32_t next, bool wrapped, size_t capacity) { return wrapped ? uint32_t(capacity) : next; }

// The ring index of the n-th newest record.
uint32_t newest_index(uint32_t next, uint32_t n, size_t capacity) {
    // Signed arithmetic, because the difference may fall below zero and the remainder then is
    // negative. With capacity 8 and `next` 2, n = 0 gives slot 1, and n = 3 gives -2, corrected to
    // slot 6. The capacity must not be 0, and n is not compared with the number of records held.
    const int64_t c = int64_t(capacity);
    int64_t i = (int64_t(next) - int64_t(n) - 1) % c;
    if (i < 0) i += c;
    return uint32_t(i);
}

uint32_t port_state_length(const simul_instance& s) {
    // Rounds bits up to whole bytes, 9 bits giving 2; the 64-bit sum cannot overflow before the
    // division.
    const uint32_t used = uint32_t((uint64_t(s.ports_image.used_bits) + 7) / 8);
    return std::min<uint32_t>(used, simul_port_trace_bytes_max);
}

// A record of the whole port state at the current time.
void port_snapshot(simul_instance& s) {
    simul_port_history& h = s.port_history;
    const uint32_t size = uint32_t(h.ring.size());
    simul_port_trace_record& r = h.ring[h.next];
    std::memset(&r, 0, sizeof r);
    r.time = s.time.now;
    r.used = port_state_length(s);
    const size_t copied = std::min<size_t>(r.used, s.ports_image.bytes.size());
    if (copied) std::memcpy(r.bytes, s.ports_image.bytes.data(), copied);
    h.last = int32_t(h.next);
    ++h.written;
    // The overflow flag rises when the last slot is filled, not when the first record is
    // overwritten: in a ring of 4, the fourth record sets `next` to 0 and the flag, and `held`
    // reports 4. Stop mode relies on this to see a full ring.
    if (++h.next == size) {
        h.next = 0;
        h.overflow = true;
    }
}

// The port bytes of a record into the record's signal area.
void put_port_bytes(trace_record& out, const uint8_t* bytes, uint32_t length) {
    // The constant counts from the start of the trace record and `signals` from record byte 32,
    // hence the subtraction. Clearing the area first makes a shorter port state end in zeros.
    uint8_t* to = out.signals + (sim_ring_port_record_byte - 32);
    std::memset(to, 0, sim_ring_port_bytes);
    std::memcpy(to, bytes, std::min<uint32_t>(length, sim_ring_port_bytes));
}

// Big-endian puts the most significant byte in the lowest lane. Three bytes of 0x123456 from lane
// 1 become 12 34 56 in lanes 1 to 3, or 56 34 12 when little-endian. Bytes past lane 7 are
// dropped.
void put_lanes(uint8_t* lanes, uint32_t from, uint32_t count, uint32_t value, bool big_endian) {
    for (uint32_t i = 0; i < count && from + i < 8; ++i)
        lanes[from + i] = uint8_t(value >> (8 * (big_endian ? count - 1 - i : i)));
}

uint32_t cycle_word(uint32_t code) {
    uint32_t w;
    // Only the low four bits choose the kind, since the failure bit lies above them: 0x15 is a
    // write marked special. Codes not listed count as reads.
    switch (code & 0x0F) {
        case SIMUL_CYCLE_FETCH: w = tcy_fetch; break;
        case SIMUL_CYCLE_WRITE:
        case SIMUL_CYCLE_MODEL_WRITE:
        case simul_cycle_dma_write: w = tcy_write; break;
        default: w = tcy_read; break;
    }
    if (code & SIMUL_CYCLE_FAILED) w |= tcy_special;
    return w;
}

}  // namespace

// --- bus ring ---------------------------------------------------------------------------

void sim_bus_ring_reset(simul_instance& s) {
    simul_bus_trace_clear(s);
    if (s.port_history.linked) sim_port_ring_reset(s);
}

void sim_bus_ring_setup(simul_instance& s, bool recording, int mode, uint32_t capacity) {
    simul_bus_trace& t = s.bus.trace;
    // Switched off, the ring keeps its records (and its size) for reading.
    simul_bus_trace_switch(s, recording, capacity, mode);
    // Must precede the port call below, which takes a linked history's mode from the bus ring.
    // That call also gets the history's present size, so its records are not thrown away.
    t.mode = mode;
    const simul_port_history& h = s.port_history;
    sim_port_recording_set(s, h.linked, t.recording, mode, uint32_t(h.ring.size()));
}

bool sim_bus_ring_count(const simul_instance& s, uint32_t* count) {
    const simul_bus_trace& t = s.bus.trace;
    *count = held(t.next, t.overflow, t.ring.size());
    return t.recording;
}

void sim_bus_ring_link(simul_instance& s) {
    simul_bus_trace& t = s.bus.trace;
    const simul_port_history& h = s.port_history;
    const uint32_t bus_count = held(t.next, t.overflow, t.ring.size());
    // In a wrapped ring the next slot to be overwritten holds the oldest record: with 4 slots and
    // `next` 1, the time order is 1, 2, 3, 0.
    const uint32_t bus_oldest = t.overflow ? t.next : 0;
    const uint32_t port_count = h.ring.empty() ? 0 : held(h.next, h.overflow, h.ring.size());
    const uint32_t port_oldest = h.overflow ? h.next : 0;
    const size_t bus_size = t.ring.size(), port_size = h.ring.size();
    // Both rings hold their records in time order from their oldest one.
    uint32_t p = 0;  // port records at or before the current bus record
    // One merge pass over both rings; `p` never moves back because the times only grow. With port
    // records at 10, 20 and 30 in slots 0 to 2, bus records at 5, 20 and 25 get the links -1, 1
    // and 1.
    for (uint32_t i = 0; i < bus_count; ++i) {
        simul_bus_trace_record& r = t.ring[(bus_oldest + i) % bus_size];
        if (!h.linked || port_count == 0) {
            r.port_link = -1;
            continue;
        }
        while (p < port_count && h.ring[(port_oldest + p) % port_size].time <= r.time) ++p;
        if (p == 0) {
            r.port_link = -1;
            continue;
        }
        const uint32_t index = uint32_t((port_oldest + p - 1) % port_size);
        // Past the last port record of a history that stopped, the port
        // state is not known.
        const bool unknown = t.mode != 0 && p == port_count && !h.recording && r.time > h.ring[index].time;
        r.port_link = unknown ? -1 : int32_t(index);
    }
}

sim_bus_lanes sim_bus_lanes_of(uint32_t kind, uint32_t width, uint32_t address, uint32_t data, bool big_endian) {
    sim_bus_lanes l;
    uint32_t absent = 0xFF;  // a 0 bit marks a lane with data
    switch (kind) {
        case 1:
            // The byte is repeated on lanes 0 to 3, and the mask picks the one that counts: on a
            // 4-byte bus, address 0x1003 gives `used` 0x08.
            for (int i = 0; i < 4; ++i) l.bytes[i] = uint8_t(data);
            absent = width == 1 ? 0xFE : width == 2 ? ~(1u << (address & 1)) : ~(1u << (address & 3));
            break;
        case 2: {
            // The halfword is written twice, two lanes apart, so the lanes chosen by the address
            // hold it. On a 4-byte bus, address 2 marks lanes 2 and 3 (0x0C) and address 1 marks
            // lanes 1 and 2 (0x06).
            const uint32_t from = (address & 1) ? 1 : 0;
            put_lanes(l.bytes, from, 2, data & 0xFFFF, big_endian);
            put_lanes(l.bytes, from + 2, 2, data & 0xFFFF, big_endian);
            absent = width == 2 ? 0xFC : ~(3u << (address & 3));
            break;
        }
        case 3:
            put_lanes(l.bytes, address & 3, 3, data & 0xFFFFFF, big_endian);
            // On a 4-byte bus, address 1 fills lanes 1 to 3 and gives `used` 0x0E.
            absent = width == 4 ? ~(7u << (address & 3)) : ~(7u << (address & 7));
            break;
        case 4:
            // A word occupies lanes 0 to 3 whatever its address.
            put_lanes(l.bytes, 0, 4, data, big_endian);
            absent = 0xF0;
            break;
        default: break;
    }
    // The cast removes the high bits that the complement sets, so an unknown kind, with `absent`
    // still 0xFF, ends with no lane used.
    l.used = uint8_t(~absent);
    return l;
}

uint32_t sim_bus_ring_read(const simul_instance& s, uint32_t n, trace_record& out) {
    const simul_bus_trace& t = s.bus.trace;
    if (t.ring.empty()) return 0;
    const simul_bus_trace_record& r = t.ring[newest_index(t.next, n, t.ring.size())];
    // The word holds the size kind in bits 0-7, the bus width in bits 8-15 and the cycle flags
    // from bit 16. For example 0x00050402 is a halfword on a 4-byte bus with write code 5. A width
    // of 0 stands for the ring's default.
    const uint32_t kind = r.cycle & 0xFF;
    uint32_t width = (r.cycle >> 8) & 0xFF;
    if (width == 0) width = t.default_width;
    const sim_bus_lanes l = sim_bus_lanes_of(kind, width, r.address, r.data, s.big_endian);
    trace_record_clear(out);
    std::memcpy(out.data, l.bytes, sizeof l.bytes);
    out.data_present = l.used;
    out.lanes = l.used;
    const uint32_t flags = r.cycle >> 16;
    const bool fetch = (flags & 0x0F) == SIMUL_CYCLE_FETCH;
    out.address_word = r.address;
    out.address = {r.address, fetch ? trace_class_program : trace_class_data};
    out.access = out.address;
    out.size = uint8_t(kind);
    out.width = uint8_t(width);
    out.cycle = cycle_word(flags);
    out.transfer = uint8_t(flags);
    const simul_port_history& h = s.port_history;
    // The link is an index stored earlier by `sim_bus_ring_link`, so it is checked against the
    // present ring size; a port record with no used bytes adds nothing.
    if (r.port_link >= 0 && size_t(r.port_link) < h.ring.size() && h.ring[size_t(r.port_link)].used != 0) {
        const simul_port_trace_record& p = h.ring[size_t(r.port_link)];
        put_port_bytes(out, p.bytes, p.used);
    }
    out.time = trace_ticks_from_ps(r.time);
    out.format = 1;
    out.record_class = trace_class_method;
    out.extra[0] = 0xFFFFFFFFu;  // no second word of the access
    return flags;
}

// --- port history -----------------------------------------------------------------------

void sim_port_ring_reset(simul_instance& s) {
    // Only the positions are reset. The slots keep their old contents, which no longer count as
    // held, and the link, mode and recording flag stay.
    simul_port_history& h = s.port_history;
    h.last = -1;
    h.next = 0;
    h.written = 0;
    h.overflow = false;
}

void sim_port_recording_set(simul_instance& s, bool linked, bool recording, int mode, uint32_t capacity) {
    simul_port_history& h = s.port_history;
    h.linked = linked;
    // For a linked history the arguments give way to the bus ring's values, so the bus ring must
    // be set up before this call.
    if (linked) {
        recording = s.bus.trace.recording;
        mode = s.bus.trace.mode;
    }
    if (h.ring.size() != capacity) {
        h.ring.assign(capacity, simul_port_trace_record{});
        sim_port_ring_reset(s);
        // A new ring counts as switched off, so a request to record is seen below as a switch and
        // begins with a snapshot.
        h.recording = false;
    }
    if (recording != h.recording && !h.ring.empty()) {
        // `h.mode` is still the previous mode here, the one under which the history filled up.
        if (h.overflow && h.mode != 0)
            recording = false;
        else
            port_snapshot(s);
        // The snapshot may have filled a stop-mode history.
        if (h.overflow && mode != 0) recording = false;
    }
    // Stored only after the checks above have used the old mode. A history with capacity 0 can
    // never record.
    h.mode = mode;
    h.recording = recording && !h.ring.empty();
}

bool sim_port_state_read(const simul_instance& s, uint32_t* count, uint8_t low[32], uint8_t high[32],
                         uint8_t* pins) {
    const simul_port_history& h = s.port_history;
    *count = held(h.next, h.overflow, h.ring.size());
    // Taken from the live port image, not from the history, so it is current even when nothing was
    // recorded; bytes outside the image stay 0.
    uint8_t state[sim_ring_port_bytes] = {};
    const std::vector<uint8_t>& b = s.ports_image.bytes;
    const size_t copied = std::min<size_t>(port_state_length(s), b.size());
    if (copied) std::memcpy(state, b.data(), copied);
    *pins = state[0];
    std::memcpy(low, state + 1, 32);
    std::memcpy(high, state + 33, 32);
    return h.recording;
}

void sim_port_ring_read(const simul_instance& s, uint32_t n, trace_record& out) {
    const simul_port_history& h = s.port_history;
    // Returns before the clear, so `out` keeps its former contents.
    if (h.ring.empty()) return;
    const simul_port_trace_record& p = h.ring[newest_index(h.next, n, h.ring.size())];
    trace_record_clear(out);
    put_port_bytes(out, p.bytes, p.used);
    out.time = trace_ticks_from_ps(p.time);
    out.format = 1;
    out.record_class = trace_class_method;
    out.extra[0] = 0;
    out.extra[1] = 0;
}

}  // namespace ksx
