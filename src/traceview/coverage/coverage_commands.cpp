/*
 * Fills, edits, saves and loads a map of code coverage flags, one flag byte per target address,
 * from recorded traces. The add command walks a trace source block by block; the flow expansion
 * calls back for each instruction, which sets execution and branch flags, and a second pass over
 * the same block marks data reads and writes. Extract and compare use the same block walk but
 * write the reported instruction bytes to target memory or check them against it. Each command
 * parses its options first and returns on a preview run before it touches the map, the target or a
 * file.
 */
#include "traceview/coverage/coverage_commands.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/bp_query.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "files/file_layer.h"
#include "screen/area.h"
#include "trace/trace_methods.h"
#include "traceview/coverage/coverage_map.h"
#include "traceview/eval/teval.h"
#include "traceview/list/tlist_window.h"

namespace ksx {
namespace {

constexpr uint32_t fill_mode = 0x20000;
constexpr uint32_t fill_read_flags = 0x2103;  // with the fields the flow expansion reads
// Blocks end this many records short of what the buffer can hold, with a step of at least one
// record so that a small buffer still advances.
constexpr int block_overlap = 258;
// The file kind of coverage files (default extension ".acd").
constexpr int coverage_file_kind = 18;

// Options of ADD, EXTRACT and ComPare.
enum coverage_option : uint32_t {
    // The source options carry the trace cell code itself as their value, so read_options can
    // store it directly; the two switches need values that differ from those codes.
    co_file = tc_secondary,
    co_ht = tc_ht,
    co_flow = tc_flow,
    co_bus = tc_primary,
    co_alpha = 16,
    co_diag = 17,
};
constexpr command_record coverage_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, co_file),
    cmd_value({"HT", "HT"}, co_ht),
    cmd_value({"FT", "FLOWTRACE"}, co_flow),
    cmd_value({"BT", "BUSTRACE"}, co_bus),
    cmd_value({"A", "ALPHA"}, co_alpha),
    cmd_value({"DIAG", "DIAG"}, co_diag),
    cmd_end(),
};

struct walk_options {
    int cell = tc_current;
    bool alpha = false;
    bool diag = false;
};

// Consumes options as long as a slash follows. When several source options are given the last one
// wins, and without one the current cell is read.
walk_options read_options() {
    walk_options o;
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(coverage_options);
        const uint32_t v = uint32_t(cmd_last_match()->value);
        if (v == co_alpha) o.alpha = true;
        else if (v == co_diag) o.diag = true;
        else o.cell = int(v);
    }
    return o;
}

// Assembles the word with the first byte as the most significant, whatever the host's byte order:
// 4E 80 00 20 gives 0x4E800020.
uint32_t word_of(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// A zero class is the program class.
uint32_t class_or_program(uint32_t c) { return c ? c : coverage_program_class; }

// Unless the map is space qualified the space is forced to 0, so accesses of different classes to
// one offset share the same flag byte.
coverage_address cov_address(uint32_t offset, uint32_t access_class) {
    coverage_address a;
    a.offset = offset;
    a.space = coverage().map.space_qualified ? uint16_t(access_class & 0xFFFF) : 0;
    return a;
}

// Creates the leaf if needed, so even asking for a flag allocates map storage. The low 8 bits of
// the offset select the byte, hence a leaf spans 256 addresses and an instruction may cross into
// the next one.
uint8_t* flag_byte(uint32_t offset, uint32_t access_class) {
    coverage_leaf* l = coverage_make_leaf(cov_address(offset, access_class));
    return &l->flags[offset & 0xFF];
}

bool user_break_now() { return check_user_break() != 0; }

}  // namespace

// Tests PowerPC branches whose BO field makes them depend on a condition or the count register.
// With both bits of 0x14 set the branch is unconditional. 0x41820008 has primary opcode 16 and BO
// 12, so it counts; 0x4E800020 has primary 19, extended opcode 16 and BO 20, so it doesn't.
bool coverage_conditional_branch(uint32_t word) {
    const uint32_t primary = word >> 26;
    const uint32_t bo = (word >> 21) & 0x1F;
    const bool always = (bo & 0x14) == 0x14;
    if (primary == 16) return !always;
    if (primary == 19) {
        const uint32_t xo = (word >> 1) & 0x3FF;
        if (xo == 16 || xo == 528) return !always;
    }
    return false;
}

