/*
 * Drives and reads single pins of the debug cable by turning commands and expression functions
 * into lists of one-byte operations. Pin setting, shifting and the pin function go through
 * jtag_send, which wraps the list in a raw message, sends it and hands back one answer byte per
 * operation; the level window uses a separate request. The lock flag and the last shift result
 * live in the debugger's jtag state: the lock command sets the flag that shapes later messages,
 * and a shift leaves its result there for the shift function. Commands parse their arguments in
 * full before anything is sent, and stop there when the line is not being executed.
 */
#include "debug/jtag_pins.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "debug/backend_select.h"
#include "debug/data_values.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "expr/host_queries.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
// More pins than any cable has; the reply stays well inside a record.
constexpr int pin_level_max = 4096;

// The window's draw: the header, then one line per visible pin. 1 when
// every pin was listed, 2 when some lie below the window, -1 when the
// levels could not be read (the error is shown in the window).
int jtag_pin_draw(window_record* w) {
    debugger_state* d = debugger_of(debugger_device());
    if (!d) return 0;
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text("value", 5);
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    const int count = top + rows < pin_level_max ? top + rows : pin_level_max;
    std::vector<uint8_t> levels;
    out_attribute(attr_plain);
    if (jtag_pin_levels(*d, count, levels) != link_result_done) {
        emu_show_error_message(*d, w);
        return -1;
    }
    for (int i = top; i < count; ++i) {
        const std::string line = jtag_pin_line(i, levels[size_t(i)]);
        out_position(0, i);
        out_text(line.data(), int(line.size()));
        win_clear_to_eol(attr_plain | ' ');
    }
    // The height is what has been read so far, not the number of pins, so it grows as the window
    // scrolls, up to pin_level_max. The width of 9 is five characters of number plus four of
    // level, as jtag_pin_line writes them.
    w->content_height = count;
    w->content_width = 9;
    return count < top + rows ? 1 : 2;
}

// Falls back from the call's own device to the debugger device and raises an error if neither has
// a debugger, so the commands can use the result without a null check.
debugger_state& call_debugger(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_cmd_error("##cbf_invcomm");
    return *d;
}

void jtag_list_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    if (!w) return;
    // The handler is stored for later redraws; the direct call below fills the window for the
    // first time.
    w->on_draw = jtag_pin_draw;
    jtag_pin_draw(w);
    win_output_done();
}

// The pin keywords: the pin code, and for the enable keywords the level
// they always drive (with 0x100 set) and, for ENable, the inverted read.
constexpr uint32_t pin_fixed = 0x100, pin_fixed_high = 0x200, pin_read_inverted = 0x400;
// The flags lie above the operation byte's pin bits, so masking with jtag_op_pin_mask recovers the
// pin code. The enable pin is active low: EN is 0x524 and gives operation 0x26 (drive low), DIS is
// 0x324 and gives 0x27 (drive high).
constexpr command_record pin_table[] = {
    cmd_header(),
    cmd_value("TCK", jpin_tck),
    cmd_value("TMS", jpin_tms),
    cmd_value("TDI", jpin_tdi),
    cmd_value("TDO", jpin_tdo),
    cmd_value("NTRST", jpin_ntrst),
    cmd_value("NRESET", jpin_nreset),
    cmd_value("VTREF", jpin_vtref),
    cmd_value("RESETLATCH", jpin_reset_latch),
    cmd_value("VTREFLATCH", jpin_vtref_latch),
    cmd_value({"EN", "ENABLE"}, jpin_enable | pin_fixed | pin_read_inverted),
    cmd_value({"DIS", "DISABLE"}, jpin_enable | pin_fixed | pin_fixed_high),
    cmd_end(),
};

constexpr command_record level_table[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, 0),
    cmd_value({"H", "HIGH"}, 1),
    cmd_value("0", 0),
    cmd_value("1", 1),
    cmd_end(),
};

