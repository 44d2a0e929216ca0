// List items of the Sornix recordings: the column and search items every
// view of a recording names (probe channels, user words and groups, time
// columns and a few special columns), their vocabulary built from the
// probe's channel configuration, the parser of item lists with display
// formats and a record or range argument, the value, print, search and
// change rules of each item kind, and the parser of plain channel sets.
//
// The vocabulary lives for the process and is rebuilt as a whole by
// `sx_item_tables_build`. A parse works on one `sx_item_parse` at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sxprobe/sx_analyzer.h"

namespace ksx {

struct sx_list_item;
struct sx_item_value;
struct sx_item_eval;

// Flag bits of an item.
enum : uint32_t {
    sxi_search_operator = 6,  // the whole word: AT, OR
    sxi_analyzer = 0x10,      // analyser channel; member of ALL
    sxi_view_default = 0x20,  // single-record view's default set
    sxi_pattern_bit = 0x100,
    sxi_pattern_default = 0x200,
    sxi_word_list = 0x800,
    sxi_time = 0x10000,
    sxi_word = 0x20000,
    sxi_bit = 0x40000,
    sxi_len = 0x80000,
    sxi_diag = 0x100000,
    sxi_needs_previous = 0x200000,
};
// Number formats of word items (low four bits; 0x10 signed).
enum : uint8_t { sxf_hex = 0, sxf_decimal = 1, sxf_binary = 2, sxf_ascii = 3, sxf_signed = 0x10 };
// Uses of a parse (low four bits of the mode) and mode flags.
enum : uint32_t {
    sxu_list = 0,
    sxu_timing = 1,
    sxu_search = 2,
    sxu_compare = 3,
    sxu_mask = 0x0F,
    sxm_widen = 0x10,
    sxm_pattern_bits = 0x40,
    sxm_pattern_recording = 0x80,
};
// Kinds of plain arguments a list command takes.
enum : int { sxk_none = 0, sxk_range = 1, sxk_range_scale = 2, sxk_compare = 3, sxk_record = 4 };

// The recording an evaluation reads: the copy and its channel map, a reader
// of neighbouring records and the reference times.
struct sx_item_source {
    const sx_copy* copy = nullptr;
    const sx_channel_map* map = nullptr;
    bool pattern = false;
    bool big_endian = true;  // the target's byte order (ASCII words)
    std::function<bool(int32_t, sx_record&)> read;
    int64_t trigger_time = 0, ref_time = 0, zero_time = 0;
};

// One record under evaluation; the neighbour offsets of ti.Back/ti.Fore are
// relative to `number` (0 when no neighbour is known).
struct sx_item_eval {
    const sx_item_source* src = nullptr;
    int32_t number = 0;
    const sx_record* record = nullptr;
    int previous_offset = -1, next_offset = 1;
    // The previous-record buffer of a search (ti.Zero compares against it).
    const sx_record* previous = nullptr;
    bool search_neighbours = false;
};

using sx_print_fn = void (*)(const sx_item_eval& e, const sx_list_item& it, std::string& out);
using sx_value_fn = int64_t (*)(const sx_item_eval& e, const sx_list_item& it);
using sx_test_fn = int (*)(const sx_item_eval& e, const sx_list_item& it, const sx_item_value& v);
using sx_parse_fn = void (*)(const sx_list_item& it, sx_item_value& v);
using sx_change_fn = int (*)(const sx_item_eval& e, const sx_list_item& it, const sx_record& other);

struct sx_list_item {
    uint32_t flags = 0;
    std::string name;  // column title; 12 characters in the tables
    int width = 0;
    sx_print_fn print = nullptr;
    uint8_t byte_count = 0;
    sx_value_fn value = nullptr;
    uint8_t byte_index = 255;  // '$': needs the previous record
    uint8_t format = 0;        // bit mask, or the number format of a word
    sx_test_fn test = nullptr;
    sx_parse_fn parse = nullptr;
    sx_change_fn change = nullptr;
    int32_t channel = -1;
    std::vector<int32_t> channels;  // a word's channels
    const sx_list_item* origin = nullptr;
    uint8_t polarity = 0, config = 1, colour = 0;
    // The keyword of the table entry: abbreviation and full name (empty
    // when it equals the abbreviation), and the table's letter
    // ('x', 's', 'p', 'w', or 0 for the fixed items).
    std::string key_abbrev, key_full;
    char table = 0;
};

// The value read after a search item.
struct sx_item_value {
    enum kind_t : uint8_t { none, level, equal, mask, range, time_range, offset } kind = none;
    uint64_t value = 0, mask_bits = 0, to = 0;
    int64_t t_from = 0, t_to = 0;
    int32_t n = 1;
};

// A user group: references to its member items.
struct sx_item_group {
    std::string name;
    std::vector<const sx_list_item*> members;
};

// The result of a list parse.
struct sx_item_list {
    std::vector<sx_list_item> items;
    std::vector<sx_item_value> values;  // search use: one per item
    int32_t first = sx_no_record, last = sx_no_record;
    int32_t compare_start = sx_no_record;
    int64_t scale = 0;
    bool scale_given = false;
    bool options_follow = false;  // a '/' ended the items
};

// The vocabulary (rebuilt by sx_item_tables_build).
struct sx_item_tables {
    std::vector<sx_list_item> x, s, p, time, special;
    std::vector<sx_list_item> words;   // 256 slots; empty name: free
    std::vector<sx_item_group> groups; // 256 slots
    bool extended = false;             // the probe's extended channel configuration
    int channels_per_module = 32, modules = 32;
    int direct_channels = 64;
};
sx_item_tables& sx_items();
// Forgets the vocabulary, the words and the groups (program reset).
void sx_items_reset();

// (Re)builds the vocabulary from the copy's channel configuration; user
// words and groups stay.
void sx_item_tables_build(const sx_copy& c);
// Rebuilds only when the channel configuration differs from the tables'.
void sx_item_tables_refresh(const sx_copy& c);

// Parses the argument list of the current command line into `out` (items
// up to `capacity`); returns the item count. Raises the command errors.
int sx_list_begin(const sx_copy& c, int kind, uint32_t mode, sx_item_list& out, int capacity);
// Reads one item; 0 when the word is no item and `quiet`, else the syntax error.
int sx_list_one(const sx_copy& c, uint32_t mode, bool quiet, sx_item_list& out, int capacity);

// Default sets (appended to `out`).
void sx_default_analyzer_set(const sx_copy& c, uint32_t mode, sx_item_list& out, int capacity);
void sx_default_pattern_set(uint32_t mode, sx_item_list& out, int capacity);
void sx_default_view_set(const sx_copy& c, uint32_t mode, sx_item_list& out, int capacity);
void sx_default_protocol_set(uint32_t mode, sx_item_list& out, int capacity);

// Channel sets of the analyser's selections: mode 0 Word, Group, Soc;
// 1 also eXt; 2 eXt and TRIGGER/ASYNC/BUSA/CLOCK (0x10000 + 0..3).
int sx_channel_set_parse(const sx_copy& c, int mode, std::vector<int32_t>& out);

// Name lookups.
const sx_list_item* sx_item_by_letter(char letter, const std::string& name);
const sx_list_item* sx_item_by_name(const std::string& typed);  // "X.12", "W.NAME", "S.40"
std::string sx_item_channel_name(int32_t channel);
// Every name with its letter: groups and words unless mode 2; x and s;
// pattern bits in mode 3.
void sx_item_names(int mode, const std::function<void(char, const std::string&)>& fn);

// Evaluation.
int64_t sx_item_value_of(const sx_item_eval& e, const sx_list_item& it);
// The column text of the item for the record (exactly `it.width` wide).
std::string sx_item_print(const sx_item_eval& e, const sx_list_item& it);
// 0 when every test of one alternative of a search array matches.
int sx_item_search_match(const sx_item_eval& e, const sx_item_list& l);

// A title centred in the 12 characters of a table entry.
std::string sx_item_centred(const std::string& title);

// User words and groups (the name commands fill them); -1 when full.
int sx_word_define(const std::string& name, const std::vector<int32_t>& channels);
int sx_group_define(const std::string& name, const std::vector<const sx_list_item*>& members);
void sx_words_groups_clear();

}  // namespace ksx
