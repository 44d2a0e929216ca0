/*
 * Holds the reconstructed target state that a replay of recorded flow works on: a sparse tree of
 * 64-byte pages with data and marks per byte, the pools its records come from, and the callbacks
 * that give the simulator access to it. cts_install_context binds one state and installs the
 * hooks; outside CACHE mode the simulator's accesses then reach cts_read_hook and cts_write_hook,
 * which find pages with cts_page_lookup, and reads fill gaps with cts_page_fetch. Pages and tables
 * carry a generation, so a copied context shares them until one side changes them. The hooks do
 * nothing until a state is bound and has a run.
 */
#include "cts/cts_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "cts/cts_cache.h"
#include "cts/cts_replay.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

// The state the simulator's hooks reach (they carry no context).
cts_state* g_cts_state_bound = nullptr;

namespace {

// --- default services: nothing there ------------------------------------------------------

bool no_bounds(cts_state&, int32_t*, int32_t*, int32_t*) { return false; }
int no_records(cts_state&, int32_t, int32_t) { return 0; }
// The static array starts as zeros and is shared by every state that uses this default, so a word
// stored through the pointer by one is seen by the others.
uint32_t* own_registers(cts_state&) {
    static uint32_t words[rw::count] = {};
    return words;
}
void no_show(cts_state&, const sim_context*) {}
int no_register_write(cts_state&, const uint32_t*, const uint32_t*, std::string*) { return 0; }
// With this answer cts_page_fetch reports the address and marks the page's missing bytes lost, so
// a replay goes on with unknown values.
int no_target_read(cts_state&, uint32_t, uint32_t, uint8_t*) { return cts_read_unknown; }
int no_target_write(cts_state&, uint32_t, uint32_t, const uint8_t*, uint32_t) { return 0; }
// A left of 0 sets no limit: piece_length then cuts only at the page boundary and at the end of
// the range.
uint32_t no_map(cts_state&, uint32_t, uint32_t* left) {
    *left = 0;
    return 0;
}
bool no_vm(cts_state&, uint32_t, uint8_t*) { return false; }
bool no_function(cts_state&, uint32_t, uint32_t*, uint32_t*) { return false; }
bool no_line(cts_state&, uint32_t) { return false; }
bool not_running(cts_state&) { return false; }
void no_progress(cts_state&, const char*, int) {}
bool no_break(cts_state&) { return false; }
// Collects the texts in the state instead of showing them; cts_state_reset empties the list.
void keep_notice(cts_state& c, const std::string& text) { c.notices.push_back(text); }
const uint32_t* no_snapshot(cts_state&, int32_t) { return nullptr; }
const uint32_t* no_start_registers(cts_state&) { return nullptr; }
void no_refresh(cts_state&) {}
void no_source(cts_state&, bool) {}
void no_ring(cts_state&) {}
uint64_t no_clock(cts_state&) { return 0; }
bool no_cache_view(cts_state&, int, int*, int*, int*) { return false; }
int no_cache_set(cts_state&, int, int, cts_view_way*, int) { return 0; }
void no_cpu_caches(cts_state&, cts_cpu_caches*) {}
std::string no_symbol(cts_state&, uint32_t) { return {}; }
int no_tlb_view(cts_state&, int, int, uint32_t*, uint32_t*, uint32_t*, uint8_t*) { return 0; }

constexpr uint32_t space_of(uint32_t access_class) { return access_class & 0x00FF0000u; }

// Register spaces that reconstructed memory never answers.
bool register_space(uint32_t access_class) {
    switch (space_of(access_class)) {
    case 0x10000: case 0x20000: case 0x810000: case 0x820000: case 0x8C0000: return true;
    default: return false;
    }
}

// Despite the name, these are the marks that rule a fetch out: a known byte already has its value,
// a volatile one has no lasting value, and a lost one can no longer be learned from the target.
// Only a byte with none of the three is fetched.
constexpr uint8_t fetchable_mask = cab_known | cab_volatile | cab_lost;

// Yields the marks of the first attribute that applies, in the order volatile, const, initvar,
// deny. A block that is both volatile and const is thus marked volatile only. cts_page_map_marks
// puts the result into new pages.
uint8_t marks_of(uint32_t attributes) {
    if (attributes & cma_volatile) return cab_volatile;
    if (attributes & cma_const) return cab_const;
    if (attributes & cma_initvar) return cab_read;
    if (attributes & cma_deny) return cab_no_read | cab_no_write;
    return 0;
}

// All marks that apply (the access column combines them).
uint8_t all_marks_of(uint32_t attributes) {
    uint8_t m = 0;
    if (attributes & cma_volatile) m |= cab_volatile;
    if (attributes & cma_const) m |= cab_const;
    if (attributes & cma_initvar) m |= cab_read;
    if (attributes & cma_deny) m |= cab_no_read | cab_no_write;
    return m;
}

// Bytes up to the next 64-byte boundary, the map block's end and the end
// of the range, whichever is nearest.
uint32_t piece_length(cts_state& c, uint32_t address, uint32_t left, uint32_t* attributes) {
    // Callers pass at least 1 for left, so the result is at least 1 and their loops move on. For
    // address 0x1030 with 100 bytes left the page allows 64 - 48 = 16 bytes; a map block ending
    // after 8 cuts that to 8.
    uint32_t n = cts_page_bytes - (address & (cts_page_bytes - 1));
    uint32_t block = 0;
    *attributes = c.services.map_attributes(c, address, &block);
    if (block != 0 && block < n) n = block;
    return std::min(n, left);
}

// Walks three table levels in ascending address order and rebuilds each page's address from the
// indexes, the reverse of the split in cts_page_lookup. Entries of the last level are pages, not
// tables, hence the cast that depends on the level. The callback may change a page in place, as no
// generation is compared here.
void visit_pages(cts_page_table* t, int level, uint32_t base, void (*f)(cts_page*, uint32_t, void*), void* u) {
    static constexpr int shifts[] = {18, 12, 6};
    for (int i = 0; i < 64; ++i) {
        if (!t->next[i]) continue;
        const uint32_t a = base | (uint32_t(i) << shifts[level]);
        if (level == 2)
            f(static_cast<cts_page*>(t->next[i]), a, u);
        else
            visit_pages(static_cast<cts_page_table*>(t->next[i]), level + 1, a, f, u);
    }
}

void for_each_page(cts_context& ctx, void (*f)(cts_page*, uint32_t, void*), void* u) {
    for (int d = 0; d < 256; ++d)
        if (ctx.directory[d]) visit_pages(ctx.directory[d], 0, uint32_t(d) << 24, f, u);
}

// The options' values after their reset.
bool smart_trace_default(cts_state&) { return true; }
int ibus_default(cts_state&) { return 0; }
bool no_gap_diagnostics(cts_state&) { return false; }
void no_diag_line(cts_state&, const std::string&) {}
bool all_shown(cts_state&, uint32_t, uint32_t) { return true; }
int32_t no_groups(cts_state&, uint32_t, uint32_t) { return -2; }
bool no_task_word(cts_state&, uint32_t*, uint32_t*) { return false; }

void show_report(cts_state& c, const char* text) {
    if (c.services.notice) c.services.notice(c, text);
}

}  // namespace

