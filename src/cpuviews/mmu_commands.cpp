/*
 * Runs the debugger's MMU commands and keeps the logical-to-physical range table behind them,
 * which the memory layer also asks for translations. The scans read TLBs, BAT registers, the hash
 * table or page tables from the target, enter what they find as ranges and rebuild the sorted
 * index that lookups and list windows use. A lookup that finds nothing can come back through the
 * table's service pointers as an autoscan, which probes the page tables for that one address
 * before it starts a complete scan. Windows store their limits and selection and fetch their lines
 * from the shared state or the target while drawing. mmu_views_reset installs the service pointers
 * and mmu_cpu_selected sets the command tables for the CPU family, so both have to run before the
 * commands are of use.
 */
#include "cpuviews/mmu_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "cpuviews/stop_snapshot.h"
#include "cpuviews/view_text.h"
#include "expr/functions.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "cpuviews/per_window.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/system_settings.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {
// The single state object behind mmu_views(): range table, TLB images, format settings, OS
// services, autoscan misses and the option bits of the command being parsed. Code here uses the
// name or the accessor for the same object, so a change through one is seen through the other.
mmu_views_state g_mmu_commands;
}

mmu_views_state& mmu_views() { return g_mmu_commands; }

// Service for a debugger without OS awareness: the list stays as the caller passed it. walk_setup
// then finds no matching id for a task walk and gives emu_err_memory_not_valid, and mmu_scan_all
// goes on with the configured table alone.
bool mmu_no_space_ids(void*, std::vector<std::pair<uint32_t, uint32_t>>&) { return false; }
bool mmu_no_tasks(void*) { return false; }
// Has no return statement, so it depends on raise_cmd_error leaving by a raise.
uint32_t mmu_no_task_argument(void*) { raise_cmd_error("##task_nstask"); }
bool mmu_no_space_pages(void*, uint32_t, std::vector<std::pair<uint32_t, uint32_t>>&) { return false; }
void mmu_no_memory_cache() {}

namespace {

// Adapter between the table's untyped owner pointer and mmu_autoscan_space. The cast holds because
// mmu_views_reset puts the address of the mmu_views_state first in the services it installs.
int table_autoscan(void* owner, mmu_state&, const address_value& a) {
    return mmu_autoscan_space(*static_cast<mmu_views_state*>(owner), a);
}

// Takes no notice of the owner and works on the global state. The memory_cache_invalidate pointer
// is called without a test, so it must never be null; mmu_no_memory_cache is an empty function
// that fits the slot.
void table_cache_invalidate(void*) {
    // The table's answers changed: what the memory layer cached under the
    // old translation is forgotten, and so are the autoscan's misses.
    g_mmu_commands.memory_cache_invalidate();
    mmu_autoscan_forget();
}

}  // namespace

// Puts everything back to defaults except the connections made from outside: the OS services, the
// memory layer's cache function and the debugger pointer. These are copied out first because the
// assignment of a fresh mmu_views_state overwrites them. A new field that must outlive a reset
// needs the same treatment.
void mmu_views_reset() {
    const mmu_os_services os = g_mmu_commands.os;
    void (*cache)() = g_mmu_commands.memory_cache_invalidate;
    debugger_state* d = g_mmu_commands.debugger;
    g_mmu_commands = mmu_views_state{};
    g_mmu_commands.os = os;
    g_mmu_commands.memory_cache_invalidate = cache;
    g_mmu_commands.debugger = d;
    // The assignment above also cleared the table's service pointers, so they are installed again
    // here; without them a lookup could not start an autoscan or report changed answers.
    g_mmu_commands.table.services = {&g_mmu_commands, table_autoscan, table_cache_invalidate};
    // Each descriptor carries its own index as its number, so a function that is handed the
    // descriptor alone can tell which TLB it belongs to.
    for (int i = 0; i < 4; ++i) g_mmu_commands.tlb[i].number = uint8_t(i);
}

// --- CPU families ------------------------------------------------------------------------------

mmu_family mmu_family_of(const cpu_profile& p) {
    // The first match wins, so the order decides for a CPU with flags from several rows: one with
    // both cff_55xx and cff_603 becomes mfam_e500. A new family belongs above any row whose flags
    // its CPUs also carry.
    if (cpu_has(p, cff_55xx | cff_85xx | cff_e200_e500)) return mfam_e500;
    if (cpu_has(p, cff_8xx)) return mfam_8xx;
    if (cpu_has(p, cff_440)) return mfam_440;
    if (cpu_has(p, cff_403 | cff_405)) return mfam_40x;
    if (cpu_has(p, cff_603 | cff_52xx | cff_8240_8266 | cff_824x | cff_83xx | cff_e300)) return mfam_603;
    // With mfam_none, mmu_cpu_selected leaves the TLB, PTE, BAT and page-table entries inactive
    // and locks VIEW.
    return mfam_none;
}

std::string mmu_description_file_name(const cpu_profile& p) {
    // Searched from the top, with the first row that shares a flag with the CPU deciding, so a CPU
    // with cff_52xx and cff_603 gets the 8200 file and not the 603 one. The rows are separate from
    // the tests in mmu_family_of, and a new CPU flag may have to be entered in both places.
    static constexpr struct {
        uint64_t flags;
        const char* file;
    } files[] = {
        {cff_74xx, "permpc74xxmm.per"},      {cff_8240_8266 | cff_824x, "per8280m.per"},
        {cff_52xx, "per8200m.per"},          {cff_85xx, "per8500m.per"},
        {cff_55xx, "per5500m.per"},          {cff_83xx | cff_e300, "per8280m.per"},
        {cff_603, "per603mm.per"},           {cff_8xx, "per860mm.per"},
        {cff_405, "per405mm.per"},           {cff_440, "per440mm.per"},
        {cff_403, "per403mm.per"},
    };
    for (const auto& f : files)
        if (cpu_has(p, f.flags)) return f.file;
    return "";
}

namespace {

// For a 55xx core without the 85xx flag the dump and scan of TLB0 return without doing anything,
// and TLBSET goes to TLB1.
bool is_e200(const cpu_profile& p) { return cpu_has(p, cff_55xx) && !cpu_has(p, cff_85xx); }

// Mind the sense of the flag: true switches the entry off. The command table is constexpr and
// cannot be written, so the state has to be kept apart from the records, found by table and name.
void set_inactive(const char* name, bool on) { cmd_table_set_invalid(mmu_commands, name, on ? 1 : 0); }

}  // namespace

// Changes the lock alone; whether the entry is active at all depends on the CPU family and is set
// in mmu_cpu_selected. To be called whenever the answer of tasks_known may have changed.
void mmu_task_support_changed() {
    cmd_table_set_locked(mmu_commands, "TASKPAGETABLE", mmu_views().os.tasks_known(mmu_views().os.owner) ? 0 : 1);
}

// Starts translation over for a newly chosen CPU and opens the command entries of its family. The
// ranges and TLB images of the previous CPU would describe another target, so they go before the
// new family is looked at.
void mmu_cpu_selected(debugger_state& d) {
    mmu_views().debugger = &d;
    mmu_state& m = mmu_views().table;
    m.windows_enabled = false;
    // Start 0xFFFFFFFF with end 0 marks a common window as unused: no address lies at or above the
    // one and at or below the other, and window_lines tests the start value to decide whether a
    // window gets a line.
    m.window1_start = m.window2_start = 0xFFFFFFFFu;
    m.window1_end = m.window2_end = 0;
    m.protection = false;
    mmu_reset_translation(m);
    tlb_views_invalidate();
    const mmu_family f = mmu_family_of(d.cpu);
    // Everything is switched off first and the family's own entries are switched on again below,
    // so nothing stays active from the CPU chosen before.
    for (const char* n : {"TLB0", "TLB1", "ITLB", "DTLB", "PTE", "BAT", "TLB"}) set_inactive(n, true);
    switch (f) {
    case mfam_e500: set_inactive("TLB0", false), set_inactive("TLB1", false); break;
    case mfam_8xx: set_inactive("ITLB", false), set_inactive("DTLB", false); break;
    case mfam_603:
        for (const char* n : {"PTE", "BAT", "ITLB", "DTLB"}) set_inactive(n, false);
        break;
    // Both families share the TLB entry; its records carry the number tlb_4xx, and the handlers
    // tell 440 from 40x by asking for the family again.
    case mfam_440:
    case mfam_40x: set_inactive("TLB", false); break;
    default: break;
    }
    set_inactive("PAGETABLE", f == mfam_none);
    set_inactive("TASKPAGETABLE", f == mfam_none);
    mmu_task_support_changed();
    cmd_table_set_locked(mmu_commands, "VIEW", f == mfam_none ? 1 : 0);
    tlb_views_configure(d);
}

// --- the memory layer's calls -------------------------------------------------------------------

namespace {

// Copies the settings the table works with from the debugger. Callers repeat this before they use
// the table, so a changed so_mmuspaces option takes effect with the next operation without any
// notice being sent to the table.
void sync_settings(debugger_state& d, mmu_state& m) {
    m.spaces_in_use = sys_on(d.system, so_mmuspaces);
    m.extended_physical = cpu_has(d.cpu, cff_phys36);
    // The CPU's physical address mask (0: the CPU drives every bit).
    const uint32_t cpu_mask = d.emulator_bp.physical_address_mask;
    m.physical_mask = cpu_mask ? cpu_mask : 0xFFFFFFFFu;
}

}  // namespace

uint32_t mmu_memory_address_mask(debugger_state& d) {
    mmu_views_state& v = mmu_views();
    sync_settings(d, v.table);
    return v.table.physical_mask;
}

bool mmu_memory_translation_on(debugger_state&) { return mmu_views().table.translation; }

// Replaces `a` by its physical address. On false, `a` and the length are as the caller passed
// them. Register-like classes count as translated and are returned unchanged.
bool mmu_memory_translate(debugger_state& d, address_value& a, uint32_t* length) {
    mmu_views_state& v = mmu_views();
    // mmu_autoscan_space gets no debugger argument and takes it from here, so the pointer must be
    // set before the translation below can trigger a scan.
    v.debugger = &d;
    sync_settings(d, v.table);
    // The register-like spaces keep their class: the back-ends know them so.
    if (mmu_register_like(a.mode)) return true;
    // The class starts at 0 and a class of 0 afterwards means that there is no translation, so a
    // lookup that stores nothing counts as a failure too.
    address_value p{};
    uint32_t n = 0;
    mmu_translate_to(v.table, a, &p, nullptr, &n);
    if (p.mode == 0) return false;
    a = p;
    // The length is only ever shortened, to the part the answer is good for: a request for 0x100
    // bytes with 0x40 left becomes 0x40. The caller has to translate the remainder separately.
    if (length && n < *length) *length = n;
    return true;
}

// A write may have hit a page table, the hash table or a TLB entry, and the address is not looked
// at here, so cached translations and TLB images are dropped after any write.
void mmu_memory_written(debugger_state&) {
    mmu_caches_reset(mmu_views().table, false);
    tlb_views_invalidate();
}

