// The assembler commands of the Data group: Data.Assemble (one typed line
// into target memory; the list windows' "Assemble here" and "Modify here"
// offer it), Data.ReProgram (a source file, default "ksx.asm", or the text
// of an open program window) and Data.PROGRAM (an editor window on an
// assembler source whose compile assembles it into memory).
//
// Labels of a typed line become symbols of the program "usr"; labels of a
// source, symbols of a program named after the source.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "expr/expr_result.h"

namespace ksx {

struct code_lists;
struct symdb_state;
struct debugger_state;

// What the assembler keeps between commands.
struct asm_command_state {
    // Where Data.Assemble continues when no address is given.
    address_value next{};
    // The address or range given with PROGRAM and ReProgram.
    address_value program_start{};
    bool program_range = false;
    uint32_t program_length = 0;
};

using asm_lists_source = code_lists& (*)();
using asm_symbols_source = symdb_state& (*)();

// Forgets the system a program window's compile works on.
void asm_commands_reset();

void asm_assemble_command(code_lists& l, symdb_state& sy, const cmd_call& call);
void asm_reprogram_command(code_lists& l, symdb_state& sy, const cmd_call& call);
void asm_program_command(code_lists& l, symdb_state& sy, const cmd_call& call);

// The whole-source assembly of ReProgram and of a program window's
// compile: both passes over `text`, labels into a program of that name,
// the code written at the PROGRAM/ReProgram address. Raises the assembler's
// error as a command error with its line noted.
void asm_compile_text(code_lists& l, symdb_state& sy, debugger_state& d, const std::string& text,
                      const std::string& name);

template <asm_lists_source lists, asm_symbols_source symbols,
          void (*command)(code_lists&, symdb_state&, const cmd_call&)>
void asm_bound(const cmd_call& call) {
    command(lists(), symbols(), call);
}

template <asm_lists_source lists, asm_symbols_source symbols>
struct asm_command_tables {
    template <void (*command)(code_lists&, symdb_state&, const cmd_call&)>
    static constexpr cmd_handler bind = &asm_bound<lists, symbols, command>;
    // Rows of the Data group.
    static constexpr command_record data_rows[] = {
        cmd_command({"A", "ASSEMBLE"}, bind<asm_assemble_command>, "emu:d.a"),
        cmd_command({"A", "ASS"}, bind<asm_assemble_command>, "emu:d.a").no_softkey(),
        cmd_command("PROGRAM", bind<asm_program_command>, "emu:d.program"),
        cmd_command({"AW", "ASSWIN"}, bind<asm_program_command>, "emu:d.program").no_softkey(),
        cmd_command({"RP", "REPROGRAM"}, bind<asm_reprogram_command>, "emu:d.rp"),
        cmd_end(),
    };
};

}  // namespace ksx
