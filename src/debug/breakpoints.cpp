/*
 * Keeps the debugger's breakpoints in one main list and offers the calls that add, split, delete,
 * enable, suspend and find them. A change first empties the list of removed copies, edits slots of
 * the main list, marks them changed and then commits through bp_apply, mostly followed by
 * bp_apply_to_running. Slots are reused in place, and a separate sorted array of pointers into
 * them serves range selection and binary searches. Address queries for memory ranges read the
 * derived index list instead. The rest maps breakpoint types to trigger event numbers and supplies
 * neutral services for neighbours that are absent.
 */
#include "debug/breakpoints.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "core/message.h"
#include "debug/bp_commit.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"

namespace ksx {

// --- neighbours' defaults ---------------------------------------------------------------

int bp_no_flash(debugger_state&) { return 0; }
bool bp_no_shadow(debugger_state&, const address_value&) { return false; }
bool bp_no_sequences(debugger_state&) { return false; }
void bp_no_sequence_run(debugger_state&, int) {}
bool bp_not_stepping(debugger_state&) { return false; }
int bp_no_trigger(debugger_state&) { return 0; }
void bp_no_hit_address(debugger_state&) {}
// Width 0 matches no case in bp_trigger_event_by_width, which then returns -1.
int bp_no_channel_width(debugger_state&, uint32_t) { return 0; }
void bp_no_markers(debugger_state&, uint32_t* first, uint32_t* second) { *first = *second = 0; }
// A channel of -1 makes bp_trigger_event_by_marker fall back to the marker's own rank.
int bp_no_marker_channel(debugger_state&, uint32_t) { return -1; }
void bp_no_go(debugger_state&, uint32_t) {}
// Asks about a length of 1 at the address; the length is a local, so whatever the lookup stores
// there is dropped.
uint32_t bp_memory_map_attributes(debugger_state& d, const address_value& a) {
    uint32_t length = 1;
    return d.memory.services.map_lookup(d, a, &length);
}

// The output is set even though the answer is false, so a caller that reads it finds 0 and not an
// uninitialised value.
bool bp_no_hll_condition(debugger_state&, const char*, int32_t* value) {
    *value = 0;
    return false;
}

bool bp_no_hll_variable(debugger_state&, uint32_t, int*, address_value*, address_value*) { return false; }

bool bp_no_hll_data_value(debugger_state&, int64_t* value) {
    *value = 0;
    return false;
}

int bp_no_hll_condition_text(debugger_state&, uint32_t, int* start) {
    *start = 0;
    return 0;
}

// Without a symbol database the commands stay locked.
void bp_no_symbols(debugger_state&, const cmd_call&) { raise_cmd_error("##cbf_lockcomm"); }
// Without a disassembler compressed code has no breakpoint code.
int bp_no_compressed_key(debugger_state&, const address_value&, address_value*, int*) { return bp_code_class_unsupported; }
int bp_no_compressed_patch(debugger_state&, const address_value&, const uint8_t*, uint8_t*) {
    return bp_code_class_unsupported;
}
int bp_no_compressed_restore(debugger_state&, const address_value&, uint8_t*, const uint8_t*) {
    return bp_code_class_unsupported;
}

// Returns the store to its initial values but keeps the service hooks. They are copied out first
// because the assignment overwrites the whole store.
void breakpoint_store_reset(breakpoint_store& s) {
    const breakpoint_services services = s.services;
    s = breakpoint_store{};
    s.services = services;
}

// --- addresses --------------------------------------------------------------------------------

bool bp_spaces_significant(const debugger_state& d) { return d.addresses.space_mode != 0; }

// Resolves the address class with the current default program and data classes from the register
// words. Adding, deleting and enabling all pass their addresses through here, so that stored and
// requested modes can be compared directly. The argument is a copy; the caller's address stays as
// it was.
address_value bp_canonical_address(const debugger_state& d, address_value a, bool program) {
    const uint32_t p = d.registers.words[default_program_class_word];
    const uint32_t dc = d.registers.words[default_data_class_word];
    if (program) resolve_program_class(a, p, dc);
    else resolve_data_class(a, p, dc);
    // The space key is the resolved class until the symbols give their own.
    return a;
}

namespace {

// With space mode 0 any two spaces count as the same, and only offsets decide.
bool same_space(const debugger_state& d, uint32_t a, uint32_t b) { return !bp_spaces_significant(d) || a == b; }

// Covers the address: start equal, or a range whose end is not below it.
bool covers(const debugger_state& d, const breakpoint_record& r, const address_value& a) {
    return same_space(d, r.start.mode, a.mode) && r.start.offset <= a.offset && r.end.offset >= a.offset;
}

// Order of the sorted array: space (only while significant), then start offset, then types,
// options and end. records_not_above searches by the first two keys, so a change to them here must
// be made there too. The later keys bring like records side by side for the duplicate check.
bool main_less(bool significant, const breakpoint_record* a, const breakpoint_record* b) {
    if (significant && a->start.mode != b->start.mode) return a->start.mode < b->start.mode;
    if (a->start.offset != b->start.offset) return a->start.offset < b->start.offset;
    if (a->types != b->types) return a->types < b->types;
    if (a->options != b->options) return a->options < b->options;
    return a->end.offset < b->end.offset;
}

// Records with a data value, condition or command are never merged, even when all compared fields
// agree, because what they refer to is not compared here.
bool exact_duplicates(const breakpoint_record& a, const breakpoint_record& b) {
    constexpr uint32_t extras = bpo_data | bpo_condition | bpo_cmd;
    return a.start.offset == b.start.offset && a.end.offset == b.end.offset && a.start.mode == b.start.mode &&
           a.types == b.types && a.options == b.options && a.is_range == b.is_range && !(a.options & extras) &&
           !(b.options & extras);
}

bool target_running(const debugger_state& d) { return d.target.run_state != run_stopped; }

// Disables a record (with any further option bits): its realisation goes,
// and the commit sees it changed.
void disable_record(breakpoint_record& r, uint32_t options) {
    // Setting the changed bit last also keeps the state nonzero after the realisation bits are
    // cleared; a slot with state 0 counts as free and would be handed out again.
    r.options |= bpo_disable | options;
    r.state &= uint8_t(~bps_realisation);
    r.state |= bps_changed;
}

// Saves the record as it stands, so it must be called before the record is edited or freed. While
// the target is stopped nothing is kept. The copy goes to another list, so references into the
// main list stay valid.
void keep_removed_copy(debugger_state& d, const breakpoint_record& r) {
    if (!target_running(d)) return;
    breakpoint_list& l = d.bp.removed_while_running;
    const int i = bp_list_take(l);
    l.slots[size_t(i)] = r;
}

// Without realisation bits in the filter every record passes. Otherwise one match is enough,
// either by the realisation asked for in the options or by the one in the state: with on-chip and
// soft in the filter, a record whose options and state name only hard is rejected.
bool passes_filter(const breakpoint_record& r, uint32_t filter) {
    const uint32_t realisation = filter & (bpf_onchip | bpf_soft | bpf_hard);
    if (!realisation) return true;
    if ((filter & bpf_hard) && ((r.options & bpo_hard) || bp_is(r, bps_hard))) return true;
    if ((filter & bpf_onchip) && ((r.options & bpo_onchip) || bp_is(r, bps_onchip))) return true;
    if ((filter & bpf_soft) && ((r.options & bpo_soft) || bp_is(r, bps_soft | bps_mark))) return true;
    return false;
}

// Slot indices of the main list's records that a delete or enable selects.
std::vector<size_t> select_records(debugger_state& d, const address_value& start, const address_value& end,
                                   uint32_t types, uint32_t filter) {
    // Rebuilds the order first, since slots may have been taken or freed since the last sort.
    // Duplicates are left alone, so selecting frees nothing.
    bp_sort_main(d, false);
    std::vector<size_t> out;
    breakpoint_list& l = d.bp.main;
    const bool space = (filter & bpf_same_space) && bp_spaces_significant(d);
    for (size_t i = 0; i < bp_count(l); ++i) {
        const breakpoint_record& r = *l.sorted[i];
        if (!(r.types & types)) continue;
        // Both ends are inclusive, so partial overlap selects: a record 0x100 to 0x1FF is chosen
        // for a request 0x1FF to 0x300.
        if (r.end.offset < start.offset || r.start.offset > end.offset) continue;
        if (space && r.start.mode != start.mode) continue;
        if (!passes_filter(r, filter)) continue;
        // Slot indices are returned, not pointers: the caller may take new slots, which can move
        // the records and empty the sorted array, while an index stays right.
        out.push_back(size_t(&r - l.slots.data()));
    }
    return out;
}

address_value end_or_start(const address_value& start, const address_value* end) { return end ? *end : start; }

// The commit comes first, then the update of a running target, whose result is returned to the
// caller.
int commit_and_update(debugger_state& d, int mode) {
    bp_apply(d, mode);
    return bp_apply_to_running(d);
}

// How many of the list's sorted records start at or below the address (by
// space while spaces are significant, then by offset): a binary search.
size_t records_not_above(const debugger_state& d, const breakpoint_list& l, const address_value& a) {
    // The result is also the position just after the last candidate. With starts 0x100, 0x200,
    // 0x200, 0x300 and address 0x200, mid 2 is not above, so lo becomes 3; mid 3 is above, so hi
    // becomes 3; the answer is 3 and the nearest record is at index 2. The array must be sorted by
    // main_less's first two keys.
    const bool significant = bp_spaces_significant(d);
    size_t lo = 0, hi = bp_count(l);
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const breakpoint_record& r = *l.sorted[mid];
        const bool above = (significant && r.start.mode != a.mode) ? r.start.mode > a.mode : r.start.offset > a.offset;
        if (above) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

}  // namespace

// --- list primitives ----------------------------------------------------------------------------

int bp_list_take(breakpoint_list& l) {
    l.dirty = true;
    if (l.free_hint != bp_no_free_slot)
        for (size_t i = size_t(l.free_hint); i < l.slots.size(); ++i)
            if (l.slots[i].state == 0) {
                // Slots below the hint are in use, so the next search can start right after this
                // one.
                l.free_hint = int32_t(i + 1);
                l.slots[i] = breakpoint_record{};
                return int(i);
            }
    // The search found nothing up to the end; later calls skip it until bp_free sets a hint again.
    l.free_hint = bp_no_free_slot;
    // Capacity grows from 0 to 16, then 48, then 112. Reserving here, and not leaving it to
    // emplace_back, is what lets the code know exactly when the sorted pointers become invalid.
    if (l.slots.size() == l.slots.capacity()) {
        // Growing moves the records: the sorted array must be rebuilt.
        l.slots.reserve(2 * l.slots.capacity() + 16);
        l.sorted.clear();
    }
    l.slots.emplace_back();
    return int(l.slots.size() - 1);
}

// Empties slots, order and the list's own data conditions together. Conditions, commands and
// counters kept in the store's shared tables are not touched.
void bp_list_clear(breakpoint_list& l) {
    l.slots.clear();
    l.sorted.clear();
    l.free_hint = 0;
    l.dirty = false;
    l.conditions.entries.clear();
}

// Frees a slot in place; nothing moves, so other references stay valid. The record must belong to
// this list, since its index comes from pointer subtraction. The sorted array still points at it
// until the next sort, which is why the dirty flag is set.
void bp_free(breakpoint_list& l, breakpoint_record& r) {
    r.state = 0;
    r.types = 0;
    const int32_t i = int32_t(&r - l.slots.data());
    // The hint only moves down here, so that no free slot lies below it: with hint 5, freeing slot
    // 2 gives 2, and freeing slot 7 leaves 5.
    if (l.free_hint == bp_no_free_slot || i < l.free_hint) l.free_hint = i;
    l.dirty = true;
}

// Rebuilds the sorted pointers from the slots in use and, on request, frees exact duplicates.
// After a pass that freed something it sorts again, until a pass finds none, so the array never
// keeps a freed record on return.
void bp_sort_main(debugger_state& d, bool dedupe) {
    breakpoint_list& l = d.bp.main;
    const bool significant = bp_spaces_significant(d);
    for (;;) {
        l.sorted.clear();
        for (breakpoint_record& r : l.slots)
            if (r.state) l.sorted.push_back(&r);
        std::stable_sort(l.sorted.begin(), l.sorted.end(),
                         [significant](const breakpoint_record* a, const breakpoint_record* b) {
                             return main_less(significant, a, b);
                         });
        // The closing null is there even for a list without breakpoints, so a built array is never
        // empty and an empty one means that it must be sorted.
        l.sorted.push_back(nullptr);
        l.dirty = false;
        if (!dedupe) return;
        bool removed = false;
        for (size_t i = 0; i + 1 < bp_count(l); ++i) {
            breakpoint_record& a = *l.sorted[i];
            breakpoint_record& b = *l.sorted[i + 1];
            // A record freed earlier in this pass is still in the array with state 0 and must not
            // be compared.
            if (!a.state || !b.state || !exact_duplicates(a, b)) continue;
            // Of two equal records the installed one survives, so that what is already set in the
            // target keeps its record.
            bp_free(l, bp_is(a, bps_installed) ? b : a);
            removed = true;
        }
        if (!removed) return;
    }
}

// Puts the entry in the first unused place and returns its index, which the record keeps as its
// reference. Entries are therefore never shifted, only marked unused and overwritten. The in-use
// mark is set here whatever the caller passed.
int bp_text_store(std::vector<bp_text_entry>& t, const bp_text_entry& e) {
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i].in_use) {
            t[i] = e;
            t[i].in_use = 1;
            return int(i);
        }
    if (t.size() == t.capacity()) t.reserve(2 * t.capacity() + 16);
    t.push_back(e);
    t.back().in_use = 1;
    return int(t.size() - 1);
}

