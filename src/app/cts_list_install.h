// The CTS list window's questions (the annotated lines, folding, More and
// Less, the matching call) answered by the system's CTS state and symbols.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct system_record;

void cts_list_install(system_record& s);

// The text of the line record that starts at an instruction's address (at
// most ten lines of it; none where no record starts there): the source
// lines of the CTS list and of the trace list.
std::vector<std::string> source_text_at(uint32_t address, uint32_t access_class);

}  // namespace ksx
