/*
 * Keeps a ring of target accesses, shows it in a window and can write the data of reads and writes
 * to a file as D.S command lines. An access is logged in two steps: data_log_record_access fills a
 * slot and remembers it in `last`, then data_log_complete adds the bytes to that slot, so the two
 * must be called in this order. The ring, `index`, `wrapped` and `last` are shared by both steps,
 * the window and the command. Entries are accepted only while the state is data_log_logging; the
 * window menu, an error or a clear changes that state.
 */
#include "data/data_log.h"

#include <algorithm>
#include <cstdio>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/std_address.h"
#include "files/file_layer.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {

// Indexed by the stored kind minus one. Each name is padded to six characters so that the address
// column lines up.
constexpr const char* kind_names[] = {"READ  ", "WRITE ", "GO    ", "RESET ", "BREAK ", "SOFTBP"};
constexpr char continuation_mark = 29;

// Takes the kind as stored in a record, which is one above the dlk_ value.
bool memory_kind(uint32_t stored) { return stored == dlk_read + 1 || stored == dlk_write + 1; }

// The widths with a format are those data_log_file_lines accepts as a unit; all others are written
// as plain bytes.
const char* unit_format(uint32_t width) {
    switch (width) {
        case 2: return " %W ";
        case 3: return " %TB ";
        case 4: return " %L ";
        case 8: return " %Q ";
        default: return " ";
    }
}

}  // namespace

int data_log_record_access(data_log_state& log, const address_value* a, uint32_t length, int width, int kind,
                           uint32_t ticks) {
    if (log.state != data_log_logging || log.ring.empty()) {
        // The access has no entry: its completion must not land on an
        // earlier one.
        log.last = -1;
        return log.state;
    }
    data_log_record& e = log.ring[log.index];
    // A reused slot still holds its former entry. Without the reset an old `completed` flag would
    // make data_log_complete drop the new data.
    e = data_log_record{};
    if (a) {
        e.offset = a->offset;
        e.class_word = a->mode;
    }
    e.length = length;
    e.width = uint32_t(width);
    // Stored plus one, so that zero can mark an empty slot.
    e.kind = uint32_t(kind + 1);
    e.ticks = ticks;
    log.last = int(log.index);
    // `index` names the next slot to fill. Once the ring has wrapped, that slot is also the oldest
    // entry.
    if (++log.index >= log.ring.size()) {
        log.index = 0;
        log.wrapped = true;
    }
    return int(log.index);
}

void data_log_complete(data_log_state& log, debugger_state& d, const uint8_t* data, uint32_t length) {
    if (log.last < 0 || size_t(log.last) >= log.ring.size()) return;
    data_log_record& e = log.ring[size_t(log.last)];
    // Only the first completion of an entry counts; a repeated one neither changes the bytes nor
    // writes to the file again.
    if (e.kind == 0 || e.completed) return;
    e.completed = 1;
    // The record keeps at most 8 bytes, while the file gets the full data. Of a 20-byte read, the
    // window can show 8 bytes and the file lines carry all 20.
    if (data) std::copy(data, data + std::min<uint32_t>(length, 8), e.data);
    if (log.file && data && memory_kind(e.kind)) {
        for (const std::string& line : data_log_file_lines(d, e, data, length)) file_write_line(log.file, line.c_str());
    }
}

// The first error that stops the log is kept, since later ones find the state changed. The success
// codes, a reset and a timeout leave the log running.
void data_log_stop_on_error(data_log_state& log, int code, const std::string& message) {
    if (code == 0 || code == emu_ok || code == emu_err_reset || code == emu_err_timeout) return;
    if (log.state != data_log_logging) return;
    // The error code itself becomes the state, and data_log_record_access returns it for each
    // access it turns down.
    log.state = code;
    log.stop_text = message;
}

void data_log_clear(data_log_state& log) {
    // Setting the kind to zero is enough to empty a slot, because the readers of the ring test it
    // first.
    for (data_log_record& e : log.ring) e.kind = 0;
    log.index = 0;
    log.wrapped = false;
    log.last = -1;
    log.state = data_log_logging;
    log.stop_text.clear();
}

