/*
 * Parses, stores and runs short lists of memory operations that accompany debugger events or a
 * timer. seq_command turns typed text into an access_sequence and then transfers it, and that
 * transfer decides who executes it: the host through seq_run, or the probe through a link request.
 * The executor field keeps the two apart, since seq_run declines whatever the probe has taken
 * over. Sequences of the same access_state share the values saved by GETS for SETS, and the
 * running flag that stops one sequence from starting inside another.
 */
#include "data/access_sequence.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "data/range_access.h"
#include "debug/argument_reader.h"
#include "debug/backend_select.h"
#include "debug/data_values.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"
#include "expr/arg_values.h"

namespace ksx {

// Indexed by seq_kind, so the order of the rows must follow that enumeration. The number is the
// code of the kind in probe requests; 0 means the probe has no such kind, and seq_send then only
// updates `enabled`. The last column allows TARGET.
const seq_kind_row seq_kind_rows[seq_kind_count] = {
    {"D.TIMER", "  timer", 1, true},
    {"D.PROLOG", "  prolog", 2, true},
    {"D.EPILOG", "  epilog", 3, true},
    {"D.STARTUP", "  startup", 4, false},
    {"D.SOFTPROLOG", "  softprolog", 0, false},
    {"D.SOFTEPILOG", "  softepilog", 0, false},
    {"FLASH.PROLOG", "  flashprolog", 0, false},
    {"FLASH.EPILOG", "  flashepilog", 0, false},
};

// Setup for a routine that needs its start address only: the return address and work area that
// run_target_routine also passes are ignored. It pairs with seq_routine_no_restore, as nothing was
// saved that could be put back.
void seq_routine_pc_only(debugger_state& d, uint32_t entry, uint32_t, uint32_t, uint32_t, uint32_t) {
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, entry);
}
void seq_routine_no_restore(debugger_state&) {}

// Back to no sequences and a period of 1000 ms. The routine hooks and host_only are left alone, so
// they outlive a reset. A timer_due of 0 means that the timer is not armed.
void access_state_reset(access_state& s) {
    for (auto& k : s.kinds) k.reset();
    s.saved.clear();
    s.timer_period = 1000 * seq_units_per_ms;
    s.timer_due = 0;
    s.enabled = {};
    s.running = false;
}

namespace {

// Widths of 5 and 7 bytes are refused; this is checked for typed values as well as for format
// prefixes.
bool valid_width(uint32_t w) { return w == 1 || w == 2 || w == 3 || w == 4 || w == 6 || w == 8; }

// The value of n bytes in the target's byte order, and back.
uint64_t bytes_value(const uint8_t* b, int n, bool little) {
    // The bytes 34 12 read as little endian and 12 34 read as big endian both give 0x1234. n must
    // not exceed 8, the size of the result.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(b[little ? i : n - 1 - i]) << (8 * i);
    return v;
}
void value_bytes(uint64_t v, uint8_t* b, int n, bool little) {
    for (int i = 0; i < n; ++i) b[little ? i : n - 1 - i] = uint8_t(v >> (8 * i));
}

// The scan position is moved back first, so that the error refers to the faulty argument and not
// to where parsing happened to stop.
[[noreturn]] void syntax_error_at(int at) {
    interp().scan = at;
    raise_cmd_error("##cbf_serror");
}

// The operation keyword at the scan position (upper case), its length in
// `length`; 0 when the word is none.
uint8_t operation_keyword(int* length) {
    // Only looks ahead: the scan position stays, and the caller adds the length after a match. The
    // length is also written for a word that is no keyword, so the returned type has to be checked
    // first.
    const char* p = interp().buffer + interp().scan;
    int n = 0;
    char word[8] = {};
    while (std::isalpha(uint8_t(p[n])) && n < 6) {
        word[n] = char(std::toupper(uint8_t(p[n])));
        ++n;
    }
    // The word must end here. SETTINGS stops after six letters with a G following, and SET.1 or
    // SET_A go on with a symbol character, so none of them counts as SET.
    if (std::isalnum(uint8_t(p[n])) || p[n] == '.' || p[n] == '_') return seq_op_end;
    *length = n;
    if (!std::strcmp(word, "SET")) return seq_op_set;
    if (!std::strcmp(word, "SETI")) return seq_op_seti;
    if (!std::strcmp(word, "SETS")) return seq_op_sets;
    if (!std::strcmp(word, "GETS")) return seq_op_gets;
    return seq_op_end;
}

address_value read_operation_address(debugger_state& d) {
    skip_blanks();
    const int at = interp().scan;
    // Empty input is accepted by the parser and refused here, which turns a missing address into a
    // syntax error at the place where it should stand.
    if (parse_argument(d, tm_address | tm_empty) != tm_address) syntax_error_at(at);
    address_value a = par_result().value.adr;
    resolve_data_address(d, a);
    return a;
}

}  // namespace

