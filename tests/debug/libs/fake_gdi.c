/* A GDI debug library for the tests: a target of 64 KB per memory space,
 * 36 registers, a run state with a stop cause, and a log of every call.
 * Knobs (fake_gdi_*) let a test make an entry fail with a text, run the
 * target inside DiExecContinue until the poll callback stops it, and call
 * the callbacks the back-end handed over. Built with MINIMAL it lacks the
 * six optional entries, with NO_GETMAP it lacks DiMemoryGetMap. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "debug/gdi_api.h"

/* Entry points work on static memory, registers and a run state, which the fake_gdi_* knobs read
   and set directly, so a test can prepare the target or check an effect without going through the
   API. A failure is armed by entry name and found again through result_of. DiExecContinue and the
   poll callback work as a pair: the callback has to clear the run state, usually through
   DiExecStop, for the loop to end early. All of this outlives a single test, so fake_gdi_reset has
   to run between tests. */
static char call_log[65536];
static uint8_t memory[3][65536];
static uint32_t registers[64];
static int running;
static uint32_t stop_cause = 1;
static char fail_entry[64];
static uint32_t fail_code;
static const char* error_text = "fake failure";
static char error_buffer[256];
static uint32_t register_write_result;
static int continue_polls;
static int polls;
static gdi_poll_callback poll_callback;
static gdi_resource_callback resource_callback;
static gdi_message_callback message_callback;

/* Appends at the end that strlen finds, holding back one byte for the newline. Text that doesn't
   fit is cut: at 65535 used bytes the size passed to vsnprintf is 0 and the newline is skipped as
   well. */
static void log_call(const char* format, ...) {
    size_t used = strlen(call_log);
    va_list args;
    va_start(args, format);
    vsnprintf(call_log + used, sizeof call_log - used - 1, format, args);
    va_end(args);
    used = strlen(call_log);
    if (used + 1 < sizeof call_log) strcat(call_log, "\n");
}

/* One entry at a time can be armed, and it fails on every call until it is replaced or reset. The
   empty name after a reset matches no entry, and a code of 0 reads as success. */
static uint32_t result_of(const char* name) { return strcmp(fail_entry, name) == 0 ? fail_code : 0; }

/* The low 32 bits sit big-endian in bytes 4 to 7, so 00 00 12 34 gives 0x1234. The casts keep a
   high byte of 0x80 or more from being shifted into the sign bit of an int. */
static uint32_t address_of(gdi_address a) {
    return (uint32_t)a.address[4] << 24 | (uint32_t)a.address[5] << 16 | (uint32_t)a.address[6] << 8 | a.address[7];
}

/* --- knobs --------------------------------------------------------------- */

void fake_gdi_reset(void) {
    /* Cutting the log at its first byte is enough, because log_call looks for the terminator. The
       registered callbacks are not touched by a reset. */
    call_log[0] = 0;
    memset(memory, 0, sizeof memory);
    memset(registers, 0, sizeof registers);
    running = 0;
    stop_cause = 1;
    fail_entry[0] = 0;
    fail_code = 0;
    error_text = "fake failure";
    register_write_result = 0;
    continue_polls = 0;
    polls = 0;
}
const char* fake_gdi_log(void) { return call_log; }
void fake_gdi_log_clear(void) { call_log[0] = 0; }
/* The modulo keeps the index in range, so space 3 is the same memory as space 0. */
uint8_t* fake_gdi_memory(uint32_t space) { return memory[space % 3]; }
void fake_gdi_set_register(uint32_t n, uint32_t value) { registers[n % 64] = value; }
uint32_t fake_gdi_register(uint32_t n) { return registers[n % 64]; }
int fake_gdi_running(void) { return running; }
int fake_gdi_polls(void) { return polls; }
/* An unknown key changes nothing and reports nothing, so a misspelt one shows only in the test's
   result. */
