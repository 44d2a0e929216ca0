// ksx-probe-emu: the probe's side of the Ethernet probe link, for the tests
// and for trying the probe path without the hardware.
//
//   ksx-probe-emu [--port N] [--packlen N] [--drop P] [--dup P] [--reorder P]
//                 [--corrupt P] [--delay MS] [--silent-after N] [--seed S]
//                 [--in-use A.B.C.D] [--refuse] [--log FILE] [--cpu NAME]
//                 [--usb PATH] [--bus-faults TEXT] [--controller KIND[:POS]]
//                 [--cable KIND] [--core-dump BYTES] [--hiper-mute] [--sync-peer PORT]...
//                 [--broadcast NAME] [--ether-address AA-BB-CC-DD-EE-FF]
//                 [--emulator POD] [--memory-mode N] [--bus-ratio N]
//                 [--ext-a ADDRESS] [--ext-b ADDRESS]
//
// It listens on UDP 127.0.0.1:N (0 or no --port: any free port) and, with
// --usb, on a Unix-domain packet socket at PATH that stands in for the USB
// probe's pipes (kestrel finds it through KSX_USB_PROBE with the QXI= line
// USB); it prints "port N" as its first line once it listens. It answers the connect, the
// re-synchronisation and the data exchanges of the link (sequence numbers,
// fragments, the toggle bit; a resent request whose toggle matches the
// last one executed gets the kept reply again, never a second execution),
// the link-control requests (hello, echo, version text, statistics,
// information texts) and the adapter's queries (status, version, device
// list: one debug module at position 0). Requests to the debug module
// (driver functions 7 and 8) are served by the built-in simulator through
// the same back-end the SIM configuration installs: the program runs the
// whole system headless on the simulator (its CPU chosen by --cpu, as
// SYStem.CPU chooses it on the host) and hands each request record to that
// back-end; the on-chip comparators a go or step brings (the 4xx and Book
// E control words of its run options, the 6xx-class images after its go
// block) go into the simulated core's debug unit first.
//
// Faults, for the tests: each reply datagram is dropped, duplicated, held
// back behind the next one (reordered) or corrupted (its type byte) with
// the probability given (0 to 1); incoming data datagrams are dropped with
// the --drop probability too. --delay sleeps before every reply datagram;
// --silent-after N stops answering after N data exchanges (the probe is
// gone).
//
// The module bus (controller memory, configuration memory, probe units,
// module slots and the trace module: driver functions 18, 2 at the probe
// units' module addresses, and 17) and the firmware store (link-control
// block writes, one piece each; the protected request as a diagnostic
// control) are the emulated probe's, its trace module's control registers
// those of the simulator's analyser; --bus-faults plants its faults
// ("stuck=CC:OFFSET:MASK", "drop=N": the N-th firmware piece is lost), and
// the log names each firmware image taken whole. --controller puts a probe
// controller of that device kind at module position POS (default 1) into
// the adapter's device list: the host then boots its firmware through the
// boot loader (controller_emu.h) and sends every target request through it;
// at position 0 the controller boots from flash. --cable gives the debug
// cable's kind the controller reports (default 2; -9 the MPC55xx Nexus
// cable, -2 the MPC56x one, whose trace ports carry the counter's
// trace-port sources). --core-dump offers a
// controller dump of that many bytes. The high-speed load channel's
// messages (link/hiper_datagram.h) arrive on the same port: their records
// are written into the simulated target and acknowledged (a lost datagram,
// by --drop, gets no reply); --hiper-mute leaves them all unanswered.
// The log also names each logic image (the
// probe's, through its debug module, and the trace module's) with its
// pieces. A go as SYnch master (requests 60 and 42) is held until the
// synchronisation line releases it: the status list of request 61 (or the
// release of request 62) pulls the line, which releases this probe's go and,
// through a release datagram, those of the probes named by --sync-peer. The
// debug module samples target memory for the SNOOPer by itself (requests
// 90-92, snoop_emu.h), services the FDX channels the host hands to it
// (request 93, fdx_emu.h) and takes the trigger bus's requests (17), naming
// each pulse in the log. --in-use answers the connect as held by that host,
// --refuse as a unit that cannot work with host software. --broadcast NAME
// answers the name broadcast for NAME with the probe's address;
// --ether-address gives the probe that Ethernet address and answers the
// address assignment for it (the probe then takes the assigned address).
// With either, the socket is bound to every address, so that a broadcast
// reaches it (kestrel sends it to KSX_PROBE_BROADCAST when that is set, e.g.
// 127.255.255.255). The Ethernet configuration IFCONFIG reads is the probe's
// own, and IFCONFIG's save changes it (the log names the saved record).
//
// --trace-channel (with --controller) gives the trace hardware its second
// request channel, a second controller module (kind 37) at the position
// behind the controller: the recorder answers its requests ("trace channel
// request CODE" in the log) and sends a streamed upload's blocks as stream
// messages behind the reply ("trace channel stream N blocks").
// --stream-faults plants the faults (--drop, --dup, --reorder, --corrupt)
// in stream datagrams only. --trigger-download-faults makes the recorder
// refuse the on-chip trigger compiler's level images and counter set-up
// with the decoding error.
//
// --trace-module KIND (18 to 23) puts a trace module of that kind on the
// module bus behind the debug module (or the controller): its own requests
// are answered by the analyser that watches the simulated target's bus,
// the log naming each ("trace module request CODE"). Kind 18 is a module A,
// which keeps each sample in four 5-byte entries; 19 to 23 are modules B. The JTAG ports of
// the trace module (request 66 with selector -2), of the analyser
// preprocessor behind it (requests 212 and 213 to the trace module) and of
// the modules behind the controller (212 and 213 to the controller) shift
// the same simulated chain as the debug cable's (the log names the port
// of each shift).
//
// --emulator POD (555, 565, 5554, 850 or 860) makes the probe an in-circuit emulator
// of that pod: its controller (device kind 48, at --controller's position
// or 1) carries a module list and the modules' identification records in
// its configuration memory (the hardware report walks them), and the
// breakpoint memory's differences (request 21, option 4) go to the
// simulated core, whose run stops before an instruction whose Program bit
// is set (the log counts the entries). The simulated target is the pod's
// part (MPC555, MPC565, MPC5554, MPC850DE, MPC860) unless --cpu names another; the settings
// block that comes with the mode requests is kept and logged with its mode,
// and the reply to each carries the block back as the emulator took it (the
// MPC555 pod's BDM clock goes no faster than 5M) with the emulator's memory
// state: the memory mode (--memory-mode N, default 0; 3 allows no mapped
// memory) and its mapper's block alignment (the MPC555 pod's mapper takes
// only runs that start on a 4 KB block, the other pods' round to the block
// themselves and answer the area they mapped).
// The MPC565 pod's emulation module takes the development-support
// registers and its two data trace windows in one on-chip debug request
// (the layout the host's MPC5xx handler sends): the log shows the words,
// the registers go into the simulated core's comparators and the windows
// are kept.
// The emulator's counter module answers the counter's requests (read,
// start, identify, resume, hold, stop) to the main module; its input is the
// event counter's source of request 22: on the MPC565 and MPC5554 pods the
// core's watchpoint a BusCount breakpoint names (and on the MPC5554 the
// debug counters' expiries); on every pod the sources of the emulator's
// table, counted from the simulated core's run: its clock (the VCO's
// frequency, which request 7 sets) and bus clock (--bus-ratio N, 1-256,
// the pod core's core-to-bus ratio, default 1), its bus cycles, the
// trigger bus's pulses, the two external trigger inputs (--ext-a and
// --ext-b wire each to a target address: a write of the core there is an
// edge on the input), the PULSE generator of the exception and pulse unit
// (whose set-up and single pulses, request 9, the emulator answers) and
// the VCO clock.
// The exception unit's lines reach the pod's simulated core: an HRESET
// pulse resets it (the next status reply carries the reset bit), HRESET
// held by its activate switch keeps it in reset (every status says so;
// a go then runs nothing and starts the core from its reset when the line
// is let go) until it is let go, SRESET takes the system reset interrupt, IRQ0 and
// IRQ7 raise the external interrupt (the core has no interrupt controller
// model; the log names the levels); a pulse lasts the unit's width of
// simulated time, and with the unit's period on the line pulses once a
// period. A reset line reaches the core only while its enable switch is on.
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "controller_emu.h"
#include "fdx_emu.h"
#include "snoop_emu.h"
#include "app/program_entry.h"
#include "app/system_modules.h"
#include "app/system_record.h"
#include "app/jtag_install.h"
#include "app/trace_install.h"
#include "base/bytes.h"
#include "debug/address_classes.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/emulated_probe.h"
#include "debug/emulator_bp_memory.h"
#include "debug/emulator_map.h"
#include "debug/emulator_system.h"
#include "debug/hardware_records.h"
#include "debug/module_bus.h"
#include "debug/link_request.h"
#include "debug/probe_dispatch.h"
#include "debug/probe_scan.h"
#include "debug/register_file.h"
#include "debug/run_control.h"
#include "ppc/ppc_debug_sprs.h"
#include "sim/sim_context.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"
#include "simul/simul_api.h"
#include "simul/simul_bus.h"
#include "simul/simul_instance.h"
#include "simul/simul_ports.h"
#include "simul/simul_time.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "debug/vco_trbus.h"
#include "devices/counter/counter.h"
#include "devices/emulator/emu_units.h"
#include "data/hiper_channel.h"
#include "data/map_commands.h"
#include "link/hiper_datagram.h"
#include "link/probe_wire.h"
#include "platform/posix_line.h"
#include "trace/analyzer/analyzer_method.h"
#include "ui/headless/headless_side.h"

namespace {

using namespace ksx;

struct options {
    int port = 0;
    uint32_t packlen = 1484;
    double drop = 0, dup = 0, reorder = 0, corrupt = 0;
    int delay_ms = 0;
    long silent_after = -1;
    unsigned seed = 1;
    std::string in_use;
    bool refuse = false;
    std::string log;
    std::string cpu;
    std::string usb;
    std::string bus_faults;
    std::string controller;
    int cable = 2;  // the debug cable's kind, as its configuration memory reports it
    uint32_t core_dump = 0;
    bool hiper_mute = false;
    std::vector<int> sync_peers;
    std::string broadcast_name;   // answers the name broadcast for this node
    uint8_t ether[6] = {0x02, 0, 0, 0, 0, 0x01};
    bool ether_given = false;     // answers the address assignment for this address
    std::string emulator;         // the in-circuit emulator's pod, empty: none
    int memory_mode = 0;          // the emulator's memory mode
    uint32_t bus_ratio = 1;       // the pod core's core-to-bus clock ratio
    // The target addresses the pod's two external trigger inputs are wired
    // to (a core's write there is an edge on the input), 0: not wired.
    uint32_t ext_input[2] = {};
    int trace_module = 0;         // the trace module's kind (18-23), 0: none
    bool trace_channel = false;   // the trace hardware's second channel behind the controller
    bool stream_faults = false;   // the planted faults touch stream datagrams only
    bool trigger_download_faults = false;  // the on-chip compiler's downloads are refused
};

// Device kinds of the module positions: the debug module at position 0.
constexpr uint8_t device_kind_debug_module = 32;
constexpr uint8_t device_kind_host_unit = 1;
constexpr uint8_t device_list_end_kind = 255;
constexpr char version_text[] = "ksx-probe-emu 1.0";

struct probe_side {
    options o;
    int fd = -1;
    uint32_t host_address = 0;
    int host_port = 0;
    bool connected = false;
    uint32_t packlen = 1024;
    uint16_t expect = 0;     // the host's next data sequence number
    uint16_t send_seq = 1;   // this side's next reply sequence number
    std::vector<uint8_t> incoming;
    bool have_last = false;
    uint8_t last_toggle = 0;
    std::vector<uint8_t> last_reply;  // the whole reply message
    long exchanges = 0;
    std::vector<uint8_t> held;  // a datagram held back for reordering
    std::mt19937 rng;
    std::ofstream log;
    // Counters for the statistics request.
    uint32_t received = 0, sent = 0, dropped_in = 0, dropped_out = 0, duplicated = 0, reordered = 0,
             corrupted = 0, syncs = 0, resent = 0;
    uint64_t bytes = 0;
    target_handler simulator;
    // The probe's own units on the module bus and its firmware store.
    emulated_probe bus;
    // The USB pipes' stand-in: the listening packet socket and the hosts'
    // connections (one per instance on the probe), each with the reply it
    // got last.
    int usb_listen = -1;
    struct usb_client {
        int fd = -1;
        bool have_last = false;
        bool last_toggle = false;
        std::vector<uint8_t> last_reply;
    };
    std::vector<usb_client> usb_clients;
    size_t usb_current = 0;  // the connection whose transfer is served
    // The probe controller, when one is configured.
    controller_emu controller;
    // The logic images under way: the probe's own (0) and the trace
    // module's (1).
    std::vector<uint8_t> logic_incoming[2];
    // The stream messages of a streamed upload the second trace channel
    // was asked for, sent behind its reply.
    std::vector<std::vector<uint8_t>> stream_out;
    // A go the probes release together: held here (as the go it becomes)
    // until the release; a release that came first waits for it.
    std::vector<uint8_t> held_go;
    bool release_pending = false;
    // The SNOOPer's sampler (requests 90-92) and what it knows of the
    // target: running since a go, until a status answer says it stopped.
    snoop_emu snoop;
    // The FDX channels the host hands to the probe.
    fdx_emu fdx;
    bool target_running = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The probe's Ethernet configuration (the record IFCONFIG reads, which
    // its save and the address assignment change).
    uint8_t ip[4] = {127, 0, 0, 1};
    uint8_t kept[4] = {0x11, 0x22, 0x33, 0x44};
    uint8_t rarp = 0, bootp = 0, dhcp = 0, full_duplex = 1;
    char dhcp_name[16] = {};
    // The in-circuit emulator's configuration memory (module list and areas).
    std::vector<uint8_t> emulator_config;
    // The emulator's settings block as the host last sent it.
    std::vector<uint8_t> emulator_settings;
    bool emulator_mode_pending = false;  // a mode change went on to the target
    // The emulation RAM's 4 KB blocks the mapper maps, and its chip-select
    // lines.
    std::set<uint32_t> emulator_ram_blocks;
    // The MPC565 emulation module's data trace windows and mode.
    struct emulation_window {
        uint32_t start = 0, end = 0, access = 0;
    } emulation_windows[2];
    uint32_t emulation_trace_mode = 0;
    // The emulator's event counter: its source (the code request 22 names)
    // and the events it counted since the source was chosen; the MPC5554
    // pod's debug counter expiries already counted; the two hard channels
    // of that pod's unit block and their hits.
    int event_source = 0;
    // A probe with a controller: the trace-port signals its counter counts,
    // whether it counts the target's clock (the run options' clock input),
    // and the events the port gave its counter module.
    uint32_t trace_counter_mask = 0;
    bool trace_counter_clock = false;
    uint64_t port_events = 0;
    uint64_t events = 0;
    uint32_t expiries_seen[2] = {};
    // Request 22 named an on-chip event (the probe table's code) rather
    // than a source of the emulator's own table; the source's prescaler.
    bool event_onchip = false;
    uint32_t event_prescaler = 1;
    // A source of the emulator's table that the pod counts from the
    // simulated core: its raw count last looked at, the raw counts since
    // it was chosen and the events that gave the counter module after the
    // prescaler.
    uint64_t source_seen = 0, source_raw = 0, source_fed = 0;
    // The core's bus cycles and the edges on the two external trigger
    // inputs (while the counter counts them), and their marks at the start
    // and end of the last run (simulated time in ps), with the trace port's
    // events.
    uint64_t bus_cycles = 0;
    uint64_t ext_edges[2] = {};
    struct run_marks {
        uint64_t time = 0, bus = 0, ext[2] = {}, core = 0, bus_clock = 0, port = 0;
    } run_start, run_end;
    bool run_marked = false;
    // The emulator's VCO: the frequency set (the core's clock) and its
    // cycles up to the simulated time of the last change.
    uint32_t vco_hz = vco_sim_default;
    uint64_t vco_base_time = 0, vco_base_cycles = 0;
    // The PULSE generator of the exception and pulse unit: width and
    // period in time ticks, its polarity (1: low pulses), whether it runs
    // periodically (since which simulated time, and the periodic pulses
    // before that), its single pulses; the unit's pulse kind of the last
    // set-up (not 0: the single pulses go to a target line instead).
    struct pulse_generator {
        int64_t width = 12800, period = 12800000;
        uint8_t polarity = 1;
        bool periodic = false;
        uint64_t since = 0, periodic_before = 0, singles = 0;
        uint8_t exception_kind = 0;
    } pulse;
    // The exception unit's lines into the simulated core: the switches of
    // the last set-up (activate HRESET, SRESET, IRQ0, IRQ7; enable HRESET,
    // SRESET), the line a single pulse holds (its pulse kind, 0 none) and
    // the simulated time the pulse ends, and whether a reset reached the
    // core since the last status reply. The core has no interrupt
    // controller model: IRQ0 and IRQ7 both raise its external interrupt,
    // and the levels raised are kept here.
    struct exception_lines {
        uint8_t activate[4] = {};
        uint8_t enable[2] = {1, 1};
        uint8_t pulsing = 0;
        // The unit's pulse width and period (time ticks); with the period
        // on, the line pulses once a period from the set-up on (the timer
        // then also ends each gap between two pulses).
        int64_t width = 12800, period = 0;
        uint8_t periodic = 0;
        bool in_gap = false;
        uint64_t pulse_end = 0;
        simul_timer* pulse_timer = nullptr;
        bool reset_seen = false;
        // A go given while HRESET was held: the core starts from its reset
        // when the line is let go.
        bool go_held = false;
        uint8_t irq_levels = 0;
    } xlines;
    struct hard_channel {
        bool used = false, range = false, data = false;
        uint8_t access = 0;  // 1 either, 2 read, 3 write
        uint32_t start = 0, end = 0, value = 0, mask = 0;
        uint64_t hits = 0;
    } channels[2];
    uint8_t emulator_chip_selects = 0;
    // The emulator's counter module on the module bus: the event counter's
    // signal is its input, and it answers the counter's requests to the
    // main module (the host's counter layout).
    counter_sim_module counter;
};

int64_t probe_us(const probe_side& p) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - p.started)
        .count();
}

