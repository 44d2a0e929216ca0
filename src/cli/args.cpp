/*
 * Moves one shared scan position through the command text and turns what it finds into keywords,
 * ON/OFF values, options or errors. Keyword calls normally push their table on the parse stack,
 * scan a word into the keyword buffer, look it up and then either mark and run the record or put
 * the scan back. Errors are reported with the position the scan has at that moment and leave by
 * throwing command_abort, so code behind a raising call runs on success only. The number scanner
 * stands apart: it works on the caller's text pointer and touches no interpreter state.
 */
#include "cli/args.h"

#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/services.h"

namespace ksx {
namespace {

// The values are written to the caller's flag as they stand, so OFF must stay 0 and ON nonzero.
constexpr command_record on_off[] = {
    cmd_header(),
    cmd_value("OFF", 0),
    cmd_value("ON", 1),
    cmd_end(),
};

// one_option marks record 1 as matched by its index, so the prompt has to stay directly behind the
// header.
constexpr command_record option_element[] = {
    cmd_header(),
    cmd_prompt(" options ", "_cbf_options"),
    cmd_end(),
};


// A blank-delimited word of at most `max` characters, upper-cased, into the
// keyword buffer; false when longer.
bool scan_word(int max) {
    interp_state& s = interp();
    s.keyword_start = s.scan;
    // Only blanks, tabs, newlines and the end stop this scan, so "A.B/C" is taken as one word and
    // no group part is left to follow.
    s.token = tok_final;
    int n = 0;
    for (char c = interp().cur(); c && c != ' ' && c != '\t' && c != '\n'; c = interp().cur()) {
        // Tested before the store: with max 4, "ABCDE" fails on the E, and the scan returns to the
        // A with the keyword emptied.
        if (n == max) {
            s.scan = s.keyword_start;
            s.keyword[0] = 0;
            return false;
        }
        s.keyword[n++] = c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
        ++s.scan;
    }
    s.keyword[n] = 0;
    s.keyword_end = s.scan;
    return true;
}

// Turns the stopping point into the end of the marked range and the element's start into its
// beginning. An argument that starts at 10 and fails at 14 is reported as 10 to 14. An element
// must be on the parse stack, because its start is read here.
[[noreturn]] void raise_at_element(const char* key) {
    interp_state& s = interp();
    s.pending_error_end = s.scan;
    s.scan = s.top->start;
    raise_cmd_error(key);
}

}  // namespace

// --- end of arguments ---------------------------------------------------

int args_end() {
    skip_blanks();
    // parse_push answers true while text is left, so the error is raised with the scan on the
    // first surplus character.
    if (parse_push(cmd_root_table())) raise_cmd_error("##cbf_nomorearg");
    return interp().execute_mode;
}

bool args_stop_if_preview_end() {
    if (interp().cur()) return true;
    if (!interp().executing()) raise_quiet();
    return false;
}

char skip_blanks() {
    // The state is looked up once: this runs between every two arguments.
    interp_state& s = interp();
    // A scan position outside the buffer reads as 0, which also ends the loop below.
    const auto at_scan = [&s] { return s.scan >= 0 && s.scan < cmd_buffer_size ? s.buffer[s.scan] : char(0); };
    char c = at_scan();
    while (c == ' ' || c == '\t') {
        ++s.scan;
        c = at_scan();
    }
    return c;
}

// --- command errors -------------------------------------------------------

void raise_cmd_error(const char* key) {
    interp_state& s = interp();
    // Without a key there is neither a flag nor a report, just the unwind. A silent run skips the
    // report, but its error flag is still set.
    if (key) {
        s.cmd_error = true;
        if (s.by_program != run_silent) cmd_error_report(key, 0);
    }
    raise_quiet();
}

void raise_cmd_error_at_element(const char* key) { raise_at_element(key); }
void raise_syntax_error() { raise_cmd_error("##cbf_serror"); }
void raise_syntax_error_at_element() { raise_at_element("##cbf_serror"); }
void raise_not_implemented() { raise_cmd_error("##notimp"); }
void raise_spec_too_long() { raise_cmd_error("##cbf_toolongspec"); }
void raise_spec_too_long_at_element() { raise_at_element("##cbf_toolongspec"); }
// With locked_seen set, the user is told that the command is locked instead of unknown.
void raise_invalid_command() { raise_cmd_error(interp().locked_seen ? "##cbf_lockcomm" : "##cbf_invcomm"); }
// The plain form goes back to mark the whole argument; the "here" form reports at the current scan
// position.
void raise_value_too_small() { raise_at_element("##cbf_valtoosmall"); }
void raise_value_too_small_here() { raise_cmd_error("##cbf_valtoosmall"); }
void raise_value_too_large() { raise_at_element("##cbf_valtoolarge"); }
void raise_value_too_large_here() { raise_cmd_error("##cbf_valtoolarge"); }
void raise_command_locked() { raise_at_element("##cbf_lockcomm"); }
void raise_need_keyword() { raise_cmd_error("##cbf_needkeyword"); }

void raise_quiet() {
    // The bookkeeping has to precede the throw, since control does not come back. Reported errors
    // pass through here too, so quiet_unwind is set for them as well.
    parse_save_for_owner();
    interp_leave_escaped_lines();
    interp().quiet_unwind = true;
    throw command_abort{};
}

void cmd_show_error(const char* key) { cmd_error_report(key, 0); }

void cmd_show_error_at_element(const char* key) {
    interp_state& s = interp();
    // The caller goes on parsing after this report, so the scan is moved back for the report alone
    // and then restored.
    const int scan = s.scan;
    s.pending_error_end = scan;
    s.scan = s.top->start;
    cmd_error_report(key, 0);
    s.scan = scan;
}

void cmd_error_report(const char* key, int form) {
    interp_state& s = interp();
    // Lines run by program have no place on the command line.
    const int pos = s.by_program != run_typed || s.scan < 0 || s.scan >= cmd_buffer_size ? -1 : s.scan;
    // An end that does not lie behind the start is dropped, which leaves a single position to
    // mark.
    const int end = pos >= 0 && s.pending_error_end > pos ? s.pending_error_end : -1;
    // Used up even when the report is skipped as a repeat below, so that it cannot stretch the
    // range of a later error.
    s.pending_error_end = -1;
    // The same error at the same place again (a preview parse repeated
    // while the user edits) changes nothing.
    if (s.last_error_key == key && s.last_error_pos == pos) return;
    // Lines that were not typed all have position -1, so the same key twice in a row from them
    // counts as a repeat unless the remembered key changed in between.
    s.last_error_key = key;
    s.last_error_pos = pos;
    s.error_pos = pos;
    s.error_end = end;
    if (form == 0)
        msg_show_error(key);
    else
        msg_show_warning(key);
    // Written after the message was shown, so that these settings replace whatever that call left
    // in the message state.
    message_state& m = msg_state();
    if (s.by_program == run_typed) {
        // A typed line's error is marked on the command line.
        m.klass = msg_class_cmdline;
        m.sticky = false;
        cmdline().error_mark = pos;
    }
}

// --- keywords -----------------------------------------------------------

bool args_match_keyword(const command_record* table, int flags) {
    interp_state& s = interp();
    if (!(flags & match_no_push)) parse_push(table);
    // A null table stands for the element already on top of the parse stack.
    const command_record* t = table ? table : s.top->element;
    const int start = s.scan;
    const bool scanned = (flags & match_like_command) ? keyword_scan_max(arg_keyword_max - 1) : scan_word(arg_keyword_max);
    if (scanned && cmd_lookup(t)) return true;
    // The caller may try another reading of the same text, so a failed lookup must not consume the
    // word. A table pushed above stays on the stack.
    s.scan = start;
    return false;
}

bool args_try_keyword(const command_record* table) {
    if (!args_match_keyword(table, 0)) return false;
    parse_set_matched_record(cmd_last_match());
    skip_blanks();
    return true;
}

bool args_try_dispatch_keyword(const command_record* table) {
    if (!args_try_keyword(table)) return false;
    // Blanks behind the keyword are already skipped, so the handler starts on its first own
    // argument.
    cmd_run_record(cmd_last_match());
    return true;
}

void args_need_keyword(const command_record* table) {
    // The failed match has put the scan back, so the error points at the start of the keyword.
    if (!args_try_keyword(table)) raise_cmd_error("##cbf_invkeyw");
}

int cmd_parse_optional_keyword(const command_record* table) {
    if (!parse_push(table)) return 0;
    return cmd_dispatch_keyword_in(table);
}

// A '/' is left in the text for the option parser and counts as a left-out keyword.
int cmd_parse_optional_keyword_slash(const command_record* table) {
    if (!parse_push(table) || interp().cur() == '/') return 0;
    return cmd_dispatch_keyword_in(table);
}

int cmd_parse_keyword_or_comma(const command_record* table) {
    bool left = parse_push(table);
    // A ',' stands for a left-out keyword and is consumed: ", X" returns 0 with the scan on X. A
    // '/' also returns 0 but stays in the text.
    if (left && interp().cur() == ',') {
        ++interp().scan;
        skip_blanks();
        left = false;
    }
    if (!left || interp().cur() == '/') {
        parse_set_matched_record(table);
        return 0;
    }
    return cmd_dispatch_keyword_in(table);
}

int cmd_dispatch_group(const command_record* table) {
    // A final token means that the keyword before had no further part, so there is nothing to
    // dispatch.
    if (interp().token == tok_final) return 0;
    return cmd_dispatch_keyword(table);
}

int cmd_dispatch_group_in(const command_record* table) {
    if (interp().token == tok_final) return 0;
    return cmd_dispatch_keyword_in(table);
}

void cmd_record_dispatch(const command_record* table) {
    parse_push(table);
    cmd_record_dispatch_in(table);
}

void cmd_record_dispatch_in(const command_record* table) {
    interp_state& s = interp();
    if (s.token != tok_final) {
        cmd_dispatch_keyword_in(table);
        return;
    }
    // The group keyword alone: the first record behind the header is the
    // group's default command.
    if (!table || table[0].at_end() || table[1].at_end()) raise_cmd_error("##cbf_invcomm");
    const command_record* d = &table[1];
    // A table composed of others: the first record of the first included
    // table (behind its header).
    for (int depth = 0; d->kind() == ck_include && depth < 8; ++depth) {
        // At most eight levels are followed, so tables that include each other cannot loop
        // forever.
        const command_record* inner = d->table();
        if (!inner || inner->at_end()) raise_cmd_error("##cbf_invcomm");
        // An included table may start with a header or directly with a record; the header is not a
        // command and is stepped over.
        d = inner->kind() == ck_header ? &inner[1] : inner;
        if (d->at_end()) raise_cmd_error("##cbf_invcomm");
    }
    // Set before the checks, so the topic is already in place when one of them raises.
    if (d->help) s.help_topic = d->help;
    // The default record is reached without a keyword lookup, so its state has to be checked here.
    // An inactive one is reported like an unknown command.
    if (cmd_inactive(*d)) raise_cmd_error("##cbf_invcomm");
    if (cmd_locked(*d)) raise_cmd_error("##cbf_lockcomm");
    parse_set_matched_record(d);
    cmd_call_handler(*d);
}

void cmd_record_dispatch_handler(const cmd_call& call) { cmd_record_dispatch(call.rec.table()); }

// --- ON/OFF -------------------------------------------------------------

const command_record* on_off_table() { return on_off; }

namespace {

// Returns 0 for a left-out argument and 1 for either ON or OFF. With toggle, a left-out argument
// flips the flag while executing: 0 becomes 1, and any other value becomes 0.
int on_off_arg(uint8_t* flag, bool toggle) {
    if (!parse_push(on_off)) {
        if (toggle && interp().executing()) {
            // A running script has to name ON or OFF; this raises before the flag is touched.
            if (services().script.running()) raise_cmd_error("#cbf_onlyonoffr");
            if (flag) *flag = *flag ? 0 : 1;
        }
        return 0;
    }
    if (!args_match_on_off(flag)) raise_cmd_error("##cbf_onlyonoff");
    return 1;
}

}  // namespace

int args_on_off(uint8_t* flag) { return on_off_arg(flag, true); }
int args_on_off_optional(uint8_t* flag) { return on_off_arg(flag, false); }

int args_on_off_end(uint8_t* flag) {
    const int r = args_on_off(flag);
    args_end();
    return r;
}

// Returns 1 for ON, 2 for OFF and 0 for no match, so a caller can tell OFF from a failure. The
// table is not pushed here, and the flag changes only while executing.
int args_match_on_off(uint8_t* flag) {
    if (!args_match_keyword(on_off, match_no_push)) return 0;
    const command_record* r = cmd_last_match();
    parse_set_matched_record(r);
    skip_blanks();
    if (flag && interp().executing()) *flag = uint8_t(r->value);
    return r->value ? 1 : 2;
}

// --- options --------------------------------------------------------------

const command_record* option_element_table() { return option_element; }

namespace {

// One option behind '/' (not "//", which ends the options and stays in the
// text); false when there is none.
bool one_option(const command_record* options) {
    interp_state& s = interp();
    if (interp().cur() != '/' || interp().at(s.scan + 1) == '/') return false;
    ++s.scan;
    parse_set_matched_record(&option_element[1]);
    skip_blanks();
    // A '/' with nothing behind it stays consumed; the option table is marked as the element
    // reached, and the caller's loop ends.
    if (!parse_push(options)) {
        parse_set_matched_record(options);
        return false;
    }
    cmd_dispatch_keyword_in(options);
    return true;
}

}  // namespace

void cmd_parse_options(const command_record* options) {
    // Pushed again after each option, so that the element expected next is once more the '/'
    // prompt.
    parse_push(option_element);
    while (one_option(options)) parse_push(option_element);
}

void cmd_parse_option(const command_record* options) {
    parse_push(option_element);
    // Takes one option at most; a second '/' stays in the text for the caller.
    if (one_option(options)) parse_push(option_element);
}

void cmd_parse_options_in(const command_record* options) {
    interp_state& s = interp();
    // Leaves the parse stack alone, and unlike one_option it hands even a '/' at the end of the
    // text to the dispatcher.
    while (interp().cur() == '/' && interp().at(s.scan + 1) != '/') {
        ++s.scan;
        skip_blanks();
        cmd_dispatch_keyword_in(options);
    }
}

// --- numbers --------------------------------------------------------------

uint64_t text_scan_number(const char** cursor, int radix, int* radix_used) {
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t') ++p;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int r = radix == 0 ? 16 : radix;
    // The prefix overrides the radix asked for, even 10.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        r = 16;
        p += 2;
    } else {
        // A '.' behind the run of hexadecimal digits marks a decimal number.
        const char* q = p;
        while (digit(*q) >= 0) ++q;
        // With radix 0, "100" gives 256 but "100." gives 100.
        if (*q == '.' && q != p) r = 10;
    }
    // Values beyond 64 bits wrap around. Without any digit the result is 0, the same as for a
    // typed 0.
    uint64_t v = 0;
    for (int d = digit(*p); d >= 0 && d < r; d = digit(*++p)) v = v * uint64_t(r) + uint64_t(d);
    // In "100.5" the '.' is not consumed, so the cursor stops on ".5" for the caller to judge.
    if (*p == '.' && (p[1] == 0 || p[1] == ' ' || p[1] == '\t')) ++p;
    if (radix_used) *radix_used = r;
    *cursor = p;
    return v;
}

}  // namespace ksx
