// Probe request dispatch: every request for the probe hardware goes out
// through `probe_link_send` over the device link in use, optionally
// word-run coded, and comes back in place in the request record. Small
// wrappers bind each kind of probe module to its driver function and
// module address; the debug module's (functions 7 and 8) serve as the
// target back-end of a probe whose scan found a debug module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debug/link_request.h"
#include "link/probe_eth_link.h"

namespace ksx {

struct debugger_state;

// Driver functions of the requests.
enum driver_function : uint8_t {
    dfn_adapter = 0,
    dfn_probe = 2,
    dfn_vor = 3,
    dfn_module_df7 = 7,
    dfn_module_df8 = 8,
    dfn_trace = 17,
    dfn_controller = 18,
    dfn_adapter_df19 = 19,
    dfn_adapter_df22 = 22,
    dfn_sx = 24,
    dfn_kordian = 25,
};

// Small return values of the send routine.
inline constexpr int probe_send_driver_failed = 14;
inline constexpr int probe_send_lock_failed = 15;
inline constexpr int probe_send_absent = 16;
// The main module: no module (-1).
inline constexpr uint32_t probe_main_module = 0xFFFFFFFFu;
// Adapter request codes (function 0 to the main module).
enum adapter_request_code : uint8_t { arc_status = 0, arc_version = 1, arc_query = 3 };
inline constexpr uint32_t adapter_identification_size = 17;

// Sends one request; the reply length (the reply overwrites the record),
// or a small value with result 255 when the link failed or is closed.
int probe_link_send(uint8_t function, link_request& r, request_length_word length, uint32_t module_address);

// The wrappers.
int zembal_request(link_request& r, request_length_word length, uint32_t module_address);
int probe_handler_df7(void* backend, link_request& r, request_length_word length, uint32_t module_address);
int probe_handler_df8(void* backend, link_request& r, request_length_word length, uint32_t module_address);
int zembal_request_probe(void* backend, link_request& r, request_length_word length, uint32_t module_address);
// The first controller module of the scan (`backend` is the debugger);
// the module address given is not used.
int zembal_request_controller(void* backend, link_request& r, request_length_word length, uint32_t module_address);

// Adapter queries: the status code (0-17); the 17 identification bytes
// (the device list; first byte 0xFF when the query failed); the protocol
// version check (true when it matches).
int zembal_adapter_status();
void zembal_query_adapter(uint8_t out[adapter_identification_size]);
bool zembal_version_check();

// The adapter's device list for the module scan (a debugger service).
void probe_device_list(debugger_state& d, uint8_t* kinds, int max);

}  // namespace ksx

namespace ksx {

// The probe's link statistics (link-control function 5): the 7 words;
// false when no link is up or the request failed.
bool probe_link_statistics_fetch(uint32_t words[7]);
// The link counters by index (RESYNC, RETRY, ERROR, SEND, RECV, COL,
// KBYTE): the probe's words, RETRY with the host's repeated
// re-synchronisations added, KBYTE in KByte.
void probe_link_counters_now(uint32_t counters[7]);
// IFCONFIG: the probe's Ethernet configuration record (link-control
// function 6; the defaults without a device link) and the link's text; the
// save (function 7) of the 32-byte write record. The layouts are in
// link/probe_wire.h.
std::string probe_ifconfig_read(uint8_t record[48]);
bool probe_ifconfig_write(const uint8_t record[32]);
// IFTEST's result line.
std::string probe_iftest(int mask);

// Stream reception for the trace hardware, over the Ethernet link only:
// n when the link's receive buffer could be made at least n × 12,000
// bytes, else 0 (at once without an open Ethernet link, or with NOWARP).
int probe_link_reserve_stream_buffer(int n);
// The trace set-up's question: the blocks one streamed upload may carry
// (the reservation above), kept as the link's stream depth.
int probe_link_stream_capacity(int n);
// Installs (or, with none, removes) the stream handler; takes one stream
// message (1 delivered, -1 failed: the handler was told and removed, 0
// none installed).
void probe_link_stream_install(probe_stream_handler handler, void* context);
int probe_link_stream_step();

}  // namespace ksx