// A branch's outcome is known only from the next reported instruction, so the branch is kept
// pending between calls, also across blocks. Positions must rise: anything at or before the last
// one is dropped, which keeps an entry reported twice from being counted twice.
int coverage_add_instruction(void* ctx, const trace_sub_entry& e) {
    coverage_walk& w = *static_cast<coverage_walk*>(ctx);
    if (e.position <= w.last_reported) return 1;
    w.last_reported = e.position;
    // The previous conditional branch: taken when this instruction does
    // not follow it.
    if (w.pending_branch) {
        const uint8_t before = *w.pending_branch;
        // For a branch at 0x1000 to 0x1003, a next address of 0x1004 clears the not-taken-missing
        // flag and any other address clears taken-missing.
        const bool follows = e.address == w.pending_end + 1;
        *w.pending_branch &= uint8_t(~(follows ? COV_NOTTAKEN_MISSING : COV_TAKEN_MISSING));
        // Reports the branch again only at the moment its last outstanding outcome is seen, which
        // is why the flags from before the update are needed.
        if (w.alpha && w.add_alpha && (before & 0x18) && !(*w.pending_branch & 0x18))
            w.add_alpha(w.ctx, w.pending_start, w.pending_end, w.pending_class);
        w.pending_branch = nullptr;
    }
    // Comes after the pending branch is settled, because an entry without bytes still tells by its
    // address where the branch went.
    if (!e.bytes || e.size == 0) return 1;
    const uint32_t cls = class_or_program(e.access_class);
    uint8_t* first = flag_byte(e.address, cls);
    const uint32_t length = e.size;
    const bool conditional = length >= 4 && coverage_conditional_branch(word_of(e.bytes));
    // Must be read before the branch flags are set below, or a conditional branch would never look
    // fresh.
    const bool fresh = *first == 0;
    if (conditional) {
        // Both outcomes are marked missing only on first sight; doing so on each execution would
        // bring back outcomes already cleared.
        if (!(*first & COV_COND_BRANCH)) *first |= COV_COND_BRANCH | COV_NOTTAKEN_MISSING | COV_TAKEN_MISSING;
    }
    if (w.alpha && fresh && w.add_alpha) w.add_alpha(w.ctx, e.address, e.address + length - 1, cls);
    *first |= COV_EXECUTED | COV_INSTR_START;
    for (uint32_t i = 1; i < length; ++i) *flag_byte(e.address + i, cls) |= COV_EXECUTED;
    if (conditional) {
        // Leaves stay where they are until the map is discarded.
        w.pending_branch = first;
        w.pending_start = e.address;
        w.pending_end = e.address + length - 1;
        w.pending_class = cls;
    }
    return 1;
}

// Returns 0 when the walk is complete, -1 after a user break and otherwise the failing fill
// status. Flags set before a break or failure stay in the map.
int coverage_add_walk(trace_source& s, coverage_walk& w, const tchart_services& sv) {
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    // One below the first position, so the first entry passes the duplicate test.
    w.last_reported = teval_position(first) - 1;
    w.pending_branch = nullptr;
    if (last < first) return 0;
    tchart_buffer b;
    const int per_block = tchart_alloc_state(b, s);
    b.window = b.restart = b.committed = teval_position(first);
    b.diagnostics = w.diagnostics;
    int result = 0;
    // Counted in units of 256 records; below 256 records it is 0 and the progress display, which
    // divides by it, is skipped. With 25,600 records it is 100, so 12,800 records done show as 100
    // of 200.
    const int64_t span = (int64_t(last) - first + 1) >> 8;
    for (int32_t cursor = first; cursor <= last;) {
        // The end is inclusive: with room for 1024 records and a cursor of 100 it is 866. The
        // 64-bit sum avoids overflow near the largest record number.
        const int32_t end = int32_t(std::min<int64_t>(int64_t(cursor) + std::max(per_block - block_overlap, 1), last));
        const int64_t committed_before = b.committed;
        const int st = tchart_fill_block(b, sv, s, cursor, end, fill_mode, fill_read_flags, coverage_add_instruction,
                                         nullptr, &w);
        if (st != 0 && st != tchart_status_full) {
            result = st;
            break;
        }
        // Data accesses of the block's bus records.
        trace_record spare;
        // Records may be visited again when the next block resumes inside this one; that does no
        // harm, since marks are only ORed in.
        for (int32_t n = cursor; n <= end; ++n) {
            const trace_record* r = tchart_block_record(b, n, spare);
            if (!r || (r->cycle & (tcy_no_address | tcy_fetch)) || !(r->cycle & (tcy_read | tcy_write))) continue;
            // The size falls back to the bus width and then to one byte, and at most 8 bytes are
            // marked.
            const uint32_t bytes = r->size ? r->size : r->width ? r->width : 1;
            const uint8_t mark = (r->cycle & tcy_write) ? COV_WRITE : COV_READ;
            for (uint32_t i = 0; i < bytes && i < 8; ++i)
                *flag_byte(r->address.offset + r->byte_offset + i, class_or_program(r->address.access_class)) |= mark;
        }
        int32_t next = end + 1;
        // After a full status the walk resumes at the last committed record, which is the
        // position's part above the low 16 bits. If nothing was committed, or that record isn't
        // past the cursor, it moves on behind the block so the loop must end.
        if (st == tchart_status_full && b.committed > committed_before) next = int32_t(b.committed >> 16);
        if (next <= cursor) next = end + 1;
        cursor = next;
        if (span) progress_show_and_poll(int(int64_t((cursor - first) >> 8) * 200 / span), "Processing Coverage...");
        if (check_user_break()) {
            print_interrupted();
            result = -1;
            break;
        }
    }
    w.flow_errors = b.score;
    tchart_free_state(b);
    return result;
}

