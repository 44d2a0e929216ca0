// The module-bus diagnostic commands of the hidden diagnostic table:
// BUSSET, BUSGET, the recorder (BUSBEGIN, BUSREPEAT, BUSEND), BUSSAVE,
// the pattern test BUSTEST, and the BUS_* expression functions.
#include "hostcmd/bus/bus_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/function_table.h"
#include "expr/functions.h"
#include "expr/host_queries.h"
#include "files/file_layer.h"
#include "hostcmd/bus/bus.h"
#include "hostcmd/bus/bus_window.h"
#include "hostcmd/bus/busper_window.h"
#include "hostcmd/diag_commands.h"
#include "screen/screen_update.h"

namespace ksx {

namespace {

// The hooks are copied from bus_default_hooks, which is defined further down. That works because
// its initialiser is a constant expression, set before any start-up code runs. Given a run-time
// initialiser, it would still be zero at this point and the state would start with null function
// pointers.
bus_state g_bus_commands;

// Indexed directly by cycle code, so the order must match zembal_cycle: the eight entries from "
// M:" to "XM:" take codes 0 to 7 and "FI:" stands at 8, the value of zc_fi. An entry inserted in
// the middle would shift both printing and parsing.
constexpr const char* prefixes[] = {" M:", "ME:", "SE:", "IO:", "XE:", "XQ:", "XP:", "XM:", "FI:", "FM:", "FC:",
                                    "EE:", "PB:", "FD:", "FR:", "FT:", "FB:", "PA:", "TR:", "PS:", "SX:"};

// Where a bus cycle goes: both numbers are handed unchanged to the read and write hooks, which
// choose the access by them.
struct route {
    int family;
    int sub;  // -1: no sub-code
};
// Indexed by cycle code - 8.
constexpr route routes[] = {
    {zbf_controller, 1}, {zbf_controller, 2}, {zbf_controller, 3},  // FI, FM, FC
    {zbf_config, -1},                                             // EE
    {zbf_probe, 0},                                               // PB
    {zbf_module, 0},     {zbf_module, 1},     {zbf_module, 2},     {zbf_module, 3},  // FD, FR, FT, FB
    {zbf_probe, 1},                                               // PA
    {zbf_trace, 0},                                               // TR
    {zbf_probe, 2},      {zbf_probe, 3},                           // PS, SX
};

// The default hooks answer true, so without a debugger core an access counts as done and the
// buffer keeps what the caller put there. Callers therefore clear their buffers before reading.
bool no_read(void*, int, int, uint32_t, uint8_t*, uint32_t, int) { return true; }
bool no_write(void*, int, int, uint32_t, const uint8_t*, uint32_t, int) { return true; }

// Guards the index into routes: a code below 8 or above 20 would fall outside the table once 8 is
// subtracted.
bool reaches_bus(uint32_t cycle) { return cycle >= zc_first_bus && cycle <= zc_last; }

// --- data of a data list -----------------------------------------------------------------

struct data_bytes {
    // An owned copy of the parsed bytes, so later use does not depend on the shared data list.
    std::vector<uint8_t> bytes;
    // Access width in bytes, at least 1.
    int width = 1;
};

// Reads the data list at the scan position, so the address argument has to be parsed before this
// is called. A negative count is taken as no data, and a width below 1 becomes 1.
data_bytes read_data() {
    arg_values_reset();
    const int n = args_data_list(dl_skip_blanks);
    data_bytes d;
    d.bytes.assign(data_list().bytes, data_list().bytes + std::max(n, 0));
    d.width = std::max(1, data_list().width);
    return d;
}

// Hands out the next free record. The caller must have checked that the list exists. Record 100 of
// the array is never handed out, because BUSREPEAT needs a place for its end record even when the
// list is full. The slot is cleared since a repeated BUSBEGIN only sets the count back and leaves
// old contents behind.
bus_record& append_record() {
    bus_state& b = g_bus_commands;
    if (b.count >= bus_records_max) raise_message("##cbf_tmitems");
    bus_record& r = (*b.records)[size_t(b.count++)];
    r = bus_record{};
    return r;
}

// Stores the data inside the record itself, so the size is checked before the copy: 40 bytes fit,
// 41 raise the error.
void record_data(bus_record& r, const data_bytes& d) {
    if (d.bytes.size() > size_t(bus_record_data)) raise_cmd_error("##cbf_valtoolarge");
    std::copy(d.bytes.begin(), d.bytes.end(), r.data);
    r.length = uint32_t(d.bytes.size());
    r.width = uint32_t(d.width);
}

void show(const std::string& text) { msg_show_info(text.c_str()); }

// --- commands ---------------------------------------------------------------------------------

void busset_cmd(const cmd_call&) {
    // While a recording list exists the access is only stored and nothing reaches the bus until
    // BUSREPEAT. Otherwise it is carried out at once, as a write for a single address or as a fill
    // for a range.
    const zembal_arg_value a = zembal_parse_address(za_optional | za_address | za_range);
    const data_bytes d = read_data();
    // All arguments are parsed before this point, so a preview checks the whole line and yet
    // neither records nor writes anything.
    if (args_end() == exec_preview) return;
    if (d.bytes.empty()) return;
    if (a.kind != za_address && a.kind != za_range) raise_message("#notimp");
    if (g_bus_commands.records) {
        bus_record& r = append_record();
        // The kind decides how BUSREPEAT replays the record: brk_set writes the data once at the
        // offset, brk_fill repeats it up to end_offset.
        r.kind = a.kind == za_address ? brk_set : brk_fill;
        r.offset = a.start.offset;
        r.cycle = a.start.cycle;
        if (a.kind == za_range) {
            r.end_offset = a.end.offset;
            r.end_cycle = a.end.cycle;
        }
        record_data(r, d);
        return;
    }
    if (a.kind == za_address) zembal_write(a.start, d.bytes.data(), uint32_t(d.bytes.size()), d.width);
    else zembal_fill(a.start, a.end.offset, d.bytes.data(), uint32_t(d.bytes.size()), d.width);
}

void busget_cmd(const cmd_call&) {
    const zembal_arg_value a = zembal_parse_address(za_optional | za_address | za_range);
    if (args_end() == exec_preview) return;
    if (a.kind != za_address && a.kind != za_range) raise_message("#notimp");
    // Computed in 64 bits, since the range 0 to 0xFFFFFFFF holds 0x100000000 bytes, which would
    // wrap to 0 in 32 bits. A reversed range gives a meaningless length here, but the next line
    // raises before it is used.
    uint64_t length = a.kind == za_address ? 1 : uint64_t(a.end.offset) - a.start.offset + 1;
    if (a.kind == za_range && a.end.offset < a.start.offset) raise_cmd_error("##cbf_simplerange");
    if (g_bus_commands.records) {
        bus_record& r = append_record();
        r.kind = brk_get;
        r.offset = a.start.offset;
        r.cycle = a.start.cycle;
        // A recorded read keeps its result in the record, so its length is cut to the 40 bytes of
        // the data field. A range of 0x100 bytes is replayed as a read of 40.
        r.length = uint32_t(std::min<uint64_t>(length, bus_record_data));
        r.width = 1;
        return;
    }
    // The shared data buffer holds 256 bytes; the message shows 26 of them.
    uint8_t buffer[256] = {};
    // Keeps the read within the local buffer: a range of 0x1000 bytes reads only its first 256.
    length = std::min<uint64_t>(length, sizeof buffer);
    // A cycle that does not reach the bus reads nothing: no bytes are shown.
    if (!reaches_bus(a.start.cycle)) return;
    // The text is built only after a successful read, so a failed access leaves just the message
    // of the hook.
    if (zembal_read(a.start, buffer, uint32_t(length), 1)) show(bus_bytes_text("", buffer, uint32_t(length)));
}

void busbegin_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    bus_state& b = g_bus_commands;
    // An existing list is kept and only its count goes back to 0, so a second BUSBEGIN starts the
    // recording afresh without allocating again. From here on BUSSET and BUSGET record instead of
    // accessing the bus, until BUSEND.
    if (!b.records) b.records = std::make_unique<std::array<bus_record, bus_records_max + 1>>();
    b.count = 0;
}

// Replays the recorded accesses in order, the whole list once per pass, and shows the results
// after the last pass. The list stays in place, so it can be replayed again or extended, and
// BUS_DATA can read the bytes it holds.
void busrepeat_cmd(const cmd_call&) {
    int64_t count = 1;
    // Without an argument the list runs once. A count of 0 or less runs no pass, and the loop
    // below then shows what the records already hold.
    if (args_value(" <count> ") != tm_empty) count = args_value_number();
    if (args_end() == exec_preview) return;
    bus_state& b = g_bus_commands;
    if (!b.records) raise_message("#bus_notdef");
    (*b.records)[size_t(b.count)] = bus_record{};  // the end record
    for (int64_t pass = 0; pass < count; ++pass) {
        for (int i = 0; i < b.count; ++i) {
            // A reference and not a copy, because a GET reads into the record's own data. Each
            // pass overwrites the bytes of the one before, so the display and BUS_DATA see the
            // last pass.
            bus_record& r = (*b.records)[size_t(i)];
            const zembal_address at{r.offset, r.cycle};
            bool ok = true;
            switch (r.kind) {
            case brk_set: ok = zembal_write(at, r.data, r.length, int(r.width)); break;
            case brk_fill: ok = zembal_fill(at, r.end_offset, r.data, r.length, int(r.width)); break;
            case brk_get: ok = zembal_read(at, r.data, r.length, int(r.width)); break;
            default: break;
            }
            // A failed access has said why; the results are not shown.
            if (!ok) return;
        }
    }
    // For a FILL only the first data byte is shown, while SET and GET show as many bytes as the
    // message line takes.
    for (int i = 0; i < b.count; ++i) {
        const bus_record& r = (*b.records)[size_t(i)];
        switch (r.kind) {
        case brk_set: show(bus_bytes_text("SET: ", r.data, r.length)); break;
        case brk_fill: show(bus_bytes_text("FILL:", r.data, std::min<uint32_t>(r.length, 1))); break;
        case brk_get: show(bus_bytes_text("GET: ", r.data, r.length)); break;
        default: break;
        }
    }
}

void busend_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Freeing the list is what ends the recording: BUSSET and BUSGET test this pointer to choose
    // between storing and accessing. BUS_DATA answers -1 from then on.
    g_bus_commands.records.reset();
    g_bus_commands.count = 0;
}

