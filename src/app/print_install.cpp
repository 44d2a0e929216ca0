/*
 * Connects the printing code to the tables it is called through: the core's print services, and
 * the printer drivers that configuration finds by name.
 */
#include "app/print_install.h"

#include "core/config.h"
#include "core/services.h"
#include "platform/posix_spool.h"
#include "print/print_commands.h"
#include "print/print_drivers.h"
#include "print/print_jobs.h"
#include "screen/window.h"

namespace ksx {

void print_services_install(service_set& s) {
    s.print.hardcopy = prt_hardcopy;
    // prt_window_screen takes no window, so w is made the current one first; the previous one is
    // not restored here, nor in window_all.
    s.print.window = [](window_record* w) {
        windows().current = w;
        prt_window_screen();
    };
    s.print.line = prt_out_line_if_open;
    s.print.close_output = prt_close_output;
    s.print.window_all = [](window_record* w) {
        windows().current = w;
        prt_window_all();
    };
    s.print.dialog_before_command = prt_dialog_before_command;
    s.print.export_begin = prt_export_for_command;
    s.print.export_end = prt_export_end;
}

void print_drivers_provide() {
    // Matched by position: open, write, close, run.
    print_spool() = {posix_spool_open, posix_spool_write, posix_spool_close, posix_spool_run};
    config_driver_provide("PS", ps_printer_driver);
    config_driver_provide("LJ", lj_printer_driver);
    config_driver_provide("NEC", nec_printer_driver);
    config_driver_provide("RAW", raw_printer_driver);
    config_driver_provide("WINDOWS", windows_printer_driver);
}

}  // namespace ksx
