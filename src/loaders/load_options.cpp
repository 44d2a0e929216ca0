// The common options of Data.LOAD and Data.SAVE, the reader of option
// lists and the address argument of the format loaders.
#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/host_files.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"

namespace ksx {

namespace {

// Builds a keyword record without a handler. The code travels in the record's parameter, and
// load_parse_options reads it back as the record's value to choose the action.
constexpr command_record opt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

}  // namespace

// Several spellings may share one code: MULTIFILE and MORE both end in lo_more. A common option
// needs an entry here and a case in apply_common, whose default branch silently ignores an unknown
// code.
constexpr command_record load_option_table[] = {
    cmd_header(),
    opt({"V", "VERIFY"}, lo_verify),
    opt({"PV", "PVERIFY"}, lo_pverify),
    opt({"NV", "NOVERIFY"}, lo_noverify),
    opt({"CP", "COMPARE"}, lo_compare),
    opt("DIFF", lo_diff),
    opt({"NC", "NOCLEAR"}, lo_noclear),
    opt("NOCODE", lo_nocode),
    opt({"NR", "NOREG"}, lo_noreg),
    opt({"NB", "NOBREAK"}, lo_nobreak),
    opt({"NY", "NOSYMBOL"}, lo_nosymbol),
    opt({"MF", "MULTIFILE"}, lo_more).no_softkey(),
    opt({"M", "MORE"}, lo_more),
    opt({"DP", "DUALPORT"}, lo_dualport),
    opt("VM", lo_vm),
    opt({"PVM", "PLUSVM"}, lo_plusvm),
    opt({"B", "BYTE"}, lo_byte),
    opt({"W", "WORD"}, lo_word),
    opt({"L", "LONG"}, lo_long),
    opt({"Q", "QUAD"}, lo_quad),
    opt({"TB", "TBYTE"}, lo_tbyte),
    opt({"TW", "TWORD"}, lo_tword),
    opt("ALIGN", lo_align),
    opt("BSPLIT", lo_bsplit),
    opt("SWAP", lo_swap),
    opt("SOURCEPATH", lo_sourcepath).no_softkey(),
    opt("PATH", lo_path),
    opt({"SPATH", "STRIPPATH"}, lo_strippath),
    opt({"SPART", "STRIPPART"}, lo_strippart),
    opt({"CPATH", "CUTPATH"}, lo_cutpath),
    opt({"LPATH", "LOWERPATH"}, lo_lowerpath),
    opt({"NS", "NOSOURCE"}, lo_nosource).no_softkey(),
    opt("MACRO", lo_macro),
    opt("FRAME", lo_frame),
    opt("NOFRAME", lo_noframe),
    opt({"COL", "COLUMNS"}, lo_columns),
    opt({"I", "INCLUDE"}, lo_include),
    opt({"SL", "SINGLELINE"}, lo_singleline).no_softkey(),
    opt({"ML", "MULTILINE"}, lo_multiline).no_softkey(),
    opt("TYPEMAX", lo_typemax),
    opt("HIPERLOAD", lo_hiperload).no_softkey(),
    opt("DIFFLOAD", lo_diffload),
    opt("GO", lo_go),
    opt("TASK", lo_task),
    opt("NAME", lo_name),
    opt("MAP", lo_map),
    opt("NOMAP", lo_nomap),
    opt("DIAG", lo_diag),
    cmd_end(),
};

// Uses the same codes as the load table, so apply_common serves both. Keywords absent from this
// table are not offered to a save.
constexpr command_record save_option_table[] = {
    cmd_header(),
    opt("BSPLIT", lo_bsplit),
    opt("SWAP", lo_swap),
    opt({"B", "BYTE"}, lo_byte),
    opt({"W", "WORD"}, lo_word),
    opt({"L", "LONG"}, lo_long),
    opt({"Q", "QUAD"}, lo_quad),
    opt({"TB", "TBYTE"}, lo_tbyte),
    opt({"TW", "TWORD"}, lo_tword),
    cmd_end(),
};

void load_settings_reset(load_settings& s) { s = load_settings{}; }

// Carries out a pending GO at most once per request. It returns 0 when nothing is to be started,
// otherwise the result of emu_go.
int load_go_after(load_job& job) {
    if (!job.settings.go) return 0;
    // Cleared before the other checks, so the request is used up even when the target is already
    // running or there is no debugger.
    job.settings.go = false;
    // A load that started the target while it read the symbols went once.
    if (job.go_started || !job.debugger) return 0;
    job.go_started = true;
    return emu_go(*job.debugger, go_mode_go);
}

namespace {



// A value argument: nullopt-like (false) when left out.
bool optional_value(const char* prompt, int64_t* out) {
    // An omitted value leaves *out untouched, so a caller that reuses its variable must look at
    // the return value first.
    const uint32_t t = args_value(prompt);
    if (t == tm_empty) return false;
    *out = args_value_number();
    return true;
}

std::string dir_argument() {
    std::string d;
    // Without a directory argument the current directory is used, so the result does not depend on
    // the user typing one.
    if (!args_dir_name_current(d)) d = file_conventions().current_dir;
    return d;
}

// A range argument of DIFFLOAD: false when none is given.
bool diffload_range(load_job& job, address_value* start, uint32_t* length) {
    // A slash starts the next option and a zero ends the line. Testing for them first leaves the
    // scan position where the option loop expects it.
    const char c = interp().buffer[interp().scan];
    if (c == '/' || c == 0 || !job.debugger) return false;
    const uint32_t mask = tm_addressrange | tm_empty | arg_slash_ends | arg_simple_range;
    if (parse_argument(*job.debugger, mask) != tm_addressrange) return false;
    const expr_value& v = par_result().value;
    if (v.adrr.elnumber < 2) return false;
    const address_value& a = v.adrr.elemente[0];
    const address_value& e = v.adrr.elemente[1];
    if (e.offset < a.offset) raise_value_too_small();
    *start = a;
    *length = uint32_t((uint64_t(e.offset) - a.offset + 1) & ~uint64_t(7));
    return true;
}

// DIFFLOAD [agent range [data range [agent file]]]: without a data range
// the agent takes the first 4,096 bytes of its range and the data the rest.
void diffload_arguments(load_job& job) {
    load_settings& s = job.settings;
    s.diff_mode = 1;
    uint32_t length = 0;
    // The first range is provisionally the agent's alone. Whether it must also hold the data is
    // known only after the second range has been tried.
    if (diffload_range(job, &s.diff_agent, &length)) {
        s.diff_agent_given = true;
        s.diff_agent_size = length;
        if (diffload_range(job, &s.diff_data, &s.diff_data_size)) {
            s.diff_data_given = true;
        } else {
            // One range has to hold 4096 agent bytes and more than 256 data bytes, so 4352 is
            // still refused. With 0x1000 to 0x2FFF the length is 8192: the agent keeps 4096 bytes
            // at 0x1000 and the data gets 4096 at 0x2000.
            if (length <= 4096 + 256) raise_value_too_small();
            s.diff_agent_size = 4096;
            s.diff_data = s.diff_agent;
            s.diff_data.offset += 4096;
            s.diff_data_size = length - 4096;
            s.diff_data_given = true;
        }
    }
    // The character is fetched again because the range parsing above has moved the scan position.
    const char c = interp().buffer[interp().scan];
    if (c != '/' && c != 0) args_file_name(s.diff_agent_file, file_kind_plain | fname_optional);
}

// Options are applied in the order typed, so for settings that share a field the last one wins:
// COMPARE after VERIFY leaves compare mode. Cases that take arguments also advance the
// interpreter's scan position.
void apply_common(load_job& job, uint32_t code) {
    load_settings& s = job.settings;
    int64_t v = 0;
    switch (code) {
    case lo_verify: s.verify = load_verify_write; break;
    case lo_pverify: s.partial_verify = 15; break;
    case lo_noverify:
        s.verify = load_verify_off;
        // Verify is off by default as well; this flag lets a reader of the settings tell an
        // explicit NOVERIFY from no option at all.
        s.verify_explicitly_off = true;
        break;
    case lo_compare: s.verify = load_verify_compare; break;
    case lo_diff: s.verify = load_verify_diff; break;
    case lo_noclear: s.clear_symbols = false; break;
    case lo_nocode: s.load_code = false; break;
    case lo_noreg: s.set_registers = false; break;
    case lo_nobreak: s.after_load_break = false; break;
    case lo_nosymbol:
        s.load_symbols = false;
        // Clearing is switched off too, so a load that brings no symbols does not ask for the
        // existing ones to be removed.
        s.clear_symbols = false;
        break;
    case lo_more: s.more_files = true; break;
    case lo_dualport: s.dual_port = true; break;
    case lo_vm: s.vm_mode = 1; break;
    case lo_plusvm: s.vm_mode = 2; break;
    case lo_byte: s.access_width = 1; break;
    case lo_word: s.access_width = 2; break;
    case lo_long: s.access_width = 4; break;
    case lo_quad: s.access_width = 8; break;
    case lo_tbyte: s.access_width = 3; break;
    case lo_tword: s.access_width = 6; break;
    case lo_align:
        // ALIGN without a value keeps the width set so far. Accepted values run from 0 to 1024
        // inclusive, and 0 selects the automatic width.
        if (optional_value(" <value> ", &v)) {
            if (v < 0) raise_value_too_small();
            if (v > 1024) raise_value_too_large();
            s.access_width = int(v);
        }
        break;
    case lo_bsplit:
        // Factor and offset are independent: one left out keeps its earlier value.
        if (optional_value(" <factor> ", &v)) s.split_factor = int(v);
        if (optional_value(" <offset> ", &v)) s.split_offset = int(v);
        break;
    case lo_swap:
        // SWAP is stored as a split by 2 at offset 0 plus its own flag. A later BSPLIT can change
        // the two numbers but does not clear the flag.
        s.split_factor = 2;
        s.split_offset = 0;
        s.swap = true;
        break;
    case lo_sourcepath: s.source_dir = dir_argument(); break;
    case lo_path:
        // Repeated PATH options accumulate. Directories a and b become a, separator, b, separator,
        // so the last entry is terminated like the others.
        s.search_dirs += dir_argument();
        s.search_dirs += '\1';
        break;
    case lo_strippath: s.strip_path = true; break;
    case lo_strippart: {
        // Number and text exclude each other: setting one clears the other, so the last STRIPPART
        // decides. With no argument both stay as they were. Text of 255 characters is still
        // accepted.
        const uint32_t t = args_value_typed(tm_int | tm_string | tm_empty, " <n|text> ");
        if (t == tm_string) {
            const char* text = par_result().value.s;
            if (std::strlen(text) > 255) raise_value_too_large();
            s.strip_part_text = text;
            s.strip_part_count = 0;
        } else if (t != tm_empty) {
            s.strip_part_count = int(args_value_number());
            s.strip_part_text.clear();
        }
        break;
    }
    case lo_cutpath: s.cut_path = true; break;
    case lo_lowerpath: s.lower_path = true; break;
    // The keyword is accepted but changes no setting.
    case lo_nosource: break;
    case lo_macro: s.macro = true; break;
    case lo_frame: s.frame = true; break;
    case lo_noframe: s.frame = false; break;
    case lo_columns: s.columns = true; break;
    case lo_include: s.include = true; break;
    case lo_singleline: s.single_line = true; break;
    case lo_multiline: s.multi_line = true; break;
    case lo_typemax:
        if (optional_value(" <value> ", &v)) s.type_max = uint32_t(v);
        break;
    case lo_hiperload: {
        // The channel driver opens the named node; a missing driver (this
        // build installs none) and a refusal abort the command.
        std::string node;
        args_word_into(" <name> ", node, 50, nullptr);
        // The name is read before this test so that a preview still consumes the argument, while
        // no node is opened for a line that is only being previewed.
        if (interp().execute_mode == exec_preview || node.empty()) break;
        hiper_channel& h = job.hiper;
        const int state = h.driver.status(h.driver.self);
        // The node is opened only if the driver reports state 0; otherwise the state itself
        // becomes the result. Thus -1 from either request means no channel, and any other nonzero
        // value gives the second message. The two flags are set only after both tests have passed.
        const int opened = state == 0 ? h.driver.open(h.driver.self, node.c_str(), &h.handle, &h.port) : state;
        if (opened == -1) raise_message("#emu_hipernotav");
        if (opened != 0) raise_message("#emu_hipernnf");
        h.open = true;
        s.hiperload = true;
        break;
    }
    case lo_diffload: diffload_arguments(job); break;
    case lo_go: s.go = true; break;
    case lo_task:
        // TASK without a value sets the magic to 0, unlike TYPEMAX, which then keeps its old
        // value.
        s.task_magic = optional_value(" <magic> ", &v) ? uint32_t(v) : 0;
        break;
    case lo_name: {
        std::string name;
        args_word_into(" <name> ", name, 127 | arg_required, nullptr);
        s.program_name = name;
        break;
    }
    case lo_map: s.map_mode = 1; break;
    case lo_nomap: s.map_mode = 2; break;
    case lo_diag: s.diag = true; break;
    default: break;
    }
}

}  // namespace

// Reads options for as long as the scan position stands on a single slash. The caller supplies the
// keyword table, and codes outside the common set go to its format_option routine.
void load_parse_options(load_job& job, const command_record* table, load_option_fn format_option) {
    interp_state& ip = interp();
    parse_push(option_element_table());
    // Two slashes in a row do not start an option, so the loop stops there and leaves them unread.
    while (ip.buffer[ip.scan] == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        if (!parse_push(table)) break;
        cmd_dispatch_keyword_in(table);
        const command_record* r = cmd_last_match();
        if (r) {
            // Codes below lo_format_first are the common ones, so a format's own codes must start
            // at that value to reach its routine. Without a routine they are ignored.
            if (r->value < lo_format_first) apply_common(job, r->value);
            else if (format_option) format_option(job, r->value);
        }
        skip_blanks();
        // The table for the option start is pushed again before the loop condition looks for the
        // next slash.
        parse_push(option_element_table());
    }
}

void save_require_range(const load_job& job) {
    // A preview is exempt because the line may still be incomplete while it is being typed.
    if (!job.range_given && interp().execute_mode != exec_preview) raise_cmd_error("##cbf_simplerange");
}

void load_parse_address_arg(load_job& job) {
    if (job.address_arg) {
        job.address_arg(job);
        return;
    }
    if (!job.debugger) return;
    const uint32_t mask = tm_address | tm_addressrange | tm_empty | arg_slash_ends | arg_simple_range;
    const uint32_t type = parse_argument(*job.debugger, mask);
    const expr_value& v = par_result().value;
    if (type == tm_addressrange && v.adrr.elnumber >= 2) {
        const address_value& a = v.adrr.elemente[0];
        const address_value& e = v.adrr.elemente[1];
        if (e.offset < a.offset) raise_value_too_small();
        job.address = a;
        // The limit is the last address included, not one past it. A single address leaves it at
        // the value load_job_init set, 0xFFFFFFFF.
        job.limit = e.offset;
        job.range_given = true;
        job.address_given = true;
    } else if (type == tm_address) {
        job.address = v.adr;
        job.address_given = true;
    } else if (type == tm_empty && (v.adr.mode >> 16) != 0) {
        // A class alone is taken over by the load address.
        job.address.mode = v.adr.mode;
    }
}

namespace {

// An optional single address, '/' ending the arguments, the class resolved
// against the default data class in space mode: the type read.
uint32_t single_address_argument(load_job& job) {
    return parse_argument(*job.debugger, tm_address | tm_empty | arg_slash_ends | arg_data_space);
}

// The class that came with an empty argument, 0 when none did.
uint32_t class_alone() {
    // Looks at the result of the latest parse, so it must follow single_address_argument with no
    // other parsing in between.
    const uint32_t cls = par_result().value.adr.mode;
    return (cls >> 16) != 0 ? cls : 0;
}

}  // namespace

// Stores the argument in the frame's default address first and copies that to the job, so a later
// load_job_init starts from it. A class alone changes only the class: a default offset of 0x8000
// stays 0x8000.
void load_parse_single_address_arg(load_job& job) {
    if (!job.debugger) return;
    address_value& def = job.frame.default_address;
    const uint32_t type = single_address_argument(job);
    if (type == tm_address) {
        def = par_result().value.adr;
        job.address_given = true;
    } else if (const uint32_t cls = class_alone()) {
        def.mode = cls;
    }
    job.address = def;
}

// Takes only the class, even from a full address. With a default offset of 0, typing 0x4000 with a
// class yields that class at offset 0, and address_given is not set.
void load_parse_address_class_arg(load_job& job) {
    if (!job.debugger) return;
    address_value& def = job.frame.default_address;
    const uint32_t type = single_address_argument(job);
    const uint32_t cls = type == tm_address ? par_result().value.adr.mode : class_alone();
    if (cls) def.mode = cls;
    job.address = def;
}

}  // namespace ksx
