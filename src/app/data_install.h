// Connects the memory commands and views to the debugger: the memory
// layer's map and cache hooks and the cache's run notification work on the
// system record's data state.
#pragma once

namespace ksx {

struct system_record;
struct data_state;

data_state& system_data();
void data_install(system_record& s);
// The debugger's function table: the memory functions, then the debugger
// core's own.
struct expr_function_record;
const expr_function_record* data_functions();

}  // namespace ksx
