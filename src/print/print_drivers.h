// The printer drivers of the driver table: "PS" (PostScript text passed
// through), "LJ" (PCL), "NEC" (24-pin ESC/P) and "RAW" (line printers)
// execute the printer stream and write their byte streams to a spool target
// (a device, a file, or a program fed through a pipe) opened at the start of
// each document; "WINDOWS" draws the stream on a page of the system's
// printer (a PostScript page handed to the spooler here).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/driver.h"

namespace ksx {

// The host side of the spool targets (platform/ installs it).
struct print_spool_services {
    // Opens the target for writing; null when it cannot be opened.
    void* (*open)(const char* target);
    // Bytes written, -1 on failure.
    long (*write)(void* handle, const void* data, size_t n);
    // 0, or -1 when the output could not be completed.
    int (*close)(void* handle);
    // Runs a spool command (its words as the program's arguments).
    void (*run)(const char* command);
};
print_spool_services& print_spool();
void print_spool_reset();

void ps_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
void lj_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
void nec_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
void raw_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
void windows_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

// The page target of the WINDOWS driver: the environment's KSXPRINTER when
// set (a file, or "|program args"), else this ("|lp ..." by default).
void windows_printer_set_target(const std::string& target);

// State of the drivers (tests).
void print_drivers_reset();

}  // namespace ksx