// Same reuse of places as bp_text_store: the returned index is the record's link to its counter.
int bp_counter_new(std::vector<bp_counter_entry>& t, uint32_t initial) {
    bp_counter_entry e;
    e.in_use = 1;
    e.initial = initial;
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i].in_use) {
            t[i] = e;
            return int(i);
        }
    if (t.size() == t.capacity()) t.reserve(2 * t.capacity() + 16);
    t.push_back(e);
    return int(t.size() - 1);
}

// --- adding -----------------------------------------------------------------------------------

int bp_add(debugger_state& d, const bp_add_args& a) {
    breakpoint_store& s = d.bp;
    bp_list_clear(s.removed_while_running);
    breakpoint_record r;
    uint32_t types = a.types, options = a.options;
    // Beside a marker the qualifiers are no types of their own, so their bits move to the same
    // positions in the options.
    if ((types & bpt_markers) && (types & bpt_qualifiers)) {
        options |= types & bpt_qualifiers;
        types &= ~bpt_qualifiers;
    }
    // Spot beside a qualifier becomes an option in the same way. Had a marker already taken the
    // qualifiers away above, this test fails and spot stays a type.
    if ((types & bpt_spot) && (types & bpt_qualifiers)) {
        types &= ~uint32_t(bpt_spot);
        options |= bpo_spot;
    }
    // Looks in the options as well, because a qualifier may just have been moved there.
    const bool program = (types & bpt_program) || (options & bpo_qualifier_p);
    r.start = bp_canonical_address(d, a.start, program);
    r.end = bp_canonical_address(d, end_or_start(a.start, a.end), program);
    r.is_range = a.end ? 1 : 0;
    r.types = types;
    r.options = options;
    r.state = bps_new;
    if ((options & bpo_data) && a.data_condition)
        r.data_condition = datacond_store(s.main.conditions, *a.data_condition);
    if ((options & bpo_condition) && a.condition) r.condition = bp_text_store(s.conditions, *a.condition);
    if ((options & bpo_cmd) && a.command) r.command = bp_text_store(s.commands, *a.command);
    if (options & bpo_count) r.counter = bp_counter_new(s.counters, a.counter_start);
    if (options & bpo_extras) r.task = a.task;
    if ((types & bpt_watch_kinds) && a.data_start) {
        // A single data address is stored as a range of one, with the range mark left unset.
        r.data_start = r.data_end = *a.data_start;
        if (a.data_end) {
            r.data_end = *a.data_end;
            r.data_is_range = 1;
        }
    }
    if (options & bpo_temporary) s.temporaries_present = true;
    // The slot is remembered by index, since the commit below works on the same list.
    const int slot = bp_list_take(s.main);
    s.main.slots[size_t(slot)] = r;
    if (a.flags & baf_no_commit) return 1;
    const int mode = (options & bpo_run_control) ? bcm_quiet : 0;
    const bool valid_before = s.validity >= 0;
    bp_apply(d, mode);
    // Only a change from valid to invalid counts as a refusal; if the list was already invalid
    // before, the new breakpoint is kept.
    if ((a.flags & baf_try) && valid_before && s.validity < 0) {
        // Refused (the commit showed why): the breakpoint is not kept, so
        // the list, and what STOre writes of it, holds only what is set.
        breakpoint_record& added = s.main.slots[size_t(slot)];
        // The commit may have freed the record itself; freeing is done only while it is in use.
        // The second commit then runs quietly, so the error is not shown twice.
        if (added.state) bp_free(s.main, added);
        bp_apply(d, mode | bcm_quiet);
        return -1;
    }
    return bp_apply_to_running(d);
}

