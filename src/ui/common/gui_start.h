// The start of the screen side: one command-line text taken apart into the
// configuration file name and the argument table handed to the start-up
// script, and the texts of the boxes a start can end with.
#pragma once
#include <string>
#include <vector>

namespace ksx {

// At most this many arguments behind the configuration option; the rest of
// the line is ignored.
constexpr size_t gui_args_max = 19;
constexpr size_t gui_config_name_max = 255;

struct gui_args {
    std::string config_name;  // behind -c or -C, empty when not given
    // Entry 0 is an empty text, then the arguments; the count handed on is
    // the size (the arguments plus one for entry 0).
    std::vector<std::string> entries{std::string()};
    size_t count() const { return entries.size(); }
};

// Leading blanks are skipped; "-c" or "-C", with or without blanks behind
// it, takes the next token as the configuration name. The rest is split at
// blanks into at most 19 arguments; a token in double quotes keeps its
// blanks (a missing closing quote takes the rest of the line). An empty rest
// and a blank behind the last token each give one empty argument.
gui_args gui_split_command_line(const std::string& line);

// The configuration error box's text: the error, the configuration file and
// the system directory.
std::string gui_config_error_text(const std::string& text, const std::string& config_name,
                                  const std::string& system_dir);
// The assertion box's text, at most 199 characters.
std::string gui_assert_text(const std::string& text, const std::string& file, int line);

}  // namespace ksx
