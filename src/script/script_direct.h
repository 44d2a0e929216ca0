// Script lines that run without the command interpreter. Most lines of a
// tight loop are a macro assignment ("&i=&i+1") or a WHILE over a small
// integer condition ("WHILE &i<1000."). Handed to the interpreter, such a
// line is substituted as text, the interpreter's state saved, the command
// word looked up, and the expression scanned and parsed twice; that was
// most of a loop's time. Here the statement is read once into a direct
// form (a postfix list of literals, macro references and operators) that is
// evaluated in one pass with the macros' current values.
//
// The direct form gives the same result as the interpreter or is not used:
// it takes only whole-number literals ("12." and "0x1F"), references
// "&name" that stand as a whole operand, the operators + - * / % and the
// six comparisons, and parentheses; a referenced macro must hold one such
// literal (a '-' in front only where the sign reads the same after
// substitution); anything else, and every case that would fail (a missing
// macro, a division by zero, a type the operator refuses, a frame stack
// that is full), runs through the interpreter, which reports it as ever.
// It is not used while the command log takes lines, a progress bar shows,
// a RePeaT count is pending, or the command line's device is not the
// current one. A WHILE line runs directly only after it ran once through
// the interpreter on the same device with the same command tables, so that
// the word is known to name the WHILE command.
#pragma once

namespace ksx {

struct script_frame;
struct script_line;

// Runs the statement at `line` (the frame's line pointer) when it has a
// direct form, moving the line pointer behind it; false, with nothing done,
// when it must go to the interpreter.
bool script_direct_run(script_frame* f, script_line* line);

// The WHILE command ran through the interpreter for the running script
// line: the line may run directly while devices and tables stay as now.
void script_direct_while_ran();
// Forgets the reading kept of the last value written (start-up and tests).
void script_direct_reset();

}  // namespace ksx