bool chance(probe_side& p, double probability) {
    if (probability <= 0) return false;
    return std::uniform_real_distribution<double>(0, 1)(p.rng) < probability;
}

void raw_send(probe_side& p, const uint8_t* data, size_t length) {
    posix_udp_send(p.fd, p.host_address, p.host_port, data, int(length));
    ++p.sent;
    p.bytes += length;
}

// One reply datagram through the planted faults.
void faulty_send(probe_side& p, std::vector<uint8_t> d, bool stream = false) {
    if (p.o.stream_faults && !stream) {
        raw_send(p, d.data(), d.size());
        return;
    }
    if (p.o.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(p.o.delay_ms));
    if (chance(p, p.o.drop)) {
        ++p.dropped_out;
        return;
    }
    if (chance(p, p.o.corrupt)) {
        d[0] ^= 0x5A;
        ++p.corrupted;
    }
    if (p.held.empty() && chance(p, p.o.reorder)) {
        p.held = d;
        ++p.reordered;
        return;
    }
    raw_send(p, d.data(), d.size());
    if (chance(p, p.o.dup)) {
        raw_send(p, d.data(), d.size());
        ++p.duplicated;
    }
    if (!p.held.empty()) {
        raw_send(p, p.held.data(), p.held.size());
        p.held.clear();
    }
}

void flush_held(probe_side& p) {
    if (p.held.empty()) return;
    raw_send(p, p.held.data(), p.held.size());
    p.held.clear();
}

void send_reply_message(probe_side& p, const std::vector<uint8_t>& message) {
    const size_t piece_max = p.packlen - probe_link_header_size;
    for (size_t at = 0; at < message.size(); at += piece_max) {
        const size_t piece = std::min(piece_max, message.size() - at);
        std::vector<uint8_t> d(probe_link_header_size + piece);
        probe_datagram_header h{ppt_reply, at + piece < message.size(), p.send_seq++};
        probe_datagram_header_put(d.data(), h);
        std::memcpy(d.data() + probe_link_header_size, message.data() + at, piece);
        faulty_send(p, std::move(d));
    }
    flush_held(p);
}

void send_control(probe_side& p, uint8_t type, uint16_t sequence) {
    uint8_t c[probe_control_size];
    probe_control_build(c, type, sequence);
    raw_send(p, c, sizeof c);
}

std::vector<uint8_t> serve_module(probe_side& p, const uint8_t* payload, size_t length);

// One request to the simulator's back-end: the reply length.
int simulator_call(probe_side& p, link_request& r, uint32_t length) {
    return p.simulator.fn(p.simulator.backend, r, request_length(length), 0);
}

// The target's full register block (words 0-78, big-endian) through the
// simulator's register read; false when it failed.
bool read_full_block(probe_side& p, uint32_t words[regw::full_block_words]) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    link_set_request_code(*r, link_code_read_registers);
    link_set_param(*r, 3, 116);
    simulator_call(p, *r, 28);
    if (link_result(*r) != link_result_done) return false;
    for (int i = 0; i < regw::full_block_words; ++i) words[i] = get_u32be(link_data(*r) + 4 * i);
    return true;
}

void write_register(probe_side& p, int number, uint32_t value) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    link_set_request_code(*r, link_code_write_register);
    link_set_param(*r, 1, uint32_t(number) * 4);
    link_set_param(*r, 3, 4);
    put_u32be(link_data(*r), value);
    simulator_call(p, *r, uint32_t(link_field::data) + 4);
}

// The SNOOPer's sampler reads the simulated target's memory as the probe
// does while it runs, and stops it for a PROGRAM trigger.
int snoop_read(void* context, uint32_t offset, uint32_t, uint8_t* out, uint32_t length) {
    probe_side& p = *static_cast<probe_side*>(context);
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, link_field::data);
    link_request_fill(*r, link_code_read_memory, 0, offset, 0, length);
    simulator_call(p, *r, uint32_t(link_field::data));
    if (link_result(*r) != link_result_done) return 0;
    std::memcpy(out, link_data(*r), length);
    return 1;
}
bool snoop_running(void* context) { return static_cast<probe_side*>(context)->target_running; }
void snoop_stop_target(void* context) {
    probe_side& p = *static_cast<probe_side*>(context);
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, link_field::data);
    link_request_fill(*r, link_code_break);
    simulator_call(p, *r, uint32_t(link_field::data));
}
snoop_emu_target snoop_target(probe_side& p) { return {&p, snoop_read, snoop_running, snoop_stop_target}; }

// The FDX service reaches the simulated target's memory and its debug data
// channel as the probe does while it runs.
int fdx_read(void* context, const address_value& a, uint8_t* out, uint32_t length) {
    return snoop_read(context, a.offset, 0, out, length) == 1 ? 1 : link_result_not_served;
}
int fdx_write(void* context, const address_value& a, const uint8_t* data, uint32_t length) {
    probe_side& p = *static_cast<probe_side*>(context);
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, link_field::data);
    link_request_fill(*r, link_code_write_memory, 0, a.offset, 0, length);
    std::memcpy(link_data(*r), data, length);
    simulator_call(p, *r, uint32_t(link_field::data) + length);
    return link_result(*r) == link_result_done ? 1 : link_result(*r);
}
bool fdx_runtime(void*) { return true; }
uint32_t fdx_ms(void* context) {
    const probe_side& p = *static_cast<const probe_side*>(context);
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - p.started)
                        .count());
}
bool fdx_channel_present(void*) { return true; }
int fdx_channel_transfer(void* context, int channel, const uint8_t* data, uint32_t n, uint8_t* in, uint32_t max,
                         uint32_t* received, uint32_t* room) {
    probe_side& p = *static_cast<probe_side*>(context);
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    link_set_request_code(*r, link_code_data_channel);
    n = std::min<uint32_t>(n, link_request_data_size);
    link_set_param(*r, 1, n);
    link_set_param(*r, 2, max);
    link_set_param(*r, 3, fdx_channel_mode_word);
    link_set_core_select(*r, uint8_t(channel));
    if (n) std::memcpy(link_data(*r), data, n);
    simulator_call(p, *r, uint32_t(link_field::data) + n);
    if (link_result(*r) != link_result_done) return link_result(*r);
    *room = get_u32le(link_data(*r));
    const uint32_t count = std::min(get_u32le(link_data(*r) + 4), max);
    if (count && in) std::memcpy(in, link_data(*r) + 8, count);
    *received = count;
    return 1;
}
fdx_target_services fdx_target(probe_side& p) {
    fdx_target_services t;
    t.context = &p;
    t.read = fdx_read;
    t.write = fdx_write;
    t.running = snoop_running;
    t.runtime_access = fdx_runtime;
    t.ticks_ms = fdx_ms;
    t.channel_present = fdx_channel_present;
    t.channel_transfer = fdx_channel_transfer;
    return t;
}

// The debug module keeps the registers that travel with a go or step
// (r3, r4, LR, MSR, PC) as the host sends them in the go block, and answers
// a stop with the stop block; everything else about the target is the
// simulator's.
constexpr int go_block[] = {3, 4, regw::lr, regw::msr, regw::pc};
constexpr int stop_block[] = {3, 4, regw::lr, regw::pc, regw::msr, regw::icr, regw::mmu_config, regw::cache_config};

// The 6xx-class comparator images (IABR, DABR, IABR2, DABR2, IBCR, DBCR)
// that follow the go block of a go or step.
constexpr size_t go_images_offset = 4 * std::size(go_block);
constexpr size_t go_images_bytes = 24;

// The images into the simulated core's debug unit, as the on-chip debug
// request brings them.
void program_comparators(probe_side& p, const uint8_t* images) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    link_request_fill(*r, link_code_onchip_debug, 0, 0, 0, go_images_bytes, 4);
    std::memcpy(link_data(*r), images, go_images_bytes);
    simulator_call(p, *r, uint32_t(link_field::data + go_images_bytes));
}

// The end of the run options in a run-control record: a shorter go (the
// controllers', 40 bytes) carries no whole set of control words.
constexpr size_t run_options_end = 46;

// The debug control words DBCR0 (bytes 32-35), DBCR1 (38) and DBCR2 (42) of
// the run options in a run-control record, without the bits the module
// keeps for itself (external and internal debug mode, the trap event and,
// on the 405 and 440, the freeze bit), into the 4xx and Book E cores as
// many words as the family has (PPC403 one, PPC405 two, Book E three).
void program_debug_control(probe_side& p, const uint8_t* record) {
    const debugger_state& d = system_state().debugger;
    const cpu_profile& c = d.cpu;
    const bool e200 = cpu_has(c, cff_55xx);
    const int words = cpu_has(c, cff_401 | cff_403) ? 1 : cpu_has(c, cff_405) ? 2
                      : !e200 && cpu_has(c, cff_440 | cff_85xx) ? 3 : 0;
    if (!words) return;
    constexpr uint32_t module_bits = 0x80000000u | 0x40000000u | 0x01000000u;
    uint32_t dbcr[3] = {get_u32be(record + 32) & ~module_bits, get_u32be(record + 38), get_u32be(record + 42)};
    if (cpu_has(c, cff_405 | cff_440)) dbcr[0] &= ~1u;
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    link_request_fill(*r, link_code_onchip_debug, 0, 0, 0, uint32_t(4 * words), 4);
    const bool le = target_byte_order(d) == 1;
    for (int i = 0; i < words; ++i) {
        if (le) put_u32le(link_data(*r) + 4 * i, dbcr[i]);
        else put_u32be(link_data(*r) + 4 * i, dbcr[i]);
    }
    simulator_call(p, *r, uint32_t(link_field::data) + uint32_t(4 * words));
}

// The MPC565 emulation module's images: sixteen words (CMPA-CMPD,
// COUNTA, COUNTB, CMPE-CMPH, LCTRL1, LCTRL2, ICTRL, three words 0), then
// the data trace mode word (1 trace data, 2 enable the trace, 0x100 the
// program trace) and the two windows (start, end, access), each word in
// the target's byte order. The registers go into the simulated core's
// development support as SPR writes (ICTRL last); the windows stay with
// the module.
constexpr size_t emulation_module_payload = 92;
constexpr uint32_t emulation_module_sprs[13] = {debug_spr::cmpa,     debug_spr::cmpa + 1, debug_spr::cmpa + 2,
                                                debug_spr::cmpa + 3, debug_spr::counta,   debug_spr::counta + 1,
                                                debug_spr::counta + 2, debug_spr::counta + 3, debug_spr::counta + 4,
                                                debug_spr::counta + 5, debug_spr::counta + 6, debug_spr::counta + 7,
                                                debug_spr::counta + 8};
constexpr const char* emulation_module_names[13] = {"CMPA",  "CMPB",   "CMPC",   "CMPD",  "COUNTA",
                                                    "COUNTB", "CMPE",  "CMPF",   "CMPG",  "CMPH",
                                                    "LCTRL1", "LCTRL2", "ICTRL"};
int emulation_module_images(probe_side& p, link_request& r) {
    const bool le = target_byte_order(system_state().debugger) == 1;
    uint32_t w[emulation_module_payload / 4];
    for (size_t i = 0; i < std::size(w); ++i)
        w[i] = le ? get_u32le(link_data(r) + 4 * i) : get_u32be(link_data(r) + 4 * i);
    bool ok = true;
    for (size_t i = 0; i < std::size(emulation_module_sprs); ++i) {
        auto s = std::make_unique<link_request>();
        std::memset(s->bytes, 0, sizeof s->bytes);
        link_set_request_code(*s, link_code_write_memory);
        link_set_param(*s, 1, emulation_module_sprs[i] * 4);
        link_set_param(*s, 2, class_spr);
        link_set_param(*s, 3, 4);
        link_set_param(*s, 4, 4);
        put_u32be(link_data(*s), w[i]);
        simulator_call(p, *s, uint32_t(link_field::data) + 4);
        ok &= link_result(*s) == link_result_done;
    }
    for (int k = 0; k < 2; ++k) {
        const uint32_t* t = w + 17 + 3 * k;
        p.emulation_windows[k] = {t[0], t[1], t[2]};
    }
    p.emulation_trace_mode = w[16];
    if (p.log.is_open()) {
        char line[64];
        p.log << "emulation module images";
        for (size_t i = 0; i < std::size(emulation_module_names); ++i) {
            std::snprintf(line, sizeof line, " %s 0x%08X", emulation_module_names[i], unsigned(w[i]));
            p.log << line;
        }
        std::snprintf(line, sizeof line, "\nemulation module trace mode 0x%X", unsigned(w[16]));
        p.log << line;
        for (int k = 0; k < 2; ++k) {
            std::snprintf(line, sizeof line, " window 0x%08X--0x%08X access %u", unsigned(p.emulation_windows[k].start),
                          unsigned(p.emulation_windows[k].end), unsigned(p.emulation_windows[k].access));
            p.log << line;
        }
        p.log << std::endl;
    }
    link_set_result(r, ok ? link_result_done : link_result_not_served);
    return 32;
}

// --- the MPC5554 pod's emulation module ----------------------------------------------------
//
// The host sends the e200's whole image set (152 bytes) by the on-chip
// debug request; the pod logs its words and hands it to the simulated
// core's debug unit. The module's two hard channels (the unit block,
// request 21 with option 5) compare the core's data accesses; their hits
// are counted.
//
// The emulator's event counter counts the events of the source request 22
// names. Marked as an on-chip event (parameter 1), on the MPC565 and
// MPC5554 pods the code is a BusCount breakpoint's watchpoint of the core
// (the codes of counter_onchip_event): the MPC565's LW0 ... IW3 (2-7), the
// e200's IAC1 ... IAC4 (9-12) and DAC1, DAC2 (13, 14), the core's
// watchpoint signals of every bus cycle, the e200's debug counters
// DCNT1, DCNT2 (15, 16), each time DBCNT's half runs out, and the DMA
// Nexus unit's counted watchpoints DMA1, DMA2 (19, 20: the core's cycles
// that hit the first BusCountDMA comparator, or the others). Unmarked,
// the code is a source of the emulator's table, on every
// pod: CPUCLOCK the core's clock cycles and CLOCK the bus clock's (the
// simulated core's clocks: the VCO's frequency, the bus clock that divided
// by the core-to-bus ratio, --bus-ratio), CYCLE the core's bus cycles
// (fetches, reads and writes), TRIGGER the trigger bus's pulses, EXTA and
// EXTB the edges on the pod's two external trigger inputs (--ext-a and
// --ext-b wire them to target addresses: each write of the core there is
// an edge), PULSE the output of the unit's PULSE generator (its single
// pulses, and one pulse a period of simulated time while it runs
// periodically) and VCO the VCO clock's cycles over the simulated time;
// ZEMBAL, the module-bus signal, counts nothing. A clock counts only while
// the core runs (simulated time stands still while it is stopped). The
// source's prescaler (request 22's second byte) divides the events before
// the counter module, and the module measures the divided signal: the
// frequency of a clock as set, that of the cycles, edges and pulses as the
// last run produced them (or the PULSE generator's period), the period
// and pulse widths from it (the PULSE generator's own width). The events
// are the input of the counter module; counts are logged at each stop.
constexpr size_t e200_image_payload = 152;
constexpr uint8_t trace_unit_option = 5;
probe_side* pod_side = nullptr;

