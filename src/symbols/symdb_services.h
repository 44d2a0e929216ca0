// What the symbol database asks of its neighbours: the subsystems above it
// (the debugger's state line and symbol hook, the HLL layer, bookmarks, the
// disassembler's caches, the source readers and search paths, the load
// driver's messages) and the core's link poll and user break, which tests
// replace. One record of function pointers; `symdb_default_services` holds
// named functions that do what the database needs when no neighbour is
// there, and the system's composition root installs the real ones.
#pragma once
#include <cstdint>

namespace ksx {

struct symdb_services {
    // --- change signals ---------------------------------------------------
    // The symbol state changed: symbol-dependent views refresh on the next
    // update (the core's change bit 0x20).
    void (*symbols_changed)();
    // The lookup caches were forgotten: caches kept outside the database
    // (the state line's program-counter text, the disassembler's decode and
    // label caches) go too.
    void (*lookup_caches_dropped)();
    // Re-resolves every bookmark against the current symbols.
    int (*bookmarks_reresolve)();

    // --- long work ----------------------------------------------------------
    // Keeps the probe link alive during long sorts and merges (throttled by
    // the callee).
    void (*poll_link)();
    // 1 when the user asked to stop (the callee shows "interrupted").
    int (*user_break)();
    // Shows the busy indicator while a long walk (name collections) runs.
    void (*show_busy)();

    // --- the running load ---------------------------------------------------
    // A warning of the running load (marks it "with warnings").
    void (*load_warning)(const char* key);
    // Shows "FATAL ERROR: out of memory" and leaves through the loader's
    // error exit. If it returns, the database unwinds by itself.
    void (*load_abort_out_of_memory)();

    // --- neighbours' state ------------------------------------------------
    // The debugger's current default program class (register word 88).
    uint32_t (*default_program_class)();
    // The space mode set new address column widths (the address formatters'
    // columns and the trace channel tables' address column).
    void (*address_widths_changed)(int space_mode, int address_width, int range_width);
    // Clearing all symbols: the neighbours' per-program settings return to
    // their defaults (the debugger's symbol hook answers 0, the HLL switch
    // is 1, the relocation state and the source readers' state are cleared,
    // the search paths that loads added are dropped).
    void (*symbols_cleared)();
    // Closes the source files the source readers keep open.
    void (*close_source_files)();
    // sYmbol.RESet beyond the database: every source search path and
    // translation pair, the HLL layer's expression contexts, and the
    // debugger's derived settings.
    void (*symbol_system_reset)();
    // The group filter of the flow trace's address groups: 1 when no
    // groups exist, else whether the group holding the address (or the
    // "other" group) is enabled.
    int (*address_group_enabled)(uint32_t address, uint32_t access_class);
};

// Defaults: no-ops, no break, no address groups (every address enabled), warnings shown in the message line, out of
// memory raised as a command error, program class 0x11100000.
void symdb_default_symbols_changed();
void symdb_default_lookup_caches_dropped();
int symdb_default_bookmarks_reresolve();
void symdb_default_poll_link();
int symdb_default_user_break();
void symdb_default_show_busy();
void symdb_default_load_warning(const char* key);
void symdb_default_load_abort_out_of_memory();
uint32_t symdb_default_program_class();
void symdb_default_address_widths_changed(int space_mode, int address_width, int range_width);
void symdb_default_symbols_cleared();
void symdb_default_close_source_files();
void symdb_default_symbol_system_reset();
int symdb_default_address_group_enabled(uint32_t address, uint32_t access_class);

inline constexpr symdb_services symdb_default_services = {
    symdb_default_symbols_changed,
    symdb_default_lookup_caches_dropped,
    symdb_default_bookmarks_reresolve,
    symdb_default_poll_link,
    symdb_default_user_break,
    symdb_default_show_busy,
    symdb_default_load_warning,
    symdb_default_load_abort_out_of_memory,
    symdb_default_program_class,
    symdb_default_address_widths_changed,
    symdb_default_symbols_cleared,
    symdb_default_close_source_files,
    symdb_default_symbol_system_reset,
    symdb_default_address_group_enabled,
};

}  // namespace ksx
