# The differential download's target agent (32-bit PowerPC, position
# independent). Entered with r3 = the data area and LR = the return
# address; the host saves and restores every register around the call.
#
# A data area starting with 0xCE is a checksum request: bytes 1-2 the number
# of pages, 3-4 the page size, 5-8 the start address (little-endian); the
# answer is 16 bytes per page at the data area: sum, xor, rot, acc of the
# page's words (loaded in the target's byte order).
# Anything else is one block of byte code, run up to its 0xFF (an unknown
# code ends it too). Records run in their direction, so an overlapping move
# reads old bytes before it overwrites them.
#
# r3 byte-code pointer   r4 new address   r5 old address   r6 step (+1/-1)
# r7 register A          r8 register B    r30 return address

        .text
        .globl  diff_agent
diff_agent:
        mflr    r30
        lbz     r9,0(r3)
        cmplwi  r9,0xCE
        beq     checksum
        li      r4,0
        li      r5,0
        li      r6,1
        li      r7,0
        li      r8,0
next:
        lbz     r9,0(r3)
        addi    r3,r3,1
        cmplwi  r9,0x40
        blt     copy_then_a
        cmplwi  r9,0x80
        blt     copy_then_b
        cmplwi  r9,0xC0
        blt     copy_then_literal_short
        cmplwi  r9,0xFF
        beq     done
        andi.   r10,r9,0xCF
        cmplwi  r10,0xC7
        beq     copy_then_literal
        cmplwi  r10,0xC8
        beq     literal_repeat
        cmplwi  r9,0xC0
        beq     literal_1
        cmplwi  r9,0xC1
        beq     literal_4
        cmplwi  r9,0xC2
        beq     copy_1
        cmplwi  r9,0xC3
        beq     copy_2
        cmplwi  r9,0xC4
        beq     copy_4
        cmplwi  r9,0xC5
        beq     copy_1_then_a
        cmplwi  r9,0xC6
        beq     copy_1_then_b
        cmplwi  r9,0xCA
        beq     set_a
        cmplwi  r9,0xCB
        beq     set_b
        cmplwi  r9,0xCC
        beq     record
done:
        mtlr    r30
        blr

copy_then_a:                    # 0x00-0x3F
        bl      copy
        mr      r10,r7
        bl      delta
        b       next
copy_then_b:                    # 0x40-0x7F
        addi    r9,r9,-0x40
        bl      copy
        mr      r10,r8
        bl      delta
        b       next
copy_then_literal_short:        # 0x80-0xBF: copy low 4 bits, then (bits 4-5) + 1 bytes
        rlwinm  r29,r9,28,30,31
        addi    r29,r29,1
        andi.   r9,r9,0xF
        bl      copy
        mr      r9,r29
        li      r11,0
        bl      literal
        b       next
copy_then_literal:              # 0xC7/D7/E7/F7 n
        rlwinm  r29,r9,28,30,31
        addi    r29,r29,1
        lbz     r9,0(r3)
        addi    r3,r3,1
        bl      copy
        mr      r9,r29
        li      r11,0
        bl      literal
        b       next
literal_repeat:                 # 0xC8/D8/E8/F8 r: m bytes, the last r more times
        rlwinm  r9,r9,28,30,31
        addi    r9,r9,1
        lbz     r11,0(r3)
        addi    r3,r3,1
        bl      literal
        b       next
literal_1:
        lbz     r9,0(r3)
        addi    r3,r3,1
        li      r11,0
        bl      literal
        b       next
literal_4:
        li      r12,4
        bl      get
        li      r11,0
        bl      literal
        b       next
copy_1:
        lbz     r9,0(r3)
        addi    r3,r3,1
        bl      copy
        b       next
copy_2:
        li      r12,2
        bl      get
        bl      copy
        b       next
copy_4:
        li      r12,4
        bl      get
        bl      copy
        b       next
copy_1_then_a:
        lbz     r9,0(r3)
        addi    r3,r3,1
        bl      copy
        mr      r10,r7
        bl      delta
        b       next
copy_1_then_b:
        lbz     r9,0(r3)
        addi    r3,r3,1
        bl      copy
        mr      r10,r8
        bl      delta
        b       next
set_a:
        lbz     r7,0(r3)
        addi    r3,r3,1
        b       next
set_b:
        lbz     r8,0(r3)
        addi    r3,r3,1
        b       next
record:                         # 0xCC dir new(4) old(4)
        lbz     r9,0(r3)
        addi    r3,r3,1
        li      r6,1
        cmplwi  r9,1
        bne     1f
        li      r6,-1
1:      li      r12,4
        bl      get
        mr      r4,r9
        li      r12,4
        bl      get
        mr      r5,r9
        b       next

# r9 = the next r12 bytes at r3, little-endian.
get:
        li      r9,0
        li      r10,0
1:      lbz     r0,0(r3)
        addi    r3,r3,1
        slw     r0,r0,r10
        or      r9,r9,r0
        addi    r10,r10,8
        addic.  r12,r12,-1
        bne     1b
        blr

# r9 bytes from old to new.
copy:
        cmplwi  r9,0
        beqlr
        mtctr   r9
1:      lbz     r0,0(r5)
        stb     r0,0(r4)
        add     r4,r4,r6
        add     r5,r5,r6
        bdnz    1b
        blr

# One byte: old + r10.
delta:
        lbz     r0,0(r5)
        add     r0,r0,r10
        stb     r0,0(r4)
        add     r4,r4,r6
        add     r5,r5,r6
        blr

# r9 literal bytes from the code, then the last one r11 more times.
literal:
        cmplwi  r9,0
        beq     2f
        mtctr   r9
1:      lbz     r0,0(r3)
        addi    r3,r3,1
        stb     r0,0(r4)
        add     r4,r4,r6
        add     r5,r5,r6
        bdnz    1b
2:      cmplwi  r11,0
        beqlr
        mtctr   r11
3:      stb     r0,0(r4)
        add     r4,r4,r6
        add     r5,r5,r6
        bdnz    3b
        blr

checksum:
        mr      r28,r3          # answers from the data area's start
        addi    r3,r3,1
        li      r12,2
        bl      get
        mr      r27,r9          # pages
        li      r12,2
        bl      get
        mr      r26,r9          # page size
        li      r12,4
        bl      get
        mr      r25,r9          # start address
        cmplwi  r27,0
        beq     done
page:
        li      r20,0           # sum
        li      r21,0           # xor
        li      r22,0           # rot
        li      r23,0           # acc
        srwi    r9,r26,2
        mtctr   r9
        mr      r24,r25
word:
        lwz     r0,0(r24)
        addi    r24,r24,4
        add     r20,r20,r0
        xor     r21,r21,r0
        srwi    r9,r22,31
        rotlwi  r22,r22,1
        xor     r22,r22,r0
        cmplwi  r9,0
        beq     1f
        rotlwi  r23,r23,1
1:      add     r23,r23,r0
        bdnz    word
        stw     r20,0(r28)
        stw     r21,4(r28)
        stw     r22,8(r28)
        stw     r23,12(r28)
        addi    r28,r28,16
        add     r25,r25,r26
        addic.  r27,r27,-1
        bne     page
        b       done
