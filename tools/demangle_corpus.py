#!/usr/bin/env python3
"""The demangler against c++filt on real names.

Corpus: the distinct "_Z" names that nm lists in host-compiled C++ (the
project's own objects under the build directory, GoogleTest, `nm -D` of
Google Benchmark, libstdc++ and Qt 6 Core when installed) and in a C++
program cross-compiled at test time with powerpc-linux-gnu-g++ (namespaces,
classes with const members, operators, templates, STL containers, lambdas,
exceptions; libstdc++ linked statically), read with powerpc-linux-gnu-nm.

Check: every name goes through ksx-demangle (the system's demangling entry
with option 0x4000), with parameter lists and without (argument mode -1),
and through `c++filt` and `c++filt -p`. The rows of
tests/symbols/demangle_differences.tsv rewrite c++filt's text where our
output differs by rule (cv words not printed, "unsigned" for j, ...);
after them every name we demangle must equal c++filt exactly. Every name
we refuse must be explained: the code where our demangler stopped is an
ABI code outside our tables (classified here, from the name), or the
failure is a stated limit or rule. A name c++filt refuses gets a result
only by a row of the list.

  demangle_corpus.py collect --build BUILD_DIR --out NAMES [--work DIR]
  demangle_corpus.py program --out DIR
  demangle_corpus.py check --demangler KSX_DEMANGLE --names NAMES [--min N] [--show N]
  demangle_corpus.py test --build BUILD_DIR --demangler KSX_DEMANGLE [--min N] [--sample N]

test collects (--external-only: the libraries and the cross-compiled program,
not the project's own objects, so that the set does not change with the
project's code), checks (a fixed sample of --sample names when given, every
name otherwise) and runs every name of the sample cut at every byte through
ksx-demangle --cuts (under the sanitizers in a sanitizer build).

program writes DIR/cppfixture.elf (the C++ program built with -O0 -g, so that
its members and template instances stay out of line) and DIR/cppfixture.rows,
its symbols as rows for tests/support/symbol_feeder.h (tools/elf_fixture.py).

Exit codes: 0 agreed, 1 differences or too few names, 77 tools missing.
"""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
DIFFERENCES = os.path.join(HERE, "..", "tests", "symbols", "demangle_differences.tsv")

PROGRAM = r"""
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <cstdio>

namespace geo {
struct point {
    const int x, y;
    point(int a, int b) : x(a), y(b) {}
    point operator+(const point& o) const { return point(x + o.x, y + o.y); }
    bool operator<(const point& o) const { return x < o.x || (x == o.x && y < o.y); }
    int operator[](int i) const { return i ? y : x; }
    explicit operator bool() const { return x || y; }
};
template <class T, int N>
struct ring {
    T items[N];
    int head = 0;
    void put(const T& t) { items[head++ % N] = t; }
    const T& at(int i) const { return items[i % N]; }
    template <class F> int count_if(F f) const { int n = 0; for (const T& t : items) n += f(t); return n; }
};
namespace detail {
inline int twice(int v) { return 2 * v; }
}
class shape {
public:
    virtual ~shape() {}
    virtual double area() const = 0;
    static int made;
};
int shape::made = 0;
class square : public shape {
    double side;
public:
    explicit square(double s) : side(s) { ++made; }
    double area() const override { return side * side; }
};
}  // namespace geo

template <class K, class V>
std::map<K, std::vector<V>> group(const std::vector<std::pair<K, V>>& in) {
    std::map<K, std::vector<V>> out;
    for (const auto& p : in) out[p.first].push_back(p.second);
    return out;
}

static int use(const char* s, unsigned long n, geo::ring<long, 4>& r, void (*cb)(int)) {
    r.put(long(n));
    if (cb) cb(int(n));
    return s ? int(r.at(0)) : -1;
}

int main(int argc, char** argv) {
    std::vector<geo::point> pts;
    for (int i = 0; i < argc + 3; ++i) pts.emplace_back(i, geo::detail::twice(i));
    std::vector<int> order(pts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return pts[a] < pts[b]; });
    std::set<geo::point> seen(pts.begin(), pts.end());
    std::vector<std::pair<std::string, int>> kv = {{"a", 1}, {"b", 2}, {"a", 3}};
    auto g = group(kv);
    geo::ring<long, 4> r;
    std::function<void(int)> f = [&](int v) { r.put(v); };
    f(3);
    std::unique_ptr<geo::shape> sq(new geo::square(2.0));
    int odd = r.count_if([](long v) { return v & 1; });
    try {
        if (argc > 5) throw std::runtime_error("too many");
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
    std::printf("%d %zu %zu %f %d %d\n", use(argv[0], pts.size(), r, nullptr), seen.size(), g.size(), sq->area(),
                odd, int(bool(pts[0] + pts[1])));
    return 0;
}
"""

