// The SAVE/EXPORT dialog of the trace methods: opened by a SAVE or EXPORT
// command typed without a file name, for the current source. Its fields
// (file name with a browse button, record range with proposals, BusTrace or
// FlowTrace and ZIP where the source has them) build the command that Ok
// runs: the source's group, ".SAVE " or ".EXPORT ", the file ("*" when
// none), the range and the options.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct trace_store;
struct trace_source;

struct tsave_dialog_fields {
    bool export_form = false;
    std::string file, range;
    int mode = 0;            // 0 BusTrace, 1 FlowTrace
    bool zip = false;
    bool choice_off = false; // the source has neither choice nor ZIP
};

// The range proposals of a source: around its cursor record and its
// reference record (when set), its first 10,000 and last 100,000 records,
// and the stretches between consecutive bookmarks; each ended by the byte 1.
std::string tsave_range_proposals(const trace_source& s, const std::vector<std::string>& bookmarks);
// A range in the form the proposals write it: "(from.)--(to.)", the ends
// kept within the recording.
std::string tsave_format_range(int32_t from, int32_t to, int32_t first, int32_t last);
// The command Ok runs for a source of that kind.
std::string tsave_command_text(const tsave_dialog_fields& f, int source_kind);

void trace_save_dialog_open(trace_store& t, bool export_form);
tsave_dialog_fields& tsave_dialog_state();
void trace_save_dialog_reset();

}  // namespace ksx
