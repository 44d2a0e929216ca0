// The sYmbol command group of the debugger: the root of the group with the
// commands built so far (Delete, RESet, LANGUAGE, TASK, POINTER, AddInfo and the definition
// groups CREATE and NEW with Label, Function, Module, Var, MACRO,
// ATTRibute, Done and RESet; CLEANUP with sYmbols, SHARESRC).
//
// Every command works on one symbol database. Command handlers are plain
// functions of the table, so the database is bound when the table is
// made: `symbol_tables<db>` is the group for the database that the function
// `db` returns (the system's composition root passes the one of its system
// record; tests their own), and each record's handler calls the command's
// function below with that database.
#pragma once
#include "core/command_table.h"
#include "symbols/addinfo_commands.h"
#include "symbols/symdb_state.h"
#include "symbols/symbol_windows.h"

namespace ksx {

// Where a table's commands find their database.
using symdb_source = symdb_state& (*)();
using symbol_command = void (*)(symdb_state& st, const cmd_call& call);

// The commands, each with the database it works on.
void symbol_delete_command(symdb_state& st, const cmd_call& call);
void symbol_reset_command(symdb_state& st, const cmd_call& call);
void symbol_language_command(symdb_state& st, const cmd_call& call);
void symbol_task_command(symdb_state& st, const cmd_call& call);
// sYmbol.POINTER <frame> <static>: the frame-pointer register (the frames
// hang on it; based variables are found by it) and the static-base
// register, by register name; none given: neither.
void symbol_pointer_command(symdb_state& st, const cmd_call& call);
// CREATE clears the "new" mode, NEW sets it (the record's value), then the
// next keyword is dispatched in the group's table.
void symbol_define_group(symdb_state& st, const cmd_call& call);
// Label, Function and Module: the record's value is the kind (symk_*).
void symbol_label_command(symdb_state& st, const cmd_call& call);
void symbol_var_command(symdb_state& st, const cmd_call& call);
void symbol_macro_command(symdb_state& st, const cmd_call& call);
void symbol_attribute_command(symdb_state& st, const cmd_call& call);
void symbol_done_command(symdb_state& st, const cmd_call& call);
void symbol_user_reset_command(symdb_state& st, const cmd_call& call);
// sYmbol.AddInfo alone: "a keyword is needed".
void addinfo_group_command(const cmd_call& call);
// sYmbol.CLEANUP.sYmbols and sYmbol.SHARESRC.
void symbol_cleanup_symbols_command(symdb_state& st, const cmd_call& call);
void symbol_share_sources_command(symdb_state& st, const cmd_call& call);

// The keywords of sYmbol.CREATE.ATTRibute and sYmbol.NEW.ATTRibute.
extern const command_record symbol_attribute_keywords[];

template <symdb_source db, symbol_command command>
void symbol_bound(const cmd_call& call) {
    command(db(), call);
}

template <symdb_source db>
struct symbol_tables {
    template <symbol_command command>
    static constexpr cmd_handler bind = &symbol_bound<db, command>;

