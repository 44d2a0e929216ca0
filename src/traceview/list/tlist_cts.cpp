/*
 * Holds the context-tracking services in one global table, which starts with the defaults below
 * and is overwritten as a whole by tlist_cts_install.
 */
#include "traceview/list/tlist_cts.h"

namespace ksx {

namespace {
tlist_cts_services g_tlist_cts = tlist_cts_default_services;
}  // namespace

int tlist_cts_no_lines(const trace_source&, int64_t, int, int, std::vector<tlist_cts_line>*) { return -2; }
void tlist_cts_no_more_less(int) {}
void tlist_cts_no_fold(int64_t, int, int) {}
// Hands back the position it was given, so a jump to the match stays put.
int64_t tlist_cts_no_matching(int64_t position, bool) { return position; }
std::vector<std::string> tlist_cts_no_source(uint32_t, uint32_t) { return {}; }

const tlist_cts_services& tlist_cts() { return g_tlist_cts; }
void tlist_cts_install(const tlist_cts_services& sv) { g_tlist_cts = sv; }
void tlist_cts_reset() {}

}  // namespace ksx
