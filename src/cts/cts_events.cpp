/*
 * Keeps the event nodes of a recorded run in pages of 2^interval_shift records each. A search that
 * meets an unloaded page has cts_event_page_fill replay that stretch through cts_seek with
 * fill_mode set, and the marks and cts_event_add_instruction then put nodes into it. Nodes and
 * value lines live in their page's pool, so a node pointer lasts only until the page is refilled,
 * condensed, evicted or freed. cts_event_pages_setup has to size the page table first. A page
 * whose nodes agree in the compared display flags can shrink to that one value, from which its
 * later nodes start.
 */
#include "cts/cts_events.h"

#include <algorithm>
#include <cstring>

#include "cts/cts_replay.h"

namespace ksx {

namespace {

// Eviction starts at 120 loaded pages and goes down to 100, so that it does not run again for each
// new page.
constexpr int evict_from = 120;
constexpr int evict_to = 100;
// The display bits that must be equal in all nodes of a page before its nodes may be dropped for
// one shared value.
constexpr uint16_t compared_display = 0xC9;

int shift(const cts_state& c) { return c.interval_shift; }

int32_t first_record(const cts_state& c) { return c.run ? c.run->first : 0; }

cts_event_page* page_at(cts_state& c, int32_t i) {
    cts_event_state& ev = cts_events(c);
    if (i < 0 || i >= int32_t(ev.pages.size())) return nullptr;
    return &ev.pages[size_t(i)];
}

// A page without nodes gets its pool (the first use counts a loaded page).
void open_page(cts_state& c, cts_event_page& pg) {
    cts_event_state& ev = cts_events(c);
    if (pg.first) return;
    if (!pg.pool) {
        pg.pool = std::make_unique<cts_pool>();
        ++ev.loaded;
    }
    // A page can still own a pool while it has no nodes; the reset lets the new nodes start in an
    // empty one.
    pg.pool->reset();
    pg.created = uint16_t(pg.created | 1);
    pg.first = pg.last = nullptr;
    pg.use_stamp = ++ev.use_counter;
}

// The extra bytes lie directly behind the node, zeroed with it, and share its lifetime. A
// function_start of all ones means that no function is known for the address.
cts_event_node* alloc_node(cts_event_page& pg, size_t extra) {
    auto* n = static_cast<cts_event_node*>(pg.pool->alloc(sizeof(cts_event_node) + extra));
    std::memset(n, 0, sizeof(cts_event_node) + extra);
    n->function_start = 0xFFFFFFFFu;
    return n;
}

// Appends, then moves the node to its place by position (equal positions
// keep their creation order).
void insert_sorted(cts_event_page& pg, cts_event_node* n) {
    n->previous = pg.last;
    n->next = nullptr;
    if (pg.last) pg.last->next = n; else pg.first = n;
    pg.last = n;
    // Nodes that arrive in order end here. Otherwise the old last node has a greater position, so
    // the walk below finds a place before it: with 10, 20, 30 in the list, a second 20 goes
    // between the first 20 and 30.
    if (!n->previous || n->previous->position <= n->position) return;
    // Unlink and walk to the first node with a greater position.
    n->previous->next = nullptr;
    pg.last = n->previous;
    cts_event_node* at = pg.first;
    while (at && at->position <= n->position) at = at->next;
    n->next = at;
    n->previous = at ? at->previous : pg.last;
    if (n->previous) n->previous->next = n; else pg.first = n;
    if (at) at->previous = n; else pg.last = n;
}

// Checkpoints are counted from the window's first page, not from the run's: with low at 3, page 5
// has checkpoint 2. Null if there is no run or no such checkpoint.
cts_context* checkpoint_of(cts_state& c, int32_t page) {
    if (!c.run) return nullptr;
    const int32_t i = page - cts_events(c).low;
    if (i < 0 || i >= int32_t(c.run->checkpoints.size())) return nullptr;
    return c.run->checkpoints[size_t(i)];
}

// The variables' defaults: none known.
int no_variables(cts_state&, uint32_t, int, uintptr_t*, int) { return 0; }
bool never_valid(cts_state&, uintptr_t, uint32_t) { return false; }
bool no_format(cts_state&, uintptr_t, int, std::string*) { return false; }

// The name field of the variables valid at the address: the longest of
// their names (the formatter pads to it where names are aligned).
int name_width(cts_state& c, const uintptr_t* variables, int count, uint32_t address) {
    // Variables not valid at the address do not widen the field; with none valid the width is 0.
    int width = 0;
    for (int i = 0; i < count; ++i)
        if (c.hll.valid_at(c, variables[i], address)) width = std::max(width, c.hll.name_length(c, variables[i]));
    return width;
}

// A value line in the page's pool, appended to a node's list.
void append_value(cts_event_page& pg, cts_event_node& n, int list, const std::string& text) {
    // Longer text is cut to cts_hll_cells. The length is stored and no terminator is written, so
    // readers must go by length.
    const size_t length = std::min<size_t>(text.size(), cts_hll_cells);
    auto* v = static_cast<cts_value_line*>(pg.pool->alloc(sizeof(cts_value_line) + length));
    v->next = nullptr;
    v->length = uint16_t(length);
    std::memcpy(v->text, text.data(), length);
    // Walking to the end of the list keeps the lines in the order they were added.
    cts_value_line** at = &n.values[list];
    while (*at) at = &(*at)->next;
    *at = v;
}

cts_event_page* page_of_node(cts_state& c, const cts_event_node& n) {
    const int32_t i = cts_event_page_index(c, n.position);
    return i < 0 ? nullptr : page_at(c, i);
}

// The pending line ends at the node that follows it: what it changed, and
// a call's locals as they stand after its first line.
void close_pending_line(cts_state& c, cts_event_state& ev, uint32_t address, uint16_t kind) {
    // `address` and `kind` belong to the node that follows. If that is no call, the pending line
    // has nothing nested and loses both flags; the changed values and the locals are added only if
    // it starts a line.
    cts_event_node* pending = ev.pending_line;
    if (!pending) return;
    if (!(kind & ceb_call))
        pending->display = uint16_t(pending->display & ~(cdf_nested_lines_shown | cdf_nested_lines_hidden));
    if (!(kind & ceb_line)) return;
    // The pending line may lie in an earlier page than the new node. Its values must come from its
    // own page's pool, or they could be freed before it.
    cts_event_page* pg = page_of_node(c, *pending);
    if (!pg || !pg->pool) return;
    // Formatted as at the line's start, so that only values differ.
    for (int i = 0; i < ev.slot_count; ++i) {
        if (!c.hll.valid_at(c, ev.slots[i], address)) continue;
        std::string text;
        if (c.hll.format(c, ev.slots[i], ev.slot_width, &text) && text != ev.slot_text[i])
            append_value(*pg, *pending, cvl_changed, text);
    }
    // Only a pending node that is itself a call gets locals; they are looked up at its own
    // address, not at that of the next line.
    if (pending->event_bits & ceb_call) {
        uintptr_t locals[cts_hll_slots];
        const int n = c.hll.variables(c, pending->address, chw_locals, locals, cts_hll_slots);
        const int local_width = name_width(c, locals, n, pending->address);
        for (int i = 0; i < n; ++i) {
            std::string text;
            if (c.hll.format(c, locals[i], local_width, &text)) append_value(*pg, *pending, cvl_locals, text);
        }
    }
}

}  // namespace

int cts_hll_unnamed(cts_state&, uintptr_t) { return 0; }

// With these defaults every entry can be called without a null test, and as no variables are
// reported, no value lines arise.
cts_hll_services cts_hll_default_services() { return {no_variables, never_valid, no_format, cts_hll_unnamed}; }

// Creates the state on first use. Functions that must not create it, such as cts_event_mark, test
// c.events first.
cts_event_state& cts_events(cts_state& c) {
    if (!c.events) c.events = std::make_shared<cts_event_state>();
    return *c.events;
}

// Gives -1 for a position outside the window's pages. With a shift of 10 and a first record of
// -5000, record -3000 gives 2000 >> 10, page 1.
int32_t cts_event_page_index(cts_state& c, cts_position p) {
    cts_event_state& ev = cts_events(c);
    const int32_t i = int32_t((int64_t(cts_record_of(p)) - first_record(c)) >> shift(c));
    if (i < ev.low || i >= ev.high) return -1;
    return i;
}

void cts_event_pages_setup(cts_state& c) {
    if (!c.run) return;
    cts_event_state& ev = cts_events(c);
    const int k = shift(c);
    const cts_run& r = *c.run;
    // Rounded up so that a partial last page counts: 2500 records at a shift of 10 give 3523 >>
    // 10, 3 pages.
    const int32_t n = int32_t(((int64_t(r.last_plus_one) - r.first) + (int64_t(1) << k) - 1) >> k);
    // With an unchanged page count the pages and their nodes stay; otherwise all nodes are
    // dropped.
    if (int32_t(ev.pages.size()) != n) {
        ev.pages.clear();
        ev.pages.resize(size_t(std::max(n, 0)));
        ev.loaded = 0;
    }
    // The window's start rounds down and its end up, so pages it covers only in part are included.
    // `high` is one past the last page.
    ev.low = (r.window_start - r.first) >> k;
    ev.high = int32_t(((int64_t(r.window_end) - r.first) + (int64_t(1) << k) - 1) >> k);
}

namespace {
void reset_bookkeeping(cts_state& c, cts_event_state& ev) {
    ev.loaded = 0;
    ev.use_counter = 0;
    ev.build_counter = 0;
    // These pointers lead into page pools and must not outlive them.
    ev.current_node = ev.pending_line = nullptr;
    // Nothing is processed any more.
    if (c.run) c.run->source_generation = -1;
    if (c.background) c.background->source_generation = -1;
}
}  // namespace

void cts_event_pages_free(cts_state& c) {
    if (!c.events) return;
    cts_event_state& ev = *c.events;
    ev.pages.clear();
    reset_bookkeeping(c, ev);
}

// Keeps nodes and pools but marks the pages as not loaded. The next search replays them, and
// cts_event_page_fill can carry the display flags over from the old nodes. `loaded` stays, since
// it counts pools.
void cts_event_pages_unload(cts_state& c) {
    if (!c.events) return;
    for (cts_event_page& pg : c.events->pages) {
        pg.load_state = 0;
        pg.created = 0;
        pg.use_stamp = 0;
    }
}

// Drops the nodes of pages with uniform flags and keeps only the flags. Pages with mixed flags
// keep their nodes, because one value could not hold them; their next fill copies the flags
// across.
void cts_event_pages_condense(cts_state& c) {
    if (!c.events || c.events->pages.empty()) {
        cts_event_pages_free(c);
        return;
    }
    cts_event_state& ev = *c.events;
    for (cts_event_page& pg : ev.pages) {
        if (pg.first) {
            const uint16_t common = uint16_t(pg.first->display & compared_display);
            bool same = true;
            for (cts_event_node* n = pg.first; n && same; n = n->next)
                if ((n->display & compared_display) != common) same = false;
            if (same) {
                pg.display = common;
                pg.pool.reset();
                pg.first = pg.last = nullptr;
            }
        }
        pg.load_state = 0;
        pg.created = 0;
        pg.use_stamp = 0;
    }
    reset_bookkeeping(c, ev);
}

// Null outside the window, or if a page that has nodes but is not loaded can't be filled. During a
// fill load_state is 2, so the node is added without starting another fill.
cts_event_node* cts_event_node_create(cts_state& c, cts_position p) {
    const int32_t i = cts_event_page_index(c, p);
    if (i < 0) return nullptr;
    cts_event_page& pg = *page_at(c, i);
    if (!pg.first) open_page(c, pg);
    else if (pg.load_state == 0 && !cts_event_page_fill(c, i)) return nullptr;
    cts_event_node* n = alloc_node(pg, 0);
    n->position = p;
    // A new node starts with the flags its page was condensed or evicted with.
    n->display = uint16_t(pg.display | cdf_node);
    insert_sorted(pg, n);
    return n;
}

void cts_event_mark(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, uint16_t bits) {
    if (!c.events || c.events->pages.empty()) return;
    cts_event_state& ev = *c.events;
    const int32_t i = cts_event_page_index(c, p);
    if (i < 0) return;
    // Nodes are made only during a fill and only before its end, since the replay may run past the
    // page. The checkpoint's has_events is set in either case.
    if (ev.fill_mode && p < c.fill_limit) {
        cts_event_node* n = cts_event_node_find(c, p, 0);
        if (!n) {
            n = cts_event_node_create(c, p);
            if (n) {
                n->caller_words[0] = w0;
                n->caller_words[1] = w1;
            }
        }
        // Several events at one position share a node: the bits add up, and the caller words stay
        // those of the first.
        if (n) n->event_bits = uint16_t(n->event_bits | bits);
    }
    if (cts_context* x = checkpoint_of(c, i)) x->has_events = 1;
}

void cts_mark_flow_lost(cts_state& c, cts_position p, uint32_t w0, uint32_t w1) {
    cts_event_mark(c, p, w0, w1, ceb_flow_lost);
    if (c.run) ++c.run->context.gaps;
}
void cts_mark_interrupt(cts_state& c, cts_position p, uint32_t w0, uint32_t w1) {
    cts_event_mark(c, p, w0, w1, ceb_interrupt);
}
void cts_mark_speculation_start(cts_state& c, cts_position p, uint32_t w0, uint32_t w1) {
    cts_event_mark(c, p, w0, w1, ceb_speculation_start);
}
void cts_mark_speculation_end(cts_state& c, cts_position p, uint32_t w0, uint32_t w1) {
    cts_event_mark(c, p, w0, w1, ceb_speculation_end);
}
void cts_mark_task_switch(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, const void* task) {
    cts_event_mark(c, p, w0, w1, ceb_task);
    // The node is looked up only in fill mode; outside it the search would itself fill the page.
    // The node keeps the task pointer, not a copy of the task.
    if (cts_event_node* n = cts_events(c).fill_mode ? cts_event_node_find(c, p, 0) : nullptr) n->task = task;
}
void cts_mark_group_change(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, uint32_t address) {
    cts_event_mark(c, p, w0, w1, ceb_group);
    if (cts_event_node* n = cts_events(c).fill_mode ? cts_event_node_find(c, p, 0) : nullptr) n->address = address;
}

cts_event_node* cts_event_add_instruction(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, uint32_t address,
                                          uint32_t access_class, const uint8_t* code, int length, uint16_t step_word,
                                          const uint32_t* access_records, int access_count, uint16_t kind_bits) {
    cts_event_state& ev = cts_events(c);
    const int32_t i = cts_event_page_index(c, p);
    if (i < 0) return nullptr;
    cts_event_page& pg = *page_at(c, i);
    if (!pg.first) open_page(c, pg);
    if (!pg.pool) return nullptr;
    // The extra bytes hold the access list with its end mark, then the cache bytes, then the code.
    // Two accesses, cache mode and 4 code bytes take 12 + 12 + 4 = 28 bytes, with the code at
    // offset 24. The list comes first so that an odd code length can't spoil its alignment.
    const size_t list_bytes = access_count > 0 ? sizeof(uint32_t) * size_t(access_count + 1) : 0;
    const size_t cache_bytes = c.cache_mode ? 12 : 0;
    const size_t code_bytes = code ? size_t(length) : 0;
    cts_event_node* n = alloc_node(pg, list_bytes + cache_bytes + code_bytes);
    auto* data = reinterpret_cast<uint8_t*>(n + 1);
    if (list_bytes) {
        auto* list = reinterpret_cast<uint32_t*>(data);
        std::memcpy(list, access_records, sizeof(uint32_t) * size_t(access_count));
        list[access_count] = cts_access_list_end;
        n->access_list = list;
    }
    if (cache_bytes) n->cache_information = data + list_bytes;
    if (code_bytes) {
        std::memcpy(data + list_bytes + cache_bytes, code, code_bytes);
        n->code = data + list_bytes + cache_bytes;
        // The field has eight bits, so the code may be at most 255 bytes long.
        n->code_length = uint8_t(code_bytes);
    }
    n->position = p;
    n->event_bits = kind_bits;
    n->step_word = step_word;
    n->display = uint16_t(pg.display | cdf_node);
    n->address = address;
    n->access_class = access_class;
    n->caller_words[0] = w0;
    n->caller_words[1] = w1;
    if (kind_bits & ceb_line) {
        pg.created = uint16_t(pg.created | 2);
        // Whether nested lines start shown or hidden follows the functions flag inherited from the
        // page; the calls below do the same for nested functions.
        n->display = uint16_t(n->display | ((n->display & cdf_functions) ? cdf_nested_lines_shown
                                                                           : cdf_nested_lines_hidden));
    }
    if (kind_bits & ceb_call)
        n->display = uint16_t(n->display | ((n->display & cdf_functions) ? cdf_nested_functions_shown
                                                                           : cdf_nested_functions_hidden));
    uint32_t start = 0, end = 0;
    if (c.services.function_at(c, address, &start, &end)) n->function_start = start;
    if (kind_bits & (ceb_line | ceb_call | ceb_return)) {
        // Must come before the slots are filled anew below, because it compares against the texts
        // saved at the previous line's start.
        close_pending_line(c, ev, address, kind_bits);
        ev.pending_line = nullptr;
        ev.slot_count = 0;
    }
    insert_sorted(pg, n);
    if (kind_bits & ceb_line) {
        // The values before the line runs; the line is followed until the
        // next one starts.
        ev.slot_count = c.hll.variables(c, address, chw_scope, ev.slots, cts_hll_slots);
        ev.slot_width = name_width(c, ev.slots, ev.slot_count, address);
        for (int i = 0; i < ev.slot_count; ++i) {
            // Cleared first, so that a variable that can't be formatted now does not keep an older
            // line's text for the comparison.
            ev.slot_text[i].clear();
            if (c.hll.format(c, ev.slots[i], ev.slot_width, &ev.slot_text[i]))
                append_value(pg, *n, cvl_before, ev.slot_text[i]);
        }
        ev.pending_line = n;
    }
    if (kind_bits & ceb_return) {
        uintptr_t values[cts_hll_slots];
        const int count = c.hll.variables(c, address, chw_return, values, cts_hll_slots);
        for (int i = 0; i < count; ++i) {
            std::string text;
            // Return values use the same list as a call's locals, with width 0 because their names
            // are not aligned.
            if (c.hll.format(c, values[i], 0, &text)) append_value(pg, *n, cvl_locals, text);
        }
    }
    ev.current_node = n;
    return n;
}

int cts_event_page_fill(cts_state& c, int32_t index) {
    cts_event_state& ev = cts_events(c);
    cts_event_page* pg = page_at(c, index);
    if (!pg || !c.run) return 0;
    // load_state is 0 for not loaded, 2 while filling and 1 once filled. After a failed seek it
    // stays 2, so searches use the nodes present and do not replay again.
    pg->load_state = 2;
    cts_event_pages_evict(c);
    // The old nodes keep their display flags for the new ones.
    std::unique_ptr<cts_pool> old_pool;
    cts_event_node* old_first = pg->first;
    if (pg->first) {
        // Holding the old pool here keeps the old nodes readable until their flags are copied;
        // they are gone on return. The count drops because open_page counts the new pool.
        old_pool = std::move(pg->pool);
        pg->pool.reset();
        --ev.loaded;
    }
    pg->first = pg->last = nullptr;
    const cts_position start = cts_at_record((int64_t(index) << shift(c)) + c.run->first);
    const cts_position saved_current = c.current;
    const bool was_fill = ev.fill_mode;
    ev.fill_mode = true;
    ev.pending_line = nullptr;
    // One page past the start: the first position whose marks no longer make nodes.
    c.fill_limit = cts_at_record(cts_record_of(start) + (int64_t(1) << shift(c)));
    int ok = 0;
    ok = cts_seek(c, csk_fill, start, 0, 0);
    ev.fill_mode = was_fill;
    c.current = saved_current;
    if (c.run) c.run->current = cts_no_position;
    // Looked up again, so that no pointer from before the replay is used.
    pg = page_at(c, index);
    if (!pg) return 0;
    // Flags are copied only as far as the positions match. Old nodes at 10, 20, 30 and new ones at
    // 10, 25, 30 pass on the flags of 10 alone.
    for (cts_event_node *o = old_first, *n = pg->first; o && n && o->position == n->position;
         o = o->next, n = n->next)
        n->display = o->display;
    // A stretch without events still gets a pool, so it counts as loaded and can be evicted like
    // the others.
    if (!pg->pool && !pg->first) open_page(c, *pg);
    if (ok) pg->load_state = 1;
    return ok;
}

void cts_event_pages_evict(cts_state& c) {
    cts_event_state& ev = cts_events(c);
    if (ev.loaded < evict_from) return;
    while (ev.loaded > evict_to) {
        // The least recently used page goes first. Pages that a search used in the current build
        // are passed over, since its nodes may still be in use; if only such pages remain, the
        // count stays above the limit.
        cts_event_page* pick = nullptr;
        for (cts_event_page& pg : ev.pages)
            if (pg.pool && pg.build_stamp != ev.build_counter && (!pick || pg.use_stamp < pick->use_stamp))
                pick = &pg;
        if (!pick) return;
        uint16_t common = pick->first ? uint16_t(pick->first->display & compared_display) : pick->display;
        bool same = true;
        for (cts_event_node* n = pick->first; n; n = n->next)
            if ((n->display & compared_display) != common) same = false;
        if (!same) {
            // Mixed flags would be lost, so this page is kept. Its fresh stamp makes the next call
            // try another one, and this call ends.
            pick->use_stamp = ++ev.use_counter;
            return;
        }
        pick->display = common;
        pick->pool.reset();
        pick->first = pick->last = nullptr;
        pick->load_state = 0;
        --ev.loaded;
    }
}

// Mode 0 finds the node exactly at p, mode 1 the last one before p, mode 2 the first at or after
// p, and mode 3 the window's first node already present, without loading.
cts_event_node* cts_event_node_find(cts_state& c, cts_position p, int mode) {
    cts_event_state& ev = cts_events(c);
    auto load = [&](int32_t i) -> cts_event_page* {
        cts_event_page* pg = page_at(c, i);
        if (!pg) return nullptr;
        if (pg->load_state == 0) {
            // The deadline, 0 for none, is tested only before a fill, so loaded pages are still
            // searched after it. timed_out tells the caller that null does not mean there is no
            // node.
            if (ev.deadline && c.services.now_ms(c) > ev.deadline) {
                ev.timed_out = true;
                return nullptr;
            }
            if (!cts_event_page_fill(c, i)) return nullptr;
            pg = page_at(c, i);
        }
        pg->use_stamp = ++ev.use_counter;
        pg->build_stamp = ev.build_counter;
        return pg;
    };
    if (mode == 3) {
        for (int32_t i = ev.low; i < ev.high; ++i)
            if (cts_event_page* pg = page_at(c, i); pg && pg->first) return pg->first;
        return nullptr;
    }
    int32_t i = cts_event_page_index(c, p);
    if (mode == 0) {
        if (i < 0) return nullptr;
        // During a fill the page is read as it stands; loading here could start a fill within the
        // fill.
        cts_event_page* pg = ev.fill_mode ? page_at(c, i) : load(i);
        for (cts_event_node* n = pg ? pg->first : nullptr; n; n = n->next)
            if (n->position == p) return n;
        return nullptr;
    }
    if (mode == 1) {
        if (i < 0) i = cts_record_of(p) < first_record(c) ? -1 : ev.high - 1;
        for (; i >= ev.low; --i) {
            cts_event_page* pg = load(i);
            // A page that can't be loaded ends the search, as skipping it could return a node that
            // is not the nearest.
            if (!pg) return nullptr;
            for (cts_event_node* n = pg->last; n; n = n->previous)
                if (n->position < p) return n;
        }
        return nullptr;
    }
    if (i < 0) i = cts_record_of(p) < first_record(c) ? ev.low : ev.high;
    for (; i < ev.high; ++i) {
        cts_event_page* pg = load(i);
        if (!pg) return nullptr;
        for (cts_event_node* n = pg->first; n; n = n->next)
            if (n->position >= p) return n;
    }
    return nullptr;
}

cts_event_node* cts_event_next_node(cts_state& c, const cts_event_node* n) {
    if (n->next) return n->next;
    // Nodes at equal positions share a page and are linked there, so searching from one position
    // further misses none.
    return cts_event_node_find(c, n->position + 1, 2);
}

cts_event_node* cts_event_previous_node(cts_state& c, const cts_event_node* n) {
    if (n->previous) return n->previous;
    return cts_event_node_find(c, n->position, 1);
}

// Needs an exact match. Entries store offsets from their page's first record, so the page's base
// is added before comparing. Null if the page's checkpoint has no function list.
const cts_function_entry* cts_function_entry_at(cts_state& c, cts_position p) {
    if (!c.run) return nullptr;
    const int32_t i = cts_event_page_index(c, p);
    cts_context* x = i >= 0 ? checkpoint_of(c, i) : nullptr;
    if (!x || !x->functions) return nullptr;
    const cts_position base = cts_at_record((int64_t(i) << shift(c)) + c.run->first);
    for (int32_t j = 0; j < x->function_count; ++j)
        if (base + x->functions[j].offset == p) return &x->functions[j];
    return nullptr;
}

}  // namespace ksx
