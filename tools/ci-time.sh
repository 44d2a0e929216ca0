#!/usr/bin/env bash
# Times the whole CI run as a two-core machine with a cold compiler cache
# runs it: a fresh clone of this repository's HEAD (or of REF) in a scratch
# directory, `.ci/run` under `taskset -c 0,1` with CCACHE_DISABLE=1, then
# the wall time of each phase (packages, test build, ctest, fuzz build,
# fuzz sample), the total and the number of tests run.
#
#   tools/ci-time.sh [REF]      the log stays in the scratch directory
#
# The goal is a total of at most 45 minutes. The scratch directory is
# SCRATCH, or a new one under $TMPDIR; it is removed only when the run
# passes and KEEP is unset.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:-HEAD}
scratch=${SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/ksx-ci-time.XXXXXX")}
mkdir -p "$scratch"
# Readable by all, as a CI checkout is: some tests run the program as nobody.
chmod 755 "$scratch"
git clone -q --no-hardlinks "$repo" "$scratch/src" || exit 1
git -C "$scratch/src" checkout -q "$(git -C "$repo" rev-parse "$ref")" || exit 1
log=$scratch/ci.log
echo "ci-time: $(git -C "$scratch/src" log --oneline -1) in $scratch/src, log $log"
start=$SECONDS
( cd "$scratch/src" && CCACHE_DISABLE=1 taskset -c 0,1 bash .ci/run ) >"$log" 2>&1
rc=$?
total=$((SECONDS - start))
fmt() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
grep '^ci-phase: ' "$log" | while read -r _ name secs; do
    printf '%-12s %8s\n' "$name" "$(fmt "$secs")"
done
printf '%-12s %8s\n' total "$(fmt $total)"
tests=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
[ -n "$tests" ] && echo "ctest: $tests"
samples=$(grep -c '^fuzz: .* runs in ' "$log")
echo "fuzz targets sampled: $samples"
if [ $rc -ne 0 ]; then
    echo "ci-time: .ci/run failed (exit $rc); the end of $log:"
    tail -30 "$log"
    exit $rc
fi
if [ $total -gt 2700 ]; then
    echo "ci-time: over the 45-minute goal"
fi
[ -z "${KEEP:-}" ] && [ -z "${SCRATCH:-}" ] && rm -rf "$scratch"
exit 0
