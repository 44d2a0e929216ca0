#!/usr/bin/env bash
# The whole sweeps of the DWARF comparisons against readelf: every build of
# tests/loaders/dwarf/dwarf_check.py (entries), lines_check.py (line rows,
# macros) and frames_check.py (call-frame rows), and hostile_check.py --all
# (500 cuts, noise in every debug section, written loops) and
# tools/source_vs_addr2line.py --all (Y.SOURCEFILE/Y.SOURCELINE at -O0 and
# -O2, DWARF 2 to 5 and compiler-written tables); the last two run the
# kestrel-headless of the same build tree. CI runs a fixed sample of each
# (--sample). Runs them all and fails when any of them does.
#
# Usage: tools/dwarf_sweep.sh KSX-SYMDUMP [dwarf|lines|frames|hostile|source ...]
set -uo pipefail
SYMDUMP=$(realpath "${1:?usage: dwarf_sweep.sh KSX-SYMDUMP [dwarf|lines|frames ...]}")
shift
CHECKS=("$@")
[ ${#CHECKS[@]} -eq 0 ] && CHECKS=(dwarf lines frames hostile source)
HEADLESS=$(realpath -m "$(dirname "$SYMDUMP")/../src/kestrel-headless")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KSXSYS=${KSXSYS:-$ROOT/share}
status=0
for c in "${CHECKS[@]}"; do
    case "$c" in
        dwarf|lines|frames|hostile|source) ;;
        *) echo "dwarf_sweep: no check $c (dwarf, lines, frames, hostile, source)"; exit 2 ;;
    esac
    echo "== ${c}_check.py"
    if [ "$c" = source ]; then
        python3 "$ROOT/tools/source_vs_addr2line.py" "$HEADLESS" --all
    elif [ "$c" = hostile ]; then
        python3 "$ROOT/tests/loaders/dwarf/hostile_check.py" "$HEADLESS" --all
    else
        python3 "$ROOT/tests/loaders/dwarf/${c}_check.py" "$SYMDUMP"
    fi
    rc=$?
    if [ $rc -eq 77 ]; then
        echo "== ${c}: skipped (cross compiler missing)"
    elif [ $rc -ne 0 ]; then
        echo "== ${c}: FAILED"
        status=1
    fi
done
exit $status
