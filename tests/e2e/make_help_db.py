#!/usr/bin/env python3
"""Writes help_panel.dir/help.ksx, the help database of the e2e case
help_panel: two manuals (one in the devices' help filters, one outside),
a content tree, an index of every type, links, a message and two page
members. The first line states the file's length and the directory the
members' offsets, so the file is written again as a whole after a change."""
import os


def q(*fields):
    return ",".join('"%s"' % f for f in fields) + "\n"


def page(location, kind, text):
    return location.ljust(10) + kind + " " + text + "\n"


files = (q("ide_user.pdf", "IDE User Guide", "ide", "simppc", "1", "2", "20060101", "120") +
         q("ppc_sim.pdf", "Simulator for PowerPC", "sim", "mpc5xx", "3", "2", "20060101", "40"))
content = (q("0", "0", "d_ide", "IDE", "x", "simppc", "0") + q("1", "0", "d_win", "Windows", "x", "simppc", "0") +
           q("2", "0", "d_win_a", "Window A", "x", "simppc", "0") +
           q("0", "1", "d_sim", "Simulator", "x", "mpc5xx", "0") + q("1", "1", "d_sim_start", "Start", "x", "mpc5xx", "0"))
index = (q("Data.dump", "memory dump", "command", "d_data_dump", "simppc", "0") +
         q("Data.Set", "modify memory", "command !", "d_data_set", "simppc", "0") +
         q("STRING.MID()", "substring", "function", "d_mid", "simppc", "0") +
         q("SYStem.Up", "start", "command", "d_sys_up", "mpc5xx", "1") +
         q("Quick start", "intro", "topic", " ", "simppc", "0"))
links = q("DATA.DUMP", "0", "d_data_dump", "Displays memory") + q(".HELP", "0", "d_help", "The help")
errors = q(".WIN_QUEUEOVER", "0", "d_queue", "input queue overflow", "0")
ide_page = (page("p1", "H", "Memory commands") + page("p2", "C", "Data.dump shows memory contents") +
            page("p3", "T", "The dump window lists Memory"))
sim_page = page("s1", "T", "The simulator runs code from memory") + page("s2", "E", "SYStem.Up")
members = [("_dir.txt", content, 5), ("_index.txt", index, 5),
           ("_indexs.txt", q("Data.dump", "memory dump", "command", "d_data_dump", "simppc", "0"), 1),
           ("_filelist.txt", files, 2), ("_error.txt", errors, 1), ("_links.txt", links, 2),
           ("ide_user.txt", ide_page, 3), ("ppc_sim.txt", sim_page, 2)]

# The offsets depend on the directory's length and the first line on the
# file's: settle both by writing the file a few times.
total = 0
out = ""
for _ in range(6):
    head = "KSXHELP 1 %d %d\n" % (total, len(members))
    base = 0
    for _ in range(4):
        directory = ""
        pos = len(head) + base
        leading = True
        for name, text, count in members:
            directory += "%s %d %d" % (name, pos, len(text))
            if leading:
                directory += " %d" % count
            directory += "\n"
            if not name.startswith("_"):
                leading = False
            pos += len(text)
        base = len(directory)
    out = head + directory + "".join(text for _, text, _ in members)
    total = len(out)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "help_panel.dir", "help.ksx"), "w", newline="\n") as f:
    f.write(out)
