/*
 * Finds the source text of a definition program and runs a compiler over it, with the
 * interpreter's line lent to the compiler meanwhile. prog_compile_source picks a supplied text, a
 * script block or a file, stores it as plain lines in one shared state, and run_compiler calls the
 * compiler under a guarded call. The compiler fetches the text and feeds lines back through
 * prog_scan_line, which overwrites the interpreter's buffer, so a source_guard must exist before
 * that starts. Line, scan and warning notes left along the way become the outcome, which outlives
 * the compile.
 */
#include "hostcmd/prog_loader.h"

#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/file_commands.h"
#include "script/script_engine.h"

namespace ksx {
namespace {

prog_loader_state g_prog_loader;

// The interpreter's line (its text, scan position and parse stack) and the
// loader's text as they were: put back on every way out of a compile (a
// compiler reads its lines through the interpreter's buffer).
struct source_guard {
    // Copied up to the terminating NUL, so the memcpy back of size() + 1 bytes fits the buffer it
    // came from.
    std::string buffer = interp().buffer;
    int scan = interp().scan, prompt_len = interp().prompt_len;
    parse_element* base = interp().base;
    parse_element* top = interp().top;
    int owner = interp().owner;
    prog_loader_state saved_loader = g_prog_loader;
    ~source_guard() {
        interp_state& s = interp();
        std::memcpy(s.buffer, buffer.c_str(), buffer.size() + 1);
        s.scan = scan;
        s.prompt_len = prompt_len;
        s.base = base;
        s.top = top;
        s.owner = owner;
        // The outcome is carried across the restore; otherwise prog_last_compile would report the
        // compile before this one.
        const prog_compile_outcome outcome = g_prog_loader.outcome;
        g_prog_loader = saved_loader;
        g_prog_loader.outcome = outcome;
    }
};

// Runs the compiler over the loader's text and name; 4 when it reported a
// command error, else `result`.
int run_compiler(prog_compile_fn compile, int result) {
    // The flag and error place are cleared first, because both are read after the call to judge
    // this compile alone.
    interp_state& s = interp();
    s.execute_mode = exec_run;
    s.cmd_error = false;
    s.error_pos = -1;
    parse_stack_use_main();
    g_prog_loader.compile = compile;
    const int returned =
        cmd_guarded_call([](const command_record*) { g_prog_loader.compile(g_prog_loader.name.c_str()); }, nullptr);
    const bool failed = !returned || interp().cmd_error;
    // source_guard does not keep the execute mode, so the caller continues in preview after a
    // compile.
    interp().execute_mode = exec_preview;
    g_prog_loader.outcome = prog_compile_outcome{};
    g_prog_loader.outcome.warnings = g_prog_loader.warnings;
    if (failed && g_prog_loader.line > 0) {
        // The column of the failing element in the line the compiler read.
        g_prog_loader.outcome.error_line = g_prog_loader.line;
        // The error's place on the line, else where the scan stopped.
        const interp_state& s = interp();
        // A place of 7 counted from 0 gives column 8. When the line was merely noted and not
        // scanned, the buffer holds other text and column 1 is given.
        const int at = s.error_pos >= 0 ? s.error_pos : s.scan;
        g_prog_loader.outcome.error_column = g_prog_loader.scanned && at >= 0 ? at + 1 : 1;
    }
    return failed ? prog_compile_error : result;
}

}  // namespace

prog_loader_state& prog_loader() { return g_prog_loader; }
void prog_loader_reset() { g_prog_loader = prog_loader_state{}; }
const std::string& prog_source_text() { return g_prog_loader.text; }
const prog_compile_outcome& prog_last_compile() { return g_prog_loader.outcome; }
void prog_note_line(int number) {
    // Clearing scanned marks the interpreter's buffer as not holding this line.
    g_prog_loader.line = number;
    g_prog_loader.scanned = false;
}
void prog_note_warning() { g_prog_loader.warnings = true; }

// "A", CR, LF, "B", NUL, "C" becomes "A", LF, "B", LF, "C", LF. A CR without a line feed behind it
// stays, and an empty text stays empty.
std::string prog_text_of(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text.push_back(c == 0 ? '\n' : c);
    }
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
}

