/* A peripheral model for the tests of the model services. Its arguments
 * say what it registers during its initialisation; every callback it gets
 * is written to a log the tests read (probe_log), and the tests steer what
 * its bus callbacks answer (probe_answer).
 *
 * Arguments (each one word):
 *   read:BUS:FIRST:LAST  write:BUS:FIRST:LAST   bus callbacks (hex)
 *   wide                 the following registrations use interface version 5
 *   reset exit go break command timer terminal:ID
 *   alloc:SIZE           a block (its address: probe_block)
 *   file:FLAGS:NAME      a file (its handle: probe_file)
 *   text:WORD            the model text
 *   fail                 the initialisation answers 0
 * The user word of each registration is its position among the
 * registrations, so the log can tell them apart. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simul/simul_api.h"

/* Capacity of the log in bytes, terminator included. Text past it is cut by note() and the log
   simply stops growing. */
#define LOG_SIZE 65536

static char log_text[LOG_SIZE];
static size_t log_used;
static simul_processor_record* processor;
static simul_handle timer;
static void* block;
static simul_handle file;
/* Overwritten by each later registration, so a test that wants an earlier handle must read it
   before the next one is made. Blocks and files don't touch it. */
static simul_handle last_handle;
static int answer_result = 1;
static simul_word answer_data;
static int answer_wait = -1; /* -1: leave the record's wait */
static int command_answer;

/* Appends one entry at log_used. vsnprintf returns the length the whole entry would have had, so
   log_used moves on only when the entry fitted; otherwise the next call writes over the cut text.
   log_used therefore stays below LOG_SIZE and the log stays terminated. */
static void note(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(log_text + log_used, LOG_SIZE - log_used, format, ap);
    va_end(ap);
    if (n > 0 && log_used + (size_t)n < LOG_SIZE) log_used += (size_t)n;
}

const char* probe_log(void) { return log_text; }
/* Resets the write position and also ends the text at its start, so that probe_log() gives an
   empty string before the next note(). */
void probe_clear(void) {
    log_used = 0;
    log_text[0] = 0;
}
simul_processor_record* probe_processor(void) { return processor; }
simul_handle probe_timer(void) { return timer; }
void* probe_block(void) { return block; }
simul_handle probe_file(void) { return file; }
simul_handle probe_last_handle(void) { return last_handle; }
/* What bus callbacks answer: result, read data, wait (-1: unchanged). */
void probe_answer(int result, simul_word data, int wait) {
    answer_result = result;
    answer_data = data;
    answer_wait = wait;
}
void probe_command_answer(int answer) { command_answer = answer; }

/* The high half is widened before the shift, since a 32-bit value can't be shifted by 32: high 1
   and low 2 give 4294967298. */
static uint64_t time_of(const simul_callback_record* r) { return ((uint64_t)r->time_high << 32) | r->time_low; }

static int on_event(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)p;
    note("event %u user %lu time %llu;", r->type, (unsigned long)user, (unsigned long long)time_of(r));
    return 0;
}

/* Serves both interface versions. Bit 0x100 of the user word, set by SIMUL_Interface after "wide",
   says whether the record is laid out as bus64 or bus. The entry is logged before the answer is
   stored, so it shows the data and wait as they came in. */
static int on_bus(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)p;
    const int wide = (user & 0x100) != 0;
    if (wide) {
        note("bus%u user %lu wide addr %x:%x data %x:%x width %u cycle %u wait %u;", r->type,
             (unsigned long)(user & 0xFF), r->x.bus64.address[0], r->x.bus64.address[1], r->x.bus64.data[0],
             r->x.bus64.data[1], r->x.bus64.width, r->x.bus64.cycle, r->x.bus64.wait);
        /* Just the low word is answered; data[1] keeps what the caller had there. */
        if (r->type == SIMUL_TYPE_BUS_READ) r->x.bus64.data[0] = answer_data;
        if (answer_wait >= 0) r->x.bus64.wait = (simul_word)answer_wait;
    } else {
        note("bus%u user %lu addr %x data %x width %u cycle %u wait %u;", r->type, (unsigned long)user,
             r->x.bus.address, r->x.bus.data, r->x.bus.width, r->x.bus.cycle, r->x.bus.wait);
        if (r->type == SIMUL_TYPE_BUS_READ) r->x.bus.data = answer_data;
        if (answer_wait >= 0) r->x.bus.wait = (simul_word)answer_wait;
    }
    return answer_result;
}

