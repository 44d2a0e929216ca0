#!/usr/bin/env bash
# The longer sweep of the VLE twin comparison (tools/ppcgen_vle.py): every
# VLE group, its VLE program on the simulator and its classic twin on
# qemu-ppc -cpu 7400, with the operands of seeds FIRST..LAST (default 1..20;
# CI runs the fixed seed 13). Stops at the first difference, naming the case.
#
# Usage: tools/vle_twins_sweep.sh KSX-SIMTRACE [FIRST [LAST]]
set -euo pipefail
SIMTRACE=$(realpath "${1:?usage: vle_twins_sweep.sh KSX-SIMTRACE [FIRST [LAST]]}")
FIRST=${2:-1}
LAST=${3:-20}
cd "$(dirname "$0")"
for seed in $(seq "$FIRST" "$LAST"); do
    echo "seed $seed"
    python3 ppcref.py check --gen vle:all --seed "$seed" --simtrace "$SIMTRACE"
done
