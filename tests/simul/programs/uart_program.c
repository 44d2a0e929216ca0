/* A program for the model-program test: it prints through the UART model,
 * reads the model's time register before and after, and waits for one
 * decrementer interrupt. Results go to the words at 0x20000: the two time
 * readings and the interrupt count (written by the vector). */
#define UART_TX (*(volatile unsigned char*)0xC0000000)
#define UART_TIME (*(volatile unsigned int*)0xC0000004)
#define RESULTS ((volatile unsigned int*)0x20000)

static void print(const char* s) {
    while (*s) UART_TX = (unsigned char)*s++;
}

int main(void) {
    RESULTS[2] = 0;
    RESULTS[0] = UART_TIME;
    print("hello from the target\n");
    RESULTS[1] = UART_TIME;
    __asm__ volatile("li 3,100\n\tmtdec 3\n\tmfmsr 3\n\tori 3,3,0x8000\n\tmtmsr 3" ::: "r3", "memory");
    while (RESULTS[2] == 0) {
    }
    print("tick\n");
    return 0;
}
