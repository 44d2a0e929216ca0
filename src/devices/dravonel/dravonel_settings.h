// The Dravonel probe's settings: memory and flow mode, the two channel
// groups' sampling mode, clock, edge and sample point, record count,
// TSYNC list, trigger sources, delays, width, count, output, counter
// channel and the AUTO flags; the rules the commands apply to them, and the
// STOre lines. The command tree and the probe's requests build on this.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Sampling modes of a channel group.
enum : uint8_t {
    dsm_250mhz = 1,
    dsm_500mhz = 2,
    dsm_fixed500mhz = 4,
    dsm_state = 8,
    dsm_statepll = 0x10,
    dsm_statepllboth = 0x20,
};
enum : uint8_t {
    dedge_falling = 0,
    dedge_rising = 1,
    dedge_ddr = 2,
};
enum : int8_t {
    dlevel_low = 0,
    dlevel_high = 1,
    dlevel_falling = 2,
    dlevel_rising = 3,
};
enum : int32_t {
    ddelay_default = -2,
    ddelay_time = -1,
};

constexpr int dravonel_channels = 272;
constexpr int32_t dravonel_max_records = 524288;
constexpr int dravonel_sample_points = 37;
constexpr int dravonel_sample_default = 12;
constexpr int64_t dravonel_twidth_max = 64000;
// The bus-A input as a counter channel.
constexpr int32_t dravonel_channel_busa = 0x10002;

struct dravonel_group {
    uint8_t mode = dsm_250mhz;
    uint8_t clock = 0;          // CLKA/CLKJ, CLKB/CLKK
    uint8_t edge = dedge_rising;
    uint8_t sample = dravonel_sample_default;
};

struct dravonel_tsync_entry {
    int32_t channel = -1;
    int8_t level = dlevel_low;
};

struct dravonel_delay {
    int32_t mode = ddelay_default;  // -2 DEFAULT, -1 a time, else percent 0-1000
    int64_t time = 0;
};

// The state of a probe that is not there (not set up).
constexpr int dravonel_state_absent = 5;

struct dravonel_settings {
    int state = 5;                 // 5 absent, 0 off, 1 armed, 2 break, 3 triggered, 4 disabled
    uint8_t stack = 0;             // memory mode: 0 FIFO, 1 STACK
    uint8_t flow = 0;              // 0 bus trace, 1 flow trace
    dravonel_group abcdef, jklmno;
    bool clock_setup_pending = false;
    int32_t size = dravonel_max_records;
    int32_t max_records = dravonel_max_records;
    std::vector<dravonel_tsync_entry> tsync;
    bool ts_tsync = true, ts_busa = false, ts_program = false;
    bool tout_busa = false;
    dravonel_delay tdelay, tpredelay;
    int64_t twidth = 0;
    uint32_t tcount = 0;
    int32_t cselect = -1;
    uint8_t autoarm = 1, autoinit = 0, autotest = 0;
    bool trigger_changed = false;
};

void dravonel_settings_defaults(dravonel_settings& s);
bool dravonel_pll_mode(uint8_t mode);
// Every record holds two samples.
bool dravonel_double_rate(const dravonel_settings& s);
// The group keywords' rules (the caller then applies and INITs). JKLMNO's
// STATEPLL without a PLL mode in ABCDEF is refused: false, nothing changed.
void dravonel_set_abcdef_mode(dravonel_settings& s, uint8_t mode);
bool dravonel_set_jklmno_mode(dravonel_settings& s, uint8_t mode);
// The sample point of a delay in thousandths of a tick; "" or the key
// that refuses it ("##cbf_valtoosmall", "##cbf_valtoolarge").
std::string dravonel_sample_index(int64_t millitick, int* index);
// The delay of a sample point in picoseconds.
int dravonel_sample_ps(int index);
// SIZE: "" or the refusing key; the record count set.
std::string dravonel_set_size(dravonel_settings& s, int64_t value);
// TDELAY/TPREDELAY text up to the first blank, ',' or '%': a percentage
// ("150%"), DEFAULT, or empty (the caller reads a time then). Returns
// false for a malformed percentage; *matched tells whether the text was a
// percentage or DEFAULT.
bool dravonel_delay_text(const std::string& text, dravonel_delay& d, bool* matched);
// A time delay: "" or "##cbf_valtoolarge".
std::string dravonel_delay_time(dravonel_delay& d, int64_t ticks);
std::string dravonel_set_twidth(dravonel_settings& s, int64_t ticks);
// TSELECT switches: PROGRAM on clears TSYNC and BUSA; TSYNC on clears PROGRAM.
void dravonel_tselect(dravonel_settings& s, int which, bool on);
enum : int {
    dts_tsync = 0,
    dts_busa = 1,
    dts_program = 2,
};
// TSYNC.SELect / TSYNC.SIMPLE: the pairs sorted by channel, one per channel,
// at most 272.
void dravonel_tsync_set(dravonel_settings& s, std::vector<dravonel_tsync_entry> pairs, bool simple);
// The STOre lines; `channel_name` names a channel.
std::vector<std::string> dravonel_store_lines(const dravonel_settings& s, std::string (*channel_name)(int32_t));

}  // namespace ksx

namespace ksx {

// A channel or channel group of the probe by name: "A5" or "k.A5" (pods
// A-F and J-O, bits 0-15), a whole pod "A", a pod's clock "CLKA", "BUSA".
// The channel numbers (a group's in bit order); false for an unknown name.
bool dravonel_parse_channels(const std::string& name, std::vector<int32_t>& out);
// A level keyword LOW, HIGH, FALLING, RISING (L, H, F, R): the level, or -1.
int dravonel_level_keyword(const std::string& word);

}  // namespace ksx