// While it ran, the target may have changed its tables and TLBs, so what was read before counts as
// outdated. The flag passed to mmu_caches_reset is the one difference from mmu_memory_written.
void mmu_target_stopped(debugger_state&) {
    mmu_caches_reset(mmu_views().table, true);
    tlb_views_invalidate();
}

// Clears the marks and leaves the entries in place. window_line tests the mark and reads the TLB
// again when a line is next drawn, so an invalidation costs no target access by itself.
void tlb_views_invalidate() {
    for (tlb_descriptor& t : mmu_views().tlb) t.loaded = 0;
}

// The two belong together: miss_counter selects the slot to replace once the list is full, so it
// starts over with an empty list.
void mmu_autoscan_forget() {
    mmu_views().misses.clear();
    mmu_views().miss_counter = 0;
}

// With translation off, the other two settings are left out even if they are set. With translation
// and autoscan on the text is "mmu translation: ON autoscan: ON".
std::string mmu_status_text(const mmu_state& m) {
    std::string t = "mmu translation: ";
    if (!m.translation) return t + "OFF";
    t += "ON";
    if (m.protection) t += " protection: ON";
    if (m.autoscan) t += " autoscan: ON";
    return t;
}

// --- target access -----------------------------------------------------------------------------

namespace {

// Adapter for the decoders' read callback. `owner` must be the debugger_state given in reader_of,
// and the argument order changes on the way: mem_read takes length and width before the buffer.
int debugger_read(void* owner, const address_value& a, uint8_t* out, uint32_t length, int width) {
    return mem_read(*static_cast<debugger_state*>(owner), a, length, width, out);
}

// Bundles the debugger, the read function and the byte order, so that TLB, hash-table and
// page-table code can read the target without knowing debugger_state.
mmu_reader reader_of(debugger_state& d) { return {&d, debugger_read, d.system.little_endian}; }

address_value addr(uint32_t offset, uint32_t cls) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

constexpr uint32_t spr_class = mmu_spr_class;
constexpr uint32_t table_class_physical = mmu_class_absolute;

// Registers are addressed as words in the SPR class, so SPR 784 is read at offset 3136. On an
// error *out keeps its value, which is why callers that go on after a failure set it beforehand.
int spr_read(debugger_state& d, uint32_t spr, uint32_t* out) {
    uint8_t b[4];
    const int rc = mem_read(d, addr(spr * 4, spr_class), 4, 4, b);
    if (rc == link_result_done) *out = d.system.little_endian ? get_u32le(b) : get_u32be(b);
    return rc;
}

// Counterpart of spr_read with the same addressing; the word is put into the target's byte order
// before it is sent.
int spr_write(debugger_state& d, uint32_t spr, uint32_t value) {
    uint8_t b[4];
    if (d.system.little_endian) put_u32le(b, value);
    else put_u32be(b, value);
    return mem_write(d, addr(spr * 4, spr_class), 4, 4, b, mwm_write);
}

// Returns only for link_result_done, so code after a call may take the read as successful. The
// last message is for the case that the recorded code has no pending error to raise.
void raise_rc(debugger_state& d, int rc) {
    if (rc == link_result_done) return;
    emu_set_error(d, rc);
    emu_raise_pending_error(d);
    raise_message("#emu_errnotimp");
}

// A negative result of the table is raised as lack of memory. The index is not touched here: each
// scan rebuilds it once after its last entry, and until then the new ranges are not in the sorted
// lists.
void add_scanned_or_raise(mmu_state& m, const address_value& ls, const address_value& le, const address_value& ps,
                          const address_value& pe) {
    if (mmu_range_add_scanned(m, ls, le, ps, pe, false) < 0) raise_message("!out of memory");
}

// MPC8xx: the TLB through its control, CAM and RAM registers.
struct tlb8xx_regs {
    uint32_t ctr, cam, ram0, ram1;
};
// These are SPR numbers, not offsets; spr_read and spr_write do the scaling by four.
constexpr tlb8xx_regs itlb_8xx{784, 816, 817, 818};
constexpr tlb8xx_regs dtlb_8xx{792, 824, 825, 826};

// Reads entry i into out as CAM, RAM0 and RAM1. `kept` is the control register's value from before
// the first access. The index in the register is left changed, so the caller has to write `kept`
// back when it is finished. After an error `out` may be filled in part.
int read_8xx_entry(debugger_state& d, const tlb8xx_regs& r, uint32_t kept, uint32_t i, uint32_t out[3]) {
    // Bits 8 to 12 are replaced by the entry number and the rest is preserved: kept 0x04001F05
    // with i = 3 gives 0x04000305. The field has five bits, so i must stay below 32.
    int rc = spr_write(d, r.ctr, (kept & 0xFFFFE000u) | (kept & 0xFF) | (i << 8));
    // Writing the CAM register makes the CPU load the three registers with the indexed entry; the
    // value written does not matter. It therefore has to stand after the index is set and before
    // the reads, or these would return an earlier entry.
    if (rc == link_result_done) rc = spr_write(d, r.cam, 0);
    if (rc == link_result_done) rc = spr_read(d, r.cam, &out[0]);
    if (rc == link_result_done) rc = spr_read(d, r.ram0, &out[1]);
    if (rc == link_result_done) rc = spr_read(d, r.ram1, &out[2]);
    return rc;
}

}  // namespace

// Reads into the caller's descriptor and leaves the shared image that the windows use as it is.
// The entry count comes from that shared descriptor, so the CPU must have been configured before.
// Families other than e500 and 603 are turned down, since their entries are not read through
// mmu_tlb_read.
int mmu_tlb_read_target(debugger_state& d, int which, tlb_descriptor& out) {
    const mmu_family f = mmu_family_of(d.cpu);
    if (which < tlb_dtlb || which > tlb_tlb1 || (f != mfam_e500 && f != mfam_603)) return emu_err_not_implemented;
    mmu_state& m = mmu_views().table;
    sync_settings(d, m);
    out = tlb_descriptor{};
    out.number = uint8_t(which);
    out.count = mmu_views().tlb[which].count;
    return mmu_tlb_read(reader_of(d), f, out, m.extended_physical);
}

// --- scans -------------------------------------------------------------------------------------

