// The task services: what the rest of the debugger asks about the target's
// tasks. Each service asks the configured source in a fixed order (the
// task-definition byte code, the extension, the ORTI data) and falls back
// to what the trace hardware itself marks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "osaware/task_state.h"

namespace ksx {

// Everything back to the start (the services installed are kept).
void task_state_reset(task_state& t);
// TASK.RESet's work without the target refresh: byte code, functions, file
// commands, name list, TASK.ACCESS, the extension and ORTI.
void task_config_reset(task_state& t);
// A reset of the extension: counts a configuration generation and sets
// the pseudo-task magics of the byte code and the extension.
void task_extension_reset(task_state& t);

// The class of OS-aware reads: TASK.ACCESS, else the data class with the
// space flag.
uint32_t task_default_class(const task_state& t);

// Reads one task argument of the current command: a hexadecimal number or
// an address is the magic itself, a decimal number an id, a string a name.
uint32_t task_parse_argument(task_state& t);
// A task given by id or by name; false when no source knows it.
bool task_by_id(task_state& t, uint32_t id, uint32_t* magic);
bool task_by_name(task_state& t, const char* name, uint32_t* magic);

// The display name of a task; sets t.quoting when the name came from a
// source that may give blanks.
std::string task_name_of_id(task_state& t, uint32_t magic);
// The same, computed again only when the magic or the generation changed.
std::string task_name_cached(task_state& t, uint32_t magic);
// A service value's name (ORTI), else eight hexadecimal digits.
std::string task_service_name(task_state& t, uint32_t value);

// The magics of all tasks, ended by the other-task magic; the count.
int task_list(task_state& t, uint32_t* out);
// The same with the warning when the list is full (PERF).
int task_list_checked(task_state& t, uint32_t* out);
// The task names separated by 0x01, quoted where the quoting flag says.
std::string task_names_list(task_state& t, size_t length);

// Where the magic of the running task lives: its size in bytes (0 when
// unknown) and the address.
int task_current_location(task_state& t, uint32_t* address);
int task_current_cached(task_state& t, uint32_t* address);
void task_cache_invalidate(task_state& t);
bool task_awareness_active(const task_state& t);

// --- trace ----------------------------------------------------------------------------

// The data value of a record (its data bytes in order where present).
uint64_t task_record_value(const trace_record& r);
// The cycle kind of a record (bits 4-6 of its first byte).
int task_record_kind(const trace_record& r);
// A value written through consecutive records from record n: `size`
// bytes, in the target's byte order.
uint32_t task_decode_written(task_state& t, trace_source& s, int32_t n, int size);

void task_stack_range_update(task_state& t);
void task_trace_init(task_state& t, trace_source* s, uint8_t* record, size_t size);
// The task of a trace record for the trace list; the marker code of the
// byte code that draws its marker lines (0 none).
uint32_t task_trace_of_record(task_state& t, int32_t n, trace_source& s, uint32_t* work, uint32_t* value,
                              uint32_t* marker);
// Whether record n is a task switch and to which task: records consumed.
int task_of_address(task_state& t, int32_t n, trace_source& s, uint32_t* state, uint32_t* magic);
// A service event of ORTI: 1 and the value and kind (16 entered, 32 left,
// 0 current service).
int task_service_of_record(task_state& t, int32_t n, trace_source& s, uint32_t* value, int* kind);
void task_state_trace_init(task_state& t, trace_source* s);
int task_state_of_record(task_state& t, int32_t n, trace_source& s, uint32_t* work, uint32_t* magic,
                         uint32_t* state);
// The relocation triples {program address, code offset, data offset}.
int task_relocation(task_state& t, std::vector<uint32_t>* triples);
// The separator lines a task or service change draws in the trace list.
std::vector<std::string> task_marker_lines(task_state& t, int32_t n, trace_source& s, int lines, uint32_t magic,
                                           uint32_t marker);

// --- contexts -------------------------------------------------------------------------

bool task_context_available(const task_state& t);
// 1 when a saved register context of the task is known.
int task_matches(task_state& t, uint32_t magic, std::vector<task_register>* out);
uint32_t task_space_id(task_state& t, uint32_t magic);

// Eight hexadecimal digits.
std::string task_hex8(uint32_t v);

// A configuration or extension file whole: the name as given, else its
// last part in the system directory; the file layer's open error when
// neither opens.
std::vector<uint8_t> task_read_file(const std::string& name);

}  // namespace ksx
