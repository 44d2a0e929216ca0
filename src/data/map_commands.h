// The MAP command group: edits the memory map's blocks (splits them at the
// ends of a range, sets or clears attributes, merges equal neighbours),
// shows them (MAP.List, the MAP state window) and writes them as commands
// (the STOre item MAP).
//
// The blocks are the memory map's own records (data/memory_map.h): every
// change ends in `map_rebuild`, which empties the lookup cache and cursor.
// Ranges are of class C (every space); a class given with a range is taken
// for its offsets. A range left out means the whole address space.
//
// Locks: the ROM-kind commands (emulation-memory modules) are locked while
// no module is known, the RAM commands unless the back-end maps emulation
// RAM (an in-circuit emulator), WAIT and PROTECT except on the simulator or
// an emulator (`map_commands_update`).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/memory_map.h"

namespace ksx {

struct data_state;
struct debugger_state;

// What one set or clear command does.
enum map_op_kind : uint8_t {
    mok_plain,   // the attribute bits alone
    mok_rom,     // a ROM kind: a group id from the counter
    mok_page,    // PAGE: bank, then a group id
    mok_frag,    // FRAG: id and offset
    mok_gap,     // GAP: id
    mok_wait,    // WAIT: a count
    mok_adelay,  // ADELAY: a value
    mok_cs,      // CS or NOCS: a chip-select line
};

struct map_op {
    uint32_t mask = 0, value = 0;
    uint32_t pool_mask = 0, pool_value = 0;
    uint8_t kind = mok_plain;
    // The numbers read before the range.
    uint32_t number = 0;  // WAIT, ADELAY, the bank, the FRAG or GAP id, the CS line
    uint32_t offset = 0;  // FRAG
};

// The back-end's abilities that decide locks and side effects.
struct map_target {
    bool emulator = false;   // maps emulation RAM
    bool simulator = false;  // instruction-set simulator
};
map_target map_target_of(const debugger_state* d);

// The sub-codes of the emulator's mapping hardware.
enum map_emulator_code : uint16_t {
    mec_clear = 0,         // the whole space unmapped
    mec_map_ram = 1,
    mec_unmap_ram = 2,
    mec_bus = 3,           // high byte: 8 BUS8, 4 BUS16, 0 wider; plus 1 for INTERN
    mec_no_flags = 16,
    mec_read_flags = 17,
    mec_write_flags = 18,  // also both flags
    mec_chip_selects = 32, // data: one byte, the lines of every block
};
inline constexpr uint16_t mec_bus_byte8 = 0x800, mec_bus_byte16 = 0x400, mec_bus_intern = 0x100;
// The code the emulator gives a mapper that went wrong without its own code.
inline constexpr int map_error_mapper_software = 119;

// One request to the mapping hardware: a run of blocks in, the area the
// hardware really mapped out (it can be larger: its block granularity).
struct map_emulator_run {
    uint32_t start = 0, length = 0, space = 0;  // length 0: to the end of the space
};
// The emulator's mapping hardware as the map commands program it; each
// call returns the request's result (1 done).
struct map_emulator_link {
    std::function<uint8_t(uint16_t code, map_emulator_run& run)> request;
    std::function<uint8_t(uint16_t code, const uint8_t* data, uint32_t length)> data;
};
// The result of programming: the first failing result (1 none), and the
// area of the runs the hardware widened.
struct map_program_result {
    uint8_t result = 1;
    bool widened = false;
    uint32_t low = 0xFFFFFFFFu, high = 0;
};
// Programs what changed since the hardware was last programmed: RAM runs,
// flag runs and, when no run was widened, the bus runs of non-RAM blocks
// and of RAM blocks.
map_program_result map_program_hardware(memory_map& m, const map_emulator_link& hw);
// map_apply on emulator hardware: the blocks are programmed before they
// merge, the chip-select lines sent when one changed. A run the hardware
// widened brings the blocks back and applies the operation again over the
// widened area; a failure brings them back. Returns 1, or the failing
// result (0 when the second pass widened again).
uint8_t map_apply_programmed(memory_map& m, uint32_t s, uint32_t e, bool ranged, const map_op& op,
                             const map_target& t, const map_emulator_link& hw);
// MAP.RESET on emulator hardware: the whole space cleared, then the single
// block's bus width programmed. The result.
uint8_t map_group_reset_programmed(memory_map& m, const map_target& t, const map_emulator_link& hw);

// Splits the blocks at s and e + 1, applies the operation to every block
// inside [s, e] (side effects of ROM and RAM kinds only when `ranged`, or
// for RAM always), then rebuilds.
void map_apply(memory_map& m, uint32_t s, uint32_t e, bool ranged, const map_op& op, const map_target& t);
// Rebuilds the index, the feature summary, clears the changed bits and
// merges equal neighbours.
void map_rebuild(memory_map& m);
// MAP.RESET on the map: one block over the whole space without attributes
// (with BUS32 and default bus width 4 on an emulator).
void map_group_reset(memory_map& m, const map_target& t);
// The CPU drives only the address bits of `mask`: the map covers 0 to the
// mask (blocks above it go, the top block ends or goes on to it), and every
// lookup folds an address onto the bits the CPU drives.
void map_fold_address_mask(memory_map& m, uint32_t mask);
// MAP.COMSTART: a 4 KB aligned address, or a range of 1 KB at 0x400 within
// its 2 KB block or 4 KB aligned; false for any other.
bool map_comstart_valid(uint32_t first, uint32_t last, bool ranged);

// The STOre item MAP: "MAP.RESET", the lines that rebuild every block, an
// empty line.
std::vector<std::string> map_store_lines(const memory_map& m);
// The MAP.List window: a header line, then a line per block (address
// column first).
std::vector<std::string> map_list_lines(debugger_state& d, const memory_map& m);
// The same with the address column given by the caller (the EPROM
// simulator's own address syntax): its width and the text of a range.
std::vector<std::string> map_list_lines(const memory_map& m, int column_width,
                                        const std::function<std::string(uint32_t, uint32_t)>& range_text);
// The MAP state window: a header line, a line per module half.
std::vector<std::string> map_state_lines(const memory_map& m);

// Locks the group's records for the back-end and the modules.
void map_commands_update(const command_record* table, const memory_map& m, const map_target& t);

// The handlers.
void map_state_command(data_state& st, const cmd_call& call);
void map_list_command(data_state& st, const cmd_call& call);
void map_set_command(data_state& st, const cmd_call& call);  // the record's value: the row of map_op_rows
void map_reset_command(data_state& st, const cmd_call& call);
void map_relocate_command(data_state& st, const cmd_call& call);
void map_swap_command(data_state& st, const cmd_call& call);  // value 1 SWAP, 0 NOSWAP
void map_comstart_command(data_state& st, const cmd_call& call);
void map_monitor_command(data_state& st, const cmd_call& call);

// The rows of the set and clear commands.
enum map_row : uint32_t {
    mr_rom, mr_norom, mr_ram, mr_noram, mr_flag, mr_readflag, mr_writeflag, mr_noflag, mr_byte, mr_word, mr_page,
    mr_nopage, mr_nofrag, mr_nogap, mr_frag, mr_gap, mr_wait, mr_adelay, mr_bus8, mr_bus16, mr_bus24, mr_bus32,
    mr_bonchip, mr_nobonchip, mr_denyaccess, mr_nodenyaccess, mr_dmux, mr_nodmux, mr_denyburst, mr_nodenyburst,
    mr_intern, mr_extern, mr_opfetch, mr_noopfetch, mr_volatile, mr_novolatile, mr_const, mr_noconst, mr_initvar,
    mr_noinitvar, mr_updateonce, mr_noupdateonce, mr_protect, mr_noprotect, mr_pool, mr_nopool, mr_cs, mr_nocs,
    mr_le, mr_nole, mr_count,
};
const map_op& map_op_row(uint32_t row);
// Reads the numbers a command takes before its range (count, bank, id and
// offset; the chip-select line of CS and NOCS). False when the command
// applies to the whole space without a range (CS, NOCS).
bool map_read_numbers(map_op& o);
// MAP.MONITOR: MONITOR cleared everywhere, then set on the range.
void map_set_monitor(memory_map& m, uint32_t s, uint32_t e, const map_target& t);

}  // namespace ksx
