# A CPU-bound loop of VLE code for the simulator's e200 core, run with and
# without compiled blocks: ITERATIONS rounds of 16-bit and 32-bit
# arithmetic, rotates, compares, loads and stores on the stack, a forward
# branch, and a call by e_bl of a function that returns by se_blr. It
# prints "checksum " and r3, r9 and r10 in hexadecimal through the system
# call write (r0 = 4, r4 the bytes, r5 their count), then exits (r0 = 1).
# The system call vectors through IVPR | IVOR8 to 0xC00, where the runner
# serves it.
    .section .text,"axv"
    .globl _start
_start:
    e_li    r7,0xC00
    mtspr   408,r7          # IVOR8: system call at 0xC00
    se_li   r7,0
    mtspr   63,r7           # IVPR = 0
    e_lis   r3,0x9E37
    e_or2i  r3,0x79B9
    e_lis   r4,ITERATIONS@h
    e_or2i  r4,ITERATIONS@l
    mtctr   r4
    se_li   r5,0
    e_li    r9,0
    e_li    r10,0
1:  e_rlwinm r6,r3,5,0,31
    e_xori  r6,r6,0x5A
    e_add2is r5,1
    e_rlwimi r5,r6,13,4,19
    srw     r8,r6,r5
    add     r3,r3,r8
    e_addic r3,r3,-7
    e_mulli r7,r3,-3
    e_subfic r8,r7,0x34
    e_cmpi  1,r8,0
    e_blt   1,2f
    e_add16i r9,r9,1
2:  se_add  r3,r5
    se_srwi r7,3
    e_stw   r3,-8(r1)
    se_lwz  r6,0(r1)
    se_add  r6,r7
    se_stw  r6,0(r1)
    e_lbz   r8,-5(r1)
    add     r10,r10,r8
    e_bl    bump
    e_bdnz  1b
    # The checksum line: "checksum " and three words in hexadecimal.
    e_lis   r4,line@h
    e_or2i  r4,line@l
    e_addi  r11,r4,9
    mr      r12,r3
    e_bl    hex
    mr      r12,r9
    e_bl    hex
    mr      r12,r10
    e_bl    hex
    se_li   r7,10
    e_stb   r7,-1(r11)      # the last space becomes the newline
    se_li   r0,4
    e_li    r5,36
    se_sc
    se_li   r0,1
    se_li   r3,0
    se_sc

# r3 += 1 and a rotate of r5: a short call.
bump:
    se_addi r3,1
    e_rlwinm r5,r5,1,0,31
    se_blr

# r12 as eight hexadecimal digits and a space at r11, r11 past them.
hex:
    se_li   r7,8
    mtctr   r7
3:  e_rlwinm r12,r12,4,0,31
    e_andi. r7,r12,15
    se_cmpli r7,10
    se_blt  4f
    e_addi  r7,r7,39        # 'a' - '0' - 10
4:  e_addi  r7,r7,48        # '0'
    e_stb   r7,0(r11)
    e_addi  r11,r11,1
    e_bdnz  3b
    se_li   r7,32
    e_stb   r7,0(r11)
    e_addi  r11,r11,1
    se_blr

    .data
line:
    .ascii "checksum "
    .space 32
