// The commands of the code list windows' settings: SETUP.DIS (column
// widths, program-counter margins, number formats, mnemonic style),
// SETUP.StepTrace (shading of the last program-counter positions) and
// Java.VMTYPE (the machine whose code the second decoder family decodes).
//
// The tables are bound to the state they work on when the device tables are
// made: `list_tables<src>` is the set for the state that the function `src`
// returns (the composition root passes the one of its system record; tests
// their own).
#pragma once
#include "core/command_table.h"
#include "debug/debugger_setup.h"
#include "lists/code_lists.h"

namespace ksx {

using code_lists_source = code_lists& (*)();
using code_lists_command = void (*)(code_lists& l, const cmd_call& call);

// SETUP.DIS [code],[label],[mnemo],[comment],[head],[bottom] [Hex|Decimal]
// [Signed|Unsigned] [Absolut|sYmbol] [Simple|Generic]
void setup_dis_command(code_lists& l, const cmd_call& call);
// SETUP.StepTrace [ON|OFF]
void setup_step_trace_command(code_lists& l, const cmd_call& call);
// Java.VMTYPE [J2ME|PEARL90]
void java_vm_type_command(code_lists& l, const cmd_call& call);

// The text SETUP.StepTrace shows ("show stepping trace in list window ON").
const char* step_trace_message(bool on);

template <code_lists_source src, code_lists_command command>
void code_lists_bound(const cmd_call& call) {
    command(src(), call);
}

template <code_lists_source src>
struct list_tables {
    template <code_lists_command command>
    static constexpr cmd_handler bind = &code_lists_bound<src, command>;

    static constexpr command_record setup[] = {
        cmd_header(),
        cmd_command("DIS", bind<setup_dis_command>, "emu:setup.dis"),
        cmd_command({"ST", "STEPTRACE"}, bind<setup_step_trace_command>, "emu:setup.st"),
        cmd_include(debugger_setup_commands),
        cmd_end(),
    };
    static constexpr command_record java[] = {
        cmd_header(),
        cmd_command("VMTYPE", bind<java_vm_type_command>, "emu:java.vmtype"),
        cmd_end(),
    };
    // The group keywords for the debugger's top table (typed only for now:
    // the softkey line of the debugger stays as the end-to-end cases know it).
    static constexpr command_record groups[] = {
        cmd_subtable("SETUP", setup, "emu:setup").no_softkey(),
        cmd_subtable({"J", "JAVA"}, java, "emu:java").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
