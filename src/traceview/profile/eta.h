// Energy trace analysis: the channels of a recording that carry power-like
// values (selected with ETA.SELect) are integrated over the record time
// stamps into the energy consumed up to any point in time. The energy
// column of the list and the energy statistics (ETA.STATistic) ask for it.
//
// The table holds one entry per record of the source (relative to its
// first record), filled lazily in chunks of 4,096 records: the record's
// time stamp and the energy up to the previous contributing record; a
// record without a value has energy -1. Each record's value counts for the
// interval that ends at its own time stamp. A value is in microwatts per
// time-stamp tick, so energies come out in picojoules.
#pragma once
#include <cstdint>
#include <vector>

#include "cli/args.h"
#include "trace/channel_record.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

struct eta_entry {
    int64_t time = 0;
    int64_t energy = -1;
};

struct eta_state {
    std::vector<trace_list_item> items;
    trace_source* source = nullptr;
    std::vector<eta_entry> table;
    size_t filled = 0;
    uint64_t sum = 0;
    int64_t last_time = 0;  // 0: no record has contributed yet
    int64_t stamp = -1;     // the source's load counter the table was filled for
    // The value of the selected channels at a record (-1 none); null: the
    // sum of the items' evaluated values.
    int64_t (*record_value)(const trace_record& r, const std::vector<trace_list_item>& items) = nullptr;
    // Makes the energy probe's sources current (null: the current source
    // stays).
    void (*select_sources)(trace_store& t) = nullptr;
};
eta_state& eta();
void eta_reset_state();

// The energy up to a time: 0 with the energy, -1 when nothing is selected,
// no record with a value lies on either side, or the two have one time.
int eta_energy_at_time(int64_t time, int64_t* energy);
// The default value of a record: the sum of the items' values (-1 when the
// record is not valid).
int64_t eta_record_value(const trace_record& r, const std::vector<trace_list_item>& items);
// The engine's conversion of a time into the energy up to it.
int64_t eta_conversion(void* context, int64_t position, int64_t time);

void eta_select_command(trace_store& t, const cmd_call& call);
void eta_reset_command(trace_store& t, const cmd_call& call);
void eta_state_command(trace_store& t, const cmd_call& call);

}  // namespace ksx
