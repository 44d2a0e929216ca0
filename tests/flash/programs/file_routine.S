# A FLASHFILE routine for the tests: the "device" is target RAM at
# 0x00200000 + the device address. Entered with r3 = the parameter block
# (64-bit values, big-endian): 0 device address (replaced by the status),
# 40 length, 56 command (17 write the data to the device, 18 read the
# device into the data area), 64.. data. Each run counts itself at
# 0x00300000 and logs its device address and length behind the count.
# Device addresses from 0x00100000 on answer status 99.
        .text
        .globl  routine
routine:
        lwz     4, 4(3)
        lwz     5, 44(3)
        lwz     6, 60(3)
        lis     10, 0x30
        lwz     11, 0(10)
        addi    11, 11, 1
        stw     11, 0(10)
        slwi    12, 11, 3
        add     12, 12, 10
        stw     4, -4(12)
        stw     5, 0(12)
        lis     0, 0x10
        cmplw   4, 0
        bge     failed
        lis     7, 0x20
        add     7, 7, 4
        addi    8, 3, 64
        cmpwi   6, 17
        beq     write
        cmpwi   6, 18
        beq     read
failed:
        li      0, 99
        b       status
write:
        cmpwi   5, 0
        beq     ok
        mtctr   5
1:      lbz     0, 0(8)
        stb     0, 0(7)
        addi    8, 8, 1
        addi    7, 7, 1
        bdnz    1b
        b       ok
read:
        cmpwi   5, 0
        beq     ok
        mtctr   5
2:      lbz     0, 0(7)
        stb     0, 0(8)
        addi    8, 8, 1
        addi    7, 7, 1
        bdnz    2b
ok:
        li      0, 0
status:
        stw     0, 4(3)
        li      9, 0
        stw     9, 0(3)
        blr