// --- commands -------------------------------------------------------------------------------

namespace {

trace_source& readable_source(trace_store& t, int cell) {
    trace_source* s = trace_cell_source(t, cell);
    if (!s) raise_message("#ana_notload");
    trace_source_check_state(*s);
    return *s;
}

void add_alpha_breakpoint(void* ctx, uint32_t start, uint32_t end, uint32_t cls) {
    debugger_state* d = static_cast<debugger_state*>(ctx);
    if (!d) return;
    address_value a, b;
    a.offset = start;
    a.mode = cls;
    b.offset = end;
    b.mode = cls;
    bp_add_simple(*d, 0x20, bp_address_kind_range, a, b);
}

// EXTRACT and ComPare over the reported instructions.
struct extract_walk {
    debugger_state* d = nullptr;
    bool compare = false;
    int64_t last_reported = 0;
    // Once set, further instructions of the running block are ignored and the block loop stops, so
    // an access error is reported only once.
    bool failed = false;
};

int extract_instruction(void* ctx, const trace_sub_entry& e) {
    extract_walk& w = *static_cast<extract_walk*>(ctx);
    if (w.failed || e.position <= w.last_reported) return 1;
    w.last_reported = e.position;
    if (!e.bytes || e.size == 0 || !w.d) return 1;
    address_value a;
    a.offset = e.address;
    a.mode = class_or_program(e.access_class);
    const int32_t record = int32_t(e.position >> 16);
    // A difference prints its record number and the comparison goes on; only a failed memory
    // access ends it.
    if (w.compare) {
        std::vector<uint8_t> mem(e.size);
        if (mem_read_block(*w.d, a, mem.data(), e.size) != 1) {
            diag_printf("at %d", record);
            emu_error_report(*w.d);
            w.failed = true;
            return 1;
        }
        if (std::memcmp(mem.data(), e.bytes, e.size) != 0) diag_printf("at %d", record);
    } else if (mem_write(*w.d, a, e.size, 0, e.bytes, 0) != 1) {
        emu_error_report(*w.d);
        w.failed = true;
    }
    return 1;
}

}  // namespace

void coverage_add_command(trace_store& t, const cmd_call&) {
    const walk_options o = read_options();
    if (args_end() == exec_preview) return;
    // Resolved before the map is created, so a missing source leaves the map and its change count
    // untouched.
    trace_source& s = readable_source(t, o.cell);
    coverage_ensure_map();
    ++coverage().change_count;
    coverage_walk w;
    w.alpha = o.alpha;
    w.add_alpha = add_alpha_breakpoint;
    w.ctx = t.debugger;
    w.diagnostics = o.diag;
    progress_show_and_poll(0, "Processing Coverage...");
    const tchart_services& sv = tlist_current_services().chart;
    coverage_add_walk(s, w, sv);
    if (o.diag) msg_show_info(std::to_string(w.flow_errors).c_str());
}

