// The evaluation buffer, the block fill, the bus-cycle expansion, the
// fetch/read classification and the code line cache.
#include "traceview/eval/tchart_buffer.h"

#include <algorithm>
#include <cstring>

namespace ksx {

namespace {

// Each default answers no. With them tchart_prefetch_depth gives 40, the read-ahead budget starts
// at 30, and classification takes ambiguous cycles that are marked as reads.
bool no_flag(void*) { return false; }
bool no_memory(void*, uint32_t, uint32_t, uint8_t*) { return false; }
uint32_t no_task(void*, int32_t, const trace_record&) { return 0; }
// The -1 becomes an entry count of 0 in tchart_expand_cycles, while the status travels on to the
// caller of the fill.
int no_flow_expansion(void*, trace_source&, int32_t, trace_record*, int, trace_sub_entry*, int, uint8_t*, int, int* status) {
    *status = trr_no_access;
    return -1;
}

// The initialisers are positional, so they must follow the member order of tchart_services. The
// four equal no_flag entries mean the compiler will not notice two flags being swapped.
constexpr tchart_services default_services = {
    nullptr, no_flag, no_flag, no_flag, no_flag, no_memory, no_task, no_flow_expansion, tchart_reconstruct_flow,
};

// Records of a flow source expand into instructions.
bool flow_source(const trace_source& s) { return (s.flags & tsf_flow) != 0; }

// Normal and large mode: sub-entry and data-byte capacities.
constexpr int entries_normal = 4176, entries_large = 41760;
constexpr int bytes_normal = 4096, bytes_large = 40960;

// The lane mask's bit that says the bytes are missing.
constexpr uint32_t lanes_missing = 0x80000000u;

// The bytes of a cycle that the status word marks as carrying code or data
// in whole words.
constexpr uint32_t word_cycle = tsb_fetch | 0x10;
// Fetch-like cycles for the read-ahead budget.
constexpr uint32_t budget_cycle = 0x2006;

// A size of 0 counts as one byte, so budgets, expected addresses and run offsets still move
// forward on such a record.
int record_byte_count(const trace_record& r) { return r.size ? r.size : 1; }

}  // namespace

const tchart_services& tchart_services_default() { return default_services; }

// The time has to be set after the clear, which would otherwise overwrite it. The fill puts such a
// record before the first and after the last one it has read.
void trace_record_make_empty(trace_record& r) {
    trace_record_clear(r);
    r.time = trace_no_time;
    r.status = 0;
}

// --- code line cache ------------------------------------------------------------

void tchart_alloc_code_cache(tchart_code_cache& c) {
    // The table is allocated once, but the reset below runs on each call and drops the lines of
    // the previous walk.
    if (c.ways.empty()) c.ways.resize(size_t(tchart_code_sets) * tchart_code_ways);
    tchart_code_cache_reset(c);
}

void tchart_code_cache_reset(tchart_code_cache& c) {
    for (tchart_code_way& w : c.ways) {
        // A real tag is an address shifted right by 7 and is at most 0x1FFFFFF, so this value
        // matches no address. The stale bytes and space of the way can therefore stay.
        w.tag = 0xFFFFFFFFu;
        w.stamp = 0;
    }
    c.counter = 0;
    c.last = 0;
}

namespace {

// The way that holds the line of address a, read on a miss; null when the
// line cannot be read.
tchart_code_way* code_line(tchart_code_cache& c, const tchart_services& sv, uint32_t a, uint32_t access_class) {
    // Equal addresses in different spaces must not share a line, so the low 20 bits of the access
    // class are compared along with the tag.
    const uint32_t tag = a >> 7, space = access_class & 0xFFFFF;
    auto hit = [&](int i) { return c.ways[size_t(i)].tag == tag && c.ways[size_t(i)].space == space; };
    int found = -1;
    // The last way used is tried before the set is searched, because successive fetches tend to
    // stay in one line. The index is used unchecked, so the table must already be allocated.
    if (hit(c.last)) {
        found = c.last;
    } else {
        // The low 7 bits of the tag choose the set. Address 0x12345 has tag 0x246 and so set 0x46,
        // whose ways start at 70 * tchart_code_ways. The table needs at least 128 sets for this.
        const int set = int(tag & 0x7F) * tchart_code_ways;
        for (int k = 0; k < tchart_code_ways && found < 0; ++k)
            if (hit(set + k)) found = set + k;
        if (found < 0) {
            // The victim: the least recently used way, the first of equals.
            int victim = set;
            for (int k = 1; k < tchart_code_ways; ++k)
                if (c.ways[size_t(set + k)].stamp < c.ways[size_t(victim)].stamp) victim = set + k;
            // The line is read into a local array first, so a failed read leaves the victim way
            // with its old tag and matching bytes.
            uint8_t line[tchart_code_line];
            if (!sv.read_code_line(sv.ctx, a & ~0x7Fu, access_class, line)) return nullptr;
            tchart_code_way& w = c.ways[size_t(victim)];
            std::memcpy(w.bytes, line, sizeof line);
            w.tag = tag;
            w.space = space;
            found = victim;
        }
    }
    tchart_code_way& w = c.ways[size_t(found)];
    // Hits are stamped as well as fresh lines; this is what makes the lowest stamp in a set the
    // least recently used way.
    w.stamp = c.counter++;
    c.last = found;
    return &w;
}

}  // namespace

// Works in two ways. With out, the eight bytes start exactly at address + offset and the record is
// not changed. Without it, they start at the word below, 0x1004 for 0x1006, and replace the data
// of the record. Returns 1, or -1 when the cache is unallocated or a line cannot be read; nothing
// has been stored by then, because the bytes are collected locally.
int tchart_code_cache_read(tchart_code_cache& c, const tchart_services& sv, trace_record& r, uint32_t address,
                           uint32_t offset, uint8_t* out) {
    if (c.ways.empty()) return -1;
    const uint32_t a = address + offset;
    const uint32_t from = out ? a : (a & ~3u);
    uint8_t bytes[8];
    // Eight bytes may run into the next line: each line is taken from its
    // own way.
    for (int i = 0; i < 8;) {
        const uint32_t at = from + uint32_t(i);
        tchart_code_way* w = code_line(c, sv, at, r.address.access_class);
        if (!w) return -1;
        // A start at line offset 0x7C takes 4 bytes here and the other 4 from the next line. They
        // are copied before the next lookup, which may reuse the way.
        const int in_line = std::min(8 - i, int(tchart_code_line - (at & 0x7F)));
        std::memcpy(bytes + i, w->bytes + (at & 0x7F), size_t(in_line));
        i += in_line;
    }
    if (out) {
        std::memcpy(out, bytes, 8);
    } else {
        std::memcpy(r.data, bytes, 8);
        r.data_present |= 0xFF;
        // The data now comes from target memory, so the record no longer counts as lacking its
        // bytes. The other lane bits keep what was recorded.
        r.lanes &= ~lanes_missing;
    }
    return 1;
}

// --- the buffer ----------------------------------------------------------------------

int tchart_alloc_state(tchart_buffer& b, const trace_source& s) {
    // Sizes are chosen on the first call and kept until tchart_free_state empties the buffer;
    // later calls just reset the code cache.
    if (b.records.empty()) {
        b.large = (s.flags & 0x4) != 0;
        b.records.resize(tchart_record_slots + tchart_read_ahead_max);
        b.entry_capacity = b.large ? entries_large : entries_normal;
        // The extra room holds the closing empty entry, which lands at index entry_capacity when
        // the array is full.
        b.entries.resize(size_t(b.entry_capacity) + 2);
        b.byte_capacity = b.large ? bytes_large : bytes_normal;
        b.bytes.resize(size_t(b.byte_capacity) * 3);
    }
    // Target code may have changed since the last walk.
    tchart_alloc_code_cache(b.code);
    return tchart_block_records;
}

void tchart_free_state(tchart_buffer& b) {
    // The code cache is moved out and back so that its table survives the reset. Entries point
    // into the records and bytes freed here, so no entry pointer may be kept across this call.
    tchart_code_cache code = std::move(b.code);
    b = tchart_buffer{};
    b.code = std::move(code);
}

int tchart_prefetch_depth(const tchart_services& sv) {
    // The short-prefetch answer wins when both services say yes.
    if (sv.short_prefetch_cpu(sv.ctx)) return 32;
    if (sv.deep_prefetch_mode(sv.ctx)) return 100;
    return 40;
}

// Returns a pointer into the buffer when the block or its read-ahead holds record n, otherwise
// reads into out and returns that. A pointer into the buffer holds just until the next fill or
// free.
const trace_record* tchart_block_record(tchart_buffer& b, int32_t n, trace_record& out) {
    // Slot 0 is the empty record before the block, hence the + 1: with first 100, record 100 is in
    // slot 1.
    if (b.source && !b.records.empty() && n >= b.first && n < b.first + b.count) return &b.records[size_t(n - b.first + 1)];
    trace_record_clear(out);
    if (!b.source) return &out;
    trace_source_read(*b.source, n, out, 0x20FF);
    // A number outside the source gets no cycle bits, so callers that test them see neither a
    // fetch nor a read.
    if (n < trace_source_first(*b.source) || n > trace_source_last(*b.source)) out.cycle = 0;
    return &out;
}

// Reads records after a block until enough code bytes have been seen. The record that overruns the
// budget is kept: with a budget of 30 and 4-byte fetches, the eighth takes it to -2 and is the
// last. On a read error, count tells how many records before it were read.
int tchart_read_ahead(const tchart_services& sv, trace_source& s, int32_t from, int32_t to, trace_record* out,
                      int room, int* count, uint32_t read_flags) {
    int budget = sv.short_prefetch_cpu(sv.ctx) ? 32 : sv.deep_prefetch_mode(sv.ctx) ? 60 : 30;
    int flow_limit = 2;
    const bool flow = flow_source(s);
    *count = 0;
    for (int32_t n = from; n <= to && *count < room; ++n) {
        trace_record& r = out[*count];
        const int st = trace_source_read(s, n, r, read_flags);
        if (st) return st;
        ++*count;
        // A qualified fetch uses up the budget, so without flow the next counted record, or this
        // one if it counts itself, ends the loop.
        if (r.cycle & tsb_fetch_qualifier) budget = 0;
        if (flow) {
            if (r.cycle & tsb_flow_info) {
                budget -= int(r.flow_values[0]);
                --flow_limit;
            }
            // Both limits must be passed. The second goes from 2 to -1, so a flow source delivers
            // at least three flow-info records unless the range or the room ends first.
            if (budget < 0 && flow_limit < 0) break;
        } else {
            if (r.cycle & budget_cycle) budget -= record_byte_count(r);
            if (budget < 0) break;
        }
    }
    return 0;
}

// --- fetch/read classification -----------------------------------------------------

void tchart_classify_fetches(const tchart_services& sv, trace_record* records, int count) {
    const bool as_fetch = sv.ambiguous_as_fetch(sv.ctx);
    uint32_t ring[16];
    std::fill(std::begin(ring), std::end(ring), 0xFFFFFFFFu);
    int index = 0;
    uint32_t expected = 0xFFFFFFFFu;
    const uint32_t wanted = as_fetch ? 0x2002u : 0x2001u;
    auto make_fetch = [](trace_record& r) { r.cycle = (r.cycle & ~uint32_t(tsb_ambiguous | tsb_read)) | tsb_fetch; };
    auto make_read = [](trace_record& r) { r.cycle = (r.cycle & ~uint32_t(tsb_ambiguous | tsb_fetch)) | tsb_read; };
    // Looks back over the last four fetches, newest first. Adding 16 keeps the index from going
    // negative near the start of the ring.
    auto in_recent_ring = [&](uint32_t address) {
        for (int k = 0; k < 4; ++k)
            if (ring[(index - k + 16) % 16] == address) return true;
        return false;
    };
    // The last record is left as it is, since it has no follower to judge it by.
    for (int i = 0; i + 1 < count; ++i) {
        trace_record& r = records[i];
        bool grouped = false, made_read = false;
        if ((r.cycle & 0x2043) == wanted) {
            if (r.address.offset == expected) {
                if (!as_fetch) make_fetch(r);
            } else {
                // A group: this record and up to 3 followers (cycles that
                // are neither reads nor fetches are skipped), at most 4
                // bytes.
                int members[4] = {i, -1, -1, -1};
                int n = 1, bytes = record_byte_count(r);
                bool decided = false;
                for (int j = i + 1; j < count && n < 4 && bytes < 4; ++j) {
                    const trace_record& f = records[j];
                    if (!(f.cycle & (tsb_read | tsb_fetch))) continue;
                    // The whole cycle word must match, so a follower at the expected address with
                    // different bits joins the group instead of deciding it.
                    if (f.cycle == r.cycle && f.address.offset == expected) {
                        decided = true;
                        break;
                    }
                    members[n++] = j;
                    bytes += record_byte_count(f);
                }
                if (decided) {
                    if (in_recent_ring(r.address.offset)) {
                        for (int k = 0; k < n; ++k) {
                            trace_record& m = records[members[k]];
                            m.cycle = (m.cycle & ~uint32_t(as_fetch ? tsb_fetch : tsb_read)) | tsb_repeated_fetch;
                        }
                        grouped = true;
                    } else if (as_fetch) {
                        make_read(r);
                        made_read = true;
                    }
                } else if (!as_fetch) {
                    make_fetch(r);
                }
            }
        }
        // Reads and repeated fetches do not get here, so the expected address survives an
        // interruption and the code stream can be picked up again after it.
        if ((r.cycle & tsb_fetch) && !grouped && !made_read) {
            index = (index + 1) % 16;
            ring[index] = r.address.offset;
            expected = r.address.offset + uint32_t(record_byte_count(r));
        }
    }
}

// --- expansion ------------------------------------------------------------------------

int tchart_expand_bus_cycles(const tchart_services& sv, tchart_code_cache* code, const trace_source& s,
                             int32_t first_number, trace_record* records, int count, trace_sub_entry* out, int capacity, uint8_t* bytes,
                             int byte_capacity, int* out_count) {
    // This must come before the loop, which copies the cycle word of each record into its entries.
    if (s.flags & 0x2) tchart_classify_fetches(sv, records, count);
    const bool bus64 = sv.bus_64bit(sv.ctx);
    int n = 0, used = 0;
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        trace_record& r = records[i];
        uint32_t c = r.cycle;
        uint32_t d = r.lanes & 0xFF;
        uint32_t e = r.address.offset;
        const uint32_t f = r.address.access_class;
        if (bus64 && (c & tsb_fetch_qualifier) && (r.transfer & 0x80)) {
            // With the upper lanes in use, the entries start at the upper word: lanes 0xFF become
            // 0xF0 and the address grows by 4.
            if (d & 0x10) e += 4;
            if (d & 0x10) d &= ~0x0Fu;
        }
        // A record without lanes still yields one entry of one byte, so it keeps a place in the
        // list.
        if (d == 0) d = 1;
        int64_t position = trace_position(first_number + i);
        bool first = true;
        auto add = [&](int size, const uint8_t* src, uint32_t clear) -> trace_sub_entry* {
            if (n >= capacity || used + size > byte_capacity) {
                status = tchart_status_full;
                return nullptr;
            }
            trace_sub_entry& x = out[n++];
            x = trace_sub_entry{};
            // Later entries of a record drop the bits in clear, so that an event of the whole
            // record is not seen again for each piece.
            x.flags = first ? c : (c & ~clear);
            if (x.flags == 0) x.flags = 0x40000000u;  // an entry is never 0 inside the array
            x.first = first ? 1 : 0;
            x.size = uint8_t(size);
            x.data = src[0];
            x.position = position++;
            x.time = r.time;
            x.address = e;
            x.access_class = f;
            x.record = &r;
            x.bytes = bytes + used;
            std::memcpy(x.bytes, src, size_t(size));
            used += size;
            // The address moves by the bytes emitted, not by lane number. A record at 0x1002 with
            // lanes 0x0C gives lane 2 the address 0x1002 and lane 3 the address 0x1003.
            e += uint32_t(size);
            first = false;
            return &x;
        };
        if (c & word_cycle) {
            if ((flow_source(s) && !(r.status & trs_valid)) || (c & 0x8000)) {
                // The result can be ignored: if the code cannot be read, the recorded bytes are
                // still in the record and are split below.
                if (code) tchart_code_cache_read(*code, sv, r, r.address.offset, 0, nullptr);
            }
            for (int half = 0; half < 2 && status == 0; ++half) {
                const uint32_t group = (d >> (4 * half)) & 0xF;
                // A complete word stays one entry, a partial one is split by byte. Lanes 0x3F give
                // a 4-byte entry and two single bytes at offsets 4 and 5.
                if (group == 0xF) {
                    add(4, r.data + 4 * half, tsb_clear_after_first_data);
                    continue;
                }
                for (int lane = 0; lane < 4 && status == 0; ++lane)
                    if (group & (1u << lane)) add(1, r.data + 4 * half + lane, tsb_clear_after_first_data);
            }
        } else {
            for (int lane = 0; lane < 8 && status == 0; ++lane)
                if (d & (1u << lane)) add(1, r.data + lane, tsb_clear_after_first_other);
        }
    }
    // n can equal capacity here, so the caller's array needs one element more than the capacity it
    // passes.
    if (n < capacity + 2) out[n] = trace_sub_entry{};
    *out_count = n;
    return status;
}

