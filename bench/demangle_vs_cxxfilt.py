#!/usr/bin/env python3
"""The demangler beside c++filt on the same names, in one run.

The corpus of tools/demangle_corpus.py (collected when no file is given) is
cycled to --count names (1,000,000 by default) and written to one file;
ksx-demangle (the demangling entry with option 0x4000) and c++filt each
demangle the whole file, writing their text to /dev/null. Prints names per
second of each and the ratio (goal: at least 5).

Beside it the wildcard matcher runs the pattern *a*a*a*a*b over 100,000,
200,000 and 400,000 of the names (ksx-demangle --match): its time grows
linearly with the name count (the time per name stays flat).

  demangle_vs_cxxfilt.py --demangler BUILD/tools/ksx-demangle [--names FILE] [--build BUILD] [--count N]

Build ksx-demangle in a Release build for a fair number.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(cmd, path):
    with open(path, "rb") as inp, open(os.devnull, "wb") as out:
        t = time.perf_counter()
        subprocess.run(cmd, stdin=inp, stdout=out, check=True)
        return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--demangler", required=True)
    ap.add_argument("--names")
    ap.add_argument("--build", default=".")
    ap.add_argument("--count", type=int, default=1000000)
    a = ap.parse_args()
    names_file = a.names
    if not names_file:
        names_file = os.path.join(a.build, "demangle-corpus", "names.txt")
        subprocess.run([sys.executable, os.path.join(HERE, "..", "tools", "demangle_corpus.py"), "collect",
                        "--build", a.build, "--out", names_file], check=True)
    with open(names_file) as f:
        names = [l.strip() for l in f if l.strip()]
    cycled = [names[i % len(names)] for i in range(a.count)]
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(cycled) + "\n")
        path = f.name
    try:
        ours = timed([a.demangler], path)
        theirs = timed(["c++filt"], path)
    finally:
        os.unlink(path)
    print(f"names: {a.count} (cycled from {len(names)})")
    print(f"ksx-demangle: {a.count / ours:12.0f} names/s ({ours:.2f} s)")
    print(f"c++filt:      {a.count / theirs:12.0f} names/s ({theirs:.2f} s)")
    print(f"ratio: {theirs / ours:.2f} (goal: at least 5)")
    for count in (100000, 200000, 400000):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("\n".join(names[i % len(names)] for i in range(count)) + "\n")
            path = f.name
        try:
            t = time.perf_counter()
            subprocess.run([a.demangler, "--match", "*a*a*a*a*b", path], check=True, capture_output=True)
            t = time.perf_counter() - t
        finally:
            os.unlink(path)
        print(f"*a*a*a*a*b over {count:7d} names: {t:.3f} s ({t / count * 1e9:.0f} ns per name)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
