// The pattern generator of the Sornix probe (the PATTERN group of the SX
// device): its settings, run state, the control, status and program
// requests, the state window, the step buffer as a recording the views can
// read, and the STOre item.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "devices/pattern_lang.h"
#include "sxprobe/sx_pattern_probe.h"

namespace ksx {

struct sx_copy;
struct sx_record;

// Run states (the last three come from the hardware's status).
enum pattern_run_state : uint8_t {
    pgs_off = 0,
    pgs_armed = 1,
    pgs_wait = 2,
    pgs_triggered = 3,
    pgs_stopped = 4,
};
// Operations of the control request.
enum pattern_operation : uint8_t {
    pop_off = 0,
    pop_arm = 1,
    pop_step = 2,
    pop_start_after_init = 3,
    pop_init = 4,
    pop_settings = 255,
};
// Status bits of the status reply.
enum : uint8_t {
    pss_running = 0x01,
    pss_wait = 0x02,
    pss_triggered = 0x04,
    pss_stopped = 0x08,
    pss_clock_seen = 0x10,
};
// Keyword values.
enum : uint8_t { ptm_rising = 0, ptm_falling = 1, ptm_high = 2, ptm_low = 3 };
enum : uint8_t { pts_off = 0, pts_x26 = 0x11, pts_x27 = 0x12, pts_x28 = 0x13, pts_x29 = 0x14, pts_trigger = 0x15,
                 pts_busa = 0x16 };
enum : uint8_t { pcm_intern = 0, pcm_rising = 1, pcm_falling = 2, pcm_synch = 3, pcm_single = 0x10 };
enum : uint8_t { pce_always = 0, pce_high = 2, pce_low = 3 };
// The glyph of a clock seen in the activity text.
inline constexpr char pattern_clock_glyph = 5;
// The default clock period: 10 ns.
inline constexpr int64_t pattern_clock_period_sx = 128;

struct sx_pattern_settings {
    uint8_t state = pgs_off;
    uint8_t trigger_mode = 0, trigger_select = 0, trigger_latch = 0, clock_mode = 0, clock_enable = 0;
    int64_t clock_period = pattern_clock_period_sx;
    bool init_pending = false;
    std::string program_file;
    pattern_program program;   // the step buffer
    int32_t last_step = -1;
    std::string activity = std::string(10, ' ');
    uint32_t activity_ms = 0;
    int64_t ref_time = 0, end_time = 0;
    int32_t reference = -1;    // the REF mark in the step buffer
    bool redraw = false;
    // Counts downloads, so that the views see a new program.
    uint32_t generation = 0;
};

// The current copy's settings (the SX device's, or the debugger's while
// one of its commands, windows or editors runs).
sx_pattern_settings& sx_pattern();
// The debugger's copy.
sx_pattern_settings& sx_pattern_probe();
void sx_pattern_system_reset();

// RESET: the defaults, OFF, an empty program, INIT.
void pattern_reset();
// Polls the hardware state; 0, or -1 while the step buffer is empty.
int pattern_poll_state();
// Step n of the buffer as a recording record; false outside the buffer.
bool pattern_read_step(int32_t index, sx_record& out);
// The same of the debugger's copy.
bool pattern_probe_read_step(int32_t index, sx_record& out);
// The 20 bytes of a control request's settings image (bytes 16-19).
void pattern_settings_image(const sx_pattern_settings& s, uint8_t out[4]);
// The control operations.
void pattern_off();
void pattern_arm();
void pattern_init();
// Compiles a program text and downloads it; an error is raised as a
// command error at its place in the text (the probe keeps its program).
void pattern_compile_source(const std::string& text, const std::string& name);
// REF over the step buffer: the reference step and its time.
void pattern_set_reference(int32_t index);
// The download of the first n steps of the buffer.
void pattern_download(int n);

// The PATTERN group's rows for the SX device's top table.
const command_record* sx_pattern_rows();

// The STOre lines of the PATTERN item (none without pattern logic).
std::vector<std::string> sx_pattern_store_lines();
// The clock activity text of the state window (ten characters).
std::string pattern_activity_text();

}  // namespace ksx
