/*
 * Keeps the registry of devices, builds the table of prefix commands that switch between them, and
 * passes program events to their hooks. Records are registered first, with the operating system's
 * record in slot 0; device_registry_setup then makes duplicate names distinct and builds the
 * prefix table, and devices_start runs the start hooks and activates a default device. Walks over
 * the registry stop at the first null slot, so entries must stay contiguous. The same shared state
 * also tracks a single owner of the module bus, which is called back when it loses the bus.
 */
#include "core/devices.h"

#include <cstring>

#include "core/services.h"

namespace ksx {
namespace {

devices_state g_devices;

int hook_state_line(int, char*) { return 0; }
void hook_pass_end(int) {}
void hook_none() {}
int hook_event(int32_t) { return 0; }

bool starts_with(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

// A text that already fills its buffer stays unchanged, since the digit and the terminating zero
// must both fit.
void append_digit(char* s, size_t cap, char digit) {
    size_t n = std::strlen(s);
    if (n + 1 < cap) {
        s[n] = digit;
        s[n + 1] = 0;
    }
}

void rename_device(device_record* d, char digit) {
    // "B::" becomes "B2::": the first ':' turns into the digit and "::".
    if (char* colon = std::strchr(d->prompt, ':')) {
        size_t at = size_t(colon - d->prompt);
        if (at + 3 < sizeof d->prompt) {
            d->prompt[at] = digit;
            d->prompt[at + 1] = ':';
            d->prompt[at + 2] = ':';
            d->prompt[at + 3] = 0;
        }
    }
    append_digit(d->short_name, sizeof d->short_name, digit);
    append_digit(d->name, sizeof d->name, digit);
    // The first blank from index 4 on takes the digit; a label without one there stays as it is.
    for (size_t i = 4; i < sizeof d->softkey_label && d->softkey_label[i]; ++i) {
        if (d->softkey_label[i] == ' ') {
            d->softkey_label[i] = digit;
            break;
        }
    }
}

}  // namespace

// The current device is set before the command service is called, so code reached from there
// already sees the new device.
void device_activate_tables(device_record* dev) {
    g_devices.current = dev;
    services().command.activate_tables(dev);
}

void device_prefix_execute(device_record* dev) {
    device_activate_tables(dev);
    services().command.prefix_execute(dev);
}

devices_state& devreg() { return g_devices; }

// Fills only the hooks a record left null. Without pass_hooks the two pass hooks may remain null,
// which is why the pass loops test them before each call.
void device_record_default_hooks(device_record& d, bool pass_hooks) {
    if (!d.on_state_line) d.on_state_line = hook_state_line;
    if (pass_hooks && !d.on_pass_end) d.on_pass_end = hook_pass_end;
    if (pass_hooks && !d.on_pass_begin) d.on_pass_begin = hook_none;
    if (!d.on_start) d.on_start = hook_none;
    if (!d.on_exit) d.on_exit = hook_none;
    if (!d.on_event) d.on_event = hook_event;
    if (!d.on_prefix) d.on_prefix = device_prefix_keyword;
}

const command_record* device_prefix_table() { return g_devices.prefix_table; }

// Finds the device by comparing the command's abbreviation with the short names and takes the
// first match. This relies on device_registry_setup having made duplicate short names distinct;
// with no match nothing happens.
void device_prefix_keyword(const cmd_call& call) {
    const char* name = call.rec.abbrev ? call.rec.abbrev : "";
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i) {
        if (std::strcmp(g_devices.registry[i]->short_name, name) == 0) {
            device_prefix_execute(g_devices.registry[i]);
            return;
        }
    }
}

// The names are copied and cut to their buffers, always zero-terminated, with null read as empty.
// The title is kept as a pointer, so its text must outlive the record.
void device_record_init(device_record& d, const device_texts& t) {
    auto copy = [](char* dst, size_t cap, const char* src) {
        std::strncpy(dst, src ? src : "", cap - 1);
        dst[cap - 1] = 0;
    };
    copy(d.prompt, sizeof d.prompt, t.prompt);
    copy(d.long_prompt, sizeof d.long_prompt, t.long_prompt);
    copy(d.short_name, sizeof d.short_name, t.short_name);
    copy(d.name, sizeof d.name, t.name);
    copy(d.softkey_label, sizeof d.softkey_label, t.softkey_label);
    d.help_prefix = t.help_prefix;
    d.state_line_topic = t.state_line_topic;
    d.title = t.title;
    d.device_word = t.device_word;
    d.interface_type = t.interface_type;
    d.remote_slot = t.remote_slot;
    d.variant = t.variant;
    cmd_tables_changed();
}

// Forgets the registered pointers without calling exit hooks or the bus owner; devices_exit and
// module_bus_release have to come before it if those calls are wanted.
void device_registry_reset() { g_devices = devices_state{}; }

int device_register(device_record* rec) {
    // The last slot is never filled, so a null entry always ends the list. A full registry gives
    // -1.
    for (int i = 0; i < device_registry_size - 1; ++i) {
        if (!g_devices.registry[i]) {
            g_devices.registry[i] = rec;
            return i;
        }
    }
    return -1;
}

device_record* device_os() { return g_devices.registry[0]; }
device_record* device_current() { return g_devices.current; }

// Run this after the devices are registered, because the table is built from their names at this
// moment. Slot 0 gets the two fixed records, and the loop below adds one for each further device
// that has a prefix hook, as far as there is room.
void device_registry_setup() {
    command_record* t = g_devices.prefix_table;
    device_record* os = g_devices.registry[0];
    for (int i = 0; i < device_registry_size; ++i) t[i] = command_record{};
    t[0] = cmd_device("", "", os ? os->on_prefix : nullptr, ":");
    t[1] = cmd_device("", "   ::    ", os ? os->on_prefix : nullptr, ":");
    int next = 2;
    char digit = '1';
    for (int i = 1; i < device_registry_size && g_devices.registry[i]; ++i) {
        device_record* d = g_devices.registry[i];
        if (!d->on_prefix) continue;
        // Only earlier devices are compared, so the first holder of a name keeps it. With three
        // devices named "B", the second becomes "B2"; the third still matches the first and
        // becomes "B3".
        for (int j = 1; j < i; ++j) {
            device_record* e = g_devices.registry[j];
            if (e->on_prefix && std::strcmp(e->short_name, d->short_name) == 0) {
                ++digit;
                rename_device(d, digit);
                break;
            }
        }
        // Room for 13 built records, so that the end record always stays.
        if (next < device_registry_size - 1) {
            t[next++] = cmd_device({d->short_name, d->name}, d->softkey_label, d->on_prefix, d->help_prefix);
        }
    }
    cmd_tables_changed();
}

// All counters are decremented before the first hook runs, so hooks that read them see the values
// of the new count.
void* devices_pass_end(int full) {
    for (int32_t& c : g_devices.pass_counters) --c;
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i)
        if (g_devices.registry[i]->on_pass_end) g_devices.registry[i]->on_pass_end(full);
    return nullptr;
}

