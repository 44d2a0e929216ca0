// User names of the Sornix probe's channels, and the words and groups built
// from them: the NAME group of the SX device, its STOre lines, and the name
// lookups of the timing-trigger language (W.NAME, G.NAME).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// The NAME group's rows.
const command_record* sx_name_table();
// The STOre lines of the NAME item (ending with an empty line).
std::vector<std::string> sx_name_store_lines();
// Counts the changes of names, words and groups (list windows redraw).
uint32_t sx_names_generation();
void sx_names_generation_reset();
// Resets every channel name and attribute, deletes every word and group.
void sx_names_reset_all();

// Lookups at text[at..] (a name of letters, digits and '_'): a word's
// channels ended by -1, or a group's members' channels ended by -1; null
// when there is no such word or group. `used`: the characters of the name.
const std::vector<int>* sx_word_channels(std::string_view text, size_t at, size_t& used);
const std::vector<int>* sx_group_channels(std::string_view text, size_t at, size_t& used);

}  // namespace ksx
