// The task-definition file's records and the byte-code interpreter.
#include "osaware/taskdef.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "osaware/task_model.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

// Record types of the file.
enum taskdef_record : uint8_t {
    // A record of type 0 ends the scan in `taskdef_load` before its length word is looked at, but
    // four bytes must still be present, or the file is rejected as damaged.
    tdr_end = 0,
    tdr_command = 1,
    tdr_id_hook = 2,
    tdr_name_hook = 3,
    tdr_function = 7,
    tdr_trace_hook = 8,
    tdr_stack_hook = 9,
    tdr_state_hook = 10,
    tdr_reloc_hook = 11,
    tdr_list_hook = 12,
};

// Opcodes.
enum taskdef_op : uint8_t {
    op_end = 0x00,
    op_run_target = 0x06,
    op_branch = 0x10,
    op_gosub = 0x11,
    op_argument = 0x12,
    op_args_end = 0x13,
    op_read = 0x20,
    op_write = 0x21,
    op_trace = 0x22,
    op_breakpoint = 0x23,
    op_class = 0x24,
    op_load_imm = 0x30,
    op_load_arg = 0x31,
    op_load = 0x32,
    op_save = 0x33,
    op_arith = 0x34,
    op_entry = 0x3e,
    op_return = 0x3f,
    op_print = 0x40,
    op_advance = 0x41,
    op_newline = 0x42,
    op_text = 0x43,
    op_attribute = 0x44,
    op_user_error = 0x45,
    op_eval = 0x46,
    op_symbol = 0x47,
    op_entry_texts = 0x48,
    op_task_name = 0x49,
};

// Bounds of one run: executed instructions and subroutine depth.
constexpr long taskdef_step_limit = 1'000'000;
// Depth starts at 0 and is tested with greater-than, so 64 nested gosubs run and the 65th fails.
// This bounds the native stack, since `run` calls itself for each gosub.
constexpr int taskdef_depth_limit = 64;
// As an int32_t this is the smallest value, which leaves zero and small negative record numbers
// usable as real ones.
constexpr uint32_t no_record = 0x80000000u;
constexpr int taskdef_column_max = 4096;

// A run that cannot go on: ended as failed (result 0).
struct run_failed {};

// Numbers inside the definition file are little-endian whatever the host or the target is. They
// are put together byte by byte, because instructions and records may start at odd offsets.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

const char* const month_names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// State of one `taskdef_run`, shared by all subroutine levels of that run. The accumulator is not
// here but in `t.def.acc`, as it has to outlive the run. `code` and `base` are borrowed pointers,
// so neither the loaded file nor the caller's area may be moved or resized while a run is going
// on.
struct machine {
    task_state& t;
    taskdef_context* ctx;
    const uint8_t* code;
    size_t code_size;
    uint8_t* base;
    // Size of the whole variable area. Subroutines get a shifted start offset but are checked
    // against this same end.
    size_t base_size;
    uint32_t cls = 0;
    // Counted over all subroutine levels and not set back by a gosub, so nesting cannot stretch
    // the step limit.
    long steps = 0;
    // The held trace record.
    int32_t record_number = int32_t(no_record);  // the record held
    int32_t selected = int32_t(no_record);       // the record the trace opcodes select
    trace_record record{};
    // A byte the program can attach to the held record and read back as trace field 6. It belongs
    // to that record, so `hold` zeroes it when another record is read.
    uint8_t scratch = 0;

    // The instruction bytes [pc, pc + n) must lie in the file.
    const uint8_t* fetch(uint32_t pc, size_t n) const {
        // The first test keeps the subtraction from wrapping, and comparing `n` with the remaining
        // bytes avoids an overflow that `pc + n` could have near the top of the range.
        if (pc >= code_size || n > code_size - pc) throw run_failed{};
        return code + pc;
    }
    // Length of a NUL-terminated text in the file at pc (the NUL counted).
    size_t text_length(uint32_t pc) const {
        for (size_t i = pc; i < code_size; ++i)
            if (!code[i]) return i - pc + 1;
        // Reached when no NUL follows before the end of the file, and also when pc is already
        // behind the end, as the loop then does not start.
        throw run_failed{};
    }
    // Bytes [o, o + n) of the variable area at `area`.
    uint8_t* var(size_t area, int64_t o, size_t n) const {
        // The sum is done in 64 bits so that a 32-bit offset taken from a variable cannot wrap
        // back into the area. With an area of 1024 bytes, frame 1000 and offset 24, a 4-byte
        // access gives at = 1024, and 1024 + 4 > 1024 fails the run.
        const int64_t at = int64_t(area) + o;
        if (at < 0 || uint64_t(at) + n > base_size) throw run_failed{};
        return base + at;
    }
    // The interpreter's own variables are kept in host byte order, in contrast to bytes read from
    // the target, which go through `target_value`. The memcpy allows unaligned offsets.
    uint32_t word(size_t area, int64_t o) const {
        uint32_t v;
        std::memcpy(&v, var(area, o, 4), 4);
        return v;
    }
    void set_word(size_t area, int64_t o, uint32_t v) const { std::memcpy(var(area, o, 4), &v, 4); }
    bool big() const { return t.platform.big_endian(t.platform.context); }
    // Reads n bytes in the target's byte order: 12 34 gives 0x1234 on a big-endian target and
    // 0x3412 on a little-endian one. With n below 4 the upper bits are zero; sign extension is
    // left to the load opcode.
    uint32_t target_value(const uint8_t* p, int n) const {
        uint32_t v = 0;
        if (big())
            for (int i = 0; i < n; ++i) v = v << 8 | p[i];
        else
            for (int i = n; i-- > 0;) v = v << 8 | p[i];
        return v;
    }
    // The inverse of `target_value`. Bits of v that do not fit into n bytes are dropped.
    void put_target_value(uint8_t* p, int n, uint32_t v) const {
        for (int i = 0; i < n; ++i) {
            const int shift = big() ? 8 * (n - 1 - i) : 8 * i;
            p[i] = uint8_t(v >> shift);
        }
    }

    // --- output -----------------------------------------------------------------------
    void put(const std::string& s) {
        // Text is written over what stands at the current column, not inserted: "XY" at column 2
        // of "abcdef" gives "abXYef". Without an output nothing happens, so code with print
        // opcodes can also run where there is no window.
        taskdef_output* o = ctx ? ctx->out : nullptr;
        if (!o) return;
        if (o->text_mode) {
            // The gap up to the column is filled with blanks first. `std::string::replace` throws
            // when its start lies behind the end of the string.
            if (int(o->text.size()) < o->column) o->text.resize(size_t(o->column), ' ');
            // The replaced length is cut to what is left of the string, so a text running over the
            // end extends it: "XYZ" at column 2 of "abc" gives "abXYZ".
            o->text.replace(size_t(o->column), std::min(s.size(), o->text.size() - size_t(o->column)), s);
            if (o->text.size() > 256) o->text.resize(256);
            o->column += int(s.size());
            if (o->column > 256) o->column = 256;
            return;
        }
        // Columns past the widest window line are dropped.
        if (o->line < 0 || o->column > taskdef_column_max) return;
        // Lines are created on demand; lines skipped on the way come out as empty strings.
        if (size_t(o->line) >= o->lines.size()) o->lines.resize(size_t(o->line) + 1);
        std::string& l = o->lines[size_t(o->line)];
        if (int(l.size()) < o->column) l.resize(size_t(o->column), ' ');
        l.replace(size_t(o->column), std::min(s.size(), l.size() - size_t(o->column)), s);
        o->column += int(s.size());
    }
    // Prints one value followed by a separating blank. The low half of the attribute word is
    // cleared in between, so an attribute set by `op_attribute` lasts for one field, while the
    // upper half written by the entry opcodes stays.
    void field(const std::string& s) {
        put(s);
        if (ctx && ctx->out) ctx->out->attribute &= 0xffff0000u;
        put(" ");
    }
    // Cuts or fills to exactly w characters. A width of 0 leaves the text as it is.
    static std::string padded(std::string s, int w) {
        if (w > 0 && int(s.size()) > w) s.resize(size_t(w));
        if (int(s.size()) < w) s.append(size_t(w - int(s.size())), ' ');
        return s;
    }