    static constexpr command_record create[] = {
        cmd_header(),
        cmd_command({"L", "LABEL"}, bind<symbol_label_command>, "emu:y.create.l").param(symk_label),
        cmd_command({"F", "FUNCTION"}, bind<symbol_label_command>, "emu:y.create.f").param(symk_function),
        cmd_command({"M", "MODULE"}, bind<symbol_label_command>, "emu:y.create.m").param(symk_module),
        cmd_command({"V", "VAR"}, bind<symbol_var_command>, "emu:y.create.v"),
        cmd_command("MACRO", bind<symbol_macro_command>, "emu:y.create.macro"),
        cmd_command({"ATTR", "ATTRIBUTE"}, bind<symbol_attribute_command>, "emu:y.create.attr"),
        cmd_command({"D", "DONE"}, bind<symbol_done_command>, "emu:y.create.d"),
        cmd_command({"RES", "RESET"}, bind<symbol_user_reset_command>, "emu:y.create.res"),
        cmd_end(),
    };
    static constexpr command_record define_new[] = {
        cmd_header(),
        cmd_command({"L", "LABEL"}, bind<symbol_label_command>, "emu:y.new.l").param(symk_label),
        cmd_command({"F", "FUNCTION"}, bind<symbol_label_command>, "emu:y.new.f").param(symk_function),
        cmd_command({"M", "MODULE"}, bind<symbol_label_command>, "emu:y.new.m").param(symk_module),
        cmd_command({"V", "VAR"}, bind<symbol_var_command>, "emu:y.new.v"),
        cmd_command("MACRO", bind<symbol_macro_command>, "emu:y.new.macro"),
        cmd_command({"ATTR", "ATTRIBUTE"}, bind<symbol_attribute_command>, "emu:y.new.attr"),
        cmd_command({"RES", "RESET"}, bind<symbol_user_reset_command>, "emu:y.create.res"),
        cmd_end(),
    };
    // sYmbol.CLEANUP alone runs its first command.
    static constexpr command_record cleanup[] = {
        cmd_header(),
        cmd_command({"Y", "SYMBOLS"}, bind<symbol_cleanup_symbols_command>, "emu:y.cleanup."),
        cmd_end(),
    };
    // sYmbol.AddInfo: a keyword is needed.
    static constexpr command_record addinfo[] = {
        cmd_header(),
        cmd_command({"T", "TYPE"}, bind<addinfo_add_command>, "emu:y.ai.t").param(addinfo_cmd_type),
        cmd_command({"M", "MEMBER"}, bind<addinfo_add_command>, "emu:y.ai.m").param(addinfo_cmd_member),
        cmd_command({"V", "VAR"}, bind<addinfo_add_command>, "emu:y.ai.v").param(addinfo_cmd_variable),
        cmd_command({"A", "ADDRESS"}, bind<addinfo_add_command>, "emu:y.ai.a").param(addinfo_cmd_address),
        cmd_command({"L", "LIST"}, bind<addinfo_list_command>, "emu:y.ai.l"),
        cmd_command({"D", "DELETE"}, bind<addinfo_delete_command>, "emu:y.ai.d"),
        cmd_command({"RES", "RESET"}, bind<addinfo_reset_command>, "emu:y.ai.res"),
        cmd_command("LOADASAP2", bind<addinfo_load_asap2_command>, "emu:y.ai.loadasap2"),
        cmd_end(),
    };
    // sYmbol.Browse: the browser of each kind (alone: all symbols).
    static constexpr command_record browse[] = {
        cmd_header(),
        cmd_command({"Y", "SYMBOL"}, bind<symbol_browse_command>, "emu:y.b.y").param(0x2),
        cmd_command({"F", "FUNCTION"}, bind<symbol_browse_command>, "emu:y.b.f").param(0x8),
        cmd_command({"V", "VAR"}, bind<symbol_browse_command>, "emu:y.b.v").param(0x4),
        cmd_command({"M", "MODULE"}, bind<symbol_browse_command>, "emu:y.b.m").param(0x10),
        cmd_command({"SF", "SFUNCTION"}, bind<symbol_browse_command>, "emu:y.b.sf").param(0x108),
        cmd_command({"SM", "SMODULE"}, bind<symbol_browse_command>, "emu:y.b.sm").param(0x110),
        cmd_command("SOURCE", bind<symbol_browse_command>, "emu:y.b.source").param(0x308),
        cmd_end(),
    };
    // The keywords of the group built so far; the symbol windows, browsers
    // and settings add theirs.
    static constexpr command_record root[] = {
        cmd_header(),
        cmd_group({"AI", "ADDINFO"}, addinfo, "emu:y.ai").calls(addinfo_group_command),
        cmd_command("LANGUAGE", bind<symbol_language_command>, "emu:y.language"),
        cmd_group("CREATE", create, "emu:y.create").calls(bind<symbol_define_group>),
        cmd_group("NEW", define_new, "emu:y.new").calls(bind<symbol_define_group>).param(1),
        cmd_command({"D", "DELETE"}, bind<symbol_delete_command>, "emu:y.d"),
        cmd_command({"RES", "RESET"}, bind<symbol_reset_command>, "emu:y.res"),
        cmd_command("TASK", bind<symbol_task_command>, "emu:y.task"),
        cmd_command("POINTER", bind<symbol_pointer_command>, "emu:y.pointer"),
        cmd_group("CLEANUP", cleanup, "emu:y.cleanup"),
        cmd_command("SHARESRC", bind<symbol_share_sources_command>, "emu:y.sharesrc"),
        cmd_group({"B", "BROWSE"}, browse, "emu:y.b"),
        cmd_command({"FE", "FOREACH"}, bind<symbol_foreach_command>, "emu:y.fe").param(0x21),
        cmd_end(),
    };
    // The group keyword for the debugger's top table.
    static constexpr command_record group[] = {
        cmd_subtable({"Y", "SYMBOL"}, root, "emu:y"),
        cmd_end(),
    };
};

}  // namespace ksx
