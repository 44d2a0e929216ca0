# start.S - the example's start-up: clears .bss, sets the stack, calls
# main and then stays in the loop at "done".
    .section .text.start,"ax"
    .globl _start
_start:
    lis r3, __bss_start@ha
    addi r3, r3, __bss_start@l
    lis r4, _end@ha
    addi r4, r4, _end@l
    li r0, 0
clear:
    cmplw r3, r4
    bge cleared
    stw r0, 0(r3)
    addi r3, r3, 4
    b clear
cleared:
    lis r1, stack_top@ha
    addi r1, r1, stack_top@l
    bl main
    .globl done
done:
    b done

    .bss
    .align 4
    .space 8192
stack_top:
    .space 64

    .section .note.GNU-stack,"",@progbits
