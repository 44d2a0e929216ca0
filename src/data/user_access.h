// The user access routine: memory of the access class USR: is served by a
// routine the user placed in target memory. Each access writes a 32-byte
// command block into the routine's data area, runs the routine until it
// stops and reads back its status and data. Data.USRACCESS declares the
// routine, its data area and the transfer size, and may load the routine
// from a file.
#pragma once
#include <cstdint>
#include <string>

#include "debug/link_request.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

enum usr_state_code : uint8_t { usr_off = 0, usr_ready = 1, usr_busy = 2 };

// The command block's fields (32-bit words in the target's byte order).
inline constexpr uint32_t usr_block_width = 4;
inline constexpr uint32_t usr_block_width_again = 8;
inline constexpr uint32_t usr_block_address = 16;
inline constexpr uint32_t usr_block_length = 20;
inline constexpr uint32_t usr_block_command = 28;
inline constexpr uint32_t usr_block_data = 32;
inline constexpr uint32_t usr_block_size = 32;
enum usr_command_code : uint32_t { usr_cmd_read = 5, usr_cmd_write = 6 };

inline constexpr uint32_t usr_transfer_min = 16;
inline constexpr uint32_t usr_transfer_max = 15360;
inline constexpr uint32_t usr_transfer_default = 4096;
inline constexpr uint32_t usr_stack_size = 256;
inline constexpr uint32_t usr_run_wait_ms = 10000;
// The result of an access made while another runs or after a mode change.
inline constexpr uint8_t usr_err_disabled = 121;

// What a routine run needs of the register views (as the access sequences'
// TARGET routine).
struct usr_routine_services {
    void (*setup)(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                  uint32_t area_size, uint32_t extra_size);
    void (*restore)(debugger_state& d);
};
void usr_routine_pc_only(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                         uint32_t area_size, uint32_t extra_size);
void usr_routine_no_restore(debugger_state& d);
inline constexpr usr_routine_services default_usr_routine_services{usr_routine_pc_only, usr_routine_no_restore};

struct usr_access_setup {
    uint8_t state = usr_off;
    address_value code{};
    address_value return_point{};
    address_value data{};
    uint32_t transfer_size = usr_transfer_default;
    bool run_mode = false;  // true: run as a target routine
    std::string routine;    // the loaded routine file; empty when none
    uint32_t routine_length = 0;
    usr_routine_services services = default_usr_routine_services;
};

// Data.USRACCESS.
void usr_access_command(usr_access_setup& u, debugger_state& d);
// The memory layer's accesses of USR: memory: 0 when user access is off
// (the access takes the normal way), else the result (1 done) with the
// bytes read into `out`.
int usr_access_read(usr_access_setup& u, debugger_state& d, const address_value& a, uint8_t* out, uint32_t length,
                    int width);
int usr_access_write(usr_access_setup& u, debugger_state& d, const address_value& a, const uint8_t* data,
                     uint32_t length, int width);
// A SYStem mode change: a ready user access becomes disabled.
void usr_access_disable(usr_access_setup& u);

}  // namespace ksx