// The initializer is positional, so its order has to follow the members of cts_services. The
// compiler catches a swap only where the signatures differ: no_ring and no_refresh, for instance,
// could trade places unnoticed.
cts_services cts_default_services() {
    return {no_bounds,      no_records,   own_registers, no_show,      no_register_write, no_target_read,
            no_target_write, no_map,      no_vm,         no_function,  no_line,           not_running,
            no_progress,    no_break,     keep_notice,   no_snapshot,  no_source,         no_ring,
            no_refresh,     no_clock,     no_cache_view, no_cache_set, no_cpu_caches, no_symbol,  no_tlb_view,
            smart_trace_default, ibus_default, no_gap_diagnostics, no_diag_line, all_shown,   no_groups,
            no_task_word,   no_start_registers};
}

// --- pools ----------------------------------------------------------------------------------

void* cts_pool::alloc(size_t size) {
    // Rounds up to a multiple of 8, so 13 becomes 16. As each request is rounded, used_ stays a
    // multiple of 8 and the next record is aligned too.
    size = (size + 7) & ~size_t(7);  // pointers inside the records want 8
    // Each round either returns memory from the current chunk or moves current_ to a chunk that is
    // large enough, so the loop ends after at most one more round.
    while (true) {
        if (current_ < chunks_.size() && used_ + size <= sizes_[current_]) {
            void* p = chunks_[current_].get() + used_;
            used_ += size;
            return p;
        }
        // Chunks kept from before a reset or release are used again. Only the next one is looked
        // at; the unused tail of the current chunk is left behind.
        if (current_ + 1 < chunks_.size() && size <= sizes_[current_ + 1]) {
            ++current_;
            used_ = 0;
            continue;
        }
        // A request larger than chunk_size gets a chunk of exactly its own size.
        const size_t n = std::max(chunk_size, size);
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[n]);
        if (!chunk) raise_memory_overflow();
        // A chunk too small for this request stays behind the new one.
        const size_t at = chunks_.empty() ? 0 : current_ + 1;
        // Inserting directly behind the current chunk moves only later chunks. The index in a mark
        // taken earlier therefore still names the same chunk, which release_to relies on. Both
        // vectors must change alike, because sizes_ is indexed in step with chunks_.
        chunks_.insert(chunks_.begin() + ptrdiff_t(at), std::move(chunk));
        sizes_.insert(sizes_.begin() + ptrdiff_t(at), n);
        current_ = at;
        used_ = 0;
    }
}

// Keeps the chunks and only starts filling them from the front again. Pointers handed out earlier
// still point to valid storage, but the next allocations overwrite it, so their owners must drop
// them at the same time.
void cts_pool::reset() {
    current_ = 0;
    used_ = 0;
}

// Gives up everything allocated since the mark was taken, keeping the chunks for reuse. Marks have
// to be released in reverse order: one taken after m is meaningless once m has been released.
void cts_pool::release_to(mark m) {
    current_ = m.chunk;
    used_ = m.used;
}

size_t cts_pool::bytes_held() const {
    size_t n = 0;
    for (size_t s : sizes_) n += s;
    return n;
}

// Allocates from the pool chosen in c.pool, or from the run's checkpoint pool when none is chosen.
// The memory is cleared here because a pool hands out reused chunks with their old contents, and
// the page tree takes a null entry to mean absent.
void* cts_alloc(cts_state& c, size_t size) {
    cts_pool* p = c.pool ? c.pool : (c.run ? &c.run->checkpoint_pool : nullptr);
    if (!p) raise_memory_overflow();
    void* b = p->alloc(size);
    std::memset(b, 0, size);
    return b;
}

// Uses the checkpoint pool even while c.pool points to another one, so the record outlives a reset
// of that other pool.
void* cts_alloc_list(cts_state& c, size_t size) {
    if (!c.run) raise_memory_overflow();
    void* b = c.run->checkpoint_pool.alloc(size);
    std::memset(b, 0, size);
    return b;
}

// --- binding the simulator's hooks ---------------------------------------------------------

void cts_bind(cts_state* c) { g_cts_state_bound = c; }
cts_state* cts_bound() { return g_cts_state_bound; }
void cts_module_reset() { g_cts_state_bound = nullptr; }

// --- state --------------------------------------------------------------------------------

void cts_apply_settings(cts_state& c) {
    c.memory_mode = c.settings.mode == ctm_memory;
    c.cache_mode = c.settings.mode == ctm_cache;
    // CACHE mode simulates whatever use_sim says.
    c.simulate = c.settings.use_sim || c.cache_mode;
    // The shift is the k of the checkpoint distance: 2^12 = 4096 records normally, 2^15 = 32768 in
    // CACHE mode. cts_run_reset sizes the checkpoint slots and the work list from it, so a run
    // made under another shift has to be reset before it is used.
    c.interval_shift = c.cache_mode ? 15 : 12;
    cts_apply_cache_settings(c.cache);
}

// Puts the settings, mode flags, positions and caches back to their start values, while the
// services, the user pointer, the debugger and the two option tables stay. The shutdown comes
// first, so the run and its pools are gone before the fields that refer to them are reset.
void cts_state_reset(cts_state& c) {
    cts_shutdown(c);
    const cts_services s = c.services;
    void* user = c.user;
    debugger_state* debugger = c.debugger;
    const command_record* modes = c.mode_table;
    const command_record* options = c.file_options;
    c.settings = cts_settings{};
    c.settings.use_sim = false;
    c.interval_shift = 12;
    c.memory_mode = c.cache_mode = c.simulate = false;
    c.pool = nullptr;
    c.generation = 0;
    c.report_suppression = 0;
    c.statistics = {};
    c.translated_page = 0xFFFFFFFFu;
    c.replay_state = 0;
    c.seek_kind = 0;
    c.check_mode = c.caller_check_mode = 0;
    c.stop_request = false;
    c.current = cts_current_none;
    c.undo_position = 0;
    c.view_active = false;
    c.view_remembered = false;
    c.source_chosen = false;
    c.use_file = false;
    c.stale = false;
    c.notices.clear();
    c.work_list.clear();
    c.services = s;
    c.user = user;
    c.debugger = debugger;
    c.mode_table = modes;
    c.file_options = options;
    c.source_file = false;
    c.cache = cts_cache_settings{};
    c.cache_cpu = cts_cpu_caches{};
    c.reference.reset();
    // Has to come after the settings and the cache settings are assigned, since it derives the
    // mode flags and the interval from them and hands the cache settings on.
    cts_apply_settings(c);
}

// Empties the page tree, the units and the counters but leaves the registers in x.sim alone.
// Tables and pages live in the pool, so the directory must be cleared together with the pool's
// reset; otherwise it would lead to memory that the next allocations overwrite.
void cts_reset_context_state(cts_state& c) {
    if (!c.run) return;
    c.run->checkpoint_pool.reset();
    cts_context& x = c.run->context;
    std::memset(x.directory, 0, sizeof x.directory);
    std::memset(x.units, 0, sizeof x.units);
    x.mismatches = x.gaps = 0;
    x.instructions = 0;
    x.group_changes = x.task_switches = 0;
    x.cache = cts_cache_context{};
}