// Copies a bus range into a file in pieces of at most 4,096 bytes. A failed read discards the
// file, while a user break closes it with the pieces written so far.
void bussave_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_plain | fname_required | fname_save);
    const zembal_arg_value a = zembal_parse_address(za_range);
    if (args_end() == exec_preview) return;
    if (a.kind != za_range) raise_message("#notimp");
    file_handle* f = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    // The end offset itself is saved too, as BUSGET and BUSSET count it.
    uint64_t left = uint64_t(a.end.offset) - a.start.offset + 1;
    zembal_address at = a.start;
    std::vector<uint8_t> piece(bus_piece_max);
    // The first condition catches a reversed range, for which the unsigned subtraction above gives
    // no usable length. The loop is then not entered at all.
    while (a.end.offset >= a.start.offset && left > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(left, bus_piece_max));
        // Cleared for each piece, so bytes that a read leaves untouched become zeros in the file
        // and not leftovers of the piece before.
        std::fill(piece.begin(), piece.end(), 0);
        if (!zembal_read(at, piece.data(), n, 1)) {
            // Nothing the bus did not give goes into the file.
            file_discard(f);
            return;
        }
        if (file_write(f, piece.data(), n) < 0) {
            file_close(f);
            file_error_report(FILE_ABORT_ALL, name.c_str());
            return;
        }
        at.offset += n;
        left -= n;
        if (check_user_break()) {
            print_interrupted();
            break;
        }
    }
    file_close(f);
}