namespace {

// Records of a flow source that carry no decoded flow at all, among them
// fetch cycles: a bus-cycle recording whose probe recorded no instruction
// status with the cycles, so the decoder found nothing. Their executed
// instructions are the ones the reconstruction finds among the fetches.
bool undecoded_bus_cycles(const trace_record* records, int count) {
    bool fetches = false;
    for (int i = 0; i < count; ++i) {
        // A single decoded record is enough to treat the whole batch as decoded flow.
        if (records[i].flow_byte) return false;
        if (records[i].cycle & tsb_fetch) fetches = true;
    }
    return fetches;
}

}  // namespace

int tchart_expand_cycles(const tchart_services& sv, tchart_code_cache* code, trace_source& s, int32_t first_number,
                         trace_record* records, int count, trace_sub_entry* out, int capacity, uint8_t* bytes, int byte_capacity,
                         int* out_count) {
    // Undecoded cycles of a flow source take the plain bus-cycle path below, since the flow
    // expansion would find nothing in them.
    if (flow_source(s) && !undecoded_bus_cycles(records, count)) {
        int status = 0;
        const int n = sv.expand_flow(sv.ctx, s, first_number, records, count, out, capacity, bytes, byte_capacity, &status);
        *out_count = n < 0 ? 0 : n;
        out[*out_count] = trace_sub_entry{};
        return status;
    }
    return tchart_expand_bus_cycles(sv, code, s, first_number, records, count, out, capacity, bytes, byte_capacity, out_count);
}