# The Itanium operator codes of our table.
OPERATORS = set("aN aS aa ad an cl cm co dV da de dl dv eO eo eq ge gt ix lS le ls lt mI mL mi ml mm na ne "
                "ng nt nw oR oo or pL pl pm pp ps pt qu rM rS rm rs sz".split())
BUILTINS = set("abcdefghijlmnostvwxyz")
# Failures that the demangler's rules or limits state; a name that ends in
# one of them is refused by rule.
STATED = {
    "too many substitutions": "limit: more than 20 substitutions",
    "out of strings": "limit: more than 100 working strings",
    "out of argument lists": "limit: more than 100 template-argument lists",
    "string too long": "limit: a working string past 4,096 characters",
    "nesting limit": "limit: nesting past the demangler's limit",
    "Non-pointer or -reference function type.": "rule: function types only under P, R or M",
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def nm_names(cmd, files):
    names = set()
    for i in range(0, len(files), 200):
        out = subprocess.run(cmd + files[i:i + 200], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[-1].startswith("_Z"):
                names.add(parts[-1].split("@")[0])  # without the version of nm -D
    return names


def collect(build, work, own_objects=True):
    names = set()
    if own_objects:
        objs = []
        for root, _, files in os.walk(build):
            objs += [os.path.join(root, f) for f in files if f.endswith(".o")]
        names |= nm_names(["nm"], sorted(objs))
    libdir = "/usr/lib/x86_64-linux-gnu"
    for static in ("libgtest.a", "libgtest_main.a", "libgmock.a"):
        if os.path.exists(os.path.join(libdir, static)):
            names |= nm_names(["nm"], [os.path.join(libdir, static)])
    for shared in ("libbenchmark.so", "libstdc++.so.6", "libQt6Core.so.6", "libQt6Widgets.so.6"):
        if os.path.exists(os.path.join(libdir, shared)):
            names |= nm_names(["nm", "-D"], [os.path.join(libdir, shared)])
    cross = 0
    if shutil.which("powerpc-linux-gnu-g++") and shutil.which("powerpc-linux-gnu-nm"):
        os.makedirs(work, exist_ok=True)
        src = os.path.join(work, "corpus.cpp")
        elf = os.path.join(work, "corpus.elf")
        if not os.path.exists(src) or open(src).read() != PROGRAM:
            with open(src, "w") as f:
                f.write(PROGRAM)
        if not os.path.exists(elf) or os.path.getmtime(elf) < os.path.getmtime(__file__):
            subprocess.run(["powerpc-linux-gnu-g++", "-std=c++17", "-O1", "-static", "-o", elf, src], check=True)
        cross_names = nm_names(["powerpc-linux-gnu-nm"], [elf])
        cross = len(cross_names)
        names |= cross_names
    # Names are single words of printable characters.
    return sorted(n for n in names if re.fullmatch(r"[\x21-\x7e]+", n)), cross


def program(out):
    """The C++ program as a symbol fixture: ELF file and feeder rows."""
    if not shutil.which("powerpc-linux-gnu-g++") or not shutil.which("powerpc-linux-gnu-readelf"):
        print("powerpc-linux-gnu-g++ not found", file=sys.stderr)
        return SKIP
    sys.path.insert(0, HERE)
    import elf_fixture
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, "cppfixture.cpp")
    elf = os.path.join(out, "cppfixture.elf")
    with open(src, "w") as f:
        f.write(PROGRAM)
    subprocess.run(["powerpc-linux-gnu-g++", "-std=c++17", "-O0", "-g", "-static", "-o", elf, src], check=True)
    rows, _ = elf_fixture.make_rows(elf, "cppfixture")
    with open(os.path.join(out, "cppfixture.rows"), "w") as f:
        f.write(rows)
    return 0


def load_rows():
    rows = []
    with open(DIFFERENCES, newline="") as f:
        for r in csv.reader(f, delimiter="\t"):
            if not r or r[0].startswith("#") or r[0] == "construct":
                continue
            construct, applies, mode, pattern, replacement, reason = (r + [""] * 6)[:6]
            rows.append({
                "construct": construct, "applies": re.compile(applies) if applies else None, "mode": mode,
                "pattern": re.compile(pattern), "replacement": replacement.replace("\\t", "\t"), "reason": reason,
            })
    return rows


def rewrite(rows, name, text, mode, used):
    """c++filt's text with every row of the mode applied (rows of mode
    'both' apply to both)."""
    for r in rows:
        if r["mode"] not in (mode, "both"):
            continue
        if r["applies"] and not r["applies"].search(name):
            continue
        new = r["pattern"].sub(r["replacement"], text)
        if new != text:
            used[r["construct"]] = used.get(r["construct"], 0) + 1
            text = new
    return text


def name_rows(rows, name):
    """The name as c++filt is to see it (rows of mode 'name')."""
    for r in rows:
        if r["mode"] == "name" and r["pattern"].search(name):
            return r["pattern"].sub(r["replacement"], name), r["construct"]
    return name, None


def classify_refusal(name, reason, offset):
    """Why a refused name is refused: an ABI code outside our tables at the
    place where the demangler stopped, or a stated limit or rule; None when
    nothing explains it."""
    if reason in STATED:
        return STATED[reason]
    base = name
    if base.startswith("return of "):
        base = base[len("return of "):]
    if base.startswith("__Z"):
        base = base[1:]
    if offset < 0 or offset > len(base):
        return None
    at = base[offset:offset + 3]
    two = at[:2]
    if two[:1] == "D" and two[1:2] and two[1] not in "0123456789":
        return f"ABI code {two} (not in the tables)"
    if two in ("Ul", "Ut", "Ua", "Ub", "Un"):
        return f"ABI code {two} (unnamed type or lambda)"
    if two[:1] == "B":
        return "ABI code B (abi tag)"
    if two[:1] == "J":
        return "ABI code J (argument pack)"
    if at[:3] == "L_Z" or (two == "_Z" and base[offset - 1:offset] == "L"):
        return "ABI code L_Z (external name with '_'; the tables know LZ)"
    if two in ("fp", "fL", "fl", "fr", "fR", "fL"):
        return f"ABI code {two} (function parameter reference)"
    if re.fullmatch(r"[a-z][a-zA-Z]", two) and two not in OPERATORS and two[0] not in BUILTINS - {"a", "d", "e", "g",
                                                                                               "l", "m", "n", "o",
                                                                                               "s", "t"}:
        return f"operator code {two} (not in the table)"
    if re.fullmatch(r"[a-z][a-zA-Z]", two) and two not in OPERATORS and reason.startswith("Unknown code"):
        return f"operator code {two} (not in the table)"
    if two[:1] in ("k", "p", "q", "r") and reason.startswith("Unrecognized <builtin-type>"):
        return f"built-in code {two[0]} (no built-in type)"
    if two[:1] == "I" and reason.startswith("Expected template arguments") is False and "<unqualified-name>" in reason:
        return "ABI code I in an unqualified name"
    if two[:1] == "T" and two[1:2] in ("s", "u", "e", "W", "H", "A"):
        return f"ABI code {two} (not in the tables)"
    if two[:1] == "G" and two[1:2] in ("A", "T", "r"):
        return f"special name G{two[1]} (not in the tables)"
    if two[:1] in ("R", "O") and "<unqualified-name>" in reason:
        return f"ABI code {two[0]} (ref-qualifier of a member function)"
    if two == "CI":
        return "ABI code CI (inheriting constructor)"
    if two[:1] == "M" and "<unqualified-name>" in reason:
        return "ABI code M (data-member prefix)"
    if two[:1] == "L" and two[1:2].isdigit():
        return "ABI code L (internal linkage name)"
    if reason == "Expected 'E' after function type." and two[:1] in ("R", "O"):
        return f"ABI code {two[0]} after a function type (ref-qualifier)"
    if reason.startswith("Unexpected character in <type>.") and two[:1] == "O":
        return "ABI code O (rvalue reference)"
    if at[:1].isdigit() and base[offset - 1:offset] == "X":
        return "ABI code X with a source name (unresolved name as an expression)"
    if reason.startswith("Template parameter outside of template"):
        return "rule: template parameter outside a template list (the ABI's own conversion forms)"
    if reason.startswith("Template parameter number out of bounds"):
        return "rule: template parameter past its list (forwarded template parameters)"
    return None


def check(demangler, names_file, min_names, show):
    if not shutil.which("c++filt"):
        print("c++filt not found", file=sys.stderr)
        return SKIP
    with open(names_file) as f:
        names = [l.rstrip("\n") for l in f if l.strip()]
    rows = load_rows()
    ours = run([demangler, "--why", names_file]).splitlines()
    ours_p = run([demangler, "--mode", "-1", names_file]).splitlines()
    filt_input = [name_rows(rows, n)[0] for n in names]
    filt_text = "\n".join(filt_input) + "\n"
    theirs = run(["c++filt"], input=filt_text).splitlines()
    theirs_p = run(["c++filt", "-p"], input=filt_text).splitlines()
    assert len(ours) == len(names) == len(theirs) == len(ours_p) == len(theirs_p)
    used = {}
    refused = {}
    unexplained = []
    mismatches = []
    demangled = 0
    for i, name in enumerate(names):
        o = ours[i]
        if o.startswith("!\t"):
            _, reason, offset, _ = o.split("\t", 3)
            why = classify_refusal(name, reason, int(offset))
            if why is None:
                unexplained.append(f"{name}\t{reason}\t@{offset}: {name[int(offset):int(offset) + 12]}")
            else:
                refused[why] = refused.get(why, 0) + 1
            continue
        demangled += 1
        fixed_name, name_row = name_rows(rows, name)
        if name_row:
            used[name_row] = used.get(name_row, 0) + 1
        if theirs[i] == fixed_name:
            mismatches.append(f"{name}\n    ours:     {o}\n    c++filt refuses it")
            continue
        t = rewrite(rows, name, theirs[i], "text", used)
        if t != o:
            mismatches.append(f"{name}\n    ours:     {o}\n    c++filt:  {theirs[i]}\n    rewritten:{t}")
            continue
        tp = rewrite(rows, name, theirs_p[i], "p", used)
        if tp != ours_p[i]:
            mismatches.append(f"{name} (-p)\n    ours:     {ours_p[i]}\n    c++filt:  {theirs_p[i]}\n    rewritten:{tp}")
    # Keys: a name whose qualifiers are plain source names, typed as our
    # text up to '(', gives a key that begins the mangled name.
    plain = re.compile(r"[A-Za-z_]\w*(::[A-Za-z_]\w*)*(::~[A-Za-z_]\w*)?")
    typed = []
    for i, name in enumerate(names):
        o = ours[i]
        if o.startswith("!\t") or not name.startswith("_Z"):
            continue
        text = o.split("(", 1)[0]
        # Special names, local names, std:: (St) and operators ("operator()"
        # holds its own '(') are not plain; std functions' template return
        # types stand before their names.
        if plain.fullmatch(text) and not text.startswith("std::") and "_GLOBAL__N" not in text and \
                not text.rsplit("::", 1)[-1].startswith("operator") and \
                not name.startswith(("_ZT", "_ZG", "_ZZ", "_ZNSt", "_ZSt")):
            typed.append((name, text))
    key_failures = []
    if typed:
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write("".join(t + "\n" for _, t in typed))
            f.flush()
            keys = run([demangler, "--keys", f.name]).split("\n")
        for (name, text), line in zip(typed, keys):
            if not any(k and name.startswith(k) for k in line.split("\t")):
                key_failures.append(f"{name}\t{text}\tkeys: {line}")
    print(f"keys: {len(typed)} typed names, {len(key_failures)} without a key that begins the mangled name")
    print(f"names: {len(names)}  demangled: {demangled}  refused: {len(names) - demangled}")
    for why, n in sorted(refused.items(), key=lambda x: -x[1]):
        print(f"  refused {n:6d}  {why}")
    for c, n in sorted(used.items(), key=lambda x: -x[1]):
        print(f"  row     {n:6d}  {c}")
    bad = False
    if len(names) < min_names:
        print(f"too few names: {len(names)} < {min_names}")
        bad = True
    if mismatches:
        print(f"{len(mismatches)} names differ from c++filt after the rows:")
        for m in mismatches[:show]:
            print("  " + m)
        bad = True
    if key_failures:
        print(f"{len(key_failures)} typed names without a key that begins their mangled name:")
        for m in key_failures[:show]:
            print("  " + m)
        bad = True
    if unexplained:
        print(f"{len(unexplained)} refusals without a reason:")
        for m in unexplained[:show]:
            print("  " + m)
        bad = True
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("collect")
    c.add_argument("--build", required=True)
    c.add_argument("--out", required=True)
    c.add_argument("--work")
    k = sub.add_parser("check")
    k.add_argument("--demangler", required=True)
    k.add_argument("--names", required=True)
    k.add_argument("--min", type=int, default=10000)
    k.add_argument("--show", type=int, default=40)
    g = sub.add_parser("program")
    g.add_argument("--out", required=True)
    t = sub.add_parser("test")
    t.add_argument("--build", required=True)
    t.add_argument("--demangler", required=True)
    t.add_argument("--min", type=int, default=10000)
    t.add_argument("--show", type=int, default=40)
    t.add_argument("--sample", type=int, default=0)
    t.add_argument("--external-only", action="store_true",
                   help="leave out the project's own objects (their names change with every landing)")
    a = ap.parse_args()
    if a.cmd == "program":
        return program(a.out)
    if a.cmd in ("collect", "test"):
        work = getattr(a, "work", None) or os.path.join(a.build, "demangle-corpus")
        names, cross = collect(a.build, work, not getattr(a, "external_only", False))
        out = getattr(a, "out", None) or os.path.join(work, "names.txt")
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        with open(out, "w") as f:
            f.write("\n".join(names) + "\n")
        print(f"{len(names)} names ({cross} from the cross-compiled program) in {out}")
        if a.cmd == "collect":
            return 0
        if a.sample and a.sample < len(names):
            # Evenly spaced, so every source of names is represented.
            step = len(names) / a.sample
            names = [names[int(i * step)] for i in range(a.sample)]
            out = os.path.join(work, "sample.txt")
            with open(out, "w") as f:
                f.write("\n".join(names) + "\n")
            print(f"sample of {len(names)} names in {out}")
        rc = check(a.demangler, out, a.min, a.show)
        cuts = run([a.demangler, "--cuts", out]).strip()
        print(f"cuts demangled clean: {cuts}")
        return rc
    return check(a.demangler, a.names, a.min, a.show)


if __name__ == "__main__":
    sys.exit(main())
