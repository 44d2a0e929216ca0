// The emulator line's own hardware requests: the commands of its event
// counter (request 22), its mapping hardware (request 21: a query with
// three words answered in place, or data bytes) and its memory map as the
// probe reports it (request 25: the MAP window's RAM lines and
// MAP.RAMSIZE()).
//
// A request that fails sets and reports the emulator error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct debugger_state;

// Size of a map entry of the reply.
inline constexpr uint32_t emulator_map_entry_size = 16;

// Request 22 with its two parameter bytes (bytes 9 and 10); the result.
uint8_t emulator_request_22(debugger_state& d, uint8_t first, uint8_t second);
// The event counter's request 22 on an on-chip event: byte 9 the event's
// code, byte 10 prescaler 1, and parameter 1 the mark
// `emulator_counter_onchip` (0 there: byte 9 is a source of the emulator's
// own table). The result.
inline constexpr uint32_t emulator_counter_onchip = 1;
uint8_t emulator_counter_event_request(debugger_state& d, uint8_t code);

// The three words of a request 21 query: sent at parameters 1-3, the reply's
// words (data bytes 0, 4 and 8) come back in place.
struct emulator_query_words {
    uint32_t address = 0, length = 0, space = 0;
};
// Request 21 with the 16-bit selector in bytes 9 and 10; the result.
uint8_t emulator_request_21_query(debugger_state& d, uint16_t selector, emulator_query_words& words);
// Request 21 carrying `length` data bytes; 1 without a request off the
// emulator line.
uint8_t emulator_request_21_data(debugger_state& d, uint16_t selector, const uint8_t* data, uint32_t length);

// The sum of the entries' sizes (the word at entry offset 0); 0 off the
// emulator line (no request is sent) and when the request fails.
uint64_t emulator_map_ram_size(debugger_state& d);
// The same sum over a reply's entries (`length` bytes of them).
uint64_t emulator_map_ram_sum(const uint8_t* entries, uint32_t length);
// The MAP window's line for one entry of the reply.
std::string emulator_map_entry_line(const uint8_t* entry);
// The lines of every entry; none off the emulator line and when the
// request fails.
std::vector<std::string> emulator_map_list(debugger_state& d);

}  // namespace ksx
