    .text
    .globl asm_x
    .type asm_x, @function
asm_x:
    li 3, 7
    blr
    .size asm_x, .-asm_x
