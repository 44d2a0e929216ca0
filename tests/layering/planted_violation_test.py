#!/usr/bin/env python3
"""The layering check refuses what it must: in a scratch copy of src/ it
plants, one at a time, an include across the layers, an include from a
folder the map does not list, a cycle in the map, and an OS header outside
platform/, state not named after its module, and state of a module missing
from the list of modules; each run must fail and name the planted file. The untouched copy
passes.

With a compiler and the build's layer directories, it also shows that the
build itself refuses: base/'s include path finds base/bytes.h but not
screen/window.h.

  planted_violation_test.py SRC [CXX LAYERS_DIR]"""
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
checker = importlib.util.spec_from_file_location("check_layering", os.path.join(tools, "check_layering.py"))
layering = importlib.util.module_from_spec(checker)
checker.loader.exec_module(layering)


def run(src):
    out = io.StringIO()
    with redirect_stdout(out):
        rc = layering.main([src])
    return rc, out.getvalue()


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def main(src):
    failures = []

    def expect(name, rc, out, want_rc, want_text):
        if rc != want_rc or want_text not in out:
            failures.append(f"{name}: exit {rc}, expected {want_rc} with '{want_text}'\n{out}")

    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "src")
        shutil.copytree(src, copy)
        rc, out = run(copy)
        expect("clean copy", rc, out, 0, "module-level cycles:")

        # base/ may include nothing outside itself.
        append(os.path.join(copy, "base", "bytes.h"), '\n#include "screen/window.h"\n')
        rc, out = run(copy)
        expect("base includes screen", rc, out, 1, "base/bytes.h: includes screen/window.h")
        shutil.copy(os.path.join(src, "base", "bytes.h"), os.path.join(copy, "base", "bytes.h"))

        # The runtime calls up only through its services.
        append(os.path.join(copy, "core", "message.cpp"), '\n#include "cli/interp.h"\n')
        rc, out = run(copy)
        expect("core includes cli", rc, out, 1, "core/message.cpp: includes cli/interp.h")
        shutil.copy(os.path.join(src, "core", "message.cpp"), os.path.join(copy, "core", "message.cpp"))

        # A folder the map does not list may include nothing outside itself.
        os.makedirs(os.path.join(copy, "newfolder"))
        with open(os.path.join(copy, "newfolder", "thing.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "newfolder/thing.h"\n#include "base/bytes.h"\n')
        with open(os.path.join(copy, "newfolder", "thing.h"), "w", encoding="utf-8") as f:
            f.write("#pragma once\n")
        rc, out = run(copy)
        expect("unlisted folder", rc, out, 1, "newfolder/thing.cpp: includes base/bytes.h (newfolder is not in the layer map)")
        shutil.rmtree(os.path.join(copy, "newfolder"))

        # Only src/platform and src/ui/qt include OS headers.
        append(os.path.join(copy, "files", "file_layer.cpp"), "\n#include <unistd.h>\n")
        rc, out = run(copy)
        expect("OS header", rc, out, 1, "files/file_layer.cpp: OS or toolkit header")
        shutil.copy(os.path.join(src, "files", "file_layer.cpp"), os.path.join(copy, "files", "file_layer.cpp"))

        # Module state is named after its module, and the module is listed
        # with the modules that start-up and the tests reset.
        timing = os.path.join(copy, "core", "timing.cpp")
        append(timing, "\nnamespace ksx {\nint g_t = 0;\n}\n")
        rc, out = run(copy)
        expect("state named apart", rc, out, 1, "core/timing.cpp: state g_t is not named after its module (g_timing)")
        shutil.copy(os.path.join(src, "core", "timing.cpp"), timing)
        with open(os.path.join(copy, "core", "newstate.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "core/newstate.h"\nnamespace ksx {\nnamespace {\nint g_newstate = 0;\n}\n}\n')
        rc, out = run(copy)
        expect("state not in the list", rc, out, 1,
               "core/newstate.cpp: keeps state (g_newstate) but core/newstate is not in app/system_modules.cpp")
        os.remove(os.path.join(copy, "core", "newstate.cpp"))

        # A map whose folders use each other is refused.
        saved = dict(layering.ALLOWED)
        layering.ALLOWED["base"] = ["core"]
        rc, out = run(copy)
        expect("cycle in the map", rc, out, 1, "layer map: cycle between folders")
        layering.ALLOWED.clear()
        layering.ALLOWED.update(saved)

        rc, out = run(copy)
        expect("restored copy", rc, out, 0, "module-level cycles:")

    for f in failures:
        print(f)
    return 1 if failures else 0


def build_refuses(cxx, layers):
    """Compiles two one-line files with base/'s include path."""
    failures = []
    include = os.path.join(layers, "base")
    with tempfile.TemporaryDirectory() as tmp:
        for text, ok in (('#include "base/bytes.h"\n', True), ('#include "screen/window.h"\n', False)):
            path = os.path.join(tmp, "planted.cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            r = subprocess.run([cxx, "-std=c++20", "-fsyntax-only", "-I", include, path],
                               capture_output=True, text=True)
            if (r.returncode == 0) != ok:
                failures.append(f"build with base/'s include path: {text.strip()} "
                                f"{'refused' if ok else 'compiled'}\n{r.stderr}")
            elif not ok and "screen/window.h" not in r.stderr:
                failures.append(f"build refused {text.strip()} for another reason\n{r.stderr}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    rc = main(sys.argv[1] if len(sys.argv) > 1 else "src")
    if len(sys.argv) > 3:
        rc |= build_refuses(sys.argv[2], sys.argv[3])
    sys.exit(rc)
