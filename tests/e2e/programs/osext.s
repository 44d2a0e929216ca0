# An OS-awareness extension for the end-to-end cases. Its kernel knows two
# tasks, "init" (magic 0x100, address space 3) and "shell" (magic 0x200,
# space 5), whose page tables lie at 0x200000 and 0x210000, and a task
# outside its list (magic 0x300, space 7) whose space has no page table:
# the space-page list gives its two pages. It knows two
# loadable objects: the process "init" and the library "libc.so" (listed
# with a bracketed suffix), the library only while the first configuration
# argument is not 1. In trace records a write to 0x2000, the running-task
# word of the test kernel, switches to the task written. The host runs this code in its own interpreter:
# text from address 0, a service is "tw 31,0,0" with its number in r2.

        .text
        .globl  _start
_start:
        li      3, task_list@l
        li      2, 0x108                # Task List
        tw      31, 0, 0
        li      3, task_name@l
        li      2, 0x107                # Task Name
        tw      31, 0, 0
        li      3, task_space@l
        li      2, 0x111                # Task Space Id
        tw      31, 0, 0
        li      3, translation@l
        li      2, 0x10d                # Translation List
        tw      31, 0, 0
        li      3, task_context@l
        li      2, 0x10c                # Task Get Context
        tw      31, 0, 0
        li      3, task_stack@l
        li      2, 0x109                # Task Stack
        tw      31, 0, 0
        li      3, command_block@l
        li      2, 0x101                # Command: TASK.RUNCODE
        tw      31, 0, 0
        li      3, space_pages@l
        li      2, 0x10f                # Space Page List
        tw      31, 0, 0
        li      3, get_modules@l
        li      2, 0x112                # Get Modules
        tw      31, 0, 0
        li      3, stat_block@l
        li      2, 0x104                # Analyzer Statistics
        tw      31, 0, 0
        li      3, list_block@l
        li      2, 0x103                # Analyzer List
        tw      31, 0, 0
        li      3, state_block@l
        li      2, 0x105                # Analyzer Task State definition
        tw      31, 0, 0
        li      3, 0
        blr

# The statistics analysis: no watched range, the record hook below.
stat_init:
        li      3, stat_words@l
        blr

# The task-state analysis: its record hook.
state_init:
        li      3, state_record@l
        blr

# A write to the running-task word at 0x2000 makes the task written
# running: the record is consumed, and the answer holds its magic and the
# state running (1); any other record carries no state.
state_record:
        li      3, 1
        li      2, 0x801                # the record's address
        tw      31, 0, 0
        cmpwi   3, 0x2000
        bne     1f
        li      3, 3
        li      2, 0x801                # the value written
        tw      31, 0, 0
        lis     4, state_words@ha
        addi    4, 4, state_words@l
        stw     3, 0(4)
        li      3, 1
        stw     3, 4(4)
        li      2, 0x802                # past this record
        tw      31, 0, 0
        lis     3, state_words@ha
        addi    3, 3, state_words@l
        blr
1:      li      3, 0
        blr

# A write to the running-task word at 0x2000 switches to the task written
# there: the record is consumed and the magic answered; any other record
# switches nothing.
stat_record:
        li      3, 1
        li      2, 0x801                # the record's address
        tw      31, 0, 0
        cmpwi   3, 0x2000
        bne     1f
        li      3, 3
        li      2, 0x801                # the value written
        tw      31, 0, 0
        mr      30, 3
        li      2, 0x802                # past this record
        tw      31, 0, 0
        mr      3, 30
        blr
1:      li      3, 0
        blr

# The trace-list analysis: its record and column hooks.
list_init:
        li      3, list_hooks@l
        blr

# A write to 0x2000 begins the task written: {1, magic} in the analysis's
# data; any other record begins none.
list_record:
        li      3, 1
        li      2, 0x801                # the record's address
        tw      31, 0, 0
        cmpwi   3, 0x2000
        bne     1f
        li      3, 3
        li      2, 0x801                # the value written
        tw      31, 0, 0
        lis     9, 1                    # the data image at 0x10000
        li      4, 1
        stw     4, 0(9)
        stw     3, 4(9)
        mr      3, 9
        blr
1:      li      3, 0
        blr

# r3 points to {magic, lines}: the marker line names the task.
list_column:
        lwz     4, 0(3)
        li      5, name_init@l
        cmpwi   4, 0x100
        beq     1f
        li      5, name_shell@l