void coverage_extract_command(trace_store& t, const cmd_call& call) {
    const walk_options o = read_options();
    if (args_end() == exec_preview) return;
    trace_source& s = readable_source(t, o.cell);
    extract_walk w;
    w.d = t.debugger;
    w.compare = call.rec.value != 0;
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    w.last_reported = teval_position(first) - 1;
    if (last < first) return;
    tchart_buffer b;
    const int per_block = tchart_alloc_state(b, s);
    b.window = b.restart = b.committed = teval_position(first);
    const int64_t span = (int64_t(last) - first + 1) >> 8;
    progress_show_and_poll(0, "Extracting code...");
    for (int32_t cursor = first; cursor <= last && !w.failed;) {
        const int32_t end = int32_t(std::min<int64_t>(int64_t(cursor) + std::max(per_block - block_overlap, 1), last));
        const int st = tchart_fill_block(b, tlist_current_services().chart, s, cursor, end, fill_mode, fill_read_flags,
                                         extract_instruction, nullptr, &w);
        if (st != 0 && st != tchart_status_full) break;
        cursor = end + 1;
        if (span) progress_show_and_poll(int(int64_t((cursor - first) >> 8) * 200 / span), "Extracting code...");
        if (check_user_break()) {
            print_interrupted();
            break;
        }
    }
    tchart_free_state(b);
}

// Without an argument the length stays 0 and the command only makes sure that a map exists. A
// nonzero command value fills with 0, a zero one with the executed flag.
void coverage_set_command(trace_store&, const cmd_call& call) {
    const uint32_t type = args_value_checked(tm_address | tm_addressrange | tm_empty | av_address | av_to_addressrange);
    uint32_t start = 0, cls = 0;
    uint64_t length = 0;
    if (type == tm_address) {
        const address_value& a = par_result().value.adr;
        start = a.offset, cls = a.mode, length = 1;
    } else if (type == tm_addressrange) {
        const adrrange_value& r = par_result().value.adrr;
        start = r.elemente[0].offset;
        cls = r.elemente[0].mode;
        const uint32_t end = r.elemente[1].offset;
        if (end < start) raise_value_too_small();
        // Both ends belong to the range, so 0x1000 to 0x10FF gives 256; 64 bits are needed because
        // the whole address space gives 2^32.
        length = uint64_t(end) - start + 1;
    }
    if (args_end() == exec_preview) return;
    coverage_ensure_map();
    if (!length) return;
    coverage_fill_range(cov_address(start, class_or_program(cls)), length, call.rec.value ? 0 : COV_EXECUTED,
                        user_break_now);
}

void coverage_init_command(trace_store&, const cmd_call&) {
    if (args_end() == exec_preview) return;
    coverage_free_map();
}

void coverage_save_command(trace_store&, const cmd_call&) {
    std::string name;
    if (!args_file_name(name, coverage_file_kind | fname_optional | fname_save)) name = "ksx.acd";
    if (args_end() == exec_preview) return;
    ui_set_busy();
    // The image is complete before the open truncates an existing file.
    const std::vector<uint8_t> image = coverage_file_image();
    file_handle* h = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    const int wrote = file_write(h, image.data(), image.size());
    const int closed = file_close(h);
    // The close result counts as well, as buffered data may fail only then.
    if (wrote < 0 || closed < 0) file_error_report(FILE_ABORT_MASK, name.c_str());
}

void coverage_load_command(trace_store&, const cmd_call&) {
    std::string name;
    args_file_name(name, coverage_file_kind | fname_required);
    if (args_end() == exec_preview) return;
    ui_set_busy();
    // Loading replaces the coverage collected so far instead of merging with it.
    coverage_free_map();
    coverage_ensure_map();
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // A coverage file of the whole 32-bit space with every leaf is 4.2 GB;
    // files are read whole, so bound them.
    if (size > (uint64_t(1) << 31)) {
        file_close(h);
        raise_message("#ana_invformat");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    // A short read is rejected here, so the loader gets only images of the file's full size.
    if (got < 0 || uint64_t(got) != size) raise_message("#ana_invformat");
    coverage_load_image(bytes.data(), bytes.size());
}

}  // namespace ksx
