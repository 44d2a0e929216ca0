// The OSE back-end: debugs the processes of a target that runs the OSE
// real-time operating system through the OSE debug server on it. Each
// request record becomes calls of the OSE debug client (debug/osedb_client.h),
// which finds targets by broadcast and talks to the chosen one; the client
// reports back through the callbacks of this module.
//
// The connection text names the target as "name:port" (the name alone: the
// discovered target of that name; nothing: the first target discovered).
// The process comes from SYStem.PID or SYStem.PROCESS ("#0x1a2" is an id);
// without one the whole system is debugged (scope "*:*:*").
#pragma once
#include <cstdint>
#include <string>

#include "debug/link_request.h"
#include "debug/osedb_client.h"
#include "debug/remote_bp.h"

namespace ksx {

struct debugger_state;

// The client's memory space of target memory, and the discovery port.
inline constexpr uint32_t ose_memory_space = 0x10001;
inline constexpr int ose_discovery_port = 50000;
inline constexpr int ose_max_transfer = 4096;

// OSE register numbers.
enum ose_register : int32_t {
    ose_reg_fpr_upper = 32,  // 32 + n: upper word of FPR n
    ose_reg_fpr_lower = 64,  // 64 + n: lower word of FPR n
    ose_reg_pc = 96,
    ose_reg_97 = 97,         // asked for with the register set
    ose_reg_msr = 99,
};

struct ose_placed_bp {
    uint32_t address = 0;
    uint8_t size = 4;
    uint32_t id = 0;
};

struct ose_backend {
    debugger_state* debugger = nullptr;  // settings, messages, the sleep of the waits
    osedb_client client = osedb_client_none;
    ose_client_place handle;

    bool started = false, connected = false, terminated = false, found = false, running = false;
    // The target asked for by the connection text, and the one chosen.
    std::string wanted_name;
    int wanted_port = 0;
    std::string target_name;
    int target_port = 0;
    int target_id = -1;
    // The debugged process (0: the whole system) and its block.
    uint32_t process_id = 0;
    uint32_t block_id = 0;
    std::string scope = "*:*:*";
    // The process the last breakpoint hit stopped.
    uint32_t halted_pid = 0;

    // The breakpoints wanted (the per-core debug back end's program
    // breakpoints) and those placed, in order.
    remote_bp_table wanted;
    ose_placed_bp placed[remote_bp_max];
    int placed_count = 0;

    // The last memory read, for the failed-read rule.
    bool last_read_valid = false;
    uint32_t last_read_address = 0, last_read_length = 0;
    uint8_t last_read_result = 1;

    int poll_counter = 0;
};

// The callbacks handed to the client.
extern const osecb_callbacks ose_callbacks;

// Ends the client's use (removes the breakpoints and resumes the whole
// system while connected) and clears the state; the end of the process and
// tests.
void ose_exit(ose_backend& o);

// The back-end (backend: the ose_backend).
int ose_link_request(void* backend, link_request& r, request_length_word length, uint32_t module_address);
bool ose_link_serves(void* backend, uint8_t code);

}  // namespace ksx
