// The link-library back-end: an outside library that takes the place of
// the probe link. The first word of the connection text of a mode request
// names the library; once it is loaded, every request record goes to its
// entry point KESTREL_Link unchanged, and the library answers in the
// record (result code and data area) and returns the reply length.
#pragma once
#include <cstdint>

#include "debug/link_request.h"
#include "link/library_services.h"

namespace ksx {

// The library's entry point: (request record, request length word) ->
// reply length.
extern "C" {
typedef int (*kestrel_link_fn)(void* request, uint32_t length);
}

struct link_dll {
    library_services host = library_services_none;
    void* library = nullptr;
    kestrel_link_fn entry = nullptr;
};

// Frees the library (the end of the process, tests).
void link_dll_close(link_dll& l);

// The back-end (backend: the link_dll). A request before any library is
// loaded answers 255.
int dll_link_request(void* backend, link_request& r, request_length_word length, uint32_t module_address);

}  // namespace ksx