// JTAG.PIN pin level [pin level ...]
void jtag_pin_command(const cmd_call& call) {
    debugger_state& d = call_debugger(call);
    std::vector<uint8_t> ops;
    while (args_stop_if_preview_end()) {
        if (!args_try_keyword(pin_table)) raise_cmd_error_at_element("##cbf_serror");
        // Taken before the level is parsed, because the next successful keyword match replaces the
        // last match.
        const uint32_t pin = cmd_last_match()->value;
        int level = (pin & pin_fixed_high) ? 1 : 0;
        if (!(pin & pin_fixed)) {
            if (!args_try_keyword(level_table)) raise_cmd_error_at_element("##cbf_serror");
            level = int(cmd_last_match()->value);
        }
        // Tested before the push, so exactly jtag_pin_settings_max settings are accepted and the
        // next one raises the error.
        if (int(ops.size()) == jtag_pin_settings_max) raise_spec_too_long_at_element();
        ops.push_back(jtag_op_set(jtag_pin_code(pin & jtag_op_pin_mask), level));
    }
    if (!cmd_executing()) return;
    // Checked after the executing test, so an unfinished line raises no error while it is only
    // being previewed. All settings travel in one message, in the order typed.
    if (ops.empty()) raise_cmd_error("##cbf_nomorearg");
    std::vector<uint8_t> reply(ops.size());
    jtag_send(d, ops.data(), ops.size(), reply.data());
}

// The bits of a shift command: Low, High, 0 or 1 one per bit, or '%' and a
// data value list whose bytes give 8 bits each, least significant first.
std::vector<uint8_t> read_shift_bits(debugger_state& d) {
    std::vector<uint8_t> bits;
    if (ksx::skip_blanks() == '%') {
        data_value_buffer buf;
        // Values go in as the target would not see them: their bytes least
        // significant first, so "%Long 0x1" shifts a 1 first.
        parse_data_value_list(d, buf, address_value{}, dlf_little_endian);
        // Byte 0x05 becomes the bits 1, 0, 1, 0, 0, 0, 0, 0, in shifting order.
        for (uint32_t i = 0; i < buf.length; ++i)
            for (int b = 0; b < 8; ++b) bits.push_back(uint8_t((buf.data[i] >> b) & 1));
        if (int(bits.size()) > jtag_shift_bits_max) raise_spec_too_long();
        // A preview returns no bits; shift() tests for execution before it treats an empty list as
        // an error.
        if (args_end() == exec_preview) bits.clear();
        return bits;
    }
    while (args_stop_if_preview_end()) {
        if (!args_try_keyword(level_table)) raise_cmd_error_at_element("##cbf_serror");
        if (int(bits.size()) == jtag_shift_bits_max) raise_spec_too_long_at_element();
        bits.push_back(uint8_t(cmd_last_match()->value));
    }
    return bits;
}

void shift(const cmd_call& call, jtag_pin_code pin, bool leave_shift) {
    debugger_state& d = call_debugger(call);
    const std::vector<uint8_t> bits = read_shift_bits(d);
    if (!cmd_executing()) return;
    if (bits.empty()) raise_cmd_error("##cbf_nomorearg");
    // The clock's present level is read first, so that each pulse starts from it and returns to
    // it, whichever level the clock rests at. The one byte serves as both operation and reply.
    uint8_t tck = jtag_op_read(jpin_tck);
    jtag_send(d, &tck, 1, &tck);
    const std::vector<uint8_t> ops = jtag_shift_ops(pin, bits, tck & jtag_op_level, leave_shift);
    std::vector<uint8_t> reply(ops.size());
    jtag_send(d, ops.data(), ops.size(), reply.data());
    // Reached only if the send did not raise, so a failed shift leaves the previous result in
    // place.
    d.jtag.shifted = jtag_shift_result(ops, reply.data());
}

void jtag_shifttms_command(const cmd_call& call) { shift(call, jpin_tms, false); }
void jtag_shifttdi_command(const cmd_call& call) { shift(call, jpin_tdi, false); }
void jtag_shiftreg_command(const cmd_call& call) { shift(call, jpin_tdi, true); }

void jtag_lock_command(const cmd_call& call) {
    debugger_state& d = call_debugger(call);
    if (args_end() == exec_preview) return;
    // Sends nothing itself: the flag takes effect with the next message, which then goes without
    // its terminator and with the keep-lock bit set.
    d.jtag.locked = true;
}

// Releases the probe interface with a message of the terminator alone.
void jtag_unlock_command(const cmd_call& call) {
    debugger_state& d = call_debugger(call);
    if (args_end() == exec_preview) return;
    // Must be cleared before the send, since jtag_send takes both the terminator and the keep-lock
    // bit from this flag.
    d.jtag.locked = false;
    jtag_send(d, nullptr, 0, nullptr);
}

void jtag_reset_command(const cmd_call& call) {
    debugger_state& d = call_debugger(call);
    if (args_end() == exec_preview) return;
    jtag_manual_reset(d);
}

