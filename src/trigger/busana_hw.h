// The bus analyzer's trigger hardware as the trigger compiler reaches it:
// the analyser's state byte and change flags, its hardware revision, and
// the download of its tables (table 0 the 56-byte setup block, table 1 the
// trigger-RAM images) in messages of at most 8,192 bytes that each carry
// their offset and length.
//
// The probe with the bus analyzer is not part of this machine. This record
// stands in for it: a download lands in `tables` (the bytes the probe would
// hold), each message is kept in `messages`, and arming, stopping and
// aborting the recording only change the state byte and count the calls.
// The front end and the tests read it the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

// Analyser change flags: the views rebuild what depends on the set-up.
enum analyzer_change_flag : uint32_t {
    acf_trigger_settings = 0x20,
    acf_program_data = 0x400,
};
enum analyzer_state_value : uint8_t { ast_off = 0, ast_armed = 1, ast_stopped = 2 };

enum analyzer_table : int { atb_setup = 0, atb_ram = 1 };
constexpr size_t anahw_message_max = 8192;
constexpr uint8_t anahw_message_type = 83;

struct anahw_message {
    uint8_t type = anahw_message_type;
    int table = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The analyser's recorder when one is connected: whether it is armed,
// and stopping, discarding and arming its recording. Without it only the
// state byte changes.
struct busana_recorder {
    void* context = nullptr;
    bool (*armed)(void* context) = nullptr;
    void (*stop)(void* context) = nullptr;
    void (*abort)(void* context) = nullptr;
    void (*arm)(void* context) = nullptr;
};

struct busana_hardware {
    int revision = 4;
    uint8_t state = ast_off;
    uint32_t change_flags = 0;
    std::vector<uint8_t> tables[2];
    std::vector<anahw_message> messages;
    int arms = 0;
    int breaks = 0;
    int aborts = 0;
    busana_recorder recorder;  // kept across resets
};

void busana_hardware_reset(busana_hardware& h);
// Downloads a table in messages of at most anahw_message_max bytes.
void anahw_download_table(busana_hardware& h, int table, const uint8_t* data, size_t count);
// The analyser state byte is 1 (armed): the recorder's when connected.
bool trace_analyzer_armed(const busana_hardware& h);
void trace_analyzer_arm(busana_hardware& h);
void trace_analyzer_break(busana_hardware& h);
void trace_analyzer_abort(busana_hardware& h);

}  // namespace ksx
