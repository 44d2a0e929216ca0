#!/usr/bin/env bash
# Runs the tests of the test build labelled "sweep": the long halves of the
# outside-tool comparisons of which tools/test.sh (and CI) runs a fixed
# sample. Builds first, as tools/test.sh does.
#
#   tools/sweep.sh [CTEST OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build-test}
JOBS=${JOBS:-$(nproc)}
bash tools/test-build.sh "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 -L sweep "$@"
