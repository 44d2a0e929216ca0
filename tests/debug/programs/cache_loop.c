/* A global written in a loop with the core's caches on: enable_caches()
   switches the instruction and data caches on in the family's own way
   (CACHE_6XX: the second-level cache emptied and on in L2CR, then HID0 ICE
   and DCE; CACHE_E500: the second-level cache emptied and on in the
   memory-mapped L2CTL, then L1CSR0 and L1CSR1 CE; CACHE_E200: L1CSR0 CE with
   data kept out of ways 0-3 (WDD); CACHE_4XX: the first 128 MB cacheable
   in DCCR and ICCR; CACHE_8XX: the enable command into IC_CST and DC_CST;
   CACHE_440: nothing, its caches are on), then step() stores 3 * i
   into `counter` for i = 1 .. 20 and main ends. The data cache is
   write-back, so memory keeps the value `counter` had before the loop
   while the cache holds 60. */
volatile unsigned int counter __attribute__((aligned(32)));

static void enable_caches(void) {
#if defined(CACHE_6XX)
    unsigned int hid0;
    __asm__ volatile("lis 3, 0x8020\n\tsync\n\tmtspr 1017, 3\n\tisync" : : : "r3"); /* L2E, L2I */
    __asm__ volatile("mfspr %0, 1008" : "=r"(hid0));
    hid0 |= 0xC000; /* ICE, DCE */
    __asm__ volatile("mtspr 1008, %0\n\tisync" : : "r"(hid0));
#elif defined(CACHE_E500)
    *(volatile unsigned int*)0xFF720000u = 0xC0000000u; /* L2CTL at CCSRBAR + 0x20000: L2E, L2I */
    __asm__ volatile("msync\n\tisync");
    __asm__ volatile("li 3, 1\n\tmsync\n\tisync\n\tmtspr 1010, 3\n\tmtspr 1011, 3\n\tisync" : : : "r3");
#elif defined(CACHE_E200)
    __asm__ volatile("lis 3, 0x0F00\n\tori 3, 3, 1\n\tmsync\n\tisync\n\tmtspr 1010, 3\n\tisync" : : : "r3");
#elif defined(CACHE_4XX)
    __asm__ volatile("lis 3, 0x8000\n\tmtspr 1018, 3\n\tmtspr 1019, 3\n\tisync" : : : "r3");
#elif defined(CACHE_8XX)
    __asm__ volatile("lis 3, 0x0200\n\tmtspr 560, 3\n\tmtspr 568, 3\n\tisync" : : : "r3");
#endif
}

__attribute__((noinline)) void step(unsigned int i) { counter = i * 3; }

int main(void) {
    enable_caches();
    for (unsigned int i = 1; i <= 20; ++i) step(i);
    return 0;
}
