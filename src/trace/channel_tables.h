// The analyser channel tables: the vocabulary of channel names as a tree of
// `channel_record` tables, the choice of the records that fit the connected
// probe and processor, the keyword tables built from them (ordinary
// command records, so that the interpreter's lookup, locks and softkeys
// work on channel names), the preset sets, word and group definitions, and
// the lookups by key and by name.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "trace/channel_record.h"

namespace ksx {

// Processor classes that decide the variant.
enum channel_cpu : int {
    ccpu_other = 0,
    ccpu_mpc555 = 1,      // MPC555/556
    ccpu_mpc8xx_ice = 2,  // MPC821/823/850/885
    ccpu_mpc55xx = 3,
    ccpu_ppc4xx = 4,
    ccpu_ppc440 = 5,
    ccpu_ppc405 = 6,
    ccpu_mpc5xx = 7,
    ccpu_mpc8xx = 8,
    ccpu_mpc824x = 9,     // MPC8240/8241/8245
};

// What the probe, processor and trace hardware report.
struct channel_hardware {
    bool ice = false;
    bool simulator = false;
    bool no_trace_hardware = false;  // a back end without trace hardware
    int cpu = ccpu_other;
    bool nexus_55xx_port = false;
    bool nexus_56x_port = false;
    bool bus_trace_module = false;
    // The simulated probe records the core's trace status port: the
    // columns of that core's trace hardware.
    bool status_port = false;
    bool trace_file_diag = false;
    bool bus_config = false;
    int data_bus_width = 4;  // bytes: 1, 2, 4, 8
    int trigger_inputs = 0;
    bool trigger_unit = false;
    int marker_kind = 0;     // 2 or 3 marker bits, 0 other
    bool sx_probe = false;
    bool sx_extended = false;
    bool sx_pattern = false;
    int sx_inputs = 16;      // 8 or 16 outside the extended mode
    int sx_channels_per_pod = 32;
    int sx_pods = 0;
    bool port_analyzer = false;
    bool kordian = false;
    uint16_t kordian_pods = 0;
    uint16_t kordian_pods_marked = 0;
    uint8_t kordian_pod_types[16] = {};
    bool dorvak_unit = false;
    bool dorvak_recording = false;
    bool time_stamps = true;
    bool onchip_time_stamps = true;
    bool logger_time_stamps = false;
};

uint32_t channel_variant_choose(const channel_hardware& hw);

// The parameter of a built keyword.
struct channel_keyword {
    uint32_t kind = 0;                     // channel_kind, 0 for a channel
    const channel_record* channel = nullptr;
    std::vector<const channel_record*> list;  // a group's members
    // A set: by source kind 0-15, the list for lists and for evaluation.
    std::array<std::vector<const channel_record*>, 32> set;
    bool defined = false;  // a word or group made by NAME
};

// Positions of the root table's entries.
enum channel_root_position : int {
    crp_header = 0,
    crp_extra_prompt = 1,
    crp_formats = 2,
    crp_options = 3,
    crp_default = 4,
    crp_all = 5,
    crp_cpu = 6,
    crp_lines = 7,
    crp_list = 8,
    crp_trigger = 9,
    crp_port = 10,
    crp_ext = 11,
    crp_soc = 12,
    crp_kordian = 13,
    crp_dorvak = 14,
    crp_pattern = 15,
    crp_node = 16,
    crp_word = 17,
    crp_group = 18,
    crp_time = 19,
    crp_range_prompt = 36,
    crp_record_prompt = 37,
    crp_scale_prompt = 38,
};

// Handlers of the built keywords (channel_parse.cpp).
void channel_keyword_handler(const cmd_call& call);

// One build: the keyword tables with their texts and parameters, released
// as a whole (channel_state_reset and the next build release it; a build
// still held at the end of the process is simply freed).
struct channel_build {
    std::deque<std::vector<command_record>> tables;
    std::deque<std::string> texts;
    std::deque<channel_keyword> keywords;
    std::deque<std::vector<int64_t>> key_lists;
    std::deque<channel_record> records;  // word channels
    const command_record* root = nullptr;
};

struct channel_state {
    channel_hardware hw;
    // The KORDIAN probe's channel map (entry n: bit mask | record byte << 8,
    // -1 absent), which the list columns of its records use.
    const int32_t* kordian_map = nullptr;
    int kordian_map_size = 0;
    // The logic-analyser probe's channel maps (entry n: bit mask | record
    // byte << 8, -1 not recorded): [0] the live recording or the file opened
    // in its place, [1] the loaded recording; the PROBE method keeps them.
    const int32_t* probe_map[2] = {};
    int probe_map_size = 0;
    uint32_t variant = chv_default;
    // The vocabulary, one vector per table; nested tables are reached
    // through `nested` pointers into these vectors.
    std::deque<std::vector<channel_record>> tables;
    std::vector<channel_record>* root = nullptr;
    std::vector<channel_record>* cpu = nullptr;
    std::vector<channel_record>* trigger = nullptr;
    std::vector<channel_record>* flags_table = nullptr;
    std::vector<channel_record>* mark = nullptr;
    std::vector<channel_record>* port_pins = nullptr;
    std::vector<channel_record>* port_bits = nullptr;  // the simulator's 512 port bits
    std::vector<channel_record>* ext_port = nullptr;
    std::vector<channel_record>* ext_probe = nullptr;
    std::vector<channel_record>* soc = nullptr;
    std::vector<channel_record>* kordian = nullptr;
    std::vector<channel_record>* pattern = nullptr;
    std::vector<channel_record>* data[4] = {};   // by width 1, 2, 4, 8
    std::vector<channel_record>* bdata[4] = {};
    std::vector<channel_record>* aaddress = nullptr;
    std::vector<channel_record>* words = nullptr;   // the parallel records of the Word table
    std::vector<uint32_t> saved_flags[3];  // Trigger, FLAGs, MARK before cutting
    std::unique_ptr<channel_build> build;
    // Sub-tables of the build, by root position.
    const command_record* sub[40] = {};
    // The every-channel set (VIEW) and the DEFault set.
    channel_keyword every;
    const channel_keyword* default_set = nullptr;
    uint32_t source_flags = 0;
    bool definitions_locked = false;
    bool kordian_prefixes = false;
};

void channel_state_reset(channel_state& s);

// Chooses the variant, adjusts the vocabulary, builds the keyword tables
// and the sets. On exhausted memory the previous build stays and false is
// returned.
bool select_channel_tables_for_probe(channel_state& s);
// The built keyword table of a vocabulary table (recursive).
const command_record* build_channel_command_table(channel_state& s, channel_build& b,
                                                  const channel_record* table);
std::vector<const channel_record*> collect_channels(const channel_state& s, uint32_t selector, uint32_t required);
std::vector<const channel_record*> collect_group(const channel_state& s, const channel_record* first, int count);
// The one-bit channel with the key in the probe tables, or null; `name`
// gets its name (empty when none).
const channel_record* find_channel_by_key(const channel_state& s, int64_t key, std::string* name = nullptr);
uint8_t channel_bit_mask(const channel_state& s, int64_t key);
uint8_t pattern_channel_mask(const channel_state& s, int64_t key);
uint8_t soc_channel_mask(const channel_state& s, int64_t key);
// NAME: words and groups.
bool define_word(channel_state& s, const std::string& name, const std::vector<int64_t>& keys);
void delete_words(channel_state& s, const char* name);
bool define_group(channel_state& s, const std::string& name, const std::vector<const channel_record*>& items);
void delete_groups(channel_state& s, const char* name);
// Gives trigger input n (name "T<n>") its own label; false when refused.
bool rename_trigger_channel(channel_state& s, const char* name, const char* text);
void set_address_column_width(channel_state& s, int width);
void set_channel_table_flags(channel_state& s, const trace_source& source);
// The probe maps of a logic-analyser probe source's records into a column
// context (nothing for the other kinds).
void column_context_probe_maps(column_context& c, const channel_state& s, int source_kind);

// Keyword texts of a channel name: abbreviation, full name (empty when
// equal) and softkey label.
struct channel_keyword_texts {
    std::string abbrev, full, label;
};
channel_keyword_texts channel_keyword_names(const char* name);

}  // namespace ksx