namespace {

// Enters every valid TLB entry as a range. e500 and 603 TLBs go through the shared descriptor, the
// 4xx TLB is read as one block, and the 8xx TLB is fetched entry by entry through its registers.
// Existing ranges are kept, so a scan adds to what is known.
void tlb_scan(debugger_state& d, int which) {
    mmu_views_state& v = mmu_views();
    mmu_state& m = v.table;
    sync_settings(d, m);
    const mmu_family f = mmu_family_of(d.cpu);
    const mmu_reader rd = reader_of(d);
    if (f == mfam_e500 || f == mfam_603) {
        if (f == mfam_e500 && is_e200(d.cpu) && which == tlb_tlb0) return;
        tlb_descriptor& t = v.tlb[which];
        // Reads the target whether or not the image is marked as loaded, so a scan does not enter
        // entries from an older read.
        raise_rc(d, mmu_tlb_read(rd, f, t, m.extended_physical));
        for (const tlb_entry_image& e : t.entries)
            if (e.valid) add_scanned_or_raise(m, e.log_start, e.log_end, e.phys_start, e.phys_end);
    } else if (f == mfam_440 || f == mfam_40x) {
        // 64 entries of four words make exactly 1024 bytes, fetched with a single access of width
        // 4.
        uint8_t b[1024];
        raise_rc(d, rd.read(rd.owner, addr(0, tlb_class_4xx), b, sizeof b, 4));
        for (int i = 0; i < 64; ++i) {
            const uint32_t w[4] = {mmu_word(rd, b + 16 * i), mmu_word(rd, b + 16 * i + 4),
                                   mmu_word(rd, b + 16 * i + 8), mmu_word(rd, b + 16 * i + 12)};
            const tlb_entry_image e = tlb_decode_4xx(w, f == mfam_440);
            if (e.valid) add_scanned_or_raise(m, e.log_start, e.log_end, e.phys_start, e.phys_end);
        }
    } else {
        const bool instruction = which == tlb_itlb;
        const tlb8xx_regs& r = instruction ? itlb_8xx : dtlb_8xx;
        uint32_t kept = 0;
        raise_rc(d, spr_read(d, r.ctr, &kept));
        int rc = link_result_done;
        // The lower limit of 0 matters: a negative tlb_entries converted to uint32_t would give a
        // loop of about four billion reads.
        for (uint32_t i = 0; i < uint32_t(std::max(d.cpu.tlb_entries, 0)) && rc == link_result_done; ++i) {
            uint32_t w[3];
            rc = read_8xx_entry(d, r, kept, i, w);
            if (rc != link_result_done) break;
            if (!tlb_8xx_valid(w[0], instruction)) continue;
            const tlb_entry_image e = tlb_decode_8xx(w[0], w[1], w[2], instruction);
            add_scanned_or_raise(m, e.log_start, e.log_end, e.phys_start, e.phys_end);
        }
        // The control register is put back before the error is raised, because raise_rc does not
        // come back on a failure and the target would be left with the index of the last entry
        // read.
        spr_write(d, r.ctr, kept);
        raise_rc(d, rc);
    }
    mmu_index_rebuild(m);
}

// Runs of pages that map onto consecutive physical pages, entered as one
// range each. `walk` gives a page's mapping (false: not mapped); a read
// failure raises.
template <typename Walk>
void scan_runs(mmu_state& m, uint32_t start, uint32_t end, uint32_t page, uint32_t log_class, Walk walk) {
    // Example with 4096-byte pages: 0x1000 to 0x8000, 0x2000 to 0x9000 and 0x3000 to 0xC000. The
    // second page starts at 0x8FFF + 1 and joins, the third does not, so two ranges are entered:
    // 0x1000-0x2FFF to 0x8000-0x9FFF and 0x3000-0x3FFF to 0xC000-0xCFFF.
    bool run_mapped = false;
    uint32_t run_log = 0, run_phys = 0, run_phys_end = 0, run_class = 0;
    // Closes the open run at last_log. It does nothing for an unmapped run, so the first page and
    // gaps need no test of their own.
    auto enter = [&](uint32_t last_log) {
        if (!run_mapped) return;
        add_scanned_or_raise(m, addr(run_log, log_class), addr(last_log, log_class), addr(run_phys, run_class),
                             addr(run_phys_end, run_class));
    };
    // Rounds down to the start of a page, which requires `page` to be a power of two.
    uint32_t p = start & ~(page - 1);
    uint32_t count = 0;
    for (;;) {
        uint32_t phys = 0, cls = mmu_class_generic;
        const bool mapped = walk(p, &phys, &cls);
        // A page joins if it continues the physical block in the same class. An unmapped page
        // never joins; it starts a new unmapped run, which costs nothing as enter skips it.
        const bool joins = run_mapped && mapped && cls == run_class && phys == run_phys_end + 1;
        if (joins) {
            run_phys_end = phys + page - 1;
        } else {
            enter(p - 1);
            run_mapped = mapped;
            run_log = p;
            run_phys = phys;
            run_phys_end = phys + page - 1;
            run_class = cls;
        }
        // The user can stop a long scan; the break is polled every 100 pages. The index is rebuilt
        // first, so the runs entered so far can be used. The run still open at that moment is
        // lost.
        if (++count % 100 == 0 && check_user_break_noshow()) {
            mmu_index_rebuild(m);
            raise_message("interrupted");
        }
        const uint32_t next = p + page;
        // Tests for the end before moving on, since `end` may be 0xFFFFFFFF and a loop on p <= end
        // would never finish. From page 0xFFFFF000 the next address wraps to 0, which is less than
        // p. With end 0x2FFF the loop stops after page 0x2000.
        if (next < p || p + (page - 1) >= end) {
            // The last run has no following page to close it, so it is closed here.
            enter(p + page - 1);
            break;
        }
        p = next;
    }
    mmu_index_rebuild(m);
}

// Scans the hash table for the pages from start to end and enters the hits under the given space
// id. The table is fetched as a block into c.copy before the first page is looked up, so a read
// error or a break in that phase ends the command before any range is entered.
void pte_scan(debugger_state& d, uint32_t start, uint32_t end, uint32_t space) {
    mmu_state& m = mmu_views().table;
    sync_settings(d, m);
    const mmu_reader rd = reader_of(d);
    htab_context c;
    raise_rc(d, htab_context_read(rd, c));
    c.copy.assign(c.size, 0);
    for (uint32_t off = 0; off < c.size; off += 4096) {
        // The limit keeps the last read inside c.copy if the table size is not a multiple of 4096.
        const int rc = rd.read(rd.owner, addr(c.base + off, htab_table_class), c.copy.data() + off,
                               std::min<uint32_t>(4096, c.size - off), 8);
        if (rc != link_result_done) {
            mmu_index_rebuild(m);
            raise_rc(d, rc);
        }
        if (check_user_break_noshow()) {
            mmu_index_rebuild(m);
            raise_message("interrupted");
        }
    }
    scan_runs(m, start, end, 4096, mmu_class_generic | space, [&](uint32_t p, uint32_t* phys, uint32_t* cls) {
        // A negative result means that the lookup itself failed and ends the scan. A page without
        // an entry is no error: it comes back through c.found and makes a gap.
        if (htab_lookup(rd, htab_table_class, p, phys, c) < 0) raise_rc(d, emu_err_bus_error);
        *cls = mmu_class_generic;
        return c.found;
    });
}

// The sixteen registers from SPR 528 on are read with one 64-byte access and decoded into blocks.
// BAT blocks translate without the hash table, so a PTE scan alone would miss them.
void bat_scan(debugger_state& d) {
    mmu_state& m = mmu_views().table;
    sync_settings(d, m);
    const mmu_reader rd = reader_of(d);
    uint8_t b[64];
    raise_rc(d, rd.read(rd.owner, addr(528 * 4, spr_class), b, 64, 4));
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = mmu_word(rd, b + 4 * i);
    for (const bat_block& k : bat_decode(w)) {
        // Instruction and data blocks are entered under different classes, so a block of one kind
        // is kept apart from one of the other kind at the same addresses.
        const uint32_t cls = k.instruction ? 0x11100000u : 0x21100000u;
        // Range ends are inclusive: a block of 0x20000 bytes at 0 ends at 0x1FFFF.
        add_scanned_or_raise(m, addr(k.log_start, cls), addr(k.log_start + (k.size - 1), cls),
                             addr(k.phys_start, cls), addr(k.phys_start + (k.size - 1), cls));
    }
    mmu_index_rebuild(m);
}

// --- page-table walks -----------------------------------------------------------------------

struct walk_request {
    // Says which table a walk uses. A default request stands for the table given with FORMAT, or
    // for the CPU's own base register on an 8xx. `task` takes precedence over `explicit_table`,
    // and `space` serves both to find a task's table and as the space id of the logical addresses.
    bool task = false;
    uint32_t space = 0;
    address_value table{};  // explicit base (class 0: none)
    bool explicit_table = false;
    // The slot number from the page-table command, handed on to the walk; -1 if none was given.
    int32_t level1_only = -1;
};

// 1 with the context set up, 0 when no table is known, or an emulator error.
int walk_setup(debugger_state& d, walk_context& w, const walk_request& q, uint32_t block_size) {
    // Looks for the table base in a fixed order: the task's entry in the OS list, the explicit
    // address, the FORMAT table, and SPR 796 on an 8xx. The first source that applies decides, and
    // an error there does not lead on to the next. Callers must compare with 1, since both 0 and
    // error codes mean that `w` is not ready.
    mmu_views_state& v = mmu_views();
    const int format = v.format.format;
    const bool is_8xx = cpu_has(d.cpu, cff_8xx);
    uint32_t base = 0, cls = 0;
    bool have = false;
    bool listed_pages = false;
    std::vector<std::pair<uint32_t, uint32_t>> listed;
    if (q.task) {
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        v.os.space_id_list(v.os.owner, ids);
        for (const auto& [id, ttb] : ids)
            if (id == q.space) {
                base = ttb;
                have = true;
                break;
            }
        // An unknown space id is an error and does not fall back to the configured table, whose
        // mappings belong to another space.
        if (!have) return emu_err_memory_not_valid;
        // A space without a table of its own: the OS awareness lists its
        // pages.
        if (base == 0 && !v.os.space_pages(v.os.owner, q.space, listed)) return emu_err_memory_not_valid;
        // Decided on the raw table pointer, before pt_pointer gets to convert it; the order of
        // these two lines matters.
        listed_pages = base == 0;
        base = pt_pointer(format, base);
    } else if (q.explicit_table) {
        // The low two bits are dropped, so 0x1003 becomes 0x1000. An address in the absolute class
        // is taken as it stands, any other goes through pt_pointer. The absolute bit is removed
        // from cls here and added again for every source in the call of walk_context_init.
        base = q.table.offset & ~3u;
        cls = q.table.mode & ~mmu_class_absolute;
        if (!(q.table.mode & mmu_class_absolute)) base = pt_pointer(format, base);
        have = true;
    } else if (v.format.table.offset != 0) {
        base = pt_pointer(format, v.format.table.offset);
        // For this format the configured address holds a pointer to the table and not the table
        // itself, so one more word is read. A zero word means that there is no table, which is
        // reported as 0 and not as an error.
        if (format == ptf_lynxos) {
            uint8_t b[4];
            const int rc = mem_read(d, addr(base, table_class_physical), 4, 4, b);
            if (rc != link_result_done) return rc;
            const uint32_t word = d.system.little_endian ? get_u32le(b) : get_u32be(b);
            if (word == 0) return 0;
            base = pt_pointer(format, word);
        }
        have = true;
    } else if (is_8xx) {
        const int rc = spr_read(d, 796, &base);
        if (rc != link_result_done) return rc;
        have = true;
    }
    if (!have) return 0;
    uint32_t page = 4096;
    if (is_8xx) {
        uint32_t md_ctr = 0;
        // 1024-byte pages are assumed only if the register can be read and the bit is clear. A
        // failed read is not passed on; the page size then stays at 4096.
        if (spr_read(d, 792, &md_ctr) == link_result_done && !(md_ctr & 0x04000000u)) page = 1024;
    }
    walk_context_init(w, format, base, cls | table_class_physical, page, block_size);
    w.level1_only = q.level1_only;
    w.is_8xx = is_8xx;
    w.is_4xx = cpu_has(d.cpu, cff_4xx | cff_403 | cff_405 | cff_440);
    w.present_mask = w.is_4xx ? 0x43 : 0x1;
    if (listed_pages) walk_context_list_pages(w, std::move(listed));
    return 1;
}

// Walks the page tables for each page from start to end and enters the runs. The complete 32-bit
// space with 4096-byte pages takes 1,048,576 walks, four times as many with 1024-byte pages.
// Existing ranges stay in the table.
void pt_scan(debugger_state& d, const walk_request& q, uint32_t start, uint32_t end) {
    mmu_state& m = mmu_views().table;
    sync_settings(d, m);
    walk_context w;
    const int rc = walk_setup(d, w, q, 4096);
    // A missing table gets its own message, because 0 is no error code that raise_rc could report
    // in a useful way.
    if (rc == 0) raise_message("!!no MMU table format defined");
    if (rc != 1) raise_rc(d, rc);
    const mmu_reader rd = reader_of(d);
    scan_runs(m, start, end, w.page_size, mmu_class_generic | q.space, [&](uint32_t p, uint32_t* phys, uint32_t* cls) {
        // A failed walk raises out of scan_runs and ends the scan, while w.found false is only a
        // gap. The physical address is cut to the start of its page because scan_runs compares it
        // with the end of the previous page plus one.
        raise_rc(d, walk_address(rd, w, p));
        *phys = w.physical & ~(w.page_size - 1);
        *cls = mmu_class_generic | (w.physical_class & 0xFFFF);
        return w.found;
    });
}

}  // namespace

// Builds the table anew: space ids from the OS, old ranges dropped, then the kernel range, the
// BATs, the configured table and finally the table of each space id. The result is tidied with
// mmu_cleanup, and translation is on afterwards. Ranges the user entered by hand are lost.
void mmu_scan_all(debugger_state& d) {
    mmu_views_state& v = mmu_views();
    mmu_state& m = v.table;
    sync_settings(d, m);
    const int format = v.format.format;
    // With translation off and a format other than STD, a trial setup checks that a table can be
    // found. It stands before anything is cleared, so a missing table raises while the old ranges
    // are still there.
    if (!m.translation && format != ptf_std) {
        walk_context w;
        if (walk_setup(d, w, walk_request{}, 64) != 1) raise_message("!!no MMU table format defined");
        m.translation = true;
    }
    // The space ids afresh from the OS awareness.
    m.space_ids.clear();
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    v.os.space_id_list(v.os.owner, ids);
    for (const auto& [id, ttb] : ids) mmu_space_id_add(m, id, ttb);
    mmu_space_id_sort(m);
    mmu_ranges_free(m);
    mmu_index_rebuild(m);
    // The range named in FORMAT is valid in both directions and goes in, with the index rebuilt,
    // before the tables are walked.
    if (v.format.kernel_range) {
        mmu_range_add(m, v.format.kernel_log_start, v.format.kernel_log_end, v.format.kernel_phys_start,
                      v.format.kernel_phys_end, mchoice_both);
        mmu_index_rebuild(m);
    }
    if (mmu_family_of(d.cpu) == mfam_603) bat_scan(d);
    // The configured table is scanned under space 0 and recorded under that id. The loop below
    // skips id 0, so the table is not walked a second time.
    if (v.format.table.offset != 0) {
        pt_scan(d, walk_request{}, 0, 0xFFFFFFFFu);
        mmu_space_id_add(m, 0, v.format.table.offset);
    }
    std::vector<int32_t> eids;
    std::vector<uint32_t> values;
    mmu_space_id_export(m, eids, values);
    for (size_t i = 0; i < values.size(); ++i) {
        // An id without a table address has nothing to walk here; its pages can be looked up
        // through a task request instead.
        if (values[i] == 0 || eids[i] == 0) continue;
        walk_request q;
        q.space = uint32_t(eids[i]);
        q.explicit_table = true;
        // Class 0 has no absolute bit, so walk_setup passes the value through pt_pointer just as
        // it does for a table pointer from the OS list.
        q.table = addr(values[i], 0);
        pt_scan(d, q, 0, 0xFFFFFFFFu);
    }
    mmu_cleanup(m);
    m.translation = true;
    // Answers cached during the scan came from a table that was still incomplete, so they are
    // dropped at the end.
    mmu_caches_reset(m, false);
}