    // --- trace records ----------------------------------------------------------------
    void hold(int32_t n) {
        // Consecutive trace opcodes on the same record cost one read of the trace source. The
        // number is stored after a successful read; a failed read ends the run, so the cleared
        // record is not used afterwards.
        if (record_number == n) return;
        if (!ctx || !ctx->reader) throw run_failed{};
        trace_record_clear(record);
        if (trace_source_read(*ctx->reader, n, record, trf_all) != trr_ok) throw run_failed{};
        record_number = n;
        scratch = 0;
    }
    uint32_t trace_field(int f) {
        if (selected == int32_t(no_record)) throw run_failed{};
        hold(selected);
        switch (f) {
        case 0:
            // Yields 0 for no cycle, 1 for a cycle without the data-access bits and 2 with them.
            // For cycle words 0x01, 0x41 and 0x40 the answers are 1, 2 and 0: the last has no bit
            // of the any-cycle mask, and that test comes first.
            if (!(record.cycle & task_rec_any_cycle)) return 0;
            return (record.cycle & task_rec_data_access) ? 2 : 1;
        case 1: return record.address.offset;
        case 2: return record.size;
        case 3: return uint32_t(task_record_value(record));
        case 4:
        case 5:
            if (!ctx || !ctx->reader) throw run_failed{};
            // Field 4 asks for a 4-byte value and field 5 for a 2-byte one. The reader is passed
            // along with the record number, so the helper can look at the trace itself.
            return task_decode_written(t, *ctx->reader, record_number, f == 4 ? 4 : 2);
        case 6: return scratch;
        case 7: return record.status >> 4;
        default: throw run_failed{};
        }
    }

    // --- the loop ---------------------------------------------------------------------
    uint32_t run(uint32_t pc, size_t area, int depth);
    void argument(uint32_t pc, size_t area, uint32_t& acc, uint32_t& next);
    uint32_t print(uint32_t pc, size_t area, uint32_t acc);
    // Appends an instruction and the accumulator to the ring while tracing is on. `run` calls it
    // for the end, return, branch, gosub, load and save opcodes; the others leave no entry. Loads
    // call it after the accumulator has changed, so the entry shows the loaded value.
    void trace_insn(uint32_t pc, uint32_t acc) {
        taskdef_state& d = t.def;
        if (!d.tracing) return;
        // The ring is allocated at the first traced instruction, so a session that does not trace
        // pays nothing for it.
        if (d.trace.size() != size_t(taskdef_trace_entries)) d.trace.assign(taskdef_trace_entries, {});
        taskdef_trace_entry& e = d.trace[d.trace_next];
        // Near the end of the file fewer than 8 bytes can be copied; the rest of the entry must
        // then read as zero and not as bytes of the entry it replaces.
        std::memset(e.insn, 0, 8);
        std::memcpy(e.insn, code + pc, std::min<size_t>(8, code_size - pc));
        e.acc = acc;
        if (++d.trace_next == d.trace.size()) {
            d.trace_next = 0;
            d.trace_wrapped = true;
        }
    }
};

// Decides a branch. Conditions 1 and 3 to 7 compare with the immediate, the ordered ones as signed
// numbers. Conditions 2, 8 and 9 use the same four bytes differently, so `imm` means nothing for
// them. Condition 0 and unknown codes branch unconditionally.
bool compare_branch(uint8_t cond, uint32_t acc, uint32_t imm, const machine& m, size_t area, const uint8_t* p) {
    const int32_t a = int32_t(acc), i = int32_t(imm);
    switch (cond) {
    case 1: return acc == imm;
    case 2: {
        const taskdef_output* o = m.ctx ? m.ctx->out : nullptr;
        return o && !o->text_mode && o->line + p[4] <= o->first_visible;
    }
    case 3: return acc != imm;
    case 4: return a < i;
    case 5: return a >= i;
    case 6: return a > i;
    case 7: return a <= i;
    case 8:
    case 9: {
        // The limits are not immediates but variables, whose offsets stand in the two halves of
        // the immediate. Both limits belong to the range.
        const int32_t lo = int32_t(m.word(area, le16(p + 4))), hi = int32_t(m.word(area, le16(p + 6)));
        const bool inside = lo <= a && a <= hi;
        return cond == 8 ? inside : !inside;
    }
    default: return true;
    }
}

