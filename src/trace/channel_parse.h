// Channel and list-item parsing: the one parser through which every trace
// command reads its list of channels into `trace_list_item` columns, the
// values read after the items, the admissibility of channels on the current
// source, and the smaller readers of channel names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/channel_tables.h"

namespace ksx {

// Purposes (bits 0-3 of the item mode) and mode bits.
enum trace_item_purpose : uint32_t {
    tip_list = 0,
    tip_evaluate = 1,
    tip_search = 2,
    tip_change = 3,
    tip_eval_bits = 6,
    tip_one = 7,
    tip_purpose_mask = 0x0F,
    tim_widen = 0x10,
    tim_define = 0x20,
    tim_present = 0x40,
    tim_kind_shift = 7,
    tim_kind_mask = 0x780,
};

// What the parse read after the items.
struct trace_item_arguments {
    int32_t first = trace_record_unset;
    int32_t last = trace_record_unset;
    int32_t extra = trace_record_unset;
    int64_t time_scale = 0;
    int64_t window_from = trace_no_time, window_to = trace_no_time;
    bool scale_given = false;
    double scale[4] = {};
    int scale_count = 0;
    int text_start = -1;
};

// A parsed list: the items and, in search mode, the value of each.
struct trace_item_list {
    std::vector<trace_list_item> items;
    std::vector<channel_match_value> values;
    bool options_follow = false;  // a '/' ended the items
    trace_item_arguments args;
};

// List options in force while one parse runs.
struct trace_list_options {
    int number_format = 0;  // 0 none, 1 hex, 2 decimal, 3 bits, 4 ASCII
    bool is_signed = false;
    int bit_style = 0;      // 0 names, 1 TIMING, 2 HIGHLOW
    int time_format = 0;    // 0 TimeAuto, 1 TimeFixed
    int len = 0;
};

// The parse of one command (global to it, as the interpreter state is).
struct channel_parse {
    channel_state* chan = nullptr;
    uint32_t mode = 0;
    int syntax = 0;
    int capacity = 0;
    trace_item_list* out = nullptr;
    trace_list_options options;
};
channel_parse& channel_parse_state();
void channel_parse_reset();

// Parses the items and the trailing arguments of the syntax from the
// current command line; returns the number of items.
int parse_trace_list_items(channel_state& s, const trace_source* source, int syntax, uint32_t mode,
                           trace_item_list& out, int capacity);
// Appends the DEFault set for the current source and purpose; the count.
int trace_list_item_count(channel_state& s, const trace_source* source, uint32_t mode, trace_item_list& out,
                          int capacity);
// Reads exactly one item; quiet: a word that is no channel gives 0 items.
int parse_trace_list_item_prompted(channel_state& s, const trace_source* source, const char* prompt, bool quiet,
                                   uint32_t mode, trace_item_list& out, int capacity);

// The columns of a list without items that shows other lines than records
// (the protocol list): SPARE and the time columns; their count.
int trace_list_spare_and_time(channel_state& s, const trace_source* source, trace_item_list& out);

void append_trace_list_item(const channel_record* templ);
void append_channel_list(const std::vector<const channel_record*>& list);
void append_channel_set(const channel_keyword& set);
void append_time_columns();
void append_spare_and_time_columns();
void append_access_address();
void append_every_channel();

// 0 when the channel may be named under the current mode.
int channel_admissible(const channel_state& s, uint32_t mode, const channel_record& templ);
// Locks what is not admissible; 1 when nothing in the table is.
int mark_admissible_channels(const channel_state& s, uint32_t mode, const command_record* table);
void mark_channels_present(channel_state& s);
// Marks the root table for the lists of the pattern generator's step buffer.
void mark_channels_pattern(channel_state& s);

const channel_record* find_channel_in_table(const char* text, const command_record* table);
const channel_record* parse_channel_name(const channel_state& s, const char* text);

// Reads the next word from the table a letter selects ('D' Dorvak,
// 'P' Pattern, 'g' Group, 'k' Kordian, 'n' Node, 'p' Port, 's' Soc,
// 'w' Word, 'x' eXt); the matched keyword, or null (a word that matches
// nothing while text is left raises the invalid-command error).
const command_record* resolve_channel_by_letter(channel_state& s, char letter);

// Reads one channel-source item of a hardware set-up command (NAME, the
// trigger set-ups) and writes its channel keys; returns their count (0 at
// the end of the line). `kind` decides which keywords are offered.
int parse_channel_source_keys(channel_state& s, int kind, std::vector<int64_t>& keys);

// Calls back for every usable defined name: (channel or null, name text,
// keyword, table letter).
using channel_name_callback = void (*)(void* ctx, const channel_record* channel, const char* name,
                                       const command_record& keyword, char letter);
void enumerate_channel_names(channel_state& s, int choice, channel_name_callback callback, void* ctx);

}  // namespace ksx
