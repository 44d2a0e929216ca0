// Our stand-in for the trace ports of the cores without Nexus: it watches
// the flow of an executed program (the instruction fetches of the simulated
// target, each telling that the one before it completed) and makes the
// records a trace probe samples from the core's status pins:
//   - queue status (MPC5xx, MPC8xx): per instruction the queue's status
//     (sequential, branch taken or not, indirect branch, exception), the
//     record after a change of flow holding the take-back count (none);
//     the target of an indirect change of flow and the first instruction
//     come as show cycles with the flow-target and burst-end bits;
//   - show cycles (the same cores clocked twice): the fetch of every
//     instruction that completes shown with its address, the burst-end bit
//     on each, the flow-target bit on the first and on the target of every
//     indirect change of flow;
//   - the PPC403 trace status: per instruction its execution status and,
//     in the low bits of every second record, the serial channel carrying
//     new program addresses and the values moved into LR and CTR;
//   - the PPC405 trace status: the same in the first of two slots, the
//     serial channel in nibbles with its control values, opened by a
//     synchronisation message (program address, LR and CTR) that follows
//     the values of the first instructions it covers;
//   - the PPC440 trace status: groups of four records, the first with the
//     execution status of one trace cycle (instructions completed, the
//     taken flags of its branches, an exception or return), every group's
//     first record one unit of a message stream (branch targets, values
//     moved into LR, MSR and PID, new addresses, synchronisation).
// One record a core cycle that completes an instruction (and the extra
// records of the protocols); the probe stores them in its module memory.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace ksx {

enum status_port_kind : uint8_t {
    spk_none = 0,
    spk_queue_status = 1,
    spk_show_cycles = 2,
    spk_ppc403 = 3,
    spk_ppc405 = 4,
    spk_ppc440 = 5,
};

// A record: bytes 0-3 the shown fetch address (little-endian), byte 4 the
// status byte the core drives (byte 7 its high byte where the port has
// more than eight lines), byte 5 the record flags, byte 6 the shown
// transfer's size in bytes; the rest 0. Twelve bytes, as the module stores
// the other simulated ports' records.
inline constexpr int status_port_record_bytes = 12;
using status_port_record = std::array<uint8_t, status_port_record_bytes>;
enum status_record_byte : int { srb_address = 0, srb_status = 4, srb_flags = 5, srb_size = 6, srb_status_high = 7 };
enum status_record_flag : uint8_t { srf_show_cycle = 0x01 };

// Bits of the queue-status and show-cycle status byte.
enum queue_status_bit : uint8_t {
    qsb_continues = 0x20,     // a show cycle continues
    qsb_flow_target = 0x40,   // the record carries a program address (a flow target)
    qsb_burst_end = 0x80,     // the sample ends a burst
};
// The queue's status in the low three bits.
enum queue_status_code : uint8_t {
    qsc_none = 0,
    qsc_sequential = 1,
    qsc_not_taken = 2,
    qsc_vsync = 3,
    qsc_exception = 4,
    qsc_indirect = 5,
    qsc_direct = 6,
};

struct status_port_encoder {
    uint8_t kind = spk_none;
    bool started = false;
    uint32_t previous = 0, previous_word = 0;  // the instruction fetched last
    uint64_t index = 0;                          // records made so far
    bool shown_target = false;                   // show cycles: the instruction fetched last is a flow target
    // The serial channel (PPC403, PPC405): the data of future records, and
    // the record where the next value may start.
    std::map<uint64_t, uint8_t> serial;
    uint64_t serial_next = 0;
    // PPC405: the first slot of the pair at `index` is filled, the record
    // waits for the second.
    bool pair_open = false;
    uint8_t pair_status = 0;
    // PPC405: the opening message waits until the instructions it covers
    // are known (the decoder checks them, and finds the values they moved
    // right before the message): its point, what it reports, and the
    // check's progress and values counted.
    bool opening = false;
    uint64_t opening_point = 0;
    uint32_t opening_address = 0, opening_lr = 0, opening_ctr = 0;
    int opening_progress = 0, opening_values = 0;
    // PPC440: the trace cycle being filled (its first record at `index`):
    // instructions, the taken flags of its branches in order, branches; the
    // link and indirect-target values the decoder holds (partial values
    // update them); the MSR image and process id last sent.
    bool cycle_open = false;
    uint32_t cycle_count = 0, cycle_taken = 0, cycle_branches = 0;
    uint32_t link_base = 0, indirect_base = 0;
    bool indirect_known = false;
    // The general registers of the running core (the values an mtmsr or
    // mtspr moved); null reads 0.
    uint32_t (*gpr)(void* context, int n) = nullptr;
    void* gpr_context = nullptr;
    std::vector<status_port_record> records;  // made and not yet taken, oldest first
};

// A new trace of the kind: the next instruction given starts it. The
// records already made stay, and the new trace goes on after them.
void status_port_start(status_port_encoder& e, uint8_t kind);
// The next instruction fetched (its address and word); `lr` and `ctr` are
// the registers as the instruction fetched before left them.
void status_port_fetch(status_port_encoder& e, uint32_t address, uint32_t word, uint32_t lr, uint32_t ctr);
// The core stops: the serial channel sends what it still holds in
// records without an instruction.
void status_port_drain(status_port_encoder& e);

}  // namespace ksx
