#!/usr/bin/env python3
"""Checks which folder of src/ may include which, and that OS and toolkit
headers stay in src/platform/ and src/ui/qt/. Prints every violation."""
import os
import re
import sys

# Folder -> folders it may include (besides itself). Folders not listed may
# include everything except ui/qt.
ALLOWED = {
    "proto": {"base"},
    # platform: fills the library services the interface-library loaders define.
    "platform": {"base", "core", "files", "link"},
    # sim: the back-end answers the debugger core's request record (debug/link_request.h).
    "sim": {"base", "core", "debug"},
    # link: the interface-library loaders (library_loaders, sim_shared).
    "link": {"base", "core", "files", "screen"},
    # simul: simulator model services, bus and time; fills the simulator's
    # model-services interface (sim/sim_services.h).
    "simul": {"base", "core", "files", "screen", "sim", "link"},
}
OS_HEADERS = re.compile(
    r'#\s*include\s*<(unistd|fcntl|dirent|dlfcn|termios|poll|signal|spawn|sched|pthread|netdb|ifaddrs)\.h>'
    r'|#\s*include\s*<(sys|arpa|netinet|net|linux)/'
    r'|#\s*include\s*<Q[A-Za-z]+>|#\s*include\s*<Qt')
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def folder_of(rel):
    parts = rel.split("/")
    if parts[0] == "ui" and len(parts) > 2:
        return "ui/" + parts[1]
    return parts[0]


def main(src):
    problems = []
    for root, _, files in os.walk(src):
        for f in files:
            if not f.endswith((".cpp", ".h", ".c")):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, src)
            me = folder_of(rel)
            text = open(path, encoding="utf-8", errors="replace").read()
            if me not in ("platform", "ui/qt") and OS_HEADERS.search(text):
                problems.append(f"{rel}: OS or toolkit header outside src/platform and src/ui/qt")
            for inc in INCLUDE.findall(text):
                if "/" not in inc:
                    continue
                target = folder_of(inc)
                if target == me:
                    continue
                if target == "ui/qt":
                    problems.append(f"{rel}: includes {inc} (nothing may include ui/qt)")
                elif me in ALLOWED and target not in ALLOWED[me]:
                    problems.append(f"{rel}: {me} may not include {inc}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
