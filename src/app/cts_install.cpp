#include "app/cts_install.h"
#include "app/cts_bus_feed.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "app/marks_install.h"
#include "app/system_record.h"
#include "app/trace_install.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "cpuviews/mmu_commands.h"
#include "cpuviews/stop_snapshot.h"
#include "cpuviews/register_names.h"
#include "cpuviews/register_window.h"
#include "cts/cts_cache.h"
#include "cts/cts_feed.h"
#include "cts/cts_replay.h"
#include "debug/cache_model.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/spr_hooks.h"
#include "debug/address_classes.h"
#include "debug/target_memory.h"
#include "debug/vm_memory.h"
#include "data/memory_map.h"
#include "expr/std_address.h"
#include "flow/marks/marks_commands.h"
#include "hll/var_scope.h"
#include "osaware/task_model.h"
#include "sim/sim_core.h"
#include "flow/flow_source.h"
#include "screen/area.h"
#include "screen/window_refresh.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symtext.h"
#include "trace/art.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// The source CTS replays: the current one, or with FILE the loaded
// recording. The analyser's message and status recordings hold the port's
// raw records: their program flow is what the flow source stacked on them
// decodes.
trace_source* replay_source(bool file) {
    trace_store& t = system_trace();
    trace_source* s = trace_cell_source(t, file ? tc_secondary : tc_current);
    const analyzer_method& a = t.analyzer;
    if (s && s == &a.hw.source && (a.recording_messages || a.recording_status)) {
        trace_source* f = a.cells[tc_flow];
        if (f && flow_is_flow_source(*f) && f->parent == s) return f;
    }
    // A loaded recording is read through the probe's decoders as they are
    // set now: message and status records alike.
    if (s && s == &a.file.source && (a.hw.message_records || a.hw.status_records)) {
        trace_source* f = system_state().flow.cells[fd_trace_file];
        if (f && flow_is_flow_source(*f) && f->parent == s) return f;
    }
    return s;
}
trace_source* replay_source() { return replay_source(system_cts().source_file); }

bool source_bounds(cts_state&, int32_t* first, int32_t* last, int32_t* generation) {
    trace_source* s = replay_source();
    if (!s || trace_source_state(*s) < 0) return false;
    *first = trace_source_first(*s);
    *last = trace_source_last(*s) + 1;
    *generation = int32_t(s->load_counter);
    return true;
}

int process_records(cts_state& c, int32_t first, int32_t last) {
    trace_source* s = replay_source();
    if (!s) return 0;
    if (s->kind == tsk_art) return cts_art_feed_records(c, system_state().flow, *s, first, last);
    // A bus trace has no decoded flow: its executed instructions come from
    // the views' reconstruction of the recorded fetches.
    if (!flow_is_flow_source(*s) && !(s->flags & tsf_flow))
        return cts_bus_feed_records(c, system_state().flow, *s, first, last);
    return cts_feed_records(c, system_state().flow, *s, first, last);
}

// The registers a recording holds for a record: the step recorder's
// history keeps them for every step and run.
const uint32_t* register_snapshot(cts_state&, int32_t record) {
    trace_source* s = replay_source();
    if (!s || !(s->mode_flags & tmf_register_snapshots)) return nullptr;
    trace_store& t = system_trace();
    if (s == &t.art.live) return art_step_registers(t, record);
    return nullptr;
}

uint32_t* register_words(cts_state&) { return system_debugger().registers.words; }

// The debugger's register file shows the replayed registers (their known
// masks to the register views); the target's come back when it ends.
register_file g_cts_install_saved;
register_file g_cts_install_validity;

void show_registers(cts_state&, const sim_context* state) {
    debugger_state& d = system_debugger();
    if (state) {
        g_cts_install_saved = d.registers;
        std::memcpy(d.registers.words, state->reg, sizeof(uint32_t) * rw::count);
        std::memcpy(g_cts_install_validity.words, state->known, sizeof(uint32_t) * rw::count);
        register_cts_context(d, &g_cts_install_validity);
    } else {
        d.registers = g_cts_install_saved;
        register_cts_context(d, nullptr);
    }
}

// The name a register word is typed by (general, then special table).
std::string register_word_name(int word) {
    for (register_name_table t : {rnt_gpr, rnt_special})
        for (const register_name_row* r = register_name_rows(t); r->name; ++r)
            if (r->number == word && r->field_mask == 0) return r->name;
    return "#" + std::to_string(word);
}

