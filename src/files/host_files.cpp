// Host file conventions, path building, names, and the whole-file,
// directory and pipe requests of driver 3. The conventions are filled once
// at start-up and change only in current_dir (after dir_change) and
// script_dir (while scripts run).
#include "files/host_files.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/message.h"
#include "core/services.h"
#include "files/file_layer.h"
#include "files/file_service.h"

namespace ksx {
namespace {

// info holds the last successful file_get_info, open_length and open_time the last successful
// host_file_open. The next such call overwrites them, so callers read them straight after it.
struct host_files_state {
    host_file_conventions conv;
    uint32_t temp_counter = 0;
    // The open directory listing: its abort mask and full pattern.
    uint32_t dir_mask = 0;
    std::string dir_pattern;
    file_info info;
    uint64_t open_length = 0;
    uint64_t open_time = 0;
};
host_files_state g_host_files;

bool is_sep(char c) {
    const char sep = g_host_files.conv.separator;
    // On bracket hosts separator is 0. Without this return the NUL that ends a name would equal it
    // and be taken for a separator.
    if (!sep) return false;
    // '/' is taken wherever the host's separator is; on '/' hosts a '\'
    // is taken as '/', so names written for the other family still work.
    return c == sep || c == '/' || (sep == '/' && c == '\\');
}

// --- path building ---------------------------------------------------------

// Collects the output of one build and remembers where the name failed.
struct path_out {
    std::string text;
    const char* fail = nullptr;
    bool put(char c, const char* at) {
        // One place is kept for the NUL, so a built name has at most file_path_max - 1 characters.
        // The char buffer form of file_path_build copies without a check of its own and depends on
        // this.
        if (text.size() >= file_path_max - 1) {
            fail = at;
            return false;
        }
        text += c;
        return true;
    }
    bool put_text(const std::string& s, const char* at) {
        if (text.size() + s.size() > file_path_max - 1) {
            fail = at;
            return false;
        }
        text += s;
        return true;
    }
    bool failed(const char* at) {
        fail = at;
        return false;
    }
};

// Three spellings count as a root: a lone separator "/", a bare drive "C:", and "C:\". dir_up
// stops at each of them, so leading dots cannot climb above the root.
bool is_root(const std::string& b) {
    const char dc = g_host_files.conv.drive_char;
    if (b.size() == 1 && is_sep(b[0])) return true;
    if (dc && !b.empty() && b.back() == dc) return true;
    if (dc && b.size() >= 2 && is_sep(b.back()) && b[b.size() - 2] == dc) return true;
    return false;
}

// One directory up; false when the base is a root or has no directory.
bool dir_up(std::string& b) {
    if (b.empty() || is_root(b)) return false;
    std::string s = b;
    // Without this, "/usr/lib/" would lose just its last character instead of a directory.
    if (is_sep(s.back())) s.pop_back();
    size_t i = s.size();
    while (i > 0 && !is_sep(s[i - 1])) --i;
    if (i == 0) return false;
    --i;  // the separator
    // A root that is reached keeps its separator: "/usr" becomes "/" and "C:\a" becomes "C:\",
    // while "/usr/lib" becomes plain "/usr".
    if (i == 0) b = std::string(1, g_host_files.conv.separator);
    else if (g_host_files.conv.drive_char && s[i - 1] == g_host_files.conv.drive_char) b = s.substr(0, i + 1);
    else b = s.substr(0, i);
    return true;
}

// The directories and the last component of a name (separator hosts):
// each character through file_name_case, separators written as sep.
bool copy_components(path_out& o, const char* p) {
    const char sep = g_host_files.conv.separator;
    for (;;) {
        const char* start = p;
        while (*p && !is_sep(*p)) {
            if (size_t(p - start) >= file_component_max) return o.failed(p);
            if (!o.put(file_name_case(*p), p)) return false;
            ++p;
        }
        // The end is tested before the empty component below, so "a/" is accepted and keeps its
        // trailing separator, while "a//b" fails at the second one.
        if (!*p) return true;
        // An empty directory name (two separators in a row) is refused.
        if (p == start) return o.failed(p);
        if (!o.put(sep, p)) return false;
        ++p;
    }
}

// The last component alone, copied as it stands.
bool copy_literal(path_out& o, const char* p) {
    const char* start = p;
    for (; *p; ++p) {
        if (size_t(p - start) >= file_component_max) return o.failed(p);
        // Separators get no special treatment here, but letters still go through file_name_case,
        // so an upper-casing host changes them.
        if (!o.put(file_name_case(*p), p)) return false;
    }
    return true;
}

// The start of the name decides. A drive or a leading separator makes it absolute, and base gives
// at most its drive; otherwise leading dots shorten base and the rest is put after it. A failure
// leaves o.fail at a position in the name, which build hands back.
bool build_separator_host(path_out& o, const char* name, std::string base) {
    const host_file_conventions& c = g_host_files.conv;
    const char sep = c.separator;
    const char* p = name;
    if (c.drive_char) {
        if (const char* dc = std::strchr(p, c.drive_char)) {
            // The drive character must be the second character and a separator must follow: "C:\a"
            // passes, "C:a" fails at its "a", and "ab:c" fails at its "b".
            if (dc != p + 1) return o.failed(p + 1);
            if (!is_sep(p[2])) return o.failed(p + 2);
            if (!o.put(file_name_case(p[0]), p) || !o.put(c.drive_char, p + 1)) return false;
            // Now p stands on the separator after the drive, so the absolute branch below copies
            // the rest.
            p += 2;
        } else if (is_sep(p[0]) && !is_sep(p[1])) {
            // One leading separator takes the drive of base: "\x" with base "C:\a\b" gives "C:\x".
            // A name with two leading separators gets no drive.
            const size_t d = base.find(c.drive_char);
            if (d != std::string::npos && !o.put_text(base.substr(0, d + 1), p)) return false;
        }
    }
    if (is_sep(p[0])) {
        if (!o.put(sep, p)) return false;
        ++p;
        // A second leading separator is kept, as in "\\srv\dir". A third fails in copy_components
        // as an empty component.
        if (is_sep(p[0])) {
            if (!o.put(sep, p)) return false;
            ++p;
        }
        return copy_components(o, p);
    }
    // Runs of k dots and a separator go up k - 1 directories.
    bool dots = false;
    for (;;) {
        size_t k = 0;
        while (p[k] == '.') ++k;
        // Dots without a separator after them belong to an ordinary name, so ".profile" and a bare
        // ".." are copied. Dots deeper in the name, as in "a/../b", are copied unchanged too.
        if (k == 0 || !is_sep(p[k])) break;
        // "./" leaves base alone, "../" goes up one and ".../" two: ".../x" with base "/a/b/c"
        // gives "/a/x". Going up from a root fails the whole name.
        for (size_t i = 1; i < k; ++i)
            if (!dir_up(base)) return o.failed(p);
        p += k + 1;
        dots = true;
    }
    // The name was dots alone, such as "../", so the result is the directory itself, without a
    // separator added unless base is a bare drive like "C:".
    if (dots && !*p) {
        if (!o.put_text(base, p)) return false;
        if (base.empty() || (c.drive_char && base.back() == c.drive_char)) return o.put(sep, p);
        return true;
    }
    // A relative name follows the base. Without a base it stays relative
    // (never made absolute from the root).
    if (!base.empty()) {
        std::string b = base;
        // Dropping a trailing separator avoids a doubled one. For base "/" it leaves b empty, and
        // the separator put next gives "/x".
        if (is_sep(b.back())) b.pop_back();
        if (!o.put_text(b, p) || !o.put(sep, p)) return false;
    }
    return copy_components(o, p);
}

// Hosts whose directories are written in brackets: DEV:[A.B]NAME.
bool build_bracket_host(path_out& o, const char* name, const std::string& base) {
    // Chooses how much of base goes in front, then copies the name from stop on. With base
    // "D:[A.B]", "X" gives "D:[A.B]X", "[.C]X" gives "D:[A.B.C]X" and "[C]X" gives "D:[C]X". A
    // name that starts with a device, such as "E:[C]X", takes nothing from base.
    const char* p = name;
    const size_t open = base.find_first_of("[<");
    const size_t close = base.find_last_of("]>");
    const bool has_dir = open != std::string::npos && close != std::string::npos && close > open;
    const char* stop = p;  // where the copy through file_name_case starts
    if (!std::strpbrk(p, ":[<")) {
        if (!o.put_text(base, p)) return false;
    } else if ((p[0] == '[' || p[0] == '<') && p[1] == '-') {
        if (!has_dir) return o.failed(p);
        std::string dirs = base.substr(open + 1, close - open - 1);
        const char* q = p + 1;
        // Each '-' removes the last directory of base: with "D:[A.B]", "[-]X" gives "D:[A]X" and
        // "[-.C]X" gives "D:[A.C]X". More dashes than directories fail the name.
        while (*q == '-') {
            if (dirs.empty()) return o.failed(q);
            const size_t dot = dirs.find_last_of('.');
            dirs = dot == std::string::npos ? std::string() : dirs.substr(0, dot);
            ++q;
        }
        if (*q != '.' && *q != ']' && *q != '>') return o.failed(q);
        std::string head = base.substr(0, open + 1) + dirs;
        if (*q == '.') {
            if (!dirs.empty()) head += '.';
            stop = q + 1;
        } else {
            // Once the dashes have used up every directory the brackets would be empty, so this
            // text fills them: "[--]X" with "D:[A.B]" gives "D:[000000]X".
            if (dirs.empty()) head += "000000";
            stop = q;
        }
        if (!o.put_text(head, p)) return false;
    } else if ((p[0] == '[' || p[0] == '<') && p[1] == '.') {
        if (!has_dir) return o.failed(p);
        // The closing bracket of base is left off, because the name brings its own after the
        // subdirectories.
        if (!o.put_text(base.substr(0, close), p)) return false;
        stop = p + 1;
    } else if (p[0] == '[' || p[0] == '<') {
        if (open != std::string::npos && !o.put_text(base.substr(0, open), p)) return false;
    }
    // The name up to its last closing bracket, then the last component.
    const char* last_close = nullptr;
    for (const char* q = stop; *q; ++q)
        if (*q == ']' || *q == '>') last_close = q;
    // The directory part is copied here without the file_component_max limit; copy_literal applies
    // that limit to what follows the last bracket.
    const char* q = stop;
    if (last_close)
        for (; q <= last_close; ++q)
            if (!o.put(file_name_case(*q), q)) return false;
    return copy_literal(o, q);
}

// Returns null on success, else the place in the name where it failed. out is written on success
// alone, and base is copied first, so out and base_in may be the same string.
const char* build(std::string& out, const char* name, const std::string& base_in) {
    const host_file_conventions& c = g_host_files.conv;
    path_out o;
    std::string base = base_in;
    const char* p = name ? name : "";
    if (*p == '~') {
        size_t k = 0;
        while (p[k] == '~') ++k;
        if (k <= 4 && is_sep(p[k])) {
            // One to four tildes before a separator choose the base: "~~/x" gives x below
            // system_dir. Four choose script_dir, or current_dir while that is empty.
            base = k == 1 ? c.home_dir : k == 2 ? c.system_dir : k == 3 ? c.temp_dir
                 : c.script_dir.empty() ? c.current_dir : c.script_dir;
            p += k + 1;
        } else {
            // Other leading tildes, such as "~x", five in a row, or any on a bracket host, are
            // copied without a base. The whole name then counts as one component against
            // file_component_max.
            if (!copy_literal(o, p)) return o.fail;
            out = o.text;
            return nullptr;
        }
    }
    // An empty or null name, or a tilde prefix alone, gives the base itself. It bypasses path_out,
    // so the length limit is checked here.
    if (!*p) {
        if (base.size() > file_path_max - 1) return p;
        out = base;
        return nullptr;
    }
    const bool ok = c.separator ? build_separator_host(o, p, base) : build_bracket_host(o, p, base);
    if (!ok) return o.fail;
    out = o.text;
    return nullptr;
}

// --- replies ---------------------------------------------------------------

std::string reply_dir(const fs_reply& r) { return dir_strip_separator(r.text()); }

// Reports a failed request: the status becomes the file error code.
int fail(uint16_t status, uint32_t mask, const char* name) {
    file_set_error(status);
    file_error_report(mask, name);
    return -1;
}

// Builds the full path of a name against the current directory; reports
// code 16 under mask when it cannot be built.
bool full_name(std::string& out, const char* name, uint32_t mask) {
    // file_path_build returns a pointer on failure and null on success, so a true condition means
    // the name was refused. The report then shows the name as given, for there is no full path.
    if (file_path_build(out, name, g_host_files.conv.current_dir)) {
        fail(FILE_ERR_SYNTAX, mask, name);
        return false;
    }
    return true;
}

// Success is 1 and failure -1, never 0; dir_change tests for exactly 1. Once the path is built,
// errors are reported with the full path.
int simple_request(uint8_t op, const char* name, uint32_t mask) {
    std::string full;
    if (!full_name(full, name, mask)) return -1;
    fs_request r(op);
    r.name(full.c_str());
    const fs_reply rep = fs_send(r);
    if (rep.status) return fail(rep.status, mask, full.c_str());
    return 1;
}

// Neither sets nor reports an error. A name that cannot be built, a failed request or a short
// reply gives 0, so host_is_directory and host_is_file both answer false.
uint32_t info_kind_quiet(const char* name) {
    std::string full;
    if (file_path_build(full, name, g_host_files.conv.current_dir)) return 0;
    fs_request r(fs_op_info);
    r.name(full.c_str());
    const fs_reply rep = fs_send(r);
    if (rep.status || rep.size < 4) return 0;
    return get_u32le(rep.data);
}

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

host_file_conventions& file_conventions() { return g_host_files.conv; }
// The object itself stays, so references from file_conventions() remain valid but show the
// starting values until file_conventions_query runs again. The temporary name counter restarts
// too.
void file_conventions_reset() { g_host_files = host_files_state{}; }

// --- requests ----------------------------------------------------------------

fs_request::fs_request(uint8_t op) : w(driver_request_area(), driver_packet_max) {
    // The packet is written straight into the driver's request area, so one request must be sent
    // before the next is begun.
    driver_packet_begin(w, uint8_t(drv_file), op);
}

void fs_request::name(const char* text, size_t max) {
    // A null text is sent as an empty name, and a text longer than max is cut without an error.
    const size_t n = text ? strnlen(text, max) : 0;
    w.bytes(text, n);
    w.u8(0);
}

std::string fs_reply::text() const {
    const char* s = reinterpret_cast<const char*>(data);
    // The length is bounded by the reply, so a text without its NUL is not read past the end.
    return std::string(s, strnlen(s, size));
}

// The reply's data points into the driver's reply area and is not owned; copy what is needed
// before sending again. size leaves out the status: an open reply of length 6 has size 4. A length
// under 2 holds no status and counts as fs_err_physical.
fs_reply fs_send(fs_request& req) {
    driver_packet_finish(req.w);
    driver_request_in_place();
    const uint8_t* rep = driver_reply_area();
    const uint16_t len = get_u16le(rep);
    if (len < 2) return {fs_err_physical, rep + 2, 0};
    return {get_u16le(rep + 2), rep + 4, size_t(len) - 2};
}

// --- conventions ---------------------------------------------------------------

std::string dir_strip_separator(const std::string& dir) {
    // Returning early keeps a lone "/" whole and makes the index size - 2 below valid. "C:\" is
    // kept as well, while "C:\a\" becomes "C:\a".
    if (dir.size() <= 1) return dir;
    if (!is_sep(dir.back())) return dir;
    if (g_host_files.conv.drive_char && dir[dir.size() - 2] == g_host_files.conv.drive_char) return dir;
    return dir.substr(0, dir.size() - 1);
}

// The order matters. The description comes first, because separator and drive_char steer
// dir_strip_separator and file_path_build. The current directory follows, as the fallback for the
// other directories and the base of the configuration name, and system_dir must be set before
// help_dir.
void file_conventions_query() {
    host_file_conventions& c = g_host_files.conv;
    {
        fs_request r(fs_op_describe);
        fs_send(r);
        const uint8_t* rep = driver_reply_area();
        // The description record stands in place of status and data.
        if (get_u16le(rep) > fs_desc_name_case) {
            // The length test proves that fs_desc_name_case, the highest offset read here, lies
            // inside the record. After a shorter reply the conventions stay as they were.
            const uint8_t* d = rep + 2;
            c.separator = char(d[fs_desc_separator]);
            c.dir_name_width = d[fs_desc_name_width];
            c.host_kind = d[fs_desc_host_kind];
            c.name_case = d[fs_desc_name_case];
            c.ends_at_first = 0;
            c.line_end[1] = 0;
            switch (d[fs_desc_line_end]) {
                case fs_eol_crlf_at_lf:
                case fs_eol_crlf_at_cr:
                    c.line_end_len = 2;
                    c.line_end[0] = '\r';
                    c.line_end[1] = '\n';
                    // Both CR LF kinds have the same two characters; this flag alone tells at
                    // which of them a line ends.
                    c.ends_at_first = d[fs_desc_line_end] == fs_eol_crlf_at_cr;
                    // A host that writes paths with '/' has no drive letters,
                    // whatever line end it is told to use.
                    c.drive_char = c.separator == '/' ? 0 : ':';
                    break;
                case fs_eol_cr:
                    c.line_end_len = 1;
                    c.line_end[0] = '\r';
                    c.drive_char = 0;
                    break;
                case fs_eol_lf:
                    c.line_end_len = 1;
                    c.line_end[0] = '\n';
                    c.drive_char = 0;
                    break;
                // An unlisted kind is handled like a bare LF, and here alone a column width under
                // 20 is replaced by 28.
                default:
                    c.line_end_len = 1;
                    c.line_end[0] = '\n';
                    c.drive_char = 0;
                    if (c.dir_name_width < 20) c.dir_name_width = 28;
                    break;
            }
        }
    }
    file_read_current_dir();
    {
        fs_request r(fs_op_home_dir);
        const fs_reply rep = fs_send(r);
        c.home_dir = rep.status == 0 ? reply_dir(rep) : c.current_dir;
    }
    {
        fs_request r(fs_op_system_dir);
        const fs_reply rep = fs_send(r);
        // A failed request and an empty answer both lead to the current directory; temp_dir below
        // follows the same rule.
        c.system_dir = rep.status == 0 ? reply_dir(rep) : std::string();
        if (c.system_dir.empty()) c.system_dir = c.current_dir;
    }
    {
        fs_request r(fs_op_help_dir);
        const fs_reply rep = fs_send(r);
        c.help_dir = rep.status == 0 ? reply_dir(rep) : std::string();
        if (c.help_dir.empty()) c.help_dir = c.system_dir + (c.separator ? c.separator : '/') + "pdf";
    }
    {
        fs_request r(fs_op_temp_dir);
        const fs_reply rep = fs_send(r);
        c.temp_dir = rep.status == 0 ? reply_dir(rep) : std::string();
        if (c.temp_dir.empty()) c.temp_dir = c.current_dir;
    }
    {
        fs_request r(fs_op_config_name);
        const fs_reply rep = fs_send(r);
        c.config_name = "config.ksx";
        c.startup_arg.clear();
        c.has_startup_arg = false;
        std::string text = rep.status == 0 ? rep.text() : std::string();
        // Only the first comma splits: "my.ksx,a,b" gives the name "my.ksx" and the argument
        // "a,b". "my.ksx," sets has_startup_arg with an empty argument, which the flag tells apart
        // from none.
        const size_t comma = text.find(',');
        if (comma != std::string::npos) {
            c.startup_arg = text.substr(comma + 1);
            c.has_startup_arg = true;
            text.resize(comma);
        }
        std::string full;
        // An empty name, or one that cannot be built, leaves the default set above.
        if (!text.empty() && !file_path_build(full, text.c_str(), c.current_dir)) c.config_name = full;
    }
    {
        fs_request r(fs_op_instance_id);
        const fs_reply rep = fs_send(r);
        c.instance_id = rep.status == 0 ? rep.text() : std::string();
        // file_temp_name starts its names with this text, so it must not stay empty.
        if (c.instance_id.empty()) c.instance_id = "ksx";
    }
}

int file_read_current_dir() {
    fs_request r(fs_op_current_dir);
    const fs_reply rep = fs_send(r);
    if (rep.status == 0) {
        g_host_files.conv.current_dir = reply_dir(rep);
        return 0;
    }
    // With an empty base, separator hosts pass a relative name on as relative, rather than placing
    // it below a directory that may no longer be current.
    g_host_files.conv.current_dir.clear();
    file_set_error(rep.status);
    file_error_report(0, "");
    msg_show_warning(file_last_error().key);
    return -1;
}

// --- path building -----------------------------------------------------------

const char* file_path_build(std::string& out, const char* name, const std::string& base) {
    return build(out, name, base);
}

// out must hold file_path_max bytes. The result is built in a local string first, so out may be
// the same buffer as name or base, and it keeps its content on failure.
const char* file_path_build(char* out, const char* name, const char* base) {
    std::string s;
    const char* fail = build(s, name, base ? base : "");
    if (fail) return fail;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return nullptr;
}

const char* file_path_resolve(char* out, const char* name) {
    return file_path_build(out, name, g_host_files.conv.current_dir.c_str());
}
// system_dir is just the starting point: an absolute name, a tilde prefix or leading "../" can
// lead outside it.
const char* file_path_resolve_system(char* out, const char* name) {
    return file_path_build(out, name, g_host_files.conv.system_dir.c_str());
}
const char* file_path_resolve_temp(char* out, const char* name) {
    return file_path_build(out, name, g_host_files.conv.temp_dir.c_str());
}

// --- names -------------------------------------------------------------------

char file_name_case(char c) {
    // Only hosts with name_case 1 change the spelling, and only for a to z. Hosts with name_case 2
    // keep it and ignore case in file_name_compare.
    if (g_host_files.conv.name_case == 1 && c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    return c;
}

// The result points into text and is never null. "C:\a\b.txt" gives "b.txt", and a path ending in
// a separator gives an empty string.
const char* path_base_name(const char* text) {
    const char* last = text;
    for (const char* p = text; *p; ++p) {
        if (g_host_files.conv.separator) {
            if (is_sep(*p) || (g_host_files.conv.drive_char && *p == g_host_files.conv.drive_char)) last = p + 1;
        } else if (*p == ']' || *p == '>' || *p == ':') {
            last = p + 1;
        }
    }
    return last;
}

const char* file_name_extension(const char* text) {
    const char* base = path_base_name(text);
    const char* dot = std::strrchr(base, '.');
    // The result includes the dot: "a.tar.gz" gives ".gz". A dot at the start of the base name is
    // no extension, so ".profile" gives null, and dots in directories are not seen.
    if (!dot || dot == base) return nullptr;
    return dot;
}

void file_path_split(const char* path, std::string* dir, std::string* name) {
    // On bracket hosts neither output is written, so callers must set them beforehand.
    if (!g_host_files.conv.separator) return;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (is_sep(*p)) last = p;
    if (!last) {
        if (dir) dir->clear();
        if (name) *name = path;
        return;
    }
    // path must not be the text of *name, since dir is read from path after this assignment.
    if (name) *name = last + 1;
    if (dir) {
        // Roots keep their separator: "/a" gives "/" and "C:\a" gives "C:\", while "x/y/z" gives
        // "x/y".
        const bool lone_root = last == path;
        const bool after_drive = g_host_files.conv.drive_char && last > path && last[-1] == g_host_files.conv.drive_char;
        dir->assign(path, size_t(last - path) + (lone_root || after_drive ? 1 : 0));
    }
}

// The result is 0 exactly when the names match under the host's case rule: "Ab" and "aB" match
// when name_case is not 0. Otherwise it is the difference of the first differing bytes, taken
// before folding.
int file_name_compare(const char* name, const char* reference) {
    auto fold = [](char c) {
        return g_host_files.conv.name_case != 0 && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    };
    for (;; ++name, ++reference) {
        if (fold(*name) != fold(*reference)) return int(uint8_t(*name)) - int(uint8_t(*reference));
        if (!*name) return 0;
    }
}

// Joins the instance text, five digits of the core number unless it is 0, and five counter digits:
// "ksx", core 2 and counter 7 give "ksx0000200007". buf needs up to 139 bytes (128 + 5 + 5 + 1).
// The return value is the length of the counter digits, not of the name.
int file_temp_name(char* buf) {
    std::string s = g_host_files.conv.instance_id.substr(0, 128);
    char digits[16];
    const int core = services().debugger.current_core();
    if (core != 0) {
        std::snprintf(digits, sizeof digits, "%05d", core % 100000);
        s += digits;
    }
    // The counter runs from 1 to 99999 and then starts at 1 again, which keeps it at five digits;
    // names repeat after that.
    g_host_files.temp_counter = g_host_files.temp_counter >= 99999 ? 1 : g_host_files.temp_counter + 1;
    const int n = std::snprintf(digits, sizeof digits, "%05u", unsigned(g_host_files.temp_counter));
    s += digits;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return n;
}

// --- files as a whole ----------------------------------------------------------

int file_delete(const char* name, uint32_t mask) { return simple_request(fs_op_delete, name, mask); }

int file_rename(const char* old_name, const char* new_name, uint32_t mask) {
    std::string from, to;
    // Both paths are built before the request is begun, so a name that is refused sends nothing to
    // the host.
    if (!full_name(from, old_name, mask) || !full_name(to, new_name, mask)) return -1;
    fs_request r(fs_op_rename);
    r.name(from.c_str());
    r.name(to.c_str());
    const fs_reply rep = fs_send(r);
    if (rep.status) return fail(rep.status, mask, from.c_str());
    return 1;
}

// Sends the name as it stands, without building a path, and records an error without reporting it.
// Callers pass a name the host can use directly and handle the failure themselves, as with
// host_file_rename.
int host_file_delete(const char* name) {
    fs_request r(fs_op_delete);
    r.name(name);
    const fs_reply rep = fs_send(r);
    if (rep.status) {
        file_set_error(rep.status);
        return -1;
    }
    return 1;
}

int host_file_rename(const char* old_name, const char* new_name) {
    fs_request r(fs_op_rename);
    r.name(old_name);
    r.name(new_name);
    const fs_reply rep = fs_send(r);
    if (rep.status) {
        file_set_error(rep.status);
        return -1;
    }
    return 1;
}

// --- directories ---------------------------------------------------------------

int dir_find_first(const char* dir, const char* pattern, uint32_t mask) {
    std::string full;
    if (!full_name(full, dir, mask)) return -1;
    // dir_read_entries has no name or mask of its own and reports with these, so there is one
    // listing at a time.
    g_host_files.dir_mask = mask;
    std::string pat;
    // The built pattern serves error reports only; the host gets the directory and the pattern
    // separately. If it cannot be built, the directory stands in for it.
    g_host_files.dir_pattern = file_path_build(pat, pattern, full) ? full : pat;
    fs_request r(fs_op_dir_first);
    r.name(full.c_str());
    r.name(pattern);
    const fs_reply rep = fs_send(r);
    if (rep.status) return fail(rep.status, mask, g_host_files.dir_pattern.c_str());
    return 1;
}

int dir_read_entries(size_t* bytes_used, uint8_t* buffer, int max_entries, size_t buffer_size) {
    size_t pos = 0;
    int total = 0;
    // A reply may pass fs_dir_reply_limit by one entry, giving 3838 + 255 = 4093 bytes, so another
    // is asked for only with more than 4096 free. A buffer of 4096 bytes or less therefore gets no
    // entries. pos never exceeds buffer_size, so the subtraction cannot wrap.
    while (total < max_entries && buffer_size - pos > 4096) {
        fs_request r(fs_op_dir_next);
        r.w.u16(uint16_t(max_entries - total > 0xFFFF ? 0xFFFF : max_entries - total));
        const fs_reply rep = fs_send(r);
        if (rep.status) {
            // An error in a later round returns -1 even though entries were copied before;
            // bytes_used still tells how much the buffer holds.
            if (bytes_used) *bytes_used = pos;
            return fail(rep.status, g_host_files.dir_mask, g_host_files.dir_pattern.c_str());
        }
        const int count = rep.size >= 2 ? get_u16le(rep.data) : 0;
        if (count == 0) break;
        // Copy whole entries only, each checked against the reply's end.
        size_t at = 2;
        int taken = 0;
        while (taken < count && at < rep.size) {
            const size_t len = rep.data[at];
            // An entry needs at least 3 bytes for its length, flags and NUL. An entry that runs
            // past the reply or the buffer ends the copy.
            if (len < 3 || at + len > rep.size || pos + len > buffer_size) break;
            std::memcpy(buffer + pos, rep.data + at, len);
            pos += len;
            at += len;
            ++taken;
        }
        total += taken;
        // A reply that was not copied completely ends the listing here, and the entries copied so
        // far are returned.
        if (taken < count) break;
    }
    if (bytes_used) *bytes_used = pos;
    // No entry at all is reported as not found, so a successful result is at least 1.
    if (total == 0) return fail(FILE_ERR_NOT_FOUND, g_host_files.dir_mask, g_host_files.dir_pattern.c_str());
    return total;
}

void dir_find_close() {
    fs_request r(fs_op_dir_close);
    fs_send(r);
}

int dir_create(const char* dir, uint32_t mask) { return simple_request(fs_op_mkdir, dir, mask); }
int dir_remove(const char* dir, uint32_t mask) { return simple_request(fs_op_rmdir, dir, mask); }

void dir_change(const char* dir, uint32_t mask) {
    // current_dir is read back from the host rather than set from dir, so it holds the host's own
    // form of the path. A failed change leaves it alone.
    if (simple_request(fs_op_chdir, dir, mask) == 1) file_read_current_dir();
}

// --- information ---------------------------------------------------------------

int file_get_info(const char* name, uint32_t mask) {
    std::string full;
    if (!full_name(full, name, mask)) return -1;
    fs_request r(fs_op_info);
    r.name(full.c_str());
    const fs_reply rep = fs_send(r);
    if (rep.status) return fail(rep.status, mask, full.c_str());
    file_info& fi = g_host_files.info;
    // Clearing first keeps fields of an earlier file from showing through when the reply has no
    // date. A failed request returns before this and leaves the old information.
    fi = file_info{};
    packet_reader in(rep.data, rep.size);
    fi.kind = in.u32();
    // The low half comes first in the packet. Separate statements fix the order of the two reads,
    // which a single expression would leave open.
    fi.size = uint64_t(in.u32());
    fi.size |= uint64_t(in.u32()) << 32;
    fi.timestamp = uint64_t(in.u32());
    fi.timestamp |= uint64_t(in.u32()) << 32;
    // size leaves out the status, so this asks for more than 22 data bytes: the 20 of kind, size
    // and time, and then date words. A directory's 12 bytes skip the block.
    if (rep.size + 2 > 24) {
        fi.seconds = in.u16();
        fi.minutes = in.u16();
        fi.hours = in.u16();
        fi.day = in.u16();
        fi.month = in.u16();
        fi.year = in.u16();
        // Two-digit years are placed in a century: 50 becomes 2050 and 51 becomes 1951.
        if (fi.year < 100) fi.year += fi.year <= 50 ? 2000 : 1900;
        // Skips three u16: the weekday, the zero word and the milliseconds.
        in.pos += 6;
        if (in.left() > 0) {
            const char* t = reinterpret_cast<const char*>(rep.data + in.pos);
            // The text is bounded by both the bytes left and the buffer, with one place kept for
            // the NUL.
            const size_t n = strnlen(t, std::min<size_t>(in.left(), sizeof fi.date_text - 1));
            std::memcpy(fi.date_text, t, n);
            fi.date_text[n] = 0;
        }
        // Without a text from the host one is made from the fields, such as "Mar 5 09:07:00 2024".
        // The month counts from 0, and one out of range is shown as "Jan".
        if (!fi.date_text[0]) {
            std::snprintf(fi.date_text, sizeof fi.date_text, "%s %d %02d:%02d:%02d %d",
                          month_names[fi.month >= 0 && fi.month < 12 ? fi.month : 0], fi.day, fi.hours, fi.minutes,
                          fi.seconds, fi.year);
        }
    }
    return int(fi.kind);
}

const file_info& file_info_last() { return g_host_files.info; }

bool host_is_directory(const char* name) { return (info_kind_quiet(name) & fs_kind_dir) != 0; }
bool host_is_file(const char* name) { return (info_kind_quiet(name) & fs_kind_file) != 0; }

// On success name is overwritten with the target, so it must hold file_path_max bytes. On 0 it is
// unchanged.
int file_resolve_link(char* name) {
    fs_request r(fs_op_resolve_link);
    r.name(name);
    const fs_reply rep = fs_send(r);
    if (rep.size + 2 <= 1 || rep.status) {
        fail(rep.status ? rep.status : uint16_t(FILE_ERR_PHYSICAL), 0, name);
        return 0;
    }
    // Fewer than 2 data bytes can hold no more than the NUL, so there is no target; this returns 0
    // without an error.
    if (rep.size + 2 < 4) return 0;
    const std::string t = rep.text();
    if (t.empty() || t.size() >= file_path_max) return 0;
    std::memcpy(name, t.c_str(), t.size() + 1);
    return 1;
}

// --- pipes -------------------------------------------------------------------

int host_pipe_open(const char* name, uint32_t flags) {
    fs_request r(fs_op_pipe_open);
    // The upper half of flags is the mode word: 0x01000000 becomes 0x0100, fs_mode_read.
    r.w.u16(uint16_t(flags >> 16));
    r.name(name, fs_pipe_name_max);
    const fs_reply rep = fs_send(r);
    // A reply with status 0 but no room for the pipe number is treated as a physical error.
    if (rep.status || rep.size < 4) return fail(rep.status ? rep.status : uint16_t(FILE_ERR_PHYSICAL), 0, name);
    return int(get_u32le(rep.data));
}

int pipe_close(int pipe, uint32_t flags) {
    fs_request r(fs_op_pipe_close);
    r.w.u16(uint16_t(flags >> 16));
    r.w.u32(uint32_t(pipe));
    const fs_reply rep = fs_send(r);
    if (rep.status) return fail(rep.status, 0, "pipe");
    return 0;
}

int host_pipe_read(int pipe, void* buffer, int max) {
    fs_request r(fs_op_pipe_read);
    r.w.u32(uint32_t(pipe));
    r.w.u32(fs_pipe_pos);
    // The count operand has 16 bits, so larger requests are cut to 65535 and the caller may get
    // fewer bytes than asked for.
    r.w.u16(uint16_t(max < 0 ? 0 : max > 0xFFFF ? 0xFFFF : max));
    const fs_reply rep = fs_send(r);
    // A pipe without data answers with a status too (fs_err_eof), so that case also returns -1.
    if (rep.status) return fail(rep.status, 0, "pipe");
    // Bounded by max as well, so a longer reply cannot overrun the buffer.
    const size_t n = std::min(rep.size, size_t(max < 0 ? 0 : max));
    if (n) std::memcpy(buffer, rep.data, n);
    return int(n);
}

int pipe_write(int pipe, const void* data, int count) {
    // One call sends at most file_block_size bytes. The return value is the number sent, and the
    // caller must send the rest itself.
    const int n = count < 0 ? 0 : count > int(file_block_size) ? int(file_block_size) : count;
    fs_request r(fs_op_pipe_write);
    r.w.u32(uint32_t(pipe));
    r.w.u32(fs_pipe_pos);
    r.w.u16(uint16_t(n));
    r.w.bytes(data, size_t(n));
    const fs_reply rep = fs_send(r);
    if (rep.status) return fail(rep.status, 0, "pipe");
    return n;
}

// --- open and close ------------------------------------------------------------

int64_t host_file_open(const char* name, uint32_t flags) {
    fs_request r(fs_op_open);
    r.w.u16(uint16_t(flags >> 16));
    r.name(name);
    const fs_reply rep = fs_send(r);
    // The result is 64 bits wide so that every u32 handle stays distinct from -1. On failure the
    // error is recorded but not reported, and open_length and open_time keep their old values.
    if (rep.status || rep.size < 4) {
        file_set_error(rep.status ? rep.status : uint16_t(FILE_ERR_PHYSICAL));
        return -1;
    }
    packet_reader in(rep.data, rep.size);
    const uint32_t handle = in.u32();
    g_host_files.open_length = uint64_t(in.u32());
    g_host_files.open_length |= uint64_t(in.u32()) << 32;
    g_host_files.open_time = uint64_t(in.u32());
    g_host_files.open_time |= uint64_t(in.u32()) << 32;
    return int64_t(handle);
}

int host_file_close(uint32_t host_handle, uint32_t flags) {
    fs_request r(fs_op_close);
    r.w.u16(uint16_t(flags >> 16));
    r.w.u32(host_handle);
    const fs_reply rep = fs_send(r);
    if (rep.status) {
        file_set_error(rep.status);
        return -1;
    }
    return 0;
}

// Unlike host_file_close this sends no mode word. An empty backup name, as file_backup_name
// returns it when none is kept, tells the host to make no backup.
int host_file_commit(uint32_t host_handle, const char* backup_name) {
    fs_request r(fs_op_commit);
    r.w.u32(host_handle);
    r.name(backup_name ? backup_name : "");
    const fs_reply rep = fs_send(r);
    if (rep.status) {
        file_set_error(rep.status);
        return -1;
    }
    return 0;
}

uint64_t host_open_length() { return g_host_files.open_length; }
uint64_t host_open_time() { return g_host_files.open_time; }

// err is an errno value that the caller must have saved beforehand. The system message is cut to
// 500 characters, while the caller's text is not cut.
void config_error_with_system_message(const char* text, int err) {
    std::string s = text ? text : "";
    s += std::string(std::strerror(err)).substr(0, 500);
    host().config_error_box(s.c_str());
}

}  // namespace ksx
