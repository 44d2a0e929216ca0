/*
 * Carries out the memory commands that set, copy, load, save and dump, with all access going
 * through qsl_read and qsl_write. Set, copy and dump parse their whole line first and return on
 * exec_preview before they read or write memory. Load and save share g_qsl_data: arm() clears the
 * transfer, address_arg() fills it, and the two block callbacks use it while the format's loop
 * runs. The dump hands its settings to a window, whose handlers reach them through a pointer in
 * the private area until close() frees them.
 */
#include "devices/qsl/qsl_data.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "core/msgtext.h"
#include "core/timing.h"
#include "devices/qsl/qsl_device.h"
#include "expr/arg_values.h"
#include "hostcmd/bus/bus_window.h"
#include "loaders/dev_srecord.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "loaders/load_options.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

// Splits a fill into pieces of at most 4096 bytes. A piece at least as long as the datum is cut to
// a multiple of it, so the next piece can start at the datum's first byte again. A length of 10000
// with a 3-byte datum gives 4095, 4095, 1809 and 1. A datum of 0 returns no pieces, which also
// keeps the modulo from dividing by zero.
std::vector<uint32_t> qsl_fill_pieces(uint64_t length, uint32_t datum) {
    std::vector<uint32_t> pieces;
    if (datum == 0) return pieces;
    while (length > 0) {
        uint64_t n = std::min<uint64_t>(length, 4096);
        if (n >= datum) n -= n % datum;
        pieces.push_back(uint32_t(n));
        length -= n;
    }
    return pieces;
}

namespace {

constexpr uint32_t copy_piece = 4096;

// --- Data.Set -----------------------------------------------------------------------------

enum : uint32_t { opt_verify = 1 };

constexpr command_record set_options[] = {
    cmd_header(),
    cmd_value({"V", "VERIFY"}, opt_verify),
    cmd_end(),
};

// "/Verify" options up to the end.
bool read_verify_options() {
    bool verify = false;
    // Leaves the scan position at the first thing that is not an option, for args_end() to judge.
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(set_options);
        if (cmd_last_match()->value == opt_verify) verify = true;
    }
    return verify;
}

// True tells the caller to stop at once; the message is already printed, and what was written so
// far stays written.
bool user_break_stops() {
    if (!check_user_break()) return false;
    print_interrupted();
    return true;
}

// Takes comma-separated targets, then one data list, then options. A single address (kind 1) gets
// the datum once; a range has it repeated until the range is full.
void set_command(const cmd_call&) {
    std::vector<qsl_address> targets;
    for (;;) {
        const qsl_address a = qsl_parse_address(true, true);
        // No address ends the list, so a comma with nothing after it adds no target.
        if (a.kind == 0) break;
        targets.push_back(a);
        if (skip_blanks() != ',') break;
        ++interp().scan;
    }
    arg_values_reset();
    const int n = targets.empty() ? 0 : args_data_list(dl_options | dl_skip_blanks);
    // A negative count becomes an empty datum rather than a pointer range that runs backwards; an
    // empty datum then ends the command without a write.
    const std::vector<uint8_t> datum(data_list().bytes, data_list().bytes + std::max(n, 0));
    const bool verify = read_verify_options();
    if (args_end() == exec_preview) return;
    if (datum.empty() || targets.empty()) return;
    for (const qsl_address& t : targets) {
        if (t.kind == 1) {
            qsl_finish(qsl_write(t.start, t.access_class, datum.data(), uint32_t(datum.size()), verify));
            continue;
        }
        uint64_t at = t.start;
        std::vector<uint8_t> piece;
        // The end is inclusive, hence the + 1. The sum is done in 64 bits because 0 to 0xFFFFFFFF
        // is 0x100000000 bytes, which would wrap to 0 in 32.
        for (uint32_t len : qsl_fill_pieces(uint64_t(t.end) - t.start + 1, uint32_t(datum.size()))) {
            piece.resize(len);
            for (uint32_t k = 0; k < len; ++k) piece[k] = datum[k % datum.size()];
            qsl_finish(qsl_write(uint32_t(at), t.access_class, piece.data(), len, verify));
            at += len;
            // Asked after each piece, so a break takes effect between writes and also drops the
            // remaining targets.
            if (user_break_stops()) return;
        }
    }
}

// --- Data.COPY ----------------------------------------------------------------------------

