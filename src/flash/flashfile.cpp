/*
 * Moves whole files to and from a flash device through a routine that runs on the target, and
 * serves an outside flash library's 16-bit reads and writes. Load and save open the routine
 * context once, run the routine once per buffer-sized piece, and close the context with the length
 * that opening returned. Each run writes a 64-byte parameter block plus data into the work area,
 * starts the target, waits for it to stop and reads the status back. The library side keeps one
 * write buffer in the link object; it has to be flushed before target memory is read and after the
 * library returns.
 */
#include "flash/flashfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "cpuviews/register_images.h"
#include "data/range_access.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "flash/flash_routine.h"
#include "link/library_loaders.h"
#include "script/script_commands.h"

namespace ksx {

namespace {

// A multiple of 8, so a work area that starts on an 8-byte boundary stays aligned from one piece
// to the next and keeps its 64-bit accesses.
constexpr uint32_t transfer_piece = 15360;
constexpr uint32_t routine_wait_ms = 60000;
constexpr uint32_t library_buffer_size = 4096;
// The outside library's addresses are absolute supervisor data ("ASD:").
constexpr uint32_t library_address_class = 0x61000000u;

bool little(const debugger_state& d) { return target_byte_order(d) != 0; }

// Stores the lowest byte first on a little-endian target and last on a big-endian one. The value
// 0x1122 gives p[0] = 0x22 and p[1] = 0x11, or p[7] = 0x22 and p[6] = 0x11.
void put64(const debugger_state& d, uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[little(d) ? i : 7 - i] = uint8_t(v >> (8 * i));
}
uint64_t get64(const debugger_state& d, const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[little(d) ? i : 7 - i]) << (8 * i);
    return v;
}

// Moves bytes between the host and the work area in pieces of 15,360 bytes
// of 64-bit accesses; false after reporting a failed access.
bool transfer(flash_access& x, address_value a, uint8_t* host, uint32_t n, bool to_target) {
    flash_busy_guard g(x.f);
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = std::min(transfer_piece, n - done);
        // A piece whose length or start is not a multiple of 8 is passed with width 0 instead of
        // 8. A 100-byte transfer, for example, is one piece with 100 % 8 = 4, so it goes with
        // width 0.
        const int width = (k % 8 || a.offset % 8) ? 0 : 8;
        const int r = to_target ? mem_write(x.d, a, k, width, host + done, mwm_write)
                                : mem_read_request_finish(x.d, a, k, mem_read_dispatch(x.d, a, k, width, false),
                                                          host + done);
        if (r != link_result_done) {
            emu_set_error_at(x.d, r, a);
            emu_error_report(x.d);
            return false;
        }
        a.offset += k;
        done += k;
    }
    return true;
}

uint32_t buffer_or_default(const flash_target_config& t) {
    return uint32_t(t.buffer_size ? t.buffer_size : flash_buffer_default);
}

// The device range of LOAD and SAVE: a 64-bit start and end, as numbers or
// addresses; *has_end false when only a start was given.
void read_device_range(debugger_state& d, uint64_t* start, uint64_t* end, bool* has_end, bool required) {
    // Only the optional form accepts an empty argument, which then means start 0 with no end.
    const uint32_t t =
        parse_argument(d, tm_int | tm_range | tm_address | tm_addressrange | (required ? 0u : uint32_t(tm_empty)));
    *has_end = false;
    const expr_result& v = par_result();
    switch (t) {
    case tm_range:
        *start = v.value.r.elemente[0];
        *end = v.value.r.elemente[1];
        *has_end = true;
        break;
    case tm_addressrange:
        *start = v.value.adrr.elemente[0].offset;
        *end = v.value.adrr.elemente[1].offset;
        *has_end = true;
        break;
    case tm_address: *start = v.value.adr.offset; break;
    case tm_empty: *start = 0; break;
    default: *start = uint64_t(v.value.i); break;
    }
    // A required range needs both ends, so a lone start is refused with the same message as an end
    // below the start. Callers can rely on end >= start whenever has_end is set.
    if (required && !*has_end) raise_cmd_error_at_element("##cbf_valtoosmall");
    if (*has_end && *end < *start) raise_cmd_error_at_element("##cbf_valtoosmall");
}