// Copies the directory's pointers, not the pages, so both contexts share one tree afterwards. They
// stay independent only if c.generation changes after the copy, because cts_page_lookup duplicates
// a table or page only when its generation differs. The copy goes field by field: a new field of
// cts_context must be added here if copies are to carry it.
void cts_context_copy(cts_context& d, const cts_context& s) {
    std::memcpy(d.directory, s.directory, sizeof d.directory);
    std::memcpy(d.units, s.units, sizeof d.units);
    d.sim = s.sim;
    d.function_address = s.function_address;
    d.function_class = s.function_class;
    d.function_state = s.function_state;
    d.group_enabled = s.group_enabled;
    d.group_index = s.group_index;
    d.task = s.task;
    d.task_known = s.task_known;
    d.own = s.own;
    d.low = s.low;
    d.high = s.high;
    d.functions = s.functions;
    d.function_count = s.function_count;
    d.has_events = s.has_events;
    d.mismatches = s.mismatches;
    d.gaps = s.gaps;
    d.instructions = s.instructions;
    d.group_changes = s.group_changes;
    d.task_switches = s.task_switches;
    d.cache = s.cache;
}

// Prepares an empty run for the current source and settings. An existing run record is reused
// along with its pools' chunks. The options are copied into the run, so a later change of the
// settings has no effect on it until the next reset.
void cts_run_reset(cts_state& c) {
    c.ready_generation = -1;
    c.read_cache.reset();
    int32_t first = 0, last = 0, generation = 0;
    if (!c.services.source_bounds(c, &first, &last, &generation)) first = last = 0;
    const int k = c.interval_shift;
    if (!c.run) {
        c.run = std::make_unique<cts_run>();
        c.run->source_generation = -1;
    }
    cts_run& r = *c.run;
    // All tables, pages and checkpoints of the former run become void here, so the directory and
    // the checkpoint slots have to be cleared below before anything is looked up.
    r.seek_pool.reset();
    r.checkpoint_pool.reset();
    std::memset(r.context.directory, 0, sizeof r.context.directory);
    r.context = cts_context{};
    std::memset(r.context.directory, 0, sizeof r.context.directory);
    std::memset(r.context.units, 0, sizeof r.context.units);
    std::memset(&r.context.sim, 0, sizeof r.context.sim);
    r.pass_state = 0;
    const int64_t capacity = int64_t(last) - first;
    // One slot per started interval, rounded up: 10000 records with k = 12 give (10000 + 4095) >>
    // 12 = 3. The sum is made in 64 bits so it can't overflow. An empty source gives 0, which is
    // raised to 1 so that slot 0 exists.
    r.slot_count = int32_t((capacity + (int64_t(1) << k) - 1) >> k);
    if (r.slot_count < 1) r.slot_count = 1;
    r.checkpoints.assign(size_t(r.slot_count), nullptr);
    r.use_vm = c.settings.use_vm;
    r.use_const = c.settings.use_const;
    r.use_memory = c.settings.use_memory;
    r.use_register = c.settings.use_register;
    r.use_cache = c.settings.use_cache && c.cache_mode;
    r.start_snapshot = c.services.start_registers(c) != nullptr;
    r.truncated = false;
    r.busy = false;
    // Ends as 0 without any target source, 1 with registers but no start snapshot, 2 with memory
    // or caches but no registers, and 3 with registers and a start snapshot. The order matters, as
    // each later line refines the result of the one before.
    r.register_mode = (r.use_memory || r.use_register || r.use_cache) ? 1 : 0;
    if (r.register_mode && !r.use_register) r.register_mode = 2;
    if (r.register_mode && r.use_register && r.start_snapshot) r.register_mode = 3;
    r.progress = 0;
    r.current = cts_no_position;
    r.position_reset = false;
    // Room for two intervals, 8192 entries with k = 12, reserved ahead so that filling up to this
    // capacity doesn't reallocate.
    c.work_list_capacity = size_t(2) << k;
    c.work_list.clear();
    c.work_list.reserve(c.work_list_capacity);
    c.statistics = {};
    // From here cts_alloc takes from the checkpoint pool until another pool is chosen.
    c.pool = &r.checkpoint_pool;
}

// Frees everything that belongs to the processed source. Background processing is stopped before
// the run goes away, and c.pool is cleared at the end because it may point into the freed run.
void cts_shutdown(cts_state& c) {
    c.ready_generation = c.pending_generation = -1;
    if (c.run && c.view_active) c.view_active = false;
    cts_background_stop(c);
    c.run.reset();
    c.events.reset();
    c.read_cache.reset();
    c.work_list.clear();
    c.work_list.shrink_to_fit();
    c.pool = nullptr;
}

// --- page tree -------------------------------------------------------------------------

void cts_page_map_marks(cts_state& c, cts_page& page, uint32_t page_address) {
    uint32_t at = 0;
    while (at < cts_page_bytes) {
        uint32_t attributes = 0;
        const uint32_t n = piece_length(c, page_address + at, cts_page_bytes - at, &attributes);
        const uint8_t m = marks_of(attributes);
        // Only adds marks, so those already on the bytes stay. A caller that wants just the map's
        // marks has to clear the others first.
        for (uint32_t i = 0; i < n; ++i) page.access[at + i] |= m;
        at += n;
    }
}

