/* The interface between the instruction-set simulator and its peripheral
 * models: host libraries loaded by SIM.LOAD that export SIMUL_Interface.
 *
 * This header is plain C so that models can be written in C. A model is
 * entered once through SIMUL_Interface (its initialisation: it registers
 * callbacks, timers, files, blocks) and afterwards only through the
 * callbacks it registered. Every service is reached through the processor
 * record the model was given and takes that record first; the SIMUL_*
 * macros below spell those calls.
 *
 * Widths: data words are 32 bits; handles, pointers and user words are
 * pointer-sized. Values marked "in" and "out" below are passed by pointer.
 * Results are signed integers, -1 on failure unless a service says
 * otherwise; handles are null on failure. A failing service shows its
 * error and stops the simulation. */
#ifndef KESTREL_SIMUL_API_H
#define KESTREL_SIMUL_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t simul_word;  /* a data word */
typedef uintptr_t simul_user; /* the user word given at registration */
typedef void* simul_handle;   /* registrations, timers, blocks, files */

typedef struct simul_processor_record simul_processor_record;
typedef struct simul_callback_record simul_callback_record;

/* Every callback gets the processor record, its callback record and its
 * user word; a negative result is a failure. Command callbacks answer
 * non-zero when they handled the command. */
typedef int (*simul_callback)(simul_processor_record* processor, simul_callback_record* record, simul_user user);

/* Callback record types (word 0); 0 is the record of SIMUL_Interface. */
enum simul_callback_type {
    SIMUL_TYPE_INIT = 0,
    SIMUL_TYPE_BUS_READ = 1,
    SIMUL_TYPE_BUS_WRITE = 2,
    SIMUL_TYPE_PORT = 4,
    SIMUL_TYPE_TIMER = 16,
    SIMUL_TYPE_EXIT = 32,
    SIMUL_TYPE_RESET = 64,
    SIMUL_TYPE_TERMINAL = 128,
    SIMUL_TYPE_COMMAND = 256,
    SIMUL_TYPE_GO = 512,
    SIMUL_TYPE_BREAK = 1024
};

/* Cycle codes of bus accesses (the bus callback record's cycle word). */
enum simul_cycle {
    SIMUL_CYCLE_UNTIMED = 0,     /* debugger access: no waits, no trace */
    SIMUL_CYCLE_FETCH = 2,       /* instruction fetch by the core */
    SIMUL_CYCLE_READ = 4,        /* data read by the core */
    SIMUL_CYCLE_WRITE = 5,       /* data write by the core */
    SIMUL_CYCLE_MODEL_READ = 8,  /* SIMUL_ReadMemory with the bus-cycle flag */
    SIMUL_CYCLE_MODEL_WRITE = 9, /* SIMUL_WriteMemory with the bus-cycle flag */
    SIMUL_CYCLE_FAILED = 0x10    /* added in the bus trace when the access failed */
};

/* Mode words of SIMUL_StartTimer and SIMUL_Stall: the clock number in
 * bits 0-3; without RELATIVE or PERIODIC the value is an absolute time. */
enum simul_time_mode {
    SIMUL_TIME_CLOCK = 0x00F,    /* mask of the clock number */
    SIMUL_TIME_RELATIVE = 0x100, /* relative, once */
    SIMUL_TIME_PERIODIC = 0x200, /* relative, re-armed at every expiry */
    SIMUL_TIME_CYCLES = 0x400    /* the value counts cycles of the clock */
};

/* Clock words of the clock services: bits 0-3 the clock (0 core, 1 bus);
 * for clocks 0 and 1 a word above 255 sets the core-to-bus ratio from bits
 * 8 and up first. */
enum { SIMUL_CLOCK_CORE = 0, SIMUL_CLOCK_BUS = 1 };

/* Flags of SIMUL_OpenFile. */
enum simul_file_flag {
    SIMUL_FILE_WRITE = 0x001,
    SIMUL_FILE_READWRITE = 0x002,
    SIMUL_FILE_CREATE = 0x010, /* create or empty the file (not with APPEND) */
    SIMUL_FILE_APPEND = 0x020, /* start at the end of the file */
    SIMUL_FILE_TEXT = 0x100
};

/* Registrations made with an interface version above this one are wide:
 * 64-bit values in their records. */
#define SIMUL_INTERFACE_NARROW 4

/* Bus accesses (types 1 and 2). wait: in, the range's wait in core cycles;
 * out, the wait to charge. A read callback fills data. */
struct simul_bus_record {
    simul_word address, data, width, cycle, wait; /* width in bits */
};
struct simul_bus_record64 {
    simul_word address[2]; /* low word first; the high word is 0 */
    simul_word data[2];    /* low word first */
    simul_word width, cycle, wait;
};

