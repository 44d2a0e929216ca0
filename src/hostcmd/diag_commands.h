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

struct diag_state {
    std::vector<diag_hook> hooks;  // in registration order
    // Set by DIAG with the access code below, cleared by DIAG with its first
    // word and any other rest; protected operations of the diagnostics ask
    // for it.
    bool hidden_mode = false;
    diag_callback_fn callback = nullptr;
};

diag_state& diag_hooks();
void diag_hooks_reset();

// The access code that sets the hidden diagnostic mode.
inline constexpr uint32_t diag_access_code[4] = {0x4B535844, 0x49414700, 0x2F4B4553, 0x5452454C};

// Registers a hook: 0, or -1 when the table holds diag_hooks_max hooks. A
// hook already registered (function and context) is not added again.
int diag_hook_add(diag_hook_fn fn, void* context);
// What DIAG does after its arguments: every hook in order, the hidden
// mode, then the second callback's answer (0 without one).
int diag_run_hooks(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The table of the OS device with DIAG (no softkeys).
extern const command_record diag_command_table[];

}  // namespace ksx