// --- BUSTEST -----------------------------------------------------------------------------------

// Test patterns.
constexpr uint32_t tp_toggle = 0, tp_prime = 1, tp_random = 2, tp_prandom = 3;
// Option kinds (the low byte carries the pattern or the width).
constexpr uint32_t to_pattern = 0x100, to_repeat = 0x200, to_readonly = 0x300, to_writeonly = 0x400,
                   to_nobreak = 0x500, to_width = 0x600, to_kind_mask = 0xF00;

// Each value joins an option kind and a parameter in the low byte: LONG is 0x604, where the mask
// 0xF00 gives to_width and the low byte gives width 4. The kinds are numbers and not flags (0x300
// shares bits with 0x100 and 0x200), so they must be compared after masking and not tested bit by
// bit.
constexpr command_record test_options[] = {
    cmd_value({"T", "TOGGLE"}, to_pattern | tp_toggle),
    cmd_value({"P", "PRIME"}, to_pattern | tp_prime),
    cmd_value("RANDOM", to_pattern | tp_random),
    cmd_value("PRANDOM", to_pattern | tp_prandom),
    cmd_value({"R", "REPEAT"}, to_repeat),
    cmd_value({"RO", "READONLY"}, to_readonly),
    cmd_value({"WO", "WRITEONLY"}, to_writeonly),
    cmd_value({"NB", "NOBREAK"}, to_nobreak),
    cmd_value({"B", "BYTE"}, to_width | 1),
    cmd_value({"W", "WORD"}, to_width | 2),
    cmd_value({"L", "LONG"}, to_width | 4),
    cmd_value({"Q", "QUAD"}, to_width | 8),
    cmd_end(),
};

