// Data.LOG: a ring of the most recent target accesses (memory reads and
// writes, go, reset, break and software-breakpoint operations) with their
// address, length, width, first data bytes and time; a window that shows
// the ring; and a log file that takes every completed memory read and
// write as Data.Set lines, so the traffic can be inspected or replayed
// with DO. The memory layer and the run control record accesses through
// `data_log_record_access` and complete them through `data_log_complete`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/expr_result.h"
#include "files/file_layer.h"

namespace ksx {

struct data_state;
struct debugger_state;

// The callers' kind codes; an entry stores code + 1 (0 = empty entry).
enum data_log_kind : int {
    dlk_read = 0,
    dlk_write = 1,
    dlk_go = 2,
    dlk_reset = 3,
    dlk_break = 4,
    dlk_softbp = 5,
};

// One ring entry: nine 32-bit words.
struct data_log_record {
    uint32_t offset = 0;
    uint32_t class_word = 0;  // 0 with offset 0: the access had no address
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t kind = 0;        // data_log_kind + 1
    uint32_t ticks = 0;       // host milliseconds at recording
    uint32_t completed = 0;
    uint8_t data[8] = {};     // the first eight bytes of the completed access
};

// Log states: logging, stopped by the user, else the emulator error code
// at which logging stopped.
enum : int { data_log_logging = 0, data_log_stopped = 1 };

inline constexpr uint32_t data_log_default_size = 64;
inline constexpr uint32_t data_log_max_size = 1000000;
// Bytes of data per file line.
inline constexpr uint32_t data_log_line_bytes = 1024;

struct data_log_state {
    std::vector<data_log_record> ring = std::vector<data_log_record>(data_log_default_size);
    uint32_t index = 0;  // the next entry to fill
    bool wrapped = false;
    int last = -1;       // the entry recorded last
    int state = data_log_logging;
    std::string stop_text;  // the message of the error that stopped logging
    file_handle* file = nullptr;
};

// Appends an entry (no address: `a` null). Returns the new write index, or
// the log state when nothing was appended.
int data_log_record_access(data_log_state& log, const address_value* a, uint32_t length, int width, int kind,
                           uint32_t ticks);
// Marks the entry recorded last as completed with its first data bytes;
// a READ or WRITE goes to the open log file.
void data_log_complete(data_log_state& log, debugger_state& d, const uint8_t* data, uint32_t length);
// An emulator error other than 4 and 6 stops logging.
void data_log_stop_on_error(data_log_state& log, int code, const std::string& message);
// Empties the ring and logs again.
void data_log_clear(data_log_state& log);
// Closes an open log file (end of the system, reset).
void data_log_close(data_log_state& log);

// The file lines of one completed access (one per 1,024 data bytes).
std::vector<std::string> data_log_file_lines(debugger_state& d, const data_log_record& e, const uint8_t* data,
                                             uint32_t length);
// The ring's lines as the window shows them (oldest first, at most
// `rows`), with the "stopped" or error line.
std::vector<std::string> data_log_window_lines(data_log_state& log, debugger_state& d, int rows);

// Data.LOG [size] [file]
void data_log_command(data_state& st, const cmd_call& call);

}  // namespace ksx