// Finds the page of an address, with copy on write. Without create nothing is changed, and null
// means that no page exists. With create, missing tables and pages are made, and each one of
// another generation on the path is replaced by a copy, so the result may be changed freely while
// a saved context keeps the old one. Address 0x12345678 goes through directory 0x12, then entries
// 13, 5 and 25, to byte 56 of the page.
cts_page* cts_page_lookup(cts_state& c, uint32_t a, bool create) {
    if (!c.run) return nullptr;
    cts_context& x = c.run->context;
    const int32_t g = c.generation;
    cts_page_table** slot = &x.directory[a >> 24];
    // Levels 2-4: tables; their entries lead to the next level.
    static constexpr int shifts[] = {18, 12, 6};
    void** entry = reinterpret_cast<void**>(slot);
    for (int level = 0; level < 3; ++level) {
        auto* t = static_cast<cts_page_table*>(*entry);
        if (!t) {
            if (!create) return nullptr;
            t = static_cast<cts_page_table*>(cts_alloc(c, sizeof(cts_page_table)));
            t->generation = g;
            ++c.statistics.page_tables;
            *entry = t;
        } else if (create && t->generation != g) {
            // Only the 64 pointers are copied; the tables and pages below stay shared and are
            // copied when the path reaches them. The new table is entered in its parent, which the
            // previous round already made current, so the old tree isn't touched.
            auto* copy = static_cast<cts_page_table*>(cts_alloc(c, sizeof(cts_page_table)));
            std::memcpy(copy->next, t->next, sizeof copy->next);
            copy->generation = g;
            ++c.statistics.page_tables;
            *entry = copy;
            t = copy;
        }
        entry = &t->next[(a >> shifts[level]) & 63];
    }
    auto* p = static_cast<cts_page*>(*entry);
    if (!p) {
        if (!create) return nullptr;
        p = static_cast<cts_page*>(cts_alloc(c, sizeof(cts_page)));
        p->generation = g;
        p->alignment_mask = 3;
        p->granularity_shift = 2;
        ++c.statistics.pages;
        *entry = p;
        // A new page starts with the map's marks alone. None of its bytes is known yet, so the
        // first read of one that is neither volatile nor lost leads to cts_page_fetch.
        cts_page_map_marks(c, *p, a & ~uint32_t(cts_page_bytes - 1));
    } else if (create && p->generation != g) {
        auto* copy = static_cast<cts_page*>(cts_alloc(c, sizeof(cts_page)));
        std::memcpy(copy, p, sizeof *copy);
        copy->generation = g;
        ++c.statistics.pages;
        // The memcpy above copied only pointers to the statistics, so these are duplicated as
        // well; otherwise counting in the new page would change the saved one. The size follows
        // the granularity: a shift of 2 gives 768 >> 2 = 192 bytes.
        for (uint8_t*& s : copy->statistics) {
            if (!s) continue;
            const size_t n = size_t(768) >> copy->granularity_shift;
            auto* fresh = static_cast<uint8_t*>(cts_alloc(c, n));
            std::memcpy(fresh, s, n);
            s = fresh;
            ++c.statistics.page_statistics;
            c.statistics.page_statistics_bytes += int64_t(n);
        }
        *entry = copy;
        p = copy;
    }
    return p;
}

// --- target read cache -------------------------------------------------------------------

int cts_target_read_cached(cts_state& c, uint32_t offset, uint32_t access_class, uint8_t* out) {
    // Answers 64-byte target reads from a hash table with a limited probe, so out must have room
    // for 64 bytes. If the table can't be allocated, the read goes straight to the target.
    if (!c.read_cache) {
        c.read_cache.reset(new (std::nothrow) cts_read_cache);
        if (!c.read_cache) return c.services.target_read(c, offset, access_class, out);
        c.read_cache->buckets.assign(cts_hash_buckets, -1);
        c.read_cache->entries.resize(cts_hash_buckets);
    }
    cts_read_cache& rc = *c.read_cache;
    // Repeated reads of one line end here without hashing. They don't renew the stamp, which is
    // harmless as the entry already has the newest one.
    if (rc.last_hit >= 0) {
        const cts_read_cache_entry& e = rc.entries[size_t(rc.last_hit)];
        if (e.offset == offset && e.access_class == access_class) {
            std::memcpy(out, e.data, 64);
            return e.result;
        }
    }
    ++rc.stamp;
    // The hash uses only the offset; the access class is compared with the entry. Probing visits
    // home, home + 3, home + 6 and so on, at most 16 buckets. An empty bucket ends the search,
    // which works because buckets are never emptied one by one.
    const int home = int((offset >> 2) % cts_hash_buckets);
    int bucket = home, empty = -1, oldest = -1, found = -1;
    uint32_t oldest_stamp = 0xFFFFFFFFu;
    for (int probe = 0; probe < 16; ++probe) {
        const int32_t ei = rc.buckets[size_t(bucket)];
        if (ei < 0) {
            empty = bucket;
            break;
        }
        const cts_read_cache_entry& e = rc.entries[size_t(ei)];
        if (e.offset == offset && e.access_class == access_class) {
            found = bucket;
            break;
        }
        // Remembers the least recently used entry on the way. It is replaced only when all 16
        // buckets are taken by other lines.
        if (e.stamp < oldest_stamp) {
            oldest_stamp = e.stamp;
            oldest = bucket;
        }
        bucket = (bucket + 3) % cts_hash_buckets;
    }
    if (found < 0) {
        int32_t ei;
        if (empty >= 0) {
            // Each entry index is given out once, together with an empty bucket, so next_free
            // can't pass the number of buckets.
            ei = int32_t(rc.next_free++);
            rc.buckets[size_t(empty)] = ei;
            found = empty;
        } else {
            ei = rc.buckets[size_t(oldest)];
            found = oldest;
        }
        cts_read_cache_entry& e = rc.entries[size_t(ei)];
        e.offset = offset;
        e.access_class = access_class;
        e.used = true;
        // The result is stored with the data, failures included. A line that couldn't be read is
        // therefore not tried again until the cache is dropped, as cts_run_reset does, or the
        // entry is replaced.
        e.result = c.services.target_read(c, offset, access_class, e.data);
    }
    const int32_t ei = rc.buckets[size_t(found)];
    rc.entries[size_t(ei)].stamp = rc.stamp;
    // Moves the line to its home bucket, where the next search finds it at the first probe. The
    // entry that was there takes the other bucket; should it end up beyond its own 16 probes, it
    // is simply read again.
    std::swap(rc.buckets[size_t(found)], rc.buckets[size_t(home)]);
    rc.last_hit = ei;
    std::memcpy(out, rc.entries[size_t(ei)].data, 64);
    return rc.entries[size_t(ei)].result;
}

// --- the debugger's memory reads ---------------------------------------------------------

int cts_memory_read(cts_state& c, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) {
    // Program memory and the instruction cache are read from the target.
    if ((access_class & cts_class_program_bit) || space_of(access_class) == 0x40000) return 0;
    // Registers have no place in the page tree, so the answer is unknown rather than bytes of
    // memory that share the offset.
    if (register_space(access_class)) return cts_read_unknown;
    // These spaces are answered as plain data, so their target reads also share the lines cached
    // under that class.
    switch (space_of(access_class)) {
    case 0x50000: case 0x60000: case 0xD0000: access_class = cts_class_data; break;
    default: break;
    }
    if (!c.run) return cts_read_unknown;
    const cts_run& r = *c.run;
    uint32_t at = 0;
    while (at < length) {
        const uint32_t a = offset + at;
        uint32_t attributes = 0;
        const uint32_t n = piece_length(c, a, length - at, &attributes);
        // One volatile piece makes the whole read unknown, even if earlier pieces have already
        // been copied to out.
        if (attributes & cma_volatile) return cts_read_unknown;
        const cts_page* p = cts_page_lookup(c, a, false);
        const uint32_t in_page = a & (cts_page_bytes - 1);
        uint8_t line[64];
        // Looks for the bytes outside the page tree, always a whole line at the page's base.
        // Target memory counts only if the run uses it, or if the piece is constant and constants
        // are allowed; changed memory would otherwise show its present value instead of the one at
        // the replay position.
        auto fetch = [&]() -> int {
            const uint32_t base = a & ~uint32_t(cts_page_bytes - 1);
            if (!p && r.use_vm && c.services.vm_line(c, base, line)) return cts_read_done;
            if (r.use_memory || (r.use_const && (attributes & cma_const)))
                return cts_target_read_cached(c, base, access_class, line);
            return cts_read_unknown;
        };
        if (!p) {
            const int result = fetch();
            if (result != cts_read_done) return result;
            std::memcpy(out + at, line + in_page, n);
        } else {
            // Looking up without create and fetching into a local line keeps a debugger read from
            // altering the context. The page is left as it is, even for bytes that had to be
            // fetched.
            bool need = false;
            for (uint32_t i = 0; i < n; ++i)
                if (!(p->access[in_page + i] & fetchable_mask)) need = true;
            if (need) {
                const int result = fetch();
                if (result != cts_read_done) return result;
                std::memcpy(out + at, line + in_page, n);
            }
            // Known bytes overwrite what was just fetched, so the reconstructed value wins over
            // the target's. A lost or volatile byte that isn't known fails the whole read.
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t m = p->access[in_page + i];
                if (m & cab_known)
                    out[at + i] = p->data[in_page + i];
                else if (m & (cab_lost | cab_volatile))
                    return cts_read_unknown;
            }
        }
        at += n;
    }
    return cts_read_done;
}