// Reads the configured table again without dropping ranges first, unlike mmu_scan_all, and without
// asking the OS for its spaces. False means that nothing was done because translation is off or no
// table address is set.
bool mmu_table_scan(debugger_state& d) {
    mmu_views_state& v = mmu_views();
    mmu_state& m = v.table;
    sync_settings(d, m);
    if (!m.translation || v.format.table.offset == 0) return false;
    pt_scan(d, walk_request{}, 0, 0xFFFFFFFFu);
    mmu_cleanup(m);
    mmu_caches_reset(m, false);
    return true;
}

// Called for an address without a translation. Returns 1 after a complete scan that found a
// mapping worth scanning for, and 0 in every other case. Nothing is tried while the target runs,
// as its memory and tables are then not in a settled state.
int mmu_autoscan_space(mmu_views_state& v, const address_value& a) {
    debugger_state* d = v.debugger;
    mmu_state& m = v.table;
    if (!d || m.autoscan_latch || d->target.run_state != run_stopped || d->markers.cts) return 0;
    // Misses are remembered by 1024-byte block and class, the smallest page size that walk_setup
    // uses. A miss at 0x12345 is stored as 0x12000 and answers for 0x12000 to 0x123FF without
    // another walk.
    const std::pair<uint32_t, uint32_t> key{a.offset & 0xFFFFFC00u, a.mode};
    if (std::find(v.misses.begin(), v.misses.end(), key) != v.misses.end()) return 0;
    // While the latch is set, a call that comes back here from one of the reads below returns 0 at
    // the first test, which prevents endless recursion.
    m.autoscan_latch = true;
    const mmu_reader rd = reader_of(*d);
    // The first pass tries the default table, the second the table of the space named in the
    // address class. One walk for one address decides whether the far longer complete scan is
    // started.
    for (int pass = 0; pass < 2; ++pass) {
        walk_request q;
        if (pass == 1) {
            q.task = true;
            q.space = a.mode & mmu_class_space_id;
        }
        walk_context w;
        // A missing table and a read error are treated alike: go on with the next pass. An
        // autoscan is started by an ordinary memory access, which should not fail with a message
        // about page tables.
        if (walk_setup(*d, w, q, 64) != 1) continue;
        if (walk_address(rd, w, a.offset) != link_result_done || !w.found) continue;
        try {
            mmu_scan_all(*d);
        } catch (...) {
            // Errors and user breaks of the scan end here and the caller sees a plain miss. The
            // latch is not released on this path; the AUTOSCAN command clears it.
            return 0;
        }
        return 1;
    }
    // The first 256 misses are appended. After that the list works as a ring: the counter starts
    // at 0, so miss 257 replaces the oldest entry, and the mask brings counter 256 back to slot 0.
    if (v.misses.size() < 256) v.misses.push_back(key);
    else v.misses[v.miss_counter++ & 0xFF] = key;
    m.autoscan_latch = false;
    return 0;
}

// --- windows -----------------------------------------------------------------------------------

