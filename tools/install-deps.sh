#!/usr/bin/env bash
# Installs what KESTREL needs to build, run and test on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build ccache pkg-config lld \
  libgtest-dev libgmock-dev libbenchmark-dev libjpeg62-turbo-dev libjpeg-turbo-progs \
  qt6-base-dev xvfb xauth fonts-terminus-otb fonts-dejavu-core fonts-ipafont-gothic fonts-ipafont-mincho \
  xdotool imagemagick \
  gcc-powerpc-linux-gnu g++-powerpc-linux-gnu binutils-powerpc-linux-gnu libc6-dev-powerpc-cross \
  qemu-user qemu-system-ppc gdb-multiarch llvm-14 openjdk-17-jdk-headless \
  gzip openssl python3 tcl clang libclang-rt-dev ghostscript >/dev/null