// Takes one argument of the command line as p[1] directs, leaves the result in the accumulator and
// the offset behind the instruction in `next`. The instruction length differs by form, so the
// caller cannot compute it.
void machine::argument(uint32_t pc, size_t area, uint32_t& acc, uint32_t& next) {
    const uint8_t* p = fetch(pc, 2);
    switch (p[1]) {
    case 1:
        // Done for its bounds check alone: a truncated instruction must fail before the command
        // line is touched.
        fetch(pc, 12);
        acc = task_parse_argument(t);
        next = pc + 12;
        return;
    // A keyword from a list. The instruction is a 2-byte head and a 10-byte prompt, followed by
    // entries of a 10-byte keyword and a 4-byte value.
    case 2: {
        p = fetch(pc, 12);
        // One byte more than the field, so a prompt that fills all 10 bytes is still terminated.
        char prompt[11] = {};
        std::memcpy(prompt, p + 2, 10);
        // The table: 14-byte entries up to one whose first byte is 0.
        uint32_t e = pc + 12;
        std::vector<uint32_t> entries;
        for (;;) {
            const uint8_t* q = fetch(e, 14);
            if (!q[0]) break;
            entries.push_back(e);
            e += 14;
        }
        // The closing entry has the full 14 bytes too, although its first byte alone ends the
        // table. With pc = 100 and two entries at 112 and 126, the closing one is at 140 and the
        // next instruction at 154.
        next = e + 14;
        std::string w;
        args_word_into(prompt, w, 9, nullptr);
        // The typed word is folded to upper case but the table is not, so a keyword stored with
        // lower-case letters is not matched.
        for (char& c : w) c = char(std::toupper(uint8_t(c)));
        if (w.empty()) {
            // An omitted argument takes the value of the first entry, which makes the order of the
            // table matter; an empty table gives 0.
            acc = entries.empty() ? 0 : le32(code + entries[0] + 10);
            return;
        }
        for (uint32_t at : entries) {
            char k[11] = {};
            std::memcpy(k, code + at, 10);
            if (w == k) {
                acc = le32(code + at + 10);
                return;
            }
        }
        // This call must not return, as the code of the next case follows without a break.
        raise_cmd_error("##task_unenum");
    }
    // An argument of free type: it is stored at a variable, and the accumulator tells the kind, 0
    // for none, 1 for a number or address and 2 for a text.
    case 3: {
        p = fetch(pc, 16);
        const uint16_t o = le16(p + 2);
        const uint8_t limit = p[4];
        // The length is not needed here; the call makes sure that the text in the instruction is
        // terminated within the file.
        text_length(pc + 6);
        const uint32_t type = args_value_checked(tm_int | tm_address | tm_string | tm_empty | av_address);
        const expr_result& r = par_result();
        next = pc + 16;
        if (type == tm_empty) {
            set_word(area, o, 0);
            acc = 0;
        } else if (type == tm_string) {
            const size_t n = std::strlen(r.value.s);
            // The limit does not count the NUL, so the byte code has to reserve limit + 1 bytes at
            // the variable.
            if (n > limit) raise_cmd_error("##cbf_valtoolarge");
            std::memcpy(var(area, o, n + 1), r.value.s, n + 1);
            acc = 2;
        } else {
            // An address loses its access class and a number its upper 32 bits, since a variable
            // is one 32-bit word.
            set_word(area, o, type == tm_address ? r.value.adr.offset : uint32_t(r.value.i));
            acc = 1;
        }
        return;
    }
    // A plain number with a prompt, for form 0 and for codes without a case of their own.
    default: {
        p = fetch(pc, 12);
        char prompt[11] = {};
        std::memcpy(prompt, p + 2, 10);
        args_value_prompted(prompt, 0);
        acc = uint32_t(args_value_number());
        next = pc + 12;
        return;
    }
    }
}

// Print forms; returns the offset behind the instruction.
uint32_t machine::print(uint32_t pc, size_t area, uint32_t acc) {
    const uint8_t* p = fetch(pc, 2);
    const uint8_t form = p[1];
    const uint8_t w = pc + 2 < code_size ? p[2] : 0;
    char b[64];
    switch (form) {
    case 0:
        // Eight digits are handled apart because shifting a 32-bit one by 32 bits is undefined.
        // Four digits of 0x12345 are masked with 0xFFFF and print as 2345. Other widths print an
        // empty field, which still puts its separator.
        if (w == 2 || w == 4 || w == 8) {
            std::snprintf(b, sizeof b, "%0*X", int(w), w == 8 ? acc : acc & ((1u << (4 * w)) - 1));
            field(b);
        } else {
            field("");
        }
        return pc + 3;
    case 1:
        std::snprintf(b, sizeof b, "%d.", int32_t(acc));
        // Right-aligned to w digits plus the decimal point: 42 with w = 4 has three characters and
        // gets two blanks in front. A longer number is not cut.
        field(std::string(size_t(std::max(0, int(w) + 1 - int(std::strlen(b)))), ' ') + b);
        return pc + 3;
    case 2:
        field(task_hex8(acc));
        return pc + 3;
    case 4: {
        p = fetch(pc, 5);
        // A count byte of 0 stands for 256. The bytes are printed as they are, including zeros;
        // form 12 is the one that stops at a NUL.
        const size_t n = p[4] ? p[4] : 256;
        const uint8_t* s = var(area, le16(p + 2), n);
        field(std::string(reinterpret_cast<const char*>(s), n));
        return pc + 5;
    }
    case 5:
        // Seconds as a time of day with the hours taken modulo 100, so the field keeps its width:
        // 3725 prints as 01:02:05.
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", (acc / 3600) % 100, (acc / 60) % 60, acc % 60);
        field(b);
        return pc + 2;
    case 6: {
        // A table of mask, value and text with e bytes per entry. Eight bytes go to the two
        // numbers, so an entry under 9 bytes would have no room for a text.
        const uint32_t e = w;
        if (e < 9) throw run_failed{};
        uint32_t at = pc + 4;
        std::string chosen;
        bool found = false;
        // The scan goes on after a match, because the offset of the next instruction is known only
        // once the entry with mask 0 is found. That entry also holds the default text. The first
        // match wins: mask 0x0F with value 3 matches an accumulator of 0x23.
        for (;;) {
            const uint8_t* q = fetch(at, e);
            const uint32_t mask = le32(q), value = le32(q + 4);
            std::string text(reinterpret_cast<const char*>(q + 8), strnlen(reinterpret_cast<const char*>(q + 8), e - 8));
            if (mask == 0) {
                if (!found) chosen = text;
                at += e;
                break;
            }
            if (!found && (mask & acc) == value) {
                chosen = text;
                found = true;
            }
            at += e;
        }
        field(chosen);
        return at;
    }
    case 7: {
        p = fetch(pc, 4);
        const uint32_t e = w, n = p[3];
        if (e == 0) throw run_failed{};
        // All n + 1 texts are checked at once, so the chosen one needs no further test.
        fetch(pc + 4, size_t(n + 1) * e);
        // Text 0 is the one for values out of range, and the texts for 0 to n - 1 follow it. With
        // n = 3, a value of 0 picks text 1 and a value of 3 picks text 0.
        const uint32_t index = acc < n ? acc + 1 : 0;
        const char* s = reinterpret_cast<const char*>(code + pc + 4 + index * e);
        field(std::string(s, strnlen(s, e)));
        return pc + 4 + (n + 1) * e;
    }
    case 8: {
        if (w == 0) throw run_failed{};
        // The width is a single byte, so at most 255 bytes are read into this buffer.
        uint8_t buf[256];
        if (!t.platform.read(t.platform.context, acc, cls, buf, w)) {
            // Both this and a broken instruction end with result 0; the error state is what tells
            // a caller that target memory was the reason.
            t.def.mem_error = 2;
            throw run_failed{};
        }
        field(padded(std::string(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), w)), w));
        return pc + 3;
    }
    case 9: field(padded(t.platform.symbolic_address(t.platform.context, acc, w), w)); return pc + 3;
    case 10:
        // Here the time is packed with one byte per part, unlike the seconds of form 5: 0x0C1E2D
        // prints as 12:30:45.
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", (acc >> 16) & 0xff, (acc >> 8) & 0xff, acc & 0xff);
        field(b);
        return pc + 2;
    case 11: {
        p = fetch(pc, 6);
        // Both operands are indirect: one variable holds the offset of the text and another its
        // length, which is cut to 256.
        size_t n = word(area, le16(p + 4));
        if (n > 256) n = 256;
        const uint32_t at = word(area, le16(p + 2));
        const uint8_t* s = var(area, at, n);
        field(std::string(reinterpret_cast<const char*>(s), n));
        return pc + 6;
    }
    case 12: {
        p = fetch(pc, 5);
        const size_t n = p[4] ? p[4] : 256;
        const uint16_t o = le16(p + 2);
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            // Checked byte by byte, so a text close to the end of the area prints as long as its
            // NUL comes before the end, even if the full width would reach beyond.
            const uint8_t c = *var(area, int64_t(o) + int64_t(i), 1);
            if (!c) break;
            s += char(c);
        }
        field(padded(s, int(n)));
        return pc + 5;
    }
    case 13: field(taskdef_date_text(acc)); return pc + 3;
    case 14: field(padded(t.platform.symbol_name_at(t.platform.context, acc, w), w)); return pc + 3;
    case 15: field(padded(task_name_of_id(t, acc), w)); return pc + 3;
    default: throw run_failed{};
    }
}

