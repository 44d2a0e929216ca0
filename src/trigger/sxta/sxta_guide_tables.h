// The timing analyser's editor guidance tables: the records a token of the
// trigger program marks (their help topics become the editor's help key),
// the tables offered as softkeys at each position of the program, and the
// probe-, radix- and diagnosis-dependent state of their records.
//
// Records and tables are constant; which records are locked (not offered)
// or inactive (never offered) is kept apart, in one state per guidance run
// (`sxta_guide_state`), set up by sxta_generate_softkeys and changed by the
// parser's record locks as it goes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/sxta/sxta_compiler.h"

namespace ksx {

enum sxta_guide_kind : uint8_t {
    sgk_end = 0,
    sgk_keyword = 1,
    sgk_include = 7,
    sgk_prompt = 11,
    sgk_subtable = 14,
    sgk_symbol = 17,
};
enum sxta_guide_flag : uint8_t {
    sgf_inactive = 0x40,  // never offered
    sgf_locked = 0x80,    // not offered
};

// The tables a record includes or opens.
enum sxta_guide_table : int {
    sgt_none = -1,
    sgt_program_start,
    sgt_declarations,
    sgt_command_position,
    sgt_instructions,
    sgt_level_start,
    sgt_label,
    sgt_condition,
    sgt_usernames,
    sgt_general,
    sgt_intertrigger,
    sgt_miscellaneous,  // the inline events (built by sxta_generate_softkeys)
    sgt_v24lines,
    sgt_operand_operators,
    sgt_operand_operators_letters,
    sgt_operator_operators,
    sgt_operator_operators_letters,
    sgt_prefixes,
    sgt_modes_sornix,
    sgt_modes_dravonel,
    sgt_address,
    sgt_event_counter,
    sgt_time_counter,
    sgt_selector,
    sgt_break_options,
    sgt_bus_options,
    sgt_out_options,
    sgt_sample_options,
    sgt_counter_options,
    sgt_flag_options,
    sgt_trigger_options,
    sgt_goto,
    sgt_comment,
    sgt_ext, sgt_group, sgt_kordian, sgt_soc, sgt_word,  // the channel prefixes' sub-tables (probe module)
    sgt_count,
};

struct sxta_guide_record {
    uint8_t kind = sgk_end;
    uint8_t flags = 0;           // the state it starts in
    const char* abbrev = nullptr;
    const char* full = nullptr;
    const char* label = nullptr;
    const char* help = nullptr;
    int table = sgt_none;        // kinds 7 and 14
};

// The marked records, in one table (ended by a kind-0 record).
extern const sxta_guide_record sxta_marked_records[];
// A table by its number; its records end with a kind-0 record.
const sxta_guide_record* sxta_guide_table_records(int table);

// The state of one guidance run: per table and record the locked and
// inactive bits, the inline-event records and the channel sub-tables the
// probe module gives.
struct sxta_guide_state {
    sxta_probe probe = sxta_probe::sornix;
    std::vector<std::vector<uint8_t>> flags;  // [table][record]
    std::vector<sxta_guide_record> inline_events;
    bool inline_events_built = false;
    // The channel prefixes' softkey tables of the probe module (labels).
    std::vector<std::string> channel_softkeys[5];
    bool channel_table_present[5] = {};
};

// Sets up the state for a guidance run (outside one: the internal error
// "#SXTA_Generate_Softkeys.i0"). `channel_tables` tells for EXT, GROUP,
// KORDIAN, SOC and WORD whether the probe module has a softkey table.
void sxta_generate_softkeys(sxta_guide_state& g, const sxta_environment& env, bool guide_mode,
                            const bool channel_tables[5]);
// The help topic with the prefix of the probe in use (the other probe's
// "__SX_PRG_" or "__DV_PRG_" replaced).
std::string sxta_convert_search_string(std::string_view topic, sxta_probe probe);

// Locks or unlocks a record of a table by its label or abbreviation.
void sxta_guide_set_locked(sxta_guide_state& g, int table, std::string_view name, bool locked);
bool sxta_guide_locked(const sxta_guide_state& g, int table, size_t index);

// The marked record of an accepted token (keyword code, punctuation code,
// user name when negative, inline event 1024-1050); null when none.
// `command_position` tells T as TRIGGER from T as TOGGLE; `channel_position`
// I as KORDIAN and S as SOC.
const sxta_guide_record* sxta_entry_post(const sxta_guide_state& g, int token, bool command_position,
                                         bool channel_position);
// The labels a table offers: records neither locked nor inactive, unlabelled
// includes searched in place.
std::vector<std::string> sxta_offered_labels(const sxta_guide_state& g, int table);
// The softkeys a table offers with their groups: a labelled include is a
// group entry whose table's labels it opens (left out when it would open
// nothing); an unlabelled include's records are offered in its place.
void sxta_offered_keys(const sxta_guide_state& g, int table, std::vector<std::string>& labels,
                       std::vector<std::vector<std::string>>& groups);

}  // namespace ksx
