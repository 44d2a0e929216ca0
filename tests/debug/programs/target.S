# A small target program for the debugger tests: code that fills a table,
# a text, and initialised data in a section of its own.
        .text
        .globl _start
_start:
        lis     r3, table@ha
        addi    r3, r3, table@l
        li      r4, 16
        li      r5, 0
fill:
        stw     r5, 0(r3)
        addi    r5, r5, 1
        addi    r3, r3, 4
        addic.  r4, r4, -1
        bne     fill
        .globl done
done:
        b       done

        .globl message
message:
        .asciz  "KESTREL target program"

        .data
        .globl table
        .align  2
table:
        .long   0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00
        .fill   12, 4, 0xA5A5A5A5
        .globl pattern
pattern:
        .byte   1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17
