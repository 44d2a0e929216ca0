        nop
        addi r3,r3,-4
