#pragma once
// A trace view that reads the records of a live recording holds the
// recording while it reads: a method whose AutoTEST restarts recordings
// stops the recording first and does not restart it until the view lets go.
#include <cstdint>

#include "trace/trace_methods.h"

namespace ksx {

// The view starts reading `s`. `window_flags` (may be null) receives the
// hold bit of a method that marks the view (LA).
void trace_view_hold(trace_store& t, const trace_source& s, uint32_t* window_flags);
// The view is done with `s`.
void trace_view_release(trace_store& t, const trace_source& s);

// Holds a source for the life of a scope.
class trace_view_hold_scope {
public:
    trace_view_hold_scope(trace_store& t, const trace_source& s, uint32_t* window_flags) : t_(t), s_(s) {
        trace_view_hold(t_, s_, window_flags);
    }
    ~trace_view_hold_scope() { trace_view_release(t_, s_); }
    trace_view_hold_scope(const trace_view_hold_scope&) = delete;
    trace_view_hold_scope& operator=(const trace_view_hold_scope&) = delete;

private:
    trace_store& t_;
    const trace_source& s_;
};

}  // namespace ksx