// Reads operations until a word is no operation keyword or the maximum is reached; whatever then
// remains on the line is left for args_end of the caller. `last` is where scanning resumes and
// `text_end` where the stored text ends; they differ only for a SETI without increment.
std::vector<seq_operation> seq_parse_operations(debugger_state& d, std::string* text) {
    interp_state& ip = interp();
    std::vector<seq_operation> ops;
    skip_blanks();
    const int first = ip.scan;
    int last = first;
    int text_end = first;
    const bool little = target_byte_order(d) == 1;
    while (int(ops.size()) < seq_operations_max) {
        skip_blanks();
        const int at = ip.scan;
        int n = 0;
        const uint8_t type = operation_keyword(&n);
        if (type == seq_op_end) break;
        ip.scan += n;
        seq_operation op;
        op.type = type;
        op.address = read_operation_address(d);
        skip_blanks();
        const int data_at = ip.scan;
        data_value_buffer buf;
        if (type == seq_op_set || type == seq_op_seti) {
            parse_data_value_list(d, buf, op.address, dlf_one_value | dlf_bitmasks);
            // The total length must equal the width of the first value, so exactly one value of a
            // supported width passes. This also bounds the copy into op.data, which holds eight
            // bytes.
            if (buf.length == 0 || int(buf.length) != buf.first_width || !valid_width(buf.length) ||
                buf.length > 8)
                syntax_error_at(data_at);
            op.width = uint8_t(buf.length);
            std::memcpy(op.data, buf.data, buf.length);
            if (buf.masked) {
                // The bits the value leaves open keep what memory holds.
                op.masked = 1;
                // The sense is turned round: in op.mask a set bit means that memory keeps its bit,
                // which is how seq_run and the probe request use it.
                for (uint32_t i = 0; i < buf.length; ++i) op.mask[i] = uint8_t(~buf.mask[i]);
            }
            if (type == seq_op_seti) {
                skip_blanks();
                int m = 0;
                const char c = ip.buffer[ip.scan];
                if (c == 0 || c == '/' || operation_keyword(&m) != seq_op_end) {
                    // No increment: the list ends there, without this
                    // operation (what follows is dropped).
                    last = int(std::strlen(ip.buffer));
                    text_end = at;
                    break;
                }
                const int inc_at = ip.scan;
                data_value_buffer inc;
                parse_data_value_list(d, inc, op.address, dlf_one_value);
                if (inc.length == 0 || inc.length > 8) syntax_error_at(inc_at);
                // The increment may be typed in another width or byte order than the data, so it
                // goes through its numeric value. A one-byte 1 for a four-byte big-endian
                // operation becomes 00 00 00 01; a step that is too wide loses its upper bytes.
                const uint64_t step = bytes_value(inc.data, int(inc.length), inc.byte_order == 1);
                value_bytes(step, op.increment, op.width, little);
            }
        } else {
            // The width must be given by a format prefix.
            if (ip.buffer[ip.scan] != '%') syntax_error_at(data_at);
            // GETS and SETS carry no data, so just the prefix is parsed, and a buffer that
            // received bytes is an error.
            parse_data_value_list(d, buf, op.address, dlf_prefixes_only);
            const int w = data_format_width(buf.format);
            if (w < 1 || w > 8 || !valid_width(uint32_t(w)) || buf.length != 0) syntax_error_at(data_at);
            op.width = uint8_t(w);
        }
        ops.push_back(op);
        last = text_end = ip.scan;
    }
    if (text) {
        std::string t(ip.buffer + first, ip.buffer + std::max(first, text_end));
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        *text = t;
    }
    ip.scan = last;
    return ops;
}

// "SET 0x10 0x1 GETS 0x20 %L" becomes two lines, with the blank before GETS replaced by the break.
// Words are compared without regard to case and must be bounded by blanks or the ends of the text,
// so an address prefix such as D: never starts a line.
std::string seq_display_text(const std::string& text) {
    // A line break in front of each operation keyword after the first.
    std::string out;
    size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        const bool word_start = (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t');
        if (word_start && !first && i > 0) {
            size_t n = 0;
            char w[6] = {};
            while (i + n < text.size() && n < 5 && std::isalpha(uint8_t(text[i + n]))) {
                w[n] = char(std::toupper(uint8_t(text[i + n])));
                ++n;
            }
            const bool ends = i + n >= text.size() || text[i + n] == ' ' || text[i + n] == '\t';
            if (ends && (!std::strcmp(w, "SET") || !std::strcmp(w, "SETI") || !std::strcmp(w, "SETS") ||
                         !std::strcmp(w, "GETS"))) {
                while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
                out += '\n';
            }
        }
        // Any first word counts, keyword or not, so the text never begins with a line break.
        if (word_start && std::isalpha(uint8_t(text[i]))) first = false;
        out += text[i];
        ++i;
    }
    return out;
}