// Executes from pc until a return or an end. The result is the offset behind a return opcode, or 0
// when the program ended. A gosub reads the 0 as an order to stop as well, while the callers of
// `taskdef_run` use a non-zero result as the place where more code or data follows.
uint32_t machine::run(uint32_t pc, size_t area, int depth) {
    if (depth > taskdef_depth_limit) throw run_failed{};
    // Every run begins with the initial class and no record held.
    cls = taskdef_initial_class(t);
    t.def.mem_error = 0;
    record_number = int32_t(no_record);
    // Set at the outermost level alone, so a subroutine that moves on to the next record leaves
    // its caller at that record too. Without a context nothing is selected and the trace opcodes
    // fail.
    if (depth == 0 && ctx) selected = ctx->record;
    uint32_t& acc = t.def.acc;
    for (;;) {
        // Ends programs that loop forever, such as a taken branch with distance 0.
        if (++steps > taskdef_step_limit) throw run_failed{};
        // One byte is checked here to get the opcode; each opcode then checks its own full length
        // before it uses operands.
        const uint8_t* p = fetch(pc, 1);
        const uint8_t op = p[0];
        switch (op) {
        case op_end:
            trace_insn(pc, acc);
            // Reaching an end opcode switches the trace off, so the ring keeps what led up to it
            // instead of being overwritten by later runs.
            t.def.tracing = false;
            return 0;
        case op_return:
            trace_insn(pc, acc);
            return pc + 1;
        case op_branch: {
            p = fetch(pc, 8);
            trace_insn(pc, acc);
            // The distance counts from the start of the branch, not from the instruction after it:
            // at pc 200, a distance of -40 continues at 160.
            const int16_t dist = int16_t(le16(p + 2));
            if (compare_branch(p[1], acc, le32(p + 4), *this, area, p)) {
                const int64_t to = int64_t(pc) + dist;
                if (to < 0) throw run_failed{};
                pc = uint32_t(to);
            } else {
                pc += 8;
            }
            break;
        }
        case op_gosub: {
            p = fetch(pc, 6);
            trace_insn(pc, acc);
            const int64_t to = int64_t(pc) + int16_t(le16(p + 2));
            // The callee's frame is the caller's frame moved by a signed distance, so parameters
            // can be passed by letting the frames overlap. A frame exactly at the end of the area
            // is accepted, for a subroutine without variables.
            const int64_t sub_area = int64_t(area) + int16_t(le16(p + 4));
            if (to < 0 || sub_area < 0 || uint64_t(sub_area) > base_size) throw run_failed{};
            // The subroutine starts without a held record; the caller's
            // record comes back with its scratch byte.
            const int32_t keep_number = record_number;
            const trace_record keep_record = record;
            const uint8_t keep_scratch = scratch;
            // An end opcode inside a subroutine ends the whole program, through all levels.
            if (!run(uint32_t(to), size_t(sub_area), depth + 1)) return 0;
            // Just the held record is put back. The access class and the selected record stay as
            // the subroutine left them, so a caller that needs another class has to set it again.
            record_number = keep_number;
            record = keep_record;
            scratch = keep_scratch;
            pc += 6;
            break;
        }
        case op_argument: {
            uint32_t next = 0;
            argument(pc, area, acc, next);
            pc = next;
            break;
        }
        case op_args_end:
            // In a preview the program stops here, before the opcodes that act. Byte code
            // therefore takes all its arguments first and does its work behind this opcode.
            if (args_end() == exec_preview) return 0;
            pc += 1;
            break;
        case op_user_error: {
            fetch(pc, 3);
            const size_t n = text_length(pc + 2);
            // The length counts the NUL, which is left out of the message. The raise leaves the
            // run for good: `taskdef_run` catches `run_failed` alone, so messages reach the
            // command layer.
            msg_set_param(0, std::string(reinterpret_cast<const char*>(code + pc + 2), n - 1));
            raise_message("#task_usrferr");
        }
        case op_load_imm:
            p = fetch(pc, 8);
            acc = le32(p + 4);
            trace_insn(pc, acc);
            pc += 8;
            break;
        case op_load_arg:
            p = fetch(pc, 8);
            // An index beyond the 20 configuration values reads as 0 and does not fail the run.
            acc = p[4] < task_config_args ? t.config_args[p[4]] : 0;
            trace_insn(pc, acc);
            pc += 8;
            break;
        case op_load: {
            p = fetch(pc, 8);
            const uint16_t o = le16(p + 2);
            // Modes 0 to 6 read the variable at o, modes 7 to 9 use that variable as a pointer,
            // and modes 10 to 14 use the accumulator as the pointer. Pointers are offsets in the
            // current frame, not target addresses.
            switch (p[1]) {
            case 0: acc = word(area, o); break;
            case 1: acc = *var(area, o, 1); break;
            case 2: acc = target_value(var(area, o, 2), 2); break;
            case 4: acc = target_value(var(area, o, 4), 4); break;
            // Sign-extended, so a byte of 0xFE becomes 0xFFFFFFFE and compares as -2 in the signed
            // branches.
            case 5: acc = uint32_t(int32_t(int8_t(*var(area, o, 1)))); break;
            case 6: acc = uint32_t(int32_t(int16_t(target_value(var(area, o, 2), 2)))); break;
            case 7: acc = word(area, word(area, o)); break;
            case 8: {
                // A 16-bit variable in host byte order, as save mode 8 writes it. Target data
                // needs mode 2, 6 or 12 instead.
                uint16_t v;
                std::memcpy(&v, var(area, word(area, o), 2), 2);
                acc = v;
                break;
            }
            case 9: acc = *var(area, word(area, o), 1); break;
            case 10: acc = word(area, acc); break;
            case 11: acc = *var(area, acc, 1); break;
            case 12: acc = target_value(var(area, acc, 2), 2); break;
            case 14: acc = target_value(var(area, acc, 4), 4); break;
            default: throw run_failed{};
            }
            trace_insn(pc, acc);
            pc += 8;
            break;
        }
        case op_save: {
            p = fetch(pc, 4);
            // Saving leaves the accumulator as it is, so one value can be stored several times in
            // a row.
            trace_insn(pc, acc);
            const uint16_t o = le16(p + 2);
            switch (p[1]) {
            case 0: set_word(area, o, acc); break;
            case 1: *var(area, o, 1) = uint8_t(acc); break;
            case 2: put_target_value(var(area, o, 2), 2, acc); break;
            case 4: put_target_value(var(area, o, 4), 4, acc); break;
            // Modes 7 to 9 store through a pointer variable and pair with the load modes of the
            // same numbers.
            case 7: set_word(area, word(area, o), acc); break;
            case 8: {
                const uint16_t v = uint16_t(acc);
                std::memcpy(var(area, word(area, o), 2), &v, 2);
                break;
            }
            case 9: *var(area, word(area, o), 1) = uint8_t(acc); break;
            default: throw run_failed{};
            }
            pc += 4;
            break;
        }
        case op_arith: {
            p = fetch(pc, 8);
            const uint16_t o = le16(p + 2);
            const uint32_t imm = le32(p + 4);
            uint32_t next = pc + 8;
            switch (p[1]) {
            // Additions, subtractions and multiplications run on unsigned words and wrap at 32
            // bits, which gives the right bits for signed values too.
            case 0: acc += word(area, o); break;
            case 1: acc += imm; break;
            case 2: acc -= word(area, o); break;
            case 3: acc = 0u - acc; break;
            case 4: acc *= word(area, o); break;
            case 5: acc *= imm; break;
            case 6:
            case 7: {
                const int32_t d = int32_t(p[1] == 6 ? word(area, o) : imm);
                // Division is signed and truncates toward zero, so -7 / 2 is -3. Both cases that
                // C++ leaves undefined, a zero divisor and the smallest number divided by -1, end
                // the run.
                if (d == 0 || (d == -1 && int32_t(acc) == INT32_MIN)) throw run_failed{};
                acc = uint32_t(int32_t(acc) / d);
                break;
            }
            case 8: {
                const uint16_t o2 = le16(p + 4), n = le16(p + 6);
                // Compares two texts of the area over at most n bytes and stops at the first NUL.
                // The result is the difference of the first unequal bytes, and 0 when n is 0.
                int r = 0;
                for (uint32_t i = 0; i < n && r == 0; ++i) {
                    const uint8_t a = *var(area, int64_t(o) + i, 1), b = *var(area, int64_t(o2) + i, 1);
                    r = int(a) - int(b);
                    if (!a || !b) break;
                }
                acc = uint32_t(r);
                break;
            }
            case 9: {
                const size_t n = text_length(pc + 8);
                const char* text = reinterpret_cast<const char*>(code + pc + 8);
                int r = 0;
                // n includes the NUL of the text in the file, so a variable that only begins alike
                // is not equal: "ab" against "abc" meets 0 < 'c' and gives -1.
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t a = *var(area, int64_t(o) + int64_t(i), 1), b = uint8_t(text[i]);
                    if (a != b) {
                        r = a < b ? -1 : 1;
                        break;
                    }
                    if (!a) break;
                }
                acc = uint32_t(r);
                // The text is part of the instruction, so execution goes on behind its NUL.
                next = pc + 8 + uint32_t(n);
                break;
            }
            case 10: acc &= word(area, o); break;
            case 11: acc &= imm; break;
            case 12: acc |= word(area, o); break;
            case 13: acc |= imm; break;
            // The shift count is taken modulo 32, so 33 shifts by 1. A larger shift of a 32-bit
            // word would be undefined.
            case 14: acc <<= (word(area, o) & 0xff) & 31; break;
            case 15: {
                // Looks for the accumulator in a table of words and answers with its index, or
                // 0xFFFFFFFF when it is not there. Both the place of the table and its count come
                // from variables.
                const uint32_t table = word(area, o), count = word(area, le16(p + 4));
                int32_t found = -1;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint64_t at = area + uint64_t(table) + 4ull * i;
                    // A count that reaches beyond the area ends the search as not found. `var`
                    // would fail the run here, which is why the address is computed by hand.
                    if (at + 4 > base_size) break;
                    uint32_t v;
                    std::memcpy(&v, base + at, 4);
                    if (v == acc) {
                        found = int32_t(i);
                        break;
                    }
                }
                acc = uint32_t(found);
                break;
            }
            case 16: {
                const uint32_t v = word(area, o) + imm;
                // The sum goes both to the variable and to the accumulator, which makes a loop
                // counter one instruction.
                set_word(area, o, v);
                acc = v;
                break;
            }
            default: throw run_failed{};
            }
            pc = next;
            break;
        }
        case op_run_target:
            p = fetch(pc, 2);
            // The accumulator is the code address, and a non-zero second byte asks not to wait for
            // the stop.
            if (!t.platform.run_code(t.platform.context, acc, p[1] != 0)) throw run_failed{};
            pc += 2;
            break;
        case op_read:
        case op_write: {
            p = fetch(pc, 8);
            const uint32_t n = p[1];
            // The area is checked before the target is accessed, so a bad variable offset cannot
            // lead to a read or write of the target.
            uint8_t* at = var(area, le16(p + 2), n);
            const bool ok = op == op_read ? t.platform.read(t.platform.context, acc, cls, at, n)
                                          : t.platform.write(t.platform.context, acc, cls, at, n);
            if (!ok) {
                // Bytes arrive unconverted; the program has to load them with a target-order mode
                // afterwards. A failed access is recorded before the run is given up, as the
                // result 0 does not show the reason.
                t.def.mem_error = 2;
                throw run_failed{};
            }
            pc += 8;
            break;
        }
        case op_trace:
            p = fetch(pc, 8);
            switch (p[1]) {
            case 1: acc = trace_field(le16(p + 4)); break;
            case 2:
                if (selected == int32_t(no_record)) throw run_failed{};
                // The record must be held before the byte is set, because holding a new record
                // clears it.
                hold(selected);
                scratch = uint8_t(acc);
                break;
            case 3:
                if (selected == int32_t(no_record)) throw run_failed{};
                // Moves the selection and reads nothing. The record is fetched by the next opcode
                // that needs it, which also zeroes the scratch byte.
                ++selected;
                break;
            default: throw run_failed{};
            }
            pc += 8;
            break;
        case op_breakpoint:
            p = fetch(pc, 8);
            if (p[1] != 1) throw run_failed{};
            t.platform.set_breakpoint(t.platform.context, acc, cls, p[4]);
            pc += 8;
            break;
        case op_class:
            p = fetch(pc, 4);
            // Each change masks the current class before it ORs in new bits, so a later change
            // does not keep what an earlier one set. The top bit, in which the two default classes
            // differ, lies in all three masks: 0xA1000000 becomes 0xE1100000 with code 1, and
            // 0x21000000 becomes 0x61100000.
            switch (p[2]) {
            case 0: cls = taskdef_initial_class(t); break;
            case 1: cls = (cls & 0xe1100000u) | 0x61100000u; break;
            case 8: cls = (cls & 0x91000000u) | 0x11000000u; break;
            case 9: cls = (cls & 0xd1100000u) | 0x51100000u; break;
            default: throw run_failed{};
            }
            pc += 4;
            break;
        case op_eval: {
            p = fetch(pc, 4);
            const int64_t v = t.platform.eval_value(t.platform.context);
            if (p[1] == 1 || p[1] == 2)
                acc = uint32_t(uint64_t(v));
            else
                throw run_failed{};
            pc += 4;
            break;
        }
        case op_symbol: {
            fetch(pc, 3);
            const size_t n = text_length(pc + 2);
            const std::string name(reinterpret_cast<const char*>(code + pc + 2), n - 1);
            uint32_t start = 0, size = 0, sc = 0;
            const bool found = t.platform.symbol(t.platform.context, name.c_str(), &start, &size, &sc);
            switch (p[1]) {
            // A missing symbol gives 0xFFFFFFFF rather than a failure, so the program can test for
            // it.
            case 1: acc = found ? start : 0xffffffffu; break;
            // A name that is no symbol may still be a type or an expression, so its size is asked
            // for next. The unknown answer of -1 turns into the same 0xFFFFFFFF.
            case 2: acc = found ? size : uint32_t(t.platform.size_of(t.platform.context, name.c_str())); break;
            case 3: acc = found ? sc : 0xffffffffu; break;
            default: throw run_failed{};
            }
            pc += 2 + uint32_t(n);
            break;
        }
        case op_task_name: {
            p = fetch(pc, 6);
            std::string name = task_name_of_id(t, acc);
            // p[4] limits the characters without the NUL, so the variable needs p[4] + 1 bytes.
            // Afterwards the accumulator holds the length and the id is gone; a program that still
            // needs the id must save it first.
            if (name.size() > p[4]) name.resize(p[4]);
            uint8_t* at = var(area, le16(p + 2), name.size() + 1);
            std::memcpy(at, name.c_str(), name.size() + 1);
            acc = uint32_t(name.size());
            pc += 6;
            break;
        }
        case op_entry:
        case op_entry_texts: {
            taskdef_output* o = ctx ? ctx->out : nullptr;
            taskdef_entry e;
            // The class in force now is stored with the entry, since the run may change it before
            // the window uses the address.
            e.access_class = cls;
            uint32_t next;
            if (op == op_entry) {
                p = fetch(pc, 8);
                // The address is the accumulator or a variable, plus a constant, which can be the
                // offset of a member in a structure.
                e.address = (p[1] == 0 ? acc : word(area, le16(p + 2))) + le32(p + 4);
                next = pc + 8;
            } else {
                p = fetch(pc, 4);
                if (p[1] > 1) throw run_failed{};
                e.address = acc;
                uint32_t at = pc + 4;
                // One text follows with p[1] = 0 and two with p[1] = 1, the command first and the
                // menu second.
                for (int i = 0; i <= p[1]; ++i) {
                    const size_t n = text_length(at);
                    std::string s(reinterpret_cast<const char*>(code + at), n - 1);
                    // An overlong text is dropped but its length still counts, so the next text
                    // and the next instruction are found.
                    if (s.size() > 80) s.clear();
                    (i == 0 ? e.command : e.menu) = s;
                    at += uint32_t(n);
                }
                next = at;
            }
            // Recording is optional and limited to 1024 entries. The instruction was decoded in
            // full before this, so execution continues at the same place whether or not the entry
            // is kept.
            if (o && o->record_entries && o->entries.size() < size_t(taskdef_entry_max)) {
                e.line = o->line;
                e.column = o->column;
                o->attribute = (o->attribute & 0xffffu) | uint32_t(0x200 + 0x10000 * o->entries.size()) << 16;
                o->entries.push_back(e);
            }
            pc = next;
            break;
        }
        case op_print: pc = print(pc, area, acc); break;
        case op_advance: {
            p = fetch(pc, 2);
            if (ctx && ctx->out) {
                taskdef_output* o = ctx->out;
                const int to = o->column + p[1];
                put(std::string(size_t(p[1]), ' '));
                // Set explicitly because `put` returns without moving the column when the line or
                // column is out of its range, and in text mode stops it at 256.
                o->column = to;
            }
            pc += 2;
            break;
        }
        case op_newline:
            if (ctx && ctx->out && !ctx->out->text_mode) {
                taskdef_output* o = ctx->out;
                // The line is created even if nothing was printed on it, so empty lines count in
                // the result.
                if (o->line >= 0 && size_t(o->line) >= o->lines.size()) o->lines.resize(size_t(o->line) + 1);
                ++o->line;
                o->column = 0;
                if (o->line > o->last_visible) return 0;
            }
            pc += 1;
            break;
        case op_text: {
            fetch(pc, 2);
            const size_t n = text_length(pc + 1);
            // Goes through `put` and not `field`: a constant text gets no separating blank and
            // does not use up the attribute.
            put(std::string(reinterpret_cast<const char*>(code + pc + 1), n - 1));
            pc += 1 + uint32_t(n);
            break;
        }
        case op_attribute:
            p = fetch(pc, 2);
            // The byte goes into bits 8 to 15 and clears bits 0 to 7; the entry part above is
            // kept.
            if (ctx && ctx->out) ctx->out->attribute = (ctx->out->attribute & 0xffff0000u) | uint32_t(p[1]) << 8;
            pc += 2;
            break;
        default: throw run_failed{};
        }
    }
}