void fake_gdi_set(const char* key, uint32_t value) {
    if (strcmp(key, "running") == 0) running = (int)value;
    else if (strcmp(key, "stop_cause") == 0) stop_cause = value;
    else if (strcmp(key, "register_write_result") == 0) register_write_result = value;
    else if (strcmp(key, "continue_polls") == 0) continue_polls = (int)value;
}
/* The entry fails with code; the error text is text (none when null). */
void fake_gdi_fail(const char* entry, uint32_t code, const char* text) {
    snprintf(fail_entry, sizeof fail_entry, "%s", entry);
    fail_code = code;
    if (text) {
        /* The text is copied, so the caller's buffer may go away before DiErrorGetMessage hands it
           out. */
        snprintf(error_buffer, sizeof error_buffer, "%s", text);
        error_text = error_buffer;
    } else {
        error_text = 0;
    }
}
/* Asks the back-end for a resource; passed is what the answer holds before. */
const char* fake_gdi_resource(const char* name, const char* passed) {
    const char* answer = passed;
    /* The answer starts as the passed pointer, which comes back unchanged if no callback is
       registered or the callback leaves it alone. */
    if (resource_callback) resource_callback(7, 0, name, &answer);
    return answer;
}
void fake_gdi_message(const char* text, int n) {
    if (message_callback) message_callback("%s-%d", text, n);
}

/* --- entry points ---------------------------------------------------------- */

uint32_t DiGdiOpen(uint32_t v1, uint32_t v2, uint32_t argc, const char** argv, gdi_poll_callback poll) {
    /* With argc 0 argv is not read, so it may be null then. */
    log_call("DiGdiOpen(0x%x, 0x%x, %u, %s)", v1, v2, argc, argc ? argv[0] : "");
    poll_callback = poll;
    return result_of("DiGdiOpen");
}
uint32_t DiGdiClose(uint32_t flag) {
    log_call("DiGdiClose(%u)", flag);
    return result_of("DiGdiClose");
}
uint32_t DiExecResetChild(void) {
    log_call("DiExecResetChild");
    /* A failing reset leaves the run state and the stop cause as they were. */
    if (result_of("DiExecResetChild")) return fail_code;
    running = 0;
    stop_cause = 1;
    return 0;
}
uint32_t DiErrorGetMessage(const char** text) {
    *text = error_text;
    return 0;
}
uint32_t DiGdiInitMemorySpaceMap(void) { return 0; }
uint32_t DiMemoryWrite(gdi_address a, gdi_value_cell* cells, uint32_t count) {
    log_call("DiMemoryWrite(%u, 0x%x, %u)", a.space, address_of(a), count);
    if (result_of("DiMemoryWrite")) return fail_code;
    /* Each cell carries one byte, in its last position. Addresses wrap at 64 KB: a write of two
       cells at 0xFFFF ends at 0. */
    for (uint32_t k = 0; k < count; ++k) memory[a.space % 3][(address_of(a) + k) & 0xFFFF] = cells[k].value[7];
    return 0;
}
uint32_t DiMemoryRead(gdi_address a, gdi_value_cell* cells, uint32_t count) {
    log_call("DiMemoryRead(%u, 0x%x, %u)", a.space, address_of(a), count);
    if (result_of("DiMemoryRead")) return fail_code;
    for (uint32_t k = 0; k < count; ++k) {
        memset(&cells[k], 0, sizeof cells[k]);
        cells[k].value[7] = memory[a.space % 3][(address_of(a) + k) & 0xFFFF];
    }
    return 0;
}
#ifndef NO_GETMAP
uint32_t DiMemoryGetMap(void) { return 0; }
#endif
uint32_t DiGdiInitRegisterMap(uint32_t count, const gdi_register_entry* map, uint32_t count2) {
    /* The first and last names stand for the whole map in the log, so count must be at least 1. */
    log_call("DiGdiInitRegisterMap(%u, %s..%s, %u)", count, map[0].name, map[count - 1].name, count2);
    return result_of("DiGdiInitRegisterMap");
}
uint32_t DiRegisterRead(uint32_t n, gdi_value_cell* value) {
    if (result_of("DiRegisterRead")) return fail_code;
    memset(value, 0, sizeof *value);
    /* Big-endian into the last four bytes: 0x11223344 becomes 11 22 33 44 in value[4] to value[7]. */
    for (int k = 0; k < 4; ++k) value->value[4 + k] = (uint8_t)(registers[n % 64] >> (24 - 8 * k));
    return 0;
}
uint32_t DiRegisterWrite(uint32_t n, gdi_value_cell value) {
    log_call("DiRegisterWrite(%u, 0x%02x%02x%02x%02x)", n, value.value[4], value.value[5], value.value[6],
             value.value[7]);
    if (result_of("DiRegisterWrite")) return fail_code;
    registers[n % 64] = (uint32_t)value.value[4] << 24 | (uint32_t)value.value[5] << 16 |
                        (uint32_t)value.value[6] << 8 | value.value[7];
    /* The register has already changed here, so a nonzero register_write_result gives an answer
       other than 0 without losing the write, unlike a failure armed by name. */
    return register_write_result;
}
uint32_t DiExecSingleStep(uint32_t count) {
    log_call("DiExecSingleStep(%u)", count);
    return result_of("DiExecSingleStep");
}
uint32_t DiExecContinue(void) {
    log_call("DiExecContinue");
    if (result_of("DiExecContinue")) return fail_code;
    running = 1;
    /* Without continue_polls the call returns at once with the target still running. With it, the
       loop ends when a callback clears running; the limit of a million rounds keeps a target that
       nobody stops from hanging the test. */
    if (continue_polls)
        for (int i = 0; i < 1000000 && running; ++i) {
            ++polls;
            if (poll_callback) poll_callback();
        }
    return 0;
}
uint32_t DiExecGetStatus(gdi_status* s) {
    log_call("DiExecGetStatus");
    if (result_of("DiExecGetStatus")) return fail_code;
    memset(s, 0, sizeof *s);
    s->words[0] = 0x55;
    /* The stop cause reads 0 while the target runs, whatever value is stored. */
    s->words[2] = running ? 0 : stop_cause;
    return 0;
}
uint32_t DiBreakpointSet(void) { return 0; }
uint32_t DiBreakpointClear(void) { return 0; }
uint32_t DiBreakpointClearAll(void) {
    log_call("DiBreakpointClearAll");
    return result_of("DiBreakpointClearAll");
}

