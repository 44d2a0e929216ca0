// The function tables of the host: the main table of host functions, which
// every device reaches after its own table, and the OS device's table. A
// device table begins with the records _SYMBOL, _ACCESS (its data is the
// device's access-mode descriptor) and _SEGMENT; the OS device's and the
// debugger's continue with CPUHELP and CPUDERIVATE, which the help system
// calls by position.
#pragma once
#include "expr/functions.h"

namespace ksx {

struct access_mode_descriptor;

// The main table (116 records; OS.TMPFILE stands twice, the first answers).
const expr_function_record* expr_host_functions();
constexpr int expr_host_function_count = 116;

// The OS device's table and its descriptor, which is all zero: no address
// model, no access classes.
const expr_function_record* os_function_table();
const access_mode_descriptor* os_access_descriptor();

// Positions of the fixed records of a device table.
enum : int {
    fn_rec_symbol = 0,
    fn_rec_access = 1,
    fn_rec_segment = 2,
    fn_rec_cpu_help = 3,
    fn_rec_cpu_derivate = 4,
};

// The help system's hooks: the CPU help name and the CPU derivative name
// from records 3 and 4 of the current device's table, into out (size
// bytes, emptied first). 0, or -1 when the device has no table. A device
// whose table holds other functions there answers the empty text.
int expr_cpu_help_name(char* out, size_t size);
int expr_cpu_derivate_name(char* out, size_t size);

}  // namespace ksx