void data_log_close(data_log_state& log) {
    if (log.file) file_close(log.file);
    log.file = nullptr;
}

std::vector<std::string> data_log_file_lines(debugger_state& d, const data_log_record& e, const uint8_t* data,
                                             uint32_t length) {
    std::vector<std::string> lines;
    // With width 4 and length 8 the unit is 4 and two values are written; with length 6 the check
    // below falls back to six single bytes.
    uint32_t unit = e.width == 2 || e.width == 3 || e.width == 4 || e.width == 8 ? e.width : 1;
    // A length that is no multiple of the unit goes byte by byte, so that
    // no byte is left out of the replay.
    if (length % unit) unit = 1;
    // A line holds at most 256 units, so that it stays within a command
    // line and the argument stack when it is run with DO.
    const uint32_t per_line = std::min(data_log_line_bytes, 256 * unit);
    const int order = target_byte_order(d);
    for (uint32_t at = 0; at < length; at += per_line) {
        const uint32_t n = std::min(length - at, per_line);
        std::string line = at ? "  D.S " : " D.S ";
        char addr[address_text_max + 1];
        const address_value a = std_address(e.offset + at, e.class_word);
        format_address(d.addresses, addr, a);
        line += addr;
        line += unit_format(unit);
        for (uint32_t i = 0; i + unit <= n; i += unit) {
            const uint64_t v = bytes_value(data + at + i, int(unit), order);
            char hex[24];
            // Two hex digits per byte with leading zeros: the value 0x1a in a 2-byte unit is
            // written as 0x001a.
            std::snprintf(hex, sizeof hex, "0x%0*llx ", int(unit * 2), static_cast<unsigned long long>(v));
            line += hex;
        }
        if (e.kind == dlk_write + 1) line += " // write";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> data_log_window_lines(data_log_state& log, debugger_state& d, int rows) {
    std::vector<std::string> out;
    const size_t size = log.ring.size();
    // Starts at the oldest entry. In a ring of 4 after 6 accesses `index` is 2, so the order is 2,
    // 3, 0, 1. An empty ring never enters the loop, which keeps the modulo from dividing by zero.
    size_t at = log.wrapped ? log.index : 0;
    for (size_t seen = 0; seen < size && int(out.size()) < rows; ++seen, at = (at + 1) % size) {
        const data_log_record& e = log.ring[at];
        if (e.kind == 0) break;
        std::string line = kind_names[std::min<uint32_t>(e.kind - 1, 5)];
        line += ' ';
        char addr[2 * address_text_max + 8];
        const address_value a = std_address(e.offset, e.class_word);
        // The end address is inclusive: offset 0x100 with length 4 gives 0x100 to 0x103. A zero
        // length has no last byte, so only the start is shown.
        if (e.length) {
            const address_value end = std_address(e.offset + e.length - 1, e.class_word);
            format_address_range_column(d.addresses, addr, a, end);
        } else {
            format_address_column(d.addresses, addr, a);
        }
        line += addr;
        line += ' ';
        char buf[32];
        if (e.kind <= dlk_go + 1) {
            std::snprintf(buf, sizeof buf, "%5u.", unsigned(e.width));
            line += buf;
        } else {
            // Six blanks, as wide as the "%5u." field.
            line += "      ";
        }
        line += ' ';
        for (uint32_t i = 0; i < 8; ++i) {
            // Bytes appear only after completion, so the zeros of a pending entry are not mistaken
            // for data.
            if (e.completed && i < e.length && e.kind != dlk_go + 1) {
                std::snprintf(buf, sizeof buf, "%02x ", e.data[i]);
                line += buf;
            } else {
                line += "   ";
            }
        }
        line += e.length > 8 ? continuation_mark : ' ';
        // Ticks are split at 1000, so 12345 is shown as 12.345.
        std::snprintf(buf, sizeof buf, " %10u.%03u", unsigned(e.ticks / 1000), unsigned(e.ticks % 1000));
        line += buf;
        out.push_back(std::move(line));
    }
    // The reason for the stop comes after the entries and may exceed `rows` by one line.
    if (log.state != data_log_logging && int(out.size()) < rows + 1)
        out.push_back(log.state == data_log_stopped ? std::string("stopped") : log.stop_text);
    return out;
}

namespace {

// --- the window -----------------------------------------------------------------------

struct log_view {
    data_log_state* log;
    debugger_state* d;
};

constexpr window_cell attr_header = 0xcc00;
// The order must match the case numbers in log_event.
constexpr const char* menu_labels[] = {"Start", "Stop", "Clear"};

int log_draw(window_record* w) {
    log_view* v = static_cast<log_view*>(w->priv);
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    const int addr_width = v->d->addresses.range_column_width;
    std::string header = "access ";
    header += "address";
    // Pads the title to the address column plus one blank: for a width of 20, 7 characters and 14
    // blanks make 21.
    header.append(size_t(std::max(1, addr_width - 6)), ' ');
    header += "width  data                     time          ";
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    out_attribute(0);
    const std::vector<std::string> lines = data_log_window_lines(*v->log, *v->d, int(v->log->ring.size()) + 1);
    int width = int(header.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        out_position(0, int(i));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    w->content_width = width;
    w->content_height = std::max<int>(1, int(lines.size()));
    return 1;
}

void log_prepare(window_record* w) { w->update_flags |= wu_redraw; }

int log_event(window_record* w, int code) {
    log_view* v = static_cast<log_view*>(w->priv);
    if (code != hook_choice) return 0;
    switch (int(queue().args[0])) {
        // Start resumes behind the existing entries; Clear empties the ring and also sets the
        // state back to logging.
        case 0: v->log->state = data_log_logging; v->log->stop_text.clear(); break;
        case 1: v->log->state = data_log_stopped; break;
        case 2: data_log_clear(*v->log); break;
        default: return 0;
    }
    w->update_flags |= wu_redraw;
    return 1;
}

}  // namespace

void data_log_command(data_state& st, const cmd_call& call) {
    data_log_state& log = st.log;
    int64_t size = -1;
    const int at = interp().scan;
    if (args_value_typed(tm_int | tm_empty, " <size>  ") != tm_empty) {
        size = par_result().value.i;
        if (size < 1) {
            // Puts the scan position back to the start of the size argument before the error is
            // raised.
            interp().scan = at;
            raise_cmd_error("##cbf_valtoosmall");
        }
        if (size > int64_t(data_log_max_size)) {
            interp().scan = at;
            raise_cmd_error("##cbf_valtoolarge");
        }
    }
    std::string path;
    args_file_name(path, file_kind_plain | fname_optional);
    // A preview ends here, before the ring, the file or a window is touched.
    if (args_end() == exec_preview) return;
    if (size > 0 && size_t(size) != log.ring.size()) {
        // The earlier ring is released; the new one starts empty.
        std::vector<data_log_record>(size_t(size)).swap(log.ring);
    }
    // Needed after a resize, since `index` and `last` may lie beyond the end of a smaller ring.
    if (size > 0 || !path.empty()) data_log_clear(log);
    // With a file open, the call closes it and ends without opening the window.
    if (log.file) {
        data_log_close(log);
        msg_show_notice("log file closed.");
        return;
    }
    if (!path.empty()) {
        file_handle* h = file_open(path.c_str(),
                                   FILE_TEXT | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP | FILE_ABORT_MASK);
        if (h == file_none) raise_abort();
        // The abort flags apply to the open only and are taken off the handle before the log keeps
        // it.
        h->flags &= ~FILE_ABORT_MASK;
        log.file = h;
        msg_show_notice("log file opened.");
        return;
    }
    debugger_state* d = debugger_of(call.device);
    // Falls back to the general debugger device when the call's own device has no debugger state.
    if (!d) d = debugger_of(debugger_device());
    if (!d) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(log_view));
    if (!w) return;
    *static_cast<log_view*>(w->priv) = {&log, d};
    // The window's private data holds plain pointers to the log and the debugger state, so both
    // must outlive the window.
    w->on_draw = log_draw;
    w->on_prepare = log_prepare;
    w->on_window_event = log_event;
    log_draw(w);
    win_output_done();
    std::vector<softkey_entry> items;
    for (const char* label : menu_labels) items.push_back({0, label});
    scr_send_item_list(w, items);
}

}  // namespace ksx
