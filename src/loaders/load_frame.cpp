/*
 * Picks the format of a load or save command, opens the file for it, and supplies the errors,
 * warnings and closing steps the format readers share. A format is a record of function pointers,
 * and the load and save lists hold these records under the index that the keyword tables carry as
 * parameter. The dispatcher takes the index from the keyword or, for AUTO, from the first bytes of
 * the file on a load and from the last format used on a save. It leaves job.format bound and
 * job.file open for the read or write steps. job.frame remembers the last format, file name and
 * error position beyond the single job. Errors show their message and then leave through
 * raise_abort, so code behind them does not run.
 */
#include "loaders/load_frame.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "files/file_layer.h"
#include "loaders/asap_symbols.h"
#include "loaders/ascii_image.h"
#include "loaders/binary_format.h"
#include "loaders/coff_reader.h"
#include "loaders/dbx_loader.h"
#include "loaders/elf_reader.h"
#include "loaders/exe_reader.h"
#include "loaders/hp_loader.h"
#include "loaders/intel_hex.h"
#include "loaders/rof_loader.h"
#include "loaders/sauf_loader.h"
#include "loaders/srecord.h"
#include "loaders/stabs_reader.h"
#include "loaders/sym_loader.h"
#include "loaders/xcoff_reader.h"

namespace ksx {

// --- the lists ----------------------------------------------------------------------------

namespace {

// The order of the members matters: prepare, options, open, step and finish for loading, the same
// five for saving, then the name shown in messages.
constexpr load_format binary_format_record{
    binary_prepare, binary_load_options, load_open_standard, binary_read,  load_step_none,
    binary_prepare, binary_save_options, load_open_standard, binary_write, load_step_none,
    "Binary",
};

// For a load-only format the saving half is filled with routines that raise "#notimp". This
// matters for AUTO saves, which take the last format without looking at the save list.
constexpr load_format elf_format_record{
    elf_prepare,           elf_parse_options,       load_open_standard, elf_read,           elf_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "ELF/DWARF",
};

constexpr load_format intelhex_format_record{
    ihex_prepare, ihex_load_options, load_open_standard, ihex_read,  load_step_none,
    ihex_prepare, ihex_save_options, load_open_standard, ihex_write, load_step_none,
    "IntelHex",
};

// The three S-record formats share reading and options and differ in the writer and the name, so a
// load does not depend on which of them was chosen.
#define KSX_SREC_RECORD(WRITE, NAME)                                                  \
    load_format {                                                                     \
        srec_prepare, srec_load_options, load_open_standard, srec_read, load_step_none, \
        srec_prepare, srec_save_options, load_open_standard, WRITE,     load_step_none, \
        NAME,                                                                         \
    }
constexpr load_format s1record_format_record = KSX_SREC_RECORD(srec_write_s1, "S1Record");
constexpr load_format s2record_format_record = KSX_SREC_RECORD(srec_write_s2, "S2Record");
constexpr load_format s3record_format_record = KSX_SREC_RECORD(srec_write_s3, "S3Record");
#undef KSX_SREC_RECORD

// Uses the prepare and option routines of the S-record formats with a reader of its own.
constexpr load_format tekhex_format_record{
    srec_prepare,            srec_load_options,       load_open_standard, tekhex_read,        load_step_none,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "TekHex",
};

// The variants share options, reader and writer; the prepare routine is what tells them apart, for
// loading and saving alike.
#define KSX_ASCII_RECORD(PREPARE, NAME)                                               \
    load_format {                                                                     \
        PREPARE, ascii_options, load_open_standard, ascii_read,  load_step_none,      \
        PREPARE, ascii_options, load_open_standard, ascii_write, load_step_none,      \
        NAME,                                                                         \
    }
constexpr load_format asciihex_format_record = KSX_ASCII_RECORD(ascii_prepare_hex, "AsciiHex");
constexpr load_format asciihexp_format_record = KSX_ASCII_RECORD(ascii_prepare_hexp, "AsciiHexP");
constexpr load_format asciihexa_format_record = KSX_ASCII_RECORD(ascii_prepare_hexa, "AsciiHexA");
constexpr load_format asciihexs_format_record = KSX_ASCII_RECORD(ascii_prepare_hexs, "AsciiHexS");
constexpr load_format asciihexc_format_record = KSX_ASCII_RECORD(ascii_prepare_hexc, "AsciiHexC");
constexpr load_format asciihexb_format_record = KSX_ASCII_RECORD(ascii_prepare_hexb, "AsciiHexB");
constexpr load_format asciioct_format_record = KSX_ASCII_RECORD(ascii_prepare_oct, "AsciiOct");
constexpr load_format asciioctp_format_record = KSX_ASCII_RECORD(ascii_prepare_octp, "AsciiOctP");
constexpr load_format asciiocta_format_record = KSX_ASCII_RECORD(ascii_prepare_octa, "AsciiOctA");
constexpr load_format asciiocts_format_record = KSX_ASCII_RECORD(ascii_prepare_octs, "AsciiOctS");
#undef KSX_ASCII_RECORD

constexpr load_format asciidump_format_record{
    ascii_prepare_dump,      ascii_options,           load_open_standard, asciidump_read,     load_step_none,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "AsciiDump",
};

constexpr load_format coff_format_record{
    coff_prepare,          coff_parse_options,      load_open_standard, coff_read,          coff_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "COFF",
};

// Shares the prepare and finish routines of the stabs reader; SYM below shares just the finish
// routine.
constexpr load_format dbx_format_record{
    stabs_prepare,           dbx_options,             load_open_standard, dbx_read,           stabs_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "DBX",
};

constexpr load_format exe_format_record{
    exe_prepare,           exe_parse_options,       load_open_standard, exe_read,           exe_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "EXE",
};

constexpr load_format sym_format_record{
    sym_prepare,             sym_load_options,        load_open_standard, sym_read,           stabs_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "SYM",
};

// The one format with an open step of its own. The dispatcher calls it after the file is open and
// goes on if it returns 1.
constexpr load_format rof_format_record{
    rof_prepare,             rof_parse_options,       rof_open,           rof_read,           rof_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "ROF",
};

constexpr load_format sauf_format_record{
    sauf_prepare,            sauf_parse_options,      load_open_standard, sauf_read,          sauf_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "SAUF",
};

constexpr load_format xcoff_format_record{
    xcoff_prepare,           xcoff_options,           load_open_standard, xcoff_read,         xcoff_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "XCOFF",
};

constexpr load_format hp_format_record{
    hp_prepare,              hp_options,              load_open_standard, hp_read,            hp_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "HP",
};

constexpr load_format asap_format_record{
    asap_prepare,            asap_options,            load_open_standard, asap_load_read,     asap_finish,
    load_not_supported_step, load_not_supported_void, save_not_supported, save_not_supported, load_not_supported_void,
    "ASAP",
};

// Indexed by the lf_ numbers, so the position of an entry is its meaning: inserting or removing
// one shifts the formats behind it. A null entry is a format whose keyword exists but which cannot
// be loaded.
constexpr const load_format* load_list[lf_list_size] = {
    &binary_format_record, &intelhex_format_record, &s1record_format_record, &s2record_format_record,
    &s3record_format_record, &tekhex_format_record, &asciidump_format_record, &asciioct_format_record,
    &asciioctp_format_record, &asciiocta_format_record,
    &asciiocts_format_record, &asciihex_format_record, &asciihexp_format_record, &asciihexa_format_record,
    &asciihexs_format_record, &asciihexc_format_record, &asciihexb_format_record, &sym_format_record, &asap_format_record, nullptr,
    nullptr, &rof_format_record, &coff_format_record, nullptr, nullptr, nullptr,
    nullptr, nullptr, &dbx_format_record, &hp_format_record, nullptr, nullptr,
    &exe_format_record, nullptr, &xcoff_format_record, nullptr, nullptr, nullptr,
    nullptr, &elf_format_record, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, &sauf_format_record, nullptr, nullptr, nullptr,
};

// Must use the same positions as load_list. TekHex and AsciiDump are null because they have no
// writer, and the entries behind the last one given are null by initialization.
constexpr const load_format* save_list[lf_list_size] = {
    &binary_format_record, &intelhex_format_record, &s1record_format_record, &s2record_format_record,
    &s3record_format_record, nullptr, nullptr, &asciioct_format_record,
    &asciioctp_format_record, &asciiocta_format_record,
    &asciiocts_format_record, &asciihex_format_record, &asciihexp_format_record, &asciihexa_format_record,
    &asciihexs_format_record, &asciihexc_format_record, &asciihexb_format_record,
};

// One format keyword: no handler (the dispatcher reads the match), the
// index as parameter, help "emu:d.load." + the abbreviation in lower case.
constexpr command_record format_keyword(cmd_names names, int index, const char* help) {
    return cmd_command(names, nullptr, help).param(uint32_t(index));
}

// The AUTO record: empty keyword, softkey "auto".
constexpr command_record auto_record(const char* help) {
    // The parameter becomes 0xFFFFFFFF, which fails the range checks against lf_list_size. So
    // bind_keywords leaves this record alone and read_format_keyword reports it as AUTO.
    command_record r = cmd_command("", nullptr, help).param(uint32_t(-1)).label("  auto   ");
    return r;
}

}  // namespace

load_format_list load_formats() { return load_list; }
load_format_list save_formats() { return save_list; }

// P must be a string literal, since it is joined to the abbreviation at compile time:
// "emu:d.load." and "ih" give "emu:d.load.ih". Keywords without a reader or writer are listed too;
// bind_keywords makes them inactive for the list in use.
#define KSX_FORMAT_KEYWORDS(P)                                                        \
    format_keyword({"B", "BINARY"}, lf_binary, P "b"),                                \
    format_keyword({"IH", "INTELHEX"}, lf_intelhex, P "ih"),                          \
    format_keyword({"S1", "S1RECORD"}, lf_s1record, P "s1"),                          \
    format_keyword({"S2", "S2RECORD"}, lf_s2record, P "s2"),                          \
    format_keyword({"S3", "S3RECORD"}, lf_s3record, P "s3"),                          \
    format_keyword({"TH", "TEKHEX"}, lf_tekhex, P "th"),                              \
    format_keyword({"AD", "ASCIIDUMP"}, lf_asciidump, P "ad"),                        \
    format_keyword({"AO", "ASCIIOCT"}, lf_asciioct, P "ao"),                          \
    format_keyword({"AOP", "ASCIIOCTP"}, lf_asciioctp, P "aop"),                      \
    format_keyword({"AOA", "ASCIIOCTA"}, lf_asciiocta, P "aoa"),                      \
    format_keyword({"AOS", "ASCIIOCTS"}, lf_asciiocts, P "aos"),                      \
    format_keyword({"AH", "ASCIIHEX"}, lf_asciihex, P "ah"),                          \
    format_keyword({"AHP", "ASCIIHEXP"}, lf_asciihexp, P "ahp"),                      \
    format_keyword({"AHA", "ASCIIHEXA"}, lf_asciihexa, P "aha"),                      \
    format_keyword({"AHS", "ASCIIHEXS"}, lf_asciihexs, P "ahs"),                      \
    format_keyword({"AHC", "ASCIIHEXC"}, lf_asciihexc, P "ahc"),                      \
    format_keyword({"AHB", "ASCIIHEXB"}, lf_asciihexb, P "ahb"),                      \
    format_keyword({"Y", "SYM"}, lf_sym, P "y"),                                      \
    format_keyword("ASAP2", lf_asap2, P "asap2"),                                     \
    format_keyword({"BD", "BOUND"}, lf_bound, P "bd"),                                \
    format_keyword({"I", "IEEE"}, lf_ieee, P "i"),                                    \
    format_keyword("ROF", lf_rof, P "rof"),                                           \
    format_keyword("COFF", lf_coff, P "coff"),                                        \
    format_keyword({"U", "UBROF"}, lf_ubrof, P "u"),                                  \
    format_keyword({"VD", "VERSADOS"}, lf_versados, P "vd"),                          \
    format_keyword({"O", "OMF"}, lf_omf, P "o"),                                      \
    format_keyword({"WS", "COSMIC"}, lf_cosmic, P "cosmic"),                          \
    format_keyword("MCDS", lf_mcds, P "mcds"),                                        \
    format_keyword("DBX", lf_dbx, P "dbx"),                                           \
    format_keyword("HP", lf_hp, P "hp"),                                              \
    format_keyword({"HC", "HICROSS"}, lf_hicross, P "hc"),                            \
    format_keyword({"IC", "ICOFF"}, lf_icoff, P "ic"),                                \
    format_keyword({"X", "EXE"}, lf_exe, P "x"),                                      \
    format_keyword("SDS", lf_sds, P "sds"),                                           \
    format_keyword({"XC", "XCOFF"}, lf_xcoff, P "xc"),                                \
    format_keyword("AOUT", lf_aout, P "aout"),                                        \
    format_keyword({"MC", "MCOFF"}, lf_mcoff, P "mc"),                                \
    format_keyword("MAP", lf_map, P "map"),                                           \
    format_keyword("AIF", lf_aif, P "aif"),                                           \
    format_keyword({"E", "ELF"}, lf_elf, P "e"),                                      \
    format_keyword({"HT", "HITECH"}, lf_hitech, P "ht"),                              \
    format_keyword("TEK", lf_tek, P "tek"),                                           \
    format_keyword("REAL", lf_real, P "real"),                                        \
    format_keyword({"SR", "SYSROF"}, lf_sysrof, P "sr"),                              \
    format_keyword({"AV", "AVOCET"}, lf_avocet, P "av"),                              \
    format_keyword("COMFOR", lf_comfor, P "comfor"),                                  \
    format_keyword("SAUF", lf_sauf, P "sauf"),                                        \
    format_keyword("QDSP", lf_qdsp, P "qdsp"),                                        \
    format_keyword("SYMBIAN", lf_symbian, P "symbian")

constexpr command_record load_format_keywords[] = {
    cmd_header(),
    auto_record("emu:d.load."),
    KSX_FORMAT_KEYWORDS("emu:d.load."),
    cmd_end(),
};

// Holds the same keywords as the load table. It is separate because the help keys differ and
// because the inactive marks, set from the list in use, differ between loading and saving.
constexpr command_record save_format_keywords[] = {
    cmd_header(),
    auto_record("emu:d.save."),
    KSX_FORMAT_KEYWORDS("emu:d.save."),
    cmd_end(),
};

#undef KSX_FORMAT_KEYWORDS

// A reduced set for the APU commands: binary, Intel hex and the S-records. The indexes are those
// of the full tables, so the same format lists serve.
constexpr command_record apu_load_format_keywords[] = {
    cmd_header(),
    auto_record("emu:apu.d.load."),
    format_keyword({"B", "BINARY"}, lf_binary, "emu:apu.d.load.b"),
    format_keyword({"IH", "INTELHEX"}, lf_intelhex, "emu:apu.d.load.ih"),
    format_keyword({"S1", "S1RECORD"}, lf_s1record, "emu:apu.d.load.s1"),
    format_keyword({"S2", "S2RECORD"}, lf_s2record, "emu:apu.d.load.s2"),
    format_keyword({"S3", "S3RECORD"}, lf_s3record, "emu:apu.d.load.s3"),
    cmd_end(),
};

// --- stubs --------------------------------------------------------------------------------

int load_open_standard(load_job&) { return 1; }
void load_step_none(load_job&) {}
int load_prepare_none(load_job&) { return 0; }
// Does not return, because load_error ends in raise_abort. That is why load_not_supported_step
// needs no return statement.
void load_not_supported(load_job& job) { load_error(job, "#notimp"); }
void load_not_supported_void(load_job& job) { load_not_supported(job); }
int load_not_supported_step(load_job& job) { load_not_supported(job); }
int save_not_supported(load_job& job) {
    load_not_supported(job);
    return -1;
}

// --- raisers ------------------------------------------------------------------------------

namespace {

// Parameters 0 and 1: the file's name (at most 254 characters) and the
// position of the byte last read; kept as the location of the last error.
void set_error_position(load_job& job) {
    // The file position is one past the byte last read, so after the fifth byte it is 5 and the
    // reported offset is 4. Without a file, or before the first byte, 0 is reported.
    const uint32_t pos = job.file ? file_tell(job.file) : 0;
    const uint32_t at = pos ? pos - 1 : 0;
    const std::string name = job.file_name.substr(0, 254);
    msg_set_param(0, name);
    msg_set_param(1, std::to_string(at));
    job.frame.last_error_file = name;
    job.frame.last_error_position = at;
}

// A load error or warning that names the file and the position reached in it.
[[noreturn]] void load_error_positioned(load_job& job, const char* key) {
    set_error_position(job);
    load_error(job, key);
}
// Same as above but returns, so the reader can go on.
void load_warning_positioned(load_job& job, const char* key) {
    set_error_position(job);
    load_warning(job, key);
}

// Fixed width with leading zeros: 0x1F gives "0000001F".
std::string hex8(uint32_t v) {
    char t[12];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

// The file layer's last error, as its key.
const char* file_error_key() {
    file_error_report(0, nullptr);
    const char* k = file_error_lookup(file_error_code()).key;
    // An error without a key of its own is reported as a physical file error, so callers get a key
    // in any case.
    return k ? k : "#FILE_ERRPHYSICAL";
}

}  // namespace

// Message parameters must be set before the call, as the text is shown at once. The mark left in
// the job later adds "with warnings" to the result line.
void load_warning(load_job& job, const char* key) {
    job.with_warnings = true;
    msg_show_error(key);
    if (job.frame.diag_file) {
        // Copies the text just shown, so it has to follow msg_show_error.
        file_write_line(job.frame.diag_file, msg_current_text().c_str());
    }
}

// Goes through load_warning, so an error also marks the job and reaches the diagnostic file before
// the load is left.
void load_error(load_job& job, const char* key) {
    load_warning(job, key);
    load_error_exit(job);
}

// Leaves without a message; for callers that have already reported the cause or have none to add.
void load_error_exit(load_job&) { raise_abort(); }

// Raises its own message directly instead of using load_warning, so nothing is written to the
// diagnostic file.
void load_abort_out_of_memory(load_job& job) {
    job.with_warnings = true;
    msg_show_out_of_memory();
    raise_abort();
}

// Ends the load with the file layer's last error as message. load_warn_file_error reports the same
// error but lets the load continue.
void load_abort(load_job& job) { load_error(job, file_error_key()); }
void load_warn_file_error(load_job& job) { load_warning(job, file_error_key()); }

void load_error_wrong_item(load_job& job) {
    load_error_positioned(job, "#load_wrongitem");
}
void load_warn_wrong_item(load_job& job) {
    load_warning_positioned(job, "#load_wwrongitem");
}
void load_error_eof(load_job& job) {
    load_error_positioned(job, "#FILE_ERREOF");
}
void load_error_seek(load_job& job) {
    load_error_positioned(job, "#load_seekerr");
}
void load_error_inconsistent(load_job& job) {
    load_error_positioned(job, "#load_incons");
}
// Parameters 0 and 1 are the file and position, parameter 2 the byte in two hex digits: a stray
// 'G' shows as 47.
void load_error_wrong_char(load_job& job, uint8_t byte) {
    set_error_position(job);
    char t[4];
    std::snprintf(t, sizeof t, "%02X", byte);
    msg_set_param(2, t);
    load_error(job, "#load_wrongchar");
}
void load_error_wrong_segment(load_job& job) { load_error(job, "#load_wrongseg"); }
void load_error_need_global_types(load_job& job) {
    load_error_positioned(job, "#load_needglobt");
}
// Parameter 1 is the caller's number here, not the file position, and the stored location of the
// last error is left as it was.
void load_error_inconsistent_at(load_job& job, int n) {
    msg_set_param(1, std::to_string(n));
    load_error(job, "#load_inconsp");
}
void load_warn_inconsistent_at(load_job& job, int n) {
    msg_set_param(1, std::to_string(n));
    load_warning(job, "#load_inconsp");
}
void load_warn_conversion(load_job& job, uint32_t value) {
    set_error_position(job);
    msg_set_param(2, hex8(value));
    load_warning(job, "#load_conv");
}
// The order matters: set_error_position puts the position into parameter 1, which is then replaced
// by the computed sum. The position itself stays available in job.frame.
void load_warn_checksum(load_job& job, uint32_t computed, uint32_t expected) {
    set_error_position(job);
    msg_set_param(1, hex8(computed));
    msg_set_param(2, hex8(expected));
    load_warning(job, "#load_checksum");
}
void load_warn_mmu_translation(load_job& job, const char* text) {
    msg_set_param(1, text);
    load_warning(job, "#load_mmutr");
}
// The caller chooses the message key; the text becomes parameter 1.
void load_warn_with_text(load_job& job, const char* key, const char* text) {
    msg_set_param(1, text);
    load_warning(job, key);
}
// The text goes to parameter 2, because file name and position occupy 0 and 1.
void load_warn_no_match(load_job& job, const char* text) {
    set_error_position(job);
    msg_set_param(2, text);
    load_warning(job, "#load_nomatch");
}
void load_warn_has_relocations(load_job& job) {
    load_warning_positioned(job, "#load_hasreloc");
}
void load_warn_compiler_bug_source(load_job& job) { load_warning(job, "#load_compbugsrc"); }
void load_warn_compiler_bug(load_job& job) {
    load_warning_positioned(job, "#load_compbug");
}

// --- files -----------------------------------------------------------------------------------

void load_parse_file_name(load_job& job, bool saving) {
    // Keeps the place in the command line where the file name starts, before the scan moves past
    // it.
    job.arg_position = interp().scan;
    std::string name;
    // The name is optional. An empty result is not an error yet: it stands for the last file used
    // and is resolved later.
    args_file_name(name, file_kind_none | fname_optional | (saving ? fname_save : 0));
    job.file_name = name;
}

// Makes the format current and settles the file name: the given one, else the last one used, else
// an error. A given name becomes the new last name even if opening it fails afterwards, as
// run_format binds before it opens.
void load_bind_format(load_job& job, const load_format* format) {
    job.frame.last_format = format;
    job.format = format;
    job.format_name = format->name;
    if (!job.file_name.empty()) {
        job.frame.last_file_name = job.file_name;
    } else if (!job.frame.last_file_name.empty()) {
        job.file_name = job.frame.last_file_name;
    } else {
        raise_cmd_error("#load_nofile");
    }
    // Cleared here so that the result line speaks of this load or save and not of an earlier one.
    job.with_warnings = false;
}

namespace {

// Every file error but the end of the file ends the load.
constexpr uint32_t load_file_abort_mask = FILE_ABORT_MASK & ~uint32_t(FILE_ERR_EOF);

// Reads text_mode and keep_file_open, so both must have their final values before the file is
// opened.
uint32_t open_flags(const load_job& job) {
    uint32_t f = load_file_abort_mask;
    if (job.text_mode) f |= FILE_TEXT;
    if (!job.keep_file_open) f |= FILE_AUTOCLOSE;
    return f;
}

}  // namespace

// job.file is set after the check, so it does not hold a failed handle; load_abort does not
// return.
void load_open_read(load_job& job) {
    file_handle* h = file_open(job.file_name.c_str(), open_flags(job) | FILE_READ);
    if (h == file_none) load_abort(job);
    job.file = h;
}

// Truncates an existing file, with the backup flag set. Whatever can still reject the command
// should therefore be checked before this call.
void save_open_write(load_job& job) {
    file_handle* h =
        file_open(job.file_name.c_str(), open_flags(job) | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP);
    if (h == file_none) load_abort(job);
    job.file = h;
}

namespace {

void close_file(load_job& job) {
    if (!job.file) return;
    file_handle* h = job.file;
    // Cleared before closing, so a second call finds no file and does not close the handle twice.
    job.file = nullptr;
    // The data have been handled by now, so a failing close is a warning and not an abort.
    if (file_close(h) < 0) load_warn_file_error(job);
}

}  // namespace

// The format's finish routine runs first, while the file is still open. The format may be null if
// the load failed before one was bound.
void load_finish_and_close(load_job& job) {
    if (job.format && job.format->load_finish) job.format->load_finish(job);
    close_file(job);
}

void save_finish_and_close(load_job& job) {
    if (job.format && job.format->save_finish) job.format->save_finish(job);
    close_file(job);
}

// The counterpart of save_finish_and_close for a save that is given up: the finish routine still
// runs, but the file is discarded instead of closed.
void save_discard(load_job& job) {
    if (job.format && job.format->save_finish) job.format->save_finish(job);
    if (!job.file) return;
    file_handle* h = job.file;
    job.file = nullptr;
    file_discard(h);
}

// Gives, for example, "file 'a.hex' (IntelHex) loaded with warnings."
std::string load_result_text(const load_job& job, bool saving) {
    std::string s = "file '" + job.file_name + "' (" + job.format_name + (saving ? ") saved" : ") loaded");
    if (job.with_warnings) s += " with warnings";
    s += ".";
    return s;
}

void load_report_result(load_job& job, bool saving) {
    const std::string s = load_result_text(job, saving);
    msg_show_notice(s.c_str());
}

// --- detection -------------------------------------------------------------------------------

namespace {

uint32_t now_ms(const load_job& job) { return job.frame.clock_ms(); }

// The signed difference keeps the test right when the 32-bit clock wraps: with deadline 0x00000100
// and clock 0xFFFFFF00 it is negative, so the time is not up. The deadline itself still counts as
// in time.
bool past(const load_job& job, uint32_t deadline) { return int32_t(now_ms(job) - deadline) > 0; }

// The S-record scan: an 'S' line whose second byte is '1', '2' or '3'.
int scan_s_records(load_job& job, int c, uint32_t deadline) {
    file_handle* h = job.file;
    for (;;) {
        if (c == 'S') {
            const int d = file_get_char(h);
            if (d == '1') return lf_s1record;
            if (d == '2') return lf_s2record;
            if (d == '3') return lf_s3record;
            if (d < 0) return lf_binary;
            // Another second byte, as in an S0 header line, does not decide the format. It is
            // carried into the skip loop because it may itself be the line feed.
            c = d;
        }
        // Skip to the next line feed.
        while (c != '\n') {
            c = file_get_char(h);
            // The end of the file or of the time allowed means no S-record was found, and the file
            // is taken as binary. This is also how an endless line is left.
            if (c < 0 || past(job, deadline)) return lf_binary;
        }
        c = file_get_char(h);
        if (c < 0) return lf_binary;
    }
}

// The ASCII-image scan: STX or DC2, "$A", then digits up to the separator.
int scan_ascii_image(load_job& job, int c, uint32_t deadline) {
    file_handle* h = job.file;
    while (c != 0x02 && c != 0x12) {
        c = file_get_char(h);
        if (c < 0 || past(job, deadline)) return lf_binary;
    }
    // The start byte is remembered because it later decides between the two formats that use an
    // apostrophe as separator.
    const bool stx = c == 0x02;
    if (file_get_char(h) != '$' || file_get_char(h) != 'A') return lf_binary;
    bool hex = false;
    int digits = 0;
    while (!past(job, deadline)) {
        c = file_get_char(h);
        if (c < 0) return lf_binary;
        if (c == '\r' || c == '\n') continue;
        // Digits 0 to 7 fit both number systems, so they are counted but leave the choice open;
        // one digit from 8 to F settles it as hex.
        if (c >= '0' && c <= '7') {
            ++digits;
            continue;
        }
        if (c == '8' || c == '9' || (c >= 'A' && c <= 'F')) {
            ++digits;
            hex = true;
            continue;
        }
        // A comma ends the address behind "$A". The count starts again for the first data byte,
        // but a hex digit seen in the address still counts.
        if (c == ',') {
            digits = 0;
            continue;
        }
        // Two digits make a hex byte even if both are below 8. After "$A0100," the data "12 " are
        // taken as hex and "377 " as octal.
        const bool octal = !hex && digits != 2;
        switch (c) {
        case ' ': return octal ? lf_asciioct : lf_asciihex;
        case '%': return octal ? lf_asciioctp : lf_asciihexp;
        case '\'':
            // The apostrophe is shared: a file begun with STX is the A variant, one begun with DC2
            // the S variant.
            if (stx) return octal ? lf_asciiocta : lf_asciihexa;
            return octal ? lf_asciiocts : lf_asciihexs;
        // A point is taken as hex whatever the digits were, as there is no octal format with that
        // separator.
        case '.': return lf_asciihexc;
        default: return lf_binary;
        }
    }
    // The time ran out before a separator was found.
    return lf_binary;
}

}  // namespace

// Guesses the format from the first byte and, where that is not enough, scans on for at most about
// 1.3 seconds. The scans leave the file position behind what they read, so the caller must seek
// back before loading. An empty file counts as binary.
int load_detect_index(load_job& job) {
    const uint32_t deadline = now_ms(job) + 1280;
    const int c = file_get_char(job.file);
    switch (c) {
    case 0x01: return lf_coff;
    case ':': return lf_intelhex;
    case 'J': return lf_rof;
    case 'M':
    case 0xA5: return lf_ubrof;
    case 0x7F: return lf_elf;
    case 0xB2: return lf_omf;
    case 0xE0: return lf_ieee;
    case 'S':
    // A '$' line is skipped like an S0 line until a line with S1, S2 or S3 is found.
    case '$': return scan_s_records(job, c, deadline);
    default: return c < 0 ? lf_binary : scan_ascii_image(job, c, deadline);
    }
}

const load_format* load_detect_format(load_job& job, load_format_list list) {
    const int index = load_detect_index(job);
    const load_format* f = list[index];
    // Recognizing a format does not mean it can be loaded: its list entry may be null.
    if (!f) load_error(job, "#load_wrongform");
    return f;
}

// --- dispatching --------------------------------------------------------------------------------

namespace {

// Format records whose list entry is null become inactive.
void bind_keywords(const command_record* table, load_format_list list) {
    for (int i = 0; !table[i].at_end(); ++i) {
        const command_record& r = table[i];
        // Skips records that are not format keywords, and AUTO, whose parameter lies outside the
        // list.
        if (r.kind() != ck_group || r.value >= uint32_t(lf_list_size)) continue;
        cmd_table_set_invalid_at(table, i, list[r.value] == nullptr);
    }
}

// The format keyword behind '.', or null for AUTO.
const command_record* read_format_keyword(const command_record* table) {
    // Opens the keyword table for the parser. With nothing behind the point there is no keyword to
    // dispatch, and the result is null as for an explicit AUTO.
    parse_push(table);
    if (interp().token == tok_final) return nullptr;
    cmd_dispatch_keyword_in(table);
    const command_record* r = cmd_last_match();
    return r && r->value < uint32_t(lf_list_size) ? r : nullptr;
}

// Handles a command that names its format. The format's prepare routine comes first, so that the
// option routine writes into a fresh state; the file name is read between them because it precedes
// the options in the command.
void run_format(load_job& job, load_format_list list, int index, bool saving) {
    const load_format* f = list[index];
    // An index can be in range and still have no format in this list.
    if (!f) raise_invalid_command();
    // Reset before the prepare routine, so a text mode left by an earlier job does not reach
    // open_flags.
    job.text_mode = false;
    if (saving) {
        f->save_prepare(job);
        load_parse_file_name(job, true);
        f->save_options(job);
    } else {
        f->load_prepare(job);
        load_parse_file_name(job, false);
        f->load_options(job);
    }
    if (args_end() == exec_preview) {
        // In a preview the command is parsed but not executed. The empty name is the signal for
        // dispatch to stop without touching a file.
        job.file_name.clear();
        return;
    }
    // Must precede the open, as it fills in the last file name when none was given.
    load_bind_format(job, f);
    if (saving) save_open_write(job);
    else load_open_read(job);
}

// The format is unknown until the file has been opened and looked at, so just the general load
// options are accepted here, none that belong to a single format.
void run_auto_load(load_job& job, load_format_list list) {
    job.text_mode = false;
    load_parse_file_name(job, false);
    load_parse_address_arg(job);
    load_parse_options(job, load_option_table);
    if (args_end() == exec_preview) {
        job.file_name.clear();
        return;
    }
    // Repeats the fallback of load_bind_format, because here the file is opened before a format
    // can be bound.
    if (job.file_name.empty()) {
        if (job.frame.last_file_name.empty()) raise_cmd_error("#load_nofile");
        job.file_name = job.frame.last_file_name;
    }
    load_open_read(job);
    const load_format* f = load_detect_format(job, list);
    // Runs after the options were parsed, the reverse of run_format, since the format has just
    // been found.
    f->load_prepare(job);
    load_bind_format(job, f);
    // Detection has consumed bytes, so the reader needs the file from its start again.
    if (file_seek(job.file, 0) != 0) load_abort(job);
    const std::string info = std::string("loading ") + f->name;
    msg_show_info(info.c_str());
}

// Saves in the format last bound, by a load or a save. If that format is load-only, its
// save_prepare raises "#notimp" before a file is opened.
void run_auto_save(load_job& job) {
    const load_format* f = job.frame.last_format;
    if (!f) raise_cmd_error("#load_noform");
    job.text_mode = false;
    load_parse_file_name(job, true);
    load_parse_address_arg(job);
    load_parse_options(job, save_option_table);
    if (args_end() == exec_preview) {
        job.file_name.clear();
        return;
    }
    job.format = f;
    f->save_prepare(job);
    // Placed before save_open_write, so a command rejected here leaves an existing file untouched.
    save_require_range(job);
    if (job.file_name.empty()) {
        if (job.frame.last_file_name.empty()) raise_cmd_error("#load_nofile");
        job.file_name = job.frame.last_file_name;
    }
    save_open_write(job);
    // Binding after the open keeps the remembered file name unchanged when the file cannot be
    // opened.
    load_bind_format(job, f);
    const std::string info = std::string("saving ") + f->name;
    msg_show_info(info.c_str());
}

// Common path of both directions. Returns 1 with the format bound and the file open, ready for the
// read or write steps, and 0 for a preview, where nothing is to be done.
int dispatch(load_job& job, load_format_list list, bool saving) {
    const command_record* table = saving ? save_format_keywords : load_format_keywords;
    // Done on each call, because the list comes from the caller and decides which keywords are
    // active.
    bind_keywords(table, list);
    job.arg_position = interp().scan;
    const command_record* r = read_format_keyword(table);
    if (r) run_format(job, list, int(r->value), saving);
    else if (saving) run_auto_save(job);
    else run_auto_load(job, list);
    // Outside a preview the name is filled by now: the routines above take the last file name or
    // raise an error.
    if (job.file_name.empty()) return 0;
    const int opened = saving ? job.format->save_open(job) : job.format->load_open(job);
    // A result other than 1 from the open step gives up the job. The finish routine and the close
    // run first, since the abort leaves this function and would skip them.
    if (opened != 1) {
        if (saving) save_finish_and_close(job);
        else load_finish_and_close(job);
        load_error_exit(job);
    }
    return 1;
}

}  // namespace

int load_dispatch_format(load_job& job, load_format_list list) { return dispatch(job, list, false); }
int save_dispatch_format(load_job& job, load_format_list list) { return dispatch(job, list, true); }

}  // namespace ksx
