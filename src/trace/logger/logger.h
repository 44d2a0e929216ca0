// The LOGGER: a software trace that the target program records itself.
// Instrumentation code in the target writes 16-byte records into a ring in
// target memory, governed by an eight-word header at ADDRESS:
//   word 0  address of the record area      (host with Create, else target)
//   word 1  capacity in records             (host with Create, else target)
//   word 2  records written since init      (host 0 at init, then target)
//   word 3  word 2 when the trigger came    (host -1 at init; -1 none)
//   word 4  control: bit 0 armed, bit 8 Stack mode (host)
//   word 5  status: bit 0 filled once, bit 8 triggered, bit 9 stopped
// A record: word 0 cycle kind (bits 31-28: 1 program, 2 data, 3 data, 15
// special), access size (27-24), info byte (23-16), time stamp high 16 bits;
// word 1 time stamp low; word 2 address; word 3 data. All words in the
// target's byte order. The host arms and disarms the logger through word 4,
// learns the fill state from the header, and fetches records on demand in
// blocks of 128 into a cache that runs newest first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr_result.h"
#include "trace/method_file.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

enum logger_state_value : int8_t { lgs_off = 0, lgs_armed = 1, lgs_break = 2, lgs_trigger = 3, lgs_disabled = 4 };
enum logger_timestamp_mode : uint8_t { lgt_off = 0, lgt_up = 1, lgt_down = 2 };

inline constexpr uint32_t logger_size_max = 16'777'216;
inline constexpr uint32_t logger_record_bytes = 16;
inline constexpr uint32_t logger_block_records = 128;
inline constexpr uint32_t logger_piece_records = 256;
inline constexpr uint32_t logger_default_class = 0x3f100000u;
inline constexpr const char* logger_magic_text = "kestrel logger data";
// Where a saved LOGGER record keeps what the SNOOPer's record has no field
// for (files without them hold zero there: a data write).
inline constexpr size_t logger_file_cycle_byte = 4;
inline constexpr size_t logger_file_transfer_byte = 14;
inline constexpr size_t logger_file_info_byte = 15;
inline constexpr const char* logger_export_magic_text = "kestrel logger export data";

// What the logger needs of the debugger; the defaults answer "no target".
struct logger_target_services {
    void* context = nullptr;
    // 1 when done, else the emulator's error result.
    int (*read)(void* context, const address_value& a, uint8_t* out, uint32_t length) = nullptr;
    int (*write_u32)(void* context, const address_value& a, uint32_t value) = nullptr;
    bool (*little_endian)(void* context) = nullptr;
    // The system mode is at least 5 (the target's memory can be reached).
    bool (*system_up)(void* context) = nullptr;
    bool (*running)(void* context) = nullptr;
    // The emulator error shown (error) or raised (raise, never returns).
    void (*error)(void* context, int result) = nullptr;
    void (*raise)(void* context, int result) = nullptr;
    void (*notice)(void* context, const char* text) = nullptr;
    uint8_t (*bp_marks)(void* context, uint32_t address, uint32_t size) = nullptr;
    // The CPU's feature byte (special records carry a 4-byte access).
    bool (*cpu_feature)(void* context) = nullptr;
    // The debugger's logger-flow flag and its settings applied.
    void (*flow_flag)(void* context, bool on) = nullptr;
};

struct logger_method {
    int8_t state = lgs_disabled;
    address_value address{};  // mode 0: none
    uint32_t size = 0;
    uint8_t stack = 0, create = 0, e = 0, flowtrace = 0;
    uint8_t timestamp = lgt_off;
    uint32_t rate = 0;
    uint8_t auto_arm = 1, auto_init = 0, auto_test = 0;
    bool timestamps_valid = false;
    uint64_t time_factor = 0;
    // From the target.
    uint32_t area = 0;
    uint32_t write_position = 0;
    uint32_t number = 0;
    int32_t trigger_distance = -1;
    int32_t first = 0, last = -1, reference = 0;
    bool reread = false;
    bool last_write_wrote = false;
    // The host cache: SIZE + 127 records and a loaded flag per block.
    std::vector<uint8_t> cache;
    std::vector<uint8_t> loaded;
    int32_t step_counter = 0;
    bool via_trace = false;
    trace_source live;
    method_file_source file;
    trace_source* cells[5] = {};
    logger_target_services target;
    trace_store* store = nullptr;
};

void logger_method_init(logger_method& m, trace_store* store);
void logger_select_sources(logger_method& m, trace_store& t);
bool logger_has_address(const logger_method& m);
// kind: 0 off, 1 armed, 4 disabled, -1 recompute, -2 initialise the header.
void logger_set_state(logger_method& m, int kind);
void logger_control_write(logger_method& m, int word, uint32_t value);
// False when the header could not be read.
bool logger_header_read(logger_method& m, uint32_t out[8]);
// The state, or -1 when the header cannot be read.
int logger_query(logger_method& m);
void logger_set_size(logger_method& m, uint32_t size);
void logger_off_or_disable(logger_method& m);
void logger_init(logger_method& m);
void logger_arm(logger_method& m);
void logger_test(logger_method& m);
void logger_reset(logger_method& m);
// The cache entry of the k-th newest record (loaded on demand); null when
// it cannot be read.
const uint8_t* logger_fetch(logger_method& m, uint32_t k);
int logger_trace_state(trace_source& s, int* argument);
int logger_trace_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
int logger_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// A 16-byte record as a trace record (source code 3, or 131 loaded).
void logger_decode_record(const logger_method& m, const uint8_t* p, trace_record& out);

void logger_before_go(logger_method& m);
void logger_after_break(logger_method& m);
void logger_step_hook(logger_method& m, uint32_t view_busy);
// Whether the step hook has work: not while the logger is disabled.
inline bool logger_stepping(const logger_method& m) { return m.state != lgs_disabled; }
void logger_mode_change(logger_method& m);
void logger_view_suspend(logger_method& m);
void logger_view_resume(logger_method& m);
std::vector<std::string> logger_store_lines(const logger_method& m);

}  // namespace ksx