/* Port changes (type 4): the callback's own range, new and old. */
struct simul_port_record {
    simul_word new_value, old_value;
};
struct simul_port_record64 {
    simul_word new_value[2], old_value[2]; /* low word first */
};

/* Commands (type 256) and the initialisation (type 0). Every value array
 * has one entry per argument, entry 0 (the file name or the command word)
 * holding 0. */
struct simul_command_record {
    simul_word one;               /* the value 1 */
    char* model_text;             /* the model's text: 256 bytes, shown by SIM.List */
    const char* command_line;     /* the command line from argument 0 to its end */
    simul_word argc;              /* 1 + the number of arguments */
    char** argv;                  /* argument texts, trailing blanks cut */
    simul_word* value32;          /* integer or address, 0 for strings and times */
    void* values;                 /* wide: address64, narrow: address32; null at initialisation */
    simul_word* address32;        /* integer or address */
    uint64_t* address64;          /* integer, or address with high word 0 */
    simul_word* integer32;        /* integers only */
    simul_word* zero32;           /* zeros */
    void* numbers;                /* wide: number64, narrow: number32; null at initialisation */
    simul_word* number32;         /* integer or address */
    uint64_t* number64;           /* integer or address */
    uint64_t* time64;             /* integers and times */
};

struct simul_callback_record {
    simul_word type;
    simul_word reserved;
    simul_word time_low, time_high; /* simulated time in picoseconds */
    union {
        simul_word character; /* terminal input (type 128) */
        struct simul_bus_record bus;
        struct simul_bus_record64 bus64;
        struct simul_port_record port;
        struct simul_port_record64 port64;
        struct simul_command_record command;
    } x;
};

/* The processor record: words 0-7, then the 48 services in slot order. */
struct simul_processor_record {
    simul_word big_endian; /* word 0: 1 big-endian target, 0 little-endian */
    simul_word info[7];    /* words 1-7: 4, 4, 0, 1, 0, 0, 0 (0 before the first reset) */

