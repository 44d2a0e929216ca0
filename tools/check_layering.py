#!/usr/bin/env python3
"""The layers of src/: which folder may include which.

ALLOWED is the complete map. Every folder of src/ has an entry; a folder
that is missing may include nothing outside itself. An entry lists folders
(everything in them) and single headers ("debug/link_request.h": only that
header of the folder). FILE_RULES narrows single files further (protocol
headers include only base/). The build takes the same map (--cmake) and
gives each folder's object library an include path that holds only its own
folder and the ones listed, so a forbidden include does not even compile;
this check says which include it is and also covers headers no source
includes yet.

Besides the includes it checks that the map has no cycle between folders,
that OS and toolkit headers stay in src/platform/ and src/ui/qt/, that the
state a module keeps at file scope is named after the module (g_<module>,
or g_<module>_<part>) and that the module is in the list of modules with
state (app/system_modules.cpp) that start-up and tests reset, and it
prints the module-level cycles: a module is a .cpp with its .h; modules that
reach each other through includes form a knot. Knots are reported, not
refused: the map keeps them inside one folder, where two modules of one
concern may need each other.

  check_layering.py [src]            check; exit 1 on any violation
  check_layering.py --cmake [src]    the map for the build, one folder a line
"""
import os
import re
import sys

# Folder -> what it may include besides itself, lowest layers first.
_BASE = ["base"]
_RUNTIME = _BASE + ["proto", "core"]
_SCREEN = _RUNTIME + ["files", "screen"]
_LANGUAGE = _SCREEN + ["cli", "expr"]
# What the screen sides stand on: the runtime and the OS layer.
_HOST = _RUNTIME + ["files", "link/library_services.h", "codec/crc32.h", "platform"]
ALLOWED = {
    # Bytes, packets, software float, float text, string primitives.
    "base": [],
    # The screen protocol: one definition of every message and item.
    "proto": _BASE,
    # The runtime: start-up, main loop, input queue, messages, drivers,
    # devices and their command tables, configuration, remote peers. What
    # it calls above itself goes through core/services.h.
    "core": _BASE + ["proto"],
    "files": _RUNTIME,
    "screen": _RUNTIME + ["files"],
    "cli": _SCREEN,
    "expr": _SCREEN + ["cli"],
    "script": _LANGUAGE,
    # Compression and encryption codecs over the file layer.
    "codec": _RUNTIME + ["files"],
    "hostcmd": _LANGUAGE + ["script", "codec"],
    # The PowerPC instruction description shared by simulator and disassembler.
    "ppc": _BASE,
    # The disassembler: pure decoding over the instruction description.
    "disasm": _BASE + ["ppc"],
    # The simulator: base/, ppc/, the simulator's protocol header, and (for
    # now) the host's clock.
    "sim": _BASE + ["ppc", "debug/link_request.h", "core/host.h"],
    # The loaders of outside libraries and the simulator's model side.
    "link": _RUNTIME + ["files", "screen"],
    "simul": _RUNTIME + ["files", "screen", "link", "ppc", "sim", "debug/link_request.h"],
    # The SIM commands: the command language over the model side and the
    # debugger that drives the simulated target.
    "simcmd": _LANGUAGE + ["script", "debug", "simul", "link", "ppc", "sim"],
    "simrec": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "sim", "simul", "trace"],
    # Later subsystems.
    "debug": _LANGUAGE + ["ppc", "link"],
    "symbols": _LANGUAGE + ["ppc", "link", "debug"],
    # The code list windows, their settings and commands.
    "lists": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "disasm", "debug", "symbols", "loaders", "data",
                          "hll"],
    # The program loaders: the format registry and loader frame, the
    # binary and object-file readers; the load driver's write path above
    # them is reached through the job's services.
    "loaders": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols"],
    # The memory commands and views: the map, the host caches, the dump
    # and set commands, the memory functions and the load driver.
    "data": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "loaders"],
    # Source-language expressions: context, tree, grammars, type lookups
    # and the Var commands.
    "hll": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols"],
    # The register, peripheral and processor-unit views and their commands
    # (the register commands show callers' frames through the unwinder).
    # The cache lists open the memory views' list windows.
    "cpuviews": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "hll", "loaders",
                             "data"],
    # The devices beside the debugger: the EPROM simulator (its modules,
    # Data group over the loaders' formats), VOR, the simulated JTAG chain,
    # and the Dravonel probe, which serves as the KORDIAN trace method and
    # hands its table to the timing-analyser trigger compiler.
    "devices": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "loaders", "data",
                            "trace", "trigger"],
    # Trace sources, the trace methods and their recording files.
    "trace": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug"],
    # Program-flow trace: flow sources, block and code-line caches, flow
    # filters and decoders, record expansion, CTS, groups and bookmarks.
    "flow": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "disasm", "trace"],
    # CTS: past target state replayed from recorded flow on the simulator.
    "cts": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "disasm", "trace", "flow",
                        "sim"],
    # The trace views: list, evaluation engine, search, statistics, charts,
    # coverage and profiles over every trace source; the command tables of
    # the trace methods, which join the methods' records with the views'.
    "traceview": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "hll", "disasm",
                              "trace", "flow", "osaware", "loaders", "data", "devices", "trigger"],
    # Flash programming: declarations, write path, chip algorithms, the
    # target routine.
    "flash": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "loaders", "data",
                          "hll", "cpuviews"],
    # The trigger-program compilers and their front ends.
    "trigger": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug"],
    # PERF: the performance measurement, its commands and windows.
    "perf": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols"],
    # The menu and tool-bar language, the MENU commands and their encoders.
    "menus": _LANGUAGE + ["script", "codec", "hostcmd"],
    # The online help: help database, window, HELP commands, message and
    # context-help lookup, full-text search, the older manual.
    "help": _LANGUAGE + ["script", "codec", "hostcmd"],
    "sxprobe": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "trigger", "devices", "symbols", "loaders",
                            "data", "trace"],
    # Printing: printer commands and jobs, the printer stream, the host-side
    # formatters and the printer drivers.
    "print": _LANGUAGE + ["script", "codec", "hostcmd"],
    # OS awareness: the task model, task-definition byte code, ORTI and the
    # TASK commands.
    "osaware": _LANGUAGE + ["script", "codec", "hostcmd", "ppc", "link", "debug", "symbols", "hll", "trace"],
    # The OSE debug client: signal codec, transport and services.
    "osedb": _BASE,
    # The JTAG player: its commands, interpreters and TAP layer.
    # The host side: OS calls behind the drivers, then the screen sides.
    "platform": _RUNTIME + ["files", "link/library_services.h", "codec/crc32.h"],
    "ui/common": _HOST,
    "ui/headless": _HOST + ["ui/common"],
    "ui/qt": _HOST + ["ui/common"],
    # The composition root: creates the system, installs the services,
    # chooses the screen side.
    "app": None,  # everything but ui/qt
}

