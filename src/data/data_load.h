// Data.LOAD and Data.SAVE: the format-independent half of loading a
// program file into the target and of saving target memory into a file.
// The commands arm the system's `load_job` with this module's services
// (the block writer with access width, byte split and verification, the
// write callback of the formats that load in file order, the clipping to
// the load range, the register list, the save side's memory reader), run
// the format dispatcher of the loader frame and drive the format's read or
// write routine, finish the program record in the symbol database and
// write the result line. Register.RELOAD sets the recorded registers again.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

struct data_state;
struct debugger_state;

// The services the load driver gives the formats.
extern const load_services data_load_services;

void data_load_command(data_state& st, const cmd_call& call);
void data_save_command(data_state& st, const cmd_call& call);
void register_reload_command(data_state& st, const cmd_call& call);

// The pieces of the write path and of the register list (tests, flash).
int load_write_block(load_job& job, const address_value& at, uint32_t length, const uint8_t* data);
int load_fill_block(load_job& job, const address_value& at, uint32_t length, uint8_t byte);
int load_write_callback(load_job& job, int kind, uint32_t offset, const uint8_t* data, uint32_t length);
bool load_clip_to_range(load_job& job, uint32_t* address, uint32_t* length, const uint8_t** data);
int load_set_register(load_job& job, int number, uint32_t value);
int save_read_callback(load_job& job, int kind, uint32_t* address, uint8_t* buffer, uint32_t* length);
// Writes the recorded registers; a refusal is a load warning.
void load_apply_registers(load_job& job);
void load_clear_registers(load_job& job);
// The progress percentage after a read step.
int load_progress_value(const load_job& job);
// A whole file into a buffer (size rounded up to 16 plus 32 bytes of
// zeros); 0 for an empty name.
uint32_t file_read_whole(const char* name, std::string& buffer);

}  // namespace ksx
