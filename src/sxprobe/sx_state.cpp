// The analyser's state machine around the target's runs and the main
// loop: auto-arm on Go, auto-off on Break, the step (trigger-hit display,
// auto-test re-arm) and the idle poll that follows the hardware.
#include "core/message.h"
#include "core/timing.h"
#include "sxprobe/sx_analyzer.h"

namespace ksx {

void sx_set_refresh(sx_copy& c) { c.refresh_marks |= c.device_copy ? 0x01 : 0x20; }

// An analyser that is already armed is left alone, so Go does not restart its recording.
void sx_go_hook(sx_copy& c) {
    const int8_t st = c.set.state;
    if (c.set.auto_arm && st != sxs_armed && st != sxs_disabled && st != sxs_other_copy) sx_analyzer_arm(c);
}

// Only the armed state is switched off; a triggered recording may run to its end.
void sx_break_hook(sx_copy& c) {
    if (c.set.state == sxs_armed && c.set.auto_arm) sx_analyzer_off(c);
}

void sx_update_hits(sx_copy& c, bool force) {
    if (c.set.state == sxs_no_probe) return;
    const uint32_t now = ticks_ms();
    // The unsigned difference stays right when the millisecond count wraps around.
    if (!force && now - c.hits_updated_ms < 500) return;
    c.hits_updated_ms = now;
    const bool tsync_selected = c.set.tsync_channel[0] >= 0;
    for (int r = 0; r < 8; ++r) {
        auto& row = c.hits[size_t(r)];
        // Moves the history one place left; the newest mark goes into column 9.
        for (int k = 0; k < 9; ++k) row[size_t(k)] = row[size_t(k) + 1];
        const bool hit = (c.hit_flags >> r) & 1;
        row[9] = hit && (r != 0 || tsync_selected) ? char(5) : ' ';
    }
    // Cleared once shown, so a hit marks one column; an early return above keeps it for the next
    // update.
    c.hit_flags = 0;
}

void sx_step(sx_copy& c) {
    if (c.track_mark) --c.track_mark;
    const int8_t st = c.set.state;
    if (st == sxs_disabled || st == sxs_no_probe || st == sxs_other_copy) return;
    sx_update_hits(c, false);
    // A paused auto-test has the value 2 and is not re-armed here.
    if (c.set.auto_test == 1 && c.views_drawing == 0 && st != sxs_armed) sx_analyzer_arm(c);
}

// Polls the hardware only while armed or triggered, and acts only when the state has changed.
void sx_idle(sx_copy& c) {
    const int8_t st = c.set.state;
    if (st != sxs_armed && st != sxs_triggered) return;
    const int hw = sx_analyzer_status(c);
    const int8_t now = hw == 0 ? sxs_off : hw == 1 ? sxs_armed : hw == 2 ? sxs_break : sxs_triggered;
    if (now == st) return;
    c.set.state = now;
    // Both end states leave a finished recording to fetch.
    if (now == sxs_off || now == sxs_break) c.rec.upload_needed = true;
    sx_set_refresh(c);
    if (c.set.auto_test == 0) msg_show_notice(now == sxs_triggered ? "timing analyzer triggered" : "timing analyzer stopped");
}

void sx_pause_auto_test(sx_copy& c) {
    if (c.set.auto_test == 0 || c.set.state == sxs_disabled) return;
    if (c.set.auto_test == 1) sx_analyzer_off(c);
    c.set.auto_test = 2;
}

}  // namespace ksx