// The test's own generator, of the host generator's kind.
struct test_generator {
    // The whole state of the sequence: equal seeds give equal bytes, which lets the read walk
    // rebuild what the write walk sent without storing it.
    uint64_t state = 0;
    // Multiplies and adds modulo 2^64 and hands out the upper half. From seed 1 the state becomes
    // 0x5DEF7E66D, so the first word is 5.
    uint32_t next() {
        state = state * 0x5DEECE66Dull + 0xB0000ull;
        return uint32_t(state >> 32);
    }
    // Takes the bytes of each word from the lowest up, whatever the host's byte order: the word 5
    // gives 05 00 00 00. When n is no multiple of 4, the rest of the last word is dropped, so only
    // the last piece of a walk may have such a length.
    void fill(uint8_t* out, uint32_t n) {
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t w = next();
            for (uint32_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = uint8_t(w >> (8 * k));
        }
    }
};

// Options and outcome of one BUSTEST. A negative repeat means no fixed number of passes. A
// mismatch sets failed, while a failed bus access or a user break sets interrupted; either one
// ends the test without the "passed" message.
struct test_run {
    uint32_t pattern = tp_toggle;
    int64_t repeat = 1;
    bool readonly = false, writeonly = false, nobreak = false;
    int width = 1;
    bool failed = false;
    bool interrupted = false;
};

// The ramp counts 0 to 252 and starts over. As 253 does not divide the 4,096-byte piece,
// neighbouring pieces begin with different values.
constexpr uint32_t ramp_period = 253;
// One piece plus one period, 4096 + 253: a piece can then be copied from any start offset up to
// 252 without running past the end.
constexpr uint32_t ramp_size = 4349;

