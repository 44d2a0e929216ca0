#include "platform/posix_signals.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace ksx {
namespace {

// Written by the handlers, so only sig_atomic_t words.
struct posix_signals_state {
    volatile sig_atomic_t breaks = 0;  // user breaks not yet taken
    volatile sig_atomic_t end = 0;     // an end was asked for: its signal
    volatile sig_atomic_t ended = 0;   // an end was asked for, kept when taken
    int end_taken = 0;                 // the signal of the end taken
};
posix_signals_state g_posix_signals;

void on_signal(int sig) {
    if (sig == SIGINT)
        g_posix_signals.breaks = g_posix_signals.breaks + 1;
    else
        g_posix_signals.end = g_posix_signals.ended = sig;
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
    if (g_posix_signals.breaks > 0) {
        g_posix_signals.breaks = g_posix_signals.breaks - 1;
        return host_signal::user_break;
    }
    if (g_posix_signals.end) {
        g_posix_signals.end_taken = g_posix_signals.end;
        g_posix_signals.end = 0;
        return host_signal::end;
    }
    return host_signal::none;
}

bool posix_signal_pending() { return g_posix_signals.breaks > 0 || g_posix_signals.end; }

bool posix_signal_end_requested() { return g_posix_signals.ended != 0; }

int posix_signal_end_status() { return g_posix_signals.end_taken ? 128 + g_posix_signals.end_taken : 0; }

void posix_signals_reset() {
    g_posix_signals.breaks = 0;
    g_posix_signals.end = 0;
    g_posix_signals.ended = 0;
    g_posix_signals.end_taken = 0;
}

}  // namespace ksx