void copy_command(const cmd_call&) {
    const qsl_address from = qsl_parse_address(true, false);
    // Only a range gives the copy its length; the destination supplies just a start address.
    if (from.kind != 2) raise_cmd_error("##cbf_simplerange");
    const qsl_address to = qsl_parse_address(false, false);
    if (args_end() == exec_preview) return;
    // Cleared so that the qsl_finish() after the loop sees only an error this copy left behind.
    qsl().error = qsl_error_state{};
    const uint64_t length = uint64_t(from.end) - from.start + 1;
    // Overlapping copies upwards run from the end so no byte is read after it was written.
    const bool backwards = to.start > from.start;
    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    while (done < length) {
        const uint32_t n = uint32_t(std::min<uint64_t>(copy_piece, length - done));
        // For 10000 bytes the backward offsets are 5904, 1808 and 0, the last piece being the
        // short one; forwards they are 0, 4096 and 8192.
        const uint64_t offset = backwards ? length - done - n : done;
        buffer.resize(n);
        // The piece is read completely before it is written, so an overlap inside one piece does
        // no harm; the direction only matters between pieces.
        qsl_finish(qsl_read(uint32_t(from.start + offset), from.access_class, buffer.data(), n));
        qsl_finish(qsl_write(uint32_t(to.start + offset), to.access_class, buffer.data(), n, false));
        done += n;
        // Not asked after the last piece, so a finished copy is never reported as interrupted.
        if (done < length && user_break_stops()) return;
    }
    qsl_finish(qsl().error.code);
}

// --- Data.LOAD and Data.SAVE ------------------------------------------------------------------

struct transfer_job {
    uint32_t start = 0;
    uint32_t access_class = qsl_class_target;
    // Inclusive. Signed 64 bits let 0xFFFFFFFF be a real end beside the -1 mark.
    int64_t end = -1;  // -1 none
    bool verify = false;
};

// The module's state: the running transfer and the load job (kept for the
// format and file name a later SAVE without a format takes).
struct qsl_data_module {
    transfer_job transfer;
    std::unique_ptr<load_job> job;
};
// The callbacks are handed only the load_job, so start, access class and end reach them through
// this object.
qsl_data_module g_qsl_data;

// Records the address twice: in the transfer for the callbacks here, and in the job for the
// loader. Without an address the values from arm() stay, start 0 in the target class. Only a range
// sets an end, which clips a load and which a save cannot do without.
void address_arg(load_job& job) {
    const qsl_address a = qsl_parse_address(true, true);
    if (a.kind == 0) return;
    g_qsl_data.transfer.start = a.start;
    g_qsl_data.transfer.access_class = a.access_class;
    job.address.offset = a.start;
    job.address_given = true;
    if (a.kind == 2) {
        g_qsl_data.transfer.end = a.end;
        job.limit = a.end;
        job.range_given = true;
    }
}

// Writes one block of a load, its offset counted from the transfer's start. Answers 1 when the
// whole block was written, 0 when it was skipped or clipped at the end, and -1 on failure. With
// start 0x1000 and end 0x10FF, offset 0xF0 and length 0x20 reach 0x110F, so only 0x10 bytes are
// written and the answer is 0.
int write_callback(load_job& job, int kind, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (kind >= 0x100) return 0;
    const uint64_t at = uint64_t(g_qsl_data.transfer.start) + offset;
    uint64_t n = length;
    int answer = 1;
    if (g_qsl_data.transfer.end >= 0) {
        if (at > uint64_t(g_qsl_data.transfer.end)) return 0;
        if (at + n - 1 > uint64_t(g_qsl_data.transfer.end)) {
            n = uint64_t(g_qsl_data.transfer.end) - at + 1;
            answer = 0;
        }
    }
    // Checked before the address is narrowed to 32 bits, where it would wrap round to low memory.
    if (at + n - 1 > 0xFFFFFFFFull) return -1;
    const bool verify = job.settings.verify != load_verify_off || g_qsl_data.transfer.verify;
    if (qsl_write(uint32_t(at), g_qsl_data.transfer.access_class, data, uint32_t(n), verify) != 1) {
        msg_show_error(qsl_error_key(qsl().error.code));
        return -1;
    }
    // Counts the clipped length, and only after the write succeeded.
    job.bytes_written += n;
    return answer;
}

