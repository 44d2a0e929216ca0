// The state of the memory commands and views: the memory map, the host
// caches and what the Data commands keep between calls. The system record
// owns one; the Data group's handlers and the memory layer's map and cache
// hooks work on it.
#pragma once
#include "data/function_tags.h"
#include <memory>
#include <vector>

#include "data/access_sequence.h"
#include "data/data_dump.h"
#include "data/flag_memory.h"
#include "data/user_access.h"
#include "data/data_log.h"
#include "data/write_queue.h"
#include "data/diff_download.h"
#include "base/rand48.h"
#include "data/data_search.h"
#include "data/data_set.h"
#include "data/dump_dialog.h"
#include "data/graph_window.h"
#include "data/data_sum.h"
#include "data/data_view.h"
#include "data/mark_lists.h"
#include "data/memory_cache.h"
#include "data/memory_map.h"
#include "data/modify_dialog.h"
#include "data/runtime_clock.h"
#include "data/data_benchmark.h"

namespace ksx {

struct load_job;
struct symdb_state;

// Frees the state a window owned in one of the lists below when the window
// closes (the list holds unique or shared pointers).
template <class List, class State>
void data_window_release(List& owned, const State* state) {
    for (auto it = owned.begin(); it != owned.end(); ++it)
        if (static_cast<const void*>(it->get()) == state) {
            owned.erase(it);
            return;
        }
}

struct data_state {
    memory_map map;
    memory_cache cache;
    data_set_state set;
    // Dump defaults (SETUP.DUMP), the cursor of the dump windows.
    dump_shared dump;
    // The Modify Memory dialog (its fields stay between openings).
    modify_dialog_state modify;
    // The fields of the Data.dump dialog.
    dump_dialog_state dump_dialog;
    // The HLL layer's side of variable dumps (installed; kept over resets).
    dump_variable_services variables = dump_default_variable_services;
    // The APU module's side of APU data dumps (installed; kept over resets).
    dump_apu_services apu = dump_default_apu_services;
    // The disassembler's side of Data.REF (installed; kept over resets).
    view_reference_services references = view_default_reference_services;
    // The HLL layer's side of the views' Var format (installed).
    view_variable_services view_variables = view_default_variable_services;
    // The group colour cell of an address that the dump windows show
    // beside the address column (false: no groups; installed).
    bool (*group_cell)(const address_value& a, uint32_t* cell) = nullptr;
    // A MAP command changed the map: the simulated bus follows it
    // (installed; null: nothing follows).
    void (*map_changed)() = nullptr;
    // Data.PROfile's window, which lives with the trace views (installed).
    void (*open_profile)(data_state& st) = nullptr;
    // The private state of every open dump window (freed when it closes).
    std::vector<std::unique_ptr<dump_window_state>> dump_windows;
    // The private state of every open view, table and chain window.
    std::vector<std::shared_ptr<void>> unit_windows;
    // The private state of every open graph window (freed when it closes).
    std::vector<std::unique_ptr<graph_window_state>> graph_windows;
    graph_shared graph;
    // The private state of every open grouped mark list (its tree).
    std::vector<grouped_list_owner> grouped_lists;
    // The differential download's old and new images.
    diff_state diff;
    // The write queue of the running load.
    write_queue queue;
    // Data.LOG: the access ring and its log file.
    data_log_state log;
    // The running load or save and the symbol database it builds into
    // (owned by the system record, installed there).
    load_job* load = nullptr;
    symdb_state* symbols = nullptr;
    // The pseudo-random generator of the patterns and the memory test (one
    // sequence for the process).
    rand48_state random;
    sum_state sum;
    search_state search;
    // The access sequences, the user access routine and flag memory.
    access_state access;
    usr_access_setup usr;
    flag_state flag;
    // Data.TAGFunc's patched regions and tag state.
    function_tag_state tags;
    // The target run-time clock.
    runtime_clock runtime;
    // Data.BENCHMARK's routine services and last result.
    benchmark_state bench;
};

// Back to the start: the reset map, empty caches.
void data_state_reset(data_state& st);

}  // namespace ksx
