// The running load or save: `load_job`, the one record through which every
// format routine reaches its file, its options, the target and the symbol
// database, and the load settings that Data.LOAD's options set (reset at
// the start of every load) and the loaders and the symbol database read.
//
// The job is owned by the system record. The write path to target memory
// belongs to the load driver above this folder (src/data/): the loaders
// reach it through `load_services`, which the driver fills in when it arms
// the job; the defaults refuse nothing and write nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/timing.h"
#include "expr/expr_result.h"
#include "files/file_layer.h"
#include "loaders/coff_state.h"
#include "loaders/elf_state.h"
#include "loaders/exe_state.h"
#include "loaders/hex_state.h"
#include "loaders/hp_state.h"
#include "loaders/rof_state.h"
#include "loaders/sauf_state.h"
#include "loaders/stabs_state.h"
#include "loaders/sym_state.h"
#include "loaders/xcoff_state.h"

namespace ksx {

struct load_job;
struct load_format;
struct diff_state;
struct debugger_state;
struct symdb_state;

// Kinds of blocks and items handed to the job's write callback.
enum : int {
    load_kind_data = 1,        // plain data at an offset from the load address
    load_kind_stream = 7,      // plain data, file order (Binary, ASCII images)
    load_kind_item = 0x100,    // bits 8-15 set: an item, not data
    load_kind_entry = 0x400,   // the entry point as a 32-bit value (address 1)
};

// What the loaders call above their folder: the load driver's write path,
// the register list and the save side's memory reader.
struct load_services {
    // Writes one block of loaded bytes (load_write_block): 1, or -1 after a
    // write failure (already reported as a warning, the job aborted).
    int (*write_block)(load_job& job, const address_value& at, uint32_t length, const uint8_t* data);
    // The same for a run of one byte value.
    int (*fill_block)(load_job& job, const address_value& at, uint32_t length, uint8_t byte);
    // The device's write callback (load_write_callback): kind below 0x100
    // adds the offset to the load address, clips to the limit; 1 written
    // whole, 0 outside or clipped, -1 failure; kind 0x400 length 1: the
    // value at data is the entry point.
    int (*write_callback)(load_job& job, int kind, uint32_t offset, const uint8_t* data, uint32_t length);
    // The save side's reader (save_read_callback): 1 a block (address and
    // length set), 0 the range is exhausted; raises on a failed read.
    int (*read_block)(load_job& job, int kind, uint32_t* address, uint8_t* buffer, uint32_t* length);
    // Records a register value to set after the load (load_set_register):
    // 1, or -1 when the load is aborted.
    int (*set_register)(load_job& job, int number, uint32_t value);
    // The CPU's VLE support (the instruction-set map of the ELF reader).
    bool (*vle_supported)(load_job& job);
    // load_clip_to_range: with a range given drops the part below its
    // start (advancing the data) and beyond its limit, else adds the load
    // address's offset; false when nothing is left.
    bool (*clip_to_range)(load_job& job, uint32_t* address, uint32_t* length, const uint8_t** data);
};

int load_no_write_block(load_job& job, const address_value& at, uint32_t length, const uint8_t* data);
int load_no_fill_block(load_job& job, const address_value& at, uint32_t length, uint8_t byte);
int load_no_write_callback(load_job& job, int kind, uint32_t offset, const uint8_t* data, uint32_t length);
int load_no_read_block(load_job& job, int kind, uint32_t* address, uint8_t* buffer, uint32_t* length);
int load_no_set_register(load_job& job, int number, uint32_t value);
bool load_no_vle(load_job& job);
bool load_no_clip(load_job& job, uint32_t* address, uint32_t* length, const uint8_t** data);

inline constexpr load_services default_load_services{load_no_write_block, load_no_fill_block,   load_no_write_callback,
                                                     load_no_read_block,  load_no_set_register, load_no_vle,
                                                     load_no_clip};

// Verify modes of the load.
enum : int {
    load_verify_off = 0,
    load_verify_write = 1,     // write and read back
    load_verify_compare = 2,   // compare only, nothing written
    load_verify_diff = 3,      // compare, the first difference becomes the tracking address
};

// The settings of one Data.LOAD (reset at its start, then set by options).
struct load_settings {
    int verify = load_verify_off;
    bool verify_explicitly_off = false;
    int partial_verify = 0;          // PVERIFY: 15, counted per block
    bool clear_symbols = true;       // NOCLEAR, NOSYMBOL: off
    bool load_symbols = true;        // NOSYMBOL: off
    bool load_code = true;           // NOCODE: off; forced on by VM
    bool set_registers = true;       // NOREG: off
    bool after_load_break = true;    // NOBREAK: off
    bool more_files = false;         // MORE, MULTIFILE
    bool dual_port = false;          // DUALPORT
    int vm_mode = 0;                 // 0 target, 1 host VM only, 2 both
    int access_width = 0;            // 0 automatic, else bytes
    int max_auto_width = 8;
    int split_factor = 0;            // BSPLIT factor and offset; SWAP: 2, 0
    int split_offset = 0;
    bool swap = false;
    std::string source_dir;          // SOURCEPATH (empty: none)
    std::string search_dirs;         // PATH entries, each ended by the character 1
    bool strip_path = false, cut_path = false, lower_path = false;
    int strip_part_count = 0;        // STRIPPART n
    std::string strip_part_text;     // STRIPPART "text"
    bool macro = false, frame = false, columns = false, include = false;
    bool single_line = false, multi_line = false;
    uint32_t type_max = 0;           // TYPEMAX
    bool hiperload = false;          // HIPERLOAD: the loaded bytes go through the high-speed channel
    int diff_mode = 0;               // DIFFLOAD: 1 record and write, 2 record, transfer at the end
    // DIFFLOAD's agent area and data area (not given: behind the program)
    // and its agent file (empty: the built-in agent).
    bool diff_agent_given = false;
    address_value diff_agent{};
    uint32_t diff_agent_size = 4096;
    bool diff_data_given = false;
    address_value diff_data{};
    uint32_t diff_data_size = 61440;
    std::string diff_agent_file;
    bool go = false;                 // GO
    uint32_t task_magic = 0;         // TASK
    std::string program_name;        // NAME
    int map_mode = 0;                // 1 MAP, 2 NOMAP
    bool diag = false;               // DIAG
    bool separate_unit = false;      // the APU's Data.LOAD
    bool aborted = false;            // a write failed: later writes are refused
};

// One recorded register value.
struct load_register_value {
    int number;
    uint32_t value;
};
inline constexpr int load_register_max = 16;

// The three classes the loaders give new records.
struct load_classes {
    uint32_t program = 0x11100000u;
    uint32_t data = 0x21100000u;
    uint32_t neutral = 0x3F100000u;
};

// State of the Binary format between its calls.
struct binary_scratch {
    uint32_t skip = 0;         // SKIP/OFFSET (the format word)
    bool started = false;
    std::vector<uint8_t> buffer;   // one block, kept across the calls of a load or save
};

// The frame's state that lasts between commands.
struct load_frame_state {
    const load_format* last_format = nullptr;   // Data.SAVE without a format keyword
    std::string last_file_name;
    file_handle* diag_file = nullptr;           // DIAG of some readers
    // The default load address (offset and class): where a load without
    // an address argument goes; the loaders that take a single address set
    // it.
    address_value default_address{};
    std::string last_error_file;                // where the last load error was
    uint32_t last_error_position = 0;
    uint32_t (*clock_ms)() = ticks_ms;          // the detection deadline's clock (tests step it)
};

// The high-speed channel's host driver: its three requests. This build
// installs none (the defaults answer "no driver channel"); tests install
// an in-process driver.
using hiper_reply_fn = void (*)(void* user, const uint8_t* reply, uint32_t length);
struct hiper_driver {
    // 0 the driver answered its state request, -2 it is in an error state,
    // -1 no driver channel.
    int (*status)(void* self);
    // 0 the named node is open (handle and port set), -2 refused, -1 no
    // driver channel.
    int (*open)(void* self, const char* node, uint32_t* handle, uint32_t* port);
    // Sends a message (its bytes and a 32-bit value, the port); the reply
    // goes to the reply routine before the call returns. 0 without a
    // channel.
    int (*send)(void* self, const uint8_t* data, uint32_t length, uint32_t value, hiper_reply_fn reply, void* user);
    void* self;
};
int hiper_no_status(void* self);
int hiper_no_open(void* self, const char* node, uint32_t* handle, uint32_t* port);
int hiper_no_send(void* self, const uint8_t* data, uint32_t length, uint32_t value, hiper_reply_fn reply, void* user);
inline constexpr hiper_driver no_hiper_driver{hiper_no_status, hiper_no_open, hiper_no_send, nullptr};

// The sending side of the high-speed channel: the open node, the send
// buffer of the running load and the sequence counter, which counts on
// across loads from 1 at the start of the system.
struct hiper_channel {
    hiper_driver driver = no_hiper_driver;
    bool open = false;               // HIPERLOAD opened a node for this load
    uint32_t handle = 0, port = 0;
    std::vector<uint8_t> buffer;     // the message being sent (block size + 256)
    uint32_t message_length = 0;
    int retries = 0;
    bool reply_outstanding = false;
    uint32_t sequence = 1;           // the next record's number
    uint32_t first_sequence = 0;     // the first record of the message being sent
    uint32_t last_sequence = 0;      // its last record
    int reply_outcome = 0;           // what the reply routine found (hiper_channel.cpp)
};

struct write_queue;

// The APU's memory writer (the APU's Data.LOAD writes through it): 1, or
// the emulator error (16 the APU refused, 46 no APU library is present).
using load_apu_write_fn = int (*)(debugger_state& d, const address_value& a, int width, uint32_t length,
                                  const uint8_t* data);
inline constexpr int load_apu_absent = 46;
int load_no_apu_write(debugger_state& d, const address_value& a, int width, uint32_t length, const uint8_t* data);

struct load_job {
    load_services services = default_load_services;
    // What the job works on, set by the driver when it arms the job.
    debugger_state* debugger = nullptr;
    symdb_state* symbols = nullptr;