int bp_add_types(debugger_state& d, const address_value& start, const address_value& end, uint32_t types) {
    bp_add_args a;
    a.start = start;
    a.end = &end;
    a.types = types;
    // Equal ends make a plain address, not a range of length one, so that is_range stays 0.
    if (start.offset == end.offset && start.mode == end.mode) a.end = nullptr;
    return bp_add(d, a);
}

// --- deleting, enabling ---------------------------------------------------------------------

int bp_delete_range(debugger_state& d, const address_value& start_in, const address_value* end_in, uint32_t types,
                    uint32_t filter) {
    breakpoint_store& s = d.bp;
    bp_list_clear(s.removed_while_running);
    const bool program = types & bpt_program;
    const address_value start = bp_canonical_address(d, start_in, program);
    const address_value end = bp_canonical_address(d, end_or_start(start_in, end_in), program);
    for (size_t i : select_records(d, start, end, types, filter)) {
        keep_removed_copy(d, s.main.slots[i]);
        // Copied by value because bp_list_take below may move the slots.
        const breakpoint_record before = s.main.slots[i];
        if (before.start.offset < start.offset) {
            const int k = bp_list_take(s.main);
            breakpoint_record& piece = s.main.slots[size_t(k)];
            piece = before;
            // Cannot wrap: the record starts below this offset, so it is at least 1. The step up
            // at the other end is guarded likewise by a record end above it.
            piece.end.offset = start.offset - 1;
            piece.is_range = 1;
            // The piece is a new record that has not been placed in the target, so it must not
            // inherit the installed mark.
            piece.state = uint8_t((piece.state & ~bps_installed) | bps_changed);
        }
        if (before.end.offset > end.offset) {
            const int k = bp_list_take(s.main);
            breakpoint_record& piece = s.main.slots[size_t(k)];
            piece = before;
            piece.start.offset = end.offset + 1;
            piece.is_range = 1;
            piece.state = uint8_t((piece.state & ~bps_installed) | bps_changed);
        }
        // Fetched again only now, after both takes, as an earlier reference could point to moved
        // memory.
        breakpoint_record& r = s.main.slots[i];
        r.start.offset = std::max(r.start.offset, start.offset);
        r.end.offset = std::min(r.end.offset, end.offset);
        r.state |= bps_changed;
        r.types &= ~(types & bpt_all);
        if (!r.types) bp_free(s.main, r);
    }
    s.main.dirty = true;
    if (filter & bpf_no_commit) return 1;
    return commit_and_update(d, 0);
}

