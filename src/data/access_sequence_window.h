// The state window of an access-sequence kind: a panel with OFF and ON
// radio buttons, the period of the TIMER, the state field (the run counter
// or "stopped error"), and the condition, the sequence and (TIMER, PROLOG,
// EPILOG) the target routine as edit fields. Each control runs the kind's
// own command ("D.TIMER.ON", "D.TIMER.COND " and the typed text, ...); a
// sequence the probe runs is queried on every draw.
#pragma once
#include <string>

#include "data/access_sequence.h"

namespace ksx {

struct window_record;

// The edit fields of the window, each running its sub-command of the kind.
enum seq_window_field : int {
    seq_field_time = 0,
    seq_field_condition,
    seq_field_sequence,
    seq_field_target,
};

// Opens the kind's state window (one per kind: an open one is replaced).
window_record* seq_window_open(access_state& s, debugger_state& d, seq_kind k);
// The kind's group alone (or STATE): takes no arguments, opens the window.
void seq_window_command(access_state& s, debugger_state& d, seq_kind k);

// The state the window shows: a record the probe runs is refreshed from the
// probe first (a failed query raises its emulator error); 0 without a record.
int seq_window_state(access_state& s, debugger_state& d, seq_kind k);
// The state field: "stopped error" when a result code is set, else the run
// counter as signed decimal.
std::string seq_count_text(const access_state& s, seq_kind k);
// The text a field shows: the period in the 10-character time format, the
// condition as typed, the sequence one operation per line, the code range
// and the work range of the target routine.
std::string seq_field_text(const access_state& s, debugger_state& d, seq_kind k, seq_window_field f);
// The command an edit of the field runs with the typed text: the kind's
// prefix, the sub-command and the text, the sequence's line breaks (CR, LF
// or CR LF) each turned into a blank.
std::string seq_field_command(seq_kind k, seq_window_field f, const std::string& typed);

}  // namespace ksx