    // The format copied in when it was bound, and the lists it came from.
    const load_format* format = nullptr;
    std::string format_name;      // the result line's (readers change it: "ELF/DWARF2")
    bool saving = false;
    int arg_position = 0;         // scan position of the format keyword
    std::string file_name;        // full path; empty after a preview parse
    file_handle* file = nullptr;  // null when closed
    bool keep_file_open = false;
    bool text_mode = false;       // the file opens in text mode
    bool with_warnings = false;

    // Transfer sizes and time slices.
    uint32_t block_size = 4096;
    uint32_t time_slice_ms = 1000;
    uint32_t reader_wait_ms = 1000;

    // The address argument: load address (offset and class), the limit
    // (inclusive) and whether a range was given; the resolved base that
    // the loaders use.
    address_value address{};
    // A device with its own address syntax reads the address argument
    // itself (sets address, limit, range_given and address_given).
    void (*address_arg)(load_job& job) = nullptr;
    uint64_t limit = 0xFFFFFFFFu;
    bool range_given = false;
    bool address_given = false;
    uint32_t base = 0;
    load_classes classes;
    // Save: the next address to read; `save_done` once the limit was read.
    uint64_t save_position = 0;
    uint64_t save_address = 0;    // Binary save: address up to which the file is written
    bool save_done = false;

