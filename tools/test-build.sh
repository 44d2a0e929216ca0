#!/usr/bin/env bash
# Configures and builds the test build (tools/test.sh, tools/fuzz.sh):
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, optimised
# with -O1 (the tests' own code -O0) and compiled in unity batches, so that
# one build serves the unit tests, the end-to-end scripts, the fuzz targets
# and the benchmarks (built, not run here). The fuzz targets replay their
# seeds without coverage feedback; FUZZ_COVERAGE=ON instruments the code for
# a fuzzing run (tools/fuzz.sh NAME SECONDS builds build-fuzz so).
#
#   tools/test-build.sh BUILD_DIR [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:?"usage: tools/test-build.sh BUILD_DIR [TARGET...]"}
shift
JOBS=${JOBS:-$(nproc)}
if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DKESTREL_SANITIZE=ON -DKESTREL_OPTIMIZE=-O1 -DKESTREL_FUZZ=ON -DKESTREL_BENCH=ON -DKESTREL_UNITY=ON \
        -DKESTREL_FUZZ_COVERAGE="${FUZZ_COVERAGE:-OFF}" >/dev/null
fi
if [ $# -gt 0 ]; then
    cmake --build "$BUILD" -j "$JOBS" --target "$@"
else
    cmake --build "$BUILD" -j "$JOBS"
fi