namespace {

// The three list kinds show data held in the shared table. The others read the target as they are
// drawn, apart from e500 and 603 TLBs, which are shown from the image in their descriptor.
enum mmu_window_kind : int {
    mw_list_logical,
    mw_list_physical,
    mw_list_ids,
    mw_tlb,
    mw_pte,
    mw_pagetable,
};

// Built with placement new in memory that win_open supplies from a size alone, and no destructor
// call is made here. Members should therefore not own memory, such as a string or vector would.
struct mmu_window_state {
    int kind = mw_list_logical;
    int which = 0;  // TLB number (4: the 4xx TLB)
    uint32_t start = 0, end = 0xFFFFFFFFu, space = 0;
    walk_request walk;
    int selected = -1;
};

// A zero or negative count from the formatter becomes an empty string; converted directly to
// size_t, a negative one would ask for a huge string.
std::string text_of(debugger_state& d, const address_value& a) {
    char buf[address_text_max];
    const int n = format_address(d.addresses, buf, a);
    return std::string(buf, size_t(n > 0 ? n : 0));
}

std::string range_column(debugger_state& d, const address_value& s, const address_value& e) {
    char buf[2 * address_text_max + 8];
    const int n = format_address_range_column(d.addresses, buf, s, e);
    return std::string(buf, size_t(n > 0 ? n : 0));
}

// Shows exactly `digits` digits and cuts off whatever is above them: 0x1234 with two digits gives
// "34". A size of 4 GB, 0x100000000, therefore appears as 00000000 in an eight-digit column.
std::string hex(uint64_t v, int digits) {
    static const char h[] = "0123456789ABCDEF";
    std::string s(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = h[v & 15];
    return s;
}

// Fills up but never shortens, so a text that is already too long keeps its full length and pushes
// the rest of its line to the right.
std::string pad(std::string t, size_t n) {
    if (t.size() < n) t.resize(n, ' ');
    return t;
}

// Measured on a formatted sample range, because the width follows from the address formatter.
// Header, blank fields and data lines all rely on it to stay in line with each other.
size_t column_width(debugger_state& d) {
    return range_column(d, addr(0, mmu_class_generic), addr(0, mmu_class_generic)).size();
}

// The number of data lines without the header. It must agree with window_line, which is called for
// each visible number below this one.
uint32_t window_lines(const mmu_window_state& s, debugger_state& d) {
    mmu_views_state& v = mmu_views();
    const mmu_state& m = v.table;
    switch (s.kind) {
    case mw_list_logical: {
        uint32_t n = uint32_t(m.forward.size());
        // Common windows are listed after the ranges, one line for each window in use, and in the
        // logical list only.
        if (m.windows_enabled) n += (m.window1_start != 0xFFFFFFFFu) + (m.window2_start != 0xFFFFFFFFu);
        return n;
    }
    case mw_list_physical: return uint32_t(m.reverse.size());
    case mw_list_ids: return uint32_t(m.space_ids_sorted.size());
    case mw_tlb:
        if (s.which == tlb_4xx) return 64;
        if (mmu_family_of(d.cpu) == mfam_8xx) return uint32_t(std::max(d.cpu.tlb_entries, 0));
        return v.tlb[s.which].count;
    default: {
        const uint32_t page = s.kind == mw_pte ? 4096 : 4096;
        // Counts the pages touched, including a partial first one: 0x1234 to 0x2FFF starts at page
        // 0x1000 and gives 0x1FFF / 0x1000 + 1 = 2. The complete space gives 0x100000 lines and
        // still fits into 32 bits.
        return ((s.end - (s.start & ~(page - 1))) / page) + 1;
    }
    }
}

// The spacing repeats what window_line produces for the same kind and family, so a changed column
// there needs the same change here.
std::string window_header(const mmu_window_state& s, debugger_state& d) {
    const size_t c = column_width(d);
    switch (s.kind) {
    case mw_list_logical:
    case mw_list_physical: return pad("logical", c) + " physical";
    case mw_list_ids: return pad("id", c) + " ttb";
    case mw_pte: return pad("logical", c) + " physical" + std::string(c > 8 ? c - 8 : 1, ' ') + "status";
    case mw_pagetable:
        return pad("logical", c) + " physical" + std::string(c > 8 ? c - 8 : 1, ' ') + " pageflags" +
               std::string(30, ' ') + " tablewalk";
    default: break;
    }
    const mmu_family f = mmu_family_of(d.cpu);
    std::string t = pad("logical", c) + " " + pad("physical   ", c) + " ";
    // The 4xx TLB uses the values 10 and 11, which have a meaning only inside this switch: 10 has
    // its own header for the 440, and 11 ends up in the default with the 40x header.
    switch (s.which == tlb_4xx ? (f == mfam_440 ? 10 : 11) : int(f)) {
    case mfam_8xx: return t + "idx  pagesize   pageflags                           cam      dbram0   dbram1";
    case mfam_e500: return t + "ts pid idx  pagesize  pageflags" + std::string(84, ' ') + " mas1     mas2     mas3     mas7";
    case mfam_603: return t + "idx way  pagesize  pageflags  tlbhi    tlblo";
    case 10: return t + "ts pid idx  pagesize  pageflags" + std::string(60, ' ') + " word 0     word 1   word 2";
    default: return t + " pagesize  pageflags" + std::string(60, ' ') + " taghi     taglo";
    }
}

// The text of line i, or an emulator error.
int window_line(const mmu_window_state& s, debugger_state& d, uint32_t i, std::string& t) {
    // `t` is meaningful only with link_result_done; any other result makes the draw function stop.
    // A line may be read at any time after the count was taken, so each case has to cope with
    // contents that have changed since.
    mmu_views_state& v = mmu_views();
    mmu_state& m = v.table;
    const mmu_reader rd = reader_of(d);
    const size_t c = column_width(d);
    switch (s.kind) {
    case mw_list_logical:
    case mw_list_physical: {
        const auto& index = s.kind == mw_list_logical ? m.forward : m.reverse;
        if (i >= index.size()) {
            const bool first = m.window1_start != 0xFFFFFFFFu && i == index.size();
            const uint32_t ws = first ? m.window1_start : m.window2_start;
            const uint32_t we = first ? m.window1_end : m.window2_end;
            t = range_column(d, addr(ws, mmu_class_generic), addr(we, mmu_class_generic)) + " COMMON";
            return link_result_done;
        }
        const mmu_range& r = *index[i];
        t = range_column(d, addr(r.log_start, r.log_class), addr(r.log_end, r.log_end_class)) + " ";
        // Protected and transparent ranges have no physical side of their own, so a word stands in
        // its place.
        if (r.kind == mkind_protected) t += "   protected  ";
        else if (r.kind == mkind_transparent) t += "   transparent";
        else t += range_column(d, addr(r.phys_start, r.phys_class), addr(r.phys_end, r.phys_end_class));
        return link_result_done;
    }
    case mw_list_ids: {
        const mmu_space_id_entry& e = *m.space_ids_sorted[i];
        t = pad(text_of(d, addr(0, mmu_class_generic | e.id)), c) + " " + hex(e.value, 8);
        return link_result_done;
    }
    case mw_tlb: {
        const mmu_family f = mmu_family_of(d.cpu);
        if (s.which == tlb_4xx || f == mfam_440 || f == mfam_40x) {
            uint8_t b[16];
            // One entry is read per line drawn, so the window shows the TLB as it is now and needs
            // no image to be invalidated.
            const int rc = rd.read(rd.owner, addr(i * 16, tlb_class_4xx), b, 16, 4);
            if (rc != link_result_done) return rc;
            const uint32_t w[4] = {mmu_word(rd, b), mmu_word(rd, b + 4), mmu_word(rd, b + 8), mmu_word(rd, b + 12)};
            const tlb_entry_image e = tlb_decode_4xx(w, f == mfam_440);
            const uint64_t size = uint64_t(e.log_end.offset) - e.log_start.offset + 1;
            // An invalid entry leaves both address columns blank, 2 * c + 1 characters including
            // the space between them. Its raw words stay in their columns and can still be read.
            t = e.valid ? range_column(d, e.log_start, e.log_end) + " " + range_column(d, e.phys_start, e.phys_end)
                        : std::string(2 * c + 1, ' ');
            t += " ";
            if (f == mfam_440)
                t += std::string(e.ts ? " 1" : " 0") + " " + hex(e.tid, 2) + "  " + hex(i, 2) + " " + hex(size, 8) +
                     " " + tlb_flags_440(w) + " " + hex(w[1], 8) + hex(w[0] & 0xFF, 2) + " " + hex(w[3], 8) + " " +
                     hex(w[2], 8);
            else
                t += hex(i, 2) + " " + hex(size, 8) + " " + tlb_flags_40x(w) + " " +
                     hex((w[1] & ~0xFu) | ((w[0] >> 4) & 0xF), 8) + hex(w[0] & 0xF, 1) + " " + hex(w[3], 8);
            return link_result_done;
        }
        if (f == mfam_8xx) {
            const bool instruction = s.which == tlb_itlb;
            const tlb8xx_regs& r = instruction ? itlb_8xx : dtlb_8xx;
            uint32_t kept = 0, w[3];
            int rc = spr_read(d, r.ctr, &kept);
            if (rc == link_result_done) rc = read_8xx_entry(d, r, kept, i, w);
            // Written back before rc is tested, so that a failed read of the entry does not leave
            // the control register pointing at entry i.
            spr_write(d, r.ctr, kept);
            if (rc != link_result_done) return rc;
            const tlb_entry_image e = tlb_decode_8xx(w[0], w[1], w[2], instruction);
            t = e.valid ? range_column(d, e.log_start, e.log_end) : std::string(c, ' ');
            t += " " + range_column(d, e.phys_start, e.phys_end) + " " + hex(i, 2) + "   " +
                 hex(tlb_8xx_page_size(w[0], instruction), 8) + " " +
                 tlb_flags_8xx(w[0], w[1], w[2], instruction);
            t = pad(t, 74) + hex(w[0], 8) + " " + hex(w[1], 8) + " " + hex(w[2], 8);
            return link_result_done;
        }
        tlb_descriptor& td = v.tlb[s.which];
        // As long as the image is marked as loaded, lines are taken from it, which saves reading
        // the TLB for every line. tlb_views_invalidate removes the mark after writes and stops.
        if (!td.loaded) {
            const int rc = mmu_tlb_read(rd, f, td, m.extended_physical);
            if (rc != link_result_done) return rc;
        }
        // The line count comes from the configured number of entries; if the image holds fewer,
        // the surplus lines stay empty.
        if (i >= td.entries.size()) return link_result_done;
        const tlb_entry_image& e = td.entries[i];
        const bool shown = e.present && e.valid;
        t = shown ? range_column(d, e.log_start, e.log_end) + " " + range_column(d, e.phys_start, e.phys_end)
                  : std::string(2 * c + 1, ' ');
        const uint64_t size = uint64_t(e.log_end.offset) - e.log_start.offset + 1;
        if (f == mfam_e500) {
            t += std::string(e.ts ? "  1" : "  0") + " " + hex(e.tid, 2) + "  " + hex(i, 3) + " " +
                 hex(uint64_t(e.phys_end.offset) - e.phys_start.offset + 1, 8) + "  " + tlb_flags_booke(e);
            t = pad(t, 114) + hex(e.raw[0], 8) + " " + hex(e.raw[1], 8) + " " + hex(e.raw[2], 8);
            if (m.extended_physical) t += " " + hex(e.raw[3], 8);
        } else {
            // Entries are stored with both ways side by side: entry 5 is shown as index 2, way 1.
            // tlb_set_command calculates the same number the other way round as index * 2 + way.
            // An invalid entry is given the page size 4096 instead of a size from its addresses.
            t += " " + hex(i / 2, 2) + "  " + hex(i % 2, 1) + "  " + hex(shown ? size : 4096, 8) + tlb_flags_603(e);
            t = pad(t, 63) + hex(e.raw[0], 8) + " " + hex(e.raw[1], 8);
        }
        return link_result_done;
    }
    case mw_pte: {
        // The context is read for each line and no copy of the table is made, unlike in pte_scan.
        // For the few lines on the screen this is cheaper than fetching the complete table.
        htab_context hc;
        int rc = htab_context_read(rd, hc);
        if (rc != link_result_done) return rc;
        const uint32_t page = (s.start & ~0xFFFu) + i * 4096;
        uint32_t phys = 0;
        if (htab_lookup(rd, htab_table_class, page, &phys, hc) < 0) return emu_err_bus_error;
        t = range_column(d, addr(page, mmu_class_generic | s.space), addr(page + 4095, mmu_class_generic | s.space));
        if (hc.found)
            t += " " + range_column(d, addr(phys, mmu_class_generic_physical), addr(phys + 4095, mmu_class_generic_physical)) +
                 " " + htab_flags(hc.attributes);
        else
            t += "  invalid";
        return link_result_done;
    }
    default: {
        // The walk is set up again for every line, so a table base changed in the meantime shows
        // at the next redraw.
        walk_context w;
        const int rc = walk_setup(d, w, s.walk, 256);
        if (rc == 0) {
            // A missing table is shown as text in the window, while pt_scan raises a message for
            // it. The window can stay open until a format has been set.
            t = "no MMU table format defined";
            return link_result_done;
        }
        if (rc != 1) return rc;
        const uint32_t page = (s.start & ~0xFFFu) + i * 4096;
        const int wr = walk_address(rd, w, page);
        if (wr != link_result_done) return wr;
        t = range_column(d, addr(page, mmu_class_generic | s.space), addr(page + 4095, mmu_class_generic | s.space));
        t += " ";
        if (w.found) {
            // Shows the physical block of w.stretch bytes around the address, not just one page.
            // With stretch 0x10000 and physical 0x00812000 the column reads 0x00810000 to
            // 0x0081FFFF. The mask requires a power of two.
            const uint32_t ps = w.physical & ~(w.stretch - 1);
            t += range_column(d, addr(ps, mmu_class_generic_physical),
                              addr(ps + (w.stretch - 1), mmu_class_generic_physical));
        } else {
            t += std::string(c, ' ');
        }
        t += " " + pad(walk_flags_text(w), 40) + " " + walk_trail_text(w);
        return link_result_done;
    }
    }
}

// Draws the header in row 0 and the lines below it. Returns 0 if there is no state or debugger or
// a line could not be read, 2 if more lines follow below the window, and 1 otherwise.
int mmu_window_draw(window_record* w) {
    auto* s = static_cast<mmu_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!s || !d) return 0;
    sync_settings(*d, mmu_views().table);
    win_select_region(region_scroll_all);
    out_position(0, 0);
    out_attribute(0);
    const std::string header = window_header(*s, *d);
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(' ');
    const uint32_t total = window_lines(*s, *d);
    const int first = w->view.scroll_line;
    // The header takes one row. At least one line is drawn even in a window of height 1 or less.
    const int visible = w->view.height > 1 ? w->view.height - 1 : 1;
    int widest = int(header.size());
    for (int line = 0; line < visible; ++line) {
        out_position(0, line + 1);
        if (uint32_t(first + line) >= total) {
            // Lines the table no longer has.
            win_clear_to_eol(' ');
            continue;
        }
        std::string t;
        const int rc = window_line(*s, *d, uint32_t(first + line), t);
        out_position(0, line + 1);
        // An error is reported but not raised. Drawing ends at this line and the content size
        // keeps its earlier values.
        if (rc != link_result_done) {
            emu_set_error(*d, rc);
            emu_error_report(*d);
            return 0;
        }
        out_text(t.data(), int(t.size()));
        win_clear_to_eol(' ');
        widest = std::max(widest, int(t.size()));
    }
    // The width only grows, so scrolling to shorter lines does not move the horizontal limit. The
    // height includes the header and is limited first, because a uint32_t count plus one might not
    // fit into an int.
    w->content_width = std::max(w->content_width, widest);
    w->content_height = int(std::min<uint32_t>(total, 0x7FFFFFF0u)) + 1;
    return uint32_t(first + visible) < total ? 2 : 1;
}

int mmu_window_event(window_record* w, int code) {
    auto* s = static_cast<mmu_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!s || !d) return 0;
    if (code == 2) {
        s->selected = mouse().line + w->view.scroll_line - 1;
        return 1;
    }
    return 0;
}

void mmu_window_prepare(window_record* w) { w->update_flags |= wu_live; }

// If no window can be opened, the command ends without a message. The state must be constructed
// before the first draw, which reads it through w->priv. The sizes set here are start values that
// the draw adjusts.
void open_window(const mmu_window_state& init) {
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 0, sizeof(mmu_window_state));
    if (!w) return;
    auto* s = new (w->priv) mmu_window_state(init);
    w->content_width = 120;
    w->content_height = 2;
    w->on_draw = mmu_window_draw;
    w->on_prepare = mmu_window_prepare;
    w->on_window_event = mmu_window_event;
    mmu_window_draw(w);
    win_output_done();
    (void)s;
}

}  // namespace

// The result is 0 for any name. While a command is executing, the name is also reported as an
// unknown register, so no name is accepted here.
void fn_mmu(expr_value* r, void* const* args) {
    r->i = 0;
    if (cmd_executing()) view_raise_unknown_register(view_upper_name(fn_arg_text(args, 0)));
}

// --- commands ----------------------------------------------------------------------------------

