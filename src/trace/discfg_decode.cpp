// Bus-cycle decoding of sampled records: a loaded protocol decoder's cycles,
// or the cycle definitions of DisConfig tried in table order, with merged
// cycles and breakpoint marks.
#include <algorithm>
#include <cstring>

#include "core/timing.h"
#include "trace/channel_columns.h"
#include "trace/discfg.h"

namespace ksx {

namespace {

// Distances in records to either side of the requested one. The inner window must already be
// covered for a decode to be skipped, and the outer one is what a new decode covers. With n =
// 50000 in a long recording the decode spans 30000 to 70000, and requests from 40000 to 60000 then
// need no further decode.
constexpr int window_inner = 10'000;
constexpr int window_outer = 20'000;
// The pre-read touches one record in this many, and the time limit below covers a whole pass
// rather than a single read.
constexpr int preread_step = 256;
constexpr uint32_t preread_budget_ms = 100;

uint32_t now(const tdiscfg_state& d) {
    return d.services.now_ms ? d.services.now_ms(d.services.context) : ticks_ms();
}

bool host_order(const tdiscfg_state& d) { return d.services.target_host_order(d.services.context); }

// Writes n bytes of a value at data byte o in the target's order.
void put_value(const tdiscfg_state& d, trace_record& r, int o, int n, uint64_t v) {
    // In host order the lowest byte goes first, otherwise the highest. 0x1234 written as two bytes
    // gives 34 12 in host order and 12 34 in the other.
    for (int i = 0; i < n; ++i) {
        const int at = o + i;
        // A data offset taken from a definition can run past the record's data, so bytes outside
        // it are dropped instead of written.
        if (at < 0 || at >= trace_record_data_bytes) continue;
        const int shift = host_order(d) ? 8 * i : 8 * (n - 1 - i);
        r.data[at] = uint8_t(v >> shift);
    }
}

// Key k supplies bit k, so the first key is the least significant one: lines sampled as 1, 0, 1
// give 5. Keys from max on are ignored, and with max at 64 or less the shift stays defined.
uint64_t gather(const tdiscfg_condition& c, const trace_record& sample, int max) {
    uint64_t v = 0;
    for (int k = 0; k < c.count && k < max; ++k)
        if (tdiscfg_sample_bit(sample, c.keys[k])) v |= uint64_t(1) << k;
    return v;
}

bool in_recording(const trace_source& s, int32_t n) {
    return n >= trace_source_first(s) && n <= trace_source_last(s);
}

// Turns the record into one without a cycle but keeps tcy_source_kept, which belongs to the sample
// and steers the searches. Address and data bytes are left as they are.
void no_cycle(trace_record& r) {
    r.transfer = 0;
    r.cycle = tcy_no_cycle | (r.cycle & tcy_source_kept);
    r.lanes = 0;
    r.size = 0;
}

// The range is tested before the reader is called, so searches may step over either end of the
// recording and simply get false. The reader reports success as 0.
bool read_raw(trace_source& s, int32_t n, trace_record& out, tdiscfg_raw_reader reader) {
    if (!in_recording(s, n)) return false;
    return reader(s, n, out, tdiscfg_raw_mode) == 0;
}

// OPFetch blocks turn a read-or-fetch into a fetch.
void classify_read_or_fetch(const tdiscfg_state& d, trace_record& r) {
    // The map is looked up by the address offset, so the caller has to set r.address first.
    if (d.services.map_defined(d.services.context) &&
        (d.services.map_attributes(d.services.context, r.address.offset) & tdiscfg_map_opfetch)) {
        r.address.access_class = trace_class_program;
        r.cycle = (r.cycle & ~uint32_t(tcy_read)) | tcy_fetch;
    }
}

// Merging after definition c matched record n.
void try_merges(tdiscfg_state& d, trace_source& s, trace_record& r, int32_t n, int c, tdiscfg_raw_reader reader) {
    // Looks for a merge definition in which cycle c, at this address offset, is part j. Part 0
    // becomes the record that shows the whole merged value, and the later parts become records
    // without a cycle. With merge_mask 3 and address 0x1002, an entry with offset 2 fits and the
    // base is 0x1000.
    const uint32_t address = r.address_word;
    for (size_t m = 0; m < d.table.size(); ++m) {
        const tdiscfg_cycle_definition& md = d.table[m];
        if (md.merge_count == 0) continue;
        for (int j = 0; j < md.merge_count; ++j) {
            const tdiscfg_merge_entry& e = md.merge[j];
            if (e.index != c || uint32_t(e.offset) != (address & uint32_t(md.merge_mask))) continue;
            const uint32_t base = address - uint32_t(e.offset);
            // When the other parts are not found around this record, the search goes on with the
            // next entry and then the next definition. If none fits, the record keeps its own
            // single cycle.
            if (!tdiscfg_merge_collect(d, s, n, reader, md.merge, md.merge_count, md.merge_mask, j, base)) continue;
            if (j > 0) {
                no_cycle(r);
                return;
            }
            // The record now names the merge definition instead of the one that matched. The
            // number is the table index plus one, because 0 stands for no definition.
            r.transfer = uint8_t(m + 1);
            // This record's own part has to be read before the data bytes are cleared below. The
            // parts after it were already shifted into place in d.merge_value.
            uint64_t value = trace_record_field_value(r);
            if (md.merge[0].shift <= 63) value <<= md.merge[0].shift;
            value |= d.merge_value;
            // The merged width follows from the address mask: mask 1 gives 2 bytes, mask 3 gives
            // 4, and other masks give 8.
            int bytes = 8;
            uint32_t lanes = 0xFF;
            if (md.merge_mask == 1) bytes = 2, lanes = 0x3;
            else if (md.merge_mask == 3) bytes = 4, lanes = 0xF;
            std::memset(r.data, 0, 8);
            put_value(d, r, 0, bytes, value);
            r.lanes = lanes;
            r.size = uint8_t(bytes);
            r.address_word = base;
            r.address.offset = base;
            return;
        }
    }
}

}  // namespace

// Each listed line has to satisfy its level, so an empty condition holds. Edges compare with the
// previous record. A caller that passes the same record twice can therefore match levels but not
// an edge.
int tdiscfg_check_condition(const tdiscfg_condition& c, const trace_record& r, const trace_record& previous) {
    for (int i = 0; i < c.count; ++i) {
        const int now_bit = tdiscfg_sample_bit(r, c.keys[i]);
        const int before = tdiscfg_sample_bit(previous, c.keys[i]);
        switch (c.levels[i]) {
            case tdl_low: if (now_bit != 0) return 0; break;
            case tdl_high: if (now_bit != 1) return 0; break;
            case tdl_falling: if (!(before == 1 && now_bit == 0)) return 0; break;
            case tdl_rising: if (!(before == 0 && now_bit == 1)) return 0; break;
            default: break;
        }
    }
    return 1;
}

// Finds the record from which a sample rule takes its lines, seen from record n. The pointer leads
// into the rule's own cache entry, so its content holds only until the same rule is searched for
// another record. Null means that no such record was found.
const trace_record* tdiscfg_find_sample(tdiscfg_state& d, trace_source& s, int32_t n, int index,
                                        tdiscfg_raw_reader reader) {
    if (index < 0 || size_t(index) >= d.cache.size()) return nullptr;
    tdiscfg_sample_rule& e = d.cache[size_t(index)];
    if (e.cached == n) return &e.sample;
    // The entry is invalidated before the search, because a failed search may already have
    // overwritten e.sample. The number is set again only after success.
    e.cached = tdiscfg_no_record;
    if (!in_recording(s, n)) return nullptr;
    trace_record r, previous;
    int32_t found = tdiscfg_no_record;
    if (e.step == tds_at && e.distance == tdiscfg_distance_time) {
        if (e.time_offset < 0) return nullptr;
        if (!read_raw(s, n, r, reader)) return nullptr;
        // Takes the last record whose time is not after the target. With records at 100, 110 and
        // 130 and an offset of 20 from the first, the target is 120 and the record at 110 is used.
        // The end of the recording or the search limit also settles on the record reached so far.
        const int64_t target = r.time + e.time_offset;
        int32_t g = n;
        for (int i = 0; i < tdiscfg_search_limit; ++i) {
            if (!read_raw(s, g + 1, r, reader)) break;
            if (r.cycle & tcy_source_kept) return nullptr;
            if (r.time > target) break;
            ++g;
        }
        if (!read_raw(s, g, e.sample, reader)) return nullptr;
        found = g;
    } else if (e.step == tds_at) {
        const int32_t g = n + e.distance;
        if (!read_raw(s, g, e.sample, reader)) return nullptr;
        found = g;
    } else {
        int32_t g = n;
        for (int i = 0; i < tdiscfg_search_limit; ++i) {
            // The step comes before the test, so record n itself is not a candidate.
            g += e.step;
            if (!read_raw(s, g, r, reader)) return nullptr;
            if (e.step > 0 && (r.cycle & tcy_source_kept)) return nullptr;
            if (e.condition.has_edge) {
                // An edge is judged against the record before g in recording order, also when the
                // search runs backwards.
                if (!read_raw(s, g - 1, previous, reader)) return nullptr;
                if (e.step < 0 && (r.cycle & tcy_source_kept)) return nullptr;
            } else {
                previous = r;
            }
            if (tdiscfg_check_condition(e.condition, r, previous)) {
                found = g;
                break;
            }
            // This comes after the condition test. A backward search without edges takes a record
            // marked tcy_source_kept even if the condition fails there, while a forward search
            // gives up at such a record.
            if (e.step < 0 && !e.condition.has_edge && (r.cycle & tcy_source_kept)) {
                found = g;
                break;
            }
        }
        if (found == tdiscfg_no_record) return nullptr;
        e.sample = r;
    }
    e.cached = n;
    (void)found;
    return &e.sample;
}

// Tries the definitions in table order and returns the index of the first match, or -1. An earlier
// entry thus wins over a later one that would match too. Without a match only r.transfer has
// changed.
int tdiscfg_match_definitions(tdiscfg_state& d, trace_source& s, trace_record& r, int32_t n,
                              tdiscfg_raw_reader reader) {
    r.transfer = 0;
    trace_record previous;
    bool previous_read = false, previous_ok = false;
    // The previous record is read when a definition first needs it and at most once per call. At
    // the start of the recording a cleared record takes its place.
    const auto need_previous = [&]() {
        if (!previous_read) {
            previous_read = true;
            previous_ok = read_raw(s, n - 1, previous, reader);
            if (!previous_ok) trace_record_clear(previous);
        }
    };
    for (size_t index = 0; index < d.table.size(); ++index) {
        const tdiscfg_cycle_definition& c = d.table[index];
        // Merge definitions do not match a single record; try_merges applies them once an ordinary
        // definition has matched.
        if (c.merge_count > 0 || c.type == tdt_merge) continue;
        if (c.strobe.count) {
            if (c.strobe.has_edge) need_previous();
            if (!tdiscfg_check_condition(c.strobe, r, previous)) continue;
        }
        if (c.transient.count) {
            need_previous();
            // The transient lines must have changed at this record and then keep their new levels
            // for the window. With the record at time 1000 and a window of 50, a change in a
            // record before 1050 rejects the definition, and one at 1050 no longer counts.
            bool differs = false;
            for (int k = 0; k < c.transient.count && !differs; ++k)
                differs = tdiscfg_sample_bit(previous, c.transient.keys[k]) != tdiscfg_sample_bit(r, c.transient.keys[k]);
            if (!differs) continue;
            bool failed = false;
            trace_record next;
            for (int i = 1; i <= tdiscfg_transient_limit; ++i) {
                // A read past the recording ends the window as a success.
                if (!read_raw(s, n + i, next, reader)) break;
                if (next.time >= r.time + c.transient_window) break;
                bool changed = false;
                for (int k = 0; k < c.transient.count && !changed; ++k)
                    changed = tdiscfg_sample_bit(next, c.transient.keys[k]) != tdiscfg_sample_bit(r, c.transient.keys[k]);
                if (changed) {
                    failed = true;
                    break;
                }
            }
            if (failed) continue;
        }
        // A negative index means that the slot samples the record being decoded. Otherwise the
        // rule's search may return null, and then the definition fails.
        const auto sample_of = [&](int slot) -> const trace_record* {
            const int i = c.sample_index[slot];
            return i < 0 ? &r : tdiscfg_find_sample(d, s, n, i, reader);
        };
        if (c.strobe2.count) {
            const trace_record* x = sample_of(tss_strobe2);
            if (!x || !tdiscfg_check_condition(c.strobe2, *x, *x)) continue;
        }
        if (c.strobe3.count) {
            const trace_record* x = sample_of(tss_strobe3);
            if (!x || !tdiscfg_check_condition(c.strobe3, *x, *x)) continue;
        }
        // Address and data are computed before anything is written, so that
        // a definition that fails leaves the record as it was.
        bool has_address = false;
        uint32_t address = 0;
        if (c.address.count || c.address2.count) {
            uint64_t a = 0, a2 = 0;
            if (c.address.count) {
                const trace_record* x = sample_of(tss_address);
                if (!x) continue;
                a = gather(c.address, *x, 32);
                // Shifting by more than 63 would be undefined, and from 32 on no address bit would
                // be left in the result, so such a shift is not applied.
                a = c.address_shift > 31 ? a : a << c.address_shift;
            }
            if (c.address2.count) {
                const trace_record* x = sample_of(tss_address2);
                if (!x) continue;
                a2 = gather(c.address2, *x, 32);
                a2 = c.address2_shift > 31 ? a2 : a2 << c.address2_shift;
            }
            // Both parts and the base are added and cut to 32 bits. A first part 0x12 shifted by
            // 8, a second part 0x34 and a base of 0x1000 give 0x2234.
            address = uint32_t(a + a2 + c.address_base);
            has_address = true;
        }
        uint64_t data = 0, data2 = 0;
        if (c.data.count) {
            const trace_record* x = sample_of(tss_data);
            if (!x) continue;
            data = gather(c.data, *x, 64);
        }
        if (c.data2.count) {
            const trace_record* x = sample_of(tss_data2);
            if (!x) continue;
            data2 = gather(c.data2, *x, 32);
        }
        if (has_address) {
            r.address_word = address;
            r.address.offset = address;
            r.cycle &= ~uint32_t(tcy_no_address);
        }
        r.lanes = 0;
        r.size = 0;
        // The line count is rounded up to 1, 2, 4 or 8 bytes: 12 lines are written as 2 bytes with
        // lanes 0x3, which become 0xC at offset 2. Lanes and sizes of the two data lists add up.
        // Without wide, a list of more than 32 lines writes nothing.
        const auto write = [&](const tdiscfg_condition& list, int offset, uint64_t v, bool wide) {
            int bytes = 8;
            uint32_t lanes = 0xFF;
            if (list.count <= 8) bytes = 1, lanes = 0x1;
            else if (list.count <= 16) bytes = 2, lanes = 0x3;
            else if (list.count <= 32) bytes = 4, lanes = 0xF;
            else if (!wide) return;
            put_value(d, r, offset, bytes, v);
            if (offset >= 0 && offset < 32) r.lanes |= lanes << offset;
            r.size = uint8_t(r.size + bytes);
        };
        if (c.data.count) write(c.data, c.data_offset, data, true);
        if (c.data2.count) write(c.data2, c.data2_offset, data2, false);
        r.cycle &= ~uint32_t(tcy_no_access);
        switch (c.type) {
            case tdt_read:
                r.cycle |= tcy_read;
                r.address.access_class = trace_class_data;
                break;
            case tdt_write:
                r.cycle |= tcy_data;
                r.address.access_class = trace_class_data;
                break;
            case tdt_read_or_fetch:
                r.cycle |= tcy_read | tcy_read_or_fetch;
                r.address.access_class = trace_class_data;
                // This may replace the access class just set, and it relies on the address stored
                // above.
                classify_read_or_fetch(d, r);
                break;
            case tdt_read_special:
                r.cycle |= tcy_special;
                r.address.access_class = tdiscfg_class_special;
                break;
            case tdt_write_special:
                r.cycle |= tcy_special | tcy_write;
                r.address.access_class = tdiscfg_class_special;
                break;
            case tdt_fetch:
                r.cycle |= tcy_fetch;
                r.address.access_class = trace_class_program;
                break;
            case tdt_flow:
                r.cycle |= tcy_flow;
                r.address.access_class = trace_class_program;
                break;
            default: break;
        }
        r.transfer = uint8_t(index + 1);
        return int(index);
    }
    return -1;
}

// Checks that the other parts of a merge surround record n, in order and at the same base address.
// Parts before j are only verified; the values of those after it are gathered, which is complete
// for j = 0, the one case where try_merges uses the value. On failure d.merge_value stays 0.
int tdiscfg_merge_collect(tdiscfg_state& d, trace_source& s, int32_t n, tdiscfg_raw_reader reader,
                          const tdiscfg_merge_entry* entries, int count, int32_t mask, int j, uint32_t base) {
    d.merge_value = 0;
    trace_record r;
    // Records that match no definition are skipped, but the first one that matches decides: it is
    // the expected part or the merge fails. The position is passed by reference, so the next part
    // is searched from where this one was found.
    const auto find_part = [&](int32_t& at, int step, int part) -> bool {
        for (int i = 0; i < tdiscfg_search_limit; ++i) {
            at += step;
            if (!read_raw(s, at, r, reader)) return false;
            const int c = tdiscfg_match_definitions(d, s, r, at, reader);
            if (c < 0) continue;
            const uint32_t a = r.address_word;
            return c == entries[part].index && (a & uint32_t(mask)) == uint32_t(entries[part].offset) &&
                   (a & ~uint32_t(mask)) == base;
        }
        return false;
    };
    int32_t at = n;
    for (int part = j - 1; part >= 0; --part)
        if (!find_part(at, -1, part)) return 0;
    at = n;
    uint64_t value = 0;
    for (int part = j + 1; part < count; ++part) {
        if (!find_part(at, +1, part)) return 0;
        if (entries[part].shift <= 63) value |= trace_record_field_value(r) << entries[part].shift;
    }
    d.merge_value = value;
    return 1;
}

// Makes sure that the protocol decoder has processed the surroundings of record n, and returns 0
// or an error code. Nothing is done if the decoded range of the same recording covers all of it or
// the inner window around n.
int tdiscfg_decode_window(tdiscfg_state& d, trace_source& s, int32_t n, tdiscfg_raw_reader reader, uint32_t mode) {
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    const bool same = d.decoder_load_counter == int32_t(s.load_counter);
    if (same && d.decoded_first <= first && d.decoded_last >= last) return 0;
    const int32_t inner_first = std::max(first, n - window_inner), inner_last = std::min(last, n + window_inner);
    int32_t outer_first = std::max(first, n - window_outer), outer_last = std::min(last, n + window_outer);
    if (same) {
        if (d.decoded_first <= inner_first && d.decoded_last >= inner_last) return 0;
        // Within one recording the new range also takes in the old one, so the decoded part stays
        // a single span without a gap, even if n is far away.
        outer_first = std::min(outer_first, d.decoded_first);
        outer_last = std::max(outer_last, d.decoded_last);
    }
    if (mode & tdiscfg_mode_budget) {
        // The deadline is set once and stays in force across calls until a pass reaches the end of
        // the range.
        if (!d.deadline_pending) {
            d.deadline = now(d) + preread_budget_ms;
            d.deadline_pending = true;
        }
        trace_record r;
        for (int32_t g = outer_first; g <= outer_last; g += preread_step) {
            const int e = reader(s, g, r, mode & ~uint32_t(1));
            if (e) return e;
            // The signed difference stays right when the millisecond counter wraps. Running out of
            // time on the last step does not count, since the pass is complete then.
            if (int32_t(now(d) - d.deadline) >= 0 && g + preread_step <= outer_last) return tde_budget;
        }
        d.deadline_pending = false;
    }
    if (!d.decoder) return tde_decoder;
    // The old range is given up before decoding, so that after a failure no later call takes it
    // for valid.
    d.decoder_load_counter = -1;
    if (protocol_decode_record(*d.decoder, &s, int64_t(s.load_counter), last - first + 17, outer_first, outer_last) !=
        1)
        return tde_decoder;
    d.decoder_load_counter = int32_t(s.load_counter);
    d.decoded_first = outer_first;
    d.decoded_last = outer_last;
    uint32_t flags = 0, lanes = 0;
    d.services.decoder_summary(d.services.context, *d.decoder, &flags, &lanes);
    if (flags & tcy_read_or_fetch) s.format_word |= tdf_read_or_fetch;
    if (flags & tcy_special) {
        if (lanes == 0xFF) s.format_word |= tdf_width_64;
        else if (lanes == 0x0F || lanes == 0xF0) s.format_word |= tdf_width_32;
        else s.format_word |= tdf_width_16;
    }
    // The remembered position refers to the former set of decoded cycles, so the next lookup has
    // to start afresh.
    d.position_cache = -1;
    return 0;
}

// Turns a raw sample into a bus cycle in place. The protocol decoder's cycle comes first, and the
// table is tried when no decoder is loaded or it has no cycle at n. On an error from the decoder
// the record is already reset to no cycle.
int tdiscfg_decode_bus_record(tdiscfg_state& d, trace_source& s, int32_t n, trace_record& r,
                              tdiscfg_raw_reader reader, uint32_t mode) {
    r.transfer = 0;
    r.lanes = 0;
    r.size = 0;
    r.cycle = tcy_no_cycle | (r.cycle & tcy_source_kept);
    // The low half of cycle_source names the origin of the cycle. A mark left by an earlier
    // decoding is removed, and the high half is kept.
    if ((r.cycle_source & 0x0F) == tcs_decoded_data) r.cycle_source &= 0xF0;
    bool decoded = false;
    if (d.decoder_loaded && d.decoder) {
        const int e = tdiscfg_decode_window(d, s, n, reader, mode);
        if (e) return e;
        tdiscfg_decoded_cycle c;
        if (d.services.decoder_find_cycle(d.services.context, *d.decoder, n, &d.position_cache, &c)) {
            const uint32_t kept = r.cycle & tcy_source_kept;
            r.cycle = ((c.flags ? c.flags : uint32_t(tcy_no_cycle)) | kept) & ~uint32_t(tcy_special);
            r.lanes = c.lanes;
            // The size is the number of active byte lanes: lanes 0x0F give 4 bytes.
            int size = 0;
            for (int i = 0; i < 8; ++i) size += (c.lanes >> i) & 1;
            r.size = uint8_t(size);
            r.address_word = c.address;
            r.address_next = c.address_next;
            r.address.offset = c.address;
            if (host_order(d)) {
                for (int i = 0; i < 8; ++i) r.data[i] = uint8_t(c.data >> (8 * i));
            } else {
                for (int i = 0; i < 8; ++i) r.data[i] = uint8_t(c.data >> (8 * (7 - i)));
            }
            r.transfer = 0;
            r.address.access_class = (r.cycle & tcy_fetch) ? trace_class_program : trace_class_data;
            if (r.cycle & tcy_read_or_fetch) classify_read_or_fetch(d, r);
            decoded = true;
        }
    }
    if (!decoded) {
        if (d.table.empty()) return 0;
        const int c = tdiscfg_match_definitions(d, s, r, n, reader);
        if (c >= 0 && d.table[size_t(c)].merged) try_merges(d, s, r, n, c, reader);
        // A cycle a definition gave is named by it (the CYcle column asks
        // the decoding for the definition's name); a protocol decoder's
        // cycles carry no definition and print by their kind.
        if (r.transfer) r.cycle_source = uint8_t((r.cycle_source & 0xF0) | tcs_decoded_data);
    }
    // The cycle's access width is the size of its data (the list names the
    // cycle by it).
    r.width = r.size;
    if (!(r.cycle & tcy_no_address)) {
        // The physical address starts as a copy of the logical one and is passed to the MMU lookup
        // if translation is active. This comes before the breakpoint query, which works on
        // physical addresses.
        r.physical = r.address;
        if (d.services.translation_active(d.services.context)) {
            trace_address a = r.address;
            a.access_class |= tdiscfg_class_translated;
            r.address = a;
            d.services.mmu_lookup(d.services.context, a, &r.physical);
        }
        const uint32_t marks = d.services.bp_flags_in_range(d.services.context, r.physical, r.size);
        // Bits 5 to 7 of the marks land in status bits 4 to 6, so a mark of 0x20 sets 0x10. The
        // other status bits are preserved.
        r.status = uint8_t((r.status & ~0x70u) | ((marks >> 1) & 0x70u));
    }
    return 0;
}

}  // namespace ksx
