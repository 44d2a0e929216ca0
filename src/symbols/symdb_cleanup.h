// Symbol clean-up and shared sources: removing the duplicates that
// repeated loads leave in the global tables (sYmbol.CLEANUP.sYmbols) and
// letting source-file records of one path share one record
// (sYmbol.SHARESRC).
//
// Both work on the merged tables, not on the programs' lists; removed
// records stay in their programs' pools. A record removed in favour of a
// twin in another program is remembered with that twin: deleting the
// twin's program first puts the record back in its table (a source file
// with its line records re-pointed), so that no program loses symbols and
// no table points into a released pool.
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct symdb_state;
struct symdb_program;
struct symdb_source_file;
struct symdb_line;

// Per pass of the module clean-up at most this many modules and source
// files are collected; another pass follows when a limit was hit.
inline constexpr uint32_t cleanup_module_limit = 1001;
inline constexpr uint32_t cleanup_source_limit = 10001;
// sYmbol.SHARESRC merges at most this many duplicates of one file per run.
inline constexpr uint32_t share_sources_limit = 1000;

// Which table a removed record came from.
enum cleanup_table : uint8_t {
    cleanup_in_statics,
    cleanup_in_functions,
    cleanup_in_locals,
    cleanup_in_modules,
    cleanup_in_sources,
    cleanup_in_lines,
};

// A record removed for a twin in another program.
struct cleanup_drop {
    void* record;
    symdb_program* owner;  // the record's program
    symdb_program* twin;   // the program whose record stayed
    void* before;          // locals: the entry it followed (load order)
    cleanup_table table;
};

// A source file merged into another program's record by SHARESRC.
struct cleanup_share {
    symdb_source_file* removed;
    symdb_source_file* kept;
    std::vector<symdb_line*> lines;  // the removed file's lines, now pointing at `kept`
};

struct symdb_cleanup_memory {
    std::vector<cleanup_drop> drops;
    std::vector<cleanup_share> shares;
};

// sYmbol.CLEANUP.sYmbols: cleanup_types, cleanup_modules, cleanup_statics.
void symdb_cleanup_symbols(symdb_state& st);
// Incomplete named types take their complete twin's header; equal
// neighbours of one program are dropped (repeated until nothing changes).
void cleanup_types(symdb_state& st);
// Duplicated modules (same range and name, but "Global") go with their
// source files, line records, statics, functions and locals; returns the
// new generation.
uint32_t cleanup_modules(symdb_state& st);
// Statics equal to the one before them (kind, range, class, name) go.
void cleanup_statics(symdb_state& st);
// sYmbol.SHARESRC.
void share_sources(symdb_state& st);

// A program is about to be deleted: records removed in favour of its
// records go back into their tables; what was remembered of its own
// records is forgotten.
void symdb_cleanup_program_deleted(symdb_state& st, symdb_program* p);
// Clearing all symbols: nothing to remember.
void symdb_cleanup_forget(symdb_state& st);

}  // namespace ksx
