// Record tracking and cross-tracking. The trace views report the record
// their cursor points at as a time (the track time, which TRACK.TIME()
// shows and the timing views follow) and as a time window; with XTRACK the
// track time and the ZERO command's zero time are also exchanged with
// another running instance over InterCom, in 12-byte messages:
//   byte 0 = 16, byte 1 = 1 (the debugger's cross-tracking unit),
//   byte 2 = 'T' (track time) or 'Z' (zero time), byte 3 = 'T',
//   bytes 4-11 the time, 64 bits, little-endian, relative to the
//   analyser's reference time unless both instances use the common time
//   base.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "core/remote.h"

namespace ksx {

inline constexpr int xtrack_message_size = 12;
inline constexpr uint8_t xtrack_message_tag = 16;
inline constexpr uint8_t xtrack_message_unit = 1;
inline constexpr char xtrack_code_track = 'T';
inline constexpr char xtrack_code_zero = 'Z';
inline constexpr int xtrack_name_max = 80;

// What cross-tracking asks of the rest of the system; the composition root
// installs them (the defaults: no reference time, no common time base).
struct trace_tracking_hooks {
    // The analyser's reference time the exchanged times are relative to.
    int64_t (*reference_time)() = nullptr;
    // Set: both instances share one time base, times go as they are.
    bool (*common_time_base)() = nullptr;
    // A received zero time: the ZERO command's zero point := time, without
    // telling the peer again.
    void (*set_zero_time)(int64_t time) = nullptr;
    // The ZERO command's zero point now.
    int64_t (*zero_time)() = nullptr;
};

struct trace_tracking_state {
    bool track_changed = false;
    int64_t window[2] = {};
    bool window_changed = false;
    int64_t cts_position = 0;
    bool cts_position_valid = false;  // until the next target stop
    // The views' cursor placed from the track time: cleared when a peer
    // moves it, so the views place it again.
    bool cursor_placed = false;
    bool xtrack_on = false;
    std::string peer_name;
    intercom_sender peer;
    uint32_t sent = 0;  // messages sent to the peer
    trace_tracking_hooks hooks;
};

trace_tracking_state& trace_tracking();
void trace_tracking_reset();
// The track time the views and TRACK.TIME() read.
int64_t trace_track_time();
// Stores the time for the views and sets the changed flag; with
// cross-tracking on, a time that differs from the current one goes to the
// peer ('T').
void trace_set_track_time(int64_t time);
void trace_set_track_window(int64_t a, int64_t b);
// The context-tracking position, valid until the next target stop.
void trace_set_cts_position(int64_t position);
void trace_tracking_target_stopped();
// Builds and sends a cross-tracking message (nothing while off).
void xtrack_send(int64_t time, char code);
// The ZERO command's hook while cross-tracking is on.
void xtrack_send_zero();
// The InterCom receiver of unit 1: takes a 12-byte message with 'T' or
// 'Z' in byte 2; anything else is ignored.
void xtrack_receive(const uint8_t* message, int length, const intercom_sender& from);
// XTrack [<name>]: with a peer name ("host:port[.bits]") cross-tracking
// goes on with that peer ("#win_icnnf" when it cannot be resolved: the
// state stays as it was); without one it goes off.
void trace_xtrack_command(const cmd_call& call);

}  // namespace ksx
