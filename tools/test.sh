#!/usr/bin/env bash
# Builds KESTREL with AddressSanitizer and UndefinedBehaviorSanitizer
# (tools/test-build.sh: clang, -O1) and runs every test (unit tests,
# end-to-end scripts, outside-tool checks) but the long sweeps (label
# "sweep"); with --sweep it runs those sweeps instead (tools/sweep.sh).
#
#   tools/test.sh [--sweep] [CTEST OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build-test}
JOBS=${JOBS:-$(nproc)}
bash tools/test-build.sh "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
selection=(-LE sweep --timeout 300)
if [ "${1:-}" = --sweep ]; then
    selection=(-L sweep --timeout 600)
    shift
fi
# A few more tests than cores: some wait on peers, sockets or child programs.
ctest --test-dir "$BUILD" --output-on-failure -j "$((JOBS + 2))" "${selection[@]}" "$@"
