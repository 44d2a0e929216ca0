"""Runs kestrel-headless with `--trace` on an input text and hands each
@dump of the screen stream, decoded by the independent decoder
(tools/screen_decode.py), to a function of the caller's."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "tools")))
import screen_decode  # noqa: E402


def dumps(trace, at_dump):
    """at_dump(screen) for every @dump of the trace file, in order."""
    s = screen_decode.Screen()
    out = []
    with open(trace) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                s.feed(bytes.fromhex(line[1:].strip()))
            elif line.startswith("# @dump"):
                out.append(at_dump(s))
    return out


def run(binary, text, at_dump):
    """The list of at_dump's results, or None (with the reason written) when
    the program failed."""
    share = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        trace = os.path.join(cwd, "screen.trace")
        env = dict(os.environ, KSXSYS=share, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        result = subprocess.run([binary, "--trace", trace], input=text.encode(), cwd=cwd, env=env,
                                capture_output=True, timeout=120)
        if result.returncode != 0:
            sys.stdout.write("kestrel-headless failed:\n" + result.stderr.decode("utf-8", "replace"))
            return None
        return dumps(trace, at_dump)