int bp_delete_types(debugger_state& d, const address_value& start, const address_value& end, uint32_t types) {
    return bp_delete_range(d, start, &end, types, 0);
}

namespace {

// Enables or disables one record; false when it already was so.
bool set_enabled(debugger_state& d, breakpoint_record& r, bool disable) {
    if (disable == bp_disabled(r)) return false;
    keep_removed_copy(d, r);
    if (disable) {
        disable_record(r, 0);
    } else {
        r.options &= ~uint32_t(bpo_disable);
        r.state |= bps_changed;
    }
    return true;
}

}  // namespace

// Acts on whole records: a breakpoint that only overlaps the range is switched entirely, not cut
// as in bp_delete_range. The commit runs even when nothing was switched.
int bp_enable_range(debugger_state& d, const address_value& start_in, const address_value* end_in, uint32_t types,
                    uint32_t filter, bool disable) {
    bp_list_clear(d.bp.removed_while_running);
    const bool program = types & bpt_program;
    const address_value start = bp_canonical_address(d, start_in, program);
    const address_value end = bp_canonical_address(d, end_or_start(start_in, end_in), program);
    for (size_t i : select_records(d, start, end, types, filter)) set_enabled(d, d.bp.main.slots[i], disable);
    return commit_and_update(d, 0);
}

