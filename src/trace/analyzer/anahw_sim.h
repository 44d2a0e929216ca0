// A simulated trace probe: the trace modules and the second-channel probe
// as the analyser back-end sees them through `anahw_probe`.
//
// The simulated hardware records the bus cycles it is fed (the simulator's
// fetches, reads and writes) while its recorder runs: a module B memory of
// 16-byte entries with a Gray-coded time counter, or the second-channel
// probe's list of 20-byte records that it sends as compressed 512-record
// blocks. It answers the module requests and second-channel messages the
// back-end sends and keeps what it was told (control bits, setup bytes,
// configuration data) so that tests can look.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_sim_comparators.h"
#include "trace/analyzer/anahw_sim_trigger.h"

namespace ksx {

enum anahw_sim_cycle : int { asc_fetch = 0, asc_read = 1, asc_write = 2 };

// How the probe's bus adapter samples the target's bus: the 60x-style
// signals, or the pins of a family-C part (C4: its 24-bit form; the
// address-only C4 adapter samples the address lines and the show-cycle
// strobe, not the data lines).
enum anahw_sim_bus_form : uint8_t {
    asb_60x = 0,
    asb_family_c = 1,
    asb_family_c4 = 2,
    asb_dram = 3,
    asb_family_c4_address = 4,
};
// The bus adapter of a family-C part.
inline constexpr int anahw_sim_family_c_adapter = 17;
// The address-only adapter of a C4 part: its records are program flow
// (addresses and the cycle kind), the opcodes stay in target memory.
inline constexpr int anahw_sim_family_c4_address_adapter = 16;

struct anahw_sim_module {
    int code = 21;
    uint32_t depth = 131072;
    std::vector<std::array<uint8_t, 16>> memory;
    uint32_t position = 0;       // the entry written next
    bool wrapped = false;
    bool recording = false;
    bool full = false;           // stopped at the end of a STACK recording
    uint8_t control[16] = {};
    std::vector<uint8_t> setup;  // the last setup bytes
    std::vector<uint8_t> config; // configuration data received
    bool config_ok = false;
    uint32_t config_loads = 0;
    uint32_t tdelay = 0;
    uint32_t remaining_after_trigger = 0;
    bool triggered = false;
    uint8_t clock[3] = {};
    uint32_t filter_requests = 0;
    std::map<uint32_t, std::array<uint8_t, 5>> scratch;  // test memory, by entry address
    uint32_t stuck_bits = 0;     // bits that read back 0 in the test memory (a faulty module)
    uint32_t requests[32] = {};  // requests seen, by code
};

// An HT (history) recording beside the analyser's own: by its mode,
// TRACE keeps every bus cycle while the recorder runs, SELECTIVE the
// cycles the trigger program samples, PRESTORE those and the cycle before
// each; the newest anahw_ht_depth are kept, as 32-byte raw records. The
// simulated analyser keeps one on the host, the second trace channel's
// recorder one on the probe, by these same rules.
// (anahw_ht_mode and anahw_ht_depth: anahw.h)
struct anahw_ht_recorder {
    std::vector<std::array<uint8_t, 32>> ring;
    uint64_t written = 0;
    std::array<uint8_t, 32> previous{};
    bool previous_kept = true;
};
void anahw_ht_clear(anahw_ht_recorder& h);
void anahw_ht_keep(anahw_ht_recorder& h, const std::array<uint8_t, 32>& rec);
// One bus cycle while the recorder runs; `selected`: the trigger program
// sampled it.
void anahw_ht_cycle(anahw_ht_recorder& h, uint8_t mode, const std::array<uint8_t, 32>& rec, bool selected);
// The records kept, and record i of them (0 the oldest).
uint32_t anahw_ht_stored(const anahw_ht_recorder& h);
const std::array<uint8_t, 32>& anahw_ht_record(const anahw_ht_recorder& h, uint32_t i);

struct anahw_sim_probe {
    std::vector<uint8_t> slots;  // module codes, slot 0 first
    // The last 64-bit beat's first word as the trigger program took it:
    // its second word is the same bus tenure, sampled as that word was.
    bool beat_open = false;
    uint32_t beat_address = 0;
    bool beat_sample = false;
    uint8_t beat_marks = 0;
    // The cycle just recorded is a beat's first word whose second word
    // follows (anahw_width_beat_continues): a beat is one bus transfer, so
    // a STACK or LEASH recording that reaches its SIZE on the first word
    // keeps the second as well and stops after the beat, one record past
    // SIZE; a memory with room for one record only stops before the beat.
    bool beat_continues = false;
    bool answers = true;         // the adapter answers the identification request
    int adapter_code = 0x60;
    anahw_sim_module modules[2];
    // Second channel.
    bool aux = false;
    int fpga_kind = 1, fpga_info = 0;
    uint32_t aux_capacity = 65536;
    std::vector<std::array<uint8_t, 20>> aux_records;  // ring of aux_capacity
    uint64_t aux_written = 0;
    uint32_t aux_recordings = 0;  // the recordings begun (each reset)
    bool aux_running = false;
    uint32_t aux_uploads = 0;
    uint32_t logic_bytes = 0;
    std::vector<uint8_t> port_setup;
    // The on-chip trigger compiler's last level images (4,096 bytes, with
    // the reset flag it came under) and counter set-up (33 bytes), and the
    // times each was taken.
    std::vector<uint8_t> table, params;
    uint8_t table_subcode = 0;
    uint32_t onchip_images_taken = 0, onchip_setups_taken = 0;
    // Streams: packets queued by a stream request, one delivered per poll.
    bool streams = false;
    std::vector<std::vector<uint8_t>> stream_queue;
    bool stream_open = false;
    anahw_probe::stream_callback stream_cb = nullptr;
    void* stream_owner = nullptr;
    uint32_t drop_packets = 0;   // the next packets polled are lost
    uint32_t stream_requests = 0;
    // The second channel's recorder state as the probe reports it in the
    // status poll's trace status byte (anahw_run_state): ARM while it
    // records, BREAK when a STACK or LEASH recording filled its SIZE.
    uint8_t aux_state = 0;
    // The recording mode and SIZE of the last set-up body (message 81/0):
    // a STACK or LEASH recording stops at SIZE records (the capacity when
    // 0), and LEASH also stops the target.
    uint8_t aux_mode = 0;
    uint32_t aux_size = 0;
    // Threshold model: inputs toggle between these codes.
    int high_edge_code = 24, low_edge_code = 235;
    int threshold_code = -1;
    // The second channel's 32-byte raw records (uploaded 128 at a time in
    // the byte-plane code), kept beside the 20-byte records.
    std::vector<std::array<uint8_t, 32>> raw32;
    std::vector<uint8_t> setup_body;           // the last full set-up body (message 81)
    // The second channel's HT recording, by the HT mode of the last set-up
    // body; uploaded by message 80/2 (anahw_messages.h).
    uint8_t aux_ht_mode = 0;
    anahw_ht_recorder aux_ht;
    std::vector<uint32_t> table_words;         // the image table downloaded in word-coded pieces
    std::vector<uint32_t> header_words;        // the header table, the same way
    std::vector<uint8_t> params56;             // the last 56-byte block
    // The trigger program the second channel took (with the 56-byte block,
    // from the two tables before it): the one its recorder starts from.
    bool program_downloaded = false;
    anahw_sim_trigger_unit downloaded;
    uint32_t programs_taken = 0, programs_refused = 0;
    // The second channel's trigger: TDELAY (set-up body) more records, then
    // the recording stops.
    bool aux_triggered = false;
    uint32_t aux_after_trigger = 0;
    uint64_t cycle_counts[4] = {};             // cycles seen: all, fetches, reads, writes
    uint32_t bad_pieces = 0;                   // word-coded pieces refused (malformed, too large)
    // Recordings the modules started (a stopped recorder told to run), and
    // the times their memory was cleared (a recording begun anew).
    uint32_t recording_starts = 0;
    uint32_t recording_clears = 0;
    // The trigger bus pulses of the DMA Nexus client's BusTrigger watchpoints.
    uint32_t dma_bus_pulses = 0;
    // The simulated time base: picoseconds of the last cycle fed.
    uint64_t now_ps = 0;
    // The downloaded trigger program: which cycles are recorded, where the
    // recording triggers or ends.
    anahw_sim_trigger_unit trigger;
    // The PowerQUICC II trace module's address comparators COMP0 and COMP1.
    anahw_sim_comparator_unit comparators;
    // The MPC5xx/8xx trace module's watchpoint inputs.
    anahw_sim_watchpoint_unit watchpoints;
    // The program asked to stop the target (cleared by whoever stops it).
    bool break_requested = false;
    // The bus adapter's sample form, and for family C the target's chip
    // selects (which chip select an address drives, which upper address
    // pins are address lines).
    uint8_t bus_form = asb_60x;
    anahw_chip_selects chip_selects;
    // The DRAM bus form: a module pair, the second module on the SDRAM
    // controller's multiplexed address lines.
    anahw_dram_controller dram;
    // The DRAM form of module B's trigger list (request 18 beginning with
    // register 2), as the pair's comparators hold it: row and column value
    // words and their care words (a clear care bit is compared; column bit
    // 13 is the bank bit).
    struct {
        bool loaded = false;
        bool enable[2] = {};
        uint32_t row_value[2] = {0xFFFF, 0xFFFF}, row_care[2] = {0xFFFF, 0xFFFF};
        uint32_t column_value[2] = {0x3FFF, 0x3FFF}, column_care[2] = {0x3FFF, 0x3FFF};
    } dram_trigger;
    // The compare-record form of that list: each comparator's address value
    // and care word (a set care bit is compared).
    struct {
        bool loaded = false;
        bool enable[2] = {};
        uint32_t value[2] = {}, care[2] = {};
    } compare_trigger;
};

// The probe interface of a simulated probe.
anahw_probe anahw_sim_interface(anahw_sim_probe& p);
// One bus cycle seen by the probe.
// `width` is the transfer size in bytes; with anahw_width_second_word the
// cycle is a fetch beat's second data word (address: the beat's); with
// anahw_width_beat_continues a beat's first word whose second word
// follows on the same transfer.
inline constexpr uint32_t anahw_width_second_word = 0x100;
inline constexpr uint32_t anahw_width_beat_continues = 0x200;
bool anahw_sim_capture(anahw_sim_probe& p, uint32_t address, uint32_t data, int kind, uint64_t time_ps,
                       uint32_t width = 4);
// What the downloaded trigger program decides for a cycle (every cycle
// recorded while no program is loaded or nothing records), and the
// decision's trigger, end of recording and program break carried out.
anahw_trigger_result anahw_sim_decide(anahw_sim_probe& p, uint32_t address, uint32_t data, int kind, uint64_t time_ps,
                                      uint32_t width = 4);
void anahw_sim_obey(anahw_sim_probe& p, const anahw_trigger_result& decided);
// Whether a module records.
bool anahw_sim_recording(const anahw_sim_probe& p);
// The LEASH: the recorders stop where they are (the memory is not full)
// and the target is asked to stop (`break_requested`).
void anahw_sim_leash(anahw_sim_probe& p);

// The first trace module's registers as the probe's module bus reaches
// them: bytes 0-15 the control registers (7 the recorder's switch, which
// reads 0 once the recorder has stopped, 15 its clear). False for an
// offset that is no register.
inline constexpr uint32_t anahw_sim_control_registers = 16;
bool anahw_sim_register_read(const anahw_sim_probe& p, uint32_t offset, uint8_t* out);
bool anahw_sim_register_write(anahw_sim_probe& p, uint32_t offset, uint8_t value);
// One 12-byte record of the Nexus message port (nexus_encoder.h) into every
// recording module: the record and the low 32 bits of the Gray-coded time.
void anahw_sim_capture_message(anahw_sim_probe& p, const uint8_t* record, uint64_t time_ps);
// The trigger event: recording goes on for TDELAY more records, then stops.
void anahw_sim_trigger(anahw_sim_probe& p);
// The raw bytes 0-11 of a captured cycle (the sampled bus signals): the
// address in bytes 0-3, the transfer type in byte 5, the data word in bytes
// 7, 8, 9 and 4 (low byte first), and in byte 6 the valid bit, the
// data-sampled bit and the transfer size (bits 4-7); byte 10 bits 3-5 the
// trigger program's marks A, B and C.
std::array<uint8_t, 12> anahw_sim_raw(uint32_t address, uint32_t data, int kind, uint32_t width = 4,
                                      uint8_t marks = 0);
// The raw bytes 0-11 a family-C bus adapter samples for a cycle: address
// and data lines bit-reversed and scattered as the family's pins lie, the
// size and direction in r5 and r3, the chip select driven in r3 bits 0-3
// (4: none of the chip selects with a base), and the program-fetch line in
// r3 bit 5. The C4 form carries 24 address lines and marks data cycles in
// r2 bit 5; the address-only form of it leaves the data lines 0 and marks
// every cycle with the show-cycle strobe in r1 bit 4.
std::array<uint8_t, 12> anahw_sim_raw_c(uint32_t address, uint32_t data, int kind, uint32_t width,
                                        const anahw_chip_selects& cs, bool c4, bool address_only = false);
// The raw bytes the two modules of a pair sample on a DRAM bus: the first
// the eight data lanes (r0-r3, r5-r8; the byte at offset k of the double
// word on lane k), the second the row, bank bit, column and bank chip
// select the controller put on its lines, the byte enables and the cycle
// (the layout trace_pair_decode reads). An address in no bank is sampled
// on bank 0 with its offset cut to the bank.
void anahw_sim_raw_dram(uint32_t address, uint32_t data, int kind, uint32_t width, const anahw_dram_controller& c,
                        std::array<uint8_t, 12>& first, std::array<uint8_t, 12>& second);
// The 32-byte raw record of a captured cycle (time stamp, data bytes
// reversed, flags, address, cycle flags, lane code).
std::array<uint8_t, 32> anahw_sim_raw32(uint32_t address, uint32_t data, int kind, uint64_t time_ps);
// Compresses `count` 20-byte records into the second channel's block form.
std::vector<uint8_t> anahw_sim_compress(const uint8_t* records, uint32_t count);

}  // namespace ksx
