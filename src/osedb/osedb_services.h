// The debug services of the OSE debug client: each sends a request signal
// to a connected target, waits for its answer and turns it into a result
// for the host. A time-out or a receive failure means the target is lost:
// it is disconnected, the host is told and the entry removed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "osedb/osedb_client.h"

namespace ksx {

inline constexpr size_t osedb_write_piece = 1000;
inline constexpr size_t osedb_max_bp_conditions = 8;
inline constexpr size_t osedb_max_sections = 32;
inline constexpr size_t osedb_list_step = 10;

// The access word the debugger uses for memory.
inline constexpr uint32_t osedb_memory_access = 65537;

// Process state bits and their names, in the order a state text shows them.
enum osedb_process_state : uint32_t {
    ose_state_receive = 0x1,
    ose_state_delay = 0x2,
    ose_state_semaphore = 0x4,
    ose_state_fast_semaphore = 0x8,
    ose_state_remote = 0x10,
    ose_state_stopped = 0x20,
    ose_state_intercepted = 0x40,
    ose_state_running = 0x400,
    ose_state_ready = 0x800,
};
struct osedb_state_name {
    uint32_t bit;
    const char* name;
};
inline constexpr osedb_state_name osedb_state_names[] = {
    {ose_state_running, "Running "},     {ose_state_intercepted, "Intercepted "},
    {ose_state_stopped, "Stopped "},     {ose_state_semaphore, "Semaphore "},
    {ose_state_fast_semaphore, "Fast Semaphore "}, {ose_state_remote, "Remote "},
    {ose_state_ready, "Ready"},          {ose_state_receive, "Receive"},
    {ose_state_delay, "Delay"},
};

struct osedb_process_info {
    uint32_t pid = 0;
    uint32_t block_id = 0;
    uint32_t value20 = 0;     // u16 at 20 of the process signal
    uint32_t state = 0;       // state bits
    uint8_t value24 = 0;      // low 8 bits of the u16 at 24
    char name[128] = {};
};

struct osedb_block_info {
    uint32_t block_id = 0;
    uint32_t value24 = 0;
    uint32_t value32 = 0;
    char name[128] = {};
};

struct osedb_section_info {
    uint32_t words[3] = {};
    char name[32] = {};
};

struct osedb_program_info {
    uint32_t program_id = 0;
    char name[128] = {};
    uint32_t values[5] = {};  // the values at 28, 32, 36, 40, then 20
    int nsections = 0;
    osedb_section_info sections[osedb_max_sections];
};

struct osedb_reg_pair {
    uint32_t number = 0;
    uint32_t value = 0;
};

struct osedb_bp_condition {
    uint32_t kind = 0;
    uint32_t value = 0;
};

std::optional<std::vector<osedb_process_info>> osedb_list_processes(osedb_handle* h, int id);
std::optional<std::vector<osedb_block_info>> osedb_list_blocks(osedb_handle* h, int id);
std::optional<std::vector<osedb_program_info>> osedb_list_programs(osedb_handle* h, int id);

std::optional<std::vector<uint8_t>> osedb_read_memory(osedb_handle* h, int id, uint32_t access, uint32_t address,
                                                      uint32_t count);
int osedb_write_memory(osedb_handle* h, int id, uint32_t access, uint32_t address, uint32_t count,
                       const uint8_t* data);

int osedb_read_registers(osedb_handle* h, int id, uint32_t pid, osedb_reg_pair* pairs, size_t npairs);
int osedb_write_registers(osedb_handle* h, int id, uint32_t pid, osedb_reg_pair* pairs, size_t npairs);

int osedb_set_application_scope(osedb_handle* h, int id, const char* const* scope, size_t n);
int osedb_intercept(osedb_handle* h, int id, const char* const* scope, size_t n);
int osedb_resume(osedb_handle* h, int id, const char* const* scope, size_t n);

int osedb_set_bp(osedb_handle* h, int id, const char* const* scope1, size_t n1, const char* const* scope2,
                 size_t n2, uint32_t scope_word, uint32_t address, const osedb_bp_condition* conditions,
                 size_t nconditions, uint32_t* bp_id);
int osedb_clear_bp(osedb_handle* h, int id, uint32_t bp_id);
int osedb_single_step(osedb_handle* h, int id, uint32_t pid, uint32_t w0, uint32_t w1, uint32_t w2);
int osedb_notify_request(osedb_handle* h, int id, uint32_t word);

// Writes the names of the set state bits into buf; returns the end of the
// text (the place of its NUL).
char* osedb_state_text(osedb_handle* h, uint32_t state, char* buf, size_t size);

// A scope list as it goes on the wire: each text with its NUL, then one
// more NUL.
std::vector<uint8_t> osedb_scope_bytes(const char* const* scope, size_t n);

}  // namespace ksx
