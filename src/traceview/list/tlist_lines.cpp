// Line building of the trace list.
#include "traceview/list/tlist_lines.h"

#include <algorithm>

namespace ksx {

namespace {

// Gives group -1 and visible for each address, so tlist_build_lines hides nothing by group and
// sees no change after its first lookup.
int no_group(void*, uint32_t, uint32_t, bool* visible) {
    *visible = true;
    return -1;
}
bool no_label(void*, uint32_t, uint32_t) { return false; }
int no_source(void*, uint32_t, uint32_t) { return 0; }
std::string no_source_text(void*, uint32_t, uint32_t, int) { return std::string(); }
int no_task_lines(void*, int32_t, const trace_record&) { return 0; }
std::string no_task_line_text(void*, int32_t, const trace_record&, int) { return std::string(); }

constexpr tlist_line_services default_line_services = {nullptr,        no_group,      no_label,
                                                       no_source,      no_source_text, no_task_lines,
                                                       no_task_line_text};

// The status-word bits of a fetch-like cycle for the prefetch budget.
constexpr uint32_t budget_cycle = 0x2006;
// Class-byte bit of records that the hiding options look at.
constexpr uint8_t class_bit_1 = 0x2;
// Status-word bits of the fetch cycles NoFetch hides.
constexpr uint32_t fetch_cycles = 0x1080002;

// The record is passed apart from the entry because flow lines combine one entry's position with
// the record of the entry it links to.
tlist_line line_of(uint16_t kind, const trace_sub_entry& e, const trace_record* r) {
    tlist_line l;
    l.kind = kind;
    l.lines = 1;
    l.record = r;
    l.position = e.position;
    l.time = e.time;
    l.address = e.address;
    l.access_class = e.access_class;
    return l;
}

tlist_line record_line(uint16_t kind, int32_t n, const trace_record* r) {
    tlist_line l;
    l.kind = kind;
    l.lines = 1;
    l.record = r;
    l.position = trace_position(n);
    l.time = r ? r->time : trace_no_time;
    if (r) {
        // The whole tcy_no_address mask must be set before the address is replaced by 0xFFFFFFFF,
        // the mark for a cycle without one.
        l.address = (r->cycle & tcy_no_address) == tcy_no_address ? 0xFFFFFFFFu : r->address.offset;
        l.access_class = r->address.access_class;
    }
    return l;
}

}  // namespace

const tlist_line_services& tlist_line_services_default() { return default_line_services; }

// Capacity 1000 gives 1002 records, since slot 0 and the slot after the last record are kept for
// empty ones. It also gives 8002 entries and 24000 code bytes, three for each of eight entries per
// record.
void tlist_fetch_init(tlist_fetch& f, int record_capacity) {
    f.record_capacity = record_capacity;
    f.records.assign(size_t(record_capacity) + 2, trace_record{});
    f.entries.assign(size_t(record_capacity) * 8 + 2, trace_sub_entry{});
    f.bytes.assign(size_t(record_capacity) * 8 * 3, 0);
    tchart_alloc_code_cache(f.code);
}

// Appends to `out` and returns how many lines were added, hidden ones included: hiding sets
// `lines` to 0 and erases nothing. Entries are taken in order until one has flags 0. Each may give
// its flow instruction first, then message and task lines, then its record, then the source lines
// of a fetch.
int tlist_build_lines(const tlist_line_services& ls, int32_t first, int32_t last, trace_sub_entry* entries,
                      int count, uint32_t flags, std::vector<tlist_line>& out) {
    const size_t start = out.size();
    bool have_group = false, group_visible = true;
    int group = -1;
    uint32_t last_instruction_address = 0;
    const bool flow = (flags & tlf_flow) != 0;
    // A group change: the first of the call hides what was made when its
    // group is hidden; later ones add a group-change line.
    auto change_group = [&](const trace_sub_entry& at, uint32_t address, uint32_t access_class) {
        bool visible = true;
        const int g = ls.group_of(ls.ctx, address, access_class, &visible);
        if (have_group && g == group) return;
        if (!have_group) {
            if (!visible)
                for (size_t k = start; k < out.size(); ++k) out[k].lines = 0;
        } else {
            // Added even when the new group is hidden, so the list still shows where the skipped
            // code begins.
            tlist_line l = line_of(tlk_group_change, at, at.record);
            l.address = address;
            l.access_class = access_class;
            l.group = g;
            out.push_back(l);
        }
        have_group = true;
        group = g;
        group_visible = visible;
    };
    for (int i = 0; i < count && entries[i].flags != 0; ++i) {
        trace_sub_entry& e = entries[i];
        if (e.flags == tsb_processed || e.flags == tsb_gap) continue;
        const int32_t n = trace_position_record(e.position);
        // The entries may also cover context and read-ahead records, which are there for decoding
        // and get no lines.
        if (n < first || n > last) continue;
        if ((e.flags & tsb_executed) && flow && e.link) {
            const trace_sub_entry& f = *e.link;
            if (f.flags & tsb_completed) {
                tlist_line l = line_of(tlk_flow_mark, f, f.record);
                out.push_back(l);
            } else if (f.flags & tsb_flow_task) {
                tlist_line l = line_of(tlk_flow_task, e, f.record);
                out.push_back(l);
            } else {
                change_group(e, f.address, f.access_class);
                if (group_visible) {
                    // Position, time and address come from the executed entry, while record and
                    // bytes come from the entry it links to.
                    tlist_line l = line_of(tlk_instruction, e, f.record);
                    l.bytes = f.bytes;
                    const uint32_t st = f.record ? f.record->cycle : 0;
                    // The instruction a record starts with: its arrow is
                    // marked, and a symbol starting there gets a label line.
                    const bool first_bit = f.first != 0;
                    if ((flags & (tlf_asm | tlf_symbol)) == (tlf_asm | tlf_symbol) && first_bit &&
                        ls.has_label(ls.ctx, e.address, e.access_class)) {
                        l.kind |= tlm_label;
                        ++l.lines;
                    }
                    if (first_bit) l.kind |= tlm_first_bit;
                    if (st & 0x4000000) l.kind |= tlm_status_4000000;
                    if (st & 0x40000000) l.kind |= tlm_status_40000000;
                    bool keep = true;
                    if (flags & tlf_hll) {
                        if (const int text = ls.source_lines_at(ls.ctx, e.address, e.access_class)) {
                            l.lines = uint16_t(l.lines + text);
                            l.kind |= tlm_source_follows;
                        }
                        // With three source lines `lines` is 1 + 3 = 4, and taking the instruction
                        // away leaves 3. Without source text it is 1, so `keep` is false and no
                        // line is added.
                        if ((flags & 0x86) == tlf_hll) {
                            // Source lines only: the instruction itself is not shown.
                            l.kind = uint16_t((l.kind & ~uint32_t(tlk_instruction)) | tlk_source);
                            keep = l.lines > 1;
                            --l.lines;
                        }
                    }
                    if (keep) out.push_back(l);
                    // Set even when the line was dropped, because the message and record lines
                    // that follow show this address.
                    last_instruction_address = e.address;
                }
            }
        }
        // Only the entry that starts a record gets in here, so a record expanded into several
        // entries is listed once. Such an entry must have its record set.
        if (e.first) {
            const trace_record* r = e.record;
            const uint32_t st = r->cycle;
            uint16_t message = 0;
            // A record gives at most one message, and the order of the tests decides which. With
            // both 0x400000 and 0x4 set in a flow message, the result is tlk_flow_unknown.
            if (st & tsb_flow_message)
                message = (st & 0x400000) ? tlk_flow_unknown : (st & 0x4) ? tlk_flow_lost : tlk_fifo_overflow;
            else if (st & tsb_flow_mark_a)
                message = (st & 0x4) ? tlk_go : tlk_trace_enable;
            else if (st & tsb_flow_mark_b)
                message = tlk_flow_error;
            if (message) {
                tlist_line l = line_of(message, e, r);
                l.address = last_instruction_address;
                out.push_back(l);
            }
            if (flags & tlf_task) {
                if ((st & tsb_task_switch) && !(st & tsb_read)) {
                    tlist_line l = line_of(tlk_task_switch, e, r);
                    // For a task switch the address field carries the record's first data word,
                    // not a bus address.
                    l.address = trace_record_data_word(*r, 0);
                    out.push_back(l);
                }
                if (const int lines = ls.task_lines(ls.ctx, n, *r)) {
                    tlist_line l = line_of(tlk_os_event, e, r);
                    l.lines = uint16_t(lines);
                    out.push_back(l);
                }
            }
            tlist_line l = line_of(tlk_record, e, r);
            l.address = last_instruction_address;
            // Only an executed entry in flow mode keeps the last instruction's address, which is 0
            // until an instruction has been seen. Otherwise the record shows its own.
            if (!flow || !(e.flags & tsb_executed)) {
                l.address = e.address;
                l.access_class = e.access_class;
            }
            if ((flags & tlf_no_fetch) && (st & fetch_cycles) && (r->status & 0x2)) l.lines = 0;
            // A hidden group takes along only records with this class bit; other records stay
            // listed.
            if (have_group && !group_visible && (r->record_class & class_bit_1)) l.lines = 0;
            out.push_back(l);
        }
        if ((e.flags & tsb_fetch) && (flags & tlf_fetch_source)) {
            change_group(e, e.address, e.access_class);
            if (group_visible) {
                if (const int text = ls.source_lines_at(ls.ctx, e.address, e.access_class)) {
                    tlist_line l = line_of(tlk_source, e, e.record);
                    l.lines = uint16_t(text);
                    l.bytes = e.bytes;
                    out.push_back(l);
                }
            }
        }
    }
    // Merging and hiding of dummy cycles.
    for (size_t k = start; k < out.size(); ++k) {
        tlist_line& l = out[k];
        // The mask ignores bit 0x80, so a kind that differs from tlk_record in that bit alone is
        // treated alike.
        if ((l.kind & 0xFF7F) != tlk_record || !l.record) continue;
        const bool class_bit = (l.record->record_class & class_bit_1) != 0;
        if ((flags & tlf_no_dummy) && class_bit && (l.record->cycle & 0x8)) l.lines = 0;
        if ((flags & tlf_hide_0x100) && class_bit && (l.record->cycle & 0x100)) l.lines = 0;
    }
    if (flags & tlf_merge_dummy) {
        for (size_t k = start; k + 1 < out.size(); ++k) {
            if (out[k].kind != tlk_dummy_head) continue;
            tlist_line& next = out[k + 1];
            if (next.kind == tlk_record && next.record && (next.record->cycle & 0x8)) {
                out[k].kind = tlk_dummy_merged;
                next.lines = 0;
            }
        }
    }
    return int(out.size() - start);
}

int tlist_fetch_lines(tlist_fetch& f, const tchart_services& sv, const tlist_line_services& ls, trace_source& s,
                      int32_t first, int32_t last, uint32_t flags) {
    if (f.records.empty()) tlist_fetch_init(f, f.record_capacity);
    // The opcodes a cycle leaves out are read afresh: target code may have
    // changed since the last fetch.
    tchart_alloc_code_cache(f.code);
    f.lines.clear();
    f.before.clear();
    f.after.clear();
    f.copies.clear();
    f.read_first = first;
    f.read_count = 0;
    const int32_t sfirst = trace_source_first(s), slast = trace_source_last(s);
    const int capacity = f.record_capacity;
    // Keeps 258 records free for context and read-ahead. With capacity 1000 and a range of 0 to
    // 999, `last` becomes 741, which leaves 742 records.
    if (int64_t(last) - first + 1 > capacity - 258) last = int32_t(first + capacity - 259);
    trace_record_make_empty(f.records[0]);
    int32_t from = first;
    if (first < sfirst) {
        // Records before the trace: the trace's first record stands in.
        trace_record pad;
        if (slast >= sfirst) {
            trace_source_read(s, sfirst, pad, trf_all);
        } else {
            trace_record_make_empty(pad);
        }
        // A range wholly before the trace ends at last + 1, so `from` passes `last` and the later
        // loops add nothing for it.
        const int32_t upto = std::min(sfirst, last + 1);
        for (int32_t n = first; n < upto; ++n) {
            // The next line stores a pointer to this element, so the container must not move its
            // elements as it grows.
            f.copies.push_back(pad);
            tlist_line l = record_line(tlk_not_read, n, &f.copies.back());
            l.time = trace_no_time;
            f.lines.push_back(l);
        }
        from = upto;
    }
    int status = 0;
    int before = 0;
    // Context before the range (prefetch, flow decoding).
    std::vector<trace_record> back;
    if (from == first && (flags & tlf_context_before_after) && from <= slast) {
        // Counts down what the records before the range supply and stops below zero, not at zero.
        // A depth of 8 with records of size 4 goes 4, 0, -4 and takes three records. A fetch
        // qualifier sets it to 0, so the next amount subtracted, even this record's own, ends the
        // walk.
        int budget = tchart_prefetch_depth(sv);
        const int limit = std::max(0, capacity - int(last - first) - 258);
        const bool flow = (s.flags & tsf_flow) != 0;
        for (int32_t n = from - 1; n >= sfirst && int(back.size()) < limit; --n) {
            trace_record r;
            status = trace_source_read(s, n, r, trf_all);
            if (status) return status;
            back.push_back(r);
            if (r.cycle & tsb_fetch_qualifier) budget = 0;
            if (flow) {
                if (r.cycle & tsb_flow_info) budget -= int(r.flow_values[0]);
            } else if (r.cycle & budget_cycle) {
                budget -= r.size ? r.size : 1;
            }
            if (budget < 0) break;
        }
        before = int(back.size());
    }
    // Slots: 0 empty, then the context before, the range and the read-ahead.
    int slot = 1;
    // `back` was filled from the newest record down, so it is copied in reverse. For first 100 and
    // three context records, slots 1 to 3 hold 97, 98 and 99, and record n sits in slot 1 + n -
    // read_first.
    for (int k = before - 1; k >= 0; --k) f.records[size_t(slot++)] = back[size_t(k)];
    f.read_first = from - before;
    const int32_t to = std::min(last, slast);
    for (int32_t n = from; n <= to && from <= slast; ++n) {
        status = trace_source_read(s, n, f.records[size_t(slot)], trf_all);
        if (status) return status;
        ++slot;
    }
    int32_t read_last = from <= slast ? to : from - 1;
    if ((flags & tlf_context_before_after) && read_last < slast && from <= slast) {
        const int32_t ahead_to = std::min<int32_t>(first - before - 3 + capacity, slast);
        int ahead = 0;
        // Leaves one slot after the read-ahead for the empty record that closes the buffer.
        const int room = int(f.records.size()) - 1 - slot;
        status = tchart_read_ahead(sv, s, read_last + 1, ahead_to, &f.records[size_t(slot)], room, &ahead, trf_all);
        if (status) return status;
        slot += ahead;
        read_last += ahead;
    }
    f.read_count = slot - 1;
    if (size_t(slot) < f.records.size()) trace_record_make_empty(f.records[size_t(slot)]);
    if (flags & tlf_data_bytes) tlist_gather_data_bytes(&f.records[1], f.read_count, f.data);
    if (f.read_count > 0) {
        if (flags & tlf_expand) {
            int entries = 0;
            const int entry_capacity = int(f.entries.size()) - 2;
            status = tchart_expand_cycles(sv, &f.code, s, f.read_first, &f.records[1], f.read_count, f.entries.data(),
                                          entry_capacity, f.bytes.data(), int(f.bytes.size()) / 3, &entries);
            // A full entry buffer is no failure here: the entries that fitted are still turned
            // into lines.
            if (status != 0 && status != tchart_status_full) return status;
            if (flags & tlf_flow) {
                // Limits the reconstruction's trial work; rc holds a pointer to this local, so rc
                // must not outlive the block.
                int budget = 200;
                tchart_reconstruction rc;
                rc.entries = f.entries.data();
                rc.count = entries;
                rc.capacity = entry_capacity - 8;
                rc.window_start = f.entries.data();
                rc.restart = f.entries.data();
                rc.mode = flags;
                rc.real_run = false;
                rc.trial_budget = &budget;
                rc.services = &sv;
                rc.source = &s;
                // Added to the score and not reset in this function, so it sums up over fetches
                // unless the caller clears it.
                f.score += sv.reconstruct(sv.ctx, rc);
            }
            tlist_build_lines(ls, from, std::min(to, last), f.entries.data(), entries, flags, f.lines);
        } else {
            for (int32_t n = from; n <= std::min(to, last); ++n)
                f.lines.push_back(record_line(tlk_record, n, &f.records[size_t(1 + n - f.read_first)]));
        }
    }
    // Records not read yet (beyond the trace's end).
    for (int32_t n = std::max(from, to + 1); n <= last; ++n) {
        tlist_line l = record_line(tlk_not_read, n, &f.records[0]);
        l.time = trace_no_time;
        f.lines.push_back(l);
    }
    if (flags & tlf_context_lines) {
        // Uses the clipped `last`. A range of 100 to 109 gives 90 to 99 before and 110 to 119
        // after, both in rising order. These lines refer to the empty slot 0 and read nothing from
        // the source.
        const int32_t count = last - first + 1;
        auto context = [&](int32_t n) {
            tlist_line l = record_line(tlk_context, n, &f.records[0]);
            l.time = trace_no_time;
            l.outside = (n < sfirst || n > slast) ? 1 : 0;
            return l;
        };
        for (int32_t k = count; k >= 1; --k) f.before.push_back(context(first - k));
        for (int32_t k = 1; k <= count; ++k) f.after.push_back(context(last + k));
    }
    for (tlist_line& l : f.lines) {
        if ((l.kind & 0xFF7F) != tlk_record || !l.record) continue;
        if ((flags & tlf_records_only) && (l.record->record_class & class_bit_1)) l.lines = 0;
    }
    if (flags & tlf_no_cycle) {
        // Of records that follow each other directly the first stays, and later ones with the
        // class bit are hidden. A line of another kind ends the run, while a record already hidden
        // still counts as part of it.
        bool in_run = false;
        for (tlist_line& l : f.lines) {
            if (l.kind != tlk_record) {
                in_run = false;
                continue;
            }
            if (in_run && l.record && (l.record->record_class & class_bit_1)) l.lines = 0;
            in_run = true;
        }
    }
    // An empty line closes the list, so its size is one more than the number of built lines.
    f.lines.push_back(tlist_line{});
    return status;
}

}  // namespace ksx
