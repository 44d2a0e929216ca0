#!/usr/bin/env bash
# Starts the desktop program on the demo configuration under a virtual X
# display, types a command into it as a user would (xdotool), checks with the
# screen-trace decoder that the answer reached the message line, takes a
# screenshot and ends the program with QUIT (exit code 0).
#
#   qt_smoke.sh KESTREL OUT_DIR
#
# Exit 77 when xvfb-run, xdotool or ImageMagick's import is missing.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--inner" ]; then
  BIN=$(realpath "$1")
  OUT=$(realpath -m "$2")
  for t in xvfb-run xdotool import; do
    command -v "$t" >/dev/null || { echo "qt_smoke: $t missing"; exit 77; }
  done
  mkdir -p "$OUT"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inner "$BIN" "$OUT"
fi
BIN=$2
OUT=$3
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export KSXSYS=${KSXSYS:-$HERE/../share}
TRACE=$OUT/smoke.trace
cd "$OUT"
"$BIN" --trace "$TRACE" -c "$KSXSYS/config.ksx" >"$OUT/smoke.out" 2>"$OUT/smoke.err" &
pid=$!
fail() {
  echo "qt_smoke: $*"
  kill "$pid" 2>/dev/null || true
  cat "$OUT/smoke.err"
  exit 1
}
wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --name '^KESTREL' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || fail "kestrel ended before its window appeared"
  sleep 0.2
done
[ -n "$wid" ] || fail "no KESTREL window"
sleep 1
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool type --delay 30 'PRINT 1+2'
xdotool key Return
ok=""
for _ in $(seq 1 100); do
  if python3 "$HERE/screen_decode.py" "$TRACE" 2>/dev/null | grep -q '^message: 0x3$'; then ok=1; break; fi
  sleep 0.2
done
[ -n "$ok" ] || fail "the message line never showed 0x3"
import -window root "$OUT/kestrel-smoke.png"
xdotool type --delay 30 'QUIT'
xdotool key Return
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after QUIT"
[ -s "$OUT/kestrel-smoke.png" ] || fail "no screenshot"
echo "qt_smoke: ok (screenshot $OUT/kestrel-smoke.png)"