// --- stack frames -------------------------------------------------------------------------

namespace {
// Replaces marks on those bytes of the range that already have a page. Bytes without a page are
// skipped, so marking a large frame doesn't create pages.
void mark_stack(cts_state& c, uint32_t address, uint32_t length, uint8_t set, uint8_t clear) {
    if (!c.run) return;
    // A frame of 64 KB or more is taken as a sign of a wrong stack pointer: it is reported and
    // nothing is marked.
    if (length >= 65536) {
        cts_report_inconsistency(c, "stackframe too large", address);
        return;
    }
    uint32_t at = 0;
    while (at < length) {
        const uint32_t a = address + at;
        const uint32_t n = std::min(cts_page_bytes - (a & (cts_page_bytes - 1)), length - at);
        if (cts_page* p = cts_page_lookup(c, a, false)) {
            // The page may belong to a checkpoint: change a copy.
            p = cts_page_lookup(c, a, true);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t& m = p->access[(a & (cts_page_bytes - 1)) + i];
                m = uint8_t((m & ~clear) | set);
            }
        }
        at += n;
    }
}
}  // namespace

// New stack may be written but not yet read. cts_write_hook removes cab_no_read from each byte it
// stores, so the byte becomes readable with its first write.
void cts_mark_stack_allocated(cts_state& c, uint32_t address, uint32_t length) {
    mark_stack(c, address, length, cab_no_read, cab_no_write);
}

// Released stack may be neither read nor written, so check_access catches a use of it in mode -1
// until the area is allocated again.
void cts_mark_stack_released(cts_state& c, uint32_t address, uint32_t length) {
    mark_stack(c, address, length, cab_no_read | cab_no_write, 0);
}

// --- write back ----------------------------------------------------------------------------

int cts_write_back_memory(cts_state& c) {
    // Nothing to write counts as success, as it does for a tree without written bytes.
    if (!c.run) return 1;
    struct job {
        cts_state* c;
        int result;
    } j{&c, 1};
    // The walk can't be broken off, so after a failure the callback returns at once for the
    // remaining pages and the first failing result is kept. Bytes written before it stay in the
    // target.
    for_each_page(c.run->context, [](cts_page* p, uint32_t base, void* u) {
        auto& jb = *static_cast<job*>(u);
        if (jb.result != 1) return;
        // Joins neighbouring bytes that are both known and written into one write; bytes merely
        // read are left alone. If bytes 4 to 7 and byte 9 qualify, the page makes two writes: 4
        // bytes at base + 4 and 1 byte at base + 9. A run ends at the page's end.
        int i = 0;
        while (i < cts_page_bytes) {
            if ((p->access[i] & (cab_known | cab_written)) != (cab_known | cab_written)) {
                ++i;
                continue;
            }
            int e = i;
            while (e < cts_page_bytes && (p->access[e] & (cab_known | cab_written)) == (cab_known | cab_written)) ++e;
            const int r = jb.c->services.target_write(*jb.c, base + uint32_t(i), cts_class_data, p->data + i,
                                                      uint32_t(e - i));
            if (r != 1) {
                jb.result = r;
                return;
            }
            i = e;
        }
    }, &j);
    return j.result;
}

// --- the access column ---------------------------------------------------------------------

std::string cts_access_text(cts_state& c, uint32_t address, uint32_t length) {
    // all starts with every bit set and is narrowed by each byte, any starts empty and is widened,
    // so afterwards they hold the marks common to all bytes and those found on at least one.
    uint8_t all = 0xFF, any = 0;
    uint32_t at = 0;
    // Without a byte to look at, all would stay 0xFF and the text would say noaccess.
    if (length == 0) length = 1;
    while (at < length) {
        const uint32_t a = address + at;
        uint32_t attributes = 0;
        const uint32_t n = piece_length(c, a, length - at, &attributes);
        const cts_page* p = cts_page_lookup(c, a, false);
        for (uint32_t i = 0; i < n; ++i) {
            // Addresses without a page show the marks their map attributes give. The full
            // combination is used here, while a new page gets only the first match of marks_of.
            const uint8_t m = p ? p->access[((a + i) & (cts_page_bytes - 1))] : all_marks_of(attributes);
            all &= m;
            any |= m;
        }
        at += n;
    }
    return cts_access_word(all, any);
}

uint8_t cts_access_marks(cts_state& c, uint32_t address) {
    if (const cts_page* p = cts_page_lookup(c, address, false)) return p->access[address & (cts_page_bytes - 1)];
    uint32_t attributes = 0;
    piece_length(c, address, 1, &attributes);
    return all_marks_of(attributes);
}

// Picks the word from the common marks and the marks found anywhere; each text is 10 characters
// wide to keep the column aligned. The tests go from the strictest restriction to plain use, so
// their order matters. A leading p- means that only part of the bytes have the property.
const char* cts_access_word(uint8_t all, uint8_t any) {
    constexpr uint8_t nr = cab_no_read, nw = cab_no_write, rd = cab_read, wr = cab_written;
    if ((all & nr) && (all & nw)) return "  noaccess";
    if ((all & nr) && !(any & nw)) return "    noread";
    if ((all & nw) && !(any & nr)) return "   nowrite";
    if (all & (nr | nw)) {
        if ((any & nr) && (any & nw)) return "p-noaccess";
        if (any & nr) return "  p-noread";
        return " p-nowrite";
    }
    if (!(any & (rd | wr))) return "     never";
    if ((all & rd) && (all & wr)) return " readwrite";
    if ((all & rd) && !(any & wr)) return "      read";
    if ((all & wr) && !(any & rd)) return "     write";
    // Both kinds of access occur, but not on every byte. With one byte read and written and
    // another only read, all holds the read mark and any holds both, which gives p-wr read.
    if ((any & rd) && (any & wr)) {
        if (all & rd) return " p-wr read";
        if (all & wr) return "p-rd write";
        return " p-rd p-wr";
    }
    if (any & rd) return "    p-read";
    return "   p-write";
}

// --- status line and statistics --------------------------------------------------------------

