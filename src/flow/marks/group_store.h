// Address groups: named sets of address ranges with a colour, an enabled
// switch and a hidden switch. Every address that lies in no enabled range
// belongs to the built-in group "other".
//
// The store keeps a pool of range entries, one summary per group name, the
// "other" record, the sorted index of the enabled ranges (which never
// overlap) and the sorted group list that the list window shows. Every
// change ends in `group_rebuild`, which invalidates every pointer into the
// index, the list and the summaries.
//
// The listing windows ask address by address through the address
// operations below (group of an address, hidden or shown, colour marker).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr_result.h"
#include "screen/window.h"

namespace ksx {

struct symdb_state;

inline constexpr int group_name_max = 32;
// The ranges one GROUP.Create holds.
inline constexpr int group_command_ranges_max = 32;

enum group_colour : uint8_t {
    gc_none = 0,
    gc_black,
    gc_maroon,
    gc_green,
    gc_olive,
    gc_navy,
    gc_purple,
    gc_teal,
    gc_silver,
    gc_grey,
    gc_red,
    gc_lime,
    gc_yellow,
    gc_blue,
    gc_fuchsia,
    gc_aqua,
    gc_white,
    group_colour_count,
};
// Keyword of a colour (NONE..WHITE).
const char* group_colour_keyword(int colour);
// The marker cell of a colour (1-16): the core's group colour cells.
window_cell group_colour_cell(int colour);

// One range of one group; also the per-group summaries and "other".
struct group_entry {
    address_value start{};  // class resolved
    address_value end{};
    uint32_t space = 0;     // the start's space key (compared while spaces are kept)
    address_value key{};    // lowest start among the enabled ranges of the group
    uint8_t summary = 0;    // 1 summaries and "other"
    uint8_t kind = 2;       // 2 ranges and "other", 1 summaries
    uint8_t used = 0;       // 0 a free slot
    uint8_t enabled = 1;    // in a summary 2: mixed
    uint8_t colour = 0;
    uint8_t hidden = 0;     // in a summary 2: mixed
    char name[group_name_max + 1] = {};
    uint32_t reserved = 0;
};

struct group_store {
    std::vector<group_entry> pool;  // empty: no groups at all
    size_t search = 0;              // where the next free slot is looked for
    bool search_none = false;       // the last scan found no free slot
    std::vector<group_entry> summaries;
    group_entry other;
    std::vector<const group_entry*> index;  // used and enabled ranges, sorted
    std::vector<const group_entry*> list;   // ranges, summaries and "other", sorted
    int cache = -1;                         // index position of the last hit
    uint32_t changes = 0;                   // incremented by every rebuild
    // Also incremented when the enabled ranges change (windows that filter
    // by group evaluate again).
    uint32_t range_changes = 0;
    // Where space keys come from and whether spaces are compared (null:
    // classes as they are, spaces not kept).
    symdb_state* symbols = nullptr;
};

void group_store_init(group_store& g);

// --- address operations -----------------------------------------------------------
bool groups_exist(const group_store& g);
const group_entry* group_find_entry(group_store& g, const address_value& a);
int group_filter_active(const group_store& g);
int64_t group_index_at_address(group_store& g, const address_value& a);
// False when there are no groups.
bool group_start_at_address(group_store& g, const address_value& a, address_value* out);
int address_group_enabled(group_store& g, const address_value& a);
// The cell draw_group_marker writes; false when it writes none.
bool group_marker_cell(group_store& g, const address_value& a, window_cell* out);
void draw_group_marker(group_store& g, const address_value& a);
void draw_group_blank_if_no_groups(const group_store& g);
void draw_group_blank_if_groups(const group_store& g);
std::string group_name_at_address(group_store& g, const address_value& a);
std::string group_name_proposals(const group_store& g);

// --- store operations ---------------------------------------------------------------
// The space key under which an address is compared.
uint32_t group_space_key(const group_store& g, const address_value& a);
void group_add_range(group_store& g, address_value start, address_value end, const char* name, int enabled,
                     int colour, int hidden);
void group_rebuild(group_store& g, bool refresh);
void group_reset(group_store& g);
bool group_name_is_other(const char* name);

// Selection of GROUP.Delete, SHOW, HIDE, ENable, DISable, COLOR.
struct group_match {
    enum kind_t : uint8_t { all, by_name, by_range } kind = all;
    std::string name;
    address_value start{}, end{};
};
bool group_entry_matches(const group_store& g, const group_entry& e, const group_match& m);
// Removes the enabled range entries that match; rebuilds.
void group_delete(group_store& g, const group_match& m);
// Removes every used entry of the name, enabled or not, or with a range
// only the entry of that name and range; rebuilds. Returns copies of the
// removed entries.
std::vector<group_entry> group_remove(group_store& g, const char* name, const address_value* start, const address_value* end);
enum group_attribute : uint8_t { ga_hidden, ga_enabled, ga_colour };
// Sets the attribute of every used entry that matches; "other" follows a
// name match of "other" for hidden and colour.
void group_set_attribute(group_store& g, const group_match& m, group_attribute what, int value);

// Text of an entry's range: mode 0 plain command form, 1 symbolic command
// form, 2 symbolic display form. `plain` writes the plain form of a start
// and end (column: the fixed-width form), `symbolic` the symbolic one
// (empty: none), `address` one address in command form.
struct group_range_formatter {
    std::string (*plain)(void* context, const address_value& start, const address_value& end, bool column);
    std::string (*symbolic)(void* context, const address_value& start, const address_value& end, int mode);
    std::string (*address)(void* context, const address_value& a);
    void* context;
};
std::string group_format_range(const group_entry& e, int mode, const group_range_formatter& f);

// The STOre lines of the GROUP item (the empty line that ends it last).
std::vector<std::string> group_store_lines(const group_store& g, bool symbolic, const group_range_formatter& f);

// --- the list window's model --------------------------------------------------------
// The zone of a column of the list window (0 name, 1 marker, 3 enable,
// 4 hide, 5 colour).
enum group_zone : uint8_t { gz_name = 0, gz_marker = 1, gz_enable = 3, gz_hide = 4, gz_colour = 5 };
int group_list_zone(int column);
// One line of the list window (text without the marker cell).
std::string group_list_line(const group_entry& e, const group_range_formatter& f);
std::string group_list_header();
// The command of the activation, zone click and delete events for a record
// (empty: none).
std::string group_activation_command(const group_entry& e, int zone, const group_range_formatter& f);
std::string group_zone_click_command(const group_entry& e, int zone, const group_range_formatter& f);
std::string group_delete_command(const group_entry& e, const group_range_formatter& f);

}  // namespace ksx