constexpr command_record jtag_table[] = {
    cmd_header(),
    cmd_command("STATE", jtag_list_command, "emu:jtag.state"),
    cmd_command({"L", "LIST"}, jtag_list_command, "emu:jtag.list"),
    cmd_command("PIN", jtag_pin_command, "emu:jtag.pin"),
    cmd_command("SHIFTTMS", jtag_shifttms_command, "emu:jtag.shifttms"),
    cmd_command("SHIFTTDI", jtag_shifttdi_command, "emu:jtag.shifttdi"),
    cmd_command("SHIFTREG", jtag_shiftreg_command, "emu:jtag.shiftreg"),
    cmd_command("LOCK", jtag_lock_command, "emu:jtag.lock"),
    cmd_command("UNLOCK", jtag_unlock_command, "emu:jtag.unlock"),
    cmd_command({"RES", "RESET"}, jtag_reset_command, "emu:jtag.res"),
    cmd_end(),
};

void jtag_group_command(const cmd_call& call) {
    parse_push(call.rec.table());
    if (interp().token == tok_final) raise_need_keyword();
    cmd_dispatch_keyword_in(call.rec.table());
}

// The pin keyword of a name (upper case): its full name or abbreviation.
const command_record* pin_named(const std::string& name) {
    for (const command_record* r = pin_table; !r->at_end(); ++r) {
        if (r->kind() != ck_value) continue;
        if ((r->abbrev && name == r->abbrev) || (r->full_name && name == r->full_name)) return r;
    }
    return nullptr;
}

// Unlike call_debugger this may return null; the functions then yield 0 instead of raising an
// error.
debugger_state* function_debugger() {
    debugger_state* d = debugger_of(device_current());
    return d ? d : debugger_of(debugger_device());
}

}  // namespace

std::vector<uint8_t> jtag_message_build(const uint8_t* ops, size_t n, bool locked) {
    // The vector starts zeroed, so the extra byte of an unlocked message is already the
    // terminator. Two operations give 6 + 2 + 1 = 9 bytes and a bit count of 16.
    std::vector<uint8_t> m(jtag_message_ops_at + n + (locked ? 0 : 1), 0);
    m[0] = m[1] = jtag_message_mark;
    put_u32le(m.data() + 2, uint32_t(8 * n));
    if (n) std::memcpy(m.data() + jtag_message_ops_at, ops, n);
    return m;
}

bool jtag_message_parse(const uint8_t* data, size_t length, jtag_message_view* out) {
    if (length < jtag_message_ops_at || data[0] != jtag_message_mark || data[1] != jtag_message_mark) return false;
    const uint32_t bits = get_u32le(data + 2);
    if (bits % 8) return false;
    const size_t n = bits / 8;
    // The subtraction cannot wrap, because lengths below jtag_message_ops_at were turned away
    // above.
    if (n > length - jtag_message_ops_at || n > jtag_message_ops_max) return false;
    out->first = jtag_message_ops_at;
    out->count = n;
    out->terminated = length > jtag_message_ops_at + n && data[jtag_message_ops_at + n] == 0;
    return true;
}

int jtag_pin_levels(debugger_state& d, int count, std::vector<uint8_t>& levels) {
    levels.clear();
    if (count <= 0) return link_result_done;
    if (!backend_serves(d, link_code_jtag_pins)) return emu_set_error(d, emu_err_not_implemented);
    link_request& r = link_request_new(d, link_code_jtag_pins);
    link_request_fill(r, link_code_jtag_pins, 0, 0, 0, uint32_t(count), 0);
    const uint32_t length = uint32_t(link_field::data) + uint32_t(count);
    // Sends the header alone but accepts a reply longer by one byte per pin: for 13 pins, 144
    // bytes go out and up to 157 come back.
    const uint8_t result = link_request_send(d, r, request_length(uint32_t(link_field::data), length), 16);
    if (result != link_result_done) return emu_set_error(d, result);
    levels.assign(link_data(r), link_data(r) + count);
    return link_result_done;
}

std::string jtag_pin_line(int pin, uint8_t level) {
    // Room for the longest int: 11 characters, the four of the level and the closing zero make 16.
    char text[16];
    std::snprintf(text, sizeof text, "%5d%s", pin, level ? "HIGH" : "LOW ");
    return text;
}

