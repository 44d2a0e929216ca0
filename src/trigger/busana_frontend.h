// The bus analyzer's trigger front end: Analyzer.Program (the program
// editor for trigger programs), Analyzer.ReProgram (compile a file or the
// open editor's text), the reset entry of Analyzer.RESet, the automatic
// recompilation after the breakpoints changed, the expression function
// A.DSEL(), and the hidden DIAGOPT word the compiler reads.
//
// A compilation that fails leaves its first error's message and loads the
// empty program, so the analyser never holds half a program; a compilation
// while the analyser is armed stops it first and arms it again afterwards
// when it succeeded.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "expr/functions.h"
#include "hostcmd/prog_loader.h"
#include "trigger/busana_hw.h"
#include "trigger/sxta/sxta_frontend.h"
#include "trigger/anaicd/anaicd_frontend.h"
#include "trigger/busana_memory.h"
#include "trigger/trigger_errors.h"
#include "trigger/vexa_compiler.h"

namespace ksx {

struct debugger_state;

constexpr size_t busana_file_name_max = 511;
// The program loaded after a reset or a failed compilation.
inline constexpr const char* busana_empty_program = "\n \n\n";

struct busana_frontend_state {
    debugger_state* debugger = nullptr;
    busana_hardware hw;
    std::string program_file;
    std::string kept_source;
    bool kept = false;
    int loaded_levels = 0;
    bool quiet = false;
    bool auto_recompile = false;
    // Set while Analyzer.ReProgram compiles (its compile function is quiet).
    bool reprogram = false;
    uint32_t diag_option = 0;
    // Whether the last compilation found DATA declarations available.
    bool dsel_available = false;
    bool compiled = false;
    vexa_program program;
    busana_images images;
    busana_published published;
    int warnings_shown = 0;
    // The help topic of the construct at the editor's caret.
    std::string guide_help;
};
busana_frontend_state& busana_frontend();
void busana_frontend_reset();

// The editor parameters of trigger programs.
extern const editor_params busana_editor;

// Compiles a text as the editor's compile button does (warnings shown) or
// as ReProgram does (quiet); false when it failed (the empty program is
// then loaded). Runs the steps around the compiler: the analyser stopped
// and re-armed, the program file name kept on success.
bool busana_compile_text(debugger_state& d, const std::string& text, const std::string& name, bool quiet);
// The reset entry: every level downloaded again with the empty program.
void busana_reset(debugger_state& d);
// The automatic recompilation of the kept source after a breakpoint
// change: 1 done, -1 failed (also when nothing was compiled yet).
int busana_recompile(debugger_state& d);
// The analyser input line of the comparator holding a breakpoint type, as
// the stand-in analyser assigns them: the enabled breakpoints of the types
// Read, Write, Alpha ... Echo take the comparators 1, 2, 4 and 8 in that
// order. 1, 2, 4, 8 or 0 when none.
int busana_channel_width(debugger_state& d, uint32_t type);

// The family's compiler environment of the debugger (declaration values
// by the evaluator, Break.Set options, comparator lines, warnings unless
// quiet, the link poll), and the raise of a compile error at its place in
// the text (trigger_errors.h).
vexa_environment busana_environment(debugger_state& d);

// Commands.
void busana_program_command(const cmd_call& call);
void busana_reprogram_command(const cmd_call& call);
void busana_reset_command(const cmd_call& call);
void busana_diagopt_command(const cmd_call& call);
void fn_analyzer_dsel(expr_value* r, void* const*);

struct busana_tables {
    static constexpr command_record analyzer[] = {
        cmd_header(),
        cmd_command({"P", "PROGRAM"}, busana_program_command, "emu:a.p").label(" Program "),
        cmd_command({"RP", "REPROGRAM"}, busana_reprogram_command, "emu:a.rp").label("ReProgram"),
        cmd_command({"RES", "RESET"}, busana_reset_command, "emu:a.res"),
        cmd_include(anaicd_dead_time_rows),
        cmd_end(),
    };
    // Typed only: the top softkey row stays.
    static constexpr command_record groups[] = {
        cmd_group({"A", "ANALYZER"}, analyzer, "emu:a").no_softkey(),
        cmd_command("DIAGOPT", busana_diagopt_command, "emu:diagopt").no_softkey(),
        cmd_end(),
    };
};

template <const expr_function_record* (*rest)()>
struct busana_function_rows {
    static inline const expr_function_record rows[] = {
        {0, "A.DSEL", fn_analyzer_dsel, ty_string, 0, 0, {}},
        {0, "I.DSEL", fn_dv_dsel_names, ty_string, 0, 0, {}},
        {0, "I.PROGRAMFILENAME", fn_dv_program_file_name, ty_string, 0, 0, {}},
        {0, "I.FIND.DV_CHANNEL", fn_find_dv_channel, ty_hex, 1, 1, {ty_string}},
        {0, "I.FIND.DV_WORD", fn_find_dv_word, ty_boolean, 1, 1, {ty_string}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx
