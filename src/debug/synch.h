// SYnch: several running instances, each with its own target, start, step
// and stop together. The master of an action tells its peers over InterCom
// (debugger messages of unit 2) and waits until every peer acknowledged;
// a slave takes the actions its settings accept, and goes only once the
// master says every peer is ready.
//
// Message: 16, 2, 'M' (master) or 'A' (slave acknowledgement), the command
// letter; a slave's 8-byte acknowledgement adds the status byte, 0 and the
// status word (u16 LE), and status data may follow from byte 8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/remote.h"

namespace ksx {

struct debugger_state;
struct command_record;

inline constexpr int synch_peer_max = 10;
inline constexpr int synch_name_max = 80;
inline constexpr int synch_status_max = 1024;
inline constexpr uint8_t synch_message_tag = 16;
inline constexpr uint8_t synch_message_class = 2;
// The waits for acknowledgements and for the master's X.
inline constexpr int synch_wait_ms = 1000000;

struct synch_peer {
    intercom_sender to;
    std::string name;
    bool acknowledged = false;
    uint8_t status_byte = 0;
    uint16_t status_word = 0;
    std::vector<uint8_t> data;
};

enum synch_run_state : int { synch_idle = 0, synch_released = 1, synch_waiting = 2, synch_armed = 3 };

struct synch_state {
    uint8_t master_go = 0, master_break = 0, master_step = 0;
    uint8_t slave_go = 0, slave_break = 0, slave_step = 0;
    bool enabled = false;
    bool connected = false;
    std::vector<synch_peer> peers;
    // The words the simulator models and the trace side read: MASTERGO,
    // MASTERBREAK, SLAVEGO, SLAVEBREAK as applied (0 while disabled).
    uint8_t applied[4] = {};
    volatile int waiting_acks = 0;
    volatile int waiting_x = 0;
    bool exchange_pending = false;
    // A step the probes release together: the master waits for the release
    // (the slaves' status) before it looks for the step's stop.
    volatile int awaiting_release = 0;
    int run_state = synch_idle;
    int hardware_kind = 0;
    // The master's letter of the go or step being started (0: none).
    char notified = 0;
    // The acknowledgement being prepared and its master.
    uint8_t ack[8] = {};
    int ack_length = 0;
    intercom_sender ack_to;
    // Messages sent, by kind, for the window's diagnostics.
    uint32_t sent = 0;
};

synch_state& synch();
void synch_reset_state();

// 1 when the letter went to the peers.
int synch_master_notify(char letter);
// After a go or step was prepared (flags of the go).
void synch_master_wait(debugger_state& d, uint32_t flags);
void synch_master_release();
// Waits until the master released the coupled step (error 2 when that
// does not come in time).
void synch_release_wait(debugger_state& d);
// Sends the prepared acknowledgement (8 bytes when forced).
void synch_flush(bool force = false);
// The InterCom receiver of unit 2.
void synch_message_receive(const uint8_t* message, int length, const intercom_sender& from);
// "synch: " and the active settings.
std::string synch_settings_text();
// The STOre lines of the group.
std::vector<std::string> synch_store_lines();

extern const command_record synch_group_record[];

}  // namespace ksx