# Single files held to less than their folder: protocol records.
FILE_RULES = {
    "debug/link_request.h": _BASE,
    "core/host.h": [],
    "link/library_services.h": [],
}

OS_HEADERS = re.compile(
    r'#\s*include\s*<(unistd|fcntl|dirent|dlfcn|termios|poll|signal|spawn|sched|pthread|netdb|ifaddrs)\.h>'
    r'|#\s*include\s*<(sys|arpa|netinet|net|linux)/'
    r'|#\s*include\s*<Q[A-Za-z]+>|#\s*include\s*<Qt')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# A variable at file scope (column 0, not const): the module's state.
STATE = re.compile(r'^(?!const|constexpr|static_assert|using|return|typedef|extern|namespace)'
                   r'(?:static\s+)?[A-Za-z_][\w:<>,\s*&]*?[\s*&](g_\w+)\s*(?:=[^;]*|\{[^;]*\}|\[[^;]*\])?;', re.M)
MODULE_LIST = "app/system_modules.cpp"
# The Qt side's own list: the library with the system's list has no toolkit.
QT_MODULE_LIST = "ui/qt/qt_modules.cpp"
LISTED = re.compile(r'\{"([\w/]+)",')


def folder_of(rel):
    parts = rel.split("/")
    if parts[0] == "ui" and len(parts) > 2:
        return "ui/" + parts[1]
    return parts[0]


def sources(src):
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if f.endswith((".cpp", ".h", ".c")):
                path = os.path.join(root, f)
                yield os.path.relpath(path, src).replace(os.sep, "/"), path


def allowed_set(folder):
    """Folders and single headers the folder may include; None: all."""
    if folder not in ALLOWED:
        return set()
    entry = ALLOWED[folder]
    if entry is None:
        return None
    return set(entry)


def may_include(me_file, me, inc):
    target = folder_of(inc)
    if target == me:
        return True
    if target == "ui/qt":
        # Only a program entry of the composition root (outside the
        # library) starts the Qt side.
        return me == "app" and re.search(r"(^|_)main\.cpp$", os.path.basename(me_file)) is not None
    rule = FILE_RULES.get(me_file)
    allowed = set(rule) if rule is not None else allowed_set(me)
    if allowed is None:
        return True
    return target in allowed or inc in allowed