// One walk of the range: writes (write phase) or reads and compares.
void test_walk(test_run& run, const zembal_address& start, uint32_t end, uint32_t pass, uint32_t seed, bool writing,
               const std::vector<uint8_t>& ramp) {
    // Both walks of a pass must start from the same seed and the same pass number, otherwise the
    // expected bytes would differ from those written.
    test_generator g;
    g.state = seed;
    // Shifts the ramp by one byte per pass, so a cell gets a new value each time: the first cell
    // holds 0 in pass 0 and 1 in pass 1.
    uint32_t offset = pass % ramp_period;
    std::vector<uint8_t> expect(bus_piece_max), got(bus_piece_max);
    zembal_address at = start;
    // Needs end >= start.offset, which bustest_cmd checks first. Counting in 64 bits lets a range
    // end at 0xFFFFFFFF.
    uint64_t left = uint64_t(end) - start.offset + 1;
    while (left > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(left, bus_piece_max));
        const bool random = run.pattern == tp_random || run.pattern == tp_prandom;
        // The two lengths can differ only in the last piece, where the write walk generates more
        // than it sends. The first n bytes are the same in both walks, and no piece follows that
        // the extra words could shift.
        if (random) g.fill(expect.data(), writing ? bus_piece_max : n);
        else std::memcpy(expect.data(), ramp.data() + offset, n);
        if (writing) {
            if (!run.readonly && !zembal_write(at, expect.data(), n, run.width)) {
                run.interrupted = true;
                return;
            }
        } else if (!run.writeonly) {
            // Clears the bytes of the previous piece, so data that the read did not deliver cannot
            // match by accident of an old value.
            std::fill(got.begin(), got.end(), 0);
            if (!zembal_read(at, got.data(), n, run.width)) {
                run.interrupted = true;
                return;
            }
            // Stops at the first difference in the piece. With NOBREAK the walk goes on to the
            // next piece without a message; otherwise the address, the expected and the read byte
            // are shown and the test ends.
            for (uint32_t i = 0; i < n; ++i) {
                if (got[i] == expect[i]) continue;
                if (run.nobreak) break;
                run.failed = true;
                char text[96];
                std::snprintf(text, sizeof text, "fail %02X/%02X at %s", expect[i], got[i],
                              zembal_print_address({at.offset + i, at.cycle}).c_str());
                msg_show_info(text);
                break;
            }
        }
        if (run.failed) return;
        if (check_user_break()) {
            print_interrupted();
            run.interrupted = true;
            return;
        }
        at.offset += n;
        left -= n;
        // Keeps the ramp continuous across pieces. 4096 % 253 is 48, so a piece from offset 0 is
        // followed by one from 48, and offset 230 goes to 278 and wraps to 25. One subtraction is
        // enough, since the sum is at most 252 + 48 = 300.
        offset += bus_piece_max % ramp_period;
        if (offset > ramp_period - 1) offset -= ramp_period;
    }
}

void bustest_cmd(const cmd_call&) {
    test_run run;
    // Remembers where the range begins, so that an alignment error found after the options have
    // been read can still point at the range.
    const int at_range = interp().scan;
    const zembal_arg_value a = zembal_parse_address(za_range);
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(test_options);
        const uint32_t v = cmd_last_match()->value;
        switch (v & to_kind_mask) {
        case to_pattern: run.pattern = v & 0xFF; break;
        case to_repeat:
            // The count is optional: at the end of the line or before another option, REPEAT
            // stands alone and the test runs until it fails or is interrupted.
            if (skip_blanks() != '/' && skip_blanks() != 0) {
                args_value(" <repeat> ");
                run.repeat = args_value_number();
            } else {
                run.repeat = -1;
            }
            break;
        case to_readonly: run.readonly = true; break;
        case to_writeonly: run.writeonly = true; break;
        case to_nobreak:
            run.nobreak = true;
            // NOBREAK turns the default single pass into an endless run, but a different count
            // given earlier stays, and a REPEAT given later replaces it.
            if (run.repeat == 1) run.repeat = -1;
            break;
        case to_width: run.width = int(v & 0xFF); break;
        default: break;
        }
    }
    if (a.kind != za_range) raise_cmd_error("##cbf_simplerange");
    const uint32_t w = uint32_t(run.width);
    // Start and length must both fit the access width. The end is inclusive, so end + 1 is tested:
    // with LONG, 0x1000 to 0x1FFF passes, while an end of 0x1FFE gives 0x1FFF % 4 = 3 and raises.
    // The sum is 64-bit, so an end of 0xFFFFFFFF does not wrap.
    if (a.start.offset % w != 0 || (uint64_t(a.end.offset) + 1) % w != 0 || a.end.offset < a.start.offset) {
        interp().scan = at_range;
        raise_cmd_error("##cbf_serror");
    }
    if (args_end() == exec_preview) return;
    progress_show_and_poll(-1, "Testing...");
    std::vector<uint8_t> ramp(ramp_size);
    for (uint32_t i = 0; i < ramp_size; ++i) ramp[i] = uint8_t(i % ramp_period);
    uint32_t pass = 0;
    for (;;) {
        // The old value is tested: a repeat of 3 runs with 3, 2 and 1 and stops at 0. From -1 the
        // count moves away from 0, so only a mismatch, a failed access or a user break ends the
        // loop.
        const int64_t before = run.repeat--;
        if (before == 0) break;
        // Drawn once per pass and given to both walks. PRANDOM uses the fixed seed 1, so its bytes
        // are the same in each pass and each run; the ramp patterns do not use the seed.
        const uint32_t seed = run.pattern == tp_prandom ? 1u : rand_next();
        test_walk(run, a.start, a.end.offset, pass, seed, true, ramp);
        if (run.failed || run.interrupted) return;
        test_walk(run, a.start, a.end.offset, pass, seed, false, ramp);
        if (run.failed || run.interrupted) return;
        // With READONLY nothing new is written, so the pass number stays at 0 and each pass
        // expects the same ramp.
        if (!run.readonly) ++pass;
    }
    if (!run.nobreak) msg_show_info("test passed.");
}

