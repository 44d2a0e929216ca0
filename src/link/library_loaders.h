// Loaders of the outside libraries the system is extended with: simulator
// peripheral models (SIMUL_Interface), APU libraries (APU_Interface),
// protocol decoders (PROTO_Interface) and data-format or flash-programming
// libraries (InitDformatAPI and its companions).
//
// A library name with '/' is a path, taken as given; a bare name is looked
// for in the system directory, then by the host's library search, never in
// the current directory. A library that cannot be loaded, lacks an entry
// point or whose initialisation does not answer 1 is freed again; the
// failure is shown as a fatal-error message with the host's text (the
// library or entry-point name in it).
#pragma once
#include <cstdint>
#include <string>

#include "link/library_services.h"

namespace ksx {

// Loads a library by the name rule above; null with the host's text.
void* library_load(const library_services& host, const char* name, std::string* error);

// A failure of the loaders as a fatal-error message (control characters at
// the end cut off).
void library_report_failure(const std::string& text);

// Loads a simulator model and runs its initialisation: SIMUL_Interface
// (processor record, init record; the model services' records). The
// handle, or null (the library freed) when it cannot be loaded, has no
// entry point or does not answer 1. *result gets the initialisation's
// value (0 when it was not called).
void* simul_library_load(const library_services& host, void* processor, void* init, const char* file,
                         int* result);
void simul_library_free(const library_services& host, void* handle);

// APU libraries: APU_Interface (processor record, description record).
void* apu_library_load(const library_services& host, void* processor, void* description, const char* file);
void apu_library_free(const library_services& host, void* handle);

// Protocol decoders: PROTO_Interface (context, argument word); *result
// gets its value.
void* proto_library_load(const library_services& host, void* context, uint32_t argument, const char* file,
                         int* result);
void proto_library_free(const library_services& host, void* handle);

// --- data-format and flash libraries ---------------------------------------

// The caller's side of one data-format library call.
struct dformat_callbacks {
    void* context;
    void (*write_word)(void* context, uint32_t address, uint16_t value);
    uint16_t (*read_word)(void* context, uint32_t address);
    void (*write_block)(void* context, uint32_t address, uint16_t* values, uint32_t count);
    void (*read_block)(void* context, uint32_t address, uint16_t* values, uint32_t count);
    void (*progress)(void* context, uint16_t total, uint16_t done);
    void* kept;  // a sixth callback of the caller, kept and not called
};

// Loads the library, hands it our callbacks (InitDformatAPI, the optional
// InitDformatBlockAPI, SetPrintfFunction, SetProgressFunction) and runs
// MsysEntry (command) when it has one, else DFormatEntry (command); frees
// it afterwards. The entry's value, or 0 when the library cannot be used.
// What the library prints goes line by line into message area 0; a text
// printed with the format "%s..." also goes into the progress buffer
// (progress_size bytes) and to the progress display.
int dformat_library_run(const library_services& host, const char* file, const char* command,
                        char* progress, size_t progress_size, const dformat_callbacks& callbacks);

}  // namespace ksx
