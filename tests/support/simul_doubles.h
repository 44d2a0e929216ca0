// Test doubles on a simulator instance: models of this process (entered
// through their init function as a loaded library's SIMUL_Interface would
// be), a bus range whose accesses fail, a model that counts its reset
// callbacks, and the host's library services for the tests' .so models.
#pragma once
#include <cstdio>
#include <memory>

#include "platform/posix_library.h"
#include "platform/posix_shared.h"
#include "simul/simul_api.h"
#include "simul/simul_bus.h"
#include "simul/simul_instance.h"
#include "simul/simul_models.h"
#include "simul/simul_ports.h"
#include "simul/simul_services.h"

namespace ksx::test {

// Attaches a model of this process as loading attaches a library's: its
// init runs as the initialisation; 1 keeps it (the maps are rebuilt), else
// what it registered is dropped. The model, or null.
inline simul_model* attach_model(simul_instance& s, simul_interface_fn init, const char* name = "in-process") {
    return simul_model_attach(s, init, name);
}

// Reads and writes of first..last on bus 0 fail (a bus error).
struct failing_range {
    static inline simul_word first = 0x90000000u;
    static inline simul_word last = 0x9000FFFFu;
    static int fail(simul_processor_record*, simul_callback_record*, simul_user) { return -1; }
    static int init(simul_processor_record* p, simul_callback_record*) {
        SIMUL_RegisterBusReadCallback(p, fail, 0, 0, &first, &last, 4);
        SIMUL_RegisterBusWriteCallback(p, fail, 0, 0, &first, &last, 4);
        return 1;
    }
};

// Counts the reset callbacks it gets.
struct reset_counter {
    static inline int count = 0;
    static int reset(simul_processor_record*, simul_callback_record*, simul_user) {
        ++count;
        return 0;
    }
    static int init(simul_processor_record* p, simul_callback_record*) {
        count = 0;
        SIMUL_RegisterResetCallback(p, reset, 0);
        return 1;
    }
};

}  // namespace ksx::test
