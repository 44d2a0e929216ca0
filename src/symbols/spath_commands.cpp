// The commands of sYmbol.SourcePATH.
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/host_files.h"
#include "symbols/source_path.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// The base of the Set commands' and SetCache's relative directories.
std::string set_base(const symdb_state& st) {
    return st.spath.master.empty() ? file_conventions().current_dir : st.spath.master;
}

// Directory arguments until the list ends.
std::vector<std::string> directory_list(const std::string& base) {
    std::vector<std::string> dirs;
    for (;;) {
        std::string d;
        // A zero result ends the list; the words "+", "-", "--" and "++" come through here as well
        // and are told apart by the caller.
        if (!args_dir_name(d, base)) break;
        dirs.push_back(d);
    }
    return dirs;
}

void finish_list_change(symdb_state& st) {
    // Sources are retried after the list has changed, and then the change is signalled.
    spath_retry_failed_sources(st);
    st.services.symbols_changed();
}

bool string_argument(std::string& out) {
    // An argument left out, or one of another type, gives false and leaves out as it was.
    if (args_value_checked(tm_string | tm_empty) != tm_string) return false;
    out = par_result().value.s;
    return true;
}

}  // namespace

void spath_set_command(symdb_state& st, const cmd_call& call) {
    // The command record supplies the entry kind, so one handler serves several commands.
    const uint32_t kind = call.rec.value;
    const std::vector<std::string> words = directory_list(set_base(st));
    // All arguments are read before this point and the list is changed after it, so a preview has
    // no effect on the search path.
    if (args_end() == exec_preview) return;
    bool adding = true, clear_all = false;
    for (const std::string& w : words) {
        // The signs switch the mode for the words behind them: "a - b + c" adds a, removes b and
        // adds c.
        if (w == "+") {
            adding = true;
        } else if (w == "-") {
            adding = false;
        } else if (w == "--") {
            // Words behind "--" are not looked at, and the reset after the loop also removes what
            // earlier words of the same command added.
            clear_all = true;
            break;
        } else if (w == "++") {
            continue;
        } else if (!adding) {
            spath_remove(st.spath, w);
        } else {
            spath_add(st.spath, w, kind);
            // A cached directory is read at once unless its kind forbids the scan. Its index is
            // looked up after the add, which may have placed it anywhere.
            if ((kind & spath_cached) && !(kind & spath_no_scan))
                spath_cache_read(st, st.spath, size_t(spath_find(st.spath, w)));
        }
    }
    if (clear_all) spath_reset(st.spath);
    finish_list_change(st);
}

void spath_master_command(symdb_state& st, const cmd_call&) {
    std::string d;
    const int given = args_dir_name_current(d);
    if (args_end() == exec_preview) return;
    if (given && d.size() > spath_master_max) raise_cmd_error("##cbf_valtoolarge");
    // Without an argument the master directory is cleared, and set_base falls back to the current
    // directory.
    st.spath.master = given ? d : std::string();
    finish_list_change(st);
}

void spath_move_command(symdb_state& st, const cmd_call& call) {
    // Relative names start at the current directory here, not at the master directory that the Set
    // commands use.
    const std::vector<std::string> dirs = directory_list(file_conventions().current_dir);
    if (args_end() == exec_preview) return;
    for (const std::string& d : dirs) {
        switch (call.rec.value) {
            case 0: spath_move_up(st.spath, d); break;
            case 1: spath_move_down(st.spath, d); break;
            default: spath_remove(st.spath, d); break;
        }
    }
    finish_list_change(st);
}

void spath_translate_command(symdb_state& st, const cmd_call&) {
    std::string from, to;
    if (!string_argument(from)) raise_cmd_error("##cbf_morearg");
    // Whether a second string was given is passed on separately, since to is empty when it is
    // missing.
    const bool has_to = string_argument(to);
    if (args_end() == exec_preview) return;
    spath_translate(st.spath, from, to, !has_to);
    st.services.symbols_changed();
}

void spath_list_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    spath_window_open(st);
}

void spath_set_cache_command(symdb_state& st, const cmd_call&) {
    std::string d;
    if (!args_dir_name(d, set_base(st))) raise_cmd_error("##cbf_morearg");
    if (args_end() == exec_preview) return;
    std::string block;
    const bool has_block = st.services.take_block(block);
    spath_dir_cache* cache = spath_cache_for_directory(st.spath, d);
    if (cache && has_block) {
        size_t at = 0;
        while (at < block.size()) {
            size_t end = block.find('\n', at);
            // A last line without a newline runs to the end of the block; at then lands one past
            // the size and ends the loop.
            if (end == std::string::npos) end = block.size();
            spath_cache_add_line(*cache, block.substr(at, end - at));
            at = end + 1;
        }
    }
    finish_list_change(st);
}

void spath_reset_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    spath_reset(st.spath);
    finish_list_change(st);
}

}  // namespace ksx
