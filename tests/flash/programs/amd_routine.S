# A target-resident flash routine for the tests: programs and erases one
# byte-wide AMD-style device. Entered with r3 = the parameter block:
#   0 flash base, 16 address, 20 length, 28 command (replaced by the status),
#   32.. data. Commands: 1 program, 2 sector erase; 5 (whole device) answers
#   "not supported" (5) so that the host erases sector by sector; others 141.
        .text
        .globl  routine
routine:
        lwz     4, 0(3)
        lwz     5, 28(3)
        lwz     6, 16(3)
        lwz     7, 20(3)
        li      8, 0x5555
        add     8, 4, 8
        li      9, 0x2AAA
        add     9, 4, 9
        li      10, 0xAA
        li      11, 0x55
        cmpwi   5, 1
        beq     program
        cmpwi   5, 2
        beq     erase
        cmpwi   5, 5
        beq     done_status
        li      5, 141
done_status:
        stw     5, 28(3)
        blr
program:
        addi    12, 3, 32
        cmpwi   7, 0
        beq     done
        mtctr   7
1:      stb     10, 0(8)
        stb     11, 0(9)
        li      0, 0xA0
        stb     0, 0(8)
        lbz     0, 0(12)
        stb     0, 0(6)
2:      lbz     5, 0(6)
        xor     5, 5, 0
        andi.   5, 5, 0x80
        bne     2b
        addi    6, 6, 1
        addi    12, 12, 1
        bdnz    1b
done:
        li      0, 0
        stw     0, 28(3)
        blr
erase:
        stb     10, 0(8)
        stb     11, 0(9)
        li      0, 0x80
        stb     0, 0(8)
        stb     10, 0(8)
        stb     11, 0(9)
        li      0, 0x30
        stb     0, 0(6)
3:      lbz     0, 0(6)
        andi.   0, 0, 0x80
        beq     3b
        b       done