// --- the condition -----------------------------------------------------------------

namespace {

// `word` has to be in upper case, since just the text is converted. On a mismatch p stays where it
// was, which lets the callers try one alternative after the other; the end of the text is a
// mismatch too.
bool take(const char*& p, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(uint8_t(p[i])) != word[i]) return false;
    p += n;
    return true;
}

// A number in the current radix ("0x" hexadecimal, a trailing '.' decimal).
bool take_number(const char*& p, uint32_t* out) {
    while (*p == ' ' || *p == '\t') ++p;
    // Demanding a digit first refuses signs and symbols before the scanner sees them.
    if (!std::isxdigit(uint8_t(*p))) return false;
    const char* q = p;
    const uint64_t v = text_scan_number(&q, cmd_radix_mode() == 10 ? 10 : 16);
    // The address, mask and value fields are 32 bits wide; a larger number is refused rather than
    // cut.
    if (q == p || v > 0xFFFFFFFFull) return false;
    p = q;
    *out = uint32_t(v);
    return true;
}

}  // namespace

// Accepts one fixed form and no general expression, because the result must fit the fields of a
// probe request. "(D.L(D:0x1000)&0xFF)==0x01" gives width 4, offset 0x1000, mask 0xFF, sense 1 and
// value 1. Blanks are allowed at both ends and in front of numbers, but not between the other
// symbols.
seq_condition seq_parse_condition(debugger_state& d, const char* text) {
    seq_condition c;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (take(p, "(D.B(")) c.width = 1;
    else if (take(p, "(D.W(")) c.width = 2;
    else if (take(p, "(D.L(")) c.width = 4;
    else raise_cmd_error("##cbf_serror");
    // The access-class prefix: its letters are skipped, the address takes
    // the default data class.
    const char* colon = std::strchr(p, ':');
    if (colon) {
        const char* q = p;
        while (q < colon && std::isalpha(uint8_t(*q))) ++q;
        // The prefix is skipped only if nothing but letters stands before the colon; otherwise p
        // stays and the number parser decides.
        if (q == colon) p = colon + 1;
    }
    uint32_t offset = 0;
    if (!take_number(p, &offset) || *p != ')') raise_cmd_error("##cbf_serror");
    ++p;
    if (*p != '&') raise_cmd_error("##cbf_serror");
    ++p;
    if (!take_number(p, &c.mask)) raise_cmd_error("##cbf_serror");
    if (take(p, ")==")) c.sense = 1;
    else if (take(p, ")!=") || take(p, ")<>")) c.sense = 0;
    else raise_cmd_error("##cbf_serror");
    if (!take_number(p, &c.value)) raise_cmd_error("##cbf_serror");
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) raise_cmd_error("##cbf_serror");
    c.address.kind = adr_kind_std;
    c.address.offset = offset;
    c.address.mode = 0;
    resolve_data_address(d, c.address);
    return c;
}

// --- running on the host ---------------------------------------------------------------

namespace {

// Ends the run after a failed access. The stopped state matters beyond this run: seq_run accepts
// only seq_on, so the sequence does not fail again at every event until it is switched on again.
// The result stays in the record for later display or query.
void stop_with(access_sequence& r, debugger_state& d, int result) {
    r.state = seq_stopped;
    r.result = uint32_t(result);
    emu_set_error(d, result);
    emu_error_report(d);
}

// Offset, class and length must all agree. A value saved with four bytes is not found by a SETS of
// two bytes at the same address.
seq_saved_value* saved_find(access_state& s, const address_value& a, uint32_t length) {
    for (auto& v : s.saved)
        if (v.address.offset == a.offset && v.address.mode == a.mode && v.length == length) return &v;
    return nullptr;
}

void run_target_routine(access_state& s, access_sequence& r, debugger_state& d) {
    const bool little = target_byte_order(d) == 1;
    address_value ret = r.target.code;
    // The routine returns to a software breakpoint 16 bytes before the end of its code range: with
    // a size of 0x100 it lies at offset 0xF0. TARGET enforces a size of at least 16, without which
    // this would fall before the range.
    ret.offset = r.target.code.offset + r.target.code_size - 16;
    uint8_t code[4];
    value_bytes(d.cpu.soft_bp_pattern_word, code, 4, little);
    const int w = mem_write(d, ret, 4, 4, code, mwm_write);
    if (w != link_result_done) emu_raise_error(d, w);
    // The last 256 bytes of the work area are passed separately: 1024 bytes are split into 768 and
    // 256, and an area of 256 bytes or less leaves 0 for the first part.
    const uint32_t area = r.target.work_size > 256 ? r.target.work_size - 256 : 0;
    s.routine.setup(d, r.target.code.offset, ret.offset, r.target.work.offset, area, 256);
    emu_go_request(d, go_mode_go);
    // A true answer means the target still runs after the waiting time. The registers may be
    // restored only once it has stopped, so this raises instead of going on.
    if (emu_wait_stopped(d, seq_routine_wait_ms)) emu_raise_error(d, emu_err_running);
    s.routine.restore(d);
}

}  // namespace

