/* The entry points a data-format or flash-programming library exports, and
 * the callbacks it is given (plain C, for the libraries' authors).
 *
 * The system calls InitDformatAPI, InitDformatBlockAPI (when exported),
 * SetPrintfFunction and SetProgressFunction, then MsysEntry (when
 * exported) or DFormatEntry with the command text, whose value is the
 * result. Word values and progress numbers are 16 bits. */
#ifndef KESTREL_DFORMAT_API_H
#define KESTREL_DFORMAT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*dformat_write_word_fn)(uint32_t address, uint32_t value);
typedef uint32_t (*dformat_read_word_fn)(uint32_t address);
typedef void (*dformat_block_fn)(uint32_t address, uint16_t* values, uint32_t count);
typedef int (*dformat_print_fn)(const char* format, ...);
typedef void (*dformat_progress_fn)(uint32_t total, uint32_t done);

typedef void (*dformat_init_fn)(dformat_write_word_fn write_word, dformat_read_word_fn read_word);
typedef void (*dformat_init_block_fn)(dformat_block_fn write_block, dformat_block_fn read_block);
typedef void (*dformat_set_print_fn)(dformat_print_fn print);
typedef void (*dformat_set_progress_fn)(dformat_progress_fn progress);
typedef int (*dformat_entry_fn)(const char* command);

#ifdef __cplusplus
}
#endif

#endif
