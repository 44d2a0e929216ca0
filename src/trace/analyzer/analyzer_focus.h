// The analyser's focus tests: whether a trace port is captured correctly.
//
// A capture is tested on a recording of the port: it must hold enough
// records (1,000 skipped, 10,000 checked), no two pins may always carry
// the same level (shorted or stuck pins), the program flow must decode
// with few errors, and the data cycles of the test program must carry its
// pattern words in order. AutoFocus sweeps the input threshold to find the
// window in which the capture is good and sets the threshold to its middle.
//
// The checks here work on what the caller reads from the recording (pin
// vectors, flow counts, data words) so that any source can be tested; the
// commands (ANALYZER.TestFocus, AutoFocus) read the current source.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ksx {

struct trace_source;
struct trace_store;
struct channel_state;
struct cmd_call;

inline constexpr int32_t focus_skip_records = 1000;
inline constexpr int32_t focus_check_records = 10000;
inline constexpr int focus_pin_report_max = 10;
inline constexpr uint32_t focus_flow_min_instructions = 100;
inline constexpr uint32_t focus_test_program_size = 740;
inline constexpr uint32_t focus_extra_data_size = 256;

enum focus_option : uint32_t {
    focus_opt_accumulate = 0x1,  // records of all test runs accumulate (recording mode bit 0x100)
    focus_opt_keep = 0x2,        // the test program stays, failing records are marked
    focus_opt_config = 0x4,      // only remember the code and data areas
};

// The per-pin sample points. A position counts sample-delay steps from 0
// to focus_positions; the middle is the hardware's own sample point.
inline constexpr int32_t focus_positions = 32;
inline constexpr int32_t focus_middle = focus_positions / 2;
enum focus_value : uint8_t {
    fv_unknown = 0,  // not measured at that position
    fv_good = 1,     // the pin was captured correctly there
    fv_bad = 2,      // the pin failed the test there
};
struct focus_pin_setting {
    std::string name;
    int32_t position = focus_middle;
    bool set = false;  // moved away from the hardware's own sample point
    std::map<int32_t, uint8_t> results;  // position -> focus_value
};

// The remembered and current test areas.
struct focus_area {
    uint32_t address = 0;
    uint32_t access_class = 0;
    uint32_t size = 0;
};
struct focus_state {
    uint32_t options = 0;
    focus_area code, data;
    bool remembered = false;
    focus_area remembered_code, remembered_data;
    bool failed = false;  // the last test failed
    std::vector<focus_pin_setting> pins;
    int32_t selected_pin = -1;  // the pin chosen in a ShowFocus window (-1 none)
    // The memory the test program's run overwrote, written back at its end.
    struct saved_memory {
        bool active = false;
        focus_area code, data;
        std::vector<uint8_t> code_bytes, data_bytes;
        bool code_restorable = false, data_restorable = false;
    } saved;
};

// The focus engine a ShowFocus window draws from: the range of sample
// positions, a channel's value (its result at its sample point), the
// attribute of a value, the text of a position, the values along a row
// (returns the channel's sample point) and the adjustment of sample points.
enum focus_adjust_mode : int {
    fam_select = 0,  // the channel becomes the selected one
    fam_step = 1,    // the sample point moves by the value (-1 or +1)
    fam_set = 2,     // the sample point becomes the value
};
struct focus_engine {
    void* context = nullptr;
    void (*range)(void* context, int32_t* from, int32_t* to) = nullptr;
    uint8_t (*value)(void* context, const std::string& channel) = nullptr;
    uint32_t (*colour)(uint8_t value) = nullptr;
    std::string (*position_text)(int32_t position) = nullptr;
    int32_t (*row)(void* context, const std::string& channel, int32_t from, int32_t to,
                   std::vector<uint8_t>& values) = nullptr;
    // channel null: every channel the engine knows.
    void (*adjust)(void* context, const std::string* channel, int32_t value, int mode) = nullptr;
    // The glyph of a value along a row; null: '.' unknown, '#' good, 'x' bad.
    char (*glyph)(uint8_t value) = nullptr;
};
focus_engine analyzer_focus_engine(focus_state& f);
// The setting of a pin (made on first use).
focus_pin_setting& focus_pin_setting_of(focus_state& f, const std::string& name);
// Records the result of a test at each named pin's sample point.
void focus_record_results(focus_state& f, const std::vector<std::string>& pins, const std::vector<std::string>& bad);

// The test program for a stopped target (big-endian PowerPC, 740 bytes):
// with R3 at the data area it stores its pattern words there, built from
// immediates, 16 words 200 times over (more than 11,000 recorded bus
// cycles), and returns through LR. The pattern count P lies at 720, the P pattern words just
// before it; the debugger writes its stop word at 724.
inline constexpr uint32_t focus_program_count_offset = focus_test_program_size - 20;
inline constexpr uint32_t focus_program_stop_offset = focus_test_program_size - 16;
std::vector<uint8_t> focus_test_program();
std::vector<uint32_t> focus_test_pattern();

// The records a test checks: first + 1,000 to min(first + 11,000, last).
// 0 and the range, or the message key of what is missing.
const char* focus_check_range(int32_t first, int32_t last, int32_t* from, int32_t* to);