constexpr command_record bus_table[] = {
    cmd_command("BUS", bus_window_command).no_softkey(),
    cmd_command("BUSSET", busset_cmd).no_softkey(),
    cmd_command("BUSGET", busget_cmd).no_softkey(),
    cmd_command("BUSBEGIN", busbegin_cmd).no_softkey(),
    cmd_command("BUSREPEAT", busrepeat_cmd).no_softkey(),
    cmd_command("BUSEND", busend_cmd).no_softkey(),
    cmd_command("BUSTEST", bustest_cmd).no_softkey(),
    cmd_command("BUSSAVE", bussave_cmd).no_softkey(),
    cmd_include(busper_command_table),
    cmd_end(),
};

}  // namespace

// --- addresses and access ---------------------------------------------------------------------

const bus_access_hooks bus_default_hooks{nullptr, no_read, no_write};

bus_state& bus() { return g_bus_commands; }
void bus_reset() {
    // The hooks installed at start-up stay.
    g_bus_commands.records.reset();
    g_bus_commands.count = 0;
}

// The comparison keeps codes beyond the table from indexing past its end; they print without a
// prefix.
const char* zembal_prefix(uint32_t cycle) { return cycle <= zc_last ? prefixes[cycle] : ""; }

std::string zembal_print_address(const zembal_address& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%s0%08X", zembal_prefix(a.cycle), a.offset);
    return text;
}

std::string zembal_format_address(const zembal_address& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%s0x%X", zembal_prefix(a.cycle), a.offset);
    return text;
}

int zembal_cycle_of(const std::string& name) {
    std::string up = name;
    for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The search begins at FI, so the names of codes 0 to 7 are not accepted: "fd" gives 13, but
    // "ME" gives -1 although it has a prefix.
    for (uint32_t c = zc_first_bus; c <= zc_last; ++c)
        if (up + ":" == prefixes[c]) return int(c);
    return -1;
}

// Turns the cycle code into a hook family and sub-code: FT is 15, row 7, which is the module
// family with sub-code 2. A true answer does not prove that the buffer was filled, since cycles
// off the bus return before the hook.
bool zembal_read(const zembal_address& a, uint8_t* buffer, uint32_t length, int width) {
    if (!reaches_bus(a.cycle) || length == 0) return true;
    const route& r = routes[a.cycle - zc_first_bus];
    const bus_access_hooks& h = g_bus_commands.hooks;
    return h.read(h.context, r.family, r.sub, a.offset, buffer, length, width);
}

bool zembal_write(const zembal_address& a, const uint8_t* data, uint32_t length, int width) {
    if (!reaches_bus(a.cycle) || length == 0) return true;
    // Configuration memory is written only in the hidden diagnostic mode.
    if (a.cycle == zc_ee && !diag_hooks().hidden_mode) return true;
    const route& r = routes[a.cycle - zc_first_bus];
    const bus_access_hooks& h = g_bus_commands.hooks;
    return h.write(h.context, r.family, r.sub, a.offset, data, length, width);
}

