/* A small peripheral for the tests: a UART and a time register.
 *   BASE + 0  write: a character; a line end prints the line into the SIM
 *             area (SIMUL_PrintToArea)
 *   BASE + 4  read: the simulated time in nanoseconds (low 32 bits)
 * BASE is the first argument (hex), 0xC0000000 when none is given. The
 * callback counts are exported for the tests. */
#include <stdio.h>
#include <stdlib.h>

#include "simul/simul_api.h"

static char line[256];
static unsigned line_used;
static unsigned writes, reads, exits;

unsigned uart_writes(void) { return writes; }
unsigned uart_reads(void) { return reads; }
unsigned uart_exits(void) { return exits; }

static int on_write(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)user;
    ++writes;
    const char c = (char)r->x.bus.data;
    if (c == '\n' || line_used + 1 >= sizeof line) {
        line[line_used] = 0;
        SIMUL_PrintToArea(p, "%s\n", line);
        line_used = 0;
    } else {
        line[line_used++] = c;
    }
    return 1;
}

static int on_read(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)user;
    ++reads;
    uint64_t ps = 0;
    SIMUL_GetTime(p, &ps);
    r->x.bus.data = (simul_word)(ps / 1000);
    return 1;
}

static int on_unload(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)p;
    (void)r;
    (void)user;
    ++exits;
    return 0;
}

int SIMUL_Interface(simul_processor_record* p, simul_callback_record* init) {
    simul_word base = init->x.command.argc > 1 ? (simul_word)strtoul(init->x.command.argv[1], NULL, 16) : 0xC0000000u;
    simul_word tx = base, tx_last = base + 3;
    simul_word time = base + 4, time_last = base + 7;
    writes = reads = exits = 0;
    line_used = 0;
    if (!SIMUL_RegisterBusWriteCallback(p, on_write, 0, 0, &tx, &tx_last, 4)) return 0;
    if (!SIMUL_RegisterBusReadCallback(p, on_read, 0, 0, &time, &time_last, 4)) return 0;
    SIMUL_RegisterExitCallback(p, on_unload, 0);
    snprintf(init->x.command.model_text, 256, "UART at %08x", (unsigned)base);
    return 1;
}