std::string cts_status_text(const cts_state& c) {
    // The upper part of a position is the record and the lower 16 bits a place within it, shown
    // without its top bit. 0x50000 gives 5., 0x50003 gives 5.3. and 0x58000 gives 5.0., since the
    // test for zero includes that top bit.
    const cts_position p = c.current;
    std::string s = "CTS (" + std::to_string(int32_t(p >> 16));
    const uint32_t sub = uint32_t(p) & 0xFFFF;
    if (sub != 0) s += "." + std::to_string(sub & 0x7FFF);
    s += ".)";
    if (c.run && c.run->busy) s += " busy";
    s += "        ";
    return s;
}

std::vector<std::string> cts_memory_statistics(const cts_state& c) {
    // Byte counts for contexts, tables, pages, functions and charts are the record counts times
    // fixed sizes, so they don't follow a change of the structures. The two cache lines show sums
    // kept while allocating.
    const cts_statistics& s = c.statistics;
    auto line = [](const char* label, int64_t bytes, int64_t count) {
        char b[96];
        std::snprintf(b, sizeof b, "%s%10lld (%lld)", label, static_cast<long long>(bytes),
                      static_cast<long long>(count));
        return std::string(b);
    };
    return {line("Contexts:    ", s.contexts * 3920, s.contexts),
            line("Cache Ctx:   ", s.unit_bytes, s.unit_records),
            line("Page tables: ", s.page_tables * 260, s.page_tables),
            line("Pages:       ", s.pages * 164, s.pages),
            line("Cache Pages: ", s.page_statistics_bytes, s.page_statistics),
            line("Functions:   ", s.function_entries * 32, s.function_entries),
            line("Chart Info:  ", s.chart_records * 136, s.chart_records)};
}

// --- consistency reports ----------------------------------------------------------------------

namespace {
// The common end of both report functions; expected is null when there is no value to compare
// with.
void report(cts_state& c, const char* text, uint32_t value, const uint32_t* expected) {
    // While the counter isn't 0, reports are only counted. Code that sets it to 1 can later see
    // from a higher value that something disagreed, without a text, a stop or a change of the
    // mismatch count.
    if (c.report_suppression != 0) {
        ++c.report_suppression;
        return;
    }
    if (!c.run) return;
    ++c.run->context.mismatches;
    // The mismatch is counted in every mode, but only mode -2 shows it and stops the replay.
    // Generations below -1 count silently too.
    if (c.check_mode != -2 || c.generation < -1) return;
    char b[200];
    if (expected)
        std::snprintf(b, sizeof b, "at %d: %s 0x%08x (expected:0x%08x)", cts_record_of(c.replay_position), text,
                      value, *expected);
    else
        std::snprintf(b, sizeof b, "at %d: %s 0x%08x", cts_record_of(c.replay_position), text, value);
    show_report(c, b);
    c.stop_request = true;
}
}  // namespace

void cts_report_inconsistency(cts_state& c, const char* text, uint32_t value) { report(c, text, value, nullptr); }

void cts_report_mismatch(cts_state& c, const char* text, uint32_t value, uint32_t expected) {
    report(c, text, value, &expected);
}

// --- the start state after the preparing passes -------------------------------------------

void cts_reset_memory_marks(cts_state& c) {
    // Turns the memory left by the preparing passes into the state before the first record. Pages
    // are changed in place rather than through cts_page_lookup, so a context sharing them would
    // change too.
    if (!c.run) return;
    for_each_page(c.run->context, [](cts_page* p, uint32_t base, void* u) {
        cts_state& cs = *static_cast<cts_state*>(u);
        // A byte written during the passes no longer has its first value in the target, so it
        // becomes lost and won't be fetched. A byte that was known and never written has kept its
        // value, so that stays valid for the start. All other marks are dropped.
        for (uint8_t& m : p->access)
            m = (m & (cab_written | cab_lost)) ? uint8_t(cab_lost) : uint8_t(m & cab_known);
        // The step above removed the map's marks as well, so they are added again.
        cts_page_map_marks(cs, *p, base);
        uint8_t line[64];
        // A line from VM supplies start values even for bytes that were overwritten later, which
        // is why it also clears cab_lost.
        if (cs.run->use_vm && cs.services.vm_line(cs, base, line)) {
            std::memcpy(p->data, line, 64);
            for (uint8_t& m : p->access) m = uint8_t((m | cab_known) & ~cab_lost);
        }
        for (uint8_t*& s : p->statistics) s = nullptr;
    }, &c);
    // The counters of the passes must not be added to those of the real replay. Clearing also
    // comes before the rebuilds below, so that what these put into the context stays.
    cts_context& x = c.run->context;
    std::memset(x.units, 0, sizeof x.units);
    x.mismatches = x.gaps = 0;
    x.instructions = 0;
    x.group_changes = x.task_switches = 0;
    x.cache = cts_cache_context{};
    // The caches start as the target's views show them.
    if (c.cache_mode && c.run->use_cache)
        for (int u = 0; u < cts_cache_count; ++u)
            if (c.cache.caches[u].sets > 0) cts_cache_rebuild(c, cts_cache_block(c, u), u);
    // So do the TLBs, as the target's registers give them.
    if (c.cache_mode && c.run->use_register)
        for (int u : {int(ctu_tlb0), int(ctu_tlb1)})
            if (c.cache.tlbs[u].entries > 0) cts_tlb_rebuild(c, cts_tlb_block(c, u), u);
}

// --- the simulator's hooks ------------------------------------------------------------------

namespace {

bool little_endian() { return sim_selected_core().services.cpu.little_endian; }

}  // namespace

// Settles all open bytes of a page at once: each becomes known or lost, so a page isn't fetched
// again for the same bytes. The page is changed in place, so the caller must have got it from
// cts_page_lookup with create.
void cts_page_fetch(cts_state& c, cts_page& p, uint32_t address) {
    if (!c.run) return;
    bool missing = false, const_missing = false;
    for (uint8_t m : p.access) {
        if (m & fetchable_mask) continue;
        missing = true;
        if (m & cab_const) const_missing = true;
    }
    if (!missing) return;
    const uint32_t base = address & ~uint32_t(cts_page_bytes - 1);
    const cts_run& r = *c.run;
    uint8_t line[64];
    // Applies the line to the open bytes only; bytes already known, volatile or lost keep their
    // state. take decides for each byte whether the line's value counts.
    auto mark_all = [&](auto take) {
        for (int b = 0; b < 64; ++b) {
            uint8_t& m = p.access[b];
            if (m & fetchable_mask) continue;
            if (take(b, m)) {
                p.data[b] = line[b];
                m |= cab_known;
            } else {
                m |= cab_lost;
            }
        }
    };
    uint32_t access_class = cts_class_data;
    // Without target memory, and with no constant byte to be fetched, only VM is left as a source;
    // if it has no line, the open bytes are lost.
    if (!r.use_memory && !(r.use_const && const_missing)) {
        if (r.use_vm && c.services.vm_line(c, base, line)) {
            mark_all([](int, uint8_t) { return true; });
            return;
        }
        mark_all([](int, uint8_t) { return false; });
        return;
    }
    if (!r.use_memory) access_class = cts_class_program;  // constants are read as program memory
    if (r.use_vm && c.services.vm_line(c, base, line)) {
        mark_all([](int, uint8_t) { return true; });
        return;
    }
    const int result = cts_target_read_cached(c, base, access_class, line);
    // Marking the bytes lost keeps the next access from asking for the same line and reporting it
    // again.
    if (result != cts_read_done) {
        cts_report_inconsistency(c, "target memory not readable at", base);
        mark_all([](int, uint8_t) { return false; });
        return;
    }
    // If only constants may be read from the target, the other open bytes of the page become lost
    // although the line holds values for them: those may have changed since the recording.
    const bool all = r.use_memory;
    mark_all([all](int, uint8_t m) { return all || (m & cab_const) != 0; });
}