// Runs a sequence on the host, if it is on and assigned to the host. The condition is tested
// first, then the operations go in order, and a target routine comes last, reached only when every
// access before it succeeded. Memory errors stop the sequence through stop_with, whereas errors of
// the target routine are raised to the caller.
void seq_run(access_state& s, debugger_state& d, access_sequence* r) {
    if (!r || r->state != seq_on || r->executor != seq_by_host || s.running) return;
    // Memory accesses and the go request may come back to the sequences, which `running` blocks
    // for every kind. The destructor clears the flag on early returns and exceptions too;
    // otherwise no sequence would ever run again.
    struct running_guard {
        bool& flag;
        explicit running_guard(bool& f) : flag(f) { flag = true; }
        ~running_guard() { flag = false; }
    } guard(s.running);
    // The first run counts as 0, so SETI starts with its plain data. The count rises before the
    // condition is tested, so runs that the condition skips advance the increment as well.
    const uint32_t k = r->runs++;
    const bool little = target_byte_order(d) == 1;
    if (r->condition.width) {
        uint8_t b[4] = {};
        const int res = mem_read(d, r->condition.address, r->condition.width, r->condition.width, b);
        if (res != link_result_done) return stop_with(*r, d, res);
        const uint32_t value = uint32_t(bytes_value(b, r->condition.width, little));
        // With mask 0xF0, value 0x30 and memory 0x35 the masked result is 0x30: a sense of 1 lets
        // the sequence run, a sense of 0 leaves here. Bits of the value outside the mask can never
        // match, since just the memory side is masked.
        if (((value & r->condition.mask) == r->condition.value) != (r->condition.sense == 1)) return;
    }
    for (const seq_operation& op : r->operations) {
        if (op.type == seq_op_end) break;
        uint8_t work[8];
        std::memcpy(work, op.data, 8);
        if (op.type == seq_op_gets) {
            uint8_t b[8] = {};
            const int res = mem_read(d, op.address, op.width, op.width, b);
            if (res != link_result_done) return stop_with(*r, d, res);
            // A repeated GETS overwrites its earlier value, so the table grows only with new
            // locations. When it is full the value is dropped without an error, and a SETS that
            // finds nothing writes nothing.
            if (seq_saved_value* v = saved_find(s, op.address, op.width)) {
                std::memcpy(v->value, b, 8);
            } else if (int(s.saved.size()) < seq_saved_max) {
                seq_saved_value v;
                v.address = op.address;
                v.length = op.width;
                std::memcpy(v.value, b, 8);
                s.saved.push_back(v);
            }
            continue;
        }
        if (op.type == seq_op_sets) {
            const seq_saved_value* v = saved_find(s, op.address, op.width);
            if (!v) continue;
            std::memcpy(work, v->value, 8);
        } else if (op.type == seq_op_seti) {
            const int w = op.width;
            if (w == 2 || w == 3 || w == 4 || w == 8) {
                // Added as one number in target byte order, so that carries pass between bytes.
                // With data 0x0010 and increment 2 the runs write 0x0010, 0x0012, 0x0014. Overflow
                // wraps within the width: 0xFFFF plus 1 gives 0x0000.
                const uint64_t sum = bytes_value(op.data, w, little) + bytes_value(op.increment, w, little) * k;
                value_bytes(sum, work, w, little);
            } else {
                work[0] = uint8_t(op.data[0] + op.increment[0] * k);
            }
        }
        if (op.masked) {
            uint8_t cur[8] = {};
            const int res = mem_read(d, op.address, op.width, op.width, cur);
            if (res != link_result_done) return stop_with(*r, d, res);
            // With op.mask 0x0F, memory 0xAB and data 0x50 the byte written is 0x0B | 0x50 = 0x5B.
            // The read just before is what makes the open bits current.
            for (int i = 0; i < op.width; ++i) work[i] = uint8_t((cur[i] & op.mask[i]) | (work[i] & ~op.mask[i]));
        }
        const int res = mem_write(d, op.address, op.width, op.width, work, mwm_write);
        if (res != link_result_done) return stop_with(*r, d, res);
    }
    if (r->target.set()) run_target_routine(s, *r, d);
}