// Simple reconstruction that takes each fetch as executed and links the entry to itself. It
// returns 0 and so adds nothing to the score.
int tchart_reconstruct_fetches(void*, tchart_reconstruction& r) {
    for (int i = 0; i < r.count; ++i) {
        trace_sub_entry& e = r.entries[i];
        if (e.flags == tsb_processed || e.flags == tsb_gap) continue;
        if (e.flags & tsb_fetch) {
            e.flags |= tsb_executed;
            e.link = &e;
        }
    }
    return 0;
}

// --- data bytes ------------------------------------------------------------------------

void tlist_gather_data_bytes(const trace_record* records, int count, tlist_data_bytes& out) {
    out.read.clear();
    out.write.clear();
    out.at.assign(size_t(count), -1);
    out.run.assign(size_t(count), 0);
    out.is_write.assign(size_t(count), 0);
    // One run for each direction, so a write between two reads does not break the run of the
    // reads.
    struct run_state {
        bool any = false;
        uint32_t next = 0;
        int offset = 0;
    } runs[2];
    for (int i = 0; i < count; ++i) {
        const trace_record& r = records[i];
        const uint32_t lanes = r.lanes & 0xFF;
        if ((r.status & 0x2) || !(r.cycle & tsb_read) || lanes == 0) continue;
        const int dir = (r.cycle & 0x40) ? 1 : 0;
        std::vector<uint8_t>& buf = dir ? out.write : out.read;
        run_state& run = runs[dir];
        // A run goes on while each access starts where the last one ended: 4-byte reads at 0x100
        // and 0x104 get offsets 0 and 4, and one at 0x200 starts again at 0.
        if (!run.any || r.address.offset != run.next) run.offset = 0;
        out.at[size_t(i)] = int32_t(buf.size());
        out.is_write[size_t(i)] = uint8_t(dir);
        // The cap keeps the stored offset within a byte; the running offset itself goes on
        // growing.
        out.run[size_t(i)] = uint8_t(std::min(run.offset, 240));
        const int n = record_byte_count(r);
        run.offset += n;
        run.next = r.address.offset + uint32_t(n);
        run.any = true;
        for (int lane = 0; lane < 8; ++lane)
            if (lanes & (1u << lane)) buf.push_back(r.data[lane]);
    }
}