// Supplies a save with its next block: *length comes in as the buffer's room and goes out as the
// bytes read. With position 0x1000, end 0x10FF and room for 0x200, the first call gives 0x100
// bytes and moves to 0x1100; the next call answers 0. Without a range it answers 0 at once.
int read_block(load_job& job, int, uint32_t* address, uint8_t* buffer, uint32_t* length) {
    if (g_qsl_data.transfer.end < 0) return 0;
    const uint64_t next = job.save_position;
    if (next > uint64_t(g_qsl_data.transfer.end)) return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(*length, uint64_t(g_qsl_data.transfer.end) - next + 1));
    if (qsl_read(uint32_t(next), g_qsl_data.transfer.access_class, buffer, n) != 1) {
        msg_show_error(qsl_error_key(qsl().error.code));
        return -1;
    }
    *address = uint32_t(next);
    *length = n;
    job.save_position = next + n;
    return 1;
}

load_job& job_store() {
    if (!g_qsl_data.job) g_qsl_data.job = std::make_unique<load_job>();
    return *g_qsl_data.job;
}

// Has to run before the format dispatch, since it wipes the transfer that address_arg() fills. The
// default services are assigned first because they would otherwise overwrite the two callbacks.
void arm(load_job& job, bool saving) {
    load_job_init(job, saving, 4096);
    load_settings_reset(job.settings);
    job.debugger = nullptr;
    job.symbols = nullptr;
    job.services = default_load_services;
    job.services.write_callback = write_callback;
    job.services.read_block = read_block;
    job.address_arg = address_arg;
    g_qsl_data.transfer = transfer_job{};
}

void load_command(const cmd_call&) {
    load_job& job = job_store();
    arm(job, false);
    // Once the dispatch has succeeded, every way out goes through load_finish_and_close(), an
    // exception included; only a complete load reports its result.
    if (!load_dispatch_format(job, dev_load_formats())) return;
    try {
        for (;;) {
            const int more = job.format->load_read(job);
            if (!more) break;
            if (check_user_break()) {
                print_interrupted();
                load_finish_and_close(job);
                return;
            }
        }
    } catch (...) {
        load_finish_and_close(job);
        throw;
    }
    load_finish_and_close(job);
    load_report_result(job, false);
}

void save_command(const cmd_call&) {
    load_job& job = job_store();
    arm(job, true);
    if (!save_dispatch_format(job, dev_save_formats())) return;
    // Set after the dispatch, as the address hook may have replaced the start of 0 that arm()
    // left.
    job.save_position = g_qsl_data.transfer.start;
    try {
        while (job.format->save_write(job)) {
            if (check_user_break()) {
                print_interrupted();
                // A broken-off or failed save is discarded rather than finished, and no result is
                // reported for it.
                save_discard(job);
                return;
            }
        }
    } catch (...) {
        save_discard(job);
        throw;
    }
    save_finish_and_close(job);
    load_report_result(job, true);
}

// --- Data.dump ------------------------------------------------------------------------------

enum : uint32_t {
    dump_nohex = 1,
    dump_byte,
    dump_word,
    dump_long,
    dump_noascii,
    dump_width,
};

constexpr command_record dump_options[] = {
    cmd_header(),
    cmd_value({"NH", "NOHEX"}, dump_nohex),
    cmd_value({"B", "BYTE"}, dump_byte),
    cmd_value({"W", "WORD"}, dump_word),
    cmd_value({"L", "LONG"}, dump_long),
    cmd_value({"NA", "NOASCII"}, dump_noascii),
    cmd_value("WIDTH", dump_width),
    cmd_end(),
};

// Columns of the address at the left: draw() takes them off the width for the layout, and event()
// off the clicked column.
constexpr int address_column = 13;
constexpr uint32_t dump_max = 4096;

// The window keeps the bus dump's layout; the address's class rides in the
// start's cycle word.
bus_window_settings* settings_of(window_record* w) {
    // Null once close() has cleared the pointer; the handlers then do nothing.
    return w && w->priv ? *static_cast<bus_window_settings**>(w->priv) : nullptr;
}

std::string address_text(uint32_t offset, uint32_t access_class) { return qsl_address_text(offset, access_class); }

