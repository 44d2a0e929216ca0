// The rows of a code list: what one refresh of an assembler list shows,
// built from target memory read in chunks with a per-byte validity mask,
// decoded through the disassembler and laid out in the columns of the
// window (code bytes, label, instruction with the Absolut or sYmbol
// layout); the backward search that finds the rows above a position; and
// the placement of the program counter or a tracked address between the
// margins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "disasm/dis_setup.h"
#include "disasm/dis_state.h"

namespace ksx {

// One row (seven words): address and class, length in bytes, the
// source-line record and the line within it, a line-start flag (-1 for an
// empty row) and the source file.
struct list_row {
    uint32_t address = 0;
    uint32_t access_class = 0;
    int length = 0;
    const void* line = nullptr;
    int line_number = 0;
    int line_start = 0;
    const void* file = nullptr;
};

// What a list reads through.
struct list_memory {
    // mem_read_with_status: 1 or the emulator's error; status[i] is 1 for a
    // readable byte and 0 for one that is not.
    int (*read_with_status)(void* context, dis_address at, int length, uint8_t* buffer, uint8_t* status);
    // The label of an address, cut to width (print_symbol_label_at); its
    // length, 0 for none.
    int (*label_at)(void* context, char* dst, dis_address at, int width);
    // The first source line that starts inside the instruction at an
    // address (after its first byte, before length bytes), 0 for none; may
    // be null (no line records).
    uint32_t (*line_inside)(void* context, dis_address at, int length) = nullptr;
    // What these are called with (the window's state).
    void* context = nullptr;
};

// The columns of a window, taken from SETUP.DIS when it opens.
struct list_columns {
    int code = 10;     // 2 times the code setting plus 2
    int label = 10;
    int mnemo = 25;
    int comment = 62;  // the comment setting plus 2
};
list_columns list_columns_from(const dis_setup& s);

// What one refresh of a code list shows.
struct list_view {
    dis_address start;
    bool has_end = false;  // an address range argument
    uint32_t end = 0;
    int rows = 0;  // rows the window shows
    bool has_tracked = false;  // the program counter or the tracked address
    uint32_t tracked = 0;
    bool second_family = false;  // instruction family 2 or more, or a Java address
};

struct list_text_row {
    list_row row;
    std::string text;
    // A source row's cells (character and attribute), coloured from the
    // source text cache; its text is the plain form of the same line.
    std::vector<uint32_t> cells;
    bool no_text = false;  // a source row whose text cannot be read
};

// Chunks of a refresh read at most this many bytes.
inline constexpr int list_chunk_max = 4090;
// The text of a row whose first byte cannot be read, and of a row cut short
// by a tracked address or a line inside the instruction.
inline constexpr const char* list_unreadable_text = "??????????";
inline constexpr const char* list_cut_text = "//////////";
// A row of compressed code whose stream bits hold no instruction.
inline constexpr const char* list_gap_text = "///gap///";
// Compressed code is translated in blocks of at most this many code words.
inline constexpr int list_ccomp_block_words = 1022;
// The mark after the code bytes of an instruction longer than the column.
inline constexpr char list_continuation_mark = 29;

// Builds the rows of an assembler list into out. Returns 1, or the read's
// error (out is then left as it was, so the window keeps its rows).
int list_build_code_rows(dis_state& dis, const list_memory& mem, const list_columns& cols, bool absolute,
                         const list_view& view, std::vector<list_text_row>& out);

// The backward search: the addresses of at most count rows that end at a
// position, found by decoding forward from (count + 10) * 4 bytes before it
// (not below lower_limit); at most 500 rows kept and 500 decode steps.
// Returns them oldest first.
inline constexpr int list_back_table = 500;
inline constexpr int list_back_steps = 500;
std::vector<uint32_t> list_rows_above(dis_state& dis, const list_memory& mem, dis_address position, int count,
                                      uint32_t lower_limit, bool second_family, int* steps_out = nullptr);

// The margins in rows of a window of h rows: bottom = h * bottom% / 100,
// head = h * head% / 100, reduced (the head first) until head + bottom < h.
void list_margin_rows(int h, int head_percent, int bottom_percent, int& head, int& bottom);

// Placing an address: when it is the address of one of the rows from row
// head to row h - bottom, the start stays; otherwise the new start puts it
// at row head (the rows above from the backward search). Returns the start.
uint32_t list_place_address(dis_state& dis, const list_memory& mem, const std::vector<list_text_row>& rows,
                            uint32_t current_start, dis_address address, int h, int head_percent, int bottom_percent,
                            bool second_family);

}  // namespace ksx