// Tells whether a value meets one of the condition's rules, of which at most 10 are looked at.
bool cts_value_matches(const cts_state::access_condition& a, uint32_t value, uint32_t known, uint32_t full) {
    // Without rules each value matches. A value that isn't fully known matches too, so a search
    // stops at a possible hit rather than passing over it.
    if (a.value_count == 0 || (known & full) != full) return true;
    for (uint32_t i = 0; i < a.value_count && i < 10; ++i) {
        const auto& v = a.values[i];
        const uint32_t low = uint32_t(v.low), high = uint32_t(v.high);
        // For a range, low and high are its inclusive ends. Otherwise high masks the bits to
        // ignore: with low 0x1200 and high 0xFF, 0x1234 matches, while 0x1334 differs in bit 8 and
        // doesn't.
        if (v.is_range ? (low <= value && value <= high) : ((value ^ low) & ~high) == 0) return true;
    }
    return false;
}

// Keeps one violation only; a later one before the stop takes effect replaces it.
void cts_note_violation(cts_state& c, const char* text, uint32_t address) {
    c.stop_request = true;
    c.violation_text = text;
    c.violation_address = address;
}

namespace {

// The checks of one access: the marks of its bytes before it.
void check_access(cts_state& c, bool write, uint32_t address, int width, const uint8_t* before, uint32_t value,
                  uint32_t known) {
    // check_mode selects the check: 0 none, -1 access violations, a positive number that many
    // conditions. Mode -2, which concerns report, passes through here without effect.
    if (c.check_mode == 0 || c.generation < -1) return;
    uint8_t lanes[4];
    // Repeats the accessed bytes over four lanes: width 2 gives 0, 1, 0, 1 and width 3 gives 0, 1,
    // 2, 0. Unused lanes left at 0 would clear all and make a valid narrow read look like a read
    // before write.
    for (int i = 0; i < 4; ++i) lanes[i] = before[width == 1 ? 0 : width == 2 ? (i & 1) : (i < width ? i : 0)];
    if (c.check_mode == -1) {
        uint8_t any = 0, all = 0xFF;
        for (uint8_t m : lanes) {
            any |= m;
            all &= m;
        }
        // The tests go from the most specific to the most general, as only the first that applies
        // is noted. A byte earlier read counts as initialized here, so a missing write is noted at
        // the first read only.
        if (!write) {
            if (address == 0)
                cts_note_violation(c, "memory read at ", address);
            else if (any & cab_no_read)
                cts_note_violation(c, "memory read invalid at ", address);
            else if (!(all & (cab_volatile | cab_written | cab_read | cab_const)))
                cts_note_violation(c, "memory read before write at ", address);
        } else {
            if (address == 0)
                cts_note_violation(c, "memory write at ", address);
            else if (any & cab_no_write)
                cts_note_violation(c, "memory write invalid at ", address);
            else if (any & cab_const)
                cts_note_violation(c, "memory write to const at ", address);
        }
        return;
    }
    // A condition needs the address in its range, the flag for the direction and a matching value.
    // Any single match requests the stop; the loop needn't end early, as later ones can only set
    // the same flag.
    const uint32_t full = sim_width_mask(width);
    for (int32_t i = 0; i < c.check_mode && i < 32; ++i) {
        const cts_state::access_condition& a = c.conditions[i];
        if (address < a.start || address > a.end) continue;
        if (!(a.flags & (write ? 0x10u : 0x08u))) continue;
        if (cts_value_matches(a, value, known, full)) c.stop_request = true;
    }
}

}  // namespace

void cts_read_hook(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known) {
    *value = 0;
    *known = 0;
    cts_state* c = g_cts_state_bound;
    // Value and known mask are already 0, so each early return tells the simulator that nothing is
    // known. An address with even one unknown bit could mean any place, so no page is touched.
    if (!c || !c->run || address_known != 0xFFFFFFFFu) return;
    const int width = kind & 15;
    if ((kind >> 4) != sim_space_memory || width < 1 || width > 4) return;
    const bool le = little_endian();
    uint32_t v = 0, k = 0;
    uint8_t before[4] = {};
    for (int i = 0; i < width; ++i) {
        const uint32_t a = address + uint32_t(i);
        // A read needs a page it may change too, because it sets cab_read and may fill in fetched
        // bytes. Looking up per byte also covers accesses that cross a page boundary.
        cts_page* p = cts_page_lookup(*c, a, true);
        if (!(p->access[a & 63] & fetchable_mask)) cts_page_fetch(*c, *p, a);
        uint8_t& m = p->access[a & 63];
        // Saved before cab_read is set below; otherwise that mark would satisfy the check for a
        // read before a write.
        before[i] = m;
        // The byte at the lowest address goes lowest with little endian and highest with big
        // endian: for width 2 on big endian, byte 0 is shifted by 8 and byte 1 by 0.
        const int shift = le ? 8 * i : 8 * (width - 1 - i);
        v |= uint32_t(p->data[a & 63]) << shift;
        if (m & cab_known) k |= 0xFFu << shift;
        m |= cab_read;
    }
    *value = v;
    *known = k;
    check_access(*c, false, address, width, before, v, k);
}

// Stores a simulated write byte by byte. A write to an address that isn't fully known is dropped,
// as there is no telling which byte it changed.
void cts_write_hook(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known) {
    cts_state* c = g_cts_state_bound;
    if (!c || !c->run || address_known != 0xFFFFFFFFu) return;
    const int width = kind & 15;
    if ((kind >> 4) != sim_space_memory || width < 1 || width > 4) return;
    const bool le = little_endian();
    // The first loop collects pages and marks of all bytes before anything is stored, since one
    // volatile byte keeps the whole access from being stored, and the check needs the marks from
    // before the write.
    cts_page* pages[4];
    uint8_t before[4] = {};
    bool is_volatile = false;
    for (int i = 0; i < width; ++i) {
        pages[i] = cts_page_lookup(*c, address + uint32_t(i), true);
        before[i] = pages[i]->access[(address + uint32_t(i)) & 63];
        if (before[i] & cab_volatile) is_volatile = true;
    }
    // Volatile memory doesn't keep what is written, so no value is recorded; the access is still
    // checked below.
    if (!is_volatile) {
        for (int i = 0; i < width; ++i) {
            const uint32_t a = address + uint32_t(i);
            const int shift = le ? 8 * i : 8 * (width - 1 - i);
            uint8_t& m = pages[i]->access[a & 63];
            pages[i]->data[a & 63] = uint8_t(value >> shift);
            // A byte counts as known only if all 8 of its bits are. Otherwise it becomes lost,
            // which keeps a later read from fetching the target's byte over a write that did
            // happen. Both cases remove cab_no_read, as the byte has now been written.
            if (((value_known >> shift) & 0xFF) == 0xFF)
                m = uint8_t((m & ~(cab_no_read | cab_lost)) | cab_known | cab_written);
            else
                m = uint8_t((m & ~(cab_known | cab_no_read)) | cab_written | cab_lost);
        }
    }
    check_access(*c, true, address, width, before, value, value_known);
}