// Returns 1 without a commit when the record already was in the wanted state.
int bp_enable_record(debugger_state& d, breakpoint_record& r, bool disable) {
    bp_list_clear(d.bp.removed_while_running);
    if (!set_enabled(d, r, disable)) return 1;
    return commit_and_update(d, 0);
}

// The record must be one of the main list, not a copy from a derived list, because bp_free works
// out its slot there.
int bp_delete_record(debugger_state& d, breakpoint_record& r) {
    bp_list_clear(d.bp.removed_while_running);
    keep_removed_copy(d, r);
    bp_free(d.bp.main, r);
    return commit_and_update(d, 0);
}

int bp_disable_hit(debugger_state& d, breakpoint_record& r) {
    bp_list_clear(d.bp.removed_while_running);
    keep_removed_copy(d, r);
    disable_record(r, 0);
    return commit_and_update(d, 0);
}

void bp_disable_plain(debugger_state& d) {
    if (target_running(d)) raise_message("#emu_nonstop");
    bp_list_clear(d.bp.removed_while_running);
    bool any = false;
    for (breakpoint_record& r : d.bp.main.slots)
        if (r.state && !(r.options & bpo_not_plain) && (r.types & bpt_plain_kinds)) any |= set_enabled(d, r, true);
    // Commits once for all records, and not at all if none was switched.
    if (any) commit_and_update(d, 0);
}

