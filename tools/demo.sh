#!/usr/bin/env bash
# Builds KESTREL and runs the demo: a debugging session on the built-in
# simulator with the example program of share/examples (README, "Debugging
# a program"). With a display the desktop program opens on it and arranges
# its windows; without one kestrel-headless runs the same session and
# prints what the windows show. Without the cross compiler there is no
# example program: the demo then shows the command language only.
#
#   tools/demo.sh [--no-build]
#
# BUILD_DIR names the build tree (default build); --no-build runs on it as
# it is (the test of this script does so on the test build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
if [ "${1:-}" != "--no-build" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
fi
ELF=$BUILD/examples/demo.elf
if [ -f "$ELF" ]; then
  if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$BUILD/src/kestrel" ]; then
    exec "$BUILD/src/kestrel" -c share/config.ksx share/examples/demo.cmm "$ELF"
  fi
  exec "$BUILD/src/kestrel-headless" -c share/config.ksx share/examples/demo.cmm "$ELF" PRINT </dev/null
fi
echo "demo: no example program ($ELF): powerpc-linux-gnu-gcc was not found when $BUILD was configured."
echo "demo: install it (gcc-powerpc-linux-gnu, tools/install-deps.sh) for the debugging demo;"
echo "demo: this is the command-language demo."
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$BUILD/src/kestrel" ]; then
  exec "$BUILD/src/kestrel" -c share/config.ksx share/demo.cmm
fi
exec "$BUILD/src/kestrel-headless" -c share/config.ksx share/demo.cmm </dev/null
