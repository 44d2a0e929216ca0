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
#include "lists/list_window.h"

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
    // The group keywords for the debugger's top table. The debugger's own
    // SETUP (which holds this one) is found first and carries the softkey.
    // VMTYPE joins the JAVA group of the system.
    static constexpr command_record groups[] = {
        cmd_subtable("SETUP", setup, "emu:setup").no_softkey(),
        cmd_end(),
    };
};

// The list windows of the Data group: Data.List, ListAsm, ListMix,
// ListHll and ListJava, each opening a window of its view kind.
struct symdb_state;
using list_symbols_source = symdb_state& (*)();
void list_open_command(code_lists& l, symdb_state& st, const cmd_call& call);

template <code_lists_source src, list_symbols_source symbols>
void list_open_bound(const cmd_call& call) {
    list_open_command(src(), symbols(), call);
}

// The record parameter of each list command: the view kind (0: by the
// debugger's mode) and the instruction family.
constexpr uint32_t list_command_param(int view_kind, int family) { return uint32_t(view_kind) | uint32_t(family) << 8; }
constexpr int list_param_view_kind(uint32_t param) { return int(param & 0xFF); }
constexpr int list_param_family(uint32_t param) { return int(param >> 8 & 0xFF); }
// The APU flag of the APU's list commands.
inline constexpr uint32_t list_apu_param = 0x10000;
constexpr bool list_param_apu(uint32_t param) { return (param & list_apu_param) != 0; }

// apu_data_rows: the APU group's data rows that other layers own (the APU
// data dump, its default record, comes first).
template <code_lists_source src, list_symbols_source symbols, const command_record* apu_data_rows>
struct list_data_tables {
    static constexpr cmd_handler open = &list_open_bound<src, symbols>;
    // Rows of the Data group.
    static constexpr command_record data_rows[] = {
        cmd_command({"L", "LIST"}, open, "emu:d.l").param(list_command_param(0, lf_by_address)),
        cmd_command({"LA", "LISTASM"}, open, "emu:d.la").param(list_command_param(lv_asm, lf_by_address)),
        cmd_command({"LM", "LISTMIX"}, open, "emu:d.lm").param(list_command_param(lv_mix, lf_by_address)),
        cmd_command({"LH", "LISTHLL"}, open, "emu:d.lh").param(list_command_param(lv_hll, lf_by_address)),
        cmd_command({"LJ", "LISTJAVA"}, open, "emu:d.lj").param(list_command_param(lv_mix, lf_second)),
        cmd_command("GREP", open, "emu:d.grep").param(list_command_param(lv_grep, lf_by_address)),
        cmd_end(),
    };
    // APU.List and APU.Data.List: the assembler list of the auxiliary unit.
    static constexpr command_record apu_data[] = {
        cmd_header(),
        cmd_include(apu_data_rows),
        cmd_command({"L", "LIST"}, open, "emu:apu.d.l").param(list_command_param(lv_asm, lf_powerpc) | list_apu_param),
        cmd_end(),
    };
    static constexpr command_record apu_rows[] = {
        cmd_header(),
        cmd_command({"L", "LIST"}, open, "emu:apu.l").param(list_command_param(lv_asm, lf_powerpc) | list_apu_param),
        cmd_group({"D", "DATA"}, apu_data, "emu:apu.d"),
        cmd_end(),
    };
    // The APU group for the debugger's top table.
    static constexpr command_record apu_group[] = {
        cmd_group("APU", apu_rows, "emu:apu"),
        cmd_end(),
    };
};

}  // namespace ksx
