/* The calling interface of a GDI debug library as this system uses it: the
 * records that cross the library boundary and the types of the Di* entry
 * points and of the callbacks handed to the library. Plain C, so a library
 * written in C (the tests' fakes) shares the one definition.
 *
 * Every entry point returns a result code, 0 meaning success
 * (gdi_result). Values are exchanged in 12-byte cells: 8 value bytes, most
 * significant first, then a 32-bit status word. An address is a record
 * passed by value: the memory space, then the address as 8 bytes, most
 * significant first. */
#ifndef KSX_DEBUG_GDI_API_H
#define KSX_DEBUG_GDI_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the entry points. */
enum gdi_result {
    gdi_ok = 0,
    gdi_err_state = 1,
    gdi_err_param = 2,
    gdi_err_communication = 3,
    gdi_err_notsupported = 4,
    gdi_err_nonfatal = 5,
    gdi_err_cancel = 6,
    gdi_err_fatal = 7
};

/* Memory spaces of an address record. */
enum gdi_space {
    gdi_space_memory = 0,
    gdi_space_absolute = 1,
    gdi_space_spr = 2 /* special-purpose register n at address n x 4 */
};

/* The two version words the back-end opens with. */
enum gdi_open_versions { gdi_open_version_1 = 0x129, gdi_open_version_2 = 0x124 };

/* Kinds of DiGdiAddCallback. */
enum gdi_callback_kind { gdi_callback_message = 0x10, gdi_callback_resource = 0x1000 };

/* Bits of the stop cause (status word 2): 0 = the target runs. */
enum gdi_stop_cause { gdi_stop_by_host = 0x80 };

typedef struct gdi_value_cell {
    uint8_t value[8]; /* most significant first */
    uint32_t status;
} gdi_value_cell;

typedef struct gdi_address {
    uint32_t space;
    uint8_t address[8]; /* most significant first */
} gdi_address;

/* Filled by DiExecGetStatus: word 0 is logged, word 2 is the stop cause. */
typedef struct gdi_status {
    uint32_t words[8];
} gdi_status;

/* One entry of the register map given to DiGdiInitRegisterMap. */
typedef struct gdi_register_entry {
    const char* name;
    uint32_t number;
    uint32_t reserved; /* 0 */
} gdi_register_entry;

/* Callbacks handed to the library. */
typedef void (*gdi_poll_callback)(void);
/* (ignored word, kind, resource name, answer): for kind 0 *answer is set to
 * the answer text when the name is known. */
typedef uint32_t (*gdi_resource_callback)(uint32_t word, uint32_t kind, const char* name, const char** answer);
typedef void (*gdi_message_callback)(const char* format, ...);

/* The entry points. */
typedef uint32_t (*gdi_open_fn)(uint32_t version1, uint32_t version2, uint32_t argc, const char** argv,
                                gdi_poll_callback poll);
typedef uint32_t (*gdi_close_fn)(uint32_t flag);
typedef uint32_t (*gdi_version_fn)(uint32_t* version);
typedef uint32_t (*gdi_add_callback_fn)(uint32_t kind, void* callback);
typedef uint32_t (*gdi_set_config_fn)(const char* text);
typedef uint32_t (*gdi_init_register_map_fn)(uint32_t count, const gdi_register_entry* map, uint32_t count2);
typedef uint32_t (*gdi_init_io_fn)(uint32_t* words8);
typedef uint32_t (*gdi_void_fn)(void);
typedef uint32_t (*gdi_get_status_fn)(gdi_status* status);
typedef uint32_t (*gdi_single_step_fn)(uint32_t count);
typedef uint32_t (*gdi_memory_fn)(gdi_address address, gdi_value_cell* cells, uint32_t count);
typedef uint32_t (*gdi_register_read_fn)(uint32_t number, gdi_value_cell* value);
typedef uint32_t (*gdi_register_write_fn)(uint32_t number, gdi_value_cell value);
typedef uint32_t (*gdi_direct_command_fn)(const char* text, void* reserved);
typedef uint32_t (*gdi_error_message_fn)(const char** text);

#ifdef __cplusplus
}
#endif

#endif
