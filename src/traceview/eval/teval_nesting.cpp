// Function nesting and time accumulation: one stack of open calls per task,
// the statistic entry of every function (per task, per caller in the call
// tree), the charging of each completed call's times, the repair of the
// stack when a return arrives for a call it never saw, the merging of
// entries that turn out to be one function, and the change list that the
// charts and the trace list read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "expr/std_address.h"
#include "flow/marks/group_store.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/teval_task_states.h"

namespace ksx {

namespace {

// The task modes are ordered, and from ttl_tracked upwards the same address gets one entry per
// task. Below that, entries of different tasks fall together. The comparisons with ttl_tracked and
// ttl_per_task elsewhere in this file rely on the same order.
bool keyed_by_task(const teval_state& s) { return s.task_mode >= ttl_tracked; }
bool keyed_by_parent(const teval_state& s) { return s.mode == tem_tree; }
// With linkage on, a completed call is charged to the entry of its caller, and then only if the
// called address equals s.linkage_target. In the other modes the option bit has no effect.
bool linkage_on(const teval_state& s) { return (s.options & 1) && (s.mode == tem_function || s.mode == tem_tree); }

// Task and parent go into the sum only in the modes where same_key compares them, so both
// functions must change together. The + 1 maps teval_none to 0. In tree mode with task keys,
// address 0x1000, task 2 and parent 5 give 4096 + 3 + 6 = 4105, taken modulo the table size.
uint32_t hash_start(const teval_state& s, uint32_t address, int32_t task, int32_t parent) {
    uint64_t k = address;
    if (keyed_by_task(s)) k += uint32_t(task + 1);
    if (keyed_by_parent(s)) k += uint32_t(parent + 1);
    return uint32_t(k % teval_hash_slots);
}

// Two keys that differ only in task or parent count as equal when the mode does not separate them.
// This is how calls of a function from several callers share one entry outside tree mode.
bool same_key(const teval_state& s, const teval_entry& e, uint32_t address, uint32_t cls, int32_t task,
              int32_t parent) {
    if (e.key_address != address || e.key_class != cls) return false;
    if (keyed_by_task(s) && e.task != task) return false;
    if (keyed_by_parent(s) && e.parent != parent) return false;
    return true;
}

void hash_insert(teval_state& s, int32_t slot) {
    const teval_entry& e = s.entries[size_t(slot)];
    uint32_t h = hash_start(s, e.key_address, e.task, e.parent);
    // Linear probing with a fixed step: the lookup follows the same sequence from the same start,
    // so an entry must be inserted at the first free place on it.
    for (int i = 0; i < teval_hash_slots; ++i) {
        if (s.hash[h] == teval_none) {
            s.hash[h] = slot;
            return;
        }
        h = (h + teval_hash_step) % teval_hash_slots;
    }
}

// Fits a name into the entry's width: right-aligned with leading blanks, or
// the cut mark and the last width - 1 characters.
void fit_name(teval_entry& e, const std::string& text, int width) {
    // With width 10, "main" becomes six blanks and "main". With width 8, "initialize" becomes the
    // cut mark and "tialize", so the end of a long name stays readable.
    std::string out;
    if (int(text.size()) <= width) {
        out.assign(size_t(width - int(text.size())), ' ');
        out += text;
    } else {
        out = teval_cut_char;
        out += text.substr(text.size() - size_t(width - 1));
    }
    // The width may exceed the name buffer, so the text is clamped to leave room for the
    // terminator that the copy below includes.
    if (out.size() >= sizeof e.name) out.resize(sizeof e.name - 1);
    std::memcpy(e.name, out.c_str(), out.size() + 1);
    e.created_width = uint8_t(width);
}

// The sources are tried in a fixed order: the root id, the callback of the state, the table of
// task states, and last the id in hex, so id 42 without a name gives "0x2A". The callback's result
// is not tested, so its presence rules out the later sources.
void task_name_of(const teval_state& s, uint32_t id, char* out, int room) {
    if (id == teval_root_task_id) {
        std::snprintf(out, size_t(room), "(root)");
    } else if (s.task_name) {
        s.task_name(s.os_context, id, out, room);
    } else if (!teval_task_states().task_name(id, out, room)) {
        std::snprintf(out, size_t(room), "0x%X", id);
    }
}

// Builds the text from the most specific source: group name, "(root)" for an entry without
// address, a fixed word for class 0 in the symbol modes, symbol text, or the plain address. Task
// name and interrupt mark are then added before fitting. It reads e.task and e.is_interrupt, so
// these must be set first.
void name_entry(teval_state& s, teval_entry& e, const trace_address* address, const char* group) {
    std::string text;
    size_t symbol_part = 0;
    const bool symbol_mode = s.mode == tem_symbol || s.mode == tem_chart_symbol || s.mode == tem_var_state;
    const teval_task* task = e.task >= 0 ? &s.tasks[size_t(e.task)] : nullptr;
    if (group) {
        text = std::string("group \"") + group + "\"";
    } else if (!address) {
        text = "(root)";
    } else if (symbol_mode && address->access_class == 0) {
        // Offsets of class 0 are codes here and not addresses. They are read as signed so that
        // 0xFFFFFFFF compares equal to -1.
        const int32_t v = int32_t(address->offset);
        text = v == -1 ? "(other)" : v == 0 ? "(ERROR)" : v == 1 ? "(IDLE)" : "(UNKNOWN)";
    } else {
        char buf[512] = {};
        // In the symbol modes option bit 2 asks for bare addresses, unless bit 4 is set too. In
        // the other modes both bits are ignored here and symbols are tried first.
        const bool plain = symbol_mode && (s.options & 2) && !(s.options & 4);
        int n = 0;
        if (!plain && s.symbols) n = format_address_symbolic(*s.symbols, buf, address->offset, address->access_class);
        if (n > 0) {
            text.assign(buf, size_t(n));
            symbol_part = text.size();
            // The entry was created with a range of one address. When the symbols know the
            // function, the range widens to its bounds; otherwise it stays at the key.
            if (const symdb_function_range* f =
                    find_function_at_address(*s.symbols, address->offset, address->access_class)) {
                e.range_start = f->start;
                e.range_end = f->end;
            }
        } else {
            std::snprintf(buf, sizeof buf, "P:0x%08X", address->offset);
            text = buf;
        }
    }
    if (task && address && !group) {
        // Tracked tasks append at most 32 characters of the task name to the function, as in
        // "main@idle", while the per-task mode replaces the function by the task name. The symbol
        // part is zeroed in both cases because the text no longer ends with the symbol.
        if (s.task_mode == ttl_tracked) {
            std::string t(task->name);
            if (t.size() > 32) t.resize(32);
            text += "@" + t;
            symbol_part = 0;
        } else if (s.task_mode == ttl_per_task) {
            text = task->name;
            symbol_part = 0;
        }
    } else if (task && !address && s.task_mode >= ttl_per_task) {
        text = task->name;
    } else if (task && !address && s.task_mode == ttl_tracked) {
        text += std::string("@") + std::string(task->name).substr(0, 32);
    }
    // The mark goes in after the text is complete and before fitting, so it uses up one character
    // of the width and is cut off first when the name is too long.
    if (e.is_interrupt) text.insert(text.begin(), teval_interrupt_char);
    fit_name(e, text, s.name_width);
    e.symbol_part_length = uint8_t(std::min<size_t>(symbol_part, s.name_width));
}

// The entry's creation number, or a large one for none.
int32_t seq_of(const teval_state& s, int32_t e) { return e >= 0 ? s.entries[size_t(e)].creation_seq : INT32_MAX; }

// Needs a valid s.current_task. The reference points into s.tasks and must not be used after a
// call that may enlarge that array.
teval_task& current(teval_state& s) { return s.tasks[size_t(s.current_task)]; }

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// The active bitmap of an index point: every entry on every stack.
void fill_active(teval_state& s, std::vector<uint8_t>& bits) {
    // The size is rounded up to whole groups of 32 bits: 33 entries give (33 + 31) / 32 * 4 = 8
    // bytes. Later readers treat slots beyond the size as inactive and extend the map when needed.
    bits.assign(size_t((s.entry_count + 31) / 32 * 4), 0);
    const int32_t tasks = s.task_mode == ttl_none ? 1 : s.task_count;
    for (int32_t t = 0; t < tasks && t < int32_t(s.tasks.size()); ++t) {
        const teval_frame* f = teval_stack(s, t);
        // Frame 0 is skipped because it lies below the root frame and stands for no call.
        for (int32_t d = 1; d <= s.tasks[size_t(t)].depth; ++d) {
            const int32_t e = f[d].entry;
            if (e >= 0 && size_t(e / 8) < bits.size()) bits[size_t(e / 8)] |= uint8_t(1u << (e % 8));
        }
    }
}

// The stored status is sticky: teval_event and teval_task_switch return at once while it differs
// from tes_ok, changing only the record number. The tsr_status result tells the caller to look in
// s.status for the reason.
int fail(teval_state& s, int32_t status, int64_t position) {
    s.status = status;
    s.status_record = teval_record_of(position);
    return tsr_status;
}

}  // namespace

// A merged entry keeps in_use and forwards through merged_into until its slot is reused, so in_use
// alone does not prove that an entry still counts. Out-of-range slots, teval_none included, give
// false.
bool teval_entry_live(const teval_state& s, int32_t slot) {
    if (slot < 0 || slot >= int32_t(s.entries.size())) return false;
    const teval_entry& e = s.entries[size_t(slot)];
    return e.in_use && e.merged_into < 0;
}

// The stacks of the tasks are sections of one shared array, found by stack_base. The pointer
// becomes invalid when s.frames is reallocated, so fetch it again after anything that can add
// tasks or restart.
teval_frame* teval_stack(teval_state& s, int32_t task) {
    return s.frames.data() + size_t(s.tasks[size_t(task)].stack_base);
}

teval_frame& teval_top_frame(teval_state& s) {
    teval_task& t = current(s);
    return teval_stack(s, s.current_task)[t.depth];
}

// --- entries ----------------------------------------------------------------------------------

int32_t teval_entry_alloc(teval_state& s) {
    // Slots of merged entries are reused before new ones are taken. free_scan remembers how far
    // the search got, so repeated calls do not rescan the front; teval_merge_entry sets it back to
    // 0 because a merge can free a lower slot.
    for (int32_t i = s.free_scan; i < s.entry_count; ++i) {
        const teval_entry& e = s.entries[size_t(i)];
        if (e.in_use && e.merged_into >= 0) {
            s.free_scan = i + 1;
            // Nothing may still point at a reused slot.
            for (int32_t j = 0; j < s.entry_count; ++j) {
                teval_entry& o = s.entries[size_t(j)];
                if (o.merged_into == i) o.merged_into = teval_none;
            }
            return i;
        }
    }
    s.free_scan = s.entry_count;
    // The last slot stays unused: with a capacity of 100, entry_count stops at 99. The result
    // teval_none means full, and the callers that can recover then try to grow the table and
    // restart.
    if (s.entry_count + 1 >= s.entry_capacity) return teval_none;
    return s.entry_count++;
}

// Returns null and leaves *key alone when no groups exist or the group at the address is enabled.
// Otherwise the key becomes the group index with its own class, so calls to different functions of
// a hidden group find the same entry.
const char* teval_hidden_group(teval_state& s, const trace_address& a, trace_address* key) {
    if (!s.groups || !groups_exist(*s.groups)) return nullptr;
    const address_value at = std_address(a.offset, a.access_class);
    if (address_group_enabled(*s.groups, at)) return nullptr;
    if (key) *key = {uint32_t(group_index_at_address(*s.groups, at)), teval_group_key_class};
    return teval_group_name(s, group_name_at_address(*s.groups, at));
}

// Equal names yield the same stored string. Entries keep the returned pointer, and
// teval_merge_duplicates compares these pointers and not the text, so a name must not be passed to
// an entry without going through here.
const char* teval_group_name(teval_state& s, const std::string& name) {
    auto it = std::find(s.group_names.begin(), s.group_names.end(), name);
    if (it == s.group_names.end()) it = s.group_names.insert(s.group_names.end(), name);
    return it->c_str();
}

// Finds or creates the entry for a call and counts it as active either way. Each successful lookup
// therefore needs a matching decrement of active_count when the frame goes, or a correction as in
// teval_task_enter. It returns teval_none when no slot is left.
int32_t teval_entry_lookup(teval_state& s, const trace_address* address, const char* group, int32_t task,
                           int32_t parent, bool interrupt, int64_t position) {
    // A root entry has no address, so the task id serves as its key. The class trace_class_none
    // keeps it apart from a function whose address happens to equal the id.
    const uint32_t key = address ? address->offset
                                 : (task >= 0 ? s.tasks[size_t(task)].task_id : teval_root_task_id);
    const uint32_t cls = address ? address->access_class : trace_class_none;
    uint32_t h = hash_start(s, key, task, parent);
    for (int i = 0; i < teval_hash_slots; ++i) {
        const int32_t slot = s.hash[h];
        if (slot == teval_none) break;
        teval_entry& e = s.entries[size_t(slot)];
        // A merged entry is still in the table until the next rehash. It is stepped over and does
        // not end the search, since entries inserted later may lie behind it on the same probe
        // sequence.
        if (teval_entry_live(s, slot) && same_key(s, e, key, cls, task, parent)) {
            e.last_entry_position = position;
            ++e.active_count;
            return slot;
        }
        h = (h + teval_hash_step) % teval_hash_slots;
    }
    const int32_t slot = teval_entry_alloc(s);
    if (slot == teval_none) return teval_none;
    teval_entry& e = s.entries[size_t(slot)];
    // The slot may be one that belonged to a merged entry, so its old sums and its forwarding link
    // must be cleared before the new values go in.
    e = teval_entry{};
    e.in_use = 1;
    e.slot = slot;
    e.key_address = key;
    e.key_class = cls;
    e.range_start = e.range_end = key;
    e.group = group;
    e.task = task;
    e.parent = parent;
    e.is_interrupt = interrupt ? 1 : 0;
    e.active_count = 1;
    e.creation_seq = s.creation_counter++;
    e.created_position = e.max_internal_position = e.last_entry_position = position;
    // Naming reads the task and interrupt fields and can widen the range, so it follows their
    // assignment. Hashing needs the key, task and parent.
    name_entry(s, e, address, group);
    hash_insert(s, slot);
    return slot;
}

// In tree mode the parent is part of the start slot, so an entry whose parent changed would no
// longer be found at its old place. Rebuilding also drops merged entries from the table. An empty
// table means hashing is not set up, and nothing is done.
void teval_rehash(teval_state& s) {
    if (s.hash.empty()) return;
    std::fill(s.hash.begin(), s.hash.end(), teval_none);
    for (int32_t i = 0; i < s.entry_count; ++i)
        if (teval_entry_live(s, i)) hash_insert(s, i);
}

// Places the callee directly behind its caller in creation order. With the caller at 7 and the
// callee at 3, entries at 8 and 9 move to 9 and 10 and the callee becomes 8. The number 3 stays
// unused; order matters, not density. The counter rises too, so that new entries still come last.
void teval_renumber_order(teval_state& s, int32_t caller, int32_t callee) {
    const int32_t base = s.entries[size_t(caller)].creation_seq;
    for (int32_t i = 0; i < s.entry_count; ++i) {
        teval_entry& e = s.entries[size_t(i)];
        if (e.in_use && e.creation_seq > base) ++e.creation_seq;
    }
    ++s.creation_counter;
    s.entries[size_t(callee)].creation_seq = base + 1;
}

// Sums add up and extremes combine. The source keeps its data and stays in use as a forwarding
// link until its slot is reused. Parents and the hash table are not updated here; the merge passes
// redirect the parents after each round.
void teval_merge_entry(teval_state& s, int32_t into_slot, int32_t from_slot) {
    teval_entry& into = s.entries[size_t(into_slot)];
    teval_entry& from = s.entries[size_t(from_slot)];
    into.call_time_sum += from.call_time_sum;
    into.time += from.time;
    into.own_time_sum += from.own_time_sum;
    into.own_time += from.own_time;
    into.callee_time_sum += from.callee_time_sum;
    into.callee_time += from.callee_time;
    into.min_call_time = min64(into.min_call_time, from.min_call_time);
    into.max_call_time = max64(into.max_call_time, from.max_call_time);
    into.min_own_time = min64(into.min_own_time, from.min_own_time);
    into.max_own_time = max64(into.max_own_time, from.max_own_time);
    into.max_interrupt_time = max64(into.max_interrupt_time, from.max_interrupt_time);
    if (s.task_mode > ttl_none) into.max_suspension_time = max64(into.max_suspension_time, from.max_suspension_time);
    into.call_count += from.call_count;
    into.open_count += from.open_count;
    // The smaller number wins, so the merged entry stands where the older of the two stood.
    into.creation_seq = std::min(into.creation_seq, from.creation_seq);
    into.is_interrupt = std::max(into.is_interrupt, from.is_interrupt);
    // Unlike the counts of calls, the activation depth is not added: the result takes the larger
    // of the two.
    into.active_count = std::max(into.active_count, from.active_count);
    from.merged_into = into_slot;
    s.free_scan = 0;
}

namespace {

// Parent pointers to a merged entry go to its target.
void redirect_parents(teval_state& s) {
    for (int32_t i = 0; i < s.entry_count; ++i) {
        teval_entry& e = s.entries[size_t(i)];
        int guard = 0;
        // Follows chains: if parent 5 was merged into 3 and 3 into 1, the parent becomes 1. The
        // guard limits the walk to entry_count steps, so a ring of links cannot hang the loop.
        while (e.parent >= 0 && s.entries[size_t(e.parent)].merged_into >= 0 && guard++ < s.entry_count)
            e.parent = s.entries[size_t(e.parent)].merged_into;
    }
}

}  // namespace

// A placeholder is keyed by the address of the return that had no call. A known function that last
// returned at that address, in the same task and under the same parent where the mode separates
// them, is taken to be the same function. A placeholder keyed 0x1040 thus merges into the function
// at 0x1000 whose last exit was 0x1040.
int teval_merge_placeholders(teval_state& s) {
    int any = 0;
    // Merging can change the parents of other entries and so make new pairs match in tree mode.
    // The rounds go on until one merges nothing; each other round removes at least one live entry,
    // so the loop ends.
    for (;;) {
        // Live entries by last exit address: the targets a placeholder's key
        // address is looked up in.
        std::vector<int32_t> by_exit;
        for (int32_t i = 0; i < s.entry_count; ++i)
            if (teval_entry_live(s, i) && !s.entries[size_t(i)].is_placeholder) by_exit.push_back(i);
        auto exit_key = [&](int32_t i) {
            const teval_entry& e = s.entries[size_t(i)];
            return std::tuple(e.last_exit_address, e.task, keyed_by_parent(s) ? e.parent : 0);
        };
        std::sort(by_exit.begin(), by_exit.end(), [&](int32_t a, int32_t b) { return exit_key(a) < exit_key(b); });
        bool merged = false;
        for (int32_t i = 0; i < s.entry_count; ++i) {
            if (!teval_entry_live(s, i)) continue;
            const teval_entry& p = s.entries[size_t(i)];
            if (!p.is_placeholder) continue;
            const auto want = std::tuple(p.key_address, p.task, keyed_by_parent(s) ? p.parent : 0);
            // The sort order must hold during the whole scan. It does because merging leaves exit
            // address, task and parent of the targets alone; parents are redirected only after the
            // scan.
            auto it = std::lower_bound(by_exit.begin(), by_exit.end(), want,
                                       [&](int32_t a, const auto& w) { return exit_key(a) < w; });
            for (; it != by_exit.end() && exit_key(*it) == want; ++it) {
                if (*it == i || !teval_entry_live(s, *it)) continue;
                teval_merge_entry(s, *it, i);
                merged = true;
                break;
            }
        }
        if (!merged) break;
        any = 1;
        redirect_parents(s);
    }
    return any;
}

// Finds entries with equal keys, which can arise when a merge gives two children of different
// parents the same parent. Sorting brings equal keys together, so comparing neighbours is enough.
// Returns 1 if anything was merged.
int teval_merge_duplicates(teval_state& s) {
    int any = 0;
    for (;;) {
        std::vector<int32_t> live;
        for (int32_t i = 0; i < s.entry_count; ++i)
            if (teval_entry_live(s, i)) live.push_back(i);
        auto key = [&](int32_t i) {
            const teval_entry& e = s.entries[size_t(i)];
            return std::tuple(e.key_address, e.key_class, keyed_by_task(s) ? e.task : 0,
                              keyed_by_parent(s) ? e.parent : 0, e.group);
        };
        std::stable_sort(live.begin(), live.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
        bool merged = false;
        for (size_t i = 1; i < live.size(); ++i) {
            if (key(live[i]) != key(live[i - 1]) || !teval_entry_live(s, live[i - 1])) continue;
            // The older entry survives.
            int32_t into = live[i - 1], from = live[i];
            if (s.entries[size_t(from)].creation_seq < s.entries[size_t(into)].creation_seq) std::swap(into, from);
            teval_merge_entry(s, into, from);
            // The survivor takes this place so that the next neighbour is compared with a live
            // entry. For three equal entries created as 5, 2 and 9, the first step keeps 2, and 9
            // is then merged into 2 as well.
            live[i] = into;
            merged = true;
        }
        if (!merged) break;
        any = 1;
        redirect_parents(s);
    }
    return any;
}

// Makes nodes that named the old slot name the new one. In the bitmaps the new bit is added and
// the old one stays set: make_up_call passes the root as the old slot, and the root is still
// active beneath the made-up call.
void teval_renumber_change_bits(teval_state& s, int32_t old_slot, int32_t new_slot) {
    if (old_slot == new_slot || new_slot < 0) return;
    for (teval_change& n : s.nodes)
        if (n.entry_slot == old_slot) n.entry_slot = new_slot;
    for (teval_change_index& x : s.index) {
        if (x.active.empty() || size_t(old_slot / 8) >= x.active.size()) continue;
        if (!(x.active[size_t(old_slot / 8)] >> (old_slot % 8) & 1)) continue;
        // The size grows to the group of 32 bits that holds the slot: slot 31 needs 4 bytes, slot
        // 32 needs (32 + 32) / 32 * 4 = 8.
        if (size_t(new_slot / 8) >= x.active.size()) x.active.resize(size_t((new_slot + 32) / 32 * 4), 0);
        x.active[size_t(new_slot / 8)] |= uint8_t(1u << (new_slot % 8));
    }
}

// --- the change list --------------------------------------------------------------------------

int32_t teval_append_change(teval_state& s, const teval_change& node) {
    // A limit of 0 means no limit. Reaching the limit and running out of memory both return
    // teval_none, which the callers in this file turn into tes_overflow.
    if (s.node_limit && s.nodes.size() >= s.node_limit) return teval_none;
    const size_t k = s.nodes.size();
    try {
        if (k % teval_nodes_per_index == 0) {
            const size_t i = k / teval_nodes_per_index;
            // The index is sized by records while one record can give
            // several nodes: it grows when the nodes outrun it.
            if (i >= s.index.size()) s.index.resize(i + 1);
            s.index[i].node = int32_t(k);
            const bool bitmap = teval_mode_has(s, &teval_mode_row::entry_nodes) && s.task_mode <= ttl_tracked &&
                                teval_mode_has(s, &teval_mode_row::stacks);
            // The snapshot shows the stacks as they are now, after the event changed them, so it
            // already includes the effect of this node. find_node depends on this when it starts
            // to replay from here.
            if (bitmap) fill_active(s, s.index[i].active);
        }
        s.nodes.push_back(node);
    } catch (const std::bad_alloc&) {
        return teval_none;
    }
    // The links are set only after the node is stored, so a failed allocation leaves the list
    // intact. They are indices and not pointers, which keeps them valid when the vector moves.
    s.nodes.back().next = teval_none;
    if (s.tail >= 0) s.nodes[size_t(s.tail)].next = int32_t(k);
    if (s.head < 0) s.head = int32_t(k);
    s.tail = int32_t(k);
    return int32_t(k);
}

namespace {

// The last node at or before the key (by position or time): the first node
// for a key before it; none when the list is empty or the key lies beyond
// the last node and differs from it.
template <typename Key>
int32_t find_node(teval_state& s, int64_t key, Key node_key, std::vector<uint8_t>* active) {
    if (s.nodes.empty()) return teval_none;
    const int32_t last = int32_t(s.nodes.size()) - 1;
    int32_t found;
    if (node_key(s.nodes[size_t(last)]) < key) return teval_none;
    // Repeated searches tend to hit the same place, so the last result is tried first. It fits if
    // the key is at or after that node and before the next one.
    const int32_t c = s.cached_node;
    if (!active && c >= 0 && c <= last && node_key(s.nodes[size_t(c)]) <= key &&
        (c == last || node_key(s.nodes[size_t(c + 1)]) > key)) {
        found = c;
    } else {
        // Needs nodes whose keys do not decrease. With keys 10, 20, 20, 30 a search for 20 stops
        // at index 3 and gives node 2, the last of the equal ones. A search for 5 gives node 0.
        auto it = std::upper_bound(s.nodes.begin(), s.nodes.end(), key,
                                   [&](int64_t k, const teval_change& n) { return k < node_key(n); });
        found = it == s.nodes.begin() ? 0 : int32_t(it - s.nodes.begin()) - 1;
    }
    s.cached_node = found;
    if (active) {
        // The active set is rebuilt from the nearest index point at or before the node, so at most
        // one interval of nodes is replayed and not the whole list.
        const size_t ix = size_t(found) / teval_nodes_per_index;
        *active = ix < s.index.size() ? s.index[ix].active : std::vector<uint8_t>{};
        const int32_t from = ix < s.index.size() && s.index[ix].node >= 0 ? s.index[ix].node : 0;
        auto set = [&](int32_t e, bool on) {
            if (e < 0) return;
            if (size_t(e / 8) >= active->size()) active->resize(size_t((e + 32) / 32 * 4), 0);
            if (on)
                (*active)[size_t(e / 8)] |= uint8_t(1u << (e % 8));
            else
                (*active)[size_t(e / 8)] &= uint8_t(~(1u << (e % 8)));
        };
        for (int32_t i = from; i <= found; ++i) {
            const teval_change& n = s.nodes[size_t(i)];
            // An ended node names the entry that is on top after the return. The call that ended
            // was on top before it, so it is the previous node's entry that is cleared. At the
            // index point itself nothing is cleared, as the snapshot has the return applied
            // already.
            if ((n.kind & tck_ended) && i > from) set(s.nodes[size_t(i - 1)].entry_slot, false);
            if (n.kind & (tck_active | tck_ended | tck_switch_low)) set(n.entry_slot, true);
        }
    }
    return found;
}

}  // namespace

int32_t teval_find_change(teval_state& s, int64_t position, std::vector<uint8_t>* active) {
    return find_node(s, position, [](const teval_change& n) { return n.position; }, active);
}

int32_t teval_find_change_by_time(teval_state& s, int64_t time, std::vector<uint8_t>* active) {
    return find_node(s, time, [](const teval_change& n) { return n.time; }, active);
}

int32_t teval_find_change_in_record(teval_state& s, int64_t position, bool* found) {
    // The low 16 bits separate events within one record. Setting them all searches for the last
    // possible position of the record: 0x50003 becomes 0x5FFFF.
    const int64_t end = (position | 0xFFFF);
    const int32_t n = find_node(s, end, [](const teval_change& c) { return c.position; }, nullptr);
    // A key beyond the last node gives none, and the last node is used then. The returned node may
    // therefore belong to an earlier or later record; *found tells whether the record matches.
    const int32_t any = n >= 0 ? n : (s.nodes.empty() ? teval_none : int32_t(s.nodes.size()) - 1);
    if (found)
        *found = any >= 0 && teval_record_of(s.nodes[size_t(any)].position) == teval_record_of(position);
    return any;
}

// --- tasks ------------------------------------------------------------------------------------

int32_t teval_task_enter(teval_state& s, uint32_t task_id, int64_t start_time, int64_t first_time) {
    // Returns the slot of the task, teval_none when the table is full and cannot grow, or -2 after
    // a restart. After -2 the caller must return without using anything it fetched before, since
    // the evaluation state was reset.
    int32_t t;
    if (s.task_mode == ttl_none) {
        t = 0;
        s.task_count = 1;
    } else {
        // A known task is returned unchanged, with its stack and times. The setup below runs only
        // on first sight.
        for (int32_t i = 0; i < s.task_count; ++i)
            if (s.tasks[size_t(i)].task_id == task_id) return i;
        // Once any task exists, the root id stands for slot 0, whatever id that slot carries.
        if (task_id == teval_root_task_id && s.task_count > 0) return 0;
        if (s.task_count >= s.task_capacity) {
            if (teval_grow_tasks(s)) {
                teval_restart(s, true);
                return -2;
            }
            return teval_none;
        }
        t = s.task_count++;
    }
    teval_task& task = s.tasks[size_t(t)];
    task = teval_task{};
    task.task_id = task_id;
    task_name_of(s, task_id, task.name, int(sizeof task.name));
    task.slot = t;
    // Each task owns a section of teval_stack_frames frames. Without task separation there is a
    // single stack at the start of the array.
    task.stack_base = s.task_mode == ttl_none ? 0 : t * teval_stack_frames;
    task.last_switch_time = start_time;
    const bool entries = teval_mode_has(s, &teval_mode_row::entries);
    if (entries) {
        task.root_entry = teval_entry_lookup(s, nullptr, nullptr, t, teval_none, false, s.first_positions[0]);
        // The lookup counted an activation, but no frame holds the entry yet. The count becomes 1
        // again below if the mode keeps stacks.
        if (task.root_entry >= 0) s.entries[size_t(task.root_entry)].active_count = 0;
    }
    if (!teval_mode_has(s, &teval_mode_row::stacks)) {
        // Without a stack, the time from the first record to the appearance of the task is booked
        // as one stay in state 0. Both times must be valid for the difference to mean anything.
        if (entries && trace_time_valid(start_time) && trace_time_valid(first_time)) {
            task.states[0].total = task.states[0].max = start_time - first_time;
            task.states[0].count = 1;
        }
        return t;
    }
    teval_frame* f = teval_stack(s, t);
    // Frame 1 is the root call. Frame 0 lies below it and receives what the root hands down when
    // the stack is closed, so the code needs no special case for the last frame.
    f[0] = teval_frame{};
    f[1] = teval_frame{};
    f[1].entry = task.root_entry;
    f[1].entry_time = start_time;
    f[1].entry_position = s.first_positions[0];
    if (task.root_entry >= 0) {
        teval_entry& root = s.entries[size_t(task.root_entry)];
        root.active_count = 1;
        if (s.task_mode <= ttl_tracked) ++root.open_count;
    }
    task.depth = 1;
    return t;
}

int teval_task_switch(teval_state& s, int64_t position, int64_t time, uint32_t task_id) {
    if (s.status != tes_ok) {
        s.status_record = teval_record_of(position);
        return tsr_status;
    }
    const bool changed = current(s).task_id != task_id || s.task_mode == ttl_services;
    if (changed && current(s).task_id != task_id) {
        teval_task& old = current(s);
        // The leave time and the last marked access belong to the old task. They are saved before
        // teval_task_enter, which may enlarge the task array, and are restored below when the task
        // runs again. After that call the old task is reached by index and not through this
        // reference.
        old.last_switch_time = time;
        old.saved_kind = s.last_marked.kind;
        old.saved_address[0] = s.last_marked.address;
        old.saved_address[1] = s.last_marked.address_copy;
        old.saved_status = s.last_marked.status;
        const int32_t t = teval_task_enter(s, task_id, time, s.step_start_time);
        if (t == -2) return tsr_restart;
        if (t < 0) return fail(s, tes_tasks_full, position);
        teval_task& nt = s.tasks[size_t(t)];
        ++nt.switch_count;
        const int32_t old_slot = s.current_task;
        s.current_task = t;
        const bool stacks = teval_mode_has(s, &teval_mode_row::stacks);
        // A task left at 500 and resumed at 800 adds 300 to its top frame. times_of subtracts it
        // later, and hand_down passes it on to the callers, which were suspended as well. A new
        // task has the switch time as its last_switch_time and adds nothing.
        if (stacks && nt.depth >= 1 && trace_time_valid(nt.last_switch_time) && nt.last_switch_time != time)
            teval_stack(s, t)[nt.depth].suspension_time += time - nt.last_switch_time;
        if (stacks && s.task_mode >= ttl_per_task && teval_mode_has(s, &teval_mode_row::entries)) {
            teval_task& ot = s.tasks[size_t(old_slot)];
            teval_frame& of = teval_stack(s, old_slot)[ot.depth];
            // In the per-task modes a slice counts as a call of the entry: switched in at 100 and
            // out at 250 gives 150. The frame's entry_time marks the start of the slice, so it is
            // set anew for the incoming task below.
            if (of.entry >= 0 && trace_time_valid(of.entry_time)) {
                teval_entry& e = s.entries[size_t(of.entry)];
                const int64_t slice = time - of.entry_time;
                e.call_time_sum += slice;
                e.time += slice;
                e.min_call_time = min64(e.min_call_time, slice);
                e.max_call_time = max64(e.max_call_time, slice);
            }
            teval_frame& top = teval_stack(s, t)[nt.depth];
            if (top.entry >= 0) ++s.entries[size_t(top.entry)].call_count;
            top.entry_time = time;
        }
        s.last_marked.kind = nt.saved_kind;
        s.last_marked.address = nt.saved_address[0];
        s.last_marked.address_copy = nt.saved_address[1];
        s.last_marked.status = nt.saved_status;
    }
    // A node is added even if the task id did not change. In the entry modes it names the entry
    // now on top, or the root entry where no stack is kept; in the others it carries task and
    // depth.
    if (teval_mode_has(s, &teval_mode_row::change_list)) {
        teval_change n;
        n.time = time;
        n.position = position;
        teval_task& ct = current(s);
        if (teval_mode_has(s, &teval_mode_row::entry_nodes)) {
            n.kind = s.task_mode <= ttl_tracked ? tck_switch_low : tck_switch_high;
            n.entry_slot = teval_mode_has(s, &teval_mode_row::stacks) ? teval_stack(s, s.current_task)[ct.depth].entry
                                                                       : ct.root_entry;
        } else {
            n.task = s.current_task;
            n.depth = int16_t(ct.depth);
        }
        if (teval_append_change(s, n) < 0) return fail(s, tes_overflow, position);
    }
    return tsr_ok;
}

// --- events -----------------------------------------------------------------------------------

namespace {

struct call_times {
    int64_t call, own, internal, callee;
};

// Entry at 100, exit at 600, 50 suspended and 200 in callees give a call time of 450 and an
// internal time of 250. With 30 of interrupt time that is not counted as calls, they are 420 and
// 220.
call_times times_of(const teval_state& s, const teval_frame& t, int64_t exit_time) {
    call_times c{};
    c.call = exit_time - t.entry_time - t.suspension_time;
    if (s.interrupt_mode != tim_as_call) c.call -= t.interrupt_time;
    c.own = c.call - (s.task_mode == ttl_none ? t.interrupt_time : t.suspension_time);
    c.callee = t.callee_time;
    c.internal = c.call - t.callee_time;
    return c;
}

// Hands a finished frame's times to the frame below it.
void hand_down(const teval_state& s, const teval_frame& t, teval_frame& b, const call_times& c, bool closing) {
    // Interrupts not counted as calls must not appear as callees of the code they broke into.
    // Their time goes to interrupt_time, which times_of takes off the interrupted call.
    if (t.is_interrupt && s.interrupt_mode != tim_as_call) {
        b.interrupt_time += c.call;
    } else {
        // A direct recursion is no callee of itself. If the inner call took 100 with 40 of it in
        // another function, a regular return hands down only the 40, so the outer call's internal
        // time keeps the other 60.
        if (b.entry == t.entry && t.entry >= 0) {
            if (!closing) b.callee_time += t.callee_time;
        } else {
            b.callee_time += c.call;
        }
        b.interrupt_time += t.interrupt_time;
    }
    // The frame below was suspended for the same span, so it needs this amount for its own call
    // time.
    b.suspension_time += t.suspension_time;
}

// The missing call of a return seen without its entry: the root frame is
// copied one level up and becomes the frame of a placeholder entry that is
// charged from the start of the trace.
int make_up_call(teval_state& s, const trace_address& address, int64_t position) {
    // Called with at most the root frame on the stack, so frame 2 is free. On tsr_ok the caller
    // pops the new frame in the same event. With depth 0 nothing is made up and the return has no
    // effect on the stack.
    teval_task& task = current(s);
    teval_frame* f = teval_stack(s, s.current_task);
    if (task.depth < 1) return tsr_ok;
    // The copy carries over the root's entry time and its collected callee, interrupt and
    // suspension times: what ran so far was running inside the function that now returns.
    f[2] = f[1];
    teval_frame& n = f[2];
    n.entry_position = teval_no_position;
    n.expected_return = n.previous_expected_return = 1;
    n.is_interrupt = n.entered_by_jump = n.group_reentry = 0;
    n.level_counter = 0;
    n.return_count = 0;
    n.entry_node = teval_none;
    n.entry_address = address.offset;
    n.entry_class = address.access_class;
    const int32_t root = f[1].entry;
    if (teval_mode_has(s, &teval_mode_row::entries)) {
        const int32_t e = teval_entry_lookup(s, &address, nullptr, s.current_task, root, false, position);
        if (e < 0) {
            if (teval_grow_entries(s)) {
                teval_restart(s, true);
                return tsr_restart;
            }
            return fail(s, tes_entries_full, position);
        }
        teval_entry& ne = s.entries[size_t(e)];
        // The lookup may hit an entry that already has completed calls, whose key is then a real
        // one. Only an uncalled entry that is not a group is marked for teval_merge_placeholders.
        if (ne.call_count == 0 && !ne.group) ne.is_placeholder = 1;
        ++ne.open_count;
        if (root >= 0) {
            teval_entry& re = s.entries[size_t(root)];
            // The new entry takes the root's number and the root moves one down, so the root still
            // precedes its callee. With the root at 0 they become 0 and -1.
            ne.creation_seq = re.creation_seq;
            --re.creation_seq;
            // Calls seen so far under the root were really made by the returning function, so
            // their entries move below it. The new entry itself is left out, as it would become
            // its own parent.
            for (int32_t i = 0; i < s.entry_count; ++i)
                if (i != e && s.entries[size_t(i)].parent == root && s.entries[size_t(i)].in_use)
                    s.entries[size_t(i)].parent = e;
            ne.parent = keyed_by_parent(s) ? root : ne.parent;
        }
        // The parents above have just changed, and in tree mode they determine the hash places.
        teval_rehash(s);
        n.entry = e;
        if (teval_mode_has(s, &teval_mode_row::change_list)) teval_renumber_change_bits(s, root, e);
    } else if (teval_mode_has(s, &teval_mode_row::change_list)) {
        // Without entries the nodes store depths, and the recorded calls of this task now lie one
        // level deeper.
        for (teval_change& c : s.nodes)
            if (c.task == s.current_task) ++c.depth;
    }
    // The copied times now belong to frame 2. They come back through hand_down when it is popped
    // and would count twice if they stayed here as well.
    f[1].callee_time = f[1].interrupt_time = f[1].suspension_time = 0;
    task.depth = 2;
    return tsr_ok;
}

int event_once(teval_state& s, const trace_address& address, uint32_t flags, int64_t position, int64_t time,
               int32_t first_node);

}  // namespace

int teval_event(teval_state& s, trace_address address, uint32_t flags, int64_t position, int64_t time) {
    if (s.status != tes_ok) {
        s.status_record = teval_record_of(position);
        return tsr_status;
    }
    // Only valid times are converted, and a failed conversion stops the evaluation. The follow-up
    // returns in event_once bypass this function because their time is converted already.
    if (s.conversion && trace_time_valid(time)) {
        time = s.conversion(s.conversion_context, position, time);
        if (time == teval_conversion_failed) return fail(s, tes_conversion, position);
    }
    return event_once(s, address, flags, position, time, teval_none);
}

namespace {

int event_once(teval_state& s, const trace_address& address, uint32_t flags, int64_t position, int64_t time,
               int32_t first_node) {
    if (s.current_task < 0 || s.current_task >= int32_t(s.tasks.size())) return tsr_ok;
    const bool stacks = teval_mode_has(s, &teval_mode_row::stacks);
    const bool entries = teval_mode_has(s, &teval_mode_row::entries);
    teval_task& task = current(s);
    int32_t entered_entry = teval_none;
    if (stacks && (flags & tef_entry)) {
        // A push at depth 198 still writes frame 199. The test comes before anything is changed,
        // so the stack stays consistent when the call is refused.
        if (task.depth > 198) return fail(s, tes_too_deep, position);
        teval_frame* f = teval_stack(s, s.current_task);
        teval_frame& top = f[task.depth];
        int32_t e = teval_none;
        bool group_reentry = false;
        if (entries) {
            const bool interrupt = flags & tef_interrupt;
            int32_t parent = top.entry;
            int32_t etask = s.current_task;
            // An interrupt that is not a call gets no parent, and with tim_to_root it is booked to
            // task 0. The functions it calls follow it there, recognised by a top entry that
            // belongs to task 0.
            if (interrupt && s.interrupt_mode != tim_as_call) {
                parent = teval_none;
                if (s.interrupt_mode == tim_to_root) etask = 0;
            } else if (s.interrupt_mode == tim_to_root && top.entry >= 0 && s.entries[size_t(top.entry)].task == 0) {
                etask = 0;
            }
            // A call into a hidden group is a call of the group; going on
            // inside the group from its own entry is no new call.
            trace_address key = address;
            const char* group = teval_hidden_group(s, address, &key);
            if (group && top.entry >= 0 && s.entries[size_t(top.entry)].group &&
                std::strcmp(s.entries[size_t(top.entry)].group, group) == 0) {
                // A frame is still pushed for a call inside the group, so that its return finds a
                // partner. The activation is counted to balance the exit, and group_reentry keeps
                // its times out of the sums, since the group's first call covers them.
                teval_entry& same = s.entries[size_t(top.entry)];
                same.last_entry_position = position;
                ++same.active_count;
                group_reentry = true;
                e = top.entry;
            } else {
                e = teval_entry_lookup(s, &key, group, etask, parent, interrupt, position);
            }
            if (e < 0) {
                if (teval_grow_entries(s)) {
                    teval_restart(s, true);
                    return tsr_restart;
                }
                return fail(s, tes_entries_full, position);
            }
            // Keeps a caller ahead of its callee in creation order when the callee was first seen
            // earlier under another caller.
            if (top.entry >= 0 && seq_of(s, e) < seq_of(s, top.entry)) teval_renumber_order(s, top.entry, e);
        }
        teval_frame& n = f[task.depth + 1];
        // The frame about to be cleared still holds the expected return of the last call at this
        // level, so it is saved first.
        const uint32_t old_expected = n.expected_return;
        n = teval_frame{};
        n.entry = e;
        n.entry_position = position;
        n.entry_address = address.offset;
        n.entry_class = address.access_class;
        n.entry_time = time;
        n.previous_expected_return = old_expected;
        n.expected_return = s.last_marked.record != trace_record_unset ? s.last_marked.address : 1;
        n.is_interrupt = (flags & tef_interrupt) ? 1 : 0;
        n.entered_by_jump = (flags & tef_jump) ? 1 : 0;
        n.group_reentry = group_reentry ? 1 : 0;
        if (task.depth + 2 < teval_stack_frames) f[task.depth + 2].return_count = 0;
        ++task.depth;
        // An event that is both entry and exit pops this entry again before the change list is
        // written, so it is remembered for the first of the two nodes.
        entered_entry = e;
    }
    teval_frame popped;
    bool did_exit = false;
    if (stacks && (flags & tef_exit)) {
        // At depth 1 only the root is left, which no return may pop. The call is made up first and
        // then popped like a real one.
        if (task.depth <= 1) {
            const int r = make_up_call(s, address, position);
            if (r != tsr_ok) return r;
        }
        teval_frame* f = teval_stack(s, s.current_task);
        if (task.depth >= 2) {
            // A copy is needed: the change list and the jump test below still read the frame after
            // its place on the stack has been given up.
            popped = f[task.depth];
            --task.depth;
            teval_frame& below = f[task.depth];
            const call_times c = times_of(s, popped, time);
            const bool linkage = linkage_on(s);
            const int32_t eslot = linkage ? below.entry : popped.entry;
            if (entries && eslot >= 0) {
                teval_entry& e = s.entries[size_t(eslot)];
                --e.active_count;
                e.last_exit_address = address.offset;
                const bool charge = !linkage || popped.entry_address == s.linkage_target;
                if (charge) {
                    if (linkage) s.total_time += c.call;
                    // Only the outermost activation adds to time and own_time. If a call of 100
                    // contains a recursive one of 60, call_time_sum grows by 160 but time by 100.
                    // With linkage on, each charged call counts as outermost.
                    const bool outer = e.active_count == 0 || linkage;
                    if (!popped.group_reentry) {
                        ++e.call_count;
                        e.call_time_sum += c.call;
                        if (outer) e.time += c.call;
                        e.min_call_time = min64(e.min_call_time, c.call);
                        e.max_call_time = max64(e.max_call_time, c.call);
                        e.own_time_sum += c.own;
                        if (outer) e.own_time += c.own;
                        e.min_own_time = min64(e.min_own_time, c.own);
                        e.max_own_time = max64(e.max_own_time, c.own);
                    }
                    e.max_interrupt_time = max64(e.max_interrupt_time, popped.interrupt_time);
                    if (!popped.group_reentry) {
                        e.min_callee_time = min64(e.min_callee_time, c.callee);
                        e.max_callee_time = max64(e.max_callee_time, c.callee);
                        e.min_internal_time = min64(e.min_internal_time, c.internal);
                        // The position of the longest internal time is the entry of that call, so
                        // a reader can go straight to it in the trace.
                        if (c.internal > e.max_internal_time) {
                            e.max_internal_time = c.internal;
                            e.max_internal_position = popped.entry_position;
                        }
                        e.callee_time_sum += c.callee;
                        if (outer) e.callee_time += c.callee;
                    }
                    if (s.task_mode > ttl_none) e.max_suspension_time = max64(e.max_suspension_time, popped.suspension_time);
                }
            }
            if (teval_settings().prefetch) {
                // The caller's frame remembers where its callees returned and in which record,
                // counted from the first one. A known address gets the newer record in place; a
                // new one is appended, and a full list first drops its front element.
                const int32_t rec = teval_record_of(position) - teval_record_of(s.first_positions[0]);
                int i = 0;
                for (; i < below.return_count; ++i)
                    if (below.return_addresses[i] == address.offset) break;
                if (i < below.return_count) {
                    below.return_records[i] = rec;
                } else {
                    if (below.return_count == teval_return_list) {
                        std::memmove(below.return_addresses, below.return_addresses + 1,
                                     sizeof(uint32_t) * (teval_return_list - 1));
                        std::memmove(below.return_records, below.return_records + 1,
                                     sizeof(int32_t) * (teval_return_list - 1));
                        --below.return_count;
                    }
                    below.return_addresses[below.return_count] = address.offset;
                    below.return_records[below.return_count] = rec;
                    ++below.return_count;
                }
            }
            hand_down(s, popped, below, c, false);
            did_exit = true;
        }
    }
    // The change list.
    int32_t node = teval_none;
    if (teval_mode_has(s, &teval_mode_row::change_list)) {
        const int32_t top_entry = stacks ? teval_stack(s, s.current_task)[task.depth].entry : teval_none;
        if (teval_mode_has(s, &teval_mode_row::entry_nodes)) {
            // An event that enters and leaves gives two nodes. The first shows the entered
            // function one time unit earlier, so that it stays visible in a search by time; both
            // share the position.
            if ((flags & tef_both) == tef_both) {
                teval_change a;
                a.time = time - 1;
                a.position = position;
                a.kind = tck_active;
                a.entry_slot = entered_entry;
                if (teval_append_change(s, a) < 0) return fail(s, tes_overflow, position);
            }
            teval_change n;
            n.time = time;
            n.position = position;
            n.entry_slot = top_entry;
            // Exit takes precedence: for an event with both flags this second node shows the
            // return, and its slot names the entry that is on top again.
            n.kind = (flags & tef_exit) ? tck_ended : (flags & tef_entry) ? tck_active : tck_plain;
            node = teval_append_change(s, n);
            if (node < 0) return fail(s, tes_overflow, position);
        } else {
            teval_change n;
            // In this form the time field holds a duration and not a point in time: the call time
            // for a return, and trace_no_time for other events until the matching return fills it
            // in.
            n.time = did_exit ? times_of(s, popped, time).call : trace_no_time;
            n.position = position;
            n.task = s.current_task;
            n.flags = uint8_t((flags >> 4) & 0x7);
            n.depth = int16_t(task.depth);
            n.has_address = (flags & (tef_entry | tef_exit)) ? 1 : 0;
            n.address = address;
            node = teval_append_change(s, n);
            if (node < 0) return fail(s, tes_overflow, position);
            // Returns added for one event are counted on its first node. The count stops at 255
            // and does not wrap.
            if (first_node >= 0 && s.nodes[size_t(first_node)].extra_nodes < 255) ++s.nodes[size_t(first_node)].extra_nodes;
            // The frame notes its node so that the return can link back to it. An event with both
            // flags has already popped the new call, and the top frame is then the caller, which
            // must not be overwritten.
            if ((flags & tef_entry) && stacks && !(flags & tef_exit))
                teval_stack(s, s.current_task)[task.depth].entry_node = node;
            // Entry and return nodes point at each other, and the entry node receives the time
            // spent in callees. Made-up calls have no entry node and stay without a pair.
            if (did_exit && popped.entry_node >= 0 && size_t(popped.entry_node) < s.nodes.size()) {
                teval_change& en = s.nodes[size_t(popped.entry_node)];
                en.pair = node;
                en.time = popped.callee_time;
                s.nodes[size_t(node)].pair = popped.entry_node;
            }
        }
    }
    // A function entered by a jump returns straight to its caller's caller, so the same return
    // ends the caller too. If A calls B and B jumps to C, the return from C pops C and then B, the
    // second at position + 1 and time + 1. It stops at B, which was entered by a call.
    if (did_exit && popped.entered_by_jump && s.status == tes_ok)
        return event_once(s, address, tef_exit, position + 1, time + 1, first_node >= 0 ? first_node : node);
    return tsr_ok;
}

}  // namespace

void teval_close_open_calls(teval_state& s) {
    if (!teval_mode_has(s, &teval_mode_row::stacks)) return;
    const bool entries = teval_mode_has(s, &teval_mode_row::entries);
    const bool linkage = linkage_on(s);
    // Without task separation at most one stack is in use, and none if no task was ever entered.
    const int32_t tasks = s.task_mode == ttl_none ? std::min(s.task_count, 1) : s.task_count;
    // Per task, a switch charges the slice the task ran to its entry; the
    // task running at the end has its last slice charged here, as by a
    // switch at the last record.
    if (entries && s.task_mode >= ttl_per_task && s.current_task >= 0 && s.current_task < s.task_count) {
        teval_task& ct = s.tasks[size_t(s.current_task)];
        teval_frame& top = teval_stack(s, s.current_task)[ct.depth];
        if (top.entry >= 0 && trace_time_valid(top.entry_time) && trace_time_valid(ct.last_switch_time) &&
            ct.last_switch_time > top.entry_time) {
            teval_entry& e = s.entries[size_t(top.entry)];
            const int64_t slice = ct.last_switch_time - top.entry_time;
            e.call_time_sum += slice;
            e.time += slice;
            e.min_call_time = min64(e.min_call_time, slice);
            e.max_call_time = max64(e.max_call_time, slice);
            // The start of the slice moves up to its end, so the same slice cannot be charged
            // twice.
            top.entry_time = ct.last_switch_time;
        }
    }
    for (int32_t t = 0; t < tasks; ++t) {
        teval_task& task = s.tasks[size_t(t)];
        teval_frame* f = teval_stack(s, t);
        const int64_t end = task.last_switch_time;
        // The order from the top down matters: each frame must have received the times of the
        // calls above it before its own are computed. The root hands its times to frame 0.
        for (int32_t d = task.depth; d >= 1; --d) {
            const teval_frame& top = f[d];
            teval_frame& below = f[d - 1];
            const call_times c = times_of(s, top, end);
            // In the per-task modes the entries were charged slice by slice, and a charge per
            // frame here would count that time again.
            if (entries && s.task_mode <= ttl_tracked) {
                const int32_t eslot = linkage ? below.entry : top.entry;
                if (eslot >= 0) {
                    teval_entry& e = s.entries[size_t(eslot)];
                    --e.active_count;
                    const bool charge = !linkage || top.entry_address == s.linkage_target;
                    if (charge && !top.group_reentry) {
                        if (linkage) s.total_time += c.call;
                        // The count may already be 0 or less for entries whose activations were
                        // not balanced by their lookups, so the test is for <= 0, unlike the one
                        // at a regular return.
                        const bool outer = e.active_count <= 0 || linkage;
                        e.call_time_sum += c.call;
                        if (outer) e.time += c.call;
                        // Only maxima are updated. An open call is cut short by the end of the
                        // trace, and its partial time would pull the minima down.
                        e.max_call_time = max64(e.max_call_time, c.call);
                        e.own_time_sum += c.own;
                        if (outer) e.own_time += c.own;
                        e.max_own_time = max64(e.max_own_time, c.own);
                        e.max_interrupt_time = max64(e.max_interrupt_time, top.interrupt_time);
                        e.max_callee_time = max64(e.max_callee_time, c.callee);
                        e.max_internal_time = max64(e.max_internal_time, c.internal);
                        e.callee_time_sum += c.callee;
                        if (outer) e.callee_time += c.callee;
                    }
                    if (charge) {
                        ++e.call_count;
                        // The root frame's entry counted its open call when
                        // the task was entered.
                        if (d > 1) ++e.open_count;
                    }
                }
            }
            hand_down(s, top, below, c, true);
        }
        // Interrupt time passed down through the whole stack ends up in frame 0. It is added to
        // the total and cleared, and with depth 0 a second run finds no frames left to charge.
        s.total_interrupt_time += f[0].interrupt_time;
        f[0].interrupt_time = 0;
        task.depth = 0;
    }
}

}  // namespace ksx
