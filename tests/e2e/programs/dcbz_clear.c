/* Clears parts of a buffer with dcbz: the buffer (128 bytes on a 128-byte
   boundary) is filled with 0xA5, then dcbz through rA + rB at buf + 0x13
   clears the 32-byte block at buf, and dcbz through rB alone at
   buf + 0x5F clears the block at buf + 0x40; the bytes between stay.
   Freestanding at 0x10000, it ends in the loop at "done". Built with
   -DHOSTED it runs under Linux user emulation and writes the buffer to
   standard output in hex, one 16-byte row a line. */
#ifdef HOSTED
#include <stdio.h>
#endif

unsigned char buf[128] __attribute__((aligned(128)));

static void clear_blocks(void) {
    for (int i = 0; i < 128; ++i) buf[i] = 0xA5;
    __asm__ volatile("dcbz %0,%1" : : "b"(buf), "r"(0x13) : "memory");
    __asm__ volatile("dcbz 0,%0" : : "r"(buf + 0x5F) : "memory");
}

#ifdef HOSTED
int main(void) {
    clear_blocks();
    for (int row = 0; row < 8; ++row) {
        for (int k = 0; k < 16; ++k) printf("%02X", buf[16 * row + k]);
        printf("\n");
    }
    return 0;
}
#else
#include "freestanding.h"

FREESTANDING_START();

__attribute__((noinline)) void done(void) {
    for (;;) __asm__ volatile("");
}

int main(void) {
    clear_blocks();
    done();
    return 0;
}
#endif
