#!/usr/bin/env python3
"""Finds bare numbers combined into words that have named bits.

A word whose bits have names is written with those names only: a bare mask
or-ed into it (`w->update_flags |= 0x2000E`), tested against it
(`update_word & 0x08`) or or-ed together with one of its names
(`2 | fname_required`) hides what the bits mean and drifts when a bit
moves. Two forms are reported, in every .cpp and .h below the given
folders:

  1. A watched word (WORDS) assigned, or-ed, and-ed or tested with a
     numeric literal.
  2. A name of a watched family of bits (FAMILIES) or-ed with a numeric
     literal.
  3. A watched call (CALLS) given a numeric literal for its bits.

The literal 0 is no mask and passes. Prints each finding as
"file:line: text" and exits 1 when there is one.

    check_names.py [folder...]   (default: src tests)
    check_names.py --self-test   plants each form in a scratch tree and
                                 checks that exactly the planted lines fail
"""
import os
import re
import sys
import tempfile

# Words with named bits: the word, and the family of its bit names.
WORDS = {
    "update_flags": "wu_",       # window_record: what the screen update sends
    "refresh_flags": "wu_",      # window_system: update bits for every window, refresh_no_live
    "update_word": "uw_",        # mainloop_state: what changed in the pass
    "update_word_next": "uw_",
    "open_flags": "wo_",         # window_record: win_open flags
    "f_types": "tm_",            # expr_result: type mask of the syntax check
    "switches": "sw_",           # par_state: pass switches
    "freeze": "freeze_",         # window_record: freeze state
    "klass": "msg_class_",       # message_state: class of the current message
}

# Calls whose argument is a word with named bits: the function, and the
# family of its argument's bits.
CALLS = {
    "msg_clear": "msg_class_",   # core/message.h: the classes to clear
}

# Families of named bits, by prefix, and what they name.
FAMILIES = {
    "wu_": "window update bits (screen/window.h)",
    "uw_": "update word bits (core/mainloop.h)",
    "wo_": "window open flags (screen/window.h)",
    "tm_": "expression type masks (expr/expr_result.h)",
    "sw_": "parser switches (expr/expr_result.h)",
    "fname_": "file-name argument flags (cli/args_words.h)",
    "file_kind_": "file kinds of file-name arguments (cli/args_words.h)",
    "av_": "value argument flags (expr/arg_values.h)",
    "fs_mode_": "file service open modes (files/file_service.h)",
    "mode_": "address mode word bits (expr/access_classes.h)",
    "hidden_": "why a window is hidden (screen/window.h)",
    "wopt_": "pending window options (screen/window.h)",
    "msg_class_": "message classes (core/message.h)",
}

LITERAL = r"(?<![\w.])(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*(?![\w.])"
# Comments and string literals are blanked before matching, keeping the
# line structure.
STRIP = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def literal_value(text):
    t = text.rstrip("uUlL")
    return int(t, 16) if t[:2] in ("0x", "0X") else int(t, 10)


def blank(m):
    return re.sub(r"[^\n]", " ", m.group(0))


def patterns():
    out = []
    for word, family in WORDS.items():
        w = r"\b" + re.escape(word) + r"\b"
        # word op= literal, with the literal an operand of | & ^ ~ or the
        # whole right-hand side (a comparison inside it is no mask).
        out.append((re.compile(w + r"\s*(?:\|=|&=|\^=|(?<![=!<>])=(?!=))(?:[^;]*?(?:(?<![=!<>])=(?!=)|[|&^~(?:]))?"
                               r"\s*~?\s*\(?\s*(" + LITERAL + r")\s*(?=[|&^;:)])"),
                    f"bare mask combined into {word} ({family} bits)"))
        out.append((re.compile(w + r"\s*[|&^]\s*~?\s*\(?\s*(" + LITERAL + r")"),
                    f"{word} tested or combined with a bare mask ({family} bits)"))
        out.append((re.compile(r"(" + LITERAL + r")\s*[|&^]\s*" + w),
                    f"{word} tested or combined with a bare mask ({family} bits)"))
    for call, family in CALLS.items():
        out.append((re.compile(r"\b" + re.escape(call) + r"\(\s*~?\s*(" + LITERAL + r")\s*[|&)]"),
                    f"{call} given a bare mask ({family} bits)"))
    for family, what in FAMILIES.items():
        f = r"\b" + re.escape(family) + r"\w+"
        out.append((re.compile(f + r"\s*\|\s*(" + LITERAL + r")"), f"bare number or-ed with {what}"))
        out.append((re.compile(r"(" + LITERAL + r")\s*\|\s*" + f), f"bare number or-ed with {what}"))
    return out


ANY_NAME = re.compile("|".join(re.escape(n) for n in list(WORDS) + list(CALLS) + list(FAMILIES)))


def scan_text(text, rules):
    """(line number, message) of each finding in one file's text."""
    code = STRIP.sub(blank, text)
    found = {}
    for number, line in enumerate(code.split("\n"), 1):
        # Every rule names one of the words, calls or families: a line
        # without any of them cannot match.
        if not ANY_NAME.search(line):
            continue
        for rx, message in rules:
            for m in rx.finditer(line):
                if literal_value(m.group(1)) != 0 and number not in found:
                    found[number] = message
    return sorted(found.items())


def scan(folders):
    rules = patterns()
    findings = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                text = open(path, encoding="utf-8", errors="replace").read()
                lines = text.split("\n")
                for number, message in scan_text(text, rules):
                    findings.append(f"{path}:{number}: {message}: {lines[number - 1].strip()}")
    return findings


# Planted lines: each "// bad" line must be reported, no other line may be.
SELF_TEST = r'''
void planted(window_record* w, mainloop_state& m, int x) {
    w->update_flags |= 0x2000E;                     // bad
    w->update_flags &= ~0xFFFFu;                    // bad
    if (m.update_word & 0x08) x = 1;                // bad
    windows().refresh_flags |= (x == 3) ? 0x800 : wu_cells;  // bad
    args_file_name(path, 2 | fname_required);       // bad
    const uint32_t asked = flags & (0x4fff | tm_empty);  // bad
    w->open_flags = 0x20;                           // bad
    msg_clear(0x50);                                // bad
    msg_clear(msg_sticky);
    w->update_flags |= wu_output_done;
    w->update_flags &= ~uint32_t(wu_draw_requests);
    windows().refresh_flags |= (w->print_kind == 3) ? wu_cells : wu_cells | wu_list_changed;
    if (m.update_word & uw_zero_point) x = 0;
    args_file_name(path, file_kind_log | fname_required);
    w->update_flags = 0;
    const char* text = "update_flags |= 0x10";
    // update_flags |= 0x10 in a comment
    int32_t tm_pos = x | 16;
    x = fname_count + 2;
}
'''


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "planted.cpp")
        with open(path, "w") as f:
            f.write(SELF_TEST)
        reported = {int(f.split(":")[1]) for f in scan([tmp])}
    lines = SELF_TEST.split("\n")
    planted = {i for i, line in enumerate(lines, 1) if line.rstrip().endswith("// bad")}
    missed = sorted(planted - reported)
    wrong = sorted(reported - planted)
    for i in missed:
        print(f"self-test: planted line {i} not reported: {lines[i - 1].strip()}")
    for i in wrong:
        print(f"self-test: clean line {i} reported: {lines[i - 1].strip()}")
    if missed or wrong or not planted:
        return 1
    print(f"self-test: all {len(planted)} planted lines reported, no clean line")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    findings = scan(argv[1:] or ["src", "tests"])
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
