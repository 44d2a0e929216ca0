#!/usr/bin/env bash
# Starts the desktop program on the demo configuration under a virtual X
# display, types a command into it as a user would (xdotool), checks with the
# screen-trace decoder that the answer reached the message line, takes a
# screenshot and ends the program with QUIT (exit code 0).
#
#   qt_smoke.sh KESTREL OUT_DIR [DEMO_ELF]
#
# With DEMO_ELF (the build's examples/demo.elf) it starts the program on the
# debugging demo instead (share/examples/demo.cmm, as tools/demo.sh does)
# and checks the screen before the screenshot: the windows of the session
# are open and the source list stands at line 20 with the program counter's
# line marked (that row alone in the marker's attributes).
#
# Exit 77 when Xvfb, xdotool or ImageMagick's import is missing, or the
# example program when the cross compiler is missing too.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "$1")
OUT=$(realpath -m "$2")
ELF=${3:-}
if [ -n "$ELF" ] && [ ! -f "$ELF" ]; then
  command -v powerpc-linux-gnu-gcc >/dev/null && { echo "qt_smoke: no example program $ELF"; exit 1; }
  echo "qt_smoke: no example program (no cross compiler)"; exit 77
fi
[ -n "$ELF" ] && ELF=$(realpath "$ELF")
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
if [ -n "$ELF" ]; then
  "$BIN" --trace "$TRACE" -c "$KSXSYS/config.ksx" "$KSXSYS/examples/demo.cmm" "$ELF" >"$OUT/smoke.out" 2>"$OUT/smoke.err" &
else
  "$BIN" --trace "$TRACE" -c "$KSXSYS/config.ksx" >"$OUT/smoke.out" 2>"$OUT/smoke.err" &
fi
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
if [ -n "$ELF" ]; then
  ok=""
  for _ in $(seq 1 300); do
    if python3 - "$HERE" "$TRACE" >"$OUT/demo-check.txt" 2>&1 <<'PY'
import re
import sys
sys.path.insert(0, sys.argv[1])
import screen_decode

s = screen_decode.Screen()
for line in open(sys.argv[2]):
    if line.startswith(">"):
        s.feed(bytes.fromhex(line[1:].strip()))
shown = {}
for w in s.windows.values():
    if not w.hidden:
        shown[(w.caption or w.title).decode("latin-1")] = w
def rows(w):
    return ["".join(screen_decode.shown(w.cells.get((x, y), 32) or 32) for x in range(w.columns))
            for y in range(w.lines)]
want = ["B::Data.List - demo.c", "B::Var.Frame /Locals /Caller", "B::Var.Watch total_area", "B::Break.List"]
missing = [t for t in want if t not in shown]
if missing or not any(any("SPRG0" in r for r in rows(w)) for w in shown.values()):
    sys.exit("windows missing: %s (open: %s)" % (missing or ["the registers"], sorted(shown)))
lst = shown["B::Data.List - demo.c"]
# The marker swaps the attributes of the row's text cells.
marked_attrs = set(range(0xB4, 0xB8)) | set(range(0xD8, 0xDE)) | set(range(0xE0, 0xF0))
marked = [y for y in range(lst.lines)
          if any((lst.attrs.get((x, y), 0) & 0xFF) in marked_attrs for x in range(lst.columns))]
texts = rows(lst)
if len(marked) != 1 or not re.search(r"\b20\.\s+total_area \+= area\(r\);", texts[marked[0]]):
    sys.exit("program counter rows %s: %s" % (marked, [texts[y] for y in marked]))
print("pc row: " + texts[marked[0]].rstrip())
PY
    then ok=1; break; fi
    kill -0 "$pid" 2>/dev/null || fail "kestrel ended during the demo"
    sleep 0.2
  done
  [ -n "$ok" ] || fail "the demo's screen: $(cat "$OUT/demo-check.txt")"
  cat "$OUT/demo-check.txt"
  import -window root "$OUT/kestrel-demo.png"
else
  xdotool type --delay 30 'PRINT 1+2'
  xdotool key Return
  ok=""
  for _ in $(seq 1 100); do
    if python3 "$HERE/screen_decode.py" "$TRACE" 2>/dev/null | grep -q '^message: 0x3$'; then ok=1; break; fi
    sleep 0.2
  done
  [ -n "$ok" ] || fail "the message line never showed 0x3"
  import -window root "$OUT/kestrel-smoke.png"
fi
xdotool type --delay 30 'QUIT'
xdotool key Return
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after QUIT"
shot=$OUT/kestrel-smoke.png
[ -n "$ELF" ] && shot=$OUT/kestrel-demo.png
[ -s "$shot" ] || fail "no screenshot"
echo "qt_smoke: ok (screenshot $shot)"
