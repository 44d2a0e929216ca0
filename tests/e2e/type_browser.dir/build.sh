#!/bin/sh
# Rebuilds types.elf (a C++ unit and a C unit with DWARF) with the PowerPC
# cross compilers.
set -e
cd "$(dirname "$0")"
powerpc-linux-gnu-g++ -g -O0 -fno-pic -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -c types.cpp -o types.o
powerpc-linux-gnu-gcc -g -O0 -fno-pic -fno-asynchronous-unwind-tables -c cpart.c -o cpart.o
powerpc-linux-gnu-g++ -nostdlib -static -no-pie -Wl,-n -Wl,--build-id=none -Wl,-e,main -Wl,-Ttext=0x10000 \
    -Wl,-Tdata=0x11000 types.o cpart.o -o types.elf
rm -f types.o cpart.o
