// The Var command group: the Var, Var.Break, Var.Go and Var.Step tables
// with every keyword, and the commands built so far (SET, CALL, ASSIGN, DUMP,
// NEW, SHADOW, LOG, PRINT, WRITE, VIEW, WATCH, REF, EXPORT, ADDWATCH, DELWATCH,
// FRAME, LOCAL, PATTERN, TREE, IF, WHILE, the Break and Go groups and the run conditions of
// the Step group). The others
// answer "##notimp" until their handlers exist.
//
// Handlers are plain functions of the tables, so the HLL state is bound
// when the table is made: `var_tables<hll>` is the group for the state the
// function `hll` returns.
#pragma once
#include "core/command_table.h"
#include "hll/hll_state.h"
#include "hll/var_break.h"
#include "hll/var_draw.h"
#include "hll/var_dump.h"
#include "hll/var_frame.h"
#include "hll/var_info.h"
#include "hll/var_log.h"
#include "hll/var_new.h"
#include "hll/var_pattern.h"
#include "hll/var_run_condition.h"
#include "hll/var_table.h"
#include "hll/var_tree.h"
#include "hll/var_view.h"

namespace ksx {

using hll_source = hll_state& (*)();
using var_command = void (*)(hll_state& h, const cmd_call& call);

// Var.SHADOW "%"options expression: parsed only; a syntax error is shown
// with the mark on its character, a correct expression shows nothing.
void var_shadow_command(hll_state& h, const cmd_call& call);

// The record parameter of Var (SET), Var.CALL and Var.ASSIGN.
enum var_call_kind : int {
    var_call_set = 0,
    var_call_call = 1,
    var_call_assign = 2,
};
// "%"options expression: evaluated with assignments written; SET shows the
// expression line (" = " and the value, cut at 254 characters) in the
// message line and area 0, ASSIGN shows nothing. Errors come back with the
// mark on the failing character.
void var_call_command(hll_state& h, const cmd_call& call);

// SETUP.VAR "%"options: the default format (without options the "Change
// Variable Format" dialog opens on it); SETUP.VARPTR [ranges]: at most 10 ranges of pointer
// values the renderer follows; SETUP.VARCALL [address]: the target area of
// function calls, cleared without one.
void setup_var_command(hll_state& h, const cmd_call& call);
void setup_varptr_command(hll_state& h, const cmd_call& call);
void setup_varcall_command(hll_state& h, const cmd_call& call);

struct window_record;
// Copies the window's marked text into the selection text (at most 4,095
// characters), so that a command chosen in a source, disassembly, trace or
// frame window works on the marked expression.
void hll_take_marked_text(hll_state& h, const window_record* w);

// The truth of an HLL run condition: any of the value's 64 bits set,
// negated for a till condition.
bool var_condition_true(int64_t value, bool negate);
// Records whose handlers are not built yet.
void var_not_built_command(hll_state& h, const cmd_call& call);

template <hll_source hs, var_command command>
void var_bound(const cmd_call& call) {
    command(hs(), call);
}

template <hll_source hs>
struct var_tables {
    template <var_command command>
    static constexpr cmd_handler bind = &var_bound<hs, command>;
    static constexpr cmd_handler later = bind<var_not_built_command>;

