// The state of the code list windows' subsystem: the system's disassembler
// (its configuration, installed settings and second-family machine) and
// the SETUP.DIS settings with the step-trace ring. Owned by the system
// record; the commands of this folder receive it.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disasm/dis_setup.h"
#include "disasm/dis_state.h"
#include "expr/expr_result.h"
#include "lists/asm_commands.h"
#include "screen/local_menu.h"

namespace ksx {

struct list_window_state;
struct hll_state;
struct symdb_state;

// The auxiliary processing unit's services the APU list windows read and
// decode through (its library's memory and disassembler). Without a unit
// library the defaults answer that the unit is not present, the emulator
// error of an absent unit library.
inline constexpr int apu_not_present = 46;
// The class an APU address without one takes in the list: the unit's
// program class.
inline constexpr uint32_t list_apu_default_class = 0x11100000;
// One instruction as the unit decodes it: its length in bytes and texts.
struct list_apu_instruction {
    int length = 0;
    std::string mnemonic, operands;
};
struct list_apu_services {
    // 1 when a unit is there, else its emulator error.
    int (*present)() = [] { return apu_not_present; };
    // Bytes per addressing unit of an APU class.
    int (*class_unit_size)(uint32_t cls) = [](uint32_t) { return 1; };
    // The unit's memory: 1, or an emulator error.
    int (*read)(const address_value& a, uint32_t length, uint8_t* out) = [](const address_value&, uint32_t,
                                                                          uint8_t*) { return apu_not_present; };
    // Decodes the instruction at a from its code bytes: 1 or an error.
    int (*decode)(const address_value& a, const uint8_t* code, list_apu_instruction* out) =
        [](const address_value&, const uint8_t*, list_apu_instruction*) { return apu_not_present; };
    // The label of an address in a column of the width (empty: none).
    std::string (*label)(const address_value& a, int width) = [](const address_value&, int) { return std::string(); };
    // The longest instruction the list reads for, and the usual length
    // (the step of a scroll upwards).
    int (*insn_length)() = [] { return 4; };
    // The unit's program counter (a byte offset in its program class).
    address_value (*pc)() = [] { return address_value{}; };
    // The address column: the address as the unit writes it.
    std::string (*address_text)(const address_value& a) = [](const address_value&) { return std::string(); };
    // The status line of a selected row: the address and its symbol.
    std::string (*status_text)(const address_value& a) = [](const address_value&) { return std::string(); };
    // The unit's pop-up menu (null: the list's own) and the address it
    // acts on, handed over on a click and as the menu opens.
    const local_menu_tables* menu = nullptr;
    void (*track)(const address_value& a) = [](const address_value&) {};
    // Whether an address lies in one of the unit's memory classes (a list
    // opened with /Track follows the tracking address only then).
    bool (*unit_address)(const address_value& a) = [](const address_value&) { return false; };
    // A double click in the breakpoint column (toggles the unit's
    // breakpoint) and on a code row (go till there, or break there while
    // the unit runs); run with the list window current.
    void (*toggle_breakpoint)(const address_value& a) = [](const address_value&) {};
    void (*code_click)(const address_value& a) = [](const address_value&) {};
};

// The Java debugger's program counter: false while Java debugging is not
// active. No Java debugging unit is part of this system: the default is
// never active.
struct list_java_services {
    bool (*pc)(address_value* out) = [](address_value*) { return false; };
};

// The address groups and bookmarks the code rows show: the group colour
// cell of an address (false: no groups), and whether a bookmark lies in
// the bytes [a, a + n). The defaults know of none.
struct list_marks_services {
    bool (*group_cell)(const address_value& a, uint32_t* cell) = [](const address_value&, uint32_t*) {
        return false;
    };
    bool (*bookmarked)(const address_value& a, uint32_t n) = [](const address_value&, uint32_t) { return false; };
};

struct code_lists {
    dis_state disasm;
    dis_setup_state setup;
    // The state records of the open list windows (each window holds a
    // pointer to its own).
    std::vector<std::shared_ptr<list_window_state>> windows;
    // The auxiliary unit of APU.List (kept by a reset, like the
    // disassembler's services).
    list_apu_services apu;
    list_java_services java;
    list_marks_services marks;  // kept by a reset
    // The expression layer a variable selection is probed in (null: none;
    // kept by a reset).
    hll_state* hll = nullptr;
    // The symbol database whose source text cache gives the source lines
    // of views that have no window of their own (null: none; kept by a
    // reset).
    symdb_state* symbols = nullptr;
    // The line assembler's addresses between commands.
    asm_command_state assembler;
};

// Back to the start-up state; the services installed in the disassembler
// are kept.
void code_lists_reset(code_lists& l);

}  // namespace ksx