namespace {

void show_status() { msg_show_command_info(mmu_status_text(mmu_views().table).c_str()); }

// The cached answers were found under the previous setting and must not outlive the switch.
void translation_switch(debugger_state& d, bool on) {
    mmu_state& m = mmu_views().table;
    m.translation = on;
    mmu_caches_reset(m, false);
    (void)d;
}

// Option bits of CREATE, CREATETAB and LIST.
enum mmu_option : uint32_t {
    mo_more = 0x100,
    mo_logical = 1,
    mo_physical = 2,
};
// Called for each option found and collects its bits in the shared state, as the handler has no
// other way to return a value. Several options add up.
void option_handler(const cmd_call& call) { g_mmu_commands.parsed_options |= call.rec.value; }

constexpr command_record create_options[] = {
    cmd_header(),
    cmd_final({"M", "MORE"}, option_handler).param(mo_more),
    cmd_final({"L", "LOGICAL"}, option_handler).param(mo_logical),
    cmd_final({"P", "PHYSICAL"}, option_handler).param(mo_physical),
    cmd_end(),
};

// LOGICAL carries 0 because the logical list is the default; given together with PHYSICAL, the
// physical list is shown.
constexpr command_record list_options[] = {
    cmd_header(),
    cmd_final({"L", "LOGICAL"}, option_handler).param(0),
    cmd_final({"P", "PHYSICAL"}, option_handler).param(mo_physical),
    cmd_end(),
};

// The bits must be cleared before parsing, since option_handler only adds to them and those of the
// previous command would still be set.
uint32_t read_options(const command_record* table) {
    g_mmu_commands.parsed_options = 0;
    cmd_parse_options(table);
    return g_mmu_commands.parsed_options;
}

struct parsed_range {
    bool present = false;
    address_value start{}, end{};
};

// Accepts a range, a single address or nothing; `present` tells the last case from an address of
// 0. With address_gives_to_end an address of 0x8000 means 0x8000 to 0xFFFFFFFF, as dumps and scans
// want it. Without it, start and end are the same address.
parsed_range read_range(debugger_state& d, bool address_gives_to_end, uint32_t extra = 0) {
    parsed_range r;
    const uint32_t type = parse_argument(d, tm_addressrange | tm_address | tm_empty | arg_slash_ends | extra);
    if (type == tm_addressrange) {
        r.present = true;
        r.start = par_result().value.adrr.elemente[0];
        r.end = par_result().value.adrr.elemente[1];
    } else if (type == tm_address) {
        r.present = true;
        r.start = r.end = par_result().value.adr;
        if (address_gives_to_end) r.end.offset = 0xFFFFFFFFu;
    }
    return r;
}

// Adds the generic class to an address typed without one. Addresses that already have space bits
// are left alone, so an explicit class is kept.
void generic_if_spaceless(address_value& a) {
    if (!(a.mode & mmu_class_space_bits)) a.mode |= mmu_class_generic;
}

void rebuild() { mmu_index_rebuild(mmu_views().table); }

// MMU.view and BAT.dump: the peripheral window on the CPU's MMU
// description file.
void view_command(const cmd_call& call) {
    per_view_open(per_variant_mmu, mmu_description_file_name(debugger_for_call(call).cpu));
}

void set_command(const cmd_call&) { args_end(); }

// Shows the status before and after the change. In a preview, args_end ends the command between
// the two, and the switch is not made.
void on_off_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    show_status();
    if (args_end() == exec_preview) return;
    translation_switch(d, call.rec.value != 0);
    show_status();
}

// Drops the translation, the common windows and the general protection. The FORMAT settings are
// kept, so a later SCANALL still knows its table.
void reset_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    m.windows_enabled = false;
    m.window1_start = m.window2_start = 0xFFFFFFFFu;
    m.window1_end = m.window2_end = 0;
    m.protection = false;
    mmu_reset_translation(m);
    (void)d;
}

constexpr command_record on_off_words[] = {
    cmd_header(),
    cmd_value("ON", 1),
    cmd_value("OFF", 0),
    cmd_end(),
};

void autoscan_command(const cmd_call&) {
    show_status();
    if (!cmd_parse_optional_keyword(on_off_words)) raise_need_keyword();
    const bool on = cmd_last_match()->value != 0;
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    m.autoscan = on;
    // A latch left over from an earlier autoscan would make every further attempt return at once,
    // so both ON and OFF clear it.
    m.autoscan_latch = false;
    show_status();
}

// The physical side of CREATE: a range as given, an address for the
// logical range's size, or the current translation of both ends.
void physical_side(debugger_state& d, const address_value& ls, const address_value& le, const parsed_range& p,
                   bool range, address_value* ps, address_value* pe) {
    // Example for a single address: logical 0x1000 to 0x1FFF with physical 0x80000 gives 0x80000
    // to 0x80FFF.
    mmu_state& m = mmu_views().table;
    if (p.present && range) {
        *ps = p.start;
        *pe = p.end;
    } else if (p.present) {
        *ps = *pe = p.start;
        pe->offset = ps->offset + (le.offset - ls.offset);
    } else {
        // Without a physical argument the present translation is asked for, bypassing the on/off
        // setting with mtm_force. The caches are emptied before, so that the answers are current,
        // and after, so that no forced answer is found by a normal lookup.
        mmu_caches_reset(m, false);
        sync_settings(d, m);
        mmu_translate(m, ls, ps, nullptr, nullptr, mtm_force);
        mmu_translate(m, le, pe, nullptr, nullptr, mtm_force);
        mmu_caches_reset(m, false);
        // Both ends must lie as far apart physically as logically, otherwise one range cannot
        // describe the mapping. Pages between the ends are not checked.
        if (pe->offset - ps->offset != le.offset - ls.offset) raise_cmd_error("##emu_invmmuc");
    }
    generic_if_spaceless(*ps);
    generic_if_spaceless(*pe);
}

// LOGICAL is tested first and wins if both options are given. With neither of them the range
// serves both directions.
int direction_choice(uint32_t options) {
    if (options & mo_logical) return mchoice_forward;
    if (options & mo_physical) return mchoice_reverse;
    return mchoice_both;
}

// Serves CREATE and CREATETAB; the table form reads a base range and a step ahead of the arguments
// that both share. Everything is parsed and checked by args_end before the first range is entered.
void create_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const bool table = call.rec.value == 1;
    parsed_range base;
    uint32_t step = 0;
    if (table) {
        base = read_range(d, false);
        if (!base.present) raise_syntax_error();
        args_value(" <step> ");
        step = uint32_t(args_value_number());
    }
    const parsed_range log = read_range(d, false);
    if (!log.present) raise_syntax_error();
    const uint32_t ptype = parse_argument(d, tm_addressrange | tm_address | tm_empty | arg_slash_ends);
    parsed_range phys;
    if (ptype == tm_addressrange) {
        phys.present = true;
        phys.start = par_result().value.adrr.elemente[0];
        phys.end = par_result().value.adrr.elemente[1];
    } else if (ptype == tm_address) {
        phys.present = true;
        phys.start = phys.end = par_result().value.adr;
    }
    const uint32_t options = read_options(create_options);
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    address_value ls = log.start, le = log.end;
    generic_if_spaceless(ls);
    generic_if_spaceless(le);
    le.mode = (le.mode & ~mmu_class_space_id) | (log.end.mode & mmu_class_space_id);
    if (!table) {
        address_value ps, pe;
        physical_side(d, ls, le, phys, ptype == tm_addressrange, &ps, &pe);
        if (mmu_range_add(m, ls, le, ps, pe, direction_choice(options)) < 0) raise_message("!out of memory");
    } else {
        // The logical range is repeated through the base range, its start counting as an offset
        // from the base. Base 0x10000000 to 0x100FFFFF with step 0x80000 and logical 0 to 0xFFF
        // gives ranges at 0x10000000 and 0x10080000. A physical argument is the same for every
        // repetition. The 64-bit counter can pass 4 GB without wrapping back into the loop.
        const uint32_t length = le.offset - ls.offset;
        uint64_t at = uint64_t(ls.offset) + base.start.offset;
        while (at <= base.end.offset && at <= 0xFFFFFFFFull) {
            address_value s = ls, e = le;
            s.offset = uint32_t(at);
            e.offset = uint32_t(at) + length;
            address_value ps, pe;
            physical_side(d, s, e, phys, ptype == tm_addressrange, &ps, &pe);
            if (mmu_range_add(m, s, e, ps, pe, direction_choice(options)) < 0) raise_message("!out of memory");
            // A step of 0 would stay at the same address for ever, so it gives a single range.
            if (step == 0) break;
            at += step;
        }
    }
    // With /MORE the index is left alone, which saves sorting after each of many CREATE commands.
    // The ranges enter the sorted lists with the next rebuild, so the last command of such a
    // series should go without the option.
    if (!(options & mo_more)) rebuild();
}

// TRANS needs a range. PROTECT without one switches on the general protection flag and adds no
// range.
void trans_protect_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const bool protect = call.rec.value == 1;
    const parsed_range r = read_range(d, false);
    if (!protect && !r.present) raise_syntax_error();
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    if (!r.present) {
        m.protection = true;
        mmu_caches_reset(m, false);
        show_status();
        return;
    }
    // Protecting a certain range replaces the general protection, which would cover it and
    // everything else.
    if (protect) m.protection = false;
    address_value s = r.start, e = r.end;
    generic_if_spaceless(s);
    generic_if_spaceless(e);
    // The physical side carries only a class that marks the range as protected or transparent. The
    // same value serves for both ends, as there is no physical address to give.
    const address_value kind = addr(0, protect ? mmu_class_protected : mmu_class_transparent);
    if (mmu_range_add(m, s, e, kind, kind, mchoice_both) < 0) raise_message("!out of memory");
    rebuild();
}

void delete_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const parsed_range r = read_range(d, false);
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    sync_settings(d, m);
    if (!r.present) {
        // Without an argument the ranges are only marked here; the rebuild below brings the sorted
        // lists up to date.
        for (mmu_range& x : m.ranges) x.direction = mdir_deleted;
    } else {
        address_value s = r.start, e = r.end;
        generic_if_spaceless(s);
        // One call removes one match, and overlapping or repeated ranges can match more than once,
        // so it is called until nothing is found.
        while (mmu_range_delete_first_match(m, s, e)) {
        }
    }
    rebuild();
}

// Takes up to two windows; a third is parsed only to point the error at it. Both windows are
// replaced as a pair, so naming one drops the former second one, and naming none switches them
// off.
void common_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const parsed_range a = read_range(d, false);
    const parsed_range b = a.present ? read_range(d, false) : parsed_range{};
    if (b.present) {
        const parsed_range extra = read_range(d, false);
        if (extra.present) raise_cmd_error_at_element("##cbf_serror");
    }
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    sync_settings(d, m);
    m.window1_start = m.window2_start = 0xFFFFFFFFu;
    m.window1_end = m.window2_end = 0;
    if (!a.present) {
        m.windows_enabled = false;
        rebuild();
        return;
    }
    m.window1_start = a.start.offset;
    m.window1_end = a.end.offset;
    if (b.present) {
        m.window2_start = b.start.offset;
        m.window2_end = b.end.offset;
    }
    m.windows_enabled = true;
    // Ranges that lie completely inside a window lose the space id of their logical side, so they
    // no longer belong to one space. With a window from 0xC0000000 to 0xFFFFFFFF the range
    // 0xC0000000-0xC0000FFF is changed, while 0xBFFFF000-0xC0000FFF sticks out and keeps its id.
    for (mmu_range* r : m.forward) {
        const bool in1 = r->log_start >= m.window1_start && r->log_end <= m.window1_end;
        const bool in2 = b.present && r->log_start >= m.window2_start && r->log_end <= m.window2_end;
        if (in1 || in2) {
            r->log_class &= ~mmu_class_space_id;
            r->log_end_class &= ~mmu_class_space_id;
        }
    }
    // The classes of ranges were changed in place, so the index has to be built again.
    rebuild();
}

void cleanup_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    sync_settings(d, mmu_views().table);
    mmu_cleanup(mmu_views().table);
}

void list_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t options = read_options(list_options);
    if (args_end() == exec_preview) return;
    mmu_window_state s;
    s.kind = (options & mo_physical) ? mw_list_physical : mw_list_logical;
    open_window(s);
    (void)d;
}

void listid_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    mmu_window_state s;
    s.kind = mw_list_ids;
    open_window(s);
}

