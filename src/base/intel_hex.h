// The Intel-hex programming files of the probes' logic (SYStem.PLOAD and
// ALOAD, LOADPLD and PLDLOAD of the logic-analyser probe, LOADAPEX and
// LOADACEX of the Dravonel probe): data records (type 0) land at their
// address plus the base of the last extended-linear-address record (type
// 4); other types are ignored. Lines starting with a blank or '$' are
// comments, Ctrl-Z ends the text. The reader works on bytes in memory and
// never raises; its callers turn the result into their messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

enum class intel_hex_result : int {
    ok = 0,
    illegal = 1,        // "!!illegal file": a stray character, a bad data digit, an end beyond the buffer
    illegal_field = 2,  // "illegal file": inside the count, address, type or checksum field
};

struct intel_hex_image {
    std::vector<uint8_t> bytes;  // half the text's size, unwritten bytes the fill
    uint32_t end = 0;            // the highest end a data record wrote
    int checksum_errors = 0;     // records with a wrong sum (kept all the same)
};

// Reads the text into `out`: an image can be at most half the text long
// (two digits a byte).
intel_hex_result intel_hex_read(const uint8_t* text, size_t size, uint8_t fill, intel_hex_image& out);

}  // namespace ksx