namespace {

int suspend(debugger_state& d, bool spot_only) {
    bp_list_clear(d.bp.removed_while_running);
    for (breakpoint_record& r : d.bp.main.slots) {
        // Records that are already disabled must not get the suspended mark, or
        // bp_resume_after_stop would enable what was disabled before.
        if (!r.state || bp_disabled(r)) continue;
        if (spot_only && !(r.options & bpo_spot)) continue;
        keep_removed_copy(d, r);
        disable_record(r, bpo_suspended);
    }
    // Makes bp_resume_after_stop do its work even when no temporary breakpoint exists; it returns
    // early while this is false.
    d.bp.temporaries_present = true;
    return commit_and_update(d, 0);
}

}  // namespace

int bp_suspend_all(debugger_state& d) { return suspend(d, false); }
int bp_suspend_spot(debugger_state& d) { return suspend(d, true); }

// Undoes the temporary state of a run: temporary breakpoints are deleted and suspended ones
// enabled again, in one quiet commit. The flag is cleared first, so a second call returns 0 at
// once.
int bp_resume_after_stop(debugger_state& d) {
    breakpoint_store& s = d.bp;
    if (!s.temporaries_present) return 0;
    s.temporaries_present = false;
    bp_list_clear(s.removed_while_running);
    for (breakpoint_record& r : s.main.slots) {
        if (!r.state) continue;
        if (r.options & bpo_temporary) {
            keep_removed_copy(d, r);
            bp_free(s.main, r);
        } else if (r.options & bpo_suspended) {
            r.options &= ~uint32_t(bpo_disable | bpo_suspended);
            r.state |= bps_changed;
        }
    }
    return commit_and_update(d, bcm_quiet);
}

void bp_reset_all(debugger_state& d) {
    breakpoint_store& s = d.bp;
    bool any = false;
    for (const breakpoint_record& r : s.main.slots) any |= r.state != 0;
    if (target_running(d) && any) {
        emu_set_error(d, emu_err_timeout);
        emu_raise_pending_error(d);
    }
    // The derived lists and shared tables go together with the main list, since records refer to
    // table entries by index.
    bp_list_clear(s.main);
    bp_list_clear(s.removed_while_running);
    bp_list_clear(s.index);
    bp_list_clear(s.onchip);
    bp_list_clear(s.hard);
    s.conditions.clear();
    s.commands.clear();
    s.counters.clear();
    // The remembered position refers to the index list that was just emptied.
    s.cache_hit = -1;
    s.select_onchip = s.select_hard = s.select_soft = 0;
    bp_apply(d, 0);
}

void bp_init_counters(debugger_state& d) {
    for (bp_counter_entry& c : d.bp.counters) c.current = 0;
    // A new counter value alone does not alter a record, so each one in use is marked changed for
    // the commit.
    for (breakpoint_record& r : d.bp.main.slots)
        if (r.state) r.state |= bps_changed;
    bp_apply(d, 0);
}

