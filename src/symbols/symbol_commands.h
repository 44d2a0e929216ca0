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
#include <string>
#include <vector>

#include "core/command_table.h"
#include "symbols/addinfo_commands.h"
#include "symbols/symdb_state.h"
#include "symbols/autoload_commands.h"
#include "symbols/class_browser.h"
#include "symbols/listing_loader.h"
#include "symbols/symbol_info.h"
#include "symbols/symbol_lists.h"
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
// sYmbol.SourcePATH: the Set commands (the record's value is the entry
// kind with the no-scan bit for the Cache variants), SetMasterDir, UP (0),
// DOWN (1) and Delete (2), Translate, List, SetCache and RESet.
void spath_set_command(symdb_state& st, const cmd_call& call);
void spath_master_command(symdb_state& st, const cmd_call& call);
void spath_move_command(symdb_state& st, const cmd_call& call);
void spath_translate_command(symdb_state& st, const cmd_call& call);
void spath_list_command(symdb_state& st, const cmd_call& call);
void spath_set_cache_command(symdb_state& st, const cmd_call& call);
void spath_reset_command(symdb_state& st, const cmd_call& call);
// The settings commands; FRAME's switches by the record's value (0 ASM,
// 1 sYmbol, 2 PROLOG, 3 EPILOG), PREFIX (0) and POSTFIX (1).
void symbol_case_command(symdb_state& st, const cmd_call& call);
void symbol_match_command(symdb_state& st, const cmd_call& call);
void symbol_convert_command(symdb_state& st, const cmd_call& call);
void symbol_color_code_command(symdb_state& st, const cmd_call& call);
void symbol_beautify_command(symdb_state& st, const cmd_call& call);
void symbol_color_def_command(symdb_state& st, const cmd_call& call);
void symbol_demangle_command(symdb_state& st, const cmd_call& call);
void symbol_frame_switch_command(symdb_state& st, const cmd_call& call);
void symbol_strip_command(symdb_state& st, const cmd_call& call);
void symbol_fix_command(symdb_state& st, const cmd_call& call);
void symbol_cutline_command(symdb_state& st, const cmd_call& call);
void setup_symbol_command(symdb_state& st, const cmd_call& call);
// The state text of sYmbol.DEMangle.
std::string symbol_demangle_state_text(const symdb_state& st);
// sYmbol.SourceLOAD, SourceRELOAD and GENLINES.
void symbol_source_load_command(symdb_state& st, const cmd_call& call);
void symbol_source_reload_command(symdb_state& st, const cmd_call& call);
void symbol_genlines_command(symdb_state& st, const cmd_call& call);
// sYmbol.MEMory and sYmbol.CHECK: reports in message area 0.
void symbol_memory_command(symdb_state& st, const cmd_call& call);
void symbol_check_command(symdb_state& st, const cmd_call& call);
// sYmbol.CLEANUP.MidInstLines: line records that start inside an
// instruction move to the instruction's start; returns how many moved.
int move_mid_instruction_lines(symdb_state& st);
void symbol_cleanup_mid_inst_lines_command(symdb_state& st, const cmd_call& call);
// Shifts by the offset the records of the class word's kind (program bit
// 0x10000000, data bit 0x20000000) that belong to the symbol given, or
// whose start lies in the range (all without either).
void symdb_relocate(symdb_state& st, uint32_t class_word, const symdb_header* symbol, uint32_t offset,
                    bool has_range, uint32_t first, uint32_t last);
