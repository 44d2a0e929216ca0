// sYmbol.LSTLOAD: source-level debugging of an assembler module from the
// assembler's listing file. The listing's source text goes into the source
// text cache and its listed addresses become line records of the module.
// Four listing dialects are read; "KSX-OFF" and "KSX-ON" in a comment
// switch the reading off and on, "KSX-ORG" starts a new address chain.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct cmd_call;
struct symdb_state;

enum listing_format : int {
    lst_hpasm = 0,
    lst_hpasm2 = 1,
    lst_iar = 2,
    lst_ghills = 3,
};

// A line record the listing produced.
struct listing_record {
    uint32_t start = 0;
    uint32_t end = 0;        // start - 1 until the next address closes it
    int32_t line = 0;        // first source line covered
    int32_t column = 0;      // last source line covered
    int64_t cache_offset = -1;
};

// The parser's state over one listing.
struct listing_parser {
    listing_format format = lst_hpasm;
    uint32_t base = 0;
    bool on = true;
    int current = -1;              // index of the current record, -1 none
    int64_t pending_offset = -1;   // cache position of the first text line since the last record
    int32_t pending_first = 1;     // IAR, GHILLS: its listing line number
    size_t text_column = 0;
    uint64_t position = 0;         // cache position of the next text line
    std::vector<listing_record> records;
    std::string text;              // the text lines written, each ended by a line feed
    // The cache position of each listing line number that wrote text
    // (index n - 1).
    std::vector<uint64_t> line_positions;
};

// Reads one listing line: 0 taken or ignored, -1 malformed ("#load_wrongitem").
int listing_parse_line(listing_parser& p, const std::string& line);

// The source file name of a listing: its last path component with the
// extension from the last '.' replaced.
std::string listing_source_name(const std::string& listing, const char* extension);

// sYmbol.LSTLOAD.<format> <module> <file> [<address>]; the format is the
// record's parameter.
void symbol_lstload_command(symdb_state& st, const cmd_call& call);

}  // namespace ksx
