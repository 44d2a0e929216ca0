/*
 * Keeps the record that stands for the trigger hardware: tables arrive in chunks that carry their
 * offset, and arming, stopping and aborting set the state byte and a counter before the recorder's
 * callback, if one is set, is called.
 */
#include "trigger/busana_hw.h"

#include <algorithm>
#include <cstring>

namespace ksx {

void busana_hardware_reset(busana_hardware& h) {
    // Copied out first, because assigning a fresh record would lose both.
    const int revision = h.revision;
    const busana_recorder recorder = h.recorder;
    h = busana_hardware{};
    h.revision = revision;
    h.recorder = recorder;
}

void anahw_download_table(busana_hardware& h, int table, const uint8_t* data, size_t count) {
    if (table < 0 || table > 1) return;
    std::vector<uint8_t>& t = h.tables[table];
    for (size_t offset = 0; offset < count; offset += anahw_message_max) {
        const size_t n = std::min(anahw_message_max, count - offset);
        h.messages.push_back({anahw_message_type, table, uint32_t(offset), uint32_t(n)});
        // The stored table grows but does not shrink: a shorter download replaces the front and
        // leaves older bytes behind it.
        if (t.size() < offset + n) t.resize(offset + n);
        std::memcpy(t.data() + offset, data + offset, n);
    }
}

bool trace_analyzer_armed(const busana_hardware& h) {
    return h.recorder.armed ? h.recorder.armed(h.recorder.context) : h.state == ast_armed;
}

void trace_analyzer_arm(busana_hardware& h) {
    h.state = ast_armed;
    ++h.arms;
    if (h.recorder.arm) h.recorder.arm(h.recorder.context);
}

void trace_analyzer_break(busana_hardware& h) {
    if (h.state == ast_armed) h.state = ast_stopped;
    ++h.breaks;
    if (h.recorder.stop) h.recorder.stop(h.recorder.context);
}

void trace_analyzer_abort(busana_hardware& h) {
    if (h.state != ast_off) h.state = ast_off;
    ++h.aborts;
    if (h.recorder.abort) h.recorder.abort(h.recorder.context);
}

}  // namespace ksx