int write_registers(cts_state&, const uint32_t* words, const uint32_t* known, std::string* unknown) {
    debugger_state& d = system_debugger();
    register_file image = d.registers;
    std::memcpy(image.words, words, sizeof(uint32_t) * rw::exchanged);
    uint32_t masks[register_file_words] = {};
    std::memcpy(masks, known, sizeof(uint32_t) * rw::exchanged);
    std::vector<int> left;
    const int result = regset_write_known(d, regset_main, image, masks, left);
    for (int n : left) *unknown += (unknown->empty() ? "" : " ") + register_word_name(n);
    if (result != link_result_done) emu_raise_pending_error(d);
    emu_poll_state(d);
    return 1;
}

int target_read(cts_state&, uint32_t offset, uint32_t access_class, uint8_t* out) {
    return mem_read_cts(system_debugger(), std_address(offset, access_class), out, 64, 0);
}

int target_write(cts_state&, uint32_t offset, uint32_t access_class, const uint8_t* data, uint32_t n) {
    const int r = mem_write(system_debugger(), std_address(offset, access_class), n, 0, data, 0);
    if (r != link_result_done) emu_raise_pending_error(system_debugger());
    return 1;
}

bool function_at(cts_state&, uint32_t address, uint32_t* start, uint32_t* end) {
    const symdb_function_range* f = find_function_at_address(system_symbols(), address, 0);
    if (!f) return false;
    *start = f->start;
    *end = f->end + 1;
    return true;
}

// The memory map's VOLATILE, CONST, InitVar and DenyAccess blocks, and
// how far the block holding the address reaches (the map answers at most
// this far).
constexpr uint32_t map_block_reach_max = 0x40000000u;
uint32_t map_attributes(cts_state&, uint32_t offset, uint32_t* bytes_left) {
    debugger_state& d = system_debugger();
    uint32_t length = map_block_reach_max;
    const uint32_t a = d.memory.services.map_lookup(d, std_address(offset, class_sd), &length);
    *bytes_left = length;
    uint32_t m = 0;
    if (a & map_volatile) m |= cma_volatile;
    if (a & map_const) m |= cma_const;
    if (a & map_initvar) m |= cma_initvar;
    if (a & map_deny_access) m |= cma_deny;
    return m;
}