    static constexpr command_record break_table[] = {
        cmd_header(),
        cmd_command({"", "DIRECT"}, bind<var_break_command>, "emu:v.b.").param(var_break_cmd_direct).label(" direct  "),
        cmd_command({"S", "SET"}, bind<var_break_command>, "emu:v.b.s").param(var_break_cmd_set),
        cmd_command({"D", "DELETE"}, bind<var_break_command>, "emu:v.b.d").param(var_break_cmd_delete),
        cmd_command({"P", "PASS"}, bind<var_till_command>, "emu:v.b.p").param(var_arm_break_pass),
        cmd_end(),
    };
    static constexpr command_record go_table[] = {
        cmd_header(),
        cmd_command({"", "DIRECT"}, bind<var_break_command>, "emu:v.g.").param(var_break_cmd_go).label(" direct  "),
        cmd_command({"T", "TILL"}, bind<var_till_command>, "emu:v.g.t").param(var_arm_go_till),
        cmd_command({"C", "CHANGE"}, bind<var_change_command>, "emu:v.g.c").param(var_arm_go_change),
        cmd_command({"B", "BACK"}, bind<var_break_command>, "emu:v.g.b").param(var_break_cmd_go_back),
        cmd_end(),
    };
    static constexpr command_record step_table[] = {
        cmd_header(),
        cmd_command({"T", "TILL"}, bind<var_till_command>, "emu:v.s.t").param(var_arm_step_till),
        cmd_command({"C", "CHANGE"}, bind<var_change_command>, "emu:v.s.c").param(1),
        cmd_command({"BT", "BACKTILL"}, bind<var_till_command>, "emu:v.s.bt").param(var_arm_step_back_till).label("BackTill "),
        cmd_command({"BC", "BACKCHANG"}, bind<var_change_command>, "emu:v.s.bc").param(2).label("BackChang"),
        cmd_end(),
    };
    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "SET"}, bind<var_call_command>, "emu:v.").param(var_call_set).label("   set   "),
        cmd_command({"F", "FRAME"}, bind<var_frame_command>, "emu:v.f"),
        cmd_command({"L", "LOCAL"}, bind<var_local_command>, "emu:v.l"),
        cmd_command({"V", "VIEW"}, bind<var_view_command>, "emu:v.v").param(1),
        cmd_command({"W", "WATCH"}, bind<var_view_command>, "emu:v.w").param(2),
        cmd_command({"AW", "ADDWATCH"}, bind<var_add_watch_command>, "emu:v.aw").label("AddWatch "),
        cmd_command({"DW", "DELWATCH"}, bind<var_add_watch_command>, "emu:v.dw").param(1).label("DelWatch "),
        cmd_command({"R", "REF"}, bind<var_ref_command>, "emu:v.r").param(4),
        cmd_command("TYPE", bind<var_type_command>, "emu:v.type"),
        cmd_command("INFO", bind<var_type_command>, "emu:v.info").param(1),
        cmd_command("TREE", bind<var_tree_command>, "emu:v.tree"),
        cmd_command({"PAT", "PATTERN"}, bind<var_pattern_command>, "emu:v.pat"),
        cmd_group({"S", "STEP"}, step_table, "emu:v.s"),
        cmd_group({"G", "GO"}, go_table, "emu:v.g"),
        cmd_group({"B", "BREAK"}, break_table, "emu:v.b"),
        cmd_command({"C", "CALL"}, bind<var_call_command>, "emu:v.c").param(var_call_call),
        cmd_command({"A", "ASSIGN"}, bind<var_call_command>, "emu:v.a").param(var_call_assign),
        cmd_command({"TAB", "TABLE"}, bind<var_table_command>, "emu:v.tab").param(8),
        cmd_command({"FTAB", "FIXEDTABLE"}, bind<var_table_command>, "emu:v.ftab").param(0x20),
        cmd_command("CHAIN", bind<var_table_command>, "emu:v.chain").param(0x10),
        cmd_command({"FCHAIN", "FIXEDCHAIN"}, bind<var_table_command>, "emu:v.fchain").param(0x40),
        cmd_command("DRAW", bind<var_draw_command>, "emu:v.draw"),
        cmd_command("DUMP", bind<var_dump_command>, "emu:v.dump"),
        cmd_command("LOG", bind<var_log_command>, "emu:v.log"),
        cmd_command("PRINT", bind<var_print_command>, "emu:v.print"),
        cmd_command("WRITE", bind<var_write_command>, "emu:v.write").param(1),
        cmd_command("EXPORT", bind<var_export_command>, "emu:v.export"),
        cmd_command("IF", bind<var_branch_command>, "emu:v.if"),
        cmd_command("WHILE", bind<var_branch_command>, "emu:v.while").param(1),
        cmd_command("NEW", bind<var_new_command>, "emu:v.new"),
        cmd_command("SHADOW", bind<var_shadow_command>, "emu:v.shadow").no_softkey(),
        cmd_end(),
    };
    // The SETUP rows of the Var views (joined into the debugger's SETUP
    // table ahead of the rows not built yet).
    static constexpr command_record setup_rows[] = {
        cmd_command({"V", "VAR"}, bind<setup_var_command>, "emu:setup.v"),
        cmd_command({"VP", "VARPTR"}, bind<setup_varptr_command>, "emu:setup.vp"),
        cmd_command({"VC", "VARCALL"}, bind<setup_varcall_command>, "emu:setup.vc"),
        cmd_end(),
    };
    // The group keyword for the debugger's top table. Typed only until the
    // Var windows bring the group its softkey ("   Var   ").
    static constexpr command_record group[] = {
        cmd_group({"V", "VAR"}, root, "emu:v").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
