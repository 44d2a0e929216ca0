#!/usr/bin/env python3
"""Writes the member tables of the service records for the service audit.

A service record is a struct of function pointers through which a call goes
up across folders (see DESIGN.md, "State, services and tables"). This script
reads the headers under src/ and finds every struct named `*_services`,
`*_service`, `*_hooks` or `*_neighbours`, and the few service records named
otherwise (EXTRA below). For each it writes a specialisation of
`record_members<T>` that hands every data member, by name and as a pointer
to member, to a visitor: the audit test (tests/app/service_audit_test.cpp)
compares the installed records with their defaults member by member and
names what it finds. The build runs this script whenever a header changes,
so the tables cannot drift from the headers; a member the script could not
read stops the build, and a name it got wrong does not compile.

Usage: service_members.py SRC_DIR OUTPUT_HEADER
"""
import os
import re
import sys

NAME = re.compile(r"\w+_(services|service|hooks|neighbours)$")
# Service records whose names do not say so: the host interface, the
# screen side's host and pump records, the OS-awareness platforms, the OSE
# debug client, the simulator's code memory and the loaders' HIPER driver.
EXTRA = {
    "host_interface",
    "screen_host",
    "gui_pump",
    "task_platform",
    "task_extension",
    "ext_platform",
    "osedb_client",
    "sim_code_memory",
    "hiper_driver",
}
# Folders whose headers need libraries the audit does not link (Qt).
SKIP_DIRS = {os.path.join("ui", "qt")}
# Statements in a struct body that declare no data member.
NOT_MEMBER = re.compile(r"^(static|using|typedef|friend|template|enum|struct|union|class|public|private|protected)\b")


class ParseError(Exception):
    pass


