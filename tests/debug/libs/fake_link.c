/* A link library for the tests: records the connection texts it gets at
 * each mode request, serves memory reads and writes from its own 64 KB,
 * answers everything else as done, and counts how often it was loaded (in
 * the environment, which outlives the library). Built with NO_ENTRY it
 * lacks KESTREL_Link. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void count_load(void) __attribute__((constructor));
static void count_load(void) {
    const char* v = getenv("KSX_FAKE_LINK_LOADS");
    char text[32];
    snprintf(text, sizeof text, "%d", (v ? atoi(v) : 0) + 1);
    setenv("KSX_FAKE_LINK_LOADS", text, 1);
}

#ifndef NO_ENTRY
enum { at_code = 8, at_result = 12, at_address = 16, at_length = 24, at_data = 144 };

static uint8_t memory[65536];
static char texts[4096];

static uint32_t u32le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

const char* fake_link_texts(void) { return texts; }

int KESTREL_Link(void* request, uint32_t length) {
    uint8_t* r = (uint8_t*)request;
    const uint32_t address = u32le(r + at_address) & 0xFFFF;
    uint32_t n = u32le(r + at_length);
    (void)length;
    r[at_result] = 1;
    switch (r[at_code]) {
        case 1:
            strncat(texts, (const char*)r + at_data, sizeof texts - strlen(texts) - 2);
            strcat(texts, "|");
            return 16;
        case 10:
            if (address + n > sizeof memory) n = sizeof memory - address;
            memcpy(r + at_data, memory + address, n);
            return (int)(at_data + n);
        case 11:
            if (address + n > sizeof memory) n = sizeof memory - address;
            memcpy(memory + address, r + at_data, n);
            return 16;
        default: return 16;
    }
}
#else
int fake_link_without_entry(void) { return 1; }
#endif
