// Shared libraries loaded at run time (dlopen): the outside libraries the
// system is extended with (simulator models, APU, protocol decoder,
// data-format and link libraries).
//
// Names: a name with '/' is a path and is opened as given; a bare name goes
// through the host's library search, but never reaches the current
// directory (a relative or empty entry of LD_LIBRARY_PATH is not searched).
// Errors come back as the loader's own text (dlerror), without a trailing
// line end.
#pragma once
#include <string>

#include "link/library_services.h"

namespace ksx {

// Opens the library at path; null with the loader's text in *error.
void* posix_library_open(const char* path, std::string* error);
// Looks a bare name up by the host's library search (see above).
void* posix_library_search(const char* name, std::string* error);
// The address of an exported entry point; null with the loader's text.
void* posix_library_symbol(void* handle, const char* name, std::string* error);
void posix_library_close(void* handle);

// The functions above as the loaders' library services.
inline constexpr library_services posix_library_services = {posix_library_open, posix_library_search,
                                                            posix_library_symbol, posix_library_close};

}  // namespace ksx
