#!/usr/bin/env python3
"""ZIP and UNZIP of kestrel-headless beside gzip, file to file, in one run.

Makes 64 MB of mixed data with a fixed seed: source text (the tree's own
sources), program binaries of the build, zeros and random bytes, a quarter
each, and the four joined in pieces of 1 MB. For each kind and for the whole
it times our ZIP against `gzip -6 -n -c` and our UNZIP against `gzip -d -c`
(both reading gzip's stream), the best of a few runs, our time less the
program's start-up (a run that does nothing). Every result is checked with
cmp. Prints MB/s, sizes and the ratios ours/gzip (speed above 1 is faster,
size below 1 is smaller). Build kestrel-headless with optimisation
(Release or RelWithDebInfo, no sanitizers) for meaningful numbers.

usage: codec_vs_gzip.py --headless PATH [--mb 64] [--repeat 3]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(HERE)
PIECE = 1 << 20


def source_text(size):
    """The tree's C++ sources and scripts, repeated to the size."""
    parts = []
    for root, _, files in sorted(os.walk(os.path.join(TREE, "src"))):
        for f in sorted(files):
            if f.endswith((".cpp", ".h")):
                with open(os.path.join(root, f), "rb") as fh:
                    parts.append(fh.read())
    text = b"".join(parts) or b"int main() { return 0; }\n"
    return (text * (size // len(text) + 1))[:size]


def program_bytes(size, headless):
    """Binaries of the build: the program itself and what lies beside it."""
    parts = []
    build = os.path.dirname(os.path.dirname(os.path.abspath(headless)))
    for root, _, files in sorted(os.walk(build)):
        for f in sorted(files):
            p = os.path.join(root, f)
            if os.access(p, os.X_OK) and not os.path.islink(p) and os.path.getsize(p) > 65536:
                with open(p, "rb") as fh:
                    parts.append(fh.read())
        if sum(len(x) for x in parts) >= size:
            break
    data = b"".join(parts) or open(headless, "rb").read()
    return (data * (size // len(data) + 1))[:size]


def make_inputs(d, mb, headless):
    quarter = (mb << 20) // 4
    rng = random.Random(57)
    kinds = {
        "text": source_text(quarter),
        "binary": program_bytes(quarter, headless),
        "zeros": bytes(quarter),
        "random": rng.randbytes(quarter),
    }
    mixed = bytearray()
    for at in range(0, quarter, PIECE):
        for k in ("text", "binary", "zeros", "random"):
            mixed += kinds[k][at:at + PIECE]
    kinds["all"] = bytes(mixed)
    paths = {}
    for name, data in kinds.items():
        paths[name] = os.path.join(d, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    return paths


def timed(cmd, repeat, stdin=None, stdout=None, cwd=None):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run(cmd, input=stdin, stdout=stdout or subprocess.DEVNULL, stderr=subprocess.PIPE,
                           cwd=cwd)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def ours(headless, line, repeat, cwd, env):
    """Time of one command line in kestrel-headless; its output must show no message."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run([headless, "--keys"], input=(line + "\n").encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, cwd=cwd, env=env)
        elapsed = time.perf_counter() - start
        if r.returncode != 0 or r.stdout.strip():
            sys.exit("%s: %s" % (line, r.stdout.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--headless", required=True)
    p.add_argument("--mb", type=int, default=64)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    if shutil.which("gzip") is None:
        print("SKIP: gzip not found")
        return 77
    headless = os.path.abspath(args.headless)
    env = dict(os.environ, KSXSYS=os.path.join(TREE, "share"))
    env.pop("KSXCONFIG", None)
    failed = False
    with tempfile.TemporaryDirectory(prefix="codecbench.") as d:
        env["KSXTMP"] = d
        paths = make_inputs(d, args.mb, headless)
        start_up = ours(headless, "", args.repeat, d, env)
        print("start-up of kestrel-headless: %.3f s (subtracted)" % start_up)
        print("%-7s %8s | %9s %9s %6s | %11s %11s %6s | %9s %9s %6s" %
              ("data", "MB", "zip MB/s", "gzip -6", "ratio", "our size", "gzip size", "ratio",
               "unzip", "gzip -d", "ratio"))
        totals = [0.0] * 6
        for name, src in paths.items():
            size = os.path.getsize(src)
            mb = size / (1 << 20)
            ref_gz = src + ".ref.gz"
            with open(os.devnull, "wb") as out:
                t_gzip = timed(["gzip", "-6", "-n", "-c", src], args.repeat, stdout=out)
            with open(ref_gz, "wb") as out:
                subprocess.run(["gzip", "-6", "-n", "-c", src], stdout=out, check=True)
            ours_gz = src + ".ours.gz"
            t_zip = max(ours(headless, "ZIP %s %s" % (name, name + ".ours.gz"), args.repeat, d, env) - start_up,
                        1e-6)
            back = src + ".back"
            with open(back, "wb") as out:
                subprocess.run(["gzip", "-d", "-c", ours_gz], stdout=out, check=True)
            if not same(src, back):
                print("MISMATCH: gzip -d of our ZIP of %s" % name)
                failed = True
            with open(os.devnull, "wb") as out:
                t_gunzip = timed(["gzip", "-d", "-c", ref_gz], args.repeat, stdout=out)
            t_unzip = max(ours(headless, "UNZIP %s %s" % (name + ".ref.gz", name + ".unz"), args.repeat, d, env) -
                          start_up, 1e-6)
            if not same(src, src + ".unz"):
                print("MISMATCH: our UNZIP of gzip's %s" % name)
                failed = True
            s_ours, s_ref = os.path.getsize(ours_gz), os.path.getsize(ref_gz)
            print("%-7s %8.1f | %9.1f %9.1f %6.2f | %11d %11d %6.3f | %9.1f %9.1f %6.2f" %
                  (name, mb, mb / t_zip, mb / t_gzip, t_gzip / t_zip, s_ours, s_ref, s_ours / s_ref,
                   mb / t_unzip, mb / t_gunzip, t_gunzip / t_unzip))
            if name != "all":
                for i, v in enumerate((t_zip, t_gzip, s_ours, s_ref, t_unzip, t_gunzip)):
                    totals[i] += v
            for f in (ours_gz, back, src + ".unz", ref_gz):
                os.remove(f)
        t_zip, t_gzip, s_ours, s_ref, t_unzip, t_gunzip = totals
        print("kinds in sum: deflate %.2fx gzip -6 at %.3f of its size; inflate %.2fx gzip -d" %
              (t_gzip / t_zip, s_ours / s_ref, t_gunzip / t_unzip))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
