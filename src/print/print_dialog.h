// The printer dialog: the printers, clipboard types and file types as
// lists with a radio button per destination, the file name and a browse
// button. Every element writes the PRT command that makes its choice, so
// that what the dialog does can be typed or logged as well.
#pragma once

namespace ksx {

// Opens the dialog, or brings the open one up to date.
void prt_printer_dialog();
// Forgets the dialog (the window system is reset apart).
void print_dialog_reset();

}  // namespace ksx
