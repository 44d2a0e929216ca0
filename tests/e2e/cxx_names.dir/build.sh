#!/bin/sh
# Builds the program at -O0 and -O2 with the PowerPC cross compiler.
set -e
for o in O0 O2; do
    powerpc-linux-gnu-g++ -nostdlib -static -no-pie -Wl,-Ttext=0x10000000 -Wl,--build-id=none -g -$o \
        -fno-asynchronous-unwind-tables -fno-exceptions -fno-rtti -ffreestanding -mcpu=7400 \
        -Wa,--noexecstack -o names_$o.elf crt0.S names.cpp
done
