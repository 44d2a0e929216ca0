// The on-chip member of the trigger-compiler family: trigger programs for
// the on-chip Nexus trigger unit of the MPC56x. The language is the
// family's (labels, instruction lines with IF conditions, declarations)
// with this member's vocabulary: EVENTCOUNTER, TIMECOUNTER, FLAGS, OTME and
// ADDRESS declarations, the commands BREAK, Bus, CONTinue, Counter, Flag,
// GOTO, Mark, Out, Sample and TRIGGER, predefined and Nexus message-type
// names in conditions.
//
// The compiler gives the names the unit's resources (4 levels, 3 counter
// units, 2 flags, 4 multiplexers per level, the comparators AlphaBreak ..
// EchoBreak, 2 ownership-trace comparators, one message type) and turns
// every instruction into a condition over the bits of the entry index and
// a 64-bit action word. The back end (`anaicd_ram_prog`) fills the four
// level images of 128 entries each, the counter set-up and the summary.
//
// Declaration values, Break.Set options, breakpoint routing, warnings and
// the link poll come through the family's `vexa_environment`; errors are
// `trigger_error`s with "ANAICD" keys.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trigger/vexa_compiler.h"

namespace ksx {

constexpr const char* anaicd_internal_error = "##ANAICD_INTERN_ERROR";
constexpr const char* anaicd_banner = "@(#) icd analyser V1.22 Feb 21 2006   NEXUS MPC56x   +OTME+3rdInline+IN";

constexpr int anaicd_levels = 4;
constexpr int anaicd_units = 3;
constexpr int anaicd_flags = 2;
constexpr int anaicd_muxes = 4;
constexpr int anaicd_entries = 128;
constexpr int anaicd_max_names = 127;
constexpr size_t anaicd_image_bytes = 4096;
constexpr size_t anaicd_setup_bytes = 33;

// Token and input-line codes of this member.
enum anaicd_code : int {
    aic_input_first = 512,   // _DUMMY_0
    aic_sel0 = 513,          // _SEL0 .. _SEL7 = 520
    aic_flag0 = 521,
    aic_flag1 = 522,
    aic_busa = 523,
    aic_dummy_e = 526,       // a message of type IN
    aic_dummy_f = 527,       // a message of the selected type
    aic_zerocnt0 = 528,      // .. 530
    aic_mux0 = 531,          // .. 534
    aic_level0 = 535,        // .. 537
    aic_input_last = 537,
    aic_predefined = 1024,
    aic_message_type = 1500,
    aic_unit_name = 2000,
};

// Kinds of declarations and counter units.
enum anaicd_kind : int {
    akd_address = 262,
    akd_event = 304,
    akd_flag = 313,
    akd_otme = 363,
    akd_time = 402,
};

// Symbol kind bits.
enum anaicd_symbol_kind : uint32_t {
    ask_event = 1,
    ask_flag = 2,
    ask_goto = 4,
    ask_label = 8,
    ask_time = 32,
    ask_otme = 128,
};
constexpr uint32_t anaicd_use_global = 0xFFFFFFFFu;

// Action-word bits.
enum anaicd_action_bit : int {
    aab_sample = 12,
    aab_sample_on = 13,
    aab_sample_off = 14,
    aab_hold = 15,
    aab_break_trace = 16,
    aab_bus_a = 17,
    aab_mark_a = 18,
    aab_pulse = 19,
    aab_mark_b = 20,
    aab_out_a = 22,
    aab_break_program = 25,
    aab_level = 26,
    aab_select = 28,
    aab_flag = 44,
    aab_hold_count = 48,
};

// Dead-time settings (hold counts, 0-16).
struct anaicd_dead_times {
    int counter_restart = 2;
    int flag_change = 2;
    int level_change = 1;
    int mux_level_change = 10;
};

struct anaicd_symbol {
    std::string name;
    int declaration = -1;
    int level = -1;  // a label's level
    uint32_t kind = 0;
    uint32_t condition_use = 0;
    uint32_t action_use = 0;
};

struct anaicd_address_item {
    vexa_address address;
    vexa_bp_options options;
};

struct anaicd_declaration {
    int kind = 0;
    int name = 0;  // symbol index, or the comparator's type bit (address)
    uint64_t first = 0;
    uint64_t second = 0;
    bool has_second = false;
    bool range_from_zero = false;
    int unit = -1;         // first counter unit, flag slot, OTME unit number
    int second_unit = -1;  // chained partner
    uint32_t otme_value = 0;
    bool dropped = false;
    std::vector<anaicd_address_item> items;
    size_t position = 0;
};

struct anaicd_instruction {
    std::vector<int32_t> formula;  // empty: always
    uint64_t action = 0;
    int target = -1;
    size_t position = 0;
};

struct anaicd_counter_unit {
    int symbol = 0;  // 0 free
    int kind = 0;    // akd_event, akd_time, 0 free
    int mode = 0;
    bool chained = false;
    int partner = -1;
    uint64_t value = 0;
};

// One multiplexer place: what it carries (an input line code, a comparator
// keyword code, or minus a flag or OTME symbol) and its select code.
struct anaicd_mux_entry {
    int what = 0;  // 0 free
    int select = 0;
    bool always_false = false;  // a comparator without a trigger line
};

struct anaicd_program {
    std::vector<anaicd_symbol> symbols;  // index 0 unused
    std::vector<anaicd_declaration> declarations;
    int level_count = 0;  // labels; 0 for a program without labels
    int start_level = 0;
    bool start_defined = false;
    bool start_referenced = false;
    int level_label[anaicd_levels] = {};  // symbol index, 0 for START
    bool comparator_declared[5] = {};
    int comparator_declaration[5] = {-1, -1, -1, -1, -1};
    // Instruction lists: [0] global, [1 + n] level n.
    std::vector<anaicd_instruction> lists[1 + anaicd_levels];
    anaicd_counter_unit units[anaicd_units];
    int flag_slot[anaicd_flags] = {};  // symbol index, 0 free
    uint32_t flag_false[anaicd_flags] = {}, flag_true[anaicd_flags] = {}, flag_toggle[anaicd_flags] = {};
    uint32_t restart_mask[anaicd_units] = {};
    bool count_action[anaicd_units] = {};
    bool on_action[anaicd_units] = {};
    bool sample_enable_used = false;
    bool sample_on_used = false;
    // Multiplexer places: [0..3] levels, [4] global.
    anaicd_mux_entry mux[anaicd_levels + 1][anaicd_muxes];
    int own_count[anaicd_levels] = {};
    int global_count = 0;
    // Ownership-trace comparators.
    int otme_symbol[2] = {};
    uint32_t otme_value[2] = {};
    int otme_unit[2] = {};
    int message_type = -1;  // row of the selected message type
    anaicd_dead_times dead_times;
};

// The settings of the unit as the debugger and the trace side find them.
struct anaicd_summary {
    struct counter {
        std::string name;
        int kind = 0;
        int mode = 0;
        bool chained = false;
        int partner = -1;
        uint64_t value = 0;
    } counters[anaicd_units];
    std::string flag_names[anaicd_flags];
    int level_count = 0;
    std::string level_names[anaicd_levels];
    uint8_t start_state = 0;
    uint8_t message_selected = 0;
    uint8_t message_unit = 0;
    uint8_t message_has_subcode = 0;
    uint8_t tcode = 0;
    uint8_t subcode = 0;
    uint8_t otme_present = 0;
    uint8_t otme_unit[2] = {};
    uint32_t otme_value[2] = {};
};

struct anaicd_images {
    std::array<uint8_t, anaicd_image_bytes> levels{};
    std::array<uint8_t, anaicd_setup_bytes> setup{};
};

// The compile's surroundings beyond the family environment.
struct anaicd_options {
    anaicd_dead_times dead_times;
    // Recompiling the kept text: the comparators stay as they are.
    bool keep_comparators = false;
    // The core number of the multicore settings (the message-type unit).
    uint32_t core_number = 1;
    // Programs the breakpoints of the ADDRESS declarations.
    void (*program_breakpoints)(void* context, const anaicd_program& p) = nullptr;
};

// Rows of the vocabulary.
struct anaicd_message_row {
    std::string name;
    uint8_t tcode;
    bool has_subcode;
    uint8_t subcode;
};
const std::vector<anaicd_message_row>& anaicd_message_types();
// The number of a unit name ("ETPU1" 2), -1 when it is none.
int anaicd_unit_number(const std::string& name);

// The editor's guidance at the end of a text (the program up to the
// caret): the softkey labels of what may be typed there and the help topic
// of the construct the caret is in.
struct anaicd_guide {
    std::vector<std::string> labels;
    // Per label: the entries of the table a group entry opens (none for a
    // plain entry).
    std::vector<std::vector<std::string>> groups;
    std::string help;
};
anaicd_guide anaicd_syntax_guide(const std::string& text, const vexa_environment& env,
                                 const anaicd_options& options);

// Compiles the text; throws trigger_error.
void anaicd_compile(const std::string& text, const vexa_environment& env, const anaicd_options& options,
                    anaicd_program& out);
// The level images, the counter set-up and the summary of a compiled
// program; warnings go to the environment.
void anaicd_ram_prog(const anaicd_program& p, const vexa_environment& env, uint32_t core_number, anaicd_images& out,
                     anaicd_summary& summary);
// The entry of one level image (8 bytes little-endian).
uint64_t anaicd_entry(const anaicd_images& img, int level, int index);

}  // namespace ksx