    /* 0-5: output, run control, blocks */
    int (*print_to_area)(simul_processor_record* p, const char* format, ...);
    int (*print_warning)(simul_processor_record* p, const char* format, ...);
    int (*stop_simulation)(simul_processor_record* p);
    int (*end_run_slice)(simul_processor_record* p);
    void* (*alloc)(simul_processor_record* p, simul_word size);
    int (*free_block)(simul_processor_record* p, void* block);
    /* 6-8 */
    simul_handle (*register_command_callback)(simul_processor_record* p, simul_callback cb, simul_user user,
                                              simul_word version);
    simul_handle (*register_reset_callback)(simul_processor_record* p, simul_callback cb, simul_user user);
    simul_handle (*register_exit_callback)(simul_processor_record* p, simul_callback cb, simul_user user);
    /* 9-15: clocks and time */
    int (*get_clock_frequency)(simul_processor_record* p, simul_word clock, uint64_t* hz);
    int (*set_clock_frequency)(simul_processor_record* p, simul_word clock, const uint64_t* hz);
    int (*get_clock_period)(simul_processor_record* p, simul_word clock, uint64_t* ps);
    int (*set_clock_period)(simul_processor_record* p, simul_word clock, const uint64_t* ps);
    int (*get_time)(simul_processor_record* p, uint64_t* ps);
    int (*get_clock_cycles)(simul_processor_record* p, simul_word clock, uint64_t* cycles);
    int (*stall)(simul_processor_record* p, simul_word mode, const uint64_t* value);
    /* 16-19: timers */
    int (*start_timer)(simul_processor_record* p, simul_handle timer, simul_word mode, const uint64_t* value);
    int (*stop_timer)(simul_processor_record* p, simul_handle timer);
    int (*stop_all_timers)(simul_processor_record* p);
    simul_handle (*register_timer_callback)(simul_processor_record* p, simul_callback cb, simul_user user);
    /* 20-26: memory */
    int (*read_memory)(simul_processor_record* p, simul_word bus, const simul_word* address, simul_word width,
                       simul_word cycle, simul_word* value);
    int (*get_memory)(simul_processor_record* p, simul_word bus, const simul_word* address, simul_word width,
                      simul_word cycle, uint64_t* value);
    int (*write_memory)(simul_processor_record* p, simul_word bus, const simul_word* address, simul_word width,
                        simul_word cycle, const simul_word* value);
    int (*set_memory)(simul_processor_record* p, simul_word bus, const simul_word* address, simul_word width,
                      simul_word cycle, const uint64_t* value);
    simul_handle (*register_bus_read_callback)(simul_processor_record* p, simul_callback cb, simul_user user,
                                               simul_word bus, const simul_word* first, const simul_word* last,
                                               simul_word version);
    simul_handle (*register_bus_write_callback)(simul_processor_record* p, simul_callback cb, simul_user user,
                                                simul_word bus, const simul_word* first, const simul_word* last,
                                                simul_word version);
    int (*relocate_bus)(simul_processor_record* p, simul_handle registration, simul_word bus,
                        const simul_word* first, const simul_word* last);
    /* 27-31: ports (port -1 to -8: core pins; 0 and up: model ports) */
    int (*get_port)(simul_processor_record* p, int port, simul_word width, simul_word* value);
    int (*get_port64)(simul_processor_record* p, int port, simul_word width, uint64_t* value);
    int (*set_port)(simul_processor_record* p, int port, simul_word width, const simul_word* value);
    int (*set_port64)(simul_processor_record* p, int port, simul_word width, const uint64_t* value);
    simul_handle (*register_port_change_callback)(simul_processor_record* p, simul_callback cb, simul_user user,
                                                  int port, simul_word width, simul_word version);
    /* 32-34: the resource shared between simulator instances */
    int (*create_shared_resource)(simul_processor_record* p, simul_word size);
    int (*read_shared_resource)(simul_processor_record* p, simul_word offset, simul_word length, void* dest);
    int (*write_shared_resource)(simul_processor_record* p, simul_word offset, simul_word length,
                                 const void* source);
    /* 35-41: files */
    simul_handle (*open_file)(simul_processor_record* p, const char* name, simul_word flags);
    int (*close_file)(simul_processor_record* p, simul_handle file);
    int (*read_file)(simul_processor_record* p, simul_handle file, void* buffer, simul_word count);
    int (*write_file)(simul_processor_record* p, simul_handle file, const void* buffer, simul_word count);
    int (*read_line)(simul_processor_record* p, simul_handle file, char* buffer, simul_word count);
    int (*write_line)(simul_processor_record* p, simul_handle file, const char* text);
    int (*seek_file)(simul_processor_record* p, simul_handle file, int32_t offset, int origin);
    /* 42-45: terminals */
    int (*terminal_get_char)(simul_processor_record* p, int terminal);
    int (*terminal_put_char)(simul_processor_record* p, int terminal, int character);
    int (*terminal_state)(simul_processor_record* p, int terminal);
    simul_handle (*register_terminal_callback)(simul_processor_record* p, simul_callback cb, simul_user user,
                                               int terminal);
    /* 46-47 */
    simul_handle (*register_go_callback)(simul_processor_record* p, simul_callback cb, simul_user user);
    simul_handle (*register_break_callback)(simul_processor_record* p, simul_callback cb, simul_user user);
};

/* The entry point of a model: its initialisation. 1 is success; anything
 * else unloads it again. */
typedef int (*simul_interface_fn)(simul_processor_record* processor, simul_callback_record* init);
#define SIMUL_INTERFACE_NAME "SIMUL_Interface"

/* The services by name. */
#define SIMUL_PrintToArea(p, ...) ((p)->print_to_area((p), __VA_ARGS__))
#define SIMUL_PrintWarning(p, ...) ((p)->print_warning((p), __VA_ARGS__))
#define SIMUL_StopSimulation(p) ((p)->stop_simulation(p))
#define SIMUL_EndRunSlice(p) ((p)->end_run_slice(p))
#define SIMUL_Alloc(p, size) ((p)->alloc((p), (size)))
#define SIMUL_FreeBlock(p, block) ((p)->free_block((p), (block)))
#define SIMUL_RegisterCommandCallback(p, cb, user, version) \
    ((p)->register_command_callback((p), (cb), (simul_user)(user), (version)))
#define SIMUL_RegisterResetCallback(p, cb, user) ((p)->register_reset_callback((p), (cb), (simul_user)(user)))
#define SIMUL_RegisterExitCallback(p, cb, user) ((p)->register_exit_callback((p), (cb), (simul_user)(user)))
#define SIMUL_GetClockFrequency(p, clock, out) ((p)->get_clock_frequency((p), (clock), (out)))
#define SIMUL_SetClockFrequency(p, clock, in) ((p)->set_clock_frequency((p), (clock), (in)))
#define SIMUL_GetClockPeriod(p, clock, out) ((p)->get_clock_period((p), (clock), (out)))
#define SIMUL_SetClockPeriod(p, clock, in) ((p)->set_clock_period((p), (clock), (in)))
#define SIMUL_GetTime(p, out) ((p)->get_time((p), (out)))
#define SIMUL_GetClockCycles(p, clock, out) ((p)->get_clock_cycles((p), (clock), (out)))
#define SIMUL_Stall(p, mode, in) ((p)->stall((p), (mode), (in)))
#define SIMUL_StartTimer(p, timer, mode, in) ((p)->start_timer((p), (timer), (mode), (in)))
#define SIMUL_StopTimer(p, timer) ((p)->stop_timer((p), (timer)))
#define SIMUL_StopAllTimers(p) ((p)->stop_all_timers(p))
#define SIMUL_RegisterTimerCallback(p, cb, user) ((p)->register_timer_callback((p), (cb), (simul_user)(user)))
#define SIMUL_ReadMemory(p, bus, address, width, cycle, out) \
    ((p)->read_memory((p), (bus), (address), (width), (cycle), (out)))
