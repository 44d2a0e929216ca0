/*
 * Turns a configuration line or the result of a probe scan into a flag word, and the flag word
 * into the one handler that answers target requests. The parser only records choices in
 * `d.backend`; `backend_flags_from_interface` reads them later, together with `d.scan`, and passes
 * its flags to `backend_select`, which copies a handler into `backend.installed`. Slots have to be
 * filled before that selection, because an empty one leaves the local answerer in place. The
 * handlers share one contract: they write a result into the request record and return a reply
 * length. The last routines print diagnostic lines and look up settings.
 */
#include "debug/backend_select.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "debug/debugger_state.h"
#include "screen/area.h"

namespace ksx {

// Indexed by `backend_slot`, so the order must follow the enum. The array takes its size from the
// enum, so a slot added without a name here would compile and read as a null pointer.
const char* const backend_slot_names[backend_slot_count] = {
    "simulator", "gdi",          "ose",        "forward",    "probe_df7", "probe_df8",
    "link_dll",  "serial_monitor", "probe_df19", "probe_df22", "gdb",       "zembal_monitor",
};

namespace {

// Only the text is folded to upper case, so `key` must be given in capitals. It is a pure prefix
// test: "sim", "SIM" and "simulator" all match "SIM", while a text shorter than the key fails at
// its terminator.
bool prefix_nocase(const char* text, const char* key) {
    for (; *key; ++text, ++key)
        if (!*text || std::toupper(static_cast<unsigned char>(*text)) != *key) return false;
    return true;
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Stops at the terminator as `skip_blanks` does, so the two can be chained on a line that ends
// early; the result is then an empty string and not a pointer past the end.
const char* skip_word(const char* p) {
    while (*p && *p != ' ' && *p != '\t') ++p;
    return p;
}

// Kind to hardware flags, for lines that name a back-end.
struct kind_flags {
    int kind;
    uint32_t flags;
};
// A kind without a row, such as `iface_none`, makes `backend_flags_from_interface` fall back to
// the scan. COM, NET and DLL lines share `iface_com`; `interface_dll_flag` tells them apart at
// selection.
constexpr kind_flags interface_flags[] = {
    {iface_ads, bf_adapter_80}, {iface_sim, bf_simulator}, {iface_gdi, bf_gdi},     {iface_ebdi, bf_adapter_1000},
    {iface_gdb, bf_gdb},        {iface_com, bf_link_monitor}, {iface_ic, bf_forward}, {iface_ose, bf_ose},
    {iface_nex, bf_link_dll},
};

// Hardware flags to the installed handler, first match wins.
enum select_action : uint8_t {
    act_slot,           // the back-end of a named slot
    act_local,          // the local answerer stays
    act_controller,     // the controller handler
    act_module_probe,   // df7 or df8 by the CPU family
    act_link_monitor,   // link DLL or serial monitor by the interface line
    act_probe_absent,   // no debug device: the probe-absent handler
};
// `slot` is meaningful for `act_slot` only. The other rows carry `backend_slot_count`, which is
// one past the last slot and must not be used as an index.
struct select_row {
    uint32_t test;
    select_action action;
    backend_slot slot;
    bool runtime_access;
    // The back-end samples the program counter of the running target
    // without stopping it (request 38 answered while it runs).
    bool runtime_sampling = false;
};
// Order is priority, since a flag word may match several rows. 0x8020, for example, stops at
// `bf_controller` and does not reach the `bf_controller_new` row.
constexpr select_row select_rows[] = {
    {bf_simulator, act_slot, slot_simulator, true, true},
    {bf_gdi, act_slot, slot_gdi, true},
    {bf_local_group, act_local, backend_slot_count, false},
    {bf_ose, act_slot, slot_ose, true},
    {bf_forward, act_slot, slot_forward, true},
    {bf_module, act_module_probe, backend_slot_count, false},
    {bf_controller, act_controller, backend_slot_count, true},
    {bf_controller_new, act_controller, backend_slot_count, true},
    {bf_ice, act_controller, backend_slot_count, false},
    {bf_no_debug_device, act_probe_absent, backend_slot_count, false},
    {bf_local_800, act_local, backend_slot_count, false},
    {bf_link_monitor, act_link_monitor, backend_slot_count, false},
    {bf_adapter_80, act_slot, slot_probe_df19, false},
    {bf_adapter_1000, act_slot, slot_probe_df22, false},
    {bf_link_dll, act_slot, slot_link_dll, false},
    {bf_gdb, act_slot, slot_gdb, false},
};

// An empty slot keeps the local answerer.
void install_slot(debugger_state& d, backend_slot slot) {
    // Relies on `backend_select` having installed the local answerer first. The slot is copied
    // whole, so filling or changing a slot afterwards has no effect until the next selection.
    if (d.backend.slots[slot].fn) d.backend.installed = d.backend.slots[slot];
}

// Request codes the local answerer serves.
constexpr uint8_t local_codes[] = {
    link_code_system_mode, link_code_status,       link_code_state_poll,    link_code_run_options,
    link_code_read_memory, link_code_write_memory, link_code_monitor_status, link_code_no_operation,
    link_code_release_target, link_code_read_stop_registers, link_code_read_registers, link_code_write_register,
    link_code_single_step, link_code_go,           link_code_break,         link_code_flag_memory,
    link_code_controller_query,
};

}  // namespace

// --- the interface line ----------------------------------------------------------------

int interface_line_parse(debugger_state& d, const char* line) {
    backend_state& b = d.backend;
    const char* p = line;
    const bool plus = *p == '+';
    if (plus) {
        // Set by the prefix alone, before any keyword is recognised, so it holds even when the
        // line is then answered with 2.
        b.probe_link_wanted = true;
        ++p;
    }
    // External back-ends keep the probe link only with '+'.
    auto external = [&](int kind) {
        b.interface_kind = kind;
        b.probe_interface_present = plus;
        return plus ? 0 : 1;
    };
    // The external back-ends named by the line start with their text as
    // the port name (SYStem.PORT may change it; a longer text is cut).
    auto port_name = [&](const std::string& text) {
        // Clearing the whole field first and copying at most its size minus one keeps the name
        // terminated and leaves no tail of a longer earlier name.
        std::memset(d.system.port_name, 0, sizeof d.system.port_name);
        std::memcpy(d.system.port_name, text.data(), std::min(text.size(), sizeof d.system.port_name - 1));
    };
    // Within this function the lambda hides the request handler of the same name. It returns 0
    // with or without '+', but marks the probe interface as not present.
    auto no_probe_link = [&](int kind) {
        b.interface_kind = kind;
        b.probe_interface_present = false;
        return 0;
    };
    if (prefix_nocase(p, "SIM")) return external(iface_sim);
    // DEB and PAS are options: they leave the interface kind as it was, so a back-end is still
    // chosen from the kind or the scan.
    if (prefix_nocase(p, "DEB")) {
        b.debug_trace_flag = true;
        return 0;
    }
    if (prefix_nocase(p, "PAS")) {
        b.passive_flag = true;
        return 0;
    }
    // The blank is part of the test, so a word that merely begins with IC, such as "ICX", is not
    // taken here. Reading `p[2]` is in bounds because both letters have already matched.
    if (prefix_nocase(p, "IC") && p[2] == ' ') {
        b.forward_setup = p + 3;
        return no_probe_link(iface_ic);
    }
    if (prefix_nocase(p, "ADS")) {
        b.adapter_interface_type = 4;
        return no_probe_link(iface_ads);
    }
    if (prefix_nocase(p, "EBDI")) {
        b.adapter_interface_type = 4;
        return no_probe_link(iface_ebdi);
    }
    if (prefix_nocase(p, "NEX")) {
        // NEX, a word, then the link library's name.
        const char* rest = skip_blanks(skip_word(skip_blanks(skip_word(p))));
        // "NEX a libq.so" leaves "libq.so". With just one word after NEX nothing is left, and the
        // line is turned down before the kind or the text changes.
        if (!*rest) return 2;
        b.interface_text = rest;
        b.interface_dll_flag = true;
        port_name(b.interface_text);
        return external(iface_nex);
    }
    if (prefix_nocase(p, "GDI")) {
        b.gdi_setup = skip_blanks(p + 3);
        // Splits the stored copy, so `gdi` and `gdi_setup` always describe the same line.
        gdi_config_words(b.gdi, b.gdi_setup.c_str());
        return external(iface_gdi);
    }
    if (prefix_nocase(p, "OSE") || prefix_nocase(p, "GDB")) {
        const int kind = prefix_nocase(p, "OSE") ? iface_ose : iface_gdb;
        const char* rest = skip_word(p);
        // Drops a single separator only; further blanks stay part of the text and of the port
        // name.
        if (*rest == ' ' || *rest == '\t') ++rest;
        b.interface_text = rest;
        port_name(b.interface_text);
        return external(kind);
    }
    // The keyword stays in the stored text, unlike the other kinds, and "/de" is compared
    // case-sensitively. Clearing the DLL flag matters because an earlier DLL or NEX line may have
    // set it, and selection would then pick the link library slot.
    if (prefix_nocase(p, "COM") || prefix_nocase(p, "NET") || std::strncmp(p, "/de", 3) == 0) {
        b.interface_text = p;
        b.interface_dll_flag = false;
        return external(iface_com);
    }
    if (prefix_nocase(p, "DLL")) {
        const char* rest = skip_blanks(p + 3);
        if (!*rest) return 2;
        b.interface_text = rest;
        b.interface_dll_flag = true;
        port_name(b.interface_text);
        return external(iface_com);
    }
    return 2;
}

// --- flags and selection -------------------------------------------------------------------

uint32_t backend_flags_from_interface(debugger_state& d, bool map_hardware) {
    const int kind = d.backend.interface_kind;
    // A named back-end wins over whatever the scan found, and returns before `map_hardware` is
    // looked at.
    for (const kind_flags& k : interface_flags)
        if (k.kind == kind) return backend_select(d, k.flags);
    uint32_t flags;
    if (controller_found(d)) {
        const int c = d.scan.controller_kind;
        // Kinds 37 to 39 get both controller flags. Kind 38 with `map_hardware` set gives 0x20 |
        // 0x8000 | 0x1 = 0x8021.
        flags = c >= 37 && c <= 39 ? (bf_controller | bf_controller_new) : c == 48 ? bf_ice : bf_controller;
    } else {
        flags = d.scan.debug_module != module_none ? bf_module : bf_no_debug_device;
    }
    if (map_hardware) flags |= bf_map_hardware;
    return backend_select(d, flags);
}

void backend_install_local(debugger_state& d) {
    d.backend.installed = {local_answerer, &d, local_answerer_serves, "local"};
}

// Everything a former selection derived is reset before the table is searched, so switching
// back-ends leaves no old module address or access flag behind. The local answerer goes in first
// as the fallback for empty slots.
uint32_t backend_select(debugger_state& d, uint32_t flags) {
    backend_state& b = d.backend;
    b.flags = flags;
    b.runtime_access = false;
    b.runtime_sampling = false;
    b.monitor_backend = false;
    backend_install_local(d);
    b.module_address_byte = 255;
    b.module_address = 0;
    for (const select_row& row : select_rows) {
        if (!(flags & row.test)) continue;
        b.runtime_access = row.runtime_access;
        b.runtime_sampling = row.runtime_sampling;
        switch (row.action) {
            case act_slot: install_slot(d, row.slot); break;
            case act_local: break;
            case act_controller: b.installed = {controller_handler, &d, nullptr, "controller"}; break;
            case act_module_probe:
                install_slot(d, b.cpu_family_flag5 ? slot_probe_df7 : slot_probe_df8);
                b.module_address = d.scan.debug_module;
                // Stays 255 unless two-byte addressing is on; the address is then narrowed to its
                // low byte.
                if (b.two_byte_module_addressing) b.module_address_byte = uint8_t(d.scan.debug_module);
                break;
            case act_probe_absent: b.installed = {probe_absent_handler, &d, nullptr, "probe_absent"}; break;
            case act_link_monitor:
                install_slot(d, b.interface_dll_flag ? slot_link_dll : slot_serial_monitor);
                b.monitor_backend = true;
                break;
        }
        return flags;
    }
    // Reached when no row matches, for example with flags 0x2 or 0x1 alone. Runtime access keeps
    // the false set above.
    install_slot(d, slot_zembal_monitor);
    b.module_address = d.scan.monitor_module;
    b.monitor_backend = true;
    if (b.two_byte_module_addressing) b.module_address_byte = uint8_t(d.scan.monitor_module);
    return flags;
}

bool backend_serves(const debugger_state& d, uint8_t code) {
    const target_handler& h = d.backend.installed;
    return !h.serves || h.serves(h.backend, code);
}

int passive_flag_clear(const debugger_state& d) { return d.backend.passive_flag ? 0 : 1; }

// --- no debug device ---------------------------------------------------------------------------

// Nothing answers: every mode other than Down is refused with "no debug
// device" (a fatal result, so the system stays Down); the rest is taken.
int probe_absent_handler(void*, link_request& r, request_length_word, uint32_t) {
    // Option 0 is the Down mode, which is let through.
    const bool refused = link_request_code(r) == link_code_system_mode && link_request_option(r) != 0;
    link_set_result(r, refused ? uint8_t(emu_err_no_debug_device) : uint8_t(link_result_done));
    return 16;
}

// --- the local answerer ------------------------------------------------------------------------

bool local_answerer_serves(void*, uint8_t code) {
    // This list and the switch in `local_answerer` must name the same codes: one missing here is
    // reported as not served although the switch would answer it.
    for (uint8_t c : local_codes)
        if (c == code) return true;
    return false;
}

int local_answerer(void* backend, link_request& r, request_length_word, uint32_t) {
    debugger_state& d = *static_cast<debugger_state*>(backend);
    // Done is the default; the cases below overwrite it only when they fail or decline.
    link_set_result(r, link_result_done);
    const uint32_t length = link_length(r);
    switch (link_request_code(r)) {
        case link_code_system_mode:
            if (link_request_option(r) != 0) {
                // The error is raised and shown directly while the record still says done, whereas
                // `probe_absent_handler` reports the same error through the result.
                emu_set_error(d, emu_err_no_debug_device);
                emu_error_show(d);
            }
            return 128;
        case link_code_run_options:
        case link_code_monitor_status:
        case link_code_no_operation:
        case link_code_write_register:
        case link_code_single_step:
        case link_code_go:
        case link_code_break:
            return 128;
        case link_code_status:
            // Stopped, nothing pending.
            std::memset(link_data(r), 0, 5);
            return 148;
        case link_code_state_poll:
        case link_code_release_target:
        case link_code_controller_query:
            return 16;
        case link_code_read_memory:
            // The length is tested first, so an oversized request never reaches the copy into the
            // record's data area.
            if (length > link_request_data_size ||
                !vm_memory_read(d.vm, link_address(r), link_data(r), length, true)) {
                link_set_result(r, link_result_not_served);
                return 16;
            }
            // The reply grows with the data read, so the length counts from the start of the
            // record.
            return int(link_field::data + length);
        case link_code_write_memory:
            if (length > link_request_data_size || !vm_memory_write(d.vm, link_address(r), link_data(r), length))
                link_set_result(r, link_result_not_served);
            return 16;
        case link_code_read_stop_registers:
        case link_code_read_registers:
            return 144;
        case link_code_flag_memory:
            link_set_result(r, emu_err_timeout);
            return 16;
        default:
            link_set_result(r, link_result_not_served);
            return 16;
    }
}

// --- the controller handler -----------------------------------------------------------------------

int controller_handler(void* backend, link_request& r, request_length_word length, uint32_t module_address) {
    debugger_state& d = *static_cast<debugger_state*>(backend);
    const target_handler& link = d.backend.controller_link;
    // An unset link gets the not-served answer, so the code below finds a result in either case.
    if (link.fn) link.fn(link.backend, r, length, module_address);
    else no_probe_link(nullptr, r, length, module_address);
    const uint32_t limit = request_reply_limit(length);
    // Another instance holds the probe: the ring stays where it is.
    if (link_result(r) == emu_err_probe_shared) return int(limit);
    // Wraps to 0 after the last entry: with a count of 4, index 3 is followed by 0. The test also
    // avoids a modulo by zero when there is no ring.
    if (d.ring.count > 0) d.ring.index = (d.ring.index + 1) % d.ring.count;
    // A record marked completion-pending is handed back still unfinished; others are waited for
    // only if the result is still pending.
    if (!(link_slot_byte(r) & link_slot_completion_pending) && link_result(r) == link_result_pending)
        link_request_wait(d, r);
    return int(limit);
}

int no_probe_link(void*, link_request& r, request_length_word, uint32_t) {
    link_set_result(r, link_result_not_served);
    return 16;
}

// --- diagnostics and settings -------------------------------------------------------------------------

void diag_print_text(const debugger_state& d, const char* text) {
    if (!d.backend.diag_option) return;
    area_print(0, text);
    area_refresh_windows();
}

void emu_diag_printf(const debugger_state& d, const char* format, ...) {
    // Tested here as well as in `diag_print_text`, to spare the formatting while diagnostics are
    // off.
    if (!d.backend.diag_option) return;
    // Room for 1,000 characters and the terminator; `vsnprintf` cuts longer output.
    char line[1001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    diag_print_text(d, line);
}

// The format arrives at run time without the compile-time check `emu_diag_printf` has, so it must
// consume exactly one int.
void diag_print_int(const debugger_state& d, const char* format, int value) {
    if (!d.backend.diag_option) return;
    char line[1001];
    std::snprintf(line, sizeof line, format, value);
    diag_print_text(d, line);
}

int gdi_param_lookup(const debugger_state& d, const char* name, std::string& out) {
    // A blank-separated word that is the name, a colon and the value; the
    // name compares whole and case-sensitively.
    const std::string& text = d.backend.gdi_config_text;
    const std::string key = std::string(name) + ":";
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; ++at) {
        // Rejects a hit inside a longer name. In "xport:1 port:2" the name "port" is found at 1,
        // skipped because 'x' precedes it, then found at 8, giving "2". Only a space separates
        // words, not a tab.
        if (at != 0 && text[at - 1] != ' ') continue;
        const size_t from = at + key.size();
        const size_t end = text.find(' ', from);
        // A name directly followed by a blank yields an empty value and still returns 1; `out` is
        // left untouched when nothing is found.
        out = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        return 1;
    }
    return 0;
}

int system_path_copy(std::string& out) {
    out = config().system_dir;
    // The extra one counts a terminator: a six-character path returns 7.
    return int(out.size()) + 1;
}

}  // namespace ksx
