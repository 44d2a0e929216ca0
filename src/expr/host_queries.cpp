/*
 * Handlers here answer expression functions from system state: they read arguments with the fn_arg
 * helpers, ask the file layer, a driver or a service, and write one value into the result. Missing
 * data becomes empty text or 0, while the two listing functions can also abort the command on a
 * file error. File queries pass through full_path() and info_of(), driver queries through one
 * shared reply area that must be read before the next request. OS.FIRSTFILE opens the listing that
 * OS.NEXTFILE continues. The EVAL store, the tracked position and the random generator share
 * g_host_queries, which host_queries_reset() clears together.
 */
#include "expr/host_queries.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "base/bytes.h"
#include "core/driver.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/services.h"
#include "screen/screen_connect.h"
#include "core/timing.h"
#include "core/version.h"
#include "screen/window_ops.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "expr/parser_state.h"

namespace ksx {
namespace {

// A random_state of 0 means that the generator is not seeded yet; see rand_next().
host_queries_state g_host_queries;

// The screen-side protocol version from which the host answers OS.ENV.
constexpr int env_min_version = 20;
// The file errors that do not abort a listing: "no matching entry".
constexpr uint32_t listing_abort_mask = 0xFFFF & ~FILE_ERR_NOT_FOUND;
// An entry's length is a single byte, so listing_next() looks at no more than the first 255 bytes
// of this buffer.
constexpr size_t listing_buffer_size = 5000;

// Handlers that open a listing, resolve a link or create a file test this first, so a preview
// leaves the host alone and gets the empty text (OS.FILE.LINK's handler returns the name
// unchanged).
bool executing() { return interp().execute_mode != exec_preview; }

// The name made a full path, or as given when that fails.
std::string full_path(const char* name) {
    char out[file_path_max];
    // The file layer's path calls return null on success and something else on failure, so the
    // test reads the opposite way to most pointer checks.
    if (file_path_resolve(out, name) == nullptr) return out;
    return name;
}

// file_get_info of the name without ever aborting: the kind, or -1.
int info_of(const char* name, const file_info** fi) {
    const std::string full = full_path(name);
    // The details come from the file layer's record of the last query, not from this call's return
    // value, so a caller reads `fi` before it asks about another file.
    const int kind = file_get_info(full.c_str(), 0);
    *fi = &file_info_last();
    return kind;
}

// The information of an existing file that is not a directory, else null.
const file_info* file_only(const char* name) {
    const file_info* fi;
    const int kind = info_of(name, &fi);
    // Bit 0 of the kind marks a directory: kind 0 gives the record, kind 1 and kind -1 give null.
    return kind >= 0 && !(kind & 1) ? fi : nullptr;
}

void set_string(expr_value* r, const std::string& s) { fn_set_text(r, s.c_str(), s.size()); }

// The name of the listing's next entry, or the empty text when the listing
// ended (it is closed then). File errors other than "no matching entry"
// abort the command (the abort mask of dir_find_first).
void listing_next(expr_value* r) {
    uint8_t buffer[listing_buffer_size];
    // One entry is requested per call. A count below 1 covers both the end and a failed read, and
    // closes the listing.
    if (dir_read_entries(nullptr, buffer, 1, sizeof buffer) < 1) {
        dir_find_close();
        return fn_set_text(r, "", 0);
    }
    // An entry: its length, a flag byte below 32 (absent in older hosts'
    // entries), the name and its NUL.
    const size_t len = buffer[0];
    // Names start at 32 or above, which tells the two layouts apart: 6, 0, "a.c", NUL has its name
    // at 2, while 5, "a.c", NUL has 'a' (97) in second place and its name at 1.
    const size_t at = len > 2 && buffer[1] < 32 ? 2 : 1;
    // An entry too short for a name yields the empty text like the end does, but the listing stays
    // open.
    if (len <= at) return fn_set_text(r, "", 0);
    fn_set_text(r, reinterpret_cast<const char*>(buffer + at), strnlen(reinterpret_cast<const char*>(buffer + at), len - at));
}

// The reply data of the last driver request.
const uint8_t* reply_data() { return driver_reply_area() + 2; }

// Local time from the host: the nine fields (seconds, minutes, hours, day,
// month 1..12, year, weekday, day of year, daylight flag) after the 32-bit
// calendar time. False without a reply.
struct host_time {
    uint32_t calendar = 0;
    int field[9] = {};
};
bool ask_time(host_time& t) {
    // 22 bytes are the 4 of the calendar time plus nine 16-bit fields; a shorter reply leaves `t`
    // at its zeros.
    if (driver_call(drv_host, host_op_time, nullptr, 0) < 22) return false;
    const uint8_t* d = reply_data();
    t.calendar = get_u32le(d);
    for (int i = 0; i < 9; ++i) t.field[i] = get_u16le(d + 4 + 2 * i);
    return true;
}

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

host_queries_state& host_queries() { return g_host_queries; }
// This also zeroes the random state, so the next rand_next() takes a new seed from the tick count.
void host_queries_reset() { g_host_queries = host_queries_state{}; }

void eval_set_result(uint32_t low, uint32_t high, uint32_t type) {
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32: low 1 and
    // high 2 give 0x200000001.
    g_host_queries.eval_value = uint64_t(low) | uint64_t(high) << 32;
    g_host_queries.eval_type = type;
}

// Only the value is copied; its type mask has to be read from the state separately.
void eval_get_result(uint64_t* out) { *out = g_host_queries.eval_value; }

uint32_t rand_next() {
    if (g_host_queries.random_state == 0) g_host_queries.random_state = uint64_t(ticks_ms()) << 32;
    // The step wraps modulo 2^64 by unsigned arithmetic. The upper half is returned because the
    // low bits of such a generator repeat after short periods.
    g_host_queries.random_state = g_host_queries.random_state * 0x5DEECE66DULL + 0xB0000;
    return uint32_t(g_host_queries.random_state >> 32);
}

// Both wrappers are declared [[noreturn]], so they depend on raise_cmd_error() never coming back.
void par_raise_error(const char* key) { raise_cmd_error(key); }
void raise_cmd_error_key(const char* key) { raise_cmd_error(key); }

// ---- files and directories ---------------------------------------------------------

void fn_os_dir(expr_value* r, void* const* a) {
    const file_info* fi;
    const int kind = info_of(fn_arg_text(a, 0), &fi);
    // The sign test is needed: -1 has bit 0 set too, so without it a missing name would count as a
    // directory.
    r->i = kind >= 0 && (kind & 1);
}

void fn_os_file(expr_value* r, void* const* a) { r->i = file_only(fn_arg_text(a, 0)) != nullptr; }

void fn_os_file_size(expr_value* r, void* const* a) {
    const file_info* fi = file_only(fn_arg_text(a, 0));
    // A missing file, a directory and an empty file all give 0; fn_os_file() tells them apart.
    r->i = fi ? int64_t(fi->size) : 0;
}

void fn_os_file_time(expr_value* r, void* const* a) {
    const file_info* fi = file_only(fn_arg_text(a, 0));
    // An empty date text marks a record without a usable time, which would otherwise print as a
    // valid-looking one.
    if (!fi || !fi->date_text[0]) return fn_set_text(r, "", 0);
    char t[16];
    // The remainders hold each field to two digits, so the text fits `t` whatever the record
    // contains.
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", fi->hours % 100, fi->minutes % 100, fi->seconds % 100);
    fn_set_text(r, t);
}

void fn_os_file_date(expr_value* r, void* const* a) {
    const file_info* fi = file_only(fn_arg_text(a, 0));
    fn_set_text(r, fi ? fi->date_text : "");
}

void fn_os_file_date2(expr_value* r, void* const* a) {
    const file_info* fi = file_only(fn_arg_text(a, 0));
    if (!fi || !fi->date_text[0]) return fn_set_text(r, "", 0);
    // Small years count from 1900 and months from 0 here: year 124, month 4, day 9 gives
    // "2024/05/09".
    const int year = fi->year < 1900 ? fi->year + 1900 : fi->year;
    char t[24];
    std::snprintf(t, sizeof t, "%d/%02d/%02d", year, (fi->month + 1) % 100, fi->day % 100);
    fn_set_text(r, t);
}

void fn_os_file_path(expr_value* r, void* const* a) {
    std::string dir;
    // The name is made a full path first, so the directory is also found for a name given without
    // one.
    file_path_split(full_path(fn_arg_text(a, 0)).c_str(), &dir, nullptr);
    set_string(r, dir);
}

void fn_os_file_name(expr_value* r, void* const* a) {
    std::string name;
    file_path_split(full_path(fn_arg_text(a, 0)).c_str(), nullptr, &name);
    set_string(r, name);
}

void fn_os_file_extension(expr_value* r, void* const* a) {
    // The extension is taken from the name as given; no path is resolved and the file need not
    // exist.
    const char* ext = file_name_extension(fn_arg_text(a, 0));
    fn_set_text(r, ext ? ext : "");
}

void fn_os_file_link(expr_value* r, void* const* a) {
    const char* name = fn_arg_text(a, 0);
    char target[file_path_max];
    const size_t n = strnlen(name, sizeof target - 1);
    std::memcpy(target, name, n);
    target[n] = 0;
    // The link is resolved in place, hence the writable copy. A name that had to be cut to fit is
    // not resolved, since the shortened text could name another file.
    if (executing() && n == std::strlen(name)) file_resolve_link(target);
    fn_set_text(r, target);
}

void fn_os_first_file(expr_value* r, void* const* a) {
    // The empty text is set first so that every early return below already has its result.
    fn_set_text(r, "", 0);
    if (!executing()) return;
    std::string dir, pattern;
    file_path_split(full_path(fn_arg_text(a, 0)).c_str(), &dir, &pattern);
    // A pattern without a match ends here with the empty text, because "not found" is left out of
    // the abort mask.
    if (dir_find_first(dir.c_str(), pattern.c_str(), listing_abort_mask) < 0) return;
    listing_next(r);
}

void fn_os_next_file(expr_value* r, void* const*) {
    fn_set_text(r, "", 0);
    // This continues the listing that fn_os_first_file() opened; neither directory nor pattern is
    // kept here.
    if (executing()) listing_next(r);
}

void fn_os_tmp_file(expr_value* r, void* const*) {
    fn_set_text(r, "", 0);
    if (!executing()) return;
    // The name is taken by creating its file exclusively (empty, private),
    // as the file layer does for its own temporary files: a name another
    // process (or this one) already holds is skipped, and no later caller
    // of this or another process is handed the same name. OPEN ... /Create
    // then writes over the empty file.
    constexpr int attempts = 100;
    char name[file_path_max], full[file_path_max];
    for (int i = 0; i < attempts; ++i) {
        file_temp_name(name);
        if (file_path_resolve_temp(full, name) != nullptr) return;
        file_handle* h = file_open_temp_dir(name, FILE_WRITE | FILE_CREATE | FILE_EXCL | FILE_HOSTTEMP);
        if (h != file_none) {
            // Closing leaves the empty file behind, and that file is what reserves the name.
            file_close(h);
            return fn_set_text(r, full);
        }
        // Only a name already in use is worth another round; any other error, or 100 names in use,
        // gives the empty text.
        if (file_error_code() != FILE_ERR_EXISTS) return;
    }
}

void fn_os_pwd(expr_value* r, void* const*) { set_string(r, file_conventions().current_dir); }
void fn_os_psd(expr_value* r, void* const*) { set_string(r, file_conventions().system_dir); }
void fn_os_phd(expr_value* r, void* const*) { set_string(r, file_conventions().home_dir); }
void fn_os_ptd(expr_value* r, void* const*) { set_string(r, file_conventions().temp_dir); }
void fn_os_ppd(expr_value* r, void* const*) { set_string(r, file_conventions().script_dir); }
void fn_os_id(expr_value* r, void* const*) { set_string(r, file_conventions().instance_id); }
void fn_os_return(expr_value* r, void* const*) { r->i = services().status.last_exit_code(); }

// ---- host -------------------------------------------------------------------------

void fn_os_env(expr_value* r, void* const* a) {
    if (screen_version() < env_min_version) return fn_set_text(r, "ND");
    const char* name = fn_arg_text(a, 0);
    // The request includes the name's closing NUL, hence the + 1.
    const uint16_t n = driver_call(drv_host, host_op_env, name, std::strlen(name) + 1);
    const char* text = reinterpret_cast<const char*>(reply_data());
    // The reply length bounds the scan, so text without a NUL stops at the reply's end and an
    // empty reply gives the empty text.
    fn_set_text(r, text, strnlen(text, n));
}

void fn_nodename(expr_value* r, void* const*) {
    const uint16_t n = driver_call(drv_host, host_op_node, nullptr, 0);
    const char* text = reinterpret_cast<const char*>(reply_data());
    fn_set_text(r, text, strnlen(text, n < 254 ? n : 254));
}

void fn_hostid(expr_value* r, void* const*) {
    // Only a reply of exactly 8 bytes counts, read with the highest byte first.
    r->i = driver_call(drv_host, host_op_adapter, nullptr, 0) == 8 ? int64_t(get_u64be(reply_data())) : 0;
}

void fn_hostip(expr_value* r, void* const*) {
    // The first address byte lands in the lowest bits: 127, 0, 0, 1 gives 0x0100007F.
    r->i = driver_call(drv_host, host_op_ip, nullptr, 0) >= 4 ? int64_t(get_u32le(reply_data())) : 0;
}

// ---- clock -------------------------------------------------------------------------

void fn_clock_unix(expr_value* r, void* const*) {
    host_time t;
    r->i = ask_time(t) ? int64_t(t.calendar) : 0;
}

void fn_clock_seconds(expr_value* r, void* const*) {
    host_time t;
    // Seconds since local midnight: 01:02:03 gives 3 + 120 + 3600 = 3723.
    r->i = ask_time(t) ? t.field[0] + 60 * t.field[1] + 3600 * t.field[2] : 0;
}

void fn_clock_time(expr_value* r, void* const*) {
    host_time t;
    if (!ask_time(t)) return fn_set_text(r, "", 0);
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", t.field[2] % 100, t.field[1] % 100, t.field[0] % 100);
    fn_set_text(r, s);
}

void fn_clock_date(expr_value* r, void* const*) {
    host_time t;
    if (!ask_time(t)) return fn_set_text(r, "", 0);
    // Host months run from 1 to 12. Any other value falls back to index 0, "Jan", which keeps the
    // access inside the table.
    const int month = t.field[4] >= 1 && t.field[4] <= 12 ? t.field[4] - 1 : 0;
    char s[24];
    std::snprintf(s, sizeof s, "%d. %s %d", t.field[3], month_names[month], t.field[5]);
    fn_set_text(r, s);
}

// ---- system state ------------------------------------------------------------------

void fn_found(expr_value* r, void* const*) { r->i = g_host_queries.found; }
void fn_warnings(expr_value* r, void* const*) { r->i = (msg_state().klass & msg_error_showing) != 0; }
void fn_help_message(expr_value* r, void* const*) { set_string(r, msg_current_text()); }
// Lines and columns are stored from 0 and reported from 1.
void fn_track_line(expr_value* r, void* const*) { r->i = g_host_queries.track_line + 1; }
void fn_track_column(expr_value* r, void* const*) { r->i = g_host_queries.track_column + 1; }
void fn_track_time(expr_value* r, void* const*) {
    // The subtraction is unsigned so that distant times wrap instead of overflowing a signed type.
    r->i = int64_t(uint64_t(g_host_queries.track_time) - uint64_t(services().status.zero_point()));
}

void fn_eval(expr_value* r, void* const*) {
    constexpr uint32_t integer_like = tm_boolean | tm_int;
    // A value of another type, such as a Float, gives 0 rather than its raw bits.
    r->i = g_host_queries.eval_type & integer_like ? int64_t(g_host_queries.eval_value) : 0;
}

// This is the type mask given to eval_set_result(), not a type code.
void fn_eval_type(expr_value* r, void* const*) { r->i = g_host_queries.eval_type; }
void fn_radix(expr_value* r, void* const*) { r->i = cmd_radix_mode(); }
void fn_language(expr_value* r, void* const*) { set_string(r, screen().description_text); }
void fn_version_build(expr_value* r, void* const*) { r->i = kestrel_build_number; }

void fn_random(expr_value* r, void* const*) {
    // The first draw has its own statement because C++ leaves the order of two calls within one
    // expression open; it becomes the upper half.
    const uint64_t high = rand_next();
    r->i = int64_t(high << 32 | rand_next());
}

void fn_window_name(expr_value* r, void* const* a) { r->i = window_name_exists(fn_arg_text(a, 0)); }

// ---- device and processor queries ---------------------------------------------------

void fn_false(expr_value* r, void* const*) { r->i = 0; }
void fn_empty_string(expr_value* r, void* const*) { fn_set_text(r, "", 0); }
void fn_sornix(expr_value* r, void* const*) { r->i = services().status.sornix_present(); }

void fn_jam_export_value(expr_value* r, void* const* a) {
    r->i = services().status.jam_export_value(fn_arg_i32(a, 0));
}
void fn_jam_export_string(expr_value* r, void* const* a) {
    char text[expr_string_max + 1];
    services().status.jam_export_string(fn_arg_i32(a, 0), text, sizeof text);
    fn_set_text(r, text);
}
void fn_jam_exit_code(expr_value* r, void* const*) { r->i = services().status.jam_exit_code(); }
void fn_vor(expr_value* r, void* const*) { r->i = services().status.vor_present(); }

void fn_symbol_not_available(expr_value* r, void* const* a) {
    // The error is recorded together with the name, and -1 in the hook word tells the caller that
    // the lookup failed; nothing is raised here.
    par_set_function_error("#sym_notavail");
    par_set_detail(fn_arg_text(a, 0));
    r->hook.word = -1;
}

void fn_segment_not_available(expr_value* r, void* const* a) {
    par_set_function_error("#sym_notavail");
    par_set_detail(fn_arg_text(a, 0));
    r->hook.word = -1;
}

}  // namespace ksx