// Stores up to 8 bytes in the low lanes; 3 bytes give lanes 0x7. The assignment to lanes also
// clears the missing-bytes bit, while data_present just gains bits.
void tchart_set_record_bytes(trace_record& r, const uint8_t* bytes, int count) {
    count = std::clamp(count, 0, 8);
    std::memcpy(r.data, bytes, size_t(count));
    r.size = uint8_t(count);
    r.lanes = (1u << count) - 1;
    r.data_present |= (1u << count) - 1;
}

// --- block fill ---------------------------------------------------------------------------

int tchart_fill_block(tchart_buffer& b, const tchart_services& sv, trace_source& s, int32_t first, int32_t last,
                      uint32_t mode, uint32_t read_flags, tchart_instruction_fn on_instruction,
                      tchart_message_fn on_message, void* callback_ctx) {
    tchart_alloc_state(b, s);
    b.on_instruction = on_instruction;
    b.on_message = on_message;
    b.callback_ctx = callback_ctx;
    b.source = &s;
    trace_record_make_empty(b.records[0]);
    // A longer range is cut to one block, so the caller has to continue from b.last + 1.
    last = std::min(last, first + tchart_block_records - 1);
    int count = 0;
    for (int32_t n = first; n <= last; ++n) {
        trace_record& r = b.records[size_t(1 + count)];
        const int st = trace_source_read(s, n, r, read_flags);
        if (st) return st;
        ++count;
    }
    b.first = first;
    b.last = last;
    b.block_end = trace_position(last + 1);
    if (mode != tchart_mode_context_tracking) {
        const int32_t to = std::min(last + tchart_read_ahead_max, trace_source_last(s));
        int ahead = 0;
        const int st = tchart_read_ahead(sv, s, last + 1, to, &b.records[size_t(1 + count)],
                                         int(b.records.size()) - 2 - count, &ahead, read_flags);
        if (st) return st;
        count += ahead;
    }
    b.count = count;
    trace_record_make_empty(b.records[size_t(1 + count)]);
    if (mode & tchart_mode_tasks) {
        for (int k = 1; k <= count; ++k) {
            trace_record& r = b.records[size_t(k)];
            if (!(r.cycle & tsb_read)) continue;
            // A task of 0 means none was found. The marks must be set before the expansion,
            // because entries take their flags from the cycle word.
            if (const uint32_t task = sv.task_of_record(sv.ctx, first + k - 1, r)) {
                r.task = task;
                r.cycle |= tsb_task_switch;
            }
        }
    }
    int entries = 0;
    const int st = tchart_expand_cycles(sv, &b.code, s, first, &b.records[1], count, b.entries.data(), b.entry_capacity,
                                        b.bytes.data(), b.byte_capacity, &entries);
    // A full array is not treated as an error: the entries that fitted are still reconstructed and
    // reported, and the status is returned at the end.
    if (st != 0 && st != tchart_status_full) return st;
    trace_sub_entry* window = nullptr;
    trace_sub_entry* restart = nullptr;
    for (int i = 0; i < entries; ++i) {
        trace_sub_entry& e = b.entries[size_t(i)];
        // Entries before the committed position were dealt with by an earlier fill. Replacing
        // their whole flag word hides them from reconstruction and callbacks; flow messages keep
        // theirs.
        if (e.position < b.committed && !(e.flags & tsb_flow_message)) e.flags = tsb_processed;
        if (!window && e.position >= b.window) window = &e;
    }
    // A restart point before the window needs a search from the first entry, otherwise the search
    // can begin at the window. Either pointer stays null if no entry reaches its position.
    const int from = b.restart < b.window ? 0 : int((window ? window : b.entries.data()) - b.entries.data());
    for (int i = from; i < entries && !restart; ++i)
        if (b.entries[size_t(i)].position >= b.restart) restart = &b.entries[size_t(i)];
    if (mode & tchart_mode_context_tracking) return st;
    // The trial budget is renewed for each fill, whereas the score below adds up over fills.
    b.trial_budget = 200;
    tchart_reconstruction rc;
    rc.entries = b.entries.data();
    rc.count = entries;
    rc.capacity = b.entry_capacity - 8;
    rc.window_start = window;
    rc.restart = restart;
    rc.mode = mode;
    rc.real_run = true;
    rc.trial_budget = &b.trial_budget;
    rc.buffer = &b;
    rc.diagnostics = b.diagnostics;
    rc.services = &sv;
    rc.source = &s;
    b.score += sv.reconstruct(sv.ctx, rc);
    // Messages are delivered in this same loop, so on_message is not called for a walk without
    // on_instruction.
    if (on_instruction) {
        for (int i = 0; i < entries; ++i) {
            const trace_sub_entry& e = b.entries[size_t(i)];
            // Read-ahead entries just give the reconstruction its context. They are not reported
            // here, since the next block will contain them.
            if (e.position >= b.block_end) break;
            // A callback that answers 0 stops the walk.
            if ((e.flags & tsb_executed) && e.flags != tsb_processed && on_instruction(callback_ctx, e) == 0) return 0x800;
            if ((e.flags & tsb_flow_message) && on_message && on_message(callback_ctx, e) == 0) return 0x800;
            // A task-switch record (its first entry) goes to the message
            // callback of the walks that follow tasks.
            if ((e.flags & tsb_task_switch) && e.first && (mode & tchart_mode_task_messages) && on_message &&
                !(e.flags & tsb_flow_message) && on_message(callback_ctx, e) == 0)
                return 0x800;
        }
    }
    return st;
}

}  // namespace ksx
