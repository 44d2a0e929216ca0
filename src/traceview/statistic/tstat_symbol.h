// Symbol and address distribution: STATistic.sYmbol, DistriB, Address,
// DatasYmbol, Line and GROUP. Every record is a sample with a key (the
// symbol or source line that holds its program address, its address
// group, one of a list of exact addresses, the symbol of its data address,
// or a tuple of channel values); the time from one change of key to the
// next is charged to one entry of the evaluation engine, which gives time,
// minimum, maximum, average, counts and ratios per key.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/channel_parse.h"
#include "traceview/eval/teval.h"

namespace ksx {

struct window_address;

struct trace_store;
struct window_record;
struct column_context;
struct protocol_context;

// The decoder of the protocol statistic: the decoded named events are its
// samples. `prepare` decodes the source's recording (again once it
// changed) and answers below 0 when the decoder failed; `owner` keeps the
// decoder alive as long as the window that reads it.
struct tstat_decoder {
    std::shared_ptr<void> owner;
    protocol_context* ctx = nullptr;
    int (*prepare)(void* owner) = nullptr;
    trace_source* source = nullptr;  // the source it decodes
};

// The options word: the sub-command parameter in bits 0-7, the attribution
// bits in bits 8-9.
enum tstat_symbol_option : uint32_t {
    tso_program = 0x1,       // the key comes from the record's program address
    tso_naming = 0x2,
    tso_symbol = 0x4,        // the key is the symbol range holding the address
    tso_group = 0x8,         // the entry is the address group
    tso_protocol = 0x10,
    tso_address_list = 0x20, // the address must be one of the listed ones
    tso_data = 0x40,         // the key comes from the data address
    tso_before = 0x100,      // the time before a sample goes to its entry
    tso_all = 0x200,         // every sample counts as a change
};

// The parameters of the sub-commands.
enum tstat_symbol_param : uint32_t {
    tsp_distribution = 0x0,  // DistriB with list items
    tsp_distribution_program = 0x1,
    tsp_line = 0x3,
    tsp_symbol = 0x7,
    tsp_group = 0xF,
    tsp_data_symbol = 0x46,
    tsp_address = 0x221,
};

inline constexpr int tstat_range_items_max = 16;
inline constexpr int tstat_address_list_max = 8;
// The class word of the keys of address groups (the key is the group's
// index).
inline constexpr uint32_t tstat_group_key_class = teval_group_key_class;

struct tstat_range_cache {
    uint32_t start = 1, end = 0;
    uint32_t access_class = 0xFFFFFFFFu;
    uint32_t key = 0, key_class = 0;
};

// What the symbol statistic keeps beside the engine's state.
struct tstat_symbol_state {
    teval_state eval;
    uint32_t options = 0;
    trace_item_list items;                // DistriB's channels
    std::vector<trace_address> addresses; // Address's list
    trace_item_list filter;
    bool has_filter = false;
    std::string argument_text, filter_text;
    int32_t current_entry = teval_none;
    int64_t previous_change = trace_no_time;
    int64_t current_time = trace_no_time;
    tstat_range_cache cache;
    // The values of the list-item entries, by slot; and the slot of each
    // value tuple.
    std::map<int32_t, std::vector<uint64_t>> item_values;
    std::map<std::vector<uint64_t>, int32_t> item_slots;
    bool accumulate = false;
    // The protocol walker: the next decoded event to take, and the entry of
    // each event name (by its text: a decoder may hand out one buffer).
    int32_t protocol_cursor = 0;
    std::map<std::string, int32_t> protocol_slots;
};

// Prepares the state for a new walk (full: the results too).
void tstat_symbol_restart(tstat_symbol_state& st, bool full);
// One evaluation step: 0 finished, 0x800 the slice ran out or a table
// grew, 0x2000 another state owns the engine, or a read status. With a
// decoder (options bit 0x10) the samples are its named events; a state
// whose engine keeps a change list (the charts) gets one node per change.
int tstat_symbol_run(trace_source& s, tstat_symbol_state& st, const column_context& c,
                     protocol_context* decoder = nullptr);
// The name of a list-item entry ("name=0x.. name=0x..").
std::string tstat_item_entry_name(const trace_item_list& items, const std::vector<uint64_t>& values,
                                  const column_context& c, const trace_record& r);
// The Chart (chart true) or List-all text of a window.
std::string tstat_symbol_command_text(const tstat_symbol_state& st, const std::string& source_name, bool chart,
                                      bool loaded_file);
// The window's lines: the print line, the summary, the headings, then one
// line per entry.
std::vector<std::string> tstat_symbol_lines(tstat_symbol_state& st, const struct tstat_column* columns,
                                            bool has_time, const std::string& state);

void tstat_symbol_command(trace_store& t, const cmd_call& call);
// The protocol statistic (PROtocol.STATistic): the symbol window with the
// options word 0x10. The sYmbol family's formats and options follow on the
// command line; then `select` selects the decoder over the trace-source
// cell the options chose (raising its errors).
void tstat_protocol_command(trace_store& t, tstat_decoder (*select)(void* object, trace_store& t, int cell),
                            void* object);
const std::vector<std::string>* tstat_symbol_window_lines(window_record* w);
// The evaluation state of a symbol statistic window (null for another
// window).
teval_state* tstat_symbol_window_eval(window_record* w);
// The selected entry's address (code and data keys only).
bool tstat_symbol_window_address(window_record* w, window_address* out);

}  // namespace ksx
