# A program that logs its own program flow through the LOGGER. Every run of
# instructions begins with a call of log_run, which writes one special
# record (kind 15, size 4) into the ring that logger_header names: its
# address is the call's return address, where the run begins; its time
# stamp 100 ticks for every record before it and 100 more; its data the
# record's number. The host's LOGGER FlowTrace source walks each run from
# that address to its change of flow. The program waits until the host has
# armed the logger (control bit 0), runs a loop of three rounds whose odd
# and even rounds take different paths, and ends in the loop at "stop".
# r31 holds the header, r29 the variables; log_run uses r3 to r8.
    .text
    .globl _start
_start:
    lis 31,logger_header@ha
    addi 31,31,logger_header@l
    lis 29,sink@ha
    addi 29,29,sink@l
wait:
    lwz 0,16(31)
    andi. 0,0,1
    beq wait
    bl log_run
    li 30,0
loop:
    bl log_run
    addi 30,30,1
    andi. 0,30,1
    beq even
    bl log_run
    stw 30,0(29)
    b next
even:
    bl log_run
    stw 30,4(29)
next:
    bl log_run
    cmpwi 30,3
    blt loop
    bl log_run
    li 0,1
    stw 0,8(29)
    .globl stop
stop:
    b stop

# One record at written % capacity; written + 1; status bit 0 once the
# ring has been filled.
log_run:
    mflr 3
    lwz 4,0(31)
    lwz 5,4(31)
    lwz 6,8(31)
    divwu 7,6,5
    mullw 7,7,5
    subf 7,7,6
    slwi 7,7,4
    add 4,4,7
    lis 8,0xF400
    stw 8,0(4)
    addi 8,6,1
    mulli 8,8,100
    stw 8,4(4)
    stw 3,8(4)
    stw 6,12(4)
    addi 6,6,1
    stw 6,8(31)
    cmplw 6,5
    blt 1f
    lwz 8,20(31)
    ori 8,8,1
    stw 8,20(31)
1:
    blr

    .data
    .align 2
    .globl logger_header
# area, capacity, written, trigger, control, status, two spare words
logger_header:
    .long ring, 16, 0, 0xFFFFFFFF, 0, 0, 0, 0
    .globl sink
sink:
    .long 0, 0, 0
    .globl ring
ring:
    .space 16 * 16
