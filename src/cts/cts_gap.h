// Gap closing: where a message-based flow trace lost messages, the
// instructions that ran inside the hole are reconstructed by stepping the
// simulator from its program counter at the gap until the address where the
// recorded flow resumes, exploring both directions of the conditional
// branches it cannot decide as a bounded tree, counting the lost messages on
// the way and, when several paths fit, comparing how well each lets the
// recorded flow after the gap be replayed. The chosen path's instructions
// are executed into CTS at consecutive sub-indices after the gap position,
// framed by speculation events, or the hole is marked as lost flow.
//
// The closer reaches the simulator, CTS and the symbols through
// `gap_services`, so that it runs on the replay's state and on a test's
// model alike.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

using gap_position = int64_t;
inline constexpr gap_position gap_no_window = int64_t(uint64_t(0xFFFFEFFFu) << 32 | 0xF0000000u);

// Bits of a search's result word.
enum gap_result_bit : uint32_t {
    grb_cost_mask = 0xFFFF,
    grb_not_taken = 0x20000,
    grb_taken = 0x40000,
    grb_target_with_messages = 0x100000,
    grb_pc_unknown = 0x200000,
    grb_cost = 0x400000,
    grb_not_better = 0x800000,
    grb_two_ways = 0x1000000,
};
inline constexpr uint32_t grb_soft = grb_target_with_messages | grb_pc_unknown;

// Branch overrides of the simulator.
inline constexpr uint32_t gap_override_normal = 0x200;
inline constexpr uint32_t gap_override_not_taken = 0x202;
inline constexpr uint32_t gap_override_taken = 0x204;

// Class byte of a fetched instruction.
enum gap_class : uint8_t {
    gcl_direct = 0x01,
    gcl_conditional = 0x02,
    gcl_indirect = 0x04,
    gcl_indirect_conditional = 0x08,
    gcl_invalid = 0x80,
};

struct gap_fetch {
    uint8_t opcode[4] = {};
    int length = 4;
    uint8_t klass = 0;
    uint32_t target = 0;
    int messages = 0;  // data-trace messages the instruction produces
    int units = 1;     // 4-byte access units (cycle variant: h, 3 h cycles)
};

// Events of the list.
enum gap_event : int { gev_flow_lost, gev_speculation_start, gev_speculation_end };

struct gap_services {
    void* ctx = nullptr;
    // The simulator's program counter; false when it is not known.
    bool (*get_pc)(void* ctx, uint32_t* pc) = nullptr;
    // Steps one instruction speculatively with the given override: 0 done.
    int (*step)(void* ctx, uint32_t address, const gap_fetch& f, uint32_t override_value) = nullptr;
    // 4 taken, 2 not taken, 0 cannot tell.
    int (*branch_outcome)(void* ctx, uint32_t address, const gap_fetch& f) = nullptr;
    // The instruction at an address; false when it cannot be read.
    bool (*fetch)(void* ctx, uint32_t address, gap_fetch* out) = nullptr;
    // Executes the instruction into CTS at a position with a direction code
    // (2, 4 or 0, with 0x200 added); 0 on a fatal error.
    int (*execute)(void* ctx, uint32_t address, const gap_fetch& f, gap_position p, uint32_t w0, uint32_t w1,
                   uint32_t direction) = nullptr;
    // Trial states: saved (a handle), put back keeping the save, put back
    // and released.
    void* (*trial_save)(void* ctx) = nullptr;
    void (*trial_rewind)(void* ctx, void* saved) = nullptr;
    void (*trial_end)(void* ctx, void* saved) = nullptr;
    // An event of the list at a position.
    void (*mark)(void* ctx, gap_event kind, gap_position p, uint32_t w0, uint32_t w1) = nullptr;
    // "could not close gap" with the target address.
    void (*report_not_closed)(void* ctx, uint32_t target) = nullptr;
    // How well the recorded flow after the gap replays up to the window's
    // end from the current state (0 perfect).
    int (*match_cost)(void* ctx, gap_position window_end) = nullptr;
    // The start of the function holding an address (else the nearest
    // symbol at or below it); false when none.
    bool (*function_start)(void* ctx, uint32_t address, uint32_t* start) = nullptr;
    // The replay's current position; the run's position-reset flag.
    gap_position (*current_position)(void* ctx) = nullptr;
    void (*position_reset)(void* ctx) = nullptr;
    // SYStem.Option SMARTTRACE on, CTS.UseSIM on and CTS.MODE not MEMORY.
    bool (*enabled)(void* ctx) = nullptr;
    // SYStem.Option IBUS (0-7).
    int (*ibus_mode)(void* ctx) = nullptr;
    // A source line starts at the address (single-step variant).
    bool (*line_starts_at)(void* ctx, uint32_t address) = nullptr;
    // A diagnostic line (null: none).
    void (*diag)(void* ctx, const std::string& line) = nullptr;
};

// The closers: 1 done (closed or given up), 0 stop the walk and come back
// when more flow is decoded.
int gap_close_messages(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                       uint32_t target, uint16_t gap_word);

// The message search: 0 no path, 1 one way, 2 two ways; *result gets the
// result word (the caller sets it to 0 before).
int gap_search_messages(const gap_services& sv, uint32_t start, uint32_t target, bool exact, int messages,
                        uint32_t* result, int depth, gap_position window_end);
int gap_search_messages_guarded(const gap_services& sv, uint32_t start, uint32_t target, bool exact, int messages,
                                uint32_t* result, int depth, gap_position window_end);

// The cycle variant (gap word: lost clock cycles) and the single-step
// variant (the target is the gap record's program address).
int gap_close_cycles(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                     uint32_t target, uint16_t gap_word);
int gap_close_single(const gap_services& sv, gap_position gap, gap_position range_end, uint32_t w0, uint32_t w1,
                     uint32_t target);
int gap_search_cycles(const gap_services& sv, uint32_t start, uint32_t target, int budget, int lower, uint32_t* result,
                      int depth, gap_position window_end, bool speculate_all);
int gap_search_cycles_guarded(const gap_services& sv, uint32_t start, uint32_t target, int budget, int lower,
                              uint32_t* result, int depth, gap_position window_end, bool speculate_all);
int gap_search_single(const gap_services& sv, uint32_t start, uint32_t target, int budget, int required,
                      uint32_t* result, int depth, gap_position window_end);
int gap_search_single_guarded(const gap_services& sv, uint32_t start, uint32_t target, int budget, int required,
                              uint32_t* result, int depth, gap_position window_end);

inline constexpr int gap_single_budget = 200;
inline constexpr gap_position gap_single_window = gap_position(3) << 16;
inline constexpr gap_position gap_single_window_needed = gap_position(4) << 16;
inline constexpr int gap_tree_depth = 8;
inline constexpr int gap_step_budget = 540;
inline constexpr int gap_message_overshoot = -3;
inline constexpr gap_position gap_window = gap_position(50) << 16;
inline constexpr gap_position gap_window_needed = gap_position(54) << 16;

}  // namespace ksx