def map_cycles():
    """Cycles of the folder map itself (each a list of folders)."""
    edges = {f: {folder_of(e) for e in (v or [])} - {f} for f, v in ALLOWED.items()}
    found, state = [], {}

    def visit(f, path):
        state[f] = 1
        for t in sorted(edges.get(f, ())):
            if state.get(t) == 1:
                found.append(path[path.index(t):] + [t])
            elif t not in state:
                visit(t, path + [t])
        state[f] = 2

    for f in sorted(edges):
        if f not in state:
            visit(f, [f])
    return found


def module_knots(src):
    """Strongly connected groups of more than one module."""
    edges = {}
    for rel, path in sources(src):
        mod = os.path.splitext(rel)[0]
        out = edges.setdefault(mod, set())
        for inc in INCLUDE.findall(open(path, encoding="utf-8", errors="replace").read()):
            target = os.path.splitext(inc)[0]
            if target != mod:
                out.add(target)
    for mod in edges:
        edges[mod] &= edges.keys()
    # Tarjan's algorithm, iterative.
    index, low, on_stack, stack, knots = {}, {}, set(), [], []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    m = stack.pop()
                    on_stack.discard(m)
                    group.append(m)
                    if m == node:
                        break
                if len(group) > 1:
                    knots.append(sorted(group))
    return sorted(knots, key=lambda k: (-len(k), k))


def map_gaps():
    """A folder's headers include what their folder may: whoever may include
    the folder needs that too (the build's include paths are not
    transitive)."""
    gaps = []
    for f, entry in sorted(ALLOWED.items()):
        if entry is None:
            continue
        mine = set(entry)
        for t in sorted(mine):
            if t.endswith(".h"):
                needs = set(FILE_RULES.get(t, ALLOWED.get(folder_of(t)) or []))
            else:
                needs = set(ALLOWED.get(t) or [])
            for n in sorted(needs - mine - {f}):
                if folder_of(n) in mine or folder_of(n) == f:
                    continue
                gaps.append(f"layer map: {f} may include {t} but not {n}, which {t} may include")
    return gaps


def check(src):
    problems = []
    for cycle in map_cycles():
        problems.append("layer map: cycle between folders " + " -> ".join(cycle))
    problems += map_gaps()
    for rel, path in sources(src):
        me = folder_of(rel)
        text = open(path, encoding="utf-8", errors="replace").read()
        if me not in ("platform", "ui/qt") and OS_HEADERS.search(text):
            problems.append(f"{rel}: OS or toolkit header outside src/platform and src/ui/qt")
        for inc in INCLUDE.findall(text):
            if "/" not in inc:
                continue
            if not may_include(rel, me, inc):
                where = "is not in the layer map" if me not in ALLOWED else "may not include it"
                problems.append(f"{rel}: includes {inc} ({me} {where})")
    return problems


def state_problems(src):
    """File-scope state named after its module, and the module listed."""
    problems = []
    list_path = os.path.join(src, MODULE_LIST)
    listed = set()
    for lp in (list_path, os.path.join(src, QT_MODULE_LIST)):
        if os.path.exists(lp):
            listed |= set(LISTED.findall(open(lp, encoding="utf-8").read()))
    for rel, path in sources(src):
        if not rel.endswith(".cpp"):
            continue
        module = os.path.splitext(rel)[0]
        stem = os.path.basename(module)
        for name in STATE.findall(open(path, encoding="utf-8", errors="replace").read()):
            if name != "g_" + stem and not name.startswith("g_" + stem + "_"):
                problems.append(f"{rel}: state {name} is not named after its module (g_{stem})")
            if module not in listed:
                problems.append(f"{rel}: keeps state ({name}) but {module} is not in {MODULE_LIST}")
    return problems


def cmake_map(src):
    """One line per folder of src/: the folder, then what its include path
    holds besides itself (folders and single headers), ','-separated."""
    folders = sorted({folder_of(rel) for rel, _ in sources(src)})
    lines = []
    for f in folders:
        if f not in ALLOWED:
            print(f"src/{f} is not in the layer map (ALLOWED in tools/check_layering.py): "
                  "it sees only its own headers until it has an entry", file=sys.stderr)
        allowed = allowed_set(f)
        if allowed is None:
            allowed = {g for g in folders if g not in (f, "ui/qt")}
        lines.append(f + " " + ",".join(sorted(allowed)))
    return lines


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    src = args[0] if args else "src"
    if "--cmake" in argv:
        print("\n".join(cmake_map(src)))
        return 0
    problems = check(src) + state_problems(src)
    knots = module_knots(src)
    for p in problems:
        print(p)
    print(f"module-level cycles: {sum(len(k) for k in knots)} modules in {len(knots)} knots, "
          f"the largest {max((len(k) for k in knots), default=0)}")
    for k in knots:
        print(f"  {len(k)}: " + " ".join(k))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
