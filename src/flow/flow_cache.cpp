// The flow block cache and the block-decoding driver.
#include "flow/flow_cache.h"

#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "core/timing.h"
#include "flow/flow_source.h"

namespace ksx {

namespace {

// Decodes trace records block by block and keeps the results in a small set of slots. A read that
// finds no decoded entry walks back to a block whose end state can be resumed, or to record 0, and
// decodes forward from there through the filter's callbacks. The decoder state after each block
// stays in the block index even when the slot is reused, so later reads can continue from it. A
// block moves from filled through decoding to provisional or decoded; provisional means that the
// records after it may still change it. Slots in use are locked against eviction while a decoder
// runs.
constexpr uint32_t stamp_limit = 0x7FFFFFFFu;
constexpr uint32_t hard_error_mark = 0x40000000u;
constexpr int32_t blocks_per_deadline_check = 16;

// Division rounds toward zero, so a small negative record would land in block 0; the lookups below
// reject negative records first.
int32_t block_of(int32_t record) { return record / flow_block_records; }

bool deadline_passed(const flow_layer& f) {
    return f.deadline_running && std::chrono::steady_clock::now() >= f.deadline;
}

// The index holds one entry more than there are blocks, for block -1. With 11 entries the valid
// numbers are -1 to 9.
flow_block_entry* block_entry(flow_store& st, int32_t b) {
    if (b < -1 || b >= int32_t(st.index_storage.size()) - 1) return nullptr;
    return &st.block(b);
}

}  // namespace

// A nonzero count makes flow_decode_blocks run past the requested block before that block is taken
// as final.
int flow_lookahead_count(const flow_layer& f) {
    const uint32_t core = f.services.core(f.services.context);
    return (core & (fcb_mpc5xx | fcb_mpc8xx | fcb_ppc440)) ? 100 : 0;
}

// Returns the block's entries, loading them into a slot if necessary. A block that already has a
// slot is returned in whatever state it is, without a refill.
flow_entry* flow_cache_get_block(flow_layer& f, trace_source& s, int32_t record) {
    flow_store& st = *s.flow;
    const int32_t b = block_of(record);
    flow_block_entry* be = block_entry(st, b);
    if (!be) return nullptr;
    if (be->slot) return be->slot->entries;
    ++st.load_counter;
    // The two modes use separate slot ranges, and neither includes the spare slot, which is kept
    // for look-ahead copies.
    const int lo = st.small_mode ? 0 : 4, hi = st.small_mode ? 4 : flow_spare_slot;
    flow_cache_slot* victim = nullptr;
    for (int i = lo; i < hi; ++i) {
        flow_cache_slot& c = st.slots[i];
        // The slot loaded longest ago is taken; hits do not renew the stamp. With stamps 7, 3, 9
        // and 5 and the second slot locked, the slot with stamp 5 goes.
        if (c.locks || c.load_stamp >= stamp_limit) continue;
        if (!victim || c.load_stamp < victim->load_stamp) victim = &c;
    }
    if (!victim) raise_message("!!fatal flowcache locks");
    // The former block must lose its pointer, or it would read another block's entries. Its saved
    // decoder state remains in the index.
    if (victim->first >= 0)
        if (flow_block_entry* old = block_entry(st, block_of(victim->first)); old && old->slot == victim)
            old->slot = nullptr;
    victim->first = b * flow_block_records;
    victim->state = fss_filled;
    victim->load_stamp = st.load_counter;
    be->slot = victim;
    if (victim->pool) victim->pool->clear();
    if (st.fill && s.parent)
        st.fill(f, *s.parent, victim->entries, victim->first);
    else
        for (int32_t i = 0; i < flow_block_records; ++i) victim->entries[i] = flow_entry{};
    return victim->entries;
}

// Gives a decoder access to blocks that are being decoded, provisional or decoded. A block that is
// merely filled holds no flow yet and yields null.
flow_entry* flow_block_entries(trace_source& s, int32_t record) {
    if (!s.flow || record < 0) return nullptr;
    flow_block_entry* be = block_entry(*s.flow, block_of(record));
    if (!be || !be->slot || be->slot->state == fss_filled) return nullptr;
    return be->slot->entries;
}

// Stricter than flow_block_entries: readers must not see provisional entries, which a following
// block may still change.
flow_entry* flow_decoded_entry(trace_source& s, int32_t record) {
    if (!s.flow || record < 0) return nullptr;
    flow_block_entry* be = block_entry(*s.flow, block_of(record));
    if (!be || !be->slot || be->slot->state != fss_decoded) return nullptr;
    return &be->slot->entries[record % flow_block_records];
}

// Clears the flow word alone, so raw_status survives. The range is cut at the end of the block
// that holds start.
void flow_clear_entries(trace_source& s, int32_t start, int32_t end) {
    flow_entry* e = flow_block_entries(s, start);
    if (!e) return;
    const int32_t base = block_of(start) * flow_block_records;
    end = std::min(end, base + flow_block_records);
    for (int32_t r = start; r < end; ++r) e[r - base].flow = 0;
}

namespace {

// Walks back over up to n entries that were executed or already carry the bit, and turns the
// executed ones into marked ones. Entries already marked count too: with n = 2, an executed entry
// at record 9 and a marked one at 7 end the walk at 7. It also ends at a block without usable
// entries. n has to be at least 1, as the count is compared only after an increment.
void mark_back(trace_source& s, int32_t record, int n, uint32_t bit) {
    int changed = 0;
    for (int32_t r = record - 1; r >= 0; --r) {
        flow_entry* e = flow_block_entries(s, r);
        if (!e) return;
        flow_entry& x = e[r % flow_block_records];
        if (x.flow & (fw_executed | bit)) {
            x.flow = (x.flow & ~fw_executed) | bit;
            if (++changed == n) return;
        }
    }
}

}  // namespace

void flow_mark_taken_back(trace_source& s, int32_t record, int n) { mark_back(s, record, n, fw_cancelled); }
void flow_mark_flushed(trace_source& s, int32_t record, int n) { mark_back(s, record, n, fw_flushed); }

// Decodes from start, a block boundary, through limit plus the look-ahead. Returns the summed
// decoder results, or -1 as soon as a decoder fails.
int flow_decode_blocks(flow_layer& f, trace_source& s, int32_t start, int32_t limit, uint32_t flags,
                       const flow_filter& filter) {
    flow_store& st = *s.flow;
    flow_decoder_state state;
    state.set_sync(fsy_none);
    state.set_next(start);
    state.w[2] = 0xFFFFFFFFu;
    state.pc() = 0xFFFFFFFFu;
    state.pc_class() = code_target_class;
    bool anchored = false;
    flow_block_entry* before = start > 0 ? block_entry(st, block_of(start) - 1) : nullptr;
    // The state saved after the preceding block lets decoding continue without a break, including
    // whether the chain goes back to record 0 (anchored).
    if (before && before->saved) {
        state = before->state;
        anchored = before->anchored;
    } else {
        filter.begin(f, s, state, start);
        if (start == 0) {
            anchored = true;
            if (f.flow_start_given()) {
                state.pc() = f.flow_start.offset;
                state.pc_class() = f.flow_start.access_class;
                state.set_sync(fsy_synchronised);
            }
        }
    }
    const int32_t lookahead = flow_lookahead_count(f);
    // Rounded up to a whole block. If blocks had 256 records, limit 512 and look-ahead 100 would
    // give a stop of 768. At the end of the trace no later record can change a block, so no block
    // is left provisional.
    int32_t stop = (limit + lookahead + flow_block_records - 1) / flow_block_records * flow_block_records;
    bool at_end = false;
    if (stop >= s.record_count) {
        stop = s.record_count;
        at_end = true;
    }
    st.lowest_touched = std::min(st.lowest_touched, block_of(start));
    st.highest_touched = std::max(st.highest_touched, block_of(stop + flow_block_records - 1));
    int sum = 0;
    for (int32_t b = start; b < stop; b += flow_block_records) {
        int32_t block_end = std::min(b + flow_block_records, stop);
        // Taken before the block is decoded: a block that gains synchronisation only midway stays
        // merely filled, and the next one is the first to count as decoded.
        const bool synced = state.sync() == fsy_synchronised;
        uint8_t mode = fss_filled;
        if (synced || anchored) mode = (lookahead > 0 && !at_end) ? fss_provisional : fss_decoded;
        flow_block_entry& be = st.block(block_of(b));
        // This block has been walked before, and without synchronisation or an anchor another walk
        // would only replace its saved state.
        if (!synced && !anchored && be.saved) break;
        // A look-ahead into a block that is already decoded works on a copy
        // in the spare slot, so that the cached block stays as it is.
        flow_block_entry saved_entry;
        flow_cache_slot* copied = nullptr;
        if (be.slot && be.slot->state != fss_filled && b >= limit) {
            saved_entry = be;
            block_end = std::min(block_end, limit + lookahead);
            copied = be.slot;
            // The lock keeps the original from being evicted while the index entry points to the
            // spare slot.
            ++copied->locks;
            flow_cache_slot& spare = st.slots[flow_spare_slot];
            spare.state = copied->state;
            spare.first = copied->first;
            std::memcpy(static_cast<void*>(spare.entries), copied->entries, sizeof(flow_entry) * flow_block_records);
            be.slot = &spare;
        }
        flow_cache_slot* previous = nullptr;
        // The decoder may still have to mark entries back in the preceding provisional block, so
        // its slot must not be evicted when this block is loaded.
        if (b > 0 && lookahead > 0) {
            flow_block_entry& pe = st.block(block_of(b) - 1);
            if (pe.slot && pe.slot->state == fss_provisional) {
                previous = pe.slot;
                ++previous->locks;
            }
        }
        int r = 0;
        flow_cache_slot* decoded = nullptr;
        f.unsure_reported = false;
        // A state that is already past the block needs no decoding, unless the block is to be
        // marked decoded or provisional; then it needs a slot in any case.
        if (state.next() < block_end || mode != fss_filled) {
            flow_cache_get_block(f, s, b);
            decoded = be.slot;
            // flow_block_entries hides filled blocks, so the decoder could not reach its own
            // entries without this state.
            decoded->state = fss_decoding;
            ++decoded->locks;
            r = filter.decode(f, s, state, block_end);
            --decoded->locks;
            decoded->state = fss_filled;
        }
        if (copied) --copied->locks;
        if (previous) --previous->locks;
        if (r < 0) {
            // The index entry must point to the original slot again on failure too, or it would
            // keep pointing to the spare one.
            if (copied) be = saved_entry;
            return -1;
        }
        sum += r;
        // An unsure result without an anchor taints the blocks from start up to here. The mark
        // stops flow_decode_range from resuming at them, so that it looks for an earlier start.
        if (f.unsure_reported && !anchored) {
            for (int32_t x = start; x <= b; x += flow_block_records) st.block(block_of(x)).unsure = 1;
            mode = fss_filled;
        } else {
            be.unsure = 0;
        }
        if (decoded) {
            decoded->state = mode;
            // The records behind the preceding block have now been seen, which makes that block
            // final.
            if (mode != fss_filled && previous) previous->state = fss_decoded;
        }
        if (copied) {
            be = saved_entry;
        } else {
            be.saved = 1;
            be.anchored = anchored;
            be.synchronised = state.sync() == fsy_synchronised;
            be.state = state;
        }
        // Tested after the state has been saved, so that a later call can resume here. Looking at
        // the clock once in 16 blocks keeps the cost low.
        if (b % (blocks_per_deadline_check * flow_block_records) == 0 && state.sync() == fsy_synchronised &&
            (flags & frf_time_limited) && deadline_passed(f))
            break;
    }
    return sum;
}

// Repeats flow_decode_blocks from ever earlier starts until the block of the record is decoded,
// the time is up or record 0 has been tried.
int flow_decode_range(flow_layer& f, trace_source& s, int32_t record, uint32_t flags, const flow_filter& filter) {
    if (!s.flow || record < 0 || record >= s.record_count) return frr_done;
    flow_store& st = *s.flow;
    st.small_mode = flags & frf_small;
    if ((flags & frf_time_limited) && !f.deadline_running) {
        f.deadline_running = true;
        f.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    }
    st.fill = filter.fill;
    f.fifofull_increment = 0;
    const int32_t target = record / flow_block_records * flow_block_records;
    const int32_t limit = std::min(target + flow_block_records, s.record_count);
    int32_t start = target;
    bool retry = false;
    // A provisional target lacks only its look-ahead, so the first attempt starts at the block
    // behind it. If that does not settle it, retry leads to a start at the target itself.
    if (flow_block_entry& te = st.block(block_of(target)); te.slot && te.slot->state == fss_provisional) {
        start = target + flow_block_records;
        retry = true;
    }
    uint32_t error_sum = 0;
    int result = frr_done;
    const int groups = std::max(1, f.services.block_group_count(f.services.context));
    auto finish = [&]() {
        f.deadline_running = false;
        const bool was_zero = f.error_count == 0 && f.fifofull_count == 0;
        // The hard error mark is a flag inside the count, so it is merged with OR while the rest
        // is added.
        f.error_count = (f.error_count + (error_sum & ~hard_error_mark)) | (error_sum & hard_error_mark);
        f.fifofull_count += f.fifofull_increment;
        // The notification is sent only when the counts leave zero, not for each further error.
        if (was_zero && (f.error_count || f.fifofull_count)) f.services.trace_changed(f.services.context);
        return result;
    };
    int32_t previous_start = -1;
    for (;;) {
        int counted = 0;
        // Goes back until the preceding block offers a state worth resuming, or until enough
        // unsaved blocks have been passed. With groups = 2 and blocks 8 and 7 unsaved, a target in
        // block 9 starts at block 7. Saved blocks without synchronisation are passed without being
        // counted.
        while (start >= flow_block_records) {
            const int32_t p = start - flow_block_records;
            const flow_block_entry& pe = st.block(block_of(p));
            if (!pe.saved) {
                if (++counted >= groups) {
                    start = p;
                    break;
                }
            } else if ((pe.synchronised && !st.block(block_of(start)).unsure) || pe.anchored) {
                break;
            }
            start = p;
        }
        // Each round must begin earlier than the one before, so that the
        // walk ends at block 0 at the latest.
        if (previous_start >= 0 && start >= previous_start) start = std::max(0, previous_start - flow_block_records);
        previous_start = start;
        const int r = flow_decode_blocks(f, s, start, limit, flags, filter);
        if (r < 0) {
            if (!(flags & frf_quiet_mask)) f.services.report_error(f.services.context);
            result = frr_failed;
            return finish();
        }
        error_sum += uint32_t(r);
        const flow_block_entry& te = st.block(block_of(target));
        if (te.slot && te.slot->state == fss_decoded) return finish();
        if (retry) {
            retry = false;
            start = target;
            // Clears the bound of the first attempt, so that the start at the target is not forced
            // further back.
            previous_start = -1;
            continue;
        }
        if (flags & frf_time_limited) {
            if (deadline_passed(f)) {
                result = frr_timeout;
                return finish();
            }
        } else if (check_user_break_quiet()) {
            // Must come before the abort, which leaves this function: the counts are stored and
            // the deadline is ended here.
            finish();
            print_interrupted();
            raise_abort();
        }
        // No earlier start is left, so the attempt ends with at least one error counted. The
        // result is still frr_done, and the reader gets the record without flow.
        if (start == 0) {
            error_sum = std::max<uint32_t>(error_sum, 1);
            return finish();
        }
    }
}

// Reads the parent's record into out and returns the decoded entry for it. Null with *result 0
// means that the record is valid but has no flow to overlay. The pointer leads into a cache slot,
// so it must be used before another block is loaded.
const flow_entry* flow_read_entry(trace_source& s, int32_t n, trace_record& out, uint32_t flags,
                                  const flow_filter& filter, int* result) {
    *result = 0;
    if (!s.parent) {
        *result = trr_no_access;
        return nullptr;
    }
    const int parent_result = trace_source_read(*s.parent, n, out, flags);
    if (!(flags & frf_decode) || parent_result != trr_ok) {
        *result = parent_result;
        return nullptr;
    }
    // Flow entries are numbered from 0, while n counts from the first record of the source.
    const int32_t i = n - trace_source_first(s);
    if (i < 0 || i >= s.record_count || !s.flow) return nullptr;
    if (!flow_decoded_entry(s, i)) {
        const int r = flow_decode_range(flow_layer_of(s), s, i, flags, filter);
        if (r != frr_done) {
            *result = r;
            return nullptr;
        }
    }
    return flow_decoded_entry(s, i);
}

}  // namespace ksx
