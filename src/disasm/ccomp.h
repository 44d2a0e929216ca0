// Compressed code: the frame's side of the MPC5xx code compression. It
// chooses and initialises the compression model for the selected
// processor, translates blocks of compressed code into instruction lists
// (with a block cache that compares the code words, so changed memory is
// translated anew), converts between compressed addresses (class field
// 0x1107, offsets counting stream positions) and native word addresses,
// finds decodable starting points, resolves branch targets, patches a
// breakpoint into the stream and prints offsets inside compressed code as
// instruction counts ("3i").
//
// Second generation: offset = code word index × 16 + the position inside
// the word in 2-bit units. First generation (built-in tables): the class
// byte and the offset give the word index and the two streams' positions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disasm/cmodel.h"

namespace ksx {

inline constexpr int ccomp_error = 122;   // "#emu_errdecomp"
inline constexpr uint32_t ccomp_class = 0x11070000u;
inline constexpr uint32_t ccomp_program_class = 0x11100000u;
inline constexpr uint32_t ccomp_model_first_555 = 0x30100000u;
inline constexpr uint32_t ccomp_model_first = 0x31000000u;

struct ccomp_address {
    uint32_t offset = 0;
    uint32_t access_class = 0;
};

// One translated instruction: its address, the form under which it is
// decoded (the same in the second generation) and its word (0: a gap).
struct ccomp_entry {
    uint32_t address = 0;
    uint32_t alternate = 0;
    uint32_t word = 0;
};

// What the frame needs of the debugger: code memory, the compressed-code
// symbols, the error state.
struct ccomp_services {
    // Reads length bytes of code at a native address: 1, or the error.
    int (*read_code)(void* self, ccomp_address at, uint8_t* buffer, int length);
    // The start of the compressed-code symbol (class 0x11070000) that
    // holds the address, or of the next one after it (`next`): true when
    // there is one.
    bool (*symbol_start)(void* self, ccomp_address at, bool next, uint32_t* start);
    void (*set_error)(void* self, int code);
    void* self;
};

struct ccomp_block_entry {
    uint32_t key_offset = 0, key_class = 0, words = 0, stamp = 0, end = 0;
    std::vector<uint32_t> code;
    std::vector<ccomp_entry> entries;
};
struct ccomp_start_entry {
    uint32_t key_offset = 0, key_class = 0, words = 0, stamp = 0, result = 0;
    std::vector<uint32_t> code;
};
struct ccomp_offset_entry {
    uint32_t base = 0, address = 0, stamp = 0;
    int32_t index = -1;
};

inline constexpr int ccomp_block_slots = 64;
inline constexpr int ccomp_start_slots = 32;
inline constexpr int ccomp_offset_slots = 256;
inline constexpr uint32_t ccomp_table_max = 2000;

struct ccomp_state {
    int generation = 0;            // 0 none, 1 first, 2 second
    int built_generation = -1;
    int shift = 4;
    int step_unit = 4;             // the list windows' backward step
    cmodel_record model;
    std::vector<ccomp_entry> table;   // the last translation, closed by (end, end, 0)
    uint32_t count = 0;
    uint32_t end = 0;
    std::vector<ccomp_block_entry> blocks;
    std::vector<ccomp_start_entry> starts;
    std::vector<ccomp_offset_entry> offsets;
    uint32_t block_uses = 0, start_uses = 0, offset_uses = 0;
    ccomp_services services{};
};

// After a change of processor or of SYStem.Option CCOMP.
void dis_alloc_tables(ccomp_state& c, bool compression_on, int generation, bool vle, uint32_t first_model,
                      const uint8_t* vocabulary, size_t vocabulary_size);
// A vocabulary image (SYStem.LOADVOC, ELF ".sqz_dib_data"): 1, or 0 when
// the image was refused.
int ccomp_load_vocabulary(ccomp_state& c, const uint8_t* image, size_t size);
void ccomp_clear_caches(ccomp_state& c);

ccomp_address dis_make_cache_key(const ccomp_state& c, ccomp_address a);
ccomp_address ccomp_from_native(const ccomp_state& c, ccomp_address native, uint32_t position);
int32_t dis_page_distance(const ccomp_state& c, uint32_t a, uint32_t b);
int ccomp_patch_size(const ccomp_state& c);

// Translates n code words from a compressed address into c.table: 1, 122,
// or a memory read error.
int dis_fetch_code_cached(ccomp_state& c, ccomp_address a, uint32_t n);
// The code words at the key (ccomp_patch_size bytes, first stream bit in
// bit 31) with the instruction at `a` turned into the model's breakpoint
// code; 1 or 122.
int ccomp_patch_breakpoint(ccomp_state& c, ccomp_address key, ccomp_address a, const uint32_t in[], uint32_t out[]);
// Copies the bits of the breakpoint code at `a` back from the words saved
// before the patch, every other bit of `current` kept (so a breakpoint
// beside it in the same words stays); 122 when the code is not there.
int ccomp_restore_breakpoint(ccomp_state& c, ccomp_address key, ccomp_address a, uint32_t current[],
                             const uint32_t saved[]);
int ccomp_instruction_address(ccomp_state& c, ccomp_address a, ccomp_address* out);
int ccomp_from_trace(ccomp_state& c, ccomp_address* a, uint32_t flags);
int ccomp_find_block_start(ccomp_state& c, ccomp_address* a, uint32_t rows);
int dis_resolve_address(ccomp_state& c, ccomp_address a, ccomp_address* out);
// The target of a relative branch in compressed code: 1 with its
// compressed address; 0 when it cannot be found (the first generation then
// leaves the target's word and upper position in the offset form).
int ccomp_branch_target(const ccomp_state& c, ccomp_address a, uint32_t word, uint32_t* out);
// The same for a running core at the instruction's compressed address,
// the code words read through `read` (big-endian words at byte addresses).
int ccomp_branch_target_running(const ccomp_state& c, ccomp_address a, uint32_t word, uint32_t* out,
                                uint32_t (*read)(void* context, uint32_t address), void* context);
// The code words a running core reads for one instruction at the key.
inline constexpr uint32_t ccomp_fetch_words = 4;
// One instruction at a compressed address, decoded from the code words
// read at its key (dis_make_cache_key): 1 with its word and the next
// instruction's address, 0 when the model's breakpoint code is there,
// 122 when nothing decodes. Sets no error and keeps no cache: the caller
// is a running core.
int ccomp_decode_one(const ccomp_state& c, ccomp_address a, const uint32_t* words, uint32_t n, uint32_t* word,
                     uint32_t* next);
// "3i" for an instruction start, the byte difference ("0x6") otherwise,
// "xi" when nothing can be translated.
std::string ccomp_format_offset(ccomp_state& c, uint32_t base, uint32_t address, uint32_t access_class);

}  // namespace ksx
