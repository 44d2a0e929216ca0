# ksx-symdump against readelf and nm (tools/elffacts.py) on programs built
# at test time by the cross compilers.
add_test(NAME loaders.symdump_vs_elffacts
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/symdump_check.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.symdump_vs_elffacts PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The DWARF reader's records (ksx-symdump --dwarf) against readelf's view of
# the debug information (tools/elffacts.py --dwarf), C and C++ at -O0 and
# -O2 with DWARF 2 to 5: a fixed sample of the builds (tools/dwarf_sweep.sh
# runs them all, and the line and frame sweeps below).
add_test(NAME loaders.dwarf_vs_elffacts
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/dwarf_check.py $<TARGET_FILE:ksx-symdump> --sample)
set_tests_properties(loaders.dwarf_vs_elffacts PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# Line records (ksx-symdump --lines) against readelf's decoded line rows
# (tools/elffacts.py --lines), DWARF 2 to 5 and compiler-written tables, and
# the macros (/MACRO) against readelf --debug-dump=macro; a fixed sample.
add_test(NAME loaders.lines_vs_readelf
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/lines_check.py $<TARGET_FILE:ksx-symdump> --sample)
set_tests_properties(loaders.lines_vs_readelf PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# Call-frame rows (ksx-symdump --frames, /FRAME) against readelf's
# frames-interp, from .debug_frame and from .eh_frame; a fixed sample.
add_test(NAME loaders.frames_vs_readelf
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/frames_check.py $<TARGET_FILE:ksx-symdump> --sample)
set_tests_properties(loaders.frames_vs_readelf PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The DWARF 1 reader (.debug, .line, source information) against the files
# and facts tools/gen_dwarf1.py writes, and malformed variants of them.
add_test(NAME loaders.dwarf1_vs_generator
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/dwarf1_check.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.dwarf1_vs_generator PROPERTIES
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The DWARF 1 reader's edge rows as golden files: the generator's fixtures
# (padding, misplaced tag bytes, vendor forms, attributes and fundamental
# types, location shapes, 0x4E800020 words in .line, source information,
# vendor frame values, units repeated under one name) loaded by
# ksx-symdump equal tests/loaders/dwarf/dwarf1_*.golden.
add_test(NAME loaders.dwarf1_edge_golden
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/dwarf1_golden.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.dwarf1_edge_golden PROPERTIES
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The DWARF 1 reader on a real build's facts: C and C++ programs built with
# -gdwarf-2, written as DWARF 1 assembler source by tools/gen_dwarf1.py
# --from-elf and linked with the same code built without debug
# information, load with the build's modules, functions, variables, types
# and lines (ksx-symdump, and kestrel-headless's Y.SOURCELINE against
# addr2line).
add_test(NAME loaders.dwarf1_vs_build
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/dwarf1_build_check.py $<TARGET_FILE:ksx-symdump>
          $<TARGET_FILE:kestrel-headless>)
set_tests_properties(loaders.dwarf1_vs_build PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The DWARF reader's types printed from the store (ksx-symdump --ptype)
# against gdb-multiarch's ptype, plain and through PACK/FASTPACK's staging,
# and PACK's merge of a two-unit program's repeated types.
add_test(NAME loaders.ptype_vs_gdb
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/ptype_check.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.ptype_vs_gdb PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The call-frame rows at stops in a program three calls deep (entry, after
# the prologue, the body, before and at the return; .debug_frame and
# .eh_frame, -O0 and -O1) against gdb-multiarch's info frame under qemu-ppc
# (its stub on a Unix socket): on gdb's registers, and on the simulator's
# own, stopped there by kestrel-headless (Go till; the frame evaluated on
# its registers and memory, then Register.UP).
add_test(NAME loaders.frame_info_vs_gdb
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/frame_info_vs_gdb.py $<TARGET_FILE:ksx-symdump>
          $<TARGET_FILE:kestrel-headless>)
set_tests_properties(loaders.frame_info_vs_gdb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The accessibility of C++ bases, members and methods (ksx-symdump --access)
# against gdb-multiarch's ptype, g++ with DWARF 2 to 5 (each version's
# defaults for what it leaves out) and clang's DWARF 2.
add_test(NAME loaders.access_vs_gdb
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/access_check.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.access_vs_gdb PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# Hostile input for the DWARF reader: programs cut at fixed places, random
# bytes in each debug section and in the macro sections (/MACRO), written
# loops and written macro tables, loaded by one
# kestrel-headless run; each load ends with a key or a load, no sanitizer
# report (tools/dwarf_sweep.sh runs 500 cuts).
add_test(NAME loaders.dwarf_hostile
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/hostile_check.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(loaders.dwarf_hostile PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# Edge rows of the DWARF reader on a real gcc program with a few bytes
# patched (tools/gen_dwarf.py): each load's keys and result line equal the
# golden file, our reading of the rows.
add_test(NAME loaders.dwarf_edge_golden
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/gen_dwarf.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(loaders.dwarf_edge_golden PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The ELF reader's finish: functions and variables merged with their labels
# (one function per address, C++ by linkage name; /NOMERGE keeps labels),
# module names (extensions cut, clashing names full) and "return" locals,
# on C and C++ programs built at test time.
add_test(NAME loaders.merge_vs_nm
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/dwarf/merge_check.py $<TARGET_FILE:ksx-symdump>)
set_tests_properties(loaders.merge_vs_nm PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# Y.SOURCEFILE and Y.SOURCELINE at every line row of a program built at test
# time against addr2line: equal under /MultiLine; by default a line's later
# records join the record before them (one record per line).
add_test(NAME loaders.source_vs_addr2line
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/source_vs_addr2line.py $<TARGET_FILE:kestrel-headless>)
set_tests_properties(loaders.source_vs_addr2line PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")

# The EXE loader's program-database and Borland readers against the files
# and facts tools/gen_pdb.py writes at build time (target test_fixtures):
# databases of both container flavours loaded directly, executables that
# refer to them (the stored path, the default name beside the executable),
# a type server, the Borland form, and damaged variants of each.
add_test(NAME loaders.pdb_vs_generator
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/loaders/pdb/pdb_check.py $<TARGET_FILE:ksx-symdump> ${KSX_FIXTURES}/pdb)
set_tests_properties(loaders.pdb_vs_generator PROPERTIES
  ENVIRONMENT "KSXSYS=${CMAKE_SOURCE_DIR}/share")
