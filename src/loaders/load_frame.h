// The load/save format registry and the loader frame: one `load_format`
// record per file format (five load and five save routines and a display
// name), the load and save lists indexed by the format keyword's
// parameter, the keyword tables of Data.LOAD and Data.SAVE, the
// dispatchers that read the format keyword, the file name and the options
// and open the file, the automatic detection of a file's format, the
// result line, and the load error and warning raisers.
//
// Raising a load error shows the message and unwinds to the running
// load's error exit: the load driver catches `command_abort` around each
// phase, runs the format's finish routine, closes the file and aborts.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

using load_step_fn = int (*)(load_job& job);
using load_void_fn = void (*)(load_job& job);

struct load_format {
    load_step_fn load_prepare;
    load_void_fn load_options;
    load_step_fn load_open;
    load_step_fn load_read;    // 1 more to come, 0 done
    load_void_fn load_finish;
    load_step_fn save_prepare;
    load_void_fn save_options;
    load_step_fn save_open;
    load_step_fn save_write;   // 1 more to come, 0 done
    load_void_fn save_finish;
    const char* name;          // at most 16 characters
};

// Format keyword indexes: the parameter of each keyword record.
enum load_format_index : int {
    lf_binary = 0,
    lf_intelhex = 1,
    lf_s1record = 2,
    lf_s2record = 3,
    lf_s3record = 4,
    lf_tekhex = 5,
    lf_asciidump = 6,
    lf_asciioct = 7,
    lf_asciioctp = 8,
    lf_asciiocta = 9,
    lf_asciiocts = 10,
    lf_asciihex = 11,
    lf_asciihexp = 12,
    lf_asciihexa = 13,
    lf_asciihexs = 14,
    lf_asciihexc = 15,
    lf_asciihexb = 16,
    lf_sym = 17,
    lf_asap2 = 18,
    lf_bound = 19,
    lf_ieee = 20,
    lf_rof = 21,
    lf_coff = 22,
    lf_ubrof = 23,
    lf_versados = 24,
    lf_omf = 25,
    lf_cosmic = 26,
    lf_mcds = 27,
    lf_dbx = 28,
    lf_hp = 29,
    lf_hicross = 30,
    lf_icoff = 31,
    lf_exe = 32,
    lf_sds = 33,
    lf_xcoff = 34,
    lf_aout = 35,
    lf_mcoff = 36,
    lf_map = 37,
    lf_aif = 38,
    lf_elf = 39,
    lf_hitech = 40,
    lf_tek = 41,
    lf_real = 42,
    lf_sysrof = 43,
    lf_avocet = 44,
    lf_comfor = 45,
    lf_sauf = 46,
    lf_qdsp = 47,
    lf_symbian = 48,
    lf_list_size = 50,
};

// A list of formats: a null entry is a format absent from this build.
using load_format_list = const load_format* const*;

// The lists of this build.
load_format_list load_formats();
load_format_list save_formats();

// The keyword tables: header, the AUTO record (empty keyword, label
// "auto"), then one record per format keyword with its index as parameter.
extern const command_record load_format_keywords[];
extern const command_record save_format_keywords[];
// The APU group's short table: AUTO, Binary, IntelHex, S1-S3record.
extern const command_record apu_load_format_keywords[];

// --- shared stubs ------------------------------------------------------------------

int load_open_standard(load_job& job);
void load_step_none(load_job& job);
int load_prepare_none(load_job& job);
// "#notimp" as a load error.
[[noreturn]] void load_not_supported(load_job& job);
void load_not_supported_void(load_job& job);
int load_not_supported_step(load_job& job);
int save_not_supported(load_job& job);

// --- dispatching ------------------------------------------------------------------------

// Reads the format keyword (none: detection), the file name, the format's
// options and the common options, ends the arguments, opens the file and
// binds the format; runs the open routine. 0 when no file name was given
// (a preview parse), 1 when the load is ready to read.
int load_dispatch_format(load_job& job, load_format_list list);
int save_dispatch_format(load_job& job, load_format_list list);

