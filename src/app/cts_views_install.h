// The CTS cache statistics in the memory views: the hit-rate columns of
// Data.dump and Data.List (ICACHEHITS, DCACHEHITS) and the symbol lists of
// CTS.CACHE.ListModule, ListFunc, ListLine and ListVar.
#pragma once

namespace ksx {

struct system_record;
struct cts_state;
struct tlb_descriptor;

void cts_views_install(system_record& s);
// Forgets the last hit-column read and whether the cache images came from
// CTS (the services stay).
void cts_views_install_reset();
// The MMU views' TLB images (DTLB, ITLB, TLB0, TLB1) from the replay's
// TLBs, as they are shown while CTS is.
void cts_tlb_images_fill(cts_state& c, tlb_descriptor (&images)[4]);

}  // namespace ksx
