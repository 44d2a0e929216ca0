#!/usr/bin/env python3
"""Fails when code writes a file other than through the file layer.

Every command that writes a user's file goes through the file layer
(files/file_layer.h): the new file is written beside the target, synced and
renamed over it only when complete; a target that is not a regular file is
never renamed or replaced; on any error or interrupt the old file stays.
A writer that opens a file itself (fopen for writing, an ofstream, open or
creat with O_CREAT or O_TRUNC) bypasses all of that. This walks every source
file under src/ for such opens; the few that are not a user's file, or that
keep the same rules themselves, are listed below with their reason.

  check_writers.py SRC_DIR        check the sources
  check_writers.py --self-test    show that planted writers are caught

Exit codes: 0 clean, 1 writers that bypass the file layer found."""
import os
import re
import sys

# fopen with a mode that writes, a C++ output stream, an open that creates
# or truncates, creat().
PATTERNS = [
    re.compile(r'\bfopen\s*\([^;]*,\s*"[^"]*[wa+][^"]*"'),
    re.compile(r'\b(?:std::)?(?:o?fstream)\b(?!\s*>)'),
    re.compile(r'\bO_(?:CREAT|TRUNC)\b'),
    re.compile(r'\bcreat\s*\('),
    re.compile(r'\bQ(?:Save)?File\b.*\b(?:WriteOnly|ReadWrite|Append|Truncate)\b'),
]

# (file under src/, text of the line) -> why it may open a file itself.
ALLOWED = {
    ("platform/posix_files.cpp", "O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600"):
        "the file layer's host: the backup copy of a link, made new beside it",
    ("platform/posix_files.cpp", "flags |= O_CREAT;"):
        "the file layer's host: the open requests of the file layer itself",
    ("platform/posix_files.cpp", "if (mode & fs_mode_truncate) flags |= O_TRUNC;"):
        "the file layer's host: the open requests of the file layer itself",
    ("platform/posix_files.cpp", 'open("diag.ksx", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW'):
        "the file driver's diagnostic log (DIAG in the configuration), written as it goes",
    ("platform/posix_line.cpp", 'open("diag.ksx", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW'):
        "the probe link's diagnostic log (DIAG in the QXI= section), written as it goes",
    ("platform/posix_named_mutex.cpp", "O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600"):
        "a named mutex's lock file in the program's temporary directory: locked, never written",
    ("platform/posix_netlink.cpp", 'std::fopen(s.diag_path.c_str(), "w")'):
        "the network link's diagnostic log (DIAG in the configuration), written as it goes",
    ("platform/posix_netassist.cpp", 's.diag = std::fopen(v.c_str(), "w")'):
        "the remote-control driver's diagnostic log (DIAG= in the configuration), written as it goes",
    ("platform/pdf_link.cpp", "std::ofstream f(pdf_link_rendezvous_dir() + file_name, std::ios::trunc)"):
        "the viewer link's rendezvous note in the program's own private folder",
    ("platform/pdf_link.cpp", "O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644"):
        "a new file that must not exist yet (O_EXCL): nothing is replaced",
    ("platform/posix_shared.cpp", "shm_open("):
        "shared memory objects, not files",
    ("app/harness_options.h", "std::ofstream trace;"):
        "the headless harness's packet trace (--trace), written as the run goes",
}


def findings(src):
    out = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".hpp", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    if not any(p.search(code) for p in PATTERNS):
                        continue
                    if any(rel == file and text in code for (file, text) in ALLOWED):
                        continue
                    out.append("%s:%d: %s" % (rel, number, line.strip()))
    return out


def self_test():
    import tempfile
    planted = ['FILE* f = std::fopen(name, "wb");', "std::ofstream out(name);",
               "int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);", "int fd = creat(name, 0644);"]
    clean = ['FILE* f = std::fopen(name, "rb");', "std::ifstream in(name);", "// std::ofstream in a comment"]
    with tempfile.TemporaryDirectory() as src:
        with open(os.path.join(src, "planted.cpp"), "w") as f:
            f.write("\n".join(planted + clean) + "\n")
        found = findings(src)
    if len(found) != len(planted):
        print("self-test: planted %d writers, found %r" % (len(planted), found))
        return 1
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    found = findings(argv[1])
    for f in found:
        print("writes a file without the file layer: " + f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
