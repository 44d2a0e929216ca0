#!/usr/bin/env bash
# Builds KESTREL and runs the demo: the desktop program when a display is
# available and it was built, else the headless program on the demo script.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$BUILD/src/kestrel" ]; then
  exec "$BUILD/src/kestrel" -c share/config.ksx share/demo.cmm
fi
exec "$BUILD/src/kestrel-headless" -c share/config.ksx share/demo.cmm </dev/null
