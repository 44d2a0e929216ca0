// The DIAG command and its hooks: other parts of the system register a
// hook at start-up; DIAG [a [b [c [d]]]] [/AREA name] calls every hook with
// the four numbers, and the hooks write what they have to say into the
// diagnostic message area (diag_print, screen/area.h) that DIAG chose.
//
// The command stands in a table of the OS device that is typed but never
// offered as a softkey.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// A hook: called with its context and the four numbers of DIAG.
using diag_hook_fn = void (*)(void* context, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// A second callback some code may set: its answer is the answer of
// diag_run_hooks.
using diag_callback_fn = int (*)(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

inline constexpr int diag_hooks_max = 100;

struct diag_hook {
    diag_hook_fn fn = nullptr;
    void* context = nullptr;
};

// The probe's firmware store as FLASHPROG reaches it (installed by the
// debugger core; the defaults answer as a system without a probe).
struct probe_firmware_hooks {
    // The link the probe is connected through: 0 none, 1 USB, 2 the
    // second Ethernet link.
    int (*connected_link)();
    // The image in pieces over that link: 0 done, 1 failed.
    int (*usb_write)(const uint8_t* image, uint32_t length);
    int (*eth_write)(const uint8_t* image, uint32_t length);
    // The protected request with six bytes; the probe's answer.
    int (*special_request)(const uint8_t* bytes);
};
extern const probe_firmware_hooks probe_firmware_default_hooks;

struct diag_state {
    std::vector<diag_hook> hooks;  // in registration order
    // DIAGOPT's word; bit 0 switches the parser's dump on.
    uint32_t option_word = 0;
    // Set by DIAG with the access code below, cleared by DIAG with its first
    // word and any other rest; protected operations of the diagnostics ask
    // for it.
    bool hidden_mode = false;
    diag_callback_fn callback = nullptr;
    // The last time TDIAG or UDIAG measured, in microseconds (DIAG.TDIAG()).
    uint32_t tdiag_us = 0;
    // The two result words of DIAG.VALUE(): the first is the answer of the
    // last DIAG, the second the number of blocks the last FDIAGW wrote or
    // FDIAGR checked.
    uint32_t result[2] = {};
    // TDIAG of a script line whose command asks to be run again (WAIT):
    // the measurement runs from the line's first run to its last.
    const void* tdiag_line = nullptr;
    uint32_t tdiag_start_us = 0;
    probe_firmware_hooks firmware = probe_firmware_default_hooks;
};

diag_state& diag_hooks();
void diag_hooks_reset();

// The access code that sets the hidden diagnostic mode.
inline constexpr uint32_t diag_access_code[4] = {0x4B535844, 0x49414700, 0x2F4B4553, 0x5452454C};
// The check value of FLASHPROG's protected request.
inline constexpr uint32_t flashprog_check_value = 0x5A17C0DE;

// Registers a hook: 0, or -1 when the table holds diag_hooks_max hooks. A
// hook already registered (function and context) is not added again.
int diag_hook_add(diag_hook_fn fn, void* context);
// What DIAG does after its arguments: every hook in order, the hidden
// mode, then the second callback's answer (0 without one).
int diag_run_hooks(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The block of the file-layer tests: FDIAGW writes blocks of this size and
// FDIAGR checks them. Block i holds i at byte 8 as a little-endian word
// and, from byte 12, as eight hexadecimal digits; the rest is zero.
inline constexpr uint32_t fdiag_block_size = 16384;
void fdiag_block_fill(uint8_t* block, uint32_t index);

// The table of the OS device with the diagnostic commands (no softkeys).
extern const command_record diag_command_table[];

// DIAG.TDIAG() and DIAG.VALUE() before the module-bus functions and the
// host's table (installed as the main function table).
struct expr_function_record;
const expr_function_record* diag_function_rows();

}  // namespace ksx
