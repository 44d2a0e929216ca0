// The PROtocol sub-commands of the trace methods: a protocol decoder
// (trace/protocol.h) over the lines a trace source recorded.
//
// The decoder's channel arguments name channels of the source's tables, in
// the set-up form ("DK.00", "P.3") or as list items ("Dorvak.00"); the
// sample reader reads a record of the source and gives the level of each
// named channel (a decoder without channels reads the record's first data
// bytes). List opens the trace list over the decoded events, STATistic
// and Chart the symbol distribution over the decoder's named events (a
// statistic window and a bar chart), Draw plots the values the decoder
// extracts, Find moves the source's find record to the next event the
// decoder's find arguments select, and EXPORT writes the decoder's export
// of a record range.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/library_services.h"
#include "trace/channel_record.h"
#include "trace/protocol.h"
#include "trace/trace_methods.h"

namespace ksx {

struct protocol_context;
struct protocol_args;

// The values a decoder without channels reads of a record: its first data
// bytes, one per value.
inline constexpr int tproto_sample_bytes = 12;

// One decoder over one trace source; not copied or moved once selected
// (the decoder keeps pointers into it).
struct tproto_selection {
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    std::vector<trace_list_item> channels;  // channel id = index
    column_context columns;                 // what the channels read, taken before each decode
    std::unique_ptr<protocol_args> args;
    std::unique_ptr<protocol_context> ctx;
    std::string text;  // the decoder and its arguments as typed
    int64_t key = -1;  // the recording decoded last
    tproto_selection();
    tproto_selection(const tproto_selection&) = delete;
    tproto_selection& operator=(const tproto_selection&) = delete;
    ~tproto_selection();
};

// Selects the decoder the text names over a source (mode: the decoder's
// operation code, trace/protocol.h); raises the decoder's argument errors.
std::unique_ptr<tproto_selection> tproto_select(trace_store& t, trace_source& s, const std::string& text,
                                                int32_t mode);
// Selects the decoder the command line names at the scan position: the
// decoder and the words it takes; the scan moves past them, where the
// command's own arguments follow. While a line is only checked, an outside
// library is not loaded: the scan moves to the end and the answer is null.
std::unique_ptr<tproto_selection> tproto_select_line(trace_store& t, trace_source& s, int32_t mode);
// Decodes the source's recording (again after it changed): 1 decoded now,
// 0 already decoded, -1 not readable or a decoder failure.
int tproto_decode(tproto_selection& p);
// The sub-commands (the method table's PROtocol sub-table).
void tproto_list_command(trace_store& t, const cmd_call& call);
void tproto_statistic_command(trace_store& t, const cmd_call& call);
void tproto_chart_command(trace_store& t, const cmd_call& call);
void tproto_draw_command(trace_store& t, const cmd_call& call);
void tproto_find_command(trace_store& t, const cmd_call& call);
void tproto_export_command(trace_store& t, const cmd_call& call);

// The chart window's reader of a protocol drawing's values (`protocol` is
// the decoder's context): the value sample at or before a time (-1 before
// the first) with the sample count; one sample's value lines, time and values.
int32_t tproto_sample_at(void* ctx, void* protocol, int64_t time, int64_t* sample_time, int32_t* count);
void tproto_sample(void* ctx, void* protocol, int32_t index, uint32_t* mask, int64_t* time, uint64_t values[16]);

// The loader of outside protocol libraries the decoders are chosen from
// (installed once by the composition root; none by default).
void tproto_install_libraries(const library_services& libraries);
const library_services& tproto_libraries();

// Forgets the kept decoder selections (program reset); the libraries stay.
void tproto_reset();

}  // namespace ksx
