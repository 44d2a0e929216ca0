// The GDI back-end.
#include "debug/gdi_backend.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug/backend_text.h"
#include "debug/debugger_state.h"

namespace ksx {

// The library's callbacks carry no context of ours (the poll callback has
// no argument at all), so the back-end that is serving a request is kept
// here while the library may call back: set on entry to every request.
gdi_backend* g_gdi_backend = nullptr;

namespace {

// Result codes of this back-end's replies. The two text results split failures by request: step,
// go, break and direct command answer with gdi_failed_run, while open, state, memory, register and
// reset requests answer with gdi_failed.
enum gdi_request_result : uint8_t {
    gdi_done = link_result_done,
    gdi_not_present = emu_err_not_implemented,  // no such entry point in this library
    gdi_failed_run = emu_err_reply_text_120,    // step, go, break or direct command failed (text)
    gdi_failed = emu_err_reply_text_153,        // open, state, memory or register request failed (text)
    gdi_not_served = link_result_not_served,
};

// Reply lengths count from the start of the record, header included: state_request clears
// reply_state - link_field::data bytes to blank its data area. Memory reads have no constant here
// because their length is link_field::data + n.
constexpr int reply_bare = 16;
constexpr int reply_empty = 144;
constexpr int reply_state = 149;
constexpr int reply_reset = 152;
constexpr int reply_registers = 500;

// Run slice in milliseconds for library_only mode, used when update_interval_ms is 0.
constexpr uint32_t default_slice_ms = 10;

// Must stay in step with gdi_link_request: gdi_link_serves announces these codes, and a code
// listed here without a case there would be answered gdi_not_served. link_code_system_mode is
// handled before that switch.
constexpr uint8_t codes_served[] = {
    link_code_system_mode, link_code_status,          link_code_state_poll,   link_code_run_options,
    link_code_read_memory, link_code_write_memory,    link_code_monitor_status, link_code_no_operation,
    link_code_read_stop_registers, link_code_read_registers, link_code_write_register,
    link_code_read_fpu_registers,  link_code_write_fpu_registers, link_code_single_step,
    link_code_go,          link_code_break,           link_code_backend_command,
};

// Indexed directly by result code, so the order must follow gdi_result from 0 to 7. logged()
// prints larger codes as numbers.
const char* const result_names[] = {"DI_OK",        "DI_ERR_STATE",    "DI_ERR_PARAM",  "DI_ERR_COMMUNICATION",
                                    "DI_ERR_NOTSUPPORTED", "DI_ERR_NONFATAL", "DI_ERR_CANCEL", "DI_ERR_FATAL"};

// The register map: R0-R31 are 1-32, CR 33, MSR 34, IAR 35.
enum gdi_register : uint16_t { gdi_reg_r0 = 1, gdi_reg_cr = 33, gdi_reg_msr = 34, gdi_reg_iar = 35 };
// 32 general registers plus CR, MSR and IAR. The size of the array and both counts passed to
// DiGdiInitRegisterMap come from this value.
constexpr uint32_t register_map_entries = 35;

// The entries hold pointers into names of the same object, so a copied map would still point into
// the original. open_request keeps one static instance, which keeps the pointers valid after the
// call that hands them to the library.
struct register_map {
    char names[32][4];
    gdi_register_entry entries[register_map_entries];
    register_map() {
        for (uint32_t n = 0; n < 32; ++n) {
            // Four bytes are just enough for the longest name, "R31" and its terminator.
            std::snprintf(names[n], sizeof names[n], "R%u", unsigned(n));
            entries[n] = {names[n], gdi_reg_r0 + n, 0};
        }
        // An entry's index is its register number minus 1, for example CR at index 32 with number
        // 33.
        entries[32] = {"CR", gdi_reg_cr, 0};
        entries[33] = {"MSR", gdi_reg_msr, 0};
        entries[34] = {"IAR", gdi_reg_iar, 0};
    }
};

// Dereferences without a test, so the callbacks check g_gdi_backend before they call it.
gdi_backend& active() { return *g_gdi_backend; }

// The attribute lets the compiler check the arguments against the format, which is parameter 2
// with its values starting at 3.
void log_line(gdi_backend& g, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_line(gdi_backend& g, const char* format, ...) {
    // Leaves before any formatting when DIAG is off, so the frequent calls from logged() cost
    // little then.
    if (!g.debugger || !g.debugger->backend.diag_option) return;
    char line[1001];
    va_list args;
    va_start(args, format);
    // Text beyond 1000 characters is cut to fit the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    diag_print_text(*g.debugger, line);
}

// Logs "name => result name" and hands the result on.
uint32_t logged(gdi_backend& g, const char* name, uint32_t result) {
    if (result < std::size(result_names)) log_line(g, "%s => %s", name, result_names[result]);
    else log_line(g, "%s =>   error #%d", name, int(result));
    return result;
}

// The failure of a request: the library's text, or a generic one.
int fail(gdi_backend& g, link_request& r, uint8_t result) {
    // DiErrorGetMessage takes no error code, so the text is whatever the library reports at that
    // moment. Call this straight after the failed library call, before another one can change it.
    // If the query itself fails, the pointer is dropped, since it may have been set to something
    // unusable.
    const char* text = nullptr;
    if (g.entries.error_message && g.entries.error_message(&text) != gdi_ok) text = nullptr;
    return backend_answer_text(r, result, text ? text : "generic GDI error");
}

// Puts a 32-bit address into the low half of the 8-byte field. The upper four bytes stay zero, so
// 0x00012340 becomes 00 00 00 00 00 01 23 40.
gdi_address address_of(uint32_t space, uint32_t address) {
    gdi_address a{};
    a.space = space;
    put_u32be(a.address + 4, address);
    return a;
}

// The space of a memory request's access class.
uint32_t space_of(uint32_t access_class) {
    // The SPR class is tested first, so the absolute flag is looked at only for the other classes.
    if ((access_class & (acc_selector_mask | acc_second_group)) == class_spr) return gdi_space_spr;
    if (access_class & acc_absolute) return gdi_space_absolute;
    return gdi_space_memory;
}

bool get_status(gdi_backend& g, gdi_status& s) {
    // Cleared first so that words the library leaves unfilled read as 0. Callers decide on
    // words[2], where 0 means the target runs.
    std::memset(&s, 0, sizeof s);
    const uint32_t result = logged(g, "DiExecGetStatus", g.entries.get_status(&s));
    if (result == gdi_ok) log_line(g, "  dsccause: %x", unsigned(s.words[0]));
    return result == gdi_ok;
}

// Status, and when the target runs a stop and the status again.
bool status_stopped(gdi_backend& g) {
    gdi_status s;
    if (!get_status(g, s)) return false;
    // A failed DiExecStop is only logged. The result of this function says whether the status
    // could be read, and the stop cause of the second status is not examined.
    if (s.words[2] == 0) {
        if (g.entries.exec_stop) logged(g, "DiExecStop", g.entries.exec_stop());
        if (!get_status(g, s)) return false;
    }
    return true;
}

// Drops the entry points together with the handle, because they point into the unloaded library.
// It does not call DiGdiClose, so callers with an open session do that first. Calling it again
// with nothing loaded is harmless, and the cell buffer is kept.
void free_library(gdi_backend& g) {
    if (g.library) g.host.close(g.library);
    g.library = nullptr;
    g.entries = gdi_entry_points{};
    g.open = false;
    g.running = false;
}

// Loads the library and its entry points: 0, or the reply length of the
// failure.
int load(gdi_backend& g, link_request& r, const gdi_words& conf) {
    // Trailing slashes are removed before the library name is joined on, so "/opt/x/" gives
    // "/opt/x/" plus the name with a single slash. A lone "/" is left as it is.
    std::string dir;
    system_path_copy(dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string path = dir + "/" + conf.library;
    std::string error;
    void* h = g.host.open_path(path.c_str(), &error);
    if (!h) return backend_answer_text(r, gdi_failed, "GDI driver " + path + " not found");
    struct named {
        const char* name;
        void** slot;
    };
    // Symbols are collected in a local table and copied to the back-end only after the required
    // ones are found, so a failed load leaves g.library null and g.entries unchanged.
    gdi_entry_points e;
    // The order carries meaning: the first gdi_required_count names must exist or loading fails.
    // Later names may resolve to null, so code that calls them tests the pointer first. Moving a
    // name across that boundary changes which of the two rules applies to it.
    const named names[gdi_entry_count] = {
        {"DiGdiOpen", reinterpret_cast<void**>(&e.open)},
        {"DiGdiClose", reinterpret_cast<void**>(&e.close)},
        {"DiExecResetChild", reinterpret_cast<void**>(&e.reset_child)},
        {"DiErrorGetMessage", reinterpret_cast<void**>(&e.error_message)},
        {"DiGdiInitMemorySpaceMap", &e.init_memory_space_map},
        {"DiMemoryWrite", reinterpret_cast<void**>(&e.memory_write)},
        {"DiMemoryRead", reinterpret_cast<void**>(&e.memory_read)},
        {"DiMemoryGetMap", &e.memory_get_map},
        {"DiGdiInitRegisterMap", reinterpret_cast<void**>(&e.init_register_map)},
        {"DiRegisterRead", reinterpret_cast<void**>(&e.register_read)},
        {"DiRegisterWrite", reinterpret_cast<void**>(&e.register_write)},
        {"DiExecSingleStep", reinterpret_cast<void**>(&e.single_step)},
        {"DiExecContinue", reinterpret_cast<void**>(&e.exec_continue)},
        {"DiExecGetStatus", reinterpret_cast<void**>(&e.get_status)},
        {"DiBreakpointSet", &e.breakpoint_set},
        {"DiBreakpointClear", &e.breakpoint_clear},
        {"DiBreakpointClearAll", reinterpret_cast<void**>(&e.breakpoint_clear_all)},
        {"DiGdiVersion", reinterpret_cast<void**>(&e.version)},
        {"DiExecStop", reinterpret_cast<void**>(&e.exec_stop)},
        {"DiDirectCommand", reinterpret_cast<void**>(&e.direct_command)},
        {"DiGdiAddCallback", reinterpret_cast<void**>(&e.add_callback)},
        {"DiGdiInitIO", reinterpret_cast<void**>(&e.init_io)},
        {"DiGdiSetConfig", reinterpret_cast<void**>(&e.set_config)},
        {"DiTraceSwitchOn", &e.trace_switch_on},
        {"DiTraceConfig", &e.trace_config},
        {"DiTraceGetData", &e.trace_get_data},
        {"DiTraceGetNrOfNewFrames", &e.trace_get_new_frames},
    };
    for (int i = 0; i < gdi_entry_count; ++i) {
        std::string ignored;
        *names[i].slot = g.host.symbol(h, names[i].name, &ignored);
        if (!*names[i].slot && i < gdi_required_count) {
            // g.library is not set yet, so free_library would not close this handle and it has to
            // be closed here.
            g.host.close(h);
            return backend_answer_text(r, gdi_failed, "GDI API not found");
        }
    }
    g.library = h;
    g.entries = e;
    return 0;
}

// --- callbacks ---------------------------------------------------------------------------

extern "C" void poll_callback() {
    // The library may call this from inside a call such as DiExecContinue. In library_only mode
    // this is what ends a run slice: once the deadline set by state_request has passed, the stop
    // makes DiExecContinue return.
    if (!g_gdi_backend) return;
    gdi_backend& g = active();
    const uint32_t now = g.debugger->services.ticks_ms();
    // The signed difference stays right when the millisecond counter wraps. With a deadline of 8
    // set just before the wrap, now = 0xFFFFFFFF gives -9 and the target runs on, while now = 9
    // gives 1 and it is stopped.
    if (g.running && int32_t(now - g.slice_deadline) > 0 && g.entries.exec_stop) g.entries.exec_stop();
}

extern "C" void message_callback(const char* format, ...) {
    if (!g_gdi_backend || !format) return;
    char line[1001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One line per line of the text.
    const char* p = line;
    // Empty lines are dropped and a last line without a newline is still printed, so "a\n\nb"
    // prints "a" and "b".
    while (*p) {
        const char* nl = std::strchr(p, '\n');
        const std::string one = nl ? std::string(p, size_t(nl - p)) : std::string(p);
        if (!one.empty()) diag_print_text(*active().debugger, one.c_str());
        if (!nl) break;
        p = nl + 1;
    }
}

// --- requests ----------------------------------------------------------------------------

int open_request(gdi_backend& g, link_request& r, request_length_word length, uint16_t mode) {
    // Brings the session up in stages. Loading and DiGdiOpen are skipped when already done, while
    // configuration, register map, I/O set-up and the final status check run again for each up or
    // attach, so changed settings reach a library that is already open.
    const gdi_words& conf = g.debugger->backend.gdi;
    if (!g.library) {
        const int failed = load(g, r, conf);
        if (failed) return failed;
    }
    // One cell carries one byte, so this size is also the largest memory transfer. The request
    // handlers compare their length with gdi_transfer_cells before they touch the buffer.
    if (g.buffer.empty()) g.buffer.resize(gdi_transfer_cells);
    const gdi_entry_points& e = g.entries;
    if (!g.open) {
        // The request's text is passed as a single argument, with a count of 0 when it is empty.
        // The string is a local, so argv is valid only during the DiGdiOpen call.
        const std::string text = backend_data_text(r, length);
        const char* argv[1] = {text.c_str()};
        // Logged before the call as well, so that output produced while the library opens appears
        // below this line.
        log_line(g, "DiGdiOpen => ");
        if (logged(g, "DiGdiOpen",
                   e.open(gdi_open_version_1, gdi_open_version_2, text.empty() ? 0 : 1, argv, poll_callback)) !=
            gdi_ok)
            return fail(g, r, gdi_failed);
        // Set as soon as DiGdiOpen succeeds, so that a close request still calls DiGdiClose when a
        // later stage of the set-up fails.
        g.open = true;
        if (e.version) {
            uint32_t version = 0;
            if (logged(g, "DiGdiVersion", e.version(&version)) != gdi_ok) return fail(g, r, gdi_failed);
            log_line(g, "  version: %x", unsigned(version));
        }
        // Registration results are logged but do not fail the open. Both callbacks travel as
        // void*, and the kind tells the library which signature applies.
        if (e.add_callback) {
            logged(g, "DiGdiAddCallback",
                   e.add_callback(gdi_callback_resource, reinterpret_cast<void*>(&gdi_resource_callback_entry)));
            logged(g, "DiGdiAddCallback", e.add_callback(gdi_callback_message, reinterpret_cast<void*>(&message_callback)));
        }
    }
    if (!conf.config_text.empty() && e.set_config) {
        log_line(g, "DiGdiSetConfig %s => ", conf.config_text.c_str());
        if (logged(g, "DiGdiSetConfig", e.set_config(conf.config_text.c_str())) != gdi_ok)
            return fail(g, r, gdi_failed);
    }
    // Static because the library receives pointers into it. It is built on the first open and
    // shared by later ones.
    static const register_map map;
    if (logged(g, "DiGdiInitRegisterMap", e.init_register_map(register_map_entries, map.entries, register_map_entries)) !=
        gdi_ok)
        return fail(g, r, gdi_failed);
    if (e.init_io) {
        uint32_t words[8] = {};
        if (logged(g, "DiGdiInitIO", e.init_io(words)) != gdi_ok) return fail(g, r, gdi_failed);
    }
    constexpr uint16_t mode_attach = 4;
    // Attach skips the reset so that the target keeps its state. status_stopped below still stops
    // it if it is running.
    if (mode != mode_attach && logged(g, "DiExecResetChild", e.reset_child()) != gdi_ok) return fail(g, r, gdi_failed);
    if (!status_stopped(g)) return fail(g, r, gdi_failed);
    g.running = false;
    return backend_answer(r, gdi_done, reply_bare);
}

int close_request(gdi_backend& g, link_request& r) {
    // DiGdiClose has to come before free_library, which clears the pointer it is called through.
    // Its result is only logged, so closing still unloads and answers done. Later requests then go
    // to local_answerer until the next open.
    if (g.open) {
        logged(g, "DiGdiClose", g.entries.close(1));
        free_library(g);
    }
    return backend_answer(r, gdi_done, reply_bare);
}

// Reports whether the target runs. Normally the library's status decides. With library_only the
// target advances only inside DiExecContinue, so a state request made while it is marked running
// gives it one time slice, and a request made while it is stopped makes no library call at all.
int state_request(gdi_backend& g, link_request& r) {
    const gdi_words& conf = g.debugger->backend.gdi;
    uint8_t* out = link_data(r);
    std::memset(out, 0, reply_state - link_field::data);
    gdi_status s;
    if (!conf.library_only) {
        if (!get_status(g, s)) return fail(g, r, gdi_failed);
        g.running = s.words[2] == 0;
    } else if (g.running) {
        out[4] = 1;
        const uint32_t slice = g.update_interval_ms ? g.update_interval_ms : default_slice_ms;
        // Must be set before DiExecContinue, because poll_callback compares against it during that
        // call.
        g.slice_deadline = g.debugger->services.ticks_ms() + slice;
        if (logged(g, "DiExecContinue", g.entries.exec_continue()) != gdi_ok) return fail(g, r, gdi_failed);
        if (!get_status(g, s)) return fail(g, r, gdi_failed);
        // A stop by the host means the slice merely ran out and the target still counts as
        // running. With words[2] = 0x80 out[0] becomes 1; with a cause lacking that bit, such as a
        // trap of the target's own, it becomes 0.
        g.running = (s.words[2] & gdi_stop_by_host) != 0;
    }
    out[0] = g.running ? 1 : 0;
    return backend_answer(r, gdi_done, reply_state);
}

int read_memory(gdi_backend& g, link_request& r) {
    const uint32_t n = link_length(r);
    // The buffer holds exactly this many cells, so a larger read is refused before the library
    // could write past its end.
    if (n > gdi_transfer_cells) return backend_answer(r, gdi_not_served, reply_bare);
    const gdi_address a = address_of(space_of(link_access_class(r)), link_address(r));
    if (logged(g, "DiMemoryRead", g.entries.memory_read(a, g.buffer.data(), n)) != gdi_ok)
        return fail(g, r, gdi_failed);
    uint8_t* out = link_data(r);
    // The byte sits in the least significant position of its cell, value[7]. A 4-byte read
    // therefore uses four cells, not one.
    for (uint32_t k = 0; k < n; ++k) out[k] = g.buffer[k].value[7];
    return backend_answer(r, gdi_done, int(link_field::data + n));
}

// Writes n bytes from data into the space at address.
bool write_cells(gdi_backend& g, uint32_t space, uint32_t address, const uint8_t* data, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        // Clears what an earlier transfer left in the shared buffer, including the status word, so
        // the library sees only the new byte.
        g.buffer[k] = gdi_value_cell{};
        g.buffer[k].value[7] = data[k];
    }
    return logged(g, "DiMemoryWrite", g.entries.memory_write(address_of(space, address), g.buffer.data(), n)) ==
           gdi_ok;
}

int write_memory(gdi_backend& g, link_request& r) {
    // Checked here because write_cells fills the buffer without a bound of its own.
    const uint32_t n = link_length(r);
    if (n > gdi_transfer_cells) return backend_answer(r, gdi_not_served, reply_bare);
    if (!write_cells(g, space_of(link_access_class(r)), link_address(r), link_data(r), n))
        return fail(g, r, gdi_failed);
    return backend_answer(r, gdi_done, reply_bare);
}

int reset_request(gdi_backend& g, link_request& r) {
    // Resets the target, makes sure it is stopped if it was running, and then clears the library's
    // breakpoints. Unlike an up request it leaves configuration and register map alone.
    if (logged(g, "DiExecResetChild", g.entries.reset_child()) != gdi_ok) return fail(g, r, gdi_failed);
    if (!status_stopped(g)) return fail(g, r, gdi_failed);
    if (logged(g, "DiBreakpointClearAll", g.entries.breakpoint_clear_all()) != gdi_ok) return fail(g, r, gdi_failed);
    return backend_answer(r, gdi_done, reply_reset);
}

// Fills the image word by word, with word w at data offset 4 * w, from the source that
// gdi_image_source_of names. Words without a source are passed over. The first failing read ends
// the request, and the error text replaces the image.
int read_registers(gdi_backend& g, link_request& r) {
    uint8_t* out = link_data(r);
    for (int w = 0; w < gdi_image_words; ++w) {
        const gdi_image_source src = gdi_image_source_of(w);
        if (src.library_register) {
            gdi_value_cell cell{};
            if (logged(g, "DiRegisterRead", g.entries.register_read(src.library_register, &cell)) != gdi_ok)
                return fail(g, r, gdi_failed);
            // A library register arrives in a single cell, and its low 32 bits are bytes 4 to 7,
            // already most significant first.
            std::memcpy(out + 4 * w, cell.value + 4, 4);
        } else if (src.spr) {
            // Special-purpose registers are read through the memory call at number times 4, one
            // byte per cell. SPR 26, for example, is read from address 104.
            const gdi_address a = address_of(gdi_space_spr, uint32_t(src.spr) * 4);
            if (logged(g, "DiMemoryRead", g.entries.memory_read(a, g.buffer.data(), 4)) != gdi_ok)
                return fail(g, r, gdi_failed);
            for (int k = 0; k < 4; ++k) out[4 * w + k] = g.buffer[size_t(k)].value[7];
        }
    }
    return backend_answer(r, gdi_done, reply_registers);
}

int write_register(gdi_backend& g, link_request& r) {
    const uint32_t n = link_length(r);
    if (n == 0) return backend_answer(r, gdi_done, reply_bare);
    if (n > gdi_transfer_cells) return backend_answer(r, gdi_not_served, reply_bare);
    // The address field holds a byte offset into the register image. Offset 132 is word 33, which
    // maps to library register 35, IAR.
    const int word = link_byte(r, link_field::address) / 4;
    if (word >= gdi_image_words) return backend_answer(r, gdi_done, reply_bare);
    const gdi_image_source src = gdi_image_source_of(word);
    if (src.spr) {
        if (!write_cells(g, gdi_space_spr, uint32_t(src.spr) * 4, link_data(r), n)) return fail(g, r, gdi_failed);
    } else if (src.library_register) {
        gdi_value_cell cell{};
        // Capped at 4 because only that much room is left in the cell behind value + 4.
        std::memcpy(cell.value + 4, link_data(r), std::min<uint32_t>(n, 4));
        const uint32_t result = logged(g, "DiRegisterWrite", g.entries.register_write(src.library_register, cell));
        // A nonfatal error counts as success for register writes, unlike in the other requests.
        if (result != gdi_ok && result != gdi_err_nonfatal) return fail(g, r, gdi_failed);
    }
    return backend_answer(r, gdi_done, reply_bare);
}

// The library's breakpoints are cleared before the step, and a failure there prevents the step.
// Both failures use the run-control result.
int step_request(gdi_backend& g, link_request& r) {
    if (logged(g, "DiBreakpointClearAll", g.entries.breakpoint_clear_all()) != gdi_ok)
        return fail(g, r, gdi_failed_run);
    if (logged(g, "DiExecSingleStep", g.entries.single_step(1)) != gdi_ok) return fail(g, r, gdi_failed_run);
    return backend_answer(r, gdi_done, reply_bare);
}

int go_request(gdi_backend& g, link_request& r) {
    if (logged(g, "DiBreakpointClearAll", g.entries.breakpoint_clear_all()) != gdi_ok)
        return fail(g, r, gdi_failed_run);
    // With library_only nothing is started here. The flag makes the next state request call
    // DiExecContinue for the first slice. In the other mode the flag is left alone, because
    // state_request takes it from the library's status.
    if (g.debugger->backend.gdi.library_only) {
        g.running = true;
        return backend_answer(r, gdi_done, reply_bare);
    }
    if (logged(g, "DiExecContinue", g.entries.exec_continue()) != gdi_ok) return fail(g, r, gdi_failed_run);
    return backend_answer(r, gdi_done, reply_bare);
}

int break_request(gdi_backend& g, link_request& r) {
    // With library_only the target stands still between slices, so clearing the flag is enough:
    // the next state request will not continue it.
    if (g.debugger->backend.gdi.library_only) {
        g.running = false;
    } else if (g.entries.exec_stop && logged(g, "DiExecStop", g.entries.exec_stop()) != gdi_ok) {
        return fail(g, r, gdi_failed_run);
    }
    return backend_answer(r, gdi_done, reply_bare);
}

int direct_command(gdi_backend& g, link_request& r, request_length_word length) {
    // Libraries without this optional entry point get a result of their own, with no error text,
    // so the caller can tell a missing feature from a failed command.
    if (!g.entries.direct_command) return backend_answer(r, gdi_not_present, reply_bare);
    const std::string text = backend_data_text(r, length);
    if (logged(g, "DiDirectCommand", g.entries.direct_command(text.c_str(), nullptr)) != gdi_ok)
        return fail(g, r, gdi_failed_run);
    return backend_answer(r, gdi_done, reply_bare);
}

}  // namespace

// The single mapping shared by read_registers and write_register, so both agree on what an image
// word means. At most one field is non-zero, and {0, 0} marks a word with no source. The image
// order differs from the library's numbering: words 33, 34 and 35 are IAR, CR and MSR, numbered
// 35, 33 and 34.
gdi_image_source gdi_image_source_of(int word) {
    if (word < 0 || word >= gdi_image_words) return {0, 0};
    if (word < 32) return {uint16_t(gdi_reg_r0 + word), 0};
    switch (word) {
        case 33: return {gdi_reg_iar, 0};
        case 34: return {gdi_reg_cr, 0};
        case 35: return {gdi_reg_msr, 0};
        case 36: return {0, 8};
        case 37: return {0, 9};
        case 38: return {0, 1};
        // Consecutive words map to consecutive registers, so word 42 gives 272 + 42 - 40 = SPR
        // 274.
        case 40: case 41: case 42: case 43: return {0, uint16_t(272 + word - 40)};
        case 44: return {0, 26};
        case 45: return {0, 27};
        case 46: return {0, 58};
        case 47: return {0, 59};
        case 48: return {0, 282};
        case 49: return {0, 287};
        case 52: return {0, 18};
        case 53: return {0, 19};
        case 54: return {0, 22};
        case 64: case 65: case 66: case 67: return {0, uint16_t(276 + word - 64)};
        case 68: return {0, 256};
        case 69: return {0, 54};
        case 72: return {0, 570};
        case 73: return {0, 571};
        case 74: return {0, 48};
        default: return {0, 0};
    }
}

// Closes outside a request. The global pointer is cleared last, and only if it names this
// back-end, so closing one does not cut off callbacks that serve another.
void gdi_backend_close(gdi_backend& g) {
    if (g.open && g.entries.close) g.entries.close(1);
    free_library(g);
    if (g_gdi_backend == &g) g_gdi_backend = nullptr;
}

// Only forgets the serving back-end; it closes no session and unloads nothing. Callbacks that
// arrive afterwards return without acting.
void gdi_backend_reset() { g_gdi_backend = nullptr; }

uint32_t gdi_resource_callback_entry(uint32_t, uint32_t kind, const char* name, const char** answer) {
    // Kinds other than 0 are handed back unchanged and *answer is not touched.
    if (kind != 0) return kind;
    if (!g_gdi_backend || !name) return 0;
    gdi_backend& g = active();
    log_line(g, "    GetResource: %s", name);
    const gdi_words& conf = g.debugger->backend.gdi;
    std::string dir;
    system_path_copy(dir);
    // The value members are references. Those given as literals bind to temporary strings that
    // live as long as this local array because it is initialised with braces.
    const struct {
        const char* name;
        const std::string& value;
    } known[] = {
        {"config_etc_dir", dir},
        {"SupervisorMode", "Yes"},
        {"HighPriority", "Yes"},
        {"JtagDriver", conf.jtag_driver},
        {"jtag_dll", conf.jtag_driver},
        {"RegisterFile", g.register_file_text},
        {"MaxWaitCycles", "10000"},
    };
    bool found = false;
    std::string value;
    for (const auto& k : known)
        if (std::strcmp(k.name, name) == 0) {
            value = k.value;
            found = true;
            break;
        }
    std::string override_value;
    // Looked up even when the table has the name, so a user parameter overrides a built-in answer
    // and can also supply names the table lacks.
    if (gdi_param_lookup(*g.debugger, name, override_value)) {
        value = override_value;
        found = true;
    }
    if (found && answer) {
        // The library gets a bare pointer, so the text is kept in the back-end, where it outlives
        // this call. The next answered query overwrites it.
        g.resource_answer = value;
        *answer = g.resource_answer.c_str();
    }
    log_line(g, "    Returning: %s", answer && *answer ? *answer : "");
    return 0;
}

int gdi_link_request(void* backend, link_request& r, request_length_word length, uint32_t) {
    gdi_backend& g = *static_cast<gdi_backend*>(backend);
    // Set before any handler runs, since even DiGdiOpen may call back.
    g_gdi_backend = &g;
    const uint8_t code = link_request_code(r);
    if (code == link_code_system_mode) {
        const uint16_t mode = link_mode_code(r);
        // Mode 0 closes and any other mode opens. This is decided before the test for a loaded
        // library, because opening is what loads it.
        return mode == 0 ? close_request(g, r) : open_request(g, r, length, mode);
    }
    // Closed (after SYStem.Down, before an Up): the host answers as for a
    // target that is not there, never with the library's failure.
    if (!g.library) return local_answerer(g.debugger, r, length, 0);
    switch (code) {
        case link_code_status: return state_request(g, r);
        // Acknowledged without a library call, as there is nothing for the library to do.
        case link_code_state_poll:
        case link_code_run_options:
        case link_code_monitor_status: return backend_answer(r, gdi_done, reply_bare);
        case link_code_read_memory: return read_memory(g, r);
        case link_code_write_memory: return write_memory(g, r);
        case link_code_no_operation: return reset_request(g, r);
        case link_code_read_stop_registers:
            if (logged(g, "DiBreakpointClearAll", g.entries.breakpoint_clear_all()) != gdi_ok)
                return fail(g, r, gdi_failed);
            return backend_answer(r, gdi_done, reply_reset);
        case link_code_read_registers: return read_registers(g, r);
        case link_code_write_register: return write_register(g, r);
        // Floating-point requests are answered as done without reading or writing any register.
        case link_code_read_fpu_registers:
        case link_code_write_fpu_registers: return backend_answer(r, gdi_done, reply_empty);
        case link_code_single_step: return step_request(g, r);
        case link_code_go: return go_request(g, r);
        case link_code_break: return break_request(g, r);
        case link_code_backend_command: return direct_command(g, r, length);
        default: return backend_answer(r, gdi_not_served, reply_bare);
    }
}

// Depends on the code alone, so it gives the same answer whether or not a library is loaded.
bool gdi_link_serves(void*, uint8_t code) {
    return std::find(std::begin(codes_served), std::end(codes_served), code) != std::end(codes_served);
}

}  // namespace ksx