bool pod_5554(const probe_side& p) { return p.o.emulator == "5554"; }
bool pod_565(const probe_side& p) { return p.o.emulator == "565"; }

// The watchpoint signal of a counter code (the MPC565's core reports LW0
// as 0x1 ... IW3 as 0x20, the e200 IACn as 4 << n and DACn as 1 << n); 0
// for a code that is no comparator of the pod's core or no on-chip event.
uint32_t event_signal(const probe_side& p, int code) {
    if (!p.event_onchip) return 0;
    if (pod_565(p)) return code >= coe_lw0 && code <= coe_iw3 ? 1u << (code - coe_lw0) : 0;
    if (!pod_5554(p)) return 0;
    if (code >= coe_iac1 && code <= coe_iac4) return 4u << (code - coe_iac1);
    if (code == coe_dac1 || code == coe_dac2) return 1u << (code - coe_dac1);
    return 0;
}
// The e200 debug counter a code counts the expiries of (0, 1), or -1.
int event_debug_counter(const probe_side& p, int code) {
    return p.event_onchip && pod_5554(p) && (code == coe_dcnt1 || code == coe_dcnt2) ? code - coe_dcnt1 : -1;
}
bool event_trigger(const probe_side& p, int code) { return !p.event_onchip && code == ces_trigger; }
// The emulator-table sources the pod counts from the core's run.
bool source_from_run(const probe_side& p) {
    if (p.event_onchip) return false;
    switch (p.event_source) {
        case ces_cpu_clock:
        case ces_bus_clock:
        case ces_cycle:
        case ces_ext_a:
        case ces_ext_b:
        case ces_pulse:
        case ces_vco: return true;
        default: return false;
    }
}
// Those that need the core's bus cycles watched.
bool source_watches_bus(const probe_side& p) {
    return !p.event_onchip && (p.event_source == ces_cycle || p.event_source == ces_ext_a ||
                               p.event_source == ces_ext_b);
}
// The DMA Nexus unit's counted watchpoint a code counts (sim_dma_count_event), or 0.
uint32_t event_dma(const probe_side& p, int code) {
    if (!p.event_onchip || !pod_5554(p)) return 0;
    return code == coe_dma1 ? sdc_dma1 : code == coe_dma2 ? sdc_dma2 : 0;
}

void pod_events(probe_side& p, uint64_t n) {
    p.events += n;
    counter_sim_events(p.counter, n);
}

// --- the emulator-table sources ---------------------------------------------------------

constexpr uint32_t core_clock = 0, bus_clock = 1;
constexpr uint64_t ps_per_s = 1000000000000ull;
// Time ticks (12,800,000,000 to the second) to ps and to ns.
uint64_t ticks_ps(int64_t t) { return t > 0 ? uint64_t(t) * 625 / 8 : 0; }
uint64_t ticks_ns(int64_t t) { return t > 0 ? uint64_t(t) * 10 / 128 : 0; }

simul_instance& pod_sim() { return system_state().simulator; }
uint64_t pod_now() { return simul_get_time(pod_sim()); }

// The core takes the VCO's clock and the pod's core-to-bus ratio; a reset
// of the simulated system brings its own defaults, so they are put back
// before each run and at each change.
void pod_clocks_apply(probe_side& p) {
    simul_instance& s = pod_sim();
    if (s.time.bus_ratio != p.o.bus_ratio) simul_set_bus_ratio(s, p.o.bus_ratio);
    if (simul_clock_frequency(s, core_clock) != p.vco_hz) simul_set_clock_frequency(s, core_clock, p.vco_hz);
}

uint64_t vco_cycles(const probe_side& p) {
    const uint64_t now = pod_now();
    const uint64_t dt = now > p.vco_base_time ? now - p.vco_base_time : 0;
    return p.vco_base_cycles + uint64_t((unsigned __int128)dt * p.vco_hz / ps_per_s);
}

void vco_set(probe_side& p, uint32_t hz) {
    p.vco_base_cycles = vco_cycles(p);
    p.vco_base_time = pod_now();
    p.vco_hz = hz;
    pod_clocks_apply(p);
}

uint64_t pulse_period_ps(const probe_side& p) { return ticks_ps(p.pulse.period); }

uint64_t pulse_periodic_now(const probe_side& p) {
    const uint64_t period = pulse_period_ps(p);
    if (!p.pulse.periodic || !period) return p.pulse.periodic_before;
    const uint64_t now = pod_now();
    return p.pulse.periodic_before + (now > p.pulse.since ? (now - p.pulse.since) / period : 0);
}

uint64_t pulse_count(const probe_side& p) { return p.pulse.singles + pulse_periodic_now(p); }

// The raw count of an emulator-table source (monotonic while nothing
// resets the simulated system).
uint64_t source_raw_now(const probe_side& p) {
    const simul_instance& s = system_state().simulator;
    switch (p.event_source) {
        case ces_cpu_clock: return simul_clock_cycles(s, core_clock);
        case ces_bus_clock: return simul_clock_cycles(s, bus_clock);
        case ces_cycle: return p.bus_cycles;
        case ces_ext_a: return p.ext_edges[0];
        case ces_ext_b: return p.ext_edges[1];
        case ces_pulse: return pulse_count(p);
        case ces_vco: return vco_cycles(p);
        default: return 0;
    }
}

probe_side::run_marks run_marks_now(const probe_side& p) {
    const simul_instance& s = system_state().simulator;
    probe_side::run_marks m;
    m.time = pod_now();
    m.bus = p.bus_cycles;
    m.ext[0] = p.ext_edges[0];
    m.ext[1] = p.ext_edges[1];
    m.core = simul_clock_cycles(s, core_clock);
    m.bus_clock = simul_clock_cycles(s, bus_clock);
    m.port = p.port_events;
    return m;
}

// A count's rate over the last run (the run so far while it runs), in
// thousandths of Hz.
uint64_t run_rate_mhz(const probe_side& p, uint64_t probe_side::run_marks::*field, int ext) {
    if (!p.run_marked) return 0;
    const probe_side::run_marks end = p.target_running ? run_marks_now(p) : p.run_end;
    const uint64_t dt = end.time > p.run_start.time ? end.time - p.run_start.time : 0;
    const uint64_t a = ext >= 0 ? p.run_start.ext[ext] : p.run_start.*field;
    const uint64_t b = ext >= 0 ? end.ext[ext] : end.*field;
    if (!dt || b < a) return 0;
    return uint64_t((unsigned __int128)(b - a) * ps_per_s * 1000 / dt);
}

// The counter module's input: a signal's frequency (thousandths of Hz) and
// high time (0: half the period), both before the prescaler, which the
// module sees divided.
void counter_input(probe_side& p, uint64_t mhz, uint64_t high_ns, uint32_t prescaler) {
    counter_sim_module& m = p.counter;
    const uint32_t k = prescaler ? prescaler : 1;
    m.frequency_mhz = mhz / k;
    m.prescale = 1;
    m.divider = 1;
    m.high_ns = high_ns * k;
}

// The pod's input for the source of the emulator's table.
void source_signal(probe_side& p) {
    const simul_instance& s = system_state().simulator;
    uint64_t mhz = 0, high_ns = 0;
    if (!p.event_onchip) switch (p.event_source) {
        case ces_cpu_clock: mhz = simul_clock_frequency(s, core_clock) * 1000; break;
        case ces_bus_clock: mhz = simul_clock_frequency(s, bus_clock) * 1000; break;
        case ces_vco: mhz = uint64_t(p.vco_hz) * 1000; break;
        case ces_cycle: mhz = run_rate_mhz(p, &probe_side::run_marks::bus, -1); break;
        case ces_ext_a: mhz = run_rate_mhz(p, nullptr, 0); break;
        case ces_ext_b: mhz = run_rate_mhz(p, nullptr, 1); break;
        case ces_pulse:
            if (p.pulse.periodic && pulse_period_ps(p)) {
                mhz = ps_per_s * 1000 / pulse_period_ps(p);
                const uint64_t period_ns = ticks_ns(p.pulse.period), width_ns = ticks_ns(p.pulse.width);
                // Low pulses leave the line high for the rest of the period.
                high_ns = p.pulse.polarity ? (period_ns > width_ns ? period_ns - width_ns : 0) : width_ns;
                if (!high_ns) high_ns = 1;
            }
            break;
        default: break;
    }
    counter_input(p, mhz, high_ns, p.event_prescaler);
}

// The source's new raw counts since the last look, divided by the
// prescaler, are events of the counter module.
void pod_source_take(probe_side& p) {
    if (!source_from_run(p)) return;
    const uint64_t raw = source_raw_now(p);
    // A reset of the simulated system starts its clocks over.
    p.source_raw += raw >= p.source_seen ? raw - p.source_seen : raw;
    p.source_seen = raw;
    const uint64_t fed = p.source_raw / (p.event_prescaler ? p.event_prescaler : 1);
    if (fed > p.source_fed) pod_events(p, fed - p.source_fed);
    p.source_fed = fed;
    source_signal(p);
}

void pod_source_choose(probe_side& p, int code, bool onchip, uint32_t prescaler) {
    pod_source_take(p);
    p.event_source = code;
    p.event_onchip = onchip;
    p.event_prescaler = prescaler ? prescaler : 1;
    p.events = 0;
    p.source_raw = p.source_fed = 0;
    p.source_seen = source_from_run(p) ? source_raw_now(p) : 0;
    source_signal(p);
}

// A probe with a controller: its counter module counts the trace port's
// signals that the host's counter selection names (request 58), as the
// simulated target drives them (app/trace_install.h).
inline constexpr uint8_t counter_input_clock = 1, counter_input_trace_port = 2;
inline constexpr size_t run_option_counter_input = 30;  // the record's byte
// The Nexus cables, whose trace ports carry the message clock MCKO.
inline constexpr int cable_nexus_55xx = -9, cable_nexus_56x = -2;
void probe_trace_port_events(uint64_t n) {
    if (!pod_side) return;
    pod_side->port_events += n;
    pod_events(*pod_side, n);
}

bool probe_controller_counter(const probe_side& p) { return p.o.emulator.empty() && !p.o.controller.empty(); }

// The probe's counter module measures the selected trace-port signal as
// the port gives it (behind the probe's divider): a clock (CLOCK, MCKO) at
// its frequency, the other signals' events at their rate over the last run
// (the run so far while it runs), as the pods measure their run's counts.
void port_signal(probe_side& p) {
    uint64_t mhz = trace_port_counter_clock_mhz();
    if (!mhz && p.trace_counter_mask) mhz = run_rate_mhz(p, &probe_side::run_marks::port, -1);
    counter_input(p, mhz, 0, 1);
}

void port_run_start(probe_side& p) {
    trace_port_counter_sync();
    p.run_start = run_marks_now(p);
    p.run_marked = true;
}

void port_run_end(probe_side& p) {
    trace_port_counter_sync();
    p.run_end = run_marks_now(p);
    port_signal(p);
    if (!p.log.is_open()) return;
    const probe_side::run_marks& a = p.run_start;
    const probe_side::run_marks& b = p.run_end;
    p.log << "probe run time " << (b.time - a.time) << " ps core clocks " << (b.core - a.core) << " bus clocks "
          << (b.bus_clock - a.bus_clock) << " trace-port events " << (b.port - a.port) << std::endl;
}

// The debug counters' expiries since the last look: events while a DCNT
// code is the source. A unit configured again starts its counts over.
void pod_expiries_take(probe_side& p) {
    if (!pod_5554(p)) return;
    const uint32_t* now = sim_selected_core().debug.counter_expiries;
    const int counting = event_debug_counter(p, p.event_source);
    for (int n = 0; n < 2; ++n) {
        const uint32_t seen = now[n] >= p.expiries_seen[n] ? p.expiries_seen[n] : 0;
        if (n == counting) pod_events(p, now[n] - seen);
        p.expiries_seen[n] = now[n];
    }
}

// The data-value flags of the two channels in the unit block's first byte.
constexpr uint8_t unit_data_flags[2] = {0x08, 0x02};

void pod_bus_cycle(void*, uint32_t address, uint32_t data, uint32_t width, uint32_t cycle, uint64_t) {
    probe_side* p = pod_side;
    if (!p) return;
    const uint32_t kind = cycle & 0xF;
    if (kind != SIMUL_CYCLE_FETCH && kind != SIMUL_CYCLE_READ && kind != SIMUL_CYCLE_WRITE) return;
    const int n = int(width & 0xFF);
    const int watch = kind == SIMUL_CYCLE_FETCH ? sim_watch_fetch : kind == SIMUL_CYCLE_WRITE ? sim_watch_write
                                                                                               : sim_watch_read;
    if (const uint32_t bit = event_signal(*p, p->event_source))
        if (sim_debug_watchpoint_signals(sim_selected_core(), address, n, watch, data) & bit) pod_events(*p, 1);
    if (const uint32_t dma = event_dma(*p, p->event_source)) {
        sim_core& core = sim_selected_core();
        if (sim_debug_dma_count_events(core, sim_debug_dma_watchpoints(core, address, n, watch)) & dma)
            pod_events(*p, 1);
    }
    ++p->bus_cycles;
    if (kind == SIMUL_CYCLE_FETCH || n <= 0) return;
    // A write over an address an external trigger input is wired to.
    if (kind == SIMUL_CYCLE_WRITE)
        for (int k = 0; k < 2; ++k) {
            const uint32_t wired = p->o.ext_input[k];
            if (wired && wired >= address && wired - address < uint32_t(n)) ++p->ext_edges[k];
        }
    for (probe_side::hard_channel& c : p->channels) {
        if (!c.used) continue;
        if (c.access == 2 && kind != SIMUL_CYCLE_READ) continue;
        if (c.access == 3 && kind != SIMUL_CYCLE_WRITE) continue;
        const uint32_t last = address + uint32_t(n) - 1;
        const uint32_t end = c.range ? c.end : c.start;
        if (last < c.start || address > end) continue;
        if (c.data && ((data ^ c.value) & ~c.mask) != 0) continue;
        ++c.hits;
    }
}

// The pod watches the core's bus cycles while its counter counts a
// watchpoint or a channel is in use.
void pod_watch_refresh(probe_side& p) {
    simul_instance& s = system_state().simulator;
    const bool on = event_signal(p, p.event_source) || event_dma(p, p.event_source) || source_watches_bus(p) ||
                    p.channels[0].used || p.channels[1].used;
    if (on && s.neighbours.bus_cycle != pod_bus_cycle) {
        pod_side = &p;
        s.neighbours.bus_cycle = pod_bus_cycle;
        simul_bus_caches_reset(s);
    } else if (!on && s.neighbours.bus_cycle == pod_bus_cycle) {
        s.neighbours.bus_cycle = nullptr;
    }
}

// A run starts: the core's clocks as the VCO and ratio give them, the
// bus watched as the counter's source needs, the run's marks.
void pod_run_start(probe_side& p) {
    pod_clocks_apply(p);
    pod_source_take(p);
    pod_watch_refresh(p);
    p.run_start = run_marks_now(p);
    p.run_marked = true;
}

// A run ended: the counts taken, the run's marks and counts logged (the
// bus cycles and the inputs' edges as far as the pod watched the bus: while
// its counter counted them, or a watchpoint or channel needed it).
void pod_counts_log(probe_side& p) {
    pod_expiries_take(p);
    pod_source_take(p);
    p.run_end = run_marks_now(p);
    // The signal's rates are those of the run just ended.
    source_signal(p);
    if (!p.log.is_open()) return;
    p.log << "emulator event counter source " << p.event_source << " events " << p.events << " channel hits "
          << p.channels[0].hits << " " << p.channels[1].hits << std::endl;
    const probe_side::run_marks& a = p.run_start;
    const probe_side::run_marks& b = p.run_end;
    p.log << "emulator run time " << (b.time - a.time) << " ps core clocks " << (b.core - a.core)
          << " bus clocks " << (b.bus_clock - a.bus_clock) << " bus cycles " << (b.bus - a.bus) << " ext "
          << (b.ext[0] - a.ext[0]) << " " << (b.ext[1] - a.ext[1]) << " pulses " << pulse_count(p) << std::endl;
}

// The counter module's requests (read, start, identify, resume, hold,
// stop) to the main module.
bool is_counter_request(const probe_side& p, const uint8_t* payload, size_t length) {
    if ((p.o.emulator.empty() && p.o.controller.empty()) || length <= link_field::request_code) return false;
    switch (payload[link_field::request_code]) {
        case crq_read:
        case crq_start:
        case crq_identify:
        case crq_resume:
        case crq_hold:
        case crq_stop: return true;
        default: return false;
    }
}

