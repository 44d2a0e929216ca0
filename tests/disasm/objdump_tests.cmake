# The disassembler against objdump and llvm-mc on a fixed sample of words
# per feature set (every record with boundary and random fields, random
# words); the full sweeps run from tools/dis_objdump.py.
add_test(NAME disasm.objdump_sample
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/dis_objdump.py --ksx-dis $<TARGET_FILE:ksx-dis> --sample)

# The Java byte-code decoder against javap on a class compiled at test time
# (switches at every alignment, wide forms, calls, arrays, constants).
add_test(NAME disasm.java_javap
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/java_javap.py --ksx-dis $<TARGET_FILE:ksx-dis>)
set_tests_properties(disasm.java_javap PROPERTIES SKIP_RETURN_CODE 77)
