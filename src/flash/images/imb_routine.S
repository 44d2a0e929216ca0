# The IMB flash module's routine, run from the chip's internal RAM.
# Entered with r3 = the parameter block: 12 the module's control base
# (its control register is the 16-bit word at +8), 16 address (a failing
# address is written back here), 20 length, 24 clock word (delay loops per
# program pulse), 28 command (replaced by the status), 32.. data.
# Commands: 1 program (16-bit words; each is pulsed until it reads back,
# at most 50 pulses), 3 verify erased, 4 calibration loop.
# Status: 0 done, 106 misaligned, 141 unknown command, 200 failure at the
# address in word 16.
        .text
        .globl  imb_routine
imb_routine:
        lwz     5, 28(3)
        lwz     6, 16(3)
        lwz     7, 20(3)
        lwz     10, 12(3)
        addi    10, 10, 8
        cmpwi   5, 1
        beq     program
        cmpwi   5, 3
        beq     verify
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
verify:
        srwi    8, 7, 1
        cmpwi   8, 0
        beq     ok
        mtctr   8
1:      lhz     0, 0(6)
        cmplwi  0, 0xFFFF
        bne     fail
        addi    6, 6, 2
        bdnz    1b
        b       ok
program:
        or      0, 6, 7
        andi.   0, 0, 1
        li      5, 106
        bne     status
        srwi    8, 7, 1
        cmpwi   8, 0
        beq     ok
        addi    12, 3, 32
        lwz     13, 24(3)
        cmpwi   13, 0
        bne     word
        li      13, 1
word:
        lhz     9, 0(12)
        li      11, 50
pulse:
        li      0, 2
        sth     0, 0(10)
        sth     9, 0(6)
        li      0, 3
        sth     0, 0(10)
        mtctr   13
1:      bdnz    1b
        li      0, 2
        sth     0, 0(10)
        li      0, 0
        sth     0, 0(10)
        lhz     0, 0(6)
        cmpw    0, 9
        beq     next
        addic.  11, 11, -1
        bne     pulse
        b       fail
next:
        addi    12, 12, 2
        addi    6, 6, 2
        addic.  8, 8, -1
        bne     word
        b       ok