// The module answers in the counter's record; a reading carries the time
// stamp of the probe's microsecond clock. The module keeps no history of
// the requests.
std::vector<uint8_t> serve_counter(probe_side& p, const uint8_t* payload, size_t length) {
    pod_expiries_take(p);
    pod_source_take(p);
    if (probe_controller_counter(p)) {
        trace_port_counter_sync();
        port_signal(p);
    }
    uint8_t b[crq_record_size] = {};
    const uint32_t n = uint32_t(std::min<size_t>(length, sizeof b));
    std::memcpy(b, payload, n);
    counter_sim_request(&p.counter, b, n);
    p.counter.requests.clear();
    if (b[link_field::request_code] == crq_read) put_u32le(b + 24, uint32_t(probe_us(p)));
    if (p.log.is_open() && b[link_field::request_code] != crq_read)
        p.log << "counter module request " << int(b[link_field::request_code]) << " mode " << int(p.counter.mode)
              << std::endl;
    return std::vector<uint8_t>(b, b + crq_reply_length);
}

void e200_images_log(probe_side& p, const link_request& r) {
    if (!p.log.is_open()) return;
    static constexpr const char* names[] = {"DBCR0", "DBCR1", "DBCR2", "DBCR3", "IAC1", "IAC2", "IAC3", "IAC4",
                                            "DAC1",  "DAC2",  "DVC1",  "DVC2",  "NEXUS", "WMSK", "DBCNT"};
    char line[48];
    p.log << "emulation module images";
    for (size_t i = 0; i < std::size(names); ++i) {
        std::snprintf(line, sizeof line, " %s 0x%08X", names[i], unsigned(get_u32be(link_data(r) + 4 * i)));
        p.log << line;
    }
    p.log << "\nemulation module data trace 0x" << std::hex << get_u32be(link_data(r) + 68) << std::dec;
    for (int k = 0; k < 2; ++k) {
        std::snprintf(line, sizeof line, " window 0x%08X--0x%08X", unsigned(get_u32be(link_data(r) + 76 + 8 * k)),
                      unsigned(get_u32be(link_data(r) + 80 + 8 * k)));
        p.log << line;
    }
    p.log << std::endl;
}

// The unit block: the two channels (host order).
int trace_units_take(probe_side& p, link_request& r) {
    const uint8_t* b = link_data(r);
    for (int k = 0; k < 2; ++k) {
        probe_side::hard_channel& c = p.channels[k];
        const uint64_t hits = c.hits;
        c = {};
        c.hits = hits;
        c.access = b[1 + k];
        c.used = c.access != 0;
        c.range = b[3 + k] != 0;
        c.data = (b[0] & unit_data_flags[k]) != 0;
        c.value = get_u32le(b + 6 + 8 * k);
        c.mask = get_u32le(b + 10 + 8 * k);
    }
    p.channels[0].start = get_u32le(b + 22);
    if (p.channels[0].range) p.channels[0].end = get_u32le(b + 26);
    else p.channels[1].start = get_u32le(b + 26);
    if (p.log.is_open()) {
        char line[96];
        for (int k = 0; k < 2; ++k) {
            const probe_side::hard_channel& c = p.channels[k];
            std::snprintf(line, sizeof line, "emulation module channel %d access %u 0x%08X--0x%08X%s\n", k + 1,
                          unsigned(c.access), unsigned(c.start), unsigned(c.range ? c.end : c.start),
                          c.data ? " data" : "");
            p.log << line;
        }
        p.log << "emulation module groups";
        for (int g = 0; g < 4; ++g) p.log << " 0x" << std::hex << int(b[32 + g]) << std::dec;
        p.log << std::endl;
    }
    pod_watch_refresh(p);
    link_set_result(r, link_result_done);
    return 28;
}

// A request record to the debug module: the simulator's back-end serves
// what it knows; the module itself answers its state poll, its cable
// configuration, the run options, the release of the target and the stop
// block, and takes the go block of a go or step into the target before it
// runs, with the debug control words of its run options and the 6xx-class
// comparator images that follow the go block.
// A shift through one of the probe's other JTAG ports: the same scan chain
// as the cable's; the log names the port and the cycles.
int module_port_shift(probe_side& p, link_request& r) {
    if (p.log.is_open()) {
        p.log << "jtag port " << int32_t(link_param(r, 1)) << " shift " << link_param(r, 3)
              << (link_request_code(r) == link_code_jtag_shift_module_2 ||
                          (link_request_code(r) == link_code_onchip_debug && link_request_option(r) == jmo_shift_read)
                      ? " read"
                      : "")
              << "\n";
        p.log.flush();
    }
    return jtag_sim_module_port_request(jtag_installed_chain(), r);
}

// The module port's shift as a reply payload.
std::vector<uint8_t> serve_module_port(probe_side& p, const uint8_t* payload, size_t length) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memcpy(r->bytes, payload, std::min(length, sizeof r->bytes));
    const int n = std::clamp(module_port_shift(p, *r), 16, int(sizeof r->bytes));
    return std::vector<uint8_t>(r->bytes, r->bytes + n);
}

bool is_module_port_shift(const uint8_t* payload, size_t length) {
    if (length <= link_field::request_code) return false;
    const uint8_t code = payload[link_field::request_code];
    return code == link_code_jtag_shift_module || code == link_code_jtag_shift_module_2;
}

// The exception unit's lines into the pod's core (below), and the length
// of the status reply the simulator gives.
constexpr size_t status_reply_length = 148;
void exception_lines_refresh(probe_side& p);
bool exception_reset_held(const probe_side& p);

std::vector<uint8_t> serve_module(probe_side& p, const uint8_t* payload, size_t length) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memcpy(r->bytes, payload, std::min(length, sizeof r->bytes));
    const uint8_t code = link_request_code(*r);
    int n = 16;
    if (code == snr_read_block || code == snr_control || code == snr_status) {
        n = snoop_emu_request(p.snoop, *r, uint32_t(length), probe_us(p));
    } else if (code == fdx_probe_request) {
        n = fdx_emu_request(p.fdx, *r, uint32_t(length), fdx_target(p));
    } else if (code == link_code_onchip_debug && jtag_sim_module_port_serves(*r)) {
        n = module_port_shift(p, *r);
    } else if (code == link_code_trigger_bus) {
        // The trigger bus's settings; a pulse is named in the log.
        if (link_request_option(*r) & trbus_byte_pulse) {
            ++p.snoop.bus_pulses;
            if (!p.o.emulator.empty() && event_trigger(p, p.event_source)) pod_events(p, 1);
            if (p.log.is_open()) p.log << "trigger bus A pulse\n";
        }
        link_set_result(*r, link_result_done);
        n = int(link_field::data);
    } else if (code == link_code_onchip_debug && p.o.emulator == "565" &&
               length >= link_field::data + emulation_module_payload) {
        n = emulation_module_images(p, *r);
    } else if (code == link_code_send_run_options && p.o.emulator.empty() && !p.o.controller.empty()) {
        // The event counter's input: the trace-port signals of the source
        // mask in the first parameter word (run option byte 30 2), the
        // target's clock (byte 30 1), else the module-bus signal.
        const uint8_t input = r->bytes[run_option_counter_input];
        const uint32_t mask = input == counter_input_trace_port ? link_param(*r, 1) : 0;
        const bool clock = input == counter_input_clock;
        if (p.log.is_open()) {
            if (mask != p.trace_counter_mask)
                p.log << "counter trace-port source mask 0x" << std::hex << std::uppercase << mask << std::dec
                      << std::nouppercase << std::endl;
            if (clock != p.trace_counter_clock)
                p.log << "counter clock input " << (clock ? "on" : "off") << std::endl;
        }
        p.trace_counter_mask = mask;
        p.trace_counter_clock = clock;
        trace_port_counter_select(mask, clock, p.o.cable == cable_nexus_55xx || p.o.cable == cable_nexus_56x,
                                  mask || clock ? probe_trace_port_events : nullptr);
        port_signal(p);
        link_set_result(*r, link_result_done);
        n = 16;
    } else if ((code == link_code_go || code == link_code_single_step) && !p.o.emulator.empty() &&
               exception_reset_held(p)) {
        // The core held in reset runs nothing: a go is taken (the status
        // reports the run and the reset) and starts the core when HRESET is
        // let go; a step does nothing.
        exception_lines_refresh(p);
        p.target_running = code == link_code_go;
        p.xlines.go_held = p.target_running;
        if (p.log.is_open())
            p.log << "exception unit HRESET held: " << (code == link_code_go ? "go" : "step") << " waits" << std::endl;
        link_set_result(*r, link_result_done);
        n = 16;
    } else if (code == link_code_go || code == link_code_single_step) {
        p.target_running = code == link_code_go;
        if (!p.o.emulator.empty()) pod_run_start(p);
        else if (probe_controller_counter(p) && p.target_running) port_run_start(p);
        if (length >= link_field::data + 4 * std::size(go_block))
            for (size_t i = 0; i < std::size(go_block); ++i)
                write_register(p, go_block[i], get_u32be(link_data(*r) + 4 * i));
        // The 4xx and Book E debug control words of the run options, and
        // the 6xx-class comparator images after the go block: the module
        // programs them into the core before it runs.
        if (length >= run_options_end) program_debug_control(p, r->bytes);
        if (length >= link_field::data + go_images_offset + go_images_bytes)
            program_comparators(p, link_data(*r) + go_images_offset);
        std::memset(link_data(*r), 0, go_images_offset + go_images_bytes);
        n = simulator_call(p, *r, uint32_t(link_field::data));
    } else if (code == link_code_read_stop_registers) {
        uint32_t words[regw::full_block_words];
        if (read_full_block(p, words)) {
            for (size_t i = 0; i < std::size(stop_block); ++i) put_u32be(link_data(*r) + 4 * i, words[stop_block[i]]);
            link_set_result(*r, link_result_done);
            n = int(link_field::data + 4 * std::size(stop_block));
        } else {
            link_set_result(*r, link_result_not_served);
        }
    } else if (code == link_code_module_write || code == link_code_analyser_write) {
        // The analyser memory of the module slots (the slot in the space
        // parameter): the probe's own stores, which the bus diagnostics
        // reach the same way through the controller.
        n = emulated_probe_request(&p.bus, *r, request_length(uint32_t(length)), epu_controller);
        if (p.log.is_open())
            p.log << "analyser memory " << (code == link_code_analyser_write ? "write" : "read") << " slot "
                  << link_param(*r, 2) << " 0x" << std::hex << link_address(*r) << std::dec << " "
                  << link_length(*r) << " result " << int(link_result(*r)) << "\n"
                  << std::flush;
    } else if (code == link_code_emulator_query && p.o.emulator.empty()) {
        // Only the in-circuit emulator has a breakpoint memory.
        link_set_result(*r, link_result_not_served);
    } else if (code == link_code_write_register && link_u32(*r, link_field::length) == 0) {
        // A go-block register: it comes with the next go or step.
        link_set_result(*r, link_result_done);
    } else if (!p.simulator.serves || p.simulator.serves(p.simulator.backend, code)) {
        // The breakpoint memory's runs, each with its new flag bits, as the
        // host sent them.
        std::string runs;
        if (code == link_code_emulator_query && link_request_option(*r) == ebm_request_option && p.log.is_open()) {
            const uint32_t count = std::min<uint32_t>(link_param(*r, 2), link_request_data_size / ebm_entry_size);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* e = link_data(*r) + i * ebm_entry_size;
                char line[64];
                std::snprintf(line, sizeof line, "  run 0x%X--0x%X bits 0x%02X\n", get_u32le(e), get_u32le(e + 4),
                              e[16]);
                runs += line;
            }
        }
        if (code == link_code_onchip_debug && pod_5554(p) && length >= link_field::data + e200_image_payload)
            e200_images_log(p, *r);
        const bool was_running = p.target_running;
        const bool pod = !p.o.emulator.empty();
        if (pod && (code == link_code_status || code == link_code_go || code == link_code_single_step ||
                    code == link_code_go_no_step_over))
            exception_lines_refresh(p);
        if (pod && code == link_code_status && exception_reset_held(p)) {
            // The core is held in reset: it does not run, and the status
            // says so.
            std::memset(link_data(*r), 0, status_reply_length - link_field::data);
            link_data(*r)[0] = uint8_t((p.target_running ? status_running : 0) | status_reset);
            link_set_result(*r, link_result_done);
            n = int(status_reply_length);
        } else {
            n = simulator_call(p, *r, uint32_t(length));
        }
        if (pod && code == link_code_status && link_result(*r) == link_result_done && p.xlines.reset_seen) {
            // A reset pulse shorter than a poll is reported by the status
            // that follows it.
            link_data(*r)[0] |= status_reset;
            p.xlines.reset_seen = false;
        }
        if (code == link_code_status && link_result(*r) == link_result_done) {
            p.target_running = (link_data(*r)[0] & status_running) != 0;
            // The trace status byte: the second channel's recorder state.
            if (p.o.trace_channel) link_data(*r)[1] = system_trace().analyzer.sim.aux_state;
        }
        if (code == link_code_break) p.target_running = p.xlines.go_held = false;
        if (was_running && !p.target_running && !p.o.emulator.empty()) pod_counts_log(p);
        if (was_running && !p.target_running && probe_controller_counter(p)) port_run_end(p);
        if (code == link_code_emulator_query && p.log.is_open())
            p.log << "breakpoint memory " << link_param(*r, 2) << " entries, result "
                  << int(link_result(*r)) << '\n' << runs << std::flush;
    } else if (code == link_code_state_poll || code == link_code_cable_config_read ||
               code == link_code_cable_config_write || code == link_code_release_target ||
               code == link_code_send_run_options) {
        link_set_result(*r, link_result_done);
        n = code == link_code_cable_config_read ? int(link_field::data) + int(link_length(*r)) : 16;
    } else {
        link_set_result(*r, link_result_not_served);
    }
    if (n < 16) n = 16;
    if (size_t(n) > sizeof r->bytes) n = int(sizeof r->bytes);
    return std::vector<uint8_t>(r->bytes, r->bytes + n);
}

// IFTEST's warp request (its option byte the stream depth) and the bytes
// of one stream block.
constexpr uint8_t iftest_warp_code = 23;
constexpr size_t warp_block_bytes = 3968;

std::vector<uint8_t> serve_adapter(const uint8_t* payload, size_t length) {
    std::vector<uint8_t> r(std::max<size_t>(length, link_field::data + 2), 0);
    std::memcpy(r.data(), payload, length);
    switch (r[link_field::request_code]) {
        case arc_status: return {};
        case arc_version:
            r[link_field::result_code] = link_result_done;
            put_u16le(r.data() + link_field::data, probe_protocol_version);
            r.resize(link_field::data + 2);
            return r;
        case 21:  // IFTEST upload: n bytes back
        {
            const uint32_t n = std::min<uint32_t>(get_u32le(r.data() + link_field::param1), link_request_data_size);
            r.resize(link_field::data + n);
            r[link_field::result_code] = link_result_done;
            return r;
        }
        case 22:  // IFTEST download: taken
            r.resize(32);
            r[link_field::result_code] = link_result_done;
            return r;
        case iftest_warp_code:  // IFTEST warp: taken; the stream follows the reply
            r.resize(16);
            r[link_field::result_code] = link_result_done;
            return r;
        case 24:  // IFTEST echo: the n bytes as sent
            r.resize(std::max<size_t>(16, std::min<size_t>(get_u16le(r.data() + link_field::param1), r.size())));
            r[link_field::result_code] = link_result_done;
            return r;
        case arc_query:
            r.resize(link_field::param1 + adapter_identification_size);
            r[link_field::result_code] = link_result_done;
            std::memset(r.data() + link_field::param1, device_list_end_kind, adapter_identification_size);
            r[link_field::param1] = device_kind_debug_module;
            return r;
        default:
            r.resize(16);
            r[link_field::result_code] = link_result_not_served;
            return r;
    }
}

// --- the probe controller --------------------------------------------------------------------

bool controller_addressed(const probe_side& p, const probe_message_header& h) {
    return p.controller.kind && h.function == dfn_controller &&
           h.module_address == controller_emu_address(p.controller);
}

// The firmware passes the target requests to the debug module.
int controller_target(void* context, link_request& r, uint32_t length) {
    probe_side& p = *static_cast<probe_side*>(context);
    const std::vector<uint8_t> reply = serve_module(p, r.bytes, length);
    std::memcpy(r.bytes, reply.data(), std::min(reply.size(), sizeof r.bytes));
    return int(reply.size());
}

