// Back-end selection: which target back-end answers the debugger's requests.
//
// The debugger talks to exactly one back-end at a time through the
// installed `target_handler`. Which one follows from the hardware-flag word
// (`backend_flags`), derived from the interface line of the configuration's
// QXI= section and from the probe modules the scan found, and set again by
// the SYStem commands. Each kind of back-end has a named slot that the
// program fills with the back-end it has; a selection whose slot is empty
// keeps the local answerer, which serves memory from the host-side VM and
// answers a mode request with "no debug device".
//
// This module also holds the local answerer, the handler of controller
// probes over the probe link's controller request, and the small routines
// the external back-ends share for their diagnostic output and settings.
#pragma once
#include <cstdint>
#include <string>

#include "debug/gdi_config_words.h"
#include "debug/link_request.h"

namespace ksx {

struct debugger_state;

// An installed back-end: the handler, its state, and which request codes it
// serves (null: every code; the probe decides).
struct target_handler {
    target_handler_fn fn = nullptr;
    void* backend = nullptr;
    bool (*serves)(void* backend, uint8_t code) = nullptr;
    const char* name = "";
};

// Hardware flags.
enum backend_flag : uint32_t {
    bf_map_hardware = 0x1,          // probe with emulation-memory map hardware
    bf_monitor_module = 0x2,        // monitor reached through the probe module
    bf_link_monitor = 0x4,          // link DLL or remote monitor over a serial or network line
    bf_no_debug_device = 0x8,
    bf_simulator = 0x10,
    bf_controller = 0x20,           // debug module with controller
    bf_ice = 0x40,                  // in-circuit emulator (controller based)
    bf_adapter_80 = 0x80,           // probe modules of the second adapter family
    bf_module = 0x100,              // debug module without controller
    bf_gdi = 0x200,
    bf_local_800 = 0x800,           // no handler: answered locally
    bf_adapter_1000 = 0x1000,
    bf_gdb = 0x2000,
    bf_forward = 0x4000,            // forwarding to another running instance
    bf_controller_new = 0x8000,     // newer controller generation (with 0x20)
    bf_local_10000 = 0x10000,
    bf_ose = 0x20000,
    bf_local_40000 = 0x40000,
    bf_local_80000 = 0x80000,
    bf_local_100000 = 0x100000,
    bf_link_dll = 0x200000,         // link DLL named in the interface line
};
// Any controller-based probe.
inline constexpr uint32_t bf_any_controller = bf_controller | bf_ice | bf_controller_new;
// The back-ends answered locally.
inline constexpr uint32_t bf_local_group = bf_local_10000 | bf_local_40000 | bf_local_80000 | bf_local_100000;

// Interface kinds of the QXI= line.
enum interface_kind_code : int {
    iface_none = 0,
    iface_ads = 3,
    iface_sim = 4,
    iface_gdi = 5,
    iface_ebdi = 6,
    iface_gdb = 7,
    iface_com = 8,     // COM, NET and DLL lines
    iface_ic = 9,
    iface_ose = 11,
    iface_nex = 15,
};

// The named slots of the back-ends that other parts of the program provide.
enum backend_slot : int {
    slot_simulator,
    slot_gdi,
    slot_ose,
    slot_forward,
    slot_probe_df7,       // debug module without controller, CPU family flag 5
    slot_probe_df8,       // the same, other families
    slot_link_dll,
    slot_serial_monitor,  // monitor over a COM port or a network line
    slot_probe_df19,
    slot_probe_df22,
    slot_gdb,
    slot_zembal_monitor,  // the monitor module on the probe's module bus
    backend_slot_count,
};
extern const char* const backend_slot_names[backend_slot_count];

struct backend_state {
    uint32_t flags = 0;
    target_handler installed;
    // The slots the program filled; an empty one keeps the local answerer.
    target_handler slots[backend_slot_count];
    // The probe link's requests: to the controller, to the second channel's
    // controller, and to a probe module (module address argument).
    target_handler controller_link;
    target_handler aux_controller_link;
    target_handler probe_link;
    // The module address the installed handler is called with.
    uint32_t module_address = 0;
    uint8_t module_address_byte = 255;
    bool two_byte_module_addressing = false;
    // The interface line.
    int interface_kind = iface_none;
    std::string interface_text;
    bool interface_dll_flag = false;
    bool probe_link_wanted = false;     // "+" prefix
    bool debug_trace_flag = false;      // DEB
    bool passive_flag = false;          // PAS
    bool interface_line_seen = false;   // the first line of the section has been read
    bool probe_interface_present = true;
    int adapter_interface_type = 0;
    std::string forward_setup;          // IC: the InterCom address
    std::string gdi_setup;              // GDI: library name and parameters
    gdi_words gdi;                      // ... split into its words
    // Set by the selection.
    bool runtime_access = false;        // the back-end reaches memory of a running target
    bool runtime_sampling = false;
    bool monitor_backend = false;
    // Settings that reach the request layer.
    bool access_lock = false;           // SYStem.LOCK
    bool diag_option = false;           // DIAG: back-ends print diagnostic lines
    int core_number = 0;                // CORE= of the probe interface
    uint32_t use_mask = 0xFFFFFFFFu;    // USE= of the probe interface (all ones: not set)
    bool cpu_family_flag5 = false;
    std::string gdi_config_text;        // SYStem.GDIconfig
    // The simulator presents the newer probe controller's analyser: the
    // on-chip trigger unit serves as analyser (KSX_SIM_CONTROLLER=new).
    bool simulated_controller_new = false;
};

// Whether the newer controller generation is there: the probe's own, or
// the one the simulator presents.
inline bool backend_controller_new(const backend_state& b) {
    return (b.flags & bf_controller_new) || (b.simulated_controller_new && (b.flags & bf_simulator));
}

// The first line of the QXI= section: 0 an option (further lines configure
// the probe interface), 1 an external back-end without the probe link (the
// probe interface driver becomes the empty driver), 2 no interface keyword
// (the line is a probe-interface key).
int interface_line_parse(debugger_state& d, const char* line);
// Hardware flags from the interface kind and the scan, then selected.
uint32_t backend_flags_from_interface(debugger_state& d, bool map_hardware);
// Stores the flags and installs the handler.
uint32_t backend_select(debugger_state& d, uint32_t flags);
// Installs the local answerer (after a core dump, on boot failures).
void backend_install_local(debugger_state& d);
// Whether the installed back-end serves a request code.
bool backend_serves(const debugger_state& d, uint8_t code);
// 1 when PAS was not given.
int passive_flag_clear(const debugger_state& d);

// The local answerer (backend: the debugger_state).
int local_answerer(void* backend, link_request& r, request_length_word length, uint32_t module_address);
bool local_answerer_serves(void* backend, uint8_t code);
// The handler of hardware flag 0x8 (no debug device): answers on the host,
// "no debug device" (147) for a mode request other than Down, else done.
int probe_absent_handler(void* backend, link_request& r, request_length_word length, uint32_t module_address);
// The handler of controller probes (backend: the debugger_state): sends
// through the probe link's controller request, advances the ring and, unless
// the record is completion-pending, waits for it. Returns the accepted
// reply length: the controller answers into the record.
int controller_handler(void* backend, link_request& r, request_length_word length, uint32_t module_address);
// No probe link: every request answers 255.
int no_probe_link(void* backend, link_request& r, request_length_word length, uint32_t module_address);

// Diagnostic lines of the external back-ends (while DIAG is on): one line
// into message area 0, at most 1,000 characters.
void emu_diag_printf(const debugger_state& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
void diag_print_text(const debugger_state& d, const char* text);
void diag_print_int(const debugger_state& d, const char* format, int value);
// "name:value" in the text of SYStem.GDIconfig: 1 and the value up to the
// next blank, or 0.
int gdi_param_lookup(const debugger_state& d, const char* name, std::string& out);
// The system directory path; returns its length plus one.
int system_path_copy(std::string& out);

}  // namespace ksx
