// The timing analyser's trigger compiler (Sornix logic-analyser probe and
// Dravonel probe): the scanner and parser of its trigger language, the
// declaration pass (symbols, counters, flags, data selectors,
// multiplexers) and the code pass (conditions as formulas over the
// trigger-RAM address bits, action words), and the level programs whose
// interpreter fills a level's 128 trigger-RAM words.
//
// What the compiler needs of the probe and of the debugger reaches it
// through `sxta_environment`; errors are thrown as `trigger_error` (with a
// second message parameter in `sxta_failure`). The back end
// (sxta_memory.h) turns an `sxta_program` into the images of the probe.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/vexa_compiler.h"

namespace ksx {

constexpr const char* sxta_internal_key = "##SXTA_INTERNAL_ERROR";

// An error with the two message parameters some keys carry.
struct sxta_failure : trigger_error {
    std::string param1;
};

enum class sxta_probe : uint8_t { sornix = 0, dravonel = 1 };

// --- token codes --------------------------------------------------------------------

enum sxta_token : int {
    stk_option = 9,
    stk_colon = 10,
    stk_lparen = 11,
    stk_rparen = 12,
    stk_comma = 13,
    stk_point = 14,
    stk_eol = 15,
    stk_eot = 16,
    stk_blank = 17,
    stk_not = 20,
    stk_and = 21,
    stk_xor = 22,
    stk_or = 23,
    stk_input_line = 512,    // 512 .. 537
    stk_inline_event = 1024  // 1024 .. 1050
};

// Keyword codes (synonyms share one).
enum sxta_keyword : int {
    skw_0 = 255, skw_1 = 256, skw_a = 260, skw_addr = 261, skw_address = 262, skw_alphabreak = 263,
    skw_b = 270, skw_betabreak = 271, skw_break = 272, skw_bus = 273,
    skw_c = 280, skw_charlybreak = 281, skw_continue = 282, skw_count = 283, skw_counter = 284,
    skw_d = 290, skw_deltabreak = 291, skw_df = 292, skw_double = 293, skw_ds = 294, skw_dt = 295,
    skw_e = 300, skw_echobreak = 301, skw_edge = 302, skw_enable = 303, skw_event = 304,
    skw_eventcounter = 305, skw_ext = 306, skw_extern = 307, skw_externcounter = 308,
    skw_f = 310, skw_falling = 311, skw_false = 312, skw_fg = 313, skw_flag = 314, skw_flags = 315,
    skw_g = 320, skw_gf = 321, skw_goto = 322, skw_group = 323, skw_gt = 324,
    skw_hh = 330, skw_high = 331, skw_hl = 332, skw_hx = 333,
    skw_i = 340, skw_if = 341, skw_increment = 342, skw_kordian = 343,
    skw_lh = 350, skw_ll = 351, skw_low = 352, skw_lx = 353,
    skw_o = 360, skw_off = 361, skw_on = 362, skw_out = 363,
    skw_p = 370, skw_pattern = 371, skw_zembal = 372, skw_puls = 373, skw_pulse = 374,
    skw_r = 380, skw_raising = 381, skw_restart = 382,
    skw_s = 390, skw_sample = 391, skw_selector = 392, skw_soc = 393, skw_start = 394,
    skw_t = 400, skw_tf = 401, skw_tg = 402, skw_time = 403, skw_timecounter = 404, skw_toggle = 405,
    skw_trcnt = 406, skw_trace = 407, skw_trigger = 408, skw_true = 409,
    skw_w = 410, skw_word = 411, skw_x = 420, skw_xh = 421, skw_xl = 422, skw_xx = 423,
};

struct sxta_keyword_row {
    const char* spelling;
    int code;
};
extern const sxta_keyword_row sxta_keywords[];
extern const int sxta_keyword_count;
// The code of an exactly spelled (upper-case) keyword, or 0. TRUE and FALSE
// only when `flag_option`.
int sxta_keyword_find(std::string_view name, bool flag_option);
std::string_view sxta_keyword_spelling(int code);

struct sxta_inline_event_row {
    const char* name;
    const char* expansion;
};
constexpr int sxta_inline_event_count = 27;
extern const sxta_inline_event_row sxta_inline_events[sxta_inline_event_count];
constexpr int sxta_input_line_count = 26;
extern const char* const sxta_input_lines[sxta_input_line_count];

struct sxta_program;

// --- what the compiler asks of the probe -------------------------------------------

// A value as the expression evaluator returned it.
struct sxta_value {
    enum kind_t : uint8_t {
        none, number, ascii, range, address, address_range, time, time_range, bitmask, soft_error
    } kind = none;
    int64_t value = 0;          // number, ascii, time, bit-mask value
    uint64_t mask = 0;          // bit mask: don't-care bits
    std::vector<int64_t> bounds;  // range and time range: lower, upper pairs
    struct address_bounds {
        uint32_t start = 0, end = 0, access = 0, access2 = 0;
        bool range = false;
    };
    std::vector<address_bounds> addresses;
};

// The Break.Set options behind the '/' of an ADDRESS declaration.
struct sxta_bp_options {
    uint32_t types = 0;
    uint32_t flags = 0;
    std::string block;  // the option block (flag 0x400000)
};

// The probe's configuration, read at compile start.
struct sxta_config {
    // Sornix
    bool soc = false;
    bool fast_timer = false;
    bool mhz200 = false;
    bool mhz400 = false;
    // Dravonel
    bool mhz500 = false;
    int recording_mode = 0;
    bool second_clock = false;
    int first_clock_input = 10;
    int second_clock_input = 12;
};

// A channel that the probe module read at the scan position.
struct sxta_channel_answer {
    int code = -1;             // EXT channel, SOC channel (32-1055), Dravonel channel code
    std::vector<int> members;  // WORD: its channels (numbers or Dravonel codes)
    bool group = false;
};

// The dead times (0-16) of the front end.
struct sxta_dead_times {
    int counter_restart = 3;
    int flag = 4;
    int level = 2;
    int mux_level = 4;
};

struct sxta_environment {
    void* context = nullptr;
    sxta_probe probe = sxta_probe::sornix;
    int radix_mode = 0;  // 0 Classic, else Hex or Decimal
    uint32_t diag_option = 0;
    sxta_dead_times dead_times;
    // Read at compile start (slot 4 of the module table).
    void (*configure)(void* context, sxta_config& out) = nullptr;
    // Evaluates the whole piece; false when it is no value (or not all of it).
    bool (*evaluate)(void* context, std::string_view piece, sxta_value& out) = nullptr;
    // Parses the Break.Set options at text[at..] (behind the '/'); characters used.
    void (*options)(void* context, std::string_view text, size_t at, sxta_bp_options& out, size_t& used) = nullptr;
    // Reads a channel name of the prefix (skw_ext, skw_soc, skw_group, skw_word,
    // skw_kordian) at text[at..]; false when the probe knows none there.
    bool (*channel)(void* context, int prefix, std::string_view text, size_t at, size_t& used,
                    sxta_channel_answer& out) = nullptr;
    // Sornix: the SOC channel table, indexed by SOC channel minus 32 (byte 2
    // of an entry is the physical line; -1 not offered). Null: none.
    const std::vector<int32_t>* soc_table = nullptr;
    // Dravonel: the input line (512..) that carries a break comparator
    // (break bit 32 .. 512), or -1.
    int (*break_line)(void* context, uint32_t break_bit) = nullptr;
    // Dravonel: the access class word of numeric address values.
    uint32_t address_class = 0;
    void (*warning)(void* context, const char* key, const std::string& param, size_t position) = nullptr;
    void (*poll)(void* context) = nullptr;
    // Whether the probe module has a softkey table for the channel prefixes
    // EXT, GROUP, KORDIAN, SOC and WORD (the editor's guidance offers those).
    bool channel_softkeys[5] = {};
    // Between the passes (the Dravonel's address comparators).
    void (*between_passes)(void* context, const sxta_program& p) = nullptr;
};

// --- the compiled program ------------------------------------------------------------

enum sxta_symbol_kind : uint32_t {
    ssk_event = 2,
    ssk_extern = 4,
    ssk_flag = 8,
    ssk_goto = 16,
    ssk_label = 32,
    ssk_selector = 64,
    ssk_time = 128,
};

struct sxta_channel_spec {
    int kind = 0;       // skw_ext, skw_group, skw_kordian, skw_soc, skw_word
    int channel = -1;   // EXT number, SOC number, Dravonel channel code
    int bit = -1;       // its bit in the channel set (physical bit on the Dravonel)
    std::vector<int> members;      // WORD: the channels as the probe named them
    std::vector<int> member_bits;  // WORD: their bits in the channel set
    bool uses_soc = false;         // a WORD member is a SOC channel
    int width = 1;
    int mode = 0;       // KORDIAN: the Dravonel mode (normalised)
    std::string written;
    std::vector<sxta_value> values;
};

struct sxta_address_record {
    sxta_value::address_bounds address;
    sxta_bp_options options;
};

struct sxta_declaration {
    int kind = 0;  // skw_address, skw_eventcounter, skw_externcounter, skw_flags, skw_selector, skw_timecounter
    int name = 0;  // symbol index (break row for ADDRESS)
    int first = -1, second = -1;  // counter units or flag index
    uint64_t value = 0, upper = 0;
    bool from_zero = false;
    std::vector<sxta_channel_spec> channels;
    std::array<uint64_t, 4> channel_set{};
    std::vector<sxta_address_record> addresses;
    bool dropped = false;
};

struct sxta_symbol {
    std::string name;
    int declaration = -1;
    int level = -1;
    uint32_t kind = 0;
    uint32_t restart_mask = 0;
    uint32_t condition_mask = 0;
    uint32_t action_mask = 0;
    bool global_condition = false;
};

struct sxta_counter_unit {
    int symbol = 0;  // 0 free
    int kind = 0;    // 305, 308, 404
    int mode = 0;
    bool paired = false;
    int partner = -1;
    uint64_t value = 0;
    bool increment_used = false, on_used = false, off_used = false;
    uint32_t restart_levels = 0;
};

// A multiplexer entry: a user symbol with its key (selector mode), an input
// line (512..527), or a break comparator (break keyword).
struct sxta_mux_entry {
    enum what_t : uint8_t { symbol, line, brk } what = symbol;
    int id = 0;
    int key = 0;
    bool operator==(const sxta_mux_entry& o) const { return what == o.what && id == o.id && key == o.key; }
};

struct sxta_instruction {
    std::vector<int32_t> formula;  // empty: unconditional
    uint64_t action = 0;
    int goto_level = -1;
};

constexpr int sxta_max_levels = 4;
constexpr int sxta_max_names = 127;
constexpr int sxta_name_max = 255;
constexpr int sxta_counter_units = 3;
constexpr int sxta_data_selectors = 8;

struct sxta_pair {
    int symbol = 0;
    int mode = 0;
    bool operator==(const sxta_pair& o) const { return symbol == o.symbol && mode == o.mode; }
};

// Output lines of the trigger-RAM word.
enum sxta_output_line : int {
    sol_sample_enable = 12,
    sol_sample_on = 13,
    sol_sample_off = 14,
    sol_hold_enable = 15,
    sol_break_trace = 16,
    sol_bus_a = 17,
    sol_trigger_pattern = 18,
    sol_trigger_pulse = 19,
    sol_trigger_trcnt = 20,
    sol_trigger_a = 21,
    sol_out_a = 22,
    sol_next_level = 26,
    sol_mux_fields = 28,
    sol_flag0_set = 44,
    sol_hold = 48,
};
constexpr uint64_t sxta_route_bits = 0x3FFFFull << 26;  // bits 26-43

struct sxta_program {
    sxta_probe probe = sxta_probe::sornix;
    sxta_config config;
    std::vector<sxta_symbol> symbols;  // index 0 unused
    std::vector<sxta_declaration> declarations;
    int level_count = 0;
    int level_name[sxta_max_levels] = {};  // symbol index, skw_start, 0 none
    int start_level = 0;
    bool start_defined = false;
    bool goto_start_used = false;
    uint32_t start_condition_mask = 0;  // the START label's masks
    uint32_t start_action_mask = 0;
    // Breaks (AlphaBreak .. EchoBreak).
    bool break_declared[5] = {};
    uint16_t break_usage[5] = {};
    int break_declaration[5] = {-1, -1, -1, -1, -1};
    sxta_counter_unit units[sxta_counter_units];
    int flag_symbol[2] = {};
    uint32_t flag_levels[2][3] = {};  // set, reset, toggle
    sxta_pair dsel[sxta_data_selectors];
    std::vector<sxta_pair> selector_uses[sxta_max_levels + 1];  // [4] global
    std::vector<sxta_mux_entry> global_mux;
    std::vector<sxta_mux_entry> level_mux[sxta_max_levels];
    int selection[sxta_max_levels + 1][4] = {};  // [4] global
    // Instruction lists: levels 0-3, [4] global.
    std::vector<sxta_instruction> lists[sxta_max_levels + 1];
    // Output lines used somewhere.
    bool used[64] = {};
};

// The multiplexer index of an entry in a level (-1 global; -1 when absent).
int sxta_mux_index(const sxta_program& p, int level, const sxta_mux_entry& e);

// The editor's guidance at the end of a text: the softkey labels of what
// may follow and the help topic of the last element.
struct sxta_guide {
    std::vector<std::string> labels;
    // Per label: the entries of the table a group entry opens (none for a
    // plain entry).
    std::vector<std::vector<std::string>> groups;
    std::string help;
};
sxta_guide sxta_syntax_guide(const std::string& text, const sxta_environment& env);

// Compiles the text (both passes). Throws trigger_error.
void sxta_compile_text(const std::string& text, const sxta_environment& env, sxta_program& out);

// Trigger-word helpers.
void sxta_word_set_next_level(const sxta_program& p, int level, uint64_t& word);
void sxta_word_set_mux_fields(const sxta_program& p, int level, uint64_t& word);
// A hold (dead time) of n as a thermometer code with the hold enable bit;
// n outside 0-16 is an internal error.
void sxta_word_hold(int n, uint64_t& word);

// Level programs: cells of (opcode, 0) optionally followed by an operand.
std::vector<uint64_t> sxta_make_level_program(const sxta_program& p, int level, const sxta_environment& env);
// Runs a level program over the 4096-byte image. Throws trigger_error.
void sxta_run_level_program(const std::vector<uint64_t>& code, std::array<uint8_t, 4096>& image);

// Dravonel logical channel code <-> physical bit (-1 outside the table).
int dv_channel_to_physical(int code);
int dv_physical_to_channel(int bit);

}  // namespace ksx