// The in-circuit emulator's configuration memory: the module list (the
// controller, the trace module, a memory module, the pod and its piggyback)
// and each module's records.
void emulator_config_build(probe_side& p) {
    std::vector<uint8_t>& c = p.emulator_config;
    c.assign(emulator_module_list_offset + emulator_module_list_size, 0);
    const uint8_t pod = p.o.emulator == "555" ? emt_bondout_555 : p.o.emulator == "565" ? emt_bondout_565
                        : p.o.emulator == "5554" ? emt_bondout_5554
                        : p.o.emulator == "850" ? emt_bondout_850
                                                                                          : emt_bondout_860;
    const uint8_t list[] = {emt_controller, emt_trace, emt_memory, pod, emt_piggyback_first, 0};
    std::memcpy(c.data() + emulator_module_list_offset, list, sizeof list);
    auto records = [&](int area, std::initializer_list<std::pair<uint8_t, std::string>> items) {
        size_t at = size_t(area) * hardware_area_size;
        for (const auto& [kind, text] : items) {
            c[at] = kind;
            c[at + 1] = uint8_t(text.size());
            std::memcpy(c.data() + at + 2, text.data(), text.size());
            at += 2 + text.size();
        }
    };
    const std::string boot_count(1, char(42));
    // 3 days, 4:05:06 of operating time.
    const std::string hours = {char(0x00), char(0x04), char(0x2D), char(0xF2)};
    records(1, {{128, "MPC" + p.o.emulator}, {131, "16 MB"}, {134, boot_count}, {3, "E1234567"}, {7, hours}});
    records(2, {{128, "100 MHz"}, {129, "256K"}, {130, "64K"}});
    records(3, {{131, "4 MB"}, {132, "1 MB"}});
    records(4, {{146, "MPC" + p.o.emulator + "ZP"}, {145, "0412"}, {1, "B"}});
    // The piggyback's area holds no record: its heading alone.
}

// A read of the emulator's configuration memory (parameter 1 the offset,
// 3 the count; outside it reads as 0).
int emulator_config_read(probe_side& p, link_request& r) {
    const uint32_t offset = link_param(r, 1);
    const uint32_t count = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(offset) + i;
        link_data(r)[i] = at < p.emulator_config.size() ? p.emulator_config[size_t(at)] : 0;
    }
    link_set_result(r, link_result_done);
    return int(link_field::data + count);
}

// The emulation RAM: 1 MB of synchronous RAM the mapper maps in 4 KB
// blocks, counted in 64 KB blocks in the listing, and 256 KB of ZBT RAM
// the mapper does not use.
constexpr uint32_t emulator_ram_block = 0x1000;
constexpr uint32_t emulator_ram_size = 0x100000;
constexpr uint32_t emulator_zbt_size = 0x40000;
constexpr uint8_t emulator_error_out_of_memory = 36;
constexpr uint8_t emulator_error_map_software = 119;

// The block alignment the emulator reports for its mapper (0: it rounds
// runs to its blocks itself).
uint32_t emulator_alignment_mask(const probe_side& p) { return p.o.emulator == "555" ? emulator_ram_block - 1 : 0; }

// The reply's data to a settings or mode request: the block as the
// emulator took it, then its memory mode and mapper alignment.
int emulator_settings_reply(probe_side& p, link_request& r) {
    std::vector<uint8_t>& b = p.emulator_settings;
    constexpr uint8_t bdm_5m = 1, bdm_20m = 3;
    if (p.o.emulator == "555" && b[55] == bdm_20m) b[55] = bdm_5m;
    uint8_t* d = link_data(r);
    std::memset(d, 0, emulator_reply_size);
    std::memcpy(d, b.data(), emulator_settings_block_size);
    d[emulator_reply_memory_mode] = uint8_t(p.o.memory_mode);
    put_u32le(d + emulator_reply_alignment, emulator_alignment_mask(p));
    link_set_reply_data_length(r, uint16_t(emulator_reply_size));
    return int(link_field::data + emulator_reply_size);
}

// The emulator's mapping hardware (request 21): RAM is mapped and unmapped
// in whole 4 KB blocks and the reply gives the area really mapped; the
// flag and bus settings take the area as asked; the chip-select lines come
// as data. The log shows each request.
int emulator_mapper_request(probe_side& p, link_request& r) {
    const uint16_t code = uint16_t(link_request_option(r) | (link_core_select(r) << 8));
    if ((code & 0xFF) == mec_chip_selects) {
        const uint32_t length = link_param(r, 3);
        if (length != 1) {
            link_set_result(r, emulator_error_out_of_memory);
            return 16;
        }
        p.emulator_chip_selects = link_data(r)[0];
        if (p.log.is_open()) {
            char line[48];
            std::snprintf(line, sizeof line, "emulator chip selects 0x%02X\n", p.emulator_chip_selects);
            p.log << line << std::flush;
        }
        link_set_result(r, link_result_done);
        return 16;
    }
    uint64_t start = link_param(r, 1), length = link_param(r, 2);
    const uint32_t space = link_param(r, 3);
    // The MPC555 pod's mapper works in whole blocks from their start.
    if ((start & emulator_alignment_mask(p)) != 0) {
        if (p.log.is_open()) p.log << "emulator map run not aligned" << std::endl;
        link_set_result(r, emulator_error_map_software);
        return 16;
    }
    if (length == 0) length = 0x100000000ull - start;
    uint64_t end = start + length - 1;
    if (code == mec_map_ram || code == mec_unmap_ram || code == mec_clear) {
        start &= ~uint64_t(emulator_ram_block - 1);
        end |= emulator_ram_block - 1;
    }
    const uint32_t first_block = uint32_t(start / emulator_ram_block), last_block = uint32_t(end / emulator_ram_block);
    if (code == mec_clear) {
        p.emulator_ram_blocks.clear();
        p.emulator_chip_selects = 0;
    } else if (code == mec_map_ram) {
        size_t wanted = p.emulator_ram_blocks.size();
        for (uint64_t b = first_block; b <= last_block && wanted <= emulator_ram_size / emulator_ram_block; ++b)
            wanted += p.emulator_ram_blocks.count(uint32_t(b)) ? 0 : 1;
        if (wanted > emulator_ram_size / emulator_ram_block) {
            if (p.log.is_open()) p.log << "emulator map out of emulation memory" << std::endl;
            link_set_result(r, emulator_error_out_of_memory);
            return 16;
        }
        for (uint64_t b = first_block; b <= last_block; ++b) p.emulator_ram_blocks.insert(uint32_t(b));
    } else if (code == mec_unmap_ram) {
        p.emulator_ram_blocks.erase(p.emulator_ram_blocks.lower_bound(first_block),
                                    p.emulator_ram_blocks.upper_bound(last_block));
    }
    if (p.log.is_open()) {
        char line[80];
        std::snprintf(line, sizeof line, "emulator map 0x%X 0x%X--0x%X\n", unsigned(code), unsigned(start),
                      unsigned(end));
        p.log << line << std::flush;
    }
    put_u32le(link_data(r), uint32_t(start));
    put_u32le(link_data(r) + 4, uint32_t(end - start + 1));
    put_u32le(link_data(r) + 8, space);
    link_set_result(r, link_result_done);
    return int(link_field::data + 12);
}

// The memory-map listing (request 25): one entry per RAM block.
int emulator_map_list_reply(probe_side& p, link_request& r) {
    const uint32_t used = uint32_t(p.emulator_ram_blocks.size()) * emulator_ram_block;
    uint8_t* e = link_data(r);
    std::memset(e, 0, 2 * emulator_map_entry_size);
    put_u32le(e, emulator_ram_size);
    put_u32le(e + 4, used);  // break memory follows the RAM
    e[8] = 15;
    e[9] = 0;  // synchronous
    e[10] = uint8_t(emulator_ram_size / 0x10000);
    std::set<uint32_t> used_64k;
    for (uint32_t b : p.emulator_ram_blocks) used_64k.insert(b / (0x10000 / emulator_ram_block));
    e[11] = uint8_t(used_64k.size());
    put_u32le(e + 12, used);
    e += emulator_map_entry_size;
    put_u32le(e, emulator_zbt_size);
    e[8] = 10;
    e[9] = 1;  // zero bus turnaround
    e[10] = uint8_t(emulator_zbt_size / 0x10000);
    link_set_reply_data_length(r, uint16_t(2 * emulator_map_entry_size));
    link_set_result(r, link_result_done);
    return int(link_field::data + 2 * emulator_map_entry_size);
}

// The exception and pulse unit's requests. The set-up realises the times
// in whole steps of 10 ns (the reply carries them back) and sets the PULSE
// generator up when no pulse kind of the unit is chosen; a single pulse
// (byte 9 1) is then one pulse of the PULSE generator, else one of the
// target line the kind names; PULSE2's pulses (byte 9 2) do not reach the
// counter. The log names each.
constexpr int64_t pulse_step_ticks = 128;
enum exception_request_kind : uint8_t { exr_setup = 0, exr_single = 1, exr_single2 = 2 };
// The set-up's bytes after the width and period (from the data): the
// unit's pulse kind, the period switch (with no kind the PULSE
// generator's, marked by a second bit) and the PULSE polarity.
enum exception_setup_at : size_t { exs_kind = 16, exs_period = 17, exs_polarity = 18 };
constexpr uint8_t exs_period_on = 0x01;
// The unit's lines, by pulse kind: HRESET resets the core (its reset pin;
// while the line is held the core stays in reset), SRESET takes the system
// reset interrupt (the system reset request pin), IRQ0 and IRQ7 raise the
// external interrupt. A reset line reaches the core only while its enable
// switch is on.
enum exception_line : uint8_t { exl_none = 0, exl_hreset = 1, exl_sreset = 2, exl_irq0 = 3, exl_irq7 = 4 };
enum exception_setup_switch_at : size_t { exs_activate = 20, exs_enable = 24 };
enum core_pin_port : int { pin_reset = -1, pin_interrupt = -2, pin_system_reset = -3 };
constexpr uint8_t irq_level_bit(uint8_t line) { return line == exl_irq0 ? 0x01 : 0x80; }

bool exception_line_driven(const probe_side& p, uint8_t line) {
    const probe_side::exception_lines& x = p.xlines;
    const bool held = x.activate[line - 1] != 0 || (x.pulsing == line && pod_now() < x.pulse_end);
    if (line == exl_hreset || line == exl_sreset) return held && x.enable[line - 1] != 0;
    return held;
}

// HRESET held by its activate switch keeps the core in reset.
bool exception_reset_held(const probe_side& p) {
    return p.xlines.activate[exl_hreset - 1] != 0 && p.xlines.enable[exl_hreset - 1] != 0;
}

// Drives the core's SRESET and interrupt pins at the lines' levels; a
// pulse that has ended leaves its line. The reset pin is set only when a
// reset reaches the core (exception_core_reset), since the core's reset
// clears it.
void exception_lines_apply(probe_side& p) {
    probe_side::exception_lines& x = p.xlines;
    if (x.pulsing && pod_now() >= x.pulse_end) x.pulsing = exl_none;
    simul_instance& s = pod_sim();
    // A pin is written only when it changes: a write ends the core's
    // current run slice.
    auto drive = [&](int port, bool level) {
        if (((simul_core_pins(s) >> simul_port_bit(port)) & 1) != (level ? 1 : 0))
            simul_set_port_simple(s, port, 1, level ? 1 : 0);
    };
    drive(pin_system_reset, exception_line_driven(p, exl_sreset));
    uint8_t levels = 0;
    for (uint8_t line : {exl_irq0, exl_irq7})
        if (exception_line_driven(p, line)) levels |= irq_level_bit(line);
    if (levels != x.irq_levels && p.log.is_open())
        p.log << "exception unit IRQ levels 0x" << std::hex << int(levels) << std::dec << std::endl;
    x.irq_levels = levels;
    drive(pin_interrupt, levels != 0);
}

void exception_core_reset(probe_side& p) {
    simul_set_port_simple(pod_sim(), pin_reset, 1, 1);
    p.xlines.reset_seen = true;
    if (p.log.is_open()) p.log << "exception unit HRESET resets the core" << std::endl;
}

void exception_line_pulse(probe_side& p, uint8_t line, int64_t width);

// The timer: a pulse ends (and, periodic, the gap to the next begins), or
// a gap ends with the next pulse.
void exception_pulse_timer(void* owner, uint32_t) {
    probe_side& p = *static_cast<probe_side*>(owner);
    probe_side::exception_lines& x = p.xlines;
    if (x.in_gap) {
        x.in_gap = false;
        if (x.periodic) exception_line_pulse(p, x.periodic, x.width);
        return;
    }
    x.pulse_end = pod_now();
    exception_lines_apply(p);
    if (x.periodic && x.period > x.width) {
        x.in_gap = true;
        simul_timer_start(pod_sim(), *x.pulse_timer, SIMUL_TIME_RELATIVE, ticks_ps(x.period - x.width));
    }
}

// One pulse of the line the unit's kind names, the unit's width long in
// the core's simulated time.
void exception_line_pulse(probe_side& p, uint8_t line, int64_t width) {
    probe_side::exception_lines& x = p.xlines;
    simul_instance& s = pod_sim();
    if (!x.pulse_timer) x.pulse_timer = simul_timer_new_internal(s, exception_pulse_timer, &p, 0);
    const uint64_t ps = std::max<uint64_t>(ticks_ps(width), 1);
    x.pulsing = line;
    x.in_gap = false;
    x.pulse_end = pod_now() + ps;
    simul_timer_start(s, *x.pulse_timer, SIMUL_TIME_RELATIVE, ps);
    if (line == exl_hreset && x.enable[exl_hreset - 1]) exception_core_reset(p);
    exception_lines_apply(p);
}

// Before the core runs: the lines at their levels, and periodic pulses
// that a reset of the simulated system stopped (its timers with it) take
// up again.
void exception_lines_refresh(probe_side& p) {
    probe_side::exception_lines& x = p.xlines;
    if (x.periodic && x.pulse_timer && !x.pulse_timer->armed) exception_line_pulse(p, x.periodic, x.width);
    exception_lines_apply(p);
}

// A set-up: the periodic pulses of the unit's kind start, or stop.
void exception_period_setup(probe_side& p, uint8_t kind, bool period_on) {
    probe_side::exception_lines& x = p.xlines;
    const uint8_t periodic =
        kind >= exl_hreset && kind <= exl_irq7 && period_on && x.period > x.width ? kind : uint8_t(exl_none);
    if (periodic == x.periodic) return;
    x.periodic = periodic;
    if (x.pulse_timer) simul_timer_stop(pod_sim(), *x.pulse_timer);
    x.in_gap = false;
    x.pulsing = exl_none;
    if (p.log.is_open()) p.log << "exception unit periodic pulses kind " << int(periodic) << std::endl;
    if (periodic) exception_line_pulse(p, periodic, x.width);
}

// The go taken while HRESET was held reaches the core, which starts from
// its reset.
void exception_held_go(probe_side& p) {
    p.xlines.go_held = false;
    auto go = std::make_unique<link_request>();
    std::memset(go->bytes, 0, sizeof go->bytes);
    link_set_request_code(*go, link_code_go);
    pod_run_start(p);
    simulator_call(p, *go, uint32_t(link_field::data));
    if (p.log.is_open()) p.log << "exception unit HRESET let go: the held go starts the core" << std::endl;
}

int exception_unit_request(probe_side& p, link_request& r) {
    pod_source_take(p);
    uint8_t* d = link_data(r);
    probe_side::pulse_generator& g = p.pulse;
    if (link_request_option(r) == exr_setup) {
        const int64_t width = int64_t(get_u64le(d)) / pulse_step_ticks * pulse_step_ticks;
        const int64_t period = int64_t(get_u64le(d + 8)) / pulse_step_ticks * pulse_step_ticks;
        put_u64le(d, uint64_t(width));
        put_u64le(d + 8, uint64_t(period));
        g.exception_kind = d[exs_kind];
        g.polarity = d[exs_polarity];
        // The switches: a held HRESET keeps the core from running, and the
        // core starts from its reset when the line is let go.
        const bool was_held = exception_reset_held(p);
        std::memcpy(p.xlines.activate, d + exs_activate, sizeof p.xlines.activate);
        std::memcpy(p.xlines.enable, d + exs_enable, sizeof p.xlines.enable);
        if (was_held && !exception_reset_held(p)) {
            exception_core_reset(p);
            if (p.xlines.go_held) exception_held_go(p);
        }
        // The periodic pulses so far stay counted; a new period starts now.
        g.periodic_before = pulse_periodic_now(p);
        g.since = pod_now();
        if (!g.exception_kind) {
            g.width = width;
            g.period = period;
            g.periodic = (d[exs_period] & exs_period_on) != 0;
        } else {
            g.periodic = false;
            p.xlines.width = width;
            p.xlines.period = period;
        }
        exception_period_setup(p, g.exception_kind, (d[exs_period] & exs_period_on) != 0);
        exception_lines_apply(p);
        if (p.log.is_open())
            p.log << "exception unit set-up kind " << int(g.exception_kind) << " width " << width << " period "
                  << period << " periodic " << (g.periodic ? 1 : 0) << " polarity " << int(g.polarity) << std::endl;
        source_signal(p);
        link_set_result(r, link_result_done);
        return int(link_field::data + 16);
    }
    const bool generator = link_request_option(r) == exr_single && !g.exception_kind;
    if (generator) ++g.singles;
    if (link_request_option(r) == exr_single && g.exception_kind >= exl_hreset && g.exception_kind <= exl_irq7)
        exception_line_pulse(p, g.exception_kind, p.xlines.width);
    if (p.log.is_open())
        p.log << "exception unit single pulse " << int(link_request_option(r))
              << (generator ? " pulse generator" : " line") << std::endl;
    link_set_result(r, link_result_done);
    return int(eur_single_length);
}

