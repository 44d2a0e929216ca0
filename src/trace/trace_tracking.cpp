/*
 * Keeps the track time and related view positions, and exchanges the track time and zero point
 * with a peer over the intercom. A local change goes through trace_set_track_time, which sends it
 * when XTRACK is on; a received one is stored directly, so it doesn't bounce back. Both set a
 * changed flag. Everything but the track time, which lives in host_queries(), sits in one shared
 * state object.
 */
#include "trace/trace_tracking.h"

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/services.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

trace_tracking_state g_trace_tracking;

// The origin for times in messages. With a reference of 1000 here and 4000 at the peer, a local
// time of 1500 travels as 500 and arrives as 4500. On a common time base the origin is 0 and times
// travel unchanged.
int64_t reference_time() {
    const trace_tracking_hooks& h = g_trace_tracking.hooks;
    if (h.common_time_base && h.common_time_base()) return 0;
    return h.reference_time ? h.reference_time() : 0;
}

}  // namespace

trace_tracking_state& trace_tracking() { return g_trace_tracking; }

void trace_tracking_reset() {
    // The hooks are carried over the reset; the peer, the XTRACK switch and the changed flags
    // return to their defaults.
    const trace_tracking_hooks hooks = g_trace_tracking.hooks;
    g_trace_tracking = trace_tracking_state{};
    g_trace_tracking.hooks = hooks;
}

int64_t trace_track_time() { return host_queries().track_time; }

void trace_set_track_time(int64_t time) {
    trace_tracking_state& t = g_trace_tracking;
    // The comparison needs the old track time, so it comes before the store. Setting the same time
    // again sends nothing but still flags the change.
    if (t.xtrack_on && time != host_queries().track_time) xtrack_send(time, xtrack_code_track);
    host_queries().track_time = time;
    t.track_changed = true;
}

void trace_set_track_window(int64_t a, int64_t b) {
    g_trace_tracking.window[0] = a;
    g_trace_tracking.window[1] = b;
    g_trace_tracking.window_changed = true;
}

void trace_set_cts_position(int64_t position) {
    g_trace_tracking.cts_position = position;
    g_trace_tracking.cts_position_valid = true;
}

void trace_tracking_target_stopped() { g_trace_tracking.cts_position_valid = false; }

void xtrack_send(int64_t time, char code) {
    trace_tracking_state& t = g_trace_tracking;
    if (!t.xtrack_on) return;
    uint8_t m[xtrack_message_size] = {xtrack_message_tag, xtrack_message_unit, uint8_t(code), uint8_t('T')};
    // Unsigned subtraction wraps instead of overflowing, and the receiver's unsigned addition
    // undoes it, so times before the reference survive.
    put_u64le(m + 4, uint64_t(time) - uint64_t(reference_time()));
    services().intercom.send(t.peer, m, xtrack_message_size);
    ++t.sent;
}

void xtrack_send_zero() {
    const trace_tracking_hooks& h = g_trace_tracking.hooks;
    if (g_trace_tracking.xtrack_on && h.zero_time) xtrack_send(h.zero_time(), xtrack_code_zero);
}

void xtrack_receive(const uint8_t* message, int length, const intercom_sender&) {
    if (length != xtrack_message_size) return;
    const char code = char(message[2]);
    // Other codes are dropped before any state changes.
    if (code != xtrack_code_track && code != xtrack_code_zero) return;
    const int64_t time = int64_t(get_u64le(message + 4) + uint64_t(reference_time()));
    trace_tracking_state& t = g_trace_tracking;
    if (code == xtrack_code_zero) {
        if (t.hooks.set_zero_time) t.hooks.set_zero_time(time);
        mainloop().update_word |= uw_zero_point;
        return;
    }
    // Stored without sending it back: the peer already has it.
    host_queries().track_time = time;
    t.cursor_placed = false;
    t.track_changed = true;
}

void trace_xtrack_command(const cmd_call&) {
    std::string name;
    args_word_into(" <name>  ", name, xtrack_name_max, nullptr);
    // A preview parses the arguments but leaves the link untouched.
    if (args_end() == exec_preview) return;
    trace_tracking_state& t = g_trace_tracking;
    t.track_changed = true;  // the views refresh
    if (name.empty()) {
        t.xtrack_on = false;
        return;
    }
    // The switch is set last, after the peer is resolved and stored, so nothing is sent to a
    // half-configured link.
    intercom_sender peer;
    if (!services().intercom.resolve(name.c_str(), &peer)) raise_message("#win_icnnf");
    t.peer = peer;
    t.peer_name = name;
    t.xtrack_on = true;
}

}  // namespace ksx
