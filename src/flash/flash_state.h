// The flash programming module's state: the declared blocks and their
// sorted view, the settings beside them (OFFSET, CLOCK, the target routine's
// configuration), the programming mode and the routine context. One
// `flash_module` is owned by the system record and passed to every entry
// point with the debugger state it works through.
#pragma once
#include <cstdint>
#include <vector>

#include "expr/expr_result.h"
#include "link/library_services.h"

namespace ksx {

struct debugger_state;

// Block states and the module's mode share their codes.
enum flash_state_code : int32_t {
    flash_idle = 0,
    flash_program = 1,
    flash_auto = 2,
};

// Chip-table indices the code names (the whole table is in flash_chips.cpp).
enum flash_chip_type : uint8_t {
    fct_target = 0x00,
    fct_imbflash = 0x01,
    fct_cmfflash = 0x13,
    fct_eeprom = 0x14,
    fct_nop = 0x15,
    fct_cmfi = 0x18,
    fct_hc12g = 0x19,
    fct_hc12dt = 0x1A,
    fct_c3fflash = 0x20,
    fct_mcs12dp = 0x21,
    fct_hc12d60a = 0x22,
};

// Class bits of declared ranges.
inline constexpr uint32_t flash_space_bits = 0x3FFF0000u;
inline constexpr uint32_t flash_any_memory_class = 0x3F100000u;
inline constexpr uint32_t flash_class_any_bit = 0x00100000u;
inline constexpr uint32_t flash_class_match_bits = 0x3F100000u;
inline constexpr uint32_t flash_space_spr = 0x10000u;
inline constexpr uint32_t flash_space_dcr = 0x20000u;
inline constexpr uint32_t flash_no_start = 0xFFFFFFFFu;  // on-chip blocks not placed yet

struct flash_block {
    address_value start{};
    address_value end{};
    int32_t unit = 0;
    int32_t bus_width = 1;
    int32_t size = 0;
    uint8_t in_use = 0;
    uint8_t chip_type = fct_target;
    int32_t state = flash_idle;
    int32_t programming_width = 1;
    uint32_t parameter = 0;
    uint32_t size_parameter = 0;
    int32_t absolute = 0;
    int32_t shadow_loaded = 0;
    int32_t dirty = 0;
    std::vector<uint8_t> old_contents;  // empty: none
    std::vector<uint8_t> new_contents;
};

// FLASH.TARGET's configuration and the routine context's buffers.
struct flash_target_config {
    address_value code{};
    address_value data{};
    int32_t buffer_size = 0;
    std::vector<uint8_t> image;
    int32_t image_size = 0;
    bool configured = false;
    bool explicit_address = false;
    std::vector<uint8_t> code_save;
    std::vector<uint8_t> data_save;
    int32_t clock_factor = 0;
    int32_t last_run_ms = 0;
    bool prepared = false;
    bool routine_breakpoints = false;  // DIAG 0x1301
    bool code_set = false;
    bool data_set = false;
};

// The on-chip modules' state (IMBFLASH, CMFFLASH, C3FFLASH): what IMMR
// gave, the CMF timing from the calibration run, the IMB module's place,
// and the built-in routine's own context (its code and work areas in the
// chip's internal RAM, saved while the routine is placed there).
struct onchip_flash_state {
    uint32_t internal_base = 0;
    uint32_t part_number = 0;
    uint32_t program_timing = 0;
    uint32_t erase_timing = 0;
    uint32_t multi_program_timing = 0;
    int32_t calibration_ms = 0;  // 0: not calibrated
    uint32_t imb_control = 0;
    uint32_t imb_size = 0;
    flash_target_config routine;  // the built-in image's configuration
    int32_t context_length = 0;   // open routine context (0: none)
    // Processors with two CMF / two UC3F modules (set with the CPU).
    bool two_cmf_modules = false;
    bool two_uc3f_modules = false;
};

struct flash_module {
    // The table: records are never reclaimed while the table lives; the
    // sorted view holds the indices of the records in use.
    std::vector<flash_block> blocks;
    std::vector<int> sorted;
    int32_t unit_counter = 0;
    uint32_t offset = 0;
    uint32_t clock = 0;
    flash_target_config target;
    // FLASHFILE.TARGET's configuration, kept apart from FLASH.TARGET's.
    flash_target_config file_target;
    // How FLASHFILE.MSYSDLL loads its outside library (set by the host).
    library_services libraries = library_services_none;
    // The target's clock for the routines' run times in ms (null: the
    // host's ticks). The simulator's time on the simulator, where the host's
    // time says nothing about the simulated core's speed.
    uint32_t (*routine_clock_ms)(debugger_state& d) = nullptr;
    // The mode and its flags.
    int32_t mode = flash_idle;
    bool flush_running = false;
    uint8_t control_window = 0;
    // The routine context length (0: none open).
    int32_t context_length = 0;
    // The width of the memory write being handled (EEPROM's write).
    int32_t access_width = 0;
    // Set while the module's own routines access target memory: the write
    // and read hooks then let the accesses through.
    int busy = 0;
    // The page-writing routines may use 32-bit accesses.
    bool wide_access = true;
    // The address of the last programming failure (error answers).
    address_value fail_address{};
    onchip_flash_state onchip;
};

// Back to the start state (FLASH.RESet's table part is flash_reset).
void flash_module_reset(flash_module& f);

}  // namespace ksx