static int on_command(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)p;
    /* Logs which value array the generic pointer refers to, found by comparing addresses: "64" for
       address64, "32" for address32, "?" for anything else. */
    const struct simul_command_record* c = &r->x.command;
    note("command user %lu argc %u argv0 %s values %s;", (unsigned long)user, c->argc, c->argc ? c->argv[0] : "",
         c->values == (void*)c->address64 ? "64" : (c->values == (void*)c->address32 ? "32" : "?"));
    return command_answer;
}

static int on_terminal(simul_processor_record* p, simul_callback_record* r, simul_user user) {
    (void)p;
    note("terminal user %lu char %u;", (unsigned long)user, r->x.character);
    return 1;
}

/* strtoul stops at the first character that is no hex digit, so a number followed by a colon can
   be passed without cutting the string. */
static unsigned long hex(const char* s) { return strtoul(s, NULL, 16); }

int SIMUL_Interface(simul_processor_record* p, simul_callback_record* init) {
    processor = p;
    const struct simul_command_record* c = &init->x.command;
    simul_word version = 4;
    int ok = 1;
    unsigned long n = 0;
    note("init type %u one %u argc %u;", init->type, c->one, c->argc);
    /* n advances with each argument, not just with registrations: in "alloc:16 reset" the reset
       gets user word 1. After "wide" the flag 0x100 is added for callbacks of other kinds too, so
       "wide timer" logs user 257. */
    for (simul_word i = 1; i < c->argc; ++i, ++n) {
        const char* a = c->argv[i];
        simul_user user = n | (version > 4 ? 0x100 : 0);
        if (strcmp(a, "wide") == 0) {
            version = 5;
        } else if (strncmp(a, "read:", 5) == 0 || strncmp(a, "write:", 6) == 0) {
            /* Splits a copy, because the colons are replaced by terminators and the caller's
               argument must stay whole. "read:0:1000:10FF" becomes bus "0", first "1000" and last
               "10FF". */
            char copy[128];
            snprintf(copy, sizeof copy, "%s", a);
            char* bus = strchr(copy, ':') + 1;
            char* first = strchr(bus, ':');
            *first++ = 0;
            char* last = strchr(first, ':');
            *last++ = 0;
            simul_word f = (simul_word)hex(first), l = (simul_word)hex(last);
            last_handle = a[0] == 'r'
                              ? SIMUL_RegisterBusReadCallback(p, on_bus, user, (simul_word)hex(bus), &f, &l, version)
                              : SIMUL_RegisterBusWriteCallback(p, on_bus, user, (simul_word)hex(bus), &f, &l, version);
        } else if (strcmp(a, "reset") == 0) {
            last_handle = SIMUL_RegisterResetCallback(p, on_event, user);
        } else if (strcmp(a, "exit") == 0) {
            last_handle = SIMUL_RegisterExitCallback(p, on_event, user);
        } else if (strcmp(a, "go") == 0) {
            last_handle = SIMUL_RegisterGoCallback(p, on_event, user);
        } else if (strcmp(a, "break") == 0) {
            last_handle = SIMUL_RegisterBreakCallback(p, on_event, user);
        } else if (strcmp(a, "command") == 0) {
            last_handle = SIMUL_RegisterCommandCallback(p, on_command, user, version);
        } else if (strcmp(a, "timer") == 0) {
            /* Kept apart from last_handle so that probe_timer() still answers after further
               registrations. */
            timer = last_handle = SIMUL_RegisterTimerCallback(p, on_event, user);
        } else if (strncmp(a, "terminal:", 9) == 0) {
            last_handle = SIMUL_RegisterTerminalCallback(p, on_terminal, user, atoi(a + 9));
        } else if (strncmp(a, "alloc:", 6) == 0) {
            block = SIMUL_Alloc(p, (simul_word)atoi(a + 6));
        } else if (strncmp(a, "file:", 5) == 0) {
            const char* name = strchr(a + 5, ':');
            /* For "file:1:out.txt" the flags are 1 and the name is "out.txt"; without a second
               colon the name is empty. */
            file = SIMUL_OpenFile(p, name ? name + 1 : "", (simul_word)hex(a + 5));
        } else if (strncmp(a, "text:", 5) == 0) {
            snprintf(c->model_text, 256, "%s", a + 5);
        } else if (strcmp(a, "fail") == 0) {
            /* The loop goes on, so arguments after "fail" still register their callbacks before 0
               is returned. */
            ok = 0;
        }
    }
    return ok;
}
