/*
 * Takes the command line apart in one pass from left to right, each helper moving a shared
 * position past what it read, and puts together the texts of the start-up boxes.
 */
#include "ui/common/gui_start.h"

#include <cstdio>

namespace ksx {
namespace {

void skip_blanks(const std::string& s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// One token at pos: a quoted text without its quotes, or the bytes up to
// the next blank.
std::string read_token(const std::string& s, size_t& pos) {
    // A quote counts only at the start of a token: ab"c d" splits at the blank.
    if (pos < s.size() && s[pos] == '"') {
        const size_t close = s.find('"', pos + 1);
        if (close == std::string::npos) {
            std::string t = s.substr(pos + 1);
            pos = s.size();
            return t;
        }
        std::string t = s.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        return t;
    }
    const size_t end = s.find(' ', pos);
    const size_t stop = end == std::string::npos ? s.size() : end;
    std::string t = s.substr(pos, stop - pos);
    pos = stop;
    return t;
}

}  // namespace

gui_args gui_split_command_line(const std::string& line) {
    gui_args a;
    size_t pos = 0;
    skip_blanks(line, pos);
    if (line.compare(pos, 2, "-c") == 0 || line.compare(pos, 2, "-C") == 0) {
        pos += 2;
        skip_blanks(line, pos);
        // The position moves past the whole token, so a name cut at 255 leaves no rest among the
        // arguments.
        a.config_name = read_token(line, pos).substr(0, gui_config_name_max);
        skip_blanks(line, pos);
    }
    for (;;) {
        a.entries.push_back(read_token(line, pos));
        // Entry 0 is not counted, hence the minus one. The end is tested before blanks are
        // skipped, so "a " reads a, moves to the end and then adds an empty argument.
        if (a.entries.size() - 1 == gui_args_max || pos >= line.size()) break;
        skip_blanks(line, pos);
    }
    return a;
}

std::string gui_config_error_text(const std::string& text, const std::string& config_name,
                                  const std::string& system_dir) {
    return text + "\nCONFIG: " + config_name + "\nKSXSYS: " + system_dir;
}

std::string gui_assert_text(const std::string& text, const std::string& file, int line) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s at %s:%d", text.c_str(), file.c_str(), line);
    return buf;
}

}  // namespace ksx
