// libFuzzer target of the bus register description language: the input is
// a whole "diag.per" source, compiled as BUSPER compiles it, then rendered
// over a bus that answers zeros. Whatever the text holds, the compile ends
// normally or with a message key, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "hostcmd/bus/busper.h"
#include "hostcmd/bus/busper_window.h"
#include "hostcmd/prog_loader.h"
#include "script/script_fixture.h"

namespace {

struct busper_fuzz : ksx::test::script_test {};

std::unique_ptr<ksx::bus_register_description> g_compiled;

void compile(const char*) { g_compiled = ksx::bus_description_compile(ksx::prog_source_text()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::test::fuzz_with<busper_fuzz>([&](busper_fuzz&) {
        g_compiled.reset();
        if (ksx::prog_compile_text(compile, text, "diag.per") != ksx::prog_compile_error && g_compiled) {
            (void)ksx::busper_render(*g_compiled);
            ksx::busper_trees_all(*g_compiled, false);
            (void)ksx::busper_render(*g_compiled);
        }
        // Each line alone, as the editor checks it.
        size_t start = 0;
        while (start < text.size() && start < 2000) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            static std::string g_line;
            g_line = text.substr(start, end - start);
            ksx::prog_run_guarded([] { ksx::bus_description_check_line(g_line); });
            start = end + 1;
        }
        g_compiled.reset();
    });
    return 0;
}