// A data address as a symbol reference ("total+0x4"), else in hex.
std::string symbolic_address(cts_state&, uint32_t address) {
    symdb_state& st = system_symbols();
    const symdb_symbol* s = find_symbol_at_address(st, address, class_sd);
    if (!s) return "";
    char text[symtext_path_size];
    const int n = format_symbol_reference(st, text, s, address, class_sd);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

void clear_recent_pcs(cts_state&) {
    debugger_state& d = system_debugger();
    d.run.recent_pcs_clear(d);
}

bool smart_trace(cts_state&) { return system_debugger().system.smart_trace != 0; }
int ibus_mode(cts_state&) { return system_debugger().system.ibus; }
// Trace diagnostics 0x1130 turn the gap search's lines on (0 off); they go
// where the other diagnostic lines go.
bool gap_diagnostics(cts_state&) { return system_trace().analyzer.hw.diag.smart; }
void diag_line(cts_state&, const std::string& line) {
    area_print(0, line.c_str());
    area_refresh_windows();
}

bool address_shown(cts_state&, uint32_t address, uint32_t access_class) {
    debugger_state& d = system_debugger();
    return !d.steps.address_group_enabled || d.steps.address_group_enabled(d, std_address(address, access_class));
}

int32_t group_index(cts_state&, uint32_t address, uint32_t access_class) {
    return int32_t(group_index_at_address(system_marks().groups, std_address(address, access_class)));
}

bool line_starts_at(cts_state&, uint32_t address) {
    return find_line_starting_at(system_symbols(), address, 0) != nullptr;
}

bool target_running(cts_state&) { return system_debugger().target.run_state != run_stopped; }
void progress(cts_state&, const char* text, int value) { progress_show(value < 0 ? -1 : value / 2, text); }
bool user_break(cts_state&) { return check_user_break() != 0; }
void notice(cts_state&, const std::string& text) { msg_show_notice(text.c_str()); }
void select_source(cts_state&, bool file) {
    trace_source* s = replay_source(file);
    if (!s) raise_message("#ana_notload");
    trace_source_check_state(*s);
}
uint64_t now_ms(cts_state&) { return ticks_now(); }

// The debugger's cache views (IC, DC, L2) as the CACHE mode's start state.
bool cache_view_geometry(cts_state&, int unit, int* sets, int* ways, int* width) {
    if (unit < 0 || unit >= cache_code_count) return false;
    const cache_descriptor& d = cache_model().caches[unit];
    if (d.size == 0 || d.sets == 0) return false;
    *sets = d.sets;
    *ways = d.ways;
    *width = d.line_bytes();
    return true;
}

// The state kept when the analyser's recording was armed with the target
// stopped is where its replay starts; other recordings do not start there.
const uint32_t* start_registers(cts_state&) {
    const stop_snapshot& kept = stop_snapshot_state();
    if (kept.pc == -1 || kept.registers.size() < size_t(rw::exchanged)) return nullptr;
    trace_source* s = replay_source();
    const trace_source* analyser = &system_trace().analyzer.hw.source;
    if (!s || (s != analyser && s->parent != analyser)) return nullptr;
    // A recording that filled the analyser may have overwritten its start:
    // the kept state would not be where its first record is.
    const int64_t count = int64_t(trace_source_last(*analyser)) - trace_source_first(*analyser) + 1;
    if (analyser->capacity && count >= int64_t(*analyser->capacity)) return nullptr;
    return kept.registers.data();
}
bool from_start_snapshot(cts_state& c) { return c.run && c.run->start_snapshot; }

int cache_view_set(cts_state& c, int unit, int set, cts_view_way* ways, int count) {
    if (unit < 0 || unit >= cache_code_count) return 0;
    // A set the kept state holds is taken from it.
    const cache_descriptor& snap = stop_snapshot_state().caches[unit];
    const bool kept = from_start_snapshot(c) && snap.loaded && size_t(set) < snap.rows.size() &&
                      snap.rows[size_t(set)].read;
    const int result = kept ? link_result_done : cache_read_set(system_debugger(), unit, set);
    const cache_descriptor& d = kept ? snap : cache_model().caches[unit];
    if (size_t(set) >= d.rows.size()) return result;
    const bool kinds = cache_family_of(system_debugger().cpu) == cf_mpc55xx;
    const auto& row = d.rows[size_t(set)].ways;
    for (int w = 0; w < count && size_t(w) < row.size(); ++w) {
        const cache_way& x = row[size_t(w)];
        ways[w].valid = x.valid != 0;
        ways[w].dirty = uint8_t(x.dirty & 0xF);
        ways[w].lock = uint8_t(x.locked | (kinds ? 4 : 0));
        ways[w].tag = x.tag;
    }
    return result == link_result_done ? 1 : result;
}

// The target's TLBs as the CACHE mode's start state: the replay asks for
// a unit's entries in order, the TLB is read at its first entry.
tlb_descriptor g_cts_install_tlb;
int tlb_view_entry(cts_state& c, int unit, int entry, uint32_t* effective, uint32_t* real, uint32_t* mask,
                   uint8_t* flags) {
    static constexpr int numbers[cts_tlb_count] = {tlb_itlb, tlb_dtlb, tlb_tlb0, tlb_tlb1};
    if (unit < 0 || unit >= cts_tlb_count) return 0;
    // A recording armed with the target stopped starts from the TLBs kept
    // then, not from the ones the run left.
    const stop_snapshot& kept = stop_snapshot_state();
    if (entry == 0 && from_start_snapshot(c) && kept.tlbs[numbers[unit]].loaded) {
        g_cts_install_tlb = kept.tlbs[numbers[unit]];
    } else if (entry == 0 || g_cts_install_tlb.number != numbers[unit] || !g_cts_install_tlb.loaded) {
        g_cts_install_tlb = tlb_descriptor{};
        if (mmu_tlb_read_target(system_debugger(), numbers[unit], g_cts_install_tlb) != link_result_done) {
            g_cts_install_tlb = tlb_descriptor{};
            return 0;
        }
    }
    if (entry < 0 || size_t(entry) >= g_cts_install_tlb.entries.size()) return 0;
    const tlb_entry_image& e = g_cts_install_tlb.entries[size_t(entry)];
    if (!e.present) return 0;
    const uint32_t m = ~(e.log_end.offset - e.log_start.offset);
    *mask = m;
    *effective = (e.log_start.offset & m) | (e.tid & 0xFF);
    *real = (e.phys_start.offset & m) | (e.cache_bits & (cta_inhibited | cta_write_through));
    *flags = uint8_t(ctf_known | (e.valid ? ctf_valid : 0) | (e.global ? ctf_global : 0) | (e.ts ? ctf_space : 0));
    return 1;
}

// The caches of the selected CPU as the CACHE mode's defaults.
void cpu_caches(cts_state&, cts_cpu_caches* out) {
    const cpu_profile& p = system_debugger().cpu;
    cts_cpu_caches c;
    auto geometry = [](const cache_geometry& g, cts_cpu_caches::geometry& to) {
        to.sets = g.sets;
        to.ways = g.ways;
        to.width = g.line;
        to.tags = ctk_pipt;
    };
    geometry(p.icache, c.ic);
    geometry(p.dcache, c.dc);
    geometry(p.l2cache, c.l2);
    // The TLB1 of the Book E cores has the entries the MMU views read.
    const uint32_t tlb1 = mmu_views().tlb[tlb_tlb1].count;
    c.tlb1_entries = tlb1 > 0 ? int(tlb1) : p.tlb_entries;
    c.e200 = cpu_has(p, cff_e200_e500) || cpu_has(p, cff_55xx);
    if (cpu_has(p, cff_55xx)) c.mmu = cma_mpc55xx;
    *out = c;
}

// --- the debugger's entries -----------------------------------------------------------------

bool replay_active(debugger_state&) { return system_cts().view_active; }
void replay_step(debugger_state& d, bool hll) {
    (void)d;
    cts_step(system_cts(), hll);
}
void replay_step_over(debugger_state&, bool hll) { cts_step_over(system_cts(), hll); }
void replay_step_back(debugger_state&, bool over, bool hll) {
    if (over)
        cts_back_over(system_cts(), hll);
    else
        cts_step_back(system_cts(), hll);
}
void replay_till(debugger_state&, bool warning, bool backward) {
    if (warning)
        cts_go_till_warning(system_cts(), backward);
    else
        cts_go_till_violation(system_cts(), backward);
}
// Runs through the recorded history (Go, Go.Back, Go.Next, Go.Return,
// Go.BackEntry, Var.Go): each stop becomes an access condition of the
// replay, its kinds the condition's flags.
void replay_run_to(debugger_state&, const replay_stop* stops, size_t count, bool backward) {
    static_assert(rsk_execute == 0x01 && rsk_read == 0x08 && rsk_write == 0x10, "the replay's condition flags");
    if (count > replay_stops_max) raise_message("#emu_ctsmanystops");
    cts_state& c = system_cts();
    std::vector<cts_state::access_condition> conditions(count);
    for (size_t i = 0; i < count; ++i) {
        conditions[i].start = stops[i].start;
        conditions[i].end = stops[i].end;
        conditions[i].flags = stops[i].kinds;
    }
    const cts_position before = c.current;
    cts_run_conditions(c, backward, conditions.data(), int(count));
    // A run back that meets none of its stops ends where the recording
    // starts, as a run forward ends where it ends.
    int32_t first = 0, last_plus_one = 0, generation = 0;
    if (backward && c.current == before && source_bounds(c, &first, &last_plus_one, &generation) &&
        before != cts_at_record(first)) {
        cts_goto(c, csk_goto, cts_at_record(first), 0);
        msg_show_warning("#ana_ctsstart");
    }
}
// After a replayed step every window shows the state at the new position.
void replay_refresh(debugger_state&) { win_mark_all_changed(); }
void views_refresh(cts_state&) { win_mark_all_changed(); }

int cts_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int) {
    if (const int r = spr_replay_read(d, a, d.registers.words, g_cts_install_validity.words, out, length)) return r;
    return cts_memory_read(system_cts(), a.offset, a.mode, out, length);
}

