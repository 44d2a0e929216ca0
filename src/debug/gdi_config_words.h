// The words of the configuration line that selects the GDI debug library:
// the library file to load, the JTAG driver the back end reports when the
// library asks for "JtagDriver" or "jtag_dll", and the configuration text
// it hands to the library's configuration entry. The interface-line parser
// fills them; the GDI back end reads them.
#pragma once
#include <cstddef>
#include <string>

namespace ksx {

struct gdi_words {
    std::string library;
    std::string jtag_driver;
    std::string config_text;
    // Nothing after the library name: the back end keeps its own run-state
    // bookkeeping instead of asking the library.
    bool library_only = false;
};

// Splits the rest of a GDI line into the words (blanks separate them, a
// word ends at a blank or at the end). A line with the library name alone
// sets library_only and leaves the driver name and the configuration text
// as they were; a driver name without configuration word clears the text.
// Returns the position after the words read.
size_t gdi_config_words(gdi_words& w, const char* text);

}  // namespace ksx
