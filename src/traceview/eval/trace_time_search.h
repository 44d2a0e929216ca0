// Finding the record of a source at a point in time.
//
// `trace_find_record_by_time` is a binary search over the source's records
// that reads nothing but time stamps. The records are taken to be in
// non-decreasing order of time (not checked). The answer is the last record
// whose stamp is at or before the time; first - 1 stands for a time before
// the recording and last + 1 for a time after the last record (when the
// source holds two or more records). It never asks the source whether it
// can be read and raises nothing: a failing read's status comes back as it
// is and the caller's record number is left untouched.
#pragma once
#include <cstdint>

#include "trace/trace_source.h"

namespace ksx {

// 0 with *out set, or the status of the read that failed. Bits 8-31 of
// `read_flags` are passed to every read; the low byte becomes "time only".
int trace_find_record_by_time(trace_source& s, int64_t time, int32_t* out, uint32_t read_flags);

// The trace views' name for the same search.
inline int trace_seek_time(trace_source& s, int64_t time, int32_t* out, uint32_t read_flags) {
    return trace_find_record_by_time(s, time, out, read_flags);
}

}  // namespace ksx