// Puts the four slots back to their unnamed state, both in the definition and in the expression
// evaluator's table. The second part is skipped while no table is attached.
void clear_functions(task_state& t) {
    for (taskdef_function& f : t.def.functions) f = taskdef_function{};
    if (t.functions)
        for (int i = 0; i < 4; ++i) {
            expr_function_record& r = t.functions[i];
            std::snprintf(r.name, sizeof r.name, "TASK.F%d", i + 1);
            r.result_type = ty_hex;
            r.arg_count = 0;
            r.text_arg_mask = 0;
            r.arg_types[0] = r.arg_types[1] = 0;
        }
}

// Clears before it raises, so a file that turns out to be broken halfway leaves no hooks or
// commands behind.
[[noreturn]] void definition_error(task_state& t) {
    taskdef_clear(t);
    raise_message("#task_taskder");
}

// The last byte of a field is not taken as text, so a 10-byte field gives at most 9 characters
// even when it has no NUL.
std::string field_text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n - 1)); }

}  // namespace

// A class set by the user goes before the default, which otherwise depends on the space flag at
// the time of the run.
uint32_t taskdef_initial_class(const task_state& t) {
    if (t.access_class) return t.access_class;
    return t.platform.space_flag(t.platform.context) ? task_class_data : task_class_data_no_space;
}

