/*
 * Turns the byte offset of a compile error into a line and a column and hands both to the
 * interpreter before raising the message.
 */
#include "trigger/trigger_errors.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "hostcmd/prog_loader.h"

namespace ksx {

void trigger_raise_at(const std::string& text, const trigger_error& e) {
    // A position behind the text is moved to its end, so the last line gets the mark.
    const size_t at = e.position < text.size() ? e.position : text.size();
    size_t line_start = 0;
    int line = 1;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t line_end = line_start;
    while (line_end < text.size() && text[line_end] != '\n') ++line_end;
    prog_scan_line(text.substr(line_start, line_end - line_start), line);
    interp().scan = int(at - line_start);
    msg_set_param(0, e.param);
    raise_cmd_error(e.key.c_str());
}

}  // namespace ksx
