/* A call-heavy kernel for the simulator-versus-qemu benchmark: a bytecode
   interpreter whose dispatch is a switch (a jump table through CTR) and
   whose operations call small functions through a table of pointers,
   recursive calls, and a sort with a comparison callback; the checksum is
   written to standard output (sys_write) before the program exits. Built
   bare-metal (no C library) so the same file runs under qemu-ppc and on
   the simulator; ROUNDS scales the work. */
#ifndef ROUNDS
#define ROUNDS 40000
#endif

#include "bare_io.h"

typedef u32 (*binary_fn)(u32, u32);

static __attribute__((noinline)) u32 f_add(u32 a, u32 b) { return a + b; }
static __attribute__((noinline)) u32 f_sub(u32 a, u32 b) { return a - b; }
static __attribute__((noinline)) u32 f_mul(u32 a, u32 b) { return a * b + 1; }
static __attribute__((noinline)) u32 f_xor(u32 a, u32 b) { return a ^ (b << 3); }
static __attribute__((noinline)) u32 f_rot(u32 a, u32 b) { return (a << (b & 31)) | (a >> ((32 - b) & 31)); }
static __attribute__((noinline)) u32 f_min(u32 a, u32 b) { return a < b ? a : b; }
static __attribute__((noinline)) u32 f_max(u32 a, u32 b) { return a > b ? a : b; }
static __attribute__((noinline)) u32 f_avg(u32 a, u32 b) { return (a >> 1) + (b >> 1); }

static binary_fn const operations[8] = {f_add, f_sub, f_mul, f_xor, f_rot, f_min, f_max, f_avg};

#define CODE 256
static unsigned char code[CODE];
static u32 stack[64];
static u32 seed = 0x6C078965u;

/* The interpreter: a stack machine of ten opcodes. */
static __attribute__((noinline)) u32 run(u32 input) {
    int sp = 2;
    stack[0] = input;
    stack[1] = input ^ 0x5A5A5A5Au;
    for (int pc = 0; pc < CODE; ++pc) {
        unsigned op = code[pc];
        switch (op % 12) {
        case 0: stack[sp] = stack[sp - 1] + pc; ++sp; break;
        case 1: stack[sp] = stack[sp - 2]; ++sp; break;
        case 2: --sp; stack[sp - 1] = operations[op >> 5](stack[sp - 1], stack[sp]); break;
        case 3: stack[sp - 1] = ~stack[sp - 1]; break;
        case 4: stack[sp - 1] = operations[(op >> 4) & 7](stack[sp - 1], (u32)pc); break;
        case 5: if (stack[sp - 1] & 1) pc += 2; break;
        case 6: { u32 t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; } break;
        case 7: stack[sp - 1] >>= 1; break;
        case 8: stack[sp - 1] += stack[sp - 2] << 1; break;
        case 9: --sp; stack[sp - 1] ^= stack[sp]; break;
        case 10: stack[sp - 1] *= 3; break;
        default: stack[sp - 1] = operations[op & 7](stack[sp - 1], stack[0]); break;
        }
        if (sp < 2) sp = 2;
        if (sp > 60) sp = 30;
    }
    return stack[sp - 1];
}

static __attribute__((noinline)) u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int compare_up(u32 a, u32 b) { return a < b ? -1 : a > b; }
static int compare_down(u32 a, u32 b) { return a > b ? -1 : a < b; }

static __attribute__((noinline)) void sort(u32* v, int n, int (*compare)(u32, u32)) {
    for (int i = 1; i < n; ++i) {
        u32 x = v[i];
        int j = i - 1;
        while (j >= 0 && compare(v[j], x) > 0) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

int main(void) {
    for (int i = 0; i < CODE; ++i) code[i] = (unsigned char)xorshift32(&seed);
    u32 check = 0;
    u32 window[24];
    for (u32 r = 0; r < ROUNDS; ++r) {
        check = operations[r & 7](check, run(r ^ check));
        check += fib(10 + (r & 3));
        for (int i = 0; i < 24; ++i) window[i] = xorshift32(&seed) >> (r & 7);
        sort(window, 24, (r & 1) ? compare_up : compare_down);
        check ^= window[r % 24];
        code[r & (CODE - 1)] = (unsigned char)check;
    }
    write_checksum(check);
    return 0;
}