void jtag_send(debugger_state& d, const uint8_t* ops, size_t n, uint8_t* reply) {
    if (!backend_serves(d, link_code_raw_probe_message)) emu_raise_error(d, emu_err_not_implemented);
    const std::vector<uint8_t> m = jtag_message_build(ops, n, d.jtag.locked);
    const uint32_t total = uint32_t(m.size());
    link_request& r = link_request_new(d, link_code_raw_probe_message);
    // The option byte holds the message length capped at 255, while parameter 1 holds it in full.
    // That parameter occupies bytes 16 to 19, so the long header of 20 includes it and the short
    // one of 14 does not. An unlocked message turns long at 248 operations.
    link_request_fill(r, link_code_raw_probe_message, uint8_t(total < 255 ? total : 255), total);
    link_set_core_select(r, 0);
    // Replaces just the keep-lock bit; the slot index and the other flags in this byte must
    // survive.
    const uint8_t slot = link_slot_byte(r) & uint8_t(~link_slot_keep_lock);
    link_set_slot_byte(r, d.jtag.locked ? uint8_t(slot | link_slot_keep_lock) : slot);
    std::memcpy(link_data(r), m.data(), total);
    const uint32_t length = uint32_t(link_field::data) + total;
    const int header = total >= 255 ? jtag_message_header_long : jtag_message_header_short;
    const uint8_t result = link_request_send(d, r, request_length(length, length), header);
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_raise_pending_error(d);
    }
    // The operations were copied into the message earlier, so `reply` may be the same buffer as
    // `ops`.
    if (n && reply) std::memcpy(reply, link_data(r) + jtag_message_ops_at, n);
}

// Samples TDO before the clock moves, then sets the pin and pulses the clock. Bits 1, 0 on TDI
// with the clock at 0 and leave_shift set give 00 07 0F 0E, then 00 0B 06 0F 0E, where 0B raises
// TMS ahead of the last pulse.
std::vector<uint8_t> jtag_shift_ops(jtag_pin_code pin, const std::vector<uint8_t>& bits, int tck, bool leave_shift) {
    std::vector<uint8_t> ops;
    ops.reserve(bits.size() * 5);
    for (size_t j = 0; j < bits.size(); ++j) {
        ops.push_back(jtag_op_read(jpin_tdo));
        if (leave_shift && j + 1 == bits.size()) ops.push_back(jtag_op_set(jpin_tms, 1));
        ops.push_back(jtag_op_set(pin, bits[j]));
        ops.push_back(jtag_op_set(jpin_tck, 1 - tck));
        ops.push_back(jtag_op_set(jpin_tck, tck));
    }
    return ops;
}

uint64_t jtag_shift_result(const std::vector<uint8_t>& ops, const uint8_t* reply) {
    uint64_t value = 0;
    int bit = 0;
    // Stopping at 64 bits also keeps the shift count below the width of the type. TDO samples 1,
    // 0, 1 give 5.
    for (size_t i = 0; i < ops.size() && bit < 64; ++i) {
        if (ops[i] != jtag_op_read(jpin_tdo)) continue;
        value |= uint64_t(reply[i] & jtag_op_level) << bit;
        ++bit;
    }
    return value;
}

void fn_jtag_pin(expr_value* r, void* const* a) {
    std::string name = fn_arg_text(a, 0);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    const command_record* rec = pin_named(name);
    if (!rec) raise_cmd_error_key("##CBF_SYNTAX");
    // Set before the early return, so a preview or an absent debugger yields 0. The name was
    // checked before that, so an unknown pin raises an error even in a preview.
    r->i = 0;
    debugger_state* d = function_debugger();
    if (!d || !cmd_executing()) return;
    uint8_t op = jtag_op_read(jtag_pin_code(rec->value & jtag_op_pin_mask));
    jtag_send(*d, &op, 1, &op);
    const int level = op & jtag_op_level;
    // EN reads 1 while the active-low pin is low; DIS reads the plain level, so it gives 1 while
    // the pin is high.
    r->i = (rec->value & pin_read_inverted) ? 1 - level : level;
}

void fn_jtag_shift(expr_value* r, void* const*) {
    const debugger_state* d = function_debugger();
    r->i = d ? int64_t(d->jtag.shifted) : 0;
}

void jtag_manual_reset(debugger_state& d) {
    // This is the lock on the command group in the command table; d.jtag.locked is a separate flag
    // and keeps its value.
    if (d.backend.flags & (bf_module | bf_controller)) cmd_table_set_locked(jtag_group_record, "JTAG", 0);
}

// A constexpr object would have internal linkage by default; the extern declaration in the header
// is what lets other sources refer to this table.
constexpr command_record jtag_group_record[] = {
    // Typed only: the group's softkey comes with its other commands.
    cmd_group("JTAG", jtag_table, "emu:jtag").calls(jtag_group_command).no_softkey(),
    cmd_end(),
};

}  // namespace ksx
