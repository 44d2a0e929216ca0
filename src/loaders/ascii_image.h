// The ASCII images: memory as text of hexadecimal or octal numbers framed
// by start and end characters ("$A" address sections, values each ended by
// a separator, "$S" and the sum of the data at the end), one reader and
// one writer set up per format by its number base and characters; and the
// dump reader (AsciiDump), which loads the text of a memory-dump window.
#pragma once
#include "loaders/load_job.h"

namespace ksx {

int ascii_prepare_hex(load_job& job);
int ascii_prepare_hexp(load_job& job);
int ascii_prepare_hexa(load_job& job);
int ascii_prepare_hexs(load_job& job);
int ascii_prepare_hexc(load_job& job);
int ascii_prepare_hexb(load_job& job);
int ascii_prepare_oct(load_job& job);
int ascii_prepare_octp(load_job& job);
int ascii_prepare_octa(load_job& job);
int ascii_prepare_octs(load_job& job);
int ascii_prepare_dump(load_job& job);
void ascii_options(load_job& job);
int ascii_read(load_job& job);
int ascii_write(load_job& job);
int asciidump_read(load_job& job);

}  // namespace ksx