// The variables of the HLL nodes: those of the symbol database, formatted
// in the replay's registers (the simulator's working context while it
// replays) and its reconstructed memory.
int hll_variables(cts_state&, uint32_t address, int which, uintptr_t* out, int max) {
    symdb_symbol* found[cts_hll_slots];
    const int n = var_scope_variables(system_hll(), address, 0, which, found, std::min(max, cts_hll_slots));
    for (int i = 0; i < n; ++i) out[i] = reinterpret_cast<uintptr_t>(found[i]);
    return n;
}

bool hll_valid_at(cts_state&, uintptr_t variable, uint32_t address) {
    return var_scope_holds(system_hll(), reinterpret_cast<const symdb_symbol*>(variable), address, 0);
}

int hll_name_length(cts_state&, uintptr_t variable) {
    const auto* s = reinterpret_cast<const symdb_symbol*>(variable);
    return s ? int(s->name_length) : 0;
}

// Context tracking's own value format: the SETUP.Var format until the
// Variables menu's Format... first edits it.
var_display_format g_cts_install_value_format = var_format_standard;
bool g_cts_install_value_format_own = false;

bool hll_format(cts_state& c, uintptr_t variable, int name_width, std::string* text) {
    register_file image = system_debugger().registers;
    const sim_context& now = sim_selected_core().engine.ctx;
    std::memcpy(image.words, now.reg, sizeof(uint32_t) * rw::count);
    // The memory reads go to the reconstructed memory while the value is
    // formatted, whether or not the debugger shows it.
    const bool shown = c.view_active;
    c.view_active = true;
    bool ok = false;
    var_format_guard keep_format(system_hll());
    if (g_cts_install_value_format_own) system_hll().formats.current = g_cts_install_value_format;
    try {
        ok = var_scope_value_text(system_hll(), reinterpret_cast<symdb_symbol*>(variable), image, cts_hll_cells, text,
                                  name_width);
    } catch (...) {
        c.view_active = shown;
        throw;
    }
    c.view_active = shown;
    return ok;
}