#define SIMUL_GetMemory(p, bus, address, width, cycle, out) \
    ((p)->get_memory((p), (bus), (address), (width), (cycle), (out)))
#define SIMUL_WriteMemory(p, bus, address, width, cycle, in) \
    ((p)->write_memory((p), (bus), (address), (width), (cycle), (in)))
#define SIMUL_SetMemory(p, bus, address, width, cycle, in) \
    ((p)->set_memory((p), (bus), (address), (width), (cycle), (in)))
#define SIMUL_RegisterBusReadCallback(p, cb, user, bus, first, last, version) \
    ((p)->register_bus_read_callback((p), (cb), (simul_user)(user), (bus), (first), (last), (version)))
#define SIMUL_RegisterBusWriteCallback(p, cb, user, bus, first, last, version) \
    ((p)->register_bus_write_callback((p), (cb), (simul_user)(user), (bus), (first), (last), (version)))
#define SIM_RelocateBus(p, handle, bus, first, last) ((p)->relocate_bus((p), (handle), (bus), (first), (last)))
#define SIMUL_GetPort(p, port, width, out) ((p)->get_port((p), (port), (width), (out)))
#define SIMUL_GetPort64(p, port, width, out) ((p)->get_port64((p), (port), (width), (out)))
#define SIMUL_SetPort(p, port, width, in) ((p)->set_port((p), (port), (width), (in)))
#define SIMUL_SetPort64(p, port, width, in) ((p)->set_port64((p), (port), (width), (in)))
#define SIMUL_RegisterPortChangeCallback(p, cb, user, port, width, version) \
    ((p)->register_port_change_callback((p), (cb), (simul_user)(user), (port), (width), (version)))
#define SIMUL_CreateSharedResource(p, size) ((p)->create_shared_resource((p), (size)))
#define SIMUL_ReadSharedResource(p, offset, length, dest) ((p)->read_shared_resource((p), (offset), (length), (dest)))
#define SIMUL_WriteSharedResource(p, offset, length, source) \
    ((p)->write_shared_resource((p), (offset), (length), (source)))
#define SIMUL_OpenFile(p, name, flags) ((p)->open_file((p), (name), (flags)))
#define SIMUL_CloseFile(p, file) ((p)->close_file((p), (file)))
#define SIMUL_ReadFile(p, file, buffer, count) ((p)->read_file((p), (file), (buffer), (count)))
#define SIMUL_WriteFile(p, file, buffer, count) ((p)->write_file((p), (file), (buffer), (count)))
#define SIMUL_ReadLine(p, file, buffer, count) ((p)->read_line((p), (file), (buffer), (count)))
#define SIMUL_WriteLine(p, file, text) ((p)->write_line((p), (file), (text)))
#define SIMUL_SeekFile(p, file, offset, origin) ((p)->seek_file((p), (file), (offset), (origin)))
#define SIMUL_TerminalGetChar(p, terminal) ((p)->terminal_get_char((p), (terminal)))
#define SIMUL_TerminalPutChar(p, terminal, c) ((p)->terminal_put_char((p), (terminal), (c)))
#define SIMUL_TerminalState(p, terminal) ((p)->terminal_state((p), (terminal)))
#define SIMUL_RegisterTerminalCallback(p, cb, user, terminal) \
    ((p)->register_terminal_callback((p), (cb), (simul_user)(user), (terminal)))
#define SIMUL_RegisterGoCallback(p, cb, user) ((p)->register_go_callback((p), (cb), (simul_user)(user)))
#define SIMUL_RegisterBreakCallback(p, cb, user) ((p)->register_break_callback((p), (cb), (simul_user)(user)))

/* Bits of SIMUL_TerminalState. */
enum { SIMUL_TERMINAL_INPUT = 1, SIMUL_TERMINAL_OUTPUT_FREE = 2, SIMUL_TERMINAL_NONE = 16 };

#ifdef __cplusplus
}
#endif

#endif