// The error's text with its code for the window.
std::string error_text(int code) {
    // A "<...>" part of the message gives way to the code's low byte as two hex digits, so code
    // 0x105 shows "05". A key without an entry is shown itself.
    const char* key = qsl_error_key(code);
    const msgtext_entry* e = msgtext_find(key);
    std::string text = e ? e->text : key;
    const size_t open = text.find('<'), close = text.find('>', open);
    if (open != std::string::npos && close != std::string::npos) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%02X", unsigned(code & 0xFF));
        text.replace(open, close - open + 1, detail);
    }
    return text;
}

int draw(window_record* w) {
    bus_window_settings* s = settings_of(w);
    if (!s) return 0;
    // Laid out anew at each draw, so a resized window changes its bytes per line; 80 columns stand
    // in while the view has no width.
    bus_window_layout(*s, w->view.width > 0 ? w->view.width - address_column : 80);
    const int rows = std::max(1, w->visible_rows());
    win_select_region(region_whole);
    out_position(0, 0);
    std::string header = bus_window_header(*s);
    // The new text is exactly 11 characters long as well, so the column titles behind it keep
    // their places.
    header.replace(0, 11, "    address");
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(' ');
    win_select_region(region_scroll_all);
    out_position(0, 0);
    // One row more than is visible, matching the y <= rows loop below. With 16 bytes per line, 40
    // rows read 656 bytes, while 300 rows would need 4816 and show "too large".
    const uint64_t total = uint64_t(rows + 1) * uint64_t(s->bytes_per_line);
    if (total > dump_max) {
        out_cstring("too large");
        win_clear_to_eol(' ');
        out_position(0, 1);
        win_clear_to_region_bottom();
        return 1;
    }
    std::vector<uint8_t> bytes(size_t(total), 0);
    const int r = qsl_read(s->first, s->start.cycle, bytes.data(), uint32_t(total));
    if (r != qsl_ok) {
        if (r == qsl_err_not_accessible || r == qsl_err_no_module) {
            out_cstring("not accessible");
        } else {
            out_cstring(error_text(r).c_str());
            // These codes also raise a message, besides the text in the window.
            if (r >= qsl_err_power) msg_show_error(qsl_error_key(r));
        }
        win_clear_to_eol(' ');
        out_position(0, 1);
        win_clear_to_region_bottom();
        return 1;
    }
    for (int y = 0; y <= rows; ++y) {
        out_position(0, y);
        const std::string text = bus_window_line(*s, bytes.data(), y, address_text);
        out_text(text.data(), int(text.size()));
    }
    w->content_width = address_column + s->line_width;
    w->content_height = rows + 1;
    return 1;
}

int scroll(window_record* w) {
    bus_window_settings* s = settings_of(w);
    if (!s) return 0;
    const int64_t moved = int64_t(w->scroll_dy) * s->bytes_per_line;
    // Rows become bytes relative to the first address shown, and the clamp stops at both ends of
    // the 32-bit space: from 0x10, three lines of 16 bytes up would be -0x20 and gives 0. The
    // arithmetic is signed 64-bit so that it can go below zero first.
    s->start.offset = uint32_t(std::clamp<int64_t>(int64_t(s->first) + moved, 0, 0xFFFFFFFFll));
    // Used up here, or the next call would move the window again.
    w->scroll_dy = 0;
    w->update_flags |= wu_redraw;
    return 1;
}

// The double click's command: "D.S " with the item's address and its width.
std::string set_command_args(const bus_window_settings& s, int64_t address, bool ascii, int* cursor) {
    std::string text = qsl_address_text(uint32_t(address), s.start.cycle);
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
    // The cursor lands between the quotes: after a 5-character address it is 7, past the blank and
    // the opening quote.
    if (ascii) {
        text += " \"";
        *cursor = int(text.size());
        text += "\"";
        return text;
    }
    // The dump is opened with big_endian false, so units of two or four bytes are written back
    // with %LE to match what is shown.
    if (s.unit_bytes == 2) text += " %WORD %LE";
    else if (s.unit_bytes == 4) text += " %LONG %LE";
    text += ' ';
    *cursor = -1;
    return text;
}

