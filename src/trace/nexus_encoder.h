// Our stand-in for a Nexus probe's message port: it watches the flow of an
// executed program (the instruction fetches of the simulated target, with
// the data accesses between them) and sends the program-trace messages a
// Nexus port would send for it, sampled into the raw records the trace
// hardware stores:
//   - a direct-branch message at every taken direct branch, an
//     indirect-branch message at every indirect change of flow (bclr,
//     bcctr, rfi) and at every exception (the message's address is the
//     vector; its instruction count stops before the instruction that
//     did not complete);
//   - a synchronisation message with the full address on the first
//     instruction, periodically on a direct branch, on the first program
//     message after an overflow, and where the trace resumes after a pause
//     that the program flow does not go straight through;
//   - a resource-full message after 256 instructions without a message;
//   - an error message (program-trace overrun) when the message FIFO
//     model fills, after which messages are lost until it drains.
//
// Two ports: the message port (4-bit or 12-bit samples with two MSEO bits
// each, ten bytes a record, a message starts a record) and the eight-pin
// port of trace type 256 (nine 8-bit or twenty-nine 2-bit samples with one
// end mark each, twelve bytes a record with the start flag in byte 11).
// Classic (32-bit) code is followed, and compressed code of the MPC5xx
// decompressor on the eight-pin port: the core reports each decompressed
// instruction with its compressed address, and branches into compressed
// code go as the vendor messages (59 an indirect branch, its address
// relative to the last full one; 60 and 61 a direct and an indirect
// branch with the full address, sent as sync forms); direct branches
// inside it as direct-branch messages. Data-trace messages go on the
// message port as the configuration asks (writes, reads or both): the
// first after a start or a loss with the full address (13 a write, 14 a
// read), the others with the address relative to the last one sent (5 a
// write, 6 a read); the eight-pin port sends none.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace ksx {

enum nexus_encoder_port : uint8_t {
    nep_message_4bit = 0,   // the message port, MDO2/MDO4
    nep_message_12bit = 1,  // the message port, MDO8/MDO12
    nep_eight_mdo8 = 2,     // the eight-pin port (trace type 256), 8-bit samples
    nep_eight_mdo2 = 3,     // the eight-pin port, 2-bit samples
};

inline constexpr int nexus_port_record_bytes = 12;
using nexus_port_record = std::array<uint8_t, nexus_port_record_bytes>;

// Flag bits of the records: byte 9 of a message-port record, byte 11 of an
// eight-pin record.
enum nexus_record_flag : uint8_t {
    nrf_valid = 0x01,        // message port: the record holds samples
    nrf_message_end = 0x02,  // message port, 12-bit samples: the message ends in this record
    nrf_start = 0x08,        // eight-pin port: a message starts at this record
};

// Transfer codes and error codes of the messages sent.
enum nexus_tcode : uint8_t {
    ntc_error = 8,
    ntc_direct = 3,
    ntc_indirect = 4,
    ntc_data_write = 5,
    ntc_data_read = 6,
    ntc_direct_sync = 11,
    ntc_indirect_sync = 12,
    ntc_data_write_sync = 13,
    ntc_data_read_sync = 14,
    ntc_resource_full = 27,
    ntc_compressed_indirect = 59,
    ntc_compressed_direct_sync = 60,
    ntc_compressed_indirect_sync = 61,
};
inline constexpr uint32_t nexus_ecode_program_overrun = 1;

// The source field of a message-port message (SRC): the core's own Nexus
// client, and that of the chip's DMA engine.
enum nexus_source : uint8_t { nsrc_core = 0, nsrc_dma = 1 };
inline constexpr uint8_t ntc_watchpoint = 15;

// Which data accesses go as data-trace messages.
enum nexus_data_trace : uint8_t { ndt_off = 0, ndt_read_write = 1, ndt_read = 2, ndt_write = 3 };

