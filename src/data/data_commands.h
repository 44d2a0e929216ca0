// The Data command group of the debugger: its handlers take the data state
// they work on; `data_tables<st>` is the group for the state that the
// function `st` returns (the system record's, bound where the debugger's
// top table is assembled).
#pragma once
#include "core/command_table.h"
#include "data/data_alloclist.h"
#include "data/data_benchmark.h"
#include "data/access_commands.h"
#include "data/data_draw.h"
#include "data/data_dump.h"
#include "data/data_image.h"
#include "data/data_load.h"
#include "data/data_log.h"
#include "data/data_pattern.h"
#include "data/data_search.h"
#include "data/data_set.h"
#include "data/data_sum.h"
#include "data/data_table.h"
#include "data/data_test.h"
#include "data/data_testlist.h"
#include "data/function_tags.h"
#include "data/data_view.h"
#include "data/map_commands.h"
#include "debug/debugger_device.h"
#include "data/data_state.h"
#include "data/memory_functions.h"
#include "loaders/load_frame.h"

namespace ksx {

using data_source = data_state& (*)();
using data_command = void (*)(data_state& st, const cmd_call& call);

// Data.UPDATE: empties the host caches.
void data_update_command(data_state& st, const cmd_call& call);

template <data_source st, data_command command>
void data_bound(const cmd_call& call) {
    command(st(), call);
}

template <data_source st>
struct data_tables {
    template <data_command command>
    static constexpr cmd_handler bind = &data_bound<st, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "DUMP"}, bind<data_dump_command>, "emu:d."),
        cmd_command({"S", "SET"}, bind<data_set_command>, "emu:d.s").param(1),
        cmd_command({"O", "OUT"}, bind<data_out_command>, "emu:d.o"),
        cmd_command({"I", "IN"}, bind<data_in_command>, "emu:d.i"),
        cmd_command("STRING", bind<data_string_command>, "emu:d.string"),
        cmd_command("UPDATE", bind<data_update_command>, "emu:d.update"),
        cmd_command("LOAD", bind<data_load_command>, "emu:d.load").with_table(load_format_keywords),
        cmd_command("SAVE", bind<data_save_command>, "emu:d.save").with_table(save_format_keywords),
        cmd_command("LOG", bind<data_log_command>, "emu:d.log"),
        cmd_command("PATTERN", bind<data_pattern_command>, "emu:d.pattern"),
        cmd_command({"T", "TEST"}, bind<data_test_command>, "emu:d.t"),
        cmd_command({"TL", "TESTLIST"}, bind<data_testlist_command>, "emu:d.tl"),
        cmd_command({"TAGF", "TAGFUNC"}, bind<data_tagfunc_command>, "emu:d.tagf"),
        cmd_command({"UNTAGF", "UNTAGFUNC"}, bind<data_untagfunc_command>, "emu:d.untagf"),
        cmd_command("TAG", bind<data_tag_command>, "emu:d.tag"),
        cmd_command({"RR", "REROUTE"}, bind<data_reroute_command>, "emu:d.rr"),
        cmd_command("BENCHMARK", bind<data_benchmark_command>, "emu:d.benchmark"),
        cmd_command("SUM", bind<data_sum_command>, "emu:d.sum"),
        cmd_command("COPY", bind<data_copy_command>, "emu:d.copy"),
        cmd_command({"F", "FIND"}, bind<data_find_command>, "emu:d.f"),
        cmd_command({"CP", "COMPARE"}, bind<data_compare_command>, "emu:d.cp"),
        cmd_command("GOTO", bind<data_goto_command>, "emu:d.goto"),
        cmd_command({"V", "VIEW"}, bind<data_view_command>, "emu:d.v"),
        cmd_command({"P", "PRINT"}, bind<data_print_command>, "emu:d.p"),
        cmd_command("REF", bind<data_ref_command>, "emu:d.ref"),
        cmd_command({"TAB", "TABLE"}, bind<data_table_command>, "emu:d.tab"),
        cmd_command("BDTAB", bind<data_bdtab_command>, "emu:d.bdtab"),
        cmd_command("CHAIN", bind<data_chain_command>, "emu:d.chain"),
        cmd_command({"CHAINF", "CHAINFIND"}, bind<data_chainfind_command>, "emu:d.chainf"),
        cmd_command({"AL", "ALLOCLIST"}, bind<data_alloclist_command>, "emu:d.al"),
        cmd_command("DRAW", bind<data_draw_command>, "emu:d.draw"),
        cmd_command({"PRO", "PROFILE"}, bind<data_profile_command>, "emu:d.pro"),
        cmd_command("IMAGE", bind<data_image_command>, "emu:d.image"),
        cmd_include(access_tables<st>::data_rows),
        cmd_end(),
    };
    // The APU group's data rows: the dump (its Data sub-group's default
    // record) and the load, Data.LOAD's handler with the separate-unit
    // parameter, which writes through the APU's memory service. Its
    // keyword table offers the formats of such a load; the dispatch reads
    // the full table.
    static constexpr command_record apu_data_rows[] = {
        cmd_command({"", "DUMP"}, bind<apu_dump_command>, "emu:apu.d."),
        cmd_command("LOAD", bind<data_load_command>, "emu:apu.d.load").with_table(apu_load_format_keywords).param(1),
        cmd_end(),
    };
    // The PER group's writes and reads (the peripheral windows build these
    // command texts; the windows themselves join the group with them).
    static constexpr command_record per_set_root[] = {
        cmd_header(),
        cmd_command({"", "SIMPLE"}, bind<data_set_command>, "emu:per.s."),
        cmd_command({"O", "OUT"}, bind<data_out_command>, "emu:per.s.o"),
        cmd_command("SHADOW", bind<per_set_shadow_command>, "emu:per.s.shadow"),
        cmd_command({"I", "INDEX"}, bind<per_set_index_command>, "emu:per.s.i").param(0),
        cmd_command({"SI", "SAVEINDEX"}, bind<per_set_index_command>, "emu:per.s.si").param(1),
        cmd_end(),
    };
    static constexpr command_record per_rows[] = {
        cmd_group({"S", "SET"}, per_set_root, "emu:per.s"),
        cmd_command({"I", "IN"}, bind<data_in_command>, "emu:per.i"),
        cmd_end(),
    };
    // The Register group's row of the memory commands: RELOAD sets the
    // registers the last load recorded (the program assembles the group).
    static constexpr command_record register_rows[] = {
        cmd_command("RELOAD", bind<register_reload_command>, "emu:r.reload"),
        cmd_end(),
    };
    // The SETUP rows of the memory views (joined into the debugger's SETUP
    // table where the top table is assembled).
    static constexpr command_record setup_rows[] = {
        cmd_command("DUMP", bind<setup_dump_command>, "emu:setup.dump"),
        cmd_end(),
    };
    // The same without the Data keyword, for a top table that composes the
    // Data group with the rows of other subsystems (the list windows).
    static constexpr command_record other_groups[] = {
        cmd_command({"E", "EVAL"}, data_eval_command).no_softkey(),
        cmd_command("PERFTEST", bind<data_perftest_command>).no_softkey(),
        cmd_end(),
    };
    // The MAP group. M: locked while no emulation-memory module is known
    // (cf_lock_mark); R: locked unless the back-end maps emulation RAM
    // (cf_map_lock_mark).
    static constexpr command_record map_set(cmd_names names, uint32_t row, const char* help) {
        return cmd_command(names, bind<map_set_command>, help).param(row);
    }
    static constexpr uint32_t M = cf_lock_mark, R = cf_map_lock_mark;
    static constexpr command_record map_root[] = {
        cmd_header(),
        cmd_command("STATE", bind<map_state_command>, "emu:map.").no_softkey(),
        cmd_command({"L", "LIST"}, bind<map_list_command>, "emu:map.l"),
        map_set("ROM", mr_rom, "emu:map.rom").mark(M),
        map_set("NOROM", mr_norom, "emu:map.norom").mark(M),
        map_set({"R", "RAM"}, mr_ram, "emu:map.r").mark(R),
        map_set({"NR", "NORAM"}, mr_noram, "emu:map.nr").mark(R),
        map_set({"F", "FLAG"}, mr_flag, "emu:map.f").mark(R),
        map_set({"RF", "READFLAG"}, mr_readflag, "emu:map.rf").mark(R),
        map_set({"WF", "WRITEFLAG"}, mr_writeflag, "emu:map.wf").mark(R),
        map_set({"NF", "NOFLAG"}, mr_noflag, "emu:map.nf").mark(R),
        map_set("BYTE", mr_byte, "emu:map.byte").mark(M),
        map_set("WORD", mr_word, "emu:map.word").mark(M),
        map_set("PAGE", mr_page, "emu:map.page").mark(M),
        map_set("NOPAGE", mr_nopage, "emu:map.nopage").mark(M),
        map_set("NOFRAG", mr_nofrag, "emu:map.nofrag").mark(M),
        map_set("NOGAP", mr_nogap, "emu:map.nogap").mark(M),
        map_set("FRAG", mr_frag, "emu:map.frag").mark(M),
        map_set("GAP", mr_gap, "emu:map.gap").mark(M),
        map_set({"W", "WAIT"}, mr_wait, "emu:map.w"),
        map_set({"AD", "ADELAY"}, mr_adelay, "emu:map.ad"),
        map_set("BUS8", mr_bus8, "emu:map.bus8"),
        map_set("BUS16", mr_bus16, "emu:map.bus16"),
        map_set("BUS24", mr_bus24, "emu:map.bus24"),
        map_set("BUS32", mr_bus32, "emu:map.bus32"),
        map_set({"RO", "READONLY"}, mr_bonchip, "emu:map.bo"),
        map_set({"BO", "BONCHIP"}, mr_bonchip, "emu:map.bo"),
        map_set({"NBO", "NOBONCHIP"}, mr_nobonchip, "emu:map.nbo"),
        map_set({"DA", "DENYACCESS"}, mr_denyaccess, "emu:map.da").label("DenyAcces"),
        map_set({"NDA", "NODENYACCESS"}, mr_nodenyaccess, "emu:map.nda").label("NoDenyAcc"),
        map_set("DMUX", mr_dmux, "emu:map.dmux"),
        map_set({"NDMUX", "NODMUX"}, mr_nodmux, "emu:map.ndmux"),
        map_set({"DB", "DENYBURST"}, mr_denyburst, "emu:map.db"),
        map_set({"NDB", "NODENYBURST"}, mr_nodenyburst, "emu:map.ndb").label("NoDenyBur"),
        map_set({"I", "INTERN"}, mr_intern, "emu:map.i").mark(R),
        map_set({"E", "EXTERN"}, mr_extern, "emu:map.e").mark(R),
        cmd_command({"RELOC", "RELOCATE"}, bind<map_relocate_command>, "emu:map.reloc").mark(M),
        cmd_command("SWAP", bind<map_swap_command>, "emu:map.swap").param(1).mark(M),
        cmd_command("NOSWAP", bind<map_swap_command>, "emu:map.swap").param(0).mark(M),
        cmd_command("COMSTART", bind<map_comstart_command>, "emu:map.comstart").mark(M),
        cmd_command("MONITOR", bind<map_monitor_command>, "emu:map.monitor"),
        map_set({"OPF", "OPFETCH"}, mr_opfetch, "emu:map.opf"),
        map_set({"NOPF", "NOPFETCH"}, mr_noopfetch, "emu:map.nopf"),
        map_set("VOLATILE", mr_volatile, "emu:map.volatile"),
        map_set({"NVOLATILE", "NOVOLATILE"}, mr_novolatile, "emu:map.nvolatile").label("NoVolatil"),
        map_set("CONST", mr_const, "emu:map.const"),
        map_set({"NCONST", "NOCONST"}, mr_noconst, "emu:map.nconst"),
        map_set({"IV", "INITVAR"}, mr_initvar, "emu:map.iv"),
        map_set({"NIV", "NOINITVAR"}, mr_noinitvar, "emu:map.niv"),
        map_set({"UO", "UPDATEONCE"}, mr_updateonce, "emu:map.uo").label("UpdateOnc"),
        map_set({"NUO", "NOUPDATEONCE"}, mr_noupdateonce, "emu:map.nuo").label("NoUpdOnce"),
        map_set({"P", "PROTECT"}, mr_protect, "emu:map.p"),
        map_set({"NP", "NOPROTECT"}, mr_noprotect, "emu:map.np"),
        map_set("POOL", mr_pool, "emu:map.pool"),
        map_set({"NPOOL", "NOPOOL"}, mr_nopool, "emu:map.npool"),
        map_set("CS", mr_cs, "emu:map.cs").mark(R),
        map_set("NOCS", mr_nocs, "emu:map.nocs").mark(R),
        map_set("LE", mr_le, "emu:map.le"),
        map_set({"NLE", "NOLE"}, mr_nole, "emu:map.nle"),
        cmd_command({"RES", "RESET"}, bind<map_reset_command>, "emu:map.res"),
        cmd_end(),
    };
    // The group's table, its locks brought up to date for the back-end
    // and the modules every time it is walked.
    static const command_record* map_group_root() {
        map_commands_update(map_root, st().map, map_target_of(debugger_of(debugger_device())));
        return map_root;
    }
    static constexpr command_record map_group_record() {
        // Typed only, as the other groups of this build's unit views: a
        // softkey would move the softkey line.
        command_record r = cmd_group("MAP", nullptr, "emu:map").no_softkey();
        r.table_fn = map_group_root;
        return r;
    }
    static constexpr command_record map_group[] = {
        map_group_record(),
        cmd_end(),
    };
    // The group keyword for the debugger's top table.
    // The PER group of the memory commands alone (the program adds the
    // peripheral windows' rows where it assembles the top table).
    static constexpr command_record per_root[] = {
        cmd_header(),
        cmd_include(per_rows),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        cmd_group({"D", "DATA"}, root, "emu:d"),
        cmd_include(other_groups),
        cmd_group("PER", per_root, "emu:per").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