    // Counters of the progress display.
    uint64_t bytes_written = 0;
    uint64_t write_total = 0;      // set by the loaders (code bytes to write)
    uint64_t source_position = 0;  // bytes read (readers that count)
    uint64_t source_total = 0;     // set_load_option
    uint64_t bytes_done = 0;       // formats that load in file order
    uint32_t lowest = 0xFFFFFFFFu, highest = 0;  // addresses written by the write callback
    std::string progress_text;
    bool go_started = false;       // GO started the target during the load

    load_settings settings;
    load_register_value registers[load_register_max] = {};
    int register_count = 0;

    // The formats' own state.
    binary_scratch binary;
    elf_state elf;
    hex_scratch hex;
    coff_state coff;
    stabs_state stabs;
    exe_state exe;
    sym_scratch sym;
    sauf_state sauf;
    rof_state rof;
    xcoff_state xcoff;
    hp_state hp;

    load_frame_state frame;

    // The differential download's images (owned above this folder; set by
    // the driver when it arms the job).
    diff_state* diff = nullptr;
    // The write queue of asynchronous loads (owned above this folder, set
    // by the driver when it arms the job; null: every write goes at once).
    write_queue* queue = nullptr;
    // Asynchronous writes are allowed for this load (the link runs
    // asynchronously); set by the driver at the start of the load.
    bool async_writes = false;
    // The high-speed channel.
    hiper_channel hiper;
    // The APU memory service (none in this build).
    load_apu_write_fn apu_write = load_no_apu_write;
};

// The job back to its state between loads (file closed by the caller).
void load_job_reset(load_job& job);
// Start of one load or save: transfer sizes, no range, load address offset
// 0 with the default class, counters cleared.
void load_job_init(load_job& job, bool saving, uint32_t link_block_size);

}  // namespace ksx