void seq_run_kind(access_state& s, debugger_state& d, seq_kind k) { seq_run(s, d, s.kinds[k].get()); }

// To be called regularly; it runs the timer sequence when its period has passed. The same
// conditions as in seq_run are tested here first, so that the due time does not move on for a run
// that would be refused.
void seq_timer_tick(access_state& s, debugger_state& d) {
    access_sequence* r = s.kinds[seq_timer].get();
    if (!r || r->state != seq_on || r->executor != seq_by_host || s.running) return;
    if (d.target.system_state < system_state_up) return;
    if (d.target.run_state != run_stopped) {
        const uint32_t cls = r->operations.empty() ? 0 : r->operations[0].address.mode;
        // While the target runs, the class of the first operation decides for the whole sequence
        // whether access is possible. Disarming the timer means that a full period passes after
        // the target stops before the next run.
        if (!(cls & seq_class_runtime)) {
            s.timer_due = 0;
            return;
        }
    }
    const uint32_t now = d.services.ticks_ms();
    // The signed difference survives a wrap of the millisecond counter: now 5 and due 0xFFFFFFF0
    // give +21, which is due.
    if (s.timer_due != 0 && int32_t(now - s.timer_due) < 0) return;
    const uint32_t previous = s.timer_due;
    // Counted from now and not from the old due time, so late ticks do not cause a burst of runs
    // to catch up.
    s.timer_due = now + uint32_t(s.timer_period / seq_units_per_ms);
    // 0 is reserved for the unarmed timer, so a due time that happens to be 0 is shifted by one
    // millisecond.
    if (s.timer_due == 0) s.timer_due = 1;
    // The first tick after arming only sets the due time; running starts one period later.
    if (previous != 0) seq_run(s, d, r);
}

void prolog_run(access_state& s, debugger_state& d) {
    seq_run(s, d, s.kinds[seq_prolog].get());
    if (!s.running) s.saved.clear();
}
void epilog_run(access_state& s, debugger_state& d) { seq_run(s, d, s.kinds[seq_epilog].get()); }
void startup_run(access_state& s, debugger_state& d) { seq_run(s, d, s.kinds[seq_startup].get()); }

// For kinds without a probe code, where seq_send keeps `enabled` equal to the record being on. It
// is a copy, so a state changed without a transfer has no effect here.
void seq_enabled_run(access_state& s, debugger_state& d, seq_kind k) {
    if (s.enabled[k]) seq_run(s, d, s.kinds[k].get());
}

bool seq_soft_enabled(const access_state& s) { return s.enabled[seq_softprolog] || s.enabled[seq_softepilog]; }

// Keeps saved values in step with writes made elsewhere, so that a later SETS does not bring back
// old data.
void seq_saved_update_on_write(access_state& s, const address_value& a, uint32_t length, const uint8_t* data) {
    // Computed in 64 bits, as a range that ends at the top of the 32-bit address space would
    // otherwise wrap to 0.
    const uint64_t first = a.offset, end = uint64_t(a.offset) + length;
    for (seq_saved_value& v : s.saved) {
        if ((v.address.mode & seq_saved_class_mask) != (a.mode & seq_saved_class_mask)) continue;
        // Only values that lie completely inside the written range are updated. Eight bytes
        // written at 0x100 refresh a four-byte value at 0x104 from data + 4; a partial overlap
        // changes nothing.
        if (v.address.offset < first || uint64_t(v.address.offset) + v.length > end) continue;
        std::memcpy(v.value, data + (v.address.offset - a.offset), v.length);
    }
}

bool epilog_probe_active(const access_state& s) {
    const access_sequence* r = s.kinds[seq_epilog].get();
    return r && r->state == seq_on && r->executor == seq_by_probe;
}

// --- transfer --------------------------------------------------------------------------

