/*
 * Offers short forms for adding, deleting and running to breakpoints, and answers which breakpoint
 * types cover given addresses. The adding and deleting calls fill in arguments and hand over to
 * the general list functions. The queries all end in one walk over the sorted address index, so
 * they see the state of its last rebuild rather than list changes made since.
 */
#include "debug/bp_query.h"

#include "debug/address_classes.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"

namespace ksx {

int bp_add_simple(debugger_state& d, uint32_t types, int address_kind, const address_value& start,
                  const address_value& end) {
    bp_add_args a;
    a.start = start;
    // The end address counts only for the range kind; for other kinds a null pointer goes on and
    // the caller's end is ignored.
    a.end = address_kind == bp_address_kind_range ? &end : nullptr;
    a.types = types;
    return bp_add(d, a);
}

int bp_delete_simple(debugger_state& d, uint32_t types, int address_kind, const address_value& start,
                     const address_value& end) {
    return bp_delete_range(d, start, address_kind == bp_address_kind_range ? &end : nullptr, types, 0);
}

int bp_add_temporary(debugger_state& d, const address_value& at) {
    bp_add_args a;
    a.start = at;
    a.types = bpt_program;
    a.options = bpo_temporary | bpo_run_control;
    a.flags = baf_no_commit;
    bp_add(d, a);
    // The outcome is read from the list's validity, as bp_add's own result is dropped.
    return d.bp.validity < 0 ? -1 : 0;
}

void go_to_address(debugger_state& d, const address_value& at) {
    bp_add_args a;
    a.start = at;
    a.types = bpt_program;
    a.options = bpo_temporary;
    // The breakpoint has to be in the list before the go is requested, or the target would start
    // without its stop.
    bp_add(d, a);
    d.bp.services.go(d, go_till_mode);
}

void bp_types_for_addresses(debugger_state& d, uint32_t* first, uint32_t* second, const address_value& a,
                            uint32_t count, int mode) {
    // Clearing the outputs first lets every early exit below leave valid "no breakpoint" answers;
    // second may be null, first may not.
    for (uint32_t i = 0; i < count; ++i) {
        first[i] = 0;
        if (second) second[i] = 0;
    }
    if (class_register_space(a.mode) || !count) return;  // register spaces carry no breakpoints
    const uint32_t mask = (mode == 2 || mode == -2) ? bpi_classes : 0xFFFFFFFFu;
    const address_value key = bp_canonical_address(d, a, true);
    breakpoint_list& l = d.bp.index;
    const size_t n = bp_count(l);
    if (!n) return;
    const bool significant = bp_spaces_significant(d);
    // The entry covering the first address, or the first one after it.
    int position = -1;
    size_t k = 0;
    if (bp_find_by_address(d, key, &position)) k = size_t(position);
    else
        while (k < n && (l.sorted[k]->end.offset < key.offset ||
                         (significant && l.sorted[k]->start.mode < key.mode)))
            ++k;
    for (uint32_t i = 0; i < count && k < n; ++i) {
        // The sum is 64 bits wide so that a run near the top of the offset range does not wrap to
        // low addresses.
        const uint64_t at = uint64_t(key.offset) + i;
        const breakpoint_record* e = l.sorted[k];
        if (significant && e->start.mode != key.mode) break;
        if (at > e->end.offset) {
            // One step per address is enough while index entries do not overlap. With entries
            // 0x100..0x103 and 0x106, a query of six from 0x102 moves on at 0x104, reports nothing
            // there or at 0x105, hits at 0x106 and stops at 0x107.
            if (++k == n) break;
            e = l.sorted[k];
            if (significant && e->start.mode != key.mode) break;
        }
        if (at >= e->start.offset && at <= e->end.offset) {
            first[i] = e->types & mask;
            if (second) second[i] = e->options & mask;
        }
    }
}

uint32_t bp_types_at(debugger_state& d, const address_value& a) {
    uint32_t w = 0;
    bp_types_for_addresses(d, &w, nullptr, a, 1, 0);
    return w;
}

uint32_t bp_types_over(debugger_state& d, uint32_t offset, uint32_t access_class, uint32_t size) {
    uint32_t types = 0;
    // Types are gathered byte by byte, and at most the first 8 bytes are examined however large
    // size is.
    for (uint32_t i = 0; i < size && i < 8; ++i) {
        address_value a{};
        a.offset = offset + i;
        a.mode = access_class;
        types |= bp_types_at(d, a);
    }
    return types;
}

void bp_types_two_at(debugger_state& d, const address_value& a, uint32_t* first, uint32_t* second) {
    bp_types_for_addresses(d, first, second, a, 1, 0);
}

}  // namespace ksx
