// Settings saved as scripts: STOre, AutoSTOre and ClipSTOre, the line
// writers every settings group writes through, and the settings block that
// data-file writers embed in their files.
//
// How a device saves its settings:
//
//   // A settings group is an item record whose handler writes the group's
//   // lines through the store_write_* writers below (never to a file of its
//   // own). It runs when the group is named on STOre, AutoSTOre or
//   // ClipSTOre (and again at QUIT for AutoSTOre).
//   void break_store(const cmd_call&) {
//       store_write_line("B.RESET");
//       ... store_write_line("B.Set " + address_text(...)) ...  // addresses
//       //    symbolic when store_symbolic() says so
//       store_write_empty();
//   }
//
//   constexpr command_record debug_store_items[] = {
//       cmd_header(),
//       store_item({"B", "Break"}, break_store),       // its own groups
//       cmd_include(store_common_items),              // SYMBOLIC HEX NoDate WinTOP Win WinPAGE HISTory
//       cmd_end(),
//       store_item("DEFAULT", default_store),         // the default item: the record behind the end
//   };
//
//   void debug_store_cmd(const cmd_call& call) { store_command(debug_store_items, int(call.rec.value)); }
//   cmd_command({"STO", "STORE"}, debug_store_cmd).param(store_mode_store), and the same with
//   store_mode_auto (AutoSTOre) and store_mode_clip (ClipSTOre).
//
// Items are locked once named (a second naming is an invalid keyword); the
// records of an included table are locked in that table. The default item
// is the first record behind the table's end record; a table without one
// stores nothing when no item is named.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct file_handle;
struct window_record;

// The mode of store_command.
enum : int {
    store_mode_store = 0,
    store_mode_auto = 1,
    store_mode_clip = 2,
};

// Item records carry these bits in their parameter.
enum : uint32_t {
    store_item_no_date = 0x1,  // NoDate: clears the date line as it is read
};

// The embedding file's writer of a settings block (file_write by default).
using store_block_writer = int (*)(file_handle* h, const void* data, size_t n);

struct store_state {
    // The target of the running operation: a file, the clipboard or an
    // embedding file's block.
    file_handle* file = nullptr;
    bool to_clipboard = false;
    store_block_writer block_write = nullptr;
    uint64_t block_start = 0;
    // Flags of one operation: the date line and symbolic addresses (writers
    // of other groups read store_symbolic()).
    bool date_line = true;
    bool symbolic = true;
    // AutoSTOre: the file and the items of the last AutoSTOre command.
    std::string auto_file;
    bool auto_file_private = false;  // the default name in the temporary directory
    std::vector<const command_record*> auto_items;
    // What Win writes for TOOLBAR and STATUSBAR (the bar commands note it).
    bool toolbar_shown = true;
    bool statusbar_shown = true;
};

store_state& store();
void store_reset();

// The item record of a settings group: a keyword whose handler writes the
// group (see above).
constexpr command_record store_item(cmd_names names, cmd_handler writer, const char* help = nullptr) {
    return cmd_value(names, 0, help).calls(writer);
}

// The items every device's table includes (SYMBOLIC, HEX, NoDate, WinTOP,
// Win, WinPAGE, HISTory), and the OS device's own table (WinTOP default).
extern const command_record store_common_items[];
extern const command_record store_os_items[];
// The OS device's STOre, AutoSTOre and ClipSTOre.
extern const command_record store_os_commands[];

// The common handler: file name (".cmm", optional for AutoSTOre), items up
// to the end of the line, then the operation of the mode.
void store_command(const command_record* items, int mode);
// Writes one settings script: to the file `name`, or to the clipboard when
// name is null. Each item's handler runs in list order.
// open_flags are added to the file's open: AUTOSTORE's file in the
// temporary directory is private (FILE_HOSTTEMP: mode 0600, never written
// through a link).
void store_write_file(const char* name, const command_record* const* items, int count, uint32_t open_flags = 0);
// Writes the kept AutoSTOre file (QUIT calls it); nothing without one.
void store_auto_write();
// The symbolic flag of the running operation (SYMBOLIC sets it, HEX clears
// it; on at the start of every operation).
bool store_symbolic();
// The bar state that Win writes (the TOOLBAR and STATUSBAR commands).
void store_note_bars(bool toolbar, bool statusbar);

// --- line writers -------------------------------------------------------------
// A blank, then the text, as one line of the target.
void store_write_line(const std::string& text);
// A line holding one blank.
void store_write_empty();
// prefix and the full name (else the name) of the first visible record of
// kind 2, 1, 16 or 17 whose parameter's low byte equals the value's
// (included tables searched, inactive records skipped); 0 when none.
int store_write_option(const char* prefix, const command_record* table, uint32_t value);
// The same comparing the whole parameter.
int store_write_option_exact(const char* prefix, const command_record* table, uint32_t value);
// One switch of a switch table (ended by a record without a name).
struct store_switch {
    uint8_t kind = 0;  // entries of kind 64 and above are not written
    const char* name = nullptr;
    const char* full_name = nullptr;
    const char* label = nullptr;
    const uint8_t* variable = nullptr;
};
// For each entry below kind 64 with a label and a variable: prefix, the
// name, " ON" or " OFF".
void store_write_switches(const char* prefix, const store_switch* table);
// text, a blank, the signed decimal with its mark ("25.").
void store_write_decimal(const std::string& text, int32_t value);
// text, a blank, "0x" and the compact hexadecimal, then the suffix.
void store_write_hex(const std::string& text, uint32_t value, const char* suffix = "");
void store_write_hex64(const std::string& text, uint64_t value, const char* suffix = "");
// text, a blank, the time in ten characters with its unit / in seconds.
void store_write_time(const std::string& text, int64_t ticks);
void store_write_time_compact(const std::string& text, int64_t ticks);
// text, then " ON" or " OFF".
void store_write_on_off(const std::string& text, bool on);

// --- window layout -------------------------------------------------------------
// A window's lines (WINPOS, WINTABS, its command, WINPAN) and an empty line;
// centred windows and windows without fixed lines write nothing. A window
// kind's own on_store replaces it.
void store_window(window_record* w);
// A number of five significant digits with a decimal mark ("12.5", "3.").
std::string store_number5(double v);

// --- embedded settings block ----------------------------------------------------
// The bytes of a block around its text: "((((", the length, "))))".
constexpr size_t store_block_frame = 12;
// "((((" through the writer; the position behind it (the caller runs item
// handlers between begin and end).
uint64_t store_block_begin(file_handle* h, store_block_writer write = nullptr);
// The block's length (u32 little-endian) and "))))"; the target reset.
void store_block_end(file_handle* h);
// The text of the block at the end of a file's bytes: null (text set) or
// the message key of what is wrong. The length is checked against the size
// before anything is read.
const char* store_block_extract(const uint8_t* data, size_t size, std::string& text);
// Reads the block at the end of the open file and runs it as a script; null,
// or the message key of a bad block (nothing run).
const char* store_block_run(file_handle* h);
// The same for a file's whole contents held in memory (an unpacked
// recording, whose block lies inside its packed form); `then`, when not
// empty, is one more line run after the block's.
const char* store_block_run_bytes(const uint8_t* data, size_t size, const std::string& then = {});

}  // namespace ksx