uint32_t seq_request_build(link_request& r, debugger_state&, const access_sequence* rec, uint8_t code,
                           int64_t period) {
    // A missing record and one that is not on build the same request: no operations, with the kind
    // and period still filled in.
    const bool on = rec && rec->state == seq_on;
    const uint32_t n = on ? uint32_t(rec->operations.size()) : 0;
    const uint32_t length = uint32_t(seq_req_operations + seq_req_operation_size * n);
    // Link requests are reused buffers as far as this function is concerned: everything from the
    // request code on is cleared, so the fields not set below go out as 0.
    std::memset(r.bytes + link_field::request_code, 0, length - link_field::request_code);
    link_set_byte(r, link_field::request_code, seq_request_code);
    link_set_byte(r, seq_req_kind, code);
    link_set_u32(r, seq_req_count, n);
    link_set_u32(r, seq_req_period, uint32_t(uint64_t(period)));
    link_set_u32(r, seq_req_period + 4, uint32_t(uint64_t(period) >> 32));
    if (!on) return length;
    const seq_condition& c = rec->condition;
    link_set_byte(r, 144, c.width);
    link_set_byte(r, 145, c.sense);
    link_set_u32(r, 148, c.address.mode);
    link_set_u32(r, 152, c.address.offset);
    link_set_u32(r, 160, c.mask);
    link_set_u32(r, 168, c.value);
    // Data, mask and increment are copied as raw bytes because they are already in target byte
    // order, while class and offset go through the link's own word format. The three arrays end at
    // byte 40 of the entry, which seq_req_operation_size must cover.
    for (uint32_t i = 0; i < n; ++i) {
        const seq_operation& op = rec->operations[i];
        const size_t at = seq_req_operations + seq_req_operation_size * i;
        link_set_byte(r, at, op.type);
        link_set_byte(r, at + 1, op.width);
        link_set_byte(r, at + 2, op.masked);
        link_set_u32(r, at + 4, op.address.mode);
        link_set_u32(r, at + 8, op.address.offset);
        std::memcpy(r.bytes + at + 16, op.data, 8);
        std::memcpy(r.bytes + at + 24, op.mask, 8);
        std::memcpy(r.bytes + at + 32, op.increment, 8);
    }
    return length;
}

// The short request has room for one operation of one byte and no condition; anything else needs
// the full form through seq_send.
bool seq_timer_short_form(const access_state& s, debugger_state& d) {
    const access_sequence* r = s.kinds[seq_timer].get();
    return (d.backend.flags & seq_hw_simple_timer) && r && r->condition.width == 0 && r->operations.size() == 1 &&
           r->operations[0].width == 1;
}

// Relies on seq_timer_short_form having been true: there must be an operation, and its width of 1
// makes data[0] and increment[0] the complete values. In this form the kind byte carries on or off
// instead of a kind code.
void seq_timer_short_build(link_request& r, const access_sequence& rec, int64_t period) {
    std::memset(r.bytes + link_field::request_code, 0, 44 - link_field::request_code);
    const seq_operation& op = rec.operations[0];
    link_set_byte(r, link_field::request_code, seq_request_code);
    link_set_byte(r, seq_req_kind, rec.state == seq_on ? 1 : 0);
    link_set_u32(r, 16, op.address.offset);
    link_set_u32(r, 20, op.address.mode);
    link_set_u32(r, 32, op.increment[0]);
    link_set_u32(r, 36, uint32_t(period / seq_units_per_ms));
    link_set_u32(r, 40, op.data[0]);
}

namespace {

void send_or_raise(debugger_state& d, link_request& r, uint32_t length, uint32_t reply) {
    const uint8_t result = link_request_send(d, r, request_length(length, reply), 16);
    if (result != link_result_done) {
        // An error described by the reply is preferred. If none is raised from it, the result of
        // the sending is raised itself, so callers never read a reply that did not arrive
        // properly.
        emu_set_error_from_reply(d, result, &r);
        emu_raise_pending_error(d);
        emu_raise_error(d, result ? int(result) : int(emu_err_timeout));
    }
}

// The addresses as the probe takes them: the class resolved and, with the
// MMU on, translated (an untranslatable address fails now).
void resolve_for_probe(debugger_state& d, address_value& a) {
    resolve_data_address(d, a);
    memory_neighbours& nb = d.memory.services;
    if (nb.mmu_on(d)) {
        uint32_t n = 1;
        if (!nb.mmu_translate(d, a, &n)) emu_raise_error(d, emu_err_bus_error);
    }
}

}  // namespace

// Puts the stored sequence into effect and decides who executes it. Kinds without probe code are
// only marked enabled. Otherwise the host takes over if the probe cannot run sequences, if
// host_only is set, or if there is a target routine, which only the host can start. Run count and
// last result begin anew in both of these cases.
void seq_send(access_state& s, debugger_state& d, seq_kind k) {
    const uint8_t code = seq_kind_rows[k].code;
    access_sequence* rec = s.kinds[k].get();
    if (code == 0) {
        s.enabled[k] = rec && rec->state == seq_on;
        return;
    }
    const bool probe_can = (d.backend.flags & seq_hw_probe_runs) != 0 && !s.host_only;
    if (rec) {
        rec->runs = 0;
        rec->result = 0;
        if (!probe_can || rec->target.set()) {
            rec->executor = seq_by_host;
            return;
        }
    } else if (!probe_can) {
        return;
    }
    // Addresses are resolved and translated in a copy. The record keeps them as entered, so that
    // every transfer translates again with the MMU state of that moment.
    access_sequence resolved;
    if (rec && rec->state == seq_on) {
        resolved = *rec;
        if (resolved.condition.width) resolve_for_probe(d, resolved.condition.address);
        for (seq_operation& op : resolved.operations) resolve_for_probe(d, op.address);
    }
    link_request& r = link_request_alloc(d);
    // Without a record the request is still sent, with a count of 0, which is how a reset reaches
    // the probe.
    const uint32_t length =
        seq_request_build(r, d, rec ? &resolved : nullptr, code, k == seq_timer ? s.timer_period : 0);
    if (rec && rec->state != seq_on) link_set_u32(r, seq_req_count, 0);
    if (rec) rec->executor = seq_by_probe;
    send_or_raise(d, r, length, 32);
    // Comes after executor and transfer are settled, because epilog_probe_active depends on them.
    if (k == seq_epilog) emu_send_run_options(d);
}

