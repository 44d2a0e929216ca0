// Record VIEW and GET: a window that shows one trace record vertically
// enough to read every channel: a line of channel names and a line of
// their values. View shows a record of the current source and can follow
// the record that searches and GOTO select; Get shows the probe's current
// input levels, read from the hardware instead of from the trace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/channel_parse.h"

namespace ksx {

struct trace_store;
struct window_record;

// The reader codes of Get (the command record's parameter); 0 is View.
enum tview_reader : uint32_t {
    tvr_view = 0,
    tvr_analyzer = 1,
    tvr_port = 2,
    tvr_snooper = 3,
    tvr_dravonel = 5,
    tvr_la_probe = 6,
    tvr_dorvak = 11,
};

// Fills a record with the current input levels of a reader; false when
// the reader has none (the window then shows its error state). The
// default knows no hardware reader.
using tview_hardware_fn = bool (*)(trace_store& t, uint32_t reader, trace_record& out);
tview_hardware_fn& tview_hardware_reader();
void tview_reset();

enum tview_track : int {
    tvt_off = 0,
    tvt_follow = 1,
    tvt_transient = 2,
};

// The window's two texts: the names and the values, each wrapped at the
// width (0: not wrapped); then, for a step recorder's record, its register
// context in lines of context_width.
std::vector<std::string> tview_text(trace_store& t, trace_source* s, const trace_item_list& items, uint32_t mode,
                                    int32_t record, int width, int context_width = 0);

void tview_command(trace_store& t, const cmd_call& call);
// The shown record of a View window moves by one and is redrawn.
void tview_step(window_record* w, int delta);
// Event 100: the shown record becomes the source's find record.
void tview_goto_shown(window_record* w);
const std::vector<std::string>* tview_window_lines(window_record* w);
int32_t tview_window_record(window_record* w);

}  // namespace ksx
