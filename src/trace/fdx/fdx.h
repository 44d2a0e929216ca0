// FDX: blocks of data exchanged between a program on the target and the
// host through buffers in target memory, while the debugger looks on.
//
// Every channel owns one buffer: eight 32-bit control words (word 0 the
// host's enable word, word 2 the host's read index of an out-channel, word
// 3 the target's read index of an in-channel) and a data area behind them.
// Records in the data area start with a marker unit (1 byte, or 4 bytes on
// word-addressed targets): 0 empty, 1-250 the payload length, 0xFD lost
// data, 0xFE a long record (two more units with the length, low byte
// first, at most 4096), 0xFF wrap to the start of the writer's area.
// Out-channels grow upward from the data area's start, in-channels
// downward from its top; the writer writes the marker last, so the reader
// never sees a record whose payload is incomplete.
//
// On the host every channel has a ring of records (a 16-bit length in host
// order, then the bytes; a length of 0xFFFF wraps to the ring's start)
// between the target buffer and the consumer or producer: a window, an
// attached file or pipe, a peer, the FDX.INSTRING function, or the FDX
// trace. The transfer pass moves records between the rings and the
// buffers; it runs in the main loop's idle polling, in the channel
// windows' updates and in commands that wait on a channel.
//
// The FDX trace is one further channel (the trace channel, no window)
// whose records are decoded into bus-cycle-like trace records and kept in
// a host buffer that the trace views read as the FDX trace source.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/link_request.h"
#include "expr/expr_result.h"
#include "trace/method_file.h"
#include "trace/trace_source.h"

