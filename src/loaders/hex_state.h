// The state of the text image formats (Intel hex, S-records, TekHex and
// the ASCII hex, octal and dump images) between the calls of one load or
// save: their options, the block being gathered, the bases of the address
// records, the symbol scopes of the S-record dialect and the framing
// characters of the ASCII images. Each format's prepare routine resets it.
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct symdb_module;

struct hex_scratch {
    // Options.
    uint32_t offset = 0;          // OFFSET: added to every address
    bool nocombine = false;       // Intel hex NOCOMBINE
    uint32_t unit = 1;            // Intel hex address unit (ADDR16/24/32)
    bool type4 = false;           // Intel hex TYPE4 on saving

    // Reading.
    bool started = false;
    int pushback = -1;            // a character read ahead, -1 none
    uint32_t segment_base = 0;    // Intel hex type-2 records
    uint32_t linear_base = 0;     // Intel hex type-4 records
    std::vector<uint8_t> block;   // the bytes gathered for one target write
    uint32_t block_start = 0;     // their address (before bases and OFFSET)
    uint32_t tek_sum = 0;         // the TekHex running digit sum

    // The S-record symbol dialect.
    symdb_module* global_module = nullptr;
    symdb_module* module = nullptr;   // the current module, none at start
    bool skip_first_dollar = true;

    // Saving: the base of the last extended address record written.
    uint64_t save_base = 0;

    // ASCII images.
    int radix = 16;
    int start_char = -1;          // -1: none
    int end_char = -1;
    int address_end = ',';        // the address terminator
    int separator = ' ';          // the value separator
    int frame_state = 0;          // 0 before the start, 1 inside, 2 after the first saved block
    uint32_t current = 0;         // the address of the next byte
    uint32_t sum = 0;             // the running sum of the data (16 bits)
    int64_t expected = -1;        // saving: the address the next byte in the file has
    uint32_t dump_limit = 0;      // the data columns of a dump (0: to the line end)
};

}  // namespace ksx
