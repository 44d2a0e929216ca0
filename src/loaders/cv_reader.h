// The CodeView reader: CodeView debug information of an EXE image (the
// subsection directory of CodeView 3 and of CodeView 4 and later, and its
// Borland form with the name table) and program databases (the
// multi-stream file of either flavour, loaded directly, found through the
// reference an executable holds, or named as a type server) into the
// symbol database's modules, types, symbols, source files, line records and
// sections. The EXE reader steps it while its CodeView flag is set; each
// call does one slice and returns 1 while work remains, 0 at the end.
//
// cv_types.cpp holds the type records, cv_symbols.cpp the symbol records;
// this module the container, the directory, modules, segments, line
// numbers and the passes at the end.
#pragma once
#include <cstdint>
#include <string>

#include "loaders/load_job.h"

namespace ksx {

void cv_reset(load_job& job);
int cv_read_step(load_job& job);
// A program-database file loaded directly.
int cv_open_program_database(load_job& job);
void cv_finish(load_job& job);

// The format name of a CodeView signature (the four bytes at its start,
// after padding) for a 16-bit or 32-bit image; empty when the signature
// is not one; the version through `version`.
std::string cv_format_name(const uint8_t* signature, bool image32, int* version);

// --- shared by the type and symbol readers (cv_types.cpp, cv_symbols.cpp) ---------------

// A bounds-checked cursor over bytes in memory; reading past its end
// raises "#load_wrongitem" unless `soft` (then `bad` is set and zeros come
// back).
struct cv_cursor {
    load_job& job;
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
    bool soft = false;
    bool bad = false;
    size_t left() const { return pos <= size ? size - pos : 0; }
    bool need(size_t n);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    void skip(size_t n);
    // A numeric leaf (below 0x8000 itself, else LF_CHAR .. LF_ULONG).
    int64_t numeric();
    // A name: u8 length and characters, or NUL-terminated.
    std::string name(bool nul_terminated);
};

void cv_init_types(load_job& job);
// Reads the type records of data[pos..] (global: records through the
// global offset table). 1 the deadline passed, 0 done.
int cv_read_types(load_job& job, bool global, uint32_t deadline);
// The map lookup of a file type index (placeholder for an empty entry);
// null when the index lies beyond the map's limit.
symdb_type* cv_type_at(load_job& job, uint32_t index);
// Map index of a file type index, with the current offset.
uint32_t cv_map_index(const load_job& job, uint32_t index);
void cv_complete_types(load_job& job);
void cv_merge_struct_types(load_job& job);
// The size of a type (arrays by their bounds, indirections followed).
int32_t cv_type_size(const symdb_type* t);

int cv_read_symbols(load_job& job, uint32_t deadline);
int cv_read_publics(load_job& job, uint32_t deadline);
int cv_read_publics_cv3(load_job& job, uint32_t deadline);
// The Borland forms: global types through the offset table, symbols of
// the subsection in hand (names by number in the name table).
int cv_read_borland_types(load_job& job, uint32_t deadline);
int cv_read_borland_symbols(load_job& job, uint32_t deadline);

// The register_file index of a CodeView register number.
int cv_register_index(uint32_t cv_register);

}  // namespace ksx
