// The CACHE command group over the debugger core's cache model: the dump
// window of the cache images, the lists of what the caches hold, the
// comparison of cached lines with memory, the flush of the PPC403 caches,
// and the name of the cache control registers' description file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/cache_model.h"

namespace ksx {

struct data_state;
struct window_address;
struct window_record;
struct debugger_state;
struct cpu_profile;

// The dump window: its content width (9 x line words + 70), header and
// the text of line e (set e / ways, way e % ways) after the address column.
int cache_dump_width(const cache_descriptor& c);
std::string cache_dump_header(const cache_descriptor& c, cache_family f, int code);
std::string cache_dump_line(const cache_descriptor& c, cache_family f, int code, int entry, bool all);
// The access class of the addresses the dump shows for the cache.
uint32_t cache_tag_class(cache_family f, int code);

// The first byte of a valid line that differs from `memory` (the line's
// bytes read at its tag): its offset in the line, or -1. Split-valid lines
// compare their valid halves only.
int cache_line_difference(const cache_way& w, const uint8_t* memory, int line_bytes, bool split_valid = false);

// CACHE.view's description file by the CPU family ("" for none).
std::string cache_description_file_name(const cpu_profile& p);
// Whether the CPU family has cache views.
bool cache_views_offered(const cpu_profile& p);
// The CPU selection and the replay's context: the CACHE group is unlocked
// when the CPU family has cache views or the replay supplies the context,
// else locked.
struct debugger_state;
void cache_commands_update(debugger_state& d);

// What the CACHE lists open their windows in: the memory views' state
// (none: the lists are not offered).
struct cache_views_state {
    data_state* data = nullptr;
};
cache_views_state& cache_views();
void cache_views_reset();

// Compares every valid line of the cache with memory at its tag: the first
// differing byte's address (then also the tracking and last address), or
// false. Read errors raise the emulator error.
bool cache_compare(debugger_state& d, int code, address_value* difference);
// Marks the images stale and writes the cache's size in zero bytes to the
// PPC403's array class of the cache (IC 0xA0000, DC 0xB0000).
void cache_flush(debugger_state& d, int code);

// The menus' window address of a dump window: the selected line.
bool cache_dump_window_address(window_record* w, window_address* out);

void cache_group_command(const cmd_call& call);
extern const command_record cache_commands[];

}  // namespace ksx