void devices_pass_begin() {
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i)
        if (g_devices.registry[i]->on_pass_begin) g_devices.registry[i]->on_pass_begin();
}

void devices_start() {
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i)
        if (g_devices.registry[i]->on_start) g_devices.registry[i]->on_start();
    // Chosen only after every start hook has run; an empty registry gives null and activates
    // nothing.
    device_record* d = device_choose_default();
    if (d) device_activate_tables(d);
}

void devices_exit() {
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i)
        if (g_devices.registry[i]->on_exit) g_devices.registry[i]->on_exit();
}

void devices_broadcast_event(int32_t code) {
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i)
        if (g_devices.registry[i]->on_event) g_devices.registry[i]->on_event(code);
}

// Stops at the first device whose hook returns nonzero, so registration order is the priority and
// later devices don't see the event. devices_broadcast_event reaches them all and ignores the
// results.
int devices_offer_event(int32_t code) {
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i)
        if (g_devices.registry[i]->on_event && g_devices.registry[i]->on_event(code)) return 1;
    return 0;
}

// The caller's array needs room for one pointer per registered device. No end marker is written,
// so only the returned count bounds the list.
int devices_collect_titles(const char** out) {
    int n = 0;
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i) {
        const char* t = g_devices.registry[i]->title;
        if (t && *t) out[n++] = t;
    }
    return n;
}

// Each pass scans the whole registry before the next preference is tried, so an "E" device
// registered last still wins over a "B" device registered first. Short names starting with "ES"
// don't count in the first pass. Without any match slot 0 is returned, which is null for an empty
// registry.
device_record* device_choose_default() {
    device_record** r = g_devices.registry;
    for (int i = 0; i < device_registry_size && r[i]; ++i)
        if (r[i]->short_name[0] == 'E' && r[i]->short_name[1] != 'S') return r[i];
    for (int i = 0; i < device_registry_size && r[i]; ++i)
        if (r[i]->short_name[0] == 'B') return r[i];
    for (int i = 0; i < device_registry_size && r[i]; ++i)
        if (starts_with(r[i]->short_name, "QSL")) return r[i];
    for (int i = 0; i < device_registry_size && r[i]; ++i)
        if (starts_with(r[i]->short_name, "SX")) return r[i];
    return r[0];
}

bool device_is_top_table(const command_record* table) {
    if (!table) return false;
    device_record* os = device_os();
    for (int i = 0; i < device_registry_size && g_devices.registry[i]; ++i) {
        device_record* d = g_devices.registry[i];
        // The operating system's record is skipped, so its own command table does not count as a
        // top table.
        if (d != os && d->commands == table) return true;
    }
    return false;
}

module_bus_callback module_bus_take(module_bus_callback cb, int32_t value, const char* label) {
    // The previous owner is told first, while its own value and label are still in place.
    // Releasing after the assignments would clear the new owner and reset its settings.
    module_bus_release();
    g_devices.bus_owner = cb;
    g_devices.bus_value = value;
    std::strncpy(g_devices.bus_label, label ? label : "", sizeof g_devices.bus_label - 1);
    g_devices.bus_label[sizeof g_devices.bus_label - 1] = 0;
    return cb;
}

void* module_bus_release() {
    void* result = nullptr;
    if (g_devices.bus_owner) {
        module_bus_callback cb = g_devices.bus_owner;
        // Cleared before the call, so a callback that releases the bus itself finds no owner and
        // is not called a second time.
        g_devices.bus_owner = nullptr;
        result = cb(0);
    }
    std::strcpy(g_devices.bus_label, " ZEMBAL  ");
    // The module counts its own input again: no owner's prescaler.
    g_devices.bus_value = 1;
    return result;
}

void module_bus_owner_notify(int code) {
    if (g_devices.bus_owner) g_devices.bus_owner(code);
}

}  // namespace ksx
