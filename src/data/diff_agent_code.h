// The built-in agent of the differential download: the code bytes of
// tools/target/diff_agent.S, assembled when the program is built (empty
// when the cross assembler was missing).
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

extern const uint8_t diff_agent_code[];
extern const size_t diff_agent_code_size;

}  // namespace ksx
