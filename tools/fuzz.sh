#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz. The sample runs in the test build
# (build-test/); a fuzzing run needs the coverage feedback, so it builds
# build-fuzz/ (tools/test-build.sh with FUZZ_COVERAGE=ON). FUZZ_BUILD_DIR
# names another build.
#
#   tools/fuzz.sh NAME SECONDS   runs NAME_fuzz that long; what it learns
#                                goes to build-fuzz/corpus/NAME, the seeds of
#                                tests/fuzz/NAME_corpus stay as they are
#   tools/fuzz.sh --sample RUNS  runs every target over its seeds and then
#                                RUNS fixed-seed mutations (CI), JOBS
#                                targets at a time (default: nproc)
#   tools/fuzz.sh --list         names the targets
#
# An input that makes a target fail is written as BUILD/crash-*; once
# the fault is mended, copy it into tests/fuzz/NAME_corpus/ so that every
# sample run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if [ "${1:-}" = --sample ] || [ "${1:-}" = --list ]; then
    BUILD=$(realpath -m "${FUZZ_BUILD_DIR:-build-test}")
else
    BUILD=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
    export FUZZ_COVERAGE=ON
fi
JOBS=${JOBS:-$(nproc)}

targets() {
    for f in tests/fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done
}

build() {
    bash tools/test-build.sh "$BUILD" "$@"
}

# One target over its seeds and then RUNS fixed-seed mutations; new inputs
# go to a scratch directory, never into the seeds.
sample_one() {
    local n=$1 runs=$2 start
    local seeds=()
    start=$(date +%s%N)
    rm -rf "$BUILD/sample/$n" && mkdir -p "$BUILD/sample/$n"
    [ -d "$ROOT/tests/fuzz/${n}_corpus" ] && seeds=("$ROOT/tests/fuzz/${n}_corpus")
    if ! ( cd "$BUILD" && "./tests/fuzz/${n}_fuzz" -runs="$runs" -seed=1 -max_len=4096 \
        "sample/$n" "${seeds[@]}" >"fuzz-${n}.log" 2>&1 ); then
        tail -40 "$BUILD/fuzz-${n}.log"
        echo "fuzz: ${n} failed (log: $BUILD/fuzz-${n}.log)"
        return 1
    fi
    printf 'fuzz: %-16s %s runs in %d ms\n' "$n" "$runs" $(( ($(date +%s%N) - start) / 1000000 ))
}
export -f sample_one

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export KSXSYS=${KSXSYS:-$ROOT/share}

case "${1:-}" in
    --list)
        targets
        ;;
    --sample)
        runs=${2:-1000}
        build fuzz_targets
        # The targets run side by side, JOBS at a time; each one's line
        # comes when it ends.
        export BUILD ROOT
        targets | xargs -P "$JOBS" -n 1 bash -c 'sample_one "$1" '"$runs" _
        ;;
    ''|-*)
        sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    *)
        n=$1
        seconds=${2:?"usage: tools/fuzz.sh NAME SECONDS"}
        [ -f "tests/fuzz/${n}_fuzz.cpp" ] || { echo "fuzz: no target ${n} (tools/fuzz.sh --list)"; exit 2; }
        build kestrel_fuzz
        mkdir -p "$BUILD/corpus/$n"
        seeds=()
        [ -d "$ROOT/tests/fuzz/${n}_corpus" ] && seeds=("$ROOT/tests/fuzz/${n}_corpus")
        cd "$BUILD"
        exec "./tests/fuzz/${n}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
            "corpus/$n" "${seeds[@]}"
        ;;
esac