// The host's VM image (CTS.CAPTURE fills it): the 64-byte line when its
// page is there.
bool vm_line(cts_state&, uint32_t offset, uint8_t* out) {
    return vm_memory_read(system_debugger().vm, offset & ~63u, out, 64, false);
}

// CTS.CAPTURE: a VM page for every 64 KB the translation list maps (read
// from the target's translation table first when one is set up) and the
// loaded programs occupy (their modules, functions and variables), filled
// from the target.
constexpr uint32_t capture_piece = 4096;
// A translation of a gigabyte or more (a one-to-one mapping of the whole
// space, say) is no range of the program: it is not copied.
constexpr uint64_t capture_range_max = 0x40000000u;

void add_range(std::set<uint32_t>& pages, uint32_t start, uint32_t end) {
    if (end < start) end = start;
    for (uint64_t p = start >> 16; p <= (end >> 16); ++p) pages.insert(uint32_t(p));
}

void add_translations(std::set<uint32_t>& pages) {
    for (const mmu_range& r : mmu_views().table.ranges) {
        if (r.direction == mdir_deleted || r.direction == mdir_reverse || r.kind != mkind_translated) continue;
        if (r.log_end < r.log_start || uint64_t(r.log_end) - r.log_start + 1 >= capture_range_max) continue;
        add_range(pages, r.log_start, r.log_end);
    }
}

void copy_to_vm(cts_state& c, bool caches) {
    debugger_state& d = system_debugger();
    symdb_state& st = system_symbols();
    std::set<uint32_t> pages;
    mmu_table_scan(d);
    add_translations(pages);
    for (const symtab_table* t : {&st.tables.modules, &st.tables.functions, &st.tables.statics})
        for (uint32_t i = 0; i < t->count; ++i) {
            const auto* h = t->at<symdb_header>(i);
            if (h->kind == symk_label) continue;
            add_range(pages, h->start, h->end);
        }
    std::vector<uint8_t> piece(capture_piece);
    size_t done = 0;
    for (uint32_t page : pages) {
        progress_show(int(done++ * 100 / std::max<size_t>(1, pages.size())), "Copying to VM...");
        for (uint32_t at = 0; at < vm_page_size; at += capture_piece) {
            const uint32_t address = (page << 16) + at;
            if (mem_read_cts(d, std_address(address, class_sd), piece.data(), capture_piece, 0) != link_result_done)
                emu_raise_pending_error(d);
            // The image holds physical memory: a translated page goes where
            // the translation list maps it.
            address_value where = std_address(address, class_sd);
            uint32_t length = capture_piece;
            const uint32_t image_address =
                mmu_memory_translation_on(d) && mmu_memory_translate(d, where, &length) ? where.offset : address;
            if (!vm_memory_write(d.vm, image_address, piece.data(), capture_piece)) raise_memory_overflow();
        }
        if (check_user_break()) {
            progress_show(-1, "");
            print_interrupted();
            return;
        }
    }
    progress_show(-1, "");
    if (caches) {
        for (int unit = 0; unit < cache_code_count; ++unit) {
            const cache_descriptor& k = cache_model().caches[unit];
            if (k.size == 0 || k.sets == 0) continue;
            for (int set = 0; set < k.sets; ++set)
                if (cache_read_set(d, unit, set) != link_result_done) emu_raise_pending_error(d);
        }
    }
    // The replay's TLBs start from the target's: their views are read.
    if (c.cache_mode && c.settings.use_register) tlb_views_read_all(d);
}

