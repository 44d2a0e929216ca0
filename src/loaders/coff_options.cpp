// The options of Data.LOAD.COFF: each sets one COFF setting of the running
// load (reset by the prepare routine), some also the DWARF reader's shared
// setting of the same name; RELOC adds a relocation request.
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "debug/argument_reader.h"
#include "expr/evaluator.h"
#include "loaders/coff_reader.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "loaders/section_reloc.h"

namespace ksx {

namespace {

// Builds a table row whose parameter is the option code; coff_option receives that code and
// switches on it.
constexpr command_record copt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

// A 65th request is not taken: what follows is read as the next option.
void read_reloc(load_job& job) {
    load_read_reloc_request(job, job.coff.reloc_requests, coff_reloc_max, int(coff_reloc_name_max));
}

// Writes to two option sets because the DWARF passes work on `job.elf` while the COFF passes read
// `job.coff`. Both are reset by coff_prepare, which has to run first or the choices made here are
// lost.
void coff_option(load_job& job, uint32_t code) {
    coff_options& o = job.coff.options;
    elf_options& e = job.elf.options;   // the DWARF reader's settings
    switch (code) {
    // Accepted on the command line but changes no setting.
    case lo_coff_fpu: break;
    case lo_coff_mcs2: o.mcs2 = true; break;
    case lo_coff_icc: o.icc = true; break;
    // This option and the next write the same flag, so the last one given counts.
    case lo_coff_puzzled: o.puzzled = true; break;
    case lo_coff_nopuzzled: o.puzzled = false; break;
    case lo_coff_int16: o.int16 = true; break;
    case lo_coff_short8: o.short8 = true; break;
    // Besides the two settings, this makes coff_finish release the type hash.
    case lo_coff_pack: o.pack = true; e.pack = 1; break;
    // Keeps the line entries of sections that hold no code; without it one_section sets their
    // count to 0.
    case lo_coff_allline: o.all_lines = true; break;
    case lo_coff_anysym: o.any_symbols = true; e.any_symbols = e.zero_symbols = true; break;
    case lo_coff_gnucpp: o.gnucpp = true; e.cpp = e.gnu = true; break;
    case lo_coff_gcc3: o.gcc3 = true; e.gcc3 = true; break;
    case lo_coff_cfront: o.cfront = true; e.cpp = e.cfront = true; break;
    case lo_coff_ghills: o.ghills = true; e.dialect = 2; break;
    // Section addresses are then taken from offset 12 of the section header instead of offset 8.
    case lo_coff_logload: o.logical_load = true; break;
    case lo_coff_funcline: o.function_line = true; break;
    // The reader then passes over .debug_info, so debug() finds no DWARF and goes straight to the
    // COFF symbol table.
    case lo_coff_coff: o.coff_only = true; break;
    // Without this the .stab section is ignored; a load without symbols clears the flag again in
    // header().
    case lo_coff_stabs: o.stabs = true; break;
    // One field holds both variants, 1 for this option and 2 for the next, so they exclude each
    // other and the later one wins.
    case lo_coff_chainedstab: e.chained_stab = 1; break;
    case lo_coff_chainedstab4: e.chained_stab = 2; break;
    case lo_coff_mribugfix: o.mri_bugfix = true; break;
    case lo_coff_reloc: read_reloc(job); break;
    case lo_coff_modulepath: o.module_path = true; e.module_path = true; break;
    default: break;
    }
}

}  // namespace

// The format's own options come first, followed by those shared by the load commands through the
// included table.
constexpr command_record coff_option_table[] = {
    cmd_header(),
    copt("FPU", lo_coff_fpu),
    copt("MCS2", lo_coff_mcs2),
    copt("ICC", lo_coff_icc),
    copt({"P", "PUZZLED"}, lo_coff_puzzled).no_softkey(),
    copt({"NP", "NOPUZZLED"}, lo_coff_nopuzzled).label("NoPuzzled"),
    copt("INT16", lo_coff_int16),
    copt("SHORT8", lo_coff_short8),
    copt("PACK", lo_coff_pack),
    copt("ALLLINE", lo_coff_allline),
    copt({"AS", "ANYSYM"}, lo_coff_anysym).label(" AnySym  "),
    copt("GNUCPP", lo_coff_gnucpp),
    copt("GCC3", lo_coff_gcc3),
    copt("CFRONT", lo_coff_cfront),
    copt("GHILLS", lo_coff_ghills),
    copt("LOGLOAD", lo_coff_logload),
    copt("FUNCLINE", lo_coff_funcline),
    copt("COFF", lo_coff_coff),
    copt("STABS", lo_coff_stabs),
    copt({"CS", "CHAINEDSTAB"}, lo_coff_chainedstab).label("ChainStab"),
    copt({"CS4", "CHAINEDSTAB4"}, lo_coff_chainedstab4).label("ChainStb4"),
    copt("MRIBUGFIX", lo_coff_mribugfix),
    copt("RELOC", lo_coff_reloc),
    copt({"MPATH", "MODULEPATH"}, lo_coff_modulepath).label("ModulePAT"),
    cmd_include(load_option_table),
    cmd_end(),
};

// The address argument stands before the options on the command line and must be consumed first.
void coff_parse_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, coff_option_table, coff_option);
}

}  // namespace ksx
