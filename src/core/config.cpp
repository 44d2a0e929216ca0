/*
 * Keeps the process-wide configuration state and resolves driver names to driver functions. A
 * lookup combines a constant name table with a parallel array filled at run time, so an entry
 * without a built-in driver yields nothing until one has been provided. Path expansion reads the
 * same global state, so its directories must be set first.
 */
#include "core/config.h"

#include <cstring>

namespace ksx {
namespace {

config_state g_config;

// Drivers provided by the program for the names of config_driver_names.
struct config_drivers {
    driver_fn provided[16] = {};
};
config_drivers g_config_drivers;

}  // namespace

// Driver names behind a header's '='.
// name         slot class  driver
const config_driver_name config_driver_names[] = {
    {"RAW", 8, nullptr},       // printer drivers
    {"NEC", 8, nullptr},
    {"LJ", 8, nullptr},
    {"PS", 8, nullptr},
    {"WINDOWS", 8, nullptr},
    {"NETASSIST", 8, nullptr},  // network assistant peer
    {"NETLINK", 8, nullptr},    // network link
    {"NET", 2, nullptr},        // Ethernet probe link
    {"PAR", 2, empty_driver},
    {"USB", 2, empty_driver},
    {"HEADLESS", 4, nullptr},   // the headless screen side
};
const size_t config_driver_name_count = sizeof config_driver_names / sizeof config_driver_names[0];
// The provided array has 16 places and shares its index with this table, so a longer table would
// write past its end.
static_assert(sizeof config_driver_names / sizeof config_driver_names[0] <= 16);

config_state& config() { return g_config; }
// Also drops every provided driver, so config_driver_provide has to run again afterwards.
void config_reset() {
    g_config = config_state{};
    g_config_drivers = config_drivers{};
}

void config_driver_provide(const char* name, driver_fn fn) {
    for (size_t i = 0; i < config_driver_name_count; ++i)
        if (std::strcmp(config_driver_names[i].name, name) == 0) g_config_drivers.provided[i] = fn;
}

driver_fn config_driver_find(const std::string& name, int slot) {
    for (size_t i = 0; i < config_driver_name_count; ++i) {
        const config_driver_name& d = config_driver_names[i];
        if (name != d.name) continue;
        // Class 8 accepts slot 8 and up, while "NET" fits slot 2 only and gives null for slot 3.
        const bool fits = d.slot_class == 8 ? slot >= 8 : slot == d.slot_class;
        if (!fits) continue;
        driver_fn fn = d.builtin ? d.builtin : g_config_drivers.provided[i];
        if (fn) return fn;
    }
    return nullptr;
}

std::string dir_with_separator(const std::string& dir) {
    if (dir.empty() || dir.back() == '/') return dir;
    return dir + '/';
}

bool instance_id_acceptable(const std::string& id) {
    return id.size() < instance_id_max && id.find('/') == std::string::npos && id.find("..") == std::string::npos;
}

// The marker is cut off together with its separator, so the base directory must already end with
// one: "~/x" with program directory "/p/" gives "/p/x/". The result is stored in dest even when 0
// is returned.
int path_copy_expand(std::string& dest, const std::string& text) {
    auto starts = [&](const char* a, const char* b) { return text.rfind(a, 0) == 0 || text.rfind(b, 0) == 0; };
    if (starts("~~/", "~~\\")) dest = g_config.system_dir + text.substr(3);
    else if (starts("~/", "~\\")) dest = g_config.program_dir + text.substr(2);
    else if (starts("./", ".\\")) dest = g_config.start_dir + text.substr(2);
    else dest = text;
    dest = dir_with_separator(dest);
    return dest.size() < 200 ? 1 : 0;
}

uint32_t parse_uint_text(const char* text) {
    if (!text || !*text) return 0;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* p = hex ? text + 2 : text;
    if (!*p) return 0;
    const uint64_t radix = hex ? 16 : 10;
    uint64_t v = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (hex && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return 0;
        // Testing after each digit keeps v below 2^36 here, so the 64-bit sum can't wrap:
        // "4294967295" is accepted, "4294967296" gives 0.
        v = v * radix + uint64_t(d);
        // A value beyond 32 bits is refused like any other bad text.
        if (v > 0xFFFFFFFFu) return 0;
    }
    return uint32_t(v);
}

void rcl_stub_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    // Requests other than the information request get this empty reply.
    reply.set_length(0);
    if (req.op() == drv_op_info) reply.set_text("RCL (empty)");
}

}  // namespace ksx
