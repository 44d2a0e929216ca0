// The target-resident flash routine: FLASH.TARGET's configuration, the
// routine context (the target memory and registers a routine run uses,
// saved and put back), one routine run with its 32-byte parameter block,
// and the chip routines of the type TARGET.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "flash/flash_chips.h"

namespace ksx {

// Parameter-block offsets and the routine's command and status codes.
enum flash_param_offset : uint32_t {
    fpo_base = 0,
    fpo_bus_width = 4,
    fpo_access_width = 8,
    fpo_parameter = 12,
    fpo_address = 16,
    fpo_length = 20,
    fpo_clock = 24,
    fpo_command = 28,
    fpo_data = 32,
};
enum flash_routine_command : uint32_t {
    frc_program = 1,
    frc_erase = 2,
    frc_verify_erased = 3,
    frc_calibrate = 4,
    frc_erase_device = 5,
    frc_multi_program = 6,
    frc_lock = 8,
    frc_unlock = 9,
};
enum flash_routine_status : uint32_t {
    frs_ok = 0,
    frs_timeout = 105,
    frs_align = 106,
    frs_part_id = 107,
    frs_no_vpp = 109,
    frs_not_implemented = 141,
    frs_not_implemented_2 = 321,
};

inline constexpr int32_t flash_buffer_default = 4096;
inline constexpr int32_t flash_buffer_max = 15360;
inline constexpr uint32_t flash_routine_stack = 256;
inline constexpr uint32_t flash_data_save_size = 0x4400;

// What FLASH.TARGET was given.
struct flash_target_request {
    bool code_range = false, data_range = false;
    bool code_given = false, data_given = false, size_given = false;
    address_value code{}, data{};
    uint32_t code_length = 0, data_length = 0;
    int32_t buffer_size = 0;
    std::vector<uint8_t> image;  // the routine file's bytes (empty: none)
};
// Applies a FLASH.TARGET request (sizes already checked).
void flash_target_configure(flash_module& f, const flash_target_request& r);
// Applies a request to a routine configuration whose parameter block takes
// block_size bytes of the work area (FLASH.TARGET's and FLASHFILE.TARGET's).
void flash_target_apply(flash_target_config& t, const flash_target_request& r, uint32_t block_size);

// The routine context: 0 when not configured, else the saved work-area
// length, to be handed to flash_routine_close.
int32_t flash_routine_open(flash_access& x);
void flash_routine_close(flash_access& x, int32_t length);
// The same for another routine configuration with its parameter-block size.
int32_t flash_routine_open_config(flash_access& x, flash_target_config& t, uint32_t block_size);
void flash_routine_close_config(flash_access& x, flash_target_config& t, int32_t length);

// One run: builds and writes the parameter block (and the data of a
// program command), starts the routine and waits for its stop; the status
// word (and the address word in *address). Raises on a failed access.
uint32_t flash_routine_run(flash_access& x, flash_block& b, uint32_t command, const address_value& a,
                           const uint8_t* data, uint32_t length, uint32_t wait_ms, uint32_t* address);

// The same through another routine configuration, with the access-width
// and parameter words given (the on-chip modules pass their part number or
// a timing word, and their register address).
uint32_t flash_routine_run_config(flash_access& x, flash_target_config& t, flash_block& b, uint32_t command,
                                  const address_value& a, const uint8_t* data, uint32_t length, uint32_t wait_ms,
                                  uint32_t* address, uint32_t access_width, uint32_t parameter);
// The value flash_routine_run answers when the routine did not stop in time.
inline constexpr uint32_t flash_run_timed_out = 0xFFFFFFFFu;

// Chip routines of the type TARGET.
int flash_target_erase(flash_access& x, flash_block& b, const address_value& start, uint32_t length, int width,
                       uint32_t parameter, uint32_t flags);
int flash_target_program(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data,
                         uint32_t length, int width, uint32_t parameter, uint32_t flags);
void flash_target_enter(flash_access& x, flash_block& b, int selection, uint32_t flags, bool auto_flag);
void flash_target_leave(flash_access& x, flash_block& b, int selection, uint32_t flags);
void flash_target_lock(flash_access& x, flash_block& b, const address_value& a, int width, uint32_t parameter,
                       uint32_t flags, bool lock);

}  // namespace ksx
