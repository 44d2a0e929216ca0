// The MMU command group of the debugger: translation on and off, ranges
// entered by hand, common windows, the range and space-id lists, and per
// core the TLB, BAT, hashed-page-table and page-table views and scans. It
// owns the system's translation table, which the target memory layer asks
// on every translated access.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"
#include "cpuviews/mmu_decode.h"
#include "cpuviews/mmu_table.h"

namespace ksx {

struct debugger_state;
struct cpu_profile;

// What the MMU needs of the OS awareness: the space ids with their table
// bases, and whether tasks are known. The defaults know none.
struct mmu_os_services {
    void* owner;
    // Up to 256 pairs {space id, translation-table base}; false: no hook.
    bool (*space_id_list)(void* owner, std::vector<std::pair<uint32_t, uint32_t>>& out);
    bool (*tasks_known)(void* owner);
    // Reads a task argument of the running command: the task's space id.
    uint32_t (*task_argument_space)(void* owner);
    // The pages of a space whose table base is 0: up to 256 pairs {logical
    // page, physical page}; false: no such list.
    bool (*space_pages)(void* owner, uint32_t space, std::vector<std::pair<uint32_t, uint32_t>>& out);
};
bool mmu_no_space_ids(void* owner, std::vector<std::pair<uint32_t, uint32_t>>& out);
bool mmu_no_tasks(void* owner);
uint32_t mmu_no_task_argument(void* owner);
bool mmu_no_space_pages(void* owner, uint32_t space, std::vector<std::pair<uint32_t, uint32_t>>& out);
inline constexpr mmu_os_services mmu_default_os_services{nullptr, mmu_no_space_ids, mmu_no_tasks,
                                                         mmu_no_task_argument, mmu_no_space_pages};

void mmu_no_memory_cache();

// MMU.FORMAT's settings (kept across MMU.RESET).
struct mmu_format_settings {
    int format = ptf_std;
    address_value table{};  // offset 0: none
    bool kernel_range = false;
    address_value kernel_log_start{}, kernel_log_end{}, kernel_phys_start{}, kernel_phys_end{};
};

struct mmu_views_state {
    mmu_state table;
    tlb_descriptor tlb[4];
    mmu_format_settings format;
    // Autoscan: regions {address AND 0xFFFFFC00, class} that found nothing.
    std::vector<std::pair<uint32_t, uint32_t>> misses;
    uint32_t miss_counter = 0;
    mmu_os_services os = mmu_default_os_services;
    // The memory views' cache, emptied when the translation changes.
    void (*memory_cache_invalidate)() = mmu_no_memory_cache;
    debugger_state* debugger = nullptr;
    // The option bits the running command has read.
    uint32_t parsed_options = 0;
};
mmu_views_state& mmu_views();
void mmu_views_reset();

// The OS awareness came or went: TaskPageTable is offered only while it
// knows tasks.
void mmu_task_support_changed();

// The core family of the CPU for the TLB views.
mmu_family mmu_family_of(const cpu_profile& p);
// MMU.view's description file by the CPU family ("" for none).
std::string mmu_description_file_name(const cpu_profile& p);
// The CPU selection: the MMU settings reset, the group's per-core commands
// switched.
void mmu_cpu_selected(debugger_state& d);

// The target memory layer's calls: translation on; the translation of an
// address with the length cut at the stretch (false: no access); a write
// or a run may have changed what the images hold.
bool mmu_memory_translation_on(debugger_state& d);
bool mmu_memory_translate(debugger_state& d, address_value& a, uint32_t* length);
// The MMU settings' address mask: the CPU's physical address mask, all
// ones when it has none.
uint32_t mmu_memory_address_mask(debugger_state& d);
void mmu_memory_written(debugger_state& d);
// The target stopped: TLB images stale, caches and the autoscan latch cleared.
void mmu_target_stopped(debugger_state& d);
// Marks the four TLB images stale.
void tlb_views_invalidate();
// Reads one TLB of the target (which: tlb_number, not the PPC4xx one) into
// `out`, apart from the views' images: link_result_done, the read's error,
// or emu_err_not_implemented for a core without such a TLB.
int mmu_tlb_read_target(debugger_state& d, int which, tlb_descriptor& out);
// The memory cache was invalidated: the autoscan forgets its misses.
void mmu_autoscan_forget();
// The automatic page-table scan of an address's space: 1 when it entered
// translations.
int mmu_autoscan_space(mmu_views_state& v, const address_value& a);
// MMU.SCANALL.
void mmu_scan_all(debugger_state& d);
// Reads the target's translation table (the MMU.FORMAT table) into the
// translation list while translation is on: false when there is none to
// walk.
bool mmu_table_scan(debugger_state& d);
// The status text of the ON, OFF and AUTOSCAN commands.
std::string mmu_status_text(const mmu_state& m);

// MMU(name): no register of the MMU view is known by name here.
void fn_mmu(expr_value* r, void* const* args);

extern const command_record mmu_commands[];

}  // namespace ksx
