/*
 * Reads one command argument at the interpreter's scan position and turns it into a kind of value
 * the caller's mask asks for. parse_argument sets up the prompts, lets the evaluator return a
 * wider set of types than requested, and converts the outcome step by step; the value stays in
 * par_result() and its type is returned. parse_argument_from_text runs the same read on a text
 * lent to the command buffer for the duration. Address completion isolates the word being typed
 * and turns matching symbol names into choices. Bookmarks and symbols are reached through the
 * function pointers in d.arguments.
 */
#include "debug/argument_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "cli/args.h"
#include "cli/completion.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"

namespace ksx {

bool no_bookmarks(debugger_state&, const char*, address_value*) { return false; }
// 0 stands for "not handled": parse_argument then passes the token on to the evaluator.
int no_symbol_wildcards(debugger_state&, const char*) { return 0; }
void no_symbols_matching(debugger_state&, const char*, void (*)(void*, const char*), void*) {}

namespace {

// The order must match argument_prompt_table and prompt_kinds entry for entry, because one index
// addresses all of them.
enum prompt_index : int {
    pi_header,
    pi_string,
    pi_addressrange,
    pi_address,
    pi_time,
    pi_range,
    pi_value,
    pi_float,
    pi_timerange,
    pi_bitmask,
    pi_format,
    pi_options,
    pi_count,
};

// The kinds that make each prompt active.
constexpr uint32_t prompt_kinds[pi_count] = {
    tm_empty, tm_string, tm_addressrange, tm_address, tm_time, tm_range, tm_hex | tm_integer, tm_float,
    tm_timerange, tm_bitmask, arg_format_prefix, arg_slash_ends,
};

// The evaluator's switches: interpret only, syntax check only, consume the
// separator, soft function failures.
constexpr uint32_t eval_interpret = sw_interpret_only;
constexpr uint32_t eval_check = sw_check_only;
constexpr uint32_t eval_consume = sw_consume_end;
constexpr uint32_t eval_soft_function = sw_soft_function_failed;

// Floats under a time: units of 1/12,800,000,000 s are 1.6e9 x 8.
constexpr uint32_t float_time_factor = 1600000000u;
// The factor is split because 12,800,000,000 does not fit the 32 bits that fp_from_u32 takes.
constexpr int float_time_exponent = 3;

// Flags meant for the reader itself; they are stripped from the mask before its low 16 bits go to
// the evaluator as types.
constexpr uint32_t reader_options = arg_slash_ends | arg_simple_range | arg_no_consume | arg_two_pair_range;

// In text mode no prompt table has been pushed, so there is no record to mark.
void note_matched(uint32_t mask, int index) {
    if (mask & arg_text_mode) return;
    parse_set_matched_record(&argument_prompt_table[index]);
}

// Moves the scan position back to the start of the argument first, so that the error is raised
// there and not behind the text already consumed.
[[noreturn]] void raise_at(int start, const char* key) {
    interp().scan = start;
    raise_cmd_error(key);
}

uint32_t default_program_class(const debugger_state& d) { return d.registers.words[default_program_class_word]; }
uint32_t default_data_class(const debugger_state& d) { return d.registers.words[default_data_class_word]; }

// Space mode: the class resolved against the default classes, and its
// space number taken from the default program class when the text gave
// none (absolute classes and the register spaces keep theirs).
void resolve_in_space_mode(const debugger_state& d, uint32_t mask, address_value& a) {
    if (d.addresses.space_mode == 0) return;
    const uint32_t p = default_program_class(d), dc = default_data_class(d);
    // Taken before the class is resolved, since resolving may rewrite a.mode and the question is
    // what the text itself gave.
    const bool explicit_space = (a.mode & acc_space_mask) != 0;
    // The data flag wins when both space flags are set.
    if (mask & arg_data_space) resolve_data_class(a, p, dc);
    else if (mask & arg_program_space) resolve_program_class(a, p, dc);
    // The low bits of a compressed-code class are its page: only a default
    // class of compressed code gives them (code stopped in plain code has a
    // space number there, or none known).
    const bool page_from_plain = class_part_of(a.mode) == class_cp && class_part_of(p) != class_cp;
    if (!explicit_space && (mask & (arg_program_space | arg_data_space)) && !(a.mode & acc_absolute) &&
        !class_register_space(a.mode) && !page_from_plain)
        a.mode = (a.mode & ~acc_space_mask) | (p & acc_space_mask);
}

// The token from the scan position up to the next character below '!'.
std::string token_at(int start) {
    // The terminating zero ends the token just as a blank does. The unsigned comparison keeps
    // bytes from 0x80 up inside it; "main*,x /A" gives "main*,x".
    const char* p = interp().buffer + start;
    const char* e = p;
    while (static_cast<unsigned char>(*e) >= '!') ++e;
    return std::string(p, size_t(e - p));
}

void skip_blanks_at_scan() { skip_blanks(); }

}  // namespace

constexpr command_record argument_prompt_table[] = {
    cmd_header(),
    cmd_prompt("<string> "),
    cmd_prompt(" <range> ").param(3),
    cmd_prompt("<address>").param(2),
    cmd_prompt(" <time>  "),
    cmd_prompt(" <range> "),
    cmd_prompt(" <value> "),
    cmd_prompt(" <float> "),
    cmd_prompt("<trange> "),
    cmd_prompt("<bitmask>"),
    cmd_symbol("%", " format  "),
    cmd_symbol("/", " options ", "_cbf_options"),
    cmd_end(),
};

uint32_t parse_argument(debugger_state& d, uint32_t mask) {
    interp_state& ip = interp();
    const bool text_mode = (mask & arg_text_mode) != 0;
    // Cleared on every read, so that own_class never survives from an earlier argument.
    d.argument_read = argument_report{};
    // 1. The evaluator's types.
    uint32_t types = mask & 0xFFFFu & ~reader_options;
    // The widened types are converted back further down: a plain range becomes an address range in
    // step 7, a number an address or time in step 9, a float a time in step 11.
    if (types & tm_addressrange) types |= tm_range;
    if (types & tm_address) types |= tm_hex | tm_integer;
    if (types & tm_time) types |= tm_integer | tm_float;
    const bool addresses = (mask & (tm_address | tm_addressrange)) != 0;
    // 2. The prompts.
    if (!text_mode) {
        for (int i = 0; i < pi_count; ++i)
            cmd_table_set_invalid_at(argument_prompt_table, i, (mask & prompt_kinds[i]) ? 0 : 1);
        if (addresses)
            parse_push_with_callback(argument_prompt_table, reinterpret_cast<intptr_t>(&address_completion_callback));
        else
            parse_push(argument_prompt_table);
    }
    expr_result& r = par_result();
    // 3. Options or a format prefix follow.
    const char next = ip.buffer[ip.scan];
    if ((next == '/' && (mask & arg_slash_ends)) || (next == '%' && (mask & arg_format_prefix))) {
        note_matched(mask, next == '/' ? pi_options : pi_format);
        skip_blanks();
        // The '/' or '%' is left for the caller to read; the class is cleared so that no address
        // mode of an earlier result shows through.
        r.value.adr.mode = 0;
        r.type = tm_empty;
        return tm_empty;
    }
    // Kept for the second evaluation and for the errors of the later steps, which are raised at
    // this position.
    const int start = ip.scan;
    // 4. Symbol wildcards.
    if (addresses) {
        // Lets a bookmark name come back from the evaluator as a string; step 10 replaces it by
        // the address. A token containing a quote skips the wildcard lookup.
        if (!(mask & tm_string)) types |= tm_string;
        const std::string token = token_at(start);
        if (!token.empty() && token.find('"') == std::string::npos) {
            // 1 means the token is dealt with: it is skipped and the argument counts as empty. 2
            // abandons the command through raise_quiet. Other answers fall through to the
            // evaluator.
            const int handled = d.arguments.symbol_wildcard_complete(d, token.c_str());
            if (handled == 1) {
                ip.scan = start + int(token.size());
                skip_blanks_at_scan();
                r.type = tm_empty;
                note_matched(mask, pi_header);
                return tm_empty;
            }
            if (handled == 2) raise_quiet();
        }
    }
    // 5. Evaluate.
    uint32_t switches = eval_interpret | ((mask & arg_no_consume) ? 0 : eval_consume);
    if (mask & arg_soft_function) switches |= eval_soft_function;
    uint32_t type = par_expect(types, switches);
    if (type == tm_error) {
        // The text is read again from its start with syntax checking only. That type is returned
        // directly, so none of the conversions below touch the result.
        ip.scan = start;
        return par_expect(types, eval_check | ((mask & arg_no_consume) ? 0 : eval_consume));
    }
    // 6. A simple range.
    if (mask & arg_simple_range) {
        if (type == tm_range) {
            // Four bounds pass as a simple range only if the second pair is all ones: {0x10, 0x1F,
            // ~0, ~0} is cut to two, while {0x10, 0x1F, 0x30, 0x3F} raises the error.
            const bool two_pair = (mask & arg_two_pair_range) && r.value.r.elnumber == 4 &&
                                  r.value.r.elemente[2] == ~0ull && r.value.r.elemente[3] == ~0ull;
            if (two_pair) r.value.r.elnumber = 2;
            else if (r.value.r.elnumber != 2) raise_at(start, "##cbf_simplerange");
        } else if (type == tm_addressrange && r.value.adrr.elnumber != 2) {
            raise_at(start, "##cbf_simplerange");
        }
    }
    // 7. A range where only address ranges are taken.
    if (type == tm_range && (mask & tm_addressrange) && !(mask & tm_range)) {
        // Copied first, so that writing adrr cannot disturb the bounds still to be read. The new
        // addresses carry no class of their own, which step 8 relies on for own_class.
        const range_value range = r.value.r;
        const int n = std::min<int>(range.elnumber, adrrange_bounds_max);
        adrrange_value& out = r.value.adrr;
        out.elnumber = n;
        for (int i = 0; i < n; ++i) {
            out.elemente[i] = address_value{};
            out.elemente[i].kind = debugger_access_mode.kind;
            out.elemente[i].offset = uint32_t(range.elemente[i]);
        }
        type = tm_addressrange;
        r.type = type;
    }
    // 8. Address ranges.
    if (type == tm_addressrange) {
        adrrange_value& ar = r.value.adrr;
        // Must run before the next loop, which can fill in mode bits the text did not give. The
        // conversion to internal units comes last and works on start/end pairs.
        for (int i = 0; i < ar.elnumber; ++i) d.argument_read.own_class |= ar.elemente[i].mode != 0;
        for (int i = 0; i < ar.elnumber; ++i) resolve_in_space_mode(d, mask, ar.elemente[i]);
        for (int i = 0; i + 1 < ar.elnumber; i += 2) address_range_to_internal_units(ar.elemente[i], ar.elemente[i + 1]);
        note_matched(mask, pi_addressrange);
    }
    // 9. A number where no number is taken.
    if ((type == tm_hex || type == tm_integer) && !(mask & (tm_hex | tm_integer))) {
        // With both times and addresses allowed, a tm_integer result becomes a time and a tm_hex
        // result an address. The address made here has mode 0 and is completed in step 12.
        if ((mask & tm_time) && type == tm_integer) {
            r.value.i = int64_t(uint64_t(r.value.i) * uint64_t(time_units_per_second));
            type = tm_time;
        } else {
            const uint32_t offset = uint32_t(r.value.i);
            r.value.adr = address_value{};
            r.value.adr.kind = debugger_access_mode.kind;
            r.value.adr.offset = offset;
            type = tm_address;
        }
        r.type = type;
    }
    // 10. A bookmark name where an address is taken.
    if (type == tm_string && !(mask & tm_string) && addresses) {
        address_value found{};
        // The address found goes through step 12 like a typed one, so a class stored with the
        // bookmark sets own_class.
        if (!d.arguments.bookmark_find_address(d, r.value.s, &found)) raise_at(start, "##emu_bmnotfound");
        r.value.adr = found;
        type = tm_address;
        r.type = type;
    }
    // 11. A float where no float is taken: a time.
    if (type == tm_float && !(mask & tm_float)) {
        const fp_value f = r.value.f;
        const bool negative = float_is_negative(f);
        // The magnitude is scaled and rounded by adding a half, and the sign is put back
        // afterwards, so that negative times mirror positive ones: 0.5 gives 6,400,000,000 units
        // and -0.5 the negative of that. Magnitudes of 2^48 units or more, about 21,990 seconds,
        // raise the overflow error.
        fp_value x = fp_ldexp(fp_mul(fp_abs(f), fp_from_u32(float_time_factor)), float_time_exponent);
        if (!float_less(x, fp_ldexp(fp_one, 48))) raise_at(start, "##conv_ovf");
        int64_t units = fp_to_i64(fp_add(x, fp_half));
        if (negative) units = -units;
        r.value.i = units;
        type = tm_time;
        r.type = type;
    }
    // 12. Addresses.
    if (type == tm_address) {
        // Recorded before the class is resolved, for the same reason as with ranges. Numbers
        // converted in step 9 arrive with mode 0 and so report false.
        d.argument_read.own_class = r.value.adr.mode != 0;
        resolve_in_space_mode(d, mask, r.value.adr);
        address_to_internal_units(r.value.adr);
        note_matched(mask, pi_address);
    }
    // 13. Left out.
    if (type == tm_empty) note_matched(mask, pi_header);
    return type;
}

namespace {

// Lives on the caller's stack, which is enough because the guarded call finishes before the caller
// returns.
struct text_read {
    debugger_state* d;
    uint32_t mask;
};

// The guarded call hands the read its job through the parameter record.
void read_guarded(const command_record* arg) {
    const text_read& job = *static_cast<const text_read*>(arg->ref);
    parse_argument(*job.d, job.mask);
}

}  // namespace

// The value is left in par_result(); the return value is only the outcome of the guarded call.
// Buffer, scan position and execute mode are put back, so a command in progress can call this in
// the middle of its own parsing. With `report` the error flag stays as the read left it; without
// it, the read runs silently and the flag is restored.
int parse_argument_from_text(debugger_state& d, const char* text, uint32_t mask, bool report) {
    interp_state& ip = interp();
    device_record* previous = device_current();
    device_record* own = debugger_device();
    const int saved_mode = ip.execute_mode;
    const int saved_scan = ip.scan;
    const int saved_by = ip.by_program;
    const bool saved_error = ip.cmd_error;
    if (!report) ip.by_program = run_silent;
    std::string saved_text(ip.buffer);
    // Text beyond the buffer size is cut off.
    const size_t n = std::min(std::strlen(text), size_t(cmd_buffer_size));
    std::memcpy(ip.buffer, text, n);
    ip.buffer[n] = 0;
    ip.scan = 0;
    ip.execute_mode = exec_run;
    const text_read job{&d, mask | arg_text_mode};
    command_record call{};
    call.ref = &job;
    if (own && own != previous) device_activate_tables(own);
    // Errors raised by the read have to end here, because the restoring below is ordinary code
    // that an escaping error would skip.
    const int done = cmd_guarded_call(read_guarded, &call);
    // Compares with the device current now, not with `own`, so a switch made during the read is
    // undone too.
    if (previous && device_current() != previous) device_activate_tables(previous);
    std::memcpy(ip.buffer, saved_text.c_str(), saved_text.size() + 1);
    ip.scan = saved_scan;
    ip.execute_mode = saved_mode;
    if (!report) {
        ip.by_program = saved_by;
        ip.cmd_error = saved_error;
    }
    return done;
}

// --- completion of address prompts --------------------------------------------------------------

namespace {

struct completion_job {
    std::string typed;  // the partial word
};

// With "ma" typed, "\\prog\mod\main" is offered as "main". With "Cl" typed, "Cls::get" and
// "Cls::put" both shrink to "Cls", which the unique add lists once.
void add_choice(void* context, const char* name) {
    const completion_job& job = *static_cast<completion_job*>(context);
    std::string text = name;
    // Drop the part before the last '\' ahead of the typed word.
    const size_t typed_at = text.rfind(job.typed);
    // At position 0 there is no path to drop, and typed_at - 1 would wrap around.
    if (typed_at != std::string::npos && typed_at > 0) {
        const size_t slash = text.rfind('\\', typed_at - 1);
        if (slash != std::string::npos) text = text.substr(slash + 1);
    }
    // Cut before a member part.
    const size_t member = text.find("::");
    if (member != std::string::npos) text = text.substr(0, member);
    if (!text.empty() && text[0] == '`') text.erase(0, 1);
    if (!text.empty()) choice_list_add_unique(text.c_str());
}

}  // namespace

// Walks back from the cursor to the nearest delimiter: for "main\fun" at position 8 the typed word
// is "fun" and the pattern "fun*". `position` must not lie beyond the end of the text.
void address_completion(debugger_state& d, const char* text, int position) {
    int start = position;
    while (start > 0) {
        const char c = text[start - 1];
        if (c == '!' || c == '(' || c == '-' || c == '.' || c == '|' || c == '\\') break;
        --start;
    }
    // An empty word offers nothing; its pattern would be a bare "*".
    if (start >= position) return;
    completion_job job{std::string(text + start, size_t(position - start))};
    const std::string pattern = job.typed + "*";
    d.arguments.symbols_matching(d, pattern.c_str(), add_choice, &job);
}

void address_completion_callback(const parse_element*, const char* word) {
    device_record* dev = device_current();
    // The state is taken only from the debugger device; while another device is current, no
    // choices are added.
    debugger_state* d = dev == debugger_device() ? debugger_of(dev) : nullptr;
    if (!d) return;
    address_completion(*d, word, int(std::strlen(word)));
}

}  // namespace ksx
