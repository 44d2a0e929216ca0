// ASAP2 identifiers into symbols and value conversions: the "ASAP" load
// format (Data.LOAD.ASAP2), which makes a program "ASAP" whose symbols are
// the file's measurements, characteristics and axis point tables, typed
// from the file's data types and record layouts, with the value
// conversions of their linear conversion methods; and
// sYmbol.AddInfo.LOADASAP2, which adds only the value conversions.
//
// A value conversion is an address entry of the sYmbol.AddInfo tables
// (a scaling: factor × raw value + offset, with the method's format and
// unit as its text).
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "loaders/asap_parse.h"
#include "loaders/load_job.h"

namespace ksx {

struct symdb_state;

int asap_prepare(load_job& job);
void asap_options(load_job& job);
int asap_load_read(load_job& job);
void asap_finish(load_job& job);

// Resolves the names of the database after parsing.
void asap_resolve(asap_db& db);
// The identifier's linear conversion (its method's own, else its method's
// table's); null when none.
const asap_linear* asap_identifier_linear(const asap_identifier& id);
// Adds the value conversions of every identifier in name order; the
// rejections are warnings counted in `warnings`, their texts appended to
// `messages`.
void asap_add_conversions(symdb_state& st, asap_db& db, uint32_t access_class, int& warnings,
                          std::vector<std::string>& messages, bool show);

// sYmbol.AddInfo.LOADASAP2 <file>.
void asap_add_info_command(symdb_state& st);
// The same for a file name already known: the result line, or the empty
// text after a parse error (the command then ends with an error).
std::string asap_add_info_file(symdb_state& st, const std::string& path, std::vector<std::string>* messages);

}  // namespace ksx
