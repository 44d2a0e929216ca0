// Exception-vector fingerprints. On MPC5xx cores the exception table can be
// relocated, so the trace shows an exception entering code that is not the
// architected vector. For every vector of the EXTVECTORS ranges the shape of
// the code path that starts there is kept: the branches met on the way,
// the instructions before each and whether its target is fixed. The
// type-256 decoder reads the messages after a branch into the relocation
// table and finds the vector whose fingerprint agrees with them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flow/flow_settings.h"

namespace ksx {

struct flow_layer;
struct trace_source;

inline constexpr int fingerprint_steps_max = 8;

struct fingerprint_step {
    uint32_t kind = 0;      // 0 a fixed target, 1 computed or the next instruction
    int32_t position = 0;   // instructions before the branch in its segment (-1: any)
    uint32_t target = 0;    // 0 unknown
};

struct vector_fingerprint {
    uint32_t vector = 0;
    int step_count = 0;
    fingerprint_step steps[fingerprint_steps_max];
};

struct vector_fingerprint_set {
    std::vector<vector_fingerprint> records;   // newest first
    std::vector<uint32_t> vectors;             // every vector of the ranges, in range order
    std::vector<const vector_fingerprint*> sorted;  // fingerprint_compare order
    std::vector<std::string> warnings;         // questionable vectors and clashes
};

// Builds the fingerprints of every vector (8 bytes apart) of the ranges.
// On a path that cannot be followed the set holds the records made so far
// and no tables, and `failed_vector` names the vector (else -1).
std::shared_ptr<vector_fingerprint_set> build_vector_fingerprints(flow_layer& f,
                                                                  const std::vector<flow_address_range>& ranges,
                                                                  int64_t* failed_vector);
int fingerprint_compare(const vector_fingerprint& a, const vector_fingerprint& b);
bool fingerprints_present(const flow_layer& f);

// The path the messages from `first` describe, as steps; -1 when they
// cannot be followed.
int trace_path_steps(flow_layer& f, trace_source& s, uint32_t start, uint32_t previous_full, int32_t first,
                     int32_t end, fingerprint_step* out);
// 0 when exactly one fingerprint agrees with the messages after the branch
// message at `record` (the new address is then its vector), else 1.
int match_relocated_exception(flow_layer& f, trace_source& s, uint32_t* new_address, uint32_t* previous_full,
                              int32_t record, int32_t end);

}  // namespace ksx