// The OS awareness's running-task word.
bool task_word(cts_state&, uint32_t* address, uint32_t* size) {
    const int n = task_current_cached(system_state().tasks, address);
    if (n <= 0 || n > 4) return false;
    *size = uint32_t(n);
    return true;
}

}  // namespace

cts_state& system_cts() {
    static cts_state c;
    return c;
}

void cts_install(system_record& s) {
    cts_state& c = system_cts();
    c.debugger = &s.debugger;
    c.services.source_bounds = source_bounds;
    c.services.process_records = process_records;
    c.services.register_file = register_words;
    c.services.register_snapshot = register_snapshot;
    c.services.map_attributes = map_attributes;
    c.services.symbolic_address = symbolic_address;
    c.services.clear_recent_pcs = clear_recent_pcs;
    c.services.show_registers = show_registers;
    c.services.write_registers = write_registers;
    c.services.target_read = target_read;
    c.services.target_write = target_write;
    c.services.function_at = function_at;
    c.services.line_starts_at = line_starts_at;
    c.services.address_shown = address_shown;
    c.services.group_index = group_index;
    c.services.task_word = task_word;
    c.services.smart_trace = smart_trace;
    c.services.ibus_mode = ibus_mode;
    c.services.gap_diagnostics = gap_diagnostics;
    c.services.diag_line = diag_line;
    c.services.target_running = target_running;
    c.services.progress = progress;
    c.services.user_break = user_break;
    c.services.notice = notice;
    c.services.select_source = select_source;
    c.services.now_ms = now_ms;
    c.services.cpu_caches = cpu_caches;
    c.services.cache_view_geometry = cache_view_geometry;
    c.services.cache_view_set = cache_view_set;
    c.services.tlb_view_entry = tlb_view_entry;
    c.services.views_refresh = views_refresh;
    c.hll = cts_hll_services{hll_variables, hll_valid_at, hll_format, hll_name_length};
    c.capture = cts_capture_services{copy_to_vm};
    c.services.vm_line = vm_line;
    c.services.start_registers = start_registers;
    s.debugger.run.cts_replay_active = replay_active;
    s.debugger.run.replay_step = replay_step;
    s.debugger.steps.replay_step_over = replay_step_over;
    s.debugger.steps.replay_step_back = replay_step_back;
    s.debugger.steps.replay_till = replay_till;
    s.debugger.steps.replay_run_to = replay_run_to;
    s.debugger.steps.replay_refresh = replay_refresh;
    s.debugger.memory.services.cts_active = replay_active;
    s.debugger.memory.services.cts_read = cts_read;
    cts_install_reset();
}

var_display_format& cts_value_format() {
    if (!g_cts_install_value_format_own) {
        g_cts_install_value_format = system_hll().formats.current;
        g_cts_install_value_format_own = true;
    }
    return g_cts_install_value_format;
}

void cts_install_reset() {
    g_cts_install_value_format = var_format_standard;
    g_cts_install_value_format_own = false;
    cts_state& c = system_cts();
    cts_state_reset(c);
    cts_module_reset();
    g_cts_install_saved = register_file{};
    g_cts_install_validity = register_file{};
    g_cts_install_tlb = tlb_descriptor{};
}

}  // namespace ksx
