/*
 * Holds the constant tables that tie the function names of the expression language to their
 * handlers, result types and argument types, one for the host and one for the OS device. The
 * lookup in functions.cpp walks such a table row by row up to an empty name, trying the current
 * device's table before the main one. The rest serves the help system: it takes a record of the
 * current device's table by position, checks that it is the expected text function and calls its
 * handler directly, without parsing an expression.
 */
#include "expr/function_table.h"

#include <cstring>

#include "expr/access_classes.h"
#include "expr/function_standins.h"
#include "expr/host_queries.h"
#include "expr/string_functions.h"

namespace ksx {
namespace {

constexpr int B = ty_boolean, X = ty_hex, I = ty_integer, F = ty_float, A = ty_ascii, S = ty_string,
              T = ty_time, M = ty_bitmask;

// The host functions, in the order the lookup searches them.
// disabled, name, handler, result, argument count, text-argument mask, argument types
constexpr expr_function_record host_functions[] = {
    {0, "FOUND", fn_found, B, 0, 0, {}},
    {0, "WARNINGS", fn_warnings, B, 0, 0, {}},
    {0, "HELP.MESSAGE", fn_help_message, S, 0, 0, {}},
    {0, "OS.RETURN", fn_os_return, X, 0, 0, {}},
    {0, "OS.DIR", fn_os_dir, B, 1, 1, {S}},
    {0, "OS.FILE", fn_os_file, B, 1, 1, {S}},
    {0, "OS.FILE.TIME", fn_os_file_time, S, 1, 1, {S}},
    {0, "OS.FILE.DATE", fn_os_file_date, S, 1, 1, {S}},
    {0, "OS.FILE.DATE2", fn_os_file_date2, S, 1, 1, {S}},
    {0, "OS.FILE.SIZE", fn_os_file_size, I, 1, 1, {S}},
    {0, "OS.FILE.PATH", fn_os_file_path, S, 1, 1, {S}},
    {0, "OS.FILE.NAME", fn_os_file_name, S, 1, 1, {S}},
    {0, "OS.FILE.EXTENSION", fn_os_file_extension, S, 1, 1, {S}},
    {0, "OS.FILE.LINK", fn_os_file_link, S, 1, 1, {S}},
    {0, "OS.FIRSTFILE", fn_os_first_file, S, 1, 1, {S}},
    {0, "OS.NEXTFILE", fn_os_next_file, S, 0, 0, {}},
    {0, "OS.TMPFILE", fn_os_tmp_file, S, 0, 0, {}},
    {0, "OS.PWD", fn_os_pwd, S, 0, 0, {}},
    {0, "OS.PSD", fn_os_psd, S, 0, 0, {}},
    {0, "OS.PHD", fn_os_phd, S, 0, 0, {}},
    {0, "OS.PTD", fn_os_ptd, S, 0, 0, {}},
    {0, "OS.PPD", fn_os_ppd, S, 0, 0, {}},
    {0, "OS.TMPFILE", fn_os_tmp_file, S, 0, 0, {}},
    {0, "OS.ID", fn_os_id, S, 0, 0, {}},
    {0, "OS.ENV", fn_os_env, S, 1, 1, {S}},
    {0, "RANDOM", fn_random, X, 0, 0, {}},
    {0, "RADIX", fn_radix, X, 0, 0, {}},
    {0, "CLOCK.SECONDS", fn_clock_seconds, I, 0, 0, {}},
    {0, "CLOCK.UNIX", fn_clock_unix, I, 0, 0, {}},
    {0, "CLOCK.TIME", fn_clock_time, S, 0, 0, {}},
    {0, "CLOCK.DATE", fn_clock_date, S, 0, 0, {}},
    {0, "TRACK.TIME", fn_track_time, T, 0, 0, {}},
    {0, "TRACK.LINE", fn_track_line, I, 0, 0, {}},
    {0, "TRACK.COLUMN", fn_track_column, I, 0, 0, {}},
    {0, "STRING.CHAR", fn_string_char, X, 2, 0, {S, X}},
    {0, "STRING.CUT", fn_string_cut, S, 2, 0, {S, X}},
    {0, "STRING.FIND", fn_string_find, B, 2, 0, {S, S}},
    {0, "STRING.LEN", fn_string_len, I, 1, 0, {S}},
    {0, "STRING.LWR", fn_string_lwr, S, 1, 0, {S}},
    {0, "STRING.MID", fn_string_mid, S, 3, 0, {S, X, X}},
    {0, "STRING.SCAN", fn_string_scan, X, 3, 0, {S, S, X}},
    {0, "STRING.UPR", fn_string_upr, S, 1, 0, {S}},
    {0, "CONV.TIMESTOINT", fn_conv_time_s, I, 1, 0, {T}},
    {0, "CONV.TIMEMSTOINT", fn_conv_time_ms, I, 1, 0, {T}},
    {0, "CONV.TIMEUSTOINT", fn_conv_time_us, I, 1, 0, {T}},
    {0, "CONV.SIGNEDBYTE", fn_conv_signed_byte, X, 1, 0, {X}},
    {0, "CONV.SB", fn_conv_signed_byte, X, 1, 0, {X}},
    {0, "CONV.SIGNEDWORD", fn_conv_signed_word, X, 1, 0, {X}},
    {0, "CONV.SW", fn_conv_signed_word, X, 1, 0, {X}},
    {0, "CONV.SIGNEDLONG", fn_conv_signed_long, X, 1, 0, {X}},
    {0, "CONV.SL", fn_conv_signed_long, X, 1, 0, {X}},
    {0, "CONV.CHAR", fn_conv_char, A, 1, 0, {X}},
    {0, "CONV.MASKMTOINT", fn_conv_mask_mask, X, 1, 0, {M}},
    {0, "CONV.MASKTOINT", fn_conv_mask_value, X, 1, 0, {M}},
    {0, "CONV.INTTOMASK", fn_conv_int_to_mask, M, 2, 0, {X, X}},
    {0, "CONV.TOUPPER", fn_string_upr, S, 1, 0, {S}},
    {0, "CONV.FLOATTOINT", fn_conv_float_to_int, I, 1, 0, {F}},
    {0, "FSQRT", fn_fsqrt, F, 1, 0, {F}},
    {0, "FLOG", fn_flog, F, 1, 0, {F}},
    {0, "FLOG10", fn_flog10, F, 1, 0, {F}},
    {0, "FEXP", fn_fexp, F, 1, 0, {F}},
    {0, "FEXP10", fn_fexp10, F, 1, 0, {F}},
    {0, "FORMAT.HEX", fn_format_hex, S, 2, 0, {X, X}},
    {0, "FORMAT.DECIMAL", fn_format_decimal, S, 2, 0, {X, X}},
    {0, "FORMAT.UDECIMAL", fn_format_udecimal, S, 2, 0, {X, X}},
    {0, "FORMAT.BINARY", fn_format_binary, S, 2, 0, {X, X}},
    {0, "FORMAT.FLOAT", fn_format_float, S, 3, 0, {X, X, F}},
    {0, "SELECTION.STRING", standin_selection_string, S, 0, 0, {}},
    {0, "EVAL", fn_eval, X, 0, 0, {}},
    {0, "EVAL.TYPE", fn_eval_type, X, 0, 0, {}},
    {0, "DIALOG.STRING", standin_dialog_string, S, 1, 1, {S}},
    {0, "DIALOG.BOOLEAN", standin_dialog_boolean, B, 1, 1, {S}},
    {0, "WINDOW.NAME", fn_window_name, B, 1, 1, {S}},
    {0, "ICE", fn_false, B, 0, 0, {}},
    {0, "BDM", fn_false, B, 0, 0, {}},
    {0, "ICD", fn_false, B, 0, 0, {}},
    {0, "ORVEL", fn_false, B, 0, 0, {}},
    {0, "MONITOR", fn_false, B, 0, 0, {}},
    {0, "SIMULATOR", fn_false, B, 0, 0, {}},
    {0, "CPU", fn_empty_string, S, 0, 0, {}},
    {0, "CPUFAMILY", fn_empty_string, S, 0, 0, {}},
    {0, "ANALYZER", fn_false, B, 0, 0, {}},
    {0, "FLAG", fn_false, B, 0, 0, {}},
    {0, "ETM", fn_false, B, 0, 0, {}},
    {0, "QSL", fn_false, B, 0, 0, {}},
    {0, "VANTA", fn_false, B, 0, 0, {}},
    {0, "SORNIX", fn_sornix, B, 0, 0, {}},
    {0, "QUISTAR", fn_false, B, 0, 0, {}},
    {0, "VOR", fn_vor, B, 0, 0, {}},
    {0, "INTERCOM.PING", standin_intercom_ping, B, 1, 1, {S}},
    {0, "INTERCOM.PORT", standin_intercom_port, I, 0, 0, {}},
    {0, "HOSTID", fn_hostid, I, 0, 0, {}},
    {0, "HOSTIP", fn_hostip, X, 0, 0, {}},
    {0, "NODENAME", fn_nodename, S, 0, 0, {}},
    {0, "LANGUAGE", fn_language, S, 0, 0, {}},
    {0, "VERSION.SERIAL", standin_version_serial, S, 0, 0, {}},
    {0, "VERSION.BUILD", fn_version_build, I, 0, 0, {}},
    {0, "JAM_EXPORT_VALUE", fn_jam_export_value, X, 1, 0, {X}},
    {0, "JAM_EXPORT_STRING", fn_jam_export_string, S, 1, 0, {X}},
    {0, "JAM_EXIT_CODE", fn_jam_exit_code, X, 0, 0, {}},
    {0, "BUS_DATA", standin_bus_data, X, 2, 0, {X, X}},
    {0, "BUS_FIREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FMREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FCREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_EEREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_PBREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_PAREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FDREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FRREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FTREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FBREAD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FDDWORD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FRDWORD", standin_bus_read, X, 1, 0, {X}},
    {0, "BUS_FBDWORD", standin_bus_read, X, 1, 0, {X}},
    {0, "DIAG.TDIAG", standin_diag_tdiag, I, 0, 0, {}},
    {0, "DIAG.VALUE", standin_diag_value, X, 1, 0, {X}},
    {},
};
// The extra element is the empty record that stops the row-by-row search, so 116 functions need
// 117 elements. Adding or removing a row means changing expr_host_function_count in the header as
// well; the second OS.TMPFILE row is part of the count.
static_assert(sizeof(host_functions) / sizeof(host_functions[0]) == expr_host_function_count + 1);

// The OS device has no address model and no symbols.
constexpr access_mode_descriptor os_descriptor{};

// The order of these rows is fixed: the symbol and segment hooks and the help system index them by
// the fn_rec_ positions 0 to 4, not by name. _ACCESS has no handler because its row only carries
// the descriptor in its data field; a lookup of that name therefore reports 4. New functions
// belong behind CPUDERIVATE, before the empty end record.
constexpr expr_function_record os_functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, ty_address, 1, 0, {S}},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {S}, &os_descriptor},
    {0, "_SEGMENT", fn_segment_not_available, ty_address, 1, 0, {S}},
    {0, "CPUHELP", fn_empty_string, S, 0, 0, {}},
    {0, "CPUDERIVATE", fn_empty_string, S, 0, 0, {}},
    {},
};