// The id is taken from the space bits in the class of the first address, and its offset is not
// used. The second address supplies only its offset as the table value.
void createid_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (parse_argument(d, tm_address) != tm_address) raise_syntax_error();
    const address_value id = par_result().value.adr;
    if (parse_argument(d, tm_address) != tm_address) raise_syntax_error();
    const address_value value = par_result().value.adr;
    if (args_end() == exec_preview) return;
    mmu_state& m = mmu_views().table;
    if (mmu_space_id_add(m, id.mode & mmu_class_space_id, value.offset) < 0) raise_message("!out of memory");
    mmu_space_id_sort(m);
}

void deleteid_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (parse_argument(d, tm_address) != tm_address) raise_syntax_error();
    const address_value id = par_result().value.adr;
    if (args_end() == exec_preview) return;
    mmu_space_id_delete(mmu_views().table, id.mode & mmu_class_space_id);
}

// Replaces the list by what the OS awareness reports, so ids entered with CREATEID are gone
// afterwards. With no OS awareness the list ends up empty.
void scanid_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    mmu_views_state& v = mmu_views();
    v.table.space_ids.clear();
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    v.os.space_id_list(v.os.owner, ids);
    for (const auto& [id, ttb] : ids) mmu_space_id_add(v.table, id, ttb);
    mmu_space_id_sort(v.table);
}

constexpr command_record format_words[] = {
    cmd_header(),
    cmd_value("STD", ptf_std),
    cmd_value("LINUX", ptf_linux),
    cmd_value("LYNXOS", ptf_lynxos),
    cmd_value("LINUX26", ptf_linux26),
    cmd_value("LINUXEXT", ptf_linuxext),
    cmd_end(),
};

// Each argument is looked for only if the one before it was given: format word, table address,
// kernel logical range, kernel physical side. Without a word the format is STD.
void format_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int format = cmd_parse_optional_keyword(format_words) ? int(cmd_last_match()->value) : ptf_std;
    address_value table{};
    parsed_range klog, kphys;
    bool phys_is_range = false;
    if (parse_argument(d, tm_address | tm_empty) == tm_address) {
        table = par_result().value.adr;
        klog = read_range(d, false);
        if (klog.present) {
            const uint32_t t = parse_argument(d, tm_addressrange | tm_address | tm_empty);
            if (t != tm_empty) {
                kphys.present = true;
                phys_is_range = t == tm_addressrange;
                kphys.start = phys_is_range ? par_result().value.adrr.elemente[0] : par_result().value.adr;
                kphys.end = phys_is_range ? par_result().value.adrr.elemente[1] : par_result().value.adr;
            }
        }
    }
    if (args_end() == exec_preview) return;
    mmu_views_state& v = mmu_views();
    mmu_state& m = v.table;
    sync_settings(d, m);
    const bool needs_windows = format == ptf_linux || format == ptf_linux26 || format == ptf_linuxext ||
                               format == ptf_lynxos;
    // Raised before the settings are touched, so a refused FORMAT leaves the former one in force.
    if (needs_windows && !m.spaces_in_use) raise_cmd_error("##cbf_invcomb");
    mmu_format_settings& f = v.format;
    // The settings are replaced as a whole: a FORMAT without addresses also forgets an earlier
    // table and kernel range.
    f = mmu_format_settings{};
    f.format = format;
    f.table = table;
    if (f.table.offset != 0 && !(f.table.mode & mmu_class_space_bits)) f.table.mode = mmu_class_generic;
    if (klog.present) {
        f.kernel_range = true;
        f.kernel_log_start = klog.start;
        f.kernel_log_end = klog.end;
        generic_if_spaceless(f.kernel_log_start);
        generic_if_spaceless(f.kernel_log_end);
        // With no physical side the kernel range maps onto itself.
        if (!kphys.present) {
            f.kernel_phys_start = klog.start;
            f.kernel_phys_end = klog.end;
        } else {
            f.kernel_phys_start = kphys.start;
            f.kernel_phys_end = phys_is_range ? kphys.end : kphys.start;
            // A single physical address gets the length of the logical range: 0xC0000000 to
            // 0xC1FFFFFF with physical 0 ends at 0x01FFFFFF.
            if (!phys_is_range) f.kernel_phys_end.offset = kphys.start.offset + (klog.end.offset - klog.start.offset);
        }
        for (address_value* a : {&f.kernel_phys_start, &f.kernel_phys_end})
            if (!(a->mode & mmu_class_space_bits)) a->mode = mmu_class_generic;
    }
    // Windows set earlier with COMMON are kept. Otherwise the upper part of the address space
    // becomes the common window, from 0xA0000000 for LynxOS and from 0xC0000000 for the Linux
    // formats.
    if (needs_windows && !m.windows_enabled) {
        m.window1_start = format == ptf_lynxos ? 0xA0000000u : 0xC0000000u;
        m.window1_end = 0xFFFFFFFFu;
        m.window2_start = 0xFFFFFFFFu;
        m.window2_end = 0;
        m.windows_enabled = true;
        rebuild();
    }
}

void scanall_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    mmu_scan_all(d);
}

// TLB dump, scan and writes; the record's parameter is the TLB number (4:
// the 4xx TLB).
void tlb_dump_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    const int which = int(call.rec.value);
    if (which == tlb_tlb0 && is_e200(d.cpu)) return;
    mmu_window_state s;
    s.kind = mw_tlb;
    s.which = which;
    open_window(s);
}

void tlb_scan_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    tlb_scan(d, int(call.rec.value));
}

// The value is cut to 32 bits, so a negative number arrives as its two's complement;
// tlb_set_command tests for that with a signed cast.
uint32_t number_arg(const char* prompt) {
    args_value(prompt);
    return uint32_t(args_value_number());
}

// Writes n words in the target's byte order. The buffer limits n to 256, which is what
// tlb_init_command passes.
void write_words(debugger_state& d, const address_value& a, const uint32_t* w, int n) {
    uint8_t b[1024];
    for (int i = 0; i < n; ++i) {
        if (d.system.little_endian) put_u32le(b + 4 * i, w[i]);
        else put_u32be(b + 4 * i, w[i]);
    }
    if (mem_write_checked(d, a, uint32_t(4 * n), 4, b)) emu_raise_pending_error(d);
    // The images still show the entries from before the write, so the next draw has to read the
    // TLB again.
    tlb_views_invalidate();
}

// The number and meaning of the words after the index depend on the family, so each branch reads
// its own arguments and calls args_end itself before it writes.
void tlb_set_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int which = int(call.rec.value);
    const mmu_family f = mmu_family_of(d.cpu);
    const uint32_t index = number_arg(" <index> ");
    if (which == tlb_4xx) {
        const uint32_t a = number_arg(" <word0> "), b = number_arg(" <word1> ");
        const uint32_t c = f == mfam_440 ? number_arg(" <word2> ") : 0;
        if (args_end() == exec_preview) return;
        const uint32_t w440[4] = {a & 0xFF, a >> 8, c, b};
        const uint32_t w40x[4] = {a & 0xFF, a >> 8, 0, b};
        write_words(d, addr(index * 16, tlb_class_4xx), f == mfam_440 ? w440 : w40x, 4);
        return;
    }
    if (f == mfam_603) {
        const uint32_t way = number_arg(" <way> ");
        const uint32_t hi = number_arg(" <tlbhi> "), lo = number_arg(" <tlblo> ");
        if (args_end() == exec_preview) return;
        const uint32_t count = mmu_views().tlb[which].count;
        // Tested as signed numbers first, so a value of 0x80000000 or more is reported as too
        // small. Two ways share each index: with 64 entries the valid indexes are 0 to 31.
        if (int32_t(index) < 0 || int32_t(way) < 0) raise_value_too_small();
        if (index >= count / 2 || way > 1) raise_value_too_large();
        const uint32_t w[2] = {hi, lo};
        // Entries of 8 bytes, both ways side by side: index 2, way 1 is entry 5 at offset 40.
        write_words(d, addr((index * 2 + way) * 8, tlb_class_base + uint32_t(which)), w, 2);
        return;
    }
    const uint32_t m1 = number_arg(" <mas1> "), m2 = number_arg(" <mas2> "), m3 = number_arg(" <mas3> ");
    const bool ext = cpu_has(d.cpu, cff_phys36);
    // The fourth word is asked for only on CPUs with 36-bit physical addresses. Otherwise it is
    // written as 0, so the entry is always 16 bytes long.
    const uint32_t m7 = ext ? number_arg(" <mas7> ") : 0;
    if (args_end() == exec_preview) return;
    const uint32_t w[4] = {m1, m2, m3, m7};
    write_words(d, addr(index * 16, tlb_class_base + uint32_t(which)), w, 4);
}

void tlb_init_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    // 64 entries of four words. Since the complete array is written, entries not filled in below
    // are overwritten with zeros and lose their former contents.
    uint32_t w[256] = {};
    if (call.rec.value == 0) {
        // INIT fills sixteen entries with the entry number in the top four bits of words 1 and 3,
        // so entry 3 gets 0x30000290 and 0x30000001. RESET below fills entry 0 alone.
        for (uint32_t i = 0; i < 16; ++i) {
            w[4 * i + 1] = (i << 28) | 0x290;
            w[4 * i + 2] = 0x53F;
            w[4 * i + 3] = (i << 28) | 1;
        }
    } else {
        w[1] = 0xFFFFF210u;
        w[2] = 0x53F;
        w[3] = 0xFFFFF001u;
    }
    write_words(d, addr(0, tlb_class_4xx), w, 256);
}

// The group-level TLBSCAN and TLBSET choose the TLB by an optional keyword.
constexpr command_record tlb_choice_words[] = {
    cmd_header(),
    cmd_value("TLB0", tlb_tlb0),
    cmd_value("TLB1", tlb_tlb1),
    cmd_value("IMMU", tlb_itlb),
    cmd_value("DMMU", tlb_dtlb),
    cmd_end(),
};

// The family decides which TLB is scanned by default, and a keyword overrides it. The result is
// passed to tlb_scan directly, so the parameter of the command record plays no part.
void tlbscan_alias_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const mmu_family f = mmu_family_of(d.cpu);
    int which = f == mfam_e500 ? tlb_tlb1 : f == mfam_440 || f == mfam_40x ? 4 : tlb_itlb;
    if (cmd_parse_optional_keyword(tlb_choice_words)) which = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    tlb_scan(d, which);
}

// The choice between TLB0 and TLB1 exists only on e500 cores that are not e200; the keyword is not
// looked for elsewhere. On families other than e500, 440 and 40x the command checks that no
// arguments are left and does nothing.
void tlbset_alias_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const mmu_family f = mmu_family_of(d.cpu);
    int which = f == mfam_e500 ? (is_e200(d.cpu) ? tlb_tlb1 : tlb_tlb0) : 4;
    if (f == mfam_e500 && !is_e200(d.cpu) && cmd_parse_optional_keyword(tlb_choice_words))
        which = int(cmd_last_match()->value);
    if (f != mfam_e500 && f != mfam_440 && f != mfam_40x) {
        args_end();
        return;
    }
    // tlb_set_command takes the TLB number from its record. The table's records are constant, so
    // the number goes into a copy that lives until the call returns.
    command_record rec = call.rec;
    rec.value = uint32_t(which);
    tlb_set_command(cmd_call{rec, call.interp, call.device});
}