#ifndef MINIMAL
uint32_t DiGdiVersion(uint32_t* version) {
    log_call("DiGdiVersion");
    *version = 0x0129;
    return result_of("DiGdiVersion");
}
uint32_t DiExecStop(void) {
    log_call("DiExecStop");
    if (result_of("DiExecStop")) return fail_code;
    running = 0;
    stop_cause = 0x80;
    return 0;
}
uint32_t DiDirectCommand(const char* text, void* reserved) {
    log_call("DiDirectCommand(%s, %s)", text, reserved ? "?" : "null");
    return result_of("DiDirectCommand");
}
uint32_t DiGdiAddCallback(uint32_t kind, void* callback) {
    log_call("DiGdiAddCallback(0x%x)", kind);
    /* The callback is stored even when the entry is armed to fail; other kinds are only logged. */
    if (kind == gdi_callback_resource) resource_callback = (gdi_resource_callback)callback;
    if (kind == gdi_callback_message) message_callback = (gdi_message_callback)callback;
    return result_of("DiGdiAddCallback");
}
uint32_t DiGdiInitIO(uint32_t* words8) {
    int zero = 1;
    /* A single nonzero word turns the flag to 0 for good, and the log then shows "?". */
    for (int k = 0; k < 8; ++k) zero &= words8[k] == 0;
    log_call("DiGdiInitIO(%s)", zero ? "0" : "?");
    return result_of("DiGdiInitIO");
}
uint32_t DiGdiSetConfig(const char* text) {
    log_call("DiGdiSetConfig(%s)", text);
    return result_of("DiGdiSetConfig");
}
#endif