void prog_scan_line(const std::string& line, int number) {
    // Number 0 keeps the line noted earlier, so one line may be scanned in several pieces.
    if (number > 0) g_prog_loader.line = number;
    g_prog_loader.scanned = true;
    interp_state& s = interp();
    // A line longer than the buffer is cut, leaving room for the NUL.
    const size_t n = line.size() < sizeof s.buffer - 1 ? line.size() : sizeof s.buffer - 1;
    std::memcpy(s.buffer, line.data(), n);
    s.buffer[n] = 0;
    s.scan = 0;
    s.prompt_len = 0;
}

int prog_compile_source(int kind, const char* default_file, const editor_params& ep, prog_compile_fn compile,
                        prog_source_fn source, int block_use, prog_option_fn options) {
    source_guard guard;
    std::string text, name;
    int result = prog_nothing;
    // A source function supplies the text when no name is given; without a
    // text of its own the named or default file is read.
    if (source && skip_blanks() == 0) {
        args_end();
        // In preview the source function is not called; the arguments have been checked by then.
        if (interp().execute_mode == exec_preview) return prog_nothing;
        if (source(text)) result = prog_from_block;
    }
    // With block_use 0 no block is looked for. A source function that returned false falls through
    // to here.
    if (result != prog_from_block && block_use && script_take_block(text, block_use == 2)) {
        args_end();
        result = prog_from_block;
    } else if (result != prog_from_block) {
        // The bit is tested in the whole kind: 3 and 6 contain 0x02, so they read no name either.
        if (!(kind & prog_no_file_argument)) args_file_name(name, int(ep.file_kind & 0xFF) | fname_optional);
        if (options) options();
        args_end();
        if (interp().execute_mode == exec_preview) return prog_nothing;
    }
    // The command line is completed while the buffer still holds it, before the compiler's lines
    // replace it.
    cmd_finish(1);
    if (result != prog_from_block) {
        if (name.empty()) {
            if (kind == prog_kind_no_default_a || kind == prog_kind_no_default_b || !default_file || !*default_file)
                return prog_nothing;
            char full[4096];
            file_path_resolve_system(full, default_file);
            name = full;
            result = prog_from_default;
        } else {
            result = prog_from_file;
        }
        // A missing default file is named: the user did not type it.
        const bool quiet = kind == prog_kind_quiet_missing || result == prog_from_default;
        // Without the abort bits a failed open comes back as file_none, and the branches below
        // choose between a quiet -1 and a message.
        const uint32_t mode = FILE_READ | (quiet ? 0u : uint32_t(FILE_ABORT_MASK));
        file_handle* h = (ep.file_kind & editor_search_path) ? file_open_on_path(name, mode) : file_open(name.c_str(), mode);
        if (h == file_none) {
            if (kind == prog_kind_quiet_missing) return prog_not_opened;
            if (result == prog_from_default) {
                if (file_error_code() != FILE_ERR_NOT_FOUND) file_error_report(FILE_ABORT_MASK, name.c_str());
                msg_set_param(0, name);
                raise_message("#FILE_ERRNFDDEF");
            }
            raise_abort();
        }
        text = file_read_rest(h);
        file_close(h);
    }
    g_prog_loader.text = prog_text_of(text);
    g_prog_loader.name = name;
    g_prog_loader.line = 0;
    g_prog_loader.scanned = false;
    g_prog_loader.warnings = false;
    return run_compiler(compile, result);
}

int prog_compile_text(prog_compile_fn compile, const std::string& text, const std::string& name) {
    source_guard guard;
    g_prog_loader.text = prog_text_of(text);
    g_prog_loader.name = name;
    g_prog_loader.line = 0;
    g_prog_loader.scanned = false;
    g_prog_loader.warnings = false;
    return run_compiler(compile, prog_from_block);
}

int prog_compile(int kind, const char* default_file, const editor_params& ep, prog_compile_fn compile,
                 prog_source_fn source, int block_use) {
    return prog_compile_source(kind, default_file, ep, compile, source, block_use, nullptr);
}

// No source_guard is taken here, so fn works on the interpreter's line as it stands.
int prog_run_guarded(void (*fn)()) {
    g_prog_loader.guarded = fn;
    cmd_finish(1);
    interp_state& s = interp();
    parse_stack_use_main();
    s.cmd_error = false;
    s.execute_mode = exec_run;
    cmd_guarded_call([](const command_record*) { g_prog_loader.guarded(); }, nullptr);
    // The flag is read before the second cmd_finish, so nothing done there can alter the result.
    const int error = interp().cmd_error ? 1 : 0;
    cmd_finish(1);
    return error;
}

}  // namespace ksx