// Runs byte code on the caller's area and turns a failure into the result 0, the same as a normal
// end. Variables and accumulator changed before a failure stay changed. Offset 0 means that there
// is no such hook.
uint32_t taskdef_run(task_state& t, uint32_t code, uint8_t* area, size_t area_size, taskdef_context* c) {
    if (!t.def.loaded || !code) return 0;
    machine m{t, c, t.def.file.data(), t.def.file.size(), area, area_size};
    try {
        return m.run(code, 0, 0);
    } catch (const run_failed&) {
        return 0;
    }
}

bool taskdef_has_hook(const task_state& t, int slot) { return t.def.loaded && t.def.hooks[slot].start != 0; }
bool taskdef_has_continuation(const task_state& t, int slot) { return t.def.loaded && t.def.hooks[slot].cont != 0; }

// Runs the set-up part of a hook and remembers where it returned: a return opcode at offset 500
// leaves 501 as the continuation. An end or a failure stores 0, which also removes an older
// continuation.
uint32_t taskdef_hook_start(task_state& t, int slot, uint8_t* area, size_t area_size, taskdef_context* c) {
    if (!taskdef_has_hook(t, slot)) return 0;
    const uint32_t r = taskdef_run(t, t.def.hooks[slot].start, area, area_size, c);
    t.def.hooks[slot].cont = r;
    return r;
}