// A single address opens the window from there to the end of memory, and no argument shows it from
// 0. The space id comes from the start address; the id of the end address is not looked at.
void pte_dump_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const parsed_range r = read_range(d, true);
    if (args_end() == exec_preview) return;
    mmu_window_state s;
    s.kind = mw_pte;
    s.start = r.present ? r.start.offset : 0;
    s.end = r.present ? r.end.offset : 0xFFFFFFFFu;
    s.space = r.present ? r.start.mode & mmu_class_space_id : 0;
    open_window(s);
}

void pte_scan_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const parsed_range r = read_range(d, true);
    if (args_end() == exec_preview) return;
    pte_scan(d, r.present ? r.start.offset : 0, r.present ? r.end.offset : 0xFFFFFFFFu,
             r.present ? r.start.mode & mmu_class_space_id : 0);
}

void bat_scan_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    bat_scan(d);
}

// PageTable and TaskPageTable: dump (0), List (1), SCAN (2); TaskPageTable
// adds 0x10.
constexpr uint32_t pt_task = 0x10;
// The low four bits of the parameter hold the action and 0x10 marks the task form, so
// TaskPageTable.SCAN arrives as 0x12. Dump and list both open the same window; the code tests for
// the scan alone.
enum pt_action : uint32_t { pt_dump = 0, pt_list = 1, pt_scan_action = 2 };

// One handler for the page-table commands with and without a task. It gathers the arguments in a
// walk_request, which goes either to pt_scan at once or into the window, where every redraw walks
// the table with it again.
void pagetable_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const bool task = (call.rec.value & pt_task) != 0;
    const uint32_t action = call.rec.value & 0xF;
    walk_request q;
    if (task) {
        mmu_os_services& os = mmu_views().os;
        // Checked before any argument is read, so that without OS awareness the user gets this
        // message and not a syntax error.
        if (!os.tasks_known(os.owner)) raise_cmd_error("##task_nstask");
        q.task = true;
        q.space = os.task_argument_space(os.owner) & mmu_class_space_id;
    }
    const parsed_range r = read_range(d, true);
    if (!task) {
        // Only the form without a task takes a table address, and a slot number only after such an
        // address; a task's table is found through its space id.
        if (parse_argument(d, tm_address | tm_empty | arg_slash_ends) == tm_address) {
            q.explicit_table = true;
            q.table = par_result().value.adr;
            const uint32_t t = args_value_typed(tm_int | tm_empty, " <slot> ");
            if (t != tm_empty) q.level1_only = int32_t(args_value_number());
        }
    }
    if (args_end() == exec_preview) return;
    const uint32_t start = r.present ? r.start.offset : 0, end = r.present ? r.end.offset : 0xFFFFFFFFu;
    // A task's table maps its own space unless the range names another.
    if (!task || (r.present && (r.start.mode & mmu_class_space_id)))
        q.space = r.present ? r.start.mode & mmu_class_space_id : 0;
    if (action == pt_scan_action) {
        pt_scan(d, q, start, end);
        return;
    }
    mmu_window_state s;
    s.kind = mw_pagetable;
    s.start = start;
    s.end = end;
    s.space = q.space;
    s.walk = q;
    open_window(s);
}

constexpr command_record pagetable_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, pagetable_command, "emu:mmu.pt.dump").param(pt_dump),
    cmd_command({"L", "LIST"}, pagetable_command, "emu:mmu.pt.list").param(pt_list),
    cmd_command("SCAN", pagetable_command, "emu:mmu.pt.scan").param(pt_scan_action),
    cmd_end(),
};

constexpr command_record taskpagetable_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, pagetable_command, "emu:mmu.tpt.dump").param(pt_task | pt_dump),
    cmd_command({"L", "LIST"}, pagetable_command, "emu:mmu.tpt.list").param(pt_task | pt_list),
    cmd_command("SCAN", pagetable_command, "emu:mmu.tpt.scan").param(pt_task | pt_scan_action),
    cmd_end(),
};

// The parameter of each record is the TLB number, which reaches the shared handlers as
// call.rec.value. The four tables that follow this pattern differ in that number and in their help
// keys.
constexpr command_record tlb0_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, tlb_dump_command, "emu:mmu.tlb.dump").param(tlb_tlb0),
    cmd_command("SCAN", tlb_scan_command, "emu:mmu.tlb.scan").param(tlb_tlb0),
    cmd_command({"S", "SET"}, tlb_set_command, "emu:mmu.tlb.set").param(tlb_tlb0),
    cmd_end(),
};
constexpr command_record tlb1_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, tlb_dump_command, "emu:mmu.tlb.dump").param(tlb_tlb1),
    cmd_command("SCAN", tlb_scan_command, "emu:mmu.tlb.scan").param(tlb_tlb1),
    cmd_command({"S", "SET"}, tlb_set_command, "emu:mmu.tlb.set").param(tlb_tlb1),
    cmd_end(),
};
constexpr command_record itlb_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, tlb_dump_command, "emu:mmu.itlb.dump").param(tlb_itlb),
    cmd_command("SCAN", tlb_scan_command, "emu:mmu.itlb.scan").param(tlb_itlb),
    cmd_command("SET", tlb_set_command, "emu:mmu.itlb.set").param(tlb_itlb),
    cmd_end(),
};
constexpr command_record dtlb_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, tlb_dump_command, "emu:mmu.dtlb.dump").param(tlb_dtlb),
    cmd_command("SCAN", tlb_scan_command, "emu:mmu.dtlb.scan").param(tlb_dtlb),
    cmd_command("SET", tlb_set_command, "emu:mmu.dtlb.set").param(tlb_dtlb),
    cmd_end(),
};
// Here INIT and RESET share a handler, and their parameter selects the contents to write, not a
// TLB.
constexpr command_record tlb4xx_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, tlb_dump_command, "emu:mmu.tlb.dump").param(tlb_4xx),
    cmd_command("SCAN", tlb_scan_command, "emu:mmu.tlb.scan").param(tlb_4xx),
    cmd_command({"S", "SET"}, tlb_set_command, "emu:mmu.tlb.set").param(tlb_4xx),
    cmd_command({"I", "INIT"}, tlb_init_command, "emu:mmu.tlb.init").param(0),
    cmd_command({"RES", "RESET"}, tlb_init_command, "emu:mmu.tlb.reset").param(1),
    cmd_end(),
};
constexpr command_record pte_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, pte_dump_command, "emu:mmu.pte.dump"),
    cmd_command("SCAN", pte_scan_command, "emu:mmu.pte.scan"),
    cmd_end(),
};
constexpr command_record bat_table[] = {
    cmd_header(),
    cmd_command({"D", "DUMP"}, view_command, "emu:mmu.bat.dump"),
    cmd_command("SCAN", bat_scan_command, "emu:mmu.bat.scan"),
    cmd_end(),
};

}  // namespace

// Entries that depend on the CPU start inactive or locked until mmu_cpu_selected opens those of
// the family. It finds them by their long names, such as PAGETABLE, so a renamed entry must be
// renamed there and in mmu_task_support_changed as well.
constexpr command_record mmu_commands[] = {
    cmd_header(),
    cmd_command("VIEW", view_command, "emu:mmu.view").starts_locked(),
    cmd_command({"S", "SET"}, set_command, "emu:mmu.set").starts_locked(),
    cmd_subtable({"PT", "PAGETABLE"}, pagetable_table, "emu:mmu.pt").starts_inactive(),
    cmd_subtable({"TPT", "TASKPAGETABLE"}, taskpagetable_table, "emu:mmu.tpt").starts_inactive(),
    cmd_subtable("TLB", tlb4xx_table, "emu:mmu.tlb").starts_inactive(),
    cmd_subtable("ITLB", itlb_table, "emu:mmu.itlb").starts_inactive(),
    cmd_subtable("DTLB", dtlb_table, "emu:mmu.dtlb").starts_inactive(),
    cmd_subtable("TLB0", tlb0_table, "emu:mmu.tlb0").starts_inactive(),
    cmd_subtable("TLB1", tlb1_table, "emu:mmu.tlb1").starts_inactive(),
    cmd_subtable("PTE", pte_table, "emu:mmu.pte").starts_inactive(),
    cmd_subtable("BAT", bat_table, "emu:mmu.bat").starts_inactive(),
    cmd_command("SCANALL", scanall_command, "emu:mmu.scanall"),
    cmd_command({"ASCAN", "AUTOSCAN"}, autoscan_command, "emu:mmu.autoscan"),
    cmd_command("FORMAT", format_command, "emu:mmu.format"),
    cmd_command("TLBINIT", tlb_init_command, "emu:mmu.tlbinit").param(0).no_softkey(),
    cmd_command("TLBRESET", tlb_init_command, "emu:mmu.tlbreset").param(1).no_softkey(),
    cmd_command("TLBSET", tlbset_alias_command, "emu:mmu.tlbset").no_softkey(),
    cmd_command("TLBSCAN", tlbscan_alias_command, "emu:mmu.tlbscan").param(1).no_softkey(),
    cmd_command("PTESCAN", pte_scan_command, "emu:mmu.ptescan").param(1).no_softkey(),
    cmd_command("BATSCAN", bat_scan_command, "emu:mmu.batscan").no_softkey(),
    cmd_command("DUMP", pagetable_command, "emu:mmu.dump").param(pt_dump).no_softkey(),
    cmd_command("SCAN", pagetable_command, "emu:mmu.scan").param(pt_scan_action).no_softkey(),
    cmd_command({"L", "LIST"}, list_command, "emu:mmu.list"),
    // CREATETAB before CREATE: the scanner takes the first record the keyword fits.
    cmd_command({"CT", "CREATETAB"}, create_command, "emu:mmu.createtab").param(1),
    cmd_command({"C", "CREATE"}, create_command, "emu:mmu.create"),
    cmd_command("TRANS", trans_protect_command, "emu:mmu.trans"),
    cmd_command({"P", "PROTECT"}, trans_protect_command, "emu:mmu.protect").param(1),
    cmd_command({"D", "DELETE"}, delete_command, "emu:mmu.delete"),
    cmd_command("COMMON", common_command, "emu:mmu.common"),
    cmd_command("CLEANUP", cleanup_command, "emu:mmu.cleanup"),
    cmd_command({"LID", "LISTID"}, listid_command, "emu:mmu.listid"),
    cmd_command({"CID", "CREATEID"}, createid_command, "emu:mmu.createid"),
    cmd_command({"DID", "DELETEID"}, deleteid_command, "emu:mmu.deleteid"),
    cmd_command({"SID", "SCANID"}, scanid_command, "emu:mmu.scanid"),
    cmd_command("ON", on_off_command, "emu:mmu.on").param(1),
    cmd_command("OFF", on_off_command, "emu:mmu.off").param(0),
    cmd_command({"RES", "RESET"}, reset_command, "emu:mmu.reset"),
    cmd_end(),
};

}  // namespace ksx
