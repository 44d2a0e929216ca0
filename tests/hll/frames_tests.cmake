# Register.UP on the simulator against gdb-multiarch's frames under
# qemu-ppc's GDB stub: a recursion at -O0 and -O1, with .debug_frame and
# without it (skipped, exit 77, when the cross tools, qemu or gdb-multiarch
# are missing).
add_test(NAME hll.frames_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/frames_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.frames_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# Target function calls in expressions on the simulator against gdb's calls
# of the same functions under qemu-ppc: register and stack arguments, 64-bit
# arguments, a double, a structure result, a string literal, the registers
# equal before and after, "#hll_callfail" at a breakpoint in the callee, and
# Var.CALL leaving the target at the callee's entry with gdb's arguments.
add_test(NAME hll.calls_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/calls_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.calls_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# C++ class expressions (members through a virtual base, base qualifiers,
# statics, an anonymous union, pointers to members, overloaded, virtual and
# pointer-to-method calls) on the simulator against gdb's print of the same
# g++ program under qemu-ppc.
add_test(NAME hll.classes_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/classes_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.classes_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# Run conditions on the simulator against gdb's stops under qemu-ppc: a till
# condition against `break LINE if i==5` (disarmed once met), a pass
# condition that stays armed, a step change condition against a software
# `watch x`, and an evaluation error that stops.
add_test(NAME hll.conditions_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/conditions_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.conditions_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# Breakpoint options in HLL syntax (Var.Break.Set, Var.Go) on the simulator
# against gdb's conditional software watchpoints under qemu-ppc: a data value
# and a condition given as HLL expressions, the condition's scope taken from
# the breakpoint's address, refused options setting nothing.
add_test(NAME hll.break_options_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/break_options_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.break_options_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# Line references (\LINE, \module\LINE, with a column) in a unit whose line
# table holds a header's code, against objdump's line table; runs to line
# breakpoints on the simulator against gdb's stops under qemu-ppc; the marks
# of Break.SetLine and Break.SetFunc and Y.EXIT against objdump. -O0 and
# -O2, DWARF 4 and 5, the header first and last (tools/lines_vs_objdump.py
# --sweep runs every level, DWARF 2 to 5 and three header places).
add_test(NAME hll.lines_vs_objdump
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/lines_vs_objdump.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.lines_vs_objdump PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# C++ names of two g++ programs (one of them the firmware program of the
# e2e cases) at -O0 and -O2: every function nm lists is found by its c++filt
# name and Y.FUNCTION gives that name back; breakpoints by method, namespace,
# static and template names stop where gdb's do, with gdb's frame names in
# Var.Frame.
add_test(NAME hll.cxx_names_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/cxx_names_vs_gdb.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(hll.cxx_names_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
