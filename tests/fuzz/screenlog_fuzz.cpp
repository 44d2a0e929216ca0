// libFuzzer target of the screen-log reader: the input is a whole screen
// log file. The viewer opens it (header check), shows its first record and
// steps through every record to the end, then pages back and forth with the
// buttons; a corrupt record stops it with a message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "hostcmd/screenlog.h"
#include "hostcmd/session_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<ksx::test::session_test>([&](ksx::test::session_test& t) {
        t.write("fuzz.log", std::string(reinterpret_cast<const char*>(data), size));
        ksx::slog_viewer* v = nullptr;
        try {
            v = ksx::slog_viewer_open(t.dir / "fuzz.log");
            if (!v) return;
            for (int i = 0; i < 100000 && ksx::slog_viewer_next(v);) ++i;
            for (int b : {ksx::slog_fast_backward, ksx::slog_next_page, ksx::slog_previous_page,
                          ksx::slog_fast_forward, ksx::slog_previous_page})
                ksx::slog_viewer_button(v, b);
            (void)ksx::slog_status_line(v);
        } catch (const ksx::command_abort&) {
        }
        if (v) ksx::slog_viewer_close(v);
    });
    return 0;
}
