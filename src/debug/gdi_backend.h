// The GDI back-end: drives a target through an outside debug library with
// the Di* entry points (debug/gdi_api.h). Each request record of the
// debugger core becomes calls of the library; results and the library's
// error texts come back as the record's result code and data area.
//
// The configuration line "GDI library [jtag-driver [configuration text]]"
// names the library (loaded from the system directory), the JTAG driver the
// library asks for by resource name, and the text for DiGdiSetConfig. With
// the library alone the back-end runs in slice mode: the library runs the
// target only for one screen-update interval at each state poll, and the
// poll callback stops it at the deadline.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debug/gdi_api.h"
#include "debug/link_request.h"
#include "link/library_services.h"

namespace ksx {

struct debugger_state;

// The library's entry points, looked up by name at load.
struct gdi_entry_points {
    // Required.
    gdi_open_fn open = nullptr;                        // DiGdiOpen
    gdi_close_fn close = nullptr;                      // DiGdiClose
    gdi_void_fn reset_child = nullptr;                 // DiExecResetChild
    gdi_error_message_fn error_message = nullptr;      // DiErrorGetMessage
    void* init_memory_space_map = nullptr;             // DiGdiInitMemorySpaceMap (not called)
    gdi_memory_fn memory_write = nullptr;              // DiMemoryWrite
    gdi_memory_fn memory_read = nullptr;               // DiMemoryRead
    void* memory_get_map = nullptr;                    // DiMemoryGetMap (not called)
    gdi_init_register_map_fn init_register_map = nullptr;  // DiGdiInitRegisterMap
    gdi_register_read_fn register_read = nullptr;      // DiRegisterRead
    gdi_register_write_fn register_write = nullptr;    // DiRegisterWrite
    gdi_single_step_fn single_step = nullptr;          // DiExecSingleStep
    gdi_void_fn exec_continue = nullptr;               // DiExecContinue
    gdi_get_status_fn get_status = nullptr;            // DiExecGetStatus
    void* breakpoint_set = nullptr;                    // DiBreakpointSet (not called)
    void* breakpoint_clear = nullptr;                  // DiBreakpointClear (not called)
    gdi_void_fn breakpoint_clear_all = nullptr;        // DiBreakpointClearAll
    // Used when present.
    gdi_version_fn version = nullptr;                  // DiGdiVersion
    gdi_void_fn exec_stop = nullptr;                   // DiExecStop
    gdi_direct_command_fn direct_command = nullptr;    // DiDirectCommand
    gdi_add_callback_fn add_callback = nullptr;        // DiGdiAddCallback
    gdi_init_io_fn init_io = nullptr;                  // DiGdiInitIO
    gdi_set_config_fn set_config = nullptr;            // DiGdiSetConfig
    // Looked up, called by no request.
    void* trace_switch_on = nullptr;                   // DiTraceSwitchOn
    void* trace_config = nullptr;                      // DiTraceConfig
    void* trace_get_data = nullptr;                    // DiTraceGetData
    void* trace_get_new_frames = nullptr;              // DiTraceGetNrOfNewFrames
};

// The entry points by name: 27, the first 17 required.
inline constexpr int gdi_entry_count = 27;
inline constexpr int gdi_required_count = 17;

// The transfer buffer's cells: the most a memory request carries.
inline constexpr uint32_t gdi_transfer_cells = 4096;
// Register image words the back-end fills (request 30).
inline constexpr int gdi_image_words = 89;

// One word of the register image: the library register or the SPR it
// comes from (0: none, left as it was).
struct gdi_image_source {
    uint16_t library_register;
    uint16_t spr;
};
gdi_image_source gdi_image_source_of(int word);

struct gdi_backend {
    debugger_state* debugger = nullptr;  // DIAG, settings, clock
    library_services host = library_services_none;

    void* library = nullptr;
    gdi_entry_points entries;
    bool open = false;
    bool running = false;
    uint32_t slice_deadline = 0;
    std::vector<gdi_value_cell> buffer;  // gdi_transfer_cells, allocated at the first open

    // Settings of their owners, kept here until those reach the back-end:
    // the screen update interval (SETUP.URATE, ms) and the text of the
    // SYStem window's first entry field (answers "RegisterFile").
    uint32_t update_interval_ms = 0;
    std::string register_file_text;

    // The last resource answer: valid until the next callback.
    std::string resource_answer;
};

// The configuration line's words: backend_state::gdi (debug/gdi_config_words.h).

// Closes an open library and frees it (end of the process, tests).
void gdi_backend_close(gdi_backend& g);
// The module's reset: no back-end answers the library's callbacks.
void gdi_backend_reset();

// The back-end (backend: the gdi_backend).
int gdi_link_request(void* backend, link_request& r, request_length_word length, uint32_t module_address);
bool gdi_link_serves(void* backend, uint8_t code);

// The library's callbacks, for tests: the resource callback answers a name.
uint32_t gdi_resource_callback_entry(uint32_t word, uint32_t kind, const char* name, const char** answer);

}  // namespace ksx