// --- finders ------------------------------------------------------------------------------------

breakpoint_record* bp_find_enabled_at(debugger_state& d, const address_value& a, uint32_t types) {
    breakpoint_list& l = d.bp.main;
    if (l.dirty || l.sorted.empty()) bp_sort_main(d, false);
    // The last record whose start is not above the address.
    const size_t lo = records_not_above(d, l, a);
    if (lo == 0) {
        d.bp.find_position = -1;
        return nullptr;
    }
    // Steps back over neighbours that also cover the address, so the earliest of them wins. With
    // records 0x100 to 0x1FF and 0x120, address 0x130 gives lo 2; first goes from 1 to 0 and the
    // range is returned.
    size_t first = lo - 1;
    while (first > 0 && covers(d, *l.sorted[first - 1], a)) --first;
    for (size_t i = first; i < lo; ++i) {
        breakpoint_record& r = *l.sorted[i];
        if (covers(d, r, a) && (r.types & types) && !bp_disabled(r)) {
            d.bp.find_position = int(i);
            return &r;
        }
    }
    d.bp.find_position = int(lo - 1);
    return nullptr;
}

// Goes through the slots in storage order, so with several matches the result need not be the
// lowest address.
breakpoint_record* bp_find_data_breakpoint(debugger_state& d) {
    for (breakpoint_record& r : d.bp.main.slots)
        if (r.state && !bp_disabled(r) && (r.types & bpt_data_access)) return &r;
    return nullptr;
}

// Maps a record, which may be a copy from a derived list, to its main list record: by identity
// first, then by equal range, space, data condition, types and options. Returns null when there is
// no counterpart.
breakpoint_record* bp_lookup_record(debugger_state& d, const breakpoint_record* r) {
    if (!r) return nullptr;
    breakpoint_list& l = d.bp.main;
    if (r->state & (bps_soft | bps_mark)) {
        for (breakpoint_record& m : l.slots)
            if (&m == r) return &m;
    }
    for (size_t i = 0; i < bp_count(l); ++i)
        if (l.sorted[i] == r) return l.sorted[i];
    for (size_t i = 0; i < bp_count(l); ++i) {
        breakpoint_record& m = *l.sorted[i];
        if (m.start.offset == r->start.offset && m.end.offset == r->end.offset && m.start.mode == r->start.mode &&
            m.data_condition == r->data_condition && m.types == r->types && m.options == r->options)
            return &m;
    }
    return nullptr;
}

// Looks in the derived index list, not the main one. The position is written only on a hit, so
// callers should preset it.
breakpoint_record* bp_find_by_address(debugger_state& d, const address_value& a, int* position) {
    breakpoint_list& l = d.bp.index;
    const size_t n = bp_count(l);
    if (!n) return nullptr;
    auto hit = [&](int i) -> breakpoint_record* {
        d.bp.cache_hit = i;
        if (position) *position = i;
        return l.sorted[size_t(i)];
    };
    auto entry_covers = [&](const breakpoint_record& r) {
        return same_space(d, r.start.mode, a.mode) &&
               (r.start.offset == a.offset || (r.start.offset <= a.offset && r.end.offset >= a.offset));
    };
    // The last hit and its successor first.
    const int c = d.bp.cache_hit;
    // Queries that walk upwards through memory mostly hit here without a search. The position is
    // checked against the present count because the index may have shrunk since.
    if (c >= 0 && size_t(c) < n) {
        if (entry_covers(*l.sorted[size_t(c)])) return hit(c);
        if (size_t(c + 1) < n && entry_covers(*l.sorted[size_t(c + 1)])) return hit(c + 1);
    }
    const size_t lo = records_not_above(d, l, a);
    // Only the nearest entry below is tried, which is enough as long as index entries do not
    // overlap.
    if (lo > 0 && entry_covers(*l.sorted[lo - 1])) return hit(int(lo - 1));
    return nullptr;
}

