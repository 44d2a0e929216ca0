// The stand-in DORVAK unit.
#include "trace/dorvak/dorvak_sim.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace ksx {

namespace {

// The smaller of capacity and size, raised to at least 1 because the ring code takes remainders by
// it.
uint32_t limit(const dorvak_sim_probe& p) { return std::max<uint32_t>(1, std::min(p.capacity, p.size)); }
// written keeps counting past the wrap, so the number of records held is capped at the limit.
uint64_t stored(const dorvak_sim_probe& p) { return std::min<uint64_t>(p.written, limit(p)); }

void store(dorvak_sim_probe& p) {
    const uint32_t capacity = limit(p);
    std::array<uint8_t, dorvak_sample_size> rec{};
    rec[0] = uint8_t(p.levels);
    rec[1] = uint8_t(p.levels >> 8);
    rec[2] = uint8_t((p.levels >> 16) & 1);
    const uint64_t t = uint64_t(p.now);
    for (int i = 0; i < 6; ++i) rec[3 + i] = uint8_t(t >> (8 * i));
    // With a capacity of 4 and written at 6, the record replaces slot 2; a slot that does not
    // exist yet is appended.
    const size_t at = size_t(p.written % capacity);
    if (at < p.ring.size())
        p.ring[at] = rec;
    else
        p.ring.push_back(rec);
    ++p.written;
    // The test comes before the decrement, so tdelay + 1 records follow fire(): a delay of 2 takes
    // remaining through 2, 1, 0 and the third record stops the recording.
    if (p.state == dks_trigger) {
        if (p.remaining == 0) {
            p.recording = false;
            p.state = dks_break;
            return;
        }
        --p.remaining;
    }
    // A STACK recording ends when the memory is full.
    if (p.mode == dkm_stack && p.written >= capacity) {
        p.recording = false;
        p.state = dks_break;
    }
}

void fire(dorvak_sim_probe& p) {
    p.state = dks_trigger;
    p.remaining = p.tdelay;
    ++p.trigger_count;
}

// Record index i counted from the oldest record held.
const uint8_t* record_at(const dorvak_sim_probe& p, uint64_t i) {
    if (i >= stored(p)) return nullptr;
    const uint32_t capacity = limit(p);
    // After a wrap the next slot to be overwritten holds the oldest record; before that, slot 0
    // does.
    const uint64_t oldest = p.written > capacity ? p.written % capacity : 0;
    return p.ring[size_t((oldest + i) % capacity)].data();
}

}  // namespace

// Every entry must hold at once. Edge entries compare both samples, level entries only the new
// one; an empty pattern, unknown line or unknown level never matches.
bool dorvak_sim_matches(const std::vector<dorvak_tsync_entry>& pattern, uint32_t before, uint32_t now) {
    if (pattern.empty()) return false;
    for (const dorvak_tsync_entry& e : pattern) {
        const int64_t line = e.key - dorvak_key_first;
        if (line < 0 || line >= dorvak_lines) return false;
        const bool was = (before >> line) & 1, is = (now >> line) & 1;
        switch (e.level) {
        case dkl_low: if (is) return false; break;
        case dkl_high: if (!is) return false; break;
        case dkl_falling: if (!(was && !is)) return false; break;
        case dkl_rising: if (!(!was && is)) return false; break;
        default: return false;
        }
    }
    return true;
}

void dorvak_sim_set_host(dorvak_sim_probe& p, const std::vector<dorvak_tsync_entry>& pattern, uint32_t size) {
    p.pattern = pattern;
    // Slot positions depend on the limit, so a new size drops the records; a new pattern alone
    // keeps them.
    if (size == p.size) return;
    p.size = size;
    p.ring.clear();
    p.written = 0;
}

void dorvak_sim_sample(dorvak_sim_probe& p, uint32_t levels, int64_t time) {
    // The first sample has nothing to compare with, so it only sets the baseline and records
    // nothing.
    const uint32_t before = p.have_previous ? p.previous : levels;
    p.levels = levels & 0x1FFFF;
    p.now = time;
    const bool changed = p.have_previous && p.levels != p.previous;
    // Updated even while not recording, so the next change is judged against the latest levels.
    p.previous = p.levels;
    p.have_previous = true;
    if (!changed || !p.recording) return;
    const bool match = dorvak_sim_matches(p.pattern, before, p.levels);
    if (match) p.activity |= 0x1;
    // Firing before store() makes the matching record itself count towards the trigger delay.
    if (p.state == dks_arm && p.trigger_enable && match) fire(p);
    store(p);
}

