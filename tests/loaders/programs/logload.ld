/* Code at 0x10000000; .data linked at 0x20000000 but loaded behind the
   code (AT>), as a ROM image copied to RAM at start-up. */
MEMORY {
    ROM (rx) : ORIGIN = 0x10000000, LENGTH = 1M
    RAM (rw) : ORIGIN = 0x20000000, LENGTH = 1M
}
SECTIONS {
    .text : { *(.text.start) *(.text*) } > ROM
    .rodata : { *(.rodata*) } > ROM
    .data : { *(.data*) *(.sdata*) } > RAM AT> ROM
    .bss : { *(.bss*) *(.sbss*) *(COMMON) } > RAM
    /DISCARD/ : { *(.eh_frame) *(.comment) }
}
