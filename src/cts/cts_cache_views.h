// The debugger's cache images filled from the replay's cache state while
// CTS is shown in CACHE mode: the CACHE views then show the caches as they
// were at the current CTS position.
#pragma once
#include "cts/cts_state.h"
#include "debug/cache_model.h"

namespace ksx {

// One set of a cache image (cc_instruction, cc_data, cc_level2): its ways
// cleared (tag all ones, no state), then every known line of the replay's
// block: tag, valid, the dirty bits, the lock bits and the line's bytes
// from the replay's memory. The row is marked read. 0 when the replay has
// no block for the cache or its geometry differs from the image's.
int cts_cache_view_set(cts_state& c, cache_descriptor& view, int code, int set);
// Every set of every cache image; the images are marked loaded. Nothing
// unless the CACHE-mode views are valid.
void cts_views_from_cts(cts_state& c, cache_model_state& m);

}  // namespace ksx