// The percentage is capped at 100, and a count of 0 shows 0 instead of dividing by zero.
void show_progress(uint64_t done, uint64_t count, const char* text) {
    progress_show_and_poll(count ? int(std::min<uint64_t>(100, done * 100 / count)) : 0, text);
}

flash_access access_of(flash_module& f, const cmd_call& call) { return flash_access{f, range_debugger(call)}; }

constexpr command_record cmdline_prompt[] = {cmd_prompt("<cmdline>", "emu:flashfile.msysdll"), cmd_end()};

}  // namespace

// Everything returns to its defaults except routine_breakpoints, which is carried over the reset.
void flashfile_reset(flash_module& f) {
    const bool breakpoints = f.file_target.routine_breakpoints;
    f.file_target = flash_target_config{};
    f.file_target.routine_breakpoints = breakpoints;
}

// Raises an error when neither a code nor a data address has been set. ffo_data is passed as the
// size of the parameter block in front of the data, which is 64 bytes here.
int32_t flashfile_routine_open(flash_access& x) {
    flash_target_config& t = x.f.file_target;
    if (!t.code_set && !t.data_set) raise_cmd_error("#flash_notset");
    return flash_routine_open_config(x, t, ffo_data);
}

void flashfile_routine_close(flash_access& x, int32_t length) {
    flash_routine_close_config(x, x.f.file_target, length);
}

// One round trip through the work area: parameter block out, run, parameter block back. Data
// travels out only for ffc_write and back only for ffc_read, so a write run reads back just the 64
// header bytes. The caller keeps the length within the work area's buffer, because nothing here
// splits it.
int flashfile_routine_run(flash_access& x, uint64_t device_address, uint8_t* data, uint32_t length,
                          uint32_t command) {
    flash_target_config& t = x.f.file_target;
    std::vector<uint8_t> block(ffo_data + (command == ffc_write ? length : 0), 0);
    put64(x.d, &block[ffo_address], device_address);
    put64(x.d, &block[ffo_length], uint64_t(int64_t(int32_t(length))));
    put64(x.d, &block[ffo_command], command);
    if (command == ffc_write && length) std::memcpy(&block[ffo_data], data, length);
    if (!transfer(x, t.data, block.data(), uint32_t(block.size()), true)) return -1;
    // A configured routine has its entry set up by target_routine_set_entry; otherwise the program
    // counter is pointed at the code address directly.
    if (t.configured)
        target_routine_set_entry(x.d);
    else
        reg_write_raise(x.d, regset_main, regw::pc, 0xFFFFFFFFu, t.code.offset);
    emu_go_request(x.d, go_mode_step_variant_8);
    // When the routine has not stopped within 60 seconds, the target is halted before the timeout
    // is reported.
    if (emu_wait_stopped(x.d, routine_wait_ms) != 0) {
        emu_break(x.d, 0);
        emu_set_error(x.d, emu_err_timeout);
        emu_error_report(x.d);
        return -1;
    }
    std::vector<uint8_t> back(ffo_data + (command == ffc_read ? length : 0));
    if (!transfer(x, t.data, back.data(), uint32_t(back.size()), false)) return -1;
    // The status is read from offset 0, the same slot that carried the device address out. A value
    // equal to the command counts as an unfinished run and gives -1; any other nonzero value is a
    // failure of the routine and gives 1.
    const uint64_t status = get64(x.d, &back[ffo_address]);
    if (status == command) {
        msg_show_warning("#emu_errflstop");
        return -1;
    }
    if (status != 0) {
        msg_show_warning("#emu_errflprogerr");
        return 1;
    }
    // The caller's buffer is filled only after a zero status, so a failed run leaves it untouched.
    if (command == ffc_read && length) std::memcpy(data, &back[ffo_data], length);
    return 0;
}