namespace {
// This and the following wrappers pass a simulator callback on to the bound state and do nothing
// while none is bound.
void hook_report(const char* text, uint32_t value, uint32_t expected) {
    if (g_cts_state_bound) cts_report_mismatch(*g_cts_state_bound, text, value, expected);
}
void hook_released(uint32_t a, uint32_t n) {
    if (g_cts_state_bound) cts_mark_stack_released(*g_cts_state_bound, a, n);
}
void hook_allocated(uint32_t a, uint32_t n) {
    if (g_cts_state_bound) cts_mark_stack_allocated(*g_cts_state_bound, a, n);
}
void hook_reset_context() {
    if (g_cts_state_bound) cts_reset_context_state(*g_cts_state_bound);
}
void hook_reset_marks() {
    if (g_cts_state_bound) cts_reset_memory_marks(*g_cts_state_bound);
}
}  // namespace

namespace {
// The CACHE mode's entries (they reach the bound state).
void hook_flow_target(sim_address target, const uint8_t* opcode) {
    if (g_cts_state_bound) cts_flow_hook(*g_cts_state_bound, target.offset, target.access_class, opcode);
}
// Without a bound state the instruction is still simulated, just without the cache model.
int hook_step(sim_address at, const uint8_t* opcode, int length) {
    if (!g_cts_state_bound) return sim_step_instruction(at, opcode, length);
    return cts_step_hook(*g_cts_state_bound, at.offset, at.access_class, opcode, length);
}
// Reports the MMU only in CACHE mode with that architecture chosen, so without a bound state the
// simulator sees none.
int hook_mmu_architecture() {
    return g_cts_state_bound && g_cts_state_bound->cache_mode && g_cts_state_bound->cache.mmu_architecture == cma_mpc55xx
               ? sim_mmu_mpc55xx
               : sim_mmu_none;
}
void hook_invalidate_all(int side) {
    if (g_cts_state_bound) cts_cache_invalidate_all(*g_cts_state_bound, side);
}
void hook_lock_flash_clear(int side) {
    if (g_cts_state_bound) cts_cache_lock_flash_clear(*g_cts_state_bound, side);
}
void hook_way_lock(int side, int way, int bits) {
    if (g_cts_state_bound) cts_cache_way_lock(*g_cts_state_bound, side, way, bits);
}
void hook_line_lock(int side, uint32_t address, uint32_t valid, int data_access, int allocate, int lock) {
    if (g_cts_state_bound) cts_cache_line_lock(*g_cts_state_bound, side, address, valid, data_access, allocate, lock);
}
void hook_line_invalidate(int side, uint32_t address, uint32_t valid) {
    if (g_cts_state_bound) cts_cache_line_invalidate(*g_cts_state_bound, side, address, valid);
}
void hook_line_flush(int side, uint32_t address, uint32_t valid) {
    if (g_cts_state_bound) cts_cache_line_flush(*g_cts_state_bound, side, address, valid);
}
void hook_setway_invalidate(int side, uint32_t set, uint32_t way, uint32_t valid) {
    if (g_cts_state_bound) cts_cache_setway_invalidate(*g_cts_state_bound, side, set, way, valid);
}
void hook_setway_flush(int side, uint32_t set, uint32_t way, uint32_t valid) {
    if (g_cts_state_bound) cts_cache_setway_flush(*g_cts_state_bound, side, set, way, valid);
}
// The entry's known state is a single flag, while the cache model wants a mask of valid bits, so
// it becomes all ones or 0.
void hook_tlb_write(const sim_tlb_entry& e) {
    if (!g_cts_state_bound) return;
    const uint32_t valid = e.known == sim_known ? 0xFFFFFFFFu : 0;
    cts_tlb_write_entry(*g_cts_state_bound, e.tlb, e.entry, valid, e.address_space, e.global, e.tid,
                        e.effective_page, e.real_page, e.page_size, e.valid, e.attributes);
}
void hook_branch_buffers() {
    if (g_cts_state_bound) cts_branch_buffers_invalidate(*g_cts_state_bound);
}
}  // namespace

// Makes this state the one the simulator works on. Hooks not replaced here keep the simulator's
// defaults. It has to be called again after switching to another state or after a change of
// cache_mode, because the choice of hooks is made at this moment. cts_save_context is the
// counterpart that brings the simulator's state back into the run.
void cts_install_context(cts_state& c) {
    sim_flow_hooks h = sim_default_flow_hooks();
    h.report_mismatch = hook_report;
    h.mark_stack_released = hook_released;
    h.mark_stack_allocated = hook_allocated;
    h.reset_context_state = hook_reset_context;
    h.reset_memory_marks = hook_reset_marks;
    sim_read_fn read = cts_read_hook;
    sim_write_fn write = cts_write_hook;
    if (c.cache_mode) {
        // The cache model wraps the step entries and the memory callbacks.
        h.set_flow_target = hook_flow_target;
        h.step_instruction = hook_step;
        h.mmu_architecture = hook_mmu_architecture;
        h.cache_invalidate_all = hook_invalidate_all;
        h.cache_lock_flash_clear = hook_lock_flash_clear;
        h.cache_way_lock = hook_way_lock;
        h.cache_line_lock = hook_line_lock;
        h.cache_line_invalidate = hook_line_invalidate;
        h.cache_line_flush = hook_line_flush;
        h.cache_setway_invalidate = hook_setway_invalidate;
        h.cache_setway_flush = hook_setway_flush;
        h.tlb_write_entry = hook_tlb_write;
        h.branch_buffers_invalidate = hook_branch_buffers;
        read = cts_cache_read_hook;
        write = cts_cache_write_hook;
    }
    sim_install_flow_hooks(h);
    // Bound before the context is installed, so the memory callbacks find their state from the
    // first access on.
    cts_bind(&c);
    c.translated_page = 0xFFFFFFFFu;
    if (c.run) sim_context_install(c.run->context.sim, read, write);
}

// Until this is called, changes the simulator made to its own state are missing from
// run->context.sim, and a copy made with cts_context_copy would carry the older values. Memory
// needs no such step, as the hooks write straight into the pages.
void cts_save_context(cts_state& c) {
    if (c.run) sim_context_save(c.run->context.sim);
}

}  // namespace ksx
