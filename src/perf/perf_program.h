// PERF program files (".ps"): one address range or symbol name per line,
// with a label that names the entry; ";" and "//" begin comments. The
// parser is separate from the symbol and expression side (a resolver turns
// one argument into a range) so that it can be driven on its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "perf/perf_table.h"

namespace ksx {

inline constexpr size_t perf_program_max_ranges = 1024;

struct perf_program_range {
    int line = 0;  // from 1, counting every line of the text
    uint32_t start = 0, start_class = 0, end = 0, end_class = 0;
    std::string label;
};

struct perf_program_error {
    std::string key;        // empty: no error
    std::string params[2];  // message parameters 0 and 1
    int line = 0;
    size_t offset = 0;      // of the failing argument in the text
};

// What one argument is: no range (a single address, another kind), a
// range, or an error (its key set).
enum perf_resolve_result : int { prr_none = 0, prr_range = 1, prr_error = 2 };
struct perf_resolver {
    // argument: the label text (the argument up to the comment).
    perf_resolve_result (*resolve)(void* context, const std::string& argument, perf_program_range& out,
                                   std::string& error_key) = nullptr;
    // The space key of a class when ranges are compared per space.
    uint32_t (*space_of)(void* context, uint32_t offset, uint32_t access_class) = nullptr;
    void* context = nullptr;
};

// The first pass: the ranges of a text, checked for overlaps and count.
// False with the error filled.
bool perf_program_parse(const std::string& text, const perf_resolver& resolver, bool mmuspaces,
                        std::vector<perf_program_range>& out, perf_program_error& error);
// The label of a line from the start of its argument: up to the end of
// the line or a comment, trailing blanks removed, at most 255 characters.
std::string perf_program_label(const std::string& line, size_t from);

// The text PERF.ToProgram compiles: one line per shown entry.
std::string perf_program_to_text(const perf_state& p);

// Compiles a text with the system's resolver and sets mode PROGRAM; an
// error is raised by message key and leaves the table as it was.
void perf_program_compile(perf_state& p, const std::string& text, const std::string& name);
void perf_program_recompile(perf_state& p);
void perf_program_text_free(perf_state& p);

}  // namespace ksx
