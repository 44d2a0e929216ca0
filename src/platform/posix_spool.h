// Spool targets of the printer drivers: a device or file opened for
// writing, or a program (a target beginning with '|', e.g. "|lp -d office")
// started with its words as arguments (no shell) and fed through a pipe;
// and spool commands run the same way after a document.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace ksx {

void* posix_spool_open(const char* target);
long posix_spool_write(void* handle, const void* data, size_t n);
int posix_spool_close(void* handle);
void posix_spool_run(const char* command);
// The words of a command line: blanks separate, double quotes group.
std::vector<std::string> posix_spool_words(const std::string& line);

}  // namespace ksx