1:      li      3, task_line@l
        mr      4, 5
        li      2, 0x400                # formatted output
        tw      31, 0, 0
        li      3, 0
        blr

# The tasks' magics, ended by the other-task magic 0.
task_list:
        li      3, tasks@l
        blr

# r3 = magic: the address of its name.
task_name:
        cmpwi   3, 0x100
        beq     1f
        cmpwi   3, 0x200
        beq     2f
        li      3, 0
        blr
1:      li      3, name_init@l
        blr
2:      li      3, name_shell@l
        blr

# r3 = magic: the task's address space.
task_space:
        cmpwi   3, 0x100
        beq     1f
        cmpwi   3, 0x200
        beq     2f
        cmpwi   3, 0x300
        beq     3f
        li      3, 0
        blr
1:      li      3, 3
        blr
2:      li      3, 5
        blr
3:      li      3, 7
        blr

# r3 = magic: the task's saved registers, {name, value, kind 0} ended by a
# name 0; only "init" has any (its PC at 0x1100).
task_context:
        cmpwi   3, 0x100
        beq     1f
        li      3, no_context@l
        blr
1:      li      3, context_init@l
        blr

# TASK.RUNCODE runs the target routine at 0x1100 (and waits for its stop);
# it opens no window.
run_code:
        li      3, 0x1100
        li      2, 0x331                # run target code
        tw      31, 0, 0
        li      3, 0
        blr

# r3 = magic: {magic, stack pointer, high end, low end}; only "init" has a
# stack (0x30000--0x300FF), the others answer the other-task magic 0.
task_stack:
        cmpwi   3, 0x100
        beq     1f
        li      3, no_stack@l
        blr
1:      li      3, stack_init@l
        blr

# r3 = space: pairs {logical page, physical page} ended by -1; only space 7
# has any.
space_pages:
        cmpwi   3, 7
        beq     1f
        li      3, no_pages@l
        blr
1:      li      3, pages_7@l
        blr

# Pairs {space id, page-table base}, ended by -1.
translation:
        li      3, spaces@l
        blr

# The module list's two hooks.
get_modules:
        li      3, module_hooks@l
        blr

# r3 = space (0: every space): pairs {key, value} ended by key 0. With a
# first configuration argument of 1 the library has gone.
module_list:
        li      3, 0
        li      2, 0x501                # configuration argument 0
        tw      31, 0, 0
        cmpwi   3, 1
        beq     1f
        li      3, modules@l
        blr
1:      li      3, modules_init@l
        blr

# r3 = key, r4 = value: eight words {identifier, space, start, size,
# second address, 0, 0, name}.
module_info:
        cmpwi   3, 1
        beq     1f
        li      3, info_libc@l
        blr
1:      li      3, info_init@l
        blr

        .balign 4
tasks:          .long   0x100, 0x200, 0
spaces:         .long   3, 0x200000, 5, 0x210000, 7, 0, -1, -1
pages_7:        .long   0x10005000, 0x6000, 0x10006000, 0x7000, -1, -1
no_pages:       .long   -1, -1
context_init:   .long   name_pc, 0x1100, 0
no_context:     .long   0, 0, 0
command_block:  .long   name_runcode, abbrev_runcode, name_runcode, name_runcode, run_code
stack_init:     .long   0x100, 0, 0x30100, 0x30000
no_stack:       .long   0, 0, 0, 0
module_hooks:   .long   module_list, module_info
stat_block:     .long   0, stat_init
state_block:    .long   0, state_init
list_block:     .long   0, list_init
list_hooks:     .long   list_record, list_column
stat_words:     .long   0, 0, 0, 0, stat_record
# The task-state answer (magic, state) in the data image.
        .set    state_words, 0x10004
modules:        .long   1, 0x10, 2, 0x20, 0, 0
modules_init:   .long   1, 0x10, 0, 0
info_init:      .long   101, 3, 0x10000000, 0x1000, 0x10000800, 0, 0, name_init
info_libc:      .long   102, 5, 0x0FF00000, 0x2000, 0x0FF01000, 0, 0, name_libc
name_init:      .asciz  "init"
name_shell:     .asciz  "shell"
name_libc:      .asciz  "libc.so[rw]"
name_pc:        .asciz  "PC"
name_runcode:   .asciz  "RUNCODE"
abbrev_runcode: .asciz  "RUNC"
task_line:      .asciz  "--- TASK = %s ---"
