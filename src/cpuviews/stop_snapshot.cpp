/*
 * Keeps one global copy of the stopped target's state (registers, PC, caches, TLBs) for the start
 * of a trace recording, and keeps the TLB images of the views sized and loaded. Configuring sets
 * the entry counts from the CPU profile, and reading depends on them, since a TLB with count 0 is
 * skipped. Arming fills the copy once; it then stays until it is forgotten, reset or armed without
 * a stopped target and valid registers.
 */
#include "cpuviews/stop_snapshot.h"

#include "cpuviews/mmu_commands.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_request.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"

namespace ksx {

namespace {

stop_snapshot g_stop_snapshot;

bool is_e200(const cpu_profile& p) { return cpu_has(p, cff_55xx) && !cpu_has(p, cff_85xx); }

// The TLBs the views read on this CPU.
bool tlb_readable(const debugger_state& d, int which) {
    const mmu_family f = mmu_family_of(d.cpu);
    return (f == mfam_e500 || f == mfam_603) && mmu_views().tlb[which].count != 0;
}

}  // namespace

stop_snapshot& stop_snapshot_state() { return g_stop_snapshot; }
void stop_snapshot_reset() { g_stop_snapshot = stop_snapshot{}; }

// Only the first 4 data elements of each way are kept. The trimming happens in the copy, so the
// source image stays whole.
void cache_descriptor_copy(cache_descriptor& to, const cache_descriptor& from) {
    to = from;
    for (cache_descriptor::row& r : to.rows)
        for (cache_way& w : r.ways)
            if (w.data.size() > 4) w.data.resize(4);
}

void tlb_descriptor_copy(tlb_descriptor& to, const tlb_descriptor& from) { to = from; }

// Returns 1 only when the count differs; an equal count keeps the entries and the loaded mark.
int tlb_descriptor_set_count(tlb_descriptor& t, uint32_t count) {
    if (t.count == count) return 0;
    t.count = count;
    t.entries.clear();
    t.loaded = 0;
    return 1;
}

void tlb_views_configure(debugger_state& d) {
    const mmu_family f = mmu_family_of(d.cpu);
    const uint32_t cpu_count = uint32_t(std::max(d.cpu.tlb_entries, 0));
    const uint32_t first = f == mfam_603 ? (cpu_count ? cpu_count : 64) : cpu_count;
    // With tlb_entries 64, an e500 gets 64, 64, 256, 16 and an e200 64, 64, 0, 32. A 603 profile
    // without a count falls back to 64, 64, 0, 0.
    const uint32_t counts[tlb_view_count] = {first, first, f == mfam_e500 ? (is_e200(d.cpu) ? 0u : 256u) : 0u,
                                             f == mfam_e500 ? (is_e200(d.cpu) ? 32u : 16u) : 0u};
    tlb_descriptor* images = mmu_views().tlb;
    bool changed = false;
    // The call stands left of || so that it runs for every TLB; the other way round, the first
    // change would stop the remaining counts from being set.
    for (int i = 0; i < tlb_view_count; ++i) changed = tlb_descriptor_set_count(images[i], counts[i]) || changed;
    if (changed) {
        for (int i = 0; i < tlb_view_count; ++i) {
            images[i].entries.clear();
            g_stop_snapshot.tlbs[i] = tlb_descriptor{};
        }
    }
    tlb_views_invalidate();
}

void tlb_views_read_all(debugger_state& d) {
    for (int i = 0; i < tlb_view_count; ++i) {
        if (!tlb_readable(d, i)) continue;
        tlb_descriptor& t = mmu_views().tlb[i];
        if (t.loaded) continue;
        const int rc = mmu_tlb_read_target(d, i, t);
        if (rc != link_result_done) {
            t = tlb_descriptor{};
            t.number = uint8_t(i);
            emu_set_error(d, rc);
            emu_raise_pending_error(d);
        }
        t.loaded = 1;
    }
}

void trace_arm_snapshot_state(debugger_state& d) {
    // A stopped target whose registers were not read since a change is
    // read now: its state is what the recording starts from.
    if (d.target.run_state == run_stopped && !d.registers.words[regw::valid]) register_file_read(d, false);
    const bool valid = d.registers.words[regw::valid] != 0;
    if (d.target.run_state != run_stopped || !valid) {
        g_stop_snapshot.pc = -1;
        return;
    }
    // A PC other than -1 marks a snapshot already held, so arming again keeps the first state.
    if (g_stop_snapshot.pc != -1) return;
    g_stop_snapshot.pc = d.registers.words[regw::pc];
    g_stop_snapshot.pc_class = d.registers.words[regw::program_class];
    g_stop_snapshot.registers.assign(std::begin(d.registers.words), std::end(d.registers.words));
    // The images as the target holds them now: a cache or TLB that cannot
    // be read is kept as not loaded, and the arming goes on.
    for (int c = 0; c < cache_code_count; ++c) {
        cache_descriptor& image = cache_model().caches[c];
        bool read = image.size != 0 && image.sets != 0;
        // Stops at the first set that fails; the image is still copied, but marked not loaded.
        for (int s = 0; read && s < image.sets; ++s) read = cache_read_set(d, c, s) == link_result_done;
        cache_descriptor_copy(g_stop_snapshot.caches[c], image);
        g_stop_snapshot.caches[c].loaded = read;
    }
    for (int i = 0; i < tlb_view_count; ++i) {
        tlb_descriptor& image = mmu_views().tlb[i];
        g_stop_snapshot.tlbs[i] = tlb_descriptor{};
        if (!tlb_readable(d, i)) continue;
        // Reading into a local leaves the view's image untouched on failure. On success the view
        // gets it too, marked loaded, so tlb_views_read_all does not read it again.
        tlb_descriptor t;
        if (mmu_tlb_read_target(d, i, t) != link_result_done) continue;
        t.loaded = 1;
        image = t;
        tlb_descriptor_copy(g_stop_snapshot.tlbs[i], t);
    }
}

void trace_arm_snapshot_forget() { g_stop_snapshot.pc = -1; }

}  // namespace ksx
