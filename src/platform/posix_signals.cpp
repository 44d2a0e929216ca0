#include "platform/posix_signals.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace ksx {
namespace {

volatile sig_atomic_t g_breaks = 0;
volatile sig_atomic_t g_end = 0;

void on_signal(int sig) {
    if (sig == SIGINT)
        g_breaks = g_breaks + 1;
    else
        g_end = 1;
}

}  // namespace

void posix_signals_install() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

host_signal posix_signal_take() {
    if (g_breaks > 0) {
        g_breaks = g_breaks - 1;
        return host_signal::user_break;
    }
    if (g_end) {
        g_end = 0;
        return host_signal::end;
    }
    return host_signal::none;
}

bool posix_signal_pending() { return g_breaks > 0 || g_end; }

}  // namespace ksx
