// FLASHFILE: whole files moved between the host and a flash device that
// only a target-resident routine reaches (LOAD sends a file piece by piece,
// SAVE reads the device into a file), with a routine configuration of its
// own and a 64-byte parameter block of 64-bit values; and MSYSDLL, which
// hands the work to an outside flash-programming library and serves that
// library's target reads and writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "flash/flash_chips.h"
#include "flash/flash_commands.h"

namespace ksx {

// Offsets of the parameter block (eight 64-bit values in the target's byte
// order, the data behind them) and the routine's commands.
enum flashfile_param_offset : uint32_t {
    ffo_address = 0,  // the device address; the routine leaves its status here
    ffo_length = 40,
    ffo_command = 56,
    ffo_data = 64,
};
enum flashfile_command : uint32_t {
    ffc_write = 17,  // the data area to the device
    ffc_read = 18,   // the device into the data area
};

// One routine run: 0 success, 1 the routine reported a failure (warning
// shown), -1 a failed access, a timeout or an unfinished routine (reported;
// the routine context stays open). For ffc_read the device's bytes land in
// data[0..length).
int flashfile_routine_run(flash_access& x, uint64_t device_address, uint8_t* data, uint32_t length,
                          uint32_t command);
// The routine context of the FLASHFILE configuration: the saved work-area
// length (0 when no routine image is configured), for flashfile_routine_close.
int32_t flashfile_routine_open(flash_access& x);
void flashfile_routine_close(flash_access& x, int32_t length);

// The outside library's target side: the write buffer that joins
// contiguous 16-bit writes into one target write.
struct flashfile_library_link {
    flash_access* x = nullptr;
    std::vector<uint8_t> buffer;  // 4096 bytes while a library runs
    uint32_t fill = 0;
    uint32_t next = 0;            // the next contiguous address
    char progress[256] = "Working...";  // the progress text; a "%s..." print replaces it
};
int flashfile_library_write_word(flashfile_library_link& l, uint32_t address, uint16_t value);
void flashfile_library_write_block(flashfile_library_link& l, uint32_t address, const uint16_t* values,
                                   uint32_t count);
void flashfile_library_flush(flashfile_library_link& l);
int32_t flashfile_library_read_word(flashfile_library_link& l, uint32_t address);
uint32_t flashfile_library_read_block(flashfile_library_link& l, uint32_t address, uint16_t* values,
                                      uint32_t count);

// FLASHFILE.RESet's work, also the debugger's reset list.
void flashfile_reset(flash_module& f);

void flashfile_view_command(flash_module& f, const cmd_call& call);
void flashfile_target_command(flash_module& f, const cmd_call& call);
void flashfile_load_command(flash_module& f, const cmd_call& call);
void flashfile_save_command(flash_module& f, const cmd_call& call);
void flashfile_msysdll_command(flash_module& f, const cmd_call& call);
void flashfile_reset_command(flash_module& f, const cmd_call& call);

template <flash_source st>
struct flashfile_tables {
    template <flash_command command>
    static constexpr cmd_handler bind = &flash_bound<st, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bind<flashfile_view_command>, "emu:flashfile."),
        cmd_command({"C", "CONFIG"}, bind<flashfile_view_command>, "emu:flashfile.c"),
        cmd_command("TARGET", bind<flashfile_target_command>, "emu:flashfile.target"),
        cmd_command("LOAD", bind<flashfile_load_command>, "emu:flashfile.load"),
        cmd_command("SAVE", bind<flashfile_save_command>, "emu:flashfile.save"),
        cmd_command("MSYSDLL", bind<flashfile_msysdll_command>, "emu:flashfile.msysdll"),
        cmd_command({"RES", "RESET"}, bind<flashfile_reset_command>, "emu:flashfile.res"),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group("FLASHFILE", root, "emu:flashfile").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