// Runs the repeated part of a hook. It starts at the same offset at each call, as its result is
// not stored. The area is the caller's, so what the set-up left in it is seen here only if the
// same area is passed.
uint32_t taskdef_hook_continue(task_state& t, int slot, uint8_t* area, size_t area_size, taskdef_context* c) {
    if (!taskdef_has_continuation(t, slot)) return 0;
    return taskdef_run(t, t.def.hooks[slot].cont, area, area_size, c);
}

bool taskdef_is_definition(const uint8_t* data, size_t size) {
    // The size is tested first, so the comparison does not read beyond a short file.
    return size >= size_t(taskdef_header_size) && std::memcmp(data, taskdef_magic, 31) == 0;
}

// Forgets the loaded definition but keeps the accumulator and the interpreter trace, so a trace
// can span the loading of a file. The task name list is emptied as a whole, manual entries
// included.
void taskdef_clear(task_state& t) {
    taskdef_state& d = t.def;
    const uint32_t acc = d.acc;
    const bool tracing = d.tracing;
    std::vector<taskdef_trace_entry> trace = std::move(d.trace);
    const size_t next = d.trace_next;
    const bool wrapped = d.trace_wrapped;
    d = taskdef_state{};
    d.acc = acc;
    d.tracing = tracing;
    d.trace = std::move(trace);
    d.trace_next = next;
    d.trace_wrapped = wrapped;
    clear_functions(t);
    t.file_table.clear();
    t.file_texts.clear();
    t.names.clear();
}

void taskdef_load(task_state& t, std::vector<uint8_t> file, const std::string& name) {
    // The old definition goes before the new file is checked, so a file with a wrong header also
    // leaves none loaded.
    taskdef_clear(t);
    if (!taskdef_is_definition(file.data(), file.size())) raise_message("#task_invmagic");
    taskdef_state& d = t.def;
    d.file = std::move(file);
    d.file_name = name;
    const size_t size = d.file.size();
    // An upper limit for the command records; fewer than announced are accepted.
    const int announced = d.file[32];
    int functions = 0;
    size_t at = taskdef_header_size;
    for (;;) {
        // The type and the length word lie in the first four bytes, so these must exist before
        // either is read.
        if (at + 4 > size) definition_error(t);
        const uint8_t* r = d.file.data() + at;
        const uint8_t type = r[0];
        if (type == tdr_end) break;
        const size_t length = le16(r + 2);
        // The minimum of 8 keeps the scan moving, as a length of 0 would loop on the same record
        // forever. It also covers the four bytes r[4] to r[7] used below.
        if (length < 8 || at + length > size) definition_error(t);
        // The code of a hook starts behind the 8-byte record head. Offsets count from the start of
        // the file, which is why the whole file is kept.
        const uint32_t body = uint32_t(at + 8);
        switch (type) {
        case tdr_command: {
            // 38 bytes are the head and three texts of 10 bytes; the command's code follows them.
            if (length < 38 || int(d.commands.size()) >= announced) definition_error(t);
            taskdef_command c;
            c.abbrev = field_text(r + 8, 10);
            c.full = field_text(r + 18, 10);
            c.label = field_text(r + 28, 10);
            c.code = uint32_t(at + 38);
            for (char& ch : c.abbrev) ch = char(std::toupper(uint8_t(ch)));
            if (c.abbrev.empty()) definition_error(t);
            d.commands.push_back(c);
            break;
        }
        case tdr_id_hook: d.id_hook = body; break;
        case tdr_name_hook: d.name_hook = body; break;
        case tdr_function: {
            // 28 bytes are the head and a 20-byte name. A fifth function makes the whole file
            // invalid, as there are four slots.
            if (length < 28 || functions == 4) definition_error(t);
            taskdef_function& f = d.functions[functions];
            f.defined = true;
            f.code = uint32_t(at + 28);
            f.result_type = r[4];
            f.text_flag = r[5];
            f.arg_types[0] = r[6];
            f.arg_types[1] = r[7];
            std::string n = field_text(r + 8, 20);
            for (char& ch : n) ch = char(std::toupper(uint8_t(ch)));
            f.name = n;
            if (t.functions) {
                expr_function_record& fr = t.functions[functions];
                std::snprintf(fr.name, sizeof fr.name, "%s", n.c_str());
                // The evaluator gets number type hex for a code it does not know, while the
                // definition above keeps the code as the file has it; `taskdef_function_call` goes
                // by the latter.
                fr.result_type = f.result_type >= 1 && f.result_type < ty_count ? f.result_type : ty_hex;
                // The first zero type ends the argument list, so a second type behind a zero first
                // one is not counted.
                fr.arg_count = r[6] == 0 ? 0 : r[7] == 0 ? 1 : 2;
                // A type code the evaluator does not know reads a number.
                const auto known = [](uint8_t c) { return c >= 1 && c < ty_count ? int(c) : int(ty_hex); };
                fr.arg_types[0] = known(r[6]);
                fr.arg_types[1] = known(r[7]);
                fr.text_arg_mask = (r[6] == ty_string ? 1 : 0) | (r[7] == ty_string ? 2 : 0);
            }
            ++functions;
            break;
        }
        // The second member resets the continuation. If a file has two records for one hook, the
        // later one is used.
        case tdr_trace_hook: d.hooks[tdh_trace] = {body, 0}; break;
        case tdr_stack_hook: d.hooks[tdh_stack] = {body, 0}; break;
        case tdr_state_hook: d.hooks[tdh_state] = {body, 0}; break;
        case tdr_reloc_hook: d.hooks[tdh_reloc] = {body, 0}; break;
        case tdr_list_hook: d.list_hook = body; break;
        default: definition_error(t);
        }
        at += length;
    }
    // Set last, because the hook queries and `taskdef_run` take the definition as absent until
    // then.
    d.loaded = true;
    // An ORTI file uses other magics for these two pseudo-tasks, so the defaults have to be put
    // back here.
    t.other_magic = task_other_default;
    t.kernel_magic = task_kernel_default;
}

// Runs a command in two steps. The first run handles the arguments and returns the offset of a
// block behind its return opcode. That block says whether a message (5) or a window (4) follows.
// Without a block the result is empty, which covers commands that did all their work in the first
// run.
taskdef_presentation taskdef_command_run(task_state& t, uint32_t code) {
    taskdef_presentation p;
    std::vector<uint8_t> area(taskdef_area_size, 0);
    const uint32_t block = taskdef_run(t, code, area.data(), area.size());
    if (!block) return p;
    const std::vector<uint8_t>& f = t.def.file;
    if (block + 8 > f.size()) return p;
    const uint8_t* b = f.data() + block;
    p.block = block;
    if (b[0] == 5) {
        p.kind = 5;
        taskdef_output out;
        out.text_mode = true;
        taskdef_context c{nullptr, &out};
        // The same area is used again, so the message code finds the values the first run stored.
        taskdef_run(t, block + 8, area.data(), area.size(), &c);
        p.message = out.text;
    } else if (b[0] == 4) {
        p.kind = 4;
        p.line_count = b[2];
        p.width = b[3];
        p.header_lines = b[4];
        // The draw code is given as a one-byte distance from the start of the block, so the header
        // texts between the two have to be short enough for it.
        p.draw_code = block + b[6];
        size_t at = block + 8;
        for (int i = 0; i < p.header_lines; ++i) {
            size_t e = at;
            while (e < f.size() && f[e]) ++e;
            // A header without its NUL before the end of the file is left out.
            if (e >= f.size()) break;
            p.headers.emplace_back(reinterpret_cast<const char*>(f.data() + at), e - at);
            at = e + 1;
        }
        // The variables move into the presentation, as each later draw needs what the command
        // stored in them.
        p.area = std::move(area);
    }
    return p;
}

