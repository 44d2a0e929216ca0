// Protocol analysis: recorded signal lines read as a serial protocol.
//
// A protocol decoder (built in: JTAG, CAN, USB, I2C, ASYNC; or an outside
// library exporting PROTO_Interface) is written against the operations
// table at the start of its `protocol_context` (trace/proto_ops.h). It
// declares its parameters and channels and registers per-level decode,
// display, name, chart, filter and export routines. The framework decodes a
// range of records level by level (level 1 from the samples, each further
// level from the events of the one below), merges the events of every level
// into one index ordered by record, and offers stepping, searching,
// charting and export over that index.
//
// What the framework needs of the channel tables is kept to two calls that
// the PROtocol command supplies to `protocol_select`: a channel parser that
// turns one channel argument into a 32-bit channel id, and a sample reader
// that gives a record's time and the values of a list of channel ids
// (`protocol_bit_samples` reads channel n as bit n of a trace record's
// sample bytes). Arguments come through `protocol_args`, a word stream
// over the command's text; read from the command line, the command's own
// arguments go on after the words the decoder took.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/library_services.h"
#include "trace/proto_ops.h"
#include "trace/trace_source.h"

namespace ksx {

inline constexpr int protocol_max_levels = 15;
inline constexpr int protocol_max_channels = 16;

// Operation modes handed to a decoder's initialisation.
enum protocol_mode : int32_t {
    pm_list = 0,
    pm_chart = 1,
    pm_draw = 2,
    pm_find = 3,
    pm_export = 5,
    pm_cycles = 6,
};

// The arguments of the PROtocol command as words: blanks and commas
// separate them, a quoted word keeps its blanks.
struct protocol_args {
    std::vector<std::string> words;
    std::vector<int> starts;  // where each word begins in the text
    std::string text;
    // >= 0: the text is the command line's from this offset on.
    int line_start = -1;
    size_t next = 0;
    bool at_end() const { return next >= words.size(); }
    // Where the words not taken begin in the text (its length when every
    // word was taken).
    int taken() const { return next < starts.size() ? starts[next] : int(text.size()); }
    // The words taken as typed, trailing blanks and commas dropped.
    std::string taken_text() const;
};
protocol_args protocol_args_from_text(const char* text);
// The words of the command line from the scan position up to the first
// option (a '/' after a blank: a decoder's words may hold one, as
// "Run-Test/Idle"); the scan stays where it is.
protocol_args protocol_args_from_line();
// Moves the command line's scan past the words the decoder took: the
// command's own arguments follow there.
void protocol_args_done(const protocol_args& args);
// Whether the next word names a built-in decoder (JTAG, CAN, USB, I2C,
// ASYNC), not an outside library.
bool protocol_args_name_builtin(const protocol_args& args);
// Reads a PROtocol command's decoder and its arguments from the command
// line as one text: up to the first option, trailing blanks dropped.
std::string protocol_argument_text();

// Reads one channel argument (the word) into a channel id; false when the
// word names no channel.
struct protocol_channel_parser {
    void* object = nullptr;
    bool (*parse)(void* object, const char* word, int32_t* channel) = nullptr;
};
// Reads record `record` of the decoded source: its time and the values of
// the channels (nonzero is high). 0 when read.
struct protocol_sample_reader {
    void* object = nullptr;
    int32_t (*read)(void* object, trace_source* source, int32_t record, const int32_t* channels, int32_t count,
                    int64_t* time, int32_t* values) = nullptr;
};

// Reads channel n of a record as bit n (0-511) of its sample bytes, bit 0
// the low bit of byte 0; the record's time as the sample time.
int32_t protocol_bit_samples(void* object, trace_source* source, int32_t record, const int32_t* channels,
                             int32_t count, int64_t* time, int32_t* values);
// Channel words "0".."511" (decimal) for protocol_bit_samples.
bool protocol_bit_channel(void* object, const char* word, int32_t* channel);

// One cell of protocol output: a character and its attribute.
struct protocol_cell {
    char ch = ' ';
    uint16_t attribute = 0;
};
// Where the output goes while no export runs: lines of cells with a
// cursor. Views copy lines into their windows.
struct protocol_output {
    std::vector<std::vector<protocol_cell>> lines;
    int line = 0;
    int column = 0;
    int line_start = 0;  // the column control 32 returns to
    uint16_t attribute = 0;
    void clear() { *this = protocol_output{}; }
    std::string text(int n) const;  // the characters of line n, trailing blanks dropped
};

// An export sink: the open export file's writer.
struct protocol_sink {
    void* object = nullptr;
    // false when the write failed.
    bool (*write)(void* object, const char* bytes, size_t n) = nullptr;
};

struct protocol_level {
    proto_decode_fn decode = nullptr;
    void* decode_data = nullptr;
    proto_event_fn display = nullptr;
    void* display_data = nullptr;
    uint8_t* events = nullptr;
    int32_t event_size = 0;
    int32_t capacity = 0;
    int32_t count = 0;
};

struct protocol_index_entry {
    int64_t time = 0;
    int32_t record = 0;
    int32_t event = 0;
    uint8_t level = 0;
};

struct protocol_registration {
    void* fn = nullptr;
    void* data = nullptr;
    int32_t level = 1;
};

struct protocol_context {
    proto_ops ops{};  // first: a decoder sees the context as this table
    // Decoding.
    int32_t level_count = 0;
    protocol_level levels[protocol_max_levels + 1];  // 1-15 used
    protocol_index_entry* index = nullptr;
    int32_t index_capacity = 0;
    int32_t index_count = 0;
    int32_t detail = 1;
    int32_t current_level = 1;
    trace_source* source = nullptr;
    int64_t key = -1;  // the decoded source's change counter (-1: nothing decoded)
    int32_t sample_count = 0;
    int32_t first = 0;
    int32_t last = 0;
    // What protocol_select was given.
    protocol_channel_parser parser;
    protocol_sample_reader reader;
    protocol_args* args = nullptr;
    library_services libraries = library_services_none;
    int32_t channels[protocol_max_channels] = {};
    int32_t channel_count = 0;
    // Registrations on one level each.
    protocol_registration name, chart, filter, export_reg;
    int32_t chart_lines = 0;
    int32_t chart_value2 = 0;
    int32_t chart_value3 = 0;
    // Blocks of the alloc slot (a list with a head inside the context).
    struct block_header {
        block_header* next;
        block_header** prev;
    };
    block_header* blocks = nullptr;
    // Output.
    protocol_output* window = nullptr;
    const protocol_sink* sink = nullptr;
    bool sink_failed = false;
    // The message key an argument failed with (raised once the decoder's
    // initialisation has returned: nothing unwinds through a decoder).
    const char* argument_error = nullptr;
    int32_t argument_word = -1;  // the word it failed at
};

// The active context the PROtocol commands share.
protocol_context& protocol_active();
// Frees the active context and the export's copy (module reset).
void protocol_reset();

// Resets the active context and starts the decoder named by the next word
// (JTAG, CAN, USB, I2C, ASYNC, or the file name of an outside library).
// Returns the initialisation's result (>= 0); raises the argument's key,
// "##cbf_morearg" without a name, or "!!Proctol API failed to parse".
int32_t protocol_select(protocol_args& args, const protocol_channel_parser& parser,
                        const protocol_sample_reader& reader, int32_t mode,
                        const library_services& libraries = library_services_none);
// Same on a given context (tests, private copies).
int32_t protocol_select_on(protocol_context& ctx, protocol_args& args, const protocol_channel_parser& parser,
                           const protocol_sample_reader& reader, int32_t mode,
                           const library_services& libraries = library_services_none);

// 1 decoded, 0 already decoded for this key, -1 failure.
int32_t protocol_decode_record(protocol_context& ctx, trace_source* source, int64_t key, int32_t sample_capacity,
                               int32_t first, int32_t last);
int32_t protocol_change_detail(protocol_context& ctx, bool more);
// Draws event `event` of level `level` into the window output, then clears
// the lines up to first_line + line_count - 1.
void protocol_draw_record_lines(protocol_context& ctx, int32_t event, int32_t level, int32_t first_line,
                                int32_t line_count);
// Index position of the event at (forward) or before (backward) a record; -1.
int32_t protocol_find_event(const protocol_context& ctx, int32_t record, bool backward);
struct protocol_step {
    int32_t position = 0;
    int32_t record = 0;
    int32_t level = 0;
    int32_t event = 0;
    int64_t time = trace_no_time;
};
// Steps to the previous or next event of at least min_level; returns the
// drawn text length, 0 when the record has no further event (the record
// then moves on).
int32_t protocol_event_prev(protocol_context& ctx, protocol_step& s, int32_t min_level);
int32_t protocol_event_next(protocol_context& ctx, protocol_step& s, int32_t min_level);
// Draws one event into a one-line buffer; returns the column reached + 1.
int32_t protocol_draw_event(protocol_context& ctx, int32_t event, int32_t level, std::string* text = nullptr);
// The decoded events at the decoder's detail level and above, in the
// index's order, one line each: the record, the event's level and its text.
struct protocol_line {
    int32_t record = 0;
    int32_t level = 0;
    std::string text;
};
std::vector<protocol_line> protocol_event_lines(protocol_context& ctx);
// Chart: the event number of the chart level at or before time (-1), and
// the level's event count.
int32_t protocol_chart_find(const protocol_context& ctx, int64_t time, int32_t* count);
uint32_t protocol_chart_values(protocol_context& ctx, int32_t event, int64_t* time, uint32_t* values);
void protocol_chart_info(const protocol_context& ctx, int32_t* lines, int32_t* value2, int32_t* value3);
const char* protocol_event_name(protocol_context& ctx, int32_t event, int64_t* time);
// 1 found (record moved there), 0 none, -1 interrupted.
int32_t protocol_search_event(protocol_context& ctx, int32_t* record, int32_t limit, bool backward);
// Exports the entries of the export level between first and last records
// (first == last: all) into the sink. False when a write failed or a user
// break ended it.
bool protocol_export(protocol_context& ctx, int32_t first, int32_t last, const protocol_sink& sink);
// Same into a file of the file layer (its errors raise; an export that did
// not end leaves the file as it was).
void protocol_export_file(protocol_context& ctx, int32_t first, int32_t last, const char* file_name);
void protocol_level_flags(const protocol_context& ctx, int32_t level, uint32_t* a, uint32_t* b, uint32_t* c);
const void* protocol_event_at(const protocol_context& ctx, int32_t record, int32_t level, int32_t* position);
// Moves the active context into copy and clears the active one.
void protocol_context_reset(protocol_context& copy);
void protocol_context_free(protocol_context& ctx);

// The built-in decoders' initialisations.
int32_t jtag_init(proto_ops* ops, int32_t mode);
int32_t usb_init(proto_ops* ops, int32_t mode);
int32_t can_init(proto_ops* ops, int32_t mode);
int32_t i2c_init(proto_ops* ops, int32_t mode);
int32_t async_init(proto_ops* ops, int32_t mode);

}  // namespace ksx

namespace ksx {

// PROtocol EXPORT, after the decoder and its arguments (the active
// context): the file (".ad" by default) and an optional record range
// (unset ends stay trace_record_unset) from the command line.
void protocol_export_arguments(std::string& file, int32_t& first, int32_t& last);
// Decodes the source's whole recording in a private copy of the active
// context and exports the range (every event when first == last).
void protocol_export_command(trace_source& source, const std::string& file, int32_t first, int32_t last);

}  // namespace ksx
