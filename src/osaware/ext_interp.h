// The interpreter of extension programs: the 32-bit user-level integer
// PowerPC instructions over the extension's own address space (a text
// region that code runs from and a data region that holds the stack, the
// globals and the heap). A trap word calls the host's services; the run
// ends when a return finds the initial link register 0, when a service
// sets the PC to 0, or with an error (unknown instruction, an address
// outside both regions, the time-out). Every access is checked against the
// host images, so no code can reach host memory outside them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// Where the extension's memory lies and the host images behind it.
struct extension_layout {
    uint32_t text_start = 0;  // always 0
    uint32_t text_end = 0;    // the text length
    uint32_t data_start = 0;  // data address - 4096: the stack below the data
    uint32_t data_end = 0;    // the heap start
    uint32_t stack = 0;       // the initial stack pointer (the data address)
    const uint8_t* text = nullptr;
    size_t text_size = 0;
    uint8_t* data = nullptr;  // the persistent image, or a call's copy
    size_t data_size = 0;
};

// Error codes of a run.
enum ext_error : int {
    exe_unknown = 1,        // unknown instruction
    exe_not_implemented = 2,
    exe_register = 3,       // mfspr/mtspr of a register the interpreter does not keep
    exe_code_address = 6,
    exe_data_address = 7,
    exe_timeout = 8,
};

// XER bits.
inline constexpr uint32_t ext_xer_so = 0x80000000u, ext_xer_ca = 0x20000000u;
inline constexpr uint32_t ext_msr_ee = 0x8000u;

struct ext_interp;

struct extension_context {
    uint32_t r[32] = {};
    uint32_t pc = 0, lr = 0, cr = 0, xer = 0, ctr = 0, msr = 0;
    extension_layout layout;
    int status = 0;  // 0 the last run ended normally, 1 with an error
    ext_interp* interp = nullptr;
};

// Debugger link states.
enum ext_debugger : int { exd_none = 0, exd_attached = 1, exd_stop = 2 };

// What the interpreter asks of the host: the trap-word services, the
// message of an error, the millisecond tick, and the wait for an attached
// debugger. The defaults report through the message line and never wait.
struct ext_interp_services {
    void* owner = nullptr;
    void (*service)(void* owner, extension_context& c);
    void (*report)(void* owner, const char* text);
    uint32_t (*ticks)(void* owner);
    // Serves the debugger's requests until it releases the interpreter;
    // false when none did within the wait's limit.
    bool (*wait_debugger)(void* owner);
};
extern const ext_interp_services ext_interp_services_none;

// The process-wide part of the interpreter.
struct ext_interp {
    ext_interp_services services = ext_interp_services_none;
    uint32_t timeout_ms = 10000;
    uint32_t deadline = 0;
    extension_context* current = nullptr;  // the context of the running or last run
    int debugger = exd_none;
    bool waiting = false;
};

void ppc_interp_init(extension_context& c, ext_interp& in, const extension_layout& l);
void ppc_interp_copy(extension_context& to, const extension_context& from);

// Calls `entry` with arguments described by `signature`: 'i' a word, 's' a
// host text copied below the stack pointer, 't' and a digit n: n words
// pushed as a block whose address the register gets. Returns r3; the run's
// end is in c.status.
struct ext_arg {
    uint32_t word = 0;
    const char* text = nullptr;
};
uint32_t ppc_interp_call(extension_context& c, uint32_t entry, const char* signature, const ext_arg* args = nullptr,
                         int count = 0);
// Runs from c.pc: 0 a normal end, 1 an error.
int ppc_interp_run(extension_context& c);

// The word at an extension address (data region first, then text); error 7
// and 0 outside both.
uint32_t ppc_interp_read_word(extension_context& c, uint32_t address);
// A host pointer to `length` bytes at an extension address; the length
// actually inside the region holding the start goes to *room. Outside both
// regions: error 7 and the start of the data image (room clipped to it).
uint8_t* ppc_interp_host_address(extension_context& c, uint32_t address, size_t* room = nullptr);
// The bytes of a region holding [address, address + length), or null.
uint8_t* ext_data_range(extension_context& c, uint32_t address, uint32_t length);
const uint8_t* ext_any_range(const extension_context& c, uint32_t address, uint32_t length);
// A NUL-terminated text at an extension address, cut at `max` characters
// and at the end of its region.
const char* ext_text(extension_context& c, uint32_t address, size_t max, size_t* length);

void ppc_interp_error(ext_interp& in, int code, uint32_t value);
void ppc_interp_not_implemented(ext_interp& in, uint32_t insn);

// The debugger link: a request message (byte 0 = 16, byte 1 = 3) and the
// answer into `answer` (byte 1 = 4); the answer's length.
size_t hyper_debugger_request(ext_interp& in, const uint8_t* request, size_t length, uint8_t* answer,
                              size_t answer_room);
// Stops and waits for the debugger (state attached, waiting flag set)
// until a step or go request; false when it did not come.
bool ppc_interp_wait_debugger(ext_interp& in);

}  // namespace ksx