// Handles codes 2 and 4: both select the clicked item, and 4 also starts a "D.S" command for it. A
// click that hits no item answers 1 without changing the selection.
int event(window_record* w, int code) {
    bus_window_settings* s = settings_of(w);
    if (!s || (code != 2 && code != 4)) return 0;
    win_locate_cell();
    const int x = win_cell_x() - address_column, y = win_cell_y();
    if (x < 0 || y < 0) return 1;
    const int hex_width = s->hex ? s->units_shown * s->unit_chars : 0;
    int byte = -1;
    bool ascii = false;
    // Hex cells come first, then one blank column, then the characters. With 16 units of 3
    // columns, x = 7 is byte 2 (for single-byte units), x = 48 is the gap and x = 49 is character
    // 0.
    if (x < hex_width) {
        byte = (x / s->unit_chars) * s->unit_bytes;
    } else if (s->ascii && x > hex_width && x - hex_width - 1 < s->bytes_per_line) {
        byte = x - hex_width - 1;
        ascii = true;
    }
    if (byte < 0) return 1;
    const int64_t address = int64_t(s->first) + int64_t(y) * s->bytes_per_line + byte;
    s->selected = address;
    s->selected_ascii = ascii;
    if (s->unit_bytes == 1 || ascii) {
        uint8_t v = 0;
        // A failed read just leaves the value display alone; the selection stands.
        if (qsl_read(uint32_t(address), s->start.cycle, &v, 1) == 1) win_put_byte_value_info(v);
    }
    if (code == 4) {
        int cursor = -1;
        const std::string args = set_command_args(*s, address, ascii, &cursor);
        win_execute_command("D.S ", args.c_str(), cursor);
    }
    w->update_flags |= wu_redraw;
    return 1;
}

void close(window_record* w) {
    bus_window_settings* s = settings_of(w);
    if (!s) return;
    *static_cast<bus_window_settings**>(w->priv) = nullptr;
    // The window's pointer is cleared before this, so a later handler call finds null instead of
    // freed settings.
    delete s;
}

void dump_command(const cmd_call&) {
    auto s = std::make_unique<bus_window_settings>();
    s->big_endian = false;
    const qsl_address a = qsl_parse_address(false, true);
    // Without an address the dump starts at 0.
    s->start = {a.kind ? a.start : 0, a.access_class};
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(dump_options);
        switch (cmd_last_match()->value) {
            // Options apply in the order typed, so a later format replaces an earlier one.
            case dump_nohex: s->hex = false, s->unit_bytes = 1; break;
            case dump_byte: s->hex = true, s->unit_bytes = 1; break;
            case dump_word: s->hex = true, s->unit_bytes = 2; break;
            case dump_long: s->hex = true, s->unit_bytes = 4; break;
            case dump_noascii: s->ascii = false; break;
            case dump_width:
                // Stays 0 when no value follows; a given one is limited to -1 to 4096 before it is
                // narrowed to int, so 5000 becomes 4096.
                s->units_asked = 0;
                if (skip_blanks() == '/' && interp().buffer[interp().scan + 1] != '/' &&
                    !std::isalpha(static_cast<unsigned char>(interp().buffer[interp().scan + 1]))) {
                    ++interp().scan;
                } else if (skip_blanks() != '/' && skip_blanks() != 0 && args_value(" <value> ") != tm_empty) {
                    s->units_asked = int(std::clamp<int64_t>(args_value_number(), -1, 4096));
                }
                break;
            default: break;
        }
    }
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(bus_window_settings*));
    // If no window opens, the unique_ptr still frees the settings; after release() the window owns
    // them and close() deletes them.
    if (!w) return;
    *static_cast<bus_window_settings**>(w->priv) = s.release();
    w->on_draw = draw;
    w->on_scroll = scroll;
    w->on_window_event = event;
    w->on_close = close;
    draw(w);
    win_output_done();
}

}  // namespace

// Also drops the load job, and with it the format and file name remembered for a later SAVE.
void qsl_data_reset() { g_qsl_data = qsl_data_module{}; }

const command_record qsl_data_table[] = {
    cmd_header(),
    cmd_command({"", "DUMP"}, dump_command, "emu:d."),
    cmd_command({"S", "SET"}, set_command, "emu:d.s"),
    cmd_command("LOAD", load_command, "emu:d.load").with_table(load_format_keywords),
    cmd_command("SAVE", save_command, "emu:d.save").with_table(save_format_keywords),
    cmd_command("COPY", copy_command, "emu:d.copy"),
    cmd_end(),
};

}  // namespace ksx
