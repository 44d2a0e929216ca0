// libFuzzer target of the debugger's remote requests (class 0x74): the
// input is one request payload (request code, message id, parameters) as a
// peer sends it, served on a debugger whose target is the local answerer
// (memory from the host-side pages), the system up so that requests reach
// it. Errors the run control raises end the request as they end it in the
// program.
#include <cstddef>
#include <cstdint>

#include "core/recovery.h"
#include "debug/debug_fixture.h"
#include "debug/remote_debug.h"
#include "fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;  // a request item holds at most 255 bytes
    ksx::test::fuzz_with<ksx::test::debug_test>([&](ksx::test::debug_test& t) {
        t.d.target.system_state = ksx::system_state_up;
        try {
            ksx::remote_debug_serve(t.d, data, int(size));
        } catch (const ksx::command_abort&) {
        }
    });
    return 0;
}