// The requests the in-circuit emulator's own hardware answers: its
// configuration memory, its name, its clock generator and its event
// counters (which count nothing here); 0 for the others (a flag memory
// read is logged on its way to the target).
constexpr uint8_t emulator_counter_request = 85;
int emulator_own_request(probe_side& p, link_request& r) {
    switch (link_request_code(r)) {
        case link_code_cable_config_read: return emulator_config_read(p, r);
        case link_code_probe_identify: {
            const std::string name = "ICE-MPC" + p.o.emulator;
            std::memset(link_data(r), 0, 17);
            std::memcpy(link_data(r), name.data(), name.size());
            link_data(r)[16] = 1;
            link_set_result(r, link_result_done);
            return int(link_field::data + 17);
        }
        case link_code_vco: {
            // The frequency set is the one asked for (0: the 10 MHz default).
            // The frequency word is big-endian both ways.
            const uint32_t asked = get_u32be(link_data(r));
            pod_source_take(p);
            vco_set(p, asked ? asked : vco_sim_default);
            source_signal(p);
            put_u32be(link_data(r), p.vco_hz);
            link_set_result(r, link_result_done);
            return int(link_field::data + 4);
        }
        case eur_exception: return exception_unit_request(p, r);
        case emulator_counter_request:
            link_set_u16(r, link_field::reply_data_length, 0);
            link_set_result(r, link_result_done);
            return 16;
        case link_code_emulator_command:
            // The event counter's source and prescaler.
            if (p.log.is_open())
                p.log << "emulator counter source " << int(link_request_option(r)) << " prescaler "
                      << int(link_core_select(r)) << std::endl;
            pod_expiries_take(p);
            pod_source_choose(p, link_request_option(r), link_param(r, 1) == emulator_counter_onchip,
                              link_core_select(r));
            pod_watch_refresh(p);
            link_set_result(r, link_result_done);
            return 16;
        case link_code_emulator_query:
            // The breakpoint memory belongs to the target's module.
            if (link_request_option(r) == ebm_request_option) return 0;
            if (pod_5554(p) && link_request_option(r) == trace_unit_option) return trace_units_take(p, r);
            return emulator_mapper_request(p, r);
        case link_code_memory_map_list: return emulator_map_list_reply(p, r);
        case link_code_flag_memory:
            // The flag memory's reads go on to the target; the log names
            // the address the host asked for.
            if (p.log.is_open()) {
                char line[64];
                std::snprintf(line, sizeof line, "flag memory read 0x%X length %u\n", unsigned(link_param(r, 1)),
                              unsigned(link_param(r, 3)));
                p.log << line << std::flush;
            }
            return 0;
        default: return 0;
    }
}

// A mode request that carries the emulator's settings block: the emulator
// keeps the block (the log shows it); a settings transfer alone (mode
// 255/255) is answered here, a mode change goes on to the target.
int emulator_settings_keep(probe_side& p, link_request& r, size_t& length) {
    if (link_request_code(r) != link_code_system_mode || length < link_field::data + emulator_settings_block_size)
        return 0;
    p.emulator_settings.assign(link_data(r), link_data(r) + emulator_settings_block_size);
    if (p.log.is_open()) {
        char hex[3];
        p.log << "emulator settings mode " << link_mode_code(r) << ":";
        for (uint8_t b : p.emulator_settings) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            p.log << ' ' << hex;
        }
        p.log << std::endl;
    }
    const uint16_t mode = link_mode_code(r);
    if (mode == emulator_settings_only) {
        link_set_result(r, link_result_done);
        return emulator_settings_reply(p, r);
    }
    p.emulator_mode_pending = true;
    // The emulation modes bring the target up as the debug cable's Up does;
    // Down and Go keep their codes. The block stays with the emulator.
    const uint8_t low = uint8_t(mode);
    if (low >= emm_alone_int && low <= emm_emul_ext) link_set_mode_code(r, uint16_t((mode & 0xFF00) | emm_emul_int));
    std::memset(link_data(r), 0, emulator_settings_block_size);
    length = link_field::data;
    return 0;
}

std::vector<uint8_t> serve_controller(probe_side& p, const uint8_t* payload, size_t length) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memcpy(r->bytes, payload, std::min(length, sizeof r->bytes));
    int n = !p.o.emulator.empty() && p.controller.running ? emulator_own_request(p, *r) : 0;
    if (!n && !p.o.emulator.empty() && p.controller.running) n = emulator_settings_keep(p, *r, length);
    if (!n) n = controller_emu_request(p.controller, *r, uint32_t(length), controller_target, &p);
    if (p.emulator_mode_pending) {
        // The mode change's reply carries the settings back.
        p.emulator_mode_pending = false;
        if (link_result(*r) == link_result_done) n = emulator_settings_reply(p, *r);
    }
    n = std::clamp(n, 16, int(sizeof r->bytes));
    return std::vector<uint8_t>(r->bytes, r->bytes + n);
}

// The adapter's device list with the controller at its position (host
// units before it).
void controller_device_list(const probe_side& p, std::vector<uint8_t>& reply) {
    if (!p.controller.kind || reply.size() < link_field::param1 + adapter_identification_size ||
        reply[link_field::request_code] != arc_query)
        return;
    uint8_t* kinds = reply.data() + link_field::param1;
    std::memset(kinds, device_list_end_kind, adapter_identification_size);
    for (int i = 0; i < p.controller.position; ++i) kinds[i] = device_kind_host_unit;
    kinds[p.controller.position] = uint8_t(p.controller.kind);
}

// --- the trace module ---------------------------------------------------------------------
//
// With --trace-module the probe carries a trace module of that kind on its
// module bus, behind the debug module or the controller. Its own requests
// (driver function 17 at its module address: the recorder's control, its
// counters, configuration, set-up and the record upload) are answered by
// the analyser that watches the simulated target's bus here, so that what
// the host reads is what the target ran.

int trace_module_position(const probe_side& p) { return p.controller.kind ? p.controller.position + 1 : 1; }

uint16_t trace_module_address(const probe_side& p) {
    return uint16_t(module_position_address(trace_module_position(p)));
}

void trace_module_device_list(const probe_side& p, std::vector<uint8_t>& reply) {
    const int at = trace_module_position(p);
    if (!p.o.trace_module || reply.size() < link_field::param1 + adapter_identification_size ||
        reply[link_field::request_code] != arc_query || at >= int(adapter_identification_size) - 1)
        return;
    reply[link_field::param1 + size_t(at)] = uint8_t(p.o.trace_module);
}

constexpr int trace_channel_logic_kind = 2;

// The analyser here with a module memory of the trace module's kind.
void trace_module_start(probe_side& p) {
    if (!p.o.trace_module && !p.o.trace_channel) return;
    analyzer_method& m = system_trace().analyzer;
    if (!m.cells[0]) analyzer_method_reset(m);
    if (!m.started) analyzer_start(m);
    m.sim.slots.clear();
    if (p.o.trace_module) m.sim.slots = {uint8_t(p.o.trace_module)};
    // The second channel's recorder keeps its records itself and streams
    // them on request.
    m.sim.aux = p.o.trace_channel;
    m.sim.streams = p.o.trace_channel;
    // Its logic is the firmware file's trace-logic image of kind 2.
    if (p.o.trace_channel) m.sim.fpga_kind = trace_channel_logic_kind;
    const anahw_probe module = anahw_sim_interface(m.sim);
    module.identify(module.context);
}

// The recorder records: a trace module's or the second channel's.
bool trace_recording(const analyzer_method& m) { return anahw_sim_recording(m.sim) || (m.sim.aux && m.sim.aux_running); }

std::vector<uint8_t> serve_trace_module(probe_side& p, const uint8_t* payload, size_t length) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memcpy(r->bytes, payload, std::min(length, sizeof r->bytes));
    analyzer_method& m = system_trace().analyzer;
    const anahw_probe module = anahw_sim_interface(m.sim);
    int n = module.send(module.context, *r, request_length(uint32_t(length)), anc_module);
    // The bus is watched while the module records.
    if (m.target.watch_bus) m.target.watch_bus(m.target.context, trace_recording(m));
    if (p.log.is_open()) {
        p.log << "trace module request " << int(link_request_code(*r)) << "\n";
        p.log.flush();
    }
    n = std::clamp(n, 16, int(sizeof r->bytes));
    return std::vector<uint8_t>(r->bytes, r->bytes + n);
}

// --- the second trace channel ---------------------------------------------------------------
//
// With --trace-channel the probe's trace hardware has a second request
// channel: a second controller module (kind 37) behind the controller,
// whose requests (driver function 18 at its module address) the recorder
// here answers from its own store of 20-byte records. A streamed upload
// (message 80 with a block count) is answered at once; its blocks follow
// the reply as stream messages, one per block, the block asked for first.

constexpr uint8_t trace_channel_kind = 37;

int trace_channel_position(const probe_side& p) {
    return trace_module_position(p) + (p.o.trace_module ? 1 : 0);
}

uint16_t trace_channel_address(const probe_side& p) {
    return uint16_t(module_position_address(trace_channel_position(p)));
}

bool trace_channel_addressed(const probe_side& p, const probe_message_header& h) {
    return p.o.trace_channel && p.controller.kind && h.function == dfn_controller &&
           h.module_address == trace_channel_address(p);
}

void trace_channel_device_list(const probe_side& p, std::vector<uint8_t>& reply) {
    const int at = trace_channel_position(p);
    if (!p.o.trace_channel || !p.controller.kind || reply.size() < link_field::param1 + adapter_identification_size ||
        reply[link_field::request_code] != arc_query || at >= int(adapter_identification_size) - 1)
        return;
    reply[link_field::param1 + size_t(at)] = trace_channel_kind;
}

std::vector<uint8_t> serve_trace_channel(probe_side& p, const uint8_t* payload, size_t length) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memcpy(r->bytes, payload, std::min(length, sizeof r->bytes));
    analyzer_method& m = system_trace().analyzer;
    const anahw_probe channel = anahw_sim_interface(m.sim);
    const bool compiler_download =
        (link_request_code(*r) == aam_table && link_param(*r, 2) == apt_onchip_images) ||
        (link_request_code(*r) == aam_params && link_param(*r, 3) != anahw_params_block);
    int n = 16;
    if (p.o.trigger_download_faults && compiler_download)
        link_set_result(*r, emu_err_decompress);
    else
        n = channel.send(channel.context, *r, request_length(uint32_t(length)), anc_aux);
    if (m.target.watch_bus) m.target.watch_bus(m.target.context, trace_recording(m));
    if (p.log.is_open()) {
        p.log << "trace channel request " << int(link_request_code(*r)) << "\n";
        // A trigger program's table piece and the program taken or refused.
        const char* refused = link_result(*r) == link_result_done ? "" : " refused";
        if (link_request_code(*r) == aam_table && link_param(*r, 2) == apt_onchip_images)
            p.log << "trace channel on-chip images flag " << int(link_request_option(*r)) << refused << "\n";
        else if (link_request_code(*r) == aam_table && link_request_option(*r) == ams_plain)
            p.log << "trace channel table " << link_param(*r, 2) << " at " << link_param(*r, 1) << " bytes "
                  << link_param(*r, 3) << refused << "\n";
        if (link_request_code(*r) == aam_params && link_param(*r, 3) == anahw_params_block)
            p.log << "trace channel program " << (link_result(*r) == link_result_done ? "taken" : "refused") << " kind "
                  << m.sim.trigger.kind << "\n";
        else if (link_request_code(*r) == aam_params)
            p.log << "trace channel on-chip counter setup" << refused << "\n";
    }
    if (!m.sim.stream_queue.empty()) {
        // Each block's packet is whole words.
        p.stream_out = std::move(m.sim.stream_queue);
        for (std::vector<uint8_t>& packet : p.stream_out) packet.resize((packet.size() + 3) & ~size_t(3));
        m.sim.stream_queue.clear();
        m.sim.stream_open = false;
        if (p.log.is_open()) p.log << "trace channel stream " << p.stream_out.size() << " blocks\n";
    }
    p.log.flush();
    n = std::clamp(n, 16, int(sizeof r->bytes));
    return std::vector<uint8_t>(r->bytes, r->bytes + n);
}

// A module-bus request: the emulated probe's stores answer it.
std::vector<uint8_t> serve_bus(probe_side& p, uint16_t module_address, const uint8_t* payload, size_t length) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memcpy(r->bytes, payload, std::min(length, sizeof r->bytes));
    int n = emulated_probe_request(&p.bus, *r, request_length(uint32_t(length)), module_address);
    n = std::clamp(n, 16, int(sizeof r->bytes));
    return std::vector<uint8_t>(r->bytes, r->bytes + n);
}

// One firmware piece: 1 taken, 0 refused, 0xFF lost on the way.
std::vector<uint8_t> firmware_piece(probe_side& p, const uint8_t* payload, size_t length) {
    const int answer = emulated_probe_transfer(p.bus, probe_transfer_firmware, payload, uint32_t(length));
    if (answer == 1 && p.log.is_open() && length >= 4 && (get_u32le(payload) & 0x80000000u)) {
        p.log << "firmware " << p.bus.firmware.size() << " bytes\n";
        p.log.flush();
    }
    return {uint8_t(answer < 0 ? 0xFF : answer)};
}

std::vector<uint8_t> serve_control(probe_side& p, uint8_t function, const uint8_t* payload, size_t length) {
    switch (function) {
        case pcf_hello: return {1, 0, 0, 0, 0, 0, 0, 0};
        case pcf_boot_record:
        case pcf_boot_start: return {1};
        case pcf_block_write: return firmware_piece(p, payload, length);
        case pcf_diag_control:
            if (length < 6) return {0};
            std::memcpy(p.bus.special, payload, 6);
            ++p.bus.special_count;
            return {link_result_done};
        case pcf_version_text: return std::vector<uint8_t>(version_text, version_text + sizeof version_text);
        case pcf_statistics: {
            // RESYNC, RETRY, ERROR, SEND, RECV, COL, bytes.
            const uint32_t words[7] = {p.syncs, p.resent, p.dropped_in + p.corrupted, p.sent, p.received, 0,
                                       uint32_t(p.bytes)};
            std::vector<uint8_t> out(28);
            for (int i = 0; i < 7; ++i) put_u32le(out.data() + 4 * i, words[i]);
            return out;
        }
        case pcf_ether_config_read: {
            // Its address, Ethernet address, the kept word, the switches,
            // the DHCP name, the host on 127.0.0.1, 100BT.
            std::vector<uint8_t> c(48, 0);
            const uint8_t host[4] = {127, 0, 0, 1};
            std::memcpy(c.data(), p.ip, 4);
            std::memcpy(c.data() + 4, p.o.ether, 6);
            std::memcpy(c.data() + 10, p.kept, 4);
            c[14] = p.rarp;
            c[15] = p.bootp;
            c[16] = p.dhcp;
            c[17] = p.full_duplex;
            std::memcpy(c.data() + 20, p.dhcp_name, 16);
            std::memcpy(c.data() + 36, host, 4);
            c[46] = 1;
            c[47] = p.full_duplex ? 1 : 0;
            return c;
        }
        case pcf_ether_config_write: {
            // Address, the kept word, RARP, BOOTP, full duplex, DHCP, the
            // DHCP name; a record whose kept word differs is refused.
            if (length != 32 || std::memcmp(payload + 4, p.kept, 4) != 0) return {0};
            std::memcpy(p.ip, payload, 4);
            p.rarp = payload[8];
            p.bootp = payload[9];
            p.full_duplex = payload[10];
            p.dhcp = payload[11];
            std::memcpy(p.dhcp_name, payload + 16, 16);
            if (p.log.is_open()) {
                p.log << "configuration " << int(p.ip[0]) << '.' << int(p.ip[1]) << '.' << int(p.ip[2]) << '.'
                      << int(p.ip[3]) << " rarp " << int(p.rarp) << " bootp " << int(p.bootp) << " dhcp "
                      << int(p.dhcp) << " duplex " << int(p.full_duplex) << " name "
                      << std::string(p.dhcp_name, strnlen(p.dhcp_name, 16)) << "\n";
                p.log.flush();
            }
            return {1};
        }
        case pcf_echo: return std::vector<uint8_t>(payload, payload + length);
        default: return {};
    }
}

