// The peripheral window and the PER command group: PER.view opens a window
// on a peripheral description (the global one, loaded from the default
// file of the CPU when none is loaded, or a file of its own), PER.Program
// edits a description, PER.ReProgram compiles one and installs it for
// every window that follows the global description. PER.Set and PER.IN
// are the memory commands' handlers; the window builds their texts.
//
// Other views open the same window with a variant of their own and their
// own default description file:
//
//   per_view_open(per_variant_mmu, "permmu603.per");
//
// reads the rest of the calling command's line like PER.view does (an
// optional file that replaces the default, then /SpotLight and
// /DualPort), compiles the file and opens a window that owns the result.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/command_table.h"
#include "cpuviews/per_description.h"
#include "expr/functions.h"

namespace ksx {

struct window_record;

// Variants of the window (what opened it).
enum per_variant : int {
    per_variant_refresh = -1,  // reload of the default file
    per_variant_reprogram = 0, // PER.ReProgram
    per_variant_view = 1,      // PER.view
    per_variant_tpu = 2,
    per_variant_mmu = 3,
    per_variant_cache = 4,
    per_variant_apu = 6,
    per_variant_apu_register = 7,
};

// The window kind numbers the variants show as.
inline constexpr int per_window_kind = 19;
inline constexpr int per_window_kind_mmu = 32;
inline constexpr int per_window_kind_cache = 49;

// The state of all peripheral views.
struct per_windows_state {
    std::unique_ptr<per_description> global;  // followed by PER.view windows
    bool global_from_default = false;
    uint32_t global_generation = 0;           // counts installs
    std::unique_ptr<per_description> result;  // the last compile's result
    // The default file names of the views that supply one (variants 2-4).
    std::string default_files[8];
    // PER.view's address argument (PER.ARG()).
    uint64_t address_argument = 0;
    bool default_spotlight = false;
};
per_windows_state& per_windows();
void per_windows_reset();

// Compiles a text into per_windows().result; raises the language's error.
void per_compile_text(const std::string& text, const std::string& file_name);
// The compile function of the program loader: compile, then install.
void per_compile_file(const char* name);
// Makes the last result the global description.
void per_install();
// The default description file of the current CPU ("perxxxxx.per" with the
// CPU's short name after the first three letters).
std::string per_default_file_name();
// Reads the arguments of the calling command and loads a description:
// 0 the window follows the global description, 1 it owns the result.
int per_choose_description(int variant);
// Opens a peripheral window of the variant (the handler of PER.view and
// of the views that use the language). For variants 2-4 and 6-7 the file
// named here is the default file when the command names none.
void per_view_window(int variant);
void per_view_open(int variant, const std::string& default_file);
// Reloads the default file when it is in force (the CPU changed); 0
// otherwise.
int per_refresh_if_open();
// The parse services of the running debugger.
per_parse_services per_system_parse_services();

// The window behind a peripheral window record (null for other windows).
struct per_window_state;
per_window_state* per_window_of(window_record* w);
int per_window_draw(window_record* w);
// The address of the value field a click selected (the code windows'
// address menu acts on it); false for other windows or selections.
struct window_address;
bool per_window_address(window_record* w, window_address* out);

// PER.ARG() and PER.EVAL(n).
void fn_per_arg(expr_value* r, void* const* args);
void fn_per_eval(expr_value* r, void* const* args);

void per_view_command(const cmd_call& call);
void per_program_command(const cmd_call& call);
void per_reprogram_command(const cmd_call& call);
// The rows of the PER group the peripheral windows bring (view, Program,
// ReProgram); the memory commands bring Set and IN.
extern const command_record per_window_rows[];

}  // namespace ksx
