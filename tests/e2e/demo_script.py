#!/usr/bin/env python3
"""--help of both programs, and tools/demo.sh without a display, on a build tree as it is (--no-build).

With the example program (BUILD_DIR/examples/demo.elf) kestrel-headless
runs the debugging session and prints it: the stop at line 20 with its
source text, the call stack, the watched global before and after a step,
a step into area() and the frames of the recursion; exit status 0. On a
tree without the example (a folder holding only the programs) it says why
and runs the command-language demo.

    demo_script.py BUILD_DIR

Exit status 77 when the build made no example program and the cross
compiler is missing (the fallback is still checked)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))


def demo(build):
    env = dict(os.environ, BUILD_DIR=build)
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "KSXSYS", "KSXCONFIG", "KSXSCREEN"):
        env.pop(k, None)
    with tempfile.TemporaryDirectory() as tmp:
        env["KSXTMP"] = tmp
        p = subprocess.run(["bash", os.path.join(TREE, "tools", "demo.sh"), "--no-build"], env=env,
                           capture_output=True, text=True, timeout=240)
    if p.returncode != 0:
        print("FAIL demo.sh exit status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
        sys.exit(1)
    return p.stdout


def expect(out, patterns):
    at = 0
    for pat in patterns:
        m = re.compile(pat, re.M).search(out, at)
        if not m:
            print("FAIL no %r after offset %d in\n%s" % (pat, at, out))
            sys.exit(1)
        at = m.end()


def main(build):
    build = os.path.abspath(build)
    # --help of both programs names the configuration file, the demo and
    # the README's section.
    for prog in ("kestrel-headless", "kestrel"):
        path = os.path.join(build, "src", prog)
        if not os.path.exists(path):
            continue
        text = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=60).stdout
        for want in ("config.ksx", "KSXCONFIG", "tools/demo.sh", "share/examples", '"Debugging a program"'):
            if want not in text:
                print("FAIL %s --help does not name %s\n%s" % (prog, want, text))
                return 1
    # A tree without the example program: the reason, then the language demo.
    with tempfile.TemporaryDirectory() as bare:
        os.mkdir(os.path.join(bare, "src"))
        os.symlink(os.path.join(build, "src", "kestrel-headless"), os.path.join(bare, "src", "kestrel-headless"))
        os.symlink(os.path.join(TREE, "share"), os.path.join(bare, "share"))
        expect(demo(bare), [r"^demo: no example program .*powerpc-linux-gnu-gcc was not found",
                            r"^KESTREL demo$", r"^sum 1\.\.10 = 55$", r"^demo done$"])
    if not os.path.exists(os.path.join(build, "examples", "demo.elf")):
        if shutil.which("powerpc-linux-gnu-gcc"):
            print("FAIL the build made no example program")
            return 1
        print("SKIP: no cross compiler, no example program")
        return 77
    out = demo(build)
    expect(out, [
        r"^stopped at demo\.c line 20:\s+total_area \+= area\(r\);$",
        r"^--- Var\.Frame", r"^  -00 \|main\(\)$",
        r"^--- Var\.Watch total_area", r"total_area = 0$",
        r"^> Step\.Over$", r"^stopped at demo\.c line 19:", r"total_area = 6$",
        r"^> Step \(into area\)$", r"^stopped at shapes\.c line [56]:", r"^  -00 \|area\($", r"^  -01 \|main\(\)$",
        r"^stopped at demo\.c line 20:", r"total_area = 22$",
        r"^stopped at shapes\.c line 12:\s+if \(n <= 1\)$",
        r"\(On = 3\)", r"\(On = 4\)", r"\(On = 5\)", r"\|main\(\)$",
        r"^--- Break\.List", r"factorial\)$",
        r"^demo done$"])
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
