#!/usr/bin/env python3
"""sym_match_wildcard against an independent matcher on random pairs.

The reference below reads the pattern into tokens (a star, any one
character, or a literal; a part between '"' or '`' and the same quote is
literal, and a pattern that ends inside a quote ends there) and matches by
dynamic programming, letters compared case-insensitively. ksx-demangle
--pairs matches the same pairs with the system's matcher.

  wildcard_check.py --tool KSX_DEMANGLE [--count N] [--seed S]

Exit codes: 0 agreed, 1 disagreement.
"""
import argparse
import random
import subprocess
import sys
import tempfile


def tokens(pattern):
    out = []
    quote = None
    for c in pattern:
        if quote:
            if c == quote:
                quote = None
            else:
                out.append(("lit", c))
        elif c in "\"`":
            quote = c
        elif c == "*":
            out.append(("star", None))
        elif c == "?":
            out.append(("any", None))
        else:
            out.append(("lit", c))
    return out


def fold(c):
    return c.lower() if "A" <= c <= "Z" else c


def matches(pattern, name):
    t = tokens(pattern)
    n = len(name)
    # reach[j]: the tokens so far can consume name[:j].
    reach = [False] * (n + 1)
    reach[0] = True
    for kind, c in t:
        nxt = [False] * (n + 1)
        if kind == "star":
            seen = False
            for j in range(n + 1):
                seen = seen or reach[j]
                nxt[j] = seen
        else:
            for j in range(n):
                if reach[j] and (kind == "any" or fold(c) == fold(name[j])):
                    nxt[j + 1] = True
        reach = nxt
    return reach[n]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    pattern_chars = "aAbB*?\"`x_"
    name_chars = "aAbBx_*?\"`"
    pairs = []
    for _ in range(a.count):
        p = "".join(rng.choice(pattern_chars) for _ in range(rng.randint(0, 8)))
        nm = "".join(rng.choice(name_chars) for _ in range(rng.randint(0, 10)))
        # Half the names are drawn from the pattern, so that many match.
        if rng.random() < 0.5:
            nm = "".join(c if c not in "*?\"`" else rng.choice("ab" + c) for c in p if rng.random() < 0.9)
        pairs.append((p, nm))
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
        f.write("".join(f"{p}\t{n}\n" for p, n in pairs))
        f.flush()
        out = subprocess.run([a.tool, "--pairs", f.name], check=True, capture_output=True, text=True).stdout.split()
    assert len(out) == len(pairs), (len(out), len(pairs))
    bad = [(p, n, o) for (p, n), o in zip(pairs, out) if (o == "1") != matches(p, n)]
    agreed = sum(1 for o in out if o == "1")
    print(f"pairs: {len(pairs)}  matching: {agreed}  disagreements: {len(bad)}")
    for p, n, o in bad[:20]:
        print(f"  pattern {p!r} name {n!r}: ours {o}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
