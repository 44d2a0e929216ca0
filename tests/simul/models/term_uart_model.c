/* A UART on a terminal window of the debugger (TERM.METHOD SIM):
 *   BASE + 0  write: the character goes to the window (SIMUL_TerminalPutChar)
 *   BASE + 4  read: the character typed into the window, 0xFFFFFFFF when
 *             none (SIMUL_TerminalGetChar)
 *   BASE + 8  read: the window's state bits (SIMUL_TerminalState)
 * Arguments: BASE (a C number), the terminal id of the window (its receive port)
 * and the id whose terminal callback the typed characters reach (its send
 * port); each typed character is also printed into the SIM area. */
#include <stdio.h>
#include <stdlib.h>

#include "simul/simul_api.h"

static int terminal;

static int on_write(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)user;
    SIMUL_TerminalPutChar(p, terminal, (int)(r->x.bus.data & 0xFF));
    return 1;
}

static int on_read(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)user;
    const simul_word offset = r->x.bus.address & 0xF;
    if (offset == 4) r->x.bus.data = (simul_word)SIMUL_TerminalGetChar(p, terminal);
    else if (offset == 8) r->x.bus.data = (simul_word)SIMUL_TerminalState(p, terminal);
    else r->x.bus.data = 0;
    return 1;
}

static int on_typed(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)user;
    SIMUL_PrintToArea(p, "uart: typed '%c'\n", (int)r->x.character);
    return 1;
}

int SIMUL_Interface(simul_processor_record* p, simul_callback_record* init) {
    const struct simul_command_record* c = &init->x.command;
    simul_word base = c->argc > 1 ? (simul_word)strtoul(c->argv[1], NULL, 0) : 0xC0000000u;
    terminal = c->argc > 2 ? atoi(c->argv[2]) : 3;
    const int typed = c->argc > 3 ? atoi(c->argv[3]) : 4;
    simul_word tx = base, tx_last = base + 3;
    simul_word rx = base + 4, rx_last = base + 11;
    if (!SIMUL_RegisterBusWriteCallback(p, on_write, 0, 0, &tx, &tx_last, 4)) return 0;
    if (!SIMUL_RegisterBusReadCallback(p, on_read, 0, 0, &rx, &rx_last, 4)) return 0;
    SIMUL_RegisterTerminalCallback(p, on_typed, 0, typed);
    snprintf(c->model_text, 256, "terminal UART at %08x", (unsigned)base);
    return 1;
}
