// The CTS cache statistics in the memory views: the hit-rate columns of
// Data.dump and Data.List (ICACHEHITS, DCACHEHITS) and the symbol lists of
// CTS.CACHE.ListModule, ListFunc, ListLine and ListVar.
#pragma once

namespace ksx {

struct system_record;

void cts_views_install(system_record& s);
// Forgets the last hit-column read and whether the cache images came from
// CTS (the services stay).
void cts_views_install_reset();

}  // namespace ksx
