/*
 * Puts the memory commands' state back to its defaults while leaving the callbacks installed by
 * other modules in place.
 */
#include "data/data_state.h"

namespace ksx {

void data_state_reset(data_state& st) {
    st.map = memory_map{};
    map_reset(st.map);
    mem_cache_reset(st.cache);
    st.cache = memory_cache{};
    st.set = data_set_state{};
    dump_shared_reset(st.dump);
    st.dump_windows.clear();
    st.graph_windows.clear();
    st.graph = graph_shared{};
    st.grouped_lists.clear();
    st.unit_windows.clear();
    st.diff.old_image.clear();
    st.diff.new_image.clear();
    // The log is closed before its state is replaced, as the fresh state no longer knows the old
    // one.
    data_log_close(st.log);
    st.log = data_log_state{};
    st.random = rand48_state{};
    st.sum = sum_state{};
    st.search = search_state{};
    access_state_reset(st.access);
    // The services are saved around the assignment, which would otherwise put the defaults in
    // their place.
    const usr_routine_services routine = st.usr.services;
    st.usr = usr_access_setup{};
    st.usr.services = routine;
    function_tags_reset(st.tags);
    runtime_clock_reset(st.runtime);
    const bench_routine_services bench = st.bench.services;
    st.bench = benchmark_state{};
    st.bench.services = bench;
}

}  // namespace ksx