// Writes the range piece by piece through zembal_write, so the rules for cycles and configuration
// memory hold here too. Empty data or a reversed range is nothing to do and counts as success; the
// length test also protects the divisions by length below.
bool zembal_fill(const zembal_address& start, uint32_t end, const uint8_t* data, uint32_t length, int width) {
    if (length == 0 || end < start.offset) return true;
    uint64_t left = uint64_t(end) - start.offset + 1;
    zembal_address at = start;
    std::vector<uint8_t> piece(bus_piece_max);
    uint64_t phase = 0;  // where in the data the next piece begins
    while (left > 0) {
        uint32_t n = uint32_t(std::min<uint64_t>(left, bus_piece_max));
        // A piece longer than the data ends on a whole number of copies, so
        // the pattern runs on without a seam.
        if (n < left && n > length) n -= n % length;
        // The phase matters for data longer than a piece: with 5,000 bytes the second piece goes
        // on at data byte 4096. With 3 bytes the first piece is cut to 4,095 and the phase stays
        // 0.
        for (uint32_t i = 0; i < n; ++i) piece[i] = data[(phase + i) % length];
        int w = 1;
        if (length == 2 || length == 4 || length == 8) {
            // The wide access is kept only when the address and the piece length are multiples of
            // the data length. Four bytes filled over 0x1000 to 0x1005 make a piece of 6, so the
            // whole piece is written by bytes.
            w = width;
            if (at.offset % length != 0 || n % length != 0) w = 1;
        }
        if (!zembal_write(at, piece.data(), n, w)) return false;
        at.offset += n;
        left -= n;
        phase = (phase + n) % length;
        // Polled only between pieces, so a break that comes during the last piece does not turn a
        // finished fill into a failure.
        if (left > 0 && check_user_break()) {
            print_interrupted();
            return false;
        }
    }
    return true;
}

// Skips blanks, takes off a cycle prefix if an address or range is allowed, and gives the rest to
// the expression reader with the types the mask permits. The result type then decides the kind. An
// empty argument comes back as za_none, so callers have to check the kind before using the
// offsets.
zembal_arg_value zembal_parse_address(uint32_t mask) {
    interp_state& in = interp();
    zembal_arg_value v;
    while (in.buffer[in.scan] == ' ') ++in.scan;
    const char c0 = in.buffer[in.scan];
    if (c0 == 0 || c0 == '\n') {
        if (!(mask & za_optional)) raise_cmd_error("##cbf_morearg");
        args_value_checked(tm_empty | tm_int);
        return v;
    }
    if ((mask & za_options) && c0 == '/') return v;
    uint32_t cycle = 0;
    if (mask & (za_address | za_range)) {
        const char* p = in.buffer + in.scan;
        int i = 0;
        while (p[i] && p[i] != ' ' && p[i] != ',' && p[i] != '/' && p[i] != ':') ++i;
        // For "FD:0x100" the scan stops at i = 2, the name "FD" gives 13 and the position moves on
        // by 3 to the expression. A word without a colon keeps cycle 0, which does not reach the
        // bus.
        if (p[i] == ':' && i < 4) {
            const int code = zembal_cycle_of(std::string(p, size_t(i)));
            if (code < 0) raise_cmd_error("##wrong_cycle");
            cycle = uint32_t(code);
            in.scan += i + 1;
        } else if (p[i] == ':') {
            raise_cmd_error("##wrong_cycle");
        }
    }
    uint32_t flags = uint32_t(tm_empty) | uint32_t(tm_int);
    if (mask & za_address) flags |= av_address;
    if (mask & (za_range | za_number_range)) flags |= uint32_t(tm_range) | uint32_t(av_addressrange);
    if (mask & za_string) flags |= tm_string;
    const uint32_t type = args_value_checked(flags);
    const expr_value& r = par_result().value;
    if (type & tm_empty) return v;
    if (type & tm_string) {
        v.kind = za_string;
        v.text = r.s;
        return v;
    }
    if (type & tm_addressrange) {
        // Only a range of exactly two elements, start and end, is accepted. The order of the two
        // is not checked here; that is left to the callers.
        if (r.adrr.elnumber != 2) raise_cmd_error("##cbf_simplerange");
        v.kind = za_range;
        v.start = {r.adrr.elemente[0].offset, cycle};
        v.end = {r.adrr.elemente[1].offset, cycle};
        return v;
    }
    if (type & tm_range) {
        if (r.r.elnumber != 2) raise_cmd_error("##cbf_simplerange");
        v.kind = (mask & za_range) ? za_range : za_number_range;
        v.start = {uint32_t(r.r.elemente[0]), cycle};
        v.end = {uint32_t(r.r.elemente[1]), cycle};
        return v;
    }
    if (type & tm_address) {
        v.kind = za_address;
        // A single address sets both ends alike, so start and end are valid for each kind that
        // carries an offset.
        v.start = v.end = {r.adr.offset, cycle};
        return v;
    }
    // A plain number where no number was asked for is an address offset.
    v.kind = (mask & (za_number | 0x4)) ? za_number : za_address;
    v.start = v.end = {uint32_t(args_value_number()), cycle};
    return v;
}