void seq_send_timer(access_state& s, debugger_state& d) {
    // Disarms the host timer, so a changed period or sequence starts with a full period.
    s.timer_due = 0;
    if (seq_timer_short_form(s, d)) {
        access_sequence& rec = *s.kinds[seq_timer];
        // This executor keeps seq_run and seq_timer_tick away from the sequence. seq_query_state
        // does not ask the probe for it either and answers with the stored state.
        rec.executor = seq_by_probe_timer;
        rec.runs = 0;
        rec.result = 0;
        link_request& r = link_request_alloc(d);
        seq_timer_short_build(r, rec, s.timer_period);
        send_or_raise(d, r, 44, 16);
        return;
    }
    seq_send(s, d, seq_timer);
}

namespace {
void transfer(access_state& s, debugger_state& d, seq_kind k) {
    if (k == seq_timer) seq_send_timer(s, d);
    else seq_send(s, d, k);
}
}  // namespace

// Refreshes run count and state from the probe and returns the state. For sequences executed
// elsewhere the stored state is already current, so no request is sent.
int seq_query_state(access_state& s, debugger_state& d, seq_kind k) {
    access_sequence* rec = s.kinds[k].get();
    if (!rec) return seq_off;
    if (rec->executor != seq_by_probe || seq_kind_rows[k].code == 0) return rec->state;
    link_request& r = link_request_alloc(d);
    std::memset(r.bytes + link_field::request_code, 0, 16 - link_field::request_code);
    link_set_byte(r, link_field::request_code, seq_request_code);
    link_set_byte(r, seq_req_kind, uint8_t(seq_kind_rows[k].code | seq_query_bit));
    send_or_raise(d, r, 16, uint32_t(link_field::data + 16));
    rec->runs = link_u32(r, seq_req_payload);
    // A short reply carries just the run count; state and result then stay as they were.
    if (link_reply_length(d, r) > int(seq_req_payload + 4)) {
        const uint8_t b = link_byte(r, seq_req_payload + 4);
        // From 2 on the byte is an error code and the sequence counts as stopped; 0 and 1 clear
        // the result and leave the state.
        if (b >= 2) {
            rec->state = seq_stopped;
            rec->result = b;
        } else {
            rec->result = 0;
        }
    }
    return rec->state;
}

void seq_resend_all(access_state& s, debugger_state& d) {
    for (int k = seq_timer; k <= seq_softepilog; ++k) {
        access_sequence* rec = s.kinds[k].get();
        if (!rec) continue;
        rec->runs = 0;
        if (rec->state == seq_stopped) {
            rec->state = seq_on;
            transfer(s, d, seq_kind(k));
        }
    }
}

// --- the commands ---------------------------------------------------------------------

namespace {

// Records are created only when there is something to store. ON, OFF and an empty TARGET do not
// create one, so an untouched kind stays a null pointer, which the other functions take as off.
access_sequence& record_of(access_state& s, seq_kind k) {
    if (!s.kinds[k]) s.kinds[k] = std::make_unique<access_sequence>();
    return *s.kinds[k];
}

// The rest of the line as typed (blanks around dropped), consumed.
std::string rest_of_line() {
    interp_state& ip = interp();
    skip_blanks();
    std::string t(ip.buffer + ip.scan);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    ip.scan += int(std::strlen(ip.buffer + ip.scan));
    return t;
}

}  // namespace

