// The pattern generator's program language and its compiler: a text of one
// step description per line ("SET 1, WAIT", "DELAY 100.ns", "REPEAT 4",
// "(" ... ")") compiled into at most 256 output steps with their delay
// counts, and the download images the generator takes.
//
// Two variants: the narrow one of the Sornix probe (9 output bits, the
// TRIGGER command) and the wide one of the VOR module (64 output bits,
// STANDBY and BUSA). The compiler is pure: values and channel names come
// through `pattern_env`, and errors are thrown as `pattern_error` with the
// message key and the offset in the text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksx {

enum class pattern_variant : uint8_t { narrow, wide };

// Step flags of the narrow variant (the byte stored in a step).
inline constexpr uint8_t pfn_set = 0x01;
inline constexpr uint8_t pfn_restart = 0x02;
inline constexpr uint8_t pfn_delay = 0x04;
inline constexpr uint8_t pfn_long = 0x08;  // second word of a long delay
inline constexpr uint8_t pfn_wait = 0x10;
inline constexpr uint8_t pfn_stop = 0x20;
inline constexpr uint8_t pfn_trigger = 0x40;
// Step flags of the wide variant.
inline constexpr uint8_t pfw_wait = 0x01;
inline constexpr uint8_t pfw_stop = 0x02;
inline constexpr uint8_t pfw_restart = 0x04;
inline constexpr uint8_t pfw_delay = 0x08;
inline constexpr uint8_t pfw_busa = 0x10;
// Flags of the step being built that are not stored.
inline constexpr uint16_t pf_wide_set = 0x100;       // the wide variant's SET mark
inline constexpr uint16_t pf_delay_pending = 0x200;  // a DELAY waits for the end of the step

// Trigger outputs a narrow TRIGGER step drives (its value bits).
enum : uint8_t { pattern_trigger_module_bus = 0x01, pattern_trigger_analyzer = 0x02 };

inline constexpr int pattern_steps_max = 256;
inline constexpr int pattern_repeat_levels = 10;
inline constexpr int64_t pattern_repeat_max = 8192;
// Clocks one pair of long-delay words stands for at most (narrow).
inline constexpr int64_t pattern_long_pair_max = 16'777'473;
// Clocks of one wide delay step at most.
inline constexpr int64_t pattern_wide_chunk = int64_t(1) << 24;
// Steps of one wide download request at most.
inline constexpr int pattern_wide_chunk_steps = 682;

struct pattern_step {
    uint64_t value = 0;  // output bits (narrow: low 32 bits kept)
    uint32_t count = 0;  // delay count word
    uint8_t flags = 0;
    int64_t time = 0;    // time stamp in units of 1/12,800,000,000 s
};

// A value the environment computed from the text of one argument.
struct pattern_value {
    enum kind_t : uint8_t { number, bitmask, string, time, other } kind = number;
    int64_t value = 0;
    uint64_t dont_care = 0;  // bit mask: 1 = don't care
    std::string text;        // string
};

struct pattern_error {
    std::string key;
    size_t position = 0;
};

struct pattern_env {
    void* context = nullptr;
    // Evaluates one argument's text; an error key (thrown at the argument's
    // position) or null.
    const char* (*evaluate)(void* context, std::string_view text, pattern_value& out) = nullptr;
    // Narrow: the bit number of an output channel name (upper case, without
    // "P." or "PATTERN."); wide: the channel's code (0-63 a bit, 64-71 a
    // byte, 72-75 a half word, 76-77 a word, 78 and above all 64 bits).
    // -1 when there is no such channel.
    int (*channel)(void* context, std::string_view name) = nullptr;
    // Called once per command so that long programs keep the link alive.
    void (*poll)(void* context) = nullptr;
};

struct pattern_program {
    std::vector<pattern_step> steps;
    uint64_t standby_value = 0;  // wide: the value sent ahead of the steps
    // Defaults of the last DEFAULT (kept after a check, like the language's).
    uint16_t default_flags = 0;
    int64_t default_delay = 0;
    bool ended = false;          // STOP or RESTART seen
};

// Compiles the text into `out` (steps from the start). `compiling` false:
// a line check that parses the commands but neither sets step flags nor
// stores steps (DEFAULT still records its defaults). Throws pattern_error;
// `out` then holds the steps stored before the error.
void pattern_compile_text(pattern_variant variant, std::string_view text, int64_t clock_period, const pattern_env& env,
                          pattern_program& out, bool compiling = true);

// The editor's completion: the keywords that may follow the text of a line
// up to the caret (the commands a word being typed can become, DEFAULT's
// arguments, TRIGGER's targets); none inside a comment.
std::vector<std::string> pattern_next_keywords(pattern_variant variant, std::string_view line);

// The narrow download words: one 16-bit word per step.
uint16_t pattern_narrow_word(const pattern_step& s);
// The wide download requests' data: chunks of at most 682 steps, the first
// preceded by the 9-byte standby pseudo-step; each entry 9 bytes.
struct pattern_wide_chunk_data {
    uint32_t first_step = 0;
    uint32_t step_count = 0;
    std::vector<uint8_t> data;
};
std::vector<pattern_wide_chunk_data> pattern_wide_chunks(const std::vector<pattern_step>& steps,
                                                         uint64_t standby_value);

}  // namespace ksx