// One piece of a logic image (request 12): its offset at byte 16, its
// length at 24, the bytes from 144. A piece must follow the one before it;
// the empty piece at the end offset takes the image, and the log names it.
std::vector<uint8_t> logic_piece(probe_side& p, int unit, const uint8_t* payload, size_t length) {
    std::vector<uint8_t> r(16, 0);
    std::memcpy(r.data(), payload, std::min<size_t>(length, 16));
    std::vector<uint8_t>& image = p.logic_incoming[unit];
    const uint32_t offset = length >= 20 ? get_u32le(payload + 16) : 0xFFFFFFFFu;
    const uint32_t n = length >= 28 ? get_u32le(payload + 24) : 0;
    const bool fits = length >= 28 && n <= link_request_data_size && length >= link_field::data + size_t(n);
    if (!fits || offset != image.size()) {
        image.clear();
        r[link_field::result_code] = link_result_not_served;
        return r;
    }
    const char* name = unit ? "analyser logic" : "logic image";
    if (p.log.is_open()) p.log << name << " piece " << offset << " " << n << "\n";
    if (n == 0) {
        if (p.log.is_open()) p.log << name << " " << image.size() << " bytes\n";
        image.clear();
    } else {
        image.insert(image.end(), payload + link_field::data, payload + link_field::data + n);
    }
    if (p.log.is_open()) p.log.flush();
    r[link_field::result_code] = link_result_done;
    return r;
}

bool is_logic_piece(const probe_message_header& h, const uint8_t* payload, size_t length) {
    return h.mode != pmm_control && length > link_field::request_code &&
           payload[link_field::request_code] == link_code_monitor_status &&
           (h.function == dfn_module_df7 || h.function == dfn_module_df8 ||
            (h.function == dfn_trace && h.module_address == epu_trace_module));
}

// --- the synchronisation line ------------------------------------------------------------
//
// The probes of several instances release a synchronised go together: the
// master's probe takes the status list (request 61) and pulls the line, the
// other probes on it (--sync-peer, their UDP ports) get a release datagram.
constexpr uint8_t release_datagram[16] = {'K', 'S', 'X', 'R', 'E', 'L', 'E', 'A', 'S', 'E'};

// The line's release: the go held here starts. A release from another
// probe's line that comes before this probe's go waits for that go (the
// two travel separately); the probe's own release with no go held, and a
// plain go or step, leave none waiting.
void release_held_go(probe_side& p, bool from_line) {
    if (p.held_go.empty()) {
        p.release_pending = from_line;
        return;
    }
    std::vector<uint8_t> go;
    go.swap(p.held_go);
    p.release_pending = false;
    serve_module(p, go.data(), go.size());
    if (p.log.is_open()) p.log << "synch go released\n";
    p.log.flush();
}

bool is_synch_request(const probe_side& p, const probe_message_header& h, const uint8_t* payload, size_t length) {
    if (h.mode == pmm_control || length <= link_field::request_code) return false;
    if (h.function != dfn_module_df7 && h.function != dfn_module_df8) return false;
    const uint8_t code = payload[link_field::request_code];
    return code == link_code_go_synch || code == link_code_single_step_synch || code == link_code_synch_status ||
           code == link_code_synch_status_2 || (code == link_code_status && !p.held_go.empty());
}

bool is_plain_go(const probe_message_header& h, const uint8_t* payload, size_t length) {
    if (h.mode == pmm_control || length <= link_field::request_code) return false;
    if (h.function != dfn_module_df7 && h.function != dfn_module_df8) return false;
    const uint8_t code = payload[link_field::request_code];
    return code == link_code_go || code == link_code_single_step || code == link_code_go_no_step_over;
}

std::vector<uint8_t> serve_synch(probe_side& p, const uint8_t* payload, size_t length) {
    std::vector<uint8_t> r(16, 0);
    std::memcpy(r.data(), payload, std::min<size_t>(length, 16));
    const uint8_t code = payload[link_field::request_code];
    const uint8_t option = payload[link_field::request_option];
    r[link_field::result_code] = link_result_done;
    if (code == link_code_go_synch || code == link_code_single_step_synch) {
        // Held as the plain go or step it becomes at the release.
        p.held_go.assign(payload, payload + length);
        p.held_go[link_field::request_code] = code == link_code_go_synch ? link_code_go : link_code_single_step;
        if (p.log.is_open()) p.log << "synch go held\n";
        if (p.release_pending) release_held_go(p, false);
    } else if (code == link_code_status) {
        // Waiting for the release counts as running.
        r.resize(link_field::data + 4, 0);
        r[link_field::data] = 1;
    } else if (code == link_code_synch_status && option == 1) {
        // The status list: 4-byte entries and a closing 0 byte.
        std::string entries;
        const size_t count = length > link_field::data ? (length - link_field::data - 1) / 4 : 0;
        for (size_t i = 0; i < count && i < 16; ++i) {
            const uint8_t* e = payload + link_field::data + 4 * i;
            char t[16];
            std::snprintf(t, sizeof t, " %02X:%04X", e[0], get_u16le(e + 2));
            entries += t;
        }
        if (p.log.is_open()) p.log << "synch status" << entries << "\n";
        for (int port : p.o.sync_peers) posix_udp_send(p.fd, 0x7F000001u, port, release_datagram, sizeof release_datagram);
        release_held_go(p, false);
    } else if (code == link_code_synch_status_2 || code == link_code_synch_status) {
        r.resize(40, 0);
        r[link_field::result_code] = link_result_done;
        if (code == link_code_synch_status_2 && option == 0) {
            for (int port : p.o.sync_peers)
                posix_udp_send(p.fd, 0x7F000001u, port, release_datagram, sizeof release_datagram);
            release_held_go(p, false);
        }
    }
    p.log.flush();
    return r;
}

// The reply payload of one request (mode 2: coded as the request was).
std::vector<uint8_t> execute(probe_side& p, const probe_message_header& h, const uint8_t* payload, size_t length) {
    std::vector<uint8_t> reply;
    std::vector<uint8_t> expanded;
    if (h.mode == pmm_coded) {
        expanded.resize(link_request_size);
        const long n = link_reply_unpack(payload, length, expanded.data(), expanded.size());
        expanded.resize(n < 0 ? 0 : size_t(n));
        payload = expanded.data();
        length = expanded.size();
    }
    if (h.mode == pmm_control) reply = serve_control(p, h.function, payload, length);
    else if (is_logic_piece(h, payload, length)) reply = logic_piece(p, h.function == dfn_trace, payload, length);
    else if (is_synch_request(p, h, payload, length)) reply = serve_synch(p, payload, length);
    else if (is_plain_go(h, payload, length)) {
        p.release_pending = false;
        reply = serve_module(p, payload, length);
    }
    else if (h.function == pcf_information) {
        const char info[] = "ksx-probe-emu\0simulator";
        reply.assign(info, info + sizeof info);
    } else if (h.function == dfn_adapter && h.module_address == probe_module_none &&
               is_counter_request(p, payload, length)) {
        reply = serve_counter(p, payload, length);
    } else if (h.function == dfn_adapter && h.module_address == probe_module_none) {
        reply = serve_adapter(payload, length);
        controller_device_list(p, reply);
        trace_module_device_list(p, reply);
        trace_channel_device_list(p, reply);
    } else if (trace_channel_addressed(p, h)) {
        reply = serve_trace_channel(p, payload, length);
    } else if (controller_addressed(p, h) && is_module_port_shift(payload, length)) {
        // The ports of the modules behind the controller: its loader shifts them.
        reply = serve_module_port(p, payload, length);
    } else if (controller_addressed(p, h)) {
        reply = serve_controller(p, payload, length);
    } else if (p.o.trace_module && h.function == dfn_trace && h.module_address == trace_module_address(p) &&
               is_module_port_shift(payload, length)) {
        // The analyser preprocessor's port behind the trace module.
        reply = serve_module_port(p, payload, length);
    } else if (p.o.trace_module && h.function == dfn_trace && h.module_address == trace_module_address(p)) {
        reply = serve_trace_module(p, payload, length);
    } else if (h.function == dfn_controller || h.function == dfn_adapter || h.function == dfn_trace) {
        reply = serve_bus(p, h.module_address, payload, length);
    } else if (h.function == dfn_module_df7 || h.function == dfn_module_df8 || h.function == dfn_probe) {
        reply = serve_module(p, payload, length);
    } else {
        reply.assign(16, 0);
        reply[link_field::result_code] = link_result_not_served;
    }
    if (p.log.is_open() && h.mode != pmm_control && reply.size() > link_field::result_code)
        p.log << "  result " << int(reply[link_field::result_code]) << "\n";
    if (h.mode == pmm_coded) reply = link_request_pack(reply.data(), reply.size());
    return reply;
}

void log_request(probe_side& p, const probe_message_header& h, const uint8_t* payload, size_t length) {
    if (!p.log.is_open()) return;
    p.log << "request mode " << int(h.mode) << " function " << int(h.function) << " length " << length
          << ((h.flags & pmf_resend) ? " resend" : "");
    if (length > link_field::request_code && h.mode == pmm_plain) p.log << " code " << int(payload[link_field::request_code]);
    p.log << "\n";
    p.log.flush();
}

// Stream messages behind a reply, each ending with the stream number it
// began with, cut into stream datagrams through the planted faults. The
// stream numbers start at the low byte of the next reply number shifted
// left by 8, as the host expects them once it has the reply.
void send_stream_messages(probe_side& p, const std::vector<std::vector<uint8_t>>& messages) {
    uint16_t sequence = uint16_t((p.send_seq & 0xFF) << 8);
    const size_t piece_max = p.packlen - probe_link_header_size;
    for (const std::vector<uint8_t>& data : messages) {
        std::vector<uint8_t> message(data);
        message.resize(data.size() + 2);
        put_u16le(message.data() + data.size(), sequence);
        for (size_t at = 0; at < message.size(); at += piece_max) {
            const size_t piece = std::min(piece_max, message.size() - at);
            std::vector<uint8_t> d(probe_link_header_size + piece);
            probe_datagram_header sh{ppt_stream, at + piece < message.size(), sequence++};
            probe_datagram_header_put(d.data(), sh);
            std::memcpy(d.data() + probe_link_header_size, message.data() + at, piece);
            faulty_send(p, std::move(d), true);
        }
    }
    flush_held(p);
}

// The stream of a warp request: `depth` stream messages of one block each
// (word 0 the block's number).
void send_warp_stream(probe_side& p, int depth) {
    std::vector<std::vector<uint8_t>> messages;
    for (int b = 0; b < depth; ++b) {
        std::vector<uint8_t> message(warp_block_bytes);
        for (size_t i = 0; i < warp_block_bytes; ++i) message[i] = uint8_t(i * 7 + size_t(b));
        put_u32le(message.data(), uint32_t(b));
        messages.push_back(std::move(message));
    }
    send_stream_messages(p, messages);
    if (p.log.is_open()) p.log << "warp stream " << depth << " blocks\n" << std::flush;
}

bool is_warp_request(const probe_message_header& h, const uint8_t* payload, size_t length) {
    return h.mode == pmm_plain && h.function == dfn_adapter && h.module_address == probe_module_none &&
           length > link_field::request_option && payload[link_field::request_code] == iftest_warp_code;
}

void execute_eth(probe_side& p, const probe_message_header& h, const uint8_t* payload, size_t length) {
    const std::vector<uint8_t> reply = execute(p, h, payload, length);
    std::vector<uint8_t> message(probe_message_header_size + reply.size());
    probe_message_header rh = h;
    rh.flags = uint8_t(h.flags & pmf_toggle);
    rh.total_length = uint16_t(message.size());
    probe_message_header_put(message.data(), rh);
    if (!reply.empty()) std::memcpy(message.data() + probe_message_header_size, reply.data(), reply.size());
    p.have_last = true;
    p.last_toggle = uint8_t(h.flags & pmf_toggle);
    p.last_reply = message;
    send_reply_message(p, message);
    if (is_warp_request(h, payload, length)) send_warp_stream(p, payload[link_field::request_option]);
    if (!p.stream_out.empty()) {
        send_stream_messages(p, p.stream_out);
        p.stream_out.clear();
    }
}

void message_complete(probe_side& p) {
    std::vector<uint8_t> m;
    m.swap(p.incoming);
    if (m.size() < probe_message_header_size) return;
    const probe_message_header h = probe_message_header_get(m.data());
    if (h.total_length != m.size()) return;
    log_request(p, h, m.data() + probe_message_header_size, m.size() - probe_message_header_size);
    // The same toggle as the request executed last: the host did not get
    // the reply; it gets it again.
    if (p.have_last && uint8_t(h.flags & pmf_toggle) == p.last_toggle) {
        ++p.resent;
        send_reply_message(p, p.last_reply);
        return;
    }
    ++p.exchanges;
    execute_eth(p, h, m.data() + probe_message_header_size, m.size() - probe_message_header_size);
}

// --- the high-speed load channel ------------------------------------------------------------

// A record's bytes into the simulated target: the result of the write.
uint8_t hiper_record_write(probe_side& p, const hiper_record& rec) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, link_field::data);
    link_request_fill(*r, link_code_write_memory, 0, rec.address, 0, rec.data_length);
    std::memcpy(link_data(*r), rec.data, rec.data_length);
    simulator_call(p, *r, uint32_t(link_field::data) + rec.data_length);
    return link_result(*r);
}

// One message of the channel: its records written and their numbers
// acknowledged; a malformed message acknowledges nothing, a failed write
// answers the target's error.
void hiper_datagram(probe_side& p, const uint8_t* d, size_t n, uint32_t from, int from_port) {
    ++p.received;
    if (p.o.hiper_mute) return;
    if (chance(p, p.o.drop)) {
        ++p.dropped_in;
        return;
    }
    std::vector<hiper_record> records;
    std::vector<uint8_t> reply(hiper_datagram_tag, hiper_datagram_tag + hiper_datagram_tag_size);
    reply.resize(hiper_datagram_tag_size + hiper_reply_list_at, 0);
    uint8_t status = hiper_status_none;
    if (hiper_message_records(d, uint32_t(n), records)) {
        status = hiper_status_acknowledged;
        for (const hiper_record& rec : records) {
            if ((rec.type & ~hiper_type_last) == hiper_type_data && rec.data_length) {
                const uint8_t result = hiper_record_write(p, rec);
                if (result != link_result_done) {
                    status = result;
                    break;
                }
            }
            uint8_t number[4];
            put_u32be(number, rec.sequence);
            reply.insert(reply.end(), number, number + 4);
        }
        if (p.log.is_open()) {
            p.log << "hiper " << records.size() << " records from " << records.front().sequence << "\n";
            p.log.flush();
        }
    }
    if (status != hiper_status_acknowledged) reply.resize(hiper_datagram_tag_size + hiper_reply_list_at);
    reply[hiper_datagram_tag_size + hiper_reply_status_at] = status;
    posix_udp_send(p.fd, from, from_port, reply.data(), int(reply.size()));
    ++p.sent;
}

// The discovery: a name broadcast for this probe's name is answered with
// its address; an address assignment for its Ethernet address gives it the
// address, and is answered.
void broadcast_datagram(probe_side& p, const probe_broadcast_fields& b, uint32_t from, int from_port) {
    uint8_t a[probe_control_size] = {probe_broadcast_answer};
    std::memcpy(a + 8, probe_tag, sizeof probe_tag);
    if (b.kind == pbk_by_name) {
        if (p.o.broadcast_name.empty() || b.name != p.o.broadcast_name) return;
        std::memcpy(a + 4, p.ip, 4);
    } else {
        if (!p.o.ether_given || std::memcmp(b.ether, p.o.ether, 6) != 0) return;
        put_u32be(p.ip, b.address);
        std::memcpy(a + 4, p.ip, 4);
        if (p.log.is_open()) {
            p.log << "assigned " << int(p.ip[0]) << '.' << int(p.ip[1]) << '.' << int(p.ip[2]) << '.' << int(p.ip[3])
                  << "\n";
            p.log.flush();
        }
    }
    posix_udp_send(p.fd, from, from_port, a, int(sizeof a));
    ++p.sent;
}

