// Bookmarks: named marks on a code or data address, a source line, a record
// of a trace source or a point in time of the trace.
//
// The table keeps the bookmarks in creation order with three sorted
// indexes (address, record, time) rebuilt after every change. The source
// and disassembly lists and the trace list ask `bookmark_in_range` and
// `bookmark_marks_record` to mark their lines; the argument reader turns a
// quoted bookmark name into its address (`bookmark_address_by_name`).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

struct trace_source;

inline constexpr int bookmark_name_max = 32;
inline constexpr size_t bookmark_text_max = 4095;
inline constexpr size_t bookmark_file_max = 511;
// The record of a bookmark that is not on a record of the given source.
inline constexpr int64_t bookmark_other_record = int64_t(0xEFFFF000u);

struct bookmark {
    std::string name;
    int64_t time = 0;
    bool has_time = false;
    int64_t record = 0;  // record × 65536 + sub-entry
    const trace_source* source = nullptr;
    bool has_record = false;
    address_value address{};
    uint32_t space = 0;  // the address's space key
    bool has_address = false;
    std::string address_text;
    bool has_address_text = false;
    std::string file;
    int32_t line = 0;
    bool has_line = false;
};

// What resolving needs of the debugger and the symbols.
struct bookmark_services {
    void* context = nullptr;
    // Parses an address text; false when it does not parse.
    bool (*parse_address)(void* context, const std::string& text, address_value* out) = nullptr;
    // The space key of an address (the class reduced).
    uint32_t (*space_key)(void* context, const address_value& a) = nullptr;
    // Whether addresses are compared by space first.
    bool (*spaces_kept)(void* context) = nullptr;
    // The source line holding an address; false when none.
    bool (*line_at)(void* context, const address_value& a, std::string* file, int32_t* line) = nullptr;
    // The record of a source at a time (false: none); the trace views' time
    // origin.
    bool (*record_at_time)(void* context, const trace_source* source, int64_t time, int64_t* record) = nullptr;
    int64_t (*time_origin)(void* context) = nullptr;
};

struct bookmark_table {
    std::vector<bookmark> marks;  // creation order
    size_t capacity = 0;          // grows to 2 × capacity + 10
    std::vector<const bookmark*> by_address, by_record, by_time;
    uint32_t changes = 0;  // incremented by every rebuild
    bookmark_services services;
};

enum bookmark_action : uint8_t { bma_create = 0, bma_delete = 1, bma_toggle = 2 };

// The parts one command gives.
struct bookmark_parts {
    std::string name;
    bool has_address = false;
    address_value address{};
    bool has_address_text = false;
    std::string address_text;
    bool has_line = false;
    std::string file;
    int32_t line = 0;
    const trace_source* source = nullptr;
    bool has_record = false;
    int64_t record = 0;
    bool has_time = false;
    int64_t time = 0;  // relative to the time origin
};

void bookmark_apply(bookmark_table& t, int action, const bookmark_parts& p);
void bookmark_rebuild(bookmark_table& t);
void bookmark_reset(bookmark_table& t);

int bookmark_in_range(const bookmark_table& t, const address_value& a, uint32_t length);
int bookmark_marks_record(const bookmark_table& t, const trace_source* source, int64_t record, int64_t from,
                          int64_t to);
int bookmark_find_record(const bookmark_table& t, const trace_source* source, const char* name, int64_t* out);
int bookmark_address_by_name(const bookmark_table& t, const char* name, address_value* out);
int bookmark_list_for_source(const bookmark_table& t, const trace_source* source, int64_t* records, int64_t* times,
                             int n);
std::string bookmark_time_names(const bookmark_table& t);
// Empty with fewer than two time bookmarks.
std::string bookmark_time_name_pairs(const bookmark_table& t);
std::string bookmark_address_names(const bookmark_table& t);
void bookmark_set_record(bookmark_table& t, const trace_source* source, int64_t record_number);
void bookmark_refresh_symbols(bookmark_table& t);
// A new recording of the source; reference time: the new reference time
// when the source has time stamps (else no time is dropped).
void bookmark_source_changed(bookmark_table& t, const trace_source* source, bool has_reference_time,
                             int64_t reference_time);

// STOre lines of the BookMark item; `address_text` writes an address in
// command form.
std::vector<std::string> bookmark_store_lines(const bookmark_table& t,
                                              std::string (*address_text)(void*, const address_value&),
                                              void* context);

// The list window: record column text ("12." or "12.3.").
std::string bookmark_record_text(int64_t record);
std::string bookmark_list_header();
// The command the activation runs for a bookmark (with the source's
// command name for a record bookmark).
std::string bookmark_activation_command(const bookmark& b, const char* source_command);
std::string bookmark_edit_command(const bookmark& b);
std::string bookmark_delete_command(const bookmark& b);

}  // namespace ksx