def strip_comments_and_literals(text):
    """Blanks comments, string and character literals, keeping line breaks
    and the length, so that braces in them do not count."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "'" and 0 < i < n - 1 and text[i - 1].isalnum() and text[i + 1].isalnum():
            out.append(c)  # a digit separator (65'536)
            i += 1
        elif c in "\"'":
            # A raw string is not expected in a struct body; a plain literal
            # ends at its unescaped quote.
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching_brace(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    raise ParseError("unbalanced braces")


def find_structs(text):
    """(qualified name, body) of each struct defined at namespace level."""
    found = []
    scopes = []  # namespace name, or None for another brace
    token = re.compile(r"\bnamespace\s+([\w:]*)\s*\{|\bstruct\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{|[{}]")
    i = 0
    while True:
        m = token.search(text, i)
        if not m:
            break
        if m.group(1) is not None:
            scopes.append(m.group(1) or "")
            i = m.end()
        elif m.group(2) is not None:
            end = matching_brace(text, m.end() - 1)
            if all(s is not None for s in scopes):
                names = [s for s in scopes if s]
                found.append(("::".join(names + [m.group(2)]), m.group(2), text[m.end():end]))
            i = end + 1
        elif m.group(0) == "{":
            scopes.append(None)
            i = m.end()
        else:
            if scopes:
                scopes.pop()
            i = m.end()
    return found


def statements(body):
    """The struct body's top-level statements; member function bodies end
    their statement."""
    out, cur, depth = [], [], 0
    i = 0
    while i < len(body):
        c = body[i]
        if c in "({[":
            if c == "{" and depth == 0 and re.search(r"\)\s*(const|noexcept|override|final|\s)*$", "".join(cur)):
                end = matching_brace(body, i)
                out.append("".join(cur) + "{}")
                cur = []
                i = end + 1
                continue
            depth += 1
        elif c in ")}]":
            depth -= 1
        if c == ";" and depth == 0:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    if "".join(cur).strip():
        raise ParseError("text after the last member: " + "".join(cur).strip()[:60])
    return [" ".join(s.split()) for s in out if s.strip()]


def split_top(text, sep):
    parts, cur, depth = [], [], 0
    for c in text:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append("".join(cur))
    return parts


def cut_initializer(decl):
    depth = 0
    for i, c in enumerate(decl):
        if c in "(<[":
            depth += 1
        elif c in ")>]":
            depth -= 1
        elif depth == 0 and c in "={":
            return decl[:i]
    return decl


def member_names(stmt):
    """The data members a statement declares ([] for none)."""
    s = re.sub(r"^(public|private|protected)\s*:\s*", "", stmt)
    s = re.sub(r"^\[\[[^\]]*\]\]\s*", "", s)
    if not s or NOT_MEMBER.match(s):
        return []
    fp = re.match(r"^[^=]*?\(\s*\*\s*(\w+)\s*\)\s*\(", s)
    if fp:
        return [fp.group(1)]
    if "(" in cut_initializer(s):
        return []  # a member function or constructor
    names = []
    for i, part in enumerate(split_top(s, ",")):
        part = cut_initializer(part)
        part = re.sub(r"\[[^\]]*\]", "", part)  # array bounds
        if re.search(r"\w\s*:\s*\w+\s*$", part):
            continue  # a bit-field: no function, and no pointer to it
        m = re.search(r"(\w+)\s*$", part)
        if not m or (i == 0 and not re.search(r"\w[\w:<>,\s*&]*\s+[*&]*\s*\w+\s*$", part.strip())):
            raise ParseError("cannot read the member of: " + stmt[:80])
        names.append(m.group(1))
    return names


def scan(src):
    records = {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        rel_root = os.path.relpath(root, src)
        if any(rel_root == d or rel_root.startswith(d + os.sep) for d in SKIP_DIRS):
            continue
        for f in sorted(files):
            if not f.endswith(".h"):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8") as h:
                text = strip_comments_and_literals(h.read())
            for qualified, name, body in find_structs(text):
                if not (NAME.match(name) or name in EXTRA):
                    continue
                if name in records:
                    raise ParseError(f"{rel}: {name} is defined in {records[name][1]} too")
                try:
                    members = [m for st in statements(body) for m in member_names(st)]
                except ParseError as e:
                    raise ParseError(f"{rel}: struct {name}: {e}")
                records[name] = (qualified, rel, members)
    return records


def render(records):
    lines = [
        "// Made by tools/service_members.py from the headers under src/ at build",
        "// time: the data members of every service record, by name.",
        "#pragma once",
        "#include <type_traits>",
    ]
    for header in sorted({r[1] for r in records.values()}):
        lines.append(f'#include "{header}"')
    lines += [
        "",
        "namespace ksx::service_audit {",
        "",
        "// Primary template: a type that is not a service record.",
        "template <class T>",
        "struct record_members {",
        "    static constexpr bool is_record = false;",
        "};",
        "",
    ]
    for name in sorted(records):
        qualified, header, members = records[name]
        q = "::" + (qualified if "::" in qualified else "ksx::" + qualified)
        lines += [
            "template <>",
            f"struct record_members<{q}> {{",
            "    static constexpr bool is_record = true;",
            f'    static constexpr const char* name = "{name}";',
            f'    static constexpr const char* header = "{header}";',
            "    template <class F>",
            "    static void each(F&& f) {",
        ]
        lines += [f'        f("{m}", &{q}::{m});' for m in members]
        lines += ["    }", "};", ""]
    lines.append("// Calls f with std::type_identity<T> of every service record of the tree.")
    lines.append("template <class F>")
    lines.append("void each_record(F&& f) {")
    for name in sorted(records):
        qualified = records[name][0]
        q = "::" + (qualified if "::" in qualified else "ksx::" + qualified)
        lines.append(f"    f(std::type_identity<{q}>{{}});")
    lines += ["}", ""]
    lines += ["}  // namespace ksx::service_audit", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src, out = sys.argv[1], sys.argv[2]
    try:
        text = render(scan(src))
    except ParseError as e:
        sys.stderr.write(f"service_members.py: {e}\n")
        return 1
    # Written only when it changed, so that the audit is compiled again
    # only then.
    try:
        with open(out, encoding="utf-8") as h:
            if h.read() == text:
                return 0
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as h:
        h.write(text)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
