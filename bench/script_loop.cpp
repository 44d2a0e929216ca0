// A VESK loop of 100,000 iterations, each a WHILE comparison, a block and a
// macro increment, run through the whole engine (line table, substitution,
// the interpreter, the expression language, the light main-loop step after
// each assignment). Reports script lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/program_services.h"
#include "app/system_modules.h"
#include "screen/area.h"
#include "core/devices.h"
#include "core/services.h"
#include "core/driver.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "cli/interp.h"
#include "core/recovery.h"
#include "script/script_engine.h"
#include "script/script_macros.h"
#include "hostcmd/os_device.h"
#include "platform/posix_files.h"

namespace {

constexpr int iterations = 100000;
// Lines stepped per iteration: WHILE, "(", the assignment, ")".
constexpr int lines_per_iteration = 4;

constexpr const char* loop_script =
    "GLOBAL &i\n"
    "&i=0\n"
    "WHILE &i<100000.\n"
    "(\n"
    "  &i=&i+1\n"
    ")\n"
    "ENDDO\n";

// Driver 0 without a screen side: every request is answered empty.
void quiet_host_driver(const ksx::driver_request&, ksx::driver_reply& reply, uint32_t&) { reply.set_length(0); }

std::string setup() {
    using namespace ksx;
    system_modules_reset();
    driver_table_reset();
    driver_install(drv_host, quiet_host_driver);
    driver_install(drv_screen, quiet_host_driver);
    driver_install(drv_file, host_file_driver);
    device_registry_reset();
    device_register(os_device());
    device_registry_setup();
    // The command language and the script engine as the program installs
    // them; the rest keeps the runtime's defaults.
    services().command = program_services().command;
    services().script = program_services().script;
    file_layer_init();
    cmd_interpreter_init();
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string path = (dir / ("ksx-bench-loop-" + std::to_string(::getpid()) + ".cmm")).string();
    std::ofstream(path) << loop_script;
    return path;
}

void script_loop(benchmark::State& state) {
    static const std::string path = setup();
    const std::string line = "DO " + path;
    for (auto _ : state) {
        ksx::cmd_execute(line.c_str());
        while (ksx::script_running()) {
            try {
                ksx::script_step();
            } catch (const ksx::command_abort&) {
            }
        }
        ksx::area_reset();
    }
    const ksx::macro_item* left = ksx::macro_find("&i");
    if (left) state.SetLabel(std::string("&i left as ") + left->value);
    state.counters["lines/s"] = benchmark::Counter(double(iterations) * lines_per_iteration * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

BENCHMARK(script_loop)->Unit(benchmark::kMillisecond);

}  // namespace
