// ART, the step recorder: a history of the steps and runs the debugger
// starts on a stopped target, and of the user's register changes.
//
// Before each start or step the recorder stores the kind of step (the low
// four bits of the go flags), the register words 0-91 as they are at that
// moment and, for assembler steps, the bytes of the instruction about to
// execute; Register.Set and Register.RESet store the registers before
// their change (kind 15). The history is a trace source (kind 8, no time
// stamps) and the ground of Register.UNDO and REDO, which write the
// recorded register states back to the target (memory is not restored).
// State: OFF (0), Arm (1), DISable (4).
#pragma once
#include <cstdint>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

enum art_state_value : int8_t { ars_off = 0, ars_arm = 1, ars_break = 2, ars_trigger = 3, ars_disable = 4 };
enum art_buffer_mode : uint8_t { arb_fifo = 0, arb_stack = 1 };
// art_control's codes besides a state.
enum art_control_code : int { arc_mark = -1, arc_clear = -2 };

// Step kinds (the low four bits of the go flags).
enum art_step_kind : uint32_t {
    ark_go = 0,
    ark_hll_step = 1,
    ark_step = 2,
    ark_asm_step = 3,
    ark_special_7 = 7,
    ark_special_8 = 8,
    ark_special_9 = 9,
    ark_hll_sequence = 13,
    ark_register_set = 15,
};
// The go flags that the recorder leaves alone.
inline constexpr uint32_t art_go_flag_ignore = 0x10000;

inline constexpr int art_register_words = 92;
inline constexpr int art_pc_word = 33;
inline constexpr int art_pc_class_word = 88;
inline constexpr uint32_t art_size_max = 65'536;
inline constexpr uint32_t art_size_default = 256;
inline constexpr uint32_t art_data_max = 16;

struct art_step_record {
    uint32_t kind = 0;
    uint32_t new_sequence = 0;
    uint32_t length = 0;
    uint8_t data[art_data_max] = {};
    uint32_t registers[art_register_words] = {};
};

// The target as the recorder sees it.
struct art_target_services {
    void* context = nullptr;
    // The register words 0-91 now; false when they cannot be read.
    bool (*registers)(void* context, uint32_t out[art_register_words]) = nullptr;
    // Writes a register image to the target: 1, or the emulator error.
    int (*write_registers)(void* context, const uint32_t words[art_register_words]) = nullptr;
    bool (*running)(void* context) = nullptr;
    // The original address of an instruction placed in the debugger's
    // out-of-line execution area; false when the PC lies outside it.
    bool (*scratch_original)(void* context, uint32_t pc, uint32_t* original) = nullptr;
    // An emulator error shown without ending the command.
    void (*error)(void* context, int code) = nullptr;
    // The core's current window becomes none.
    void (*window_none)(void* context) = nullptr;
};
art_target_services art_no_target();

struct art_method {
    int8_t state = ars_off;
    uint8_t buffer_mode = arb_fifo;
    uint8_t auto_arm = 1, auto_init = 0, auto_test = 0;
    uint32_t size = art_size_default;
    std::vector<art_step_record> ring;
    uint32_t write_position = 0;
    bool wrapped = false;
    bool changed = false;
    uint32_t next_new_sequence = 0;
    uint8_t pending[art_data_max] = {};
    uint32_t pending_length = 0;
    uint32_t undo_depth = 0;
    uint32_t present[art_register_words] = {};
    uint32_t snapshot = 0;  // the write position record numbers refer to
    int32_t first = 0, last = -1, reference = 0;
    bool via_trace = false;
    trace_source live;
    trace_source* cells[5] = {};
    art_target_services target = art_no_target();
};

void art_method_init(trace_store& t);
void art_select_sources(trace_store& t);
void art_control(trace_store& t, int code);
void art_init(trace_store& t);
void art_arm(trace_store& t);
void art_reset_defaults(trace_store& t);
// A new ring of `size` records, zeroed (none for 0).
void art_set_size(art_method& m, uint32_t size);

// The debugger's hooks.
void art_before_go(trace_store& t, uint32_t go_flags);
void art_after_stop(trace_store& t);
void art_poll_state(trace_store& t);
void art_record_step(trace_store& t, uint32_t go_flags);
void art_set_pending_data(trace_store& t, const uint8_t* bytes, uint32_t length);
void art_record_sequence(trace_store& t, uint32_t address, uint32_t address_class, uint32_t length,
                         const uint8_t* data, bool first_item);
// One step back (0) or forward (1): 1 when the registers were written, 0
// when there is no step that way, or the emulator error of the write.
int art_undo_step(trace_store& t, int direction);
// The register snapshot of record n; null for hllseq records and for
// numbers outside the ring.
const uint32_t* art_step_registers(trace_store& t, int32_t n);
// The 7-character name of a step kind; 7.
int art_print_step_kind(char* buffer, uint32_t kind);

// The state code; the record count (SIZE 0: -1).
int art_fetch_status(trace_store& t, uint32_t* count);
int art_state_callback(trace_source& s, int* argument);
int art_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

}  // namespace ksx