void taskdef_window_draw(task_state& t, const taskdef_presentation& p, std::vector<uint8_t>& area,
                         taskdef_output& out) {
    out.record_entries = true;
    taskdef_context c{nullptr, &out};
    taskdef_run(t, p.draw_code, area.data(), area.size(), &c);
    // The line count of the block cuts the output, and 0 means no limit.
    if (p.line_count > 0 && out.lines.size() > size_t(p.line_count)) out.lines.resize(size_t(p.line_count));
}

// Passes the arguments through the variable area and takes the result from its start: a number i
// goes to offset 4 * i, a text to offset 8. An argument without a type or a value leaves its place
// zero.
void taskdef_function_call(task_state& t, int slot, expr_value* result, void* const* args) {
    const taskdef_function& f = t.def.functions[slot];
    if (!t.def.loaded || !f.defined) raise_message("#task_fndef");
    std::vector<uint8_t> area(taskdef_area_size, 0);
    for (int i = 0; i < 2; ++i) {
        if (!f.arg_types[i] || !args[i]) continue;
        if (f.arg_types[i] == ty_string) {
            const char* s = fn_arg_text(args, i);
            // 8 bytes before the text, 1015 characters and the NUL fill the 1024-byte area
            // exactly. A longer text is cut.
            const size_t n = std::min(std::strlen(s), size_t(taskdef_area_size - 9));
            std::memcpy(area.data() + 8, s, n);
            area[8 + n] = 0;
        } else {
            const uint32_t v = uint32_t(uint64_t(fn_arg_int(args, i)));
            std::memcpy(area.data() + 4 * i, &v, 4);
        }
    }
    taskdef_run(t, f.code, area.data(), area.size());
    if (f.result_type == ty_string) {
        const size_t n = strnlen(reinterpret_cast<const char*>(area.data()), 256);
        fn_set_text(result, reinterpret_cast<const char*>(area.data()), n);
    } else {
        uint32_t v;
        std::memcpy(&v, area.data(), 4);
        // Widened without a sign, so 0xFFFFFFFF is returned as 4294967295 and not as -1.
        result->i = int64_t(v);
    }
}

// Looks for a function the file itself named TASK.CONFIG and calls it with the text as first
// argument. The result -1 tells that the file has none. Names were folded to upper case on
// loading, so the plain comparison suffices.
int taskdef_config_function(task_state& t, const char* text, uint32_t* out) {
    if (!t.def.loaded) return -1;
    for (int i = 0; i < 4; ++i) {
        const taskdef_function& f = t.def.functions[i];
        if (!f.defined || f.name != "TASK.CONFIG") continue;
        expr_value r;
        const char* arg = text;
        void* args[5] = {const_cast<char*>(arg), nullptr, nullptr, nullptr, nullptr};
        taskdef_function_call(t, i, &r, args);
        *out = uint32_t(uint64_t(r.i));
        return 0;
    }
    return -1;
}

// Counts from 1 January 1980. 5184000 seconds are 60 days; 1980 has a 29-day February, so 31 + 29
// days are taken off and the text is "1980 mar 01  00:00:00".
std::string taskdef_date_text(uint32_t seconds) {
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    int year = 1980;
    for (;;) {
        const uint32_t length = year % 4 == 0 ? 366 : 365;
        if (days < length) break;
        days -= length;
        ++year;
    }
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    // Ends at index 11, so December takes the remaining days and the month stays within the
    // tables.
    for (; month < 11; ++month) {
        const uint32_t length = uint32_t(month_days[month] + (month == 1 && year % 4 == 0 ? 1 : 0));
        if (days < length) break;
        days -= length;
    }
    char b[64];
    std::snprintf(b, sizeof b, "%-5d%s %02u  %02u:%02u:%02u", year, month_names[month], days + 1, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return b;
}

// Turns a stored instruction into text. Distances are shown as unsigned hex, so a branch by -40
// reads FFD8. Opcodes and forms without a mnemonic fall back to their first four bytes as one
// little-endian word.
std::string taskdef_trace_mnemonic(const taskdef_trace_entry& e) {
    const uint8_t* p = e.insn;
    char b[80];
    const auto first_word = [&] {
        std::snprintf(b, sizeof b, "%08X                   ", le32(p));
        return std::string(b);
    };
    const uint16_t o = le16(p + 2);
    switch (p[0]) {
    case op_end: return "CMD_END                    ";
    case op_branch:
        switch (p[1]) {
        case 0: return "CMD_BRANCH                 ";
        case 1:
        case 3:
            std::snprintf(b, sizeof b, "%s%04X,%08X      ", p[1] == 1 ? "CMD_BEQ    " : "CMD_BNE    ", o, le32(p + 4));
            return b;
        case 2: return "CMD_BOUTER                 ";
        default: return first_word();
        }
    case op_gosub:
        std::snprintf(b, sizeof b, "CMD_GOSUB  %04X,%04X          ", o, le16(p + 4));
        return b;
    case op_load:
    case op_save: {
        const bool load = p[0] == op_load;
        if (p[1] == 0) {
            std::snprintf(b, sizeof b, "%s%04X            ", load ? "CMD_LOAD   " : "CMD_SAVE   ", o);
            return b;
        }
        const char* size = p[1] == 1 ? "B" : p[1] == 2 ? "W" : p[1] == 4 ? "L" : p[1] == 5 ? "SB" : p[1] == 6 ? "SW" : nullptr;
        if (!size) return first_word();
        std::snprintf(b, sizeof b, "%s%04X,%-2s         ", load ? "CMD_LOAD_X " : "CMD_SAVE_X ", o, size);
        return b;
    }
    case op_return: return "CMD_RETURN                 ";
    default: return first_word();
    }
}

std::vector<std::string> taskdef_trace_lines(const task_state& t) {
    std::vector<std::string> lines{"cycle     command                    accu"};
    const taskdef_state& d = t.def;
    if (d.trace.empty()) return lines;
    const size_t count = d.trace_wrapped ? d.trace.size() : d.trace_next;
    // After a wrap the slot to be written next holds the oldest entry, so the list starts there;
    // before that it starts at slot 0.
    const size_t first = d.trace_wrapped ? d.trace_next : 0;
    for (size_t i = 0; i < count; ++i) {
        const taskdef_trace_entry& e = d.trace[(first + i) % d.trace.size()];
        char b[32];
        // Entries are numbered back from the newest, which gets 0: three entries read -2, -1, 0.
        std::snprintf(b, sizeof b, "%-9d ", int(i) - int(count) + 1);
        lines.push_back(b + taskdef_trace_mnemonic(e) + task_hex8(e.acc));
    }
    return lines;
}

}  // namespace ksx
