// The protocol decoders over the Sornix recordings: a decoder of the trace
// subsystem selected with the probe's channel names ("x.0", "w.name") as
// its signals, decoding a recording of the analyser, and the events it
// found as the statistics and the state chart count them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/views/sx_statistic.h"
#include "trace/protocol.h"

namespace ksx {

struct protocol_context;
struct protocol_args;

// What a decoder is selected for.
enum sx_protocol_use : int { spu_list = 0, spu_chart = 1, spu_export = 2, spu_find = 3 };

// One decoder over one recording; not copied or moved once selected (the
// decoder keeps pointers into it).
struct sx_protocol {
    sx_view_recording rec;
    sx_item_source source;
    std::vector<const sx_list_item*> signals;  // channel id = index
    std::unique_ptr<protocol_args> args;
    std::unique_ptr<protocol_context> ctx;
    std::string text;                          // the decoder and its arguments as typed
    int64_t key = -1;                          // the recording decoded last
    sx_protocol();
    int detail_seen() const;  // the decoder's detail level
    sx_protocol(const sx_protocol&) = delete;
    sx_protocol& operator=(const sx_protocol&) = delete;
    ~sx_protocol();
};

// Selects the decoder named by the text (its arguments with the probe's
// channel names); raises the decoder's argument errors. The text is kept as
// the analyser's selected decoder.
std::unique_ptr<sx_protocol> sx_protocol_select(const sx_view_recording& rec, const std::string& text, int use);
// Selects the decoder the command line names at the scan position; the
// scan moves past the words the decoder took (`text` keeps them), where
// the command's own arguments follow. While a line is only checked, an
// outside library is not loaded: the scan moves to the end and the answer
// is null. The last selection's decoder stays as it was.
std::unique_ptr<sx_protocol> sx_protocol_select_line(const sx_view_recording& rec, int use);
// The decoder's words at the scan position, checked as a selection of the
// analyser's recording would take them (its errors raised at their word);
// the scan moves past them. Empty while a line naming an outside library
// is only checked (the scan is then at the end).
std::string sx_protocol_line_text(int use);
// Decodes the recording (again after it changed): 1 decoded now, 0 already
// decoded, -1 not readable or a decoder failure.
int sx_protocol_decode(sx_protocol& p);
// One line of the protocol list: a decoded event and its record.
using sx_protocol_line = protocol_line;
// The decoded events at the decoder's detail level and above, in record
// order, one line each.
std::vector<sx_protocol_line> sx_protocol_lines(sx_protocol& p);
// Raises or lowers the detail level; returns it.
int sx_protocol_detail(sx_protocol& p, bool more);

// The named events in time order, each with the record at its time.
std::vector<sx_stat_event> sx_protocol_events(sx_protocol& p);
// The next event the decoder's find arguments select, after (before when
// backward) *record and not beyond limit: 1 found (*record moved there),
// 0 none, -1 interrupted.
int sx_protocol_search(sx_protocol& p, int32_t* record, int32_t limit, bool backward);
// The decoder and arguments of the analyser's last protocol selection.
std::string& sx_protocol_selected();
// The decoder with its find arguments of the last PROTOcol Find.
std::string& sx_protocol_find_text();
// Forgets both selections (program reset); the libraries stay.
void sx_protocol_reset();
// The loader of outside decoder libraries the decoders are chosen from
// (installed once by the composition root; none by default).
void sx_protocol_install_libraries(const library_services& libraries);
const library_services& sx_protocol_libraries();

// PROTOcol EXPORT: the selected decoder over a record range of the
// recording into a file.
void sx_protocol_export(const sx_view_recording& rec, const std::string& file, int32_t first, int32_t last);

}  // namespace ksx