uint8_t dorvak_sim_request(dorvak_sim_probe& p, link_request& r, uint32_t, uint32_t) {
    uint8_t* d = r.bytes + link_field::data;
    const uint8_t code = link_request_code(r), sub = link_request_option(r);
    link_set_byte(r, link_field::result_code, link_result_done);
    switch (code) {
    case dkr_status:
        ++p.requests[2];
        std::memset(d, 0, dorvak_status_bytes);
        // A levels request leaves before activity is cleared, so only the full status consumes it.
        if (sub == dks_sub_levels) {
            d[0] = uint8_t(p.levels);
            d[1] = uint8_t(p.levels >> 8);
            d[2] = uint8_t((p.levels >> 16) & 1);
            break;
        }
        d[0] = p.state;
        {
            // The count travels in three bytes, so it saturates at 0xFFFFFF instead of wrapping.
            const uint32_t n = uint32_t(std::min<uint64_t>(stored(p), 0xFFFFFF));
            d[4] = uint8_t(n);
            d[5] = uint8_t(n >> 8);
            d[6] = uint8_t(n >> 16);
        }
        d[7] = p.written >= limit(p) ? 1 : 0;
        d[8] = p.activity;
        d[9] = 1;
        put_u32le(d + 10, p.trigger_count);
        put_u32le(d + 32, p.state == dks_trigger ? p.tdelay - p.remaining : 0);
        put_u32le(d + 36, uint32_t(std::min<uint64_t>(stored(p), p.tdelay)));
        p.activity = 0;
        break;
    case dkr_read_block: {
        ++p.requests[0];
        const uint32_t first = get_u32le(r.bytes + 16);
        // The clamp keeps the copies inside the cleared block; indexes beyond the records held
        // stay zero.
        const uint32_t n = std::min<uint32_t>(get_u32le(r.bytes + 24), dorvak_block_records);
        std::memset(d, 0, size_t(dorvak_block_records) * dorvak_sample_size);
        for (uint32_t i = 0; i < n; ++i)
            if (const uint8_t* rec = record_at(p, uint64_t(first) + i)) std::memcpy(d + size_t(i) * dorvak_sample_size, rec, dorvak_sample_size);
        break;
    }
    case dkr_control:
        ++p.requests[1];
        if (sub <= dkc_configure) ++p.controls[sub];
        // Each control request carries the whole configuration, applied before the action, so a
        // trigger request already uses the new tdelay.
        p.config.assign(d, d + dorvak_config_size);
        p.mode = d[26];
        p.trigger_enable = d[28] != 0;
        p.tdelay = get_u32le(d + 32);
        p.width = get_u16le(d + 72);
        switch (sub) {
        case dkc_off:
            p.recording = false;
            p.state = dks_off;
            break;
        // Earlier records stay, as only init empties the ring. Setting have_previous lets the very
        // first sample after arming count as a change.
        case dkc_arm:
            p.state = dks_arm;
            p.recording = true;
            p.previous = p.levels;
            p.have_previous = true;
            store(p);  // the levels found at the start
            break;
        case dkc_trigger:
            // Ignored unless recording; a repeat during the trigger phase restarts the delay.
            if (p.recording) fire(p);
            break;
        case dkc_break:
            p.recording = false;
            p.state = dks_break;
            break;
        // Clears records and trigger count but leaves state and recording alone, so a running
        // recording continues into the empty ring.
        case dkc_init:
            p.ring.clear();
            p.written = 0;
            p.trigger_count = 0;
            break;
        default: break;
        }
        break;
    default: link_set_byte(r, link_field::result_code, link_result_not_served); break;
    }
    return link_result(r);
}

// The interface holds the address of p, so p must outlive it and stay in place.
dorvak_probe dorvak_sim_interface(dorvak_sim_probe& p) {
    return {&p, [](void* c, link_request& r, uint32_t send, uint32_t answer) {
                return dorvak_sim_request(*static_cast<dorvak_sim_probe*>(c), r, send, answer);
            }};
}

}  // namespace ksx
