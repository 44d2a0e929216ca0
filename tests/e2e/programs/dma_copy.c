/* Copies sixteen words from 0x20000 to 0x21000 with channel 0 of the
   MPC55xx eDMA engine (at 0xFFF44000): the transfer control descriptor
   takes the source, the destination, their sizes and offsets and one major
   loop of 64 bytes; setting START runs it, and the program polls DONE. The
   source is filled by the debugger. No stack: freestanding at 0x10000,
   ending in the loop at dma_finished. */
#include "freestanding.h"

#define EDMA_TCD(channel, word) \
    (*(volatile unsigned int *)(0xFFF44000u + 0x1000u + 32u * (channel) + 4u * (word)))
#define SOURCE 0x20000u
#define DESTINATION 0x21000u
#define WORD_SIZE 2u /* SSIZE and DSIZE: 32 bits */
#define TCD_START 0x01u
#define TCD_DONE 0x80u

void _start(void)
{
    EDMA_TCD(0, 0) = SOURCE;
    EDMA_TCD(0, 1) = WORD_SIZE << 24 | WORD_SIZE << 16 | 4u; /* SOFF 4 */
    EDMA_TCD(0, 2) = 64u;                                   /* NBYTES */
    EDMA_TCD(0, 3) = (unsigned int)-64;                      /* SLAST */
    EDMA_TCD(0, 4) = DESTINATION;
    EDMA_TCD(0, 5) = 1u << 16 | 4u;                          /* CITER 1, DOFF 4 */
    EDMA_TCD(0, 6) = (unsigned int)-64;                      /* DLAST */
    EDMA_TCD(0, 7) = 1u << 16 | TCD_START;                   /* BITER 1, START */
    while (!(EDMA_TCD(0, 7) & TCD_DONE))
        ;
    END_LOOP("dma_finished");
}