namespace ksx {

struct file_handle;
struct window_record;

// --- the access method ------------------------------------------------------------

enum fdx_method_word : uint32_t {
    fdx_buffer_e = 0x804,
    fdx_buffer_s = 0x204,
    fdx_buffer_c = 0x104,
    fdx_dcc = 0x444e,
    fdx_dcc3 = 0x844e,
    fdx_dcc4d = 0x144e,
    fdx_dcc8 = 0x1044e,
    fdx_dcc7 = 0x2044e,
};
enum fdx_method_bit : uint32_t {
    fmb_debug_channel = 0x008,   // channels keyed 0 (out) and 1 (in) instead of by address
    fmb_buffer_c = 0x100,
    fmb_buffer_s = 0x200,
    fmb_dcc_transport = 0x400,
    fmb_runtime = 0x800,         // the buffer is accessed while the target runs
    fmb_four_byte = 0x1000,
};
// "BUFFERE", "BUFFERC", ... "SPECIAL" for a word that is none of them.
const char* fdx_method_name(uint32_t method);

inline constexpr uint32_t fdx_header_bytes = 32;
inline constexpr uint32_t fdx_buffer_min = 40;
inline constexpr uint32_t fdx_record_max = 4096;
inline constexpr uint32_t fdx_short_max = 250;
inline constexpr uint32_t fdx_channels_max = 16;
inline constexpr uint32_t fdx_ring_default = 262'144;
inline constexpr uint32_t fdx_block_bytes = 4352;
inline constexpr uint32_t fdx_in_payload_max = 4342;
inline constexpr uint32_t fdx_history_length = 20;
inline constexpr uint32_t fdx_ring_slack = 4100;
inline constexpr uint32_t fdx_runtime_class = 0x80000000u;

// Marker bytes and what fdx_marker_read makes of them.
enum fdx_marker : int {
    fmk_empty = 0,
    fmk_invalid_fb = -5,
    fmk_invalid_fc = -4,
    fmk_lost = -3,
    fmk_long = -2,
    fmk_wrap = -1,
};
inline constexpr int fdx_marker_read(uint8_t b) { return b <= 250 ? int(b) : int(b) - 256; }

// A control word of 1, 2 or 4 bytes in the target's byte order.
uint32_t fdx_word_decode(const uint8_t* p, int width, bool little_endian);
void fdx_word_encode(uint8_t* p, uint32_t value, int width, bool little_endian);

// --- what the channels need of the debugger ------------------------------------------

// The defaults answer "no target": every access fails.
struct fdx_target_services {
    void* context = nullptr;
    // 1 when done, else the emulator's error result.
    int (*read)(void* context, const address_value& a, uint8_t* out, uint32_t length) = nullptr;
    int (*write)(void* context, const address_value& a, const uint8_t* data, uint32_t length) = nullptr;
    bool (*little_endian)(void* context) = nullptr;
    // The default data class lies in a word-addressed space.
    bool (*word_addressed)(void* context) = nullptr;
    bool (*running)(void* context) = nullptr;
    // The simulator back-end: the run state is asked (and the after-stop
    // processing runs) before the buffer is touched.
    bool (*simulator)(void* context) = nullptr;
    void (*poll_state)(void* context) = nullptr;
    // The debugger's run-time memory access setting.
    bool (*runtime_access)(void* context) = nullptr;
    // The program counter when the registers are valid (BufferC).
    bool (*program_counter)(void* context, uint32_t* pc) = nullptr;
    // A failed access: the emulator error shown without ending the command.
    void (*error)(void* context, int result) = nullptr;
    void (*warning)(void* context, const char* key) = nullptr;
    uint32_t (*ticks_ms)(void* context) = nullptr;
    // The main loop should not wait for input before the next pass.
    void (*more_work)(void* context) = nullptr;
    // CTS is replaying: no transfers.
    bool (*replaying)(void* context) = nullptr;
    // The idle poll hook on or off.
    void (*poll_hook)(void* context, bool on) = nullptr;
    // A symbol's start and size (false: no such symbol).
    bool (*symbol_range)(void* context, const char* name, address_value* start, uint32_t* size) = nullptr;
    // The symbolic form of an address ("" when no symbol covers it).
    std::string (*symbolic)(void* context, const address_value& a) = nullptr;
    // The breakpoint marks of an address range for the status byte.
    uint8_t (*bp_marks)(void* context, uint32_t address, uint32_t size) = nullptr;
    // The channel addresses changed (the simulator's models watch them).
    void (*addresses_changed)(void* context) = nullptr;
    // The target's debug data channel: sends n bytes, receives at most max
    // into in (the count in *received) and tells the room left on the
    // target's side in *room. 1 done, -1 not possible at this moment (tried
    // again by the next pass), else the emulator's error result.
    // The back-end serves the debug data channel.
    bool (*channel_present)(void* context) = nullptr;
    int (*channel_transfer)(void* context, int channel, const uint8_t* data, uint32_t n, uint8_t* in, uint32_t max,
                            uint32_t* received, uint32_t* room) = nullptr;
    // The probe services the channels itself (a probe with a controller):
    // true when new channels are handed to it.
    bool (*probe_assisted)(void* context) = nullptr;
    // One FDX request to the probe (request fdx_probe_request): `send`
    // bytes of the record go out, `reply` come back into it; the link's
    // result (1 done).
    uint8_t (*probe_request)(void* context, link_request& r, uint32_t send, uint32_t reply) = nullptr;
};

// --- a channel ------------------------------------------------------------------------

struct fdx_ring {
    std::vector<uint8_t> memory;
    uint32_t size = 0;
    uint32_t write = 0, read = 0;
    uint32_t free_space = 0;
    bool taken = false, overflow = false;
    uint32_t buffered_bytes = 0, buffered_records = 0;
    uint64_t taken_bytes = 0, taken_records = 0;
    uint32_t put_since_empty = 0;
};

enum fdx_channel_kind : int { fck_out = 0, fck_in = 1, fck_trace = 2 };
// How a channel's records travel: the host reads and writes the target
// buffer, the probe services it, or the debug data channel carries them.
enum fdx_transfer_mode : int { ftm_host_polling = 0, ftm_probe = 1, ftm_debug_channel = 2 };
// The most bytes one debug-data-channel transfer receives, and the mode
// word its transfers carry.
inline constexpr uint32_t fdx_channel_unit = 4;
inline constexpr uint32_t fdx_channel_mode_word = 0x4446;
enum fdx_history : int { fh_taken = 0, fh_overflow = 1, fh_activity = 2, fh_lost = 3 };

// The probe-assisted exchange: one request code, its sub-operation in the
// request's option byte. Open carries the buffer's address (param 2) and
// class (param 3), the data-area size (param 4), the probe buffer's size
// (param 5), the method word (the first further word) and the direction
// (the byte after it); the probe answers the channel's number in the first
// data byte. Close and reset name the channel in the core-select byte.
// The exchange names the channel the host waits for there and the time the
// probe may wait for it in the 16-bit word at param 1; its data is, for
// every in-channel, the channel's number and enable byte and the records
// for it (a 16-bit length each, 0 ends), for every out-channel its number,
// enable byte and the host ring's free space (32 bits), then a 0 byte. The
// answer holds one entry per channel in that order: a flag byte
// (fdx_probe_flag), the counts its bits announce, and for an out-channel
// the records from the probe (16-bit lengths, 0 ends). Numbers are
// little-endian.
inline constexpr uint8_t fdx_probe_request = 93;
enum fdx_probe_operation : uint8_t { fpo_exchange = 0, fpo_open = 1, fpo_close = 2, fpo_reset = 3 };
enum fdx_probe_flag : uint8_t {
    fpf_totals = 0x01,    // bytes and records to add to the totals
    fpf_period = 0x02,    // bytes and records of the period
    fpf_held = 0x04,      // bytes and records the probe holds
    fpf_activity = 0x10,
    fpf_lost = 0x20,
    fpf_overflow = 0x40,
};
// A probe buffer is the host ring's size, at most this.
inline constexpr uint32_t fdx_probe_buffer_max = 0x200000;
// The longest record of an exchange, the offset before which a record's
// length field must begin, and the least time between two exchanges that
// no caller waits for.
inline constexpr uint32_t fdx_probe_record_max = 0x3000;
inline constexpr uint32_t fdx_probe_chunk_limit = 0x2FFE;
inline constexpr uint32_t fdx_probe_interval_ms = 100;

struct fdx_channel {
    uint8_t direction = 0;  // 1 in-channel (host to target), 0 out-channel
    bool trace = false;     // the trace channel
    int slot = -1;
    window_record* window = nullptr;
    uint32_t method = fdx_buffer_e;
    int mode = ftm_host_polling;
    bool writes_enable = false;
    uint32_t wait_ms = 50;
    uint32_t width = 4;
    uint32_t callout = 0;
    address_value address{};
    uint32_t size = 0;
    int enable = 1;
    int enable_written = -1;
    bool redraw = false;
    fdx_ring ring;
    uint32_t data_size = 0;            // D
    int64_t write_position = 0;        // W (in-channels)
    int64_t position = 0;              // P (out) or R (in)
    int64_t acknowledged = -1;
    bool activity = false, lost = false;
    uint32_t period_bytes = 0, period_records = 0;
    uint32_t pending_bytes = 0, pending_records = 0;
    uint64_t total_bytes = 0, total_records = 0;
    std::vector<uint8_t> shadow;
    file_handle* file = nullptr;
    int pipe = -1;
    uint32_t block_size = 1;
    std::string name;
    bool opened_by_peer = false;
    uint32_t next_history = 0;
    char history[4][fdx_history_length] = {};
    uint32_t block_waiting = 0;
    std::vector<uint8_t> block;
    // The debug data channel: the bytes staged (received and not yet a
    // whole record, or a record still being sent from `staged_sent` on),
    // the record's length once its header is known (-1 none) and the room
    // the target last reported.
    std::vector<uint8_t> staging;
    uint32_t staged = 0, staged_sent = 0;
    int32_t staged_length = -1;
    uint32_t target_room = 0;
    // Probe-assisted: the probe's channel number, its buffer's size, what
    // it holds and the room it has left.
    uint8_t probe_channel = 0;
    uint32_t probe_buffer = 0;
    uint32_t probe_bytes = 0, probe_records = 0;
    uint32_t probe_free = 0;
};

// Ring operations.
void fdx_ring_init(fdx_ring& r, uint32_t size);
void fdx_ring_clear(fdx_ring& r);
// 0 stored, 1 no room (the overflow flag is then set); null data only tests.
int fdx_ring_put(fdx_ring& r, const uint8_t* data, uint32_t length);
// The length taken (at most `maximum`; the rest of a longer record is
// dropped); null buffer: the oldest record's length, capped, not taken.
uint32_t fdx_ring_get(fdx_ring& r, uint8_t* buffer, uint32_t maximum);
void fdx_ring_stats(fdx_channel& c);
// No record waits (a wrap mark at the read offset is followed).
bool fdx_ring_empty(fdx_ring& r);

// --- the target buffer steps ---------------------------------------------------------

// The unit of markers and indexes: 4 on word-addressed targets, else 1.
uint32_t fdx_marker_unit(const fdx_target_services& t);
// 0 nothing to do, an error or the ring is full; 1 caught up and
// acknowledged; 2 at least one record moved.
int fdx_receive_step(const fdx_target_services& t, fdx_channel& c);
// 0 error or no room in the target; 1 a record written; 2 the ring is empty.
int fdx_send_step(const fdx_target_services& t, fdx_channel& c);
// -1 when word 3 could not be read, else 0.
int fdx_in_refresh(const fdx_target_services& t, fdx_channel& c);
// The same steps over the debug data channel (transfer mode 2).
int fdx_channel_receive_step(const fdx_target_services& t, fdx_channel& c);
int fdx_channel_send_step(const fdx_target_services& t, fdx_channel& c);

// --- the channel table -----------------------------------------------------------------

struct fdx_settings {
    uint32_t method = fdx_buffer_e;
    uint32_t callout = 0;
    uint32_t rate = 0;
    uint32_t ring_size = fdx_ring_default;
};

enum fdx_trace_state : int8_t { fts_off = 0, fts_armed = 1, fts_break = 2, fts_trigger = 3, fts_disabled = 4 };
enum fdx_timestamp_mode : uint8_t { fti_off = 0, fti_up = 1, fti_down = 2 };

// One stored trace record (24 bytes in the layout the views index).
struct fdx_trace_record {
    uint8_t cycle = 0;
    uint32_t address = 0;
    uint32_t data = 0;
    uint64_t time = 0;  // the raw 48-bit stamp while decoding
};

inline constexpr uint32_t fdx_trace_size_max = 16'777'216;
inline constexpr const char* fdx_magic_text = "kestrel fdx data";
inline constexpr const char* fdx_export_magic_text = "kestrel fdx export data";

struct trace_store;

struct fdx_state {
    fdx_settings settings;
    std::shared_ptr<fdx_channel> slots[fdx_channels_max];
    int slots_in_use = 0;
    int in_count = 0, out_count = 0;
    fdx_channel* trace_channel = nullptr;
    // The last created channel used BufferC.
    bool bufferc_last = false;
    bool hook_installed = false;
    // The probe-assisted exchange was last made then (valid once made).
    uint32_t exchanged_ms = 0;
    bool exchanged = false;
    fdx_target_services target;
    // The trace.
    int8_t state = fts_disabled;
    uint32_t size = 0;
    uint8_t stack = 0, compress = 0;
    uint8_t timestamp = fti_off;
    uint32_t rate = 0;
    uint8_t auto_arm = 1, auto_init = 0, auto_test = 0;
    bool timestamps_valid = false;
    uint64_t time_factor = 0;
    int32_t first = 0, last = -1, reference = 0;
    bool reread = false;
    uint32_t snapshot = 0;
    std::vector<fdx_trace_record> records;
    uint32_t count = 0;
    bool wrapped = false;
    fdx_trace_record current;
    int32_t step_counter = 0;
    bool via_trace = false;
    trace_source live;
    method_file_source file;
    trace_source* cells[5] = {};
    trace_store* store = nullptr;
};

fdx_target_services fdx_no_target();
void fdx_state_init(fdx_state& f, trace_store* store);

// kind: fdx_channel_kind. Raises "#emu_tmterms" (no free slot, or a second
// channel of a direction with a debug-data-channel method) and
// "#emu_termexist" (a channel at that buffer offset).
fdx_channel& fdx_channel_create(fdx_state& f, const address_value& a, uint32_t size, uint32_t width, int kind,
                                bool opened_by_peer);
void fdx_channel_destroy(fdx_state& f, fdx_channel& c);
void fdx_channel_clear(fdx_state& f, fdx_channel& c);
fdx_channel* fdx_find_channel(fdx_state& f, uint32_t offset);
// Closes the channel's file and pipe (a pipe shared with `keep_pipe` too).
void fdx_channel_close_files(fdx_channel& c);
// 2 when the given channel completed, else the number of steps that moved
// something.
int fdx_engine_run(fdx_state& f, fdx_channel* c, uint32_t budget_ms);
// One pass, the trace decoding; false when no channel is left.
bool fdx_poll(fdx_state& f);
// True when a BufferC channel was serviced at the current stop.
bool fdx_bufferc_service(fdx_state& f);
void fdx_file_pump(fdx_state& f, fdx_channel& c);
void fdx_history_tick(fdx_channel& c);
void fdx_hook_ensure(fdx_state& f);
// The channel buffers' address ranges (first, last), for the simulator.
std::vector<std::pair<uint32_t, uint32_t>> fdx_channel_ranges(const fdx_state& f);

// The probe-assisted channels (transfer mode 1). Open gives the channel
// its number on the probe (a failure is reported and the channel stays);
// close and reset end and clear it there.
void fdx_probe_open(fdx_state& f, fdx_channel& c);
void fdx_probe_close(fdx_state& f, fdx_channel& c);
void fdx_probe_reset(fdx_state& f, fdx_channel& c);
// One exchange for every probe-assisted channel, waiting up to `wait_ms`
// for `c` (none: 0): false when there is none or the request failed.
bool fdx_probe_exchange(fdx_state& f, fdx_channel* c, uint32_t wait_ms);
// The answer of an exchange for the channels in `order`: false when it is
// malformed (what came before the fault is taken).
bool fdx_probe_take_answer(const std::vector<fdx_channel*>& order, const uint8_t* answer, size_t length);

// Peer operations (handles are buffer offsets).
int fdx_peer_open(fdx_state& f, const address_value& a, uint32_t size, bool known, const char* mode);
int fdx_peer_read(fdx_state& f, uint32_t handle, uint8_t* buffer, int element, uint32_t maximum, bool no_wait);
int fdx_peer_write(fdx_state& f, uint32_t handle, const uint8_t* buffer, int element, uint32_t length, bool no_wait);
// One record of an out-channel as a string (empty for an in-channel or a
// channel with a file or pipe).
std::string fdx_instring(fdx_state& f, uint32_t offset, bool evaluating);

// --- the trace ---------------------------------------------------------------------------

// Decodes one incoming record into the current record: the bytes consumed
// (the record is malformed when that differs from its length).
size_t fdx_trace_decode_record(fdx_trace_record& current, const uint8_t* in, size_t length, bool compressed,
                               bool little_endian);
void fdx_trace_decode(fdx_state& f);
void fdx_trace_set_state(fdx_state& f, int kind);
void fdx_trace_recompute(fdx_state& f);
void fdx_trace_set_size(fdx_state& f, uint32_t size);
void fdx_trace_init(fdx_state& f);
void fdx_trace_arm(fdx_state& f);
void fdx_trace_test(fdx_state& f);
void fdx_trace_reset(fdx_state& f);
int fdx_trace_state(trace_source& s, int* argument);
int fdx_trace_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
int fdx_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
void fdx_select_sources(fdx_state& f, trace_store& t);
// The debugger's hooks.
void fdx_before_go(fdx_state& f);
void fdx_after_break(fdx_state& f);
void fdx_step_hook(fdx_state& f, uint32_t view_busy);
// Whether the step hook has work: not while the trace is disabled.
inline bool fdx_stepping(const fdx_state& f) { return f.state != fts_disabled; }
void fdx_mode_change(fdx_state& f);
void fdx_view_suspend(fdx_state& f);
void fdx_view_resume(fdx_state& f);
std::vector<std::string> fdx_store_lines(const fdx_state& f);

}  // namespace ksx