// The pin test. `vectors` are the pin vectors of the checked samples: bit 1
// always set, bit i + 2 set when pin i of the sample group is active. Pins
// that always carry the same level as another pin (or as the constant
// bits 0 and 1: a pin never or always active) are reported.
struct focus_pin_result {
    bool passed = true;
    std::vector<std::string> bad;  // the pins named in a connection report
    std::vector<std::string> lines;  // "!!PIN a connected to b", "!!more connection errors..."
};
// Builds the vector of one sample group (active flags of its n pins).
uint64_t focus_pin_vector(const std::vector<bool>& active);
focus_pin_result focus_check_pins(const std::vector<uint64_t>& vectors, const std::vector<std::string>& pin_names,
                                  bool skip_idle);

// The flow test: instructions decoded and flow errors met; 0 when it passes.
const char* focus_check_flow(bool read_error, uint64_t instructions, uint64_t flow_errors);
// What a flow source's decoded records of from..to hold: the instructions
// executed (records with the executed flag, their instruction bytes / 4)
// and the records with a flow error; a record that cannot be read ends it.
inline constexpr uint32_t focus_flow_executed = 0x10000;  // cycle flag of a record with executed instructions
inline constexpr uint32_t focus_flow_error = 0x200000;    // cycle flag of a flow error
inline constexpr uint32_t focus_flow_decode = 0x1;        // read flag: decode the program flow
inline constexpr uint32_t focus_flow_quiet = 0x800;       // read flag: decoding reports nothing
struct focus_flow_count {
    bool read_error = false;
    uint64_t instructions = 0, errors = 0;
};
focus_flow_count focus_flow_records(trace_source& s, int32_t from, int32_t to);

// The data test: the pattern words and the data words of the checked data
// cycles in recording order; 0 when it passes. `mismatching` gets the
// indices (into `words`) of the words that broke the pattern.
struct focus_data_result {
    const char* key = nullptr;
    uint32_t matches = 0, mismatches = 0;
    uint32_t differing_bits = 0;
    std::vector<size_t> mismatching;
};
focus_data_result focus_check_data(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& words);
// The data words of the valid records from..to whose data size code is 15
// (one 32-bit word) or 255 (two), in the target's byte order, with the
// record each came from; false when a record cannot be read.
enum focus_size_code : uint8_t { fsc_one_word = 15, fsc_two_words = 255 };
bool focus_data_words(trace_source& s, int32_t from, int32_t to, bool big_endian, std::vector<uint32_t>& words,
                      std::vector<int32_t>& records);

// The AutoFocus sweep over thresholds (volts); `passes` runs one test at a
// threshold. The result is the threshold to set and whether both borders
// of the good window were found.
struct focus_sweep_result {
    double threshold = 0;
    bool lower_found = false, upper_found = false;
    double lower = 0, upper = 0;
    uint32_t tests = 0;
};
focus_sweep_result focus_sweep(double start, const std::function<bool(double)>& passes);

// The trace-port pins of a port variant (debug cable type, narrow port
// setting) in order, and the samples of the port each record holds; none
// for a variant without a pin list.
std::vector<std::string> nexus_pin_names(int cable_type, bool narrow_port, int* samples);
// Those of them the channel tables hold, with their channel keys.
struct focus_pin {
    std::string name;
    int64_t key = 0;
};
std::vector<focus_pin> nexus_pin_list(channel_state& channels, int cable_type, bool narrow_port, int* samples);

// TestFocus's and AutoFocus's arguments: [<code range> [<data range>]] and
// the options; a remembered configuration stands in for missing ranges.
void focus_prepare(focus_state& f, bool autofocus);
// How a test reports: not at all (the AutoFocus sweep), with warnings,
// or with warnings and a bookmark on every record that broke the pattern
// (KEEP).
enum focus_report : int { focus_report_none = 0, focus_report_plain = 1, focus_report_keep = 2 };
// The range, pin and (for a flow source) flow checks over the current
// recording; true when good. With `program_ran` the test program's data
// words are checked too.
bool focus_run_checks(trace_store& t, const std::vector<focus_pin>& pins, int samples, int report,
                      bool program_ran = false);
void analyzer_testfocus_command(trace_store& t, const cmd_call& call);
// ANALYZER.AutoFocus [ranges] [/ACCUMULATE] [/KEEP].
void analyzer_autofocus_command(trace_store& t, const cmd_call& call);

// STOre ANALYZERFOCUS: the termination and threshold settings (NaN: not
// set) when the analyser exists.
// With the per-pin sample points of the pins that were moved.
std::vector<std::string> analyzer_focus_store_lines(bool hardware, bool termination, double threshold,
                                                    double threshold2, const std::vector<focus_pin_setting>& pins = {});
// ANALYZER.SAMPLE [<pin> <steps>]: a pin's sample point in steps from the
// middle; without arguments every pin back to the middle.
void analyzer_sample_command(trace_store& t, const cmd_call& call);
// The text of a sample point: steps from the middle, signed ("-2", "0", "+3").
std::string focus_position_text(int32_t position);

// The notice of a good capture: "Analyzer data capture o.k." and the port
// frequency (Hz, 0 unknown).
std::string focus_ok_text(double frequency);

}  // namespace ksx
