// The device registry. The system hosts several devices at once (the OS
// device "::", the debugger "B::", the EPROM simulator "QSL::", the stimulus
// generator "S::"/"VOR::", the logic-analyser probe "SX::"), each with its
// prompt, command tables and hooks. The registry is a fixed, null-terminated
// list of 16 record pointers, the OS device first; its order is the order of
// every hook walk. At start-up colliding devices are renamed and the table of
// device prompts is built; the OS device's top table includes it.
#pragma once
#include <cstdint>

#include "core/command_table.h"

namespace ksx {

struct expr_function_record;

struct device_record {
    uint32_t flags = 0;
    uint32_t device_word = 0;
    int32_t interface_type = 0;
    int32_t remote_slot = 0;
    char prompt[16] = {};
    char long_prompt[16] = {};
    const char* help_prefix = "";
    char short_name[16] = {};
    char name[16] = {};
    char softkey_label[16] = {};
    void (*on_reserved_a)() = nullptr;
    // mode 0: refresh of the state line; mode 1: write the state-line text.
    int (*on_state_line)(int mode, char* out) = nullptr;
    const char* state_line_topic = nullptr;
    void (*on_reserved_b)() = nullptr;
    void (*on_pass_end)(int full) = nullptr;
    void (*on_pass_begin)() = nullptr;
    void (*on_start)() = nullptr;
    void (*on_exit)() = nullptr;
    int (*on_event)(int32_t code) = nullptr;
    cmd_handler on_prefix = nullptr;
    const command_record* commands = nullptr;
    const expr_function_record* functions = nullptr;
    int32_t variant = 0;
    const char* title = "";
    // The device's own state (the debugger's request ring, target and
    // settings ...), set by the program that owns it; its hooks and handlers
    // reach it through the record.
    void* state = nullptr;
};

// The fixed texts and words of a device record.
struct device_texts {
    const char* prompt;
    const char* long_prompt;
    const char* help_prefix;
    const char* short_name;
    const char* name;
    const char* softkey_label;
    const char* state_line_topic;
    const char* title;
    uint32_t device_word;
    int32_t interface_type;
    int32_t remote_slot;
    int32_t variant;
};
void device_record_init(device_record& d, const device_texts& t);
// Fills every hook slot the device leaves null with one that does nothing
// (the pass hooks only with `pass_hooks`), and the prefix keyword with the
// shared handler that selects the device of the matched prompt record.
void device_record_default_hooks(device_record& d, bool pass_hooks);
// The handler of a device-prompt record: finds the device whose short name
// the record carries (the OS device for the empty name) and executes the
// rest of the line for it.
void device_prefix_keyword(const cmd_call& call);

constexpr int device_registry_size = 16;

struct devices_state {
    device_record* registry[device_registry_size] = {};
    // The device-prompt table: two fixed OS records, up to 13 built ones and
    // the end record.
    command_record prefix_table[device_registry_size] = {};
    device_record* current = nullptr;
    device_record* last_shown = nullptr;
    // The expression parser's table of special functions: the current
    // device's (device_activate_tables).
    const expr_function_record* active_functions = nullptr;
    // Pass counters that other parts use to age their caches.
    int32_t pass_counters[4] = {};
    // Module-bus ownership.
    void* (*bus_owner)(int code) = nullptr;
    int32_t bus_value = 0;
    char bus_label[32] = " ZEMBAL  ";
};

devices_state& devreg();
// The table of device prompts (built by device_registry_setup), which the
// OS device's top table includes.
const command_record* device_prefix_table();
// Empties the registry and the prefix table (tests and start).
void device_registry_reset();
// Puts a device into the next free registry slot; returns the slot or -1.
int device_register(device_record* rec);

void device_registry_setup();
void* devices_pass_end(int full);
void devices_pass_begin();
void devices_start();
void devices_exit();
void devices_broadcast_event(int32_t code);
int devices_offer_event(int32_t code);
int devices_collect_titles(const char** out);
device_record* device_choose_default();
// Whether the table is the top command table of a registered device other
// than the OS device (such a table falls back to the OS device's commands).
bool device_is_top_table(const command_record* table);
// Makes a device current and its tables active (the command language's
// service does the second).
void device_activate_tables(device_record* dev);
// The prefix keyword of a device: the device becomes current, and the
// command language runs the rest of the line in its top table.
void device_prefix_execute(device_record* dev);
device_record* device_current();
device_record* device_os();

using module_bus_callback = void* (*)(int code);
module_bus_callback module_bus_take(module_bus_callback cb, int32_t value, const char* label);
void* module_bus_release();
void module_bus_owner_notify(int code);

}  // namespace ksx
