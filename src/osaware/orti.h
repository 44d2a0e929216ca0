// ORTI files: the reader of the declaration and instance parts, the
// evaluation of attribute values through the source-language evaluator,
// the answers to the task services and the lines of the TASK.D<type>
// windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "osaware/task_state.h"

namespace ksx {

inline constexpr int orti_line_max = 1023;
inline constexpr int orti_quoted_max = 16382;
inline constexpr int orti_first_item = 12;

// Everything of the last ORTI file gone.
void orti_clear(task_state& t);
// Reads a file's text (ORTI data cleared first, and again when a read
// error is raised).
void orti_read_text(task_state& t, const std::string& text);
void orti_read_file(task_state& t, const char* path);

// The type of an item's attribute as a display width (base types).
int orti_base_width(int type);
// A value formatted through a type code (`size`: the expression's own size
// for type 0).
std::string orti_format_value(task_state& t, uint64_t value, int type, int size);
// The value of an attribute value item: 0 and the value, -1 for an
// expression that does not compile, else another evaluator error.
int orti_value_of(task_state& t, int item, uint64_t* value, int* size, std::string* error = nullptr);

// Task services.
int orti_task_list(task_state& t, uint32_t* out, int max);
uint32_t orti_task_by_name(task_state& t, const char* name);
std::string orti_task_name(task_state& t, uint32_t magic);
std::string orti_service_name(task_state& t, uint32_t value);
std::vector<int> orti_stack_objects(const task_state& t);
// The stack of a STACK instance; false when it has no start or size.
bool orti_stack_of(task_state& t, int instance, uint32_t* start, uint32_t* end);
int orti_task_context(task_state& t, uint32_t magic, std::vector<task_register>* out);
void orti_build_state_table(task_state& t);
// The built-in TASK.CONFIG function with ORTI loaded.
uint32_t orti_config_function(const task_state& t, const char* text);

// The type declarations, in file order.
std::vector<int> orti_types(const task_state& t);
// The lines of the display window of a type: header first. A value whose
// evaluation fails other than by syntax ends the lines and gives the
// evaluator's message key in *error.
std::vector<std::string> orti_window_lines(task_state& t, int type_item, std::string* error);

}  // namespace ksx
