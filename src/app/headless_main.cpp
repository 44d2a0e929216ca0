// kestrel-headless: the whole system with the headless screen side.
#include <iostream>

#include "app/harness_options.h"
#include "app/program_entry.h"
#include "app/system_modules.h"
#include "platform/posix_output.h"
#include "platform/posix_signals.h"
#include "ui/headless/headless_side.h"

int main(int argc, char** argv) {
    // Standard input is read through its own buffer, so that the input pump
    // can tell whether a line is there without blocking.
    std::ios::sync_with_stdio(false);
    // Standard output never holds the program past a signal (a full pipe
    // that nobody reads).
    std::cout.rdbuf(ksx::posix_stdout_buffer());
    // Every module at its start, the headless side's options then set.
    ksx::system_modules_reset();
    ksx::harness_options o;
    if (const int rc = ksx::harness_options_read(argc, argv, "kestrel-headless", ksx::headless_usage, o); rc >= 0)
        return rc;
    ksx::headless_side_state& h = ksx::headless();
    h.options.keys = o.keys;
    if (!o.trace_name.empty()) {
        h.options.trace_file = o.trace_name;
        h.trace = &o.trace;
    }
    if (!o.input_name.empty()) h.input = &o.input;
    ksx::posix_signals_install();
    const ksx::screen_side side{ksx::headless_screen_driver, ksx::headless_sound_driver, ksx::headless_install_hooks};
    const int rc = ksx::program_main(o.args, side);
    std::cout.flush();
    ksx::posix_stdout_finish();
    // Ended by SIGTERM, SIGHUP or SIGQUIT: whatever the run did, it did not
    // finish, and a batch caller must not take it for a success.
    if (const int ended = ksx::posix_signal_end_status(); ended && rc == 0) return ended;
    return rc;
}