std::string bus_bytes_text(const char* head, const uint8_t* data, uint32_t length) {
    std::string text = head;
    char digits[4];
    // A byte is added only if its three characters still fit into 80. With an empty head that
    // makes 26 bytes (78 characters), with "GET: " 25.
    for (uint32_t i = 0; i < length && text.size() + 3 <= 80; ++i) {
        std::snprintf(digits, sizeof digits, "%02X ", data[i]);
        text += digits;
    }
    return text;
}

const command_record* bus_command_table() { return bus_table; }

// --- functions ------------------------------------------------------------------------------------

namespace {

uint8_t read_byte(uint32_t cycle, void* const* args) {
    uint8_t b = 0;
    // A preview must not touch the hardware, so the expression goes on with 0 in place of a bus
    // value.
    if (interp().execute_mode == exec_preview) return 0;
    // A failed read has said why; the expression ends there.
    if (!zembal_read({uint32_t(fn_arg_int(args, 0)), cycle}, &b, 1, 1)) raise_abort();
    return b;
}

uint32_t read_word(uint32_t cycle, void* const* args) {
    uint8_t b[4] = {};
    if (interp().execute_mode == exec_preview) return 0;
    // One access of width 4, not four byte reads.
    if (!zembal_read({uint32_t(fn_arg_int(args, 0)), cycle}, b, 4, 4)) raise_abort();
    uint32_t w;
    std::memcpy(&w, b, 4);  // one host word
    return w;
}

// The cycle is a template parameter because the function table takes plain function pointers,
// which leave no room for a further argument.
template <uint32_t cycle>
void fn_bus_read(expr_value* r, void* const* args) {
    r->i = read_byte(cycle, args);
}
template <uint32_t cycle>
void fn_bus_dword(expr_value* r, void* const* args) {
    r->i = read_word(cycle, args);
}

// Gives one byte of a recorded access, with record and byte both counted from 0. For a GET it is
// the byte read by the last BUSREPEAT, or 0 before the first.
void fn_bus_data(expr_value* r, void* const* args) {
    // Set first, so each early return answers -1, which cannot be mistaken for a byte value of 0
    // to 255.
    r->i = -1;
    const bus_state& b = g_bus_commands;
    const int64_t record = fn_arg_int(args, 0), byte = fn_arg_int(args, 1);
    if (!b.records || record < 0 || record >= b.count || byte < 0) return;
    for (int64_t i = 0; i <= record; ++i)
        if ((*b.records)[size_t(i)].kind == brk_end) return;
    const bus_record& rec = (*b.records)[size_t(record)];
    if (byte >= int64_t(rec.length) || byte >= bus_record_data) return;
    r->i = rec.data[byte];
}

}  // namespace

namespace {
const expr_function_record bus_function_table[] = {
    {0, "BUS_FIREAD", fn_bus_read<zc_fi>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FMREAD", fn_bus_read<zc_fm>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FCREAD", fn_bus_read<zc_fc>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_EEREAD", fn_bus_read<zc_ee>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_PBREAD", fn_bus_read<zc_pb>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_PAREAD", fn_bus_read<zc_pa>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FDREAD", fn_bus_read<zc_fd>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FRREAD", fn_bus_read<zc_fr>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FTREAD", fn_bus_read<zc_ft>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FBREAD", fn_bus_read<zc_fb>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FDDWORD", fn_bus_dword<zc_fd>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FRDWORD", fn_bus_dword<zc_fr>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_FBDWORD", fn_bus_dword<zc_fb>, ty_hex, 1, 0, {ty_hex}},
    {0, "BUS_DATA", fn_bus_data, ty_hex, 2, 0, {ty_hex, ty_hex}},
    {0, "", nullptr, 0, 0, 0, {}, expr_host_functions()},
};
}  // namespace

const expr_function_record* bus_function_rows() { return bus_function_table; }

}  // namespace ksx
