# The debug data channel's echo: sends the greeting word by word through
# the channel's data register (SPR 1011), each when the status (SPR 1012,
# bit 0x2) says there is room, then answers every word the host sends
# (status bit 0x1) with that word plus one.
    .text
    .globl _start
_start:
    lis 5,greeting@ha
    addi 5,5,greeting@l
send:
    lbz 3,0(5)
    cmpwi 3,0
    beq echo
room:
    mfspr 4,1012
    andi. 4,4,2
    beq room
    mtspr 1011,3
    addi 5,5,1
    b send
echo:
    mfspr 4,1012
    andi. 4,4,1
    beq echo
    mfspr 3,1011
    addi 3,3,1
room2:
    mfspr 4,1012
    andi. 4,4,2
    beq room2
    mtspr 1011,3
    b echo

    .data
greeting:
    .asciz "hello\r\n"
