# The UC3F modules' programming routine, run from the chip's internal RAM.
# Entered with r3 = the parameter block: 12 configuration-register address,
# 16 address (a failing address is written back here), 20 length,
# 28 command (replaced by the status), 32.. data. The host has cleared the
# erase bit and set the block selection in the control register
# (configuration register + 8); the routine opens the sequence (SES),
# writes the words, gives the high-voltage pulse (EHV until HVS drops) and
# compares the array with the data.
# Commands: 1 program, 4 calibration loop. Status: 0 done, 106 misaligned,
# 141 unknown command, 200 failure at the address in word 16.
        .text
        .globl  uc3f_routine
uc3f_routine:
        lwz     5, 28(3)
        lwz     6, 16(3)
        lwz     7, 20(3)
        lwz     10, 12(3)
        addi    10, 10, 8
        cmpwi   5, 1
        beq     program
        cmpwi   5, 4
        beq     calibrate
        li      5, 141
status:
        stw     5, 28(3)
        blr
fail:
        stw     6, 16(3)
        li      5, 200
        b       status
ok:
        li      5, 0
        b       status
calibrate:
        lis     8, 4
        mtctr   8
1:      bdnz    1b
        b       ok
program:
        or      0, 6, 7
        andi.   0, 0, 3
        li      5, 106
        bne     status
        cmpwi   7, 0
        beq     ok
        lwz     0, 0(10)
        ori     0, 0, 2
        stw     0, 0(10)
        addi    12, 3, 32
        mr      9, 6
        srwi    8, 7, 2
        mtctr   8
1:      lwz     0, 0(12)
        stw     0, 0(9)
        addi    12, 12, 4
        addi    9, 9, 4
        bdnz    1b
        lwz     0, 0(10)
        ori     0, 0, 1
        stw     0, 0(10)
2:      lwz     0, 0(10)
        andis.  0, 0, 0x8000
        bne     2b
        lwz     0, 0(10)
        rlwinm  0, 0, 0, 0, 29
        stw     0, 0(10)
        addi    12, 3, 32
        mtctr   8
3:      lwz     0, 0(12)
        lwz     11, 0(6)
        cmpw    0, 11
        bne     fail
        addi    12, 12, 4
        addi    6, 6, 4
        bdnz    3b
        b       ok
