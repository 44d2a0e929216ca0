/*
 * Carries out the host file and directory commands: changing, creating and removing directories,
 * deleting, renaming, comparing and copying files, and setting a search path. A handler reads its
 * arguments first and returns when args_end reports preview, so the file system is touched only on
 * real execution. Failures go through raise_all and end the command with an error. The list built
 * by PATH is kept in g_file_commands, where file_open_on_path later looks for files that do not
 * open under their given name. ComPare also leaves its result in the host_queries state.
 */
#include "hostcmd/file_commands.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "codec/codec_files.h"
#include "core/devices.h"
#include "core/message.h"
#include "expr/host_queries.h"
#include "files/host_files.h"

namespace ksx {
namespace {

file_commands_state g_file_commands;

// Every failure of the file and directory commands is raised with the
// host's error text.
constexpr uint32_t raise_all = FILE_ABORT_MASK;
constexpr uint32_t read_mode = FILE_READ | FILE_AUTOCLOSE;
constexpr uint32_t write_mode = FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_AUTOCLOSE;
constexpr size_t block = 4096;

// False during a preview pass, when a command line is parsed but must have no effect.
bool executing() { return interp().execute_mode != exec_preview; }

// The search path as information text: the entries separated by blanks.
void show_search_path() {
    std::string text;
    for (const std::string& d : g_file_commands.search_path) {
        if (!text.empty()) text += ' ';
        text += d;
    }
    msg_show_command_info(text.c_str());
}

// Returns 0 at end of file, so callers need to handle only the end and a positive count; a
// negative result is reported under the handle's own file name.
int read_raising(file_handle* h, void* buf, size_t n) {
    const int r = file_read(h, buf, n);
    if (r < 0) file_error_report(raise_all, file_get_name(h));
    return r;
}

// Callers use the handle without a check: a file_none that comes back despite raise_all still ends
// in raise_abort.
file_handle* open_raising(const std::string& name, uint32_t mode) {
    file_handle* h = file_open(name.c_str(), mode | raise_all);
    if (h == file_none) raise_abort();
    return h;
}

// The case-folding of ComPare without /Case.
uint8_t fold(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// Writes a byte as two hex digits, so 10 becomes "0A"; a negative value stands for the end of a
// file and becomes "EOF".
void put_byte(std::string& out, int b) {
    if (b < 0) {
        out += "EOF";
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    out += hex[(b >> 4) & 15];
    out += hex[b & 15];
}

// ComPare's option table.
enum : uint32_t { compare_case = 1 };
constexpr command_record compare_options[] = {
    cmd_header(),
    cmd_value({"C", "CASE"}, compare_case, ":cp"),
    cmd_end(),
};

}  // namespace

file_commands_state& file_commands() { return g_file_commands; }
// Assigns into the same object, so references obtained from file_commands() stay valid while the
// search path is emptied.
void file_commands_reset() { g_file_commands = file_commands_state{}; }

// --- ChDir / PWD ---------------------------------------------------------------------

void chdir_cmd(const cmd_call& call) {
    interp_state& s = call.interp;
    if (s.token == tok_group) {
        // CD.<command>: the next file name of that command makes its
        // directory current.
        s.cd_next_file = true;
        cmd_dispatch_line(call.device ? call.device->commands : nullptr);
        return;
    }
    std::string dir;
    // Without a directory nothing is changed and only the current one is shown, which is how the
    // command also serves to print it.
    const bool given = args_dir_name_current(dir) != 0;
    if (args_end() == exec_preview) return;
    if (given && !dir.empty()) dir_change(dir.c_str(), raise_all);
    msg_show_command_info(file_conventions().current_dir.c_str());
}

// --- DEL, REN, MKDIR, RMDIR ------------------------------------------------------------

void del_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_none | fname_required);
    if (args_end() == exec_preview) return;
    file_delete(name.c_str(), raise_all);
}

void ren_cmd(const cmd_call&) {
    std::string from, to;
    args_file_name(from, file_kind_none | fname_required);
    args_file_name(to, file_kind_none | fname_required | fname_save);
    if (args_end() == exec_preview) return;
    file_rename(from.c_str(), to.c_str(), raise_all);
}

void mkdir_cmd(const cmd_call&) {
    std::string dir;
    // Checked before args_end, so a missing directory is an error in preview too.
    if (!args_dir_name_current(dir)) raise_cmd_error("##cbf_morearg");
    if (args_end() == exec_preview) return;
    dir_create(dir.c_str(), raise_all);
}

void rmdir_cmd(const cmd_call&) {
    std::string dir;
    if (!args_dir_name_current(dir)) raise_cmd_error("##cbf_morearg");
    if (args_end() == exec_preview) return;
    dir_remove(dir.c_str(), raise_all);
}

// --- ComPare ------------------------------------------------------------------------------

void compare_cmd(const cmd_call&) {
    std::string a, b;
    args_file_name(a, file_kind_none | fname_required);
    args_file_name(b, file_kind_none | fname_required);
    uint32_t options = 0;
    {
        interp_state& s = interp();
        // Looked at before parsing, because cmd_last_match is meaningful here only if an option
        // really starts at this position. Two slashes do not count as an option.
        const bool given = s.buffer[s.scan] == '/' && s.buffer[s.scan + 1] != '/';
        cmd_parse_option(compare_options);
        if (given && cmd_last_match()) options = cmd_last_match()->value;
    }
    if (args_end() == exec_preview) return;
    host_queries_state& q = host_queries();
    // Cleared before the files are opened, so a failed or stopped comparison does not leave an
    // earlier "found" behind.
    q.found = 0;
    file_handle* fa = open_raising(a, read_mode);
    file_handle* fb = open_raising(b, read_mode);
    const uint64_t size_a = file_get_size64(fa), size_b = file_get_size64(fb);
    // The total is the smaller size, since the comparison can go no further than the end of the
    // shorter file.
    const codec_progress progress{"Comparing...", std::min(size_a, size_b)};
    const bool exact = (options & compare_case) != 0;
    uint8_t ba[block], bb[block];
    uint64_t offset = 0, lines = 0, column = 0;
    // -2 means no difference so far, -1 the end of that file, and 0 to 255 the byte found there.
    int diff_a = -2, diff_b = -2;
    bool stopped = false;
    {
        codec_progress_scope shown(progress);
        for (;;) {
            const int na = read_raising(fa, ba, block);
            const int nb = read_raising(fb, bb, block);
            const int n = std::min(na, nb);
            int i = 0;
            for (; i < n; ++i) {
                const bool same = exact ? ba[i] == bb[i] : fold(ba[i]) == fold(bb[i]);
                if (!same) break;
                if (ba[i] == '\n') {
                    ++lines;
                    column = 0;
                } else {
                    ++column;
                }
            }
            // Adds only the bytes that matched, so at a difference the offset is that of the first
            // differing byte, also in later blocks: 10 matches in the second block give 4096 + 10
            // = 4106.
            offset += uint64_t(i);
            // Unequal lengths with all common bytes equal are a difference as well. For "abc"
            // against "ab", i is 2, diff_a is 63 hex and diff_b is -1, shown as "63/EOF". This
            // relies on both reads filling their blocks until the file ends.
            if (i < n || na != nb) {
                diff_a = i < na ? ba[i] : -1;
                diff_b = i < nb ? bb[i] : -1;
                break;
            }
            // Reached only with equal counts, so 0 here means both files ended together without a
            // difference.
            if (na <= 0) break;
            if (!codec_progress_step(progress, offset)) {
                stopped = true;
                break;
            }
        }
    }
    file_close(fa);
    file_close(fb);
    if (stopped) return;
    if (diff_a == -2) {
        msg_show_command_info("no difference found ");
        return;
    }
    q.found = 1;
    // Line and column are stored counting from 0, while the message below counts both from 1.
    q.track_line = int64_t(lines);
    q.track_column = int64_t(column);
    std::string text = "difference ";
    put_byte(text, diff_a);
    text += '/';
    put_byte(text, diff_b);
    text += " found  at offset " + std::to_string(offset) + ". line " + std::to_string(lines + 1) +
            ". column " + std::to_string(column + 1) + ".";
    msg_show_command_info(text.c_str());
}

// --- COPY -----------------------------------------------------------------------------------

void copy_cmd(const cmd_call&) {
    std::string from, to;
    args_file_name(from, file_kind_none | fname_required);
    args_file_name(to, file_kind_none | fname_required | fname_save);
    if (args_end() == exec_preview) return;
    // The source is opened first, so a missing source raises before the destination is opened for
    // writing.
    file_handle* src = open_raising(from, read_mode);
    file_handle* dst = open_raising(to, write_mode);
    const codec_progress progress{"Copying...", file_get_size64(src)};
    bool stopped = false;
    {
        codec_progress_scope shown(progress);
        uint8_t buf[block];
        uint64_t done = 0;
        for (;;) {
            const int n = read_raising(src, buf, block);
            if (n <= 0) break;
            // A short write counts as a failure too, not only a negative result.
            if (file_write(dst, buf, size_t(n)) != n) file_error_report(raise_all, to.c_str());
            done += uint64_t(n);
            if (!codec_progress_step(progress, done)) {
                stopped = true;
                break;
            }
        }
    }
    file_close(src);
    // A copy stopped half-way leaves the destination as it was.
    if (stopped) {
        file_discard(dst);
        return;
    }
    // The close of the destination is checked because a write error may show up only then.
    if (file_close(dst) < 0) file_error_report(raise_all, to.c_str());
}

// --- PATH ------------------------------------------------------------------------------------

void path_cmd(const cmd_call&) {
    // The old path has to be shown here, before the arguments are read and the list is replaced.
    if (executing()) show_search_path();
    std::vector<std::string> dirs;
    size_t used = 0;
    bool first = true;
    std::string d;
    while (args_dir_name_current(d)) {
        // "+" as the first argument starts from the present list and its byte count, so the
        // directories after it are appended. In any later position it is taken as an ordinary
        // directory name.
        if (first && d == "+") {
            dirs = g_file_commands.search_path;
            used = g_file_commands.search_path_used;
            first = false;
            continue;
        }
        first = false;
        // Each entry costs its length plus one, so "ABC" adds 4 to used. The new list is still
        // local here, so an overflow leaves the present search path unchanged.
        if (int(dirs.size()) >= search_path_max || used + d.size() + 1 > search_path_bytes - 1)
            raise_message("#com_tmspath");
        used += d.size() + 1;
        dirs.push_back(d);
    }
    if (args_end() == exec_preview) return;
    // Replaces the whole list; with no directory given dirs is empty, and the search path is
    // cleared.
    g_file_commands.search_path = std::move(dirs);
    g_file_commands.search_path_used = used;
    show_search_path();
}

// Tries the name as given, then its base name in each search path directory in order; the first
// that opens wins. On such a hit name is changed to the full path, so the caller sees which file
// it got.
file_handle* file_open_on_path(std::string& name, uint32_t mode) {
    // The first tries report nothing; the last plain open reports as the
    // caller asked.
    file_handle* h = file_open(name.c_str(), mode & ~FILE_ABORT_MASK);
    if (h != file_none) return h;
    const char* base = path_base_name(name.c_str());
    for (const std::string& dir : g_file_commands.search_path) {
        std::string full;
        // A nonzero result means no path could be built from this entry, which is then skipped.
        if (file_path_build(full, base, dir)) continue;
        h = file_open(full.c_str(), mode & ~FILE_ABORT_MASK);
        if (h != file_none) {
            name = full;
            return h;
        }
    }
    // Repeats the first open with the caller's own abort bits, so an error is reported for the
    // name the caller gave and not for a search path candidate.
    return file_open(name.c_str(), mode);
}

// Reads from the handle's present position and leaves it open for the caller to close. A read
// error ends the loop just as end of file does, and the bytes read so far are returned.
std::string file_read_rest(file_handle* h) {
    std::string bytes;
    char buf[file_block_size];
    for (int n; (n = file_read(h, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
    return bytes;
}

}  // namespace ksx