// Joins the types of all index entries that touch count addresses from the given one; a count of 0
// or an empty index gives 0.
uint32_t bp_flags_in_range(debugger_state& d, const address_value& a, uint32_t count) {
    breakpoint_list& l = d.bp.index;
    const size_t n = bp_count(l);
    if (!n || !count) return 0;
    // Computed in 64 bits so a range at the top does not wrap: 0xFFFFFFF0 with count 0x20 ends at
    // 0x10000000F, still above every start.
    const uint64_t last = uint64_t(a.offset) + count - 1;
    // The first entry that ends at or after the address.
    size_t i = 0;
    int at = -1;
    if (bp_find_by_address(d, a, &at)) i = size_t(at);
    else
        while (i < n && (l.sorted[i]->end.offset < a.offset || !same_space(d, l.sorted[i]->start.mode, a.mode))) ++i;
    uint32_t flags = 0;
    for (; i < n; ++i) {
        const breakpoint_record& r = *l.sorted[i];
        // Spaces are sorted one after another, so the first entry of another space ends the run.
        if (bp_spaces_significant(d) && r.start.mode != a.mode) break;
        if (r.start.offset > last) break;
        if (r.end.offset >= a.offset) flags |= r.types & bpt_all;
    }
    return flags;
}

// Reads memory and puts the saved code back over installed software breakpoints, so the caller
// sees the program's own bytes. A read that does not return 1 is passed on with the buffer left as
// the read left it.
int mem_read_without_patches(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length) {
    const int result = mem_read(d, a, length, 0, buffer);
    if (result != 1) return result;
    const uint64_t first = a.offset, last = uint64_t(a.offset) + length;  // [first, last)
    for (const breakpoint_record& r : d.bp.main.slots) {
        if (!r.state || !bp_is(r, bps_soft) || !bp_is(r, bps_installed)) continue;
        if (!same_space(d, r.start.mode, a.mode)) continue;
        // A record without a stored width falls back to the code variant's size, 2 or 4 bytes.
        const uint32_t width = r.patch_width ? r.patch_width : ((r.start.mode & acc_variant_v) ? 2 : 4);
        for (uint32_t k = 0; k < width; ++k) {
            const uint64_t at = uint64_t(r.start.offset) + k;
            // Each byte is tested alone, as a patch may straddle the edge of the buffer: reading 4
            // bytes at 0x1002 over a 4-byte patch at 0x1000 restores buffer bytes 0 and 1 from
            // saved bytes 2 and 3.
            if (at >= first && at < last) buffer[at - first] = r.saved_code[k];
        }
    }
    return result;
}

// --- trigger event numbers -------------------------------------------------------------------

namespace {
// Isolates the lowest set bit by two's complement: 0b1100 gives 0b0100, and 0 stays 0, which the
// callers turn into -1.
uint32_t lowest_bit(uint32_t w) { return w & (~w + 1); }
int marker_rank(uint32_t bit) {
    switch (bit) {
    case bpt_alpha: return 0;
    case bpt_beta: return 1;
    case bpt_charly: return 2;
    case bpt_delta: return 3;
    case bpt_echo: return 4;
    default: return -1;
    }
}
}  // namespace

int bp_trigger_event_by_width(debugger_state& d, uint32_t types) {
    const uint32_t bit = lowest_bit(types);
    if (bit < bpt_read || bit > bpt_echo) return -1;
    switch (d.bp.services.analyser_channel_width(d, bit)) {
    case 1: return 526;
    case 2: return 532;
    case 4: return 539;
    case 8: return 545;
    default: return -1;
    }
}

// A marker bound as first or second takes precedence, then its analyser channel 0 to 3, then its
// rank. Charly, unbound and without a channel, has rank 2 and gives 515.
int bp_trigger_event_by_marker(debugger_state& d, uint32_t types) {
    const uint32_t bit = lowest_bit(types);
    const int rank = marker_rank(bit);
    if (rank < 0) return -1;
    uint32_t first = 0, second = 0;
    d.bp.services.markers_bound(d, &first, &second);
    if (first & bit) return 519;
    if (second & bit) return 520;
    const int channel = d.bp.services.marker_channel(d, bit);
    if (channel >= 0 && channel <= 3) return 513 + channel;
    return 513 + rank;
}

int bp_trigger_event_fixed(uint32_t types) {
    const int rank = marker_rank(lowest_bit(types));
    // Counts downwards, unlike the fallback above: alpha gives 520 and echo 516.
    return rank < 0 ? -1 : 520 - rank;
}

}  // namespace ksx
