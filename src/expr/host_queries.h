// The host functions that answer from the state of the system rather than
// from their arguments: files and directories on the host (OS.*), the host
// itself (OS.ENV, NODENAME, HOSTID, HOSTIP), the clock (CLOCK.*), the state
// of the system (FOUND, WARNINGS, HELP.MESSAGE, TRACK.*, EVAL, RADIX,
// LANGUAGE, VERSION.BUILD, RANDOM, OS.RETURN, WINDOW.NAME) and the answers
// of a system without probe hardware for the device and processor queries
// that the debugger's own table answers for real. Also the OS device's
// symbol and segment hooks, the EVAL result store and the shared random
// generator.
//
// Files go through the file layer and driver 3, the host through driver 0.
// Apart from OS.FIRSTFILE and OS.NEXTFILE (a file error other than "no
// matching entry" aborts the command) nothing here raises: a missing file,
// an empty reply or a missing service gives the empty text, FALSE or 0.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct host_queries_state {
    // Left by the search and compare commands (FOUND()).
    int32_t found = 0;
    // The tracked position and time that windows and commands leave.
    int64_t track_line = 0;
    int64_t track_column = 0;
    int64_t track_time = 0;
    // The last EVAL result.
    uint64_t eval_value = 0;
    uint32_t eval_type = 0;
    // The shared random generator.
    uint64_t random_state = 0;
};

host_queries_state& host_queries();
void host_queries_reset();

// The EVAL result store of the EVAL commands: value words and type mask.
void eval_set_result(uint32_t low, uint32_t high, uint32_t type);
void eval_get_result(uint64_t* out);
// The shared random generator: the next 32 bits (seeded from the tick
// count on first use).
uint32_t rand_next();

// Raise a command error with the key at the argument scanner's position
// (the register and parameter checks use the first, command modules the
// second).
[[noreturn]] void par_raise_error(const char* key);
[[noreturn]] void raise_cmd_error_key(const char* key);

// Files and directories (names read as text).
void fn_os_dir(expr_value* r, void* const* a);
void fn_os_file(expr_value* r, void* const* a);
void fn_os_file_time(expr_value* r, void* const* a);
void fn_os_file_date(expr_value* r, void* const* a);
void fn_os_file_date2(expr_value* r, void* const* a);
void fn_os_file_size(expr_value* r, void* const* a);
void fn_os_file_path(expr_value* r, void* const* a);
void fn_os_file_name(expr_value* r, void* const* a);
void fn_os_file_extension(expr_value* r, void* const* a);
void fn_os_file_link(expr_value* r, void* const* a);
void fn_os_first_file(expr_value* r, void* const* a);
void fn_os_next_file(expr_value* r, void* const* a);
void fn_os_tmp_file(expr_value* r, void* const* a);
void fn_os_pwd(expr_value* r, void* const* a);
void fn_os_psd(expr_value* r, void* const* a);
void fn_os_phd(expr_value* r, void* const* a);
void fn_os_ptd(expr_value* r, void* const* a);
void fn_os_ppd(expr_value* r, void* const* a);
void fn_os_id(expr_value* r, void* const* a);
void fn_os_return(expr_value* r, void* const* a);

// Host.
void fn_os_env(expr_value* r, void* const* a);
void fn_nodename(expr_value* r, void* const* a);
void fn_hostid(expr_value* r, void* const* a);
void fn_hostip(expr_value* r, void* const* a);

// Clock.
void fn_clock_seconds(expr_value* r, void* const* a);
void fn_clock_unix(expr_value* r, void* const* a);
void fn_clock_time(expr_value* r, void* const* a);
void fn_clock_date(expr_value* r, void* const* a);

// System state.
void fn_found(expr_value* r, void* const* a);
void fn_warnings(expr_value* r, void* const* a);
void fn_help_message(expr_value* r, void* const* a);
void fn_track_line(expr_value* r, void* const* a);
void fn_track_column(expr_value* r, void* const* a);
void fn_track_time(expr_value* r, void* const* a);
void fn_eval(expr_value* r, void* const* a);
void fn_eval_type(expr_value* r, void* const* a);
void fn_radix(expr_value* r, void* const* a);
void fn_language(expr_value* r, void* const* a);
void fn_version_build(expr_value* r, void* const* a);
void fn_random(expr_value* r, void* const* a);
void fn_window_name(expr_value* r, void* const* a);

// Device and processor queries of a system without that hardware.
void fn_false(expr_value* r, void* const* a);
void fn_empty_string(expr_value* r, void* const* a);  // also CPUHELP, CPUDERIVATE
void fn_sornix(expr_value* r, void* const* a);
// The JTAG player's last run: JAM_EXPORT_VALUE(n), JAM_EXPORT_STRING(n),
// JAM_EXIT_CODE().
void fn_jam_export_value(expr_value* r, void* const* a);
void fn_jam_export_string(expr_value* r, void* const* a);
void fn_jam_exit_code(expr_value* r, void* const* a);
void fn_vor(expr_value* r, void* const* a);

// The symbol and segment hooks of a device without a symbol database:
// every name is not available ("#sym_notavail" with the name).
void fn_symbol_not_available(expr_value* r, void* const* a);
void fn_segment_not_available(expr_value* r, void* const* a);

}  // namespace ksx
