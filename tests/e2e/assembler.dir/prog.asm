; forward branch and an ORG block
start:  b done
        lwz r3,8(r1)
done:   blr
        ORG 0x6000
        lis r3,0x12348678@ha
