// The options of Data.LOAD.EXE: each sets one setting of the running load
// (reset by the prepare routine), some also the shared setting of the same
// name of the ELF/DWARF and stabs readers; RELOC adds a relocation request.
#include "loaders/exe_reader.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "loaders/section_reloc.h"

namespace ksx {

namespace {

constexpr command_record xopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

void exe_option(load_job& job, uint32_t code) {
    exe_options& o = job.exe.options;
    elf_options& e = job.elf.options;   // the shared settings of the other readers
    switch (code) {
    case lo_exe_fpu: break;
    case lo_exe_nommu: o.mmu = false; break;
    case lo_exe_cpp: o.cpp = true; e.cpp = true; break;
    case lo_exe_anysym: o.any_symbols = true; e.any_symbols = true; break;
    case lo_exe_globtypes: e.global_types = 1; break;
    case lo_exe_reloc:
        load_read_reloc_request(job, job.exe.reloc_requests, exe_reloc_max, exe_reloc_name_max);
        break;
    case lo_exe_relpath: o.rel_path = true; e.rel_path = true; break;
    case lo_exe_bugfix: e.bugfix = true; e.bugfix2 = false; break;
    case lo_exe_bugfix2: e.bugfix2 = true; e.bugfix = false; break;
    case lo_exe_nopuzzled: o.puzzled = false; break;
    case lo_exe_puzzled: break;
    default: break;
    }
}

}  // namespace

constexpr command_record exe_option_table[] = {
    cmd_header(),
    xopt("FPU", lo_exe_fpu),
    xopt({"NMMU", "NOMMU"}, lo_exe_nommu).label("  NoMMU  "),
    xopt("CPP", lo_exe_cpp),
    xopt({"AS", "ANYSYM"}, lo_exe_anysym).label(" AnySym  "),
    xopt("GLOBTYPES", lo_exe_globtypes),
    xopt("RELOC", lo_exe_reloc),
    xopt({"RPATH", "RELPATH"}, lo_exe_relpath).label(" RelPath "),
    xopt("BUGFIX", lo_exe_bugfix),
    xopt("BUGFIX2", lo_exe_bugfix2),
    xopt({"NP", "NOPUZZLED"}, lo_exe_nopuzzled).no_softkey(),
    xopt({"P", "PUZZLED"}, lo_exe_puzzled).no_softkey(),
    cmd_include(load_option_table),
    cmd_end(),
};

void exe_parse_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, exe_option_table, exe_option);
}

}  // namespace ksx
