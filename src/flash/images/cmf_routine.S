# The CMF modules' programming routine, run from the chip's internal RAM.
# Entered with r3 = the parameter block (every word in the target's order):
#   8 part number or timing word, 12 configuration-register address,
#   16 address (the routine writes a failing address here), 20 length,
#   28 command (replaced by the status), 32.. data.
# The host has written the timing, the erase/program bit and the block
# selection into the control register (configuration register + 8); the
# routine opens the sequence, writes the data or the erase interlock, gives
# the high-voltage pulse and checks the array afterwards.
# Commands: 1 program, 2 erase, 4 calibration loop, 6 program several
# modules at once (r12 = internal base: the modules' registers lie at
# +0x2FC800 and +0x2FC840, lines of 64 bytes behind a mask word each).
# Status: 0 done, 106 misaligned, 141 unknown command, 200 failure at the
# address in word 16.
        .text
        .globl  cmf_routine
cmf_routine:
        lwz     5, 28(3)
        lwz     6, 16(3)
        lwz     7, 20(3)
        lwz     10, 12(3)
        addi    10, 10, 8
        mflr    31
        cmpwi   5, 1
        beq     program
        cmpwi   5, 2
        beq     erase
        cmpwi   5, 4
        beq     calibrate
        cmpwi   5, 6
        beq     multi
        li      5, 141
status:
        stw     5, 28(3)
        mtlr    31
        blr
fail:
        stw     6, 16(3)
        li      5, 200
        b       status
align:
        li      5, 106
        b       status
ok:
        li      5, 0
        b       status

calibrate:
        lis     8, 4
        mtctr   8
1:      bdnz    1b
        b       ok

# One high-voltage pulse on the module whose control register r10 holds:
# EHV on, wait while HVS shows, EHV and SES off. Uses r0.
pulse:
        lwz     0, 0(10)
        ori     0, 0, 1
        stw     0, 0(10)
1:      lwz     0, 0(10)
        andis.  0, 0, 0x8000
        bne     1b
        lwz     0, 0(10)
        rlwinm  0, 0, 0, 0, 29
        stw     0, 0(10)
        blr

# SES on in the control register at r10. Uses r0.
open:
        lwz     0, 0(10)
        ori     0, 0, 2
        stw     0, 0(10)
        blr

program:
        or      0, 6, 7
        andi.   0, 0, 3
        bne     align
        cmpwi   7, 0
        beq     ok
        bl      open
        addi    12, 3, 32
        mr      9, 6
        srwi    8, 7, 2
        mtctr   8
1:      lwz     0, 0(12)
        stw     0, 0(9)
        addi    12, 12, 4
        addi    9, 9, 4
        bdnz    1b
        bl      pulse
        addi    12, 3, 32
        mtctr   8
2:      lwz     0, 0(12)
        lwz     11, 0(6)
        cmpw    0, 11
        bne     fail
        addi    12, 12, 4
        addi    6, 6, 4
        bdnz    2b
        b       ok

erase:
        bl      open
        li      0, 0
        stw     0, 0(6)
        bl      pulse
        srwi    8, 7, 2
        cmpwi   8, 0
        beq     ok
        mtctr   8
1:      lwz     0, 0(6)
        cmpwi   0, -1
        bne     fail
        addi    6, 6, 4
        bdnz    1b
        b       ok

# r6 = address of the first line, r7 = bytes of groups, r12 = internal base.
multi:
        lwz     12, 12(3)
        addi    4, 3, 32
        add     7, 4, 7
group:
        cmplw   4, 7
        bge     ok
        lwz     5, 0(4)
        addi    4, 4, 4
        li      13, 0
module:
        cmpwi   13, 14
        bge     next_group
        li      0, 15
        subf    0, 13, 0
        srw     0, 5, 0
        andi.   0, 0, 1
        beq     next_module
        # control register of module j: A for j < 8, B from 8 on
        addis   10, 12, 0x30
        addi    10, 10, -0x3800
        cmpwi   13, 8
        blt     1f
        addi    10, 10, 0x40
1:      addi    10, 10, 8
        # select bit: 1 << (15 - j mod 8)
        andi.   0, 13, 7
        li      11, 15
        subf    0, 0, 11
        li      11, 1
        slw     11, 11, 0
        lwz     0, 0(10)
        or      0, 0, 11
        ori     0, 0, 2
        stw     0, 0(10)
        # the line: r9 = r6 + j * 0x8000
        slwi    9, 13, 15
        add     9, 6, 9
        li      0, 16
        mtctr   0
        mr      14, 4
        mr      15, 9
2:      lwz     0, 0(14)
        stw     0, 0(15)
        addi    14, 14, 4
        addi    15, 15, 4
        bdnz    2b
        bl      pulse
        lwz     0, 0(10)
        andc    0, 0, 11
        stw     0, 0(10)
        li      0, 16
        mtctr   0
3:      lwz     0, 0(4)
        lwz     11, 0(9)
        cmpw    0, 11
        bne     multi_fail
        addi    4, 4, 4
        addi    9, 9, 4
        bdnz    3b
next_module:
        addi    13, 13, 1
        b       module
next_group:
        addi    6, 6, 64
        b       group
multi_fail:
        mr      6, 9
        b       fail
