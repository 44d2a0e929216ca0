#!/usr/bin/env bash
# Starts the desktop program on the demo configuration under a virtual X
# display, types a command into it as a user would (xdotool), checks with the
# screen-trace decoder that the answer reached the message line, takes a
# screenshot and ends the program with QUIT (exit code 0).
#
#   qt_smoke.sh KESTREL OUT_DIR
#
# Exit 77 when Xvfb, xdotool or ImageMagick's import is missing.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "$1")
OUT=$(realpath -m "$2")
for t in Xvfb xdotool import; do
  command -v "$t" >/dev/null || { echo "qt_smoke: $t missing"; exit 77; }
done
mkdir -p "$OUT"
# The X server picks a free display itself and writes its number once it
# accepts connections: no race with other servers started at the same time
# (xvfb-run -a can hand two runs the same number) and no fixed wait.
xfifo=$OUT/xvfb.display
rm -f "$xfifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xfifo" 2>"$OUT/xvfb.err" &
xpid=$!
trap 'kill "$xpid" 2>/dev/null || true' EXIT
disp=""
for _ in $(seq 1 300); do
  disp=$(tr -dc '0-9' <"$xfifo" 2>/dev/null || true)
  [ -n "$disp" ] && break
  kill -0 "$xpid" 2>/dev/null || { echo "qt_smoke: Xvfb did not start"; cat "$OUT/xvfb.err"; exit 1; }
  sleep 0.1
done
[ -n "$disp" ] || { echo "qt_smoke: Xvfb gave no display"; exit 1; }
export DISPLAY=":$disp"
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
