#include "trace/trace_view_hold.h"

#include "trace/analyzer/analyzer_method.h"
#include "trace/dorvak/dorvak.h"
#include "trace/la.h"
#include "trace/port/port.h"
#include "trace/snoop.h"

namespace ksx {

namespace {

// The recording a (flow or filter) source finally reads.
const trace_source& recording_of(const trace_source& s) {
    const trace_source* r = &s;
    while (r->parent) r = r->parent;
    return *r;
}

}  // namespace

void trace_view_hold(trace_store& t, const trace_source& s, uint32_t* window_flags) {
    const trace_source& r = recording_of(s);
    if (!r.live) return;
    ++t.view_hold_count;
    // The methods are told apart by their live sources, not by the kind
    // word (a source that never set its kind reads as the analyser's).
    if (&r == &t.snoop.live) snoop_view_hold(t);
    else if (&r == &t.la.live) la_view_hold(t, window_flags);
    else if (&r == &t.port.live) port_view_hold(t.port);
    else if (&r == &t.analyzer.hw.source) analyzer_list_begin(t.analyzer);
    else if (&r == &t.dorvak.live) dorvak_view_hold(t.dorvak);
    // The others (ONCHIP, FDX, LOGGER, KORDIAN) look at the hold count.
}

void trace_view_release(trace_store& t, const trace_source& s) {
    const trace_source& r = recording_of(s);
    if (!r.live) return;
    if (t.view_hold_count) --t.view_hold_count;
    if (&r == &t.snoop.live) snoop_view_release(t);
    else if (&r == &t.la.live) la_view_release(t);
    else if (&r == &t.port.live) port_view_release(t.port);
    else if (&r == &t.analyzer.hw.source) analyzer_list_end(t.analyzer);
    else if (&r == &t.dorvak.live) dorvak_view_release(t.dorvak);
}

}  // namespace ksx
