// The ELF reader's state between its calls (one load runs at a time; the
// prepare routine resets it), its options and the relocation requests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loaders/dwarf1_reader.h"
#include "loaders/dwarf_frames.h"
#include "loaders/dwarf_lines.h"
#include "loaders/dwarf_macros.h"
#include "loaders/dwarf_reader.h"
#include "loaders/elf_finish_steps.h"
#include "loaders/section_reloc.h"

namespace ksx {

struct symdb_section;
struct symdb_module;

// States of the reader's state machine.
enum class elf_step : uint8_t {
    header,
    segments,
    copy,
    section_headers,
    strings,
    section_data,
    symbols,
    reloc_copy,    // a debug section into the relocation buffer
    reloc_apply,   // its relocation entries
    reloc_write,   // the buffer into the temporary file
    debug,         // the debug readers (DWARF 2, DWARF 1, macros)
    lines,         // the line programs of the DWARF 2 units
    frames,        // the call-frame rows (FRAME)
    macros,        // the macro lists (MACRO)
    dwarf1,        // the DWARF 1 entries (.debug)
    dwarf1_lines,  // their .line tables
    finish,
    stabs,
    done,
};

// Shared loader settings that the ELF options set (reset per prepare).
struct elf_options {
    bool fpu = false;
    bool any_symbols = false;
    bool zero_symbols = false;
    bool no_merge = false;
    int pack = 0;                 // 1 PACK, 2 FASTPACK
    bool code_sections = false;   // CODESEC
    bool logical_load = false;    // LOGLOAD
    int global_types = 0;         // GLOBTYPES ... (mode)
    int global_types_variant = 0; // 1 fast, 2 slow
    bool mri = false, gnu = false;
    bool stabs_only = false;
    int dwarf_choice = 0;         // 1 DWARF, 2 DWARF2
    bool no_lines = false;
    bool cpp = false, gcc3 = false, cfront = false, chill = false;
    int dialect = 0;              // 1 GHS, 2 GHILLS
    bool wrs = false, metrowerks = false, metaware = false, alt_bitfields = false;
    bool abs_lines = false, abs_lifetimes = false, force_lines = false;
    bool rel_path = false, module_path = false;
    int chained_stab = 1;         // 0, 1 CHAINEDSTAB (ELF default), 2 CHAINEDSTAB4
    bool chained_abbrev = false;
    bool bugfix = false, bugfix2 = false;
};

// One RELOC request: a section placed AT an address or AFTER another.
using elf_reloc_request = load_reloc_request;
inline constexpr int elf_reloc_max = 16;

// A debug section the reader knows: where it is and, when read whole,
// its bytes.
struct elf_debug_section {
    bool present = false;
    uint32_t offset = 0, size = 0, address = 0, alignment = 0;
    std::vector<uint8_t> data;   // sections read whole
    // Its relocation section (relocation mode): offset, size and kind.
    uint32_t rel_offset = 0, rel_size = 0;
    bool rela = false;
};

// Indexes of the debug sections the reader keeps.
enum elf_debug_id : int {
    eds_debug,           // ".debug" (DWARF 1)
    eds_debug_info,
    eds_debug_abbrev,
    eds_debuginfo,       // ".debuginfo": abbreviations and entries in one
    eds_debug_loc,
    eds_debug_str,
    eds_debug_line,
    eds_debug_frame,
    eds_line,
    eds_debug_sfnames,
    eds_debug_srcinfo,
    eds_debug_macinfo,
    eds_stab,
    eds_vdebug,
    eds_vline,
    eds_mdebug,
    eds_symtab,
    eds_strtab,
    eds_shstrtab,
    eds_stabstr,
    eds_vdbstrtab,
    eds_debug_ranges,
    eds_debug_rnglists,
    eds_debug_loclists,
    eds_debug_str_offsets,
    eds_debug_addr,
    eds_debug_line_str,
    eds_eh_frame,
    eds_debug_macro,
    eds_count,
};

// A common symbol waiting for its place (relocation mode).
struct elf_common_symbol {
    uint32_t alignment = 0, size = 0, index = 0;
    void* symbol = nullptr;   // the entered symbol record, or null
};

struct elf_state {
    elf_step step = elf_step::header;
    elf_options options;
    std::vector<elf_reloc_request> reloc_requests;

    bool big_endian = true;
    bool class64 = false;
    // A relocatable object (ET_REL): its debug sections hold their offsets
    // into the string and other debug sections only in their relocations.
    bool relocatable = false;
    uint32_t e_entry = 0, e_phoff = 0, e_shoff = 0;
    uint32_t e_phentsize = 0, e_phnum = 0, e_shentsize = 0, e_shnum = 0, e_shstrndx = 0;

    std::vector<uint8_t> program_headers;  // the program-header table as read
    std::vector<char> section_names;     // the section-name string table, NUL appended
    std::vector<char> strings;           // .strtab (NUL appended)
    std::vector<symdb_section*> sections;  // by section index (+ COMMON slot), null without SHF_ALLOC
    std::vector<uint32_t> section_offsets; // file offset of contents (0 none), per index
    std::vector<uint32_t> section_sizes;
    elf_debug_section debug[eds_count];
    symdb_module* global_module = nullptr;

    // Segment walk and copying.
    uint32_t ph_index = 0;
    uint32_t sh_index = 0;                 // section-data walk (CODESEC)
    uint32_t copy_address = 0, copy_class = 0, copy_left = 0;
    uint32_t symbol_index = 0, symbol_count = 0;
    uint32_t code_start = 0xFFFFFFFFu, code_end = 0;
    bool code_range_known = false;
    std::vector<uint8_t> buffer;           // the work buffer of one call

    // Relocation mode.
    bool relocating = false;
    std::vector<int32_t> displacement;     // per section slot
    std::vector<uint8_t> placed;
    std::vector<uint32_t> symbol_values;
    std::vector<elf_common_symbol> commons;
    int32_t text_displacement = 0, data_displacement = 0, bss_displacement = 0;
    uint32_t common_slot = 0;

    uint32_t generated_names = 0;          // "@n" names of over-long symbols
    bool had_dwarf = false;

    dwarf_state dwarf;                     // the DWARF reader's stage
    dwarf_line_stage lines;                // the line stage
    dwarf_frame_stage frames;              // the call-frame stage
    dwarf_macro_stage macros;              // the macro stage
    dwarf1_state dwarf1;                   // the DWARF 1 reader
    elf_debug_marks debug_marks;           // the lists' ends before the debug readers
};

// Back to the start (options to their defaults, "CHAINEDSTAB" on).
void elf_state_reset(elf_state& s);

}  // namespace ksx