void datagram(probe_side& p, const uint8_t* d, size_t n, uint32_t from, int from_port) {
    if (n >= hiper_datagram_tag_size && std::memcmp(d, hiper_datagram_tag, hiper_datagram_tag_size) == 0) {
        hiper_datagram(p, d + hiper_datagram_tag_size, n - hiper_datagram_tag_size, from, from_port);
        return;
    }
    ++p.received;
    if (probe_broadcast_fields b; probe_broadcast_parse(d, n, &b)) {
        broadcast_datagram(p, b, from, from_port);
        return;
    }
    if (n == sizeof release_datagram && from == 0x7F000001u &&
        std::memcmp(d, release_datagram, sizeof release_datagram) == 0) {
        release_held_go(p, true);
        return;
    }
    if (p.o.silent_after >= 0 && p.exchanges >= p.o.silent_after) return;
    if (n >= probe_control_size && d[0] == ppt_connect && std::memcmp(d + 8, probe_tag, sizeof probe_tag) == 0) {
        p.host_address = from;
        p.host_port = from_port;
        uint8_t a[probe_control_size];
        if (p.o.refuse) {
            probe_control_build(a, ppt_connect_refused, 0);
            raw_send(p, a, sizeof a);
            return;
        }
        if (!p.o.in_use.empty()) {
            probe_control_build(a, ppt_connect_in_use, 0);
            unsigned b[4] = {};
            std::sscanf(p.o.in_use.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]);
            for (int i = 0; i < 4; ++i) a[4 + i] = uint8_t(b[i]);
            raw_send(p, a, sizeof a);
            return;
        }
        p.packlen = uint32_t(std::min<size_t>(n, p.o.packlen));
        p.connected = true;
        p.have_last = false;
        p.incoming.clear();
        p.send_seq = 1;
        p.expect = 1;
        std::vector<uint8_t> answer(p.packlen, 0);
        probe_control_build(answer.data(), ppt_connect_accepted, p.send_seq);
        raw_send(p, answer.data(), answer.size());
        return;
    }
    if (!p.connected || from != p.host_address || from_port != p.host_port) return;
    if (probe_control_valid(d, n)) {
        switch (d[0]) {
            case ppt_sync:
                ++p.syncs;
                p.expect = get_u16le(d + 2);
                p.incoming.clear();
                p.held.clear();
                send_control(p, ppt_sync_answer, p.send_seq);
                break;
            case ppt_goodbye: p.connected = false; break;
            default: break;
        }
        return;
    }
    probe_datagram_header h;
    if (!probe_datagram_header_get(d, n, &h) || h.type != ppt_data) return;
    if (!p.o.stream_faults && chance(p, p.o.drop)) {
        ++p.dropped_in;
        return;
    }
    if (h.sequence != p.expect) return;
    ++p.expect;
    if (p.incoming.size() + n - probe_link_header_size > probe_reply_total_max) {
        p.incoming.clear();
        return;
    }
    p.incoming.insert(p.incoming.end(), d + probe_link_header_size, d + n);
    if (!h.more) message_complete(p);
}


// --- the USB link's stand-in -------------------------------------------------------------

constexpr size_t usb_clients_max = 8;

void usb_send(probe_side& p, const std::vector<uint8_t>& d) {
    if (p.usb_current >= p.usb_clients.size()) return;
    if (::send(p.usb_clients[p.usb_current].fd, d.data(), d.size(), MSG_NOSIGNAL) == ssize_t(d.size())) ++p.sent;
}

// A new connection: the probe reports itself ready (an instance after the
// first does not read it: the report reads as "still working").
void usb_accept(probe_side& p) {
    const int fd = ::accept(p.usb_listen, nullptr, nullptr);
    if (fd < 0) return;
    if (p.usb_clients.size() >= usb_clients_max) {
        ::close(fd);
        return;
    }
    p.usb_clients.push_back({fd, false, false, {}});
    p.usb_current = p.usb_clients.size() - 1;
    usb_send(p, {puc_status_ready, 0, 0, 0});
}

// One transfer from the host: a request frame or a control write.
void usb_transfer(probe_side& p, const uint8_t* d, size_t n) {
    ++p.received;
    if (p.o.silent_after >= 0 && p.exchanges >= p.o.silent_after) return;
    probe_side::usb_client& c = p.usb_clients[p.usb_current];
    if (n == 2 && d[0] == puc_reset && d[1] == puc_reset) {
        c.have_last = false;
        usb_send(p, {puc_status_ready, 0, 0, 0});
        return;
    }
    if (n < probe_message_header_size || (d[0] != puc_frame && d[0] != puc_frame_padded)) return;
    if (get_u16le(d + 1) != n) return;
    const size_t payload_length = n - probe_message_header_size - (d[0] == puc_frame_padded ? 1 : 0);
    probe_message_header h;
    h.mode = d[3];
    h.module_address = get_u16le(d + 4);
    h.function = d[6];
    const bool toggle = (d[7] & 0x10) != 0;
    h.flags = uint8_t((toggle ? pmf_toggle : 0) | ((d[7] & 0x08) ? pmf_resend : 0));
    log_request(p, h, d + probe_message_header_size, payload_length);
    if (h.mode == pmm_control && h.function == pcf_hello && p.log.is_open()) {
        // The instance bits of byte 7: (instance + 1) in bits 0-2 and 5-6.
        const int instance = ((d[7] & 7) | (((d[7] >> 5) & 3) << 3)) - 1;
        p.log << "usb hello instance " << instance << "\n";
        p.log.flush();
    }
    if (chance(p, p.o.drop)) {
        ++p.dropped_in;
        return;
    }
    // A retransmission of the request executed last gets its reply again.
    if (c.have_last && toggle == c.last_toggle) {
        usb_send(p, c.last_reply);
        return;
    }
    ++p.exchanges;
    const std::vector<uint8_t> reply = execute(p, h, d + probe_message_header_size, payload_length);
    std::vector<uint8_t> frame(probe_message_header_size + reply.size(), 0);
    frame[0] = puc_reply;
    put_u16le(frame.data() + 1, uint16_t(frame.size()));
    frame[3] = h.mode;
    put_u16le(frame.data() + 4, h.module_address);
    frame[6] = h.function;
    if (!reply.empty()) std::memcpy(frame.data() + probe_message_header_size, reply.data(), reply.size());
    c.have_last = true;
    c.last_toggle = toggle;
    c.last_reply = frame;
    usb_send(p, frame);
}

bool usb_listen(probe_side& p) {
    sockaddr_un sa{};
    if (p.o.usb.size() >= sizeof sa.sun_path) return false;
    p.usb_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (p.usb_listen < 0) return false;
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, p.o.usb.c_str(), p.o.usb.size() + 1);
    ::unlink(p.o.usb.c_str());
    return ::bind(p.usb_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(p.usb_listen, 2) == 0;
}

bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--refuse") {
            o.refuse = true;
            continue;
        }
        if (a == "--hiper-mute") {
            o.hiper_mute = true;
            continue;
        }
        if (a == "--trace-channel") {
            o.trace_channel = true;
            continue;
        }
        if (a == "--stream-faults") {
            o.stream_faults = true;
            continue;
        }
        if (a == "--trigger-download-faults") {
            o.trigger_download_faults = true;
            continue;
        }
        if (!(v = value())) return false;
        if (a == "--port") o.port = std::atoi(v);
        else if (a == "--packlen") o.packlen = uint32_t(std::max(512, std::atoi(v)));
        else if (a == "--drop") o.drop = std::atof(v);
        else if (a == "--dup") o.dup = std::atof(v);
        else if (a == "--reorder") o.reorder = std::atof(v);
        else if (a == "--corrupt") o.corrupt = std::atof(v);
        else if (a == "--delay") o.delay_ms = std::atoi(v);
        else if (a == "--silent-after") o.silent_after = std::atol(v);
        else if (a == "--seed") o.seed = unsigned(std::strtoul(v, nullptr, 0));
        else if (a == "--in-use") o.in_use = v;
        else if (a == "--log") o.log = v;
        else if (a == "--cpu") o.cpu = v;
        else if (a == "--usb") o.usb = v;
        else if (a == "--bus-faults") o.bus_faults = v;
        else if (a == "--controller") o.controller = v;
        else if (a == "--cable") {
            char* end = nullptr;
            const long kind = std::strtol(v, &end, 10);
            if (*end || kind < -128 || kind > 127) return false;
            o.cable = int(kind);
        }
        else if (a == "--core-dump") o.core_dump = uint32_t(std::strtoul(v, nullptr, 0));
        else if (a == "--sync-peer") o.sync_peers.push_back(std::atoi(v));
        else if (a == "--broadcast") o.broadcast_name = v;
        else if (a == "--trace-module") {
            o.trace_module = std::atoi(v);
            if (o.trace_module < 18 || o.trace_module > 23) return false;
        }
        else if (a == "--memory-mode") {
            o.memory_mode = std::atoi(v);
            if (o.memory_mode < 0 || o.memory_mode > 255) return false;
        }
        else if (a == "--bus-ratio") {
            const long ratio = std::atol(v);
            if (ratio < 1 || ratio > 256) return false;
            o.bus_ratio = uint32_t(ratio);
        }
        else if (a == "--ext-a" || a == "--ext-b") {
            char* end = nullptr;
            const unsigned long address = std::strtoul(v, &end, 0);
            if (!*v || *end || address == 0 || address > 0xFFFFFFFFul) return false;
            o.ext_input[a == "--ext-a" ? 0 : 1] = uint32_t(address);
        }
        else if (a == "--emulator") {
            o.emulator = v;
            if (o.emulator != "555" && o.emulator != "565" && o.emulator != "5554" && o.emulator != "850" &&
                o.emulator != "860")
                return false;
        }
        else if (a == "--ether-address") {
            unsigned b[6];
            char sep[5];
            if (std::sscanf(v, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &b[0], &sep[0], &b[1], &sep[1], &b[2], &sep[2], &b[3],
                            &sep[3], &b[4], &sep[4], &b[5]) != 11)
                return false;
            for (int k = 0; k < 6; ++k) o.ether[k] = uint8_t(b[k]);
            o.ether_given = true;
        }
        else return false;
    }
    return true;
}

// The whole system headless on the simulator; its back-end serves the
// debug module's requests.
bool start_simulator(probe_side& p) {
    static std::istringstream input(p.o.cpu.empty() ? std::string() : "SYStem.CPU " + p.o.cpu + "\n");
    // The configuration goes into a file of its own that nobody else can
    // have prepared (mkstemps creates it, mode 0600).
    const char* tmp = std::getenv("TMPDIR");
    std::string config = std::string(tmp && *tmp ? tmp : "/tmp") + "/ksx-probe-emu-XXXXXX.ksx";
    const int fd = ::mkstemps(config.data(), 4);
    if (fd < 0) return false;
    static constexpr char text[] = "SCREEN=HEADLESS\n\nOS=\nID=ksxprobe\n\nQXI=\nSIM\n";
    const bool written = ::write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
    ::close(fd);
    if (!written) {
        std::remove(config.c_str());
        return false;
    }
    static std::ostringstream quiet;
    system_modules_reset();
    headless_side_state& h = headless();
    h.input = &input;
    h.out = &quiet;
    const screen_side side{headless_screen_driver, headless_sound_driver, headless_install_hooks};
    const int rc = program_main({"ksx-probe-emu", "-c", config}, side);
    std::remove(config.c_str());
    if (rc != 0) return false;
    p.simulator = system_state().debugger.backend.slots[slot_simulator];
    // The trace module's registers are those of the analyser that watches
    // the simulated target's bus.
    p.bus.trace_unit = module_bus().probe.trace_unit;
    trace_module_start(p);
    return p.simulator.fn != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    probe_side p;
    if (!parse_options(argc, argv, p.o)) {
        std::fprintf(stderr,
                     "usage: ksx-probe-emu [--port N] [--packlen N] [--drop P] [--dup P] [--reorder P] [--corrupt P] "
                     "[--delay MS] [--silent-after N] [--seed S] [--in-use A.B.C.D] [--refuse] [--log FILE] [--cpu NAME] [--usb PATH] [--bus-faults TEXT] "
                     "[--controller KIND[:POS]] [--cable KIND] [--core-dump BYTES] [--hiper-mute] [--sync-peer PORT]... [--broadcast NAME] "
                     "[--ether-address AA-BB-CC-DD-EE-FF] [--emulator 555|565|5554|850|860] [--memory-mode N] [--bus-ratio N] [--ext-a ADDRESS] [--ext-b ADDRESS] [--trace-module 18-23] [--trace-channel] [--stream-faults] [--trigger-download-faults]\n");
        return 2;
    }
    p.rng.seed(p.o.seed);
    emulated_probe_configure(p.bus, ("eth" + (p.o.bus_faults.empty() ? std::string() : "," + p.o.bus_faults)).c_str());
    if (!p.o.log.empty()) p.log.open(p.o.log, std::ios::app);
    if (!p.o.controller.empty() && !controller_emu_configure(p.controller, p.o.controller)) {
        std::fprintf(stderr, "ksx-probe-emu: no controller kind %s\n", p.o.controller.c_str());
        return 2;
    }
    p.controller.cable_kind = p.o.cable;
    if (p.o.trace_channel && p.o.controller.empty()) {
        std::fprintf(stderr, "ksx-probe-emu: --trace-channel sits behind a controller (--controller)\n");
        return 2;
    }
    if (!p.o.emulator.empty()) {
        // The in-circuit emulator's controller, at position 1 unless placed.
        if (p.o.controller.empty()) controller_emu_configure(p.controller, "48");
        else if (p.controller.kind != 48) controller_emu_configure(p.controller, "48:" + std::to_string(p.controller.position));
        emulator_config_build(p);
    }
    // The counter module on the probe's bus (the emulator's, or the probe
    // controller's that also sees the trace port).
    if (!p.o.emulator.empty() || !p.o.controller.empty()) {
        p.counter.present = true;
        pod_side = &p;
    }
    if (!p.o.emulator.empty()) {
        // The simulated target is the pod's part unless --cpu names another.
        if (p.o.cpu.empty()) p.o.cpu = p.o.emulator == "850" ? "850DE" : p.o.emulator;
    }
    p.controller.offer_dump = p.o.core_dump;
    if (p.log.is_open()) p.controller.log = &p.log;
    p.snoop.log = &p.log;
    p.fdx.log = &p.log;
    if (!start_simulator(p)) {
        std::fprintf(stderr, "ksx-probe-emu: the simulator did not start\n");
        return 1;
    }
    std::string error;
    int bound = 0;
    // The discovery's broadcasts reach only a socket bound to every
    // address; without them it listens on the loopback address alone.
    const bool discovery = !p.o.broadcast_name.empty() || p.o.ether_given;
    p.fd = posix_udp_open(discovery ? 0 : 0x7F000001u, p.o.port, 1 << 20, &bound, &error);
    if (p.fd < 0) {
        std::fprintf(stderr, "ksx-probe-emu: %s\n", error.c_str());
        return 1;
    }
    if (!p.o.usb.empty() && !usb_listen(p)) {
        std::fprintf(stderr, "ksx-probe-emu: cannot listen on %s\n", p.o.usb.c_str());
        return 1;
    }
    std::printf("port %d\n", bound);
    std::fflush(stdout);
    std::vector<uint8_t> d(65536);
    for (;;) {
        std::vector<pollfd> fds = {{p.fd, POLLIN, 0}, {p.usb_listen, POLLIN, 0}};
        for (const probe_side::usb_client& c : p.usb_clients) fds.push_back({c.fd, POLLIN, 0});
        const int due = snoop_emu_poll(p.snoop, snoop_target(p), probe_us(p));
        if (::poll(fds.data(), nfds_t(fds.size()), due < 0 ? 1000 : due) < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint32_t from = 0;
            int from_port = 0;
            const int n = posix_udp_receive(p.fd, d.data(), int(d.size()), 0, &from, &from_port);
            if (n < 0) return 1;
            if (n > 0) datagram(p, d.data(), size_t(n), from, from_port);
        }
        // The connections polled, newest last: a hung-up one goes.
        for (size_t i = fds.size(); i-- > 2;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            p.usb_current = i - 2;
            const ssize_t n = ::recv(fds[i].fd, d.data(), d.size(), 0);
            if (n <= 0) {
                ::close(fds[i].fd);
                p.usb_clients.erase(p.usb_clients.begin() + long(i - 2));
            } else {
                usb_transfer(p, d.data(), size_t(n));
            }
        }
        if (fds[1].revents & POLLIN) usb_accept(p);
    }
}
