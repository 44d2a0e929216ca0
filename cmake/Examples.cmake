# The example program of share/examples (README, "Debugging a program";
# tools/demo.sh loads it on the simulator): built with the PowerPC cross
# compiler into examples/demo.elf of the build tree, bare-metal at
# 0x10000000 with a start-up of its own, the same file for the simulator and
# for qemu-ppc. Without the cross compiler the build goes on without it and
# the demo shows the command language only.
find_program(KESTREL_PPC_GCC powerpc-linux-gnu-gcc)
set(_examples ${CMAKE_SOURCE_DIR}/share/examples)
set(KESTREL_EXAMPLE_ELF ${CMAKE_BINARY_DIR}/examples/demo.elf)
if(KESTREL_PPC_GCC)
  add_custom_command(OUTPUT ${KESTREL_EXAMPLE_ELF}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/examples
    COMMAND ${KESTREL_PPC_GCC} -g -O0 -mcpu=7400 -mno-altivec -ffreestanding -fno-builtin -fno-pic
            -nostdlib -static -Wa,-mregnames -Wl,-Ttext=0x10000000 -Wl,--build-id=none
            -o ${KESTREL_EXAMPLE_ELF} ${_examples}/start.S ${_examples}/demo.c ${_examples}/shapes.c
    DEPENDS ${_examples}/start.S ${_examples}/demo.c ${_examples}/shapes.c ${_examples}/shapes.h
    COMMENT "Building the example program examples/demo.elf with powerpc-linux-gnu-gcc"
    VERBATIM)
  add_custom_target(example_program ALL DEPENDS ${KESTREL_EXAMPLE_ELF})
else()
  message(STATUS "powerpc-linux-gnu-gcc not found: the example program (share/examples) is not built "
                 "and tools/demo.sh shows the command language only (install gcc-powerpc-linux-gnu)")
endif()