// The pieces, for formats and tests.
void load_parse_file_name(load_job& job, bool saving);
void load_bind_format(load_job& job, const load_format* format);
void load_open_read(load_job& job);
void save_open_write(load_job& job);
void load_finish_and_close(load_job& job);
void save_finish_and_close(load_job& job);
// A save that was interrupted or failed: its file never replaces the
// target, which keeps what it held.
void save_discard(load_job& job);
// The result line: "file '" name "' (" format ") loaded|saved" [" with warnings"] ".".
std::string load_result_text(const load_job& job, bool saving);
void load_report_result(load_job& job, bool saving);

// The format of an open file from its first bytes: the index into the list
// (raises "#load_wrongform" when that entry is absent).
int load_detect_index(load_job& job);
const load_format* load_detect_format(load_job& job, load_format_list list);

// --- options ----------------------------------------------------------------------------

// The common option tables of Data.LOAD and Data.SAVE.
extern const command_record load_option_table[];
extern const command_record save_option_table[];
// Option records carry their code as parameter: codes below 0x100 are the
// common options (applied here), higher ones the format's (applied by the
// format's routine).
using load_option_fn = void (*)(load_job& job, uint32_t code);
// Reads options behind '/' from the table into the job.
void load_parse_options(load_job& job, const command_record* table, load_option_fn format_option = nullptr);
// The format's address argument (load_parse_address_arg): an optional
// address or address range for the load or save. Left out, the load goes
// to the default load address (a class given alone is taken over); a
// range sets the start and the limit ("##cbf_valtoosmall" when it ends
// below its start).
void load_parse_address_arg(load_job& job);
// The argument of loaders that take a single address: an address given
// becomes the default load address and the job's address; left out, a
// class given alone replaces the default load address's class. The job
// loads at the default load address.
void load_parse_single_address_arg(load_job& job);
// The same argument of which only the class counts: a class replaces the
// default load address's class; the job loads at the default load address.
void load_parse_address_class_arg(load_job& job);
// A save names its range: "##cbf_simplerange" without one (it would read
// all 4 GB).
void save_require_range(const load_job& job);
// Starts the settings for a new load.
void load_settings_reset(load_settings& s);
// The end of a load: when GO was given (and the load did not start the
// target already), GO is cleared and the target started with a normal go.
// The go's result; 0 when nothing was started.
int load_go_after(load_job& job);

// --- raisers ------------------------------------------------------------------------------

// A warning: marks the job, shows the key, appends it to the DIAG file.
void load_warning(load_job& job, const char* key);
// An error: as a warning, then the error exit.
[[noreturn]] void load_error(load_job& job, const char* key);
[[noreturn]] void load_error_exit(load_job& job);
[[noreturn]] void load_abort_out_of_memory(load_job& job);
// The file layer's last error as a load error, or as a warning.
[[noreturn]] void load_abort(load_job& job);
void load_warn_file_error(load_job& job);
// Keyed raisers with the file name and position as parameters 0 and 1.
[[noreturn]] void load_error_wrong_item(load_job& job);
void load_warn_wrong_item(load_job& job);
[[noreturn]] void load_error_eof(load_job& job);
[[noreturn]] void load_error_seek(load_job& job);
[[noreturn]] void load_error_inconsistent(load_job& job);
[[noreturn]] void load_error_wrong_char(load_job& job, uint8_t byte);
[[noreturn]] void load_error_wrong_segment(load_job& job);
[[noreturn]] void load_error_need_global_types(load_job& job);
[[noreturn]] void load_error_inconsistent_at(load_job& job, int n);
void load_warn_inconsistent_at(load_job& job, int n);
void load_warn_conversion(load_job& job, uint32_t value);
void load_warn_checksum(load_job& job, uint32_t computed, uint32_t expected);
void load_warn_mmu_translation(load_job& job, const char* text);
void load_warn_with_text(load_job& job, const char* key, const char* text);
void load_warn_no_match(load_job& job, const char* text);
void load_warn_has_relocations(load_job& job);
void load_warn_compiler_bug_source(load_job& job);
void load_warn_compiler_bug(load_job& job);

}  // namespace ksx
