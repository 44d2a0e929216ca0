/* A data-format library for the loader tests. DFormatEntry (and MsysEntry
 * with WITH_MSYS) read the word at 0x100, write it plus one to 0x102 and
 * 0x12345 to 0x104 (a value the system cuts to 16 bits), move a block,
 * print, report progress 0x10005/0x20003 (cut to 16 bits) and answer 7
 * (MsysEntry 9). NO_PROGRESS leaves SetProgressFunction out. */
#include <stdint.h>

#include "link/dformat_api.h"

static dformat_write_word_fn write_word;
static dformat_read_word_fn read_word;
static dformat_block_fn write_block, read_block;
static dformat_print_fn print;
static dformat_progress_fn progress;

void InitDformatAPI(dformat_write_word_fn w, dformat_read_word_fn r) {
    write_word = w;
    read_word = r;
}
void InitDformatBlockAPI(dformat_block_fn w, dformat_block_fn r) {
    write_block = w;
    read_block = r;
}
void SetPrintfFunction(dformat_print_fn p) { print = p; }
#ifndef NO_PROGRESS
void SetProgressFunction(dformat_progress_fn p) { progress = p; }
#endif

static int run(const char* command, int answer) {
    const uint32_t v = read_word(0x100);
    write_word(0x102, v + 1);
    write_word(0x104, 0x12345);
    uint16_t block[3] = {1, 2, 3};
    if (write_block) write_block(0x200, block, 3);
    if (read_block) read_block(0x300, block, 3);
    print("command %s\nsecond line\n", command);
    print("%s...", "erasing");
    if (progress) progress(0x10005, 0x20003);
    return answer;
}

int DFormatEntry(const char* command) { return run(command, 7); }
#ifdef WITH_MSYS
int MsysEntry(const char* command) { return run(command, 9); }
#endif
