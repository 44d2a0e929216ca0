#include "core/log_query.h"

#include "core/services.h"

namespace ksx {
namespace {

// Without the host commands: whoever installed a command-log service of
// their own (a test double) is taken to keep every line.
bool log_service_installed() { return services().session.command_log != service_defaults().session.command_log; }

constexpr log_query_services log_query_defaults{log_service_installed};
log_query_services g_log_query = log_query_defaults;

}  // namespace

log_query_services& log_queries() { return g_log_query; }
void log_queries_reset() { g_log_query = log_query_defaults; }

}  // namespace ksx