struct nexus_encoder_config {
    uint8_t port = nep_message_12bit;
    // Program messages after which the next direct branch is sent in its
    // sync form.
    uint32_t sync_period = 255;
    // The message FIFO in port samples (0: no FIFO model, nothing is lost)
    // and the core clocks one port sample takes (the MCKO factor). One
    // executed instruction counts as one core clock.
    uint32_t fifo_samples = 128;
    uint32_t clocks_per_sample = 2;
    // SYStem.Option PTSM: the compressed-code sync messages carry the
    // instruction count and the address in a packet of its own; off, the
    // address follows the TCODE in the first packet.
    bool ptsm = true;
    // The data accesses sent as data-trace messages (SYStem.Option DTM).
    uint8_t data_trace = ndt_off;
    // The data trace windows of the core's Nexus unit (its data trace
    // start and end addresses): with any, only the accesses inside one of
    // them, of its kind, are sent, whatever data_trace says.
    struct data_window {
        uint32_t start = 0, end = 0;
        uint8_t access = 0;  // 1 reads, 2 writes, 3 both
    } windows[2];
    uint8_t window_count = 0;
};

struct nexus_encoder {
    nexus_encoder_config config;
    bool started = false;         // the first instruction has been seen
    uint32_t previous = 0;        // the instruction fetched last
    uint32_t previous_word = 0;
    bool previous_accessed = false;  // it made a data access
    bool previous_compressed = false;  // it was compressed code
    uint32_t run = 0;             // instructions completed since the last program message, before `previous`
    uint32_t full = 0;            // the last address the port sent (U-ADDR base)
    uint32_t since_sync = 0;      // program messages since the last sync form
    bool sync_due = false;        // the next program message goes in its sync form
    uint64_t fifo = 0;            // core clocks the queued messages still take
    bool overrun = false;         // messages are being lost
    bool resumed = false;         // the trace paused before the next instruction
    bool data_synced = false;     // a data message with the full address was sent
    uint32_t data_address = 0;    // the last data address sent
    bool dma_synced = false;      // the same for the DMA client's messages
    uint32_t dma_address = 0;
    uint64_t messages = 0, lost = 0, overruns = 0;
    // The TCODEs (bit n for TCODE n) and the error codes below 64 of the
    // messages sent since the owner last cleared them.
    uint64_t tcodes_sent = 0, error_codes_sent = 0;
    std::vector<nexus_port_record> records;  // records sent and not yet taken, oldest first
};

// A new trace: the next instruction given starts it with a sync message.
void nexus_encoder_start(nexus_encoder& e, const nexus_encoder_config& config);
// The trace goes on after a pause (the recorder stopped and started again
// on the same recording): when the next instruction does not follow the
// last one, the messages of the pause count as lost (an overrun error) and
// a sync message puts the decoder on it.
void nexus_encoder_resume(nexus_encoder& e);
// The trace was switched off and on again (a trigger program's sampling):
// the next instruction starts it anew with a sync message.
void nexus_encoder_restart(nexus_encoder& e);
// The next instruction fetched (classic code: its address and word).
void nexus_encoder_fetch(nexus_encoder& e, uint32_t address, uint32_t word);
// The next instruction of compressed code: its compressed address and
// word, and whether it follows the one fetched before in the stream.
void nexus_encoder_fetch_compressed(nexus_encoder& e, uint32_t address, uint32_t word, bool sequential);
// A data access of the instruction fetched last: its address, value,
// size in bytes and direction.
void nexus_encoder_data(nexus_encoder& e, uint32_t address, uint64_t value, uint32_t width, bool write);
// A read or write of the DMA engine that its Nexus client traces (the
// client decided): a data-trace message with the DMA source, its address
// full in the first (13 or 14) and relative to the DMA's last one after it
// (5 or 6). Only the message port sends them, once the trace has started.
void nexus_encoder_dma_data(nexus_encoder& e, uint32_t address, uint64_t value, uint32_t width, bool write);
// The DMA client's watchpoint message (15) with the watchpoints hit
// (DAC1 0x1, DAC2 0x2, IAC1 0x4 ... IAC4 0x20).
void nexus_encoder_dma_watchpoint(nexus_encoder& e, uint32_t hits);

// One message as packets of (value, bits), the first one starting with the
// TCODE, sampled into records for the port (one or more records; empty
// when the message does not fit the port's records).
struct nexus_packet {
    uint64_t value;
    int bits;
};
std::vector<nexus_port_record> nexus_encode_message(uint8_t port, const std::vector<nexus_packet>& packets);

}  // namespace ksx
