/* The interface between the debugger and an APU library: the service
 * table the debugger hands the library's APU_Interface entry, and the
 * request records the library's registered entries are called with.
 *
 * A library exports
 *     int APU_Interface(const apu_service_table* services, apu_request* load);
 * and answers 1. During that call (or later) it registers its entries
 * through the table's register slots; every registered entry is called as
 *     entry(services, request, context)
 * and answers 1 for success or an emulator error code (2-255).
 *
 * This header is plain C so that libraries can be written in C. */
#ifndef KSX_APU_API_H
#define KSX_APU_API_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t apu_word;

/* A request: its first word is the request code; the other words by code
 * (pointers are stored as words):
 *  APU_REQ_LOAD, APU_REQ_COMMAND: [1] 1, [2] file name (load only, else 0),
 *    [3] the command text as typed after the keyword, [4] argument count n,
 *    [5] argument texts (const char* const*), [6] uint32_t values,
 *    [7] for the command request the same as [8], else 0, [8] uint32_t
 *    values, [9] uint64_t values, [10] for the command request the same as
 *    [11], else 0, [11] uint32_t values, [12] uint64_t values. Argument 0 is
 *    the first word of the command text (value 0); 1 to n-1 the expressions
 *    behind it.
 *  APU_REQ_UNLOAD, _NOTIFY, _STEP, _GO, _BREAK: the code alone.
 *  APU_REQ_READ: [1] address offset, [2] class index, [3] length, [4] width,
 *    [5] buffer to fill.
 *  APU_REQ_WRITE: as READ with [5] the data.
 *  APU_REQ_DISASSEMBLE: [1] offset, [2] class index, [3] code bytes,
 *    [4] mnemonic text out (char[64]), [5] operand text out (char[128]),
 *    [6] instruction length out, [7] flags out, [8] extra word out.
 *  APU_REQ_STATE: [1] program counter out, [2] state in (the current one)
 *    and out (0 stopped, 1 running, 2 idle), [3] state text out (char[16]).
 *  APU_REQ_MAP: [1] offset, [2] class index, [3] direction (0: APU address
 *    to symbol-space address, 1 back); the answer replaces [1] and [2]. */
enum {
    APU_REQ_LOAD = 1,
    APU_REQ_UNLOAD = 2,
    APU_REQ_COMMAND = 4,
    APU_REQ_NOTIFY = 8,
    APU_REQ_READ = 16,
    APU_REQ_WRITE = 32,
    APU_REQ_STEP = 256,
    APU_REQ_GO = 512,
    APU_REQ_BREAK = 1024,
    APU_REQ_DISASSEMBLE = 4096,
    APU_REQ_STATE = 8192,
    APU_REQ_MAP = 16384,
};
enum { APU_REQUEST_WORDS = 13 };
typedef struct apu_request {
    apu_word word[APU_REQUEST_WORDS];
} apu_request;

struct apu_service_table;
typedef int (*apu_entry)(const struct apu_service_table* services, apu_request* request, apu_word context);

/* Host memory access in one record (slot 14 and 16). */
typedef struct apu_host_access {
    uint32_t address;
    uint32_t memory_class; /* bit 7: verify the write */
    void* buffer;
    uint32_t length;
    uint32_t width;
} apu_host_access;

/* The 28 slots, in this order. Register slots answer the slot number the
 * entry is kept in. */
typedef struct apu_service_table {
    apu_word version; /* 1 */
    int (*print)(const char* format, ...);
    int (*warning)(const char* format, ...);
    void* unused3;
    void* unused4;
    int (*execute)(const char* command);         /* 1 ran, -1 raised an error */
    int (*target_state)(int* state);             /* 1, running 1, stopped 0, not up -1 */
    int (*dump_mode)(int flag);                  /* answers the negated flag */
    int (*define_memory_class)(int index, const char* name, int unit_size, int access_width);
    int (*breakpoint_code)(int length, const uint8_t* bytes); /* 1, 0 when refused (over 20 bytes) */
    void* unused10;
    void* unused11;
    void* unused12;
    int (*read_host)(uint32_t address, uint32_t memory_class, void* buffer, uint32_t length, uint32_t width);
    int (*read_host_record)(const apu_host_access* access);
    int (*write_host)(uint32_t address, uint32_t memory_class, const void* data, uint32_t length, uint32_t width);
    int (*write_host_record)(const apu_host_access* access);
    int (*register_state)(apu_entry entry, apu_word context);
    int (*register_unload)(apu_entry entry, apu_word context);
    int (*register_command)(apu_entry entry, apu_word context);
    int (*register_notify)(apu_entry entry, apu_word context);
    int (*register_step)(apu_entry entry, apu_word context);
    int (*register_go)(apu_entry entry, apu_word context);
    int (*register_break)(apu_entry entry, apu_word context);
    int (*register_read)(apu_entry entry, apu_word context);
    int (*register_write)(apu_entry entry, apu_word context);
    int (*register_disassemble)(apu_entry entry, apu_word context, int default_length, apu_word extra);
    int (*register_map)(apu_entry entry, apu_word context);
} apu_service_table;

#ifdef __cplusplus
}
#endif

#endif
