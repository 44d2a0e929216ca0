/* Known memory traffic for the bus analyser: eight stores into a table,
   eight loads back from it and one store of their sum, then a loop that
   only fetches. Freestanding at 0x10000, data at 0x11000. */
volatile unsigned int table[8];
volatile unsigned int result;

void _start(void)
{
    unsigned int i, sum = 0;
    for (i = 0; i < 8; i++)
        table[i] = i * 3 + 1;
    for (i = 0; i < 8; i++)
        sum += table[i];
    result = sum;
    for (;;)
        ;
}