// Every subcommand parses into locals first, asks args_end, and changes the state only after that.
// A syntax error or a mere preview therefore leaves the old settings in force. Cases that end with
// break fall through to the transfer, even when nothing changed, while those that return skip it.
void seq_command(access_state& s, debugger_state& d, seq_kind k, int sub) {
    interp_state& ip = interp();
    switch (sub) {
        case seq_cmd_sequence: {
            std::string text;
            std::vector<seq_operation> ops = seq_parse_operations(d, &text);
            if (text.size() > seq_text_max) raise_spec_too_long();
            if (args_end() == exec_preview) return;
            access_sequence& r = record_of(s, k);
            r.operations = std::move(ops);
            r.text = text;
            r.display = seq_display_text(text);
            // Values saved by the earlier prolog do not belong to the new one.
            if (k == seq_prolog) s.saved.clear();
            break;
        }
        case seq_cmd_condition: {
            const int at = ip.scan;
            const std::string text = rest_of_line();
            if (text.empty()) {
                if (args_end() == exec_preview) return;
                break;
            }
            if (text.size() > seq_text_max) raise_spec_too_long();
            seq_condition c;
            try {
                c = seq_parse_condition(d, text.c_str());
            } catch (...) {
                // rest_of_line has consumed the whole line, so without this the error would refer
                // to its end and not to the condition.
                ip.scan = at;
                throw;
            }
            if (args_end() == exec_preview) return;
            // The text must be a valid expression too: evaluated once now.
            parse_argument_from_text(d, text.c_str(), tm_boolean);
            access_sequence& r = record_of(s, k);
            r.condition = c;
            r.condition_text = text;
            if (k == seq_prolog) s.saved.clear();
            break;
        }
        case seq_cmd_target: {
            if (!seq_kind_rows[k].has_target) raise_invalid_command();
            const int at = ip.scan;
            std::vector<address_span> ranges = read_address_ranges(d);
            skip_blanks();
            // The two ranges may come from one call or need a second one. An option or the end of
            // the line means that there is no work range.
            if (ranges.size() < 2 && scan_char() != 0 && scan_char() != '/') {
                std::vector<address_span> more = read_address_ranges(d);
                ranges.insert(ranges.end(), more.begin(), more.end());
            }
            if (ranges.size() > 2) syntax_error_at(at);
            if (args_end() == exec_preview) return;
            if (ranges.empty()) {
                if (s.kinds[k]) s.kinds[k]->target = seq_target{};
                break;
            }
            seq_target t;
            t.code = ranges[0].start;
            // Sizes are rounded down to a multiple of 8: 0x105 becomes 0x100.
            t.code_size = uint32_t(ranges[0].length() & ~uint64_t(7));
            if (ranges.size() == 2) {
                t.work = ranges[1].start;
                t.work_size = uint32_t(ranges[1].length() & ~uint64_t(7));
            } else {
                // With a single range its last 256 bytes become the work area. For 0x1000 bytes at
                // 0x2000 the code keeps 0xF00 bytes and the work area starts at 0x2F00. The range
                // must be larger than 256 bytes, or the subtraction would leave no code.
                if (t.code_size <= 256) syntax_error_at(at);
                t.code_size -= 256;
                t.work = t.code;
                t.work.offset = t.code.offset + t.code_size;
                t.work_size = 256;
            }
            // run_target_routine places its breakpoint 16 bytes before the end of the code, so
            // less than that cannot work. An address without access class is refused as well.
            if (t.code_size < 16 || t.code.mode == 0) syntax_error_at(at);
            record_of(s, k).target = t;
            break;
        }
        case seq_cmd_on:
        case seq_cmd_off:
            if (args_end() == exec_preview) return;
            if (s.kinds[k]) s.kinds[k]->state = sub == seq_cmd_on ? seq_on : seq_off;
            break;
        case seq_cmd_time: {
            skip_blanks();
            const int at = ip.scan;
            if (k != seq_timer) raise_invalid_command();
            const uint32_t type = args_value_typed(tm_time | tm_empty, " <time> ");
            if (type == tm_empty) {
                if (args_end() == exec_preview) return;
                break;
            }
            const int64_t units = par_result().value.i;
            // Fractions of a millisecond are cut off, so half a millisecond becomes 0 and is too
            // small. Negative times are set to -1 and fail the same test.
            const int64_t ms = units < 0 ? -1 : units / seq_units_per_ms;
            if (ms < 1) {
                ip.scan = at;
                raise_cmd_error("##cbf_valtoosmall");
            }
            if (ms > seq_period_max_ms) {
                ip.scan = at;
                raise_cmd_error("##cbf_valtoolarge");
            }
            if (args_end() == exec_preview) return;
            s.timer_period = ms * seq_units_per_ms;
            break;
        }
        case seq_cmd_reset:
            if (args_end() == exec_preview) return;
            // The record goes first; the transfer below then finds none and sends an empty
            // sequence, or clears `enabled` for kinds without probe code.
            s.kinds[k].reset();
            if (k == seq_timer) s.timer_period = 1000 * seq_units_per_ms;
            if (k == seq_prolog) s.saved.clear();
            break;
        default:
            return;
    }
    transfer(s, d, k);
}

}  // namespace ksx
