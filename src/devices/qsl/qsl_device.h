// The EPROM simulator device "QSL::": its modules and unit link, system
// mode (Down, Up, StandBy), state line, per-step power probe, SYStem group,
// RESet, STOre items and expression items; the error state of its memory
// requests; the access layer through which the Data group reads and writes
// emulation memory; and the device's address syntax ("C:" target
// addresses, "E<n>L:" and "E<n>H:" module halves).
//
// Without a probe the modules are simulated (qsl_sim_modules.h): the
// number of modules comes from KSX_QSL_MODULES ("2" by default, "0" for
// none, a suffix "M" for 1 MB modules, e.g. "3M").
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "core/devices.h"
#include "data/memory_map.h"
#include "devices/qsl/qsl_exception.h"
#include "devices/qsl/qsl_modules.h"
#include "devices/qsl/qsl_sim_modules.h"
#include "loaders/qsl_units.h"

namespace ksx {

// System modes as sent to the modules.
enum : int {
    qsl_mode_down = 0,
    qsl_mode_up = 3,
};

// Request results and error codes of the device.
enum : int {
    qsl_ok = 1,
    qsl_err_running = 2,
    qsl_err_not_accessible = 6,
    qsl_err_no_module = 13,
    qsl_err_verify = 15,
    qsl_err_power = 128,
    qsl_err_config = 135,
    qsl_err_memory = 138,
};

struct qsl_error_state {
    int code = qsl_ok;
    uint32_t address = 0;
    uint32_t access_class = 0;
    bool going_down = false;  // a failure is putting the device Down
};

struct qsl_state {
    qsl_modules modules;
    memory_map map;  // the emulation ROM's memory map (the MAP group)
    qsl_exception_switches exception;
    qsl_units units;
    qsl_sim_modules sim;
    bool loaded = false;     // the modules hold their configuration for an emulation mode
    bool power = true;       // the result of the last probe
    int mode = qsl_mode_down;
    bool standby = false;
    int steps = 0;
    uint32_t next_probe_ms = 0;
    qsl_error_state error;
};

qsl_state& qsl();
// Everything back to the start: simulated modules as the environment says,
// mode Down, no error.
void qsl_reset();

// Fills the device record's hooks, command table and expression items.
void qsl_install(device_record& d);

// Module start-up (start-up hook and RESet): modules detected and tested,
// units set up, mode Down, power probed; the title cleared without modules.
void qsl_module_init(device_record& d);
// The unit slots from the module table and the allocation image.
void qsl_fill_units(qsl_state& s);
// Switches the modules into emulation (qsl_mode_up) or out of it.
void qsl_set_mode(int mode);
// 1 when the target's power is present at every module (1 without any
// request while the modules are not configured); in Up mode a module that
// lost power runs the power-fail reaction.
int qsl_probe();
bool qsl_present();
// The per-step hook: StandBy comes Up again when power is back; a probe at
// most every 500 ms.
void qsl_step(int full);
// The state line's 21-character field and its attribute.
std::string qsl_state_text(int* attribute);
// The SYStem item of STOre.
std::string qsl_system_store_lines();

// --- errors ---------------------------------------------------------------------
// Records an error code (1 clears); 128 and above put the device Down once.
void qsl_set_error(int code, uint32_t address, uint32_t access_class);
// The key of an error code ("" for none).
const char* qsl_error_key(int code);
// Shows the recorded error as an error message and unwinds.
[[noreturn]] void qsl_raise_error();

// --- addresses ---------------------------------------------------------------------
inline constexpr uint32_t qsl_class_target = 0;  // "C:"
struct qsl_address {
    int kind = 0;  // 0 none, 1 address, 2 range
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t access_class = qsl_class_target;
};
// The class of a prefix ("C", "E1L" ... "E9H"); false for any other.
bool qsl_class_of(const std::string& prefix, uint32_t* access_class);
// "   C:00001000" style: four characters of class, ':' and eight digits.
std::string qsl_address_text(uint32_t offset, uint32_t access_class);
// Reads an optional address or range (an omitted one gives kind 0);
// "##qsl_wrongaccess" for an unknown class prefix.
qsl_address qsl_parse_address(bool range_allowed, bool optional);

// --- the access layer ------------------------------------------------------------------
// One read or write request (qrq_read, qrq_write) of at most the
// translation's limit: refused while Up, DE AD DE AD (reads) or dropped
// (writes) outside module memory. Returns the result code.
int qsl_request_memory(uint8_t code, uint32_t address, uint32_t access_class, uint32_t length, uint8_t* data);
// Reads the length in pieces; the first failure is recorded and returned.
int qsl_read(uint32_t address, uint32_t access_class, uint8_t* buffer, uint32_t length);
// Writes in pieces, each read back and compared with `verify` (15 at the
// first difference); the failure is recorded and returned.
int qsl_write(uint32_t address, uint32_t access_class, const uint8_t* data, uint32_t length, bool verify);
// A result other than 1 is raised as a command error.
void qsl_finish(int result);

}  // namespace ksx