// Fetches a text from the function at a fixed position of the current device's table. Only a
// device without a table gives -1; a table that is too short or holds another function at that
// position gives 0 with an empty text, so the caller can't tell these cases from a function that
// answered nothing.
int cpu_text(int record, const char* name, char* out, size_t size) {
    // Done before the first return, so that out is a valid empty text on every path. With size 0
    // there is no byte to write and out is left alone.
    if (size) out[0] = 0;
    const expr_function_record* t = expr_device_table();
    if (!t) return -1;
    // Checks each name up to the wanted position, since a device table may end earlier and its
    // length is not stored. For record 4 the names 0 to 4 must all be present; indexing straight
    // to t[4] in a table of three functions would read behind its end record.
    for (int i = 0; i <= record; ++i)
        if (!t[i].name[0]) return 0;
    const expr_function_record& r = t[record];
    // A device may hold an unrelated function at this position, so name, result type and argument
    // count must all match before the handler is called with no arguments. The size test belongs
    // here too: with size 0, the size - 1 further down would wrap to a huge length.
    if (std::strcmp(r.name, name) != 0 || r.result_type != S || r.arg_count != 0 || !r.handler || !size) return 0;
    // A local value area of 4096 bytes keeps the answer out of the parser's fn_result, which the
    // symbol and segment hooks use.
    expr_value v;
    // A handler that writes nothing then yields the empty text.
    v.s[0] = 0;
    // Handlers take an array of five argument pointers, the most a record may declare; all are
    // null here because the record was checked to take none.
    void* args[5] = {};
    r.handler(&v, args);
    // Leaves room for the terminating zero, so a long answer is cut without an error: with size 4,
    // "ABCDE" gives n = 3 and out becomes "ABC".
    const size_t n = strnlen(v.s, size - 1);
    std::memcpy(out, v.s, n);
    out[n] = 0;
    return 0;
}

}  // namespace

// Serves as the main table for as long as expr_set_main_table has not installed another one.
const expr_function_record* expr_host_functions() { return host_functions; }
const expr_function_record* os_function_table() { return os_functions; }
const access_mode_descriptor* os_access_descriptor() { return &os_descriptor; }

// Position and name go together: cpu_text uses the first to find the record and the second to
// confirm it. With the OS device current the answer is the empty text, given by fn_empty_string.
int expr_cpu_help_name(char* out, size_t size) { return cpu_text(fn_rec_cpu_help, "CPUHELP", out, size); }
int expr_cpu_derivate_name(char* out, size_t size) {
    return cpu_text(fn_rec_cpu_derivate, "CPUDERIVATE", out, size);
}

}  // namespace ksx
