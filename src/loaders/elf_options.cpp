// The options of Data.LOAD.Elf: each sets one shared loader setting of the
// running load (reset by the prepare routine); RELOC adds a relocation
// request.
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "debug/argument_reader.h"
#include "expr/evaluator.h"
#include "loaders/elf_reader.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "loaders/section_reloc.h"

namespace ksx {

namespace {

// The null handler is deliberate: a row carries just its code as the parameter, and elf_option
// gives the code its meaning. A new option therefore needs a row in the table and a case in the
// switch.
constexpr command_record eopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

// A 17th request is not taken: what follows is read as the next option.
void read_reloc(load_job& job) { load_read_reloc_request(job, job.elf.reloc_requests, elf_reloc_max, 15); }

// The cases are plain assignments, so when two options set the same field the one applied last
// wins: DWARF followed by DWARF2 leaves dwarf_choice at 2, and FPU followed by NOFPU leaves fpu
// false.
void elf_option(load_job& job, uint32_t code) {
    elf_options& o = job.elf.options;
    switch (code) {
    case lo_elf_fpu: o.fpu = true; break;
    case lo_elf_nofpu: o.fpu = false; break;
    // ANYSYM includes ZEROSYM, so symbols at address 0 are kept with it as well.
    case lo_elf_anysym: o.any_symbols = o.zero_symbols = true; break;
    case lo_elf_zerosym: o.zero_symbols = true; break;
    case lo_elf_nomerge: o.no_merge = true; break;
    case lo_elf_pack: o.pack = 1; break;
    case lo_elf_fastpack: o.pack = 2; break;
    // Accepted so that command lines using it still parse; it changes no setting.
    case lo_elf_puzzled: break;
    case lo_elf_codesec: o.code_sections = true; break;
    case lo_elf_logload: o.logical_load = true; break;
    case lo_elf_globtypes: o.global_types = 1; break;
    // The fast and slow forms switch global types on as well and differ just in the variant, 1 or
    // 2. NOGLOBTYPES clears the switch and leaves the variant as it was.
    case lo_elf_fastglobtypes: o.global_types = 1; o.global_types_variant = 1; break;
    case lo_elf_slowglobtypes: o.global_types = 1; o.global_types_variant = 2; break;
    case lo_elf_noglobtypes: o.global_types = 0; break;
    case lo_elf_mri: o.mri = true; break;
    case lo_elf_gnu: o.gnu = true; break;
    case lo_elf_stabs: o.stabs_only = true; break;
    // The number is a level: 1 makes the reader drop the stab, vdebug and mdebug sections, 2 drops
    // the ".debug" section too.
    case lo_elf_dwarf: o.dwarf_choice = 1; break;
    case lo_elf_dwarf2: o.dwarf_choice = 2; break;
    case lo_elf_nolines: o.no_lines = true; break;
    case lo_elf_cpp: o.cpp = true; break;
    case lo_elf_gnucpp: o.cpp = o.gnu = true; break;
    case lo_elf_gcc3: o.gcc3 = true; break;
    // CFRONT implies C++, so code that tests cpp alone still treats such a program as C++.
    case lo_elf_cfront: o.cfront = o.cpp = true; break;
    case lo_elf_chill: o.chill = true; break;
    // GHS and GHILLS share one field and exclude each other. Either value turns on the symbol-name
    // filter of the ELF reader, while only 2 sets the ghills option of the stabs reader.
    case lo_elf_ghills: o.dialect = 2; break;
    case lo_elf_ghs: o.dialect = 1; break;
    case lo_elf_wrs: o.wrs = true; break;
    case lo_elf_metrowerks: o.metrowerks = true; break;
    case lo_elf_metaware: o.metaware = true; break;
    case lo_elf_altbitfields: o.alt_bitfields = true; break;
    case lo_elf_abslines: o.abs_lines = true; break;
    case lo_elf_abslifetimes: o.abs_lifetimes = true; break;
    case lo_elf_forcelines: o.force_lines = true; break;
    case lo_elf_relpath: o.rel_path = true; break;
    case lo_elf_modulepath: o.module_path = true; break;
    case lo_elf_chainedstab: o.chained_stab = 1; break;
    case lo_elf_chainedstab4: o.chained_stab = 2; break;
    case lo_elf_chainedabbrev: o.chained_abbrev = true; break;
    case lo_elf_bugfix: o.bugfix = true; break;
    case lo_elf_bugfix2: o.bugfix2 = true; break;
    // Unlike the other cases this one reads further arguments, those that make up the request.
    case lo_elf_reloc: read_reloc(job); break;
    default: break;
    }
}

}  // namespace

// Rows with two names give a short and a long spelling of one option. The shared load options are
// pulled in by the include row, and the end row has to stay last.
constexpr command_record elf_option_table[] = {
    cmd_header(),
    eopt("FPU", lo_elf_fpu),
    eopt("NOFPU", lo_elf_nofpu),
    eopt({"AS", "ANYSYM"}, lo_elf_anysym).label(" AnySym  "),
    eopt({"ZS", "ZEROSYM"}, lo_elf_zerosym).label(" ZeroSym "),
    eopt("NOMERGE", lo_elf_nomerge),
    eopt("PACK", lo_elf_pack),
    eopt("FASTPACK", lo_elf_fastpack),
    eopt({"P", "PUZZLED"}, lo_elf_puzzled).no_softkey(),
    eopt("CODESEC", lo_elf_codesec),
    eopt("LOGLOAD", lo_elf_logload),
    eopt({"GT", "GLOBTYPES"}, lo_elf_globtypes).label("GlobTypes"),
    eopt({"FGT", "FASTGLOBTYPES"}, lo_elf_fastglobtypes).label("FastGlobT"),
    eopt({"SGT", "SLOWGLOBTYPES"}, lo_elf_slowglobtypes).label("SlowGlobT"),
    eopt({"NGT", "NOGLOBTYPES"}, lo_elf_noglobtypes).label("NoGlobTyp"),
    eopt("MRI", lo_elf_mri),
    eopt("GNU", lo_elf_gnu),
    eopt("STABS", lo_elf_stabs),
    eopt("DWARF", lo_elf_dwarf),
    eopt("DWARF2", lo_elf_dwarf2),
    eopt("NOLINES", lo_elf_nolines),
    eopt("CPP", lo_elf_cpp),
    eopt("GNUCPP", lo_elf_gnucpp),
    eopt("GCC3", lo_elf_gcc3),
    eopt("CFRONT", lo_elf_cfront),
    eopt("CHILL", lo_elf_chill),
    eopt("GHILLS", lo_elf_ghills).no_softkey(),
    eopt("GHS", lo_elf_ghs),
    eopt("WRS", lo_elf_wrs),
    eopt({"MW", "METROWERKS"}, lo_elf_metrowerks).label("MetroWerk"),
    eopt("METAWARE", lo_elf_metaware),
    eopt("ALTBITFIELDS", lo_elf_altbitfields).label("AltBitFld"),
    eopt("ABSLINES", lo_elf_abslines),
    eopt("ABSLIFETIMES", lo_elf_abslifetimes).label("AbsLifeTi"),
    eopt({"FL", "FORCELINES"}, lo_elf_forcelines).label("ForceLine"),
    eopt({"RPATH", "RELPATH"}, lo_elf_relpath).label(" RelPATH "),
    eopt({"MPATH", "MODULEPATH"}, lo_elf_modulepath).label("ModulePAT"),
    eopt({"CS", "CHAINEDSTAB"}, lo_elf_chainedstab).label("ChainStab"),
    eopt({"CS4", "CHAINEDSTAB4"}, lo_elf_chainedstab4).label("ChainStb4"),
    eopt({"CA", "CHAINEDABBREV"}, lo_elf_chainedabbrev).label("ChainAbbr"),
    eopt("BUGFIX", lo_elf_bugfix).no_softkey(),
    eopt("BUGFIX2", lo_elf_bugfix2).no_softkey(),
    eopt("RELOC", lo_elf_reloc),
    cmd_include(load_option_table),
    cmd_end(),
};

// The address argument stands before the options on the command line, so it has to be taken first.
void elf_parse_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, elf_option_table, elf_option);
}

}  // namespace ksx
