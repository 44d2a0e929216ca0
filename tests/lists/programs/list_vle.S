        .section .text,"ax"
        .globl _start
_start:
        .long   0x38600001      /* li r3,1 */
        .long   0x38630002      /* addi r3,r3,2 */
        .long   0x48000ff8      /* b 0x11000 */
        .section .text_vle,"axv"
        .globl vle_part
vle_part:
        se_li   3,5
        e_add16i 4,3,0x100
        se_mr   5,4
        e_bl    vle_leaf
        e_b     vle_part
vle_leaf:
        se_addi 3,1
        se_blr