// The tables ordered again after a relocation of the class word's kind.
void symdb_relocate_resort(symdb_state& st, uint32_t class_word);
// True for a program without any record of its own.
bool symdb_program_empty(const symdb_program& p);
// The loaders' shift of the program being built: its start and end (with
// the program bit, or with a class word of 0 when the exact class is the
// program class) and the records of its own lists whose class matches.
void symdb_relocate_current_program(symdb_state& st, uint32_t class_word, uint32_t exact_class, uint32_t offset);
// The automatic pass over the OS awareness's task list (force: even when
// the list did not change); true when anything moved.
bool relocation_auto_update(symdb_state& st, bool force);
// sYmbol.RELOCate.List, Base, Magic, Passive and Auto.
void symbol_relocate_list_command(symdb_state& st, const cmd_call& call);
void symbol_relocate_base_command(symdb_state& st, const cmd_call& call);
void symbol_relocate_magic_command(symdb_state& st, const cmd_call& call);
void symbol_relocate_passive_command(symdb_state& st, const cmd_call& call);
void symbol_relocate_auto_command(symdb_state& st, const cmd_call& call);
// The lines of the relocation window: the magic, a separator (16), then
// code base, data base, the relocated mark and the name.
std::vector<std::string> relocation_list_lines(const symdb_state& st);
// sYmbol.RELOCate <offset> [<range or symbol>] and the sYmbol.Modify
// commands ADDRess, Access, SOURCE and CutFunction.
void symbol_relocate_command(symdb_state& st, const cmd_call& call);
void symbol_modify_address_command(symdb_state& st, const cmd_call& call);
void symbol_modify_access_command(symdb_state& st, const cmd_call& call);
void symbol_modify_source_command(symdb_state& st, const cmd_call& call);
void symbol_cut_function_command(symdb_state& st, const cmd_call& call);
// sYmbol.Modify.NAME <symbol> <name> and sYmbol.Modify.TYPE <symbol> [<type>].
void symbol_modify_name_command(symdb_state& st, const cmd_call& call);
void symbol_modify_type_command(symdb_state& st, const cmd_call& call);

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
        cmd_command({"MIL", "MIDINSTLINES"}, bind<symbol_cleanup_mid_inst_lines_command>, "emu:y.cleanup.mil"),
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
    // sYmbol.SourcePATH.
    static constexpr command_record spath[] = {
        cmd_header(),
        cmd_command({"S", "SET"}, bind<spath_set_command>, "emu:y.spath.s").param(3),
        cmd_command({"SD", "SETDIR"}, bind<spath_set_command>, "emu:y.spath.sd").param(1),
        cmd_command({"SDD", "SETDYNAMICDIR"}, bind<spath_set_command>, "emu:y.spath.sdd").param(5),
        cmd_command({"SCD", "SETCACHEDDIR"}, bind<spath_set_command>, "emu:y.spath.scd").param(0x21),
        cmd_command({"SRD", "SETRECURSEDIR"}, bind<spath_set_command>, "emu:y.spath.srd").param(0x29),
        cmd_command({"SBD", "SETBASEDIR"}, bind<spath_set_command>, "emu:y.spath.sbd").param(2),
        cmd_command({"SCDC", "SETCACHEDDIRCACHE"}, bind<spath_set_command>, "emu:y.spath.scdc").param(0x61),
        cmd_command({"SRDC", "SETRECURSEDIRCACHE"}, bind<spath_set_command>, "emu:y.spath.srdc").param(0x69),
        cmd_command({"SMD", "SETMASTERDIR"}, bind<spath_master_command>, "emu:y.spath.smd"),
        cmd_command("UP", bind<spath_move_command>, "emu:y.spath.up").param(0),
        cmd_command("DOWN", bind<spath_move_command>, "emu:y.spath.down").param(1),
        cmd_command({"D", "DELETE"}, bind<spath_move_command>, "emu:y.spath.d").param(2),
        cmd_command({"T", "TRANSLATE"}, bind<spath_translate_command>, "emu:y.spath.t"),
        cmd_command({"L", "LIST"}, bind<spath_list_command>, "emu:y.spath.l"),
        cmd_command({"SC", "SETCACHE"}, bind<spath_set_cache_command>, "emu:y.spath.sc"),
        cmd_command({"RES", "RESET"}, bind<spath_reset_command>, "emu:y.spath.res"),
        cmd_end(),
    };
    static constexpr command_record frame[] = {
        cmd_header(),
        cmd_command("ASM", bind<symbol_frame_switch_command>, "emu:y.frame.asm").param(0),
        cmd_command({"Y", "SYMBOL"}, bind<symbol_frame_switch_command>, "emu:y.frame.y").param(1),
        cmd_command("PROLOG", bind<symbol_frame_switch_command>, "emu:y.frame.prolog").param(2),
        cmd_command("EPILOG", bind<symbol_frame_switch_command>, "emu:y.frame.epilog").param(3),
        cmd_end(),
    };
    static constexpr command_record relocate[] = {
        cmd_header(),
        cmd_command({"", "SHIFT"}, bind<symbol_relocate_command>, "emu:y.reloc.").label("  shift  "),
        cmd_command({"L", "LIST"}, bind<symbol_relocate_list_command>, "emu:y.reloc.l"),
        cmd_command({"B", "BASE"}, bind<symbol_relocate_base_command>, "emu:y.reloc.b"),
        cmd_command({"M", "MAGIC"}, bind<symbol_relocate_magic_command>, "emu:y.reloc.m"),
        cmd_command({"P", "PASSIVE"}, bind<symbol_relocate_passive_command>, "emu:y.reloc.p"),
        cmd_command({"A", "AUTO"}, bind<symbol_relocate_auto_command>, "emu:y.reloc.a"),
        cmd_end(),
    };
    static constexpr command_record modify[] = {
        cmd_header(),
        cmd_command({"A", "ACCESS"}, bind<symbol_modify_access_command>, "emu:y.m.a"),
        cmd_command({"ADDR", "ADDRESS"}, bind<symbol_modify_address_command>, "emu:y.m.addr"),
        cmd_command("SOURCE", bind<symbol_modify_source_command>, "emu:y.m.source"),
        cmd_command("NAME", bind<symbol_modify_name_command>, "emu:y.m.name"),
        cmd_command("TYPE", bind<symbol_modify_type_command>, "emu:y.m.type"),
        cmd_command({"CF", "CUTFUNCTION"}, bind<symbol_cut_function_command>, "emu:y.m.cf"),
        cmd_end(),
    };
    // SETUP.sYmbol, ahead of the debugger core's locked record.
    static constexpr command_record setup_rows[] = {
        cmd_command({"Y", "SYMBOL"}, bind<setup_symbol_command>, "emu:setup.y").no_softkey(),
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
        cmd_command({"T", "TYPE"}, bind<symbol_browse_types_command>, "emu:y.b.t").param(0),
        cmd_command({"E", "ENUM"}, bind<symbol_browse_types_command>, "emu:y.b.e").param(1),
        cmd_command({"S", "STRUCT"}, bind<symbol_browse_types_command>, "emu:y.b.s").param(2),
        cmd_command({"C", "CLASS"}, bind<symbol_browse_types_command>, "emu:y.b.c").param(3),
        cmd_end(),
    };
    // sYmbol.List: the list windows (alone: STATIC).
    static constexpr command_record list[] = {
        cmd_header(),
        cmd_command({"S", "STATIC"}, bind<symbol_list_command>, "emu:y.l.s").param(slk_static),
        cmd_command({"L", "LOCAL"}, bind<symbol_list_command>, "emu:y.l.l").param(slk_local),
        cmd_command({"F", "FUNCTION"}, bind<symbol_list_command>, "emu:y.l.f").param(slk_function),
        cmd_command("TREE", bind<symbol_list_command>, "emu:y.l.tree").param(slk_tree),
        cmd_command({"P", "PROGRAM"}, bind<symbol_list_command>, "emu:y.l.p").param(slk_program),
        cmd_command({"M", "MODULE"}, bind<symbol_list_command>, "emu:y.l.m").param(slk_module),
        cmd_command("SOURCE", bind<symbol_list_command>, "emu:y.l.source").param(slk_source),
        cmd_command("LINE", bind<symbol_list_command>, "emu:y.l.line").param(slk_line),
        cmd_command({"SEC", "SECTION"}, bind<symbol_list_command>, "emu:y.l.sec").param(slk_section),
        cmd_command("MAP", bind<symbol_list_command>, "emu:y.l.map").param(slk_map),
        cmd_command("STACK", bind<symbol_list_command>, "emu:y.l.stack").param(slk_stack),
        cmd_command("FRAME", bind<symbol_list_command>, "emu:y.l.frame").param(slk_frame),
        cmd_command({"ATTR", "ATTRIBUTE"}, bind<symbol_list_command>, "emu:y.l.attr").param(slk_attribute),
        cmd_command("IMPORT", bind<symbol_list_command>, "emu:y.l.import").param(slk_import),
        cmd_command("MACRO", bind<symbol_list_command>, "emu:y.l.macro").param(slk_macro),
        cmd_command({"T", "TYPE"}, bind<symbol_list_command>, "emu:y.l.t").param(slk_type),
        cmd_command("BUILTIN", bind<symbol_list_command>, "emu:y.l.builtin").param(slk_builtin),
        cmd_command({"CD", "COLORDEF"}, bind<symbol_list_command>, "emu:y.l.cd").param(slk_colordef),
        cmd_command({"SPATH", "SOURCEPATH"}, bind<spath_list_command>).no_softkey(),
        cmd_end(),
    };
    // sYmbol.LSTLOAD: the listing dialects.
    static constexpr command_record lstload[] = {
        cmd_header(),
        cmd_command("HPASM", bind<symbol_lstload_command>, "emu:y.lstload.hpasm").param(lst_hpasm),
        cmd_command("HPASM2", bind<symbol_lstload_command>, "emu:y.lstload.hpasm2").param(lst_hpasm2),
        cmd_command("IAR", bind<symbol_lstload_command>, "emu:y.lstload.iar").param(lst_iar),
        cmd_command("GHILLS", bind<symbol_lstload_command>, "emu:y.lstload.ghills").param(lst_ghills),
        cmd_end(),
    };
    // sYmbol.AutoLOAD (alone: Create).
    static constexpr command_record autoload[] = {
        cmd_header(),
        cmd_command({"C", "CREATE"}, bind<autoload_create_command>, "emu:y.al.c"),
        cmd_command({"L", "LIST"}, bind<autoload_list_command>, "emu:y.al.l"),
        cmd_command("CHECKLINUX", bind<autoload_checklinux_command>, "emu:y.al.checklinux"),
        cmd_command("CHECK", bind<autoload_check_command>, "emu:y.al.check"),
        cmd_command("TOUCH", bind<autoload_mark_command>, "emu:y.al.touch").param(0),
        cmd_command("SET", bind<autoload_mark_command>, "emu:y.al.set").param(1),
        cmd_command("CLEAR", bind<autoload_mark_command>, "emu:y.al.clear").param(2),
        cmd_command({"RES", "RESET"}, bind<autoload_reset_command>, "emu:y.al.res"),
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
        cmd_group({"SPATH", "SOURCEPATH"}, spath, "emu:y.spath"),
        cmd_command("MATCH", bind<symbol_match_command>, "emu:y.match"),
        cmd_command({"DEM", "DEMANGLE"}, bind<symbol_demangle_command>, "emu:y.dem"),
        cmd_command("CASE", bind<symbol_case_command>, "emu:y.case"),
        cmd_command("STRIP", bind<symbol_strip_command>, "emu:y.strip"),
        cmd_command("CUTLINE", bind<symbol_cutline_command>, "emu:y.cutline"),
        cmd_command("PREFIX", bind<symbol_fix_command>, "emu:y.prefix").param(0),
        cmd_command("POSTFIX", bind<symbol_fix_command>, "emu:y.postfix").param(1),
        cmd_command({"CC", "COLORCODE"}, bind<symbol_color_code_command>, "emu:y.cc"),
        cmd_command({"CD", "COLORDEF"}, bind<symbol_color_def_command>, "emu:y.cd"),
        cmd_command("ASMFRAME", bind<symbol_frame_switch_command>, "emu:y.asmframe").param(0),
        cmd_group("FRAME", frame, "emu:y.frame"),
        cmd_command({"SCONV", "SOURCECONVERT"}, bind<symbol_convert_command>, "emu:y.sconv"),
        cmd_command({"SB", "SOURCEBEAUTIFY"}, bind<symbol_beautify_command>, "emu:y.sb"),
        cmd_command({"SRELOAD", "SOURCERELOAD"}, bind<symbol_source_reload_command>, "emu:y.sreload"),
        cmd_command({"SLOAD", "SOURCELOAD"}, bind<symbol_source_load_command>, "emu:y.sload"),
        cmd_command("GENLINES", bind<symbol_genlines_command>).no_softkey(),
        cmd_group({"RELOC", "RELOCATE"}, relocate, "emu:y.reloc"),
        cmd_group({"M", "MODIFY"}, modify, "emu:y.m"),
        cmd_command({"MEM", "MEMORY"}, bind<symbol_memory_command>, "emu:y.mem"),
        cmd_command("CHECK", bind<symbol_check_command>, "emu:y.check"),
        cmd_command({"FE", "FOREACH"}, bind<symbol_foreach_command>, "emu:y.fe").param(0x21),
        cmd_group({"L", "LIST"}, list, "emu:y.l"),
        cmd_command("STATE", bind<symbol_state_command>, "emu:y.state"),
        cmd_command("INFO", bind<symbol_info_command>, "emu:y.info"),
        cmd_command({"V", "VIEW"}, bind<symbol_info_command>),
        cmd_command({"C", "CLASS"}, bind<symbol_class_command>, "emu:y.c"),
        cmd_group({"AL", "AUTOLOAD"}, autoload, "emu:y.al"),
        cmd_group("LSTLOAD", lstload, "emu:y.lstload"),
        cmd_group("LOAD", lstload, "emu:y.lstload").no_softkey(),
        cmd_end(),
    };
    // The group keyword for the debugger's top table.
    static constexpr command_record group[] = {
        cmd_subtable({"Y", "SYMBOL"}, root, "emu:y").calls(bind<symbol_group_command>),
        cmd_end(),
    };
};

}  // namespace ksx