void flashfile_view_command(flash_module&, const cmd_call&) { args_end(); }

void flashfile_reset_command(flash_module& f, const cmd_call&) {
    if (args_end() == exec_preview) return;
    flashfile_reset(f);
}

// When reading the arguments returns false, the configuration stays as it was. ffo_data gives the
// apply step this routine's parameter block size.
void flashfile_target_command(flash_module& f, const cmd_call& call) {
    flash_target_request r;
    if (!flash_target_read(f.file_target, call, r)) return;
    flash_target_apply(f.file_target, r, ffo_data);
}

// Arguments are read completely before the file is opened, so a preview has no effect on file or
// target. The range is optional: without one the whole file goes to address 0, and with only a
// start it goes there in full.
void flashfile_load_command(flash_module& f, const cmd_call& call) {
    flash_access x = access_of(f, call);
    std::string name;
    args_file_name(name, file_kind_none | fname_required | fname_must_exist);
    uint64_t start = 0, end = 0;
    bool has_end = false;
    read_device_range(x.d, &start, &end, &has_end, false);
    if (args_end() == exec_preview) return;

    file_handle* h = file_open(name.c_str(), FILE_READ);
    if (h == file_none) file_error_report(FILE_ABORT_ALL, name.c_str());
    // Closes the file on every way out, including the early returns in the piece loop.
    struct closer {
        file_handle* h;
        ~closer() { file_close(h); }
    } close_file{h};
    const uint64_t size = file_get_size64(h);
    const uint32_t buffer = buffer_or_default(f.file_target);
    std::vector<uint8_t> piece(buffer);
    show_progress(0, 1, "loading flashfile...");
    // An empty file ends here, before the routine context is opened. Going on would make size - 1
    // wrap around in the range calculation.
    if (size == 0) return;
    // The file's bytes go to start, start + 1 ...: a range end beyond the
    // file's last byte is cut there.
    if (!has_end || end > start + (size - 1)) end = start + (size - 1);
    // Both ends are inclusive. A file of 0x200 bytes loaded at 0x1000 without an end gives end =
    // 0x11FF and count = 0x200.
    const uint64_t count = end >= start ? end + 1 - start : 0;

    const int32_t context = flashfile_routine_open(x);
    bool failed = false;
    uint64_t done = 0;
    while (done < count) {
        show_progress(done, count, "loading flashfile...");
        const uint32_t want = uint32_t(std::min<uint64_t>(buffer, count - done));
        const int n = file_read(h, piece.data(), want);
        // A piece the file did not give is not programmed: the load stops.
        if (n == 0) {
            msg_show_warning("#file_erreof");
            failed = true;
            break;
        }
        if (n < 0) {
            file_show_error();
            failed = true;
            break;
        }
        // Programs the n bytes actually read, which may be fewer than wanted; done then advances
        // by n, so the next piece follows without a gap.
        const int r = flashfile_routine_run(x, start + done, piece.data(), uint32_t(n), ffc_write);
        if (r == -1) {
            progress_hide();
            return;  // the routine context stays as the failed run left it
        }
        if (r != 0) {
            failed = true;
            break;
        }
        // Tested between pieces, so a break leaves the current piece fully programmed and the
        // context is still closed below.
        if (check_user_break()) {
            print_interrupted();
            failed = true;
            break;
        }
        done += uint32_t(n);
    }
    flashfile_routine_close(x, context);
    progress_hide();
    if (!failed) msg_show_info("FLASHFILE loaded.");
}

