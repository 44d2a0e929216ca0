#!/bin/sh
# Makes the image goldens of tests/qt/cell_render_test.cpp again from the
# current renderer: run after a deliberate change of the cell drawing, look
# at the new images in tests/qt/golden/ and commit them with the change.
#   tools/regen_render_goldens.sh [BUILD_DIR]   (default build-test)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-test}
bin=$build/tests/cell_render_test
[ -x "$bin" ] || { echo "no $bin: build the target cell_render_test first" >&2; exit 1; }
QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 KSXSYS=$here/share KSX_REGEN_GOLDENS=1 \
  LSAN_OPTIONS=suppressions=$here/tests/qt/lsan.supp:print_suppressions=0 "$bin"
echo "goldens written to $here/tests/qt/golden/"
