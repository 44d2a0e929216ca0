/* A small APU library for the tests: 64 KiB of memory, 32-bit
 * instructions and a program counter. GO runs until the next state query
 * has executed up to 16 words; a word equal to the breakpoint code stops
 * the unit on it, the word 0xFFFFFFFF makes it idle. Commands:
 *   PC <value>       set the program counter
 *   ECHO <args...>   print the argument texts and values
 *   EXEC <string>    run a debugger command through the execute service
 *   TEXT <string>    the state text the state entry answers ("" none)
 *   FAIL             answer the emulator error 20
 *   HOST <address>   read 4 bytes of the main core's memory (class 2) and
 *                    print them
 *   VARLEN           from now on the disassembler gives instructions of
 *                    varying length: the low two bits of the first byte
 *                    plus one, in words (4, 8, 12 or 16 bytes)
 * Built with MINIMAL only the command entry is registered; with
 * FAIL_LOAD APU_Interface answers 0. */
/* The MINIMAL and FAIL_LOAD builds leave most entries unregistered. */
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stdio.h>
#include <string.h>

#include "cpuviews/apu/apu_api.h"

#define MEMORY_SIZE 0x10000
static unsigned char memory[MEMORY_SIZE];
static unsigned pc;
static int state; /* 0 stopped, 1 running, 2 idle */
static char state_text[16];
static int loaded_count;
static int varying_lengths;
static const unsigned char bp_code[4] = {0xBB, 0xBB, 0xBB, 0xBB};

static unsigned word_at(unsigned a) {
    a &= MEMORY_SIZE - 4;
    return (unsigned)memory[a] << 24 | (unsigned)memory[a + 1] << 16 | (unsigned)memory[a + 2] << 8 | memory[a + 3];
}

static int on_breakpoint(void) { return memcmp(memory + (pc & (MEMORY_SIZE - 4)), bp_code, 4) == 0; }

static void run_some(void) {
    for (int i = 0; i < 16 && state == 1; ++i) {
        if (on_breakpoint()) {
            state = 0;
        } else if (word_at(pc) == 0xFFFFFFFFu) {
            state = 2;
        } else {
            pc += 4;
        }
    }
}

static int state_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)context;
    if (state == 1) run_some();
    r->word[1] = (apu_word)pc;
    r->word[2] = state;
    strcpy((char*)r->word[3], state_text);
    return 1;
}

static int unload_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)r;
    (void)context;
    s->print("fake apu unloaded\n");
    return 1;
}

static int notify_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)context;
    s->print("fake apu told of a reset (%d)\n", (int)r->word[0]);
    return 1;
}

static int command_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)context;
    const int n = (int)r->word[4];
    const char* const* texts = (const char* const*)r->word[5];
    const unsigned* values = (const unsigned*)r->word[6];
    const unsigned long long* wide = (const unsigned long long*)r->word[9];
    if (n < 1) return 1;
    if (!strcmp(texts[0], "PC") && n > 1) {
        pc = values[1];
    } else if (!strcmp(texts[0], "ECHO")) {
        for (int i = 0; i < n; ++i) s->print("arg %d '%s' %x %llx", i, texts[i], values[i], wide[i]);
    } else if (!strcmp(texts[0], "EXEC") && n > 1) {
        const char* t = texts[1];
        char line[256];
        size_t len = strlen(t);
        if (len >= 2 && t[0] == '"') {
            memcpy(line, t + 1, len - 2);
            line[len - 2] = 0;
        } else {
            snprintf(line, sizeof line, "%s", t);
        }
        s->print("exec %d", s->execute(line));
    } else if (!strcmp(texts[0], "TEXT")) {
        const char* t = n > 1 ? texts[1] : "";
        size_t len = strlen(t);
        if (len >= 2 && t[0] == '"') {
            if (len - 2 >= sizeof state_text) len = sizeof state_text + 1;
            memcpy(state_text, t + 1, len - 2);
            state_text[len - 2] = 0;
        } else {
            state_text[0] = 0;
        }
    } else if (!strcmp(texts[0], "VARLEN")) {
        varying_lengths = 1;
    } else if (!strcmp(texts[0], "FAIL")) {
        return 20;
    } else if (!strcmp(texts[0], "HOST") && n > 1) {
        unsigned char b[4] = {0};
        const int rc = s->read_host(values[1], 2, b, 4, 1);
        s->print("host %d %02x%02x%02x%02x", rc, b[0], b[1], b[2], b[3]);
    } else {
        s->print("unknown apu command %s", texts[0]);
    }
    return 1;
}

static int step_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)r;
    (void)context;
    pc += 4;
    state = 0;
    return 1;
}

static int go_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)r;
    (void)context;
    /* The first word is executed even when it holds a breakpoint. */
    pc += 4;
    state = 1;
    return 1;
}

static int break_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)r;
    (void)context;
    state = 0;
    return 1;
}

static int read_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)context;
    const unsigned a = (unsigned)r->word[1], n = (unsigned)r->word[3];
    if (a > MEMORY_SIZE || n > MEMORY_SIZE - a) return 16;
    memcpy((void*)r->word[5], memory + a, n);
    return 1;
}

static int write_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)context;
    const unsigned a = (unsigned)r->word[1], n = (unsigned)r->word[3];
    if (a > MEMORY_SIZE || n > MEMORY_SIZE - a) return 16;
    memcpy(memory + a, (const void*)r->word[5], n);
    return 1;
}

static int disassemble_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)context;
    const unsigned char* c = (const unsigned char*)r->word[3];
    snprintf((char*)r->word[4], 64, "op%02x", c[0]);
    snprintf((char*)r->word[5], 128, "%u,%u", c[1], c[2]);
    r->word[6] = varying_lengths ? ((c[0] & 3) + 1) * 4 : 4;
    r->word[7] = 0;
    return 1;
}

/* Symbol space = APU address in bytes, class code 1 (program). */
static int map_entry(const apu_service_table* s, apu_request* r, apu_word context) {
    (void)s;
    (void)context;
    r->word[2] = r->word[3] == 0 ? 1 : 0;
    return 1;
}

int APU_Interface(const apu_service_table* s, apu_request* r) {
    if (s->version != 1 || r->word[0] != APU_REQ_LOAD || r->word[1] != 1) return 0;
#ifdef FAIL_LOAD
    s->register_command(command_entry, 0);
    return 0;
#endif
    ++loaded_count;
    s->register_command(command_entry, 0);
#ifndef MINIMAL
    s->define_memory_class(0, "P", 4, 4);
    s->define_memory_class(1, "D", 1, 1);
    s->define_memory_class(16, "X", 8, 8);
    s->breakpoint_code(4, bp_code);
    s->register_state(state_entry, 0);
    s->register_unload(unload_entry, 0);
    s->register_notify(notify_entry, 0);
    s->register_step(step_entry, 0);
    s->register_go(go_entry, 0);
    s->register_break(break_entry, 0);
    s->register_read(read_entry, 0);
    s->register_write(write_entry, 0);
    s->register_disassemble(disassemble_entry, 0, 4, 0);
    s->register_map(map_entry, 0);
#endif
    s->print("fake apu loaded %s with %d arguments (load %d)\n", (const char*)r->word[2], (int)r->word[4],
             loaded_count);
    return 1;
}