// The reverse of the load, except that a complete range is required, since no file size can supply
// the end. Each piece is read from the device into host memory first and then appended to the
// file, so a failed run adds nothing to it.
void flashfile_save_command(flash_module& f, const cmd_call& call) {
    flash_access x = access_of(f, call);
    std::string name;
    args_file_name(name, file_kind_none | fname_required | fname_save);
    uint64_t start = 0, end = 0;
    bool has_end = false;
    read_device_range(x.d, &start, &end, &has_end, true);
    if (args_end() == exec_preview) return;

    file_handle* h = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP);
    if (h == file_none) file_error_report(FILE_ABORT_ALL, name.c_str());
    struct closer {
        file_handle* h;
        ~closer() { file_close(h); }
    } close_file{h};
    const uint32_t buffer = buffer_or_default(f.file_target);
    std::vector<uint8_t> piece(buffer);
    const uint64_t count = end + 1 - start;
    show_progress(0, 1, "saving flashfile...");
    const int32_t context = flashfile_routine_open(x);
    bool failed = false;
    for (uint64_t done = 0; done < count;) {
        show_progress(done, count, "saving flashfile...");
        const uint32_t n = uint32_t(std::min<uint64_t>(buffer, count - done));
        const int r = flashfile_routine_run(x, start + done, piece.data(), n, ffc_read);
        // As in the load, a run that returns -1 skips the context close.
        if (r == -1) {
            progress_hide();
            return;
        }
        if (r != 0) {
            failed = true;
            break;
        }
        const int written = file_write(h, piece.data(), n);
        if (written == 0) {
            msg_show_warning("#file_erreof");
            failed = true;
            break;
        }
        // A short write is an error too: going on would shift all later device bytes in the file.
        if (written < 0 || uint32_t(written) != n) {
            file_show_error();
            failed = true;
            break;
        }
        if (check_user_break()) {
            print_interrupted();
            failed = true;
            break;
        }
        done += n;
    }
    flashfile_routine_close(x, context);
    progress_hide();
    if (!failed) msg_show_info("FLASHFILE saved.");
}

// --- the outside library ------------------------------------------------------

void flashfile_library_flush(flashfile_library_link& l) {
    // Without pending bytes nothing is sent, so a flush may be called at any time.
    if (!l.fill) return;
    address_value a{};
    // next is the address just past the last buffered byte. After words at 0x100 and 0x102 it is
    // 0x104 with fill 4, so the write starts at 0x100.
    a.offset = l.next - l.fill;
    a.mode = library_address_class;
    const int r = mem_write(l.x->d, a, l.fill, 0, l.buffer.data(), mwm_write);
    if (r != link_result_done) {
        emu_set_error_at(l.x->d, r, a);
        emu_error_report(l.x->d);
    }
    // The buffer is emptied after a failed write as well; the error is reported and the bytes are
    // not sent again.
    l.fill = 0;
}

namespace {

// Adds one word in the target's byte order. The caller must have made sure that two bytes are free
// and that the word belongs at next.
void append_word(flashfile_library_link& l, uint16_t value) {
    const bool le = little(l.x->d);
    l.buffer[l.fill] = uint8_t(le ? value : value >> 8);
    l.buffer[l.fill + 1] = uint8_t(le ? value >> 8 : value);
    l.fill += 2;
    l.next += 2;
}

}  // namespace

// Joins the word to the buffered run when its address continues it and there is room; otherwise
// the old run is sent and a new one starts here. Returns the number of bytes taken.
int flashfile_library_write_word(flashfile_library_link& l, uint32_t address, uint16_t value) {
    if (address != l.next || l.fill + 2 > library_buffer_size) {
        flashfile_library_flush(l);
        l.next = address;
    }
    append_word(l, value);
    return 2;
}

void flashfile_library_write_block(flashfile_library_link& l, uint32_t address, const uint16_t* values,
                                   uint32_t count) {
    // The sum is formed in 64 bits so that a huge count cannot wrap past the test. With fill 4000,
    // a block of 100 words needs 4200 bytes, so the old run goes out first.
    if (address != l.next || l.fill + 2 * uint64_t(count) > library_buffer_size) {
        flashfile_library_flush(l);
        l.next = address;
    }
    // For 3000 words starting with an empty buffer, 2048 words fill it and are flushed, and the
    // remaining 952 stay buffered. That inner flush leaves next alone, since the run simply
    // continues.
    for (uint32_t i = 0; i < count; ++i) {
        // A block larger than the buffer goes out in buffer-sized runs.
        if (l.fill + 2 > library_buffer_size) flashfile_library_flush(l);
        append_word(l, values[i]);
    }
}

