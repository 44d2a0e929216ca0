/*
 * Empties the memory cache, unless args_end reports that the line is only previewed.
 */
#include "data/data_commands.h"

#include "cli/args.h"
#include "cli/interp.h"

namespace ksx {

void data_update_command(data_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    mem_cache_reset(st.cache);
}

}  // namespace ksx
