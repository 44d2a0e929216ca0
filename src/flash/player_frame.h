// The host frame of the JTAG player: the port values, the cycle buffer that
// carries one byte per TCK cycle to the port, the program image with its read
// position, the export list and the exit code of the last run, and the run
// itself (CRC check, port open, interpreter, report, port close). The two
// interpreters (byte code and source) reach the hardware and the message line
// only through the calls here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Error codes shared by the player, its TAP layer and its interpreters.
enum player_error : int {
    pe_success = 0,
    pe_out_of_memory = 1,
    pe_file_access = 2,
    pe_syntax = 3,
    pe_unexpected_eof = 4,
    pe_undefined_symbol = 5,
    pe_redefined_symbol = 6,
    pe_integer_overflow = 7,
    pe_divide_by_zero = 8,
    pe_crc_mismatch = 9,
    pe_internal = 10,
    pe_bounds = 11,
    pe_type_mismatch = 12,
    pe_assign_to_constant = 13,
    pe_next_unexpected = 14,
    pe_pop_unexpected = 15,
    pe_return_unexpected = 16,
    pe_illegal_symbol_name = 17,
    pe_vector_signal = 18,
    pe_cancelled = 19,
    pe_stack_overflow = 20,
    pe_illegal_instruction = 21,
    pe_phase = 22,
    pe_scope = 23,
    pe_action_not_found = 24,
    pe_error_count = 25,
};
// The report text of an error code, null outside the table.
const char* player_error_text(int code);
// The text of a program's exit code in the given format version (2 STAPL,
// else the Jam 1 table).
const char* player_exit_text(int exit_code, int version);

// The four port values; they live for the process and a command sets only
// those it is given. Output -1 is the trace module, -2 and -4 fixed paths of
// the probe, anything else a port address.
struct jtag_port_set {
    int32_t output = 0;
    int32_t input = 0;
    int32_t tms = 0;
    int32_t tck = 0;
};

// Cycle byte: bit 2 TDI, bit 1 TMS; coming back, bit 0 is TDO.
enum : uint8_t {
    jtag_bit_tdo = 0x01,
    jtag_bit_tms = 0x02,
    jtag_bit_tdi = 0x04,
};
constexpr int jtag_cycle_buffer_size = 15360;

// The probe side: carries cycle bytes to the port (one TCK cycle each, in
// order; with read-back every byte comes back with its TDO in bit 0) and
// opens and closes the port. `io_installed` and `write_installed` say whether
// the debugger side installed its port hooks; without them the player clocks
// nothing.
struct jtag_port_hooks {
    bool io_installed = false;
    bool write_installed = false;
    void* context = nullptr;
    void (*port_io)(void* context, int32_t port, uint8_t* bytes, int count, bool read_back);
    void (*port_setup)(void* context, bool open, const jtag_port_set& ports);
};
void jtag_port_io_none(void*, int32_t, uint8_t*, int, bool);
void jtag_port_setup_none(void*, bool, const jtag_port_set&);
inline constexpr jtag_port_hooks jtag_no_port = {false, false, nullptr, jtag_port_io_none, jtag_port_setup_none};

// What the player needs of the runtime: waits, the link poll and the message
// line (the defaults are the core's own calls).
struct player_services {
    void (*busy_wait_us)(int us);
    void (*sleep_ms)(int ms);
    void (*poll_link)();
    void (*show_warning)(const char* text);
    void (*show_notice)(const char* text);
    void (*show_fatal)(const char* text);
    // Non-zero when the user asked to stop.
    int (*user_break)();
};
extern const player_services player_default_services;

struct export_entry {
    int32_t value = 0;
    std::string name;
};

// The parameters of one run handed to an interpreter.
struct player_run_params {
    const uint8_t* workspace = nullptr;  // fixed limits instead of allocation
    size_t workspace_size = 0;
    const char* action = nullptr;        // null: none named
    std::vector<std::string> init_list;  // name=value texts
    bool reset_at_end = true;
};

// The results of an interpreter.
struct player_run_result {
    int error = 0;
    long error_position = 0;  // source line, or byte-code offset in the code section
    long error_offset = 0;    // byte code: the file offset of the fault
    const char* fault = nullptr;  // byte code: what was wrong in the file, when it was the file
    int32_t exit_code = 0;
    int version = 0;          // 1, 2, or 0 when a source never showed its dialect
};

struct player_state {
    jtag_port_set ports;
    jtag_port_hooks hooks = jtag_no_port;
    player_services services = player_default_services;
    uint8_t buffer[jtag_cycle_buffer_size] = {};
    int fill = 0;
    // The program image (file contents and 16 bytes 0xFF) of the run.
    const uint8_t* image = nullptr;
    size_t size = 0;
    size_t read_pos = 0;
    std::vector<export_entry> exports;
    int32_t last_exit_code = -1;
    // Bytes the interpreters hold from the host heap (limit for tests).
    size_t heap_limit = SIZE_MAX;
    size_t heap_used = 0;
    // Work of a run: instructions, statements, wait and scan cycles. Every 4,096th
    // asks for a user break; a run that uses up its budget is cancelled.
    uint64_t steps = 0;
    uint64_t step_budget = UINT64_MAX;
};

void player_state_reset(player_state& p);

// Image reading of the source interpreter.
int player_seek(player_state& p, long offset);
int player_getc(player_state& p);

// One TCK cycle (buffered unless TDO is wanted now): the TDO level when read,
// else 0.
int jtag_clock(player_state& p, int tms, int tdi, bool read);
// A whole shift with TMS raised on the last bit, then one cycle with TMS 0.
// Bits are numbered from bit 0 of byte 0; capture may be null.
void jtag_shift_buffered(player_state& p, const uint8_t* tdi, uint8_t* capture, long count);
void jtag_flush(player_state& p);
void jtag_port_open(player_state& p);
void jtag_port_close(player_state& p);
void player_delay_us(player_state& p, long us);
// A text that begins with BEL characters is a fatal message, else a notice.
void player_message(player_state& p, const char* text);
void export_list_add(player_state& p, const char* name, int32_t value);

// Counts one step of work: true when the run is to end (user break or
// budget used up), which the interpreters report as "execution cancelled".
bool player_cancelled(player_state& p, uint64_t steps = 1);

// Heap of the interpreters: counted against the limit; false when exhausted.
bool player_reserve(player_state& p, size_t bytes);
void player_release(player_state& p, size_t bytes);

// A run of either interpreter over an image whose size excludes the 16 bytes
// of 0xFF that must follow it.
void player_run(player_state& p, bool bytecode, const uint8_t* image, size_t size, const player_run_params& params);

// The results of the last run, for the expression functions.
int32_t player_export_value(const player_state& p, int32_t index);
std::string player_export_string(const player_state& p, int32_t index);

// CRC-16/X-25 over bytes (reflected 0x8408, initial 0xFFFF, complemented).
uint16_t crc16_x25(const uint8_t* data, size_t n);
uint16_t crc16_x25_update(uint16_t crc, uint8_t byte);

}  // namespace ksx