// Returns the word as 0 to 65535, or -1 when the read failed.
int32_t flashfile_library_read_word(flashfile_library_link& l, uint32_t address) {
    flashfile_library_flush(l);
    uint16_t v = 0;
    if (flashfile_library_read_block(l, address, &v, 1) != 1) return -1;
    return v;
}

// Pending writes go out first, so the library reads back what it has just written. Returns the
// number of words delivered: on a failed piece this is the count before that piece, and the rest
// of values is untouched.
uint32_t flashfile_library_read_block(flashfile_library_link& l, uint32_t address, uint16_t* values,
                                      uint32_t count) {
    flashfile_library_flush(l);
    const bool le = little(l.x->d);
    // Served in buffer-sized pieces: a library may ask for more words than
    // the write buffer holds.
    std::vector<uint8_t> bytes(std::min<uint64_t>(library_buffer_size, 2 * uint64_t(count)));
    for (uint32_t done = 0; done < count;) {
        // Words are counted here and bytes in the buffer, so 5000 words are read as 2048, 2048 and
        // 904.
        const uint32_t k = std::min<uint32_t>(count - done, library_buffer_size / 2);
        address_value a{};
        a.offset = address + 2 * done;
        a.mode = library_address_class;
        const int r = mem_read(l.x->d, a, 2 * k, 0, bytes.data());
        if (r != link_result_done) {
            emu_set_error_at(l.x->d, r, a);
            emu_error_report(l.x->d);
            return done;
        }
        for (uint32_t i = 0; i < k; ++i)
            values[done + i] = le ? uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8)
                                  : uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        done += k;
    }
    return count;
}

namespace {

void library_write_word(void* context, uint32_t address, uint16_t value) {
    flashfile_library_write_word(*static_cast<flashfile_library_link*>(context), address, value);
}
// The callback has no separate error result, so the -1 of a failed read reaches the library as
// 0xFFFF.
uint16_t library_read_word(void* context, uint32_t address) {
    return uint16_t(flashfile_library_read_word(*static_cast<flashfile_library_link*>(context), address));
}
void library_write_block(void* context, uint32_t address, uint16_t* values, uint32_t count) {
    flashfile_library_write_block(*static_cast<flashfile_library_link*>(context), address, values, count);
}
void library_read_block(void* context, uint32_t address, uint16_t* values, uint32_t count) {
    flashfile_library_read_block(*static_cast<flashfile_library_link*>(context), address, values, count);
}
// The library passes the total before the amount done, the other way round from show_progress.
void library_progress(void* context, uint16_t total, uint16_t done) {
    auto& l = *static_cast<flashfile_library_link*>(context);
    show_progress(done, total, l.progress);
}

}  // namespace

void flashfile_msysdll_command(flash_module& f, const cmd_call& call) {
    flash_access x = access_of(f, call);
    std::string library;
    args_file_name(library, file_kind_none | fname_required | fname_must_exist);
    const std::string command_line = script_arg_rest_of_line(cmdline_prompt);
    if (args_end() == exec_preview) return;

    // The link lives on this stack frame and points to the local access object, so the callbacks
    // may use it only while this command runs.
    flashfile_library_link link;
    link.x = &x;
    link.buffer.assign(library_buffer_size, 0);
    show_progress(0, 1, link.progress);
    const dformat_callbacks callbacks{&link,         library_write_word, library_read_word, library_write_block,
                                      library_read_block, library_progress,  nullptr};
    const std::string text = "DFORMAT " + command_line;
    // The library's own result is what it printed; what it wrote last
    // still sits in the buffer and goes out now.
    dformat_library_run(f.libraries, library.c_str(), text.c_str(), link.progress, sizeof link.progress,
                        callbacks);
    flashfile_library_flush(link);
    progress_hide();
}

}  // namespace ksx
